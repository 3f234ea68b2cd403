/*
 * Runs one script on a thread of its own and restarts it with new text on demand. startLocked
 * marks the task running and starts the thread; threadFun takes a snapshot of the parameters,
 * builds a host, runs the file or the text, and records failure, result and idle status in that
 * order. While the script runs, clineFun is called from the Lua hook, where it submits pending
 * tasks and turns the stop command into a host stop. Callers must hold lock_ around startLocked,
 * and the idle status is what permits a next run.
 */
#include "control/program/DaemonScriptTask.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "control/base/RCError.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/Globalization.h"
#include "control/program/RunProgramTask.h"
#include "control/task/DescribeText.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr const char* kBlockSuffix = ".jspf";
constexpr std::size_t kShortestBlockPath = 5;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A path that a hook document, a request or a change names: only a file
// inside the home directory is a script (nor may a link lead out of it).
bool insideHome(const std::string& path, std::string& out) {
    return RequestPaths::confine(path, RequestPaths::Kind::kInHome, out);
}

}  // namespace

DaemonScriptTask::DaemonScriptTask(const std::string& name, const ParamsTable& params) : name_(name), params_(params) {
    params_.result = kResultOk;
}

DaemonScriptTask::ParamsTable DaemonScriptTask::getParams() const {
    std::lock_guard<std::mutex> guard(params_mu_);
    ParamsTable copy = params_;
    copy.result = result_.load();
    return copy;
}

std::string DaemonScriptTask::lastFailure() const {
    std::lock_guard<std::mutex> guard(params_mu_);
    return failure_;
}

std::string DaemonScriptTask::getNewText() const {
    std::lock_guard<std::mutex> guard(params_mu_);
    return new_text_;
}

std::size_t DaemonScriptTask::textBytes() const {
    std::lock_guard<std::mutex> guard(params_mu_);
    return name_.size() + params_.path.size() + params_.rel_path.size() + params_.text.size();
}

bool DaemonScriptTask::waitIdle(std::chrono::milliseconds limit) const {
    // Counts sleeps rather than reading a clock: a limit of 3 ms means up to four looks at the
    // status with three sleeps between them, and a limit of 0 a single look without sleeping.
    for (auto waited = std::chrono::milliseconds(0); status_.load() != kIdle; ++waited) {
        if (waited >= limit) return false;
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(1));
    }
    return true;
}

void DaemonScriptTask::run() {
    std::lock_guard<std::mutex> guard(lock_);
    startLocked();
}

void DaemonScriptTask::startLocked() {
    if (status_.load() != kIdle) return;
    // Set before the thread exists, so that a waitIdle right after run cannot take the task for
    // idle.
    status_.store(kRunning);
    // Overwrites a stop left from an earlier run, which would otherwise end the new script at its
    // first hook event.
    command_.store(kCommandRun);
    bool sync = false;
    {
        std::lock_guard<std::mutex> guard(params_mu_);
        sync = params_.sync;
        failure_.clear();
    }
    // A detached run holds its task: a hook replaced meanwhile must not take
    // the task from under its thread.
    std::shared_ptr<DaemonScriptTask> self = weak_from_this().lock();
    std::thread thread;
    try {
        thread = std::thread([this, self] { guardedThreadFun(); });
    } catch (const std::system_error& e) {
        tasklog::warn("background script {}: no thread to run it: {}", describetext::shown(name_), e.what());
        // failure_ stays empty on this path. The status must go back to idle, or no later run
        // could start.
        result_.store(kResultError);
        status_.store(kIdle);
        return;
    }
    if (sync) {
        // Joined with lock_ held, so code on the script thread must not call run or
        // changeDaemonScript on this same task.
        thread.join();
    } else {
        thread.detach();
    }
}

void DaemonScriptTask::changeDaemonScript(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    command_.store(kCommandStop);
    std::string fileToWrite;
    bool writeFile = false;
    {
        std::lock_guard<std::mutex> params(params_mu_);
        // Kept even when empty, whereas params_ changes just for a text with content; an empty
        // text is thus a plain restart.
        new_text_ = text;
        if (!text.empty()) {
            params_.text = text;
            writeFile = params_.use_file;
            fileToWrite = params_.path;
        }
    }
    if (writeFile) {
        std::string target;
        if (!insideHome(fileToWrite, target)) {
            tasklog::warn("background script {}: \"{}\" is outside the home directory, not written",
                          describetext::shown(name_), describetext::shown(fileToWrite));
        } else if (FileOperation::saveFile(target, text) != 0) {
            tasklog::warn("background script {}: could not write \"{}\"", describetext::shown(name_),
                          describetext::shown(target));
        }
    }
    // Calls startLocked, not run, because lock_ is already held and is not recursive. An idle task
    // starts at the first poll without a sleep. When the polls run out the command is still stop,
    // so the old run ends later and nothing follows it until somebody starts the task again.
    for (int poll = 0; poll < kRestartPolls; ++poll) {
        if (status_.load() == kIdle) {
            startLocked();
            return;
        }
        RTT::os::Clock::sleepFor(kRestartPoll);
    }
}

// rel_path wins over path when both are set. False with an empty refusal becomes "cannot open" in
// threadFun; a refusal is reported in its own words.
bool DaemonScriptTask::scriptFile(const ParamsTable& params, std::string& file, std::string& refusal) const {
    const std::string home = FileSystem::getInstance()->getParentPath();
    if (!params.rel_path.empty()) {
        if (home.empty() || !FileOperation::confinePath(home, params.rel_path, file)) return false;
    } else if (!insideHome(params.path, file)) {
        return false;
    }
    // The suffix match is case-sensitive: "a.jspf" is translated, "a.JSPF" goes to the host as it
    // is.
    if (file.size() >= kShortestBlockPath && endsWith(file, kBlockSuffix)) {
        std::vector<std::string> names;
        BlockTranslation outcome = BlockTranslation::Translated;
        file = RunProgramTask::json2Lua(file, false, names, nullptr, &outcome);
        if (const char* reason = refusalOf(outcome)) refusal = reason;
        return !file.empty() && refusal.empty();
    }
    return true;
}

void DaemonScriptTask::clineFun(lua_State* L, lua_Debug* debugInfo, rc::compiler::rsi_media* context) {
    rc::compiler::RobotCompilerHelp* host = rc::compiler::GlobalC::getHelp(L);
    // Tested before the submission, so a task still pending when the stop is seen here is not
    // submitted.
    if (command_.load() == kCommandStop) {
        host->requestStop();
        return;
    }
    rc::compiler::SubmitWait wait;
    // Lets a stop end the wait inside the submission, during which this hook has not returned to
    // the script; false gives up waiting.
    wait.keepWaiting = [this, host] {
        if (command_.load() != kCommandStop) return true;
        host->requestStop();
        return false;
    };
    const rc::compiler::PendingSubmission done = rc::compiler::CallContract::submitPending(L, debugInfo, context, wait);
    if (done.submitted() && done.refused) {
        // The rest of the script assumed the refused task ran.
        RunProgramTask::recordRefusal(L, host, *done.task, done.callResult);
        host->requestStop();
    }
}

bool DaemonScriptTask::quietCheck(void* owner, lua_State*, lua_Debug* debugInfo,
                                  const rc::compiler::rsi_media* context) {
    if (debugInfo == nullptr || context == nullptr) return false;
    // Relaxed suffices because no other data is read on the strength of this flag. On a stop the
    // answer is false, so the full hook runs and passes the stop to the host.
    if (static_cast<const DaemonScriptTask*>(owner)->command_.load(std::memory_order_relaxed) == kCommandStop)
        return false;
    // A line event is quiet even with a task pending; a return event is quiet just when
    // context->task is empty.
    return debugInfo->event != LUA_HOOKRET || !context->task;
}

void DaemonScriptTask::guardedThreadFun() {
    // Nothing may leave a thread: a run that could not even build its host
    // is a failed run, and the task is idle again.
    try {
        threadFun();
    } catch (const std::exception& e) {
        tasklog::warn("background script {}: {}", describetext::shown(name_), e.what());
        result_.store(kResultError);
        status_.store(kIdle);
    }
}

void DaemonScriptTask::threadFun() {
    // One snapshot for the whole run, so a change made meanwhile takes effect with the next one.
    const ParamsTable params = getParams();
    auto hook = [this](lua_State* L, lua_Debug* ar, rc::compiler::rsi_media* context) { clineFun(L, ar, context); };
    auto* host = new rc::compiler::RobotCompiler(hook, &registerSysFun, {}, nullptr);
    // Most events change nothing for the hook: they cost no full step.
    host->getRobotCompilerHelp()->setQuietCheck(&DaemonScriptTask::quietCheck, this);
    // A stop reaches a script inside a long library call too.
    host->getRobotCompilerHelp()->setStopProbe(
        [](void* owner) { return static_cast<DaemonScriptTask*>(owner)->getCommand() == kCommandStop; }, this);
    host->setUseSlow(false);
    host->setDebugMode(false);
    host->setSourceFrom(Task::BackgroundScript);

    // -1 stands for no error; the branch that gets no file sets 0 itself. There line stays -1, so
    // for a script "ev" whose a.lua is not available the detail reads "(ev)line:-1:cannot open
    // a.lua".
    int number = -1;
    char text[rc::compiler::ErrMsg::kTextCapacity] = {0};
    int line = -1;
    bool ran = true;
    if (params.use_file) {
        std::string file;
        std::string refusal;
        if (scriptFile(params, file, refusal)) {
            host->run(file.c_str());
        } else {
            ran = false;
            const std::string shown = params.rel_path.empty() ? params.path : params.rel_path;
            if (refusal.empty()) {
                std::snprintf(text, sizeof text, "cannot open %s", shown.c_str());
            } else {
                std::snprintf(text, sizeof text, "%s: %s", shown.c_str(), refusal.c_str());
            }
            number = 0;
        }
    } else {
        host->runString(params.text);
    }
    if (ran) host->getErrMsgInfo(&number, text, line);

    if (number == -1) {
        result_.store(kResultOk);
    } else {
        // The record is raised outside params_mu_, and failure_ is stored before the result, so
        // whoever sees this run's kResultError finds the reason with it.
        std::string reason = raiseError(errorDetail(name_, text, line));
        {
            std::lock_guard<std::mutex> guard(params_mu_);
            failure_ = std::move(reason);
        }
        result_.store(kResultError);
    }

    // A host that never ran keeps its main state registered, so a close
    // could only time out; its destruction closes it. One whose states still
    // run after the close must outlive them.
    if (ran && host->close(kCloseSeconds) == -1) {
        std::printf("close error happened!\n");
        std::fflush(stdout);
    } else {
        delete host;
    }
    // Comes last, once the host has been dealt with: from here waitIdle returns true and another
    // run may start, and a reader that sees idle finds this run's result in place.
    status_.store(kIdle);
}

// Expects "chunk:line:message" and puts the script's name in the chunk's place: for "ev", the text
// "a.lua:12: bad" gives "(ev)line:12: bad". With fewer than three parts the text is kept whole and
// recordLine is used.
std::string DaemonScriptTask::errorDetail(const std::string& name, const std::string& text, int recordLine) {
    std::string message = text;
    int line = recordLine;
    std::vector<std::string> parts = split(text, ':');
    if (parts.size() >= 3) {
        std::string& where = parts[1];
        std::string& said = parts[2];
        const std::size_t first = said.find("at line");
        const std::size_t last = said.rfind("at line");
        if (said.find("<goto>") != std::string::npos && last != std::string::npos) {
            const std::string before = said.substr(0, first);
            const std::vector<std::string> words = split(said.substr(last), ' ');
            if (words.size() >= 3) {
                where = words[2];
                said = before;
            }
        }
        message = said;
        line = static_cast<int>(std::strtol(where.c_str(), nullptr, 10));
    }
    return "(" + name + ")line:" + std::to_string(line) + ":" + message;
}

std::string DaemonScriptTask::raiseError(const std::string& detail) {
    const std::string title = Globalization::T("bgscript error");
    return RCError(0, kErrorCategory, kErrorNumber, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0,
                   false)
        .reason();
}

}  // namespace rc::control
