#pragma once
// The arm cycle's own copies of trigger records: the operation set of the
// move being executed and the per-way-point list taken with it.
//
// Every text has room for kTextRoom characters from construction, and the
// list's entries are made once and never destroyed (emptying it only sets its
// size), so taking a copy on the 4 ms thread neither allocates nor frees. A
// longer event name is cut to kTextRoom characters, the length the event
// queue keeps of a raised name anyway, so the cut changes no fired event.
// The list keeps at most kCapacity entries: a path has no more way points.
//
// Threading: written and read by the arm cycle's thread only; construction
// (the only allocation) on the thread that makes the motion controller.
#include <cstddef>
#include <vector>

#include "control/task/motion/Op.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

class OpCopyList {
public:
    // Columns of the longest path, so more than its way points.
    static constexpr std::size_t kCapacity = static_cast<std::size_t>(v::tpl::kMaxPathPoints);
    // Characters of an event name kept: the event queue's text size less its
    // terminating zero.
    static constexpr std::size_t kTextRoom = 127;

    OpCopyList();

    // Becomes a copy of the first kCapacity entries of `from`.
    void assign(const std::vector<Op>& from);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Op& operator[](std::size_t k) { return slots_[k]; }
    Op& back() { return slots_[size_ - 1]; }
    // Empties the list; every entry keeps its texts' room.
    void clear() { size_ = 0; }

    // Gives `to` room for a text of kTextRoom characters in each trigger.
    static void reserveTexts(Op& to);
    // Copies `from` into `to` within the room reserveTexts made.
    static void copy(const Op& from, Op& to);

private:
    std::vector<Op> slots_;  // kCapacity entries, always
    std::size_t size_ = 0;
};

}  // namespace rc::control
