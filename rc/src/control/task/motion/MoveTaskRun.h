#pragma once
// The run step shared by every planned move task: called by the slow cycle
// once per 16 ms for as long as the task has not ended. It plans nothing
// itself; from the safety stops, the task's state command and its source it
// decides whether the move is handed to the motion command controller and
// followed there, paused for a later recovery, or ended.
//
// Threading: runs only on the slow cycle's thread. Reads and writes the
// process-wide stop, recovery and moving flags (atomics shared with the 4 ms
// arm cycle) without locks; allocates nothing, blocks on nothing and logs
// only once per process, the first time a controller is found missing.
#include <atomic>
#include <cstdint>
#include <memory>

namespace rc::control {

class Task;

class MoveTaskRun {
public:
    MoveTaskRun() = delete;

    // Crash-trace checkpoints of a step, on channel 0 (task steps).
    enum Checkpoint : std::int32_t {
        kEntry = 0x3000000,
        kSafetyStop0 = 0x3000001,
        kSafetyStop1 = 0x3000002,
        kSafetyZeroForceStop = 0x3000003,
        kRecoveryBeforeStart = 0x3000004,
        kRecoveryAfterStart = 0x3000005,
        kNormalBeforeHandOver = 0x3000006,
        kNormalAfterHandOver = 0x3000007,
        kStepEnd = 0x3000008,
    };

    // Raised, category 3, when a move finds the motion command controller (or
    // its own cycle) missing: the move ends with state 6.
    static constexpr std::uint32_t kErrorCategory = 3;
    static constexpr std::uint32_t kUnavailableNumber = 14;

    // The reply of a move the controller refused: the record it raised says
    // why (its texts are not at hand in the step, which may not allocate).
    static constexpr const char* kRefusedByController =
        "The motion command controller refused the move: see the error list";
    // The reply of a move the planner ended in error on its way, given where
    // the planner's record is raised: the stop 1 that record asks for would
    // otherwise be all the move says.
    static constexpr const char* kEndedByPlanner = "The motion planner ended the move in error: see the error list";
    // The reply of a move that the status publisher stopped as it entered an
    // active interference zone (StopTask::moveReason): the planner ends a
    // stopped move as finished, but this one never reached its target, so
    // it ends Stopped, and the zone's record names the zone. One object,
    // defined once: the move step knows the reason by its address.
    static const char kStoppedAtZoneEntry[];
    // The reply of a move that the stop reaction of an error record ended
    // (the status publisher's drain, StopTask::moveReason): the record, in
    // the error list, says what failed.
    static const char kStoppedByErrorRecord[];
    // The reply of a jog that the protective stop ended. The stops of the
    // safety monitor's limits and planes (and the others the servo move's
    // text names) leave a record naming what was reached; the safety
    // board's protective-stop input leaves none, so the text sends the user
    // to the error list for those alone.
    static const char kJogStoppedByProtectiveStop[];
    // The reply of a servo move that the protective stop ended short of its
    // target (StreamTaskSteps::pauseOnProtectiveStop): the follower ends a
    // paused servo move, so the pause that stop gives is its end. The safety
    // board's protective-stop input raises no record; the stops the safety
    // monitor's limits and planes, an external axis's limit, a collision or
    // the released enabling switch give raise one, so the text sends the
    // user to the error list for those alone.
    static const char kServoStoppedByProtectiveStop[];
    // True for a move whose stop the controller gave on its own account
    // (state command stop, fixed reason one of the texts above, known by
    // address; an abort after an error record's, a zone's or the servo
    // move's protective stop too, and for the last the pause it gives): a
    // move that ends that way never reached its target, so it ends Stopped
    // where the planner or the follower reports Finished, and so does the
    // move a stopped blend was blended from, which the motion command
    // controller ends itself, and a servo move the follower lets go for the
    // next one on its stop ramp. An operator's stop, pause or abort gives no
    // such reason.
    static bool cutShort(const Task& task);
    // Why a move that the halting stop in force (stop 0, stop 1 or the
    // zero-force stop, in that order) ends, or that comes while it holds,
    // ends as an error: the stop may be one no record names (the one a
    // refused move asks for), and the move's own reply is the one place its
    // user reads.
    static const char* haltingStopReason();

    // Ends `task` as an error (state 6) with the error record above, whose
    // detail is `detail` (a text of static storage: it is the task's reason
    // too), for a step whose subsystem is not there; logs "<what>: not
    // available yet" the first time `said` is found clear.
    static void endAsUnavailable(Task& task, std::atomic<bool>& said, const char* what, const char* detail);

    // What sets the move classes with their own fields (speed, spiral,
    // S-joint) apart from the common step: their checkpoints sit on their
    // own base (the ids above minus kEntry plus the base), and a pending
    // recovery asks the controller to start it in every cycle, whatever the
    // task's state.
    struct Variant {
        std::int32_t checkpointBase;
        bool recoveryInitAlways;
    };
    static constexpr Variant kCommonRun{kEntry, false};

    // One step of `task`; `self` is the task's own owning reference, handed
    // to the controller.
    static void step(Task& task, const std::shared_ptr<Task>& self);
    static void step(Task& task, const std::shared_ptr<Task>& self, const Variant& variant);
};

}  // namespace rc::control
