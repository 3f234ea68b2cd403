/*
 * Funnels every message through log, which weighs its severity against the PLC's level under the
 * mutex and then stores the composed text, forwards it to the manager, or does both or neither.
 * With the mutex free again, a Fatal message sets a flag and runs the state callback. Changes to
 * the memory also refresh an atomic error flag, which holdsError reads without locking.
 */
#include "control/channels/srci/AlarmLog.h"

#include <algorithm>
#include <utility>

#include "control/channels/srci/SrciText.h"

namespace srci {

AlarmLog::AlarmLog(const api::ISrciManager* manager, ServerState serverState)
    : manager_(manager), serverState_(std::move(serverState)) {}

void AlarmLog::log(api::Severity severity, api::Layer layer, api::MessageType type, std::uint32_t code,
                   std::uint16_t cmdType, std::uint16_t cmdId, std::string_view text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const TimePoint now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        const auto signedSeverity = static_cast<std::int8_t>(severity);
        // The level is a numeric threshold: at level 3, severity 3 passes and severity 2 does not.
        // Level 0 is excluded separately, since any non-negative severity would meet it.
        const bool wanted = logLevel_ != 0 && signedSeverity >= static_cast<int>(logLevel_);
        // An error the PLC chose not to see still belongs in the process
        // log; the memory and the PLC stay as the level says.
        const bool processLogOnly = !wanted && logLevel_ != 0 &&
                                    (severity == api::Severity::Error || severity == api::Severity::Fatal);
        if (processLogOnly && layer != api::Layer::Firmware && manager_ != nullptr) {
            api::LogMessage message{severity, type, code, cmdType, cmdId, composeText(cmdType, cmdId, text)};
            manager_->writeLogs(message, layer);
        }
        if (wanted) {
            std::string composed = composeText(cmdType, cmdId, text);
            if (severity != api::Severity::Trace && type != api::MessageType::Internal) {
                // Storing comes before the move below, which gives the string away. store may also
                // put an overflow mark in front of the text, and the forwarded message then
                // carries it too.
                store(now, composed, severity, type, code, cmdType, cmdId);
            }
            if (layer != api::Layer::Firmware && manager_ != nullptr) {
                api::LogMessage message{severity, type, code, cmdType, cmdId, std::move(composed)};
                manager_->writeLogs(message, layer);
            }
        }
    }
    // The level plays no part here: a Fatal message runs the transaction even at level 0. The flag
    // is set first, so the callback already sees it, and the callback may itself call log because
    // the non-recursive mutex is free.
    if (severity == api::Severity::Fatal) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fatalErrorRaised_ = true;
        }
        if (serverState_) {
            serverState_(kRiErrorTransaction);
        }
    }
}

void AlarmLog::vlog(api::Severity severity, api::Layer layer, api::MessageType type, std::uint32_t code,
                    std::uint16_t cmdType, std::uint16_t cmdId, std::string_view pattern,
                    const std::vector<std::string>& args) {
    log(severity, layer, type, code, cmdType, cmdId, fmt::replaceBracesWithArgs(pattern, args));
}

void AlarmLog::LogSentEvent(const api::LogMessage& message) {
    // Layer Firmware is what keeps the message from going back, as both forwarding branches in log
    // skip it. A Fatal message still runs the error transaction.
    log(message.severity, api::Layer::Firmware, message.messageType, message.code, message.cmdType, message.cmdId,
        message.text);
}

// A zero number drops its prefix: ID 7 with type 0 turns "x" into "[cmdID:7] x". store compares
// these composed texts, so the same wording under two IDs takes two entries.
std::string AlarmLog::composeText(std::uint16_t cmdType, std::uint16_t cmdId, std::string_view text) const {
    std::string out;
    if (cmdType != 0) {
        out += "[" + cmdTypeToString(cmdType) + "] ";
    }
    if (cmdId != 0) {
        out += "[cmdID:" + std::to_string(cmdId) + "] ";
    }
    out += text;
    return out;
}

// The least important entry: lowest severity, then one the PLC has already
// read, then the oldest, then the lowest index.
std::size_t AlarmLog::chooseOverflowTarget() const {
    // Strict comparisons keep the lower index on a tie, and each continue stops a lesser criterion
    // from overruling a greater one: an unread entry of severity 2 is replaced before a read one
    // of severity 3.
    std::size_t best = 0;
    for (std::size_t i = 1; i < kEntries; ++i) {
        const Entry& a = buffer_[i];
        const Entry& b = buffer_[best];
        const auto sa = static_cast<std::int8_t>(a.severity);
        const auto sb = static_cast<std::int8_t>(b.severity);
        if (sa != sb) {
            if (sa < sb) best = i;
            continue;
        }
        if (a.acknowledged != b.acknowledged) {
            if (a.acknowledged) best = i;
            continue;
        }
        if (a.time < b.time) best = i;
    }
    return best;
}

// A repeated text refreshes its entry; a new one takes the first free entry,
// or, with the memory full, replaces the least important one and says so.
void AlarmLog::store(TimePoint now, std::string& text, api::Severity severity, api::MessageType type,
                     std::uint32_t code, std::uint16_t cmdType, std::uint16_t cmdId) {
    std::size_t target = kEntries;
    for (std::size_t i = 0; i < kEntries && target == kEntries; ++i) {
        if (buffer_[i].text == text) target = i;
    }
    for (std::size_t i = 0; i < kEntries && target == kEntries; ++i) {
        if (buffer_[i].messageType == api::MessageType::Empty) target = i;
    }
    if (target == kEntries) {
        text.insert(0, "[Overflow] ");
        target = chooseOverflowTarget();
    }
    Entry& e = buffer_[target];
    e.time = now + std::chrono::nanoseconds(plcClockOffsetNs_);
    e.text = text;
    // A refreshed entry counts as unread again, even if the PLC had acknowledged the earlier
    // occurrence.
    e.acknowledged = false;
    e.severity = severity;
    e.messageType = type;
    e.code = code;
    e.cmdType = cmdType;
    e.cmdId = cmdId;
    noteErrors();
}

void AlarmLog::setLogLevel(std::uint8_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    logLevel_ = level;
}

std::uint8_t AlarmLog::logLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logLevel_;
}

void AlarmLog::setPlcClockOffset(std::int64_t offsetNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    plcClockOffsetNs_ = offsetNs;
}

bool AlarmLog::fatalErrorRaised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatalErrorRaised_;
}

void AlarmLog::clearFatalError() {
    std::lock_guard<std::mutex> lock(mutex_);
    fatalErrorRaised_ = false;
}

AlarmLog::Entries AlarmLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffer_;
}

bool AlarmLog::holdsError() const { return holdsError_.load(std::memory_order_relaxed); }

// Rescans the whole memory because the entry just overwritten or freed may have been the last
// error, so the flag must be able to fall as well as rise.
void AlarmLog::noteErrors() {
    holdsError_.store(std::any_of(buffer_.begin(), buffer_.end(),
                                  [](const Entry& e) {
                                      return e.messageType != api::MessageType::Empty &&
                                             (e.severity == api::Severity::Error ||
                                              e.severity == api::Severity::Fatal);
                                  }),
                      std::memory_order_relaxed);
}

void AlarmLog::withEntries(const std::function<void(Entries&)>& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    // f must not call a method that locks, such as log or entries, or the thread blocks on its own
    // mutex.
    f(buffer_);
    noteErrors();
}

// The PLC clock offset survives a reset. With the level at 0, log stores and forwards nothing
// until setLogLevel raises it.
void AlarmLog::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_ = Entries{};
    holdsError_.store(false, std::memory_order_relaxed);
    logLevel_ = 0;
    fatalErrorRaised_ = false;
}

}  // namespace srci
