#include "busdevice/control/safety/SafetyFunctionParamsOld.h"

#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/selfcrc.h"

namespace v::busdevice {

namespace {

using Config = SafetyFunctionParamsOld::SafetyConfigParam;
using Monitor = SafetyFunctionParamsOld::SafetyMonitorParam;
constexpr int kJoints = SafetyFunctionParamsOld::kJointCount;

// Word positions of the image. Words 69-71, 86-95, 117-119 and 134-142 are
// gaps the board ignores: they stay 0.
enum Word : int {
    kTcpXyz = 0,             // 3 TCPs x (x, y, z)
    kPlaneParam = 9,         // 6 planes x 5
    kSafetyIo = 39,          // 7 channel numbers
    kHardware = 46,          // robot_operation_mode, enable_device
    kNormalMonitor = 48,     // one monitor block
    kReduceMonitor = 96,     // one monitor block
};
// Offsets inside a monitor block.
enum MonitorWord : int {
    kScalars = 0,          // 7 single limits
    kJointPosPairs = 7,    // (min, max) per joint
    kJointSpeed = 24,      // 7, after a 3-word gap
    kJointForce = 31,      // 7
};
// What a flag of this image reads as when set.
constexpr std::int32_t kFlagOn = 10000;

template <class Mon, class Io>
void walkMonitor(Mon& m, int base, const Io& io) {
    io.realUnsigned(base + kScalars + 0, m.max_tcp_speed);
    io.realUnsigned(base + kScalars + 1, m.max_tcp_force);
    io.realUnsigned(base + kScalars + 2, m.max_elbow_speed);
    io.realUnsigned(base + kScalars + 3, m.max_elbow_force);
    io.realUnsigned(base + kScalars + 4, m.max_power);
    io.realUnsigned(base + kScalars + 5, m.max_momentum);
    io.realUnsigned(base + kScalars + 6, m.max_collision_force);
    for (int j = 0; j < kJoints; ++j) {
        io.real(base + kJointPosPairs + 2 * j, m.joint_pos_limit_min[j]);
        io.real(base + kJointPosPairs + 2 * j + 1, m.joint_pos_limit_max[j]);
        io.realUnsigned(base + kJointSpeed + j, m.joint_speed_limit[j]);
        io.realUnsigned(base + kJointForce + j, m.joint_force_limit[j]);
    }
}

// Every packed field with its word, in image order.
template <class Cfg, class Io>
void walk(Cfg& c, const Io& io) {
    for (int t = 0; t < SafetyFunctionParamsOld::kTcpCount; ++t)
        for (int k = 0; k < 3; ++k) io.real(kTcpXyz + 3 * t + k, c.tcp_xyz[t][k]);
    constexpr int kPlaneWords = SafetyFunctionParamsOld::kPlaneParamCount;
    for (int p = 0; p < SafetyFunctionParamsOld::kPlaneCount; ++p)
        for (int k = 0; k < kPlaneWords; ++k) io.real(kPlaneParam + kPlaneWords * p + k, c.plane_param[p][k]);
    io.count(kSafetyIo + 0, c.protective_stop_reset_input);
    io.count(kSafetyIo + 1, c.automode_protective_stop_input);
    io.count(kSafetyIo + 2, c.automode_protective_stop_reset_input);
    io.count(kSafetyIo + 3, c.reduce_mode_input);
    io.count(kSafetyIo + 4, c.protective_stop_output);
    io.count(kSafetyIo + 5, c.automode_protective_stop_output);
    io.count(kSafetyIo + 6, c.reduce_mode_output);
    io.flag(kHardware + 0, c.robot_operation_mode, kFlagOn);
    io.flag(kHardware + 1, c.enable_device, kFlagOn);
    walkMonitor(c.normal_monitor, kNormalMonitor, io);
    walkMonitor(c.reduce_monitor, kReduceMonitor, io);
}

}  // namespace

void SafetyFunctionParamsOld::configParamsTrans() {
    image_.fill(0);
    walk(static_cast<const Config&>(config_), SafetyParamWords::Pack(image_.data()));
    const std::uint16_t crc = SafetyParamWords::crc(image_.data(), kDataWords, crc16Checksum_AC9A);
    config_.checksum = crc;
    image_[kChecksumWord] = SafetyParamWords::scaledCount(crc);
}

void SafetyFunctionParamsOld::configParamsResolve() {
    walk(config_, SafetyParamWords::Unpack(image_.data()));
    std::uint32_t crc = 0;
    SafetyParamWords::Unpack(image_.data()).count(kChecksumWord, crc);
    config_.checksum = static_cast<std::int32_t>(crc);
}

}  // namespace v::busdevice
