#pragma once
// Switches of motion planning options, main type 11. Each sets one flag or
// value that the motion controller, the planners or the arm cycle read
// later, and ends Finished (4) in its first run; none has a failure path.
// The slow cycle runs them (16 ms), in every robot, program and safety
// state, also while the arm moves. Nothing is saved to a file.
//
//   speed optimisation  11/17 on, 11/18 off   GlobalValue::s_topp (read when a
//                                             move starts in Auto or Remote)
//   acc optimisation    11/22 on, 11/23 off   GlobalValue::s_acc_opt
//   vibration learning  11/20                 GlobalValue::s_vibration_learning (no
//                                             reader yet: the learning it switches
//                                             has no planner side)
//   vibration control   11/21                 GlobalValue::s_vibration_control_active
//   TCP bias reset      11/32                 the reference TCP pose = the
//                                             published TCP pose in the world
//   singularity control 11/33                 the main planner's and the servo
//                                             follower's singularity option
//   posture control     11/37 on, 11/38 off   the main planner's posture option
//   q-near check        11/70 on, 11/71 off   the model's motionPara.qnear_conf
//   blend-time look-ahead 11/89               the model's motionPara.blendtime_lookahead,
//                                             then all motion parameters re-applied
//
// Requests: the common header only, except singularity control and the two
// vibration switches, whose "req" "active" counts only as the JSON literal
// true. The
// blend-time switch reads no "req": made by name it switches off.
//
// Ownership: created by name, by scripts, by the RPC service, by the
// program run's end and by the start-up. Threading: run on the slow
// cycle's thread; no allocation, no lock (a switch whose controller is not
// built logs that once).
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

// A switch with no data of its own: the describe text and the step.
template <int M, int S>
class OptionSwitchTask : public TaskHelp<M, S> {
public:
    void run(void*) override {
        apply();
        this->setToEnd(Task::Finished);
    }

protected:
    virtual void apply() = 0;
};

class EnableSpeedOptimizationTask
    : public TaskCopy<EnableSpeedOptimizationTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 17>> {
public:
    std::string getDescribe() override { return "EnableSpeedOptimaTask"; }

protected:
    void apply() override;
};

class DisableSpeedOptimizationTask
    : public TaskCopy<DisableSpeedOptimizationTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 18>> {
public:
    std::string getDescribe() override { return "DisableSpeedOptimaTask"; }

protected:
    void apply() override;
};

class EnableAccOptimizationTask
    : public TaskCopy<EnableAccOptimizationTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 22>> {
public:
    std::string getDescribe() override { return "EnableAccOptimaTask"; }

protected:
    void apply() override;
};

class DisableAccOptimizationTask
    : public TaskCopy<DisableAccOptimizationTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 23>> {
public:
    std::string getDescribe() override { return "DisableAccOptimaTask"; }

protected:
    void apply() override;
};

class VibrationLearnTask : public TaskCopy<VibrationLearnTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 20>> {
public:
    std::string getDescribe() override;
    // The header and "req" "active" (true only for the JSON literal true).
    void fromString(const std::string& text) override;

    bool active = false;

protected:
    void apply() override;
};

class VibrationControlTask : public TaskCopy<VibrationControlTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 21>> {
public:
    std::string getDescribe() override;
    // The header and "req" "active" (true only for the JSON literal true);
    // vibration_mode stays as it is.
    void fromString(const std::string& text) override;

    bool active = false;
    std::int32_t vibration_mode = 0;  // only described

protected:
    void apply() override;
};

class TcpBiasCalculateResetTask
    : public TaskCopy<TcpBiasCalculateResetTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 32>> {
public:
    std::string getDescribe() override { return "tcpBiasCalculateResetTask"; }

protected:
    void apply() override;
};

class SinglarityControlTask : public TaskCopy<SinglarityControlTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 33>> {
public:
    std::string getDescribe() override;
    // The header and "req" "active" (true only for the JSON literal true).
    void fromString(const std::string& text) override;

    bool active = false;

protected:
    void apply() override;
};

class EnableMovePoseControlTask
    : public TaskCopy<EnableMovePoseControlTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 37>> {
public:
    std::string getDescribe() override { return "EnableMovePoseControl"; }

protected:
    void apply() override;
};

class DisableMovePoseControlTask
    : public TaskCopy<DisableMovePoseControlTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 38>> {
public:
    std::string getDescribe() override { return "DisableMovePoseControl"; }

protected:
    void apply() override;
};

class EnableQnearConfTask : public TaskCopy<EnableQnearConfTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 70>> {
public:
    std::string getDescribe() override { return "EnableQnearConfTask"; }

protected:
    void apply() override;
};

class DisableQnearConfTask : public TaskCopy<DisableQnearConfTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 71>> {
public:
    std::string getDescribe() override { return "DisableQnearConfTask"; }

protected:
    void apply() override;
};

class BlendTimeLookAheadSwitchTask
    : public TaskCopy<BlendTimeLookAheadSwitchTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 89>> {
public:
    std::string getDescribe() override;

    bool active = false;

protected:
    void apply() override;
};

}  // namespace rc::control
