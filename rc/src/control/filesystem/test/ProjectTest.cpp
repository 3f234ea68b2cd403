/*
 * Runs the project operations against a home folder the fixture fills, and judges them by return
 * code, by the files on disk and by what findProject answers from the cache. Refused operations
 * are checked through expectError, which empties the error queue and compares the one record found
 * there. Queue, controller type and model name are shared state: the fixture sets them before a
 * test, and steps that may leave records behind drain them before the next check. Archives are
 * listed with the tar program and built with libarchive, so the checks on export and import do not
 * rest on the code under test.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FsTestSupport.h"
#include "ProjectTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Project.h"
#include "control/filesystem/SNSetting.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using projecttest::modeOf;
using projecttest::present;
using projecttest::tree;
using rc::control::GlobalValue;
using rc::control::Project;
using rc::control::runProgram;
using brix::test::readText;
using brix::test::writeText;

namespace {

// The category sits in bit 16 and the operation's number below it, so or-ing adds them: kAddCode
// is 65536 + 513 = 66049. The project calls return this same number as an int, hence the casts in
// the tests.
constexpr std::uint32_t kCategory = 1u << 16;
constexpr std::uint32_t kAddCode = kCategory | 513;
constexpr std::uint32_t kDeleteCode = kCategory | 514;
constexpr std::uint32_t kListCode = kCategory | 516;
constexpr std::uint32_t kRenameCode = kCategory | 517;
constexpr std::uint32_t kExportCode = kCategory | 518;
constexpr std::uint32_t kImportCode = kCategory | 519;

// Sorted, so the result does not depend on the order of packing. The text is cut at line breaks,
// so a caller must cope with an empty name in the list.
std::vector<std::string> archiveMembers(const std::string& archive) {
    std::string out;
    EXPECT_EQ(runProgram({"tar", "-t", "-f", archive}, out), 0);
    std::vector<std::string> list = split(out, '\n');
    std::sort(list.begin(), list.end());
    return list;
}

// A tar archive holding the given members (name -> content), written
// directly so that it can hold names tar would refuse to pack.
void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    archive* a = archive_write_new();
    // Restricted pax writes plain ustar headers and adds extended ones only where a member needs
    // them, so ordinary names give an ordinary tar file.
    archive_write_set_format_pax_restricted(a);
    // ASSERT_EQ returns from the function it stands in, which is why this helper returns void.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, content] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size goes into the header, which precedes the content in a tar file, so it must be
        // set before the header is written and must match the bytes that follow.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace

// <home>/project holds P (the current project) and "template"; the model
// folder and the safety templates hold distinguishable safety files.
class ProjectTest : public fstest::HomeTest {
protected:
    // The base class comes first because file() names paths in the home it prepares. The template
    // and the sources get different contents ("tpl0", "tpl2", "model0", "modelTemplate2",
    // "stock2"), so a test can tell from the text alone which source a project's safety file came
    // from.
    void SetUp() override {
        HomeTest::SetUp();
        // The controller type is a process-wide value that AddCopiesTheTemplate... overwrites; it
        // is kept here so that TearDown can put it back for later tests.
        type_ = GlobalValue::s_controller_type.load();
        fs = rc::control::FileSystem::getInstance();
        // The model name is part of the paths searched for safety files: with "T" they are
        // util/T/config and safety_template/T/config, both written below.
        fs->getSNSetting()->setType("T");
        fs->getSNSetting()->setSeries("");
        ASSERT_TRUE(writeText(file("project/template/workcell/workcell.json"), "{\"w\":1}"));
        ASSERT_TRUE(writeText(file("project/template/safety.json"), "tpl0"));
        ASSERT_TRUE(writeText(file("project/template/safety_2.json"), "tpl2"));
        ASSERT_TRUE(writeText(file("project/template/program/a.jspf"), "prog"));
        ASSERT_TRUE(writeText(file("util/T/config/safety.json"), "model0"));
        ASSERT_TRUE(writeText(file("safety_template/T/config/safety_2.json"), "modelTemplate2"));
        ASSERT_TRUE(writeText(file("safety_template/tnv10/safety_2.json"), "stock2"));
        project = fs->getProject();
        // Empties the queue of anything raised during set-up, since expectError insists on exactly
        // one record.
        fstest::drainErrors();
    }
    // Restores the shared values before the base class takes its own set-up down.
    void TearDown() override {
        GlobalValue::s_controller_type = type_;
        fs->getSNSetting()->setType("");
        HomeTest::TearDown();
    }

    // Draining also clears the queue, so one call covers the errors raised since the previous
    // drain. A wrong count ends only this helper, before errs[0] is touched; the calling test goes
    // on.
    void expectError(std::uint32_t code, const char* title, const std::string& detail) {
        const auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].code, code);
        EXPECT_STREQ(errs[0].message, title);
        EXPECT_EQ(std::string(errs[0].detail), detail);
    }
    std::string proj(const std::string& name) const { return file("project/" + name); }

    std::shared_ptr<rc::control::FileSystem> fs;
    std::shared_ptr<Project> project;
    int type_ = 0;
};

TEST_F(ProjectTest, CacheKnowsTheProjectsOnDiskBeforeAnyListing) {
    // No list has run in this home: the operations still know what exists.
    EXPECT_EQ(project->findProject("template"), 1);
    EXPECT_EQ(project->findProject("P"), 1);
    EXPECT_EQ(project->renameProject("P", "Q"), 0);
    EXPECT_TRUE(present(proj("Q/.keep")));
    // Succeeds only if the rename moved the cache entry as well as the folder: an unknown name
    // would be refused with "Project not exist".
    EXPECT_EQ(project->deleteProject("Q"), 0);
    EXPECT_FALSE(present(proj("Q")));
    // The archive does not exist either, yet the error is about the name: the check for an
    // existing project comes before the archive is opened.
    EXPECT_EQ(project->importProject("template", file("none.tar")), static_cast<int>(kImportCode));
    expectError(kImportCode, "Import project error", "The same project exists");
    EXPECT_EQ(readText(proj("template/safety.json")), "tpl0");
}

TEST_F(ProjectTest, ListShowsFoldersOnlyAndFillsTheCache) {
    ASSERT_EQ(::mkdir(proj(".hidden").c_str(), 0755), 0);
    // A quote in a folder name must be escaped in the JSON list, or the parse below would fail.
    ASSERT_EQ(::mkdir(proj("q\"uote").c_str(), 0755), 0);
    ASSERT_TRUE(writeText(proj("loose.json"), "{}"));
    // The link leads to a real project folder, but it must not be listed as a second project.
    ASSERT_EQ(::symlink(proj("template").c_str(), proj("alias").c_str()), 0);
    // A folder that appears after the cache was filled joins it on listing.
    ASSERT_EQ(project->findProject("late"), 0);
    ASSERT_EQ(::mkdir(proj("late").c_str(), 0755), 0);

    std::string list = "unchanged";
    ASSERT_EQ(project->getProjectList(list), 0);
    // None of the folder names holds a space, so a space found here could only come from
    // formatting.
    EXPECT_EQ(list.find(' '), std::string::npos) << "compact text";
    rapidjson::Document doc;
    doc.Parse(list.c_str());
    ASSERT_TRUE(doc.IsArray()) << list;
    std::set<std::string> names;
    for (const auto& item : doc.GetArray()) {
        ASSERT_TRUE(item.IsObject());
        ASSERT_EQ(item.MemberCount(), 1u);
        names.insert(item["name"].GetString());
    }
    const std::set<std::string> expect = {".hidden", "P", "late", "q\"uote", "template"};
    EXPECT_EQ(names, expect);
    // The set would swallow a name listed twice; comparing the array's size with it catches that.
    EXPECT_EQ(doc.Size(), expect.size());
    EXPECT_EQ(project->getProjectList(), expect);
    EXPECT_EQ(project->findProject("late"), 1);

    ASSERT_EQ(runProgram({"rm", "-r", "-f", file("project")}), 0);
    list = "unchanged";
    EXPECT_EQ(project->getProjectList(list), static_cast<int>(kListCode));
    expectError(kListCode, "Get projetct list error", "Load folder fail:project");
    // On failure the caller's string keeps its old content instead of being emptied or half
    // filled.
    EXPECT_EQ(list, "unchanged");
}

// The controller type picks which one safety file is replaced after the copy. Type 0 takes
// safety.json from the model folder, type 1 takes safety_2.json from the model's safety template,
// and type 2 takes safety_2.json from the tnv10 folder whatever the model. The other file stays as
// the template has it.
TEST_F(ProjectTest, AddCopiesTheTemplateAndTheSafetyFileOfTheControllerType) {
    struct Case {
        const char* name;
        int type;
        const char* model;
        const char* safety;    // expected safety.json
        const char* safety2;   // expected safety_2.json
    };
    // No files exist for model "U". With type 2 it shows that the stock file does not depend on
    // the model, and with type 0 that an absent source leaves "tpl0" in place while the add still
    // returns 0.
    const Case cases[] = {
        {"type 0 from the model folder", 0, "T", "model0", "tpl2"},
        {"type 1 from the model's safety template", 1, "T", "tpl0", "modelTemplate2"},
        {"type 2 from the stock template", 2, "U", "tpl0", "stock2"},
        {"type 0 with no source keeps the template's", 0, "U", "tpl0", "tpl2"},
        {"other types copy the template only", 7, "T", "tpl0", "tpl2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type = c.type;
        fs->getSNSetting()->setType(c.model);
        const std::string name = "new" + std::to_string(n++);
        ASSERT_EQ(project->addProject("template", name), 0);
        EXPECT_EQ(readText(proj(name + "/safety.json")), c.safety);
        EXPECT_EQ(readText(proj(name + "/safety_2.json")), c.safety2);
        EXPECT_EQ(readText(proj(name + "/program/a.jspf")), "prog");
        EXPECT_EQ(readText(proj(name + "/workcell/workcell.json")), "{\"w\":1}");
        // The expected mode follows the umask of the test run: 0755 with umask 022, but 0700 with
        // umask 077.
        EXPECT_EQ(modeOf(proj(name)), 0755 & ~projecttest::currentUmask());
        EXPECT_EQ(project->findProject(name), 1);
        // Some cases may leave a record behind; it is dropped so that it cannot reach the next
        // case, and this test makes no statement about it.
        fstest::drainErrors();
    }
    EXPECT_EQ(readText(proj("template/safety.json")), "tpl0") << "the template itself is untouched";
}

TEST_F(ProjectTest, AddRefusals) {
    EXPECT_EQ(project->addProject("template", "P"), static_cast<int>(kAddCode));
    expectError(kAddCode, "Add project error", "The same project exists");

    // A failed copy must leave neither a folder nor a cache entry, or a later add of the same name
    // would be refused.
    EXPECT_EQ(project->addProject("missing", "fresh"), static_cast<int>(kAddCode));
    expectError(kAddCode, "Add project error", "Add folder failed:fresh");
    EXPECT_EQ(project->findProject("fresh"), 0);
    EXPECT_FALSE(present(proj("fresh")));

    // A folder that exists although the cache does not know it is not
    // copied into.
    ASSERT_EQ(project->findProject("stray"), 0);
    ASSERT_TRUE(writeText(proj("stray/mine.txt"), "mine"));
    EXPECT_EQ(project->addProject("template", "stray"), static_cast<int>(kAddCode));
    expectError(kAddCode, "Add project error", "Add folder failed:stray");
    // Comparing the whole tree shows both that the old file survived and that nothing from the
    // template was added beside it.
    EXPECT_EQ(tree(proj("stray")), (projecttest::Tree{{"mine.txt", "file:mine"}}));
}

TEST_F(ProjectTest, DeleteAndRename) {
    EXPECT_EQ(project->deleteProject("nope"), static_cast<int>(kDeleteCode));
    expectError(kDeleteCode, "Delete project error", "Project not exist");
    EXPECT_EQ(project->renameProject("nope", "x"), static_cast<int>(kRenameCode));
    expectError(kRenameCode, "Rename project error", "project not exist");

    ASSERT_EQ(project->addProject("template", "a"), 0);
    ASSERT_EQ(project->addProject("template", "b"), 0);
    // Made directly on disk, so this folder did not come from an add; the rename below has to make
    // its name known.
    ASSERT_EQ(::mkdir(proj("empty").c_str(), 0755), 0);
    fstest::drainErrors();

    // Onto a non-empty folder: refused, both stay.
    EXPECT_EQ(project->renameProject("a", "b"), static_cast<int>(kRenameCode));
    expectError(kRenameCode, "Rename project error", "Rename folder fail:a to b");
    EXPECT_EQ(project->findProject("a"), 1);
    // Onto an empty folder: replaces it.
    EXPECT_EQ(project->renameProject("a", "empty"), 0);
    // The template's program file under the new name shows that the contents moved, not just the
    // name.
    EXPECT_EQ(readText(proj("empty/program/a.jspf")), "prog");
    EXPECT_FALSE(present(proj("a")));
    EXPECT_EQ(project->findProject("a"), 0);
    EXPECT_EQ(project->findProject("empty"), 1);

    // The current project may be renamed; the setting stays as it was.
    EXPECT_EQ(project->renameProject("P", "P2"), 0);
    // Only the folder and the cache follow the rename. The system setting still says "P", a name
    // that no longer has a folder.
    EXPECT_EQ(fs->getSystemSetting()->getProject(), "P");

    EXPECT_EQ(project->deleteProject("b"), 0);
    EXPECT_FALSE(present(proj("b")));
    EXPECT_EQ(project->findProject("b"), 0);

    // Removed behind the program's back: still cached, and the delete fails.
    ASSERT_EQ(runProgram({"rm", "-r", "-f", proj("empty")}), 0);
    EXPECT_EQ(project->deleteProject("empty"), static_cast<int>(kDeleteCode));
    expectError(kDeleteCode, "Delete project error", "Delete folder fail:empty");
    // A failed delete keeps the cache entry, so the cache may name a project whose folder is gone.
    EXPECT_EQ(project->findProject("empty"), 1);
}

// Round trip: a project exported and imported under another name must give the same tree, hidden
// files and nested folders included.
TEST_F(ProjectTest, ExportedArchiveImportsAsTheSameProject) {
    ASSERT_TRUE(writeText(proj("P/program/sub/deep.lua"), "print(1)"));
    ASSERT_TRUE(writeText(proj("P/.safety.json"), "backup"));
    // GNU tar reads "host:file" as an archive on another machine, so a name with a colon needs
    // care when it is handed to tar.
    const std::string archive = file("usb:stick/p.tar");  // ':' is part of the name
    ASSERT_TRUE(writeText(file("usb:stick/.keep"), ""));
    ASSERT_EQ(project->exportProject("P", archive), 0);
    for (const std::string& m : archiveMembers(archive)) {
        if (!m.empty()) {
            // Members are named relative to the project folder and do not carry the name "P",
            // which lets the archive be imported as "copy".
            EXPECT_EQ(m.compare(0, 2, "./"), 0) << m;
        }
    }
    ASSERT_EQ(project->importProject("copy", archive), 0);
    // The same project, with the start-up link of its own that an import
    // makes (and the plug-ins' folder it leads to).
    projecttest::Tree expected = tree(proj("P"));
    // insert leaves an existing key alone, so these lines only add entries that the source tree
    // lacks.
    expected.insert({"plugins", "dir"});
    expected.insert({"program/.__plugins", "link:../plugins"});
    EXPECT_EQ(tree(proj("copy")), expected);
    EXPECT_EQ(modeOf(proj("copy")), 0755 & ~projecttest::currentUmask());
    EXPECT_EQ(project->findProject("copy"), 1);
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// The program folder's start-up link as an older start made it, absolute
// into the project it was made for: a copy gets a link of its own, relative,
// and an export leaves it out, so that the import of a copied project does
// not meet a member leading out of it.
TEST_F(ProjectTest, TheStartUpLinkOfACopyLeadsIntoTheCopy) {
    ASSERT_EQ(::mkdir(proj("template/plugins").c_str(), 0755), 0);
    ASSERT_TRUE(writeText(proj("template/plugins/plug.lua"), "plug"));
    // The target is an absolute path into "template". Copied unchanged, it would make the new
    // project load the plug-ins of the template.
    ASSERT_EQ(::symlink(proj("template/plugins").c_str(), proj("template/program/.__plugins").c_str()), 0);

    ASSERT_EQ(project->addProject("template", "copied"), 0);
    // Indexing the temporary map gives an empty string for a missing key, so an absent link fails
    // the comparison too.
    EXPECT_EQ(tree(proj("copied"))["program/.__plugins"], "link:../plugins");
    // Reading through the link shows that it resolves, which the text of the target alone does
    // not.
    EXPECT_EQ(readText(proj("copied/program/.__plugins/plug.lua")), "plug");

    const std::string archive = file("copied.tar");
    ASSERT_EQ(project->exportProject("template", archive), 0);
    // The link is left out of the archive, so the one found after the import was made by the
    // import itself.
    for (const std::string& m : archiveMembers(archive)) EXPECT_EQ(m.find(".__plugins"), std::string::npos) << m;
    ASSERT_EQ(project->importProject("imported", archive), 0);
    EXPECT_EQ(tree(proj("imported"))["program/.__plugins"], "link:../plugins");
    EXPECT_EQ(readText(proj("imported/program/.__plugins/plug.lua")), "plug");
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST_F(ProjectTest, ExportAndImportFailures) {
    EXPECT_EQ(project->exportProject("nope", file("nope.tar")), static_cast<int>(kExportCode));
    expectError(kExportCode, "Export project error", "Compress file fail:nope");
    // The archive's folder exists here, so an output file could have been created before the
    // missing project was noticed; none may remain.
    EXPECT_FALSE(present(file("nope.tar"))) << "no archive left behind";
    EXPECT_EQ(project->exportProject("P", file("no/such/folder/p.tar")), static_cast<int>(kExportCode));
    expectError(kExportCode, "Export project error", "Compress file fail:P");

    ASSERT_TRUE(writeText(file("garbage.tar"), "this is no archive"));
    EXPECT_EQ(project->importProject("g", file("garbage.tar")), static_cast<int>(kImportCode));
    expectError(kImportCode, "Import project error", "Unzip file failed: not a readable archive");
    // After a failed unpacking neither the folder nor a cache entry remains, so the name can be
    // used again.
    EXPECT_FALSE(present(proj("g")));
    EXPECT_EQ(project->findProject("g"), 0);

    EXPECT_EQ(project->importProject("m", file("missing.tar")), static_cast<int>(kImportCode));
    expectError(kImportCode, "Import project error", "Unzip file failed: No such file or directory");
    EXPECT_FALSE(present(proj("m")));

    // A member that climbs out refuses the whole archive.
    writeArchive(file("climb.tar"), {{"ok.txt", "ok"}, {"../../escaped.txt", "x"}});
    EXPECT_EQ(project->importProject("c", file("climb.tar")), static_cast<int>(kImportCode));
    expectError(kImportCode, "Import project error",
                "Unzip file failed: the archive's member \"../../escaped.txt\" has \"..\" in its name");
    EXPECT_FALSE(present(proj("c")));
    // Seen from project/c, "../../escaped.txt" is this path in the home folder. The next check
    // covers the place one level further in.
    EXPECT_FALSE(present(file("escaped.txt")));
    EXPECT_FALSE(present(file("project/escaped.txt")));

    // A folder on disk that the cache does not know yet.
    ASSERT_EQ(::mkdir(proj("unlisted").c_str(), 0755), 0);
    // The archive itself is sound and named as an export names its members, so the refusal can
    // only come from the folder already there.
    writeArchive(file("good.tar"), {{"./a.txt", "a"}});
    EXPECT_EQ(project->importProject("unlisted", file("good.tar")), static_cast<int>(kImportCode));
    expectError(kImportCode, "Import project error", "Add folder failed");
    // An empty tree means that the archive was not unpacked into the existing folder.
    EXPECT_TRUE(tree(proj("unlisted")).empty());
}

}}  // namespace BRIX_UNITY_ID, namespace
