// Names read from documents (the current project, the robot's configuration
// name) never lead a start-up or save step out of the home directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/model/RobotModel.h"
#include "control/startup/FileSystemCheck.h"
#include "control/startup/StartupFiles.h"

namespace {

using brix::test::TempDir;
using brix::test::writeText;
using rc::control::FileSystem;
using rc::control::FileSystemCheck;
using rc::control::GlobalValue;
using rc::control::RCError;
using rc::control::StartupFiles;

// The upper 16 bits hold the first number and the lower 16 the second: 0x0B05 is 11 * 256 + 5 =
// 2821, hence 1/2821.
constexpr std::uint32_t kSaveFileCode = 0x00010B05;     // 1/2821
constexpr std::uint32_t kLoadFileCode = 0x00010B06;     // 1/2822
constexpr std::uint32_t kGroupedSaveCode = 0x00010302;  // 1/770

// Every entry below dir, links not followed.
void walk(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    // A folder that cannot be opened adds no entries and raises nothing, so its listing looks like
    // that of an empty one.
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string path = rel.empty() ? n : rel + "/" + n;
        out.push_back(path);
        struct stat st {};
        // With lstat a link to a folder does not count as a folder: it is listed as one entry and
        // never entered. The links named "evil" therefore do not bring the contents of outside
        // into the home's listing.
        if (::lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(dir + "/" + n, path, out);
    }
    ::closedir(d);
}

// Sorted because readdir promises no order; two listings can then be compared with ==. Only
// relative names are compared, not file contents.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> out;
    walk(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

using rc::control::test::drainErrors;

// <root>/home is the home directory; <root>/outside stands beside it with the
// folders a step would write into, all empty.
class ConfinedNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These values are static and outlive the fixture, so they are kept here for TearDown to
        // put back.
        state_ = GlobalValue::s_state_robot.load();
        type_ = GlobalValue::s_controller_type.load();
        GlobalValue::s_util_file = "util";
        GlobalValue::s_controller_type = 0;
        StartupFiles::s_settle_delay = std::chrono::milliseconds(1);
        fs = FileSystem::getInstance();
        fs->setParentPath(at(""));
        fs->setSystemRecordRoot(root.file("opt"));
        for (const char* d : {"outside", "outside/config", "outside/workcell", "outside/program"})
            ASSERT_EQ(::mkdir(root.file(d).c_str(), 0755), 0);
        // The empty entry makes the home directory itself. Parents stand before their children,
        // since mkdir makes one level at a time.
        for (const char* d : {"", "util", "project", "project/p1", "backup", "run", "run/dist", "update"})
            ASSERT_EQ(::mkdir(at(d).c_str(), 0755), 0);
        // Folders such as project/template are not in the list above; writeText has to make them.
        ASSERT_TRUE(writeText(at("project/template/safety_2.json"), "{}"));
        ASSERT_TRUE(writeText(at("safety_template/tnv10/safety.json"), "{}"));
        ASSERT_TRUE(writeText(at("util/eni.xml"), "eni"));
        ASSERT_TRUE(writeText(at("util/name_map.xml"), "map"));
        ASSERT_TRUE(writeText(at("util/T/config/.keep"), ""));
        // folder names that are links leading outside
        ASSERT_EQ(::symlink(root.file("outside").c_str(), at("project/evil").c_str()), 0);
        // "evil" has neither dots nor slashes, so only looking at what the entry really is can
        // tell that it leads out. It exists under both project and util because the steps take
        // project names and configuration names.
        ASSERT_EQ(::symlink(root.file("outside").c_str(), at("util/evil").c_str()), 0);
        outsideBefore = tree(root.file("outside"));
        // Records left from earlier work must not be taken for those of the test body.
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_state_robot = state_;
        GlobalValue::s_controller_type = type_;
        StartupFiles::s_settle_delay = std::chrono::milliseconds(1000);
        fs->setSystemRecordRoot("/opt");
        fs->getSNSetting()->setType("");
        drainErrors();
    }
    // The current project is what system.json says at start-up.
    void useProject(const std::string& name) {
        // The name goes into the JSON text unescaped, so it must not contain a quote or a
        // backslash.
        ASSERT_TRUE(writeText(at("util/system.json"),
                              R"({"launguage":"en","project":")" + name +
                                  R"(","wifi":{"name":"","password":"","physical":""},)"
                                  R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                                  R"("profinet":{"physical":""}})"));
        fs->getSystemSetting()->readFromFile(at("util/system.json").c_str());
        // Proves that the setting holds the name unchanged; otherwise a step could pass without
        // ever having seen the hostile name.
        ASSERT_EQ(fs->getSystemSetting()->getProject(), name);
    }
    // An empty rel gives the home without a trailing slash.
    std::string at(const std::string& rel) const { return root.file("home") + (rel.empty() ? "" : "/" + rel); }

    TempDir root{"confined"};
    std::shared_ptr<FileSystem> fs;
    std::vector<std::string> outsideBefore;
    int state_ = 0;
    int type_ = 0;
};

// Runs every step with every hostile name, 11 * 5 = 55 runs in one home that is not reset in
// between, so anything that escapes also shows in the later runs.
TEST_F(ConfinedNamesTest, HostileNamesWriteNothingOutsideTheHome) {
    enum class Names { Project, Config };
    struct Step {
        const char* name;
        // Tells which of the two names is the hostile one; the other stays valid.
        Names from;
        std::function<void()> run;
        std::uint32_t code;  // record raised when refused, 0 none
        const char* title;
    };
    FileSystemCheck check;
    // The lambdas ask for the names when they run, not when the table is built, so each run sees
    // the name set just before it.
    const Step steps[] = {
        {"second safety file", Names::Project, [&] { check.checkSafety2File(fs->getSystemSetting()->getProject()); },
         kSaveFileCode, "Save file error"},
        {"event pop-up file", Names::Project, [&] { check.checkEventPop(fs->getSystemSetting()->getProject()); },
         kSaveFileCode, "Save file error"},
        {"adaptive friction file", Names::Config,
         [&] { check.checkAdaptiveFrictionParamFile(fs->getSNSetting()->getConfigName()); }, kSaveFileCode,
         "Save file error"},
        {"project save", Names::Project, [&] { fs->saveProject(); }, kGroupedSaveCode, "Save project error"},
        {"kinematic calibration save", Names::Config, [&] { fs->saveKinematicCalibration(); }, kGroupedSaveCode,
         "Save kinematic calibration error"},
        {"default safety copy and load", Names::Project,
         [&] {
             rc::control::RobotModel model;
             EXPECT_EQ(fs->initFileSystem(&model, ""), -1);
         },
         kLoadFileCode, "Load file error"},
        {"load with a configuration name", Names::Config,
         [&] {
             rc::control::RobotModel model;
             EXPECT_EQ(fs->initFileSystem(&model, ""), -1);
         },
         kLoadFileCode, "Load file error"},
        {"workcell link", Names::Project, [] { StartupFiles::createWorkcellLink(); }, 0, nullptr},
        {"plug-in link", Names::Project, [] { StartupFiles::createPluginsProgLink(); }, 0, nullptr},
        {"configuration update", Names::Config, [] { StartupFiles::updateRobotConfig(); }, 0, nullptr},
        {"backup copy of a save", Names::Project,
         [&] {
             auto time = fs->getTimeRecord();
             time->setBackup(true);
             // The save itself goes to a fixed path in the home and must succeed even when the
             // project name is hostile.
             EXPECT_EQ(time->saveToFile(at("util/time.json").c_str()), 0);
             time->setBackup(false);
         },
         0, nullptr},
    };
    // Seen from home/project, "../../outside" climbs to home, then to the root, and ends in
    // <root>/outside; "p1/../../../outside" gets there by first entering a real folder. ".." ends
    // in the home itself, yet the steps with a code must refuse it too.
    const std::string hostile[] = {"../../outside", "evil", "..", root.file("outside"), "p1/../../../outside"};
    GlobalValue::s_state_robot = 1;  // saves run only once the robot is up
    for (const Step& step : steps) {
        for (const std::string& name : hostile) {
            SCOPED_TRACE(std::string(step.name) + " with \"" + name + "\"");
            // With "p1" or "T" in the other place, a refusal can be put down to the name under
            // test.
            useProject(step.from == Names::Project ? name : "p1");
            fs->getSNSetting()->setType(step.from == Names::Config ? name : "T");
            fs->getSNSetting()->setSeries("");
            // Drops whatever setting the names raised, so that the records read below come from
            // the step alone.
            drainErrors();
            step.run();
            EXPECT_EQ(tree(root.file("outside")), outsideBefore);
            // The 2 are the entries "home" and "outside" themselves. With the three folders inside
            // outside, the root must hold the home's count plus 5; a new sibling, such as the
            // "opt" record root, would break the sum.
            EXPECT_EQ(tree(root.path()).size(), tree(at("")).size() + outsideBefore.size() + 2)
                << "something appeared beside the home";
            const auto errors = drainErrors();
            if (step.code != 0) {
                const bool raised = std::any_of(errors.begin(), errors.end(), [&](const RCError& e) {
                    // The title is compared as well because steps share codes: the project save
                    // and the kinematic calibration save both raise 1/770. Further records beside
                    // the expected one are allowed.
                    return e.code == step.code && std::strcmp(e.message, step.title) == 0;
                });
                EXPECT_TRUE(raised);
            }
        }
    }
    EXPECT_FALSE(::access(at("run/dist/mesh").c_str(), F_OK) == 0);
}

// The same steps with the names of the home's own folders write there.
TEST_F(ConfinedNamesTest, PlainNamesStillWork) {
    // Guards against a check so strict that it refuses valid names too.
    useProject("p1");
    fs->getSNSetting()->setType("T");
    fs->getSNSetting()->setSeries("");
    FileSystemCheck check;
    check.checkSafety2File("p1");
    check.checkEventPop("p1");
    check.checkAdaptiveFrictionParamFile("T");
    GlobalValue::s_state_robot = 1;
    // Makes the project's workcell folder, where the save is expected to leave workcell.json.
    ASSERT_TRUE(writeText(at("project/p1/workcell/.keep"), ""));
    EXPECT_EQ(fs->saveProject(), 0);
    EXPECT_EQ(fs->saveKinematicCalibration(), 0);
    for (const char* file : {"project/p1/safety_2.json", "project/p1/event_action.json", "project/p1/pop_event.jspf",
                             "util/T/config/AdaptiveFrictionParam.json", "project/p1/workcell/workcell.json",
                             "util/T/config/KinematicCalibration.json"})
        EXPECT_EQ(::access(at(file).c_str(), F_OK), 0) << file;
    // Any record at all fails the test, and is printed with its code and detail.
    for (const auto& e : drainErrors()) ADD_FAILURE() << e.code << " " << e.message << " " << e.detail;
}

}  // namespace
