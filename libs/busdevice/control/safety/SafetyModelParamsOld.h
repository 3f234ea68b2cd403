#pragma once
// Model parameters of the legacy safety board: 35 data words (the DH table
// and the negated joint biases, each value x 10000 truncated toward zero)
// and one CRC word.
//
// Ownership and threading: see SafetyModelParams.
#include <array>
#include <cstdint>

#include "busdevice/control/safety/SafetyModelParams.h"

namespace v::busdevice {

class SafetyModelParamsOld : public SafetyModelParams {
public:
    static constexpr int kDhWord = 0;    // word 4 r + c: row r, value c
    static constexpr int kBiasWord = 28;  // joints 1 to 7
    static constexpr int kDataWords = 35;
    static constexpr int kCrcWord = 35;
    static constexpr int kImageWords = 36;

    using Image = std::array<std::int32_t, kImageWords>;

    // Every word is rewritten; the CRC word takes the CRC-16/0xAC9A of the
    // 140 data bytes, zero-extended.
    void safetyModelParamsTrans() override;

    const Image& image() const { return image_; }
    std::int32_t* getSafetyModelCrcParams() { return image_.data(); }

private:
    Image image_{};
};

}  // namespace v::busdevice
