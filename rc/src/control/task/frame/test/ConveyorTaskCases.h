#pragma once
// What the two conveyor tracking tasks (encoder conveyor, queue conveyor)
// meet alike: the situation their first runs find (force-controlled move,
// safety stops, a move waiting for recovery) and the fold hand-shake with
// the arm cycle, recorded by either tracking controller port. Tests run on
// one thread.
#include "control/base/GlobalValue.h"

namespace rc::control::test {

enum class Before { kNothing, kForceMove, kStop1, kStop2, kZeroForce, kRecoveryPending };

// The flags the tracking tasks read, as `situation` leaves them; kNothing
// puts them at rest.
inline void setSituation(Before situation) {
    GlobalValue::s_safety_stop0 = false;
    GlobalValue::s_moving_with_force_control = situation == Before::kForceMove;
    GlobalValue::s_safety_stop1 = situation == Before::kStop1;
    GlobalValue::s_safety_stop2 = situation == Before::kStop2;
    GlobalValue::s_safety_zfstop = situation == Before::kZeroForce;
    GlobalValue::s_move_recovery_finish = situation != Before::kRecoveryPending;
}

// `Port` with its fold hand-shake recorded: the reset requests (and the
// tracking flag `trackingFlag` reads at each), the looks for the arm
// cycle's acknowledgement, which comes after `foldAfter` looks (the fold
// outstanding until then), and the motion re-synchronisations, one for
// each acknowledgement.
template <class Port, bool (*trackingFlag)()>
class FoldRecordingPort : public Port {
public:
    void requestFold() override {
        ++resets;
        flagAtReset = trackingFlag();
        outstanding = true;
    }
    bool completeFold() override {
        ++foldLooks;
        if (foldLooks <= foldAfter) return false;
        ++resyncs;
        outstanding = false;
        return true;
    }
    bool foldOutstanding() const override { return outstanding; }

    int resets = 0, resyncs = 0;
    int foldAfter = 0, foldLooks = 0;
    bool flagAtReset = true;
    bool outstanding = false;
};

}  // namespace rc::control::test
