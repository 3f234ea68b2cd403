// The two roles' handshake steps of SyncMoveTask.
#include <atomic>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/Globalization.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/RobotService.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/sync/SyncMoveLinks.h"
#include "control/task/sync/SyncMoveTask.h"
#include "control/task/sync/SyncTrackingFault.h"

namespace rc::control {

namespace {

// Peer safety states that forbid a sync: Stop2, Stop1, Stop0.
constexpr std::uint16_t kSafetyStop2 = 7;
// The range test in peerIllegal relies on the three stop codes being consecutive: 7, 8 and 9 are
// refused, 6 and 10 are not.
constexpr std::uint16_t kSafetyStop0 = 9;
constexpr int kTrackingType = 4;
constexpr int kVelocityStreamType = 3;
constexpr double kStreamBandwidth = 100.0;  // Hz
constexpr double kStreamLossTime = 0.02;    // s

// Either condition alone is enough: an enabled peer in a safety stop is refused, and so is a peer
// without a stop whose robot is in any state but enabled.
bool peerIllegal(std::uint16_t safety, std::uint16_t robot) {
    return (safety >= kSafetyStop2 && safety <= kSafetyStop0) || robot != robot_state::kEnable;
}

// Writes the process-wide step. A caller's own `step` argument keeps the value it came in with for
// the rest of the run.
void setStep(int step) { GlobalValue::s_sync_move_state = step; }

void resetMotion() {
    if (MoveTaskController* control = MoveTaskLinks::moveControl()) control->reset();
}

}  // namespace

// Makes at most one step change per run, so the client can see each step before the next. An
// undisturbed start goes 0 to 1 at once, 1 to 2 on the client's 1, 2 to 3 on its 2; at 3 the task
// is set to Interrupt instead of stepping on.
void SyncMoveTask::serverStep(int step) {
    setTaskState(Running);
    const std::uint16_t peerStep = registers_->getState(SyncRegisters::kC2SSyncMoveState);
    // The client may equal the server's step but not pass it: client step 2 is fine while the
    // server is at 2, client step 3 there ends the move with a stop.
    if (peerIllegal(registers_->getState(SyncRegisters::kC2SSafetyState),
                    registers_->getState(SyncRegisters::kC2SRobotState)) ||
        peerStep > step) {
        failWithStop("Illegle client sync move state");
        return;
    }
    const TaskStateCommand command = getTaskStateCommand();
    // At step 3 a pause holds the sync and is no ending; at the other steps it ends the move like
    // a stop once the client is gone.
    const bool ending = command == TSC_Stop || (command == TSC_Pause && step != 3);
    if (ending && (peerStep == 0 || peerSilent())) {
        // The client has left the handshake or fell silent: nobody to wait for.
        finish();
        return;
    }
    // Only the opening half jumps to the closing one. From step 4 on, a command that still stands
    // falls through to the switch; without these bounds it would set the step back to 4 on each
    // run and the closing would never complete.
    if ((command == TSC_Stop && step <= 3) || (command == TSC_Pause && step <= 2)) {
        setStep(peerStep == 4 ? 5 : 4);
        return;
    }
    if (command == TSC_Pause && step == 3) setTaskState(Paused);

    switch (step) {
    case 0:
        setStep(1);
        break;
    case 1:
        // The tool and work object are in place before 2 is published, because the client begins
        // its approach on seeing 2.
        if (peerStep == 1) {
            applyToolAndWobj();
            setStep(2);
        }
        break;
    case 2:
        if (peerStep == 2) setStep(3);
        break;
    case 3:
        // The server's program, which waits for this task, goes on.
        if (peerStep == 3) setTaskState(Interrupt);
        break;
    case 4:
        if (peerStep == 4) setStep(5);
        break;
    case 5:
        if (peerStep == 5) setStep(6);
        break;
    // The client leaves 6 for 0 on its next run. If that 6 is missed, a standing stop command
    // still ends the move through the peerStep == 0 check above.
    case 6:
        if (peerStep == 6) finish();
        break;
    default:
        break;
    }
}

// Follows the server: each wait is for the step the server publishes next. Server 1, 2, 3 bring
// the client to 1, 2, 3, the last two once approach and stream are ready; server 5 and 6 bring it
// to 5 and 6, and the run after that finishes.
void SyncMoveTask::clientStep(int step) {
    setTaskState(Running);
    const std::uint16_t peerStep = registers_->getState(SyncRegisters::kS2CSyncMoveState);
    if (peerIllegal(registers_->getState(SyncRegisters::kS2CSafetyState),
                    registers_->getState(SyncRegisters::kS2CRobotState))) {
        failWithStop("Illegle server sync move state");
        return;
    }
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Stop && (peerStep == 0 || peerSilent())) {
        // The stop goes out before the pointer is dropped, since afterwards this task can no
        // longer reach the stream. Its end is not waited for.
        if (streamingTask) streamingTask->setTaskStateCommand(TSC_Stop);
        streamingTask.reset();
        finish();
        return;
    }
    if ((command == TSC_Stop || command == TSC_Pause) && step <= 2) {
        if (approachMove) {
            // The arm must not go on with an approach nobody follows any more.
            approachMove->setTaskStateCommand(TSC_Stop);
            // The approach is stepped inside this task, so it needs this one more run to act on
            // the stop command before it is released.
            approachMove->run(nullptr);
            approachMove.reset();
        }
        // The local copy changes too, so that the switch enters case 4 in this same run and does
        // not go on with the approach or a stream start.
        step = 4;
        setStep(step);
    }

    switch (step) {
    case 0:
        if (peerStep == 1) setStep(1);
        break;
    case 1:
        // Entered again on each run while the step stays 1, which is how the approach is followed
        // to its end.
        if (peerStep == 2) {
            applyToolAndWobj();
            // A starting value for the tracking frame; clientTracking overwrites it with the
            // server's pose from step 3 on.
            GlobalValue::s_sync_track_wobj = wobjPose;
            clientApproach();
        }
        break;
    case 2:
        // Tracking reaches 3 in this run, while streaming stays at 2 until its task is seen
        // running.
        if (peerStep == 3) {
            if (syncType == kTrackingType) {
                SyncMotionServices* services = SyncMoveLinks::motionServices();
                if (services != nullptr) {
                    services->configMotion();
                } else {
                    static std::atomic<bool> said{false};
                    tasklog::notAvailableOnce(said, "sync move motion configuration");
                }
                // A reason left from an earlier sync is not this one's.
                (void)SyncTrackingFault::take();
                setStep(3);
            } else {
                clientStreamingStart();
            }
        }
        break;
    case 3:
        if (syncType == kTrackingType) {
            clientTracking();
        } else {
            clientStreamingSupervise();
        }
        break;
    case 4:
        if (peerStep == 5) clientStopStreaming();
        break;
    case 5:
        if (peerStep == 6) setStep(6);
        break;
    case 6:
        finish();
        break;
    default:
        break;
    }
}

// Takes at least two runs: the first makes and submits the stream and returns, later ones look at
// its state. Until it is Running the step stays 2, so the server is not told of a sync that has
// not begun.
void SyncMoveTask::clientStreamingStart() {
    if (!streamingTask) {
        auto stream = std::make_shared<RealtimeControlTask>();
        stream->mode = syncType == kVelocityStreamType ? RealtimeControlTask::kCartesianVelocity
                                                       : RealtimeControlTask::kCartesianPose;
        stream->filter_bandwidth = kStreamBandwidth;
        stream->com_lost_time = kStreamLossTime;
        streamingTask = stream;
        SyncMotionServices* services = SyncMoveLinks::motionServices();
        // Zero means accepted; any other result ends the move as an error.
        const int refused = services != nullptr ? services->submitStreamingTask(streamingTask)
                                                : RobotService::call(streamingTask, Program, -1, -1);
        if (refused != 0) fail(Globalization::T("Real-time control error"));
        return;
    }
    // A stream that ended before it ever ran would otherwise be waited for
    // forever.
    if (streamingTask->isEnded()) {
        fail(Globalization::T("Real-time control error"));
        return;
    }
    if (streamingTask->getTaskState() == Running) setStep(3);
}

// When the server leaves step 3 the stream is told to stop, and the step stays 3 until it has
// ended. A command given here sets 4 at once, and clientStopStreaming then ends the stream when
// the server shows 5.
void SyncMoveTask::clientStreamingSupervise() {
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Stop || command == TSC_Pause) setStep(4);
    if (!streamingTask) {
        fail(Globalization::T("Real-time control error"));
        return;
    }
    if (registers_->getState(SyncRegisters::kS2CSyncMoveState) != 3) streamingTask->setTaskStateCommand(TSC_Stop);
    if (streamingTask->isEnded()) {
        if (streamingTask->getTaskState() == Finished) {
            streamingTask.reset();
            setStep(4);
        } else {
            fail(Globalization::T("Real-time control error"));
        }
    }
}

// Repeated on each run while the server shows 5, until the stream has ended. With no stream, as in
// tracking or after a stop during the approach, it acknowledges at once.
void SyncMoveTask::clientStopStreaming() {
    if (!streamingTask) {
        setStep(5);
        return;
    }
    streamingTask->setTaskStateCommand(TSC_Stop);
    if (!streamingTask->isEnded()) return;
    // Read before the reset, which may release the stream.
    const bool stopped = streamingTask->getTaskState() == Finished;
    streamingTask.reset();
    if (stopped) {
        setStep(5);
    } else {
        fail(Globalization::T("Real-time control error"));
    }
}

void SyncMoveTask::clientTracking() {
    // The arm cycle holds the commands once the leader's frame could not be
    // followed: the move planned in that frame cannot go on, and the planner
    // starts again from the held commands.
    if (const char* fault = SyncTrackingFault::take()) {
        resetMotion();
        failWithStop(fault);
        return;
    }
    const std::array<double, v::common::kCartesianAxes> frame = trackingFrame();
    GlobalValue::s_sync_track_wobj = frame;
    if (RobotModel* model = GlobalValue::s_robot_model.load(); model != nullptr && model->coordinate) {
        model->coordinate.update([&](RobotModel::CoordinateRecord& c) { c.userCoordinate().pose = frame; });
    }
    // Both are needed to leave tracking: the server has left step 3 and this task has a stop
    // command. The server's step alone keeps the frame following.
    if (registers_->getState(SyncRegisters::kS2CSyncMoveState) != 3 && getTaskStateCommand() == TSC_Stop) {
        resetMotion();
        setStep(4);
    }
    // clientStep set Running at the start of this run; Interrupt lets the client's own program go
    // on while the frame is followed.
    setTaskState(Interrupt);
}

}  // namespace rc::control
