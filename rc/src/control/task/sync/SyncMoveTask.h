#pragma once
// "syncMove" (18/4): one dual-robot synchronised move. Both robots run one;
// each publishes its handshake step (0 to 6) with its robot and safety state
// over the sync link and steps on when the peer has reached the matching
// step. The server's program goes on while the sync holds (task state 5);
// the client follows the server's tool through real-time streaming (sync
// types 0 to 3), or runs its own program in a work object that moves with
// the server's tool (type 4). A robot program makes it with
// sync_move_start and ends it with a stop command (sync_move_end).
//
// Handshake steps, server / client: 0 idle / idle; 1 waiting for the client
// / ready; 2 tool and work object set / approach done; 3 synchronised;
// 4 stopping / streaming ended; 5 client has stopped / acknowledgement seen;
// 6 ending. A complete run ends in state 4, an error or a safety stop in
// state 6; the step is 0 after either. A tracking client (type 4) whose arm
// cycle cannot follow the leader's frame (task/sync/SyncTrackingFault) ends
// in state 6 with that reason and a category-1 stop.
//
// A stop command always ends the move: when the peer has left the
// handshake (reports step 0) or has sent nothing for kPeerSilentRuns runs,
// there is nobody to wait for and the move ends at once.
//
// Ownership and threading: made by the script function or the registry,
// filled before submission; run() every 16 ms on the slow cycle's thread,
// which alone writes the handshake step and the tracking frame. The approach
// move and the streaming task are made once each and shared by copies.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace rc::control {

class MovejTask;
class SyncRegisters;

class SyncMoveTask : public TaskCopy<SyncMoveTask, TaskHelp<wireOf(TaskFamily::kSyncMove), 4>> {
public:
    static constexpr int kNoType = -1;
    static constexpr std::size_t kNameSize = 32;
    // Slow-cycle runs (16 ms) without a frame from the peer after which a
    // stop no longer waits for it: about 1 s.
    static constexpr int kPeerSilentRuns = 63;

    SyncMoveTask();
    SyncMoveTask(const SyncMoveTask& other);

    std::string getDescribe() override { return "SyncMove"; }
    void run(void* context) override;

    // The register block the peer's values are read from; the process's
    // block unless a test gives each simulated robot its own.
    void setRegisters(SyncRegisters& block) { registers_ = &block; }

    int syncType = kNoType;
    char toolName[kNameSize] = {};
    std::array<double, v::common::kCartesianAxes> toolPose{};
    double payloadMass = 0.0;
    std::array<double, 3> payloadCog{};
    bool toolGiven = false;
    char wobjName[kNameSize] = {};
    std::array<double, v::common::kCartesianAxes> wobjPose{};
    bool wobjGiven = false;
    double scriptValue = 0.0;  // kept and copied, not read by the run
    std::shared_ptr<MovejTask> approachMove;
    std::shared_ptr<Task> streamingTask;

private:
    void serverStep(int step);
    void clientStep(int step);
    void clientApproach();
    void clientStreamingStart();
    void clientStreamingSupervise();
    void clientTracking();
    void clientStopStreaming();
    // Follows the approach move inside this task; step 2 once it is done.
    void driveApproach();
    bool stillVelocities(int first) const;
    int ikTarget(std::array<double, v::common::kArmJoints>& joints) const;
    // The tool and work object of the task become the robot model's current ones.
    void applyToolAndWobj() const;
    // Server pose (registers) seen from this robot's base: the tracking frame.
    std::array<double, v::common::kCartesianAxes> trackingFrame() const;

    bool peerSilent() const { return silentRuns_ >= kPeerSilentRuns; }
    // Ends in order: step 0, state 4.
    void finish();
    // The link errors, and a leader's frame the arm cycle could not follow
    // (task/sync/SyncTrackingFault), that also raise a category-1 stop.
    void failWithStop(const char* detail);
    // Errors that end the move without a stop.
    void fail(const std::string& detail);

    SyncRegisters* registers_;
    std::uint32_t lastFrames_ = 0;
    int silentRuns_ = 0;
};

}  // namespace rc::control
