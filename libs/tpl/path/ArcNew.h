#pragma once
// Circle through way points 0, 1 and 2 of the path record (x, y, z in mm),
// travelled from the start through the via point to the end point, once
// around the whole circle (path type 11), or through a given central angle.
// The path parameter is the arc length in mm from the start point.
//
// Ownership: the path owns its result block (an ArcOutputParams) and deletes
// it with itself. Threading: none; one owner uses it from one thread.
// calParams is closed-form and nothing allocates after construction.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

namespace arc_error {
// Two of the three points closer than kMinPointDistance (also for a full
// circle, whose end is the start).
constexpr int32_t kPointsTooClose = 0x10202210;
// The three points nearly on one line: the sine of the angle between the
// two chords at the start point is below kMinChordSine.
constexpr int32_t kCollinear = 0x10202211;
// A negative arc length or path speed given to pathVelo.
constexpr int32_t kNegativeVelo = 0x10202213;
// A negative arc length or path speed given to pathAcc.
constexpr int32_t kNegativeAcc = 0x10202214;
// The centre equations have no usable solution (determinant magnitude not
// above kMinDeterminant).
constexpr int32_t kNoCenter = 0x10202220;
// The radius is below kMinRadius.
constexpr int32_t kRadiusTooSmall = 0x10202221;
}  // namespace arc_error

class ArcNew : public PathBaseNew {
public:
    // Closest distinct points (mm).
    static constexpr double kMinPointDistance = 0.001;
    static constexpr double kMinChordSine = 0.02;
    static constexpr double kMinDeterminant = 0.001;
    // Smallest circle (mm).
    static constexpr double kMinRadius = 0.001;
    // A given central angle below this (rad) means "none given".
    static constexpr double kMinGivenAngle = 0.001;
    // A preset centre this close to the base origin (mm) counts as unset.
    static constexpr double kMinPresetCenterNorm = 1.0;

    ArcNew();
    ~ArcNew() override;

    // Also drops a centre preset with setCircleCenter.
    void setPathInputParams(const PathInputParams& in) override;
    // Presets the centre for the next calParams only (it is projected onto
    // the plane of the three points); call after setPathInputParams.
    void setCircleCenter(v::mbl::Vector3 c);

    // Builds the circle; 0 or one of arc_error. After an error only the
    // points of the result block are valid.
    int calParams() override;
    // centre + r cos(s/r) X + r sin(s/r) Y; s is not clamped, so the circle
    // continues before the start and after the end.
    v::mbl::Vector3 pathPoint(double const& s) override;
    using PathBaseNew::pathPoint;
    // ds times the unit tangent at s; zero and kNegativeVelo for s < 0 or
    // ds < 0.
    v::mbl::Vector3 pathVelo(double const& s, double const& ds) override;
    // dds times the unit tangent at s: the tangential part only, no
    // centripetal term; zero and kNegativeAcc for s < 0 or ds < 0.
    v::mbl::Vector3 pathAcc(double const& s, double const& ds, double const& dds) override;
    // length * (u1 - u0); 0 when either parameter lies outside [0, 1].
    double getLength(double const& u0, double const& u1) override;
    PathOutputParams* getResult() override;

    // Unit vector from p towards the centre; zero at the centre itself.
    v::mbl::Vector3 pathNormal(v::mbl::Vector3 const& p);
    using PathBaseNew::pathNormal;
    // Unit tangent of the circle at p in the direction of travel; zero at
    // the centre. The second argument has no effect (callers pass 1).
    v::mbl::Vector3 pathTangent(v::mbl::Vector3 const& p, short unused);
    using PathBaseNew::pathTangent;

    ArcOutputParams* m_result;
    v::mbl::Vector3 m_circleCenter;
    bool m_hasCircleCenter = false;
};

}  // namespace tpl
}  // namespace v
