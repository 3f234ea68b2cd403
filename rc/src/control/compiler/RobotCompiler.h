#pragma once
// The script host as its owners hold it (the program run task, background
// and hook scripts, the interface cycle): every operation forwards to the
// host proper (RobotCompilerHelp, which documents them). The facade owns the
// host proper; destroying it does not close the Lua state, close does.
#include <functional>
#include <string>

#include "control/compiler/RobotCompilerHelp.h"

struct lua_State;
struct lua_Debug;

namespace rc {
namespace compiler {

class RobotCompiler {
public:
    using LineHook = RobotCompilerHelp::LineHook;
    using StateCallback = RobotCompilerHelp::StateCallback;

    RobotCompiler(LineHook lineHook, StateCallback registerFun, StateCallback preOpen = {}, void* owner = nullptr);
    ~RobotCompiler();
    RobotCompiler(const RobotCompiler&) = delete;
    RobotCompiler& operator=(const RobotCompiler&) = delete;

    int run(const char* file) { return help_->run(file); }
    int runString(const std::string& text) { return help_->runString(text); }
    int close(int seconds) { return help_->close(seconds); }
    bool isStoped() const { return help_->isStoped(); }
    bool iscrash() const { return help_->iscrash(); }
    bool isMainState(lua_State* state) const { return help_->isMainState(state); }
    void getErrMsgInfo(int* number, char* text, int& line) { help_->getErrMsgInfo(number, text, line); }
    void lock() { help_->lock(); }
    void unlock() { help_->unlock(); }
    void setUseSlow(const bool& on) { help_->setUseSlow(on); }
    bool setDebugMode(const bool& on) { return help_->setDebugMode(on); }
    bool getDebugMode() const { return help_->getDebugMode(); }
    void setSourceFrom(int source) { help_->setSourceFrom(source); }
    int getSourceFrom() const { return help_->getSourceFrom(); }
    void registerCFun(const char* name, int (*fn)(lua_State*)) { help_->registerCFun(name, fn); }
    void registerClearFun(std::function<void(lua_State*)> fn) { help_->registerClearFun(std::move(fn)); }
    RobotCompilerHelp* getRobotCompilerHelp() { return help_; }

private:
    RobotCompilerHelp* help_;
};

}  // namespace compiler
}  // namespace rc
