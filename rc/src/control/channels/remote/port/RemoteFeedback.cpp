#include "control/channels/remote/port/RemoteFeedback.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

constexpr int kMaxRate = 100;  // records per second
constexpr int kMinRate = 1;
constexpr int kPassMicros = 1100;  // the pass's own 1 ms and the send
constexpr int kMicrosPerSecond = 1000000;

template <std::size_t N>
void copyPose(std::array<float, N>& out, const std::array<float, N>& in) {
    out = in;
}

// Six live doubles, read one by one without waiting on the arm cycle.
void copyLive(RemoteFeedback::Pose& out, const std::array<double, v::common::kCartesianAxes>& in) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(relaxedLoad(in[i]));
}

template <typename Out, typename In, std::size_t N>
void copyBank(std::array<Out, N>& out, const StatusBank<In>& in) {
    const std::size_t n = N < in.size() ? N : in.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Out>(in[i]);
    for (std::size_t i = n; i < N; ++i) out[i] = Out{};
}

void copySnapshot(RemoteFeedback& r, const DataBlock& s) {
    for (std::size_t j = 0; j < RemoteFeedback::kJoints; ++j) {
        r.jointPosition[j] = statusJoint(s, StatusField::ActualJointPosition, j);
        r.jointVelocity[j] = statusJoint(s, StatusField::ActualJointSpeed, j);
        r.jointAcceleration[j] = statusJoint(s, StatusField::ActualJointAcceleration, j);
        r.jointTorque[j] = statusJoint(s, StatusField::ActualJointTorque, j);
        r.commandPosition[j] = statusJoint(s, StatusField::TargetJointPosition, j);
        r.commandVelocity[j] = statusJoint(s, StatusField::TargetJointSpeed, j);
        r.commandAcceleration[j] = statusJoint(s, StatusField::TargetJointAcceleration, j);
        r.commandTorque[j] = statusJoint(s, StatusField::TargetJointTorque, j);
        r.jointTemperature[j] = statusJoint(s, StatusField::JointTemperature, j);
        r.jointTorqueRaw[j] = statusJoint(s, StatusField::JointTorqueRaw, j);
    }
    copyPose(r.tcpPose, statusPose(s, StatusField::TcpPose));
    copyPose(r.tcpVelocity, statusPose(s, StatusField::TcpSpeed));
    copyPose(r.tcpAcceleration, statusPose(s, StatusField::TcpAcceleration));
    copyPose(r.tcpForceTool, statusPose(s, StatusField::ToolWrench));
    copyPose(r.tcpCommandPose, statusPose(s, StatusField::TcpPoseCommand));
    copyPose(r.tcpCommandVelocity, statusPose(s, StatusField::TcpSpeedCommand));
    copyPose(r.tcpCommandAcceleration, statusPose(s, StatusField::TcpAccelerationCommand));
    copyPose(r.flangePose, statusPose(s, StatusField::FlangePose));
    copyPose(r.toolOffset, statusPose(s, StatusField::TcpOffset));
    copyPose(r.wobjOffset, statusPose(s, StatusField::ActiveWobjOffset));

    copyBank(r.funDigitalInputs, statusFlags(s, StatusField::FunctionDigitalIn));
    copyBank(r.funDigitalOutputs, statusFlags(s, StatusField::FunctionDigitalOut));
    copyBank(r.digitalInputs, statusFlags(s, StatusField::StandardDigitalIn));
    copyBank(r.digitalOutputs, statusFlags(s, StatusField::StandardDigitalOut));
    copyBank(r.analogCurrentInputs, statusValues(s, StatusField::AnalogCurrentIn));
    copyBank(r.analogVoltageInputs, statusValues(s, StatusField::AnalogVoltageIn));
    copyBank(r.floatRegisterInputs, statusValues(s, StatusField::FloatRegisterIn));
    copyBank(r.floatRegisterOutputs, statusValues(s, StatusField::FloatRegisterOut));
    copyBank(r.funBoolRegisterInputs, statusFlags(s, StatusField::FunctionRegisterIn));
    copyBank(r.funBoolRegisterOutputs, statusFlags(s, StatusField::FunctionRegisterOut));
    copyBank(r.boolRegisterInputs, statusFlags(s, StatusField::BoolRegisterIn));
    copyBank(r.boolRegisterOutputs, statusFlags(s, StatusField::BoolRegisterOut));
    // Word registers are unsigned 16-bit words: the bits go out unchanged.
    copyBank(r.wordRegisterInputs, statusWords(s, StatusField::WordRegisterIn));
    copyBank(r.wordRegisterOutputs, statusWords(s, StatusField::WordRegisterOut));
    copyBank(r.toolDigitalInputs, statusFlags(s, StatusField::ToolDigitalIn));
    copyBank(r.toolDigitalOutputs, statusFlags(s, StatusField::ToolDigitalOut));
    const StatusBank<double> toolAnalog = statusReals(s, StatusField::ToolAnalogIn);
    r.toolAnalogInput1 = static_cast<float>(toolAnalog[0]);
    r.toolAnalogInput2 = static_cast<float>(toolAnalog[1]);
    const StatusBank<std::uint8_t> buttons = statusFlags(s, StatusField::ToolButtons);
    r.toolButton2 = buttons[1];
    r.toolButton1 = buttons[0];

    r.operationMode = static_cast<std::uint8_t>(statusValue(s, StatusField::OperationMode));
    r.robotState = static_cast<std::uint8_t>(statusValue(s, StatusField::RobotState));
    r.programState = static_cast<std::uint8_t>(statusValue(s, StatusField::ProgramState));
    r.safetyState = static_cast<std::uint8_t>(statusValue(s, StatusField::SafetyState));
    r.collisionDetected = statusFlag(s, StatusField::CollisionState) ? 1 : 0;
    r.collisionAxis = static_cast<std::uint8_t>(statusInteger(s, StatusField::CollisionAxis));
    r.lastErrorCode = static_cast<std::int32_t>(statusInteger(s, StatusField::LastErrorCode));
}

void copyLiveRecord(RemoteFeedback& r) {
    const DataBlock& live = GlobalValue::s_data_robot;
    for (std::size_t j = 0; j < RemoteFeedback::kJoints; ++j) {
        r.jointErrorCode[j] = relaxedLoad(live.jointErrorCode[j]);
        r.jointStatusWord[j] = relaxedLoad(live.jointStatusWord[j]) & 0xFFFFu;
    }
    copyLive(r.baseForce, live.baseForceVector);
    copyLive(r.cartForceAux, live.cartForceAux);
    r.tcpSpeed = static_cast<float>(relaxedLoad(live.cartSpeedValue));
    r.simulation = runsInSimulation(live) ? 1 : 0;
}

// A percentage truncated to a signed byte; outside the byte's range (or not
// a number) it reads 0 rather than an undefined conversion.
std::int8_t percentByte(double value) {
    return value > -129.0 && value < 128.0 ? static_cast<std::int8_t>(value) : 0;
}

// The check word power-on compares between the safety board and the stored
// safety parameters, of the board generation the controller type selects.
std::uint16_t safetyCheckWord(const RobotModel* model) {
    if (model == nullptr || !model->safetyParams) return 0;
    std::int32_t word = 0;
    switch (GlobalValue::s_controller_type.load(std::memory_order_relaxed)) {
        case 0:
            if (const auto* p = dynamic_cast<const v::busdevice::SafetyFunctionParamsOld*>(model->safetyParams.get()))
                word = relaxedLoad(p->getSafetyConfigParams().checksum);
            break;
        case 1:
        case 2:
            if (const auto* p = dynamic_cast<const v::busdevice::SafetyFunctionParams5in1*>(model->safetyParams.get()))
                word = relaxedLoad(p->getSafetyConfigParams().checksum);
            break;
        default:
            break;
    }
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(word) & 0xFFFFu);
}

}  // namespace

void prepareFeedbackData(RemoteFeedback& record) {
    std::memset(&record, 0, sizeof record);
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        copySnapshot(record, StatusSnapshot::s_data_block);
    }
    copyLiveRecord(record);
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model != nullptr) {
        record.globalSpeed = percentByte(statusSetting(*model, StatusField::GlobalSpeedSetting));
        record.jogSpeed = percentByte(statusSetting(*model, StatusField::JogSpeedSetting));
    }
    record.safetyCheckWord = safetyCheckWord(model);
}

FeedbackPace feedbackPace(int rate) {
    if (rate > kMaxRate) return {kMicrosPerSecond / kMaxRate - kPassMicros, kMaxRate};
    if (rate < kMinRate) return {kMicrosPerSecond / kMinRate - kPassMicros, kMinRate};
    return {kMicrosPerSecond / rate - kPassMicros, rate};
}

}  // namespace rc::control
