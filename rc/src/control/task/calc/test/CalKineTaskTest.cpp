// The kinematics calculation task against the arm's own solver and against a
// forward kinematics of this file built straight from the DH table: forward
// and inverse answers with tool, work-object and base frames, the tool-frame
// offset, the straight-line branch walk, the failure record, request
// reading, the description and the reply.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "AllocCounter.h"

#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/DataBlock.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/calc/CalKineTask.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/PoseArray.h"

namespace rc::control {
namespace {

using Pose = CalKineTask::Pose;
using Q = std::array<double, 6>;

// ---- an independent forward kinematics ---------------------------------

struct M4 {
    // Starts as the identity, so each builder below writes just the entries that differ from it,
    // and the bottom row stays 0, 0, 0, 1 without being touched.
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Product a b for column vectors: b is applied first, or read the other way, b is a frame
// expressed in a.
M4 mul(const M4& a, const M4& b) {
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The result starts as the identity, so the entry has to be cleared before the sum;
            // otherwise the diagonal would come out one too large.
            r.m[i][j] = 0;
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    return r;
}

// Right-handed rotation about x, angle in rad. The two sine entries swap sign between rotX and
// rotY because the cyclic order of the axes is kept.
M4 rotX(double t) {
    M4 r;
    r.m[1][1] = std::cos(t), r.m[1][2] = -std::sin(t), r.m[2][1] = std::sin(t), r.m[2][2] = std::cos(t);
    return r;
}
M4 rotY(double t) {
    M4 r;
    r.m[0][0] = std::cos(t), r.m[0][2] = std::sin(t), r.m[2][0] = -std::sin(t), r.m[2][2] = std::cos(t);
    return r;
}
M4 rotZ(double t) {
    M4 r;
    r.m[0][0] = std::cos(t), r.m[0][1] = -std::sin(t), r.m[1][0] = std::sin(t), r.m[1][1] = std::cos(t);
    return r;
}
// Pure translation in m; the rotation part stays the identity.
M4 trans(double x, double y, double z) {
    M4 r;
    r.m[0][3] = x, r.m[1][3] = y, r.m[2][3] = z;
    return r;
}

// x, y, z, then R = Rz(rz) Ry(ry) Rx(rx).
M4 frame(const Pose& p) { return mul(trans(p[0], p[1], p[2]), mul(rotZ(p[5]), mul(rotY(p[4]), rotX(p[3])))); }

// The rigid inverse.
M4 inverse(const M4& a) {
    // Holds for a rotation plus a translation only, where the transposed rotation is its inverse.
    // A matrix with scale or shear would give a wrong result.
    M4 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    // The new translation is -R^T t. It reads the rotation already transposed into r, so the loop
    // above must have run first.
    for (int i = 0; i < 3; ++i) r.m[i][3] = -(r.m[i][0] * a.m[0][3] + r.m[i][1] * a.m[1][3] + r.m[i][2] * a.m[2][3]);
    return r;
}

// The arm: modified DH rows a, alpha, d, theta of a six-axis collaborative arm
// of the geometry the closed-form solution is made for (shoulder offset on
// joint 2, axes 2 to 4 parallel, offset wrist).
constexpr double kDh[6][4] = {{0.0, 0.0, 0.1625, 0.0},         {0.0, -M_PI / 2, 0.1333, -M_PI / 2},
                              {0.425, 0.0, 0.0, 0.0},           {0.3922, 0.0, 0.0, -M_PI / 2},
                              {0.0, M_PI / 2, 0.0997, 0.0},     {0.0, -M_PI / 2, 0.0996, 0.0}};

// Link frame: RotX(alpha) TransX(a) RotZ(theta + q) TransZ(d).
M4 flange(const Q& q) {
    // Accumulates from the base outwards: after step k, f is link frame k + 1 in the base, and
    // after the sixth the flange. The column order of kDh is a, alpha, d, theta, hence r[1] in the
    // first rotation and r[2] in the last shift.
    M4 f;
    for (int k = 0; k < 6; ++k) {
        const double* r = kDh[k];
        f = mul(f, mul(mul(rotX(r[1]), trans(r[0], 0, 0)), mul(rotZ(r[3] + q[static_cast<std::size_t>(k)]),
                                                                  trans(0, 0, r[2]))));
    }
    return f;
}

// The TCP in the work object: W^-1 B F T.
M4 tcpInWobj(const Q& q, const Pose& tool, const Pose& wobj, const Pose& base) {
    // Work object and base are both given in the world, the flange in the base and the tool on the
    // flange. With all three frames zero this is just flange(q).
    return mul(mul(inverse(frame(wobj)), frame(base)), mul(flange(q), frame(tool)));
}

// Largest difference of position (m) and of rotation entries.
double poseDifference(const M4& a, const M4& b) {
    // Metres and unitless rotation entries share one bound. The comparison is on matrices because
    // two different triples of Euler angles can describe the same rotation. The constant bottom
    // row is left out.
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) worst = std::max(worst, std::fabs(a.m[i][j] - b.m[i][j]));
    return worst;
}

// Compares six joints and leaves the seventh slot of the task's array to the caller. Angles are
// not wrapped: a joint at q + 2 pi counts as 6.28 rad away, so a small result also means the same
// turn.
double jointDifference(const std::array<double, 7>& a, const Q& b) {
    double worst = 0;
    for (std::size_t j = 0; j < 6; ++j) worst = std::max(worst, std::fabs(a[j] - b[j]));
    return worst;
}

// The solver's chain comes from the same kDh rows that flange() reads, and in the modified
// convention flange() follows. Changing the table therefore changes both sides together; changing
// the convention here alone would break every comparison between them.
v::kdl::Chain buildChain() {
    v::kdl::Chain c;
    for (const auto& r : kDh) {
        c.addSegment(v::kdl::Segment(r[0], r[1], r[2], r[3], 0.0, r[0], r[1], r[2], r[3], 0.0,
                                     v::kdl::Segment::DHModified,
                                     v::kdl::Joint(v::kdl::Joint::Revolute, -2 * M_PI, 2 * M_PI)));
    }
    return c;
}

// Copies six numbers into the solver's vector type without converting units. Callers use it for
// poses and also for joint angles, which they first pack into a Pose.
v::mbl::Vector6 vec(const Pose& p) {
    v::mbl::Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = p[static_cast<std::size_t>(i)];
    return v;
}

using rc::control::test::drainErrors;

constexpr double kFkTolerance = 1e-9;   // the task against the solver, same numbers
constexpr double kDhTolerance = 1e-9;   // against this file's kinematics
// Looser than the two above because an inverse solution is put through forward kinematics again
// before it is compared, and the line walk chains several solves.
constexpr double kIkTolerance = 1e-7;   // a solution's pose against its target

// Frames of the cases: a tool on the flange, a rotated work object, a base
// moved and turned in the world.
const Pose kNone{};
// x, y, z in m, then rx, ry, rz in rad. No component is zero, so a dropped or swapped one changes
// the pose and shows up in the comparison.
const Pose kTool{0.01, 0.02, 0.15, 0.1, -0.2, 0.5};
const Pose kWobj{0.3, 0.2, 0.1, 0.1, -0.2, 0.5};
const Pose kBase{0.1, -0.05, 0.2, 0.02, -0.03, 0.3};

// Joint angles in rad, chosen clear of singular postures: joint 3 at 1.4 keeps the elbow bent, and
// joint 5 at -1.5 keeps axes 4 and 6 far from parallel, which they would be at 0.
const Q kPosture{0.3, -1.2, 1.4, -1.6, -1.5, 0.4};

// Gives each test its own robot model and state behind the global pointers the task works with,
// plus an empty error list. Tests shape the situation through state_ and model_, then submit and
// run a task, mostly through run().
class CalKineTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous pointers are kept before they are overwritten, so TearDown can put back
        // whatever was installed.
        savedModel_ = GlobalValue::s_robot_model.load();
        savedState_ = GlobalValue::s_robot_state.load();
        model_ = std::make_unique<RobotModel>();
        // The model borrows the fixture's chain; it is the same chain solverWith() hands to the
        // reference solver, so both solve one arm.
        model_->chain = &chain_;
        state_ = std::make_unique<RobotState>();
        GlobalValue::s_robot_model = model_.get();
        GlobalValue::s_robot_state = state_.get();
        // Records left by earlier tests would otherwise be counted by the assertions on the error
        // list.
        drainErrors();
    }
    void TearDown() override {
        // Restored here, while model_ and state_ still exist; the fixture's members are destroyed
        // after TearDown, and the globals must not point at them by then.
        GlobalValue::s_robot_model = savedModel_;
        GlobalValue::s_robot_state = savedState_;
        drainErrors();
    }

    // A task of `type` as a creator fills it, run as the slow cycle runs it.
    std::shared_ptr<CalKineTask> run(std::int32_t type, const Q& q, const Pose& cart, const Pose& tool,
                                     const Pose& wobj, bool inCart = false) {
        // The meaning of `cart` follows the type: ignored input for forward, the target for
        // inverse, and a shift in the tool frame for the offset form. `q` is the posture for
        // forward and the reference for the inverse forms.
        auto t = std::make_shared<CalKineTask>();
        t->type = type;
        for (std::size_t j = 0; j < 6; ++j) t->joint[j] = q[j];
        t->cartesian = cart;
        t->tcp = tool;
        t->wobj = wobj;
        t->b_in_cart = inCart;
        // Submission comes before the run because checkValid() builds the solver run() needs.
        // EXPECT is used and not ASSERT, since a function that returns a value cannot contain a
        // fatal gtest assertion.
        EXPECT_TRUE(t->checkValid());
        t->run(nullptr);
        // One call to run() must bring the task to its end, whether it finishes or fails.
        EXPECT_TRUE(t->isEnded());
        return t;
    }

    // The arm's solver with the same frames, as the cycles use it.
    std::unique_ptr<v::kdl::Solver6> solverWith(const Pose& tool, const Pose& wobj, const Pose& base) {
        // A fresh solver per call, so no frame set for one case carries over into the next. The
        // frames go in as tool, work object, base, in m and rad.
        auto s = std::make_unique<v::kdl::Solver6>(chain_, CalKineTask::kSolverCycle);
        s->setToolAndUserFrame_standard_unit(vec(tool), vec(wobj), vec(base));
        return s;
    }

    // Declared ahead of model_, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the chain outlives the model.
    v::kdl::Chain chain_ = buildChain();
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<RobotState> state_;
    RobotModel* savedModel_ = nullptr;
    RobotState* savedState_ = nullptr;
};

// One posture with the three frames it is computed in. The name goes into SCOPED_TRACE, so a
// failure inside a loop tells which row it belongs to.
struct FrameCase {
    const char* name;
    Q q;
    Pose tool, wobj, base;
};

// Tool, work object and base first appear one at a time and then together. If just the last row
// fails, the single frames are right and the order in which they are combined is the place to
// look.
const FrameCase kFrameCases[] = {
    {"no frames", kPosture, kNone, kNone, kNone},
    {"a tool on the flange", {-0.5, -1.0, 1.0, -1.2, 1.3, -0.7}, kTool, kNone, kNone},
    {"a rotated work object", {1.2, -1.6, 1.8, -0.3, 0.9, 2.0}, kNone, kWobj, kNone},
    {"a moved base", kPosture, kNone, kNone, kBase},
    {"tool, work object and base", {0.1, -0.9, 1.1, -1.9, -1.2, 0.8}, kTool, kWobj, kBase},
};

// The answer is held against two references: the matrices built here, which share no code with the
// solver, and the solver driven by hand.
TEST_F(CalKineTaskTest, ForwardGivesTheToolPoseInTheWorkObject) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        // The base is not part of the request; the task takes it from the robot state, so it has
        // to be set before run().
        state_->baseFrameCombined = c.base;
        const auto t = run(CalKineTask::kForward, c.q, kNone, c.tool, c.wobj);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        EXPECT_LT(poseDifference(frame(t->cartesian), tcpInWobj(c.q, c.tool, c.wobj, c.base)), kDhTolerance);

        auto s = solverWith(c.tool, c.wobj, c.base);
        v::mbl::Vector6 pose;
        // fk_standard_unit gives the flange in the robot base. The next call rewrites the same
        // vector in place into the tool pose in the work object, so the two calls cannot be
        // swapped.
        ASSERT_EQ(0, s->fk_standard_unit(vec(Pose{c.q[0], c.q[1], c.q[2], c.q[3], c.q[4], c.q[5]}), pose));
        s->flangeBaseToUserToolFrame_Euler_standard_unit(pose);
        // The single numbers can be compared here, angles included, because both sides come from
        // the solver's own choice of Euler angles.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(t->cartesian[static_cast<std::size_t>(i)], pose[i], kFkTolerance) << i;
        // The joints stay as the request gave them.
        EXPECT_EQ(jointDifference(t->joint, c.q), 0.0);
    }
    // Successful runs must leave no record behind.
    EXPECT_TRUE(drainErrors().empty());
}

// The answer's angles come back to rad as the cycles bring a solver's
// degrees back (v::mbl::toMRad): from the same solver output they agree to
// the bit. Dividing by rad2deg instead rounds about one angle in nine the
// other way; every angle stays within one unit in the last place of that
// quotient, so no answer moves further than that.
TEST_F(CalKineTaskTest, ForwardAnglesComeBackInTheControllersOwnConversion) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        state_->baseFrameCombined = c.base;
        const auto t = run(CalKineTask::kForward, c.q, kNone, c.tool, c.wobj);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        // The work object goes in as the task takes it, through its frame.
        auto s = solverWith(c.tool, v::mbl::poseOf(v::mbl::frameOf(c.wobj)), c.base);
        v::mbl::Vector6 flange;
        ASSERT_EQ(0, s->fk_standard_unit(vec(Pose{c.q[0], c.q[1], c.q[2], c.q[3], c.q[4], c.q[5]}), flange));
        // The same flange pose in mm and degrees, for the variant of the conversion without
        // _standard_unit, which works in those units. toMRad then brings the result back.
        v::mbl::Vector6 deg = v::mbl::toMmDeg(v::mbl::arrayOf(flange));
        s->flangeBaseToUserToolFrame_Euler(deg);
        const Pose cycles = v::mbl::toMRad(deg);
        for (std::size_t i = 0; i < 6; ++i) {
            // Exact equality is intended: a tolerance would hide the last-bit difference between
            // the two ways of converting.
            EXPECT_EQ(t->cartesian[i], cycles[i]) << i;
            if (i < 3) continue;
            const double quotient = deg[static_cast<int>(i)] / v::mbl::rad2deg;
            // The allowance is the spacing of doubles just beyond the quotient. Aiming nextafter
            // at twice the quotient steps away from zero for either sign: 0.5 moves towards 1.0
            // and -0.5 towards -1.0. For a quotient of zero the allowance is zero.
            EXPECT_LE(std::fabs(t->cartesian[i] - quotient), std::fabs(std::nextafter(quotient, 2.0 * quotient) - quotient))
                << i;
        }
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(CalKineTaskTest, InverseReachesTheTargetOnTheReferenceBranch) {
    // The reference is a little off the posture the target came from; the
    // answer is that posture, as the solver gives it from the same reference.
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        state_->baseFrameCombined = c.base;
        // The target is a forward answer, so it is reachable by construction and the posture
        // behind it, c.q, is known.
        const Pose target = run(CalKineTask::kForward, c.q, kNone, c.tool, c.wobj)->cartesian;
        Q reference = c.q;
        // Each joint is 0.03 rad off: enough that returning the reference unchanged fails the 1e-6
        // check below, yet near enough that c.q is the closest branch.
        for (double& v : reference) v += 0.03;
        for (bool inCart : {false, true}) {
            SCOPED_TRACE(inCart ? "along the line" : "direct");
            const auto t = run(CalKineTask::kInverse, reference, target, c.tool, c.wobj, inCart);
            ASSERT_EQ(t->getTaskState(), Task::Finished);
            const Q got{t->joint[0], t->joint[1], t->joint[2], t->joint[3], t->joint[4], t->joint[5]};
            // The pose check accepts any branch that reaches the target; the joint check after it
            // is what pins the branch.
            EXPECT_LT(poseDifference(tcpInWobj(got, c.tool, c.wobj, c.base), frame(target)), kIkTolerance);
            EXPECT_LT(jointDifference(t->joint, c.q), 1e-6);
            // The arm has six joints, so the seventh slot must come back as zero.
            EXPECT_EQ(t->joint[6], 0.0);
            // What follows is a single direct solve. It is the counterpart of the direct mode
            // alone, not of the line walk.
            if (inCart) continue;
            auto s = solverWith(c.tool, c.wobj, c.base);
            v::mbl::Vector6 g = vec(target), out;
            // Turns the target from tool in work object into flange in robot base, in place, which
            // is the form ik_standard_unit is given. It undoes the conversion used in the forward
            // test.
            s->userToolToFlangeBaseFrame_Euler_standard_unit(g);
            const Pose r{reference[0], reference[1], reference[2], reference[3], reference[4], reference[5]};
            ASSERT_EQ(0, s->ik_standard_unit(vec(r), g, false, out, true));
            for (int j = 0; j < 6; ++j) EXPECT_NEAR(t->joint[static_cast<std::size_t>(j)], out[j], kFkTolerance) << j;
        }
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(CalKineTaskTest, TheLineWalkKeepsTheBranchOfAFarReference) {
    // From kPosture to a posture 1.2 rad away on joint 1 and far round the
    // wrist: solved straight from the reference, the solver lands on another
    // arm configuration; walked along the line, the answer is the posture the
    // target came from.
    const Q start = kPosture;
    // Against kPosture, joint 1 moves by 1.2 rad, joint 4 by 1.5, joint 5 by 1.0 and joint 6 by
    // 2.8. The elbow keeps its 1.4 rad, and joint 5 goes from -1.5 to -2.5 without reaching -pi,
    // so the wrist is not flipped between the two.
    const Q end{-0.9, -1.2, 1.4, -3.1, -2.5, -2.4};
    const Pose target = run(CalKineTask::kForward, end, kNone, kNone, kNone)->cartesian;
    auto s = solverWith(kNone, kNone, kNone);
    v::mbl::Vector6 g = vec(target), direct;
    s->userToolToFlangeBaseFrame_Euler_standard_unit(g);
    // The direct solve has to succeed for the comparison to mean anything; it reaches the target,
    // but on another branch.
    ASSERT_EQ(0, s->ik_standard_unit(vec(Pose{start[0], start[1], start[2], start[3], start[4], start[5]}), g, true,
                                     direct, true));
    const std::array<double, 7> jump{direct[0], direct[1], direct[2], direct[3], direct[4], direct[5], 0.0};
    // Guards the premise of the test. If the direct solve also landed on `end`, the check after it
    // would pass even without a line walk. Whoever changes the postures or the DH table has to
    // keep this true.
    ASSERT_GT(jointDifference(jump, end), 0.1) << "the case needs a reference the direct solve leaves";
    const auto t = run(CalKineTask::kInverse, start, target, kNone, kNone, true);
    ASSERT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_LT(jointDifference(t->joint, end), 1e-6);
    // The reference pose itself: length zero, the reference comes back.
    const Pose here = run(CalKineTask::kForward, start, kNone, kTool, kWobj)->cartesian;
    // A line without length is the edge case for anything that divides the path into steps by its
    // length. Tool and work object are set so the start pose passes through both conversions.
    const auto same = run(CalKineTask::kInverse, start, here, kTool, kWobj, true);
    ASSERT_EQ(same->getTaskState(), Task::Finished);
    EXPECT_LT(jointDifference(same->joint, start), 1e-7);
}

TEST_F(CalKineTaskTest, ARunInTheSlowCycleAllocatesNothing) {
    // Submission (checkValid) builds the solver; the run itself, with the
    // line walk and a positioner-style name, takes nothing from the heap.
    const Pose target = run(CalKineTask::kForward, kPosture, kNone, kTool, kWobj)->cartesian;
    // The rows cover the three calculations and, for the inverse forms, the walk along the line,
    // since each takes a different path through run().
    struct Case {
        const char* name;
        std::int32_t type;
        Pose cart;
        bool inCart;
    } const cases[] = {
        {"forward", CalKineTask::kForward, kNone, false},
        {"inverse", CalKineTask::kInverse, target, false},
        {"inverse along the line", CalKineTask::kInverse, target, true},
        {"offset along the line", CalKineTask::kInverseOffset, {0, 0, 0.02, 0, 0, 0.1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_shared<CalKineTask>();
        // The reference sits 0.01 rad off the posture behind the target, so the inverse cases have
        // a real solve to do.
        for (std::size_t j = 0; j < 6; ++j) t->joint[j] = kPosture[j] + 0.01;
        t->type = c.type;
        t->cartesian = c.cart;
        t->tcp = kTool;
        t->wobj = kWobj;
        // The name has the form of a work object on a scheme, but no scheme called "nothing" is
        // set up here, so the lookup runs and finds none. At 18 characters it exceeds what
        // libstdc++ stores inside a string, so there even a copy of it would need the heap.
        t->wobj_name = "Wobjbasedonnothing";
        t->eaxis_scheme_name = {"nothing"};
        t->b_in_cart = c.inCart;
        ASSERT_TRUE(t->checkValid());
        // Opened after checkValid(), so building the solver and filling the strings and lists
        // above is not counted. The count is read right after run(), before other calls can add to
        // it.
        const brix::test::ThreadAllocScope scope;
        t->run(nullptr);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
    }
}

// The joints give the current posture, `cartesian` the shift. The task replaces the shift by the
// absolute target and solves for that, so both output fields are checked.
TEST_F(CalKineTaskTest, AnOffsetIsTakenInTheCurrentToolFrame) {
    struct Case {
        const char* name;
        Pose offset;
    } const cases[] = {
        {"zero offset", kNone},
        {"5 cm along the tool's z", {0, 0, 0.05, 0, 0, 0}},
        {"shifted and turned", {0.02, -0.01, 0.03, 0.1, 0.05, -0.2}},
    };
    state_->baseFrameCombined = kBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = run(CalKineTask::kInverseOffset, kPosture, c.offset, kTool, kWobj);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        // The absolute target: the current TCP moved by the offset in its own frame.
        const M4 expected = mul(tcpInWobj(kPosture, kTool, kWobj, kBase), frame(c.offset));
        EXPECT_LT(poseDifference(frame(t->cartesian), expected), kDhTolerance);
        // The solved joints go back through the independent kinematics, so the check does not
        // depend on the solver agreeing with itself.
        const Q got{t->joint[0], t->joint[1], t->joint[2], t->joint[3], t->joint[4], t->joint[5]};
        EXPECT_LT(poseDifference(tcpInWobj(got, kTool, kWobj, kBase), expected), kIkTolerance);
    }
    // With no offset the target is the current pose, so the joints themselves must come back and
    // not merely some posture with the same pose.
    const auto zero = run(CalKineTask::kInverseOffset, kPosture, kNone, kTool, kWobj);
    EXPECT_LT(jointDifference(zero->joint, kPosture), 1e-7);
}

TEST_F(CalKineTaskTest, AFailedSolveEndsInErrorWithTheRecordAndKeepsTheRequest) {
    // Out of reach at any orientation: all lengths in the DH table add up to about 1.31 m, and the
    // target lies 5 m away.
    const Pose unreachable{5.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const auto t = run(CalKineTask::kInverse, kPosture, unreachable, kNone, kNone);
    EXPECT_EQ(t->getTaskState(), Task::Error);
    // A failed solve must leave the reference joints as requested, not a partial solution that a
    // client could take for an answer.
    EXPECT_EQ(jointDifference(t->joint, kPosture), 0.0);
    const std::vector<RCError> records = drainErrors();
    // Exactly one record per failure. The fatal form also protects the accesses to records[0]
    // below.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 0x000F000Au);
    EXPECT_STREQ(records[0].message, "Kinematics calculation error");
    EXPECT_EQ(records[0].event, RCError::PAUSE);
    // rfind with position 0 can match at the start alone, so this tests for the prefix "0x" and
    // leaves the rest of the detail open.
    EXPECT_EQ(std::string(records[0].detail).rfind("0x", 0), 0u) << records[0].detail;
    rapidjson::Document reply;
    reply.Parse(t->toString().c_str());
    ASSERT_TRUE(reply.IsObject());
    EXPECT_FALSE(reply["res"]["success"].GetBool());
    // The reason is the record's title and detail.
    EXPECT_EQ(std::string(reply["res"]["error"].GetString()),
              std::string(records[0].message) + ": " + records[0].detail);
    // The offset form reports the absolute target even when it fails.
    const auto far = run(CalKineTask::kInverseOffset, kPosture, unreachable, kNone, kNone);
    EXPECT_EQ(far->getTaskState(), Task::Error);
    // Used as an offset, the same 5 m are added to the current tool pose, so the expected target
    // differs from `unreachable` itself.
    EXPECT_LT(poseDifference(frame(far->cartesian), mul(tcpInWobj(kPosture, kNone, kNone, kNone), frame(unreachable))),
              kDhTolerance);
    // The second failure leaves its own record; it is taken out here and not examined.
    drainErrors();
}

TEST_F(CalKineTaskTest, OtherTypesFinishAndEchoTheRequest) {
    // One value above and one below the three known types. Neither is treated as an error: the
    // task finishes without calculating.
    for (std::int32_t type : {3, -1}) {
        SCOPED_TRACE(type);
        const Pose cart{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        const auto t = run(type, kPosture, cart, kTool, kWobj);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        EXPECT_EQ(t->cartesian, cart);
        EXPECT_EQ(jointDifference(t->joint, kPosture), 0.0);
    }
}

TEST_F(CalKineTaskTest, TheRobotBaseIsTheWorkObjectNamedBase) {
    // "base": the TCP in the robot's own base frame, B^-1 B F T = F T.
    state_->baseFrameCombined = kBase;
    // The type is left at its default, which is the forward calculation. run() is not used here
    // because it has no parameter for the work object's name.
    auto t = std::make_shared<CalKineTask>();
    for (std::size_t j = 0; j < 6; ++j) t->joint[j] = kPosture[j];
    t->tcp = kTool;
    t->wobj = kWobj;  // overridden by the name
    t->wobj_name = "base";
    ASSERT_TRUE(t->checkValid());
    t->run(nullptr);
    ASSERT_EQ(t->getTaskState(), Task::Finished);
    // The expected pose holds no base at all, although kBase is set: work object and base cancel.
    // Using kWobj, or leaving the base out on one side only, would give another pose.
    EXPECT_LT(poseDifference(frame(t->cartesian), mul(flange(kPosture), frame(kTool))), kDhTolerance);
}

// ---- external-axis schemes ---------------------------------------------

// A scheme whose chain end the test places where the per-cycle update would.
class PlacedScheme : public EAxisScheme {
public:
    using EAxisScheme::EAxisScheme;
    // Makes the pose the scheme's current end, which getEAxisSchemeEndPos() then returns. The axis
    // values play no part, so the placed end need not match any position of the axes.
    void placeEnd(const Pose& pose) { publishEnd(pose, {}, {}); }
};

// The scheme's chain end in the world at `axes`: S times one link frame per
// axis, a linear axis adding to d, a rotary one to theta.
M4 schemeEnd(const EAxisScheme::EAxisSchemeParam& p, const CalKineTask::AxisTargets& axes) {
    // Uses the link order of flange(), but reads the rows from the scheme's parameters and starts
    // from its base, so the result is in the world. Axis values beyond dof are ignored.
    M4 e = frame(p.base);
    for (int j = 0; j < p.dof; ++j) {
        const auto& r = p.dh[static_cast<std::size_t>(j)];
        const double q = axes[static_cast<std::size_t>(j)];
        // Example with the track at 0.35: its row has d = 0.1 and theta = 0.2, so the link gets d
        // = 0.45 and theta stays 0.2. A rotary axis at 0.4 with the same row keeps d = 0.1 and
        // gets theta = 0.6.
        const bool linear = p.type == EAxisScheme::kLinearScheme;
        e = mul(e, mul(mul(rotX(r[1]), trans(r[0], 0, 0)),
                       mul(rotZ(r[3] + (linear ? 0.0 : q)), trans(0, 0, r[2] + (linear ? q : 0.0)))));
    }
    return e;
}

// Adds two external-axis schemes to the arm: "table", which carries work pieces, and "track",
// which carries the robot. Each has a current end placed by hand that differs from the end at the
// targets used, so a test can tell which of the two the task took.
class CalKineSchemeTest : public CalKineTaskTest {
protected:
    void SetUp() override {
        // The base fixture goes first, so robot model and state are in place before the schemes
        // are built and published.
        CalKineTaskTest::SetUp();
        const char* names[] = {"table_turn", "table_tilt", "track_x"};
        const std::int32_t kinds[] = {1, 1, 0};
        for (int i = 0; i < 3; ++i) {
            // Drive, control and list entry are linked by plain pointers: the control refers to
            // the drive, and axes_ to the control. The vectors own the objects, and the position
            // in axes_ is the slot number a scheme names.
            drives_.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                         names[i], static_cast<std::uint16_t>(i)));
            controls_.push_back(std::make_unique<v::busdevice::EAxisControl>(drives_.back().get(), 0.004));
            v::busdevice::EAxisControl::EAxisParam p;
            p.type = kinds[i];
            p.ref_velo = 1.0;
            p.ref_acc = 2.0;
            p.ref_jerk = 10.0;
            // The targets in the tests, 0.4, -0.6 and 0.35, lie well inside this range.
            p.position_limit = {-3.0, 3.0};
            controls_.back()->setEAxisParam(p);
            axes_.push_back(controls_.back().get());
        }
        // A two-axis rotary positioner carrying work pieces, a linear track
        // carrying the robot.
        positioner_ = scheme("table", EAxisScheme::kRotaryScheme, {0, 1}, 0,
                             {0.8, 0.2, 0.3, 0.0, 0.0, 0.4});
        // The quarter turn about y points the track's z axis, along which a linear axis moves, to
        // the world's x. Raising the axis value by 0.35 thus shifts the end by 0.35 m in x and
        // does not turn it.
        track_ = scheme("track", EAxisScheme::kLinearScheme, {2}, 1, {-0.2, 0.1, 0.05, 0.0, M_PI / 2, 0.0});
        positioner_->placeEnd({0.9, 0.25, 0.5, 0.1, 0.0, 0.2});
        track_->placeEnd({0.0, 0.3, 0.05, 0.0, 0.0, 0.0});
        // Filling the vector is the first of three steps; the lists are then published and taken
        // over, in that order. TearDown repeats the same steps with an empty vector.
        GlobalValue::s_eaxis_scheme_vec = {positioner_, track_};
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
    }
    void TearDown() override {
        // Without this the schemes would stay listed for later tests, although the controls and
        // drives they work on are destroyed with the fixture.
        GlobalValue::s_eaxis_scheme_vec.clear();
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
        CalKineTaskTest::TearDown();
    }

    // Builds a scheme from its slots in axes_: slots {0, 1} make table_turn its first axis and
    // table_tilt its second. `install` is 0 for the scheme that carries work pieces and 1 for the
    // one that carries the robot.
    std::shared_ptr<PlacedScheme> scheme(const char* name, std::int32_t type, std::vector<int> slots,
                                         std::int32_t install, const Pose& base) {
        auto s = std::make_shared<PlacedScheme>(axes_, 0.004);
        s->setEAxisSchemeName(name);
        // Emptied before the slots are assigned, so the scheme holds just the axes listed here.
        s->clearEAxisIndex();
        for (std::size_t k = 0; k < slots.size(); ++k) s->setEAxisIndex(static_cast<int>(k), slots[k]);
        EAxisScheme::EAxisSchemeParam p;
        p.type = type;
        p.base = base;
        p.dof = static_cast<std::int32_t>(slots.size());
        // Both rows are filled for either scheme, but dof limits how many count: the track has one
        // axis and uses the first row only. The columns are a, alpha, d, theta, as in kDh.
        p.dh[0] = {0.05, 0.0, 0.1, 0.2};
        p.dh[1] = {0.1, M_PI / 2, 0.02, -0.3};
        p.install = install;
        // The parameters go in after name and slots, and the scheme must accept them and report
        // itself valid; otherwise the tests would run against a scheme the task may pass over.
        EXPECT_EQ(0, s->setEAxisSchemeParam(p)) << name;
        EXPECT_TRUE(s->getEAxisSchemeValidState()) << name;
        return s;
    }

    // The order of these members matters for destruction, which runs backwards: schemes first,
    // then the pointer list, the controls and last the drives, so nothing is destroyed before its
    // user.
    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives_;
    std::vector<std::unique_ptr<v::busdevice::EAxisControl>> controls_;
    std::vector<v::busdevice::EAxisControl*> axes_;
    std::shared_ptr<PlacedScheme> positioner_, track_;
};

TEST_F(CalKineSchemeTest, AWorkObjectOnAPositionerMovesWithItsTarget) {
    const Pose onTable{0.05, -0.02, 0.1, 0.0, 0.1, 0.3};  // relative to the positioner's end
    // One value per axis of the scheme; the table has two axes, so the third entry is unused.
    const CalKineTask::AxisTargets target{0.4, -0.6, 0};
    // Two candidates for where the table stands: the end placed by the fixture and the end
    // computed for the target. They differ, so each row below can be met by one of them only.
    const M4 current = frame(positioner_->getEAxisSchemeEndPos());
    const M4 atTarget = schemeEnd(positioner_->getEAxisSchemeParam(), target);
    struct Case {
        const char* name;
        const char* wobjName;
        std::vector<std::string> listed;
        bool withEaxis;
        M4 world;  // the work object in the world
    } const cases[] = {
        {"no scheme listed: the work object as given", "Wobjbasedontable", {}, true, frame(onTable)},
        {"listed, at its target", "Wobjbasedontable", {"table"}, true, mul(atTarget, frame(onTable))},
        {"listed without b_with_eaxis: where it stands", "Wobjbasedontable", {"table"}, false,
         mul(current, frame(onTable))},
        {"another name listed: where it stands", "Wobjbasedontable", {"conveyor"}, true, mul(current, frame(onTable))},
        {"a robot-carrying scheme is no positioner", "Wobjbasedontrack", {"track"}, false, frame(onTable)},
        {"an ordinary name", "fixture", {"table"}, true, frame(onTable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_shared<CalKineTask>();
        for (std::size_t j = 0; j < 6; ++j) t->joint[j] = kPosture[j];
        t->tcp = kTool;
        t->wobj = onTable;
        t->wobj_name = c.wobjName;
        t->eaxis_scheme_name = c.listed;
        // There is one target entry in each case, also where no scheme is listed. It belongs to
        // the first listed name, so without a name it must have no effect.
        t->tar_eaxis_pos = {target};
        t->b_with_eaxis = c.withEaxis;
        ASSERT_TRUE(t->checkValid());
        t->run(nullptr);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        // No base appears because the test leaves baseFrameCombined as the new robot state has it,
        // with the robot at the world's origin.
        const M4 expected = mul(inverse(c.world), mul(flange(kPosture), frame(kTool)));
        EXPECT_LT(poseDifference(frame(t->cartesian), expected), kDhTolerance);
    }
}

TEST_F(CalKineSchemeTest, ABaseOnATrackIsCarriedToItsTarget) {
    // B0, the base at axis zero, from the model; the track carries it by its
    // end's displacement from the end at zero: P Z^-1 S^-1 B0.
    const Pose b0{0.02, 0.0, 0.01, 0.0, 0.0, 0.1};
    // The base at axis zero is published through the model, separately from the base in the robot
    // state set below. The two differ on purpose, so the result shows which one the task used.
    RobotModel::CoordinateRecord record;
    record.baseCoordinate().pose = b0;
    ASSERT_TRUE(model_->coordinate.publish(record));
    state_->baseFrameCombined = kBase;  // where the cycle last saw the base
    const CalKineTask::AxisTargets target{0.35, 0, 0};
    const EAxisScheme::EAxisSchemeParam& p = track_->getEAxisSchemeParam();
    // With Z = S^-1 E(0) the product reduces to E(target) E(0)^-1 B0, the displacement of the
    // track's end applied to the base. The track runs along world x, so at 0.35 the base goes from
    // x = 0.02 to 0.37 and keeps its other coordinates and its orientation.
    const M4 carried = mul(mul(schemeEnd(p, target), inverse(mul(inverse(frame(p.base)), schemeEnd(p, {0, 0, 0})))),
                           mul(inverse(frame(p.base)), frame(b0)));
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::vector<CalKineTask::AxisTargets> targets;
        bool withEaxis;
        M4 base;
    } const cases[] = {
        {"carried to the target", {"track"}, {target}, true, carried},
        {"without b_with_eaxis the cycle's base", {"track"}, {target}, false, frame(kBase)},
        {"a positioner does not carry the base", {"table"}, {target}, true, frame(kBase)},
        {"no target entry: where the track stands", {"track"}, {}, true,
         mul(mul(frame(track_->getEAxisSchemeEndPos()), inverse(mul(inverse(frame(p.base)), schemeEnd(p, {0, 0, 0})))),
             mul(inverse(frame(p.base)), frame(b0)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with the work object from the request and with the robot base as work
        // object. The second run shows that the name "base" follows the carried base and not the
        // one in the robot state.
        for (const char* wobjName : {"", "base"}) {
            SCOPED_TRACE(wobjName);
            auto t = std::make_shared<CalKineTask>();
            for (std::size_t j = 0; j < 6; ++j) t->joint[j] = kPosture[j];
            t->tcp = kTool;
            t->wobj = kWobj;
            t->wobj_name = wobjName;
            t->eaxis_scheme_name = c.listed;
            t->tar_eaxis_pos = c.targets;
            t->b_with_eaxis = c.withEaxis;
            ASSERT_TRUE(t->checkValid());
            t->run(nullptr);
            ASSERT_EQ(t->getTaskState(), Task::Finished);
            // "base" makes the work object the (carried) base itself.
            const M4 w = std::string(wobjName) == "base" ? c.base : frame(kWobj);
            // For "base" the first two factors cancel and the flange with its tool remains,
            // whatever the track does. For the other name the position of the base shows in the
            // result.
            const M4 expected = mul(mul(inverse(w), c.base), mul(flange(kPosture), frame(kTool)));
            EXPECT_LT(poseDifference(frame(t->cartesian), expected), kDhTolerance);
        }
    }
}

TEST_F(CalKineTaskTest, RequestsAreReadAsTheInterfacesSendThem) {
    auto cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_NE(cell, nullptr);
    // The cell takes rotation before position, while a pose holds position first. The tool added
    // here is therefore expected below as 0.01, 0.02, 0.2, 0.1, 0.2, 0.3.
    double toolRpy[3] = {0.1, 0.2, 0.3}, toolXyz[3] = {0.01, 0.02, 0.2}, centroid[3] = {0, 0, 0}, inertia[6] = {};
    double userRpy[3] = {0.0, 0.0, 0.5}, userXyz[3] = {0.4, 0.1, 0.0};
    double frameRpy[3] = {0.0, 0.0, 1.0}, frameXyz[3] = {0.5, 0.0, 0.0};
    ASSERT_EQ(0, cell->addTcp("kine_tool", toolRpy, toolXyz, 1.0, centroid, inertia));
    ASSERT_EQ(0, cell->addCoordUser("kine_user", userRpy, userXyz));
    ASSERT_EQ(0, cell->addFrame("kine_frame", "base", frameRpy, frameXyz));
    // The live joints are stored as float; 0.5, 1.5 and so on up to 5.5 are exact in that type.
    // They differ from the requested joints, so the source of each result is plain.
    for (std::size_t j = 0; j < 6; ++j) GlobalValue::s_data_robot.joints[j].position = static_cast<float>(0.5 + j);

    const std::array<double, 7> live{0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 0.0};
    const std::array<double, 7> given{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0};
    // Each row pairs a request with all the fields expected from it, so it also shows that what
    // the request does not mention keeps its default. Joints are the exception: they fall back to
    // the live ones unless exactly six are given.
    struct Case {
        const char* name;
        const char* req;
        std::array<double, 7> joint;
        Pose cartesian, tcp, wobj;
        std::int32_t type;
        bool inCart, withEaxis;
    } const cases[] = {
        {"six joints are taken", R"({"joint":[0.1,0.2,0.3,0.4,0.5,0.6],"type":1})", given, kNone, kNone, kNone, 1,
         false, false},
        {"five joints read the live ones", R"({"joint":[0.1,0.2,0.3,0.4,0.5]})", live, kNone, kNone, kNone, 0,
         false, false},
        {"seven joints read the live ones", R"({"joint":[0.1,0.2,0.3,0.4,0.5,0.6,0.7]})", live, kNone, kNone,
         kNone, 0, false, false},
        {"no req at all", nullptr, live, kNone, kNone, kNone, 0, false, false},
        {"cartesian takes six of eight", R"({"cartesian":[1,2,3,4,5,6,7,8],"type":2})", live, {1, 2, 3, 4, 5, 6},
         kNone, kNone, 2, false, false},
        {"short arrays fill from the front", R"({"cartesian":[1,2],"tcp":[0.1],"wobj":[0,0,0.3]})", live,
         {1, 2, 0, 0, 0, 0}, {0.1, 0, 0, 0, 0, 0}, {0, 0, 0.3, 0, 0, 0}, 0, false, false},
        {"flags only when true", R"({"b_in_cart":1,"b_with_eaxis":"true"})", live, kNone, kNone, kNone, 0, false,
         false},
        {"flags set", R"({"b_in_cart":true,"b_with_eaxis":true})", live, kNone, kNone, kNone, 0, true, true},
        {"named tool and user frame", R"({"tcp_name":"kine_tool","wobj_name":"kine_user","tcp":[9],"wobj":[9]})",
         live, kNone, {0.01, 0.02, 0.2, 0.1, 0.2, 0.3}, {0.4, 0.1, 0.0, 0.0, 0.0, 0.5}, 0, false, false},
        {"a frame stands for a user frame", R"({"wobj_name":"kine_frame"})", live, kNone, kNone,
         {0.5, 0.0, 0.0, 0.0, 0.0, 1.0}, 0, false, false},
        {"unknown names take the arrays", R"({"tcp_name":"nothing","wobj_name":"none","tcp":[7],"wobj":[8]})",
         live, kNone, {7, 0, 0, 0, 0, 0}, {8, 0, 0, 0, 0, 0}, 0, false, false},
        {"a fraction is no type", R"({"type":1.5})", live, kNone, kNone, kNone, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null `req` leaves the key out altogether, which is a different case from an empty
        // object.
        const std::string text =
            std::string(R"({"task":"calKine","id":3)") + (c.req ? std::string(R"(,"req":)") + c.req : "") + "}";
        // A new task per row, so no field read from one request can be mistaken for a default in
        // the next.
        CalKineTask t;
        t.fromString(text);
        EXPECT_EQ(t.getTaskId(), 3);
        for (std::size_t j = 0; j < 7; ++j) EXPECT_NEAR(t.joint[j], c.joint[j], 1e-6) << "joint " << j;
        EXPECT_EQ(t.cartesian, c.cartesian);
        EXPECT_EQ(t.tcp, c.tcp);
        EXPECT_EQ(t.wobj, c.wobj);
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.b_in_cart, c.inCart);
        EXPECT_EQ(t.b_with_eaxis, c.withEaxis);
    }
    CalKineTask schemes;
    schemes.fromString(
        R"({"task":"calKine","req":{"eaxis_scheme_name":["rail","table"],"tar_eaxis_pos":[[0.1,0.2,0.3,0.4],[1]]}})");
    ASSERT_EQ(schemes.eaxis_scheme_name.size(), 2u);
    EXPECT_EQ(schemes.eaxis_scheme_name[1], "table");
    ASSERT_EQ(schemes.tar_eaxis_pos.size(), 2u);
    // A target entry holds three axes: of four numbers the fourth is dropped, and a single number
    // is followed by zeros.
    EXPECT_EQ(schemes.tar_eaxis_pos[0], (CalKineTask::AxisTargets{0.1, 0.2, 0.3}));
    EXPECT_EQ(schemes.tar_eaxis_pos[1], (CalKineTask::AxisTargets{1, 0, 0}));
    // A second request replaces the lists.
    schemes.fromString(R"({"task":"calKine","req":{"eaxis_scheme_name":["rail"]}})");
    EXPECT_EQ(schemes.eaxis_scheme_name.size(), 1u);
    // The request names a scheme but no targets, and the old targets must go as well; otherwise
    // they would be paired with the new name.
    EXPECT_TRUE(schemes.tar_eaxis_pos.empty());
    // The header is every task's: no "task", no request.
    CalKineTask bad;
    EXPECT_THROW(bad.fromString(R"({"req":{"type":1}})"), std::logic_error);

    // The work cell is a shared instance, so the entries added above are removed again, as are the
    // live joint values below.
    cell->deleteCoordTcp("kine_tool");
    cell->deleteCoordUser("kine_user");
    cell->deleteFrame("kine_frame");
    for (std::size_t j = 0; j < 6; ++j) GlobalValue::s_data_robot.joints[j].position = 0.0f;
}

TEST_F(CalKineTaskTest, NumbersThatAreNotFiniteAreRefused) {
    struct Case {
        const char* name;
        // A lambda without captures converts to a plain function pointer, which lets each row
        // carry its own change to the task.
        void (*spoil)(CalKineTask&);
    } const cases[] = {
        {"joint", [](CalKineTask& t) { t.joint[2] = NAN; }},
        {"cartesian", [](CalKineTask& t) { t.cartesian[5] = INFINITY; }},
        {"tool", [](CalKineTask& t) { t.tcp[0] = NAN; }},
        {"work object", [](CalKineTask& t) { t.wobj[4] = -INFINITY; }},
        {"scheme target", [](CalKineTask& t) { t.tar_eaxis_pos.push_back({0, NAN, 0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalKineTask t;
        // A task as constructed is accepted, so the refusal after spoil() can come only from the
        // one number that was changed.
        EXPECT_TRUE(t.checkValid());
        c.spoil(t);
        EXPECT_FALSE(t.checkValid());
    }
}

TEST_F(CalKineTaskTest, DescriptionReplyAndRegistration) {
    CalKineTask t;
    t.joint = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0};
    t.cartesian = {1, 2, 3, 4, 5, 6};
    t.type = 2;
    t.angle = 0.5;
    t.wobj = {0, 0, 0, 0, 0, 1};
    t.tcp = {0, 0, 0.1, 0, 0, 0};
    t.b_in_cart = true;
    t.eaxis_scheme_name = {"rail"};
    t.tar_eaxis_pos = {{0.25, 0, 0}};
    // The text is compared as a whole, so spacing counts, including the space at the end. Numbers
    // have six decimals, flags print as 1 or 0, and schemes are numbered from 1 with their target
    // beside the name.
    EXPECT_EQ(t.getDescribe(),
              "CalKineTask:joints_pos:0.100000,0.200000,0.300000,0.400000,0.500000,0.600000,0.000000 "
              "cartesian pos:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 type:2 angle:0.500000 "
              "wobj bias:0.000000,0.000000,0.000000,0.000000,0.000000,1.000000 "
              "tcp bias:0.000000,0.000000,0.100000,0.000000,0.000000,0.000000 b_in_cart:1 b_with_eaxis:0 "
              "scheme_1:{name:rail target_pos:0.250000,0.000000,0.000000 } ");

    t.fromString(R"({"task":"calKine","id":12,"req":{"joint":[0.1,0.2,0.3,0.4,0.5,0.6],"cartesian":[1,2,3]}})");
    // Sets the end state without running the task, so the reply is built from the request's own
    // values and the check covers the reply alone.
    t.setToEnd(Task::Finished);
    rapidjson::Document reply;
    reply.Parse(t.toString().c_str());
    ASSERT_TRUE(reply.IsObject());
    EXPECT_EQ(reply["id"].GetInt(), 12);
    EXPECT_STREQ(reply["task"].GetString(), "calKine");
    const rapidjson::Value& res = reply["res"];
    const char* keys[] = {"success", "error", "joint", "cartesian"};
    std::size_t k = 0;
    // rapidjson keeps members in the order they were written, so this checks the order of the keys
    // as well as their names. The fatal check on k stops the loop before it reads past the array.
    for (auto m = res.MemberBegin(); m != res.MemberEnd(); ++m, ++k) {
        ASSERT_LT(k, 4u);
        EXPECT_STREQ(m->name.GetString(), keys[k]);
    }
    EXPECT_TRUE(res["success"].GetBool());
    ASSERT_EQ(res["joint"].Size(), 7u);
    ASSERT_EQ(res["cartesian"].Size(), 6u);
    EXPECT_DOUBLE_EQ(res["joint"][5].GetDouble(), 0.6);
    // The request gave three of six coordinates; the reply still holds six, with the given ones at
    // the front.
    EXPECT_DOUBLE_EQ(res["cartesian"][2].GetDouble(), 3.0);

    // The factory has to be initialised before it can create a task by name. The name is the one
    // requests carry in "task".
    TaskBeanFactory::init();
    const std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("calKine");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->getMainTaskType(), 11);
    EXPECT_EQ(byName->getSubtaskType(), 4);
    // copy() returns the general task type. The cast gives null if the copy is not a CalKineTask,
    // so it also checks the type of the copy.
    auto copy = std::dynamic_pointer_cast<CalKineTask>(t.copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->joint, t.joint);
    EXPECT_EQ(copy->cartesian, t.cartesian);
    EXPECT_EQ(copy->eaxis_scheme_name, t.eaxis_scheme_name);
}

}  // namespace
}  // namespace rc::control
