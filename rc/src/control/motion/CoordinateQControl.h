#pragma once
// The queue conveyor controller: up to four conveyors, each with a queue of
// the objects its sensor or a program reported. Every 4 ms the arm cycle
// advances every queued object by its conveyor's travel, marks it ready
// once it reaches the tracking window and missed once it has passed the
// window unpicked, detects new objects on the conveyor's sensor input, and
// pops missed and finished objects from the head (raising the conveyor's
// pop flag, which programs read and clear).
//
// Travel per cycle: with an encoder, the count difference of the cycle
// (corrected by one counter period when it exceeds half the 32-bit range)
// times the travel per count; without one, the fixed speed times the cycle
// time (the conveyor's counter is then simulated at 1 nm per count on 30
// bits). Every conveyor keeps its own counts and wrap counter: the one
// encoder reading of the cycle (readEncoder) becomes the new count of each
// encoder conveyor.
//
// Sensor detection (a conveyor that names a sensor input): a leading
// edge is accepted when it is the first after resetFirstSignal, or when the
// conveyor has run at least syncSeparation since the leading edge of the
// last object accepted and queued; the object is queued once the sensor has
// stayed on for syncKeep of travel (at once for 0), at the position it has
// run since its leading edge. A shorter object, or one too close to the
// previous, is never queued.
//
// Hand-over: no other thread writes the controller's state. Configuration
// records, object pushes, drops, queue clears and the first-signal reset are
// posted into fixed lock-free rings that conveyorObjExecute takes at its
// start, so a post takes effect in the next 4 ms step, whole. A post never
// waits: a full ring refuses it (the post returns false). Only the pop
// flags are read and cleared in place by other threads (single atomics).
//
// Tracking (QueueConveyorTracker): a queue conveyor task arms one conveyor
// (startTracking, with the flag down); while the status record's queue
// conveyor flag is up the arm cycle runs execute after the queue step, and
// the tracker picks that conveyor's next ready object and follows it. The
// tracker reads the configuration the task side last posted for the
// conveyor, which the step has taken before it first runs.
//
// A circle conveyor's configuration builds its circle on the posting side:
// the speed is converted from degrees/s to mm/s of arc and the radius goes
// with the record; three points that define no circle raise "Conveyor task
// error" / "Circle conveyor calculation error" (0x00040005, stop) and the
// configuration is stored with its speed unconverted (a post the full ring
// refuses stores nothing and raises nothing).
//
// Units: mm and mm/s along the conveyor (arc length on a circle); encoder
// scales in mm per count on a line, degrees per count on a circle.
//
// Ownership: start-up builds one controller and publishes it as
// GlobalValue::s_coord_q_control; the robot model and state are not owned.
// Threading: the post functions and the pop-flag functions from any thread;
// readEncoder, conveyorObjExecute, conveyorObjStatusListen and
// removeFirstTrackObj on the arm cycle's thread only, as are the views
// (tests read them between steps). The arm cycle's steps never allocate
// or lock; the posting side locks the posted copy, and allocates only the
// reason of a refused post.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/CartesianAxes.h"
#include "control/motion/CommandFold.h"
#include "control/motion/CoordinateQObjectQueue.h"
#include "control/task/frame/QConveyorLinks.h"

namespace v::common {
template <typename T>
class mpmc_bounded_queue;
}
namespace v::tpl {
class ArcNew;
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class RobotModel;
class RobotState;
class Task;
class QueueConveyorTracker;

// One sensor latch: the object at the sensor.
struct ObjectLatch {
    double distance = 0.0;    // mm run since the leading edge
    double edgeTravel = 0.0;  // the conveyor's total travel at the leading edge, mm
    std::int64_t wraps = 0;   // wrap counter at the leading edge
    std::int32_t count = INT32_MIN;  // count at the leading edge
    std::int32_t edgeMask = 3;  // bit 1 rising edges, bit 2 falling edges
    std::int32_t lastInput = 0;
    std::uint32_t riseCount = 0;
    std::uint32_t fallCount = 0;
    std::uint32_t riseDebounce = 1;  // cycles an edge must last
    std::uint32_t fallDebounce = 1;
    bool latched = false;   // accepted at its leading edge
    bool counting = false;  // the sensor is on and distance grows
    bool enqueued = false;
};

struct ObjectLatchPair {
    ObjectLatch previous;  // the last object accepted and queued
    ObjectLatch current;
    bool first = true;  // the next leading edge needs no separation
};

class CoordinateQControl {
public:
    static constexpr std::size_t kConveyors = 4;
    static constexpr std::size_t kQueueSlots = 256;  // at most 255 objects wait
    static constexpr std::size_t kObjectPosts = 1024;
    static constexpr std::size_t kConfigPosts = 16;
    static constexpr std::int32_t kEncoderBits = 32;
    static constexpr std::int32_t kSimulatedBits = 30;
    static constexpr double kSimulatedRevolution = 0.000001;  // mm per simulated count

    CoordinateQControl(RobotModel* model, RobotState* state, const double& cycleTime);
    virtual ~CoordinateQControl();
    CoordinateQControl(const CoordinateQControl&) = delete;
    CoordinateQControl& operator=(const CoordinateQControl&) = delete;

    // True for 0 to 3 (a negative index taken unsigned is out of range).
    static bool validIndex(std::int64_t index) { return index >= 0 && index < static_cast<std::int64_t>(kConveyors); }

    // ---- any thread: posts taken at the start of the next step ----
    // The whole configuration of conveyor `index` (counts reset, first
    // signal set). False: index out of range, the ring full, or numbers the
    // tracker would not follow, which are refused before anything is posted
    // or kept, by the tracker's own rules (CoordinateControl6): points,
    // the circle's centre and the distances finite (in mm), the speed (mm/s
    // of arc on a circle) or with an encoder one count a cycle no faster
    // than the tool may move, and the numbers meaningful (meaningless).
    // `reason`, when given, gets why, naming the request's key, or that the
    // ring is full and its size.
    bool setCoordinateConfigParam(int index, const ConveyorQConfigParam& param, std::string* reason = nullptr);
    // Why a configuration's type, encoder scale (with an encoder) or
    // distances have no meaning, by CoordinateControl6's rules, naming the
    // request's key; null when all have one. The scale may be below 0: its
    // sign is the direction of the counts (no calibration tells it here),
    // so only 0 is refused. A program's call is refused with the same
    // reason.
    static const char* meaningless(const ConveyorQConfigParam& p);
    // The object posts below share one ring. False: index out of range, or
    // the ring full; `reason`, when given, then says so and gives its size
    // (kObjectRingFull), and is left as it was otherwise.
    //
    // An object seen at encoder count `count`; the step queues it (when the
    // conveyor uses an encoder and its queue is not full) at the travel the
    // conveyor has run since that count.
    bool enqueueObj(std::int32_t index, std::int32_t count, std::string* reason = nullptr);
    // Marks the object `objIndex` places behind the head as dropped, unless
    // tracking has it or has finished it.
    bool dropObj(std::int32_t index, std::int32_t objIndex, std::string* reason = nullptr);
    // Clears the pop flag now and empties the queue in the next step (a
    // refused clear has cleared the flag only).
    bool clearConvObj(std::int32_t index, std::string* reason = nullptr);
    // Re-arms the first-edge acceptance of every sensor.
    bool resetFirstSignal(std::string* reason = nullptr);
    // Why the ring refused a post, with its size in place of "%zu".
    static constexpr const char* kObjectRingFull =
        "the conveyor object ring is full: the step has not yet taken its %zu posts";

    // ---- the queue conveyor task's thread (flag down) ----
    // Arms tracking of the setup's conveyor and initialises the tracker,
    // leaving the robot state alone; 0, -1 for an index outside 0 to 3, or
    // the code of the tracker's init refusal (a frame or ramp that is not
    // finite, a circle whose points define none; its reason in
    // tracker().initRefusal()); nothing is armed then, and the tracker, its
    // block and conveyor included, is left as it was.
    int startTracking(const QueueTrackSetup& setup);
    // Folds the offsets into the commanded motion and clears them; 0. On
    // the arm cycle's thread only (its fold hand-over, a stop's edge).
    int reset();
    // The fold of a start and of an end, posted by the queue conveyor task's
    // port, done by the arm cycle (see CommandFold).
    CommandFold& commandFold() { return fold; }
    const CommandFold& commandFold() const { return fold; }
    // The task's state command into the tracker, the phase into its state
    // (Error when the tracked conveyor is not armed).
    void coordinateTaskStateListen(const std::shared_ptr<Task>& task);
    // True when the tracked conveyor is not armed or tracking has stopped
    // (phase 5 or 6): the move tasks then stop themselves.
    bool checkWaitCondition() const;
    // The over-limit flag of an armed conveyor's tracking.
    bool checkConveyorOverLimit() const;
    void pauseCoordinateControl();

    // ---- teaching (any thread but the arm cycle's) ----
    using Pose = std::array<double, v::common::kCartesianAxes>;
    // A pose (m, rad) taught on an object `travel` downstream, moved back to
    // where the object was at zero travel: `travel` mm back along x of the
    // frame the pose is given in for a line; for a circle turned back by
    // `travel` degrees about the circle's axis (the pose given in
    // `userFrame`); any other kind, or a circle without geometry, keeps it.
    Pose getRelativePose(std::int32_t index, const Pose& userFrame, const Pose& pose, double travel) const;
    // The travel (mm) of conveyor `index` since the encoder stood at
    // `zeroBias`, from the latest reading (one counter wrap corrected); 0
    // without an encoder or for an index out of range.
    double travelSince(std::int32_t index, std::int32_t zeroBias) const;

    // ---- any thread: the pop flags ----
    // False for an index out of range.
    bool checkPopObj(std::int32_t index) const;
    void popLuaObj(std::int32_t index);

    // ---- arm cycle, every frame, in this order ----
    // The first I/O board's incremental counter.
    void readEncoder(std::int32_t count) { encoderReading.store(count, std::memory_order_relaxed); }
    // Takes the posts, then steps every conveyor's counter, objects and sensor.
    void conveyorObjExecute();
    // Pops one missed or finished head object per active conveyor.
    void conveyorObjStatusListen();
    // During a category-0, category-1 or zero-force stop: a tracked head
    // object is finished.
    void removeFirstTrackObj();
    // The tracking step (between the queue step and the status listen, while
    // the flag is up): 0, or the code of the error it raised.
    int execute();

    // ---- views (arm cycle thread, or between steps) ----
    const CircleQueue<ConveyorObj>& objQueue(std::size_t index) const { return objQueues[index]; }
    const ConveyorQConfigParam& config(std::size_t index) const { return convConfig[index]; }
    std::int32_t encoderCount(std::size_t index) const { return encoderCounts[index]; }
    std::int64_t encoderWrapCount(std::size_t index) const { return encoderWraps[index]; }
    double cycle() const { return cycleTime; }
    const QueueConveyorTracker& tracker() const { return *track; }
    std::int32_t getTrackIndex() const { return trackIndex.load(std::memory_order_relaxed); }
    // The configuration last posted for conveyor `index` (task side).
    ConveyorQConfigParam postedConfig(std::size_t index) const;

private:
    friend class QueueConveyorTracker;

    enum class PostKind : std::int32_t { Push, Drop, Clear, FirstSignal };
    struct ObjectPost {
        PostKind kind = PostKind::Push;
        std::int32_t index = 0;
        std::int32_t value = 0;  // count (push), object position (drop)
    };

    // Steps of conveyorObjExecute, in its order.
    void takeConfigPosts();
    void takeObjectPosts();
    void applyConfig(const ConveyorQConfigParam& param);
    void appendPushedObj(std::size_t i, std::int32_t count);
    void dropQueuedObj(std::size_t i, std::int32_t objIndex);
    void updateCounter(std::size_t i);
    double calcEncoderIncPos(std::size_t i);
    void advanceObjects(std::size_t i, double inc);
    void sensorStep(std::size_t i, double inc);
    void sensorHold(std::size_t i, double inc);
    void acceptIfKept(std::size_t i, double inc);
    void pushSensed(std::size_t i, double inc);
    // Into conveyor i's queue; a full queue loses the object, and the first
    // loss since the queue was last empty raises "Conveyor task error" /
    // "Conveyor i object queue is full at 255 objects: ..." (4, 0, no
    // reaction), where a program's or a page's user reads why.
    void queueObj(std::size_t i, const ConveyorObj& obj);

    // Why a configuration (mm) would poison the tracker and the queue: the
    // first point or distance that is not finite, null when none is.
    static const char* notFinite(const ConveyorQConfigParam& p);
    // Why its belt runs faster than `fastest` mm/s of travel (a circle's
    // speed already mm/s of arc, `travelPerUnit` mm per degree of its
    // counts, 1 on a line): a printf format of the limit in m/s; or null.
    const char* tooFast(const ConveyorQConfigParam& p, double travelPerUnit, double fastest) const;

    const RobotModel* robotModel;
    double cycleTime;

    std::array<std::int64_t, kConveyors> encoderWrapsLast{};
    std::array<std::int64_t, kConveyors> encoderWraps{};
    std::array<std::int32_t, kConveyors> encoderCounts{};
    std::array<std::int32_t, kConveyors> encoderCountsLast{};
    std::array<double, kConveyors> totalTravel{};  // mm since start-up, the sensor's ruler
    std::array<double, kConveyors> cycleTravel{};  // mm of the last step
    std::array<ConveyorQConfigParam, kConveyors> convConfig{};
    std::array<CircleQueue<ConveyorObj>, kConveyors> objQueues;
    std::array<ObjectLatchPair, kConveyors> sensorLatches{};
    std::array<std::uint32_t, kConveyors> nextSerial{};
    std::array<bool, kConveyors> lossShown{};  // the full queue's record raised
    std::array<std::atomic<bool>, kConveyors> popFlags{};
    std::atomic<std::int32_t> encoderReading{0};

    // Tracking: armed conveyors (1) and the tracked one, set by the task side
    // while the flag is down. Atomics: the arm cycle's force wait also reads
    // them (checkWaitCondition) from a start's fold on, before the flag is
    // up.
    std::array<std::atomic<std::int32_t>, kConveyors> trackEnabled{};
    std::atomic<std::int32_t> trackIndex{0};
    std::size_t trackedConveyor() const {
        return static_cast<std::size_t>(trackIndex.load(std::memory_order_relaxed));
    }
    std::unique_ptr<QueueConveyorTracker> track;
    CommandFold fold;

    // The task side's copy of what it posted, for the tracker's start.
    mutable std::mutex postedMutex;
    std::array<ConveyorQConfigParam, kConveyors> posted{};
    std::array<std::array<double, 16>, kConveyors> postedCircleFrame{};  // column-major, mm
    std::unique_ptr<v::tpl::ArcNew> postArc;
    std::unique_ptr<v::tpl::PathInputParams> postArcInput;

    std::unique_ptr<v::common::mpmc_bounded_queue<ObjectPost>> objectPosts;
    std::unique_ptr<v::common::mpmc_bounded_queue<ConveyorQConfigParam>> configPosts;
};

}  // namespace rc::control
