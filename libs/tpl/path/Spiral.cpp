#include "tpl/path/Spiral.h"

#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using v::mbl::mm2m;
using v::mbl::m2mm;
// Fewer revolutions than this count as none: the turn parameter would
// divide by them.
constexpr double kNoTurns = 1e-9;

// Pose x, y, z (mm), rx, ry, rz (deg) as a frame in metres and radians.
v::mbl::Frame frameOf(const double* pose) {
    using v::mbl::deg2rad;
    const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(pose[3] * deg2rad, pose[4] * deg2rad,
                                                         pose[5] * deg2rad, v::mbl::XYZ_FIXED);
    return v::mbl::Frame(r, v::mbl::Vector3{pose[0] * mm2m, pose[1] * mm2m, pose[2] * mm2m});
}

void wayPoint(const PathInputParams& in, int k, double* pose) {
    for (int c = 0; c < kCartesianAxes; ++c) pose[c] = in.points[c][k];
}

// Angle of a point about the z axis; a point on the axis has angle 0.
double angleAbout(const v::mbl::Vector3& q) {
    if (std::fabs(q[0]) < Spiral::kOnAxis && std::fabs(q[1]) < Spiral::kOnAxis) return 0.0;
    return std::atan2(q[1], q[0]);
}

}  // namespace

// The full search steps outward by 1 % of the turns and bisects to a
// nanometre; the warm one steps by a thirtieth, stops at a micrometre and
// never steps past the last turn.
struct Spiral::SearchRule {
    double endTolerance;  // m: this near the end the last turn is taken as is
    double tolerance;     // m
    int maxIterations;
    double stepShare;     // of |turns|
    bool capAtTurns;
};

const Spiral::SearchRule Spiral::kFullSearch{1e-4, 1e-9, 200, 1.0 / 100.0, false};
const Spiral::SearchRule Spiral::kWarmSearch{1e-6, 1e-6, 50, 1.0 / 30.0, true};

Spiral::Spiral() : m_result(new SpiralOutputParams()) {}

Spiral::~Spiral() { delete m_result; }

int Spiral::calParams() {
    SpiralOutputParams& r = *m_result;
    r.clear();
    m_error = 0;
    m_lastTurn = 0.0;
    double start[kCartesianAxes];
    wayPoint(m_pathInput, 0, start);
    wayPoint(m_pathInput, 1, r.centerPose);
    for (int i = 0; i < kTranslationAxes; ++i) r.startPoint[i] = start[i];
    r.requestedTurns = m_pathInput.spiralRev;

    const v::mbl::Frame centre = frameOf(r.centerPose);
    const v::mbl::Frame toCentre = centre.Inverse();
    const v::mbl::Vector3 q0 = toCentre * frameOf(start).position;
    r.startAngle = angleAbout(q0);
    const double startRadius = std::hypot(q0[0], q0[1]);

    const v::mbl::Vector3 baseOrigin = centre * v::mbl::Vector3{0.0, 0.0, q0[2]};
    double rx = 0.0, ry = 0.0, rz = 0.0;
    centre.rotation.toRPY(rx, ry, rz, v::mbl::XYZ_FIXED);
    const double base[kCartesianAxes] = {
        baseOrigin[0] * m2mm, baseOrigin[1] * m2mm, baseOrigin[2] * m2mm,
        rx * v::mbl::rad2deg, ry * v::mbl::rad2deg, rz * v::mbl::rad2deg};
    for (int i = 0; i < kCartesianAxes; ++i) r.basePose[i] = base[i];

    const double rev = m_pathInput.spiralRev;
    if (!m_pathInput.spiralMode) {
        r.endRadius = m_pathInput.spiralTargetRadius;
        r.axisLength = m_pathInput.spiralAxisLength;
        r.turns = rev;
    } else {
        double target[kCartesianAxes];
        wayPoint(m_pathInput, 2, target);
        const v::mbl::Vector3 q2 = toCentre * frameOf(target).position;
        r.endAngle = angleAbout(q2);
        r.endRadius = std::hypot(q2[0], q2[1]) * m2mm;
        r.axisLength = (q2[2] - q0[2]) * m2mm;
        // Of the revolution counts that end at the target's angle, the one
        // nearest the request.
        const double t = std::round(rev) + (r.endAngle - r.startAngle) / v::mbl::PIx2;
        if (std::fabs(t + 1.0 - rev) < std::fabs(t - rev)) {
            r.turns = t + 1.0;
        } else if (std::fabs(t - 1.0 - rev) <= std::fabs(t - rev)) {
            r.turns = t - 1.0;
        } else {
            r.turns = t;
        }
    }
    r.startRadius = startRadius * m2mm;
    const double circumference = v::mbl::PI * r.turns * (r.startRadius + r.endRadius);
    r.length = std::sqrt(circumference * circumference + r.axisLength * r.axisLength);
    if (r.length < kMinLength) {
        r.length = 0.0;
        m_error = spiral_error::kTooShort;
    }
    return m_error;
}

double Spiral::helixLength(double g) const {
    const SpiralOutputParams& r = *m_result;
    const double r0 = r.startRadius * mm2m;
    const double dr = (r.endRadius - r.startRadius) * mm2m;
    const double u = g / r.turns;
    const double around = v::mbl::PI * g * (2.0 * r0 + dr * u);
    const double rise = r.axisLength * mm2m * u;
    return std::sqrt(around * around + rise * rise);
}

double Spiral::findTurn(double s, double low, const SearchRule& rule) const {
    const double turns = m_result->turns;
    const double step = std::copysign(std::fabs(turns) * rule.stepShare, turns);
    double high = turns;
    bool overshot = false;
    double g = low;
    for (int i = 0; i < rule.maxIterations; ++i) {
        if (overshot) {
            g = 0.5 * (low + high);
        } else {
            g = low + step;
            if (rule.capAtTurns && std::fabs(g) > std::fabs(turns)) g = turns;
        }
        const double l = helixLength(g);
        if (std::fabs(s - l) < rule.tolerance) break;
        if (l > s) {
            high = g;
            overshot = true;
        } else {
            low = g;
        }
    }
    return g;
}

v::mbl::Vector3 Spiral::pointAt(double g, double u) const {
    const SpiralOutputParams& r = *m_result;
    const double radius = (r.startRadius + (r.endRadius - r.startRadius) * u) * mm2m;
    const double phi = r.startAngle + v::mbl::PIx2 * g;
    const v::mbl::Vector3 local{radius * std::cos(phi), radius * std::sin(phi),
                                r.axisLength * mm2m * u};
    return (frameOf(r.basePose) * local) * m2mm;
}

v::mbl::Vector3 Spiral::point(double const& s, const SearchRule& rule, double low) {
    m_error = 0;
    if (s < 0.0) {
        m_error = spiral_error::kNegativeLength;
        return v::mbl::Vector3();
    }
    const SpiralOutputParams& r = *m_result;
    if (std::fabs(r.turns) < kNoTurns) {
        // Without turns the spiral is a straight move from the start radius
        // to the end radius and up the rise; its length is the parameter.
        m_lastTurn = 0.0;
        return pointAt(0.0, r.length > 0.0 ? s / r.length : 0.0);
    }
    const double sm = s * mm2m;
    double g = r.turns;
    if (std::fabs(sm - r.length * mm2m) >= rule.endTolerance) {
        // A warm start past the requested length would pin the search there.
        if (helixLength(low) > sm) low = 0.0;
        g = findTurn(sm, low, rule);
    }
    m_lastTurn = g;
    return pointAt(g, g / r.turns);
}

v::mbl::Vector3 Spiral::pathPoint(double const& s) {
    const double lastTurn = m_lastTurn;
    const v::mbl::Vector3 p = point(s, kFullSearch, 0.0);
    m_lastTurn = lastTurn;
    return p;
}

v::mbl::Vector3 Spiral::pathPoint(double const& s, bool warmStart) {
    return point(s, kWarmSearch, warmStart ? m_lastTurn : 0.0);
}

v::mbl::Vector3 Spiral::pathVelo(double const&, double const& ds) {
    m_error = 0;
    if (ds < 0.0) m_error = spiral_error::kNegativeSpeed;
    return v::mbl::Vector3();
}

v::mbl::Vector3 Spiral::pathAcc(double const&, double const&, double const&) {
    m_error = 0;
    return v::mbl::Vector3();
}

double Spiral::getLength(double const&, double const&) { return 0.0; }

PathOutputParams* Spiral::getResult() { return m_result; }

}  // namespace tpl
}  // namespace v
