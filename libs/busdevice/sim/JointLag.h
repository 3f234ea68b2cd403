#pragma once
// The second-order lag an unbound joint follows its command through, shared
// by the axis control's model of such a joint and the simulated drive, so the
// two always move alike: damping 0.5, 15 Hz on the output side, 30 Hz on the
// motor side.
//
// Ownership and threading: constants only, usable from any thread.

namespace v::busdevice {

struct JointLag {
    static constexpr double kDamping = 0.5;
    static constexpr double kPrimaryHz = 15.0;    // output side
    static constexpr double kAuxiliaryHz = 30.0;  // motor side
};

}  // namespace v::busdevice
