// Robot programs move the simulated arm, end to end, in this process: the
// controller starts as the executable starts it, and a Lua program runs in a
// script host of the test's own, built as a program owner builds it (the
// controller's system script functions, program source, the call contract's
// submission in its line hook). The programs' movej, movel, movej_pose,
// movec, spline, move_spiral, tcp_move, tcp_move_2p, wobj_move, speedj,
// sleep_ms and log reach the arm only through that host; calls the functions
// must refuse end their programs with the call's error and leave the arm
// standing.
//
// What is measured comes from the per-tick set-points the arm cycle
// publishes: the targets are the test's own joint vector and the flange pose
// worked out from the arm's chain; the home's tool and work object are the
// flange and the base. Values a program reads (joints, kinematics answers)
// come back through a reporting function of the test's own host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <lua.hpp>

#include "EndToEndSupport.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kJointTolerance = 1e-6;   // rad
constexpr double kTargetTolerance = 1e-6;  // m
constexpr double kLineTolerance = 1e-4;    // m off the straight line
// rad: the drives' actual positions still settle by fractions of a
// microradian after the set-points have come to rest.
constexpr double kReadTolerance = 1e-5;
constexpr int kSleepMs = 400;

struct ScriptResult {
    int result = -2;
    int number = -2;
    std::string text;
};

// What programs handed to report(name, {numbers}), by name; the last call
// of a name wins.
class Reports {
public:
    static void put(const std::string& name, std::vector<double> values) {
        const std::lock_guard<std::mutex> lock(mutex());
        all()[name] = std::move(values);
    }
    static std::vector<double> get(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex());
        const auto it = all().find(name);
        return it == all().end() ? std::vector<double>{} : it->second;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, std::vector<double>>& all() {
        static std::map<std::string, std::vector<double>> values;
        return values;
    }
};

int reportValues(lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    std::vector<double> values;
    const lua_Integer n = luaL_len(L, 2);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_geti(L, 2, i);
        values.push_back(luaL_checknumber(L, -1));
        lua_pop(L, 1);
    }
    Reports::put(name, std::move(values));
    return 0;
}

// Runs the program file in a host of its own until it ends, on this thread.
ScriptResult runProgram(const std::string& file) {
    compiler::RobotCompiler host(
        [](lua_State* L, lua_Debug* ar, compiler::rsi_media* media) {
            compiler::CallContract::submitPending(L, ar, media);
        },
        [](lua_State* L) {
            registerSysFun(L);
            lua_register(L, "report", &reportValues);
        });
    host.setDebugMode(false);
    host.setSourceFrom(Task::Program);
    ScriptResult r;
    r.result = host.run(file.c_str());
    char text[compiler::ErrMsg::kTextCapacity] = {};
    int line = 0;
    host.getErrMsgInfo(&r.number, text, line);
    r.text = text;
    EXPECT_EQ(host.close(3), 0);
    return r;
}

// The rotation of a pose, R = Rz(rz) Ry(ry) Rx(rx), written out here so that
// expected orientations do not come from the controller's own frames.
using Rotation3 = std::array<std::array<double, 3>, 3>;
Rotation3 rotationOf(const Pose& p) {
    const double cx = std::cos(p[3]), sx = std::sin(p[3]);
    const double cy = std::cos(p[4]), sy = std::sin(p[4]);
    const double cz = std::cos(p[5]), sz = std::sin(p[5]);
    return {{{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
             {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
             {-sy, cy * sx, cy * cx}}};
}

// The largest element difference of the two poses' rotations: free of the
// angles' wrap and of the several angle triples one rotation has.
double rotationError(const Pose& a, const Pose& b) {
    const Rotation3 ra = rotationOf(a), rb = rotationOf(b);
    double worst = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) worst = std::max(worst, std::fabs(ra[i][j] - rb[i][j]));
    return worst;
}

// A call a function must refuse: its program of one line, and the error
// number and message that end the program.
struct RefusedCall {
    const char* name;
    std::string program;
    int number;
    const char* text;
};

constexpr const char* kMismatch = "Parameter mismatch";
constexpr const char* kOpError = "OP parameter error";
// Ticks the arm must stand after a refused call: a move let through would
// have started well within them.
constexpr std::size_t kStandTicks = 60;

class ScriptMotionTest : public ArmTest {
protected:
    ScriptMotionTest() : ArmTest("brix-script-motion", kTaskLimit, kSettleLimit) {}

    std::string writeProgram(const char* name, const std::string& text) {
        const std::string path = run_.home().path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    bool logSays(const std::string& line) {
        const std::string home = run_.home().path();
        return waitUntil([&] { return ProcessLog::text(home).find(line) != std::string::npos; },
                         std::chrono::milliseconds(3000));
    }
    double jointError(const Joints& a, const Joints& b) {
        double worst = 0.0;
        for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(a[j] - b[j]));
        return worst;
    }
    // The longest run of consecutive ticks whose set-points stay at q.
    std::size_t longestRestAt(const std::vector<Sample>& samples, const Joints& q) {
        std::size_t best = 0, run = 0;
        for (const Sample& s : samples) {
            run = jointError(s.command, q) <= kJointTolerance ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }
    // Runs the call's program, expects the call's error to end it, and the arm
    // to stand where it was meanwhile and for a while after.
    void expectRefused(const RefusedCall& c) {
        SCOPED_TRACE(c.name);
        const Joints here = commandAtRest();
        const std::size_t from = recorder_->size();
        const ScriptResult r = runProgram(writeProgram("script_refused.lua", c.program + "\n"));
        EXPECT_EQ(r.result, -1) << r.text;
        EXPECT_EQ(r.number, c.number) << r.text;
        EXPECT_NE(r.text.find(std::string(":1: ") + c.text), std::string::npos) << r.text;
        waitUntil([&] { return recorder_->size() >= from + kStandTicks; }, std::chrono::milliseconds(3000));
        const std::vector<Sample> samples = recorder_->since(from);
        EXPECT_GE(samples.size(), kStandTicks);
        EXPECT_EQ(longestRestAt(samples, here), samples.size()) << "the arm moved";
    }
    // Expects the flange at rest at `target`, having come along the straight
    // line from `start`.
    void expectStraightTo(const std::vector<Sample>& samples, const Pose& start, const Pose& target) {
        const Pose reached = flangePose(commandAtRest());
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(reached[c], target[c], kTargetTolerance) << "position " << c;
        EXPECT_LE(rotationError(reached, target), kTargetTolerance);
        EXPECT_LE(worstOffLine(samples, start, target), kLineTolerance);
    }
    // The largest distance of the flange from the segment a-b over the samples
    // after the first one that left a.
    double worstOffLine(const std::vector<Sample>& samples, const Pose& a, const Pose& b) {
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double worst = 0.0;
        for (const Sample& s : samples) {
            const Pose p = flangePose(s.command);
            const double r[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
            const double along = (r[0] * d[0] + r[1] * d[1] + r[2] * d[2]) / len;
            const double off2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - along * along;
            worst = std::max({worst, std::sqrt(std::max(0.0, off2)), -along, along - len});
        }
        return worst;
    }
};

TEST_F(ScriptMotionTest, AProgramMovesTheArmWithMovejMovelSleepAndLog) {
    const UiHeartbeat heartbeat;
    const Joints q0{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q0)) << describe(drainErrors());
    ASSERT_NE(SysFunRegistry::find("movej"), nullptr) << "the start-up added the script functions";

    const Joints q1 = plusDeg(q0, {15, 10, -10, 10, 10, -15});
    const Pose p1 = flangePose(q1);
    Pose p2 = p1;
    p2[0] += 0.05;
    p2[1] -= 0.03;
    p2[2] += 0.04;
    {
        SCOPED_TRACE("blocking moves, one after the other, with a wait between");
        const std::string program = writeProgram(
            "script_motion.lua", "log(\"script motion start\")\n"
                                 "movej(" + luaList(q1) + ", 50, 50)\n"
                                 "sleep_ms(" + std::to_string(kSleepMs) + ")\n"
                                 "movel(" + luaList(p2) + ", 0.1, 0.5)\n"
                                 "log(\"script motion end\", 2)\n");
        const std::size_t from = recorder_->size();
        const ScriptResult r = runProgram(program);
        EXPECT_EQ(r.result, 0) << r.text;
        EXPECT_EQ(r.number, -1) << r.text;
        const Pose reached = flangePose(commandAtRest());
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(reached[c], p2[c], kTargetTolerance) << "pose element " << c;

        const std::vector<Sample> samples = recorder_->since(from);
        // The joint move ended at its target and the arm stood there while
        // the program slept: the line came only after both.
        EXPECT_GE(longestRestAt(samples, q1) * kTick * 1000.0, 0.5 * kSleepMs);
        std::size_t leftQ1 = samples.size();
        for (std::size_t i = samples.size(); i-- > 0;)
            if (jointError(samples[i].command, q1) <= kJointTolerance) {
                leftQ1 = i;
                break;
            }
        ASSERT_LT(leftQ1, samples.size());
        EXPECT_LE(worstOffLine({samples.begin() + static_cast<std::ptrdiff_t>(leftQ1), samples.end()}, p1, p2),
                  kLineTolerance);
        expectJointLimits(samples, motionLimits(model()), "program moves");
        EXPECT_TRUE(logSays("[custom]script motion start"));
        EXPECT_TRUE(logSays("[custom]script motion end : 2.000000"));
    }
    {
        SCOPED_TRACE("a non-blocking move lets the program go on while the arm moves");
        // The program's thread polls at the machine's pace, and a simulation
        // running ahead of it on a loaded machine could end the move before
        // the program's first look or within its first few polls: the
        // controller's clock keeps to the wall until the program has logged.
        const PeerPace pace;
        const Joints q2 = plusDeg(q1, {-20, -5, 5, -10, -10, 25});
        const std::string program = writeProgram(
            "script_nonblocking.lua", "local id = movej(" + luaList(q2) + ", 30, 30, 0, false)\n"
                                      "local first = get_noneblock_taskstate(id)\n"
                                      "local polls = 0\n"
                                      "while get_noneblock_taskstate(id) ~= 4 do\n"
                                      "  polls = polls + 1\n"
                                      "  sleep_ms(20)\n"
                                      "end\n"
                                      "log(\"first state\", first)\n"
                                      "log(\"polls while moving\", polls > 10)\n");
        const ScriptResult r = runProgram(program);
        EXPECT_EQ(r.result, 0) << r.text;
        EXPECT_LE(jointError(commandAtRest(), q2), kJointTolerance);
        EXPECT_TRUE(logSays("[custom]first state : 1.000000") || logSays("[custom]first state : 0.000000"));
        EXPECT_TRUE(logSays("[custom]polls while moving : true"));
    }
    {
        SCOPED_TRACE("a joint move to a pose, then a half circle through a via pose");
        const Joints here = commandAtRest();
        const Pose start = flangePose(q1);
        constexpr double kRadius = 0.05;  // m
        // A horizontal circle through the pose: centre one radius along -x.
        const double centre[3] = {start[0] - kRadius, start[1], start[2]};
        auto onCircle = [&](double angle) {
            Pose p = start;
            p[0] = centre[0] + kRadius * std::cos(angle);
            p[1] = centre[1] + kRadius * std::sin(angle);
            return p;
        };
        const Pose via = onCircle(v::mbl::PI / 2);
        const Pose target = onCircle(v::mbl::PI);
        const std::string program = writeProgram(
            "script_arc.lua", "movej_pose(" + luaList(start) + ", 40, 40, 0, " + luaList(here) + ")\n"
                              "movec(" + luaList(via) + ", " + luaList(target) + ", 0.1, 1, 0, 0)\n");
        const std::size_t from = recorder_->size();
        const ScriptResult r = runProgram(program);
        EXPECT_EQ(r.result, 0) << r.text;
        const Pose reached = flangePose(commandAtRest());
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(reached[c], target[c], kTargetTolerance) << "pose element " << c;
        // The pose move, solved near where the arm stood, came back to q1
        // itself; from there the arc stayed on its circle.
        const std::vector<Sample> samples = recorder_->since(from);
        std::size_t atStart = samples.size();
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (jointError(samples[i].command, q1) <= 1e-5) {
                atStart = i;
                break;
            }
        ASSERT_LT(atStart, samples.size()) << "the pose move did not reach the pose's joints";
        double offCircle = 0.0;
        for (std::size_t i = atStart; i < samples.size(); ++i) {
            const Pose p = flangePose(samples[i].command);
            const double radial = std::hypot(p[0] - centre[0], p[1] - centre[1]) - kRadius;
            offCircle = std::max({offCircle, std::fabs(radial), std::fabs(p[2] - centre[2])});
        }
        EXPECT_LE(offCircle, kLineTolerance) << "largest distance of the flange from the circle (m)";
    }
    {
        SCOPED_TRACE("a spline through way-points, one of them with its own triggers");
        const Pose start = flangePose(commandAtRest());
        const double offsets[3][3] = {{0.02, 0.02, 0.0}, {0.04, 0.0, 0.02}, {0.06, -0.02, 0.01}};
        std::vector<Pose> points;
        for (const auto& o : offsets) {
            Pose p = start;
            for (std::size_t c = 0; c < 3; ++c) p[c] += o[c];
            points.push_back(p);
        }
        const std::string program = writeProgram(
            "script_spline.lua", "spline({" + luaList(points[0]) + ", {" + luaList(points[1]) +
                                     ", {0, 1, true, 0, 0, '', 0, 1, false, 0, 0, ''}}, " + luaList(points[2]) +
                                     "}, 0.1, 1, '')\n");
        const std::size_t from = recorder_->size();
        const ScriptResult r = runProgram(program);
        EXPECT_EQ(r.result, 0) << r.text;
        const Pose reached = flangePose(commandAtRest());
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(reached[c], points.back()[c], kTargetTolerance) << c;
        EXPECT_GT(recorder_->since(from).size(), 10u);
    }
    {
        SCOPED_TRACE("a spiral about a vertical axis, rising");
        const Pose p1 = flangePose(commandAtRest());
        constexpr double kStartRadius = 0.02;  // m, the start's distance from the axis
        constexpr double kEndRadius = 0.03;    // m
        constexpr double kTurns = 1.5;
        constexpr double kRise = 0.01;  // m
        // The centre one start radius along -x with the base's axes: the start
        // lies at angle 0 about it, and after 1.5 turns the spiral ends on
        // the far side at the end radius, one rise higher.
        const Pose centre{p1[0] - kStartRadius, p1[1], p1[2], 0, 0, 0};
        const Pose target{centre[0] - kEndRadius, centre[1], centre[2] + kRise, p1[3], p1[4], p1[5]};
        const std::string program = writeProgram(
            "script_spiral.lua", "move_spiral(" + luaList(centre) + ", " + luaList(target) + ", 1.5, 0.01, 0.03, 0,"
                                     " 0.1, 1)\n");
        const ScriptResult r = runProgram(program);
        EXPECT_EQ(r.result, 0) << r.text;
        const Pose reached = flangePose(commandAtRest());
        const double endAngle = 2 * v::mbl::PI * kTurns;
        EXPECT_NEAR(reached[0], centre[0] + kEndRadius * std::cos(endAngle), 1e-5);
        EXPECT_NEAR(reached[1], centre[1] + kEndRadius * std::sin(endAngle), 1e-5);
        EXPECT_NEAR(reached[2], centre[2] + kRise, 1e-5);
    }
    {
        SCOPED_TRACE("calls refused before anything moves");
        const Pose here = flangePose(commandAtRest());
        Pose aside = here;
        aside[0] += 0.03;
        const Pose centre{here[0] - 0.02, here[1], here[2], 0, 0, 0};
        std::string elevenPoints = "{";
        for (int i = 0; i < 11; ++i) elevenPoints += std::string(i ? ", " : "") + "{0, 0.001, 0}";
        elevenPoints += "}";
        std::string sevenValues = luaList(aside);
        sevenValues.pop_back();
        sevenValues += ", 0}";
        const std::string weave = "combine_motion_config(0, 0, 1, 0.002, 0, 0, 0, {0, 0}, false, ";
        const RefusedCall calls[] = {
            // Axes count from 0: the joint count itself names no axis.
            {"jog of the axis past the last joint", "move_jog(2, 1, 6, 50, 0, false, 0, 0)", 4, kMismatch},
            {"spiral target of seven values",
             "move_spiral(" + luaList(centre) + ", " + sevenValues + ", 1.5, 0.01, 0.03, 0, 0.1, 1)",
             2, kMismatch},
            {"weave of eleven points", weave + "{" + elevenPoints + ", 1, 2})", 10, kMismatch},
            {"weave point of four values", weave + "{{{0, 0.001, 0, 0}}, 1, 2})", 10, kMismatch},
            {"queue conveyor tracking of conveyor 4",
             "q_conveyor_track({conv_index = 4, conv_base = {0.5, 0, 0.2, 0, 0, 0}, track_time = 0.2, mode = 1})", 1,
             kMismatch},
            {"queue conveyor drop on conveyor 4", "q_conveyor_drop_obj(4, 0)", 1, kMismatch},
            {"linear move with a trigger io of 1.5",
             "movel(" + luaList(aside) + ", 0.1, 1, 0, nil, '', '', true, {1, 1.5, true, 0, 0, 0, 3, true, 0, 0})", 9,
             kOpError},
        };
        for (const RefusedCall& c : calls) expectRefused(c);
    }
    {
        SCOPED_TRACE("a move by an offset in the tool's own axes");
        const Pose start = flangePose(commandAtRest());
        const double offset[3] = {0.01, 0.0, 0.03};  // m, mostly along the tool's z
        const Rotation3 r = rotationOf(start);
        Pose target = start;
        for (std::size_t c = 0; c < 3; ++c)
            target[c] += r[c][0] * offset[0] + r[c][1] * offset[1] + r[c][2] * offset[2];
        const std::size_t from = recorder_->size();
        const ScriptResult result =
            runProgram(writeProgram("script_tcp_move.lua", "tcp_move({0.01, 0, 0.03, 0, 0, 0}, 0.1, 1)\n"));
        EXPECT_EQ(result.result, 0) << result.text;
        expectStraightTo(recorder_->since(from), start, target);
    }
    {
        SCOPED_TRACE("a tool move worked out from two poses");
        // With the first pose where the flange stands, the offset between the
        // two poses, applied in the tool's axes, ends the flange at the second.
        const Pose start = flangePose(commandAtRest());
        Pose second = start;
        second[0] += 0.02;
        second[1] -= 0.01;
        second[2] += 0.02;
        second[5] += 0.1;
        const std::size_t from = recorder_->size();
        const ScriptResult result = runProgram(writeProgram(
            "script_tcp_move_2p.lua", "tcp_move_2p(" + luaList(start) + ", " + luaList(second) + ", 0.1, 1)\n"));
        EXPECT_EQ(result.result, 0) << result.text;
        expectStraightTo(recorder_->since(from), start, second);
    }
    {
        SCOPED_TRACE("a move by an offset in the work object's axes");
        // The work object is the base: the flange moves along base axes and
        // keeps its orientation.
        const Pose start = flangePose(commandAtRest());
        Pose target = start;
        target[0] += 0.02;
        target[2] -= 0.01;
        const std::size_t from = recorder_->size();
        const ScriptResult result =
            runProgram(writeProgram("script_wobj_move.lua", "wobj_move({0.02, 0, -0.01, 0, 0, 0}, 0.1, 1)\n"));
        EXPECT_EQ(result.result, 0) << result.text;
        expectStraightTo(recorder_->since(from), start, target);
    }
    {
        SCOPED_TRACE("a joint speed move for a set time");
        constexpr std::size_t kJoint = 5;
        constexpr double kSpeed = -0.3;  // rad/s
        constexpr double kTime = 1.0;    // s
        const Joints start = commandAtRest();
        const std::size_t from = recorder_->size();
        // The move does not block: the program waits for its end.
        const ScriptResult result = runProgram(writeProgram(
            "script_speedj.lua", "local id = speedj({0, 0, 0, 0, 0, -0.3}, 2, 1000)\n"
                                 "local polls = 0\n"
                                 "local state = get_noneblock_taskstate(id)\n"
                                 "while state >= 0 and state <= 2 and polls < 1000 do\n"
                                 "  polls = polls + 1\n"
                                 "  sleep_ms(10)\n"
                                 "  state = get_noneblock_taskstate(id)\n"
                                 "end\n"
                                 "report('speed end', {state})\n"));
        EXPECT_EQ(result.result, 0) << result.text;
        const std::vector<double> end = Reports::get("speed end");
        ASSERT_EQ(end.size(), 1u);
        EXPECT_TRUE(end[0] == static_cast<double>(Task::Finished) || end[0] == -1.0) << "the move ended as " << end[0];
        const Joints reached = commandAtRest();
        // At the program speed the joint covers about speed x time; the
        // margin is a few ticks of the move's ramps.
        const double expected = kSpeed * model().globalSpeed / 100.0 * kTime;
        EXPECT_NEAR(reached[kJoint] - start[kJoint], expected, 0.02 * std::fabs(expected)) << "rad";
        for (std::size_t j = 0; j < kJoints; ++j)
            if (j != kJoint) { EXPECT_NEAR(reached[j], start[j], kJointTolerance) << "joint " << j << " held"; }
        expectJointLimits(recorder_->since(from), motionLimits(model()), "speed move");
    }
    {
        SCOPED_TRACE("joints read, solved forward and back");
        const Joints here = commandAtRest();
        const Joints actual = recorder_->last().actual;
        // A reference a few degrees off, so that the inverse solution has to
        // pick the branch near it.
        const Joints reference = plusDeg(here, {3, -3, 3, -3, 3, -3});
        const std::string frames = "{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}";
        const ScriptResult result = runProgram(writeProgram(
            "script_kinematics.lua", "local q = get_actual_joints_position()\n"
                                     "report('joints', q)\n"
                                     "report('flange', get_flange_pose())\n"
                                     "report('tcp', get_tcp_pose())\n"
                                     "local p = cal_fkine(q, " + frames + ")\n"
                                     "report('forward', p)\n"
                                     "report('inverse', cal_ikine(p, " + luaList(reference) + ", " + frames + "))\n"));
        EXPECT_EQ(result.result, 0) << result.text;
        const std::vector<double> q = Reports::get("joints");
        const std::vector<double> p = Reports::get("forward");
        const std::vector<double> back = Reports::get("inverse");
        ASSERT_EQ(q.size(), kJoints);
        ASSERT_EQ(p.size(), 6u);
        ASSERT_EQ(back.size(), kJoints);
        Joints read{};
        Pose forward{};
        std::copy(q.begin(), q.end(), read.begin());
        std::copy(p.begin(), p.end(), forward.begin());
        EXPECT_LE(jointError(read, actual), kReadTolerance) << "the getter read the arm's joints";
        const Pose expected = flangePose(read);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(forward[c], expected[c], kTargetTolerance) << "position " << c;
        EXPECT_LE(rotationError(forward, expected), kTargetTolerance);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(back[j], read[j], 1e-5) << "joint " << j;
        // The home's tool is the flange and its work object the base: both
        // pose getters read the flange in the base.
        for (const char* getter : {"flange", "tcp"}) {
            SCOPED_TRACE(getter);
            const std::vector<double> g = Reports::get(getter);
            ASSERT_EQ(g.size(), 6u);
            Pose got{};
            std::copy(g.begin(), g.end(), got.begin());
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], kTargetTolerance) << "position " << c;
            EXPECT_LE(rotationError(got, expected), kTargetTolerance);
        }
    }
    EXPECT_TRUE(drainErrors().empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
