// Numbers no motion can be planned with (NaN, endless, or far beyond any
// length, angle or speed of a robot cell) are refused at submission, whether
// the move came from a JSON request or was filled in as a record: every move
// kind, every value it carries. A move's own tool and work object also hold
// the frame and payload bounds.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/task/RobotService.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveNumbers.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// NaN compares false with everything, so a bound check written as "value > limit" lets it through.
// It therefore needs a finite test of its own, which these rows probe apart from the size bounds.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct BadValue {
    const char* name;
    double value;
    // Splits the table in two. A value that is not finite must be refused in every field tested,
    // while a finite but huge one is refused just where the field is bounded.
    bool finite;
};
// -0.21e308 rad is beyond the largest double once it is in degrees.
const BadValue kBadValues[] = {
    {"NaN", kNaN, false},       {"+inf", kInf, false},          {"-inf", -kInf, false},
    {"1e308", 1e308, true},     {"-0.21e308", -0.21e308, true}, {"just past the bound", 1.000001e6, true},
};

using rc::control::test::drainErrors;

// Points the global robot model at one owned by the fixture and starts each test with an empty
// error list, so that neither limits nor error records carry over from another test.
class MoveNumbersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No dispatcher is set for these tests. They hand RobotService::call nothing but tasks
        // they expect to be refused, so no result here depends on a task being carried out.
        RobotService::registerTaskDispatcher(nullptr);
        savedModel_ = GlobalValue::s_robot_model.load();
        // The movel and moveTcp requests carry no acceleration and take this one. With an
        // acceleration of 0 checkValid would refuse even the plain request, and the control half
        // of the JSON test would fail.
        model_.motionPara.position_default_acc = 1.2;  // m/s^2, the Cartesian forms' acceleration
        GlobalValue::s_robot_model = &model_;
        // The error list is shared by the whole process. Emptying it here lets a test count
        // records and know they are its own.
        drainErrors();
    }
    void TearDown() override {
        // Must happen here, because model_ is destroyed with the fixture right after TearDown and
        // the global pointer would otherwise be left dangling.
        GlobalValue::s_robot_model = savedModel_;
        drainErrors();
    }

    RobotModel model_;
    RobotModel* savedModel_ = nullptr;
};

// ---- JSON requests --------------------------------------------------------

struct JsonCase {
    const char* name;
    // A factory and not a finished task, because one row is run with several numbers and a refused
    // task keeps its ParameterMismatch state.
    std::function<std::shared_ptr<Task>()> make;
    // The request's "req" with one %s where the number under test goes; the
    // other values lie inside the kind's bounds.
    const char* req;
};

// Gives back a callable that builds a new T on each call. The shared_ptr<T> converts to
// shared_ptr<Task>, so kinds of different types fit in one table.
template <class T>
std::function<std::shared_ptr<Task>()> make() {
    return [] { return std::make_shared<T>(); };
}

// Uses req as a printf format, so a row may hold one %s and no other percent sign, and the filled
// text must stay below 512 characters or it is cut and no longer JSON. The number is passed as
// text so that 1e309, which no double can hold, can be written as it stands.
std::string request(const char* name, const char* req, const std::string& number) {
    char body[512];
    std::snprintf(body, sizeof body, req, number.c_str());
    return std::string(R"({"task":")") + name + R"(","req":)" + body + "}";
}

TEST_F(MoveNumbersTest, JsonRequestsWithUnplannableNumbersAreRefused) {
    // A kind has several rows where different parts of its request carry numbers: movel is tried
    // in its target, its tool offset and its work object offset. The slot must also accept 0.2,
    // because the control request below puts that in every row.
    const JsonCase cases[] = {
        {"movej", make<MovejTask>(), R"({"pos":[0.1,%s,0.3,0,1,-1.5],"speed":50})"},
        {"movej2", make<Movej2Task>(), R"({"pos":[0.1,0.2,0.3,0,%s,-1.5],"speed":0.5})"},
        {"movej2", make<Movej2Task>(), R"({"pos":[0.1,0.2,0.3,0,1,-1.5],"speed":%s})"},
        {"movel", make<MovelTask>(), R"({"pos":[%s,0.2,0.3,3.1,0,0],"speed":0.1})"},
        {"movel", make<MovelTask>(),
         R"({"pos":[0.4,0.2,0.3,3.1,0,0],"speed":0.1,"tcp":{"name":"t","val":[0,0,%s,0,0,0]}})"},
        {"movel", make<MovelTask>(), R"({"pos":[0.4,0.2,0.3,3.1,0,0],"speed":0.1,"user":{"name":"u","val":[%s]}})"},
        {"moveTcp", make<MoveTcpTask>(), R"({"pos":[0,0,%s,0,0,0],"speed":10})"},
        {"movejPose", make<MovejPoseTask>(), R"({"pos":[0.4,0.2,0.3,%s,0,0],"speed":50})"},
        {"movejPose2", make<MovejPose2Task>(), R"({"pos":[0.4,0.2,0.3,3.1,0,0],"speed":%s})"},
        {"movejEAxis", make<MovejEAxisTask>(),
         R"({"pos":[0.1,0.2,0.3,0,1,-1.5],"speed":50,"eaxis_scheme_name":["s"],"eaxis_pos":[[%s]]})"},
        {"movej2EAxis", make<Movej2EAxisTask>(), R"({"pos":[0.1,0.2,%s,0,1,-1.5],"speed":0.5})"},
        {"movejPoseEAxis", make<MovejPoseEAxisTask>(), R"({"pos":[0.4,%s,0.3,3.1,0,0],"speed":50})"},
        {"movejPose2EAxis", make<MovejPose2EAxisTask>(), R"({"pos":[0.4,0.2,0.3,3.1,%s,0],"speed":0.5})"},
        {"movelEAxis", make<MovelEAxisTask>(),
         R"({"pos":[0.4,0.2,0.3,3.1,0,0],"speed":0.1,"eaxis_scheme_name":["s"],"eaxis_pos":[[0,%s]]})"},
        {"moveTcpEAxis", make<MoveTcpEAxisTask>(), R"({"pos":[%s,0,0,0,0,0],"speed":10})"},
        {"moveEAxis", make<MoveEAxisTask>(),
         R"({"eaxis_scheme_name":["s"],"eaxis_pos":[[%s,0,0]],"eaxis_vel":[0.1]})"},
        {"moveEAxis", make<MoveEAxisTask>(),
         R"({"eaxis_scheme_name":["s"],"eaxis_pos":[[0.5,0,0]],"eaxis_vel":[%s]})"},
        {"moveSingleEAxis", make<MoveSingleEAxisTask>(),
         R"({"eaxis_scheme_name":"s","eaxis_name":"a","eaxis_pos":%s,"eaxis_vel":0.1})"},
        {"moveJog", make<MoveJogTask>(), R"({"type":2,"dir":1,"axis":0,"speed":%s})"},
        {"moveJog", make<MoveJogTask>(), R"({"type":2,"dir":1,"axis":0,"speed":0.5,"use_step":true,"step_j":%s})"},
        {"moveJogEAxis", make<MoveJogEAxisTask>(), R"({"name":"e","jog_direction":1,"vel":%s})"},
    };
    for (const JsonCase& c : cases) {
        // The "x" just marks the slot in the failure message; this text is never parsed.
        SCOPED_TRACE(request(c.name, c.req, "x"));
        {
            // The control: the same row with 0.2 in the slot has to pass. Without it a row refused
            // for some other reason, such as a missing field, would look like a success below.
            std::shared_ptr<Task> good = c.make();
            good->fromString(request(c.name, c.req, "0.2"));
            EXPECT_TRUE(good->checkValid()) << "the request without the bad number is accepted";
        }
        // JSON has no way to write NaN or infinity, so the text cases are finite numbers. 2e6 is a
        // modest number that still lies past the bound of 1e6, and -0.21e308 turns infinite on
        // conversion to degrees.
        for (const char* bad : {"1e308", "-0.21e308", "-1e308", "2e6"}) {
            SCOPED_TRACE(bad);
            std::shared_ptr<Task> t = c.make();
            // Reading and judging are separate steps: fromString takes a number that fits a
            // double, and the refusal comes from the check at submission. A throw at this point
            // would mean the wrong step refused it.
            ASSERT_NO_THROW(t->fromString(request(c.name, c.req, bad))) << "valid JSON reads";
            EXPECT_FALSE(t->checkValid());
            // The submission must give the refusal back to the caller and also leave it on the
            // task, where a later state query finds it.
            EXPECT_EQ(Task::ParameterMismatch, RobotService::call(t, Task::WebUI, -1, -1));
            EXPECT_EQ(Task::ParameterMismatch, t->getTaskState());
        }
        // Beyond the largest double the reader itself refuses the text.
        std::shared_ptr<Task> t = c.make();
        // The largest double is about 1.798e308, so 1e309 has no finite value to store and the
        // reading itself fails, before checkValid is ever reached.
        EXPECT_THROW(t->fromString(request(c.name, c.req, "1e309")), std::logic_error);
        drainErrors();
    }
}

// ---- records filled in directly --------------------------------------------

using Fault = MoveNumberFault;

// One member of the move record and how to spoil it. List members start empty in a new record, so
// their setters push an entry, with the value under test in one place and plannable numbers in the
// rest.
struct RecordField {
    const char* name;
    std::function<void(MoveData&, double)> set;
    bool bounded;  // a length, angle, speed or acceleration; else a time or trigger value
    // The group moveNumberFault must answer with. Several members share one: a bad tool mass or
    // work object counts as a target fault, just like a bad target pose.
    Fault fault;
};

TEST_F(MoveNumbersTest, EveryNumberOfTheMoveRecordIsCheckedForEveryKind) {
    // Each kind with its data record reached through a typed maker.
    struct Kind {
        const char* name;
        // The data pointer points into the task, so the two are handed out together and the
        // pointer is good only while the shared_ptr is held.
        std::function<std::pair<std::shared_ptr<Task>, MoveData*>()> make;
        // A speed and acceleration the kind accepts, in its own unit: 50 is a percentage for
        // movej, 0.5 is rad/s for movej2 and 0.1 is m/s for movel. Swapping them between kinds
        // would make the control check fail.
        double vel, acc;
    };
// A macro because the lambda needs the class as a type and the trace needs it as text. getData is
// called on the concrete class, before the cast to Task hides it.
#define BRIX_KIND(CLASS, VEL, ACC)                                             \
    Kind {                                                                     \
        #CLASS,                                                                \
            [] {                                                               \
                auto t = std::make_shared<CLASS>();                            \
                MoveData* d = &t->getData();                                   \
                return std::make_pair(std::static_pointer_cast<Task>(t), d);   \
            },                                                                 \
            VEL, ACC                                                           \
    }
    // The tasks are built directly, which also reaches MoveWobjTask; the factory gives no task for
    // the name "moveWobj".
    const Kind kinds[] = {
        BRIX_KIND(MovejTask, 50, 50),          BRIX_KIND(MovelTask, 0.1, 1),
        BRIX_KIND(MoveArcTask, 0.1, 1),        BRIX_KIND(MoveTcpTask, 0.1, 1),
        BRIX_KIND(MoveSPLineTask, 0.1, 1),     BRIX_KIND(MovejPoseTask, 50, 50),
        BRIX_KIND(MoveTeachReplayTask, 50, 0), BRIX_KIND(Movej2Task, 0.5, 5),
        BRIX_KIND(MovejPose2Task, 0.5, 5),     BRIX_KIND(MoveSplineConstTask, 0.1, 1),
        BRIX_KIND(MoveTeachReplayCartTask, 50, 0), BRIX_KIND(MoveWobjTask, 0.1, 1),
        BRIX_KIND(MoveFixedTask, 0, 0),        BRIX_KIND(MovejEAxisTask, 50, 500),
        BRIX_KIND(Movej2EAxisTask, 0.5, 5),    BRIX_KIND(MovejPoseEAxisTask, 50, 500),
        BRIX_KIND(MovejPose2EAxisTask, 0.5, 5), BRIX_KIND(MovelEAxisTask, 0.1, 1),
        BRIX_KIND(MoveArcEAxisTask, 0.1, 1),   BRIX_KIND(MoveTcpEAxisTask, 0.1, 1),
        BRIX_KIND(MoveSPLineEAxisTask, 0.1, 1), BRIX_KIND(MoveEAxisTask, 0, 0),
        BRIX_KIND(MoveSingleEAxisTask, 0, 0),
    };
#undef BRIX_KIND
    // The setters hit different places in the arrays, such as target_pos[1], target_pose[2] and
    // cross_pose[4], so a check that looked at the first element alone would be caught. Every kind
    // is run with every member, even one its motion has no use for: a movej with a bad pose_data
    // row is refused too.
    const RecordField fields[] = {
        {"target_pos", [](MoveData& d, double v) { d.target_pos[1] = v; }, true, Fault::kTarget},
        {"target_pose", [](MoveData& d, double v) { d.target_pose[2] = v; }, true, Fault::kTarget},
        {"cross_pose", [](MoveData& d, double v) { d.cross_pose[4] = v; }, true, Fault::kTarget},
        {"arc_rad", [](MoveData& d, double v) { d.arc_rad = v; }, true, Fault::kTarget},
        {"eaxis_pos", [](MoveData& d, double v) { d.eaxis_pos.push_back({0.1, v, 0, 0, 0, 0}); }, true, Fault::kTarget},
        {"joints_data", [](MoveData& d, double v) { d.joints_data.push_back({0.1, 0.2, 0.3, 0, 0, v, 0}); }, true,
         Fault::kTarget},
        {"pose_data", [](MoveData& d, double v) { d.pose_data.push_back({0.4, 0.1, v, 3, 0, 0}); }, true, Fault::kTarget},
        {"eaxis_pos_data", [](MoveData& d, double v) { d.eaxis_pos_data.push_back({v, 0, 0, 0, 0, 0}); }, true,
         Fault::kTarget},
        {"q_near", [](MoveData& d, double v) { d.q_near[3] = v; }, true, Fault::kTarget},
        {"q_eaxis_near", [](MoveData& d, double v) { d.q_eaxis_near.push_back({v, 0, 0, 0, 0, 0}); }, true,
         Fault::kTarget},
        {"tool frame", [](MoveData& d, double v) { d.tcp.bias[2] = v; }, true, Fault::kTarget},
        {"tool mass", [](MoveData& d, double v) { d.tcp.mass = v; }, true, Fault::kTarget},
        {"tool centroid", [](MoveData& d, double v) { d.tcp.centroid[0] = v; }, true, Fault::kTarget},
        {"work object", [](MoveData& d, double v) { d.wobj.bias[5] = v; }, true, Fault::kTarget},
        {"vel", [](MoveData& d, double v) { d.vel = v; }, true, Fault::kSpeed},
        {"eaxis_vel", [](MoveData& d, double v) { d.eaxis_vel.push_back(v); }, true, Fault::kSpeed},
        {"acc", [](MoveData& d, double v) { d.acc = v; }, true, Fault::kAcc},
        {"rad", [](MoveData& d, double v) { d.rad = v; }, true, Fault::kBlend},
        {"interval", [](MoveData& d, double v) { d.interval = v; }, false, Fault::kSetting},
        {"dwell_time", [](MoveData& d, double v) { d.dwell_time.push_back(v); }, false, Fault::kSetting},
        {"trigger value", [](MoveData& d, double v) { d.op.start_op.value = v; }, false, Fault::kSetting},
        {"trigger time", [](MoveData& d, double v) { d.op.finish_op.time = v; }, false, Fault::kSetting},
        {"way-point trigger", [](MoveData& d, double v) {
             // The other members of the trigger stay at their defaults, and the value sits in
             // pause_op, so the check has to go through the way-point list as well as the record's
             // own op.
             Op op;
             op.pause_op.dist = v;
             d.point_ops.push_back(op);
         }, false, Fault::kSetting},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        {
            auto [good, d] = k.make();
            d->vel = k.vel;
            d->acc = k.acc;
            // Shows that an otherwise default record passes with the kind's speed and
            // acceleration, so any refusal below comes from the one member that was changed.
            ASSERT_TRUE(good->checkValid()) << "the plain record is accepted";
        }
        for (const RecordField& f : fields) {
            SCOPED_TRACE(f.name);
            for (const BadValue& b : kBadValues) {
                SCOPED_TRACE(b.name);
                // A new task for each value, because the list setters append and an earlier bad
                // entry would still be there to cause the next refusal.
                auto [t, d] = k.make();
                d->vel = k.vel;
                d->acc = k.acc;
                f.set(*d, b.value);
                // NaN in interval is refused and 1e308 in interval is accepted, because a time has
                // no size bound here; 1e308 in vel is refused.
                const bool refused = !b.finite || f.bounded;
                EXPECT_EQ(!refused, t->checkValid());
                // Checks the group besides the yes or no, so a refusal for an unrelated reason
                // does not pass as the right one. An accepted record must give kNone.
                EXPECT_EQ(refused ? f.fault : Fault::kNone, moveNumberFault(*d));
            }
        }
        // One submission for each kind shows that the service applies the check too. The value is
        // finite in radians and overflows only in degrees, so a plain finite test on the raw
        // number would miss it.
        auto [t, d] = k.make();
        d->vel = k.vel;
        d->acc = k.acc;
        d->target_pos[1] = -0.21e308;
        EXPECT_EQ(Task::ParameterMismatch, RobotService::call(t, Task::Program, -1, -1));
        drainErrors();
    }
}

// The refusal's one record names the first value no move can use and the
// value itself, and is the task's reason: the field by the record's member,
// its place (1-based) where the field is a list.
TEST_F(MoveNumbersTest, TheRefusalNamesTheFieldAndTheValue) {
    // A plain function pointer is enough here, because the setters capture nothing.
    struct Case {
        void (*set)(MoveData&);
        const char* detail;
    };
    const Case cases[] = {
        {[](MoveData& d) { d.vel = kNaN; }, "vel nan is not finite"},
        {[](MoveData& d) { d.acc = kInf; }, "acc inf is not finite"},
        {[](MoveData& d) { d.rad = -kInf; }, "rad -inf is not finite"},
        {[](MoveData& d) { d.target_pose[2] = kNaN; }, "target_pose[3] nan is not finite"},
        {[](MoveData& d) { d.q_near[3] = kInf; }, "q_near[4] inf is not finite"},
        {[](MoveData& d) {
             d.pose_data.push_back({0.4, 0.1, 0.3, 3, 0, 0});
             // The first row is good and the bad number is the third of the second row, so the
             // text must say pose_data[2][3]. This proves that the row and the place within it are
             // both counted.
             d.pose_data.push_back({0.4, 0.1, -2e6, 3, 0, 0});
         },
         "pose_data[2][3] -2e+06 is beyond the +-1e+06 no move comes near"},
        {[](MoveData& d) { d.tcp.bias[2] = kNaN; }, "tcp.bias[3] nan is not finite"},
        {[](MoveData& d) { d.tcp.mass = -kInf; }, "tcp.mass -inf is not finite"},
        {[](MoveData& d) { d.tcp.bias[0] = 9000.0; }, "tcp.bias 9000 is beyond the bounds of a frame"},
        {[](MoveData& d) { d.tcp.mass = -0.5; }, "tcp.mass -0.5 is beyond the bounds of a payload"},
        {[](MoveData& d) { d.tcp.centroid[1] = 10.5; }, "tcp.centroid 10.5 is beyond the bounds of a payload"},
        {[](MoveData& d) { d.wobj.bias[5] = kNaN; }, "wobj.bias[6] nan is not finite"},
        {[](MoveData& d) { d.wobj.bias[1] = -12.0; }, "wobj.bias -12 is beyond the bounds of a frame"},
        {[](MoveData& d) { d.op.finish_op.time = kNaN; }, "op.finish_op.time nan is not finite"},
        // The first in the order the record is read: the target before the speed.
        {[](MoveData& d) {
             d.vel = kNaN;
             d.target_pose[0] = kInf;
         },
         "target_pose[1] inf is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        auto t = std::make_shared<MovelTask>();
        MoveData& d = t->getData();
        // A plannable movel that the case then spoils in one or two members. Since the check stops
        // at the first fault, everything left alone must be good or the text would name another
        // member.
        d.target_pose = {0.4, 0.1, 0.3, 3.1, 0, 0};
        d.vel = 0.1;
        d.acc = 1.0;
        c.set(d);
        // Emptied right before the call, so that the single record counted below can only come
        // from this refusal.
        drainErrors();
        EXPECT_EQ(Task::ParameterMismatch, RobotService::call(t, Task::Rpc, -1, -1));
        const std::vector<RCError> records = drainErrors();
        // An ASSERT, because the lines after it index records[0], which does not exist if nothing
        // was recorded.
        ASSERT_EQ(records.size(), 1u);
        // The code packs 193 into the upper 16 bits and 1 into the lower ones: 193 * 65536 + 1 =
        // 12648449.
        EXPECT_EQ(records[0].code, (193u << 16) + 1u);
        EXPECT_STREQ(records[0].detail, c.detail);
        EXPECT_EQ(t->getErrorCode(), std::string("Task Parameter mismatch: ") + c.detail);
    }
    // The kinds with fields of their own name theirs.
    auto speed = std::make_shared<MoveSpeedTask>();
    // This kind has no MoveData, yet its message follows the same pattern: index 1 is reported as
    // place 2.
    speed->target_vel[1] = kNaN;
    EXPECT_EQ(Task::ParameterMismatch, RobotService::call(speed, Task::Rpc, -1, -1));
    const std::vector<RCError> records = drainErrors();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].detail, "target_vel[2] nan is not finite");
}

// A tool or work object a move carries of its own becomes the active frame
// and payload: the frame setters' bounds hold for it, on each side.
TEST_F(MoveNumbersTest, AMovesOwnToolAndWorkObjectHoldTheFrameAndPayloadBounds) {
    // Worked out from the same constants and rated payload that the bounds header offers, so the
    // rows below follow a change of the limits.
    const double heaviest = bounds::kPayloadFactor * bounds::ratedPayload();
    const double length = bounds::kFrameLengthMax;
    const double centre = bounds::kCentreOfMassMax;
    struct Case {
        const char* name;
        std::function<void(MoveData&)> set;
        bool usable;
    };
    // The bounds are inclusive: the length itself passes and the next double above it, from
    // nextafter, fails. Angles have no frame bound, so 100 rad passes, and -0.0 passes as a
    // payload because it is not less than zero.
    const Case cases[] = {
        {"tool z at the length bound", [&](MoveData& d) { d.tcp.bias[2] = length; }, true},
        {"tool z just past it", [&](MoveData& d) { d.tcp.bias[2] = std::nextafter(length, 2 * length); }, false},
        {"tool x 9 km", [](MoveData& d) { d.tcp.bias[0] = 9000.0; }, false},
        {"tool y past minus the bound", [&](MoveData& d) { d.tcp.bias[1] = -length - 0.001; }, false},
        {"tool turned 100 rad", [](MoveData& d) { d.tcp.bias[4] = 100.0; }, true},
        {"no payload", [](MoveData& d) { d.tcp.mass = 0.0; }, true},
        {"payload -0", [](MoveData& d) { d.tcp.mass = -0.0; }, true},
        {"negative payload", [](MoveData& d) { d.tcp.mass = -0.001; }, false},
        {"the heaviest payload", [&](MoveData& d) { d.tcp.mass = heaviest; }, true},
        {"past the heaviest", [&](MoveData& d) { d.tcp.mass = heaviest * 1.001; }, false},
        {"centre at its bound", [&](MoveData& d) { d.tcp.centroid[2] = -centre; }, true},
        {"centre past it", [&](MoveData& d) { d.tcp.centroid[1] = centre + 0.001; }, false},
        {"work object at the length bound", [&](MoveData& d) { d.wobj.bias[0] = -length; }, true},
        {"work object past it", [&](MoveData& d) { d.wobj.bias[2] = length + 0.001; }, false},
        {"work object turned 100 rad", [](MoveData& d) { d.wobj.bias[3] = -100.0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The spiral keeps its tool and work object in members of its own and not in a MoveData,
        // so the same row is run through both forms and they must agree.
        auto spiral = std::make_shared<MoveSpiralTask>();
        auto movel = std::make_shared<MovelTask>();
        MoveData& d = movel->getData();
        d.vel = 0.1;
        d.acc = 1.0;
        c.set(d);
        // A frame or payload out of bounds is reported in the target group, although the number
        // itself is finite and far below 1e6.
        EXPECT_EQ(c.usable ? Fault::kNone : Fault::kTarget, moveNumberFault(d));
        EXPECT_EQ(c.usable, movel->checkValid());
        spiral->vel = 0.1;
        spiral->acc = 1.0;
        spiral->rev = 3;
        spiral->tool = d.tcp;
        spiral->wobj = d.wobj;
        EXPECT_EQ(c.usable, spiral->checkValid());
        drainErrors();
    }
}

// The kinds that carry their own fields instead of the move data record.
TEST_F(MoveNumbersTest, OwnFieldKindsCheckEveryNumber) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Task>(double)> make;  // the value under test in one field
        bool bounded;
    };
    // Builds a valid two-point move and overwrites the one field that "which" selects. The fields
    // are set first and spoiled afterwards, so the order of these lines matters.
    auto joint = [](double v, int which) {
        auto t = std::make_shared<MoveSJointTask>();
        MoveSJointTask::JointData p;
        p.pos = {0.1, 0.2, 0.3, 0, 0, 0, 0};
        p.vel = 0.5;
        p.acc = 5;
        if (which == 0) p.pos[2] = v;
        if (which == 1) p.vel = v;
        if (which == 2) p.acc = v;
        if (which == 3) p.time = v;
        t->data.points = {p, p};
        // Both points are copies of p. For the time case the second goes back to 0, so the value
        // under test sits in the first point alone.
        if (which == 3) t->data.points[1].time = 0.0;
        return t;
    };
    // The speed, acceleration and three revolutions form the valid base; the selected field
    // replaces its value after that. Selector 10 is a trigger time, the one spiral field here
    // without a size bound.
    auto spiral = [](double v, int which) {
        auto t = std::make_shared<MoveSpiralTask>();
        t->vel = 0.1;
        t->acc = 1;
        t->rev = 3;
        if (which == 0) t->center_pose[1] = v;
        if (which == 1) t->target_pose[4] = v;
        if (which == 2) t->q_near[0] = v;
        if (which == 3) t->rev = v;
        if (which == 4) t->axis_length = v;
        if (which == 5) t->target_radius = v;
        if (which == 6) t->tool.bias[1] = v;
        if (which == 7) t->wobj.bias[0] = v;
        if (which == 8) t->vel = v;
        if (which == 9) t->acc = v;
        if (which == 10) t->op.start_op.time = v;
        return t;
    };
    auto speed = [](double v, int which) {
        auto t = std::make_shared<MoveSpeedTask>();
        t->acc = 1;
        if (which == 0) t->target_vel[3] = v;
        if (which == 1) t->acc = v;
        if (which == 2) t->time = v;
        return t;
    };
    auto jog = [](double v, int which) {
        auto t = std::make_shared<MoveJogTask>();
        t->vel = 0.5;
        if (which == 0) t->vel = v;
        if (which == 1) t->step_jointValue = v;
        if (which == 2) t->step_cartvalue = v;
        return t;
    };
    // The captured helpers are locals of this test and are held by reference, so the table must
    // not outlive them.
    const Case cases[] = {
        {"moveSJoint point", [&](double v) { return joint(v, 0); }, true},
        {"moveSJoint speed", [&](double v) { return joint(v, 1); }, true},
        {"moveSJoint acceleration", [&](double v) { return joint(v, 2); }, true},
        {"moveSJoint time", [&](double v) { return joint(v, 3); }, false},
        {"moveSpiral centre", [&](double v) { return spiral(v, 0); }, true},
        {"moveSpiral target", [&](double v) { return spiral(v, 1); }, true},
        {"moveSpiral q_near", [&](double v) { return spiral(v, 2); }, true},
        {"moveSpiral revolutions", [&](double v) { return spiral(v, 3); }, true},
        {"moveSpiral axis length", [&](double v) { return spiral(v, 4); }, true},
        {"moveSpiral radius", [&](double v) { return spiral(v, 5); }, true},
        {"moveSpiral tool", [&](double v) { return spiral(v, 6); }, true},
        {"moveSpiral work object", [&](double v) { return spiral(v, 7); }, true},
        {"moveSpiral speed", [&](double v) { return spiral(v, 8); }, true},
        {"moveSpiral acceleration", [&](double v) { return spiral(v, 9); }, true},
        {"moveSpiral trigger", [&](double v) { return spiral(v, 10); }, false},
        {"moveSpeed speed", [&](double v) { return speed(v, 0); }, true},
        {"moveSpeed acceleration", [&](double v) { return speed(v, 1); }, true},
        {"moveSpeed time", [&](double v) { return speed(v, 2); }, false},
        {"moveJog speed", [&](double v) { return jog(v, 0); }, true},
        {"moveJog joint step", [&](double v) { return jog(v, 1); }, true},
        {"moveJog Cartesian step", [&](double v) { return jog(v, 2); }, true},
        {"moveJogEAxis speed",
         [](double v) {
             auto t = std::make_shared<MoveJogEAxisTask>();
             t->vel = v;
             return t;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0.25 has to be acceptable in every one of these fields, whether it is read as an angle,
        // a speed, a number of revolutions or a time.
        EXPECT_TRUE(c.make(0.25)->checkValid());
        for (const BadValue& b : kBadValues) {
            SCOPED_TRACE(b.name);
            const bool refused = !b.finite || c.bounded;
            std::shared_ptr<Task> t = c.make(b.value);
            EXPECT_EQ(!refused, t->checkValid());
            // Accepted tasks are not submitted, since this test covers the refusal and not the
            // running of a move.
            if (refused) { EXPECT_EQ(Task::ParameterMismatch, RobotService::call(t, Task::Program, -1, -1)); }
        }
        drainErrors();
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
