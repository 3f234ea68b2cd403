#pragma once
// "conv" (6/9, slow cycle): starts and supervises encoder conveyor tracking.
// Its first run (once no force-controlled move runs) hands the tracking
// controller the conveyor's description, raises the status record's
// conveyor flag and re-synchronises the motion command controller; every
// later run lets the controller map the task's state command and show its
// tracking phase as the task's state, until the controller reports
// Finished (4) or Error (6) while no force-controlled move runs and no
// interrupted move waits for recovery. A category-0, category-1 or
// zero-force stop ends it Error; a category-2 stop pauses it. Every end
// after tracking started lowers the flag and posts the fold of the offsets
// into the commands to the arm cycle; the task is reported ended in the run
// that finds the fold done, after the motion command controller has been
// re-synchronised with the folded commands (so no set-point planned before
// the end reaches the drives after it).
//
// Units: the task's own fields in m and rad (poses x, y, z, rx, ry, rz,
// RPY type 0); the controller's in mm and degrees (controllerConfig).
//
// The task reads nothing from a request (the base envelope only) and
// raises no error of its own: a refused description is the controller's
// "Conveyor task error". Always owned by a shared pointer (it hands one to
// itself to the controller).
//
// Threading: run on the slow cycle only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "control/task/frame/ConveyorTrackLinks.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control {

class ConvTask
    : public TaskCopy<ConvTask, TaskHelp<wireOf(TaskFamily::kFrame), kConveyorKind.sub>>,
      public std::enable_shared_from_this<ConvTask> {
public:
    static constexpr std::size_t kNameSize = 32;
    using Pose = std::array<double, 6>;

    std::string getDescribe() override;
    void run(void* context) override;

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
    std::int32_t limit_distance_action = 0;
    std::int32_t limit_reserved = 0;
    std::int32_t limit_distance_trig_io = 0;
    double limit_distance_trig_io_value = 0.0;
    std::array<double, 2> limit_reserved_values{};
    std::string limit_distance_trig_event;
    std::array<char, kNameSize> tcp_name{};
    std::array<double, 10> tcp_bias{};
    bool use_tcp = false;
    std::array<char, kNameSize> wobj_name{};
    Pose wobj_bias{};
    bool use_wobj = false;
    std::uint8_t mode = 0;
    bool tracking_started = false;

private:
    // Step by step, in the order run calls them.
    // False while tracking may not start yet (a force-controlled move runs).
    bool startTracking(ConveyorTrackPort& port);
    void makeWobjActive() const;
    // True when a safety stop ended the task.
    bool endOnSafetyStop(ConveyorTrackPort& port);
    void followController(ConveyorTrackPort& port);
    // The end after tracking started: flag down, fold posted, then
    // completeEnd.
    void beginEnd(ConveyorTrackPort& port, StateTask state);
    // Ends the task with the state beginEnd kept once the fold is done.
    void completeEnd(ConveyorTrackPort& port);

    bool folding = false;
    StateTask endingState = Finished;
};

}  // namespace rc::control
