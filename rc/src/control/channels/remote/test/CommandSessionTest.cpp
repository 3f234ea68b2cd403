// The command port's text protocol on one connection, without a controller:
// the replies that the robot and program states decide before any task is
// made, the framing rules, the parentheses rule, the argument checks of run
// and speed, the error and identity replies, and the upload's refusals. The
// session writes to one end of a socket pair; the test reads the other.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/port/CommandSession.h"

namespace rc::control {
namespace {

class CommandSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        saved_ = StatusSnapshot::s_data_block;
        session_ = std::make_shared<CommandSession>(fds_[0]);
    }
    void TearDown() override {
        session_.reset();
        ::close(fds_[0]);
        ::close(fds_[1]);
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block = saved_;
    }

    static void setStates(int robot, int program, int safety = 5, int mode = 1) {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& s = StatusSnapshot::s_data_block;
        s.robotState = robot;
        s.programState = program;
        s.safetyState = safety;
        s.operationMode = mode;
    }

    // Sends one chunk and returns everything written back (within 1 s of
    // the last byte; the session writes before it returns).
    std::string exchange(const std::string& chunk) {
        session_->commandTranslate(chunk.c_str(), static_cast<long>(chunk.size()));
        return pending();
    }
    std::string pending() {
        std::string out;
        pollfd p{fds_[1], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fds_[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    int fds_[2] = {-1, -1};
    DataBlock saved_;
    std::shared_ptr<CommandSession> session_;
};

TEST(CommandSessionParenthesesTest, EveryClosingParenthesisClosesAnEarlierOpenOne) {
    struct Case {
        const char* text;
        bool balanced;
    } const cases[] = {
        {"", true},          {"state", true},   {"run(a)", true},      {"run((a))", true},  {"a()b()", true},
        {")(", false},       {"run(a", false},  {"run(a))", false},    {"(", false},        {")", false},
        {"run(a)(", false},  {"((a)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandSession::matchParentheses(c.text), c.balanced) << c.text;
}

TEST_F(CommandSessionTest, StateDecidedRepliesFollowTheTable) {
    struct Case {
        int robot;
        int program;
        const char* command;
        const char* reply;
    } const cases[] = {
        {6, 0, "poweron", "already poweron\n"},   {5, 0, "poweron", "already poweron\n"},
        {3, 0, "poweron", "poweron fail\n"},      {6, 0, "poweroff", "poweroff fail\n"},
        {4, 0, "poweroff", "already poweroff\n"}, {6, 0, "enable", "already enable\n"},
        {4, 0, "enable", "enable fail\n"},        {5, 0, "disable", "already disable\n"},
        {4, 0, "disable", "disable fail\n"},      {6, 0, "shutdown", "shutdown fail\n"},
        {6, 0, "stop", "stop fail\n"},            {6, 3, "pause", "pause fail\n"},
        {6, 2, "resume", "resume fail\n"},        {6, 0, "isprogfinish", "1\n"},
        {6, 2, "isprogfinish", "0\n"},            {5, 0, "run(a.lua)", "run fail\n"},
        {6, 2, "run(a.lua)", "run fail\n"},       {6, 0, "run\n", "run fail\n"},
        {6, 0, "run()", "run fail\n"},
    };
    for (const Case& c : cases) {
        setStates(c.robot, c.program);
        EXPECT_EQ(exchange(c.command), c.reply) << c.command << " in robot state " << c.robot << ", program "
                                                << c.program;
    }
}

// The reason of a refused pause, in the record getlasterror reads, names
// what the program is doing.
TEST_F(CommandSessionTest, ARefusedPauseSaysWhetherTheProgramIsPausedOrNotRunning) {
    struct Case {
        int program;
        const char* reason;
    } const cases[] = {{3, "The program is already paused (pause)"}, {0, "No program is running (pause)"}};
    for (const Case& c : cases) {
        test::drainErrors();
        setStates(6, c.program);
        EXPECT_EQ(exchange("pause"), "pause fail\n");
        RCError e;
        ASSERT_TRUE(RCError::s_error_list.dequeue(e)) << c.reason;
        EXPECT_STREQ(e.detail, c.reason);
    }
}

TEST_F(CommandSessionTest, StateRepliesTheFourStatesJoinedByColons) {
    setStates(6, 2, 5, 1);
    EXPECT_EQ(exchange("state"), "6:2:5:1\n");
    setStates(4, 0, 12, 0);
    EXPECT_EQ(exchange("state"), "4:0:12:0\n");
}

TEST_F(CommandSessionTest, MalformedTextIsAnInvalidCommand) {
    setStates(6, 0);
    for (const char* text : {")(", "run(a)b", "foo", "POWERON", "state ", "speed(1))", "state state\n"})
        EXPECT_EQ(exchange(text), "invalid command\n") << text;
    // Nothing for an empty read.
    session_->commandTranslate("state", 0);
    EXPECT_EQ(pending(), "");
}

TEST_F(CommandSessionTest, CommandsAreCutFromTheStreamNotTakenByRead) {
    setStates(6, 0, 5, 1);
    // A line end or a NUL ends a command; each command gets its reply.
    EXPECT_EQ(exchange("poweron\n"), "already poweron\n");
    EXPECT_EQ(exchange("state\r\nisprogfinish\n"), "6:0:5:1\n1\n");
    const char withNul[] = {'s', 't', 'a', 't', 'e', '\0', 'x'};
    session_->commandTranslate(withNul, sizeof withNul);
    EXPECT_EQ(pending(), "6:0:5:1\ninvalid command\n");
    // A command a byte per read is answered once, when whole.
    for (const char c : std::string("stat")) EXPECT_EQ(exchange(std::string(1, c)), "") << c;
    EXPECT_EQ(exchange("e"), "6:0:5:1\n");
    // An open argument waits for its close.
    EXPECT_EQ(exchange("speed(10"), "");
    EXPECT_EQ(exchange("1)"), "set fail\n");
    // An over-long line is refused once, its rest dropped, and the port
    // goes on.
    const std::string flood = "run(" + std::string(3 * 8192, 'y');
    std::string refused;
    for (std::size_t at = 0; at < flood.size(); at += 8192) refused += exchange(flood.substr(at, 8192));
    EXPECT_EQ(refused, "invalid command\n");
    EXPECT_EQ(exchange(")\nstate"), "6:0:5:1\n");
}

TEST_F(CommandSessionTest, RunAndSpeedRefuseBadArgumentsBeforeAnyTask) {
    setStates(6, 0);
    struct Case {
        const char* command;
        const char* reply;
    } const cases[] = {
        {"run(/etc/passwd)", "run fail\n"},   {"run(../x.lua)", "run fail\n"},
        {"run(a/../../x.lua)", "run fail\n"}, {"run(a.lua,150)", "run fail\n"},
        {"run(a.lua,-1)", "run fail\n"},      {"run(a.lua,nan)", "run fail\n"},
        {"run(a,1,2)", "run fail\n"},         {"speed(101)", "set fail\n"},
        {"speed(-5)", "set fail\n"},          {"speed()", "set fail\n"},
        {"speed\n", "set fail\n"},            {"speed(1,2)", "set fail\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange(c.command), c.reply) << c.command;
}

TEST_F(CommandSessionTest, LastErrorIsTheSnapshotsRecordCutTo255Characters) {
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        RCError& e = StatusSnapshot::s_data_block.lastError;
        e.code = 0x00C00000u;
        std::strcpy(e.message, "Compiler error");
    }
    EXPECT_EQ(exchange("getlasterror"), "0xC00000:Compiler error\n");
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        RCError& e = StatusSnapshot::s_data_block.lastError;
        e.code = 0x1u;
        std::memset(e.message, 'm', 400);
        e.message[400] = '\0';
    }
    const std::string reply = exchange("getlasterror");
    ASSERT_EQ(reply.size(), 255u);
    EXPECT_EQ(reply.substr(0, 4), "0x1:");
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(reply.find_first_not_of('m', 4), 254u);
}

TEST_F(CommandSessionTest, SystemInfoIsTwelveFieldsJoinedByCommas) {
    const std::string saved = GlobalValue::s_softwareVersion;
    GlobalValue::s_softwareVersion = "V9.9.9";
    const std::string reply = exchange("getsysteminfo");
    GlobalValue::s_softwareVersion = saved;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), '\n');
    std::size_t commas = 0;
    for (char c : reply) commas += c == ',' ? 1 : 0;
    EXPECT_EQ(commas, 11u) << reply;
    EXPECT_NE(reply.find(",V9.9.9,"), std::string::npos) << "the fifth field is the software version: " << reply;
}

TEST_F(CommandSessionTest, AnUploadStartsOnlyOnAnEnabledIdleRobot) {
    setStates(5, 0);
    EXPECT_EQ(exchange("<start>"), "run fail\n");
    EXPECT_FALSE(session_->scriptMode());
    // The refused upload's body, in later reads, is no command: every line
    // of it would be one. Its "<end>" gives the port back to commands.
    EXPECT_EQ(exchange("state\n"), "");
    EXPECT_EQ(exchange("speed(7)\npoweroff\n"), "");
    EXPECT_EQ(exchange("<e"), "");
    EXPECT_EQ(exchange("nd>state"), "5:0:5:1\n");
    EXPECT_FALSE(session_->scriptMode());
    // Refused within one read: the same, with the command after its end.
    EXPECT_EQ(exchange("<start>speed(7)\n<end>state"), "run fail\n5:0:5:1\n");

    setStates(6, 0);
    EXPECT_EQ(exchange("<start>x = (1"), "prog mode start\n");
    EXPECT_TRUE(session_->scriptMode());
    // A middle chunk is script text: unbalanced, no reply.
    EXPECT_EQ(exchange("state"), "");
    // The robot left the enabled state before the end: refused, and script
    // mode stays on, so the buffer is handed over again at the next end.
    setStates(5, 0);
    EXPECT_EQ(exchange(")<end>"), "prog mode end\nrun fail\n");
    EXPECT_TRUE(session_->scriptMode());
}

TEST_F(CommandSessionTest, AnUploadPastItsBoundIsDroppedUpToItsEnd) {
    setStates(6, 0);
    EXPECT_EQ(exchange("<start>"), "prog mode start\n");
    // Every line of the text would be a command of its own.
    std::string text;
    while (text.size() <= CommandSession::kMaxScriptBytes + 65536) text += "speed(7)\n";
    std::string replies;
    for (std::size_t at = 0; at < text.size(); at += 8192) replies += exchange(text.substr(at, 8192));
    // (At most its first 64 bytes shown: any reply more fails as well.)
    EXPECT_EQ(replies.substr(0, 64), "run fail\n");
    EXPECT_EQ(exchange("speed(7)\n<end>state"), "6:0:5:1\n");
    EXPECT_FALSE(session_->scriptMode());
    // A new upload after it starts as any other.
    EXPECT_EQ(exchange("<start>"), "prog mode start\n");
}

TEST_F(CommandSessionTest, AfterTheConnectionEndsTheSessionWritesNothing) {
    setStates(6, 0);
    session_->detach();
    EXPECT_EQ(session_->writeWithLog("script finish\n"), -1);
    EXPECT_EQ(exchange("state"), "");
}

}  // namespace
}  // namespace rc::control
