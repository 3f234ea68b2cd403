/*
 * Turns combined-motion requests into calls on the registered motion controller: two tasks flip
 * the weave flag, and a third edits the weave record. A parameter request passes through two
 * stages: fromString stores the values and a bit mask of the keys present, and the later run
 * merges them with the record the controller holds at that moment. A refusal travels from apply to
 * run through refusal_, which decides the end state. Without a registered controller each apply
 * does nothing beyond a log entry made once.
 */
#include "control/task/option/CombineMotionTasks.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/task/TaskLog.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/option/MotionOptionLinks.h"
#include "control/task/option/OptionOperations.h"

namespace rc::control {

namespace {

// Room for one label and its number. snprintf cuts a longer text to 63 characters plus the
// terminator, so a huge double printed with %f is shortened and cannot overrun the buffer.
constexpr std::size_t kNumberSize = 64;

std::atomic<bool> g_said_no_controller{false};

// Callers must test the result for null, which means that no controller is registered; the log
// entry has then already been dealt with here.
MotionOptionTarget* controller() {
    MotionOptionTarget* target = MotionOptionLinks::target();
    if (target == nullptr) tasklog::notAvailableOnce(g_said_no_controller, "MoveControlNew (combined motion)");
    return target;
}

void appendf(std::string& out, const char* format, double value) {
    char text[kNumberSize];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// The value is passed as long long, so each format given here needs %lld; a plain %d would not
// match the argument.
void appendi(std::string& out, const char* format, long long value) {
    char text[kNumberSize];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// The two dwell times: a list of at least two numbers (ms), of which the
// first two count.
void readDwell(const MoveRequest& req, double (&dwell)[2]) {
    // The key must be known to exist before this is called, because the FindMember result is
    // dereferenced without a test; fromString checks has("dwell_time") first.
    const rapidjson::Value* req_value = req.value();
    const auto m = req_value->FindMember("dwell_time");
    const rapidjson::Value& v = m->value;
    if (!v.IsArray() || v.Size() < 2 || !v[0].IsNumber() || !v[1].IsNumber())
        throw std::logic_error("\"dwell_time\" is not a list of two numbers");
    // Milliseconds become seconds: [250, 100] is stored as 0.25 and 0.1.
    dwell[0] = v[0].GetDouble() * SetCombineMotionParametersTask::kMsToS;
    dwell[1] = v[1].GetDouble() * SetCombineMotionParametersTask::kMsToS;
}

}  // namespace

void EnableCombineMotionTask::apply() {
    if (MotionOptionTarget* target = controller()) target->switchCombineMotion(true);
}

void DisableCombineMotionTask::apply() {
    if (MotionOptionTarget* target = controller()) target->switchCombineMotion(false);
}

std::string SetCombineMotionParametersTask::getDescribe() {
    const v::tpl::WeldInputParams& p = params;
    std::string out = "SetCombineMotionParameters:params:{";
    appendi(out, "type:%lld ", p.weaveType);
    appendf(out, "frequency:%f ", p.frequency);
    appendf(out, "amplitude:%f ", p.amplitude);
    appendf(out, "elevation:%f ", p.elevation);
    appendf(out, "azimuth:%f ", p.azimuth);
    appendf(out, "uplift_height:%f ", p.upliftHeight);
    appendi(out, "motion_plane:%lld ", p.motionPlane);
    appendf(out, "dwell:%f", p.dwell[0]);
    appendf(out, ",%f ", p.dwell[1]);
    appendi(out, "stop_type:%lld ", p.stopType);
    out += "custom_weave_param:{";
    appendi(out, "dof:%lld ", static_cast<unsigned>(p.trackPointCount));
    appendi(out, "l_index:%lld ", p.leftDwellIndex);
    appendi(out, "r_index:%lld ", p.rightDwellIndex);
    out += "track_points:";
    // All kMaxTrackPoints slots are printed whatever trackPointCount says, so the text has the
    // same number of points for every record.
    for (int i = 0; i < v::tpl::kMaxTrackPoints; ++i) {
        appendf(out, "{%f", p.trackPoints[i][0]);
        appendf(out, ",%f", p.trackPoints[i][1]);
        appendf(out, ",%f", p.trackPoints[i][2]);
        out += i + 1 < v::tpl::kMaxTrackPoints ? "}," : "} ";
    }
    // The two braces close custom_weave_param and params, in that order; the trigger text follows
    // outside both.
    out += "}}op:";
    out += op.getDescribe();
    return out;
}

void SetCombineMotionParametersTask::fromString(const std::string& text) {
    // Everything is read into locals first, and the members are assigned only after the last
    // check. An exception on the way, such as the one from readDwell, therefore leaves header,
    // params and given as they were.
    const RequestHeader header = parseRequestHeader(text);
    v::tpl::WeldInputParams read;
    unsigned keys = 0;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) return;
        if (req.has("type")) {
            read.weaveType = req.integer("type");
            keys |= kType;
        }
        if (req.has("motion_plane")) {
            read.motionPlane = req.integer("motion_plane");
            keys |= kMotionPlane;
        }
        struct Number {
            const char* key;
            double* field;
            unsigned bit;
        };
        const Number numbers[] = {{"frequency", &read.frequency, kFrequency},
                                  {"amplitude", &read.amplitude, kAmplitude},
                                  {"elevation", &read.elevation, kElevation},
                                  {"azimuth", &read.azimuth, kAzimuth},
                                  {"uplift_height", &read.upliftHeight, kUpliftHeight}};
        // An absent key leaves its bit clear, which tells it apart from a key sent with the value
        // 0. A request with amplitude 5 and dwell_time [250, 100] ends with keys = 4 + 128 = 132
        // and an amplitude of 0.005.
        for (const Number& n : numbers) {
            if (!req.has(n.key)) continue;
            *n.field = req.number(n.key);
            keys |= n.bit;
        }
        // The request's lengths are millimetres, the weave record's metres.
        read.amplitude *= v::mbl::mm2m;
        // The scaling also runs when the key was absent; the clear bit then marks the field as not
        // given.
        read.upliftHeight *= v::mbl::mm2m;
        if (req.has("dwell_time")) {
            readDwell(req, read.dwell);
            keys |= kDwell;
        }
    });
    applyRequestHeader(header);
    params = read;
    given = keys;
    whole = false;
}

void SetCombineMotionParametersTask::run(void*) {
    apply();
    // An empty refusal_ covers both an applied record and a missing controller, so both end
    // Finished.
    if (!refusal_.empty()) {
        setErrorCode(refusal_);
        return setToEnd(Task::ParameterMismatch);
    }
    setToEnd(Task::Finished);
}

void SetCombineMotionParametersTask::apply() {
    MotionOptionTarget* target = controller();
    if (target == nullptr) return;
    if (whole) {
        target->setCombineMotionParams(params, op);
        return;
    }
    // The request's fields are laid over the record as it is when the task
    // runs, so requests queued together apply in arrival order.
    v::tpl::WeldInputParams held;
    // The held triggers are fetched with the record because setCombineMotionParams stores both
    // together.
    WeaveOp heldOp;
    target->getCombineMotionParams(held, heldOp);
    const Built<SetCombineMotionParametersTask> built =
        combineMotionUpdate({params, given}, held, heldOp, WeaveRules::forWebsocket());
    // The websocket's rules take type and plane as named; only a record the
    // arm cannot follow is refused, and the held one stays.
    if (!built.ok()) {
        // Returning before setCombineMotionParams is what keeps the held record unchanged; run
        // reports the reason.
        refusal_ = built.refusal.reason;
        return;
    }
    // The task then describes what it applied.
    params = built.task->params;
    op = built.task->op;
    target->setCombineMotionParams(params, op);
}

}  // namespace rc::control
