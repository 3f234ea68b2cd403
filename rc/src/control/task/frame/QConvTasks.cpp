/*
 * Turns the queue conveyor requests into calls on the port that QConveyorLinks holds. Requests are
 * read into a copy of the task first and committed only once every key has been accepted. The run
 * methods then check the conveyor index, convert m, rad and s to mm, degrees and ms where the port
 * wants them, call the port and end the task. The tracking task differs: it supplies only hooks
 * (start, flag, after-fold) to its base class, which drives them. Refusals end in the Error state,
 * usually with the port's own reason as the error code.
 */
#include "control/task/frame/QConvTasks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/RequestJson.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskReplyWriter.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/PoseArray.h"

namespace rc::control {

namespace {

using v::mbl::m2mm;
using v::mbl::rad2deg;
// The conv_type value that makes conv_speed an angular speed; any other value is converted as a
// linear one.
constexpr std::int32_t kCircle = 2;

// Checked before the index reaches the port, so both ends count: 0 and 3 pass, -1 and 4 do not.
bool validIndex(std::int32_t index) { return index >= 0 && index <= 3; }
constexpr const char* kNoSuchConveyor = "conv_index outside 0 to 3";

// A list key: an empty list zeroes the field, a list must hold at least N
// numbers (the leading N taken), any other value keeps the field.
template <std::size_t N>
void readList(const SetupRequest& req, const char* key, std::array<double, N>& field) {
    // An absent key and a value that is no list look the same from here on: both leave the field
    // as the caller prepared it.
    const rapidjson::Value* v = req.find(key);
    if (v == nullptr || !v->IsArray()) return;
    // The empty list has to be caught before numbers<N>, which wants at least N entries and would
    // refuse it.
    if (v->Empty()) {
        field.fill(0.0);
        return;
    }
    field = req.numbers<N>(key);
}

// Only presence is tested here. A key that is present but of the wrong kind is left to the typed
// getter, which refuses the whole request instead of keeping the old value.
void readInt(const SetupRequest& req, const char* key, std::int32_t& field) {
    if (req.find(key) != nullptr) field = req.int32(key);
}
void readNumber(const SetupRequest& req, const char* key, double& field) {
    if (req.find(key) != nullptr) field = req.number(key);
}
void readFlag(const SetupRequest& req, const char* key, bool& field) {
    if (req.find(key) != nullptr) field = req.flag(key);
}

ConveyorQConfigParam::Pose mmDeg(const std::array<double, v::common::kCartesianAxes>& p) {
    return v::mbl::arrayOf(v::mbl::toMmDeg(p));
}

// A point's position with the orientation of the first point.
ConveyorQConfigParam::Pose pointWithFirstAngles(const std::array<double, v::common::kCartesianAxes>& p,
                                                const std::array<double, v::common::kCartesianAxes>& first) {
    // Only p[0] to p[2] are used from the point itself. With p at x = 0.5 m and rz = 0.1 rad, and
    // first at rz = 0, the result has x = 500 mm and rz = 0 degrees.
    return {p[0] * m2mm, p[1] * m2mm, p[2] * m2mm, first[3] * rad2deg, first[4] * rad2deg,
            first[5] * rad2deg};
}

// The queue-conveyor readers take a request that is no JSON object, or
// whose "task" is not a text, as a mismatch of their own: recorded, and
// the task still goes ahead with every value of its prototype.
bool qconvEnvelopeRefused(const std::string& text) {
    // The text is parsed here on its own, ahead of the real read, so that a broken envelope can be
    // told apart from a bad value inside a good one: the first returns true, the second throws
    // later from the request readers.
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const bool parsed = json.parsed();
    // FindMember may only be called on an object, so the object test has to come before the lookup
    // of "task".
    bool readable = parsed && doc.IsObject();
    if (readable) {
        const auto task = doc.FindMember("task");
        readable = task != doc.MemberEnd() && task->value.IsString();
    }
    if (readable) return false;
    const std::string title = Globalization::T("Task Parameter mismatch");
    // The error is constructed for the effect of its constructor; the object itself is not needed,
    // hence the cast to void below.
    const RCError error(0, 193, 1, title.c_str(), text.c_str(), RCError::NONE, true, false, "", 0, false);
    (void)error;
    return true;
}

}  // namespace

// ---- "qConvConfigTask" ----

std::string QConvConfigTask::getDescribe() {
    // Each append continues the text already in this fixed buffer, so the prefix must be in place
    // first. Values appear in the task's own units, not the controller's; encoder_bit_number and
    // circle_center are not listed.
    char text[kConveyorDescribeSize] = "QConvConfigTask:";
    appendDescribe(text, "conv_index:%d", conv_index);
    appendDescribe(text, "conv_type:%d ", conv_type);
    appendDescribePose(text, "conv_base:", conv_base.data());
    appendDescribe(text, "conv_active:%d ", conv_active ? 1 : 0);
    appendDescribePose(text, "conv_direction1:", conv_direction1.data());
    appendDescribe(text, "encoder_record1:%f ", encoder_record1);
    appendDescribePose(text, "conv_direction2:", conv_direction2.data());
    appendDescribe(text, "encoder_record2:%f ", encoder_record2);
    appendDescribePose(text, "conv_direction3:", conv_direction3.data());
    appendDescribe(text, "encoder_record3:%f ", encoder_record3);
    appendDescribe(text, "using_encoder:%d ", using_encoder ? 1 : 0);
    appendDescribe(text, "conv_speed:%f ", conv_speed);
    appendDescribe(text, "encoder_revolution:%f ", encoder_revolution);
    appendDescribe(text, "digital_input_channel:%d ", static_cast<int>(digital_input_channel));
    appendDescribe(text, "sync_keep:%f ", sync_keep);
    appendDescribe(text, "sync_separation:%f ", sync_separation);
    appendDescribe(text, "queue_track_distance:%f ", queue_track_distance);
    appendDescribe(text, "start_window_width:%f ", start_window_width);
    appendDescribe(text, "limit_distance:%f ", limit_distance);
    return text;
}

// Works in two phases: everything that can throw runs against the local copy, then the header and
// the fields are assigned. A refused value therefore leaves this task exactly as it was, with no
// half-read configuration.
void QConvConfigTask::fromString(const std::string& text) {
    if (qconvEnvelopeRefused(text)) return;
    const RequestHeader header = parseRequestHeader(text);
    // Starting from a copy of this task gives every absent key its current value without a
    // separate default for each.
    QConvConfigTask read(*this);
    readSetupRequest(text, [&](const SetupRequest& req) {
        readInt(req, "conv_index", read.conv_index);
        readInt(req, "conv_type", read.conv_type);
        readFlag(req, "conv_active", read.conv_active);
        readFlag(req, "using_encoder", read.using_encoder);
        readNumber(req, "encoder_revolution", read.encoder_revolution);
        readNumber(req, "conv_speed", read.conv_speed);
        readInt(req, "encoder_bit_number", read.encoder_bit_number);
        readList(req, "conv_base", read.conv_base);
        readList(req, "conv_direction1", read.conv_direction1);
        readList(req, "conv_direction2", read.conv_direction2);
        readList(req, "conv_direction3", read.conv_direction3);
        readNumber(req, "encoder_record1", read.encoder_record1);
        readNumber(req, "encoder_record2", read.encoder_record2);
        readNumber(req, "encoder_record3", read.encoder_record3);
        if (req.find("digital_input_channel") != nullptr) {
            const std::int32_t channel = req.int32("digital_input_channel");
            // Only the low byte is kept: 7 stays 7, -1 becomes 255 and 256 becomes 0.
            read.digital_input_channel = static_cast<std::uint8_t>(channel & 0xFF);
        }
        readNumber(req, "sync_keep", read.sync_keep);
        readNumber(req, "sync_separation", read.sync_separation);
        readNumber(req, "queue_track_distance", read.queue_track_distance);
        readNumber(req, "start_window_width", read.start_window_width);
        readNumber(req, "limit_distance", read.limit_distance);
        // Cleared before the read, unlike the other fields, so a centre left over from the
        // prototype cannot carry into a request that does not name one.
        read.circle_center.fill(0.0);
        readList(req, "circle_center", read.circle_center);
    });
    // From here on nothing reads the request any more. A field added to the reads above also needs
    // its line in this block, or its value is lost with the copy.
    applyRequestHeader(header);
    conv_index = read.conv_index;
    conv_type = read.conv_type;
    conv_base = read.conv_base;
    conv_active = read.conv_active;
    conv_direction1 = read.conv_direction1;
    encoder_record1 = read.encoder_record1;
    conv_direction2 = read.conv_direction2;
    encoder_record2 = read.encoder_record2;
    conv_direction3 = read.conv_direction3;
    encoder_record3 = read.encoder_record3;
    using_encoder = read.using_encoder;
    conv_speed = read.conv_speed;
    encoder_bit_number = read.encoder_bit_number;
    encoder_revolution = read.encoder_revolution;
    digital_input_channel = read.digital_input_channel;
    sync_keep = read.sync_keep;
    sync_separation = read.sync_separation;
    queue_track_distance = read.queue_track_distance;
    start_window_width = read.start_window_width;
    limit_distance = read.limit_distance;
    circle_center = read.circle_center;
}

// A pure conversion that changes nothing in the task. Lengths are scaled to mm and angles to
// degrees, while encoder records, encoder_revolution and the bit number pass through as they are.
ConveyorQConfigParam QConvConfigTask::controllerConfig() const {
    ConveyorQConfigParam c;
    c.convIndex = conv_index;
    c.convType = conv_type;
    c.convDirection1 = mmDeg(conv_direction1);
    // Points two and three contribute positions only; the angles sent with them are dropped in
    // favour of those of conv_direction1.
    c.convDirection2 = pointWithFirstAngles(conv_direction2, conv_direction1);
    c.convDirection3 = pointWithFirstAngles(conv_direction3, conv_direction1);
    c.encoderRecord1 = encoder_record1;
    c.encoderRecord2 = encoder_record2;
    c.encoderRecord3 = encoder_record3;
    c.convActive = conv_active ? 1 : 0;
    c.usingEncoder = using_encoder;
    // Set on every configuration, so that the first encoder reading after it is not measured
    // against an older count and taken for travel.
    c.firstSignal = true;
    c.encoderRevolution = encoder_revolution;
    // The type decides the unit: 0.2 on a line is 0.2 m/s and gives 200 mm/s, while 0.5 on a
    // circle is 0.5 rad/s and gives about 28.6 degrees/s.
    c.convSpeed = conv_type == kCircle ? conv_speed * rad2deg : conv_speed * m2mm;
    c.convCurrentSpeed = 0.0;
    c.encoderBitNumber = encoder_bit_number;
    // The channel's byte, as the controller's signed input number (255: none).
    c.digitalInputChannel = digital_input_channel;
    c.syncKeep = sync_keep * m2mm;
    c.syncSeparation = sync_separation * m2mm;
    c.queueTrackDistance = queue_track_distance * m2mm;
    c.startWindowWidth = start_window_width * m2mm;
    c.limitDistance = limit_distance * m2mm;
    c.circleCenter = {circle_center[0] * m2mm, circle_center[1] * m2mm, circle_center[2] * m2mm};
    return c;
}

void QConvConfigTask::run(void*) {
    // An ended task must not post its configuration a second time.
    if (isEnded()) return;
    QConveyorPort* port = QConveyorLinks::port();
    // A refused configuration (an index outside the four conveyors, numbers
    // the tracker would not follow, or no room to hand it over) is no
    // success.
    if (!validIndex(conv_index)) {
        setErrorCode(kNoSuchConveyor);
        setToEnd(Error);
        return;
    }
    std::string reason;
    // The null test comes first, so a missing port is never called and reason stays empty; the
    // general text below then serves as the error code.
    if (port == nullptr || !port->configure(conv_index, controllerConfig(), &reason)) {
        setErrorCode(reason.empty() ? "the conveyor takes no configuration now" : reason);
        setToEnd(Error);
        return;
    }
    setToEnd(Finished);
}

// ---- "qConvTask" ----

std::string QConvTask::getDescribe() {
    char text[kConveyorDescribeSize] = "QConvTask:";
    appendDescribe(text, "conv_index:%d", conv_index);
    appendDescribePose(text, "conv_base:", conv_base.data());
    appendDescribe(text, "_track_time:%f ", track_time);
    appendDescribe(text, "_limit_distance:%f ", limit_distance);
    return text;
}

// Built afresh for each start. limit_distance is not part of it; only the action and trigger
// settings go along.
QueueTrackSetup QConvTask::controllerSetup() const {
    QueueTrackSetup s;
    s.convIndex = conv_index;
    s.convBase = mmDeg(conv_base);
    // The same factor of 1000 serves for seconds: a track_time of 0.5 gives 500 ms for the ramp up
    // and for the ramp down.
    s.rampUpTime = track_time * m2mm;  // s to ms
    s.rampDownTime = track_time * m2mm;
    s.rotateWithConveyor = mode == 1;
    s.limitAction = limit_distance_action;
    s.limitTrigIo = limit_distance_trig_io;
    s.limitTrigIoValue = limit_distance_trig_io_value;
    copyLimitEvent(s.limitTrigEvent);
    return s;
}

QConveyorPort* QConvTask::trackerPort() const { return QConveyorLinks::port(); }

void QConvTask::showTracking(bool on) const { GlobalValue::s_data_robot.queueConveyorTrackingActive = on; }

// Undoes the setIkErrorOption(false) of startTracking. The two must stay paired, or the planner
// would go on without its inverse-kinematics error after tracking has ended.
void QConvTask::afterFold(QConveyorPort& port) { port.setIkErrorOption(true); }

// Returns true only when the port has armed the tracker. On each false path the error code is set
// and the task is already ended, so the caller has nothing left to report.
bool QConvTask::startTracking(QConveyorPort& port) {
    if (!validIndex(conv_index)) {
        setErrorCode(kNoSuchConveyor);
        setToEnd(Error);
        return false;
    }
    // Comes after the index check, so a refused index does not switch the active work object.
    if (use_wobj) makeWobjActive();
    std::string why;
    if (const int code = port.startTracking(controllerSetup(), &why); code != 0) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "conveyor tracking did not start, 0x%X", static_cast<unsigned>(code));
        // The port's own reason wins; without one the numeric code is shown in hexadecimal, for
        // instance 26 as 0x1A.
        setErrorCode(why.empty() ? std::string(reason) : why);
        setToEnd(Error);
        return false;
    }
    // Switched off only after a successful start, so a refused one leaves the planner's option
    // untouched.
    port.setIkErrorOption(false);
    tracking_started = true;
    return true;
}

// ---- "qConvTeachTask" ----

std::string QConvTeachTask::getDescribe() {
    char text[kConveyorDescribeSize] = "QConvTeachTask:";
    appendDescribe(text, "conv_index:%d", conv_index);
    appendDescribe(text, "encoder_index:%d ", encoder_index);
    appendDescribe(text, "zero_bias:%d ", zero_bias);
    appendDescribePose(text, "pose:", pose.data());
    return text;
}

// Follows the same two phases as QConvConfigTask::fromString: read into a copy, then commit.
void QConvTeachTask::fromString(const std::string& text) {
    if (qconvEnvelopeRefused(text)) return;
    const RequestHeader header = parseRequestHeader(text);
    QConvTeachTask read(*this);
    bool emptyPose = false;
    readSetupRequest(text, [&](const SetupRequest& req) {
        readInt(req, "conv_index", read.conv_index);
        readInt(req, "encoder_index", read.encoder_index);
        readInt(req, "zero_bias", read.zero_bias);
        const rapidjson::Value* p = req.find("pose");
        // Remembered separately because readList turns an empty list into zeros, which afterwards
        // cannot be told from six zeros sent on purpose.
        emptyPose = p != nullptr && p->IsArray() && p->Empty();
        readList(req, "pose", read.pose);
    });
    applyRequestHeader(header);
    conv_index = read.conv_index;
    encoder_index = read.encoder_index;
    zero_bias = read.zero_bias;
    pose = read.pose;
    // Raised after the commit, since this mismatch is only reported and does not stop the request
    // from taking effect.
    if (emptyPose) {
        // The task still runs, on the zero pose.
        const std::string title = Globalization::T("Task Parameter mismatch");
        const RCError error(0, 193, 1, title.c_str(), text.c_str(), RCError::NONE, true, false, "", 0, false);
        (void)error;
    }
}

std::string QConvTeachTask::toString() {
    // The reply counts as a success only in the Finished state, so it should be written after the
    // run; before it, pose still holds the taught input.
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("conv_index");
    reply.w.Int(conv_index);
    reply.w.Key("encoder_index");
    reply.w.Int(encoder_index);
    reply.w.Key("zero_bias");
    reply.w.Int(zero_bias);
    reply.w.Key("pose");
    reply.w.StartArray();
    for (double v : pose) reply.w.Double(v);
    reply.w.EndArray();
    return reply.finish();
}

void QConvTeachTask::run(void*) {
    if (isEnded()) return;
    QConveyorPort* port = QConveyorLinks::port();
    if (port == nullptr || !validIndex(conv_index)) {
        if (!validIndex(conv_index)) setErrorCode(kNoSuchConveyor);
        setToEnd(Error);
        return;
    }
    // Stays the zero pose when there is no robot model or it has no coordinate data; the teaching
    // then goes ahead with that as the user frame.
    Pose user{};
    if (RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire); model && model->coordinate)
        user = model->coordinate->userCoordinate().pose;
    // The result replaces the input in the same field, where toString picks it up. The isEnded
    // check above matters for this: a second run would shift the pose again.
    pose = port->teachPose(conv_index, zero_bias, user, pose);
    setToEnd(Finished);
}

// ---- the check-pop task ----

std::string QConvCheckPopObjTask::getDescribe() {
    char text[kConveyorDescribeSize] = "QConvCheckPopObjTask:";
    appendDescribe(text, "conv_index:%d", conv_index);
    appendDescribe(text, "_b_pop_obj:%d ", static_cast<int>(b_pop_obj));
    return text;
}

void QConvCheckPopObjTask::run(void*) {
    if (isEnded()) return;
    QConveyorPort* port = QConveyorLinks::port();
    // The chain stops at the first failed test, so the port is asked only when it exists and the
    // index is valid. A 0 may thus also mean that nothing could be asked, and the task still ends
    // Finished.
    b_pop_obj = port != nullptr && validIndex(conv_index) && port->checkPopObj(conv_index) ? 1 : 0;
    setToEnd(Finished);
}

// ---- "qConvDropObjTask" ----

std::string QConvDropObjTask::getDescribe() {
    char text[kConveyorDescribeSize] = "QConvDropObjTask:";
    appendDescribe(text, "conv_index:%d", conv_index);
    appendDescribe(text, "obj_index:%d ", obj_index);
    return text;
}

void QConvDropObjTask::run(void*) {
    if (isEnded()) return;
    QConveyorPort* port = QConveyorLinks::port();
    if (port == nullptr || !validIndex(conv_index)) {
        // Port and index fail together above, but only a bad index gets its text here.
        if (!validIndex(conv_index)) setErrorCode(kNoSuchConveyor);
        setToEnd(Error);
        return;
    }
    // The controller ignores an inactive conveyor and a position past the
    // queue; a drop it cannot post (its posts full) is no success.
    std::string reason;
    // True means the drop was posted, not that an object has left the queue; the controller acts
    // on it later.
    if (!port->dropObj(conv_index, obj_index, &reason)) {
        setErrorCode(reason.empty() ? "the conveyor takes no drop now" : reason);
        setToEnd(Error);
        return;
    }
    setToEnd(Finished);
}

}  // namespace rc::control
