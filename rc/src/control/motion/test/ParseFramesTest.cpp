/*
 * Checks which tool and work-object frames parseMoveCoordinate hands back for different kinds of
 * move. run passes a task together with recognisable caller values, and an Outcome records what
 * came back, so a test can tell a frame taken from the task, one taken from the active coordinates
 * and one left untouched. The active frames and the base frame are set in the fixture constructor;
 * the synchronisation state and the external-axis flag are process-wide globals, which the fixture
 * destructors reset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ParseFixture.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::Task;
using rc::control::Tool;
using rc::control::Wobj;
using Pose = std::array<double, 6>;

// Active frames: each turned a quarter turn about x with a bias of d along
// its own z, so the combined frame lies d along -y of the parent.
constexpr double kToolBias = 0.05;
constexpr double kUserBias = 0.2;
const Pose kToolPose{0.01, 0.02, 0.1, v::mbl::PI / 2, 0, 0};
const Pose kUserPose{0.5, 0.6, 0.0, v::mbl::PI / 2, 0, 0};
// The quarter turn sends the frame's z axis to the parent's -y, so the bias is subtracted from y:
// the tool gives 0.02 - 0.05 = -0.03 and the user frame 0.6 - 0.2 = 0.4. The angles stay as they
// are, because the bias has no rotation.
const Pose kToolCombined{0.01, 0.02 - kToolBias, 0.1, v::mbl::PI / 2, 0, 0};
const Pose kUserCombined{0.5, 0.6 - kUserBias, 0.0, v::mbl::PI / 2, 0, 0};
const Pose kBaseFrame{0.0, 0.0, 0.8, 0.0, 0.0, v::mbl::PI};
const Pose kTaskTool{0.0, 0.0, 0.2, 0.0, 0.0, 0.3};
const Pose kTaskWobj{1.0, 2.0, 3.0, 0.1, 0.2, 0.3};
// No configured frame has these values, so nines in a result mean the parser left the caller's
// pose alone.
const Pose kCallerPose{9, 9, 9, 9, 9, 9};

// The defaults equal what run passes in, so a default Outcome is the expectation for a move that
// touches nothing.
struct Outcome {
    bool toolSet = false;
    bool wobjSet = false;
    std::string toolName = "caller";
    Pose toolPose = kCallerPose;
    std::string wobjName = "caller";
    Pose wobjPose = kCallerPose;
    bool eaxisUser = true;
};

class ParseFramesTest : public ParseFixture {
protected:
    ParseFramesTest() {
        model.coordinate.update([&](auto& rec) {
            rec.tool.coordinate.name = "gripper";
            rec.tool.coordinate.pose = kToolPose;
            rec.tool.coordinate.bias = {0, 0, kToolBias, 0, 0, 0};
            rec.tool.coordinate.biasActive = true;
            rec.tool.payload.mass = 1.5;
            rec.tool.payload.cog = v::mbl::Vector3{0.001, 0.002, 0.03};
            rec.coordinates[0].name = "table";
            rec.coordinates[0].pose = kUserPose;
            rec.coordinates[0].bias = {0, 0, kUserBias, 0, 0, 0};
            rec.coordinates[0].biasActive = true;
        });
        state.baseFrame = kBaseFrame;
        // run also starts its own flag at true, so a false in the result can only have been
        // written by the parser.
        GlobalValue::s_isEaxisUser = true;
    }
    ~ParseFramesTest() override {
        GlobalValue::s_sync_move_state = 0;
        GlobalValue::s_sync_move_role = 0;
    }

    // Fills both records even when the use flags are false; only then can a test see that a linear
    // move copies the records and still leaves the flags clear.
    template <class T>
    std::shared_ptr<T> moveTask(bool useTcp, bool useWobj) {
        auto t = std::make_shared<T>();
        auto& d = t->getData();
        d.use_tcp = useTcp;
        d.tcp.setName("task tool");
        d.tcp.bias = kTaskTool;
        d.tcp.mass = 0.7;
        d.use_wobj = useWobj;
        d.wobj.setName("task wobj");
        d.wobj.bias = kTaskWobj;
        return t;
    }
    std::shared_ptr<rc::control::MoveJogTask> jog(int type, int frame) {
        auto t = std::make_shared<rc::control::MoveJogTask>();
        t->jog_type = type;
        t->jog_coordinate = frame;
        return t;
    }

    std::shared_ptr<rc::control::MoveSpeedTask> speed(std::int32_t type) {
        auto t = std::make_shared<rc::control::MoveSpeedTask>();
        t->type = type;
        return t;
    }

    // The parser works on the caller's variables, so they are preset before the call and copied
    // out after it. The whole tool is kept in lastTool because Outcome has no place for mass and
    // centroid.
    Outcome run(const std::shared_ptr<Task>& task) {
        Outcome out;
        Tool tool;
        tool.setName("caller");
        tool.bias = kCallerPose;
        Wobj wobj;
        wobj.setName("caller");
        wobj.bias = kCallerPose;
        control->parseMoveCoordinate(task, out.wobjSet, wobj, out.toolSet, tool, out.eaxisUser);
        out.toolName = tool.name;
        out.toolPose = tool.bias;
        out.wobjName = wobj.name;
        out.wobjPose = wobj.bias;
        lastTool = tool;
        return out;
    }

    Tool lastTool;
};

// The tolerance absorbs rounding from combining a frame with its bias through the quarter turn,
// where a zero may come out as a tiny number.
void expectPose(const Pose& want, const Pose& got, const std::string& what) {
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(want[i], got[i], 1e-12) << what << " value " << i;
}

TEST_F(ParseFramesTest, FramesByMoveKind) {
    using rc::control::MoveJogTask;
    struct Case {
        const char* name;
        // A factory rather than a task, so rows with different task types fit one table and each
        // run gets a fresh object.
        std::function<std::shared_ptr<Task>()> task;
        Outcome want;
    };
    // Each helper changes its own copy of the Outcome and returns it, so calls can be nested to
    // expect both a tool and a work object.
    const auto activeTool = [] (Outcome o) { o.toolSet = true; o.toolName = "gripper"; o.toolPose = kToolPose; return o; };
    const auto activeUser = [] (Outcome o) { o.wobjSet = true; o.wobjName = "table"; o.wobjPose = kUserPose; return o; };
    const auto taskTool = [] (Outcome o, bool set) { o.toolSet = set; o.toolName = "task tool"; o.toolPose = kTaskTool; return o; };
    const auto taskWobj = [] (Outcome o, bool set) { o.wobjSet = set; o.wobjName = "task wobj"; o.wobjPose = kTaskWobj; return o; };
    const Outcome none;
    // Joint moves use the active frames whatever the task's flags say: one row sets both, the
    // other none, with the same result. They take the pose without bias, y of 0.02 for the tool,
    // while the tool-frame jog and the Cartesian speed move take the combined one, y of -0.03. Of
    // the Cartesian jogs, the one in the user frame keeps eaxisUser true and the others turn it
    // off.
    const std::vector<Case> cases = {
        {"joint move: the active frames without bias", [&] { return moveTask<rc::control::MovejTask>(true, true); },
         activeUser(activeTool(none))},
        {"absolute joint move", [&] { return moveTask<rc::control::Movej2Task>(false, false); },
         activeUser(activeTool(none))},
        {"linear move naming neither: records copied, flags clear",
         [&] { return moveTask<rc::control::MovelTask>(false, false); }, taskWobj(taskTool(none, false), false)},
        {"linear move naming both", [&] { return moveTask<rc::control::MovelTask>(true, true); },
         taskWobj(taskTool(none, true), true)},
        {"pose joint move", [&] { return moveTask<rc::control::MovejPoseTask>(true, false); },
         taskWobj(taskTool(none, true), false)},
        {"tool move: the task's tool in the active user frame",
         [&] { return moveTask<rc::control::MoveTcpTask>(true, true); }, activeUser(taskTool(none, true))},
        {"work-object move: the active tool", [&] { return moveTask<rc::control::MoveWobjTask>(false, true); },
         taskWobj(activeTool(none), true)},
        {"kind naming no frames", [&] { return moveTask<rc::control::MovejEAxisTask>(true, true); }, none},
        {"Cartesian jog in the tool frame", [&] { return jog(MoveJogTask::kCartesianJog, 2); },
         [&] { Outcome o = activeTool(none); o.toolPose = kToolCombined; o.eaxisUser = false; return o; }()},
        {"Cartesian jog in the world frame", [&] { return jog(MoveJogTask::kCartesianJog, 0); },
         [&] { Outcome o; o.wobjSet = true; o.wobjName = "world"; o.wobjPose = Pose{}; o.eaxisUser = false; return o; }()},
        {"Cartesian jog in the base frame", [&] { return jog(MoveJogTask::kCartesianJog, 1); },
         [&] { Outcome o; o.wobjSet = true; o.wobjName = "base"; o.wobjPose = kBaseFrame; o.eaxisUser = false; return o; }()},
        {"Cartesian jog in the user frame", [&] { return jog(MoveJogTask::kCartesianJog, 3); },
         [&] { Outcome o = activeUser(none); o.wobjPose = kUserCombined; o.eaxisUser = true; return o; }()},
        {"Cartesian jog in an unknown frame", [&] { return jog(MoveJogTask::kCartesianJog, 7); },
         [&] { Outcome o; o.wobjSet = true; o.eaxisUser = false; return o; }()},
        {"joint jog", [&] { return jog(MoveJogTask::kJointJog, 2); },
         [&] { Outcome o; o.eaxisUser = false; return o; }()},
        {"Cartesian speed move: the active tool with its bias",
         [&] { return speed(rc::control::MoveSpeedTask::kCartesianSpeed); },
         [&] { Outcome o = activeTool(none); o.toolPose = kToolCombined; return o; }()},
        {"joint speed move names no frames", [&] { return speed(rc::control::MoveSpeedTask::kJointSpeed); }, none},
    };
    for (const Case& c : cases) {
        const Outcome got = run(c.task());
        EXPECT_EQ(c.want.toolSet, got.toolSet) << c.name;
        EXPECT_EQ(c.want.wobjSet, got.wobjSet) << c.name;
        EXPECT_EQ(c.want.toolName, got.toolName) << c.name;
        EXPECT_EQ(c.want.wobjName, got.wobjName) << c.name;
        expectPose(c.want.toolPose, got.toolPose, std::string(c.name) + " tool");
        expectPose(c.want.wobjPose, got.wobjPose, std::string(c.name) + " wobj");
        EXPECT_EQ(c.want.eaxisUser, got.eaxisUser) << c.name;
    }
}

// Mass and centre of gravity come from the active tool's payload without scaling; the task's own
// mass of 0.7 must not show up.
TEST_F(ParseFramesTest, ActiveToolCarriesItsLoad) {
    run(moveTask<rc::control::MovejTask>(false, false));
    EXPECT_EQ(1.5, lastTool.mass);
    EXPECT_EQ(0.001, lastTool.centroid[0]);
    EXPECT_EQ(0.002, lastTool.centroid[1]);
    EXPECT_EQ(0.03, lastTool.centroid[2]);
}

// With state 3, role 1 drops the work object both for a move in the active frames and for a task
// that asks for its own, while the tool flag stays set. Role 2 in the same state keeps it.
TEST_F(ParseFramesTest, SynchronisedFollowerNamesNoWorkObject) {
    GlobalValue::s_sync_move_state = 3;
    GlobalValue::s_sync_move_role = 1;
    EXPECT_FALSE(run(moveTask<rc::control::MovejTask>(false, false)).wobjSet);
    EXPECT_FALSE(run(moveTask<rc::control::MovelTask>(true, true)).wobjSet);
    EXPECT_TRUE(run(moveTask<rc::control::MovelTask>(true, true)).toolSet);
    GlobalValue::s_sync_move_role = 2;
    EXPECT_TRUE(run(moveTask<rc::control::MovelTask>(true, true)).wobjSet) << "the leader keeps its work object";
}

// A name of 40 characters must come back as exactly its first 31, with nothing added to mark the
// cut.
TEST_F(ParseFramesTest, LongActiveNamesAreCutToTheField) {
    model.coordinate.update([&](auto& r) { r.tool.coordinate.name = std::string(40, 'n'); });
    const Outcome got = run(moveTask<rc::control::MovejTask>(false, false));
    EXPECT_EQ(std::string(31, 'n'), got.toolName);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
