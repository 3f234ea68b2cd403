// Move tasks created from their registry prototypes and filled from the web
// client's JSON requests: units, defaults, the work cell's tools and frames,
// and the requests that are refused instead of overrunning a field.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/catalogue/TaskCatalogue.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {
namespace {

constexpr double kDefaultCartAcc = 1.2;  // the test robot's "position_default_acc", m/s^2

// The work cell of the tests: a tool, a user frame and a plain frame.
double kToolRpy[3] = {0.1, 0.2, 0.3};
// The work cell takes roll, pitch and yaw apart from the position and ahead of it, while a move
// record holds one list with the position first. The expected tool bias is therefore {0.01, 0.02,
// 0.15, 0.1, 0.2, 0.3}.
double kToolXyz[3] = {0.01, 0.02, 0.15};
double kToolCentroid[3] = {0.0, 0.0, 0.05};
double kToolInertia[6] = {0, 0, 0, 0, 0, 0};
constexpr double kToolMass = 1.5;
double kUserRpy[3] = {0.0, 0.0, 0.5};
double kUserXyz[3] = {0.3, 0.2, 0.0};
double kFrameRpy[3] = {0.0, 0.0, 1.0};
double kFrameXyz[3] = {0.5, 0.0, 0.0};

// Gives each test a robot model with a known Cartesian acceleration and three named entries in the
// work cell. The model pointer and the work cell are shared by the process, so whatever SetUp
// changes, TearDown has to take back.
class MoveRequestTest : public ::testing::Test {
protected:
    // Fills the registry that createTaskByName copies from. Once for the suite is enough, since
    // the tests work on copies and leave the prototypes alone.
    static void SetUpTestSuite() { TaskBeanFactory::init(); }

    void SetUp() override {
        savedModel_ = GlobalValue::s_robot_model.load();
        model_ = std::make_unique<RobotModel>();
        model_->motionPara.position_default_acc = kDefaultCartAcc;
        GlobalValue::s_robot_model = model_.get();
        auto cell = FileSystem::getInstance()->getWorkcell();
        // An ASSERT, because a test that looks up "gripper" would otherwise run on without the
        // tool, take the values from the request and fail in a misleading place.
        ASSERT_EQ(0, cell->addTcp("gripper", kToolRpy, kToolXyz, kToolMass, kToolCentroid, kToolInertia));
        ASSERT_EQ(0, cell->addCoordUser("fixture", kUserRpy, kUserXyz));
        ASSERT_EQ(0, cell->addFrame("table", "base", kFrameRpy, kFrameXyz));
    }
    void TearDown() override {
        auto cell = FileSystem::getInstance()->getWorkcell();
        // The work cell outlives the fixture, so entries left behind would still be there when the
        // next SetUp adds the same names.
        cell->deleteCoordTcp("gripper");
        cell->deleteCoordUser("fixture");
        cell->deleteFrame("table");
        // Done before the fixture's members are destroyed, because model_ then frees the object
        // the global pointer refers to.
        GlobalValue::s_robot_model = savedModel_;
        test::drainErrors();
    }

    RobotModel* savedModel_ = nullptr;
    std::unique_ptr<RobotModel> model_;
};

// Null when the task is of another type. The result is a plain pointer into the task and does not
// keep it alive.
template <class T>
T* as(const std::shared_ptr<Task>& t) {
    return dynamic_cast<T*>(t.get());
}

// getData is reached through the concrete classes, so this tries one after another and returns the
// first match, or null for a type not in the list. A newly registered move kind has to be added
// here before these tests can look into its record.
MoveData* dataOf(const std::shared_ptr<Task>& t) {
    // Every registered move kind carries the same record; reach it through
    // one of the classes that holds it.
#define BRIX_TRY(T) \
    if (auto* p = as<T>(t)) return &p->getData();
    BRIX_TRY(MovejTask) BRIX_TRY(MovelTask) BRIX_TRY(MoveArcTask) BRIX_TRY(MoveTcpTask) BRIX_TRY(MoveSPLineTask)
    BRIX_TRY(MovejPoseTask) BRIX_TRY(MoveTeachReplayTask) BRIX_TRY(Movej2Task) BRIX_TRY(MovejPose2Task)
    BRIX_TRY(MoveSplineConstTask) BRIX_TRY(MoveTeachReplayCartTask) BRIX_TRY(MovejEAxisTask)
    BRIX_TRY(Movej2EAxisTask) BRIX_TRY(MovejPoseEAxisTask) BRIX_TRY(MovejPose2EAxisTask) BRIX_TRY(MovelEAxisTask)
    BRIX_TRY(MoveArcEAxisTask) BRIX_TRY(MoveTcpEAxisTask) BRIX_TRY(MoveSPLineEAxisTask) BRIX_TRY(MoveEAxisTask)
    BRIX_TRY(MoveSingleEAxisTask) BRIX_TRY(MoveFixedTask)
#undef BRIX_TRY
    return nullptr;
}

void expectPose(const MovePose& expected, const MovePose& got, const char* what) {
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(expected[i], got[i]) << what << "[" << i << "]";
}

// Compares the members that a request can fill, not the whole record: q_eaxis_near, for one, is
// left out. A member newly read from requests needs a line here, or the tests will not notice it.
void expectSameData(const MoveData& e, const MoveData& g) {
    for (std::size_t i = 0; i < e.target_pos.size(); ++i) EXPECT_DOUBLE_EQ(e.target_pos[i], g.target_pos[i]) << "target_pos";
    expectPose(e.target_pose, g.target_pose, "target_pose");
    for (std::size_t i = 0; i < e.q_near.size(); ++i) EXPECT_DOUBLE_EQ(e.q_near[i], g.q_near[i]) << "q_near";
    EXPECT_EQ(e.use_q_near, g.use_q_near);
    EXPECT_DOUBLE_EQ(e.vel, g.vel);
    EXPECT_DOUBLE_EQ(e.acc, g.acc);
    EXPECT_DOUBLE_EQ(e.rad, g.rad);
    EXPECT_EQ(e.defined_acc, g.defined_acc);
    EXPECT_STREQ(e.tcp.name, g.tcp.name);
    expectPose(e.tcp.bias, g.tcp.bias, "tcp.bias");
    EXPECT_DOUBLE_EQ(e.tcp.mass, g.tcp.mass);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(e.tcp.centroid[i], g.tcp.centroid[i]) << "centroid";
    EXPECT_EQ(e.use_tcp, g.use_tcp);
    EXPECT_STREQ(e.wobj.name, g.wobj.name);
    expectPose(e.wobj.bias, g.wobj.bias, "wobj.bias");
    EXPECT_EQ(e.use_wobj, g.use_wobj);
    EXPECT_EQ(e.eaxis_scheme_name, g.eaxis_scheme_name);
    // The row counts must agree before the rows are compared by index. The ASSERT leaves this
    // helper only; the calling test goes on with its next case.
    ASSERT_EQ(e.eaxis_pos.size(), g.eaxis_pos.size());
    for (std::size_t i = 0; i < e.eaxis_pos.size(); ++i) expectPose(e.eaxis_pos[i], g.eaxis_pos[i], "eaxis_pos");
    EXPECT_EQ(e.eaxis_vel, g.eaxis_vel);
    EXPECT_EQ(e.single_eaxis_name, g.single_eaxis_name);
    // Looks at the result alone: none of these requests asks for a trigger, so the start trigger
    // must be left at type 0.
    EXPECT_EQ(0, g.op.start_op.type);
}

struct RequestCase {
    const char* name;
    std::string text;
    // Sets just what the request should change. Members it leaves alone are compared with their
    // defaults, so a value written where none belongs also fails the test. defined_acc starts out
    // true, which is why most cases clear it.
    std::function<void(MoveData&)> expect;  // applied to a cleared record
    bool blocking;
    // The number from the request's "id", or 0 where the request has none.
    int id;
};

TEST_F(MoveRequestTest, RequestFieldsByKind) {
    const std::vector<RequestCase> cases = {
        {"movej: six joints, percent speed, full joint acceleration",
         R"({"task":"movej","id":7,"req":{"pos":[0.1,-0.2,0.3,0,1,-1.5],"speed":50}})",
         [](MoveData& d) {
             // Six values are enough for the seven-place joint target; the last place stays 0.
             d.target_pos = {0.1, -0.2, 0.3, 0, 1, -1.5, 0};
             d.vel = 50;
             // movej takes its speed as a percentage, and its acceleration is the full 100
             // whatever the speed.
             d.acc = 100;
             d.defined_acc = false;
         },
         false, 7},
        {"movej: integers and seven joints", R"({"task":"movej","block":true,"req":{"pos":[1,2,3,4,5,6,7],"speed":1}})",
         [](MoveData& d) {
             d.target_pos = {1, 2, 3, 4, 5, 6, 7};
             d.vel = 1;
             d.acc = 100;
             d.defined_acc = false;
         },
         true, 0},
        {"movej: block given as a number is not blocking; user_defined_acc true",
         R"({"task":"movej","block":1,"req":{"pos":[0,0,0,0,0,0],"speed":10,"user_defined_acc":true}})",
         [](MoveData& d) {
             // defined_acc is not cleared here: the request gives user_defined_acc as a real true,
             // so the flag keeps its default.
             d.vel = 10;
             d.acc = 100;
         },
         false, 0},
        {"movej: user_defined_acc as a number clears the flag",
         R"({"task":"movej","req":{"pos":[0,0,0,0,0,0],"speed":10,"user_defined_acc":1}})",
         [](MoveData& d) {
             d.vel = 10;
             d.acc = 100;
             // A 1 is not the JSON value true, so it counts as not given. "block" is treated the
             // same way in the case above.
             d.defined_acc = false;
         },
         false, 0},
        {"movej: no speed reads as 0", R"({"task":"movej","req":{"pos":[0,0,0,0,0,0]}})",
         [](MoveData& d) {
             d.acc = 100;
             d.defined_acc = false;
         },
         false, 0},
        {"movejPose: no q_near, acceleration untouched", R"({"task":"movejPose","req":{"pos":[0.4,0,0.3,3.14,0,0],"speed":30}})",
         [](MoveData& d) {
             // No acceleration is expected here, so movejPose must leave the record's default in
             // place, unlike movej, which writes 100.
             d.target_pose = {0.4, 0, 0.3, 3.14, 0, 0};
             d.vel = 30;
             d.defined_acc = false;
         },
         false, 0},
        {"movejPose: a short q_near is taken and flagged",
         R"({"task":"movejPose","req":{"pos":[0,0,0,0,0,0],"speed":30,"q_near":[0.5,-0.5,1]}})",
         [](MoveData& d) {
             d.vel = 30;
             // Unlike a target, q_near may be short: the three given values fill the front, the
             // rest stay 0, and use_q_near is set all the same.
             d.q_near = {0.5, -0.5, 1, 0, 0, 0, 0};
             d.use_q_near = true;
             d.defined_acc = false;
         },
         false, 0},
        {"movej2: rad/s, ten times the speed as acceleration", R"({"task":"movej2","req":{"pos":[0,0,0,0,0,0],"speed":0.5}})",
         [](MoveData& d) {
             d.vel = 0.5;
             // Ten times the speed: 10 * 0.5 = 5.
             d.acc = 5;
             d.defined_acc = false;
         },
         false, 0},
        {"moveTcp: speed is a percent of 0.25 m/s, default Cartesian acceleration",
         R"({"task":"moveTcp","req":{"pos":[0,0,0.01,0,0,0],"speed":40}})",
         [](MoveData& d) {
             d.target_pose = {0, 0, 0.01, 0, 0, 0};
             d.vel = 0.1;  // 40 % of 0.25 m/s
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
         },
         false, 0},
        {"movel: the robot's default acceleration whatever the request says",
         R"({"task":"movel","req":{"pos":[0.4,0.1,0.3,0,0,0],"speed":0.2,"acc":9}})",
         [](MoveData& d) {
             d.target_pose = {0.4, 0.1, 0.3, 0, 0, 0};
             d.vel = 0.2;
             // The 9 in the request is ignored in favour of the robot model's 1.2.
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
         },
         false, 0},
        {"movel: a known tool comes from the work cell, the request's values ignored",
         R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"speed":0.2,"tcp":{"name":"gripper","val":[9,9,9,9,9,9],"mass":9,"centroid":[9,9,9]}}})",
         [](MoveData& d) {
             d.vel = 0.2;
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
             d.tcp.setName("gripper");
             // The nines in the request must not show up anywhere: once the work cell knows the
             // name, its values win for offset, mass and centroid alike.
             d.tcp.bias = {0.01, 0.02, 0.15, 0.1, 0.2, 0.3};  // position, then roll, pitch, yaw
             d.tcp.mass = kToolMass;
             d.tcp.centroid = {0.0, 0.0, 0.05};
             d.use_tcp = true;
         },
         false, 0},
        {"movel: an unknown tool takes the request's values",
         R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"speed":0.2,"tcp":{"name":"probe","val":[0,0,0.2,0,0,1],"mass":0.7,"centroid":[0,0.01,0.1]}}})",
         [](MoveData& d) {
             d.vel = 0.2;
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
             d.tcp.setName("probe");
             d.tcp.bias = {0, 0, 0.2, 0, 0, 1};
             d.tcp.mass = 0.7;
             d.tcp.centroid = {0, 0.01, 0.1};
             d.use_tcp = true;
         },
         false, 0},
        {"movel: an unknown tool without values keeps zeros but is used",
         R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"speed":0.2,"tcp":{"name":"probe"}}})",
         [](MoveData& d) {
             d.vel = 0.2;
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
             d.tcp.setName("probe");
             // use_tcp is set although offset, mass and centroid are all zero, because naming a
             // tool is what switches it on, not giving values for it.
             d.use_tcp = true;
         },
         false, 0},
        {"movel: a tool and a work object under empty names take the request's values and are used",
         R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"speed":0.2,"tcp":{"name":"","val":[0,0,0.1,0,0,0],"mass":0.5},"user":{"name":"","val":[1,0,0]}}})",
         [](MoveData& d) {
             d.vel = 0.2;
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
             d.tcp.setName("");
             d.tcp.bias = {0, 0, 0.1, 0, 0, 0};
             d.tcp.mass = 0.5;
             d.use_tcp = true;
             d.wobj.setName("");
             d.wobj.bias = {1, 0, 0, 0, 0, 0};
             d.use_wobj = true;
         },
         false, 0},
        // Range and rates are the task's own check at submission (below).
        {"movej: a joint beyond a turn and a speed above 100 % are read as given",
         R"({"task":"movej","req":{"pos":[7,0,0,0,0,0,-7],"speed":150}})",
         [](MoveData& d) {
             // A full turn is about 6.283 rad, so 7 and -7 lie beyond it; the reader still stores
             // them unchanged, and neither clips nor wraps them.
             d.target_pos = {7, 0, 0, 0, 0, 0, -7};
             d.vel = 150;
             d.acc = 100;
             d.defined_acc = false;
         },
         false, 0},
        {"movejPose2: a plain frame of the cell serves as work object",
         R"({"task":"movejPose2","req":{"pos":[0,0,0,0,0,0],"speed":1,"user":{"name":"table","val":[9,9,9,9,9,9]}}})",
         [](MoveData& d) {
             d.vel = 1;
             d.acc = 10;
             d.defined_acc = false;
             d.wobj.setName("table");
             // "table" is not a user frame, but the name is still found among the plain frames.
             // The position comes first and then the rotation, so the yaw of 1.0 ends up last.
             d.wobj.bias = {0.5, 0, 0, 0, 0, 1.0};
             d.use_wobj = true;
         },
         false, 0},
        {"movejPose: a user frame of the cell", R"({"task":"movejPose","req":{"pos":[0,0,0,0,0,0],"speed":1,"user":{"name":"fixture"}}})",
         [](MoveData& d) {
             d.vel = 1;
             d.defined_acc = false;
             d.wobj.setName("fixture");
             d.wobj.bias = {0.3, 0.2, 0, 0, 0, 0.5};
             d.use_wobj = true;
         },
         false, 0},
        {"movejPose: an unknown work object takes the request's values; names are case-sensitive",
         R"({"task":"movejPose","req":{"pos":[0,0,0,0,0,0],"speed":1,"user":{"name":"Fixture","val":[1,2,3]}}})",
         [](MoveData& d) {
             d.vel = 1;
             d.defined_acc = false;
             // "Fixture" does not match the cell's "fixture", so the request's three numbers are
             // used and the rotation stays 0.
             d.wobj.setName("Fixture");
             d.wobj.bias = {1, 2, 3, 0, 0, 0};
             d.use_wobj = true;
         },
         false, 0},
        {"movejEAxis: rows shorter than six, no scheme speeds",
         R"({"task":"movejEAxis","req":{"pos":[0,0,0,0,0,0],"speed":20,"eaxis_scheme_name":["rail","turn"],"eaxis_pos":[[1.5],[2.5,-1]],"eaxis_vel":[5,5],"q_eaxis_near":[[1]],"eaxis_motion_type":1}})",
         [](MoveData& d) {
             d.vel = 20;
             // The external-axis form takes ten times the speed, 10 * 20 = 200, where plain movej
             // would give 100.
             d.acc = 200;
             d.defined_acc = false;
             d.eaxis_scheme_name = {"rail", "turn"};
             d.eaxis_pos = {MovePose{1.5, 0, 0, 0, 0, 0}, MovePose{2.5, -1, 0, 0, 0, 0}};
             // The request's 5 and 5 are dropped for this kind, but the list still gets one zero
             // for each scheme, so its length matches the scheme names.
             d.eaxis_vel = {0, 0};
         },
         false, 0},
        {"movej2EAxis: rad/s", R"({"task":"movej2EAxis","req":{"pos":[0,1,0,0,0,0],"speed":0.3}})",
         [](MoveData& d) {
             d.target_pos = {0, 1, 0, 0, 0, 0, 0};
             d.vel = 0.3;
             d.acc = 3;
             d.defined_acc = false;
         },
         false, 0},
        {"movejPoseEAxis: percent, q_near and tool",
         R"({"task":"movejPoseEAxis","req":{"pos":[0,0,0,0,0,0],"speed":30,"q_near":[1],"tcp":{"name":"gripper"}}})",
         [](MoveData& d) {
             d.vel = 30;
             // Ten times the percentage again, 10 * 30 = 300, while movejPose without external
             // axes leaves the acceleration alone.
             d.acc = 300;
             d.defined_acc = false;
             d.q_near[0] = 1;
             d.use_q_near = true;
             d.tcp.setName("gripper");
             d.tcp.bias = {0.01, 0.02, 0.15, 0.1, 0.2, 0.3};
             d.tcp.mass = kToolMass;
             d.tcp.centroid = {0.0, 0.0, 0.05};
             d.use_tcp = true;
         },
         false, 0},
        {"movelEAxis: default Cartesian acceleration", R"({"task":"movelEAxis","req":{"pos":[0,0,0,0,0,0],"speed":0.1,"user_defined_acc":true}})",
         [](MoveData& d) {
             d.vel = 0.1;
             // defined_acc keeps its default of true because the request asks for it, yet the
             // acceleration is still the robot's own.
             d.acc = kDefaultCartAcc;
         },
         false, 0},
        {"moveTcpEAxis: full percent is 0.25 m/s", R"({"task":"moveTcpEAxis","req":{"pos":[0,0,0,0,0,0],"speed":100}})",
         [](MoveData& d) {
             // 100 % of 0.25 m/s.
             d.vel = 0.25;
             d.acc = kDefaultCartAcc;
             d.defined_acc = false;
         },
         false, 0},
        {"moveEAxis: scheme speeds from the request, defined_acc stays set",
         R"({"task":"moveEAxis","req":{"eaxis_scheme_name":["rail","turn"],"eaxis_pos":[[1],[2]],"eaxis_vel":[0.1,0.2],"speed":7}})",
         [](MoveData& d) {
             d.eaxis_scheme_name = {"rail", "turn"};
             d.eaxis_pos = {MovePose{1, 0, 0, 0, 0, 0}, MovePose{2, 0, 0, 0, 0, 0}};
             // Here the scheme speeds are taken from the request, unlike movejEAxis. The "speed"
             // of 7 has no place in this kind, so vel is expected to stay at its default.
             d.eaxis_vel = {0.1, 0.2};
         },
         false, 0},
        {"moveSingleEAxis: one scheme, one axis, one row",
         R"({"task":"moveSingleEAxis","req":{"eaxis_scheme_name":"rail","eaxis_name":"rail_1","eaxis_pos":0.75,"eaxis_vel":0.05}})",
         [](MoveData& d) {
             // This kind sends single values where the others send lists. They are stored as lists
             // of one, so the record has the same shape for both.
             d.eaxis_scheme_name = {"rail"};
             d.single_eaxis_name = "rail_1";
             d.eaxis_pos = {MovePose{0.75, 0, 0, 0, 0, 0}};
             d.eaxis_vel = {0.05};
         },
         false, 0},
        {"moveArc: the request is not read", R"({"task":"moveArc","id":3,"req":{"pos":[1,2,3,4,5,6],"speed":0.5}})",
         [](MoveData&) {}, false, 3},
        {"movefixed: the request is not read", R"({"task":"movefixed","req":{"speed":"fast"}})", [](MoveData&) {},
         false, 0},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 8 is the length of the text "task":" with its quotes and colon, so pos lands on the
        // first letter of the name, and the search for the next quote ends it. The cases must
        // therefore write the key without spaces.
        auto pos = c.text.find("\"task\":\"") + 8;
        const std::string name = c.text.substr(pos, c.text.find('"', pos) - pos);
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(name);
        ASSERT_NE(nullptr, t);
        // For movefixed this also proves that "req" is not looked at: its speed is a text, which
        // makes a movej request throw.
        ASSERT_NO_THROW(t->fromString(c.text));
        EXPECT_EQ(name, t->getName());
        EXPECT_EQ(c.blocking ? Task::Block : Task::NonBlock, t->block.load());
        EXPECT_EQ(c.id, t->getTaskId());
        // Starts from a default record, not from a copy of the result, so that leftovers in the
        // task cannot hide in both sides.
        MoveData expected;
        c.expect(expected);
        MoveData* got = dataOf(t);
        ASSERT_NE(nullptr, got);
        expectSameData(expected, *got);
    }
}

TEST_F(MoveRequestTest, WithoutLoadedMotionParametersALinearMoveGetsNoAccelerationAndIsRefused) {
    // Stands for a robot whose parameters are not loaded. TearDown puts the earlier pointer back
    // whatever happens here.
    GlobalValue::s_robot_model = nullptr;
    std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("movel");
    t->fromString(R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"speed":0.2}})");
    // Reading must get by without a model: the acceleration becomes 0, and the check below then
    // stops the move instead of letting it run with no acceleration.
    EXPECT_EQ(0.0, dataOf(t)->acc);
    EXPECT_FALSE(t->checkValid());
}

// The websocket leaves speed, acceleration and radius to the move's own
// check at submission: a request is read as given and refused there.
TEST_F(MoveRequestTest, RatesReadAsGivenMeetTheMovesOwnCheck) {
    const struct {
        const char* kind;
        const char* text;
    } cases[] = {
        {"movej", R"({"task":"movej","req":{"pos":[0,0,0,0,0,0],"speed":150}})"},                     // above 100 %
        {"movel", R"({"task":"movel","req":{"pos":[0.4,0,0.3,0,0,0],"speed":6}})"},  // above 5 m/s
        {"movejPose2", R"({"task":"movejPose2","req":{"pos":[0,0,0,0,0,0],"speed":9}})"},             // above 500 deg/s (8.73 rad/s)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(c.kind);
        ASSERT_NE(nullptr, t);
        // The read has to succeed for the test to mean anything; a throw here would show the limit
        // being applied in the reader and not in the move.
        ASSERT_NO_THROW(t->fromString(c.text));
        EXPECT_FALSE(t->checkValid());
    }
}

// The kind is kept apart from the text because some of the texts have no usable task name, so it
// cannot be cut out of them as in the cases above.
struct RefusedCase {
    const char* name;
    const char* kind;  // the prototype the request is read into
    std::string text;
};

TEST_F(MoveRequestTest, RefusedRequestsChangeNothing) {
    // A name this long is refused outright and not shortened, since a cut name could match another
    // tool.
    const std::string longName(32, 'n');
    // Too many values are refused in every list here. Too few are refused for a target, which
    // needs the whole arm or the whole pose, and for scheme rows and speeds, which must cover the
    // schemes; a short q_near, tool offset or single row is filled up with zeros instead.
    const std::vector<RefusedCase> cases = {
        {"not JSON", "movel", R"({"task":"movel","req":{)"},
        {"no task name", "movel", R"({"id":1,"req":{"speed":1}})"},
        {"task name not a text", "movel", R"({"task":5,"req":{"speed":1}})"},
        {"req not an object", "movel", R"({"task":"movel","req":[1,2]})"},
        {"a scheme name that is a number", "movelEAxis", R"({"task":"movelEAxis","req":{"pos":[0,0,0,0,0,0],"eaxis_scheme_name":[3],"eaxis_pos":[[1]]}})"},
        {"a tool without a name", "movel", R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"tcp":{"val":[0,0,0,0,0,0]}}})"},
        {"a tool name that is a number", "movel", R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"tcp":{"name":12}}})"},
        {"a tool name of 32 characters", "movel", R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"tcp":{"name":")" + longName + R"("}}})"},
        {"a work-object name of 40 characters", "movel", R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"user":{"name":")" + std::string(40, 'u') + R"("}}})"},
        {"a joint target of eight values", "movej", R"({"task":"movej","req":{"pos":[1,2,3,4,5,6,7,8],"speed":1}})"},
        // A target that leaves out a joint of the arm or a value of the pose
        // names no place to move to.
        {"a joint target of five values", "movej", R"({"task":"movej","req":{"pos":[1,2,3,4,5],"speed":1}})"},
        {"an empty joint target", "movej", R"({"task":"movej","req":{"pos":[],"speed":1}})"},
        {"a joint move without a target", "movej2", R"({"task":"movej2","req":{"speed":0.5}})"},
        {"an external-axis joint move without the arm's target", "movejEAxis", R"({"task":"movejEAxis","req":{"eaxis_scheme_name":["a"],"eaxis_pos":[[1]],"speed":20}})"},
        {"a pose target of three values", "movel", R"({"task":"movel","req":{"pos":[0.4,0.1,0.3],"speed":0.1}})"},
        {"a pose move without a target", "movejPose", R"({"task":"movejPose","req":{"speed":20}})"},
        {"a tool-frame move of five offsets", "moveTcp", R"({"task":"moveTcp","req":{"pos":[0,0,0.01,0,0],"speed":40}})"},
        {"a pose target of seven values", "movel", R"({"task":"movel","req":{"pos":[1,2,3,4,5,6,7],"speed":1}})"},
        {"a q_near of eight values", "movejPose", R"({"task":"movejPose","req":{"pos":[0,0,0,0,0,0],"q_near":[1,2,3,4,5,6,7,8],"speed":1}})"},
        {"a tool offset of seven values", "movel", R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"tcp":{"name":"probe","val":[1,2,3,4,5,6,7]}}})"},
        {"a centroid of four values", "movel", R"({"task":"movel","req":{"pos":[0,0,0,0,0,0],"tcp":{"name":"probe","centroid":[1,2,3,4]}}})"},
        {"a scheme row of seven values", "movejEAxis", R"({"task":"movejEAxis","req":{"eaxis_scheme_name":["a"],"eaxis_pos":[[1,2,3,4,5,6,7]]}})"},
        {"fewer rows than schemes", "movejEAxis", R"({"task":"movejEAxis","req":{"eaxis_scheme_name":["a","b"],"eaxis_pos":[[1]]}})"},
        {"schemes without rows", "movejEAxis", R"({"task":"movejEAxis","req":{"eaxis_scheme_name":["a"]}})"},
        {"fewer scheme speeds than schemes", "moveEAxis", R"({"task":"moveEAxis","req":{"eaxis_scheme_name":["a","b"],"eaxis_pos":[[1],[2]],"eaxis_vel":[1]}})"},
        {"more schemes than a move holds", "moveEAxis", R"({"task":"moveEAxis","req":{"eaxis_scheme_name":["a","b","c","d"],"eaxis_pos":[[1],[2],[3],[4]],"eaxis_vel":[1,1,1,1]}})"},
        {"a speed given as text", "movej", R"({"task":"movej","req":{"speed":"50"}})"},
        {"a target given as text", "movej", R"({"task":"movej","req":{"pos":"home","speed":50}})"},
        {"a target holding text", "movej", R"({"task":"movej","req":{"pos":[1,"x"],"speed":50}})"},
        {"a single axis without its name", "moveSingleEAxis", R"({"task":"moveSingleEAxis","req":{"eaxis_scheme_name":"rail","eaxis_pos":1}})"},
        {"a single axis whose scheme is a list", "moveSingleEAxis", R"({"task":"moveSingleEAxis","req":{"eaxis_scheme_name":["rail"],"eaxis_name":"r"}})"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(c.kind);
        ASSERT_NE(nullptr, t);
        // Taken before the read, so that a request that fails halfway, for example with a good
        // target and then a bad tool, can be shown to have left nothing behind. Reading must check
        // the whole request before it writes to the task.
        const std::string before = t->getDescribe();
        // The callers' contract is std::logic_error for malformed JSON and for wrong contents
        // alike; another exception type fails the test.
        EXPECT_THROW(t->fromString(c.text), std::logic_error);
        EXPECT_EQ(before, t->getDescribe()) << "the record is untouched";
        EXPECT_EQ(c.kind, t->getName()) << "the header is untouched";
        // The request without a task name does carry an id of 1, so this also shows that the
        // header is not taken over piece by piece.
        EXPECT_EQ(0, t->getTaskId());
        EXPECT_EQ(Task::NonBlock, t->block.load());
    }
}

// The form the other creators (script functions, RPC) use on their own
// request object.
TEST_F(MoveRequestTest, ToolAndWorkObjectOfARequestObject) {
    rapidjson::Document req;
    req.Parse(R"({"tcp":{"name":"gripper","val":[9,9,9,9,9,9]},"user":{"name":"nowhere","val":[1,2,3,4,5,6]}})");
    ASSERT_FALSE(req.HasParseError());
    MoveData d;
    // The template arguments are the main type and subtype listed further down for movejPoseEAxis.
    // The request has both outcomes in it: a tool the cell knows, whose nines are ignored, and a
    // work object it does not know, whose values are used.
    ParseObj<2, 27>::parseTcpAndWobj(req, d);
    MoveData expected;
    expected.tcp.setName("gripper");
    expected.tcp.bias = {0.01, 0.02, 0.15, 0.1, 0.2, 0.3};
    expected.tcp.mass = kToolMass;
    expected.tcp.centroid = {0.0, 0.0, 0.05};
    expected.use_tcp = true;
    expected.wobj.setName("nowhere");
    expected.wobj.bias = {1, 2, 3, 4, 5, 6};
    expected.use_wobj = true;
    // Also proves that the call touches nothing but tool and work object, since target, speed and
    // the rest must still equal a default record.
    expectSameData(expected, d);

    rapidjson::Document none;
    none.Parse("{}");
    MoveData untouched;
    // A request without "tcp" and "user" is valid, and the flags stay off so that the move does
    // not switch to a frame nobody named.
    ParseObj<2, 3>::parseTcpAndWobj(none, untouched);
    EXPECT_FALSE(untouched.use_tcp);
    EXPECT_FALSE(untouched.use_wobj);
}

TEST_F(MoveRequestTest, CopiesOfAPrototypeAreIndependent) {
    std::shared_ptr<Task> first = TaskBeanFactory::createTaskByName("movel");
    std::shared_ptr<Task> second = TaskBeanFactory::createTaskByName("movel");
    ASSERT_NE(nullptr, first);
    // getId differs between the copies without any request being read, whereas getTaskId is the
    // number a request brings along and is 0 until then.
    EXPECT_NE(first->getId(), second->getId());
    first->fromString(R"({"task":"movel","id":4,"req":{"pos":[1,1,1,0,0,0],"speed":0.3,"tcp":{"name":"gripper"}}})");
    EXPECT_EQ(0.0, dataOf(second)->vel);
    EXPECT_FALSE(dataOf(second)->use_tcp);
    // Made after the first copy was filled, unlike the second, so this one would show values that
    // had leaked into the prototype itself.
    std::shared_ptr<Task> third = TaskBeanFactory::createTaskByName("movel");
    EXPECT_EQ(0.0, dataOf(third)->target_pose[0]) << "the prototype was never filled";
    EXPECT_EQ(0, third->getTaskId());
    // The task's own shared pointer must lead to this copy. One carried over from the prototype
    // would make code that uses getSelf act on the wrong object.
    EXPECT_EQ(third.get(), as<MovelTask>(third)->getSelf().get());
}

TEST_F(MoveRequestTest, EveryRegisteredMoveKindHasItsType) {
    struct Kind {
        const char* name;
        int sub;
    };
    // The numbers are not consecutive, and other code is selected by them, as in ParseObj<2, 27>
    // above, so they are spelled out here rather than taken from the classes under test.
    const Kind kinds[] = {
        {"movej", 2},           {"movel", 3},           {"moveArc", 4},          {"moveTcp", 6},
        {"moveSPLine", 7},      {"movejPose", 9},       {"moveTeachReplay", 13}, {"movej2", 17},
        {"movejPose2", 18},     {"moveSplineConst", 21}, {"moveTeachReplayCart", 24}, {"movejEAxis", 25},
        {"movej2EAxis", 26},    {"movejPoseEAxis", 27}, {"movejPose2EAxis", 28}, {"movelEAxis", 29},
        {"moveArcEAxis", 30},   {"moveTcpEAxis", 31},   {"moveSPLineEAxis", 32}, {"moveEAxis", 33},
        {"moveSingleEAxis", 34}, {"movefixed", 39},
    };
    for (const Kind& k : kinds) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(k.name);
        ASSERT_NE(nullptr, t) << k.name;
        EXPECT_EQ(2, t->getMainTaskType()) << k.name;
        EXPECT_EQ(k.sub, t->getSubtaskType()) << k.name;
        EXPECT_EQ(k.name, t->getName());
        // Keeps dataOf complete: a kind missing from its list of classes fails here with its name.
        EXPECT_NE(nullptr, dataOf(t)) << k.name;
    }
    // Unknown names give null and not an exception, and case counts: "movej" exists, "MoveJ" does
    // not.
    EXPECT_EQ(nullptr, TaskBeanFactory::createTaskByName("moveWobj"));
    EXPECT_EQ(nullptr, TaskBeanFactory::createTaskByName("MoveJ"));
}

}  // namespace
}  // namespace rc::control

namespace rc::control {
namespace {

// The catalogue's form of a planned move is the one the move reads its
// request with: the same request read through the row's form and by the
// move itself gives the same record, for every row that has a form. The
// request's fields tell the forms apart (joint or pose target, schemes,
// speed, acceleration, frames).
TEST_F(MoveRequestTest, EachMoveRowsFormReadsTheRequestAsTheMoveDoes) {
    TaskBeanFactory::init();
    // One text for all the forms. The six numbers in "pos" can be read as joints or as a pose, and
    // there is one row for the one scheme, so no form refuses it for a missing part. The forms
    // differ in what they take from it.
    const std::string text =
        R"({"task":"move","id":3,"req":{"pos":[0.1,-0.2,0.3,0.4,0.5,-0.6],"speed":20,"acc":40,)"
        R"("q_near":[0.1,0.2,0.3,0.4,0.5,0.6],"eaxis_scheme_name":["s"],"eaxis_pos":[[0.5]]}})";
    int rows = 0;
    for (const TaskRow& row : taskCatalogue()) {
        // Rows without a form have no request reading to compare, so they are passed over and not
        // counted.
        if (!row.form) continue;
        SCOPED_TRACE(row.name);
        ++rows;
        // Two separate tasks of the same kind, so each reading starts from the same defaults and
        // neither can see what the other wrote.
        const std::shared_ptr<Task> byTask = TaskBeanFactory::createTaskByName(row.name);
        const std::shared_ptr<Task> byForm = TaskBeanFactory::createTaskByName(row.name);
        ASSERT_NE(dataOf(byTask), nullptr);
        byTask->fromString(text);
        // A reference into byForm, filled in the callback below. Nothing is read through byForm's
        // own fromString, so the two results come from different routes.
        MoveData& expected = *dataOf(byForm);
        readRequestObject(text, [&](const MoveRequest& req) { readPlannedMove(req, expected, *row.form); });
        expectSameData(expected, *dataOf(byTask));
    }
    // Without this count the test would pass even if no row had a form and the loop compared
    // nothing. It has to be changed when a row gains or loses one.
    EXPECT_EQ(rows, 12);
}

}  // namespace
}  // namespace rc::control
