// The work-cell setters: their argument rules call by call through value
// lists (which error number and text a bad call raises, what a good call
// reads), and the same functions in a real script host: the task each one
// leaves for the owner's line hook, the work-cell edits of the `_workcell`
// forms read back through the getters, the real-time rule and the
// start-line rule.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <rapidjson/document.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ReaderRefusal.h"
#include "ScriptTestHost.h"
#include "ValueArgs.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/CellArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {
namespace {

using test::expectTypeFault;
using test::List;
using test::TypeFault;
using test::Value;
using test::ValueArgs;

const char* const kMismatch = script_text::kParameterMismatch;
const char* const kTooFew = script_text::kTooFewParameters;
const char* const kBlocking = script_text::kBlockingInRealtime;
// NaN compares false with every number, so a bounds check written as "below the minimum or above
// the maximum" would let it pass. The cases built on this value pin that each reader refuses it
// all the same.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The readers split the six numbers in two: the first three become xyz {0.4, 0.1, 0.3}, the last
// three rpy {3.1, 0.0, -1.2}. The accepted-call test spells out those halves, so a change here
// must be made there too.
Value pose() { return List({0.4, 0.1, 0.3, 3.1, 0.0, -1.2}); }

// The work-cell the readers see: it holds the tool "t" and the work object
// "w"; writes are recorded.
struct FakeCell {
    std::vector<std::string> writes;
    // The tool side has a name check and no write function, so these cases can show the lookup but
    // no edit. The edit itself is covered by the `_workcell` test in the real host.
    CellToolCheck tool{[](const std::string& n) { return n == "t"; }};
    // The second function captures `this`: a copied or moved FakeCell would go on writing into the
    // original's list. The tests therefore build each cell in place and hand it on by reference.
    CellWobjEdit wobj{[](const std::string& n) { return n == "w"; },
                      [this](const WobjCall& c) { writes.push_back(c.name); }};
};

// ToolCell and WobjCell go through the same readers as Tool and Wobj. The difference is the
// work-cell pointer that is passed, which turns on the name lookup and, for the work object, the
// write.
enum class Fn { Tool, ToolCell, Wobj, WobjCell, Offset, Load };

// Reads the call; what it reads goes to `out` for the accepted cases.
struct Read {
    ToolDataCall tool;
    WobjCall wobj;
    WobjOffsetCall offset;
    LoadDataCall load;
};

// Only the member of `out` that belongs to `fn` is assigned; the others keep what an earlier call
// left there. The arguments come by value, so the const case tables are copied and can be moved
// from here.
void readCall(Fn fn, std::vector<Value> args, bool realtime, FakeCell& cell, Read& out) {
    ValueArgs a(std::move(args));
    switch (fn) {
        case Fn::Tool: out.tool = readSetToolData(a); return;
        case Fn::ToolCell: out.tool = readSetToolData(a, &cell.tool); return;
        // `realtime` reaches the two work-object readers alone. Setting it in a tool, offset or
        // load case has no effect.
        case Fn::Wobj: out.wobj = readSetWobj(a, realtime); return;
        case Fn::WobjCell: out.wobj = readSetWobj(a, realtime, &cell.wobj); return;
        case Fn::Offset: out.offset = readSetWobjOffset(a); return;
        case Fn::Load: out.load = readSetLoadData(a); return;
    }
}

// Cases are filled by position, so the order of the fields matters. `realtime` and `writes` come
// last with defaults, which lets most cases leave them off; a case that expects a write must also
// spell out `realtime`.
struct Refusal {
    const char* name;
    Fn fn;
    std::vector<Value> args;
    // Mostly the position of the argument at fault, but not by rule: a call with too few arguments
    // reports 1 whichever one is missing, and an unknown work object reports 2 although its name
    // comes first, where an unknown tool reports 1.
    int number;
    std::string text;
    bool realtime = false;
    std::size_t writes = 0;  // work-cell writes before the refusal
};

TEST(CellArgs, RefusalsCarryTheirNumberAndText) {
    // Each case is meant to have one fault, except where the order of checks is the point. An
    // empty payload list is accepted, so "inertia of five" passes List({}) as argument 3 and only
    // argument 4 is left to refuse.
    const Refusal cases[] = {
        {"tool: no payload", Fn::Tool, {"t", pose()}, 1, kTooFew},
        {"tool: name only", Fn::Tool, {"t"}, 1, kTooFew},
        {"tool: pose of five", Fn::Tool, {"t", List({1, 2, 3, 4, 5}), List({})}, 2, kMismatch},
        {"tool: pose of seven", Fn::Tool, {"t", List({1, 2, 3, 4, 5, 6, 7}), List({})}, 2, kMismatch},
        {"tool: negative mass", Fn::Tool, {"t", pose(), List({-1, 0, 0, 0})}, 3, kMismatch},
        {"tool: NaN mass", Fn::Tool, {"t", pose(), List({kNaN, 0, 0, 0})}, 3, kMismatch},
        {"tool: payload of three", Fn::Tool, {"t", pose(), List({1, 0, 0})}, 3, kMismatch},
        {"tool: payload of five", Fn::Tool, {"t", pose(), List({1, 0, 0, 0, 0})}, 3, kMismatch},
        {"tool: inertia of five", Fn::Tool, {"t", pose(), List({}), List({1, 2, 3, 4, 5})}, 4, kMismatch},
        {"tool: inertia empty", Fn::Tool, {"t", pose(), List({1, 0, 0, 0}), List({})}, 4, kMismatch},
        {"tool cell: unknown name", Fn::ToolCell, {"x", pose(), List({})}, 1, "Can not find tool (x)"},
        // The name is looked up before the pose is read.
        {"tool cell: unknown name, bad pose", Fn::ToolCell, {"x", List({1}), List({})}, 1, "Can not find tool (x)"},
        {"tool cell: known name, bad payload", Fn::ToolCell, {"t", pose(), List({1})}, 3, kMismatch},
        {"wobj: name only", Fn::Wobj, {"w"}, 1, kTooFew},
        {"wobj: pose of three", Fn::Wobj, {"w", List({1, 2, 3})}, 2, kMismatch},
        {"wobj: blocking in real time", Fn::Wobj, {"w", pose()}, 3, kBlocking, true},
        {"wobj: block true in real time", Fn::Wobj, {"w", pose(), true}, 3, kBlocking, true},
        {"wobj cell: unknown name", Fn::WobjCell, {"x", pose()}, 2, "Can not find wobj(x)"},
        {"wobj cell: unknown name, bad pose", Fn::WobjCell, {"x", List({})}, 2, "Can not find wobj(x)"},
        {"wobj cell: bad pose", Fn::WobjCell, {"w", List({1, 2})}, 2, kMismatch},
        // The pose is written before the block rule refuses the call.
        {"wobj cell: blocking in real time", Fn::WobjCell, {"w", pose()}, 3, kBlocking, true, 1},
        {"offset: none", Fn::Offset, {}, 1, kTooFew},
        {"offset: active, five values", Fn::Offset, {true, List({1, 2, 3, 4, 5})}, 2, kMismatch},
        {"load: none", Fn::Load, {}, 1, kTooFew},
        {"load: three values", Fn::Load, {List({1, 0, 0})}, 1, kMismatch},
        {"load: five values", Fn::Load, {List({1, 0, 0, 0, 0})}, 1, kMismatch},
        {"load: above 35 kg", Fn::Load, {List({35.01, 0, 0, 0})}, 1, kMismatch},
        {"load: negative", Fn::Load, {List({-0.01, 0, 0, 0})}, 1, kMismatch},
        {"load: NaN", Fn::Load, {List({kNaN, 0, 0, 0})}, 1, kMismatch},
        // The model's bounds, each under its argument's number; a work-cell
        // form refuses before it writes.
        {"tool: NaN x", Fn::Tool, {"t", List({kNaN, 0, 0, 0, 0, 0}), List({})}, 2, kMismatch},
        {"tool: y past 10 m", Fn::Tool, {"t", List({0, 10.001, 0, 0, 0, 0}), List({})}, 2, kMismatch},
        {"tool: 1e308 kg", Fn::Tool, {"t", pose(), List({1e308, 0, 0, 0})}, 3, kMismatch},
        {"tool: centre past 10 m", Fn::Tool, {"t", pose(), List({1, 0, -10.5, 0})}, 3, kMismatch},
        {"tool: negative Iyy", Fn::Tool, {"t", pose(), List({}), List({0, 0, 0, -1, 0, 0})}, 4, kMismatch},
        {"tool: NaN inertia", Fn::Tool, {"t", pose(), List({}), List({0, kNaN, 0, 0, 0, 0})}, 4, kMismatch},
        {"tool cell: NaN pose", Fn::ToolCell, {"t", List({0, 0, 0, kNaN, 0, 0}), List({})}, 2, kMismatch},
        {"wobj: z past 10 m", Fn::Wobj, {"w", List({0, 0, -11, 0, 0, 0})}, 2, kMismatch},
        {"wobj cell: NaN pose, nothing written", Fn::WobjCell, {"w", List({kNaN, 0, 0, 0, 0, 0})}, 2, kMismatch},
        {"offset: active, NaN", Fn::Offset, {true, List({0, 0, kNaN, 0, 0, 0})}, 2, kMismatch},
        {"load: centre past 10 m", Fn::Load, {List({1, 0, 0, 12})}, 1, kMismatch},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cell for each case, so that the write count checked at the end belongs to this
        // call alone.
        FakeCell cell;
        Read out;
        try {
            readCall(c.fn, c.args, c.realtime, cell, out);
            // This records a failure without leaving the loop, so the write count below is still
            // checked and the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ScriptFault& f) {
            EXPECT_EQ(f.number, c.number);
            EXPECT_EQ(f.text, c.text);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test: "Can not find tool (x)" gives true, the parameter texts give false.
            const bool cellText = c.text.rfind("Can not find", 0) == 0;
            // Checked in both directions: the lookup texts, which carry a name from the script,
            // must be marked untranslated, and the fixed texts must not be.
            EXPECT_EQ(f.kind == ScriptFault::Text::Untranslated, cellText);
        }
        // Stands outside the catch so that it holds for every outcome. With the default of 0 it
        // shows that a refused work-cell call left the cell alone; only the real-time case expects
        // 1.
        EXPECT_EQ(cell.writes.size(), c.writes);
    }
}

struct WrongKind {
    const char* name;
    Fn fn;
    std::vector<Value> args;
    // Counted from 1, as the interpreter counts arguments.
    int pos;
    // Counted from 1 inside the table, or 0 when the argument itself is of the wrong kind. With
    // "z" as the third pose value the pair is 2, 3; with a string in place of the whole pose it is
    // 2, 0.
    std::int64_t element;
};

TEST(CellArgs, WrongKindsAreTheInterpretersArgumentErrors) {
    // Kinds are matched exactly, with none of the interpreter's usual conversions: the string "1"
    // is refused as a mass although it reads as a number, and 1 is refused as a boolean. An absent
    // offset after `true` counts as a wrong kind at position 2, not as too few parameters.
    const WrongKind cases[] = {
        {"tool: name a number", Fn::Tool, {1, pose(), List({})}, 1, 0},
        {"tool: pose a string", Fn::Tool, {"t", "pose", List({})}, 2, 0},
        {"tool: pose element a string", Fn::Tool, {"t", List({0, 0, "z", 0, 0, 0}), List({})}, 2, 3},
        {"tool: payload a number", Fn::Tool, {"t", pose(), 2}, 3, 0},
        {"tool: mass a string", Fn::Tool, {"t", pose(), List({"1", 0, 0, 0})}, 3, 1},
        {"tool: centroid element a boolean", Fn::Tool, {"t", pose(), List({1, 0, 0, true})}, 3, 4},
        {"tool: inertia a boolean", Fn::Tool, {"t", pose(), List({}), false}, 4, 0},
        {"wobj: block a number", Fn::Wobj, {"w", pose(), 1}, 3, 0},
        {"wobj: name a table", Fn::Wobj, {List({}), pose()}, 1, 0},
        {"offset: active a number", Fn::Offset, {1}, 1, 0},
        {"offset: active without offset", Fn::Offset, {true}, 2, 0},
        {"offset: element a string", Fn::Offset, {true, List({0, 0, 0, 0, 0, "r"})}, 2, 6},
        {"load: a number", Fn::Load, {5}, 1, 0},
        {"load: element a string", Fn::Load, {List({1, 0, "z", 0})}, 1, 3},
    };
    for (const WrongKind& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCell cell;
        Read out;
        // The call is wrapped so that it runs inside expectTypeFault, which has to see the error.
        // Real time is off throughout, so the block rule cannot refuse a call before its kinds are
        // judged.
        expectTypeFault([&] { readCall(c.fn, c.args, false, cell, out); }, c.pos, c.element);
    }
}

TEST(CellArgs, AcceptedCallsFillTheirTasks) {
    // One cell and one Read serve the whole test. Each block reads its call and builds the task
    // from it before the next call overwrites that member.
    FakeCell cell;
    Read r;

    // An empty payload and a missing inertia are both accepted and read as zeros: the checks below
    // expect mass 0, a zero centroid and six zeros of inertia.
    readCall(Fn::Tool, {"t", List({0, 0, 0.1, 0, 0, 0}), List({})}, false, cell, r);
    auto tool = toolDataTask(r.tool);
    EXPECT_STREQ(tool->name.c_str(), "t");
    EXPECT_EQ(tool->xyz, (std::array<double, 3>{0, 0, 0.1}));
    EXPECT_EQ(tool->rpy, (std::array<double, 3>{}));
    EXPECT_EQ(tool->mass, 0.0);
    EXPECT_EQ(tool->centroid, (std::array<double, 3>{}));
    EXPECT_EQ(tool->inertiatensor, (std::array<double, 6>{}));
    EXPECT_EQ(tool->block.load(), Task::SelfFollowed);
    EXPECT_EQ(tool->getMainTaskType(), 6);
    // The subtask type tells the four tasks apart and is pinned as a plain number for each: 1
    // here, 2 for the work object, 7 for the offset, 8 for the load.
    EXPECT_EQ(tool->getSubtaskType(), 1);

    // The payload of four is split one and three: 2.5 is the mass, the other values are the
    // centroid. The inertia keeps its order. All values differ, so a swapped index would show.
    readCall(Fn::ToolCell, {"t", pose(), List({2.5, 0.01, -0.02, 0.03}), List({1, 2, 3, 4, 5, 6})}, false, cell, r);
    tool = toolDataTask(r.tool);
    EXPECT_EQ(tool->xyz, (std::array<double, 3>{0.4, 0.1, 0.3}));
    EXPECT_EQ(tool->rpy, (std::array<double, 3>{3.1, 0.0, -1.2}));
    EXPECT_EQ(tool->mass, 2.5);
    EXPECT_EQ(tool->centroid, (std::array<double, 3>{0.01, -0.02, 0.03}));
    EXPECT_EQ(tool->inertiatensor, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));

    // Names are cut after their 31st byte.
    const std::string longName = std::string(31, 'a') + "bcd";
    readCall(Fn::Tool, {longName, pose(), List({})}, false, cell, r);
    // The reader keeps all 34 bytes (31 and "bcd"); the cut to 31 is made when the task is built.
    // Both halves are checked so that the cut does not move into the reader unnoticed.
    EXPECT_EQ(r.tool.name, longName);
    EXPECT_EQ(std::string(toolDataTask(r.tool)->name.c_str()), std::string(31, 'a'));

    struct WobjCase {
        const char* name;
        std::vector<Value> args;
        bool realtime;
        Task::BlockType block;
    };
    // These are the allowed pairs of block and real time. The pairs left out, a missing or true
    // block in a real-time thread, are the ones the refusal table expects with number 3.
    const WobjCase wobjs[] = {
        {"default blocks", {"w", pose()}, false, Task::SelfFollowed},
        {"true blocks", {"w", pose(), true}, false, Task::SelfFollowed},
        {"false in real time", {"w", pose(), false}, true, Task::NonBlock},
        {"false", {"w", pose(), false}, false, Task::NonBlock},
    };
    for (const WobjCase& c : wobjs) {
        SCOPED_TRACE(c.name);
        readCall(Fn::Wobj, c.args, c.realtime, cell, r);
        auto user = wobjTask(r.wobj);
        EXPECT_STREQ(user->name.c_str(), "w");
        EXPECT_EQ(user->xyz, (std::array<double, 3>{0.4, 0.1, 0.3}));
        EXPECT_EQ(user->rpy, (std::array<double, 3>{3.1, 0.0, -1.2}));
        EXPECT_EQ(user->block.load(), c.block);
        EXPECT_EQ(user->getSubtaskType(), 2);
    }
    // The same cut applies to work objects: 40 bytes go in, 31 reach the task.
    readCall(Fn::Wobj, {std::string(40, 'w'), pose()}, false, cell, r);
    EXPECT_EQ(std::string(wobjTask(r.wobj)->name.c_str()), std::string(31, 'w'));

    // Inactive: the offset is not read.
    readCall(Fn::Offset, {false, "not read"}, false, cell, r);
    auto offset = wobjOffsetTask(r.offset);
    EXPECT_FALSE(offset->active);
    // The second argument of that call was a string, which would have been a kind error at
    // position 2 had it been looked at. The task carries six zeros instead.
    EXPECT_EQ(offset->coord_offset, (std::array<double, 6>{}));
    EXPECT_EQ(offset->block.load(), Task::SelfFollowed);
    EXPECT_EQ(offset->getSubtaskType(), 7);
    readCall(Fn::Offset, {true, List({0.01, 0.02, 0.03, 0.1, 0.2, 0.3})}, false, cell, r);
    offset = wobjOffsetTask(r.offset);
    EXPECT_TRUE(offset->active);
    EXPECT_EQ(offset->coord_offset, (std::array<double, 6>{0.01, 0.02, 0.03, 0.1, 0.2, 0.3}));

    // 0 and 35 kg are both inside.
    for (double mass : {35.0, 0.0}) {
        // Both ends of the range are accepted; the refusal table holds their neighbours, 35.01 and
        // -0.01. Together they fix the comparison as inclusive.
        readCall(Fn::Load, {List({mass, 0, 0, 0.05})}, false, cell, r);
        auto load = loadDataTask(r.load);
        EXPECT_EQ(load->mass, mass);
        EXPECT_EQ(load->mass_centre, (std::array<double, 3>{0, 0, 0.05}));
        EXPECT_EQ(load->block.load(), Task::SelfFollowed);
        EXPECT_EQ(load->getSubtaskType(), 8);
    }
    // No call above used Fn::WobjCell, the one form that is given a write function, so any entry
    // here would mean a plain form had touched the cell.
    EXPECT_TRUE(cell.writes.empty());
}

// ---- in a real host ----

test::ScriptRecord<std::string> g_seen;

// seen(table of numbers): its elements, "%.6g" each, comma-separated.
int seen(lua_State* L) {
    std::string text;
    // luaL_len honours a `__len` metamethod and raises an error if it does not give an integer.
    // The elements are then fetched raw, without `__index`.
    const lua_Integer n = luaL_len(L, 1);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        char number[32];
        // Six significant digits hide the last-bit noise of doubles, so 0.1 is recorded as "0.1"
        // and the expected strings can be written by hand. An element that is not a number is
        // recorded as 0.
        std::snprintf(number, sizeof number, "%.6g", lua_tonumber(L, -1));
        // Each fetch pushes one value; popping it here keeps the stack level however long the
        // table is.
        lua_pop(L, 1);
        text += (i > 1 ? "," : "") + std::string(number);
    }
    g_seen.add(text);
    return 0;
}

// A run fills one of the two fields: `left` when the tasks are taken from the slot, `slot` when
// `holdSlot` leaves them in it.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;  // what the pending slot held, in order
    std::shared_ptr<Task> slot;               // with holdSlot: the last task the slot held
};

struct HostOptions {
    bool realtime = false;
    std::string startLine;
    // The owner never takes the slot.
    bool holdSlot = false;
    // Script errors can be caught with pcall.
    bool testMode = false;
};

class CellScriptTest : public test::ScriptLibraryTest {
protected:
    // Also called by hand between the cases of the refusal test, so it must stay repeatable: it
    // empties the record and loads the cell anew over whatever the last program wrote.
    void SetUp() override {
        g_seen.clear();
        rapidjson::Document doc;
        // The start values matter to the tests. The tool's inertia is all ones, so that its change
        // to zeros can be seen, and "w" starts at the zero pose that HostRefusal expects by
        // default.
        doc.Parse(R"({"frame_list":[{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]}],
                      "device_config":{"tcp":"","user":""},
                      "tcp_list":[{"name":"t","rpy":[0,0,0],"xyz":[0,0,0],"mass":0.5,"centroid":[0,0,0.01],
                                   "inertiatensor":[1,1,1,1,1,1]}],
                      "user_list":[{"name":"w","rpy":[0,0,0],"xyz":[0,0,0]}],"drawable_list":[]})");
        ASSERT_FALSE(doc.HasParseError());
        // The work cell belongs to a process-wide instance, so edits outlive a run and its host.
        // That lets a second run read back what the first one wrote, and it is why every test
        // loads the cell again.
        FileSystem::getInstance()->getWorkcell()->fromDom(doc);
    }

    // run() does not clear the record. Values add up over several runs until SetUp empties it, so
    // a test with more than one run must pick out the entry it means.
    static std::vector<std::string> seenValues() { return g_seen.all(); }

    // The owner here keeps what the slot holds at each return event instead
    // of submitting it.
    static Outcome run(const std::string& program, const HostOptions& options = HostOptions()) {
        Outcome out;
        test::ScriptRunSetup setup;
        setup.hook = [&](lua_State*, lua_Debug*, compiler::rsi_media* media) {
            // The real-time option takes effect by writing this flag from the hook, on events
            // whose `main_state` is not zero.
            if (media->main_state != 0) media->rt_thread = options.realtime;
            // Copying the shared pointer keeps the task alive after the host is gone. Empty slots
            // are skipped, so `slot` ends as the last task seen, and a later setter that replaced
            // the task would show up here.
            if (options.holdSlot && media->task) out.slot = media->task;
        };
        setup.startLine = options.startLine;
        // With `holdSlot` the list is not handed over, so nothing collects the tasks and the slot
        // keeps its content from one call to the next.
        if (!options.holdSlot) setup.left = &out.left;
        setup.source = test::ScriptRunSetup::kHostsOwnSource;
        setup.functions = {{"seen", seen}};
        setup.prepare = [&](compiler::RobotCompiler& host) {
            host.getRobotCompilerHelp()->setTestMode(options.testMode);
        };
        test::runScript(program, setup, out);
        return out;
    }
};

// Null stands for two things, an index past the end and a task of another type. Callers assert on
// the result before using it.
template <class T>
std::shared_ptr<T> as(const Outcome& out, std::size_t i) {
    if (i >= out.left.size()) return nullptr;
    return std::dynamic_pointer_cast<T>(out.left[i]);
}

TEST_F(CellScriptTest, EachSetterLeavesItsTaskForTheOwner) {
    // The names 'gripper' and 'table' are not in the loaded cell: the plain setters do not look
    // names up. Each call has a line of its own, so that its task can be taken before the next
    // setter fills the slot.
    const Outcome out = run(
        "set_tool_data('gripper', {0, 0, 0.1, 0, 0, 1.5}, {1.25, 0, 0, 0.04}, {0.1, 0, 0, 0.2, 0, 0.3})\n"
        "set_wobj('table', {0.5, 0, 0.1, 0, 0, 0.25}, false)\n"
        "set_wobj_offset(true, {0, 0, 0.01, 0, 0, 0})\n"
        "set_load_data({3, 0, 0, 0.05})\n");
    ASSERT_EQ(out.result, 0) << out.text;
    // Fatal on purpose: a lost or extra task would shift the positions used below.
    ASSERT_EQ(out.left.size(), 4u);

    const auto tool = as<SetCoordTcpTask>(out, 0);
    ASSERT_NE(tool, nullptr);
    EXPECT_STREQ(tool->name.c_str(), "gripper");
    EXPECT_EQ(tool->xyz, (std::array<double, 3>{0, 0, 0.1}));
    EXPECT_EQ(tool->rpy, (std::array<double, 3>{0, 0, 1.5}));
    EXPECT_EQ(tool->mass, 1.25);
    EXPECT_EQ(tool->centroid, (std::array<double, 3>{0, 0, 0.04}));
    EXPECT_EQ(tool->inertiatensor, (std::array<double, 6>{0.1, 0, 0, 0.2, 0, 0.3}));
    EXPECT_EQ(tool->block.load(), Task::SelfFollowed);

    const auto user = as<SetCoordUserTask>(out, 1);
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user->name.c_str(), "table");
    EXPECT_EQ(user->xyz, (std::array<double, 3>{0.5, 0, 0.1}));
    EXPECT_EQ(user->rpy, (std::array<double, 3>{0, 0, 0.25}));
    EXPECT_EQ(user->block.load(), Task::NonBlock);

    const auto offset = as<SetCoordinateUserOffsetTask>(out, 2);
    ASSERT_NE(offset, nullptr);
    EXPECT_TRUE(offset->active);
    EXPECT_EQ(offset->coord_offset, (std::array<double, 6>{0, 0, 0.01, 0, 0, 0}));

    const auto load = as<SetLoadDataTask>(out, 3);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->mass, 3.0);
    EXPECT_EQ(load->mass_centre, (std::array<double, 3>{0, 0, 0.05}));
    EXPECT_EQ(load->block.load(), Task::SelfFollowed);
}

TEST_F(CellScriptTest, WorkcellFormsEditTheCellCountTheChangeAndLeaveTheTask) {
    // The counter is static and other tests move it as well, so only the difference counts. It is
    // read after SetUp has loaded the cell.
    const std::uint32_t before = Workcell::s_id_change.load();
    const Outcome out = run(
        "set_tool_data_workcell('t', {0.1, 0, 0.2, 0, 0, 1.57}, {1.5, 0, 0, 0.05})\n"
        "seen(get_tool_data('t'))\n"
        "set_wobj_workcell('w', {0.5, 0.5, 0, 0, 0, 0.5})\n"
        "seen(get_wobj('w'))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    // Without an inertia argument the stored inertia becomes zeros.
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"0.1,0,0.2,0,0,1.57,1.5,0,0,0.05,0,0,0,0,0,0",
                                                       "0.5,0.5,0,0,0,0.5"}));
    // One step for each of the two edits; the getters in between add none.
    EXPECT_EQ(Workcell::s_id_change.load(), before + 2);
    ASSERT_EQ(out.left.size(), 2u);
    const auto tool = as<SetCoordTcpTask>(out, 0);
    ASSERT_NE(tool, nullptr);
    EXPECT_STREQ(tool->name.c_str(), "t");
    EXPECT_EQ(tool->mass, 1.5);
    const auto user = as<SetCoordUserTask>(out, 1);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->xyz, (std::array<double, 3>{0.5, 0.5, 0}));
    EXPECT_EQ(user->block.load(), Task::SelfFollowed);
}

struct HostRefusal {
    const char* program;  // on line 2
    int result;           // -1 a script error, 1 the interpreter's argument error
    // 0 goes with the interpreter's own argument errors, which carry no number of this library.
    int number;
    const char* text;
    bool realtime = false;
    const char* wobjAfter = "0,0,0,0,0,0";  // get_wobj('w') after the run
};

TEST_F(CellScriptTest, RefusedCallsEndTheProgramAndLeaveNoTask) {
    // The `__len` cases return -1 and the smallest integer. Taken as an unsigned size or a loop
    // bound, such a length could pass for a huge or an empty list; the expected result is the
    // ordinary mismatch for argument 2.
    const HostRefusal cases[] = {
        {"set_tool_data('t', {0, 0, 0, 0, 0, 0})", -1, 1, "doString:2: Too few parameters"},
        {"set_tool_data('t', {0, 0, 0, 0, 0, 0}, {-1, 0, 0, 0})", -1, 3, "doString:2: Parameter mismatch"},
        {"set_tool_data_workcell('x', {0, 0, 0, 0, 0, 0}, {})", -1, 1, "doString:2: Can not find tool (x)"},
        {"set_wobj('w', {0, 0, 0, 0, 0, 0})", -1, 3,
         "doString:2: You cannot use blocking functions with real-time thread", true},
        {"set_wobj_workcell('x', {0, 0, 0, 0, 0, 0})", -1, 2, "doString:2: Can not find wobj(x)"},
        // Written first, refused after: the cell keeps the new pose.
        {"set_wobj_workcell('w', {0.5, 0, 0, 0, 0, 0})", -1, 3,
         "doString:2: You cannot use blocking functions with real-time thread", true, "0.5,0,0,0,0,0"},
        {"set_wobj_offset(true, {0, 0, 0})", -1, 2, "doString:2: Parameter mismatch"},
        // A length a metatable states below zero is a wrong length too.
        {"set_wobj('w', setmetatable({}, {__len = function() return -1 end}))", -1, 2,
         "doString:2: Parameter mismatch"},
        {"set_wobj_offset(true, setmetatable({}, {__len = function() return math.mininteger end}))", -1, 2,
         "doString:2: Parameter mismatch"},
        {"set_tool_data('t', setmetatable({}, {__len = function() return -1 end}), {1, 0, 0, 0})", -1, 2,
         "doString:2: Parameter mismatch"},
        {"set_load_data({35.01, 0, 0, 0})", -1, 1, "doString:2: Parameter mismatch"},
        {"set_load_data(3)", 1, 0, "bad argument #1 to 'set_load_data' (table expected, got number)"},
        {"set_wobj('w', {0, 0, 0, 0, 0, 0}, 1)", 1, 0, "bad argument #3 to 'set_wobj' (boolean expected, got number)"},
    };
    for (const HostRefusal& c : cases) {
        SCOPED_TRACE(c.program);
        // One case moves "w" to x = 0.5 before it is refused; without a new load the following
        // cases would read that pose back instead of zeros.
        SetUp();
        HostOptions options;
        options.realtime = c.realtime;
        const Outcome out = run(std::string("x = 1\n") + c.program + "\nset_load_data({1, 0, 0, 0})", options);
        test::expectRunRefused(out, c.result, c.number, c.text);
        EXPECT_TRUE(out.left.empty());
        // A second run in a thread that is not real-time reads the pose back from the shared cell,
        // because the refused program ended before it could report anything.
        const Outcome after = run("seen(get_wobj('w'))");
        ASSERT_EQ(after.result, 0) << after.text;
        EXPECT_EQ(seenValues().back(), c.wobjAfter);
    }
}

TEST_F(CellScriptTest, ARefusedCallLeavesThePendingSlotAsItWas) {
    HostOptions options;
    // Both options are needed: holding the slot leaves the first task in place for a refused call
    // to disturb, and test mode lets pcall catch the refusals so that the script goes on.
    options.holdSlot = true;
    options.testMode = true;
    const Outcome out = run(
        "set_load_data({1, 0, 0, 0.02})\n"
        "local ok = pcall(set_load_data, {40, 0, 0, 0})\n"
        "ok = pcall(set_wobj_offset, true, {0})\n"
        "ok = pcall(set_tool_data, 't', {0, 0, 0, 0, 0, 0}, 'no payload')\n"
        "seen({ok and 1 or 0})",
        options);
    ASSERT_EQ(out.result, 0) << out.text;
    // Only the result of the last pcall is recorded: 0 means that it failed. The three calls cover
    // a value out of range (40 kg), a list of the wrong length and an argument of the wrong kind.
    EXPECT_EQ(seenValues(), std::vector<std::string>{"0"});
    const auto load = std::dynamic_pointer_cast<SetLoadDataTask>(out.slot);
    ASSERT_NE(load, nullptr);
    // Mass 1 and centre 0.02 identify the first call's task. A refused call that had emptied the
    // slot or stored a half-read task would be caught here.
    EXPECT_EQ(load->mass, 1.0);
    EXPECT_EQ(load->mass_centre, (std::array<double, 3>{0, 0, 0.02}));
}

TEST_F(CellScriptTest, RunningForwardToTheStartLineTheSettersDoNothing) {
    const std::uint32_t before = Workcell::s_id_change.load();
    HostOptions options;
    options.startLine = "block-3";
    // In a real-time thread too: no argument is read, so nothing is refused.
    options.realtime = true;
    // Run normally, several of these calls would be refused: set_tool_data() for too few
    // parameters, set_load_data('x') for its kind. The two `_workcell` calls are well formed, so
    // they show that the edit is skipped too. `seen` and get_wobj still work.
    const Outcome out = run(
        "set_tool_data() set_tool_data_workcell('t', {1, 1, 1, 0, 0, 0}, {})\n"
        "set_wobj('w') set_wobj_workcell('w', {1, 1, 1, 0, 0, 0})\n"
        "set_wobj_offset() set_load_data('x')\n"
        "seen(get_wobj('w'))",
        options);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(out.left.empty());
    EXPECT_EQ(seenValues(), (std::vector<std::string>{"0,0,0,0,0,0"}));
    EXPECT_EQ(Workcell::s_id_change.load(), before);
}

TEST_F(CellScriptTest, TheSettersAreInTheLibraryInTheirFamilysOrder) {
    const std::vector<std::string> names = SysFunRegistry::names();
    std::vector<std::string> family;
    for (const std::string& n : names) {
        // The outer loop fixes the order, so the order of this list does not matter. Functions of
        // other families may stand in between without failing the test, while a name registered
        // twice would appear twice.
        for (const char* f : {"get_tool_load", "get_wobj", "set_tool_data", "set_wobj", "set_wobj_offset",
                              "set_load_data", "set_wobj_workcell", "set_tool_data_workcell", "get_value",
                              "set_value", "get_base", "get_tool_data"})
            if (n == f) family.push_back(n);
    }
    EXPECT_EQ(family, (std::vector<std::string>{"get_tool_load", "get_wobj", "set_tool_data", "set_wobj",
                                                 "set_wobj_offset", "set_load_data", "set_wobj_workcell",
                                                 "set_tool_data_workcell", "get_value", "set_value", "get_base",
                                                 "get_tool_data"}));
}

}  // namespace
}  // namespace rc::control
