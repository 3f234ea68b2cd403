/*
 * Plans a straight line and evaluates it by arc length; calParams has to run first, since the
 * queries only combine the start point, unit direction and length it stored.
 */
#include "tpl/path/LineNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

LineNew::LineNew() : m_result(new LineOutputParams()) {}

LineNew::~LineNew() { delete m_result; }

int LineNew::calParams() {
    LineOutputParams& r = *m_result;
    r.clear();
    for (int i = 0; i < v::common::kTranslationAxes; ++i) {
        r.startPoint[i] = m_pathInput.points[i][0];
        r.endPoint[i] = m_pathInput.points[i][1];
    }
    const v::mbl::Vector3 chord = r.endPoint - r.startPoint;
    r.length = chord.norm();
    // With the direction set to zero, pathPoint returns the start point for any finite s, and the
    // velocity and acceleration are zero as well.
    if (r.length < kMinLength) {
        r.length = 0.0;
        r.direction = v::mbl::Vector3();
        m_error = line_error::kTooShort;
        return m_error;
    }
    r.direction = chord / r.length;
    m_error = 0;
    return 0;
}

v::mbl::Vector3 LineNew::pathPoint(double const& s) {
    m_error = 0;
    return m_result->startPoint + s * m_result->direction;
}

v::mbl::Vector3 LineNew::pathVelo(double const&, double const& ds) {
    m_error = 0;
    if (ds < 0.0) {
        m_error = line_error::kNegativeSpeed;
        return v::mbl::Vector3();
    }
    return ds * m_result->direction;
}

v::mbl::Vector3 LineNew::pathAcc(double const&, double const&, double const& dds) {
    m_error = 0;
    return dds * m_result->direction;
}

double LineNew::getLength(double const& u0, double const& u1) {
    if (u0 < 0.0 || u0 > 1.0 || u1 < 0.0 || u1 > 1.0) return 0.0;
    // The result is signed: on a line of length 200, going from 0.75 to 0.25 gives -100.
    return m_result->length * (u1 - u0);
}

PathOutputParams* LineNew::getResult() { return m_result; }

}  // namespace tpl
}  // namespace v
