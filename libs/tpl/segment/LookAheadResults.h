#pragma once
// The look-ahead window of a segment: predicted states of the coming cycles.
#include <cstdint>

#include "tpl/segment/StateNew.h"

namespace v {
namespace tpl {

constexpr int kLookAheadSlots = 30;

class LookAheadResults {
public:
    LookAheadResults() = default;
    LookAheadResults(const LookAheadResults&) = default;
    LookAheadResults& operator=(const LookAheadResults&) = default;

    // Zeroes the counters, marks and flags and clears every referenced state;
    // the references stay, they belong to the segment.
    void clear();

    StateNew* states[kLookAheadSlots] = {};
    // 1 at the slot where the following segment's predictions begin.
    int32_t segmentStartMarks[kLookAheadSlots] = {};
    int32_t count = 0;
    bool nextSegmentReached = false;
    int32_t nextSegmentStart = 0;
    // 1 where the slot holds a prediction.
    int32_t valid[kLookAheadSlots] = {};
};

}  // namespace tpl
}  // namespace v
