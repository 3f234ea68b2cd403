#pragma once
// The memory budget of one host's Lua state: the state allocates through
// allocate (its lua_newstate allocator, with the budget as its user data),
// which counts every block of the state and of its script threads and
// refuses a growth past the limit. Lua answers a refusal with a full
// collection and, when that frees too little, the error "not enough
// memory" in the code that asked: a program that fills its memory ends with
// that script error instead of taking the controller's memory.
//
// Shrinking and freeing always succeed (Lua relies on it). The count is
// atomic: the state's allocations are made under the host's interpreter
// mutex, but its close and the globals view may come from other threads.
#include <atomic>
#include <cstddef>

struct lua_State;

namespace rc {
namespace compiler {

class ScriptMemory {
public:
    explicit ScriptMemory(std::size_t limitBytes) : limit_(limitBytes) {}
    ScriptMemory(const ScriptMemory&) = delete;
    ScriptMemory& operator=(const ScriptMemory&) = delete;

    // The budget in bytes of the system setting "script_memory_mib" (MiB).
    static std::size_t bytesOfMib(int mib);

    // A new Lua state allocating from `budget` (which must outlive it), with
    // the panic handler of luaL_newstate's states and a cleared extra space
    // (see GlobalC); null when even the state does not fit.
    static lua_State* newState(ScriptMemory& budget);

    // The lua_Alloc of the states: `ud` is the ScriptMemory.
    static void* allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize);

    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }
    // The most the state held at once.
    std::size_t peak() const { return peak_.load(std::memory_order_relaxed); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    std::atomic<std::size_t> peak_{0};
};

}  // namespace compiler
}  // namespace rc
