// The track-recording tasks as the user interface sends them: names, types
// and descriptions, request reading and its refusals, a recording started
// and stopped through the tasks, and the settings read back from replay
// files; the start every channel shares, under each channel's rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TaskTestSupport.h"
#include "TempDir.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/System.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/power/RecordTrackOperations.h"
#include "control/task/power/RecordTrackTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using test::drainErrors;
using test::waitFor;

// A home with the project P and its replay folder as the current project.
class RecordTrackTasksTest : public ::testing::Test {
protected:
    // Home and project are noted before anything is changed, because TearDown puts both back. The
    // .keep file brings the replay folder into being, so the tests find it in place.
    void SetUp() override {
        TaskBeanFactory::init();
        auto fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedProject = fs->getSystemSetting()->getProject();
        fs->setParentPath(home.path());
        selectProject("P");
        ASSERT_TRUE(brix::test::writeText(replay(".keep"), ""));
        drainErrors();
    }
    // A recording that a failed check left running is stopped first, before the project and the
    // home folder change under it.
    void TearDown() override {
        auto program = FileSystem::getInstance()->getProgram();
        program->stopRecordTrack();
        selectProject(savedProject);
        FileSystem::getInstance()->setParentPath(savedHome);
        drainErrors();
    }
    // The current project as the start-up reads it, from the system settings.
    void selectProject(const std::string& project) const {
        // The project name is pasted into the JSON as it is, so it may hold no quote or backslash.
        // The check at the end makes sure that the reading took effect.
        const std::string path = home.file("util/system.json");
        ASSERT_TRUE(brix::test::writeText(
            path, R"({"launguage":"en","project":")" + project +
                      R"(","wifi":{"name":"","password":"","physical":""},)"
                      R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
                      R"("profinet":{"physical":""}})"));
        FileSystem::getInstance()->getSystemSetting()->readFromFile(path.c_str());
        ASSERT_EQ(FileSystem::getInstance()->getSystemSetting()->getProject(), project);
    }
    // Fixed to the project P, whatever project is current. The name may contain a sub-folder, as
    // in "sub/c".
    std::string replay(const std::string& name) const { return home.file("project/P/replay/" + name); }

    // Created by name, read and run as the file handler does.
    static std::shared_ptr<Task> run(const std::string& request) {
        // The key with its quotes and colon is 8 characters long. In {"task":"stopRecordTrack"} it
        // is found at 1, so the name starts at 9 and runs to the quote at 24. A request written
        // with a blank after the colon would not match.
        const std::size_t at = request.find("\"task\":\"") + 8;
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(request.substr(at, request.find('"', at) - at));
        // A function that returns a value cannot use ASSERT, so an unknown name is recorded as a
        // failure and the null task handed back.
        EXPECT_TRUE(task);
        if (!task) return task;
        // Reading may throw std::logic_error for a request with bad fields; it is not caught here,
        // so requests passed to run() must be well formed.
        task->fromString(request);
        task->run(nullptr);
        return task;
    }

    // Created and removed with the fixture, so no test sees the recordings or settings of another.
    brix::test::TempDir home{"recordtrack"};
    std::string savedHome, savedProject;
};

TEST_F(RecordTrackTasksTest, NamesTypesAndDescriptions) {
    struct Case {
        const char* name;
        int main, sub;
        std::string request;
        std::string describe;
    };
    // A peer's fields as the log shows them: a name past the describe
    // text's bound by its start and size, line ends as blanks.
    const std::string longName(2000, 'n');
    // The first 1024 characters are kept and the full size follows in brackets. The bound applies
    // to the describe text; the task's name itself stays whole.
    const std::string shownName = std::string(1024, 'n') + "... (2000 bytes)";
    const Case cases[] = {
        {"startRecordTrack", 4, 4, R"({"task":"startRecordTrack","req":{"name":"t1","mode":1,"tcp":"a","user":"b"}})",
         "StartRecordTrackTask:value{name:t1,mode:1,tool:a,wobj:b}"},
        {"startRecordTrack", 4, 4,
         R"({"task":"startRecordTrack","req":{"name":")" + longName + R"(","mode":1,"tcp":"a\r\n[pop]x","user":"b\n"}})",
         "StartRecordTrackTask:value{name:" + shownName + ",mode:1,tool:a  [pop]x,wobj:b }"},
        {"stopRecordTrack", 4, 5, R"({"task":"stopRecordTrack"})", "StopRecordTrackTask"},
        {"getRecordTrackParams", 4, 12, R"({"task":"getRecordTrackParams","req":{"name":"t1"}})",
         "GetRecordTrackParamTask:value{name:t1,mode:0,tool:,wobj:}"},
    };
    // In the raw strings \r and \n are JSON escapes that fromString() decodes. Each becomes one
    // blank in the text: "a\r\n[pop]x" shows as "a", two blanks, "[pop]x". A peer's field can thus
    // not start a new line in the log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        task->fromString(c.request);
        EXPECT_EQ(task->getDescribe(), c.describe);
        // The copy is compared through its text, which covers name, mode, tool and wobj but not
        // the interval.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe) << "the copy keeps the fields";
    }
}

// Just the name is required. A field left out takes its default: mode 0, empty tool and wobj,
// interval 5.
TEST_F(RecordTrackTasksTest, StartRequestsAndTheirDefaults) {
    struct Case {
        const char* name;
        const char* req;
        std::int32_t mode;
        const char* tool;
        const char* wobj;
        float interval;
    };
    const Case cases[] = {
        {"only the name", R"({"name":"t"})", 0, "", "", 5.0f},
        {"everything", R"({"name":"t","mode":1,"tcp":"tool1","user":"wobj1","interval":0.25})", 1, "tool1", "wobj1",
         0.25f},
        {"integer interval", R"({"name":"t","interval":2})", 0, "", "", 2.0f},
        {"negative interval is kept for the recorder", R"({"name":"t","interval":-1})", 0, "", "", -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRecordTrackTask task;
        // The envelope is left open and closed after the case's req. Its id and block flag are
        // read along with the fields and checked for each case.
        task.fromString(std::string(R"({"task":"startRecordTrack","id":3,"block":true,"req":)") + c.req + "}");
        EXPECT_EQ(task.name, "t");
        EXPECT_EQ(task.mode, c.mode);
        EXPECT_EQ(task.tool, c.tool);
        EXPECT_EQ(task.wobj, c.wobj);
        // Exact comparison is fine here: 5, 0.25, 2 and -1 all have an exact float value.
        EXPECT_EQ(task.interval, c.interval);
        EXPECT_EQ(task.getTaskId(), 3);
        EXPECT_EQ(task.block.load(), Task::Block);
    }
}

// A wrong type is refused, not replaced by the default: a null user or an interval in quotes
// throws, though leaving the field out would be accepted. 1e300 is a valid number but exceeds the
// float range of about 3.4e38.
TEST_F(RecordTrackTasksTest, BadRequestsAreRefusedAndChangeNothing) {
    const char* const requests[] = {
        R"({"task":"startRecordTrack"})",
        R"({"task":"startRecordTrack","req":{}})",
        R"({"task":"startRecordTrack","req":{"name":7}})",
        R"({"task":"startRecordTrack","req":{"name":"t","mode":1.5}})",
        R"({"task":"startRecordTrack","req":{"name":"t","tcp":3}})",
        R"({"task":"startRecordTrack","req":{"name":"t","user":null}})",
        R"({"task":"startRecordTrack","req":{"name":"t","interval":"5"}})",
        R"({"task":"startRecordTrack","req":{"name":"t","interval":1e300}})",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        StartRecordTrackTask task;
        // Fills the task with known values first. Several of the bad requests carry a valid name
        // "t" before the bad field, so finding "kept" afterwards shows that fields are taken over
        // after the whole request has passed.
        task.fromString(R"({"task":"startRecordTrack","req":{"name":"kept","mode":1}})");
        EXPECT_THROW(task.fromString(request), std::logic_error);
        EXPECT_EQ(task.name, "kept");
        EXPECT_EQ(task.mode, 1);
    }
    // Reading the settings back needs a name too, and it must be a string.
    GetRecordTrackParamsTask params;
    EXPECT_THROW(params.fromString(R"({"task":"getRecordTrackParams","req":{}})"), std::logic_error);
    EXPECT_THROW(params.fromString(R"({"task":"getRecordTrackParams","req":{"name":[]}})"), std::logic_error);
}

TEST_F(RecordTrackTasksTest, RecordingThroughTheTasks) {
    auto start = run(R"({"task":"startRecordTrack","id":1,"req":{"name":"t1","mode":1,"tcp":"tl","user":"w"}})");
    EXPECT_EQ(start->getTaskState(), Task::Finished) << "finished while the recording runs on";
    // isRecordStop() returns 0 while a recording runs and 1 when the recorder is idle.
    EXPECT_EQ(FileSystem::getInstance()->getProgram()->isRecordStop(), 0);

    auto second = run(R"({"task":"startRecordTrack","id":2,"req":{"name":"t2"}})");
    // One recording at a time: the second start ends in Error and raises a record, and the first
    // recording goes on until the stop below.
    EXPECT_EQ(second->getTaskState(), Task::Error);
    const auto errs = drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    // The code is put together as 65536 + 160 = 65696.
    EXPECT_EQ(errs[0].code, (1u << 16) | 160u);
    EXPECT_STREQ(errs[0].detail, "record task exist");

    auto stop = run(R"({"task":"stopRecordTrack","id":3})");
    EXPECT_EQ(stop->getTaskState(), Task::Finished);
    EXPECT_EQ(FileSystem::getInstance()->getProgram()->isRecordStop(), 1) << "idle at once";
    // The recorder writes its file after the stop.
    ASSERT_TRUE(waitFor([&] { return !brix::test::readText(replay("t1")).empty(); }, std::chrono::seconds(10)));
    // Read after the wait above, since before the file is written the answer would be a
    // missing-file error.
    auto params = run(R"({"task":"getRecordTrackParams","id":4,"req":{"name":"t1"}})");
    EXPECT_EQ(params->getTaskState(), Task::Finished);
    // The whole answer is compared, the order of its fields included. The settings come back under
    // the names of the request: the tool as "tcp", the work object as "user".
    EXPECT_EQ(params->toString(),
              R"({"id":4,"task":"getRecordTrackParams","res":{"success":true,"error":"","mode":1,"user":"w","tcp":"tl"}})");

    // A stop with nothing running still finishes.
    EXPECT_EQ(run(R"({"task":"stopRecordTrack"})")->getTaskState(), Task::Finished);
    // The record of the refused second start was drained above, so this covers the stops and the
    // reading after it.
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(RecordTrackTasksTest, NamesOutsideTheReplayFolderAreRefused) {
    // A real file one level above the replay folder, which "../secret" and "a/../../secret" both
    // resolve to. Its tool "x" serves as a marker: if "tcp":"x" turned up in an answer, the file
    // would have been read.
    ASSERT_TRUE(brix::test::writeText(home.file("project/P/secret"), R"({"mode":1,"tool":"x","wobj":"y"})"));
    // A start takes one plain file name and says what is wrong with any
    // other; a reading is confined to the replay folder.
    const struct {
        const char* name;
        const char* startReason;
    } cases[] = {
        {"../secret", "Parameter mismatch: The file name holds a '/'"},
        {"/etc/passwd", "Parameter mismatch: The file name holds a '/'"},
        {"a/../../secret", "Parameter mismatch: The file name holds a '/'"},
        {"", "Parameter mismatch: The file name is empty"},
        {"..", "Parameter mismatch: The file name names a folder, not a file"},
    };
    // Both tasks get the same name. The start must give its exact reason and leave the recorder
    // idle; for the reading it is enough that it fails and gives away nothing of the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = std::string("\"") + c.name + "\"";
        auto start = run(R"({"task":"startRecordTrack","req":{"name":)" + quoted + "}}");
        EXPECT_EQ(start->getTaskState(), Task::Error);
        EXPECT_EQ(start->getErrorCode(), c.startReason);
        EXPECT_EQ(FileSystem::getInstance()->getProgram()->isRecordStop(), 1);
        auto params = run(R"({"task":"getRecordTrackParams","req":{"name":)" + quoted + "}}");
        EXPECT_EQ(params->getTaskState(), Task::Error);
        EXPECT_EQ(params->toString().find("\"tcp\":\"x\""), std::string::npos);
        // A refused name is told through the task's state and error text alone; no error record is
        // raised, unlike for a second start or an unreadable file.
        EXPECT_TRUE(drainErrors().empty());
    }
    // An ESC, a line end, a tab, DEL (JSON escapes; the bytes as file
    // names): a track's name becomes a file name of the listings, shown on
    // one line, so no recording starts under one and none is read back,
    // even from a file of that name put there by other means.
    // A reading's name may name a file of a sub-folder, a start's may not.
    constexpr const char* kControl = "Parameter mismatch: The file name holds a control character";
    // Each name is held twice: escaped as the request carries it, and as the bytes the decoded
    // name has on disk. The two must stay in step, or the test would ask for a file it never
    // wrote.
    const struct {
        const char* escaped;
        std::string bytes;
        const char* startReason;
    } controls[] = {{"esc\\u001b[2Jx", "esc\x1b[2Jx", kControl},
                    {"line\\nend", "line\nend", kControl},
                    {"tab\\tx", "tab\tx", kControl},
                    {"del\\u007fx", "del\x7fx", kControl},
                    {"sub/cr\\rx", "sub/cr\rx", "Parameter mismatch: The file name holds a '/'"}};
    for (const auto& c : controls) {
        SCOPED_TRACE(c.escaped);
        // The file exists with valid content, so a refusal can only come from the name and not
        // from a missing file.
        ASSERT_TRUE(brix::test::writeText(replay(c.bytes), R"({"mode":1,"tool":"x","wobj":"y"})"));
        for (const char* task : {"startRecordTrack", "getRecordTrackParams"}) {
            SCOPED_TRACE(task);
            auto t = run(std::string(R"({"task":")") + task + R"(","req":{"name":")" + c.escaped + "\"}}");
            EXPECT_EQ(t->getTaskState(), Task::Error);
            // The last case tells the two rules apart. For "sub/cr\rx" a start objects to the '/'
            // first, while a reading accepts the sub-folder and objects to the control character.
            EXPECT_EQ(t->getErrorCode(), std::string(task) == "startRecordTrack" ? c.startReason : kControl);
            EXPECT_EQ(t->toString().find("\"tcp\":\"x\""), std::string::npos);
            EXPECT_EQ(FileSystem::getInstance()->getProgram()->isRecordStop(), 1);
            EXPECT_TRUE(drainErrors().empty());
        }
    }
}

// Covers what a reading makes of good, sparse, missing and malformed files, in the task's state,
// the raised record and the answer sent back.
TEST_F(RecordTrackTasksTest, SettingsReadBackFromReplayFiles) {
    struct Case {
        const char* name;
        const char* file;     // relative to the replay folder
        const char* content;  // null: no file
        Task::StateTask state;
        std::uint32_t error;  // raised record; 0 for none
        // Null where the record's texts are left unchecked: for the missing file just the code and
        // the task's error text are compared.
        const char* detail;
        const char* answer;   // "mode", "user", "tcp" of the answer
        const char* reason;   // the answer's "error"
    };
    // Missing settings are no error: the mode reads as 0, tool and work object as empty. A parse
    // failure names the last part of the path, so "sub/e" gives "parse e file fail". Valid JSON
    // that is no object counts as a parse failure too.
    const Case cases[] = {
        {"complete", "a", R"({"replay":[],"replay_cart":[],"interval":5.0,"mode":1,"tool":"t","wobj":"w"})",
         Task::Finished, 0, nullptr, R"("mode":1,"user":"w","tcp":"t")", ""},
        {"no tool, no work object, no mode", "b", R"({"replay":[]})", Task::Finished, 0, nullptr,
         R"("mode":0,"user":"","tcp":"")", ""},
        {"in a sub-folder of the replay folder", "sub/c", R"({"mode":1,"tool":"t"})", Task::Finished, 0, nullptr,
         R"("mode":1,"user":"","tcp":"t")", ""},
        {"missing file", "none", nullptr, Task::Error, (1u << 16) | 2822u, nullptr, nullptr,
         "No such file or directory"},
        {"not JSON", "d.json", "not json", Task::Error, (1u << 16) | 2823u, "parse d.json file fail", nullptr,
         "File parse error: parse d.json file fail"},
        {"JSON but no object", "sub/e", "[1,2]", Task::Error, (1u << 16) | 2823u, "parse e file fail", nullptr,
         "File parse error: parse e file fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing is skipped for the missing-file case, which needs the name to lead nowhere.
        if (c.content != nullptr) {
            ASSERT_TRUE(brix::test::writeText(replay(c.file), c.content));
        }
        auto task = run(std::string(R"({"task":"getRecordTrackParams","id":9,"req":{"name":")") + c.file + "\"}}");
        EXPECT_EQ(task->getTaskState(), c.state);
        EXPECT_EQ(task->getErrorCode(), c.reason);
        const auto errs = drainErrors();
        if (c.error == 0) {
            EXPECT_TRUE(errs.empty());
        } else {
            ASSERT_EQ(errs.size(), 1u);
            EXPECT_EQ(errs[0].code, c.error);
            if (c.detail != nullptr) {
                EXPECT_STREQ(errs[0].message, "File parse error");
                EXPECT_STREQ(errs[0].detail, c.detail);
            }
        }
        if (c.answer != nullptr) {
            // A fragment is searched for, not the full answer, so the case lists only the fields
            // read from the file.
            EXPECT_NE(task->toString().find(c.answer), std::string::npos) << task->toString();
        }
    }
}

// The service holds the mode to 0 or 1 and the interval above 0 (also as a
// float); scripts and requests leave both to the recorder. Every channel
// refuses an interval beyond the float it is stored as.
TEST(RecordTrackOperations, EachChannelsModeAndIntervalRules) {
    // NaN gives false in every ordered comparison and so needs a case of its own; both rule sets
    // must refuse it.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool service;
        std::int32_t mode;
        double interval;
        // Holds the constant of the argument at fault, as the refusal reports it, so a case shows
        // which argument was turned down and not merely that one was.
        int refused;  // 0: accepted
    } const cases[] = {
        {"by motion", true, 0, 5.0, 0},
        {"by time, a quarter second", true, 1, 0.25, 0},
        {"mode 2", true, 2, 5.0, kRecordMode},
        {"mode -1", true, -1, 5.0, kRecordMode},
        {"interval 0", true, 1, 0.0, kRecordInterval},
        {"interval -1", true, 0, -1.0, kRecordInterval},
        {"interval below the smallest float", true, 1, 1e-50, kRecordInterval},
        {"interval the largest float", true, 1, static_cast<double>(FLT_MAX), 0},
        {"interval past the float range", true, 1, 1e39, kRecordInterval},
        {"interval NaN", true, 1, kNaN, kRecordInterval},
        {"script: mode 2", false, 2, 5.0, 0},
        {"script: interval 0", false, 1, 0.0, 0},
        {"script: interval -1 (the recorder's default)", false, 0, -1.0, 0},
        {"script: interval past the float range", false, 0, -1e39, kRecordInterval},
        {"script: interval NaN", false, 0, kNaN, kRecordInterval},
    };
    // The limits lie in the float, not the double. 1e-50 is above 0 as a double but becomes 0 as a
    // float, so the service refuses it. FLT_MAX, about 3.4e38, still fits; 1e39 does not, and
    // -1e39 is refused for scripts as well, although they may pass -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordTrackRules rules =
            c.service ? RecordTrackRules::forService() : RecordTrackRules::forScript();
        const Built<StartRecordTrackTask> b = startRecordTrack("weld1", c.mode, "gun", "table", c.interval, rules);
        // Stops the test on a mismatch, because the lines below read either the refusal or the
        // task, depending on the result.
        ASSERT_EQ(b.ok(), c.refused == 0);
        if (!b.ok()) {
            EXPECT_EQ(b.refusal.argument, c.refused);
            EXPECT_EQ(b.refusal.reason, "Parameter mismatch");
            continue;
        }
        EXPECT_EQ(b.task->name, "weld1");
        EXPECT_EQ(b.task->mode, c.mode);
        EXPECT_EQ(b.task->tool, "gun");
        EXPECT_EQ(b.task->wobj, "table");
        // The same narrowing as in the stored field, so the comparison can be exact.
        EXPECT_EQ(b.task->interval, static_cast<float>(c.interval));
        // A task built by the operation does not block by default; a request sets this through its
        // own "block" field instead.
        EXPECT_EQ(b.task->block.load(), Task::NonBlock);
    }
}

// The service and scripts hear of a bad name from the operation itself,
// the argument and what is wrong with it; the websocket's request leaves it
// to the task's run (above).
TEST_F(RecordTrackTasksTest, TheServiceAndScriptsRefuseANameThatIsNoPlainFileName) {
    struct Case {
        const char* label;
        // A std::string, not a char pointer, because of the NUL case: built with length 5, it
        // keeps the NUL and the x behind it. Read as a C string it would end at "nul" and pass as
        // a plain name.
        std::string name;
        const char* reason;
    } const cases[] = {
        {"escape", "esc\x1b[2Jx", "Parameter mismatch: The file name holds a control character"},
        {"line end", "line\n[pop]x", "Parameter mismatch: The file name holds a control character"},
        {"NUL", std::string("nul\0x", 5), "Parameter mismatch: The file name holds a control character"},
        {"folder", "sub/x", "Parameter mismatch: The file name holds a '/'"},
        {"empty", "", "Parameter mismatch: The file name is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const RecordTrackRules& rules : {RecordTrackRules::forService(), RecordTrackRules::forScript()}) {
            // Mode 1 and interval 0.5 are valid under both rule sets, so the name is the one thing
            // left to refuse.
            const Built<StartRecordTrackTask> b = startRecordTrack(c.name, 1, "", "", 0.5, rules);
            ASSERT_FALSE(b.ok());
            EXPECT_EQ(b.refusal.argument, kRecordName);
            EXPECT_EQ(b.refusal.reason, c.reason);
        }
        // Under the request rules the same name is accepted and a task is built; the refusal then
        // comes when that task runs.
        EXPECT_TRUE(startRecordTrack(c.name, 1, "", "", 0.5, RecordTrackRules::forRequest()).ok());
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
