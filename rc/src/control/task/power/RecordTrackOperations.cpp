/*
 * Checks the arguments of a track recording and, when they pass, builds the task that carries
 * them. The checks run in the order name, mode, interval, and the first failure is returned with
 * the field it concerns, before a task is allocated. The rules can switch off the name, mode and
 * positive-interval checks, but not the float range check.
 */
#include "control/task/power/RecordTrackOperations.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "control/filesystem/PlainFileName.h"
#include "control/task/power/RecordTrackTasks.h"

namespace rc::control {

namespace {

constexpr const char* kParameterMismatch = "Parameter mismatch";

// A null reason means the name is accepted and becomes an empty string, which startRecordTrack
// tests with empty().
std::string mismatch(const char* why) {
    return why == nullptr ? std::string() : std::string(kParameterMismatch) + ": " + why;
}

}  // namespace

std::string recordNameRefusal(const std::string& name) { return mismatch(PlainFileName::refusal(name)); }

std::string replayNameRefusal(const std::string& name) { return mismatch(PlainFileName::controlRefusal(name)); }

Built<StartRecordTrackTask> startRecordTrack(const std::string& name, std::int32_t mode, const std::string& tool,
                                             const std::string& wobj, double interval, const RecordTrackRules& rules) {
    constexpr std::int32_t kByMotion = 0;
    constexpr std::int32_t kByTime = 1;
    using B = Built<StartRecordTrackTask>;
    if (rules.nameChecked) {
        std::string why = recordNameRefusal(name);
        if (!why.empty()) return B::refused(kRecordName, std::move(why));
    }
    // With the check off, a mode such as 7 goes into the task unchanged.
    if (rules.modeAndIntervalChecked && (mode < kByMotion || mode > kByTime))
        return B::refused(kRecordMode, kParameterMismatch);
    // The recorder keeps the interval in single precision: a value beyond it
    // has no interval to record at.
    if (!(std::fabs(interval) <= static_cast<double>(std::numeric_limits<float>::max())))
        return B::refused(kRecordInterval, kParameterMismatch);
    // One too small for a float is refused rather than made 0 (a recorder
    // that never waits).
    if (rules.modeAndIntervalChecked && !(interval > 0.0 && static_cast<float>(interval) > 0.0f))
        return B::refused(kRecordInterval, kParameterMismatch);
    auto task = std::make_shared<StartRecordTrackTask>();
    task->name = name;
    task->mode = mode;
    task->tool = tool;
    task->wobj = wobj;
    // The value fits a float under any rules, since NaN and infinity fail the range comparison
    // above. With the checks off, 1e-50 becomes 0 here and a negative interval is kept.
    task->interval = static_cast<float>(interval);
    task->block = Task::NonBlock;
    return B{std::move(task), {}};
}

}  // namespace rc::control
