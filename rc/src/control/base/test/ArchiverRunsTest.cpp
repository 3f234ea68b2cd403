// Which archiver runs the process's end ends: those begun before it, on
// their own thread or carried to another, and none begun after it; and how
// long the end waits for the runs still alive.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "control/base/ArchiverRuns.h"

namespace rc::control {
namespace {

TEST(ArchiverRuns, TheEndEndsTheRunsBegunBeforeItWhereverTheyGoOn) {
    auto before = std::make_unique<ArchiverRun>();
    EXPECT_FALSE(before->ended());
    // A run begun on this thread and carried to one that begins its own
    // only after the end: that one is ended too.
    std::promise<void> endDone;
    std::shared_future<void> ended = endDone.get_future().share();
    auto carried = std::async(std::launch::async, [&before, ended] {
        const ArchiverRun::Carry carry(*before);
        ended.wait();
        const ArchiverRun late;
        return late.ended();
    });
    EXPECT_FALSE(endArchiverRuns(std::chrono::milliseconds(0))) << "a run is alive";
    endDone.set_value();
    EXPECT_TRUE(carried.get());
    EXPECT_TRUE(before->ended());
    {
        const ArchiverRun after;
        EXPECT_FALSE(after.ended()) << "a run begun after the end goes on";
        // An uncarried run on another thread begins on its own.
        EXPECT_FALSE(std::async(std::launch::async, [] { return ArchiverRun().ended(); }).get());
    }
    // The end waits for a run that goes while it waits.
    auto ending = std::async(std::launch::async, [] { return endArchiverRuns(std::chrono::seconds(30)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    before.reset();
    EXPECT_TRUE(ending.get());
    EXPECT_TRUE(endArchiverRuns(std::chrono::milliseconds(0))) << "none alive";
}

}  // namespace
}  // namespace rc::control
