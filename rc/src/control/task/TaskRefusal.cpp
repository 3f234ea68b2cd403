#include "control/task/TaskRefusal.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/model/StatusPublication.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

// The reason of a refusal or failure that came without one.
constexpr const char* kNoReason = "Refused";

// Refusals that raised no record since the last refusal line of the log.
std::atomic<std::uint64_t> s_unraised{0};

// `shared`: a refusal a peer can repeat, held to the ring's share.
void raiseRefusal(const std::string& reason, const std::string& what, bool shared = true) {
    if (shared && RCError::s_error_list.size() >= TaskRefusal::kRingShare) {
        s_unraised.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::string title = Globalization::T("Task refused");
    std::string detail = reason;
    if (!what.empty()) detail += " (" + what + ")";
    if (detail.size() > TaskRefusal::kDetailLimit) detail.resize(TaskRefusal::kDetailLimit);
    const RCError record(0, TaskRefusal::kCategory, TaskRefusal::kNumber, title.c_str(), detail.c_str(), RCError::NONE,
                         true, false, "", 0, false);
    (void)record;
}

// A record raised after the one numbered `lastId` (the numbers wrap) whose
// reason holds `text`, once every record raised so far is in the histories.
bool saidSince(const std::string& text, std::int32_t lastId) {
    (void)StatusPublication::awaitCurrent();
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    for (const RCError& e : RCError::s_error_queue) {
        const auto after =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(e.id) - static_cast<std::uint32_t>(lastId));
        if (after > 0 && e.reason().find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

void TaskRefusal::refuse(Task& task, const std::string& reason) {
    if (!task.getErrorCode().empty()) return;
    const std::string text = reason.empty() ? Globalization::T(kNoReason) : Globalization::T(reason);
    task.setErrorCode(text);
    // The controller's own tasks (an error's pause or stop reaction finding
    // nothing to stop) have no user to tell, and the SRCI link reads the
    // task's end itself (its PLC's clear and reset each send a stop that
    // mostly finds nothing to stop, and every record would reach the PLC):
    // their refusal is the log's, the PLC's lines within its channel's
    // budget (a PLC may send such a stop every cycle).
    const int source = task.source.load();
    if (source == Task::Internal || source == Task::Srci) {
        tasklog::taskLine(source, fmt::format("refused {}: {}", tasklog::describeLine(task), text));
        return;
    }
    raiseRefusal(text, task.getDescribe());
}

TaskRefusal::Mark TaskRefusal::mark() {
    return {RCError::s_raised.load(std::memory_order_acquire), RCError::_s_id.load(std::memory_order_relaxed)};
}

std::string TaskRefusal::recordFailure(Task& task, const Mark& before) {
    const std::string text = task.getErrorCode();
    if (!text.empty() && RCError::s_raised.load(std::memory_order_acquire) != before.raised &&
        saidSince(text, before.lastId))
        return text;
    const std::string reason = text.empty() ? Globalization::T(kNoReason) : text;
    raiseRefusal(reason, task.getDescribe(), false);
    return reason;
}

bool TaskRefusal::isRecord(const RCError& record) { return record.code == kCode; }

bool TaskRefusal::isLinkRecord(const RCError& record) {
    for (const std::uint32_t code : kLinkCodes)
        if (record.code == code) return true;
    return false;
}

bool TaskRefusal::isHeld(const RCError& record) {
    if (isRecord(record) || isLinkRecord(record)) return true;
    for (const std::uint32_t code : kCheckCodes)
        if (record.code == code) return true;
    return false;
}

void TaskRefusal::keepIn(std::list<RCError>& history, const RCError& record) {
    // Only a refusal replaces its repeat: a check's record has no command
    // in its detail, so another channel's identical one is a new entry
    // that a reader of the list must see arrive.
    const auto sameAs = [&record](const RCError& e) {
        return isRecord(record) && isRecord(e) && std::strcmp(e.detail, record.detail) == 0;
    };
    for (auto it = history.begin(); it != history.end(); ++it)
        if (sameAs(*it)) {
            history.erase(it);
            break;
        }
    std::size_t refusals = 0;
    for (const RCError& e : history) refusals += isHeld(e) ? 1 : 0;
    for (auto it = history.begin(); refusals >= kHistorySlots && it != history.end();) {
        if (isHeld(*it)) {
            it = history.erase(it);
            --refusals;
        } else {
            ++it;
        }
    }
    while (!history.empty() && history.size() >= RCError::kHistoryLimit) history.pop_front();
    history.push_back(record);
}

TaskRefusal::LogTurn TaskRefusal::LogPace::turn(std::int64_t nowNs) {
    LogTurn out;
    if (wrote_ && nowNs >= lastNs_ && nowNs - lastNs_ < kLogPeriodNs) {
        ++leftOut_;
        return out;
    }
    out.write = true;
    out.leftOut = leftOut_;
    wrote_ = true;
    lastNs_ = nowNs;
    leftOut_ = 0;
    return out;
}

TaskRefusal::LogTurn TaskRefusal::logTurn(std::int64_t nowNs, const RCError& record) {
    if (isLinkRecord(record)) {
        static LogPace linkPace;
        return linkPace.turn(nowNs);
    }
    static LogPace pace;
    LogTurn turn = pace.turn(nowNs);
    if (turn.write) turn.leftOut += s_unraised.exchange(0, std::memory_order_relaxed);
    return turn;
}

void TaskRefusal::refuseCommand(const std::string& command, const std::string& reason) {
    raiseRefusal(Globalization::T(reason), command);
}

}  // namespace rc::control
