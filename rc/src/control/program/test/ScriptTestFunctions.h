#pragma once
// Script functions of the background- and hook-script tests: bg_mark(n)
// records n; bg_leave(blocking) leaves a plain task for the line hook (the
// tests run no dispatcher, so it is refused). They are added to the system
// functions every host defines.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/Task.h"

namespace rc::control::scripttest {

inline std::mutex g_mark_mu;
inline std::vector<int> g_marks;
inline std::shared_ptr<Task> g_left;

inline int bgMark(lua_State* L) {
    const int n = static_cast<int>(luaL_checkinteger(L, 1));
    std::lock_guard<std::mutex> lock(g_mark_mu);
    g_marks.push_back(n);
    return 0;
}

class LeftTask : public TaskHelp<30, 2> {
public:
    std::string getDescribe() override { return "LeftTask:plain"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<LeftTask>(*this); }
};

inline int bgLeave(lua_State* L) {
    auto task = std::make_shared<LeftTask>();
    if (lua_toboolean(L, 1) != 0) task->block.store(Task::SelfFollowed);
    {
        std::lock_guard<std::mutex> lock(g_mark_mu);
        g_left = task;
    }
    rc::compiler::CallContract::leaveTask(L, task);
    return 0;
}

inline void addFunctions() { SysFunRegistry::add({{"bg_mark", bgMark}, {"bg_leave", bgLeave}}); }

inline std::vector<int> marks() {
    std::lock_guard<std::mutex> lock(g_mark_mu);
    return g_marks;
}

inline void clearMarks() {
    std::lock_guard<std::mutex> lock(g_mark_mu);
    g_marks.clear();
    g_left.reset();
}

using rc::control::test::drainErrors;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool marksReach(std::size_t n) {
    return waitFor([n] { return marks().size() >= n; });
}

// The details of the "bgscript error" records raised meanwhile (category
// 193, number 0); other records are dropped.
inline std::vector<std::string> bgscriptErrors() {
    std::vector<std::string> out;
    for (const RCError& e : drainErrors()) {
        if (e.code != (193u << 16)) continue;
        EXPECT_STREQ(e.message, "bgscript error");
        EXPECT_EQ(e.event, RCError::NONE);
        out.emplace_back(e.detail);
    }
    return out;
}

}  // namespace rc::control::scripttest
