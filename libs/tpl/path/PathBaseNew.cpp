/*
 * Stores and clears the path record that a concrete path computes from, and gives zero answers for
 * queries the path does not override.
 */
#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

void PathBaseNew::setPathInputParams(const PathInputParams& in) { m_pathInput = in; }

int PathBaseNew::reset() {
    // Only the record and the code are cleared here; geometry held by a derived path stays unless
    // its own override clears it.
    m_pathInput.clear();
    m_error = 0;
    return 0;
}

v::mbl::Vector3 PathBaseNew::pathPoint(double const&) { return v::mbl::Vector3(); }

// The call is virtual, so a path that overrides only the one-argument query answers here too.
v::mbl::Vector3 PathBaseNew::pathPoint(double const& s, bool) { return pathPoint(s); }

v::mbl::Vector3 PathBaseNew::pathTangent(double const&) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBaseNew::pathNormal(double const&) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBaseNew::pathVelo(double const&, double const&) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBaseNew::pathAcc(double const&, double const&, double const&) {
    return v::mbl::Vector3();
}

double PathBaseNew::getLength(double const&, double const&) { return 0.0; }

int PathBaseNew::getError() { return m_error; }

double PathBaseNew::calUd(double const&, double const&, double const&, double const&) {
    return 0.0;
}

}  // namespace tpl
}  // namespace v
