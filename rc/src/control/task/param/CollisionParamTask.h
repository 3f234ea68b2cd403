#pragma once
// SetCollisionParamTask ("setCollisionParam", 11/1): the live collision
// detection level (0 switches detection off), the reaction to a newly
// detected collision (1 stop of category 1, 2 zero-force stop, any other a
// stop of category 2) and the automatic reset, written into the process-wide
// values the arm cycle and the collision observer read every cycle. Runs once
// on the file handler's thread and ends Finished (4); nothing is saved (the
// next start reloads the stored defaults).
//
// fromString reads "req": "level" (integer, stored unsigned; 0 when
// missing), "action" (integer; 0 when missing), "auto" (true only for the
// literal true). A request that is not a JSON object, or a key of the wrong
// kind, throws std::logic_error and changes nothing.
//
// SetDefaultCollisionParamTask ("setDefaultCollisionParam", 11/14): the
// same three values, read from the same keys, stored in the project settings
// for the next start (saved with the project); the live values stay. Runs on
// the file handler's thread; Finished (4), or Error (6) with no project.
//
// CollisionResetTask ("collisionReset", 11/12): clears a detected collision
// (the flag and the observer's result axis) in the live robot state; runs in
// the slow cycle and ends Finished (4), also when none was flagged.
//
// SetEndCollisionThTask ("setEndCollisionTh", 11/91, the type it shares
// with SetPostureVeloFactorTask): the two end collision thresholds of the
// live motion parameters, both at once, each in [0.0001, 500); a value
// outside ends the task with Error (6) and changes nothing. "req": "value",
// an array of exactly two numbers; anything else leaves the payload as it
// was, so a task made by name without it carries 0, 0 and is refused.
// Runs in the slow cycle.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() stores single
// values that their readers (arm cycle, collision observer) take without a
// lock.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetCollisionParamTask : public TaskCopy<SetCollisionParamTask, TaskHelp<wireOf(TaskFamily::kParam), 1>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint32_t level = 0;
    std::int32_t action = 0;
    bool auto_reset = false;
};

class SetDefaultCollisionParamTask
    : public TaskCopy<SetDefaultCollisionParamTask, TaskHelp<wireOf(TaskFamily::kParam), 14>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint32_t level = 0;
    std::int32_t action = 0;
    bool auto_reset = false;
};

class CollisionResetTask : public TaskCopy<CollisionResetTask, TaskHelp<wireOf(TaskFamily::kParam), 12>> {
public:
    std::string getDescribe() override { return "CollisionResetTask"; }
    void run(void* context) override;
};

class SetEndCollisionThTask : public TaskCopy<SetEndCollisionThTask, TaskHelp<wireOf(TaskFamily::kParam), 91>> {
public:
    static constexpr double kMinThreshold = 0.0001;
    static constexpr double kThresholdBelow = 500.0;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::array<double, 2> value{};
};

}  // namespace rc::control
