#pragma once
// Segment of a spiral move: the tool centre point turns about the z axis of
// the spiral frame while its radius changes linearly from the start to the
// end radius and it rises linearly along the axis; the orientation stays at
// the start orientation. One speed law runs on the path length (motion axis
// 0, mm) and every cycle its position, speed and acceleration become a
// Cartesian position, velocity and acceleration.
//
// Ownership: the segment owns its Spiral path (also handed to the base as
// `path`) and the copy of the path's result; the planner builds one SpiralTo
// and reuses it for every spiral move. Threading: none of its own; driven by
// the planner's planning thread. After construction nothing allocates: the
// per-cycle and look-ahead steps run a bounded search (kMaxSearchSteps
// length evaluations) warm-started from the previous cycle's turn.
#include <array>

#include "mbl/Matrix.h"
#include "tpl/path/Spiral.h"
#include "tpl/path/SpiralOutputParams.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace tpl {

class SpiralTo : public TrajectoryBaseNew {
public:
    // Element 0: number of real roots (as a double); elements 1 to 4: the
    // roots in the order found; elements without a root are 0.
    using RootRecord = std::array<double, 5>;

    // Length evaluations of one turn search at most.
    static constexpr int kMaxSearchSteps = 50;
    // The forward search steps by this share of the turns.
    static constexpr double kSearchStepShare = 1.0 / 30.0;
    // A turn whose length is this near the wanted one is taken (m).
    static constexpr double kSearchTolerance = 1e-9;
    // This near the end (m) the point is the spiral's end point at rest.
    static constexpr double kEndTolerance = 1e-6;

    SpiralTo();
    SpiralTo(const SpiralTo&) = delete;
    SpiralTo& operator=(const SpiralTo&) = delete;
    ~SpiralTo() override;

    // Planning steps, in the order the base calls them.
    int calCurvePosCoeffs() override;
    void calcMotionLawParam() override;

    int calEachCycleInterpingValues() override;
    // A negative cycle or an index past the look-ahead slots copies the
    // current law output into work and predicts nothing.
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    // The spiral has no optimised cycle: nothing happens, 0.
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;

    // Position (mm), velocity (mm/s) and acceleration (mm/s^2) of the tool
    // centre point for the lead axis' path length, speed and acceleration
    // (mm based). The velocity and acceleration lie along the helix tangent
    // of the spiral's mean inclination: no centripetal part, no radial
    // growth. lookAhead selects which warm start is used and updated.
    // Always 0; the error code becomes 0.
    int calSpiralInterpValue(const SingleInterpOutput& lead, v::mbl::Vector3& pos, v::mbl::Vector3& vel,
                             v::mbl::Vector3& acc, bool lookAhead);

    // Closed-form real roots of a x^2 + b x + c, a x^3 + b x^2 + c x + d
    // (Shengjin's formulae, unsorted) and a x^4 + ... + e (Ferrari); a zero
    // leading coefficient falls to the next lower degree.
    static RootRecord roots_quadratic_equation(double a, double b, double c);
    static RootRecord roots_cubic_equation(double a, double b, double c, double d);
    static RootRecord roots_quartic_equation(double a, double b, double c, double d, double e);

    // The path, owned; `path` points to it.
    Spiral* spiral = nullptr;
    // The path's result of the current move.
    SpiralOutputParams spiralResult;
    // Turn parameter (revolutions, signed as the turns) of the last regular
    // and of the last look-ahead cycle.
    double spiralParam = 0.0;
    double lookAheadSpiralParam = 0.0;

private:
    // Helix length (m) up to turn parameter d.
    double helixLength(double d) const;
    // Turn parameter at path length s (m), searched from `from`.
    double findTurn(double s, double from) const;
    // Pose, velocity and acceleration of a lead state into st.
    void fillState(const SingleInterpOutput& lead, StateNew& st, bool lookAhead);

    // Spiral frame of the current move: rotation and origin (mm).
    v::mbl::Matrix3 frameRotation = v::mbl::Matrix3::Identity();
    v::mbl::Vector3 frameOrigin;
};

}  // namespace tpl
}  // namespace v
