// A move whose numbers cannot be planned with is refused at its parse with
// the parser's own parameter error, before any parser step: the package is
// not touched, no trigger is queued, no task becomes current. Every move
// kind the controller parses, each bad number, in a target and in a speed.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "ParseFixture.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using namespace rc::control;

// Expected from the kinds marked spline, whichever slot holds the bad number; the other kinds
// answer with kSingleMoveCode.
constexpr int kSplineCode = 0x00030004;
// Namespace scope lets the captureless lambdas of the second test use these constants. With a
// capture they would no longer convert to the plain function pointer in Case.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Where the value under test goes.
enum class Slot { kTarget, kSpeed };

struct Kind {
    const char* name;
    // Builds a new task on each call, with the value in the given slot. A plain function pointer
    // would not do, because recordKind returns a lambda with a capture.
    std::function<std::shared_ptr<Task>(Slot, double)> make;
    bool spline;  // refused with the spline error
};

// A record kind: a plain record at its usual speeds, the value in the
// kind's own target field or in its speed.
template <class T>
std::function<std::shared_ptr<Task>(Slot, double)> recordKind(void (*target)(MoveData&, double)) {
    // The setter is captured by value, since the lambda outlives this call and is kept in the
    // kinds table.
    return [target](Slot slot, double v) {
        auto t = std::make_shared<T>();
        MoveData& d = t->getData();
        d.vel = 0.1;
        d.acc = 1.0;
        // A trigger is present so that an empty queue after the refusal shows it was held back.
        d.op.start_op.type = 1;
        d.op.start_op.io = 1;
        // Filled for all record kinds, whether they use them or not, because wayPoint writes to
        // pose_data[1] and jointPoint to joints_data[0], and both elements must exist.
        d.pose_data = {{0.4, 0.1, 0.3, 3.1, 0, 0}, {0.45, 0.1, 0.3, 3.1, 0, 0}};
        d.joints_data = {{0.1, 0.2, 0.3, 0, 0, 0, 0}};
        // One field is spoiled per task: for the target slot the arm speed stays 0.1, and for the
        // speed slot the target setter is not called.
        if (slot == Slot::kTarget) target(d, v);
        if (slot == Slot::kSpeed) d.vel = v;
        return t;
    };
}

void jointTarget(MoveData& d, double v) { d.target_pos[1] = v; }
void poseTarget(MoveData& d, double v) { d.target_pose[0] = v; }
void viaPose(MoveData& d, double v) { d.cross_pose[2] = v; }
// The bad number sits in the second point, so a check that looks at the first way point alone
// would miss it.
void wayPoint(MoveData& d, double v) { d.pose_data[1][1] = v; }
void jointPoint(MoveData& d, double v) { d.joints_data[0][3] = v; }
// Name, position row and speed are filled together to describe one scheme. Its speed stays at 0.1,
// so the refusal has to be about the position.
void schemeTarget(MoveData& d, double v) {
    d.eaxis_scheme_name = {"s"};
    d.eaxis_pos = {{v, 0, 0, 0, 0, 0}};
    d.eaxis_vel = {0.1};
}

class ParseNumbersTest : public ParseFixture {};

TEST_F(ParseNumbersTest, EveryKindRefusesUnplannableNumbersBeforeParsing) {
    // External-axis moves get the bad number in either half: movej2EAxis and movejPoseEAxis in the
    // arm's target, movejEAxis and movelEAxis in the scheme's. A check limited to one half would
    // fail some rows.
    const Kind kinds[] = {
        {"movej", recordKind<MovejTask>(jointTarget), false},
        {"movel", recordKind<MovelTask>(poseTarget), false},
        {"moveArc", recordKind<MoveArcTask>(viaPose), false},
        {"moveTcp", recordKind<MoveTcpTask>(poseTarget), false},
        {"moveSPLine", recordKind<MoveSPLineTask>(wayPoint), true},
        {"movejPose", recordKind<MovejPoseTask>(poseTarget), false},
        {"moveTeachReplay", recordKind<MoveTeachReplayTask>(jointPoint), false},
        {"movej2", recordKind<Movej2Task>(jointTarget), false},
        {"movejPose2", recordKind<MovejPose2Task>(poseTarget), false},
        {"moveSplineConst", recordKind<MoveSplineConstTask>(wayPoint), true},
        {"moveTeachReplayCart", recordKind<MoveTeachReplayCartTask>(wayPoint), false},
        {"moveWobj", recordKind<MoveWobjTask>(poseTarget), false},
        {"moveFixed", recordKind<MoveFixedTask>(schemeTarget), false},
        {"movejEAxis", recordKind<MovejEAxisTask>(schemeTarget), false},
        {"movej2EAxis", recordKind<Movej2EAxisTask>(jointTarget), false},
        {"movejPoseEAxis", recordKind<MovejPoseEAxisTask>(poseTarget), false},
        {"movejPose2EAxis", recordKind<MovejPose2EAxisTask>(poseTarget), false},
        {"movelEAxis", recordKind<MovelEAxisTask>(schemeTarget), false},
        {"moveArcEAxis", recordKind<MoveArcEAxisTask>(viaPose), false},
        {"moveTcpEAxis", recordKind<MoveTcpEAxisTask>(poseTarget), false},
        {"moveSPLineEAxis", recordKind<MoveSPLineEAxisTask>(wayPoint), true},
        {"moveEAxis", recordKind<MoveEAxisTask>(schemeTarget), false},
        {"moveSingleEAxis", recordKind<MoveSingleEAxisTask>(schemeTarget), false},
        {"moveSJoint",
         [](Slot slot, double v) {
             // Target, speed and acceleration live in the point itself, not in a MoveData record,
             // so this kind needs its own builder.
             auto t = std::make_shared<MoveSJointTask>();
             MoveSJointTask::JointData p;
             p.pos = {0.1, 0.2, 0.3, 0, 0, 0, 0};
             p.vel = 0.5;
             p.acc = 5;
             if (slot == Slot::kTarget) p.pos[4] = v;
             if (slot == Slot::kSpeed) p.vel = v;
             // The point is copied into the list here, so the bad value has to be in p before this
             // step.
             t->data.points = {p};
             return t;
         },
         false},
        {"moveSpiral",
         [](Slot slot, double v) {
             auto t = std::make_shared<MoveSpiralTask>();
             t->center_pose = {0.4, 0.1, 0.3, 3.1, 0, 0};
             t->rev = 2;
             t->target_radius = 0.02;
             t->vel = 0.1;
             t->acc = 1;
             if (slot == Slot::kTarget) t->center_pose[1] = v;
             if (slot == Slot::kSpeed) t->vel = v;
             return t;
         },
         false},
        {"moveSpeed",
         [](Slot slot, double v) {
             auto t = std::make_shared<MoveSpeedTask>();
             t->target_vel = {0.1, 0, 0, 0, 0, 0, 0};
             t->acc = 1;
             // A speed move has no target: both slots are speeds.
             if (slot == Slot::kTarget) t->target_vel[2] = v;
             if (slot == Slot::kSpeed) t->target_vel[5] = v;
             return t;
         },
         false},
        {"moveJog",
         [](Slot slot, double v) {
             auto t = std::make_shared<MoveJogTask>();
             t->vel = 0.5;
             t->use_step = true;
             if (slot == Slot::kTarget) t->step_jointValue = v;
             if (slot == Slot::kSpeed) t->vel = v;
             return t;
         },
         false},
        {"moveJogEAxis",
         [](Slot, double v) {
             // The slot is ignored: the value lands in vel both times, and the speed error is
             // expected in both passes.
             auto t = std::make_shared<MoveJogEAxisTask>();
             t->name = "e";
             t->vel = v;
             return t;
         },
         false},
    };
    struct Bad {
        const char* name;
        double value;
    };
    // The last two are finite, so a test for NaN and infinity alone lets them through. They
    // overflow on conversion: 1e308 times 1000, or -2.1e307 times 57.3, exceeds the largest double
    // of about 1.8e308.
    const Bad bads[] = {{"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"1e308", 1e308}, {"-0.21e308", -0.21e308}};

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        for (const Slot slot : {Slot::kTarget, Slot::kSpeed}) {
            const std::shared_ptr<Task> probe = k.make(slot, 0.0);
            // The speed move's target slot and the external-axis jog's only
            // slot are speeds.
            const bool speedSlot = slot == Slot::kSpeed || std::string(k.name) == "moveSpeed" ||
                                   std::string(k.name) == "moveJogEAxis";
            const int code = k.spline ? kSplineCode : kSingleMoveCode;
            // The speed text takes precedence: a spline kind with a bad speed keeps the spline
            // code but reports the velocity, and gives the path error for a bad way point.
            const char* detail = speedSlot ? "Invalid velocity setting parameter"
                                 : k.spline ? "The path input error"
                                            : "Invalid target pose parameter";
            for (const Bad& b : bads) {
                SCOPED_TRACE(std::string(slot == Slot::kTarget ? "target " : "speed ") + b.name);
                drainErrors();
                drainOps();
                // A parse that gets under way raises the id, and ParseLinearTest sees it rise even
                // when the move is then refused. Finding 41 again therefore places this refusal
                // ahead of the parser's own steps.
                control->cur_package.id = 41;
                control->cur_package.path_params.pathType = v::tpl::PathType(3);
                const std::shared_ptr<Task> t = k.make(slot, b.value);
                EXPECT_EQ(code, control->moveTaskInit(t));
                const RCError e = onlyError();
                EXPECT_EQ(static_cast<std::uint32_t>(code), e.code);
                EXPECT_STREQ(detail, e.detail);
                // Nothing was planned: no parser step ran.
                EXPECT_EQ(41, control->cur_package.id);
                EXPECT_EQ(v::tpl::PathType(3), control->cur_package.path_params.pathType);
                // No case in this test may be accepted, so cur_task has to stay null from start to
                // end; a single move let through would show here.
                EXPECT_EQ(nullptr, control->cur_task);
                EXPECT_EQ(0, drainOps());
            }
        }
    }
}

TEST_F(ParseNumbersTest, BlendAccelerationAndTimesCarryTheirOwnErrors) {
    struct Case {
        const char* name;
        void (*set)(MoveData&);
        int code;
        const char* detail;
    };
    // The radius answers with the blend code, the rest with the single-move code. The tool frame
    // row shows that the frame is checked even for a move with a joint target.
    const Case cases[] = {
        {"blend radius", [](MoveData& d) { d.rad = kNaN; }, kBlendMoveCode, "Invalid blend radius setting parameter"},
        {"acceleration", [](MoveData& d) { d.acc = -kInf; }, kSingleMoveCode, "Invalid acceleration setting parameter"},
        {"trigger time", [](MoveData& d) { d.op.start_op.time = kInf; }, kSingleMoveCode, "Invalid setting parameter"},
        {"tool frame", [](MoveData& d) { d.tcp.bias[2] = 1e308; }, kSingleMoveCode, "Invalid target pose parameter"},
        // A target is looked at first.
        {"target and speed", [](MoveData& d) {
             d.vel = kNaN;
             d.target_pos[0] = kNaN;
         }, kSingleMoveCode, "Invalid target pose parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainErrors();
        auto t = std::make_shared<Movej2Task>();
        // Speed and acceleration start out valid, so that the refusal comes from what the setter
        // spoils.
        t->getData().vel = 0.5;
        t->getData().acc = 5;
        c.set(t->getData());
        const int before = control->cur_package.id;
        EXPECT_EQ(c.code, control->moveTaskInit(t));
        EXPECT_STREQ(c.detail, onlyError().detail);
        EXPECT_EQ(before, control->cur_package.id);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
