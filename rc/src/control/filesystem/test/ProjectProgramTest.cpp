/*
 * Drives the program operations of a project against a real folder tree in a temporary home and
 * compares what is on disk, what is returned and which error records were raised. The first
 * fixture sets up project P as the current one beside a second project Q; the second builds on it
 * and adds a recorder that samples a shared snapshot on its own thread. Names are relative to the
 * current project, and a refused name gives -1 without a record, while an accepted name whose
 * operation fails gives an error code or 1 and leaves a record. Tests drain the records after the
 * step that raises them, since a leftover would be counted against the next check. Recordings
 * finish on their own time, so their results are polled for and not read at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "FsTestSupport.h"
#include "ProjectTestSupport.h"
#include "common/JsonParse.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/model/DataBlock.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using projecttest::present;
using projecttest::tree;
using rc::control::ProjectProgram;
using rc::control::runProgram;
using brix::test::readText;
using brix::test::writeText;

namespace {

// The category sits above the low 16 bits and the numbers below stay under 65536, so OR works like
// addition: 65536 | 2817 is 68353.
constexpr std::uint32_t kCategory = 1u << 16;
constexpr int kListErrorCode = static_cast<int>(kCategory | 2817);
constexpr int kSaveErrorCode = static_cast<int>(kCategory | 2821);
constexpr int kDeleteFileErrorCode = static_cast<int>(kCategory | 2820);
constexpr int kExportErrorCode = static_cast<int>(kCategory | 2824);

}  // namespace

// The current project is P (<home>/project/P); Q is a second project.
class ProjectProgramTest : public fstest::HomeTest {
protected:
    // The base has to run first: mkdir makes a single level, so project/P must already exist when
    // its program folder is made.
    void SetUp() override {
        HomeTest::SetUp();
        program = rc::control::FileSystem::getInstance()->getProgram();
        ASSERT_EQ(::mkdir(file("project/P/program").c_str(), 0755), 0);
        // The folder exports stage their work here; the export test expects it to be empty again
        // afterwards.
        ASSERT_EQ(::mkdir(file(".temp").c_str(), 0755), 0);
        ASSERT_TRUE(writeText(file("project/Q/program/.keep"), ""));
        fstest::drainErrors();
    }
    // Rewriting the file does nothing until it is read again, so both steps are needed to change
    // the current project.
    void switchTo(const std::string& name) {
        ASSERT_TRUE(writeText(file("util/system.json"), fstest::systemJson(name)));
        rc::control::FileSystem::getInstance()->getSystemSetting()->readFromFile(file("util/system.json").c_str());
    }
    // Leads into P by name, also after switchTo("Q"), so a test can look at P while Q is the
    // current project.
    std::string inP(const std::string& rel) const { return file("project/P/" + rel); }

    std::shared_ptr<ProjectProgram> program;
};

// Saving keeps the text byte for byte, while loading works line by line: "a\nb" is stored as it is
// and comes back as "a\nb\n".
TEST_F(ProjectProgramTest, FilesLiveInTheCurrentProject) {
    ASSERT_EQ(program->saveProg("program/main.lua", "a\nb"), 0);
    EXPECT_EQ(readText(inP("program/main.lua")), "a\nb");
    std::string text;
    ASSERT_EQ(program->loadProg("program/main.lua", text), 0);
    EXPECT_EQ(text, "a\nb\n") << "each line followed by a line feed";

    ASSERT_EQ(program->renameProg("program/main.lua", "program/renamed.lua"), 0);
    EXPECT_FALSE(present(inP("program/main.lua")));
    ASSERT_EQ(program->addFolder("program/sub"), 0);
    ASSERT_EQ(program->renameFolder("program/sub", "program/sub2"), 0);
    EXPECT_TRUE(present(inP("program/sub2")));
    // Puts a file into the folder, so the delete that follows has to remove a folder that is not
    // empty.
    ASSERT_EQ(program->saveProg("program/sub2/x.jspf", "{}"), 0);
    ASSERT_EQ(program->deleteFolder("program/sub2"), 0);
    EXPECT_FALSE(present(inP("program/sub2")));

    // After a switch the same name means the file of the other project.
    switchTo("Q");
    // Both projects now hold a program/renamed.lua with different text, which shows that a save
    // after the switch leaves the file of the same name in P alone.
    ASSERT_EQ(program->saveProg("program/renamed.lua", "in Q"), 0);
    EXPECT_EQ(readText(file("project/Q/program/renamed.lua")), "in Q");
    EXPECT_EQ(readText(inP("program/renamed.lua")), "a\nb");
    switchTo("P");
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// Deleting cuts the last extension off the name and also removes the .script and .lua files with
// the same stem. For a.b.jspf the stem is a.b, so a.b.lua goes and a.lua stays. A .jspf file is no
// such sibling: deleting d.lua leaves d.jspf.
TEST_F(ProjectProgramTest, DeletingAProgramTakesItsGeneratedSiblings) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // files in P/program
        const char* target;               // relative name deleted
        int result;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"block program with both siblings", {"a.jspf", "a.script", "a.lua", "b.lua"}, "program/a.jspf", 0, {"b.lua"}},
        {"missing file still loses its siblings", {"a.script", "a.lua", "c.jspf"}, "program/a.jspf", 1, {"c.jspf"}},
        {"only the last extension goes", {"a.b.jspf", "a.b.lua", "a.lua"}, "program/a.b.jspf", 0, {"a.lua"}},
        {"name without extension", {"noext", "noext.lua", "noext.script"}, "program/noext", 0, {}},
        {"a Lua file takes its script sibling", {"d.lua", "d.script", "d.jspf"}, "program/d.lua", 0, {"d.jspf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty program folder, so that files left by one case cannot
        // show up in the result of the next.
        ASSERT_EQ(runProgram({"rm", "-r", "-f", inP("program")}), 0);
        ASSERT_EQ(::mkdir(inP("program").c_str(), 0755), 0);
        for (const std::string& f : c.before) ASSERT_TRUE(writeText(inP("program/" + f), f));
        EXPECT_EQ(program->deleteProg(c.target), c.result);
        std::vector<std::string> left;
        for (const auto& [k, v] : tree(inP("program"))) left.push_back(k);
        EXPECT_EQ(left, c.after);
        const auto errs = fstest::drainErrors();
        // A missing target gives 1 and one record although its siblings were removed; a delete
        // that found its file raises nothing.
        EXPECT_EQ(errs.size(), c.result == 0 ? 0u : 1u);
        if (!errs.empty()) {
            EXPECT_EQ(errs[0].code, static_cast<std::uint32_t>(kDeleteFileErrorCode));
        }
    }
}

// The lists are compared as exact text, so the order of the entries and of the keys is part of
// what is checked.
TEST_F(ProjectProgramTest, ListsAndTheirFailures) {
    ASSERT_TRUE(writeText(inP("program/b.jspf"), "{}"));
    ASSERT_EQ(::mkdir(inP("program/a").c_str(), 0755), 0);
    std::string list;
    ASSERT_EQ(program->loadProgramList("program", list), 0);
    EXPECT_EQ(list, R"([{"name":"a","type":"folder"},{"name":"b.jspf","type":"file"}])");

    ASSERT_EQ(program->loadProgramListDetail("program", list), 0);
    struct stat st {};
    // The expected time is read from the file itself, as it is not known beforehand; nothing
    // writes to the file between the list and this call.
    ASSERT_EQ(::stat(inP("program/b.jspf").c_str(), &st), 0);
    EXPECT_NE(list.find(R"({"name":"b.jspf","type":"file","mtime":)" + std::to_string(st.st_mtime) + "}"),
              std::string::npos)
        << list;

    // The program folder itself, however it is written, lists as "program".
    for (const char* self : {"program/", "./program", "program/."}) {
        SCOPED_TRACE(self);
        std::string same;
        ASSERT_EQ(program->loadProgramList(self, same), 0);
        EXPECT_EQ(same, R"([{"name":"a","type":"folder"},{"name":"b.jspf","type":"file"}])");
    }

    // The name is allowed, it leads into the program folder, but no such folder exists. That is a
    // failure with a code and a record, not a refusal with -1.
    EXPECT_EQ(program->loadProgramListDetail("program/nofolder", list), kListErrorCode);
    const auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "Load directory list error");

    // Saving into a folder that does not exist creates none.
    EXPECT_EQ(program->saveProg("program/nofolder/x.lua", "x"), kSaveErrorCode);
    EXPECT_FALSE(present(inP("program/nofolder")));
    fstest::drainErrors();
}

// Every name must lead into the project's program or replay folder: the
// project's documents, its other folders, the folders themselves for the
// operations that change or read an entry, and everything outside are
// refused with -1, raising nothing and touching nothing.
TEST_F(ProjectProgramTest, RefusedNamesTouchNothing) {
    ASSERT_TRUE(writeText(inP("program/keep.lua"), "keep"));
    ASSERT_TRUE(writeText(inP("safety.json"), "{\"safety\":1}"));
    ASSERT_TRUE(writeText(inP("project_setting.json"), "{\"setting\":1}"));
    ASSERT_TRUE(writeText(inP("workcell/workcell.json"), "{}"));
    ASSERT_EQ(::mkdir(inP("replay").c_str(), 0755), 0);
    // The three links stand inside allowed folders but lead to the project itself, to the home's
    // util folder and to workcell. A name like program/up/safety.json has an allowed first element
    // and no "..", so it is only found out by following the link.
    ASSERT_EQ(::symlink(inP("").c_str(), inP("program/up").c_str()), 0);
    ASSERT_EQ(::symlink(file("util").c_str(), inP("replay/util").c_str()), 0);
    ASSERT_EQ(::symlink(inP("workcell").c_str(), inP("program/cell").c_str()), 0);
    // Taken after the files and links are in place; each case must leave the whole home equal to
    // it, Q and util included.
    const auto before = tree(file(""));
    struct Case {
        const char* name;
        std::string rel;
        bool listable;  // the list operations accept it
    };
    // Only the two folders themselves may be listed. "replay/." shows that the way a folder is
    // written does not matter, and "program/../../Q/program/.keep" climbs from program over P to
    // the folder of the projects and down into Q.
    const Case cases[] = {
        {"empty", "", false},
        {"dot", ".", false},
        {"the project's safety document", "safety.json", false},
        {"the project's settings", "project_setting.json", false},
        {"another folder of the project", "workcell/workcell.json", false},
        {"another folder itself", "workcell", false},
        {"parent first", "../x", false},
        {"bare parent", "..", false},
        {"absolute", inP("program/keep.lua"), false},
        {"root", "/", false},
        {"out of the program folder by a parent element", "program/../safety.json", false},
        {"out of the replay folder by a parent element", "replay/../project_setting.json", false},
        {"into another project", "program/../../Q/program/.keep", false},
        {"a link back to the project", "program/up/safety.json", false},
        {"a link back to the project, itself", "program/up", false},
        {"a link out of the home's project tree", "replay/util/system.json", false},
        {"a link to another folder of the project", "program/cell/workcell.json", false},
        {"the program folder itself", "program", true},
        {"the replay folder itself", "replay/.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(program->saveProg(c.rel, "x"), -1);
        EXPECT_EQ(program->deleteProg(c.rel), -1);
        EXPECT_EQ(program->addFolder(c.rel), -1);
        EXPECT_EQ(program->deleteFolder(c.rel), -1);
        EXPECT_EQ(program->renameProg(c.rel, "program/n.lua"), -1);
        EXPECT_EQ(program->renameProg("program/keep.lua", c.rel), -1);
        EXPECT_EQ(program->renameFolder(c.rel, "program/n"), -1);
        EXPECT_EQ(program->renameFolder("program", c.rel), -1);
        EXPECT_EQ(program->loadProg(c.rel, text), -1);
        // Has to be checked before the lists run, because for the two listable names they fill the
        // same string.
        EXPECT_TRUE(text.empty());
        // Compares two truths: a listable name must not give -1, and a name that is not listable
        // must give it.
        EXPECT_EQ(program->loadProgramList(c.rel, text) == -1, !c.listable);
        EXPECT_EQ(program->loadProgramListDetail(c.rel, text) == -1, !c.listable);
        EXPECT_EQ(tree(file("")), before);
        EXPECT_TRUE(fstest::drainErrors().empty());
    }

    // The names the editor sends still reach both folders, links that stay
    // inside them included.
    ASSERT_EQ(::symlink(inP("program/keep.lua").c_str(), inP("program/alias.lua").c_str()), 0);
    // The link and its target both lie in the program folder, so following it does not leave the
    // allowed place; the line feed at the end is the one that loading adds.
    std::string text;
    EXPECT_EQ(program->loadProg("program/alias.lua", text), 0);
    EXPECT_EQ(text, "keep\n");
    EXPECT_EQ(program->saveProg("replay/track", "t"), 0);
    // A rename may cross from one allowed folder to the other, which takes a recorded track into
    // the programs.
    EXPECT_EQ(program->renameProg("replay/track", "program/track.lua"), 0);
    EXPECT_EQ(readText(inP("program/track.lua")), "t");
    EXPECT_EQ(readText(inP("safety.json")), "{\"safety\":1}");

    // The plug-ins' programs, through the link the start-up makes in the
    // program folder; the link itself is no entry to change.
    ASSERT_EQ(::mkdir(inP("plugins").c_str(), 0755), 0);
    // This link leads out of the program folder with a full path, yet names through it are
    // accepted, unlike those through program/cell above.
    ASSERT_EQ(::symlink(inP("plugins").c_str(), inP("program/.__plugins").c_str()), 0);
    EXPECT_EQ(program->saveProg("program/.__plugins/p.lua", "plug"), 0);
    EXPECT_EQ(readText(inP("plugins/p.lua")), "plug");
    std::string list;
    EXPECT_EQ(program->loadProgramList("program/.__plugins", list), 0);
    EXPECT_EQ(list, R"([{"name":"p.lua","type":"file"}])");
    EXPECT_EQ(program->deleteFolder("program/.__plugins"), -1);
    EXPECT_EQ(program->deleteProg("program/.__plugins"), -1);
    // The folder behind the link is not open under its own name, so the same file is reachable by
    // one name and refused by the other.
    EXPECT_EQ(program->saveProg("plugins/p.lua", "x"), -1) << "only through the link";
    EXPECT_EQ(readText(inP("plugins/p.lua")), "plug");
    // The link is no program: the program folder's lists leave it out.
    for (const bool detail : {false, true}) {
        SCOPED_TRACE(detail ? "detailed list" : "list");
        ASSERT_EQ(detail ? program->loadProgramListDetail("program", list) : program->loadProgramList("program", list),
                  0);
        EXPECT_EQ(list.find(".__plugins"), std::string::npos) << list;
    }
    // As the start-up makes it now, relative, it reaches the same folder.
    ASSERT_TRUE(rc::control::ProjectProgram::makePluginLink(file("project/P")));
    ASSERT_EQ(program->loadProg("program/.__plugins/p.lua", list), 0);
    EXPECT_EQ(list, "plug\n") << "loaded as the editor reads it, with its line end";
    ASSERT_EQ(program->loadProgramListDetail("program", list), 0);
    EXPECT_EQ(list.find(".__plugins"), std::string::npos) << list;
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// A save killed half-way leaves its temporary file beside the program; the
// program lists never show it (the start-up removes it).
TEST_F(ProjectProgramTest, TheTemporaryOfAKilledSaveIsNeverListed) {
    ASSERT_TRUE(writeText(inP("program/main.lua"), "old"));
    // The save runs in a child process because it has to end in the middle of writing without
    // ending the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Uses the writer directly with a callback that gets the open temporary file. Ending with
        // _exit inside it skips the destructors and whatever the writer would do after the
        // callback, so the temporary stays behind.
        rc::control::fsdetail::writeFileAtomicWith(inP("program/main.lua"), 0644, false, [](int fd) {
            (void)!::write(fd, "ne", 2);
            ::_exit(0);  // as if killed while writing
            // Not reached, as _exit does not return; it gives the lambda its int result.
            return 0;
        });
        ::_exit(1);
    }
    // Waits for the child before looking at the folder. Status 0 comes from inside the callback; 1
    // would mean that the writer returned, and then the folder would not hold what this test is
    // about.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(tree(inP("program")).size(), 2u) << "main.lua and its temporary";

    std::string list;
    ASSERT_EQ(program->loadProgramList("program", list), 0);
    EXPECT_EQ(list, R"([{"name":"main.lua","type":"file"}])");
    ASSERT_EQ(program->loadProgramListDetail("program", list), 0);
    // Looks for the start of the temporary's name, since the rest of it is not fixed here; the
    // next check makes sure that the real program was not dropped with it.
    EXPECT_EQ(list.find(".main.lua."), std::string::npos) << list;
    EXPECT_NE(list.find(R"("name":"main.lua")"), std::string::npos) << list;
    EXPECT_EQ(readText(inP("program/main.lua")), "old");
}

// Packs a folder, reads the archive back with gzip and tar, unpacks it through the import, and
// then tries targets that cannot be written.
TEST_F(ProjectProgramTest, FolderExportPacksTheContentsAndCleansItsStaging) {
    ASSERT_TRUE(writeText(inP("program/a.lua"), "a"));
    ASSERT_TRUE(writeText(inP("program/s/b.jspf"), "b"));
    ASSERT_TRUE(writeText(file("usb/.keep"), ""));
    ASSERT_EQ(program->exportProgram2(inP("program"), file("usb/p.tar.gz")), 0);
    EXPECT_EQ(runProgram({"gzip", "-t", file("usb/p.tar.gz")}), 0);
    std::string out;
    ASSERT_EQ(runProgram({"tar", "-t", "-z", "-f", file("usb/p.tar.gz")}, out), 0);
    std::vector<std::string> members = split(out, '\n');
    // Sorted because tar lists members in the order they were packed, which can follow the order
    // the directory was read in.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"./", "./a.lua", "./s/", "./s/b.jspf"}));
    EXPECT_TRUE(tree(file(".temp")).empty());

    // Through the other export and the import, into a fresh folder.
    ASSERT_EQ(::mkdir(file("unpacked").c_str(), 0755), 0);
    // The target folder is made first and starts empty, so equal trees mean that the archive
    // brought back the contents and not the program folder around them.
    ASSERT_EQ(program->importProgram(file("usb/p.tar.gz"), file("unpacked")), 0);
    EXPECT_EQ(tree(file("unpacked")), tree(inP("program")));
    EXPECT_EQ(program->importProgram2(file("usb/p.tar.gz"), file("unpacked")), -1);

    struct Case {
        const char* name;
        std::string path, target;
        int result;
    };
    // Two kinds of failure are kept apart: a source that cannot be read or a target without a
    // usable file name gives -1 and no record, while a good name in a place that cannot take the
    // file gives the export code and one record. "usb/sub/" loses its slash and names the file
    // sub, but "usb//" still has an empty last element.
    const Case cases[] = {
        {"unreadable folder", inP("none"), file("usb/x.tgz"), -1},
        {"trailing slash adds no element", inP("program"), file("usb/sub/"), 0},
        {"empty last element", inP("program"), file("usb//"), -1},
        {"bare slash", inP("program"), "/", -1},
        {"dot-dot as the file", inP("program"), file("usb/.."), -1},
        {"destination folder missing", inP("program"), file("nowhere/x.tgz"), kExportErrorCode},
        {"no destination folder", inP("program"), "x.tgz", kExportErrorCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(program->exportProgram2(c.path, c.target), c.result);
        const auto errs = fstest::drainErrors();
        if (c.result == kExportErrorCode) {
            ASSERT_EQ(errs.size(), 1u);
            EXPECT_STREQ(errs[0].message, "Export directory error");
            EXPECT_EQ(std::string(errs[0].detail), "Compress file fail:" + c.path);
        } else {
            EXPECT_TRUE(errs.empty());
        }
        // The staging folder must be empty after failures as well, or each failed export would
        // leave something in the home.
        EXPECT_TRUE(tree(file(".temp")).empty());
    }
    // "usb/sub/" delivered the archive under the name "sub" into usb.
    EXPECT_EQ(runProgram({"gzip", "-t", file("usb/sub")}), 0);
}

// Recordings on their own threads, sampling a snapshot that stays at rest.
class ProjectRecordingTest : public ProjectProgramTest {
protected:
    // The recorder gets the block together with its mutex, since it reads the block on another
    // thread. The replay folder is made here because the base makes only the program folder.
    void SetUp() override {
        ProjectProgramTest::SetUp();
        ASSERT_EQ(::mkdir(inP("replay").c_str(), 0755), 0);
        recorder = program->getRecorder();
        recorder->setSource({&snapshot->block, &snapshot->mu});
    }
    // Stops the recording before the pause and the source are taken back, and leaves the base for
    // last, as the recorder belongs to the program that the base set up.
    void TearDown() override {
        program->stopRecordTrack();
        recorder->setPause(nullptr);
        recorder->setSource({});
        ProjectProgramTest::TearDown();
    }
    // Polls for at least ten seconds, 10000 times 1 ms, and then looks one last time. It returns
    // as soon as the condition holds, so the long limit costs time only when a test fails.
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 10000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Samples in a finished track file; 0 while it is not there.
    std::size_t samples(const std::string& name) const {
        const std::string text = readText(inP("replay/" + name));
        rapidjson::Document doc;
        // Text that is missing or does not parse counts as no samples, so a caller that polls just
        // tries again. A document that parses must have the replay array, because it is read
        // without a further check.
        if (text.empty() || !v::common::parseJson(doc, text.data(), text.size()) || !doc.IsObject()) return 0;
        return doc["replay"].Size();
    }

    struct Snapshot {
        rc::control::DataBlock block;
        std::mutex mu;
    };
    // A recording reads it until it has taken its last sample, which may be
    // after its test has ended: it lives as long as the process.
    static Snapshot* const snapshot;
    std::shared_ptr<rc::control::Path_Recorder> recorder;
};

// Made with new and not deleted, so a recording thread that is still sampling at process end does
// not find the block or its mutex destroyed.
ProjectRecordingTest::Snapshot* const ProjectRecordingTest::snapshot = new ProjectRecordingTest::Snapshot();

// A recording takes a bare file name, unlike the program operations, which take paths such as
// program/x.lua. The checks after the loop show that a refusal leaves neither a file nor a record.
TEST_F(ProjectRecordingTest, NamesMustBePlainFilesOfTheReplayFolder) {
    // A name one byte longer than a file name can be (NAME_MAX is 255 here).
    const std::string tooLong(256, 'n');
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/abs"), std::string("../x"), tooLong}) {
        SCOPED_TRACE(bad.size() > 32 ? std::to_string(bad.size()) + " bytes" : bad);
        EXPECT_EQ(program->startRecordTrack(bad, 0, "tool0", "wobj0", 0.1f), -1);
        EXPECT_EQ(program->isRecordStop(), 1) << "nothing was started";
    }
    EXPECT_TRUE(tree(inP("replay")).empty());
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// The wait of 60 s keeps the first recording running while the second start is tried, so that
// start meets a busy recorder.
TEST_F(ProjectRecordingTest, OneRecordingAtATime) {
    ASSERT_EQ(program->startRecordTrack("first", 1, "tool0", "wobj0", 60.0f), 0);
    EXPECT_EQ(program->isRecordStop(), 0);

    // The code is 65536 | 160, which is 65696. A busy recorder is a failure with a record, while a
    // bad name is a plain -1.
    EXPECT_EQ(program->startRecordTrack("second", 0, "tool0", "wobj0", 1.0f), static_cast<int>(kCategory | 160));
    const auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "Start record error");
    EXPECT_STREQ(errs[0].detail, "record task exist");
    EXPECT_EQ(program->isRecordStop(), 0) << "the first recording goes on";

    // The stop wakes the recording from its 60 s wait: the file comes at once.
    program->stopRecordTrack();
    ASSERT_TRUE(waitFor([&] { return samples("first") > 0; }));
    EXPECT_LE(samples("first"), 3u) << "first, the pass the thread may have begun, last";
    // Polled separately, because the file can be there a moment before the recorder reports that
    // it has stopped.
    EXPECT_TRUE(waitFor([&] { return program->isRecordStop() == 1; }));
    EXPECT_FALSE(present(inP("replay/second")));

    // A stop with nothing running changes nothing.
    program->stopRecordTrack();
    EXPECT_EQ(program->isRecordStop(), 1);
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// With no wait between samples the limit is reached quickly: the recording ends itself at 504
// samples, still writes its file and raises one record. The second part shows that no stop call is
// needed before the next start.
TEST_F(ProjectRecordingTest, StartAfterARecordingEndedByItsLimit) {
    // Timed with no wait: it reaches its limit at once and ends by itself.
    ASSERT_EQ(program->startRecordTrack("full", 1, "", "", 0.0f), 0);
    ASSERT_TRUE(waitFor([&] { return samples("full") > 0; }));
    EXPECT_EQ(samples("full"), 504u);
    EXPECT_TRUE(waitFor([&] { return program->isRecordStop() == 1; }));
    const auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].message, "Recording time exceed limit");

    // A negative wait is accepted as well, and the recording runs until it is stopped.
    ASSERT_EQ(program->startRecordTrack("again", 0, "", "", -1.0f), 0);
    EXPECT_EQ(program->isRecordStop(), 0);
    program->stopRecordTrack();
    EXPECT_TRUE(waitFor([&] { return samples("again") > 0; }));
}

// Covers the gap between a stop request and the end of the old thread. A start in that gap must be
// accepted, and the two recordings must share neither samples nor their stop.
TEST_F(ProjectRecordingTest, StartRightAfterAStopRecordsIntoTheNewFile) {
    // A wait that does not end early on a stop, as a plain sleep would.
    auto pauses = std::make_shared<std::atomic<int>>(0);
    // The counter is held by a shared pointer copied into the callback, so it stays alive if a
    // recording thread still calls the callback after the test body has returned.
    recorder->setPause([pauses](std::chrono::microseconds) {
        ++*pauses;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_EQ(program->startRecordTrack("old", 1, "", "", 1.0f), 0);
    // Waits until the old recording is inside its first pause, so that the stop and the new start
    // both come while its thread still sleeps.
    ASSERT_TRUE(waitFor([&] { return *pauses > 0; }));
    program->stopRecordTrack();
    ASSERT_EQ(program->startRecordTrack("new", 1, "", "", 1.0f), 0);

    // The old recording ends with its own samples; the new one then runs.
    ASSERT_TRUE(waitFor([&] { return samples("old") > 0; }));
    // The old file exists by now, so pauses counted from here on belong to the new recording.
    // Asking for more than before + 1 means at least two more of them: with before at 3 it waits
    // for 5.
    const int before = *pauses;
    ASSERT_TRUE(waitFor([&] { return *pauses > before + 1; }));
    EXPECT_EQ(program->isRecordStop(), 0) << "the old recording must not stop the new one";
    // A track file appears when its recording ends, so its absence is a second sign that the new
    // one is still running.
    EXPECT_FALSE(present(inP("replay/new")));
    // Kept to compare after the second stop; a larger number then would mean that samples of the
    // new recording went into the old file.
    const std::size_t old = samples("old");

    program->stopRecordTrack();
    ASSERT_TRUE(waitFor([&] { return samples("new") > 0; }));
    EXPECT_EQ(samples("old"), old) << "the old file took nothing of the new recording";
    EXPECT_TRUE(waitFor([&] { return program->isRecordStop() == 1; }));
}

}}  // namespace BRIX_UNITY_ID, namespace
