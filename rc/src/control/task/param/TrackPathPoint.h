#pragma once
// One streamed target point of a tracking move, as it travels through the
// process-wide ring GlobalValue::s_move_track_path_points: the point's values,
// its triggers and, for the per-point timed Cartesian tracking, its own
// speed, blend time and dwell time.
//
// Ownership and threading: a record belongs to its ring cell from enqueue to
// dequeue and is moved in and out, never copied, so its event texts change
// owner without a copy. Producers are the enqueue tasks on the file handler's
// thread; the consumer is the tracking move in the slow cycle. Neither side
// takes a lock: the ring's per-cell sequence numbers order the hand-over.
#include <array>
#include <cstddef>

#include "control/base/GlobalValue.h"
#include "control/task/motion/Op.h"

namespace rc::control {

struct TrackPathPoint {
    // Room of the point; the client's six values come first, the rest is 0.
    static constexpr std::size_t kValueCount = 10;
    static constexpr std::size_t kUsedValues = 6;

    // Joint positions (rad) for joint tracking, or x, y, z (m) and rx, ry,
    // rz (rad) for Cartesian tracking: the ring does not tell them apart.
    std::array<double, kValueCount> point{};
    Op op;
    double vel = 0.0;         // path speed of this point, m/s
    double blend_time = 0.0;  // ms
    double dwell_time = 0.0;  // ms
};

using TrackPathQueue = mpmc_bounded_queue<TrackPathPoint>;

// Producers stop at this fill level, not at the ring's capacity: the cells
// above it absorb what arrives while a fill level read elsewhere is stale.
constexpr int kTrackQueueProducerLimit = 1000;

// The ring's fill level by its one rule: the dequeue position is read before
// the enqueue position, and the difference never exceeds the capacity.
inline int trackQueueSize() { return GlobalValue::s_move_track_path_points.size(); }

}  // namespace rc::control
