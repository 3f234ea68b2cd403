// The arm cycle frame tick by tick: its task step, the order of its steps,
// the safety monitor choice, the controllers' first tick, publication on
// "Robot_Info" and the diagnosis copy of the robot state.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "CycleTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/RtCycle.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/EndedTaskRelease.h"

namespace rc::control {
namespace {

using cycletest::StepTask;
using ServoTask = StepTask<wireOf(TaskFamily::kMotion), MotionKind::kServoMove>;
using SpeedTask = StepTask<wireOf(TaskFamily::kParam), ParamKind::kChangeSpeed>;

// Records the steps the frame calls, one letter each.
class ProbeArm : public ArmCycle {
public:
    // Room reserved up front keeps the recorded letters from growing the string inside ticks whose
    // allocations a test counts.
    explicit ProbeArm(RtCycle* cycle) : ArmCycle(cycle) { steps.reserve(4096); }
    bool initParam() override { return true; }
    using ArmCycle::liveState;

    // Letters pile up over ticks until a test clears them, so a test that compares the whole
    // string must clear it before its tick.
    std::string steps;

protected:
    void cartStateObserver() override { steps += 'c'; }
    void endForceObserver() override { steps += 'e'; }
    void dynamicStateObserver() override { steps += 'd'; }
    void safeMonitor() override { steps += 'S'; }
    void safeMonitor5in1() override { steps += '5'; }
    void eaxisSafeMonitor() override { steps += 'x'; }
    void safetySoftMonitor() override {}
    void interferenceZoneMonitor() override {}
    void robotModelFunction() override {}
    // The steps with an empty body leave no letter, so a string such as "cedSxk" says nothing
    // about whether or when they run.
    void kinematicErrorModelFunction() override { steps += 'k'; }
    // The three arm monitors return 0, leave their reference arguments as the caller set them and
    // record no letter.
    unsigned char armMonitor(unsigned int&, unsigned short&, v::busdevice::NCAxis::NCAxisStatus*, bool&, bool&,
                             bool&) override {
        return 0;
    }
    unsigned char armMonitor5in1(unsigned int&, unsigned short&, v::busdevice::NCAxis::NCAxisStatus*, bool&, bool&,
                                 bool&) override {
        return 0;
    }
    unsigned char armMonitor5in1Recovery(unsigned int&, unsigned short&, v::busdevice::NCAxis::NCAxisStatus*, bool&,
                                         bool&, bool&) override {
        return 0;
    }
    void kinematicsCompletion() override {}
};

// A drive source with fixed answers except for the board type, which a test may change between two
// ticks. The arm sees it through CycleLinks::s_buscontrol, which stays null unless a test sets it.
class FakeDrives : public DriveStatusSource {
public:
    int axisStatus(int) override { return 2; }
    int safetyPowerStatus() override { return 0; }
    int safetyBoardType() override { return board; }
    int board = 0;
};

// Writes one letter per call into a string owned by the test, so the log shows which ticks
// initialised the controller and which executed it. The string must outlive the controller.
class FakeControl : public FastControlStep {
public:
    explicit FakeControl(std::string* log, char name) : log(log), name(name) {}
    // The shift holds for upper-case names: 'M' is 12 above 'A', so init logs the letter 12 above
    // 'a', which is 'm'.
    void init() override { *log += static_cast<char>(name - 'A' + 'a'); }  // lower case: init
    void execute() override { *log += name; }
    std::string* log;
    char name;
};

// Drives the arm by calling executeOneCycle directly, with no cycle behind it. Much of what a tick
// reads and writes is process-wide, so set-up and tear-down bring the links, the rings and the
// release ring back to a known state around each test.
class ArmCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_state_robot = 4;
        GlobalValue::s_state_program = 0;
        // A tick publishes the flag left by the tick before it, so a true value left by an earlier
        // test would show up in the first sample.
        GlobalValue::s_data_robot.moving = false;
        arm.setRobotModelAndRobotState(&model, &state);
        // The observers' ring takes copies only while a reader is attached. This attach is paired
        // with the detach in TearDown, and the drain after it makes later counts start from zero.
        GlobalValue::s_diagnosis_robot_state.attach();
        drain();
        order.reserve(256);
    }
    // The test body's locals are already destroyed here, so the global pointers to fake drives and
    // controllers must be cleared before another test ticks an arm.
    void TearDown() override {
        CycleLinks::s_buscontrol = nullptr;
        CycleLinks::s_motion_controller = nullptr;
        GlobalValue::s_path_track_control = nullptr;
        GlobalValue::s_diagnosis_robot_state.detach();
        drain();
        drain(GlobalValue::s_diagnosis_recorder_robot_state);
        // Frees the tasks still waiting in the release ring, so the next test does not count them
        // as its own.
        EndedTaskRelease::release();
    }
    static int drain() { return drain(GlobalValue::s_diagnosis_robot_state); }
    template <class Ring>
    static int drain(Ring& ring) {
        // One static buffer per ring type is overwritten by each dequeue. The contents are lost
        // and just the number of entries is returned.
        static RobotState out;
        int n = 0;
        while (ring.dequeue(out)) ++n;
        return n;
    }
    // Builds a task that appends its id to the order record on each run and hands it to the arm.
    // With endAfter 0 the task keeps running from tick to tick; with 1 it ends in its first run.
    // The returned pointer is a second reference, which lets a test read the task after the arm
    // has dropped it.
    template <class T>
    std::shared_ptr<T> queue(int id, int endAfter = 0) {
        auto t = std::make_shared<T>(endAfter);
        t->id = id;
        t->order = &order;
        EXPECT_TRUE(arm.addTask(t));
        return t;
    }

    RobotModel model;
    RobotState state;
    // Declared after the model and the state whose addresses it receives, so it is destroyed
    // before them.
    ProbeArm arm{nullptr};
    // Holds one id per run, not per task: a task that runs in two ticks appears twice.
    std::vector<int> order;
};

TEST_F(ArmCycleTest, AcceptsTheRealTimeTaskTypesOfItsTable) {
    const auto list = arm.getRegisterTaskList();
    EXPECT_EQ(list.size(), 23u);
    // The set folds duplicates together, so 23 entries against 22 distinct ones means exactly one
    // repeated pair.
    EXPECT_EQ(std::set<BaseHandler::TaskType>(list.begin(), list.end()).size(), 22u);  // (7, 1) twice
    EXPECT_EQ(list.front(), (BaseHandler::TaskType{2, 19}));
    EXPECT_EQ(list.back(), (BaseHandler::TaskType{7, 1}));
    EXPECT_TRUE(arm.addTask(std::make_shared<SpeedTask>()));
    // ServoTask has the same family and is accepted elsewhere in these tests, so the refusal here
    // must come from the kind.
    EXPECT_FALSE(arm.addTask(std::make_shared<StepTask<wireOf(TaskFamily::kMotion), MotionKind::kMoveJog>>()));  // a slow-cycle move
}

TEST_F(ArmCycleTest, TasksQueuedInOneTickAllRunInThatTickInQueueOrder) {
    auto a = queue<ServoTask>(1);
    auto b = queue<SpeedTask>(2, 1);  // ends in its first call
    auto c = queue<SpeedTask>(3);
    arm.executeOneCycle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The second task ended in its first call and has already left the count, although its id is
    // in the record.
    EXPECT_EQ(arm.runningTaskCount(), 2u);
    arm.executeOneCycle();
    // The record is never cleared, so the second tick adds just 1 and 3 to the first tick's three
    // ids.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 3}));
    EXPECT_EQ(b->runs.load(), 1);
}

// A task the tick has finished with is never freed on the tick's thread,
// whoever let go of it first: the release ring takes the last reference,
// and a full ring makes the cycle keep it for a later tick.
TEST_F(ArmCycleTest, EndedTasksAreFreedByTheReleaseNotByTheTick) {
    // The ring must start empty, or the loop below could not place exactly kCapacity fillers in
    // it.
    EndedTaskRelease::release();
    std::vector<std::shared_ptr<Task>> fillers;
    fillers.reserve(EndedTaskRelease::kCapacity);
    for (bool ringFull : {false, true}) {
        SCOPED_TRACE(ringFull ? "release ring full" : "release ring free");
        if (ringFull) {
            for (std::size_t i = 0; i < EndedTaskRelease::kCapacity; ++i) {
                std::shared_ptr<Task> filler = std::make_shared<SpeedTask>();
                // This second reference keeps each filler alive until fillers.clear(), after which
                // the ring holds the last one.
                fillers.push_back(filler);
                ASSERT_TRUE(EndedTaskRelease::handOver(filler));
                // A successful hand-over empties the caller's pointer. A refused one, checked
                // below, leaves the pointer and thus the ownership with the caller.
                EXPECT_EQ(filler, nullptr);
            }
            std::shared_ptr<Task> refused = std::make_shared<SpeedTask>();
            EXPECT_FALSE(EndedTaskRelease::handOver(refused));
            EXPECT_NE(refused, nullptr);
            fillers.clear();
        }
        // A weak pointer observes the task without keeping it alive, so expired() tells the moment
        // of its destruction.
        std::weak_ptr<SpeedTask> watch;
        {
            // The inner block drops the test's own reference before the tick. Held longer, it
            // would keep the task alive and the check on expired() would prove nothing.
            auto t = queue<SpeedTask>(7, 1);  // ends in its first step
            watch = t;
        }  // the submitter and dispatcher have let go: the arm holds the last reference
        {
            brix::test::ThreadAllocScope ticks;
            arm.executeOneCycle();
            EXPECT_EQ(ticks.count(), 0u);
        }
        EXPECT_EQ(arm.runningTaskCount(), 0u);
        EXPECT_FALSE(watch.expired()) << "freed on the tick's thread";
        if (ringFull) {
            // The count equals the capacity, so the ended task was not in the ring: the arm itself
            // still holds it.
            EXPECT_EQ(EndedTaskRelease::release(), EndedTaskRelease::kCapacity);  // the fillers only
            EXPECT_FALSE(watch.expired());
            brix::test::ThreadAllocScope ticks;
            // The release above made room, so this tick can place the task that the full ring had
            // refused.
            arm.executeOneCycle();  // hands the kept task over
            EXPECT_EQ(ticks.count(), 0u);
            EXPECT_FALSE(watch.expired());
        }
        // Both passes meet here in the same state, with one task waiting in the ring and freed by
        // release() on request.
        EXPECT_EQ(EndedTaskRelease::pending(), 1u);
        EXPECT_EQ(EndedTaskRelease::release(), 1u);
        EXPECT_TRUE(watch.expired());
    }
}

// The first task throws, so the second is not reached in this tick, yet neither is removed from
// the arm.
TEST_F(ArmCycleTest, AFailingTaskEndsOnlyTheTaskStepOfItsTick) {
    auto bad = queue<ServoTask>(1);
    bad->throws = true;
    auto next = queue<SpeedTask>(2);
    RTT::InputPort<DataBlock> reader("info");
    ASSERT_TRUE(reader.connectTo(&arm.getRobotInfoPort()));
    // The message goes to standard output, so the capture must surround the tick; the text is
    // compared character by character.
    testing::internal::CaptureStdout();
    arm.executeOneCycle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ArmCycle Fatel Error\n");
    EXPECT_EQ(next->runs.load(), 0);
    EXPECT_EQ(arm.runningTaskCount(), 2u);  // both stay for the next tick
    // The rest of the tick ran: observers, publication, diagnosis copy.
    EXPECT_EQ(arm.steps.substr(0, 3), "ced");
    DataBlock sample;
    EXPECT_EQ(reader.read(sample), RTT::NewData);
    // SetUp emptied the ring, so the single copy comes from this tick.
    EXPECT_EQ(drain(), 1);
}

// The fourth letter shows the choice: 'S' for the general monitor, '5' for the five-in-one
// monitor, and neither without a bus. Type 8 lies between 7 and 10 and still gets 'S', so the
// choice is not a range.
TEST_F(ArmCycleTest, SafetyMonitorFollowsTheBoardTypeEveryTick) {
    struct Case {
        const char* name;
        bool board_present;
        int board;
        const char* steps;
    } const cases[] = {
        {"no bus control", false, 0, "cedxk"},
        {"older board", true, 3, "cedSxk"},
        {"board type 0", true, 0, "cedSxk"},
        {"five-in-one, type 7", true, 7, "ced5xk"},
        {"five-in-one, type 10", true, 10, "ced5xk"},
        {"type 8", true, 8, "cedSxk"},
    };
    FakeDrives drives;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The same arm serves each case, so a board type remembered from an earlier tick would
        // fail the next case.
        drives.board = k.board;
        CycleLinks::s_buscontrol = k.board_present ? &drives : nullptr;
        arm.steps.clear();
        arm.executeOneCycle();
        EXPECT_EQ(arm.steps, k.steps);
    }
}

// The controllers' first-tick flags are process-wide: this is the only test
// that registers controllers.
TEST_F(ArmCycleTest, ControllersAreInitialisedOnTheirFirstTickAndExecutedAfter) {
    std::string log;
    log.reserve(64);
    FakeControl motion(&log, 'M');
    // The seam tracker's init folds its joint offsets into the commands;
    // its later steps leave them, as nothing is tracked.
    auto tracker = std::make_unique<PathTrackControl>(&model, &state, 0.004);
    // A tick with no controller must not use up the first-tick flags, or the init expected below
    // would never come.
    arm.executeOneCycle();  // nothing registered: nothing to start
    CycleLinks::s_motion_controller = &motion;
    GlobalValue::s_path_track_control = tracker.get();
    state.commandPosition[2] = 0.5;
    state.offsetPosition[2] = 0.25;
    arm.executeOneCycle();
    // The first tick with a controller calls init and no execute: the log has 'm' without an 'M'.
    EXPECT_EQ(log, "m");
    // Init added the offset to the command, 0.5 + 0.25 = 0.75, and cleared the offset so it is not
    // applied twice.
    EXPECT_DOUBLE_EQ(state.commandPosition[2], 0.75);
    EXPECT_EQ(state.offsetPosition[2], 0.0);
    // A fresh offset exposes a repeated init, which would give a command of 1.0 and an offset of 0
    // after the next ticks.
    state.offsetPosition[2] = 0.25;
    arm.executeOneCycle();
    arm.executeOneCycle();
    EXPECT_EQ(log, "mMM");
    EXPECT_DOUBLE_EQ(state.commandPosition[2], 0.75);
    EXPECT_EQ(state.offsetPosition[2], 0.25);
}

TEST_F(ArmCycleTest, PublishesTheRecordEveryTickAndMarksMotionOneTickLater) {
    RTT::InputPort<DataBlock> reader("info");
    ASSERT_TRUE(reader.connectTo(&arm.getRobotInfoPort()));
    DataBlock sample;

    GlobalValue::s_state_robot = 6;
    GlobalValue::s_state_program = 2;
    arm.executeOneCycle();
    ASSERT_EQ(reader.read(sample), RTT::NewData);
    EXPECT_EQ(sample.robotState, 6);
    EXPECT_EQ(sample.programState, 2);
    EXPECT_FALSE(sample.moving);

    struct Case {
        const char* name;
        // This is an array index, so with six joints the values 0 to 5 count and 6 is a slot the
        // motion check must ignore.
        int joint;
        // The two are summed before the size is compared. The limit is about 0.000175 rad/s:
        // 0.0001 + 0.0001 = 0.0002 counts as motion though neither part does alone, and 0.5 - 0.5
        // does not. A value equal to the limit is still standing.
        double command, offset;  // rad/s
        bool moving;
    } const cases[] = {
        {"standing", 0, 0.0, 0.0, false},
        {"exactly 0.01 deg/s", 2, DataBlock::kMovingThreshold, 0.0, false},
        {"just above", 2, DataBlock::kMovingThreshold * 1.001, 0.0, true},
        {"command plus offset", 5, 0.0001, 0.0001, true},
        {"backwards", 1, -0.0002, 0.0, true},
        {"offset cancels", 3, 0.5, -0.5, false},
        {"seventh slot on a six-axis arm", 6, 1.0, 0.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cases use different joints, so the speed of the previous one must be wiped first.
        state.commandVelocity.fill(0.0);
        state.offsetVelocity.fill(0.0);
        state.commandVelocity[k.joint] = k.command;
        state.offsetVelocity[k.joint] = k.offset;
        // Taken before the tick, since the tick publishes this old value and then updates the
        // flag. The "just above" case therefore reads false in the sample while the flag turns
        // true, and the case after it reads true.
        const bool before = GlobalValue::s_data_robot.moving;
        arm.executeOneCycle();
        ASSERT_EQ(reader.read(sample), RTT::NewData);
        EXPECT_EQ(sample.moving, before);  // written before the flag changes
        EXPECT_EQ(GlobalValue::s_data_robot.moving, k.moving);
    }
}

TEST_F(ArmCycleTest, ArmCycle6AttachesFirstAndOffersItsPortOnTheCycle) {
    RtCycle cycle("RtCycle");
    ArmCycle6 arm6(&cycle);
    // A second arm on the same cycle checks that the lookup by port name still yields the first
    // arm's port, and that construction order is participant order.
    ProbeArm second(&cycle);
    ASSERT_EQ(cycle.getParticipants().size(), 2u);
    EXPECT_EQ(cycle.getParticipants()[0], &arm6);
    RTT::base::PortInterface* port = cycle.ports()->getPort("Robot_Info");
    EXPECT_EQ(port, &arm6.getRobotInfoPort());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->getDescription(), "robot_info output");
    EXPECT_TRUE(arm6.executeconfigure());
    EXPECT_TRUE(cycle.configure());
}

TEST_F(ArmCycleTest, EveryTickQueuesACopyOfTheRobotStateUntilTheRingIsFull) {
    // The observers' ring and the diagnosis recorder's each get the copy: a
    // reader of one takes nothing from the other.
    mpmc_bounded_queue<RobotState>& recorder = GlobalValue::s_diagnosis_recorder_robot_state;
    state.jointPosition[0] = 1.25;
    arm.executeOneCycle();
    state.jointPosition[0] = -0.5;  // the copy is taken, not a reference
    static RobotState copy;
    ASSERT_TRUE(GlobalValue::s_diagnosis_robot_state.dequeue(copy));
    EXPECT_EQ(copy.jointPosition[0], 1.25);
    // Overwritten so that the value 1.25 checked next must come from the recorder's ring and not
    // from the first dequeue.
    copy.jointPosition[0] = 0.0;
    ASSERT_TRUE(recorder.dequeue(copy));
    EXPECT_EQ(copy.jointPosition[0], 1.25);

    // Both rings are empty at this point, so ten ticks more than the size find them full and must
    // carry on without a place for their copy.
    for (std::uint64_t i = 0; i < GlobalValue::kDiagnosisRingSize + 10; ++i) arm.executeOneCycle();
    EXPECT_EQ(drain(), static_cast<int>(GlobalValue::kDiagnosisRingSize));  // the rest were dropped
    EXPECT_EQ(drain(recorder), static_cast<int>(GlobalValue::kDiagnosisRingSize));

    // This arm was given neither model nor state; its tick must still run through and queue
    // nothing.
    ProbeArm without_state(nullptr);
    without_state.executeOneCycle();
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(drain(recorder), 0);
}

TEST_F(ArmCycleTest, TheObserversRingTakesCopiesOnlyWhileAReaderIsAttached) {
    ObserverRing<RobotState>& observers = GlobalValue::s_diagnosis_robot_state;
    mpmc_bounded_queue<RobotState>& recorder = GlobalValue::s_diagnosis_recorder_robot_state;
    struct Phase {
        const char* name;
        // The steps add up over the phases: the reader count goes 1, 0, 1, 2, 1, 0, 0, 1. The
        // surplus detach must stop at zero, for at -1 the last attach would reach just 0 and its
        // phase would observe nothing.
        int attach;  // +1 attach, -1 detach, before the ticks
        int observed;
    } const phases[] = {
        {"the fixture's reader", 0, 3},
        {"last reader gone", -1, 0},
        {"a reader again", +1, 3},
        {"a second reader", +1, 3},
        {"one of two gone", -1, 3},
        {"both gone", -1, 0},
        {"a detach too many", -1, 0},
        {"attached once more", +1, 3},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.name);
        if (p.attach > 0) observers.attach();
        if (p.attach < 0) observers.detach();
        for (int i = 0; i < 3; ++i) arm.executeOneCycle();
        // Draining in each phase empties the ring, so the next count covers its own three ticks.
        EXPECT_EQ(drain(), p.observed);
        EXPECT_EQ(drain(recorder), 3);  // the diagnosis recorder's copy never depends on it
    }
    EXPECT_TRUE(observers.attached());  // as the fixture left it, for its tear-down
}

TEST_F(ArmCycleTest, ATickAllocatesNothing) {
    RTT::InputPort<DataBlock> reader("info");
    ASSERT_TRUE(reader.connectTo(&arm.getRobotInfoPort()));
    FakeDrives drives;
    CycleLinks::s_buscontrol = &drives;
    auto a = queue<ServoTask>(1);
    auto b = queue<SpeedTask>(2);
    // This first tick takes in both tasks and does any first-time work before the counting begins.
    arm.executeOneCycle();
    // Created outside the counted scope because make_shared allocates; what is measured is the arm
    // taking the task in and letting it go.
    auto c = queue<SpeedTask>(3, 2);  // taken in and ended inside the counted ticks
    state.commandVelocity[0] = 0.1;
    order.reserve(4096);  // the probes' own record
    brix::test::ThreadAllocScope scope;
    for (std::uint64_t i = 0; i < GlobalValue::kDiagnosisRingSize + 20; ++i) {
        arm.executeOneCycle();  // runs on into a full ring too
    }
    EXPECT_EQ(scope.count(), 0u);
    // The third task ended in its second run, which leaves the two that never end.
    EXPECT_EQ(arm.runningTaskCount(), 2u);
}

}  // namespace
}  // namespace rc::control
