#pragma once
// The motion blocks: each writes one call of a motion script function
// (movej, movel, movec, spline, ...) as its content; the frame writes the
// rest. Arguments are the printed forms of the block's parameters in a
// fixed order, joined by ","; tool, work-object and scheme names are
// written as escaped string literals. No arithmetic, no unit conversion.
//
// The external-axis moves add the scheme name (quoted), the axis target and
// its speed before the block flag.
//
// Every call except Move, SpeedJ, SpeedL, SpeedStop and Move_EAxis ends with
// the call tail: the operations when "use_op" prints true, then the default
// acceleration flag (true exactly when "acc" is the integer 9999), then for
// circle moves with "circle" "2" the arc angle, then ")".
#include <initializer_list>

#include "control/script/block/ScriptTaskBlock.h"

namespace rc::control {

// The parts of a motion call shared by the motion blocks.
class MotionCallBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;

protected:
    // One argument: the parameter key and whether it is written quoted.
    struct Arg {
        const char* key;
        bool quoted;
    };
    // The call head, the arguments joined by ",", the call tail.
    void writeCall(std::ostream& out, const char* head, std::initializer_list<Arg> args, bool circleTail) const;
    // "," op when "use_op" prints true; "," the default-acceleration flag;
    // for a circle move with "circle" "2", "," arc_angle; ")".
    void writeCallTail(std::ostream& out, bool circleTail) const;
};

// "--In Move group": its children take its settings when they are parsed.
class MoveTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// movej (type "joint") or movej_pose (type "pose").
class MoveJTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// movej2 (type "joint") or movej_pose2 (type "pose"); also "DispMoveJ".
class MoveJ2TaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class MoveLTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// move_circle ("circle" "true" or "1") or movec.
class MoveCTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// tcp_move (type "offset") or tcp_move_2p (type "2p").
class MoveTCPTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// wobj_move (type "offset") or wobj_move_2p (type "2p").
class MoveWobjTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// spline; a missing blend radius is written 0.
class SplineTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class MoveSpiralTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class MoveFixedBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SpeedJTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SpeedLTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SpeedStopTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// movej2_eaxis (type "joint") or movej_pose2_eaxis (type "pose").
class MoveJ2EAxisTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class MoveLEAxisTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// move_circle_eaxis ("circle" "true" or "1") or movec_eaxis.
class MoveCEAxisTaskBlock : public MotionCallBlock {
public:
    using MotionCallBlock::MotionCallBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// The external axis alone: no default-acceleration flag.
class MoveEAxisTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

}  // namespace rc::control
