/*
 * Checks the request that sets up the sync link, and the endings of the two small side tasks. Each
 * request is built from JSON text and run against a temporary home folder and a recording link, so
 * no socket is opened. The results are then read back from four places: the task's end state, the
 * recorded link calls, the process-wide role and flag, and the project's settings and recipe
 * files. The side tasks are stepped by hand on a register block of their own.
 */
#include "control/task/sync/SetSyncMoveTask.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/task/sync/SyncMoveLinks.h"
#include "control/task/sync/SyncMoveWaitTask.h"
#include "control/task/sync/SyncTrackTask.h"
#include "control/base/SyncRegisters.h"

namespace rc::control {
namespace {

// Records each call as one line of text, so a test can compare the whole sequence at once,
// including that nothing was called.
class FakeLink : public SyncLinkControl {
public:
    // Recipes are named from the project folder on.
    int openClient(const std::string& ip, std::uint16_t port, const std::string& recipe) override {
        // Cutting the project path off makes the expected text independent of the temporary
        // folder. projectLength has to be set before the first call; left at 0 it would keep the
        // full path.
        calls.push_back("client " + ip + ":" + std::to_string(port) + " " + recipe.substr(projectLength));
        // This one text stands for an address the transport refuses; every other address succeeds.
        return ip == "not an address" ? -1 : 0;
    }
    void closeClient() override { calls.push_back("close"); }
    int openServer(const std::string& recipe) override {
        calls.push_back("server " + recipe.substr(projectLength));
        return serverResult;
    }
    std::size_t projectLength = 0;
    // What openServer reports; a test sets it to -1 to play a refused recipe.
    int serverResult = 0;
    std::vector<std::string> calls;
};

// Gives each test a fresh home and project and puts the shared file system and globals back
// afterwards.
class SetSyncMoveTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs = FileSystem::getInstance();
        // The file system object is shared beyond this test, so its own home is kept for TearDown.
        savedHome = fs->getParentPath();
        fs->setParentPath(home.path());
        // The running project comes from the system settings as the start-up
        // reads them.
        // A copy: the settings save back to the file they were read from.
        fs->getSystemSetting()->readFromFile(
            brix::test::copyInto(home, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        // An empty project name would make the path below end at the project folder itself, so
        // set-up stops here.
        ASSERT_FALSE(fs->getSystemSetting()->getProject().empty());
        project = home.path() + "/project/" + fs->getSystemSetting()->getProject();
        // Empty project settings, so that what a test reads back was written by the task it ran.
        ASSERT_TRUE(brix::test::writeText(project + "/project_setting.json", "{}"));
        // Measured once the project path is complete, since the fake link cuts exactly this many
        // characters.
        link.projectLength = project.size();
        SyncMoveLinks::setLinkControl(&link);
    }
    void TearDown() override {
        // The link is a member of the fixture and dies with it; the registered pointer must not
        // outlive it.
        SyncMoveLinks::setLinkControl(nullptr);
        fs->setParentPath(savedHome);
        // The tasks leave their role and switch in process-wide values, which would otherwise
        // carry over into the next test.
        GlobalValue::s_sync_move_active = false;
        GlobalValue::s_sync_move_role = 1;
    }

    // The text is spliced in unquoted, so a test can pass any JSON value as "req", not only an
    // object. A refused request throws from here, before anything is run.
    std::shared_ptr<SetSyncMoveTask> request(const std::string& req) {
        auto task = std::make_shared<SetSyncMoveTask>();
        task->fromString(R"({"task":"setSyncMove","id":3,"req":)" + req + "}");
        return task;
    }
    // `which` begins with a slash, as it is appended directly to the project path.
    std::string recipe(const char* which) { return brix::test::readText(project + which); }

    brix::test::TempDir home{"sync"};
    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    std::string project;
    FakeLink link;
};

TEST_F(SetSyncMoveTaskTest, EachRoleAndSwitchOpensOrClosesItsSocket) {
    struct Case {
        const char* name;
        const char* req;
        int role;
        bool active;
        std::vector<std::string> calls;
        Task::StateTask end;
    };
    // Switching the client off closes its socket, while switching the server off expects no link
    // call. Mode 5 opens nothing but is still recorded as the role, and a refused address changes
    // only the end state: role and flag are kept as asked.
    const Case cases[] = {
        {"ClientOn", R"({"mode":1,"active":true,"ip":"192.168.1.20"})", 1, true, {"client 192.168.1.20:9350 /recipe/stream/syncmove_client"},
         Task::Finished},
        {"ClientOff", R"({"mode":1,"active":false,"ip":"192.168.1.20"})", 1, false, {"close"}, Task::Finished},
        {"ServerOn", R"({"mode":0,"active":true,"ip":""})", 0, true, {"server /recipe/stream/syncmove_server"},
         Task::Finished},
        {"ServerOff", R"({"mode":0,"active":false})", 0, false, {}, Task::Finished},
        {"OtherRole", R"({"mode":5,"active":true})", 5, true, {}, Task::Finished},
        // "active" is on only for a JSON true.
        {"ActiveAsNumber", R"({"mode":1,"active":1,"ip":"10.0.0.1"})", 1, false, {"close"}, Task::Finished},
        {"ClientWithBadAddress", R"({"mode":1,"active":true,"ip":"not an address"})", 1, true,
         {"client not an address:9350 /recipe/stream/syncmove_client"}, Task::ParameterMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link is shared by all cases, so calls of the case before must go.
        link.calls.clear();
        auto task = request(c.req);
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(link.calls, c.calls);
        EXPECT_EQ(GlobalValue::s_sync_move_role.load(), c.role);
        EXPECT_EQ(GlobalValue::s_sync_move_active.load(), c.active);
        // Started at the opposite of the expected values, so a getter that leaves them untouched
        // fails the checks below.
        bool active = !c.active;
        std::int32_t mode = -1;
        std::string ip;
        fs->getProjectSetting()->getSyncMoveParams(active, mode, ip);
        EXPECT_EQ(active, c.active);
        EXPECT_EQ(mode, c.role);
    }
}

// A server recipe the transport refuses (a user's broken edit) is not
// reported as done; the role and the settings are recorded all the same.
TEST_F(SetSyncMoveTaskTest, RefusedServerRecipeIsAParameterMismatch) {
    link.serverResult = -1;
    auto task = request(R"({"mode":0,"active":true})");
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::ParameterMismatch);
    EXPECT_EQ(link.calls, std::vector<std::string>{"server /recipe/stream/syncmove_server"});
    EXPECT_EQ(GlobalValue::s_sync_move_role.load(), 0);
    EXPECT_TRUE(GlobalValue::s_sync_move_active.load());
}

TEST_F(SetSyncMoveTaskTest, DescriptionJoinsFlagAndAddress) {
    auto task = request(R"({"mode":1,"active":true,"ip":"10.0.0.2"})");
    // The flag prints as 1 and no comma stands before "ip"; the text is compared exactly as it is.
    EXPECT_EQ(task->getDescribe(), "SetSyncMoveTask{target_mode:1,active:1ip:10.0.0.2}");
    EXPECT_EQ(task->getMainTaskType(), 18);
    EXPECT_EQ(task->getSubtaskType(), 0);
}

// The recipes name the registers in frame order; their items' widths add
// up to the frame sizes the link sends: 2 + 38 x 4 + 3 x 4 + 2 and 2 + 3 x 4 + 2.
TEST_F(SetSyncMoveTaskTest, RecipesListTheRegistersInFrameOrder) {
    // One run is enough to write both recipes, even for the server role and with the switch off;
    // the loop below reads both files.
    request(R"({"mode":0,"active":false})")->run(nullptr);
    struct Side {
        const char* file;
        std::size_t inputs;
        std::size_t outputs;
        const char* firstIn;
        const char* lastIn;
        const char* firstOut;
        const char* lastOut;
        std::size_t inFrame;
        std::size_t outFrame;
    };
    // The two rows mirror each other: the 41 items the client takes in are the 41 the server sends
    // out, and the 3 state items go the other way.
    const Side sides[] = {
        {SetSyncMoveTask::kClientRecipe, 41, 3, "__JointPosCmdIn_1", "__S2CSyncMoveStateIn__", "__C2SSafetyStateOut__",
         "__C2SSyncMoveStateOut__", 168, 16},
        {SetSyncMoveTask::kServerRecipe, 3, 41, "__C2SSafetyStateIn__", "__C2SSyncMoveStateIn__", "__JointPosCmdOut_1",
         "__S2CSyncMoveStateOut__", 16, 168},
    };
    const char* keys[] = {"head", "tail", "Input", "Output", "real", "head_out", "tail_out"};
    for (const Side& s : sides) {
        SCOPED_TRACE(s.file);
        rapidjson::Document doc;
        doc.Parse(recipe(s.file).c_str());
        ASSERT_TRUE(doc.IsObject());
        std::size_t k = 0;
        // The parser keeps members in the order of the text, so comparing by position checks the
        // key order too. The bound on k guards the array against an extra key, and the count after
        // the loop catches a missing one.
        for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m, ++k) {
            ASSERT_LT(k, 7u);
            EXPECT_STREQ(m->name.GetString(), keys[k]);
        }
        EXPECT_EQ(k, 7u);
        EXPECT_EQ(doc["head"][0u].GetInt(), 255);
        EXPECT_EQ(doc["tail"][1u].GetInt(), 238);
        EXPECT_TRUE(doc["real"].GetBool());
        const rapidjson::Value& in = doc["Input"];
        const rapidjson::Value& out = doc["Output"];
        ASSERT_EQ(in.Size(), s.inputs);
        ASSERT_EQ(out.Size(), s.outputs);
        EXPECT_STREQ(in[0u]["name"].GetString(), s.firstIn);
        EXPECT_STREQ(in[in.Size() - 1]["name"].GetString(), s.lastIn);
        EXPECT_STREQ(out[0u]["name"].GetString(), s.firstOut);
        EXPECT_STREQ(out[out.Size() - 1]["name"].GetString(), s.lastOut);
        // Both codes are 4-byte values; value registers are floats (6),
        // states unsigned (4).
        auto frame = [](const rapidjson::Value& items) {
            // Two bytes each for head and tail, then four per item: 41 items give 4 + 164 = 168,
            // and 3 items give 4 + 12 = 16.
            std::size_t bytes = 2 + 2;
            for (const auto& item : items.GetArray()) {
                const int type = item["type"].GetInt();
                EXPECT_TRUE(type == 4 || type == 6);
                // Comparing the two truths checks both directions: a state register that is not
                // type 4 fails, and so does a value register that is.
                EXPECT_EQ(type == 4, std::string(item["name"].GetString()).find("State") != std::string::npos);
                bytes += 4;
            }
            return bytes;
        };
        EXPECT_EQ(frame(in), s.inFrame);
        EXPECT_EQ(frame(out), s.outFrame);
    }
}

TEST_F(SetSyncMoveTaskTest, ExistingRecipesAreKept) {
    // Only the client's file exists before the run, so the same run has to keep one recipe and
    // write the other.
    ASSERT_TRUE(brix::test::writeText(project + SetSyncMoveTask::kClientRecipe, "edited"));
    request(R"({"mode":1,"active":false})")->run(nullptr);
    EXPECT_EQ(recipe(SetSyncMoveTask::kClientRecipe), "edited");
    const std::string server = recipe(SetSyncMoveTask::kServerRecipe);
    EXPECT_EQ(server, SetSyncMoveTask::serverRecipeText());
    // The same check for the server's file, this time with the switch on, where the recipe is also
    // handed to the link.
    ASSERT_TRUE(brix::test::writeText(project + SetSyncMoveTask::kServerRecipe, "mine"));
    request(R"({"mode":0,"active":true})")->run(nullptr);
    EXPECT_EQ(recipe(SetSyncMoveTask::kServerRecipe), "mine");
}

// Nesting far deeper than a recursive reader's stack is refused wherever it
// stands; within the bound it is refused where the task reads a value and
// ignored beside the keys it reads. A "req" of another kind than an object
// is refused: it would set the defaults as if nothing were wrong.
TEST_F(SetSyncMoveTaskTest, DeepNestingAndAReqOfAnotherKindAreRefused) {
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // The request's own object and "req" take two levels of the bound.
    const std::size_t room = v::common::kJsonMaxDepth - 2;
    const std::string within = std::string(room, '[') + std::string(room, ']');
    // Under a key the task reads, both depths are refused: the deep one for its nesting, the other
    // because an array is neither a mode nor an address.
    for (const std::string* nest : {&deep, &within}) {
        for (const char* key : {"mode", "ip"}) {
            SCOPED_TRACE(key);
            EXPECT_THROW(request(std::string(R"({")") + key + "\":" + *nest + "}"), std::logic_error);
        }
    }
    // The key "nest" is not read by the task, yet the depth alone is refused; the same key with
    // the shallower nesting is accepted below.
    EXPECT_THROW(request(R"({"nest":)" + deep + R"(,"mode":1,"active":true,"ip":"10.0.0.2"})"), std::logic_error);
    // Each of these is valid JSON, so the refusal comes from the kind of value and not from a
    // syntax error. The first even holds usable values, but in an array.
    for (const char* req : {R"([1,true,"10.0.0.2"])", "[]", "1", R"("mode")", "true", "null"}) {
        SCOPED_TRACE(req);
        EXPECT_THROW(request(req), std::logic_error);
    }
    // Nesting at the bound beside the known keys must not disturb them: mode, flag and address
    // come through and the client is opened as usual.
    auto task = request(R"({"nest":)" + within + R"(,"mode":1,"active":true,"ip":"10.0.0.2"})");
    EXPECT_EQ(task->getDescribe(), "SetSyncMoveTask{target_mode:1,active:1ip:10.0.0.2}");
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(link.calls, std::vector<std::string>{"client 10.0.0.2:9350 /recipe/stream/syncmove_client"});
}

TEST_F(SetSyncMoveTaskTest, NoTransportStillRecordsTheSetUp) {
    // Takes back the link that SetUp registered, so the task finds no transport at all.
    SyncMoveLinks::setLinkControl(nullptr);
    auto task = request(R"({"mode":1,"active":true,"ip":"10.0.0.9"})");
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_TRUE(GlobalValue::s_sync_move_active.load());
    bool active = false;
    std::int32_t mode = 0;
    std::string ip;
    fs->getProjectSetting()->getSyncMoveParams(active, mode, ip);
    // The stored address is compared here; the table test above checks only flag and mode.
    EXPECT_EQ(ip, "10.0.0.9");
}

// The wait task ends on the server's stop, a command or a safety stop; the
// track task only on a stop command or a safety stop.
TEST(SyncSideTasksTest, WaitAndTrackEndings) {
    enum class Event { None, ServerStopping, StopCommand, PauseCommand, SafetyStop2, SafetyStop0 };
    struct Case {
        const char* name;
        Event event;
        bool waitEnds;
        Task::StateTask waitEnd;
        bool trackEnds;
        Task::StateTask trackEnd;
        const char* waitReason;
    };
    // Safety stop 2 separates the two tasks: it ends the wait as an error and leaves the track
    // task going, which ends only on a halting stop such as stop 0. A pause separates them too.
    // Idle is the state a new task keeps when its runs change nothing.
    const Case cases[] = {
        {"Nothing", Event::None, false, Task::Idle, false, Task::Idle, ""},
        {"ServerStopping", Event::ServerStopping, true, Task::Finished, false, Task::Idle, ""},
        {"StopCommand", Event::StopCommand, true, Task::Finished, true, Task::Finished, ""},
        {"PauseCommand", Event::PauseCommand, true, Task::Finished, false, Task::Idle, ""},
        {"SafetyStop2", Event::SafetyStop2, true, Task::Error, false, Task::Idle, "Safety stop 2 is active"},
        {"SafetyStop0", Event::SafetyStop0, true, Task::Error, true, Task::Error, "Safety stop 0 is active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registers and tasks are new for each case, because an ended task stays ended, and the
        // own block keeps the process's registers out of the test.
        SyncRegisters block;
        SyncMoveWaitTask wait;
        SyncTrackTask track;
        wait.setRegisters(block);
        // In all other cases the server shows 3, so the step can be the cause of an ending only
        // where it is 4.
        block.setWord(SyncRegisters::kS2CSyncMoveState, c.event == Event::ServerStopping ? 4 : 3);
        const TaskStateCommand command = c.event == Event::StopCommand    ? TSC_Stop
                                         : c.event == Event::PauseCommand ? TSC_Pause
                                                                          : TSC_None;
        wait.setTaskStateCommand(command);
        track.setTaskStateCommand(command);
        GlobalValue::s_safety_stop2 = c.event == Event::SafetyStop2;
        GlobalValue::s_safety_stop0 = c.event == Event::SafetyStop0;
        // More than one run shows that an ended task keeps its first result and that a task
        // without a cause does not end later.
        for (int run = 0; run < 3; ++run) {
            wait.run(nullptr);
            track.run(nullptr);
        }
        // The flags are process-wide and cleared before the checks; the outcome is already held in
        // the tasks.
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_stop0 = false;
        EXPECT_EQ(wait.isEnded(), c.waitEnds);
        EXPECT_EQ(wait.getTaskState(), c.waitEnd);
        EXPECT_EQ(wait.getErrorCode(), c.waitReason);
        EXPECT_EQ(track.isEnded(), c.trackEnds);
        EXPECT_EQ(track.getTaskState(), c.trackEnd);
    }
    EXPECT_EQ(SyncMoveWaitTask().getDescribe(), "SyncMoveWait");
    EXPECT_EQ(SyncTrackTask().getDescribe(), "SyncTrack");
    EXPECT_EQ(SyncMoveWaitTask().getSubtaskType(), 5);
    EXPECT_EQ(SyncTrackTask().getSubtaskType(), 6);
}

}  // namespace
}  // namespace rc::control
