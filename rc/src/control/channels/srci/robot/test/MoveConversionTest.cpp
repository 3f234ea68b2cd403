/*
 * Checks the conversion of decoded move requests, in millimetres, degrees and percent, into the
 * MoveData record, in metres, radians and absolute rates. The jointMoveArgs and linearMoveArgs
 * functions only convert, while the fill functions also run the operation's check and return its
 * refusal text, empty when the move is accepted. Tools and frames are looked up by name through a
 * CellNames, which the tests replace with a small fake cell. Values that the operation lets
 * through here are then shown to fail the move task's own check. Arm configuration numbers and the
 * generated tool and frame names are tested separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/srci/robot/MoveConversion.h"
#include "control/filesystem/Workcell.h"
#include "control/task/motion/MoveChecks.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using srci::api::CartesianPosition;
using srci::api::JointPosition;
using srci::api::MotionParameters;
using srci::robot::ArmConfiguration;

using v::mbl::PI;
// Absolute tolerance for results in radians, metres and their rates; it leaves room for rounding
// in the unit conversions and nothing more.
constexpr double kTight = 1e-12;

struct RateCase {
    const char* name;
    double percent;
    // The 100 % value; full, least and expected share one unit, so the same function serves joint
    // and linear rates. 40 % of 5.0 gives 2.0.
    double full;
    double least;
    double expected;
};

TEST(SrciMoveConversionTest, RatesScaleByPercentUpToFullAndNeverBelowTheLeast) {
    const RateCase cases[] = {
        {"joint speed at 100 %", 100.0, 3.927, 0.002, 3.927},
        {"joint speed above 100 % stays full", 150.0, 3.927, 0.002, 3.927},
        {"joint speed at 50 %", 50.0, 3.927, 0.002, 1.9635},
        {"joint acceleration at 40 %", 40.0, 5.0, 0.002, 2.0},
        {"joint speed at 0 % is the least", 0.0, 3.927, 0.002, 0.002},
        {"joint speed at 0.05 % (0.0019635) is raised", 0.05, 3.927, 0.002, 0.002},
        {"linear speed at 50 % of 2.5 m/s", 50.0, 2.5, 0.001, 1.25},
        {"linear speed at 0 % is the least", 0.0, 2.5, 0.001, 0.001},
        {"negative percent is the least", -20.0, 2.5, 0.001, 0.001},
        {"NaN percent is the least", std::nan(""), 2.5, 0.001, 0.001},
    };
    // The NaN row matters for how the limits are written: every ordered comparison with NaN is
    // false, so a lone "less than least" test would let it through, and EXPECT_NEAR would then
    // fail.
    for (const RateCase& c : cases)
        EXPECT_NEAR(srci::robot::scaledRate(c.percent, c.full, c.least), c.expected, kTight) << c.name;
}

TEST(SrciMoveConversionTest, BlendRadiusOnlyWithTheRadiusMode) {
    MotionParameters p;
    p.blendingParameter[0] = 25.0f;
    p.blendingMode = 12;
    EXPECT_NEAR(srci::robot::blendRadius(p), 0.025, kTight);
    // The parameter still holds 25 mm from above, so the zeros expected for modes 0 and 11 come
    // from the mode alone.
    p.blendingMode = 0;
    EXPECT_EQ(srci::robot::blendRadius(p), 0.0);
    p.blendingMode = 11;
    EXPECT_EQ(srci::robot::blendRadius(p), 0.0);
}

struct JointTargetCase {
    const char* name;
    std::array<double, 6> degrees;
    // Whether fillJointMove accepts the target. The limit lies between 179.99999 degrees and 180
    // degrees, and applies with either sign.
    bool valid;
};

TEST(SrciMoveConversionTest, JointTargetsBecomeRadiansAndPiIsOutOfReach) {
    const JointTargetCase cases[] = {
        {"ordinary target", {90.0, -45.0, 30.0, 0.0, 120.0, -10.0}, true},
        {"179.9 degrees", {179.9, 0, 0, 0, 0, 0}, true},
        {"179.99999 degrees (3.14159248 rad)", {0, 0, 0, 0, 0, 179.99999}, true},
        {"exactly 180 degrees", {0, 0, 180.0, 0, 0, 0}, false},
        {"minus 180 degrees", {0, 0, 0, -180.0, 0, 0}, false},
        {"beyond a turn", {0, 400.0, 0, 0, 0, 0}, false},
        {"not a number", {0, 0, 0, 0, std::nan(""), 0}, false},
    };
    for (const JointTargetCase& c : cases) {
        JointPosition t;
        for (std::size_t j = 0; j < 6; ++j) t.joints[j] = c.degrees[j];
        // A non-zero value here makes a leak visible: it would show as a seventh entry in
        // args.target or as a non-zero target_pos[6].
        t.joints[6] = 55.0;  // external axis 1: not the arm's
        // The conversion gives the operation joints 1 to 6 in radians; the
        // operation's check keeps a refused target out of the record.
        const rc::control::PlannedMoveArgs args = srci::robot::jointMoveArgs(t, MotionParameters{});
        // Must stop the test on failure, because the loop below indexes six elements of this
        // vector.
        ASSERT_EQ(args.target.size(), 6u) << c.name;
        rc::control::MoveData d;
        const std::string refusal = srci::robot::fillJointMove(t, MotionParameters{}, d);
        EXPECT_EQ(refusal.empty(), c.valid) << c.name;
        // What the PLC reads as the unreachable target's reason.
        if (!c.valid) { EXPECT_EQ(refusal, "Parameter mismatch") << c.name; }
        for (std::size_t j = 0; j < 6; ++j) {
            // NaN minus NaN is NaN, which EXPECT_NEAR rejects, so this joint cannot be compared.
            // The other joints of the row still are.
            if (std::isnan(c.degrees[j])) continue;
            // Checked for refused rows as well: the conversion itself turns 400 degrees into about
            // 6.98 rad, and refusing it is left to the fill step.
            EXPECT_NEAR(args.target[j], c.degrees[j] * PI / 180.0, kTight) << c.name << " joint " << j + 1;
            if (c.valid) {
                EXPECT_NEAR(d.target_pos[j], c.degrees[j] * PI / 180.0, kTight) << c.name << " joint " << j + 1;
            }
        }
        // Holds for accepted and refused targets alike, since the external axis value of 55 must
        // not reach the record in either case.
        EXPECT_EQ(d.target_pos[6], 0.0) << c.name;
    }
}

TEST(SrciMoveConversionTest, JointMoveTakesFullScaleRatesAndTheRadius) {
    JointPosition t;
    MotionParameters p;
    p.velocityPercent = 20.0;
    p.accelerationPercent = 100.0;
    p.blendingMode = 12;
    p.blendingParameter[0] = 10.0f;
    rc::control::MoveData d;
    ASSERT_EQ(srci::robot::fillJointMove(t, p, d), "");
    EXPECT_NEAR(d.vel, 0.7854, kTight);  // 20 % of 3.927 rad/s
    // 100 % of the joint full scale of 5.0 rad/s^2.
    EXPECT_NEAR(d.acc, 5.0, kTight);
    EXPECT_NEAR(d.rad, 0.010, 1e-9);
    // The acceleration is filled in while this flag stays false, so acc has to be read without
    // relying on it.
    EXPECT_FALSE(d.defined_acc);
}

TEST(SrciMoveConversionTest, PoseTargetsBecomeMetresAndRadians) {
    CartesianPosition t;
    t.x = 400.0;
    t.y = -125.5;
    t.z = 730.0;
    // A pose angle of exactly 180 degrees is accepted and becomes PI, unlike a joint target of 180
    // degrees, which is refused.
    t.rx = 180.0;
    t.ry = -90.0;
    t.rz = 45.0;
    MotionParameters p;
    p.velocityPercent = 10.0;
    p.accelerationPercent = 50.0;
    rc::control::MoveData joint;
    ASSERT_EQ(srci::robot::fillPoseJointMove(t, 0, 0, p, rc::control::CellNames{}, joint), "");
    // Six different values, so that a swapped axis or a lost sign shows up. Lengths are divided by
    // 1000, angles multiplied by PI / 180.
    const std::array<double, 6> expected{0.4, -0.1255, 0.73, PI, -PI / 2.0, PI / 4.0};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(joint.target_pose[i], expected[i], kTight) << i;
    // 10 % of 3.927 rad/s; the acceleration below is 50 % of 5.0 rad/s^2. A pose reached by a
    // joint move is scaled with joint rates, not with the linear reference.
    EXPECT_NEAR(joint.vel, 0.3927, kTight);
    EXPECT_NEAR(joint.acc, 2.5, kTight);

    rc::control::MoveData linear;
    // Reference dynamics 2500 mm/s and 5000 mm/s^2.
    ASSERT_EQ(srci::robot::fillLinearMove(t, 0, 0, p, 2500.0, 5000.0, rc::control::CellNames{}, linear), "");
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(linear.target_pose[i], expected[i], kTight) << i;
    // The percentages apply to the reference passed in: 10 % of 2500 mm/s is 0.25 m/s, and 50 % of
    // 5000 mm/s^2 is 2.5 m/s^2.
    EXPECT_NEAR(linear.vel, 0.25, kTight);
    EXPECT_NEAR(linear.acc, 2.5, kTight);
    EXPECT_FALSE(linear.defined_acc);
    EXPECT_EQ(linear.rad, 0.0);
}

// A cell holding SRCI tool 3 and frame 2; every other number is missing.
rc::control::CellNames cellWithToolThreeFrameTwo() {
    rc::control::CellNames cell;
    // A null pointer is how the lookup reports a missing tool. The lambda captures nothing, so the
    // cell can be returned by value without dangling references.
    cell.tool = [](const std::string& name) -> std::shared_ptr<rc::control::WorkcellTcp> {
        if (name != "srci_tool_3") return nullptr;
        auto t = std::make_shared<rc::control::WorkcellTcp>();
        t->name = name;
        // The offset here and the rotation in rpy must come out as one six-element bias, xyz
        // first: {0.01, 0, 0.12, 0, 0.5, 0}.
        t->xyz[0] = 0.01;
        t->xyz[2] = 0.12;
        t->rpy[1] = 0.5;
        t->mass = 2.5;
        t->centroid[2] = 0.04;
        return t;
    };
    cell.wobj = [](const std::string& name) -> std::shared_ptr<rc::control::WorkcellUser> {
        if (name != "srci_frame_2") return nullptr;
        auto u = std::make_shared<rc::control::WorkcellUser>();
        u->name = name;
        u->xyz[1] = -0.3;
        u->rpy[2] = 1.25;
        return u;
    };
    return cell;
}

struct FrameCase {
    const char* name;
    std::uint8_t toolNo;
    std::uint8_t frameNo;
    const char* toolName;
    // Order x, y, z, then the three angles, already in metres and radians; the same holds for
    // frameBias.
    std::array<double, 6> toolBias;
    double mass;
    double centroidZ;
    const char* frameName;
    std::array<double, 6> frameBias;
};

// A number the cell lacks does not refuse the move. The record then has a zero bias and zero mass,
// yet still carries the requested name, such as srci_tool_4.
TEST(SrciMoveConversionTest, PoseMovesTakeTheCellsSrciToolAndFrameOrTheFlangeAndBase) {
    const FrameCase cases[] = {
        {"tool and frame the cell holds", 3, 2, "srci_tool_3", {0.01, 0, 0.12, 0, 0.5, 0}, 2.5, 0.04,
         "srci_frame_2", {0, -0.3, 0, 0, 0, 1.25}},
        {"numbers the cell lacks: flange and base, named", 4, 5, "srci_tool_4", {}, 0.0, 0.0, "srci_frame_5", {}},
    };
    CartesianPosition t;
    t.x = 300.0;
    t.z = 500.0;
    t.rx = 180.0;
    for (const FrameCase& c : cases) {
        rc::control::MoveData joint;
        rc::control::MoveData linear;
        // The frame number comes before the tool number in this call, the reverse of FrameCase.
        // Swapped, the first row would ask for srci_tool_2 and srci_frame_3, find neither, and
        // fail.
        ASSERT_EQ(srci::robot::fillPoseJointMove(t, c.frameNo, c.toolNo, MotionParameters{},
                                                 cellWithToolThreeFrameTwo(), joint),
                  "")
            << c.name;
        ASSERT_EQ(srci::robot::fillLinearMove(t, c.frameNo, c.toolNo, MotionParameters{}, 2500.0, 5000.0,
                                              cellWithToolThreeFrameTwo(), linear),
                  "")
            << c.name;
        // Both kinds of pose move must produce the same tool and frame, so one set of expectations
        // serves both records.
        for (const rc::control::MoveData* d : {&joint, &linear}) {
            // Set for the missing numbers too: flange and base are passed as an explicit zero tool
            // and frame, not by switching the use flags off.
            EXPECT_TRUE(d->use_tcp && d->use_wobj) << c.name;
            EXPECT_STREQ(d->tcp.name, c.toolName) << c.name;
            EXPECT_STREQ(d->wobj.name, c.frameName) << c.name;
            for (std::size_t i = 0; i < 6; ++i) {
                EXPECT_DOUBLE_EQ(d->tcp.bias[i], c.toolBias[i]) << c.name << " tool " << i;
                EXPECT_DOUBLE_EQ(d->wobj.bias[i], c.frameBias[i]) << c.name << " frame " << i;
            }
            EXPECT_DOUBLE_EQ(d->tcp.mass, c.mass) << c.name;
            EXPECT_DOUBLE_EQ(d->tcp.centroid[2], c.centroidZ) << c.name;
            // The robot side's solver gives the joints near the target.
            EXPECT_FALSE(d->use_q_near) << c.name;
        }
    }
}

TEST(SrciMoveConversionTest, APoseThatIsNotFiniteIsRefused) {
    CartesianPosition t;
    t.x = 300.0;
    // One bad component, an angle here, is enough to refuse the whole pose, in the joint move as
    // well as in the linear one.
    t.ry = std::nan("");
    rc::control::MoveData joint;
    rc::control::MoveData linear;
    EXPECT_EQ(srci::robot::fillPoseJointMove(t, 0, 0, MotionParameters{}, rc::control::CellNames{}, joint),
              "Parameter mismatch");
    EXPECT_EQ(srci::robot::fillLinearMove(t, 0, 0, MotionParameters{}, 2500.0, 5000.0, rc::control::CellNames{},
                                          linear),
              "Parameter mismatch");
}

// The rates and the radius pass the operation as decoded and meet the
// move task's own check at submission, whose record the PLC reads; the
// service's rules refuse the same values at once.
struct SubmissionCase {
    const char* name;
    rc::control::PlannedMoveKind kind;
    // Has to match kind: the joint move is held against the joint check, both linear moves against
    // the Cartesian one.
    rc::control::MoveCheck check;
    // The lambdas capture the poses and parameters by reference, so they may be called only while
    // the locals of the test are alive.
    std::function<rc::control::PlannedMoveArgs()> decode;
    int serviceRefuses;  // the field the service's rules name
};

TEST(SrciMoveConversionTest, RatesAndRadiusAreLeftToTheTasksOwnCheck) {
    MotionParameters negativeRadius;
    // Needed for the row to mean anything: without the radius mode the radius would decode to 0
    // and the -5 mm would be lost. With it, args.r is -0.005 m.
    negativeRadius.blendingMode = MotionParameters::kBlendingWithRadius;
    negativeRadius.blendingParameter[0] = -5.0f;
    CartesianPosition pose;
    pose.x = 300.0;
    pose.z = 500.0;
    const SubmissionCase cases[] = {
        {"joint move, radius -5 mm", rc::control::PlannedMoveKind::kAbsoluteJoint,
         rc::control::MoveCheck::kAbsoluteJoint,
         [&] { return srci::robot::jointMoveArgs(JointPosition{}, negativeRadius); }, rc::control::kMoveRadius},
        // 100 % of a 6000 mm/s reference: 6 m/s, above the 5 m/s ceiling.
        {"linear move at 6 m/s", rc::control::PlannedMoveKind::kLinear, rc::control::MoveCheck::kCartesian,
         [&] { return srci::robot::linearMoveArgs(pose, 0, 0, MotionParameters{}, 6000.0, 5000.0); },
         rc::control::kMoveSpeed},
        {"linear move, endless acceleration", rc::control::PlannedMoveKind::kLinear,
         rc::control::MoveCheck::kCartesian,
         [&] {
             return srci::robot::linearMoveArgs(pose, 0, 0, MotionParameters{}, 2500.0,
                                                std::numeric_limits<double>::infinity());
         },
         rc::control::kMoveAcc},
    };
    for (const SubmissionCase& c : cases) {
        const rc::control::PlannedMoveArgs args = c.decode();
        rc::control::MoveData srciData;
        // The same record is accepted here and then fails moveParametersValid below; that pair
        // shows the operation leaving the decision to the task.
        EXPECT_TRUE(rc::control::fillPlannedMove(c.kind, args, srci::robot::moveRules(rc::control::CellNames{}),
                                                 srciData)
                        .reason.empty())
            << c.name;
        EXPECT_EQ(srciData.vel, args.v) << c.name;
        // Exact comparison works for the endless acceleration too, since infinity equals itself; a
        // NaN could not be tested this way.
        EXPECT_EQ(srciData.acc, args.a) << c.name;
        EXPECT_EQ(srciData.rad, args.r) << c.name;
        EXPECT_FALSE(rc::control::moveParametersValid(c.check, srciData)) << c.name;

        rc::control::MoveRules service;
        // Only the cell lookups are taken over. The remaining rules keep their defaults, so the
        // different outcome cannot come from the tool or frame.
        service.cell = srci::robot::moveRules(rc::control::CellNames{}).cell;
        rc::control::MoveData serviceData;
        const rc::control::OperationRefusal refusal = rc::control::fillPlannedMove(c.kind, args, service, serviceData);
        EXPECT_EQ(refusal.argument, c.serviceRefuses) << c.name;
        EXPECT_EQ(refusal.reason, "Parameter mismatch") << c.name;
    }
    // The failed checks above leave errors behind; draining them keeps this test's errors away
    // from tests that run later in the same process.
    rc::control::test::drainErrors();
}

struct BranchCase {
    const char* name;
    // Given in the order shoulder, elbow, wrist, which weigh 4, 2 and 1 in the branch number;
    // {true, false, true} is therefore 5.
    ArmConfiguration present;
    std::int32_t shoulder;
    std::int32_t elbow;
    std::int32_t wrist;
    // For shoulder and elbow, 3 sets the bit and 2 clears it; for the wrist it is the other way
    // round. The other numbers tried (0, 1, 7, -1) keep the present bit. Example: elbow and wrist
    // set is 3, and elbow 2 takes away 2, leaving 1.
    int expected;
};

TEST(SrciMoveConversionTest, ConfigurationNumbersChooseTheBranch) {
    const BranchCase cases[] = {
        {"all kept from a clear arm", {false, false, false}, 0, 0, 0, 0},
        {"all kept from a set arm", {true, true, true}, 1, 7, -1, 7},
        {"shoulder 3 sets", {false, false, false}, 3, 0, 0, 4},
        {"shoulder 2 clears", {true, false, false}, 2, 0, 0, 0},
        {"elbow 3 sets", {false, false, false}, 0, 3, 0, 2},
        {"elbow 2 clears", {false, true, true}, 0, 2, 0, 1},
        {"wrist 2 sets (inverted)", {false, false, false}, 0, 0, 2, 1},
        {"wrist 3 clears (inverted)", {true, true, true}, 0, 0, 3, 6},
        {"all given", {false, false, false}, 3, 3, 2, 7},
        {"all given the other way", {true, true, true}, 2, 2, 3, 0},
    };
    for (const BranchCase& c : cases) {
        CartesianPosition t;
        t.shoulder = c.shoulder;
        t.elbow = c.elbow;
        t.wrist = c.wrist;
        EXPECT_EQ(srci::robot::targetBranch(t, c.present), c.expected) << c.name;
    }
    EXPECT_EQ(srci::robot::presentBranch({true, false, true}), 5);
}

// Plain decimal without padding, and 0 gets a name as well. The names must match the cell's
// entries letter for letter, or the lookup ends at flange or base.
TEST(SrciMoveConversionTest, ToolAndFrameNamesCarryTheNumber) {
    EXPECT_EQ(srci::robot::toolName(0), "srci_tool_0");
    EXPECT_EQ(srci::robot::toolName(19), "srci_tool_19");
    EXPECT_EQ(srci::robot::frameName(7), "srci_frame_7");
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
