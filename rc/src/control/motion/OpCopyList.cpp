/*
 * Copies trigger records field by field into entries whose strings were given their room
 * beforehand, so that a copy reuses storage instead of allocating it.
 */
#include "control/motion/OpCopyList.h"

#include <algorithm>

#include "control/filesystem/RobotEventRecords.h"

namespace rc::control {

static_assert(OpCopyList::kTextRoom + 1 == kRobotEventTextSize,
              "an operation keeps as much of an event name as the event queue does");

namespace {

void reserveText(SingleOp& op) { op.event.reserve(OpCopyList::kTextRoom); }

void copySingle(const SingleOp& from, SingleOp& to) {
    to.type = from.type;
    to.io = from.io;
    to.value = from.value;
    to.time = from.time;
    to.dist = from.dist;
    // Within the reserved room: assign keeps the storage.
    to.event.assign(from.event, 0, std::min(from.event.size(), OpCopyList::kTextRoom));
}

}  // namespace

// Room is reserved on the slots in place, since copying a string need not carry its capacity
// along.
OpCopyList::OpCopyList() : slots_(kCapacity) {
    for (Op& op : slots_) reserveTexts(op);
}

void OpCopyList::assign(const std::vector<Op>& from) {
    // Entries past size_ keep their earlier contents; from a source of kCapacity + 2 entries the
    // last two are left out.
    size_ = std::min(from.size(), kCapacity);
    for (std::size_t k = 0; k < size_; ++k) copy(from[k], slots_[k]);
}

void OpCopyList::reserveTexts(Op& to) {
    reserveText(to.start_op);
    reserveText(to.finish_op);
    reserveText(to.pause_op);
}

void OpCopyList::copy(const Op& from, Op& to) {
    copySingle(from.start_op, to.start_op);
    copySingle(from.finish_op, to.finish_op);
    copySingle(from.pause_op, to.pause_op);
}

}  // namespace rc::control
