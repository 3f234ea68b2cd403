// The run-time, time, components version, cloud push-list, EtherCAT master
// and vendor records.
#include <gtest/gtest.h>

#include <string>

#include "FsTestSupport.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/ComponentsVersion.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/MasterConfig.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/Vendor.h"
#include "control/base/GlobalValue.h"
#include "rapidjson/document.h"

using rc::control::CloudParam;
using rc::control::ComponentsVersion;
using rc::control::GlobalValue;
using rc::control::InfoRecord;
using rc::control::MasterConfig;
using rc::control::TimeRecord;
using rc::control::Vendor;
using brix::test::readText;
using brix::test::writeText;
using fstest::parseInto;

// ---------------------------------------------------------------- InfoRecord

class InfoRecordTest : public fstest::HomeTest {
protected:
    // The joint count is process-wide and decides how many positions a record writes. Six is fixed
    // here so that the expected texts hold whatever count an earlier test left.
    void SetUp() override {
        HomeTest::SetUp();
        saved_joints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
    }
    void TearDown() override {
        GlobalValue::s_joint_count = saved_joints;
        HomeTest::TearDown();
    }
    int saved_joints = 0;
};

// Ten positions go in and six come out, in fixed key order. The whole number -1 is written as
// -1.0, so the text shows it as a floating-point value.
TEST_F(InfoRecordTest, WritesTheConfiguredJointsThenModeThenSrci) {
    InfoRecord r;
    r.recordPowerOffJointPos({0.5, -1, 0, 0, 0, 2.25, 7, 7, 7, 7});
    EXPECT_EQ(r.toString(), R"({"power_off_joint_pos":[0.5,-1.0,0.0,0.0,0.0,2.25],"control_mode":0,)"
                            R"("srci":{"def_vel":100.0,"def_acc":100.0,"ref_vel":2.5,"ref_acc":5.0}})");
    const std::string path = file("util/info.json");
    r.setRobotControlMode(1);
    ASSERT_EQ(r.saveToFile(path.c_str()), 0);
    InfoRecord back;
    back.readFromFile(path.c_str());
    EXPECT_EQ(back.getRobotControlMode(), 1);
    EXPECT_EQ(back.getPowerOffJointPos()[5], 2.25);
    // The saved file holds only six positions, so the fresh object keeps its initial 0.0 here
    // although 7 was recorded in the first one.
    EXPECT_EQ(back.getPowerOffJointPos()[6], 0.0);  // beyond the arm's joints: not stored
}

// A document without "srci" keeps the built-in 100/100 and 2.5/5, and one without positions keeps
// the recorded ones. The next test shows the other case, where the object is there but incomplete.
TEST_F(InfoRecordTest, AbsentKeysKeepTheirValues) {
    InfoRecord r;
    r.recordPowerOffJointPos({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    parseInto(r, R"({"control_mode":1})");
    EXPECT_EQ(r.getRobotControlMode(), 1);
    EXPECT_EQ(r.getPowerOffJointPos()[9], 10.0);
    double v = 0, a = 0;
    r.getSRCIDefDynamicsParams(v, a);
    EXPECT_EQ(v, 100.0);
    EXPECT_EQ(a, 100.0);
    r.getSRCIRefDynamicsParams(v, a);
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(a, 5.0);
}

// Once "srci" is an object, the four values are taken from it as a group: def_vel becomes 50 and
// the three missing ones become 0, not their former 100, 2.5 and 5.
TEST_F(InfoRecordTest, APresentSrciObjectSetsAllFour) {
    InfoRecord r;
    parseInto(r, R"({"srci":{"def_vel":50}})");
    double v = -1, a = -1;
    r.getSRCIDefDynamicsParams(v, a);
    EXPECT_EQ(v, 50.0);
    EXPECT_EQ(a, 0.0);
    r.getSRCIRefDynamicsParams(v, a);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(a, 0.0);
}

TEST_F(InfoRecordTest, JointArraysSetWhatTheyHoldAndNoMore) {
    InfoRecord r;
    r.recordPowerOffJointPos({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Elements are matched by index: three given values replace joints 0 to 2, and joints 3 to 9
    // keep 4 to 10.
    parseInto(r, R"({"power_off_joint_pos":[-1,-2,-3]})");
    const auto p = r.getPowerOffJointPos();
    EXPECT_EQ(p[0], -1.0);
    EXPECT_EQ(p[2], -3.0);
    EXPECT_EQ(p[3], 4.0);
    EXPECT_EQ(p[9], 10.0);
    // Twelve elements: the ten joints take theirs, the rest is ignored.
    parseInto(r, R"({"power_off_joint_pos":[0,1,2,3,4,5,6,7,8,9,10,11]})");
    // Index 9 of the text holds 9; the values 10 and 11 have no joint to go to. The configured
    // count of six does not limit reading, only writing.
    EXPECT_EQ(r.getPowerOffJointPos()[9], 9.0);
}

TEST_F(InfoRecordTest, ValuesOfTheWrongKindCountAsAbsent) {
    InfoRecord r;
    r.setRobotControlMode(1);
    r.recordPowerOffJointPos({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Position elements are judged one by one: the text and the null leave joints 0 and 1 alone,
    // while 30 still reaches joint 2. An array in place of "srci" counts as no object, so the
    // defaults stay.
    parseInto(r, R"({"control_mode":"0","srci":[1,2],"power_off_joint_pos":["a",null,30]})");
    EXPECT_EQ(r.getRobotControlMode(), 1);
    EXPECT_EQ(r.getPowerOffJointPos()[0], 1.0);
    EXPECT_EQ(r.getPowerOffJointPos()[2], 30.0);
    double v = 0, a = 0;
    r.getSRCIDefDynamicsParams(v, a);
    EXPECT_EQ(v, 100.0);
    // 0.5 is no integer, so the mode stays 1. The text "9" counts as a missing member of a present
    // object, and so def_vel falls to 0 rather than keeping 100.
    parseInto(r, R"({"control_mode":0.5,"srci":{"def_vel":"9","def_acc":7}})");
    EXPECT_EQ(r.getRobotControlMode(), 1);
    r.getSRCIDefDynamicsParams(v, a);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(a, 7.0);
}

TEST_F(InfoRecordTest, AccessorsChangeMemoryOnly) {
    const std::string path = file("util/info.json");
    InfoRecord r;
    ASSERT_EQ(r.saveToFile(path.c_str()), 0);
    // Taken after the first save, so any later difference in the file would come from the
    // accessors.
    const std::string before = readText(path);
    double v = 1.25, a = 3.5;
    r.writeSRCIRefDynamicsParams(v, a);
    r.writeSRCIDefDynamicsParams(20, 30);
    double gv = 0, ga = 0;
    r.getSRCIRefDynamicsParams(gv, ga);
    EXPECT_EQ(gv, 1.25);
    EXPECT_EQ(ga, 3.5);
    r.getSRCIDefDynamicsParams(gv, ga);
    EXPECT_EQ(gv, 20.0);
    EXPECT_EQ(ga, 30.0);
    EXPECT_EQ(readText(path), before);
    ASSERT_EQ(r.saveToFile(path.c_str()), 0);
    EXPECT_NE(readText(path).find(R"("srci":{"def_vel":20.0,"def_acc":30.0,"ref_vel":1.25,"ref_acc":3.5})"),
              std::string::npos);
}

// ---------------------------------------------------------------- TimeRecord

namespace {

// A time record on a clock the test moves by hand.
class ManualClockTimeRecord : public TimeRecord {
public:
    // nsec must stay below 1000000000, since at most one second is carried over into tv_sec.
    void advance(long sec, long nsec) {
        clock.tv_sec += sec;
        clock.tv_nsec += nsec;
        if (clock.tv_nsec >= 1000000000L) {
            clock.tv_nsec -= 1000000000L;
            clock.tv_sec += 1;
        }
    }
    // Starts at 0.7 s past a full second, so that adding a fraction of 0.3 s or more forces a
    // carry.
    timespec clock{1000, 700000000};

protected:
    // TimeRecord gets its time through this virtual call, so the tests need not sleep.
    timespec now() const override { return clock; }
};

}  // namespace

// Without a stored brake-test value the base is 0, and the count runs from timeInit: three seconds
// later it reads 3.
TEST(TimeRecordTest, RunTimeAloneLeavesTheBrakeTestCounting) {
    ManualClockTimeRecord t;
    t.timeInit();
    parseInto(t, R"({"time":100})");
    EXPECT_EQ(t.getDeviceRunTimeAll(), 100);
    EXPECT_EQ(t.getBrakeTestTime(), 0);
    t.advance(3, 0);
    EXPECT_EQ(t.getBrakeTestTime(), 3);
}

// The run time differs from the brake-test time here: when its key is missing it goes back to 0
// instead of keeping the recorded 5.
TEST(TimeRecordTest, MissingRunTimeReadsZero) {
    TimeRecord t;
    t.recordDeviceRunTimeAll(5);
    parseInto(t, "{}");
    EXPECT_EQ(t.getDeviceRunTimeAll(), 0);
}

TEST(TimeRecordTest, CountsWholeSecondsOnTopOfTheBase) {
    ManualClockTimeRecord t;
    t.timeInit();
    parseInto(t, R"({"time":1,"brake_test_time":10})");
    // 2.9 s across a nanosecond wrap of the clock.
    t.advance(2, 900000000);
    EXPECT_EQ(t.getBrakeTestTime(), 12);
    EXPECT_EQ(t.toString(), R"({"time":1,"brake_test_time":12})");
    // The save writes the last computed value, not a fresh one.
    t.advance(5, 0);
    EXPECT_EQ(t.toString(), R"({"time":1,"brake_test_time":12})");
    // Now 7.9 s have passed since loading, cut to 7 and added to the base of 10.
    EXPECT_EQ(t.getBrakeTestTime(), 17);
}

TEST(TimeRecordTest, ClearStartsAgainFromZero) {
    ManualClockTimeRecord t;
    t.timeInit();
    parseInto(t, R"({"time":1,"brake_test_time":500})");
    t.advance(10, 0);
    EXPECT_EQ(t.getBrakeTestTime(), 510);
    t.clearBrakeTestTime();
    // Clearing also resets the value that toString writes, so a save right after it stores 0 and
    // not the 510 computed before.
    EXPECT_EQ(t.toString(), R"({"time":1,"brake_test_time":0})");
    // One nanosecond short of five seconds still counts as 4. The text stays at 0 until
    // getBrakeTestTime computes the new value.
    t.advance(4, 999999999);
    EXPECT_EQ(t.toString(), R"({"time":1,"brake_test_time":0})");
    EXPECT_EQ(t.getBrakeTestTime(), 4);
}

TEST(TimeRecordTest, NumbersOfOtherKinds) {
    ManualClockTimeRecord t;
    t.timeInit();
    // Fractions are cut, not rounded: 12.9 gives 12 and 7.5 gives 7.
    parseInto(t, R"({"time":12.9,"brake_test_time":7.5})");
    EXPECT_EQ(t.getDeviceRunTimeAll(), 12);
    EXPECT_EQ(t.getBrakeTestTime(), 7);
    // Unusable values are treated differently by key: the run time becomes 0, while the brake-test
    // time keeps its 7. The clock stands still here, so 7 is the base itself.
    parseInto(t, R"({"time":"12","brake_test_time":null})");
    EXPECT_EQ(t.getDeviceRunTimeAll(), 0);
    EXPECT_EQ(t.getBrakeTestTime(), 7);
    // Numbers outside the range of a 64-bit integer count as unusable too, in either direction.
    parseInto(t, R"({"time":1e30,"brake_test_time":-1e30})");
    EXPECT_EQ(t.getDeviceRunTimeAll(), 0);
    EXPECT_EQ(t.getBrakeTestTime(), 7);
    parseInto(t, R"({"time":9007199254740993,"brake_test_time":-4})");
    // This is 2^53 + 1, the first whole number a double cannot hold. Going through a double would
    // give ...992, so the value must be read as an integer.
    EXPECT_EQ(t.getDeviceRunTimeAll(), 9007199254740993LL);
    EXPECT_EQ(t.getBrakeTestTime(), -4);
}

TEST(TimeRecordTest, RealClockStartsAtTheBase) {
    TimeRecord t;
    t.timeInit();
    parseInto(t, R"({"time":0,"brake_test_time":42})");
    const auto v = t.getBrakeTestTime();
    EXPECT_GE(v, 42);
    // One second of slack, because the real clock may pass a full second between loading and
    // reading.
    EXPECT_LE(v, 43);
}

class TimeRecordFileTest : public fstest::HomeTest {};

// No getBrakeTestTime call stands between load and save. Since toString writes the last computed
// value, loading has to set that value as well, or 0 would replace the 3600.
TEST_F(TimeRecordFileTest, SavingRightAfterLoadingWritesTheValuesRead) {
    const std::string path = file("util/time.json");
    writeText(path, R"({"time":86400,"brake_test_time":3600})");
    TimeRecord t;
    t.timeInit();
    t.setBackup(true);
    t.readFromFile(path.c_str());
    ASSERT_EQ(t.saveToFile(path.c_str()), 0);
    // Saving ends the text with a line break. The hidden copy checked below has none, because it
    // holds the earlier file exactly as it was written.
    EXPECT_EQ(readText(path), "{\"time\":86400,\"brake_test_time\":3600}\n");
    // With backup on the previous file went to the project's hidden copy.
    EXPECT_EQ(readText(file("project/P/.time.json")), R"({"time":86400,"brake_test_time":3600})");
}

TEST_F(TimeRecordFileTest, HomeTemplateRecordsLoad) {
    TimeRecord t;
    t.readFromFile(BRIX_SOURCE_DIR "/rc/home-template/util/time.json");
    EXPECT_EQ(t.getDeviceRunTimeAll(), 0);
    InfoRecord r;
    // Set to 1 first, so that the 0 read afterwards must come from the file and not from a fresh
    // record.
    r.setRobotControlMode(1);
    r.readFromFile(BRIX_SOURCE_DIR "/rc/home-template/util/info.json");
    EXPECT_EQ(r.getRobotControlMode(), 0);
    // The run time of a fresh record may be 0 anyway, so the empty error queue matters as evidence
    // that the files were read without trouble.
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// --------------------------------------------------------- ComponentsVersion

namespace {
constexpr const char* kFreshVersion =
    R"({"version":"0.0.0",)"
    R"("dynamic_calibration_info":{"controller_sn":"","time":"","version":""},)"
    R"("kinematic_calibration_info":{"controller_sn":"","time":"","version":""},)"
    R"("vibration_calibration_info":{"controller_sn":"","time":"","version":""}})";
}

TEST(ComponentsVersionTest, FreshRecordWritesDefaults) {
    ComponentsVersion c;
    EXPECT_EQ(c.toString(), kFreshVersion);
}

TEST(ComponentsVersionTest, EachKeyOnItsOwn) {
    ComponentsVersion c;
    parseInto(c, R"({"kinematic_calibration_info":{"time":"29000000"},"extra":{"a":1}})");
    EXPECT_EQ(c.version, "0.0.0");
    EXPECT_EQ(c.kinematicInfo.time, "29000000");
    EXPECT_EQ(c.kinematicInfo.controllerSn, "");
    std::string expected = kFreshVersion;
    // An empty "time" also occurs in the dynamic block before it, so the search starts at
    // "kinematic". The 9 is the length of "time":"" with its quotes and colon.
    expected.replace(expected.find(R"("time":"")", expected.find("kinematic")), 9, R"("time":"29000000")");
    EXPECT_EQ(c.toString(), expected);

    // Values that are no text are ignored; a calibration that is no object too.
    parseInto(c, R"({"version":1,"dynamic_calibration_info":"x",)"
                 R"("kinematic_calibration_info":{"time":5,"version":"2.1","controller_sn":"C9"}})");
    EXPECT_EQ(c.version, "0.0.0");
    EXPECT_EQ(c.dynamicInfo.time, "");
    // A number in place of the time leaves the earlier text, while the version and serial number
    // beside it are taken: each member is judged on its own.
    EXPECT_EQ(c.kinematicInfo.time, "29000000");
    EXPECT_EQ(c.kinematicInfo.version, "2.1");
    EXPECT_EQ(c.kinematicInfo.controllerSn, "C9");
}

class ComponentsVersionFileTest : public fstest::HomeTest {};

TEST_F(ComponentsVersionFileTest, ReadAndSaveAgainKeepsTheTexts) {
    const std::string path = file("util/SIM6/config/components_version.json");
    const std::string text = R"({"version":"1.2.3",)"
                             R"("dynamic_calibration_info":{"controller_sn":"A","time":"1","version":"d"},)"
                             R"("kinematic_calibration_info":{"controller_sn":"B","time":"2","version":"k"},)"
                             R"("vibration_calibration_info":{"controller_sn":"C","time":"3","version":"v"}})";
    // Puts an unknown member in front: substr(1) drops the opening brace that the new prefix
    // already brings. Saving must leave this member out again, since only known keys are written.
    writeText(path, R"({"other":true,)" + text.substr(1));
    ComponentsVersion c;
    c.readFromFile(path.c_str());
    // Reading a file also records its path in the object.
    EXPECT_EQ(c.getPath(), path);
    ASSERT_EQ(c.saveToFile(path.c_str()), 0);
    EXPECT_EQ(readText(path), text + "\n");
}

// ---------------------------------------------------------------- CloudParam

namespace {
constexpr const char* kFreshCloud =
    R"({"freq":3,"ri":{"push":0},"si":{"push":0,"robot_state":0,"program_state":0,"robot_control_mode":0,)"
    R"("robot_safety_mode":0,"tool_load":0,"current_program":0,"current_project":0,"program_time":0,)"
    R"("power_peek":0,"power_average":0,"power_standby":0,"arm_run_time_all":0,"controller_run_time_all":0,)"
    R"("joint_run_time":0,"joint_tem":0,"time_stamp":0,"arm_time":0,"arm_rate":0,"joints_rate":0,)"
    R"("joints_time":0,"fault_time":0},"e":{"push":0,"error_log":0},"update":0})";
}

TEST(CloudParamTest, FreshDocumentWritesEveryMember) {
    CloudParam c;
    EXPECT_EQ(c.toString(), kFreshCloud);
}

// Loading replaces the whole list: a key that is missing sets its field to 0, and not to its
// former or its fresh value. So freq goes from 10 to 0 although a new object starts with 3.
TEST(CloudParamTest, EveryFieldIsSetFromTheDocument) {
    CloudParam c;
    c.freq = 10;
    c.update = 1;
    c.e_push = 1;
    c.joint_tem = 1;
    parseInto(c, R"({"si":{"robot_state":1}})");
    std::string expected = kFreshCloud;
    // The lengths 8 and 15 cover the key with quotes, the colon and one digit.
    expected.replace(expected.find(R"("freq":3)"), 8, R"("freq":0)");
    expected.replace(expected.find(R"("robot_state":0)"), 15, R"("robot_state":1)");
    EXPECT_EQ(c.toString(), expected);

    c.si_push = 1;
    c.fault_time = 1;
    // An array in place of "si" is like a missing object, so both si_push and fault_time, set to 1
    // just above, drop to 0.
    parseInto(c, R"({"freq":10,"update":0,"si":[1],"e":{"push":1,"error_log":0}})");
    EXPECT_EQ(c.freq, 10);
    EXPECT_EQ(c.update, 0);
    EXPECT_EQ(c.si_push, 0);
    EXPECT_EQ(c.fault_time, 0);
    EXPECT_EQ(c.e_push, 1);
    EXPECT_EQ(c.error_log, 0);
}

TEST(CloudParamTest, ValuesThatAreNoIntegerReadZero) {
    CloudParam c;
    // A fraction, a boolean and a text are no integers, and 4294967296 (2^32) does not fit into 32
    // bits; each reads 0. A negative integer is accepted as it is.
    parseInto(c, R"({"freq":2.5,"update":true,"ri":{"push":"1"},"e":{"push":4294967296,"error_log":-7}})");
    EXPECT_EQ(c.freq, 0);
    EXPECT_EQ(c.update, 0);
    EXPECT_EQ(c.ri_push, 0);
    EXPECT_EQ(c.e_push, 0);
    EXPECT_EQ(c.error_log, -7);
}

class CloudParamFileTest : public fstest::HomeTest {};

TEST_F(CloudParamFileTest, SaveAndReadBackGiveTheSameValues) {
    CloudParam c;
    int v = 1;
    // Each field gets a number of its own, from 1 for freq to 27 for update, so a value read back
    // into the wrong field changes the text. A new field has to be added here to be covered;
    // placed before fault_time, it shifts the 26 and 27 expected below.
    for (std::int32_t* f : {&c.freq, &c.e_push, &c.error_log, &c.ri_push, &c.si_push, &c.robot_state,
                            &c.program_state, &c.robot_control_mode, &c.robot_safety_mode, &c.tool_load,
                            &c.current_program, &c.current_project, &c.program_time, &c.power_peek,
                            &c.power_average, &c.power_standby, &c.arm_run_time_all, &c.controller_run_time_all,
                            &c.joint_run_time, &c.joint_tem, &c.time_stamp, &c.arm_time, &c.arm_rate,
                            &c.joints_rate, &c.joints_time, &c.fault_time, &c.update}) {
        *f = v++;
    }
    const std::string path = file("util/cloudVarListV2.json");
    ASSERT_EQ(c.saveToFile(path.c_str()), 0);
    CloudParam back;
    back.readFromFile(path.c_str());
    EXPECT_EQ(back.toString(), c.toString());
    EXPECT_EQ(back.fault_time, 26);
    EXPECT_EQ(back.update, 27);
    // The registry keeps one document per cloud link.
    auto fs = rc::control::FileSystem::getInstance();
    EXPECT_NE(fs->getCloudPara(), fs->getCloudParaM());
    // Asking twice gives the same object, so a change made through one handle is seen through the
    // other.
    EXPECT_EQ(fs->getCloudPara(), fs->getCloudPara());
}

// -------------------------------------------------------------- MasterConfig

TEST(MasterConfigTest, KeysOfTheRightKindReplaceTheirFields) {
    MasterConfig m;
    // The pointer is taken once and used after both loads: parsing must fill the same structure in
    // place, which the comparison after the first load confirms.
    MasterConfig::InitParams* p = m.getInitParams();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->adapterName, "");
    EXPECT_EQ(p->busCycleTime, 0);
    EXPECT_FALSE(p->dcmLogEnabled);
    parseInto(m, R"({"adapterName":"i8254x","adapterInstance":1,"eniFileName":"eni.xml","busCycleTime":4000,)"
                 R"("remoteServerPort":6000,"logVerbosityLevel":2,"dcmModeName":"bus_shift",)"
                 R"("dcmLogEnabled":true,"dcmCtrlLoopOff":false})");
    EXPECT_EQ(m.getInitParams(), p);
    EXPECT_EQ(p->adapterName, "i8254x");
    EXPECT_EQ(p->adapterInstance, 1);
    EXPECT_EQ(p->eniFileName, "eni.xml");
    EXPECT_EQ(p->busCycleTime, 4000);
    EXPECT_EQ(p->remoteServerPort, 6000);
    EXPECT_EQ(p->logVerbosityLevel, 2);
    EXPECT_EQ(p->dcmModeName, "bus_shift");
    EXPECT_TRUE(p->dcmLogEnabled);
    EXPECT_FALSE(p->dcmCtrlLoopOff);
    // Missing keys and values of another kind leave the fields.
    parseInto(m, R"({"adapterName":5,"busCycleTime":"1000","dcmLogEnabled":1,"remoteServerPort":1.5})");
    EXPECT_EQ(p->adapterName, "i8254x");
    EXPECT_EQ(p->busCycleTime, 4000);
    EXPECT_TRUE(p->dcmLogEnabled);
    EXPECT_EQ(p->remoteServerPort, 6000);
    EXPECT_EQ(p->dcmModeName, "bus_shift");
}

// -------------------------------------------------------------------- Vendor

class VendorTest : public fstest::HomeTest {};

TEST_F(VendorTest, OnlyATextNamesAStation) {
    const std::string path = file("opt/vendor.json");
    // The last text is valid JSON but no object; it must read as "no name" and not raise an error.
    for (const char* json : {R"({"pn_default_name":7})", R"({"pn_default_name":null})", R"({"other":"x"})", "[]"}) {
        SCOPED_TRACE(json);
        writeText(path, json);
        // A new object for each text, so that no name can carry over from the one before.
        Vendor v;
        v.readFromFile(path.c_str());
        EXPECT_FALSE(v.hasStationName());
    }
    writeText(path, R"({"pn_default_name":"acme-cell-7"})");
    Vendor v;
    v.readFromFile(path.c_str());
    EXPECT_TRUE(v.hasStationName());
    EXPECT_EQ(v.stationName(), "acme-cell-7");
    // A broken file raises the read error and leaves the name.
    writeText(path, R"({"pn_default_name":"x)");
    // The text breaks off inside the string, so this is a parse error and not a value of the wrong
    // kind: it throws instead of being passed over.
    EXPECT_THROW(v.readFromFile(path.c_str()), rc::control::RCRunException);
    // The same object is used as for the good file, so the old name shows that a failed read does
    // not clear it.
    EXPECT_EQ(v.stationName(), "acme-cell-7");
}
