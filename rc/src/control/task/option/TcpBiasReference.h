#pragma once
// The hand-over of the TCP bias reference pose (GlobalValue::
// s_ref_tcp_cart_pos) from the task that sets it (slow cycle) to the arm
// cycle's Cartesian observer, which publishes the TCP relative to it every
// 4 ms. The writer marks the pose as being written (an odd version) while it
// copies; the reader takes a copy only between two equal even versions and
// otherwise keeps the pose it last took, so it never uses a half-written
// pose.
//
// Threading: one writer thread at a time (the slow cycle), one reader (the
// arm cycle). Neither allocates, locks or waits.
#include "control/base/values/Vectors.h"

namespace rc::control {

class TcpBiasReference {
public:
    TcpBiasReference() = delete;

    static void store(const PoseVector& pose);
    // The last pose read whole (zero before the first store).
    static const PoseVector& load();
};

}  // namespace rc::control
