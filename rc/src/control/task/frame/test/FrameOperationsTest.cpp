// The load-data operation every channel calls: a point mass of 0 to 35 kg
// (set_load_data's own limit) whose mass and centre of mass also lie in the
// model's bounds (at most kPayloadFactor x the arm's rated payload, the
// centre within kCentreOfMassMax of the flange), refused as argument 1.
// The tool, work-object and offset setters under each channel's rules, and
// what the getters read as in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "control/model/PhysicalBounds.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {
namespace {

TEST(FrameOperations, LoadDataTakesWhatTheInterfaceAndTheModelBothAllow) {
    const double kNaN = std::nan("");
    const double heaviest = std::min(bounds::kLoadDataMassMax, bounds::payloadMassMax());
    const double farthest = bounds::kCentreOfMassMax;
    // A refusal says the value and its bound: the interface's 35 kg, the
    // centre's 10 m (kCentreOfMassMax) from the flange.
    struct Case {
        const char* name;
        double mass;
        std::array<double, 3> centre;
        const char* reason;  // null: accepted
    } const cases[] = {
        {"nothing carried", 0.0, {0, 0, 0}, nullptr},
        {"2.5 kg ahead of the flange", 2.5, {0.0, -0.01, 0.08}, nullptr},
        {"the heaviest both allow", heaviest, {0, 0, 0}, nullptr},
        {"the centre at its bound", 1.0, {farthest, 0, 0}, nullptr},
        {"past the interface's 35 kg", bounds::kLoadDataMassMax + 0.0001, {0, 0, 0},
         "mass 35.0001 is outside 0 to 35 kg"},
        {"negative mass", -0.1, {0, 0, 0}, "mass -0.1 is outside 0 to 35 kg"},
        {"NaN mass", kNaN, {0, 0, 0}, "mass nan is outside 0 to 35 kg"},
        {"centre past its bound", 1.0, {0, farthest * 1.01, 0}, "mass_centre[2] 10.1 is beyond +-10 m"},
        {"NaN centre", 1.0, {0, 0, kNaN}, "mass_centre[3] nan is not finite"},
        {"infinite centre", 1.0, {std::numeric_limits<double>::infinity(), 0, 0}, "mass_centre[1] inf is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built<SetLoadDataTask> b = setLoadData(c.mass, c.centre);
        ASSERT_EQ(b.ok(), c.reason == nullptr);
        if (c.reason != nullptr) {
            EXPECT_EQ(b.refusal.argument, 1);
            EXPECT_EQ(b.refusal.reason, c.reason);
            continue;
        }
        EXPECT_EQ(b.task->mass, c.mass);
        EXPECT_EQ(b.task->mass_centre, c.centre);
        EXPECT_TRUE(b.task->checkValid());
    }
}

struct SetterCase {
    const char* name;
    bool script;
    std::function<void(ToolDataArgs&)> change;
    int refused;  // 0: accepted
};

ToolDataArgs toolArgs() {
    return ToolDataArgs{"gun", {0.01, 0.02, 0.15, 0.0, 0.0, 1.5}, {1.25, 0.0, 0.0, 0.05}, {1, 0, 0, 2, 0, 3}, true};
}

TEST(FrameOperations, ToolDataHoldsEachChannelsNameLengthAndBoundsRules) {
    const double kNaN = std::nan("");
    const std::vector<SetterCase> cases = {
        {"as given", false, [](ToolDataArgs&) {}, 0},
        {"script: as given", true, [](ToolDataArgs&) {}, 0},
        {"empty name", false, [](ToolDataArgs& a) { a.name.clear(); }, 0},
        {"30-character name", false, [](ToolDataArgs& a) { a.name = std::string(30, 'n'); }, 0},
        {"31-character name", false, [](ToolDataArgs& a) { a.name = std::string(31, 'n'); }, kFrameName},
        {"a zero byte in the name", false, [](ToolDataArgs& a) { a.name = std::string("g\0n", 3); }, kFrameName},
        {"script: a zero byte in the name", true, [](ToolDataArgs& a) { a.name = std::string("g\0n", 3); }, kFrameName},
        {"script: 40-character name (cut)", true, [](ToolDataArgs& a) { a.name = std::string(40, 'n'); }, 0},
        {"five-value pose", false, [](ToolDataArgs& a) { a.pose.pop_back(); }, kFramePose},
        {"script: seven-value pose", true, [](ToolDataArgs& a) { a.pose.push_back(0.0); }, kFramePose},
        // The service leaves the bounds to the task's own check.
        {"NaN pose", false, [=](ToolDataArgs& a) { a.pose[0] = kNaN; }, 0},
        {"script: NaN pose", true, [=](ToolDataArgs& a) { a.pose[0] = kNaN; }, kFramePose},
        {"script: pose past 10 m", true, [](ToolDataArgs& a) { a.pose[2] = 10.001; }, kFramePose},
        {"three-value payload (none)", false, [](ToolDataArgs& a) { a.payload.pop_back(); }, 0},
        {"script: three-value payload", true, [](ToolDataArgs& a) { a.payload.pop_back(); }, kFramePayload},
        {"script: no payload", true, [](ToolDataArgs& a) { a.payload.clear(); }, 0},
        {"script: negative mass", true, [](ToolDataArgs& a) { a.payload[0] = -1.0; }, kFramePayload},
        {"negative mass (the task's check)", false, [](ToolDataArgs& a) { a.payload[0] = -1.0; }, 0},
        {"five-value inertia (none)", false, [](ToolDataArgs& a) { a.inertia.pop_back(); }, 0},
        {"script: five-value inertia", true, [](ToolDataArgs& a) { a.inertia.pop_back(); }, kFrameInertia},
        {"script: empty inertia given", true, [](ToolDataArgs& a) { a.inertia.clear(); }, kFrameInertia},
        {"script: no inertia", true,
         [](ToolDataArgs& a) {
             a.inertia.clear();
             a.inertiaGiven = false;
         },
         0},
        {"script: negative Iyy", true, [](ToolDataArgs& a) { a.inertia[3] = -1.0; }, kFrameInertia},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToolDataArgs args = toolArgs();
        c.change(args);
        const Built<SetCoordTcpTask> b =
            setToolData(args, c.script ? FrameSetRules::forScript() : FrameSetRules::forService());
        EXPECT_EQ(b.ok(), c.refused == 0);
        EXPECT_EQ(b.refusal.argument, c.refused);
        // The service's refusals say what they refuse: a name past its
        // interface's 30 characters its length and that limit, a pose its
        // length; a script's are the parameter error.
        const std::string reason =
            c.script ? std::string(frame_text::kParameterMismatch)
            : c.refused == kFrameName && args.name.find('\0') != std::string::npos ? "name holds a zero byte"
            : c.refused == kFrameName
                ? "name of " + std::to_string(args.name.size()) + " bytes is longer than the 30 the service takes"
                : "pose has " + std::to_string(args.pose.size()) + " values, not 6";
        if (!b.ok()) { EXPECT_EQ(b.refusal.reason, reason); }
    }
}

TEST(FrameOperations, TheSettersTasksHoldTheValuesAndTheNamesAsEachChannelStoresThem) {
    Built<SetCoordTcpTask> tool = setToolData(toolArgs(), FrameSetRules::forService());
    ASSERT_TRUE(tool.ok());
    EXPECT_STREQ(tool.task->name.c_str(), "gun");
    EXPECT_EQ(tool.task->xyz, (std::array<double, 3>{0.01, 0.02, 0.15}));
    EXPECT_EQ(tool.task->rpy, (std::array<double, 3>{0.0, 0.0, 1.5}));
    EXPECT_EQ(tool.task->mass, 1.25);
    EXPECT_EQ(tool.task->centroid, (std::array<double, 3>{0.0, 0.0, 0.05}));
    EXPECT_EQ(tool.task->inertiatensor, (std::array<double, 6>{1, 0, 0, 2, 0, 3}));

    // A payload and inertia of another length are none on the service.
    ToolDataArgs partial = toolArgs();
    partial.payload = {5.0, 1.0, 1.0};
    partial.inertia = {1.0};
    tool = setToolData(partial, FrameSetRules::forService());
    ASSERT_TRUE(tool.ok());
    EXPECT_EQ(tool.task->mass, 0.0);
    EXPECT_EQ(tool.task->centroid, (std::array<double, 3>{}));
    EXPECT_EQ(tool.task->inertiatensor, (std::array<double, 6>{}));

    ToolDataArgs longName = toolArgs();
    longName.name = std::string(31, 'a') + "bcd";
    tool = setToolData(longName, FrameSetRules::forScript());
    ASSERT_TRUE(tool.ok());
    EXPECT_EQ(std::string(tool.task->name.c_str()), std::string(31, 'a'));

    const std::vector<double> pose{0.1, 0.2, 0.3, 0.0, 0.0, 1.5708};
    for (bool script : {false, true}) {
        SCOPED_TRACE(script ? "script" : "service");
        const FrameSetRules rules = script ? FrameSetRules::forScript() : FrameSetRules::forService();
        const Built<SetCoordUserTask> wobj = setWobj("table", pose, rules);
        ASSERT_TRUE(wobj.ok());
        EXPECT_STREQ(wobj.task->name.c_str(), "table");
        EXPECT_EQ(wobj.task->xyz, (std::array<double, 3>{0.1, 0.2, 0.3}));
        EXPECT_EQ(wobj.task->rpy, (std::array<double, 3>{0.0, 0.0, 1.5708}));
        EXPECT_EQ(setWobj("table", {0.1, 0.2, 0.3}, rules).refusal.argument, kFramePose);
        EXPECT_EQ(setWobj(std::string(31, 'w'), pose, rules).ok(), script);
        EXPECT_EQ(setWobj("table", {0, 0, -11, 0, 0, 0}, rules).ok(), !script) << "bounds checked here";

        // Off clears the offset whatever came with it; the service still
        // wants six values then, a script reads none.
        const Built<SetCoordinateUserOffsetTask> off = setWobjOffset(false, {1, 2, 3, 4, 5, 6}, rules);
        ASSERT_TRUE(off.ok());
        EXPECT_FALSE(off.task->active);
        EXPECT_EQ(off.task->coord_offset, (std::array<double, 6>{}));
        EXPECT_EQ(setWobjOffset(false, {}, rules).ok(), script);
        const Built<SetCoordinateUserOffsetTask> on = setWobjOffset(true, {0.01, 0.02, 0.03, 0.1, 0.2, 0.3}, rules);
        ASSERT_TRUE(on.ok());
        EXPECT_TRUE(on.task->active);
        EXPECT_EQ(on.task->coord_offset, (std::array<double, 6>{0.01, 0.02, 0.03, 0.1, 0.2, 0.3}));
        EXPECT_EQ(setWobjOffset(true, {0, 0, 0, 0, 0}, rules).refusal.argument, kFramePose);
        EXPECT_EQ(setWobjOffset(true, {0, 0, std::nan(""), 0, 0, 0}, rules).ok(), !script);
    }
}

// What is in force: the payload set_load_data changed (not the tool's own)
// and the work object with its offset (not as it was set); the snapshot's
// other fields hold other values so that a reader of the wrong one differs.
TEST(FrameOperations, ActiveFramesReadThePayloadAndWorkObjectInForce) {
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& d = StatusSnapshot::s_data_block;
        d.toolOffset = {0.5f, 0.25f, 0.125f, 1.0f, 2.0f, 3.0f};
        d.toolLoad = {7.0f, 7.0f, 7.0f, 7.0f};
        d.activeLoad = {2.0f, 0.5f, 0.25f, 0.125f};
        d.toolInertia = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
        d.wobjOffset = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
        d.activeWobjOffset = {-1.0f, -2.0f, -4.0f, 0.5f, 0.25f, 0.125f};
    }
    const ActiveFrames a = activeFrames();
    EXPECT_EQ(a.toolOffset, (std::array<double, 6>{0.5, 0.25, 0.125, 1, 2, 3}));
    EXPECT_EQ(a.load, (std::array<double, 4>{2, 0.5, 0.25, 0.125}));
    EXPECT_EQ(a.inertia, (std::array<double, 6>{1, 2, 4, 8, 16, 32}));
    EXPECT_EQ(a.wobj, (std::array<double, 6>{-1, -2, -4, 0.5, 0.25, 0.125}));
}

}  // namespace
}  // namespace rc::control
