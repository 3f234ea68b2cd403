#pragma once
// Parameter records of a joint drive's axis control: the servo parameter list
// that is downloaded into the drive at power-on, and the key parameters the
// axis control uses directly. The joint documents fill both.
#include <array>
#include <cstdint>
#include <string>

namespace v {
namespace busdevice {

class AxisControl {
public:
    // One drive parameter as the joint document lists it.
    struct ServoParam {
        std::string name;
        std::int32_t id = 0;    // drive parameter number; -1 marks a free entry
        std::int32_t qfmt = 0;  // number format code of the parameter on the drive
        float value = 0.0f;
    };

    // The configured values of the drive parameters 23, 18, 17, 10, 36, 33, 9,
    // 43, 45, 26, 95 and 24, in this order. Parameter 95 switches the
    // absolute-encoder compensation (non-zero: on) and is on by default.
    struct ServoKeyParam {
        static constexpr std::size_t kCount = 12;
        static constexpr std::array<std::int32_t, kCount> kIds{23, 18, 17, 10, 36, 33, 9, 43, 45, 26, 95, 24};
        static constexpr std::size_t kAbsCompIndex = 10;

        std::array<double, kCount> value{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};

        // Position in the record of a drive parameter id, or -1.
        static int indexOf(std::int32_t id) {
            for (std::size_t i = 0; i < kCount; ++i)
                if (kIds[i] == id) return static_cast<int>(i);
            return -1;
        }
    };
};

}  // namespace busdevice
}  // namespace v
