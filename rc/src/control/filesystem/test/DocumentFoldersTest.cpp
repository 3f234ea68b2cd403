/*
 * Checks how names taken from documents become folder paths, and how files left by an interrupted
 * save are swept away. The first two tests hand names to DocumentFolders and look at both the
 * returned flag and the path written through the second argument. The last one forks a child that
 * exits inside the write callback, then runs FileOperation::removeSaveLeftovers over the tree and
 * compares what is gone with what stayed. Paths come from the fixture's file(), and links are made
 * with real symlinks because the checks depend on where a link leads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>

#include "FsTestSupport.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FsDetail.h"

using brix::test::readText;
using brix::test::writeText;
using rc::control::DocumentFolders;
using rc::control::FileOperation;

namespace {

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// missing.
bool exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// The list is sorted because readdir promises no order. Hidden names are included, and a folder
// that cannot be opened gives an empty list.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class DocumentFoldersTest : public fstest::HomeTest {};

TEST_F(DocumentFoldersTest, ANameFromADocumentIsOneFolderOfItsOwn) {
    writeText(file("elsewhere/x"), "");
    writeText(file("project/template/.keep"), "");
    // Two links lead out of the project folder, one by absolute and one by relative path, so both
    // forms have to be resolved.
    ASSERT_EQ(symlink(file("elsewhere").c_str(), file("project/out").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", file("project/rel").c_str()), 0);
    ASSERT_EQ(symlink("template", file("project/alias").c_str()), 0);
    // A link with no target is refused, although a name with no entry at all ("not there yet") is
    // accepted.
    ASSERT_EQ(symlink(file("missing").c_str(), file("project/dangling").c_str()), 0);
    struct Case {
        // A std::string keeps the case with an embedded NUL at its full 8 bytes; as a C string it
        // would be just "P" and pass.
        std::string name;
        bool ok;
    } cases[] = {
        {"P", true},
        {"not there yet", true},
        {"alias", true},  // a link that stays among the projects
        {"caf\xc3\xa9 ;$(id)", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../elsewhere", false},
        {"../../x", false},
        {"P/workcell", false},
        {"/etc", false},
        {"P/", false},
        {std::string("P\0/../..", 8), false},
        {"out", false},
        {"rel", false},
        {"dangling", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On refusal the output must still hold this text, so a caller's path is not half changed.
        std::string out = "unchanged";
        EXPECT_EQ(DocumentFolders::projectFolder(c.name, out), c.ok);
        EXPECT_EQ(out, c.ok ? file("project/" + c.name) : "unchanged");
    }
}

TEST_F(DocumentFoldersTest, EachFolderIsJoinedToItsOwnPlace) {
    for (const char* d : {"topology", "safety_template"}) mkdir(file(d).c_str(), 0755);
    std::string out;
    ASSERT_TRUE(DocumentFolders::configFolder("T-S", out));
    EXPECT_EQ(out, file("util/T-S"));
    ASSERT_TRUE(DocumentFolders::topologyFolder("topo", out));
    EXPECT_EQ(out, file("topology/topo"));
    ASSERT_TRUE(DocumentFolders::safetyTemplateFolder("tnv10", out));
    EXPECT_EQ(out, file("safety_template/tnv10"));
    EXPECT_FALSE(DocumentFolders::configFolder("../../x", out));
    EXPECT_FALSE(DocumentFolders::topologyFolder("", out));
    EXPECT_FALSE(DocumentFolders::safetyTemplateFolder("..", out));
}

// A save killed half-way leaves its temporary file beside the document, never
// a cut document; the start-up removes exactly such files.
TEST_F(DocumentFoldersTest, ASaveKilledHalfWayLeavesATemporaryFileThatIsRemoved) {
    const std::string doc = file("util/sub/robot.json");
    writeText(doc, "{\"whole\":true}");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The callback writes 5 bytes and ends the child, so the step that puts the new file in
        // the document's place is not reached.
        rc::control::fsdetail::writeFileAtomicWith(doc, 0644, false, [](int fd) {
            (void)!write(fd, "{\"cut", 5);
            _exit(0);  // as if killed while writing
            return 0;
        });
        // Reached only if the write call returns; status 1 then fails the parent's check for
        // status 0.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<std::string> left = names(file("util/sub"));
    ASSERT_EQ(left.size(), 2u);
    // A dot sorts before "r", so the temporary file comes first.
    const std::string temp = left[0];
    EXPECT_EQ(left[1], "robot.json");
    EXPECT_TRUE(rc::control::fsdetail::isAtomicTempName(temp, ".json")) << temp;
    EXPECT_EQ(readText(doc), "{\"whole\":true}");

    // beside it, names that only look alike stay
    const std::vector<std::string> kept = {".robot.json",        ".robot.json.tmp",   ".robot.json.AbC12",
                                           ".robot.json.AbC1234", ".robot.json.AbC-12", ".notes.txt.AbC123",
                                           "robot.json.AbC123"};
    // The near misses end in nothing, or in 3, 5 or 7 characters instead of 6, contain a dash,
    // belong to a .txt file or lack the leading dot.
    for (const std::string& n : kept) writeText(file("util/sub/" + n), "keep");
    // A folder and a link with fully matching names stay too: only regular files are removed.
    mkdir(file("util/sub/.folder.json.AbC123").c_str(), 0755);
    ASSERT_EQ(symlink("robot.json", file("util/sub/.link.json.AbC123").c_str()), 0);
    writeText(file("util/deep/a/b/.x.json.AbC123"), "");
    writeText(file("util/.top.json.zz99ZZ"), "");

    // Two files match: the child's leftover in util/sub, one level down, and .top.json.zz99ZZ in
    // util itself.
    EXPECT_EQ(FileOperation::removeSaveLeftovers(file("util"), 1, FileOperation::kDocumentSuffix), 2);
    EXPECT_FALSE(exists(file("util/sub/" + temp)));
    EXPECT_FALSE(exists(file("util/.top.json.zz99ZZ")));
    EXPECT_TRUE(exists(file("util/deep/a/b/.x.json.AbC123")));  // below the depth asked for
    for (const std::string& n : kept) EXPECT_TRUE(exists(file("util/sub/" + n))) << n;
    EXPECT_TRUE(exists(file("util/sub/.folder.json.AbC123")));
    EXPECT_TRUE(exists(file("util/sub/.link.json.AbC123")));
    EXPECT_EQ(readText(doc), "{\"whole\":true}");
}
