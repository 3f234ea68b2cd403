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

// Kinds the dispatcher and the control tasks single out without their
// classes (the program run's class lives above task/). The catalogue's rows
// of these kinds hold them to their classes.
inline constexpr TaskKind kProgramRunKind{TaskFamily::kProgram, 1};        // "runProg", "stepRunProg"
inline constexpr TaskKind kHandGuidingKind{TaskFamily::kTeach, 1};         // "moveTeach"
inline constexpr TaskKind kSensorHandTeachKind{TaskFamily::kForce, 6};     // "sensorHandTeach"

// True when a task's main type (as getMainTaskType() gives it) is the family's.
constexpr bool inFamily(int32_t mainType, TaskFamily family) { return mainType == wireOf(family); }

}  // namespace rc::control
