#pragma once
// The milliseconds since a page's last heartbeat, counted by the task
// manager into the counter that the page's session sets to 0 at each
// heartbeat (the user interface and the app have one each). Past kLimit the
// page is taken as gone and its moves are stopped.
//
// Only the manager adds to the counter, one for each of its passes and, after
// an idle wait, the wait's milliseconds in one step; a reset may come at any
// moment, during that wait too. The wait's milliseconds are added only when
// no reset came during it: a heartbeat is never charged the time before it
// (which would stop the moves of a page whose heartbeats kept coming
// whenever the manager's wait overslept past the limit, as a loaded machine
// makes it). A reset during the wait is counted from the wait's end, so a
// loss that follows it is seen at most one wait late.
//
// Threading: every member from the manager thread; resets (a store of 0)
// from any thread. Nothing here blocks or allocates.
#include <atomic>

namespace rc::control {

class HeartbeatCount {
public:
    static constexpr int kLimit = 1500;  // ms

    explicit HeartbeatCount(std::atomic<int>& counter) : counter_(counter) {}

    // One pass of the manager, its own millisecond: true when the count is
    // past the limit.
    bool countPass();
    // Before an idle wait: keeps the count it starts from, made at least 1,
    // so that a reset during the wait leaves a count it can tell apart.
    void beforeWait();
    // After the wait, the whole milliseconds it took (>= 0): adds all but
    // the one the next pass counts, unless a reset came during the wait.
    void afterWait(int wholeMs);

private:
    std::atomic<int>& counter_;
    int waitStartedAt_ = 1;
};

}  // namespace rc::control
