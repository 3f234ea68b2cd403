// The program's line hook: what happens between the statements of a running
// program (pause, stop, start line, stepping, breakpoints, the hand-over of
// the tasks script functions leave). Runs on the thread of the calling
// script state, without the host's interpreter mutex, except while it holds
// the program paused.
#include <chrono>
#include <cstdio>

#include <lua.hpp>

#include "control/base/GlobalValue.h"
#include "control/compiler/RobotCompiler.h"
#include "control/filesystem/Globalization.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/HostAccess.h"
#include "control/program/RunProgramTask.h"
#include "control/task/RobotService.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr const char* kProgramFolder = "/program";

// Shared by every program: the last positive line handed to the breakpoint
// rule (only the main state's hook, on the program handler's thread, uses it).
int current_line_tmp = 0;

void sleepPoll() { RTT::os::Clock::sleepFor(kPoll); }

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

void RunProgramTask::clineFun(lua_State* L, lua_Debug* debugInfo, rc::compiler::rsi_media* context) {
    rc::compiler::RobotCompilerHelp* host = hostaccess::hostOf(L);
    if (host == nullptr || context == nullptr || debugInfo == nullptr) return;
    const bool mainState = host->isMainState(L);

    if (mainState && firstLine(1) == EdgeTrigger<int>::kRise) {
        // "none" is what a request without a start line reads as: no marker.
        hostaccess::startMarker(context) = startLine == "none" ? std::string() : startLine;
    }
    if (getTaskStateCommand() == TSC_Pause && !holdWhilePaused(host)) return;
    if (getTaskStateCommand() == TSC_Stop) {
        hostaccess::requestStop(host);
        return;
    }

    if (!mainState) {
        ProgramRunState::stepRunMode.store(stepRunMode.load() ? 1 : 0);
        hostaccess::newBlock(context) = false;
        ProgramRunState::setText(ProgramRunState::threadLineCode, hostaccess::threadLineCode(context));
        submitPending(host, context, false);
        return;
    }

    const int line = debugInfo->currentline;
    if (lineChange(line) != EdgeTrigger<int>::kNoEdge && line != -1) currentSource = debugInfo->source;

    const std::string path = hostaccess::currentPath(context);
    const int lineCodeLine = hostaccess::lineCodeLine(context);
    // A plain Lua program has no line codes: its breakpoints count lines
    // from the start of the file; a block program's from its block's start.
    const bool absoluteLines = lineCodeLine < 0;
    bool stopPoint = hostaccess::newBlock(context);
    handleBreakPoint(hostaccess::lineCode(context), lineCodeLine, path, currentSource, line, absoluteLines, stopPoint,
                     hostaccess::startMarker(context));
    hostaccess::newBlock(context) = stopPoint;
    ProgramRunState::setText(ProgramRunState::lineCode, hostaccess::lineCode(context));
    ProgramRunState::stepRunMode.store(stepRunMode.load() ? 1 : 0);

    if (hostaccess::newBlock(context)) {
        hostaccess::newBlock(context) = false;
        if (startReached(hostaccess::startMarker(context)) != EdgeTrigger<std::string>::kNoEdge) {
            ProgramRunState::setText(ProgramRunState::lineCode, hostaccess::lineCode(context));
        }
        if (!waitAtStopPoint(host, context)) return;
    }
    ProgramRunState::setText(ProgramRunState::lineCode, hostaccess::lineCode(context));
    stepRunIndex.store(0);
    backStepPosition = -1;

    submitPending(host, context, true);
}

bool RunProgramTask::waitAtStopPoint(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context) {
    for (;;) {
        if (stepRunMode.load()) {
            // Blocks passed on the way to the start block are not stepped.
            if (!hostaccess::startMarker(context).empty() && backStepPosition < 0) return true;
        } else {
            if (backStepPosition < 0) return true;
            // A backed-up program first moves forward to its live position.
            stepRunIndex.store(1);
        }
        sleepPoll();
        if (getTaskStateCommand() == TSC_Pause && !holdWhilePaused(host)) return false;
        if (getTaskStateCommand() == TSC_Stop) {
            hostaccess::requestStop(host);
            return false;
        }
        const std::int32_t index = stepRunIndex.load();
        if (index != 0 && stepCommand(host, context, index)) return true;
    }
}

bool RunProgramTask::stepCommand(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context,
                                 std::int32_t index) {
    const std::int32_t rememberedDirection = lastStepDirection;
    const std::string code = hostaccess::lineCode(context);
    // Back-stepping hands a move task along the recorded motions here (it is
    // submitted with the program's source and waited for, and the loop goes
    // on); without recorded footprints no step has a motion to repeat.
    (void)host;
    if (index > 0 && backStepPosition < 0) {
        ProgramRunState::setText(ProgramRunState::lineCode, hostaccess::lineCode(context));
        stepRunIndex.store(0);
        return rememberedDirection >= 0;
    }
    stepRunIndex.store(0);
    ProgramRunState::setText(ProgramRunState::lineCode, code);
    return false;
}

void RunProgramTask::handleBreakPoint(const std::string& stateLineCode, int lineCodeLine, const std::string& path,
                                      const std::string& source, int line, bool absoluteLines, bool& stopPoint,
                                      const std::string& startMarker) {
    const BreakPointMap table = getBreakPoint();
    if (line > 0) current_line_tmp = line;
    const std::string shownPath = fromProgramFolder(path);
    ProgramRunState::setText(ProgramRunState::path, shownPath);

    int operationMode = 0;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        operationMode = StatusSnapshot::s_data_block.operationMode;
    }
    const auto entry = table.find(shownPath);
    if (operationMode == 0 && startMarker.empty() && entry != table.end()) {
        if (stopPoint) {
            for (const BreakPointLine& b : entry->second)
                if (b.line_number < 0 && b.line_code == stateLineCode) stepRunMode.store(true);
        }
        if (breakpointLine(current_line_tmp) != EdgeTrigger<int>::kNoEdge) {
            for (const BreakPointLine& b : entry->second) {
                const bool match = absoluteLines ? current_line_tmp == b.line_number
                                                 : b.line_number > 0 && b.line_code == stateLineCode &&
                                                       current_line_tmp - lineCodeLine == b.line_number;
                if (!match) continue;
                ProgramRunState::lua_line_step.store(true);
                stepRunMode.store(true);
            }
        }
    }

    if (contains(source, shownPath) && current_line_tmp > 0 && startMarker.empty()) {
        const int relative = absoluteLines ? current_line_tmp : current_line_tmp - lineCodeLine;
        if (relative < 0) return;
        ProgramRunState::relative_lua_line.store(relative);
        const bool lineChanged = lineStep(current_line_tmp) != EdgeTrigger<int>::kNoEdge;
        if (ProgramRunState::lua_line_step.load() && lineChanged && relative > 0) stopPoint = true;
    }
}

void RunProgramTask::submitPending(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context,
                                   bool mainState) {
    if (hostaccess::eventOf(context) != LUA_HOOKRET) return;
    std::shared_ptr<Task> task = hostaccess::pendingTask(context);
    if (!task) return;
    if (mainState) takeMotionStart();
    if (task->getMainTaskType() == 2) task->lineCode = hostaccess::lineCode(context);
    hostaccess::pendingTask(context).reset();

    const int answer = RobotService::call(task, static_cast<Task::SourceFrom>(host->getSourceFrom()), -1, -1);
    if (answer == Task::Illegal || answer == Task::ParameterMismatch) {
        // A refused task stops the program: the rest of it assumed the task
        // ran. The refusal becomes the program's error, so the run reports
        // it with the file and the line that made the task.
        hostaccess::recordRefusal(host, hostaccess::stateOf(context), task->getDescribe(), answer);
        hostaccess::requestStop(host);
        return;
    }
    movingHandler(task, host);

    if (mainState) {
        ProgramRunState::setText(ProgramRunState::lineCode, hostaccess::lineCode(context));
        // The footprint of a main-state motion is recorded here once
        // footprints are kept.
        previousTaskLineCode = hostaccess::lineCode(context);
    } else {
        ProgramRunState::setText(ProgramRunState::threadLineCode, hostaccess::threadLineCode(context));
    }
}

void RunProgramTask::movingHandler(const std::shared_ptr<Task>& task, rc::compiler::RobotCompilerHelp* host) {
    if (!task || task->block.load() == Task::NonBlock) return;
    while (!task->isEnded() && task->getTaskState() != Interrupt && !hostaccess::stopRequested(host)) {
        if (getTaskStateCommand() == TSC_Pause && !holdWhilePaused(host)) return;
        sleepPoll();
    }
    if (task->getTaskState() == Interrupt) {
        tasklog::debug("taskInterrupt:{},id:{},from:{},isblock:{}", task->getDescribe(), task->getId(),
                       task->source.load(), static_cast<int>(task->block.load()));
    }
    if (task->getTaskState() == Error) hostaccess::requestStop(host);
    sleepPoll();
}

bool RunProgramTask::holdWhilePaused(rc::compiler::RobotCompilerHelp* host) {
    std::unique_lock<std::mutex> hold(hostaccess::interpreterMutex(host));
    while (getTaskStateCommand() == TSC_Pause) {
        setTaskState(Paused);
        sleepPoll();
    }
    if (getTaskStateCommand() == TSC_Stop) {
        hostaccess::requestStop(host);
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
