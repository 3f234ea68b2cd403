#pragma once
// Result of a corner curve: its whole arc length (mm). A plain value owned by
// its BezierNew, or by a segment that keeps its own copy.
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class BezierOutputParams : public PathOutputParams {
public:
    BezierOutputParams() = default;
    BezierOutputParams(const BezierOutputParams&) = default;
    BezierOutputParams& operator=(const BezierOutputParams&) = default;
    ~BezierOutputParams() override = default;

    void clear() override { length = 0.0; }

    double length = 0.0;
};

}  // namespace tpl
}  // namespace v
