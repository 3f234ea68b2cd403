/*
 * Turns the per-axis law outputs of a six-axis spline into the segment's state, once for the
 * running cycle and once for a look-ahead slot. setInitialJoints seeds that state from the first
 * path point, at rest. For a timed Cartesian replay the cycle output also converts the three
 * rotation rows from start-relative angles to RPY.
 */
#include "tpl/segment/SJointTo6New.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {
using v::common::kFirstRotationAxis;
// rx, ry, rz.
constexpr int kOriAxes = v::common::kRotationAxes;
}  // namespace

SJointTo6New::SJointTo6New(int maxPoints) : SJointToBaseNew(kRobotAxes, maxPoints) {
    axisCount = kRobotAxes;
    trajType = PATH_JOINT_SPLINE;
}

void SJointTo6New::setInitialJoints() {
    // The first index is the axis and the second the path point, so pathInput must be filled
    // before this call.
    for (int i = 0; i < kRobotAxes; ++i) currentState.q[i] = pathInput.points[i][0];
    for (int i = 0; i < kRows; ++i) {
        currentState.v[i] = 0.0;
        currentState.a[i] = 0.0;
    }
    axisCount = kRobotAxes;
    resetEAxis();
}

int SJointTo6New::calEachCycleInterpingValues() {
    for (int i = 0; i < kRobotAxes; ++i) {
        const SingleInterpOutput& o = lawInterpOutput.output[i];
        currentState.q[i] = o.position;
        currentState.v[i] = o.velocity;
        currentState.a[i] = o.acceleration;
    }
    // When this is off, the eaxis entries of currentState keep their previous values.
    if (eaxisInterp) {
        for (int k = 0; k < kEAxisPlanners; ++k) {
            const SingleInterpOutput& o = eAxisHoldOutput.output[k];
            currentState.q_eaxis[k] = o.position;
            currentState.v_eaxis[k] = o.velocity;
            currentState.a_eaxis[k] = o.acceleration;
        }
    }
    if (pathInput.pathType == PATH_CART_TIMED_REPLAY) {
        // The spline runs in angles relative to the start orientation.
        v::mbl::Vector3 pos, vel, acc;
        for (int c = 0; c < kOriAxes; ++c) {
            const SingleInterpOutput& o = lawInterpOutput.output[kFirstRotationAxis + c];
            pos[c] = o.position;
            vel[c] = o.velocity;
            acc[c] = o.acceleration;
        }
        orientation.toStartCoordinate(pos, vel, acc, lawCycleTime);
        // Only the position passes through this conversion; velocity and acceleration are stored
        // as they stand after toStartCoordinate.
        pos = OrientationBaseNew::minorArc2RPY(pos);
        for (int c = 0; c < kOriAxes; ++c) {
            currentState.q[kFirstRotationAxis + c] = pos[c];
            currentState.v[kFirstRotationAxis + c] = vel[c];
            currentState.a[kFirstRotationAxis + c] = acc[c];
        }
    }
    // Keeps the unconverted law output, so in a timed replay its rotation rows differ from those
    // in currentState.
    trajInterpOutput = lawInterpOutput;
    return 0;
}

int SJointTo6New::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                       LookAheadResults* results, int index) {
    // With flag 3, cycles 0 to 2 leave the slot untouched and cycle 3 writes it. Skipped calls
    // return 0 too, so the result does not tell whether anything was written.
    if (cycle < flag || work == nullptr || results == nullptr) return 0;
    if (index < 0 || index >= kLookAheadSlots || results->states[index] == nullptr) return 0;
    StateNew& st = *results->states[index];
    for (int i = 0; i < kRobotAxes; ++i) {
        st.q[i] = work->output[i].position;
        st.v[i] = work->output[i].velocity;
        st.a[i] = work->output[i].acceleration;
    }
    if (eaxisInterp) {
        // These values come from the record the cycle output also reads, not from work, so they do
        // not vary with the cycle argument.
        for (int k = 0; k < kEAxisPlanners; ++k) {
            st.q_eaxis[k] = eAxisHoldOutput.output[k].position;
            st.v_eaxis[k] = eAxisHoldOutput.output[k].velocity;
            st.a_eaxis[k] = eAxisHoldOutput.output[k].acceleration;
        }
    }
    return 0;
}

}  // namespace tpl
}  // namespace v
