/*
 * Turns the argument values of a motion command into a filled task, or into a refusal that carries
 * the argument's index and a reason. Builders such as movej, servo and spiral create the task and
 * hand it to a fill function, which checks the arguments against a rules object and writes the
 * record. The rules objects come from forService, forScript and forWebsocket and hold what differs
 * between the channels: value counts, ranges, the speed ratio and the lookups of names. An empty
 * reason means success, so callers test the reason and not the argument index. Some fill functions
 * refuse after they have begun to write, so a refused record must be dropped, as buildWith does.
 */
#include "control/task/motion/MotionOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/RealtimeControlInterface.h"
#include "control/task/motion/RelativeMoveBias.h"

namespace rc::control {

namespace {

constexpr const char* kParameterMismatch = "Parameter mismatch";
// The name and a closing bracket are appended, so an unknown tool grip is refused with "Can not
// find tcp(grip)".
constexpr const char* kToolNotFound = "Can not find tcp(";
constexpr const char* kWobjNotFound = "Can not find wobj(";
// Marks an interval without an upper end. The code compares with it for equality, to leave such an
// end unwidened and to choose the wording of a refusal.
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
// A closed bound's relative slack where the rules allow it (a few ulps).
constexpr double kBoundSlack = 1e-12;

// One interval; a value must also be finite. `slack` widens the closed ends.
struct Interval {
    double low;
    // True leaves `low` itself out. The upper end has no such flag: `high` is part of the
    // interval.
    bool lowOpen;
    double high;

    // The slack is relative: an upper end of 100 becomes 100.0000000001, so a limit that was
    // rounded on its way here still passes. A low end of 0 is not widened, so an open interval
    // from 0 still refuses 0 with slack on.
    bool holds(double x, bool slack) const {
        // Needed for infinity as well as NaN: against an upper end of kNoLimit the comparison x <=
        // hi alone would accept an infinite value.
        if (!std::isfinite(x)) return false;
        const double lo = slack && low > 0.0 ? low * (1.0 - kBoundSlack) : low;
        const double hi = slack && high != kNoLimit ? high * (1.0 + kBoundSlack) : high;
        return (lowOpen ? x > lo : x >= lo) && x <= hi;
    }
};

// The two pose kinds count as joint moves too, although their target is a pose. The rotation check
// and the trigger check rely on that; what takes frames is decided by takesFrames instead.
bool jointKind(PlannedMoveKind kind) {
    return kind == PlannedMoveKind::kPercentJoint || kind == PlannedMoveKind::kAbsoluteJoint ||
           kind == PlannedMoveKind::kPercentJointPose || kind == PlannedMoveKind::kAbsoluteJointPose;
}

bool percentKind(PlannedMoveKind kind) {
    return kind == PlannedMoveKind::kPercentJoint || kind == PlannedMoveKind::kPercentJointPose;
}

// Together with percentKind this splits the joint kinds without overlap. A kind that is in neither
// is treated as Cartesian, with its speed in m/s.
bool absoluteJointKind(PlannedMoveKind kind) {
    return kind == PlannedMoveKind::kAbsoluteJoint || kind == PlannedMoveKind::kAbsoluteJointPose;
}

// The order of the cases must match speedUnit, or a refusal would print a limit with the wrong
// unit.
Interval speedInterval(PlannedMoveKind kind, const MoveRules& rules) {
    if (percentKind(kind)) {
        return rules.percentSpeedFromHundredth ? Interval{MoveLimits::kMinScriptPercent, false, MoveLimits::kMaxPercent}
                                               : Interval{0.0, true, MoveLimits::kMaxPercent};
    }
    if (absoluteJointKind(kind)) {
        // A ceiling of 0 or less in the rules stands for the general joint speed limit.
        const double ceiling = rules.jointSpeedCeiling > 0.0 ? rules.jointSpeedCeiling : MoveLimits::kMaxJointSpeed;
        return Interval{MoveLimits::kMinJointSpeed, false, ceiling};
    }
    return Interval{MoveLimits::kMinCartesian, false, MoveLimits::kMaxCartSpeed};
}

// Only the percent kinds have an upper end here; a joint or Cartesian acceleration is bounded from
// below alone.
Interval accInterval(PlannedMoveKind kind) {
    if (percentKind(kind)) return Interval{0.0, true, MoveLimits::kMaxPercent};
    if (absoluteJointKind(kind)) return Interval{MoveLimits::kMinJointAcc, false, kNoLimit};
    return Interval{MoveLimits::kMinCartesian, false, kNoLimit};
}

// Both limits count as inside. NaN fails both comparisons and so comes out as not within the turn.
bool withinTurn(double x) { return x >= -MoveLimits::kJointLimit && x <= MoveLimits::kJointLimit; }

OperationRefusal mismatch(int argument) { return OperationRefusal{argument, kParameterMismatch}; }

// A refusal whose reason says what is wrong with the value, in the words
// of the field a caller sent; every channel passes it on as it is.
__attribute__((format(printf, 2, 3))) OperationRefusal named(int argument, const char* format, ...) {
    // vsnprintf ends the text with a zero and cuts it at 159 characters, so a long name shortens
    // the reason and cannot overrun the buffer. The format attribute above lets the compiler
    // compare a literal format with its values.
    char text[160];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return OperationRefusal{argument, text};
}

// The refusals of a move whose rules may hold the channel's names: with
// them the value and the rule it breaks, without them the bare parameter
// error.
class ChannelRefusal {
public:
    explicit ChannelRefusal(bool namesGiven) : namesGiven_(namesGiven) {}

    // The format is a parameter here, so the compiler cannot match it with the values as it does
    // for direct calls of named. The caller must pair them: %zu with a std::size_t, %s with a C
    // string, never a std::string.
    template <class... Values>
    OperationRefusal operator()(int argument, const char* format, Values... values) const {
        return namesGiven_ ? named(argument, format, values...) : mismatch(argument);
    }

    // A value outside `in` (in `unit`) or not finite.
    OperationRefusal outside(int argument, const char* name, double x, const Interval& in, const char* unit) const {
        // Call this after holds has failed, since it does not test the range again. Values that
        // are not finite come first because comparing them with a limit in words would tell the
        // caller nothing.
        if (!std::isfinite(x)) return (*this)(argument, "%s is not finite", name);
        // Without an upper end just the lower one is printed. A speed of -1 called vel in an
        // external axis jog gives "vel -1 is below 0 m/s or rad/s".
        if (in.high == kNoLimit)
            return in.lowOpen ? (*this)(argument, "%s %g is not above %g %s", name, x, in.low, unit)
                              : (*this)(argument, "%s %g is below %g %s", name, x, in.low, unit);
        // "(excluded)" tells the caller that the lower end itself is refused, which the plain
        // low..high form would hide.
        return in.lowOpen ? (*this)(argument, "%s %g is outside %g (excluded) to %g %s", name, x, in.low, in.high, unit)
                          : (*this)(argument, "%s %g is outside %g..%g %s", name, x, in.low, in.high, unit);
    }

    // Six finite values, else why not.
    OperationRefusal pose(int argument, const char* name, const std::vector<double>& p) const {
        // copyPose and biasPoseOf index without a check, so they depend on this count having been
        // tested first.
        if (p.size() != MoveData::kPoseCount)
            return (*this)(argument, "%s has %zu values, not %zu", name, p.size(), MoveData::kPoseCount);
        // Values are counted from 1 in the text: index 0 is reported as value 1.
        for (std::size_t i = 0; i < p.size(); ++i)
            if (!std::isfinite(p[i])) return (*this)(argument, "%s value %zu is not finite", name, i + 1);
        return {};
    }

private:
    bool namesGiven_;
};

// A kind's table of names: the channel's, else the defaults (which only
// shape texts no one reads: without a table the reason is the bare error).
template <class Names>
Names namesOf(const std::optional<Names>& names) {
    return names.value_or(Names{});
}

// Joins the refusal with the name table of the planned moves, so that a check gets both from one
// object. The table is a copy inside this object; a reference from names() must not outlive it.
class PlannedRefusal : public ChannelRefusal {
public:
    explicit PlannedRefusal(const MoveRules& rules)
        : ChannelRefusal(rules.names.has_value()), names_(namesOf(rules.names)) {}

    const PlannedMoveNames& names() const { return names_; }

private:
    PlannedMoveNames names_;
};

// Makes the same case split as speedInterval and must be changed together with it.
const char* speedUnit(PlannedMoveKind kind) {
    return percentKind(kind) ? "%" : absoluteJointKind(kind) ? "rad/s" : "m/s";
}

// The counterpart for accInterval, with the same three cases.
const char* accUnit(PlannedMoveKind kind) {
    return percentKind(kind) ? "%" : absoluteJointKind(kind) ? "rad/s^2" : "m/s^2";
}

// Runs before fillPlannedMove writes anything. The copies made there are unchecked, so the counts
// accepted here are what keeps them within the record.
OperationRefusal checkTarget(PlannedMoveKind kind, const PlannedMoveArgs& args, const MoveRules& rules) {
    const PlannedRefusal refuse(rules);
    const PlannedMoveNames& n = refuse.names();
    if (kind == PlannedMoveKind::kPercentJoint || kind == PlannedMoveKind::kAbsoluteJoint) {
        // A fewest count of 0 means that the number must match exactly. The websocket rules set
        // both ends: an arm with 6 joints takes from 6 up to kJointCount values.
        const std::size_t fewest = rules.fewestTargetJoints > 0 ? rules.fewestTargetJoints : rules.targetJoints;
        const std::size_t count = args.target.size();
        // targetJoints is 0 when forService finds no positive joint count, and then every joint
        // target is refused, even an empty one. The comparison with kJointCount limits what the
        // later copy into target_pos can write.
        if (rules.targetJoints == 0 || rules.targetJoints > MoveData::kJointCount || count < fewest ||
            count > rules.targetJoints)
            return fewest == rules.targetJoints
                       ? refuse(kMoveTarget, "%s has %zu values, not %zu", n.target, count, rules.targetJoints)
                       : refuse(kMoveTarget, "%s has %zu values, not %zu to %zu", n.target, count, fewest,
                                rules.targetJoints);
        for (std::size_t j = 0; j < count; ++j) {
            const double q = args.target[j];
            // A reach above 0 takes the place of the turn rule; the two are not applied together.
            // The limit itself is already refused.
            if (rules.jointTargetReach > 0.0) {
                // The negated comparison also catches NaN and infinity, so this branch needs no
                // separate test for finite values.
                if (!(std::fabs(q) < rules.jointTargetReach))
                    return refuse(kMoveTarget, "%s value %zu (%g) is not inside +-%g rad", n.target, j + 1, q,
                                  rules.jointTargetReach);
            } else if (!std::isfinite(q)) {
                return refuse(kMoveTarget, "%s value %zu is not finite", n.target, j + 1);
            } else if (rules.jointsWithinTurn && !withinTurn(q)) {
                return refuse(kMoveTarget, "%s value %zu (%g) is beyond -2 pi..2 pi", n.target, j + 1, q);
            }
        }
        return {};
    }
    // A spline is described by its points alone; target and via are not looked at. An empty list
    // with no triggers passes this check.
    if (kind == PlannedMoveKind::kSpline) {
        if (args.points.size() > kMaxSplinePoints)
            return refuse(kMovePoints, "%s has %zu points, more than the %zu a spline holds", n.points,
                          args.points.size(), kMaxSplinePoints);
        // Point i and trigger i belong together by index, so the two lists must have the same
        // length.
        if (args.pointOps.size() != args.points.size())
            return refuse(kMovePoints, "%s has %zu points but %zu triggers", n.points, args.points.size(),
                          args.pointOps.size());
        for (std::size_t i = 0; i < args.points.size(); ++i)
            for (std::size_t k = 0; k < args.points[i].size(); ++k)
                if (!std::isfinite(args.points[i][k]))
                    return refuse(kMovePoints, "%s point %zu value %zu is not finite", n.points, i + 1, k + 1);
        return {};
    }
    // The via pose is tested before the target, so when both are wrong the refusal names the via
    // pose.
    if (kind == PlannedMoveKind::kArc)
        if (OperationRefusal r = refuse.pose(kMoveVia, n.via, args.via); !r.reason.empty()) return r;
    if (OperationRefusal r = refuse.pose(kMoveTarget, n.target, args.target); !r.reason.empty()) return r;
    // Starts at index 3 because the first three values are lengths and the turn limit is meant for
    // the rotations. Plain joint targets have already returned above, so this concerns the two
    // joint kinds with a pose target.
    if (rules.rotationsWithinTurn && jointKind(kind)) {
        for (std::size_t i = 3; i < MoveData::kPoseCount; ++i)
            if (!withinTurn(args.target[i]))
                return refuse(kMoveTarget, "%s value %zu (%g) is beyond -2 pi..2 pi", n.target, i + 1,
                              args.target[i]);
    }
    return {};
}

// For the two kinds left out, the tool, the work object and the near joints are not read at all,
// so an unknown tool name does not refuse a movej.
bool takesFrames(PlannedMoveKind kind) {
    return kind != PlannedMoveKind::kPercentJoint && kind != PlannedMoveKind::kAbsoluteJoint;
}

// `from` must hold at least kPoseCount values; checkTarget has made sure of that before
// fillPlannedMove calls this.
void copyPose(const std::vector<double>& from, MovePose& to) {
    for (std::size_t i = 0; i < MoveData::kPoseCount; ++i) to[i] = from[i];
}

// A new task of class T filled by `fill` (given the task's move record, or
// the task itself where it has none).
template <class T, class Fill>
Built<T> buildWith(Fill fill) {
    auto task = std::make_shared<T>();
    OperationRefusal refusal;
    // The choice is made at compile time from the parameter type of `fill`, and the other branch
    // is not instantiated. That is why a task without getData() can be built here too. For the
    // first branch getData() must give a reference to the task's own record, or the filled values
    // would be lost.
    if constexpr (std::is_invocable_v<Fill, MoveData&>)
        refusal = fill(task->getData());
    else
        refusal = fill(*task);
    // On a refusal the half-filled task is released with the local pointer and the caller gets
    // just the argument and the reason.
    if (!refusal.reason.empty()) return Built<T>::refused(refusal.argument, std::move(refusal.reason));
    return Built<T>{std::move(task), {}};
}

// Nothing here checks that T and `kind` belong together; the public builders below pair them.
template <class T>
Built<T> buildMove(PlannedMoveKind kind, const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildWith<T>([&](MoveData& d) { return fillPlannedMove(kind, args, rules, d); });
}

template <class T>
Built<T> buildRelative(RelativeFrame frame, bool twoPoses, const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildWith<T>([&](MoveData& d) { return fillRelativeMove(frame, twoPoses, args, rules, d); });
}

// The tool and work object given under an empty name, where the rules look
// such names up: used when the cell gives one.
void emptyNamedFrames(const CellNames& cell, const PlannedMoveArgs& args, MoveData& data) {
    // A cell that has nothing under the empty name is no refusal: the flag stays as toolByName
    // left it, false. The null test on the lookup allows rules that come without one.
    if (args.tool.empty() && cell.tool) {
        if (const std::shared_ptr<WorkcellTcp> tcp = cell.tool(args.tool)) {
            data.tcp.setName(args.tool);
            toolValuesOf(*tcp, data.tcp);
            data.use_tcp = true;
        }
    }
    if (args.wobj.empty() && cell.wobj) {
        if (const std::shared_ptr<WorkcellUser> user = cell.wobj(args.wobj)) {
            data.wobj.setName(args.wobj);
            wobjValuesOf(*user, data.wobj);
            data.use_wobj = true;
        }
    }
}

// `p` must have as many values as a BiasPose. fillRelativeMove checks both poses before it calls
// this.
BiasPose biasPoseOf(const std::vector<double>& p) {
    BiasPose out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i];
    return out;
}

}  // namespace

// Sets the lookup alone; the other rules keep the defaults of the type.
SchemeRules SchemeRules::forService() {
    SchemeRules rules;
    rules.configured = configuredSchemes();
    return rules;
}

// While names are compared, an empty `configured` function does not switch the check off:
// fillSchemes then refuses every scheme.
SchemeRules SchemeRules::forScript(std::function<bool(const std::string&)> configured) {
    SchemeRules rules;
    rules.schemeRequired = false;
    rules.zeroSpeedIsAxisOwn = true;
    rules.configured = std::move(configured);
    return rules;
}

// With names not compared and speeds not bounded no lookup is needed. The counts and the test for
// finite values in fillSchemes still apply.
SchemeRules SchemeRules::forScriptFixedMove() {
    SchemeRules rules;
    rules.schemeRequired = false;
    rules.zeroSpeedIsAxisOwn = true;
    rules.namesCompared = false;
    rules.speedsBounded = false;
    return rules;
}

// Differs from the fixed move of a script in the row length alone: a row may hold from none to six
// values, and the rest of it is stored as zeros.
SchemeRules SchemeRules::forWebsocket() {
    SchemeRules rules = forScriptFixedMove();
    rules.rowsUpToSixValues = true;
    return rules;
}

// The function captures nothing and fetches the document anew at each call, so it answers from the
// configuration present at that moment. Without a file system or a document no scheme counts as
// configured.
std::function<bool(const std::string&)> configuredSchemes() {
    return [](const std::string& name) {
        const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
        const std::shared_ptr<EAxisSchemeConfig> document = fs ? fs->getEAxisSchemeConfig() : nullptr;
        return document && document->findEAxisScheme(name);
    };
}

// `args` is taken by value so that the names and speeds can be moved into the record at the end.
// All checks come before the first write, so a refusal leaves `data` as it was.
OperationRefusal fillSchemes(SchemeArgs args, const SchemeRules& rules, MoveData& data) {
    constexpr std::size_t kSchemeAxes = 3;
    const ChannelRefusal refuse(rules.names.has_value());
    const SchemeNames nm = namesOf(rules.names);
    const std::size_t n = args.names.size();
    if (n > MoveData::kMaxSchemes)
        return refuse(0, "%s has %zu schemes, more than %zu", nm.names, n, MoveData::kMaxSchemes);
    if (rules.schemeRequired && n == 0) return refuse(0, "%s names no scheme", nm.names);
    // names, targets and speeds are parallel lists: entry i of each describes scheme i. The loop
    // below indexes all three with one counter and relies on these two tests.
    if (args.targets.size() != n)
        return refuse(0, "%s has %zu rows for %zu schemes", nm.targets, args.targets.size(), n);
    if (args.speeds.size() != n)
        return refuse(0, "%s has %zu speeds for %zu schemes", nm.speeds, args.speeds.size(), n);
    // Where a speed of 0 stands for the axis's own speed, it must pass the bound and reach the
    // record as 0. Negative speeds are still refused while speeds are bounded.
    const double slowest = rules.zeroSpeedIsAxisOwn ? 0.0 : SchemeRules::kMinSchemeSpeed;
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double>& t = args.targets[i];
        if (rules.namesCompared && args.names[i].empty())
            return refuse(0, "%s value %zu is empty", nm.names, i + 1);
        // The name is the peer's: printed at most 31 characters of it.
        if (rules.namesCompared && (!rules.configured || !rules.configured(args.names[i])))
            return refuse(0, "%s value %zu (%.31s) is no configured scheme", nm.names, i + 1, args.names[i].c_str());
        // This limit also keeps the std::copy into the fixed-size row below within bounds.
        if (rules.rowsUpToSixValues && t.size() > MoveData::kPoseCount)
            return refuse(0, "%s row %zu has %zu values, more than %zu", nm.targets, i + 1, t.size(),
                          MoveData::kPoseCount);
        if (!rules.rowsUpToSixValues && t.size() != kSchemeAxes)
            return refuse(0, "%s row %zu has %zu values, not %zu", nm.targets, i + 1, t.size(), kSchemeAxes);
        for (std::size_t k = 0; k < t.size(); ++k)
            if (!std::isfinite(t[k])) return refuse(0, "%s row %zu value %zu is not finite", nm.targets, i + 1, k + 1);
        if (!std::isfinite(args.speeds[i])) return refuse(0, "%s value %zu is not finite", nm.speeds, i + 1);
        if (rules.speedsBounded && !(args.speeds[i] >= slowest))
            return refuse(0, "%s value %zu (%g) is below %g m/s or rad/s", nm.speeds, i + 1, args.speeds[i], slowest);
    }
    data.eaxis_scheme_name = std::move(args.names);
    // Rows are appended below, so without this a record filled a second time would keep its old
    // rows and no longer line up with the names.
    data.eaxis_pos.clear();
    for (const std::vector<double>& t : args.targets) {
        // Starts as zeros, so a row 1, 2, 3 is stored as 1, 2, 3 followed by zeros.
        MovePose row{};
        std::copy(t.begin(), t.end(), row.begin());
        data.eaxis_pos.push_back(row);
    }
    data.eaxis_vel = std::move(args.speeds);
    return {};
}

EAxisJogRules EAxisJogRules::forService() { return EAxisJogRules{}; }

// An empty function leaves the name unchecked in jogEAxis. This is the opposite of SchemeRules,
// where a missing lookup refuses the name.
EAxisJogRules EAxisJogRules::forScript(std::function<bool(const std::string&)> axisConfigured) {
    EAxisJogRules rules;
    rules.axisConfigured = std::move(axisConfigured);
    return rules;
}

Built<MoveJogEAxisTask> jogEAxis(const EAxisJogArgs& args, const EAxisJogRules& rules) {
    const ChannelRefusal refuse(rules.names.has_value());
    const EAxisJogNames n = namesOf(rules.names);
    auto refused = [](OperationRefusal r) { return Built<MoveJogEAxisTask>::refused(r.argument, std::move(r.reason)); };
    if (args.name.empty()) return refused(refuse(kEAxisJogName, "%s is empty", n.name));
    if (rules.axisConfigured && !rules.axisConfigured(args.name))
        return refused(refuse(kEAxisJogName, "%s %s is no configured external axis", n.name, args.name.c_str()));
    // A speed of 0 is accepted. The test for finite values is needed for infinity, which passes
    // the comparison; NaN fails both.
    if (!std::isfinite(args.vel) || !(args.vel >= 0.0))
        return refused(refuse.outside(kEAxisJogSpeed, n.vel, args.vel, Interval{0.0, false, kNoLimit}, "m/s or rad/s"));
    auto task = std::make_shared<MoveJogEAxisTask>();
    task->name = args.name;
    task->jog_direction = args.direction;
    task->vel = args.vel;
    task->b_link = false;
    return Built<MoveJogEAxisTask>{task, {}};
}

// Both functions fetch the workcell when they are called, so a name is resolved against the cell
// in force at that moment and not the one present when the rules were made. Without a workcell a
// name is simply not found, which ends in the same refusal as an unknown one.
CellNames currentCellNames() {
    CellNames cell;
    cell.tool = [](const std::string& name) -> std::shared_ptr<WorkcellTcp> {
        const std::shared_ptr<Workcell> workcell = FileSystem::getInstance()->getWorkcell();
        return workcell ? workcell->findCoordTcp(name) : nullptr;
    };
    cell.wobj = [](const std::string& name) -> std::shared_ptr<WorkcellUser> {
        const std::shared_ptr<Workcell> workcell = FileSystem::getInstance()->getWorkcell();
        return workcell ? workcell->findCoordUser(name) : nullptr;
    };
    return cell;
}

MoveRules MoveRules::forService() {
    MoveRules rules;
    const int joints = GlobalValue::s_joint_count.load();
    // The sign is tested before the cast because a negative int would turn into a huge size. With
    // 0, joint targets are refused and near joints are ignored.
    rules.targetJoints = joints > 0 ? static_cast<std::size_t>(joints) : 0;
    rules.jointCount = rules.targetJoints;
    rules.cell = currentCellNames();
    return rules;
}

// The number of target values is fixed here whatever the arm has; `jointCount` decides only
// whether the near joints are taken. The speed ratio is applied after the range check, so a speed
// of 50 at ratio 0.5 is judged as 50 and stored as 25.
MoveRules MoveRules::forScript(double speedRatio, int jointCount, CellNames cell) {
    MoveRules rules;
    rules.targetJoints = MoveData::kPoseCount;
    rules.jointCount = jointCount > 0 ? static_cast<std::size_t>(jointCount) : 0;
    rules.speedRatio = speedRatio;
    rules.percentSpeedFromHundredth = true;
    rules.accCheckedWhenDefined = false;
    rules.percentJointAccChecked = false;
    rules.definedAccTakesFullPercent = true;
    rules.rotationsWithinTurn = true;
    rules.refuseKindTwoTriggers = true;
    rules.closedBoundSlack = false;
    rules.cell = std::move(cell);
    return rules;
}

// Speed, radius and acceleration are passed on as sent, because one flag switches off all three
// checks. Near joints are used when they come as a full set of kJointCount values, not as the
// arm's own number.
MoveRules MoveRules::forWebsocket(CellNames cell) {
    MoveRules rules;
    rules.targetJoints = MoveData::kJointCount;
    const int joints = GlobalValue::s_joint_count.load();
    // Without a known joint count the standard arm's number is the least accepted.
    rules.fewestTargetJoints = static_cast<std::size_t>(joints > 0 ? joints : v::common::kArmJoints);
    rules.jointCount = MoveData::kJointCount;
    rules.jointsWithinTurn = false;
    rules.ratesAndRadiusChecked = false;
    rules.emptyNamesLookedUp = true;
    rules.cell = std::move(cell);
    return rules;
}

namespace {

// Why `name` does not fit a task's name field of `fieldSize` bytes (the
// last one the terminating zero) when setName refused it.
OperationRefusal unfitName(int argument, const char* what, const std::string& name, std::size_t fieldSize) {
    // Tested first because a name with a zero byte may well be short enough, and a complaint about
    // its length would mislead. The length printed below excludes the terminating zero: a field of
    // 32 bytes holds 31.
    if (name.find('\0') != std::string::npos) return named(argument, "%s name holds a zero byte", what);
    return named(argument, "%s name of %zu bytes is longer than the %zu the task holds", what, name.size(),
                 fieldSize - 1);
}

}  // namespace

// An empty name is a success that leaves `out` untouched and `used` false. `used` becomes true as
// the last step, so after a refusal it is still false. A missing lookup counts as a name that was
// not found.
OperationRefusal toolByName(const CellNames& cell, const std::string& name, int argument, Tool& out, bool& used) {
    used = false;
    if (name.empty()) return {};
    const std::shared_ptr<WorkcellTcp> tcp = cell.tool ? cell.tool(name) : nullptr;
    if (!tcp) return OperationRefusal{argument, kToolNotFound + name + ")"};
    // A name that does not fit the record's field is refused rather than
    // cut to another name.
    if (!out.setName(name)) return unfitName(argument, "tool", name, Tool::kNameSize);
    toolValuesOf(*tcp, out);
    used = true;
    return {};
}

// Takes over the values, not the cell's object, so the record does not depend on the cell
// afterwards. The bias is position first, then roll, pitch and yaw.
void toolValuesOf(const WorkcellTcp& tcp, Tool& out) {
    out.bias = {tcp.xyz[0], tcp.xyz[1], tcp.xyz[2], tcp.rpy[0], tcp.rpy[1], tcp.rpy[2]};
    out.mass = tcp.mass;
    out.centroid = {tcp.centroid[0], tcp.centroid[1], tcp.centroid[2]};
}

void wobjValuesOf(const WorkcellUser& user, Wobj& out) {
    out.bias = {user.xyz[0], user.xyz[1], user.xyz[2], user.rpy[0], user.rpy[1], user.rpy[2]};
}

// Follows toolByName step by step; keep the two alike when either changes.
OperationRefusal wobjByName(const CellNames& cell, const std::string& name, int argument, Wobj& out, bool& used) {
    used = false;
    if (name.empty()) return {};
    const std::shared_ptr<WorkcellUser> user = cell.wobj ? cell.wobj(name) : nullptr;
    if (!user) return OperationRefusal{argument, kWobjNotFound + name + ")"};
    if (!out.setName(name)) return unfitName(argument, "work object", name, Wobj::kNameSize);
    wobjValuesOf(*user, out);
    used = true;
    return {};
}

// The order of the checks decides which refusal a caller sees: target, speed, radius, tool, work
// object, acceleration, triggers. The record is written from the middle on, so after a refusal
// from the tool onwards `data` is partly filled.
OperationRefusal fillPlannedMove(PlannedMoveKind kind, const PlannedMoveArgs& args, const MoveRules& rules,
                                 MoveData& data) {
    if (OperationRefusal r = checkTarget(kind, args, rules); !r.reason.empty()) return r;
    const PlannedRefusal refuse(rules);
    const PlannedMoveNames& n = refuse.names();
    if (rules.ratesAndRadiusChecked) {
        const Interval speed = speedInterval(kind, rules);
        if (!speed.holds(args.v, rules.closedBoundSlack))
            return refuse.outside(kMoveSpeed, n.v, args.v, speed, speedUnit(kind));
        // Tested apart from the sign because an infinite radius would pass r >= 0.
        if (!std::isfinite(args.r)) return refuse(kMoveRadius, "%s is not finite", n.r);
        if (!(args.r >= 0.0)) return refuse(kMoveRadius, "%s %g is below 0", n.r, args.r);
    }

    if (kind == PlannedMoveKind::kPercentJoint || kind == PlannedMoveKind::kAbsoluteJoint) {
        // Writes just the values given. With a shorter target the remaining slots keep what the
        // record held.
        for (std::size_t j = 0; j < args.target.size(); ++j) data.target_pos[j] = args.target[j];
    } else if (kind == PlannedMoveKind::kSpline) {
        data.pose_data = args.points;
        data.point_ops = args.pointOps;
    } else {
        copyPose(args.target, data.target_pose);
    }
    if (kind == PlannedMoveKind::kArc) {
        copyPose(args.via, data.cross_pose);
        data.circle = args.circle;
        // Keeps the low byte and reads it as signed: 255 becomes -1, 256 becomes 0 and 200 becomes
        // -56.
        data.mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(args.mode & 0xFF));
        // For a full circle the given arc angle is ignored.
        data.arc_rad = args.circle ? 0.0 : args.arcRad;
    }
    // Scaled after the range check, so the stored speed may lie below the smallest speed a caller
    // may send.
    data.vel = args.v * rules.speedRatio;
    data.acc = args.a;
    data.rad = args.r;
    data.defined_acc = args.definedAcc;
    data.op = args.op;

    if (takesFrames(kind)) {
        // Near joints are a hint: with the wrong number of values they are dropped without a
        // refusal. The bound by kJointCount protects the copy below.
        data.use_q_near =
            rules.jointCount > 0 && rules.jointCount <= MoveData::kJointCount && args.qNear.size() == rules.jointCount;
        if (data.use_q_near)
            for (std::size_t j = 0; j < args.qNear.size(); ++j) data.q_near[j] = args.qNear[j];
        // The tool before the work object: with neither known, the tool refuses.
        if (OperationRefusal r = toolByName(rules.cell, args.tool, kMoveTool, data.tcp, data.use_tcp);
            !r.reason.empty())
            return r;
        if (OperationRefusal r = wobjByName(rules.cell, args.wobj, kMoveWobj, data.wobj, data.use_wobj);
            !r.reason.empty())
            return r;
        // Must come after the two lookups, since they set use_tcp and use_wobj to false for an
        // empty name and would undo what this finds.
        if (rules.emptyNamesLookedUp) emptyNamedFrames(rules.cell, args, data);
    }

    // Under the script rules the acceleration of a movej is not checked at all, and that of a
    // linear move is not checked when definedAcc is set.
    const bool accChecked = rules.ratesAndRadiusChecked && (!args.definedAcc || rules.accCheckedWhenDefined) &&
                            (kind != PlannedMoveKind::kPercentJoint || rules.percentJointAccChecked);
    // Replaces the value in the record alone. Where the check below runs, it still judges args.a,
    // the value the caller sent.
    if (percentKind(kind) && args.definedAcc && rules.definedAccTakesFullPercent) data.acc = MoveLimits::kMaxPercent;
    if (accChecked && !accInterval(kind).holds(args.a, rules.closedBoundSlack))
        return refuse.outside(kMoveAcc, n.a, args.a, accInterval(kind), accUnit(kind));

    constexpr std::int32_t kRefusedTriggerKind = 2;
    // Covers the joint kinds with a pose target as well. Linear, arc and spline moves may carry
    // this trigger kind.
    if (rules.refuseKindTwoTriggers && jointKind(kind) &&
        (args.op.start_op.type == kRefusedTriggerKind || args.op.finish_op.type == kRefusedTriggerKind))
        return refuse(kMoveTriggers, "a trigger of kind %d is refused on a joint move",
                      static_cast<int>(kRefusedTriggerKind));
    return {};
}

// Takes joint values, with the speed in percent.
Built<MovejTask> movej(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<MovejTask>(PlannedMoveKind::kPercentJoint, args, rules);
}

// Takes joint values, with the speed in rad/s.
Built<Movej2Task> movej2(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<Movej2Task>(PlannedMoveKind::kAbsoluteJoint, args, rules);
}

// Takes a pose and a speed in percent, so the frames and near joints are read here, unlike in
// movej.
Built<MovejPoseTask> movejPose(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<MovejPoseTask>(PlannedMoveKind::kPercentJointPose, args, rules);
}

Built<MovejPose2Task> movejPose2(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<MovejPose2Task>(PlannedMoveKind::kAbsoluteJointPose, args, rules);
}

Built<MovelTask> movel(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<MovelTask>(PlannedMoveKind::kLinear, args, rules);
}

// Needs args.via besides the target; both must be complete poses.
Built<MoveArcTask> moveArc(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<MoveArcTask>(PlannedMoveKind::kArc, args, rules);
}

// Reads args.points and args.pointOps in place of the target.
Built<MoveSPLineTask> spline(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildMove<MoveSPLineTask>(PlannedMoveKind::kSpline, args, rules);
}

// A relative move is filled as a linear move whose target is the offset. With one pose,
// args.target already is that offset; with two, it is worked out from via and target.
OperationRefusal fillRelativeMove(RelativeFrame frame, bool twoPoses, const PlannedMoveArgs& args,
                                  const MoveRules& rules, MoveData& data) {
    PlannedMoveArgs linear = args;
    // Without near joints use_q_near ends up false. The copy is needed because the caller's
    // arguments are const. Where empty names are looked up, the name cleared below is treated just
    // like one that was sent empty.
    linear.qNear.clear();
    // Only the frame the move is taken in is named; the other stays active.
    if (!twoPoses) (frame == RelativeFrame::kTool ? linear.wobj : linear.tool).clear();
    // With two poses both frame names are kept. The poses are checked here because biasPoseOf
    // indexes without a check, and fillPlannedMove would come too late for that.
    if (twoPoses) {
        const PlannedRefusal refuse(rules);
        if (OperationRefusal r = refuse.pose(kMoveVia, refuse.names().via, args.via); !r.reason.empty()) return r;
        if (OperationRefusal r = refuse.pose(kMoveTarget, refuse.names().target, args.target); !r.reason.empty())
            return r;
        BiasPose offset{};
        if (frame == RelativeFrame::kTool)
            calculateTcpBias(biasPoseOf(args.via), biasPoseOf(args.target), offset);
        else
            calculateWobjBias(biasPoseOf(args.via), biasPoseOf(args.target), offset);
        // The offset replaces the second pose as the target. fillPlannedMove tests it again, so a
        // result that is not finite is refused as the target.
        linear.target.assign(offset.begin(), offset.end());
    }
    return fillPlannedMove(PlannedMoveKind::kLinear, linear, rules, data);
}

// The one-pose form: args.wobj is dropped and args.target is the offset itself.
Built<MoveTcpTask> tcpMove(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildRelative<MoveTcpTask>(RelativeFrame::kTool, false, args, rules);
}

Built<MoveWobjTask> wobjMove(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildRelative<MoveWobjTask>(RelativeFrame::kWorkObject, false, args, rules);
}

// The two-pose form: args.via and args.target give the offset, and args.wobj is still looked up.
Built<MoveTcpTask> tcpMove2p(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildRelative<MoveTcpTask>(RelativeFrame::kTool, true, args, rules);
}

Built<MoveWobjTask> wobjMove2p(const PlannedMoveArgs& args, const MoveRules& rules) {
    return buildRelative<MoveWobjTask>(RelativeFrame::kWorkObject, true, args, rules);
}

ServoRules ServoRules::forService() {
    ServoRules rules;
    const int joints = GlobalValue::s_joint_count.load();
    rules.jointCount = joints > 0 ? static_cast<std::size_t>(joints) : 0;
    rules.cell = currentCellNames();
    return rules;
}

// jointTargetInTurn concerns the kServoJ kind. For kServoJPos poseAllValuesInTurn is off, so just
// the rotations must be within the turn. Leaving gainsFinite off does not lift the rule that kp
// and kd are above 0.
ServoRules ServoRules::forScript(double speedRatio, int jointCount, CellNames cell) {
    ServoRules rules;
    rules.jointCount = jointCount > 0 ? static_cast<std::size_t>(jointCount) : 0;
    rules.speedRatio = speedRatio;
    rules.jointSpeedCeiling = MoveLimits::kMaxJointSpeed;
    rules.accChecked = false;
    rules.poseAllValuesInTurn = false;
    rules.jointTargetInTurn = true;
    rules.gainsFinite = false;
    rules.closedBoundSlack = false;
    rules.cell = std::move(cell);
    return rules;
}

// Values are checked before the task is written, but the tool and work object are looked up last,
// so a refusal for a name leaves a task that is already filled.
OperationRefusal fillServo(std::int32_t type, const ServoArgs& args, const ServoRules& rules, ServoMoveTask& task) {
    constexpr std::size_t kMostTargetValues = 7;  // the seventh carried, not used
    // Hides the function jointKind of this file inside this body: here it speaks of servo types,
    // not of planned moves.
    const bool jointKind = type == ServoMoveTask::kServoJ || type == ServoMoveTask::kServoJPos;
    const ServoNames& names = rules.names;
    if (type < ServoMoveTask::kServoJ || type > ServoMoveTask::kServoTcp)
        return named(0, "servo kind %d is not one of 1 to 4", static_cast<int>(type));
    if (args.target.size() < MoveData::kPoseCount || args.target.size() > kMostTargetValues)
        return named(kServoTarget, "%s has %zu values, not 6 or 7", names.target, args.target.size());
    // Runs over the seventh value too, because it is copied into the task like the others.
    for (std::size_t i = 0; i < args.target.size(); ++i)
        if (!std::isfinite(args.target[i]))
            return named(kServoTarget, "%s value %zu is not finite", names.target, i + 1);
    // The range of the target's first six values the kind and rules hold.
    std::size_t first = MoveData::kPoseCount;
    // `first` starts at kPoseCount, which makes the loop below empty: the linear and tool kinds
    // get no turn check. A start of 0 tests all six values, a start of 3 the rotations alone.
    if (type == ServoMoveTask::kServoJ && rules.jointTargetInTurn) first = 0;
    if (type == ServoMoveTask::kServoJPos) first = rules.poseAllValuesInTurn ? 0 : 3;
    for (std::size_t i = first; i < MoveData::kPoseCount; ++i)
        if (!withinTurn(args.target[i]))
            return named(kServoTarget, "%s value %zu (%g) is beyond -2 pi..2 pi", names.target, i + 1,
                         args.target[i]);
    // The joint ceiling is used as it stands; unlike in speedInterval, 0 is not replaced by the
    // general limit.
    const Interval speed = jointKind ? Interval{MoveLimits::kMinJointSpeed, false, rules.jointSpeedCeiling}
                                     : Interval{MoveLimits::kMinCartesian, false, MoveLimits::kMaxCartSpeed};
    const char* const speedUnit = jointKind ? "rad/s" : "m/s";
    if (!speed.holds(args.v, rules.closedBoundSlack))
        return std::isfinite(args.v)
                   ? named(kServoSpeed, "v %g is outside %g..%g %s", args.v, speed.low, speed.high, speedUnit)
                   : named(kServoSpeed, "v is not finite");
    const Interval acc = jointKind ? Interval{MoveLimits::kMinJointAcc, false, kNoLimit}
                                   : Interval{MoveLimits::kMinCartesian, false, kNoLimit};
    if (rules.accChecked && !acc.holds(args.a, rules.closedBoundSlack))
        return std::isfinite(args.a)
                   ? named(kServoAcc, "a %g is below %g %s^2", args.a, acc.low, speedUnit)
                   : named(kServoAcc, "a is not finite");
    if (rules.gainsFinite) {
        const struct {
            int argument;
            const char* name;
            double value;
        } gains[] = {{kServoKp, names.kp, args.kp},
                     {kServoKd, names.kd, args.kd},
                     {kServoKff, names.kff, args.kff},
                     {kServoSmooth, names.smooth, args.smooth}};
        for (const auto& g : gains)
            if (!std::isfinite(g.value)) return named(g.argument, "%s is not finite", g.name);
    }
    // The follower's law a = kp e - kd q' with kp 0 only brakes the arm to
    // rest (success answered, nothing followed), and with kd 0 swings it
    // about the target undamped. A negative or not-a-number gain fails
    // these too; the follower's own check refuses what runs away.
    if (!(args.kp > 0.0)) return named(kServoKp, "%s is not above 0: the arm would not follow the target", names.kp);
    if (!(args.kd > 0.0))
        return named(kServoKd, "%s is not above 0: the arm would not settle on the target", names.kd);

    task.type = type;
    // With six values the seventh slot keeps what the task held.
    for (std::size_t i = 0; i < args.target.size(); ++i) task.pos[i] = args.target[i];
    task.vel = args.v * rules.speedRatio;
    task.acc = args.a;
    task.kp = args.kp;
    task.kd = args.kd;
    task.kff = args.kff;
    task.smooth = args.smooth;
    const bool poseKind = type == ServoMoveTask::kServoJPos || type == ServoMoveTask::kServoL;
    // Cleared here because the steps that set them are skipped for some kinds: a joint servo never
    // reaches toolByName, which would otherwise reset its flag.
    task.use_q_near = false;
    task.use_tcp = false;
    task.use_wobj = false;
    if (poseKind) {
        // One value that is not finite, or a wrong count, drops the whole hint without refusing
        // the move.
        bool finite = true;
        for (double q : args.qNear) finite = finite && std::isfinite(q);
        task.use_q_near = finite && rules.jointCount > 0 && rules.jointCount <= task.q_near.size() &&
                          args.qNear.size() == rules.jointCount;
        if (task.use_q_near)
            for (std::size_t j = 0; j < args.qNear.size(); ++j) task.q_near[j] = args.qNear[j];
    }
    // The tool kind takes a tool but no work object, the two pose kinds take both, and the joint
    // kind takes neither.
    if (type != ServoMoveTask::kServoJ) {
        OperationRefusal r = toolByName(rules.cell, args.tool, kServoTool, task.tool, task.use_tcp);
        if (!r.reason.empty()) return r;
    }
    if (poseKind) {
        OperationRefusal r = wobjByName(rules.cell, args.wobj, kServoWobj, task.wobj, task.use_wobj);
        if (!r.reason.empty()) return r;
    }
    return {};
}

Built<ServoMoveTask> servo(std::int32_t type, const ServoArgs& args, const ServoRules& rules) {
    return buildWith<ServoMoveTask>([&](ServoMoveTask& t) { return fillServo(type, args, rules, t); });
}

SpeedMoveRules SpeedMoveRules::forService() {
    SpeedMoveRules rules;
    const int joints = GlobalValue::s_joint_count.load();
    rules.jointCount = joints > 0 ? static_cast<std::size_t>(joints) : 0;
    return rules;
}

SpeedMoveRules SpeedMoveRules::forScript(double speedRatio, int jointCount) {
    SpeedMoveRules rules;
    rules.jointCount = jointCount > 0 ? static_cast<std::size_t>(jointCount) : 0;
    rules.speedRatio = speedRatio;
    rules.accChecked = false;
    return rules;
}

// All checks come before the first write, so a refused call leaves the task unchanged.
OperationRefusal fillSpeedMove(std::int32_t type, const std::vector<double>& speeds, double acc, double timeMs,
                               const SpeedMoveRules& rules, MoveSpeedTask& task) {
    constexpr double kMinAcc = 0.00001;  // rad/s^2, or m/s^2 and rad/s^2
    constexpr double kMaxAcc = 50.0;
    // As PlannedRefusal: the value and its rule under the channel's names.
    auto refuse = [&](int argument, auto... values) {
        return rules.names ? named(argument, values...) : mismatch(argument);
    };
    const SpeedMoveNames n = rules.names.value_or(SpeedMoveNames{});
    if (type != MoveSpeedTask::kJointSpeed && type != MoveSpeedTask::kCartesianSpeed)
        return refuse(0, "speed move kind %d is neither joint nor Cartesian", static_cast<int>(type));
    const std::size_t count = type == MoveSpeedTask::kJointSpeed ? rules.jointCount : MoveData::kPoseCount;
    // The count of 0 needs its own test: with no known joints an empty list would match it and
    // pass. The last comparison keeps the copy into target_vel within the array.
    if (count == 0 || speeds.size() != count || speeds.size() > task.target_vel.size())
        return refuse(kSpeedValues, "%s has %zu values, not %zu", n.speeds, speeds.size(), count);
    for (std::size_t i = 0; i < speeds.size(); ++i)
        if (!std::isfinite(speeds[i])) return refuse(kSpeedValues, "%s value %zu is not finite", n.speeds, i + 1);
    const char* const accUnit = type == MoveSpeedTask::kJointSpeed ? "rad/s^2" : "m/s^2 (rad/s^2 turning)";
    // Written as a negated range so that NaN is caught, then split so that the text says "not
    // finite" where a range would not help.
    if (rules.accChecked && !(acc >= kMinAcc && acc <= kMaxAcc))
        return std::isfinite(acc) ? refuse(kSpeedAcc, "%s %g is outside %g..%g %s", n.a, acc, kMinAcc, kMaxAcc, accUnit)
                                  : refuse(kSpeedAcc, "%s is not finite", n.a);
    task.type = type;
    // Joint slots beyond the arm's own count get speed 0 and not a value left from before.
    task.target_vel.fill(0.0);
    // The ratio scales the speeds alone, not the acceleration: 0.2 at ratio 0.5 is stored as 0.1.
    for (std::size_t i = 0; i < speeds.size(); ++i) task.target_vel[i] = speeds[i] * rules.speedRatio;
    task.acc = acc;
    task.time = timeMs;
    return {};
}

Built<MoveSpeedTask> speedMove(std::int32_t type, const std::vector<double>& speeds, double acc, double timeMs,
                               const SpeedMoveRules& rules) {
    return buildWith<MoveSpeedTask>(
        [&](MoveSpeedTask& t) { return fillSpeedMove(type, speeds, acc, timeMs, rules, t); });
}

Built<RealtimeControlTask> realtimeStream(std::int32_t mode, double bandwidth, double lostTime) {
    using T = RealtimeControlTask;
    // Relies on the modes being consecutive, with kJointPosition the lowest and kCartesianForce
    // the highest.
    if (mode < T::kJointPosition || mode > T::kCartesianForce)
        return Built<T>::refused(kStreamMode, "the stream mode is not one of 0 to 5");
    // Written as a negated range so that a NaN is refused too.
    if (!(bandwidth >= RealtimeControlParam::kMinFilterBandwidth &&
          bandwidth <= RealtimeControlParam::kMaxFilterBandwidth)) {
        // Ten digits are printed for the value sent so that one just past a limit does not look
        // like the limit: 1000.0001 would print as 1000 with plain %g.
        char why[128];
        std::snprintf(why, sizeof why,
                      "the stream's filter bandwidth is not a number from 1 / (2 pi %g s) to %g Hz: %.10g",
                      RealtimeControlParam::kMaxFilterTimeConstant, RealtimeControlParam::kMaxFilterBandwidth,
                      bandwidth);
        return Built<T>::refused(kStreamBandwidth, why);
    }
    auto task = std::make_shared<T>();
    task->mode = mode;
    task->filter_bandwidth = bandwidth;
    task->com_lost_time = lostTime;
    return Built<T>{task, {}};
}

JogRules JogRules::forService() { return JogRules{}; }

JogRules JogRules::forScript(int jointCount) {
    constexpr int kJogAxes = 6;  // the jog task's axes
    JogRules rules;
    rules.speedFromOnePercent = true;
    rules.typeAndFrameChecked = false;
    rules.stepsFinite = false;
    rules.axisChecked = true;
    // Seven joints still give six axes. A count of 0 or less gives none, and fillJog then refuses
    // every axis number.
    rules.axisCount = static_cast<std::size_t>(std::clamp(jointCount, 0, kJogAxes));
    return rules;
}

// Checks everything before it writes, so a refusal leaves the task unchanged. Each group of checks
// has its own switch in the rules; a value whose check is off is passed on as sent.
OperationRefusal fillJog(const JogArgs& args, const JogRules& rules, MoveJogTask& task) {
    constexpr std::int32_t kFirstType = 1;
    constexpr std::int32_t kLastType = 3;
    constexpr double kMinScriptJogPercent = 1.0;
    const ChannelRefusal refuse(rules.names.has_value());
    const JogNames n = namesOf(rules.names);
    if (rules.typeAndFrameChecked && (args.type < kFirstType || args.type > kLastType))
        return refuse(kJogType, "%s %d is outside %d..%d", n.type, static_cast<int>(args.type),
                      static_cast<int>(kFirstType), static_cast<int>(kLastType));
    // Axes count from 0, so with six of them 0 to 5 pass. The sign is tested before the cast to an
    // unsigned size.
    if (rules.axisChecked && !(args.axis >= 0 && static_cast<std::size_t>(args.axis) < rules.axisCount))
        return refuse(kJogAxis, "%s %d is not one of the arm's %zu jogged axes (from 0)", n.axis,
                      static_cast<int>(args.axis), rules.axisCount);
    // Script jogs start at 1 percent inclusive; the other channels may use any percentage above 0.
    const Interval speed = rules.speedFromOnePercent ? Interval{kMinScriptJogPercent, false, MoveLimits::kMaxPercent}
                                                     : Interval{0.0, true, MoveLimits::kMaxPercent};
    if (rules.speedChecked && !speed.holds(args.speed, false))
        return refuse.outside(kJogSpeed, n.speed, args.speed, speed, "%");
    if (rules.typeAndFrameChecked && (args.coordinate < 0 || args.coordinate > MoveJogTask::kMaxJogCoordinate))
        return refuse(kJogCoordinate, "%s %d is outside 0..%d", n.coordinate, static_cast<int>(args.coordinate),
                      static_cast<int>(MoveJogTask::kMaxJogCoordinate));
    if (rules.stepsFinite && !std::isfinite(args.stepJoint)) return refuse(kJogSteps, "%s is not finite", n.stepJoint);
    if (rules.stepsFinite && !std::isfinite(args.stepCart)) return refuse(kJogSteps, "%s is not finite", n.stepCart);
    task.jog_type = args.type;
    task.jog_direction = args.direction;
    task.axis_num = args.axis;
    task.vel = args.speed;
    task.jog_coordinate = args.coordinate;
    task.use_step = args.useStep;
    task.step_jointValue = args.stepJoint;
    task.step_cartvalue = args.stepCart;
    return {};
}

Built<MoveJogTask> jog(const JogArgs& args, const JogRules& rules) {
    return buildWith<MoveJogTask>([&](MoveJogTask& t) { return fillJog(args, rules, t); });
}

Built<MoveSJointTask> sjoint(const MoveSJointTask::DataType& data) {
    // There are no rules for this move, so the reason is the bare parameter error on every
    // channel. Just an empty list is refused; the points themselves are not looked at here.
    if (data.points.empty()) return Built<MoveSJointTask>::refused(kSJointPoints, kParameterMismatch);
    auto task = std::make_shared<MoveSJointTask>();
    task->setData(data);
    return Built<MoveSJointTask>{std::move(task), {}};
}

SpiralRules SpiralRules::forService() {
    SpiralRules rules;
    rules.cell = currentCellNames();
    return rules;
}

SpiralRules SpiralRules::forScript(int jointCount, CellNames cell) {
    SpiralRules rules;
    rules.jointCount = jointCount > 0 ? static_cast<std::size_t>(jointCount) : 0;
    // The centre is a pose, so seven joints still ask for no more than six values.
    rules.centreValues = std::min(rules.jointCount, MoveData::kPoseCount);
    rules.posesFinite = false;
    rules.everyNonZeroModeTargets = true;
    rules.targetKeptInEveryMode = true;
    rules.qNearWithTarget = false;
    rules.accCheckedWhenDefined = false;
    rules.closedBoundSlack = false;
    rules.cell = std::move(cell);
    return rules;
}

// The centre, target and speed are checked before the task is written; near joints, tool, work
// object and acceleration come afterwards, so a refusal for one of those leaves a partly filled
// task.
OperationRefusal fillSpiral(const SpiralArgs& args, const SpiralRules& rules, MoveSpiralTask& task) {
    constexpr std::int32_t kServiceTargetMode = 1;
    auto allFinite = [](const std::vector<double>& p) {
        return std::all_of(p.begin(), p.end(), [](double x) { return std::isfinite(x); });
    };
    const ChannelRefusal refuse(rules.names.has_value());
    const SpiralNames n = namesOf(rules.names);
    // The first value of `p` that is not finite, counted from 1 (0: none).
    auto firstNotFinite = [](const std::vector<double>& p) -> std::size_t {
        for (std::size_t i = 0; i < p.size(); ++i)
            if (!std::isfinite(p[i])) return i + 1;
        return 0;
    };
    // The second comparison tests the rules and not the caller: it keeps the copy into center_pose
    // in range.
    if (args.centre.size() != rules.centreValues || rules.centreValues > task.center_pose.size())
        return refuse(kSpiralCentre, "%s has %zu values, not %zu", n.centre, args.centre.size(), rules.centreValues);
    if (rules.posesFinite && !allFinite(args.centre))
        return refuse(kSpiralCentre, "%s value %zu is not finite", n.centre, firstNotFinite(args.centre));
    // Mode 2 shows the difference: it ends at the target under the script rules, while under the
    // service rules it does not and is stored as mode 0.
    const bool targetMode = rules.everyNonZeroModeTargets ? args.mode != 0 : args.mode == kServiceTargetMode;
    const bool targetKept = targetMode || rules.targetKeptInEveryMode;
    // Applies whenever the target will be copied, even in a mode that does not end there, because
    // the copy itself has no bound.
    if (targetKept && args.target.size() > task.target_pose.size())
        return refuse(kSpiralTarget, "%s has %zu values, more than %zu", n.target, args.target.size(),
                      task.target_pose.size());
    const std::size_t targetLeast = rules.everyNonZeroModeTargets ? rules.jointCount : task.target_pose.size();
    // Reported under the mode and not the target, since the same short target would pass with mode
    // 0.
    if (targetMode && args.target.size() < targetLeast)
        return refuse(kSpiralMode, "%s %d ends at %s, which has %zu values, not %zu", n.mode,
                      static_cast<int>(args.mode), n.target, args.target.size(), targetLeast);
    if (targetMode && rules.posesFinite && !allFinite(args.target))
        return refuse(kSpiralMode, "%s %d ends at %s, whose value %zu is not finite", n.mode,
                      static_cast<int>(args.mode), n.target, firstNotFinite(args.target));
    const Interval speed{MoveLimits::kMinCartesian, false, MoveLimits::kMaxCartSpeed};
    if (!speed.holds(args.v, rules.closedBoundSlack)) return refuse.outside(kSpiralSpeed, n.v, args.v, speed, "m/s");

    std::copy(args.centre.begin(), args.centre.end(), task.center_pose.begin());
    if (targetKept) std::copy(args.target.begin(), args.target.end(), task.target_pose.begin());
    // Two ways to treat near joints. Here a list of any length up to the array's size is stored
    // and used when the spiral ends at the target; a longer one is refused. In the other branch
    // the list must match the joint count, or it is ignored.
    if (rules.qNearWithTarget) {
        if (args.qNear.size() > task.q_near.size())
            return refuse(kSpiralQNear, "%s has %zu values, more than %zu", n.qNear, args.qNear.size(),
                          task.q_near.size());
        std::copy(args.qNear.begin(), args.qNear.end(), task.q_near.begin());
        task.use_q_near = targetMode;
    } else {
        task.use_q_near = rules.jointCount > 0 && rules.jointCount <= task.q_near.size() &&
                          args.qNear.size() == rules.jointCount;
        if (task.use_q_near) std::copy(args.qNear.begin(), args.qNear.end(), task.q_near.begin());
    }
    task.rev = args.rev;
    task.axis_length = args.length;
    task.target_radius = args.radius;
    // The planner ends every non-zero mode at the target: a mode the channel
    // does not take for its target mode (the service's 2, whose target it
    // never read) is the radius and rise spiral, not one to a zero pose.
    task.mode = targetMode ? args.mode : 0;
    task.vel = args.v;
    task.acc = args.a;
    task.op = args.op;
    task.defined_acc = args.definedAcc;
    if (OperationRefusal r = toolByName(rules.cell, args.tool, kSpiralTool, task.tool, task.use_tcp);
        !r.reason.empty())
        return r;
    if (OperationRefusal r = wobjByName(rules.cell, args.wobj, kSpiralWobj, task.wobj, task.use_wobj);
        !r.reason.empty())
        return r;
    const Interval acc{MoveLimits::kMinCartesian, false, kNoLimit};
    // Comes after the names, as in fillPlannedMove, so an unknown tool is reported before a bad
    // acceleration.
    if ((!args.definedAcc || rules.accCheckedWhenDefined) && !acc.holds(args.a, rules.closedBoundSlack))
        return refuse.outside(kSpiralAcc, n.a, args.a, acc, "m/s^2");
    return {};
}

Built<MoveSpiralTask> spiral(const SpiralArgs& args, const SpiralRules& rules) {
    return buildWith<MoveSpiralTask>([&](MoveSpiralTask& t) { return fillSpiral(args, rules, t); });
}

}  // namespace rc::control
