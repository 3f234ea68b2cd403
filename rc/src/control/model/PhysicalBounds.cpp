/*
 * Judges groups of numbers with a magnitude test and a finiteness test, and parses a percentage
 * from text. The friction and stiffness checks work out a worst case and refuse coefficients that
 * make it overflow. The rated payload is the only state, read afresh by each mass check.
 */
#include "control/model/PhysicalBounds.h"

#include <atomic>
#include <cmath>

namespace rc::control::bounds {

namespace {

std::atomic<double> g_ratedPayload{kDefaultRatedPayload};

// Written so that a NaN fails.
bool within(double v, double limit) { return v >= -limit && v <= limit; }

bool lengths(const double* v, double limit) { return within(v[0], limit) && within(v[1], limit) && within(v[2], limit); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

double ratedPayload() { return g_ratedPayload.load(std::memory_order_relaxed); }

void setRatedPayload(double kg) {
    if (std::isfinite(kg) && kg > 0.0) g_ratedPayload.store(kg, std::memory_order_relaxed);
}

// With the default rating this is 10 x 35 = 350 kg.
double payloadMassMax() { return kPayloadFactor * ratedPayload(); }

bool allFinite(const double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

bool framePose(const double* xyz, const double* rpy) {
    return lengths(xyz, kFrameLengthMax) && allFinite(rpy, v::common::kRotationAxes);
}

bool framePose(const double* pose6) { return framePose(pose6, pose6 + v::common::kFirstRotationAxis); }

bool payload(double mass, const double* centre3) {
    return mass >= 0.0 && mass <= payloadMassMax() && lengths(centre3, kCentreOfMassMax);
}

// Entries 0, 3 and 5 are the diagonal moments; the products between them may be negative.
bool inertia(const double* six) { return allFinite(six, 6) && six[0] >= 0.0 && six[3] >= 0.0 && six[5] >= 0.0; }

bool kinematicCorrection(double a, double alpha, double d, double zeroOffset, double twist) {
    return within(a, kFrameLengthMax) && within(d, kFrameLengthMax) && within(alpha, kCorrectionAngleMax) &&
           within(zeroOffset, kCorrectionAngleMax) && within(twist, kCorrectionAngleMax);
}

bool friction(const double* four, double torquePerMille) {
    if (!allFinite(four, 4)) return false;
    // Each term grows with the speed, so the top speed bounds them all.
    const double w = kJointSpeedMax;
    // Magnitudes are summed so that terms of opposite sign cannot hide an overflow. At w = 360 a
    // cubic coefficient of 1e301 gives about 4.7e308, past the largest double, and is refused.
    const double most = std::fabs(four[0]) + std::fabs(four[1]) * w + std::fabs(four[2]) * w * w +
                        std::fabs(four[3]) * w * w * w;
    // An infinite sum times a zero torque is NaN, which is refused too.
    return std::isfinite(most * std::fabs(torquePerMille));
}

bool stiffness(const double* three, double scaleMax) {
    if (!allFinite(three, 3)) return false;
    // |t - t0| <= 2 T and |t^3 - t0^3| <= 2 T^3 for t, t0 within +-T.
    const double t = kJointTorqueMax;
    // The third coefficient takes no part here; it only has to be finite.
    const double most = std::fabs(three[0]) * 2.0 * t + std::fabs(three[1]) * 2.0 * t * t * t;
    return std::isfinite(most * std::fabs(scaleMax));
}

std::optional<int> speedPercent(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    constexpr std::size_t kMostDigits = 3;
    // Capping the length first keeps the value at 999 or less, so the int cannot overflow. Leading
    // zeros count as digits: "007" gives 7, "0007" nothing.
    if (begin == end || end - begin > kMostDigits) return std::nullopt;
    int value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (value < kSpeedPercentMin || value > kSpeedPercentMax) return std::nullopt;
    return value;
}

}  // namespace rc::control::bounds
