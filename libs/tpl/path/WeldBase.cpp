/*
 * Turns a weave phase into an offset from the seam and works out the timing of one period.
 * calParams checks the frequency, fills in the dwells and, for a custom track, builds the table of
 * length shares that trackPoint later interpolates in. pathPoint draws the other patterns straight
 * from the record, so only the track depends on an earlier calParams. Both methods reset m_error
 * when they start.
 */
#include "tpl/path/WeldBase.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"

namespace v {
namespace tpl {

namespace {

// A count or index the record holds as a signed value; a negative one reads
// as out of range.
uint32_t asIndex(int32_t v) { return static_cast<uint32_t>(v); }

v::mbl::Vector3 trackVector(const WeldInputParams& w, uint32_t k) {
    return v::mbl::Vector3{w.trackPoints[k][0], w.trackPoints[k][1], w.trackPoints[k][2]};
}

// The triangle's stroke across the seam over four quarter periods.
double triangleStroke(double a, double phase) {
    // For a = 2 the stroke is 1 at phase 0.5, peaks at 2 at phase 1, is back to 0 at 2, reaches -2
    // at 3 and -1 at 3.5.
    if (phase < 1.0) return a * phase;
    if (phase < 2.0) return a - (phase - 1.0) * a;
    if (phase < 3.0) return -(phase - 2.0) * a;
    return (phase - 3.0) * a - a;
}

}  // namespace

WeldBase::WeldBase() : m_result(new WeldOutputParams()) {}

WeldBase::~WeldBase() { delete m_result; }

int WeldBase::calParams() {
    const WeldInputParams& w = m_pathInput.weld;
    WeldOutputParams& r = *m_result;
    m_error = 0;
    // Also refuses a frequency that is not a number.
    if (!(w.frequency > kMinFrequency)) {
        m_error = weave_error::kNoFrequency;
        return m_error;
    }
    if (w.frequency > kMaxFrequency) {
        m_error = weave_error::kFrequencyTooHigh;
        return m_error;
    }
    r.frequency = w.frequency;
    r.quarterPeriod = 0.25 / w.frequency;
    r.dwellLeft = 0.0;
    r.dwellRight = 0.0;
    switch (w.weaveType) {
        case WEAVE_SINE:
        case WEAVE_TRIANGLE_DWELL:
        case WEAVE_ARC:
            r.dwellLeft = std::max(w.dwell[0], 0.0);
            r.dwellRight = std::max(w.dwell[1], 0.0);
            return 0;
        case WEAVE_TRACK:
            break;
        default:
            return 0;
    }

    const uint32_t n = asIndex(w.trackPointCount);
    // The unsigned view lets one comparison refuse negative counts as well, and it keeps k inside
    // the ten-entry arrays below.
    if (n > static_cast<uint32_t>(kMaxTrackPoints)) {
        m_error = weave_error::kTooManyTrackPoints;
        return m_error;
    }
    const uint32_t left = asIndex(w.leftDwellIndex);
    const uint32_t right = asIndex(w.rightDwellIndex);
    if (left <= kLastDwellIndex) r.dwellLeft = std::max(w.dwell[0], 0.0);
    if (right <= kLastDwellIndex) r.dwellRight = std::max(w.dwell[1], 0.0);

    double reached[kMaxTrackPoints] = {};
    double total = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        total += trackVector(w, k).norm();
        reached[k] = total;
    }
    // This has to come before the division by total.
    if (n == 0 || total < kMinTrackLength) {
        m_error = weave_error::kTrackTooShort;
        return m_error;
    }
    const double period = 4.0 * r.quarterPeriod;
    for (uint32_t k = 0; k < n; ++k) {
        r.trackFraction[k] = reached[k] / total;
        // Each dwell delays its own point and the later ones. At 2 Hz (period 0.5 s), vectors of
        // length 1 and 3 give shares 0.25 and 1; with left = 0, a left dwell of 0.1 s and no right
        // dwell, the times are 0.225 and 0.6 s.
        r.trackTime[k] = r.trackFraction[k] * period + (k >= left ? r.dwellLeft : 0.0) +
                         (k >= right ? r.dwellRight : 0.0);
    }
    return 0;
}

v::mbl::Vector3 WeldBase::trackPoint(double f) const {
    const WeldInputParams& w = m_pathInput.weld;
    const WeldOutputParams& r = *m_result;
    const uint32_t n = std::min(asIndex(w.trackPointCount), static_cast<uint32_t>(kMaxTrackPoints));
    // A track calParams refused has no fractions to divide by.
    if (n == 0 || !(r.trackFraction[0] > 0.0)) return v::mbl::Vector3();
    if (f < r.trackFraction[0]) return (f / r.trackFraction[0]) * trackVector(w, 0);
    v::mbl::Vector3 p = trackVector(w, 0);
    for (uint32_t k = 1; k < n; ++k) {
        // Getting here means f is at least trackFraction[k - 1], so the divisor is positive even
        // when some vectors have zero length. With shares 0.25 and 1, f = 0.625 gives share 0.5:
        // the first vector plus half of the second.
        if (f < r.trackFraction[k]) {
            const double share =
                (f - r.trackFraction[k - 1]) / (r.trackFraction[k] - r.trackFraction[k - 1]);
            return p + share * trackVector(w, k);
        }
        p += trackVector(w, k);
    }
    return p;
}

v::mbl::Vector3 WeldBase::pathPoint(double const& phase) {
    const WeldInputParams& w = m_pathInput.weld;
    const double a = w.amplitude;
    m_error = 0;
    v::mbl::Vector3 p;
    switch (w.weaveType) {
        case WEAVE_TRIANGLE:
        case WEAVE_TRIANGLE_DWELL:
        case WEAVE_SINE: {
            double stroke = 0.0;
            if (w.weaveType == WEAVE_SINE) {
                stroke = a * std::sin(phase);
            } else if (phase < kTrianglePhaseEnd) {
                stroke = triangleStroke(a, phase);
            } else {
                // A NaN phase also ends here; the stroke stays 0.
                m_error = weave_error::kPhaseBeyondPeriod;
            }
            const double az = w.azimuth * v::mbl::deg2rad;
            // Azimuth 0 puts the stroke straight across the seam; 90 deg turns it to -x.
            p = v::mbl::Vector3{-stroke * std::sin(az), stroke * std::cos(az), 0.0};
            break;
        }
        case WEAVE_CIRCLE:
            p = v::mbl::Vector3{a - a * std::cos(phase), a * std::sin(phase), 0.0};
            break;
        case WEAVE_FIGURE_EIGHT: {
            const double c = std::cos(phase), s = std::sin(phase);
            p = v::mbl::Vector3{a * s * c / (1.0 + c * c), a * s / (1.0 + c * c), 0.0};
            break;
        }
        case WEAVE_ARC: {
            // Phases below 0 and from 3 pi / 2 on are the half-size lead-in
            // and lead-out arcs that join the pattern to the seam.
            const double full = 1.5 * v::mbl::PI;
            if (phase < 0.0) {
                // The lead-in starts on the seam at phase -pi, where both offsets are 0, and meets
                // the main arc at phase 0 with y = a.
                p = v::mbl::Vector3{a * std::sin(phase) / 2.0, a * std::cos(phase) / 2.0 + a / 2.0, 0.0};
            } else if (phase < full) {
                p = v::mbl::Vector3{a * std::sin(phase), a * std::cos(phase), 0.0};
            } else {
                p = v::mbl::Vector3{a * std::sin(phase) / 2.0, a * std::cos(phase) / 2.0 - a / 2.0, 0.0};
            }
            break;
        }
        case WEAVE_TRACK:
            // The track is drawn as given, without tilt.
            return trackPoint(phase);
        default:
            return p;
    }
    const double el = w.elevation * v::mbl::deg2rad;
    const double ce = std::cos(el), se = std::sin(el);
    // Rotation about the seam axis x. The patterns above leave p[2] at 0, so y = 10 at 30 deg
    // becomes y = 8.66 and z = 5.
    return v::mbl::Vector3{p[0], p[1] * ce - p[2] * se, p[1] * se + p[2] * ce};
}

// The object stays owned here and is deleted with this WeldBase.
PathOutputParams* WeldBase::getResult() { return m_result; }

}  // namespace tpl
}  // namespace v
