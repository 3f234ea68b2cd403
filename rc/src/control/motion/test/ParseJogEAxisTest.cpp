// External-axis jog packages over configured schemes: which record carries
// which scheme, the jogged axis's speed, the limits of the others and of the
// empty slots, and the refusal of an axis that is not enabled. Expected
// numbers are the axes' own settings in the test's units.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EAxisFixture.h"
#include "control/task/motion/MoveJogTasks.h"

namespace {

using namespace parsetest;
using rc::control::MoveJogEAxisTask;

class ParseJogEAxisTest : public EAxisFixture {
protected:
    std::shared_ptr<MoveJogEAxisTask> jog(const char* name, int direction, bool link = false) {
        auto t = std::make_shared<MoveJogEAxisTask>();
        t->name = name;
        t->jog_direction = direction;
        t->b_link = link;
        return t;
    }
    // A scheme that never accepted a record: not valid.
    std::shared_ptr<PlacedScheme> invalidScheme() { return std::make_shared<PlacedScheme>(list, 0.004); }

    void expectEmptySlot(const v::tpl::EAxisSchemeParams& r, int k, const char* what) {
        EXPECT_EQ(0, r.axes[k].axisType) << what << k;
        EXPECT_EQ(0.0, r.axes[k].motion.vmax) << what << k;
        EXPECT_EQ(1000.0, r.axes[k].motion.amax) << what << k;
        EXPECT_EQ(10000.0, r.axes[k].motion.jmax) << what << k;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(0.0, r.dh[k][c]) << what << k;
    }
};

TEST_F(ParseJogEAxisTest, EveryValidSchemeKeepsItsPlaceAndOnlyTheNamedAxisMoves) {
    struct Case {
        const char* name;
        const char* axis;
        int direction;
        int record, slot;  // where the jogged axis sits
    };
    const std::vector<Case> cases = {
        {"lift up", "lift", 1, 1, 1},
        {"track back (direction 0)", "track", 0, 1, 0},
        {"turn back", "turn", -1, 2, 0},
        {"tilt, direction 2 is back", "tilt", 2, 2, 1},
    };
    for (const Case& c : cases) {
        // An invalid scheme stands before the two valid ones.
        configure({invalidScheme(), scheme("rail", 0, {0, 1, -1}), scheme("table", 1, {2, 3, -1})});
        lastAxis(1, 0, 0.5);
        lastAxis(1, 1, -0.1);
        lastAxis(2, 0, 0.7);
        lastAxis(2, 1, -0.2);
        ASSERT_EQ(0, control->parseMoveJogEAxis(jog(c.axis, c.direction, true), package)) << c.name;
        EXPECT_EQ(22, static_cast<int>(package.path_params.pathType)) << c.name;
        EXPECT_EQ(1, package.eaxis_jog_axis) << c.name;
        // All three counted, so the planner's first three records hold both
        // valid schemes.
        EXPECT_EQ(3, package.eaxis_scheme_count) << c.name;
        for (int k = 0; k < 3; ++k) expectEmptySlot(package.eaxis_schemes[0], k, c.name);

        const int specs[2][2] = {{0, 1}, {2, 3}};  // bus axes of rail and table
        const double positions[2][2] = {{0.5, -0.1}, {0.7, -0.2}};
        for (int s = 1; s <= 2; ++s) {
            const auto& r = package.eaxis_schemes[s];
            EXPECT_EQ(2, r.dof) << c.name << s;
            for (int k = 0; k < 2; ++k) {
                const AxisSpec& a = kAxisSpecs[specs[s - 1][k]];
                const double u = unit(a.type);
                const auto& m = r.axes[k].motion;
                EXPECT_EQ(a.type, r.axes[k].axisType) << c.name << s << k;
                EXPECT_NEAR(positions[s - 1][k] * u, m.p0, 1e-9) << c.name << s << k;
                EXPECT_EQ(0.0, m.v0) << c.name << s << k;
                EXPECT_NEAR(a.refAcc * u, m.amax, 1e-9) << c.name << s << k;
                EXPECT_NEAR(a.refJerk * u, m.jmax, 1e-9) << c.name << s << k;
                const bool jogged = s == c.record && k == c.slot;
                const double speed = jogged ? (c.direction == 1 ? 1.0 : -1.0) * a.refVelo * u : 0.0;
                EXPECT_NEAR(speed, m.vmax, 1e-9) << c.name << s << k;
            }
            expectEmptySlot(r, 2, c.name);
        }
        EXPECT_TRUE(control->jog_active) << c.name;
        EXPECT_TRUE(drainErrors().empty()) << c.name;
    }
}

TEST_F(ParseJogEAxisTest, JoggingAnAxisThatIsNotEnabledIsRefused) {
    railAndTable();
    poweredOnly(2);  // "turn"
    control->jog_active = false;
    EXPECT_EQ(kEAxisCode, control->parseMoveJogEAxis(jog("turn", 1), package));
    const rc::control::RCError e = onlyError();
    EXPECT_EQ(static_cast<std::uint32_t>(kEAxisCode), e.code);
    EXPECT_FALSE(e.window);
    EXPECT_FALSE(control->jog_active) << "the jog is not started";
    // Another axis of the same scheme is not the jogged one: no refusal.
    EXPECT_EQ(0, control->parseMoveJogEAxis(jog("tilt", 1), package));
    EXPECT_TRUE(drainErrors().empty());
}

}  // namespace
