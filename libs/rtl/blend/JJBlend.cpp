#include "rtl/blend/JJBlend.h"
#include "common/ArmJoints.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace rtl {

using namespace v::tpl;

namespace {

// The weight law is one double-S from 0 to 1 without constant phases: its
// jerk phases last a quarter of the ramp each, and the velocity, acceleration
// and jerk limits follow from the ramp duration d by these factors.
constexpr double kWeightPeakVelocity = 2.0;  // / d
constexpr double kPhasesPerLimit = 4.0;      // acceleration = velocity * 4 / d, jerk = acceleration * 4 / d
constexpr double kJerkPhaseShare = 0.25;
// Below 3 % of the output cycle the speed-scaled law step counts as stopped.
constexpr double kStoppedStepShare = 0.03;
constexpr double kMinimumCycle = 1e-10;
constexpr unsigned kJointBlock = v::common::kJointSlots;

}  // namespace

JJBlend::JJBlend(const double& cycle) : PairBlendBase(), diffCycleTime(cycle) {
    trajType = PATH_JJ_BLEND;
    // The per-axis outputs cover the ten joints and the ten external axes.
    motionAxisCount = kMaxAxes;
    for (int k = 0; k < kLookAheadSlots; ++k) {
        nextLookAhead.states[k] = &nextLookAheadPool[k];
        curLookAhead.states[k] = &curLookAheadPool[k];
    }
    nextLookAhead.clear();
    curLookAhead.clear();
}

// ---- own operations ----

void JJBlend::setLastState(const StateNew& state) { lastState = state; }

void JJBlend::loadWeightLaw() {
    weightInterp.reset();
    weightInterp.setSingleInterpParam(weightInput, weightProfile, lawCycleTime, 0);
}

void JJBlend::setBlendTime(const double& time, const double& startTime, const bool& delayed) {
    blendTime = time;
    weightStartTime = startTime;
    delayedStart = delayed;
    const double d = delayed ? time - startTime : time;

    const double spare = weightInput.spare10;
    weightInput = SingleInterpInput();
    weightInput.p1 = 1.0;
    weightInput.spare8 = diffCycleTime;
    weightInput.t0 = diffCycleTime;
    weightInput.spare10 = spare;

    weightProfile.clear();
    weightProfile.type = DOUBLE_S;
    if (d > 0.0) {
        const double vlim = kWeightPeakVelocity / d;
        const double alim = vlim * kPhasesPerLimit / d;
        const double jlim = alim * kPhasesPerLimit / d;
        const double tj = kJerkPhaseShare * d;
        const double ta = 2.0 * tj;
        weightInput.amax = alim;
        weightInput.jmax = jlim;
        double* P = weightProfile.params;
        P[DS_T0] = 0.0;
        P[DS_TJ1] = tj;
        P[DS_TA] = ta;
        P[DS_TV] = 0.0;
        P[DS_TJ2] = tj;
        P[DS_TD] = ta;
        P[DS_T] = 2.0 * ta;
        P[DS_VLIM] = vlim;
        P[DS_ALIM_A] = alim;
        P[DS_ALIM_D] = alim;
        weightProfile.remain_time = 2.0 * ta;
    }
    // With no duration every field stays 0: the law answers its end value
    // from the first step on.
    loadWeightLaw();
}

void JJBlend::reInterpTimeExecute() {
    lookAheadClock = 0.0;
    loadWeightLaw();
    weightInterp.execute();
}

void JJBlend::setCurrTrajLookAheadOffset(int offset) { lookAheadOffset = offset; }

// ---- prediction ----

namespace {

// Arm joints a pass seeds from the blend's own states; the other four
// entries of those blocks keep what the record held.
constexpr unsigned kSeededArmJoints = v::common::kArmJoints;

// The difference references of the following step: positions and
// velocities of from become the previous-cycle values of to (the record
// keeps no previous-cycle acceleration; the differences do not need one).
void carryPrevious(const StateNew& from, StateNew& to, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        to.pre_q[i] = from.q[i];
        to.pre_v[i] = from.v[i];
        to.pre_q_eaxis[i] = from.q_eaxis[i];
        to.pre_v_eaxis[i] = from.v_eaxis[i];
    }
}

// Joint and external-axis positions of out weighed from `from` (w = 0) to
// `to` (w = 1); out may be from.
void blendJoints(StateNew& out, const StateNew& from, const StateNew& to, double w) {
    for (unsigned i = 0; i < kJointBlock; ++i) {
        out.q[i] = (1.0 - w) * from.q[i] + w * to.q[i];
        out.q_eaxis[i] = (1.0 - w) * from.q_eaxis[i] + w * to.q_eaxis[i];
    }
}

// Velocities and accelerations of out as differences of its positions over
// dt against the previous positions and velocities given.
void differentiateJoints(StateNew& out, const v::mbl::Vector10& preQ, const v::mbl::Vector10& preQe,
                         const v::mbl::Vector10& preV, const v::mbl::Vector10& preVe, double dt) {
    for (unsigned i = 0; i < kJointBlock; ++i) {
        out.v[i] = (out.q[i] - preQ[i]) / dt;
        out.v_eaxis[i] = (out.q_eaxis[i] - preQe[i]) / dt;
    }
    for (unsigned i = 0; i < kJointBlock; ++i) {
        out.a[i] = (out.v[i] - preV[i]) / dt;
        out.a_eaxis[i] = (out.v_eaxis[i] - preVe[i]) / dt;
    }
}

void copyPositionsAndVelocities(const StateNew& from, StateNew& to, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        to.q[i] = from.q[i];
        to.v[i] = from.v[i];
        to.q_eaxis[i] = from.q_eaxis[i];
        to.v_eaxis[i] = from.v_eaxis[i];
    }
}

}  // namespace

void JJBlend::primeLookAhead() {
    loadWeightLaw();
    weightInterp.execute();
    SingleInterpOutput primed;
    weightInterp.getSingleInterpOutput(&primed);

    nextTraj->reset();
    nextTraj->setPathInputParams(nextPathInput);
    nextTraj->setMotionParams(nextMotionInput);
    nextTraj->setTrajCoordInfo(nextCoordInfo[0], nextCoordInfo[1], nextCoordInfo[2]);
    nextTraj->excute();
    nextTraj->updateTrajectoryState();
    nextTraj->getInterpState(&nextStartState);
    // Predictions of the entered segment start from rest.
    for (unsigned i = 0; i < kJointBlock; ++i) {
        nextStartState.v[i] = 0.0;
        nextStartState.a[i] = 0.0;
        nextStartState.v_eaxis[i] = 0.0;
        nextStartState.a_eaxis[i] = 0.0;
    }
    nextTraj->excute();
    nextTraj->updateTrajectoryState();
}

void JJBlend::seedLookAhead(LookAheadResults& results, int start) {
    if (start == 0) {
        // Slot 0 is the current cycle: its references are the current
        // state's own.
        StateNew& first = *results.states[0];
        for (unsigned i = 0; i < kSeededArmJoints; ++i) {
            first.pre_q[i] = currentState.pre_q[i];
            first.pre_v[i] = currentState.pre_v[i];
            first.pre_q_eaxis[i] = currentState.pre_q_eaxis[i];
            first.pre_v_eaxis[i] = currentState.pre_v_eaxis[i];
        }
        copyPositionsAndVelocities(curState, *curLookAhead.states[0], kSeededArmJoints);
        copyPositionsAndVelocities(nextState, *nextLookAhead.states[0], kSeededArmJoints);
        return;
    }
    if (start >= kLookAheadSlots) return;
    const StateNew& before = *results.states[start - 1];
    carryPrevious(before, *results.states[start], kJointBlock);
    copyPositionsAndVelocities(before, *curLookAhead.states[start - 1], kJointBlock);
    copyPositionsAndVelocities(before, *curLookAhead.states[start], kJointBlock);
    // Until the entered segment predicts them, its states rest at the
    // start of the next path.
    for (int j = start - 1; j < kLookAheadSlots; ++j) {
        StateNew& n = *nextLookAhead.states[j];
        for (unsigned m = 0; m < kJointBlock; ++m) {
            n.q[m] = nextPathInput.row(static_cast<int>(m))[0];
            n.q_eaxis[m] = nextPathInput.row(kFirstEAxisRow + static_cast<int>(m))[0];
            n.v[m] = 0.0;
            n.v_eaxis[m] = 0.0;
        }
    }
}

void JJBlend::lookAheadRunInterp(LookAheadResults* results, int start, int count) {
    if (results == nullptr || start < 0 || count < 0) return;
    if (curTraj == nullptr || nextTraj == nullptr) return;
    seedLookAhead(*results, start);
    const int end = std::min(start + count, static_cast<int>(kLookAheadSlots));
    if (wayPlanned) {
        for (int s = start; s < end; ++s) {
            StateNew& R = *results->states[s];
            // The first slot is the present cycle.
            predictOnWay(lookAheadClock, s - start, s, R);
            lookAheadClock += lawCycleTime;
            differentiateJoints(R, R.pre_q, R.pre_q_eaxis, R.pre_v, R.pre_v_eaxis, diffCycleTime);
            if (s + 1 < kLookAheadSlots) carryPrevious(R, *results->states[s + 1], kJointBlock);
            results->count = s + 1;
            results->valid[s] = 1;
        }
        return;
    }
    weightStartPending = true;
    weightStartStep = 0;
    // Scratch outputs of the segments' predictions.
    InterpOutputParams curWork;
    InterpOutputParams nextWork;
    for (int k = 0; start + k < end; ++k) {
        const int s = start + k;
        StateNew& R = *results->states[s];
        const StateNew& C = *curLookAhead.states[s];
        const StateNew& N = *nextLookAhead.states[s];
        lookAheadClock += lawCycleTime;
        curTraj->calLookAheadEachCycleInterpingValues(lookAheadOffset + k, 0, &curWork, &curLookAhead, s);

        double w = 0.0;
        if (!delayedStart || lookAheadClock >= weightStartTime) {
            const bool testStart = !lookAheadFirst || firstCycle;
            if (lookAheadFirst && firstCycle) {
                primeLookAhead();
                lookAheadFirst = false;
            }
            if (testStart && weightStartPending && firstCycle) {
                // The ramp starts at this step of the pass.
                weightStartStep = k;
                weightStartPending = false;
                copyPositionsAndVelocities(nextStartState, *nextLookAhead.states[s], kSeededArmJoints);
            }
            if (delayedStart) weightInterp.setCycleTime(lawCycleTime);
            SingleInterpOutput weight;
            int err = 0;
            weightInterp.lookAheadExecute(k - weightStartStep, &weight, &err);
            if (delayedStart) nextTraj->setCycleTime(lawCycleTime, outputCycleTime, kMinimumCycle);
            nextTraj->calLookAheadEachCycleInterpingValues(k - weightStartStep, 0, &nextWork, &nextLookAhead, s);
            w = weight.completed ? 1.0 : weight.position;
        }

        blendJoints(R, C, N, w);
        differentiateJoints(R, R.pre_q, R.pre_q_eaxis, R.pre_v, R.pre_v_eaxis, diffCycleTime);
        if (s + 1 < kLookAheadSlots) carryPrevious(R, *results->states[s + 1], kJointBlock);
        results->count = s + 1;
        results->valid[s] = 1;
    }
}

// ---- lifecycle and wiring ----

void JJBlend::reset() {
    lookAheadOffset = 0;
    curTraj = nullptr;
    nextTraj = nullptr;
    interpStateStatus = SEG_IDLE;
    weightInterp.reset();
    blendElapsed = 0.0;
    lookAheadClock = 0.0;
    blendTime = 0.0;
    weightStartTime = 0.0;
    trajPassedTime = 0.0;
    nextLookAhead.clear();
    curLookAhead.clear();
    lookAheadFirst = true;
    firstCycle = true;
    weightStartStep = 0;
    wayPlanned = false;
    pastWay = false;
    wayStart = 0.0;
}

namespace {

// The tighter of two limits, a limit of 0 or less counting as none.
double tighter(double a, double b) {
    if (a <= 0.0) return b;
    if (b <= 0.0) return a;
    return std::min(a, b);
}

}  // namespace

void JJBlend::setDefaultMotionParams(const DefaultJointMotion& in) {
    PairBlendBase::setDefaultMotionParams(in);
    defaultMotion = in;
    updateWayLimits();
}

void JJBlend::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart, const MaxEAxisMotion& eaxis) {
    PairBlendBase::setMaxMotionParams(joint, cart, eaxis);
    maxMotion = joint;
    updateWayLimits();
}

void JJBlend::updateWayLimits() {
    for (int i = 0; i < kJointBlendLimitedAxes; ++i) {
        wayLimits.vel[i] = tighter(defaultMotion.defaultVel[i], maxMotion.maxVel[i]);
        wayLimits.acc[i] = tighter(defaultMotion.defaultAcc[i], maxMotion.maxAcc[i]);
        wayLimits.jerk[i] = tighter(defaultMotion.defaultJerk[i], maxMotion.maxJerk[i]);
    }
}

void JJBlend::setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                              const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                              const v::mbl::Vector6& base) {
    if (nextTraj != nullptr) {
        nextTraj->setPathInputParams(path);
        nextTraj->setMotionParams(motion);
        nextTraj->setTrajCoordInfo(tool, user, base);
    }
    nextPathInput = path;
    nextMotionInput = motion;
    nextCoordInfo[0] = tool;
    nextCoordInfo[1] = user;
    nextCoordInfo[2] = base;
}

void JJBlend::setInterpCycleTime(const double& cycle, const double& minimum) {
    PairBlendBase::setInterpCycleTime(cycle, minimum);
    // The weight law runs on the law cycle too.
    weightInterp.setCycleTime(std::max(minimum, cycle));
}

// ---- the cycle ----

void JJBlend::startNextTraj() {
    nextTraj->reset();
    nextTraj->setPathInputParams(nextPathInput);
    nextTraj->setMotionParams(nextMotionInput);
    nextTraj->setTrajCoordInfo(nextCoordInfo[0], nextCoordInfo[1], nextCoordInfo[2]);
    // The first cycle of a segment only takes its start; the second plans
    // and interpolates.
    nextTraj->excute();
    nextTraj->updateTrajectoryState();
    nextTraj->excute();
    nextTraj->updateTrajectoryState();
}

namespace {

// The way lasts at most this many blend durations, or the blend duration
// and this long (s), whichever is longer.
constexpr double kLongestWayFactor = 4.0;
constexpr double kLongestWayExtra = 2.0;
// Blend times this close to the way's end count as on it (s).
constexpr double kWayEndTolerance = 1e-9;

void setPositions(StateNew& out, const JointBlendPath& way, double t) {
    double v = 0.0, a = 0.0;
    for (unsigned i = 0; i < kJointBlock; ++i) {
        evalJointBlendQuintic(way.axis[i], t, out.q[i], v, a);
        evalJointBlendQuintic(way.axis[kJointBlock + i], t, out.q_eaxis[i], v, a);
    }
}

void copyPositions(const StateNew& from, StateNew& to) {
    for (unsigned i = 0; i < kJointBlock; ++i) {
        to.q[i] = from.q[i];
        to.q_eaxis[i] = from.q_eaxis[i];
    }
}

}  // namespace

void JJBlend::startWay() {
    firstCycle = false;
    wayPlanned = true;
    pastWay = false;
    const double d = delayedStart ? blendTime - weightStartTime : blendTime;
    const double step = outputCycleTime > 0.0 ? outputCycleTime : diffCycleTime;
    // The way starts where the ramp starts, on a step of the left
    // segment's law: its state there is its own prediction, taken before
    // this cycle steps it (blend time 0 is its present).
    const double lawStep = lawCycleTime > kMinimumCycle ? lawCycleTime : step;
    const long ahead =
        delayedStart ? std::max(0L, static_cast<long>(std::ceil(weightStartTime / lawStep - kWayEndTolerance))) : 0L;
    wayStart = static_cast<double>(ahead) * lawStep;
    InterpOutputParams work;
    curTraj->calLookAheadEachCycleInterpingValues(static_cast<int>(ahead), 0, &work, &curLookAhead, 0);
    const StateNew& from = *curLookAhead.states[0];
    // The blend's end lies the ramp's duration into the entered segment, in
    // whole steps so that the way ends on a set-point. The entered
    // segment's first cycle takes its start, each further one a step of its
    // law.
    const long steps = std::max(1L, static_cast<long>(std::ceil(d / step - kWayEndTolerance)));
    startNextTraj();
    for (long k = 1; k < steps; ++k) stepNextTraj(step);
    nextTraj->getInterpState(&nextState);

    JointBlendEnds ends;
    for (unsigned i = 0; i < kJointBlock; ++i) {
        const unsigned e = kJointBlock + i;
        ends.p0[i] = from.q[i], ends.v0[i] = from.v[i], ends.a0[i] = from.a[i];
        ends.p1[i] = nextState.q[i], ends.v1[i] = nextState.v[i], ends.a1[i] = nextState.a[i];
        ends.p0[e] = from.q_eaxis[i], ends.v0[e] = from.v_eaxis[i], ends.a0[e] = from.a_eaxis[i];
        ends.p1[e] = nextState.q_eaxis[i], ends.v1[e] = nextState.v_eaxis[i], ends.a1[e] = nextState.a_eaxis[i];
    }
    const double least = static_cast<double>(steps) * step;
    // Where no duration keeps every limit the one closest to them is run:
    // the corner goes on rather than stopping the arm in it.
    planJointBlendPath(ends, wayLimits, least, step, std::max(kLongestWayFactor * least, least + kLongestWayExtra),
                       way);
    // The blend completes on the set-point at the way's end, whatever the
    // rounding of the elapsed time.
    blendTime = wayStart + way.duration - kWayEndTolerance;
}

void JJBlend::stepNextTraj(double lawStep) {
    nextTraj->setCycleTime(lawStep, outputCycleTime, kMinimumCycle);
    nextTraj->setInterpCycleTime(lawStep, kMinimumCycle);
    nextTraj->excute();
    nextTraj->updateTrajectoryState();
    nextTraj->setCycleTime(lawCycleTime, outputCycleTime, kMinimumCycle);
    nextTraj->setInterpCycleTime(lawCycleTime, kMinimumCycle);
}

void JJBlend::followWay() {
    const double t = blendElapsed - wayStart;
    // Before the way's start the output is the left segment.
    if (t < -kWayEndTolerance) return;
    if (t < way.duration - kWayEndTolerance) {
        setPositions(currentState, way, std::max(t, 0.0));
        return;
    }
    if (t <= way.duration + kWayEndTolerance) {
        // The way's end is the entered segment's state itself.
        copyPositions(nextState, currentState);
        return;
    }
    if (!pastWay) {
        // The first step past the way's end takes the entered segment on
        // from the blend's end by what the blend time overshoots it (a law
        // step shrunk by an override does not land on the way's end).
        stepNextTraj(t - way.duration);
        pastWay = true;
    } else {
        nextTraj->excute();
        nextTraj->updateTrajectoryState();
    }
    nextTraj->getInterpState(&nextState);
    copyPositions(nextState, currentState);
}

void JJBlend::predictOnWay(double clock, int step, int slot, StateNew& state) {
    const double t = clock - wayStart;
    if (t < -kWayEndTolerance) {
        InterpOutputParams work;
        curTraj->calLookAheadEachCycleInterpingValues(lookAheadOffset + step, 0, &work, &curLookAhead, slot);
        copyPositions(*curLookAhead.states[slot], state);
        return;
    }
    if (t < way.duration - kWayEndTolerance) {
        setPositions(state, way, std::max(t, 0.0));
        return;
    }
    if (!pastWay && t <= way.duration + kWayEndTolerance) {
        copyPositions(nextState, state);
        return;
    }
    // The entered segment stands at the way's end until the blend passes it.
    // Its predictions come a law step apart, while the clock runs from the
    // way's end by a share of one: rounded to a step, the first predicted
    // step past the way's end is a whole one or none, and the speed checked
    // there spikes by that share and cuts the blend's speed for nothing.
    // Between the two steps the positions are interpolated.
    const double now = pastWay ? blendElapsed - wayStart : way.duration;
    const double ahead = lawCycleTime > kMinimumCycle ? std::max(0.0, (t - now) / lawCycleTime) : 0.0;
    const double whole = std::floor(ahead);
    const double part = ahead - whole;
    InterpOutputParams work;
    nextTraj->calLookAheadEachCycleInterpingValues(static_cast<int>(whole), 0, &work, &nextLookAhead, slot);
    copyPositions(*nextLookAhead.states[slot], state);
    if (part <= kWayEndTolerance) return;
    nextTraj->calLookAheadEachCycleInterpingValues(static_cast<int>(whole) + 1, 0, &work, &nextLookAhead, slot);
    const StateNew& after = *nextLookAhead.states[slot];
    for (unsigned i = 0; i < kJointBlock; ++i) {
        state.q[i] += part * (after.q[i] - state.q[i]);
        state.q_eaxis[i] += part * (after.q_eaxis[i] - state.q_eaxis[i]);
    }
}

void JJBlend::excute() {
    if (curTraj == nullptr || nextTraj == nullptr) return;
    if (!wayPlanned) startWay();
    lookAheadClock = blendElapsed;
    blendElapsed += lawCycleTime;
    trajPassedTime += outputCycleTime;

    curTraj->excute();
    curTraj->updateTrajectoryState();
    curTraj->getInterpState(&curState);
    currentState = curState;
    currentState.interp_type = 0;

    followWay();
    // Over the planner cycle, not the law step: under a speed override the
    // law step shrinks while the set-points still come every planner cycle.
    differentiateJoints(currentState, lastState.q, lastState.q_eaxis, lastState.v, lastState.v_eaxis, diffCycleTime);
    // The look-ahead recomputes this cycle from its references: they must be
    // the set-point sent before it, not the running segment's own (which
    // the copy above brought in, and which a joint segment may leave empty).
    for (unsigned i = 0; i < kJointBlock; ++i) {
        currentState.pre_q[i] = lastState.q[i];
        currentState.pre_v[i] = lastState.v[i];
        currentState.pre_q_eaxis[i] = lastState.q_eaxis[i];
        currentState.pre_v_eaxis[i] = lastState.v_eaxis[i];
    }
    publishStateOutputs();
    lastState = currentState;
    lookAheadClock = blendElapsed;
}

void JJBlend::updateTrajectoryState() {
    const int curStatus = curTraj != nullptr ? curTraj->getInterpStateStatus() : SEG_IDLE;
    const int nextStatus = nextTraj != nullptr ? nextTraj->getInterpStateStatus() : SEG_IDLE;
    const bool stepStopped = kStoppedStepShare * outputCycleTime > lawCycleTime;
    if (interpStateStatus == SEG_ERROR) return;
    if ((cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE) && stepStopped) {
        interpStateStatus = SEG_PAUSED;
    } else if (cmd == CMD_STOP && stepStopped) {
        interpStateStatus = SEG_FINISHED;
    } else if (curStatus == SEG_ERROR || nextStatus == SEG_ERROR) {
        interpStateStatus = SEG_ERROR;
    } else {
        interpStateStatus = SEG_INTERPOLATING;
    }
}

bool JJBlend::isInterpCompleted() { return blendElapsed > blendTime; }

const StateNew* JJBlend::endedOnEnteredSegment() const {
    // The way ends on the entered segment's state, which nextState holds
    // from then on.
    return wayPlanned && blendElapsed > blendTime ? &nextState : nullptr;
}

// ---- queries with answers of their own ----

double JJBlend::getMotioPlanningTime() { return blendTime; }

double JJBlend::getCurLeadAxisRemainTime() { return blendTime > blendElapsed ? blendTime - blendElapsed : 0.0; }

// The blend plans and interpolates no law of its own.
int JJBlend::calLookAheadEachCycleInterpingValues(int, int, InterpOutputParams*, LookAheadResults*, int) { return 0; }
}  // namespace rtl
}  // namespace v
