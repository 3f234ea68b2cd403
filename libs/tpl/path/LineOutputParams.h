#pragma once
// Geometry of a straight line between two Cartesian points (mm). A plain
// value owned by its LineNew.
#include "mbl/Matrix.h"
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class LineOutputParams : public PathOutputParams {
public:
    LineOutputParams() = default;
    LineOutputParams(const LineOutputParams&) = default;
    LineOutputParams& operator=(const LineOutputParams&) = default;
    ~LineOutputParams() override = default;

    void clear() override;

    double length = 0.0;
    // Unit vector from start to end; zero for a line too short to have one.
    v::mbl::Vector3 direction;
    v::mbl::Vector3 startPoint;
    v::mbl::Vector3 endPoint;
};

}  // namespace tpl
}  // namespace v
