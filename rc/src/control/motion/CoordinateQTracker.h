#pragma once
// Tracking of one object on a queue conveyor: the encoder conveyor tracker's
// frame, smoothing, composition and limit actions, with the queue's phases:
//   0 waits until an object of the tracked conveyor's queue is ready (inside
//     its start window), then picks it (status 3) and starts at once (2);
//   2, 3 ramp up and track; during the first 10 ramp steps the speed carries
//     a catch-up of (object position - window start) / cycle / 10, so the
//     frame covers, in addition to the conveyor's own travel, exactly the
//     distance the object had run past the window start when it was picked;
//     an object run more than the limit distance past the window start sets
//     the over-limit flag and stops tracking;
//   4 ramps down, and stays until the commanded linear speed is below
//     0.01 m/s as well;
//   5 runs the limit action once, finishes the object (status 5), and ends
//     (6) on a stop command.
// The picked object is followed by its serial, so objects ahead of it that
// leave the queue do not move tracking onto another object; should the
// object itself leave the queue, its last position goes on with the belt.
//
// A circle conveyor's frame moves along its circle by the tracked arc length
// and, in mode 1, turns about its own z axis by the same angle.
//
// Init refuses a frame, point or ramp that is not finite as the encoder
// tracker's does, and a circle conveyor whose points define no circle
// ("Circle conveyor calculation error"), and a belt speed or encoder scale
// faster than the tool may move now (the configuration was held to the
// limit in force when it was posted, which the safety state may since have
// lowered, as in reduced mode), each with its record and initRefusal; a
// refused init changes no tracking state.
//
// Units: mm, mm/s, degrees (as the encoder tracker). Ownership: owned by
// its CoordinateQControl, whose queues it reads and whose tracked object's
// status it writes. Threading: the step and reset on the arm cycle only;
// init on the queue conveyor task's thread while the status record's queue
// conveyor flag is down, leaving the robot state and what reset clears (the
// last offsets, the catch-up) to the arm cycle (as for the encoder
// tracker).
#include <cstdint>
#include <memory>

#include "control/motion/CoordinateControl6.h"
#include "control/task/frame/QConveyorLinks.h"

namespace rc::control {

class CoordinateQControl;
struct ConveyorObj;

class QueueConveyorTracker final : public CoordinateControl6 {
public:
    static constexpr std::uint32_t kCatchUpSteps = 10;
    static constexpr double kRestSpeed = 0.01;  // m/s, commanded linear speed that counts as rest

    QueueConveyorTracker(CoordinateQControl& owner, RobotModel* model, RobotState* state, const double& cycle);
    ~QueueConveyorTracker() override;

    // The circle through a circle conveyor's three points (its explicit
    // centre taken when longer than 1 mm) into `arc`; false when the points
    // define none. Allocates nothing.
    static bool circleOf(const ConveyorQConfigParam& conveyor, v::tpl::ArcNew& arc, v::tpl::PathInputParams& in);
    // The conveyor whose circle init builds (with the block's other fields).
    void setConveyor(const ConveyorQConfigParam& conveyor) { circleConveyor = conveyor; }
    const ConveyorQConfigParam& conveyor() const { return circleConveyor; }

    int init() override;
    int reset() override;

    bool isOverLimit() const { return overLimit; }
    double getCatchUpSpeed() const { return catchUpSpeed; }
    std::uint32_t getTrackedSerial() const { return trackedSerial; }
    double getTrackedPosition() const { return trackedPosition; }

private:
    int stepState() override;
    double measuredSpeed() const override;
    // A circle's frame moves by arc length (the speeds are mm/s here).
    void advanceFrame() override;

    int waitForObject();
    int rampUpAndTrackObject();
    int rampDownToRest();
    int stoppedWithObject();
    // The picked object in the tracked queue, or null once it has left it.
    ConveyorObj* trackedObj();
    // Its position (mm since the sensor), kept going with the belt once it
    // has left the queue.
    double followTrackedPosition();

    CoordinateQControl& owner;
    std::unique_ptr<v::tpl::PathInputParams> circleInput;
    ConveyorQConfigParam circleConveyor;
    double catchUpSpeed = 0.0;  // mm/s
    bool objPicked = false;  // in the cycle of the pick, until the next
    bool holding = false;    // an object has been picked in this run
    std::uint32_t trackedSerial = 0;
    double trackedPosition = 0.0;
};

}  // namespace rc::control
