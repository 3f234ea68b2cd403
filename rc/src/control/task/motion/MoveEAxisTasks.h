#pragma once
// The planned moves with external axes: the arm's moves with scheme targets,
// and the moves of the external axes alone. Their record carries one target
// row and one speed per scheme.
//
// Ownership and threading: as MoveTaskBase.
#include <memory>
#include <string>

#include "control/task/motion/MoveTaskBase.h"

namespace rc::control {

// Joint move with external-axis targets, percent
class MovejEAxisTask
    : public TaskCopy<MovejEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move with external-axis targets, rad/s
class Movej2EAxisTask
    : public TaskCopy<Movej2EAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovej2EAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move to a pose with external-axis targets, percent
class MovejPoseEAxisTask
    : public TaskCopy<MovejPoseEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejPoseEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move to a pose with external-axis targets, rad/s
class MovejPose2EAxisTask
    : public TaskCopy<MovejPose2EAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejPose2EAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Linear move with external-axis targets, m/s
class MovelEAxisTask
    : public TaskCopy<MovelEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovelEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Arc with external-axis targets, m/s
class MoveArcEAxisTask
    : public TaskCopy<MoveArcEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveArcEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Relative tool-frame move with external-axis targets, m/s
class MoveTcpEAxisTask
    : public TaskCopy<MoveTcpEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveTcpEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Spline with external-axis way-points, m/s
class MoveSPLineEAxisTask
    : public TaskCopy<MoveSPLineEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveSPLineEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// External-axis schemes only
class MoveEAxisTask
    : public TaskCopy<MoveEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// One named external axis only
class MoveSingleEAxisTask
    : public TaskCopy<MoveSingleEAxisTask, MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveSingleEAxis>> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

}  // namespace rc::control
