/*
 * Carries out the seam-tracking tasks through the registered SeamTrackTarget, and fills and
 * empties the laser sample ring. A settings task stores its record and ends in one run, while the
 * switch tasks are run repeatedly and keep their progress between runs. Enable and disable meet at
 * GlobalValue::s_path_track: once a disable task clears it, a running enable task sees that and
 * ends. A switch-off may span several runs, as SeamSwitchOff waits for the tracker's reset before
 * it resynchronises.
 */
#include "control/task/seam/SeamTrackTasks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/seam/SeamTrackLinks.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::size_t kDescribeSize = 768;
// Cycles a stop holds the tracker stopped before the switch-off: the
// switch-off comes on the run after the counter passed this.
constexpr int kStopHoldCycles = 9;

SeamTrackTarget* target() { return SeamTrackLinks::target(); }

void sendCommand(SeamTrackCommand command) {
    // The pointer is loaded once, so the test and the call use the same target.
    if (SeamTrackTarget* t = target()) t->sendTrackerCommand(command);
}

void switchTracking(bool on) {
    if (SeamTrackTarget* t = target()) t->switchPathTrack(on);
}


void storeParams(const v::tpl::PathTrackParam& params) {
    if (SeamTrackTarget* t = target()) t->setPathTrackParams(params);
}

// The items both settings texts share, through "ref_current:".
int describeCommon(char* text, std::size_t size, const char* label, const v::tpl::PathTrackParam& p) {
    using v::tpl::kTrackLateral;
    using v::tpl::kTrackVertical;
    // Returns the length the whole text needs, which can exceed `size` when the text was cut; a
    // caller that appends must check it.
    return std::snprintf(
        text, size,
        "%strack_type:%d motion_plane:%d data_freq:%f active:%d,%d laser_lead_length:%f kp:%f,%f kd:%f,%f "
        "max_displacement:%f,%f max_displacement_vel:%f,%f input_filter_coe:%f,%f filter_bandwidth:%f "
        "ref_current:%f",
        label, p.trackType, p.sensorMode, p.sampleWindow, p.lateralOn ? 1 : 0, p.verticalOn ? 1 : 0,
        p.sensorDistance, p.compKp[kTrackLateral], p.compKp[kTrackVertical], p.compKd[kTrackLateral],
        p.compKd[kTrackVertical], p.offsetLimit[kTrackLateral], p.offsetLimit[kTrackVertical],
        p.compSpeedLimit[kTrackLateral], p.compSpeedLimit[kTrackVertical], p.reserved[kTrackLateral],
        p.reserved[kTrackVertical], p.sampleScale, p.refCurrent);
}

}  // namespace

v::tpl::PathTrackParam defaultSeamTrackParam() { return v::rtl::TrajectoryPlanner::defaultTrackParam(); }

namespace {

using LaserSampleRecord = std::array<double, kLaserSampleValues + 1>;

// The process's clock, which the seam tracker's weave-period clock reads
// too: under a simulated clock the samples keep in step with the periods.
double monotonicWholeMs() { return static_cast<double>(RTT::os::Clock::now() / RTT::os::kNanosPerMilli); }

}  // namespace

bool pushLaserSample(const std::array<double, kLaserSampleValues>& values) {
    LaserSampleRecord record{};
    std::copy(values.begin(), values.end(), record.begin());
    // The time goes in the slot after the six values.
    record[kLaserSampleValues] = monotonicWholeMs();
    return GlobalValue::s_path_search_data.enqueue(std::move(record));
}

void drainLaserSamples() {
    LaserSampleRecord record;
    // Runs until the ring reports empty, so samples queued while it runs are discarded too.
    while (GlobalValue::s_path_search_data.dequeue(record)) {
    }
}

// ---- settings ----

std::string SetLaserTrackParametersTask::getDescribe() {
    char text[kDescribeSize];
    describeCommon(text, sizeof text, "SetLaserTrackParameters:", track_param);
    return text;
}

void SetLaserTrackParametersTask::run(void*) {
    storeParams(track_param);
    setToEnd(Finished);
}

std::string SetArcTrackParametersTask::getDescribe() {
    char text[kDescribeSize];
    const v::tpl::PathTrackParam& p = track_param;
    const int used = describeCommon(text, sizeof text, "SetArcTrackParametersTask:", p);
    // Appends only if the first part fitted; otherwise the remaining size would wrap round to a
    // huge number. With 700 characters used, 68 bytes remain, counting the terminator.
    if (used > 0 && static_cast<std::size_t>(used) < sizeof text) {
        std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                      " queue_coeff_K:%f lag_time:%f track_start_time:%f sensitivity_coeff:%f,%f "
                      "current_diff_constant:%f current_diff_value:%f",
                      p.periodOffset, p.clockOffset, p.lagStartTime, p.gain[v::tpl::kTrackLateral],
                      p.gain[v::tpl::kTrackVertical], p.gainDivisor, p.deadband);
    }
    return text;
}

void SetArcTrackParametersTask::run(void*) {
    ArcSystemParams arc;
    {
        // Copied under the lock so the values belong to one set, and released before the target is
        // called. They are read when the task runs, so a description made earlier shows what the
        // record held before.
        std::lock_guard<std::mutex> lk(GlobalValue::s_arc_system_params_mutex);
        arc = GlobalValue::s_arc_system_params;
    }
    v::tpl::PathTrackParam& p = track_param;
    p.periodOffset = arc.queue_coeff_K;
    p.clockOffset = arc.lag_time;
    p.lagStartTime = arc.track_start_time;
    p.gain[v::tpl::kTrackLateral] = arc.sensitivity_coeff[0];
    p.gain[v::tpl::kTrackVertical] = arc.sensitivity_coeff[1];
    p.gainDivisor = arc.current_diff_constant;
    p.deadband = arc.current_diff_value;
    p.invertVertical = arc.vertical_sign_inverted;
    p.lagMeasure = arc.measure_lag;
    p.arcFrameTurn = arc.arc_frame_rotated;
    p.option = arc.confirm_count;
    storeParams(p);
    setToEnd(Finished);
}

// ---- switches ----

bool SeamSwitchOff::start(bool clearPositions) {
    // True means the switch-off is complete and the task may end now; false means settle must be
    // called on later runs. With no target there is nothing to wait for.
    SeamTrackTarget* t = target();
    if (t == nullptr) return true;
    t->switchPathTrack(false);
    t->resetTracker();
    if (clearPositions) t->clearTrackerPositions();
    pending = true;
    return settle();
}

// Never waits: it asks once whether the reset is done and returns. `pending` is cleared after the
// resynchronise, so that happens once per switch-off.
bool SeamSwitchOff::settle() {
    SeamTrackTarget* t = target();
    if (pending && (t == nullptr || t->trackerResetDone())) {
        // The controller is re-based only on the folded commands.
        if (t != nullptr) t->resynchronise();
        pending = false;
    }
    return !pending;
}

template <int S, bool kArc>
void EnableSeamTrackTask<S, kArc>::endAfterSwitchOff(bool clearPositions, Task::StateTask state) {
    // Kept because the reset may finish on a later run, which then ends the task with this state.
    endState = state;
    if (off.start(clearPositions)) this->setToEnd(state);
}

template <int S, bool kArc>
void EnableSeamTrackTask<S, kArc>::run(void*) {
    if (this->isEnded()) return;
    // While a switch-off is outstanding, a run does nothing but settle it, so no run or stop
    // command reaches the tracker in the middle of its reset.
    if (off.outstanding()) {
        if (off.settle()) this->setToEnd(endState);
        return;
    }
    SeamSwitchState& st = s_state;
    // Switches on once per use. Each path below that ends the task clears b_init, so the next use
    // switches on again.
    if (!st.b_init) {
        st.b_init = true;
        sendCommand(SeamTrackCommand::kRun);
        switchTracking(true);
    }
    // A halting stop skips the hold and ends the task in error; for the arc variant the recorded
    // positions are cleared as well.
    if (GlobalValue::haltingStopInForce()) {
        GlobalValue::s_path_track.store(false);
        st.b_init = false;
        this->setFixedErrorCode(MoveTaskRun::haltingStopReason());
        endAfterSwitchOff(kArc, Task::Error);
        return;
    }
    // Handled as a pause command, so the task stays alive. Clearing b_resume lets the next resume
    // command send kResume again.
    if (GlobalValue::s_safety_stop2.load()) {
        this->setTaskStateCommand(TSC_Pause);
        st.b_resume = false;
    }
    const TaskStateCommand command = this->getTaskStateCommand();
    if (command == TSC_Pause || command == TSC_Stop || command == TSC_Abort) {
        sendCommand(SeamTrackCommand::kStop);
        if (command == TSC_Pause) {
            this->setTaskState(Task::Paused);
            // From a delay of 0, ten runs count it up to 10 and the eleventh switches off; the
            // stop command is sent on each of them.
            st.b_resume = false;
        } else if (st.delay <= kStopHoldCycles) {
            ++st.delay;
        } else {
            st.delay = 0;
            st.b_init = false;
            GlobalValue::s_path_track.store(false);
            this->setTaskState(Task::Stopped);
            endAfterSwitchOff(false, Task::Finished);
            return;
        }
    } else {
        // kResume is sent once; while the command still reads TSC_Resume, later runs send kRun.
        if (!st.b_resume && command == TSC_Resume) {
            sendCommand(SeamTrackCommand::kResume);
            st.b_resume = true;
        } else {
            sendCommand(SeamTrackCommand::kRun);
        }
        this->setTaskState(Task::Running);
    }
    // The flag must be true before the first run, or the task ends right after switching on. When
    // a disable task cleared it, that task does the reset and resynchronise, so none is started
    // here.
    if (GlobalValue::s_path_track.load()) return;
    st.b_init = false;
    this->setTaskState(Task::Stopped);
    this->setToEnd(Task::Finished);
}

// With tracking on, the stop is held as in the enable task, then the flag is cleared and a full
// switch-off started. With the flag already clear, one run sends the switch-off without a reset
// and ends.
template <int S>
void DisableSeamTrackTask<S>::run(void*) {
    if (off.outstanding()) {
        if (off.settle()) this->setToEnd(Task::Finished);
        return;
    }
    SeamSwitchState& st = s_state;
    sendCommand(SeamTrackCommand::kStop);
    if (GlobalValue::s_path_track.load()) {
        if (st.delay <= kStopHoldCycles) {
            ++st.delay;
            return;
        }
        // Back to 0 so the next use holds for the full count.
        st.delay = 0;
        GlobalValue::s_path_track.store(false);
        if (off.start(false)) this->setToEnd(Task::Finished);
        return;
    }
    switchTracking(false);
    this->setToEnd(Task::Finished);
}

// The template bodies are in this source file, so another task number needs its own line here to
// link.
template class EnableSeamTrackTask<39, false>;
template class EnableSeamTrackTask<52, true>;
template class DisableSeamTrackTask<40>;
template class DisableSeamTrackTask<53>;

}  // namespace rc::control
