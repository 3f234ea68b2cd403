/*
 * Runs the StartupFiles steps on a small temporary home and checks the resulting file tree, JSON
 * settings, links and error records. A typical test lays down input such as a marker, an archive
 * or a dropped identity, calls one or more steps, then looks at what was replaced, kept or
 * consumed. Several steps work from settings held in the FileSystem singleton, so tests load
 * system.json or robot_sn.json into it before the call. Identity entry blocks until another thread
 * supplies the values, so those tests run the step in a thread of their own.
 */
#include "control/startup/StartupFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "SmallFileSystem.h"
#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/base/StringShellHelpers.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace std::chrono_literals;
using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::StartupFiles;

// Follows links, so a dangling link counts as absent, and a path ending in a slash must lead to a
// folder.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Gives the link's stored text, unresolved, so tests can tell a relative link from an absolute
// one. readlink adds no terminator, hence the explicit length; a missing path or one that is no
// link gives an empty string.
std::string linkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// The project name is inserted unescaped, so it must be valid inside a JSON string. The DHCP,
// debug, topology and address values differ from the factory ones, so a restore is visible in
// them.
std::string systemJson(const std::string& project) {
    return R"({"launguage":"en","project":")" + project +
           R"(","wifi":{"name":"w","password":"p","physical":"wlan0"},)"
           R"("local_net":{"dhcp":true,"ip":"10.0.0.5","mask":"255.0.0.0","gateway":"10.0.0.1","physical":"eth0"},)"
           R"("profinet":{"physical":"eth1","enable":false},"ethernet":{"physical":"eth2","enable":false},)"
           R"("debug":true,"controller_sn":"C1","topology":"topo","stiffness_compensate":false,)"
           R"("power_serial":"/dev/ttyS0","teach_pendant_serial":"/dev/ttyS6","port_2001_freq":10,"ras":false})";
}

// The key ext is not among those a clear empties; its value shows whether a rewrite of the file
// keeps other content.
std::string snJson(const std::string& type, const std::string& sn, const std::string& series = "S") {
    return R"({"type":")" + type + R"(","sn":")" + sn + R"(","file_code":"F1","series":")" + series +
           R"(","ext":"keep"})";
}

// A parse error marks the test as failed but does not stop it, and the document is still returned.
rapidjson::Document parseFile(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(readText(path).c_str());
    EXPECT_FALSE(doc.HasParseError()) << path;
    return doc;
}

// Gives a test a home with the basic folders, settings naming project p1 and an identity with
// type, serial number and series. The static members of StartupFiles and GlobalValue are shared by
// the whole process, so SetUp and TearDown set them explicitly.
class StartupFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::getInstance()->setParentPath(home.path());
        GlobalValue::s_util_file = "util";
        // Cuts the delay from the 1000 ms that TearDown puts back, so that steps which wait do not
        // slow the tests.
        StartupFiles::s_settle_delay = 1ms;
        GlobalValue::s_restore_power_on = false;
        // mkdir makes one level at a time, so update has to come before update/sn_update.
        for (const char* d : {"util", "project", "logs", "update", "update/sn_update"}) ::mkdir(at(d).c_str(), 0755);
        ASSERT_TRUE(writeText(at("util/system.json"), systemJson("p1")));
        ASSERT_TRUE(writeText(at("util/robot_sn.json"), snJson("T", "SN1")));
    }
    void TearDown() override {
        StartupFiles::s_settle_delay = 1000ms;
        // startupWaitsForIdentity takes this flag as its signal; left true, it would let the next
        // identity test go on before the start-up waits.
        GlobalValue::s_restore_power_on = false;
        GlobalValue::init_type.clear();
    }
    std::string at(const std::string& rel) const { return home.path() + "/" + rel; }
    // Packs the content of `folder` (relative to home) into an archive.
    void pack(const std::string& archive, const std::string& folder, const std::string& member = ".") {
        // With -C the member names are relative to the folder: "." packs its content without the
        // folder's own name, while a named member such as config keeps that name at the top of the
        // archive.
        ASSERT_EQ(rc::control::runProgram({"tar", "-czf", archive, "-C", at(folder), member}), 0);
    }

    TempDir home{"startupfiles"};
};

TEST_F(StartupFilesTest, BothMarkersClearTheIdentityAndRestoreTheFactoryState) {
    ASSERT_TRUE(writeText(at("clearRobotSN"), ""));
    ASSERT_TRUE(writeText(at("restoreFactorySettings"), ""));
    // These files cover the cases of the project clean-up: the template is kept and copied, p2 is
    // removed, project_1 is rebuilt, and notes.txt, a plain file beside the project folders,
    // stays.
    ASSERT_TRUE(writeText(at("project/template/program/main.jspf"), "tpl"));
    ASSERT_TRUE(writeText(at("project/p2/program/x.jspf"), "user"));
    ASSERT_TRUE(writeText(at("project/project_1/old.txt"), "old"));
    ASSERT_TRUE(writeText(at("project/notes.txt"), "keep"));
    ASSERT_TRUE(writeText(at("logs/process_logger_2024-05-14.tar.gz"), "x"));
    ASSERT_TRUE(writeText(at("logs/diagnosis/diagnosis_logger"), "x"));
    ASSERT_TRUE(writeText(at("logs/.hidden"), "x"));
    const char* hw =
        R"({"wifi":{"name":"","password":"","physical":"","channel":1},"net_list":[)"
        R"({"name":"LAN1","dhcp":true,"ip":"1.1.1.1","mask":"m","gateway":"g","physical":"eth0"},)"
        R"({"name":"LAN2","dhcp":true,"ip":"1.1.1.2","mask":"m","gateway":"g","physical":"eth1"},)"
        R"({"name":"LAN3","dhcp":true,"ip":"1.1.1.3","mask":"m","gateway":"g","physical":"eth2"}],)"
        R"("profinet":{"physical":"","enable":false},"power_serial":"a","teach_pendant_serial":"b"})";
    ASSERT_TRUE(writeText(at("util/system_hardware.json"), hw));

    // Each step consumes its own marker, so a later start does not repeat the clearing or the
    // restore.
    StartupFiles::checkClearRobotSN();
    EXPECT_FALSE(exists(at("clearRobotSN")));
    StartupFiles::restoreFactorySettings();
    EXPECT_FALSE(exists(at("restoreFactorySettings")));

    auto sn = parseFile(at("util/robot_sn.json"));
    for (const char* k : {"type", "sn", "file_code", "series"}) EXPECT_STREQ(sn[k].GetString(), "") << k;
    EXPECT_STREQ(sn["ext"].GetString(), "keep");

    EXPECT_EQ(readText(at("project/template/program/main.jspf")), "tpl");
    EXPECT_EQ(readText(at("project/notes.txt")), "keep");
    EXPECT_FALSE(exists(at("project/p2")));
    // project_1 is made anew from the template rather than merged with it: main.jspf arrives and
    // old.txt is gone.
    EXPECT_EQ(readText(at("project/project_1/program/main.jspf")), "tpl");
    EXPECT_FALSE(exists(at("project/project_1/old.txt")));

    EXPECT_FALSE(exists(at("logs/process_logger_2024-05-14.tar.gz")));
    EXPECT_FALSE(exists(at("logs/diagnosis")));
    // The log clean-up takes plain entries and subfolders but leaves hidden files and the logs
    // folder itself.
    EXPECT_TRUE(exists(at("logs/.hidden")));
    EXPECT_TRUE(exists(at("logs")));

    auto sys = parseFile(at("util/system.json"));
    EXPECT_STREQ(sys["project"].GetString(), "project_1");
    EXPECT_FALSE(sys["debug"].GetBool());
    EXPECT_STREQ(sys["topology"].GetString(), "");
    EXPECT_STREQ(sys["local_net"]["ip"].GetString(), "192.168.1.10");
    EXPECT_STREQ(sys["local_net"]["mask"].GetString(), "255.255.255.0");
    EXPECT_STREQ(sys["local_net"]["gateway"].GetString(), "192.168.1.1");
    EXPECT_FALSE(sys["local_net"]["dhcp"].GetBool());
    // The interface name describes the machine rather than a user's choice, so it survives while
    // the addresses around it are reset.
    EXPECT_STREQ(sys["local_net"]["physical"].GetString(), "eth0");

    auto hwDoc = parseFile(at("util/system_hardware.json"));
    const auto& list = hwDoc["net_list"];
    ASSERT_EQ(list.Size(), 3u);
    for (rapidjson::SizeType n = 0; n < 3; ++n) {
        const std::string k = std::to_string(n + 1);
        EXPECT_EQ(std::string(list[n]["ip"].GetString()), "192.168." + k + ".10");
        EXPECT_EQ(std::string(list[n]["gateway"].GetString()), "192.168." + k + ".1");
        EXPECT_STREQ(list[n]["mask"].GetString(), "255.255.255.0");
        EXPECT_FALSE(list[n]["dhcp"].GetBool());
    }
}

TEST_F(StartupFilesTest, WithoutMarkersNothingChanges) {
    ASSERT_TRUE(writeText(at("project/p2/a"), "a"));
    StartupFiles::checkClearRobotSN();
    StartupFiles::restoreFactorySettings();
    // Compares the whole text, so even a rewrite that only changed the formatting would fail.
    EXPECT_EQ(readText(at("util/robot_sn.json")), snJson("T", "SN1"));
    EXPECT_TRUE(exists(at("project/p2/a")));
}

TEST_F(StartupFilesTest, DroppedIdentityIsAppliedOnlyFromTheDropFolderItself) {
    // One drop: the files placed below update/sn_update, and whether the new identity must reach
    // util/robot_sn.json.
    struct Row {
        std::vector<std::string> dropped;
        bool applied;
    };
    const Row rows[] = {
        {{"robot_sn.json"}, true},
        {{"a/robot_sn.json", "robot_sn.json"}, false},  // the sub-folder's file is found first
        {{}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dropped.size());
        ASSERT_TRUE(writeText(at("util/robot_sn.json"), snJson("T", "OLD")));
        for (const auto& d : row.dropped) ASSERT_TRUE(writeText(at("update/sn_update/" + d), snJson("T", "NEW")));
        StartupFiles::updateRobotSn();
        EXPECT_EQ(readText(at("util/robot_sn.json")), snJson("T", row.applied ? "NEW" : "OLD"));
        // An applied file is consumed and a refused one stays. Row one expects it gone, row two
        // expects it still there, and row three never had one.
        EXPECT_EQ(exists(at("update/sn_update/robot_sn.json")), !row.applied && !row.dropped.empty());
        // Clears what the refused row leaves behind, so that the row without a drop starts from an
        // empty folder.
        ASSERT_EQ(rc::control::runProgram({"rm", "-rf", at("update/sn_update")}), 0);
        ::mkdir(at("update/sn_update").c_str(), 0755);
    }
}

TEST_F(StartupFilesTest, ProjectArchiveReplacesTheProjectAndKeepsTheOldOneAsBackup) {
    // The archive's base name selects the project: cell.tar.gz replaces project/cell. The older
    // backup is there to show that a backup is replaced too.
    ASSERT_TRUE(writeText(at("project/cell/old.jspf"), "old"));
    ASSERT_TRUE(writeText(at("backup/cell/older.jspf"), "older"));
    ASSERT_TRUE(writeText(at("src/program/new.jspf"), "new"));
    ::mkdir(at("update/project_update").c_str(), 0755);
    pack(at("update/project_update/cell.tar.gz"), "src");

    // Afterwards the old project is the backup, the earlier backup is gone rather than mixed with
    // it, and neither the archive nor its unpack folder remains to be applied again.
    StartupFiles::updateProject();
    EXPECT_EQ(readText(at("project/cell/program/new.jspf")), "new");
    EXPECT_FALSE(exists(at("project/cell/old.jspf")));
    EXPECT_EQ(readText(at("backup/cell/old.jspf")), "old");
    EXPECT_FALSE(exists(at("backup/cell/older.jspf")));
    EXPECT_FALSE(exists(at("update/project_update/cell.tar.gz")));
    EXPECT_FALSE(exists(at("update/project_update/cell")));
}

TEST_F(StartupFilesTest, ProjectArchiveLeadingOutsideIsRefusedAndNothingChanges) {
    ASSERT_TRUE(writeText(at("project/cell/old.jspf"), "old"));
    ASSERT_TRUE(writeText(at("src/inner/evil"), "evil"));
    ::mkdir(at("update/project_update").c_str(), 0755);
    // member "inner/../../evil" would land outside the unpack folder
    ASSERT_EQ(rc::control::runProgram({"tar", "-czf", at("update/project_update/cell.tar.gz"), "-C", at("src"),
                                       "--transform=s|^inner/evil|../../evil|", "inner/evil"}),
              0);
    // The unpack folder is update/project_update/cell, so the stored name ../../evil would end at
    // update/evil. The refusal leaves the archive in place and the present project untouched.
    StartupFiles::updateProject();
    EXPECT_EQ(readText(at("project/cell/old.jspf")), "old");
    EXPECT_FALSE(exists(at("update/evil")));
    EXPECT_FALSE(exists(at("update/project_update/cell")));
    EXPECT_TRUE(exists(at("update/project_update/cell.tar.gz")));
}

// Each link alone looks harmless by its text; together they make the
// project's workcell folder a way out of the home, through which the next
// project save would write.
TEST_F(StartupFilesTest, ProjectArchiveWithALinkChainOutIsRefused) {
    ASSERT_TRUE(writeText(at("project/cell/workcell/workcell.json"), "old"));
    ::mkdir(at("src").c_str(), 0755);
    ::mkdir(at("outside").c_str(), 0755);
    // Read as plain text from project/cell, s2/../../../outside ends at outside within the home.
    // Followed on disk, s1 is cell and s2 is project, so the same three steps up end two levels
    // above the home. A check of each link's text alone would miss this.
    ASSERT_EQ(::symlink(".", at("src/s1").c_str()), 0);
    ASSERT_EQ(::symlink("s1/..", at("src/s2").c_str()), 0);
    ASSERT_EQ(::symlink("s2/../../../outside", at("src/workcell").c_str()), 0);
    ::mkdir(at("update/project_update").c_str(), 0755);
    ASSERT_EQ(rc::control::runProgram({"tar", "-czf", at("update/project_update/cell.tar.gz"), "-C", at("src"), "s1",
                                       "s2", "workcell"}),
              0);
    StartupFiles::updateProject();
    EXPECT_EQ(readText(at("project/cell/workcell/workcell.json")), "old");
    EXPECT_FALSE(exists(at("update/project_update/cell")));
    EXPECT_TRUE(exists(at("update/project_update/cell.tar.gz")));
    // No backup means the refusal came before the present project was moved.
    EXPECT_FALSE(exists(at("backup/cell")));
}

TEST_F(StartupFilesTest, MissingProjectDropFolderIsCreated) {
    // SetUp makes update but not project_update, and there is no archive, so the folder must be
    // made even when there is nothing to apply.
    StartupFiles::updateProject();
    struct stat st {};
    EXPECT_EQ(::stat(at("update/project_update").c_str(), &st), 0);
}

TEST_F(StartupFilesTest, ModelFolderIsMadeAndAConfigurationArchiveReplacesItsConfig) {
    struct Row {
        std::string series;
        std::string folder;
    };
    // The folder name joins type and series with a dash: T and S give util/T-S. An empty series
    // gives util/T, without a trailing dash.
    for (const auto& row : {Row{"S", "util/T-S"}, Row{"", "util/T"}}) {
        SCOPED_TRACE(row.folder);
        ASSERT_TRUE(writeText(at("util/eni.xml"), "eni"));
        ASSERT_TRUE(writeText(at("util/name_map.xml"), "map"));
        ASSERT_TRUE(writeText(at("util/robot_sn.json"), snJson("T", "SN1", row.series)));
        // The model folder follows the identity held in the settings object, so a changed file has
        // to be read into it before the step runs.
        FileSystem::getInstance()->getSNSetting()->readFromFile(at("util/robot_sn.json").c_str());
        StartupFiles::updateRobotConfig();
        EXPECT_EQ(readText(at(row.folder + "/eni.xml")), "eni");
        EXPECT_EQ(readText(at(row.folder + "/name_map.xml")), "map");
        struct stat st {};
        EXPECT_EQ(::stat(at(row.folder + "/config").c_str(), &st), 0);
    }
    // The identity loaded last had an empty series and is still in force, so the archive is
    // applied to util/T. The stale file shows that config is replaced as a whole and not merged.
    ASSERT_TRUE(writeText(at("util/T/config/stale.json"), "stale"));
    ASSERT_TRUE(writeText(at("pkg/config/joint.json"), "{}"));
    pack(at("update/sn_update/config.tar.gz"), "pkg", "config");
    StartupFiles::updateRobotConfig();
    EXPECT_EQ(readText(at("util/T/config/joint.json")), "{}");
    EXPECT_FALSE(exists(at("util/T/config/stale.json")));
    EXPECT_FALSE(exists(at("update/sn_update/config.tar.gz")));
    EXPECT_FALSE(exists(at("update/sn_update/config")));
}

TEST_F(StartupFilesTest, ArchiveWithoutConfigKeepsThePresentConfiguration) {
    ASSERT_TRUE(writeText(at("util/T-S/config/joint.json"), "present"));
    FileSystem::getInstance()->getSNSetting()->readFromFile(at("util/robot_sn.json").c_str());
    ASSERT_TRUE(writeText(at("pkg/other/x"), "x"));
    // The archive unpacks without error but has no config at its top, so there is nothing to
    // install and the present configuration must not be removed for it.
    pack(at("update/sn_update/bad.tar.gz"), "pkg", "other");
    StartupFiles::updateRobotConfig();
    EXPECT_EQ(readText(at("util/T-S/config/joint.json")), "present");
}

// The configuration's file system (here one of its own, the unpacked
// archive lies beside it on the home's) has no room for the new
// configuration: the robot keeps its present one whole, nothing of the
// attempt stays beside it, and the archive waits for the next start, which
// applies it once there is room.
TEST_F(StartupFilesTest, AConfigurationThatCannotBeCopiedOnAFullDiskKeepsThePresentOneAndTheArchive) {
    // Has to come before the TempDir below: the home already exists on its own file system, while
    // util is made on the small one.
    brix::test::SmallFileSystem small("1m");
    if (!small.made()) GTEST_SKIP() << "needs root for a mount namespace with a tmpfs";
    TempDir util("startupfiles-util");
    std::filesystem::remove_all(at("util"));
    // The link puts everything under util on the small file system while the paths stay the same.
    // Removing the old folder also removed the identity file, which is why it is written again.
    ASSERT_EQ(::symlink(util.path().c_str(), at("util").c_str()), 0);
    ASSERT_TRUE(writeText(at("util/robot_sn.json"), snJson("T", "SN1")));
    FileSystem::getInstance()->getSNSetting()->readFromFile(at("util/robot_sn.json").c_str());
    ASSERT_TRUE(writeText(at("util/T-S/eni.xml"), "eni"));
    ASSERT_TRUE(writeText(at("util/T-S/config/joint.json"), "present"));
    ASSERT_TRUE(writeText(at("util/T-S/config/dh.json"), "dh"));
    // Packs into an archive of a few kilobytes; unpacked it takes 700 KiB.
    const std::string incoming(700 * 1024, 'c');
    // The sizes decide the outcome. Of 1024 KiB the 500 KiB filler leaves at most 524, too little
    // for 700; without the filler the 700 KiB fit.
    ASSERT_TRUE(writeText(at("pkg/config/joint.json"), incoming));
    pack(at("update/sn_update/config.tar.gz"), "pkg", "config");
    // Leaves the configuration's file system less room than that.
    ASSERT_TRUE(writeText(at("util/filler"), std::string(500 * 1024, 'f')));
    // Directory order is unspecified, so the names are sorted before comparison. Hidden entries
    // are listed too, so a temporary copy left under a dotted name would show up.
    const auto entries = [&](const std::string& rel) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(at(rel))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    StartupFiles::updateRobotConfig();
    const std::string kept = readText(at("util/T-S/config/joint.json"));
    // Compares inside EXPECT_TRUE and prints just the size, since a mismatch could otherwise put
    // 700 KiB of text into the test output.
    EXPECT_TRUE(kept == "present") << kept.size() << " bytes";
    EXPECT_EQ(readText(at("util/T-S/config/dh.json")), "dh");
    EXPECT_EQ(entries("util/T-S"), (std::vector<std::string>{"config", "eni.xml"}));
    EXPECT_EQ(entries("util/T-S/config"), (std::vector<std::string>{"dh.json", "joint.json"}));
    // The unpacked folder is gone but the archive remains, which is what lets the second call
    // below try again.
    EXPECT_EQ(entries("update/sn_update"), std::vector<std::string>{"config.tar.gz"});

    // Freeing the space is the one change between the two calls; the same archive must now be
    // applied and then consumed.
    ASSERT_EQ(::unlink(at("util/filler").c_str()), 0);
    StartupFiles::updateRobotConfig();
    const std::string applied = readText(at("util/T-S/config/joint.json"));
    EXPECT_EQ(applied.size(), incoming.size());
    EXPECT_TRUE(applied == incoming);
    EXPECT_EQ(entries("util/T-S"), (std::vector<std::string>{"config", "eni.xml"}));
    EXPECT_EQ(entries("util/T-S/config"), std::vector<std::string>{"joint.json"});
    EXPECT_EQ(entries("update/sn_update"), std::vector<std::string>{});
}

// The identity may only be entered once the start-up has read the file and
// waits (it marks that by asking for power restoration): entering it earlier
// is overwritten by the read, and the start-up would wait for ever.
bool startupWaitsForIdentity() {
    // Polls about once a millisecond, up to 10000 times, so a start that never reaches its wait
    // gives false after ten seconds or more instead of hanging the test here.
    for (int i = 0; i < 10000 && !GlobalValue::s_restore_power_on.load(); ++i)
        std::this_thread::sleep_for(1ms);
    return GlobalValue::s_restore_power_on.load();
}

TEST_F(StartupFilesTest, EmptyIdentityWaitsUntilTypeAndSerialAreSet) {
    ASSERT_TRUE(writeText(at("util/robot_sn.json"), snJson("", "", "")));
    auto sn = FileSystem::getInstance()->getSNSetting();
    std::atomic<bool> done{false};
    // initRobotSN returns only once the identity is complete, so it needs a thread of its own
    // while the test plays the operator.
    std::thread start([&] {
        StartupFiles::initRobotSN();
        done = true;
    });
    EXPECT_TRUE(startupWaitsForIdentity());
    EXPECT_FALSE(done);
    sn->setType("T");
    // Gives a start that wrongly accepts the type alone time to finish, so that done would show
    // it.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done);  // the serial number is still missing
    sn->setSn("SN9");
    // The join comes before the file checks because the start thread itself saves the entered
    // identity.
    start.join();
    EXPECT_EQ(GlobalValue::init_type, "");
    auto saved = parseFile(at("util/robot_sn.json"));
    EXPECT_STREQ(saved["type"].GetString(), "T");
    EXPECT_STREQ(saved["sn"].GetString(), "SN9");
    EXPECT_TRUE(exists(at("util/T/config")));  // model folder of the new identity
}

TEST_F(StartupFilesTest, MalformedIdentityRaisesOneErrorAndWaits) {
    rc::control::test::drainErrors();
    ASSERT_TRUE(writeText(at("util/robot_sn.json"), "{broken"));
    auto sn = FileSystem::getInstance()->getSNSetting();
    // A file that cannot be parsed leads to the same wait as an empty identity, so the test has to
    // supply both values or the join below would never return.
    std::thread start([] { StartupFiles::initRobotSN(); });
    EXPECT_TRUE(startupWaitsForIdentity());
    sn->setType("T");
    sn->setSn("SN2");
    start.join();
    int parseErrors = 0;
    rc::control::RCError drained;
    // Reads whole records from the queue, since the message and event matter as well as the code.
    // Other errors of the start are passed over; the parse error must appear exactly once, not
    // once per round of waiting.
    while (rc::control::RCError::s_error_list.dequeue(drained)) {
        if (std::string(drained.message) == "Robot sn parse error") {
            ++parseErrors;
            EXPECT_EQ(drained.code, 0u);
            EXPECT_EQ(drained.event, rc::control::RCError::PAUSE);
        }
    }
    EXPECT_EQ(parseErrors, 1);
}

TEST_F(StartupFilesTest, LinksPointIntoTheHomeAndTheCurrentProject) {
    // The workcell and program links depend on the current project, so p1 has to be loaded before
    // they are made.
    FileSystem::getInstance()->getSystemSetting()->readFromFile(at("util/system.json").c_str());
    // No workcell/mesh yet (a template without it): the link makes the
    // folders above its target too.
    for (const char* d : {"run", "run/dist", "project/p1", "project/p1/program"}) ::mkdir(at(d).c_str(), 0755);
    // Two of the link places are already taken, one by a plain file and one by a dangling link;
    // both must be replaced.
    ASSERT_TRUE(writeText(at("run/dist/plugins_custom"), "a stale file"));
    ASSERT_EQ(::symlink("/nowhere", at("run/dist/mesh").c_str()), 0);

    StartupFiles::createPluginsLink();
    StartupFiles::createWorkcellLink();
    StartupFiles::createPluginsProgLink();
    StartupFiles::createResourceLink();

    EXPECT_EQ(linkTarget(at("run/dist/plugins_custom")), at("plugins_custom"));
    EXPECT_EQ(linkTarget(at("run/dist/mesh")), at("project/p1/workcell/mesh/"));
    EXPECT_TRUE(exists(at("project/p1/workcell/mesh/external")));
    // Relative: a copy or an export of the project keeps it inside itself.
    EXPECT_EQ(linkTarget(at("project/p1/program/.__plugins")), "../plugins");
    EXPECT_TRUE(exists(at("project/p1/plugins")));
    // The trailing slash forces the link to be followed. Its text is resolved from the folder
    // holding it, so program/../plugins is the project's own plugins folder.
    EXPECT_TRUE(exists(at("project/p1/program/.__plugins/")));
    EXPECT_EQ(linkTarget(at("run/dist/dist_resource")), at("dist_resource/"));
    EXPECT_TRUE(exists(at("dist_resource")));
}

TEST_F(StartupFilesTest, ProjectNameLeadingOutsideMakesNoLink) {
    ASSERT_TRUE(writeText(at("util/system.json"), systemJson("../outside")));
    FileSystem::getInstance()->getSystemSetting()->readFromFile(at("util/system.json").c_str());
    ::mkdir(at("run").c_str(), 0755);
    ::mkdir(at("run/dist").c_str(), 0755);
    StartupFiles::createWorkcellLink();
    StartupFiles::createPluginsProgLink();
    // run/dist exists here, so the absent link comes from the refused project name and not from a
    // missing parent folder.
    EXPECT_FALSE(exists(at("run/dist/mesh")));
    EXPECT_FALSE(exists(home.path() + "/../outside"));
}

// The current project the start-up finds in system.json: a loadable one
// stays, one that cannot be loaded gives way to the first loadable project
// (the template last), recorded in the file with 1/515; with none loadable
// the file stays as it was.
TEST_F(StartupFilesTest, ACurrentProjectThatCannotBeLoadedGivesWayToTheFirstLoadableOne) {
    // One start: the project named in system.json, those given a work cell, the project expected
    // afterwards, and whether the switch is recorded as an error.
    struct Case {
        const char* what;
        std::string named;
        std::vector<std::string> loadable;  // projects with their work cell
        std::string startsWith;             // empty: the file unchanged
        bool recorded;
    };
    // The order of the names matters. In the first row p2 stays although a1 sorts before it;
    // template sorts before z9 yet loses to it; and away and bare sort before p2, so the rows that
    // end at p2 also show that the search skips both.
    const Case cases[] = {
        {"a loadable project stays", "p2", {"a1", "p2"}, "p2", false},
        {"a missing one: the first in name order", "gone", {"p2", "a1"}, "a1", true},
        {"one without its work cell", "bare", {"p2"}, "p2", true},
        {"a name leading out", "../outside", {"p2"}, "p2", true},
        {"a link leading out", "away", {"p2"}, "p2", true},
        {"the template only when nothing else loads", "gone", {"template", "z9"}, "z9", true},
        {"the template when it is all there is", "gone", {"template"}, "template", true},
        {"nothing loadable: unchanged", "gone", {}, "", false},
    };
    auto system = FileSystem::getInstance()->getSystemSetting();
    TempDir outside{"startupfiles-out"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The project folder is rebuilt for each row, otherwise projects made loadable by an
        // earlier row would still be candidates.
        ASSERT_EQ(rc::control::runProgram({"rm", "-rf", "--", at("project")}), 0);
        ASSERT_EQ(::mkdir(at("project").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("project/bare").c_str(), 0755), 0);
        // The folder outside has a complete work cell, so away would count as loadable if the
        // link's destination were not checked.
        ASSERT_TRUE(writeText(outside.file("workcell/workcell.json"), "{}"));
        ASSERT_EQ(::symlink(outside.path().c_str(), at("project/away").c_str()), 0);
        for (const std::string& p : c.loadable)
            ASSERT_TRUE(writeText(at("project/" + p + "/workcell/workcell.json"), "{}"));
        const std::string stored = systemJson(c.named);
        ASSERT_TRUE(writeText(at("util/system.json"), stored));
        system->readFromFile(at("util/system.json").c_str());
        // Drained after the settings are read, so the codes collected below come from
        // checkCurrentProject alone.
        rc::control::test::drainErrors();
        StartupFiles::checkCurrentProject();
        const std::vector<std::uint32_t> codes = rc::control::test::drainedCodes();
        // The expected code is 1 in the upper half and 515 in the lower, 66051 in all, raised once
        // when the project changes and not at all otherwise.
        EXPECT_EQ(codes, c.recorded ? std::vector<std::uint32_t>{0x10000u | 515u} : std::vector<std::uint32_t>{});
        // Covers both ways of changing nothing: the named project is loadable, or none is. The
        // file must then match byte for byte.
        if (c.startsWith.empty() || c.startsWith == c.named) {
            EXPECT_EQ(readText(at("util/system.json")), stored);
            EXPECT_EQ(system->getProject(), c.named);
            continue;
        }
        // The settings in memory and the file on disk have to name the same project after a
        // switch.
        EXPECT_EQ(system->getProject(), c.startsWith);
        EXPECT_STREQ(parseFile(at("util/system.json"))["project"].GetString(), c.startsWith.c_str());
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
