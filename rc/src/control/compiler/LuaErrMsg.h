#pragma once
// The last script error of a host, and the one way every script function
// raises its errors (ErrMsg::setErrMsgAndThrow).
//
// Record: number -1 = nothing recorded; otherwise the raiser's number (0 for
// Lua errors and general failures). Text: "<chunk>:<line>: <message>" for a
// script function's error (chunk = the Lua source name, "@<path>" for a file,
// the path as FileChunkNames::shown gives it,
// or "doString" for a text); a Lua error's own text (it carries its position)
// is appended as it is, with line -1. Guarded by its own lock: an owner may
// read it while a script thread records.
#include <mutex>
#include <string>

struct lua_State;

namespace rc {
namespace compiler {

class ErrMsg {
public:
    // Longest text getErrMsgInfo copies out, without the terminating zero.
    static constexpr std::size_t kTextCapacity = 512;

    ErrMsg();
    ErrMsg(const ErrMsg&) = delete;
    ErrMsg& operator=(const ErrMsg&) = delete;

    // Number back to -1; text and line stay.
    void init();
    void setNumber(int number);
    // line -1 appends text; any other line replaces the text with
    // chunk ":" line ": " text.
    void setMsg(const char* text, int line, const char* chunk);
    void setErrMsg(int number, const char* text, int line, const char* chunk);
    // Copies the record; `text` must hold kTextCapacity bytes (at most 511
    // characters and a zero are written).
    void getErrMsgInfo(int* number, char* text, int& line);
    // The same as values (for owners that log or forward the record).
    int number();
    std::string text();
    int line();

    // On the record of the state's host; the chunk name is the source of the
    // Lua function one level up (the caller of the script function), or
    // "doString" when the host runs a text. Throws UnknownState for a state
    // of no host.
    static void setErrMsg(lua_State* state, int number, const char* text, int line);
    // Records as above, then raises: in the host's test mode a Lua error with
    // the text (catchable by the script's pcall), otherwise a native
    // std::runtime_error, which ends the program (run returns -1). Outside
    // test mode it also sets the host's stop flag, so that a pcall in the
    // script that swallows the native exception cannot keep the program
    // going. Call with the interpreter mutex held. Never returns.
    [[noreturn]] static void setErrMsgAndThrow(lua_State* state, int number, const char* text, int line);
    static void getErrMsgInfo(lua_State* state, int* number, char* text, int& line);

private:
    int number_ = -1;
    std::string text_;
    std::mutex lock_;
    int line_ = 0;
};

}  // namespace compiler
}  // namespace rc
