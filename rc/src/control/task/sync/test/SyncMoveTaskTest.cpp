/*
 * Drives the sync move task one run at a time against a register block that the test fills in the
 * peer's place, and checks the handshake step, the task state and the error raised. The role and
 * step live in process-wide globals, so the fixture sets them before each scenario and puts them
 * back afterwards. A scenario chooses role, type and step, delivers the peer's registers,
 * optionally gives a command, then calls run and looks at the outcome. Approach moves and
 * streaming are checked through the handles the task keeps, with a fake motion service standing in
 * for the controller. The last test checks that runs in the synchronised state allocate no memory.
 */
#include "control/task/sync/SyncMoveTask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/SyncRegisters.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/sync/SyncMoveLinks.h"
#include "control/task/sync/SyncTrackingFault.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// These are the values written to the global role. They also decide which half of the register
// block the peer's state is delivered into.
constexpr int kServer = 0;
constexpr int kClient = 1;
// The robot state a peer must publish for the handshake to go on. The table below shows a server
// refusing 5 and a client refusing 0.
constexpr std::uint32_t kEnabled = 6;

// Detail of the last error record raised, empty when none was.
std::string lastErrorDetail() {
    std::string detail;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) detail = e.detail;
    return detail;
}

class SyncMoveTaskTest : public ::testing::Test {
protected:
    // Tests with several cases also call this by hand at the start of each one, so it has to reset
    // everything a case can change: the registers, the error queue, the globals and the task
    // itself.
    void SetUp() override {
        block.clear();
        lastErrorDetail();
        GlobalValue::s_sync_move_active = true;
        GlobalValue::s_sync_move_state = 0;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        // Starts as true so that a case can see the task lower it when it asks for a category-1
        // stop.
        GlobalValue::s_safety_stop1_finish = true;
        GlobalValue::s_sync_base_trans = {};
        GlobalValue::s_sync_track_wobj = {};
        task = std::make_shared<SyncMoveTask>();
        task->setRegisters(block);
    }
    void TearDown() override {
        GlobalValue::s_sync_move_active = false;
        GlobalValue::s_sync_move_state = 0;
        GlobalValue::s_sync_move_role = 1;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = true;
        // The fake service is a local variable of the test. When a failed assertion leaves the
        // test early, its own reset is skipped, and this one keeps the link from pointing at a
        // destroyed object.
        SyncMoveLinks::setMotionServices(nullptr);
    }

    // The peer's published state as the link would deliver it.
    void peer(int role, std::uint32_t safety, std::uint32_t robot, std::uint32_t step) {
        // The role passed in is that of the side under test, not of the peer: a server reads the
        // client-to-server registers and a client the other group. Safety, robot state and step
        // sit next to each other in both. No frame is counted here, so a peer set up this way is
        // silent until countDeliveredFrame is called.
        const int first = role == kServer ? SyncRegisters::kC2SSafetyState : SyncRegisters::kS2CSafetyState;
        block.deliver(first, safety);
        block.deliver(first + 1, robot);
        block.deliver(first + 2, step);
    }
    // Puts the task straight into any step without playing the earlier ones, which lets each
    // scenario begin where its subject lies.
    void start(int role, int type, int step) {
        GlobalValue::s_sync_move_role = role;
        GlobalValue::s_sync_move_state = step;
        task->syncType = type;
    }
    int step() const { return GlobalValue::s_sync_move_state.load(); }

    // The task works on this very block, as values delivered after setRegisters show up in its
    // next run. The block is declared before the task so that it is destroyed after it.
    SyncRegisters block;
    std::shared_ptr<SyncMoveTask> task;
};

// One run of the task, seen from outside: the fields down to peerVelocity are set before the run,
// the rest are expected after it.
struct StepCase {
    const char* name;
    int role;
    int type;
    int step;
    std::uint32_t peerSafety;
    std::uint32_t peerRobot;
    std::uint32_t peerStep;
    TaskStateCommand command;
    float peerVelocity;  // every velocity register of the peer
    int nextStep;
    Task::StateTask state;  // task state after the run
    bool ended;
    const char* error;  // detail of the raised error, or null
};

// The largest speed that still counts as standing still, in either direction. The limit itself
// passes, while 2e-6 keeps the client waiting.
constexpr float kStill = 1e-6f;

// A row reads as role, type, own step, the peer's three registers, command and peer velocity, then
// the outcome. In ServerSetsToolWhenClientReady the server is at 1, sees the client at 1 and goes
// to 2; with the client still at 0 it stays at 1. A stop walks through 4, 5 and 6 with a peer that
// answers, but ends at once when the peer is back at 0. The rows with an error text expect step 0
// and an ended task.
const StepCase kStepCases[] = {
    // The server's handshake.
    {"ServerIdleStartsWaiting", kServer, 4, 0, 0, kEnabled, 0, TSC_None, 0, 1, Task::Running, false, nullptr},
    {"ServerWaitsForTheClient", kServer, 4, 1, 0, kEnabled, 0, TSC_None, 0, 1, Task::Running, false, nullptr},
    {"ServerSetsToolWhenClientReady", kServer, 4, 1, 0, kEnabled, 1, TSC_None, 0, 2, Task::Running, false, nullptr},
    {"ServerSynchronisesAfterApproach", kServer, 4, 2, 0, kEnabled, 2, TSC_None, 0, 3, Task::Running, false, nullptr},
    {"ServerProgramGoesOnWhileSynchronised", kServer, 4, 3, 0, kEnabled, 3, TSC_None, 0, 3, Task::Interrupt, false,
     nullptr},
    {"ServerStopAtStep2StopsAtOnce", kServer, 4, 2, 0, kEnabled, 2, TSC_Stop, 0, 4, Task::Running, false, nullptr},
    {"ServerStopWhileSynchronised", kServer, 4, 3, 0, kEnabled, 3, TSC_Stop, 0, 4, Task::Running, false, nullptr},
    {"ServerPauseShowsPausedWhileClientAway", kServer, 4, 3, 0, kEnabled, 2, TSC_Pause, 0, 3, Task::Paused, false,
     nullptr},
    {"ServerPauseWithClientSynchronised", kServer, 4, 3, 0, kEnabled, 3, TSC_Pause, 0, 3, Task::Interrupt, false,
     nullptr},
    {"ServerPauseBeforeSyncActsAsStop", kServer, 4, 1, 0, kEnabled, 1, TSC_Pause, 0, 4, Task::Running, false,
     nullptr},
    {"ServerSeesClientStopped", kServer, 4, 4, 0, kEnabled, 4, TSC_Stop, 0, 5, Task::Running, false, nullptr},
    {"ServerSeesClientAcknowledge", kServer, 4, 5, 0, kEnabled, 5, TSC_Stop, 0, 6, Task::Running, false, nullptr},
    {"ServerEndsInOrder", kServer, 4, 6, 0, kEnabled, 6, TSC_Stop, 0, 0, Task::Finished, true, nullptr},
    {"ServerRefusesClientInStop1", kServer, 4, 1, 8, kEnabled, 1, TSC_None, 0, 0, Task::Error, true,
     "Illegle client sync move state"},
    {"ServerRefusesClientInStop2", kServer, 4, 1, 7, kEnabled, 1, TSC_None, 0, 0, Task::Error, true,
     "Illegle client sync move state"},
    {"ServerRefusesDisabledClient", kServer, 4, 1, 0, 5, 1, TSC_None, 0, 0, Task::Error, true,
     "Illegle client sync move state"},
    {"ServerRefusesClientStillEndingTheLastSync", kServer, 4, 0, 0, kEnabled, 6, TSC_None, 0, 0, Task::Error, true,
     "Illegle client sync move state"},
    // A stop never waits for a client that has left the handshake.
    {"ServerStopWithIdleClientEnds", kServer, 4, 1, 0, kEnabled, 0, TSC_Stop, 0, 0, Task::Finished, true, nullptr},
    {"ServerStoppingWithIdleClientEnds", kServer, 4, 4, 0, kEnabled, 0, TSC_Stop, 0, 0, Task::Finished, true,
     nullptr},

    // The client's handshake.
    {"ClientRefusesServerNotYetEnabled", kClient, 4, 0, 0, 0, 0, TSC_None, 0, 0, Task::Error, true,
     "Illegle server sync move state"},
    {"ClientRefusesServerInStop0", kClient, 4, 0, 9, kEnabled, 1, TSC_None, 0, 0, Task::Error, true,
     "Illegle server sync move state"},
    {"ClientReadyWhenServerWaits", kClient, 4, 0, 0, kEnabled, 1, TSC_None, 0, 1, Task::Running, false, nullptr},
    {"ClientWaitsForServerTool", kClient, 4, 1, 0, kEnabled, 1, TSC_None, 0, 1, Task::Running, false, nullptr},
    {"ClientOfNoTypeStaysReady", kClient, -1, 1, 0, kEnabled, 2, TSC_None, 0, 1, Task::Running, false, nullptr},
    {"ClientStillJointsAtTheLimit", kClient, 1, 1, 0, kEnabled, 2, TSC_None, kStill, 2, Task::Running, false,
     nullptr},
    {"ClientStillJointsNegativeLimit", kClient, 1, 1, 0, kEnabled, 2, TSC_None, -kStill, 2, Task::Running, false,
     nullptr},
    {"ClientMovingJointsWait", kClient, 1, 1, 0, kEnabled, 2, TSC_None, 2e-6f, 1, Task::Running, false, nullptr},
    {"ClientStillCartesianAtTheLimit", kClient, 3, 1, 0, kEnabled, 2, TSC_None, kStill, 2, Task::Running, false,
     nullptr},
    {"ClientMovingCartesianWaits", kClient, 3, 1, 0, kEnabled, 2, TSC_None, 1e-3f, 1, Task::Running, false, nullptr},
    {"ClientTrackingApproachesAtOnce", kClient, 4, 1, 0, kEnabled, 2, TSC_None, 0, 2, Task::Running, false, nullptr},
    {"ClientTrackingSynchronises", kClient, 4, 2, 0, kEnabled, 3, TSC_None, 0, 3, Task::Running, false, nullptr},
    {"ClientStopBeforeSyncStops", kClient, -1, 1, 0, kEnabled, 2, TSC_Stop, 0, 4, Task::Running, false, nullptr},
    {"ClientStoppedWaitsForServer", kClient, 4, 4, 0, kEnabled, 4, TSC_Stop, 0, 4, Task::Running, false, nullptr},
    {"ClientAcknowledgesServer", kClient, 4, 4, 0, kEnabled, 5, TSC_Stop, 0, 5, Task::Running, false, nullptr},
    {"ClientEnding", kClient, 4, 5, 0, kEnabled, 6, TSC_Stop, 0, 6, Task::Running, false, nullptr},
    {"ClientEndsInOrder", kClient, 4, 6, 0, kEnabled, 6, TSC_Stop, 0, 0, Task::Finished, true, nullptr},
    {"ClientStopWithIdleServerEnds", kClient, 4, 4, 0, kEnabled, 0, TSC_Stop, 0, 0, Task::Finished, true, nullptr},
};

TEST_F(SyncMoveTaskTest, HandshakeStepsFollowThePeer) {
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per row, so without this call the step,
        // stop flags and task of one row would leak into the next.
        SetUp();
        start(c.role, c.type, c.step);
        peer(c.role, c.peerSafety, c.peerRobot, c.peerStep);
        // The same speed goes into the joint and the Cartesian registers, so a row need not say
        // which group its type looks at.
        for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
            block.setFloat(SyncRegisters::kJointVelCmd + i, c.peerVelocity);
            block.setFloat(SyncRegisters::kCartVelToolWobj + i, c.peerVelocity);
        }
        task->setTaskStateCommand(c.command);
        task->run(nullptr);
        EXPECT_EQ(step(), c.nextStep);
        EXPECT_EQ(task->isEnded(), c.ended);
        EXPECT_EQ(task->getTaskState(), c.state);
        const std::string detail = lastErrorDetail();
        EXPECT_EQ(detail, c.error ? c.error : "");
        // The link errors ask for a category-1 stop.
        EXPECT_EQ(GlobalValue::s_safety_stop1.load(), c.error != nullptr);
        if (c.error) {
            EXPECT_FALSE(GlobalValue::s_safety_stop1_finish.load());
        }
    }
}

// Switching the function off counts as a link error even in the middle of a handshake: the step
// falls from 2 back to 0 and a category-1 stop is requested.
TEST_F(SyncMoveTaskTest, InactiveSyncEndsWithACategoryOneStop) {
    GlobalValue::s_sync_move_active = false;
    start(kServer, 4, 2);
    task->run(nullptr);
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(lastErrorDetail(), "Sync Move function is deactivated");
    EXPECT_EQ(task->getErrorCode(), "Sync Move Error: Sync Move function is deactivated");
    EXPECT_TRUE(GlobalValue::s_safety_stop1.load());
}

// When a stop is already in force the task ends in Error but queues no record of its own, so the
// cause of the stop is not followed by a second message.
TEST_F(SyncMoveTaskTest, SafetyStopsEndTheMoveWithoutAnotherError) {
    for (std::atomic<bool>* stop : {&GlobalValue::s_safety_stop0, &GlobalValue::s_safety_stop1,
                                    &GlobalValue::s_safety_zfstop}) {
        SetUp();
        start(kClient, 4, 3);
        peer(kClient, 0, kEnabled, 3);
        *stop = true;
        task->run(nullptr);
        *stop = false;
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(step(), 0);
        EXPECT_EQ(lastErrorDetail(), "");
    }
}

// No command is given here: the run itself turns the stop flag into a pause command. The client is
// put at step 2 because, as the table shows, a server whose client is at 3 reports Interrupt
// instead of Paused.
TEST_F(SyncMoveTaskTest, SafetyStop2PausesTheServer) {
    start(kServer, 4, 3);
    peer(kServer, 0, kEnabled, 2);
    GlobalValue::s_safety_stop2 = true;
    task->run(nullptr);
    GlobalValue::s_safety_stop2 = false;
    EXPECT_EQ(task->getTaskStateCommand(), TSC_Pause);
    EXPECT_EQ(task->getTaskState(), Task::Paused);
    EXPECT_EQ(step(), 3);
}

// A server stopping while its client went silent at step 1 would wait for the
// client's step 4 for ever; the stop ends it once the client has been silent
// for about a second, and not while the client's frames keep coming.
TEST_F(SyncMoveTaskTest, StopEndsOnceThePeerFallsSilent) {
    start(kServer, 4, 1);
    peer(kServer, 0, kEnabled, 1);
    task->setTaskStateCommand(TSC_Stop);
    // Counting a frame before each run keeps the peer alive for three times the silence limit,
    // although its step never moves on. So it is the arrival of frames that counts, not progress
    // in the handshake.
    for (int run = 0; run < 3 * SyncMoveTask::kPeerSilentRuns; ++run) {
        block.countDeliveredFrame();
        task->run(nullptr);
    }
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(step(), 4);

    int runs = 0;
    // The second condition only keeps a task that never ends from hanging the test.
    while (!task->isEnded() && runs < 3 * SyncMoveTask::kPeerSilentRuns) {
        task->run(nullptr);
        ++runs;
    }
    // The count starts over with each frame, so the limit is reached exactly this many runs after
    // the last one, however long the stop had been waiting before.
    EXPECT_EQ(runs, SyncMoveTask::kPeerSilentRuns);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(step(), 0);
}

// Inverse(base) x server pose, with the base turned 90 degrees about z and
// moved 1 m along x: a server TCP at (1, 1, 0.5) with no rotation is seen at
// (1, 0, 0.5), turned -90 degrees about z.
TEST_F(SyncMoveTaskTest, TrackingFrameFollowsTheServerTool) {
    // The arc cosine of 0 is a quarter turn. Taking the base offset from the TCP leaves (0, 1,
    // 0.5), and turning that by -90 degrees about z gives (1, 0, 0.5).
    const double quarter = std::acos(0.0);
    GlobalValue::s_sync_base_trans = {1.0, 0.0, 0.0, 0.0, 0.0, quarter};
    start(kClient, 4, 3);
    peer(kClient, 0, kEnabled, 3);
    const float pose[6] = {1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i) block.setFloat(SyncRegisters::kCartPosToolWobj + i, pose[i]);
    task->run(nullptr);
    const std::array<double, 6> expected = {1.0, 0.0, 0.5, 0.0, 0.0, -quarter};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(GlobalValue::s_sync_track_wobj[i], expected[i], 1e-6) << i;
    EXPECT_EQ(task->getTaskState(), Task::Interrupt);
    EXPECT_EQ(step(), 3);

    // The server leaves step 3 and the client's program ends the tracking.
    peer(kClient, 0, kEnabled, 4);
    task->setTaskStateCommand(TSC_Stop);
    task->run(nullptr);
    EXPECT_EQ(step(), 4);
}

// A client of type 0 at step 1, seeing the server at 2, creates a joint move whose target is the
// server's commanded joints, and stays at step 1 while that move is under way.
TEST_F(SyncMoveTaskTest, JointApproachIsMadeOnceTowardsTheServerJoints) {
    start(kClient, 0, 1);
    peer(kClient, 0, kEnabled, 2);
    const float joints[6] = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
    for (int i = 0; i < 6; ++i) block.setFloat(SyncRegisters::kJointPosCmd + i, joints[i]);
    task->run(nullptr);
    ASSERT_TRUE(task->approachMove);
    const MoveData& data = task->approachMove->data;
    // The registers hold floats, so the target is compared with the float widened to double. The
    // literal 0.1 as a double would differ from 0.1f by about 1.5e-9 and fail this check.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(data.target_pos[i], joints[i]);
    EXPECT_DOUBLE_EQ(data.vel, 30.0);
    EXPECT_DOUBLE_EQ(data.acc, 500.0);
    EXPECT_EQ(step(), 1);
    // Copies share the handles instead of duplicating them.
    auto copy = std::static_pointer_cast<SyncMoveTask>(task->copy());
    EXPECT_EQ(copy->approachMove, task->approachMove);
}

// Without the motion command controller the approach move cannot run: it
// ends as an error and so does the sync move.
TEST_F(SyncMoveTaskTest, FailedApproachEndsTheSync) {
    start(kClient, 0, 1);
    peer(kClient, 0, kEnabled, 2);
    task->run(nullptr);
    // The failure shows in a later run than the one that made the move, so a few more are allowed;
    // the bound stops the loop if the task never ends.
    for (int run = 0; run < 5 && !task->isEnded(); ++run) task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(lastErrorDetail(), "Fail to enter sync move");
    EXPECT_EQ(task->getErrorCode(), "Sync Move Error: Fail to enter sync move");
    EXPECT_EQ(step(), 0);
    // Unlike the link errors in the table, a failed approach ends the sync without asking for a
    // category-1 stop.
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
}

// Accepts or refuses the streaming task as told and keeps a share of it, so the test can set its
// state as a controller would and still reach it after the sync task has let go of its own handle.
class FakeMotion : public SyncMotionServices {
public:
    int submitStreamingTask(const std::shared_ptr<Task>& task) override {
        submitted = task;
        return refusal;
    }
    // The comma operator counts the call and then returns 0, the same value that stands for
    // success when a task is submitted.
    int configMotion() override { return ++configs, 0; }
    std::shared_ptr<Task> submitted;
    // Zero accepts the task; the failure test puts Task::Illegal here to have it refused.
    int refusal = 0;
    int configs = 0;
};

// Follows a streaming client from step 2 to step 4. The step only moves when the stream's own
// state does: submitted stays at 2, running gives 3, and the stop is passed on to the stream and
// completed there before 4 is reached.
TEST_F(SyncMoveTaskTest, StreamingRunsFromStep2ToTheEnd) {
    struct ModeCase {
        int type;
        std::int32_t mode;
    };
    for (const ModeCase& m : {ModeCase{0, RealtimeControlTask::kCartesianPose},
                              ModeCase{1, RealtimeControlTask::kCartesianPose},
                              ModeCase{2, RealtimeControlTask::kCartesianPose},
                              ModeCase{3, RealtimeControlTask::kCartesianVelocity}}) {
        SCOPED_TRACE(m.type);
        SetUp();
        FakeMotion motion;
        // Has to be in place before the first run, since that run is the one that submits the
        // stream.
        SyncMoveLinks::setMotionServices(&motion);
        start(kClient, m.type, 2);
        peer(kClient, 0, kEnabled, 3);
        task->run(nullptr);
        // The handle is of the base type, and the checked cast gives null if the task made some
        // other kind, which the assertion then catches.
        auto stream = std::dynamic_pointer_cast<RealtimeControlTask>(task->streamingTask);
        ASSERT_TRUE(stream);
        EXPECT_EQ(motion.submitted, task->streamingTask);
        EXPECT_EQ(stream->mode, m.mode);
        EXPECT_DOUBLE_EQ(stream->filter_bandwidth, 100.0);
        EXPECT_DOUBLE_EQ(stream->com_lost_time, 0.02);
        EXPECT_EQ(step(), 2);

        // The test plays the controller here. The server has been at 3 all along, yet the client
        // was still at 2 because its stream had not started.
        stream->setTaskState(Task::Running);
        task->run(nullptr);
        EXPECT_EQ(step(), 3);
        task->run(nullptr);
        // A streaming client stays Running while synchronised, whereas a tracking one of type 4
        // reports Interrupt.
        EXPECT_EQ(task->getTaskState(), Task::Running);

        // The server stops: the stream is told to stop, and once it has the
        // client steps on.
        peer(kClient, 0, kEnabled, 4);
        task->run(nullptr);
        EXPECT_EQ(stream->getTaskStateCommand(), TSC_Stop);
        stream->setToEnd(Task::Finished);
        task->run(nullptr);
        EXPECT_EQ(step(), 4);
        EXPECT_FALSE(task->streamingTask);
        // The fake goes out of scope at the end of this pass, so the link must be cleared before
        // then.
        SyncMoveLinks::setMotionServices(nullptr);
    }
}

// The three failures come at different times: a refusal ends the sync in the first run, a stream
// that ends before it ran in the second, and one that breaks off while synchronised in the third.
// All of them must leave the same error, step 0 and no stream handle.
TEST_F(SyncMoveTaskTest, StreamingFailuresEndTheSync) {
    enum class Failure { Refused, EndedBeforeRunning, EndedInError };
    for (Failure f : {Failure::Refused, Failure::EndedBeforeRunning, Failure::EndedInError}) {
        SCOPED_TRACE(static_cast<int>(f));
        SetUp();
        FakeMotion motion;
        motion.refusal = f == Failure::Refused ? Task::Illegal : 0;
        SyncMoveLinks::setMotionServices(&motion);
        start(kClient, 1, 2);
        peer(kClient, 0, kEnabled, 3);
        task->run(nullptr);
        if (f == Failure::EndedBeforeRunning) {
            // The stream is reached through the fake's own share, so this does not depend on what
            // the sync task still holds.
            motion.submitted->setToEnd(Task::Illegal);
            task->run(nullptr);
        }
        if (f == Failure::EndedInError) {
            motion.submitted->setTaskState(Task::Running);
            task->run(nullptr);
            ASSERT_EQ(step(), 3);
            motion.submitted->setToEnd(Task::Error);
            task->run(nullptr);
        }
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(lastErrorDetail(), "Real-time control error");
        EXPECT_EQ(task->getErrorCode(), "Sync Move Error: Real-time control error");
        EXPECT_FALSE(task->streamingTask);
        EXPECT_EQ(step(), 0);
        SyncMoveLinks::setMotionServices(nullptr);
    }
}

// The arm cycle could not follow the leader's frame and holds the commands:
// the tracking client ends the sync with the reason it posted and a
// category-1 stop, and hands the planner back; a reason left over from an
// earlier sync does not end the next one.
TEST_F(SyncMoveTaskTest, AFrameTheArmCannotFollowEndsTheTracking) {
    constexpr const char* kReason = "leader frame not followed";
    FakeMotion motion;
    SyncMoveLinks::setMotionServices(&motion);
    start(kClient, 4, 2);
    peer(kClient, 0, kEnabled, 3);
    // Posted before the run that enters step 3, which is the run that has to throw it away.
    SyncTrackingFault::post("left over");
    task->run(nullptr);
    ASSERT_EQ(step(), 3);
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Interrupt) << "the stale reason was dropped at the start";
    EXPECT_EQ(lastErrorDetail(), "");

    // Posted with the client already at step 3, so the next run must take it as a live fault and
    // use its text unchanged as the error detail.
    SyncTrackingFault::post(kReason);
    task->run(nullptr);
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(lastErrorDetail(), kReason);
    EXPECT_EQ(task->getErrorCode(), std::string("Sync Move Error: ") + kReason);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(GlobalValue::s_safety_stop1.load());
    // The run has already consumed the reason, so a second take finds nothing and the fault cannot
    // be reported again.
    EXPECT_EQ(SyncTrackingFault::take(), nullptr) << "taken once";
    SyncMoveLinks::setMotionServices(nullptr);
}

TEST(SyncSideTasksTest, DescriptionsAndTypes) {
    SyncMoveTask move;
    EXPECT_EQ(move.getDescribe(), "SyncMove");
    EXPECT_EQ(move.getMainTaskType(), 18);
    EXPECT_EQ(move.getSubtaskType(), 4);
    // A fresh task has no type. The table shows what that means for a client: at step 1 it stays
    // ready, even with the server at 2.
    EXPECT_EQ(move.syncType, -1);
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// The slow cycle runs a synchronised move every 16 ms: once it has made its
// handles, a run allocates nothing on either side.
TEST_F(SyncMoveTaskTest, SynchronisedRunsAllocateNothing) {
    struct Side {
        int role;
        int type;
    };
    // Both sides use type 4, which needs neither an approach move nor a stream, so the runs stay
    // in step 3 without a motion service.
    for (const Side& s : {Side{kServer, 4}, Side{kClient, 4}}) {
        SetUp();
        start(s.role, s.type, 3);
        peer(s.role, 0, kEnabled, 3);
        // This run is left out of the count, as it may create handles that later runs reuse.
        task->run(nullptr);
        brix::test::ThreadAllocScope allocations;
        for (int run = 0; run < 100; ++run) {
            // Keeps the peer from looking silent during the hundred runs, so they all see a live
            // link.
            block.countDeliveredFrame();
            task->run(nullptr);
        }
        // The count is read before the checks that follow, so what those allocate cannot disturb
        // it. The role is printed to tell the two sides apart.
        EXPECT_EQ(allocations.count(), 0u) << s.role;
        EXPECT_EQ(step(), 3);
        EXPECT_EQ(task->getTaskState(), Task::Interrupt);
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
