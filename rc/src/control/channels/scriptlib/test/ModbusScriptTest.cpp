// The Modbus script functions in a real script host against recording
// masters in the links (a TCP master and the tool port's): which master
// serves a name, what each call hands it, and every refusal's text with
// nothing handed over. The conversions (exact integers, truncation, the low
// 16 bits) are worked out by hand.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ScriptTestHost.h"
#include "control/task/Task.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Guards both lists below: a script can append from more than one thread (one test starts a second
// with threadCreate) while the test reads a list, sometimes from inside a master's add.
std::mutex g_mu;
// Both masters write here, each line starting with the master's tag, so a test sees which master
// was called and in what order across the two.
std::vector<std::string> g_calls;
std::vector<std::string> g_marks;

// Takes g_mu itself. std::mutex is not recursive, so no caller may already hold the lock; the
// blocks that clear the lists close before a script runs for this reason.
void record(std::vector<std::string>& list, const std::string& line) {
    std::lock_guard<std::mutex> lk(g_mu);
    list.push_back(line);
}

// A script function that notes its first argument as text. A missing argument and nil both become
// "nil", so a test that must tell "returned nothing" from "returned nil" counts the results with
// select('#', ...) and marks the count.
int mark(lua_State* L) {
    record(g_marks, lua_isnoneornil(L, 1) ? "nil" : std::string(luaL_tolstring(L, 1, nullptr)));
    return 0;
}

// Knows the signals of `values` (holding registers are those in `registers`)
// and records every call.
class RecordingMaster : public ModbusMasterAccess {
public:
    explicit RecordingMaster(std::string tag) : tag_(std::move(tag)) {}
    // The node calls and modbus_update_signal give a fixed answer and leave no record, so an empty
    // call list says nothing about them.
    int modbus_add_node(const std::string&, bool) override { return 0; }
    bool setNodeName(const std::string&, const std::string&) override { return true; }
    int modbus_delete_node(const std::string&) override { return 0; }
    int modbus_change_node_ip(const std::string&, const std::string&) override { return 0; }
    // The call is recorded before the hook runs, and g_mu is free again by then, which lets the
    // hook call marks(). The new name does not enter `values`, so find_signal_name still answers
    // false for it after the add.
    int modbus_add_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                          const std::string& name) override {
        log("add " + key + " " + std::to_string(slave) + " " + std::to_string(addr) + " " + std::to_string(type) +
            " " + name);
        // An empty std::function throws when called, and only one test sets this hook.
        if (onAdd) onAdd();
        return 0;
    }
    // A name counts as known by its key alone, so a signal whose value is 0 is still found.
    bool find_signal_name(const std::string& name) const override { return values.count(name) != 0; }
    int modbus_delete_signal(const std::string& name) override {
        log("delete " + name);
        return 0;
    }
    int modbus_update_signal(const std::string&, std::int32_t, std::int32_t, std::int32_t, const std::string&,
                             std::string*) override {
        return 0;
    }
    void modbus_set_write(const std::string& name, std::int16_t value) override {
        log("write " + name + " " + std::to_string(value));
    }
    // The element type picks the overload: 16-bit values are recorded as "coils", 32-bit ones as
    // "regs". The first word of a line therefore shows which of the two the script function
    // called.
    void modbus_set_write(const std::string& name, const std::int16_t* s, std::uint32_t n) override {
        std::string line = "coils " + name;
        for (std::uint32_t i = 0; i < n; ++i) line += " " + std::to_string(s[i]);
        log(line);
    }
    void modbus_set_write(const std::string& name, const std::int32_t* v, std::uint32_t n) override {
        std::string line = "regs " + name;
        for (std::uint32_t i = 0; i < n; ++i) line += " " + std::to_string(v[i]);
        log(line);
    }
    void modbus_set_write_to_unit(const std::string& name, std::int32_t unit, const std::int16_t* s,
                                  std::uint32_t n) override {
        // The colon ends the unit number, so an empty write stays readable: a count of 0 gives
        // "coils coil unit 1:" with nothing after it.
        std::string line = "coils " + name + " unit " + std::to_string(unit) + ":";
        for (std::uint32_t i = 0; i < n; ++i) line += " " + std::to_string(s[i]);
        log(line);
    }
    void modbus_set_write_to_unit(const std::string& name, std::int32_t unit, const std::int32_t* v,
                                  std::uint32_t n) override {
        std::string line = "regs " + name + " unit " + std::to_string(unit) + ":";
        for (std::uint32_t i = 0; i < n; ++i) line += " " + std::to_string(v[i]);
        log(line);
    }
    std::int32_t modbus_get_signal_status(const std::string& name) const override {
        auto it = values.find(name);
        // 65536 is one past the largest unsigned 16-bit number, so a reader cannot take it for a
        // register's value.
        return it == values.end() ? 65536 : it->second;
    }
    bool signal_is_register(const std::string& name) const override { return registers.count(name) != 0; }
    void modbus_set_signal_update_freqency(const std::string& name, std::int32_t f) override {
        log("frequency " + name + " " + std::to_string(f));
    }

    std::map<std::string, std::int32_t> values;
    // Membership here decides the range a write is held to: 'reg' takes -32768 to 32767, while
    // 'coil', known but not listed, is refused 2 and -1.
    std::set<std::string> registers;
    std::function<void()> onAdd;  // runs inside the add, on the script's thread

private:
    void log(const std::string& line) { record(g_calls, tag_ + ": " + line); }
    std::string tag_;
};

using Outcome = test::ScriptOutcome;

class ModbusScriptTest : public test::ScriptLibraryTest {
protected:
    void SetUp() override {
        {
            // The lists are globals and outlive the fixture, so without this a test would start
            // with the lines of the one before.
            std::lock_guard<std::mutex> lk(g_mu);
            g_calls.clear();
            g_marks.clear();
        }
        // 'both' is known to the two masters with different values, 3 here and 4 at the tool port,
        // so the number a read returns tells which master answered.
        tcp_.values = {{"reg", -7}, {"coil", 1}, {"both", 3}};
        tcp_.registers = {"reg"};
        tool_.values = {{"both", 4}, {"tool_reg", 12}};
        tool_.registers = {"tool_reg"};
        ModbusMasterLinks::set(ModbusMasterLinks::kTcp, &tcp_);
        ModbusMasterLinks::set(ModbusMasterLinks::kToolPort, &tool_);
    }
    // The links were given the addresses of this fixture's members. They are cleared before those
    // members are destroyed, so that no link is left pointing at a master that is gone.
    void TearDown() override {
        ModbusMasterLinks::set(ModbusMasterLinks::kTcp, nullptr);
        ModbusMasterLinks::set(ModbusMasterLinks::kToolPort, nullptr);
    }
    // Without a start line the program runs from its top; with one, the host first runs forward to
    // that block. The mark function is added for each run, so every program here can use it.
    static Outcome run(const std::string& program, const char* startLine = nullptr) {
        test::ScriptRunSetup setup;
        if (startLine != nullptr) setup.startLine = startLine;
        setup.functions = {{"mark", mark}};
        return test::runScript(program, setup);
    }
    // Returns a copy made under the lock, so an assertion compares a fixed snapshot even if a
    // script thread is still appending.
    static std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lk(g_mu);
        return g_calls;
    }
    static std::vector<std::string> marks() {
        std::lock_guard<std::mutex> lk(g_mu);
        return g_marks;
    }

    RecordingMaster tcp_{"tcp"}, tool_{"tool"};
};

TEST_F(ModbusScriptTest, AcceptedCallsReachTheMasterThatServesTheName) {
    struct Case {
        const char* program;
        std::vector<std::string> calls;
        std::vector<std::string> marks;
    };
    // Three conversions differ. modbus_write takes exact integers, so 1.5 arrives as 0, not 1.
    // set_modbus truncates toward zero and keeps the low 16 bits: -2.7 gives -2, and 70000 - 65536
    // = 4464. The multiple writes send as many entries as the count says, so 3 of {1, 0, 1, 1}
    // gives 1 0 1; with a string in place of the table nothing follows the colon.
    const Case cases[] = {
        {"mark(modbus_read('reg')) mark(modbus_read('nobody')) mark(get_modbus('coil'))", {}, {"-7", "65536", "1"}},
        // The TCP master comes first; a name only a port has is served there.
        {"mark(modbus_read('both')) mark(get_modbus('tool_reg'))", {}, {"3", "12"}},
        {"modbus_write('reg', 32767) modbus_write('reg', -32768) modbus_write('coil', 0) modbus_write('coil', 1.5)",
         {"tcp: write reg 32767", "tcp: write reg -32768", "tcp: write coil 0", "tcp: write coil 0"}, {}},
        {"modbus_write('tool_reg', -5)", {"tool: write tool_reg -5"}, {}},
        {"modbus_set_frequency('coil', 1) modbus_set_frequency('both', 100)",
         {"tcp: frequency coil 1", "tcp: frequency both 100"}, {}},
        // The multiple writes go to the unit the program names.
        {"modbus_write_multiple_coils(255, 'coil', 3, {1, 0, 1, 1})", {"tcp: coils coil unit 255: 1 0 1"}, {}},
        {"modbus_write_multiple_coils(0, 'coil', 5, {0.5, 1})", {"tcp: coils coil unit 0: 0 1"}, {}},
        {"modbus_write_multiple_coils(1, 'coil', 2, 'no table')", {"tcp: coils coil unit 1:"}, {}},
        {"modbus_write_multiple_regs(7, 'reg', 2, {5, 6, 7})", {"tcp: regs reg unit 7: 5 6"}, {}},
        {"modbus_write_multiple_regs(1, 'reg', 0, {5})", {"tcp: regs reg unit 1:"}, {}},
        {"modbus_write_multiple_regs(1, 'reg', 2, {-32768, 32766.9})", {"tcp: regs reg unit 1: -32768 32766"}, {}},
        {"set_modbus('coil', 70000) set_modbus('coil', -1) set_modbus('reg', -2.7)",
         {"tcp: write coil 4464", "tcp: write coil -1", "tcp: write reg -2"}, {}},
        {"modbus_add_signal('10.0.0.1', 2, 40, 9, 'new') modbus_delete_signal('new')",
         {"tcp: add 10.0.0.1 2 40 9 new", "tcp: delete new"}, {}},
        // the last unit a TCP gateway passes on and the last register
        {"modbus_add_signal('10.0.0.1', 255, 65535, 3, 'top')", {"tcp: add 10.0.0.1 255 65535 3 top"}, {}},
    };
    for (const Case& c : cases) {
        {
            // The cases share one fixture, and SetUp ran once for all of them, so each case has to
            // empty the lists itself.
            std::lock_guard<std::mutex> lk(g_mu);
            g_calls.clear();
            g_marks.clear();
        }
        const Outcome out = run(c.program);
        EXPECT_EQ(out.result, 0) << c.program << ": " << out.text;
        EXPECT_EQ(calls(), c.calls) << c.program;
        EXPECT_EQ(marks(), c.marks) << c.program;
    }
}

TEST_F(ModbusScriptTest, RefusalsEndTheCallBeforeAnythingReachesAMaster) {
    // The prefix names the chunk and the line. Each program below is a single line, hence the 1.
    constexpr const char* kMismatch = "doString:1: Parameter mismatch";
    constexpr const char* kTooFew = "doString:1: Too few parameters";
    struct Case {
        const char* program;
        const char* text;
        int result;  // -1 a script error, 1 the interpreter's argument error
    };
    // The limits are tried from both sides: unit 256 and -1, address 65536 and -2, frequency 0 and
    // 101, count 0 and 257. {1, 2} with a count of 1 is refused for its second entry, although
    // that entry would not be sent. 32767.5 is refused although truncation would bring it to
    // 32767.
    const Case cases[] = {
        {"modbus_read()", kTooFew, -1},
        {"get_modbus('nobody')", kMismatch, -1},
        {"modbus_write('reg')", kTooFew, -1},
        {"modbus_write('nobody', 'x')", kMismatch, -1},  // the name before the value's type
        {"modbus_write('reg', 32768)", kMismatch, -1},
        {"modbus_write('coil', 2)", kMismatch, -1},
        {"modbus_write('coil', -1)", kMismatch, -1},
        {"modbus_write('reg', 'x')", "bad argument #2 to 'modbus_write'", 1},
        {"modbus_set_frequency('coil', 0)", kMismatch, -1},
        {"modbus_set_frequency('coil', 101)", kMismatch, -1},
        {"modbus_set_frequency('nobody', 5)", kMismatch, -1},
        {"modbus_write_multiple_coils(1, 'coil', 3)", kTooFew, -1},
        {"modbus_write_multiple_coils(256, 'coil', 1, {1})", kMismatch, -1},
        {"modbus_write_multiple_coils(1, 'nobody', 1, {1})", kMismatch, -1},
        {"modbus_write_multiple_coils(1, 'coil', 0, {1})", kMismatch, -1},
        {"modbus_write_multiple_coils(1, 'coil', 1, {1, 2})", kMismatch, -1},  // beyond the count too
        {"modbus_write_multiple_regs(1, 'reg', 257, {1})", kMismatch, -1},
        {"modbus_write_multiple_regs(1, 'reg', 1, {40000})", kMismatch, -1},
        {"modbus_write_multiple_regs(1, 'reg', 1, {32767.5})", kMismatch, -1},  // tested before truncation
        {"modbus_write_multiple_regs(-1, 'reg', 1, {1})", kMismatch, -1},
        {"modbus_add_signal('a', 1, 2, 3)", kTooFew, -1},
        {"modbus_add_signal('a', 1, -2, 3, 'n')", kMismatch, -1},
        {"modbus_add_signal('a', -1, 2, 3, 'n')", kMismatch, -1},
        {"modbus_add_signal('a', 256, 2, 3, 'n')", kMismatch, -1},
        {"modbus_add_signal('a', 2147483647, 2, 3, 'n')", kMismatch, -1},
        {"modbus_add_signal('a', 1, 65536, 3, 'n')", kMismatch, -1},
        {"modbus_add_signal('a', 1, 2147483647, 3, 'n')", kMismatch, -1},
        {"modbus_delete_signal()", kTooFew, -1},
        {"set_modbus('nobody', 1)", kMismatch, -1},
        {"set_modbus('coil', 'x')", "bad argument #2 to 'set_modbus'", 1},
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.program);
        EXPECT_EQ(out.result, c.result) << c.program;
        // A substring is enough, because the interpreter's argument error puts its own words
        // around the part tested here.
        EXPECT_NE(out.text.find(c.text), std::string::npos) << c.program << ": " << out.text;
    }
    // Nothing clears the list between the cases, so this one check covers all the refusals above.
    EXPECT_TRUE(calls().empty());
}

// Most of these arguments would be refused in a normal run (99999, frequency 0, unit 999, no
// arguments at all), so result 0 shows that they are not checked during the run forward. The count
// "0" shows that get_modbus returns no value here, not even nil.
TEST_F(ModbusScriptTest, RunningForwardToTheStartBlockEveryFunctionDoesNothing) {
    const Outcome out = run(
        "mark(modbus_read('reg')) mark(select('#', get_modbus('nobody'))) modbus_write('reg', 99999) "
        "set_modbus('reg', 1) modbus_set_frequency('reg', 0) modbus_write_multiple_coils(999, 'x', 0, {}) "
        "modbus_write_multiple_regs(1) modbus_add_signal() modbus_delete_signal('reg')",
        "B");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(marks(), (std::vector<std::string>{"nil", "0"}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(ModbusScriptTest, AddingASignalGivesUpTheInterpreterWhileItWaits) {
    // Inside the add, the program's other thread must get to mark again: it
    // cannot while the add holds the interpreter mutex.
    bool otherThreadRan = false;
    // Runs on the script's thread in the middle of the add and holds it there until the other
    // thread marks.
    tcp_.onAdd = [&] {
        // Counted inside the add, so ticks from the 20 ms before it do not pass for progress
        // during it.
        const std::size_t before = marks().size();
        // If the interpreter were not given up, no tick could come; the limit turns that into a
        // failed test instead of a hang.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!otherThreadRan && std::chrono::steady_clock::now() < limit) {
            otherThreadRan = marks().size() > before;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // 200 ticks with 5 ms between them last at least a second, so the thread is still marking when
    // the add begins after 20 ms.
    const Outcome out = run(
        "threadCreate(function() for i = 1, 200 do mark('tick') sleep_ms(5) end end) sleep_ms(20)\n"
        "modbus_add_signal('10.0.0.1', 2, 40, 3, 'late')");
    // The hook refers to a local of this test, while tcp_ lives on until the fixture is destroyed.
    tcp_.onAdd = nullptr;
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(otherThreadRan);
    EXPECT_EQ(calls(), (std::vector<std::string>{"tcp: add 10.0.0.1 2 40 3 late"}));
}

TEST_F(ModbusScriptTest, TheFunctionsAreInTheLibrary) {
    // Looks each name up without running a script, so a missing entry is reported by name.
    for (const char* name : {"modbus_read", "modbus_write", "modbus_set_frequency", "modbus_write_multiple_coils",
                             "modbus_write_multiple_regs", "modbus_add_signal", "modbus_delete_signal", "set_modbus",
                             "get_modbus"})
        EXPECT_NE(SysFunRegistry::find(name), nullptr) << name;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
