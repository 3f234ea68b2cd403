#include "control/channels/cloud/RateWatch.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "control/channels/cloud/CurlRuntime.h"

namespace rc::control {

RateWatch::RateWatch(Direction direction, std::uint64_t bytesPerSecond, std::chrono::milliseconds grace,
                     std::function<bool()> stopped)
    : direction_(direction),
      bytesPerSecond_(std::max<std::uint64_t>(bytesPerSecond, 1)),
      grace_(grace),
      stopped_(std::move(stopped)),
      ended_([this] { return ended(); }) {}

void RateWatch::watch(void* curl) {
    curl_ = curl;
    CurlRuntime::endWhen(curl, ended_);
}

bool RateWatch::ended() {
    if (stopped_ && stopped_()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    curl_off_t moved = 0;
    curl_easy_getinfo(static_cast<CURL*>(curl_),
                      direction_ == Direction::Download ? CURLINFO_SIZE_DOWNLOAD_T : CURLINFO_SIZE_UPLOAD_T, &moved);
    const auto earned = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(static_cast<double>(moved) / static_cast<double>(bytesPerSecond_)));
    slow_ = slow_ || now - start_ > grace_ + earned;
    return slow_;
}

int RateWatch::timedOutCode() { return static_cast<int>(CURLE_OPERATION_TIMEDOUT); }

std::string RateWatch::failureText() const {
    return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": the " +
           (direction_ == Direction::Download ? "download brought" : "upload sent") + " less than " +
           std::to_string(bytesPerSecond_) + " bytes a second on average";
}

}  // namespace rc::control
