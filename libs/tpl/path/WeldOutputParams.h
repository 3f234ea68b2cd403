#pragma once
// Timing of one weave period: quarter period and frequency, the dwell times
// in use (s) and, for a custom track, where and when each track point is
// reached. A plain value owned by its WeldBase.
#include "tpl/path/PathOutputParams.h"
#include "tpl/path/WeldInputParams.h"

namespace v {
namespace tpl {

class WeldOutputParams : public PathOutputParams {
public:
    WeldOutputParams() = default;
    WeldOutputParams(const WeldOutputParams&) = default;
    WeldOutputParams& operator=(const WeldOutputParams&) = default;
    ~WeldOutputParams() override = default;

    void clear() override;

    double quarterPeriod = 0.0;  // s
    double frequency = 0.0;      // Hz
    double dwellLeft = 0.0;      // s
    double dwellRight = 0.0;     // s
    // Share of the track length reached at the end of track point k.
    double trackFraction[kMaxTrackPoints] = {};
    // Time within a period (s, dwells included) at which track point k is
    // reached.
    double trackTime[kMaxTrackPoints] = {};
};

}  // namespace tpl
}  // namespace v
