#pragma once
// The trigger record of a move: what to do at its start, at its finish and
// when it pauses (set an output or register, after a time or a distance, or
// fire a named event). The motion command controller carries them out.
//
// Ownership and threading: plain values owned by the move that carries them;
// written before the move is submitted, read afterwards without a lock.
#include <cstdint>
#include <string>

namespace rc::control {

struct SingleOp {
    std::int32_t type = 0;  // 0: no operation
    std::uint32_t io = 0;   // output or register channel
    double value = 0.0;
    double time = 0.0;
    double dist = 0.0;
    std::string event;

    // "type:<type>", and for a real operation also
    // ",io:<io>,value:<%f>,time:<%f>,dist:<%f>,event:<event>".
    std::string getDescribe() const;
};

struct Op {
    SingleOp start_op;
    SingleOp finish_op;
    SingleOp pause_op;

    // "start_op:{...},finish_op:{...},pause_op:{...}" with the three triggers'
    // own texts inside the braces.
    std::string getDescribe() const;
};

// The four triggers of a weaving (combined) motion, fired as the weave
// passes its left and right turning points and the middle in either
// direction.
struct WeaveOp {
    SingleOp left_op;
    SingleOp right_op;
    SingleOp left_to_right_middle_op;
    SingleOp right_to_left_middle_op;

    // "left_op:{...},right_op:{...},left_to_right_middle_op:{...},
    // right_to_left_middle_op:{...}" with the triggers' own texts inside.
    std::string getDescribe() const;
};

}  // namespace rc::control
