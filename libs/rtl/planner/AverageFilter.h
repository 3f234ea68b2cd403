#pragma once
// Moving average over the newest samples of a signal (the welding current
// of arc tracking), with a window of up to kAverageHistory samples. Fixed
// storage inside the object: constant memory, no allocation, no locks.
// Ownership: plain value. Threading: one thread only.

namespace v {
namespace rtl {

constexpr int kAverageHistory = 500;

class AverageFilter {
public:
    // Window n <= 0: out = x and nothing is kept. Otherwise x joins the
    // history (the oldest of kAverageHistory drops out) and out is the mean
    // of the newest min(n, kAverageHistory, samples so far) values; a
    // window shorter than before shortens the mean at once.
    void averageFilter(double n, double x, double& out);
    // Forgets every sample.
    void clear();
    int count() const { return count_; }

private:
    // Ring of samples; newest at head_.
    double history_[kAverageHistory] = {};
    int head_ = 0;
    int stored_ = 0;
    int count_ = 0;
};

}  // namespace rtl
}  // namespace v
