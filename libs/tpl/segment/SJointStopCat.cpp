/*
 * Runs six independent joint stop ramps behind the common segment interface. The needInit flag
 * splits the work: while it is set, excute loads the ramps from motionInput, and once it is
 * cleared, excute steps them and publishes the result in currentState. The end of the stop is read
 * from the ramps' own states rather than from elapsed time, so the time queries return zero and
 * the remaining planning hooks are empty.
 */
#include "tpl/segment/SJointStopCat.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"

namespace v {
namespace tpl {

namespace {

constexpr unsigned kStopAxes = v::common::kArmJoints;
constexpr unsigned kStopMotionAxes = 15;
// StopCat1Output::state of a ramp whose joint is at rest.
constexpr int32_t kRampStopped = 3;

}  // namespace

SJointStopCat::SJointStopCat() : TrajectoryBaseNew(kStopAxes) {
    axisCount = kStopAxes;
    motionAxisCount = kStopMotionAxes;
    motionInput.axis_count = kStopMotionAxes;
    needInit = true;
    for (StopCat1Input& in : stopInputs) {
        in = StopCat1Input();
        // The arm cycle until the segment's own is known.
        in.cycle = v::common::kArmCycle;
    }
}

void SJointStopCat::reset() {
    for (StopCat1& law : stopLaws) law.reset();
    needInit = true;
    TrajectoryBaseNew::reset();
}

void SJointStopCat::startRamps() {
    // A zero cycle would never advance a ramp: the joint would neither stop
    // nor report rest.
    const double cycle = lawCycleTime > 0.0 ? lawCycleTime : v::common::kArmCycle;
    // reset comes before init; in the other order it would act on a ramp that has just been
    // loaded.
    for (int i = 0; i < kJoints; ++i) {
        const SingleMotionInput& axis = motionInput.input[i];
        StopCat1Input& in = stopInputs[i];
        in.position = axis.p0;
        in.velocity = axis.v0;
        in.acceleration = axis.a0;
        in.cycle = cycle;
        stopLaws[i].reset();
        stopLaws[i].init(in);
        // Publishes the unstepped start state: a joint at 10 with velocity 2 reports exactly 10
        // and 2 in this cycle.
        output(i, in.position, in.velocity, in.acceleration);
    }
}

void SJointStopCat::output(int joint, double q, double v, double a) {
    currentState.q[joint] = q;
    currentState.v[joint] = v;
    currentState.a[joint] = a;
}

void SJointStopCat::excute() {
    if (needInit) {
        startRamps();
        needInit = false;
        // Without this return the ramps would already advance in their starting cycle and the
        // start state would never be output.
        return;
    }
    for (int i = 0; i < kJoints; ++i) {
        stopLaws[i].excute();
        StopCat1Output out;
        stopLaws[i].getResult(out);
        output(i, out.position, out.velocity, out.acceleration);
    }
}

// One moving joint is enough for false. The answer means something only after startRamps, so
// callers test needInit first.
bool SJointStopCat::allAtRest() const {
    for (int i = 0; i < kJoints; ++i) {
        StopCat1Output out;
        stopLaws[i].getResult(out);
        if (out.state != kRampStopped) return false;
    }
    return true;
}

double SJointStopCat::getMotioPlanningTime() { return 0.0; }

double SJointStopCat::getCurLeadAxisPassedTime() { return 0.0; }

double SJointStopCat::getCurLeadAxisRemainTime() { return 0.0; }

void SJointStopCat::updateTrajectoryState() {
    if (needInit) return;
    interpStateStatus = allAtRest() ? SEG_FINISHED : SEG_INTERPOLATING;
}

bool SJointStopCat::isInterpCompleted() { return !needInit && allAtRest(); }

int SJointStopCat::calLookAheadEachCycleInterpingValues(int /*cycle*/, int /*flag*/, InterpOutputParams* work,
                                                        LookAheadResults* /*results*/, int /*index*/) {
    if (work != nullptr) work->clear();
    return 0;
}

int SJointStopCat::calEachCycleInterpingValues() { return 0; }

int SJointStopCat::calOptCycleInterpingValues(const SingleInterpOutput& /*lead*/) { return 0; }

// needInit stays set, so the next excute reads motionInput again and restarts the ramps; until
// then isInterpCompleted remains false.
void SJointStopCat::calcMotionLawParam() { startRamps(); }

int SJointStopCat::calCurvePosCoeffs() { return 0; }

int SJointStopCat::stopCurTrajMotionPlanner() { return 0; }

void SJointStopCat::resumeCurRemainTrajMotionPlanner() {}

void SJointStopCat::executeMotionPlan() {}

void SJointStopCat::runInterp() {}

void SJointStopCat::setInterpingParams(double /*value*/) {}

}  // namespace tpl
}  // namespace v
