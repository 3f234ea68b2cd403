// The external-axis scheme tasks and the calibrations (how every name reads
// its request: task/test/SetupRequestTest): schemes are added,
// set, listed, read and deleted with the robot state, the virtual schemes
// and the document following; the scheme document round-trips, an added
// but unset scheme included; the calibrations recover a track's frame and
// DH rows and the axes' offsets from generated points, with and without
// noise, and refuse what they cannot store without touching a document; a
// scheme change racing the arm cycle is seen whole.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "EAxisBusFixture.h"
#include "TempDir.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/DataBlock.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/VirtualEAxisSchemes.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/eaxis/EAxisSchemeTasks.h"
#include "control/task/mode/SwitchSimulationTask.h"
#include "control/task/power/PowerTaskLinks.h"
#include "mbl/Frame.h"
#include "mbl/Constants.h"

namespace rc::control::eaxistest {
namespace {

using v::mbl::PI;
constexpr char kSchemeTopology[] = "scheme_cell";

class SchemeConfigCounter : public PowerControllers {
public:
    void configMoveControl() override { ++configs; }
    void initMotionController() override {}
    std::atomic<int> configs{0};
};

rapidjson::Document schemeParse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    return d;
}

// No record was raised; the first one is shown when one was.
void schemeNoRecord() {
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(errors.empty()) << errors.size() << " records, the first: " << errors[0].message << " / "
                                << errors[0].detail;
}

// Moves a simulated axis to `q` (m or rad) through its own cycles.
void schemePlace(EAxisControl& axis, double q) {
    bool on = true;
    axis.switchSimulation(on);
    for (int cycle = 0; cycle < 3; ++cycle) {
        axis.setPosition(q);
        axis.outputSend();
        axis.inputUpdate();
    }
}

class EAxisSchemeTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        fs->setParentPath(home.path());
        // A copy: the settings save back to the file they were read from.
        fs->getSystemSetting()->readFromFile(
            brix::test::copyInto(home, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        fs->getSystemSetting()->setTopology(kSchemeTopology);
        project = fs->getSystemSetting()->getProject();  // the template's
        ASSERT_FALSE(project.empty());
        std::filesystem::create_directories(home.path() + "/topology/" + kSchemeTopology);
        std::filesystem::create_directories(home.path() + "/project/" + project);
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getEAxisSchemeConfig()->clearEAxisSchemeParam();
        PowerTaskLinks::setControllers(&controllers);
        drainErrors();
    }
    void TearDown() override {
        PowerTaskLinks::setControllers(nullptr);
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getEAxisSchemeConfig()->clearEAxisSchemeParam();
        fs->setParentPath(savedHome);
        drainErrors();
    }

    std::string schemeFile() const { return home.path() + "/project/" + project + "/eaxis_scheme_config.json"; }
    std::string axisFile() const { return home.path() + "/topology/" + kSchemeTopology + "/eaxis_config.json"; }

    template <class T>
    std::shared_ptr<T> runTask(const std::string& req) {
        auto t = std::make_shared<T>();
        t->fromString(R"({"task":"x","id":5,"req":)" + req + "}");
        t->run(nullptr);
        return t;
    }
    Task::StateTask add(const std::string& name) {
        return runTask<addEAxisSchemeTask>(R"({"name":")" + name + R"("})")->getTaskState();
    }
    // A scheme of `type` over the named axes, DH rows zero, base `base`.
    Task::StateTask set(const std::string& name, std::vector<std::string> axes, int type = 0, int install = 0,
                        const std::string& base = "[0,0,0,0,0,0]") {
        std::string links, dh;
        for (std::size_t i = 0; i < axes.size(); ++i) {
            links += (i ? "," : "") + ("\"" + axes[i] + "\"");
            dh += i ? ",[0,0,0,0]" : "[0,0,0,0]";
        }
        return runTask<setEAxisSchemeParamTask>(R"({"name":")" + name + R"(","type":)" + std::to_string(type) +
                                                R"(,"dof":)" + std::to_string(axes.size()) + R"(,"axis_link":[)" +
                                                links + R"(],"dh":[)" + dh + R"(],"base":)" + base +
                                                R"(,"install":)" + std::to_string(install) + "}")
            ->getTaskState();
    }
    std::vector<std::string> virtualNames() const {
        std::vector<std::string> out;
        for (const auto& s : GlobalValue::s_virtual_eaxis_scheme) out.push_back(s->getEAxisSchemeName());
        return out;
    }

    brix::test::TempDir home{"eaxisscheme"};
    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    std::string project;
    SchemeConfigCounter controllers;
};

// ---- requests ----

TEST_F(EAxisSchemeTasksTest, SchemeRequestIsReadIntoTheRecord) {
    setEAxisSchemeParamTask t;
    t.fromString(R"({"task":"setEAxisSchemeParam","id":2,"req":{"name":"rail","type":1,"dof":2,)"
                 R"("axis_link":["a","b","ignored"],"dh":[[0.1,0.2,0.3,0.4],[1,2,3,4,5]],)"
                 R"("base":[1,2,3,0.1,0.2,0.3,9],"install":1,"auto_enable":true}})");
    EXPECT_EQ(t.name, "rail");
    EXPECT_EQ(t.param.type, 1);
    EXPECT_EQ(t.param.dof, 2);
    EXPECT_EQ(t.param.axis_name[0], "a");
    EXPECT_EQ(t.param.axis_name[1], "b");
    EXPECT_EQ(t.param.axis_name[2], "");  // at and above dof: the prototype's
    EXPECT_EQ(t.param.dh[1][3], 4.0);
    EXPECT_EQ(t.param.dh[2][0], 0.0);
    EXPECT_EQ(t.param.base[5], 0.3);
    EXPECT_TRUE(t.param.auto_enable);
    EXPECT_EQ(t.getDescribe(),
              "setEAxisSchemeParamTask:value:,name:rail,type:1,axis_name:{a,b,},base:{1.000000,2.000000,3.000000,"
              "0.100000,0.200000,0.300000},dh:{{0.100000,0.200000,0.300000,0.400000},{1.000000,2.000000,3.000000,"
              "4.000000},{0.000000,0.000000,0.000000,0.000000}},dof:2,install:1,auto_enable:1");
    setEAxisSchemeParamTask absent;
    absent.fromString(R"({"task":"setEAxisSchemeParam","req":{"name":"rail","dof":0,"axis_link":[],"dh":[],)"
                      R"("base":[0,0,0,0,0,0],"auto_enable":"true"}})");
    EXPECT_FALSE(absent.param.auto_enable);
    EXPECT_EQ(absent.param.install, 0);  // a missing integer reads 0
}

// ---- configuration ----

TEST_F(EAxisSchemeTasksTest, AddRefusesTheFourthAndDuplicatesAndEntersTheDocument) {
    EAxisBus bus({{"a1", 0}, {"a2", 0}});
    rebuildVirtualEAxisSchemeList();
    struct SchemeAddCase {
        const char* name;
        Task::StateTask end;
        const char* detail;
    } const cases[] = {
        {"s1", Task::Finished, nullptr},
        {"s1", Task::Error, "Eaxis scheme already exists"},
        {"", Task::Finished, nullptr},  // an empty name is a name
        {"s3", Task::Finished, nullptr},
        {"s4", Task::Error, "Eaxis scheme number over limit"},
        {"s1", Task::Error, "Eaxis scheme number over limit"},  // the limit is checked first
    };
    for (const SchemeAddCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int configsBefore = controllers.configs.load();
        EXPECT_EQ(add(c.name), c.end);
        const std::vector<RCError> errors = drainErrors();
        if (c.detail) {
            expectRecord(errors, "Add eaxis scheme error", c.detail);
            EXPECT_EQ(controllers.configs.load(), configsBefore);
        } else {
            EXPECT_TRUE(errors.empty()) << errors[0].message << " / " << errors[0].detail;
            EXPECT_EQ(controllers.configs.load(), configsBefore + 1);
            EXPECT_TRUE(fs->getEAxisSchemeConfig()->findEAxisScheme(c.name));
        }
    }
    ASSERT_EQ(GlobalValue::s_eaxis_scheme_vec.size(), 3u);
    EXPECT_FALSE(fs->getEAxisSchemeConfig()->findEAxisScheme("s4"));
    // Added schemes hold no axis: every axis keeps its virtual scheme.
    EXPECT_EQ(virtualNames(), (std::vector<std::string>{"virtual_a1_scheme", "virtual_a2_scheme"}));
    EXPECT_TRUE(std::filesystem::exists(schemeFile()));

    auto list = runTask<getEAxisSchemeListTask>("{}");
    const rapidjson::Document reply = schemeParse(list->toString());
    ASSERT_TRUE(reply["res"]["eaxis_scheme_list"].IsArray());
    const auto& names = reply["res"]["eaxis_scheme_list"];
    ASSERT_EQ(names.Size(), 3u);
    EXPECT_STREQ(names[0].GetString(), "s1");
    EXPECT_STREQ(names[1].GetString(), "");
    EXPECT_STREQ(names[2].GetString(), "s3");
}

// Setting binds the named bus axes, which leave their virtual schemes; a
// name no axis carries ends the scheme's axes there while the document
// keeps what was asked; a refused record changes neither the document nor
// the robot state.
// A set never rewrites a listed scheme: a new one takes its place, so a
// reader still holding the old one (a cycle's view) reads the old record
// whole; a refused set leaves the listed one in place.
TEST_F(EAxisSchemeTasksTest, SetReplacesTheListedSchemeAndLeavesTheOldOneWhole) {
    EAxisBus bus({{"a1", 0}, {"a2", 0}});
    ASSERT_EQ(add("rail"), Task::Finished);
    ASSERT_EQ(set("rail", {"a1"}), Task::Finished);
    drainErrors();
    const std::shared_ptr<EAxisScheme> before = GlobalValue::s_eaxis_scheme_vec[0];
    ASSERT_EQ(set("rail", {"a1", "a2"}), Task::Finished);
    const std::shared_ptr<EAxisScheme> after = GlobalValue::s_eaxis_scheme_vec[0];
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(before->getEAxisSchemeDof(), 1);
    EXPECT_EQ(before->getEAxisSchemeParam().axis_name[1], "");
    EXPECT_EQ(after->getEAxisSchemeDof(), 2);
    EXPECT_EQ(after->getEAxisSchemeParam().axis_name[1], "a2");
    EXPECT_EQ(after->getEAxisSchemeName(), "rail");
    EXPECT_EQ(after->getEAxis(1), &bus.axis(1));
    EXPECT_EQ(set("rail", {"a1", "a2"}, 1), Task::Error);  // linear axes under a rotary record
    drainErrors();
    EXPECT_EQ(GlobalValue::s_eaxis_scheme_vec[0].get(), after.get());
    EXPECT_EQ(after->getEAxisSchemeParam().type, 0);
}

TEST_F(EAxisSchemeTasksTest, SetBindsAxesMovesVirtualSchemesAndStoresTheRecord) {
    EAxisBus bus({{"a1", 0}, {"a2", 0}, {"r1", 1}});
    schemePlace(bus.axis(0), 0.125);
    rebuildVirtualEAxisSchemeList();
    ASSERT_EQ(add("rail"), Task::Finished);
    drainErrors();

    EXPECT_EQ(set("rail", {"a1", "nowhere"}), Task::Finished);
    schemeNoRecord();
    EAxisScheme& rail = *GlobalValue::s_eaxis_scheme_vec[0];
    EXPECT_EQ(rail.getEAxisSchemeDof(), 1);
    EXPECT_EQ(rail.getEAxis(0), &bus.axis(0));
    EXPECT_EQ(virtualNames(), (std::vector<std::string>{"virtual_a2_scheme", "virtual_r1_scheme"}));
    EXPECT_EQ(fs->getEAxisSchemeConfig()->getEAxisSchemeParam("rail").dof, 2);
    EXPECT_EQ(fs->getEAxisSchemeConfig()->getEAxisSchemeParam("rail").axis_name[1], "nowhere");
    EXPECT_NEAR(bus.state.eaxisCommandPosition[0], 0.125, 1e-9);

    auto get = runTask<getEAxisSchemeParamTask>(R"({"name":"rail"})");
    EXPECT_EQ(get->getTaskState(), Task::Finished);
    const rapidjson::Document reply = schemeParse(get->toString());
    const auto& res = reply["res"];
    EXPECT_TRUE(res["success"].GetBool());
    EXPECT_EQ(res["dof"].GetUint(), 2u);
    ASSERT_EQ(res["axis_link"].Size(), 2u);
    EXPECT_STREQ(res["axis_link"][1].GetString(), "nowhere");
    EXPECT_EQ(res["dh"].Size(), 3u);  // all rows, whatever the axis count
    EXPECT_EQ(res["base"].Size(), 6u);
    EXPECT_EQ(res["install"].GetInt(), 0);
    EXPECT_FALSE(res["auto_enable"].GetBool());
    EXPECT_FALSE(res.HasMember("name"));

    // Linear axes under a rotary record: refused, nothing else changes.
    bus.state.eaxisCommandPosition[0] = 7.0;
    EXPECT_EQ(set("rail", {"a2"}, 1), Task::Error);
    expectRecord(drainErrors(), "External axis config error", "Target external axis type not supports to scheme");
    EXPECT_EQ(fs->getEAxisSchemeConfig()->getEAxisSchemeParam("rail").type, 0);
    EXPECT_EQ(bus.state.eaxisCommandPosition[0], 7.0);
    EXPECT_EQ(rail.getEAxis(0), &bus.axis(0));

    struct SchemeLookupCase {
        const char* label;
        std::function<Task::StateTask()> call;
        const char* message;
        const char* detail;
    } const misses[] = {
        {"set, no such scheme", [&] { return set("RAIL", {"a1"}); }, "Set eaxis scheme parameters error",
         "Target eaxis scheme not found"},
        {"get, no such scheme", [&] { return runTask<getEAxisSchemeParamTask>(R"({"name":"x"})")->getTaskState(); },
         "Get eaxis scheme parameters error", "Target eaxis scheme not found"},
        {"delete, no such scheme",
         [&] { return runTask<deleteEAxisSchemeTask>(R"({"name":"x"})")->getTaskState(); },
         "Delete eaxis scheme error", "Target eaxis scheme not fount"},
    };
    for (const SchemeLookupCase& c : misses) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.call(), Task::Error);
        expectRecord(drainErrors(), c.message, c.detail);
    }
}

// A scheme carrying the robot moves its base by the chain end's
// displacement: a one-axis track whose base is turned a quarter turn about
// x moves along -y; the robot's base is at the origin.
TEST_F(EAxisSchemeTasksTest, CarriedBaseFollowsTheTrackAndDeleteMovesTheRowsUp) {
    EAxisBus bus({{"a1", 0}, {"a2", 0}});
    schemePlace(bus.axis(0), 0.25);
    schemePlace(bus.axis(1), -0.4);
    rebuildVirtualEAxisSchemeList();
    ASSERT_EQ(add("carrier"), Task::Finished);
    ASSERT_EQ(add("second"), Task::Finished);
    ASSERT_EQ(set("carrier", {"a1"}, 0, 1, "[0.1,0,0," + std::to_string(PI / 2) + ",0,0]"), Task::Finished);
    ASSERT_EQ(set("second", {"a2"}), Task::Finished);
    schemeNoRecord();
    const std::array<double, 6> expected{0.0, -0.25, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(bus.state.eaxisBasePose[i], expected[i], 1e-6) << i;
        EXPECT_NEAR(bus.state.eaxisBasePoseQuery[i], expected[i], 1e-6) << i;
    }
    EXPECT_NEAR(bus.state.eaxisCommandPosition[3], -0.4, 1e-9);

    bus.state.eaxisCommandPosition[4] = 0.75;  // a row left behind keeps its values
    auto del = runTask<deleteEAxisSchemeTask>(R"({"name":"carrier"})");
    EXPECT_EQ(del->getTaskState(), Task::Finished);
    ASSERT_EQ(GlobalValue::s_eaxis_scheme_vec.size(), 1u);
    EXPECT_EQ(GlobalValue::s_eaxis_scheme_vec[0]->getEAxisSchemeName(), "second");
    EXPECT_NEAR(bus.state.eaxisCommandPosition[0], -0.4, 1e-9);
    EXPECT_EQ(bus.state.eaxisCommandPosition[4], 0.75);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(bus.state.eaxisBasePose[i], 0.0) << i;
        EXPECT_NEAR(bus.state.eaxisBasePoseQuery[i], expected[i], 1e-6) << i;
    }
    EXPECT_FALSE(fs->getEAxisSchemeConfig()->findEAxisScheme("carrier"));
    EXPECT_EQ(virtualNames(), (std::vector<std::string>{"virtual_a1_scheme"}));

    ASSERT_EQ(runTask<deleteEAxisSchemeTask>(R"({"name":"second"})")->getTaskState(), Task::Finished);
    EXPECT_EQ(runTask<deleteEAxisSchemeTask>(R"({"name":"second"})")->getTaskState(), Task::Error);
    EXPECT_EQ(set("second", {"a2"}), Task::Error);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_STREQ(errors[0].detail, "No eaxis scheme exists");
    EXPECT_STREQ(errors[1].detail, "No eaxis scheme exists");
}

// What the tasks save reads back into the same records, an added scheme
// that never got its axes included, and a restart builds the same schemes
// from it without an error.
TEST_F(EAxisSchemeTasksTest, TheSchemeDocumentRoundTripsAddedButUnsetSchemesIncluded) {
    EAxisBus bus({{"a1", 0}, {"a2", 0}});
    rebuildVirtualEAxisSchemeList();
    ASSERT_EQ(add("unset"), Task::Finished);
    ASSERT_EQ(add("gantry"), Task::Finished);
    ASSERT_EQ(runTask<setEAxisSchemeParamTask>(
                  R"({"name":"gantry","type":0,"dof":2,"axis_link":["a1","a2"],)"
                  R"("dh":[[0.1,0.2,0.3,0.4],[0.5,-0.6,0.7,-0.8]],"base":[1,-2,3,0.1,-0.2,0.3],)"
                  R"("install":1,"auto_enable":true})")
                  ->getTaskState(),
              Task::Finished);
    schemeNoRecord();

    EAxisSchemeConfig reread;
    reread.readFromFile(schemeFile().c_str());
    const auto before = fs->getEAxisSchemeConfig()->getEAxisSchemeParamList();
    const auto after = reread.getEAxisSchemeParamList();
    ASSERT_EQ(after.size(), 2u);
    for (const auto& [name, p] : before) {
        SCOPED_TRACE(name);
        ASSERT_EQ(after.count(name), 1u);
        const EAxisScheme::EAxisSchemeParam& q = after.at(name);
        EXPECT_EQ(q.type, p.type);
        EXPECT_EQ(q.axis_name, p.axis_name);
        EXPECT_EQ(q.base, p.base);
        EXPECT_EQ(q.dh, p.dh);
        EXPECT_EQ(q.dof, p.dof);
        EXPECT_EQ(q.install, p.install);
        EXPECT_EQ(q.auto_enable, p.auto_enable);
    }
    EXPECT_EQ(after.at("gantry").dh[1][1], -0.6);
    EXPECT_TRUE(after.at("gantry").auto_enable);

    rebuildEAxisSchemeList(after);
    rebuildVirtualEAxisSchemeList();
    schemeNoRecord();
    ASSERT_EQ(GlobalValue::s_eaxis_scheme_vec.size(), 2u);
    EXPECT_EQ(GlobalValue::s_eaxis_scheme_vec[0]->getEAxisSchemeName(), "gantry");
    EXPECT_EQ(GlobalValue::s_eaxis_scheme_vec[0]->getEAxisSchemeDof(), 2);
    EXPECT_EQ(GlobalValue::s_eaxis_scheme_vec[1]->getEAxisSchemeName(), "unset");
    EXPECT_EQ(GlobalValue::s_eaxis_scheme_vec[1]->getEAxisSchemeDof(), 0);
    EXPECT_TRUE(virtualNames().empty());
}

// ---- the arm cycle meets a changing list ----

// While the scheme over a1 comes and goes, every view the cycle takes holds
// each bus axis exactly once (in the configured scheme or in its own
// virtual one), and every scheme in it is alive (the sanitizer sees any
// use after release).
TEST_F(EAxisSchemeTasksTest, ASchemeChangeRacingTheCycleIsSeenWhole) {
    EAxisBus bus({{"a1", 0}, {"a2", 0}});
    rebuildVirtualEAxisSchemeList();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> withScheme{0}, withoutScheme{0};
    std::thread cycle([&] {
        RobotState cycleState;
        while (!done.load()) {
            eaxisSchemesInput(&cycleState);
            eaxisSchemesOutput(cycleState);
            const EAxisSchemeView& view = cycleEAxisSchemeLists();
            int seen[2] = {0, 0};
            auto count = [&](const EAxisControl* axis) {
                for (int i = 0; i < 2; ++i)
                    if (axis == &bus.axis(static_cast<std::size_t>(i))) ++seen[i];
            };
            for (std::size_t s = 0; s < view.configuredCount; ++s)
                for (int a = 0; a < view.configuredDof[s]; ++a)
                    count(view.configuredAxes[s][static_cast<std::size_t>(a)]);
            for (std::size_t v = 0; v < view.virtualCount; ++v) {
                count(view.virtualAxes[v]);
                (void)view.virtuals[v]->getEAxisSchemeActiveState();
            }
            if (seen[0] != 1 || seen[1] != 1) ++torn;
            ++(view.configuredCount > 0 && view.configuredDof[0] > 0 ? withScheme : withoutScheme);
        }
    });
    for (int round = 0; round < 60; ++round) {
        ASSERT_EQ(add("moving"), Task::Finished);
        ASSERT_EQ(set("moving", {"a1"}), Task::Finished);
        std::this_thread::yield();
        ASSERT_EQ(runTask<deleteEAxisSchemeTask>(R"({"name":"moving"})")->getTaskState(), Task::Finished);
    }
    // The cycle gets to see the last state before it stops.
    const int seenBefore = withScheme + withoutScheme;
    while (withScheme + withoutScheme < seenBefore + 3) std::this_thread::yield();
    done = true;
    cycle.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(withoutScheme.load(), 0);
    schemeNoRecord();
}

// The simulation switch (run by the enable tasks on the arm cycle) takes
// the active schemes as handed to the cycle: their axes change mode, and
// their commands at the switch-on come back at the switch-off.
TEST_F(EAxisSchemeTasksTest, TheSimulationSwitchTakesTheHandedOverSchemes) {
    EAxisBus bus({{"a1", 0}, {"t1", 1}});
    rebuildVirtualEAxisSchemeList();
    ASSERT_EQ(add("rail"), Task::Finished);
    ASSERT_EQ(set("rail", {"a1"}), Task::Finished);
    for (auto& axis : bus.controls) {
        axis->switchPower(true);
        axis->inputUpdate();
        axis->setMotionMode(v::busdevice::NCAxis::kCyclicPosition);
        (void)axis->enable();
        axis->outputSend();
        axis->inputUpdate();
    }
    eaxisSchemesInput(&bus.state);  // the tick: the view taken, the active flags
    ASSERT_TRUE(GlobalValue::s_eaxis_scheme_vec[0]->getEAxisSchemeActiveState());
    ASSERT_TRUE(GlobalValue::s_virtual_eaxis_scheme[0]->getEAxisSchemeActiveState());

    const int savedRobot = GlobalValue::s_state_robot.load();
    const int savedProgram = GlobalValue::s_state_program.load();
    const bool savedSimulation = GlobalValue::s_data_robot.simulation;
    GlobalValue::s_state_robot = 6;
    GlobalValue::s_state_program = 0;
    GlobalValue::s_data_robot.simulation = false;
    bus.state.eaxisCommandPosition[0] = 0.3;
    bus.state.virtualEaxisCommandPosition[0] = 0.7;
    struct SimulationStepCase {
        bool on;
        bool simulated;
        double scheme, virtualAxis;  // the commands afterwards
    } const steps[] = {{true, true, 0.3, 0.7}, {false, false, 0.3, 0.7}};
    for (const SimulationStepCase& c : steps) {
        SCOPED_TRACE(c.on);
        SwitchSimulationTask task;
        task.mode = c.on;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(bus.axis(0).simulated(), c.simulated);
        EXPECT_EQ(bus.axis(1).simulated(), c.simulated);
        EXPECT_EQ(bus.state.eaxisCommandPosition[0], c.scheme);
        EXPECT_EQ(bus.state.virtualEaxisCommandPosition[0], c.virtualAxis);
        // What the axes do in simulation is discarded at the switch-off.
        bus.state.eaxisCommandPosition[0] = 0.9;
        bus.state.virtualEaxisCommandPosition[0] = 0.1;
    }
    GlobalValue::s_state_robot = savedRobot;
    GlobalValue::s_state_program = savedProgram;
    GlobalValue::s_data_robot.simulation = savedSimulation;
}

// ---- calibration ----

constexpr char kCalibScheme[] = "track";

// Points a tool on the work records as a track of axes moves it by each
// `move` in turn (cumulative), with uniform noise of +-`noise` m per value.
std::string trackPoints(const std::array<double, 3>& start, const std::vector<std::array<double, 3>>& moves,
                        double noise, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    std::array<double, 3> p = start;
    std::string out = "[";
    for (std::size_t r = 0; r <= moves.size(); ++r) {
        out += r ? ",[" : "[";
        for (std::size_t c = 0; c < 3; ++c) out += std::to_string(p[c] + (noise > 0 ? jitter(gen) : 0.0)) + ",";
        out += "0,0,0]";
        if (r < moves.size())
            for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>(c)] += moves[r][static_cast<std::size_t>(c)];
    }
    return out + "]";
}

class EAxisCalibrationTest : public EAxisSchemeTasksTest {
protected:
    // A linear scheme over the bus axes, each with its screw lead.
    void linearScheme(EAxisBus& bus, const std::vector<double>& leads) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < leads.size(); ++i) {
            EAxisControl::EAxisParam p = bus.axis(i).getEAxisParam();
            p.screw_lead = leads[i];
            bus.axis(i).setEAxisParam(p);
            names.push_back(bus.axis(i).getName());
        }
        rebuildVirtualEAxisSchemeList();
        ASSERT_EQ(add(kCalibScheme), Task::Finished);
        ASSERT_EQ(set(kCalibScheme, names), Task::Finished);
        drainErrors();
    }
    std::shared_ptr<EAxisCalibrationTask> calibrate(int dof, const std::string& points, const std::string& zeros) {
        return runTask<EAxisCalibrationTask>(std::string(R"({"name":")") + kCalibScheme + R"(","dof":)" +
                                             std::to_string(dof) + R"(,"type":0,"install":0,"calib_pos":)" + points +
                                             R"(,"zero_eaxis_pos":)" + zeros + "}");
    }
};

// One track along y from (0.7, -0.2, 0.1): its frame has z along y and x
// = z x (0, 0, 1) = (1, 0, 0), so y = (0, 0, -1): a turn of -90 degrees
// about x at the first point. The zero offset 0.002 m on a screw of lead
// 0.01 m is 0.4 pi rad of the screw.
TEST_F(EAxisCalibrationTest, ATrackFrameAndOffsetAreRecoveredWithAndWithoutNoise) {
    struct TrackCase {
        const char* label;
        double noise;
        double posTol, angleTol;
    } const cases[] = {{"exact", 0.0, 1e-6, 1e-6}, {"0.2 mm noise", 0.0002, 0.0005, 0.005}};
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.label);
        EAxisBus bus({{"y1", 0}});
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getEAxisSchemeConfig()->clearEAxisSchemeParam();
        linearScheme(bus, {0.01});
        auto t = calibrate(1, trackPoints({0.7, -0.2, 0.1}, {{0.0, 0.3, 0.0}}, c.noise, 3), "[0.002]");
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        schemeNoRecord();
        const std::array<double, 6> expected{0.7, -0.2, 0.1, -PI / 2, 0.0, 0.0};
        const rapidjson::Document reply = schemeParse(t->toString());
        const auto& base = reply["res"]["eaxis_scheme_base"];
        ASSERT_EQ(base.Size(), 6u);
        for (rapidjson::SizeType i = 0; i < 6; ++i)
            EXPECT_NEAR(base[i].GetDouble(), expected[i], i < 3 ? c.posTol : c.angleTol) << i;
        const EAxisScheme::EAxisSchemeParam stored = fs->getEAxisSchemeConfig()->getEAxisSchemeParam(kCalibScheme);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(stored.base[i], expected[i], i < 3 ? c.posTol : c.angleTol) << i;
        EXPECT_EQ(stored.axis_name[0], "y1");  // the rest of the record stays
        EXPECT_NEAR(fs->getEAxisConfig()->getEAxisParam("y1").position_bias, 0.4 * PI, 1e-12);
        EXPECT_TRUE(std::filesystem::exists(axisFile()));
        // The running objects are not touched.
        EXPECT_EQ(bus.axis(0).getEAxisParam().position_bias, 0.0);
    }
}

// A gantry: x, then y. Axis 0's x is z0 x z1 = (0, 0, 1) and y0 = z0 x x0 =
// (0, -1, 0); row 1 turns z0 into z1 about x0 by +90 degrees, stored as
// pi/2 rad. Both linear axes get their offsets through their own leads.
TEST_F(EAxisCalibrationTest, AGantrysRowsAreStoredInRadiansWithAndWithoutNoise) {
    for (const double noise : {0.0, 0.0002}) {
        SCOPED_TRACE(noise);
        EAxisBus bus({{"gx", 0}, {"gy", 0}});
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getEAxisSchemeConfig()->clearEAxisSchemeParam();
        linearScheme(bus, {0.01, 0.005});
        const double tol = noise > 0 ? 0.005 : 1e-6;
        auto t = calibrate(2, trackPoints({0.5, 0.1, 0.2}, {{0.3, 0, 0}, {0, 0.25, 0}}, noise, 11), "[0.002,0.001]");
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        const EAxisScheme::EAxisSchemeParam stored = fs->getEAxisSchemeConfig()->getEAxisSchemeParam(kCalibScheme);
        const std::array<double, 4> row0{0, 0, 0, 0}, row1{0, PI / 2, 0, 0};
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(stored.dh[0][k], row0[k], tol) << k;
            EXPECT_NEAR(stored.dh[1][k], row1[k], tol) << k;
            EXPECT_EQ(stored.dh[2][k], 0.0);
        }
        v::mbl::Vector6 b;
        for (int i = 0; i < 6; ++i) b[i] = stored.base[static_cast<std::size_t>(i)];
        const v::mbl::Frame f = v::mbl::Frame::fromCartVector(b, v::mbl::XYZ_FIXED);
        const double columns[3][3] = {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}};  // x, y, z of axis 0
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                EXPECT_NEAR(f.homogeneous(row, col), columns[col][row], tol) << row << "," << col;
        EXPECT_NEAR(f.homogeneous(0, 3), 0.5, noise > 0 ? 0.0005 : 1e-6);
        EXPECT_NEAR(fs->getEAxisConfig()->getEAxisParam("gx").position_bias, 0.4 * PI, 1e-12);
        EXPECT_NEAR(fs->getEAxisConfig()->getEAxisParam("gy").position_bias, 0.4 * PI, 1e-12);
    }
}

// A turntable about the vertical through (0.6, 0.1, 0.2): a point 0.15 m
// off the axis recorded at 0, 60 and 120 degrees (counter-clockwise seen
// from above, so the axis is +z) puts the base frame at the centre with
// the world's axes (x = z x (0, 0, 1) is degenerate, so x = (1, 0, 0)).
// The rotary axis's zero offset is taken as it is.
TEST_F(EAxisCalibrationTest, APositionerAxisIsRecoveredFromItsCircleWithAndWithoutNoise) {
    for (const double noise : {0.0, 0.0002}) {
        SCOPED_TRACE(noise);
        EAxisBus bus({{"turn", 1}});
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getEAxisSchemeConfig()->clearEAxisSchemeParam();
        rebuildVirtualEAxisSchemeList();
        ASSERT_EQ(add(kCalibScheme), Task::Finished);
        ASSERT_EQ(set(kCalibScheme, {"turn"}, 1), Task::Finished);
        drainErrors();
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> jitter(-noise, noise);
        std::string points = "[";
        for (int j = 0; j < 3; ++j) {
            const double a = j * PI / 3;
            const double xyz[3] = {0.6 + 0.15 * std::cos(a), 0.1 + 0.15 * std::sin(a), 0.2};
            points += j ? ",[" : "[";
            for (int c = 0; c < 3; ++c)
                points += (c ? "," : "") + std::to_string(xyz[c] + (noise > 0 ? jitter(gen) : 0.0));
            points += "]";
        }
        points += "]";
        auto t = runTask<EAxisCalibrationTask>(std::string(R"({"name":")") + kCalibScheme +
                                               R"(","dof":1,"type":1,"install":0,"calib_pos":)" + points +
                                               R"(,"eaxis_pos":[[0,)" + std::to_string(PI / 3) + "," +
                                               std::to_string(2 * PI / 3) + R"(]],"zero_eaxis_pos":[0.1]})");
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        schemeNoRecord();
        const std::array<double, 6> expected{0.6, 0.1, 0.2, 0.0, 0.0, 0.0};
        const double posTol = noise > 0 ? 0.002 : 1e-5, angleTol = noise > 0 ? 0.01 : 1e-5;
        const EAxisScheme::EAxisSchemeParam stored = fs->getEAxisSchemeConfig()->getEAxisSchemeParam(kCalibScheme);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(stored.base[i], expected[i], i < 3 ? posTol : angleTol) << i;
            EXPECT_NEAR(t->eaxis_scheme_base[i], expected[i], i < 3 ? posTol : angleTol) << i;
        }
        EXPECT_EQ(stored.type, 1);
        EXPECT_NEAR(fs->getEAxisConfig()->getEAxisParam("turn").position_bias, 0.1, 1e-12);
    }
}

// What cannot be calibrated ends in error and leaves both documents, on
// disk and in memory, as they were.
TEST_F(EAxisCalibrationTest, RefusalsChangeNoDocument) {
    const std::string points = trackPoints({0.7, -0.2, 0.1}, {{0.0, 0.3, 0.0}}, 0.0, 1);
    struct CalibRefusalCase {
        const char* label;
        double lead;
        const char* scheme;
        int dof;
        const char* topology;
        const char* points;
        const char* message;
        const char* detail;
    } const cases[] = {
        {"an unknown scheme", 0.01, "other", 1, kSchemeTopology, nullptr, "EAxis scheme calibration error",
         "Target eaxis scheme not found"},
        {"a linear axis without a screw lead", 0.0, kCalibScheme, 1, kSchemeTopology, nullptr,
         "EAxis scheme calibration error", "Eaxis screw lead is zero"},
        // 0.002 m on a lead of 1e-320 m is about 1.3e318 rad, past the largest double.
        {"a zero offset whose bias is not finite", 1e-320, kCalibScheme, 1, kSchemeTopology, nullptr,
         "EAxis scheme calibration error", "Eaxis position bias not finite"},
        {"no topology", 0.01, kCalibScheme, 1, "", nullptr, "Set eaxis parameters error",
         "Eaxis config file not exists"},
        {"dof 0", 0.01, kCalibScheme, 0, kSchemeTopology, nullptr, "EAxis scheme calibration error",
         "The dof of the eaxis exceeds the limit"},
        {"dof 10", 0.01, kCalibScheme, 10, kSchemeTopology, nullptr, "EAxis scheme calibration error",
         "The dof of the eaxis exceeds the limit"},
        {"a move of 5 cm", 0.01, kCalibScheme, 1, kSchemeTopology, "[[0.7,-0.2,0.1,0,0,0],[0.7,-0.15,0.1,0,0,0]]",
         "EAxis scheme calibration error", "The end movement distance of the robot is less than 100 mm"},
    };
    for (const CalibRefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        EAxisBus bus({{"y1", 0}});
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getEAxisSchemeConfig()->clearEAxisSchemeParam();
        linearScheme(bus, {c.lead});
        std::filesystem::remove(axisFile());
        const auto schemesBefore = fs->getEAxisSchemeConfig()->getEAxisSchemeParamList();
        fs->getSystemSetting()->setTopology(c.topology);
        auto t = runTask<EAxisCalibrationTask>(std::string(R"({"name":")") + c.scheme + R"(","dof":)" +
                                               std::to_string(c.dof) + R"(,"type":0,"install":0,"calib_pos":)" +
                                               (c.points ? c.points : points) + R"(,"zero_eaxis_pos":[0.002]})");
        fs->getSystemSetting()->setTopology(kSchemeTopology);
        EXPECT_EQ(t->getTaskState(), Task::Error);
        expectRecord(drainErrors(), c.message, c.detail);
        EXPECT_FALSE(fs->getEAxisConfig()->findEAxis("y1"));
        EXPECT_FALSE(std::filesystem::exists(axisFile()));
        EXPECT_EQ(fs->getEAxisSchemeConfig()->getEAxisSchemeParamList().at(kCalibScheme).base,
                  schemesBefore.at(kCalibScheme).base);
        const rapidjson::Document reply = schemeParse(t->toString());
        for (const auto& v : reply["res"]["eaxis_scheme_base"].GetArray()) EXPECT_EQ(v.GetDouble(), 0.0);
    }
}

// The bias grows by the offset, a linear axis's distance turned into its
// screw's angle (0.001 m on a lead of 0.005 m: 0.4 pi), in the live axis,
// the document and the file; an unknown axis or a lead of 0 changes
// nothing.
TEST_F(EAxisCalibrationTest, PositionBiasCalibration) {
    struct PosBiasCase {
        const char* label;
        const char* name;
        std::int32_t type;
        double lead;
        const char* topology;
        Task::StateTask end;
        double bias;           // the axis's bias afterwards
        const char* detail;    // null: no record
    } const cases[] = {
        {"linear", "p1", 0, 0.005, kSchemeTopology, Task::Finished, 0.2 + 0.4 * PI, nullptr},
        {"rotary", "p1", 1, 0.005, kSchemeTopology, Task::Finished, 0.2 + 0.001, nullptr},
        {"unknown axis", "P1", 0, 0.005, kSchemeTopology, Task::Error, 0.2, "Eaxis index over limit"},
        {"linear, lead 0", "p1", 0, 0.0, kSchemeTopology, Task::Error, 0.2, "Eaxis screw lead is zero"},
        // 0.001 m on a lead of 1e-320 m is about 6.3e317 rad, past the largest double.
        {"linear, bias not finite", "p1", 0, 1e-320, kSchemeTopology, Task::Error, 0.2,
         "Eaxis position bias not finite"},
        {"rotary, lead 0", "p1", 1, 0.0, kSchemeTopology, Task::Finished, 0.2 + 0.001, nullptr},
        {"no topology", "p1", 0, 0.005, "", Task::Error, 0.2, "Eaxis config file not exists"},
    };
    for (const PosBiasCase& c : cases) {
        SCOPED_TRACE(c.label);
        EAxisBus bus({{"p1", c.type}});
        EAxisControl::EAxisParam p = bus.axis(0).getEAxisParam();
        p.screw_lead = c.lead;
        p.position_bias = 0.2;
        p.max_velo = 0.6;  // not in the document: the live record is the start
        bus.axis(0).setEAxisParam(p);
        fs->getEAxisConfig()->clearEAxisParam();
        std::filesystem::remove(axisFile());
        fs->getSystemSetting()->setTopology(c.topology);
        auto t = runTask<CalibEAxisPosBiasTask>(std::string(R"({"name":")") + c.name + R"(","calib_pos":0.001})");
        fs->getSystemSetting()->setTopology(kSchemeTopology);
        EXPECT_EQ(t->getTaskState(), c.end);
        const std::vector<RCError> errors = drainErrors();
        if (c.detail) {
            expectRecord(errors, "Set eaxis parameters error", c.detail);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        EXPECT_NEAR(bus.axis(0).getEAxisParam().position_bias, c.bias, 1e-12);
        EXPECT_EQ(bus.axis(0).getEAxisParam().max_velo, 0.6);
        const bool written = c.end == Task::Finished;
        EXPECT_EQ(fs->getEAxisConfig()->findEAxis("p1"), written);
        EXPECT_EQ(std::filesystem::exists(axisFile()), written);
        if (written) {
            EAxisConfig reread;
            reread.readFromFile(axisFile().c_str());
            EXPECT_NEAR(reread.getEAxisParam("p1").position_bias, c.bias, 1e-12);
        }
    }
}

}  // namespace
}  // namespace rc::control::eaxistest
