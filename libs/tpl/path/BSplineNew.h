#pragma once
// B-spline path. Destroying it through either base (the path base or the
// integrator) ends the whole object.
#include "tpl/path/SplineNew.h"

namespace v {
namespace tpl {

class BSplineNew : public SplineNew {
public:
    BSplineNew() = default;
    ~BSplineNew() override;
};

}  // namespace tpl
}  // namespace v
