#pragma once
// Seam tracking, main type 11: the settings tasks hand one settings record
// to the motion command controller, which keeps it until tracking is
// switched; the switch tasks turn tracking on and off and, while it is on,
// relay the robot's pause, resume and stop to the seam tracker.
//
//   "setLaserTrackParameters" 11/41  slow cycle    stores its record
//   "setArcTrackParameters"   11/54  file handler  stores its record with the
//                                                  process's arc settings laid over it
//   "enableLaserTrack"        11/39  slow cycle    on; active while tracking is on
//   "disableLaserTrack"       11/40  slow cycle    off after a ten-cycle hold
//   "enableArcTrack"          11/52  slow cycle    as the laser one; also clears
//                                                  the arc tracker's positions on
//                                                  a protective stop
//   "disableArcTrack"         11/53  slow cycle    as the laser one
//
// GlobalValue::s_path_track marks the time tracking is on. The script and
// RPC creators of an enable task set it before they submit; tasks created
// by name do not touch it, so an enable task made by name finds it false,
// switches tracking on and ends at once.
//
// Requests: the common header only; a settings task made by name carries
// the default record. Every task ends with Finished (4), except an enable
// task that a category 0 or 1 protective stop (or the collision stop that
// stops like one) ends with Error (6); none raises an error record.
//
// Class-wide state: each enable class keeps whether it switched tracking on
// and whether it relayed the resume, each enable and disable class its hold
// counter, one copy per class for the process. Only the slow cycle runs the
// switch tasks, so that state has one thread; one enable task per class is
// active at a time.
//
// Ownership: created by name, by scripts, by the RPC service and by the
// program run's end. Threading: as listed; no allocation. The arc settings
// task copies the process's arc settings under their lock
// (GlobalValue::s_arc_system_params_mutex); the others take no lock.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "tpl/segment/PathTrackParam.h"

namespace rc::control {

// A new settings record: laser tracking, both corrections off, the sensor's
// data rate 16 and the arc settings' own defaults.
v::tpl::PathTrackParam defaultSeamTrackParam();

// The laser sample ring GlobalValue::s_path_search_data, fed by the front
// ends from any thread and taken by the arm cycle. A sample is six values
// stamped with the whole milliseconds of the monotonic clock; a full ring
// keeps what it holds and refuses the new one (false). The drain takes out
// every sample, each dequeue freeing its cell at once, so writers and the
// arm cycle never wait for it. Neither blocks nor allocates.
constexpr std::size_t kLaserSampleValues = 6;
bool pushLaserSample(const std::array<double, kLaserSampleValues>& values);
void drainLaserSamples();

class SetLaserTrackParametersTask
    : public TaskCopy<SetLaserTrackParametersTask, TaskHelp<wireOf(TaskFamily::kParam), 41>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    v::tpl::PathTrackParam track_param = defaultSeamTrackParam();
};

class SetArcTrackParametersTask : public TaskCopy<SetArcTrackParametersTask, TaskHelp<wireOf(TaskFamily::kParam), 54>> {
public:
    std::string getDescribe() override;
    // The arc fields from queue_coeff_K on are replaced by the process's arc
    // settings (GlobalValue::s_arc_system_params), then the record is stored.
    void run(void* context) override;

    v::tpl::PathTrackParam track_param = defaultSeamTrackParam();
};

// What one switch class keeps between its tasks.
struct SeamSwitchState {
    bool b_init = false;    // tracking switched on by this class, not yet off
    bool b_resume = false;  // the resume was relayed since the last pause
    int delay = 0;          // cycles held before the switch-off
};

// A switch-off: tracking off and the tracker's reset posted (and, for the
// arc tracker after a protective stop, its recorded positions forgotten);
// in the run that finds the reset done on the arm cycle, the controller is
// re-based on the arm and the task may end.
class SeamSwitchOff {
public:
    // Posts; true when done at once (or nothing is registered).
    bool start(bool clearPositions);
    // True when no switch-off is outstanding any more.
    bool settle();
    bool outstanding() const { return pending; }

private:
    bool pending = false;
};

// Seam tracking on; relays pause, resume and stop every slow cycle.
template <int S, bool kArc>
class EnableSeamTrackTask : public TaskHelp<wireOf(TaskFamily::kParam), S> {
public:
    void run(void* context) override;
    static inline SeamSwitchState s_state;

private:
    // Ends with `state` once the switch-off is done.
    void endAfterSwitchOff(bool clearPositions, Task::StateTask state);
    SeamSwitchOff off;
    Task::StateTask endState = Task::Finished;
};

// Seam tracking off: the tracker is held stopped for ten cycles first.
template <int S>
class DisableSeamTrackTask : public TaskHelp<wireOf(TaskFamily::kParam), S> {
public:
    void run(void* context) override;
    static inline SeamSwitchState s_state;

private:
    SeamSwitchOff off;
};

class EnableLaserTrackTask : public TaskCopy<EnableLaserTrackTask, EnableSeamTrackTask<39, false>> {
public:
    std::string getDescribe() override { return "EnableLaserTrack"; }
};

class DisableLaserTrackTask : public TaskCopy<DisableLaserTrackTask, DisableSeamTrackTask<40>> {
public:
    std::string getDescribe() override { return "DisableLaserTrack"; }
};

class EnableArcTrackTask : public TaskCopy<EnableArcTrackTask, EnableSeamTrackTask<52, true>> {
public:
    std::string getDescribe() override { return "EnableArcTrackTask"; }
};

class DisableArcTrackTask : public TaskCopy<DisableArcTrackTask, DisableSeamTrackTask<53>> {
public:
    std::string getDescribe() override { return "DisableArcTrackTask"; }
};

extern template class EnableSeamTrackTask<39, false>;
extern template class EnableSeamTrackTask<52, true>;
extern template class DisableSeamTrackTask<40>;
extern template class DisableSeamTrackTask<53>;

}  // namespace rc::control
