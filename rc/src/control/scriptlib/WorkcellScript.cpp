/*
 * Answers script queries for tool, load, work object and base data with Lua arrays of numbers.
 * Without an argument, the tool, load and work object getters copy the active values from the
 * status snapshot under its mutex; with a name they read that record from the workcell instead.
 * get_base ignores its arguments and looks up the frame "base". Results are gathered in a local
 * array and pushed after the snapshot lock is released, so a Lua error while the table is built
 * cannot occur with the mutex held.
 */
#include "control/scriptlib/WorkcellScript.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusSnapshot.h"
#include "control/scriptlib/ScriptCall.h"

namespace rc::control {

namespace {

// Ten load values are one mass, three for the centre and six for the inertia; the sixteen tool
// values are a pose of six followed by those ten.
constexpr std::size_t kLoadValues = 10;
constexpr std::size_t kToolValues = 16;
constexpr std::size_t kPoseValues = 6;

template <std::size_t N>
int pushNumbers(lua_State* state, const std::array<double, N>& values) {
    lua_createtable(state, static_cast<int>(N), 0);
    for (std::size_t i = 0; i < N; ++i) {
        lua_pushnumber(state, values[i]);
        // Lua arrays count from 1, so values[0] goes to index 1. The table lies at -2, below the
        // number that lua_rawseti pops.
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

std::shared_ptr<Workcell> workcell() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs ? fs->getWorkcell() : nullptr;
}

std::string nameArgument(lua_State* state) {
    // Only a real string passes; a number is not converted and raises a Lua type error.
    luaL_checktype(state, 1, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, 1, &length);
    return std::string(text, length);
}

[[noreturn]] void notFound(lua_State* state, const std::string& text) {
    raiseScriptFault(state, ScriptFault(1, text, ScriptFault::Text::Untranslated));
}

// A missing file system, a missing workcell and an unknown name all end in the same script error,
// so a caller can dereference the result without a check.
std::shared_ptr<WorkcellTcp> namedTool(lua_State* state) {
    const std::string name = nameArgument(state);
    const std::shared_ptr<Workcell> cell = workcell();
    std::shared_ptr<WorkcellTcp> tool = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tool) notFound(state, "Can not find tool (" + name + ")");
    return tool;
}

// Payload (mass, centre, inertia) into out from `first` on.
template <std::size_t N>
void toolLoad(const WorkcellTcp& tool, std::array<double, N>& out, std::size_t first) {
    // With first = 0 the mass goes to slot 0, the centre to 1 to 3 and the inertia to 4 to 9; with
    // first = 6 they fill 6, 7 to 9 and 10 to 15.
    out[first] = tool.mass;
    for (std::size_t i = 0; i < 3; ++i) out[first + 1 + i] = tool.centroid[i];
    for (std::size_t i = 0; i < 6; ++i) out[first + 4 + i] = tool.inertiatensor[i];
}

template <std::size_t N>
void snapshotLoad(const DataBlock& d, std::array<double, N>& out, std::size_t first) {
    // The four activeLoad values take the slots that toolLoad gives to mass and centre, so both
    // sources share one layout.
    for (std::size_t i = 0; i < 4; ++i) out[first + i] = d.activeLoad[i];
    for (std::size_t i = 0; i < 6; ++i) out[first + 4 + i] = d.toolInertia[i];
}

template <typename Record>
std::array<double, kPoseValues> poseOf(const Record& r) {
    return {r.xyz[0], r.xyz[1], r.xyz[2], r.rpy[0], r.rpy[1], r.rpy[2]};
}

}  // namespace

int get_tool_load(lua_State* state) {
    std::array<double, kLoadValues> out{};
    if (lua_gettop(state) < 1) {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        snapshotLoad(StatusSnapshot::s_data_block, out, 0);
    } else {
        toolLoad(*namedTool(state), out, 0);
    }
    return pushNumbers(state, out);
}

int get_tool_data(lua_State* state) {
    std::array<double, kToolValues> out{};
    if (lua_gettop(state) < 1) {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& d = StatusSnapshot::s_data_block;
        for (std::size_t i = 0; i < kPoseValues; ++i) out[i] = d.toolOffset[i];
        snapshotLoad(d, out, kPoseValues);
    } else {
        const std::shared_ptr<WorkcellTcp> tool = namedTool(state);
        const std::array<double, kPoseValues> pose = poseOf(*tool);
        for (std::size_t i = 0; i < kPoseValues; ++i) out[i] = pose[i];
        toolLoad(*tool, out, kPoseValues);
    }
    return pushNumbers(state, out);
}

int get_wobj(lua_State* state) {
    std::array<double, kPoseValues> out{};
    if (lua_gettop(state) < 1) {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        for (std::size_t i = 0; i < kPoseValues; ++i) out[i] = StatusSnapshot::s_data_block.activeWobjOffset[i];
    } else {
        const std::string name = nameArgument(state);
        const std::shared_ptr<Workcell> cell = workcell();
        const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
        if (!user) notFound(state, "Can not find wobj(" + name + ")");
        out = poseOf(*user);
    }
    return pushNumbers(state, out);
}

int get_base(lua_State* state) {
    const std::shared_ptr<Workcell> cell = workcell();
    const std::shared_ptr<Frame> base = cell ? cell->findFrame("base") : nullptr;
    if (!base) notFound(state, "Can not find base");
    return pushNumbers(state, poseOf(*base));
}

}  // namespace rc::control
