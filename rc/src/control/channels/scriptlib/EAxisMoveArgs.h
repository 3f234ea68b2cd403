#pragma once
// The argument rules of the external-axis moves and of the fixed move: the
// external-axis arguments (one scheme: a name, a target of three values and
// a speed; or up to three schemes as three parallel lists), the arm moves
// that carry them before their block flag, the jog of one external axis,
// and the fixed move's argument forms. Like MoveArgs, each reader returns
// what the task gets or throws the call's ScriptFault; values of the wrong
// kind raise the interpreter's argument error.
//
// The three scheme lists of the move data stay parallel: entry i of the
// names, the targets and the speeds belongs to the same scheme, whichever
// form gave them. A target's values 1 to 3 are the scheme's axes 1 to 3
// (metres or radians by axis kind); values 4 to 6 are always 0.
//
// The readers hold no state and never build or submit a task.
#include <cstdint>
#include <functional>
#include <string>

#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/TableArgs.h"

namespace rc::control {

struct EAxisScriptEnv {
    MoveScriptEnv move;
    // Whether the project's scheme configuration holds a scheme of that name.
    std::function<bool(const std::string&)> schemeConfigured;
    // Whether the external-axis configuration holds an axis of that name.
    std::function<bool(const std::string&)> axisConfigured;
};

// The three external-axis arguments from position `first`: a name, a
// target table of exactly three numbers and a speed; or a list of at most
// MoveData::kMaxSchemes names, a list of as many targets (tables whose
// first three values are numbers) and a list of as many speeds. Anything
// else at `first` is refused ("Parameter mismatch", number `first`).
void readSchemeArgs(TableArgs& args, int first, MoveData& data);
// The scheme form alone: `first` must be a string.
void readSingleScheme(TableArgs& args, int first, MoveData& data);
// The list form alone: `first` must be a table.
void readSchemeList(TableArgs& args, int first, MoveData& data);
// The lists read into `data` through the shared scheme check under the
// script functions' rules (fillSchemes, SchemeRules::forScript: every name
// configured, every target finite, every speed finite and at least 0, 0 the
// axis's own speed); a refusal carries `number`.
void checkSchemes(MoveData& data, int number, const EAxisScriptEnv& env);

// move_eaxis(scheme_name, epose, eaxis_v, [block], [op], [def_acc])
MoveCall readMoveEAxis(TableArgs& args, const EAxisScriptEnv& env);
// movej2_eaxis(joints, v, a, r, scheme_name, epose, eaxis_v, [block], [op], [def_acc])
MoveCall readMovej2EAxis(TableArgs& args, const EAxisScriptEnv& env);
// movej_pose2_eaxis(pose, v, a, r, q_near, tool, wobj, scheme_name, epose, eaxis_v, [block], [op], [def_acc])
MoveCall readMovejPose2EAxis(TableArgs& args, const EAxisScriptEnv& env);
// movel_eaxis(p, v, a, r, q_near, tool, wobj, scheme_name, epose, eaxis_v, [block], [op], [def_acc])
MoveCall readMovelEAxis(TableArgs& args, const EAxisScriptEnv& env);
// movec_eaxis(p1, p2, v, a, r, [mode], q_near, tool, wobj, scheme_name, epose, eaxis_v, [block], [op],
//             [def_acc], [arc_rad])
MoveCall readMovecEAxis(TableArgs& args, const EAxisScriptEnv& env);
// move_circle_eaxis(p1, p2, v, a, r, mode, q_near, tool, wobj, scheme_name, epose, eaxis_v, [block], [op],
//                   [def_acc])
MoveCall readMoveCircleEAxis(TableArgs& args, const EAxisScriptEnv& env);

// Bounds of the external-axis moves' arm speeds.
struct EAxisArgBounds {
    // rad/s, the joint moves with schemes: the scripts' own ceiling, as
    // programs have always had it (a little above 225 deg/s, 3.92699082 rad/s,
    // the service's servo ceiling; it is not that bound rounded).
    static constexpr double kMaxJointSpeed = 3.9269925;
};

struct JogEAxisCall {
    std::string name;
    std::int32_t direction = 1;  // 1 positive, any other value negative
    double vel = 0.0;
};
// move_jog_eaxis(name, direction, vel); never blocking. Checked by the
// shared jog operation (jogEAxis) under the scripts' rules: the axis must be
// configured (refused as number 2), the speed finite and at least 0 (4).
JogEAxisCall readMoveJogEAxis(ScriptArgs& args, const EAxisScriptEnv& env);

// move_fixed(tool, wobj, axis, timer, [scheme_name, epose, eaxis_v, block, [op], [def_acc]])
// or move_fixed(tool, wobj, axis, timer, op). The record starts cleared
// (defined_acc true); the short forms are not blocking. The scheme lists go
// through the shared check under SchemeRules::forScriptFixedMove (no name
// compared, no speed range; a value not finite refused as number 5).
MoveCall readMoveFixed(TableArgs& args, const MoveScriptEnv& env);

}  // namespace rc::control
