/*
 * Stores a one-axis way-point request in fixed-size arrays; the setters, assignment and clear copy
 * or fill whole arrays whatever count says.
 */
#include "tpl/law/SingleMotionParams.h"

#include <algorithm>

namespace v {
namespace tpl {

SingleMotionParams::SingleMotionParams(const unsigned& n) : count(n) {}

SingleMotionParams& SingleMotionParams::operator=(const SingleMotionParams& other) {
    if (this == &other) return *this;
    motion = other.motion;
    mode = other.mode;
    std::copy(other.positions, other.positions + kCapacity, positions);
    std::copy(other.times, other.times + kCapacity, times);
    count = other.count;
    invalid = other.invalid;
    init = other.init;
    return *this;
}

int SingleMotionParams::setNrOfPoints(unsigned n) {
    // A refused n, such as 501 under the default limits, leaves count as it was. The invalid mark
    // then survives later accepted calls until clear or an assignment replaces it.
    if (n > maxPoints || n < minPoints) {
        invalid = 1;
        return 1;
    }
    count = n;
    return 0;
}

void SingleMotionParams::setPositionVector(const double* values) {
    std::copy(values, values + kCapacity, positions);
}

void SingleMotionParams::setTimeVector(const double* values) { std::copy(values, values + kCapacity, times); }

// The init record and both point limits keep their values.
void SingleMotionParams::clear() {
    motion.clear();
    mode = 0;
    std::fill(positions, positions + kCapacity, 0.0);
    std::fill(times, times + kCapacity, 0.0);
    count = 0;
    invalid = 0;
}

}  // namespace tpl
}  // namespace v
