// The drive services of the whole arm and the current loop of one joint,
// the status stream's rate and the resume path length: when the services
// may act, which operation each target mode asks of every drive, the passes
// over the joints, what they record, their errors; the rate's range; the
// resume length handed to the planner; the identity set-up's marker removal.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "TempDir.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/param/InitRobotDoneTask.h"
#include "control/task/param/ResumePathTask.h"
#include "control/task/system/PortFrequencyTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using State = Task::StateTask;
using v::busdevice::AxisControl;

constexpr int kEnabled = 6;
constexpr int kSafetyRun = 5;

// Records the brake and current-loop operations asked of it; finishes each
// sequence after `stepsToFinish` steps or fails with `failure`.
class RecordingAxis : public v::busdevice::AxisControlOld {
public:
    RecordingAxis() : AxisControlOld(nullptr, kCycle) {}
    int setBrakeMode(bool run, BrakeMode mode, bool& done) override {
        return step(run, done, [&] { brakeModes.push_back(mode); });
    }
    int currentLoopControl(bool run, CurrentLoopMode mode, bool& done) override {
        return step(run, done, [&] { loopModes.push_back(mode); });
    }
    int servoSingleParamDownload(bool run, int const& id, int const& qfmt, double value, bool& done) override {
        if (run && id == refusedId) {
            servoWrites.push_back({id, qfmt, value});
            done = false;
            return kRefusal;
        }
        return step(run, done, [&] { servoWrites.push_back({id, qfmt, value}); });
    }
    static constexpr int kRefusal = 0x6060;
    int servoSingleParamUpload(bool run, int const& id, int const& qfmt, double& value, bool& done) override {
        const int r = step(run, done, [&] { servoReads.push_back({id, qfmt, 0.0}); });
        if (done) value = answer;
        return r;
    }
    struct ServoWrite {
        int id, qfmt;
        double value;
        bool operator==(const ServoWrite& o) const { return id == o.id && qfmt == o.qfmt && value == o.value; }
    };
    void clear() {
        brakeModes.clear();
        loopModes.clear();
        servoWrites.clear();
        servoReads.clear();
        resets = steps = failure = 0;
        refusedId = -1;
        answer = 0.0;
        stepsToFinish = 1;
    }
    std::vector<BrakeMode> brakeModes;
    std::vector<CurrentLoopMode> loopModes;
    std::vector<ServoWrite> servoWrites;
    std::vector<ServoWrite> servoReads;  // id and format asked; value unused
    double answer = 0.0;                 // what a read returns once done
    int refusedId = -1;                  // a write of this id fails with kRefusal
    int resets = 0;
    int steps = 0;
    int stepsToFinish = 1;
    int failure = 0;

private:
    template <class Note>
    int step(bool run, bool& done, Note note) {
        if (!run) {
            ++resets;
            done = false;
            steps = 0;
            return 0;
        }
        note();
        if (++steps < stepsToFinish) return 0;
        done = failure == 0;
        return failure;
    }
    static constexpr double kCycle = 0.004;
};

using rc::control::test::drainErrors;

class DriveServiceTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedBus = GlobalValue::s_buscontrol;
        savedRobot = GlobalValue::s_state_robot.load();
        savedSafety = GlobalValue::s_state_safety.load();
        savedJoints = GlobalValue::s_joint_count.load();
        bus = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{}, 0.004);
        for (RecordingAxis& a : axes) bus->axis_controls.push_back(&a);
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_state_robot = kEnabled;
        GlobalValue::s_state_safety = kSafetyRun;
        GlobalValue::s_joint_count = 3;
        GlobalValue::s_data_robot.brakeState.fill(7);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = savedBus;
        GlobalValue::s_state_robot = savedRobot;
        GlobalValue::s_state_safety = savedSafety;
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_data_robot.brakeState.fill(0);
        drainErrors();
    }

    RecordingAxis axes[3];
    std::unique_ptr<v::busdevice::BusControl> bus;

private:
    v::busdevice::BusControl* savedBus = nullptr;
    int savedRobot = 0;
    int savedSafety = 0;
    int savedJoints = 0;
};

std::shared_ptr<RobotBrakeControlTask> robotBrake(int mode) {
    auto t = std::make_shared<RobotBrakeControlTask>();
    t->target_mode = mode;
    return t;
}
std::shared_ptr<SingleCurrentLoopControlTask> singleLoop(int num, int mode) {
    auto t = std::make_shared<SingleCurrentLoopControlTask>();
    t->num = num;
    t->mode = mode;
    return t;
}
std::shared_ptr<RobotCurrentLoopControlTask> robotLoop(int mode) {
    auto t = std::make_shared<RobotCurrentLoopControlTask>();
    t->mode = mode;
    return t;
}

TEST_F(DriveServiceTasksTest, RobotBrakeAsksEveryJointItsOperationUntilOnePassFindsAllDone) {
    struct Case {
        const char* name;
        int mode;
        AxisControl::BrakeMode operation;
        std::uint8_t flag;
    };
    const Case cases[] = {
        {"mode 0: engaged", 0, AxisControl::kBrakeEngaged, 0},
        {"mode 1: released", 1, AxisControl::kBrakeReleased, 1},
        {"mode 2: brake mode 1", 2, AxisControl::kBrakeMode1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Joint 1 needs three steps: three passes, every joint stepped in each.
        for (RecordingAxis& a : axes) a.clear();
        axes[1].stepsToFinish = 3;
        GlobalValue::s_data_robot.brakeState.fill(7);
        auto t = robotBrake(c.mode);
        t->run(nullptr);
        EXPECT_EQ(State::Finished, t->getTaskState());
        for (RecordingAxis& a : axes) {
            EXPECT_EQ(a.brakeModes, std::vector<AxisControl::BrakeMode>(3, c.operation));
            EXPECT_EQ(a.resets, 2);  // before and after
        }
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(c.flag, GlobalValue::s_data_robot.brakeState[j]) << j;
        // Joints past the arm's count are not the arm's.
        EXPECT_EQ(7, GlobalValue::s_data_robot.brakeState[3]);
    }
}

TEST_F(DriveServiceTasksTest, CurrentLoopModesReachTheirJoints) {
    auto single = singleLoop(2, 1);
    single->run(nullptr);
    EXPECT_EQ(State::Finished, single->getTaskState());
    EXPECT_EQ(axes[2].loopModes, std::vector<AxisControl::CurrentLoopMode>{AxisControl::kCurrentLoopMode1});
    EXPECT_TRUE(axes[0].loopModes.empty());
    EXPECT_TRUE(axes[1].loopModes.empty());

    auto all = robotLoop(0);
    all->run(nullptr);
    EXPECT_EQ(State::Finished, all->getTaskState());
    for (std::size_t j = 0; j < 2; ++j)
        EXPECT_EQ(axes[j].loopModes, std::vector<AxisControl::CurrentLoopMode>{AxisControl::kCurrentLoopMode0}) << j;
    // The current loop leaves the brake flags alone.
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(7, GlobalValue::s_data_robot.brakeState[j]);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(DriveServiceTasksTest, FinishWithoutActingUnlessTheArmIsEnabledAndNotStopped) {
    struct Guard {
        const char* name;
        int robot;
        int safety;
    };
    const Guard guards[] = {
        {"robot state 4", 4, kSafetyRun}, {"category-1 stop", kEnabled, 8}, {"category-0 stop", kEnabled, 9}};
    for (const Guard& g : guards) {
        GlobalValue::s_state_robot = g.robot;
        GlobalValue::s_state_safety = g.safety;
        const std::vector<std::shared_ptr<Task>> tasks = {robotBrake(1), singleLoop(0, 1), robotLoop(1)};
        for (const std::shared_ptr<Task>& t : tasks) {
            t->run(nullptr);
            EXPECT_EQ(State::Finished, t->getTaskState()) << g.name << " " << t->getDescribe();
        }
        for (RecordingAxis& a : axes) {
            EXPECT_EQ(a.resets, 0) << g.name;
            EXPECT_TRUE(a.brakeModes.empty() && a.loopModes.empty()) << g.name;
        }
        EXPECT_EQ(7, GlobalValue::s_data_robot.brakeState[0]) << g.name;
    }
}

TEST_F(DriveServiceTasksTest, ErrorsEndTheTaskWithTheirCodesAndChangeNoFlag) {
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        int failingJoint;  // -1: none
        std::uint32_t number;
        const char* message;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"robot brake mode 3", robotBrake(3), -1, 8, "Brake control error", "Invalid target control mode"},
        {"single loop mode 2", singleLoop(0, 2), -1, 8, "Current loop control error", "Invalid target control mode"},
        {"robot loop mode -1", robotLoop(-1), -1, 8, "current loop control error", "Invalid target control mode"},
        {"single loop joint without a drive", singleLoop(3, 0), -1, 8, "Current loop control error", nullptr},
        {"robot brake service fails", robotBrake(1), 1, 9, "Brake control error",
         "Brake operation interface error, 0x1234"},
        {"single loop service fails", singleLoop(1, 1), 1, 9, "Current loop control error",
         "Current loop control interface error, 0x1234"},
        {"robot loop service fails", robotLoop(1), 2, 9, "Current loop control error",
         "Current loop control interface error, 0x1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (RecordingAxis& a : axes) a.clear();
        if (c.failingJoint >= 0) axes[c.failingJoint].failure = 0x1234;
        c.task->run(nullptr);
        EXPECT_EQ(State::Error, c.task->getTaskState());
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ((DriveServiceLimits::kErrorCategory << 16) | c.number, errors[0].code);
        EXPECT_STREQ(c.message, errors[0].message);
        if (c.detail) { EXPECT_STREQ(c.detail, errors[0].detail); }
        EXPECT_EQ(RCError::PAUSE, errors[0].getRCErrorEvent());
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(7, GlobalValue::s_data_robot.brakeState[j]) << j;
    }
}

TEST_F(DriveServiceTasksTest, RobotBrakeReadsTheReleaseFlagFromTheRequest) {
    struct Case {
        const char* text;
        int mode;
    };
    const Case cases[] = {
        {R"({"task":"robotBrakeControl","id":4,"req":{"target_mode":true}})", 1},
        {R"({"task":"robotBrakeControl","id":4,"req":{"target_mode":false}})", 0},
        {R"({"task":"robotBrakeControl","id":4,"req":{"target_mode":1}})", 0},
        {R"({"task":"robotBrakeControl","id":4,"req":{}})", 0},
    };
    for (const Case& c : cases) {
        RobotBrakeControlTask t;
        t.target_mode = 2;
        t.fromString(c.text);
        EXPECT_EQ(c.mode, t.target_mode) << c.text;
        EXPECT_EQ(4, t.getTaskId()) << c.text;
    }
}

TEST(PortFrequencyTask, StoresOneToOneHundredHertzAndRefusesTheRest) {
    struct Case {
        std::int32_t freq;
        State end;
        std::int32_t stored;
    };
    const Case cases[] = {{0, State::ParameterMismatch, 33},
                          {101, State::ParameterMismatch, 33},
                          {-5, State::ParameterMismatch, 33},
                          {1, State::Finished, 1},
                          {100, State::Finished, 100}};
    for (const Case& c : cases) {
        relaxedStore(GlobalValue::s_data_robot.port2001Frequency, 33);
        SetPortFrequencyTask t;
        t.freq = c.freq;
        t.run(nullptr);
        EXPECT_EQ(c.end, t.getTaskState()) << c.freq;
        EXPECT_EQ(c.stored, relaxedLoad(GlobalValue::s_data_robot.port2001Frequency)) << c.freq;
    }
    relaxedStore(GlobalValue::s_data_robot.port2001Frequency, DataBlock::kDefaultPort2001Frequency);
    SetPortFrequencyTask read;
    read.fromString(R"({"task":"setPortFrequency","id":2,"req":{"freq":25}})");
    EXPECT_EQ(25, read.freq);
    EXPECT_THROW(read.fromString(R"({"task":"setPortFrequency","id":2,"req":{"freq":"25"}})"), std::logic_error);
    EXPECT_EQ(25, read.freq);
}

TEST(ResumePathTask, HandsTheLengthToThePlanner) {
    struct Planner : ResumePathTarget {
        void setResumePathLength(double metres) override { lengths.push_back(metres); }
        std::vector<double> lengths;
    } planner;
    setResumePathLengthTask t;
    t.length = 0.05;
    t.run(nullptr);
    EXPECT_EQ(State::Error, t.getTaskState());  // no planner yet
    ResumePathLinks::setTarget(&planner);
    setResumePathLengthTask u;
    u.length = 0.05;
    u.run(nullptr);
    ResumePathLinks::setTarget(nullptr);
    EXPECT_EQ(State::Finished, u.getTaskState());
    EXPECT_EQ(planner.lengths, std::vector<double>{0.05});
    EXPECT_EQ("setResumePathLengthTask:length:0.050000", u.getDescribe());
}

// A servo parameter goes to the one joint named, with its id, format and
// value; the apply command is parameter 2, format 0, value 1. They act in
// any robot state, end 4 once the drive is done and 6 with their error for
// a failed write or a joint without a drive.
TEST_F(DriveServiceTasksTest, ServoParameterTasksWriteOneDriveAndReportItsFailure) {
    auto set = [](int axis, int id, double value, int qfmt) {
        auto t = std::make_shared<SetServoParameterTask>();
        t->axis = axis;
        t->id = id;
        t->value = value;
        t->qfmt = qfmt;
        return t;
    };
    auto apply = [](int axis) {
        auto t = std::make_shared<ApplyServoParameterTask>();
        t->axis = axis;
        return t;
    };
    // As the user interface sends them.
    auto setRead = [](const char* text) {
        auto t = std::make_shared<SetServoParameterTask>();
        t->fromString(text);
        return t;
    };
    auto applyRead = [](const char* text) {
        auto t = std::make_shared<ApplyServoParameterTask>();
        t->fromString(text);
        return t;
    };
    using Write = RecordingAxis::ServoWrite;
    // Read as the drive's word, a larger magnitude runs into its sign flag.
    constexpr const char* kOutsideWord = "Value outside the drive parameter's 16-bit word at its number format";
    struct ServoCase {
        const char* name;
        std::shared_ptr<Task> task;
        int robotState;
        int failingJoint;  // -1: none
        int writtenJoint;  // -1: none
        Write write;
        State end;
        std::uint32_t number;  // 0: no error
        const char* message;
        const char* detail;
    };
    const std::vector<ServoCase> cases = {
        {"set on joint 1", set(1, 17, 250.0, 3), kEnabled, -1, 1, {17, 3, 250.0}, State::Finished, 0, nullptr, nullptr},
        {"set while powered off", set(0, 5, 1.5, 0), 4, -1, 0, {5, 0, 1.5}, State::Finished, 0, nullptr, nullptr},
        {"apply on joint 2", apply(2), kEnabled, -1, 2, {2, 0, 1.0}, State::Finished, 0, nullptr, nullptr},
        {"set fails", set(1, 17, 250.0, 3), kEnabled, 1, 1, {17, 3, 250.0}, State::Error, 33,
         "Set servo parameter fail", "0x1234"},
        {"apply fails", apply(0), kEnabled, 0, 0, {2, 0, 1.0}, State::Error, 34, "Apply servo parameter fail",
         "0x1234"},
        {"set on a joint without a drive", set(3, 17, 1.0, 0), kEnabled, -1, -1, {}, State::Error, 8,
         "Set servo parameter fail", nullptr},
        {"apply on joint -1", apply(-1), kEnabled, -1, -1, {}, State::Error, 8, "Apply servo parameter fail",
         nullptr},
        {"set read from a request",
         setRead(R"({"task":"setServoParameter","id":4,"req":{"axis_num":1,"id":17,"qFmt":3,"value":250.5}})"),
         kEnabled, -1, 1, {17, 3, 250.5}, State::Finished, 0, nullptr, nullptr},
        {"apply read from a request", applyRead(R"({"task":"applyServoParameter","id":5,"req":{"axis_num":2}})"),
         kEnabled, -1, 2, {2, 0, 1.0}, State::Finished, 0, nullptr, nullptr},
        {"set request naming a joint without a drive",
         setRead(R"({"task":"setServoParameter","id":6,"req":{"axis_num":3,"id":17,"qFmt":0,"value":1}})"),
         kEnabled, -1, -1, {}, State::Error, 8, "Set servo parameter fail", nullptr},
        // The word holds 16 bits of magnitude: 65535 at format 0 is the
        // largest, 8191.875 at format 3 (65535 / 8).
        {"the word's largest value", set(1, 17, 65535.0, 0), kEnabled, -1, 1, {17, 0, 65535.0}, State::Finished, 0,
         nullptr, nullptr},
        {"the largest at format 3", set(1, 17, -8191.875, 3), kEnabled, -1, 1, {17, 3, -8191.875}, State::Finished, 0,
         nullptr, nullptr},
        {"past the word at format 0", set(1, 17, 65536.0, 0), kEnabled, -1, -1, {}, State::Error, 33,
         "Set servo parameter fail", kOutsideWord},
        {"past the word at format 3", set(1, 17, 8192.0, 3), kEnabled, -1, -1, {}, State::Error, 33,
         "Set servo parameter fail", kOutsideWord},
        {"past the word below zero", set(1, 17, -70000.0, 0), kEnabled, -1, -1, {}, State::Error, 33,
         "Set servo parameter fail", kOutsideWord},
        {"1e308", set(1, 17, 1e308, 0), kEnabled, -1, -1, {}, State::Error, 33, "Set servo parameter fail",
         kOutsideWord},
        {"a format past every word", set(1, 17, 1.0, 2147483647), kEnabled, -1, -1, {}, State::Error, 33,
         "Set servo parameter fail", kOutsideWord},
    };
    for (const ServoCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (RecordingAxis& a : axes) a.clear();
        GlobalValue::s_state_robot = c.robotState;
        if (c.failingJoint >= 0) axes[c.failingJoint].failure = 0x1234;
        c.task->run(nullptr);
        EXPECT_EQ(c.end, c.task->getTaskState());
        for (int j = 0; j < 3; ++j) {
            const std::vector<Write> expected =
                j == c.writtenJoint ? std::vector<Write>{c.write} : std::vector<Write>{};
            EXPECT_EQ(expected, axes[j].servoWrites) << "joint " << j;
        }
        const std::vector<RCError> errors = drainErrors();
        if (c.number == 0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ((DriveServiceLimits::kErrorCategory << 16) | c.number, errors[0].code);
        EXPECT_STREQ(c.message, errors[0].message);
        if (c.detail) { EXPECT_STREQ(c.detail, errors[0].detail); }
    }
}

// Write and apply in one task: the parameter, then the apply command, to the
// one joint named; a refused write stops before the apply (number 33), a
// refused apply reports 34, not 33; a joint outside the arm or without a
// drive is refused before any write.
TEST_F(DriveServiceTasksTest, DownloadWritesThenAppliesAndReportsTheFailingPhase) {
    using Write = RecordingAxis::ServoWrite;
    auto made = [](const char* text) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("downloadServoParameter");
        t->fromString(text);
        return t;
    };
    TaskBeanFactory::init();
    struct DownloadCase {
        const char* name;
        const char* request;
        int refusedId;  // -1: none
        std::vector<Write> written;  // on joint 1
        State end;
        std::uint32_t number;  // 0: no error
        const char* message;
    };
    const char* kJoint1 = R"({"task":"downloadServoParameter","id":3,"req":{"axis_num":1,"id":17,"qFmt":3,"value":2.5}})";
    const std::vector<DownloadCase> cases = {
        {"written and applied", kJoint1, -1, {{17, 3, 2.5}, {2, 0, 1.0}}, State::Finished, 0, nullptr},
        {"write refused", kJoint1, 17, {{17, 3, 2.5}}, State::Error, 33, "Set servo parameter fail"},
        {"apply refused", kJoint1, 2, {{17, 3, 2.5}, {2, 0, 1.0}}, State::Error, 34, "Apply servo parameter fail"},
        {"joint 3 is not on the arm",
         R"({"task":"downloadServoParameter","id":4,"req":{"axis_num":3,"id":17,"qFmt":3,"value":2.5}})", -1, {},
         State::Error, 8, "Set servo parameter fail"},
        {"joint -1", R"({"task":"downloadServoParameter","id":5,"req":{"axis_num":-1,"id":17}})", -1, {},
         State::Error, 8, "Set servo parameter fail"},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (RecordingAxis& a : axes) a.clear();
        axes[1].refusedId = c.refusedId;
        std::shared_ptr<Task> t = made(c.request);
        t->run(nullptr);
        EXPECT_EQ(c.end, t->getTaskState());
        EXPECT_EQ(c.written, axes[1].servoWrites);
        EXPECT_TRUE(axes[0].servoWrites.empty());
        EXPECT_TRUE(axes[2].servoWrites.empty());
        const std::vector<RCError> errors = drainErrors();
        if (c.number == 0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ((DriveServiceLimits::kErrorCategory << 16) | c.number, errors[0].code);
        EXPECT_STREQ(c.message, errors[0].message);
        if (c.number != 8) { EXPECT_STREQ("0x6060", errors[0].detail); }
        EXPECT_EQ(RCError::PAUSE, errors[0].event);
    }
    EXPECT_EQ("DownloadServoParameterTask:axis_num:1,id:17,qFmt:3,value:2.500000,", made(kJoint1)->getDescribe());
}

// A read takes its number format from the joint file as last saved, asks the
// drive for the listed id and answers the drive's value; an id the list
// lacks (or lists with format -1) ends 6 with -999 and no error record, its
// reason in the reply.
TEST_F(DriveServiceTasksTest, UploadReadsTheListedFormatFromTheJointFileAndAnswersTheValue) {
    brix::test::TempDir home{"servoupload"};
    const std::string jointFile = home.path() + "/joint1.json";
    ASSERT_EQ(0, FileOperation::saveFile(jointFile, R"({"joint_model":"J","posrange":[0,1],"servo_list":[)"
                                                    R"({"id":17,"name":"gain","value":1,"qfmt":3},)"
                                                    R"({"id":40,"name":"unread","value":0,"qfmt":-1},)"
                                                    R"({"id":17,"name":"again","value":1,"qfmt":9}]})"));
    const std::shared_ptr<WorkcellDevice> device = FileSystem::getInstance()->getWorkcellDevice();
    ASSERT_NE(device, nullptr);
    const auto savedJoints = device->joint_list;
    auto joint = std::make_shared<WorkcellJoint>();
    joint->readFromFile(jointFile.c_str());
    joint->servo_list.clear();  // the task must read the file, not this copy
    device->joint_list = {std::make_shared<WorkcellJoint>(), joint, std::make_shared<WorkcellJoint>()};
    TaskBeanFactory::init();
    using Write = RecordingAxis::ServoWrite;
    struct UploadCase {
        const char* name;
        int axis, id;
        int refusal;  // the drive's failure, 0 none
        State end;
        std::vector<Write> asked;  // of joint 1: id and format
        int qfmt;
        double value;
        std::uint32_t number;  // 0: no error
        const char* reason;    // part of the reply's "error"
    };
    const UploadCase cases[] = {
        {"listed id, first entry's format", 1, 17, 0, State::Finished, {{17, 3, 0.0}}, 3, 12.5, 0, "\"error\":\"\""},
        {"id not listed", 1, 18, 0, State::Error, {}, -1, -999.0, 0, "Task Parameter mismatch"},
        {"listed with format -1", 1, 40, 0, State::Error, {}, -1, -999.0, 0, "Task Parameter mismatch"},
        {"the drive refuses", 1, 17, 0x77, State::Error, {{17, 3, 0.0}}, 3, -999.0, 33, "0x77"},
        {"joint 3 is not on the arm", 3, 17, 0, State::Error, {}, -1, -999.0, 8, "Invalid joint number"},
    };
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (RecordingAxis& a : axes) a.clear();
        axes[1].answer = 12.5;
        axes[1].failure = c.refusal;
        std::shared_ptr<Task> made = TaskBeanFactory::createTaskByName("uploadServoParameter");
        auto* t = dynamic_cast<UploadServoParameterTask*>(made.get());
        ASSERT_NE(t, nullptr);
        t->fromString(std::string(R"({"task":"uploadServoParameter","id":9,"req":{"axis_num":)") +
                      std::to_string(c.axis) + ",\"id\":" + std::to_string(c.id) + "}}");
        t->run(nullptr);
        EXPECT_EQ(c.end, t->getTaskState());
        EXPECT_EQ(c.asked, axes[1].servoReads);
        EXPECT_EQ(c.qfmt, t->qfmt);
        EXPECT_EQ(c.value, t->value);
        const std::string reply = t->toString();
        char expectedValue[64];
        std::snprintf(expectedValue, sizeof expectedValue, "\"value\":%s}", c.value == 12.5 ? "12.5" : "-999.0");
        EXPECT_NE(reply.find(expectedValue), std::string::npos) << reply;
        EXPECT_NE(reply.find(c.end == State::Finished ? "\"success\":true" : "\"success\":false"),
                  std::string::npos)
            << reply;
        EXPECT_NE(reply.find(c.reason), std::string::npos) << reply;
        const std::vector<RCError> errors = drainErrors();
        if (c.number == 0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ((DriveServiceLimits::kErrorCategory << 16) | c.number, errors[0].code);
        EXPECT_STREQ("Set servo parameter fail", errors[0].message);
    }
    device->joint_list = savedJoints;
}

// The marker asking the next start to clear the robot identity goes; without
// one the task touches nothing; both end finished.
TEST(InitRobotDone, RemovesTheIdentityClearMarkerAndFinishesWithOrWithoutOne) {
    brix::test::TempDir home{"initrobotdone"};
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::string savedHome = fs->getParentPath();
    fs->setParentPath(home.path());
    const std::string marker = home.path() + "/clearRobotSN";
    const std::string neighbour = home.path() + "/robot_sn.json";
    ASSERT_EQ(0, FileOperation::saveFile(marker, ""));
    ASSERT_EQ(0, FileOperation::saveFile(neighbour, "{}"));
    for (const char* round : {"with the marker", "without it"}) {
        SCOPED_TRACE(round);
        InitRobotDoneTask task;
        task.run(nullptr);
        EXPECT_EQ(Task::Finished, task.getTaskState());
        EXPECT_NE(0, FileOperation::fileIsExist(marker));
        EXPECT_EQ(0, FileOperation::fileIsExist(neighbour));
    }
    fs->setParentPath(savedHome);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
