#pragma once
// The arm's kinematic and dynamic model as the safety board checks motion
// against it: the values as doubles and, in the two image classes of the
// board generations (SafetyModelParamsOld, SafetyModelParams5in1), their
// CRC-protected word image. The safety control downloads the image word by
// word.
//
// Ownership: the start-up creates one object of the generation's class from
// the robot model, fills its values and attaches it to the safety control;
// it lives for the process and is never freed by the control.
// Threading: packed and downloaded on the power-on task's thread only; not
// shared with the real-time cycles, no lock.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"

namespace v::busdevice {

class SafetyModelParams {
public:
    static constexpr int kJointCount = v::common::kRecordJoints;
    static constexpr int kDhRows = 7;
    static constexpr int kDhValues = 4;  // a, alpha, d, theta offset
    static constexpr int kLinkCount = 8;  // the base, then links 1 to 7

    // Inertial values of one link, as the kinematics library's link record
    // holds them: mass (kg), its first and second three elements (m), and the
    // six independent elements of the inertia tensor (kg m^2).
    struct LinkInertia {
        double mass = 0.0;
        std::array<double, 3> first{};
        std::array<double, 3> second{};
        std::array<double, 6> inertia{};  // xx, xy, xz, yy, yz, zz
    };

    // Drive and friction values of one joint, from the joint records of the
    // robot configuration ("kt", "ratio", "ratedcurrent", "inertia" and the
    // "dynamic_calibration" friction terms).
    struct JointDrive {
        double product = 0.0;  // the joint's product value, already divided by 10
        double kt = 0.0;
        double ratio = 0.0;
        double rated_current = 0.0;
        double inertia = 0.0;
        double fc = 0.0;
        double fv = 0.0;
        double fvv = 0.0;
        double fvvv = 0.0;
    };

    // Lengths in metres, angles in radians. The legacy image takes the DH
    // table and the biases only.
    struct ModelValues {
        std::array<std::array<double, kDhValues>, kDhRows> dh{};  // rows 0-5: joints 1-6
        std::array<double, kJointCount> joint_bias{};             // zero offsets, packed negated
        std::array<LinkInertia, kLinkCount> link{};
        std::array<JointDrive, kJointCount> joint{};
    };

    SafetyModelParams() = default;
    SafetyModelParams(const SafetyModelParams&) = default;
    SafetyModelParams& operator=(const SafetyModelParams&) = default;
    virtual ~SafetyModelParams() = default;

    // Repacks every data word from the values and recomputes the CRC.
    virtual void safetyModelParamsTrans() = 0;
    // The board sends nothing back to unpack.
    virtual void safetyModelParamsResolve() {}

    void setModelValues(const ModelValues& values) { values_ = values; }
    const ModelValues& getModelValues() const { return values_; }
    ModelValues& getModelValues() { return values_; }
    // The CRC of the last packing.
    std::uint16_t getLastCrc() const { return crc_; }

protected:
    ModelValues values_;
    std::uint16_t crc_ = 0;
};

}  // namespace v::busdevice
