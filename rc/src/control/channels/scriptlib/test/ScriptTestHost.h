#pragma once
// The script-function tests' host: one program run in a real RobotCompiler
// with the script library registered, read back as the run's outcome, and
// the lock-guarded record the tests' own C functions report into; beside the
// host, the descriptions of the values a program reports, the refused-call
// table and its check, and the service's dispatcher with an enabled robot's
// admission and a handler that leaves its tasks to the test. Only test
// executables include this (it pulls in Lua).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "control/task/TaskDispatcher.h"

namespace rc::control::test {

// How a run ended: runString's result and the host's error number and text
// (-2 where the run never set them).
struct ScriptOutcome {
    int result = -2;
    int number = -2;
    std::string text;
};

// What a program reported through a test's C function, in call order. The
// C function runs on the script's thread, the test reads on its own.
template <class T>
class ScriptRecord {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lk(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> all() const {
        std::lock_guard<std::mutex> lk(mutex_);
        return values_;
    }
    std::size_t count(const T& value) const {
        std::lock_guard<std::mutex> lk(mutex_);
        std::size_t n = 0;
        for (const T& v : values_) n += v == value ? 1 : 0;
        return n;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lk(mutex_);
        return values_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mutex_);
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

// The host owner's part in a run; everything left out is as a plain host.
struct ScriptRunSetup {
    using Hook = std::function<void(lua_State*, lua_Debug*, compiler::rsi_media*)>;
    static constexpr int kHostsOwnSource = std::numeric_limits<int>::min();

    // Set as the main context's start-line marker at every hook (a program
    // running forward to a chosen line); empty: left alone.
    std::string startLine;
    // When set, the owner keeps what the pending slot holds at each return
    // event here instead of submitting it.
    std::vector<std::shared_ptr<Task>>* left = nullptr;
    // Runs first at every hook.
    Hook hook;
    int source = Task::Program;  // kHostsOwnSource: never set
    bool debugOff = true;        // false: the host's own debug mode
    std::vector<std::pair<const char*, int (*)(lua_State*)>> functions;
    // The host's pre-open callback (registerPropertyLib for a robot
    // program's libraries); empty: none.
    compiler::RobotCompiler::StateCallback preOpen;
    // Runs on the test's thread before the program starts.
    std::function<void(compiler::RobotCompiler&)> prepare;
    // When set, the program runs on a thread of its own and this runs on the
    // test's thread; the run waits for the program once it returns.
    std::function<void(compiler::RobotCompiler&, const std::atomic<bool>& done)> alongside;
    // Runs once the program has ended, before the host's error is read.
    std::function<void(compiler::RobotCompiler&)> ended;
};

// Runs `program` to its end in a host of its own and fills `out`'s record.
inline void runScript(const std::string& program, const ScriptRunSetup& setup, ScriptOutcome& out) {
    compiler::RobotCompiler host(
        [&](lua_State* L, lua_Debug* ar, compiler::rsi_media* media) {
            if (setup.hook) setup.hook(L, ar, media);
            if (media->main_state != 0 && !setup.startLine.empty()) media->start_line_code = setup.startLine;
            if (setup.left != nullptr && ar->event == LUA_HOOKRET && media->task) {
                setup.left->push_back(media->task);
                media->task.reset();
            }
        },
        registerSysFun, setup.preOpen);
    if (setup.debugOff) host.setDebugMode(false);
    if (setup.source != ScriptRunSetup::kHostsOwnSource) host.setSourceFrom(setup.source);
    for (const auto& f : setup.functions) host.registerCFun(f.first, f.second);
    if (setup.prepare) setup.prepare(host);
    if (setup.alongside) {
        std::atomic<bool> done{false};
        std::thread runner([&] {
            out.result = host.runString(program);
            done = true;
        });
        setup.alongside(host, done);
        runner.join();
    } else {
        out.result = host.runString(program);
    }
    if (setup.ended) setup.ended(host);
    char text[compiler::ErrMsg::kTextCapacity] = {};
    int line = 0;
    host.getErrMsgInfo(&out.number, text, line);
    out.text = text;
    host.close(3);
}

inline ScriptOutcome runScript(const std::string& program, const ScriptRunSetup& setup = ScriptRunSetup()) {
    ScriptOutcome out;
    runScript(program, setup, out);
    return out;
}

// A program run in a host of its own on a thread of its own, started at
// construction, while the test serves it (a peer, a pumped cycle, the
// owner's hook): debug mode off, source the program, `mark` registered.
// The outcome is the test's to read once finish() has seen the run end;
// destruction waits for the run.
class ProgramThread {
public:
    ProgramThread(std::string program, compiler::RobotCompiler::LineHook hook, int (*mark)(lua_State*))
        : host_(std::move(hook), registerSysFun) {
        host_.setDebugMode(false);
        host_.setSourceFrom(Task::Program);
        host_.registerCFun("mark", mark);
        thread_ = std::thread([this, program = std::move(program)] {
            result_ = host_.runString(program);
            char text[compiler::ErrMsg::kTextCapacity] = {};
            int line = 0;
            host_.getErrMsgInfo(&number_, text, line);
            text_ = text;
            done_ = true;
        });
    }
    ~ProgramThread() {
        if (thread_.joinable()) thread_.join();
        host_.close(3);
    }
    ProgramThread(const ProgramThread&) = delete;
    ProgramThread& operator=(const ProgramThread&) = delete;

    // Whether the run ended within `limit` (looked at every millisecond).
    bool finish(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done_.load()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
        return true;
    }
    bool done() const { return done_.load(); }
    int result() const { return result_; }
    int number() const { return number_; }
    const std::string& text() const { return text_; }

private:
    compiler::RobotCompiler host_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int result_ = -2;
    int number_ = -2;
    std::string text_;
};

// For `alongside`: calls `step` on the test's thread until the program ends
// or `limit` passes, pausing 1 ms after each step that did nothing. A program
// still running at the limit is asked to stop when `stopAtLimit`.
inline void pollScript(compiler::RobotCompiler& host, const std::atomic<bool>& done, std::chrono::milliseconds limit,
                       bool stopAtLimit, const std::function<bool()>& step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) {
        if (!step()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stopAtLimit && !done) host.getRobotCompilerHelp()->requestStop();
}

// A mark's text: strings as they are, numbers and nil by their Lua form,
// "none" for no value at all.
inline std::string scriptMarkText(lua_State* L) {
    return lua_gettop(L) == 0 ? "none" : lua_isnil(L, 1) ? "nil" : luaL_tolstring(L, 1, nullptr);
}

// A call that must end the program it stands in with the call's error:
// `result` -1 for a script error (`number` and `text` the host's), 1 for the
// interpreter's argument error (number 0).
struct ProgramRefusal {
    const char* name;  // the case's name in the test list
    std::string call;
    int result;
    int number;
    std::string text;  // a part of the error text
    bool realtime = false;  // run as a fixed-rate script thread
};

// The run ended with this result and error number, its error text holding
// `text`.
inline void expectRunRefused(const ScriptOutcome& out, int result, int number, const std::string& text) {
    EXPECT_EQ(out.result, result);
    EXPECT_EQ(out.number, number);
    EXPECT_NE(out.text.find(text), std::string::npos) << out.text;
}
inline void expectRunRefused(const ScriptOutcome& out, const ProgramRefusal& c) {
    expectRunRefused(out, c.result, c.number, c.text);
}

// The admission inputs of an enabled robot, whose tasks the dispatcher
// admits.
inline AdmissionInputs enabledRobot() {
    AdmissionInputs in;
    in.robotState = 6;
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    return in;
}

// A handler of the given (main, sub) task types that leaves each task it is
// handed to the test to take.
class TaskCatcher : public BaseHandler {
public:
    explicit TaskCatcher(std::initializer_list<std::pair<int, int>> types) {
        for (const auto& [main, sub] : types) registerType(main, sub);
    }
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
};

// How a value description writes numbers: as Lua prints them ("int 2",
// "float 2.0"), or in full (integers whole, floats to 17 significant
// digits), so that values that print alike still differ.
enum class NumberText { kAsPrinted, kFull };

// A value on the program's stack as the tests' records write it: booleans
// as true or false, numbers with their subtype, strings quoted, tables as
// their elements 1 to # in braces, anything else by its type name. The
// tables are the test programs' own.
inline std::string describeValue(lua_State* L, int index, NumberText numbers = NumberText::kAsPrinted) {
    switch (lua_type(L, index)) {
        case LUA_TBOOLEAN: return lua_toboolean(L, index) != 0 ? "true" : "false";
        case LUA_TNUMBER: {
            if (numbers == NumberText::kAsPrinted)
                return (lua_isinteger(L, index) != 0 ? "int " : "float ") + std::string(lua_tostring(L, index));
            if (lua_isinteger(L, index) != 0) return "int " + std::to_string(lua_tointeger(L, index));
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", lua_tonumber(L, index));
            return std::string("float ") + text;
        }
        case LUA_TSTRING: return "'" + std::string(lua_tostring(L, index)) + "'";
        case LUA_TTABLE: {
            const int table = lua_absindex(L, index);
            std::string out = "{";
            const lua_Integer n = luaL_len(L, table);
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, table, i);
                out += (i > 1 ? "," : "") + describeValue(L, -1, numbers);
                lua_pop(L, 1);
            }
            return out + "}";
        }
        default: return luaL_typename(L, index);
    }
}

// A call's arguments described one by one, a space between; "none" for a
// call without any.
inline std::string describeArguments(lua_State* L, NumberText numbers = NumberText::kAsPrinted) {
    const int n = lua_gettop(L);
    std::string text = n == 0 ? "none" : "";
    for (int i = 1; i <= n; ++i) text += (i > 1 ? " " : "") + describeValue(L, i, numbers);
    return text;
}

// Makes `dispatcher` a fresh dispatcher with `handlers`, admitting as an
// enabled robot, and the service's; false when it would not start (the
// service then has none).
inline bool serveTasks(std::shared_ptr<TaskDispatcher>& dispatcher,
                       std::initializer_list<std::shared_ptr<BaseHandler>> handlers) {
    TaskDispatcher::setAdmissionInputsReader(&enabledRobot);
    dispatcher = std::make_shared<TaskDispatcher>();
    for (const std::shared_ptr<BaseHandler>& h : handlers) dispatcher->addHandler(h);
    if (!dispatcher->activate()) return false;
    RobotService::registerTaskDispatcher(dispatcher);
    return true;
}

// Ends what serveTasks started.
inline void stopServing(const std::shared_ptr<TaskDispatcher>& dispatcher) {
    RobotService::registerTaskDispatcher(nullptr);
    if (dispatcher != nullptr) dispatcher->deactivate();
    TaskDispatcher::setAdmissionInputsReader(nullptr);
}

// Tables whose length a hostile program states, for the calls that must
// not take it at its word: in Lua source, each an expression.
// A table whose # is math.maxinteger (its __len) and which holds nothing.
inline const char* const kLuaEndlessLength = "setmetatable({}, {__len = function() return math.maxinteger end})";
// A constructor of 51 elements, 0 at 1, 2, 4, ..., 2^50, all in the hash
// part: its border, raw length and # alike, is 2^50.
inline std::string luaSparseTable() {
    std::string t = "{";
    for (int k = 0; k <= 50; ++k) t += (k > 0 ? "," : "") + std::string("[") + std::to_string(1LL << k) + "]=0";
    return t + "}";
}

// The system setting "script_memory_mib" at `mib` for the hosts made while
// it lives, so that a test shows a copy passing the budget without taking
// the machine's memory; the setting before is restored on destruction.
class ScriptBudgetSetting {
public:
    static constexpr std::size_t kMib = 1024 * 1024;

    explicit ScriptBudgetSetting(int mib) : settings_(FileSystem::getInstance()->getSystemSetting()) {
        before_ = settings_->script_memory_mib;
        settings_->script_memory_mib = mib;
    }
    ~ScriptBudgetSetting() { settings_->script_memory_mib = before_; }
    ScriptBudgetSetting(const ScriptBudgetSetting&) = delete;
    ScriptBudgetSetting& operator=(const ScriptBudgetSetting&) = delete;

private:
    std::shared_ptr<SystemSetting> settings_;
    int before_ = 0;
};

// The fixture base: the script library's functions registered once.
class ScriptLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { addScriptLibrary(); }
};

}  // namespace rc::control::test
