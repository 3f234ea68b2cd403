#pragma once
// Law 6: a jerk-limited stop of one axis from its current velocity and
// acceleration, planned in the direction of motion (negative motions are
// mirrored and flagged).
#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

// Entries of the law-6 parameter block. Displacements are measured from the
// start in the (possibly mirrored) direction of motion.
enum DecelerateSingleEntry : int {
    DEC_DISP1 = 0,    // end of phase 1
    DEC_VEL1 = 1,
    DEC_DISP2 = 2,    // end of phase 2
    DEC_VEL2 = 3,
    DEC_DISP3 = 4,    // end of phase 3 (case 1 only)
    DEC_VEL3 = 5,
    DEC_T_FIRST = 6,  // ramp of the start acceleration
    DEC_T_RAMP = 7,   // ramp into (and out of) the peak deceleration
    DEC_T_PEAK = 8,   // hold at the peak deceleration
    DEC_T_STOP = 9,   // total
    DEC_JERK = 10,
    DEC_PEAK = 11,    // peak deceleration (magnitude)
    DEC_V_MID = 12,
    DEC_CASE = 13,    // 1: acceleration along the motion, 2: already braking
    DEC_STOPPED = 14, // 1: nothing to do, the start position is held
    DEC_NEGATIVE = 15 // 1: the motion runs in the negative direction
};

class DecelerateSinglePlanner : public AbstractPlanner {
public:
    DecelerateSinglePlanner();
    ~DecelerateSinglePlanner() override = default;

    // Each plan writes its whole profile, so there is nothing to forget.
    void reset() override {}
    int execute() override;

    int type4SDecelerateSingle(SingleMotionInput& in);
    // Classifies the start and mirrors v0, a0 of the request into the
    // direction of motion.
    void initCond(SingleMotionInput& in);
    void calcParams(SingleMotionInput const& in);
};

}  // namespace tpl
}  // namespace v
