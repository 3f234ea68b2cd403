#pragma once
// A straight move between two joint vectors (deg, or mm for linear joints).
// A plain value owned by its JointNew; the joint segment copies it.
#include "tpl/path/PathInputParams.h"
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class JointOutputParams : public PathOutputParams {
public:
    JointOutputParams() = default;
    JointOutputParams(const JointOutputParams&) = default;
    JointOutputParams& operator=(const JointOutputParams&) = default;
    ~JointOutputParams() override = default;

    void clear() override;

    double startPos[kPointValues] = {};
    double endPos[kPointValues] = {};
    // endPos - startPos per joint.
    double deltaPos[kPointValues] = {};
    // Scale per joint; every plan sets 1.
    double axisScale[kPointValues] = {};
    // Largest |deltaPos| over the joints.
    double maxDelta = 0.0;
};

}  // namespace tpl
}  // namespace v
