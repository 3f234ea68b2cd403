/*
 * Copies way-points into and out of one column of the path table, converting between metres or
 * radians outside and millimetres or degrees inside. A column is one point and a row one
 * coordinate; Cartesian and joint points share the leading rows, so a later write to a column
 * replaces the earlier one there. Indices are checked before any access, so a refused call changes
 * nothing.
 */
#include "rtl/planner/trajPlanPackage.h"

#include "rtl/planner/PlannerUnits.h"

namespace v {
namespace rtl {

namespace {

bool columnInRange(int column) { return column >= 0 && column < v::tpl::kMaxPathPoints; }

// A count of 0 passes and copies nothing, but a null pointer is refused even then.
bool countInRange(const double* joints, int count) {
    return joints != nullptr && count >= 0 && count <= v::tpl::kPointValues;
}

// Row of external axis `axis` of scheme `scheme`, or -1.
int eaxisRow(int scheme, int axis) {
    // Schemes occupy consecutive blocks of kSchemeAxes rows, so an axis past its block would land
    // in the next scheme's rows.
    if (scheme < 0 || scheme >= kPackageSchemes || axis < 0 || axis >= v::tpl::kSchemeAxes) return -1;
    return v::tpl::kFirstEAxisRow + v::tpl::kSchemeAxes * scheme + axis;
}

}  // namespace

bool trajPlanPackage::setCartesianPoint(int column, const v::mbl::Vector6& pose) {
    if (!columnInRange(column)) return false;
    for (int i = 0; i < kFirstAngle; ++i) path_params.points[i][column] = lengthToPlanner(pose(i));
    for (int i = kFirstAngle; i < kPoseSize; ++i) path_params.points[i][column] = angleToPlanner(pose(i));
    return true;
}

bool trajPlanPackage::setJointPoint(int column, const double* joints, int count) {
    if (!columnInRange(column) || !countInRange(joints, count)) return false;
    // Rows from count upward keep what they held before.
    for (int i = 0; i < count; ++i) path_params.points[i][column] = angleToPlanner(joints[i]);
    return true;
}

bool trajPlanPackage::setEAxisPoint(int column, int scheme, int axis, double value, int axisType) {
    const int row = eaxisRow(scheme, axis);
    if (!columnInRange(column) || row < 0) return false;
    // Reading back needs the same axisType, since the table does not record it.
    path_params.row(row)[column] = eaxisToPlanner(value, axisType);
    return true;
}

bool trajPlanPackage::getCartesianPoint(int column, v::mbl::Vector6& pose) const {
    if (!columnInRange(column)) return false;
    for (int i = 0; i < kFirstAngle; ++i) pose(i) = lengthFromPlanner(path_params.points[i][column]);
    for (int i = kFirstAngle; i < kPoseSize; ++i) pose(i) = angleFromPlanner(path_params.points[i][column]);
    return true;
}

bool trajPlanPackage::getJointPoint(int column, double* joints, int count) const {
    if (!columnInRange(column) || !countInRange(joints, count)) return false;
    for (int i = 0; i < count; ++i) joints[i] = angleFromPlanner(path_params.points[i][column]);
    return true;
}

bool trajPlanPackage::getEAxisPoint(int column, int scheme, int axis, int axisType, double& value) const {
    const int row = eaxisRow(scheme, axis);
    if (!columnInRange(column) || row < 0) return false;
    value = eaxisFromPlanner(path_params.row(row)[column], axisType);
    return true;
}

}  // namespace rtl
}  // namespace v
