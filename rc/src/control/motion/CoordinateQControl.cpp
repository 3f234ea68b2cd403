/*
 * Follows objects riding on several conveyors and starts the arm's tracking of one of them.
 * Configurations and object changes are posted into two bounded rings, and conveyorObjExecute
 * empties these, turns each active conveyor's encoder or fixed speed into the travel of one cycle,
 * and moves the queued objects on by it before it reads the sensor input. An object goes from
 * queued to ready inside the start window, then to tracked and finished, or to missed;
 * conveyorObjStatusListen takes the last two off the queue's front and raises a flag for the
 * program. The posted copies behind postedMutex serve the callers that post, teach or start
 * tracking, while the step works on its own convConfig, so the two may differ until the next step
 * takes the ring.
 */
#include "control/motion/CoordinateQControl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/mpmc_bounded_queue.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQTracker.h"
#include "control/task/Task.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

namespace {

// The number of counts after which a counter of this width repeats, for example 65536 for 16 bits.
// The shift is done in 64 bits because a 32-bit one could not hold the period of a 32-bit counter.
constexpr std::int64_t periodOf(std::int32_t bits) { return std::int64_t{1} << bits; }

constexpr std::int32_t kLine = 1;
constexpr std::int32_t kCircle = 2;

// A text without a translation is shown as it was passed in, so a record is not left blank.
const char* translated(const char* text) {
    const std::string& t = LanguageTable::find(text);
    return t.empty() ? text : t.c_str();
}

void raiseCircleError() {
    const RCError error(0, 4, 5, translated("Conveyor task error"), translated("Circle conveyor calculation error"),
                        RCError::STOP, true, false, "", 0, false);
    (void)error;
}

// a - b on a 32-bit counter that may have wrapped once between the two.
std::int32_t wrappedDifference(std::int32_t a, std::int32_t b) {
    // Unsigned subtraction wraps by definition where signed overflow would be undefined. With a at
    // -2147483648 and b at 2147483647 the result is 1, the one count really travelled.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

CoordinateQControl::CoordinateQControl(RobotModel* model, RobotState* state, const double& cycle)
    : robotModel(model),
      cycleTime(cycle),
      track(std::make_unique<QueueConveyorTracker>(*this, model, state, cycle)),
      postArc(std::make_unique<v::tpl::ArcNew>()),
      postArcInput(std::make_unique<v::tpl::PathInputParams>()),
      objectPosts(std::make_unique<v::common::mpmc_bounded_queue<ObjectPost>>(kObjectPosts)),
      configPosts(std::make_unique<v::common::mpmc_bounded_queue<ConveyorQConfigParam>>(kConfigPosts)) {
    // The posted copy starts equal to the step's own, so postedConfig has a defined answer before
    // the first post. firstSignal makes updateCounter take the first reading as its baseline.
    for (std::size_t i = 0; i < kConveyors; ++i) {
        convConfig[i].convIndex = static_cast<std::int32_t>(i);
        convConfig[i].convType = 1;
        convConfig[i].firstSignal = true;
        popFlags[i].store(false, std::memory_order_relaxed);
        trackEnabled[i].store(0, std::memory_order_relaxed);
        posted[i] = convConfig[i];
    }
}

CoordinateQControl::~CoordinateQControl() = default;

// ---- posts ----

const char* CoordinateQControl::notFinite(const ConveyorQConfigParam& p) {
    // The poses are checked first, then the numbers in the order of the table; the first failure
    // gives the reason. The sums in the table do double duty: a NaN or infinite term makes the sum
    // not finite, and two huge finite distances whose sum overflows are refused as well.
    if (!CoordinateControl6::finitePose(p.convDirection1)) return "conv_direction1 is not a finite pose";
    if (!CoordinateControl6::finitePose(p.convDirection2)) return "conv_direction2 is not a finite pose";
    if (!CoordinateControl6::finitePose(p.convDirection3)) return "conv_direction3 is not a finite pose";
    const struct {
        double value;
        const char* reason;
    } numbers[] = {
        {p.syncKeep, "sync_keep is not a finite distance"},
        {p.syncSeparation, "sync_separation is not a finite distance"},
        {p.queueTrackDistance, "queue_track_distance is not a finite distance"},
        {p.startWindowWidth, "start_window_width is not a finite distance"},
        // The window's end, which every object is held against.
        {p.queueTrackDistance + p.startWindowWidth, "start_window_width ends the window past any finite distance"},
        {p.limitDistance, "limit_distance is not a finite distance"},
        {p.circleCenter[0] + p.circleCenter[1] + p.circleCenter[2], "circle_center is not a finite point"},
    };
    for (const auto& n : numbers)
        if (!std::isfinite(n.value)) return n.reason;
    return nullptr;
}

const char* CoordinateQControl::meaningless(const ConveyorQConfigParam& p) {
    if (!CoordinateControl6::meaningfulType(p.convType)) return "conv_type is neither 1 (line) nor 2 (circle)";
    // Its sign is the direction of the counts along the travel (a queue
    // conveyor has no calibration that tells it): only 0 tracks nothing.
    if (p.usingEncoder && p.encoderRevolution == 0.0) return "encoder_revolution is 0";
    const struct {
        double value;
        const char* reason;
    } distances[] = {
        {p.syncKeep, "sync_keep is below 0"},
        {p.syncSeparation, "sync_separation is below 0"},
        {p.queueTrackDistance, "queue_track_distance is below 0"},
        {p.startWindowWidth, "start_window_width is below 0"},
        {p.limitDistance, "limit_distance is below 0"},
    };
    for (const auto& d : distances)
        if (!CoordinateControl6::meaningfulDistance(d.value)) return d.reason;
    return nullptr;
}

// Null when the belt can be followed, else a printf format with one place for the limit in m/s,
// which the caller fills. The fixed speed is compared with factor 1 because the caller has already
// turned it into mm/s, while the encoder scale is still in its own unit and needs travelPerUnit.
const char* CoordinateQControl::tooFast(const ConveyorQConfigParam& p, double travelPerUnit, double fastest) const {
    if (p.usingEncoder) {
        if (!CoordinateControl6::followableScale(p.encoderRevolution, travelPerUnit, cycleTime, fastest))
            return "encoder_revolution: one count a cycle is faster than the tool may move, %.6g m/s";
    } else if (!CoordinateControl6::followableSpeed(p.convSpeed, 1.0, fastest)) {
        return "conv_speed is faster than the tool may move, %.6g m/s, or no number";
    }
    return nullptr;
}

// Checks, completes and posts one conveyor's configuration. False means nothing was stored or
// handed over; a bad index is the one refusal that leaves `reason` untouched.
bool CoordinateQControl::setCoordinateConfigParam(int index, const ConveyorQConfigParam& param, std::string* reason) {
    if (!validIndex(index)) return false;
    ConveyorQConfigParam p = param;
    p.convIndex = index;
    // The radius is derived here and not taken from the caller. It stays 0 for a line and for
    // points that give no circle, and getRelativePose turns a pose only for a radius above 0.
    p.circleRadius = 0.0;
    const double fastest = CoordinateControl6::beltSpeedMax(robotModel);
    // Before the circle is built from the points.
    if (const char* why = notFinite(p); why != nullptr || (why = meaningless(p)) != nullptr) {
        if (reason != nullptr) *reason = why;
        return false;
    }
    // Held from the circle's construction to the stored copy: postArc and postArcInput are shared
    // between callers, and two posts for one conveyor must enter the ring and `posted` in the same
    // order.
    std::lock_guard<std::mutex> lk(postedMutex);
    std::array<double, 16> circleFrame{};
    double travelPerUnit = 1.0;  // mm per unit of the counts
    bool noCircle = false;
    if (p.convType == kCircle) {
        if (QueueConveyorTracker::circleOf(p, *postArc, *postArcInput)) {
            p.circleRadius = postArc->m_result->radius;
            travelPerUnit = v::mbl::deg2rad * p.circleRadius;
            // At a radius of 500 mm one degree is about 8.73 mm of arc, so 10 deg/s becomes about
            // 87.3 mm/s. From here on readers of convSpeed must not scale it again.
            p.convSpeed *= travelPerUnit;  // deg/s to mm/s of arc
            for (int k = 0; k < 16; ++k) circleFrame[static_cast<std::size_t>(k)] = postArc->m_result->frame(k);
        } else {
            // Not a refusal: the configuration is still posted, with radius 0, and the error is
            // raised once the ring has taken it.
            noCircle = true;
        }
    }
    if (const char* format = tooFast(p, travelPerUnit, fastest)) {
        if (reason != nullptr) {
            char text[128];
            std::snprintf(text, sizeof text, format, fastest / 1000.0);  // m/s, as the request
            *reason = text;
        }
        return false;
    }
    // The circle's record only for a configuration handed over: a full ring
    // refuses the post and nothing is stored.
    if (!configPosts->enqueue(ConveyorQConfigParam(p))) {
        if (reason != nullptr) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "the conveyor configuration ring is full: the step has not yet taken its %zu posts",
                          kConfigPosts);
            *reason = text;
        }
        return false;
    }
    if (noCircle) raiseCircleError();
    // Stored only after the ring has accepted the post, so the copy that tasks read never
    // describes a configuration the step will not get.
    posted[static_cast<std::size_t>(index)] = p;
    postedCircleFrame[static_cast<std::size_t>(index)] = circleFrame;
    return true;
}

// Returns a copy made under the lock, so a caller works on one consistent configuration while
// another is being posted.
ConveyorQConfigParam CoordinateQControl::postedConfig(std::size_t index) const {
    std::lock_guard<std::mutex> lk(postedMutex);
    return posted[index];
}

// ---- tracking, task side ----

int CoordinateQControl::startTracking(const QueueTrackSetup& setup) {
    // Builds the tracker's parameter block from the posted conveyor and the task's setup, then
    // lets the tracker's init decide. Returns -1 for a bad index, otherwise init's result, with 0
    // for a start that was taken.
    if (!validIndex(setup.convIndex)) return -1;
    const std::size_t c = static_cast<std::size_t>(setup.convIndex);
    const ConveyorQConfigParam conveyor = postedConfig(c);
    // The enable flag, the tracked index, the block and the conveyor are all saved before the
    // first of them is changed, since the refusal path below has to put back all four.
    const std::int32_t wasEnabled = trackEnabled[c].load(std::memory_order_relaxed);
    const std::int32_t wasTracked = trackIndex.load(std::memory_order_relaxed);
    // A refused start leaves the tracker's block and conveyor as they were,
    // for whoever reads them next.
    const ConveyorConfigParam wasBlock = track->configParam();
    const ConveyorQConfigParam wasConveyor = track->conveyor();
    trackEnabled[c].store(1, std::memory_order_relaxed);
    trackIndex.store(setup.convIndex, std::memory_order_relaxed);
    ConveyorConfigParam& t = track->configParam();
    // `t` refers to the tracker's own block. Clearing it first keeps fields that are not set below
    // from carrying over values of an earlier start.
    t = ConveyorConfigParam{};
    t.enabled = 1;
    t.convType = conveyor.convType;
    t.usingEncoder = conveyor.usingEncoder;
    t.encoderRevolution = conveyor.encoderRevolution;
    // On a circle this is already mm/s of arc, as setCoordinateConfigParam converted it, unlike
    // the deg/s of the original request.
    t.convSpeed = conveyor.convSpeed;
    t.limitDistance = conveyor.limitDistance;
    t.digitalInputChannel = conveyor.digitalInputChannel;
    t.rampUpTime = setup.rampUpTime;
    t.rampDownTime = setup.rampDownTime;
    t.rotateWithConveyor = setup.rotateWithConveyor;
    t.limitAction = setup.limitAction;
    t.limitTrigIo = setup.limitTrigIo;
    t.limitTrigIoValue = setup.limitTrigIoValue;
    t.limitTrigEvent = setup.limitTrigEvent;
    // Ends the text inside its array even when the setup filled it to the last character.
    t.limitTrigEvent.back() = '\0';
    t.convBase = setup.convBase;
    t.convDirection1 = conveyor.convDirection1;
    t.convDirection2 = conveyor.convDirection2;
    t.convDirection3 = conveyor.convDirection3;
    track->setConveyor(conveyor);
    const int r = track->init();
    if (r != 0) {
        // A refused start arms nothing.
        trackEnabled[c].store(wasEnabled, std::memory_order_relaxed);
        trackIndex.store(wasTracked, std::memory_order_relaxed);
        t = wasBlock;
        track->setConveyor(wasConveyor);
    }
    return r;
}

int CoordinateQControl::reset() { return track->reset(); }

// The tracker looks at the task first; the check of the configuration comes after it and puts the
// task into its error state. It reads the posted copy, so a conveyor switched off by a post counts
// at once, before the step has taken that post.
void CoordinateQControl::coordinateTaskStateListen(const std::shared_ptr<Task>& task) {
    track->coordinateTaskStateListen(task);
    // A conveyor configured out of use cannot be tracked.
    if (task && postedConfig(trackedConveyor()).convActive != 1) {
        task->setErrorCode("the conveyor is not configured active");
        task->setTaskState(Task::Error);
    }
}

// True means there is nothing left to wait for: the tracked conveyor is not enabled, or its phase
// is stopped or ended.
bool CoordinateQControl::checkWaitCondition() const {
    if (trackEnabled[trackedConveyor()].load(std::memory_order_relaxed) != 1) return true;
    const std::int32_t phase = track->getTrackState();
    return phase == CoordinateControl::kStopped || phase == CoordinateControl::kEnded;
}

bool CoordinateQControl::checkConveyorOverLimit() const {
    return trackEnabled[trackedConveyor()].load(std::memory_order_relaxed) == 1 &&
           track->isOverLimit();
}

void CoordinateQControl::pauseCoordinateControl() { track->pauseCoordinateControl(); }

// ---- teaching ----

CoordinateQControl::Pose CoordinateQControl::getRelativePose(std::int32_t index, const Pose& userFrame,
                                                             const Pose& pose, double travel) const {
    if (!validIndex(index)) return pose;
    const std::size_t i = static_cast<std::size_t>(index);
    std::array<double, 16> circle{};
    ConveyorQConfigParam c;
    {
        // The configuration and the circle's frame are copied under one lock so that radius and
        // frame belong to the same post.
        std::lock_guard<std::mutex> lk(postedMutex);
        c = posted[i];
        circle = postedCircleFrame[i];
    }
    Pose out = pose;
    // Travel is in mm on a line and the pose is in metres, so 250 mm of travel takes 0.25 off x.
    // On a circle the same argument is in degrees.
    if (c.convType == kLine) {
        // The translation acts along the x axis of the frame the pose is given in.
        out[0] -= travel / 1000.0;
    } else if (c.convType == kCircle && c.circleRadius > 0.0) {
        using v::mbl::Frame;
        using v::mbl::frameOf;
        v::mbl::Matrix4 m;
        for (int k = 0; k < 16; ++k) m(k) = circle[static_cast<std::size_t>(k)];
        for (int r = 0; r < 3; ++r) m(r, 3) /= 1000.0;  // centre in m
        const Frame C(m);
        const Frame A = frameOf(userFrame);
        // The negative angle undoes the conveyor's turn, giving the pose as it stood before the
        // travel.
        const Frame turn = frameOf(Pose{0.0, 0.0, 0.0, 0.0, 0.0, -travel * v::mbl::deg2rad});
        // Read from right to left: the pose goes from the user frame A to the base, into the
        // circle's frame C, is turned back there about the circle's own axis, and returns through
        // C and A. Turning outside C would rotate it about the wrong centre.
        const Frame r(A.Inverse().homogeneous * C.homogeneous * turn.homogeneous * C.Inverse().homogeneous *
                      A.homogeneous * frameOf(pose).homogeneous);
        out = v::mbl::poseOf(r);
    }
    return out;
}

// Signed travel since the count `zeroBias`, in the unit getRelativePose expects: mm on a line,
// degrees on a circle. It is 0 for a bad index and for a conveyor without an encoder, which has no
// reading to compare.
double CoordinateQControl::travelSince(std::int32_t index, std::int32_t zeroBias) const {
    if (!validIndex(index)) return 0.0;
    const ConveyorQConfigParam c = postedConfig(static_cast<std::size_t>(index));
    if (!c.usingEncoder) return 0.0;
    const std::int64_t period = periodOf(kEncoderBits);
    const std::int64_t count = encoderReading.load(std::memory_order_relaxed);
    std::int64_t d = count - zeroBias;
    // A difference of more than half a period is taken as a wrap, and the sign of the count tells
    // which way. With a period of 65536, a bias of 32760 and a count of -32760 the raw -65520
    // becomes 16. Travel beyond half a period cannot be told from a wrap.
    if (std::llabs(d) > period / 2) d = count > 0 ? count - period - zeroBias : count + period - zeroBias;
    return static_cast<double>(d) * c.encoderRevolution;
}

// Does nothing and reports 0 while the tracked conveyor is not enabled; otherwise one tracking
// frame runs and its code is passed on.
int CoordinateQControl::execute() {
    if (trackEnabled[trackedConveyor()].load(std::memory_order_relaxed) != 1) return 0;
    return track->conveyorExecute();
}

namespace {

// The post, or false with the ring's refusal in `reason`.
template <class Ring, class Post>
bool postObject(Ring& ring, Post post, std::string* reason) {
    if (ring.enqueue(std::move(post))) return true;
    if (reason != nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, CoordinateQControl::kObjectRingFull, CoordinateQControl::kObjectPosts);
        *reason = text;
    }
    return false;
}

}  // namespace

// `count` is the encoder reading at which the object was seen. True only says that the ring took
// the post; the object joins the queue when the step takes it.
bool CoordinateQControl::enqueueObj(std::int32_t index, std::int32_t count, std::string* reason) {
    if (!validIndex(index)) return false;
    return postObject(*objectPosts, ObjectPost{PostKind::Push, index, count}, reason);
}

// `objIndex` is a place in the queue counted from the front at the moment the step takes the post,
// so objects popped in between shift what it refers to.
bool CoordinateQControl::dropObj(std::int32_t index, std::int32_t objIndex, std::string* reason) {
    if (!validIndex(index)) return false;
    return postObject(*objectPosts, ObjectPost{PostKind::Drop, index, objIndex}, reason);
}

bool CoordinateQControl::clearConvObj(std::int32_t index, std::string* reason) {
    if (!validIndex(index)) return false;
    // Cleared here so the caller no longer sees an old pop, and again when the step takes the
    // post, because conveyorObjStatusListen may pop another object in between.
    popFlags[static_cast<std::size_t>(index)].store(false, std::memory_order_relaxed);
    return postObject(*objectPosts, ObjectPost{PostKind::Clear, index, 0}, reason);
}

bool CoordinateQControl::resetFirstSignal(std::string* reason) {
    // The index is only a filler: the step applies this post to the sensor latches of every
    // conveyor.
    return postObject(*objectPosts, ObjectPost{PostKind::FirstSignal, 0, 0}, reason);
}

// There is one flag for each conveyor, not a count: two objects popped before popLuaObj clears it
// are seen as one.
bool CoordinateQControl::checkPopObj(std::int32_t index) const {
    return validIndex(index) && popFlags[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void CoordinateQControl::popLuaObj(std::int32_t index) {
    if (validIndex(index)) popFlags[static_cast<std::size_t>(index)].store(false, std::memory_order_relaxed);
}

// ---- the step ----

void CoordinateQControl::conveyorObjExecute() {
    // Configurations first: an object pushed right after a configuration
    // meets the new one.
    takeConfigPosts();
    // Pushed objects are placed by the count of the previous cycle, so they must be queued before
    // updateCounter and advanceObjects, which then carry them over this cycle's travel with the
    // others.
    takeObjectPosts();
    for (std::size_t i = 0; i < kConveyors; ++i) {
        const ConveyorQConfigParam& c = convConfig[i];
        // An inactive conveyor loses its objects and reports no travel for the cycle, while its
        // total travel is kept.
        if (c.convActive != 1) {
            objQueues[i].clear();
            cycleTravel[i] = 0.0;
            continue;
        }
        // An empty queue allows the next loss to be reported again.
        if (objQueues[i].empty()) lossShown[i] = false;
        // Must come before calcEncoderIncPos, which takes the travel from the difference between
        // this count and the last.
        updateCounter(i);
        const double inc = calcEncoderIncPos(i);
        cycleTravel[i] = inc;
        totalTravel[i] += inc;
        // Comes before the sensor step: a newly sensed object is queued with its position already
        // up to date, and advancing it afterwards would add this cycle's travel twice.
        advanceObjects(i, inc);
        if (conveyorInputNamed(c.digitalInputChannel)) sensorStep(i, inc);
    }
}

void CoordinateQControl::takeConfigPosts() {
    ConveyorQConfigParam p;
    while (configPosts->dequeue(p)) applyConfig(p);
}

void CoordinateQControl::takeObjectPosts() {
    ObjectPost post;
    // Posts are taken in ring order until none is left, so a clear removes only what was pushed
    // before it and a push posted after it survives.
    while (objectPosts->dequeue(post)) {
        const std::size_t i = static_cast<std::size_t>(post.index);
        switch (post.kind) {
            case PostKind::Push: appendPushedObj(i, post.value); break;
            case PostKind::Drop: dropQueuedObj(i, post.value); break;
            case PostKind::Clear:
                objQueues[i].clear();
                popFlags[i].store(false, std::memory_order_relaxed);
                break;
            case PostKind::FirstSignal:
                for (ObjectLatchPair& pair : sensorLatches) pair.first = true;
                break;
        }
    }
}

// Replaces the whole step copy, the first-signal flag and current speed included. The counts
// restart at 0, while queued objects, wraps and total travel are left as they are.
void CoordinateQControl::applyConfig(const ConveyorQConfigParam& param) {
    const std::size_t i = static_cast<std::size_t>(param.convIndex);
    ConveyorQConfigParam& c = convConfig[i];
    c = param;
    encoderCounts[i] = 0;
    encoderCountsLast[i] = 0;
    if (c.usingEncoder) {
        c.encoderBitNumber = kEncoderBits;
    } else {
        // Without an encoder the step's copy counts on a simulated counter with its own width and
        // scale in place of the posted scale.
        c.encoderBitNumber = kSimulatedBits;
        c.encoderRevolution = kSimulatedRevolution;
    }
}

void CoordinateQControl::appendPushedObj(std::size_t i, std::int32_t count) {
    const ConveyorQConfigParam& c = convConfig[i];
    // A push names an encoder count, which means nothing without an encoder, so it is dropped.
    if (!c.usingEncoder) return;
    // The travel since the object was seen. With a count of 1000 at the object, 1500 now and 0.1
    // mm per count it already stands at 50 mm.
    double d = wrappedDifference(encoderCounts[i], count) * c.encoderRevolution;
    // As the cycle's travel: mm of arc on a circle.
    if (c.convType == kCircle) d *= v::mbl::deg2rad * c.circleRadius;
    ConveyorObj obj;
    // One cycle back at the last measured speed: at 50 mm, 200 mm/s and 4 ms this gives 49.2 mm.
    obj.lastPosition = d - c.convCurrentSpeed * cycleTime;
    obj.position = d;
    obj.encoderCount = count;
    obj.status = ConveyorObj::kQueued;
    obj.serial = nextSerial[i]++;
    queueObj(i, obj);
}

void CoordinateQControl::queueObj(std::size_t i, const ConveyorObj& obj) {
    // The push comes first in the condition, so it is tried even after a loss has been reported;
    // only the report is held back.
    if (objQueues[i].push(obj) || lossShown[i]) return;
    // Once per filling: a sensor or a program pushing on would raise one
    // record a cycle.
    lossShown[i] = true;
    char detail[128];
    std::snprintf(detail, sizeof detail,
                  "Conveyor %zu object queue is full at %zu objects: objects are lost until it empties", i,
                  objQueues[i].capacity() - 1);
    const RCError error(0, 4, 0, translated("Conveyor task error"), detail, RCError::NONE, true, false, "", 0, false);
    (void)error;
}

// Only marks the object. It stays in place so the places of the others do not shift, and leaves
// once it reaches the front. Objects already tracked or finished are not touched.
void CoordinateQControl::dropQueuedObj(std::size_t i, std::int32_t objIndex) {
    if (convConfig[i].convActive != 1 || objIndex < 0) return;
    CircleQueue<ConveyorObj>& q = objQueues[i];
    if (static_cast<std::size_t>(objIndex) >= q.size()) return;
    ConveyorObj& obj = q.at(static_cast<std::size_t>(objIndex));
    if (obj.status == ConveyorObj::kQueued || obj.status == ConveyorObj::kReady) obj.status = ConveyorObj::kMissed;
}

void CoordinateQControl::updateCounter(std::size_t i) {
    ConveyorQConfigParam& c = convConfig[i];
    encoderCountsLast[i] = encoderCounts[i];
    if (c.usingEncoder) {
        // Each encoder conveyor follows the reading in its own counts.
        const std::int32_t reading = encoderReading.load(std::memory_order_relaxed);
        encoderCounts[i] = reading;
        // Taking the first reading as the last one too makes the first travel 0; otherwise the
        // encoder's absolute value would count as travel and push objects through the window.
        if (c.firstSignal) {
            encoderCountsLast[i] = reading;
            c.firstSignal = false;
        }
    }
    encoderWrapsLast[i] = encoderWraps[i];
}

// The belt's travel of this cycle in mm, signed, with the current speed and the wrap count updated
// on the way.
double CoordinateQControl::calcEncoderIncPos(std::size_t i) {
    ConveyorQConfigParam& c = convConfig[i];
    const std::int64_t period = periodOf(c.encoderBitNumber);
    if (!c.usingEncoder) {
        c.convCurrentSpeed = c.convSpeed;
        // The simulated count is truncated to whole counts, but the returned travel is not: 0.4 mm
        // at a scale of 0.3 mm adds one count and still moves the objects by 0.4 mm, so no
        // rounding builds up in their positions.
        std::int64_t count =
            encoderCountsLast[i] + static_cast<std::int64_t>(cycleTime * c.convSpeed / c.encoderRevolution);
        if (count > period) {
            ++encoderWraps[i];
            count -= period;
        }
        encoderCounts[i] = static_cast<std::int32_t>(count);
        return cycleTime * c.convSpeed;
    }
    // Widened before subtracting, since the difference of two 32-bit counts near opposite ends
    // does not fit in 32 bits.
    std::int64_t delta = std::int64_t{encoderCounts[i]} - encoderCountsLast[i];
    // Holds as long as the belt moves less than half a period in a cycle. With a period of 65536,
    // going from 32760 to -32760 gives -65520, which becomes 16 counts forwards.
    if (std::llabs(delta) > period / 2) {
        ++encoderWraps[i];
        delta += encoderCounts[i] > 0 ? -period : period;
    }
    double inc = static_cast<double>(delta) * c.encoderRevolution;
    // A circle's counts are degrees of turn: mm of arc at its radius.
    if (c.convType == kCircle) inc *= v::mbl::deg2rad * c.circleRadius;
    // 0.8 mm in a 4 ms cycle is 200 mm/s. appendPushedObj uses this value to place an object's
    // previous position.
    c.convCurrentSpeed = inc / cycleTime;
    return inc;
}

void CoordinateQControl::advanceObjects(std::size_t i, double inc) {
    const ConveyorQConfigParam& c = convConfig[i];
    CircleQueue<ConveyorObj>& q = objQueues[i];
    const double windowEnd = c.queueTrackDistance + c.startWindowWidth;
    for (std::size_t k = 0; k < q.size(); ++k) {
        ConveyorObj& obj = q.at(k);
        obj.lastPosition = obj.position;
        obj.position += inc;
        // With a track distance of 100 mm and a window of 50 mm an object is ready from 100 to 150
        // mm and missed beyond. The end is tested first, so an object that crosses the whole
        // window in one cycle becomes missed without having been ready. Tracked objects may pass
        // the end.
        if (obj.position > windowEnd && obj.status < ConveyorObj::kTracked) {
            obj.status = ConveyorObj::kMissed;
        } else if (obj.position >= c.queueTrackDistance && obj.status == ConveyorObj::kQueued) {
            obj.status = ConveyorObj::kReady;
        }
    }
}

// Turns the sensor input into objects: an accepted rising edge starts a measurement, the belt must
// then travel syncKeep with the input on, and edges closer than syncSeparation to the last
// accepted object are ignored.
void CoordinateQControl::sensorStep(std::size_t i, double inc) {
    const ConveyorQConfigParam& cfg = convConfig[i];
    const DataBlock& data = GlobalValue::s_data_robot;
    const std::size_t channel = static_cast<std::size_t>(cfg.digitalInputChannel);
    // A channel outside the array, a negative one included once it is cast to unsigned, reads as
    // off.
    const std::int32_t input = channel < data.digitalInputs.size() && data.digitalInputs[channel] != 0 ? 1 : 0;
    ObjectLatchPair& pair = sensorLatches[i];
    ObjectLatch& c = pair.current;

    if ((c.edgeMask & 1) != 0 && input > c.lastInput) {
        c.fallCount = 0;
        // The edge counts only at the riseDebounce-th cycle in a row: with 3, two cycles merely
        // hold and the third passes. lastInput keeps its old value until then, so the edge is seen
        // again next cycle.
        if (++c.riseCount < c.riseDebounce) return sensorHold(i, inc);
        c.lastInput = input;
        c.riseCount = 0;
        c.count = encoderCounts[i];
        c.wraps = encoderWraps[i];
        c.edgeTravel = totalTravel[i];
        c.distance = 0.0;
        c.enqueued = false;
        c.counting = true;
        // The first edge has no predecessor to keep a distance from, so it is accepted without the
        // separation test.
        if (pair.first) {
            pair.first = false;
            c.latched = true;
            return acceptIfKept(i, inc);
        }
        // With a previous edge at 1000 mm and a separation of 80 mm, an edge at 1050 is not
        // latched and yields no object, while one at 1090 is.
        c.latched = c.edgeTravel - pair.previous.edgeTravel >= cfg.syncSeparation;
        if (c.latched && cfg.syncKeep <= 0.0) acceptIfKept(i, inc);
        return;
    }
    if ((c.edgeMask & 2) != 0 && input < c.lastInput) {
        c.riseCount = 0;
        // While the falling edge is being debounced lastInput is still on, so the kept distance
        // goes on growing and a short dropout does not split an object.
        if (++c.fallCount < c.fallDebounce) return sensorHold(i, inc);
        c.lastInput = input;
        c.fallCount = 0;
        // Freezes the distance: a pulse that ended short of syncKeep gains no more travel while
        // the input is off.
        c.counting = false;
        // An edge refused for its separation leaves `previous` alone, so the next one is still
        // measured from the last accepted object.
        if (!c.latched) return;
        if (!c.enqueued && c.distance >= cfg.syncKeep) pushSensed(i, inc);
        // The next separation is measured from this object's leading edge.
        if (c.enqueued) pair.previous = c;
        return;
    }
    // Reached when the input is steady or the edge is not selected by the mask. Resetting both
    // counters here is what makes debouncing demand consecutive cycles.
    c.lastInput = input;
    c.riseCount = 0;
    c.fallCount = 0;
    sensorHold(i, inc);
}

// Runs in cycles without an accepted edge: adds the belt's travel while the input is on, then
// queues the object once it has been kept long enough.
void CoordinateQControl::sensorHold(std::size_t i, double inc) {
    ObjectLatch& c = sensorLatches[i].current;
    if (c.lastInput != 0 && c.counting) c.distance += inc;
    acceptIfKept(i, inc);
}

// The enqueued flag limits this to one object for each accepted rising edge, however long the
// input stays on.
void CoordinateQControl::acceptIfKept(std::size_t i, double inc) {
    const ObjectLatch& c = sensorLatches[i].current;
    if (c.latched && !c.enqueued && c.distance >= convConfig[i].syncKeep) pushSensed(i, inc);
}

// The position is the travel since the leading edge, so the start window is measured from the
// sensor. An object accepted after 20 mm enters the queue at 20 mm and not at 0.
void CoordinateQControl::pushSensed(std::size_t i, double inc) {
    ObjectLatch& c = sensorLatches[i].current;
    ConveyorObj obj;
    obj.lastPosition = c.distance - inc;
    obj.position = c.distance;
    obj.encoderCount = 0;
    obj.status = ConveyorObj::kQueued;
    obj.serial = nextSerial[i]++;
    queueObj(i, obj);
    // Set even when the full queue refused the object, so a lost one is not offered again every
    // cycle.
    c.enqueued = true;
}

void CoordinateQControl::conveyorObjStatusListen() {
    for (std::size_t i = 0; i < kConveyors; ++i) {
        CircleQueue<ConveyorObj>& q = objQueues[i];
        if (convConfig[i].convActive == 0 || q.empty()) continue;
        // Only the front is looked at, and at most one object leaves a conveyor per call. A missed
        // object further back waits its turn, which keeps the queue in belt order.
        const std::int32_t s = q.front().status;
        if (s == ConveyorObj::kMissed || s == ConveyorObj::kFinished) {
            q.pop();
            popFlags[i].store(true, std::memory_order_relaxed);
        }
    }
}

// Ends the tracking of the front object on each conveyor in use. It is only marked finished here;
// the next conveyorObjStatusListen removes it and sets the pop flag.
void CoordinateQControl::removeFirstTrackObj() {
    for (std::size_t i = 0; i < kConveyors; ++i) {
        CircleQueue<ConveyorObj>& q = objQueues[i];
        if (convConfig[i].convActive == 0 || q.empty()) continue;
        if (q.front().status == ConveyorObj::kTracked) q.front().status = ConveyorObj::kFinished;
    }
}

}  // namespace rc::control
