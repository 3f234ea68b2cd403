#include "control/channels/scriptlib/LogScript.h"

#include <algorithm>
#include <cstdio>

#include "common/StringUtil.h"
#include "control/compiler/CallContract.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

constexpr const char* kCutMark = "...";
constexpr std::size_t kCutMarkBytes = 3;

bool full(const std::string& line) { return line.size() >= kLogLineBytes; }

// The line cut to kLogLineBytes, kCutMark included, on the start of a UTF-8
// sequence so that the log's readers still see valid text.
void cut(std::string& line) {
    if (line.size() <= kLogLineBytes) return;
    line.resize(v::common::StringUtil::utf8Cut(line, kLogLineBytes - kCutMarkBytes));
    line += kCutMark;
}

// A number, or a string Lua converts to one, as "%f".
bool appendNumber(lua_State* state, int index, std::string& out) {
    int isNumber = 0;
    const lua_Number v = lua_tonumberx(state, index, &isNumber);
    if (isNumber == 0) return false;
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
    out += text;
    return true;
}

// A scalar: number, string or boolean; false for any other kind.
bool appendScalar(lua_State* state, int index, std::string& out) {
    if (appendNumber(state, index, out)) return true;
    switch (lua_type(state, index)) {
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* text = lua_tolstring(state, index, &length);
            out.append(text, length);
            return true;
        }
        case LUA_TBOOLEAN:
            out += lua_toboolean(state, index) != 0 ? "true" : "false";
            return true;
        default:
            return false;
    }
}

void appendTable(lua_State* state, int index, std::string& out) {
    const lua_Integer n = luaL_len(state, index);
    out += '{';
    // Past the cap nothing more is kept, so the walk ends there too.
    for (lua_Integer i = 1; i <= n && !full(out); ++i) {
        if (i > 1) out += ',';
        lua_rawgeti(state, index, i);
        if (!appendScalar(state, -1, out)) out += "UNKNOWN";
        lua_pop(state, 1);
    }
    out += '}';
}

}  // namespace

std::string logLine(lua_State* state) {
    luaL_checktype(state, 1, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, 1, &length);
    // One byte past the cap is enough to tell that the line is cut.
    std::string line(text, std::min(length, kLogLineBytes + 1));
    if (lua_gettop(state) >= 2) {
        line += " : ";
        // A line at the cap takes no more; its cut's mark tells that more was given.
        const bool room = !full(line);
        if (room && lua_type(state, 2) == LUA_TTABLE)
            appendTable(state, 2, line);
        else if (room)
            appendScalar(state, 2, line);
    }
    cut(line);
    return line;
}

std::string logText(std::string_view text) {
    // One byte past the cap is enough to tell that the line is cut.
    std::string line(text.substr(0, kLogLineBytes + 1));
    cut(line);
    return line;
}

PeerLogBudget& programLogLines() {
    static PeerLogBudget budget("program log");
    return budget;
}

int robot_log(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 1, 1);
    const std::string line = logLine(state);
    if (auto logger = tasklog::logger()) programLogLines().write(*logger, "[custom]", line);
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerLogScript() {
    // Logs.
    SysFunRegistry::add({
        {"log", robot_log},
    });
}

}  // namespace rc::control
