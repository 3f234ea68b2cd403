/*
 * Answers three kinds of request: whether a list of points can be reached, whether a joint
 * position agrees with a reference according to the solver, and taking over the current joint
 * position as the stored power-off position. The first two read their fields from the request's
 * "req" object, with zeros for absent values, and build a kinematic solver on first use that later
 * runs keep. The reachability run works through the points in order, starting each solve from the
 * previous solution, and stops at the first point that fails. A negative answer still ends
 * Finished, so the outcome is in the result fields and not in the task state.
 */
#include "control/task/calc/ReachabilityCheckTask.h"

#include <cmath>
#include <cstdio>

#include <rapidjson/document.h>

#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "kdl/Solver6.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/PoseArray.h"

namespace rc::control {

namespace {

using v::mbl::Vector6;
using Pose = ReachabilityCheckTask::Pose;

using v::mbl::rad2deg;
using v::mbl::toMmDeg;
using v::common::kArmJoints;

// At most six numbers of the array; what is missing (or no number) is 0.
Pose readPose(const rapidjson::Value& array) {
    // Unset places stay 0: [1, 2] becomes {1, 2, 0, 0, 0, 0}, and a seventh number is dropped. A
    // value that is not an array gives the zero pose.
    Pose p{};
    if (!array.IsArray()) return p;
    std::size_t i = 0;
    for (const rapidjson::Value& e : array.GetArray()) {
        if (i == p.size()) break;
        p[i++] = e.IsNumber() ? e.GetDouble() : 0.0;
    }
    return p;
}

Pose readPose(const rapidjson::Value& req, const char* key) {
    const auto it = req.FindMember(key);
    return it != req.MemberEnd() ? readPose(it->value) : Pose{};
}

template <std::size_t N>
std::array<double, N> readJoints(const rapidjson::Value& req, const char* key) {
    std::array<double, N> out{};
    const auto it = req.FindMember(key);
    if (it == req.MemberEnd() || !it->value.IsArray()) return out;
    std::size_t i = 0;
    for (const rapidjson::Value& e : it->value.GetArray()) {
        if (i == N) break;
        out[i++] = e.IsNumber() ? e.GetDouble() : 0.0;
    }
    return out;
}

// Yields an empty object when the request is missing or of the wrong type, so callers can use
// FindMember, which needs an object, without a check of their own. The reference otherwise points
// into doc, which must outlive its use.
const rapidjson::Value& requestOf(const rapidjson::Document& doc) {
    static const rapidjson::Value kEmpty(rapidjson::kObjectType);
    if (!doc.IsObject()) return kEmpty;
    const auto it = doc.FindMember("req");
    return it != doc.MemberEnd() && it->value.IsObject() ? it->value : kEmpty;
}

}  // namespace

ReachabilityCheckTask::ReachabilityCheckTask() = default;

// The copy refers to the same solver object, if one was built, and does not get its own; run sets
// the frames again before it solves.
ReachabilityCheckTask::ReachabilityCheckTask(const ReachabilityCheckTask& other)
    : TaskCopy(other),
      base(other.base),
      wobj(other.wobj),
      tool(other.tool),
      ref_joint_pos(other.ref_joint_pos),
      check_point(other.check_point),
      reachability(other.reachability),
      singularity_type(other.singularity_type),
      index(other.index),
      joint_solutions(other.joint_solutions),
      solver(other.solver) {}

ReachabilityCheckTask::~ReachabilityCheckTask() = default;

std::string ReachabilityCheckTask::getDescribe() {
    std::string out = "ReachabilityCheckTask:";
    describetext::appendNumbers(out, "base:", base.data(), base.size());
    describetext::appendNumbers(out, "wobj:", wobj.data(), wobj.size());
    describetext::appendNumbers(out, "tool:", tool.data(), tool.size());
    describetext::appendNumbers(out, "ref_joint_pos:", ref_joint_pos.data(), ref_joint_pos.size());
    describetext::appendPoses(out, "check_point:", check_point);
    return out;
}

void ReachabilityCheckTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    const RequestJson json(text);
    const rapidjson::Value& req = requestOf(json.doc());
    base = readPose(req, "base");
    wobj = readPose(req, "wobj");
    tool = readPose(req, "tool");
    ref_joint_pos = readPose(req, "ref_joint_pos");
    // Cleared first so that a second parse does not append to the old list. An entry that is no
    // array still adds a zero pose, which keeps the reported index in step with the request.
    check_point.clear();
    const auto points = req.FindMember("check_point");
    if (points != req.MemberEnd() && points->value.IsArray()) {
        for (const rapidjson::Value& e : points->value.GetArray()) check_point.push_back(readPose(e));
    }
}

std::string ReachabilityCheckTask::toString() {
    // The flag depends on the task state alone, so an unreachable point, which also ends Finished,
    // is told by "reachability" in the reply. The joint solutions are not written to it.
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("reachability");
    reply.w.Bool(reachability);
    reply.w.Key("singularity_type");
    reply.w.Uint(static_cast<unsigned>(singularity_type));
    reply.w.Key("index");
    reply.w.Int(index);
    return reply.finish();
}

bool ReachabilityCheckTask::checkValid() {
    // The three frames go through the framePose check, while the reference joints and the points
    // need only be finite. An empty point list passes.
    if (!bounds::framePose(base) || !bounds::framePose(wobj) || !bounds::framePose(tool) ||
        !bounds::allFinite(ref_joint_pos))
        return false;
    for (const Pose& p : check_point)
        if (!bounds::allFinite(p)) return false;
    return true;
}

void ReachabilityCheckTask::run(void*) {
    // The answer starts as reachable and is only ever turned to false below, so an empty list is
    // reachable with index 0.
    reachability = true;
    singularity_type = 0;
    index = 0;
    joint_solutions.clear();
    const RobotModel* model = GlobalValue::s_robot_model.load();
    if (!solver) {
        // Without an arm chain nothing can be solved: the first point fails
        // as out of the workspace (an empty list is still reachable).
        if (model == nullptr || model->chain == nullptr) {
            constexpr int kOutOfWorkspace = 4;
            if (!check_point.empty()) {
                reachability = false;
                singularity_type = kOutOfWorkspace;
                index = 1;
            }
            setToEnd(Finished);
            return;
        }
        solver = std::make_shared<v::kdl::Solver6>(*model->chain, kSolverCycle);
    }
    v::kdl::Solver6& s = *solver;
    // The solver works in millimetres and degrees, the task's fields in metres and radians. The
    // frames are set on every run because the solver outlives the run and would otherwise keep the
    // earlier ones.
    s.setToolAndUserFrame(toMmDeg(tool), toMmDeg(wobj), toMmDeg(base));

    Vector6 q;
    // q starts as the caller's reference (1.5708 rad becomes 90 degrees) and afterwards holds the
    // latest solution. The result for one point therefore depends on the points before it, and
    // reordering the list can change the answer.
    for (int j = 0; j < kArmJoints; ++j) q[j] = ref_joint_pos[static_cast<std::size_t>(j)] * rad2deg;
    joint_solutions.reserve(check_point.size());
    for (std::size_t i = 0; i < check_point.size(); ++i) {
        Vector6 pose = toMmDeg(check_point[i]);
        // Rewrites pose in place, from the tool in the work object to the flange in the base
        // frame, which is what the solve below takes.
        s.userToolToFlangeBaseFrame_Euler(pose);
        // A separate copy is needed because the solve writes its result into q.
        const Vector6 reference = q;
        const int code = s.ik(reference, pose, true, q, false);
        const int singularity = s.getSingularityType();
        if (code != 0) {
            reachability = false;
            singularity_type = singularity;
            // The index counts from 1, leaving 0 for no failure. If the third point fails, index
            // is 3 and joint_solutions holds the two solutions before it.
            index = static_cast<int>(i) + 1;
            break;
        }
        bool inside = true;
        // A solver kept from an earlier run can be in use while no model is loaded; the joint
        // limits are then not checked.
        for (int j = 0; j < kArmJoints && model != nullptr; ++j) {
            const double low = model->jointPosMin[static_cast<std::size_t>(j)] * rad2deg;
            const double high = model->jointPosMax[static_cast<std::size_t>(j)] * rad2deg;
            // The limits themselves are allowed. With an upper limit of 3 rad, about 171.89
            // degrees, a joint at 172 degrees fails.
            if (low > q[j] || q[j] > high) inside = false;
        }
        if (!inside) {
            // singularity_type stays 0 here, as the point was solved and only the joint range
            // rules it out.
            reachability = false;
            index = static_cast<int>(i) + 1;
            break;
        }
        Pose solution{};
        for (int j = 0; j < kArmJoints; ++j) solution[static_cast<std::size_t>(j)] = q[j] / rad2deg;
        joint_solutions.push_back(solution);
    }
    setToEnd(Finished);
}

std::string CheckJointPosWithQnearTask::getDescribe() {
    std::string out = "CheckJointPosWithQnearTask:";
    char number[64];
    const std::pair<const char*, const Joints*> groups[] = {{"joint_pos:", &joint_pos}, {"q_near:", &q_near}};
    for (const auto& g : groups) {
        out += g.first;
        for (std::size_t i = 0; i < g.second->size(); ++i) {
            std::snprintf(number, sizeof number, "%f", (*g.second)[i]);
            out += number;
            out += i + 1 < g.second->size() ? "," : " ";
        }
    }
    return out;
}

void CheckJointPosWithQnearTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const rapidjson::Value& req = requestOf(doc);
    // Up to ten values are kept for each list, though run passes on only the first kArmJoints of
    // them.
    joint_pos = readJoints<10>(req, "joint_pos");
    q_near = readJoints<10>(req, "q_near");
}

std::string CheckJointPosWithQnearTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("result");
    reply.w.Bool(result);
    return reply.finish();
}

void CheckJointPosWithQnearTask::run(void*) {
    // The answer stays false when there is no arm chain, and the task still ends Finished. No
    // solver is stored in that case, so a later run tries again.
    result = false;
    if (!solver) {
        const RobotModel* model = GlobalValue::s_robot_model.load();
        if (model == nullptr || model->chain == nullptr) {
            setToEnd(Finished);
            return;
        }
        solver = std::make_shared<v::kdl::Solver6>(*model->chain, v::common::kPlanningStep);
    }
    Vector6 a;
    Vector6 b;
    for (int j = 0; j < kArmJoints; ++j) {
        a[j] = joint_pos[static_cast<std::size_t>(j)];
        b[j] = q_near[static_cast<std::size_t>(j)];
    }
    result = solver->checkJointPosWithQnear_SU(a, b);
    setToEnd(Finished);
}

void VerifyJointPosTask::run(void*) {
    // Without a robot state the stored position and the fault flag are both left as they were, yet
    // the task ends Finished. With one, the current position is stored before the flag is cleared.
    if (const RobotState* state = GlobalValue::s_robot_state.load()) {
        GlobalValue::s_power_off_joint_pos = state->jointPosition;
        GlobalValue::s_data_robot.powerOnJointPosFault = false;
    }
    setToEnd(Finished);
}

}  // namespace rc::control
