// The project, program and log tasks as a front end sends them, each on a
// fresh temporary home: the request is made by name, parsed, run once and
// answered; the end state, the reply, the raised error codes and the tree of
// files on disk afterwards are checked per case.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/ProjectTasks.h"
#include "control/task/manage/RecipeChangeLinks.h"
#include "control/task/manage/test/ManageTestSupport.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// Runs the project, program, log, archive and recipe tasks against real folders: submit() turns a
// JSON request into a task, runs it and hands it back, and then reply, end state, drained codes
// and folder trees are compared. A home must be set on FileSystem before a request that touches
// files, which freshHome() does. The last part puts recorders in place of the recipe receivers and
// drives changeRecipe through them. Settings, progress and link pointers are process-wide, so a
// test sets the values it relies on itself. Expected codes combine this constant with a number:
// kCategory1 | 513 is 66049.
constexpr std::uint32_t kCategory1 = 1u << 16;

using manage_test::Tree;

// An imported project is the exported one plus the start-up link the import
// makes into the project's own plug-in folder.
Tree withStartUpLink(Tree project) {
    // The tree comes in by value, so the caller's stays as it is. The program folder itself is not
    // added, so the source project must already have one for the link to lie in.
    project.insert({{"plugins", "dir"}, {"program/.__plugins", "link:../plugins"}});
    return project;
}
using manage_test::tree;

// The archives the tasks are given, packed by tar from the fixture's own
// temporary folders (paths without quotes).
bool tarOf(const std::string& archive, const std::string& folder, const std::vector<std::string>& members,
           bool gzip) {
    // For in.tar.gz, src and the members a.lua and lib this gives tar -czf 'in.tar.gz' -C 'src'
    // 'a.lua' 'lib'. Because of -C the members are stored under their own names, which makes them
    // the top-level entries of the archive.
    std::string line = std::string("tar ") + (gzip ? "-czf '" : "-cf '") + archive + "' -C '" + folder + "'";
    for (const std::string& m : members) line += " '" + m + "'";
    // Zero means that the shell ran and tar succeeded. Callers assert on it, so an archive that
    // was not made cannot be taken for a refused request.
    return std::system(line.c_str()) == 0;
}

// Keeps the path of the home and the error list apart between tests. The temporary homes belong to
// the test bodies and go out of scope before TearDown points FileSystem back to the saved path.
class ProjectTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        savedHome = FileSystem::getInstance()->getParentPath();
        manage_test::drainedCodes();
    }
    void TearDown() override {
        FileSystem::getInstance()->setParentPath(savedHome);
        // One test installs a function here; without the reset, a later diagnosis request would
        // still count into it.
        DiagnosisDumpLinks::s_dump = nullptr;
        manage_test::drainedCodes();
    }
    // A home with the template "tpl" (one file), the project "p1" (a file
    // and a sub-folder), a scratch folder and a log folder.
    std::unique_ptr<brix::test::TempDir> freshHome() {
        // The caller must keep the returned object for as long as requests run: FileSystem is
        // given the path, not the folder object.
        auto home = std::make_unique<brix::test::TempDir>("projecttasks");
        brix::test::writeText(home->file("project/tpl/program/start.lua"), "-- template");
        brix::test::writeText(home->file("project/p1/a.txt"), "one");
        brix::test::writeText(home->file("project/p1/program/main.lua"), "print(1)");
        ::mkdir(home->file(".temp").c_str(), 0755);
        // One log has two lines, the second with quotes that the reply has to escape, and the
        // other is empty.
        brix::test::writeText(home->file("logs/b.log"), "first line\nsecond \"quoted\" line\n");
        brix::test::writeText(home->file("logs/a.log"), "");
        ::mkdir(home->file("logs/diagnosis").c_str(), 0755);
        FileSystem::getInstance()->setParentPath(home->path());
        return home;
    }
    // Cuts the task name out of the request text. The search pattern is 8 characters long: in
    // {"task":"addProject", it is found at 1, so the name starts at 9 and ends before the quote at
    // 19. This needs the key and its colon written without blanks. An unknown name fails the test
    // and returns null; parse errors pass through as exceptions.
    static std::shared_ptr<Task> submit(const std::string& request) {
        const auto header = request.find(R"("task":")") + 8;
        const std::string name = request.substr(header, request.find('"', header) - header);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        task->fromString(request);
        task->run(nullptr);
        return task;
    }
    // Replies are compared as whole texts, so the order of members counts. The extra part goes
    // inside res and brings its own leading comma: id 4, getProjectList and ,"list":[] give
    // {"id":4,"task":"getProjectList","res":{"success":true,"error":"","list":[]}}.
    static std::string ok(int id, const char* name, const std::string& extra = "") {
        return std::string(R"({"id":)") + std::to_string(id) + R"(,"task":")" + name +
               R"(","res":{"success":true,"error":"")" + extra + "}}";
    }
    // A failure with its reason in "error".
    static std::string refused(int id, const char* name, const std::string& reason, const std::string& extra = "") {
        // The reason is pasted in without escaping, so it must hold no quotes or backslashes.
        return std::string(R"({"id":)") + std::to_string(id) + R"(,"task":")" + name +
               R"(","res":{"success":false,"error":")" + reason + "\"" + extra + "}}";
    }
    std::string savedHome;
};

TEST_F(ProjectTasksTest, NamesAndTypes) {
    struct Case {
        const char* name;
        int sub;
    };
    const Case cases[] = {
        {"switchProject", 10},     {"addProject", 16},        {"deleteProject", 17},     {"getProjectList", 18},
        {"renameProjectName", 19}, {"exportProject", 20},     {"importProject", 21},     {"saveProject", 23},
        {"setCurrentProgram", 31}, {"setDefaultProgram", 34}, {"loadLogList", 54},       {"loadLogById", 55},
        {"exportLogs", 56},        {"exportFolder", 95},      {"importFolder", 96},      {"checkDuplicate", 97},
        {"triggerDiagnosisLog", 115}, {"changeRecipe", 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(task);
        // The main type is 5 for all of these; the sub type tells them apart, and a copy has to
        // answer with the same one.
        EXPECT_EQ(task->getMainTaskType(), 5);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->copy()->getSubtaskType(), c.sub);
    }
}

// The dispatcher's log lines carry these texts: the labels as the user
// interface's tools expect them (the lower-case program label, the duplicate
// check's copy label with the target first), the members they name and no
// other, inserted unchanged.
TEST_F(ProjectTasksTest, DescribeTextsOfFilledRequests) {
    struct Case {
        const char* request;
        const char* describe;
    };
    // The target /m/{x},y.tar holds the brace and the comma that the text itself uses as
    // separators, so escaping or cutting would show.
    const Case cases[] = {
        {R"({"task":"addProject","id":1,"req":{"name":"p2","template":"tpl"}})", "AddProjectTask:value{name:p2}"},
        {R"({"task":"exportProject","id":1,"req":{"name":"p1","path":"/media/usb/p1.tar"}})",
         "ExportProjectTask:value{name:p1}"},
        {R"({"task":"importProject","id":1,"req":{"name":"p1","path":"/media/usb/p1.tar"}})",
         "ImportProjectTask:value{name:p1}"},
        {R"({"task":"setCurrentProgram","id":1,"req":{"name":"main"}})", "setCurrentProgram:value{name:main}"},
        {R"({"task":"loadLogById","id":1,"req":{"name":"b.log"}})", "LoadLogByIdTask"},
        {R"({"task":"exportLogs","id":1,"req":{"path":"/media/usb/logs.tar"}})", "ExportLogsTask"},
        {R"({"task":"exportFolder","id":1,"req":{"path":"program/a b","target":"/m/{x},y.tar","type":-1}})",
         "ExportFolderTask:value{path:program/a b,target:/m/{x},y.tar,type:-1}"},
        {R"({"task":"importFolder","id":1,"req":{"path":"/m/p.tar","target":"program","type":1}})",
         "ImportFolderTask:value{path:/m/p.tar,target:program,type:1}"},
        {R"({"task":"checkDuplicate","id":1,"req":{"path":"/m/p.tar","target":"program"}})",
         "CopyFilesTask:value{target:program,path:/m/p.tar}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The same cut as in submit(), done here because the request is parsed but not run: its
        // paths, such as /media/usb, need not exist.
        const auto header = std::string(c.request).find(R"("task":")") + 8;
        const std::string name(c.request + header, std::string(c.request).find('"', header) - header);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        ASSERT_TRUE(task);
        task->fromString(c.request);
        EXPECT_EQ(task->getDescribe(), c.describe);
        // A copy that lost the parsed members would still have the right type, but this text would
        // show empty ones.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe);
    }
}

TEST_F(ProjectTasksTest, ProjectFoldersAfterEachRequest) {
    // A tree lists folders as entries of their own, so a folder that was made but stayed empty
    // shows as well.
    const Tree tpl{{"tpl", "dir"}, {"tpl/program", "dir"}, {"tpl/program/start.lua", "file:-- template"}};
    Tree start = tpl;
    start.insert({{"p1", "dir"}, {"p1/a.txt", "file:one"}, {"p1/program", "dir"}, {"p1/program/main.lua", "file:print(1)"}});
    Tree added = start;
    // A project made by a request gets the start-up link of its own, into its own plug-in folder.
    added.insert({{"new", "dir"},
                  {"new/plugins", "dir"},
                  {"new/program", "dir"},
                  {"new/program/.__plugins", "link:../plugins"},
                  {"new/program/start.lua", "file:-- template"}});
    // A rename moves the folder with what it holds: no plug-in folder and no start-up link are
    // added, unlike in a project made from a template.
    Tree renamed = tpl;
    renamed.insert({{"p2", "dir"}, {"p2/a.txt", "file:one"}, {"p2/program", "dir"}, {"p2/program/main.lua", "file:print(1)"}});

    struct Case {
        const char* what;
        const char* request;
        // The task state as a number; in these rows 4 goes with a success reply and 6 with a
        // refusal.
        int end;
        std::string reply;
        std::vector<std::uint32_t> records;
        Tree after;  // <home>/project
    };
    // Refusals differ in their records. A name or template that is not one plain folder name
    // (../out, .., a/b, empty) is turned down without a record. A well-formed request that cannot
    // be carried out leaves one: 513 for add, 514 for delete, 517 for rename. Either way the
    // project folder must equal the start tree, so a failed copy may not leave a half-made folder
    // behind.
    const Case cases[] = {
        {"add copies the template", R"({"task":"addProject","id":1,"req":{"name":"new","template":"tpl"}})", 4,
         ok(1, "addProject"), {}, added},
        {"add a name in use copies nothing", R"({"task":"addProject","id":1,"req":{"name":"p1","template":"tpl"}})",
         6, refused(1, "addProject", "The same project exists"), {kCategory1 | 513}, start},
        {"add from a missing template", R"({"task":"addProject","id":1,"req":{"name":"x","template":"none"}})", 6,
         refused(1, "addProject", "Add folder failed:x"), {kCategory1 | 513}, start},
        {"add a path as name", R"({"task":"addProject","id":1,"req":{"name":"../out","template":"tpl"}})", 6,
         refused(1, "addProject", "a project name is one folder name"), {}, start},
        {"add from a path as template", R"({"task":"addProject","id":1,"req":{"name":"x","template":".."}})", 6,
         refused(1, "addProject", "no such project"), {}, start},
        {"delete removes everything in it", R"({"task":"deleteProject","id":2,"req":{"name":"p1"}})", 4,
         ok(2, "deleteProject"), {}, tpl},
        {"delete an unknown project", R"({"task":"deleteProject","id":2,"req":{"name":"nope"}})", 6,
         refused(2, "deleteProject", "Project not exist"), {kCategory1 | 514}, start},
        {"delete the parent", R"({"task":"deleteProject","id":2,"req":{"name":".."}})", 6,
         refused(2, "deleteProject", "no such project"), {}, start},
        {"delete an empty name", R"({"task":"deleteProject","id":2,"req":{"name":""}})", 6,
         refused(2, "deleteProject", "no such project"), {}, start},
        {"rename in place", R"({"task":"renameProjectName","id":3,"req":{"name":"p1","newName":"p2"}})", 4,
         ok(3, "renameProjectName"), {}, renamed},
        {"rename an unknown project", R"({"task":"renameProjectName","id":3,"req":{"name":"zz","newName":"p2"}})", 6,
         refused(3, "renameProjectName", "project not exist"), {kCategory1 | 517}, start},
        {"rename onto a project with files", R"({"task":"renameProjectName","id":3,"req":{"name":"p1","newName":"tpl"}})",
         6, refused(3, "renameProjectName", "Rename folder fail:p1 to tpl"), {kCategory1 | 517}, start},
        {"rename to a path", R"({"task":"renameProjectName","id":3,"req":{"name":"p1","newName":"a/b"}})", 6,
         refused(3, "renameProjectName", "a project name is one folder name"), {}, start},
        {"list in directory order", R"({"task":"getProjectList","id":4})", 4, "", {}, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home per row, so each one starts from the same tree whatever the row before it
        // deleted or renamed.
        auto home = freshHome();
        const std::shared_ptr<Task> task = submit(c.request);
        ASSERT_TRUE(task);
        EXPECT_EQ(static_cast<int>(task->getTaskState()), c.end);
        // The list row gives no reply to compare, because the order of the names in it is not
        // fixed; its state, codes and tree are still checked.
        if (!c.reply.empty()) { EXPECT_EQ(task->toString(), c.reply); }
        EXPECT_EQ(manage_test::drainedCodes(), c.records);
        EXPECT_EQ(tree(home->file("project")), c.after);
    }
}

// Uses three homes: one with two projects, one whose project folder holds just a file, and one
// without a project folder. Having no projects is a success with an empty list. A folder that
// cannot be loaded is an error with a record, and its reply still carries the empty list.
TEST_F(ProjectTasksTest, ProjectListHoldsFoldersOnly) {
    auto home = freshHome();
    const std::string reply = submit(R"({"task":"getProjectList","id":4})")->toString();
    // Directory order is the file system's: either order of the two folders.
    EXPECT_TRUE(reply == ok(4, "getProjectList", R"(,"list":[{"name":"tpl"},{"name":"p1"}])") ||
                reply == ok(4, "getProjectList", R"(,"list":[{"name":"p1"},{"name":"tpl"}])"))
        << reply;

    auto filesOnly = std::make_unique<brix::test::TempDir>("projecttasks");
    brix::test::writeText(filesOnly->file("project/readme.txt"), "x");
    FileSystem::getInstance()->setParentPath(filesOnly->path());
    EXPECT_EQ(submit(R"({"task":"getProjectList","id":4})")->toString(), ok(4, "getProjectList", R"(,"list":[])"));

    auto none = std::make_unique<brix::test::TempDir>("projecttasks");
    FileSystem::getInstance()->setParentPath(none->path());
    const std::shared_ptr<Task> task = submit(R"({"task":"getProjectList","id":4})");
    EXPECT_EQ(task->toString(),
              refused(4, "getProjectList", "Get projetct list error: Load folder fail:project", R"(,"list":[])"));
    EXPECT_EQ(manage_test::drainedCodes(), (std::vector<std::uint32_t>{kCategory1 | 516}));
}

TEST_F(ProjectTasksTest, ExportedProjectImportsAsAnEqualProjectAndProgressEndsIdle) {
    auto home = freshHome();
    const std::string archive = home->file("p1.tar");
    const std::string req = R"({"task":"exportProject","id":5,"req":{"name":"p1","path":")" + archive + R"("}})";
    // Set to 0 so that the 100 below has to come from the export.
    GlobalValue::s_progress = 0;
    EXPECT_EQ(submit(req)->getTaskState(), Task::Finished);
    EXPECT_EQ(GlobalValue::s_progress.load(), 100);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_progress_string, "");

    const std::string imp = R"({"task":"importProject","id":6,"req":{"name":"copy","path":")" + archive + R"("}})";
    EXPECT_EQ(submit(imp)->getTaskState(), Task::Finished);
    // The copy is compared with the source project and not with the archive, so export and import
    // are checked as one round trip.
    EXPECT_EQ(tree(home->file("project/copy")), withStartUpLink(tree(home->file("project/p1"))));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{});

    struct Case {
        const char* what;
        std::string request;
        std::vector<std::uint32_t> records;
    };
    // Every export ends with the progress idle, whatever its end.
    const std::string junk = home->file("junk.tar");
    brix::test::writeText(junk, "this is no archive");
    // The refused exports name files that do not exist yet, p1.tarx and p1.tary, so a file written
    // in spite of the error would show in the tree comparison. As with the project folders, a path
    // given as name leaves no record, while the other failures leave 518 or 519.
    const Case failing[] = {
        {"export an unknown project", R"({"task":"exportProject","id":5,"req":{"name":"zz","path":")" + archive + R"(x"}})",
         {kCategory1 | 518}},
        {"export a path as name", R"({"task":"exportProject","id":5,"req":{"name":"../project","path":")" + archive +
                                       R"(y"}})",
         {}},
        {"import onto a project in use", R"({"task":"importProject","id":6,"req":{"name":"p1","path":")" + archive + R"("}})",
         {kCategory1 | 519}},
        {"import what is no archive", R"({"task":"importProject","id":6,"req":{"name":"bad","path":")" + junk + R"("}})",
         {kCategory1 | 519}},
        {"import under a path as name", R"({"task":"importProject","id":6,"req":{"name":"a/b","path":")" + archive + R"("}})",
         {}},
    };
    // Taken once the archive, the imported copy and the junk file are there. Each failing request
    // must leave the whole home in exactly this state, scratch folder included.
    const Tree before = tree(home->path());
    for (const Case& c : failing) {
        SCOPED_TRACE(c.what);
        // Made to look like a running export, so that the idle state found afterwards cannot be
        // one left over from before.
        GlobalValue::s_progress = 0;
        GlobalValue::s_progress_type = 6;
        GlobalValue::s_progress_string = "Exporting";
        EXPECT_EQ(submit(c.request)->getTaskState(), Task::Error);
        EXPECT_EQ(manage_test::drainedCodes(), c.records);
        EXPECT_EQ(tree(home->path()), before);
        // Progress is checked for exports; the import rows end here.
        if (c.request.find("exportProject") == std::string::npos) continue;
        EXPECT_EQ(GlobalValue::s_progress.load(), 100);
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
        EXPECT_EQ(GlobalValue::s_progress_string, "");
    }
}

TEST_F(ProjectTasksTest, SwitchAndProgramSettings) {
    auto home = freshHome();
    // These are the shared objects the tasks use themselves, so what is read from them below is
    // what the tasks left there.
    auto system = FileSystem::getInstance()->getSystemSetting();
    auto setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(system && setting);
    const std::string file = home->file("util/system.json");
    const std::string stored = R"({"launguage":"en","project":"p1","wifi":{"name":"","password":"","physical":""},)"
                               R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                               R"("profinet":{"physical":""}})";
    ::mkdir(home->file("backup").c_str(), 0755);
    // tpl can be loaded; p1 lacks its work cell; "away" leads out of the project folder.
    brix::test::writeText(home->file("project/tpl/workcell/workcell.json"), "{}");
    auto outside = std::make_unique<brix::test::TempDir>("projecttasks-out");
    brix::test::writeText(outside->file("workcell/workcell.json"), "{}");
    // The name is one plain folder name and the folder behind it is complete, work cell included,
    // so only following the link tells that the project lies elsewhere.
    ASSERT_EQ(::symlink(outside->path().c_str(), home->file("project/away").c_str()), 0);
    // The running project stays until the next start; system.json names the
    // new one, and a refused switch leaves the file as it was, byte for byte.
    struct Case {
        const char* request;
        int end;
        std::string storedProject;  // empty: the file unchanged
        std::vector<std::uint32_t> records;
    };
    const Case cases[] = {
        {R"({"task":"switchProject","id":1,"req":{"name":"tpl"}})", 4, "tpl", {}},
        {R"({"task":"switchProject","id":1,"req":{"name":"not-there-yet"}})", 6, "", {kCategory1 | 515}},
        {R"({"task":"switchProject","id":1,"req":{"name":"p1"}})", 6, "", {kCategory1 | 515}},
        {R"({"task":"switchProject","id":1,"req":{"name":"away"}})", 6, "", {kCategory1 | 515}},
        {R"({"task":"switchProject","id":1,"req":{"name":"../../etc"}})", 6, "", {}},
        {R"({"task":"switchProject","id":1,"req":{"name":"."}})", 6, "", {}},
        {R"({"task":"switchProject","id":1,"req":{"name":"tpl\u0000x"}})", 6, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(brix::test::writeText(file, stored));
        // File and object are both put back, so no row sees what the switch before it stored.
        system->readFromFile(file.c_str());
        const std::shared_ptr<Task> task = submit(c.request);
        EXPECT_EQ(static_cast<int>(task->getTaskState()), c.end);
        EXPECT_EQ(system->getProject(), "p1");
        EXPECT_EQ(manage_test::drainedCodes(), c.records);
        if (c.storedProject.empty()) {
            EXPECT_EQ(brix::test::readText(file), stored);
            continue;
        }
        // Read into an object of its own, because loading the file into the shared one would
        // replace the running project.
        SystemSetting reread;
        reread.readFromFile(file.c_str());
        EXPECT_EQ(reread.getProject(), c.storedProject);
    }

    // Program names as the editor sends them, inside the current project's
    // program folder only; a refused one keeps the default as it was.
    ASSERT_TRUE(brix::test::writeText(file, stored));
    system->readFromFile(file.c_str());
    // A current program that differs from the defaults tried below, so a default that spilled over
    // into it would be seen.
    setting->setCurrentProgram("old.jspf");
    struct ProgramCase {
        std::string name;
        int end;
        const char* defaultAfter;
    };
    // The expected default carries over: once program/start.jspf is accepted, the refused rows
    // must leave it in place. The file need not exist, as program/sub/later.jspf is accepted
    // without being there, and an empty name clears the default. An absolute path is refused even
    // when it leads to a file of the right folder. The row with the NUL gives its length, 11,
    // because the text would otherwise end after program/a.
    const ProgramCase programs[] = {
        {"program/main.lua", 4, "program/main.lua"},
        {"program/sub/later.jspf", 4, "program/sub/later.jspf"},
        {"", 4, ""},
        {"program/start.jspf", 4, "program/start.jspf"},
        {"start.jspf", 6, "program/start.jspf"},
        {"../x", 6, "program/start.jspf"},
        {"program/../../x", 6, "program/start.jspf"},
        {home->file("project/p1/program/main.lua"), 6, "program/start.jspf"},
        {"/etc/passwd", 6, "program/start.jspf"},
        {std::string("program/a\0b", 11), 6, "program/start.jspf"},
        {"program", 6, "program/start.jspf"},
        {"project_setting.json", 6, "program/start.jspf"},
        {"replay/track1", 6, "program/start.jspf"},
    };
    for (const ProgramCase& c : programs) {
        SCOPED_TRACE(c.name);
        // The member is set directly instead of through a request, so the name reaches run()
        // exactly as listed, NUL included.
        SetDefaultProgramTask task;
        task.name = c.name;
        task.run(nullptr);
        EXPECT_EQ(static_cast<int>(task.getTaskState()), c.end);
        EXPECT_EQ(setting->getDefalutProgram(), c.defaultAfter);
        EXPECT_EQ(setting->getCurrentProgram(), "old.jspf");
    }
    // The current program takes a name without program/ in front, which the default refuses above,
    // and setting it must not touch the default.
    EXPECT_EQ(submit(R"({"task":"setCurrentProgram","id":1,"req":{"name":"other.jspf"}})")->getTaskState(),
              Task::Finished);
    EXPECT_EQ(setting->getCurrentProgram(), "other.jspf");
    EXPECT_EQ(setting->getDefalutProgram(), "program/start.jspf");
    // Before the start-up has finished the documents may be half loaded: the
    // save is refused, and the task ends in error with the reason.
    const std::shared_ptr<Task> save = submit(R"({"task":"saveProject","id":1})");
    EXPECT_EQ(save->getTaskState(), Task::Error);
    EXPECT_EQ(save->getErrorCode(), "the controller has not finished starting");
}

TEST_F(ProjectTasksTest, LogListAndLines) {
    struct Case {
        const char* what;
        const char* request;
        bool removeLogs;
        std::string reply;
        std::vector<std::uint32_t> records;
    };
    const std::string kOutside = "no log file of the log folder";
    // The listing shows b.log and the rotated c.log.1 but leaves out the sub-folders, the link to
    // a folder and out.log, which links to a file outside. Reading out.log by name is refused too.
    // A missing file and an outside one both leave record 2050 and differ in the reason, which for
    // the missing file is the system's own text for ENOENT.
    const Case cases[] = {
        {"log files sorted, no folder", R"({"task":"loadLogList","id":1})", false,
         ok(1, "loadLogList", R"(,"list":[{"name":"a.log"},{"name":"b.log"},{"name":"c.log.1"}])"), {}},
        {"list without a log folder", R"({"task":"loadLogList","id":1})", true,
         refused(1, "loadLogList", "Load logfile list error: Open log folder fail", R"(,"list":[])"),
         {kCategory1 | 2049}},
        {"lines in file order", R"({"task":"loadLogById","id":2,"req":{"name":"b.log"}})", false,
         ok(2, "loadLogById", R"(,"log":["first line","second \"quoted\" line"])"), {}},
        {"an empty file", R"({"task":"loadLogById","id":2,"req":{"name":"a.log"}})", false,
         ok(2, "loadLogById", R"(,"log":[])"), {}},
        {"a missing file", R"({"task":"loadLogById","id":2,"req":{"name":"c.log"}})", false,
         refused(2, "loadLogById", std::strerror(ENOENT), R"(,"log":[])"), {kCategory1 | 2050}},
        {"a file outside the folder", R"({"task":"loadLogById","id":2,"req":{"name":"../project/p1/a.txt"}})", false,
         refused(2, "loadLogById", kOutside, R"(,"log":[])"), {kCategory1 | 2050}},
        {"the folder above", R"({"task":"loadLogById","id":2,"req":{"name":".."}})", false,
         refused(2, "loadLogById", kOutside, R"(,"log":[])"), {kCategory1 | 2050}},
        {"the folder itself", R"({"task":"loadLogById","id":2,"req":{"name":"."}})", false,
         refused(2, "loadLogById", kOutside, R"(,"log":[])"), {kCategory1 | 2050}},
        {"an empty name", R"({"task":"loadLogById","id":2,"req":{"name":""}})", false,
         refused(2, "loadLogById", kOutside, R"(,"log":[])"), {kCategory1 | 2050}},
        {"a link out of the folder", R"({"task":"loadLogById","id":2,"req":{"name":"out.log"}})", false,
         refused(2, "loadLogById", kOutside, R"(,"log":[])"), {kCategory1 | 2050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto home = freshHome();
        // A folder of archives, a link to a folder, a link out of the folder
        // and a rotated log beside the log files.
        brix::test::writeText(home->file("logs/c.log.1"), "old\n");
        ::mkdir(home->file("logs/sub").c_str(), 0755);
        ASSERT_EQ(::symlink(home->file("project").c_str(), home->file("logs/projects").c_str()), 0);
        ASSERT_EQ(::symlink(home->file("project/p1/a.txt").c_str(), home->file("logs/out.log").c_str()), 0);
        // rm -r removes the links in the folder without following them, so the project folder they
        // point to stays.
        if (c.removeLogs) std::system(("rm -r '" + home->file("logs") + "'").c_str());
        EXPECT_EQ(submit(c.request)->toString(), c.reply);
        EXPECT_EQ(manage_test::drainedCodes(), c.records);
    }
}

TEST_F(ProjectTasksTest, LogsExportAsOneArchive) {
    auto home = freshHome();
    ::mkdir(home->file("usb").c_str(), 0755);
    const std::string target = home->file("usb/logs.tar.gz");
    EXPECT_EQ(submit(R"({"task":"exportLogs","id":1,"req":{"path":")" + target + R"("}})")->getTaskState(),
              Task::Finished);
    auto out = std::make_unique<brix::test::TempDir>("projecttasks");
    // Unpacked with tar directly and not with an import task, so the export is judged on its own.
    ASSERT_EQ(std::system(("tar -xzf '" + target + "' -C '" + out->path() + "'").c_str()), 0);
    // The archive holds the folder itself, with everything in it.
    Tree expected{{"logs", "dir"}};
    // tree() gives paths relative to the folder it is asked about, so a.log has to become
    // logs/a.log here.
    for (const auto& [path, what] : tree(home->file("logs"))) expected["logs/" + path] = what;
    EXPECT_EQ(tree(out->path()), expected);
}

// A destination outside the controller's home is refused with the export's
// record, and nothing is written there or left in the scratch folder.
TEST_F(ProjectTasksTest, LogsExportOnlyInsideTheHome) {
    auto home = freshHome();
    auto outside = std::make_unique<brix::test::TempDir>("projecttasks-out");
    ::mkdir(home->file("usb").c_str(), 0755);
    ASSERT_EQ(::symlink(outside->path().c_str(), home->file("away").c_str()), 0);
    // The target of this link does not exist yet. Writing through the link would create it in the
    // outside folder, which has to stay empty.
    ASSERT_EQ(::symlink(outside->file("logs.tar.gz").c_str(), home->file("usb/away.tar.gz").c_str()), 0);
    // The two temporary folders are expected side by side: for a home /t/h, the path
    // /t/h/usb/../../ is /t/, and the bare name of the other folder completes it.
    const std::string outsideName = outside->path().substr(outside->path().rfind('/') + 1);
    struct Case {
        const char* what;
        std::string path;
    };
    // The last row begins with the same characters as the home but names another folder, as /t/hx
    // does beside /t/h, so comparing the beginnings of the texts is not enough. The relative path
    // is refused although usb exists in the home.
    const Case cases[] = {
        {"another folder", outside->file("logs.tar.gz")},
        {"out through ..", home->file("usb/../../") + outsideName + "/logs.tar.gz"},
        {"out through a linked folder", home->file("away/logs.tar.gz")},
        {"onto a link that leads out", home->file("usb/away.tar.gz")},
        {"a relative path", "usb/logs.tar.gz"},
        {"the home itself", home->path()},
        {"a name beginning like the home", home->path() + "x/logs.tar.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(submit(R"({"task":"exportLogs","id":1,"req":{"path":")" + c.path + R"("}})")->getTaskState(),
                  Task::Error);
        EXPECT_EQ(manage_test::drainedCodes(), (std::vector<std::uint32_t>{kCategory1 | 2824}));
        EXPECT_EQ(tree(outside->path()), Tree{});
        EXPECT_EQ(tree(home->file(".temp")), Tree{});
    }
}

// The reply names the top-level entries that the archive and the target have in common, each with
// its kind. lib counts as a clash although the lib in the target is empty and has no m.lua.
TEST_F(ProjectTasksTest, DuplicateCheckNamesClashingTopLevelEntriesAndClearsTheScratch) {
    struct Case {
        const char* what;
        std::string target;  // relative to the home; "" for a bare name
        int end;
        std::string list;
    };
    const Case cases[] = {
        {"a folder that clashes", "dest", 4, R"([{"name":"lib","type":"folder"}])"},
        {"a file and a folder that clash", "both", 4, R"([{"name":"a.lua","type":"file"},{"name":"lib","type":"folder"}])"},
        {"nothing clashes", "empty", 4, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto home = freshHome();
        brix::test::writeText(home->file("src/a.lua"), "x=1");
        brix::test::writeText(home->file("src/lib/m.lua"), "y=2");
        // Packed from inside src, so a.lua and lib are the top-level names, not src.
        ASSERT_TRUE(tarOf(home->file("in.tar.gz"), home->file("src"), {"a.lua", "lib"}, true));
        ::mkdir(home->file("dest").c_str(), 0755);
        ::mkdir(home->file("dest/lib").c_str(), 0755);
        brix::test::writeText(home->file("both/a.lua"), "old");
        ::mkdir(home->file("both/lib").c_str(), 0755);
        ::mkdir(home->file("empty").c_str(), 0755);
        // Stands for a file that was in the scratch folder before. The task must remove what it
        // put there and leave this one, so emptying the whole folder would fail the test.
        brix::test::writeText(home->file(".temp/.keep"), "mine");
        const std::shared_ptr<Task> task = submit(R"({"task":"checkDuplicate","id":9,"req":{"path":")" +
                                                  home->file("in.tar.gz") + R"(","target":")" + home->file(c.target) +
                                                  R"("}})");
        EXPECT_EQ(static_cast<int>(task->getTaskState()), c.end);
        EXPECT_EQ(task->toString(), ok(9, "checkDuplicate", R"(,"list":)" + c.list));
        EXPECT_EQ(tree(home->file(".temp")), (Tree{{".keep", "file:mine"}}));
        // An m.lua in this tree would mean that the archive had been unpacked into the target.
        EXPECT_EQ(tree(home->file("dest")), (Tree{{"lib", "dir"}}));
    }

    // The same kind of archive, now with a bare folder name as the target. This home has no file
    // of its own in the scratch folder, so the folder must be entirely empty after the refusal.
    auto home = freshHome();
    brix::test::writeText(home->file("src/a.lua"), "x=1");
    ASSERT_TRUE(tarOf(home->file("in.tar.gz"), home->file("src"), {"a.lua"}, true));
    const std::string bare = R"({"task":"checkDuplicate","id":9,"req":{"path":")" + home->file("in.tar.gz") +
                             R"(","target":"dest"}})";
    const std::shared_ptr<Task> task = submit(bare);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(task->toString(), refused(9, "checkDuplicate", "path and target each hold a slash", R"(,"list":[])"));
    EXPECT_EQ(tree(home->file(".temp")), Tree{});
}

// Every folder and archive path of the project tasks: a folder beside the
// home holds a secret, the home has links out of it, and a media root of the
// test's own lies beside both. Each outside source, target, ".." and link is
// refused with the task's own record and the reason in the reply, before
// anything is read or written; the same tasks on the media root work.
TEST_F(ProjectTasksTest, FolderAndArchivePathsStayInTheHomeOrOnTheMedia) {
    auto home = freshHome();
    auto outside = std::make_unique<brix::test::TempDir>("projecttasks-out");
    auto media = std::make_unique<brix::test::TempDir>("projecttasks-media");
    brix::test::writeText(outside->file("secret/key"), "secret");
    // The archives outside can be unpacked, so a refusal is about where a path leads and not about
    // what lies there.
    ASSERT_TRUE(tarOf(outside->file("evil.tar.gz"), outside->file("secret"), {"key"}, true));
    ASSERT_TRUE(tarOf(outside->file("evil.tar"), outside->file("secret"), {"key"}, false));
    ASSERT_EQ(::symlink(outside->file("secret").c_str(), home->file("out").c_str()), 0);
    ASSERT_EQ(::symlink(outside->file("evil.tar.gz").c_str(), home->file("evil.tar.gz").c_str()), 0);
    ASSERT_TRUE(brix::test::writeText(
        home->file("util/system.json"),
        R"({"launguage":"en","project":"p1","wifi":{"name":"","password":"","physical":""},)"
        R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
        R"("profinet":{"physical":""},"media_roots":[")" +
            media->path() + R"("]})"));
    // The media root is known once the setting has been read, so this comes before the first
    // request.
    FileSystem::getInstance()->getSystemSetting()->readFromFile(home->file("util/system.json").c_str());
    const std::string outName = outside->path().substr(outside->path().rfind('/') + 1);
    // Goes through a folder that exists and up past the home: for /t/h it is /t/h/project/../../
    // and then the outside name, which means /t/ and that name.
    const std::string climb = home->file("project/../../") + outName;
    const std::string program = home->file("project/p1/program");

    struct Case {
        const char* what;
        const char* task;
        std::string req;
        // Given without the category, which the comparison adds: 518 stands for kCategory1 | 518,
        // or 66054.
        std::uint32_t record;
    };
    // Puts quotes around the text without escaping, so the paths must hold no quotes or
    // backslashes.
    auto q = [](const std::string& text) { return "\"" + text + "\""; };
    // The record follows the task: 518 for project export, 519 for project import, 2824 for folder
    // and log export, 2825 for folder import and the duplicate check. Where a task takes two
    // paths, one row breaks the source and another the target while the other path is in order, so
    // each is checked on its own. The last row shows that the media root is a place to write into
    // and not a file to write.
    const Case cases[] = {
        {"project archive written outside", "exportProject", R"("name":"p1","path":)" + q(outside->file("p.tar")), 518},
        {"project archive written through ..", "exportProject", R"("name":"p1","path":)" + q(climb + "/p.tar"), 518},
        {"project archive written through a link", "exportProject",
         R"("name":"p1","path":)" + q(home->file("out/p.tar")), 518},
        {"project archive written relative", "exportProject", R"("name":"p1","path":"p.tar")", 518},
        {"project archive read outside", "importProject", R"("name":"n1","path":)" + q(outside->file("evil.tar")), 519},
        {"project archive read onto a link", "importProject",
         R"("name":"n2","path":)" + q(home->file("evil.tar.gz")), 519},
        {"folder packed from outside", "exportFolder",
         R"("path":)" + q(outside->file("secret")) + R"(,"target":)" + q(home->file("run/x.tar.gz")) + R"(,"type":1)",
         2824},
        {"folder packed from outside, type 0", "exportFolder",
         R"("path":)" + q(outside->file("secret")) + R"(,"target":)" + q(home->file("run/x.tar.gz")) + R"(,"type":0)",
         2824},
        {"folder packed through a link", "exportFolder",
         R"("path":)" + q(home->file("out")) + R"(,"target":)" + q(home->file("run/x.tar.gz")) + R"(,"type":1)", 2824},
        {"folder packed to outside", "exportFolder",
         R"("path":)" + q(program) + R"(,"target":)" + q(outside->file("x.tar.gz")) + R"(,"type":1)", 2824},
        {"folder packed to outside through ..", "exportFolder",
         R"("path":)" + q(program) + R"(,"target":)" + q(climb + "/x.tar.gz") + R"(,"type":0)", 2824},
        {"archive unpacked from outside", "importFolder",
         R"("path":)" + q(outside->file("evil.tar.gz")) + R"(,"target":)" + q(program) + R"(,"type":1)", 2825},
        {"archive unpacked to outside", "importFolder",
         R"("path":)" + q(home->file("in.tar.gz")) + R"(,"target":)" + q(outside->file("secret")) + R"(,"type":1)",
         2825},
        {"archive unpacked through a link", "importFolder",
         R"("path":)" + q(home->file("in.tar.gz")) + R"(,"target":)" + q(home->file("out")) + R"(,"type":1)", 2825},
        {"duplicates of an outside archive", "checkDuplicate",
         R"("path":)" + q(outside->file("evil.tar.gz")) + R"(,"target":)" + q(program), 2825},
        {"duplicates in an outside folder", "checkDuplicate",
         R"("path":)" + q(home->file("in.tar.gz")) + R"(,"target":)" + q(outside->file("secret")), 2825},
        {"logs packed to outside", "exportLogs", R"("path":)" + q(outside->file("l.tar.gz")), 2824},
        {"logs packed onto the media root itself", "exportLogs", R"("path":)" + q(media->path()), 2824},
    };
    // This archive and the run folder serve the rows as their good paths. They are made before the
    // two snapshots, so they belong to the expected state.
    brix::test::writeText(home->file("src/a.lua"), "x=1");
    ASSERT_TRUE(tarOf(home->file("in.tar.gz"), home->file("src"), {"a.lua"}, true));
    ::mkdir(home->file("run").c_str(), 0755);
    const Tree outsideBefore = tree(outside->path());
    const Tree homeBefore = tree(home->path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<Task> task =
            submit(std::string(R"({"task":")") + c.task + R"(","id":3,"req":{)" + c.req + "}}");
        EXPECT_EQ(task->getTaskState(), Task::Error);
        // Matches the beginning of the reason and leaves the text after it open.
        EXPECT_NE(task->toString().find(R"("success":false,"error":"path outside the home)"), std::string::npos)
            << task->toString();
        EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kCategory1 | c.record});
        EXPECT_EQ(tree(outside->path()), outsideBefore);
        // Covers the scratch folder and the targets in run as well, so neither a temporary copy
        // nor a partly written archive may be left.
        EXPECT_EQ(tree(home->path()), homeBefore);
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    }

    // The media root takes the archives written and gives them back.
    const std::string onMedia = media->file("p1.tar");
    // The order matters from here on: each import reads the archive that the export just before it
    // wrote.
    EXPECT_EQ(submit(R"({"task":"exportProject","id":4,"req":{"name":"p1","path":)" + q(onMedia) + "}}")
                  ->getTaskState(),
              Task::Finished);
    EXPECT_EQ(submit(R"({"task":"importProject","id":4,"req":{"name":"back","path":)" + q(onMedia) + "}}")
                  ->getTaskState(),
              Task::Finished);
    EXPECT_EQ(tree(home->file("project/back")), withStartUpLink(tree(home->file("project/p1"))));
    // With type 1 the folder is packed under its own name, which is why main.lua is found in
    // run/program after the import. Type 0 packs the contents alone, as the next test shows.
    EXPECT_EQ(submit(R"({"task":"exportFolder","id":4,"req":{"path":)" + q(program) + R"(,"target":)" +
                     q(media->file("prog.tar.gz")) + R"(,"type":1}})")
                  ->getTaskState(),
              Task::Finished);
    EXPECT_EQ(submit(R"({"task":"importFolder","id":4,"req":{"path":)" + q(media->file("prog.tar.gz")) +
                     R"(,"target":)" + q(home->file("run")) + R"(,"type":1}})")
                  ->getTaskState(),
              Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("run/program/main.lua")), "print(1)");
    EXPECT_EQ(submit(R"({"task":"exportLogs","id":4,"req":{"path":)" + q(media->file("logs.tar.gz")) + "}}")
                  ->getTaskState(),
              Task::Finished);
    EXPECT_TRUE(manage_test::pathExists(media->file("logs.tar.gz")));
    // One drain for all the requests on the media root: none of them may have left a record.
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{});
    EXPECT_EQ(tree(outside->path()), outsideBefore);
}

TEST_F(ProjectTasksTest, ProgramFoldersExportAndImport) {
    auto home = freshHome();
    ::mkdir(home->file("usb").c_str(), 0755);
    const std::string program = home->file("project/p1/program");
    const std::string target = home->file("usb/p.tar.gz");
    // Set to something other than -1, so the idle type found afterwards has to come from the
    // export.
    GlobalValue::s_progress_type = 6;
    EXPECT_EQ(submit(R"({"task":"exportFolder","id":1,"req":{"path":")" + program + R"(","target":")" + target +
                     R"(","type":0}})")
                  ->getTaskState(),
              Task::Finished);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_progress.load(), 100);
    EXPECT_EQ(tree(home->file(".temp")), Tree{});
    auto out = std::make_unique<brix::test::TempDir>("projecttasks");
    ASSERT_EQ(std::system(("tar -xzf '" + target + "' -C '" + out->path() + "'").c_str()), 0);
    // Type 0 puts the contents at the top level, with no program/ in front.
    EXPECT_EQ(tree(out->path()), (Tree{{"main.lua", "file:print(1)"}}));

    const Tree before = tree(home->path());
    // Importing with type 0 ends in an error, changes nothing in the home and leaves no record.
    // The same archive goes in with type 1 further down, so the type is what makes the difference.
    EXPECT_EQ(submit(R"({"task":"importFolder","id":2,"req":{"path":")" + target + R"(","target":")" +
                     home->file("project/tpl/program") + R"(","type":0}})")
                  ->getTaskState(),
              Task::Error);
    EXPECT_EQ(tree(home->path()), before);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{});

    EXPECT_EQ(submit(R"({"task":"importFolder","id":2,"req":{"path":")" + target + R"(","target":")" +
                     home->file("project/tpl/program") + R"(","type":1}})")
                  ->getTaskState(),
              Task::Finished);
    // The unpacked file joins what is there: the template's start.lua stays beside it.
    EXPECT_EQ(tree(home->file("project/tpl/program")),
              (Tree{{"start.lua", "file:-- template"}, {"main.lua", "file:print(1)"}}));
}

// Kept outside the fixture, so its count would last from one test to the next; the test below sets
// it to 0 before using it.
int s_dumps = 0;
void countDump() { ++s_dumps; }

TEST_F(ProjectTasksTest, DiagnosisTriggerRaisesOneDumpRequest) {
    s_dumps = 0;
    // Without a function installed the request still finishes, and nothing is counted.
    EXPECT_EQ(submit(R"({"task":"triggerDiagnosisLog","id":1})")->getTaskState(), Task::Finished);
    EXPECT_EQ(s_dumps, 0);
    DiagnosisDumpLinks::s_dump = &countDump;
    EXPECT_EQ(submit(R"({"task":"triggerDiagnosisLog","id":1})")->getTaskState(), Task::Finished);
    EXPECT_EQ(s_dumps, 1);
}

TEST_F(ProjectTasksTest, RequestsThatDoNotParseAreRefused) {
    // Each row is malformed in one way: a member is missing (template, target), a number stands
    // where a text belongs, a text where a number belongs, or an array replaces the req object.
    // The first row shows that a missing template is not filled in with a default.
    const char* bad[][2] = {
        {"addProject", R"({"task":"addProject","id":1,"req":{"name":"x"}})"},
        {"renameProjectName", R"({"task":"renameProjectName","id":1,"req":{"name":"x","newName":3}})"},
        {"exportFolder", R"({"task":"exportFolder","id":1,"req":{"path":"a","target":"b","type":"0"}})"},
        {"checkDuplicate", R"({"task":"checkDuplicate","id":1,"req":{"path":"a"}})"},
        {"loadLogById", R"({"task":"loadLogById","id":1,"req":[]})"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b[1]);
        // The refusal comes while parsing, so no task is run and this test needs no home.
        EXPECT_THROW(TaskBeanFactory::createTaskByName(b[0])->fromString(b[1]), std::logic_error);
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// What the interface recipe switch reached: a transport per socket that
// answers as told and keeps the last path it accepted.
struct RecipeSwitchTransport {
    // 0 takes the file; the test uses -1 to refuse it.
    int answer = 0;
    std::vector<std::string> asked;
    // Starts with a value that no request produces, so it cannot be mistaken for a loaded path.
    std::string loaded = "old";
    // The path is noted in either case, but loaded moves on only when the answer is 0: after a
    // refusal the transport keeps what it had.
    int change(const std::string& path) {
        asked.push_back(path);
        if (answer == 0) loaded = path;
        return answer;
    }
};

// Takes the requests meant for a socket or for EtherNet/IP and passes each to a recorder of its
// own, so the test can see that one receiver was asked and the others were not.
class RecipeSwitchTargets : public RecipeChangeTargets {
public:
    int socketServerRecipe(int type, const std::string& path) override {
        // Type 3 goes to port 2011; the other type the test sends this way is 5, for port 9350.
        return (type == 3 ? udp2011 : udp9350).change(path);
    }
    std::optional<int> namedSocketRecipe(const std::string& socket, const std::string& path) override {
        // No value means that there is no such socket, which is different from a socket that
        // exists and refuses with its own answer. The one name known here is cell.
        if (socket != "cell") return std::nullopt;
        return named.change(path);
    }
    // Says yes or no and loads nothing, unlike the transports.
    bool eipRecipeAcceptable(const std::string& path) override {
        eipAsked.push_back(path);
        return eipAccept;
    }
    RecipeSwitchTransport udp2011, udp9350, named;
    bool eipAccept = true;
    std::vector<std::string> eipAsked;
};

// Receives the recipes that are handed on through the document, in this test those of RS485 and
// CAN (types 1 and 2).
class RecipeSwitchHandoffs : public DocumentLinks {
public:
    int interfaceRecipe(int type, const std::string& path) override {
        asked.emplace_back(type, path);
        return answer;
    }
    int answer = 0;
    std::vector<std::pair<int, std::string>> asked;
};

TEST_F(ProjectTasksTest, ChangeRecipeOfEveryInterface) {
    auto home = freshHome();
    auto system = FileSystem::getInstance()->getSystemSetting();
    auto setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(system && setting);
    // The running project is the one system.json named when it was read.
    const std::string systemFile = home->file("util/system.json");
    ASSERT_TRUE(brix::test::writeText(systemFile, R"({"launguage":"en","project":"p1",)"
                                                  R"("wifi":{"name":"","password":"","physical":""},)"
                                                  R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                                                  R"("profinet":{"physical":""}})"));
    system->readFromFile(systemFile.c_str());
    // The expected paths are built on this project's folder, so with another running project the
    // rows would fail for a reason of their own.
    ASSERT_EQ(system->getProject(), "p1");
    const std::string folder = home->file("project/p1");
    const std::string settingsFile = home->file("project/p1/project_setting.json");
    ASSERT_TRUE(brix::test::writeText(settingsFile,
                                      R"({"interface":[{"type":1,"baudrate":9600,"name":"rs.json","config_param":[0]},)"
                                      R"({"type":2,"baudrate":500000,"name":"can.json","config_param":[1]}]})"));
    setting->readFromFile(settingsFile.c_str());
    auto handoffs = std::make_shared<RecipeSwitchHandoffs>();
    setting->setDocumentLinks(handoffs);
    RecipeSwitchTargets targets;
    RecipeChangeLinks::setTargets(&targets);

    // The receiver that a row expects to be asked; kNone is for a request that ends before any of
    // them is.
    enum Reached { kNone, kDocument, kUdp2011, kUdp9350, kNamed, kEip };
    struct RecipeSwitchCase {
        const char* what;
        std::string req;
        // Given to the document's receiver and to all three transports alike, since a row reaches
        // one of them at most.
        int transportAnswer;
        bool eipAccept;
        int end;
        Reached reached;
        std::string path;  // handed on
        // The document records names relative to the project, while the receivers get the full
        // path: r/a.json is recorded, and the project folder with /r/a.json is handed on. The
        // names carry over from row to row.
        std::string rs485, can, socketServer, eip;  // recorded names afterwards
        std::vector<std::uint32_t> codes;
    };
    const std::string f = folder + "/";
    // A refusal does not leave the same trace everywhere. CAN loses its recorded name and leaves
    // 1035; a socket keeps its name and leaves no record; EtherNet/IP keeps its name and leaves
    // 772. Ports 2011 and 9350 share one recorded name, so s2.json replaces s1.json, and a named
    // socket changes none. An empty EtherNet/IP name clears the entry without asking the receiver,
    // as the row shows in which it would have said no.
    const RecipeSwitchCase cases[] = {
        {"RS485 loaded", R"("type":1,"name":"r/a.json")", 0, true, 4, kDocument, f + "r/a.json", "r/a.json", "can.json",
         "", "", {}},
        {"CAN refused clears its name", R"("type":2,"name":"b.json")", -1, true, 6, kDocument, f + "b.json", "r/a.json",
         "", "", "", {kCategory1 | 1035}},
        {"port 2011 loaded", R"("type":3,"name":"s1.json")", 0, true, 4, kUdp2011, f + "s1.json", "r/a.json", "",
         "s1.json", "", {}},
        {"port 9350 loaded replaces the one name", R"("type":5,"name":"s2.json")", 0, true, 4, kUdp9350,
         f + "s2.json", "r/a.json", "", "s2.json", "", {}},
        {"port 2011 refused keeps the name", R"("type":3,"name":"bad.json")", -1, true, 6, kUdp2011, f + "bad.json",
         "r/a.json", "", "s2.json", "", {}},
        {"named socket", R"("type":4,"name":"n.json","socket_name":"cell")", 0, true, 4, kNamed, f + "n.json",
         "r/a.json", "", "s2.json", "", {}},
        {"named socket refuses", R"("type":4,"name":"n.json","socket_name":"cell")", -1, true, 6, kNamed,
         f + "n.json", "r/a.json", "", "s2.json", "", {}},
        {"no socket of that name", R"("type":4,"name":"n.json","socket_name":"other")", 0, true, 6, kNone, "",
         "r/a.json", "", "s2.json", "", {}},
        {"EtherNet/IP accepted", R"("type":6,"name":"e.json")", 0, true, 4, kEip, f + "e.json", "r/a.json", "",
         "s2.json", "e.json", {}},
        {"EtherNet/IP refused keeps the old name", R"("type":6,"name":"big.json")", 0, false, 6, kEip,
         f + "big.json", "r/a.json", "", "s2.json", "e.json", {kCategory1 | 772}},
        {"EtherNet/IP emptied", R"("type":6,"name":"")", 0, false, 4, kNone, "", "r/a.json", "", "s2.json", "", {}},
        {"type 0", R"("type":0,"name":"x.json")", 0, true, 6, kNone, "", "r/a.json", "", "s2.json", "", {}},
        {"type 7", R"("type":7,"name":"x.json")", 0, true, 6, kNone, "", "r/a.json", "", "s2.json", "", {}},
        {"climbing out", R"("type":1,"name":"../p2/x.json")", 0, true, 6, kNone, "", "r/a.json", "", "s2.json", "",
         {}},
        {"absolute", R"("type":3,"name":"/etc/passwd")", 0, true, 6, kNone, "", "r/a.json", "", "s2.json", "", {}},
    };
    for (const RecipeSwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        handoffs->answer = c.transportAnswer;
        // What was asked is cleared for each row. The loaded paths and the names in the document
        // are not, because later rows and the check after the loop build on them.
        handoffs->asked.clear();
        for (RecipeSwitchTransport* t : {&targets.udp2011, &targets.udp9350, &targets.named}) {
            t->answer = c.transportAnswer;
            t->asked.clear();
        }
        targets.eipAccept = c.eipAccept;
        targets.eipAsked.clear();
        manage_test::drainedCodes();

        auto task = submit(R"({"task":"changeRecipe","id":3,"req":{)" + c.req + "}}");
        ASSERT_TRUE(task);
        EXPECT_EQ(static_cast<int>(task->getTaskState()), c.end);
        EXPECT_EQ(manage_test::drainedCodes(), c.codes);
        // The lists are compared as a whole, so a receiver that was asked twice fails the row too.
        const std::vector<std::string> none;
        const std::vector<std::string> one{c.path};
        EXPECT_EQ(handoffs->asked.size(), c.reached == kDocument ? 1u : 0u);
        if (c.reached == kDocument && !handoffs->asked.empty()) { EXPECT_EQ(handoffs->asked[0].second, c.path); }
        EXPECT_EQ(targets.udp2011.asked, c.reached == kUdp2011 ? one : none);
        EXPECT_EQ(targets.udp9350.asked, c.reached == kUdp9350 ? one : none);
        EXPECT_EQ(targets.named.asked, c.reached == kNamed ? one : none);
        EXPECT_EQ(targets.eipAsked, c.reached == kEip ? one : none);
        EXPECT_EQ(setting->getRecipe(1), c.rs485);
        EXPECT_EQ(setting->getRecipe(2), c.can);
        EXPECT_EQ(setting->getSocketServerRecipe(), c.socketServer);
        EXPECT_EQ(setting->getEIPRecipe(), c.eip);
    }
    EXPECT_EQ(targets.udp2011.loaded, f + "s1.json") << "a refused file leaves the transport's recipe";

    // Also takes out the pointer to the local targets, which this fixture's TearDown does not do.
    RecipeChangeLinks::setTargets(nullptr);
    EXPECT_EQ(submit(R"({"task":"changeRecipe","id":3,"req":{"type":5,"name":"s3.json"}})")->getTaskState(),
              Task::Error)
        << "no transports: nothing to switch";
    EXPECT_EQ(setting->getSocketServerRecipe(), "s2.json");
    // The project setting outlives the test, so the receiver is taken off it here, as TearDown
    // leaves it alone.
    setting->setDocumentLinks(nullptr);
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
