#include "tpl/segment/LookAheadResults.h"

namespace v {
namespace tpl {

void LookAheadResults::clear() {
    for (int i = 0; i < kLookAheadSlots; ++i) {
        if (states[i] != nullptr) states[i]->clear();
        segmentStartMarks[i] = 0;
        valid[i] = 0;
    }
    count = 0;
    nextSegmentReached = false;
    nextSegmentStart = 0;
}

}  // namespace tpl
}  // namespace v
