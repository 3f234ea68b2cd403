/*
 * Feeds work-object-relative linear moves to the motion parser and checks the package it fills for
 * the planner: path points, limits, blend, external-axis schemes and queued triggers. Each case
 * sets a flange pose, builds a task holding a small increment, calls the parser and compares the
 * result in millimetres and degrees, while the inputs are in metres and radians. The parser also
 * reads state outside the task, such as the recovery move and the global external-axis flag, so
 * the tests set these before the call. Refused input is checked through the return code, the
 * raised error and what remains in the package.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EAxisFixture.h"
#include "control/task/motion/MoveTasks.h"

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::MoveData;
using rc::control::MoveWobjTask;

class ParseWobjTest : public EAxisFixture {
protected:
    std::shared_ptr<MoveWobjTask> task(const rc::control::MovePose& increment, double vel = 0.1, double acc = 0.5,
                                       double rad = 0.0, bool definedAcc = false) {
        auto t = std::make_shared<MoveWobjTask>();
        MoveData& d = t->getData();
        d.target_pose = increment;
        d.vel = vel;
        d.acc = acc;
        d.rad = rad;
        d.defined_acc = definedAcc;
        // Every task carries a start trigger, so a later count of drained operations shows whether
        // the parser queued it (1) or held it back (0).
        d.op.start_op.type = 1;
        d.op.start_op.io = 3;
        return t;
    }
    void flange(double rx, double ry, double rz) {
        // The position is the same in all cases; only the rotation varies. In the path points it
        // appears as 500, 100, 600 mm.
        control->out_point.motion.flange_pos = v::mbl::Vector6{0.5, 0.1, 0.6, rx, ry, rz};
    }
};

// The increment, given in the work object's axes, arrives in the axes of the
// current tool (point 1) while point 0 is the flange pose.
TEST_F(ParseWobjTest, IncrementTurnedIntoTheToolAxes) {
    const double q = v::mbl::PI / 2;
    struct Case {
        const char* name;
        double flange[3];                 // rx, ry, rz of the flange, rad
        double wobjRz;                    // work object turned about z, rad
        const char* wobjName;
        bool carried;                     // rail (install 0) carries the work object, end turned +90 deg about z
        rc::control::MovePose increment;  // m, rad
        double expected[6];               // mm, deg
    };
    // Only relative rotation matters for the expected values. With the flange at +90 deg about z,
    // the tool's y axis points along the work object's -x, so 0.01 m along x becomes -10 mm along
    // tool y. With the flange turned 180 deg about x, the z axes oppose and +0.1 rad about z
    // becomes -0.1 rad.
    const std::vector<Case> cases = {
        {"tool parallel to the work object", {0, 0, 0}, 0, "", false, {0.01, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}},
        {"tool turned +90 deg about the work object's z", {0, 0, q}, 0, "", false, {0.01, 0, 0, 0, 0, 0},
         {0, -10, 0, 0, 0, 0}},
        {"tool z opposite the work object's z", {v::mbl::PI, 0, 0}, 0, "", false, {0, 0, 0, 0, 0, 0.1},
         {0, 0, 0, 0, 0, -0.1 * v::mbl::rad2deg}},
        {"work object turned with the tool", {0, 0, q}, q, "", false, {0.01, 0.02, 0, 0, 0, 0},
         {10, 20, 0, 0, 0, 0}},
        {"work object carried by the rail's turned end", {0, 0, q}, 0, "Wobjbasedonrail", true,
         {0.01, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}},
        {"another name leaves the rail out", {0, 0, q}, 0, "Wobjbasedontable", false, {0.01, 0, 0, 0, 0, 0},
         {0, -10, 0, 0, 0, 0}},
    };
    auto rail = scheme("rail", 0, {0, 1, -1}, 0);
    // The rail end has the same +90 deg turn as the flange in the carried case, so work object and
    // tool are parallel there and the increment passes through unchanged as 10 mm along x.
    rail->placeEnd({0.3, 0.0, 0.0, 0.0, 0.0, q});
    configure({rail});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flange(c.flange[0], c.flange[1], c.flange[2]);
        auto t = task(c.increment);
        // The offset of 0.2 and 0.1 m is there to show that the work object's position does not
        // leak into the increment; no expected value contains it.
        t->getData().wobj.bias = {0.2, 0.1, 0.0, 0.0, 0.0, c.wobjRz};
        t->getData().wobj.setName(c.wobjName);
        t->getData().use_wobj = true;
        // The flag is global and would keep the value from the preceding case, so it is cleared to
        // make the check after the call depend on this parse alone.
        GlobalValue::s_isEaxisUser = false;
        ASSERT_EQ(0, control->parseMoveWobj(t, package));
        EXPECT_EQ(c.carried, GlobalValue::s_isEaxisUser.load());
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_LINE_TCP, path.pathType);
        EXPECT_EQ(2, path.pointCount);
        EXPECT_EQ(2, path.rpyType);
        const double f[6] = {500, 100, 600, c.flange[0] * v::mbl::rad2deg, c.flange[1] * v::mbl::rad2deg, c.flange[2] * v::mbl::rad2deg};
        for (int r = 0; r < 6; ++r) {
            EXPECT_NEAR(f[r], path.row(r)[0], 1e-9) << r;
            EXPECT_NEAR(c.expected[r], path.row(r)[1], 1e-9) << r;
        }
    }
}

TEST_F(ParseWobjTest, LimitsSchemesBlendAndTriggers) {
    struct Case {
        const char* name;
        double vel, acc, rad;
        bool definedAcc;
        bool recovering;
        double pathAcc;  // expected, m/s^2
        bool blended;
        int queued;
    };
    const double defaultAcc = model.motionPara.position_default_acc;
    const std::vector<Case> cases = {
        {"highest speed, blended", 5.0, 0.5, 0.01, false, false, 0.5, true, 1},
        {"user acceleration switch takes the model's", 0.1, 0.5, 0.0, true, false, defaultAcc, false, 1},
        {"during a recovery the trigger stays back", 0.1, 0.5, 0.0, false, true, 0.5, false, 0},
    };
    railAndTable();
    // The held positions are given in metres and radians: 0.5 m on the first scheme must come out
    // as 500 mm, and -1.1 rad on the second scheme's second axis as about -63 deg.
    lastAxis(0, 0, 0.5);
    lastAxis(1, 1, -1.1);
    flange(0, 0, 0);
    const auto& mp = model.motionPara;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = task({0.01, 0, 0, 0, 0, 0}, c.vel, c.acc, c.rad, c.definedAcc);
        // A non-null recovery move is what marks a recovery. It is present only around the parse
        // and reset straight after, so the next case starts without one.
        control->recovery_move_task = c.recovering ? std::make_shared<MoveWobjTask>() : nullptr;
        // Two leftover way-point operations are planted so that the later emptiness check proves
        // the parser clears the list.
        control->op_list.assign(2, rc::control::Op());
        drainOps();
        ASSERT_EQ(0, control->parseMoveWobj(t, package));
        control->recovery_move_task = nullptr;
        const auto& m = package.motion_params;
        EXPECT_EQ(4, m.axis_count);
        EXPECT_NEAR(c.vel * 1000, m.input[0].vmax, 1e-9);
        EXPECT_NEAR(c.pathAcc * 1000, m.input[0].amax, 1e-9);
        EXPECT_NEAR(mp.position_default_jerk * 1000, m.input[0].jmax, 1e-9);
        // The posture limits derive from the path limits through model factors, so they follow the
        // commanded speed and whichever acceleration was chosen, the user's or the model's
        // default.
        EXPECT_NEAR(mp.posture_velo_factor2 * c.vel * 1000, m.input[1].vmax, 1e-9);
        EXPECT_NEAR(mp.posture_acc_factor2 * c.pathAcc * 1000, m.input[3].amax, 1e-9);
        EXPECT_EQ(c.blended, package.blend_params.blendEnabled);
        EXPECT_NEAR(c.rad * 1000, package.blend_params.blendRadius, 1e-9);
        EXPECT_EQ(c.queued, drainOps());
        EXPECT_TRUE(control->op_list.empty());
        // Held schemes with their reference limits; nothing moved.
        EXPECT_EQ(2, package.eaxis_scheme_count);
        EXPECT_FALSE(package.eaxis_scheme_used[0]);
        EXPECT_NEAR(500.0, table(0, 0)[0], 1e-9);
        // Both points of the row hold the same 500 mm, which is how an axis that takes no part in
        // the move is expressed.
        EXPECT_NEAR(500.0, table(0, 0)[1], 1e-9);
        EXPECT_NEAR(-1.1 * v::mbl::rad2deg, table(1, 1)[1], 1e-9);
        EXPECT_NEAR(kAxisSpecs[0].refVelo * 1000, package.eaxis_schemes[0].axes[0].motion.vmax, 1e-9);
        EXPECT_NEAR(kAxisSpecs[3].refJerk * v::mbl::rad2deg, package.eaxis_schemes[1].axes[1].motion.jmax, 1e-9);
    }
}

TEST_F(ParseWobjTest, RefusalsKeepThePathPoints) {
    flange(0, 0, 0);
    for (const CartesianRefusal& c : cartesianRefusals()) {
        SCOPED_TRACE(c.name);
        auto t = task({0.01, 0, 0, 0, 0, 0}, c.vel, c.acc, c.rad, c.definedAcc);
        drainOps();
        EXPECT_EQ(c.code, control->parseMoveWobj(t, package));
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ(c.detail, e.detail);
        EXPECT_TRUE(e.window);
        // The increment of 0.01 m is in the package even though the call was refused, so the path
        // points are written before the refusing check returns.
        EXPECT_NEAR(10.0, package.path_params.row(0)[1], 1e-9);
        // A refused move must not leave its start trigger in the queue, where it would be taken
        // for some other move.
        EXPECT_EQ(0, drainOps());
    }
}

}  // namespace
