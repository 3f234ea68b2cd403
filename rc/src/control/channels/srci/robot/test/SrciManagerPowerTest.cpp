#include <gtest/gtest.h>

#include <algorithm>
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
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/srci/robot/SrciManager.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "TempDir.h"
#include "mbl/Constants.h"

namespace {

using rc::control::GlobalValue;
using rc::control::Task;
using srci::api::PowerState;
using srci::robot::SrciManager;

// The server side as a list of the messages the robot side reports.
struct RecordingServer : srci::api::ISrciInterpreter {
    std::mutex mu;
    std::vector<srci::api::LogMessage> messages;
    void LogSentEvent(const srci::api::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(mu);
        messages.push_back(m);
    }
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& m : messages) {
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
        GlobalValue::s_state_program.store(0);
        GlobalValue::s_state_safety.store(5);
        GlobalValue::s_profinet_connected.store(false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.moving, false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.collisionDetected, false);
        firstId = Task::_task_self_increase_id.load();
    }
    void TearDown() override {
        GlobalValue::s_state_robot.store(savedRobot);
        GlobalValue::s_state_safety.store(savedSafety);
        GlobalValue::s_state_program.store(savedProgram);
        GlobalValue::s_profinet_connected.store(false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.moving, false);
        rc::control::relaxedStore(GlobalValue::s_data_robot.collisionDetected, false);
        GlobalValue::s_robot_model.store(nullptr);
        rc::control::RobotService::registerTaskDispatcher(nullptr);
    }

    // The tasks submitted since the test began, as "main/sub".
    std::vector<std::string> submitted(std::vector<std::shared_ptr<Task>>* tasks = nullptr) {
        std::vector<std::string> out;
        const std::uint32_t last = Task::_task_self_increase_id.load();
        for (std::uint32_t id = firstId; id <= last; ++id) {
            auto t = dispatcher->getNoneBlockTask(id);
            if (!t) continue;
            out.push_back(std::to_string(t->getMainTaskType()) + "/" + std::to_string(t->getSubtaskType()));
            EXPECT_EQ(t->source.load(), Task::Srci) << out.back();
            EXPECT_EQ(t->device.load(), -1) << out.back();
            EXPECT_EQ(t->getIndexId(), -1) << out.back();
            EXPECT_NE(t->block.load(), Task::Block) << out.back();
            if (tasks != nullptr) tasks->push_back(t);
        }
        return out;
    }
    // Waits for a condition the manager's thread brings about.
    static bool eventually(const std::function<bool()>& condition) {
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
        firstId = Task::_task_self_increase_id.load();
        GlobalValue::s_state_robot.store(1);
        SrciManager manager;
        GlobalValue::s_state_robot.store(c.robotState);
        const auto r = c.enable ? manager.initiateEnable() : manager.initiateDisable();
        EXPECT_TRUE(r.isDone());
        EXPECT_EQ(submitted(), c.tasks);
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
    for (const auto& h : hours) {
        {
            std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
            rc::control::StatusSnapshot::s_data_block.runTime = 10 * 3600;
            rc::control::StatusSnapshot::s_data_block.totalRunTime = h.seconds;
        }
        srci::api::WorkingHours w;
        EXPECT_TRUE(manager.getWorkingHours(w).isDone());
        EXPECT_EQ(w.hoursFirst, h.hours) << h.seconds;
        EXPECT_EQ(w.hoursSecond, h.hours) << h.seconds;
    }

    EXPECT_TRUE(manager.setSpeedOverride(37.5).isDone());
    EXPECT_DOUBLE_EQ(model.globalSpeed, 37.5);
    EXPECT_DOUBLE_EQ(manager.getSpeedOverride(), 37.5);
    manager.setJogSpeedOverride(80.0);
    EXPECT_DOUBLE_EQ(model.jogSpeed, 80.0);

    manager.setInterpreter(&server);
    auto c = manager.getCyclicStatesData();
    EXPECT_EQ(c.inMotion, 0);
    EXPECT_EQ(c.thirdFlag, 1);
    EXPECT_EQ(c.collisionDetected, 0);
    EXPECT_TRUE(server.messages.empty());
    rc::control::relaxedStore(GlobalValue::s_data_robot.moving, true);
    rc::control::relaxedStore(GlobalValue::s_data_robot.collisionDetected, true);
    c = manager.getCyclicStatesData();
    EXPECT_EQ(c.inMotion, 1);
    EXPECT_EQ(c.secondFlag, 0);
    EXPECT_EQ(c.collisionDetected, 1);
    EXPECT_EQ(c.sixthFlag, 0);
    EXPECT_TRUE(manager.isJogActive());
    ASSERT_EQ(server.messages.size(), 1u);
    const auto& m = server.messages.front();
    EXPECT_EQ(m.text, "Robot collision detected");
    EXPECT_EQ(static_cast<int>(m.severity), 20);
    EXPECT_EQ(static_cast<int>(m.messageType), 2);
    EXPECT_EQ(m.code, 0u);
    EXPECT_EQ(m.cmdType, 0);
    EXPECT_EQ(m.cmdId, 0x9102);
    manager.setInterpreter(nullptr);

    {
        std::lock_guard<std::mutex> lock(rc::control::RCError::s_mutex);
        rc::control::RCError::s_error_queue.emplace_back();
        rc::control::RCError::s_error_queue_srci.emplace_back();
    }
    EXPECT_TRUE(manager.resetMessages().isDone());
    std::lock_guard<std::mutex> lock(rc::control::RCError::s_mutex);
    EXPECT_TRUE(rc::control::RCError::s_error_queue.empty());
    EXPECT_TRUE(rc::control::RCError::s_error_queue_srci.empty());
}

TEST_F(SrciManagerPowerTest, SoftLimitsAreTheArmsJointRangeAndReadOnly) {
    SrciManager manager;
    // Joint j (0-based) from -(j+1) x 45 to (j+1) x 30 degrees, given in rad.
    const double pi = 3.14159265358979323846;
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointPosMin[j] = -static_cast<double>(j + 1) * pi / 4.0;
        model.jointPosMax[j] = static_cast<double>(j + 1) * pi / 6.0;
    }
    srci::api::SoftLimitsData limits;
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
    ASSERT_TRUE(manager.getSoftwareLimits(again).isDone());
    EXPECT_NEAR(again.upperLimits[5], 180.0, 1e-9);

    GlobalValue::s_robot_model.store(nullptr);
    const auto none = manager.getSoftwareLimits(again);
    EXPECT_EQ(none.state, SrciFunctionState::Error);
    EXPECT_EQ(none.errorCode, 0x8FFF);
}

TEST_F(SrciManagerPowerTest, DynamicsWritesAreStoredAndSavedInTheInfoRecord) {
    brix::test::TempDir home{"srci-dynamics"};
    const auto fs = rc::control::FileSystem::getInstance();
    const std::string savedParent = fs->getParentPath();
    fs->setParentPath(home.path());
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
    EXPECT_DOUBLE_EQ(back.jerk, -1.0);

    DynamicsData rates;
    rates.timestamp = stamp;
    rates.vel = 40.0;
    rates.accel = 25.0;
    ASSERT_TRUE(manager.setDefaultDynamicsData(SrciFunctionParameters{}, rates).isDone());
    DynamicsData withDecel = rates;
    withDecel.vel = 90.0;
    withDecel.decel = 10.0;
    const auto refused = manager.setDefaultDynamicsData(SrciFunctionParameters{}, withDecel);
    EXPECT_EQ(refused.state, SrciFunctionState::Error);
    EXPECT_EQ(refused.errorCode, 0x8F11);
    SrciFunctionParameters abort;
    abort.request = SrciFunctionParameters::Abort;
    EXPECT_EQ(manager.setDefaultDynamicsData(abort, withDecel).state, SrciFunctionState::Aborted);
    ASSERT_TRUE(manager.getDefaultDynamicsData(back).isDone());
    EXPECT_DOUBLE_EQ(back.vel, 40.0);
    EXPECT_DOUBLE_EQ(back.accel, 25.0);

    rc::control::InfoRecord saved;
    ASSERT_TRUE(std::filesystem::exists(fs->getUtilPath() + "/info.json"));
    saved.readFromFile((fs->getUtilPath() + "/info.json").c_str());
    double v = 0.0, a = 0.0;
    saved.getSRCIRefDynamicsParams(v, a);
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
    rc::control::test::drainErrors();
    SrciManager manager;
    manager.setInterpreter(&server);
    srci::api::SystemStates states;
    states.riState = 72;
    manager.provideInterpreterStates(states);
    GlobalValue::s_profinet_connected.store(true);
    GlobalValue::s_state_robot.store(6);
    ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));
    // Nothing but the project save of the start-up's synchronisation, when
    // it had SRCI tools or frames to add to the workcell.
    std::vector<std::string> early = submitted();
    early.erase(std::remove(early.begin(), early.end(), "5/23"), early.end());
    EXPECT_TRUE(early.empty());

    // A safety stop is reported; going back to Run is not.
    GlobalValue::s_state_safety.store(8);
    EXPECT_TRUE(eventually([&] { return server.has("Safety state changed: Stop1"); }));

    GlobalValue::s_profinet_connected.store(false);
    ASSERT_TRUE(eventually([&] { return count(submitted(), "1/10") == 1; }));
    bool raised = false;
    rc::control::RCError e;
    while (rc::control::RCError::s_error_list.dequeue(e)) raised = raised || e.code == 0x00B10001u;
    EXPECT_TRUE(raised);

    // The arm is still enabled: the next cycle sets the flag again, and a
    // disable request is submitted.
    ASSERT_TRUE(eventually([&] {
        manager.initiateDisable();
        return count(submitted(), "1/10") >= 2;
    }));
    EXPECT_EQ(count(submitted(), "1/9"), 0);
    manager.setInterpreter(nullptr);
}

// The power tasks as a controller's power handler would get them, held
// until the test starts and ends them: a power-off that ends late.
class PowerTasks : public rc::control::BaseHandler {
public:
    PowerTasks() {
        registerType(1, 9);   // powerOnAndEnable
        registerType(1, 10);  // powerOffAndDisable
    }
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
};

rc::control::AdmissionInputs srciControlledArm() {
    rc::control::AdmissionInputs in;
    in.controlMode = 1;
    in.robotState = GlobalValue::s_state_robot.load();
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    in.operationMode = 2;
    return in;
}

// A dispatcher of its own whose one handler holds the power tasks the SRCI
// side submits, for the test to start and end, with the arm in SRCI's
// control for the admission rules; all undone when it goes.
struct HeldPowerTasks {
    HeldPowerTasks() {
        rc::control::TaskDispatcher::setAdmissionInputsReader(&srciControlledArm);
        dispatcher->addHandler(handler);
        active = dispatcher->activate();
        rc::control::RobotService::registerTaskDispatcher(dispatcher);
    }
    ~HeldPowerTasks() {
        rc::control::RobotService::registerTaskDispatcher(nullptr);
        dispatcher->deactivate();
        rc::control::TaskDispatcher::setAdmissionInputsReader(nullptr);
    }
    // How many of the tasks handed on so far, in `taken` in the order the
    // handler got them, have this subtask type.
    long count(int sub) {
        std::shared_ptr<Task> t;
        while (handler->take(t)) taken.push_back(t);
        return std::count_if(taken.begin(), taken.end(), [&](const auto& k) { return k->getSubtaskType() == sub; });
    }
    std::shared_ptr<rc::control::TaskDispatcher> dispatcher = std::make_shared<rc::control::TaskDispatcher>();
    std::shared_ptr<PowerTasks> handler = std::make_shared<PowerTasks>();
    std::vector<std::shared_ptr<Task>> taken;
    bool active = false;
};

// A PLC that restarts the link and enables at once: the link's power-off
// and the server's disable of the arm it still saw enabled are under way
// when the enable comes. The enable is submitted only after both have
// ended, and meanwhile, as from its request on when nothing is in its way,
// the power state reads Enabling: a Disabled or Disabling would tell the
// server that the arm went off on its own and make it undo the enable.
TEST_F(SrciManagerPowerTest, EnableAfterARestartWaitsForItsPowerOffsAndReadsEnabling) {
    HeldPowerTasks held;
    ASSERT_TRUE(held.active);
    std::vector<std::shared_ptr<Task>>& taken = held.taken;
    const auto count = [&](int sub) { return held.count(sub); };
    {
        SrciManager manager;
        // The invariant over a few of the thread's cycles: no enable handed
        // on, the power state Enabling.
        const auto waitsEnabling = [&](const char* stage) {
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(count(9), 0) << stage;
                EXPECT_EQ(powerOf(manager), PowerState::Enabling) << stage;
                std::this_thread::sleep_for(std::chrono::nanoseconds(2 * SrciManager::kCycleNs));
            }
        };
        srci::api::SystemStates states;
        states.riState = 72;
        manager.provideInterpreterStates(states);
        GlobalValue::s_profinet_connected.store(true);
        GlobalValue::s_state_robot.store(6);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));

        // The restart: the link goes, its power-off starts; back on the
        // link the server disables the arm it still sees enabled.
        GlobalValue::s_profinet_connected.store(false);
        ASSERT_TRUE(eventually([&] { return count(10) == 1; }));
        const std::shared_ptr<Task> linkOff = taken.back();
        linkOff->setTaskState(Task::Running);
        GlobalValue::s_profinet_connected.store(true);
        ASSERT_TRUE(eventually([&] {
            manager.initiateDisable();
            return count(10) == 2;
        }));
        const std::shared_ptr<Task> disableOff = taken.back();
        disableOff->setTaskState(Task::Running);
        // The arm is off before either task has ended.
        GlobalValue::s_state_robot.store(4);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Disabling; }));

        EXPECT_TRUE(manager.initiateEnable().isDone());
        waitsEnabling("both power-offs under way");
        linkOff->setToEnd(Task::Finished);
        waitsEnabling("the disable's power-off under way");
        disableOff->setToEnd(Task::Finished);
        ASSERT_TRUE(eventually([&] { return count(9) == 1; }));
        ASSERT_EQ(taken.size(), 3u);
        EXPECT_EQ(taken[2]->getSubtaskType(), 9) << "the enable comes last";
        EXPECT_EQ(powerOf(manager), PowerState::Enabling) << "the enable is not yet under way";
        taken[2]->setTaskState(Task::Running);
        GlobalValue::s_state_robot.store(6);
        taken[2]->setToEnd(Task::Finished);
        EXPECT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));

        // Without a power-off in its way the enable is submitted at once,
        // and reads Enabling before the controller has started it.
        manager.initiateDisable();
        ASSERT_TRUE(eventually([&] { return count(10) == 3; }));
        GlobalValue::s_state_robot.store(4);
        taken.back()->setToEnd(Task::Finished);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Disabled; }));
        EXPECT_TRUE(manager.initiateEnable().isDone());
        EXPECT_EQ(powerOf(manager), PowerState::Enabling);
        ASSERT_TRUE(eventually([&] { return count(9) == 2; }));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(powerOf(manager), PowerState::Enabling) << "the enable waits in the controller";
            std::this_thread::sleep_for(std::chrono::nanoseconds(2 * SrciManager::kCycleNs));
        }
        GlobalValue::s_state_robot.store(6);
        taken.back()->setToEnd(Task::Finished);
        EXPECT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));
    }
}

// A disable of the enabled arm reads Disabling from its request on, while
// the controller has not yet started its power-off and while that runs with
// the arm still enabled: the server, which disables, would take an Enabled
// for the arm enabled again. The power-off's end decides: Disabled once it
// has finished, the arm's state again after that.
TEST_F(SrciManagerPowerTest, DisableReadsDisablingUntilItsPowerOffHasEnded) {
    HeldPowerTasks held;
    ASSERT_TRUE(held.active);
    std::vector<std::shared_ptr<Task>>& taken = held.taken;
    const auto count = [&](int sub) { return held.count(sub); };
    {
        SrciManager manager;
        // The invariant over a few of the thread's cycles.
        const auto readsDisabling = [&](const char* stage) {
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(powerOf(manager), PowerState::Disabling) << stage;
                std::this_thread::sleep_for(std::chrono::nanoseconds(2 * SrciManager::kCycleNs));
            }
        };
        srci::api::SystemStates states;
        states.riState = 72;
        manager.provideInterpreterStates(states);
        GlobalValue::s_profinet_connected.store(true);
        GlobalValue::s_state_robot.store(6);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));

        EXPECT_TRUE(manager.initiateDisable().isDone());
        EXPECT_EQ(powerOf(manager), PowerState::Disabling) << "at once";
        ASSERT_TRUE(eventually([&] { return count(10) == 1; }));
        readsDisabling("the power-off waits in the controller");
        const std::shared_ptr<Task> off = taken.back();
        off->setTaskState(Task::Running);
        readsDisabling("the power-off runs, the arm still enabled");
        GlobalValue::s_state_robot.store(4);
        off->setToEnd(Task::Finished);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Disabled; }));
        EXPECT_EQ(count(9), 0) << "nothing enables the arm";

        // A disable that fails does not leave a Disabling behind: the arm's
        // own state follows its end.
        GlobalValue::s_state_robot.store(6);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));
        EXPECT_TRUE(manager.initiateDisable().isDone());
        ASSERT_TRUE(eventually([&] { return count(10) == 2; }));
        readsDisabling("the second power-off waits in the controller");
        taken.back()->setToEnd(Task::Error);
        EXPECT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Enabled; }));
    }
}

// An enable that ends in an error is read as Error, with its reason, by
// the server's next poll, however late that comes: the arm's own state
// follows only after. Read at once as Disabled, the refusal would be taken
// for the arm gone off after a disable.
TEST_F(SrciManagerPowerTest, APowerTasksErrorIsReadBeforeTheArmsStateAgain) {
    {
        // No controller error to tell instead of the task's own.
        std::lock_guard<std::mutex> lock(rc::control::RCError::s_mutex);
        rc::control::RCError::s_error_queue_srci.clear();
    }
    HeldPowerTasks held;
    ASSERT_TRUE(held.active);
    {
        SrciManager manager;
        srci::api::SystemStates states;
        states.riState = 72;
        manager.provideInterpreterStates(states);
        GlobalValue::s_profinet_connected.store(true);
        GlobalValue::s_state_robot.store(4);
        ASSERT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Disabled; }));
        EXPECT_TRUE(manager.initiateEnable().isDone());
        std::shared_ptr<Task> enable;
        ASSERT_TRUE(eventually([&] { return held.handler->take(enable); }));
        ASSERT_EQ(enable->getSubtaskType(), 9);
        enable->setErrorCode("the drives refused");
        enable->setToEnd(Task::Error);
        // Polled seldom: ten of the thread's cycles between two reads.
        PowerState p;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(10 * SrciManager::kCycleNs));
            ASSERT_TRUE(manager.getPowerState(p).isDone());
            if (p.state != PowerState::Enabling) break;
        }
        EXPECT_EQ(p.state, PowerState::Error);
        EXPECT_NE(p.errorText.find("the drives refused"), std::string::npos) << p.errorText;
        EXPECT_TRUE(eventually([&] { return powerOf(manager) == PowerState::Disabled; })) << "then the arm's state";
    }
}

TEST_F(SrciManagerPowerTest, JogCommandsQueueJogTasksTheThreadStarts) {
    SrciManager manager;
    GlobalValue::s_state_robot.store(6);

    manager.jogDisable();
    EXPECT_FALSE(manager.isJogEnabled());
    manager.jogCommand({1});
    EXPECT_EQ(submitted(), std::vector<std::string>{"3/5"});

    // A Cartesian jog in user frame 3 with tool 4.
    manager.jogEnable({0, 3, 4, 2.0, 0.0});
    EXPECT_TRUE(manager.isJogEnabled());
    EXPECT_EQ(manager.getActiveJogMode(), 0);
    std::vector<std::shared_ptr<Task>> tasks;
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
    const std::vector<std::string> kinds = submitted(&tasks);
    // The thread may have queued more behind the jog by now (the refusal's
    // aftermath): the jog is the one of its kind.
    const auto at = std::find(kinds.begin(), kinds.end(), "2/1");
    ASSERT_NE(at, kinds.end());
    auto jog = std::dynamic_pointer_cast<rc::control::MoveJogTask>(tasks[static_cast<std::size_t>(at - kinds.begin())]);
    ASSERT_TRUE(jog);
    EXPECT_EQ(jog->jog_direction, -1);
    EXPECT_EQ(jog->jog_type, 1);
    EXPECT_EQ(jog->axis_num, 1);
    EXPECT_EQ(jog->jog_coordinate, 3);
    EXPECT_TRUE(jog->use_step);
    EXPECT_DOUBLE_EQ(jog->step_cartvalue, 0.002);
    EXPECT_DOUBLE_EQ(jog->step_jointValue, 0.0);
    EXPECT_DOUBLE_EQ(jog->vel, 0.0);
    // The refusing dispatcher ended it at once: a failed jog.
    EXPECT_TRUE(eventually([&] { return manager.isJogInError(); }));
    EXPECT_EQ(manager.getMotionError().code, srci::api::MotionErrorCode::MotionError);

    // No direction stops the jog.
    manager.jogCommand({});
    EXPECT_EQ(count(submitted(), "3/5"), 2);
    EXPECT_FALSE(manager.isJogDistanceReached());
    EXPECT_FALSE(manager.isJogInError());
}

// A clear aborts the queued moves as soon as it is asked, not a cycle of the
// thread later: the server reads the state right after asking, and a
// blended move it aborts must not read as the Done of its blend window.
// (The thread does not cycle here: robot state 1.)
TEST_F(SrciManagerPowerTest, AClearedMoveReadsAbortedRightAfterTheClear) {
    SrciManager manager;
    srci::api::MotionParameters params;
    params.cmdId = 5;
    ASSERT_TRUE(manager.initiateMoveJoints(srci::api::JointPosition{}, 0, params).isDone());
    EXPECT_EQ(manager.getMoveCmdState(5).state, srci::api::MoveCommandState::Buffered);
    ASSERT_TRUE(manager.initiateClearPathPlanner().isDone());
    EXPECT_EQ(manager.getMoveCmdState(5).state, srci::api::MoveCommandState::Aborted);
    EXPECT_TRUE(manager.isPathPlannerEmpty());
}

TEST_F(SrciManagerPowerTest, ToolFrameAndLoadWritesReachTheActiveDataAndTheWorkcell) {
    // Another manager's synchronisation may have added frame 0.
    {
        const auto fs = rc::control::FileSystem::getInstance();
        const auto cell = fs ? fs->getWorkcell() : nullptr;
        ASSERT_TRUE(cell);
        if (cell->findCoordUser("srci_frame_0")) cell->deleteCoordUser("srci_frame_0");
    }
    SrciManager manager;
    using srci::api::SrciFunctionParameters;
    using srci::api::SrciFunctionState;
    using v::mbl::PI;
    const srci::TimePoint stamp{std::chrono::seconds(1700000000)};

    // Tools start with load 1, frames and loads at zero.
    srci::api::ToolData tool;
    ASSERT_TRUE(manager.getToolData(19, tool).isDone());
    EXPECT_EQ(tool.loadNo, 1);
    EXPECT_EQ(manager.getToolData(20, tool).state, SrciFunctionState::Error);

    // Load 4 first: tool 4 (still zero) becomes active with it as payload.
    srci::api::LoadData load{stamp, 10.0, 20.0, 50.0, 0, 0, 0, 2.5, 0.1, 0, 0};
    ASSERT_TRUE(manager.setLoadData(SrciFunctionParameters{}, 4, load).isDone());
    tool = {stamp, 100.0, -20.0, 30.0, 0.0, 90.0, 180.0, 7, 4, false};
    ASSERT_TRUE(manager.setToolData(SrciFunctionParameters{}, 4, tool).isDone());
    srci::api::FrameData frame{stamp, 0, 500.0, 0.0, -250.0, 45.0, 0.0, 0.0};
    ASSERT_TRUE(manager.setFrameData(SrciFunctionParameters{}, 3, frame).isDone());
    // Frame 0 is the base: written, but nothing stored or submitted.
    ASSERT_TRUE(manager.setFrameData(SrciFunctionParameters{}, 0, frame).isDone());
    // Requests are answered as such and change nothing.
    SrciFunctionParameters abort;
    abort.request = SrciFunctionParameters::Abort;
    SrciFunctionParameters interrupt;
    interrupt.request = SrciFunctionParameters::Interrupt;
    EXPECT_EQ(manager.setToolData(abort, 4, srci::api::ToolData{}).state, SrciFunctionState::Aborted);
    EXPECT_EQ(manager.setFrameData(interrupt, 3, srci::api::FrameData{}).state, SrciFunctionState::Interrupted);
    EXPECT_EQ(manager.setLoadData(abort, 4, srci::api::LoadData{}).state, SrciFunctionState::Aborted);

    std::vector<std::shared_ptr<Task>> tasks;
    ASSERT_EQ(submitted(&tasks), (std::vector<std::string>{"6/1", "6/1", "6/2"}));
    auto first = std::dynamic_pointer_cast<rc::control::SetCoordTcpTask>(tasks[0]);
    auto tcp = std::dynamic_pointer_cast<rc::control::SetCoordTcpTask>(tasks[1]);
    auto user = std::dynamic_pointer_cast<rc::control::SetCoordUserTask>(tasks[2]);
    ASSERT_TRUE(first && tcp && user);
    EXPECT_STREQ(first->name.c_str(), "srci_tool_4");
    EXPECT_DOUBLE_EQ(first->xyz[0], 0.0);
    EXPECT_DOUBLE_EQ(first->mass, 2.5);
    EXPECT_STREQ(tcp->name.c_str(), "srci_tool_4");
    EXPECT_DOUBLE_EQ(tcp->xyz[0], 0.1);
    EXPECT_DOUBLE_EQ(tcp->xyz[1], -0.02);
    EXPECT_DOUBLE_EQ(tcp->xyz[2], 0.03);
    EXPECT_DOUBLE_EQ(tcp->rpy[1], PI / 2);
    EXPECT_DOUBLE_EQ(tcp->rpy[2], PI);
    EXPECT_DOUBLE_EQ(tcp->mass, 2.5);
    EXPECT_DOUBLE_EQ(tcp->centroid[0], 0.01);
    EXPECT_DOUBLE_EQ(tcp->centroid[2], 0.05);
    EXPECT_STREQ(user->name.c_str(), "srci_frame_3");
    EXPECT_DOUBLE_EQ(user->xyz[0], 0.5);
    EXPECT_DOUBLE_EQ(user->xyz[2], -0.25);
    EXPECT_DOUBLE_EQ(user->rpy[0], PI / 4);

    // The tables read back what was written, in mm and degrees.
    srci::api::ToolData toolBack;
    ASSERT_TRUE(manager.getToolData(4, toolBack).isDone());
    EXPECT_EQ(toolBack.timestamp, stamp);
    EXPECT_EQ(toolBack.x, 100.0);
    EXPECT_EQ(toolBack.id, 7);
    EXPECT_EQ(toolBack.loadNo, 4);
    srci::api::FrameData frameBack;
    ASSERT_TRUE(manager.getFrameData(3, frameBack).isDone());
    EXPECT_EQ(frameBack.x, 500.0);
    ASSERT_TRUE(manager.getFrameData(0, frameBack).isDone());
    EXPECT_EQ(frameBack.x, 0.0);
    srci::api::LoadData loadBack;
    ASSERT_TRUE(manager.getLoadData(4, loadBack).isDone());
    EXPECT_EQ(loadBack.mass, 2.5);
    EXPECT_EQ(loadBack.ix, 0.1);

    // The workcell holds the entries the moves read, in m and rad.
    const auto fs = rc::control::FileSystem::getInstance();
    const auto cell = fs ? fs->getWorkcell() : nullptr;
    ASSERT_TRUE(cell);
    const auto cellTool = cell->findCoordTcp("srci_tool_4");
    const auto cellFrame = cell->findCoordUser("srci_frame_3");
    ASSERT_TRUE(cellTool && cellFrame);
    EXPECT_DOUBLE_EQ(cellTool->xyz[0], 0.1);
    EXPECT_DOUBLE_EQ(cellTool->rpy[2], PI);
    EXPECT_DOUBLE_EQ(cellTool->mass, 2.5);
    EXPECT_DOUBLE_EQ(cellTool->centroid[2], 0.05);
    EXPECT_DOUBLE_EQ(cellFrame->xyz[2], -0.25);
    EXPECT_DOUBLE_EQ(cellFrame->rpy[0], PI / 4);
    EXPECT_FALSE(cell->findCoordUser("srci_frame_0"));
    cell->deleteCoordTcp("srci_tool_4");
    cell->deleteCoordUser("srci_frame_3");
}

// The synchronisation reads the workcell's SRCI tools and frames into the
// tables, creates the ones the workcell lacks from the tables and saves the
// project (a save task with its sync flag) only when it wrote anything.
TEST_F(SrciManagerPowerTest, SynchronisationCopiesTheWorkcellIntoTheTablesAndCreatesMissingEntries) {
    using v::mbl::PI;
    const auto fs = rc::control::FileSystem::getInstance();
    const auto cell = fs ? fs->getWorkcell() : nullptr;
    ASSERT_TRUE(cell);
    const auto clearCell = [&] {
        for (int n = 0; n < 20; ++n) {
            const std::string tool = "srci_tool_" + std::to_string(n);
            const std::string frame = "srci_frame_" + std::to_string(n);
            if (cell->findCoordTcp(tool)) cell->deleteCoordTcp(tool);
            if (cell->findCoordUser(frame)) cell->deleteCoordUser(frame);
        }
    };
    clearCell();
    double frameRpy[3] = {PI / 2, 0.0, PI};
    double frameXyz[3] = {0.1, -0.2, 0.3};
    ASSERT_EQ(cell->addCoordUser("srci_frame_2", frameRpy, frameXyz), 0);
    double toolRpy[3] = {0.0, PI / 4, 0.0};
    double toolXyz[3] = {0.01, 0.02, 0.03};
    double centroid[3] = {0.004, 0.0, 0.006};
    double inertia[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(cell->addTcp("srci_tool_5", toolRpy, toolXyz, 1.5, centroid, inertia), 0);

    SrciManager manager;
    const srci::TimePoint stamp{std::chrono::seconds(1700000000)};
    srci::api::FrameData frame{stamp, 4, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    srci::api::ToolData tool{stamp, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 9, 5, false};
    ASSERT_TRUE(manager.setFrameData(srci::api::SrciFunctionParameters{}, 2, frame).isDone());
    ASSERT_TRUE(manager.setToolData(srci::api::SrciFunctionParameters{}, 5, tool).isDone());
    // The writes went into the workcell too; put the workcell's own values
    // back, as another client would change them.
    cell->modifyCoordUser("srci_frame_2", frameRpy, frameXyz);
    cell->modifyTcp("srci_tool_5", toolRpy, toolXyz, 1.5, centroid, inertia);
    const std::size_t before = submitted().size();

    manager.syncCoord();
    srci::api::FrameData f;
    ASSERT_TRUE(manager.getFrameData(2, f).isDone());
    EXPECT_DOUBLE_EQ(f.x, 100.0);
    EXPECT_DOUBLE_EQ(f.y, -200.0);
    EXPECT_DOUBLE_EQ(f.z, 300.0);
    EXPECT_DOUBLE_EQ(f.rx, 90.0);
    EXPECT_DOUBLE_EQ(f.ry, 0.0);
    EXPECT_DOUBLE_EQ(f.rz, 180.0);
    EXPECT_EQ(f.timestamp, stamp) << "the timestamp stays";
    EXPECT_EQ(f.referenceFrame, 4) << "the reference frame stays";
    srci::api::ToolData t;
    ASSERT_TRUE(manager.getToolData(5, t).isDone());
    EXPECT_DOUBLE_EQ(t.x, 10.0);
    EXPECT_DOUBLE_EQ(t.y, 20.0);
    EXPECT_DOUBLE_EQ(t.z, 30.0);
    EXPECT_DOUBLE_EQ(t.rx, 0.0);
    EXPECT_DOUBLE_EQ(t.ry, 45.0);
    EXPECT_DOUBLE_EQ(t.rz, 0.0);
    EXPECT_EQ(t.id, 9);
    srci::api::LoadData l;
    ASSERT_TRUE(manager.getLoadData(5, l).isDone());
    EXPECT_DOUBLE_EQ(l.mass, 1.5);
    EXPECT_DOUBLE_EQ(l.x, 4.0);
    EXPECT_DOUBLE_EQ(l.y, 0.0);
    EXPECT_DOUBLE_EQ(l.z, 6.0);
    // Every other number now exists in the workcell, from the tables.
    for (int n = 0; n < 20; ++n) {
        EXPECT_TRUE(cell->findCoordTcp("srci_tool_" + std::to_string(n))) << n;
        EXPECT_TRUE(cell->findCoordUser("srci_frame_" + std::to_string(n))) << n;
    }
    std::vector<std::shared_ptr<Task>> tasks;
    std::vector<std::string> kinds = submitted(&tasks);
    ASSERT_EQ(kinds.size(), before + 1);
    EXPECT_EQ(kinds.back(), "5/23");
    EXPECT_TRUE(tasks.back()->needSync());

    // Nothing to write: nothing saved.
    manager.syncCoord();
    EXPECT_EQ(submitted().size(), before + 1);
    // A deleted tool comes back from the table, and the project is saved.
    ASSERT_EQ(cell->deleteCoordTcp("srci_tool_5"), 0);
    manager.syncCoord();
    const auto back = cell->findCoordTcp("srci_tool_5");
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->xyz[0], 0.01);
    EXPECT_DOUBLE_EQ(back->rpy[1], PI / 4);
    EXPECT_DOUBLE_EQ(back->mass, 1.5);
    EXPECT_DOUBLE_EQ(back->centroid[2], 0.006);
    kinds = submitted();
    ASSERT_EQ(kinds.size(), before + 2);
    EXPECT_EQ(kinds.back(), "5/23");
    clearCell();
}

}  // namespace
