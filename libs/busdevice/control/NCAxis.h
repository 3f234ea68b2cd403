#pragma once
// Parameter records of one drive axis as the robot model keeps them and the
// arm cycle hands them to the axes. Only the records so far; the axis itself
// (state machine, set-points, filters) is added by the bus device layer.
#include <cstdint>

namespace v {
namespace busdevice {

class NCAxis {
public:
    // One encoder channel. scale is radians per count on the joint side.
    struct EncoderParam {
        std::int32_t id = 0;  // carried with the record; no computation reads it
        double scale = 1.0;
        double bias = 0.0;  // rad, subtracted from the converted position
        bool invert = false;
        double flucCoe = 10.0;  // slope of the friction model's speed sign function
    };

    struct MotorParam {
        double inertia = 0.0;
        double ratedCurrent = 0.0;  // A
        double maxCurrent = 0.0;    // A
        double kt = 1.0;            // N m / A
        bool invert = false;
        std::uint8_t motorPolePair = 8;
        std::uint8_t statorSlots = 18;
    };

    // 24 doubles; the order is the drive's contract, do not reorder.
    struct JointParam {
        double ratio = 101.0;
        double ratedSpeed = 60.0;
        double ratedTorque = 100.0;
        double maxTorque = 200.0;
        double fc = 0.0;
        double fv = 0.0;
        double fvv = 0.0;
        double fvvv = 0.0;
        double tfcp = 0.0;
        double tfvp = 0.0;
        double tfcn = 0.0;
        double tfvn = 0.0;
        double tempA = 0.0;
        double tempB = 0.0;
        double tempC = 0.0;
        double tempD = 0.0;
        double kt1 = 0.0;
        double kt2 = 0.0;
        double kv = 0.0;
        double reserved[2] = {0.0, 0.0};
        double posRange[2] = {0.0, 0.0};  // lower, upper (rad)
        double maxPosErr = 0.1745;        // rad; 0 switches the following-error check off
    };
    static_assert(sizeof(JointParam) == 24 * sizeof(double), "JointParam is 24 doubles");
};

}  // namespace busdevice
}  // namespace v
