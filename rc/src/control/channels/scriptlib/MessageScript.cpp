/*
 * Turns script calls that address the operator into prefixed log lines and, where the program must
 * halt, into tasks for the dispatcher. Each function first asks whether the start-line run skips
 * the call, so a skipped call isn't even checked for bad arguments. After that it reads its
 * arguments, logs, and only then requests the pause or stop or raises the error.
 */
#include "control/channels/scriptlib/MessageScript.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "control/compiler/CallContract.h"
#include "control/channels/scriptlib/LogScript.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr std::chrono::milliseconds kRequestSettle{500};

enum class MessageMode { Pause, Plain, Stop };

// The view points into the interpreter's own string, so it holds only while argument 1 stays on
// the stack. A number is refused, not converted.
std::string_view textArgument(lua_State* state) {
    luaL_checktype(state, 1, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, 1, &length);
    return std::string_view(text, length);
}

// Counts arguments, so an explicit nil as the second one is a type error, not the default. Values
// other than exactly 1 or 2 pause: 0, 3 and 1.5 all do.
MessageMode modeArgument(lua_State* state) {
    if (lua_gettop(state) < 2) return MessageMode::Pause;
    luaL_checktype(state, 2, LUA_TNUMBER);
    const lua_Number mode = lua_tonumber(state, 2);
    if (mode == 1) return MessageMode::Plain;
    if (mode == 2) return MessageMode::Stop;
    return MessageMode::Pause;
}

// Hands the request over and lets the dispatcher apply it before the
// program's next line.
void requestAndSettle(lua_State* state, std::shared_ptr<Task> request) {
    CallContract::callTask(state, request, Task::NonBlock);
    // Declared after the hand-over, which still uses the state, and kept in scope for the whole
    // sleep.
    InterpreterRelease release(state);
    RTT::os::Clock::sleepFor(kRequestSettle);
}

}  // namespace

int robot_message(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 1, 1);
    const std::string text = logText(textArgument(state));
    // Read before anything is logged, so a mode of the wrong type leaves no line behind.
    const MessageMode mode = modeArgument(state);
    auto logger = tasklog::logger();
    switch (mode) {
        case MessageMode::Plain:
            if (logger) programLogLines().write(*logger, "[pop_none]", text);
            return 0;
        case MessageMode::Stop:
            // Without a logger the line is lost, but the stop is still requested.
            if (logger) logger->info("[pop_stop]{}", text);
            requestAndSettle(state, std::make_shared<StopTask>());
            return 0;
        case MessageMode::Pause:
            if (logger) logger->info("[pop]{}", text);
            requestAndSettle(state, std::make_shared<PauseTask>());
            return 0;
    }
    return 0;
}

int robot_message_wait(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (auto logger = tasklog::logger()) logger->info("[pop_wait]");
    requestAndSettle(state, std::make_shared<PauseTask>());
    return 0;
}

int error(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string text = logText(textArgument(state));
    if (auto logger = tasklog::logger()) programLogLines().write(*logger, "", text, spdlog::level::err);
    return 0;
}

int throw_error(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string_view text = textArgument(state);
    if (auto logger = tasklog::logger()) logger->error("{}", logText(text));
    // Doesn't return. The error carries the raw text; only the log line goes through logText.
    failCall(state, CallFault::kProgramThrow, std::string(text));
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerMessageScript() {
    // Messages and script errors.
    SysFunRegistry::add({
        {"message", robot_message},
        {"error", error},
        {"throw_error", throw_error},
        {"wait_message", robot_message_wait},
    });
}

}  // namespace rc::control
