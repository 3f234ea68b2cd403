// The tool and user frame tasks, the payload and the user frame's offset:
// what each request reads or refuses, what a run writes into the robot
// model's frame record, the sensors' re-zeroing to the load model, and the
// texts the dispatcher logs.
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/FrameLinks.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/frame/ToolLoadRefresh.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Six = std::array<double, 6>;
using Three = std::array<double, 3>;
// Gravity put into the frame record by SetUp and used by weightOnFlange for its expected wrenches.
// The mounting tests work with 9.8 instead, because a run of the mounting task replaces the
// record's gravity with one of that magnitude.
constexpr double kG = 9.81;
// An absolute tolerance, applied alike to metres, radians, newtons and newton metres wherever
// expectSix compares two sets of six.
constexpr double kTol = 1e-9;

// Keeps the last wrench handed over for each side and counts the calls, so a test can compare the
// values and also see how often a refresh happened. One refresh gives two calls, one for each
// side.
class RecordingSensors : public ForceSensorZeroing {
public:
    // A side that is not kEnd is stored as the base side, so the two wrenches are told apart by
    // this one comparison.
    void setForceValue(ForceSensorSide side, const Six& wrench) override {
        (side == ForceSensorSide::kEnd ? end : base) = wrench;
        ++calls;
    }
    Six end{}, base{};
    int calls = 0;
};

// A robot model whose main chain is one revolute joint with no length and
// no mass: at rest at q = 0 the flange frame is the base frame, so the
// wrenches of a load follow from statics alone.
class FrameTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The code under test reaches the model, the joint count and the scheme list through
        // process-wide globals. Their earlier values are kept here and put back in TearDown, so
        // that tests running later in the same process do not see this fixture's objects.
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        saved_joints = GlobalValue::s_joint_count.load();
        // One joint, to agree with the single segment added to the chain below and with the one
        // joint status that is set to rest.
        GlobalValue::s_joint_count = 1;
        saved_schemes = GlobalValue::s_eaxis_scheme_vec;
        GlobalValue::s_eaxis_scheme_vec.clear();
        // Wherever this fixture or a test changes the scheme vector, the same pair of calls
        // follows: publish, then take. Keep the pair together and in this order when adding
        // another change, so that the lists taken up match the vector.
        publishEAxisSchemeLists();
        (void)takeEAxisSchemeLists();
        saved_eaxis_user = GlobalValue::s_isEaxisUser.load();
        // The arm at rest at zero.
        JointStatus& joint = GlobalValue::s_data_robot.joints[0];
        // Zero position makes the flange frame coincide with the base frame, which the expected
        // wrenches take for granted. Zero velocity and acceleration keep motion forces out of the
        // reading, leaving weight alone.
        relaxedStore(joint.position, 0.0f);
        relaxedStore(joint.velocity, 0.0f);
        relaxedStore(joint.acceleration, 0.0f);
        chain.addSegment(v::kdl::Segment());
        model.chain = &chain;
        // The two names set here serve as markers: tests of refused requests, and the mounting
        // test, look for "flange" afterwards to show that the tool frame was not written. A test
        // that needs other fields filled changes them through editFrames.
        RobotModel::CoordinateRecord record;
        record.gravity = {0.0, 0.0, -kG};
        record.tool.coordinate.name = "flange";
        record.userCoordinate().name = "base";
        model.coordinate.publish(record);
        FrameLinks::setSensors(&sensors);
        TaskBeanFactory::init();
    }
    void TearDown() override {
        // The sensors, the model and the chain are members of the fixture and are destroyed after
        // TearDown, while the globals live on. The pointers to them therefore have to be taken out
        // here.
        FrameLinks::setSensors(nullptr);
        GlobalValue::s_robot_model = saved_model;
        GlobalValue::s_joint_count = saved_joints;
        GlobalValue::s_eaxis_scheme_vec = saved_schemes;
        publishEAxisSchemeLists();
        (void)takeEAxisSchemeLists();
        GlobalValue::s_isEaxisUser = saved_eaxis_user;
    }
    // Returns a copy of the current record. The reader is a temporary that ends with the
    // statement, so its pin on a slot is released at once and a caller holding the copy does not
    // block later publishes.
    RobotModel::CoordinateRecord frames() const { return *model.coordinate.read(); }
    // Changes the current record and publishes the result, so fields the callback leaves alone
    // keep their values. The update reports false when it cannot publish; the assertion then ends
    // this helper, but not the test that called it.
    void editFrames(const std::function<void(RobotModel::CoordinateRecord&)>& edit) {
        ASSERT_TRUE(model.coordinate.update(edit));
    }
    // Builds a task the way a request does: a copy from the factory by name, then fromString
    // through the base class, so the task's own type decides what is read from the text. The
    // result is null when the created task is not a T. An exception from fromString passes on to
    // the test.
    template <class T>
    std::shared_ptr<T> byName(const char* name, const std::string& request) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        task->fromString(request);
        return std::dynamic_pointer_cast<T>(task);
    }

    RobotModel model;
    v::kdl::Chain chain;
    RecordingSensors sensors;
    RobotModel* saved_model = nullptr;
    int saved_joints = 0;
    std::vector<std::shared_ptr<EAxisScheme>> saved_schemes;
    bool saved_eaxis_user = false;
};

// Compares component by component and goes on after a mismatch, so a failure lists all the wrong
// entries with their index. Angles are compared as plain numbers: 3 and 3 - 2 pi would count as
// different although they are the same turn.
void expectSix(const Six& expect, const Six& got, const char* what) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(expect[i], got[i], kTol) << what << " [" << i << "]";
}

// ---- reading the tool frame request ----

struct TcpRequestCase {
    // Becomes part of the generated test's name, so it has to be unique within the suite and made
    // of letters and digits.
    const char* name;
    // The rest of the JSON text after kHead, including the brace that closes the whole object.
    const char* request;
    // When false, the expected values below are not looked at, which is why the refused rows leave
    // them out.
    bool accepted;
    Three xyz{};
    double mass = 0.0;
    Six inertia{};
    int id = 0;
    bool blocking = false;
};

class TcpRequestTest : public FrameTasksTest, public ::testing::WithParamInterface<TcpRequestCase> {};

// Opens the object and ends with a comma, so each row has to continue with a member. With the
// request "id":1} the full text is {"task":"setCoordTcp","id":1}.
constexpr const char* kHead = R"({"task":"setCoordTcp",)";

TEST_P(TcpRequestTest, ReadsTheRequestByTheSharedRules) {
    const TcpRequestCase& c = GetParam();
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setCoordTcp");
    auto tcp = std::dynamic_pointer_cast<SetCoordTcpTask>(task);
    ASSERT_TRUE(tcp);
    const std::string text = std::string(kHead) + c.request;
    if (!c.accepted) {
        // A refused request must leave the task as it was created. The row ShortPosition shows the
        // point: its name is valid and comes first in the text, yet the name is still empty after
        // the throw, so it is not stored ahead of the check on the lists.
        EXPECT_THROW(tcp->fromString(text), std::exception);
        EXPECT_STREQ("", tcp->name.c_str());
        EXPECT_EQ(0.0, tcp->xyz[0]);
        return;
    }
    ASSERT_NO_THROW(tcp->fromString(text));
    EXPECT_STREQ("gripper", tcp->name.c_str());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c.xyz[i], tcp->xyz[i]);
    EXPECT_DOUBLE_EQ(c.mass, tcp->mass);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(c.inertia[i], tcp->inertiatensor[i]);
    EXPECT_EQ(c.id, tcp->getTaskId());
    // Blocking is taken from a JSON true alone. The text "true" and the number 1 are accepted
    // without an error but leave the task non-blocking.
    EXPECT_EQ(c.blocking, tcp->block.load() == Task::Block);
}

// The expected tensor for a request without an inertia list: its absence is no error and reads as
// six zeros.
constexpr Six kNoInertia{};
// Six different values, so that two entries read in the wrong order would show up.
constexpr Six kInertia{1, 2, 3, 4, 5, 6};

// The rows fix these rules: the name must be present and be text; xyz, the centroid and, when
// given, the inertia must hold at least their full count of numbers; surplus values are dropped,
// so [1,2,3,4,5] reads as 1, 2, 3. The id, the block flag, the mass and the inertia may be missing
// and then read as zero or non-blocking.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpRequestTest,
    ::testing::Values(
        TcpRequestCase{"Full",
                       R"("id":7,"block":true,"req":{"name":"gripper","xyz":[0.1,0.2,0.3],"rpy":[0,0,1.5],)"
                       R"("mass":1.5,"centroid":[0,0,0.05],"inertiatensor":[1,2,3,4,5,6]}})",
                       true, {0.1, 0.2, 0.3}, 1.5, kInertia, 7, true},
        TcpRequestCase{"IntegersAndNoInertia",
                       R"("id":2,"req":{"name":"gripper","xyz":[1,2,3],"rpy":[0,0,0],"mass":2,"centroid":[0,0,0]}})",
                       true, {1, 2, 3}, 2.0, kNoInertia, 2, false},
        TcpRequestCase{"ExtraValuesIgnored",
                       R"("req":{"name":"gripper","xyz":[1,2,3,4,5],"rpy":[0,0,0,9],"centroid":[0,0,0,0],)"
                       R"("inertiatensor":[1,2,3,4,5,6,7]}})",
                       true, {1, 2, 3}, 0.0, kInertia, 0, false},
        TcpRequestCase{"BlockAsTextIsNotBlocking",
                       R"("block":"true","req":{"name":"gripper","xyz":[0,0,0],"rpy":[0,0,0],"centroid":[0,0,0]}})",
                       true, {0, 0, 0}, 0.0, kNoInertia, 0, false},
        TcpRequestCase{"BlockAsNumberIsNotBlocking",
                       R"("block":1,"req":{"name":"gripper","xyz":[0,0,0],"rpy":[0,0,0],"centroid":[0,0,0]}})",
                       true, {0, 0, 0}, 0.0, kNoInertia, 0, false},
        TcpRequestCase{"NoName", R"("req":{"xyz":[0,0,0],"rpy":[0,0,0],"centroid":[0,0,0]}})", false},
        TcpRequestCase{"NameNotText", R"("req":{"name":3,"xyz":[0,0,0],"rpy":[0,0,0],"centroid":[0,0,0]}})", false},
        TcpRequestCase{"ShortPosition", R"("req":{"name":"gripper","xyz":[0,0],"rpy":[0,0,0],"centroid":[0,0,0]}})",
                       false},
        TcpRequestCase{"NoCentroid", R"("req":{"name":"gripper","xyz":[0,0,0],"rpy":[0,0,0]}})", false},
        TcpRequestCase{"ShortInertia",
                       R"("req":{"name":"gripper","xyz":[0,0,0],"rpy":[0,0,0],"centroid":[0,0,0],)"
                       R"("inertiatensor":[1,2]}})",
                       false},
        TcpRequestCase{"TextInList", R"("req":{"name":"gripper","xyz":[0,"a",0],"rpy":[0,0,0],"centroid":[0,0,0]}})",
                       false},
        TcpRequestCase{"NoReq", R"("id":1})", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTasksTest, NamesUpTo31BytesFitAndLongerOrCutOnesAreRefusedWithTheirReason) {
    const std::string name31(31, 'n');
    auto user = byName<SetCoordUserTask>(
        "setCoordUser", R"({"task":"setCoordUser","req":{"name":")" + name31 + R"(","xyz":[0,0,0],"rpy":[0,0,0]}})");
    ASSERT_TRUE(user);
    EXPECT_EQ(name31, user->name.c_str());
    // Running the task as well shows that the longest permitted name also reaches the frame record
    // uncut, not just the task's own field.
    user->run(nullptr);
    EXPECT_EQ(name31, frames().userCoordinate().name);

    // The field ends the name at its first zero: a name holding one would be
    // stored as another, shorter one.
    const struct {
        std::string name;  // as JSON text
        const char* why;
    } refused[] = {
        {name31 + "x", R"("name" is longer than 31 bytes)"},
        {R"(tool\u00001)", R"("name" holds a zero byte)"},
        {R"(\u0000)", R"("name" holds a zero byte)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setCoordUser");
        auto frame = std::dynamic_pointer_cast<SetCoordUserTask>(task);
        ASSERT_TRUE(frame);
        try {
            frame->fromString(R"({"task":"setCoordUser","req":{"name":")" + c.name + R"(","xyz":[0,0,0],"rpy":[0,0,0]}})");
            // Without this line a request that is wrongly accepted would skip the catch block, and
            // with it the comparison of the reason.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_STREQ(c.why, e.what());
        }
        EXPECT_STREQ("", frame->name.c_str());
    }
}

TEST_F(FrameTasksTest, TwoCopiesOfOnePrototypeKeepTheirOwnValues) {
    auto a = byName<SetCoordUserTask>("setCoordUser",
                                      R"({"task":"setCoordUser","req":{"name":"a","xyz":[1,0,0],"rpy":[0,0,0]}})");
    // The second request is read before the first task is checked. If both tasks shared the
    // prototype's storage, a would now show the name "b" and the x value 2.
    auto b = byName<SetCoordUserTask>("setCoordUser",
                                      R"({"task":"setCoordUser","req":{"name":"b","xyz":[2,0,0],"rpy":[0,0,0]}})");
    EXPECT_STREQ("a", a->name.c_str());
    EXPECT_EQ(1.0, a->xyz[0]);
    EXPECT_STREQ("b", b->name.c_str());
    EXPECT_EQ(2.0, b->xyz[0]);
}

// ---- validity ----

// Every number the tool task carries is held to the model's bounds; the
// bounds themselves are PhysicalBoundsTest's table.
TEST_F(FrameTasksTest, AToolOutsideTheModelsBoundsIsRefusedBeforeItRuns) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. They can use
        // kNaN and kInf without a capture because both are constexpr; a bound computed at run time
        // would not compile here.
        void (*edit)(SetCoordTcpTask&);
        bool valid;
    };
    // Each row changes one field of a default task, and the default itself is valid, so the row's
    // result comes from that field. The limits are inclusive: 10.0 m passes and 10.001 m does not.
    // A mass of 1e308 is finite but above the upper bound. Of the six inertia values, index 5 lies
    // on the diagonal and may not be negative, while index 1 lies off it and may.
    const Case cases[] = {
        {"negative mass", [](SetCoordTcpTask& t) { t.mass = -0.5; }, false},
        {"zero mass", [](SetCoordTcpTask& t) { t.mass = 0.0; }, true},
        {"positive mass", [](SetCoordTcpTask& t) { t.mass = 3.0; }, true},
        {"NaN mass", [](SetCoordTcpTask& t) { t.mass = kNaN; }, false},
        {"1e308 mass", [](SetCoordTcpTask& t) { t.mass = 1e308; }, false},
        {"NaN x", [](SetCoordTcpTask& t) { t.xyz[0] = kNaN; }, false},
        {"z 10 m", [](SetCoordTcpTask& t) { t.xyz[2] = 10.0; }, true},
        {"z past 10 m", [](SetCoordTcpTask& t) { t.xyz[2] = 10.001; }, false},
        {"infinite rz", [](SetCoordTcpTask& t) { t.rpy[2] = kInf; }, false},
        {"NaN centre", [](SetCoordTcpTask& t) { t.centroid[1] = kNaN; }, false},
        {"NaN inertia", [](SetCoordTcpTask& t) { t.inertiatensor[4] = kNaN; }, false},
        {"negative Izz", [](SetCoordTcpTask& t) { t.inertiatensor[5] = -0.1; }, false},
        {"negative Ixy", [](SetCoordTcpTask& t) { t.inertiatensor[1] = -0.1; }, true},
    };
    for (const Case& c : cases) {
        auto tcp = std::make_shared<SetCoordTcpTask>();
        c.edit(*tcp);
        EXPECT_EQ(c.valid, tcp->checkValid()) << c.name;
    }
    auto refused = std::make_shared<SetCoordTcpTask>();
    refused->mass = -0.5;
    refused->name.set("heavy");
    // Goes through the service rather than calling run directly, so the validity check stands
    // between request and run. The task carries the name "heavy"; finding "flange" in the record
    // afterwards shows that the run did not take place.
    EXPECT_EQ(Task::ParameterMismatch, RobotService::call(refused, Task::Rpc, -1, -1));
    EXPECT_EQ("flange", frames().tool.coordinate.name);
}

// A refused frame setter's one record names the first value the bounds
// refuse and the value itself, and is the task's reason: the field by the
// task's member, its place (1-based) in a list. The rules as the model's
// bounds state them: lengths within +-10 m, angles finite, the mass from 0
// to ten times the rated payload, the inertia's diagonal not below 0.
TEST_F(FrameTasksTest, ARefusedFrameNamesTheFieldAndTheValue) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        // Used three ways: as the trace label, as the exact detail of the error record, and as the
        // tail of the task's reason. A change in the message's wording or number format therefore
        // has to be made here too.
        const char* detail;
        // Makes a new task for the row with one value out of bounds and the rest acceptable, so
        // the first refused value is the one the row names. The index in the text is one higher
        // than the one in the code: xyz[0] is reported as xyz[1].
        std::shared_ptr<Task> (*make)();
    };
    const Case cases[] = {
        {"xyz[1] nan is not finite",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->xyz[0] = kNaN;
             return std::shared_ptr<Task>(t);
         }},
        {"rpy[3] inf is not finite",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->rpy[2] = kInf;
             return std::shared_ptr<Task>(t);
         }},
        {"xyz[2] -11 is beyond +-10 m",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->xyz[1] = -11.0;
             return std::shared_ptr<Task>(t);
         }},
        {"mass -0.5 is outside 0 to ten times the arm's rated payload (kg)",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->mass = -0.5;
             return std::shared_ptr<Task>(t);
         }},
        {"centroid[2] nan is not finite",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->centroid[1] = kNaN;
             return std::shared_ptr<Task>(t);
         }},
        {"inertiatensor[6] -0.1 is below 0",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->inertiatensor[5] = -0.1;
             return std::shared_ptr<Task>(t);
         }},
        {"inertiatensor[5] nan is not finite",
         [] {
             auto t = std::make_shared<SetCoordTcpTask>();
             t->inertiatensor[4] = kNaN;
             return std::shared_ptr<Task>(t);
         }},
        {"rpy[1] -inf is not finite",
         [] {
             auto t = std::make_shared<SetCoordUserTask>();
             t->rpy[0] = -kInf;
             return std::shared_ptr<Task>(t);
         }},
        {"mass_centre[3] 10.5 is beyond +-10 m",
         [] {
             auto t = std::make_shared<SetLoadDataTask>();
             t->mass = 1.0;
             t->mass_centre[2] = 10.5;
             return std::shared_ptr<Task>(t);
         }},
        {"coord_offset[5] nan is not finite",
         [] {
             auto t = std::make_shared<SetCoordinateUserOffsetTask>();
             t->active = true;
             t->coord_offset[4] = kNaN;
             return std::shared_ptr<Task>(t);
         }},
        {"coord_offset[2] 12 is beyond +-10 m",
         [] {
             auto t = std::make_shared<SetCoordinateUserOffsetTask>();
             t->active = true;
             t->coord_offset[1] = 12.0;
             return std::shared_ptr<Task>(t);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        // Empties the error list first, so that the records drained after the call are those of
        // this row alone and the count of exactly one means something.
        test::drainErrors();
        const std::shared_ptr<Task> task = c.make();
        EXPECT_EQ(Task::ParameterMismatch, RobotService::call(task, Task::Rpc, -1, -1));
        const std::vector<RCError> records = test::drainErrors();
        ASSERT_EQ(records.size(), 1u);
        // The code packs two numbers: 193 in the bits above the lower sixteen and 1 in the lower
        // sixteen, which gives 193 * 65536 + 1 = 12648449.
        EXPECT_EQ(records[0].code, (193u << 16) + 1u);
        EXPECT_STREQ(records[0].detail, c.detail);
        EXPECT_EQ(task->getErrorCode(), std::string("Task Parameter mismatch: ") + c.detail);
    }
    EXPECT_EQ("flange", frames().tool.coordinate.name);
}

// ---- what the runs write ----

TEST_F(FrameTasksTest, ToolFrameTakesPoseAndBodyAndKeepsItsOffset) {
    // An active offset is planted before the run. If the task replaced the whole coordinate
    // instead of its name and pose, the offset would be gone and the combined pose below would end
    // at z = 0.2.
    editFrames([](RobotModel::CoordinateRecord& r) {
        r.tool.coordinate.bias = {0.0, 0.0, 0.1, 0.0, 0.0, 0.0};
        r.tool.coordinate.biasActive = true;
    });
    auto tcp = byName<SetCoordTcpTask>(
        "setCoordTcp", R"({"task":"setCoordTcp","req":{"name":"gripper","xyz":[0.1,0,0.2],"rpy":[0,0,1.5707963267948966],)"
                       R"("mass":1.5,"centroid":[0,0,0.05],"inertiatensor":[1,2,3,4,5,6]}})");
    tcp->run(nullptr);
    EXPECT_EQ(Task::Finished, tcp->getTaskState());
    const RobotModel::CoordinateRecord r = frames();
    EXPECT_EQ("gripper", r.tool.coordinate.name);
    expectSix({0.1, 0, 0.2, 0, 0, M_PI / 2}, r.tool.coordinate.pose, "pose");
    EXPECT_TRUE(r.tool.coordinate.biasActive);
    // The offset acts along the new frame's z, which is the flange's z.
    const Six combined = r.tool.coordinate.getCombineBias();
    // The pose's z of 0.2 and the offset's 0.1 add up to 0.3. The quarter turn about z does not
    // affect an offset along z.
    expectSix({0.1, 0, 0.3, 0, 0, M_PI / 2}, combined, "combined");
    EXPECT_DOUBLE_EQ(1.5, r.tool.tool.mass);
    EXPECT_DOUBLE_EQ(0.05, r.tool.tool.cog(2));
    // The six values fill the upper triangle row by row, (0,0), (0,1), (0,2), (1,1), (1,2), (2,2),
    // and are mirrored below the diagonal, so the 2 appears at (0,1) and at (1,0).
    const double expect[3][3] = {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(expect[i][j], r.tool.tool.inertia(i, j)) << i << j;
    // The text shows the pose without the offset.
    EXPECT_EQ(
        "SetCoordTcpTask:name:gripper bias:0.100000,0.000000,0.200000,0.000000,0.000000,1.570796 load:1.500000 "
        "loadPose:0.000000,0.000000,0.050000 inertiatensor:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 ",
        tcp->getDescribe());
}

TEST_F(FrameTasksTest, ToolFrameWithoutInertiaGetsAZeroMatrix) {
    // A non-zero entry is planted so the test can tell a matrix written as zeros from one that was
    // merely left alone. A request without inertia must not keep the previous tool's tensor.
    editFrames([](RobotModel::CoordinateRecord& r) { r.tool.tool.inertia(0, 0) = 7.0; });
    auto tcp = byName<SetCoordTcpTask>(
        "setCoordTcp", R"({"task":"setCoordTcp","req":{"name":"t","xyz":[0,0,0],"rpy":[0,0,0],"centroid":[0,0,0]}})");
    tcp->run(nullptr);
    const RobotModel::CoordinateRecord r = frames();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(0.0, r.tool.tool.inertia(i, j));
}

TEST_F(FrameTasksTest, UserFrameTakesNameAndPoseAndKeepsItsOffset) {
    // The small active offset is there to be found again after the run: setting the user frame
    // replaces the name and the pose, but neither the offset nor its switch.
    editFrames([](RobotModel::CoordinateRecord& r) {
        r.userCoordinate().bias = {0.01, 0, 0, 0, 0, 0};
        r.userCoordinate().biasActive = true;
    });
    auto user = byName<SetCoordUserTask>(
        "setCoordUser", R"({"task":"setCoordUser","req":{"name":"table","xyz":[0.5,-0.25,0],"rpy":[0,0,3]}})");
    user->run(nullptr);
    EXPECT_EQ(Task::Finished, user->getTaskState());
    const RobotModel::CoordinateRecord r = frames();
    EXPECT_EQ("table", r.userCoordinate().name);
    expectSix({0.5, -0.25, 0, 0, 0, 3}, r.userCoordinate().pose, "pose");
    EXPECT_TRUE(r.userCoordinate().biasActive);
    EXPECT_DOUBLE_EQ(0.01, r.userCoordinate().bias[0]);
    EXPECT_EQ("SetCoordUserTask:name:table bias:0.500000,-0.250000,0.000000,0.000000,0.000000,3.000000 ",
              user->getDescribe());
}

TEST_F(FrameTasksTest, UserFrameOnAnIndependentSchemeSetsTheExternalAxisFlag) {
    struct Case {
        const char* name;
        const char* frame;
        std::int32_t install;
        bool valid;
        bool flag;
    };
    // The flag comes on when three things meet: the frame's name is "Wobjbasedon" followed by the
    // scheme's name in exactly the same case, the scheme is valid, and its install value is 0. The
    // rows after the first break one of these at a time, and the flag must then be off.
    const Case cases[] = {
        {"independent", "Wobjbasedonturntable", 0, true, true},
        {"serial", "Wobjbasedonturntable", 1, true, false},
        {"invalid", "Wobjbasedonturntable", 0, false, false},
        {"other case", "WobjbasedonTurntable", 0, true, false},
        {"no prefix", "turntable", 0, true, false},
    };
    // One linear axis that a scheme's first slot takes.
    v::busdevice::EAxis_402 drive(v::busdevice::NameMapDriver::EAxis402Type, "rail", 0);
    v::busdevice::EAxisControl axis(&drive, 0.004);
    const std::vector<v::busdevice::EAxisControl*> axes{&axis};
    // A scheme becomes valid by receiving an axis for its first slot and then its parameters. For
    // the invalid row both steps are left out, so the install value is not applied either, and the
    // state check confirms that a scheme with just a name is not valid.
    const auto makeScheme = [&](const char* name, std::int32_t install, bool valid) {
        auto scheme = std::make_shared<EAxisScheme>(axes, 0.004);
        scheme->setEAxisSchemeName(name);
        EAxisScheme::EAxisSchemeParam p;
        p.install = install;
        if (valid) {
            EXPECT_EQ(0, scheme->setEAxisIndex(0, 0));
            EXPECT_EQ(0, scheme->setEAxisSchemeParam(p)) << name;
        }
        EXPECT_EQ(valid, scheme->getEAxisSchemeValidState()) << name;
        return scheme;
    };
    for (const Case& c : cases) {
        auto scheme = makeScheme("turntable", c.install, c.valid);
        // A second, unrelated scheme does not clear a match.
        auto other = makeScheme("rail", 0, true);
        GlobalValue::s_eaxis_scheme_vec = {scheme, other};
        publishEAxisSchemeLists();
        (void)takeEAxisSchemeLists();
        // Starts from the opposite of the expected value, so a run that leaves the flag untouched
        // fails in both directions. The task has to clear the flag as well as set it.
        GlobalValue::s_isEaxisUser = !c.flag;
        auto user = std::make_shared<SetCoordUserTask>();
        ASSERT_TRUE(user->name.set(c.frame));
        user->run(nullptr);
        EXPECT_EQ(c.flag, GlobalValue::s_isEaxisUser.load()) << c.name;
    }
}

TEST_F(FrameTasksTest, UserOffsetSwitchesOnWithItsValueAndOffWithZeros) {
    struct Case {
        const char* name;
        bool active;
        Six offset;
        bool on;
        Six bias;
        Six combined;  // of the user frame at (1, 2, 0) turned 90 degrees about z
    };
    const Six pose{1, 2, 0, 0, 0, M_PI / 2};
    // The first row shows which axes the offset uses. The user frame is turned 90 degrees about z,
    // so its own x axis points along the base's y: an offset of 0.1 in x moves (1, 2, 0) to (1,
    // 2.1, 0) and not to (1.1, 2, 0).
    const Case cases[] = {
        {"on", true, {0.1, 0, 0, 0, 0, 0}, true, {0.1, 0, 0, 0, 0, 0}, {1, 2.1, 0, 0, 0, M_PI / 2}},
        {"on with zeros", true, {}, true, {}, pose},
        {"off ignores the values", false, {0.1, 0.2, 0.3, 0.1, 0.2, 0.3}, false, {}, pose},
    };
    for (const Case& c : cases) {
        editFrames([&](RobotModel::CoordinateRecord& r) {
            r.userCoordinate().name = "table";
            r.userCoordinate().pose = pose;
            // A conspicuous old offset and the opposite switch state are planted for each row.
            // Leftover nines would show that the run did not replace the offset, and switching off
            // has to write zeros, not just clear the switch.
            r.userCoordinate().bias = {9, 9, 9, 0, 0, 0};
            r.userCoordinate().biasActive = !c.active;
        });
        auto offset = std::make_shared<SetCoordinateUserOffsetTask>();
        offset->active = c.active;
        offset->coord_offset = c.offset;
        offset->run(nullptr);
        EXPECT_EQ(Task::Finished, offset->getTaskState()) << c.name;
        const RobotModel::CoordinateRecord r = frames();
        EXPECT_EQ(c.on, r.userCoordinate().biasActive) << c.name;
        expectSix(c.bias, r.userCoordinate().bias, c.name);
        expectSix(c.combined, r.userCoordinate().getCombineBias(), c.name);
        EXPECT_EQ("table", r.userCoordinate().name) << c.name;
        expectSix(pose, r.userCoordinate().pose, c.name);
    }
}

TEST_F(FrameTasksTest, ByNameTheBuiltOnlyTasksKeepThePrototypesValues) {
    // The record starts with non-zero values in the fields these tasks write, so the zeros
    // expected at the end must come from the runs.
    editFrames([](RobotModel::CoordinateRecord& r) {
        r.tool.payload.mass = 4.0;
        r.tool.payload.cog(0) = 0.2;
        r.tool.payload.inertia(1, 1) = 0.5;
        r.userCoordinate().bias = {0.1, 0, 0, 0, 0, 0};
        r.userCoordinate().biasActive = true;
    });
    // The request carries an id, a block flag and field values that would all be noticed if they
    // were read. For the tasks built from it here the text has no effect, so they run with the
    // prototype's zeros and with the offset switched off.
    const std::string request = R"({"task":"other","id":12,"block":true,"req":{"mass":3,"active":true,)"
                                R"("coord_offset":[1,1,1,0,0,0],"mass_centre":[1,1,1]}})";
    auto load = byName<SetLoadDataTask>("setLoadData", request);
    EXPECT_EQ("setLoadData", load->getName());
    EXPECT_EQ(0, load->getTaskId());
    EXPECT_EQ(Task::NonBlock, load->block.load());
    load->run(nullptr);
    auto offset = byName<SetCoordinateUserOffsetTask>("setCoordinateUserOffset", request);
    EXPECT_EQ("setCoordinateUserOffset", offset->getName());
    offset->run(nullptr);
    auto tcpOffset = byName<SetCoordinateTcpOffsetTask>("setCoordinateTcpOffset", request);
    EXPECT_FALSE(tcpOffset->active);

    const RobotModel::CoordinateRecord r = frames();
    EXPECT_EQ(0.0, r.tool.payload.mass);
    EXPECT_EQ(0.0, r.tool.payload.cog(0));
    EXPECT_EQ(0.0, r.tool.payload.inertia(1, 1));
    EXPECT_FALSE(r.userCoordinate().biasActive);
    expectSix({}, r.userCoordinate().bias, "bias");
}

TEST_F(FrameTasksTest, PayloadIsAPointMassAndTheToolOffsetTaskChangesNothing) {
    editFrames([](RobotModel::CoordinateRecord& r) {
        // An off-diagonal entry is planted because the payload task has no inertia of its own: its
        // run must clear the whole tensor, leaving mass and centre alone to describe the payload.
        r.tool.payload.inertia(0, 2) = 0.3;
        r.tool.coordinate.bias = {0, 0, 0.05, 0, 0, 0};
    });
    auto load = std::make_shared<SetLoadDataTask>();
    load->mass = 2.5;
    load->mass_centre = {0.01, 0.02, 0.03};
    load->run(nullptr);
    EXPECT_EQ(Task::Finished, load->getTaskState());
    auto tcpOffset = std::make_shared<SetCoordinateTcpOffsetTask>();
    tcpOffset->active = true;
    tcpOffset->coord_offset = {1, 2, 3, 0, 0, 0};
    // The run ends as Finished although the record does not change. The task is active with an
    // offset of (1, 2, 3), yet the planted z offset of 0.05 stays and the switch stays off.
    tcpOffset->run(nullptr);
    EXPECT_EQ(Task::Finished, tcpOffset->getTaskState());

    const RobotModel::CoordinateRecord r = frames();
    EXPECT_DOUBLE_EQ(2.5, r.tool.payload.mass);
    EXPECT_DOUBLE_EQ(0.03, r.tool.payload.cog(2));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(0.0, r.tool.payload.inertia(i, j));
    EXPECT_FALSE(r.tool.coordinate.biasActive);
    EXPECT_DOUBLE_EQ(0.05, r.tool.coordinate.bias[2]);
}

TEST_F(FrameTasksTest, DescriptionsOfTheBuiltOnlyTasks) {
    // The texts are compared to the last character: numbers have six decimals, the switch prints
    // as 0 or 1, and these three descriptions end with a space, unlike the mounting task's.
    auto load = std::make_shared<SetLoadDataTask>();
    load->mass = 2.5;
    load->mass_centre = {0.01, 0.02, 0.03};
    EXPECT_EQ("SetLoadDataTask:mass:2.500000 mass_centre:0.010000,0.020000,0.030000 ", load->getDescribe());
    auto user = std::make_shared<SetCoordinateUserOffsetTask>();
    user->active = true;
    user->coord_offset = {1, 2, 3, 0.1, 0.2, 0.3};
    EXPECT_EQ("SetCoordinateUserOffsetTask:active:1 coord_offset:1.000000,2.000000,3.000000,0.100000,0.200000,0.300000 ",
              user->getDescribe());
    auto tool = std::make_shared<SetCoordinateTcpOffsetTask>();
    EXPECT_EQ("SetCoordinateTcpOffsetTask:active:0 coord_offset:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 ",
              tool->getDescribe());
}

// ---- the sensors' re-zeroing ----

// The weight of tool and payload on a flange that coincides with the base:
// force m g and its moment about the flange's origin, flange axes.
Six weightOnFlange(double toolMass, const Three& toolCog, double payloadMass, const Three& payloadCog,
                   const Three& tcpPosition, double tcpYaw) {
    const double c = std::cos(tcpYaw), s = std::sin(tcpYaw);
    // The payload's centre is given in the tool frame and has to be turned by the yaw and shifted
    // to the flange; the tool's centre is already in flange axes. For a tool point at (0.1, 0,
    // 0.15), a yaw of 90 degrees and a payload centre at (0.03, 0.01, 0), the payload sits at
    // (0.09, 0.03, 0.15).
    const Three payloadAt{tcpPosition[0] + c * payloadCog[0] - s * payloadCog[1],
                          tcpPosition[1] + s * payloadCog[0] + c * payloadCog[1], tcpPosition[2] + payloadCog[2]};
    const double fz = -(toolMass + payloadMass) * kG;
    // r x (0, 0, fz) = (r_y fz, -r_x fz, 0) for each mass.
    const double mx = toolCog[1] * (-toolMass * kG) + payloadAt[1] * (-payloadMass * kG);
    // For the row OffCentreLoads the weights are 14.715 N and 4.905 N, so my = 0.02 * 14.715 +
    // 0.09 * 4.905 = 0.73575. In mx the two parts, 0.01 * 14.715 and -0.03 * 4.905, cancel to
    // zero.
    const double my = -toolCog[0] * (-toolMass * kG) - payloadAt[0] * (-payloadMass * kG);
    return {0, 0, fz, mx, my, 0};
}

// A wrench (flange axes, about the flange) read by a sensor mounted at
// position p turned by yaw about z: R^T f and R^T (m - p x f).
Six inSensorFrame(const Six& w, const Three& p, double yaw) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    const Three f{w[0], w[1], w[2]};
    // The moment is moved to the sensor's origin while everything is still in flange axes, and the
    // turn comes after. Turning first would need p in sensor axes. In the shifted row p is (0, 0,
    // 0.02) and the force runs along z, so p x f is zero and just the turn alters the moment.
    const Three m{w[3] - (p[1] * f[2] - p[2] * f[1]), w[4] - (p[2] * f[0] - p[0] * f[2]),
                  w[5] - (p[0] * f[1] - p[1] * f[0])};
    return {c * f[0] + s * f[1], -s * f[0] + c * f[1], f[2], c * m[0] + s * m[1], -s * m[0] + c * m[1], m[2]};
}

// The base sensor's reading: R f and R m + p x R f.
Six byBasePose(const Six& w, const Three& p, double yaw) {
    // Works the other way round from inSensorFrame: the wrench is turned forward by the yaw first,
    // and the lever arm is then added in the turned axes. For p = (0.1, -0.2, -0.05) and a force
    // of -19.62 along z, the added moment is (3.924, 1.962, 0).
    const double c = std::cos(yaw), s = std::sin(yaw);
    const Three f{c * w[0] - s * w[1], s * w[0] + c * w[1], w[2]};
    const Three m{c * w[3] - s * w[4], s * w[3] + c * w[4], w[5]};
    return {f[0],
            f[1],
            f[2],
            m[0] + p[1] * f[2] - p[2] * f[1],
            m[1] + p[2] * f[0] - p[0] * f[2],
            m[2] + p[0] * f[1] - p[1] * f[0]};
}

// The tool and the sensors are turned about z alone, because the three helper functions above
// compute no other rotation. A row with roll or pitch would need those helpers extended first.
struct RefreshCase {
    const char* name;
    double toolMass;
    Three toolCog;
    double payloadMass;
    Three payloadCog;
    Three tcp;
    double tcpYaw;
    Three endSensorAt;
    double endSensorYaw;
    Three baseSensorAt;
    double baseSensorYaw;
};

class RefreshTest : public FrameTasksTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTest, SensorsReadTheLoadModelsWrenchRightAfterTheTasks) {
    const RefreshCase& c = GetParam();
    editFrames([&](RobotModel::CoordinateRecord& r) {
        r.endSensorCoordinate = {c.endSensorAt[0], c.endSensorAt[1], c.endSensorAt[2], 0, 0, c.endSensorYaw};
        r.baseSensorCoordinate = {c.baseSensorAt[0], c.baseSensorAt[1], c.baseSensorAt[2], 0, 0, c.baseSensorYaw};
    });
    auto tcp = std::make_shared<SetCoordTcpTask>();
    tcp->name.set("gripper");
    tcp->xyz = c.tcp;
    tcp->rpy = {0, 0, c.tcpYaw};
    tcp->mass = c.toolMass;
    tcp->centroid = c.toolCog;
    tcp->run(nullptr);
    // The record's payload is still zero at this point, so the first refresh must show the tool
    // alone. The payload that follows is added to the tool left in the record by this run.
    const Six toolOnly = weightOnFlange(c.toolMass, c.toolCog, 0.0, {}, c.tcp, c.tcpYaw);
    expectSix(inSensorFrame(toolOnly, c.endSensorAt, c.endSensorYaw), sensors.end, "end after the tool");
    expectSix(byBasePose(toolOnly, c.baseSensorAt, c.baseSensorYaw), sensors.base, "base after the tool");

    auto load = std::make_shared<SetLoadDataTask>();
    load->mass = c.payloadMass;
    load->mass_centre = c.payloadCog;
    load->run(nullptr);
    const Six both = weightOnFlange(c.toolMass, c.toolCog, c.payloadMass, c.payloadCog, c.tcp, c.tcpYaw);
    expectSix(inSensorFrame(both, c.endSensorAt, c.endSensorYaw), sensors.end, "end after the payload");
    expectSix(byBasePose(both, c.baseSensorAt, c.baseSensorYaw), sensors.base, "base after the payload");
    // Two runs, each handing one wrench to either side. A higher count would mean that a task
    // refreshed more than once.
    EXPECT_EQ(4, sensors.calls);
}

// The first row has all centres on the z axis, so it expects a pure force of -29.43 and no moment.
// The second brings in the lever arms and a turned tool, and the third adds sensors that are
// themselves turned and shifted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshTest,
    ::testing::Values(RefreshCase{"SensorsAtTheFlangeAndBase", 1.0, {0, 0, 0.05}, 2.0, {0, 0, 0}, {0, 0, 0.1}, 0.0,
                                  {}, 0.0, {}, 0.0},
                      RefreshCase{"OffCentreLoads", 1.5, {0.02, -0.01, 0.05}, 0.5, {0.03, 0.01, 0.0},
                                  {0.1, 0.0, 0.15}, M_PI / 2, {}, 0.0, {}, 0.0},
                      RefreshCase{"TurnedAndShiftedSensors", 1.5, {0.02, -0.01, 0.05}, 0.5, {0.03, 0.01, 0.0},
                                  {0.1, 0.0, 0.15}, 0.3, {0.0, 0.0, 0.02}, M_PI / 4, {0.1, -0.2, -0.05}, -0.7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTasksTest, LaterRunsAllocateNothing) {
    auto tcp = std::make_shared<SetCoordTcpTask>();
    tcp->name.set("gripper");
    tcp->mass = 1.0;
    auto user = std::make_shared<SetCoordUserTask>();
    user->name.set("table");
    auto load = std::make_shared<SetLoadDataTask>();
    load->mass = 1.0;
    auto offset = std::make_shared<SetCoordinateUserOffsetTask>();
    offset->active = true;
    // First runs build the refresh's solver.
    tcp->run(nullptr);
    load->run(nullptr);
    // Counts this thread's allocations from here on, so the tasks, their names and the solver have
    // to exist already. The user frame and offset tasks have not run before, which means that even
    // their first run must not allocate.
    const brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 3; ++i) {
        tcp->run(nullptr);
        user->run(nullptr);
        load->run(nullptr);
        offset->run(nullptr);
    }
    EXPECT_EQ(0u, scope.count());
}

TEST_F(FrameTasksTest, AChangeWaitsForAFreeSlotInsteadOfBeingLost) {
    // Readers that pin every slot of the frame record: each pins the record
    // current when it read, and a publish between two reads moves on.
    std::vector<RobotModel::CoordinateRecords::Reader> pins;
    for (std::size_t i = 0; i < RobotModel::kCoordinateSlots; ++i) {
        pins.push_back(model.coordinate.read());
        // No update follows the last read: by then every slot is pinned and it would find no free
        // one. The value written serves to publish another record, so that the next reader pins a
        // different slot.
        if (i + 1 < RobotModel::kCoordinateSlots) {
            ASSERT_TRUE(model.coordinate.update([&](RobotModel::CoordinateRecord& r) { r.reserved[0][0] = double(i); }));
        }
    }
    auto offset = std::make_shared<SetCoordinateUserOffsetTask>();
    offset->active = true;
    offset->coord_offset = {0.1, 0, 0, 0, 0, 0};
    offset->run(nullptr);
    // With no slot free the run cannot publish its change and leaves the task unended, so it can
    // be run again. Once the pins are dropped, the same task writes the same offset and finishes.
    EXPECT_FALSE(offset->isEnded());
    pins.clear();
    offset->run(nullptr);
    EXPECT_EQ(Task::Finished, offset->getTaskState());
    EXPECT_TRUE(frames().userCoordinate().biasActive);
    EXPECT_DOUBLE_EQ(0.1, frames().userCoordinate().bias[0]);
}

TEST_F(FrameTasksTest, ForceJacobianOfTheInversePoseUndoesThePose) {
    // Every component is non-zero, so that both the turn and the lever-arm parts of the matrices
    // take part in the product.
    const Six pose{0.1, -0.2, 0.3, 0.4, -0.5, 0.6};
    const WrenchMatrix a = forceJacobian(pose);
    const WrenchMatrix b = forceJacobian(inversePose(pose));
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t c = 0; c < 6; ++c) {
            double sum = 0.0;
            // The plain matrix product of the inverse pose's matrix with the pose's own, which
            // must be the identity: carrying a wrench across and back returns it unchanged.
            for (std::size_t k = 0; k < 6; ++k) sum += b[r][k] * a[k][c];
            EXPECT_NEAR(r == c ? 1.0 : 0.0, sum, 1e-12) << r << "," << c;
        }
    }
}

// ---- the mounting of the arm ----

constexpr double kMountingG = 9.8;  // the controller's gravity, m/s^2

// Gravity in the base frame of an arm mounted with R = Ry(ry) Rz(rz):
// R^T (0, 0, -g) is -g times R's third row (-sin ry cos rz, sin ry sin rz,
// cos ry).
Three mountedGravity(double ry, double rz) {
    // With ry = 90 degrees and rz = 0 this gives (9.8, 0, 0): on a wall the arm feels gravity
    // along its own x axis. With ry = pi it gives +9.8 along z, the arm hanging upside down.
    return {kMountingG * std::sin(ry) * std::cos(rz), -kMountingG * std::sin(ry) * std::sin(rz),
            -kMountingG * std::cos(ry)};
}

TEST_F(FrameTasksTest, MountingSetsGravityBasePoseAndTheWeightOnTheSensors) {
    struct MountingCase {
        const char* name;
        double ry, rz;
        Six basePose;  // expected, for the pure tilts; unchecked when rx is NaN
    } const cases[] = {
        {"upright", 0.0, 0.0, {0, 0, 0, 0, 0, 0}},
        {"turned about z only", 0.0, 1.2, {0, 0, 0, 0, 0, 1.2}},
        {"tilted about y", 0.5, 0.0, {0, 0, 0, 0, 0.5, 0}},
        {"on a wall", M_PI / 2, 0.0, {std::nan(""), 0, 0, 0, 0, 0}},
        {"tilted and turned", 0.7, -2.0, {std::nan(""), 0, 0, 0, 0, 0}},
        {"upside down at pi", M_PI, 0.0, {std::nan(""), 0, 0, 0, 0, 0}},
    };
    const double toolMass = 2.0;
    // Mass alone, with no centre set, so the expected weight is a pure force without a moment. The
    // sensors' poses are not set either, which is why both sides are compared with the same
    // wrench.
    editFrames([&](RobotModel::CoordinateRecord& r) { r.tool.tool.mass = toolMass; });
    // The rows share one record, each starting from the mounting the previous row left. A run must
    // therefore replace the gravity and the base pose rather than turn them further.
    for (const MountingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place clears the wrenches and the count but keeps the object's address,
        // which is the one registered in SetUp. The expected two calls are therefore those of this
        // row's run.
        sensors = RecordingSensors();
        auto task = std::make_shared<SetGTask>();
        task->ry = c.ry;
        task->rz = c.rz;
        ASSERT_TRUE(task->checkValid());
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        const RobotModel::CoordinateRecord r = frames();
        const Three g = mountedGravity(c.ry, c.rz);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r.gravity[i], g[i], kTol) << i;
        if (!std::isnan(c.basePose[0])) expectSix(c.basePose, r.baseCoordinate().pose, "base pose");
        // The tool's weight at the flange, which is the base at rest: m g.
        const Six weight{toolMass * g[0], toolMass * g[1], toolMass * g[2], 0, 0, 0};
        expectSix(weight, sensors.end, "end sensor");
        expectSix(weight, sensors.base, "base sensor");
        EXPECT_EQ(sensors.calls, 2);
        // The tool frame stays.
        EXPECT_EQ(r.tool.coordinate.name, "flange");
    }
}

TEST_F(FrameTasksTest, MountingAnglesBeyondPiAreRefusedAndByNameTheyAreZero) {
    struct MountingCheck {
        double ry, rz;
        bool valid;
    } const cases[] = {
        {M_PI, -M_PI, true}, {3.2, 0.0, false}, {0.0, -3.2, false}, {std::nan(""), 0.0, false}, {0.0, 0.0, true},
    };
    // Both limits are inclusive, so pi and -pi pass while 3.2 of either sign is refused. NaN has
    // to be refused too, although it compares as neither above nor below a limit.
    for (const MountingCheck& c : cases) {
        SetGTask task;
        task.ry = c.ry;
        task.rz = c.rz;
        EXPECT_EQ(task.checkValid(), c.valid) << c.ry << " " << c.rz;
    }
    // The request's angles of 1.0 are not read: a task made by name keeps zeros and describes an
    // upright arm.
    auto made = byName<SetGTask>("setG", R"({"task":"setG","req":{"ry":1.0,"rz":1.0}})");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getMainTaskType(), 11);
    EXPECT_EQ(made->getSubtaskType(), 2);
    EXPECT_EQ(made->ry, 0.0);
    EXPECT_EQ(made->rz, 0.0);
    EXPECT_EQ(made->getDescribe(), "SetGTask:ry:0.000000 rz:0.000000");
    // Even with zero angles the run has a visible effect: the record's gravity goes from the -9.81
    // set in SetUp to -9.8.
    made->run(nullptr);
    const Three g = frames().gravity;
    EXPECT_NEAR(g[2], -kMountingG, kTol);
    expectSix({0, 0, 0, 0, 0, 0}, frames().baseCoordinate().pose, "base pose");
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
