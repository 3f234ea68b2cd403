// The force-control and servo operations against a real dispatcher whose
// handler the test drains: bad input answers 8 and reaches no handler; good
// input submits one task with the fields the interface gives it and answers
// its id (force set-up operations, non-blocking calls) or its end state (the
// stop, blocking calls). The motor getters answer the robot model and state
// one entry per joint; the servo-file edit rewrites the joint's file.
// Expected values are the inputs placed where the interface says and the
// bounds the interface names.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskRefusal.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/motion/FcMoveTask.h"
#include "control/task/param/DriveServiceTasks.h"

namespace rc::rpc {
namespace {

using namespace rc::control;

// NaN compares false against both ends of a range, so a check written only as "below low or above
// high" would let it pass. The rows using it expect the separate answer "is not finite".
constexpr double kFcTestNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity serves the guard limits, which carry no numeric bound: -5000 is accepted there, so only
// the finiteness check can refuse this value.
constexpr double kFcTestInf = std::numeric_limits<double>::infinity();
// The pattern differs from its own reverse and from its inverse, so a task that stored the flags
// backwards or negated would not match it.
const std::vector<bool> kFcFlags{true, false, true, false, false, true};
// Six different values, so two swapped axes show in a comparison. It doubles as a valid `range`
// list of the right length.
const std::vector<double> kFcSix{1, 2, 3, 4, 5, 6};
// The neutral list: valid for each list argument, so a row can spoil one argument and leave the
// others acceptable. It is also the pose expected in a task submitted without a tool or work
// object.
const std::vector<double> kFcZeros(6, 0.0);

// Takes the list by value, so the shared constants stay untouched. The index counts from 0 while
// the refusal texts count from 1: fcWith(kFcZeros, 5, -1000.01) is reported as ref_ft[6]. There is
// no range check, so `i` must be below the list's size.
std::vector<double> fcWith(std::vector<double> v, std::size_t i, double value) {
    v[i] = value;
    return v;
}

// Fixture for the force operations. It points the process-wide robot model at its own member, puts
// a tool and a work object into the shared work cell, and collects what the dispatcher hands over.
// A test calls `handler_`, then fetches the submitted tasks with waitTasks, or checks with takeAll
// that none came.
class ForceServoRpcTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but TearDown still runs, so the old model pointer
    // is saved before the first ASSERT. Otherwise TearDown would store the null that `savedModel_`
    // starts with.
    void SetUp() override {
        // The snapshot is static and outlives each fixture, so it is put back to its defaults
        // before a test reads from it.
        StatusSnapshot::s_data_block = DataBlock();
        // fc_config's damping runs with the model's force-control mass and
        // stiffness: the shipped ones (40 translational, 2.5 rotational).
        savedModel_ = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model.store(&model_);
        // Without an active dispatcher no task would reach the handler, and each waitTasks call
        // would run into its time limit. Stopping here gives one clear failure instead.
        ASSERT_TRUE(drained_.activated());
        auto cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_NE(cell, nullptr);
        // The work cell takes the rotation before the translation, while the tasks carry x, y, z
        // first. The six numbers differ, so the expected tool pose 0.1 to 0.6 in order comes out
        // only if the two halves are exchanged correctly.
        double rpy[3] = {0.4, 0.5, 0.6}, xyz[3] = {0.1, 0.2, 0.3}, centroid[3] = {0.01, 0.02, 0.03};
        double inertia[6] = {1, 2, 3, 4, 5, 6};
        // The work cell belongs to a singleton and keeps its entries from one test to the next, so
        // the tool is added only when the lookup does not find it.
        if (!cell->findCoordTcp("fc_tool")) {
            ASSERT_EQ(0, cell->addTcp("fc_tool", rpy, xyz, 1.25, centroid, inertia));
        }
        // Both long names are really stored. The 32-character one is therefore refused for its
        // length and not because the lookup fails, which would give the text "Can not find tcp"
        // instead.
        for (const std::string& name : {kFcTool31, kFcTool32})
            if (!cell->findCoordTcp(name)) { ASSERT_EQ(0, cell->addTcp(name, rpy, xyz, 1.25, centroid, inertia)); }
        // The work object's pose also has a rotation and a translation that cannot be confused:
        // the task must show -0.5, 0.25, 0.125, 0, 0, 1.5.
        double userRpy[3] = {0.0, 0.0, 1.5}, userXyz[3] = {-0.5, 0.25, 0.125};
        if (!cell->findCoordUser("fc_table")) { ASSERT_EQ(0, cell->addCoordUser("fc_table", userRpy, userXyz)); }
    }

    // Waits (bounded) until `n` tasks have reached the handler; what came.
    std::vector<std::shared_ptr<Task>> waitTasks(std::size_t n) {
        // Tasks gather here over several rounds because takeAll hands each task out once; what one
        // round took would be missing from the next.
        std::vector<std::shared_ptr<Task>> out;
        // The steady clock keeps the limit at ten seconds even if the system time is changed while
        // waiting.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            // A round may bring more than was asked for, and all of it is kept. Callers therefore
            // compare the size exactly, which also shows a surplus task that has already arrived.
            for (auto& t : drained_.takeAll()) out.push_back(t);
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // After the time limit the list is returned short, without a failure of its own. The
        // caller must assert the size before it indexes the result.
        return out;
    }

    // 31 characters fit the tasks' 32-byte name field, 32 do not.
    static inline const std::string kFcTool31 = std::string(31, 'L');
    // With 32 characters no byte would be left for the terminating zero, which the string
    // comparisons of the task's name fields depend on.
    static inline const std::string kFcTool32 = std::string(32, 'L');

    // `model_` dies with the fixture, so the global pointer must go back to the previous model
    // first; it would dangle otherwise.
    void TearDown() override { GlobalValue::s_robot_model.store(savedModel_); }

    // Main and sub type of the tasks this dispatcher hands to the drained handler. The mode test
    // below ties four of them to their calls: 13/7 to fc_start, 13/11 to fc_guard_deact, 2/14 to
    // fc_move and 3/4 to fc_stop.
    test::DrainedDispatcher drained_{{{13, 7}, {13, 9}, {13, 10}, {13, 11}, {13, 12}, {13, 13}, {13, 14},
                                       {2, 14}, {3, 4}}};
    PRCRobotHandler handler_;
    // A model of the fixture's own lets a test change masses and stiffnesses freely: the next test
    // gets a new fixture and with it the default gains.
    RobotModel model_;
    RobotModel* savedModel_ = nullptr;
};

// Every check of the set-up operations, each bound on both sides: a refusal
// answers 8 with nothing submitted, an acceptance one task and its id.
TEST_F(ForceServoRpcTest, ChecksRefuseWithEightAndAcceptTheirBounds) {
    using Call = std::function<int32_t(PRCRobotHandler&)>;
    // Builds a call to be run later. The arguments are captured by copy because the helper's
    // parameters are gone by the time the table is worked through. The last argument of fc_config
    // stays 0, as no row here is about it.
    auto config = [](std::vector<bool> dir, std::vector<double> ft, std::vector<double> damp,
                     std::vector<double> vel, std::vector<double> dead, std::string tool, std::string wobj) -> Call {
        return [=](PRCRobotHandler& h) { return h.fc_config(dir, ft, damp, vel, dead, tool, wobj, 0); };
    };
    // The work object is left empty and the fifth argument fixed at 1, so a refused guard row can
    // only be due to the flags, the limits, the tool or the property.
    auto guard = [](std::vector<bool> dir, std::vector<double> ft, std::string tool, int32_t property) -> Call {
        return [=](PRCRobotHandler& h) { return h.fc_guard_act(dir, ft, tool, "", 1, property); };
    };
    using Wait = int32_t (PRCRobotHandler::*)(const std::vector<double>&, const std::vector<double>&, bool,
                                              int32_t, int32_t);
    // One helper serves the three waits, as they share a signature and the operation comes in as a
    // member pointer. The flag and both durations are fixed at accepted values, leaving the two
    // lists as the possible cause of a refusal.
    auto wait = [](Wait op, std::vector<double> middle, std::vector<double> range) -> Call {
        return [=](PRCRobotHandler& h) { return (h.*op)(middle, range, false, 100, 1000); };
    };
    const Wait pos = &PRCRobotHandler::fc_wait_pos;
    const Wait vel = &PRCRobotHandler::fc_wait_vel;
    const Wait ft = &PRCRobotHandler::fc_wait_ft;
    // The bound on the three rotational speeds, which is inclusive: plus and minus this value are
    // accepted and 6.3 is refused. The linear axes have 5 instead, so 6.0 is refused on the second
    // axis although it lies below 2 pi.
    const double twoPi = 6.283185307179586;
    // Lists of the wrong length filled with zeros, so nothing but their size can be the reason for
    // a refusal.
    const std::vector<double> five(5, 0.0), seven(7, 0.0);

    // `reason` is searched for inside the composed record, so a row may give just the telling part
    // of the text. The row with damping 1251 on a moment stops at "and stiffness" and so does not
    // depend on the model's default stiffness.
    struct FcCheckCase {
        const char* name;
        Call call;
        std::string reason;  // the record's; empty: accepted
    } const cases[] = {
        {"config: all zero, no frames", config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, kFcZeros, "", ""), ""},
        {"config: 5 direction flags", config({true, true, true, true, true}, kFcZeros, kFcZeros, kFcZeros, kFcZeros,
                                             "", ""), "direction has 5 values, not 6"},
        {"config: 5 damping values", config(kFcFlags, kFcZeros, five, kFcZeros, kFcZeros, "", ""),
         "damp has 5 values, not 6"},
        {"config: 7 reference values", config(kFcFlags, seven, kFcZeros, kFcZeros, kFcZeros, "", ""),
         "ref_ft has 7 values, not 6"},
        {"config: 5 speed values", config(kFcFlags, kFcZeros, kFcZeros, five, kFcZeros, "", ""),
         "max_vel has 5 values, not 6"},
        {"config: no dead-zone values", config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, {}, "", ""),
         "number_list has 0 values, not 6"},
        {"config: reference 1000", config(kFcFlags, fcWith(kFcZeros, 0, 1000), kFcZeros, kFcZeros, kFcZeros, "", ""),
         ""},
        {"config: reference -1000.01",
         config(kFcFlags, fcWith(kFcZeros, 5, -1000.01), kFcZeros, kFcZeros, kFcZeros, "", ""),
         "ref_ft[6] -1000.01 is outside -1000 to 1000"},
        // On x the shipped mass of 40 lets any damping within the bound settle.
        {"config: damping -10000",
         config(kFcFlags, kFcZeros, fcWith(kFcZeros, 0, -10000), kFcZeros, kFcZeros, "", ""), ""},
        // On ry the shipped mass of 2.5 settles below 2 x 2.5 / 0.004 = 1250.
        {"config: damping -1249 on a moment",
         config(kFcFlags, kFcZeros, fcWith(kFcZeros, 4, -1249), kFcZeros, kFcZeros, "", ""), ""},
        {"config: damping 1251 on a moment",
         config(kFcFlags, kFcZeros, fcWith(kFcZeros, 4, 1251), kFcZeros, kFcZeros, "", ""),
         "ry: mass 2.5, damping 1251 and stiffness"},
        {"config: damping 10000.5",
         config(kFcFlags, kFcZeros, fcWith(kFcZeros, 1, 10000.5), kFcZeros, kFcZeros, "", ""),
         "damp[2] 10000.5 is outside -10000 to 10000"},
        {"config: speed 5.0", config(kFcFlags, kFcZeros, kFcZeros, fcWith(kFcZeros, 2, 5.0), kFcZeros, "", ""),
         ""},
        {"config: speed 5.01", config(kFcFlags, kFcZeros, kFcZeros, fcWith(kFcZeros, 2, 5.01), kFcZeros, "", ""),
         "max_vel[3] 5.01 is outside -5 to 5"},
        {"config: speed -5.01", config(kFcFlags, kFcZeros, kFcZeros, fcWith(kFcZeros, 5, -5.01), kFcZeros, "", ""),
         "max_vel[6] -5.01 is outside -5 to 5"},
        {"config: dead zone -1000",
         config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, fcWith(kFcZeros, 3, -1000), "", ""), ""},
        {"config: dead zone 1001",
         config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, fcWith(kFcZeros, 3, 1001), "", ""),
         "number_list[4] 1001 is outside -1000 to 1000"},
        {"config: NaN reference",
         config(kFcFlags, fcWith(kFcZeros, 2, kFcTestNaN), kFcZeros, kFcZeros, kFcZeros, "", ""),
         "ref_ft[3] nan is not finite"},
        {"config: NaN damping", config(kFcFlags, kFcZeros, fcWith(kFcZeros, 0, kFcTestNaN), kFcZeros, kFcZeros, "", ""),
         "damp[1] nan is not finite"},
        {"config: stored tool and work object",
         config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, kFcZeros, "fc_tool", "fc_table"), ""},
        {"config: unknown tool", config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, kFcZeros, "no_such_tool", ""),
         "Can not find tcp(no_such_tool)"},
        {"config: unknown work object",
         config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, kFcZeros, "", "no_such_wobj"),
         "Can not find wobj(no_such_wobj)"},
        {"config: stored tool, 32-character name",
         config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, kFcZeros, kFcTool32, ""),
         "tool of 32 bytes is longer than the 31 a force task holds"},
        {"config: stored tool, 31-character name",
         config(kFcFlags, kFcZeros, kFcZeros, kFcZeros, kFcZeros, kFcTool31, ""), ""},
        {"guard: property 0", guard(kFcFlags, kFcSix, "", 0), ""},
        {"guard: property 1, stored tool", guard(kFcFlags, kFcSix, "fc_tool", 1), ""},
        {"guard: property 2", guard(kFcFlags, kFcSix, "", 2), "force_property 2 is neither 0 nor 1"},
        {"guard: property -1", guard(kFcFlags, kFcSix, "", -1), "force_property -1 is neither 0 nor 1"},
        {"guard: limits beyond 1000 are not bounded", guard(kFcFlags, fcWith(kFcSix, 0, -5000), "", 0), ""},
        {"guard: 5 limits", guard(kFcFlags, five, "", 0), "ref_ft has 5 values, not 6"},
        {"guard: 7 flags", guard({true, true, true, true, true, true, true}, kFcSix, "", 0),
         "direction has 7 values, not 6"},
        {"guard: unknown tool", guard(kFcFlags, kFcSix, "no_such_tool", 0), "Can not find tcp(no_such_tool)"},
        {"guard: infinite limit", guard(kFcFlags, fcWith(kFcSix, 3, kFcTestInf), "", 0), "ref_ft[4] inf is not finite"},
        {"set value: six of each", [](PRCRobotHandler& h) { return h.fc_force_set_value(kFcFlags, kFcSix); }, ""},
        {"set value: 5 values", [&](PRCRobotHandler& h) { return h.fc_force_set_value(kFcFlags, five); },
         "ref_ft has 5 values, not 6"},
        {"set value: no flags", [](PRCRobotHandler& h) { return h.fc_force_set_value({}, kFcSix); },
         "direction has 0 values, not 6"},
        {"wait pos: middle has no bound", wait(pos, fcWith(kFcZeros, 0, 1e6), kFcSix), ""},
        {"wait pos: 5 middle values", wait(pos, five, kFcSix), "middle has 5 values, not 6"},
        {"wait pos: 7 range values", wait(pos, kFcZeros, seven), "range has 7 values, not 6"},
        {"wait pos: NaN middle", wait(pos, fcWith(kFcZeros, 1, kFcTestNaN), kFcSix), "middle[2] nan is not finite"},
        {"wait vel: 5 m/s", wait(vel, fcWith(kFcZeros, 0, 5.0), kFcSix), ""},
        {"wait vel: -5.01 m/s", wait(vel, fcWith(kFcZeros, 2, -5.01), kFcSix), "middle[3] -5.01 is outside -5 to 5"},
        {"wait vel: 2 pi rad/s", wait(vel, fcWith(kFcZeros, 3, twoPi), kFcSix), ""},
        {"wait vel: -2 pi rad/s", wait(vel, fcWith(kFcZeros, 5, -twoPi), kFcSix), ""},
        {"wait vel: 6.3 rad/s", wait(vel, fcWith(kFcZeros, 3, 6.3), kFcSix),
         "middle[4] 6.3 is outside -6.283185307 to 6.283185307"},
        {"wait vel: 6 m/s on a linear axis", wait(vel, fcWith(kFcZeros, 1, 6.0), kFcSix),
         "middle[2] 6 is outside -5 to 5"},
        {"wait vel: range has no bound", wait(vel, kFcZeros, fcWith(kFcSix, 0, 1e6)), ""},
        {"wait ft: -1000", wait(ft, fcWith(kFcZeros, 5, -1000), kFcSix), ""},
        {"wait ft: 1000.5", wait(ft, fcWith(kFcZeros, 0, 1000.5), kFcSix), "middle[1] 1000.5 is outside -1000 to 1000"},
        {"wait ft: 5 range values", wait(ft, kFcZeros, five), "range has 5 values, not 6"},
        {"wait logic: 3 values", [](PRCRobotHandler& h) { return h.fc_wait_logic({1, 0, 2}); }, ""},
        {"wait logic: 2 values", [](PRCRobotHandler& h) { return h.fc_wait_logic({1, 0}); },
         "value has 2 values, not 3"},
        {"wait logic: 4 values", [](PRCRobotHandler& h) { return h.fc_wait_logic({1, 0, 2, 3}); },
         "value has 4 values, not 3"},
    };
    // Records left over from earlier work would be counted with the first refusal, which expects
    // exactly one.
    rc::control::test::drainErrors();
    // The rows share one dispatcher and one error list, so each must leave both empty for the
    // next. A refused row submits nothing and drains its record; an accepted one takes its task
    // out. An ASSERT that fails ends the whole table, since the rows after it could meet
    // leftovers.
    for (const FcCheckCase& c : cases) {
        const int32_t answer = c.call(handler_);
        if (!c.reason.empty()) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            // A refusal answers before anything is submitted, with one
            // record that names the argument, its value and the rule.
            EXPECT_TRUE(drained_.takeAll().empty()) << c.name << ": a refusal submits nothing";
            // Draining returns the records and empties the list in one step, which is what lets
            // the next refused row count from zero again.
            const std::vector<RCError> records = rc::control::test::drainErrors();
            ASSERT_EQ(records.size(), 1u) << c.name;
            // The mask drops the top byte of the code. What remains is the category in bits 16 to
            // 23 and the number in the low 16 bits, so the comparison holds whatever the top byte
            // carries.
            EXPECT_EQ(records[0].code & 0xFFFFFFu, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber) << c.name;
            EXPECT_NE(records[0].compose().find(c.reason), std::string::npos) << c.name << ": " << records[0].compose();
        } else {
            // These calls do not wait for their task, so it may reach the handler only after the
            // answer is back. Looking once without waiting could find nothing.
            const std::vector<std::shared_ptr<Task>> tasks = waitTasks(1);
            ASSERT_EQ(tasks.size(), 1u) << c.name;
            // Ties the answer to the very task that arrived: an id made up by the call, or that of
            // another task, would not match.
            EXPECT_EQ(answer, static_cast<int32_t>(tasks[0]->getId())) << c.name << ": the task id";
            EXPECT_NE(answer, Task::ParameterMismatch) << c.name;
        }
    }
}

// A damping the admittance law runs away with at the 4 ms cycle, with the
// model's mass and stiffness on its axis, is refused with 8 and a record
// naming the axis, the gains and the rule; the same damping is taken once
// the model's mass on that axis lets it settle.
TEST_F(ForceServoRpcTest, ADampingTheLawRunsAwayWithIsRefusedWithItsReason) {
    // Each row runs with damping -1251 on rz. With the shipped mass and no stiffness the left side
    // is 2 x 1251 x 0.004 = 10.008, just above 4 x 2.5 = 10, hence refused. The other two rows
    // keep the mass at 2.6, a limit of 10.4, and let the stiffness decide.
    struct Row {
        const char* name;
        double mass, stiff;  // the model's on rz
        bool refused;
    } const rows[] = {
        {"the shipped mass", 2.5, 0, true},
        // 0.004 x (2 x 1251 + 0.004 x 20000) = 10.328 < 4 x 2.6
        {"a mass it settles with", 2.6, 20000, false},
        // 0.004 x (2 x 1251 + 0.004 x 25000) = 10.408 > 4 x 2.6
        {"a spring that tips it", 2.6, 25000, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Index 5 is rz, the same axis that gets the damping below. The gains are changed between
        // calls on a running handler, so the check has to read the model at each call; gains
        // remembered from the first row would refuse the second.
        model_.motionPara.force_control_para.mass[5] = r.mass;
        model_.motionPara.force_control_para.stiff[5] = r.stiff;
        // Clears what the previous row recorded, so a matching text found below comes from this
        // call.
        rc::control::test::drainErrors();
        // The damping goes in negative while the expected text shows 1251 without a sign: the rule
        // works on its magnitude.
        const int32_t answer = handler_.fc_config(kFcFlags, kFcZeros, fcWith(kFcZeros, 5, -1251), kFcZeros, kFcZeros,
                                                  "", "", 0);
        if (!r.refused) {
            // Fetching the accepted task also empties the drained list. The third row asserts that
            // nothing was submitted and would otherwise find this one.
            EXPECT_EQ(waitTasks(1).size(), 1u);
            EXPECT_NE(answer, Task::ParameterMismatch);
            continue;
        }
        EXPECT_EQ(answer, Task::ParameterMismatch);
        EXPECT_TRUE(drained_.takeAll().empty()) << "a refusal submits nothing";
        // snprintf cuts off at the buffer's size, so the buffer must hold the whole sentence; a
        // shortened one could not equal the recorded detail.
        char expected[400];
        std::snprintf(expected, sizeof expected,
                      "rz: mass %g, damping 1251 and stiffness %g make the admittance law run away at the 4 ms "
                      "cycle: 2 x damping x 0.004 + stiffness x 0.004^2 must stay below 4 x mass (mass and damping "
                      "at or below 0.001 count as 1) (fc_config)",
                      r.mass, r.stiff);
        // The detail must equal the expected text in full, unlike the table above, which looks for
        // a part. %g prints the gains in short form, so the third row reads "mass 2.6, damping
        // 1251 and stiffness 25000".
        bool said = false;
        for (const RCError& e : rc::control::test::drainErrors())
            if (std::string(e.message) == "Task refused" && std::string(e.detail) == expected) said = true;
        EXPECT_TRUE(said) << expected;
    }
}

// The size is asserted first because the loop indexes six entries. A failed ASSERT leaves only
// this helper, so the calling test goes on with its next check. Values may differ by the few
// last-place units that EXPECT_DOUBLE_EQ allows.
void expectSix(const std::array<double, 6>& actual, const std::vector<double>& expected, const char* what) {
    ASSERT_EQ(expected.size(), 6u) << what;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(actual[i], expected[i]) << what << "[" << i << "]";
}

// `expected` must hold at least six flags, as the loop indexes it without checking; the callers
// pass `kFcFlags`.
void expectFlags(const std::array<bool, 6>& actual, const std::vector<bool>& expected, const char* what) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(actual[i], expected[i]) << what << "[" << i << "]";
}

// The parameter and guard tasks: the lists in axis order, the work cell's
// tool and work object as x, y, z, rx, ry, rz with their names and
// presence flags (clear for empty names), the mode and type flags as 0 or 1.
TEST_F(ForceServoRpcTest, ParameterAndGuardTasksCarryTheGivenFields) {
    // Values differ from axis to axis and mix signs, so swapped axes, exchanged lists or a lost
    // sign all show in the task. All stay inside the bounds, since this test needs the calls
    // accepted.
    const std::vector<double> ft{10, -20, 30, -1, 2, -3}, damp{100, 200, 300, -4, 5, -6};
    const std::vector<double> vel{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, dead{1, 1, 2, 0.1, 0.1, 0.2};
    // The order of these four calls fixes the indexes 0 to 3 used below. They are asserted one by
    // one because a refused call submits nothing and would shift the tasks behind it. The mode 7
    // is there to see a value other than 0 and 1 become 1.
    ASSERT_NE(handler_.fc_config(kFcFlags, ft, damp, vel, dead, "fc_tool", "fc_table", 7), Task::ParameterMismatch);
    ASSERT_NE(handler_.fc_config(kFcFlags, ft, damp, vel, dead, "", "", 0), Task::ParameterMismatch);
    // The type -3 must arrive as 1: any value but 0 counts as set, negative ones included.
    ASSERT_NE(handler_.fc_guard_act(kFcFlags, ft, "fc_tool", "fc_table", -3, 1), Task::ParameterMismatch);
    ASSERT_NE(handler_.fc_guard_act(kFcFlags, ft, "", "", 0, 0), Task::ParameterMismatch);
    const std::vector<std::shared_ptr<Task>> tasks = waitTasks(4);
    ASSERT_EQ(tasks.size(), 4u);

    // Translation first, then rotation: the order in which the tasks carry a pose, not the order
    // in which SetUp passed it to the work cell.
    const std::vector<double> toolPose{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, tablePose{-0.5, 0.25, 0.125, 0.0, 0.0, 1.5};
    // `framed` says whether the call named a tool and a work object. It decides the presence
    // flags, the names and the poses together, since these have to agree within one task.
    struct FcConfigCase {
        std::size_t index;
        bool framed;
        std::int32_t mode;
    } const configs[] = {{0, true, 1}, {1, false, 0}};
    for (const FcConfigCase& c : configs) {
        // The cast gives null if another kind of task sits at this index, and the ASSERT below
        // stops before it is used. The pointer stays valid as long as `tasks` holds the task.
        auto* t = dynamic_cast<SetForceControlParametersTask*>(tasks[c.index].get());
        ASSERT_NE(t, nullptr) << c.index;
        expectFlags(t->direction, kFcFlags, "config direction");
        expectSix(t->ref_ft, ft, "config ref_ft");
        expectSix(t->damp, damp, "config damp");
        expectSix(t->max_vel, vel, "config max_vel");
        expectSix(t->ft_deadzone, dead, "config dead zone");
        // Mode 7 is expected as 1 and mode 0 as 0.
        EXPECT_EQ(t->type, c.mode) << c.index;
        EXPECT_EQ(t->use_tcp, c.framed) << c.index;
        EXPECT_EQ(t->use_wobj, c.framed) << c.index;
        // The comparison reads up to the terminating zero, so it also needs the name field to be
        // terminated, and an empty name to begin with a zero.
        EXPECT_STREQ(t->tcp_name.data(), c.framed ? "fc_tool" : "") << c.index;
        EXPECT_STREQ(t->wobj_name.data(), c.framed ? "fc_table" : "") << c.index;
        // Without a tool the bias must be all zero, so a pose kept from the framed call before it
        // would show.
        expectSix(t->tcp_bias, c.framed ? toolPose : kFcZeros, "config tool");
        expectSix(t->wobj_bias, c.framed ? tablePose : kFcZeros, "config work object");
    }
    // Here `type` is the expected flag and not the argument passed: the framed call gave -3 and
    // expects 1. The property is 0 or 1 already, because other values are refused.
    struct FcGuardCase {
        std::size_t index;
        bool framed;
        std::int32_t type, property;
    } const guards[] = {{2, true, 1, 1}, {3, false, 0, 0}};
    for (const FcGuardCase& c : guards) {
        auto* t = dynamic_cast<EnableFcGuardTask*>(tasks[c.index].get());
        ASSERT_NE(t, nullptr) << c.index;
        expectFlags(t->direction, kFcFlags, "guard direction");
        expectSix(t->ref_ft, ft, "guard limits");
        EXPECT_EQ(t->type, c.type) << c.index;
        EXPECT_EQ(t->force_property, c.property) << c.index;
        EXPECT_EQ(t->use_tcp, c.framed) << c.index;
        EXPECT_EQ(t->use_wobj, c.framed) << c.index;
        EXPECT_STREQ(t->tcp_name.data(), c.framed ? "fc_tool" : "") << c.index;
        EXPECT_STREQ(t->wobj_name.data(), c.framed ? "fc_table" : "") << c.index;
        expectSix(t->tcp_bias, c.framed ? toolPose : kFcZeros, "guard tool");
        expectSix(t->wobj_bias, c.framed ? tablePose : kFcZeros, "guard work object");
    }
}

// The sensor value, the three condition waits (kind 0, 1, 2; durations as
// milliseconds, no variable) and the logic in order, negative values as
// their 32-bit patterns.
TEST_F(ForceServoRpcTest, ValueWaitAndLogicTasksCarryTheGivenFields) {
    // The same two lists go to all three waits, so they must satisfy the tightest bounds, those of
    // the speed wait: 1.0 is below 5 on the linear axes and 0.25 below 2 pi on the rotational
    // ones.
    const std::vector<double> middle{0.5, -0.5, 1.0, 0.25, -0.25, 0.125}, range{0.01, 0.02, 0.03, 0.1, 0.2, 0.3};
    // Again the call order gives the indexes: the sensor value is task 0, the waits are 1 to 3 and
    // the logic is 4.
    ASSERT_NE(handler_.fc_force_set_value(kFcFlags, kFcSix), Task::ParameterMismatch);
    ASSERT_NE(handler_.fc_wait_pos(middle, range, true, 250, 3000), Task::ParameterMismatch);
    ASSERT_NE(handler_.fc_wait_vel(middle, range, false, 0, 100), Task::ParameterMismatch);
    // A timeout of -1 is accepted and must reach the task unchanged as -1.0, not as a large
    // unsigned number.
    ASSERT_NE(handler_.fc_wait_ft(middle, range, true, 1, -1), Task::ParameterMismatch);
    ASSERT_NE(handler_.fc_wait_logic({1, -1, 2}), Task::ParameterMismatch);
    const std::vector<std::shared_ptr<Task>> tasks = waitTasks(5);
    ASSERT_EQ(tasks.size(), 5u);

    auto* value = dynamic_cast<FcSetForceValueTask*>(tasks[0].get());
    ASSERT_NE(value, nullptr);
    expectFlags(value->direction, kFcFlags, "value direction");
    expectSix(value->ref_ft, kFcSix, "value");

    // The kind tells the three waits apart, as they all submit the same task type: 0 for position,
    // 1 for speed, 2 for force. The flag and the durations vary between rows, so a constant in
    // their place would show.
    struct FcWaitCase {
        std::size_t index;
        std::uint32_t kind;
        bool absolute;
        double duration, timeout;
    } const waits[] = {{1, 0, true, 250.0, 3000.0}, {2, 1, false, 0.0, 100.0}, {3, 2, true, 1.0, -1.0}};
    for (const FcWaitCase& c : waits) {
        auto* t = dynamic_cast<FcWaitConditionTask*>(tasks[c.index].get());
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t->type, c.kind) << c.index;
        expectSix(t->middle, middle, "wait middle");
        expectSix(t->range, range, "wait range");
        EXPECT_EQ(t->absolute, c.absolute) << c.index;
        EXPECT_DOUBLE_EQ(t->duration, c.duration) << c.index;
        EXPECT_DOUBLE_EQ(t->timeout, c.timeout) << c.index;
        EXPECT_STREQ(t->name.data(), "") << c.index;
    }
    auto* logic = dynamic_cast<FcWaitLogicTak*>(tasks[4].get());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->logic[0], 1u);
    // The conversion to unsigned wraps modulo 2^32, so -1 becomes 4294967295, which is 0xFFFFFFFF.
    EXPECT_EQ(logic->logic[1], 0xFFFFFFFFu);
    EXPECT_EQ(logic->logic[2], 2u);
}

// Start, guard off and a non-blocking move answer the id; a blocking move
// and the stop answer the end state the task reached (here the handler ends
// every task in Error, so a made-up 4 would show); the stop selects the
// force-control mode of any source.
TEST_F(ForceServoRpcTest, ModeOperationsSubmitTheirTaskAndAnswerIdOrEndState) {
    // Must come before the calls: a blocking call answers with the state its task ended in.
    drained_.endWith(Task::Error);
    // `answersEndState` selects what the answer is compared with: the Error set above, or the id
    // of the task that arrived. fc_move appears twice with the same types, so its two rows differ
    // in the blocking flag alone.
    struct FcModeCase {
        const char* name;
        std::function<int32_t(PRCRobotHandler&)> call;
        int main, sub;
        bool answersEndState;
    } const cases[] = {
        {"fc_start", [](PRCRobotHandler& h) { return h.fc_start(); }, 13, 7, false},
        {"fc_guard_deact", [](PRCRobotHandler& h) { return h.fc_guard_deact(); }, 13, 11, false},
        {"fc_move, not blocking", [](PRCRobotHandler& h) { return h.fc_move(false); }, 2, 14, false},
        {"fc_move, blocking", [](PRCRobotHandler& h) { return h.fc_move(true); }, 2, 14, true},
        {"fc_stop", [](PRCRobotHandler& h) { return h.fc_stop(); }, 3, 4, true},
    };
    for (const FcModeCase& c : cases) {
        // An admitted move marks a task running until the dispatcher's
        // upkeep sees it ended; each case starts from stopped.
        GlobalValue::s_state_program = 0;
        const int32_t answer = c.call(handler_);
        // Serves both kinds of call: after a blocking one the task has already ended, while after
        // the others it may still be on its way.
        const std::vector<std::shared_ptr<Task>> tasks = waitTasks(1);
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        EXPECT_EQ(tasks[0]->getMainTaskType(), c.main) << c.name;
        EXPECT_EQ(tasks[0]->getSubtaskType(), c.sub) << c.name;
        EXPECT_EQ(answer, c.answersEndState ? static_cast<int32_t>(Task::Error)
                                            : static_cast<int32_t>(tasks[0]->getId()))
            << c.name;
        // The cast succeeds only for the stop task; the other rows skip this block.
        if (auto* stop = dynamic_cast<SomeOneStopTask*>(tasks[0].get())) {
            ASSERT_EQ(stop->filters.size(), 1u);
            // 13/7 is the type pair that the fc_start row expects, so the stop's filter selects
            // the task fc_start submits. The -1 stands for any source.
            EXPECT_EQ(stop->filters[0].mainType, 13);
            EXPECT_EQ(stop->filters[0].subType, 7);
            EXPECT_EQ(stop->filters[0].source, -1);
        }
    }
    // The program state is global, so the last case's running mark is cleared before the next test
    // starts.
    GlobalValue::s_state_program = 0;
}

// The flag goes on, off and on again, so an answer that is constant or remembered from the first
// call fails.
TEST_F(ForceServoRpcTest, ModeIsActiveAnswersTheSnapshotFlag) {
    for (const bool active : {true, false, true}) {
        {
            // The inner block releases the lock before the handler is asked. If it were still
            // held, a handler taking the same mutex on this thread would block forever.
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            StatusSnapshot::s_data_block.forceControlActive = active;
        }
        EXPECT_EQ(handler_.fc_mode_is_active(), active);
    }
    // Leaves the static snapshot at its defaults for the tests that follow.
    StatusSnapshot::s_data_block = DataBlock();
}

// ---- motor and servo data ----

class ServoRpcTest : public ::testing::Test {
protected:
    // All three globals are saved before the ASSERT, since TearDown runs even when SetUp fails and
    // writes the saved values back.
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        savedModel_ = GlobalValue::s_robot_model.load();
        savedState_ = GlobalValue::s_robot_state.load();
        // Fixes the number of joints, so 5 is the last valid index and 6 the first refused one,
        // whatever count was set before.
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_robot_model.store(&model_);
        GlobalValue::s_robot_state.store(&state_);
        GlobalValue::s_state_program = 0;
        ASSERT_TRUE(drained_.activated());
    }
    // The model and state pointers refer to members of this fixture, so they must be replaced
    // before it is destroyed.
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints_;
        GlobalValue::s_robot_model.store(savedModel_);
        GlobalValue::s_robot_state.store(savedState_);
        GlobalValue::s_state_program = 0;
    }
    // Works as in the force fixture: collects until `n` tasks are there or ten seconds have
    // passed, then returns what came, possibly fewer or more than `n`.
    std::vector<std::shared_ptr<Task>> waitTasks(std::size_t n) {
        std::vector<std::shared_ptr<Task>> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            for (auto& t : drained_.takeAll()) out.push_back(t);
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return out;
    }

    // Two pairs for the two kinds of task these tests collect, the one that sets a drive parameter
    // and the one that applies a joint's parameters.
    test::DrainedDispatcher drained_{{{11, 49}, {11, 50}}};
    PRCRobotHandler handler_;
    RobotModel model_;
    RobotState state_;
    int savedJoints_ = 0;
    RobotModel* savedModel_ = nullptr;
    RobotState* savedState_ = nullptr;
};

// One entry per joint below the joint count: the ratio truncated toward
// zero and held at the 16-bit ends, the 8-bit counts widened, the motor
// constants, the default speed and acceleration, the external torque.
TEST_F(ServoRpcTest, GettersAnswerOneEntryPerJointFromTheModelAndState) {
    // The answer is a 16-bit integer, and converting a double beyond its range is undefined in
    // C++, so the ratio has to be limited first: 70000 gives 32767 and -70000 gives -32768.
    // Truncation shows in -5.5, which gives -5 where rounding down would give -6, and in 0.5,
    // which gives 0.
    const double ratios[6] = {100.9, 70000.0, -5.5, 121.0, 0.5, -70000.0};
    for (std::size_t j = 0; j < 6; ++j) {
        model_.joints[j].ratio = ratios[j];
        // 200 and up do not fit a signed byte, so widening through one would answer -56 instead of
        // 200.
        model_.motor[j].statorSlots = static_cast<std::uint8_t>(200 + j);
        model_.motor[j].motorPolePair = static_cast<std::uint8_t>(4 + j);
        model_.motor[j].kt = 0.1 * static_cast<double>(j + 1);
        model_.motor[j].ratedCurrent = 2.5 + static_cast<double>(j);
        model_.motionPara.joint_para.joint_default_velo[j] = 1.0 + static_cast<double>(j);
        model_.motionPara.joint_para.joint_default_acc[j] = 10.0 + static_cast<double>(j);
        // Runs from -3 to 2, so both signs and zero must come through unchanged.
        state_.extraTorque[j] = -3.0 + static_cast<double>(j);
    }
    // Beyond the joint count: never answered.
    model_.joints[6].ratio = 50.0;
    state_.extraTorque[6] = 99.0;

    // The same vector goes to three getters in a row, so each has to replace the content. A getter
    // that appended would leave twelve entries after the second call.
    std::vector<int16_t> ints;
    handler_.get_axis_ratio(ints);
    EXPECT_EQ(ints, (std::vector<int16_t>{100, 32767, -5, 121, 0, -32768}));
    handler_.get_motor_stator_slots(ints);
    EXPECT_EQ(ints, (std::vector<int16_t>{200, 201, 202, 203, 204, 205}));
    handler_.get_motor_pole_pair_number(ints);
    EXPECT_EQ(ints, (std::vector<int16_t>{4, 5, 6, 7, 8, 9}));
    std::vector<double> doubles;
    handler_.get_axis_motor_kt(doubles);
    // The vectors are compared exactly. In binary 0.1 * 3 and 0.1 * 6 are not the same doubles as
    // 0.3 and 0.6, so those two entries repeat the computation of the loop above; the other
    // products equal their literals.
    EXPECT_EQ(doubles, (std::vector<double>{0.1, 0.2, 0.1 * 3, 0.4, 0.5, 0.1 * 6}));
    handler_.get_axis_motor_rated_current(doubles);
    EXPECT_EQ(doubles, (std::vector<double>{2.5, 3.5, 4.5, 5.5, 6.5, 7.5}));
    handler_.get_ext_torque(doubles);
    EXPECT_EQ(doubles, (std::vector<double>{-3, -2, -1, 0, 1, 2}));
    // Each inner list is one joint's default speed followed by its default acceleration, so joint
    // 0 gives 1 and 10.
    std::vector<std::vector<double>> pairs;
    handler_.get_joint_motion_params(pairs);
    EXPECT_EQ(pairs, (std::vector<std::vector<double>>{{1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 14}, {6, 15}}));

    // A count of -1 must give empty lists. Turned into an unsigned size it would become a huge
    // number of entries.
    struct ServoCountCase {
        int joints;
        std::size_t entries;
    } const counts[] = {{0, 0}, {3, 3}, {-1, 0}};
    for (const ServoCountCase& c : counts) {
        // The vectors still hold the entries of the previous call, so the row with 0 joints also
        // shows that a getter empties what it is given. TearDown restores the count.
        GlobalValue::s_joint_count = c.joints;
        handler_.get_axis_ratio(ints);
        handler_.get_ext_torque(doubles);
        handler_.get_joint_motion_params(pairs);
        EXPECT_EQ(ints.size(), c.entries) << c.joints;
        EXPECT_EQ(doubles.size(), c.entries) << c.joints;
        EXPECT_EQ(pairs.size(), c.entries) << c.joints;
    }
}

// Joint, id, value and format checked (8, nothing submitted, the record
// naming the argument, its value and the rule: a joint below the six
// counted from 0, the others from 0); the tasks carry the joint, id, value
// and format as given, the apply task its joint; blocking calls answer the
// end state, others the id.
TEST_F(ServoRpcTest, DriveParameterCallsCheckAndSubmitTheirTask) {
    // The count comes from the global that SetUp put at 6, so the text ends in "is not one of the
    // 6 joints counted from 0".
    const std::string joints =
        " is not one of the " + std::to_string(GlobalValue::s_joint_count.load()) + " joints counted from 0";
    // The accepted rows sit on the edges: joint 0 with id, value and format all 0, and joint 5,
    // the last one. All rows use the blocking form, so an accepted one answers its task's end
    // state.
    struct ServoCallCase {
        const char* name;
        std::function<int32_t(PRCRobotHandler&)> call;
        std::string reason;  // empty: accepted
    } const checks[] = {
        {"set: joint 0", [](PRCRobotHandler& h) { return h.set_servo_config(0, 0, 0, 0, true); }, ""},
        {"set: joint 5", [](PRCRobotHandler& h) { return h.set_servo_config(5, 1, 2, 3, true); }, ""},
        {"set: joint 6", [](PRCRobotHandler& h) { return h.set_servo_config(6, 1, 2, 3, true); },
         "axis_num 6" + joints},
        {"set: joint -1", [](PRCRobotHandler& h) { return h.set_servo_config(-1, 1, 2, 3, true); },
         "axis_num -1" + joints},
        {"set: id -1", [](PRCRobotHandler& h) { return h.set_servo_config(0, -1, 2, 3, true); }, "id -1 is below 0"},
        {"set: value -1", [](PRCRobotHandler& h) { return h.set_servo_config(0, 1, -1, 3, true); },
         "value -1 is below 0"},
        {"set: format -1", [](PRCRobotHandler& h) { return h.set_servo_config(0, 1, 2, -1, true); },
         "qfmt -1 is below 0"},
        {"apply: joint 5", [](PRCRobotHandler& h) { return h.apply_servo_config(5, true); }, ""},
        {"apply: joint 6", [](PRCRobotHandler& h) { return h.apply_servo_config(6, true); }, "axis_num 6" + joints},
        {"apply: joint -1", [](PRCRobotHandler& h) { return h.apply_servo_config(-1, true); }, "axis_num -1" + joints},
    };
    rc::control::test::drainErrors();
    for (const ServoCallCase& c : checks) {
        const int32_t answer = c.call(handler_);
        if (!c.reason.empty()) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_TRUE(drained_.takeAll().empty()) << c.name;
            const std::vector<RCError> records = rc::control::test::drainErrors();
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_NE(records[0].compose().find(c.reason), std::string::npos) << records[0].compose();
        } else {
            // No end state has been set yet at this point, and the drained handler ends tasks as
            // Finished by default.
            EXPECT_EQ(answer, Task::Finished) << c.name;
            EXPECT_EQ(waitTasks(1).size(), 1u) << c.name;
            // Also clears records that an accepted call may have left, because the next refused
            // row counts exactly one.
            rc::control::test::drainErrors();
        }
    }

    // From here on a blocking call must answer Error, which tells a passed-on end state from a
    // constant Finished.
    drained_.endWith(Task::Error);
    // Blocking and non-blocking calls alternate, so tasks 0 and 2 belong to the blocking ones and
    // tasks 1 and 3 to those that answer an id.
    EXPECT_EQ(handler_.set_servo_config(2, 17, 250, 3, true), Task::Error);
    // 70000 does not fit 16 bits, so a value narrowed on its way into the task would come out
    // different.
    const int32_t setId = handler_.set_servo_config(4, 9, 70000, 12, false);
    EXPECT_EQ(handler_.apply_servo_config(3, true), Task::Error);
    const int32_t applyId = handler_.apply_servo_config(1, false);
    const std::vector<std::shared_ptr<Task>> tasks = waitTasks(4);
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(setId, static_cast<int32_t>(tasks[1]->getId()));
    EXPECT_EQ(applyId, static_cast<int32_t>(tasks[3]->getId()));
    // `index` is the place in the submission order: the first and second call are the two set
    // tasks, the apply tasks follow at 2 and 3.
    struct ServoSetCase {
        std::size_t index;
        int axis, id, qfmt;
        double value;
    } const sets[] = {{0, 2, 17, 3, 250.0}, {1, 4, 9, 12, 70000.0}};
    for (const ServoSetCase& c : sets) {
        auto* t = dynamic_cast<SetServoParameterTask*>(tasks[c.index].get());
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t->axis, c.axis);
        EXPECT_EQ(t->id, c.id);
        EXPECT_EQ(t->qfmt, c.qfmt);
        EXPECT_EQ(t->value, c.value);
    }
    // The joints of the two apply calls in order, so applied[0] belongs to tasks[2] and applied[1]
    // to tasks[3].
    const int applied[] = {3, 1};
    for (std::size_t i = 0; i < 2; ++i) {
        auto* t = dynamic_cast<ApplyServoParameterTask*>(tasks[2 + i].get());
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->axis, applied[i]);
    }
}

// The joint's file: every entry with the id changed (two here), else the
// first free entry takes it, else 6 and the file unchanged; the format
// truncated toward zero, the value the nearest 32-bit float; the loaded
// document keeps its values.
TEST_F(ServoRpcTest, ServoFileEditChangesTheJointsFile) {
    using Servo = v::busdevice::AxisControl::ServoParam;
    const brix::test::TempDir dir("brix-rpc-servo-file");
    const std::string path = dir.file("joint_3.json");
    auto device = FileSystem::getInstance()->getWorkcellDevice();
    ASSERT_NE(device, nullptr);
    // The device is shared by the whole process. Copying the list of shared pointers keeps the
    // original joints alive while the test works with its own.
    const std::vector<std::shared_ptr<WorkcellJoint>> savedJoints = device->joint_list;
    device->joint_list.clear();
    // Six empty joints give index 3 a slot to be replaced and make the list agree with the joint
    // count from SetUp.
    for (int j = 0; j < 6; ++j) device->joint_list.push_back(std::make_shared<WorkcellJoint>());

    // Saves the servo list to the file and loads it into a new joint 3. Reading the file is the
    // step that acquaints that joint with the path, so the edit below can reach this file. The
    // ASSERT returns from the lambda alone, which is why the lambda returns nothing.
    auto writeJoint = [&](const std::vector<Servo>& servos) {
        WorkcellJoint joint;
        joint.joint_model = "servo-test";
        joint.servo_list = servos;
        ASSERT_EQ(joint.saveToFile(path.c_str()), 0);
        device->joint_list[3] = std::make_shared<WorkcellJoint>();
        device->joint_list[3]->readFromFile(path.c_str());
    };
    // Reads into a fresh joint each time, so it shows what is on disk and not what the device
    // holds in memory.
    auto readServos = [&] {
        WorkcellJoint joint;
        joint.readFromFile(path.c_str());
        return joint.servo_list;
    };
    // Order counts, and the values are compared exactly: a 0.1f has to survive being written to
    // the file and read back without losing a bit.
    auto same = [](const std::vector<Servo>& a, const std::vector<Servo>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].id != b[i].id || a[i].qfmt != b[i].qfmt || a[i].value != b[i].value)
                return false;
        return true;
    };
    // Id 17 occurs twice and two entries are free, marked by id -1. This way the table can tell
    // "all matching entries" from "the first one", and "the first free entry" from "all free
    // ones".
    const std::vector<Servo> start{{"kp", 17, 1, 2.0f}, {"free", -1, 0, 0.0f}, {"kp2", 17, 4, 3.0f},
                                   {"free2", -1, 0, 0.0f}};
    // `before` is written to the file and loaded, `after` is what the file must hold then. In the
    // first row 0.1 with format 2.7 turns both entries of id 17 into name "gain", format 2 and
    // value 0.1f; in the second, format -2.7 becomes -2.
    struct ServoFileCase {
        const char* name;
        std::vector<Servo> before;
        int32_t id;
        double value, qfmt;
        int32_t answer;
        std::vector<Servo> after;
    } const cases[] = {
        {"id twice: both changed", start, 17, 0.1, 2.7, Task::Finished,
         {{"gain", 17, 2, 0.1f}, {"free", -1, 0, 0.0f}, {"gain", 17, 2, 0.1f}, {"free2", -1, 0, 0.0f}}},
        {"new id: the first free entry", start, 40, -12.5, -2.7, Task::Finished,
         {{"kp", 17, 1, 2.0f}, {"gain", 40, -2, -12.5f}, {"kp2", 17, 4, 3.0f}, {"free2", -1, 0, 0.0f}}},
        {"no free entry", {{"kp", 17, 1, 2.0f}}, 40, 1.0, 0.0, Task::Error, {{"kp", 17, 1, 2.0f}}},
        {"empty list", {}, 40, 1.0, 0.0, Task::Error, {}},
    };
    for (const ServoFileCase& c : cases) {
        // Each row starts from its own file and a newly loaded joint, so an edit does not carry
        // over to the next row.
        writeJoint(c.before);
        EXPECT_EQ(handler_.set_servo_file_params(3, c.id, "gain", c.value, c.qfmt), c.answer) << c.name;
        EXPECT_TRUE(same(readServos(), c.after)) << c.name;
        EXPECT_TRUE(same(device->joint_list[3]->servo_list, c.before)) << c.name << ": the loaded document";
    }

    // Puts the four entries back once; all refused rows below compare with them, so the first one
    // that wrote to the file would show.
    writeJoint(start);
    // The last two numeric limits follow from the stored types: 1e39 exceeds the largest 32-bit
    // float, about 3.4e38, and 3e9 exceeds the largest signed 32-bit integer, 2147483647. Both are
    // finite doubles, so a finiteness check alone would not catch them.
    struct ServoFileCheckCase {
        const char* name;
        int32_t axis, id;
        std::string servoName;
        double value, qfmt;
    } const refused[] = {
        {"joint 6", 6, 17, "gain", 1.0, 0.0},
        {"joint -1", -1, 17, "gain", 1.0, 0.0},
        {"id -1", 3, -1, "gain", 1.0, 0.0},
        {"empty name", 3, 17, "", 1.0, 0.0},
        {"NaN value", 3, 17, "gain", kFcTestNaN, 0.0},
        {"value beyond a float", 3, 17, "gain", 1e39, 0.0},
        {"NaN format", 3, 17, "gain", 1.0, kFcTestNaN},
        {"format beyond 32 bits", 3, 17, "gain", 1.0, 3e9},
    };
    // Id -1 needs its refusal because the file uses it as the mark of a free entry; taken as an
    // ordinary id it would match both free entries.
    for (const ServoFileCheckCase& c : refused) {
        EXPECT_EQ(handler_.set_servo_file_params(c.axis, c.id, c.servoName, c.value, c.qfmt), Task::ParameterMismatch)
            << c.name;
        EXPECT_TRUE(same(readServos(), start)) << c.name;
    }
    // Gives the shared device its own joints back, as the ones used here refer to a file in the
    // temporary directory.
    device->joint_list = savedJoints;
}

}  // namespace
}  // namespace rc::rpc
