#pragma once
// "conv" (6/9, slow cycle): starts and supervises encoder conveyor tracking.
// Its first run (once no force-controlled move runs) hands the tracking
// controller the conveyor's description, and the status record's conveyor
// flag goes up once the start's fold is done (which re-synchronises the
// motion command controller when it folded offsets, ConveyorTracking.h);
// the later runs and the end are those of every conveyor tracker
// (ConveyorTracking.h): the controller reports Finished (4) or Error (6),
// and the task is reported ended in the run that finds the fold of the
// offsets done, after the motion command controller has been
// re-synchronised with the folded commands (so no set-point planned before
// the end reaches the drives after it).
//
// Units: the task's own fields in m and rad (poses x, y, z, rx, ry, rz,
// RPY type 0); the controller's in mm and degrees (controllerConfig).
//
// The task reads nothing from a request (the base envelope only) and
// raises no error of its own: a refused description is the controller's
// "Conveyor task error", whose reason the reply gives. Always owned by a
// shared pointer (it hands one to itself to the controller).
//
// Threading: run on the slow cycle only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "control/task/frame/ConveyorTrackLinks.h"
#include "control/task/frame/ConveyorTracking.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control {

class ConvTask : public ConveyorTrackingTask<ConvTask, TaskHelp<wireOf(TaskFamily::kFrame), kConveyorKind.sub>,
                                             ConveyorTrackPort> {
public:
    std::string getDescribe() override;

    // The description in the controller's units and order.
    ConveyorConfigParam controllerConfig() const;

    Pose conv_base{};
    std::uint32_t conv_type = 0;
    Pose conv_direction1{};
    bool using_encoder = false;
    double encoder_record1 = 0.0;
    Pose conv_direction2{};
    double encoder_record2 = 0.0;
    Pose conv_direction3{};
    double encoder_record3 = 0.0;
    double conv_speed = 0.0;  // m/s
    double encoder_revolution = 0.0;
    double track_distance = 0.0;  // m
    double limit_distance = 0.0;  // m
    std::uint8_t digital_input_channel = 0;
    double wait_delay_time = 0.0;
    double wait_delay_distance = 0.0;  // m

private:
    ConveyorTrackPort* trackerPort() const override;
    // False while a force-controlled move runs.
    bool startTracking(ConveyorTrackPort& port) override;
    void showTracking(bool on) const override;
};

}  // namespace rc::control
