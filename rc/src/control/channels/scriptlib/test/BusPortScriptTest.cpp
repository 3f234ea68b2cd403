// The RS485 and CAN script functions in a real script host against real
// transports in the port links: what a write queues is taken out of the
// transport frame by frame as the bus cycle takes it, what a peer pushes is
// what a read returns, and every refusal carries its text and number with
// nothing queued. Expected bytes are worked out by hand from the type codes
// (least significant byte first, IEEE bit patterns for the floats).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptTestHost.h"
#include "TempDir.h"
#include "control/channels/remote/BusPortAccess.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/cycle/BusCycle.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/task/io/BusPortLinks.h"
#include "control/channels/scriptlib/BusPortScript.h"
#include "control/task/Task.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

using BusBytes = std::vector<std::uint8_t>;
using BusFrames = std::vector<BusBytes>;

// Lua programs run here against two FlowTransports and one IdTransport that the fixture links in
// as ports, so a test holds both ends: feed and feedCan push what a peer would send, sent and
// sentCan drain what the program queued. Values come back through mark, which turns each one into
// text in g_busMarks for comparison in order. SetUp must come before a run, since it empties the
// marks, initialises the transports, links the ports and installs the Modbus hook; TearDown
// removes hook and links. Marks, spin counters and Modbus flags are globals because the Lua
// functions and the hook are plain functions without a fixture pointer.
test::ScriptRecord<std::string> g_busMarks;

// A missing argument and nil both record "nil". Integers and floats stay distinguishable in the
// text: a length gives "0", a float element joined by table.concat gives "9.0". The string
// luaL_tolstring pushes can stay on the stack, since returning 0 hands none of it to Lua.
int busMark(lua_State* L) {
    g_busMarks.add(lua_isnoneornil(L, 1) ? "nil" : std::string(luaL_tolstring(L, 1, nullptr)));
    return 0;
}

// Atomic because a thread of the Lua program counts while the test's own thread polls the count
// and clears the flag.
std::atomic<long> g_busSpins{0};
std::atomic<bool> g_busSpinning{false};

// Counts one turn of a script thread's loop; false ends the loop.
int busSpin(lua_State* L) {
    ++g_busSpins;
    // The flag starts out false, so a loop on spin ends at its first turn unless a test has set it
    // beforehand.
    lua_pushboolean(L, g_busSpinning.load() ? 1 : 0);
    return 1;
}

std::vector<std::string> busMarks() { return g_busMarks.all(); }

// The controller port's recipe: head 36, tail 10 around each frame (the
// out frame takes the same markers).
const char* const kBusStreamRecipe =
    R"({"head":[36],"tail":[10],)"
    R"("Input":[{"name":"a","type":0},{"name":"b","type":1},{"name":"c","type":3},{"name":"d","type":4},)"
    R"({"name":"e","type":6}],)"
    R"("Output":[{"name":"p","type":0},{"name":"q","type":1},{"name":"r","type":2},{"name":"s","type":3},)"
    R"({"name":"t","type":4},{"name":"u","type":5},{"name":"v","type":6},{"name":"w","type":7}]})";
// Input id 16 carries an i16 and an f32, 6 bytes in all; output id 17 carries a u16 and an i8, 3
// bytes.
const char* const kBusCanRecipe =
    R"({"Input":[{"id":16,"value":[{"name":"a","type":3},{"name":"b","type":6}]}],)"
    R"("Output":[{"id":17,"value":[{"name":"c","type":2},{"name":"d","type":1}]}]})";
// Without an Input part read_data_can has nothing to read by, while write_data_can(17, ...) still
// gets as far as its length check.
const char* const kBusCanOutputOnlyRecipe = R"({"Output":[{"id":17,"value":[{"name":"c","type":2}]}]})";
// The "real" mark in this recipe and the next is what makes the functions answer "Recipe use in
// real-time cycle".
const char* const kBusStreamRealRecipe = R"({"Input":[{"name":"__RobotCommand_1","type":6}],"real":true})";
const char* const kBusCanRealRecipe =
    R"({"Input":[{"id":3,"value":[{"name":"__BitInputReg_1"}]}],)"
    R"("Output":[{"id":4,"value":[{"name":"__BitOutputReg_1"}]}],"real":true})";

// The frame lengths the start-up gives the ports' transports.
constexpr int kBusControllerFrameLength = 64;
constexpr int kBusToolFrameLength = 64;

using BusOutcome = test::ScriptOutcome;

// Counts the raw reads the functions make, so that a peer can wait for a
// read to be under way.
class CountingStreamPort : public FlowPortAccess {
public:
    using FlowPortAccess::FlowPortAccess;
    std::optional<std::vector<std::uint8_t>> readRawData(int n) override {
        // Counted before the read is passed on, so a count seen from another thread means that an
        // attempt has begun, not that it has finished.
        ++reads;
        return FlowPortAccess::readRawData(n);
    }
    std::atomic<int> reads{0};
};

bool g_busModbusController = false;
bool g_busModbusTool = false;
// A plain function, as setModbusRtuInUse is given its address; the port is looked up in the flags
// at each call, so a test can change them after SetUp.
bool busModbusInUse(Rs485Port port) {
    return port == Rs485Port::kController ? g_busModbusController : g_busModbusTool;
}

class BusPortScriptTest : public test::ScriptLibraryTest {
protected:
    // Also called by tests themselves, once per case, so it has to bring everything back to the
    // start when run repeatedly. Each call makes a new CountingStreamPort, which sets the read
    // count back to zero.
    void SetUp() override {
        g_busMarks.clear();
        // As the controller makes both RS485 transports: frames cut to the
        // boards' 32-byte serial slot.
        controller_->limitFrames(static_cast<int>(BusCycle::kSerialBytes));
        tool_->limitFrames(static_cast<int>(BusCycle::kSerialBytes));
        controller_->init(kBusControllerFrameLength);
        tool_->init(kBusToolFrameLength);
        can_->init(0);
        link();
        // Cleared before the hook goes in, so a flag left by an earlier case cannot refuse the
        // next one's calls.
        g_busModbusController = g_busModbusTool = false;
        setModbusRtuInUse(&busModbusInUse);
    }
    // Hook and links outlive a fixture object, as they are process-wide; left in place they would
    // reach into the next test.
    void TearDown() override {
        setModbusRtuInUse(nullptr);
        unlink();
    }

    void link() {
        // Kept in a member as well as in the links, because tests poll its read count. The tool
        // and CAN ports are handed over as temporaries, so the links are their only owner.
        controllerPort_ = std::make_shared<CountingStreamPort>(controller_);
        BusPortLinks::setStream(BusPortLinks::kControllerRs485, controllerPort_);
        BusPortLinks::setStream(BusPortLinks::kToolRs485, std::make_shared<FlowPortAccess>(tool_));
        BusPortLinks::setCan(std::make_shared<CanPortAccess>(can_));
    }
    // Static so that a lambda without a captured fixture can call it as a case's arrange step.
    static void unlink() {
        BusPortLinks::setStream(BusPortLinks::kControllerRs485, nullptr);
        BusPortLinks::setStream(BusPortLinks::kToolRs485, nullptr);
        BusPortLinks::setCan(nullptr);
    }

    std::string recipeFile(const char* name, const char* text) {
        const std::string path = dir_.file(name);
        // EXPECT and not ASSERT, since a Google Test ASSERT can only stand in a function that
        // returns void.
        EXPECT_TRUE(brix::test::writeText(path, text));
        return path;
    }
    // A null text leaves that transport's recipe alone. The tool transport is not loaded here,
    // which is why its recipe functions report a recipe without input or output. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void loadRecipes(const char* stream, const char* can) {
        if (stream) { ASSERT_EQ(controller_->changeRecipe(recipeFile("stream.json", stream).c_str()), 0); }
        if (can) { ASSERT_EQ(can_->changeRecipe(recipeFile("can.json", can).c_str()), 0); }
    }

    static BusOutcome run(const std::string& program, const char* startLine = nullptr) {
        test::ScriptRunSetup setup;
        // Without a start line the setup's default stands and the program runs normally; with one,
        // the main state first runs forward to it.
        if (startLine != nullptr) setup.startLine = startLine;
        setup.functions = {{"mark", busMark}, {"spin", busSpin}};
        return test::runScript(program, setup);
    }

    // A peer's bytes as the bus cycle hands them over, then moved into the
    // stream (retried while a reader holds it).
    static void feed(FlowTransport& transport, const BusBytes& bytes) {
        Recipe::OneBuffer frame;
        // No length check: the caller's bytes must fit the frame's data array. The longest frame
        // fed by these tests has 14 bytes.
        std::copy(bytes.begin(), bytes.end(), frame.data);
        frame.len = static_cast<std::int32_t>(bytes.size());
        transport.push(frame);
        // Wall time, not the RTT clock, because one test holds that clock still and a limit taken
        // from it would not run out. After 20 seconds the helper returns without a failure of its
        // own, and the test's comparison then shows the missing bytes.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            transport.update(false);
            if (transport.recipe()->buffer().inQueued() == 0 || std::chrono::steady_clock::now() > limit) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Unlike feed this only pushes: the frame stays queued with its id for the program's read to
    // find.
    static void feedCan(IdTransport& transport, std::int32_t id, const BusBytes& bytes) {
        Recipe::OneBuffer frame;
        frame.id = id;
        std::copy(bytes.begin(), bytes.end(), frame.data);
        frame.len = static_cast<std::int32_t>(bytes.size());
        transport.push(frame);
    }
    // Every frame queued for the board, as the bus cycle takes them.
    static BusFrames sent(Transport& transport) {
        // Taking a frame removes it, so a second call returns only what was queued since. A frame
        // of length 0 becomes an empty element: an empty write gives {{}}, no write at all gives
        // {}.
        BusFrames out;
        Recipe::OneBuffer frame;
        while (transport.get(&frame)) out.emplace_back(frame.data, frame.data + frame.len);
        return out;
    }
    // As sent, but with the id kept beside the bytes, since a CAN frame with the right data under
    // the wrong id must not pass.
    static std::vector<std::pair<std::int32_t, BusBytes>> sentCan(IdTransport& transport) {
        std::vector<std::pair<std::int32_t, BusBytes>> out;
        Recipe::OneBuffer frame;
        while (transport.get(&frame)) out.emplace_back(frame.id, BusBytes(frame.data, frame.data + frame.len));
        return out;
    }

    brix::test::TempDir dir_{"busportscript"};
    // Shared with the port objects that link makes, so the program and the test work on the same
    // queues.
    std::shared_ptr<FlowTransport> controller_ = std::make_shared<FlowTransport>();
    std::shared_ptr<FlowTransport> tool_ = std::make_shared<FlowTransport>();
    std::shared_ptr<IdTransport> can_ = std::make_shared<IdTransport>();
    std::shared_ptr<CountingStreamPort> controllerPort_;
};

// busCount(33, 32) gives 33 to 64, the second board frame of a long write. Values past 255 would
// wrap in the cast.
BusBytes busCount(int from, int n) {
    BusBytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
    return out;
}

// A Lua table constructor of the bytes from..from+n-1.
std::string busLuaCount(int from, int n) {
    // busLuaCount(1, 3) gives "{1,2,3}" and a count of 0 gives "{}". Values are not cut to a byte
    // here, so the text can also hold numbers above 255.
    std::string out = "{";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(from + i);
    return out + "}";
}

// What a write queues is cut at 32 bytes whatever its parts are: 33 bytes leave as 32 and 1, and
// 254 bytes as seven frames of 32 and one of 30.
TEST_F(BusPortScriptTest, RawWritesLeaveTheTransportByteForByteInBoardFrames) {
    struct RawWriteCase {
        const char* name;
        std::string program;
        bool toTool;
        bool recipeLoaded;  // the loaded recipe's frames are 256 bytes long
        BusFrames frames;
    };
    // The data part traced: 3.9 gives 3, 256 gives 0, -1 gives 255, 255.5 gives 255 and -253 gives
    // 3, between the head 0xAA and the tail 0x0D, 0x0A.
    BusBytes headDataTail = {0xAA, 3, 0, 255, 255, 3, 0x0D, 0x0A};
    // 254 bytes is the longest write accepted, counted over head, data and tail together. In the
    // last case a head of 1 to 5 and data of 6 to 254 make the same run as the case before it, so
    // the same eight frames must come out.
    const RawWriteCase cases[] = {
        {"data only", "mark(write_raw_data_485({1, 2, 3}))", false, false, {{1, 2, 3}}},
        // Elements truncated toward zero, then their low 8 bits.
        {"head, data, tail", "mark(write_raw_data_485({3.9, 256, -1, 255.5, -253}, {0xAA}, {0x0D, 0x0A}))", false,
         false, {headDataTail}},
        {"an empty write", "mark(write_raw_data_485({}))", false, false, {{}}},
        {"33 bytes to the tool", "mark(tool_write_raw_data_485(" + busLuaCount(1, 33) + "))", true, false,
         {busCount(1, 32), {33}}},
        {"254 bytes behind a loaded recipe", "mark(write_raw_data_485(" + busLuaCount(1, 254) + "))", false, true,
         {busCount(1, 32), busCount(33, 32), busCount(65, 32), busCount(97, 32), busCount(129, 32),
          busCount(161, 32), busCount(193, 32), busCount(225, 30)}},
        {"head and data of 254 together", "mark(write_raw_data_485(" + busLuaCount(6, 249) + ", {1, 2, 3, 4, 5}))",
         false, false,
         {busCount(1, 32), busCount(33, 32), busCount(65, 32), busCount(97, 32), busCount(129, 32),
          busCount(161, 32), busCount(193, 32), busCount(225, 30)}},
    };
    for (const RawWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case, because the marks of the case before would otherwise still be in
        // the list that is compared below.
        SetUp();
        if (c.recipeLoaded) loadRecipes(kBusStreamRecipe, nullptr);
        const BusOutcome out = run(c.program);
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(busMarks(), std::vector<std::string>{"true"});
        EXPECT_EQ(sent(c.toTool ? *tool_ : *controller_), c.frames);
        // The other RS485 port must stay empty, which would show a function that writes to the
        // wrong one.
        EXPECT_TRUE(sent(c.toTool ? *controller_ : *tool_).empty());
    }
}

TEST_F(BusPortScriptTest, RawReadsTakeTheirFormsBytesAndLeaveTheRest) {
    struct RawReadCase {
        const char* name;
        BusBytes waiting;
        const char* program;
        std::vector<std::string> marks;
    };
    // Head and tail traced: in AA 0D AA 05 0D the head is the first byte. The 0D right behind it
    // does not count as the tail, because at least one byte must lie between them, so the last 0D
    // ends the data and 13, 170, 5 come back. The second AA is plain data by then.
    const RawReadCase cases[] = {
        {"len, the rest stays", {1, 2, 3, 4}, "mark(table.concat(read_raw_data_485(3, 0), ',')) "
                                               "mark(table.concat(read_raw_data_485(3, 0), ','))",
         {"1.0,2.0,3.0", "4.0"}},
        {"len as numeric strings", {5, 6, 7}, "mark(table.concat(read_raw_data_485('2', '0'), ','))", {"5.0,6.0"}},
        {"fewer than len after one attempt", {9, 8}, "mark(table.concat(read_raw_data_485(5, 0), ','))",
         {"9.0,8.0"}},
        {"a time-out of -5 still makes one attempt", {9}, "mark(table.concat(read_raw_data_485(4, -5), ','))",
         {"9.0"}},
        {"a time-out of -10 reads nothing", {9},
         "mark(#read_raw_data_485(4, -10)) mark(table.concat(read_raw_data_485(4, 0), ','))", {"0", "9.0"}},
        {"len 0", {9}, "mark(#read_raw_data_485(0))", {"0"}},
        {"after the head, the bytes before it dropped", {1, 0xAA, 0x55, 7, 8, 9, 10},
         "mark(table.concat(read_raw_data_485({0xAA, 0x55}, 3, 0), ',')) "
         "mark(table.concat(read_raw_data_485(5, 0), ','))",
         {"7.0,8.0,9.0", "10.0"}},
        {"between head and tail, the tail one byte behind the head at least", {0xAA, 0x0D, 0xAA, 5, 0x0D},
         "mark(table.concat(read_raw_data_485({0xAA}, {0x0D}, 0), ','))", {"13.0,170.0,5.0"}},
        {"no tail yet", {0xAA, 1, 2}, "mark(#read_raw_data_485({0xAA}, {0x0D}, 0))", {"0"}},
        {"head elements as bytes", {0xFF, 3}, "mark(table.concat(read_raw_data_485({-1}, 1, 0), ','))", {"3.0"}},
    };
    for (const RawReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Fed before the program starts, so a single attempt with time-out 0 already finds all the
        // bytes.
        feed(*controller_, c.waiting);
        const BusOutcome out = run(c.program);
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(busMarks(), c.marks);
    }
    SetUp();
    // Only the tool port holds bytes here, so the result shows that the tool_ form reads its own
    // port.
    feed(*tool_, {4, 5});
    ASSERT_EQ(run("mark(table.concat(tool_read_raw_data_485(2, 0), ','))").result, 0);
    EXPECT_EQ(busMarks(), std::vector<std::string>{"4.0,5.0"});
}

TEST_F(BusPortScriptTest, AWaitingReadSleepsWithoutTheInterpreterAndGathersWhatThePeerSends) {
    // The clock is held still, so the read's first sleep lasts until the
    // test moves time on: the program's other thread can count only if that
    // sleep gave the interpreter up.
    g_busSpins = 0;
    // Set before the program starts, or the spinning thread would end on its first turn and prove
    // nothing.
    g_busSpinning = true;
    RTT::os::Clock::useSimulated(0.0);
    RTT::os::Clock::attach();
    std::atomic<bool> done{false};
    BusOutcome out;
    // The program gets a thread of its own, because this one has to play the peer and move the
    // clock while the read waits.
    std::thread script([&] {
        out = run(
            "threadCreate(function() while spin() do end end)\n"
            "local bytes = read_raw_data_485(5, 60000) mark(table.concat(bytes, ','))");
        done = true;
    });
    // All limits are wall time, as the simulated clock moves only when this test advances it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto inTime = [&] { return std::chrono::steady_clock::now() < limit; };
    const auto wallPause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    while (inTime() && controllerPort_->reads.load() == 0) wallPause();
    // The spinning thread may have turned before the read began, so only the growth beyond this
    // sample, at least 100 turns, shows that the interpreter is free during the sleep.
    const long spinsAtFirstAttempt = g_busSpins.load();
    const auto spinLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < spinLimit && g_busSpins.load() < spinsAtFirstAttempt + 100) wallPause();
    // Kept for later instead of asserted here: leaving the test while the script thread is still
    // joinable would end the whole process.
    const bool otherThreadRan = g_busSpins.load() >= spinsAtFirstAttempt + 100;
    // Three bytes, taken by the next attempt; the last two arrive later.
    feed(*controller_, {1, 2, 3});
    // Sampled after the feed, so the next attempt counted above this value starts with the three
    // bytes already in the stream.
    const int readsBefore = controllerPort_->reads.load();
    while (inTime() && controllerPort_->reads.load() <= readsBefore) {
        // Each turn moves simulated time by 10 ms, so the read's 60000 ms would take 6000 turns to
        // run out. The bytes end the read long before that.
        RTT::os::Clock::advance(10 * RTT::os::kNanosPerMilli);
        wallPause();
    }
    feed(*controller_, {4, 5});
    while (inTime() && busMarks().empty()) {
        RTT::os::Clock::advance(10 * RTT::os::kNanosPerMilli);
        wallPause();
    }
    // Lets the program's other thread leave its loop.
    g_busSpinning = false;
    // Time keeps moving until the program is over, because a sleep still pending on the simulated
    // clock would not end by itself.
    while (inTime() && !done) {
        RTT::os::Clock::advance(10 * RTT::os::kNanosPerMilli);
        wallPause();
    }
    RTT::os::Clock::detach();
    script.join();
    // Only after the join, so that no sleep of the program starts on one clock and ends on the
    // other.
    RTT::os::Clock::useReal();
    // The script thread writes out without a lock; reading it is sound because the join came
    // first.
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(otherThreadRan);
    EXPECT_EQ(busMarks(), std::vector<std::string>{"1.0,2.0,3.0,4.0,5.0"});
}

TEST_F(BusPortScriptTest, AStopDuringAWaitingReadEndsTheProgram) {
    // A host of its own rather than run(), as the test needs the object in hand to request the
    // stop from outside while the program is inside the read.
    compiler::RobotCompiler host([](lua_State*, lua_Debug*, compiler::rsi_media*) {}, registerSysFun);
    host.setDebugMode(false);
    host.setSourceFrom(Task::Program);
    host.registerCFun("mark", busMark);
    std::atomic<bool> done{false};
    int result = -2;
    std::thread runner([&] {
        // Nobody feeds the five bytes, so the read can end only by the stop or by its 60 second
        // time-out. The second mark would show a program that went on after the stop.
        result = host.runString("mark(#read_raw_data_485(5, 60000)) mark('after')");
        done = true;
    });
    // Stopped once the read has waited at least once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < limit && controllerPort_->reads.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host.getRobotCompilerHelp()->requestStop();
    // 20 seconds is well below the read's own 60, so an end inside this limit cannot come from the
    // time-out.
    const auto stopLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < stopLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Taken before the bytes below are fed, since they too would end the read and set done.
    const bool endedByTheStop = done.load();
    if (!done) feed(*controller_, {1, 2, 3, 4, 5});  // lets a read that ignored the stop end
    // The host is closed only after this join, because the runner's thread uses it until runString
    // returns.
    runner.join();
    host.close(3);
    EXPECT_TRUE(endedByTheStop);
    EXPECT_NE(result, 0);
    // Neither mark may have run: the first one's argument is the interrupted read itself.
    EXPECT_TRUE(busMarks().empty());
}

TEST_F(BusPortScriptTest, RecipeValuesAreConvertedToAndFromTheirItemTypes) {
    loadRecipes(kBusStreamRecipe, kBusCanRecipe);
    // In frame: 36, u8 255, i8 -1, i16 -2, u32 4294967295, f32 1.5, 10.
    feed(*controller_, {36, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 10});
    // CAN: an id the recipe does not know, then id 16: i16 -2, f32 1.5.
    feedCan(*can_, 5, {1, 2});
    // The read must pass over id 5 and return this frame, with its id as the first element.
    feedCan(*can_, 16, {0xFE, 0xFF, 0x00, 0x00, 0xC0, 0x3F});
    // The second read of each kind returns an empty table, which shows that the first one used the
    // frame up. Writing to the unknown id 99 returns false instead of raising an error.
    const BusOutcome out = run(
        "mark(table.concat(read_data_485(), ',')) mark(#read_data_485())\n"
        "mark(write_data_485({300, -1, 70000, -2, 4294967295, -5.9, 1.5, 0.1}))\n"
        "mark(table.concat(read_data_can(), ',')) mark(#read_data_can())\n"
        "mark(write_data_can(17, {513, -2})) mark(write_data_can(99, {1, 2, 3}))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(busMarks(), (std::vector<std::string>{"255.0,-1.0,-2.0,4294967295.0,1.5", "0", "true",
                                                      "16.0,-2.0,1.5", "0", "true", "false"}));
    // u8 300 -> 44, i8 -1, u16 70000 -> 4464, i16 -2, u32 4294967295,
    // i32 -5, f32 1.5 (0x3FC00000), f64 0.1 (0x3FB999999999999A).
    const BusBytes frame = {36,   0x2C, 0xFF, 0x70, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF,
                            0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 10};
    // All eight items take 26 bytes, 28 with head and tail, so the frame fits one 32-byte slot and
    // leaves in one piece.
    EXPECT_EQ(sent(*controller_), BusFrames{frame});
    const std::vector<std::pair<std::int32_t, BusBytes>> can = sentCan(*can_);
    // An ASSERT, because the lines below index the vector. A size of one also shows that the write
    // to id 99 queued nothing.
    ASSERT_EQ(can.size(), 1u);
    EXPECT_EQ(can[0].first, 17);
    // 513 is 0x0201 and goes out as 01 02; -2 as an i8 is FE.
    EXPECT_EQ(can[0].second, (BusBytes{0x01, 0x02, 0xFE}));
}

TEST_F(BusPortScriptTest, RawCanFramesGoOutWholeAndComeBackById) {
    // Two frames under each id tell the two reads apart. Without an id the oldest frame comes
    // back, 256 with 9, 8. With 257.9, cut to 257, the newest frame of that id comes back, 2 and
    // not 1. The third read finds nothing, so the frame with 7 went too, although its id was not
    // asked for.
    feedCan(*can_, 0x100, {9, 8});
    feedCan(*can_, 0x100, {7});
    feedCan(*can_, 0x101, {1});
    feedCan(*can_, 0x101, {2});
    const BusOutcome out = run(
        "mark(table.concat(read_raw_data_can(), ',')) mark(table.concat(read_raw_data_can(257.9), ','))\n"
        "mark(#read_raw_data_can())\n"
        "mark(write_raw_data_can(0x101, {1, 2, 3, 4, 5, 6, 7, 264})) mark(write_raw_data_can(0x102, {}))\n"
        "mark(write_raw_data_can(0x101, {1, 2, 3, 4, 5, 6, 7, 8, 9}))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(busMarks(), (std::vector<std::string>{"256.0,9.0,8.0", "257.0,2.0", "0", "true", "true", "false"}));
    const std::vector<std::pair<std::int32_t, BusBytes>> can = sentCan(*can_);
    // Three writes but two frames: nine bytes do not fit a CAN frame, so that write returns false
    // and is not split. The empty write does go out, as a frame of length 0.
    ASSERT_EQ(can.size(), 2u);
    // The last element, 264, leaves as its low 8 bits, 8.
    EXPECT_EQ(can[0], (std::pair<std::int32_t, BusBytes>{0x101, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(can[1], (std::pair<std::int32_t, BusBytes>{0x102, {}}));
}

TEST_F(BusPortScriptTest, RefusalsCarryTheirTextAndNumberAndQueueNothing) {
    // The CAN recipe has only outputs and the tool port gets no recipe, which the "can not find
    // input" and "can not find output" cases depend on.
    loadRecipes(kBusStreamRecipe, kBusCanOutputOnlyRecipe);
    // One byte more than a write may carry.
    const std::string bytes255 = busLuaCount(0, 255);
    // Within the limit alone; with five head bytes it comes to 255, so the case fails only if the
    // parts are added up.
    const std::string bytes250 = busLuaCount(0, 250);
    const std::string bytes513 = "(function() local t = {} for i = 1, 513 do t[i] = 1 end return t end)()";
    // 300 bytes that claim math.maxinteger: with a head of two, the sum of
    // the lengths is past what int64 holds.
    const std::string endless300 =
        "(function() local t = {} for i = 1, 300 do t[i] = 1 end "
        "return setmetatable(t, {__len = function() return math.maxinteger end}) end)()";
    const std::string endless = test::kLuaEndlessLength;
    // The length claimed by the table must be refused before its elements are read, since a loop
    // up to the largest Lua integer would not end.
    const char* const headRefused =
        "bad argument #1 to 'read_raw_data_485' (at most 4096 elements expected, got 9223372036854775807)";
    const char* const tailRefused =
        "bad argument #2 to 'read_raw_data_485' (at most 4096 elements expected, got 9223372036854775807)";
    struct RefusalCase {
        std::string program;
        const char* text;
        // -2 means that the number is not compared; the cases that end in the interpreter's
        // argument error use it.
        int number;
        int result;  // -1 a script error, 1 the interpreter's argument error
    };
    // Several cases sit just past a boundary: 4097 where 4096 is the most, 255 bytes where 254 is.
    // 1/0 and 0/0 give infinity and NaN, which no time-out can be made from. The stream recipe has
    // eight outputs, so nine values and one value are both refused for their count, while eight
    // with a string pass the count and fail on the element.
    const RefusalCase cases[] = {
        {"read_raw_data_485()", "Parameter mismatch", 1, -1},
        {"read_raw_data_485('x')", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(2.5)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485({1}, 2.5)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(-1)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(4097)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(4, 'x')", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(4, 1/0)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(4, 0/0)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485(4, 0, 0)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485({1}, {2}, 0, 0)", "Parameter mismatch", 1, -1},
        {"read_raw_data_485({1}, 'x')", "Parameter mismatch", 1, -1},
        {"read_raw_data_485({}, 5)", "Head length can not be 0", 0, -1},
        {"tool_read_raw_data_485({}, {1})", "Head and tail length can not be 0", 0, -1},
        {"read_raw_data_485({1}, {})", "Head and tail length can not be 0", 0, -1},
        {"read_raw_data_485({'a'}, 1)", "bad argument #1 to 'read_raw_data_485'", -2, 1},
        {"read_raw_data_485(" + endless + ", 4, 0)", headRefused, -2, 1},
        {"read_raw_data_485({1}, " + endless + ", 0)", tailRefused, -2, 1},
        {"write_raw_data_485()", "Too few parameters", 1, -1},
        {"write_raw_data_485(" + bytes255 + ")", "Data length limit exceeded(255)", 0, -1},
        {"tool_write_raw_data_485(" + bytes250 + ", {1, 2, 3, 4, 5})", "Data length limit exceeded(255)", 0, -1},
        {"write_raw_data_485({}, {}, " + bytes255 + ")", "Data length limit exceeded(255)", 0, -1},
        {"write_raw_data_485(" + endless300 + ", {1, 2})", "Data length limit exceeded(255)", 0, -1},
        {"write_raw_data_485({1, '2'})", "bad argument #1 to 'write_raw_data_485'", -2, 1},
        {"write_raw_data_485({1}, 2)", "bad argument #2 to 'write_raw_data_485'", -2, 1},
        {"write_data_485()", "Too few parameters", 1, -1},
        {"write_data_485({1, 2, 3, 4, 5, 6, 7, 8, 9})", "table too few values", 2, -1},
        {"write_data_485({1})", "table too few values", 2, -1},
        {"write_data_485({1, 2, 3, 4, 5, 6, 7, 'x'})", "bad argument #1 to 'write_data_485'", -2, 1},
        {"tool_write_data_485({1})", "Recipe config can not find output", 0, -1},
        {"tool_read_data_485()", "Recipe config can not find input", 0, -1},
        {"read_raw_data_can('x')", "Parameter mismatch", 1, -1},
        {"read_raw_data_can(1, 2)", "Parameter mismatch", 1, -1},
        {"write_raw_data_can(1)", "Too few parameters", 1, -1},
        {"write_raw_data_can(1, " + bytes513 + ")", "Parameter mismatch", 2, -1},
        {"write_raw_data_can('x', {1})", "bad argument #1 to 'write_raw_data_can'", -2, 1},
        {"read_data_can()", "Recipe config can not find input", 0, -1},
        {"write_data_can(17)", "Too few parameters", 1, -1},
        {"write_data_can(17, {1, 2})", "Parameters length not match", 2, -1},
        {"write_data_can(17, {})", "Parameters length not match", 2, -1},
    };
    for (const RefusalCase& c : cases) {
        // Cut to 80 characters because some programs spell out 255 numbers.
        SCOPED_TRACE(c.program.substr(0, 80));
        const BusOutcome out = run(c.program);
        EXPECT_EQ(out.result, c.result);
        // Searched for as a part of the message, so text around it does not matter.
        EXPECT_NE(out.text.find(c.text), std::string::npos) << out.text;
        if (c.number != -2) { EXPECT_EQ(out.number, c.number); }
    }
    // The loop does not call SetUp, so whatever any of the cases had queued would still be here.
    EXPECT_TRUE(sent(*controller_).empty());
    EXPECT_TRUE(sent(*tool_).empty());
    EXPECT_TRUE(sentCan(*can_).empty());
}

// One call of each function with arguments it accepts.
const char* const kBusAllTwelve[] = {
    "read_raw_data_485(1, 0)",    "tool_read_raw_data_485(1, 0)", "write_raw_data_485({1})",
    "tool_write_raw_data_485({1})", "read_data_485()",            "tool_read_data_485()",
    "write_data_485({1})",        "tool_write_data_485({1})",     "read_raw_data_can()",
    "write_raw_data_can(1, {1})", "read_data_can()",              "write_data_can(17, {1})",
};

TEST_F(BusPortScriptTest, APortThatCannotServeRefusesEveryFunctionOfIt) {
    struct PortStateCase {
        const char* name;
        std::function<void()> arrange;
        const char* text;
        std::vector<bool> refused;  // per function, in kBusAllTwelve's order
    };
    const std::vector<bool> allTwelve(12, true);
    // The RS485 functions alternate controller, tool; the CAN ones end the list.
    const std::vector<bool> toolOnly = {false, true,  false, true,  false, true,
                                        false, true,  false, false, false, false};
    // The controller's functions stand at the even places of the first eight, the tool's at the
    // odd ones; the last four are CAN, which Modbus on an RS485 port does not touch.
    const std::vector<bool> controllerOnly = {true,  false, true,  false, true,  false,
                                              true,  false, false, false, false, false};
    const PortStateCase cases[] = {
        {"no ports linked", [] { unlink(); }, "Channel mismatch", allTwelve},
        {"real-time recipes",
         [this] {
             // Both RS485 transports need the real-time recipe, as each function is judged by the
             // port it uses.
             for (FlowTransport* f : {controller_.get(), tool_.get()})
                 ASSERT_EQ(f->changeRecipe(recipeFile("real.json", kBusStreamRealRecipe).c_str()), 0);
             ASSERT_EQ(can_->changeRecipe(recipeFile("realcan.json", kBusCanRealRecipe).c_str()), 0);
         },
         "Recipe use in real-time cycle", allTwelve},
        {"Modbus on the tool port", [] { g_busModbusTool = true; },
         "The interface is used for Modbus.", toolOnly},
        {"Modbus on the controller port", [] { g_busModbusController = true; },
         "The interface is used for Modbus.", controllerOnly},
    };
    for (const PortStateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One program per function, since a refusal ends the program and would hide the calls
        // after it.
        for (std::size_t k = 0; k < 12; ++k) {
            SCOPED_TRACE(kBusAllTwelve[k]);
            // Undoes the previous arrange step: it links the ports again and clears the Modbus
            // flags.
            SetUp();
            // Before arrange, so that the real-time case can replace these recipes with its own.
            loadRecipes(kBusStreamRecipe, kBusCanRecipe);
            c.arrange();
            const BusOutcome out = run(kBusAllTwelve[k]);
            // Only this state's own text counts as refused. With Modbus on the controller,
            // tool_read_data_485 still fails for want of a recipe, yet it is rightly taken as not
            // refused by the Modbus check.
            const bool refused = out.result != 0 && out.text.find(c.text) != std::string::npos;
            EXPECT_EQ(refused, static_cast<bool>(c.refused[k])) << out.text;
            if (c.refused[k]) { EXPECT_EQ(out.number, 0); }
        }
    }
    // Refused whatever the arguments.
    SetUp();
    // Both calls below have wrong arguments, yet the Modbus text comes back, so the port is
    // checked before the arguments.
    g_busModbusController = true;
    EXPECT_NE(run("write_raw_data_485()").text.find("The interface is used for Modbus."), std::string::npos);
    EXPECT_NE(run("read_raw_data_485('x')").text.find("The interface is used for Modbus."), std::string::npos);
}

TEST_F(BusPortScriptTest, BeforeTheStartLineTheMainStateSkipsEveryFunctionButThreadsDoNot) {
    loadRecipes(kBusStreamRecipe, kBusCanRecipe);
    feed(*controller_, {1, 2});
    std::string program;
    // Wrong arguments too: nothing is checked.
    for (const char* call : kBusAllTwelve) program += std::string("mark(select('#', ") + call + ")) ";
    // select('#', ...) counts results, so a skipped function must return nothing at all; a
    // returned nil would count as 1.
    program += "mark(select('#', write_raw_data_485())) mark(select('#', read_raw_data_can('x')))\n";
    // The skip applies to the main state only, so this write from a thread has to go out. The wait
    // keeps the program from ending before it is done.
    program += "threadWait(threadCreate(function() mark(write_raw_data_485({7, 8})) end))";
    const BusOutcome out = run(program, "B");
    ASSERT_EQ(out.result, 0) << out.text;
    // Twelve calls from the table and the two with wrong arguments, each leaving "0"; the thread's
    // write then adds "true".
    std::vector<std::string> expected(14, "0");
    expected.push_back("true");
    EXPECT_EQ(busMarks(), expected);
    // Only the thread's frame: the main state's write of {1} to this port must have queued
    // nothing.
    EXPECT_EQ(sent(*controller_), (BusFrames{{7, 8}}));
    EXPECT_TRUE(sentCan(*can_).empty());
    // The skipped read left the waiting bytes where they were.
    ASSERT_EQ(run("mark(table.concat(read_raw_data_485(2, 0), ','))").result, 0);
    // The last mark is taken because those of the first run are still in the list; SetUp was not
    // called in between.
    EXPECT_EQ(busMarks().back(), "1.0,2.0");
}

TEST_F(BusPortScriptTest, TheFunctionsAreInTheLibraryInTheirOrder) {
    const char* const order[] = {"read_raw_data_485",  "tool_read_raw_data_485", "write_raw_data_485",
                                 "tool_write_raw_data_485", "read_data_485",     "tool_read_data_485",
                                 "write_data_485",     "tool_write_data_485",   "read_raw_data_can",
                                 "write_raw_data_can", "read_data_can",          "write_data_can"};
    // The twelve names must stand next to each other, whatever else the registry holds before or
    // after them.
    const std::vector<std::string> names = SysFunRegistry::names();
    const auto first = std::find(names.begin(), names.end(), order[0]);
    ASSERT_NE(first, names.end());
    // Checked before the loop, which would otherwise step past the end of the vector.
    ASSERT_GE(names.end() - first, 12);
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(*(first + static_cast<std::ptrdiff_t>(k)), order[k]);
}

}  // namespace
}  // namespace rc::control
