/*
 * Turns already decoded argument values into force tasks that are ready to submit, or into a
 * refusal with an argument number and a reason. A caller first makes a ForceRules for its channel
 * and passes it with the values. The builders create the task at the start and let the shared
 * checkers write straight into its fields; at the first fault the half-filled task is dropped and
 * the result carries a null task. fillForceDefaults instead fills a task the caller owns. Nothing
 * is submitted or run here.
 */
#include "control/task/force/ForceOperations.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Workcell.h"
#include "control/model/AdmittanceStability.h"
#include "control/model/RobotModel.h"
#include "control/task/NameField.h"

namespace rc::control {

namespace {

constexpr const char* kParameterMismatch = "Parameter mismatch";
constexpr const char* kToolNotFound = "Can not find tcp(";
constexpr const char* kWobjNotFound = "Can not find wobj(";
using v::common::kCartesianAxes;
// As a bound, infinity lets every finite value through the range test of sixFault, while the
// finite test before it still refuses NaN and infinities.
constexpr double kNoBound = std::numeric_limits<double>::infinity();

using Six = std::array<double, kCartesianAxes>;

Six uniform(double bound) {
    Six b;
    b.fill(bound);
    return b;
}

// Six finite values, element i within [-bounds[i], bounds[i]], into `out`;
// else why not, naming the list `name` and the first value at fault
// (counted from 1) with its bound.
std::string sixFault(const std::vector<double>& values, const Six& bounds, const char* name, Six& out) {
    char why[128];
    // The exact count is required before any indexing: five values are not padded and seven are
    // not cut.
    if (values.size() != kCartesianAxes) {
        std::snprintf(why, sizeof why, "%s has %zu values, not %d", name, values.size(), kCartesianAxes);
        return why;
    }
    for (std::size_t i = 0; i < kCartesianAxes; ++i) {
        const double v = values[i];
        // Must stay ahead of the range test: NaN compares false with both bounds and would
        // otherwise pass as in range.
        if (!std::isfinite(v)) {
            std::snprintf(why, sizeof why, "%s[%zu] %.10g is not finite", name, i + 1, v);
            return why;
        }
        // Both ends belong to the range: with a bound of 1000, -1000 and 1000 pass and 1000.5 is
        // refused.
        if (v < -bounds[i] || v > bounds[i]) {
            std::snprintf(why, sizeof why, "%s[%zu] %.10g is outside -%.10g to %.10g", name, i + 1, v, bounds[i],
                          bounds[i]);
            return why;
        }
        // Written as the loop goes, so after a fault at the fourth value `out` already holds three
        // new ones. A caller has to discard it on a fault.
        out[i] = v;
    }
    // The empty string is the success answer; callers test the returned text with empty().
    return {};
}

// The same where the caller words its own reason.
bool readSix(const std::vector<double>& values, const Six& bounds, Six& out) {
    return sixFault(values, bounds, "", out).empty();
}

std::string flagsFault(const std::vector<bool>& flags, const char* name, std::array<bool, kCartesianAxes>& out) {
    if (flags.size() != kCartesianAxes) {
        char why[96];
        std::snprintf(why, sizeof why, "%s has %zu values, not %d", name, flags.size(), kCartesianAxes);
        return why;
    }
    // A std::vector<bool> packs its flags and has no array of bool to copy from, hence element by
    // element. On a wrong count `out` is left untouched.
    for (std::size_t i = 0; i < kCartesianAxes; ++i) out[i] = flags[i];
    return {};
}

// Argument `argument` refused: the service's reason is `why`, a script's
// its plain "Parameter mismatch" (ForceRules::namedReasons).
OperationRefusal refusal(const ForceRules& rules, int argument, std::string why) {
    // The argument number survives on both channels. Five values for ref_ft give the service {2,
    // "ref_ft has 5 values, not 6"} and a script {2, "Parameter mismatch"}.
    return {argument, rules.namedReasons ? std::move(why) : std::string(kParameterMismatch)};
}

// Why `name` does not fit a force task's name field (kNameSize with its
// terminating zero).
template <std::size_t N>
std::string nameFault(const char* argument, const std::string& name) {
    // Called after fitName has turned the name down. A zero byte is looked for first, because the
    // length message would mislead for a short name that holds one.
    char why[96];
    if (name.find('\0') != std::string::npos)
        std::snprintf(why, sizeof why, "%s holds a zero byte", argument);
    else
        std::snprintf(why, sizeof why, "%s of %zu bytes is longer than the %zu a force task holds", argument,
                      name.size(), N - 1);
    return why;
}

// The tool and work object of the cell into the fields the parameter task
// and the guard task share; an empty name leaves its record unset.
template <class FcTask>
OperationRefusal putFrames(FcTask& task, const ForceRules& rules, const std::string& tool, int toolArgument,
                           const std::string& wobj, int wobjArgument) {
    // The tool is settled before the work object, so a refused work object can leave the tool
    // already written in `task`. A name that is not found is worded alike for both channels, while
    // one that does not fit goes through refusal().
    const CellNames& cell = rules.cell;
    if (!tool.empty()) {
        // A cell without a lookup function gives the same refusal as a name the cell does not
        // hold.
        const std::shared_ptr<WorkcellTcp> tcp = cell.tool ? cell.tool(tool) : nullptr;
        if (!tcp) return {toolArgument, kToolNotFound + tool + ")"};
        if (!fitName(task.tcp_name, tool))
            return refusal(rules, toolArgument, nameFault<FcTask::kNameSize>("tool", tool));
        task.tcp_bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
        task.use_tcp = true;
    }
    if (!wobj.empty()) {
        const std::shared_ptr<WorkcellUser> user = cell.wobj ? cell.wobj(wobj) : nullptr;
        if (!user) return {wobjArgument, kWobjNotFound + wobj + ")"};
        if (!fitName(task.wobj_name, wobj))
            return refusal(rules, wobjArgument, nameFault<FcTask::kNameSize>("wobj", wobj));
        task.wobj_bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
        task.use_wobj = true;
    }
    return {};
}

// T occurs only in the result type, so it cannot be deduced and the calls spell it out.
template <class T>
Built<T> refused(OperationRefusal r) {
    return Built<T>{nullptr, std::move(r)};
}

// The gains the parameter task pairs fc_config's damping with.
void takeLawGains(ForceRules& rules) {
    // The gains are copied, so one ForceRules judges its calls by the same numbers even if the
    // model's defaults change afterwards.
    if (const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire)) {
        rules.lawMass = model->motionPara.force_control_para.mass;
        rules.lawStiffness = model->motionPara.force_control_para.stiff;
    }
}

}  // namespace

ForceRules ForceRules::forService() {
    ForceRules rules;
    rules.cell = currentCellNames();
    takeLawGains(rules);
    return rules;
}

ForceRules ForceRules::forScript(CellNames cell) {
    ForceRules rules;
    takeLawGains(rules);
    rules.typeAsFlag = false;
    rules.forcePropertyChecked = false;
    rules.waitAngularCeiling = 6.28;
    rules.namedReasons = false;
    rules.cell = std::move(cell);
    return rules;
}

// Faults are reported in the order of the argument numbers. Argument 7, the type, is taken without
// a check and so has no refusal.
Built<SetForceControlParametersTask> forceConfig(const ForceConfigArgs& args, const ForceRules& rules) {
    using T = SetForceControlParametersTask;
    auto task = std::make_shared<T>();
    std::string why;
    if (!(why = flagsFault(args.direction, "direction", task->direction)).empty())
        return refused<T>(refusal(rules, 1, why));
    if (!(why = sixFault(args.refFt, uniform(ForceLimits::kMaxForce), "ref_ft", task->ref_ft)).empty())
        return refused<T>(refusal(rules, 2, why));
    if (!(why = sixFault(args.damp, uniform(ForceLimits::kMaxDamp), "damp", task->damp)).empty())
        return refused<T>(refusal(rules, 3, why));
    // The parameter task runs a moment's damping by its size (its sign is the direction).
    Six size;
    // A damping of -50 is judged as 50, while task->damp keeps the -50 it was given.
    for (std::size_t i = 0; i < kCartesianAxes; ++i) size[i] = std::fabs(task->damp[i]);
    std::string runaway = admittance::runaway(rules.lawMass, size, rules.lawStiffness);
    // Goes round refusal() on purpose, so that a script too gets the reason from the stability
    // check.
    if (!runaway.empty()) return Built<T>::refused(3, std::move(runaway));
    if (!(why = sixFault(args.maxVel, uniform(ForceLimits::kMaxSpeed), "max_vel", task->max_vel)).empty())
        return refused<T>(refusal(rules, 4, why));
    const OperationRefusal frames = putFrames(*task, rules, args.tool, 5, args.wobj, 6);
    if (!frames.reason.empty()) return Built<T>{nullptr, frames};
    // A type of 7 or -1 is stored as 1 for the service and unchanged for a script.
    task->type = rules.typeAsFlag ? (args.type != 0 ? 1 : 0) : args.type;
    // An absent list keeps what the new task holds. A list that is present but empty is not
    // absent: it has 0 values and is refused as argument 8.
    if (args.deadzone &&
        !(why = sixFault(*args.deadzone, uniform(ForceLimits::kMaxForce), "number_list", task->ft_deadzone)).empty())
        return refused<T>(refusal(rules, 8, why));
    return Built<T>{task, {}};
}

OperationRefusal fillForceDefaults(const ForceDefaultsArgs& args, SetDefaultForceControlParametersTask& task) {
    const struct {
        const std::vector<double>& values;
        double bound;
        SetDefaultForceControlParametersTask::Six& out;
        const char* key;
    } fields[] = {
        {args.mass, kNoBound, task.mass, "mass"},
        {args.damp, ForceLimits::kMaxDamp, task.damp, "damp"},
        {args.stiff, kNoBound, task.stiff, "stiff"},
        {args.maxVel, ForceLimits::kMaxSpeed, task.max_vel, "max_vel"},
        {args.deadzone, ForceLimits::kMaxForce, task.ft_deadzone, "ft_deadzone"},
    };
    // Counts along with the rows of the table, so their order has to match the numbering in
    // ForceDefaultsArgs; a row moved or inserted renumbers the refusals.
    int argument = 1;
    for (const auto& f : fields) {
        if (!readSix(f.values, uniform(f.bound), f.out)) {
            char why[96];
            if (std::isinf(f.bound))
                std::snprintf(why, sizeof why, "\"%s\" is not six finite numbers", f.key);
            else
                std::snprintf(why, sizeof why, "\"%s\" is not six numbers from -%g to %g", f.key, f.bound, f.bound);
            return {argument, why};
        }
        ++argument;
    }
    // Runs after the loop because the law needs mass, damping and stiffness together, all known to
    // be finite. A bad dead zone is therefore reported before damping that does not settle.
    std::string runaway = admittance::runaway(task.mass, task.damp, task.stiff);
    if (!runaway.empty()) return {2, std::move(runaway)};
    return {};
}

Built<EnableFcGuardTask> forceGuard(const ForceGuardArgs& args, const ForceRules& rules) {
    using T = EnableFcGuardTask;
    auto task = std::make_shared<T>();
    std::string why;
    if (!(why = flagsFault(args.direction, "direction", task->direction)).empty())
        return refused<T>(refusal(rules, 1, why));
    // The limits need only be finite: 5000 is accepted here, where forceConfig refuses it.
    if (!(why = sixFault(args.refFt, uniform(kNoBound), "ref_ft", task->ref_ft)).empty())
        return refused<T>(refusal(rules, 2, why));
    const OperationRefusal frames = putFrames(*task, rules, args.tool, 3, args.wobj, 4);
    if (!frames.reason.empty()) return Built<T>{nullptr, frames};
    task->type = rules.typeAsFlag ? (args.type != 0 ? 1 : 0) : args.type;
    // The unsigned cast catches negative values with the same comparison: -1 becomes 4294967295,
    // which is above 1.
    if (rules.forcePropertyChecked && static_cast<std::uint32_t>(args.forceProperty) > 1u) {
        char text[64];
        std::snprintf(text, sizeof text, "force_property %d is neither 0 nor 1", args.forceProperty);
        return refused<T>(refusal(rules, 6, text));
    }
    task->force_property = args.forceProperty;
    return Built<T>{task, {}};
}

Built<FcSetForceValueTask> forceSetValue(const std::vector<bool>& direction, const std::vector<double>& refFt,
                                         const ForceRules& rules) {
    using T = FcSetForceValueTask;
    auto task = std::make_shared<T>();
    std::string why;
    if (!(why = flagsFault(direction, "direction", task->direction)).empty())
        return refused<T>(refusal(rules, 1, why));
    // All six values are checked, also those whose direction is not selected.
    if (!(why = sixFault(refFt, uniform(ForceLimits::kMaxForce), "ref_ft", task->ref_ft)).empty())
        return refused<T>(refusal(rules, 2, why));
    return Built<T>{task, {}};
}

Built<FcWaitConditionTask> forceWait(ForceWaitKind kind, const ForceWaitArgs& args, const ForceRules& rules) {
    using T = FcWaitConditionTask;
    // A position wait keeps this unbounded start; the two branches below narrow it for velocity
    // and force waits.
    Six middleBounds = uniform(kNoBound);
    if (kind == ForceWaitKind::kVelocity) {
        const double linear = ForceLimits::kMaxWaitLinearSpeed;
        const double angular = rules.waitAngularCeiling;
        middleBounds = {linear, linear, linear, angular, angular, angular};
    } else if (kind == ForceWaitKind::kForce) {
        middleBounds = uniform(ForceLimits::kMaxForce);
    }
    auto task = std::make_shared<T>();
    task->type = static_cast<std::uint32_t>(kind);
    std::string why;
    if (!(why = sixFault(args.middle, middleBounds, "middle", task->middle)).empty())
        return refused<T>(refusal(rules, 1, why));
    if (!(why = sixFault(args.range, uniform(kNoBound), "range", task->range)).empty())
        return refused<T>(refusal(rules, 2, why));
    task->absolute = args.absolute;
    task->duration = args.duration;
    task->timeout = args.timeout;
    return Built<T>{task, {}};
}

}  // namespace rc::control
