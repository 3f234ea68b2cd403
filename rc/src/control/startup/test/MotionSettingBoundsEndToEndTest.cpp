// The whole controller on the simulated bus, in simulated time, driven from
// its websocket port by a real browser-side client (python3-websocket, on
// loopback, peers/motion_bounds_client.py): a weave record whose stroke no
// arm can follow (200 mm at 2.5 Hz, 1e308 mm, 1e308 Hz, 100 Hz, 20 mm at
// 10 Hz), laid over a held one of 1 mm at 2.5 Hz, is refused with the
// reason, the held record stays, and the next line weaves it 1 mm off the
// path within the joints' speed and acceleration limits; an initial point
// of 100,000 values is refused with the reason, and the settings the page
// reads still hold the point set before.
// Once every such record was taken and answered success: the 200 mm weave
// drove the joints at three times their speed limit until the safety
// monitor stopped the arm, and the next weaving move at 1e308 Hz
// overflowed the weave's count of periods on the planning thread; the
// initial point took every value, and a few million of them made the
// settings too large for every later reply to a page.
// A sine weave that dwells longer than its line lasts ends at the seam with
// the line, within the joints' limits, as a weave whose dwells fit does.
// A Cartesian step jog whose rotation step is half a turn or more is refused
// with the reason, where it once turned the arm by the step's remainder and
// answered success. Force-control defaults past the bounds a script's
// fc_config holds, and a tele-robotics stream without its speed or
// acceleration limit, are refused with the reason, where they were once
// taken and answered success; so are force-control defaults the admittance
// law runs away with. A program's custom weave track that does not
// return to its start, which once stepped back to the seam in one set-point
// at each period's end, is refused at its line. A weave the tool's bounds
// take but whose joints cannot follow (a triangle's corners, a track's step
// back just under the tool's limit) ends its line with the reason at the
// first set-point past a joint's limit, where it once drove a joint at up
// to 4.66 times its acceleration limit; the drives' set-points stay within
// the limits and the page still answers.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "SharedArmTest.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/motion/WeaveJointCheck.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);

class MotionSettingBoundsTest : public SharedArmTest<MotionSettingBoundsTest> {
public:
    static constexpr const char* kHome = "brix-motion-bounds";

protected:
    MotionSettingBoundsTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    rapidjson::Document page(const char* mode) {
        const int port = systemSettingInteger(run_.home().path(), "web", "port");
        EXPECT_GT(port, 0);
        return peerReport(runPeerAtWallPace("motion_bounds_client.py", std::to_string(port) + " " + mode));
    }

    // The flange's orientation in the base frame.
    v::mbl::Matrix3 flangeRotation(const Joints& q) {
        v::mbl::Vector10 in;
        for (int j = 0; j < kJoints; ++j) in[j] = q[static_cast<std::size_t>(j)];
        v::kdl::ChainFKSolverPos fk(*chain_, kTick);
        v::mbl::Frame f;
        fk.JntToCart(in, f, -1);
        v::mbl::Matrix3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r(i, j) = f.homogeneous(i, j);
        return r;
    }

    // The jog defaults a page sets, put back for the group's next case.
    struct JogSettings {
        bool useStep = GlobalValue::s_use_step.load();
        double jointStep = GlobalValue::s_step_joint_value.load();
        double cartesianStep = GlobalValue::s_step_car_value.load();
        std::uint8_t type = GlobalValue::s_jog_type.load();
        std::uint8_t frame = GlobalValue::s_jog_coordinate.load();
        ~JogSettings() {
            GlobalValue::s_use_step = useStep;
            GlobalValue::s_step_joint_value = jointStep;
            GlobalValue::s_step_car_value = cartesianStep;
            GlobalValue::s_jog_type = type;
            GlobalValue::s_jog_coordinate = frame;
        }
    };

    static inline const Joints kPose{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad,
                                     -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
};

// A reply's "res", or null when the step never got one.
const rapidjson::Value* resOf(const rapidjson::Document& report, const char* key) {
    if (!report.IsObject() || !report.HasMember("replies")) return nullptr;
    const rapidjson::Value& replies = report["replies"];
    if (!replies.HasMember(key) || !replies[key].IsObject() || !replies[key].HasMember("res")) return nullptr;
    return &replies[key]["res"];
}

bool succeeded(const rapidjson::Document& report, const char* key) {
    const rapidjson::Value* res = resOf(report, key);
    return res != nullptr && (*res)["success"].IsTrue();
}

std::string errorOf(const rapidjson::Document& report, const char* key) {
    const rapidjson::Value* res = resOf(report, key);
    return res != nullptr && res->HasMember("error") && (*res)["error"].IsString() ? (*res)["error"].GetString() : "";
}

// A request the task's reader refuses is answered "Task parse error"; the
// record the page is sent gives the reader's reason.
using Refusals = std::vector<std::pair<const char*, const char*>>;  // reply key, the record's reason
void expectParseRefusals(const rapidjson::Document& report, const Refusals& rows) {
    std::vector<std::string> said;
    auto collect = [&](const std::vector<RCError>& got) {
        said.clear();
        for (const RCError& e : got)
            if (std::string(e.message) == "Task parse error") said.emplace_back(e.detail);
        return said.size() >= rows.size();
    };
    collect(drainErrorsUntil(collect, std::chrono::milliseconds(5000)));
    for (const auto& [key, reason] : rows) {
        SCOPED_TRACE(key);
        ASSERT_NE(resOf(report, key), nullptr) << "no reply";
        EXPECT_FALSE(succeeded(report, key));
        EXPECT_EQ(errorOf(report, key), "Task parse error");
        EXPECT_NE(std::find(said.begin(), said.end(), reason), said.end()) << "the record gives " << reason;
    }
}

// A sine weave of 1 mm at 2.5 Hz over a 60 mm line at 50 mm/s lies at
// most 1 mm off the line (TaskSeamsEndToEndTest measures it to 0.005 mm),
// its stroke 2 pi x 2.5 Hz x 1 mm = 16 mm/s fast: the joints stay within
// their speed and acceleration limits. Each refused update names what the
// arm cannot follow: 200 mm at 2.5 Hz is 3.1 m/s, past the tool's 2.5 m/s;
// 1e308 mm is past it too; 1e308 Hz and 100 Hz lie above the 31.25 Hz a
// period of eight set-points allows; 20 mm at 10 Hz accelerates at
// (2 pi x 10 Hz)^2 x 20 mm = 79 m/s^2, past the tool's 50 m/s^2. Taken,
// the last of them would weave the line.
TEST_F(MotionSettingBoundsTest, AWeaveTheArmCannotFollowIsRefusedAndTheHeldOneWeavesWithinTheLimits) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kPose)) << describe(drainErrors());
    const rapidjson::Document report = page("weave");
    ASSERT_TRUE(report.IsObject());
    ASSERT_TRUE(succeeded(report, "set")) << errorOf(report, "set");
    const struct {
        const char* key;
        const char* reason;
    } refusals[] = {
        {"amplitude_200", "the weave amplitude at its frequency is faster than the arm's tool speed limit"},
        {"amplitude_1e308", "the weave amplitude at its frequency is faster than the arm's tool speed limit"},
        {"frequency_1e308", "the weave frequency is not a number from 0 to 31.25 Hz"},
        {"frequency_100", "the weave frequency is not a number from 0 to 31.25 Hz"},
        {"both_at_once", "the weave amplitude at its frequency accelerates past the arm's tool acceleration limit"},
    };
    ASSERT_EQ(report["weave_rows"].Size(), std::size(refusals));
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.key);
        ASSERT_NE(resOf(report, r.key), nullptr) << "no reply";
        EXPECT_FALSE(succeeded(report, r.key));
        EXPECT_EQ(errorOf(report, r.key), r.reason);
    }
    ASSERT_TRUE(succeeded(report, "enable"));
    EXPECT_TRUE(succeeded(report, "ordinary")) << "the port still serves";

    const Joints rest = commandAtRest();
    const Pose start = flangePose(rest);
    Pose target = start;
    target[0] += 0.06;
    const std::size_t from = recorder_->size();
    ASSERT_EQ(submitByName("movel", movelRequest(target)), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(submitByName("disableCombineMotion"), Task::Finished);
    commandAtRest();

    const std::vector<Sample> moved = recorder_->since(from);
    const PeerPace pace;
    double farthest = 0.0;  // mm from the line
    for (const Sample& s : moved) {
        for (double q : s.command) ASSERT_TRUE(std::isfinite(q));
        const Pose p = flangePose(s.command);
        farthest = std::max(farthest, std::hypot(p[1] - start[1], p[2] - start[2]) * 1000.0);
    }
    EXPECT_NEAR(farthest, 1.0, 0.005) << "mm: the held weave, not one of the refused";
    expectJointLimits(moved, modelJointLimits(model()), "the held weave", kSpeedChecked | kAccelerationChecked);
    EXPECT_TRUE(drainErrors().empty());
}

// The readers of the initial point take the arm's joints; a point of
// 100,000 values once went into the settings whole, and the settings
// outgrew a page's reply once it held a few million.
TEST_F(MotionSettingBoundsTest, AnInitialPointPastTheJointSlotsIsRefusedAndTheSettingsStillServe) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(run_.waitReady(std::chrono::seconds(50)));
    const rapidjson::Document report = page("init_point");
    ASSERT_TRUE(report.IsObject());
    ASSERT_TRUE(succeeded(report, "set")) << errorOf(report, "set");
    EXPECT_FALSE(succeeded(report, "many"));
    EXPECT_EQ(errorOf(report, "many"), "\"initPoint\" holds 100000 values, more than the 10 joint slots of a point");
    ASSERT_TRUE(succeeded(report, "settings")) << errorOf(report, "settings");
    // The settings as the page reads them hold the point set before.
    const std::vector<double> expected{0.1, -1.2, 1.3, -0.4, 1.5, -0.6};
    const rapidjson::Value& settings = *resOf(report, "settings");
    ASSERT_TRUE(settings.HasMember("projectSetting") && settings["projectSetting"].HasMember("init_point"));
    const rapidjson::Value* point = &settings["projectSetting"]["init_point"];
    ASSERT_NE(point, nullptr);
    ASSERT_TRUE(point->IsArray());
    ASSERT_EQ(point->Size(), expected.size());
    for (rapidjson::SizeType k = 0; k < point->Size(); ++k) EXPECT_EQ((*point)[k].GetDouble(), expected[k]);
    EXPECT_TRUE(succeeded(report, "ordinary")) << "the port still serves";
    const std::shared_ptr<ProjectSetting> held = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getInitPoint(), expected);
}

// A sine weave of 1 mm at 2.5 Hz (a quarter period Q of 0.1 s) that dwells
// at each side, laid on lines at 50 mm/s. A line that outlasts the first
// dwell and the quarter back to the seam (2 Q + the dwell) ends the weave at
// the seam as it always has, in its middle or at a period's end; a line that
// ends inside the first dwell (5 s against lines of 0.4 to 2.4 s) cuts the
// dwell short, so that the quarter back to the seam ends with the line. That
// weave once left its side in one set-point, 1 mm in 4 ms, and the joints
// jumped at about 2.5 times their acceleration limit. Every row weaves out to
// its amplitude, ends on its line's target and keeps the joints within their
// limits, as finite differences of the 4 ms set-points show.
TEST_F(MotionSettingBoundsTest, ASineWeaveEndsWithinTheJointLimitsWhereverItsLineEnds) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kPose)) << describe(drainErrors());
    const struct {
        const char* dwellMs;
        double lineMm;
    } rows[] = {
        {"500", 60},   // ends in the second dwell: back to the seam at the middle
        {"300", 120},  // periods of 1 s, the line ends inside the third
        {"5000", 20},  // the line ends inside the first dwell
        {"5000", 60},
        {"5000", 120},
    };
    double direction = 1.0;
    for (const auto& r : rows) {
        char row[64];
        std::snprintf(row, sizeof row, "dwell %s ms, line %g mm", r.dwellMs, r.lineMm);
        SCOPED_TRACE(row);
        const rapidjson::Document report = page((std::string("dwell ") + r.dwellMs).c_str());
        ASSERT_TRUE(succeeded(report, "set")) << errorOf(report, "set");
        ASSERT_TRUE(succeeded(report, "enable")) << errorOf(report, "enable");

        const Joints rest = commandAtRest();
        const Pose start = flangePose(rest);
        Pose target = start;
        target[0] += direction * r.lineMm / 1000.0;
        direction = -direction;
        const std::size_t from = recorder_->size();
        ASSERT_EQ(submitByName("movel", movelRequest(target)), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(submitByName("disableCombineMotion"), Task::Finished);
        const Joints end = commandAtRest();

        const std::vector<Sample> moved = recorder_->since(from);
        const PeerPace pace;
        double farthest = 0.0;  // mm from the line
        for (const Sample& s : moved) {
            const Pose p = flangePose(s.command);
            farthest = std::max(farthest, std::hypot(p[1] - start[1], p[2] - start[2]) * 1000.0);
        }
        EXPECT_NEAR(farthest, 1.0, 0.01) << "mm: the weave reached its side";
        EXPECT_LT(distance3(flangePose(end), target) * 1000.0, 0.01) << "mm: the weave ended on the line";
        const JointLimits limits = modelJointLimits(model());
        expectJointLimits(moved, limits, row, kSpeedChecked | kAccelerationChecked);
        std::printf("[ weave    ] %-34s joint acceleration at most %.2f of its limit\n", row,
                    jointExtremes(moved, limits).a);
        EXPECT_TRUE(drainErrors().empty());
    }
}

// A triangle weave reverses its stroke of 4 f A within one set-point at
// every corner, 8 f A / T at the tool, and starts it from the seam within
// one, half that: the weave's bounds hold a triangle of 20 mm at 2.5 Hz to
// the tool's limits by its fundamental ((2 pi f)^2 A = 4.9 m/s^2) and take
// it, yet at this pose its corners once drove a joint at 4.66 times its
// acceleration limit (5 mm: 1.17 times). Its line now ends in error with the
// reason at the first set-point past a joint's limit, the record naming the
// joint, its figure and its limit: at its start for 20 mm, on its first
// corner for 5 mm, whose start (half a corner) is within. Every set-point
// the drives received, the category-1 stop's ramp included, stays within
// the model's limits, and the page still answers. A triangle of 2 mm, whose
// corners stay within, weaves its line out to its amplitude (within a
// set-point's stroke) and ends on the line's target.
TEST_F(MotionSettingBoundsTest, ATriangleWeavePastAJointLimitEndsWithTheReasonAndOneWithinWeavesItsLine) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kPose)) << describe(drainErrors());
    // How far out the drives were sent (mm). A set-point's stroke is
    // 4 f A T, 0.04 mm a millimetre of amplitude; the planning step runs at
    // most ten set-points ahead of the drives, and the stop takes the arm
    // from the last set-point they received, so a weave ended on its first
    // corner has the drives short of it by up to ten strokes.
    const struct {
        const char* amplitudeMm;
        bool within;
        double nearest, farthest;
    } rows[] = {
        {"2", true, 2.0 - 0.08, 2.0 + 0.08},  // out to its side, every corner within
        {"5", false, 5.0 - 10 * 0.2, 5.0 - 0.2},  // its start within: ends on its first corner
        {"20", false, 0.0, 0.8},  // its start past the limit: ends there
    };
    double direction = 1.0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("triangle of ") + r.amplitudeMm + " mm");
        const rapidjson::Document report = page((std::string("triangle ") + r.amplitudeMm).c_str());
        ASSERT_TRUE(succeeded(report, "set")) << errorOf(report, "set");
        ASSERT_TRUE(succeeded(report, "enable")) << errorOf(report, "enable");

        const Joints rest = commandAtRest();
        const Pose start = flangePose(rest);
        Pose target = start;
        target[0] += direction * 0.06;
        direction = -direction;
        const std::size_t from = recorder_->size();
        const std::shared_ptr<Task> line = taskByName("movel", movelRequest(target));
        ASSERT_NE(line, nullptr);
        const int end = submitAndWait(line);
        const Joints stopped = commandAtRest();
        const std::vector<Sample> moved = recorder_->since(from);
        const JointLimits limits = modelJointLimits(model());
        double farthest = 0.0;  // mm from the line
        {
            const PeerPace pace;
            for (const Sample& s : moved) {
                const Pose p = flangePose(s.command);
                farthest = std::max(farthest, std::hypot(p[1] - start[1], p[2] - start[2]) * 1000.0);
            }
        }
        std::printf("[ triangle ] %3s mm: reach %.3f mm, joint acceleration at most %.2f of its limit\n",
                    r.amplitudeMm, farthest, jointExtremes(moved, limits).a);
        expectJointLimits(moved, limits, "the drives' set-points", kSpeedChecked | kAccelerationChecked);
        if (r.within) {
            EXPECT_EQ(end, Task::Finished) << describe(drainErrors());
            EXPECT_GE(farthest, r.nearest) << "mm: the weave reached its side";
            EXPECT_LE(farthest, r.farthest) << "mm: the weave reached its side";
            EXPECT_LT(distance3(flangePose(stopped), target) * 1000.0, 0.01) << "mm: the weave ended on the line";
            EXPECT_TRUE(drainErrors().empty());
        } else {
            EXPECT_EQ(end, Task::Error);
            EXPECT_EQ(line->getErrorCode(), WeaveJointCheck::kEndedTheMove);
            EXPECT_GE(farthest, r.nearest) << "mm: where the weave ended";
            EXPECT_LT(farthest, r.farthest) << "mm: where the weave ended, short of the corner past the limit";
            const auto weaveRecord = [](const RCError& e) { return std::string(e.message) == WeaveJointCheck::kTitle; };
            const std::vector<RCError> said = drainErrorsUntil(
                [&](const std::vector<RCError>& got) { return std::any_of(got.begin(), got.end(), weaveRecord); },
                std::chrono::milliseconds(5000));
            const auto record = std::find_if(said.begin(), said.end(), weaveRecord);
            ASSERT_NE(record, said.end()) << describe(said);
            int joint = 0;
            double figure = 0.0, limit = 0.0;
            ASSERT_EQ(std::sscanf(record->detail, "The weave needs joint %d at %lf rad/s^2, beyond its %lf", &joint,
                                  &figure, &limit),
                      3)
                << record->detail;
            ASSERT_GE(joint, 1);
            ASSERT_LE(joint, kJoints);
            EXPECT_NEAR(limit, limits.acc[static_cast<std::size_t>(joint - 1)], 5e-5) << "the joint's own limit";
            EXPECT_GT(std::fabs(figure), limit);
            std::printf("[ triangle ] %3s mm: %s\n", r.amplitudeMm, record->detail);
            EXPECT_TRUE(waitStop1Ended()) << "the category-1 stop ends";
        }
        const rapidjson::Document after = page("no_weave");
        EXPECT_TRUE(succeeded(after, "disable")) << errorOf(after, "disable");
        EXPECT_TRUE(succeeded(after, "ordinary")) << "the page still answers";
        (void)drainErrors();
    }
}

// The rotation of a Cartesian step jog is composed as a rotation about an
// axis of its frame, and a rotation beyond half a turn reaches the
// orientation of its remainder, and half a turn whichever way the axis
// comes out: a page's rotation step of 1e5 rad once turned the arm by 1e5
// mod 2 pi and answered success. A step of pi rad or more is refused with
// the reason and the arm stays where it stood; a step within half a turn turns the flange about
// the base's x axis by the step, measured from the flange's orientations
// before and after.
TEST_F(MotionSettingBoundsTest, ACartesianRotationStepOfHalfATurnOrMoreIsRefusedAndASmallerOneTurnsByItself) {
    const UiHeartbeat heartbeat;
    const JogSettings held;
    ASSERT_TRUE(bringUp(kPose)) << describe(drainErrors());
    constexpr const char* kBeyond =
        "a Cartesian step jog turns by less than half a turn (pi rad): the rotation step is not less";
    const struct {
        const char* step;  // rad
        double turn;       // rad; 0: refused
    } rows[] = {
        {"1e5", 0.0},
        {"3.1416", 0.0},             // just above pi
        {"-3.141592653589793", 0.0},  // half a turn, which turns either way
        {"-4", 0.0},
        {"0.05", 0.05},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.step);
        const Joints before = commandAtRest();
        const rapidjson::Document report = page((std::string("jog_step ") + r.step).c_str());
        for (const char* key : {"step_mode", "cartesian", "base_frame"})
            ASSERT_TRUE(succeeded(report, key)) << key << ": " << errorOf(report, key);
        ASSERT_NE(resOf(report, "jog"), nullptr) << "no reply";
        const Joints after = commandAtRest();
        if (r.turn == 0.0) {
            EXPECT_FALSE(succeeded(report, "jog"));
            EXPECT_EQ(errorOf(report, "jog"), kBeyond);
            EXPECT_LT(jointDistance(before, after), 1e-9) << "rad: the arm stayed";
            EXPECT_TRUE(succeeded(report, "ordinary")) << "the port still serves";
            (void)drainErrors();
            continue;
        }
        ASSERT_TRUE(succeeded(report, "jog")) << errorOf(report, "jog");
        // R_after R_before^T is the turn in the base frame: its angle from
        // the trace, its axis from the skew part.
        const v::mbl::Matrix3 a = flangeRotation(after), b = flangeRotation(before);
        v::mbl::Matrix3 turn;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                turn(i, j) = 0.0;
                for (int k = 0; k < 3; ++k) turn(i, j) += a(i, k) * b(j, k);
            }
        const double angle = std::acos(std::clamp((turn(0, 0) + turn(1, 1) + turn(2, 2) - 1.0) / 2.0, -1.0, 1.0));
        EXPECT_NEAR(angle, r.turn, 1e-6);
        const double s = 2.0 * std::sin(angle);
        EXPECT_NEAR((turn(2, 1) - turn(1, 2)) / s, 1.0, 1e-6) << "about the base's x axis";
        EXPECT_LT(distance3(flangePose(after), flangePose(before)) * 1000.0, 0.01) << "mm: about the flange's point";
    }
}

// A page's force-control defaults hold the fields a script's fc_config also
// takes to its bounds: damping within 10000, speed within 5 m/s or rad/s,
// dead zone within 1000 N or N m. A speed of 1e6 once went into the
// defaults, with which hand teaching drove a joint 1.38 times past its speed
// limit. Each value just past a bound, and the 1e6, is refused, the record
// naming the field and its bounds; the defaults stay as they were and the
// port serves.
TEST_F(MotionSettingBoundsTest, ForceDefaultsPastTheScriptsBoundsAreRefusedAndTheDefaultsStay) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(run_.waitReady(std::chrono::seconds(50)));
    const RobotMotionPara::ForceControlPara found = model().motionPara.force_control_para;
    const rapidjson::Document report = page("force_defaults");
    ASSERT_TRUE(report.IsObject());
    const Refusals refusals = {
        {"max_vel_1e6", "\"max_vel\" is not six numbers from -5 to 5"},
        {"max_vel_past_5", "\"max_vel\" is not six numbers from -5 to 5"},
        {"damp_past_10000", "\"damp\" is not six numbers from -10000 to 10000"},
        {"deadzone_past_1000", "\"ft_deadzone\" is not six numbers from -1000 to 1000"},
    };
    ASSERT_EQ(report["force_default_rows"].Size(), refusals.size());
    expectParseRefusals(report, refusals);
    EXPECT_TRUE(succeeded(report, "ordinary")) << "the port still serves";
    const RobotMotionPara::ForceControlPara& now = model().motionPara.force_control_para;
    EXPECT_EQ(now.mass, found.mass);
    EXPECT_EQ(now.damp, found.damp);
    EXPECT_EQ(now.stiff, found.stiff);
    EXPECT_EQ(now.max_velo, found.max_velo);
    EXPECT_EQ(now.ft_deadzone, found.ft_deadzone);
}

// Force-control defaults the admittance law runs away with at the 4 ms
// cycle (2 x damping x 0.004 + stiffness x 0.004^2 reaching 4 x mass, mass
// and damping at or below 0.001 counting as 1) once went into the law,
// whose velocity then flipped between its bounds every cycle: the arm shook
// at its limits. A set that settles is taken; one past the edge on a moment
// with the shipped masses, and one whose absent mass is the law's 1, are
// refused, the record naming the axis and the gains; the defaults stay
// those of the set taken and the port serves.
TEST_F(MotionSettingBoundsTest, ForceDefaultsTheAdmittanceLawRunsAwayWithAreRefusedAndTheDefaultsStay) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(run_.waitReady(std::chrono::seconds(50)));
    const rapidjson::Document report = page("force_gains");
    ASSERT_TRUE(report.IsObject());
    ASSERT_EQ(report["force_gain_rows"].Size(), 3u);
    EXPECT_TRUE(succeeded(report, "settles")) << errorOf(report, "settles");
    expectParseRefusals(report,
                        {{"moment_damping",
                          "ry: mass 2.5, damping 1251 and stiffness 0 make the admittance law run away at the 4 ms "
                          "cycle: 2 x damping x 0.004 + stiffness x 0.004^2 must stay below 4 x mass (mass and "
                          "damping at or below 0.001 count as 1)"},
                         {"no_mass",
                          "x: mass 0, damping 501 and stiffness 0 make the admittance law run away at the 4 ms "
                          "cycle: 2 x damping x 0.004 + stiffness x 0.004^2 must stay below 4 x mass (mass and "
                          "damping at or below 0.001 count as 1)"}});
    EXPECT_TRUE(succeeded(report, "ordinary")) << "the port still serves";
    const RobotMotionPara::ForceControlPara& now = model().motionPara.force_control_para;
    using Six = std::array<double, 6>;
    EXPECT_EQ(now.mass, (Six{40, 40, 40, 2.5, 2.5, 2.5}));
    EXPECT_EQ(now.damp, (Six{50, 50, 50, 2, 1249, 2})) << "the set taken, not a refused one";
    EXPECT_EQ(now.stiff, Six{});
}

// A tele-robotics stream follows the master within its speed and
// acceleration limits; one that leaves a limit out once read it as 0, which
// holds the arm, and answered success. Each is refused, the record naming
// the limit; the arm stays where it stood and the port serves.
TEST_F(MotionSettingBoundsTest, ATeleRoboticsStreamWithoutItsLimitsIsRefusedAndTheArmStays) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kPose)) << describe(drainErrors());
    const Joints before = commandAtRest();
    const rapidjson::Document report = page("tele");
    ASSERT_TRUE(report.IsObject());
    expectParseRefusals(report,
                        {{"no_limits", "\"vel\" is missing: the speed limit the arm follows the master with"},
                         {"no_acc", "\"acc\" is missing: the acceleration limit the arm follows the master with"}});
    EXPECT_TRUE(succeeded(report, "ordinary")) << "the port still serves";
    EXPECT_LT(jointDistance(before, commandAtRest()), 1e-9) << "rad: the arm stayed";
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0) << "no stream holds the arm";
}

// A custom weave track is one period of a periodic pattern: each period
// starts over at the seam. A track of five 1 mm steps sideways (out to
// 5 mm, never back) at 2 Hz once stepped back from 5 mm to the seam within
// one 4 ms set-point at every period's end, 5 mm / (4 ms)^2 = 312 m/s^2 at
// the tool, and the joints followed at about 14 times their acceleration
// limit. A program run from the page that sets it is refused, naming its
// line, and the arm stays where it stood; the same track brought back to
// its start (out 2.5 mm and back) weaves its line out to 2.5 mm, ends on
// the line's target and keeps the joints within their limits. A track that
// ends 0.75 mm from its start steps back within the tool's limits
// (0.75 mm / (4 ms)^2 = 47 m/s^2, under 50) and is taken, but once drove a
// joint at 2.15 times its acceleration limit at each period's end: it now
// weaves out to its 2.5 mm and its line ends at the first step back with
// the weave's record (the run failing with the move's reason), every
// set-point within the limits, and the page still answers.
TEST_F(MotionSettingBoundsTest, ACustomTrackThatDoesNotReturnToItsStartIsRefusedAndAClosedOneWeaves) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kPose)) << describe(drainErrors());
    const std::string folder = run_.home().path() + "/project/project_1/program/";
    const struct {
        const char* program;
        const char* track;  // m, steps from the end of the one before
        double reach;       // mm; 0: refused
        bool stopped;       // the line ends with the weave's record
    } rows[] = {
        {"e2e_open_track.lua", "{0, 0.001, 0}, {0, 0.001, 0}, {0, 0.001, 0}, {0, 0.001, 0}, {0, 0.001, 0}", 0.0, false},
        {"e2e_closed_track.lua", "{0, 0.001, 0}, {0, 0.0015, 0}, {0, -0.0015, 0}, {0, -0.001, 0}", 2.5, false},
        {"e2e_gap_track.lua", "{0, 0.001, 0}, {0, 0.0015, 0}, {0, -0.0015, 0}, {0, -0.00025, 0}", 2.5, true},
    };
    double direction = 1.0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.program);
        const Joints rest = commandAtRest();
        const Pose start = flangePose(rest);
        Pose target = start;
        target[0] += direction * 0.06;
        brix::test::writeText(folder + r.program,
                              std::string("combine_motion_config(6, 0, 2, 0, 0, 0, 0, {0, 0}, false, {{") + r.track +
                                  "}, -1, -1})\nenable_combined_motion()\nmovel(" + luaList(target) +
                                  ", 0.05, 0.5)\ndisable_combined_motion()\n");
        const std::size_t from = recorder_->size();
        const rapidjson::Document report = page((std::string("run ") + r.program).c_str());
        if (r.reach == 0.0) {
            // The run's check of the program refuses the line before a move.
            EXPECT_FALSE(succeeded(report, "run"));
            const std::string error = errorOf(report, "run");
            EXPECT_NE(error.find(std::string(r.program) + ":1: Parameter mismatch"), std::string::npos) << error;
            EXPECT_LT(jointDistance(rest, commandAtRest()), 1e-9) << "rad: the arm stayed";
            (void)drainErrors();
            continue;
        }
        // A line the weave's check ends fails the program; whoever ran it
        // reads why, not a finished run: the weave's record, whose stop
        // reaches the program first as a rule, or the move's own reason.
        if (r.stopped) {
            EXPECT_FALSE(succeeded(report, "run"));
            const std::string why = errorOf(report, "run");
            EXPECT_TRUE(why == WeaveJointCheck::kEndedTheMove ||
                        why.rfind(std::string(WeaveJointCheck::kTitle) + ": ", 0) == 0)
                << why;
        } else {
            ASSERT_TRUE(succeeded(report, "run")) << errorOf(report, "run");
        }
        (void)waitUntil([] { return GlobalValue::s_state_program.load() != ProgramValues::kProgramStopped; },
                        std::chrono::seconds(5));
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                              kTaskLimit));
        const Joints end = commandAtRest();
        const std::vector<Sample> moved = recorder_->since(from);
        const PeerPace pace;
        double farthest = 0.0;  // mm from the line
        for (const Sample& s : moved) {
            const Pose p = flangePose(s.command);
            farthest = std::max(farthest, std::hypot(p[1] - start[1], p[2] - start[2]) * 1000.0);
        }
        const JointLimits limits = modelJointLimits(model());
        std::printf("[ track    ] %-22s reach %.3f mm, joint acceleration at most %.2f of its limit\n", r.program,
                    farthest, jointExtremes(moved, limits).a);
        direction = -direction;
        // Within a set-point's stroke: 5 mm of track at 2 Hz is 0.04 mm a set-point.
        EXPECT_NEAR(farthest, r.reach, 0.04) << "mm: the track reached its side";
        expectJointLimits(moved, limits, r.program, kSpeedChecked | kAccelerationChecked);
        if (!r.stopped) {
            EXPECT_LT(distance3(flangePose(end), target) * 1000.0, 0.01) << "mm: the weave ended on the line";
            EXPECT_TRUE(drainErrors().empty());
            continue;
        }
        EXPECT_GT(distance3(flangePose(end), target) * 1000.0, 1.0) << "mm: the line ended short of its target";
        const auto weaveRecord = [](const RCError& e) { return std::string(e.message) == WeaveJointCheck::kTitle; };
        const std::vector<RCError> said = drainErrorsUntil(
            [&](const std::vector<RCError>& got) { return std::any_of(got.begin(), got.end(), weaveRecord); },
            std::chrono::milliseconds(5000));
        const auto record = std::find_if(said.begin(), said.end(), weaveRecord);
        ASSERT_NE(record, said.end()) << describe(said);
        std::printf("[ track    ] %-22s %s\n", r.program, record->detail);
        EXPECT_TRUE(waitStop1Ended()) << "the category-1 stop ends";
        // The program ended before its own switch back.
        const rapidjson::Document after = page("no_weave");
        EXPECT_TRUE(succeeded(after, "disable")) << errorOf(after, "disable");
        EXPECT_TRUE(succeeded(after, "ordinary")) << "the page still answers";
        (void)drainErrors();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
