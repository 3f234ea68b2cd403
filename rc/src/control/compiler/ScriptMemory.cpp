#include "control/compiler/ScriptMemory.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rc {
namespace compiler {

namespace {
constexpr std::size_t kMib = std::size_t{1} << 20;

int panic(lua_State* state) {
    const char* text = lua_tostring(state, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", text ? text : "?");
    return 0;
}
}  // namespace

std::size_t ScriptMemory::bytesOfMib(int mib) {
    return static_cast<std::size_t>(mib > 0 ? mib : 0) * kMib;
}

lua_State* ScriptMemory::newState(ScriptMemory& budget) {
    lua_State* state = lua_newstate(&ScriptMemory::allocate, &budget);
    if (state == nullptr) return nullptr;
    lua_atpanic(state, &panic);
    // Lua leaves a main state's extra space as the allocator gave it; the
    // registry of script states (GlobalC) reads it as "no entry yet".
    std::memset(lua_getextraspace(state), 0, LUA_EXTRASPACE);
    return state;
}

void* ScriptMemory::allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize) {
    auto* self = static_cast<ScriptMemory*>(ud);
    // Without a block, oldSize tells the kind of object, not a size.
    const std::size_t had = block != nullptr ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        self->used_.fetch_sub(had, std::memory_order_relaxed);
        return nullptr;
    }
    if (newSize > had) {
        const std::size_t growth = newSize - had;
        std::size_t used = self->used_.load(std::memory_order_relaxed);
        do {
            if (growth > self->limit_ || used > self->limit_ - growth) return nullptr;
        } while (!self->used_.compare_exchange_weak(used, used + growth, std::memory_order_relaxed));
        void* moved = std::realloc(block, newSize);
        if (moved == nullptr) {
            self->used_.fetch_sub(growth, std::memory_order_relaxed);
            return nullptr;
        }
        const std::size_t now = used + growth;
        std::size_t peak = self->peak_.load(std::memory_order_relaxed);
        while (now > peak && !self->peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
        return moved;
    }
    // A shrink may not fail: when realloc refuses, the block stays as it is.
    void* moved = std::realloc(block, newSize);
    self->used_.fetch_sub(had - newSize, std::memory_order_relaxed);
    return moved != nullptr ? moved : block;
}

}  // namespace compiler
}  // namespace rc
