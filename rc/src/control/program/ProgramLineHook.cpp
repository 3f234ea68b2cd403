// The program's line hook: what happens between the statements of a running
// program (pause, stop, start line, stepping, breakpoints, the hand-over of
// the tasks script functions leave). Runs on the thread of the calling
// script state, without the host's interpreter mutex, except while it holds
// the program paused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include <lua.hpp>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/Globalization.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/RunProgramTask.h"
#include "control/task/RobotService.h"
#include "control/task/TaskLog.h"
#include "control/task/TaskRefusal.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr const char* kProgramFolder = "/program";

// Shared by every program: the last positive line handed to the breakpoint
// rule (only the main state's hook, on the program handler's thread, uses it).
int current_line_tmp = 0;

void sleepPoll() { RTT::os::Clock::sleepFor(kPoll); }

// The registry slot of the function whose source the main state's hook read
// last (its address alone names it while it is kept there).
const char kSourceFunctionKey = 0;

// The script thread whose block id the shared thread block id shows, and
// the context each script thread (one OS thread each) last wrote there: a
// thread that would write the same again (no new block id since,
// thread_line_code_changed) leaves it as it is.
std::atomic<const rc::compiler::rsi_media*> g_threadCodeWriter{nullptr};
thread_local const rc::compiler::rsi_media* t_threadContext = nullptr;

void publishThreadLineCode(rc::compiler::rsi_media* context) {
    ProgramRunState::setText(ProgramRunState::threadLineCode, context->thread_line_code);
    context->thread_line_code_changed = false;
    t_threadContext = context;
    g_threadCodeWriter.store(context, std::memory_order_release);
}

bool threadLineCodeShown(const rc::compiler::rsi_media& context) {
    return t_threadContext == &context && g_threadCodeWriter.load(std::memory_order_acquire) == &context &&
           !context.thread_line_code_changed;
}

// Breakpoints hold only in manual operation mode (0).
bool manualMode() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.operationMode == 0;
}

// The hook publishes on every event; the shared text is written (under its
// lock) only when it changes.
void publish(std::string& shared, std::string& lastPublished, const std::string& value) {
    if (value == lastPublished) return;
    lastPublished = value;
    ProgramRunState::setText(shared, value);
}

// Written only when it changes: a store is a full barrier, every line.
void publishStepRunMode(bool on) {
    const std::uint8_t value = on ? 1 : 0;
    if (ProgramRunState::stepRunMode.load(std::memory_order_relaxed) != value) ProgramRunState::stepRunMode.store(value);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The running file from "/program" on; the whole path when it has none.
std::string fromProgramFolder(const std::string& path) {
    const std::size_t at = path.find(kProgramFolder);
    return at == std::string::npos ? path : path.substr(at);
}

template <std::size_t N>
void copyPose(const FloatPose& from, std::array<double, N>& to) {
    for (std::size_t k = 0; k < N && k < from.size(); ++k) to[k] = static_cast<double>(from[k]);
}

}  // namespace

bool RunProgramTask::quietCheck(void* owner, lua_State* L, lua_Debug* debugInfo,
                                const rc::compiler::rsi_media* context) {
    return debugInfo != nullptr && context != nullptr &&
           static_cast<RunProgramTask*>(owner)->isQuiet(L, *debugInfo, *context);
}

// A call that would only feed the detectors the values they hold and publish
// what is published already: no command to follow, no task to hand over, no
// block start; the main state on the line of its last call with the same
// running file, start-line marker and nothing another thread changes since
// (or on a new line of the same function where nothing can stop, which is
// stepped here); a script thread whose block id is the one shown.
// What other threads change is one version (HookInputs): the command, the
// step values and the breakpoint table. Outside the hook the published step
// mode is written by a stop, after which a program's hook is never quiet
// again (a stop returns before the full call remembers anything), and by a
// program's end, which announces it to every program.
bool RunProgramTask::isQuiet(lua_State* L, lua_Debug& debugInfo, const rc::compiler::rsi_media& context) {
    // Between the events of its lines a state has nothing else to follow
    // (the line event of a new line comes with the same instruction), but a
    // pause or a stop, which lands between two instructions of a line.
    if (debugInfo.event == LUA_HOOKCOUNT) {
        const TaskStateCommand command = getTaskStateCommand();
        return command != TSC_Pause && command != TSC_Stop;
    }
    const unsigned inputs = hookInputs.version();
    if (debugInfo.event == LUA_HOOKRET && context.task) return false;
    if (context.main_state == 0) {
        return inputs == context.owner_mark && !context.line_code_changed && threadLineCodeShown(context);
    }
    const bool unchanged = quiet_.valid && inputs == quiet_.inputs && !context.line_code_changed &&
                           context.start_line_code.empty() == quiet_.markerEmpty &&
                           context.program_paths_changes.load(std::memory_order_acquire) == quiet_.pathChanges &&
                           quiet_.lineCodeShown;
    if (!unchanged) return false;
    if (debugInfo.currentline == quiet_.line) return quiet_.settled;
    return debugInfo.event == LUA_HOOKLINE && quietNewLine(L, debugInfo, context);
}

// What the full call does on such a line, in its order: the line detector
// and the running source, the breakpoint line detector, the line shown and
// the line-step detector. The checks that send the line to the full call
// come before anything is changed, except a new source, which is kept here
// as the full call would keep it (its own line detector then sees no edge).
bool RunProgramTask::quietNewLine(lua_State* L, lua_Debug& debugInfo, const rc::compiler::rsi_media& context) {
    const int line = debugInfo.currentline;
    if (line <= 0 || !file_.sourceCurrent) return false;
    // A program stepped by lines waits on its next line.
    if (ProgramRunState::lua_line_step.load()) return false;
    const bool markerEmpty = quiet_.markerEmpty;
    if (file_.listed && markerEmpty) {
        if (!file_.stopLinesRead || context.line_code_line != file_.stopLinesBlockLine) return false;
        if (mayStopAt(line)) return false;
    }
    // The source is read only on a line the line detector sees change, and
    // only when another function runs than the one it was last read for.
    if (lineChange(line) != EdgeTrigger<int>::kNoEdge && !sameFunctionAsSource(L, debugInfo, context) &&
        lua_getinfo(L, "S", &debugInfo) != 0 && debugInfo.source != nullptr && currentSource != debugInfo.source) {
        currentSource = debugInfo.source;
        file_.sourceCurrent = false;
        return false;
    }

    current_line_tmp = line;
    // Fed as the full call feeds it: only in the manual mode it last read.
    if (file_.listed && markerEmpty && file_.manual) breakpointLine(line);
    if (file_.sourceHasPath && markerEmpty) {
        const int relative = context.line_code_line < 0 ? line : line - context.line_code_line;
        if (relative >= 0) {
            if (ProgramRunState::relative_lua_line.load(std::memory_order_relaxed) != relative)
                ProgramRunState::relative_lua_line.store(relative, std::memory_order_relaxed);
            lineStep(line);
        }
    }
    quiet_.line = line;
    quiet_.settled = !file_.listed || !markerEmpty || breakpointLine.last == line;
    return true;
}

// Whether the running function is the one whose source `currentSource` is.
// Else it becomes that function (its source is read next): it is kept in the
// registry meanwhile, so that no other function can take its address. A
// function runs on until the state calls or returns, so without either since
// the last look the answer is the last one.
bool RunProgramTask::sameFunctionAsSource(lua_State* L, lua_Debug& debugInfo,
                                          const rc::compiler::rsi_media& context) {
    if (sourceFunction_ != nullptr && L == sourceState_ && context.calls_and_returns == sourceCallsAndReturns_)
        return true;
    sourceState_ = L;
    sourceCallsAndReturns_ = context.calls_and_returns;
    if (lua_getinfo(L, "f", &debugInfo) == 0) {
        sourceFunction_ = nullptr;
        return false;
    }
    const void* function = lua_topointer(L, -1);
    if (function != nullptr && function == sourceFunction_) {
        lua_pop(L, 1);
        return true;
    }
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kSourceFunctionKey);
    sourceFunction_ = function;
    return false;
}

// The lines the line breakpoints of the running file may stop at: a plain
// Lua program's are lines of the file; a block program's count from the
// start of the block they name, so only those of the running block matter.
void RunProgramTask::readStopLines(const rc::compiler::rsi_media& context) {
    if (file_.stopLinesRead && file_.stopLinesTable == file_.tableChanges &&
        file_.stopLinesBlockLine == context.line_code_line && file_.stopLinesBlock == context.line_code)
        return;
    file_.stopLines.clear();
    const bool absoluteLines = context.line_code_line < 0;
    for (const BreakPointLine& b : file_.breakpoints) {
        if (absoluteLines) {
            file_.stopLines.push_back(b.line_number);
        } else if (b.line_number > 0 && b.line_code == context.line_code) {
            file_.stopLines.push_back(context.line_code_line + b.line_number);
        }
    }
    std::sort(file_.stopLines.begin(), file_.stopLines.end());
    file_.stopLinesTable = file_.tableChanges;
    file_.stopLinesBlockLine = context.line_code_line;
    file_.stopLinesBlock = context.line_code;
    file_.stopLinesRead = true;
}

bool RunProgramTask::mayStopAt(int line) const {
    return std::binary_search(file_.stopLines.begin(), file_.stopLines.end(), line);
}

void RunProgramTask::clineFun(lua_State* L, lua_Debug* debugInfo, rc::compiler::rsi_media* context) {
    if (context == nullptr || debugInfo == nullptr) return;
    rc::compiler::RobotCompilerHelp* host =
        host_ != nullptr ? host_->getRobotCompilerHelp() : rc::compiler::GlobalC::getHelp(L);
    // Taken before anything it counts is read (HookInputs).
    const unsigned inputs = hookInputs.version();
    const bool mainState = context->main_state != 0;
    if (mainState) {
        quiet_.valid = false;
        // The full call may read another source.
        sourceFunction_ = nullptr;
    }

    // Once the first line was seen its detector holds 1 and stays silent.
    if (mainState && firstLine.last != 1 && firstLine(1) == EdgeTrigger<int>::kRise) {
        // "none" is what a request without a start line reads as: no marker.
        context->start_line_code = startLine == "none" ? std::string() : startLine;
    }
    // One read of the command per call: one that arrives meanwhile is
    // followed at the next event.
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Pause) {
        if (!holdWhilePaused(host)) return;
    } else if (command == TSC_Stop) {
        host->requestStop();
        return;
    }

    if (!mainState) {
        publishStepRunMode(stepRunMode.load());
        context->line_code_changed = false;
        publishThreadLineCode(context);
        submitPending(L, debugInfo, host, context, false);
        // A script thread's mark: hookInputs.version() as this call began.
        context->owner_mark = inputs;
        return;
    }

    const int line = debugInfo->currentline;
    // "S" reads only this state: no interpreter mutex needed.
    if (lineChange(line) != EdgeTrigger<int>::kNoEdge && line != -1 && lua_getinfo(L, "S", debugInfo) != 0 &&
        debugInfo->source != nullptr && currentSource != debugInfo->source) {
        currentSource = debugInfo->source;
        file_.sourceCurrent = false;
    }

    readRunningFile(context);
    const int lineCodeLine = context->line_code_line;
    // A plain Lua program has no line codes: its breakpoints count lines
    // from the start of the file; a block program's from its block's start.
    const bool absoluteLines = lineCodeLine < 0;
    bool stopPoint = context->line_code_changed;
    handleBreakPoint(context->line_code, lineCodeLine, file_.path, currentSource, line, absoluteLines, stopPoint,
                     context->start_line_code);
    context->line_code_changed = stopPoint;
    publish(ProgramRunState::lineCode, publishedLineCode_, context->line_code);
    publishStepRunMode(stepRunMode.load());

    if (context->line_code_changed) {
        context->line_code_changed = false;
        if (startReached(context->start_line_code) != EdgeTrigger<std::string>::kNoEdge) {
            publish(ProgramRunState::lineCode, publishedLineCode_, context->line_code);
        }
        if (!waitAtStopPoint(host, context)) return;
    }
    // The block id was published above and the waits publish only it.
    if (stepRunIndex.load() != 0) stepRunIndex.store(0);
    backStepPosition = -1;

    submitPending(L, debugInfo, host, context, true);
    rememberQuietLine(context, line, inputs);
}

void RunProgramTask::rememberQuietLine(const rc::compiler::rsi_media* context, int line, unsigned inputs) {
    if (!file_.tableRead || !file_.sourceCurrent) {
        quiet_.valid = false;
        return;
    }
    if (file_.listed) {
        readStopLines(*context);
        if (!file_.manualRead) {
            file_.manual = manualMode();
            file_.manualRead = true;
        }
    }
    quiet_.line = line;
    quiet_.inputs = inputs;
    // The line code changes only with line_code_changed, the one shown only
    // in a full call.
    quiet_.lineCodeShown = context->line_code == publishedLineCode_;
    quiet_.markerEmpty = context->start_line_code.empty();
    quiet_.pathChanges = file_.pathChanges;
    // The line breakpoints of a listed file are looked at only in manual
    // mode: a detector that has not seen this line yet may still fire on it
    // once the mode changes, so such a call is never left out.
    quiet_.settled = !file_.listed || !quiet_.markerEmpty || breakpointLine.last == current_line_tmp;
    quiet_.valid = true;
}

// The program path stack changes only on this state's thread (a sub-program
// starts or ends): its top is read under the registry lock after a change.
void RunProgramTask::readRunningFile(rc::compiler::rsi_media* context) {
    const unsigned changes = context->program_paths_changes.load(std::memory_order_acquire);
    if (file_.read && changes == file_.pathChanges) return;
    file_.path = context->getCurrentPath().first;
    file_.shownPath = fromProgramFolder(file_.path);
    file_.pathShown = false;
    file_.pathChanges = changes;
    file_.read = true;
    file_.tableRead = false;
    file_.stopLinesRead = false;
    file_.sourceSeen.clear();
    file_.sourceCurrent = false;
    file_.sourceHasPath = false;
}

// The private copy of the running file's breakpoints, taken again only after
// the table was replaced (or the running file changed).
void RunProgramTask::readBreakpoints() {
    if (file_.tableRead && s_break_point_changes.load(std::memory_order_acquire) == file_.tableChanges) return;
    std::lock_guard<std::mutex> lock(_break_point_mu);
    file_.stopLinesRead = false;
    file_.manualRead = false;
    file_.tableChanges = s_break_point_changes.load(std::memory_order_relaxed);
    const auto entry = _break_point.find(file_.shownPath);
    file_.listed = entry != _break_point.end();
    if (file_.listed) {
        file_.breakpoints = entry->second;
    } else {
        file_.breakpoints.clear();
    }
    file_.tableRead = true;
}

bool RunProgramTask::waitAtStopPoint(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context) {
    for (;;) {
        if (stepRunMode.load()) {
            // Blocks passed on the way to the start block are not stepped.
            if (!context->start_line_code.empty() && backStepPosition < 0) return true;
        } else {
            if (backStepPosition < 0) return true;
            // A backed-up program first moves forward to its live position.
            stepRunIndex.store(1);
        }
        sleepPoll();
        if (getTaskStateCommand() == TSC_Pause && !holdWhilePaused(host)) return false;
        if (getTaskStateCommand() == TSC_Stop) {
            host->requestStop();
            return false;
        }
        const std::int32_t index = stepRunIndex.load();
        if (index != 0 && stepCommand(host, context, index)) return true;
    }
}

bool RunProgramTask::stepCommand(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context,
                                 std::int32_t index) {
    const std::int32_t rememberedDirection = lastStepDirection;
    std::string code = context->line_code;
    int luaLine = ProgramRunState::relative_lua_line.load();
    if (std::shared_ptr<Task> move = backStepRun(index, code, luaLine)) {
        submitStepMove(move, host);
        stepRunIndex.store(0);
        publish(ProgramRunState::lineCode, publishedLineCode_, code);
        return false;
    }
    if (index > 0 && backStepPosition < 0) {
        // At the live position: a step forward runs the program on, unless
        // it only turned the direction after stepping back.
        publish(ProgramRunState::lineCode, publishedLineCode_, context->line_code);
        stepRunIndex.store(0);
        return rememberedDirection >= 0;
    }
    stepRunIndex.store(0);
    publish(ProgramRunState::lineCode, publishedLineCode_, code);
    return false;
}

// A back-stepping move is the program's own: submitted with its source and
// waited for (it never blends) while the program stays halted.
void RunProgramTask::submitStepMove(const std::shared_ptr<Task>& move, rc::compiler::RobotCompilerHelp* host) {
    const TaskRefusal::Mark raisedBefore = TaskRefusal::mark();
    RobotService::call(move, Task::Program, -1, -1);
    while (!move->isEnded() && move->getTaskState() != Interrupt && !host->iscrash()) {
        const TaskStateCommand command = getTaskStateCommand();
        if (command == TSC_Stop) {
            host->requestStop();
            break;
        }
        if (command == TSC_Pause && !holdWhilePaused(host)) break;
        sleepPoll();
    }
    afterWait(*move, host, raisedBefore);
}

void RunProgramTask::handleBreakPoint(const std::string& stateLineCode, int lineCodeLine, const std::string& path,
                                      const std::string& source, int line, bool absoluteLines, bool& stopPoint,
                                      const std::string& startMarker) {
    if (line > 0) current_line_tmp = line;
    if (!file_.read || (&path != &file_.path && path != file_.path)) {
        // Called with another file than the one the hook keeps.
        file_.path = path;
        file_.shownPath = fromProgramFolder(path);
        file_.pathShown = false;
        file_.read = false;
        file_.tableRead = false;
        file_.sourceSeen.clear();
        file_.sourceCurrent = false;
        file_.sourceHasPath = false;
    }
    const std::string& shownPath = file_.shownPath;
    if (!file_.pathShown) {
        publish(ProgramRunState::path, publishedPath_, shownPath);
        file_.pathShown = true;
    }

    // Only this file's breakpoints matter: the copy kept is theirs.
    readBreakpoints();
    // Without a block start, a line the line detector holds already changes
    // nothing: the operation mode (a lock) is read only when it may matter.
    const bool mayMatter = stopPoint || current_line_tmp != breakpointLine.last;
    if (file_.listed && startMarker.empty() && mayMatter) {
        file_.manual = manualMode();
        file_.manualRead = true;
    }
    if (file_.listed && startMarker.empty() && mayMatter && file_.manual) {
        if (stopPoint) {
            for (const BreakPointLine& b : file_.breakpoints)
                if (b.line_number < 0 && b.line_code == stateLineCode) stepRunMode.store(true);
        }
        if (breakpointLine(current_line_tmp) != EdgeTrigger<int>::kNoEdge) {
            for (const BreakPointLine& b : file_.breakpoints) {
                const bool match = absoluteLines ? current_line_tmp == b.line_number
                                                 : b.line_number > 0 && b.line_code == stateLineCode &&
                                                       current_line_tmp - lineCodeLine == b.line_number;
                if (!match) continue;
                ProgramRunState::lua_line_step.store(true);
                stepRunMode.store(true);
            }
        }
    }

    if (!file_.sourceCurrent) {
        if (source != file_.sourceSeen) {
            file_.sourceSeen = source;
            file_.sourceHasPath = contains(source, shownPath);
        }
        file_.sourceCurrent = true;
    }
    if (file_.sourceHasPath && current_line_tmp > 0 && startMarker.empty()) {
        const int relative = absoluteLines ? current_line_tmp : current_line_tmp - lineCodeLine;
        if (relative < 0) return;
        if (ProgramRunState::relative_lua_line.load(std::memory_order_relaxed) != relative)
            ProgramRunState::relative_lua_line.store(relative);
        const bool lineChanged = lineStep(current_line_tmp) != EdgeTrigger<int>::kNoEdge;
        if (ProgramRunState::lua_line_step.load() && lineChanged && relative > 0) stopPoint = true;
    }
}

void RunProgramTask::submitPending(lua_State* L, lua_Debug* debugInfo, rc::compiler::RobotCompilerHelp* host,
                                   rc::compiler::rsi_media* context, bool mainState) {
    if (debugInfo->event != LUA_HOOKRET || !context->task) return;
    if (mainState) takeMotionStart();
    if (inFamily(context->task->getMainTaskType(), TaskFamily::kMotion)) context->task->lineCode = context->line_code;

    rc::compiler::SubmitWait wait;
    wait.pollNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(kPoll).count();
    // A stop ends the wait at once (as the host's stop does): the task had
    // the same stop, and the program does not wait for the arm to come to
    // rest, nor for a task that nothing ends any more (a shutdown).
    wait.keepWaiting = [this, host] {
        const TaskStateCommand command = getTaskStateCommand();
        return command != TSC_Stop && (command != TSC_Pause || holdWhilePaused(host));
    };
    const TaskRefusal::Mark raisedBefore = TaskRefusal::mark();
    const rc::compiler::PendingSubmission done = rc::compiler::CallContract::submitPending(L, debugInfo, context, wait);
    if (!done.submitted()) return;
    if (done.waitCut && getTaskStateCommand() == TSC_Stop) {
        host->requestStop();
        return;
    }
    if (done.refused) {
        // The rest of the program assumed the task ran: a refused task stops
        // it, and the refusal becomes the program's error, reported with the
        // file and line that made the task.
        recordRefusal(L, host, *done.task, done.callResult);
        host->requestStop();
        return;
    }
    afterWait(*done.task, host, raisedBefore);

    if (mainState) {
        publish(ProgramRunState::lineCode, publishedLineCode_, context->line_code);
        recordTaskFootprints(done.task, previousTaskLineCode, context->line_code,
                             ProgramRunState::relative_lua_line.load());
        previousTaskLineCode = context->line_code;
    } else {
        publishThreadLineCode(context);
    }
}

void RunProgramTask::recordRefusal(lua_State* L, rc::compiler::RobotCompilerHelp* host, Task& task, int endState) {
    // The task is named by its describe text's class part only: the filter's
    // refusal record beside this one carries the task's fields and reason.
    const std::string describe = task.getDescribe();
    const std::string text = Globalization::T("Task refused") + " (" + std::to_string(endState) + ") " +
                             describe.substr(0, describe.find(':'));
    std::lock_guard<rc::compiler::InterpreterMutex> hold(host->interpreterMutex());
    lua_Debug caller;
    int line = -1;
    if (lua_getstack(L, 1, &caller) != 0 && lua_getinfo(L, "l", &caller) != 0) line = caller.currentline;
    rc::compiler::ErrMsg::setErrMsg(L, 0, text.c_str(), line);
}

void RunProgramTask::afterWait(Task& task, rc::compiler::RobotCompilerHelp* host,
                               const TaskRefusal::Mark& raisedBefore) {
    if (task.getTaskState() == Interrupt) {
        tasklog::debug("taskInterrupt:{},id:{},from:{},isblock:{}", tasklog::describeLine(task), task.getId(), task.source.load(),
                       static_cast<int>(task.block.load()));
    }
    if (task.getTaskState() == Error) {
        // The rest of the program assumed the task did its part: it stops
        // here, and whoever started it reads the failure as the run's end.
        // Read before the record, whose wait for the publisher would let an
        // error's own stop reaction pass for the user's.
        const bool stopped = getTaskStateCommand() == TSC_Stop;
        const std::string reason = TaskRefusal::recordFailure(task, raisedBefore);
        if (!stopped) {
            std::lock_guard<std::mutex> lock(failure_mu_);
            if (!taskFailed_) {
                taskFailed_ = true;
                taskFailure_ = reason;
            }
        }
        host->requestStop();
    }
    sleepPoll();
}

bool RunProgramTask::holdWhilePaused(rc::compiler::RobotCompilerHelp* host) {
    std::lock_guard<rc::compiler::InterpreterMutex> hold(host->interpreterMutex());
    while (getTaskStateCommand() == TSC_Pause) {
        setTaskState(Paused);
        sleepPoll();
    }
    if (getTaskStateCommand() == TSC_Stop) {
        host->requestStop();
        return false;
    }
    setTaskState(Running);
    return true;
}

void RunProgramTask::takeMotionStart() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& b = StatusSnapshot::s_data_block;
    for (std::size_t j = 0; j < motionStart.joints.size() && j < b.joints.size(); ++j)
        motionStart.joints[j] = static_cast<double>(b.joints[j].position);
    copyPose(b.tcpPoseUser, motionStart.tcpPose);
    copyPose(b.toolOffset, motionStart.toolOffset);
    copyPose(b.activeWobjOffset, motionStart.wobj);
}

}  // namespace rc::control
