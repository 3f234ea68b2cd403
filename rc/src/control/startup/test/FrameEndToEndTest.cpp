// The whole controller on the simulated bus, its tool and user frames set
// from its websocket port by a real browser-side client (python3-websocket,
// on loopback): after each "setCoordTcp" and "setCoordUser" the published
// TCP pose is the flange pose (from the arm's own chain and the joints the
// same update reports) composed with the tool frame, expressed in the user
// frame. A negative tool mass and the tool-offset task are refused and
// change nothing. The user frame's offset, switched on by its task as the
// script and RPC builders submit it, moves the published pose into the
// offset frame; the same task by name switches it off again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "EndToEndSupport.h"
#include "control/task/frame/FrameTasks.h"
#include "mbl/Frame.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(10);
// The update carries the joints in single precision: about 1e-7 rad, so a
// few 1e-7 m at the arm's reach.
constexpr double kPositionTolerance = 2e-6;  // m
constexpr double kRotationTolerance = 2e-6;

std::uint16_t g_web_port = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_web_port)); }

std::string runClient(const char* phase) {
    return runPeerAtWallPace("frame_client.py", std::to_string(g_web_port) + " " + phase);
}

v::mbl::Frame frameOf(const Pose& p) {
    v::mbl::Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = p[static_cast<std::size_t>(i)];
    return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
}

v::mbl::Frame operator*(const v::mbl::Frame& a, const v::mbl::Frame& b) {
    return v::mbl::Frame(a.homogeneous * b.homogeneous);
}

Pose poseOf(const rapidjson::Value& a) {
    Pose p{};
    if (!a.IsArray() || a.Size() != 6) return p;
    for (rapidjson::SizeType i = 0; i < 6; ++i) p[i] = a[i].GetDouble();
    return p;
}

Joints jointsOf(const rapidjson::Value& a) {
    Joints q{};
    if (!a.IsArray() || a.Size() < kJoints) return q;
    for (rapidjson::SizeType j = 0; j < kJoints; ++j) q[j] = a[j].GetDouble();
    return q;
}

// The TCP in the user frame: U^-1 B F T, from the flange pose F of the
// update's joints on the arm's chain, the robot's mounting B, the tool T and
// the user frame U (each with its offset applied as the frame's own).
v::mbl::Frame expectedTcp(const v::kdl::Chain& chain, const Joints& q, const v::mbl::Frame& base,
                          const v::mbl::Frame& tool, const v::mbl::Frame& user) {
    return user.Inverse() * base * frameOf(flangePose(chain, q)) * tool;
}

void expectSamePose(const v::mbl::Frame& expect, const Pose& published, const char* what) {
    const v::mbl::Frame got = frameOf(published);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(expect.position[i], got.position[i], kPositionTolerance) << what << " p" << i;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expect.rotation.matrix(r, c), got.rotation.matrix(r, c), kRotationTolerance)
                << what << " R" << r << c;
}

void expectPublished(const rapidjson::Value& update, const v::kdl::Chain& chain, const v::mbl::Frame& base,
                     const v::mbl::Frame& tool, const v::mbl::Frame& user, const char* what) {
    ASSERT_TRUE(update.IsObject()) << what;
    expectSamePose(expectedTcp(chain, jointsOf(update["joint"]), base, tool, user), poseOf(update["cartesian"]), what);
}

bool succeeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"]["success"].IsBool() &&
           reply["res"]["success"].GetBool();
}

TEST(FrameEndToEndTest, ToolAndUserFramesMoveThePublishedTcpPose) {
    g_web_port = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-frame-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_TRUE(model != nullptr && model->chain != nullptr && model->coordinate);
    const v::kdl::Chain chain(*model->chain);
    const v::mbl::Frame base = frameOf(model->coordinate->baseCoordinate().getCombineBias());
    drainErrors();

    const std::string out = runClient("frames");
    rapidjson::Document report;
    report.Parse(out.c_str());
    ASSERT_TRUE(report.IsObject()) << out;

    const v::mbl::Frame noFrame;
    const v::mbl::Frame tool = frameOf({0.02, -0.01, 0.15, 0.1, -0.2, 0.5});
    const v::mbl::Frame user = frameOf({0.4, -0.3, 0.05, 0.0, 0.1, 1.2});
    // The home's default tool and user frame are the flange and the base.
    expectPublished(report["before"], chain, base, noFrame, noFrame, "before");
    EXPECT_TRUE(succeeded(report["tool_reply"])) << out;
    expectPublished(report["after_tool"], chain, base, tool, noFrame, "after the tool");
    EXPECT_TRUE(succeeded(report["user_reply"])) << out;
    expectPublished(report["after_user"], chain, base, tool, user, "after the user frame");
    EXPECT_FALSE(succeeded(report["negative_mass_reply"])) << out;
    EXPECT_FALSE(succeeded(report["tcp_offset_reply"])) << out;
    // It read nothing of its request, not even the id.
    EXPECT_EQ(0, report["tcp_offset_reply"]["id"].GetInt()) << out;
    expectPublished(report["after_refusals"], chain, base, tool, user, "after the refusals");
    {
        const auto frames = model->coordinate.read();
        EXPECT_EQ("gripper", frames->tool.coordinate.name);
        EXPECT_DOUBLE_EQ(1.2, frames->tool.tool.mass);
        EXPECT_EQ("table", frames->userCoordinate().name);
        EXPECT_FALSE(frames->tool.coordinate.biasActive);
    }

    // The offset on, as a script's or the RPC's builder submits it.
    auto on = std::make_shared<SetCoordinateUserOffsetTask>();
    on->active = true;
    on->coord_offset = {0.01, 0.02, -0.03, 0.0, 0.05, 0.1};
    ASSERT_EQ(Task::Finished, submitAndWait(on, Task::Rpc, kTaskLimit));
    const v::mbl::Frame userWithOffset = user * frameOf(on->coord_offset);

    const std::string second = runClient("offset_off");
    rapidjson::Document after;
    after.Parse(second.c_str());
    ASSERT_TRUE(after.IsObject()) << second;
    expectPublished(after["with_offset"], chain, base, tool, userWithOffset, "with the offset");
    EXPECT_TRUE(succeeded(after["offset_reply"])) << second;
    EXPECT_EQ(0, after["offset_reply"]["id"].GetInt()) << second;
    expectPublished(after["after_off"], chain, base, tool, user, "after the offset's switch-off");
    {
        const auto frames = model->coordinate.read();
        EXPECT_FALSE(frames->userCoordinate().biasActive);
        for (double b : frames->userCoordinate().bias) EXPECT_EQ(0.0, b);
    }
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
