#include "control/channels/scriptlib/WorkcellScript.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/CellArgs.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

namespace {

constexpr std::size_t kLoadValues = 10;
constexpr std::size_t kToolValues = 16;
using v::common::kCartesianAxes;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

template <std::size_t N>
int pushNumbers(lua_State* state, const std::array<double, N>& values) {
    lua_createtable(state, static_cast<int>(N), 0);
    for (std::size_t i = 0; i < N; ++i) {
        lua_pushnumber(state, values[i]);
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}


// A name the work-cell does not hold: refused with number 1, as it stands.
[[noreturn]] void notFound(const std::string& text) { refuseCall(1, text, ScriptFault::Text::Untranslated); }

// The work-cell tool that argument 1 names.
std::shared_ptr<WorkcellTcp> namedTool(lua_State* state) {
    return readOrRefuse(state, [](ScriptArgs& args) {
        const std::string name = args.checkString(1);
        const std::shared_ptr<Workcell> cell = currentWorkcell();
        std::shared_ptr<WorkcellTcp> tool = cell ? cell->findCoordTcp(name) : nullptr;
        if (!tool) notFound(script_text::kCellToolNotFound + name + ")");
        return tool;
    });
}

// Payload (mass, centre, inertia) into out from `first` on.
template <std::size_t N>
void toolLoad(const WorkcellTcp& tool, std::array<double, N>& out, std::size_t first) {
    out[first] = tool.mass;
    for (std::size_t i = 0; i < 3; ++i) out[first + 1 + i] = tool.centroid[i];
    for (std::size_t i = 0; i < 6; ++i) out[first + 4 + i] = tool.inertiatensor[i];
}

// The payload in force (mass, centre, inertia) into out from `first` on.
template <std::size_t N>
void activeLoad(const ActiveFrames& active, std::array<double, N>& out, std::size_t first) {
    std::copy(active.load.begin(), active.load.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(active.inertia.begin(), active.inertia.end(),
              out.begin() + static_cast<std::ptrdiff_t>(first + active.load.size()));
}

template <typename Record>
std::array<double, kCartesianAxes> poseOf(const Record& r) {
    return {r.xyz[0], r.xyz[1], r.xyz[2], r.rpy[0], r.rpy[1], r.rpy[2]};
}

}  // namespace

int get_tool_load(lua_State* state) {
    std::array<double, kLoadValues> out{};
    if (lua_gettop(state) < 1) {
        activeLoad(activeFrames(), out, 0);
    } else {
        toolLoad(*namedTool(state), out, 0);
    }
    return pushNumbers(state, out);
}

int get_tool_data(lua_State* state) {
    std::array<double, kToolValues> out{};
    if (lua_gettop(state) < 1) {
        const ActiveFrames active = activeFrames();
        std::copy(active.toolOffset.begin(), active.toolOffset.end(), out.begin());
        activeLoad(active, out, kCartesianAxes);
    } else {
        const std::shared_ptr<WorkcellTcp> tool = namedTool(state);
        const std::array<double, kCartesianAxes> pose = poseOf(*tool);
        for (std::size_t i = 0; i < kCartesianAxes; ++i) out[i] = pose[i];
        toolLoad(*tool, out, kCartesianAxes);
    }
    return pushNumbers(state, out);
}

int get_wobj(lua_State* state) {
    std::array<double, kCartesianAxes> out{};
    if (lua_gettop(state) < 1) {
        out = activeFrames().wobj;
    } else {
        out = readOrRefuse(state, [](ScriptArgs& args) {
            const std::string name = args.checkString(1);
            const std::shared_ptr<Workcell> cell = currentWorkcell();
            const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
            if (!user) notFound(script_text::kCellWobjNotFound + name + ")");
            return poseOf(*user);
        });
    }
    return pushNumbers(state, out);
}

int get_base(lua_State* state) {
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<Frame> base = cell ? cell->findFrame("base") : nullptr;
    if (!base) failCall(state, CallFault::kBaseNotFound);
    return pushNumbers(state, poseOf(*base));
}

}  // namespace rc::control

namespace rc::control {

namespace {

using compiler::CallContract;

// The frame every setter shares: the start-line rule, the arguments, and
// the task into the pending slot. A refusal drops the task read so far and
// leaves the slot as it was.
template <class Read>
int setterFunction(lua_State* state, Read read) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<Task> task = readOrRefuse(state, read);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

bool realtimeThread(lua_State* state) { return compiler::GlobalC::getMedia(state)->rt_thread; }

// The work-cell the `_workcell` setters edit; a missing one holds no name.
CellToolCheck toolCheck(const std::shared_ptr<Workcell>& cell) {
    return {[cell](const std::string& name) { return cell && cell->findCoordTcp(name) != nullptr; }};
}

}  // namespace

int set_tool_data(lua_State* state) {
    return setterFunction(state, [](ScriptArgs& args) { return toolDataTask(readSetToolData(args)); });
}

int set_tool_data_workcell(lua_State* state) {
    return setterFunction(state, [](ScriptArgs& args) {
        const std::shared_ptr<Workcell> cell = currentWorkcell();
        const CellToolCheck check = toolCheck(cell);
        ToolDataCall call = readSetToolData(args, &check);
        // Without an inertia argument the tool's stored inertia becomes zeros,
        // as the task sets it.
        if (cell->modifyTcp(call.name, call.rpy.data(), call.xyz.data(), call.mass, call.centroid.data(),
                            call.inertia.data()) != 0)
            throw ScriptFault(1, script_text::kCellToolNotFound + call.name + ")", ScriptFault::Text::Untranslated);
        Workcell::s_id_change.fetch_add(1);
        return toolDataTask(call);
    });
}

int rob_set_wobj(lua_State* state) {
    const bool realtime = realtimeThread(state);
    return setterFunction(state, [realtime](ScriptArgs& args) { return wobjTask(readSetWobj(args, realtime)); });
}

int rob_set_wobj_workcell(lua_State* state) {
    const bool realtime = realtimeThread(state);
    return setterFunction(state, [realtime](ScriptArgs& args) {
        const std::shared_ptr<Workcell> cell = currentWorkcell();
        CellWobjEdit edit;
        edit.known = [&cell](const std::string& name) { return cell && cell->findCoordUser(name) != nullptr; };
        edit.write = [&cell](const WobjCall& call) {
            std::array<double, kRotationAxes> rpy = call.rpy;
            std::array<double, kTranslationAxes> xyz = call.xyz;
            if (cell->modifyCoordUser(call.name, rpy.data(), xyz.data()) != 0)
                throw ScriptFault(2, script_text::kCellWobjNotFound + call.name + ")",
                                  ScriptFault::Text::Untranslated);
            Workcell::s_id_change.fetch_add(1);
        };
        return wobjTask(readSetWobj(args, realtime, &edit));
    });
}

int set_wobj_offset(lua_State* state) {
    return setterFunction(state, [](ScriptArgs& args) { return wobjOffsetTask(readSetWobjOffset(args)); });
}

int set_load_data(lua_State* state) {
    return setterFunction(state, [](ScriptArgs& args) { return loadDataTask(readSetLoadData(args)); });
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerWorkcellScript() {
    // Tools, work objects and loads.
    SysFunRegistry::add({
        {"get_tool_load", get_tool_load},
        {"get_wobj", get_wobj},
        {"set_tool_data", set_tool_data},
        {"set_wobj", rob_set_wobj},
        {"set_wobj_offset", set_wobj_offset},
        {"set_load_data", set_load_data},
        {"set_wobj_workcell", rob_set_wobj_workcell},
        {"set_tool_data_workcell", set_tool_data_workcell},
    });
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerWorkcellLookupScript() {
    // Base and tool lookups.
    SysFunRegistry::add({
        {"get_base", get_base},
        {"get_tool_data", get_tool_data},
    });
}

}  // namespace rc::control
