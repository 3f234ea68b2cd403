// The script sockets against a plain loopback peer: a program opens a
// client socket (or names a script server's), the interface cycle carries
// the bytes (pumped by the test every millisecond), and the peer checks the
// wire forms both ways: single floats least significant byte first, byte
// frames, text and "(a,b,c)". Reads that time out keep what they took;
// byte frames past 256 bytes, empty heads and out-of-range time-outs are
// refused; a name no manager holds gives false.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "ScriptTestHost.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/channels/remote/InterfaceCycle.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TCPServerNode.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/channels/remote/test/LoopbackSockets.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "control/task/Task.h"
#include "TempDir.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace std::chrono_literals;
using loopback::Fd;

constexpr auto kWait = 5000ms;

const char* const kFramedDocument = R"({
  "head": [170, 85], "tail": [13], "head_out": [85], "tail_out": [10, 13],
  "Input": [{"name": "__WordInputReg_2", "type": 2}],
  "Output": [{"name": "__WordOutputReg_1", "type": 2}]
})";

// What the program reports through mark(value): its text form.
test::ScriptRecord<std::string> g_marks;

int mark(lua_State* L) {
    std::string text;
    switch (lua_type(L, 1)) {
        case LUA_TBOOLEAN: text = lua_toboolean(L, 1) != 0 ? "true" : "false"; break;
        case LUA_TSTRING: text = "'" + std::string(lua_tostring(L, 1)) + "'"; break;
        case LUA_TTABLE: {
            text = "{";
            const lua_Integer n = luaL_len(L, 1);
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, 1, i);
                char item[32];
                std::snprintf(item, sizeof item, "%s%g", i > 1 ? "," : "", lua_tonumber(L, -1));
                text += item;
                lua_pop(L, 1);
            }
            text += "}";
            break;
        }
        default: {
            char item[32];
            std::snprintf(item, sizeof item, "%g", lua_tonumber(L, 1));
            text = item;
        }
    }
    g_marks.add(text);
    return 0;
}

std::vector<std::string> marks() { return g_marks.all(); }

std::string bytes(std::vector<std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// Reads from the peer until `n` bytes have come (or the wait ends).
std::string receive(int fd, std::size_t n) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (all.size() < n && std::chrono::steady_clock::now() < end) {
        std::string chunk;
        if (loopback::receiveWithin(fd, chunk, 100ms) > 0) all += chunk;
    }
    return all;
}

void send(int fd, const std::string& data) {
    ASSERT_EQ(static_cast<ssize_t>(data.size()), ::send(fd, data.data(), data.size(), 0));
}

bool waitForMarks(std::size_t n) {
    return loopback::waitFor([n] { return marks().size() >= n; }, kWait);
}

// A program run in a host of its own while the interface cycle is pumped.
class ProgramRun : public test::ProgramThread {
public:
    explicit ProgramRun(std::string program)
        : ProgramThread(std::move(program), [](lua_State*, lua_Debug*, compiler::rsi_media*) {}, mark) {}
    bool finish() { return ProgramThread::finish(3 * kWait); }
};

class SocketScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addScriptLibrary();
        if (!TransportManagement::getInstance()->initialised()) TransportManagement::getInstance()->init();
        if (!TCPServerManagement::getInstance()->initialised()) TCPServerManagement::getInstance()->init();
    }
    void SetUp() override {
        g_marks.clear();
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(TransportManagement::getInstance(), TCPServerManagement::getInstance());
        pump_ = std::thread([this] {
            while (!stop_) {
                cycle_->updateHook();
                std::this_thread::sleep_for(1ms);
            }
        });
        listener_ = loopback::listenOn(0);
        port_ = loopback::boundPort(listener_.get());
    }
    void TearDown() override {
        TransportManagement::getInstance()->closeSocket("s1");
        stop_ = true;
        pump_.join();
        cycle_.reset();
    }

    // The program's first line opens "s1" to the test's listener.
    std::string open() const { return "mark(socket_open('127.0.0.1', " + std::to_string(port_) + ", 's1'))\n"; }

    std::unique_ptr<InterfaceCycle> cycle_;
    std::thread pump_;
    std::atomic<bool> stop_{false};
    Fd listener_;
    std::uint16_t port_ = 0;
};

TEST_F(SocketScriptTest, WritesLeaveInTheirWireForms) {
    ProgramRun run(open() +
                   "mark(socket_write({1.5}, 's1'))\n"
                   "mark(socket_write('abc', 's1', 7))\n"
                   "mark(socket_write(nil))\n"
                   "mark(socket_write_byte_list({1, 2}, {0xAA}, {0x55}, 's1'))\n"
                   "mark(socket_write_byte_list({256.7, -1}, 's1', 0))\n"
                   "mark(socket_write_byte_list({0x30}, {0x31}, 's1'))\n");
    Fd peer = loopback::acceptWithin(listener_.get(), kWait);
    ASSERT_GE(peer.get(), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_EQ(marks(), (std::vector<std::string>{"true", "true", "true", "false", "true", "true", "true"}));
    // 1.5f is 0x3FC00000; 256.7 truncates to 256, whose low byte is 0; -1 is 0xFF.
    const std::string expected = bytes({0x00, 0x00, 0xC0, 0x3F}) + "abc" + bytes({0xAA, 0x01, 0x02, 0x55}) +
                                 bytes({0x00, 0xFF}) + bytes({0x31, 0x30});
    EXPECT_EQ(receive(peer.get(), expected.size()), expected);
}

// A socket holds 256 frames of 256 bytes, one of them the frame that ends
// each write: a longer write is refused before any of it is queued, so the
// peer never gets part of a message the program was told did not go.
TEST_F(SocketScriptTest, AWriteTheSocketCannotHoldWholeSendsNothing) {
    ProgramRun run(open() +
                   "mark(socket_write(string.rep('x', 70000), 's1'))\n"
                   "mark(socket_write(string.rep('z', 65536), 's1'))\n"
                   "mark(socket_write(string.rep('y', 65000), 's1'))\n"
                   "mark(socket_write('end', 's1'))\n");
    Fd peer = loopback::acceptWithin(listener_.get(), kWait);
    ASSERT_GE(peer.get(), 0);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_EQ(marks(), (std::vector<std::string>{"true", "false", "false", "true", "true"}));
    const std::string expected = std::string(65000, 'y') + "end";
    const std::string got = receive(peer.get(), expected.size());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the peer's stream begins with '" << got.substr(0, 8) << "'";
    // Nothing follows.
    std::string more;
    EXPECT_EQ(loopback::receiveWithin(peer.get(), more, 200ms), -1);
}

TEST_F(SocketScriptTest, ReadsTakeTheirFormsAndATimeOutKeepsWhatItTook) {
    ProgramRun run(open() +
                   "mark(1) mark(socket_read_num(2, 's1', 3000)) mark(socket_read_byte_list(1, 's1', 0))\n"
                   "mark(2) mark(socket_read_num(2, 's1', 1000)) mark(socket_read_byte_list(1, 's1', 0))\n"
                   "mark(3) mark(socket_read_string(3, 'A', '', 's1', 3000))\n"
                   "mark(4) mark(socket_read_string(0, '', '#', 's1', 3000))\n"
                   "mark(5) mark(socket_read_str_num('s1', 3000))\n"
                   "mark(6) mark(socket_read_byte_list({0xAA}, {0x55}, 's1', 3000))\n"
                   "mark(7) mark(socket_read_byte_list({0xAA}, 3, 's1', 3000))\n"
                   "mark(8) mark(socket_read_string(4, '', '', 's1', 3000)) mark(socket_read_byte_list(2, 's1', 0))\n");
    Fd peer = loopback::acceptWithin(listener_.get(), kWait);
    ASSERT_GE(peer.get(), 0);
    struct Phase {
        std::size_t marksBefore;
        std::string data;
    };
    // 1.5f = 00 00 C0 3F, -2.25f = 00 00 10 C0, 3.0f = 00 00 40 40.
    const std::vector<Phase> phases = {
        {2, bytes({0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x10, 0xC0, 0x07})},
        {5, bytes({0x00, 0x00, 0x40, 0x40, 0x01, 0x02})},
        {8, "XAbcdef"},
        {10, "ab#cd"},
        {12, "(1.5,2,x)"},
        {14, bytes({0x10, 0xAA, 0x01, 0x02, 0x03, 0x55, 0x20})},
        {16, bytes({0x05, 0xAA, 0x09, 0x08})},
        {16, bytes({0x07})},
        {18, "wxyz!?"},
    };
    std::size_t last = 0;
    for (const Phase& p : phases) {
        ASSERT_TRUE(waitForMarks(p.marksBefore)) << p.marksBefore;
        // A second part for the same read comes a little later, mostly in a
        // chunk of its own (the result is the same when it does not).
        if (p.marksBefore == last) std::this_thread::sleep_for(50ms);
        last = p.marksBefore;
        send(peer.get(), p.data);
    }
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    const std::vector<std::string> want = {
        "true",
        // Two numbers; the ninth byte stays for the next read.
        "1", "{1.5,-2.25}", "{7}",
        // Six bytes by the time-out: one number, the two bytes after it are gone.
        "2", "{3}", "{}",
        // After the prefix; the rest of that chunk goes.
        "3", "'bcd'",
        // Before the suffix (the "ef" before it went with its chunk).
        "4", "'ab'",
        "5", "{1.5,2,0}",
        "6", "{1,2,3}",
        // The head and two bytes, then the third byte in a later chunk.
        "7", "{9,8,7}",
        // Only the missing bytes are taken: the two after the text stay.
        "8", "'wxyz'", "{33,63}",
    };
    EXPECT_EQ(marks(), want);
}

TEST_F(SocketScriptTest, ScriptServersAreFoundByName) {
    const std::uint16_t port = loopback::freePort();
    ASSERT_TRUE(TCPServerManagement::getInstance()->createServerSocket("srv", port));
    int index = -1;
    TCPServerNode* node = TCPServerManagement::getInstance()->findServerSocket("srv", index);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(loopback::waitFor([node] { return node->isListening(); }, kWait));
    Fd peer = loopback::connectTo(port);
    ASSERT_GE(peer.get(), 0);
    ASSERT_TRUE(loopback::waitFor([node] { return node->isConnected(); }, kWait));
    ProgramRun run("mark(socket_write('hi', 'srv')) mark(socket_read_string(2, '', '', 'srv', 3000))");
    EXPECT_EQ(receive(peer.get(), 2), "hi");
    send(peer.get(), "ok");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_EQ(marks(), (std::vector<std::string>{"true", "'ok'"}));
    TCPServerManagement::getInstance()->closeServerSocket("srv");
}

TEST_F(SocketScriptTest, UnknownNamesGiveFalseAndAShortOpenTimeOutGivesUp) {
    ProgramRun run("mark(socket_read_num(1, 'none', 0)) mark(socket_write('x', 'none'))"
                   " mark(socket_write_byte_list({1}, 'none')) mark(socket_read_byte_list(1, 'none', 0))"
                   " mark(socket_read_string(1, '', '', 'none', 0)) mark(socket_read_str_num('none', 0))"
                   " mark(socket_open('127.0.0.1', " +
                   std::to_string(port_) + ", 's1', 50)) mark(socket_close('nobody'))");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    // A time-out of 50 ms leaves no attempt to see the connection.
    EXPECT_EQ(marks(), (std::vector<std::string>{"false", "false", "false", "false", "false", "false", "false", "0"}));
}

TEST_F(SocketScriptTest, RefusedCallsEndTheProgramWithTheirError) {
    struct Case {
        const char* name;
        std::string call;
        int number;
        const char* text;
    };
    std::string longFrame = "{";
    for (int i = 0; i < 255; ++i) longFrame += "1,";
    longFrame += "1}";
    const std::vector<Case> cases = {
        {"open_without_port", "socket_open('127.0.0.1')", 1, "Too few parameters"},
        {"write_without_data", "socket_write()", 1, "Too few parameters"},
        {"byte_list_not_a_table", "socket_write_byte_list(5)", 1, "Parameter mismatch"},
        {"byte_list_bad_combination", "socket_write_byte_list({1}, {2}, true)", 1, "Parameter mismatch"},
        {"frame_of_257_bytes", "socket_write_byte_list(" + longFrame + ", {1}, 's1')", 1, "Parameter mismatch"},
        {"empty_head_and_tail", "socket_read_byte_list({}, {0x55}, 's1', 10)", 0, "Head and tail length can not be 0"},
        {"empty_head", "socket_read_byte_list({}, 3, 's1', 10)", 0, "Head length can not be 0"},
        {"byte_count_0", "socket_read_byte_list(0, 's1', 10)", 1, "Parameter mismatch"},
        {"byte_count_past_65536", "socket_read_byte_list(65537, 's1', 10)", 1, "Parameter mismatch"},
        {"time_out_past_a_minute", "socket_read_num(1, 's1', 60001)", 3, "Parameter mismatch"},
        {"negative_time_out", "socket_read_string(1, '', '', 's1', -1)", 5, "Parameter mismatch"},
        {"read_without_count", "socket_read_num()", 1, "Too few parameters"},
        {"recipe_framed_socket", "socket_read_num(1, 's1', 0)", 0, "socket with recipe"},
    };
    brix::test::TempDir dir("socket-script");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_marks.clear();
        const bool framed = std::string(c.name) == "recipe_framed_socket";
        ProgramRun run(open() + (framed ? "mark(2) sleep_ms(1000)\n" : "") + c.call + "\nmark(3)");
        Fd peer = loopback::acceptWithin(listener_.get(), kWait);
        if (framed) {
            ASSERT_TRUE(waitForMarks(2));
            int index = -1;
            TransportManagement::SocketNode* node = TransportManagement::getInstance()->findSocket("s1", index);
            ASSERT_NE(node, nullptr);
            // A byte-stream recipe: frames with a head and a tail.
            ASSERT_TRUE(brix::test::writeText(dir.file("frames.json"), kFramedDocument));
            ASSERT_EQ(0, node->getFlowTransport()->changeRecipe(dir.file("frames.json").c_str()));
        }
        ASSERT_TRUE(run.finish());
        test::expectRunRefused({run.result(), run.number(), run.text()}, -1, c.number, c.text);
        EXPECT_EQ(marks().back(), framed ? "2" : "true");
        TransportManagement::getInstance()->closeSocket("s1");
    }
}

// A hostile server floods the program's client socket with bytes that never
// make what a read waits for (no prefix, suffix, parenthesis or head), then
// trickles them one at a time: every read ends by its time-out with what the
// form gives for nothing found (a suffix read its 255 bytes), and a read
// that would wait a minute ends with the program once the stop is asked.
TEST_F(SocketScriptTest, AHostileServersFloodOrTrickleEndsEveryReadAndAStopEndsAWaitingOne) {
    compiler::RobotCompiler host([](lua_State*, lua_Debug*, compiler::rsi_media*) {}, registerSysFun);
    host.setDebugMode(false);
    host.setSourceFrom(Task::Program);
    host.registerCFun("mark", mark);
    const std::string program = open() +
                                "mark(#socket_read_string(0, '', '\\n', 's1', 500))\n"
                                "mark(socket_read_string(10, 'X', '', 's1', 500))\n"
                                "mark(socket_read_str_num('s1', 500))\n"
                                "mark(socket_read_byte_list({0x58}, {0x59}, 's1', 500))\n"
                                "mark(socket_read_byte_list({0x58}, 4, 's1', 500))\n"
                                "mark('trickle') mark(socket_read_string(10, 'X', '', 's1', 500))\n"
                                "mark('wait') mark(socket_read_string(10, 'X', '', 's1', 60000)) mark('after')";
    std::atomic<bool> done{false};
    int result = -2;
    std::thread runner([&] {
        result = host.runString(program);
        done = true;
    });
    Fd peer = loopback::acceptWithin(listener_.get(), kWait);
    ASSERT_GE(peer.get(), 0);
    const std::string flood(4096, 'A');
    const auto limit = std::chrono::steady_clock::now() + 4 * kWait;
    bool stopAsked = false;
    while (!done && std::chrono::steady_clock::now() < limit) {
        const std::vector<std::string> m = marks();
        const bool trickle = std::find(m.begin(), m.end(), "'trickle'") != m.end();
        if (!stopAsked && std::find(m.begin(), m.end(), "'wait'") != m.end()) {
            // The read has waited a few steps of its minute.
            std::this_thread::sleep_for(300ms);
            host.getRobotCompilerHelp()->requestStop();
            stopAsked = true;
        }
        (void)::send(peer.get(), flood.data(), trickle ? 1 : flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        std::this_thread::sleep_for(trickle ? 20ms : 1ms);
    }
    const bool ended = done.load();
    peer = Fd();  // a read that ignored the stop sees nothing more and ends at its time-out
    runner.join();
    host.close(3);
    EXPECT_TRUE(stopAsked);
    EXPECT_TRUE(ended) << "the program outlived the stop";
    EXPECT_NE(result, 0);
    const std::vector<std::string> want = {"true", "255", "''", "{}", "{}", "{}", "'trickle'", "''", "'wait'"};
    EXPECT_EQ(marks(), want);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
