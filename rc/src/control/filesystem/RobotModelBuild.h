#pragma once
// Fills the robot model from the loaded documents, in the portions the start-up
// load runs at different points of its order. Plain copies and a few derived
// values; a configuration the model has no room for is refused before
// anything is written.
#include <array>
#include <stdexcept>

#include "common/CartesianAxes.h"

namespace rc::control {

class RobotModel;
class WorkcellDevice;
class KinematicCalibration;
class ElasticCompensationCalibration;
class AdaptiveFrictionParam;
class AdaptiveStiffnessParam;
struct Frame;
struct RobotMotionPara;

// Thrown when the documents describe an arm the model cannot hold (more than
// 7 links, no link, more than 10 joints, too few calibration entries).
class RobotModelShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace robotmodelbuild {

// A fresh frame block, the motion parameter set, and gravity plus the
// installation angles derived from the workcell's "base" frame.
void frameBlockAndGravity(RobotModel& model, const RobotMotionPara& para, const Frame& base);

// What a mounting tilted by pitch ry and yaw rz (radians) makes of the frame
// block: gravity in the base frame (m/s^2) and the base pose (zero position,
// the mounting rotation Ry * Rz as RPY type 0).
void mountingGravity(double ry, double rz, std::array<double, 3>& gravity,
                     std::array<double, v::common::kCartesianAxes>& basePose);

// Adaptive friction tables from the document, or, with no document, 30 zero
// rows per joint.
void adaptiveFriction(RobotModel& model, AdaptiveFrictionParam* doc);

// Adaptive stiffness scales from the document, or all 1.0 without one.
void adaptiveStiffness(RobotModel& model, AdaptiveStiffnessParam* doc);

// Kinematic tables, link dynamics and friction tables, structure code,
// per-joint records and the packing position. `elastic` is null when no
// elastic compensation calibration was read; it also sets the model's flag.
// Throws RobotModelShapeError (model untouched) for an unsupported shape.
void fromDocuments(RobotModel& model, WorkcellDevice& device, const KinematicCalibration& kinematic,
                   const ElasticCompensationCalibration* elastic);

}  // namespace robotmodelbuild
}  // namespace rc::control
