#include "control/task/motion/MoveTrackTasks.h"

#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {

// A segment's point lists: sized once, emptied for each reuse (emptying
// keeps their room).
void reservePoints(MoveSJointTask& s, std::size_t room) {
    s.data.points.reserve(room);
    s.data.point_ops.reserve(room);
}
void clearPoints(MoveSJointTask& s) {
    s.data.points.clear();
    s.data.point_ops.clear();
}
void reservePoints(MoveSplineConstTask& s, std::size_t room) {
    s.data.pose_data.reserve(room);
    s.data.point_ops.reserve(room);
    s.data.dwell_time.reserve(room);
}
void clearPoints(MoveSplineConstTask& s) {
    s.data.pose_data.clear();
    s.data.point_ops.clear();
    s.data.dwell_time.clear();
}

}  // namespace

template <int S, class Segment>
MoveTrackTask<S, Segment>::MoveTrackTask(std::size_t room) : room_(room) {
    makePool();
}

template <int S, class Segment>
MoveTrackTask<S, Segment>::MoveTrackTask(const MoveTrackTask& other)
    : MoveTaskBase<wireOf(TaskFamily::kMotion), S>(other), room_(other.room_) {
    makePool();
}

template <int S, class Segment>
void MoveTrackTask<S, Segment>::makePool() {
    for (SegmentPtr& s : pool_) {
        s = std::make_shared<Segment>();
        reservePoints(*s, room_);
    }
}

template <int S, class Segment>
typename MoveTrackTask<S, Segment>::SegmentPtr MoveTrackTask<S, Segment>::freeSegment() {
    for (std::size_t k = 0; k < kPooledSegments; ++k) {
        SegmentPtr& s = pool_[(next_pooled_ + k) % kPooledSegments];
        // The pool's own reference is the only one: neither this move nor
        // the controller still holds the segment.
        if (s.use_count() != 1) continue;
        next_pooled_ = (next_pooled_ + k + 1) % kPooledSegments;
        s->reopen();
        clearPoints(*s);
        return s;
    }
    return nullptr;
}

template <int S, class Segment>
void MoveTrackTask<S, Segment>::run(void*) {
    if (this->isEnded()) return;
    if (!current_segment) {
        if (!next_segment && !hasPendingPoints()) {
            this->setToEnd(Task::Finished);
            return;
        }
        current_segment = takeSegment(true);
        // Nothing was taken after all; the next cycle looks at the stream again.
        if (!current_segment) return;
    }

    const TaskStateCommand command = this->getTaskStateCommand();
    current_segment->setTaskStateCommand(command);
    if (next_segment) next_segment->setTaskStateCommand(command);

    switch (current_segment->getTaskState()) {
        case Task::Interrupt:
            // In the blend window: the next segment is filled once, so that the
            // controller can chain it before the current one ends.
            if (!next_segment && hasPendingPoints()) next_segment = takeSegment(false);
            break;
        case Task::Running:
            this->setTaskState(Task::Running);
            break;
        case Task::Paused:
            this->setTaskState(Task::Paused);
            break;
        case Task::Error:
            endEverything(Task::Error);
            break;
        case Task::Finished:
        case Task::Aborted:
            currentSegmentEnded(current_segment->getTaskState());
            break;
        default:
            break;
    }

    // Each segment's own step hands it to the controller and reports its state.
    if (current_segment) current_segment->run(nullptr);
    if (next_segment) next_segment->run(nullptr);
}

template <int S, class Segment>
void MoveTrackTask<S, Segment>::endEverything(Task::StateTask state) {
    if (state == Task::Error) {
        for (const SegmentPtr* segment : {&current_segment, &next_segment}) {
            if (*segment == nullptr) continue;
            if (const char* why = (*segment)->getFixedErrorCode()) {
                this->setFixedErrorCode(why);
                break;
            }
        }
    }
    if (current_segment) {
        current_segment->setToEnd(state);
        current_segment.reset();
    }
    if (next_segment) {
        next_segment->setToEnd(state);
        next_segment.reset();
    }
    this->setToEnd(state);
}

template <int S, class Segment>
void MoveTrackTask<S, Segment>::currentSegmentEnded(Task::StateTask state) {
    current_segment->setToEnd(state);
    current_segment.reset();
    const TaskStateCommand command = this->getTaskStateCommand();
    if (command == TSC_Abort) {
        endEverything(Task::Aborted);
    } else if (command == TSC_Stop) {
        // The segments never hear the stop's reason, only its command: the
        // move that holds it decides whether the track was cut short.
        endEverything(MoveTaskRun::cutShort(*this) ? Task::Stopped : Task::Finished);
    } else if (next_segment) {
        current_segment = std::move(next_segment);
        next_segment.reset();
    } else if (!hasPendingPoints()) {
        this->setToEnd(Task::Finished);
    }
    // Otherwise points arrived meanwhile: the next cycle starts a segment.
}

template class MoveTrackTask<MotionKind::kMoveTrackCart, MoveSplineConstTask>;
template class MoveTrackTask<MotionKind::kMoveTrackJoint, MoveSJointTask>;
template class MoveTrackTask<MotionKind::kMoveTrackCartVel, MoveSplineConstTask>;

}  // namespace rc::control
