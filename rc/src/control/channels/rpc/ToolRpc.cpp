// Tools, work objects, payload and home pose over RPC (class ToolRpc, ToolRpc.h).
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/ToolRpc.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/manage/CoordFrameTasks.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

constexpr std::size_t kPayloadValues = 4;  // mass, centre of mass x, y, z
constexpr std::size_t kInertiaValues = 6;

// x, y, z, rx, ry, rz into a frame task's position and rotation.
template <class FrameTask>
void setPose(FrameTask& task, const std::vector<double>& pose) {
    // The indexing is unchecked, so a caller passes a pose whose length it has already compared
    // with kCartesianAxes. A pose of {0.1, 0.2, 0.3, 0, 0, 1.57} gives xyz {0.1, 0.2, 0.3} and rpy
    // {0, 0, 1.57}. It is a template because the add and the modify task are separate types with
    // the same two fields.
    for (std::size_t i = 0; i < kTranslationAxes; ++i) {
        task.xyz[i] = pose[i];
        task.rpy[i] = pose[kFirstRotationAxis + i];
    }
}

template <std::size_t N>
void append(std::vector<double>& out, const std::array<double, N>& values) {
    // Nothing already in the answer is replaced, so a getter clears its list first, and the order
    // of its append calls is the order of values the client receives.
    out.insert(out.end(), values.begin(), values.end());
}

// Asked for again on each call and not kept, as ToolRpc holds no state. The pointer can be null,
// which the callers below test before they look up a record.
std::shared_ptr<Workcell> workcell() { return FileSystem::getInstance()->getWorkcell(); }

// The service's setter rules with the interface's names of the poses,
// which a refusal's reason gives the client.
FrameSetRules interfaceRules() {
    // Only the names are changed; the limits stay those of forService(). wobjPose and offset share
    // one name because set_wobj and set_wobj_offset both call their pose argument wobj.
    FrameSetRules rules = FrameSetRules::forService();
    rules.names.toolPose = "tool_offset";
    rules.names.wobjPose = "wobj";
    rules.names.offset = "wobj";
    return rules;
}

// Why a work-cell record may not have `name` (it needs 1 to the
// interface's 30 characters, none of them a zero byte); empty when it may.
std::string nameFault(const std::string& name) { return name.empty() ? "name is empty" : serviceNameFault(name); }

// Why `values`, the argument `what`, is not `count` values long; empty when it is.
std::string lengthFault(const char* what, const std::vector<double>& values, std::size_t count) {
    // For a payload of three values the reason reads "payload has 3 values, not 4".
    if (values.size() == count) return {};
    // snprintf stops at the buffer's size and ends the text with a zero byte, so a long argument
    // name would shorten the reason and not overrun the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%s has %zu values, not %zu", what, values.size(), count);
    return text;
}

// The first of `faults` that is not empty.
std::string firstFault(std::initializer_list<std::string> faults) {
    // The list is built before the call, so every check in it has already run; a check placed here
    // must not rely on an earlier one having passed. The order of the list decides only which
    // reason the client is given.
    for (const std::string& f : faults)
        if (!f.empty()) return f;
    return {};
}

}  // namespace

int32_t ToolRpc::setToolData(const std::string& name, const std::vector<double>& tool_offset,
                             const std::vector<double>& payload, const std::vector<double>& inertia_tensor) const {
    // The qualified name is needed: inside the class a plain setToolData would find this member
    // and not the shared operation. Built holds either a task ready to submit or a refusal with
    // its reason, so the task is used only after ok().
    const Built<SetCoordTcpTask> built =
        rc::control::setToolData(ToolDataArgs{name, tool_offset, payload, inertia_tensor}, interfaceRules());
    return built.ok() ? callAndExtractTaskRet(built.task, true) : refusedParameters("set_tool_data", built.refusal.reason);
}

int32_t ToolRpc::setWobj(const std::string& name, const std::vector<double>& wobj) const {
    const Built<SetCoordUserTask> built = rc::control::setWobj(name, wobj, interfaceRules());
    return built.ok() ? callAndExtractTaskRet(built.task, true) : refusedParameters("set_wobj", built.refusal.reason);
}

int32_t ToolRpc::setWobjOffset(const std::vector<double>& wobj, const bool active) const {
    // The shared operation takes the flag first and the pose second, the reverse of this method's
    // own parameters.
    const Built<SetCoordinateUserOffsetTask> built =
        rc::control::setWobjOffset(active, wobj, interfaceRules());
    return built.ok() ? callAndExtractTaskRet(built.task, true)
                      : refusedParameters("set_wobj_offset", built.refusal.reason);
}

int32_t ToolRpc::setLoadData(const std::vector<double>& value) const {
    // The length has to be settled before value[0] to value[3] are read below, since the vector's
    // index operator does not check its range. Limits on the numbers themselves are left to the
    // shared operation, whose refusal is answered in the same way.
    if (std::string why = lengthFault("value", value, kPayloadValues); !why.empty())
        return refusedParameters("set_load_data", why);
    const Built<SetLoadDataTask> built = rc::control::setLoadData(value[0], {value[1], value[2], value[3]});
    if (!built.ok()) return refusedParameters("set_load_data", built.refusal.reason);
    return callAndExtractTaskRet(built.task, true);
}

int32_t ToolRpc::setToolDataWorkcell(const std::string& name, const std::vector<double>& tool,
                                                const std::vector<double>& payload,
                                                const std::vector<double>& inertia_tensor) const {
    // Among several faults the client hears of the tool's length first, then the name, then the
    // payload. Passing this check is what permits the fixed indexes up to tool[5] and payload[3]
    // below.
    if (std::string why = firstFault({lengthFault("tool", tool, kCartesianAxes), nameFault(name),
                                      lengthFault("payload", payload, kPayloadValues)});
        !why.empty())
        return refusedParameters("set_tool_data_workcell", why);
    // The inertia is optional: any length other than six leaves six zeros and is not refused. An
    // argument of {1, 2} is therefore stored as 0, 0, 0, 0, 0, 0.
    std::array<double, kInertiaValues> inertia{};
    if (inertia_tensor.size() == kInertiaValues)
        for (std::size_t i = 0; i < kInertiaValues; ++i) inertia[i] = inertia_tensor[i];
    // The add task is filled before it is known whether the tool exists, because its bounds check
    // serves both ways. For an existing tool it is not submitted and merely supplies the values
    // for the overwrite.
    auto task = std::make_shared<AddCoordTcpTask>();
    task->name = name;
    task->xyz = {tool[0], tool[1], tool[2]};
    task->rpy = {tool[3], tool[4], tool[5]};
    task->mass = payload[0];
    task->centroid = {payload[1], payload[2], payload[3]};
    task->inertiatensor = inertia;
    // Checked before the stored tool is overwritten below: the service
    // refuses the task and records why.
    if (!task->withinBounds()) return callAndExtractTaskRet(task, true);

    auto cell = workcell();
    // Without a work cell the call takes the same way as for a new name: the add task is submitted
    // and its end state is the answer.
    if (cell && cell->findCoordTcp(name)) {
        // The stored tool changes at once; the activation is the task's.
        (void)cell->modifyTcp(name, task->rpy.data(), task->xyz.data(), task->mass, task->centroid.data(),
                              inertia.data());
        // The counter is raised after the record has been written, so code that sees the new count
        // and then reads the tool comes after the overwrite.
        Workcell::s_id_change.fetch_add(1);
        // This is the member above, which checks the values under the service's rules and submits
        // the activation. It gets the six normalized inertia values and not the caller's list, so
        // the tool put in force has the same inertia as the stored one.
        return setToolData(name, tool, payload, std::vector<double>(inertia.begin(), inertia.end()));
    }
    return callAndExtractTaskRet(task, true);
}

int32_t ToolRpc::setWobjWorkcell(const std::string& name, const std::vector<double>& wobj) const {
    // Here the name is judged before the pose, the other way round from the tool setter. The
    // length check also covers setPose, which reads six values unchecked.
    if (std::string why = firstFault({nameFault(name), lengthFault("wobj", wobj, kCartesianAxes)}); !why.empty())
        return refusedParameters("set_wobj_workcell", why);
    auto cell = workcell();
    // findCoordUser also answers a frame of that name.
    if (!cell || !cell->findCoordUser(name)) {
        auto task = std::make_shared<AddCoordUserTask>();
        task->name = name;
        setPose(*task, wobj);
        return callAndExtractTaskRet(task, true);
    }
    // Unlike a tool, an existing work object is overwritten by a task of its own, so this way
    // submits two tasks in turn: the overwrite and then the activation.
    auto modify = std::make_shared<ModifyCoordUserTask>();
    modify->name = name;
    setPose(*modify, wobj);
    const int32_t modified = callAndExtractTaskRet(modify, true);
    // The first call blocks until the overwrite has ended. Any end but Finished is returned as it
    // is and the activation is left out, so a pose that was not stored does not become the active
    // one.
    if (modified != Task::Finished) return modified;
    return setWobj(name, wobj);
}

void ToolRpc::getToolData(std::vector<double>& _return, const std::string& name) const {
    // Cleared before anything can return, so an unknown name or an absent work cell answers an
    // empty list and not what the caller left in it.
    _return.clear();
    if (name.empty()) {
        // One snapshot is taken and read three times, so that offset, load and inertia come from
        // the same call. They are appended in the order the stored record uses below.
        const ActiveFrames active = activeFrames();
        append(_return, active.toolOffset);
        append(_return, active.load);
        append(_return, active.inertia);
        return;
    }
    auto cell = workcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) return;
    // A stored tool answers 16 values: position 3, rotation 3, mass 1, centre of mass 3 and
    // inertia 6.
    _return = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2], tcp->mass};
    _return.insert(_return.end(), tcp->centroid, tcp->centroid + 3);
    _return.insert(_return.end(), tcp->inertiatensor, tcp->inertiatensor + kInertiaValues);
}

void ToolRpc::getToolLoad(std::vector<double>& _return, const std::string& name) const {
    _return.clear();
    if (name.empty()) {
        const ActiveFrames active = activeFrames();
        // For the active tool the whole inertia array follows the load, whereas a stored tool's
        // answer below ends after seven values; a client has to go by the length it receives.
        append(_return, active.load);
        append(_return, active.inertia);
        return;
    }
    auto cell = workcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) return;
    // The stored tool's answer carries only the first three inertia values.
    _return = {tcp->mass, tcp->centroid[0], tcp->centroid[1], tcp->centroid[2],
               tcp->inertiatensor[0], tcp->inertiatensor[1], tcp->inertiatensor[2]};
}

void ToolRpc::getWobj(std::vector<double>& _return, const std::string& name) const {
    _return.clear();
    if (name.empty()) {
        append(_return, activeFrames().wobj);
        return;
    }
    // The stored record, "base" included (not the live base frame).
    auto cell = workcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) return;
    _return = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
}

void ToolRpc::getBase(std::vector<double>& _return) const {
    _return.clear();
    auto cell = workcell();
    const std::shared_ptr<Frame> base = cell ? cell->findFrame("base") : nullptr;
    if (!base) return;
    _return = {base->xyz[0], base->xyz[1], base->xyz[2], base->rpy[0], base->rpy[1], base->rpy[2]};
}

void ToolRpc::getInstallation(std::vector<double>& _return) const {
    _return.clear();
    auto cell = workcell();
    const std::shared_ptr<Frame> base = cell ? cell->findFrame("base") : nullptr;
    if (!base) return;
    // The first rotation value is left out: the answer is two values, the second and third of the
    // stored base rotation, where getBase gives the full pose.
    _return = {base->rpy[1], base->rpy[2]};
}

// One value per joint, joint 1 first; a stored point shorter than the joint
// count answers only the values it holds (nothing is made up).
void ToolRpc::getHomePose(std::vector<double>& _return) const {
    _return.clear();
    auto setting = FileSystem::getInstance()->getProjectSetting();
    if (!setting) return;
    const std::vector<double> point = setting->getInitPoint();
    // Loaded once into a local, so the test for zero and the minimum below work with the same
    // count even if another thread changes it.
    const int joints = GlobalValue::s_joint_count.load();
    // Seven stored values with six joints give 6, four stored values with six joints give 4. A
    // count of zero or less is caught before the cast, which would turn a negative number into a
    // huge unsigned one.
    const std::size_t n = joints <= 0 ? 0 : std::min(point.size(), static_cast<std::size_t>(joints));
    _return.assign(point.begin(), point.begin() + static_cast<std::ptrdiff_t>(n));
}

// ---- the handler's calls ----

int32_t PRCRobotHandler::set_tool_data(const std::string& name, const std::vector<double>& tool_offset,
                                       const std::vector<double>& payload,
                                       const std::vector<double>& inertia_tensor) {
    // The handler's methods check nothing themselves: arguments go on unchanged and in the same
    // order to the ToolRpc it holds, so rules and answers are to be changed there.
    return tools_.setToolData(name, tool_offset, payload, inertia_tensor);
}

int32_t PRCRobotHandler::set_wobj(const std::string& name, const std::vector<double>& wobj) {
    return tools_.setWobj(name, wobj);
}

int32_t PRCRobotHandler::set_wobj_offset(const std::vector<double>& wobj, const bool active) {
    return tools_.setWobjOffset(wobj, active);
}

int32_t PRCRobotHandler::set_load_data(const std::vector<double>& value) { return tools_.setLoadData(value); }

int32_t PRCRobotHandler::set_tool_data_workcell(const std::string& name, const std::vector<double>& tool,
                                                const std::vector<double>& payload,
                                                const std::vector<double>& inertia_tensor) {
    return tools_.setToolDataWorkcell(name, tool, payload, inertia_tensor);
}

int32_t PRCRobotHandler::set_wobj_workcell(const std::string& name, const std::vector<double>& wobj) {
    return tools_.setWobjWorkcell(name, wobj);
}

void PRCRobotHandler::get_tool_data(std::vector<double>& _return, const std::string& name) {
    tools_.getToolData(_return, name);
}

void PRCRobotHandler::get_tool_load(std::vector<double>& _return, const std::string& name) {
    tools_.getToolLoad(_return, name);
}

void PRCRobotHandler::get_wobj(std::vector<double>& _return, const std::string& name) {
    tools_.getWobj(_return, name);
}

void PRCRobotHandler::get_base(std::vector<double>& _return) { tools_.getBase(_return); }

void PRCRobotHandler::get_installation(std::vector<double>& _return) { tools_.getInstallation(_return); }

void PRCRobotHandler::get_home_pose(std::vector<double>& _return) { tools_.getHomePose(_return); }

}  // namespace rc::rpc
