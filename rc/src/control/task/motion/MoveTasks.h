#pragma once
// The planned moves of the arm alone, one class per move kind. Each fills
// the move data record from its request, checks its speeds at submission and
// describes itself; the run step is the base's.
//
// Ownership and threading: as MoveTaskBase (owned through shared_ptr; the
// record written before submission, read afterwards).
#include <memory>
#include <string>

#include "control/task/motion/MoveTaskBase.h"

namespace rc::control {

// Joint move to a joint target, speeds in percent of the joint limits
class MovejTask : public TaskCopy<MovejTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovej>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Linear move to a pose, m/s
class MovelTask : public TaskCopy<MovelTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovel>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Arc through a via pose, or a full circle, m/s
class MoveArcTask : public TaskCopy<MoveArcTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveArc>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Relative move in the tool frame, m/s
class MoveTcpTask : public TaskCopy<MoveTcpTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveTcp>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Spline through pose way-points, m/s
class MoveSPLineTask
    : public TaskCopy<MoveSPLineTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveSPLine>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Joint move to a pose, percent
class MovejPoseTask
    : public TaskCopy<MovejPoseTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejPose>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Replay of recorded joint points
class MoveTeachReplayTask
    : public TaskCopy<MoveTeachReplayTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveTeachReplay>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
};

// Joint move to a joint target, rad/s
class Movej2Task : public TaskCopy<Movej2Task, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovej2>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move to a pose, rad/s
class MovejPose2Task
    : public TaskCopy<MovejPose2Task, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejPose2>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Constant-speed spline through pose way-points
class MoveSplineConstTask
    : public TaskCopy<MoveSplineConstTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveSplineConst>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
};

// Replay of recorded poses
class MoveTeachReplayCartTask
    : public TaskCopy<MoveTeachReplayCartTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveTeachReplayCart>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
};

// Relative move in the work-object frame, m/s
class MoveWobjTask : public TaskCopy<MoveWobjTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveWobj>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Timed move of the external-axis schemes
class MoveFixedTask
    : public TaskCopy<MoveFixedTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveFixed>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

}  // namespace rc::control
