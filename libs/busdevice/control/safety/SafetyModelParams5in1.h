#pragma once
// Model parameters of the 5-in-1 safety board and of the reduced
// controller: 252 data words (edition number, DH table, negated joint
// biases, link inertias, joint drive and friction values; each value x 10000
// truncated toward zero unless noted) and one CRC word.
//
// Ownership and threading: see SafetyModelParams.
#include <array>
#include <cstdint>

#include "busdevice/control/safety/SafetyModelParams.h"

namespace v::busdevice {

class SafetyModelParams5in1 : public SafetyModelParams {
public:
    // Word positions of the image; words 0, 1 and 191 to 251 stay 0.
    enum Word : int {
        kEditionWord = 2,      // unscaled, written by the control
        kDhWord = 3,           // word 3 + 4 r + c
        kBiasWord = 31,        // joints 1 to 7
        kLinkWord = 38,        // 8 links of kLinkWords
        kProductWord = 142,    // then one block of 7 per joint value below
        kTorqueFactorWord = 149,
        kMotorInertiaWord = 156,
        kFcWord = 163,
        kFvWord = 170,
        kFvvWord = 177,
        kFvvvWord = 184,
        kFirstZeroWord = 191,
        kCrcWord = 252,
    };
    static constexpr int kLinkWords = 13;
    static constexpr int kDataWords = 252;
    static constexpr int kImageWords = 253;
    // Above the usual scale, so the cubic friction term keeps its digits.
    static constexpr double kFvvvExtraScale = 100.0;
    // Numerator of the current-to-torque factor 1000 / (kt x ratio x rated current).
    static constexpr double kTorqueFactorNumerator = 1000.0;

    using Image = std::array<std::int32_t, kImageWords>;

    // Rewrites words 3 to 251 and the CRC word (the CRC-16/0xAC9A of the 1008
    // data bytes, zero-extended); words 0 to 2 keep what they hold.
    void safetyModelParamsTrans() override;

    const Image& image() const { return image_; }
    std::int32_t* getSafetyModelCrcParams() { return image_.data(); }

private:
    Image image_{};
};

}  // namespace v::busdevice
