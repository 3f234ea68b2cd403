// The online planner's feedback cache: whatever the last writes to the
// set-point and to the feedback were, the feedback comes out as the full
// conversion makes it, and only a set-point converted twice already skips
// the conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "control/motion/MoveControl6NewOnlineSteps.h"
#include "control/motion/OnlineFeedbackCache.h"

namespace {

using rc::control::MoveControl6NewOnlineSteps;
using rc::control::OnlineFeedbackCache;
using v::rtl::TrajPlanResult;

// Every field bit for bit (the padding between them is no value).
bool sameBits(const TrajPlanResult& a, const TrajPlanResult& b) {
    const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    bool all = same(a.joint_pos, b.joint_pos) && same(a.joint_vel, b.joint_vel) && same(a.joint_acc, b.joint_acc) &&
               same(a.flange_pos, b.flange_pos) && same(a.flange_vel, b.flange_vel) &&
               same(a.flange_acc, b.flange_acc) && same(a.cart_aux, b.cart_aux) && same(a.tcp_pos, b.tcp_pos) &&
               same(a.tcp_vel, b.tcp_vel) && same(a.tcp_acc, b.tcp_acc) && same(a.ik_aux, b.ik_aux) &&
               same(a.motion_mode, b.motion_mode) && same(a.tool_frame, b.tool_frame) &&
               same(a.wobj_frame, b.wobj_frame) && same(a.base_frame, b.base_frame);
    const auto sameScheme = [&same](const v::rtl::EAxisSchemeState& x, const v::rtl::EAxisSchemeState& y) {
        return same(x.axis_type, y.axis_type) && same(x.pos, y.pos) && same(x.vel, y.vel) && same(x.acc, y.acc);
    };
    for (int k = 0; k < v::rtl::kEAxisSchemeSlots; ++k) all = all && sameScheme(a.eaxis_states[k], b.eaxis_states[k]);
    for (int k = 0; k < v::rtl::kVirtualEAxisSchemeSlots; ++k)
        all = all && sameScheme(a.virtual_eaxis_states[k], b.virtual_eaxis_states[k]);
    return all;
}

double withLowBitFlipped(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits ^= 1u;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

double nanWithPayload(std::uint64_t payload) {
    std::uint64_t bits;
    const double q = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(&bits, &q, sizeof bits);
    bits |= payload;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// A moving set-point (m, rad) with a linear and a rotary external axis, a
// zero joint speed (whose sign a value comparison would not see) and a NaN.
TrajPlanResult setPoint() {
    TrajPlanResult s;
    for (int j = 0; j < 6; ++j) {
        s.joint_pos(j) = 0.1 * (j + 1);
        s.joint_vel(j) = 0.01 * (j - 2);
        s.joint_acc(j) = -0.02 * j;
    }
    s.joint_acc(1) = nanWithPayload(1);
    for (int i = 0; i < 6; ++i) {
        s.flange_pos(i) = 0.05 * (i + 1);
        s.tcp_pos(i) = 0.07 * (i + 1);
        s.tool_frame(i) = 0.001 * (i + 1);
    }
    s.eaxis_states[0].axis_type[0] = 0;
    s.eaxis_states[0].pos(0) = 0.25;
    s.eaxis_states[0].axis_type[1] = 1;
    s.eaxis_states[0].pos(1) = 0.5;
    s.ik_aux = 12.5;
    s.motion_mode = 1;
    return s;
}

TEST(OnlineFeedbackCacheTest, GivesTheFullConversionAndConvertsOnlyWhenAnInputChanged) {
    OnlineFeedbackCache cache;
    TrajPlanResult point = setPoint();
    TrajPlanResult feedback;
    ASSERT_TRUE(cache.write(point, feedback));
    // Units by hand: rad to deg, m to mm, the frames as they are.
    EXPECT_DOUBLE_EQ(0.3 * 180.0 / M_PI, feedback.joint_pos(2));
    EXPECT_DOUBLE_EQ(0.05 * 1000.0, feedback.flange_pos(0));
    EXPECT_DOUBLE_EQ(0.25 * 1000.0, feedback.eaxis_states[0].pos(0));
    EXPECT_DOUBLE_EQ(0.5 * 180.0 / M_PI, feedback.eaxis_states[0].pos(1));
    EXPECT_EQ(0.001, feedback.tool_frame(0));
    EXPECT_EQ(12.5, feedback.ik_aux);
    const TrajPlanResult first = feedback;
    EXPECT_TRUE(cache.write(point, feedback)) << "a set-point is kept from its second conversion";
    EXPECT_TRUE(sameBits(first, feedback));
    EXPECT_FALSE(cache.write(point, feedback)) << "an unchanged set-point is not converted again";
    EXPECT_TRUE(sameBits(first, feedback));

    struct Case {
        const char* name;
        std::function<void(TrajPlanResult& point, TrajPlanResult& feedback)> change;
        bool converts;  // the set-point changed: converted twice, then kept
    };
    const Case cases[] = {
        {"one bit of joint 3",
         [](TrajPlanResult& p, TrajPlanResult&) { p.joint_pos(2) = withLowBitFlipped(p.joint_pos(2)); }, true},
        {"+0 to -0 on joint 3's speed", [](TrajPlanResult& p, TrajPlanResult&) { p.joint_vel(2) = -0.0; }, true},
        {"another NaN payload", [](TrajPlanResult& p, TrajPlanResult&) { p.joint_acc(1) = nanWithPayload(2); }, true},
        {"linear axis made rotary",
         [](TrajPlanResult& p, TrajPlanResult&) { p.eaxis_states[0].axis_type[0] = 1; }, true},
        {"tool frame", [](TrajPlanResult& p, TrajPlanResult&) { p.tool_frame(5) = 0.5; }, true},
        {"motion mode", [](TrajPlanResult& p, TrajPlanResult&) { p.motion_mode = 0; }, true},
        {"feedback joint written", [](TrajPlanResult&, TrajPlanResult& f) { f.joint_pos(0) = 90.0; }, false},
        {"feedback frame written", [](TrajPlanResult&, TrajPlanResult& f) { f.wobj_frame(0) = 1.0; }, false},
        {"feedback reset", [](TrajPlanResult&, TrajPlanResult& f) { f = TrajPlanResult(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(point, feedback);
        // What a skipped conversion would leave, and the full conversion
        // into a record that starts as the feedback does.
        const TrajPlanResult stale = feedback;
        TrajPlanResult expected = feedback;
        MoveControl6NewOnlineSteps::toOnlineState(point, expected);
        ASSERT_FALSE(sameBits(stale, expected)) << "the case changes what the feedback must hold";
        EXPECT_EQ(c.converts, cache.write(point, feedback));
        EXPECT_TRUE(sameBits(expected, feedback));
        EXPECT_EQ(c.converts, cache.write(point, feedback));
        EXPECT_TRUE(sameBits(expected, feedback));
        EXPECT_FALSE(cache.write(point, feedback));
        EXPECT_TRUE(sameBits(expected, feedback));
    }
}

}  // namespace
