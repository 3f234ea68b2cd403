#pragma once
// Safety configuration of the legacy safety board: the applied record and its
// word image of 143 fixed-point data words and one checksum word.
//
// Ownership and threading: created once at start-up and kept for the process;
// shared by the legacy board control and the safety-configuration task without
// a lock, so one transfer at a time (see SafetyFunctionParams). Packing and
// unpacking run outside the real-time cycles.
#include <array>
#include <cstdint>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParams.h"
#include "common/ArmJoints.h"

namespace v::busdevice {

class SafetyFunctionParamsOld : public SafetyFunctionParams {
public:
    static constexpr int kJointCount = v::common::kRecordJoints;
    static constexpr int kTcpCount = 3;
    static constexpr int kPlaneCount = 6;
    static constexpr int kPlaneParamCount = 5;
    static constexpr int kDataWords = 143;
    static constexpr int kChecksumWord = 143;
    static constexpr int kImageWords = 144;

    // Limits of one mode ("normal_monitor", "reduce_monitor" of safety.json);
    // lengths in metres, angles in radians.
    struct SafetyMonitorParam {
        double max_tcp_speed = 1.5;
        double max_tcp_force = 150.0;
        double max_elbow_speed = 1.5;
        double max_elbow_force = 150.0;
        double max_power = 500.0;
        double max_momentum = 50.0;
        double max_collision_force = 150.0;
        // The board's own defaults are these decimal literals, not 2 pi and pi.
        std::array<double, kJointCount> joint_pos_limit_min{-6.28318530718, -6.28318530718, -6.28318530718,
                                                            -6.28318530718, -6.28318530718, -6.28318530718, 0.0};
        std::array<double, kJointCount> joint_pos_limit_max{6.28318530718, 6.28318530718, 6.28318530718,
                                                            6.28318530718, 6.28318530718, 6.28318530718, 0.0};
        std::array<double, kJointCount> joint_speed_limit{3.14159265358979, 3.14159265358979, 3.14159265358979,
                                                          3.14159265358979, 3.14159265358979, 3.14159265358979,
                                                          0.0};
        std::array<double, kJointCount> joint_force_limit{100.0, 100.0, 100.0, 100.0, 100.0, 100.0, 0.0};
    };

    // The record of safety.json. The IO fields are board channel numbers,
    // unsigned 32-bit.
    struct SafetyConfigParam {
        std::array<std::string, kTcpCount> tcp_name{};                           // "tcp_offset" / "name"
        std::array<std::array<double, 3>, kTcpCount> tcp_xyz{};                  // "tcp_offset" / "xyz"
        std::array<std::string, kPlaneCount> plane_name{};                       // "safetyplane" / "name"
        std::array<std::array<double, kPlaneParamCount>, kPlaneCount> plane_param{};  // "safetyplane" / "param"
        std::uint32_t protective_stop_reset_input = 0;
        std::uint32_t automode_protective_stop_input = 255;
        std::uint32_t automode_protective_stop_reset_input = 255;
        std::uint32_t reduce_mode_input = 1;
        std::uint32_t protective_stop_output = 0;
        std::uint32_t automode_protective_stop_output = 1;
        std::uint32_t reduce_mode_output = 255;
        bool robot_operation_mode = true;
        bool enable_device = true;
        SafetyMonitorParam normal_monitor;
        SafetyMonitorParam reduce_monitor;
        // Not in the document and not packed; travels with copies of the record.
        std::array<std::int32_t, 9> reserved{};
        // CRC of the image last packed or resolved.
        std::int32_t checksum = 0;
    };

    using SafetyCrcCheckParam = std::array<std::int32_t, kImageWords>;

    SafetyFunctionParamsOld() = default;

    void setSafetyConfigParams(const SafetyConfigParam& param) { config_ = param; }
    const SafetyConfigParam& getSafetyConfigParams() const { return config_; }
    SafetyConfigParam& getSafetyConfigParams() { return config_; }

    // Packs the applied record into the image; words 0 to 142 take the data,
    // word 143 the CRC-16/0xAC9A of those 572 bytes times 10000, and the
    // record's checksum the CRC itself.
    void configParamsTrans();
    // Unpacks the image into the applied record. This generation carries no
    // check of the checksum word: the record's checksum becomes word 143
    // divided by 10000.
    void configParamsResolve();

    void setSafetyCrcCheckParams(const SafetyCrcCheckParam& image) { image_ = image; }
    // Word 0 of the image, for reading and writing words in place.
    std::int32_t* getSafetyCrcParams() { return image_.data(); }
    const std::int32_t* getSafetyCrcParams() const { return image_.data(); }

private:
    SafetyConfigParam config_;
    SafetyCrcCheckParam image_{};
};

}  // namespace v::busdevice
