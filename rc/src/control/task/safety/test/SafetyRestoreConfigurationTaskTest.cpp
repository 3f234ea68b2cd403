// The restore of the project's safety file: which source each controller
// generation takes, what lands in the project, what the document reloads,
// and that a restore that cannot be done changes nothing.
#include "control/task/safety/SafetyRestoreConfigurationTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/System.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Record = Safety::Record;

// Where a default safety file may lie, in the order the restore looks.
enum Source : unsigned {
    kConfigFolder = 1u << 0,    // <util>/<model>/config/
    kModelTemplate = 1u << 1,   // <home>/safety_template/<model>/
    kDefaultTemplate = 1u << 2, // <home>/safety_template/tnv10/
};
constexpr unsigned kAllSources = kConfigFolder | kModelTemplate | kDefaultTemplate;

constexpr const char* kModel = "M1-S";  // type "M1", series "S"
constexpr std::int32_t kDownloadedChecksum = 77;
constexpr std::int32_t kProjectChecksum = 55;

using rc::control::test::drainErrors;

class SafetyRestoreConfigurationTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedUtil = GlobalValue::s_util_file;
        savedGeneration = GlobalValue::s_controller_type.load();
        savedType = fs->getSNSetting()->type();
        savedSeries = fs->getSNSetting()->series();
        safety = fs->getSafety();
        savedStored = safety->getSafetyConfig();
        savedDownloaded = safety->getDownloadedConfig();
        savedFiveInOne = fs->getSafety5in1()->getSafetyConfig();

        fs->setParentPath(home.path());
        GlobalValue::s_util_file = "util";
        // A copy: the settings save back to the file they were read from.
        fs->getSystemSetting()->readFromFile(
            brix::test::copyInto(home, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        project = home.path() + "/project/" + fs->getSystemSetting()->getProject();
        fs->getSNSetting()->setType("M1");
        fs->getSNSetting()->setSeries("S");
        drainErrors();
    }
    void TearDown() override {
        safety->setSafetyConfig(savedStored);
        safety->setDownloadedConfig(savedDownloaded);
        fs->getSafety5in1()->setSafetyConfig(savedFiveInOne);
        fs->getSNSetting()->setType(savedType);
        fs->getSNSetting()->setSeries(savedSeries);
        GlobalValue::s_controller_type = savedGeneration;
        GlobalValue::s_util_file = savedUtil;
        fs->setParentPath(savedHome);
        drainErrors();
    }

    // Each source holds its own content, distinct per file name; the
    // project holds its current files, read by the document; the downloaded
    // record is a set-parameter task's.
    void prepare(unsigned sources) {
        for (const char* name : {"safety.json", "safety_2.json"}) {
            const std::string file = name;
            place(sources & kConfigFolder, home.file(std::string("util/") + kModel + "/config/" + file),
                  sourceText(kConfigFolder, file));
            place(sources & kModelTemplate, home.file(std::string("safety_template/") + kModel + "/" + file),
                  sourceText(kModelTemplate, file));
            place(sources & kDefaultTemplate, home.file("safety_template/tnv10/" + file),
                  sourceText(kDefaultTemplate, file));
        }
        ASSERT_TRUE(brix::test::writeText(project + "/safety.json", R"({"checksum":55})"));
        ASSERT_TRUE(brix::test::writeText(project + "/safety_2.json", R"({"checksum":66})"));
        safety->readFromFile((project + "/safety.json").c_str());
        Record downloaded;
        downloaded.checksum = kDownloadedChecksum;
        safety->setDownloadedConfig(downloaded);
        olderBefore = brix::test::readText(project + "/safety.json");
        fiveInOneBefore = brix::test::readText(project + "/safety_2.json");
    }
    static void place(bool present, const std::string& path, const std::string& text) {
        if (present) {
            ASSERT_TRUE(brix::test::writeText(path, text));
        } else {
            std::remove(path.c_str());
        }
    }
    // The checksum tells the source and the file apart: 1, 2, 3 for
    // safety.json from each source, 11, 12, 13 for safety_2.json.
    // safety_2.json is a complete 5-in-1 document (its reader takes nothing
    // less).
    static std::string sourceText(Source source, const std::string& file) {
        const int base = file == "safety.json" ? 0 : 10;
        const int n = source == kConfigFolder ? 1 : source == kModelTemplate ? 2 : 3;
        if (base == 0) return "{\"checksum\":" + std::to_string(base + n) + "}";
        Safety5in1 document;
        Safety5in1::SafetyConfigParam p;
        p.checksum = base + n;
        rapidjson::Document dom;
        document.toDom(p, dom);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        dom.Accept(w);
        return out.GetString();
    }

    brix::test::TempDir home{"safetyrestore"};
    std::shared_ptr<FileSystem> fs;
    std::shared_ptr<Safety> safety;
    std::string project;
    std::string olderBefore;
    std::string fiveInOneBefore;

    std::string savedHome;
    std::string savedUtil;
    int savedGeneration = 0;
    std::string savedType;
    std::string savedSeries;
    Record savedStored;
    Record savedDownloaded;
    Safety5in1::SafetyConfigParam savedFiveInOne;
};

TEST_F(SafetyRestoreConfigurationTaskTest, CopiesTheFirstSourceThatExistsAndReloadsTheDocument) {
    struct Case {
        const char* name;
        int generation;
        unsigned sources;
        Task::StateTask end;
        const char* olderFile;      // what the project's safety.json holds after; null: as before
        Source fiveInOneFile;  // the source safety_2.json comes from; 0: as before
        std::int32_t storedChecksum;
        std::int32_t fiveInOneChecksum = 0;  // the 5-in-1 document's stored record after; 0: as before
        bool templateMissing = false;        // the restore's own record
    };
    const Case cases[] = {
        {"older board, every source", 0, kAllSources, Task::Finished, R"({"checksum":1})", Source{}, 1},
        {"older board, model template", 0, kModelTemplate | kDefaultTemplate, Task::Finished, R"({"checksum":2})",
         Source{}, 2},
        {"older board, default template", 0, kDefaultTemplate, Task::Finished, R"({"checksum":3})", Source{}, 3},
        {"older board, no source at all", 0, 0, Task::Error, nullptr, Source{}, kProjectChecksum, 0, true},
        {"5-in-1 board", 1, kAllSources, Task::Finished, nullptr, kConfigFolder, kProjectChecksum, 11},
        {"5-in-1 board, second generation", 2, kModelTemplate | kDefaultTemplate, Task::Finished, nullptr,
         kModelTemplate, kProjectChecksum, 12},
        {"5-in-1 board, default template", 1, kDefaultTemplate, Task::Finished, nullptr, kDefaultTemplate,
         kProjectChecksum, 13},
        {"5-in-1 board, no source at all", 1, 0, Task::Error, nullptr, Source{}, kProjectChecksum, 0, true},
        {"generation 3", 3, kAllSources, Task::Error, nullptr, Source{}, kProjectChecksum},
        {"generation -1", -1, kAllSources, Task::Error, nullptr, Source{}, kProjectChecksum},
    };
    const std::int32_t fiveInOneBeforeChecksum = fs->getSafety5in1()->getSafetyConfig().checksum;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.sources);
        GlobalValue::s_controller_type = c.generation;
        SafetyRestoreConfigurationTask task;
        task.run(nullptr);

        EXPECT_TRUE(task.isEnded());
        EXPECT_EQ(task.getTaskState(), c.end);
        EXPECT_EQ(brix::test::readText(project + "/safety.json"), c.olderFile ? c.olderFile : olderBefore);
        EXPECT_EQ(brix::test::readText(project + "/safety_2.json"),
                  c.fiveInOneFile != Source{} ? sourceText(c.fiveInOneFile, "safety_2.json") : fiveInOneBefore);
        EXPECT_EQ(safety->getSafetyConfig().checksum, c.storedChecksum);
        EXPECT_EQ(safety->getDownloadedConfig().checksum, kDownloadedChecksum);
        EXPECT_EQ(fs->getSafety5in1()->getSafetyConfig().checksum,
                  c.fiveInOneChecksum != 0 ? c.fiveInOneChecksum : fiveInOneBeforeChecksum);
        const std::vector<RCError> errors = drainErrors();
        const bool missingRecord = std::any_of(errors.begin(), errors.end(), [](const RCError& e) {
            return e.code == 0x00010B03u && std::string(e.message) == "Copy file error";
        });
        EXPECT_EQ(missingRecord, c.templateMissing);
        if (c.end == Task::Finished) { EXPECT_TRUE(errors.empty()); }
        fs->getSafety5in1()->setSafetyConfig(savedFiveInOne);
    }
}

// The configuration name comes from robot_sn.json: one that is no plain
// folder name leads the copy to no model folder, only to the default.
TEST_F(SafetyRestoreConfigurationTaskTest, ConfigurationNameThatIsNoFolderNameTakesTheDefault) {
    prepare(kDefaultTemplate);
    fs->getSNSetting()->setType("..");
    fs->getSNSetting()->setSeries("");
    ASSERT_TRUE(brix::test::writeText(home.file("util/robot_sn.json"), "{}"));  // <util>/.. leads somewhere
    ASSERT_TRUE(brix::test::writeText(home.file("config/safety.json"), R"({"checksum":9})"));  // <util>/../config
    ASSERT_TRUE(brix::test::writeText(home.file("safety.json"), R"({"checksum":8})"));  // safety_template/..
    GlobalValue::s_controller_type = 0;
    SafetyRestoreConfigurationTask task;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(project + "/safety.json"), R"({"checksum":3})");
}

// The copy lands, but the document refuses it: the task ends Error and the
// document keeps what it held.
TEST_F(SafetyRestoreConfigurationTaskTest, ReloadThatThrowsEndsError) {
    prepare(kDefaultTemplate);
    ASSERT_TRUE(brix::test::writeText(home.file("safety_template/tnv10/safety.json"), R"({"checksum":"one"})"));
    GlobalValue::s_controller_type = 0;
    SafetyRestoreConfigurationTask task;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_EQ(safety->getSafetyConfig().checksum, kProjectChecksum);
    EXPECT_FALSE(drainErrors().empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
