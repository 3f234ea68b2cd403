#include "control/program/RunProgramTask.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <rapidjson/document.h>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/compiler/FileChunkNames.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/model/StatusPublication.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/CoordinateQControl.h"
#include "control/script/block/BlockProgram.h"
#include "control/script/block/ScriptTaskBlock.h"
#include "control/program/ProgramErrorText.h"
#include "control/program/HookEventManagement.h"
#include "control/program/ProgramHostLinks.h"
#include "control/program/ScriptSpeedRatio.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskLog.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "mbl/Frame.h"
#include "rtt/Clock.h"

namespace rc::control {

rc::compiler::RobotCompiler* RunProgramTask::compiler = nullptr;
std::mutex RunProgramTask::compiler_mu;
std::atomic<bool> RunProgramTask::s_debug_mode{false};
BreakPointMap RunProgramTask::_break_point;
std::mutex RunProgramTask::_break_point_mu;
std::atomic<unsigned> RunProgramTask::s_break_point_changes{0};

namespace {

constexpr const char* kProgramSubfolder = "program";
constexpr auto kLastMovePoll = std::chrono::milliseconds(10);
constexpr auto kHostPoll = std::chrono::milliseconds(10);
constexpr RTT::os::Nanos kAbandonAfter =
    static_cast<RTT::os::Nanos>(RunProgramTask::kAbandonSeconds) * RTT::os::kNanosPerSecond;

// What the program's script thread and the handler share: the end of the
// host's run, and once the handler gave the host up, the task that the
// host's hooks still name (kept alive until the thread ends).
struct HostRun {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    bool abandoned = false;
    std::shared_ptr<Task> keepAlive;
};

// The file whose lines a script error's detail quotes: the part from the
// program folder on below the project, or the program's own file where the
// record shows its path shortened (FileChunkNames::shown).
std::string erringFile(const std::string& filePart, const std::string& projectDir, const std::string& programFile) {
    const std::string shown = rc::compiler::FileChunkNames::shown(programFile);
    if (shown != programFile && shown.size() >= filePart.size() &&
        shown.compare(shown.size() - filePart.size(), filePart.size(), filePart) == 0)
        return programFile;
    return projectDir + filePart;
}

EdgeTrigger<int> detector(int mode) {
    EdgeTrigger<int> t;
    t.mode = mode;
    return t;
}

// The program file a request names: inside the current project's program
// folder, never outside it (an absolute name, a ".." component or a link out
// of it is no program).
bool resolveProgram(const std::string& name, std::string& projectDir, std::string& path) {
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    if (!DocumentFolders::projectFolder(project, projectDir)) return false;
    std::string inProject;
    if (!FileOperation::confinePath(projectDir, name, inProject)) return false;
    const std::string relative = inProject.substr(projectDir.size() + 1);
    const std::string prefix = std::string(kProgramSubfolder) + "/";
    if (relative.compare(0, prefix.size(), prefix) != 0) return false;
    return FileOperation::confinePath(projectDir + "/" + kProgramSubfolder, relative.substr(prefix.size()), path);
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool regularFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

void raiseCompilerError(const std::string& detail) {
    const std::string title = Globalization::T("Compiler error");
    const RCError err(0, RunProgramTask::kCompilerErrorCategory, RunProgramTask::kCompilerErrorNumber, title.c_str(),
                      detail.c_str(), RCError::STOP, true, false, "", 0, false);
    (void)err;
    // The run ends only once the publisher has drained the record: whoever
    // sees it end without waiting on the end itself (a poller of a
    // non-blocking run, a field bus) reads the error list next and must
    // find the record there.
    (void)StatusPublication::awaitCurrent();
}

// A motion option put back after a run: the task of that registry name with
// `req`, submitted as an internal task. The options whose tasks are not in
// this build are skipped (and said so once).
void submitOption(const char* name, const char* req) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    if (!task) {
        tasklog::debug("program end: \"{}\" is not available yet", name);
        return;
    }
    try {
        task->fromString(std::string(R"({"task":")") + name + R"(","id":0,"req":)" + req + "}");
    } catch (const std::exception& e) {
        tasklog::warn("program end: \"{}\" refused its request: {}", name, e.what());
        return;
    }
    RobotService::call(task, Task::Internal, -1, -1);
}

// The host's and the block translation's stop probe: the task's stop.
bool stopAsked(void* owner) { return static_cast<RunProgramTask*>(owner)->getTaskStateCommand() == TSC_Stop; }

}  // namespace

RunProgramTask::RunProgramTask() {
    firstLine = detector(EdgeTrigger<int>::kRising);
    startReached.mode = EdgeTrigger<std::string>::kFalling;
    lineChange = detector(EdgeTrigger<int>::kBoth);
    lineStep = detector(EdgeTrigger<int>::kBoth);
    breakpointLine = detector(EdgeTrigger<int>::kBoth);
}

RunProgramTask::RunProgramTask(const RunProgramTask& other)
    : TaskCopy(other),
      programName(other.programName),
      startLine(other.startLine),
      stepRunMode(hookInputs, other.stepRunMode.load()),
      stepRunIndex(hookInputs, other.stepRunIndex.load()),
      motionStart(other.motionStart),
      firstLine(other.firstLine),
      startReached(other.startReached),
      previousTaskLineCode(other.previousTaskLineCode),
      currentSource(other.currentSource),
      lineChange(other.lineChange),
      backStepPosition(other.backStepPosition),
      lastStepDirection(other.lastStepDirection),
      lineStep(other.lineStep),
      breakpointLine(other.breakpointLine),
      footprintLimit(other.footprintLimit),
      footprints(other.footprints) {}

RunProgramTask::~RunProgramTask() = default;

std::string RunProgramTask::getDescribe() {
    return "RunProgramTask:value{name:" + describetext::shown(programName) + ", " + "startLine:" + describetext::shown(startLine) + "}";
}

void RunProgramTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const rapidjson::Value* req = nullptr;
    if (json.parsed() && doc.IsObject()) {
        auto it = doc.FindMember("req");
        if (it != doc.MemberEnd() && it->value.IsObject()) req = &it->value;
    }
    if (req == nullptr) throw std::logic_error("runProg: no \"req\" object");
    auto name = req->FindMember("name");
    if (name == req->MemberEnd() || !name->value.IsString()) throw std::logic_error("runProg: no \"name\" string");
    std::string readStart = "none";
    auto start = req->FindMember("startLine");
    if (start != req->MemberEnd() && start->value.IsString()) readStart = start->value.GetString();
    auto mode = req->FindMember("stepRunMode");
    const bool readMode = mode != req->MemberEnd() && mode->value.IsBool() && mode->value.GetBool();
    std::int32_t readIndex = 0;
    auto index = req->FindMember("stepRunIndex");
    if (index != req->MemberEnd()) {
        if (!index->value.IsInt()) throw std::logic_error("runProg: \"stepRunIndex\" is not an integer");
        readIndex = index->value.GetInt();
    }
    applyRequestHeader(header);
    programName = name->value.GetString();
    startLine = readStart;
    stepRunMode.store(readMode);
    stepRunIndex.store(readIndex);
}

std::string RunProgramTask::json2Lua(const std::string& path, bool commentHelpers,
                                     std::vector<std::string>& variableNames, bool* debugMode,
                                     BlockTranslation* outcome) {
    return rc::control::json2Lua(path, commentHelpers, variableNames, debugMode, outcome);
}

void RunProgramTask::getLuaText(const std::string& path, int line, std::string& blockId, std::string& sourceText) {
    rc::control::getLuaText(path, line, blockId, sourceText);
}

void RunProgramTask::updateBreakPoint(const BreakPointMap& table) {
    std::lock_guard<std::mutex> lock(_break_point_mu);
    _break_point = table;
    s_break_point_changes.fetch_add(1, std::memory_order_release);
    HookInputs::announceToAll();
}

BreakPointMap RunProgramTask::getBreakPoint() {
    std::lock_guard<std::mutex> lock(_break_point_mu);
    return _break_point;
}

void RunProgramTask::run(void*) {
    if (std::string why; HookEventManagement::getInstance()->popEvent(HookEventManagement::kBeforeRunProg, &why) != 0) {
        setErrorCode(why);
        setToEnd(Error);
        return;
    }
    firstLine(0);
    ProgramRunState::setText(ProgramRunState::moveLineCode, std::string());
    // The line hook publishes only changes: start from an empty block id
    // and path, not from those the last program left.
    ProgramRunState::setText(ProgramRunState::lineCode, std::string());
    ProgramRunState::setText(ProgramRunState::path, std::string());
    publishedLineCode_.clear();
    publishedPath_.clear();
    quiet_ = QuietLine();
    file_ = FileView();
    createHost();
    publishProgramName(programName, true);
    startReached(std::string());
    backStepPosition = -1;
    previousTaskLineCode.clear();
    initMoveFootprints();

    std::string projectDir;
    std::string programPath;
    const bool resolved = resolveProgram(programName, projectDir, programPath);
    std::string file;
    bool debugMode = true;
    std::string refusal;
    if (!resolved || !chooseFile(programPath, file, debugMode, refusal)) {
        refuseProgram(!refusal.empty() ? refusal
                                       : missingProgramDetail(resolved ? programPath : projectDir + "/" + programName));
        return;
    }

    host_->setDebugMode(debugMode);
    host_->setSourceFrom(Task::Program);
    const bool ended = runHost(file);
    HookEventManagement::getInstance()->popEvent(HookEventManagement::kAfterStopped);

    int errorNumber = -1;
    char text[rc::compiler::ErrMsg::kTextCapacity] = {0};
    int errorLine = -1;
    if (ended) host_->getErrMsgInfo(&errorNumber, text, errorLine);
    if (errorNumber != -1) {
        ProgramRunState::stepRunMode.store(0);
        // Another program still running shows its own step mode again.
        HookInputs::announceToAll();
        const ScriptErrorText read = readScriptError(text, errorLine);
        std::string blockId = "none";
        std::string sourceText = "none";
        if (read.inProgramFolder) getLuaText(erringFile(read.filePart, projectDir, file), read.line, blockId, sourceText);
        std::string detail = scriptErrorDetail(read.message, blockId, sourceText);
        raiseCompilerError(detail);
        // The reply's error text says why too, cut where the record is.
        detail.resize(std::min(detail.size(), RCError::kTextSize - 1));
        if (getErrorCode().empty()) setErrorCode(detail);
    }
    bool taskFailed = false;
    {
        std::lock_guard<std::mutex> lock(failure_mu_);
        taskFailed = taskFailed_;
        if (taskFailed && getErrorCode().empty()) setErrorCode(taskFailure_);
    }
    if (ended) {
        releaseHost(true);
    } else {
        std::lock_guard<std::mutex> lock(compiler_mu);
        host_ = nullptr;
        compiler = nullptr;
    }
    ProgramRunState::stepRunMode.store(0);
    HookInputs::announceToAll();
    resetMotionOptions();
    waitLastMoves();
    publishProgramName(std::string(), false);
    initMoveFootprints();
    endRun(errorNumber != -1 || taskFailed);
}

bool RunProgramTask::runHost(const std::string& file) {
    rc::compiler::RobotCompiler* host = host_;
    auto shared = std::make_shared<HostRun>();
    std::thread thread;
    try {
        thread = std::thread([shared, host, file] {
            host->run(file.c_str());
            std::unique_lock<std::mutex> lock(shared->mu);
            shared->ended = true;
            if (!shared->abandoned) {
                shared->cv.notify_all();
                return;
            }
            lock.unlock();
            tasklog::warn("program: the script host given up after its stop has ended; it is closed now");
            if (host->close(kCloseSeconds) == 0) delete host;
        });
    } catch (const std::system_error&) {
        host->run(file.c_str());
        return true;
    }
    rc::compiler::RobotCompilerHelp* help = host->getRobotCompilerHelp();
    RTT::os::Nanos stopSeen = -1;
    std::unique_lock<std::mutex> lock(shared->mu);
    while (!shared->ended) {
        shared->cv.wait_for(lock, kHostPoll);
        if (shared->ended || getTaskStateCommand() != TSC_Stop) continue;
        // As the line hook does at its next event; a state inside a long
        // library call finds the flag at that call's next stop check.
        help->requestStop();
        const RTT::os::Nanos now = RTT::os::Clock::now();
        if (stopSeen < 0) stopSeen = now;
        if (now - stopSeen < kAbandonAfter) continue;
        std::shared_ptr<Task> self;
        if (std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher()) {
            for (const auto& t : dispatcher->getActiveListCopy())
                if (t.get() == this) self = t;
        }
        // Only the dispatcher's own task can outlive this run.
        if (!self) continue;
        // The host's thread destroys it once it learns it was given up.
        followCommandOn(nullptr);
        shared->abandoned = true;
        shared->keepAlive = std::move(self);
        lock.unlock();
        thread.detach();
        tasklog::warn("program \"{}\": the script host did not end within {} s of the stop and is given up; the "
                      "next program gets a new host",
                      programName, kAbandonSeconds);
        return false;
    }
    lock.unlock();
    thread.join();
    return true;
}

void RunProgramTask::createHost() {
    std::lock_guard<std::mutex> lock(compiler_mu);
    auto hook = [this](lua_State* L, lua_Debug* ar, rc::compiler::rsi_media* context) { clineFun(L, ar, context); };
    const ProgramHostLinks::StateFun pre = ProgramHostLinks::s_pre_open.load();
    std::function<void(lua_State*)> preFun;
    if (pre != nullptr) {
        preFun = pre;
    } else {
        static std::atomic<bool> said{false};
        tasklog::notAvailableOnce(said, "the \"property\" and \"component\" script libraries");
    }
    host_ = new rc::compiler::RobotCompiler(hook, &registerSysFun, preFun, nullptr);
    host_->getRobotCompilerHelp()->setQuietCheck(&RunProgramTask::quietCheck, this);
    host_->getRobotCompilerHelp()->setStopProbe(&stopAsked, this);
    compiler = host_;
    followCommandOn(host_->getRobotCompilerHelp());
}

void RunProgramTask::stateCommandSet() {
    hookInputs.announce();
    std::lock_guard<std::mutex> lock(attention_mu_);
    if (attentionHost_ == nullptr) return;
    // Read again under the lock: of two setters the later one to get here
    // announces the command that stays.
    const TaskStateCommand command = getTaskStateCommand();
    attentionHost_->setOwnerAttention(command == TSC_Pause || command == TSC_Stop);
}

void RunProgramTask::stoppedByRecord(const std::string& reason) {
    std::lock_guard<std::mutex> lock(failure_mu_);
    if (taskFailed_) return;
    taskFailed_ = true;
    taskFailure_ = reason;
}

void RunProgramTask::followCommandOn(rc::compiler::RobotCompilerHelp* host) {
    {
        std::lock_guard<std::mutex> lock(attention_mu_);
        attentionHost_ = host;
    }
    stateCommandSet();
}

void RunProgramTask::publishProgramName(const std::string& name, bool alsoRobotRecord) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    StatusSnapshot::s_data_block.currentProgram = name;
    if (alsoRobotRecord) GlobalValue::s_data_robot.currentProgram = name;
}

bool RunProgramTask::chooseFile(const std::string& programPath, std::string& file, bool& debugMode,
                                std::string& refusal) {
    if (!regularFile(programPath)) return false;
    debugMode = true;
    if (endsWith(programPath, ".lua") || endsWith(programPath, ".script")) {
        file = programPath;
        return true;
    }
    if (!endsWith(programPath, ".jspf")) return false;
    std::vector<std::string> names;
    BlockTranslation outcome = BlockTranslation::Translated;
    {
        // A stop during the translation of a large program ends it at the
        // next block; the host then runs the script that does nothing and
        // the run ends as any stopped one.
        const BlockStop::Scope stoppable(&stopAsked, this);
        file = rc::control::json2Lua(programPath, false, names, &debugMode, &outcome);
    }
    if (file.empty()) return false;
    if (const char* reason = refusalOf(outcome)) {
        refusal = refusedProgramDetail(programPath, reason);
        setErrorCode(reason);
        return false;
    }
    // The host is new: registering the program's variable names with it
    // cannot clash, so the variable-name check has nothing to refuse here.
    std::string clash;
    host_->checkProValueDefine(programName, names, clash);
    return true;
}

void RunProgramTask::refuseProgram(const std::string& detail) {
    raiseCompilerError(detail);
    // The reply's error text says why too, not only the error list.
    if (getErrorCode().empty()) setErrorCode(detail);
    // A host that never ran keeps its main state registered, so a close
    // could only time out; its destruction closes it.
    releaseHost(false);
    publishProgramName(std::string(), false);
    setToEnd(Error);
}

void RunProgramTask::releaseHost(bool ran) {
    if (host_ == nullptr) return;
    followCommandOn(nullptr);
    bool closed = true;
    if (ran && host_->close(kCloseSeconds) != 0) {
        std::printf("close error happened!\n");
        std::fflush(stdout);
        closed = false;
    }
    std::lock_guard<std::mutex> lock(compiler_mu);
    // A host whose states still run must outlive them: after a close that
    // timed out it is left to them rather than destroyed under them.
    if (closed) delete host_;
    host_ = nullptr;
    compiler = nullptr;
}

std::shared_ptr<SomeOneStopTask> RunProgramTask::endOfRunStop() {
    auto stop = std::make_shared<SomeOneStopTask>();
    // Filter entries are {sub, main, source}.
    stop->filters = {{MotionKind::kMoveSpeed, wireOf(TaskFamily::kMotion), Task::Program},
                     {MotionKind::kMoveSpeedJoint, wireOf(TaskFamily::kMotion), Task::Program},
                     {EnableForceControlTask::kKind.sub, EnableForceControlTask::kKind.main(), Task::Program}};
    stop->block.store(Task::Block);
    return stop;
}

void RunProgramTask::resetMotionOptions() {
    RobotService::call(endOfRunStop(), Task::Internal, -1, -1);

    // A new task of its class carries the offset switched off.
    auto userOffset = std::make_shared<SetCoordinateUserOffsetTask>();
    userOffset->setName("setCoordinateUserOffset");
    RobotService::call(userOffset, Task::Internal, -1, -1);
    submitOption("disableSpeedOptimization", "{}");
    submitOption("disableAccOptimization", "{}");
    submitOption("singlarityControl", R"({"active":false})");
    submitOption("disableMovePoseControl", "{}");
    submitOption("disableCombineMotion", "{}");
    // The first object each queue conveyor's sensor sees after the program
    // is taken without measuring its distance to the program's last one.
    // A re-arm the controller's full posts refuse is said in the log: no
    // peer asked for it, and the program's own end is no error.
    std::string refusal;
    if (CoordinateQControl* queue = GlobalValue::s_coord_q_control.load(std::memory_order_acquire);
        queue != nullptr && !queue->resetFirstSignal(&refusal))
        tasklog::warn("program end: the queue conveyors' sensors are not re-armed for the next first object: {}",
                      refusal);
    if (GlobalValue::s_path_track.load()) {
        auto trackOff = std::make_shared<DisableArcTrackTask>();
        trackOff->setName("disableArcTrack");
        RobotService::call(trackOff, Task::Internal, -1, -1);
    }
}

void RunProgramTask::waitLastMoves() {
    std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
    if (!dispatcher) return;
    while (dispatcher->findCertainTask(wireOf(TaskFamily::kMotion), -1) != nullptr) {
        const TaskStateCommand cmd = getTaskStateCommand();
        if (cmd == TSC_Stop) return;
        if (cmd == TSC_Pause) setTaskState(Paused);
        if (cmd == TSC_Resume) setTaskState(Running);
        RTT::os::Clock::sleepFor(kLastMovePoll);
    }
}

void RunProgramTask::endRun(bool failed) {
    ProgramRunState::setText(ProgramRunState::subprogram_code, std::string());
    ProgramRunState::setText(ProgramRunState::subprogram_name, std::string());
    ProgramRunState::setText(ProgramValues::s_subpro_error_tree, std::string());
    script_radio.store(1.0);
    setToEnd(failed ? Error : Finished);
}

// ---- Footprints and back-stepping ----

namespace {

// The move kinds a footprint can retrace (the task's sub-type).
enum FootprintMove : std::int32_t {
    kFootprintMovej = 2,
    kFootprintMovel = 3,
    kFootprintArc = 4,
    kFootprintTcp = 6,
    kFootprintSpline = 7,
    kFootprintMovejPose = 9,
    kFootprintMovej2 = 17,
    kFootprintMovejPose2 = 18,
};
constexpr int kStepBack = -1;

template <typename T>
const MoveData* moveDataAs(Task& task) {
    const auto* move = dynamic_cast<T*>(&task);
    return move != nullptr ? &move->data : nullptr;
}

// The move record of a motion task of a kind footprints retrace, else null.
const MoveData* footprintMoveData(Task& task) {
    switch (task.getSubtaskType()) {
        case kFootprintMovej: return moveDataAs<MovejTask>(task);
        case kFootprintMovej2: return moveDataAs<Movej2Task>(task);
        case kFootprintMovel: return moveDataAs<MovelTask>(task);
        case kFootprintMovejPose: return moveDataAs<MovejPoseTask>(task);
        case kFootprintMovejPose2: return moveDataAs<MovejPose2Task>(task);
        case kFootprintArc: return moveDataAs<MoveArcTask>(task);
        case kFootprintTcp: return moveDataAs<MoveTcpTask>(task);
        case kFootprintSpline: return moveDataAs<MoveSPLineTask>(task);
        default: return nullptr;
    }
}

template <std::size_t N, std::size_t M>
void copyFirst(const std::array<double, N>& from, std::array<double, M>& to) {
    for (std::size_t k = 0; k < N && k < M; ++k) to[k] = from[k];
}

// The tool-relative increment that undoes `increment`: the move goes to
// start * F(increment), so the way back is F(increment)^-1, not the negated
// numbers (they undo neither a rotation about two axes nor a translation
// combined with a rotation).
MovePose inverseIncrement(const MovePose& increment) {
    v::mbl::Vector6 forward;
    for (int k = 0; k < v::common::kCartesianAxes; ++k) forward[k] = increment[static_cast<std::size_t>(k)];
    const v::mbl::Vector6 back =
        v::mbl::Frame::fromCartVector(forward, v::mbl::XYZ_FIXED).Inverse().toCartVector(v::mbl::XYZ_FIXED);
    MovePose out{};
    for (int k = 0; k < v::common::kCartesianAxes; ++k) out[static_cast<std::size_t>(k)] = back[k];
    return out;
}

void fillPoseFootprint(const MoveData& d, const RunProgramTask::MotionStart& start, footprintStructure& f) {
    copyFirst(start.tcpPose, f.startPos);
    copyFirst(d.target_pose, f.targetPos);
    f.qNear = d.q_near;
    f.useQNear = d.use_q_near;
    f.startTcpOffset = start.toolOffset;
    f.startWobj = start.wobj;
    f.tool = d.tcp;
    f.useTcp = d.use_tcp;
    f.wobj = d.wobj;
    f.useWobj = d.use_wobj;
}

void fillFootprintMotion(const MoveData& d, const RunProgramTask::MotionStart& start, footprintStructure& f) {
    switch (f.moveType) {
        case kFootprintMovej:
        case kFootprintMovej2:
            f.startPos = start.joints;
            f.targetPos = d.target_pos;
            break;
        case kFootprintMovel:
        case kFootprintMovejPose:
        case kFootprintMovejPose2:
            fillPoseFootprint(d, start, f);
            break;
        case kFootprintArc:
            fillPoseFootprint(d, start, f);
            f.viaPose = d.cross_pose;
            f.arcMode = d.mode;
            break;
        case kFootprintTcp:
            copyFirst(inverseIncrement(d.target_pose), f.startPos);
            copyFirst(d.target_pose, f.targetPos);
            break;
        case kFootprintSpline:
            f.path = d.pose_data;
            f.reversePath.assign(d.pose_data.rbegin(), d.pose_data.rend());
            f.reversePath.push_back(start.tcpPose);
            f.startTcpOffset = start.toolOffset;
            f.startWobj = start.wobj;
            f.tool = d.tcp;
            f.useTcp = d.use_tcp;
            f.wobj = d.wobj;
            f.useWobj = d.use_wobj;
            break;
        default:
            return;
    }
    f.moveVel = d.vel;
    f.moveAcc = d.acc;
}

// A fresh move task of the footprint's kind, or null for another kind.
std::shared_ptr<Task> newFootprintMove(std::int32_t moveType, MoveData*& data) {
    auto make = [&data](auto task) -> std::shared_ptr<Task> {
        data = &task->data;
        return task;
    };
    switch (moveType) {
        case kFootprintMovej: return make(std::make_shared<MovejTask>());
        case kFootprintMovej2: return make(std::make_shared<Movej2Task>());
        case kFootprintMovel: return make(std::make_shared<MovelTask>());
        case kFootprintMovejPose: return make(std::make_shared<MovejPoseTask>());
        case kFootprintMovejPose2: return make(std::make_shared<MovejPose2Task>());
        case kFootprintArc: return make(std::make_shared<MoveArcTask>());
        case kFootprintTcp: return make(std::make_shared<MoveTcpTask>());
        case kFootprintSpline: return make(std::make_shared<MoveSPLineTask>());
        default: return nullptr;
    }
}

// The move that replays the footprint (forward) or retraces it (backward).
std::shared_ptr<Task> footprintMove(const footprintStructure& f, bool forward) {
    MoveData* d = nullptr;
    std::shared_ptr<Task> task = newFootprintMove(f.moveType, d);
    if (!task) return task;
    const std::array<double, v::common::kRecordJoints>& end = forward ? f.targetPos : f.startPos;
    switch (f.moveType) {
        case kFootprintMovej:
        case kFootprintMovej2:
            d->target_pos = end;
            break;
        case kFootprintArc:
            d->cross_pose = f.viaPose;
            d->mode = f.arcMode;
            [[fallthrough]];
        case kFootprintMovel:
        case kFootprintMovejPose:
        case kFootprintMovejPose2:
            copyFirst(end, d->target_pose);
            d->tcp = f.tool;
            d->wobj = f.wobj;
            d->use_tcp = f.useTcp;
            d->use_wobj = f.useWobj;
            d->use_q_near = false;
            break;
        case kFootprintTcp:
            copyFirst(end, d->target_pose);
            break;
        case kFootprintSpline:
            d->pose_data = forward ? f.path : f.reversePath;
            if (forward) {
                d->tcp = f.tool;
                d->wobj = f.wobj;
            } else {
                // The start pose was taken with the tool and work object
                // active then.
                d->tcp.clear();
                d->tcp.bias = f.startTcpOffset;
                d->wobj.clear();
                d->wobj.bias = f.startWobj;
            }
            d->use_tcp = f.useTcp;
            d->use_wobj = f.useWobj;
            break;
        default:
            break;
    }
    d->vel = f.moveVel;
    d->acc = f.moveAcc;
    d->rad = 0.0;
    task->block.store(Task::SelfFollowed);
    task->lineCode = f.taskLineCode;
    return task;
}

void raiseNoOlderFootprint() {
    const std::string title = Globalization::T("No nodes on the front");
    const RCError err(0, 0, RunProgramTask::kNoFootprintNumber, title.c_str(), "", RCError::NONE, true, false, "", 0,
                      false);
    (void)err;
}

}  // namespace

void RunProgramTask::recordTaskFootprints(std::shared_ptr<Task> task, std::string prevLineCode, std::string curLineCode,
                                          int luaLine) {
    if (!task || !inFamily(task->getMainTaskType(), TaskFamily::kMotion)) return;
    footprintStructure f;
    f.moveType = task->getSubtaskType();
    f.prevLineCode = std::move(prevLineCode);
    f.curLineCode = std::move(curLineCode);
    f.luaLine = luaLine;
    f.taskLineCode = task->lineCode;
    if (const MoveData* d = footprintMoveData(*task)) fillFootprintMotion(*d, motionStart, f);
    footprints.push_front(std::move(f));
    const std::size_t limit = footprintLimit > 0 ? static_cast<std::size_t>(footprintLimit) : 0;
    while (footprints.size() > limit) footprints.pop_back();
}

std::shared_ptr<Task> RunProgramTask::backStepRun(int direction, std::string& lineCode, int& luaLine) {
    const auto size = static_cast<std::int32_t>(footprints.size());
    // The list is not changed while the program is halted; a position left
    // from a longer list is not read.
    if (backStepPosition >= size) backStepPosition = size - 1;
    if (direction == kStepBack) {
        if (lastStepDirection != kStepBack) {
            // The first step back only shows the motion the next one retraces.
            lastStepDirection = kStepBack;
            const std::int32_t next = backStepPosition + 1;
            if (next < size) lineCode = footprints[static_cast<std::size_t>(next)].curLineCode;
            return nullptr;
        }
        ++backStepPosition;
        if (backStepPosition >= size) {
            backStepPosition = size - 1;
            if (size > 0) lineCode = footprints.back().prevLineCode;
            raiseNoOlderFootprint();
            return nullptr;
        }
        const footprintStructure& f = footprints[static_cast<std::size_t>(backStepPosition)];
        lineCode = f.prevLineCode;
        luaLine = f.luaLine;
        return footprintMove(f, false);
    }
    if (direction != lastStepDirection) {
        // The first step forward only shows the motion the next one replays.
        lastStepDirection = direction;
        if (backStepPosition >= 0) lineCode = footprints[static_cast<std::size_t>(backStepPosition)].curLineCode;
        return nullptr;
    }
    if (backStepPosition < 0) return nullptr;
    const footprintStructure& f = footprints[static_cast<std::size_t>(backStepPosition)];
    --backStepPosition;
    if (backStepPosition >= 0) lineCode = footprints[static_cast<std::size_t>(backStepPosition)].curLineCode;
    luaLine = f.luaLine;
    return footprintMove(f, true);
}

}  // namespace rc::control
