#pragma once
// One row of the task catalogue: everything the controller knows about a
// task kind in one place. The rows themselves live in the family files
// beside this one (ControlRows.cpp, MotionRows.cpp, ...); TaskCatalogue.h
// reads them. Light: only Task.h and TaskKind.h; a family file includes the
// task classes its rows make.
//
// | column     | meaning                                                                 |
// |------------|-------------------------------------------------------------------------|
// | name       | request name a front end creates the task by; nullptr: made only by code|
// | className  | the C++ class, for messages and the catalogue's test                    |
// | kind       | (family, sub): what every handler routes by; from the class's TaskHelp  |
// | handler    | the one handler that runs the kind (TaskHandler::kNone: none, refused)  |
// | origin     | who makes it: the row's maker, a folder above task/, or nobody yet      |
// | make       | makeTask<T> for a class in task/; nullptr otherwise                     |
// | block      | the prototype's blocking default, before a request's "block" sets it    |
// | form       | the argument form of a planned move (MoveRequest.h); nullptr elsewhere  |
// | queueTries | entries in the handler's lookup; 2 gives a full queue a second try      |
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/task/Task.h"
#include "control/task/TaskKind.h"

namespace rc::control {

struct MoveReadForm;

// The consumers of tasks, one value per handler class the dispatcher holds.
enum class TaskHandler : uint8_t {
    kNone,           // no handler: the dispatcher refuses the kind as an unknown type
    kTaskControl,    // RCHandler: stop, pause, resume of other tasks, its own thread
    kFile,           // FileHandler: one task after another to its end, its own thread
    kCompiler,       // RobotCompilerHandler: program runs
    kDataComm,       // DataCommHandler: sockets, RS485 and CAN transfers
    kSlowCycle,      // SlowCycle: the slow real-time cycle (planned moves, options)
    kArmCycle,       // ArmCycle: the 4 ms real-time cycle (servo streams, frames, modes)
    kBusCycle,       // BusCycle: the 4 ms bus cycle (I/O of the boards)
    kBusController,  // BusController: the EtherCAT bus thread (power, drives, boards)
    kSerialControl,  // SerialControlHandler: the power board's serial line (shutdown, restart)
    kCloud,          // CloudHandler: the cloud link; attached only when it is configured
};

// Where the class of a row is made.
enum class TaskOrigin : uint8_t {
    kMadeHere,         // a class in task/: `make` builds the prototype
    kRegisteredAbove,  // a class in a folder above task/, which registers it under `name` at start-up
    kReserved,         // no class yet: the handler takes the kind, nothing makes a task of it
};

using TaskMaker = std::shared_ptr<Task> (*)();

template <class T>
std::shared_ptr<Task> makeTask() {
    return std::make_shared<T>();
}

struct TaskRow {
    const char* name;
    const char* className;
    TaskKind kind;
    TaskHandler handler;
    TaskOrigin origin;
    TaskMaker make;
    Task::BlockType block;
    const MoveReadForm* form;
    uint8_t queueTries;
};

// A row for a class of task/: its kind is the class's own.
template <class T>
constexpr TaskRow madeRow(const char* name, const char* className, TaskHandler handler,
                          const MoveReadForm* form = nullptr, uint8_t queueTries = 1) {
    return TaskRow{name, className, T::kKind, handler, TaskOrigin::kMadeHere, &makeTask<T>, Task::NonBlock,
                   form, queueTries};
}

// A row for a class registered by a folder above task/.
constexpr TaskRow aboveRow(const char* name, const char* className, TaskKind kind, TaskHandler handler) {
    return TaskRow{name, className, kind, handler, TaskOrigin::kRegisteredAbove, nullptr, Task::NonBlock, nullptr, 1};
}

// A kind a handler takes before any class makes it.
constexpr TaskRow reservedRow(const char* name, const char* className, TaskKind kind, TaskHandler handler,
                              uint8_t queueTries = 1) {
    return TaskRow{name, className, kind, handler, TaskOrigin::kReserved, nullptr, Task::NonBlock, nullptr,
                   queueTries};
}

// A view of rows: a family's table, the whole catalogue or a test's own.
struct TaskRows {
    const TaskRow* first = nullptr;
    std::size_t count = 0;

    const TaskRow* begin() const { return first; }
    const TaskRow* end() const { return first + count; }
    std::size_t size() const { return count; }
};

template <std::size_t N>
constexpr TaskRows rowsOf(const TaskRow (&rows)[N]) {
    return TaskRows{rows, N};
}

}  // namespace rc::control
