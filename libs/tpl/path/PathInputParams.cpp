/*
 * Clears and assigns the path record and maps row numbers to its point tables. Assignment depends
 * on the source's path type and on both point counts, so settings that the source's type does not
 * use may keep their old values in the destination.
 */
#include "tpl/path/PathInputParams.h"

#include <algorithm>
#include <cstring>

namespace v {
namespace tpl {

namespace {

// Point counts index fixed tables; a count outside them never reaches memory
// beyond the tables.
int usedPoints(int32_t count) {
    return std::min<int32_t>(std::max<int32_t>(count, 0), kMaxPathPoints);
}

template <typename T, std::size_t N>
void zero(T (&array)[N]) {
    // The array is taken by reference, so sizeof covers the whole table, two-dimensional ones
    // included; a pointer parameter would give only the pointer's size.
    std::memset(array, 0, sizeof(array));
}

template <typename T, std::size_t N>
void copy(T (&to)[N], const T (&from)[N]) {
    std::memcpy(to, from, sizeof(to));
}

}  // namespace

double* PathInputParams::row(int r) {
    return const_cast<double*>(static_cast<const PathInputParams*>(this)->row(r));
}

const double* PathInputParams::row(int r) const {
    // The tests run in ascending row order and each relies on the ones before it. Row 13 passes
    // the first three and gives eaxisPoints[2], and row 21 falls through to the times.
    if (r < 0 || r >= kPathRows) return nullptr;
    if (r < kArmAngleRow) return points[r];
    if (r == kArmAngleRow) return armAngles;
    if (r < kPointTimeRow) return eaxisPoints[r - kFirstEAxisRow];
    return pointDwellTime;
}

void PathInputParams::clear() {
    zero(points);
    zero(armAngles);
    zero(eaxisPoints);
    zero(pointDwellTime);
    zero(endTangents);
    zero(endNormals);
    zero(extraPairs);
    pathType = PATH_NONE;
    pointsType = 0;
    rpyType = 0;
    pointCount = 0;
    spiralRev = 0.0;
    spiralAxisLength = 0.0;
    spiralTargetRadius = 0.0;
    spiralMode = false;
    weld.clear();
    positionerScheme = 0;
    eaxisOnly = false;
    eaxisMove = false;
    arcOriMode = 0;
    weaveUseLeadTime = false;
    arcAngle = 0.0;
}

PathInputParams& PathInputParams::operator=(const PathInputParams& other) {
    // The points are zeroed before they are copied: assigning a record to
    // itself must not wipe it.
    if (this == &other) return *this;

    copy(endTangents, other.endTangents);
    copy(endNormals, other.endNormals);
    copy(extraPairs, other.extraPairs);
    pathType = other.pathType;
    pointsType = other.pointsType;
    rpyType = other.rpyType;
    positionerScheme = other.positionerScheme;
    eaxisOnly = other.eaxisOnly;
    eaxisMove = other.eaxisMove;
    arcOriMode = other.arcOriMode;
    weaveUseLeadTime = other.weaveUseLeadTime;
    arcAngle = other.arcAngle;

    // For any other type the old spiral settings stay, so they mean something only while pathType
    // is PATH_SPIRAL.
    if (other.pathType == PATH_SPIRAL) {
        spiralRev = other.spiralRev;
        spiralAxisLength = other.spiralAxisLength;
        spiralTargetRadius = other.spiralTargetRadius;
        spiralMode = other.spiralMode;
    }

    if (other.weld.weaveType != 0 || other.pathType == PATH_WEAVE_IN_PLACE) {
        weld = other.weld;
    } else if (weld.weaveType != 0) {
        weld.clear();
    }

    // The old count must be read before pointCount is overwritten below. Going from 5 points to 3
    // zeroes entries 0 to 4 and then copies 0 to 2, which leaves 3 and 4 zero. Entries written
    // beyond the old pointCount are not zeroed.
    const int oldCount = usedPoints(pointCount);
    const int newCount = usedPoints(other.pointCount);
    const std::size_t oldBytes = static_cast<std::size_t>(oldCount) * sizeof(double);
    const std::size_t newBytes = static_cast<std::size_t>(newCount) * sizeof(double);
    for (int c = 0; c < kPointValues; ++c) {
        std::memset(points[c], 0, oldBytes);
        std::memset(eaxisPoints[c], 0, oldBytes);
    }
    std::memset(armAngles, 0, oldBytes);
    pointCount = other.pointCount;
    for (int c = 0; c < kPointValues; ++c) {
        std::memcpy(points[c], other.points[c], newBytes);
        std::memcpy(eaxisPoints[c], other.eaxisPoints[c], newBytes);
    }
    std::memcpy(armAngles, other.armAngles, newBytes);

    // pathType already holds the source's type here. The time table is copied in full for these
    // types, and for others the destination keeps its old times.
    if (pathType == PATH_BSPLINE || pathType == PATH_JOINT_TIMED_REPLAY ||
        pathType == PATH_CART_TIMED_REPLAY) {
        copy(pointDwellTime, other.pointDwellTime);
    }
    return *this;
}

}  // namespace tpl
}  // namespace v
