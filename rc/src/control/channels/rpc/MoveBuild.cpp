/*
 * Turns the arguments of a move call into the values, rules and checks that the shared move
 * operations take. The rules builders start from the service's own rule set and replace just the
 * names, so a refusal speaks in the client's words while the limits stay the service's.
 * speedsRefusal tests the rates and lets outside word the failure; both read an upper bound of 0
 * as none. An empty text, or a record with an empty reason, means success.
 */
#include "control/channels/rpc/MoveBuild.h"

#include <cmath>
#include <cstdio>



namespace rc::rpc::movebuild {

using namespace rc::control;

namespace {

// Closed bounds given in degrees reach the client as radians it computed
// in its own order of operations: a relative slack of a few ulps keeps
// 500 * (pi / 180) and 500 * pi / 180 both inside.
constexpr double kBoundSlack = 1e-12;

// Written so that NaN fails every bound.
bool within(double x, double lo, double hi, bool loOpen) {
    // The slack widens a positive closed bound; a bound of 0 stays exact. An open bound gets no
    // slack, so x equal to lo is refused.
    const bool aboveLo = loOpen ? x > lo : x >= lo * (1.0 - kBoundSlack);
    // Without an upper bound infinity would pass the lower test, so isfinite has to stop it.
    const bool belowHi = hi > 0.0 ? x <= hi * (1.0 + kBoundSlack) : std::isfinite(x);
    return aboveLo && belowHi;
}

}  // namespace

// Words a failure the caller has already found; it does not test whether x is in bounds. For
// example r = -0.5 with lo 0 and hi 0 gives "r -0.5 is below 0 m".
std::string outside(const char* name, double x, double lo, double hi, bool loOpen, const char* unit) {
    char text[160];
    if (!std::isfinite(x))
        std::snprintf(text, sizeof text, "%s is not finite", name);
    else if (hi > 0.0)
        std::snprintf(text, sizeof text, loOpen ? "%s %g is outside %g (excluded) to %g %s" : "%s %g is outside %g..%g %s",
                      name, x, lo, hi, unit);
    else
        std::snprintf(text, sizeof text, loOpen ? "%s %g is not above %g %s" : "%s %g is below %g %s", name, x, lo,
                      unit);
    return text;
}

// Checks v, then a, then r, and reports only the first that fails.
std::string speedsRefusal(const SpeedBounds& b, const RateNames& names, double v, double a, double r) {
    if (!within(v, b.vMin, b.vMax, b.vOpen)) return outside(names.v, v, b.vMin, b.vMax, b.vOpen, names.vUnit);
    if (!within(a, b.aMin, b.aMax, b.aOpen)) return outside(names.a, a, b.aMin, b.aMax, b.aOpen, names.aUnit);
    // The test is negated so that a NaN radius is refused too. The bounds 0, 0 passed on select
    // the "is below" wording.
    if (!(r >= 0.0 && std::isfinite(r))) return outside(names.r, r, 0.0, 0.0, false, "m");
    return {};
}

// Fields not set here, such as qNear, via, mode, arcRad and circle, keep the defaults of
// PlannedMoveArgs until a caller fills them.
PlannedMoveArgs plannedArgs(const std::vector<double>& target, double v, double a, double r, const std::string& tool,
                            const std::string& wobj, const Op& op, bool defAcc) {
    PlannedMoveArgs args;
    args.target = target;
    args.v = v;
    args.a = a;
    args.r = r;
    args.tool = tool;
    args.wobj = wobj;
    convert_data(args.op, op);
    args.definedAcc = defAcc;
    return args;
}

MoveRules serviceRules(const char* target, const char* radius) {
    MoveRules rules = MoveRules::forService();
    PlannedMoveNames names;
    names.target = target;
    names.r = radius;
    names.via = "p1";
    names.points = "pose_list";
    rules.names = names;
    return rules;
}

SpeedMoveRules speedRules(const char* speeds) {
    SpeedMoveRules rules = SpeedMoveRules::forService();
    rules.names = SpeedMoveNames{speeds, "a"};
    return rules;
}

JogRules jogRules() {
    JogRules rules = JogRules::forService();
    rules.names = JogNames{};
    return rules;
}

EAxisJogRules eaxisJogRules() {
    EAxisJogRules rules = EAxisJogRules::forService();
    rules.names = EAxisJogNames{};
    return rules;
}

SpiralRules spiralRules() {
    SpiralRules rules = SpiralRules::forService();
    SpiralNames names;
    names.centre = "p1";
    names.target = "p2";
    names.v = "v";
    names.a = "a";
    rules.names = names;
    return rules;
}

SchemeRules schemeRules(const char* speeds) {
    SchemeRules rules = SchemeRules::forService();
    SchemeNames names;
    names.speeds = speeds;
    rules.names = names;
    return rules;
}

// Both lookups read one `cell`, so tool and work object are resolved against the same names. A
// tool that fails returns before the work object is looked up.
OperationRefusal framesStep(MoveData& d, const std::string& tool, const std::string& wobj) {
    const CellNames cell = currentCellNames();
    if (OperationRefusal r = toolByName(cell, tool, kMoveTool, d.tcp, d.use_tcp); !r.reason.empty()) return r;
    return wobjByName(cell, wobj, kMoveWobj, d.wobj, d.use_wobj);
}

}  // namespace rc::rpc::movebuild
