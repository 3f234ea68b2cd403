#pragma once
// Safety configuration of the 5-in-1 safety board (also used, without being
// sent, by the reduced controller): the applied record the monitors use, the
// ready record prepared for the next download, and the word image of 326
// fixed-point data words and one checksum word.
//
// Ownership and threading: created once at start-up and kept for the process;
// shared by the board control and the safety-configuration task without a
// lock, so one transfer at a time (see SafetyFunctionParams). Packing and
// unpacking run outside the real-time cycles.
#include <array>
#include <cstdint>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParams.h"
#include "common/ArmJoints.h"

namespace v::busdevice {

class SafetyFunctionParams5in1 : public SafetyFunctionParams {
public:
    static constexpr int kJointCount = v::common::kRecordJoints;
    static constexpr int kTcpCount = 3;
    static constexpr int kSpheresPerTcp = 2;
    static constexpr int kOrientationZoneCount = 3;
    static constexpr int kZoneCount = 6;
    static constexpr int kFeatureConfigCount = 5;
    static constexpr int kDataWords = 326;
    static constexpr int kChecksumWord = 326;
    static constexpr int kImageWords = 327;

    // Units of the record: metres, radians, per-second rates, newtons,
    // newton-metres and watts, as in safety_2.json.
    struct SafetyToolSphere {
        bool active = false;
        double radius = 0.0;
        std::array<double, 3> bias{};
    };

    struct SafetyTcpOffset {
        std::string name;
        std::array<double, 3> xyz{};
        std::array<double, 3> rpy{};
        double radius = 0.0;
        std::array<SafetyToolSphere, kSpheresPerTcp> sphere{};
    };

    struct SafetyOrientationZone {
        std::string name;
        std::array<double, 3> ijk{};
        double range = 0.17;
        double tolerance = 0.052;  // not packed
        std::int32_t action = 0;
    };

    struct SafetyZone {
        std::string name;
        std::int32_t type = 0;
        std::array<double, 9> param{};
        double tolerance = 0.05;
        std::int32_t action = 0;
        bool elbow_enable = false;
        double elbow_radius = 0.0;
        std::array<double, 6> ref_coord{};
        std::int32_t active_option = 0;
    };

    // Which TCPs, orientation zones and zones one feature configuration enables.
    struct SafetyFeatureConfig {
        std::string name;
        std::array<bool, kTcpCount> tcp{};
        std::array<bool, kOrientationZoneCount> safety_orientation_zone{};
        std::array<bool, kZoneCount> safety_zone{};
    };

    // One robot-level limit: "normal_robot_monitor", "reduce_robot_monitor",
    // "robot_monitor_tolerance" and "robot_monitor_window" of the document.
    struct SafetyMonitorLimit {
        double normal = 0.0;
        double reduce = 0.0;
        double tolerance = 0.0;
        double window = 0.0;
    };

    struct SafetyJointPosLimit {
        double min_normal = 0.0;
        double min_reduce = 0.0;
        double max_normal = 0.0;
        double max_reduce = 0.0;
    };

    struct SafetyJointLimit {
        double normal = 0.0;
        double reduce = 0.0;
    };

    struct SafetyConfigParam {
        std::array<SafetyTcpOffset, kTcpCount> tcp_offset{};
        std::array<SafetyOrientationZone, kOrientationZoneCount> safety_orientation_zone{};
        std::array<SafetyZone, kZoneCount> safety_zone{};
        std::array<SafetyFeatureConfig, kFeatureConfigCount> safety_feature_config{};
        std::array<double, kJointCount> home_joint_position{};  // the seventh joint is not packed
        double home_tolerance = 0.0523;
        std::int32_t reduce_mode_input = 1;
        std::int32_t protective_stop_reset_input = 0;
        std::int32_t automode_protective_stop_input = 255;
        std::int32_t automode_protective_stop_reset_input = 255;
        std::int32_t safety_feature_config1_enable_input = 255;
        std::int32_t safety_feature_config2_enable_input = 255;
        std::int32_t safety_feature_config3_enable_input = 255;
        std::int32_t protective_stop_output = 0;
        std::int32_t automode_protective_stop_output = 1;
        std::int32_t reduce_mode_output = 255;
        std::int32_t safety_home_position_output = 255;
        std::int32_t safety_3_position_enable_output = 255;
        bool robot_operation_mode = true;
        bool enable_device = true;
        std::int32_t robot_operation_mode_2 = 0;  // not packed
        SafetyMonitorLimit tcp_speed{0.0, 0.0, 0.01, 0.1};
        double manual_max_tcp_speed = 0.25;
        double manual_max_tcp_speed_tolerance = 0.01;
        double manual_max_tcp_speed_window = 0.1;
        SafetyMonitorLimit tcp_force{0.0, 0.0, 10.0, 0.1};
        SafetyMonitorLimit elbow_speed{0.0, 0.0, 0.01, 0.1};
        SafetyMonitorLimit elbow_force{0.0, 0.0, 10.0, 0.1};
        SafetyMonitorLimit power{0.0, 0.0, 100.0, 0.1};
        SafetyMonitorLimit momentum{0.0, 0.0, 10.0, 0.1};
        double collision_level_normal = 0.0;  // a sensitivity level: packed unscaled
        double collision_level_reduce = 0.0;
        std::int32_t collision_action = 0;
        std::array<SafetyJointPosLimit, kJointCount> joint_pos{};
        double joint_pos_limit_tolerance = 0.017;
        std::array<SafetyJointLimit, kJointCount> joint_speed{};
        double joint_speed_limit_tolerance = 0.17;
        double joint_speed_limit_window = 0.01;
        std::array<SafetyJointLimit, kJointCount> joint_torque{};
        double joint_torque_limit_tolerance = 5.0;
        double joint_torque_limit_window = 0.01;
        // The robot's base pose, filled at start-up from the robot model (not
        // in the document); the board takes it in its reserved words.
        std::array<double, 6> base_pose{};
        // CRC of the image last packed or resolved.
        std::int32_t checksum = 0;
    };

    using SafetyCrcCheckParam = std::array<std::int32_t, kImageWords>;

    // The image starts with the board's "unused" channel 255 in the IO words
    // and both hardware options on; the first packing overwrites them.
    SafetyFunctionParams5in1();

    void setSafetyConfigParams(const SafetyConfigParam& param) { applied_ = param; }
    const SafetyConfigParam& getSafetyConfigParams() const { return applied_; }
    SafetyConfigParam& getSafetyConfigParams() { return applied_; }
    void setSafetyConfigParamsReady(const SafetyConfigParam& param) { ready_ = param; }
    const SafetyConfigParam& getSafetyConfigParamsReady() const { return ready_; }
    SafetyConfigParam& getSafetyConfigParamsReady() { return ready_; }

    // Packs the ready record: every data word is written (so the image does
    // not depend on what it held), word 326 takes the CRC-16/0xBAAD of the
    // 1304 data bytes unscaled, and so does the ready record's checksum.
    void configParamsTrans();
    // Unpacks the image into the ready record (names, orientation tolerances
    // and robot_operation_mode_2 keep their values), then checks word 326.
    // Returns 0, or kCrcCheckInvalid when it does not match the data; the
    // record then holds the suspect values and the computed CRC.
    int configParamsResolve();

    void setSafetyCrcCheckParams(const SafetyCrcCheckParam& image) { image_ = image; }
    // Word 0 of the image, for reading and writing words in place.
    std::int32_t* getSafetyCrcParams() { return image_.data(); }
    const std::int32_t* getSafetyCrcParams() const { return image_.data(); }

private:
    SafetyConfigParam applied_;
    SafetyConfigParam ready_;
    SafetyCrcCheckParam image_{};
};

}  // namespace v::busdevice
