#pragma once
// What the conveyor task reaches above the task layer: the encoder conveyor
// tracking controller (its parameter block, init, reset and the mapping of
// the task's state onto the tracking phase) and the motion command
// controller's re-synchronisation. The start-up registers one port and
// never replaces it while the cycles run; the pointer is not owned here.
//
// Nothing registered (no tracking controller built): "conv" ends Error at
// its first run, having configured nothing.
//
// Threading: set before the cycles start; every call comes from the slow
// cycle (16 ms). The parameter block is written only while the status
// record's conveyor flag is down and no fold is outstanding, so the arm
// cycle never steps it half written nor folds beside its init. The folds of
// the start and of the end are posted, never done here: the arm cycle
// writes the commands every tick, so only it folds, and the ring is rebuilt
// from the folded commands only once it has. Nothing here waits.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"

namespace rc::control {

class Task;

// A conveyor's trigger (or object sensor) input: a digital input number, 0 to
// 254, taken as the byte the requests and scripts carry; 255, the byte of -1,
// names none. An input the status record does not have (16 and above) is
// never on, so a trigger there never fires.
inline constexpr std::uint8_t kNoConveyorInput = 255;
inline constexpr bool conveyorInputNamed(std::uint8_t channel) { return channel != kNoConveyorInput; }

// The conveyor's description in the controller's units: mm and degrees,
// poses x, y, z, rx, ry, rz with RPY of type 0 (R = Rz Ry Rx).
struct ConveyorConfigParam {
    using Pose = std::array<double, v::common::kCartesianAxes>;
    static constexpr std::size_t kEventSize = 64;  // limit event name, with its terminator

    std::int32_t enabled = 0;  // 1 once the conveyor task has configured tracking
    Pose convDirection1{};     // three points carried by the conveyor
    Pose convDirection2{};
    Pose convDirection3{};
    std::int32_t convType = 1;  // 1 line, 2 circle; init refuses any other
    bool usingEncoder = false;
    double encoderRevolution = 0.0;  // travel per count: mm (line), deg (circle)
    std::int32_t encoderRecord1 = 0;
    std::int32_t encoderRecord2 = 0;
    std::int32_t encoderRecord3 = 0;
    double rampUpTime = 0.0;    // ms
    double rampDownTime = 0.0;  // ms
    double convSpeed = 0.0;     // mm/s (line), deg/s (circle), without an encoder
    double limitDistance = 0.0;      // mm
    double waitDelayTime = 0.0;      // ms
    double waitDelayDistance = 0.0;  // mm
    bool rotateWithConveyor = false;
    std::int32_t limitAction = 0;  // 0 nothing, 1 error, 2 error with pause, 3 output or event
    std::int32_t limitReserved = 0;
    std::int32_t limitTrigIo = 0;
    double limitTrigIoValue = 0.0;
    std::array<double, 2> limitReservedValues{};
    // Fixed storage: the limit action pushes it from the arm cycle; a
    // longer name is cut.
    std::array<char, kEventSize> limitTrigEvent{};
    std::uint8_t digitalInputChannel = kNoConveyorInput;  // trigger input; kNoConveyorInput: none
    Pose convBase{};  // conveyor frame at the start, x along the travel
};

class ConveyorTrackPort {
public:
    virtual ~ConveyorTrackPort() = default;
    // Writes the whole block into the controller and runs its init: 0 or
    // the code of the error init raised, whose reason then goes to `reason`
    // when given; a refused block is not kept (the controller's block is
    // the last taken one again). After a successful init the fold of the offsets the robot
    // state holds is posted, as requestFold does.
    virtual int configure(const ConveyorConfigParam& config, std::string* reason) = 0;
    // Posts the fold of the tracking offsets into the commanded motion, which
    // the arm cycle does at the start of its next tick and then holds its
    // set-point.
    virtual void requestFold() = 0;
    // Once the arm cycle has folded: the motion command controller
    // re-synchronised with the folded commands and the arm's set-point let
    // go; true, also when another waiter on the same fold has done so
    // already or the arm cycle found nothing to fold (nothing to rebuild).
    // False (nothing done) while the fold is still to come.
    virtual bool completeFold() = 0;
    // True from requestFold until a completeFold has returned true.
    virtual bool foldOutstanding() const = 0;
    // The task's state command into the controller, the tracking phase
    // into the task's state.
    virtual void listen(const std::shared_ptr<Task>& task) = 0;
};

class ConveyorTrackLinks {
public:
    ConveyorTrackLinks() = delete;

    static void setPort(ConveyorTrackPort* port) { s_port.store(port, std::memory_order_release); }
    static ConveyorTrackPort* port() { return s_port.load(std::memory_order_acquire); }

private:
    static inline std::atomic<ConveyorTrackPort*> s_port{nullptr};
};

}  // namespace rc::control
