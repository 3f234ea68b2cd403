#pragma once
// Robot control over RPC: power, drives, program and motion control, the
// operation mode, simulation, and the speed and collision settings. Each
// task operation builds one task and submits it through the common task
// call (blocking calls answer its end state, the others its id); the direct
// setters change one process-wide value and answer 4. A failed argument
// check answers 8 with the "Task refused" record naming the operation.
//
// Stateless apart from the logger it looks up once: the handler holds one
// and every connection thread calls it at once.
#include <cstdint>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace rc::rpc {

class RobotControlRpc {
public:
    RobotControlRpc();

    int32_t powerOn(bool block) const;
    int32_t powerOff(bool block) const;
    int32_t enable(bool block) const;
    int32_t disable(bool block) const;
    int32_t shutdown(bool block) const;
    int32_t restart(bool block) const;
    int32_t stop(bool block) const;
    int32_t pause(bool block) const;
    int32_t resume(bool block) const;
    // Aborts the motion tasks (main type 2) of every source.
    int32_t abort(bool block) const;
    // `name` behind the current project's program folder, unchecked: the
    // program run task resolves it and ends 6 when there is no such file.
    int32_t runProgram(const std::string& name, bool block) const;
    int32_t teachMode(bool block) const;
    int32_t endTeachMode(bool block) const;
    int32_t simulation(bool sim, bool block) const;
    // Operation mode 0 to 2; always waits.
    int32_t switchMode(int32_t mode) const;
    // Global speed 0 to 100 %; always waits.
    int32_t speed(double percent) const;
    // Collision level 0 or more; always waits.
    int32_t collisionDetect(int32_t level) const;
    // The low byte of `type`; always waits.
    int32_t setPendantType(int32_t type) const;
    int32_t collisionDetectionReset() const;
    int32_t setTeachPendant(bool enable) const;
    // Jog speed 1 to 100 %.
    int32_t setTeachSpeed(int32_t percent) const;
    // The robot model's jog speed and speed override as set (a setter's
    // value reads back at once), truncated toward zero; 0 before the model
    // exists.
    int32_t teachSpeed() const;
    int32_t globalSpeed() const;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace rc::rpc
