#pragma once
// A home folder for the hosts under test, and small helpers to run a
// program on a host of its own and read what it left behind.
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TempDir.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"

namespace rc::compiler::test {

// The controller's home for one test: hosts confine file access to it.
class ScriptHome {
public:
    ScriptHome() : previous_(rc::control::FileSystem::getInstance()->getParentPath()) {
        rc::control::FileSystem::getInstance()->setParentPath(dir_.path());
    }
    ~ScriptHome() { rc::control::FileSystem::getInstance()->setParentPath(previous_); }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& rel) const { return dir_.file(rel); }
    // Writes a program file below the home; returns its path.
    std::string program(const std::string& rel, const std::string& text) const {
        brix::test::writeText(file(rel), text);
        return file(rel);
    }

private:
    std::string previous_;
    brix::test::TempDir dir_{"brix-script"};
};

// Everything a run leaves for the test to check.
struct RunOutcome {
    int result = 0;
    int number = 0;
    int line = 0;
    std::string text;
};

inline RunOutcome errorRecord(RobotCompiler& host, int result) {
    RunOutcome out;
    out.result = result;
    char text[ErrMsg::kTextCapacity];
    host.getErrMsgInfo(&out.number, text, out.line);
    out.text = text;
    return out;
}

// Global `name` of the host's main state as a number (after the run, before close).
inline double globalNumber(RobotCompiler& host, const char* name) {
    lua_State* L = host.getRobotCompilerHelp()->getMainState();
    lua_getglobal(L, name);
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
}
inline std::string globalString(RobotCompiler& host, const char* name) {
    lua_State* L = host.getRobotCompilerHelp()->getMainState();
    lua_getglobal(L, name);
    const char* s = lua_tostring(L, -1);
    std::string v = s ? s : "<nil>";
    lua_pop(L, 1);
    return v;
}

// 1 true, 0 false, -1 not a boolean.
inline int globalBool(RobotCompiler& host, const char* name) {
    lua_State* L = host.getRobotCompilerHelp()->getMainState();
    lua_getglobal(L, name);
    const int v = lua_isboolean(L, -1) ? lua_toboolean(L, -1) : -1;
    lua_pop(L, 1);
    return v;
}

// Waits up to `timeout` for pred; true when it held.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace rc::compiler::test
