/*
 * Turns two joint vectors into per-joint displacements and the largest of them, which decides
 * between a real move and the no-motion warning.
 */
#include "tpl/path/JointNew.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

JointNew::JointNew() : m_result(new JointOutputParams()) {}

JointNew::~JointNew() { delete m_result; }

int JointNew::calParams() {
    JointOutputParams& r = *m_result;
    r.clear();
    for (int i = 0; i < kPointValues; ++i) {
        r.startPos[i] = m_pathInput.points[i][0];
        r.endPos[i] = m_pathInput.points[i][1];
        r.deltaPos[i] = r.endPos[i] - r.startPos[i];
    }
    for (int i = 0; i < kPointValues; ++i) {
        r.axisScale[i] = 1.0;
        r.maxDelta = std::max(r.maxDelta, std::fabs(r.deltaPos[i]));
    }
    // Joint steps of 0.0004 and -0.0009 give maxDelta 0.0009 and the warning; exactly 0.001 still
    // counts as motion.
    m_error = r.maxDelta < kMinDelta ? joint_path_error::kNoMotion : 0;
    return m_error;
}

PathOutputParams* JointNew::getResult() { return m_result; }

}  // namespace tpl
}  // namespace v
