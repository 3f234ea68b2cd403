#pragma once
// The queue conveyor tasks, all over QConveyorLinks' port:
//   "qConvConfigTask" (24/10, slow cycle): hands one conveyor's
//     configuration to the queue conveyor controller and ends Finished; a
//     configuration the controller refuses ends Error with its reason
//     (CoordinateQControl::setCoordinateConfigParam) as the error code;
//   "qConvTask" (24/9, slow cycle): arms tracking of one conveyor in its
//     first run (switching the planner's inverse-kinematics error off; the
//     status record's queue conveyor flag goes up once the start's fold is
//     done), then runs and ends as every conveyor tracker does
//     (ConveyorTracking.h); its fold resets the tracker (offsets folded
//     into the commands) and re-synchronises the motion command
//     controller, and the planner gets its inverse-kinematics error back
//     before the end;
//   "qConvDropObjTask" (24/11, arm cycle): marks a queued object dropped
//     (the controller takes the drop at the start of its next step) and
//     ends Finished, or Error with the controller's reason when its posts
//     are full (CoordinateQControl::dropObj);
//   "qConvTeachTask" (24/12, slow cycle): moves a pose taught on an object
//     back to where the object was at the encoder count "zero_bias" and
//     replies with it, Finished;
//   QConvCheckPopObjTask (24/13, no registry name; programs read the flag
//     directly): reads a conveyor's pop flag into b_pop_obj (0 for an index
//     outside 0 to 3), Finished.
// A conveyor index outside 0 to 3 ends each of them Error having changed
// nothing, as does a missing port.
//
// Units: the tasks' fields in m and rad (poses x, y, z, rx, ry, rz, RPY
// type 0), speeds in m/s (rad/s for a circle), times in s; the controller's
// in mm, degrees and ms (controllerConfig, controllerSetup).
//
// "qConvConfigTask" reads its own request keys (every key optional, see
// fromString); the others keep the base envelope. Always owned by a shared
// pointer ("qConvTask" hands one to itself to the controller).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"
#include "control/task/frame/ConveyorTracking.h"
#include "control/task/frame/QConveyorLinks.h"

namespace rc::control {

class QConvConfigTask
    : public TaskCopy<QConvConfigTask, TaskHelp<wireOf(TaskFamily::kConveyor), 10>>,
      public std::enable_shared_from_this<QConvConfigTask> {
public:
    using Pose = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    // "req" keys, each optional (absent: the field keeps its value): integers
    // "conv_index", "conv_type", "encoder_bit_number", "digital_input_channel"
    // (its low 8 bits); flags "conv_active", "using_encoder" (true only for the
    // literal true); numbers "encoder_revolution", "conv_speed", the encoder
    // records and the five distances; lists of six "conv_base",
    // "conv_direction1" to "conv_direction3", of three "circle_center" (an
    // empty list zeroes the field, a value that is no list keeps it; the
    // centre is zero unless given). A value of the wrong kind refuses the
    // request (std::logic_error). A text that is no JSON object, or whose
    // "task" is not a text, raises "Task Parameter mismatch" (193/1) and
    // leaves every value as it was: the task is submitted all the same.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // The configuration in the controller's units and order.
    ConveyorQConfigParam controllerConfig() const;

    std::int32_t conv_index = 0;
    std::int32_t conv_type = 1;
    Pose conv_base{};  // read and described, not handed on
    bool conv_active = true;
    Pose conv_direction1{};
    double encoder_record1 = 0.0;
    Pose conv_direction2{};
    double encoder_record2 = 0.0;
    Pose conv_direction3{};
    double encoder_record3 = 0.0;
    bool using_encoder = true;
    double conv_speed = 0.0;  // m/s, rad/s for a circle
    std::int32_t encoder_bit_number = 0;
    double encoder_revolution = 0.0;  // per count: mm, degrees for a circle
    std::uint8_t digital_input_channel = 0;
    double sync_keep = 0.0;  // m
    double sync_separation = 0.0;
    double queue_track_distance = 0.0;
    double start_window_width = 0.0;
    double limit_distance = 0.0;
    std::array<double, 3> circle_center{};  // m
};

class QConvTask
    : public ConveyorTrackingTask<QConvTask, TaskHelp<wireOf(TaskFamily::kConveyor), kQueueConveyorKind.sub>,
                                  QConveyorPort> {
public:
    std::string getDescribe() override;

    // The start of tracking in the controller's units.
    QueueTrackSetup controllerSetup() const;

    std::int32_t conv_index = 0;
    Pose conv_base{};
    double track_time = 0.0;      // s, ramp up and down
    double limit_distance = 0.0;  // described only

private:
    QConveyorPort* trackerPort() const override;
    bool startTracking(QConveyorPort& port) override;
    void showTracking(bool on) const override;
    // The inverse-kinematics option back on.
    void afterFold(QConveyorPort& port) override;
};

class QConvTeachTask
    : public TaskCopy<QConvTeachTask, TaskHelp<wireOf(TaskFamily::kConveyor), 12>>,
      public std::enable_shared_from_this<QConvTeachTask> {
public:
    using Pose = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    // "req" keys, each optional: integers "conv_index", "encoder_index",
    // "zero_bias"; "pose", a list of six numbers (an empty list zeroes the
    // pose and raises "Task Parameter mismatch", 193/1, the task still runs;
    // a value that is no list keeps it). A request whose text or "task"
    // cannot be read is taken as "qConvConfigTask" takes it.
    void fromString(const std::string& text) override;
    // The base reply with "conv_index", "encoder_index", "zero_bias" and
    // "pose" (after the run) in "res".
    std::string toString() override;
    void run(void* context) override;

    std::int32_t conv_index = 0;
    std::int32_t encoder_index = 0;  // carried into the reply only
    std::int32_t zero_bias = 0;      // encoder count at zero travel
    Pose pose{};                     // m, rad
};

class QConvCheckPopObjTask
    : public TaskCopy<QConvCheckPopObjTask, TaskHelp<wireOf(TaskFamily::kConveyor), 13>>,
      public std::enable_shared_from_this<QConvCheckPopObjTask> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    std::int32_t conv_index = 0;
    std::uint8_t b_pop_obj = 0;  // the result, 0 or 1
};

class QConvDropObjTask
    : public TaskCopy<QConvDropObjTask, TaskHelp<wireOf(TaskFamily::kConveyor), 11>>,
      public std::enable_shared_from_this<QConvDropObjTask> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    std::int32_t conv_index = 0;
    std::int32_t obj_index = 1;  // from the head of the queue, 0 the oldest
};

}  // namespace rc::control
