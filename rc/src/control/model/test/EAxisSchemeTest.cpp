#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AllocCounter.h"

#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "rtt/Clock.h"

namespace {

using rc::control::EAxisScheme;
using rc::control::RCError;
using v::busdevice::EAxisControl;

using rc::control::test::drainErrors;

// Bus axes 0 and 1 linear, 2 rotary, 3 linear; entry 4 is an empty place;
// 5 and 6 rotary.
class EAxisSchemeTest : public ::testing::Test {
protected:
    EAxisSchemeTest() {
        const char* names[] = {"track", "lift", "turn", "slide", nullptr, "tilt", "spin"};
        const std::int32_t types[] = {0, 0, 1, 0, 0, 1, 1};
        for (int i = 0; i < 7; ++i) {
            if (names[i] == nullptr) {
                list.push_back(nullptr);
                continue;
            }
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        names[i], static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<EAxisControl>(drives.back().get(), 0.004));
            EAxisControl::EAxisParam p;
            p.type = types[i];
            controls.back()->setEAxisParam(p);
            bool simulated = true;  // the axis reports what it is commanded
            controls.back()->switchSimulation(simulated);
            list.push_back(controls.back().get());
        }
        drainErrors();
    }
    ~EAxisSchemeTest() override { drainErrors(); }

    // Feedback of bus axis `index` from the next axis input on.
    void standAt(int index, double pos, double vel = 0.0, double acc = 0.0) {
        EAxisControl* axis = list[static_cast<std::size_t>(index)];
        axis->setPosition(pos);
        axis->setVelocity(vel);
        axis->setAcceleration(acc);
        axis->outputSend();
        axis->inputUpdate();
    }
    // A scheme over the bus axes `slots` under `p`, accepted.
    std::unique_ptr<EAxisScheme> accepted(const std::vector<int>& slots, const EAxisScheme::EAxisSchemeParam& p) {
        auto scheme = std::make_unique<EAxisScheme>(list, 0.004);
        for (std::size_t k = 0; k < slots.size(); ++k) scheme->setEAxisIndex(static_cast<int>(k), slots[k]);
        EXPECT_EQ(0, scheme->setEAxisSchemeParam(p));
        return scheme;
    }

    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<EAxisControl>> controls;
    std::vector<EAxisControl*> list;
};

TEST_F(EAxisSchemeTest, SlotTablesAcceptedOrRefused) {
    struct Case {
        const char* name;
        std::vector<int> slots;  // indices of slots 0 up; the rest stay free
        std::int32_t type;
        int dof;                 // after the call; a refusal counts no slot
        const char* refusal;     // null: accepted
    };
    const std::vector<Case> cases = {
        {"no slot bound", {-1, -1, -1}, 0, 0, "Target external axis over eaxis servo limit"},
        {"one linear axis", {1, -1}, 0, 1, nullptr},
        {"linear axis in a rotary scheme", {1, -1}, 1, 0, "Target external axis type not supports to scheme"},
        {"three linear axes", {0, 1, 3}, 0, 3, nullptr},
        {"second slot below -1", {0, -2}, 0, 0, "Target external axis over eaxis servo limit"},
        {"second slot beyond the list", {0, 9}, 0, 0, "Target external axis over eaxis servo limit"},
        {"an empty place of the list", {0, 4}, 0, 0, "Target external axis not exist"},
        {"a scheme kind that does not exist", {2}, 2, 0, "Target external axis type not supports to scheme"},
        {"one rotary axis", {2}, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisScheme scheme(list, 0.004);
        scheme.setEAxisSchemeName("s");
        for (std::size_t k = 0; k < c.slots.size(); ++k) EXPECT_EQ(0, scheme.setEAxisIndex(static_cast<int>(k), c.slots[k]));
        EAxisScheme::EAxisSchemeParam p;
        p.type = c.type;
        p.install = 0;
        const int result = scheme.setEAxisSchemeParam(p);
        EXPECT_EQ(c.dof, scheme.getEAxisSchemeDof());
        const auto errors = drainErrors();
        if (c.refusal == nullptr) {
            EXPECT_EQ(0, result);
            EXPECT_TRUE(scheme.getEAxisSchemeValidState());
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(list[static_cast<std::size_t>(c.slots[0])], scheme.getEAxis(0));
        } else {
            EXPECT_NE(0, result);
            EXPECT_FALSE(scheme.getEAxisSchemeValidState());
            ASSERT_EQ(1u, errors.size());
            EXPECT_STREQ("External axis config error", errors[0].message);
            EXPECT_STREQ(c.refusal, errors[0].detail);
            EXPECT_EQ(0u, errors[0].code);
        }
        // Slots at or beyond the axis count name no axis.
        EXPECT_EQ(nullptr, scheme.getEAxis(c.dof));
        EXPECT_EQ(nullptr, scheme.getEAxis(-1));
    }
}

TEST_F(EAxisSchemeTest, RefusedReconfigurationKeepsTheAcceptedRecord) {
    EAxisScheme scheme(list, 0.004);
    EXPECT_EQ(0, scheme.getEAxisSchemeParam().install);  // a fresh scheme is mounted nowhere
    EXPECT_EQ(-1, scheme.setEAxisIndex(3, 0));
    scheme.setEAxisIndex(0, 0);
    EAxisScheme::EAxisSchemeParam p;
    p.base = {1, 2, 3, 0, 0, 0};
    p.install = 1;
    ASSERT_EQ(0, scheme.setEAxisSchemeParam(p));
    scheme.setEAxisIndex(0, 2);  // rotary axis under a linear record
    p.base = {9, 9, 9, 0, 0, 0};
    EXPECT_NE(0, scheme.setEAxisSchemeParam(p));
    drainErrors();
    EXPECT_TRUE(scheme.getEAxisSchemeValidState());
    EXPECT_EQ(1.0, scheme.getEAxisSchemeParam().base[0]);
    // The axis count and the slot table stay those of the accepted record:
    // a refusal leaves no partly counted chain behind.
    EXPECT_EQ(1, scheme.getEAxisSchemeDof());
    EXPECT_EQ(list[0], scheme.getEAxis(0));
    // Refused after slot 0 had passed: still the accepted record's one axis.
    scheme.setEAxisIndex(0, 1);
    scheme.setEAxisIndex(1, -2);
    EXPECT_NE(0, scheme.setEAxisSchemeParam(p));
    drainErrors();
    EXPECT_EQ(1, scheme.getEAxisSchemeDof());
    EXPECT_EQ(list[0], scheme.getEAxis(0));
    EXPECT_EQ(nullptr, scheme.getEAxis(1));
    for (double v : scheme.getEAxisSchemeEndPos()) EXPECT_EQ(0.0, v);
}

// ---- the chain end computed by hand: homogeneous 4x4 matrices ----

struct SchemeMat {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

SchemeMat schemeMul(const SchemeMat& a, const SchemeMat& b) {
    SchemeMat r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = 0.0;
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    return r;
}

SchemeMat schemeTrans(double x, double y, double z) {
    SchemeMat r;
    r.m[0][3] = x;
    r.m[1][3] = y;
    r.m[2][3] = z;
    return r;
}

// Rotation about axis 0 (x), 1 (y) or 2 (z).
SchemeMat schemeRot(int axis, double angle) {
    SchemeMat r;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[i][i] = std::cos(angle);
    r.m[i][j] = -std::sin(angle);
    r.m[j][i] = std::sin(angle);
    r.m[j][j] = std::cos(angle);
    return r;
}

// x, y, z, then R = Rz(rz) Ry(ry) Rx(rx).
SchemeMat schemeFrame(const std::array<double, 6>& p) {
    return schemeMul(schemeMul(schemeMul(schemeTrans(p[0], p[1], p[2]), schemeRot(2, p[5])), schemeRot(1, p[4])),
                     schemeRot(0, p[3]));
}

std::array<double, 6> schemePose(const SchemeMat& f) {
    return {f.m[0][3],
            f.m[1][3],
            f.m[2][3],
            std::atan2(f.m[2][1], f.m[2][2]),
            std::atan2(-f.m[2][0], std::hypot(f.m[0][0], f.m[1][0])),
            std::atan2(f.m[1][0], f.m[0][0])};
}

// Modified DH (Craig): Rx(alpha) Tx(a) Rz(theta) Tz(d); a linear axis adds
// its position to d, a rotary one to theta.
struct SchemeChainCase {
    const char* name;
    std::int32_t type;
    std::vector<int> slots;
    std::array<std::array<double, 4>, 3> dh;
    std::array<double, 6> base;
    std::array<double, 3> q, qd, qdd;
    double accTolerance;  // the solver's acceleration is a backward difference over one cycle
};

std::array<double, 6> schemeEndByHand(const SchemeChainCase& c, const std::array<double, 3>& q) {
    SchemeMat f = schemeFrame(c.base);
    for (std::size_t k = 0; k < c.slots.size(); ++k) {
        const std::array<double, 4>& r = c.dh[k];
        const double theta = r[3] + (c.type == 1 ? q[k] : 0.0);
        const double d = r[2] + (c.type == 0 ? q[k] : 0.0);
        f = schemeMul(f, schemeMul(schemeMul(schemeMul(schemeRot(0, r[1]), schemeTrans(r[0], 0, 0)),
                                             schemeRot(2, theta)),
                                   schemeTrans(0, 0, d)));
    }
    return schemePose(f);
}

// The end along q(t) = q + qd t + qdd t^2 / 2.
std::array<double, 6> schemeEndAt(const SchemeChainCase& c, double t) {
    std::array<double, 3> q{};
    for (std::size_t k = 0; k < 3; ++k) q[k] = c.q[k] + c.qd[k] * t + 0.5 * c.qdd[k] * t * t;
    return schemeEndByHand(c, q);
}

void expectSamePose(const std::array<double, 6>& expected, const std::array<double, 6>& got, double tol) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(expected[static_cast<std::size_t>(i)], got[static_cast<std::size_t>(i)], tol);
    // Orientation compared as matrices, so equal rotations with wrapped
    // angles agree.
    const SchemeMat a = schemeFrame(expected), b = schemeFrame(got);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << i << "," << j;
}

constexpr double kSchemeHalfPi = 1.5707963267948966;

const std::vector<SchemeChainCase>& schemeChainCases() {
    static const std::vector<SchemeChainCase> cases = {
        {"one linear track under a turned base", 0, {0},
         {{{0.1, 0.0, 0.05, 0.0}, {}, {}}}, {0.5, -0.2, 0.1, 0.0, 0.0, kSchemeHalfPi},
         {0.3, 0, 0}, {0.2, 0, 0}, {0.5, 0, 0}, 1e-6},
        {"linear gantry of two axes at right angles", 0, {0, 1},
         {{{0.0, 0.0, 0.0, 0.0}, {0.2, -kSchemeHalfPi, 0.1, 0.0}, {}}}, {1.0, 2.0, 0.3, 0.1, -0.2, 0.3},
         {0.4, -0.1, 0}, {0.3, 0.1, 0}, {1.0, -0.5, 0}, 1e-6},
        {"three linear axes", 0, {0, 1, 3},
         {{{0.0, kSchemeHalfPi, 0.0, 0.0}, {0.1, -kSchemeHalfPi, 0.0, 0.2}, {0.0, kSchemeHalfPi, 0.3, 0.0}}},
         {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.1, 0.2, 0.3}, {-0.1, 0.05, 0.2}, {0.0, 0.3, -0.2}, 1e-6},
        {"two-axis positioner, tilt then spin", 1, {5, 6},
         {{{0.0, 0.0, 0.3, 0.2}, {0.15, kSchemeHalfPi, 0.05, -0.4}, {}}}, {0.8, 0.0, 0.2, 0.0, 0.0, 0.7853981633974483},
         {0.5, 1.2, 0}, {0.2, -0.3, 0}, {0.1, 0.4, 0}, 5e-3},
        {"three rotary axes", 1, {2, 5, 6},
         {{{0.1, 0.0, 0.2, 0.0}, {0.2, -kSchemeHalfPi, 0.0, 0.3}, {0.05, kSchemeHalfPi, 0.1, 0.0}}},
         {-0.3, 0.4, 0.5, 0.2, 0.1, -0.6}, {-0.4, 0.7, 0.3}, {0.1, 0.15, -0.2}, {-0.2, 0.1, 0.3}, 5e-3},
    };
    return cases;
}

EAxisScheme::EAxisSchemeParam schemeParamOf(const SchemeChainCase& c) {
    EAxisScheme::EAxisSchemeParam p;
    p.type = c.type;
    p.base = c.base;
    p.dh = c.dh;
    p.dof = static_cast<std::int32_t>(c.slots.size());
    return p;
}

TEST_F(EAxisSchemeTest, ChainEndFollowsTheAxesAsComputedByHand) {
    for (const SchemeChainCase& c : schemeChainCases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EAxisScheme> scheme = accepted(c.slots, schemeParamOf(c));
        ASSERT_EQ(static_cast<std::int32_t>(c.slots.size()), scheme->getEAxisSchemeDof());
        for (std::size_t k = 0; k < c.slots.size(); ++k) standAt(c.slots[k], c.q[k], c.qd[k], c.qdd[k]);
        ASSERT_EQ(0, scheme->inputUpdate());

        for (std::size_t k = 0; k < c.slots.size(); ++k) {
            const auto slot = static_cast<unsigned char>(k);
            EXPECT_NEAR(c.q[k], scheme->getEAxisPos(slot), 1e-9);
            EXPECT_NEAR(c.qd[k], scheme->getEAxisVel(slot), 1e-9);
            EXPECT_NEAR(c.qdd[k], scheme->getEAxisAcc(slot), 1e-9);
        }
        expectSamePose(schemeEndByHand(c, c.q), scheme->getEAxisSchemeEndPos(), 1e-9);

        // Euler rates and their change, by central differences of the
        // hand-computed pose along the axes' motion.
        constexpr double h = 1e-4;
        const std::array<double, 6> before = schemeEndAt(c, -h), now = schemeEndAt(c, 0.0), after = schemeEndAt(c, h);
        const std::array<double, 6> vel = scheme->getEAxisSchemeEndVel();
        const std::array<double, 6> acc = scheme->getEAxisSchemeEndAcc();
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR((after[i] - before[i]) / (2 * h), vel[i], 1e-6) << "velocity " << i;
            EXPECT_NEAR((after[i] - 2 * now[i] + before[i]) / (h * h), acc[i], c.accTolerance) << "acceleration " << i;
        }

        // The query gives the same end for the same positions, and leaves
        // the cycle's end values alone.
        std::array<double, 6> target{};
        ASSERT_EQ(0, scheme->getTargetEAxisEndPose(c.q, target));
        expectSamePose(schemeEndByHand(c, c.q), target, 1e-9);
        std::array<double, 3> elsewhere{};
        for (std::size_t k = 0; k < 3; ++k) elsewhere[k] = c.q[k] - 0.25;
        ASSERT_EQ(0, scheme->getTargetEAxisEndPose(elsewhere, target));
        expectSamePose(schemeEndByHand(c, elsewhere), target, 1e-9);
        expectSamePose(schemeEndByHand(c, c.q), scheme->getEAxisSchemeEndPos(), 1e-9);
    }
}

TEST_F(EAxisSchemeTest, PositionerEndPoseQueries) {
    // All zero rows and base: the end is the world's origin at zero.
    {
        EAxisScheme::EAxisSchemeParam p;
        p.type = 1;
        std::unique_ptr<EAxisScheme> scheme = accepted({5, 6}, p);
        std::array<double, 6> pose{9, 9, 9, 9, 9, 9};
        ASSERT_EQ(0, scheme->getTargetEAxisEndPose({0, 0, 0}, pose));
        for (double v : pose) EXPECT_NEAR(0.0, v, 1e-12);
    }
    // A turntable of one axis, mounted 1 m ahead, its plate 0.2 m up: the
    // plate's x axis turns with the axis; the third entry (no slot) is
    // ignored.
    {
        EAxisScheme::EAxisSchemeParam p;
        p.type = 1;
        p.base = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        p.dh[0] = {0.0, 0.0, 0.2, 0.0};
        std::unique_ptr<EAxisScheme> scheme = accepted({2}, p);
        std::array<double, 6> pose{};
        ASSERT_EQ(0, scheme->getTargetEAxisEndPose({kSchemeHalfPi, 0.0, 5.0}, pose));
        expectSamePose({1.0, 0.0, 0.2, 0.0, 0.0, kSchemeHalfPi}, pose, 1e-12);
    }
    // A scheme that has accepted nothing stands at its (zero) base.
    {
        EAxisScheme scheme(list, 0.004);
        std::array<double, 6> pose{9, 9, 9, 9, 9, 9};
        ASSERT_EQ(0, scheme.getTargetEAxisEndPose({1, 2, 3}, pose));
        for (double v : pose) EXPECT_NEAR(0.0, v, 1e-12);
    }
}

TEST_F(EAxisSchemeTest, SlotValuesAndCommands) {
    // Without axes every slot reads 0 and names no axis.
    {
        EAxisScheme scheme(list, 0.004);
        standAt(0, 0.7, 0.1, 0.2);
        EXPECT_EQ(0, scheme.inputUpdate());
        EXPECT_EQ(0.0, scheme.getEAxisPos(0));
        EXPECT_EQ(0.0, scheme.getEAxisVel(0));
        EXPECT_EQ(0.0, scheme.getEAxisAcc(0));
        EXPECT_EQ(nullptr, scheme.getEAxis(0));
        EXPECT_FALSE(scheme.getEAxisSchemeActiveState());
    }
    EAxisScheme::EAxisSchemeParam p;
    std::unique_ptr<EAxisScheme> scheme = accepted({0, 3}, p);
    standAt(0, 0.4);
    standAt(3, -0.6);
    standAt(1, 0.9);  // not in the scheme
    ASSERT_EQ(0, scheme->inputUpdate());
    EXPECT_NEAR(0.4, scheme->getEAxisPos(0), 1e-12);
    EXPECT_NEAR(-0.6, scheme->getEAxisPos(1), 1e-12);
    EXPECT_EQ(0.0, scheme->getEAxisPos(2));  // beyond the axis count
    EXPECT_EQ(0.0, scheme->getEAxisPos(7));

    // Commands reach the scheme's axes only, slot by slot; slot 3 and up
    // are ignored.
    const double commands[3][3] = {{0.11, 0.02, 0.3}, {-0.22, -0.04, -0.5}, {0.33, 0.06, 0.7}};
    for (unsigned char k = 0; k < 3; ++k) {
        scheme->setEAxisPos(k, commands[k][0]);
        scheme->setEAxisVel(k, commands[k][1]);
        scheme->setEAxisAcc(k, commands[k][2]);
    }
    scheme->setEAxisPos(3, 5.0);
    scheme->setEAxisVel(3, 5.0);
    scheme->setEAxisAcc(3, 5.0);
    EXPECT_EQ(0, scheme->outputSend());
    for (EAxisControl* axis : {list[0], list[1], list[3]}) {
        axis->outputSend();
        axis->inputUpdate();
    }
    EXPECT_NEAR(0.11, list[0]->getPosition(), 1e-12);
    EXPECT_NEAR(0.02, list[0]->getVelocity(), 1e-12);
    EXPECT_NEAR(0.3, list[0]->getAcceleration(), 1e-12);
    EXPECT_NEAR(-0.22, list[3]->getPosition(), 1e-12);
    EXPECT_NEAR(-0.04, list[3]->getVelocity(), 1e-12);
    EXPECT_NEAR(-0.5, list[3]->getAcceleration(), 1e-12);
    EXPECT_NEAR(0.9, list[1]->getPosition(), 1e-12);  // untouched
}

TEST_F(EAxisSchemeTest, EnablingAndDisablingFollowTheAxes) {
    EAxisScheme::EAxisSchemeParam p;
    p.type = 1;
    std::unique_ptr<EAxisScheme> scheme = accepted({5, 6}, p);
    EAxisControl& tilt = *list[5];
    EAxisControl& spin = *list[6];
    const auto tick = [&] {
        for (EAxisControl* axis : {&tilt, &spin}) axis->inputUpdate();
        const int result = scheme->inputUpdate();
        for (EAxisControl* axis : {&tilt, &spin}) axis->outputSend();
        return result;
    };
    ASSERT_EQ(0, tick());
    EXPECT_FALSE(scheme->getEAxisSchemeActiveState());

    int ticks = 0;
    while (!scheme->getEAxisSchemeActiveState() && ticks < 50) {
        EXPECT_EQ(0, scheme->enableScheme());
        ASSERT_EQ(0, tick());
        ++ticks;
    }
    ASSERT_TRUE(scheme->getEAxisSchemeActiveState());
    for (EAxisControl* axis : {&tilt, &spin}) {
        EXPECT_EQ(v::busdevice::NCAxis::Enabled, axis->getAxisStatus());
        EXPECT_EQ(v::busdevice::NCAxis::kCyclicPosition, axis->getMotionMode());
    }
    // Another mode on one axis: no longer active.
    spin.setMotionMode(v::busdevice::NCAxis::kCyclicVelocity);
    ASSERT_EQ(0, tick());
    ASSERT_EQ(0, tick());
    EXPECT_FALSE(scheme->getEAxisSchemeActiveState());
    EXPECT_EQ(0, scheme->enableScheme());
    ASSERT_EQ(0, tick());
    ASSERT_EQ(0, tick());
    EXPECT_TRUE(scheme->getEAxisSchemeActiveState());

    // Disabled together; an axis outside the scheme is left alone.
    EAxisControl& turn = *list[2];
    turn.switchPower(true);
    turn.inputUpdate();
    const auto turnStatus = turn.getAxisStatus();
    EXPECT_EQ(0, scheme->disableScheme());
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, tick());
    EXPECT_FALSE(scheme->getEAxisSchemeActiveState());
    EXPECT_NE(v::busdevice::NCAxis::Enabled, tilt.getAxisStatus());
    EXPECT_NE(v::busdevice::NCAxis::Enabled, spin.getAxisStatus());
    turn.inputUpdate();
    EXPECT_EQ(turnStatus, turn.getAxisStatus());
}

TEST_F(EAxisSchemeTest, RefusedRecordLeavesTheChainAsItWas) {
    const SchemeChainCase& c = schemeChainCases()[1];  // the gantry
    std::unique_ptr<EAxisScheme> scheme = accepted(c.slots, schemeParamOf(c));
    for (std::size_t k = 0; k < c.slots.size(); ++k) standAt(c.slots[k], c.q[k]);
    ASSERT_EQ(0, scheme->inputUpdate());
    const std::array<double, 6> end = scheme->getEAxisSchemeEndPos();

    // Refusals of each kind, after slot 0 had passed or not.
    struct RefusedTable {
        const char* name;
        std::vector<int> slots;
        std::int32_t type;
    };
    const RefusedTable refusals[] = {
        {"second slot below -1", {0, -2}, 0},
        {"rotary axis under a linear record", {0, 2}, 0},
        {"an empty place", {0, 4}, 0},
        {"no slot", {-1, -1, -1}, 0},
    };
    for (const RefusedTable& r : refusals) {
        SCOPED_TRACE(r.name);
        scheme->clearEAxisIndex();
        for (std::size_t k = 0; k < r.slots.size(); ++k) scheme->setEAxisIndex(static_cast<int>(k), r.slots[k]);
        EAxisScheme::EAxisSchemeParam other = schemeParamOf(c);
        other.type = r.type;
        other.base = {9, 9, 9, 0, 0, 0};
        EXPECT_NE(0, scheme->setEAxisSchemeParam(other));
        ASSERT_EQ(1u, drainErrors().size());
        EXPECT_EQ(2, scheme->getEAxisSchemeDof());
        EXPECT_EQ(list[0], scheme->getEAxis(0));
        EXPECT_EQ(list[1], scheme->getEAxis(1));
        EXPECT_EQ(1.0, scheme->getEAxisSchemeParam().base[0]);
        ASSERT_EQ(0, scheme->inputUpdate());
        expectSamePose(end, scheme->getEAxisSchemeEndPos(), 1e-12);
        std::array<double, 6> target{};
        ASSERT_EQ(0, scheme->getTargetEAxisEndPose(c.q, target));
        expectSamePose(end, target, 1e-9);
        // A refusal leaves the accepted table behind: re-accepting the
        // same record needs no new indices.
        EXPECT_EQ(0, scheme->setEAxisSchemeParam(schemeParamOf(c)));
        EXPECT_EQ(2, scheme->getEAxisSchemeDof());
    }
}

TEST_F(EAxisSchemeTest, CycleSideAllocatesNothingEvenWhenTakingANewChain) {
    const SchemeChainCase& c = schemeChainCases()[3];  // the positioner
    std::unique_ptr<EAxisScheme> scheme = accepted(c.slots, schemeParamOf(c));
    for (std::size_t k = 0; k < c.slots.size(); ++k) standAt(c.slots[k], c.q[k], c.qd[k], c.qdd[k]);
    EAxisScheme::EAxisSchemeParam moved = schemeParamOf(c);
    moved.base[0] += 0.5;
    ASSERT_EQ(0, scheme->setEAxisSchemeParam(moved));  // handed over, taken by the next cycle operation
    std::size_t allocations = 0;
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 3; ++i) {
            (void)scheme->inputUpdate();
            for (unsigned char k = 0; k < 3; ++k) {
                scheme->setEAxisPos(k, scheme->getEAxisPos(k));
                scheme->setEAxisVel(k, scheme->getEAxisVel(k));
                scheme->setEAxisAcc(k, scheme->getEAxisAcc(k));
            }
            (void)scheme->outputSend();
            (void)scheme->enableScheme();
            (void)scheme->disableScheme();
            (void)scheme->getEAxisSchemeEndPos();
            std::array<double, 6> target{};
            (void)scheme->getTargetEAxisEndPose(c.q, target);
        }
        allocations = scope.count();
    }
    EXPECT_EQ(0u, allocations);
    SchemeChainCase shifted = c;
    shifted.base[0] += 0.5;
    expectSamePose(schemeEndByHand(shifted, c.q), scheme->getEAxisSchemeEndPos(), 1e-9);
}

// A configuring thread switches the scheme between two bases while the
// cycle runs: every end the cycle computes is one of the two, never a mix
// of a half-built chain.
TEST_F(EAxisSchemeTest, ReconfigurationReachesTheCycleWhole) {
    SchemeChainCase a = schemeChainCases()[4];  // three rotary axes
    SchemeChainCase b = a;
    b.base = {2.0, -1.0, 0.5, -0.3, 0.2, 1.1};
    b.dh[1][0] = 0.6;
    for (std::size_t k = 0; k < a.slots.size(); ++k) standAt(a.slots[k], a.q[k]);
    std::unique_ptr<EAxisScheme> scheme = accepted(a.slots, schemeParamOf(a));
    const std::array<double, 6> endA = schemeEndByHand(a, a.q), endB = schemeEndByHand(b, a.q);

    std::atomic<bool> stop{false};
    std::thread configuring([&] {
        for (int i = 0; i < 400; ++i) (void)scheme->setEAxisSchemeParam(schemeParamOf(i % 2 ? a : b));
        stop = true;
    });
    int seenA = 0, seenB = 0, mixed = 0;
    const auto judge = [&](const std::array<double, 6>& end) {
        const auto near = [&](const std::array<double, 6>& e) {
            for (std::size_t i = 0; i < 3; ++i)
                if (std::fabs(e[i] - end[i]) > 1e-9) return false;
            return true;
        };
        if (near(endA)) {
            ++seenA;
        } else if (near(endB)) {
            ++seenB;
        } else {
            ++mixed;
        }
    };
    do {
        if (scheme->inputUpdate() != 0) ++mixed;
        judge(scheme->getEAxisSchemeEndPos());
        // The pose query, read beside the writer, is whole as well.
        std::array<double, 6> target{};
        if (scheme->getTargetEAxisEndPose(a.q, target) != 0) ++mixed;
        judge(target);
    } while (!stop.load());
    configuring.join();
    EXPECT_EQ(0, mixed);
    EXPECT_GT(seenA + seenB, 0);
    // The last record (a) reaches the cycle at its next tick.
    ASSERT_EQ(0, scheme->inputUpdate());
    expectSamePose(endA, scheme->getEAxisSchemeEndPos(), 1e-9);
}

// The arm cycle's passes over both lists: configured schemes "rail" (track,
// slide) and "table" (turn), virtual schemes for lift and tilt.
class EAxisSchemeTickTest : public EAxisSchemeTest {
protected:
    EAxisSchemeTickTest() {
        using rc::control::GlobalValue;
        savedStop = GlobalValue::s_safety_stop1.load();
        savedFinish = GlobalValue::s_safety_stop1_finish.load();
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = true;
        EAxisScheme::EAxisSchemeParam linear, rotary;
        rotary.type = 1;
        GlobalValue::s_eaxis_scheme_vec = {shared({0, 3}, linear), shared({2}, rotary)};
        GlobalValue::s_virtual_eaxis_scheme = {shared({1}, linear), shared({5}, rotary)};
        rc::control::publishEAxisSchemeLists();
        // The set-points are planned for these lists, as after the motion
        // controller's re-seed.
        rc::control::eaxisSchemesInput(nullptr);
        rc::control::holdChangedEAxisPlaces(rc::control::publishedEAxisSchemeRevision(), state);
    }
    ~EAxisSchemeTickTest() override {
        using rc::control::GlobalValue;
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        rc::control::publishEAxisSchemeLists();
        (void)rc::control::takeEAxisSchemeLists();
        GlobalValue::s_safety_stop1 = savedStop;
        GlobalValue::s_safety_stop1_finish = savedFinish;
    }
    std::shared_ptr<EAxisScheme> shared(const std::vector<int>& slots, const EAxisScheme::EAxisSchemeParam& p) {
        return std::shared_ptr<EAxisScheme>(accepted(slots, p).release());
    }

    rc::control::RobotState state;
    bool savedStop = false;
    bool savedFinish = true;
};

TEST_F(EAxisSchemeTickTest, FeedbackAndCommandsPassThroughTheRobotState) {
    // Bus axis -> (array, entry): rail's slots at 0 and 1, table's at 3,
    // the virtual ones at their list places.
    struct SchemeTickEntry {
        int axis;
        bool isVirtual;
        std::size_t entry;
        double pos, vel, acc;
    };
    const SchemeTickEntry entries[] = {
        {0, false, 0, 0.25, 0.01, 0.1}, {3, false, 1, -0.4, -0.02, 0.2}, {2, false, 3, 1.1, 0.3, -0.4},
        {1, true, 0, 0.05, 0.04, 0.5},  {5, true, 1, -0.7, -0.1, 0.6},
    };
    for (const SchemeTickEntry& e : entries) standAt(e.axis, e.pos, e.vel, e.acc);
    state.eaxisPosition.fill(9.0);
    state.virtualEaxisPosition.fill(9.0);
    {
        brix::test::ThreadAllocScope scope;
        rc::control::eaxisSchemesInput(&state);
        rc::control::eaxisSchemesOutput(state);  // commands of zero; replaced below
        EXPECT_EQ(0u, scope.count());
    }
    for (const SchemeTickEntry& e : entries) standAt(e.axis, e.pos, e.vel, e.acc);
    rc::control::eaxisSchemesInput(&state);
    for (const SchemeTickEntry& e : entries) {
        SCOPED_TRACE(e.axis);
        const auto& pos = e.isVirtual ? state.virtualEaxisPosition : state.eaxisPosition;
        const auto& vel = e.isVirtual ? state.virtualEaxisVelocity : state.eaxisVelocity;
        const auto& acc = e.isVirtual ? state.virtualEaxisAcceleration : state.eaxisAcceleration;
        EXPECT_NEAR(e.pos, pos[e.entry], 1e-12);
        EXPECT_NEAR(e.vel, vel[e.entry], 1e-12);
        EXPECT_NEAR(e.acc, acc[e.entry], 1e-12);
    }
    // Slots without an axis read 0; the third scheme place is not served.
    for (std::size_t free : {2u, 4u, 5u}) EXPECT_EQ(0.0, state.eaxisPosition[free]) << free;
    EXPECT_EQ(9.0, state.eaxisPosition[6]);
    EXPECT_EQ(9.0, state.virtualEaxisPosition[2]);
    // The table's end turned with its axis (zero rows and base).
    EXPECT_NEAR(1.1, rc::control::GlobalValue::s_eaxis_scheme_vec[1]->getEAxisSchemeEndPos()[5], 1e-12);

    // Commands: each scheme takes its own entries only.
    for (std::size_t i = 0; i < rc::control::RobotState::kEAxisSlots; ++i) {
        state.eaxisCommandPosition[i] = 0.01 * static_cast<double>(i + 1);
        state.virtualEaxisCommandPosition[i] = -0.01 * static_cast<double>(i + 1);
    }
    rc::control::eaxisSchemesOutput(state);
    const std::pair<int, double> sent[] = {{0, 0.01}, {3, 0.02}, {2, 0.04}, {1, -0.01}, {5, -0.02}};
    for (const auto& [axis, expected] : sent) {
        list[static_cast<std::size_t>(axis)]->outputSend();
        list[static_cast<std::size_t>(axis)]->inputUpdate();
        EXPECT_NEAR(expected, list[static_cast<std::size_t>(axis)]->getPosition(), 1e-12) << axis;
    }
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_FALSE(rc::control::GlobalValue::s_safety_stop1.load());
}

TEST_F(EAxisSchemeTickTest, InputFailureRaisesAndStopsYetServesTheOthers) {
    // The table's axis changes to a kind no chain segment stands for: its
    // rebuilt chain is shorter than its axis count, so the position solver
    // refuses (code 1).
    EAxisControl::EAxisParam odd = list[2]->getEAxisParam();
    odd.type = 2;
    list[2]->setEAxisParam(odd);
    rc::control::GlobalValue::s_eaxis_scheme_vec[1]->rebuildEAxisChain();
    standAt(0, 0.3);
    standAt(2, 0.6);
    rc::control::eaxisSchemesInput(&state);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("External axis input process error", errors[0].message);
    EXPECT_STREQ("0x1", errors[0].detail);
    EXPECT_EQ(RCError::PAUSE, errors[0].getRCErrorEvent());
    EXPECT_TRUE(errors[0].record);
    EXPECT_TRUE(errors[0].getWindow());
    EXPECT_TRUE(rc::control::GlobalValue::s_safety_stop1.load());
    EXPECT_FALSE(rc::control::GlobalValue::s_safety_stop1_finish.load());
    // The pose query of that scheme refuses alike and leaves the pose.
    std::array<double, 6> pose{7, 7, 7, 7, 7, 7};
    EXPECT_EQ(1, rc::control::GlobalValue::s_eaxis_scheme_vec[1]->getTargetEAxisEndPose({0.1, 0, 0}, pose));
    for (double v : pose) EXPECT_EQ(7.0, v);
    // Read all the same, and the other schemes are served.
    EXPECT_NEAR(0.6, state.eaxisPosition[3], 1e-12);
    EXPECT_NEAR(0.3, state.eaxisPosition[0], 1e-12);
}

// The scheme lists change while the set-points are still planned in the
// old layout (their rows are where each old place's axis stands): rail's
// axes swap places, the table takes spin over from turn, and turn and tilt
// move up the virtual places. For three ticks every axis is commanded where
// it stands, never the command of the place it took over, with velocity and
// acceleration 0 on the held places; the re-seed reads those holds. The
// first set-point laid out for the new lists then passes as before.
TEST_F(EAxisSchemeTickTest, AnAxisTakingAPlaceOverHoldsUntilTheSetPointsFollowTheChange) {
    using rc::control::GlobalValue;
    const std::array<double, 7> at{0.3, 0.9, 0.2, 0.7, 0.0, 1.1, -0.4};  // by bus axis
    const std::array<int, 6> axes{0, 1, 2, 3, 5, 6};
    for (int i : axes) standAt(i, at[static_cast<std::size_t>(i)]);
    rc::control::eaxisSchemesInput(&state);
    const std::uint32_t oldLayout = rc::control::publishedEAxisSchemeRevision();
    // Rows of the old layout: rail (track, slide), table (turn); virtual
    // lift, tilt.
    const auto oldSetPoint = [&] {
        state.eaxisCommandPosition = {0.3, 0.7, 0.0, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0};
        state.virtualEaxisCommandPosition = {0.9, 1.1};
        state.eaxisCommandVelocity.fill(0.05);
        state.eaxisCommandAcceleration.fill(0.5);
        state.virtualEaxisCommandVelocity.fill(0.05);
        rc::control::holdChangedEAxisPlaces(oldLayout, state);
    };
    const auto commanded = [&](int i) {
        EAxisControl* axis = list[static_cast<std::size_t>(i)];
        axis->outputSend();
        axis->inputUpdate();
        return axis->getPosition();
    };

    EAxisScheme::EAxisSchemeParam linear, rotary;
    rotary.type = 1;
    GlobalValue::s_eaxis_scheme_vec = {shared({3, 0}, linear), shared({6}, rotary)};
    GlobalValue::s_virtual_eaxis_scheme = {shared({1}, linear), shared({2}, rotary), shared({5}, rotary)};
    rc::control::publishEAxisSchemeLists();
    const std::uint32_t newLayout = rc::control::publishedEAxisSchemeRevision();
    ASSERT_NE(oldLayout, newLayout);

    std::size_t allocations = 0;
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        {
            brix::test::ThreadAllocScope scope;
            rc::control::eaxisSchemesInput(&state);
            oldSetPoint();
            rc::control::eaxisSchemesOutput(state);
            allocations += scope.count();
        }
        for (int i : axes) EXPECT_NEAR(at[static_cast<std::size_t>(i)], commanded(i), 1e-12) << "bus axis " << i;
        for (std::size_t e : {0u, 1u, 3u}) {
            EXPECT_EQ(0.0, state.eaxisCommandVelocity[e]) << e;
            EXPECT_EQ(0.0, state.eaxisCommandAcceleration[e]) << e;
        }
        EXPECT_EQ(0.05, state.virtualEaxisCommandVelocity[0]);  // lift kept its place
    }
    EXPECT_EQ(0u, allocations);

    // The re-seed's view of the holds: slide, track, spin; turn, tilt.
    struct Held {
        bool virtualRow;
        std::size_t row;
        bool held;
        double position;
    };
    for (const Held& h : {Held{false, 0, true, 0.7}, Held{false, 1, true, 0.3}, Held{false, 3, true, -0.4},
                          Held{true, 0, false, 0.0}, Held{true, 1, true, 0.2}, Held{true, 2, true, 1.1}}) {
        double position = 0.0;
        EXPECT_EQ(h.held, rc::control::heldEAxisCommand(h.virtualRow, h.row, position)) << h.row;
        if (h.held) { EXPECT_NEAR(h.position, position, 1e-12) << h.row; }
    }

    // The first set-point of the new layout passes whole.
    rc::control::eaxisSchemesInput(&state);
    state.eaxisCommandPosition = {0.75, 0.35, 0.0, -0.35, 0.0, 0.0, 0.0, 0.0, 0.0};
    state.virtualEaxisCommandPosition = {0.95, 0.25, 1.15};
    rc::control::holdChangedEAxisPlaces(newLayout, state);
    rc::control::eaxisSchemesOutput(state);
    const std::array<std::pair<int, double>, 6> next{
        {{3, 0.75}, {0, 0.35}, {6, -0.35}, {1, 0.95}, {2, 0.25}, {5, 1.15}}};
    for (const auto& [axis, position] : next) EXPECT_NEAR(position, commanded(axis), 1e-12) << "bus axis " << axis;
    double position = 0.0;
    EXPECT_FALSE(rc::control::heldEAxisCommand(false, 0, position));
}

// The configuring side waits for the cycle's take of its view, and not for
// a cycle that does not run.
TEST_F(EAxisSchemeTickTest, TheConfiguringSideWaitsForTheCyclesTake) {
    rc::control::publishEAxisSchemeLists();
    EXPECT_FALSE(rc::control::awaitEAxisSchemeTake(rc::control::publishedEAxisSchemeRevision()));
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        while (!stop.load()) {
            rc::control::eaxisSchemesInput(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    rc::control::publishEAxisSchemeLists();
    EXPECT_TRUE(rc::control::awaitEAxisSchemeTake(rc::control::publishedEAxisSchemeRevision()));
    stop = true;
    cycle.join();
    EXPECT_EQ(rc::control::publishedEAxisSchemeRevision(), rc::control::cycleEAxisSchemeLists().revision);
}

// On simulated time the silence is the cycle's: a simulation running at a
// tenth of wall speed (a take every 4 simulated ms, 40 ms of wall time
// apart) is a running cycle, and the wait ends on its take.
TEST_F(EAxisSchemeTickTest, ASlowSimulationIsNoSilenceOfTheCycle) {
    using RTT::os::Clock;
    Clock::useSimulated(0.0);
    Clock::attach();
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        while (!stop.load()) {
            rc::control::eaxisSchemesInput(nullptr);
            Clock::sleepFor(4 * RTT::os::kNanosPerMilli);
        }
    });
    std::atomic<int> taken{-1};
    std::thread configuring([&] {
        rc::control::publishEAxisSchemeLists();
        taken = rc::control::awaitEAxisSchemeTake(rc::control::publishedEAxisSchemeRevision()) ? 1 : 0;
    });
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken.load() < 0 && std::chrono::steady_clock::now() < guard) {
        Clock::advance(RTT::os::kNanosPerMilli);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    configuring.join();
    Clock::detach();
    cycle.join();
    Clock::useReal();
    EXPECT_EQ(taken.load(), 1) << "the wait took the slow simulation for a cycle that does not run";
}

// ---- the scheme lists handed over to the readers of other threads ----

// Set on the two cycles' reader threads: a scheme must never be freed there.
thread_local bool t_onCycleThread = false;
std::atomic<int> g_freedOnCycle{0};

// A scheme of one published generation, at one place of its list; notes
// whether it was freed on a cycle's thread.
class ListedScheme : public EAxisScheme {
public:
    ListedScheme(int generation, int place)
        : EAxisScheme(std::vector<EAxisControl*>{}, 0.004), generation(generation), place(place) {}
    ~ListedScheme() override {
        if (t_onCycleThread) ++g_freedOnCycle;
    }
    const int generation;
    const int place;
};

// Generation g lists 1 + g % 3 configured schemes and g % 10 virtual ones
// (the views keep nine).
constexpr std::size_t configuredOf(int g) { return 1 + static_cast<std::size_t>(g % 3); }
constexpr std::size_t virtualsOf(int g) { return static_cast<std::size_t>(g % 10); }

// What one reader saw: views that were not one generation whole, a
// generation older than one seen before, and the last generation seen.
struct ReaderRecord {
    int torn = 0;
    int backwards = 0;
    int last = 0;
    int views = 0;
};

// One view's schemes, configured then virtual, as (generation, place).
template <class At>
void judgeView(ReaderRecord& r, std::size_t configured, std::size_t virtuals, At at) {
    if (configured == 0) return;  // before the first generation
    const int g = at(0).generation;
    bool whole = configured == configuredOf(g) && virtuals == std::min(virtualsOf(g), rc::control::kMaxVirtualSchemes);
    for (std::size_t i = 0; whole && i < configured + virtuals; ++i) {
        const ListedScheme& scheme = at(i);
        const std::size_t place = i < configured ? i : i - configured;
        whole = scheme.generation == g && scheme.place == static_cast<int>(place);
        (void)scheme.getEAxisSchemeEndPos();
    }
    if (!whole) ++r.torn;
    if (g < r.last) ++r.backwards;
    r.last = g;
    ++r.views;
}

void judgeView(ReaderRecord& r, const rc::control::EAxisSchemeView& view) {
    judgeView(r, view.configuredCount, view.virtualCount, [&](std::size_t i) -> const ListedScheme& {
        const EAxisScheme* s = i < view.configuredCount ? view.configured[i] : view.virtuals[i - view.configuredCount];
        return *static_cast<const ListedScheme*>(s);
    });
}

void judgeCopy(ReaderRecord& r, const rc::control::EAxisSchemeLists& lists) {
    const std::size_t configured = lists.configured.size();
    judgeView(r, configured, lists.virtuals.size(), [&](std::size_t i) -> const ListedScheme& {
        const auto& s = i < configured ? lists.configured[i] : lists.virtuals[i - configured];
        return *static_cast<const ListedScheme*>(s.get());
    });
}

void publishGeneration(int g) {
    using rc::control::GlobalValue;
    std::vector<std::shared_ptr<EAxisScheme>> configured, virtuals;
    for (std::size_t i = 0; i < configuredOf(g); ++i)
        configured.push_back(std::make_shared<ListedScheme>(g, static_cast<int>(i)));
    for (std::size_t i = 0; i < virtualsOf(g); ++i)
        virtuals.push_back(std::make_shared<ListedScheme>(g, static_cast<int>(i)));
    GlobalValue::s_eaxis_scheme_vec = std::move(configured);  // the previous generation is dropped here
    GlobalValue::s_virtual_eaxis_scheme = std::move(virtuals);
    rc::control::publishEAxisSchemeLists();
}

// The files-and-settings thread replaces both lists generation after
// generation while the arm cycle, the slow cycle and a status page read
// them on threads of their own: each reader sees every view whole (one
// generation, in place order), never an older one after a newer, the last
// one in the end; no scheme is read after it was freed (the sanitizer's
// part) and none is freed on a cycle's thread; the slow cycle's take
// allocates nothing.
TEST(EAxisSchemeListsTest, ReadersOnOtherThreadsSeeEachChangeWholeAndNoSchemeFreedUnderThem) {
    constexpr int kGenerations = 1500;
    g_freedOnCycle = 0;
    std::atomic<bool> done{false};
    ReaderRecord arm, slow, page;
    std::size_t slowAllocations = 0;

    std::thread armCycle([&] {
        t_onCycleThread = true;
        bool last = false;
        do {
            last = done.load();
            judgeView(arm, rc::control::takeEAxisSchemeLists());
            judgeView(arm, rc::control::cycleEAxisSchemeLists());
        } while (!last);
    });
    std::thread slowCycle([&] {
        t_onCycleThread = true;
        bool last = false;
        do {
            last = done.load();
            {
                brix::test::ThreadAllocScope scope;
                (void)rc::control::takeSlowEAxisSchemeLists();
                (void)rc::control::slowEAxisSchemeLists();
                slowAllocations += scope.count();
            }
            judgeView(slow, rc::control::slowEAxisSchemeLists());
        } while (!last);
    });
    std::thread statusPage([&] {
        bool last = false;
        do {
            last = done.load();
            judgeCopy(page, rc::control::copyEAxisSchemeLists());
        } while (!last);
    });
    for (int g = 1; g <= kGenerations; ++g) publishGeneration(g);
    done = true;
    armCycle.join();
    slowCycle.join();
    statusPage.join();

    for (const auto& [name, r] : {std::pair<const char*, ReaderRecord&>{"arm cycle", arm}, {"slow cycle", slow},
                                  {"status page", page}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, r.torn);
        EXPECT_EQ(0, r.backwards);
        EXPECT_EQ(kGenerations, r.last);
        EXPECT_GT(r.views, 0);
    }
    EXPECT_EQ(0, g_freedOnCycle.load());
    EXPECT_EQ(0u, slowAllocations);

    // Emptied and handed over until no view holds a scheme of the test.
    rc::control::GlobalValue::s_eaxis_scheme_vec.clear();
    rc::control::GlobalValue::s_virtual_eaxis_scheme.clear();
    for (int i = 0; i < 3; ++i) {
        rc::control::publishEAxisSchemeLists();
        (void)rc::control::takeEAxisSchemeLists();
        (void)rc::control::takeSlowEAxisSchemeLists();
    }
    EXPECT_EQ(0u, rc::control::cycleEAxisSchemeLists().configuredCount);
    EXPECT_EQ(0u, rc::control::slowEAxisSchemeLists().configuredCount);
    EXPECT_TRUE(rc::control::copyEAxisSchemeLists().configured.empty());
}

}  // namespace
