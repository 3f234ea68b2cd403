// The file-manager tasks as the user interface sends them, on a fresh
// temporary home beside a folder outside it: every hostile path, in every
// path position of every task, is refused with the task's own record and
// changes nothing inside or outside the home; inside the home each task does
// what the file manager expects of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/FileManagerTasks.h"

namespace rc::control {
namespace {

using manage_test::Tree;
using manage_test::tree;

// Sits in the high half of a record's code and is or'ed with the task's low number, so a failed
// listing is 65536 | 2817 = 68353. The low numbers used here stay below 65536 and never overlap
// this bit.
constexpr std::uint32_t kFmCategory1 = 1u << 16;

struct FmRecord {
    std::uint32_t code;
    std::string message;
};

// Keeps the message beside the code, for checks where manage_test::drainedCodes would give the
// numbers alone. SetUp and TearDown call it and drop the result, to clear records that belong to
// another test.
std::vector<FmRecord> fmDrain() {
    std::vector<FmRecord> out;
    for (const RCError& e : test::drainErrors()) out.push_back({e.code, e.message});
    return out;
}

// Archives made by tar from the test's own folders; `extra` goes before the
// archive name (e.g. -P to keep a ".." member).
bool fmTar(const std::string& options, const std::string& archive, const std::string& folder,
           const std::string& member) {
    // The single quotes keep a path with spaces as one shell word, so no argument may itself hold
    // a single quote. -C makes tar enter the folder first, which stores the member relative to it:
    // folder h/sub with member deep gives deep/ and deep/c.txt.
    const std::string line = "tar " + options + " -f '" + archive + "' -C '" + folder + "' '" + member + "'";
    return std::system(line.c_str()) == 0;
}

std::string fmListing(const std::string& archive, const char* options) {
    // Tar lists members in the order they were stored, which follows the folder's order on disk;
    // sorting makes the text comparable with a fixed string. The pipe's status is that of sort, so
    // callers must judge the text.
    const std::string line = std::string("tar ") + options + " -f '" + archive + "' | sort";
    std::string out;
    (void)runProgram({"/bin/sh", "-c", line}, out);
    return out;
}

// The places a hostile path may name, built from one name of the folder
// outside the home (`secret.txt`, `dir`, `pack.tar.gz` or a new name).
struct FmHostile {
    const char* what;
    // A function instead of a fixed string, because one hostile form is applied to a different
    // name in each row: a file to read, a folder to delete or a name to create.
    std::function<std::string(const std::string& name)> path;
};

// Gives each test the same small home, plus two folders outside it with matching content. The home
// path, the error records and the progress values belong to the whole process, so SetUp points
// them at this test's state and TearDown restores the home and clears the records.
class FileManagerTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        // Must come before the assertions below: gtest still runs TearDown when SetUp stops early,
        // and TearDown installs whatever this holds as the home.
        savedHome = FileSystem::getInstance()->getParentPath();
        home = std::make_unique<brix::test::TempDir>("fmtasks");
        outside = std::make_unique<brix::test::TempDir>("fmtasks_out");
        h = home->path();
        // writeText also makes the missing parent folders, since sub and sub/deep are created
        // nowhere else.
        brix::test::writeText(home->file("a.txt"), "alpha");
        brix::test::writeText(home->file("sub/b.txt"), "beta");
        brix::test::writeText(home->file("sub/deep/c.txt"), "gamma");
        ::mkdir(home->file(".temp").c_str(), 0755);
        ::mkdir(home->file("into").c_str(), 0755);
        // Both outside folders hold the names the hostile rows ask for. The absolute, "..", link
        // and sibling forms therefore name something that exists, and a refusal cannot come merely
        // from a missing source.
        for (const std::string& root : {outside->path(), sibling()}) {
            brix::test::writeText(root + "/secret.txt", "secret");
            brix::test::writeText(root + "/dir/x.txt", "x");
        }
        // The archive holds deep/ and deep/c.txt, a plain tree that unpacks without trouble. In
        // the import rows nothing but the location of the archive or of the target is then wrong.
        ASSERT_TRUE(fmTar("-c -z", home->file("pack.tar.gz"), h + "/sub", "deep"));
        ASSERT_TRUE(fmTar("-c -z", outside->file("pack.tar.gz"), h + "/sub", "deep"));
        ASSERT_TRUE(fmTar("-c -z", sibling() + "/pack.tar.gz", h + "/sub", "deep"));
        // h/out/secret.txt starts with the home's text yet resolves to the outside folder, so
        // comparing prefixes without resolving links would let it pass.
        ASSERT_EQ(::symlink(outside->path().c_str(), home->file("out").c_str()), 0);
        FileSystem::getInstance()->setParentPath(h);
        // The tests compare the complete list of drained codes, so a record left by an earlier
        // test would make the first comparison fail.
        fmDrain();
        progressIdle();
    }
    void TearDown() override {
        FileSystem::getInstance()->setParentPath(savedHome);
        // The sibling is only a name derived from the home's path, with no TempDir object that
        // owns it, so it is removed by hand.
        std::system(("rm -rf '" + sibling() + "'").c_str());
        fmDrain();
    }
    // Type -1, value 100 and an empty text together are the idle state. The tests expect it again
    // after finished, failed and refused tasks, so each test has to start from it.
    static void progressIdle() {
        GlobalValue::s_progress_type = -1;
        GlobalValue::s_progress = 100;
        GlobalValue::s_progress_string.clear();
    }
    // A folder beside the home whose name starts with the home's name.
    std::string sibling() const { return home->path() + "2"; }
    // Takes the part after the last slash, so /tmp/x_out gives x_out. The ".." form climbs from
    // h/sub to the home's parent and then enters this name, which reaches the outside folder only
    // while both temporary folders share one parent.
    std::string outsideName() const { return outside->path().substr(outside->path().rfind('/') + 1); }

    // Takes a task through the steps of a real request: created by its registered name, filled
    // from JSON, then run on the test's own thread. State, reply and records can be read as soon
    // as this returns. An unregistered name fails the expectation and yields null.
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        // The request is spliced in as it is, so it must already be a JSON object. The id 3 is the
        // one that ok() and failed() expect back in the reply.
        task->fromString(R"({"task":")" + name + R"(","id":3,"req":)" + req + "}");
        task->run(nullptr);
        return task;
    }
    // `extra` lands inside "res" behind the error field, so it has to bring its own leading comma,
    // as in ,"list":[]. Replies are compared as text, which makes the order of the fields part of
    // the expectation.
    static std::string ok(const char* name, const std::string& extra = "") {
        return std::string(R"({"id":3,"task":")") + name + R"(","res":{"success":true,"error":"")" + extra + "}}";
    }
    // A failure with its reason in "error".
    static std::string failed(const char* name, const std::string& reason, const std::string& extra) {
        return std::string(R"({"id":3,"task":")") + name + R"(","res":{"success":false,"error":")" + reason + "\"" +
               extra + "}}";
    }
    // Nothing is escaped here or in two(): the value must already be valid inside a JSON string.
    static std::string one(const char* key, const std::string& value) {
        return std::string("{\"") + key + "\":\"" + value + "\"}";
    }
    static std::string two(const char* k1, const std::string& v1, const char* k2, const std::string& v2) {
        return std::string("{\"") + k1 + "\":\"" + v1 + "\",\"" + k2 + "\":\"" + v2 + "\"}";
    }

    std::string savedHome;
    std::unique_ptr<brix::test::TempDir> home;
    std::unique_ptr<brix::test::TempDir> outside;
    std::string h;
};

// Every task with every hostile form in each of its path positions. The
// valid partner of a pair is a path inside the home that would let the
// operation succeed, so only the confinement stops it.
TEST_F(FileManagerTasksTest, HostilePathsThroughEveryTask) {
    const std::string outName = outsideName();
    const std::string side = sibling();
    // The lambdas refer to the fixture and to the two local names by reference, so the table is
    // only usable within this test.
    const FmHostile hostile[] = {
        {"an absolute path outside", [&](const std::string& n) { return outside->path() + "/" + n; }},
        {"out through ..", [&](const std::string& n) { return h + "/sub/../../" + outName + "/" + n; }},
        {"through a link that leads out", [&](const std::string& n) { return h + "/out/" + n; }},
        {"a sibling sharing the home's prefix", [&](const std::string& n) { return side + "/" + n; }},
        {"a relative path", [](const std::string& n) { return n; }},
        {"an empty path", [](const std::string&) { return std::string(); }},
    };
    // The text of `name` up to the first space is the task to create; the rest merely labels the
    // path position under test. `code` is the low part of the expected record.
    struct TaskRow {
        const char* name;
        std::uint32_t code;
        std::function<std::string(const FmHostile&)> req;
    };
    // Codes are shared between tasks: 2819 covers the three copy tasks, 2824 both exports, and
    // 2825 both appendFile and importCompressedFile. A failing comparison is therefore traced to
    // its row by the scoped name, not by the number.
    const TaskRow rows[] = {
        {"requestDirectory", 2817, [&](const FmHostile& x) { return one("path", x.path("dir")); }},
        {"createDirectory", 2818, [&](const FmHostile& x) { return one("path", x.path("made")); }},
        {"copyFile from outside", 2819,
         [&](const FmHostile& x) { return two("path", x.path("secret.txt"), "newPath", h + "/got.txt"); }},
        {"copyFile to outside", 2819,
         [&](const FmHostile& x) { return two("path", h + "/a.txt", "newPath", x.path("dir")); }},
        {"saveFile", 2821, [&](const FmHostile& x) { return two("path", x.path("secret.txt"), "content", "owned"); }},
        {"appendFile", 2825,
         [&](const FmHostile& x) { return two("path", x.path("secret.txt"), "content", "owned"); }},
        {"exportDirectory of outside", 2824,
         [&](const FmHostile& x) { return two("path", x.path("dir"), "target", h + "/e.tar.gz"); }},
        {"exportDirectory to outside", 2824,
         [&](const FmHostile& x) { return two("path", h + "/sub", "target", x.path("e.tar.gz")); }},
        {"renameFile from outside", 2823,
         [&](const FmHostile& x) { return two("name", x.path("secret.txt"), "newName", h + "/got.txt"); }},
        {"renameFile to outside", 2823,
         [&](const FmHostile& x) { return two("name", h + "/a.txt", "newName", x.path("a.txt")); }},
        {"copyFolder from outside", 2819,
         [&](const FmHostile& x) { return two("path", x.path("dir"), "newPath", h + "/into"); }},
        {"copyFolder to outside", 2819,
         [&](const FmHostile& x) { return two("path", h + "/sub", "newPath", x.path("dir")); }},
        {"copyDirectory from outside", 2819,
         [&](const FmHostile& x) { return two("path", x.path("dir"), "newPath", h + "/into"); }},
        {"copyDirectory to outside", 2819,
         [&](const FmHostile& x) { return two("path", h + "/sub", "newPath", x.path("dir")); }},
        {"renameDirectory from outside", 66,
         [&](const FmHostile& x) { return two("name", x.path("dir"), "newName", h + "/got"); }},
        {"renameDirectory to outside", 66,
         [&](const FmHostile& x) { return two("name", h + "/sub", "newName", x.path("sub")); }},
        {"importCompressedFile from outside", 2825,
         [&](const FmHostile& x) { return two("path", x.path("pack.tar.gz"), "target", h + "/into"); }},
        {"importCompressedFile to outside", 2825,
         [&](const FmHostile& x) { return two("path", h + "/pack.tar.gz", "target", x.path("dir")); }},
        {"deleteDirectory", 2820, [&](const FmHostile& x) { return one("path", x.path("dir")); }},
        {"exportDirectory2 of outside", 2824,
         [&](const FmHostile& x) { return two("path", x.path("dir"), "target", h + "/e.tar"); }},
        {"exportDirectory2 to outside", 2824,
         [&](const FmHostile& x) { return two("path", h + "/sub", "target", x.path("e.tar")); }},
    };
    // Taken once before the loops, so every refusal is measured against the untouched state. A
    // tree includes file contents and link targets, so secret.txt overwritten with "owned" would
    // show even though no name changed.
    const Tree homeBefore = tree(h);
    const Tree outsideBefore = tree(outside->path());
    const Tree siblingBefore = tree(side);
    for (const TaskRow& row : rows) {
        const std::string rowName = row.name;
        // "copyFile from outside" has its first space at index 8 and gives "copyFile". Without a
        // space find returns npos, and substr then keeps the whole name.
        const std::string task = rowName.substr(0, rowName.find(' '));
        // 21 rows with 6 hostile forms make 126 requests, all on the same folders.
        for (const FmHostile& x : hostile) {
            SCOPED_TRACE(rowName + ": " + x.what);
            const auto done = submit(task, row.req(x));
            EXPECT_EQ(done->getTaskState(), Task::Error);
            // Comparing the whole list demands exactly one record: a second one raised by a deeper
            // layer would fail too. Draining also leaves the list empty for the next request.
            EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | row.code});
            EXPECT_EQ(tree(h), homeBefore);
            EXPECT_EQ(tree(outside->path()), outsideBefore);
            EXPECT_EQ(tree(side), siblingBefore);
            // A refused task must leave the progress idle, or the interface would go on showing an
            // operation that never took place.
            EXPECT_EQ(GlobalValue::s_progress_type, -1);
            EXPECT_EQ(GlobalValue::s_progress_string, "");
        }
    }
    // The home itself is listed and copied into, but never removed or moved.
    EXPECT_EQ(submit("deleteDirectory", one("path", h))->getTaskState(), Task::Error);
    // The trailing slash names the same folder but is a different string, so a plain comparison
    // with the home's path would miss it.
    EXPECT_EQ(submit("deleteDirectory", one("path", h + "/"))->getTaskState(), Task::Error);
    EXPECT_EQ(submit("renameDirectory", two("name", h, "newName", h + "/moved"))->getTaskState(), Task::Error);
    // The records were not drained between the three requests, so they appear here in the order of
    // submission: two deletes, then the rename.
    EXPECT_EQ(manage_test::drainedCodes(), (std::vector<std::uint32_t>{kFmCategory1 | 2820, kFmCategory1 | 2820, kFmCategory1 | 66}));
    EXPECT_EQ(tree(h), homeBefore);
}

// An archive inside the home whose member climbs out is refused whole.
TEST_F(FileManagerTasksTest, ArchiveMemberLeadingOutIsRefused) {
    // The file has to exist while the archive is made, because tar can only store a member it can
    // read.
    brix::test::writeText(home->file("into/escape.txt"), "escape");
    ::mkdir(home->file("into/deep").c_str(), 0755);
    // Without -P tar strips the leading ../ from member names, and the archive would no longer
    // climb.
    ASSERT_TRUE(fmTar("-c -P", h + "/evil.tar", h + "/into/deep", "../escape.txt"));
    // Confirms that the stored name still climbs; otherwise the refusal below would prove nothing
    // about such members.
    ASSERT_NE(fmListing(h + "/evil.tar", "-t -P").find("../escape.txt"), std::string::npos);
    // With the original gone, a file found at this place later could only have come out of the
    // archive.
    std::remove(home->file("into/escape.txt").c_str());
    // Unpacked into h/into/deep, the member would land at h/into/escape.txt, which is still inside
    // the home. The ".." in the name is thus enough for a refusal, wherever it would lead.
    const auto task = submit("importCompressedFile", two("path", h + "/evil.tar", "target", h + "/into/deep"));
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(task->getErrorCode(), "the archive's member \"../escape.txt\" has \"..\" in its name");
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2825});
    EXPECT_FALSE(manage_test::pathExists(home->file("into/escape.txt")));
    // The target folder stays empty, so nothing was unpacked before the refusal.
    EXPECT_EQ(tree(home->file("into/deep")), Tree{});
}

TEST_F(FileManagerTasksTest, ListingsAndFolders) {
    // b.txt is written before a.lua, so an order by creation would differ from the order by name
    // expected below.
    brix::test::writeText(home->file("list/b.txt"), "b");
    brix::test::writeText(home->file("list/a.lua"), "a");
    ::mkdir(home->file("list/z").c_str(), 0755);
    ASSERT_EQ(::symlink("a.lua", home->file("list/link").c_str()), 0);
    // Folders first, then files, each by name; links are neither.
    EXPECT_EQ(submit("requestDirectory", one("path", h + "/list"))->toString(),
              ok("requestDirectory",
                 R"(,"list":[{"name":"z","type":"folder"},{"name":"a.lua","type":"file"},{"name":"b.txt","type":"file"}])"));
    // The reply says why: the reason of the record the listing raised.
    EXPECT_EQ(submit("requestDirectory", one("path", h + "/none"))->toString(),
              failed("requestDirectory", "Load directory list error: Open none folder fail", R"(,"list":[])"));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2817});

    // Only the last part of the path is created: with h/n missing, h/n/b/c fails, while h/n alone
    // succeeds just after.
    EXPECT_EQ(submit("createDirectory", one("path", h + "/n/b/c"))->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2818});
    EXPECT_EQ(submit("createDirectory", one("path", h + "/n"))->getTaskState(), Task::Finished);
    // An empty tree is also what tree() returns for a folder it cannot open, which is why the next
    // line checks that n exists.
    EXPECT_EQ(tree(home->file("n")), Tree{});
    EXPECT_TRUE(manage_test::pathExists(home->file("n")));

    // A file is no folder: "Types do not match", the file stays.
    EXPECT_EQ(submit("deleteDirectory", one("path", h + "/a.txt"))->getTaskState(), Task::Error);
    const std::vector<FmRecord> mismatch = fmDrain();
    // Stops here on a wrong count, since the next lines index the first record.
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].code, kFmCategory1 | 2820);
    EXPECT_EQ(mismatch[0].message, "Types do not match");
    EXPECT_TRUE(manage_test::pathExists(home->file("a.txt")));
    // sub still holds b.txt and deep/c.txt, so the delete has to work on a folder that is not
    // empty.
    EXPECT_EQ(submit("deleteDirectory", one("path", h + "/sub"))->getTaskState(), Task::Finished);
    EXPECT_FALSE(manage_test::pathExists(home->file("sub")));
}

// A server refuses a listing past its bound on unsent replies, and gives a
// large one room before it is built, by the length the task tells first:
// that must be the reply's, names JSON escapes and a failed listing too.
TEST_F(FileManagerTasksTest, AListingsReplyLengthIsKnownBeforeItIsBuilt) {
    brix::test::writeText(home->file("told/plain.txt"), "p");
    brix::test::writeText(home->file("told/quote\"back\\slash\x01.txt"), "q");
    ::mkdir(home->file("told/folder").c_str(), 0755);
    // Covers a filled list, an empty one, and a failed listing whose reply carries a reason.
    for (const char* folder : {"/told", "/told/folder", "/none"}) {
        const auto listing = submit("requestDirectory", one("path", h + folder));
        // The method's name promises a lower bound, but the test asks for equality: a changed
        // reply format must be matched in the length calculation.
        EXPECT_EQ(listing->replyBytesAtLeast(), listing->toString().size()) << folder;
    }
    manage_test::drainedCodes();
}

TEST_F(FileManagerTasksTest, WritesAndRenames) {
    // The C++ text holds a backslash followed by n, which JSON decodes to a line break. The file
    // must contain the decoded character.
    EXPECT_EQ(submit("saveFile", two("path", h + "/s.txt", "content", "first\\nsecond"))->getTaskState(),
              Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("s.txt")), "first\nsecond");
    // A save replaces the whole file.
    EXPECT_EQ(submit("saveFile", two("path", h + "/s.txt", "content", "x"))->getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("s.txt")), "x");
    // Saving does not create the missing folder "none"; it fails with the task's own code.
    EXPECT_EQ(submit("saveFile", two("path", h + "/none/s.txt", "content", "x"))->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2821});

    EXPECT_EQ(submit("appendFile", two("path", h + "/s.txt", "content", "yz"))->getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("s.txt")), "xyz");
    // Appending to a file that does not exist creates it.
    EXPECT_EQ(submit("appendFile", two("path", h + "/new.txt", "content", "n"))->getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("new.txt")), "n");

    // A file is no folder to rename as one (36); as a file it is renamed.
    EXPECT_EQ(submit("renameDirectory", two("name", h + "/a.txt", "newName", h + "/r.txt"))->getTaskState(),
              Task::Error);
    // 36 tells "not a folder" apart from the 66 that renameDirectory raises for a path it refuses
    // because of its location.
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 36});
    EXPECT_EQ(submit("renameFile", two("name", h + "/a.txt", "newName", h + "/r.txt"))->getTaskState(),
              Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("r.txt")), "alpha");
    EXPECT_FALSE(manage_test::pathExists(home->file("a.txt")));
    // a.txt was renamed away just above, so this request fails for want of a source.
    EXPECT_EQ(submit("renameFile", two("name", h + "/a.txt", "newName", h + "/q.txt"))->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2823});
    EXPECT_EQ(submit("renameDirectory", two("name", h + "/sub", "newName", h + "/sub2"))->getTaskState(),
              Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("sub2/deep/c.txt")), "gamma");
}

TEST_F(FileManagerTasksTest, CopiesAndTheirProgress) {
    // The target is an existing folder, so the copy goes into it under the source's name, as
    // into/a.txt.
    EXPECT_EQ(submit("copyFile", two("path", h + "/a.txt", "newPath", h + "/into"))->getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home->file("into/a.txt")), "alpha");
    // c1 does not exist yet and itself becomes the copy: its tree equals that of sub, with no
    // c1/sub level. The next copy goes into an existing folder and does gain that level, as
    // into/sub.
    EXPECT_EQ(submit("copyFolder", two("path", h + "/sub", "newPath", h + "/c1"))->getTaskState(), Task::Finished);
    EXPECT_EQ(tree(home->file("c1")), tree(home->file("sub")));
    EXPECT_EQ(submit("copyDirectory", two("path", h + "/sub", "newPath", h + "/into"))->getTaskState(),
              Task::Finished);
    EXPECT_EQ(tree(home->file("into/sub")), tree(home->file("sub")));
    EXPECT_EQ(GlobalValue::s_progress, 100);
    EXPECT_EQ(GlobalValue::s_progress_type, -1);

    // A failed copy still leaves the progress idle.
    GlobalValue::s_progress = 7;
    // The progress was just set to 7, a value the idle state never has, so the 100 expected below
    // shows that the failing task itself reset it.
    const auto failedCopy = submit("copyDirectory", two("path", h + "/none", "newPath", h + "/into"));
    EXPECT_EQ(failedCopy->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2819});
    EXPECT_EQ(GlobalValue::s_progress, 100);
    EXPECT_EQ(GlobalValue::s_progress_type, -1);
    EXPECT_EQ(GlobalValue::s_progress_string, "");
    EXPECT_EQ(submit("copyFile", two("path", h + "/none.txt", "newPath", h + "/into"))->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2819});

    // A link planted in the folder under the source's name would carry the
    // copy out of the home.
    ASSERT_EQ(::symlink(outside->file("dir").c_str(), home->file("into/deep").c_str()), 0);
    EXPECT_EQ(submit("copyFolder", two("path", h + "/sub/deep", "newPath", h + "/into"))->getTaskState(),
              Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2819});
    // Had the copy followed the link, c.txt would now lie beside x.txt in the outside folder.
    EXPECT_EQ(tree(outside->file("dir")), (Tree{{"x.txt", "file:x"}}));
}

TEST_F(FileManagerTasksTest, ArchivesOutAndIn) {
    // One top-level entry named after the folder, gzip-compressed.
    EXPECT_EQ(submit("exportDirectory", two("path", h + "/sub", "target", h + "/into/s.tar.gz"))->getTaskState(),
              Task::Finished);
    EXPECT_EQ(fmListing(h + "/into/s.tar.gz", "-t -z"), "sub/\nsub/b.txt\nsub/deep/\nsub/deep/c.txt\n");
    // The home's .temp folder holds nothing after the export, so no intermediate file is left
    // behind.
    EXPECT_EQ(tree(home->file(".temp")), Tree{});
    EXPECT_EQ(GlobalValue::s_progress_type, -1);

    // The folder's contents, relative to it, uncompressed.
    EXPECT_EQ(submit("exportDirectory2", two("path", h + "/sub", "target", h + "/into/s.tar"))->getTaskState(),
              Task::Finished);
    // The names start with ./ because this archive is made from within the folder; unpacking it
    // would spread b.txt and deep directly into the target, without a sub level.
    EXPECT_EQ(fmListing(h + "/into/s.tar", "-t"), "./\n./b.txt\n./deep/\n./deep/c.txt\n");
    EXPECT_EQ(GlobalValue::s_progress, 100);
    EXPECT_EQ(submit("exportDirectory2", two("path", h + "/none", "target", h + "/into/n.tar"))->getTaskState(),
              Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFmCategory1 | 2824});
    EXPECT_EQ(GlobalValue::s_progress_type, -1);

    ::mkdir(home->file("unpacked").c_str(), 0755);
    EXPECT_EQ(submit("importCompressedFile", two("path", h + "/into/s.tar.gz", "target", h + "/unpacked"))
                  ->getTaskState(),
              Task::Finished);
    // The sub level comes from the archive's own top entry, not from the import, which unpacks
    // straight into the target.
    EXPECT_EQ(tree(home->file("unpacked/sub")), tree(home->file("sub")));
    EXPECT_TRUE(manage_test::pathExists(home->file("into/s.tar.gz")));
}

TEST_F(FileManagerTasksTest, VirtualDiskFolder) {
    // The default lies outside the temporary home, so the cases below replace the folder before
    // the task runs.
    EXPECT_STREQ(AddVirtualDiskTask::kMountFolder, "/mnt/usb/VIRTUAL_DISK");
    struct DiskCase {
        const char* what;
        std::string folder;
        bool before;
        // Also decides whether the folder must exist afterwards: an empty list means yes, any
        // record means no.
        std::vector<std::uint32_t> codes;
    };
    // The order matters: the first case creates h/usb, and the second reuses that path as the
    // folder already present.
    const DiskCase cases[] = {
        {"missing: created", h + "/usb", false, {}},
        {"there already: unchanged", h + "/usb", true, {}},
        {"no parent: the record, still Finished", h + "/none/usb", false, {kFmCategory1 | 2818}},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) brix::test::writeText(c.folder + "/kept.txt", "kept");
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("addVirtualDisk");
        ASSERT_TRUE(task);
        // The cast is unchecked and relies on the factory creating an AddVirtualDiskTask for this
        // name.
        auto disk = std::static_pointer_cast<AddVirtualDiskTask>(task);
        EXPECT_EQ(disk->folder, AddVirtualDiskTask::kMountFolder);
        // Has to be set before run, which works on the folder held by the task at that moment.
        disk->folder = c.folder;
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(manage_test::drainedCodes(), c.codes);
        // One comparison covers both outcomes: the folder exists exactly when no record was
        // expected.
        EXPECT_EQ(manage_test::pathExists(c.folder), c.codes.empty());
        if (c.before) { EXPECT_EQ(tree(c.folder), (Tree{{"kept.txt", "file:kept"}})); }
    }
}

}  // namespace
}  // namespace rc::control
