// The planners' view of the configured external-axis schemes: the chains
// and solvers the motion controller's scheme source lends them, and the
// external-axis records of the planner limit set.
#include <gtest/gtest.h>

#include <array>

#include "EAxisFixture.h"
#include "mbl/Frame.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace {

using namespace parsetest;
using rc::control::GlobalValue;

class EAxisPlannerSchemesTest : public EAxisFixture {
protected:
    // Axis i's top speed and acceleration (m or rad based).
    void topSpeed(int i, double velo, double acc) {
        v::busdevice::EAxisControl::EAxisParam p = controls[static_cast<std::size_t>(i)]->getEAxisParam();
        p.max_velo = velo;
        p.max_acc = acc;
        controls[static_cast<std::size_t>(i)]->setEAxisParam(p);
    }
    v::rtl::TrajPlanLimit limits() {
        v::rtl::TrajPlanLimit l;
        control->parseTrajPlanLimit(l);
        return l;
    }
};

// What the scheme's own pose query gives (its base included) is the base
// carried by the end frame of the solver the planner was lent.
TEST_F(EAxisPlannerSchemesTest, PlannersTakeTheChainsOfTheConfiguredSchemes) {
    railAndTable();
    v::rtl::MoveBaseNew* planners[] = {control->traj_planner, control->online_planner};
    for (v::rtl::MoveBaseNew* planner : planners) {
        planner->rebuiltEAxisChain();
        ASSERT_TRUE(planner->eaxisFkPosSolver[0] && planner->eaxisFkPosSolver[1]);
        EXPECT_FALSE(planner->eaxisFkPosSolver[2]);  // no third scheme
        EXPECT_EQ(2u, planner->eaxisChain[0]->getNrOfSegments());
        EXPECT_EQ(2u, planner->eaxisChain[1]->getNrOfSegments());
    }
    struct Case {
        int scheme;
        std::array<double, 3> q;  // m or rad
    };
    const Case cases[] = {{0, {0.4, -0.1, 0}}, {0, {-1.5, 0.3, 0}}, {1, {0.8, -0.6, 0}}, {1, {-2.0, 1.2, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        rc::control::EAxisScheme& scheme = *GlobalValue::s_eaxis_scheme_vec[static_cast<std::size_t>(c.scheme)];
        std::array<double, 6> expected{};
        ASSERT_EQ(0, scheme.getTargetEAxisEndPose(c.q, expected));
        v::mbl::Vector10 q;
        for (int k = 0; k < 3; ++k) q[k] = c.q[static_cast<std::size_t>(k)];
        v::mbl::Frame end;
        ASSERT_EQ(0, control->traj_planner->eaxisFkPosSolver[c.scheme]->JntToCart(q, end, 2));
        v::mbl::Vector6 base;
        for (int i = 0; i < 6; ++i) base[i] = scheme.getEAxisSchemeParam().base[static_cast<std::size_t>(i)];
        const v::mbl::Frame world(v::mbl::Frame::fromCartVector(base, v::mbl::XYZ_FIXED).homogeneous * end.homogeneous);
        const v::mbl::Vector6 got = world.toCartVector(v::mbl::XYZ_FIXED);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(expected[static_cast<std::size_t>(i)], got[i], 1e-9) << i;
    }
}

TEST_F(EAxisPlannerSchemesTest, ReconfiguredSchemesReachThePlannersAndEarlierSharesStayUsable) {
    railAndTable();
    control->traj_planner->rebuiltEAxisChain();
    const auto earlier = control->traj_planner->eaxisFkPosSolver[0];
    // The rail replaced by a one-axis track: a fresh chain, while the
    // planner's earlier share still computes with its two segments.
    configure({scheme("rail", 0, {0, -1, -1}), GlobalValue::s_eaxis_scheme_vec[1]});
    control->traj_planner->rebuiltEAxisChain();
    ASSERT_TRUE(control->traj_planner->eaxisFkPosSolver[0]);
    EXPECT_NE(earlier, control->traj_planner->eaxisFkPosSolver[0]);
    EXPECT_EQ(1u, control->traj_planner->eaxisChain[0]->getNrOfSegments());
    v::mbl::Vector10 q;
    q[0] = 0.2;
    q[1] = 0.1;
    v::mbl::Frame end;
    EXPECT_EQ(0, earlier->JntToCart(q, end, 2));
}

TEST_F(EAxisPlannerSchemesTest, SchemeAxesReplaceTheDefaultLimits) {
    model.tcpSpeedTolerance = 0.1;  // m/s, the linear axes' margin
    // track: 0.5 - 0.1 m/s; lift: the tolerance above half its top speed
    // gives the tolerance itself. turn and tilt: the three rotary cases of
    // the derived tolerance (a tenth of the top speed, at least 5 deg/s).
    topSpeed(0, 0.5, 2.0);
    topSpeed(1, 0.15, 0.6);
    topSpeed(2, 2.0, 4.0);
    topSpeed(3, 0.5, 1.0);
    // A scheme that never accepted a record stays on the defaults.
    auto empty = std::make_shared<PlacedScheme>(list, 0.004);
    configure({scheme("rail", 0, {0, 1, -1}), empty, scheme("table", 1, {2, 3, -1})});
    drainErrors();
    const v::rtl::TrajPlanLimit l = limits();

    struct Slot {
        const char* name;
        int scheme, axis;
        double speed, acc;  // mm or deg
    };
    const Slot slots[] = {
        {"track", 0, 0, 400.0, 2000.0},
        {"lift", 0, 1, 100.0, 600.0},
        {"rail's free slot", 0, 2, 250.0, 1000.0},
        {"never accepted", 1, 0, 250.0, 1000.0},
        {"turn, 2 rad/s", 2, 0, 103.13240312354817, 4.0 * v::mbl::rad2deg},
        {"tilt, 0.5 rad/s", 2, 1, 23.647889756541161, 1.0 * v::mbl::rad2deg},
        {"table's free slot", 2, 2, 250.0, 1000.0},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.name);
        EXPECT_NEAR(s.speed, l.eaxisLimit[s.scheme].speed[s.axis], 1e-9);
        EXPECT_NEAR(s.acc, l.eaxisLimit[s.scheme].acc[s.axis], 1e-9);
    }

    // A slow rotary axis: 0.05 rad/s is below the 5 deg/s floor.
    topSpeed(3, 0.05, 1.0);
    EXPECT_NEAR(5.0, limits().eaxisLimit[2].speed[1], 1e-9);
}

TEST_F(EAxisPlannerSchemesTest, VirtualSchemesTakeTheirAxisWithoutMargin) {
    model.tcpSpeedTolerance = 0.1;
    topSpeed(0, 0.5, 2.0);
    topSpeed(2, 2.0, 4.0);
    GlobalValue::s_virtual_eaxis_scheme = {scheme("virtual_turn_scheme", 1, {2}),
                                           scheme("virtual_track_scheme", 0, {0})};
    handOverSchemes();
    const v::rtl::TrajPlanLimit l = limits();
    EXPECT_NEAR(2.0 * v::mbl::rad2deg, l.virtualEAxisLimit[0].speed[0], 1e-9);
    EXPECT_NEAR(4.0 * v::mbl::rad2deg, l.virtualEAxisLimit[0].acc[0], 1e-9);
    EXPECT_NEAR(500.0, l.virtualEAxisLimit[1].speed[0], 1e-9);
    EXPECT_NEAR(2000.0, l.virtualEAxisLimit[1].acc[0], 1e-9);
    // Only axis 0 is a virtual scheme's; the rest keeps the defaults, and
    // records beyond the third stay empty.
    EXPECT_EQ(250.0, l.virtualEAxisLimit[0].speed[1]);
    EXPECT_EQ(250.0, l.virtualEAxisLimit[2].speed[0]);
    EXPECT_EQ(0.0, l.virtualEAxisLimit[3].speed[0]);
    // Configured records untouched by the virtual ones.
    EXPECT_EQ(250.0, l.eaxisLimit[0].speed[0]);
}

// The seed of the set-points takes each listed axis's type (the unit its
// values are converted by); the re-synchronisation with stop keeps them.
TEST_F(EAxisPlannerSchemesTest, TheSeedTakesTheListedAxesTypes) {
    railAndTable();
    GlobalValue::s_virtual_eaxis_scheme = {scheme("virtual_turn_scheme", 1, {2})};
    handOverSchemes();
    auto& m = control->cur_point.motion;
    for (auto& st : m.eaxis_states)
        for (int& t : st.axis_type) t = 7;
    for (auto& st : m.virtual_eaxis_states) st.axis_type[0] = 7;
    ASSERT_EQ(0, control->reset());
    EXPECT_EQ(7, m.eaxis_states[1].axis_type[0]);
    ASSERT_EQ(0, control->config());
    // rail: track, lift linear; table: turn, tilt rotary; the free slots
    // and the absent third scheme keep what they held.
    const int expected[3][3] = {{0, 0, 7}, {1, 1, 7}, {7, 7, 7}};
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(expected[s][k], m.eaxis_states[s].axis_type[k]) << s << "," << k;
    EXPECT_EQ(1, m.virtual_eaxis_states[0].axis_type[0]);
    EXPECT_EQ(7, m.virtual_eaxis_states[1].axis_type[0]);
}

}  // namespace
