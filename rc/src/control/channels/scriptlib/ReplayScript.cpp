#include "control/channels/scriptlib/ReplayScript.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/ReplayFile.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr const char* kOpenFailed = "open file failed";
constexpr const char* kParseError = "replay file parse error";
constexpr const char* kReplayToolNotFound = "Can not find tool(";
constexpr double kDefaultInterval = 5.0;

[[noreturn]] void refuseName(lua_State* state, int number, const char* prefix, const std::string& name) {
    raiseScriptFault(state, ScriptFault(number, prefix + name + ")", ScriptFault::Text::Untranslated));
}

void resolveTool(lua_State* state, int number, const std::string& name, MoveData& data) {
    data.use_tcp = false;
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(state, number, kReplayToolNotFound, name);
    if (!data.tcp.setName(name)) CallContract::raise(state, 0, kParseError);
    data.tcp.bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    data.tcp.mass = tcp->mass;
    data.tcp.centroid = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    data.use_tcp = true;
}

void resolveWobj(lua_State* state, int number, const std::string& name, MoveData& data) {
    data.use_wobj = false;
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(state, number, script_text::kWobjNotFound, name);
    if (!data.wobj.setName(name)) CallContract::raise(state, 0, kParseError);
    data.wobj.bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    data.use_wobj = true;
}

std::size_t jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    return static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(MoveData::kJointCount)));
}

ReplayKind kindOf(LuaArgs& args) {
    if (args.count() != 3) return ReplayKind::Joint;
    const double mode = args.checkNumber(3);
    // Truncated toward zero: a magnitude below 1 is 0 (and NaN, which has no
    // integer, counts as 0 too).
    return std::fabs(mode) >= 1.0 ? ReplayKind::Cartesian : ReplayKind::Joint;
}

template <class ReplayTask>
std::shared_ptr<Task> buildReplay(lua_State* state, const std::string& name, ReplayKind kind, double speed,
                                  int number) {
    auto task = std::make_shared<ReplayTask>();
    MoveData& data = task->getData();
    ReplayFileMembers file;
    const ReplayFileRead read = readReplayFile(name, kind, jointCount(), data, file);
    if (read == ReplayFileRead::OpenFailed) CallContract::raise(state, 0, kOpenFailed);
    if (read != ReplayFileRead::Ok) CallContract::raise(state, 0, kParseError);
    data.mode = file.hasMode ? file.mode : 0;
    data.interval = file.hasInterval ? file.interval : kDefaultInterval;
    data.vel = speed;
    if (kind == ReplayKind::Cartesian) {
        resolveTool(state, number, file.tool, data);
        resolveWobj(state, number, file.wobj, data);
    }
    task->block = Task::SelfFollowed;
    return task;
}

}  // namespace

int robot_replay(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::checkArgCount(state, 2, 1);
    LuaArgs args(state);
    const std::string name = args.checkString(1);
    const double speed = args.checkNumber(2);
    const ReplayKind kind = kindOf(args);
    std::shared_ptr<Task> task = kind == ReplayKind::Joint
                                     ? buildReplay<MoveTeachReplayTask>(state, name, kind, speed, args.count())
                                     : buildReplay<MoveTeachReplayCartTask>(state, name, kind, speed, args.count());
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

}  // namespace rc::control
