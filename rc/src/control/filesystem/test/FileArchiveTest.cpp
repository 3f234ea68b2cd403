#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FsTestSupport.h"
#include "control/filesystem/FileOperation.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"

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
