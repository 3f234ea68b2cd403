#pragma once
// Spline layer between the path base and the curve paths; the integrator
// base measures arc length.
#include "mbl/ASI.h"
#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

class SplineNew : public PathBaseNew, public v::mbl::ASI {
public:
    SplineNew() = default;
    ~SplineNew() override = default;
};

}  // namespace tpl
}  // namespace v
