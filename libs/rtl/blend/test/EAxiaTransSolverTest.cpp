#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "AllocCounter.h"
#include "kdl/RobotSolver.h"
#include "rtl/blend/EAxiaTransSolver.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::Vector6;
using v::rtl::EAxiaTransSolver;
using v::tpl::EAxisSchemeParams;
using v::tpl::StateNew;

using v::mbl::PI;
using v::mbl::deg2rad;

// Rigid transforms written out by hand (row-major, mm), independent of the
// library: R = Rz(c) Ry(b) Rx(a) for angles (a, b, c) in degrees.
struct H {
    double R[3][3];
    double p[3];
};

H mul(const H& x, const H& y) {
    H r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.R[i][j] += x.R[i][k] * y.R[k][j];
        r.p[i] = x.p[i];
        for (int k = 0; k < 3; ++k) r.p[i] += x.R[i][k] * y.p[k];
    }
    return r;
}

H inverse(const H& x) {
    H r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.R[i][j] = x.R[j][i];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r.p[i] -= r.R[i][k] * x.p[k];
    return r;
}

H rotX(double t) { return H{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}, {}}; }
H rotY(double t) { return H{{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}, {}}; }
H rotZ(double t) { return H{{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}, {}}; }
H trans(double x, double y, double z) { return H{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {x, y, z}}; }

H pose(const Vector6& v) {
    H r = mul(rotZ(v[5] * deg2rad), mul(rotY(v[4] * deg2rad), rotX(v[3] * deg2rad)));
    for (int i = 0; i < 3; ++i) r.p[i] = v[i];
    return r;
}

// Modified DH link with a (m), alpha (rad), d (m), theta (rad); q in mm for a
// linear axis, deg for a rotary one.
H link(const double dh[4], bool linear, double q) {
    const double d = dh[2] * 1000.0 + (linear ? q : 0.0);
    const double theta = dh[3] + (linear ? 0.0 : q * deg2rad);
    return mul(mul(mul(rotX(dh[1]), trans(dh[0] * 1000.0, 0, 0)), rotZ(theta)), trans(0, 0, d));
}

double gap(const H& x, const H& y) {
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(x.R[i][j] - y.R[i][j]));
        d = std::max(d, std::fabs(x.p[i] - y.p[i]) * 1e-3);  // 1 um counts as 1e-6
    }
    return d;
}

// A linear track carrying the robot: one prismatic axis, mounted tilted.
EAxisSchemeParams track() {
    EAxisSchemeParams s;
    s.name = "track";
    s.dof = 1;
    s.active = 1;
    s.type = v::tpl::EAXIS_SCHEME_LINEAR;
    s.install = v::tpl::EAXIS_INSTALL_SERIAL;
    s.axes[0].axisType = 0;
    s.axes[0].positionLimit[0] = 3.0;
    s.axes[0].positionLimit[1] = -1.0;
    const double dh[4] = {0.1, 0.2, 0.05, 0.3};
    for (int k = 0; k < 4; ++k) s.dh[0][k] = dh[k];
    const double base[6] = {100, 200, -50, -90, 10, 90};
    for (int k = 0; k < 6; ++k) s.base[k] = base[k];
    return s;
}

// A two-axis positioner carrying the workpiece (the user frame).
EAxisSchemeParams positioner() {
    EAxisSchemeParams s;
    s.name = "positioner";
    s.dof = 2;
    s.active = 1;
    s.type = v::tpl::EAXIS_SCHEME_POSITIONER;
    s.install = v::tpl::EAXIS_INSTALL_INDEPENDENT;
    for (int j = 0; j < 2; ++j) {
        s.axes[j].axisType = 1;
        s.axes[j].positionLimit[0] = -PI;
        s.axes[j].positionLimit[1] = PI;
    }
    const double dh0[4] = {0.0, 0.0, 0.3, 0.0};
    const double dh1[4] = {0.1, -PI / 2, 0.02, 0.4};
    for (int k = 0; k < 4; ++k) {
        s.dh[0][k] = dh0[k];
        s.dh[1][k] = dh1[k];
    }
    const double base[6] = {1500, 0, 500, 0, 5, 45};
    for (int k = 0; k < 6; ++k) s.base[k] = base[k];
    return s;
}

H schemeEnd(const EAxisSchemeParams& s, const StateNew& st, int slot) {
    Vector6 base;
    for (int k = 0; k < 6; ++k) base[k] = s.base[k];
    H e = pose(base);
    for (int j = 0; j < s.dof; ++j) e = mul(e, link(s.dh[j], s.axes[j].axisType == 0, st.q_eaxis[3 * slot + j]));
    return e;
}

const Vector6 kTool{10, -5, 120, 0, 30, 0};
const Vector6 kUser{50, 0, 100, 0, 0, 10};
const Vector6 kBase{0, 0, 400, 0, 0, -20};

class EAxisConversion : public ::testing::Test {
protected:
    EAxisConversion() : robot(0.004), conv(&robot) {}

    void useSchemes(const EAxisSchemeParams& a, const EAxisSchemeParams& b, const EAxisSchemeParams& c) {
        conv.reset();
        conv.setCycleTime(0.004);
        const EAxisSchemeParams slots[3] = {a, b, c};
        conv.setEaxisSchemeParam(slots);
    }
    // TCP in the user frame with its motion; scheme axes with theirs.
    static StateNew movingState(double t) {
        StateNew s;
        const double p0[6] = {100, 50, 20, 150, -20, 35}, v0[6] = {80, -40, 30, 15, 10, -20},
                     a0[6] = {200, 100, -150, 30, -20, 25};
        for (int k = 0; k < 6; ++k) {
            s.q[k] = p0[k] + v0[k] * t + 0.5 * a0[k] * t * t;
            s.v[k] = v0[k] + a0[k] * t;
            s.a[k] = a0[k];
        }
        const double q0[5] = {350, 0, 0, 30, -60}, qd[5] = {250, 0, 0, 20, -15}, qdd[5] = {-300, 0, 0, 40, 30};
        for (int k = 0; k < 5; ++k) {
            s.q_eaxis[k] = q0[k] + qd[k] * t + 0.5 * qdd[k] * t * t;
            s.v_eaxis[k] = qd[k] + qdd[k] * t;
            s.a_eaxis[k] = qdd[k];
        }
        return s;
    }
    static Vector6 cart(const v::mbl::Vector10& v) { return Vector6{v[0], v[1], v[2], v[3], v[4], v[5]}; }

    v::kdl::RobotSolver robot;
    EAxiaTransSolver conv;
};

TEST_F(EAxisConversion, WithoutSchemesItIsTheFixedFrameConversion) {
    v::kdl::RobotSolver reference(0.004);
    reference.setToolAndUserFrame(kTool, kUser, kBase);
    for (bool toFlange : {true, false}) {
        SCOPED_TRACE(toFlange ? "to the flange" : "to the tool");
        conv.reset();
        StateNew s = movingState(0);
        Vector6 p = cart(s.q), v = cart(s.v), a = cart(s.a);
        if (toFlange) {
            conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);
            reference.userToolToFlangeBaseFrame_Euler(p, v, a);
        } else {
            conv.calStateFlangeBaseToUserTool(true, true, kTool, kUser, kBase, s);
            reference.flangeBaseToUserToolFrame_Euler(p, v, a);
        }
        for (int k = 0; k < 6; ++k) {
            EXPECT_DOUBLE_EQ(s.q[k], p[k]);
            EXPECT_DOUBLE_EQ(s.v[k], v[k]);
            EXPECT_DOUBLE_EQ(s.a[k], a[k]);
            EXPECT_EQ(s.tool_frame[k], kTool[k]);
            EXPECT_EQ(s.user_frame[k], kUser[k]);
            EXPECT_EQ(s.base_frame[k], kBase[k]);
        }
    }
    // The fixed-frame result is the frame product, by hand.
    StateNew s = movingState(0);
    conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);
    const H expect = mul(mul(inverse(pose(kBase)), mul(pose(kUser), pose(cart(movingState(0).q)))), inverse(pose(kTool)));
    EXPECT_LT(gap(pose(cart(s.q)), expect), 1e-9);
}

TEST_F(EAxisConversion, CarriedFramesAreTheSchemeChainProducts) {
    useSchemes(track(), positioner(), EAxisSchemeParams());
    const StateNew start = movingState(0);
    StateNew s = start;
    conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);

    const H B = mul(schemeEnd(track(), start, 0), pose(kBase));
    const H U = mul(schemeEnd(positioner(), start, 1), pose(kUser));
    EXPECT_LT(gap(pose(s.base_frame), B), 1e-9);
    EXPECT_LT(gap(pose(s.user_frame), U), 1e-9);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.tool_frame[k], kTool[k]);
    const H flange = mul(mul(inverse(B), mul(U, pose(cart(start.q)))), inverse(pose(kTool)));
    EXPECT_LT(gap(pose(cart(s.q)), flange), 1e-9);
}

// Velocity and acceleration of the converted pose against central
// differences of converted poses along the same motion.
TEST_F(EAxisConversion, RatesAreTheTimeDerivativesOfTheConvertedPose) {
    struct Case {
        const char* name;
        bool toFlange;
    };
    const Case cases[] = {{"user/tool to flange/base", true}, {"flange/base to user/tool", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSchemes(track(), positioner(), EAxisSchemeParams());
        auto converted = [&](double t) {
            StateNew s = movingState(t);
            if (c.toFlange) {
                conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);
            } else {
                conv.calStateFlangeBaseToUserTool(true, true, kTool, kUser, kBase, s);
            }
            return s;
        };
        const double h = 1e-4;
        const StateNew now = converted(0), before = converted(-h), after = converted(h);
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            const double fdVel = (after.q[k] - before.q[k]) / (2 * h);
            const double fdAcc = (after.q[k] - 2 * now.q[k] + before.q[k]) / (h * h);
            EXPECT_NEAR(now.v[k], fdVel, 1e-4 * (1 + std::fabs(fdVel)));
            // The Euler-form accelerations are backward differences over the
            // 4 ms cycle: first order in the cycle time.
            EXPECT_NEAR(now.a[k], fdAcc, 0.02 * (20 + std::fabs(fdAcc)));
        }
    }
}

TEST_F(EAxisConversion, ConvertingBackRestoresTheState) {
    useSchemes(track(), positioner(), EAxisSchemeParams());
    const StateNew start = movingState(0.1);
    StateNew s = start;
    conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);
    conv.calStateFlangeBaseToUserTool(true, true, kTool, kUser, kBase, s);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(s.q[k], start.q[k], 1e-9);
        EXPECT_NEAR(s.v[k], start.v[k], 1e-8);
        EXPECT_NEAR(s.a[k], start.a[k], 1e-6);
    }
}

TEST_F(EAxisConversion, TrackMovingUnderARestingToolPoint) {
    EAxisSchemeParams t = track();
    useSchemes(t, EAxisSchemeParams(), EAxisSchemeParams());
    StateNew s;
    for (int k = 0; k < 6; ++k) s.q[k] = movingState(0).q[k];
    s.q_eaxis[0] = 350;
    s.v_eaxis[0] = 200;
    const Vector6 noTool;
    conv.calStateUserToolToFlangeBase(true, true, noTool, kUser, kBase, s);

    // The track moves its end along the z axis of its last link frame.
    const H end = schemeEnd(t, s, 0);
    const double v[3] = {end.R[0][2] * 200, end.R[1][2] * 200, end.R[2][2] * 200};
    const H B = mul(end, pose(kBase));
    for (int i = 0; i < 3; ++i) {
        double expect = 0;
        for (int k = 0; k < 3; ++k) expect -= B.R[k][i] * v[k];
        EXPECT_NEAR(s.v[i], expect, 1e-9);
        EXPECT_NEAR(s.v[3 + i], 0.0, 1e-9);
        EXPECT_NEAR(s.a[i], 0.0, 1e-9);
    }
}

TEST_F(EAxisConversion, OnlyTheFirstSerialSlotCarriesTheBase) {
    EAxisSchemeParams second = track();
    second.base[0] = -700;
    second.base[5] = 0;
    useSchemes(track(), second, EAxisSchemeParams());
    StateNew s = movingState(0);
    s.q_eaxis[3] = 123;  // the second track's axis
    const StateNew start = s;
    conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);
    EXPECT_LT(gap(pose(s.base_frame), mul(schemeEnd(track(), start, 0), pose(kBase))), 1e-9);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.user_frame[k], kUser[k]);
}

// Where no scheme moves the frames the scheme path must agree with the
// plain fixed-frame conversion.
TEST_F(EAxisConversion, SlotsThatLeaveTheUserFrameFixed) {
    struct Case {
        const char* name;
        bool isEAxisUser, moveUserFrame;
        int dof, install;
    };
    const Case cases[] = {
        {"user frame not on an external axis", false, true, 2, v::tpl::EAXIS_INSTALL_INDEPENDENT},
        {"conversion keeps the user frame", true, false, 2, v::tpl::EAXIS_INSTALL_INDEPENDENT},
        {"independent slot without axes", true, true, 0, v::tpl::EAXIS_INSTALL_INDEPENDENT},
        {"unknown installation", true, true, 2, 2},
    };
    v::kdl::RobotSolver reference(0.004);
    reference.setToolAndUserFrame(kTool, kUser, kBase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisSchemeParams p = positioner();
        p.dof = c.dof;
        p.install = c.install;
        conv.reset();
        // Written directly: setEaxisSchemeParam would skip a slot without axes.
        conv.schemes[1] = p;
        conv.rebuiltEAxisChain();
        StateNew s = movingState(0);
        Vector6 pose6 = cart(s.q), vel = cart(s.v), acc = cart(s.a);
        reference.userToolToFlangeBaseFrame_Euler(pose6, vel, acc);
        conv.calStateUserToolToFlangeBase(c.isEAxisUser, c.moveUserFrame, kTool, kUser, kBase, s);
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(s.q[k], pose6[k], 1e-9);
            EXPECT_NEAR(s.v[k], vel[k], 1e-8);
            EXPECT_NEAR(s.a[k], acc[k], 1e-6);
            EXPECT_NEAR(s.user_frame[k], kUser[k], 1e-9);
            EXPECT_NEAR(s.base_frame[k], kBase[k], 1e-9);
        }
    }
}

TEST_F(EAxisConversion, RecordsWithoutAxesLeaveTheirSlotEmpty) {
    EAxisSchemeParams empty = positioner();
    empty.dof = 0;
    empty.name = "left over";
    useSchemes(track(), empty, positioner());
    EXPECT_EQ(conv.schemes[0].name, "track");
    EXPECT_EQ(conv.schemes[0].dof, 1);
    EXPECT_EQ(conv.schemes[1].name, "");
    EXPECT_EQ(conv.schemes[1].active, 0);
    EXPECT_EQ(conv.schemes[1].base[0], 0.0);
    EXPECT_EQ(conv.schemes[2].name, "positioner");
    EXPECT_EQ(conv.chains[0]->getNrOfSegments(), 1u);
    EXPECT_EQ(conv.chains[1]->getNrOfSegments(), 0u);
    EXPECT_EQ(conv.chains[2]->getNrOfSegments(), 2u);
    EXPECT_EQ(conv.chains[0]->getSegment(0).joint.type, v::kdl::Joint::Prismatic);
    EXPECT_EQ(conv.chains[2]->getSegment(1).joint.type, v::kdl::Joint::Revolute);
    // Either order of the position limits gives the same range.
    EXPECT_EQ(conv.chains[0]->getSegment(0).joint.upperLimit, 3.0);   // given (3, -1)
    EXPECT_EQ(conv.chains[0]->getSegment(0).joint.lowerLimit, -1.0);
    EXPECT_EQ(conv.chains[2]->getSegment(0).joint.upperLimit, PI);   // given (-pi, pi)
    EXPECT_EQ(conv.chains[2]->getSegment(0).joint.lowerLimit, -PI);
    EXPECT_DOUBLE_EQ(conv.fkPos[0]->timeStep(), 0.004);

    conv.reset();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(conv.schemes[i].active, 0);
        EXPECT_EQ(conv.chains[i]->getNrOfSegments(), 0u);
        EXPECT_FALSE(conv.fkPos[i]);
    }
}

TEST_F(EAxisConversion, ConversionsAllocateNothing) {
    useSchemes(track(), positioner(), EAxisSchemeParams());
    StateNew s = movingState(0.05);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 20; ++k) {
        conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, s);
        conv.calStateFlangeBaseToUserTool(true, true, kTool, kUser, kBase, s);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// A new move hands new scheme records over inside the planner's step: the
// refill, for every mix of schemes and a name of full length, allocates
// nothing, and a refilled converter converts as a fresh one does.
TEST_F(EAxisConversion, NewSchemeRecordsAllocateNothing) {
    EAxisSchemeParams longName = positioner();
    longName.name = std::string(EAxiaTransSolver::kNameCapacity, 'p');
    const EAxisSchemeParams none;
    struct Mix {
        const char* name;
        EAxisSchemeParams slots[3];
    };
    const Mix mixes[] = {{"TrackAndPositioner", {track(), positioner(), none}},
                         {"PositionerFirst", {positioner(), none, track()}},
                         {"LongName", {none, longName, track()}},
                         {"NoScheme", {none, none, none}}};
    constexpr int kMixes = 4;
    // The reference: a converter that never saw another mix.
    StateNew expected[kMixes];
    for (int m = 0; m < kMixes; ++m) {
        EAxiaTransSolver fresh(&robot);
        fresh.setCycleTime(0.004);
        fresh.setEaxisSchemeParam(mixes[m].slots);
        expected[m] = movingState(0.05);
        fresh.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, expected[m]);
    }
    StateNew got[kMixes];
    for (int m = 0; m < kMixes; ++m) got[m] = movingState(0.05);
    {
        brix::test::ThreadAllocScope scope;
        for (int round = 0; round < 3; ++round) {
            for (int m = 0; m < kMixes; ++m) {
                conv.reset();
                conv.setCycleTime(0.004);
                conv.setEaxisSchemeParam(mixes[m].slots);
                if (round == 2) conv.calStateUserToolToFlangeBase(true, true, kTool, kUser, kBase, got[m]);
            }
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    for (int m = 0; m < kMixes; ++m)
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(got[m].q[k], expected[m].q[k]) << mixes[m].name << " " << k;
            EXPECT_EQ(got[m].v[k], expected[m].v[k]) << mixes[m].name << " " << k;
            EXPECT_EQ(got[m].a[k], expected[m].a[k]) << mixes[m].name << " " << k;
        }
}

TEST_F(EAxisConversion, ANewCycleTimeReachesTheSolversAtTheNextRebuild) {
    useSchemes(track(), positioner(), EAxisSchemeParams());
    conv.setCycleTime(0.001);
    EXPECT_DOUBLE_EQ(conv.fkAcc[0]->timeStep(), 0.004);
    const EAxisSchemeParams slots[3] = {track(), positioner(), EAxisSchemeParams()};
    conv.setEaxisSchemeParam(slots);
    for (int i : {0, 1}) {
        EXPECT_DOUBLE_EQ(conv.fkPos[i]->timeStep(), 0.001) << i;
        EXPECT_DOUBLE_EQ(conv.fkVel[i]->timeStep(), 0.001) << i;
        EXPECT_DOUBLE_EQ(conv.fkAcc[i]->timeStep(), 0.001) << i;
    }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const Vector6& a, const Vector6& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The TCP velocities at several tools from one flange motion are, to the
// bit, the first three of state.v that one full conversion per tool gives,
// and the robot solver is left with the frames the last of those sets:
// with fixed frames (where the flange motion is converted once for all
// tools) and with schemes carrying them. The flange states follow each
// other on one converter, so nothing of an earlier call may linger.
TEST_F(EAxisConversion, TcpVelocitiesAtToolsAreThoseOfOneConversionPerTool) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first tool; one bit off in a position; other orientation only;
    // signed zeros; a position that is not a number.
    Vector6 tools[5] = {kTool, kTool, kTool, Vector6{-0.0, 0.0, -0.0, -0.0, 0.0, -0.0}, kTool};
    tools[1][2] = std::nextafter(kTool[2], 1e9);
    tools[2][3] = 45.0;
    tools[2][5] = -70.0;
    tools[4][0] = nan;
    struct Flange {
        const char* name;
        int index;       // the entry of q (0..5) or v (6..11) changed; -1 none
        double value;
    };
    const Flange flanges[] = {
        {"moving", -1, 0.0},
        {"a velocity one bit off", 7, std::nextafter(movingState(0).v[1], 1e9)},
        {"the same again", 7, std::nextafter(movingState(0).v[1], 1e9)},
        {"an angular rate -0", 9, -0.0},
        {"pitch at 90 deg", 4, 90.0},
        {"an angular rate not a number", 10, nan},
        {"a pose angle not a number", 3, nan},
        {"a position -0", 0, -0.0},
    };
    for (bool schemesOn : {false, true}) {
        if (schemesOn) {
            useSchemes(track(), positioner(), EAxisSchemeParams());
        } else {
            conv.reset();
        }
        for (const Flange& f : flanges) {
            SCOPED_TRACE(std::string(f.name) + (schemesOn ? ", schemes on" : ", fixed frames"));
            StateNew flange = movingState(0.02);
            if (f.index >= 0 && f.index < 6) flange.q[f.index] = f.value;
            if (f.index >= 6) flange.v[f.index - 6] = f.value;

            Vector6 plain[5];
            for (int i = 0; i < 5; ++i) {
                StateNew s = flange;
                conv.calStateFlangeBaseToUserTool(true, true, tools[i], kUser, kBase, s);
                plain[i] = Vector6{s.v[0], s.v[1], s.v[2], 0, 0, 0};
            }
            const v::kdl::RobotSolver::FrameSet after = robot.frames();

            // Other frames in force before, so frames the call does not set show.
            robot.setToolAndUserFrame(Vector6{1, 2, 3, 4, 5, 6}, Vector6(), kUser);
            v::mbl::Vector3 fast[5];
            conv.tcpVelocitiesAtTools(true, tools, 5, kUser, kBase, flange, fast);
            for (int i = 0; i < 5; ++i)
                for (int k = 0; k < 3; ++k)
                    EXPECT_TRUE(sameBits(fast[i][k], plain[i][k]))
                        << "tool " << i << " axis " << k << ": " << fast[i][k] << " vs " << plain[i][k];
            const v::kdl::RobotSolver::FrameSet frames = robot.frames();
            EXPECT_TRUE(frames.given);
            EXPECT_TRUE(sameBits(frames.tool, after.tool));
            EXPECT_TRUE(sameBits(frames.user, after.user));
            EXPECT_TRUE(sameBits(frames.base, after.base));
        }
    }
    // The velocity is the flange's with the lever arm of the tool, by hand:
    // at rest the TCP rests, and a tool on the flange axis of a flange that
    // only turns about that axis does not move.
    conv.reset();
    StateNew still;
    v::mbl::Vector3 v;
    conv.tcpVelocitiesAtTools(false, &kTool, 1, kUser, kBase, still, &v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], 0.0);
    StateNew spin;
    spin.v[5] = 30.0;  // yaw rate of a flange with zero roll and pitch: about its z axis
    const Vector6 onAxis{0, 0, 150, 10, 20, 30};
    conv.tcpVelocitiesAtTools(false, &onAxis, 1, Vector6(), Vector6(), spin, &v);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], 0.0, 1e-12);
    const Vector6 offAxis{100, 0, 0, 0, 0, 0};
    conv.tcpVelocitiesAtTools(false, &offAxis, 1, Vector6(), Vector6(), spin, &v);
    // 100 mm off the axis at 30 deg/s: 100 * pi / 6 mm/s along y.
    EXPECT_NEAR(v[0], 0.0, 1e-9);
    EXPECT_NEAR(v[1], 100.0 * PI / 6.0, 1e-9);
    EXPECT_NEAR(v[2], 0.0, 1e-9);
}

TEST_F(EAxisConversion, TcpVelocitiesAtToolsAllocateNothing) {
    StateNew s = movingState(0.05);
    const Vector6 tools[3] = {kTool, kUser, kBase};
    v::mbl::Vector3 out[3];
    for (bool schemesOn : {false, true}) {
        if (schemesOn) useSchemes(track(), positioner(), EAxisSchemeParams());
        brix::test::ThreadAllocScope scope;
        for (int k = 0; k < 20; ++k) conv.tcpVelocitiesAtTools(true, tools, 3, kUser, kBase, s, out);
        EXPECT_EQ(scope.count(), 0u);
    }
}

TEST(EAxisFrameMotion, MovingFrameRulesInvertEachOther) {
    v::kdl::RobotSolver robot(0.004);
    EAxiaTransSolver conv(&robot);
    const Vector6 frame{0.3, -0.2, 0.5, 0.4, -0.3, 1.2}, vF{0.1, 0.2, -0.1, 0.3, -0.5, 0.2},
        aF{0.5, -0.4, 0.2, 1.0, 0.3, -0.7};
    const Vector6 local{0.1, 0.05, -0.2, 0, 0, 0}, vL{0.2, -0.1, 0.05, 0.1, 0.2, -0.3},
        aL{-0.3, 0.6, 0.1, 0.2, -0.4, 0.5};
    Vector6 vW, aW;
    conv.calVelAccStateTrans(frame, vF, aF, local, vL, aL, vW, aW);
    // The world position of the point, by hand.
    const H f = pose(Vector6{frame[0], frame[1], frame[2], frame[3] / deg2rad, frame[4] / deg2rad, frame[5] / deg2rad});
    Vector6 world;
    for (int i = 0; i < 3; ++i) {
        world[i] = f.p[i];
        for (int k = 0; k < 3; ++k) world[i] += f.R[i][k] * local[k];
    }
    Vector6 vBack, aBack;
    conv.calVelAccStateTransInv(frame, vF, aF, world, vW, aW, vBack, aBack);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(vBack[k], vL[k], 1e-12);
        EXPECT_NEAR(aBack[k], aL[k], 1e-12);
    }
    // A point resting in a frame that only turns about world z at w moves
    // with w x r and accelerates towards the axis with w^2 r.
    const Vector6 still;
    Vector6 v, a;
    conv.calVelAccStateTrans(Vector6{1, 2, 3, 0, 0, 0}, Vector6{0, 0, 0, 0, 0, 2}, still,
                             Vector6{0.5, 0, 0, 0, 0, 0}, still, still, v, a);
    EXPECT_NEAR(v[1], 1.0, 1e-15);
    EXPECT_NEAR(v[5], 2.0, 1e-15);
    EXPECT_NEAR(a[0], -2.0, 1e-15);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
