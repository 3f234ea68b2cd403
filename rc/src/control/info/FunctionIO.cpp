/*
 * Turns edges on function inputs into tasks or flag changes, and writes robot and program states
 * to function outputs. A ChannelSet supplies the channel counts, the access functions and the task
 * source, so the same logic can serve different banks of channels. Each pass handles inputs before
 * outputs, using one project setting for both, and an input's type is looked up when its edge
 * occurs. Requests for reduced speed are counted across all instances, because they share one flag
 * in the live robot data.
 */
#include "control/info/FunctionIO.h"

#include <algorithm>
#include <atomic>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/System.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/force/HandTeachTasks.h"
#include "control/task/motion/MoveTeachTask.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/EnableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOnTask.h"
#include "control/task/system/ShutDownTask.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

namespace {

// Program and robot states (the output type codes share some names).
constexpr int kStateStopped = 0;
constexpr int kStateRunning = 2;
constexpr int kStatePaused = 3;
constexpr int kSafetyRun = 5;
constexpr int kManualMode = 0;
constexpr const char* kProgramFolder = "program/";
constexpr const char* kNoProgram = "No program is currently loaded";
constexpr const char* kBadProgramName = "Function IO program name is not a program of the project";
// Sub type 0 or less matches any sub type in an abort filter.
constexpr std::int32_t kAnySub = -1;
constexpr std::int32_t kAny = -1;

template <typename T>
T entry(const std::vector<T>& list, int k, T fallback) {
    // The lists come from the project and may be shorter than the channel count. With 8 output
    // types, channel 10 gets the fallback 0, which outputValue leaves unwritten.
    return k >= 0 && static_cast<std::size_t>(k) < list.size() ? list[static_cast<std::size_t>(k)] : fallback;
}

// Says once per process that a task this build has no class for is not
// available, and gives nothing to submit.
std::shared_ptr<Task> byName(const char* name, std::atomic<bool>& said) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    // The flag is touched only when creation fails, and exchange lets a single caller log even if
    // two fail together. Each task name needs its own flag, or the first name reported would
    // silence the others.
    if (!task && !said.exchange(true)) logNotAvailable(std::string("Function input task \"") + name + "\"");
    return task;
}

// The program run request of a program path relative to the project; the
// path goes through the JSON writer, so any text stays one string.
std::shared_ptr<Task> runProgramTask(const std::string& path) {
    static std::atomic<bool> said{false};
    std::shared_ptr<Task> task = byName("runProg", said);
    if (!task) return task;
    // For the path program/demo this builds
    // {"task":"runProg","id":0,"req":{"name":"program/demo"}}, which the task then parses as a
    // request.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("task");
    w.String("runProg");
    w.Key("id");
    w.Int(0);
    w.Key("req");
    w.StartObject();
    w.Key("name");
    w.String(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
    w.EndObject();
    w.EndObject();
    try {
        task->fromString(buffer.GetString());
    } catch (const std::exception&) {
        // A request the task cannot parse becomes null, and runOrResume then submits nothing.
        return nullptr;
    }
    return task;
}

// A channel's program name names a file inside the project's program folder
// (no absolute name, no "..", no link out of it).
bool programInProject(const std::string& name) {
    std::string project;
    // If the project's folder cannot be determined, the name counts as outside it and the run is
    // refused.
    if (!DocumentFolders::projectFolder(FileSystem::getInstance()->getSystemSetting()->getProject(), project))
        return false;
    std::string path;
    return FileOperation::confinePath(project + "/" + kProgramFolder, name, path);
}

// These small functions give the project's getters the signatures that ChannelSet's function
// pointers expect. The channel number is not checked in them; the loops in inputStep and
// outputStep keep it below the set's counts.
std::vector<std::int32_t> digitalInputTypes(const ProjectSetting& s) { return s.getFunDigitalIOInput(); }
std::vector<std::string> digitalPrograms(const ProjectSetting& s) { return s.getFunIOInputProgram(); }
std::vector<std::int32_t> digitalOutputTypes(const ProjectSetting& s) { return s.getFunDigitalIOOutput(); }
std::uint8_t digitalInput(int k) {
    const StatusBank<std::uint8_t> in = statusFlags(StatusSnapshot::s_data_block, StatusField::FunctionDigitalIn);
    return relaxedLoad(in[static_cast<std::size_t>(k)]);
}
void digitalOutput(int k, bool v) {
    relaxedStore(StatusSnapshot::s_fun_digital_output[static_cast<std::size_t>(k)], static_cast<std::uint8_t>(v ? 1 : 0));
}
bool digitalPermitted(const ManualAutoModeConfig& c, int mode) {
    // Entry 0 holds the permission for manual mode and entry 1 the one for every other mode.
    return c.fun_io_run_resume_program_active[mode == kManualMode ? 0 : 1];
}

}  // namespace

FunctionIO::ChannelSet FunctionIO::digitalSet() {
    ChannelSet set;
    // Both counts are taken from the size of the function output array.
    set.inputs = static_cast<int>(StatusSnapshot::s_fun_digital_output.size());
    set.outputs = set.inputs;
    set.source = Task::FunctionInput;
    set.refusal = "Function IO is not allowed to run program in current operation mode";
    set.abortBlock = Task::NonBlock;
    set.notPoweredBelow = 5;  // Start to Poweroff
    set.inputValue = &digitalInput;
    set.inputTypes = &digitalInputTypes;
    set.programs = &digitalPrograms;
    set.outputTypes = &digitalOutputTypes;
    set.writeOutput = &digitalOutput;
    set.permitted = &digitalPermitted;
    return set;
}

// Works on the digital and the register outputs alike, whichever set's input asked for it.
// outputValue has no case for kMotionAborted, so the cyclic output step does not reset these
// outputs by itself.
void FunctionIO::clearAbortIndications() {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    if (setting) {
        const std::vector<std::int32_t> digital = setting->getFunDigitalIOOutput();
        for (std::size_t k = 0; k < StatusSnapshot::s_fun_digital_output.size(); ++k)
            if (entry(digital, static_cast<int>(k), 0) == kMotionAborted)
                relaxedStore(StatusSnapshot::s_fun_digital_output[k], std::uint8_t{0});
        const std::vector<std::int32_t> registers = setting->getFunRegisterOutput();
        auto& out = StatusSnapshot::s_data_block.funBoolRegisterOutputs;
        for (std::size_t k = 0; k < out.size(); ++k)
            if (entry(registers, static_cast<int>(k), 0) == kMotionAborted) relaxedStore(out[k], std::uint8_t{0});
    }
    // Done even when no project setting is loaded.
    relaxedStore(GlobalValue::s_data_robot.reduceModeInput, false);
}

FunctionIO::FunctionIO(ChannelSet set) : set_(set) {
    // Channel numbers index the detectors and the held bits directly, so a count outside 0 to
    // kMaxChannels must not get past this point.
    set_.inputs = std::clamp(set_.inputs, 0, kMaxChannels);
    set_.outputs = std::clamp(set_.outputs, 0, kMaxChannels);
    for (EdgeTrigger<bool>& d : detectors_) {
        d.mode = EdgeTrigger<bool>::kBoth;
        d.rise_confirmations = 1;
        d.fall_confirmations = 1;
    }
}

// Number of channels, over all instances, that currently hold reduced speed. With two holders the
// first release leaves the shared flag set and the second clears it.
std::atomic<int> FunctionIO::s_reducedHolders{0};

// Gives back whatever this instance still holds; otherwise the shared count could never return to
// 0 and the flag would stay set.
FunctionIO::~FunctionIO() {
    for (int k = 0; k < kMaxChannels; ++k) releaseReducedSpeed(k);
}

void FunctionIO::holdReducedSpeed(int channel) {
    const auto bit = static_cast<std::size_t>(channel);
    // The bit makes the count go up once per channel however often this is called, which keeps it
    // in step with the single decrement on release.
    if (!reducedHeld_.test(bit)) {
        reducedHeld_.set(bit);
        s_reducedHolders.fetch_add(1);
    }
    relaxedStore(GlobalValue::s_data_robot.reduceModeInput, true);
}

void FunctionIO::releaseReducedSpeed(int channel) {
    const auto bit = static_cast<std::size_t>(channel);
    // Makes the call harmless for a channel that holds nothing, so inputStep can make it on every
    // fall without knowing the type.
    if (!reducedHeld_.test(bit)) return;
    reducedHeld_.reset(bit);
    // fetch_sub returns the count before the decrement, so 1 means that this was the last holder.
    if (s_reducedHolders.fetch_sub(1) == 1) relaxedStore(GlobalValue::s_data_robot.reduceModeInput, false);
}

void FunctionIO::pass(FunctionIOEnvironment& env) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    // Without a project the detectors are not fed either, so the priming pass waits until a
    // setting is there.
    if (!setting) return;
    // Inputs go first so that an immediate effect, such as the reduced-speed flag, shows on an
    // output in the same pass.
    inputStep(env, *setting);
    outputStep(env, *setting);
}

// ---- inputs ----------------------------------------------------------------

void FunctionIO::inputStep(FunctionIOEnvironment& env, const ProjectSetting& setting) {
    std::vector<std::int32_t> types;
    // The getter returns a whole vector, so it is called at the first edge of a pass and not at
    // all in a quiet one.
    bool typesRead = false;
    // The first pass only teaches the detectors the present levels. An input that is already on at
    // start is not a rise and must go off and on again to trigger its action.
    const bool first = !primed_;
    primed_ = true;
    for (int k = 0; k < set_.inputs; ++k) {
        // Every detector is fed on every pass, before anything can skip the channel; a missed
        // sample would leave it comparing with an old level.
        const int edge = detectors_[static_cast<std::size_t>(k)](set_.inputValue(k) != 0);
        if (first || edge == EdgeTrigger<bool>::kNone) continue;
        // Whatever the channel's type is now: a reduced-speed input lets go
        // on its fall even when its type changed while it was held.
        if (edge == EdgeTrigger<bool>::kFall) releaseReducedSpeed(k);
        if (!typesRead) {
            types = set_.inputTypes(setting);
            typesRead = true;
        }
        act(env, setting, k, entry(types, k, 0), edge);
    }
}

// Most types act on the rise alone, so a pulse is enough. Hand guiding, position recording, moving
// home and aborting motions also act on the fall, which ends or undoes what the rise began.
void FunctionIO::act(FunctionIOEnvironment& env, const ProjectSetting& setting, int channel, int type, int edge) {
    // Tasks carry the channel number counted from 1: channel 0 is submitted as index 1.
    const int index = channel + 1;
    const bool rise = edge == EdgeTrigger<bool>::kRise;
    auto submit = [&](std::shared_ptr<Task> task) {
        // byName gives null for a task that cannot be created, so null is dropped here for every
        // case.
        if (task) env.submitTask(std::move(task), set_.source, index);
    };
    switch (type) {
        case kRunProgram:
            if (rise) runOrResume(env, setting, channel);
            break;
        case kPause:
            if (!rise) break;
            // Cleared before the pause is submitted, as connectionLossTask does for a lost field
            // bus.
            GlobalValue::s_ss2_pause = false;
            submit(std::make_shared<PauseTask>());
            break;
        case kStop:
            if (rise) submit(std::make_shared<StopTask>());
            break;
        case kHandGuide:
            if (rise) {
                handGuide(env, channel);
            } else {
                // handGuide starts one of two tasks depending on active_space. That setting may
                // have changed since the rise, so the stop names both kinds instead of reading it
                // again.
                auto stop = std::make_shared<SomeOneStopTask>();
                stop->filters.push_back(TaskFilter{kHandGuidingKind.sub, kHandGuidingKind.main(), kAny});
                stop->filters.push_back(TaskFilter{kSensorHandTeachKind.sub, kSensorHandTeachKind.main(), kAny});
                submit(std::move(stop));
            }
            break;
        case kCollisionReset:
            if (rise) {
                // Static, so the message appears once even when several instances have such a
                // channel.
                static std::atomic<bool> said{false};
                submit(byName("collisionReset", said));
            }
            break;
        case kPowerOn:
            if (rise) submit(std::make_shared<PowerOnTask>());
            break;
        case kEnable:
            if (rise) submit(std::make_shared<EnableTask>());
            break;
        case kDisable:
            if (rise) submit(std::make_shared<DisableTask>());
            break;
        case kPowerOff:
            if (rise) submit(std::make_shared<PowerOffTask>());
            break;
        case kShutDown:
            if (rise) submit(std::make_shared<ShutDownTask>());
            break;
        case kRecordPosition:
            // Follows the level of the input: true from the rise until the fall.
            GlobalValue::s_record_pos = rise;
            break;
        case kMoveHome:
            if (rise) {
                moveHome(env, setting, channel);
            } else {
                // The input works as a hold-to-run button: letting go stops the manual move.
                submit(std::make_shared<StopManualMoveTask>());
            }
            break;
        case kAbortMotions:
            if (rise) {
                auto abort = std::make_shared<SomeOneAbortTask>();
                // The filter fixes the family and leaves the sub type open, so it covers every
                // kind of motion task.
                abort->filters.push_back(TaskFilter{kAnySub, wireOf(TaskFamily::kMotion), kAny});
                abort->block = static_cast<Task::BlockType>(set_.abortBlock);
                submit(std::move(abort));
            } else {
                clearAbortIndications();
            }
            break;
        case kReducedSpeed:
            // There is no fall branch here because inputStep has already released the channel
            // before calling act.
            if (rise) holdReducedSpeed(channel);
            break;
        default:
            break;
    }
}

// A stopped program is started and a paused one resumed; in any other program state the input does
// nothing and no refusal is recorded.
void FunctionIO::runOrResume(FunctionIOEnvironment& env, const ProjectSetting& setting, int channel) {
    const int mode = relaxedLoad(statusValue(GlobalValue::s_data_robot, StatusField::OperationMode));
    const bool permitted = set_.permitted(setting.getManualAutoModeConfig(), mode);
    const int program = GlobalValue::s_state_program.load();
    if (program == kStateStopped) {
        const std::string name = entry(set_.programs(setting), channel, std::string());
        // A channel without its own name runs the project's current program, whose path is used as
        // it stands. A channel name such as demo becomes program/demo.
        const std::string path = name.empty() ? setting.getCurrentProgram() : kProgramFolder + name;
        // A channel name always adds text to the folder, so a bare folder path can only come from
        // the current program setting.
        if (path == kProgramFolder || path.empty()) {
            refuse(kNoProgram);
            return;
        }
        if (!name.empty() && !programInProject(name)) {
            refuse(kBadProgramName);
            return;
        }
        // Checked after the name, so with no program loaded the operator reads that message even
        // in a mode that forbids running.
        if (!permitted) {
            refuse(set_.refusal);
            return;
        }
        if (std::shared_ptr<Task> task = runProgramTask(path)) env.submitTask(std::move(task), set_.source, channel + 1);
    } else if (program == kStatePaused) {
        if (!permitted) {
            refuse(set_.refusal);
            return;
        }
        env.submitTask(std::make_shared<ResumeTask>(), set_.source, channel + 1);
    }
}

void FunctionIO::moveHome(FunctionIOEnvironment& env, const ProjectSetting& setting, int channel) {
    // Needs a stopped program, an enabled robot and the safety state kSafetyRun. If one of them is
    // missing, the request ends without a task or a refusal record.
    if (GlobalValue::s_state_program.load() != kStateStopped ||
        GlobalValue::s_state_robot.load() != robot_state::kEnable || GlobalValue::s_state_safety.load() != kSafetyRun)
        return;
    auto move = std::make_shared<MovejTask>();
    // The count is limited to the size of the task's target array, which both loops below index
    // directly.
    const int joints = std::clamp(GlobalValue::s_joint_count.load(), 0, static_cast<int>(move->data.target_pos.size()));
    const int controllerType = GlobalValue::s_controller_type.load();
    // Controller type 0 takes the home position from the project's initial point, types 1 and 2
    // from the saved safety configuration.
    if (controllerType == 0) {
        // A shorter initial point leaves the joints beyond it as the task has them.
        const std::vector<double> init = setting.getInitPoint();
        for (int j = 0; j < joints && static_cast<std::size_t>(j) < init.size(); ++j)
            move->data.target_pos[static_cast<std::size_t>(j)] = init[static_cast<std::size_t>(j)];
    } else if (controllerType == 1 || controllerType == 2) {
        const Safety5in1::SafetyConfigParam saved = FileSystem::getInstance()->getSafety5in1()->getSafetyConfig();
        for (int j = 0; j < joints && static_cast<std::size_t>(j) < saved.home_joint_position.size(); ++j)
            move->data.target_pos[static_cast<std::size_t>(j)] = saved.home_joint_position[static_cast<std::size_t>(j)];
    }
    move->data.vel = kHomeSpeed;
    move->data.acc = kHomeAcceleration;
    move->data.rad = 0.0;
    env.submitTask(std::move(move), set_.source, channel + 1);
}

void FunctionIO::handGuide(FunctionIOEnvironment& env, int channel) {
    if (GlobalValue::s_handteach_param.active_space == 1) {
        // Cartesian hand guiding, with the settings' directions, levels and
        // frame.
        env.submitTask(SensorHandTeachTask::fromSettings(GlobalValue::s_handteach_param), set_.source, channel + 1);
        // Only one of the two hand-guiding tasks may be submitted per rise.
        return;
    }
    env.submitTask(std::make_shared<MoveTeachTask>(), set_.source, channel + 1);
}

void FunctionIO::refuse(const char* message) const {
    // Kept in a local string because the pointer passed on the next line must stay valid while the
    // record is built.
    const std::string text = Globalization::T(message);
    // Constructing the temporary is the whole effect: the constructor puts a copy into the error
    // ring, which is drained later.
    RCError(0, 0, kRefusalNumber, text.c_str(), "", RCError::PAUSE, true, false, "", 0, false);
}

// ---- outputs ---------------------------------------------------------------

void FunctionIO::outputStep(FunctionIOEnvironment& env, const ProjectSetting& setting) {
    // Read on every pass, unlike the input types, because the outputs are refreshed cyclically; a
    // changed assignment takes effect at the next pass.
    const std::vector<std::int32_t> types = set_.outputTypes(setting);
    for (int k = 0; k < set_.outputs; ++k) {
        bool value = false;
        // When outputValue returns false the output is not written at all, so a value set by
        // another writer survives.
        if (outputValue(env, entry(types, k, 0), value)) set_.writeOutput(k, value);
    }
}

// Sets value only when it returns true. Some states come from the published snapshot and others
// from the live robot data or the global state values, so two outputs of one pass can reflect
// slightly different moments.
bool FunctionIO::outputValue(FunctionIOEnvironment& env, int type, bool& value) const {
    const DataBlock& snap = StatusSnapshot::s_data_block;
    const DataBlock& live = GlobalValue::s_data_robot;
    const int robot = GlobalValue::s_state_robot.load();
    const int program = GlobalValue::s_state_program.load();
    switch (type) {
        case kReadyToRun: value = robot == robot_state::kEnable && program == kStateStopped; return true;
        case kProgramRunning: value = program == kStateRunning; return true;
        case kProgramPaused: value = program == kStatePaused; return true;
        case kProgramStopped: value = program == kStateStopped; return true;
        case kProfinetLost: value = !env.profinetConnected(); return true;
        case kAtHome: value = relaxedLoad(statusFlag(live, StatusField::AtHome)); return true;
        case kCollision: value = relaxedLoad(statusFlag(snap, StatusField::CollisionState)); return true;
        // Any non-zero mode counts as automatic, matching digitalPermitted, which singles out
        // manual mode as 0.
        case kAutoMode: value = relaxedLoad(statusValue(snap, StatusField::OperationMode)) != 0; return true;
        case kNotPowered:
            // The limit itself no longer counts: with the digital set's 5, state 4 turns the
            // output on and state 5 turns it off.
            value = relaxedLoad(statusValue(snap, StatusField::RobotState)) < set_.notPoweredBelow;
            return true;
        case kNotEnabled:
            value = relaxedLoad(statusValue(snap, StatusField::RobotState)) < robot_state::kEnable;
            return true;
        case kMoving: value = relaxedLoad(statusFlag(live, StatusField::Moving)); return true;
        case kEthernetLost: value = !env.ethernetConnected(); return true;
        case kSafetyPower: value = env.safetyPowerStatus() != 0; return true;
        case kHandGuiding: value = relaxedLoad(statusFlag(live, StatusField::HandGuiding)); return true;
        // Reads the shared flag, so the output shows a request held by any channel of any
        // instance.
        case kReducedSpeedRequested: value = relaxedLoad(live.reduceModeInput); return true;
        default: return false;  // 0, 1, 16 and above 17: another writer's, or nobody's
    }
}

}  // namespace rc::control
