/*
 * Checks the manager's power, status, soft-limit, dynamics and jog operations by the values it
 * returns, the messages it reports and the tasks that reach a dispatcher. The fixture points
 * process-wide globals at its own model and dispatcher, and the tests steer the manager by storing
 * robot, safety and connection states there. What the path-planning thread does is awaited by
 * polling. Submitted tasks are found by walking the global task id counter from firstId, so the
 * expected lists rely on a fresh firstId at the start of each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/srci/robot/SrciManager.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "TempDir.h"

namespace {

using rc::control::GlobalValue;
using rc::control::Task;
using srci::api::PowerState;
using srci::robot::SrciManager;

// The server side as a list of the messages the robot side reports.
struct RecordingServer : srci::api::ISrciInterpreter {
    // LogSentEvent can run on the manager's thread while the test thread calls has, so both take
    // this mutex.
    std::mutex mu;
    std::vector<srci::api::LogMessage> messages;
    void LogSentEvent(const srci::api::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(mu);
        messages.push_back(m);
    }
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& m : messages) {
            // The whole text has to match, not a part of it.
            if (m.text == text) return true;
        }
        return false;
    }
};

// A dispatcher that is not running keeps every task submitted to it, ended
// as refused, by its id: the record of what the manager submitted.
struct SrciManagerPowerTest : ::testing::Test {
    std::shared_ptr<rc::control::TaskDispatcher> dispatcher = std::make_shared<rc::control::TaskDispatcher>();
    rc::control::RobotModel model;
    RecordingServer server;
    std::uint32_t firstId = 0;
    int savedRobot = 0, savedSafety = 0, savedProgram = 0;

    void SetUp() override {
        rc::control::TaskBeanFactory::init();
        rc::control::RobotService::registerTaskDispatcher(dispatcher);
        GlobalValue::s_robot_model.store(&model);
        savedRobot = GlobalValue::s_state_robot.load();
        savedSafety = GlobalValue::s_state_safety.load();
        savedProgram = GlobalValue::s_state_program.load();
        // Below 2 the path-planning thread has not started its cycles.
        GlobalValue::s_state_robot.store(1);
        // Every test begins with no motion, no collision and no PLC connection, so later changes
        // come from what the test itself stores.
        GlobalValue::s_state_program.store(0);
        GlobalValue::s_state_safety.store(5);
        GlobalValue::s_profinet_connected.store(false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.moving, false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.collisionDetected, false);
        firstId = Task::_task_self_increase_id.load();
    }
    void TearDown() override {
        // A test's manager is a local of the test body, so its destructor has joined the thread
        // before these globals are put back.
        GlobalValue::s_state_robot.store(savedRobot);
        GlobalValue::s_state_safety.store(savedSafety);
        GlobalValue::s_state_program.store(savedProgram);
        GlobalValue::s_profinet_connected.store(false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.moving, false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.collisionDetected, false);
        // The model is a member of the fixture and dies with it, so the global pointer must not
        // outlast this point.
        GlobalValue::s_robot_model.store(nullptr);
        rc::control::RobotService::registerTaskDispatcher(nullptr);
    }

    // The tasks submitted since the test began, as "main/sub".
    std::vector<std::string> submitted(std::vector<std::shared_ptr<Task>>* tasks = nullptr) {
        std::vector<std::string> out;
        const std::uint32_t last = Task::_task_self_increase_id.load();
        // The counter is shared by the whole process, so the range may hold ids this dispatcher
        // does not know; those come back null and are skipped.
        for (std::uint32_t id = firstId; id <= last; ++id) {
            auto t = dispatcher->getNoneBlockTask(id);
            if (!t) continue;
            out.push_back(std::to_string(t->getMainTaskType()) + "/" + std::to_string(t->getSubtaskType()));
            // These checks run on every call, so each test that lists tasks also proves that they
            // carry the SRCI source, device and index id -1, and do not block.
            EXPECT_EQ(t->source.load(), Task::Srci) << out.back();
            EXPECT_EQ(t->device.load(), -1) << out.back();
            EXPECT_EQ(t->getIndexId(), -1) << out.back();
            EXPECT_NE(t->block.load(), Task::Block) << out.back();
            // Tasks are appended in id order, oldest first. The vector is not cleared here, so a
            // caller that reuses one clears it beforehand.
            if (tasks != nullptr) tasks->push_back(t);
        }
        return out;
    }
    // Waits for a condition the manager's thread brings about.
    static bool eventually(const std::function<bool()>& condition) {
        // Up to 2000 checks 5 ms apart give the thread at least ten seconds; the condition is
        // tried once more after the last sleep.
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }
    static std::uint8_t powerOf(const SrciManager& m) {
        PowerState p;
        EXPECT_TRUE(m.getPowerState(p).isDone());
        return p.state;
    }
    static int count(const std::vector<std::string>& v, const std::string& what) {
        return static_cast<int>(std::count(v.begin(), v.end(), what));
    }
};

TEST_F(SrciManagerPowerTest, PowerRequestsSubmitOnlyWhatTheArmNeeds) {
    // An enable request submits 1/9 from states 4 and 5 alike, and nothing in state 6. A disable
    // request in state 4 or 5 has nothing to switch off and submits nothing; the 1/10 task appears
    // in a later test, where the arm is enabled.
    const struct {
        const char* name;
        bool enable;
        int robotState;
        std::vector<std::string> tasks;
    } cases[] = {
        {"enable while enabled", true, 6, {}},
        {"enable while powered on", true, 5, {"1/9"}},
        {"enable while powered off", true, 4, {"1/9"}},
        {"disable while powered off", false, 4, {}},
        {"disable while powered on but not enabled", false, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one dispatcher, so the start id moves up to keep the tasks of earlier
        // cases out of this list.
        firstId = Task::_task_self_increase_id.load();
        // The manager is built at state 1, before the case's own state is set, so that its thread
        // is still waiting for start-up when it is created.
        GlobalValue::s_state_robot.store(1);
        SrciManager manager;
        GlobalValue::s_state_robot.store(c.robotState);
        const auto r = c.enable ? manager.initiateEnable() : manager.initiateDisable();
        EXPECT_TRUE(r.isDone());
        EXPECT_EQ(submitted(), c.tasks);
        // The request alone does not change the reported power state, not even with the robot
        // state already at 6.
        EXPECT_EQ(powerOf(manager), PowerState::None);
    }
}

TEST_F(SrciManagerPowerTest, StatesHoursAndOverridesAreTheControllersOwn) {
    SrciManager manager;
    // The accumulated running time counts, not the time since this start
    // (held at ten hours throughout to tell the two apart).
    const struct {
        std::int64_t seconds;
        std::uint32_t hours;
    } hours[] = {{0, 1}, {3599, 1}, {3600, 2}, {7201, 3}, {400 * 3600 + 5, 401}};
    // The expected value is the number of whole hours plus one: 3599 s gives 0 + 1 = 1, 3600 s
    // gives 2 and 7201 s gives 3. An answer taken from runTime would be 11 in every row.
    for (const auto& h : hours) {
        {
            // The inner block drops the lock before the query. std::mutex is not recursive, so a
            // call that takes it on this thread must not run inside.
            std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
            rc::control::StatusSnapshot::s_data_block.runTime = 10 * 3600;
            rc::control::StatusSnapshot::s_data_block.totalRunTime = h.seconds;
        }
        srci::api::WorkingHours w;
        EXPECT_TRUE(manager.getWorkingHours(w).isDone());
        EXPECT_EQ(w.hoursFirst, h.hours) << h.seconds;
        EXPECT_EQ(w.hoursSecond, h.hours) << h.seconds;
    }

    // The percentage reaches the model unscaled, and the jog override has a field of its own
    // beside the global speed.
    EXPECT_TRUE(manager.setSpeedOverride(37.5).isDone());
    EXPECT_DOUBLE_EQ(model.globalSpeed, 37.5);
    EXPECT_DOUBLE_EQ(manager.getSpeedOverride(), 37.5);
    manager.setJogSpeedOverride(80.0);
    EXPECT_DOUBLE_EQ(model.jogSpeed, 80.0);

    // The server is attached before the first query, so the empty list below shows that a quiet
    // robot reports nothing.
    manager.setInterpreter(&server);
    auto c = manager.getCyclicStatesData();
    EXPECT_EQ(c.inMotion, 0);
    EXPECT_EQ(c.thirdFlag, 1);
    EXPECT_EQ(c.collisionDetected, 0);
    EXPECT_TRUE(server.messages.empty());
    rc::control::relaxedStore(GlobalValue::s_data_robot.moving, true);
    rc::control::relaxedStore(GlobalValue::s_data_robot.collisionDetected, true);
    // At robot state 1 the thread runs no cycles, so the one collision message has to come from
    // this query itself.
    c = manager.getCyclicStatesData();
    EXPECT_EQ(c.inMotion, 1);
    EXPECT_EQ(c.secondFlag, 0);
    EXPECT_EQ(c.collisionDetected, 1);
    EXPECT_EQ(c.sixthFlag, 0);
    // No jog command was given; the moving flag alone makes the jog count as active.
    EXPECT_TRUE(manager.isJogActive());
    ASSERT_EQ(server.messages.size(), 1u);
    const auto& m = server.messages.front();
    EXPECT_EQ(m.text, "Robot collision detected");
    EXPECT_EQ(static_cast<int>(m.severity), 20);
    EXPECT_EQ(static_cast<int>(m.messageType), 2);
    EXPECT_EQ(m.code, 0u);
    EXPECT_EQ(m.cmdType, 0);
    // The number 0x9102 travels in cmdId, while code and cmdType stay 0.
    EXPECT_EQ(m.cmdId, 0x9102);
    manager.setInterpreter(nullptr);

    {
        // One entry goes into each queue, because a reset has to empty both. The block ends before
        // the reset is called, so that the reset can take the mutex itself.
        std::lock_guard<std::mutex> lock(rc::control::RCError::s_mutex);
        rc::control::RCError::s_error_queue.emplace_back();
        rc::control::RCError::s_error_queue_srci.emplace_back();
    }
    EXPECT_TRUE(manager.resetMessages().isDone());
    // Declared after the manager, this lock is released before the manager's destructor waits for
    // its thread.
    std::lock_guard<std::mutex> lock(rc::control::RCError::s_mutex);
    EXPECT_TRUE(rc::control::RCError::s_error_queue.empty());
    EXPECT_TRUE(rc::control::RCError::s_error_queue_srci.empty());
}

TEST_F(SrciManagerPowerTest, SoftLimitsAreTheArmsJointRangeAndReadOnly) {
    SrciManager manager;
    // Joint j (0-based) from -(j+1) x 45 to (j+1) x 30 degrees, given in rad.
    const double pi = 3.14159265358979323846;
    // The model holds radians and the manager answers in degrees: for j = 1 the range is -2 x pi/4
    // to 2 x pi/6, which must read as -90 to 60.
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointPosMin[j] = -static_cast<double>(j + 1) * pi / 4.0;
        model.jointPosMax[j] = static_cast<double>(j + 1) * pi / 6.0;
    }
    srci::api::SoftLimitsData limits;
    // The 99s make an entry the manager leaves unwritten show up: the seventh joint and the
    // external axes must be set to 0, not skipped.
    limits.lowerLimits.fill(99.0);
    limits.upperLimitsExt.fill(99.0);
    ASSERT_TRUE(manager.getSoftwareLimits(limits).isDone());
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(limits.lowerLimits[j], -45.0 * static_cast<double>(j + 1), 1e-9) << j;
        EXPECT_NEAR(limits.upperLimits[j], 30.0 * static_cast<double>(j + 1), 1e-9) << j;
    }
    EXPECT_EQ(limits.lowerLimits[6], 0.0);
    EXPECT_EQ(limits.upperLimits[6], 0.0);
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(limits.lowerLimitsExt[k], 0.0) << k;
        EXPECT_EQ(limits.upperLimitsExt[k], 0.0) << k;
    }
    srci::api::SoftLimitsData again;
    ASSERT_TRUE(manager.getSoftwareLimits(again).isDone());
    // Two reads give the same timestamp, so it does not stand for the moment of the query.
    EXPECT_EQ(again.timestamp, limits.timestamp);

    using srci::api::SrciFunctionParameters;
    using srci::api::SrciFunctionState;
    const struct {
        const char* name;
        std::uint32_t request;
        SrciFunctionState state;
        std::uint16_t code;
    } writes[] = {
        {"a plain write is refused", SrciFunctionParameters::Normal, SrciFunctionState::Error, 0x8F11},
        {"an interrupt request is answered", SrciFunctionParameters::Interrupt, SrciFunctionState::Interrupted, 0},
        {"an abort request is answered", SrciFunctionParameters::Abort, SrciFunctionState::Aborted, 0},
    };
    // The limits passed in are the ones just read, so the plain write is refused for being a write
    // and not for its values. Interrupt and Abort requests are answered with their own state and
    // code 0.
    for (const auto& w : writes) {
        SrciFunctionParameters params;
        params.request = w.request;
        srci::api::SoftLimitsResponse response;
        const auto r = manager.setSoftwareLimits(params, limits, response);
        EXPECT_EQ(r.state, w.state) << w.name;
        EXPECT_EQ(r.errorCode, w.code) << w.name;
    }
    srci::api::SoftLimitsResponse response;
    const auto reset = manager.resetSoftwareLimits(response);
    EXPECT_EQ(reset.state, SrciFunctionState::Error);
    EXPECT_EQ(reset.errorCode, 0x8F11);
    // Neither the refused writes nor the refused reset changed anything: the sixth joint still
    // ends at 6 x 30 = 180 degrees.
    ASSERT_TRUE(manager.getSoftwareLimits(again).isDone());
    EXPECT_NEAR(again.upperLimits[5], 180.0, 1e-9);

    // Without a robot model the query fails with 0x8FFF instead of answering from earlier values.
    GlobalValue::s_robot_model.store(nullptr);
    const auto none = manager.getSoftwareLimits(again);
    EXPECT_EQ(none.state, SrciFunctionState::Error);
    EXPECT_EQ(none.errorCode, 0x8FFF);
}

TEST_F(SrciManagerPowerTest, DynamicsWritesAreStoredAndSavedInTheInfoRecord) {
    brix::test::TempDir home{"srci-dynamics"};
    const auto fs = rc::control::FileSystem::getInstance();
    // The file system object is shared, so its parent path is kept here and put back at the end of
    // the test.
    const std::string savedParent = fs->getParentPath();
    fs->setParentPath(home.path());
    // The directory has to exist before the first write, since a write that cannot be saved is not
    // reported as done.
    ASSERT_TRUE(std::filesystem::create_directories(fs->getUtilPath()));
    SrciManager manager;
    using srci::api::DynamicsData;
    using srci::api::SrciFunctionParameters;
    using srci::api::SrciFunctionState;
    const srci::TimePoint stamp{std::chrono::seconds(1700000000)};

    // The reference pair goes to the record in m/s and m/s^2.
    DynamicsData reference;
    reference.timestamp = stamp;
    reference.vel = 1200.0;
    reference.decel = 800.0;  // accel not given: stays 5000
    ASSERT_TRUE(manager.setReferenceDynamicsData(SrciFunctionParameters{}, reference).isDone());
    DynamicsData back;
    ASSERT_TRUE(manager.getReferenceDynamicsData(back).isDone());
    EXPECT_EQ(back.timestamp, stamp);
    EXPECT_DOUBLE_EQ(back.vel, 1200.0);
    EXPECT_DOUBLE_EQ(back.accel, 5000.0);
    EXPECT_DOUBLE_EQ(back.decel, 800.0);
    // Both accel and jerk were left out of the request: accel keeps its stored value, while jerk
    // reads back as -1.
    EXPECT_DOUBLE_EQ(back.jerk, -1.0);

    DynamicsData rates;
    rates.timestamp = stamp;
    rates.vel = 40.0;
    rates.accel = 25.0;
    ASSERT_TRUE(manager.setDefaultDynamicsData(SrciFunctionParameters{}, rates).isDone());
    DynamicsData withDecel = rates;
    // The new velocity of 90 shows whether a refused write leaves a trace; the read below must
    // still give 40.
    withDecel.vel = 90.0;
    withDecel.decel = 10.0;
    // The default dynamics take a velocity and an acceleration; the same kind of write with a
    // deceleration added is refused as a whole.
    const auto refused = manager.setDefaultDynamicsData(SrciFunctionParameters{}, withDecel);
    EXPECT_EQ(refused.state, SrciFunctionState::Error);
    EXPECT_EQ(refused.errorCode, 0x8F11);
    SrciFunctionParameters abort;
    abort.request = SrciFunctionParameters::Abort;
    // The request kind is looked at before the data: the record refused above is now answered with
    // Aborted, not Error.
    EXPECT_EQ(manager.setDefaultDynamicsData(abort, withDecel).state, SrciFunctionState::Aborted);
    ASSERT_TRUE(manager.getDefaultDynamicsData(back).isDone());
    EXPECT_DOUBLE_EQ(back.vel, 40.0);
    EXPECT_DOUBLE_EQ(back.accel, 25.0);

    // A fresh record read from the file shows what reached the disk, not what the manager holds in
    // memory.
    rc::control::InfoRecord saved;
    ASSERT_TRUE(std::filesystem::exists(fs->getUtilPath() + "/info.json"));
    saved.readFromFile((fs->getUtilPath() + "/info.json").c_str());
    double v = 0.0, a = 0.0;
    saved.getSRCIRefDynamicsParams(v, a);
    // 1200 mm/s is saved as 1.2 m/s and the kept 5000 mm/s^2 as 5.0 m/s^2. The default pair below
    // is saved unscaled, as 40 and 25.
    EXPECT_DOUBLE_EQ(v, 1.2);
    EXPECT_DOUBLE_EQ(a, 5.0);
    saved.getSRCIDefDynamicsParams(v, a);
    EXPECT_DOUBLE_EQ(v, 40.0);
    EXPECT_DOUBLE_EQ(a, 25.0);

    // Nowhere to save: the write is not reported done.
    fs->setParentPath(home.file("missing"));
    EXPECT_EQ(manager.setReferenceDynamicsData(SrciFunctionParameters{}, reference).errorCode, 0x8FFF);
    fs->setParentPath(savedParent);
}

TEST_F(SrciManagerPowerTest, EnabledArmIsDisabledWhenThePlcGoesAndOnRequest) {
    rc::control::RCError drained;
    // The error list belongs to the whole process; entries left by earlier tests could otherwise
    // pass for the error expected below.
    while (rc::control::RCError::s_error_list.dequeue(drained)) {
    }
    SrciManager manager;
    manager.setInterpreter(&server);
    srci::api::SystemStates states;
    states.riState = 72;
    manager.provideInterpreterStates(states);
    // The connection is up before the arm counts as enabled. In the other order the thread could
    // see an enabled arm without a PLC and submit a disable too early.
    GlobalValue::s_profinet_connected.store(true);
    GlobalValue::s_state_robot.store(6);
    // Seeing Enabled proves that the thread has run a cycle; without this wait the empty task list
    // below would say nothing.
    ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));
    EXPECT_TRUE(submitted().empty());

    // A safety stop is reported; going back to Run is not.
    GlobalValue::s_state_safety.store(8);
    EXPECT_TRUE(eventually([&] { return server.has("Safety state changed: Stop1"); }));

    // Losing the PLC while the arm is enabled must bring one disable task and an error in the
    // controller's list.
    GlobalValue::s_profinet_connected.store(false);
    ASSERT_TRUE(eventually([&] { return count(submitted(), "1/10") == 1; }));
    // The whole list is read, as other errors may stand before the one looked for.
    bool raised = false;
    rc::control::RCError e;
    while (rc::control::RCError::s_error_list.dequeue(e)) raised = raised || e.code == 0x00B10001u;
    EXPECT_TRUE(raised);

    // The arm is still enabled: the next cycle sets the flag again, and a
    // disable request is submitted.
    ASSERT_TRUE(eventually([&] {
        // The request is repeated on each poll because one made before that cycle may submit
        // nothing. The count can therefore pass 2, which is why the check is not for equality.
        manager.initiateDisable();
        return count(submitted(), "1/10") >= 2;
    }));
    EXPECT_EQ(count(submitted(), "1/9"), 0);
    manager.setInterpreter(nullptr);
}

TEST_F(SrciManagerPowerTest, JogCommandsQueueJogTasksTheThreadStarts) {
    SrciManager manager;
    GlobalValue::s_state_robot.store(6);

    manager.jogDisable();
    EXPECT_FALSE(manager.isJogEnabled());
    manager.jogCommand({1});
    // 3/5 is the stop task, the same one the empty command submits at the end of this test. The
    // command given while jogging is off adds no jog task.
    EXPECT_EQ(submitted(), std::vector<std::string>{"3/5"});

    // A Cartesian jog in user frame 3 with tool 4.
    manager.jogEnable({0, 3, 4, 2.0, 0.0});
    EXPECT_TRUE(manager.isJogEnabled());
    EXPECT_EQ(manager.getActiveJogMode(), 0);
    std::vector<std::shared_ptr<Task>> tasks;
    // The list starts again from firstId, so the earlier stop is still at index 0 and the tool and
    // frame tasks follow at 1 and 2. Enabling sets the tool before the user frame, each under a
    // name made from its number.
    EXPECT_EQ(submitted(&tasks), (std::vector<std::string>{"3/5", "6/1", "6/2"}));
    auto tcp = std::dynamic_pointer_cast<rc::control::SetCoordTcpTask>(tasks[1]);
    auto user = std::dynamic_pointer_cast<rc::control::SetCoordUserTask>(tasks[2]);
    ASSERT_TRUE(tcp && user);
    EXPECT_STREQ(tcp->name.c_str(), "srci_tool_4");
    EXPECT_STREQ(user->name.c_str(), "srci_frame_3");

    // The jog task is started by the thread on the quiet enabled arm.
    manager.jogCommand({0, -1});
    ASSERT_TRUE(eventually([&] { return count(submitted(), "2/1") == 1; }));
    tasks.clear();
    submitted(&tasks);
    // Ids are scanned upwards, so the newest task, the jog, is the last one.
    auto jog = std::dynamic_pointer_cast<rc::control::MoveJogTask>(tasks.back());
    ASSERT_TRUE(jog);
    EXPECT_EQ(jog->jog_direction, -1);
    EXPECT_EQ(jog->jog_type, 1);
    EXPECT_EQ(jog->axis_num, 1);
    EXPECT_EQ(jog->jog_coordinate, 3);
    EXPECT_TRUE(jog->use_step);
    // The step of 2.0 given to jogEnable is in millimetres and reaches the task in metres, 2.0 /
    // 1000 = 0.002.
    EXPECT_DOUBLE_EQ(jog->step_cartvalue, 0.002);
    EXPECT_DOUBLE_EQ(jog->step_jointValue, 0.0);
    EXPECT_DOUBLE_EQ(jog->vel, 0.0);
    // The refusing dispatcher ended it at once: a failed jog.
    EXPECT_TRUE(eventually([&] { return manager.isJogInError(); }));
    EXPECT_EQ(manager.getMotionError().code, srci::api::MotionErrorCode::MotionError);

    // No direction stops the jog.
    manager.jogCommand({});
    // The first stop came before jogging was enabled, the second from this empty command.
    EXPECT_EQ(count(submitted(), "3/5"), 2);
    EXPECT_FALSE(manager.isJogDistanceReached());
    // Stopping also clears the failure seen above, and a jog ended this way does not count as
    // having reached its distance.
    EXPECT_FALSE(manager.isJogInError());
}

}  // namespace
