// The admission filter: one ordered table of rules. A rule applies to a
// (main, sub) type (-1 for any); the first applicable rule whose condition
// holds decides: it raises its error record, performs its program-state
// write and admits, refuses (end 7) or finishes (end 4) the task. A task that
// no rule decides is admitted. Every refusing rule names its reason: the
// rule's own record says it, or TaskRefusal records it.
#include <atomic>
#include <mutex>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/ProgramStepRun.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskLog.h"
#include "control/task/TaskRefusal.h"

namespace rc {
namespace control {

namespace {

std::atomic<TaskDispatcher::AdmissionInputsReader> g_inputsReader{&TaskDispatcher::readAdmissionInputs};

struct Ctx {
    TaskDispatcher& d;
    Task& task;
    AdmissionInputs in;
    int main;
    int sub;
    int source;

    int prog() const { return GlobalValue::s_state_program.load(); }
    bool listed(TaskFamily f, int s) const { return d.findCertainTask(wireOf(f), s) != nullptr; }
    bool releasedSwitch() const {
        return in.enablingDeviceConfigured && in.operationMode == 0 && !in.enablingInput && !in.simulation;
    }
};

enum class Outcome { Admit, Refuse, Finish };
enum class Record { None, NotEnabled, SafetyState, EnablingSwitch };

using F = TaskFamily;
// A rule for every family, or for every kind of its family.
constexpr TaskFamily kAnyFamily{};  // 0: no family has it
constexpr int kAnySub = -1;

struct Rule {
    TaskFamily family;
    int sub;
    bool (*when)(const Ctx&);
    Outcome outcome;
    Record record;
    void (*effect)(const Ctx&);  // program-state write or other action; may be null
    const char* reason;          // a refusal's reason, as the user reads it; null for the others
};

bool always(const Ctx&) { return true; }
bool sourceIn(int s, std::initializer_list<int> set) {
    for (int v : set)
        if (v == s) return true;
    return false;
}
void setProgram(int v) { GlobalValue::s_state_program.store(v); }

// A stop the controller gives on its own account (an error record's stop
// reaction, a zone's stop): it carries the reason its moves end with.
bool controllersOwnStop(const Ctx& c) {
    const auto* stop = dynamic_cast<const StopTask*>(&c.task);
    return stop != nullptr && stop->moveReason != nullptr;
}

// The controller's own pause (an error record's pause reaction).
PauseTask* controllersOwnPause(const Ctx& c) {
    auto* pause = dynamic_cast<PauseTask*>(&c.task);
    return pause != nullptr && pause->controllersOwn ? pause : nullptr;
}

// A run request refused while a program runs carries its step commands to
// the running program before it ends.
void copyStepRunFields(const Ctx& c) {
    const TaskDispatcher::TaskPtr running = c.d.findCertainTask(kProgramRunKind.main(), kProgramRunKind.sub);
    auto* to = dynamic_cast<ProgramStepRun*>(running.get());
    const auto* from = dynamic_cast<const ProgramStepRun*>(&c.task);
    if (to == nullptr || from == nullptr) return;
    to->takeStepRun(from->requestedStepRunMode(), from->requestedStepRunIndex());
}

// clang-format off
const Rule kRules[] = {
    // Control-mode gate, for every task.
    {kAnyFamily, kAnySub, [](const Ctx& c) { return c.in.controlMode == 1 && !sourceIn(c.source, {0, 5, 8, 14}) && !inFamily(c.main, F::kMode); }, Outcome::Refuse, Record::None, nullptr, "Control mode is SRCI: only the web interface and the SRCI link command the robot"},
    {kAnyFamily, kAnySub, [](const Ctx& c) { return c.in.controlMode == 1 && c.source == 0 && (inFamily(c.main, F::kPower) || inFamily(c.main, F::kMotion) || inFamily(c.main, F::kProgram)); }, Outcome::Refuse, Record::None, nullptr, "Control mode is SRCI: the web interface may not power, move or run programs"},
    {kAnyFamily, kAnySub, [](const Ctx& c) { return c.in.controlMode == 1 && c.source == 0 && inFamily(c.main, F::kManagement) && c.sub >= ManagementKind::kFirstCoordFrame && c.sub <= ManagementKind::kLastCoordFrame; }, Outcome::Refuse, Record::None, nullptr, "Control mode is SRCI: the web interface may not change this setting"},
    {kAnyFamily, kAnySub, [](const Ctx& c) { return c.in.controlMode == 1 && c.source == 0 && inFamily(c.main, F::kParam) && (c.sub == ParamKind::kChangeSpeed || c.sub == ParamKind::kChangeJogSpeed); }, Outcome::Refuse, Record::None, nullptr, "Control mode is SRCI: the web interface may not change this setting"},
    {kAnyFamily, kAnySub, [](const Ctx& c) { return c.in.controlMode == 0 && c.source == 14; }, Outcome::Refuse, Record::None, nullptr, "Control mode is not SRCI: the SRCI link may not command the robot"},

    // Motion.
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.source == 1; }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.in.robotState != 6; }, Outcome::Refuse, Record::NotEnabled, nullptr, "Robot is not enabled"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.in.safetyState != 5 && c.in.safetyState != 6 && c.in.safetyState != 12; }, Outcome::Refuse, Record::SafetyState, nullptr, "Safety state does not allow motion"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.in.zoneInterlock; }, Outcome::Refuse, Record::None, nullptr, "The robot is inside an interference zone whose input is set"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.prog() != 3 && (c.source == 6 || c.source == 14) && c.d.findMoveTaskState(Task::Interrupt) != nullptr && !c.listed(F::kMotion, MotionKind::kServoMove); }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.sub != MotionKind::kServoMove && c.listed(F::kMotion, MotionKind::kServoMove); }, Outcome::Refuse, Record::None, nullptr, "A servo move is running"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.prog() != 0 && c.prog() != 3 && c.sub != MotionKind::kServoMove && c.sub != MotionKind::kMoveSpeed; }, Outcome::Refuse, Record::None, nullptr, "A program or another move is running"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.in.safetyState == 6 && (c.sub != MotionKind::kMoveJog || c.in.jogType == 1); }, Outcome::Refuse, Record::None, nullptr, "Safety state is Recovery: only joint jogging is allowed"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.in.collision; }, Outcome::Refuse, Record::None, nullptr, "A collision was detected and is not reset"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.releasedSwitch() && c.sub != MotionKind::kBrakeTest; }, Outcome::Refuse, Record::EnablingSwitch, nullptr, "3-position enable button need to be triggered to continue the operation"},
    {F::kMotion, kAnySub, [](const Ctx& c) { return c.sub == MotionKind::kMoveJog && ((c.in.controlMode != 1 && c.in.operationMode == 1) || (c.prog() != 0 && c.prog() != 3)); }, Outcome::Refuse, Record::None, nullptr, "Jogging is not allowed in automatic mode or while a program runs"},
    {F::kMotion, kAnySub, always, Outcome::Admit, Record::None, [](const Ctx&) { setProgram(5); }, nullptr},

    // Power.
    // A power-off under way has not left the powered states yet: "already on" would be undone by it.
    {F::kPower, PowerKind::kPowerOn, [](const Ctx& c) { return c.listed(F::kPower, PowerKind::kPowerOff); }, Outcome::Refuse, Record::None, nullptr, "A power-off is still in progress"},
    {F::kPower, PowerKind::kPowerOn, [](const Ctx& c) { return c.in.robotState == 5 || c.in.robotState == 6 || c.in.robotState > 7; }, Outcome::Finish, Record::None, nullptr, nullptr},
    {F::kPower, PowerKind::kPowerOn, [](const Ctx& c) { return c.listed(F::kPower, PowerKind::kPowerOn) || c.listed(F::kPower, PowerKind::kPowerOff); }, Outcome::Refuse, Record::None, nullptr, "A power-on or power-off is still in progress"},
    {F::kPower, PowerKind::kPowerOff, [](const Ctx& c) { return c.listed(F::kPower, PowerKind::kPowerOff) || c.listed(F::kPower, PowerKind::kEnable); }, Outcome::Refuse, Record::None, nullptr, "A power-off or enable is still in progress"},
    {F::kPower, PowerKind::kPowerOff, [](const Ctx& c) { return c.in.robotState <= 4; }, Outcome::Finish, Record::None, nullptr, nullptr},
    {F::kPower, PowerKind::kEnable, [](const Ctx& c) { return c.in.robotState == 6; }, Outcome::Finish, Record::None, nullptr, nullptr},
    {F::kPower, PowerKind::kEnable, [](const Ctx& c) { return c.in.robotState == 5; }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kPower, PowerKind::kEnable, always, Outcome::Refuse, Record::None, nullptr, "Robot is not powered on"},
    {F::kPower, PowerKind::kDisable, [](const Ctx& c) { return c.in.robotState == 6; }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kPower, PowerKind::kDisable, always, Outcome::Finish, Record::None, nullptr, nullptr},

    // Task control.
    // Not every task that moves the arm writes the program state (a
    // tele-robotics stream, force-control mode): the controller's own stop
    // reaches what is listed up to its cause with no program running too.
    // It writes no "stopping" where nothing held the state; its end writes
    // what is left.
    {F::kTaskControl, TaskControlKind::kStop, [](const Ctx& c) { return c.prog() == 0 && controllersOwnStop(c); }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kTaskControl, TaskControlKind::kStop, [](const Ctx& c) { return c.prog() == 0; }, Outcome::Refuse, Record::None, nullptr, "No program is running"},
    {F::kTaskControl, TaskControlKind::kStop, [](const Ctx& c) { return c.prog() == 1; }, Outcome::Refuse, Record::None, nullptr, "The program is already stopping"},
    {F::kTaskControl, TaskControlKind::kStop, always, Outcome::Admit, Record::None, [](const Ctx&) { setProgram(1); }, nullptr},
    {F::kTaskControl, TaskControlKind::kPause, [](const Ctx& c) { return c.prog() == 2 || c.prog() == 5; }, Outcome::Admit, Record::None, [](const Ctx&) { setProgram(4); }, nullptr},
    {F::kTaskControl, TaskControlKind::kPause, [](const Ctx& c) { return c.prog() == 3; }, Outcome::Refuse, Record::None, nullptr, "The program is already paused"},
    {F::kTaskControl, TaskControlKind::kPause, [](const Ctx& c) { return c.prog() == 4; }, Outcome::Refuse, Record::None, nullptr, "The program is already pausing"},
    {F::kTaskControl, TaskControlKind::kPause, [](const Ctx& c) { return c.prog() == 1; }, Outcome::Refuse, Record::None, nullptr, "The program is stopping"},
    // The controller's own pause reaches what moves the arm with no program
    // running as its stop does; nothing held the state, so it writes none.
    {F::kTaskControl, TaskControlKind::kPause, [](const Ctx& c) { return c.prog() == 0 && controllersOwnPause(c) != nullptr; }, Outcome::Admit, Record::None, [](const Ctx& c) { controllersOwnPause(c)->leavesProgramState = true; }, nullptr},
    {F::kTaskControl, TaskControlKind::kPause, always, Outcome::Refuse, Record::None, nullptr, "No program is running"},
    {F::kTaskControl, TaskControlKind::kResume, [](const Ctx& c) { return c.in.zoneInterlock; }, Outcome::Refuse, Record::None, nullptr, "The robot is inside an interference zone whose input is set"},
    {F::kTaskControl, TaskControlKind::kResume, [](const Ctx& c) { return c.releasedSwitch(); }, Outcome::Refuse, Record::EnablingSwitch, nullptr, "3-position enable button need to be triggered to continue the operation"},
    {F::kTaskControl, TaskControlKind::kResume, [](const Ctx& c) { return c.prog() == 3 && c.in.robotState == 6 && c.in.publishedSafetyState != 7; }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kTaskControl, TaskControlKind::kResume, always, Outcome::Refuse, Record::None, nullptr, "Resume needs a paused program, the robot enabled and no safety stop 2"},
    {F::kTaskControl, TaskControlKind::kSomeOneStop, [](const Ctx& c) { return c.listed(F::kTaskControl, TaskControlKind::kStop); }, Outcome::Refuse, Record::None, nullptr, "A stop is still in progress"},

    // Programs.
    {F::kProgram, ProgramKind::kRunProgram, [](const Ctx& c) { return c.in.zoneInterlock; }, Outcome::Refuse, Record::None, nullptr, "The robot is inside an interference zone whose input is set"},
    {F::kProgram, ProgramKind::kRunProgram, [](const Ctx& c) { return c.releasedSwitch(); }, Outcome::Refuse, Record::EnablingSwitch, nullptr, "3-position enable button need to be triggered to continue the operation"},
    {F::kProgram, ProgramKind::kRunProgram, [](const Ctx& c) { return c.in.robotState != 6; }, Outcome::Refuse, Record::None, copyStepRunFields, "Robot is not enabled"},
    {F::kProgram, ProgramKind::kRunProgram, [](const Ctx& c) { return c.prog() != 0; }, Outcome::Refuse, Record::None, copyStepRunFields, "A program is already running"},
    {F::kProgram, ProgramKind::kRunProgram, [](const Ctx& c) { return c.in.safetyState == 6; }, Outcome::Refuse, Record::None, copyStepRunFields, "Safety state is Recovery"},
    {F::kProgram, ProgramKind::kRunProgram, [](const Ctx& c) { return c.in.publishedSafetyState == 7; }, Outcome::Refuse, Record::None, copyStepRunFields, "Safety stop 2 is active"},
    {F::kProgram, ProgramKind::kRunProgram, always, Outcome::Admit, Record::None, [](const Ctx&) { setProgram(2); }, nullptr},

    // Modes.
    {F::kMode, ModeKind::kSwitchSimulation, [](const Ctx& c) { return c.prog() != 0; }, Outcome::Refuse, Record::None, nullptr, "A program is running"},

    // Safety configuration.
    {F::kSafety, kAnySub, [](const Ctx& c) { return (c.in.robotState == 4 || c.in.robotState == 7) && !c.listed(F::kPower, PowerKind::kPowerOn); }, Outcome::Admit, Record::None, nullptr, nullptr},
    {F::kSafety, kAnySub, always, Outcome::Refuse, Record::None, nullptr, "Safety parameters change only while the robot is powered off"},

    // Force sensors and hand teaching.
    {F::kForce, ForceKind::kSetEndSensorCoordinate, [](const Ctx& c) { return c.in.toolForceSensor; }, Outcome::Refuse, Record::None, nullptr, "The tool force sensor is in use"},
    {F::kForce, ForceKind::kSetBaseSensorCoordinate, [](const Ctx& c) { return c.in.baseForceSensor; }, Outcome::Refuse, Record::None, nullptr, "The base force sensor is in use"},
    {F::kForce, ForceKind::kSensorHandTeach, [](const Ctx& c) { return c.in.robotState != 6; }, Outcome::Refuse, Record::None, nullptr, "Robot is not enabled"},
    {F::kForce, ForceKind::kSensorHandTeach, [](const Ctx& c) { return c.in.operationMode != 0; }, Outcome::Refuse, Record::None, nullptr, "Hand guiding needs the manual operation mode"},
    {F::kForce, ForceKind::kSensorHandTeach, [](const Ctx& c) { return c.releasedSwitch(); }, Outcome::Refuse, Record::EnablingSwitch, nullptr, "3-position enable button need to be triggered to continue the operation"},
    {F::kForce, ForceKind::kSensorHandTeach, [](const Ctx& c) { return c.prog() == 5; }, Outcome::Refuse, Record::None, nullptr, "Another move is running"},
    {F::kForce, ForceKind::kSensorHandTeach, [](const Ctx& c) { return c.prog() == 2 && c.source != 1; }, Outcome::Refuse, Record::None, nullptr, "A program is running"},
    {F::kForce, ForceKind::kSensorHandTeach, [](const Ctx& c) { return c.listed(F::kForce, ForceKind::kSensorHandTeach); }, Outcome::Refuse, Record::None, nullptr, "Hand guiding is already active"},
    {F::kForce, ForceKind::kSensorHandTeach, always, Outcome::Admit, Record::None, [](const Ctx&) { setProgram(5); }, nullptr},

    // Teach moves.
    {F::kTeach, TeachKind::kMoveTeach, [](const Ctx& c) { return c.in.robotState != 6; }, Outcome::Refuse, Record::None, nullptr, "Robot is not enabled"},
    {F::kTeach, TeachKind::kMoveTeach, [](const Ctx& c) { return c.in.operationMode != 0; }, Outcome::Refuse, Record::None, nullptr, "Hand guiding needs the manual operation mode"},
    {F::kTeach, TeachKind::kMoveTeach, [](const Ctx& c) { return c.releasedSwitch(); }, Outcome::Refuse, Record::EnablingSwitch, nullptr, "3-position enable button need to be triggered to continue the operation"},
    {F::kTeach, TeachKind::kMoveTeach, [](const Ctx& c) { return c.prog() == 5; }, Outcome::Refuse, Record::None, nullptr, "Another move is running"},
    {F::kTeach, TeachKind::kMoveTeach, [](const Ctx& c) { return c.prog() == 2 && c.source != 1; }, Outcome::Refuse, Record::None, nullptr, "A program is running"},
    {F::kTeach, TeachKind::kMoveTeach, [](const Ctx& c) { return c.listed(F::kTeach, TeachKind::kMoveTeach); }, Outcome::Refuse, Record::None, nullptr, "Hand guiding is already active"},
    {F::kTeach, TeachKind::kMoveTeach, always, Outcome::Admit, Record::None, [](const Ctx& c) { if (c.prog() != 2) setProgram(5); }, nullptr},

    // External axes.
    {F::kExternalAxis, ExternalAxisKind::kEnableEAxis, [](const Ctx& c) { return c.listed(F::kExternalAxis, ExternalAxisKind::kEnableEAxis); }, Outcome::Refuse, Record::None, nullptr, "An external-axis move is already running"},
};
// clang-format on

// Raises the rule's own record; its detail, the reason the user reads, or
// empty for none.
std::string raise(Record record, const Ctx& c) {
    const RCError::RcEvent pause = RCError::PAUSE;
    std::string message;
    std::string detail;
    switch (record) {
        case Record::None:
            return detail;
        case Record::NotEnabled:
            message = Globalization::T("Move task aborted");
            detail = Globalization::T("Robot is not enabled");
            break;
        case Record::SafetyState: {
            message = Globalization::T("Move task aborted");
            detail = Globalization::T("Safety state in");
            const int s = c.in.safetyState;
            if (s == 7) detail += " SS2";
            if (s == 8) detail += " SS1";
            if (s == 9) detail += " SS0";
            if (detail.size() > 255) detail.resize(255);
            break;
        }
        case Record::EnablingSwitch:
            message = Globalization::T("3-position enable button loosen");
            detail = Globalization::T("3-position enable button need to be triggered to continue the operation");
            break;
    }
    RCError(0, 161, 6, message.c_str(), detail.c_str(), pause, true, false, "", 0, false);
    return detail;
}

}  // namespace

namespace {

bool enablingDeviceConfigured() {
    // The parameter object is the board generation's own, linked once by the
    // document load: its class tells which record holds the flag.
    const RobotModel* model = GlobalValue::s_robot_model.load();
    const v::busdevice::SafetyFunctionParams* params = model ? model->safetyParams.get() : nullptr;
    if (const auto* fiveInOne = dynamic_cast<const v::busdevice::SafetyFunctionParams5in1*>(params))
        return fiveInOne->getSafetyConfigParams().enable_device;
    if (const auto* legacy = dynamic_cast<const v::busdevice::SafetyFunctionParamsOld*>(params))
        return legacy->getSafetyConfigParams().enable_device;
    return false;
}

bool zoneInterlock() {
    const RobotState* state = GlobalValue::s_robot_state.load();
    if (state == nullptr) return false;
    for (std::size_t i = 0; i < state->interferenceZoneFlag.size(); ++i)
        if (state->interferenceZoneFlag[i] && state->interferenceZoneInput[i]) return true;
    return false;
}

}  // namespace

AdmissionInputs TaskDispatcher::readAdmissionInputs() {
    // The robot record's flags have one writer each (the arm cycle, the bus
    // cycle); a word read here is at most one tick old.
    const DataBlock& data = GlobalValue::s_data_robot;
    AdmissionInputs in;
    in.controlMode = GlobalValue::s_control_mode.load();
    in.robotState = GlobalValue::s_state_robot.load();
    in.safetyState = GlobalValue::s_state_safety.load();
    // The state the interfaces show: the status publisher's copy, up to one
    // publisher period behind the live one. Read as one word without the
    // snapshot's mutex, since tasks are also submitted from the arm cycle's
    // thread, which never waits for it.
    in.publishedSafetyState = relaxedLoad(StatusSnapshot::s_data_block.safetyState);
    in.jogType = GlobalValue::s_jog_type.load();
    in.operationMode = data.operationMode;
    in.enablingInput = data.enablingSwitch;
    in.simulation = data.simulation;
    in.collision = data.collisionDetected;
    in.toolForceSensor = GlobalValue::s_enable_end_sensor.load();
    in.baseForceSensor = GlobalValue::s_enable_base_sensor.load();
    in.zoneInterlock = zoneInterlock();
    in.enablingDeviceConfigured = enablingDeviceConfigured();
    return in;
}

void TaskDispatcher::setAdmissionInputsReader(AdmissionInputsReader reader) {
    g_inputsReader.store(reader != nullptr ? reader : &TaskDispatcher::readAdmissionInputs);
}

AdmissionInputs TaskDispatcher::currentAdmissionInputs() { return g_inputsReader.load()(); }

TaskDispatcher::Decision TaskDispatcher::decide(const TaskPtr& task) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    const Ctx c{*this, *task, g_inputsReader.load()(), task->getMainTaskType(), task->getSubtaskType(),
                task->source.load()};
    for (const Rule& rule : kRules) {
        if (rule.family != kAnyFamily && !inFamily(c.main, rule.family)) continue;
        if (rule.sub != kAnySub && rule.sub != c.sub) continue;
        if (!rule.when(c)) continue;
        const std::string detail = raise(rule.record, c);
        if (rule.outcome == Outcome::Refuse) {
            // A rule with its own record has said why; the others say it here.
            if (!detail.empty()) {
                if (task->getErrorCode().empty()) task->setErrorCode(detail);
            } else {
                TaskRefusal::refuse(*task, rule.reason != nullptr ? rule.reason : "");
            }
        }
        if (rule.effect != nullptr) rule.effect(c);
        Decision decision;
        decision.verdict = rule.outcome == Outcome::Admit    ? Verdict::Admit
                           : rule.outcome == Outcome::Finish ? Verdict::Finish
                                                             : Verdict::Refuse;
        return decision;
    }
    return Decision{};
}

}  // namespace control
}  // namespace rc
