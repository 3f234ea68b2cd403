// The absolute-encoder compensation tasks: the import's walk of the file,
// the values and sub-indices it hands the drive, the flash step after them,
// the service state it leaves and each failure's record; the switch's edit
// of the joint file; the state query over the axis controls' key parameters.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControlReduce.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/param/JointAbsCompTasks.h"
#include "rtt/test/LockStepClock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::busdevice::AxisControl;
using v::busdevice::SafetyControl;

constexpr int kRobotIdle = 3;

// Records the compensation writes and flash commands asked of it; a write
// or the flash fails with its code when set.
class CompensationAxis : public v::busdevice::AxisControlOld {
public:
    CompensationAxis() : AxisControlOld(nullptr, 0.004) {}
    struct Write {
        unsigned index;
        float value;
        bool operator==(const Write& o) const { return index == o.index && value == o.value; }
    };
    int setAbsCompParam(bool run, unsigned char const& index, float const& value, bool& done) override {
        if (!run) return reset(done);
        if (writes.size() + 1 == failAtWrite) return writeFailure;
        writes.push_back({index, value});
        done = true;
        return 0;
    }
    int writeAbsCompParamFlash(bool run, bool& done) override {
        if (!run) return reset(done);
        if (flashFailure != 0) return flashFailure;
        ++flashes;
        done = true;
        return 0;
    }
    void setKeyAbsComp(double v) {
        ServoKeyParam key;
        key.value[ServoKeyParam::kAbsCompIndex] = v;
        setServoKeyParams(key);
    }
    std::vector<Write> writes;
    int flashes = 0;
    std::size_t failAtWrite = 0;  // 1-based; 0: none fails
    int writeFailure = 0;
    int flashFailure = 0;

private:
    static int reset(bool& done) {
        done = false;
        return 0;
    }
};

// A safety board whose arm-boot request and state reads follow a script.
class ScriptedSafety : public v::busdevice::SafetyControlReduce {
public:
    ScriptedSafety() : SafetyControlReduce(nullptr, 0.004) {}
    int switchToArmBootBySdo() override {
        ++requests;
        return requestResult;
    }
    int getSafetyStateBySdo(SafetyState& state) override {
        ++reads;
        if (readResult != 0) return readResult;
        state = reads >= readsUntilArmBoot ? Armboot : Wait;
        return 0;
    }
    int requests = 0;
    int reads = 0;
    int requestResult = 0;
    int readResult = 0;
    int readsUntilArmBoot = 1;
};

using rc::control::test::drainErrors;

std::string request(const std::string& name, const std::string& req) {
    return R"({"task":")" + name + R"(","id":3,"req":)" + req + "}";
}

class JointAbsCompTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        savedBus = GlobalValue::s_buscontrol;
        savedMaster = GlobalValue::s_ecmanager.load();
        savedRobot = GlobalValue::s_state_robot.load();
        savedJoints = GlobalValue::s_joint_count.load();
        savedHome = FileSystem::getInstance()->getParentPath();
        FileSystem::getInstance()->setParentPath(home.path());
        bus = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{}, 0.004);
        for (CompensationAxis& a : axes) bus->axis_controls.push_back(&a);
        bus->safety_controls.push_back(&safety);
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_ecmanager = nullptr;
        GlobalValue::s_state_robot = kRobotIdle;
        GlobalValue::s_joint_count = 2;
        device = FileSystem::getInstance()->getWorkcellDevice();
        ASSERT_TRUE(device);
        savedJointList = device->joint_list;
        device->joint_list.clear();
        drainErrors();
    }
    void TearDown() override {
        if (device) device->joint_list = savedJointList;
        FileSystem::getInstance()->setParentPath(savedHome);
        GlobalValue::s_buscontrol = savedBus;
        GlobalValue::s_ecmanager = savedMaster;
        GlobalValue::s_state_robot = savedRobot;
        GlobalValue::s_joint_count = savedJoints;
        drainErrors();
    }
    std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        task->fromString(request(name, req));
        task->run(nullptr);
        return task;
    }
    std::shared_ptr<Task> importFile(int joint, const std::string& path) {
        return submit("importJointAbsCompFile",
                      R"({"num":)" + std::to_string(joint) + R"(,"file_path":")" + path + R"("})");
    }
    std::string writeFile(const std::string& name, const std::string& text) {
        const std::string path = home.file(name);
        EXPECT_TRUE(brix::test::writeText(path, text));
        return path;
    }
    void addJoint(const std::string& servoList) {
        const std::string path = home.file("joint" + std::to_string(device->joint_list.size()) + ".json");
        ASSERT_TRUE(brix::test::writeText(
            path, R"({"joint_model":"j","posrange":[-3,3],"servo_list":[)" + servoList + "]}"));
        auto joint = std::make_shared<WorkcellJoint>();
        joint->readFromFile(path.c_str());
        device->joint_list.push_back(joint);
    }
    std::vector<AxisControl::ServoParam> onDisk(std::size_t i) const {
        WorkcellJoint joint;
        joint.readFromFile(home.file("joint" + std::to_string(i) + ".json").c_str());
        return joint.servo_list;
    }

    brix::test::TempDir home{"abscomp"};
    CompensationAxis axes[2];
    ScriptedSafety safety;
    std::unique_ptr<v::busdevice::BusControl> bus;
    std::shared_ptr<WorkcellDevice> device;
    std::vector<std::shared_ptr<WorkcellJoint>> savedJointList;
    v::busdevice::BusControl* savedBus = nullptr;
    EcManager* savedMaster = nullptr;
    int savedRobot = 0;
    int savedJoints = 0;
    std::string savedHome;
};

// Values sit three levels down, the outer two taken by position whatever
// their names; only "CompensationPara" elements count, each read as a
// number (leading blanks, trailing text ignored, no number is 0) in single
// precision, value n to sub-index n.
TEST_F(JointAbsCompTasksTest, ImportWritesEachValueToItsSubIndexThenFlashes) {
    const std::string path = writeFile(
        "comp.xml",
        "<any><first><second>\n"
        "  <CompensationPara> 1.5</CompensationPara><!-- skipped -->\n"
        "  <Other>9</Other>\n"
        "  <CompensationPara>0.1mm</CompensationPara>\n"
        "  <CompensationPara>none</CompensationPara>\n"
        "  <CompensationPara>-2.75e-3</CompensationPara>\n"
        "</second><third><CompensationPara>8</CompensationPara></third></first></any>");
    const std::shared_ptr<Task> task = importFile(1, path);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    using W = CompensationAxis::Write;
    EXPECT_EQ(axes[1].writes, (std::vector<W>{{1, 1.5f}, {2, 0.1f}, {3, 0.0f}, {4, -2.75e-3f}}));
    EXPECT_EQ(axes[1].flashes, 1);
    EXPECT_TRUE(axes[0].writes.empty());
    EXPECT_EQ(safety.requests, 1);
    EXPECT_EQ(safety.reads, 1) << "a board already in arm boot is not waited for";
    EXPECT_EQ(GlobalValue::s_state_robot.load(), JointAbsCompLimits::kUpdateState);
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(task->getDescribe(), "ImportJointAbsCompFileTask:num:1,path:" + path);

    // No value at the third level: nothing written, the flash step still runs.
    axes[0].flashes = 0;
    const std::string secondLevel = writeFile("second.xml", "<r><a><CompensationPara>1</CompensationPara></a></r>");
    const std::string noValues = writeFile("novalues.xml", "<r><a><b/></a></r>");
    for (const std::string& p : {secondLevel, noValues}) {
        SCOPED_TRACE(p);
        axes[0].flashes = 0;
        EXPECT_EQ(importFile(0, p)->getTaskState(), Task::Finished);
        EXPECT_TRUE(axes[0].writes.empty());
        EXPECT_EQ(axes[0].flashes, 1);
    }
    // A board that gets to arm boot on its third read is read three times.
    safety.reads = 0;
    safety.readsUntilArmBoot = 3;
    EXPECT_EQ(importFile(0, noValues)->getTaskState(), Task::Finished);
    EXPECT_EQ(safety.reads, 3);
}

TEST_F(JointAbsCompTasksTest, ImportFailuresRaiseTheirRecordAndEndInError) {
    const std::string good = writeFile("comp.xml", "<r><a><b><CompensationPara>1</CompensationPara>"
                                                   "<CompensationPara>2</CompensationPara></b></a></r>");
    std::string many = "<r><a><b>";
    for (int i = 0; i < 256; ++i) many += "<CompensationPara>1</CompensationPara>";
    const std::string tooMany = writeFile("many.xml", many + "</b></a></r>");
    const std::string blankFirst = writeFile("blank.xml", "<r> <a><b><CompensationPara>1</CompensationPara></b></a></r>");
    const std::string noXml = writeFile("text.xml", "not xml at all");
    const std::string outside = "/etc/hostname";
    const std::string climbing = home.path() + "/../" + home.path().substr(home.path().rfind('/') + 1) + "/comp.xml";
    auto reset = [&] {
        for (CompensationAxis& a : axes) {
            a.writes.clear();
            a.flashes = 0;
            a.failAtWrite = 0;
            a.writeFailure = a.flashFailure = 0;
        }
        safety.requests = safety.reads = safety.requestResult = safety.readResult = 0;
        safety.readsUntilArmBoot = 1;
        GlobalValue::s_state_robot = kRobotIdle;
    };
    struct Case {
        const char* name;
        int joint;
        std::string path;
        std::function<void()> arrange;
        const char* detail;
        bool serviceState;   // robot state 7 afterwards
        std::size_t writes;  // values the drive took
    };
    const Case cases[] = {
        {"missing file", 0, home.file("missing.xml"), [] {}, "Invalid file path", false, 0},
        {"not XML", 0, noXml, [] {}, "Invalid file path", false, 0},
        {"blank before the first element", 0, blankFirst, [] {}, "Invalid file path", false, 0},
        {"more values than the table", 0, tooMany, [] {}, "Invalid file path", false, 0},
        {"outside the home", 0, outside, [] {}, "Invalid file path", false, 0},
        {"climbing out and back", 0, climbing, [] {}, "Invalid file path", false, 0},
        {"joint beyond the arm", 2, good, [] {}, "Invalid joint number", false, 0},
        {"arm-boot request refused", 0, good, [&] { safety.requestResult = 0x1234; },
         "Safety enter arm boot mode fail, 0x1234", true, 0},
        {"state read fails", 0, good, [&] { safety.readResult = 0x98110005; },
         "Safety enter arm boot mode fail, 0x98110005", true, 0},
        {"second value refused", 0, good, [&] { axes[0].failAtWrite = 2, axes[0].writeFailure = 0x5A; },
         "Communication error, 0x5A", true, 1},
        {"flash refused", 0, good, [&] { axes[0].flashFailure = 0x77; }, "Communication error, 0x77", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange();
        const std::shared_ptr<Task> task = importFile(c.joint, c.path);
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(task->getErrorCode(), std::string("Import joint encoder compensation file fail: ") + c.detail);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, (15u << 16) | 36u);
        EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
        EXPECT_TRUE(errors[0].record);
        EXPECT_FALSE(errors[0].getTarFolder());
        EXPECT_FALSE(errors[0].getWindow());
        EXPECT_STREQ(errors[0].message, "Import joint encoder compensation file fail");
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(GlobalValue::s_state_robot.load(), c.serviceState ? 7 : kRobotIdle);
        EXPECT_EQ(axes[0].writes.size(), c.writes);
        EXPECT_EQ(axes[0].flashes, 0) << "no flash after a failure";
        EXPECT_EQ(safety.requests, c.serviceState ? 1 : 0);
    }
    drainErrors();
    // The board that never gets to arm boot gives up, after the service
    // time-out: on the simulated clock, moved on while the task waits.
    reset();
    safety.readsUntilArmBoot = std::numeric_limits<int>::max();
    {
        RTT::os::test::LockStepClock clock{[] {}, RTT::os::kNanosPerMilli};
        const RTT::os::Nanos before = RTT::os::Clock::now();
        clock.start();
        EXPECT_EQ(importFile(0, good)->getTaskState(), Task::Error);
        clock.stop();
        EXPECT_GE(RTT::os::Clock::now() - before, DriveServiceLimits::kServiceTimeoutMs * RTT::os::kNanosPerMilli);
    }
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Safety enter arm boot mode fail, 0x98110000");
    EXPECT_TRUE(axes[0].writes.empty());
    // Without a safety board at all.
    reset();
    bus->safety_controls.clear();
    EXPECT_EQ(importFile(0, good)->getTaskState(), Task::Error);
    EXPECT_TRUE(axes[0].writes.empty());
}

TEST_F(JointAbsCompTasksTest, RequestsReadOnlyTheKeysGivenAndRefuseANumberBeyondEightBits) {
    auto import = std::dynamic_pointer_cast<ImportJointAbsCompFileTask>(
        TaskBeanFactory::createTaskByName("importJointAbsCompFile"));
    ASSERT_TRUE(import);
    import->fromString(request("importJointAbsCompFile", R"({"num":5,"file_path":"a/b.xml"})"));
    import->fromString(request("importJointAbsCompFile", R"({"num":255})"));
    EXPECT_EQ(import->num, 255);
    EXPECT_EQ(import->file_path, "a/b.xml");
    EXPECT_THROW(import->fromString(request("importJointAbsCompFile", R"({"num":256})")), std::logic_error);
    EXPECT_THROW(import->fromString(request("importJointAbsCompFile", R"({"num":-1})")), std::logic_error);
    EXPECT_EQ(import->num, 255);
    const std::shared_ptr<Task> copied = import->copy();
    EXPECT_EQ(copied->getDescribe(), "ImportJointAbsCompFileTask:num:255,path:a/b.xml");

    auto sw = std::dynamic_pointer_cast<SwitchJointAbsCompTask>(TaskBeanFactory::createTaskByName("switchJointAbsComp"));
    ASSERT_TRUE(sw);
    sw->fromString(request("switchJointAbsComp", R"({"num":3,"active":true})"));
    EXPECT_EQ(sw->getDescribe(), "SwitchJointAbsCompTask:num:3,active:1");
    sw->fromString(request("switchJointAbsComp", R"({"num":1})"));
    EXPECT_TRUE(sw->active);
    sw->fromString(request("switchJointAbsComp", R"({"active":1})"));
    EXPECT_FALSE(sw->active) << "only JSON true switches on";
    EXPECT_EQ(sw->num, 1);
}

// Every entry of id 95 takes the value, else the first free entry becomes
// the switch, else the file stays; the shared document keeps its copy.
TEST_F(JointAbsCompTasksTest, SwitchEditsTheJointFile) {
    addJoint(R"({"name":"kp","id":10,"qfmt":8,"value":1.5},{"name":"c1","id":95,"qfmt":2,"value":1},)"
             R"({"name":"c2","id":95,"qfmt":0,"value":1})");
    addJoint(R"({"name":"kp","id":10,"qfmt":8,"value":1.5},{"name":"f1","id":-1,"qfmt":4,"value":3},)"
             R"({"name":"f2","id":-1,"qfmt":0,"value":0})");
    EXPECT_EQ(submit("switchJointAbsComp", R"({"num":0,"active":false})")->getTaskState(), Task::Finished);
    auto list = onDisk(0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].value, 0.0f);
    EXPECT_EQ(list[1].qfmt, 2);
    EXPECT_EQ(list[2].value, 0.0f);
    EXPECT_EQ(list[0].value, 1.5f);
    EXPECT_EQ(device->joint_list[0]->servo_list[1].value, 1.0f);

    EXPECT_EQ(submit("switchJointAbsComp", R"({"num":1,"active":true})")->getTaskState(), Task::Finished);
    list = onDisk(1);
    EXPECT_EQ(list[1].id, 95);
    EXPECT_EQ(list[1].name, "tABSerrorCompOn");
    EXPECT_EQ(list[1].qfmt, 0);
    EXPECT_EQ(list[1].value, 1.0f);
    EXPECT_EQ(list[2].id, -1);

    // No entry of id 95 and no free one left? Joint 1 now has one; a third
    // joint without either stays unchanged.
    GlobalValue::s_joint_count = 3;
    addJoint(R"({"name":"kp","id":10,"qfmt":8,"value":1.5})");
    const std::string before = brix::test::readText(home.file("joint2.json"));
    EXPECT_EQ(submit("switchJointAbsComp", R"({"num":2,"active":true})")->getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home.file("joint2.json")), before);
    // A joint the arm does not have.
    const std::shared_ptr<Task> beyond = submit("switchJointAbsComp", R"({"num":3,"active":true})");
    EXPECT_EQ(beyond->getTaskState(), Task::Error);
    EXPECT_EQ(beyond->getErrorCode(), "Invalid joint number");
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(JointAbsCompTasksTest, StateQueryReportsEachArmJointsKeyParameter) {
    axes[0].setKeyAbsComp(0.0);
    axes[1].setKeyAbsComp(std::numeric_limits<double>::quiet_NaN());
    const std::shared_ptr<Task> task = submit("getJointAbsCompState", "{}");
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(task->toString(), R"({"id":3,"task":"getJointAbsCompState","res":{"success":true,"error":"",)"
                                R"("active":[false,true]}})");
    EXPECT_EQ(task->getDescribe(), "GetJointAbsCompStateTask:value{active: 0 1 0 0 0 0 0}");
    axes[0].setKeyAbsComp(1.0);
    EXPECT_EQ(submit("getJointAbsCompState", "{}")->getDescribe(),
              "GetJointAbsCompStateTask:value{active: 1 1 0 0 0 0 0}");
    // A joint without a drive, or more joints than flags.
    GlobalValue::s_joint_count = 3;
    const std::shared_ptr<Task> driveless = submit("getJointAbsCompState", "{}");
    EXPECT_EQ(driveless->getTaskState(), Task::Error);
    EXPECT_EQ(driveless->getErrorCode(), "Invalid joint number");
    GlobalValue::s_joint_count = 8;
    EXPECT_EQ(submit("getJointAbsCompState", "{}")->getTaskState(), Task::Error);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
