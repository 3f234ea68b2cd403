/*
 * Turns a script call into a replay task: robot_replay reads the arguments, kindOf picks the joint
 * or the Cartesian path, and buildReplay fills the matching task's MoveData from the file. For a
 * Cartesian path, resolveTool and resolveWobj then look up the names found in the file in the
 * current work cell and copy the frames. A refusal made with refuseCall travels as a thrown
 * ScriptFault up to readOrRefuse, which raises it as the script error, so a refused call never
 * reaches CallContract::leaveTask and leaves no task.
 */
#include "control/channels/scriptlib/ReplayScript.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/ReplayFile.h"
#include "control/task/power/RecordTrackOperations.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr const char* kOpenFailed = "open file failed";
constexpr const char* kParseError = "replay file parse error";
// Ends in an open parenthesis because refuseName appends the name and the closing one: a tool
// named grip gives "Can not find tool(grip)".
constexpr const char* kReplayToolNotFound = "Can not find tool(";
constexpr double kDefaultInterval = 5.0;

// replay(file, speed [, mode]): the file under the project's replay
// folder, the speed of the replay, and the mode (magnitude 1 or more: the
// recorded Cartesian path, else the joint path).
constexpr ArgSchema kReplayFile{1, "file", ArgSchema::Kind::String, ""};
constexpr ArgSchema kReplaySpeed{2, "speed", ArgSchema::Kind::Number, ""};
constexpr ArgSchema kReplayMode{3, "mode", ArgSchema::Kind::Number, ""};

[[noreturn]] void refuseName(int number, const char* prefix, const std::string& name) {
    refuseCall(number, prefix + name + ")", ScriptFault::Text::Untranslated);
}

// An empty name means a replay without a tool and is no error. A missing work cell is refused just
// like an unknown tool, and use_tcp turns true only once every tool field is filled.
void resolveTool(int number, const std::string& name, MoveData& data) {
    data.use_tcp = false;
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(number, kReplayToolNotFound, name);
    // The name came from the file, so one that setName does not take is reported as a parse error
    // with number 0.
    if (!data.tcp.setName(name)) refuseCall(0, kParseError);
    data.tcp.bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    data.tcp.mass = tcp->mass;
    data.tcp.centroid = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    data.use_tcp = true;
}

void resolveWobj(int number, const std::string& name, MoveData& data) {
    data.use_wobj = false;
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(number, script_text::kWobjNotFound, name);
    if (!data.wobj.setName(name)) refuseCall(0, kParseError);
    data.wobj.bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    data.use_wobj = true;
}

// Clamped before the cast, since a negative count would turn into a huge size_t: -1 gives 0, and a
// count above kJointCount gives kJointCount.
std::size_t jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    return static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(MoveData::kJointCount)));
}

// With four arguments the path is a joint one too, and the mode is neither read nor checked. With
// exactly three, 1.7 and -1 give Cartesian and 0.9 gives joint.
ReplayKind kindOf(ScriptArgs& args) {
    if (args.count() != 3) return ReplayKind::Joint;
    const double mode = script_args::number(args, kReplayMode);
    // Truncated toward zero: a magnitude below 1 is 0 (and NaN, which has no
    // integer, counts as 0 too).
    return std::fabs(mode) >= 1.0 ? ReplayKind::Cartesian : ReplayKind::Joint;
}

// The number is the call's argument count and serves only the tool and work object refusals. Since
// kindOf needs exactly three arguments for a Cartesian path, it is 3 whenever it is used.
template <class ReplayTask>
std::shared_ptr<Task> buildReplay(const std::string& name, ReplayKind kind, double speed,
                                  int number) {
    auto task = std::make_shared<ReplayTask>();
    MoveData& data = task->getData();
    ReplayFileMembers file;
    const ReplayFileRead read = readReplayFile(name, kind, jointCount(), data, file);
    if (read == ReplayFileRead::OpenFailed) refuseCall(0, kOpenFailed);
    if (read != ReplayFileRead::Ok) refuseCall(0, kParseError);
    data.mode = file.hasMode ? file.mode : 0;
    data.interval = file.hasInterval ? file.interval : kDefaultInterval;
    data.vel = speed;
    if (kind == ReplayKind::Cartesian) {
        resolveTool(number, file.tool, data);
        resolveWobj(number, file.wobj, data);
    }
    task->block = Task::SelfFollowed;
    return task;
}

}  // namespace

int robot_replay(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Name, speed and mode are checked before buildReplay opens the file, so a speed of the wrong
    // kind is reported even when the file does not exist.
    std::shared_ptr<Task> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 2, 1);
        const std::string name = script_args::string(args, kReplayFile);
        const std::string refusedName = replayNameRefusal(name);
        if (!refusedName.empty()) refuseCall(kReplayFile.position, refusedName);
        const double speed = script_args::number(args, kReplaySpeed);
        const ReplayKind kind = kindOf(args);
        return kind == ReplayKind::Joint ? buildReplay<MoveTeachReplayTask>(name, kind, speed, args.count())
                                         : buildReplay<MoveTeachReplayCartTask>(name, kind, speed, args.count());
    });
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerReplayScript() {
    // Path replay.
    SysFunRegistry::add({
        {"replay", robot_replay},
    });
}

}  // namespace rc::control
