#pragma once
// What the queue conveyor tasks reach above the task layer: the queue
// conveyor controller (a conveyor's configuration, the start, supervision
// and end of tracking, the drop of a queued object) and the motion command
// controller's re-synchronisation and inverse-kinematics error option. The
// start-up registers one port and never replaces it while the cycles run;
// the pointer is not owned here.
//
// Nothing registered (no controller built): the tasks end Error at their
// first run, having changed nothing.
//
// Threading: configure, startTracking, reset, setIkErrorOption, listen and
// teachPose from the slow cycle; dropObj from any thread (it
// posts).
// startTracking and requestFold are called only while the status record's
// queue conveyor flag is down (startTracking also only while no fold is
// outstanding), so the arm cycle never steps a half-set tracker nor folds
// beside its init. The folds of the start and of the end are posted, never
// done here: the arm cycle writes the commands every tick, so only it
// folds, and the ring is rebuilt from the folded commands only once it
// has. Nothing here waits.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/task/frame/ConveyorTrackLinks.h"

namespace rc::control {

class Task;

// The configuration of one queue conveyor, as the configuration task hands
// it over: lengths in mm, angles in degrees.
struct ConveyorQConfigParam {
    using Pose = std::array<double, v::common::kCartesianAxes>;

    std::int32_t convIndex = 0;  // 0 to 3
    std::int32_t convType = 1;   // 1 line, 2 circle
    Pose convDirection1{};
    Pose convDirection2{};
    Pose convDirection3{};
    double encoderRecord1 = 0.0;  // carried, not used
    double encoderRecord2 = 0.0;
    double encoderRecord3 = 0.0;
    std::int32_t convActive = 0;  // 1: in use; any other value keeps the queue empty
    bool usingEncoder = false;
    // The next encoder reading is also taken as the previous one, so the
    // first cycle sees no jump.
    bool firstSignal = true;
    double encoderRevolution = 0.0;  // travel per count, mm
    double convSpeed = 0.0;          // mm/s, without an encoder
    double convCurrentSpeed = 0.0;   // mm/s, kept by the queue step
    std::int32_t encoderBitNumber = 32;  // replaced: 32 with an encoder, 30 without
    std::uint8_t digitalInputChannel = kNoConveyorInput;  // object sensor input; kNoConveyorInput: none
    double syncKeep = 0.0;            // mm the sensor must stay on
    double syncSeparation = 0.0;      // mm between accepted leading edges
    double queueTrackDistance = 0.0;  // mm from the sensor to the window start
    double startWindowWidth = 0.0;    // mm
    double limitDistance = 0.0;       // mm past the window start while tracked
    std::array<double, 3> circleCenter{};  // mm
    // Set by the controller for a circle whose points define one (0 else).
    double circleRadius = 0.0;  // mm
};

// What the queue conveyor task hands over when tracking starts.
struct QueueTrackSetup {
    using Pose = std::array<double, v::common::kCartesianAxes>;
    static constexpr std::size_t kEventSize = 64;  // limit event name, with its terminator

    std::int32_t convIndex = 0;
    Pose convBase{};               // conveyor frame at the start, mm and degrees
    double rampUpTime = 0.0;       // ms
    double rampDownTime = 0.0;     // ms
    bool rotateWithConveyor = false;
    std::int32_t limitAction = 0;  // 0 nothing, 1 error, 2 error with pause, 3 output or event
    std::int32_t limitTrigIo = 0;
    double limitTrigIoValue = 0.0;
    std::array<char, kEventSize> limitTrigEvent{};  // a longer name is cut
};

class QConveyorPort {
public:
    virtual ~QConveyorPort() = default;
    // Posts the configuration of conveyor `index`; false when refused, with
    // the reason in `reason` when the refusal has one of its own (numbers
    // the tracker would not follow, naming the request's key, or the ring
    // of posts full), else left as it was.
    virtual bool configure(int index, const ConveyorQConfigParam& config, std::string* reason) = 0;
    // Arms tracking of the setup's conveyor: 0, or the code of the error
    // raised (an index outside 0 to 3 is refused), its reason in `reason`
    // when the refusal has one. Once armed, the fold of the offsets the
    // robot state holds is posted, as requestFold does.
    virtual int startTracking(const QueueTrackSetup& setup, std::string* reason) = 0;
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
    virtual void setIkErrorOption(bool on) = 0;
    // The task's state command into the tracker, the phase into the task's state.
    virtual void listen(const std::shared_ptr<Task>& task) = 0;
    // Posts the drop of the object `objIndex` places behind the head; false
    // when refused, with the reason in `reason` when the refusal has one of
    // its own (the ring of posts full), else left as it was.
    virtual bool dropObj(std::int32_t convIndex, std::int32_t objIndex, std::string* reason) = 0;
    // The conveyor's pop flag (false for an index outside 0 to 3).
    virtual bool checkPopObj(std::int32_t convIndex) = 0;
    // A pose (m, rad, in `userFrame`) taught on an object, moved back to
    // where the object was when the conveyor's encoder stood at `zeroBias`.
    virtual std::array<double, v::common::kCartesianAxes> teachPose(
        std::int32_t convIndex, std::int32_t zeroBias, const std::array<double, v::common::kCartesianAxes>& userFrame,
        const std::array<double, v::common::kCartesianAxes>& pose) = 0;
};

class QConveyorLinks {
public:
    QConveyorLinks() = delete;

    static void setPort(QConveyorPort* port) { s_port.store(port, std::memory_order_release); }
    static QConveyorPort* port() { return s_port.load(std::memory_order_acquire); }

private:
    static inline std::atomic<QConveyorPort*> s_port{nullptr};
};

}  // namespace rc::control
