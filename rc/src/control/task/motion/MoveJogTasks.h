#pragma once
// The jog of the arm and the jog of one external axis: manual moves that run
// while the user holds the jog key (or for one step). They carry their own
// fields instead of the move data record, are made from requests, copied
// from their registry prototypes and described like the planned moves.
//
// Ownership: always owned through std::shared_ptr (make_shared, registry or
// copy()), which binds the self reference handed to the controller.
// Threading: the fields are written by the creating thread before submission
// and only read afterwards; run() executes on the slow cycle's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class MoveJogTask
    : public TaskCopy<MoveJogTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kMoveJog>>,
      public std::enable_shared_from_this<MoveJogTask> {
public:
    enum JogType : std::int32_t {
        kCartesianJog = 1,
        kJointJog = 2,
    };
    // Reference frames of a Cartesian jog.
    static constexpr std::int32_t kMaxJogCoordinate = 3;  // 0 world, 1 base, 2 tool, 3 work object

    std::string getDescribe() override;
    // The full form ("type" given) takes every field from the request; the
    // short form takes direction and axis and the rest from the current jog
    // settings and the live jog speed. Throws std::logic_error and changes
    // nothing for a request that is not acceptable.
    void fromString(const std::string& text) override;
    // The jog's step (once per slow cycle until the task ends): hands the
    // task to the motion command controller and ends it by what the
    // controller reports. A safety stop 0, 1 or zero-force stop ends it as
    // an error; a protective stop stops it; a jog the controller paused
    // ends as aborted (its step, if any, was not completed). Without a
    // controller the task ends as an error.
    void run(void* context) override;
    // Every number usable (MoveNumbers.h), and a Cartesian step about an
    // axis short of half a turn: the step is composed as a rotation, which
    // the line to it turns the short way; one past pi rad reaches the
    // orientation of its remainder, the other way round, and one of pi
    // turns whichever way the rotation's axis comes out. Refused with that
    // reason (the task's error text); the joint step beside it is a joint's
    // travel, which may exceed half a turn, and is the joint range's to
    // bound.
    bool checkValid() override;
    std::shared_ptr<Task> getSelf() { return shared_from_this(); }

    static constexpr const char* kRotationStepBeyondHalfTurn =
        "a Cartesian step jog turns by less than half a turn (pi rad): the rotation step is not less";

    std::int32_t jog_direction = 1;  // +1 or -1
    std::int32_t jog_type = kJointJog;
    std::int32_t axis_num = 0;       // joint index, or x, y, z, rx, ry, rz for a Cartesian jog
    double vel = 0.0;
    std::int32_t jog_coordinate = 0;
    bool use_step = false;
    double step_jointValue = 0.0;  // rad: a joint's step, or a Cartesian step's rotation
    double step_cartvalue = 0.0;   // m
};

class MoveJogEAxisTask
    : public TaskCopy<MoveJogEAxisTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kMoveJogEAxis>>,
      public std::enable_shared_from_this<MoveJogEAxisTask> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // The same step as MoveJogTask::run.
    void run(void* context) override;
    bool checkValid() override;
    std::shared_ptr<Task> getSelf() { return shared_from_this(); }

    std::string name;  // the external axis to jog
    std::int32_t jog_direction = 1;
    double vel = 0.0;
    bool b_link = false;  // the arm follows the axis ("robot_link")
};

}  // namespace rc::control
