// The robot structure document: joints, links, flange, direction flags,
// packing position, the dynamic calibration overlay and the device-file error.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "RobotDocTestSupport.h"
#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/WorkcellDevice.h"

using rc::control::FileSystem;
using rc::control::RCRunException;
using rc::control::WorkcellDevice;
using rc::control::WorkcellJoint;

namespace {

// fc varies by file so that a joint's value shows which file it was read from, while fv is the
// same in all of them and serves to show whether a later overlay kept it. to_string writes 1 as
// "1.000000", which reads back as exactly 1.0.
std::string jointFile(double fc) {
    return R"({"joint_model":"J","posrange":[-3,3],"dynamic_calibration":{"fc":)" + std::to_string(fc) +
           R"(,"fv":0.5}})";
}

// Holds just the required link keys. The first test uses it to check that dh_beta, the mass, the
// cylinder values, NF and FL become zero when absent.
const char* const kBase =
    R"({"name":"base","refframe":"world","mesh":"b.stl","rpy":[0,0,0],"xyz":[0,0,0],"dh":[0,0,0,0],)"
    R"("link_length":[0,0,0],"link_COG":[0,0,0.05],"link_tensor":[1,0,0,0,1,0,0,0,1]})";

// Carries the optional keys as well, but its balance_cylinder has only k and a, so a partly filled
// group is covered too. The tensor is deliberately not symmetric: a swap of rows and columns would
// change the result.
const char* const kLink1 =
    R"({"name":"l1","refframe":"base","mesh":"l1.stl","rpy":[0.1,0.2,0.3],"xyz":[1,2,3],)"
    R"("dh":[0.4,1.5707963267948966,0.15,-0.5],"dh_beta":0.01,"link_mass":3.5,)"
    R"("link_length":[0.4,0,0.15],"link_COG":[0.1,-0.2,0.3],"link_tensor":[1,2,3,4,5,6,7,8,9],)"
    R"("balance_cylinder":{"k":2000,"a":0.3},"NF":[1,2,3,4,5,6,7,8,9,10,11,12],"FL":[8,7,6,5,4,3,2,1]})";

const char* const kFlange = R"({"refframe":"l1","rpy":[0,0,3.14],"xyz":[0,0,0.1]})";

// The parts are pasted in as raw text, which lets a test pass entries of the wrong kind. An empty
// flange leaves the key out altogether, and extra must begin with a comma because it is placed
// right before the closing brace.
std::string deviceJson(const std::string& joints, const std::string& links, const std::string& flange,
                       const std::string& extra = "") {
    std::string s = R"({"robot_structure":2,"joint_list":)" + joints + R"(,"link_list":)" + links;
    if (!flange.empty()) s += R"(,"Flange":)" + flange;
    return s + extra + "}";
}

class WorkcellDeviceTest : public fstest::RobotHomeTest {
protected:
    void SetUp() override {
        RobotHomeTest::SetUp();
        // The three files get fc 1, 2 and 3 in the order of their names, values the tests below
        // compare against. They are written anew for every test.
        writeConfig("J1.json", jointFile(1));
        writeConfig("J2.json", jointFile(2));
        writeConfig("J3.json", jointFile(3));
    }
    void readDevice(WorkcellDevice& d, const std::string& json) {
        readConfig(d, "device.json", json);
    }
};

TEST_F(WorkcellDeviceTest, ReadsJointsLinksAndFlange) {
    const std::string json =
        deviceJson(R"(["J1.json","J2.json"])", std::string("[") + kBase + "," + kLink1 + "]", kFlange,
                   R"(,"joint_invert":[true,false,1,"true"],"packing_position":[1,2,3,4,5,6,7,8,9],"rated_payload":7.5,)"
                   R"("other":{})");
    WorkcellDevice d;
    // Before any read there is no text to give back, and toString() answers "null".
    EXPECT_EQ(d.toString(), "null");
    ASSERT_NO_THROW(readDevice(d, json));
    EXPECT_TRUE(fstest::drainErrors().empty());

    EXPECT_EQ(d.robot_structure, 2);
    ASSERT_EQ(d.joint_list.size(), 2u);
    EXPECT_EQ(d.joint_list[0]->dynamic_calibration.fc, 1.0);
    EXPECT_EQ(d.joint_list[1]->dynamic_calibration.fc, 2.0);
    // The list holds a bare file name; the joint's path is that name inside the config folder.
    EXPECT_EQ(d.joint_list[1]->getPath(), config("J2.json"));
    // Only the JSON value true counts as inverted: the number 1 and the string "true" both read as
    // false, without an error. The list keeps its four entries although there are two joints, so
    // its length must not be taken for the joint count.
    EXPECT_EQ(d.getJointsInvert(), (std::vector<bool>{true, false, false, false}));
    // The input has nine numbers; the surplus does not fail the load, and the first seven land in
    // order.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d.packing_position[i], i + 1.0);
    EXPECT_EQ(d.rated_payload, 7.5);

    ASSERT_EQ(d.link_list.size(), 2u);
    const WorkcellDevice::Link& base = *d.link_list[0];
    // Link 0 is the one without optional keys, so the zeros below are defaults and not values from
    // the file.
    EXPECT_EQ(base.name, "base");
    EXPECT_EQ(base.dh_beta, 0.0);
    EXPECT_EQ(base.link_mass, 0.0);
    EXPECT_EQ(base.k, 0.0);
    for (double v : base.NF) EXPECT_EQ(v, 0.0);
    for (double v : base.FL) EXPECT_EQ(v, 0.0);

    const WorkcellDevice::Link& l1 = *d.link_list[1];
    EXPECT_EQ(l1.refframe, "base");
    EXPECT_EQ(l1.mesh, "l1.stl");
    EXPECT_EQ(l1.rpy[2], 0.3);
    EXPECT_EQ(l1.xyz[1], 2.0);
    EXPECT_EQ(l1.dh[0], 0.4);
    EXPECT_EQ(l1.dh[1], 1.5707963267948966);
    EXPECT_EQ(l1.dh[2], 0.15);
    EXPECT_EQ(l1.dh[3], -0.5);
    EXPECT_EQ(l1.dh_beta, 0.01);
    EXPECT_EQ(l1.link_mass, 3.5);
    EXPECT_EQ(l1.link_COG[1], -0.2);
    // Row order: element 3r+c is row r, column c.
    EXPECT_EQ(l1.link_tensor(0, 1), 2.0);
    // The input is 1 to 9, so row 1, column 0 is element 3 with value 4, and row 2, column 1 is
    // element 7 with value 8.
    EXPECT_EQ(l1.link_tensor(1, 0), 4.0);
    EXPECT_EQ(l1.link_tensor(2, 1), 8.0);
    // l_ab here and f0 below are missing from the balance_cylinder object and read as zero beside
    // the given k and a.
    EXPECT_EQ(l1.l_ab, 0.0);
    EXPECT_EQ(l1.k, 2000.0);
    EXPECT_EQ(l1.f0, 0.0);
    EXPECT_EQ(l1.a, 0.3);
    EXPECT_EQ(l1.NF[11], 12.0);
    EXPECT_EQ(l1.FL[0], 8.0);

    ASSERT_TRUE(d.Flange);
    EXPECT_EQ(d.Flange->refframe, "l1");
    EXPECT_EQ(d.Flange->rpy[2], 3.14);
    EXPECT_EQ(d.Flange->xyz[2], 0.1);
    EXPECT_EQ(d.Flange->NF[0], 0.0);

    // The text as read, whatever the records hold now.
    d.robot_structure = 9;
    EXPECT_EQ(d.toString(), json);
}

TEST_F(WorkcellDeviceTest, OptionalTopLevelKeysMayBeMissing) {
    WorkcellDevice d;
    // Values set beforehand show that a read resets what the file omits: the 4 must become 0 and
    // the one-entry list empty. The flange is supplied because it is the one top-level key whose
    // absence fails the load.
    d.robot_structure = 4;
    d.joint_invert = {true};
    ASSERT_NO_THROW(readDevice(d, std::string(R"({"Flange":)") + kFlange + "}"));
    EXPECT_EQ(d.robot_structure, 0);
    EXPECT_TRUE(d.joint_list.empty());
    EXPECT_TRUE(d.joint_invert.empty());
    EXPECT_TRUE(d.link_list.empty());
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d.packing_position[i], 0.0);
    // An arm whose configuration states no rated payload is held to 35 kg.
    EXPECT_EQ(d.rated_payload, 35.0);
}

TEST_F(WorkcellDeviceTest, InvalidContentFailsWithDeviceFileError) {
    struct Case {
        const char* what;
        // The dh, tensor and NF rows each break one thing in an otherwise complete link, so the
        // failure can be traced to that key. An optional key such as NF may be absent, but if
        // present it needs its full length.
        std::string json;
    } cases[] = {
        {"link without dh", deviceJson("[]", R"([{"name":"b","refframe":"w","mesh":"m","rpy":[0,0,0],"xyz":[0,0,0],)"
                                             R"("link_length":[0,0,0],"link_COG":[0,0,0],"link_tensor":[1,0,0,0,1,0,0,0,1]}])",
                                       kFlange)},
        {"dh of three numbers", deviceJson("[]", R"([{"name":"b","refframe":"w","mesh":"m","rpy":[0,0,0],"xyz":[0,0,0],)"
                                                 R"("dh":[0,0,0],"link_length":[0,0,0],"link_COG":[0,0,0],)"
                                                 R"("link_tensor":[1,0,0,0,1,0,0,0,1]}])",
                                           kFlange)},
        {"tensor of eight", deviceJson("[]", R"([{"name":"b","refframe":"w","mesh":"m","rpy":[0,0,0],"xyz":[0,0,0],)"
                                             R"("dh":[0,0,0,0],"link_length":[0,0,0],"link_COG":[0,0,0],)"
                                             R"("link_tensor":[1,0,0,0,1,0,0,0]}])",
                                       kFlange)},
        {"short NF", deviceJson("[]", R"([{"name":"b","refframe":"w","mesh":"m","rpy":[0,0,0],"xyz":[0,0,0],)"
                                      R"("dh":[0,0,0,0],"link_length":[0,0,0],"link_COG":[0,0,0],)"
                                      R"("link_tensor":[1,0,0,0,1,0,0,0,1],"NF":[1,2]}])",
                                kFlange)},
        {"name not a string", deviceJson("[]", R"([{"name":1,"refframe":"w","mesh":"m"}])", kFlange)},
        {"link not an object", deviceJson("[]", "[3]", kFlange)},
        {"joint entry not a string", deviceJson("[1]", "[]", kFlange)},
        {"joint file outside the folder", deviceJson(R"(["../../robot_sn.json"])", "[]", kFlange)},
        {"absolute joint file", deviceJson(R"(["/etc/hostname"])", "[]", kFlange)},
        {"flange without xyz", deviceJson("[]", "[]", R"({"refframe":"l1","rpy":[0,0,0]})")},
        {"flange rpy short", deviceJson("[]", "[]", R"({"refframe":"l1","rpy":[0,0],"xyz":[0,0,0]})")},
        {"flange not an object", deviceJson("[]", "[]", "[]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkcellDevice d;
        EXPECT_THROW(readDevice(d, c.json), RCRunException);
        // Exactly one error is expected. A joint file that is tried and cannot be read leaves its
        // own error first, as a later test shows, so the two rows with paths outside the folder
        // also check that the name is refused before any read.
        EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kDeviceFileError});
    }
}

TEST_F(WorkcellDeviceTest, MissingFlangeFailsAfterJointsAndLinksAreRead) {
    WorkcellDevice d;
    EXPECT_THROW(readDevice(d, deviceJson(R"(["J1.json","J2.json"])", std::string("[") + kBase + "]", "")),
                 RCRunException);
    EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kDeviceFileError});
    // The load is not rolled back: joints and links read before the missing flange stay in the
    // object. After an exception the lists may be filled, so their size is no sign of a successful
    // load.
    EXPECT_EQ(d.joint_list.size(), 2u);
    EXPECT_EQ(d.link_list.size(), 1u);
}

TEST_F(WorkcellDeviceTest, UnreadableJointFileFailsTheLoad) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
        // The order matters: the joint file's own error is queued first, then the device file's
        // error that follows from it. A missing file counts as a load error, while broken or
        // incomplete content counts as a parse error.
        std::vector<std::uint32_t> errors;
    } cases[] = {
        {"missing", nullptr, {fstest::kLoadFileError, fstest::kDeviceFileError}},
        {"cut off", R"({"joint_model":"J","pos)", {fstest::kParseFileError, fstest::kDeviceFileError}},
        {"without posrange", R"({"joint_model":"J"})", {fstest::kParseFileError, fstest::kDeviceFileError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(config("JX.json").c_str());
        // For the null row nothing is written, and the unlink above makes sure that no JX.json is
        // there to be found.
        if (c.content != nullptr) writeConfig("JX.json", c.content);
        WorkcellDevice d;
        EXPECT_THROW(readDevice(d, deviceJson(R"(["J1.json","JX.json"])", "[]", kFlange)), RCRunException);
        EXPECT_EQ(errorCodes(), c.errors);
        // J1 was read before the failure and remains; the joint whose file failed is not added.
        EXPECT_EQ(d.joint_list.size(), 1u);
    }
}

TEST_F(WorkcellDeviceTest, DynamicCalibrationOverridesLeadingJoints) {
    const std::string device = deviceJson(R"(["J1.json","J2.json","J3.json"])", "[]", kFlange);
    // Reads the one value that tells the source of a joint's calibration: 1 to 3 come from the
    // joint files, 10 and above from the overlay.
    auto fc = [](const WorkcellDevice& d, std::size_t i) { return d.joint_list[i]->dynamic_calibration.fc; };

    {
        // Runs before any calibration file is written, so it gives the joints' own values. The
        // blocks depend on their order, as each one below replaces the file left by the one
        // before.
        WorkcellDevice d;
        readDevice(d, device);
        EXPECT_EQ(fc(d, 0), 1.0);
        EXPECT_EQ(fc(d, 2), 3.0);
    }
    writeConfig("DynamicCalibration.json",
                R"({"joints_dynamic_calibration":[{"dynamic_calibration":{"fc":10,"th":0.5}},)"
                R"({"dynamic_calibration":{"fc":20}}]})");
    {
        WorkcellDevice d;
        readDevice(d, device);
        // Entries match joints by position: two entries cover the first two of three joints, and
        // the third keeps fc 3 and fv 0.5 from its own file. An absent calibration key in an entry
        // is zero, not the joint file's value, so fv drops from 0.5 to 0.
        EXPECT_EQ(fc(d, 0), 10.0);
        EXPECT_EQ(d.joint_list[0]->dynamic_calibration.fv, 0.0) << "the whole record is replaced";
        EXPECT_EQ(d.joint_list[0]->dynamic_calibration.th, 0.5);
        EXPECT_EQ(fc(d, 1), 20.0);
        EXPECT_EQ(fc(d, 2), 3.0);
        EXPECT_EQ(d.joint_list[2]->dynamic_calibration.fv, 0.5);
        EXPECT_TRUE(fstest::drainErrors().empty());
    }
    // Read again with one entry: the earlier entries do not linger.
    writeConfig("DynamicCalibration.json", R"({"joints_dynamic_calibration":[{"dynamic_calibration":{"fc":30}}]})");
    {
        WorkcellDevice d;
        readDevice(d, device);
        EXPECT_EQ(fc(d, 0), 30.0);
        // Joint 1 is back at the 2 of its own file, not the 20 of the earlier overlay, although
        // both loads ran in the same process.
        EXPECT_EQ(fc(d, 1), 2.0);
    }
    // A calibration file that does not parse changes no joint; the load goes on.
    writeConfig("DynamicCalibration.json", R"({"joints_dynamic_calibration":[)");
    {
        WorkcellDevice d;
        ASSERT_NO_THROW(readDevice(d, device));
        // Back to the joint file's value: the 30 from the last good overlay is not reused when the
        // new one cannot be parsed. The parse error is still queued, and it is the only trace of
        // the skipped overlay, since the device load itself succeeds.
        EXPECT_EQ(fc(d, 0), 1.0);
        EXPECT_EQ(fc(d, 1), 2.0);
        EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kParseFileError});
    }
}

TEST_F(WorkcellDeviceTest, IsNeverWrittenByPath) {
    WorkcellDevice d;
    readDevice(d, deviceJson("[]", "[]", kFlange));
    // The call reports success but creates nothing, so a return of 0 from this class must not be
    // read as "the file exists".
    EXPECT_EQ(d.saveToFile(file("util/copy.json").c_str()), 0);
    EXPECT_EQ(::access(file("util/copy.json").c_str(), F_OK), -1);
}

TEST_F(WorkcellDeviceTest, RegistryHoldsOneInstanceOfEachRobotDocument) {
    auto fs = FileSystem::getInstance();
    EXPECT_EQ(fs->getWorkcellDevice(), fs->getWorkcellDevice());
    // Holds whether or not the shared instance has been loaded: without links there is nothing to
    // require, and with links a flange must be there too, as a complete load needs one.
    EXPECT_TRUE(fs->getWorkcellDevice()->link_list.empty() || fs->getWorkcellDevice()->Flange);
    EXPECT_TRUE(fs->getKinematicCalibration());
    EXPECT_TRUE(fs->getElasticCompensationCalibration());
    EXPECT_TRUE(fs->getMotionPara());
    EXPECT_TRUE(fs->getAdaptiveFrictionParam());
    EXPECT_TRUE(fs->getAdaptiveStiffnessParam());
    EXPECT_EQ(fs->getDynamicCalibration(), fs->getDynamicCalibration());
}

}  // namespace
