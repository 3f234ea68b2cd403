/*
 * Turns a caller's lists of numbers into a filled CalKineTask, or into a refusal that names the
 * argument at fault. Forward and inverse requests both go through build, which checks the list
 * lengths before it fills what was left empty from the arm's present state. KinematicsRules
 * carries the differences between a service and a script: which work object counts as active,
 * whether values are judged here and how a refusal is worded. The task is only built, not run.
 */
#include "control/task/calc/KinematicsOperations.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

constexpr const char* kParameterMismatch = "Parameter mismatch";
using v::common::kCartesianAxes;

using Pose = CalKineTask::Pose;

Pose poseOf(const std::vector<double>& values) {
    Pose p{};
    // The copy is bounded on both sides; lists from build have exactly six values by now, as their
    // lengths were checked first.
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), kCartesianAxes), p.begin());
    return p;
}

Pose poseOf(const FloatPose& values) {
    Pose p{};
    for (std::size_t i = 0; i < kCartesianAxes; ++i) p[i] = static_cast<double>(values[i]);
    return p;
}

// What the request leaves to the arm's present state, read at one moment.
struct Present {
    Pose tool{};
    Pose wobj{};
    std::array<double, v::common::kRecordJoints> joints{};
};

Present present(const KinematicsRules& rules, std::size_t joints) {
    Present out;
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& b = StatusSnapshot::s_data_block;
    out.tool = poseOf(statusPose(b, StatusField::TcpOffset));
    out.wobj = poseOf(statusPose(b, rules.activeWobjCarried ? StatusField::ActiveWobjOffset : StatusField::WobjOffset));
    // The second test keeps the index inside the status block; joints without an entry stay 0.
    for (std::size_t j = 0; j < joints && j < b.joints.size(); ++j)
        out.joints[j] = static_cast<double>(statusJoint(b, StatusField::ActualJointPosition, j));
    return out;
}

// Why a list of `length` values does not fit `field`, in the service's
// words: the argument as the service names it, its length and the lengths
// it takes (see the table in the header).
std::string listRefusal(KinematicsArgument field, bool inverse, std::size_t length) {
    char why[112];
    const std::size_t n = kinematicsJoints();
    switch (field) {
        case kKineJoints:
            if (inverse)
                std::snprintf(why, sizeof why, "q_near has %zu values, neither 0 (where the arm stands) nor the "
                              "arm's %zu joints", length, n);
            else
                std::snprintf(why, sizeof why, "joints_position has %zu values, not the arm's %zu joints", length, n);
            break;
        case kKinePose: std::snprintf(why, sizeof why, "p has %zu values, not %d", length, kCartesianAxes); break;
        case kKineTool:
        case kKineWobj:
            std::snprintf(why, sizeof why, "%s has %zu values, neither 0 (the active one) nor %d",
                          field == kKineTool ? "tool" : "wobj", length, kCartesianAxes);
            break;
    }
    return why;
}

Built<CalKineTask> build(std::int32_t type, const KinematicsArgs& args, const KinematicsRules& rules) {
    const bool inverse = type == CalKineTask::kInverse;
    const std::size_t n = kinematicsJoints();
    const std::pair<KinematicsArgument, std::size_t> lists[] = {
        {kKineJoints, args.joints.size()}, {kKinePose, args.pose.size()}, {kKineTool, args.tool.size()},
        {kKineWobj, args.wobj.size()}};
    // The order of the list decides which argument is named when several do not fit: joints, pose,
    // tool, then work object.
    for (const auto& [field, length] : lists)
        if (!kinematicsListFits(field, inverse, length))
            return Built<CalKineTask>::refused(
                field, rules.namedReasons ? listRefusal(field, inverse, length) : std::string(kParameterMismatch));

    const Present now = present(rules, n);
    auto task = std::make_shared<CalKineTask>();
    task->type = type;
    // An empty list gets this far only for inverse kinematics, where it means the arm's present
    // posture. A given list fits into joint, because kinematicsJoints never exceeds its size.
    if (args.joints.empty())
        task->joint = now.joints;
    else
        std::copy(args.joints.begin(), args.joints.end(), task->joint.begin());
    // Forward kinematics ignores the pose list, whatever its length; cartesian is the answer
    // there.
    if (inverse) task->cartesian = poseOf(args.pose);
    task->tcp = args.tool.empty() ? now.tool : poseOf(args.tool);
    task->wobj = args.wobj.empty() ? now.wobj : poseOf(args.wobj);
    // Without this rule the values are not judged here; the task's own checkValid applies the same
    // test.
    if (rules.boundsCheckedHere && !task->valuesUsable()) {
        // The field a script names is the first that holds the fault.
        const int at = !bounds::allFinite(task->joint)       ? kKineJoints
                       : !bounds::allFinite(task->cartesian) ? kKinePose
                       : !bounds::framePose(task->tcp)       ? kKineTool
                                                             : kKineWobj;
        // The work object needs no test of its own above: a task built here lists no axis targets,
        // so it is all that is left.
        return Built<CalKineTask>::refused(at, kParameterMismatch);
    }
    return Built<CalKineTask>{task, {}};
}

}  // namespace

KinematicsRules KinematicsRules::forService() { return KinematicsRules{}; }

KinematicsRules KinematicsRules::forScript() {
    KinematicsRules r;
    r.activeWobjCarried = true;
    r.boundsCheckedHere = true;
    r.namedReasons = false;
    return r;
}

std::size_t kinematicsJoints() {
    const int n = GlobalValue::s_joint_count.load();
    const std::size_t capacity = std::tuple_size<decltype(CalKineTask::joint)>::value;
    // A count that is unset or too large becomes 0: with seven slots, 6 stays 6, while 8 and -1
    // give 0.
    return n > 0 && static_cast<std::size_t>(n) <= capacity ? static_cast<std::size_t>(n) : 0;
}

bool kinematicsListFits(KinematicsArgument field, bool inverse, std::size_t length) {
    switch (field) {
        case kKineJoints: {
            const std::size_t n = kinematicsJoints();
            // Must come before the next test, where a count of 0 would let an empty list pass as
            // complete.
            if (n == 0) return false;
            return length == n || (inverse && length == 0);
        }
        case kKinePose:
            return !inverse || length == kCartesianAxes;
        case kKineTool:
        case kKineWobj:
            return length == 0 || length == kCartesianAxes;
    }
    return false;
}

Built<CalKineTask> forwardKinematics(const KinematicsArgs& args, const KinematicsRules& rules) {
    return build(CalKineTask::kForward, args, rules);
}

Built<CalKineTask> inverseKinematics(const KinematicsArgs& args, const KinematicsRules& rules) {
    return build(CalKineTask::kInverse, args, rules);
}

}  // namespace rc::control
