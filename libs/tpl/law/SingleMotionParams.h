#pragma once
// Input record of the legacy one-axis generator.
#include <cstdint>

#include "tpl/law/OTGRecords.h"

namespace v {
namespace tpl {

class SingleMotionParams {
public:
    static constexpr unsigned kCapacity = 500;

    // Scalars and mode zero, point vectors empty.
    explicit SingleMotionParams(const unsigned& n);
    ~SingleMotionParams() = default;

    double p0 = 0.0;
    double v0 = 0.0;
    double a0 = 0.0;
    double p1 = 0.0;
    double v1 = 0.0;
    double a1 = 0.0;
    double vmax = 0.0;
    double amax = 0.0;
    double jmax = 0.0;
    double T = 0.0;
    double cycle = 0.0;
    int32_t mode = 0;
    // Up to kCapacity points of a move given by positions and times.
    double position[kCapacity] = {};
    double time[kCapacity] = {};
    InterpInitParams init;
    unsigned n;
    unsigned capacity = kCapacity;
};

}  // namespace tpl
}  // namespace v
