/*
 * Each call moves head_ one slot back and writes the new sample there, so the mean reads forward
 * from head_, newest to oldest.
 */
#include "rtl/planner/AverageFilter.h"

#include <algorithm>

namespace v {
namespace rtl {

void AverageFilter::averageFilter(double n, double x, double& out) {
    if (!(n > 0.0)) {
        out = x;
        return;
    }
    // Adding kAverageHistory - 1 keeps the remainder non-negative: head_ 0 moves to 499.
    head_ = (head_ + kAverageHistory - 1) % kAverageHistory;
    history_[head_] = x;
    stored_ = std::min(stored_ + 1, kAverageHistory);
    // A window of 0.5 truncates to 0 samples; the newest sample always counts.
    const double window = std::min(n, static_cast<double>(kAverageHistory));
    // The window grows by at most one sample per call: after count_ 3, n = 10 averages 4.
    count_ = std::max(1, std::min({static_cast<int>(window), count_ + 1, stored_}));
    double sum = 0.0;
    for (int i = 0; i < count_; ++i) sum += history_[(head_ + i) % kAverageHistory];
    out = sum / count_;
}

void AverageFilter::clear() {
    head_ = 0;
    stored_ = 0;
    count_ = 0;
}

}  // namespace rtl
}  // namespace v
