#include "busdevice/control/safety/SafetyFunctionParams5in1.h"

#include <cstdio>

#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/selfcrc.h"

namespace v::busdevice {

namespace {

using P = SafetyFunctionParams5in1;
using Config = P::SafetyConfigParam;

// Word positions of the image. Words not named here are zeros the board
// expects: 195 (the seventh home joint, read back all the same), 204-205,
// 211-212, 215-216, 308-310 and 319-325.
enum Word : int {
    kTcp = 0,                 // 3 entries of kTcpWords
    kOrientationZone = 51,    // 3 entries of kOrientationWords
    kZone = 66,               // 6 entries of kZoneWords
    kFeatureFirst = 186,      // configurations 1 to 3
    kHomeJoint = 189,         // joints 1 to 7 (the seventh stays 0)
    kHomeTolerance = 196,
    kSafetyInputs = 197,      // 7 input channels
    kSafetyOutputs = 206,     // 5 output channels
    kHardware = 213,          // robot_operation_mode, enable_device
    kRobotMonitors = 217,     // 27 limits
    kCollisionLevel = 244,    // normal, reduced
    kCollisionAction = 246,
    kJointPos = 247,          // 7 joints x 4
    kJointPosTolerance = 275,
    kJointSpeed = 276,        // 7 joints x 2
    kJointSpeedTolerance = 290,
    kJointSpeedWindow = 291,
    kJointTorque = 292,       // 7 joints x 2
    kJointTorqueTolerance = 306,
    kJointTorqueWindow = 307,
    kBasePose = 311,          // 6
    kFeatureLast = 317,       // configurations 4 and 5
};
constexpr int kTcpWords = 17;
constexpr int kOrientationWords = 5;
constexpr int kZoneWords = 20;
// First bit of each group in a feature-configuration word.
constexpr int kFeatureTcpBit = 0;
constexpr int kFeatureOrientationBit = 8;
constexpr int kFeatureZoneBit = 16;
// What a flag of this image reads as when set.
constexpr std::int32_t kFlagOn = 1;
constexpr const char* kCrcFailLine = "CRC check fail in configParamsResolve";

template <class Tcp, class Io>
void walkTcp(Tcp& t, int base, const Io& io) {
    for (int k = 0; k < 3; ++k) io.real(base + k, t.xyz[k]);
    for (int k = 0; k < 3; ++k) io.real(base + 3 + k, t.rpy[k]);
    io.realUnsigned(base + 6, t.radius);
    for (int s = 0; s < 2; ++s) {
        io.flag(base + 7 + s, t.sphere[s].active, kFlagOn);
        io.real(base + 9 + s, t.sphere[s].radius);
        for (int k = 0; k < 3; ++k) io.real(base + 11 + 3 * s + k, t.sphere[s].bias[k]);
    }
}

template <class Zone, class Io>
void walkZone(Zone& z, int base, const Io& io) {
    io.integer(base + 0, z.type);
    for (int k = 0; k < 9; ++k) io.real(base + 1 + k, z.param[k]);
    io.realUnsigned(base + 10, z.tolerance);
    io.codeWithFlag(base + 11, z.action, z.elbow_enable);
    io.realUnsigned(base + 12, z.elbow_radius);
    for (int k = 0; k < 6; ++k) io.real(base + 13 + k, z.ref_coord[k]);
    io.integer(base + 19, z.active_option);
}

template <class Feature, class Io>
void walkFeature(Feature& f, int word, const Io& io) {
    io.clear(word);
    for (int k = 0; k < P::kTcpCount; ++k) io.bit(word, f.tcp[k], kFeatureTcpBit + k);
    for (int k = 0; k < P::kOrientationZoneCount; ++k)
        io.bit(word, f.safety_orientation_zone[k], kFeatureOrientationBit + k);
    for (int k = 0; k < P::kZoneCount; ++k) io.bit(word, f.safety_zone[k], kFeatureZoneBit + k);
}

template <class Limit, class Io>
void walkLimit(Limit& l, int base, const Io& io) {
    io.realUnsigned(base + 0, l.normal);
    io.realUnsigned(base + 1, l.reduce);
    io.realUnsigned(base + 2, l.tolerance);
    io.realUnsigned(base + 3, l.window);
}

// Every packed field with its word, in image order.
template <class Cfg, class Io>
void walk(Cfg& c, const Io& io) {
    for (int t = 0; t < P::kTcpCount; ++t) walkTcp(c.tcp_offset[t], kTcp + kTcpWords * t, io);
    for (int o = 0; o < P::kOrientationZoneCount; ++o) {
        auto& zone = c.safety_orientation_zone[o];
        const int base = kOrientationZone + kOrientationWords * o;
        for (int k = 0; k < 3; ++k) io.real(base + k, zone.ijk[k]);
        io.realUnsigned(base + 3, zone.range);
        io.integer(base + 4, zone.action);
    }
    for (int z = 0; z < P::kZoneCount; ++z) walkZone(c.safety_zone[z], kZone + kZoneWords * z, io);
    for (int f = 0; f < 3; ++f) walkFeature(c.safety_feature_config[f], kFeatureFirst + f, io);
    for (int j = 0; j < P::kJointCount - 1; ++j) io.real(kHomeJoint + j, c.home_joint_position[j]);
    io.zero(kHomeJoint + P::kJointCount - 1, c.home_joint_position[P::kJointCount - 1]);
    io.realUnsigned(kHomeTolerance, c.home_tolerance);
    io.integer(kSafetyInputs + 0, c.reduce_mode_input);
    io.integer(kSafetyInputs + 1, c.protective_stop_reset_input);
    io.integer(kSafetyInputs + 2, c.automode_protective_stop_input);
    io.integer(kSafetyInputs + 3, c.automode_protective_stop_reset_input);
    io.integer(kSafetyInputs + 4, c.safety_feature_config1_enable_input);
    io.integer(kSafetyInputs + 5, c.safety_feature_config2_enable_input);
    io.integer(kSafetyInputs + 6, c.safety_feature_config3_enable_input);
    io.integer(kSafetyOutputs + 0, c.protective_stop_output);
    io.integer(kSafetyOutputs + 1, c.automode_protective_stop_output);
    io.integer(kSafetyOutputs + 2, c.reduce_mode_output);
    io.integer(kSafetyOutputs + 3, c.safety_home_position_output);
    io.integer(kSafetyOutputs + 4, c.safety_3_position_enable_output);
    io.flag(kHardware + 0, c.robot_operation_mode, kFlagOn);
    io.flag(kHardware + 1, c.enable_device, kFlagOn);
    walkLimit(c.tcp_speed, kRobotMonitors + 0, io);
    io.realUnsigned(kRobotMonitors + 4, c.manual_max_tcp_speed);
    io.realUnsigned(kRobotMonitors + 5, c.manual_max_tcp_speed_tolerance);
    io.realUnsigned(kRobotMonitors + 6, c.manual_max_tcp_speed_window);
    walkLimit(c.tcp_force, kRobotMonitors + 7, io);
    walkLimit(c.elbow_speed, kRobotMonitors + 11, io);
    walkLimit(c.elbow_force, kRobotMonitors + 15, io);
    walkLimit(c.power, kRobotMonitors + 19, io);
    walkLimit(c.momentum, kRobotMonitors + 23, io);
    io.level(kCollisionLevel + 0, c.collision_level_normal);
    io.level(kCollisionLevel + 1, c.collision_level_reduce);
    io.integer(kCollisionAction, c.collision_action);
    for (int j = 0; j < P::kJointCount; ++j) {
        io.real(kJointPos + 4 * j + 0, c.joint_pos[j].min_normal);
        io.real(kJointPos + 4 * j + 1, c.joint_pos[j].min_reduce);
        io.real(kJointPos + 4 * j + 2, c.joint_pos[j].max_normal);
        io.real(kJointPos + 4 * j + 3, c.joint_pos[j].max_reduce);
        io.real(kJointSpeed + 2 * j + 0, c.joint_speed[j].normal);
        io.real(kJointSpeed + 2 * j + 1, c.joint_speed[j].reduce);
        io.real(kJointTorque + 2 * j + 0, c.joint_torque[j].normal);
        io.real(kJointTorque + 2 * j + 1, c.joint_torque[j].reduce);
    }
    io.realUnsigned(kJointPosTolerance, c.joint_pos_limit_tolerance);
    io.realUnsigned(kJointSpeedTolerance, c.joint_speed_limit_tolerance);
    io.realUnsigned(kJointSpeedWindow, c.joint_speed_limit_window);
    io.realUnsigned(kJointTorqueTolerance, c.joint_torque_limit_tolerance);
    io.realUnsigned(kJointTorqueWindow, c.joint_torque_limit_window);
    for (int k = 0; k < 6; ++k) io.realUnsigned(kBasePose + k, c.base_pose[k]);
    for (int f = 3; f < P::kFeatureConfigCount; ++f) walkFeature(c.safety_feature_config[f], kFeatureLast + f - 3, io);
}

// Unused channel number the board's image starts with, and the words that
// hold it.
constexpr std::int32_t kUnusedChannel = 255;
constexpr int kInputChannels = 7;
constexpr int kOutputChannels = 5;

}  // namespace

SafetyFunctionParams5in1::SafetyFunctionParams5in1() {
    for (int k = 0; k < kInputChannels; ++k) image_[kSafetyInputs + k] = kUnusedChannel;
    for (int k = 0; k < kOutputChannels; ++k) image_[kSafetyOutputs + k] = kUnusedChannel;
    image_[kHardware + 0] = kFlagOn;
    image_[kHardware + 1] = kFlagOn;
}

void SafetyFunctionParams5in1::configParamsTrans() {
    image_.fill(0);
    walk(static_cast<const Config&>(ready_), SafetyParamWords::Pack(image_.data()));
    const std::uint16_t crc = SafetyParamWords::crc(image_.data(), kDataWords, crc16Checksum_BAAD);
    ready_.checksum = crc;
    image_[kChecksumWord] = crc;
}

int SafetyFunctionParams5in1::configParamsResolve() {
    walk(ready_, SafetyParamWords::Unpack(image_.data()));
    const std::uint16_t crc = SafetyParamWords::crc(image_.data(), kDataWords, crc16Checksum_BAAD);
    if (image_[kChecksumWord] == static_cast<std::int32_t>(crc)) {
        ready_.checksum = image_[kChecksumWord];
        return 0;
    }
    ready_.checksum = crc;
    std::puts(kCrcFailLine);
    return kCrcCheckInvalid;
}

}  // namespace v::busdevice
