#pragma once
// The bus and its devices: bring-up, hardware or simulation, drive modes and
// diagnostics, board versions, power-on position check.
// Part of GlobalValue: read and written by name from every thread; scalars
// are single-word atomics, records have one writer and readers take copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/base/values/Vectors.h"

namespace rc::control {

class ToolBoardOperation;

struct BusValues {
    static std::atomic<int> s_init_bus;
    static std::atomic<bool> s_power_on_pos_verification_active;
    static std::atomic<bool> s_robot_servo_CSP_control;
    static std::atomic<bool> s_servo_pdo_voltage_temperature;
    static std::atomic<bool> s_servo_error_isolation;
    static std::atomic<bool> s_find_communication_error;
    static std::atomic<bool> s_use_hardware;
    static std::atomic<bool> s_global_sim;
    static std::atomic<bool> s_system_hardware;
    static std::atomic<bool> s_ras_start;
    static std::array<int, 8> s_io_out_config;
    static std::string s_IOVersion;
    static std::string s_IO_Hardware_Version;
    static std::string s_safetyVersion;
    static std::string s_safety_Hardware_Version;
    static std::string s_servoVersion;
    static std::string s_flangeVersion;
    static JointVector s_power_off_joint_pos;
    // Made by the start-up's hand-off of the loaded documents.
    static std::shared_ptr<ToolBoardOperation> s_toolboard_operation;
};

}  // namespace rc::control
