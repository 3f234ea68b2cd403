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
class MovejTask : public MoveTaskBase<2, 2> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovejTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Linear move to a pose, m/s
class MovelTask : public MoveTaskBase<2, 3> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovelTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Arc through a via pose, or a full circle, m/s
class MoveArcTask : public MoveTaskBase<2, 4> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveArcTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Relative move in the tool frame, m/s
class MoveTcpTask : public MoveTaskBase<2, 6> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveTcpTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Spline through pose way-points, m/s
class MoveSPLineTask : public MoveTaskBase<2, 7> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveSPLineTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Joint move to a pose, percent
class MovejPoseTask : public MoveTaskBase<2, 9> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovejPoseTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Replay of recorded joint points
class MoveTeachReplayTask : public MoveTaskBase<2, 13> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveTeachReplayTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
};

// Joint move to a joint target, rad/s
class Movej2Task : public MoveTaskBase<2, 17> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<Movej2Task>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Joint move to a pose, rad/s
class MovejPose2Task : public MoveTaskBase<2, 18> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MovejPose2Task>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    void fromString(const std::string& text) override;
    bool checkValid() override;
};

// Constant-speed spline through pose way-points
class MoveSplineConstTask : public MoveTaskBase<2, 21> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveSplineConstTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
};

// Replay of recorded poses
class MoveTeachReplayCartTask : public MoveTaskBase<2, 24> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveTeachReplayCartTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
};

// Relative move in the work-object frame, m/s
class MoveWobjTask : public MoveTaskBase<2, 38> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveWobjTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

// Timed move of the external-axis schemes
class MoveFixedTask : public MoveTaskBase<2, 39> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<MoveFixedTask>(*this); }
    std::shared_ptr<Task> getSelf() override { return shared_from_this(); }
    bool checkValid() override;
};

}  // namespace rc::control
