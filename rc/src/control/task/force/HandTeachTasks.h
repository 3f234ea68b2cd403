#pragma once
// Cartesian hand teaching and payload identification with the force
// sensors, main type 13, both run by the slow cycle (16 ms):
//
//   "sensorHandTeach"  13/6  the arm guided by hand in Cartesian space until
//                            a stop or pause (4), a safety stop or an error
//                            (6). The way is chosen in its first run and
//                            kept: with the end or base sensor active, force
//                            control with zero reference force in the chosen
//                            directions (the force controller's law moves the
//                            arm); without one, the motion controller's
//                            Cartesian impedance mode (4).
//   "fcLoadCalib"      13/1  the mass and centre of mass of the end sensor's
//                            load from four readings in four orientations;
//                            computes only, ends in the run that runs it.
//
// Requests ("req"): "sensorHandTeach" needs "direction" (at least six
// values, an axis free only for the literal true) and "level" (at least six
// integers); "coord_type" is 0 when absent, and a code that names no frame
// teaches in the robot base's axes both ways (a stored jog frame may hold
// one, so it is not refused). "fcLoadCalib" needs
// "calib_data" and "end_orient", each at least four lists of at least six
// numbers. Anything else is refused and nothing is stored.
//
// Levels: how light an axis is, 0 to 100; factor f = 2 level / 100 + 0.25
// divides the default mass and damping and multiplies the default speed
// bound. A level outside 0 to 100 counts as its nearer end (a negative
// factor would turn the damping negative). A start with the sensor whose
// scaled gains the admittance law runs away with is refused with the
// reason (model/AdmittanceStability), nothing handed to the controller.
//
// Errors (category, number; pause reaction):
//   16, 3  "Activate force control fail" / "No force sensor is activated":
//          both sensors lost while teaching with force control;
//   16, 7  "Sensor handteach error" / "A move task is in process": a
//          force-controlled move runs; it keeps running (its flag is left);
//   3, 7   "Handing move error": without a sensor, in simulation mode, with
//          an unknown external torque (the gravity check), near a
//          singularity;
//   16, 8  "Load calibration error": the end sensor is not active, the four
//          orientations are too alike or coplanar, or the fit has no number
//          or gives a load no payload setter would take.
// A safety stop ends hand teaching in error without a record of its own.
//
// Ownership: created by name, by scripts, RPC and the status publisher.
// Threading: the slow cycle's thread. Hand teaching zeroes the sensors
// once per start through chain copies built on the first start (the only
// allocation); later runs only test flags and write a few.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/base/values/InterfaceValues.h"
#include "control/task/Task.h"
#include "control/task/force/ForceControlLinks.h"
#include "control/task/motion/MotionController.h"

namespace v::rtl {
class TCPLoadCalib;
}

namespace rc::control {

class RobotModel;

class SensorHandTeachTask
    : public TaskCopy<SensorHandTeachTask, TaskHelp<wireOf(TaskFamily::kForce), ForceKind::kSensorHandTeach>> {
public:
    enum TeachMode : std::int32_t { kUndecided = 0, kWithSensor = 1, kWithoutSensor = 2 };
    // Reference frames of coord_type.
    enum CoordType : std::int32_t { kRobotBase = 0, kCarriedBase = 1, kTool = 2, kUser = 3 };
    static constexpr std::int32_t kDefaultLevel = 50;
    static constexpr std::int32_t kMaxLevel = 100;
    // The zones the impedance mode keeps away from (m, rad, rad).
    static constexpr double kShoulderZone = 0.2;
    static constexpr double kElbowZone = 0.5;
    static constexpr double kWristZone = 0.5;
    // The gravity check: a joint whose measured torque differs from its
    // gravity torque by more than this share of its torque limit.
    static constexpr double kGravityShare = 1.0 / 5.0;

    // The frames a reference frame is chosen from: the tool's combined pose
    // on the flange, the robot base pose, the user frame's combined pose,
    // the measured flange pose.
    struct TeachFrames {
        std::array<double, v::common::kCartesianAxes> tool{};
        std::array<double, v::common::kCartesianAxes> base{};
        std::array<double, v::common::kCartesianAxes> user{};
        std::array<double, v::common::kCartesianAxes> flange{};
    };

    SensorHandTeachTask() { level.fill(kDefaultLevel); }
    // Hand teaching as the project's hand-teach settings ask for it (their
    // Cartesian directions, per-direction scales and frame), not blocking:
    // what the script function, the function inputs and the teach button
    // start.
    static std::shared_ptr<SensorHandTeachTask> fromSettings(const HandTeachParam& settings);

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // The factor of a level (held to 0..100).
    static double levelFactor(std::int32_t level);
    // The force controller's set for hand teaching from the robot model's
    // defaults (none: zeros), its translations cut to the force-control
    // ceiling and its rotations to handTeachTurnCeiling.
    ForceParameterSet teachingSet(const TeachFrames& frames, const RobotModel* model, bool sensorActive) const;
    // The motion controller's setting for impedance hand teaching.
    CartesianHandTeachSetting impedanceSetting(const TeachFrames& frames, const RobotModel* model) const;

    std::array<bool, v::common::kCartesianAxes> direction{};
    std::array<std::int32_t, v::common::kCartesianAxes> level{};
    std::int32_t coord_type = kRobotBase;
    bool started = false;
    std::int32_t teach_mode = kUndecided;

private:
    void runWithSensor();
    void runWithoutSensor();
    // Force control: the first run's configuration; false when refused.
    bool startWithSensor(ForceControlPort& port);
    // Impedance: the first run's checks; false (ended) when refused.
    bool mayStartWithoutSensor(const MotionController& controller);
    void endAfterRestart(StateTask state);
    void refuseHandling(const char* detail);

    ForceRestartWait restart;
    bool endWhenRestarted = false;
    StateTask restartEndState = Finished;
};

class FcLoadCalibTask : public TaskCopy<FcLoadCalibTask, TaskHelp<wireOf(TaskFamily::kForce), 1>> {
public:
    static constexpr int kPoses = 4;
    using Rows = std::array<std::array<double, v::common::kCartesianAxes>, kPoses>;

    FcLoadCalibTask();

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    // The flange orientations (roll, pitch, yaw; RPY type 0) of the four
    // TCP poses for the tool pose `tool` (x, y, z, rx, ry, rz).
    static std::array<std::array<double, v::common::kRotationAxes>, kPoses> flangeOrientations(
        const Rows& tcpPoses, const std::array<double, v::common::kCartesianAxes>& tool);

    Rows calib_data{};  // Fx, Fy, Fz (N), Mx, My, Mz (N m) per pose
    Rows end_orient{};  // TCP pose per pose: m, rad (RPY type 0)
    double mass = 0.0;                   // kg
    std::array<double, 3> mass_center{};  // m, sensor frame

private:
    void fail(const char* detail);

    // One identification object for a prototype and all its copies.
    std::shared_ptr<v::rtl::TCPLoadCalib> identification;
};

}  // namespace rc::control
