#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "FsTestSupport.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FsDetail.h"
#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "FileScope.h"
#include "FileSizeLimit.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::FileOperation;
using rc::control::GlobalValue;
using rc::control::runProgram;
using brix::test::readText;
using brix::test::writeText;

namespace {

bool exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> members(const std::string& archive) {
    std::string out;
    EXPECT_EQ(runProgram({"tar", "-t", "-f", archive}, out), 0);
    std::vector<std::string> list = split(out, '\n');
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<std::string> entries(const std::string& dir) {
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

// Names that a shell would read as something else.
const char* const kOddNames[] = {"a b\"c'd$HOME;e`id`*|&>x", "-dash"};

}  // namespace

class FileArchiveTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        mkdir(file(".temp").c_str(), 0755);
    }
};

TEST_F(FileArchiveTest, CopyFolderAndDeleteDirectory) {
    writeText(file("src/a"), "A");
    writeText(file("src/sub/b"), "B");
    EXPECT_EQ(FileOperation::copyFolder(file("src"), file("copy")), 0);
    EXPECT_EQ(readText(file("copy/sub/b")), "B");
    EXPECT_EQ(FileOperation::copyFolder(file("src"), file("copy")), 0);  // into the existing folder
    EXPECT_EQ(readText(file("copy/src/a")), "A");

    EXPECT_EQ(FileOperation::copyFolder(file("missing"), file("c2")), 0x00010B03);
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "Copy folder error");
    EXPECT_STREQ(errs[0].detail, "missing to c2");

    writeText(file("plain"), "keep");
    EXPECT_EQ(FileOperation::deleteDirectory(file("plain"), true), 0x00010B04);
    EXPECT_EQ(readText(file("plain")), "keep");
    errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "Types do not match");
    EXPECT_EQ(FileOperation::deleteDirectory(file("copy"), true), 0);
    EXPECT_FALSE(exists(file("copy")));
}

TEST_F(FileArchiveTest, ExportDirectoryDeliversAGzipArchive) {
    writeText(file("data/logs_old/logs/one.log"), "1");
    writeText(file("usb/.keep"), "");
    ASSERT_EQ(FileOperation::exportDirectory(file("data/logs_old/logs"), file("usb/logs.tar.gz")), 0);
    EXPECT_EQ(members(file("usb/logs.tar.gz")), (std::vector<std::string>{"logs/", "logs/one.log"}));
    EXPECT_EQ(runProgram({"gzip", "-t", file("usb/logs.tar.gz")}), 0);
    EXPECT_FALSE(exists(file(".temp/logs.tar.gz")));
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(static_cast<int>(GlobalValue::s_progress.load()), 100);
    EXPECT_EQ(GlobalValue::s_progress_string, "");
}

TEST_F(FileArchiveTest, ExportDirectoryFailures) {
    GlobalValue::s_progress_type = 3;
    EXPECT_EQ(FileOperation::exportDirectory("nofolder", file("usb/x.tgz")), -1);
    EXPECT_EQ(FileOperation::exportDirectory(file("x"), "x.tgz"), -1);
    EXPECT_EQ(GlobalValue::s_progress_type.load(), 3);
    EXPECT_TRUE(fstest::drainErrors().empty());

    writeText(file("usb/.keep"), "");
    EXPECT_EQ(FileOperation::exportDirectory(file("missing"), file("usb/m.tgz")), 0x00010B08);
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "Export directory error");
    EXPECT_EQ(std::string(errs[0].detail), "Compress file fail:" + file("missing"));
    EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
    EXPECT_EQ(GlobalValue::s_progress_string, "");
}

TEST_F(FileArchiveTest, ExportDirectory2PacksTheContent) {
    writeText(file("f/a"), "a");
    writeText(file("f/b/c"), "c");
    ASSERT_EQ(FileOperation::exportDirectory2(file("f"), file("out.tar")), 0);
    EXPECT_EQ(members(file("out.tar")), (std::vector<std::string>{"./", "./a", "./b/", "./b/c"}));
    EXPECT_EQ(FileOperation::exportDirectory2(file("missing"), file("o2.tar")), 0x00010B08);
}

TEST_F(FileArchiveTest, ImportUnpacksAndRemovesTheCopy) {
    writeText(file("pack/prog/main.lua"), "print(1)");
    mkdir(file("in").c_str(), 0755);
    ASSERT_EQ(runProgram({"tar", "-c", "-z", "-f", file("in/prog.tar.gz"), "-C", file("pack"), "prog"}), 0);
    mkdir(file("dest").c_str(), 0755);
    ASSERT_EQ(FileOperation::importCompressedFile(file("in/prog.tar.gz"), file("dest")), 0);
    EXPECT_EQ(readText(file("dest/prog/main.lua")), "print(1)");
    EXPECT_EQ(entries(file("dest")), std::vector<std::string>{"prog"});
}

TEST_F(FileArchiveTest, CorruptArchiveLeavesNoCopy) {
    writeText(file("in/bad.tar.gz"), "this is not an archive");
    mkdir(file("dest").c_str(), 0755);
    EXPECT_EQ(FileOperation::importCompressedFile(file("in/bad.tar.gz"), file("dest")), 0x00010B09);
    EXPECT_TRUE(entries(file("dest")).empty());
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "import compressed file error");
    EXPECT_EQ(std::string(errs[0].detail), "Extract file fail:" + file("in/bad.tar.gz"));
}

// Archives whose members would land outside the target folder are refused
// whole: nothing is unpacked, nothing outside changes.
TEST_F(FileArchiveTest, ImportRefusesMembersLeadingOutside) {
    writeText(file("outside/victim"), "safe");
    mkdir(file("in").c_str(), 0755);
    writeText(file("w/d/evil"), "pwned");
    ASSERT_EQ(symlink(file("outside").c_str(), file("w/abs-link").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", file("w/d/rel-link").c_str()), 0);

    struct Case {
        const char* name;
        std::vector<std::string> tarArgs;  // run in folder w
    } cases[] = {
        {"dotdot", {"-P", "-c", "-f", file("in/a.tar"), "d/../../outside/victim"}},
        {"absolute", {"-P", "-c", "-f", file("in/a.tar"), file("outside/victim")}},
        {"absolute link", {"-c", "-f", file("in/a.tar"), "abs-link"}},
        {"relative link out", {"-c", "-f", file("in/a.tar"), "d/rel-link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"tar", "-C", file("w")};
        args.insert(args.end(), c.tarArgs.begin(), c.tarArgs.end());
        ASSERT_EQ(runProgram(args), 0);
        rmdir(file("dest").c_str());
        mkdir(file("dest").c_str(), 0755);
        EXPECT_EQ(FileOperation::importCompressedFile(file("in/a.tar"), file("dest")), 0x00010B09);
        EXPECT_TRUE(entries(file("dest")).empty());
        EXPECT_EQ(readText(file("outside/victim")), "safe");
        EXPECT_EQ(entries(file("outside")), std::vector<std::string>{"victim"});
        unlink(file("in/a.tar").c_str());
        fstest::drainErrors();
    }
}

TEST_F(FileArchiveTest, ImportDoesNotWriteThroughAnExistingLink) {
    writeText(file("outside/victim"), "safe");
    mkdir(file("dest").c_str(), 0755);
    ASSERT_EQ(symlink(file("outside").c_str(), file("dest/sub").c_str()), 0);
    writeText(file("w/sub/victim"), "pwned");
    ASSERT_EQ(runProgram({"tar", "-C", file("w"), "-c", "-f", file("a.tar"), "sub/victim"}), 0);
    EXPECT_EQ(FileOperation::importCompressedFile(file("a.tar"), file("dest")), 0x00010B09);
    EXPECT_EQ(readText(file("outside/victim")), "safe");
}

TEST_F(FileArchiveTest, ImportKeepsInsideLinks) {
    writeText(file("w/data/x"), "x");
    ASSERT_EQ(symlink("data/x", file("w/alias").c_str()), 0);
    ASSERT_EQ(runProgram({"tar", "-C", file("w"), "-c", "-f", file("ok.tar"), "data", "alias"}), 0);
    mkdir(file("dest").c_str(), 0755);
    ASSERT_EQ(FileOperation::importCompressedFile(file("ok.tar"), file("dest")), 0);
    EXPECT_EQ(readText(file("dest/alias")), "x");
}

// Blanks, quotes, '$', ';' and a leading '-' are plain characters of a name
// for every folder and archive operation; nothing beside the target changes.
TEST_F(FileArchiveTest, OddNamesArePlainNames) {
    for (const char* odd : kOddNames) {
        SCOPED_TRACE(odd);
        const std::string name = odd;
        const std::string area = file("area");
        writeText(area + "/sentinel", "s");
        writeText(area + "/" + name + "/inner " + name, "content");

        EXPECT_EQ(FileOperation::copyFolder(area + "/" + name, area + "/copy " + name), 0);
        EXPECT_EQ(readText(area + "/copy " + name + "/inner " + name), "content");

        mkdir((area + "/out").c_str(), 0755);
        EXPECT_EQ(FileOperation::exportDirectory(area + "/" + name, area + "/out/" + name + ".tgz"), 0);
        EXPECT_EQ(FileOperation::exportDirectory2(area + "/" + name, area + "/out/" + name + ".tar"), 0);
        mkdir((area + "/in " + name).c_str(), 0755);
        EXPECT_EQ(FileOperation::importCompressedFile(area + "/out/" + name + ".tgz", area + "/in " + name), 0);
        EXPECT_EQ(readText(area + "/in " + name + "/" + name + "/inner " + name), "content");

        EXPECT_EQ(FileOperation::deleteDirectory(area + "/" + name, true), 0);
        EXPECT_FALSE(exists(area + "/" + name));
        EXPECT_EQ(readText(area + "/sentinel"), "s");
        EXPECT_EQ(entries(area), (std::vector<std::string>{"copy " + name, "in " + name, "out", "sentinel"}));
        EXPECT_EQ(FileOperation::deleteDirectory(area, true), 0);
        EXPECT_TRUE(fstest::drainErrors().empty());
    }
    EXPECT_EQ(entries(file(".temp")), std::vector<std::string>{});
}

TEST_F(FileArchiveTest, ConfinePathRefusesEscapes) {
    writeText(file("root/in/x"), "");
    writeText(file("elsewhere/y"), "");
    ASSERT_EQ(symlink(file("elsewhere").c_str(), file("root/out").c_str()), 0);
    ASSERT_EQ(symlink("in", file("root/inlink").c_str()), 0);
    struct Case {
        const char* name;
        bool ok;
        const char* joined;
    } cases[] = {
        {"in/x", true, "in/x"},
        {"./in//x", true, "in/x"},
        {"new file; rm -rf $HOME", true, "new file; rm -rf $HOME"},
        {"inlink/x", true, "inlink/x"},
        {"../elsewhere/y", false, ""},
        {"in/../../elsewhere", false, ""},
        {"/etc/passwd", false, ""},
        {"out/y", false, ""},
        {"out", false, ""},
        {"", false, ""},
        {".", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "unchanged";
        EXPECT_EQ(FileOperation::confinePath(file("root"), c.name, out), c.ok);
        EXPECT_EQ(out, c.ok ? file("root") + "/" + c.joined : "unchanged");
    }
}

// ---- crafted archives ----

namespace {

using rc::control::ArchiveImport;

// One member of a crafted archive: 'd' folder, 'f' file (text is its
// content), 'l' symbolic link and 'h' hard link (text is the target),
// 'c' character device, 'p' fifo.
struct Entry {
    char type;
    std::string name;
    std::string text;
    unsigned perm = 0644;
};

void writeArchive(const std::string& path, const std::vector<Entry>& entries, bool gzip = false) {
    archive* a = archive_write_new();
    ASSERT_NE(a, nullptr);
    // GNU format keeps names as raw bytes, whatever the test's locale.
    archive_write_set_format_gnutar(a);
    if (gzip) archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.perm);
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.type) {
            case 'd': archive_entry_set_filetype(entry, AE_IFDIR); archive_entry_set_perm(entry, 0755); break;
            case 'f':
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.text.size()));
                break;
            case 'l': archive_entry_set_filetype(entry, AE_IFLNK); archive_entry_set_symlink(entry, e.text.c_str()); break;
            case 'h':
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.text.c_str());
                archive_entry_set_size(entry, 0);
                break;
            case 'c': archive_entry_set_filetype(entry, AE_IFCHR); archive_entry_set_rdev(entry, makedev(1, 3)); break;
            case 'p': archive_entry_set_filetype(entry, AE_IFIFO); break;
            default: FAIL() << "unknown member type " << e.type;
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name << ": " << archive_error_string(a);
        if (e.type == 'f' && !e.text.empty()) {
            ASSERT_EQ(archive_write_data(a, e.text.data(), e.text.size()), static_cast<la_ssize_t>(e.text.size()));
        }
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// Every entry below `dir`, as relative paths, links not followed.
void walk(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    for (const std::string& n : entries(dir)) {
        const std::string path = rel.empty() ? n : rel + "/" + n;
        out.push_back(path);
        struct stat st {};
        if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(dir + "/" + n, path, out);
    }
}

std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> out;
    walk(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The target folder is <home>/area/dest; <home>/area/outside stands beside it
// with one file, and the area itself must not gain anything either.
class CraftedArchiveTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        writeText(file("area/outside/victim"), "safe");
        mkdir(file("area/dest").c_str(), 0755);
    }
    std::string dest() const { return file("area/dest"); }
    void expectOutsideUntouched() const {
        EXPECT_EQ(entries(file("area")), (std::vector<std::string>{"dest", "outside"}));
        EXPECT_EQ(tree(file("area/outside")), std::vector<std::string>{"victim"});
        EXPECT_EQ(readText(file("area/outside/victim")), "safe");
    }
};

TEST_F(CraftedArchiveTest, RefusedArchivesLeaveNothingBehind) {
    // Each archive first makes a folder and a file that would be accepted,
    // so a refusal found late must still leave the target empty.
    const std::vector<Entry> accepted = {{'d', "made/", ""}, {'f', "made/file", "x"}, {'l', "made/self", "file"}};
    // The refusal names the member that broke the rules.
    struct Case {
        const char* name;
        std::vector<Entry> members;
        std::string culprit;
    } cases[] = {
        {"link chain climbing out",
         {{'l', "s1", "."}, {'l', "s2", "s1/.."}, {'l', "out", "s2/../outside"}, {'f', "out/victim", "pwned"}}, "s2"},
        {"link chain written through",
         {{'l', "s1", "."}, {'l', "s2", "s1/.."}, {'f', "s2/outside/victim", "pwned"}}, "s2"},
        {"later link changes an earlier one", {{'l', "l", "a/../outside"}, {'l', "a", "."}}, "l"},
        {"absolute name", {{'f', file("area/outside/victim"), "pwned"}}, file("area/outside/victim")},
        {"absolute folder name", {{'d', "/tmp/", ""}}, "/tmp/"},
        {"dot-dot name", {{'f', "../outside/victim", "pwned"}}, "../outside/victim"},
        {"dot-dot inside a name", {{'f', "made/../../outside/new", "pwned"}}, "made/../../outside/new"},
        {"symlink to outside then a file through it", {{'l', "esc", "../outside"}, {'f', "esc/victim", "pwned"}}, "esc"},
        {"absolute symlink", {{'l', "abs", file("area/outside")}}, "abs"},
        {"absolute symlink to inside", {{'l', "abs", file("area/dest/made")}}, "abs"},
        {"hard link to outside", {{'h', "hard", "../outside/victim"}}, "hard"},
        {"hard link through a folder link", {{'l', "up", "made/.."}, {'h', "hard", "up/../outside/victim"}}, "hard"},
        {"symlink to a file outside", {{'l', "rel", "../outside/victim"}}, "rel"},
        {"hard link to a symlink inside", {{'h', "hard", "made/self"}}, "hard"},
        {"hard link to a missing file", {{'h', "hard", "made/none"}}, "hard"},
        {"character device", {{'c', "null", ""}}, "null"},
        {"fifo", {{'p', "pipe", ""}}, "pipe"},
        {"file replacing a link", {{'f', "made/self", "pwned"}}, "made/self"},
        {"link replacing a file", {{'l', "made/file", "."}}, "made/file"},
        {"file over a folder", {{'f', "made", "x"}}, "made"},
        {"file below a file", {{'f', "made/file/sub", "x"}}, "made/file/sub"},
        {"link loop used as a folder", {{'l', "loop", "loop"}, {'f', "loop/x", "x"}}, "loop/x"},
        // A name is shown in printable ASCII and cut short: it comes from
        // the archive and goes into replies.
        {"fifo named outside ASCII", {{'p', "p\xc3\xa9\x01", ""}}, "p???"},
        {"fifo of a long name", {{'p', std::string(200, 'n'), ""}}, std::string(120, 'n') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> members = accepted;
        members.insert(members.end(), c.members.begin(), c.members.end());
        for (bool gzip : {false, true}) {
            writeArchive(file("in.tar"), members, gzip);
            std::string why;
            EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest(), &why), ArchiveImport::Result::Refused);
            EXPECT_EQ(why.rfind("the archive's member \"" + c.culprit + "\" ", 0), 0u) << why;
            EXPECT_EQ(tree(dest()), std::vector<std::string>{});
            expectOutsideUntouched();
        }
        EXPECT_EQ(FileOperation::importCompressedFile(file("in.tar"), dest()), 0x00010B09);
        EXPECT_EQ(tree(dest()), std::vector<std::string>{});
        fstest::drainErrors();
    }
}

// An archive of a few bytes whose file inflates to more than the target's
// file system can take is refused at its header, before anything is written;
// the same archive with a file that fits is unpacked. The file is sparse so
// that the test itself needs no space: GNU tar keeps only its size.
TEST_F(CraftedArchiveTest, AnArchiveThatUnpacksToMoreThanFitsIsRefused) {
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dest().c_str(), &fs), 0);
    const auto free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    const struct {
        const char* name;
        std::uint64_t size;
        ArchiveImport::Result result;
    } cases[] = {
        {"more than the free space", free + (std::uint64_t{1} << 30), ArchiveImport::Result::Refused},
        {"a file that fits", 4096, ArchiveImport::Result::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mkdir(file("bomb").c_str(), 0755);
        ASSERT_TRUE(writeText(file("bomb/huge"), ""));
        ASSERT_EQ(::truncate(file("bomb/huge").c_str(), static_cast<off_t>(c.size)), 0);
        ASSERT_EQ(runProgram({"tar", "--sparse", "-c", "-z", "-f", file("bomb.tgz"), "-C", file("bomb"), "huge"}), 0);
        ASSERT_EQ(::unlink(file("bomb/huge").c_str()), 0);
        EXPECT_EQ(ArchiveImport::unpack(file("bomb.tgz"), dest()), c.result);
        EXPECT_EQ(tree(dest()), c.result == ArchiveImport::Result::Done ? std::vector<std::string>{"huge"}
                                                                        : std::vector<std::string>{});
        expectOutsideUntouched();
        ::unlink(file("area/dest/huge").c_str());
    }
}

// A small compressed archive may ask for names that take gigabytes to
// check: long names and link targets by the ten thousand,
// or names of two thousand folders, each of which the check keeps by its
// whole path. Such an archive is refused while it is read, nothing written;
// as many of the same long names as a real archive could hold are unpacked.
TEST_F(CraftedArchiveTest, AnArchiveWhoseNamesTakeTooMuchToCheckIsRefused) {
    constexpr std::size_t kBound = std::size_t{64} << 20;
    // Names and targets of parts of 250 bytes; the absolute names stay
    // within what the system takes, so that the accepted ones can be read.
    constexpr std::size_t kLength = 3000;
    const auto spelled = [](char letter, const std::string& last) {
        const std::string part(250, letter);
        std::string path = part;
        while (kLength - path.size() - 1 > part.size()) path += "/" + part;
        std::string end = last;
        end.resize(kLength - path.size() - 1, letter);
        return path + "/" + end;
    };
    const std::string target = spelled('t', "");  // dangling, below the link's folder
    const auto longLinks = [&](std::size_t count) {
        std::vector<Entry> links;
        for (std::size_t i = 0; i < count; ++i) links.push_back({'l', spelled('f', std::to_string(i) + "-"), target});
        return links;
    };
    // The n entries on the way to and at a name of n short parts have paths
    // of at least 2, 4, ... 2n bytes (with their slash) below the target's:
    // n(n + 1) bytes for each name. The deepest that keeps a whole path
    // within what the system takes (a longer one is refused for that).
    char* real = ::realpath(dest().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::size_t rootLength = std::string(real).size();
    std::free(real);
    const auto deep = [rootLength] {
        const std::size_t kDepth = (PATH_MAX - 1 - rootLength - 8) / 2;
        std::vector<Entry> names;
        for (std::size_t i = 0; i < kBound / (kDepth * (kDepth + 1)) + 1; ++i) {
            std::string name = std::to_string(i);
            for (std::size_t d = 1; d < kDepth; ++d) name += "/d";
            names.push_back({'f', name, ""});
        }
        return names;
    };

    const std::string refusal = "the archive's names and link targets take more than 64 MiB to check";
    // Each row's members are made when it runs: together they would take
    // more than the unpacker may.
    const struct {
        const char* name;
        std::function<std::vector<Entry>()> members;
        bool refused;
    } cases[] = {
        {"names and link targets that alone take more than the bound",
         [&] { return longLinks(kBound / (2 * kLength) + 1); }, true},
        {"names of thousands of folders", deep, true},
        {"an eighth of the bound in names and link targets", [&] { return longLinks(kBound / (16 * kLength)); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Entry> members = c.members();
        writeArchive(file("names.tgz"), members, true);
        std::string why;
        const ArchiveImport::Result result = ArchiveImport::unpack(file("names.tgz"), dest(), &why);
        expectOutsideUntouched();
        if (c.refused) {
            EXPECT_EQ(result, ArchiveImport::Result::Refused);
            EXPECT_EQ(why, refusal);
            // the top alone: a tree of such names would not be readable in a report
            EXPECT_EQ(entries(dest()).size(), 0u);
            continue;
        }
        ASSERT_EQ(result, ArchiveImport::Result::Done) << why;
        const std::string& last = members.back().name;
        std::string read(kLength + 1, '\0');
        const ssize_t n = ::readlink((dest() + "/" + last).c_str(), read.data(), read.size());
        ASSERT_GT(n, 0);
        read.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(read, target);
        // the folders on the way and every link
        const std::size_t folders = std::count(last.begin(), last.end(), '/');
        EXPECT_EQ(tree(dest()).size(), folders + members.size());
    }
}

// Links already in the target folder count as the archive's own do.
TEST_F(CraftedArchiveTest, LinksOnDiskAreResolvedToo) {
    ASSERT_EQ(symlink("..", (dest() + "/up").c_str()), 0);
    ASSERT_EQ(symlink(file("area/outside").c_str(), (dest() + "/abs").c_str()), 0);
    ASSERT_EQ(symlink(file("area/dest").c_str(), (dest() + "/self").c_str()), 0);
    const std::vector<std::string> before = tree(dest());
    struct Case {
        const char* name;
        std::vector<Entry> members;
    } cases[] = {
        {"file through a relative link", {{'f', "up/outside/victim", "pwned"}}},
        {"file through an absolute link", {{'f', "abs/victim", "pwned"}}},
        {"new link through a link", {{'l', "self/x", "../up/outside"}}},
        {"hard link through a link", {{'h', "hard", "abs/victim"}}},
        {"folder over a link", {{'d', "self/", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeArchive(file("in.tar"), c.members);
        EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest()), ArchiveImport::Result::Refused);
        EXPECT_EQ(tree(dest()), before);
        EXPECT_EQ(readText(file("area/outside/victim")), "safe");
    }
    // an absolute link that leads back inside is followed like any other
    writeArchive(file("in.tar"), {{'f', "self/made", "inside"}});
    EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest()), ArchiveImport::Result::Done);
    EXPECT_EQ(readText(dest() + "/made"), "inside");
}

TEST_F(CraftedArchiveTest, GoodArchiveWithInternalLinksIsUnpacked) {
    const std::vector<Entry> members = {
        {'d', "./", ""},
        {'d', "data/", ""},
        {'f', "data/x", "x content"},
        {'f', "data/run", "#!/bin/sh\n", 04755},
        {'l', "alias", "data/x"},
        {'l', "data/back", "../data/x"},
        {'l', "d2", "data"},
        {'f', "d2/y", "written through an inside link"},
        {'h', "hx", "data/x"},
        {'l', "s1", "."},
        {'f', "s1/z", "z"},
        {'l', "later", "future/f"},  // dangling until the folder below is made
        {'d', "future/", ""},
        {'f', "future/f", "f"},
        {'f', "deep/er/new", "folders on the way are made"},
        {'f', "caf\xc3\xa9 \"q\" $x;", "odd name"},
    };
    writeArchive(file("good.tar.gz"), members, true);
    ASSERT_EQ(FileOperation::importCompressedFile(file("good.tar.gz"), dest()), 0);
    EXPECT_TRUE(fstest::drainErrors().empty());
    expectOutsideUntouched();

    EXPECT_EQ(tree(dest()), (std::vector<std::string>{"alias", "caf\xc3\xa9 \"q\" $x;", "d2", "data", "data/back",
                                                      "data/run", "data/x", "data/y", "deep", "deep/er",
                                                      "deep/er/new", "future", "future/f", "hx", "later", "s1",
                                                      "z"}));
    EXPECT_EQ(readText(dest() + "/alias"), "x content");
    EXPECT_EQ(readText(dest() + "/data/back"), "x content");
    EXPECT_EQ(readText(dest() + "/data/y"), "written through an inside link");
    EXPECT_EQ(readText(dest() + "/z"), "z");
    EXPECT_EQ(readText(dest() + "/later"), "f");
    EXPECT_EQ(readText(dest() + "/deep/er/new"), "folders on the way are made");
    struct stat x {}, hx {}, run {}, link {};
    ASSERT_EQ(lstat((dest() + "/data/x").c_str(), &x), 0);
    ASSERT_EQ(lstat((dest() + "/hx").c_str(), &hx), 0);
    EXPECT_EQ(x.st_ino, hx.st_ino);
    ASSERT_EQ(lstat((dest() + "/d2").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // no set-user bit from an archive; the rest of the rights as the umask allows
    ASSERT_EQ(lstat((dest() + "/data/run").c_str(), &run), 0);
    EXPECT_EQ(run.st_mode & 07777, 0755 & ~rc::control::fsdetail::processUmask());
    EXPECT_EQ(x.st_uid, geteuid());
}

TEST_F(CraftedArchiveTest, AFileInTheArchiveReplacesAnExistingFile) {
    writeText(dest() + "/keep", "old");
    writeText(dest() + "/other", "untouched");
    writeArchive(file("in.tar"), {{'f', "keep", "new"}, {'d', "./", ""}});
    EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest()), ArchiveImport::Result::Done);
    EXPECT_EQ(readText(dest() + "/keep"), "new");
    EXPECT_EQ(readText(dest() + "/other"), "untouched");
}

namespace {

// A tar header block as POSIX lays it out: name, octal fields, checksum.
std::string tarHeader(const std::string& name, char type, std::uint64_t size) {
    std::string h(512, '\0');
    const auto octal = [&h](std::size_t at, std::size_t width, std::uint64_t value) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
        h.replace(at, width - 1, buf);
    };
    h.replace(0, name.size(), name);
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, 1700000000);
    h[156] = type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (const char c : h) sum += static_cast<unsigned char>(c);
    octal(148, 7, sum);
    return h;
}

std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

// A regular member as tar writes one.
std::string tarFile(const std::string& name, const std::string& text) {
    return tarHeader(name, '0', text.size()) + padded(text);
}

// A member in the sparse form of GNU tar's pax headers: `size` is the size
// the file claims, `data` what the archive stores, placed at offset 0 by
// the sparse map whatever its length.
std::string tarSparse(const std::string& name, std::uint64_t size, const std::string& data) {
    std::string records;
    for (const std::string& kv : {"GNU.sparse.size=" + std::to_string(size), std::string("GNU.sparse.numblocks=1"),
                                  "GNU.sparse.map=0," + std::to_string(data.size())}) {
        // A record's length counts its own digits.
        std::size_t len = kv.size() + 3;
        while (std::to_string(len).size() + kv.size() + 2 != len) ++len;
        records += std::to_string(len) + " " + kv + "\n";
    }
    return tarHeader("PaxHeaders/" + name, 'x', records.size()) + padded(records) + tarHeader(name, '0', data.size()) +
           padded(data);
}

std::string tarEnd() { return std::string(1024, '\0'); }

}  // namespace

// A sparse member's map may place more data than the size it claims, the
// size the room on the file system was checked against: a few bytes of
// gzip would then fill the disk before the size cut the file back. Such an
// archive fails at that member with the reason, and leaves the folder as it
// was: what it made is removed and the files it replaced are put back.
TEST_F(CraftedArchiveTest, DataPastAMembersSizeFailsAndPutsReplacedFilesBack) {
    writeText(dest() + "/keep", "old");
    mkdir((dest() + "/sub").c_str(), 0755);
    writeText(dest() + "/sub/also", "old too");
    const std::string bomb = tarSparse("bomb", 1, std::string(64 * 1024, 'z'));
    struct Case {
        const char* name;
        std::string archive;
        ArchiveImport::Result result;
    } cases[] = {
        {"data past the size, after replacing files",
         tarFile("keep", "new") + tarFile("made/f", "x") + tarFile("sub/also", "new too") + tarFile("keep", "newer") + bomb,
         ArchiveImport::Result::Failed},
        {"the same data within its size", tarFile("keep", "new") + tarSparse("bomb", 64 * 1024, std::string(64 * 1024, 'z')),
         ArchiveImport::Result::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file("in.tar"), c.archive + tarEnd());
        std::string why;
        EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest(), &why), c.result);
        if (c.result == ArchiveImport::Result::Done) {
            EXPECT_EQ(readText(dest() + "/keep"), "new");
            EXPECT_EQ(readText(dest() + "/bomb"), std::string(64 * 1024, 'z'));
            continue;
        }
        EXPECT_EQ(why, "the archive's member \"bomb\" holds data past its size");
        EXPECT_EQ(tree(dest()), (std::vector<std::string>{"keep", "sub", "sub/also"}));
        EXPECT_EQ(readText(dest() + "/keep"), "old");
        EXPECT_EQ(readText(dest() + "/sub/also"), "old too");
        expectOutsideUntouched();
    }
}

// A full file system in the midst of an unpack: the unpack fails naming
// the member it could not write and the system's reason, and the folder is
// as it was before.
TEST_F(CraftedArchiveTest, AWriteThatFailsNamesTheMemberAndTheSystemsReason) {
    writeText(dest() + "/keep", "old");
    writeArchive(file("in.tar"), {{'f', "keep", "new"}, {'f', "made/f", "x"}, {'f', "big", std::string(64 * 1024, 'z')}});
    std::string why;
    std::string taskWhy;
    ArchiveImport::Result result;
    int code;
    {
        brix::test::FileSizeLimit full(16 * 1024);
        ASSERT_TRUE(full.set());
        result = ArchiveImport::unpack(file("in.tar"), dest(), &why);
        code = FileOperation::importCompressedFile(file("in.tar"), dest(), &taskWhy);
    }
    EXPECT_EQ(result, ArchiveImport::Result::Failed);
    const std::string expected = std::string("the archive's member \"big\" could not be written: ") + std::strerror(EFBIG);
    EXPECT_EQ(why, expected);
    EXPECT_EQ(code, 0x00010B09);
    EXPECT_EQ(taskWhy, expected);
    EXPECT_EQ(tree(dest()), std::vector<std::string>{"keep"});
    EXPECT_EQ(readText(dest() + "/keep"), "old");
    expectOutsideUntouched();
    fstest::drainErrors();
}

// The folder's own path counts: a member whose whole path would pass what
// the system takes is refused with that reason, one at the bound is unpacked.
TEST_F(CraftedArchiveTest, AMemberWhosePathPassesTheSystemsBoundIsRefusedWithTheReason) {
    const std::size_t bound = PATH_MAX - 1;
    char* real = ::realpath(dest().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::size_t root = std::string(real).size();
    std::free(real);
    // Folders of 200 letters down to a last name that makes the whole path
    // (the folder, "/", the name) `length` bytes long.
    const auto nameOfPath = [root](std::size_t length) {
        std::string name;
        std::size_t left = length - root - 1;
        while (left > 201) {
            name += std::string(200, 'd') + "/";
            left -= 201;
        }
        return name + std::string(left, 'f');
    };
    struct Case {
        const char* name;
        std::size_t length;
        ArchiveImport::Result result;
    } cases[] = {
        {"at the bound", bound, ArchiveImport::Result::Done},
        {"one byte past it", bound + 1, ArchiveImport::Result::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = nameOfPath(c.length);
        ASSERT_LE(name.size(), bound);  // the name alone is one the system takes
        writeArchive(file("in.tar"), {{'f', name, "x"}});
        std::string why;
        EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest(), &why), c.result);
        if (c.result == ArchiveImport::Result::Done) {
            EXPECT_EQ(readText(dest() + "/" + name), "x");
            ASSERT_EQ(FileOperation::deleteDirectory(dest() + "/" + name.substr(0, 200), true), 0);
            continue;
        }
        EXPECT_EQ(why, "the archive's member \"" + name.substr(0, 120) + "...\" would have a path longer than " +
                           std::to_string(bound) + " bytes in the folder");
        EXPECT_EQ(tree(dest()), std::vector<std::string>{});
        std::string taskWhy;
        EXPECT_EQ(FileOperation::importCompressedFile(file("in.tar"), dest(), &taskWhy), 0x00010B09);
        EXPECT_EQ(taskWhy, why);
        expectOutsideUntouched();
    }
    fstest::drainErrors();
}

TEST_F(CraftedArchiveTest, UnreadableArchivesWriteNothing) {
    writeArchive(file("whole.tar"), {{'f', "a", std::string(20000, 'a')}, {'f', "b", "b"}});
    std::string whole = readText(file("whole.tar"));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"not an archive", "plain text"},
        {"cut in the first member", whole.substr(0, 4096)},
        {"cut in the second member", whole.substr(0, 21000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file("in.tar"), c.bytes);
        EXPECT_EQ(ArchiveImport::unpack(file("in.tar"), dest()), ArchiveImport::Result::Unreadable);
        EXPECT_EQ(tree(dest()), std::vector<std::string>{});
    }
    EXPECT_EQ(ArchiveImport::unpack(file("missing.tar"), dest()), ArchiveImport::Result::Unreadable);
    EXPECT_EQ(ArchiveImport::unpack(file("whole.tar"), file("no/such/folder")), ArchiveImport::Result::Failed);
}


// ---- an unpack that never ended ----

namespace {

// A pid no process has: a child that has ended and been reaped.
pid_t endedPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

struct timespec changeTimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_ctim;
}

// Journal records as a pass writes them: kept number, place or what took it.
std::string keptRecord(int kept, const std::string& place) {
    return "K" + std::to_string(kept) + std::string(1, '\0') + place + std::string(1, '\0');
}
std::string placedRecord(int kept, ino_t ino) {
    return "P" + std::to_string(kept) + std::string(1, '\0') + std::to_string(ino) + std::string(1, '\0');
}
std::string wholeRecord(int kept, ino_t ino, const struct timespec& ctime) {
    return "W" + std::to_string(kept) + std::string(1, '\0') + std::to_string(ino) + ":" +
           std::to_string(ctime.tv_sec) + ":" + std::to_string(ctime.tv_nsec) + std::string(1, '\0');
}

std::vector<std::string> keepFolders(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : entries(dir)) {
        if (n.rfind(".unpack-", 0) == 0) out.push_back(n);
    }
    return out;
}

}  // namespace

// The unpack is killed between its writes (its file size limit cuts it at
// the third member): it has replaced two files and left its keep folder.
// The next unpack into that folder puts them back and removes the folder
// before it unpacks its own archive.
TEST_F(CraftedArchiveTest, AnUnpackKilledBetweenItsWritesIsRolledBackByTheNext) {
    writeText(dest() + "/a", "old a");
    mkdir((dest() + "/sub").c_str(), 0755);
    writeText(dest() + "/sub/b", "old b");
    writeText(dest() + "/other", "untouched");
    writeArchive(file("killed.tar"),
                 {{'f', "a", "new a"}, {'f', "sub/b", "new b"}, {'f', "big", std::string(1 << 20, 'z')}});
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit size = {64 * 1024, 64 * 1024};
        const struct rlimit core = {0, 0};
        setrlimit(RLIMIT_CORE, &core);
        setrlimit(RLIMIT_FSIZE, &size);
        ArchiveImport::unpack(file("killed.tar"), dest());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(keepFolders(dest()).size(), 1u);
    ASSERT_EQ(readText(dest() + "/a"), "new a");

    writeArchive(file("next.tar"), {{'f', "c", "c"}});
    EXPECT_EQ(ArchiveImport::unpack(file("next.tar"), dest()), ArchiveImport::Result::Done);
    EXPECT_EQ(keepFolders(dest()), std::vector<std::string>{});
    EXPECT_EQ(readText(dest() + "/a"), "old a");
    EXPECT_EQ(readText(dest() + "/sub/b"), "old b");
    EXPECT_EQ(readText(dest() + "/other"), "untouched");
    EXPECT_EQ(readText(dest() + "/c"), "c");
    expectOutsideUntouched();
}

}}  // namespace BRIX_UNITY_ID, namespace

// What an unpack has handed to the disk, seen through the calls that order
// it: this binary's fsync, renameat and ftruncate stand in front of the C
// library's while a test watches one target folder from one thread. A power
// cut keeps of the journal only what an fsync of it covered.
namespace brix_disk_order {

struct Watch {
    std::thread::id thread;
    std::string target;  // the folder unpacked into, as the system names it
    // Per folder, its entries when it was last flushed; per journal, its
    // bytes the last flush covered.
    std::map<std::string, std::set<std::string>> flushedEntries;
    std::map<std::string, off_t> flushedJournal;
    unsigned moves = 0;             // files moved into a keep folder
    unsigned replacedContents = 0;  // contents ended where a kept file was
    unsigned keptAtFlush = 0;       // files still kept when the file systems were flushed
    std::vector<std::string> faults;
};

Watch* g_watch = nullptr;

bool watching() { return g_watch != nullptr && std::this_thread::get_id() == g_watch->thread; }

std::string fdPath(int fd) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::string keepFolderIn(const std::string& target) {
    for (const std::string& n : entriesOf(target))
        if (n.rfind(".unpack-", 0) == 0) return target + "/" + n;
    return {};
}

// True when `record` is in the part of the keep folder's journal that a
// flush covered.
bool recordOnDisk(const std::string& keep, const std::string& record) {
    std::string text;
    std::string why;
    rc::control::fsdetail::readRegularFile(keep + "/journal", 1 << 20, text, why);
    const std::size_t at = text.find(record);
    const auto flushed = g_watch->flushedJournal.find(keep + "/journal");
    return at != std::string::npos && flushed != g_watch->flushedJournal.end() &&
           at + record.size() <= static_cast<std::size_t>(flushed->second);
}

void countKept() {
    if (!watching()) return;
    const std::string keep = keepFolderIn(g_watch->target);
    if (keep.empty()) return;
    // Kept files are named by their number; the journal and the boot beside them.
    unsigned kept = 0;
    for (const std::string& n : entriesOf(keep)) kept += n.find_first_not_of("0123456789") == std::string::npos;
    g_watch->keptAtFlush = kept;
}

}  // namespace brix_disk_order

extern "C" int fsync(int fd) {
    using namespace brix_disk_order;
    if (watching()) {
        struct stat st {};
        const std::string path = fdPath(fd);
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            g_watch->flushedEntries[path] = entriesOf(path);
        } else if (path.size() > 8 && path.compare(path.size() - 8, 8, "/journal") == 0) {
            g_watch->flushedJournal[path] = st.st_size;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept {
    using namespace brix_disk_order;
    if (watching()) {
        const std::string keep = fdPath(toFd);
        const std::string parent = keep.substr(0, keep.rfind('/'));
        const std::string name = keep.substr(parent.size() + 1);
        if (name.rfind(".unpack-", 0) == 0 && parent == g_watch->target) {
            ++g_watch->moves;
            if (g_watch->flushedEntries[parent].count(name) == 0 || g_watch->flushedEntries[keep].count("journal") == 0)
                g_watch->faults.push_back(std::string(from) + " moved before the keep folder's names were on the disk");
            if (!recordOnDisk(keep, "K" + std::string(to) + std::string(1, '\0')))
                g_watch->faults.push_back(std::string(from) + " moved before its journal record was on the disk");
        }
    }
    return static_cast<int>(::syscall(SYS_renameat, fromFd, from, toFd, to));
}

// An unpack cuts each file member to its size once its data is written.
extern "C" int ftruncate(int fd, off_t length) noexcept {
    using namespace brix_disk_order;
    if (watching()) {
        const std::string keep = keepFolderIn(g_watch->target);
        struct stat st {};
        std::string text;
        std::string why;
        if (!keep.empty() && ::fstat(fd, &st) == 0 &&
            rc::control::fsdetail::readRegularFile(keep + "/journal", 1 << 20, text, why)) {
            const std::string value = std::string(1, '\0') + std::to_string(st.st_ino) + std::string(1, '\0');
            const std::size_t at = text.find(value);
            if (at != std::string::npos) {
                ++g_watch->replacedContents;
                const std::size_t begin = text.rfind('P', at);
                if (begin == std::string::npos || !recordOnDisk(keep, text.substr(begin, at + value.size() - begin)))
                    g_watch->faults.push_back(fdPath(fd) + " written before the journal said what took its place");
            }
        }
    }
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

namespace { namespace BRIX_UNITY_ID {

// A power cut, unlike a kill, loses what had not reached the disk, in any
// order. So that the next unpack rolls it back as it rolls back a kill, the
// journal is on the disk ahead of each change it records: the keep folder's
// and the journal's names before the first file is moved aside, the record
// of each move before that move, and the record of what took the place
// before the member's content is complete; and the members reach the disk
// (the one flush of the file systems) while the files they replaced are
// still kept.
TEST_F(CraftedArchiveTest, AnUnpackReachesTheDiskAheadOfWhatAPowerCutWouldLose) {
    writeText(dest() + "/a", "old a");
    mkdir((dest() + "/sub").c_str(), 0755);
    writeText(dest() + "/sub/b", "old b");
    writeArchive(file("in.tar"), {{'f', "a", "new a"}, {'f', "sub/b", "new b"}, {'f', "c", "new c"}});
    brix_disk_order::Watch watch;
    watch.thread = std::this_thread::get_id();
    char* real = realpath(dest().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    watch.target = real;
    free(real);
    brix_disk_order::g_watch = &watch;
    rc::control::setFileSystemSyncForTest(&brix_disk_order::countKept);
    const ArchiveImport::Result result = ArchiveImport::unpack(file("in.tar"), dest());
    rc::control::setFileSystemSyncForTest(nullptr);
    brix_disk_order::g_watch = nullptr;

    EXPECT_EQ(result, ArchiveImport::Result::Done);
    EXPECT_EQ(watch.moves, 2u);
    EXPECT_EQ(watch.replacedContents, 2u);
    EXPECT_EQ(watch.faults, std::vector<std::string>{});
    EXPECT_EQ(watch.keptAtFlush, 2u);
    EXPECT_EQ(readText(dest() + "/a"), "new a");
    EXPECT_EQ(readText(dest() + "/sub/b"), "new b");
    EXPECT_EQ(readText(dest() + "/c"), "new c");
    EXPECT_EQ(keepFolders(dest()), std::vector<std::string>{});
}

// A keep folder left by hand in each of the states a killed pass can leave,
// and in some no pass leaves. The rule: a kept file goes back to its place
// when the place is empty or still holds what the pass put there (same
// inode, and same change time once the pass had finished it); what was
// written there since stands. Folders of running processes of this boot,
// journals that name a place outside or through a link, and folders without
// a journal are left as they are. A folder made in an earlier boot is left
// by an ended process whatever its pid names now (a controller started at
// boot often gets the pid it had before the power cut: this one's own).
TEST_F(CraftedArchiveTest, LeftKeepFoldersAreRolledBackOnlyWhereNothingCameSince) {
    enum class Place { New, Absent, Since, ChangedSince, SecondOfTwo, Victim };
    enum class Owner { Ended, Running, ThisOne };  // the process the folder's pid names
    enum class Boot { Unsaid, This, Earlier };    // the boot the folder says it was made in
    struct Case {
        const char* name;
        Place place;
        bool keptMoved;    // the kept file is in the folder
        int records;       // 1: K, 2: K P, 3: K P W
        Owner owner;
        bool journal;
        std::string a;     // dest/a afterwards ("" absent)
        bool folderGone;
        Boot boot = Boot::Unsaid;
    };
    const Case cases[] = {
        {"the pass's whole file stands in the place", Place::New, true, 3, Owner::Ended, true, "old", true},
        {"the pass's file was being written", Place::New, true, 2, Owner::Ended, true, "old", true},
        {"the place was cleared and nothing made", Place::Absent, true, 1, Owner::Ended, true, "old", true},
        {"a file made since stands in the place", Place::Since, true, 3, Owner::Ended, true, "since", true},
        {"the pass's file changed since it was whole", Place::ChangedSince, true, 3, Owner::Ended, true, "new", true},
        {"the kept file was recorded but never moved", Place::New, false, 1, Owner::Ended, true, "new", true},
        {"the place written twice by the pass", Place::SecondOfTwo, true, 3, Owner::Ended, true, "old", true},
        {"a place outside the target", Place::Victim, true, 1, Owner::Ended, true, "", false},
        {"a place through a link", Place::Victim, true, 1, Owner::Ended, true, "", false},
        {"the folder's process runs", Place::New, true, 3, Owner::Running, true, "new", false},
        {"a running process's folder of this boot", Place::New, true, 3, Owner::Running, true, "new", false, Boot::This},
        {"a running process's pid, of an earlier boot", Place::New, true, 3, Owner::Running, true, "old", true, Boot::Earlier},
        {"this process's own pid, of an earlier boot", Place::New, true, 3, Owner::ThisOne, true, "old", true, Boot::Earlier},
        {"this process's own pid, of this boot", Place::New, true, 3, Owner::ThisOne, true, "new", false, Boot::This},
        {"an ended process's folder of this boot", Place::New, true, 3, Owner::Ended, true, "old", true, Boot::This},
        {"no journal", Place::New, true, 3, Owner::Ended, false, "new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runProgram({"rm", "-rf", dest()});
        mkdir(dest().c_str(), 0755);
        const pid_t pid = c.owner == Owner::Ended ? endedPid() : c.owner == Owner::Running ? getppid() : getpid();
        const std::string keep = dest() + "/.unpack-" + std::to_string(pid) + "-0";
        mkdir(keep.c_str(), 0700);
        if (c.boot != Boot::Unsaid) {
            writeText(keep + "/boot", c.boot == Boot::This ? readText("/proc/sys/kernel/random/boot_id")
                                                           : "00000000-0000-4000-8000-000000000000\n");
        }
        if (c.keptMoved) writeText(keep + "/0", "old");
        std::string journal;
        std::string place = "a";
        if (c.place == Place::Victim) {
            place = std::string(c.name) == "a place outside the target" ? "../outside/victim" : "lnk/victim";
            symlink("../outside", (dest() + "/lnk").c_str());
        }
        if (c.place == Place::SecondOfTwo) {
            // Kept 0 is the file before the pass, kept 1 what the pass's
            // first member made, dest/a what its second made.
            writeText(keep + "/1", "first");
            writeText(dest() + "/a", "second");
            const ino_t first = inodeOf(keep + "/1");
            const ino_t second = inodeOf(dest() + "/a");
            journal = keptRecord(0, "a") + placedRecord(0, first) + wholeRecord(0, first, changeTimeOf(keep + "/1")) +
                      keptRecord(1, "a") + placedRecord(1, second) +
                      wholeRecord(1, second, changeTimeOf(dest() + "/a"));
        } else {
            if (c.place != Place::Absent && c.place != Place::Victim) writeText(dest() + "/a", "new");
            const ino_t ino = c.place == Place::Absent || c.place == Place::Victim ? 0 : inodeOf(dest() + "/a");
            struct timespec ctime = c.place == Place::Absent || c.place == Place::Victim ? timespec{} : changeTimeOf(dest() + "/a");
            journal = keptRecord(0, place);
            if (c.records >= 2) journal += placedRecord(0, ino);
            if (c.place == Place::ChangedSince) ctime.tv_sec -= 1;  // the file's change time moved on since
            if (c.records >= 3) journal += wholeRecord(0, ino, ctime);
            if (c.place == Place::Since) {
                unlink((dest() + "/a").c_str());
                writeText(dest() + "/a.tmp", "since");
                rename((dest() + "/a.tmp").c_str(), (dest() + "/a").c_str());
            }
        }
        if (c.journal) writeText(keep + "/journal", journal);

        writeArchive(file("next.tar"), {{'f', "c", "c"}});
        EXPECT_EQ(ArchiveImport::unpack(file("next.tar"), dest()), ArchiveImport::Result::Done);
        EXPECT_EQ(readText(dest() + "/c"), "c");
        if (c.a.empty()) {
            EXPECT_FALSE(exists(dest() + "/a"));
        } else {
            EXPECT_EQ(readText(dest() + "/a"), c.a);
        }
        EXPECT_EQ(exists(keep), !c.folderGone);
        if (!c.folderGone && c.keptMoved) { EXPECT_EQ(readText(keep + "/0"), "old"); }
        expectOutsideUntouched();
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
