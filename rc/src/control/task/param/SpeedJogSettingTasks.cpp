/*
 * Turns JSON requests into speed, jog and hand-teach settings and publishes them through the robot
 * model or GlobalValue. Each fromString takes the same path: the header is parsed, the values are
 * read into locals, and only when nothing has thrown are the header and the fields assigned. run
 * then stores the fields and sets the end state. The tasks meet in shared state: the jog frame
 * that one of them writes is the frame a later hand-teach request picks up while it is parsed.
 */
#include "control/task/param/SpeedJogSettingTasks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

constexpr double kMaxPercent = 100.0;
constexpr std::size_t kJogDescribeSize = 128;

// Hands the request's "req" object to `read`, with the move requests'
// readers (numbers and flags as they read them); a request without one is
// refused.
void readReq(const std::string& text, const char* task, const std::function<void(const MoveRequest&)>& read) {
    readRequestObject(text, [&](const MoveRequest& req) {
        // This test has to come before read is called, because lowByte and findKey dereference
        // req.value() without checking it.
        if (req.value() == nullptr) throw std::logic_error(std::string(task) + ": no \"req\" object");
        read(req);
    });
}

// The low byte of an integer of any width, 0 when the key is missing.
std::uint8_t lowByte(const MoveRequest& req, const char* key) {
    const auto m = req.value()->FindMember(key);
    if (m == req.value()->MemberEnd()) return 0;
    // The cast keeps the value modulo 256: 258 gives 2, and -1 gives 255, which SetJogTypeTask
    // takes as its toggle code. The unsigned branch below is for values above the signed 64-bit
    // range.
    if (m->value.IsInt64()) return static_cast<std::uint8_t>(m->value.GetInt64());
    if (m->value.IsUint64()) return static_cast<std::uint8_t>(m->value.GetUint64());
    throw std::logic_error(std::string("\"") + key + "\" is not an integer");
}

// Writes one of the model's percentages; an error end without a model.
template <class SpeedTask>
void storePercent(SpeedTask& task, double RobotModel::*field) {
    // The pointer is loaded once, so the one tested is also the one written through.
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model == nullptr) {
        task.setToEnd(Task::Error);
        return;
    }
    relaxedStore(model->*field, task.speed);
    task.setToEnd(Task::Finished);
}

}  // namespace

std::string ChangeSpeedTask::getDescribe() {
    char text[kJogDescribeSize];
    std::snprintf(text, sizeof text, "ChangeSpeedTask:speed:%f", speed);
    return text;
}

void ChangeSpeedTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double value = 0.0;
    // A missing "speed" reads as 0, which checkValid accepts here, so an empty "req" object sets
    // the override to 0 %.
    readReq(text, "changeSpeed", [&](const MoveRequest& req) { value = req.number("speed"); });
    applyRequestHeader(header);
    speed = value;
}

// A NaN fails both comparisons and is refused like a value out of range; 0 and 100 themselves
// pass.
bool ChangeSpeedTask::checkValid() { return speed >= 0.0 && speed <= kMaxPercent; }

void ChangeSpeedTask::run(void*) { storePercent(*this, &RobotModel::globalSpeed); }

std::string ChangeJogSpeedTask::getDescribe() {
    char text[kJogDescribeSize];
    std::snprintf(text, sizeof text, "ChangeJogSpeedTask:jog_speed:%f", speed);
    return text;
}

void ChangeJogSpeedTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double value = 0.0;
    // A missing "speed" reads as 0 here too, but this task's checkValid then refuses it.
    readReq(text, "changeJogSpeed", [&](const MoveRequest& req) { value = req.number("speed"); });
    applyRequestHeader(header);
    speed = value;
}

bool ChangeJogSpeedTask::checkValid() { return speed > 0.0 && speed <= kMaxPercent; }

void ChangeJogSpeedTask::run(void*) { storePercent(*this, &RobotModel::jogSpeed); }

std::string SetJogTypeTask::getDescribe() {
    char text[kJogDescribeSize];
    std::snprintf(text, sizeof text, "SetJogTypeTask:type:%d ", static_cast<int>(type));
    return text;
}

void SetJogTypeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint8_t value = 0;
    readReq(text, "setJogType", [&](const MoveRequest& req) { value = lowByte(req, "type"); });
    applyRequestHeader(header);
    type = value;
}

void SetJogTypeTask::run(void*) {
    // Every code but 255 is stored as it came, including the 0 that a missing key gives.
    if (type != kToggle) {
        GlobalValue::s_jog_type = type;
    } else {
        // The two tests below compare this one reading, not the live value. Otherwise a 1 just
        // turned into 2 would match the second test and be turned straight back.
        const std::uint8_t now = GlobalValue::s_jog_type.load();
        if (now == kCartesianJog) GlobalValue::s_jog_type = kJointJog;
        if (now == kJointJog) GlobalValue::s_jog_type = kCartesianJog;
    }
    setToEnd(Task::Finished);
}

std::string SetJogRefCoordTask::getDescribe() {
    char text[kJogDescribeSize];
    std::snprintf(text, sizeof text, "SetJogRefCoordTask:type:%d ", static_cast<int>(type));
    return text;
}

void SetJogRefCoordTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint8_t value = 0;
    readReq(text, "setJogRefCoord", [&](const MoveRequest& req) { value = lowByte(req, "type"); });
    applyRequestHeader(header);
    type = value;
}

void SetJogRefCoordTask::run(void*) {
    // Jogging and hand teaching each keep their own copy of the frame, so both are written to stay
    // in step.
    GlobalValue::s_jog_coordinate = type;
    GlobalValue::s_handteach_param.cartesian_teach_coord_type = type;
    setToEnd(Task::Finished);
}

std::string SetJogStepModeTask::getDescribe() {
    char text[kJogDescribeSize];
    std::snprintf(text, sizeof text, "SetJogStepModeTask:use_step:%d step_j:%f step_l:%f", use_step ? 1 : 0, step_j,
                  step_l);
    return text;
}

void SetJogStepModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    bool on = false;
    double joint = 0.0, linear = 0.0;
    // All three keys are read for every request, so leaving out a step sets it to 0 instead of
    // keeping the earlier one.
    readReq(text, "setJogStepMode", [&](const MoveRequest& req) {
        on = req.flag("use_step");
        joint = req.number("step_j");
        linear = req.number("step_l");
    });
    applyRequestHeader(header);
    use_step = on;
    step_j = joint;
    step_l = linear;
}

void SetJogStepModeTask::run(void*) {
    GlobalValue::s_use_step = use_step;
    GlobalValue::s_step_joint_value = step_j;
    GlobalValue::s_step_car_value = step_l;
    setToEnd(Task::Finished);
}

// ---- hand teaching ----

namespace {

// The arm joints' slots of the joint scales (never more than the record has).
std::size_t armJointSlots() {
    const int n = GlobalValue::s_joint_count.load();
    // Callers use the result as an iterator offset and a loop bound, so a count outside the record
    // must be clamped before it gets there.
    return static_cast<std::size_t>(std::clamp(n, 0, HandTeachParam::kJoints));
}

const rapidjson::Value* findKey(const MoveRequest& req, const char* key) {
    // Null stands for a missing key, which lets callers keep a present value where a plain reader
    // would give 0.
    const auto m = req.value()->FindMember(key);
    return m == req.value()->MemberEnd() ? nullptr : &m->value;
}

std::int32_t scaleValue(const rapidjson::Value& v, const char* key) {
    // IsInt refuses numbers beyond 32 bits and anything written with a fraction, even 50.0, which
    // rapidjson holds as a double.
    if (!v.IsInt()) throw std::logic_error(std::string("\"") + key + "\" holds a value that is no integer");
    return v.GetInt();
}

// An array of a scale key into out[0..], at most `slots` of them; one number
// for the first `fill` slots; otherwise `fallback` for those slots.
template <std::size_t N>
void readScales(const MoveRequest& req, const char* key, std::array<std::int32_t, N>& out, std::size_t fill,
                std::int32_t fallback) {
    const rapidjson::Value* v = findKey(req, key);
    if (v != nullptr && v->IsArray()) {
        // The size is tested before the first write, so a long list cannot run past the array. A
        // shorter list leaves the later slots as they were, and an empty one changes nothing.
        if (v->Size() > N) throw std::logic_error(std::string("\"") + key + "\" holds more values than slots");
        for (rapidjson::SizeType i = 0; i < v->Size(); ++i) out[i] = scaleValue((*v)[i], key);
        return;
    }
    // A string or null under the key takes the fallback, while a number such as 2.5 reaches
    // scaleValue and throws.
    const std::int32_t value = (v != nullptr && v->IsNumber()) ? scaleValue(*v, key) : fallback;
    // With fill 6 and value 40, slots 0 to 5 become 40 and the slots after them keep their
    // contents.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(fill), value);
}

bool inScale(std::int32_t v) {
    return v >= SetHandTeachParameterTask::kMinScale && v <= SetHandTeachParameterTask::kMaxScale;
}

// "label:" then the values, "," between them, a blank after the last.
template <class T>
void appendList(std::string& out, const char* label, const T* values, std::size_t count, const char* format) {
    out += label;
    char item[16];
    for (std::size_t i = 0; i < count; ++i) {
        // The format must match T, since snprintf converts nothing; that is why getDescribe first
        // copies its lists into unsigned or int arrays. Sixteen bytes hold any 32-bit integer with
        // its sign and terminator.
        std::snprintf(item, sizeof item, format, values[i]);
        out += item;
        out += i + 1 < count ? "," : " ";
    }
}

}  // namespace

std::string SetHandTeachParameterTask::getDescribe() {
    const HandTeachParam& p = param;
    char head[96];
    std::snprintf(head, sizeof head, "SetHandTeachParameterTask:param:active_space:%u joint_teach_scale:%u ",
                  static_cast<unsigned>(p.active_space), static_cast<unsigned>(p.joint_teach_scale));
    std::string out = head;
    std::array<unsigned, HandTeachParam::kJoints> joints{};
    std::copy(p.joint_teach_scale_advanced.begin(), p.joint_teach_scale_advanced.end(), joints.begin());
    appendList(out, "joint_teach_scale_advanced:", joints.data(), armJointSlots(), "%u");
    std::array<int, HandTeachParam::kDirections> directions{};
    std::copy(p.cartesian_teach_direction.begin(), p.cartesian_teach_direction.end(), directions.begin());
    appendList(out, "cartesian_teach_direction:", directions.data(), directions.size(), "%d");
    char scale[48];
    std::snprintf(scale, sizeof scale, "cartesian_teach_scale:%u ", static_cast<unsigned>(p.cartesian_teach_scale));
    out += scale;
    std::array<unsigned, HandTeachParam::kDirections> cart{};
    std::copy(p.cartesian_teach_scale_advanced.begin(), p.cartesian_teach_scale_advanced.end(), cart.begin());
    appendList(out, "cartesian_teach_scale_advanced:", cart.data(), cart.size(), "%u");
    char tail[64];
    std::snprintf(tail, sizeof tail, "cartesian_teach_coord_type:%u check_gravity:%d ",
                  static_cast<unsigned>(p.cartesian_teach_coord_type), p.check_gravity ? 1 : 0);
    out += tail;
    return out;
}

void SetHandTeachParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Starting from the present record is what lets omitted keys keep their values; if a reader
    // throws, only this copy is lost.
    HandTeachParam p = param;
    readReq(text, "setHandTeachParameter", [&](const MoveRequest& req) {
        p.active_space = req.integer("active_space");
        if (const rapidjson::Value* v = findKey(req, "joint_teach_scale")) p.joint_teach_scale = scaleValue(*v, "joint_teach_scale");
        // The overall scale must be read before this call because it is the fallback. With six arm
        // joints, a request giving only "joint_teach_scale" 30 sets slots 0 to 5 to 30, so leaving
        // out the advanced key does not keep the old slots.
        readScales(req, "joint_teach_scale_advanced", p.joint_teach_scale_advanced, armJointSlots(),
                   p.joint_teach_scale);
        if (const rapidjson::Value* v = findKey(req, "cartesian_teach_scale"))
            p.cartesian_teach_scale = scaleValue(*v, "cartesian_teach_scale");
        readScales(req, "cartesian_teach_scale_advanced", p.cartesian_teach_scale_advanced,
                   HandTeachParam::kDirections, p.cartesian_teach_scale);
        if (const rapidjson::Value* v = findKey(req, "cartesian_teach_direction")) {
            if (!v->IsArray() || v->Size() > HandTeachParam::kDirections)
                throw std::logic_error("\"cartesian_teach_direction\" is no list of at most six");
            // A list of two entries sets the first two directions and leaves the other four alone.
            for (rapidjson::SizeType i = 0; i < v->Size(); ++i) p.cartesian_teach_direction[i] = (*v)[i].IsTrue();
        }
        p.check_gravity = req.has("check_gravity") ? req.flag("check_gravity") : true;
    });
    // The frame is fixed at parsing, not in run, so a frame change has to have run before this
    // request is parsed to be included.
    p.cartesian_teach_coord_type = GlobalValue::s_jog_coordinate.load();
    applyRequestHeader(header);
    param = p;
}

bool SetHandTeachParameterTask::checkValid() {
    const HandTeachParam& p = param;
    if (!inScale(p.joint_teach_scale) || !inScale(p.cartesian_teach_scale)) return false;
    const auto joints = p.joint_teach_scale_advanced.begin();
    // Joint slots past the arm's count are not tested, so unused ones may stay outside the scale
    // range; the Cartesian scales below are tested in full.
    if (!std::all_of(joints, joints + static_cast<std::ptrdiff_t>(armJointSlots()), inScale)) return false;
    return std::all_of(p.cartesian_teach_scale_advanced.begin(), p.cartesian_teach_scale_advanced.end(), inScale);
}

void SetHandTeachParameterTask::run(void*) {
    // The whole record is replaced, including the frame that SetJogRefCoordTask may have written
    // there.
    GlobalValue::s_handteach_param = param;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
