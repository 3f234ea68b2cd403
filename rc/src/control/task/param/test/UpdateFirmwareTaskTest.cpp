// The firmware update of one device kind: the EEPROM image's byte pairing,
// which files of the staging folder are taken, the device roles, the joint
// progress; and whole runs on the simulated bus (the I/O board's FoE file
// store and EEPROM, the drives), with the robot state and the progress after
// success and after each failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/sim/SimSafetyBoard.h"
#include "control/filesystem/FileSystem.h"
#include "control/task/param/UpdateFirmwareTask.h"
#include "control/task/param/UpdateRobotSoftwareTask.h"
#include "rtt/test/LockStepClock.h"
#include "control/task/power/test/SimArmFixture.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using brix::test::TempDir;
using brix::test::writeText;
using powertest::drainErrors;
using v::busdevice::EcSlave;
using v::busdevice::NameMapDriver;
using Words = std::vector<std::uint16_t>;

// ---- the EEPROM image ------------------------------------------------------

struct EepromCase {
    const char* name;
    const char* text;
    Words words;
};

TEST(UpdateFirmwareEeprom, BytesPairLowByteFirst) {
    const EepromCase cases[] = {
        {"three bytes, each with a comma", "const unsigned char e[] = {0x01,0x02,0x03,};", {0x0201, 0x0003}},
        {"the last byte without its comma is no item", "{0x01,0x02,0x03}", {0x0201}},
        {"blanks, line breaks, no prefix", "x[]={\r\n 0x34, 12,\r\n 0xff,\n 0x00 ,}", {0x1234, 0x00FF}},
        {"an item that does not parse counts as 0", "{zz,0x7,}", {0x0700}},
        {"no braces: the whole text", "0xAB,0xCD,", {0xCDAB}},
        {"no comma at all", "{0x01 0x02}", {}},
        {"a value above a byte keeps its low byte", "{0x1FF,0x2,}", {0x02FF}},
    };
    for (const EepromCase& c : cases) EXPECT_EQ(UpdateFirmwareTask::eepromWords(c.text), c.words) << c.name;
}

TEST(UpdateFirmwareEeprom, AtMostTheItemLimit) {
    std::string text = "{";
    for (std::size_t i = 0; i < UpdateFirmwareTask::kEepromMaxItems + 10; ++i) text += "0x11,";
    const Words words = UpdateFirmwareTask::eepromWords(text);
    EXPECT_EQ(words.size(), UpdateFirmwareTask::kEepromMaxItems / 2);
}

// ---- the staging folder ------------------------------------------------------

TEST(UpdateFirmwareStaging, LastImagesInNameOrderRegularFilesOnly) {
    TempDir dir{"fwstage"};
    ASSERT_TRUE(writeText(dir.file("a.hex"), "A"));
    ASSERT_TRUE(writeText(dir.file("b_1.2.hex"), "B"));
    ASSERT_TRUE(writeText(dir.file("a.h"), "{0x01,}"));
    ASSERT_TRUE(writeText(dir.file("c.h"), "{0x01,0x02,0x03,}"));
    ASSERT_TRUE(writeText(dir.file("noextension"), "{0x09,}"));
    ASSERT_TRUE(writeText(dir.file("readme.txt"), "{0x09,}"));
    ASSERT_TRUE(writeText(dir.file("z.hex/inner.hex"), "in a folder"));  // a folder named like an image
    UpdateFirmwareTask::StagedImages images;
    ASSERT_TRUE(UpdateFirmwareTask::readStaging(dir.path(), images));
    EXPECT_EQ(images.firmwarePath, dir.file("b_1.2.hex"));
    EXPECT_EQ(images.foeName, "b_1.2");
    EXPECT_EQ(images.eeprom, (Words{0x0201, 0x0003}));
}

TEST(UpdateFirmwareStaging, OneEntryOrNoFolderIsInvalid) {
    TempDir dir{"fwstage"};
    UpdateFirmwareTask::StagedImages images;
    EXPECT_FALSE(UpdateFirmwareTask::readStaging(dir.file("missing"), images));
    EXPECT_FALSE(UpdateFirmwareTask::readStaging(dir.path(), images));
    ASSERT_TRUE(writeText(dir.file("only.hex"), "A"));
    EXPECT_FALSE(UpdateFirmwareTask::readStaging(dir.path(), images));
    ASSERT_TRUE(writeText(dir.file("only.h"), "{0x1,}"));
    EXPECT_TRUE(UpdateFirmwareTask::readStaging(dir.path(), images));
    // without a ".h" the image is empty (word count 0)
    TempDir other{"fwstage"};
    ASSERT_TRUE(writeText(other.file("x.hex"), "A"));
    ASSERT_TRUE(writeText(other.file("y.bin"), "B"));
    ASSERT_TRUE(UpdateFirmwareTask::readStaging(other.path(), images));
    EXPECT_TRUE(images.eeprom.empty());
}

// ---- roles and progress --------------------------------------------------------

TEST(UpdateFirmwareRoles, LastBoardOfARoleAxesInBusOrder) {
    v::busdevice::IOBoard5in1 io1(0, "io1"), io2(0, "io2");
    v::busdevice::SafetyBoard5in1 safety(0, "safetyboard");
    v::busdevice::AxisSafe a1(NameMapDriver::AxisSafeType, "axis1", 0);
    v::busdevice::Axis a2(NameMapDriver::AxisType, "axis2", 0);
    const std::vector<EcSlave*> bus = {&a1, &io1, &safety, &io2, &a2};
    const UpdateFirmwareTask::DeviceRoles roles = UpdateFirmwareTask::sortRoles(bus);
    EXPECT_EQ(roles.io, &io2);
    EXPECT_EQ(roles.safety, &safety);
    EXPECT_EQ(roles.tool, nullptr);
    EXPECT_EQ(roles.reduce, nullptr);
    ASSERT_EQ(roles.axes.size(), 2u);
    EXPECT_EQ(roles.axes[0], &a1);
    EXPECT_EQ(roles.axes[1], &a2);
}

TEST(UpdateFirmwareProgress, JointShareOfTheTransfer) {
    struct Row {
        int index;
        unsigned percent;
        int expected;
    };
    // ((5 - i) * 100 + percent) / 6 in whole numbers, times 0.9, whole part
    const Row rows[] = {{5, 50, 7}, {5, 0, 0}, {5, 100, 14}, {3, 40, 36}, {0, 100, 90}, {0, 0, 74}};
    for (const Row& r : rows)
        EXPECT_EQ(UpdateFirmwareTask::jointProgress(r.index, r.percent, 6), r.expected) << r.index << " " << r.percent;
}

TEST(UpdateFirmwareRequest, ReadsTypeAndPathAndRefusesMissingKeys) {
    UpdateFirmwareTask t;
    t.fromString(R"({"task":"updateFirmware","id":3,"req":{"type":2,"path":"update/p.tar"}})");
    EXPECT_EQ(t.type, 2);
    EXPECT_EQ(t.path, "update/p.tar");
    EXPECT_EQ(t.getDescribe(), "UpdateFirmwareTask:type:2 path:update/p.tar");
    EXPECT_ANY_THROW(t.fromString(R"({"task":"updateFirmware","id":4,"req":{"path":"x"}})"));
    EXPECT_ANY_THROW(t.fromString(R"({"task":"updateFirmware","id":4,"req":{"type":1}})"));
    EXPECT_ANY_THROW(t.fromString(R"({"task":"updateFirmware","id":4,"req":{"type":"1","path":"x"}})"));
    EXPECT_EQ(t.type, 2);
    EXPECT_EQ(t.path, "update/p.tar");
}

// ---- whole runs on the simulated bus -------------------------------------------

constexpr int kRobotPowered = 5;
constexpr int kRobotPoweroff = 4;

// The simulated bus of the default home with its master timer running (it
// moves the FoE transfers), in a home of the test's own; the task's settle
// times pass on the bus's simulated clock.
class UpdateFirmwareRunTest : public powertest::SimArmTest {
protected:
    void SetUp() override {
        SimArmTest::SetUp();
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        fs->setParentPath(home.path() + "/");
        ::mkdir(home.file("update").c_str(), 0755);
        savedHardware = GlobalValue::s_use_hardware.load();
        GlobalValue::s_use_hardware = true;
        GlobalValue::s_progress_type = -1;
        GlobalValue::s_progress = 0;
        savedController = GlobalValue::s_controller_type.load();
        GlobalValue::s_controller_type = 1;
        deriveRobotState = false;
        v::busdevice::EcStack::bind(0, &stack);
        placeSlaves();
        // the slaves in Op, as the bus runs (mailboxes need Pre-Op at least)
        for (std::size_t i = 0; i < stack.slaveCount(); ++i) {
            const std::uint32_t id = stack.emGetSlaveIdAtPosition(v::busdevice::SimEcStack::autoIncOf(i));
            ASSERT_EQ(stack.emSetSlaveState(id, v::busdevice::eEcatState_OP, 0), 0u) << stack.slaveName(i);
        }
        // the bus clock: cycles (the board models) and the master timer
        // (mailboxes, FoE), a millisecond each, in step with this thread
        busClock.start();
    }
    void TearDown() override {
        busClock.stop();
        v::busdevice::EcStack::bind(0, nullptr);
        GlobalValue::s_controller_type = savedController;
        GlobalValue::s_use_hardware = savedHardware;
        GlobalValue::s_progress_type = -1;
        fs->setParentPath(savedHome);
        SimArmTest::TearDown();
    }

    // A tar package of the given files (name, content) in the home's
    // "update/version_update/", its path relative to the home returned.
    std::string package(const std::vector<std::pair<std::string, std::string>>& files) {
        TempDir content{"fwpkg"};
        std::string names;
        for (const auto& f : files) {
            EXPECT_TRUE(writeText(content.file(f.first), f.second));
            names += " '" + f.first + "'";
        }
        ::mkdir(home.file("update/version_update").c_str(), 0755);
        const std::string rel = "update/version_update/fw.tar";
        const std::string cmd = "tar -cf '" + home.file(rel) + "' -C '" + content.path() + "'" + names;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return rel;
    }

    std::shared_ptr<UpdateFirmwareTask> runTask(int type, const std::string& path) {
        auto t = std::make_shared<UpdateFirmwareTask>();
        t->type = type;
        t->path = path;
        t->run(nullptr);
        return t;
    }

    // The bus positions of the fixture's devices, as the master's topology
    // gives them: the bound devices of the name map in its order.
    void placeSlaves() {
        std::vector<std::uint16_t> axes;
        std::uint16_t safety = 0, io = 0, tool = 0;
        std::uint16_t position = 0;
        for (const NameMapDriver::DeviceInfo& d : nameMap.deviceList) {
            if (!d.binding) continue;
            switch (d.type) {
                case NameMapDriver::AxisType:
                case NameMapDriver::AxisSafeType: axes.push_back(position); break;
                case NameMapDriver::SafetyBoardType:
                case NameMapDriver::SafetyBoard5in1Type: safety = position; break;
                case NameMapDriver::IOBoardType:
                case NameMapDriver::IOBoard5in1Type: io = position; break;
                case NameMapDriver::TcpBoardType: tool = position; break;
                default: break;
            }
            position = static_cast<std::uint16_t>(position - 1u);
        }
        ASSERT_EQ(axes.size(), static_cast<std::size_t>(powertest::kJoints));
        std::size_t axis = 0;
        for (auto& s : slaves) {
            switch (s->getEcSlaveType()) {
                case NameMapDriver::AxisType:
                case NameMapDriver::AxisSafeType: s->setIncrementalAddr(axes.at(axis++)); break;
                case NameMapDriver::SafetyBoard5in1Type: s->setIncrementalAddr(safety); break;
                case NameMapDriver::IOBoard5in1Type: s->setIncrementalAddr(io); break;
                case NameMapDriver::TcpBoardType: s->setIncrementalAddr(tool); break;
                default: break;
            }
        }
    }

    // The stack's slaves whose file store holds `name`.
    std::vector<std::size_t> slavesWithFile(const std::string& name) {
        std::vector<std::size_t> out;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < stack.slaveCount(); ++i)
            if (stack.file(i, name, bytes)) out.push_back(i);
        return out;
    }
    // The board model reaches `state` within 10 s of bus cycles.
    bool waitForBoard(v::busdevice::SimSafetyBoard::State state) {
        for (int i = 0; i < 10000 && devices->safetyBoard()->state() != state; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return devices->safetyBoard()->state() == state;
    }
    std::size_t slavesWithEeprom() {
        std::size_t n = 0;
        for (std::size_t i = 0; i < stack.slaveCount(); ++i) n += stack.eeprom(i).empty() ? 0 : 1;
        return n;
    }

    TempDir home{"fwhome"};
    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    bool savedHardware = false;
    int savedController = 0;
    RTT::os::test::LockStepClock busClock{
        [this] {
            stack.emExecJob(v::busdevice::EcJob::ProcessAllRxFrames, nullptr);
            stack.emExecJob(v::busdevice::EcJob::MasterTimer, nullptr);
        },
        RTT::os::kNanosPerMilli};
};

struct TargetCase {
    const char* name;
    int type;
    const char* stepText;
    std::size_t receivers;  // slaves that get the image
    const char* slaveName;  // part of the receiver's bus name (one receiver)
};

// Each target on the simulated bus: the image under its name without the
// extension in the receivers' file store, the ".h" words in their EEPROM,
// progress 100 and type -1, the robot back in the state it had, and the
// safety board back in Wait afterwards (it restarts after its own
// programming, and leaves arm boot after the drives' time).
TEST_F(UpdateFirmwareRunTest, EachTargetGetsImageAndEeprom) {
    const TargetCase cases[] = {
        {"communication board", UpdateFirmwareTask::kCommunicationBoard, "Update communication board...", 1, "IO"},
        {"safety board", UpdateFirmwareTask::kSafetyBoard, "Update safety board...", 1, "Safety"},
        {"tool board", UpdateFirmwareTask::kToolBoard, "Update tcp board...", 1, "Tool board"},
        {"joint drives", UpdateFirmwareTask::kJointDrives, "Update joint servo driver...", 6, nullptr},
    };
    int round = 0;
    for (const TargetCase& c : cases) {
        const std::string hexName = "fw_" + std::to_string(++round);
        const std::string image(3000 + round, static_cast<char>('A' + round));
        const std::string rel = package({{hexName + ".hex", image}, {"image.h", "{0x01,0x02,0x03,}"}});
        ASSERT_TRUE(waitForBoard(v::busdevice::SimSafetyBoard::kWait)) << c.name;
        GlobalValue::s_state_robot = kRobotPowered;
        const auto t = runTask(c.type, rel);
        EXPECT_EQ(t->getTaskState(), Task::Finished) << c.name;
        for (const RCError& e : drainErrors()) ADD_FAILURE() << c.name << ": " << e.detail;
        const std::vector<std::size_t> holders = slavesWithFile(hexName);
        ASSERT_EQ(holders.size(), c.receivers) << c.name;
        for (std::size_t i : holders) {
            std::vector<std::uint8_t> sent;
            ASSERT_TRUE(stack.file(i, hexName, sent));
            EXPECT_EQ(std::string(sent.begin(), sent.end()), image) << c.name;
            EXPECT_EQ(stack.eeprom(i), (Words{0x0201, 0x0003})) << c.name;
            if (c.slaveName != nullptr) {
                EXPECT_NE(stack.slaveName(i).find(c.slaveName), std::string::npos) << stack.slaveName(i);
            }
        }
        EXPECT_EQ(GlobalValue::s_progress.load(), 100) << c.name;
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1) << c.name;
        EXPECT_EQ(GlobalValue::s_progress_string, c.stepText) << c.name;
        EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPowered) << c.name;
        EXPECT_TRUE(waitForBoard(v::busdevice::SimSafetyBoard::kWait)) << c.name << ": the board stays in "
                                                                       << int(devices->safetyBoard()->state());
    }
}

TEST_F(UpdateFirmwareRunTest, FailedTransferLeavesUpdateAndNamesTheBoard) {
    // no ".hex": the transfer has no image to open
    const std::string rel = package({{"ioboard.h", "{0x01,}"}, {"notes.txt", "x"}});
    GlobalValue::s_state_robot = kRobotPowered;
    deriveRobotState = false;
    const auto t = runTask(UpdateFirmwareTask::kCommunicationBoard, rel);
    EXPECT_EQ(t->getTaskState(), Task::Error);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].message, "Update firmware error");
    EXPECT_STREQ(errors[0].detail, "Communication board firmware update fail, 0x98110000");
    EXPECT_EQ(t->getErrorCode(), "Update firmware error: Communication board firmware update fail, 0x98110000");
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPowered);
    EXPECT_EQ(slavesWithEeprom(), 0u);
    EXPECT_TRUE(slavesWithFile("ioboard").empty());
}

struct FailureCase {
    const char* name;
    int type;
    bool validPackage;
    const char* detail;
    int robotState;    // afterwards
    int progressType;  // afterwards
};

TEST_F(UpdateFirmwareRunTest, FailuresBeforeTheTransfer) {
    const FailureCase cases[] = {
        {"invalid package", UpdateFirmwareTask::kCommunicationBoard, false, "Firmware update files invalid",
         kRobotPoweroff, -1},
        {"unknown type", 9, true, "Unknown target device type", kRobotPoweroff, -1},
        {"no reduce board", UpdateFirmwareTask::kReduceBoard, true, "No reduce board exists", kRobotPoweroff, -1},
    };
    deriveRobotState = false;
    for (const FailureCase& c : cases) {
        const std::string rel = c.validPackage ? package({{"a.hex", "A"}, {"a.h", "{0x1,}"}})
                                               : package({{"a.hex", "A"}});
        GlobalValue::s_state_robot = kRobotPowered;
        GlobalValue::s_progress_type = -1;
        const auto t = runTask(c.type, rel);
        EXPECT_EQ(t->getTaskState(), Task::Error) << c.name;
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_STREQ(errors[0].detail, c.detail) << c.name;
        EXPECT_EQ(t->getErrorCode(), std::string("Update firmware error: ") + c.detail) << c.name;
        EXPECT_EQ(GlobalValue::s_state_robot.load(), c.robotState) << c.name;
        EXPECT_EQ(GlobalValue::s_progress_type.load(), c.progressType) << c.name;
    }
    // A package the unpacker refuses says why in the reply.
    ASSERT_TRUE(writeText(home.file("update/plain.tar"), "plain text"));
    const auto t = runTask(UpdateFirmwareTask::kCommunicationBoard, "update/plain.tar");
    EXPECT_EQ(t->getTaskState(), Task::Error);
    EXPECT_EQ(t->getErrorCode(), "not a readable archive");
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Firmware update files invalid");
}

TEST_F(UpdateFirmwareRunTest, PackageOutsideTheHomeIsRefusedUntouched) {
    TempDir elsewhere{"fwout"};
    ASSERT_TRUE(writeText(elsewhere.file("p.tar"), "x"));
    GlobalValue::s_state_robot = kRobotPowered;
    deriveRobotState = false;
    for (const std::string& p : {elsewhere.file("p.tar"), std::string("../p.tar"), std::string("")}) {
        const auto t = runTask(UpdateFirmwareTask::kCommunicationBoard, p);
        EXPECT_EQ(t->getTaskState(), Task::Error) << p;
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u) << p;
        EXPECT_STREQ(errors[0].detail, "Firmware update package path invalid") << p;
        EXPECT_EQ(t->getErrorCode(), "Update firmware error: Firmware update package path invalid") << p;
        EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPowered) << p;
    }
}

// ---- the robot software package -------------------------------------------------

TEST(UpdateRobotSoftwareVersion, ParsesMajorMinorPatch) {
    struct Row {
        const char* text;
        int major, minor, patch;
    };
    const Row rows[] = {
        {"V2.10.7", 2, 10, 7}, {"3.0.12", 3, 0, 12}, {"V1.2", 1, 0, 2},  // the minor comes from "V1"
        {"", 0, 0, 0},         {"V300.1.2", 44, 1, 2},                   // the low 8 bits, signed
    };
    for (const Row& r : rows) {
        std::int8_t v[3] = {9, 9, 9};
        UpdateRobotSoftwareTask::parseVersionString(r.text, v);
        EXPECT_EQ(v[0], r.major) << r.text;
        EXPECT_EQ(v[1], r.minor) << r.text;
        EXPECT_EQ(v[2], r.patch) << r.text;
    }
}

TEST(UpdateRobotSoftwareVersion, OnlyAStrictlyNewerVersionOfTheSameMajor) {
    struct Row {
        const char* current;
        bool allowed;  // listed V1.2.3
    };
    const Row rows[] = {{"V1.2.3", false}, {"V1.2.2", true}, {"V1.3.0", false}, {"V2.0.0", false},
                        {"V1.1.9", true},  {"V0.0.0", false}};
    for (const Row& r : rows) EXPECT_EQ(UpdateRobotSoftwareTask::isUpgrade("V1.2.3", r.current), r.allowed) << r.current;
}

TEST(UpdateRobotSoftwareRoles, ByExactNameNotASubstring) {
    struct Row {
        const char* name;
        std::int32_t target;
    };
    const Row rows[] = {
        {"safety.tar", UpdateFirmwareTask::kSafetyBoard},   {"ioboard.tar.gz", UpdateFirmwareTask::kCommunicationBoard},
        {"servo.tar", UpdateFirmwareTask::kJointDrives},    {"end.tar", UpdateFirmwareTask::kToolBoard},
        {"backend.update", 0},                              {"vendor_2.update", 0},
        {"servo_old.tar", 0},                               {"mysafety.tar", 0},
        {"eni.xml", 0},                                     {"end", UpdateFirmwareTask::kToolBoard},
    };
    for (const Row& r : rows) EXPECT_EQ(UpdateRobotSoftwareTask::firmwareTarget(r.name), r.target) << r.name;
}

class UpdateRobotSoftwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        fs->setParentPath(home.path() + "/");
        ASSERT_TRUE(writeText(home.file("update/version_update/left.txt"), "old"));
        drainErrors();
        GlobalValue::s_state_robot = kRobotPowered;
    }
    void TearDown() override {
        fs->setParentPath(savedHome);
        GlobalValue::s_state_robot = 0;
        drainErrors();
    }
    std::string staging(const std::string& name = "") const { return home.file("update/version_update/" + name); }
    std::shared_ptr<UpdateRobotSoftwareTask> runTask(const std::string& path) {
        auto t = std::make_shared<UpdateRobotSoftwareTask>();
        t->path = path;
        t->run(nullptr);
        return t;
    }
    void expectError(const char* detail) {
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u) << detail;
        EXPECT_STREQ(errors[0].message, "Update robot software fail");
        EXPECT_STREQ(errors[0].detail, detail);
        EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    }

    TempDir home{"swhome"};
    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
};

TEST_F(UpdateRobotSoftwareTest, UpdatePackageIsStagedAndOldFilesGo) {
    ASSERT_TRUE(writeText(home.file("downloads/v3.update"), "software"));
    const auto t = runTask("downloads/v3.update");
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(brix::test::readText(staging("v3.update")), "software");
    EXPECT_FALSE(std::filesystem::exists(staging("left.txt")));
    EXPECT_EQ(GlobalValue::s_progress.load(), 100);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPowered);
}

TEST_F(UpdateRobotSoftwareTest, PackageInTheStagingFolderSurvivesTheFirstStep) {
    ASSERT_TRUE(writeText(staging("v4.update"), "downloaded"));
    const auto t = runTask(staging("v4.update"));
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(brix::test::readText(staging("v4.update")), "downloaded");
    EXPECT_FALSE(std::filesystem::exists(staging("left.txt")));
}

TEST_F(UpdateRobotSoftwareTest, RefusedPackagesEndWithTheirStep) {
    ASSERT_TRUE(writeText(home.file("pkg/not_an_archive.updatePro"), "plain text"));
    TempDir outside{"swout"};
    ASSERT_TRUE(writeText(outside.file("v.update"), "x"));
    struct Row {
        std::string path;
        const char* detail;
        std::string reason;  // the reply's "error": the unpacker's where it refused, else the record's
    };
    const Row rows[] = {
        {"pkg/missing.update", "Copy software file error", "Update robot software fail: Copy software file error"},
        {"pkg/v5.zip", "Invalid update package", "Update robot software fail: Invalid update package"},
        {"pkg/noextension", "Invalid update package", "Update robot software fail: Invalid update package"},
        {"pkg/v5.UPDATE", "Invalid update package", "Update robot software fail: Invalid update package"},
        {outside.file("v.update"), "Invalid update package", "Update robot software fail: Invalid update package"},
        {"../v.update", "Invalid update package", "Update robot software fail: Invalid update package"},
        {"pkg/not_an_archive.updatePro", "Update files invalid", "not a readable archive"},
    };
    for (const Row& r : rows) {
        const auto t = runTask(r.path);
        EXPECT_EQ(t->getTaskState(), Task::Error) << r.path;
        EXPECT_EQ(t->getErrorCode(), r.reason) << r.path;
        expectError(r.detail);
        EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPowered) << r.path;
    }
}

TEST_F(UpdateRobotSoftwareTest, FailedPowerOnLeavesUpdate) {
    // no dispatcher in this test: the power-on task cannot run
    TempDir content{"swpkg"};
    ASSERT_TRUE(writeText(content.file("servo.tar"), "x"));
    ASSERT_TRUE(writeText(content.file("controller.update"), "y"));
    ASSERT_TRUE(writeText(home.file("pkg/.keep"), ""));
    const std::string cmd = "tar -cf '" + home.file("pkg/all.updatePro") + "' -C '" + content.path() +
                            "' servo.tar controller.update";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto t = runTask("pkg/all.updatePro");
    EXPECT_EQ(t->getTaskState(), Task::Error);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_STREQ(errors.back().detail, "Robot power on fail");
    EXPECT_EQ(t->getErrorCode(), "Update robot software fail: Robot power on fail");
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPoweroff);
    EXPECT_TRUE(std::filesystem::exists(staging("servo.tar")));
    EXPECT_TRUE(std::filesystem::exists(staging("controller.update")));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
