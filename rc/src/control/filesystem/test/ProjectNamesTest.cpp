// Names handed to the project and program operations by a request never lead
// a read or a write out of their folder, and names full of shell characters
// are just names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "FsTestSupport.h"
#include "ProjectTestSupport.h"
#include "TempDir.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Project.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"

using projecttest::present;
using projecttest::tree;
using rc::control::FileSystem;
using rc::control::runProgram;
using brix::test::readText;
using brix::test::writeText;

namespace {

// Names that a shell would act on; as folder or file names they are plain.
const char* const kShellNames[] = {"a;rm -rf x", "$(touch canary)", "`touch canary`", "-rf", "a b'c\"d|e&>f"};

}  // namespace

// <root>/home is the home directory; <root>/outside stands beside it with a
// secret file; <root>/x is what "rm -rf x" would remove. The process runs
// in <root> during each test, so a command that reached a shell would act
// there.
class ProjectNamesTest : public ::testing::Test {
protected:
    // The order counts here: the system file has to be written before it is read, and the links
    // and the archive have to stand before a test takes its own picture of the home. The errors
    // are drained last, so that a record raised during the set-up is not counted as the refusal of
    // a name.
    void SetUp() override {
        ::setenv("BRIX_SIMULATION", "1", 1);
        char buf[4096];
        // Kept because the working directory belongs to the whole process: TearDown goes back to
        // it before the temporary root goes away with the fixture.
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        rc::control::GlobalValue::s_util_file = "util";
        fs = FileSystem::getInstance();
        fs->setParentPath(at(""));
        fs->getSNSetting()->setType("T");
        fs->getSNSetting()->setSeries("");
        ASSERT_TRUE(writeText(at("util/system.json"), fstest::systemJson("P")));
        fs->getSystemSetting()->readFromFile(at("util/system.json").c_str());
        ASSERT_TRUE(writeText(root.file("outside/secret.lua"), "secret"));
        ASSERT_TRUE(writeText(root.file("x"), "canary of rm"));
        ASSERT_TRUE(writeText(at("project/P/program/keep.lua"), "keep"));
        ASSERT_TRUE(writeText(at("project/template/safety.json"), "{}"));
        ASSERT_TRUE(writeText(at(".temp/.keep"), ""));
        // links placed where a name would lead outside
        ASSERT_EQ(::symlink(root.file("outside").c_str(), at("project/evil").c_str()), 0);
        // Together the three links cover a project that is a link, a folder link inside the
        // program folder and a file link in the project folder. All of them have plain names
        // without ".." or '/', so looking at the text of a name alone would not find them.
        ASSERT_EQ(::symlink(root.file("outside").c_str(), at("project/P/program/out").c_str()), 0);
        ASSERT_EQ(::symlink(root.file("outside/secret.lua").c_str(), at("project/P/ln.lua").c_str()), 0);
        // a good archive to import
        ASSERT_TRUE(writeText(at("src/a.txt"), "a"));
        // The archive is a valid one, packed relative to src, so an import that fails in a test
        // fails because of the project name and not because of what it was given to unpack.
        ASSERT_EQ(runProgram({"tar", "-c", "-f", at("good.tar"), "-C", at("src"), "."}), 0);
        ASSERT_EQ(::chdir(root.path().c_str()), 0);
        outsideBefore = tree(root.file("outside"));
        project = fs->getProject();
        program = fs->getProgram();
        fstest::drainErrors();
    }
    // The file system object comes from getInstance and outlives the fixture, so the type that
    // SetUp gave it is set back and leftover records are drained before another test starts.
    void TearDown() override {
        ASSERT_EQ(::chdir(cwd_.c_str()), 0);
        fs->getSNSetting()->setType("");
        fstest::drainErrors();
    }
    // An empty name gives the home without a trailing slash: at("") is <root>/home, at("x") is
    // <root>/home/x.
    std::string at(const std::string& rel) const { return root.file("home") + (rel.empty() ? "" : "/" + rel); }

    // Checks the three places where a name that got loose would show: the outside folder, the file
    // x and the top level of the root. A "touch canary" run in the root would add a fourth top
    // entry; one run in the home or in its project folder is looked for by name.
    void expectNothingOutside() {
        EXPECT_EQ(tree(root.file("outside")), outsideBefore);
        EXPECT_EQ(readText(root.file("x")), "canary of rm");
        std::vector<std::string> top;
        // The keys are paths relative to the root, so a key without '/' is a direct child of it.
        for (const auto& [k, v] : tree(root.path()))
            if (k.find('/') == std::string::npos) top.push_back(k);
        EXPECT_EQ(top, (std::vector<std::string>{"home", "outside", "x"})) << "something appeared beside the home";
        EXPECT_FALSE(present(at("canary")));
        EXPECT_FALSE(present(at("project/canary")));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    brix::test::TempDir root{"projnames"};
    std::shared_ptr<FileSystem> fs;
    std::shared_ptr<rc::control::Project> project;
    std::shared_ptr<rc::control::ProjectProgram> program;
    projecttest::Tree outsideBefore;
    std::string cwd_;
};

// Seven operations meet nine names. Relative names start from <home>/project: "../../outside"
// climbs over project and home to <root>/outside, while "a/../../b" ends at <home>/b, still in the
// home but outside the project folder.
TEST_F(ProjectNamesTest, HostileProjectNamesAreRefused) {
    struct Op {
        const char* name;
        std::function<int(const std::string&)> run;
    };
    // The other argument of each operation is a good one ("template", "P", a new name or a valid
    // archive), which leaves the hostile name as the reason for the refusal.
    const Op ops[] = {
        {"add as the new name", [&](const std::string& n) { return project->addProject("template", n); }},
        {"add from it", [&](const std::string& n) { return project->addProject(n, "fromIt"); }},
        {"delete", [&](const std::string& n) { return project->deleteProject(n); }},
        {"rename it", [&](const std::string& n) { return project->renameProject(n, "renamed"); }},
        {"rename onto it", [&](const std::string& n) { return project->renameProject("P", n); }},
        {"import into it", [&](const std::string& n) { return project->importProject(n, at("good.tar")); }},
        {"export it", [&](const std::string& n) { return project->exportProject(n, at("export.tar")); }},
    };
    const std::string hostile[] = {"", ".", "..", "../../outside", "a/../../b", "evil", "evil/x",
                                   root.file("outside"), "P/../../../outside"};
    for (const Op& op : ops) {
        for (const std::string& name : hostile) {
            SCOPED_TRACE(std::string(op.name) + " with \"" + name + "\"");
            // Taken anew for each pair, so a change is reported at the operation and name that
            // made it. As export.tar would land in the home, this comparison also shows that a
            // refused export leaves no archive.
            const auto homeBefore = tree(at(""));
            EXPECT_NE(op.run(name), 0);
            EXPECT_EQ(tree(at("")), homeBefore);
            expectNothingOutside();
            const auto errs = fstest::drainErrors();
            EXPECT_EQ(errs.size(), 1u) << "each refusal raises its one record";
        }
    }
    EXPECT_EQ(project->findProject("evil"), 0) << "a link is no project";
}

// Program names start one level deeper than project names, in <home>/project/P, so three ".." are
// needed to reach the root. Unlike a refused project name, a refused program name gives exactly -1
// and raises no record.
TEST_F(ProjectNamesTest, HostileProgramNamesAreRefused) {
    struct Op {
        const char* name;
        std::function<int(const std::string&)> run;
    };
    // A marker, not a default: the loads and lists get it by reference, and it must still read the
    // same after a refusal.
    std::string text = "unread";
    const Op ops[] = {
        {"save", [&](const std::string& n) { return program->saveProg(n, "overwritten"); }},
        {"load", [&](const std::string& n) { return program->loadProg(n, text); }},
        {"delete", [&](const std::string& n) { return program->deleteProg(n); }},
        {"rename it", [&](const std::string& n) { return program->renameProg(n, "program/r.lua"); }},
        {"rename onto it", [&](const std::string& n) { return program->renameProg("program/keep.lua", n); }},
        {"add folder", [&](const std::string& n) { return program->addFolder(n); }},
        {"delete folder", [&](const std::string& n) { return program->deleteFolder(n); }},
        {"rename folder", [&](const std::string& n) { return program->renameFolder(n, "program/rf"); }},
        {"list", [&](const std::string& n) { return program->loadProgramList(n, text); }},
        {"detailed list", [&](const std::string& n) { return program->loadProgramListDetail(n, text); }},
    };
    const std::string hostile[] = {"../../../outside/secret.lua", "program/../../../../outside",
                                   root.file("outside/secret.lua"), "program/out/secret.lua", "program/out",
                                   "ln.lua", "/", ".."};
    for (const Op& op : ops) {
        for (const std::string& name : hostile) {
            SCOPED_TRACE(std::string(op.name) + " with \"" + name + "\"");
            const auto homeBefore = tree(at(""));
            EXPECT_EQ(op.run(name), -1);
            EXPECT_EQ(text, "unread");
            EXPECT_EQ(tree(at("")), homeBefore);
            expectNothingOutside();
            EXPECT_TRUE(fstest::drainErrors().empty());
        }
    }
}

// Each name goes through a whole life as project, archive, program and folder, and each step uses
// what the one before it left.
TEST_F(ProjectNamesTest, ShellCharactersAreJustNames) {
    for (const char* name : kShellNames) {
        SCOPED_TRACE(name);
        const std::string n = name;
        ASSERT_EQ(project->addProject("template", n), 0);
        EXPECT_EQ(readText(at("project/" + n + "/safety.json")), "{}");
        ASSERT_EQ(project->renameProject(n, n + "2"), 0);
        ASSERT_EQ(project->exportProject(n + "2", at(n + ".tar")), 0);
        ASSERT_EQ(project->importProject(n + "3", at(n + ".tar")), 0);
        // The imported copy is compared with its source here because the next step deletes that
        // source.
        EXPECT_EQ(tree(at("project/" + n + "3")), tree(at("project/" + n + "2")));
        ASSERT_EQ(project->deleteProject(n + "2"), 0);
        EXPECT_FALSE(present(at("project/" + n + "2")));
        EXPECT_EQ(project->findProject(n + "3"), 1);

        ASSERT_EQ(program->saveProg("program/" + n + ".lua", n), 0);
        EXPECT_EQ(readText(at("project/P/program/" + n + ".lua")), n);
        ASSERT_EQ(program->addFolder("program/" + n), 0);
        // The export takes full paths, whereas saving, adding and deleting take names relative to
        // the current project.
        ASSERT_EQ(program->exportProgram2(at("project/P/program"), at(n + ".tgz")), 0);
        EXPECT_EQ(runProgram({"gzip", "-t", at(n + ".tgz")}), 0);
        ASSERT_EQ(program->deleteFolder("program/" + n), 0);
        ASSERT_EQ(program->deleteProg("program/" + n + ".lua"), 0);
        EXPECT_EQ(readText(at("project/P/program/keep.lua")), "keep");
        expectNothingOutside();
        EXPECT_TRUE(fstest::drainErrors().empty());
    }
}
