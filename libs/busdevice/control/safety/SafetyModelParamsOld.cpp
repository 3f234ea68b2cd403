/*
 * Packs the DH table and the negated joint biases into adjoining blocks and seals them with a CRC,
 * so later changes to the values need another packing run.
 */
#include "busdevice/control/safety/SafetyModelParamsOld.h"

#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/selfcrc.h"

namespace v::busdevice {

void SafetyModelParamsOld::safetyModelParamsTrans() {
    for (int r = 0; r < kDhRows; ++r)
        for (int c = 0; c < kDhValues; ++c)
            image_[kDhWord + kDhValues * r + c] = SafetyParamWords::scaled(values_.dh[r][c]);
    for (int j = 0; j < kJointCount; ++j) image_[kBiasWord + j] = SafetyParamWords::scaled(-values_.joint_bias[j]);
    // Must follow both loops, since it reads the words they wrote.
    crc_ = SafetyParamWords::crc(image_.data(), kDataWords, crc16Checksum_AC9A);
    image_[kCrcWord] = crc_;
}

}  // namespace v::busdevice
