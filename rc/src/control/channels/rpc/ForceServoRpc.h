/*
 * Declares the force control and servo calls as const methods of one class without fields, so a
 * call hands nothing to the next through this object. Commands and waits answer with an int32_t
 * code, while the get methods fill a vector the caller passes in.
 */
#pragma once
// The RPC service's force control and the joints' motor and servo data
// (ForceServoRpc.cpp gives each rule). A refusal answers 8 with the "Task
// refused" record naming the method.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class ForceServoRpc {
public:
    // Four vectors of one type stand side by side, so the compiler accepts them in any order; keep
    // callers and definition in step when changing it.
    int32_t fcConfig(const std::vector<bool>& direction, const std::vector<double>& ref_ft,
                     const std::vector<double>& damp, const std::vector<double>& max_vel,
                     const std::vector<double>& number_list, const std::string& tool, const std::string& wobj,
                     const int32_t value) const;
    int32_t fcStart() const;
    int32_t fcStop() const;
    int32_t fcMove(const bool block) const;
    int32_t fcGuardAct(const std::vector<bool>& direction, const std::vector<double>& ref_ft, const std::string& tool,
                       const std::string& wobj, const int32_t type, const int32_t force_property) const;
    int32_t fcGuardDeact() const;
    int32_t fcForceSetValue(const std::vector<bool>& direction, const std::vector<double>& ref_ft) const;
    // The three waits on middle and range share one signature; duration comes before timeout, both
    // plain int32_t.
    int32_t fcWaitPos(const std::vector<double>& middle, const std::vector<double>& range, const bool absolute,
                      const int32_t duration, const int32_t timeout) const;
    int32_t fcWaitVel(const std::vector<double>& middle, const std::vector<double>& range, const bool absolute,
                      const int32_t duration, const int32_t timeout) const;
    int32_t fcWaitFt(const std::vector<double>& middle, const std::vector<double>& range, const bool absolute,
                     const int32_t duration, const int32_t timeout) const;
    int32_t fcWaitLogic(const std::vector<int32_t>& value) const;
    bool fcModeIsActive() const;
    // With a void return, this and the getters below have no code to answer with; the vector is
    // the only result.
    void getAxisRatio(std::vector<int16_t>& _return) const;
    void getMotorStatorSlots(std::vector<int16_t>& _return) const;
    void getMotorPolePairNumber(std::vector<int16_t>& _return) const;
    void getAxisMotorKt(std::vector<double>& _return) const;
    void getAxisMotorRatedCurrent(std::vector<double>& _return) const;
    void getJointMotionParams(std::vector<std::vector<double>>& _return) const;
    void getExtTorque(std::vector<double>& _return) const;
    // Takes value and qfmt as doubles, so fractions survive the call.
    int32_t setServoFileParams(const int32_t axis_num, const int32_t id, const std::string& name, const double value,
                               const double qfmt) const;
    // Takes value and qfmt as integers: a double passed here is truncated, 1.5 arriving as 1.
    int32_t setServoConfig(const int32_t axis_num, const int32_t id, const int32_t value, const int32_t qfmt,
                           const bool block) const;
    int32_t applyServoConfig(const int32_t axis_num, const bool block) const;
};

}  // namespace rc::rpc
