/*
 * Decides for each line whether a channel's text may enter the log, using two token buckets
 * refilled from elapsed time. write() asks admit(), which does all its bookkeeping under the
 * mutex, then logs after the lock is released: the count line first if admit() handed one over,
 * then the text itself.
 */
#include "control/base/PeerLogBudget.h"

#include <algorithm>
#include <utility>

namespace rc::control {

namespace {

constexpr std::uint64_t kUnit = 1000000000;  // billionths of a line or byte
constexpr std::uint64_t kLineCapacity = PeerLogBudget::kBurstLines * kUnit;
constexpr std::uint64_t kByteCapacity = PeerLogBudget::kBurstBytes * kUnit;
// Both buckets are full after 5 s and 64 s: a longer step fills nothing
// more, and the products below stay far from overflowing.
constexpr RTT::os::Nanos kLongestStep = 100 * RTT::os::kNanosPerSecond;
constexpr RTT::os::Nanos kCountGap = RTT::os::kNanosPerSecond;

}  // namespace

PeerLogBudget::PeerLogBudget(std::string channel) : channel_(std::move(channel)) {}

PeerLogBudget::Admission PeerLogBudget::admit(std::size_t bytes, RTT::os::Nanos now) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) {
        started_ = true;
        last_ = now;
        lineCredit_ = kLineCapacity;
        byteCredit_ = kByteCapacity;
    }
    // Callers read the clock before they take the lock, so `now` may be older than last_; the step
    // is then 0, and last_ stays put so that no time is credited twice.
    const auto step = static_cast<std::uint64_t>(std::clamp<RTT::os::Nanos>(now - last_, 0, kLongestStep));
    last_ = std::max(last_, now);
    // A nanosecond at 10 lines a second is worth 10 billionths of a line, so 100 ms earn exactly
    // one kUnit.
    lineCredit_ = std::min(kLineCapacity, lineCredit_ + step * kLinesPerSecond);
    byteCredit_ = std::min(kByteCapacity, byteCredit_ + step * kBytesPerSecond);
    const std::uint64_t cost = static_cast<std::uint64_t>(std::min(bytes, kBurstBytes)) * kUnit;
    // Both buckets are checked before either is charged: a refused line costs no credit.
    if (lineCredit_ < kUnit || byteCredit_ < cost) {
        ++leftOut_;
        return {};
    }
    lineCredit_ -= kUnit;
    byteCredit_ -= cost;
    Admission admission{true, 0};
    // Within the gap the count stays in leftOut_ and keeps growing until a later admitted line
    // takes it.
    if (leftOut_ > 0 && (!counted_ || now - lastCount_ >= kCountGap)) {
        admission.leftOut = std::exchange(leftOut_, 0);
        counted_ = true;
        lastCount_ = now;
    }
    return admission;
}

void PeerLogBudget::write(spdlog::logger& logger, std::string_view prefix, std::string_view text,
                          spdlog::level::level_enum level) {
    const Admission admission = admit(prefix.size() + text.size(), RTT::os::Clock::now());
    if (admission.leftOut > 0) logger.info("{}", countLine(admission.leftOut));
    if (admission.write) logger.log(level, "{}{}", prefix, text);
}

std::string PeerLogBudget::countLine(std::uint64_t leftOut) const {
    return channel_ + ": " + std::to_string(leftOut) + " lines left out (past " + std::to_string(kLinesPerSecond) +
           " lines or " + std::to_string(kBytesPerSecond) + " bytes a second)";
}

}  // namespace rc::control
