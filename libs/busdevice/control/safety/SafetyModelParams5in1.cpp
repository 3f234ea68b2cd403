/*
 * Fills the board's 32-bit word image from the model values held in the base class. Each value is
 * multiplied up, cut to an integer and stored at its fixed position, the unused tail is zeroed,
 * and the CRC is taken last over all data words. Changes to the values reach the image only
 * through another packing run.
 */
#include "busdevice/control/safety/SafetyModelParams5in1.h"

#include <cmath>
#include <limits>

#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/selfcrc.h"

namespace v::busdevice {

namespace {

constexpr double kScale = SafetyParamWords::kScale;

// Truncated toward zero; values beyond the word saturate and NaN packs as 0
// (neither belongs to a valid model).
std::int32_t truncated(double value) {
    if (std::isnan(value)) return 0;
    // The fraction goes before the range checks: a bias of 0.12345 is negated and scaled to
    // -1234.5 and stored as -1234.
    const double t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

std::int32_t scaled(double value) { return truncated(value * kScale); }

}  // namespace

void SafetyModelParams5in1::safetyModelParamsTrans() {
    Image& w = image_;
    for (int r = 0; r < kDhRows; ++r)
        for (int c = 0; c < kDhValues; ++c) w[kDhWord + kDhValues * r + c] = scaled(values_.dh[r][c]);
    for (int j = 0; j < kJointCount; ++j) w[kBiasWord + j] = scaled(-values_.joint_bias[j]);

    for (int l = 0; l < kLinkCount; ++l) {
        const LinkInertia& link = values_.link[l];
        // One mass, two triples and six inertia elements make 13 words, so link 1 starts at word
        // 51 and the last link ends at word 141, just before the product block.
        int at = kLinkWord + kLinkWords * l;
        w[at++] = scaled(link.mass);
        for (double v : link.first) w[at++] = scaled(v);
        for (double v : link.second) w[at++] = scaled(v);
        for (double v : link.inertia) w[at++] = scaled(v);
    }

    for (int j = 0; j < kJointCount; ++j) {
        const JointDrive& d = values_.joint[j];
        w[kProductWord + j] = scaled(d.product);
        // With kt 0.1, ratio 100 and rated current 5 the factor is 20, stored as 200000. A joint
        // left at its zero defaults gives infinity, which truncated() turns into the largest word.
        w[kTorqueFactorWord + j] = scaled(kTorqueFactorNumerator / (d.kt * d.ratio * d.rated_current));
        w[kMotorInertiaWord + j] = scaled(d.inertia);
        w[kFcWord + j] = scaled(d.fc);
        w[kFvWord + j] = scaled(d.fv);
        w[kFvvWord + j] = scaled(d.fvv);
        // Scaled in full before the single truncation: 0.0000125 becomes 12, where the usual scale
        // alone would leave 0.
        w[kFvvvWord + j] = truncated(d.fvvv * kScale * kFvvvExtraScale);
    }
    for (int i = kFirstZeroWord; i < kDataWords; ++i) w[i] = 0;

    // Words 0 to 2 are covered too, so the edition number must be in place before this call.
    crc_ = SafetyParamWords::crc(w.data(), kDataWords, crc16Checksum_AC9A);
    w[kCrcWord] = crc_;
}

}  // namespace v::busdevice
