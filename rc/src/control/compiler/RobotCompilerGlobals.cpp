// The globals view and the program variable names of a host: the part of
// RobotCompilerHelp that readers on other threads (the web server's variable
// view) and the program owner use.
#include <lua.hpp>

#include <cstdio>
#include <mutex>

#include "control/compiler/RobotCompilerHelp.h"

namespace rc {
namespace compiler {

namespace {
// Two slots per nesting level (key and value), the globals table and a margin.
constexpr int kViewStack = 2 * RobotCompilerHelp::kMaxViewDepth + 8;
}  // namespace

void RobotCompilerHelp::prepareView() {
    view_.name = "_global";
    view_.type = GStackValue::kTable;
    view_reader_ = lua_newthread(main_);
    // Anchored for the life of the Lua state.
    luaL_ref(main_, LUA_REGISTRYINDEX);
    lua_checkstack(view_reader_, kViewStack);
}

GStackValue RobotCompilerHelp::getGTableValue() {
    std::lock_guard<std::mutex> lock(view_mu_);
    if (debug_mode_.load() && !closed_ && view_reader_ != nullptr) {
        // While the mutex is held no Lua code of this host runs, and the
        // reader thread's own stack is all the conversion touches.
        interp_.lock();
        try {
            rebuildView(view_reader_);
        } catch (...) {
            interp_.unlock();
            throw;
        }
        interp_.unlock();
    }
    return view_;
}

int RobotCompilerHelp::setGTableValue(lua_State* state) {
    std::lock_guard<std::mutex> lock(view_mu_);
    rebuildView(state);
    return 0;
}

void RobotCompilerHelp::rebuildView(lua_State* state) {
    lua_getglobal(state, "_G");
    if (lua_type(state, -1) == LUA_TTABLE) transformLuaTable(state, view_, 0);
    lua_pop(state, 1);
}

void RobotCompilerHelp::transformLuaTable(lua_State* state, GStackValue& node, int) {
    luaL_checktype(state, -1, LUA_TTABLE);
    std::vector<const void*> path;
    path.reserve(kMaxViewDepth + 1);
    std::size_t nodes = 0;
    convertTable(state, node, path, nodes, true);
}

RobotCompilerHelp::ViewEntry RobotCompilerHelp::viewEntry(lua_State* state, std::string& name) const {
    const int keyType = lua_type(state, -2);
    if (keyType == LUA_TSTRING) {
        std::size_t length = 0;
        const char* key = lua_tolstring(state, -2, &length);
        name.assign(key, length);
    } else if (keyType == LUA_TNUMBER) {
        // Printed here, not by Lua: converting the key in place would
        // change it under lua_next.
        char text[512];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(lua_tonumber(state, -2)));
        name = text;
    } else {
        return ViewEntry::kEnd;
    }
    if (standard_names_.count(name) != 0) return ViewEntry::kSkipped;
    switch (lua_type(state, -1)) {
        case LUA_TBOOLEAN:
        case LUA_TNUMBER:
        case LUA_TSTRING:
        case LUA_TTABLE:
            return ViewEntry::kShown;
        default:
            return ViewEntry::kSkipped;
    }
}

void RobotCompilerHelp::expandTable(lua_State* state, GStackValue& child, std::vector<const void*>& path,
                                    std::size_t& nodes) {
    const void* table = lua_topointer(state, -1);
    bool onPath = false;
    for (const void* p : path) onPath = onPath || p == table;
    // A table on its own path (a self-reference) or nested deeper than the
    // limit shows as an empty table.
    if (!onPath && path.size() < static_cast<std::size_t>(kMaxViewDepth)) convertTable(state, child, path, nodes, false);
}

void RobotCompilerHelp::convertTable(lua_State* state, GStackValue& node, std::vector<const void*>& path,
                                     std::size_t& nodes, bool entriesFirst) {
    node.children.clear();
    path.push_back(lua_topointer(state, -1));
    lua_pushnil(state);
    while (lua_next(state, -2) != 0) {
        std::string name;
        const ViewEntry entry = nodes < kMaxViewNodes ? viewEntry(state, name) : ViewEntry::kEnd;
        if (entry == ViewEntry::kEnd) {
            lua_pop(state, 2);
            break;
        }
        if (entry == ViewEntry::kShown) {
            // Counted before its own entries, so that a full view ends at once.
            ++nodes;
            GStackValue child;
            child.name = name;
            switch (lua_type(state, -1)) {
                case LUA_TBOOLEAN:
                    child.type = GStackValue::kBoolean;
                    child.flag = lua_toboolean(state, -1) != 0;
                    break;
                case LUA_TNUMBER:
                    child.type = GStackValue::kNumber;
                    child.number = static_cast<double>(lua_tonumber(state, -1));
                    break;
                case LUA_TSTRING: {
                    std::size_t length = 0;
                    const char* text = lua_tolstring(state, -1, &length);
                    child.type = GStackValue::kString;
                    child.text.assign(text, length);
                    break;
                }
                default:
                    child.type = GStackValue::kTable;
                    if (!entriesFirst) expandTable(state, child, path, nodes);
                    break;
            }
            node.children.emplace_back(name, std::move(child));
        }
        lua_pop(state, 1);
    }
    if (entriesFirst) {
        // The tables' own entries, from what the bound has left: a second
        // walk in the same order (nothing changes the table meanwhile) meets
        // the shown entries in the order of the children.
        std::size_t index = 0;
        bool keyOnStack = true;
        lua_pushnil(state);
        while (index < node.children.size()) {
            if (lua_next(state, -2) == 0) {
                keyOnStack = false;
                break;
            }
            std::string name;
            if (viewEntry(state, name) == ViewEntry::kShown) {
                GStackValue& child = node.children[index++].second;
                if (child.type == GStackValue::kTable) expandTable(state, child, path, nodes);
            }
            lua_pop(state, 1);
        }
        if (keyOnStack) lua_pop(state, 1);
    }
    path.pop_back();
}

bool RobotCompilerHelp::checkProValueDefine(const std::string& program, const std::vector<std::string>& names,
                                            std::string& clash) {
    if (program_variables_.count(program) != 0) return true;
    for (const auto& [other, defined] : program_variables_) {
        for (const std::string& name : names) {
            if (defined.count(name) != 0) {
                clash = name;
                return false;
            }
        }
    }
    program_variables_[program] = std::set<std::string>(names.begin(), names.end());
    return true;
}

}  // namespace compiler
}  // namespace rc
