// The tasks that enable and disable external axes and configured schemes,
// run as the arm cycle runs them (the axes' inputs and the schemes' active
// flags updated first, then one run per 4 ms cycle): in which cycle they
// end, how, with which record, what they leave the axes asking for, that
// every one of them ends within its counted time limit, and that a run
// allocates nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "EAxisBusFixture.h"
#include "TaskTestSupport.h"
#include "control/task/RobotService.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/power/DriveTaskSupport.h"
#include "control/task/power/PowerTaskLinks.h"

namespace rc::control::eaxistest {
namespace {

using v::busdevice::NCAxis;

// Counted limits: 0.004 s added per counted cycle from 0 first exceeds 10 s
// on the 2501st addition (double summation).
constexpr int kCountsToTimeOut = 2501;

// The motion controller's reconfiguration, counted.
class CountingControllers : public PowerControllers {
public:
    void configMoveControl() override { ++configs; }
    void initMotionController() override {}
    int configs = 0;
};

// The arm cycle's order: the axes' inputs and the schemes' active flags,
// the task's run, the axes' outputs. The axes answer as the simulated axis
// does (`live`), or the bus brings nothing new (a drive that never reports
// anything: no new mode, the schemes' flags as they were).
struct Cycle {
    EAxisBus& bus;
    bool live = true;

    int runUntilEnd(Task& task, int limit = kCountsToTimeOut + 10) {
        int cycle = 0;
        while (!task.isEnded() && cycle < limit) {
            ++cycle;
            if (live) {
                for (auto& c : bus.controls) c->inputUpdate();
                for (const auto& s : GlobalValue::s_eaxis_scheme_vec) s->updateActiveState();
                for (const auto& s : GlobalValue::s_virtual_eaxis_scheme) s->updateActiveState();
            }
            task.run(nullptr);
            if (live)
                for (auto& c : bus.controls) c->outputSend();
        }
        return cycle;
    }
};

// Brings an axis to `status` through its own requests, as a simulated axis.
void bringTo(EAxisControl& axis, NCAxis::NCAxisStatus status) {
    axis.switchPower(status != NCAxis::Off);
    axis.inputUpdate();
    if (status == NCAxis::Enabled) {
        axis.setMotionMode(NCAxis::kCyclicPosition);
        (void)axis.enable();
        axis.outputSend();
        axis.inputUpdate();  // the drive reports the mode it was sent
        ASSERT_EQ(axis.getMotionMode(), NCAxis::kCyclicPosition);
    }
    ASSERT_EQ(axis.getAxisStatus(), status);
}

class EAxisEnableTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = PowerTaskLinks::controllers();
        PowerTaskLinks::setControllers(&controllers);
        drainErrors();
    }
    void TearDown() override {
        PowerTaskLinks::setControllers(saved);
        drainErrors();
    }
    CountingControllers controllers;
    PowerControllers* saved = nullptr;
};

template <class T>
std::shared_ptr<T> named(const std::string& name) {
    auto t = std::make_shared<T>();
    t->fromString(R"({"task":"x","req":{"name":")" + name + R"("}})");
    return t;
}

// The bus of every case: "track" and "lift" (linear) in the configured
// scheme "gantry", "turn" (rotary) alone, so in its virtual scheme.
struct Cell {
    Cell() : bus({{"track", 0}, {"lift", 0}, {"turn", 1}}) {
        bus.configure("gantry", {0, 1});
        GlobalValue::s_virtual_eaxis_scheme.clear();
        auto v = std::make_shared<EAxisScheme>(bus.bus->eaxis_controls, 0.004);
        v->setEAxisSchemeName("virtual_turn_scheme");
        v->clearEAxisIndex();
        v->setEAxisIndex(0, 2);
        EAxisScheme::EAxisSchemeParam p;
        p.type = 1;
        p.dof = 1;
        EXPECT_EQ(v->setEAxisSchemeParam(p), 0);
        GlobalValue::s_virtual_eaxis_scheme.push_back(v);
        EAxisBus::handOver();
        drainErrors();
    }
    EAxisBus bus;
};

struct Outcome {
    int cycles;
    Task::StateTask end;
    const char* message;  // null: no record
    const char* detail;
};

void expectOutcome(Task& task, int cycles, const Outcome& o) {
    EXPECT_EQ(cycles, o.cycles);
    EXPECT_TRUE(task.isEnded());
    EXPECT_EQ(task.getTaskState(), o.end);
    const std::vector<RCError> errors = drainErrors();
    if (o.message != nullptr) {
        expectRecord(errors, o.message, o.detail);
    } else {
        EXPECT_TRUE(errors.empty()) << errors.size();
    }
}

TEST_F(EAxisEnableTasksTest, EnablingOneAxis) {
    struct Case {
        const char* name;
        const char* axis;
        NCAxis::NCAxisStatus start;
        bool live;
        Outcome outcome;
        int configs;  // motion controller reconfigurations
    };
    // Cycle 1 runs the simulation switch; from cycle 2 the reset phase; the
    // enable phase starts the cycle after the axis was found (cycle 3); the
    // drive reports the commanded mode in the cycle after it was sent.
    const Case cases[] = {
        {"an enabled axis of the configured scheme", "lift", NCAxis::Enabled, true, {4, Task::Finished, nullptr, ""},
         1},
        {"a powered axis outside every configured scheme", "turn", NCAxis::Powered, true,
         {4, Task::Finished, nullptr, ""}, 1},
        {"a name nobody carries", "nowhere", NCAxis::Powered, true,
         {2, Task::Error, "Target eaxis not found", ""}, 0},
        {"an axis that never powers", "track", NCAxis::Off, true,
         {1 + kCountsToTimeOut, Task::Error, "EAxis enable fail", "EAxis reset fail, 0x0"}, 0},
        {"an axis that never reports its mode", "track", NCAxis::Powered, false,
         {2 + kCountsToTimeOut, Task::Error, "EAxis enable fail", "Task timeout"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell;
        for (auto& a : cell.bus.controls) bringTo(*a, c.start);
        controllers.configs = 0;
        Cycle cycle{cell.bus, c.live};
        auto task = named<enableEAxisTask>(c.axis);
        expectOutcome(*task, cycle.runUntilEnd(*task), c.outcome);
        EXPECT_EQ(controllers.configs, c.configs);
        if (c.outcome.end == Task::Finished) {
            EXPECT_GE(c.outcome.cycles, 3);
            EXPECT_TRUE(task->simulation->isEnded());
        }
    }
}

// After an enable time-out the axis asks for no power and to be disabled.
TEST_F(EAxisEnableTasksTest, AnEnableTimeOutSwitchesTheAxisOff) {
    Cell cell;
    EAxisControl& track = cell.bus.axis(0);
    bringTo(track, NCAxis::Powered);
    Cycle cycle{cell.bus, false};
    auto task = named<enableEAxisTask>("track");
    cycle.runUntilEnd(*task);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_FALSE(track.powerRequested());
    EXPECT_TRUE(task->inScheme);
    EXPECT_EQ(task->schemeIndex, 0);
    EXPECT_EQ(task->axisIndex, 0);
}

// Found in the configured scheme, the axis's commands start from where it
// stands (entry 3 × scheme + slot); in a virtual scheme, the virtual entry.
TEST_F(EAxisEnableTasksTest, EnablingSynchronisesTheAxisCommands) {
    struct Case {
        const char* axis;
        bool isVirtual;
        std::size_t entry;
    };
    const Case cases[] = {{"lift", false, 1}, {"turn", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        Cell cell;
        for (auto& a : cell.bus.controls) bringTo(*a, NCAxis::Powered);
        RobotState& s = cell.bus.state;
        auto& pos = c.isVirtual ? s.virtualEaxisCommandPosition : s.eaxisCommandPosition;
        auto& vel = c.isVirtual ? s.virtualEaxisCommandVelocity : s.eaxisCommandVelocity;
        auto& acc = c.isVirtual ? s.virtualEaxisCommandAcceleration : s.eaxisCommandAcceleration;
        auto& fb = c.isVirtual ? s.virtualEaxisPosition : s.eaxisPosition;
        fb[c.entry] = 0.375;
        pos[c.entry] = 9.0;
        vel[c.entry] = 1.0;
        acc[c.entry] = 2.0;
        Cycle cycle{cell.bus};
        auto task = named<enableEAxisTask>(c.axis);
        cycle.runUntilEnd(*task);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(pos[c.entry], 0.375);
        EXPECT_EQ(vel[c.entry], 0.0);
        EXPECT_EQ(acc[c.entry], 0.0);
        EXPECT_EQ(task->inVirtual, c.isVirtual);
    }
}

TEST_F(EAxisEnableTasksTest, DisablingOneAxisEndsWithinItsLimit) {
    struct Case {
        const char* name;
        const char* axis;
        NCAxis::NCAxisStatus start;
        Outcome outcome;
    };
    // Cycle 1 runs the simulation switch, cycle 2 finds it ended; the
    // disabling starts in cycle 3.
    const Case cases[] = {
        {"an enabled axis of the configured scheme", "track", NCAxis::Enabled, {3, Task::Finished, nullptr, ""}},
        {"an enabled axis outside the configured schemes", "turn", NCAxis::Enabled,
         {3, Task::Finished, nullptr, ""}},
        {"a name nobody carries", "nowhere", NCAxis::Enabled, {3, Task::Error, "Target eaxis not found", ""}},
        // Off never reports powered: no longer a wait without end.
        {"an axis that is off", "track", NCAxis::Off,
         {2 + kCountsToTimeOut, Task::Error, "EAxis disable fail", "Task timeout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell;
        for (auto& a : cell.bus.controls) bringTo(*a, c.start);
        Cycle cycle{cell.bus};
        auto task = named<disableEAxisTask>(c.axis);
        expectOutcome(*task, cycle.runUntilEnd(*task), c.outcome);
        if (std::string(c.axis) != "nowhere") {
            EXPECT_FALSE(cell.bus.axis(c.axis == std::string("turn") ? 2 : 0).powerRequested());
        }
    }
}

TEST_F(EAxisEnableTasksTest, EnablingAndDisablingASchemeEndWithinTheirLimits) {
    enum class Kind { Enable, Disable };
    struct Case {
        const char* name;
        Kind kind;
        bool schemes;  // the configured scheme exists
        const char* scheme;
        NCAxis::NCAxisStatus start;
        bool live;
        Outcome outcome;
    };
    const Case cases[] = {
        {"enable: both axes answer", Kind::Enable, true, "gantry", NCAxis::Powered, true,
         {4, Task::Finished, nullptr, ""}},
        {"enable: no configured scheme", Kind::Enable, false, "gantry", NCAxis::Powered, true,
         {1, Task::Error, "Enable eaxis scheme error", "No eaxis scheme exists"}},
        {"enable: no such scheme", Kind::Enable, true, "portal", NCAxis::Powered, true,
         {1, Task::Error, "Enable eaxis scheme error", "Target eaxis scheme not found"}},
        {"enable: the axes never report their mode", Kind::Enable, true, "gantry", NCAxis::Powered, false,
         {1 + kCountsToTimeOut, Task::Error, "EAxis scheme enable fail", "Task timeout"}},
        {"disable: both axes answer", Kind::Disable, true, "gantry", NCAxis::Enabled, true,
         {4, Task::Finished, nullptr, ""}},
        {"disable: no configured scheme", Kind::Disable, false, "gantry", NCAxis::Enabled, true,
         {1, Task::Error, "Disable eaxis scheme error", "No eaxis scheme exists"}},
        {"disable: no such scheme", Kind::Disable, true, "portal", NCAxis::Enabled, true,
         {3, Task::Error, "Disable eaxis scheme error", "Target eaxis scheme not found"}},
        // A scheme whose axes never report anything new stays active: no
        // longer a wait without end.
        {"disable: the scheme stays active", Kind::Disable, true, "gantry", NCAxis::Enabled, false,
         {2 + kCountsToTimeOut, Task::Error, "EAxis scheme disable fail", "Task timeout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell cell;
        for (auto& a : cell.bus.controls) bringTo(*a, c.start);
        for (const auto& s : GlobalValue::s_eaxis_scheme_vec) s->updateActiveState();
        if (!c.schemes) GlobalValue::s_eaxis_scheme_vec.clear();
        EAxisBus::handOver();
        controllers.configs = 0;
        Cycle cycle{cell.bus, c.live};
        std::shared_ptr<Task> task;
        if (c.kind == Kind::Enable) {
            task = named<enableEAxisSchemeTask>(c.scheme);
        } else {
            task = named<disableEAxisSchemeTask>(c.scheme);
        }
        expectOutcome(*task, cycle.runUntilEnd(*task), c.outcome);
        if (!c.schemes || std::string(c.scheme) != "gantry") continue;
        EXPECT_EQ(controllers.configs, c.kind == Kind::Enable ? 1 : 0);
        EAxisScheme& gantry = *GlobalValue::s_eaxis_scheme_vec[0];
        const bool poweredAfter = c.kind == Kind::Enable && c.outcome.end == Task::Finished;
        for (int j = 0; j < 2; ++j) EXPECT_EQ(gantry.getEAxis(j)->powerRequested(), poweredAfter) << j;
        EXPECT_EQ(gantry.getEAxisSchemeActiveState(), c.live ? poweredAfter : c.kind == Kind::Disable);
    }
}

// The tenth and later cycles of every task (the waits) allocate nothing.
TEST_F(EAxisEnableTasksTest, WaitingRunsAllocateNothing) {
    Cell cell;
    for (auto& a : cell.bus.controls) bringTo(*a, NCAxis::Powered);
    std::vector<std::shared_ptr<Task>> tasks = {named<enableEAxisTask>("track"), named<disableEAxisTask>("track"),
                                                named<enableEAxisSchemeTask>("gantry"),
                                                named<disableEAxisSchemeTask>("gantry")};
    cell.bus.axis(0).switchPower(false);
    for (auto& t : tasks) {
        for (int i = 0; i < 10; ++i) t->run(nullptr);
    }
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i)
        for (auto& t : tasks) t->run(nullptr);
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(EAxisEnableTasksTest, DescriptionsAndCopies) {
    auto task = named<enableEAxisTask>("track1");
    EXPECT_EQ(task->getDescribe(), "enableEAxisTask:value:name:track1");
    EXPECT_EQ(named<disableEAxisTask>("a")->getDescribe(), "disableEAxisTask:value:name:a");
    EXPECT_EQ(named<enableEAxisSchemeTask>("g")->getDescribe(), "enableEAxisSchemeTask:value:name:g");
    EXPECT_EQ(named<disableEAxisSchemeTask>("g")->getDescribe(), "disableEAxisSchemeTask:value:name:g");
    task->simulation->run(nullptr);
    ASSERT_TRUE(task->simulation->isEnded());
    auto copy = std::static_pointer_cast<enableEAxisTask>(task->copy());
    EXPECT_EQ(copy->name, "track1");
    EXPECT_NE(copy->simulation, task->simulation);
    EXPECT_FALSE(copy->simulation->isEnded());
    enableEAxisTask refused;
    EXPECT_THROW(refused.fromString(R"({"task":"enableEAxis","req":{"name":3}})"), std::logic_error);
}

// The robot's enable and disable tasks hand every configured scheme marked
// for automatic enabling, and only those, to a scheme task of their own,
// submitted internally without waiting.
TEST_F(EAxisEnableTasksTest, SchemesMarkedForAutomaticEnablingFollowTheArm) {
    EAxisBus bus({{"track", 0}, {"lift", 0}, {"turn", 1}});
    EAxisScheme& first = bus.configure("gantry", {0});
    bus.configure("turntable", {2}, 1);
    EAxisScheme& third = bus.configure("rail", {1});
    for (EAxisScheme* s : {&first, &third}) {
        EAxisScheme::EAxisSchemeParam p = s->getEAxisSchemeParam();
        p.auto_enable = true;
        ASSERT_EQ(s->setEAxisSchemeParam(p), 0);
    }
    test::resetRobotState();
    auto dispatcher = std::make_shared<TaskDispatcher>();
    auto armCycle = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{23, 6}, {23, 7}});
    dispatcher->addHandler(armCycle);
    RobotService::registerTaskDispatcher(dispatcher);
    dispatcher->activate();

    struct Case {
        bool enable;
        int sub;
    };
    for (const Case& c : {Case{true, 6}, Case{false, 7}}) {
        SCOPED_TRACE(c.sub);
        DriveTaskSupport::submitSchemeFollowUps(c.enable);
        std::vector<std::string> names;
        std::shared_ptr<Task> t;
        while (armCycle->take(t)) {
            EXPECT_EQ(t->getSubtaskType(), c.sub);
            EXPECT_EQ(t->source.load(), Task::Internal);
            EXPECT_EQ(t->block.load(), Task::NonBlock);
            names.push_back(t->getDescribe());
        }
        const std::string prefix = c.enable ? "enableEAxisSchemeTask:value:name:" : "disableEAxisSchemeTask:value:name:";
        EXPECT_EQ(names, (std::vector<std::string>{prefix + "gantry", prefix + "rail"}));
    }
    dispatcher->deactivate();
    RobotService::registerTaskDispatcher(nullptr);
    TaskDispatcher::setAdmissionInputsReader(nullptr);
}

}  // namespace
}  // namespace rc::control::eaxistest
