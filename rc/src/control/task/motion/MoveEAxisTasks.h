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
class MovejEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovejEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move with external-axis targets, rad/s
class Movej2EAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovej2EAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<Movej2EAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move to a pose with external-axis targets, percent
class MovejPoseEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejPoseEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovejPoseEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move to a pose with external-axis targets, rad/s
class MovejPose2EAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovejPose2EAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovejPose2EAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Linear move with external-axis targets, m/s
class MovelEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMovelEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovelEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Arc with external-axis targets, m/s
class MoveArcEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveArcEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveArcEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Relative tool-frame move with external-axis targets, m/s
class MoveTcpEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveTcpEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveTcpEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Spline with external-axis way-points, m/s
class MoveSPLineEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveSPLineEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveSPLineEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// External-axis schemes only
class MoveEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// One named external axis only
class MoveSingleEAxisTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), MotionKind::kMoveSingleEAxis> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveSingleEAxisTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

}  // namespace rc::control
