#pragma once
// What kind of command a task is: its family (the main type a request and a
// reply carry on the wire) and its sub kind within the family. The numbers
// are the wire's and never change; code names them through TaskFamily.
// Header only, no includes beyond <cstdint>: Task.h and every handler read it.
#include <cstdint>

namespace rc::control {

// One value per main type. There is no family 21.
enum class TaskFamily : int32_t {
    kPower = 1,          // power, enable, reset, factory settings
    kMotion = 2,         // every move of the arm and of the external axes
    kTaskControl = 3,    // stop, pause, resume and abort of other tasks
    kProgram = 4,        // program runs, program files and folders, breakpoints, path recording
    kManagement = 5,     // accounts, projects, files, settings, identity (the file handler's family)
    kFrame = 6,          // active tool and user frames, their calibration and offsets, payload
    kMode = 7,           // operating, control, simulation and teach-pendant modes
    kIo = 8,             // digital and analog I/O of the control box
    kModbus = 9,         // Modbus devices and signals, Modbus RTU slave
    kSafety = 10,        // safety-controller configuration
    kParam = 11,         // parameters and services: motion options, queues, servo and collision settings
    kToolBoard = 12,     // the tool (flange) board
    kForce = 13,         // force sensors and force control
    kDataComm = 14,      // script sockets, RS485 and CAN, client connections
    kCloud = 15,         // the cloud link's requests
    kTeach = 16,         // hand guiding
    kRobotEvent = 17,    // event rules
    kSyncMove = 18,      // synchronised dual-robot motion
    kDrawable = 19,      // work-cell drawables
    kComponent = 20,     // named links to external task services
    kSystem = 22,        // shutdown and restart of the control box
    kExternalAxis = 23,  // external axes and their schemes
    kConveyor = 24,      // queue conveyor
};

// The main type on the wire.
constexpr int32_t wireOf(TaskFamily family) { return static_cast<int32_t>(family); }

// A task kind: (family, sub), the pair every handler routes by.
struct TaskKind {
    TaskFamily family;
    int32_t sub;

    constexpr int32_t main() const { return wireOf(family); }
    constexpr bool is(int32_t mainType, int32_t subType) const { return main() == mainType && sub == subType; }
};

constexpr bool operator==(TaskKind a, TaskKind b) { return a.family == b.family && a.sub == b.sub; }
constexpr bool operator!=(TaskKind a, TaskKind b) { return !(a == b); }
constexpr bool operator<(TaskKind a, TaskKind b) {
    return a.main() < b.main() || (a.main() == b.main() && a.sub < b.sub);
}

// Sub kinds named per family, only where code compares them: the admission
// rules, the motion controller, the control tasks. Every other kind's number
// is in its class and its catalogue row alone. The request names are the
// catalogue's.
struct PowerKind {
    enum : int32_t { kPowerOn = 1, kPowerOff = 2, kEnable = 3, kDisable = 4 };
};

// The moves; their numbers also select the motion controller's parser.
struct MotionKind {
    enum : int32_t {
        kMoveJog = 1,
        kMovej = 2,
        kMovel = 3,
        kMoveArc = 4,
        kMoveSJoint = 5,
        kMoveTcp = 6,
        kMoveSPLine = 7,
        kMovejPose = 9,
        kMoveSpeed = 10,       // Cartesian speed
        kMoveSpeedJoint = 11,  // joint speed: planned like kMoveSpeed, no request of its own
        kMoveTeachReplay = 13,
        kFcMove = 14,
        kBrakeTest = 15,
        kRealtimeControl = 16,
        kMovej2 = 17,
        kMovejPose2 = 18,
        kServoMove = 19,
        kMoveSpiral = 20,
        kMoveSplineConst = 21,
        kMoveTrackCart = 22,
        kMoveTrackJoint = 23,
        kMoveTeachReplayCart = 24,
        kMovejEAxis = 25,
        kMovej2EAxis = 26,
        kMovejPoseEAxis = 27,
        kMovejPose2EAxis = 28,
        kMovelEAxis = 29,
        kMoveArcEAxis = 30,
        kMoveTcpEAxis = 31,
        kMoveSPLineEAxis = 32,
        kMoveEAxis = 33,
        kMoveSingleEAxis = 34,
        kMoveJogEAxis = 35,
        kMoveWobj = 38,
        kMoveFixed = 39,
        kMoveTrackCartVel = 40,
        kStartLoadCalib = 41,
    };
};

struct TaskControlKind {
    enum : int32_t { kStop = 1, kPause = 2, kResume = 3, kSomeOneStop = 4 };
};

struct ProgramKind {
    enum : int32_t { kRunProgram = 1 };
};

// The coordinate frames' records the SRCI control mode keeps from the web
// interface: "addCoordTcp" .. "deleteCoordUser".
struct ManagementKind {
    enum : int32_t { kFirstCoordFrame = 43, kLastCoordFrame = 48 };
};

struct ModeKind {
    enum : int32_t { kSwitchSimulation = 3 };
};

struct ParamKind {
    enum : int32_t { kChangeSpeed = 3, kChangeJogSpeed = 47 };
};

struct ForceKind {
    enum : int32_t { kSetEndSensorCoordinate = 2, kSetBaseSensorCoordinate = 3, kSensorHandTeach = 6 };
};

struct TeachKind {
    enum : int32_t { kMoveTeach = 1 };
};

struct ExternalAxisKind {
    enum : int32_t { kEnableEAxis = 1 };
};

// Kinds the dispatcher and the control tasks single out without their
// classes (the program run's class lives above task/). The catalogue's rows
// of these kinds hold them to their classes.
inline constexpr TaskKind kProgramRunKind{TaskFamily::kProgram, ProgramKind::kRunProgram};     // "runProg", "stepRunProg"
inline constexpr TaskKind kHandGuidingKind{TaskFamily::kTeach, TeachKind::kMoveTeach};         // "moveTeach"
inline constexpr TaskKind kSensorHandTeachKind{TaskFamily::kForce, ForceKind::kSensorHandTeach};  // "sensorHandTeach"
inline constexpr TaskKind kConveyorKind{TaskFamily::kFrame, 9};          // "conv"
inline constexpr TaskKind kQueueConveyorKind{TaskFamily::kConveyor, 9};  // "qConvTask"

// True when a task's main type (as getMainTaskType() gives it) is the family's.
constexpr bool inFamily(int32_t mainType, TaskFamily family) { return mainType == wireOf(family); }

}  // namespace rc::control
