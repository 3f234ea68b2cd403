// The whole weave record as RPC and a robot program set it: one operation,
// the type and plane ranges the service's alone (the patterns' numbers, 0
// none to 7 the arc with dwells; the planes from 0); the task it builds
// replaces the whole record and its triggers with what it was given. The
// websocket's partial form lays the fields it names over the held record,
// keeps the held triggers and goes through the same check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/task/option/OptionOperations.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

v::tpl::WeldInputParams weave(std::int32_t type, std::int32_t plane) {
    v::tpl::WeldInputParams p;
    p.clear();
    p.weaveType = type;
    p.motionPlane = plane;
    p.frequency = 1.5;
    p.amplitude = 0.004;
    p.dwell[0] = 0.2;
    p.dwell[1] = 0.35;
    p.trackPointCount = 2;
    p.trackPoints[1][2] = 0.003;
    return p;
}

TEST(WeaveOperationTest, OneOperationWithTheServicesRanges) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::int32_t plane;
        int service;  // the refused field, 0: accepted (a script accepts every case)
    } const cases[] = {
        {"no weave", 0, 0, 0},
        {"the last pattern, the custom plane", 7, 6, 0},
        {"a plane past the custom one", 2, 7, 0},
        {"a type past the patterns", 8, 0, kWeaveType},
        {"a negative type", -1, 3, kWeaveType},
        {"a negative plane", 2, -1, kWeavePlane},
        {"the lowest plane", 2, std::numeric_limits<std::int32_t>::min(), kWeavePlane},
        {"both out of range: the type first", 9, -3, kWeaveType},
    };
    WeaveOp op;
    op.left_op.type = 1;
    op.left_op.io = 6;
    op.right_to_left_middle_op.event = "mid";
    for (const Case& c : cases) {
        for (const bool script : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (script ? " (script)" : " (service)"));
            const WeaveRules rules = script ? WeaveRules::forScript() : WeaveRules::forService();
            const int refused = script ? 0 : c.service;
            const Built<SetCombineMotionParametersTask> built = combineMotionConfig(weave(c.type, c.plane), op, rules);
            if (refused != 0) {
                EXPECT_FALSE(built.ok());
                EXPECT_EQ(built.refusal.argument, refused);
                // The service's names, the value and the range it breaks.
                const std::string expected =
                    refused == kWeaveType
                        ? "type " + std::to_string(c.type) + " is outside 0 to " +
                              std::to_string(WeaveRules::kLastWeaveType)
                        : "ref_plane " + std::to_string(c.plane) + " is below 0";
                EXPECT_EQ(built.refusal.reason, expected);
                continue;
            }
            ASSERT_TRUE(built.ok()) << built.refusal.reason;
            EXPECT_TRUE(built.task->whole) << "the record and the triggers replace the held ones";
            const v::tpl::WeldInputParams& p = built.task->params;
            EXPECT_EQ(p.weaveType, c.type);
            EXPECT_EQ(p.motionPlane, c.plane);
            EXPECT_EQ(p.frequency, 1.5);
            EXPECT_EQ(p.amplitude, 0.004);
            EXPECT_EQ(p.dwell[0], 0.2);
            EXPECT_EQ(p.dwell[1], 0.35);
            EXPECT_EQ(p.trackPointCount, 2);
            EXPECT_EQ(p.trackPoints[1][2], 0.003);
            EXPECT_EQ(built.task->op.getDescribe(), op.getDescribe());
        }
    }
}

// A held record whose every field differs from the named one's, so a field
// taken from the wrong side shows.
TEST(WeaveOperationTest, APartialUpdateLaysTheNamedFieldsOverTheHeldRecord) {
    using T = SetCombineMotionParametersTask;
    v::tpl::WeldInputParams held = weave(3, 2);
    held.elevation = 10.0;
    held.azimuth = 20.0;
    held.upliftHeight = 0.001;
    held.pathDwell = true;
    WeaveOp heldOp;
    heldOp.right_op.type = 2;
    heldOp.right_op.value = 1.5;
    heldOp.left_to_right_middle_op.event = "held";
    WeaveUpdate update;
    v::tpl::WeldInputParams& named = update.named;
    named.weaveType = 9;  // past the patterns: the websocket takes it as named
    named.motionPlane = -1;
    named.frequency = 4.0;
    named.amplitude = 0.0025;
    named.elevation = -5.0;
    named.azimuth = -6.0;
    named.upliftHeight = 0.0005;
    named.dwell[0] = 0.05;
    named.dwell[1] = 0.06;
    named.pathDwell = false;  // no key names it: never taken
    named.trackPointCount = 7;

    struct Case {
        const char* name;
        unsigned given;
    } const cases[] = {
        {"nothing named", 0},
        {"the type alone", T::kType},
        {"the lengths", T::kAmplitude | T::kUpliftHeight},
        {"the angles and the plane", T::kElevation | T::kAzimuth | T::kMotionPlane},
        {"the frequency and the dwells", T::kFrequency | T::kDwell},
        {"every key", T::kType | T::kFrequency | T::kAmplitude | T::kElevation | T::kAzimuth | T::kUpliftHeight |
                          T::kMotionPlane | T::kDwell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        update.given = c.given;
        const Built<T> built = combineMotionUpdate(update, held, heldOp, WeaveRules::forWebsocket());
        ASSERT_TRUE(built.ok()) << built.refusal.reason;
        EXPECT_TRUE(built.task->whole);
        const v::tpl::WeldInputParams& p = built.task->params;
        auto pick = [&](unsigned bit, double n, double h) { return (c.given & bit) ? n : h; };
        EXPECT_EQ(p.weaveType, (c.given & T::kType) ? 9 : 3);
        EXPECT_EQ(p.motionPlane, (c.given & T::kMotionPlane) ? -1 : 2);
        EXPECT_EQ(p.frequency, pick(T::kFrequency, 4.0, 1.5));
        EXPECT_EQ(p.amplitude, pick(T::kAmplitude, 0.0025, 0.004));
        EXPECT_EQ(p.elevation, pick(T::kElevation, -5.0, 10.0));
        EXPECT_EQ(p.azimuth, pick(T::kAzimuth, -6.0, 20.0));
        EXPECT_EQ(p.upliftHeight, pick(T::kUpliftHeight, 0.0005, 0.001));
        EXPECT_EQ(p.dwell[0], pick(T::kDwell, 0.05, 0.2));
        EXPECT_EQ(p.dwell[1], pick(T::kDwell, 0.06, 0.35));
        // What no key names stays as held.
        EXPECT_TRUE(p.pathDwell);
        EXPECT_EQ(p.trackPointCount, 2);
        EXPECT_EQ(p.trackPoints[1][2], 0.003);
        EXPECT_EQ(built.task->op.getDescribe(), heldOp.getDescribe());
    }

    // The result meets the same check as a whole record: under the
    // service's rules the named type is refused, a held one is not looked
    // at again unless it is out of range itself.
    update.given = T::kType;
    const Built<T> refused = combineMotionUpdate(update, held, heldOp, WeaveRules::forService());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal.argument, kWeaveType);
    EXPECT_EQ(refused.refusal.reason, "type " + std::to_string(update.named.weaveType) + " is outside 0 to " +
                                          std::to_string(WeaveRules::kLastWeaveType));
    update.given = T::kFrequency;
    EXPECT_TRUE(combineMotionUpdate(update, held, heldOp, WeaveRules::forService()).ok());
    update.given = 0;
    const Built<T> heldOut = combineMotionUpdate(update, weave(2, -4), heldOp, WeaveRules::forService());
    EXPECT_FALSE(heldOut.ok());
    EXPECT_EQ(heldOut.refusal.argument, kWeavePlane);
}


// A stroke A at f: 2 pi f A fast, (2 pi f)^2 A accelerated. Against a tool
// of 2.5 m/s and 50 m/s^2 the amplitude at 2.5 Hz may reach 2.5 / (5 pi) =
// 159.15 mm by speed; at 10 Hz 50 / (20 pi)^2 = 12.665 mm by acceleration.
TEST(WeaveOperationTest, AStrokeTheArmCannotFollowIsRefusedWithItsReason) {
    const WeaveLimits arm{2.5, 50.0};
    const double pi = 3.141592653589793;
    const double bySpeed = 2.5 / (2 * pi * 2.5);          // m, at 2.5 Hz
    const double byAcc = 50.0 / std::pow(2 * pi * 10, 2);  // m, at 10 Hz
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::int32_t type;
        double frequency, amplitude;  // Hz, m
        int refused;                  // the argument at fault, 0: accepted
        const char* reason;
    } const cases[] = {
        {"a welding weave", 2, 2.5, 0.001, 0, ""},
        {"the construction record", 0, 0, 0, 0, ""},
        {"no weave, whatever its numbers", 0, 1e308, 1e308, 0, ""},
        {"a frequency of 0 (the weave path says so when planned)", 2, 0, 0.001, 0, ""},
        {"just within the speed", 2, 2.5, bySpeed * (1 - 1e-9), 0, ""},
        {"just past the speed", 2, 2.5, bySpeed * (1 + 1e-9), kWeaveAmplitude, "tool speed"},
        {"a negative amplitude is its mirror", 3, 2.5, -bySpeed * (1 + 1e-9), kWeaveAmplitude, "tool speed"},
        {"just within the acceleration", 1, 10, byAcc * (1 - 1e-9), 0, ""},
        {"just past the acceleration", 1, 10, byAcc * (1 + 1e-9), kWeaveAmplitude, "tool acceleration"},
        {"200 mm at 2.5 Hz", 2, 2.5, 0.2, kWeaveAmplitude, "tool speed"},
        {"the amplitude the page sent, 1e308 mm", 2, 2.5, 1e305, kWeaveAmplitude, "tool speed"},
        {"an amplitude that is no number", 2, 2.5, nan, kWeaveAmplitude, "not a number"},
        {"an endless amplitude", 2, 2.5, inf, kWeaveAmplitude, "not a number"},
        {"the ceiling weaves", 2, 31.25, 0.0001, 0, ""},
        {"past the ceiling", 2, 31.26, 0.0001, kWeaveFrequency, "31.25 Hz"},
        {"1e308 Hz", 2, 1e308, 0.001, kWeaveFrequency, "31.25 Hz"},
        {"a negative frequency", 2, -1, 0.001, kWeaveFrequency, "31.25 Hz"},
        {"a frequency that is no number", 7, nan, 0.001, kWeaveFrequency, "31.25 Hz"},
    };
    WeaveOp op;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::tpl::WeldInputParams p = weave(c.type, 0);
        p.frequency = c.frequency;
        p.amplitude = c.amplitude;
        const OperationRefusal r = weaveBeyondArm(p, arm);
        EXPECT_EQ(r.argument, c.refused);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_EQ(r.reason.empty(), c.refused == 0) << r.reason;
    }
    // The angles and the uplift that turn and lift the stroke: any finite
    // value weaves, a non-number is refused by name (a custom track too);
    // a record that does not weave is not looked at.
    struct AngleCase {
        const char* name;
        std::int32_t type;
        double v::tpl::WeldInputParams::*field;
        double value;
        int refused;
        const char* reason;
    } const angles[] = {
        {"elevation 1e308", 2, &v::tpl::WeldInputParams::elevation, 1e308, 0, ""},
        {"elevation NaN", 2, &v::tpl::WeldInputParams::elevation, nan, kWeaveElevation, "elevation is not a number"},
        {"azimuth -inf", 1, &v::tpl::WeldInputParams::azimuth, -inf, kWeaveAzimuth, "azimuth is not a number"},
        {"azimuth -1e308", 1, &v::tpl::WeldInputParams::azimuth, -1e308, 0, ""},
        {"uplift inf", 7, &v::tpl::WeldInputParams::upliftHeight, inf, kWeaveUplift, "uplift height is not a number"},
        {"uplift NaN on a track", 6, &v::tpl::WeldInputParams::upliftHeight, nan, kWeaveUplift, "uplift"},
        {"no weave, an elevation of NaN", 0, &v::tpl::WeldInputParams::elevation, nan, 0, ""},
    };
    for (const AngleCase& c : angles) {
        SCOPED_TRACE(c.name);
        v::tpl::WeldInputParams p = weave(c.type, 0);
        p.frequency = 2.5;
        p.amplitude = 0.001;
        p.*c.field = c.value;
        const OperationRefusal r = weaveBeyondArm(p, arm);
        EXPECT_EQ(r.argument, c.refused);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_EQ(r.reason.empty(), c.refused == 0) << r.reason;
    }
    // Without a robot model only the ceiling holds, on every channel.
    v::tpl::WeldInputParams far = weave(2, 0);
    far.amplitude = 0.2;
    for (const WeaveRules rules : {WeaveRules::forService(), WeaveRules::forScript(), WeaveRules::forWebsocket()}) {
        EXPECT_TRUE(combineMotionConfig(far, op, rules).ok());
        far.frequency = 40;
        const Built<SetCombineMotionParametersTask> refused = combineMotionConfig(far, op, rules);
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.refusal.argument, kWeaveFrequency);
        far.frequency = 1.5;
    }
}

// A custom track (type 6) draws its points, each a step from the end of the
// one before, not the record's amplitude: its amplitude is the farthest its
// points reach from the seam, and it runs its whole length once a period.
// Against a tool of 2.5 m/s and 50 m/s^2: a track out to A and back across
// (A, -2A, A) reaches A over 4A, held to 2 pi f A like a sine (A = 159.15 mm
// at 2.5 Hz, 12.665 mm at 10 Hz by acceleration); a zigzag of ten steps of
// a each way reaches a over 10a, and at 2.5 Hz its length holds it first:
// 2.5 Hz x 10 a within 2.5 m/s, a = 100 mm (2 pi f a is then 1.57 m/s).
TEST(WeaveOperationTest, ACustomTrackTheArmCannotFollowIsRefusedByItsOwnReach) {
    const WeaveLimits arm{2.5, 50.0};
    const double pi = 3.141592653589793;
    const double bySpeed = 2.5 / (2 * pi * 2.5);          // m, at 2.5 Hz
    const double byAcc = 50.0 / std::pow(2 * pi * 10, 2);  // m, at 10 Hz
    const double byLength = 2.5 / (2.5 * 10);             // m, a zigzag's step at 2.5 Hz
    const double nan = std::numeric_limits<double>::quiet_NaN();
    enum Shape { kAcross, kZigzag, kSideways3d, kNanPoint };
    struct Case {
        const char* name;
        Shape shape;
        double frequency, size;  // Hz, m
        double amplitude;        // the record's, m
        int count;               // of the points drawn; -1: all the shape has
        int refused;
        const char* reason;
    } const cases[] = {
        {"a welding track", kAcross, 2.5, 0.002, 0, -1, 0, ""},
        {"just within the speed", kAcross, 2.5, bySpeed * (1 - 1e-9), 0, -1, 0, ""},
        {"just past the speed", kAcross, 2.5, bySpeed * (1 + 1e-9), 0, -1, kWeaveTrack, "tool speed"},
        {"just within the acceleration", kAcross, 10, byAcc * (1 - 1e-9), 0, -1, 0, ""},
        {"just past the acceleration", kAcross, 10, byAcc * (1 + 1e-9), 0, -1, kWeaveTrack, "tool acceleration"},
        {"a zigzag just within its length's speed", kZigzag, 2.5, byLength * (1 - 1e-9), 0, -1, 0, ""},
        {"a zigzag just past its length's speed", kZigzag, 2.5, byLength * (1 + 1e-9), 0, -1, kWeaveTrack,
         "tool speed"},
        // (0.6, 0.8, 0) x size reaches size itself.
        {"reach is measured in space", kSideways3d, 2.5, bySpeed * (1 + 1e-9), 0, -1, kWeaveTrack, "tool speed"},
        {"the record's amplitude is not drawn", kAcross, 2.5, 0.002, 1.0, -1, 0, ""},
        {"nor are points past the count", kAcross, 2.5, 1.0, 0, 0, 0, ""},
        {"a point that is no number", kNanPoint, 2.5, 0.002, 0, -1, kWeaveTrack, "not all numbers"},
        {"points whose squares overflow", kSideways3d, 2.5, 1e308, 0, -1, kWeaveTrack, "tool speed"},
        {"an amplitude that is no number still is", kAcross, 2.5, 0.002, nan, -1, kWeaveAmplitude, "not a number"},
        {"the ceiling before the track", kAcross, 40, 0.002, 0, -1, kWeaveFrequency, "31.25 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::tpl::WeldInputParams p = weave(6, 0);
        p.frequency = c.frequency;
        p.amplitude = c.amplitude;
        int n = 0;
        const auto add = [&p, &n](double x, double y, double z) {
            p.trackPoints[n][0] = x;
            p.trackPoints[n][1] = y;
            p.trackPoints[n][2] = z;
            ++n;
        };
        const double a = c.size;
        switch (c.shape) {
            case kAcross:
                add(0, a, 0), add(0, -2 * a, 0), add(0, a, 0);
                break;
            case kZigzag:
                for (int k = 0; k < 10; ++k) add(0, k % 2 == 0 ? a : -a, 0);
                break;
            case kSideways3d:
                add(0.6 * a, 0.8 * a, 0), add(-0.6 * a, -0.8 * a, 0);
                break;
            case kNanPoint:
                add(0, a, 0), add(0, nan, 0), add(0, -a, 0);
                break;
        }
        p.trackPointCount = c.count < 0 ? n : c.count;
        const OperationRefusal r = weaveBeyondArm(p, arm);
        EXPECT_EQ(r.argument, c.refused);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_EQ(r.reason.empty(), c.refused == 0) << r.reason;
    }

    // A page's update laid over a track a script set is held to the same
    // rule: 2 mm across at 30 Hz accelerates at (60 pi)^2 x 2 mm = 71 m/s^2.
    RobotModel model;
    model.tcpSpeedLimit = arm.toolSpeed;
    model.tcpAccLimit = arm.toolAcceleration;
    RobotModel* const saved = GlobalValue::s_robot_model.load();
    GlobalValue::s_robot_model = &model;
    v::tpl::WeldInputParams held = weave(6, 0);
    held.frequency = 2.5;
    const double across[3][3] = {{0, 0.002, 0}, {0, -0.004, 0}, {0, 0.002, 0}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) held.trackPoints[k][c] = across[k][c];
    held.trackPointCount = 3;
    WeaveUpdate faster;
    faster.named.frequency = 30;
    faster.given = SetCombineMotionParametersTask::kFrequency;
    const Built<SetCombineMotionParametersTask> refused =
        combineMotionUpdate(faster, held, WeaveOp{}, WeaveRules::forWebsocket());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal.reason,
              "the weave track at its frequency accelerates past the arm's tool acceleration limit");
    WeaveUpdate wider;
    wider.named.amplitude = 1.0;
    wider.given = SetCombineMotionParametersTask::kAmplitude;
    EXPECT_TRUE(combineMotionUpdate(wider, held, WeaveOp{}, WeaveRules::forWebsocket()).ok())
        << "a track does not draw the record's amplitude";
    GlobalValue::s_robot_model = saved;
}

// Each period of a custom track starts over at the seam: a track whose last
// point ends a gap g from its start steps back by g within one 4 ms
// set-point, g / 4 ms fast and g / (4 ms)^2 accelerated. Against a tool of
// 2.5 m/s and 50 m/s^2 the acceleration holds the gap to 50 x 0.004^2 =
// 0.8 mm; against one of 0.1 m/s without an acceleration limit the speed
// holds it to 0.1 x 0.004 = 0.4 mm. The track runs out 2 mm and back to
// the gap, set off in space; its own stroke at 2.5 Hz is within both tools.
TEST(WeaveOperationTest, ACustomTrackThatEndsAwayFromItsStartIsRefusedByItsStepBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const double byAcc = 50.0 * 0.004 * 0.004;  // m
    const double bySpeed = 0.1 * 0.004;         // m
    const WeaveLimits arm{2.5, 50.0}, slow{0.1, inf};
    struct Case {
        const char* name;
        WeaveLimits limits;
        double gap;  // m
        const char* reason;
    } const cases[] = {
        {"back at its start", arm, 0.0, ""},
        {"just within the acceleration", arm, byAcc * (1 - 1e-9), ""},
        {"just past the acceleration", arm, byAcc * (1 + 1e-9), "in one set-point accelerates past the arm's tool"},
        {"a track that never comes back", arm, 0.002, "in one set-point accelerates past the arm's tool"},
        {"just within the speed", slow, bySpeed * (1 - 1e-9), ""},
        {"just past the speed", slow, bySpeed * (1 + 1e-9), "in one set-point is faster than the arm's tool"},
        {"no model loaded", WeaveLimits{}, 0.002, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::tpl::WeldInputParams p = weave(6, 0);
        p.frequency = 2.5;
        const double steps[2][3] = {{0, 0.002, 0}, {0.6 * c.gap, -0.002 + 0.8 * c.gap, 0}};
        for (int k = 0; k < 2; ++k)
            for (int a = 0; a < 3; ++a) p.trackPoints[k][a] = steps[k][a];
        p.trackPointCount = 2;
        const OperationRefusal r = weaveBeyondArm(p, c.limits);
        EXPECT_EQ(r.argument, *c.reason == '\0' ? 0 : kWeaveTrack);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        if (*c.reason != '\0') {
            EXPECT_EQ(r.reason.rfind("the weave track ends away from its start: ", 0), 0u) << r.reason;
        }
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
