#include "control/task/param/TrackQueueTasks.h"

#include <cmath>
#include <cstdio>

#include "common/CartesianAxes.h"
#include "control/task/param/TrackPathPoint.h"

namespace rc::control {

namespace {

// What sets the three enqueue tasks apart.
struct EnqueueRule {
    std::size_t values;    // a point of another length is skipped
    std::size_t compared;  // leading values the closeness test looks at
    bool timed;            // values 7 to 9 are the speed, blend time and dwell time
};

constexpr std::size_t kPoseValues = TrackPathPoint::kUsedValues;
constexpr std::size_t kTimedValues = 9;
constexpr std::size_t kVelValue = 6;
constexpr std::size_t kBlendTimeValue = 7;
constexpr std::size_t kDwellTimeValue = 8;
constexpr EnqueueRule kPlain{kPoseValues, kPoseValues, false};
constexpr EnqueueRule kTimed{kTimedValues, v::common::kTranslationAxes, true};

// A point no farther than this from the one queued before repeats it.
constexpr double kSamePointDistance = 1e-5;

bool producerLimitReached() { return trackQueueSize() >= kTrackQueueProducerLimit; }

// The enqueue run shared by the three tasks; `ops` is null for plain points.
// Every point is assembled in the class's long-lived `scratch` and moved
// into the ring, so the ring never copies event texts.
void enqueuePoints(Task& task, const std::vector<std::vector<double>>& points, const std::vector<Op>* ops,
                   const EnqueueRule& rule, TrackPathPoint& scratch) {
    if (producerLimitReached()) {
        task.setFixedErrorCode("the queue holds 1000 points or more");
        task.setToEnd(Task::Error);
        return;
    }
    // Lives for this run only: every run compares its first point with the origin.
    std::array<double, TrackPathPoint::kValueCount> last{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::vector<double>& p = points[i];
        if (p.size() != rule.values) continue;
        if (producerLimitReached()) continue;
        std::array<double, TrackPathPoint::kValueCount> candidate{};
        for (std::size_t k = 0; k < kPoseValues; ++k) candidate[k] = p[k];
        double squared = 0.0;
        for (std::size_t k = 0; k < rule.compared; ++k) {
            const double d = candidate[k] - last[k];
            squared += d * d;
        }
        if (std::sqrt(squared) <= kSamePointDistance) continue;
        last = candidate;
        scratch.point = candidate;
        scratch.op = (ops != nullptr && i < ops->size()) ? (*ops)[i] : Op();
        scratch.vel = rule.timed ? p[kVelValue] : 0.0;
        scratch.blend_time = rule.timed ? p[kBlendTimeValue] : 0.0;
        scratch.dwell_time = rule.timed ? p[kDwellTimeValue] : 0.0;
        if (!GlobalValue::s_move_track_path_points.enqueue(std::move(scratch))) {
            task.setFixedErrorCode("the queue is full");
            task.setToEnd(Task::Error);
            return;
        }
    }
    task.setToEnd(Task::Finished);
}

// "<label>points:" and each point as "{v1,v2,...,vn }", the points separated
// by "," and the last one followed by a blank.
std::string describePoints(const char* label, const std::vector<std::vector<double>>& points) {
    std::string out = label;
    out += "points:";
    char buf[64];
    for (std::size_t i = 0; i < points.size(); ++i) {
        out += '{';
        const std::vector<double>& p = points[i];
        for (std::size_t k = 0; k < p.size(); ++k) {
            std::snprintf(buf, sizeof buf, "%f", p[k]);
            out += buf;
            out += k + 1 < p.size() ? ',' : ' ';
        }
        out += i + 1 < points.size() ? "}," : "} ";
    }
    return out;
}

}  // namespace

std::string TrackEnqueueTask::getDescribe() { return describePoints("TrackEnqueueTask:", points); }

void TrackEnqueueTask::run(void*) {
    static TrackPathPoint scratch;
    enqueuePoints(*this, points, nullptr, kPlain, scratch);
}

std::string TrackEnqueueOpTask::getDescribe() { return describePoints("TrackEnqueueOpTask:", points); }

void TrackEnqueueOpTask::run(void*) {
    static TrackPathPoint scratch;
    enqueuePoints(*this, points, &ops, kPlain, scratch);
}

std::string TrackEnqueueOpVelTask::getDescribe() { return describePoints("TrackEnqueueOpVelTask:", points); }

void TrackEnqueueOpVelTask::run(void*) {
    static TrackPathPoint scratch;
    enqueuePoints(*this, points, &ops, kTimed, scratch);
}

void TrackClearQueueTask::run(void*) {
    static TrackPathPoint scratch;
    TrackPathQueue& queue = GlobalValue::s_move_track_path_points;
    if (queue.is_empty()) {
        setFixedErrorCode("the queue is empty");
        setToEnd(Task::Error);
        return;
    }
    // Points queued while this runs may stay; a dequeue that finds nothing
    // (a tracking move took the point first) still counts.
    const int queued = trackQueueSize();
    for (int i = 0; i < queued; ++i) queue.dequeue(scratch);
    setToEnd(Task::Finished);
}

void TrackQueueSizeTask::run(void*) {
    size = trackQueueSize();
    setToEnd(Task::Finished);
}

}  // namespace rc::control
