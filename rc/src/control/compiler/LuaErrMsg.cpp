/*
 * Keeps a host's last script error as number, text and line under one lock, and raises script
 * errors. The static setErrMsg finds the host through GlobalC, works out the chunk name and hands
 * over to the member of the same name, which fills the record. setErrMsgAndThrow records first and
 * raises second, so the record is complete before the stack unwinds.
 */
#include "control/compiler/LuaErrMsg.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "control/compiler/FileChunkNames.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"

namespace rc {
namespace compiler {

ErrMsg::ErrMsg() { init(); }

void ErrMsg::init() {
    std::lock_guard<std::mutex> lk(lock_);
    number_ = -1;
}

// Takes no lock, and neither does setMsg: setErrMsg calls both with lock_ held, and a std::mutex
// cannot be locked twice by one thread.
void ErrMsg::setNumber(int number) { number_ = number; }

void ErrMsg::setMsg(const char* text, int line, const char* chunk) {
    const char* t = text ? text : "";
    if (line == -1) {
        text_ += t;
    } else {
        text_ = std::string(chunk ? chunk : "") + ":" + std::to_string(line) + ": " + t;
    }
    line_ = line;
}

void ErrMsg::setErrMsg(int number, const char* text, int line, const char* chunk) {
    std::lock_guard<std::mutex> lk(lock_);
    setNumber(number);
    setMsg(text, line, chunk);
}

void ErrMsg::getErrMsgInfo(int* number, char* text, int& line) {
    std::lock_guard<std::mutex> lk(lock_);
    if (number) *number = number_;
    if (text) {
        const std::size_t n = std::min(text_.size(), kTextCapacity - 1);
        std::memcpy(text, text_.data(), n);
        text[n] = '\0';
    }
    line = line_;
}

int ErrMsg::number() {
    std::lock_guard<std::mutex> lk(lock_);
    return number_;
}

std::string ErrMsg::text() {
    std::lock_guard<std::mutex> lk(lock_);
    return text_;
}

int ErrMsg::line() {
    std::lock_guard<std::mutex> lk(lock_);
    return line_;
}

void ErrMsg::setErrMsg(lua_State* state, int number, const char* text, int line) {
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    std::string chunk = "doString";
    if (help->useFile()) {
        lua_Debug ar;
        // Stays empty when there is no calling level, and the text then starts with ":".
        chunk.clear();
        if (lua_getstack(state, 1, &ar) && lua_getinfo(state, "Sln", &ar) && ar.source) chunk = ar.source;
        // A file's chunk is "@" and its path, named as every record names it.
        if (chunk.size() > 1 && chunk[0] == '@') chunk = "@" + FileChunkNames::shown(chunk.substr(1));
    }
    help->getErrMsg().setErrMsg(number, text, line, chunk.c_str());
}

void ErrMsg::setErrMsgAndThrow(lua_State* state, int number, const char* text, int line) {
    setErrMsg(state, number, text, line);
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    if (help->getTestMode()) {
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        // luaL_error does not return.
        luaL_error(state, "%s", text ? text : "");
    }
    help->requestStop();
    throw std::runtime_error(text ? text : "");
}

void ErrMsg::getErrMsgInfo(lua_State* state, int* number, char* text, int& line) {
    GlobalC::getHelp(state)->getErrMsg().getErrMsgInfo(number, text, line);
}

}  // namespace compiler
}  // namespace rc
