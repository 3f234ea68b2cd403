// Which archiver runs the process's end ends: those begun before it and
// none begun after it; and how long the end waits for the runs still alive.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "control/base/ArchiverRuns.h"

namespace rc::control {
namespace {

TEST(ArchiverRuns, TheEndEndsTheRunsBegunBeforeIt) {
    auto before = std::make_unique<ArchiverRun>();
    EXPECT_FALSE(before->ended());
    EXPECT_FALSE(endArchiverRuns(std::chrono::milliseconds(0))) << "a run is alive";
    EXPECT_TRUE(before->ended());
    {
        const ArchiverRun after;
        EXPECT_FALSE(after.ended()) << "a run begun after the end goes on";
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
