#pragma once
// Weaving and combined-motion parameters of a weld command. The same block
// travels inside every path record, where a weave type of 0 marks it empty.
#include <cstdint>

namespace v {
namespace tpl {

constexpr int kMaxTrackPoints = 10;

class WeldInputParams {
public:
    WeldInputParams() = default;
    WeldInputParams(const WeldInputParams&) = default;
    WeldInputParams& operator=(const WeldInputParams&) = default;

    void clear() { *this = WeldInputParams(); }

    int32_t weaveType = 0;
    double frequency = 0.0;
    double amplitude = 0.0;
    double elevation = 0.0;
    double azimuth = 0.0;
    double upliftHeight = 0.0;
    int32_t motionPlane = 0;
    double dwell[2] = {};
    int32_t stopType = 0;
    // Ten displacement vectors, each from the end of the previous one.
    double trackPoints[kMaxTrackPoints][3] = {};
    int32_t trackPointCount = 0;
    int32_t leftDwellIndex = 0;
    int32_t rightDwellIndex = 0;
    bool pathDwell = false;
    int32_t travelAxisSelect = 0;
    double weaveDuration = 0.0;
    double customVector[3] = {};
};

}  // namespace tpl
}  // namespace v
