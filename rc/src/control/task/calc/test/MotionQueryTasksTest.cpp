// The time-estimate task against the planner that runs the moves (the same
// move planned and cycled to its end by the arm's trajectory planner) and
// against the closed-form duration of a jerk-limited move; the shaping delay
// against its formula, a heavy tool included; failed estimates; the
// description. The paused-target task before and after a recorded recovery,
// its reply and its creation by name.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "AllocCounter.h"

#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/calc/MotionQueryTasks.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "kdl/Solver6.h"
#include "rtl/online/CalTrajInfo.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using v::mbl::PI;
using v::mbl::deg2rad;
constexpr double kQueryCycle = 0.004;  // s, the planner's cycle
// 20000 cycles of 4 ms are 80 s of motion. The cap turns a move that never arrives into a failed
// test instead of an endless loop.
constexpr int kQueryMaxCycles = 20000;
// The planner reaches its target within a cycle of the planned duration; the
// estimate is that duration (ms).
constexpr double kQueryPlannerTol = 1000.0 * kQueryCycle + 1e-6;
// Closed-form durations agree with the estimate to well below a microsecond.
constexpr double kQueryClosedTol = 1e-6;

using Q6 = std::array<double, 6>;
using Pose = ComputeTrajTimeTask::Pose;

// Modified DH rows a, alpha, d, theta of a six-axis arm of the closed-form
// geometry (m, rad).
constexpr double kQueryDh[6][4] = {{0.0, 0.0, 0.1625, 0.0},     {0.0, -PI / 2, 0.1333, -PI / 2},
                                   {0.425, 0.0, 0.0, 0.0},       {0.3922, 0.0, 0.0, -PI / 2},
                                   {0.0, PI / 2, 0.0997, 0.0}, {0.0, -PI / 2, 0.0996, 0.0}};

// Each row is passed twice, so the two groups of DH values in a segment are equal. The chain is
// returned by value, and whoever gives its address to a model must keep it alive.
v::kdl::Chain queryChain() {
    v::kdl::Chain c;
    for (const auto& r : kQueryDh) {
        c.addSegment(v::kdl::Segment(r[0], r[1], r[2], r[3], 0.0, r[0], r[1], r[2], r[3], 0.0,
                                     v::kdl::Segment::DHModified,
                                     v::kdl::Joint(v::kdl::Joint::Revolute, -2 * PI, 2 * PI)));
    }
    return c;
}

// Rest-to-rest duration (s) of a jerk-limited move over h, from the textbook
// case analysis (with or without constant acceleration, with or without a
// cruise); moves too short to reach amax are not used here.
double doubleSSeconds(double h, double vmax, double amax, double jmax) {
    double Tj, Ta;
    // Tests whether the speed limit leaves room to reach amax. With vmax 1, amax 2 and jmax 10, 10
    // >= 4 holds, so Tj = 0.2 and Ta = 0.2 + 0.5 = 0.7. With amax 4 it fails (10 < 16), and the
    // ramp is two jerk phases of sqrt(0.1) = 0.316 each.
    if (vmax * jmax >= amax * amax) {
        Tj = amax / jmax;
        Ta = Tj + vmax / amax;
    } else {
        Tj = std::sqrt(vmax / jmax);
        Ta = 2.0 * Tj;
    }
    // Speeding up and slowing down each cover vmax * Ta / 2, so together they use up vmax * Ta of
    // the distance and the rest is cruise. For h = 1 in the example above, Tv = 1 - 0.7 = 0.3 and
    // the total is 1.4 + 0.3 = 1.7 s.
    const double Tv = h / vmax - Ta;
    if (Tv >= 0.0) return 2.0 * Ta + Tv;
    // No room for a cruise, so the peak speed stays below vmax and Ta is solved from the distance.
    // With h = 0.5, amax 2 and jmax 10: Ta = (0.4 + sqrt(0.16 + 4)) / 4 = 0.61, so 1.22 s in all.
    // This holds while Ta is at least 2 * amax / jmax, which is 0.4 here.
    Ta = (amax * amax / jmax + std::sqrt(std::pow(amax, 4) / (jmax * jmax) + 4.0 * h * amax)) / (2.0 * amax);
    return 2.0 * Ta;
}

// Joints clear of every singularity and of the joint limits.
const Q6 kQueryStart{0.2, -1.4, 1.5, -1.6, -1.5, 0.3};

// Gives each test its own robot model and chain, published through the globals the task reads, and
// offers the two sides to compare: estimate() runs the task, plannerMs() cycles the real planner
// over the same move.
class MotionQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedModel_ = GlobalValue::s_robot_model.load();
        savedJoints_ = GlobalValue::s_joint_count.load();
        savedVibration_ = GlobalValue::s_vibration_control_active.load();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_vibration_control_active = false;
        // The estimator is kept in this global from one estimate to the next. Clearing it makes
        // the first estimate of each test build one on this fixture's chain.
        GlobalValue::s_cal_traj_info.reset();
        model_ = std::make_unique<RobotModel>();
        // The model holds a plain pointer, so chain_ must live as long as the model is in use.
        model_->chain = &chain_;
        // Safety limits well above the motion defaults, so the moves run at
        // the defaults: 10 rad/s, 2 m/s.
        for (std::size_t j = 0; j < 6; ++j) {
            model_->jointSpeedLimit[j] = 10.0;
            model_->jointAccLimit[j] = 100.0;
            model_->jointJerkLimit[j] = 1000.0;
            model_->jointTorqueLimit[j] = 300.0;
        }
        model_->tcpSpeedLimit = 2.0;
        model_->tcpAccLimit = 20.0;
        // Published last, once the model is filled in. The global does not own it; model_ does.
        GlobalValue::s_robot_model = model_.get();
    }
    void TearDown() override {
        // The estimator is dropped and the model global put back while chain_ and model_ still
        // exist, since the members are destroyed only after TearDown returns.
        GlobalValue::s_cal_traj_info.reset();
        GlobalValue::s_robot_model = savedModel_;
        GlobalValue::s_joint_count = savedJoints_;
        GlobalValue::s_vibration_control_active = savedVibration_;
    }

    // Runs a copy, so the caller's task keeps its inputs and can be changed and estimated again.
    // The task must end as Finished even when the estimate fails; failure shows as a traj_time of
    // 0.
    std::shared_ptr<ComputeTrajTimeTask> estimate(const ComputeTrajTimeTask& filled) {
        auto t = std::make_shared<ComputeTrajTimeTask>(filled);
        t->run(nullptr);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        return t;
    }

    // Forward kinematics on the fixture's own chain, giving position in metres and angles in
    // radians. Start and target poses made this way are known to be reachable by the joints they
    // came from.
    Pose flangePose(const Q6& q) {
        v::kdl::Solver6 s(chain_, kQueryCycle);
        v::mbl::Vector6 in, out;
        for (int i = 0; i < 6; ++i) in[i] = q[static_cast<std::size_t>(i)];
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(0, s.fk_standard_unit(in, out));
        Pose p;
        for (int i = 0; i < 6; ++i) p[static_cast<std::size_t>(i)] = out[i];
        return p;
    }

    // The duration (ms) of the package as the arm's planner runs it: the
    // cycles until its set-point first stands on the move's end (joints or
    // flange position), one cycle each.
    double plannerMs(const v::rtl::trajPlanPackage& package, const double* shaperHz = nullptr,
                     const double* shaperDamping = nullptr, const double* endMm = nullptr) {
        v::kdl::Solver6 solver(chain_, kQueryCycle);
        v::rtl::TrajectoryPlanner planner(&solver, true);
        // Without frequencies the planner runs unshaped. When they are given, the damping pair
        // must be given too, because both are read here.
        if (shaperHz != nullptr) {
            planner.setVibrationControlOption(true, v::rtl::VIBRATION_TRAJECTORY);
            planner.setVibrationShaperParams(v::mbl::Vector2{shaperHz[0], shaperHz[1]},
                                             v::mbl::Vector2{shaperDamping[0], shaperDamping[1]});
        }
        // These limits lie far above the moves' own values, 5000 mm/s against at most 250 mm/s for
        // the lines below, so the package's motion law sets the duration and not a limit.
        v::rtl::TrajPlanLimit limits;
        limits.tcpSpeedLimit = 5000.0;
        limits.tcpAccLimit = 50000.0;
        limits.elbowSpeedLimit = 5000.0;
        for (int j = 0; j < 6; ++j) {
            limits.jointLimit.jointSpeedLimit[j] = 1000.0;
            limits.jointLimit.jointAccLimit[j] = 10000.0;
            limits.jointLimit.jointTorqueLimit[j] = 1000.0;
            const double jerk = model_->motionPara.joint_para.joint_default_jerk[static_cast<std::size_t>(j)];
            // The model keeps radians and the planner takes degrees, hence the division: a start
            // joint of 0.2 rad becomes about 11.46.
            planner.curDefaultJointMotion.defaultJerk[j] = jerk / deg2rad;
            planner.startState.joint_pos[j] = kQueryStart[static_cast<std::size_t>(j)] / deg2rad;
        }
        planner.setCurTrajLimit(limits);
        planner.setCurTrajCoordinate(v::rtl::trajPlanCoordinate());
        planner.setCurTrajInfo(package);
        planner.setCurTrajCmd(v::tpl::CmdInputParams());
        // Comes after the limits, coordinates, package, command and start joints are set, so the
        // planner starts from a complete description of the move.
        planner.init();
        const bool joints = package.path_params.pathType == v::tpl::PATH_JOINT2;
        const int end = package.path_params.pointCount - 1;
        for (int cycle = 1; cycle <= kQueryMaxCycles; ++cycle) {
            // Limits, speed scale and command are handed over anew before each step, as inputs of
            // that cycle.
            planner.setCurTrajLimit(limits);
            planner.setCurTrajVeloScale(v::tpl::VeloScaleInputParams());
            planner.setCurTrajCmd(v::tpl::CmdInputParams());
            planner.excute();
            const int state = planner.getCurTrajExecState();
            // A refused move cannot reach its end, so the test fails at once with the planner's
            // error code instead of using up all the cycles.
            if (state == v::rtl::EXEC_ERROR) {
                ADD_FAILURE() << "the planner refused the move: " << std::hex << planner.getErrorID();
                return -1.0;
            }
            v::rtl::TrajPlanResult out;
            planner.getCurTrajExecResult(&out);
            double off = 0.0;
            // Joint moves are compared on six joints in degrees, the others on three position
            // coordinates in mm. The flange's orientation is not compared.
            for (int c = 0; c < (joints ? 6 : 3); ++c) {
                const double at = joints ? out.joint_pos[c] : out.tcp_pos[c];
                // endMm is needed when the package's last point is not a place in the world: for a
                // line in the tool frame it holds an offset, which the flange position would never
                // match.
                const double to = endMm != nullptr ? endMm[c] : package.path_params.points[c][end];
                off = std::max(off, std::fabs(at - to));
            }
            // Takes the first cycle that stands on the end, counting from 1: arrival in cycle 250
            // gives 1000 ms. Waiting for EXEC_FINISHED instead could add cycles after the arrival.
            if (off < 1e-6) return 1000.0 * kQueryCycle * cycle;
            // Finished without having stood on the end falls through to the failure below.
            if (state == v::rtl::EXEC_FINISHED) break;
        }
        ADD_FAILURE() << "the planner never reached the end";
        return -1.0;
    }

    // Declared before model_, so it is destroyed after it; the model points at this chain.
    v::kdl::Chain chain_ = queryChain();
    std::unique_ptr<RobotModel> model_;
    RobotModel* savedModel_ = nullptr;
    int savedJoints_ = 0;
    bool savedVibration_ = false;
};

// ---- agreement with the planner ---------------------------------------

struct JointQueryCase {
    const char* name;
    // Also decides how vel and acc are read, as a share of the model's defaults or as absolute
    // values.
    std::int32_t kind;
    Q6 delta;     // rad
    double vel;   // percent, or rad/s
    double acc;   // percent, or rad/s^2
    bool toPose;  // the target given as the pose of the target joints
};

// For each row the estimate is checked against the planner, first plain and then with shaping on.
// The rows with a single moving joint are also checked against the closed form, which is far
// tighter than the planner's one-cycle resolution.
TEST_F(MotionQueryTest, JointMovesLastAsLongAsThePlannerRunsThem) {
    const JointQueryCase cases[] = {
        {"percent, 100", ComputeTrajTimeTask::kJointPercent, {1.5, 0, 0, 0, 0, 0}, 100, 100, false},
        {"percent, 50", ComputeTrajTimeTask::kJointPercent, {1.5, 0, 0, 0, 0, 0}, 50, 50, false},
        {"percent, several joints", ComputeTrajTimeTask::kJointPercent, {0.6, -0.3, 0.4, 0.2, -0.5, 1.0}, 30, 60,
         false},
        {"absolute", ComputeTrajTimeTask::kJointAbsolute, {0.8, -0.4, 0.0, 0.0, 0.3, 0.0}, 1.2, 5.0, false},
        {"percent, to a pose", ComputeTrajTimeTask::kJointToPosePercent, {0.5, -0.2, 0.3, 0.1, 0.2, -0.4}, 80, 80,
         true},
        {"absolute, to a pose", ComputeTrajTimeTask::kJointToPoseAbsolute, {0.4, 0.2, -0.3, 0.0, 0.1, 0.2}, 1.0, 4.0,
         true},
    };
    const RobotMotionPara::Joint_para& defaults = model_->motionPara.joint_para;
    RobotMotionPara::VibrationControlPara& vib = model_->motionPara.vibration_control_para;
    // Setting the shaper values here does not touch the plain estimates, since SetUp switched
    // shaping off.
    vib.wn = {5.0, 11.0};
    vib.slope = {-0.5, -1.0};
    vib.damp = {0.05, 0.1};
    for (const JointQueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Q6 target;
        for (std::size_t j = 0; j < 6; ++j) target[j] = kQueryStart[j] + c.delta[j];

        ComputeTrajTimeTask task;
        task.type = c.kind;
        std::copy(kQueryStart.begin(), kQueryStart.end(), task.joint_start_point.begin());
        // In the pose rows the task gets this pose while the planner gets the joints it was
        // computed from. The durations agree only if the estimator's inverse solution needs the
        // same joint travel.
        const Pose pose = flangePose(target);
        if (c.toPose)
            std::copy(pose.begin(), pose.end(), task.joint_target_point.begin());
        else
            std::copy(target.begin(), target.end(), task.joint_target_point.begin());
        task.joint_vel = c.vel;
        task.joint_acc = c.acc;
        const double ms = estimate(task)->traj_time;

        // The same move for the planner, the limits worked out from the
        // model's joint defaults (deg).
        v::rtl::trajPlanPackage p;
        p.id = 1;
        p.path_params.pathType = v::tpl::PATH_JOINT2;
        p.path_params.pointsType = 1;
        p.path_params.pointCount = 2;
        p.motion_params.axis_count = 6;
        const bool percent =
            c.kind == ComputeTrajTimeTask::kJointPercent || c.kind == ComputeTrajTimeTask::kJointToPosePercent;
        for (std::size_t j = 0; j < 6; ++j) {
            const int i = static_cast<int>(j);
            p.path_params.points[i][0] = kQueryStart[j] / deg2rad;
            p.path_params.points[i][1] = target[j] / deg2rad;
            v::tpl::SingleMotionInput& in = p.motion_params.input[i];
            // Percent rows scale the model's default, so 50 halves it; absolute rows are used as
            // they are, so 1.2 rad/s becomes about 68.75 deg/s.
            in.vmax = (percent ? defaults.joint_default_velo[j] * c.vel / 100.0 : c.vel) / deg2rad;
            in.amax = (percent ? defaults.joint_default_acc[j] * c.acc / 100.0 : c.acc) / deg2rad;
            // The jerk is the model's default in both kinds; neither the percentage nor the
            // absolute values change it.
            in.jmax = defaults.joint_default_jerk[j] / deg2rad;
        }
        // A failed estimate answers 0, which this catches separately, without relying on the 4 ms
        // tolerance of the next check.
        EXPECT_GT(ms, 0.0);
        EXPECT_NEAR(ms, plannerMs(p), kQueryPlannerTol);
        // Shaped: a 2 kg tool takes the model's 5 and 11 Hz to the 4 and
        // 9 Hz the controller hands the planner's shapers.
        GlobalValue::s_vibration_control_active = true;
        task.tcp_mass = 2.0;
        const double shapedMs = estimate(task)->traj_time;
        GlobalValue::s_vibration_control_active = false;
        // Frequency plus slope times mass: 5 - 0.5 * 2 = 4 and 11 - 1.0 * 2 = 9. The planner is
        // given these results directly, because it knows nothing of the tool.
        const double hz[2] = {4.0, 9.0};
        const double damping[2] = {0.05, 0.1};
        // The planner's time includes the shaping delay, as its cycles are counted until the
        // shaped set-point itself stands on the end.
        EXPECT_NEAR(shapedMs, plannerMs(p, hz, damping), kQueryPlannerTol);

        // Selects the first two rows; the percent row with several joints turns joint 1 as well.
        // With one joint moving there is nothing to synchronise, so its own motion law gives the
        // whole duration.
        if (c.kind == ComputeTrajTimeTask::kJointPercent && c.delta[1] == 0.0) {
            // One joint alone: the closed form of its law.
            const double s = doubleSSeconds(c.delta[0], defaults.joint_default_velo[0] * c.vel / 100.0,
                                            defaults.joint_default_acc[0] * c.acc / 100.0,
                                            defaults.joint_default_jerk[0]);
            EXPECT_NEAR(ms, 1000.0 * s, kQueryClosedTol);
        }
    }
}

// R p of p turned by the pose's rotation R = Rz(rz) Ry(ry) Rx(rx).
std::array<double, 3> queryTurned(const Pose& pose, const std::array<double, 3>& p) {
    // pose[3], pose[4] and pose[5] are the turns about x, y and z in radians. With rz = PI / 2 and
    // the others 0, the vector (1, 0, 0) comes out as (0, 1, 0).
    const double cx = std::cos(pose[3]), sx = std::sin(pose[3]), cy = std::cos(pose[4]), sy = std::sin(pose[4]);
    const double cz = std::cos(pose[5]), sz = std::sin(pose[5]);
    const double R[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    std::array<double, 3> out{};
    // Only the rotation is applied. The pose's position is left out, so the caller adds the start
    // point itself.
    for (std::size_t i = 0; i < 3; ++i) out[i] = R[i][0] * p[0] + R[i][1] * p[1] + R[i][2] * p[2];
    return out;
}

// Both straight kinds: to a target pose, and by an offset in the start
// pose's own frame with the orientation kept.
TEST_F(MotionQueryTest, LinesLastAsLongAsThePlannerRunsThem) {
    const RobotMotionPara& para = model_->motionPara;
    const Pose start = flangePose(kQueryStart);
    const struct {
        const char* name;
        bool inToolFrame;
        std::array<double, 3> offset;  // m
        double vel, acc;
    } cases[] = {
        {"default speed", false, {0.0, 0.15, 0.0}, 0.25, 1.5},
        {"slow, diagonal", false, {0.05, -0.08, 0.04}, 0.05, 0.5},
        {"along the tool", true, {0.0, 0.0, 0.08}, 0.25, 1.5},
        {"across the tool, slow", true, {0.04, -0.03, 0.0}, 0.05, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeTrajTimeTask task;
        task.type = c.inToolFrame ? ComputeTrajTimeTask::kLinearKeepOrientation : ComputeTrajTimeTask::kLinear;
        std::copy(kQueryStart.begin(), kQueryStart.end(), task.joint_start_point.begin());
        task.cart_start_point = start;
        // The tool-frame kind takes its target as a bare offset, so it starts from a zero pose.
        // The other kind takes a pose in the world, so it starts from the start pose and keeps its
        // orientation.
        task.cart_target_point = c.inToolFrame ? Pose{} : start;
        for (std::size_t k = 0; k < 3; ++k) task.cart_target_point[k] += c.offset[k];
        task.cart_vel = c.vel;
        task.cart_acc = c.acc;
        const double ms = estimate(task)->traj_time;

        v::rtl::trajPlanPackage p;
        p.id = 1;
        p.path_params.pathType = c.inToolFrame ? v::tpl::PATH_LINE_TCP : v::tpl::PATH_LINE;
        p.path_params.pointsType = 1;
        p.path_params.rpyType = 2;
        p.path_params.pointCount = 2;
        for (int k = 0; k < 6; ++k) {
            // The planner's points are in mm and degrees: an offset of 0.15 m becomes 150, an
            // angle of PI / 2 becomes 90.
            const double unit = k < 3 ? 1000.0 : 1.0 / deg2rad;
            p.path_params.points[k][0] = start[static_cast<std::size_t>(k)] * unit;
            p.path_params.points[k][1] = task.cart_target_point[static_cast<std::size_t>(k)] * unit;
        }
        // Input 0 carries the limits along the line in mm; inputs 1 to 3, set in the loop below,
        // take the same values multiplied by the model's posture factors.
        p.motion_params.axis_count = 4;
        p.motion_params.input[0] = {};
        p.motion_params.input[0].vmax = 1000.0 * c.vel;
        p.motion_params.input[0].amax = 1000.0 * c.acc;
        p.motion_params.input[0].jmax = 1000.0 * para.position_default_jerk;
        for (int i = 1; i < 4; ++i) {
            p.motion_params.input[i].vmax = 1000.0 * c.vel * para.posture_velo_factor2;
            p.motion_params.input[i].amax = 1000.0 * c.acc * para.posture_acc_factor2;
            p.motion_params.input[i].jmax = 1000.0 * para.position_default_jerk * para.posture_jerk_factor2;
        }
        // Where the line ends (mm): the start position plus the offset, in
        // the world or turned into the start pose's frame.
        const std::array<double, 3> step = c.inToolFrame ? queryTurned(start, c.offset) : c.offset;
        double endMm[3];
        // For the tool-frame rows this differs from the package's second point, which is still the
        // unturned offset, so it is passed to plannerMs as the place to wait for.
        for (std::size_t k = 0; k < 3; ++k) endMm[k] = 1000.0 * (start[k] + step[k]);
        // Turning a vector keeps its length, so the offset gives the travel for both kinds. The
        // diagonal row is 1000 * sqrt(0.0025 + 0.0064 + 0.0016), about 102.5 mm.
        const double length = 1000.0 * std::sqrt(c.offset[0] * c.offset[0] + c.offset[1] * c.offset[1] +
                                                  c.offset[2] * c.offset[2]);
        EXPECT_GT(ms, 0.0);
        EXPECT_NEAR(ms, plannerMs(p, nullptr, nullptr, endMm), kQueryPlannerTol);
        // The orientation does not change in any row, so the distance along the line alone sets
        // the duration.
        const double closed = doubleSSeconds(length, 1000.0 * c.vel, 1000.0 * c.acc, 1000.0 * para.position_default_jerk);
        EXPECT_NEAR(ms, 1000.0 * closed, kQueryClosedTol);
    }
}

// Three points on a circle of radius r about a centre beside the start pose,
// the orientation unchanged: the arc through them is half the circle, the
// full circle twice as long.
TEST_F(MotionQueryTest, CircularMoveFollowsItsArcOrTheFullCircle) {
    // Checked against the closed form only, with the path length as the travel. The same three
    // points serve both runs; the circle flag decides whether the path ends at the target or goes
    // all the way round.
    const RobotMotionPara& para = model_->motionPara;
    const Pose start = flangePose(kQueryStart);
    const double r = 0.05;
    ComputeTrajTimeTask task;
    task.type = ComputeTrajTimeTask::kCircular;
    std::copy(kQueryStart.begin(), kQueryStart.end(), task.joint_start_point.begin());
    task.cart_start_point = start;
    task.cart_middle_point = start;
    task.cart_target_point = start;
    // Centre at start - (r, 0, 0): start, then +y, then the far side.
    task.cart_middle_point[0] -= r;
    // The middle point lies at (-r, +r) from the start and the target at (-2r, 0), so all three
    // are r away from the centre at (-r, 0).
    task.cart_middle_point[1] += r;
    task.cart_target_point[0] -= 2 * r;
    task.cart_vel = 0.1;
    task.cart_acc = 1.0;
    const double jerk = 1000.0 * para.position_default_jerk;
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full circle" : "arc");
        task.circle = full;
        // With r = 0.05 m the arc is about 157.1 mm and the full circle about 314.2 mm.
        const double length = 1000.0 * (full ? 2.0 : 1.0) * PI * r;
        EXPECT_NEAR(estimate(task)->traj_time, 1000.0 * doubleSSeconds(length, 100.0, 1000.0, jerk), kQueryClosedTol);
    }
}

// ---- shaping delay -----------------------------------------------------

// Two zero-vibration shapers in a row, each lasting half the damped period
// of its mode: pi / wd with wd = 2 pi F sqrt(1 - z^2), F = f + c m (Hz).
double shapingMs(double f1, double f2, double z1, double z2, double c1, double c2, double m) {
    // With 10 Hz, a coefficient of -0.5, 3 kg and a damping of 0.05, F is 8.5 Hz and the half
    // period about 58.9 ms. The formula needs F above 0 and damping below 1, so the rows that
    // break this state 0.0 as their expected delay instead of calling it.
    const double wd1 = 2 * PI * (f1 + c1 * m) * std::sqrt(1 - z1 * z1);
    const double wd2 = 2 * PI * (f2 + c2 * m) * std::sqrt(1 - z2 * z2);
    return 1000.0 * (PI / wd1 + PI / wd2);
}

// Measures one unshaped move, then repeats it with different shaper settings and looks at the
// difference, so the move's own duration drops out and the delay alone is compared.
TEST_F(MotionQueryTest, ShapingAddsBothShapersDelaysWhileTheToolLeavesThemAFrequency) {
    ComputeTrajTimeTask task;
    task.type = ComputeTrajTimeTask::kJointPercent;
    std::copy(kQueryStart.begin(), kQueryStart.end(), task.joint_start_point.begin());
    task.joint_target_point = task.joint_start_point;
    task.joint_target_point[0] += 1.0;
    task.joint_vel = 100;
    task.joint_acc = 100;
    // Estimated while shaping is still off, as the baseline for all the rows. The table below must
    // therefore leave the move itself unchanged.
    const double plain = estimate(task)->traj_time;
    ASSERT_GT(plain, 0.0);

    // Used in place of both coefficients as soon as one is unusable: the row with {0.3, -1.0}
    // expects both defaults, although -1.0 alone would do. With 2 kg they give about 6.71 and
    // 14.52 Hz.
    const double kDefault1 = -1.64388554, kDefault2 = -2.74102423911;
    const struct {
        const char* name;
        bool on;
        RobotMotionPara::Pair wn, damp, slope;
        double mass;
        // The time added to the plain estimate. It is 0 when either mode has no usable frequency
        // or damping, so one bad mode switches off the delay of both.
        double extra;  // ms
    } cases[] = {
        {"shaping off", false, {10, 20}, {0.05, 0.1}, {-0.5, -1.0}, 2.0, 0.0},
        {"no tool", true, {10, 20}, {0.05, 0.1}, {-0.5, -1.0}, 0.0, shapingMs(10, 20, 0.05, 0.1, -0.5, -1.0, 0.0)},
        {"a tool lowers both frequencies", true, {10, 20}, {0.05, 0.1}, {-0.5, -1.0}, 3.0,
         shapingMs(10, 20, 0.05, 0.1, -0.5, -1.0, 3.0)},
        {"zero coefficients take the defaults", true, {10, 20}, {0.05, 0.1}, {0.0, 0.0}, 2.0,
         shapingMs(10, 20, 0.05, 0.1, kDefault1, kDefault2, 2.0)},
        {"a rising coefficient takes the defaults", true, {10, 20}, {0.05, 0.1}, {0.3, -1.0}, 2.0,
         shapingMs(10, 20, 0.05, 0.1, kDefault1, kDefault2, 2.0)},
        {"no frequency set", true, {0, 20}, {0.05, 0.1}, {-0.5, -1.0}, 2.0, 0.0},
        // 10 - 1.64 * 6.1 < 0: the controller shapes nothing.
        {"a tool too heavy for the first frequency", true, {10, 20}, {0.05, 0.1}, {0.0, 0.0}, 6.1, 0.0},
        {"exactly at zero", true, {10, 20}, {0.05, 0.1}, {-1.0, -1.0}, 10.0, 0.0},
        {"no damping", true, {10, 20}, {0.0, 0.1}, {-0.5, -1.0}, 2.0, 0.0},
        {"overdamped", true, {10, 20}, {1.0, 0.1}, {-0.5, -1.0}, 2.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_vibration_control_active = c.on;
        RobotMotionPara::VibrationControlPara& vib = model_->motionPara.vibration_control_para;
        vib.wn = c.wn;
        vib.damp = c.damp;
        vib.slope = c.slope;
        task.tcp_mass = c.mass;
        const double ms = estimate(task)->traj_time;
        // A frequency of exactly 0 or a damping of 1 would make the half period a division by
        // zero. A finite answer shows that such settings are sorted out before the formula is
        // used.
        ASSERT_TRUE(std::isfinite(ms));
        EXPECT_NEAR(ms - plain, c.extra, 1e-6);
    }
    // The delay grows with the tool's mass.
    GlobalValue::s_vibration_control_active = true;
    // The last table row left a damping of 1.0 behind, which gives no delay, so usable values are
    // put back before comparing masses.
    model_->motionPara.vibration_control_para.slope = {-0.5, -1.0};
    model_->motionPara.vibration_control_para.damp = {0.05, 0.1};
    task.tcp_mass = 1.0;
    const double light = estimate(task)->traj_time;
    task.tcp_mass = 4.0;
    // 1 kg leaves 9.5 and 19 Hz, 4 kg leaves 8 and 16 Hz; lower frequencies have longer half
    // periods.
    EXPECT_GT(estimate(task)->traj_time, light);

    // A failed estimate gets no delay either.
    task.joint_vel = -1;
    // Shaping is on and the settings are usable here, so an answer other than 0 would be a bare
    // delay that looks like a valid duration.
    EXPECT_EQ(estimate(task)->traj_time, 0.0);
}

// ---- failures ----------------------------------------------------------

TEST_F(MotionQueryTest, AnEstimateThatFailsAnswersZeroAndStillFinishes) {
    // Zero is the answer for every failure, and estimate() checks each time that the task still
    // finishes. The base holds usable start joints and speeds, so each row fails for its own
    // reason.
    ComputeTrajTimeTask base;
    std::copy(kQueryStart.begin(), kQueryStart.end(), base.joint_start_point.begin());
    base.joint_vel = 50;
    base.joint_acc = 50;
    const struct {
        const char* name;
        std::int32_t kind;
        Pose target;
        bool model;
    } cases[] = {
        {"a pose out of reach", ComputeTrajTimeTask::kJointToPosePercent, {3.0, 2.0, 1.0, 0, 0, 0}, true},
        {"no move at all", ComputeTrajTimeTask::kJointPercent, {0.2, -1.4, 1.5, -1.6, -1.5, 0.3}, true},
        {"a kind not known", 9, {0.3, -1.4, 1.5, -1.6, -1.5, 0.3}, true},
        {"no robot model", ComputeTrajTimeTask::kJointPercent, {0.3, -1.4, 1.5, -1.6, -1.5, 0.3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every round, so a row without a model does not affect the one after it.
        GlobalValue::s_robot_model = c.model ? model_.get() : nullptr;
        ComputeTrajTimeTask task = base;
        task.type = c.kind;
        std::copy(c.target.begin(), c.target.end(), task.joint_target_point.begin());
        // The second row's target equals kQueryStart, so a move of no length gives the same answer
        // as a failed one; a caller cannot tell them apart by the time.
        EXPECT_EQ(estimate(task)->traj_time, 0.0);
    }
    // Lines: a speed that is not usable fails the motion law; a line over
    // the base axis (the shoulder singularity, which the planner refuses
    // too) fails the singularity check.
    GlobalValue::s_robot_model = model_.get();
    // The first line is one the arm could follow but has no speed, the second has a usable speed
    // but a path the arm cannot take, so the two checks are exercised separately.
    const struct {
        const char* name;
        std::array<double, 3> offset;
        double vel;
    } lines[] = {
        {"no speed", {0.0, 0.0, 0.1}, 0.0},
        {"over the base axis", {0.3, -0.08, 0.0}, 0.25},
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.name);
        ComputeTrajTimeTask line;
        line.type = ComputeTrajTimeTask::kLinear;
        std::copy(kQueryStart.begin(), kQueryStart.end(), line.joint_start_point.begin());
        line.cart_start_point = flangePose(kQueryStart);
        line.cart_target_point = line.cart_start_point;
        for (std::size_t k = 0; k < 3; ++k) line.cart_target_point[k] += c.offset[k];
        line.cart_vel = c.vel;
        line.cart_acc = 1.0;
        EXPECT_EQ(estimate(line)->traj_time, 0.0);
    }
}

// Follows the shared estimator through its life: built by the first estimate, reused by later ones
// without allocating, and replaced when the model points at a different chain.
TEST_F(MotionQueryTest, TheEstimatorIsBuiltOnceAndAgainForANewChain) {
    ComputeTrajTimeTask task;
    task.type = ComputeTrajTimeTask::kJointPercent;
    task.joint_target_point[0] = 0.5;
    task.joint_vel = 100;
    task.joint_acc = 100;
    const double first = estimate(task)->traj_time;
    // Holding a shared pointer keeps the first estimator alive. Otherwise a replacement could be
    // allocated at the same address, and the comparison at the end would prove nothing.
    const std::shared_ptr<v::rtl::CalTrajInfo> built = GlobalValue::s_cal_traj_info;
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(estimate(task)->traj_time, first);
    EXPECT_EQ(GlobalValue::s_cal_traj_info, built) << "kept between estimates";

    // Later estimates, of every kind, allocate nothing on the slow cycle.
    ComputeTrajTimeTask kinds[3] = {task, task, task};
    kinds[1].type = ComputeTrajTimeTask::kJointToPosePercent;
    kinds[1].joint_start_point = {};
    std::copy(kQueryStart.begin(), kQueryStart.end(), kinds[1].joint_start_point.begin());
    const Pose reached = flangePose({0.4, -1.3, 1.4, -1.6, -1.4, 0.3});
    std::copy(reached.begin(), reached.end(), kinds[1].joint_target_point.begin());
    kinds[2].type = ComputeTrajTimeTask::kCircular;
    kinds[2].joint_start_point = kinds[1].joint_start_point;
    kinds[2].cart_start_point = flangePose(kQueryStart);
    kinds[2].cart_middle_point = kinds[2].cart_start_point;
    kinds[2].cart_middle_point[1] += 0.03;
    kinds[2].cart_middle_point[0] -= 0.03;
    kinds[2].cart_target_point = kinds[2].cart_start_point;
    kinds[2].cart_target_point[0] -= 0.06;
    kinds[2].cart_vel = 0.1;
    kinds[2].cart_acc = 1.0;
    // A first run of each kind, so that whatever is set up on first use is done before allocations
    // are counted.
    for (ComputeTrajTimeTask& k : kinds) k.run(nullptr);
    for (ComputeTrajTimeTask& k : kinds) {
        // Clears the result of the first run; without this the check for a positive time could
        // pass on the old value.
        k.traj_time = 0.0;
        brix::test::ThreadAllocScope scope;
        // Runs the task directly, as estimate() would allocate a copy of it inside the counted
        // scope.
        k.run(nullptr);
        EXPECT_EQ(scope.count(), 0u) << "kind " << k.type;
        EXPECT_GT(k.traj_time, 0.0) << "kind " << k.type;
    }

    // Same geometry at another address. The duration must stay the same while the estimator is
    // replaced, so the model's chain pointer is what counts, not its contents.
    v::kdl::Chain other = queryChain();
    model_->chain = &other;
    EXPECT_EQ(estimate(task)->traj_time, first);
    EXPECT_NE(GlobalValue::s_cal_traj_info, built) << "never left on a chain the model gave up";
    // The local chain is destroyed when the test body ends, before TearDown runs, so the model
    // must not be left pointing at it.
    model_->chain = &chain_;
}

// Compares the whole description as one string, so a change of order, spacing or number format
// fails here. The fields hold distinct values at different positions to show any mix-up.
TEST_F(MotionQueryTest, TimeEstimateDescribesItsMove) {
    ComputeTrajTimeTask task;
    task.type = ComputeTrajTimeTask::kCircular;
    task.joint_start_point[0] = 0.5;
    task.joint_target_point[5] = -1.25;
    task.joint_vel = 10;
    task.joint_acc = 20;
    task.cart_start_point = {0.1, 0, 0, 0, 0, 0};
    task.cart_middle_point = {0, 0.2, 0, 0, 0, 0};
    task.cart_target_point = {0, 0, 0.3, 0, 0, 0};
    task.cart_vel = 0.25;
    task.cart_acc = 1.5;
    ASSERT_TRUE(task.setTcpName("torch"));
    task.tcp_bias = {0, 0, 0.2, 0, 0, 0};
    ASSERT_TRUE(task.setWobjName("table"));
    // Five zeros, which together with one other value make up the six numbers of a list.
    const std::string zeros5 = "0.000000,0.000000,0.000000,0.000000,0.000000";
    const std::string expected =
        "ComputeTrajTimeTask:type:5, joint_start_point:0.500000," + zeros5 +
        " joint_target_point:" + zeros5 + ",-1.250000 joint_vel:10.000000,joint_acc:20.000000,"
        "cart_start_point:0.100000,0.000000,0.000000,0.000000,0.000000,0.000000 "
        "cart_middle_point:0.000000,0.200000,0.000000,0.000000,0.000000,0.000000 "
        "cart_target_point:0.000000,0.000000,0.300000,0.000000,0.000000,0.000000 "
        "cart_vel:0.250000, cart_acc:1.500000, tcp_name:torch "
        "tcp_bias:0.000000,0.000000,0.200000,0.000000,0.000000,0.000000 wobj_name:table "
        "wobj_bias:" + zeros5 + ",0.000000 ";
    EXPECT_EQ(task.getDescribe(), expected);
    task.type = ComputeTrajTimeTask::kLinear;
    // Only the type changed and the middle pose is still set, so it is the kind that decides
    // whether the pose is written, not its value.
    EXPECT_EQ(task.getDescribe().find("cart_middle_point"), std::string::npos) << "the middle pose: circles only";

    // Names that do not fit their 32-byte field are not taken.
    EXPECT_TRUE(task.setTcpName(std::string(31, 't')));
    // 31 characters and the terminating zero fill the 32 bytes exactly; a 32nd character would
    // leave no room for the zero.
    EXPECT_FALSE(task.setTcpName(std::string(32, 't')));
    EXPECT_FALSE(task.setWobjName(std::string(40, 'w')));
    // A refused name leaves the field as it was, so the earlier one is still there and not a
    // shortened copy.
    EXPECT_STREQ(task.wobj_name.data(), "table");
}

// ---- paused target -----------------------------------------------------

class QueryHangController : public MoveTaskController {
public:
    int init(const std::shared_ptr<Task>&) override { return 0; }
    void moveTaskStateListen(const std::shared_ptr<Task>&, bool&) override {}
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override {}
    void switchProtectiveStop(const bool&) override {}
    // The one answer the paused-target task needs from a controller: the names of the schemes that
    // took part in the move. Each test sets the text, and the other overrides do nothing.
    std::string hangPlanEAxisSchemeName() override { return names; }
    std::string names;
};

// Builds a drive, its control and two schemes on that control, then registers a controller whose
// answer the tests choose. The recorded target, scheme list and controller are globals, so
// TearDown undoes all three.
class PausedTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTarget_ = GlobalValue::s_last_traj_pos;
        GlobalValue::s_last_traj_pos = PlanResult();
        drive_ = std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type, "track_x", 0);
        control_ = std::make_unique<v::busdevice::EAxisControl>(drive_.get(), 0.004);
        v::busdevice::EAxisControl::EAxisParam p;
        p.type = EAxisScheme::kLinearScheme;
        p.ref_velo = 1.0;
        p.ref_acc = 2.0;
        p.ref_jerk = 10.0;
        p.position_limit = {-3.0, 3.0};
        control_->setEAxisParam(p);
        // An unconfigured scheme first: it is not valid and is skipped.
        auto spare = std::make_shared<EAxisScheme>(std::vector<v::busdevice::EAxisControl*>{control_.get()}, 0.004);
        // Placed first in the list so that the valid scheme has index 1. A task that counted only
        // valid schemes when looking up positions would then read the wrong slot.
        spare->setEAxisSchemeName("spare");
        auto track = std::make_shared<EAxisScheme>(std::vector<v::busdevice::EAxisControl*>{control_.get()}, 0.004);
        track->setEAxisSchemeName("track");
        track->clearEAxisIndex();
        track->setEAxisIndex(0, 0);
        EAxisScheme::EAxisSchemeParam sp;
        sp.type = EAxisScheme::kLinearScheme;
        sp.dof = 1;
        ASSERT_EQ(0, track->setEAxisSchemeParam(sp));
        // Checks what the tests rest on: exactly one of the two schemes is valid.
        ASSERT_TRUE(track->getEAxisSchemeValidState());
        ASSERT_FALSE(spare->getEAxisSchemeValidState());
        GlobalValue::s_eaxis_scheme_vec = {spare, track};
        // The scheme vector is not used directly by itself here: after each change the lists are
        // published and then taken on the slow side, both in SetUp and in TearDown.
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
        MoveTaskLinks::setMoveControl(&controller_);
    }
    void TearDown() override {
        // The controller is a member of the fixture, registered by plain pointer, so it is taken
        // out before the fixture is destroyed. The schemes hold plain pointers to control_ and are
        // likewise cleared while it still exists.
        MoveTaskLinks::setMoveControl(nullptr);
        GlobalValue::s_eaxis_scheme_vec.clear();
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
        GlobalValue::s_last_traj_pos = savedTarget_;
    }

    static rapidjson::Document reply(GetPausedTargetPositionTask& t) {
        rapidjson::Document d;
        // Parse copies what it needs into the document, so the temporary string may go away once
        // the call returns.
        d.Parse(t.toString().c_str());
        return d;
    }

    PlanResult savedTarget_;
    std::unique_ptr<v::busdevice::EAxis_402> drive_;
    // Declared after drive_, so it is destroyed first; it was built on a pointer to that drive.
    std::unique_ptr<v::busdevice::EAxisControl> control_;
    QueryHangController controller_;
};

// Creates the task by its name, as a request would, and runs it on a default target with no scheme
// names from the controller.
TEST_F(PausedTargetTest, BeforeAnyRecoveryTenZerosAndNoSchemes) {
    controller_.names = "";
    TaskBeanFactory::init();
    const std::shared_ptr<Task> made = TaskBeanFactory::createTaskByName("getPausedTargetPosition");
    auto t = std::dynamic_pointer_cast<GetPausedTargetPositionTask>(made);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getMainTaskType(), 11);
    EXPECT_EQ(t->getSubtaskType(), 31);
    t->run(nullptr);
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    const rapidjson::Document d = reply(*t);
    ASSERT_TRUE(d.IsObject());
    const rapidjson::Value& res = d["res"];
    ASSERT_TRUE(res["pos"].IsArray());
    // The reply lists ten positions even when nothing was recorded, so a reader can rely on the
    // length.
    ASSERT_EQ(res["pos"].Size(), 10u);
    for (const auto& v : res["pos"].GetArray()) EXPECT_EQ(v.GetDouble(), 0.0);
    // Without schemes the two keys are left out altogether; they are not sent as empty arrays.
    EXPECT_FALSE(res.HasMember("eaxis_scheme_name"));
    EXPECT_FALSE(res.HasMember("eaxis_pos"));
}

TEST_F(PausedTargetTest, AfterARecoveryTheRecordedJointsAndTheValidSchemesPositions) {
    PlanResult recorded;
    // All ten recorded joints are nonzero, 0.1 up to 1.0, so the zeros expected in slots 6 to 9
    // show that the task leaves those out, not that they were empty.
    for (int j = 0; j < 10; ++j) recorded.motion.joint_pos[j] = 0.1 * (j + 1);
    recorded.motion.eaxis_states[0].pos = v::mbl::Vector3{9, 9, 9};  // the unconfigured scheme's slot
    recorded.motion.eaxis_states[1].pos = v::mbl::Vector3{0.5, 0.0, 0.0};
    GlobalValue::s_last_traj_pos = recorded;

    const struct {
        const char* name;
        std::string hang;
        std::vector<std::string> schemes;
    } cases[] = {
        {"a move without schemes", "", {}},
        {"a move on the track", "track ", {"track"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.names = c.hang;
        GetPausedTargetPositionTask t;
        t.run(nullptr);
        EXPECT_EQ(t.getTaskState(), Task::Finished);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(t.pos[j], 0.1 * static_cast<double>(j + 1));
        for (std::size_t j = 6; j < 10; ++j) EXPECT_EQ(t.pos[j], 0.0) << "only the six arm joints";
        EXPECT_EQ(t.eaxis_scheme_name, c.schemes);
        const rapidjson::Document d = reply(t);
        const rapidjson::Value& res = d["res"];
        EXPECT_EQ(res.HasMember("eaxis_scheme_name"), !c.schemes.empty());
        // The checks below index the first scheme, which the row without schemes does not have.
        if (c.schemes.empty()) continue;
        ASSERT_EQ(t.eaxis_pos.size(), 1u);
        // The value comes from slot 1, where the track stands in the scheme list. Reading slot 0
        // would give the three nines.
        EXPECT_EQ(t.eaxis_pos[0], (GetPausedTargetPositionTask::AxisPositions{0.5, 0.0, 0.0}));
        ASSERT_EQ(res["eaxis_scheme_name"].Size(), 1u);
        EXPECT_STREQ(res["eaxis_scheme_name"][0].GetString(), "track");
        ASSERT_EQ(res["eaxis_pos"].Size(), 1u);
        ASSERT_EQ(res["eaxis_pos"][0].Size(), 3u);
        EXPECT_EQ(res["eaxis_pos"][0][0].GetDouble(), 0.5);

        // A copy carries its own lists; the description lists them.
        const std::shared_ptr<Task> copied = t.copy();
        // copy() returns the base type, so the cast also checks that the copy is of the same kind
        // as the task.
        auto* k = dynamic_cast<GetPausedTargetPositionTask*>(copied.get());
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->eaxis_scheme_name, t.eaxis_scheme_name);
        EXPECT_EQ(k->eaxis_pos, t.eaxis_pos);
        EXPECT_EQ(t.getDescribe(),
                  "GetPausedTargetPositionTask:pos:0.100000,0.200000,0.300000,0.400000,0.500000,0.600000,0.000000,"
                  "0.000000,0.000000,0.000000 eaxis_scheme:track eaxis_pos:0.500000,0.000000,0.000000 ");
    }
    // Without a motion controller nothing says which schemes moved.
    MoveTaskLinks::setMoveControl(nullptr);
    GetPausedTargetPositionTask t;
    t.run(nullptr);
    // The track is still valid and its position still recorded, so the empty list follows from the
    // missing controller alone. The joints need no controller and are reported as before.
    EXPECT_TRUE(t.eaxis_scheme_name.empty());
    EXPECT_DOUBLE_EQ(t.pos[0], 0.1);
}

}  // namespace
}  // namespace rc::control
