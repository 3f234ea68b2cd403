#pragma once
// The least average rate of one transfer: once past its grace, a transfer
// that has moved n bytes so far (received for a download, sent for an
// upload) may have run grace + n / rate; past that it ends, with the failure
// of the library's low-speed bound (a time-out). The library's own bound
// (1 byte/s for 60 s) lets a peer that sends or reads a few bytes a second
// hold a transfer, and the thread doing it, as long as it likes.
//
// Thread: the transfer's; lives on its stack for the transfer. Never
// throws. Counted from the library's first progress call, which it makes as
// the transfer starts; wall time, as the library's own time-outs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace rc::control {

class RateWatch {
public:
    enum class Direction { Download, Upload };

    // `stopped` (empty: never) ends the transfer as well.
    RateWatch(Direction direction, std::uint64_t bytesPerSecond, std::chrono::milliseconds grace,
              std::function<bool()> stopped);
    RateWatch(const RateWatch&) = delete;
    RateWatch& operator=(const RateWatch&) = delete;

    // Watches the transfer of `curl` (a CURL*, set up but not yet started):
    // ends it once it falls below the rate or `stopped` says so.
    void watch(void* curl);

    // Whether the transfer ended for falling below the rate.
    bool slow() const { return slow_; }
    // The library's code for a time-out, and its words for it with why.
    static int timedOutCode();
    std::string failureText() const;

private:
    bool ended();

    Direction direction_;
    std::uint64_t bytesPerSecond_;
    std::chrono::milliseconds grace_;
    std::function<bool()> stopped_;
    std::function<bool()> ended_;
    void* curl_ = nullptr;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_{};
    bool slow_ = false;
};

}  // namespace rc::control
