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

// A switch ends in its first run.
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

// The switches with no data of their own are rows of one table by their
// sub type (MotionOptionTasks.cpp): the describe text and what each sets.
const char* plainSwitchDescribe(int sub);
void applyPlainSwitch(int sub);

template <int S>
class PlainSwitchTask : public OptionSwitchTask<wireOf(TaskFamily::kParam), S> {
public:
    std::string getDescribe() override { return plainSwitchDescribe(S); }

protected:
    void apply() override { applyPlainSwitch(S); }
};

class EnableSpeedOptimizationTask : public TaskCopy<EnableSpeedOptimizationTask, PlainSwitchTask<17>> {};
class DisableSpeedOptimizationTask : public TaskCopy<DisableSpeedOptimizationTask, PlainSwitchTask<18>> {};
class EnableAccOptimizationTask : public TaskCopy<EnableAccOptimizationTask, PlainSwitchTask<22>> {};
class DisableAccOptimizationTask : public TaskCopy<DisableAccOptimizationTask, PlainSwitchTask<23>> {};
class TcpBiasCalculateResetTask : public TaskCopy<TcpBiasCalculateResetTask, PlainSwitchTask<32>> {};
class EnableMovePoseControlTask : public TaskCopy<EnableMovePoseControlTask, PlainSwitchTask<37>> {};
class DisableMovePoseControlTask : public TaskCopy<DisableMovePoseControlTask, PlainSwitchTask<38>> {};
class EnableQnearConfTask : public TaskCopy<EnableQnearConfTask, PlainSwitchTask<70>> {};
class DisableQnearConfTask : public TaskCopy<DisableQnearConfTask, PlainSwitchTask<71>> {};

// "<name>:active:<0 or 1>".
std::string describeActive(const char* name, bool active);
// "req" "active" of a request: true only for the JSON literal true.
bool requestedActive(const std::string& text);

// A switch with an "active" flag.
template <int S>
class ActiveSwitchTask : public OptionSwitchTask<wireOf(TaskFamily::kParam), S> {
public:
    bool active = false;

protected:
    // The header and "req" "active".
    void readActive(const std::string& text) {
        const Task::RequestHeader header = this->parseRequestHeader(text);
        const bool on = requestedActive(text);
        this->applyRequestHeader(header);
        active = on;
    }
};

class VibrationLearnTask : public TaskCopy<VibrationLearnTask, ActiveSwitchTask<20>> {
public:
    std::string getDescribe() override { return describeActive("VibrationLearnTask", active); }
    void fromString(const std::string& text) override { readActive(text); }

protected:
    void apply() override;
};

// vibration_mode stays as it is.
class VibrationControlTask : public TaskCopy<VibrationControlTask, ActiveSwitchTask<21>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override { readActive(text); }

    std::int32_t vibration_mode = 0;  // only described

protected:
    void apply() override;
};

class SinglarityControlTask : public TaskCopy<SinglarityControlTask, ActiveSwitchTask<33>> {
public:
    std::string getDescribe() override { return describeActive("SinglarityControlTask", active); }
    void fromString(const std::string& text) override { readActive(text); }

protected:
    void apply() override;
};

// Reads no "req": made by name it switches off.
class BlendTimeLookAheadSwitchTask : public TaskCopy<BlendTimeLookAheadSwitchTask, ActiveSwitchTask<89>> {
public:
    std::string getDescribe() override { return describeActive("BlendTimeLookAheadSwitchTask", active); }

protected:
    void apply() override;
};

}  // namespace rc::control
