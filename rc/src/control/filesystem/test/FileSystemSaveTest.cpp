// Project and identity saves, the machine-wide records, and the start-up
// steps that put loaded settings into effect.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "ProjectSettingTestSupport.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/HookDocumentLinks.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "rtl/observer/AdaptiveFriction.h"
#include "rtl/observer/AdaptiveStiffness.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::FileOperation;
using rc::control::FileSystem;
using rc::control::GlobalValue;

namespace {

// (category 1 << 16) | 770
constexpr int kGroupedSaveCode = 0x00010302;
// The comment's 1/2821 is category and number: 0x0B05 is 2821, and the category sits in the upper
// 16 bits.
constexpr std::uint32_t kSaveFileCode = 0x00010B05;  // 1/2821
// A failed renameFile returns this same code under a title of its own, so a match on the code
// alone does not tell the two apart.
constexpr std::uint32_t kParseCode = 0x00010B07;     // 1/2823

// fileIsExist accepts folders as well, so a folder standing where a file belongs also counts as
// present.
bool exists(const std::string& path) { return FileOperation::fileIsExist(path) == 0; }

// A null title matches on the code alone. Other errors in the list are ignored, so a test that
// needs exactly one error has to check the size as well.
bool hasError(const std::vector<rc::control::RCError>& errors, std::uint32_t code, const char* title) {
    for (const auto& e : errors) {
        if (e.code == code && (title == nullptr || std::strcmp(e.message, title) == 0)) return true;
    }
    return false;
}

// The settings touched here are process-wide and the file system object is a singleton, so
// whatever a test changes would reach the next one. The fixture keeps and restores four of the
// global values; other changes are undone by the tests themselves.
class SaveTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The values are taken before the test body can alter them, so that TearDown puts back
        // what was really in force.
        state_ = GlobalValue::s_state_robot.load();
        type_ = GlobalValue::s_controller_type.load();
        sim_ = GlobalValue::s_global_sim.load();
        hardware_ = GlobalValue::s_use_hardware.load();
        fs = FileSystem::getInstance();
        // Moves the machine-wide records from /opt into the test home. Without this the tests
        // would work on the real folder of the machine they run on.
        fs->setSystemRecordRoot(file("opt"));
        brix::test::writeText(file("opt/.keep"), "");
        auto sn = fs->getSNSetting();
        // The type becomes part of a path: with "T6" the per-model documents belong in
        // util/T6/config. The type and serial number are also what the project save test expects
        // to read back.
        sn->setType("T6");
        sn->setSeries("");
        sn->setSn("SN42");
    }
    void TearDown() override {
        GlobalValue::s_state_robot = state_;
        GlobalValue::s_controller_type = type_;
        GlobalValue::s_global_sim = sim_;
        GlobalValue::s_use_hardware = hardware_;
        // Set to the fixed default and not to a saved value; the identity test points it at a
        // folder that does not exist.
        GlobalValue::s_util_file = "util";
        // The check of the default root runs without this fixture and expects "/opt", so the
        // singleton must not keep the test's path.
        fs->setSystemRecordRoot("/opt");
        HomeTest::TearDown();
    }

    std::shared_ptr<FileSystem> fs;

private:
    int state_ = 0;
    int type_ = 0;
    bool sim_ = false;
    bool hardware_ = false;
};

}  // namespace

// Uses plain TEST, since SaveTest's SetUp would already have replaced the root being checked.
TEST(FileSystemSystemRecordRoot, DefaultsToOpt) {
    EXPECT_EQ(FileSystem::getInstance()->getSystemRecordRoot(), "/opt");
}

// The save is held as a callable so that one loop can drive the project, identity and calibration
// saves through the same checks.
struct RefusalCase {
    const char* name;
    int state;
    std::function<int(FileSystem&)> op;
    const char* title;
    std::vector<std::string> unwritten;  // relative to home
};

TEST_F(SaveTest, SavesAreRefusedUntilTheRobotHasStarted) {
    // States 0 and -1 are both refused, so the rule is a threshold and not a match on the single
    // value 0.
    const std::vector<RefusalCase> cases = {
        {"project at Start", 0, [](FileSystem& f) { return f.saveProject(); }, "Save project error",
         {"util/robot_sn.json", "util/time.json", "util/system_hardware.json", "util/account_management.json"}},
        {"project below Start", -1, [](FileSystem& f) { return f.saveProject(); }, "Save project error",
         {"util/robot_sn.json"}},
        {"identity at Start", 0, [](FileSystem& f) { return f.saveSNSetting(); }, "Save sn setting error",
         {"util/robot_sn.json"}},
        {"kinematic calibration at Start", 0, [](FileSystem& f) { return f.saveKinematicCalibration(); },
         "Save kinematic calibration error", {"util/T6/config/KinematicCalibration.json"}},
    };
    // The folder exists on purpose: a missing calibration file then shows that the save was
    // refused, not that its write failed for want of a folder.
    brix::test::writeText(file("util/T6/config/.keep"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_state_robot = c.state;
        EXPECT_EQ(c.op(*fs), kGroupedSaveCode);
        const auto errors = fstest::drainErrors();
        // Exactly one error means no file was even attempted, because a failed write raises its
        // own error in addition to the grouped one.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(hasError(errors, kGroupedSaveCode, c.title));
        EXPECT_EQ(errors[0].event, rc::control::RCError::NONE);
        EXPECT_TRUE(errors[0].record);
        for (const auto& rel : c.unwritten) EXPECT_FALSE(exists(file(rel))) << rel;
    }
}

TEST_F(SaveTest, ProjectSaveWritesEveryAvailableDocument) {
    // Saves do not create folders, so the project's workcell folder has to exist for the whole
    // save to return 0.
    brix::test::writeText(file("project/P/workcell/.keep"), "");
    // Type 0 stands for the legacy safety file, 2 for the five-in-one file and 5 for a type that
    // writes neither. The two safety files are removed before each round, since their presence is
    // what varies with the type.
    for (int type : {0, 2, 5}) {
        SCOPED_TRACE(type);
        GlobalValue::s_controller_type = type;
        GlobalValue::s_state_robot = 4;
        ::unlink(file("project/P/safety.json").c_str());
        ::unlink(file("project/P/safety_2.json").c_str());
        EXPECT_EQ(fs->saveProject(), 0);
        EXPECT_TRUE(fstest::drainErrors().empty());
        for (const char* rel : {"util/system.json", "project/P/workcell/workcell.json", "util/time.json",
                                "util/robot_sn.json", "util/system_hardware.json", "project/P/project_setting.json",
                                "util/account_management.json", "project/P/values.json",
                                "project/P/plugin_variable.json"}) {
            EXPECT_TRUE(exists(file(rel))) << rel;
        }
        // The legacy safety file belongs to controller type 0 only, the
        // five-in-one one to types 1 and 2; another type writes neither.
        EXPECT_EQ(exists(file("project/P/safety.json")), type == 0);
        // With type 2 this file must be there and safety.json absent; with type 0 it is the other
        // way round.
        EXPECT_EQ(exists(file("project/P/safety_2.json")), type == 2);
    }
    // Reading into a new object shows that the values set in SetUp reached the disk, where an
    // existence check would accept an empty file.
    rc::control::SNSetting back;
    back.readFromFile(file("util/robot_sn.json").c_str());
    EXPECT_EQ(back.type(), "T6");
    EXPECT_EQ(back.sn(), "SN42");
}

// A hook document as the hook-script manager above keeps it: one list.
class HookListDocument : public rc::control::SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override {
        doc.SetObject();
        // rapidjson takes the document's allocator here because adding a member may need memory
        // owned by that document.
        doc.AddMember("before_run_prog", rapidjson::Value(rapidjson::kArrayType), doc.GetAllocator());
    }
    void fromDom(rapidjson::Document&) override { ++reads; }
    int reads = 0;
};

TEST_F(SaveTest, ProjectSaveWritesTheHookDocumentOnlyThroughItsSlot) {
    GlobalValue::s_state_robot = 4;
    brix::test::writeText(file("project/P/workcell/.keep"), "");
    // With no document in the slot the save leaves the hook file out and still returns 0: an
    // absent document is not a failure.
    rc::control::HookDocumentLinks::s_document.store(nullptr);
    EXPECT_EQ(fs->saveProject(), 0);
    EXPECT_FALSE(exists(file("project/P/hook_event.json")));
    HookListDocument hooks;
    // The slot takes the address of a local object. It has to be cleared before the test returns,
    // or a later project save would follow a pointer to a destroyed document.
    rc::control::HookDocumentLinks::s_document.store(&hooks);
    EXPECT_EQ(fs->saveProject(), 0);
    rc::control::HookDocumentLinks::s_document.store(nullptr);
    // Pins the format on disk as well: compact JSON on one line, closed by a newline.
    EXPECT_EQ(brix::test::readText(file("project/P/hook_event.json")), R"({"before_run_prog":[]})" "\n");
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST_F(SaveTest, ProjectSaveReportsAFileItCouldNotWriteAndStillWritesTheRest) {
    // No workcell folder in the project: that one save fails.
    GlobalValue::s_state_robot = 5;
    EXPECT_EQ(fs->saveProject(), kGroupedSaveCode);
    const auto errors = fstest::drainErrors();
    // Two levels are reported: the file's own save error, and the grouped one that is also the
    // return value. The title is left open here because the code is what identifies the first.
    EXPECT_TRUE(hasError(errors, kSaveFileCode, nullptr));
    EXPECT_TRUE(hasError(errors, kGroupedSaveCode, "Save project error"));
    // These files are independent of the workcell folder, so they must be there although the save
    // as a whole reports failure.
    EXPECT_TRUE(exists(file("util/robot_sn.json")));
    EXPECT_TRUE(exists(file("util/system_hardware.json")));
}

// The access point's file fails on its own terms: its record keeps the
// operators' text, and the save's reply says which file and why.
TEST_F(SaveTest, ProjectSaveNamesTheReasonTheAccessPointFileWasNotWritten) {
    GlobalValue::s_state_robot = 4;
    // The workcell folder is present this time, which leaves the access point's file as the one
    // cause of failure.
    brix::test::writeText(file("project/P/workcell/.keep"), "");
    // A folder in the file's place: the rename onto it fails, even for root.
    brix::test::writeText(file("util/wifi.config/.keep"), "");
    std::string reason;
    EXPECT_EQ(fs->saveProject(&reason), kGroupedSaveCode);
    // Renaming a file onto a folder gives EISDIR. The reason names the file without its path, in
    // the same form as the messages from FileOperation.
    EXPECT_EQ(reason, std::string("could not write wifi.config: ") + std::strerror(EISDIR));
    const auto errors = fstest::drainErrors();
    bool recorded = false;
    for (const auto& e : errors) {
        // The record is filed under 1/2822, the number loadFile uses for its failures, and with
        // the load title although this is a save. Both texts are compared literally, so rewording
        // either one breaks this check.
        if (e.code != ((1u << 16) | 2822u)) continue;
        recorded = true;
        EXPECT_STREQ(e.message, "Load file error");
        EXPECT_STREQ(e.detail, "writer wifi.config file fail");
    }
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(hasError(errors, kGroupedSaveCode, "Save project error"));
    EXPECT_TRUE(exists(file("util/system_hardware.json")));
}

// One flag decides whether the target folders exist; both saves of a row must then give the same
// result.
struct IdentitySaveCase {
    const char* name;
    bool folderPresent;
    int expected;
};

TEST_F(SaveTest, IdentityAndKinematicSavesWriteTheirFileOrReportTheFailure) {
    const std::vector<IdentitySaveCase> cases = {
        {"folders present", true, 0},
        {"folders missing", false, kGroupedSaveCode},
    };
    GlobalValue::s_state_robot = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failing row does not delete anything: it points the util folder at a name that does
        // not exist, and both target paths go through that setting.
        GlobalValue::s_util_file = c.folderPresent ? "util" : "no_such_util";
        if (c.folderPresent) brix::test::writeText(file("util/T6/config/.keep"), "");
        EXPECT_EQ(fs->saveSNSetting(), c.expected);
        EXPECT_EQ(fs->saveKinematicCalibration(), c.expected);
        const auto errors = fstest::drainErrors();
        if (c.expected == 0) {
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(exists(file("util/robot_sn.json")));
            EXPECT_TRUE(exists(file("util/T6/config/KinematicCalibration.json")));
        } else {
            // Both saves return the same code, so the title is what shows which of the two has
            // reported.
            EXPECT_TRUE(hasError(errors, kGroupedSaveCode, "Save sn setting error"));
            EXPECT_TRUE(hasError(errors, kGroupedSaveCode, "Save kinematic calibration error"));
        }
    }
}

TEST_F(SaveTest, RunTimeRecordIsRefreshedOnlyInPoweroffDisableAndEnable) {
    struct Case {
        int state;
        bool written;
    };
    // Covers the states on both sides of the range: 3 and 7 write nothing, while 4, 5 and 6 do.
    const std::vector<Case> cases = {{0, false}, {1, false}, {2, false}, {3, false}, {4, true},
                                     {5, true},  {6, true},  {7, false}, {8, false}};
    // The record stores the arm's joints only.
    const int joints = GlobalValue::s_joint_count.load();
    // The joint count is process-wide; the earlier value is kept above and put back at the end.
    GlobalValue::s_joint_count = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ::unlink(file("util/info.json").c_str());
        GlobalValue::s_state_robot = c.state;
        for (std::size_t i = 0; i < GlobalValue::s_power_off_joint_pos.size(); ++i) {
            // The value differs by joint and by state, so neither swapped joints nor a record from
            // an earlier row can pass. State 5 and index 2 give 0.375 + 5 = 5.375. Multiples of
            // 0.125 are exact in binary, which allows the comparison with EXPECT_EQ.
            GlobalValue::s_power_off_joint_pos[i] = 0.125 * static_cast<double>(i + 1) + c.state;
        }
        // Returns 0 in the skipped states too, so the code does not tell whether a record was
        // written; the file's presence does.
        EXPECT_EQ(fs->updateInfoRecord(), 0);
        ASSERT_EQ(exists(file("util/info.json")), c.written);
        if (!c.written) continue;
        rc::control::InfoRecord back;
        back.readFromFile(file("util/info.json").c_str());
        const auto pos = back.getPowerOffJointPos();
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pos[i], 0.125 * static_cast<double>(i + 1) + c.state);
    }
    GlobalValue::s_joint_count = joints;
    // Other tests share this array, so the values from the last row are wiped.
    GlobalValue::s_power_off_joint_pos.fill(0.0);
}

// The periodic refresh writes what the running identifiers hold into the
// robot model and the configuration's two adaptive documents.
TEST_F(SaveTest, RunningIdentifiersAreRefreshedIntoTheAdaptiveDocuments) {
    const int joints = GlobalValue::s_joint_count.load();
    GlobalValue::s_joint_count = 6;
    // State 5 lies within the range in which the refresh writes.
    GlobalValue::s_state_robot = 5;
    rc::control::RobotModel model;
    model.frictionIdentTable[2] = {v::kdl::Vector4()};  // an earlier table, replaced whole
    // exchange puts the local model in place and returns the earlier one in a single step. The
    // earlier pointer must go back before the local model is destroyed.
    rc::control::RobotModel* previousModel = GlobalValue::s_robot_model.exchange(&model);

    // The identifier has 25 points starting at 25.0 and spaced by 1.0. Point k is therefore
    // expected at 25 + k, from 25 up to 49, in the first column of the table.
    v::rtl::AdaptiveFriction friction(25, 25.0, 50.0, 1.0, v::mbl::Vector6());
    v::rtl::AdaptiveStiffness stiffness;
    v::rtl::AdaptiveStiffnessLimit limit;
    // The scale of 1.25 set below lies between 0.5 and 2.0, so it can be expected back unchanged.
    limit.scaleMin = 0.5;
    limit.scaleMax = 2.0;
    stiffness.init(v::rtl::AdaptiveStiffness::Vector3(), limit);
    stiffness.setParamsScale(1.25);
    // Both globals receive addresses of local objects and are set back to null at the end of the
    // test, before those objects go away.
    GlobalValue::s_adaptive_friction = &friction;
    // Just slot 1 gets an identifier. Slot 0 stays without one and shows that a scale with no
    // source keeps its value of 1.0.
    GlobalValue::s_adaptive_stiffness[1] = &stiffness;
    const std::string config = file("util/T6/config");
    brix::test::writeText(config + "/.keep", "");

    EXPECT_EQ(fs->updateInfoRecord(), 0);

    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        // Also checked for joint 2, whose table began with one entry: 25 and not 26 shows that it
        // was replaced and not extended. ASSERT stops the indexing below if the size is wrong.
        ASSERT_EQ(model.frictionIdentTable[j].size(), 25u);
        for (std::size_t k = 0; k < 25; ++k) EXPECT_EQ(model.frictionIdentTable[j][k][0], 25.0 + k);
    }
    EXPECT_TRUE(model.frictionIdentTable[6].empty()) << "beyond the arm's joints";
    EXPECT_EQ(model.stiffnessParamsScale[1], 1.25);
    EXPECT_EQ(model.stiffnessParamsScale[0], 1.0) << "no identifier: kept";

    // The model was updated in memory; reading the two documents back checks that the same call
    // also wrote them to disk.
    rc::control::AdaptiveFrictionParam frictionBack;
    frictionBack.readFromFile((config + "/AdaptiveFrictionParam.json").c_str());
    ASSERT_EQ(frictionBack.lists[4].size(), 25u);
    // Joint index 4, last point: 25 + 24 = 49.
    EXPECT_EQ(frictionBack.lists[4][24][0], 49.0);
    rc::control::AdaptiveStiffnessParam stiffnessBack;
    stiffnessBack.readFromFile((config + "/AdaptiveStiffnessParam.json").c_str());
    v::kdl::Vector10 scale;
    stiffnessBack.getAdaptiveStiffnessParam(scale);
    EXPECT_EQ(scale[1], 1.25);
    EXPECT_EQ(scale[0], 1.0);

    GlobalValue::s_adaptive_friction = nullptr;
    GlobalValue::s_adaptive_stiffness[1] = nullptr;
    GlobalValue::s_robot_model = previousModel;
    GlobalValue::s_joint_count = joints;
}

TEST_F(SaveTest, VersionRecordIsReadFromTheSystemRecordRoot) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        int expected;
        bool parseError;
    };
    // The rows depend on their order, because the version object lives on between them. A missing
    // file resets the version to 0 without an error. A malformed file raises the parse error and
    // leaves the 1 loaded by the row before.
    const std::vector<Case> cases = {
        {"version 1", R"({"version":1})", 1, false},
        {"missing file resets an earlier version", nullptr, 0, false},
        {"version 1 again", R"({"version":1})", 1, false},
        {"malformed file", "{version", 1, true},
    };
    auto pd = fs->getPdVersion();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file("opt/.pdVersion").c_str());
        if (c.content) brix::test::writeText(file("opt/.pdVersion"), c.content);
        EXPECT_NO_THROW(fs->pdVersionConfig());
        EXPECT_EQ(pd->getVersion(), c.expected);
        EXPECT_EQ(hasError(fstest::drainErrors(), kParseCode, nullptr), c.parseError);
    }
    // The version object belongs to the singleton, so it is put back to 0 for later tests.
    pd->setVersion(0);
}

// The station name is handed to whatever the start-up registered; the record
// itself stays read-only data.
TEST_F(SaveTest, VendorStationNameIsHandedOffOnlyWhenPresent) {
    // Overrides just the one notification under test and notes each name passed, so a call made
    // without need would show up as well as a missing one.
    struct Recorder : rc::control::DocumentLinks {
        std::vector<std::string> names;
        void stationName(const std::string& name) override { names.push_back(name); }
    };
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::string> expected;
        bool parseError;
    };
    // Valid JSON with a number in place of the text is skipped silently; of these rows, just the
    // malformed one raises the parse error.
    const std::vector<Case> cases = {
        {"missing", nullptr, {}, false},
        {"malformed", "{", {}, true},
        {"not a text", R"({"pn_default_name":7})", {}, false},
        {"station name", R"({"pn_default_name":"cell-7"})", {"cell-7"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder per row starts with an empty list, so names cannot carry over from the
        // row before.
        auto recorder = std::make_shared<Recorder>();
        fs->setDocumentLinks(recorder);
        ::unlink(file("opt/vendor.json").c_str());
        if (c.content) brix::test::writeText(file("opt/vendor.json"), c.content);
        EXPECT_NO_THROW(fs->handOffFinish());
        EXPECT_EQ(recorder->names, c.expected);
        EXPECT_EQ(hasError(fstest::drainErrors(), kParseCode, nullptr), c.parseError);
    }
    // The file system object would otherwise keep the last recorder and go on notifying it in
    // later tests.
    fs->setDocumentLinks(nullptr);
}

// The cut is at the first "recipe", not at the last slash. That is why "a/recipeX/recipe1.json"
// keeps its inner folder and becomes "recipeX/recipe1.json". A value without the word comes back
// whole.
TEST(FileSystemSocketRecipe, RecipeValueIsCutAtTheWordRecipe) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"folder/recipe_scan.json", "recipe_scan.json"},
        {"scanner.json", "scanner.json"},
        {"", ""},
        {"a/recipeX/recipe1.json", "recipeX/recipe1.json"},
        {"recipe", "recipe"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSystem::socketRecipeName(c.value), c.expected) << c.value;
}

TEST_F(SaveTest, SimulationMarkerOnlySwitchesSimulationOn) {
    struct Case {
        const char* name;
        bool before;
        bool marker;
        bool after;
    };
    // The third row is the one that matters for safe changes: the marker can turn simulation on,
    // but its absence must not turn off what was set by other means.
    const std::vector<Case> cases = {
        {"marker sets", false, true, true},
        {"no marker leaves off", false, false, false},
        {"no marker never clears", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file("global.sim").c_str());
        // The marker is empty: its presence counts, not its content.
        if (c.marker) brix::test::writeText(file("global.sim"), "");
        GlobalValue::s_global_sim = c.before;
        fs->applySimulationMarker();
        EXPECT_EQ(GlobalValue::s_global_sim.load(), c.after);
    }
}

TEST_F(SaveTest, RunTimeRecordValuesReachTheProcessAndTheCheckStaysOffWithoutHardware) {
    auto info = fs->getInfoRecord();
    rc::control::InfoRecord::JointPositions pos{};
    // Each joint gets a different value, from -0.5 in steps of 0.1. The exact comparison below is
    // fine although 0.1 is not exact in binary, because the array is copied and does not pass
    // through text.
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = -0.5 + 0.1 * static_cast<double>(i);
    info->recordPowerOffJointPos(pos);
    info->setRobotControlMode(2);
    GlobalValue::s_use_hardware = false;
    // Set to true first, so that the false expected below must have been written by the call.
    GlobalValue::s_power_on_pos_verification_active = true;
    fs->applyRunTimeRecord();
    EXPECT_EQ(GlobalValue::s_power_off_joint_pos, pos);
    EXPECT_EQ(GlobalValue::s_control_mode.load(), 2);
    EXPECT_FALSE(GlobalValue::s_power_on_pos_verification_active.load());
    // Both the globals and the singleton's record were changed, so both are reset; clearing one
    // alone would let the values return at the next apply.
    GlobalValue::s_power_off_joint_pos.fill(0.0);
    info->recordPowerOffJointPos(rc::control::InfoRecord::JointPositions{});
    info->setRobotControlMode(0);
    GlobalValue::s_control_mode = 0;
}

// The accumulated run time of the time record is in the status snapshot from
// the load on, before the status publisher's first pass.
TEST_F(SaveTest, RunTimeTotalReachesTheStatusSnapshot) {
    const std::shared_ptr<rc::control::TimeRecord> record = fs->getTimeRecord();
    // The record is used through its pointer right below, so a null one has to end the test here.
    ASSERT_NE(record, nullptr);
    const std::int64_t saved = record->getDeviceRunTimeAll();
    const std::int64_t shown = rc::control::StatusSnapshot::s_data_block.totalRunTime;
    // An arbitrary total, set in memory without any file, so the snapshot can have it from this
    // record alone.
    record->recordDeviceRunTimeAll(987654);
    fs->applyRunTimeTotal();
    EXPECT_EQ(rc::control::StatusSnapshot::s_data_block.totalRunTime, 987654);
    // The record and the snapshot are both shared, so each gets back the value it had before the
    // test.
    record->recordDeviceRunTimeAll(static_cast<long>(saved));
    rc::control::StatusSnapshot::s_data_block.totalRunTime = shown;
}

TEST_F(SaveTest, UnbuiltHandOffsAndSettingsNeitherThrowNorRaise) {
    // Each step is named, so a failure in the loop tells which one it was. They run on the same
    // object with no interface registered by this test, which is the state a start-up step has to
    // tolerate.
    const std::vector<std::pair<const char*, std::function<void(FileSystem&)>>> steps = {
        {"EtherCAT manager", [](FileSystem& f) { f.handOffEcManager(); }},
        {"EtherCAT files", [](FileSystem& f) { f.handOffEcFiles("a/name_map.xml", "a/eni.xml"); }},
        {"bus control", [](FileSystem& f) { f.handOffBusControl(); }},
        {"safety function", [](FileSystem& f) { f.handOffSafetyFunctionParams(); }},
        {"servo", [](FileSystem& f) { f.handOffServoParams(); }},
        {"safety model", [](FileSystem& f) {
             // The steps that need a robot model get a default-built one that lives just for the
             // call.
             rc::control::RobotModel model;
             f.handOffSafetyModelParams(model);
         }},
        {"force sensors", [](FileSystem& f) { f.handOffForceSensors(); }},
        {"external axes", [](FileSystem& f) { f.handOffEAxisParams(); }},
        {"schemes", [](FileSystem& f) { f.handOffEAxisSchemes(); }},
        {"finish", [](FileSystem& f) { f.handOffFinish(); }},
        {"run-time total", [](FileSystem& f) { f.applyRunTimeTotal(); }},
        {"project model settings", [](FileSystem& f) {
             rc::control::RobotModel model;
             f.applyProjectModelSettings(model);
         }},
        {"speed tasks", [](FileSystem& f) { f.submitSpeedTasks(); }},
        {"recipes without tool board", [](FileSystem& f) { f.applyInterfaceRecipes(); }},
        {"collision", [](FileSystem& f) { f.applyCollisionSettings(); }},
        {"sensor tasks", [](FileSystem& f) { f.submitSensorTasks(); }},
        {"socket nodes", [](FileSystem& f) { f.initSocketClientNode(); }},
        {"buttons", [](FileSystem& f) { f.applyButtonSettings(); }},
    };
    // The recipe step is listed as running without a tool board, so the test stops if that
    // precondition does not hold.
    ASSERT_FALSE(GlobalValue::s_toolboard_operation);
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(step(*fs));
        // Draining after each step ties an error to the step that raised it.
        EXPECT_TRUE(fstest::drainErrors().empty());
    }
}

TEST_F(SaveTest, DebugSwitchAndBrakeTestTimeAreCopied) {
    const bool debug = GlobalValue::s_debug.load();
    // Goes through on and then off, to show that the setting is copied in both directions and does
    // not merely switch debugging on.
    for (bool on : {true, false}) {
        fs->getSystemSetting()->debug = on;
        fs->applyDebugSetting();
        EXPECT_EQ(GlobalValue::s_debug.load(), on);
    }
    GlobalValue::s_debug = debug;
    // A starting value that the time record is not expected to hold, so an apply that did nothing
    // would be noticed.
    GlobalValue::s_brake_test_time = -7;
    fs->applyBrakeTestTime();
    EXPECT_EQ(GlobalValue::s_brake_test_time.load(), fs->getTimeRecord()->getBrakeTestTime());
}

// ---- start-up steps that take the project settings to interfaces and sockets

namespace {

// Transports and socket managements as the start-up side would offer them,
// answering by recipe path and node name.
struct InterfaceDouble : rc::control::DocumentLinks {
    // Keeps the calls in the order they arrive, since the tests compare the whole sequence and not
    // just which recipes were seen.
    std::vector<std::pair<int, std::string>> recipes;
    std::vector<std::pair<std::string, std::string>> nodes;  // name, recipe path
    std::string refusedRecipe;
    int interfaceRecipe(int type, const std::string& path) override {
        recipes.emplace_back(type, path);
        // An empty path means "no recipe" and is accepted. Without that first test, a double with
        // no refused recipe set would compare empty with empty and refuse the very calls that
        // clear an interface.
        return !path.empty() && path == refusedRecipe ? kRecipeRefused : 0;
    }
    int openSocketNode(const rc::control::ProjectSocketNode& node, const std::string& path) override {
        nodes.emplace_back(node.name, path);
        // A node that does not open is noted as tried but not added to the open list; this is how
        // the tests imitate a port that is already taken.
        if (node.name == "gone") return kNodeNotOpened;
        open.push_back(node);
        // The node was added to the open list before the recipe is judged, so a refused recipe
        // still leaves its socket open.
        return !path.empty() && path == refusedRecipe ? kRecipeRefused : 0;
    }
    // What the managements hold: every node opened so far.
    bool openSockets(std::vector<rc::control::ProjectSocketNode>& out) override {
        out = open;
        return true;
    }
    std::vector<rc::control::ProjectSocketNode> open;
};

// Picks the details of one code in the order they were raised. The result is empty if that code
// did not occur, which lets a row state "no error" as an empty list.
std::vector<std::string> details(const std::vector<rc::control::RCError>& errors, std::uint32_t code) {
    std::vector<std::string> out;
    for (const auto& e : errors)
        if (e.code == code) out.emplace_back(e.detail);
    return out;
}

}  // namespace

TEST_F(SaveTest, InterfaceRecipesSwitchAndARefusedOneIsReportedAndCleared) {
    struct Case {
        const char* name;
        const char* interfaces;
        const char* refused;  // recipe file the transport refuses
        // The expected sequence of (type, path) calls. An interface without a recipe still gets a
        // call, with an empty path, so a recipe from an earlier project does not stay active.
        std::vector<std::pair<int, std::string>> calls;
        std::vector<std::string> rs485Errors, canErrors;  // details of 15/5 and 15/6
        std::string rs485After, canAfter;
    };
    const std::string prj = file("project/P/");
    // After a refusal the same type is called again with an empty path before the next type is
    // tried. In the third row this gives RS485 with its path, RS485 empty, then CAN with its path,
    // and CAN loads normally.
    const std::vector<Case> cases = {
        {"no interfaces", "[]", "", {{1, ""}, {2, ""}}, {}, {}, "", ""},
        {"both loaded",
         R"([{"type":1,"baudrate":9600,"name":"r485.json"},{"type":2,"baudrate":500,"name":"rcan.json"}])", "",
         {{1, prj + "r485.json"}, {2, prj + "rcan.json"}}, {}, {}, "r485.json", "rcan.json"},
        {"RS485 refused, CAN still tried",
         R"([{"type":1,"baudrate":9600,"name":"r485.json"},{"type":2,"baudrate":500,"name":"rcan.json"}])",
         "r485.json", {{1, prj + "r485.json"}, {1, ""}, {2, prj + "rcan.json"}}, {"r485.json"}, {}, "", "rcan.json"},
        {"CAN refused", R"([{"type":2,"baudrate":500,"name":"rcan.json"}])", "rcan.json",
         {{1, ""}, {2, prj + "rcan.json"}, {2, ""}}, {}, {"rcan.json"}, "", ""},
    };
    auto ps = fs->getProjectSetting();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = std::make_shared<InterfaceDouble>();
        // Rows without a refused recipe leave the field empty; adding the project folder
        // regardless would turn it into a folder path.
        io->refusedRecipe = c.refused[0] ? prj + c.refused : std::string();
        fs->setDocumentLinks(io);
        // The same project setting is parsed into again for each row, so a row also has to replace
        // the interfaces of the one before.
        fstest::parseInto(*ps, (std::string(R"({"interface":)") + c.interfaces + "}").c_str());
        fs->applyInterfaceRecipes();
        EXPECT_EQ(io->recipes, c.calls);
        const auto errors = fstest::drainErrors();
        EXPECT_EQ(details(errors, 0x000F0005), c.rs485Errors);
        EXPECT_EQ(details(errors, 0x000F0006), c.canErrors);
        // A refused recipe is also dropped from the project setting, whereas an accepted one stays
        // under its file name without the folder.
        EXPECT_EQ(ps->getRecipe(1), c.rs485After);
        EXPECT_EQ(ps->getRecipe(2), c.canAfter);
    }
    fs->setDocumentLinks(nullptr);
}

TEST_F(SaveTest, SocketNodesOpenWithTheirRecipesFromTheProjectFolder) {
    auto io = std::make_shared<InterfaceDouble>();
    const std::string prj = file("project/P/");
    // The refusal is matched on the full path, as the transport gets the project folder and the
    // recipe name joined.
    io->refusedRecipe = prj + "recipe_bad.json";
    fs->setDocumentLinks(io);
    fstest::parseInto(*fs->getProjectSetting(), R"({"socket":[)"
        R"({"name":"cam","ip":"10.0.0.2","port":502,"tcp":true,"recipe":"sub/recipe_cam.json"},)"
        R"({"name":"plain","ip":"10.0.0.3","port":503,"tcp":false,"recipe":"scanner.json"},)"
        R"({"name":"none","ip":"10.0.0.4","port":504,"tcp":true,"recipe":""},)"
        R"({"name":"gone","ip":"10.0.0.5","port":505,"tcp":true,"recipe":"recipe_x.json"},)"
        R"({"name":"bad","ip":"10.0.0.6","port":506,"tcp":true,"recipe":"recipe_bad.json"},)"
        R"({"name":"escape","ip":"","port":507,"tcp":true,"server":true,"recipe":"../../etc/passwd"}]})");
    fs->initSocketClientNode();
    // Each node is tried, whatever becomes of its recipe. "sub/recipe_cam.json" is cut to
    // "recipe_cam.json" and joined to the project folder. The last value has no "recipe" to cut at
    // and would lead out of that folder, so its node opens with an empty path.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"cam", prj + "recipe_cam.json"}, {"plain", prj + "scanner.json"}, {"none", ""},
        {"gone", prj + "recipe_x.json"},  {"bad", prj + "recipe_bad.json"}, {"escape", ""},
    };
    EXPECT_EQ(io->nodes, expected);
    // Refused and confined-away recipes are reported; a node not opened is not.
    EXPECT_EQ(details(fstest::drainErrors(), 0x000F0007),
              (std::vector<std::string>{"recipe_bad.json", "../../etc/passwd"}));
    fs->setDocumentLinks(nullptr);
}

// A node whose port was taken at start-up is still configured: the next save
// keeps it, until it opens under its name or another list is loaded.
TEST_F(SaveTest, ASocketThatFailedToOpenAtStartUpIsNotLostByTheNextSave) {
    auto io = std::make_shared<InterfaceDouble>();
    fs->setDocumentLinks(io);
    auto ps = fs->getProjectSetting();
    const char* const loaded = R"({"socket":[)"
        R"({"name":"cam","ip":"10.0.0.2","port":502,"tcp":true,"recipe":"recipe_cam.json"},)"
        R"({"name":"gone","ip":"10.0.0.5","port":505,"tcp":false,"recipe":"recipe_x.json"}]})";
    // Writes the project setting to a document and lists the socket names in it, so each call
    // stands for one more save.
    auto names = [&] {
        std::vector<std::string> out;
        const rapidjson::Document d = pstest::written(*ps);
        for (const auto& e : d["socket"].GetArray()) out.emplace_back(e["name"].GetString());
        return out;
    };
    fstest::parseInto(*ps, loaded);
    // Opens "cam" but not "gone". The open list then holds one node, while the write below must
    // still give two.
    fs->initSocketClientNode();
    EXPECT_EQ(names(), (std::vector<std::string>{"cam", "gone"}));
    // Its settings are written as they were loaded.
    const auto nodes = ps->getSocketNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].ip, "10.0.0.5");
    EXPECT_EQ(nodes[1].port, 505);
    EXPECT_FALSE(nodes[1].tcp);
    EXPECT_EQ(nodes[1].recipe, "recipe_x.json");
    // Written again it stays, once.
    EXPECT_EQ(names(), (std::vector<std::string>{"cam", "gone"}));

    // Opened later under its name, the open node takes its place.
    io->open.push_back({"gone", "10.0.0.9", 509, true, false, ""});
    EXPECT_EQ(names(), (std::vector<std::string>{"cam", "gone"}));
    // The port is now 509 and no longer the 505 that was loaded, and the name appears once: the
    // open node replaces the kept entry and is not added beside it.
    EXPECT_EQ(ps->getSocketNodes()[1].port, 509);

    // A fresh load forgets it: only what that load fails to open is kept.
    io->open.clear();
    // Both sources have to be empty for this to mean anything: no node is open, and the new list
    // names none, so a leftover "gone" could come just from the earlier load.
    fstest::parseInto(*ps, R"({"socket":[]})");
    EXPECT_TRUE(names().empty());
    fs->setDocumentLinks(nullptr);
}

TEST_F(SaveTest, CollisionSettingsOfTheLegacyBoardComeFromTheProject) {
    auto ps = fs->getProjectSetting();
    fstest::parseInto(*ps, R"({"collision":{"level":4,"reset_mode":true,"collision_response":1}})");
    struct Case {
        int controllerType;
        int level, reaction;
    };
    // Type 0 takes level and reaction from the project. Types 1 and 2 must leave both alone, so
    // the starting values -5 and -6 are expected back.
    for (const Case& c : {Case{0, 4, 1}, Case{1, -5, -6}, Case{2, -5, -6}}) {
        SCOPED_TRACE(c.controllerType);
        GlobalValue::s_controller_type = c.controllerType;
        // Negative starting values that differ from each other and from the project's 4 and 1, so
        // an unwanted copy or a mix-up of the two shows.
        GlobalValue::s_collision_level = -5;
        GlobalValue::s_collision_reaction = -6;
        GlobalValue::s_collision_auto_reset = false;
        fs->applyCollisionSettings();
        EXPECT_EQ(GlobalValue::s_collision_level.load(), c.level);
        EXPECT_EQ(GlobalValue::s_collision_reaction.load(), c.reaction);
        // The automatic reset is taken over for each of the three types; it starts as false above,
        // so true must come from the call.
        EXPECT_TRUE(GlobalValue::s_collision_auto_reset.load());
    }
    // The project setting belongs to the singleton, so the collision values are brought back to
    // zero and false for the tests that follow.
    fstest::parseInto(*ps, R"({"collision":{"level":0,"reset_mode":false,"collision_response":0}})");
}

}}  // namespace BRIX_UNITY_ID, namespace
