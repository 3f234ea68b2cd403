#pragma once
// The tracking moves: the arm follows target points that a client streams
// into GlobalValue::s_move_track_path_points while the arm already moves.
// A tracking move plans nothing itself. It cuts the stream into segments,
// each an ordinary spline move (a timed joint spline for joint tracking, a
// constant-speed spline for the Cartesian kinds), runs the current segment
// every cycle and, once that segment reports its blend window, fills the next
// one so that the arm goes on without a stop. It mirrors the current
// segment's state and ends when the stream is exhausted and the last segment
// has finished (4), after a stop (4; 3 with the stop's reason when the
// controller's own stop cut it short, MoveTaskRun::cutShort) or abort (9)
// command, or when a segment fails (6).
//
// Ownership: owned through std::shared_ptr like every move task. A tracking
// move owns a fixed pool of kPooledSegments segments, made with the move (each
// with its point lists sized for the largest segment of its kind), and runs at
// most two of them at a time (current_segment, next_segment). A segment is
// handed to the motion command controller by its own run step and is never
// seen by the dispatcher. An ended segment is reopened and refilled only once
// the pool alone holds it: the controller keeps at most its current and its
// previous move, so it never meets a reused segment it still holds, and three
// segments always leave one free (taking one, the move holds at most the
// running segment, which is then the controller's current move). Everything a
// move carries from one segment to the next is its own, so a second tracking
// move never starts from what the first one left; a copy starts with a pool
// of its own, no segment and nothing carried.
//
// Threading: the record is written by the creating thread before submission;
// the pool is made there too. run() executes on the slow cycle's thread only
// and is the ring's only consumer there; it allocates nothing itself,
// filling a segment included (the trigger texts move from the ring into the
// segment; a reused segment's old texts are freed there). The controller's
// parse of a segment copies its triggers into room made with the controller:
// only a trigger text too long for a string's own room costs an allocation
// there.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveTaskBase.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/param/TrackPathPoint.h"

namespace rc::control {

template <int S, class Segment>
class MoveTrackTask : public MoveTaskBase<wireOf(TaskFamily::kMotion), S> {
public:
    using SegmentPtr = std::shared_ptr<Segment>;
    static constexpr std::size_t kPooledSegments = 3;

    // `room`: the most points one segment of the kind takes.
    explicit MoveTrackTask(std::size_t room);
    // A copy takes the record and the task part only: it streams on its own,
    // from a pool of its own.
    MoveTrackTask(const MoveTrackTask& other);

    // One cycle: start a segment when none runs, pass the state command on,
    // follow the current segment's state (filling the next one in its blend
    // window), then run the segments.
    void run(void* context) override;
    std::shared_ptr<Task> getSelf() override { return this->shared_from_this(); }

    SegmentPtr current_segment;
    SegmentPtr next_segment;

protected:
    // Points are left for a further segment.
    virtual bool hasPendingPoints() const = 0;
    // A new segment filled from the stream, or null when it took no point
    // (a clear emptied the ring since it was found non-empty, or the only
    // queued point was still being written): an empty segment is never
    // handed to the controller. `starting` is set for a segment started
    // while none runs. Fills a segment of freeSegment().
    virtual SegmentPtr takeSegment(bool starting) = 0;
    // A pooled segment that nothing else holds, reopened with empty point
    // lists (their room kept); null while every one is held (the move then
    // looks again next cycle). Taken in turn, so the segment released longest
    // ago comes back first.
    SegmentPtr freeSegment();

private:
    // Ends both segments and the move; an error's reason is the failed
    // segment's, the current one's first (a text that segment, kept in the
    // pool for as long as the move lives, holds).
    void endEverything(Task::StateTask state);
    void currentSegmentEnded(Task::StateTask state);
    void makePool();

    std::size_t room_;
    std::array<SegmentPtr, kPooledSegments> pool_;
    std::size_t next_pooled_ = 0;
};

// Defined with the cycle in MoveTrackTasks.cpp.
extern template class MoveTrackTask<MotionKind::kMoveTrackCart, MoveSplineConstTask>;
extern template class MoveTrackTask<MotionKind::kMoveTrackJoint, MoveSJointTask>;
extern template class MoveTrackTask<MotionKind::kMoveTrackCartVel, MoveSplineConstTask>;

// Follows streamed joint positions (2/23) at the record's `vel` (rad/s) and
// `acc` (rad/s^2), in segments of up to kSegmentPoints points.
class MoveTrackJointTask
    : public TaskCopy<MoveTrackJointTask, MoveTrackTask<MotionKind::kMoveTrackJoint, MoveSJointTask>> {
public:
    static constexpr std::size_t kSegmentPoints = 399;

    MoveTrackJointTask() : TaskCopy(kSegmentPoints) {}

    std::string getDescribe() override { return "MoveTrackJointTask"; }

protected:
    bool hasPendingPoints() const override;
    SegmentPtr takeSegment(bool starting) override;
};

// Follows streamed poses (2/22) at the record's `vel` (m/s), `acc` (m/s^2)
// and blend radius `rad`, with its tool and work object, in segments of up
// to kSegmentPoints poses.
class MoveTrackCartTask
    : public TaskCopy<MoveTrackCartTask, MoveTrackTask<MotionKind::kMoveTrackCart, MoveSplineConstTask>> {
public:
    static constexpr std::size_t kSegmentPoints = 49;

    MoveTrackCartTask() : TaskCopy(kSegmentPoints) {}

    std::string getDescribe() override { return "MoveTrackCartTask"; }

protected:
    bool hasPendingPoints() const override;
    SegmentPtr takeSegment(bool starting) override;
};

// Follows streamed poses that carry their own speed, blend time and dwell
// time (2/40), with the record's `acc`, tool and work object. A segment
// collects consecutive points while speed and blend time stay within
// kSameTiming of the point before and the path does not turn back by more
// than kMaxTurnDeg; the point that breaks the rule is carried into the next
// segment as its first point. The segment size limit is the motion parameter
// "max_cart_track_num" minus one (unsigned: 0 gives no limit). A segment has
// room for kSegmentRoom points, the ring's capacity: only a stream without a
// size limit whose producer keeps pace with the fill grows a segment beyond
// that, and so many points do not fit the planner's way-point table anyway.
class MoveTrackCartVelTask
    : public TaskCopy<MoveTrackCartVelTask, MoveTrackTask<MotionKind::kMoveTrackCartVel, MoveSplineConstTask>> {
public:
    static constexpr double kSameTiming = 0.001;  // m/s, ms
    static constexpr double kMaxTurnDeg = 175.0;
    // Without a robot model the document's default applies.
    static constexpr std::int32_t kDefaultMaxCartTrackNum = 50;
    static constexpr std::size_t kSegmentRoom = GlobalValue::kMoveTrackQueueSize;

    MoveTrackCartVelTask() : TaskCopy(kSegmentRoom) {}
    // Nothing carried: the copy's stream starts afresh.
    MoveTrackCartVelTask(const MoveTrackCartVelTask& other) : TaskCopy(other) {}

    std::string getDescribe() override { return "MoveTrackCartVelTask"; }

    // The point taken from the ring that did not fit the segment being
    // filled; it opens this move's next segment. Valid while b_last is set.
    TrackPathPoint last_move_track_path_points;
    bool b_last = false;
    // x, y, z from which the direction into the latest segment point is
    // measured; the tool centre when a segment starts while none runs.
    std::array<double, 3> last_path_point{};

protected:
    bool hasPendingPoints() const override;
    SegmentPtr takeSegment(bool starting) override;
};

}  // namespace rc::control
