#pragma once
// One axis' way-point request: the boundary state and limits of the move,
// its mode, and up to kCapacity timed positions. The legacy one-axis
// generator owns one; passive value record, used from its owner's thread.
#include <cstdint>

#include "tpl/law/MotionInputParams.h"
#include "tpl/law/OTGRecords.h"

namespace v {
namespace tpl {

class SingleMotionParams {
public:
    static constexpr unsigned kCapacity = 500;
    static constexpr unsigned kMinPoints = 2;

    // Zero record holding n points, limits kCapacity and kMinPoints.
    explicit SingleMotionParams(const unsigned& n);
    SingleMotionParams(const SingleMotionParams&) = default;
    ~SingleMotionParams() = default;
    // Copies everything except the two point-count limits, which belong to
    // the record, not to the request.
    SingleMotionParams& operator=(const SingleMotionParams& other);

    // Returns 1 and marks the record invalid when n lies outside
    // [minPoints, maxPoints]; otherwise takes n and returns 0.
    int setNrOfPoints(unsigned n);
    // Copy kCapacity values.
    void setPositionVector(const double* values);
    void setTimeVector(const double* values);
    // Request, points, count and the invalid mark back to zero.
    void clear();

    SingleMotionInput motion;
    int32_t mode = 0;
    double positions[kCapacity] = {};
    double times[kCapacity] = {};
    unsigned count;
    unsigned maxPoints = kCapacity;
    unsigned minPoints = kMinPoints;
    int32_t invalid = 0;
    // Start state handed to the online position law.
    InterpInitParams init;
};

}  // namespace tpl
}  // namespace v
