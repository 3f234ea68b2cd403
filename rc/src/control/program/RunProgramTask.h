#pragma once
// The program run task (4/1, "runProg" and "stepRunProg"): runs one robot
// program of the current project from start to end in a script host of its
// own, and is the host's line hook while it runs.
//
// run(), on the program handler's thread, for the whole life of the program:
//   hook scripts "before_run_prog" -> host -> program name published ->
//   file chosen (a ".jspf" translated to its ".script") -> host runs it on
//   a thread of its own while run() follows the stop command (runHost) ->
//   hook scripts "after_stopped" -> a script error raised as the
//   "Compiler error" record (file, line, message, block id, source lines) ->
//   host closed -> motion options put back -> the program's last moves
//   waited for -> program name cleared -> end 4, or 6 after an error or
//   after a task the program waited for failed (its reason the run's error
//   text).
//
// The line hook (clineFun) runs on the thread of every script state of the
// program, without the host's interpreter mutex: it follows pause and stop
// commands, the start line, step mode and breakpoints, submits the task a
// script function left in the state's pending slot and waits for a blocking
// one, keeping a footprint of each motion of the main state (at most
// kFootprintLimit, newest first). Halted in step mode, it moves the arm back
// along those footprints, each back step the inverse of its motion, and
// forward again to the live position before the program goes on. A
// submitted task that the dispatcher refuses or that ends in error stops
// the program (with the refusal's or the task's record), and the run ends
// in error. The host's quiet check (quietCheck) runs with the interpreter
// mutex held and leaves out the events that change nothing; it also steps
// the main state to a new line of the function it runs when nothing can
// stop there (the line detectors and the line shown), so that such a line
// costs neither the mutex's release nor the full call.
//
// Statics shared with other threads: `compiler` (the running program's host,
// under `compiler_mu`), the debug mode, and the breakpoint table (under
// `_break_point_mu`), which outlive every program.
//
// Thread ownership: the state command is written by the task-control handler,
// the step-run values by the dispatcher (ProgramStepRun) and by the line
// hook; both are atomics, and every change of them (and of the breakpoint
// table) is announced to the hook (HookInputs). Every other member belongs
// to the program's main state, i.e. to the program's script thread while
// the host runs (runHost), and to the handler thread before and after.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/EdgeTrigger.h"
#include "control/program/BreakPoint.h"
#include "control/program/HookInputs.h"
#include "control/script/block/BlockProgram.h"
#include "control/task/ProgramStepRun.h"
#include "control/task/Task.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/Tool.h"

struct lua_State;
struct lua_Debug;

namespace rc::compiler {
class RobotCompiler;
class RobotCompilerHelp;
struct rsi_media;
}  // namespace rc::compiler

namespace rc::control {

class SomeOneStopTask;

// One motion the program's main state submitted: where the arm stood, where
// the motion sent it and how, and at which program line. Back-stepping
// retraces it (back to the start) or replays it (to the target). A field
// the motion kind does not fill stays zero, false or empty. Units are the
// move record's and the status snapshot's (m, rad).
struct footprintStructure {
    // Joint moves: the start joints; pose moves (linear, joint-to-pose,
    // arc): the start pose in the first six; tool-relative moves: the
    // increment that undoes the move (the inverse of its frame).
    std::array<double, v::common::kRecordJoints> startPos{};
    // Joint moves: the target joints; pose moves: the target pose;
    // tool-relative moves: the increment.
    std::array<double, v::common::kRecordJoints> targetPos{};
    std::array<double, v::common::kCartesianAxes> viaPose{};  // arcs: the intermediate pose
    std::array<double, v::common::kRecordJoints> qNear{};
    std::array<double, v::common::kCartesianAxes> startTcpOffset{};
    std::array<double, v::common::kCartesianAxes> startWobj{};
    // Splines: the way-points from last to first, then the start pose.
    std::vector<std::array<double, v::common::kCartesianAxes>> reversePath;
    std::vector<std::array<double, v::common::kCartesianAxes>> path;  // splines: the way-points
    Tool tool;
    Wobj wobj;
    std::string prevLineCode;  // the line of the task submitted before it
    std::string curLineCode;   // the line it was submitted at
    double moveVel = 0.0;
    double moveAcc = 0.0;
    std::int32_t moveType = 0;  // the task's sub-type
    std::int8_t arcMode = 0;
    bool useQNear = false;
    bool useTcp = false;
    bool useWobj = false;
    std::int32_t luaLine = 0;
    std::string taskLineCode;  // the line code the task carried
};

class RunProgramTask
    : public TaskCopy<RunProgramTask, TaskHelp<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>,
      public ProgramStepRun {
public:
    static constexpr std::int32_t kFootprintLimit = 50;
    // Raised by a back step with no older footprint (category 0).
    static constexpr std::uint32_t kNoFootprintNumber = 192;
    static constexpr int kCloseSeconds = 3;
    // A host still running this long after a stop (controller's clock) is
    // given up (see runHost).
    static constexpr int kAbandonSeconds = 5;
    // Error record of every program failure: category 192, number 0.
    static constexpr std::uint32_t kCompilerErrorCategory = 192;
    static constexpr std::uint32_t kCompilerErrorNumber = 0;

    // What the line hook reads from the status snapshot before it submits a
    // task of the main state (the footprints' start).
    struct MotionStart {
        std::array<double, v::common::kRecordJoints> joints{};
        std::array<double, v::common::kCartesianAxes> tcpPose{};
        std::array<double, v::common::kCartesianAxes> toolOffset{};
        std::array<double, v::common::kCartesianAxes> wobj{};
    };

    RunProgramTask();
    RunProgramTask(const RunProgramTask& other);
    ~RunProgramTask() override;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // The Lua script file of the block program at `path` (its ".script"
    // beside it), or the empty string when nothing was written; `*outcome`
    // (when given) as rc::control::json2Lua sets it.
    static std::string json2Lua(const std::string& path, bool commentHelpers, std::vector<std::string>& variableNames,
                                bool* debugMode, BlockTranslation* outcome = nullptr);
    static void getLuaText(const std::string& path, int line, std::string& blockId, std::string& sourceText);

    // The line hook, called by the host on every hook event of every state.
    void clineFun(lua_State* L, lua_Debug* debugInfo, rc::compiler::rsi_media* context);

    static void updateBreakPoint(const BreakPointMap& table);
    // The host's quiet check of this task's line hook (`owner` is the task).
    static bool quietCheck(void* owner, lua_State* L, lua_Debug* debugInfo, const rc::compiler::rsi_media* context);
    static BreakPointMap getBreakPoint();
    // The stop a run's end submits (blocking): the speed moves and the force
    // control the program started.
    static std::shared_ptr<SomeOneStopTask> endOfRunStop();

    // Footprints, on the program's main thread only (no lock). Adds one,
    // newest first, for a motion task (main type 2), reading its move record
    // and the motion start taken before it was submitted; the oldest beyond
    // footprintLimit are dropped. Other tasks add nothing.
    void recordTaskFootprints(std::shared_ptr<Task> task, std::string prevLineCode, std::string curLineCode,
                              int luaLine);
    void initMoveFootprints() { footprints.clear(); }
    // One step request of a program halted in step mode: -1 back, any other
    // value forward. Moves the back-step position and the last direction,
    // sets `lineCode` (and `luaLine` when it takes a footprint) to what is
    // shown next, and returns the move that retraces or replays the chosen
    // footprint (block 2, no blend, not submitted), or null when nothing is
    // to move. A back step past the oldest footprint raises "No nodes on the
    // front".
    std::shared_ptr<Task> backStepRun(int direction, std::string& lineCode, int& luaLine);

    // ProgramStepRun: the values of this request, and those handed over by a
    // refused one while this program runs.
    bool requestedStepRunMode() const override { return stepRunMode.load(); }
    int requestedStepRunIndex() const override { return stepRunIndex.load(); }
    void takeStepRun(bool mode, int index) override {
        stepRunMode.store(mode);
        stepRunIndex.store(index);
    }

    static rc::compiler::RobotCompiler* compiler;
    static std::mutex compiler_mu;
    static std::atomic<bool> s_debug_mode;
    static BreakPointMap _break_point;
    static std::mutex _break_point_mu;
    // Counts the replacements of the table (written under `_break_point_mu`),
    // so that a running program copies its file's breakpoints again only
    // after one. Each replacement is also announced to the line hooks
    // (HookInputs).
    static std::atomic<unsigned> s_break_point_changes;

    // Request values.
    std::string programName;         // "name": "program/..." relative to the project
    std::string startLine = "none";  // "startLine"
    // What is announced to this program's line hook (its own word; see
    // HookInputs).
    HookInputs hookInputs;
    // Set by other threads while the program runs: every store is announced
    // to the line hook.
    HookInputs::Value<bool> stepRunMode{hookInputs, false};
    HookInputs::Value<std::int32_t> stepRunIndex{hookInputs, 0};  // 0 none, +1 forward, -1 back

    // Run state of the line hook.
    MotionStart motionStart;
    EdgeTrigger<int> firstLine;
    EdgeTrigger<std::string> startReached;
    std::string previousTaskLineCode;
    std::string currentSource;
    EdgeTrigger<int> lineChange;
    std::int32_t backStepPosition = -1;  // -1 at the live end
    std::int32_t lastStepDirection = 1;
    EdgeTrigger<int> lineStep;
    EdgeTrigger<int> breakpointLine;
    std::int32_t footprintLimit = kFootprintLimit;
    std::deque<footprintStructure> footprints;  // newest first

private:
    // Steps of run(), in their order.
    void createHost();
    // Runs the host on a thread of its own and waits for its end: true.
    // On a stop command it sets the host's stop flag (a state in a long
    // library call sees it at the call's next stop check); a host that has
    // not ended kAbandonSeconds later (a native call that does not return)
    // is given up: false, logged, and the host belongs to its thread, which
    // closes and destroys it if the call ever returns, and keeps this task
    // (which its hooks name) alive until then. The program then ends as
    // stopped, and the next one gets a new host.
    bool runHost(const std::string& file);
    void publishProgramName(const std::string& name, bool alsoRobotRecord);
    // False when there is nothing to run; `refusal` is then the record's
    // detail for a file that is there but refused (else it stays empty).
    bool chooseFile(const std::string& programPath, std::string& file, bool& debugMode, std::string& refusal);
    // Raises the record with `detail` and ends the run with Error.
    void refuseProgram(const std::string& detail);
    void reportScriptError(int errorNumber, const std::string& message, int line);
    // Closes (after a run) and destroys the host; `compiler` becomes null.
    void releaseHost(bool ran);
    void resetMotionOptions();
    void waitLastMoves();
    void endRun(bool failed);

    // What the main state's last full hook call left, which makes a later
    // call on the same line with the same inputs one that changes nothing,
    // and a call on another line of the same function one that only moves
    // the line detectors and the line shown.
    struct QuietLine {
        bool valid = false;
        // hookInputs.version() as the full call began.
        unsigned inputs = 0;
        // The line code shown is the state's.
        bool lineCodeShown = false;
        // A call on `line` itself changes nothing (see rememberQuietLine).
        bool settled = false;
        int line = 0;
        bool markerEmpty = true;
        unsigned pathChanges = 0;
    };
    // The running file and its breakpoints as the hook last read them.
    struct FileView {
        bool read = false;
        unsigned pathChanges = 0;
        std::string path;
        std::string shownPath;  // from "/program" on
        bool pathShown = false;  // shownPath is the path published
        bool tableRead = false;
        unsigned tableChanges = 0;
        bool listed = false;
        std::vector<BreakPointLine> breakpoints;
        // The operation mode as the breakpoint rule last read it (since the
        // breakpoints were read): the lines stepped between two full calls
        // feed the breakpoint line detector in that mode.
        bool manual = false;
        bool manualRead = false;
        // The lines a line breakpoint of the running block (or file) may stop
        // at, sorted, for the breakpoints, block line and block id they were
        // taken for.
        std::vector<int> stopLines;
        bool stopLinesRead = false;
        unsigned stopLinesTable = 0;
        int stopLinesBlockLine = -1;
        std::string stopLinesBlock;
        // Whether the current source names the running file.
        std::string sourceSeen;
        bool sourceCurrent = false;  // sourceSeen was compared with currentSource since it last changed
        bool sourceHasPath = false;
    };

    // The line hook's parts.
    bool isQuiet(lua_State* L, lua_Debug& debugInfo, const rc::compiler::rsi_media& context);
    // The main state's step to a new line of the function its last full call
    // ran in, when no breakpoint, line step or block start can stop there:
    // false (the full call follows) for any other.
    bool quietNewLine(lua_State* L, lua_Debug& debugInfo, const rc::compiler::rsi_media& context);
    bool sameFunctionAsSource(lua_State* L, lua_Debug& debugInfo, const rc::compiler::rsi_media& context);
    void readStopLines(const rc::compiler::rsi_media& context);
    bool mayStopAt(int line) const;
    void readRunningFile(rc::compiler::rsi_media* context);
    void readBreakpoints();
    void rememberQuietLine(const rc::compiler::rsi_media* context, int line, unsigned inputs);
    void handleBreakPoint(const std::string& stateLineCode, int lineCodeLine, const std::string& path,
                          const std::string& source, int line, bool absoluteLines, bool& stopPoint,
                          const std::string& startMarker);
    // False when a stop command ended the wait (the host's stop flag is set).
    bool waitAtStopPoint(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context);
    // True when the wait loop is to be left.
    bool stepCommand(rc::compiler::RobotCompilerHelp* host, rc::compiler::rsi_media* context, std::int32_t index);
    void submitStepMove(const std::shared_ptr<Task>& move, rc::compiler::RobotCompilerHelp* host);
    void submitPending(lua_State* L, lua_Debug* debugInfo, rc::compiler::RobotCompilerHelp* host,
                       rc::compiler::rsi_media* context, bool mainState);

public:
    // Records a task refused at submission as the host's script error, at
    // the line of the Lua code that made it (background scripts too).
    static void recordRefusal(lua_State* L, rc::compiler::RobotCompilerHelp* host, Task& task, int endState);

private:
    // What follows a wait: the blend-window log, and a stop of the program
    // when the task ended in error, its reason left in the error list
    // (TaskRefusal::recordFailure; `raisedBefore` noted before the task was
    // submitted) and kept as the run's failure, unless a stop command came
    // first (a user's stop ends the run as a stop, whatever the task did).
    void afterWait(Task& task, rc::compiler::RobotCompilerHelp* host, const TaskRefusal::Mark& raisedBefore);
    // Holds the program while the state command is pause; false when a stop
    // command followed (the host's stop flag is then set).
    bool holdWhilePaused(rc::compiler::RobotCompilerHelp* host);
    void takeMotionStart();

    // Announces the command to the line hook (HookInputs) and raises the
    // host's owner attention while it is one the hook follows at any
    // instruction (pause, stop).
    void stateCommandSet() override;
    // A program an error record's reaction stops did not run to its end:
    // the record's reason becomes the run's failure (the first kept), as a
    // waited task's failure does. The reaction may reach the program before
    // the task that raised the record has ended, which cuts the program's
    // wait for it, so afterWait alone would see a stop.
    void stoppedByRecord(const std::string& reason) override;
    // The host whose owner attention follows the command (null: none),
    // brought up to the command at once.
    void followCommandOn(rc::compiler::RobotCompilerHelp* host);

    rc::compiler::RobotCompiler* host_ = nullptr;  // this run's host (also `compiler`)
    // The reason of the first waited task that failed or of the record that
    // stopped the run, written by the line hook on any state's thread and by
    // the task-control handler, read by run() once the host has ended.
    std::mutex failure_mu_;
    bool taskFailed_ = false;
    std::string taskFailure_;
    // Guards attentionHost_, which the command's setters use from their own
    // threads; a leaf. The host is let go of before it may be destroyed.
    std::mutex attention_mu_;
    rc::compiler::RobotCompilerHelp* attentionHost_ = nullptr;
    // What the main state's hook last wrote into the shared run state.
    std::string publishedLineCode_;
    std::string publishedPath_;
    QuietLine quiet_;
    FileView file_;
    // The function `currentSource` was read for by a quiet line step; null
    // after a full call. Looked at again only after a call or a return (the
    // state and its count of calls and returns when it was last looked at).
    const void* sourceFunction_ = nullptr;
    const lua_State* sourceState_ = nullptr;
    unsigned sourceCallsAndReturns_ = 0;
};

}  // namespace rc::control
