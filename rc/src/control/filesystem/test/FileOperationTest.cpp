/*
 * Exercises the file helpers against real files in a per-test home folder, checking the return
 * code, the resulting content and the error raised. A call under test either returns 0 or a code
 * whose upper half is the category and lower half the number, and the raised error is then fetched
 * through a helper that also clears it. Because of that clearing, the order of calls and fetches
 * matters: an expected error left pending would be counted by the next check. Later tests cover
 * special files, a size limit that makes writes fail half way, and the size and existence queries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FsTestSupport.h"
#include "control/filesystem/FileOperation.h"
#include "FileScope.h"
#include "FileSizeLimit.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::FileOperation;
using brix::test::readText;
using brix::test::writeText;

namespace {

// Holds the texts as std::string, so EXPECT_EQ compares their content and not the addresses of
// character arrays.
struct Raised {
    unsigned code;
    std::string message;
    std::string detail;
    bool record;
};

// Draining empties the pending errors, so a result covers what was raised since the previous call.
// Some tests call it just for that effect and drop the result.
std::vector<Raised> raised() {
    std::vector<Raised> out;
    for (const auto& e : fstest::drainErrors()) out.push_back({e.code, e.message, e.detail, e.record});
    return out;
}

// F_OK asks for existence alone, so folders count too. access follows links, so a link whose
// target is gone counts as missing.
bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

}  // namespace

class FileOperationTest : public fstest::HomeTest {};

TEST_F(FileOperationTest, CreateDirectory) {
    EXPECT_EQ(FileOperation::createDirectory(file("new")), 0);
    EXPECT_EQ(FileOperation::folerIsExist(file("new")), 0);
    EXPECT_TRUE(raised().empty());

    // A folder that is already there is an error here, not a quiet success. The code reads as
    // category 1, number 2818 (0x0B02).
    EXPECT_EQ(FileOperation::createDirectory(file("new")), 0x00010B02);
    auto r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "Create directory error");
    // The detail carries the last part of the path, not the full path in the test home.
    EXPECT_EQ(r[0].detail, "new");
    EXPECT_TRUE(r[0].record);

    // Parents are not created on the way: with "a" missing the call fails, and it must not leave a
    // half-built "a" behind.
    EXPECT_EQ(FileOperation::createDirectory(file("a/b/c")), 0x00010B02);
    EXPECT_FALSE(exists(file("a")));
}

TEST_F(FileOperationTest, RenameDirectory) {
    writeText(file("plain.txt"), "keep");
    // The source's type is checked before the rename. A plain file could be renamed by the system
    // call without trouble, so the intact content below shows that the refusal came first.
    EXPECT_EQ(FileOperation::renameDirectory(file("plain.txt"), file("other")), 0x00010024);
    auto r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "Types do not match");
    EXPECT_EQ(r[0].detail, "");
    EXPECT_EQ(readText(file("plain.txt")), "keep");

    // No folder is made beforehand: the tests rely on writeText creating the missing parents of
    // the path it writes.
    writeText(file("d1/x"), "1");
    EXPECT_EQ(FileOperation::renameDirectory(file("d1"), file("d2")), 0);
    EXPECT_EQ(readText(file("d2/x")), "1");

    writeText(file("d3/y"), "1");
    writeText(file("full/z"), "1");  // a non-empty target cannot be replaced
    EXPECT_EQ(FileOperation::renameDirectory(file("d3"), file("full")), 0x00010042);
    r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].detail, "d3 to full");
}

TEST_F(FileOperationTest, CopyFile) {
    writeText(file("src.txt"), "abc");
    writeText(file("dest/.keep"), "");
    // When the target is an existing folder, the copy goes inside it under the source's own name.
    EXPECT_EQ(FileOperation::copyFile(file("src.txt"), file("dest"), true), 0);
    EXPECT_EQ(readText(file("dest/src.txt")), "abc");

    // The old content has 14 characters and the new one 3, so a copy that failed to cut the target
    // would leave "abc" followed by the old tail.
    writeText(file("target.txt"), "old and longer");
    EXPECT_EQ(FileOperation::copyFile(file("src.txt"), file("target.txt"), true), 0);
    EXPECT_EQ(readText(file("target.txt")), "abc");
    EXPECT_TRUE(raised().empty());

    // The record argument does not change the code or the texts; it is passed on to the raised
    // error's record flag.
    for (bool record : {true, false}) {
        EXPECT_EQ(FileOperation::copyFile(file("missing.txt"), file("x.txt"), record), 0x00010B03);
        auto r = raised();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].message, "Copy file error");
        EXPECT_EQ(r[0].detail, "missing.txt to x.txt");
        EXPECT_EQ(r[0].record, record);
    }
    // A folder is not a file to copy, and a file is not copied onto itself.
    EXPECT_EQ(FileOperation::copyFile(file("dest"), file("y"), true), 0x00010B03);
    // Opening the target for writing would empty the source before it was read, so the same path
    // on both sides must be refused with the content untouched.
    EXPECT_EQ(FileOperation::copyFile(file("src.txt"), file("src.txt"), true), 0x00010B03);
    EXPECT_EQ(readText(file("src.txt")), "abc");
}

TEST_F(FileOperationTest, CopyKeepsOwnerOnlyRights) {
    writeText(file("secret.json"), "pw");
    // Owner-only rights are set explicitly, since a newly created file commonly gets wider ones.
    // The copy must take the source's mode instead of that default.
    chmod(file("secret.json").c_str(), 0600);
    ASSERT_EQ(FileOperation::copyFile(file("secret.json"), file("copy.json"), true), 0);
    struct stat st {};
    stat(file("copy.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileOperationTest, DeleteFile) {
    writeText(file("full/x"), "1");
    // A folder with content is refused. Once its one file is gone the same call on the same path
    // succeeds, so deleteFile removes empty folders as well as files.
    EXPECT_EQ(FileOperation::deleteFile(file("full")), 0x00010B04);
    auto r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "Delete file error");
    EXPECT_EQ(r[0].detail, "full");
    EXPECT_EQ(FileOperation::deleteFile(file("full/x")), 0);
    EXPECT_EQ(FileOperation::deleteFile(file("full")), 0);
    EXPECT_FALSE(exists(file("full")));
}

TEST_F(FileOperationTest, SaveAndAppend) {
    // Empty text is valid content: the save must still create the file instead of treating it as
    // nothing to do.
    EXPECT_EQ(FileOperation::saveFile(file("empty.txt"), ""), 0);
    EXPECT_TRUE(exists(file("empty.txt")));
    EXPECT_EQ(readText(file("empty.txt")), "");

    EXPECT_EQ(FileOperation::saveFile(file("f.txt"), "first version"), 0);
    EXPECT_EQ(FileOperation::saveFile(file("f.txt"), "2nd"), 0);
    EXPECT_EQ(readText(file("f.txt")), "2nd");

    // As with createDirectory, a missing parent folder makes the save fail and is not created.
    EXPECT_EQ(FileOperation::saveFile(file("nofolder/f.txt"), "x"), 0x00010B05);
    EXPECT_FALSE(exists(file("nofolder")));
    auto r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "Save file error");
    EXPECT_EQ(r[0].detail, "f.txt");

    EXPECT_EQ(FileOperation::saveFile(file("util"), "x"), 0x00010B05);  // a folder
    // Discards the error of the save onto a folder; otherwise the count of one after the failed
    // append would not hold.
    raised();

    // The first append creates the file, and the second adds its bytes with no separator, which
    // gives "ab\n".
    EXPECT_EQ(FileOperation::appendFile(file("log.txt"), "a"), 0);
    EXPECT_EQ(FileOperation::appendFile(file("log.txt"), "b\n"), 0);
    EXPECT_EQ(readText(file("log.txt")), "ab\n");
    EXPECT_EQ(FileOperation::appendFile(file("nofolder/log.txt"), "x"), 0x00010B09);
    r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "append file error");
}

// A full file system: each save fails with the system's reason, the file
// keeps what it held, no temporary file stays beside it, and the same save
// goes through once there is room again.
TEST_F(FileOperationTest, SavesOnAFullFileSystemFailWithTheReasonAndKeepTheFile) {
    // At 64 KiB the content is four times the 16 KiB limit set below, so a write starts and then
    // fails part way. The copy's source is written now, before the limit applies.
    const std::string big(64 * 1024, 'n');
    writeText(file("big.txt"), big);
    const auto append = [&](std::string* why) { return FileOperation::appendFile(file("target.txt"), big, why); };
    struct Case {
        const char* name;
        std::function<int(std::string*)> save;
        const char* held;   // the file's content before (nullptr: no file)
        std::string after;  // the file's content once the save goes through
    } cases[] = {
        {"save", [&](std::string* why) { return FileOperation::saveFile(file("target.txt"), big, why); }, "old line\n",
         big},
        {"copy", [&](std::string* why) { return FileOperation::copyFile(file("big.txt"), file("target.txt"), true, why); },
         "old line\n", big},
        {"append", append, "old line\n", "old line\n" + big},
        {"append to a missing file", append, nullptr, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.held != nullptr) {
            writeText(file("target.txt"), c.held);
        } else {
            ::unlink(file("target.txt").c_str());
        }
        std::string why;
        int code;
        {
            // The limit must end with this inner scope: the retry further down writes the full 64
            // KiB and has to succeed.
            brix::test::FileSizeLimit full(16 * 1024);
            ASSERT_TRUE(full.set());
            code = c.save(&why);
        }
        EXPECT_NE(code, 0);
        // EFBIG is what the system reports for a write beyond the process's file size limit.
        // Taking the text from strerror keeps the check independent of the system's wording.
        EXPECT_EQ(why, std::string("could not write target.txt: ") + std::strerror(EFBIG));
        EXPECT_EQ(raised().size(), 1u);
        // A target that was missing before must be missing after the failure, so a partly written
        // new file may not remain.
        EXPECT_EQ(::access(file("target.txt").c_str(), F_OK) == 0, c.held != nullptr);
        if (c.held != nullptr) { EXPECT_EQ(readText(file("target.txt")), c.held); }
        // Runs before the retry, so that what it looks for can come from the failed save alone.
        EXPECT_EQ(FileOperation::removeSaveLeftovers(home, 0, FileOperation::kAnyFile), 0);
        EXPECT_EQ(c.save(nullptr), 0);
        // For the append row this is 9 + 65536 = 65545 bytes. Had the failed attempt left some of
        // its bytes in place, the retry would add to them and the content would differ.
        EXPECT_EQ(readText(file("target.txt")), c.after);
    }
}

TEST_F(FileOperationTest, RenameFile) {
    writeText(file("a.txt"), "A");
    writeText(file("b.txt"), "B");
    // An existing target is replaced without an error. The source is gone afterwards, which is
    // what makes the second rename fail.
    EXPECT_EQ(FileOperation::renameFile(file("a.txt"), file("b.txt")), 0);
    EXPECT_EQ(readText(file("b.txt")), "A");
    EXPECT_EQ(FileOperation::renameFile(file("a.txt"), file("c.txt")), 0x00010B07);
    auto r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "Rename file error");
    EXPECT_EQ(r[0].detail, "a.txt to c.txt");
}

// A last line without a newline gets one, so "one\ntwo" grows from 7 to 8 bytes. Carriage returns
// stay, and an empty file gives empty text, not a lone newline.
TEST_F(FileOperationTest, LoadFileLineRules) {
    struct Case {
        const char* content;
        const char* expected;
    } cases[] = {
        {"one\ntwo", "one\ntwo\n"},
        {"one\r\ntwo\n", "one\r\ntwo\n"},
        {"", ""},
        {"\n\n", "\n\n"},
    };
    for (const Case& c : cases) {
        writeText(file("in.txt"), c.content);
        std::string text = "stale";
        EXPECT_EQ(FileOperation::loadFile(file("in.txt"), text), 0);
        EXPECT_EQ(text, c.expected);
    }
    // On failure the output argument keeps its earlier value, so a caller must look at the code
    // and not at the text.
    std::string text = "kept";
    EXPECT_EQ(FileOperation::loadFile(file("missing.txt"), text), 0x00010B06);
    EXPECT_EQ(text, "kept");
    auto r = raised();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "Load file error");
    EXPECT_EQ(r[0].detail, "missing.txt");
}

TEST_F(FileOperationTest, LoadFileRefusesWhatIsNoRegularFileWithItsReason) {
    // A blocking open of the FIFO would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(file("folder").c_str(), 0755), 0);
    // Folders and other special files get a wording of their own, while a missing file is
    // described by the system's message. The raised error's detail holds just the name, so the
    // reason reaches the caller through the pointer.
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"fifo", "is not a regular file"},
        {"folder", "is a folder"},
        {"missing.txt", "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string text = "kept";
        std::string reason;
        EXPECT_EQ(FileOperation::loadFile(file(c.name), text, &reason), 0x00010B06) << c.name;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(text, "kept");
        auto r = raised();
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].detail, c.name);
    }
}

// The bound holds for what is read: a caller whose reply can carry only so
// much reads no more than that.
TEST_F(FileOperationTest, LoadFileReadsAtMostItsBound) {
    // The file has exactly 10 bytes, nine digits and a newline. The bound is inclusive: 10 loads
    // it and 9 refuses it. A bound of 0 is a real bound, not a sign for "unlimited".
    writeText(file("ten.txt"), "123456789\n");
    struct Case {
        std::size_t limit;
        int status;
        const char* text;
        const char* reason;
    } cases[] = {
        {10, 0, "123456789\n", ""},
        {9, 0x00010B06, "kept", "is larger than 9 bytes"},
        {0, 0x00010B06, "kept", "is larger than 0 bytes"},
    };
    for (const Case& c : cases) {
        std::string text = "kept";
        std::string reason;
        EXPECT_EQ(FileOperation::loadFile(file("ten.txt"), text, &reason, c.limit), c.status) << c.limit;
        EXPECT_EQ(text, c.text) << c.limit;
        EXPECT_EQ(reason, c.reason) << c.limit;
        raised();
    }
}

TEST_F(FileOperationTest, AppendFileRefusesAFifoWithItsReason) {
    // A blocking open for writing would wait for a reader that never comes;
    // with a reader there, the FIFO is still no file to append to.
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    // Without a reader, a non-blocking open for writing fails with a system error; with one, it
    // succeeds. Both paths must end in the same code and reason.
    for (const bool withReader : {false, true}) {
        // O_NONBLOCK lets the reading end open at once although there is no writer yet.
        const int reader = withReader ? ::open(file("fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::string reason;
        EXPECT_EQ(FileOperation::appendFile(file("fifo"), "x", &reason), 0x00010B09) << withReader;
        EXPECT_EQ(reason, "is not a regular file");
        if (reader >= 0) ::close(reader);
        auto r = raised();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].detail, "fifo");
    }
}

TEST_F(FileOperationTest, LoadFileCarriesZeroBytes) {
    // The length is given because a string built from the bare literal would end at the first zero
    // byte.
    writeText(file("zero.bin"), std::string("a\0b\n\0", 5));
    std::string text;
    EXPECT_EQ(FileOperation::loadFile(file("zero.bin"), text), 0);
    // The last of the 5 bytes is a zero and not a newline, so the line rule adds one and the
    // result has 6.
    EXPECT_EQ(text, std::string("a\0b\n\0\n", 6));
}

TEST_F(FileOperationTest, ExistenceAndSize) {
    writeText(file("d/f.bin"), std::string(10, 'x'));
    ASSERT_EQ(symlink(file("d").c_str(), file("link").c_str()), 0);
    // Despite the name, a folder satisfies fileIsExist too.
    EXPECT_EQ(FileOperation::fileIsExist(file("d")), 0);
    EXPECT_EQ(FileOperation::fileIsExist(file("d/f.bin")), 0);
    EXPECT_EQ(FileOperation::fileIsExist(file("nope")), -1);
    EXPECT_EQ(FileOperation::folerIsExist(file("d")), 0);
    // The folder query separates its failures: -1 for something that is not a folder, -2 for
    // nothing there. A link to a folder counts as a folder.
    EXPECT_EQ(FileOperation::folerIsExist(file("d/f.bin")), -1);
    EXPECT_EQ(FileOperation::folerIsExist(file("nope")), -2);
    EXPECT_EQ(FileOperation::folerIsExist(file("link")), 0);
    EXPECT_EQ(FileOperation::fileSize(file("d/f.bin")), 10);
    // A missing file reports size 0 and raises nothing, so a size of 0 alone does not tell an
    // empty file from a missing one.
    EXPECT_EQ(FileOperation::fileSize(file("nope")), 0);
    EXPECT_TRUE(raised().empty());
}

TEST_F(FileOperationTest, FolderSizeSkipsHiddenFolders) {
    writeText(file("s/a"), std::string(100, 'a'));
    writeText(file("s/.hidden"), std::string(7, 'h'));
    writeText(file("s/sub/b"), std::string(20, 'b'));
    writeText(file("s/.git/big"), std::string(1000, 'g'));
    ASSERT_EQ(symlink(file("s/a").c_str(), file("s/lnk").c_str()), 0);
    // 100 + 7 + 20 = 127: the hidden file counts, while the 1000 bytes in the hidden folder do
    // not. The link adds nothing; following it would give 227.
    EXPECT_EQ(FileOperation::folderSize(file("s")), 127);
    EXPECT_EQ(FileOperation::folderSize(file("missing")), 0);
}

}}  // namespace BRIX_UNITY_ID, namespace
