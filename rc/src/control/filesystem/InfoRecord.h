#pragma once
// Run-time record (<util>/info.json): what the controller last knew about
// the running arm — the joint positions at the last power-off, the control
// mode, and the default and reference dynamics of the SRCI interface.
//
// The accessors change memory only; the file changes at the next save.
#include <array>
#include <mutex>

#include "common/ArmJoints.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class InfoRecord : public SerializeInterface {
public:
    using JointPositions = std::array<double, v::common::kJointSlots>;  // radians, joints 1 to 10

    InfoRecord();

    // "power_off_joint_pos" (the first GlobalValue::s_joint_count joints),
    // "control_mode", "srci".
    void toDom(rapidjson::Document& doc) override;
    // Absent keys keep their values; inside a present "srci" an absent value
    // reads 0. Values of the wrong kind count as absent; array elements
    // beyond the tenth joint are ignored.
    void fromDom(rapidjson::Document& doc) override;

    JointPositions getPowerOffJointPos();
    void recordPowerOffJointPos(const JointPositions& pos);

    void setRobotControlMode(int mode);
    int getRobotControlMode();

    void writeSRCIDefDynamicsParams(double velocity, double acceleration);
    void getSRCIDefDynamicsParams(double& velocity, double& acceleration);
    // Reference velocity in m/s and acceleration in m/s^2.
    void writeSRCIRefDynamicsParams(double& velocity, double& acceleration);
    void getSRCIRefDynamicsParams(double& velocity, double& acceleration);

private:
    // Held by every member so that a save never sees a half-stored pair or
    // joint vector written by another thread.
    std::mutex m_mu;
    JointPositions m_power_off_joint_pos{};
    double m_def_vel = 100.0;
    double m_def_acc = 100.0;
    double m_ref_vel = 2.5;
    double m_ref_acc = 5.0;
    int m_control_mode = 0;
};

}  // namespace rc::control
