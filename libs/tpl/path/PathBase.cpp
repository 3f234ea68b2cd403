/*
 * Gives the fallback answers for curves that do not override a query: zeros, with m_error left as
 * it was, so a zero result alone does not signal a failure.
 */
#include "tpl/path/PathBase.h"

namespace v {
namespace tpl {

v::mbl::Vector3 PathBase::pathPoint(double) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBase::pathTangent(double) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBase::pathNormal(double) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBase::pathVelo(double, double) { return v::mbl::Vector3(); }

v::mbl::Vector3 PathBase::pathAcc(double, double, double) { return v::mbl::Vector3(); }

double PathBase::getLength(double, double) { return 0.0; }

int PathBase::getError() { return m_error; }

}  // namespace tpl
}  // namespace v
