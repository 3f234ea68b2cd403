#pragma once
// The force-control set-up as operations every channel calls: the
// parameters of the next force-controlled run (fc_config), the force guard
// (fc_guard_act), the re-basing of the flange sensor (fc_force_set_value)
// and the condition waits (fc_wait_pos, fc_wait_vel, fc_wait_ft). The RPC
// service and the script functions decode their own wire form into these
// values, call the same operation and answer its refusal in their own form
// (RPC: 8, with the "Task refused" record naming the method; a script: its
// argument error, numbered by the field's position).
//
// Every list holds six values (one per direction x, y, z, rx, ry, rz) and
// every number is finite; where a value has a bound it lies within plus or
// minus it (ForceLimits). Where the channels are given different rules, the
// difference is a named member of ForceRules.
//
// Threading: any thread; the functions hold no state and take no lock; the
// work-cell lookups are the caller's (CellNames).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/task/OperationResult.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/motion/MotionOperations.h"

namespace rc::control {

// The bounds of the force-control values.
struct ForceLimits {
    // N, N m: reference, dead zone, a force wait's middle and the reading a
    // re-based flange sensor is given. No sensor range is known to the model,
    // so this is the arm's physical bound: a re-base beyond it makes force
    // control and hand teaching chase a force nobody applies.
    static constexpr double kMaxForce = 1000.0;
    static constexpr double kMaxDamp = 10000.0;
    static constexpr double kMaxSpeed = 5.0;            // m/s and rad/s alike
    static constexpr double kMaxWaitLinearSpeed = 5.0;  // m/s
};

// Where the service and the script functions are given different rules;
// the defaults are the service's.
struct ForceRules {
    // The service stores the type of fc_config and fc_guard_act as 1 for
    // every value but 0; scripts store the number as given.
    bool typeAsFlag = true;
    // The service holds the guard's force property to 0 or 1; scripts pass
    // it on.
    bool forcePropertyChecked = true;
    // The angular ceiling of a velocity wait's middle: the service's 2 pi
    // rad/s, the script functions' 6.28.
    double waitAngularCeiling = 6.283185307179586;
    // A list or name at fault: the service's reason names the argument as
    // the service calls it, the value and the rule ("ref_ft[3] 1200 is
    // outside -1000 to 1000", "direction has 5 values, not 6"); a script's
    // is its plain "Parameter mismatch" under the argument's number. A
    // name the cell does not hold, and damping the law cannot settle, are
    // named alike on both.
    bool namedReasons = true;
    // Where tool and work-object names are looked up.
    CellNames cell;
    // The mass and stiffness fc_config's damping is run with: the robot
    // model's force-control defaults when the rules are made (zeros without
    // a model, as the parameter task then stores).
    std::array<double, 6> lawMass{};
    std::array<double, 6> lawStiffness{};

    static ForceRules forService();
    static ForceRules forScript(CellNames cell);
};

// fc_config's values; a refusal's `argument` is the number in the comment.
struct ForceConfigArgs {
    std::vector<bool> direction;                  // 1
    std::vector<double> refFt;                    // 2: N, N m, within kMaxForce
    std::vector<double> damp;                     // 3: within kMaxDamp; settling with the rules' law gains
    std::vector<double> maxVel;                   // 4: m/s, rad/s, within kMaxSpeed
    std::string tool;                             // 5: work-cell name; empty: none
    std::string wobj;                             // 6: work-cell name; empty: none
    std::int32_t type = 0;                        // 7
    std::optional<std::vector<double>> deadzone;  // 8: N, N m, within kMaxForce; none: zeros
};
Built<SetForceControlParametersTask> forceConfig(const ForceConfigArgs& args, const ForceRules& rules);

// setDefaultForceControlParameters' values: the defaults hand teaching and
// force control scale by their levels; a refusal's `argument` is the number
// in the comment. A list holds six values; the request reader gives an
// absent one as six zeros. The fields fc_config also takes keep its bounds,
// so that a default is refused where the script refuses the same value; the
// law itself guards mass and damping below its floor (a mass of 0 is its 1).
// Mass, damping and stiffness together must let the admittance law settle
// (model/AdmittanceStability), else the refusal names the axis (argument 2).
struct ForceDefaultsArgs {
    std::vector<double> mass;      // 1: kg, kg m2; finite
    std::vector<double> damp;      // 2: within kMaxDamp
    std::vector<double> stiff;     // 3: finite
    std::vector<double> maxVel;    // 4: m/s, rad/s, within kMaxSpeed
    std::vector<double> deadzone;  // 5: N, N m, within kMaxForce
};
// The values into `task`, or the refusal naming the field and its bound;
// `task` is not to be used after a refusal.
OperationRefusal fillForceDefaults(const ForceDefaultsArgs& args, SetDefaultForceControlParametersTask& task);

// fc_guard_act's values (the limits have no bound).
struct ForceGuardArgs {
    std::vector<bool> direction;     // 1
    std::vector<double> refFt;       // 2: N, N m
    std::string tool;                // 3
    std::string wobj;                // 4
    std::int32_t type = 0;           // 5
    std::int32_t forceProperty = 0;  // 6: see ForceRules::forcePropertyChecked
};
Built<EnableFcGuardTask> forceGuard(const ForceGuardArgs& args, const ForceRules& rules);

// fc_force_set_value (and the page's fcSetForceValue): 1 the selections,
// 2 the values the selected components are to read (N, N m, within
// kMaxForce).
Built<FcSetForceValueTask> forceSetValue(const std::vector<bool>& direction, const std::vector<double>& refFt,
                                         const ForceRules& rules);

// A condition wait's values: 1 the middle (a position wait's without bound,
// a velocity wait's within kMaxWaitLinearSpeed and the rules' angular
// ceiling, a force wait's within kMaxForce), 2 the range (no bound), the
// duration and the time-out in ms.
struct ForceWaitArgs {
    std::vector<double> middle;
    std::vector<double> range;
    bool absolute = false;
    double duration = 0.0;
    double timeout = 0.0;
};
Built<FcWaitConditionTask> forceWait(ForceWaitKind kind, const ForceWaitArgs& args, const ForceRules& rules);

}  // namespace rc::control
