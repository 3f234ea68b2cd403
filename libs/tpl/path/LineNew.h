#pragma once
// Straight line between way points 0 and 1 of the path record (x, y, z in
// mm); the path parameter is the arc length from the start point. Owned by
// the line segment or by the caller that uses it for geometry; one thread.
#include <cstdint>

#include "tpl/path/LineOutputParams.h"
#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

namespace line_error {
// Warning: start and end are less than kMinLength apart; the segment treats
// the move as already done.
constexpr int32_t kTooShort = 0x10102110;
// A negative path speed given to pathVelo.
constexpr int32_t kNegativeSpeed = 0x10202112;
}  // namespace line_error

class LineNew : public PathBaseNew {
public:
    // Shortest line with a direction (mm).
    static constexpr double kMinLength = 0.001;

    LineNew();
    ~LineNew() override;

    int calParams() override;
    // startPoint + s * direction; extrapolates beyond both ends.
    v::mbl::Vector3 pathPoint(double const& s) override;
    using PathBaseNew::pathPoint;
    v::mbl::Vector3 pathVelo(double const& s, double const& ds) override;
    v::mbl::Vector3 pathAcc(double const& s, double const& ds, double const& dds) override;
    // length * (u1 - u0); 0 when either parameter lies outside [0, 1].
    double getLength(double const& u0, double const& u1) override;
    PathOutputParams* getResult() override;

    LineOutputParams* m_result;
};

}  // namespace tpl
}  // namespace v
