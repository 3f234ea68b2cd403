/*
 * Translates between the robot's status and the flags, tasks and speed setting that the field
 * buses deal in. Status goes out as packed bytes; commands come in as bits or a float and are
 * compared with remembered values, so that a change acts and a repetition does not. The functions
 * that make tasks return them and leave the submitting to the caller, while the speed command
 * writes the robot model directly.
 */
#include "control/info/FieldBusCommands.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/task/TaskControlTask.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control::fieldbus {

void packIoStatus(std::uint8_t* b) {
    const DataBlock& s = StatusSnapshot::s_data_block;
    const StatusBank<std::uint8_t> digitalIn = statusFlags(s, StatusField::StandardDigitalIn);
    const StatusBank<std::uint8_t> digitalOut = statusFlags(s, StatusField::StandardDigitalOut);
    b[0] = packByte(digitalIn, 0);
    b[1] = packByte(digitalIn, 8);
    // With a count of 2, bits 2 to 7 stay 0.
    b[2] = packByte(statusFlags(s, StatusField::ToolDigitalIn), 0, 2);
    b[3] = packByte(digitalOut, 0);
    b[4] = packByte(digitalOut, 8);
    b[5] = packByte(statusFlags(s, StatusField::ToolDigitalOut), 0, 2);
    b[6] = packByte(statusFlags(s, StatusField::FunctionDigitalIn), 0);
    b[7] = packByte(StatusSnapshot::s_fun_digital_output, 0);
    // The position in this array is the bit number on the wire: SafetyModeInput, at index 3, sets
    // 0x08. Reordering it changes what the PLC reads; bit 7 stays 0.
    constexpr StatusField kSafetyIn[7] = {StatusField::SystemEmergencyStop, StatusField::ExternalEmergencyStop,
                                          StatusField::ProtectiveStopState, StatusField::SafetyModeInput,
                                          StatusField::EnablingSwitch,      StatusField::SafetyConfigIn1,
                                          StatusField::SafetyConfigIn2};
    // The loop only ORs bits in, so whatever the caller's buffer held must go first.
    b[8] = 0;
    for (int k = 0; k < 7; ++k) b[8] |= bitOf(relaxedLoad(statusFlag(s, kSafetyIn[static_cast<std::size_t>(k)])), k);
    // Assigns the whole byte, so a caller that uses bits 2 to 7 must add them after this call.
    b[9] = static_cast<std::uint8_t>(bitOf(relaxedLoad(statusFlag(s, StatusField::SafetyConfigOut1)), 0) |
                                     bitOf(relaxedLoad(statusFlag(s, StatusField::SafetyConfigOut2)), 1));
}

std::shared_ptr<Task> connectionLossTask(int bus) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    // With no project setting loaded the reaction is 0, which yields no task.
    const int reaction = setting ? setting->getDisconnectedTrigger(bus) : 0;
    if (reaction == kReactionPause) {
        GlobalValue::s_ss2_pause = false;
        return std::make_shared<PauseTask>();
    }
    if (reaction == kReactionStop) return std::make_shared<StopTask>();
    return nullptr;
}

// Both edges count: a bit going to 1 switches its output on, and going back to 0 switches it off.
OutputCommandBits::OutputCommandBits() {
    for (EdgeTrigger<bool>& t : output_bits_) t.mode = EdgeTrigger<bool>::kBoth;
    for (EdgeTrigger<bool>& t : tool_bits_) t.mode = EdgeTrigger<bool>::kBoth;
}

void OutputCommandBits::reset() {
    // The edge this may report is dropped on purpose, so a reset submits no task.
    for (EdgeTrigger<bool>& t : output_bits_) (void)t(false);
    for (EdgeTrigger<bool>& t : tool_bits_) (void)t(false);
}

std::shared_ptr<Task> OutputCommandBits::outputTask(int num, bool value) {
    return setStandardDigitalOutput(num, value).task;
}

std::shared_ptr<Task> OutputCommandBits::toolOutputTask(int num, bool value) {
    return setToolDigitalOutput(num, value).task;
}

bool SpeedCommand::apply(float value, const char* message) {
    // NaN fails both bounds.
    if (!(value >= kSpeedMin && value <= kSpeedMax)) return false;
    // Compared with the last applied value, not the last received one, so slow drift still gets
    // through: after 50, the values 50.05 and 50.08 are ignored and 50.12 is applied. The model's
    // own speed is not consulted, so a steady command does not undo a change made elsewhere.
    if (!(std::fabs(value - last_) > kSpeedDeadband)) return false;
    RobotModel* model = GlobalValue::s_robot_model.load();
    // Leaves before last_ is updated, so the same command is tried again once a model exists.
    if (model == nullptr) return false;
    last_ = value;
    relaxedStore(model->globalSpeed, static_cast<double>(value));
    if (auto logger = spdlog::get("global_logger")) logger->info("{}{}", Globalization::T(message), value);
    return true;
}

}  // namespace rc::control::fieldbus
