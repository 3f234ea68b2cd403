#include "control/channels/rpc/MoveBuild.h"

#include <cmath>

#include "common/CartesianAxes.h"


namespace rc::rpc::movebuild {

using namespace rc::control;

namespace {

// Closed bounds given in degrees reach the client as radians it computed
// in its own order of operations: a relative slack of a few ulps keeps
// 500 * (pi / 180) and 500 * pi / 180 both inside.
constexpr double kBoundSlack = 1e-12;

// Written so that NaN fails every bound.
bool within(double x, double lo, double hi, bool loOpen) {
    const bool aboveLo = loOpen ? x > lo : x >= lo * (1.0 - kBoundSlack);
    const bool belowHi = hi > 0.0 ? x <= hi * (1.0 + kBoundSlack) : std::isfinite(x);
    return aboveLo && belowHi;
}

}  // namespace

bool speedsValid(const SpeedBounds& b, double v, double a, double r) {
    return within(v, b.vMin, b.vMax, b.vOpen) && within(a, b.aMin, b.aMax, b.aOpen) && r >= 0.0 && std::isfinite(r);
}

bool poseValid(const std::vector<double>& p) {
    if (p.size() != v::common::kCartesianAxes) return false;
    for (double x : p)
        if (!std::isfinite(x)) return false;
    return true;
}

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

bool toolStep(MoveData& d, const std::string& name) {
    return toolByName(currentCellNames(), name, kMoveTool, d.tcp, d.use_tcp).reason.empty();
}

bool wobjStep(MoveData& d, const std::string& name) {
    return wobjByName(currentCellNames(), name, kMoveWobj, d.wobj, d.use_wobj).reason.empty();
}

}  // namespace rc::rpc::movebuild
