#pragma once
// The argument rules of the move script functions: each reader takes the
// call's arguments and what the call depends on besides them (the script
// speed ratio, the joint count, whether the calling state is a real-time
// script thread, the cell's tools and work objects) and returns the move
// data record and block mode of the task the call builds, or throws the
// call's ScriptFault. A value of the wrong kind raises the interpreter's
// type error through ScriptArgs instead.
//
// The readers hold no state; they never build or submit a task, so a refused
// call leaves nothing behind. Positions and error numbers are the script
// functions' own (each reader's comment gives its call form).
//
// Units pass through unchanged: metres, radians and seconds, or percent for
// the percent joint moves; only the speed is multiplied by the ratio.
//
// The planned moves (movej to move_circle and their forms) only decode their
// arguments here: the values go to the shared move operation
// (task/motion/MotionOperations.h) under the script functions' rules, and
// its refusal becomes the call's error with the function's own number for
// the field at fault. The bounds of every move are MoveLimits
// (task/motion/MoveChecks.h).
#include <functional>
#include <memory>
#include <string>

#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/task/Task.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/MoveData.h"

namespace rc::control {

struct MoveScriptEnv {
    double speedRatio = 1.0;   // multiplies every move's speed
    int jointCount = 6;        // minimum length of q_near tables (and of the arc poses)
    bool realtimeThread = false;  // the caller runs a fixed-rate script loop: no blocking call
    CellNames cell;
};

struct MoveCall {
    MoveData data;
    Task::BlockType block = Task::SelfFollowed;
};

// movej(joints, v%, a%, [r], [block], [op], [def_acc])
MoveCall readMovej(ScriptArgs& args, const MoveScriptEnv& env);
// movej2(joints, v rad/s, a rad/s^2, [r], [block], [op], [def_acc])
MoveCall readMovej2(ScriptArgs& args, const MoveScriptEnv& env);
// movej_pose(pose, v%, a%, [r], [q_near], [tool], [wobj], [block], [op], [def_acc])
MoveCall readMovejPose(ScriptArgs& args, const MoveScriptEnv& env);
// movej_pose2(pose, v rad/s, a rad/s^2, ... as movej_pose)
MoveCall readMovejPose2(ScriptArgs& args, const MoveScriptEnv& env);
// movel(p, v m/s, a m/s^2, [r], [q_near], [tool], [wobj], [block], [op], [def_acc])
MoveCall readMovel(ScriptArgs& args, const MoveScriptEnv& env);
// movec(p1, p2, v, a, r, mode, [q_near], [tool], [wobj], [block], [op], [def_acc], [arc_rad])
MoveCall readMovec(ScriptArgs& args, const MoveScriptEnv& env);
// move_circle(p1, p2, v, a, r, mode, [q_near], [tool], [wobj], [block], [op], [def_acc])
MoveCall readMoveCircle(ScriptArgs& args, const MoveScriptEnv& env);

// tcp_move(offset, v, a, [r], [tool], [block], [op], [def_acc]): the offset
// in target_pose as given.
MoveCall readTcpMove(ScriptArgs& args, const MoveScriptEnv& env);
// wobj_move(offset, v, a, [r], [wobj], [block], [op], [def_acc])
MoveCall readWobjMove(ScriptArgs& args, const MoveScriptEnv& env);
// tcp_move_2p(p1, p2, v, a, [r], [tool], [wobj], [block], [op], [def_acc]):
// target_pose is p2 seen from p1's own frame.
MoveCall readTcpMove2p(ScriptArgs& args, const MoveScriptEnv& env);
// wobj_move_2p(p1, p2, ... as tcp_move_2p): target_pose is the work-object
// offset from p1 to p2.
MoveCall readWobjMove2p(ScriptArgs& args, const MoveScriptEnv& env);

// The trigger table at pos (10, 12 or 18 entries: two groups of five, two
// of six with event names, three of six); every refusal carries `number`.
Op readTriggerTable(ScriptArgs& args, int pos, int number);

// ---- Variants of the arm moves and the shared steps ----

// Arguments a move inserts before the block flag: `count` positions from
// `first`, read by `read`, which also learns where the block flag stands
// (the number of the inserted arguments' late refusals).
struct InsertedArgs {
    int count = 0;
    std::function<void(ScriptArgs& args, int first, int block, MoveData& data)> read;
};

// How a variant departs from its arm move: its own speed ceiling (0 keeps
// the arm move's), whether start and finish triggers of kind 2 are refused,
// whether a non-number where the arc mode stands is the reference joints
// (the mode then stays 0 and the later positions move down by one), and
// the inserted arguments.
struct ArmMoveForm {
    double maxSpeed = 0.0;
    bool refuseKindTwo = true;
    bool optionalArcMode = false;
    InsertedArgs inserted;
};

MoveCall readMovej2Form(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form);
MoveCall readMovejPose2Form(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form);
MoveCall readMovelForm(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form);
MoveCall readMovecForm(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form);
MoveCall readMoveCircleForm(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form);

// The steps every move family shares, for the families whose argument
// lists are their own. Each reads one position when the call reaches it.
namespace move_step {
// The function's own error number for each field of a planned move
// (MoveArgument), for the shared operation's refusals.
struct FieldNumbers {
    int via = 0;
    int target = 0;
    int speed = 0;
    int radius = 0;
    int tool = 0;
    int wobj = 0;
    int acc = 0;
    int triggers = 0;
    int points = 0;

    int of(int argument) const;
};
// The script functions' rules of the shared move operations.
MoveRules scriptRules(const MoveScriptEnv& env);
// The name at pos when the call reaches it (it must be a string there);
// empty when the call stops before.
std::string readName(ScriptArgs& args, int pos);
// A shared operation's refusal as the call's error numbered `number` ("Can
// not find tcp(NAME)" and "Can not find wobj(NAME)" untranslated, as always).
[[noreturn]] void raiseRefusal(const OperationRefusal& r, int number);
// Hands a decoded move to the shared operation; its refusal becomes the
// call's error with the number `numbers` gives its field ("Can not find
// tcp(NAME)" and "Can not find wobj(NAME)" untranslated, as always).
void finishPlannedMove(PlannedMoveKind kind, const PlannedMoveArgs& m, const MoveRules& rules,
                       const FieldNumbers& numbers, MoveData& d);
// The tool (or work object) named at pos into the record's tool (work
// object) fields; the empty name is none. Refusals carry `number`.
void readTool(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env, MoveData& data);
void readWobj(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env, MoveData& data);
// Blocking unless the boolean at pos says false; blocking from a real-time
// script thread is refused with `number`.
Task::BlockType readBlock(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env);
// The trigger table at pos when a table stands there: true when taken.
bool readOptionalTriggers(ScriptArgs& args, int pos, int number, MoveData& data);
// def_acc at pos when a boolean stands there (true when taken); else false.
bool readDefinedAcc(ScriptArgs& args, int pos, MoveData& data);
}  // namespace move_step
// The cell's tool (work object) named at pos, copied into `out`: false when
// the call stops before pos or names none (the empty name); a name the cell
// does not hold raises "Can not find tcp(name)" ("wobj") with number pos.
bool readNamedTool(ScriptArgs& args, int pos, const MoveScriptEnv& env, Tool& out);
bool readNamedWobj(ScriptArgs& args, int pos, const MoveScriptEnv& env, Wobj& out);

}  // namespace rc::control
