#pragma once
// Planar spiral about the z axis of a centre pose, optionally rising along
// it (a conical helix), from way point 0 (the tool's start) about way point
// 1 (the centre) with the record's revolutions, end radius and rise, or
// towards way point 2 when the record's spiralMode asks for it. Positions in
// mm, orientations rx, ry, rz in deg at the interface; metres inside. The
// path parameter is the length of the helix whose radius is the mean of the
// start and end radii, not the spiral's true arc length. Owned by one segment
// or caller and used from its thread only; point queries neither allocate
// nor block, and their searches are bounded.
#include <cstdint>

#include "tpl/path/PathBaseNew.h"
#include "tpl/path/SpiralOutputParams.h"

namespace v {
namespace tpl {

namespace spiral_error {
// Warning: the spiral is shorter than Spiral::kMinLength; the segment treats
// the move as already done.
constexpr int32_t kTooShort = 0x10102710;
// A negative path length given to pathPoint; the point is (0, 0, 0).
constexpr int32_t kNegativeLength = 0x10202711;
// A negative path speed given to pathVelo.
constexpr int32_t kNegativeSpeed = 0x10202712;
}  // namespace spiral_error

class Spiral : public PathBaseNew {
public:
    // Shortest spiral that is run (mm).
    static constexpr double kMinLength = 0.001;
    // A start or target point nearer the axis than this (m, in x and y) has
    // angle 0.
    static constexpr double kOnAxis = 1e-5;

    Spiral();
    ~Spiral() override;

    int calParams() override;
    // Point at path length s (mm). Lengths beyond the end extrapolate: the
    // radius keeps changing and the angle keeps turning.
    v::mbl::Vector3 pathPoint(double const& s) override;
    // The same with a coarser, shorter search that may start from the turn
    // found by the previous call (warmStart) and never passes the last turn;
    // meant for successive queries with growing s.
    v::mbl::Vector3 pathPoint(double const& s, bool warmStart) override;
    // The spiral answers no derivatives: (0, 0, 0); a negative ds sets
    // spiral_error::kNegativeSpeed.
    v::mbl::Vector3 pathVelo(double const& s, double const& ds) override;
    v::mbl::Vector3 pathAcc(double const& s, double const& ds, double const& dds) override;
    double getLength(double const& u0, double const& u1) override;
    PathOutputParams* getResult() override;

    SpiralOutputParams* m_result;
    // Turn parameter of the last pathPoint(s, warmStart) call.
    double m_lastTurn = 0.0;

private:
    struct SearchRule;
    static const SearchRule kFullSearch;
    static const SearchRule kWarmSearch;

    // Turn parameter g (revolutions, signed as turns) at path length s (m).
    double findTurn(double s, double low, const SearchRule& rule) const;
    // Length (m) of the helix of g revolutions whose radius grows linearly.
    double helixLength(double g) const;
    // Point (mm, parent frame) at turn parameter g, or at share u of the
    // rise when the spiral has no turns.
    v::mbl::Vector3 pointAt(double g, double u) const;
    v::mbl::Vector3 point(double const& s, const SearchRule& rule, double low);
};

}  // namespace tpl
}  // namespace v
