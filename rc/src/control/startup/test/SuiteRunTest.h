#pragma once
// The fixture base of a suite whose cases share one controller and reach it
// through its ports, its buses and the service (a suite that drives the arm
// from a shared bring-up takes SharedArmTest or SuiteController instead).
// The stop that ends a controller is process-wide and final, so the suite's
// SetUpTestSuite starts it once with startRun (after its own set-up of the
// peers and the environment the start reads), and its TearDownTestSuite
// ends it with stopRun (after taking down what must go first); that stop
// must end it cleanly. Every case fails at once, saying why, when the
// controller did not become ready: its SetUp first asks ready_ (a suite
// whose SetUp checks more calls this one's first, or asks ready_ itself
// after what it must check before).
//
// A suite whose cases all wait on peers working at the machine's pace runs
// at wall pace from the ready controller on (atWallPace, PeerPace), so that
// the controller does not simulate idle ticks flat out meanwhile; stopRun
// ends the pace before the stop.
//
// Ownership and threading: the controller lives from startRun to stopRun,
// one per suite (`Suite`, the suite's own class, keeps its statics apart
// from every other suite's); the cases run on the test's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "EndToEndSupport.h"

namespace rc::control::e2e {

template <class Suite>
class SuiteRunTest : public ::testing::Test {
protected:
    static constexpr const char* kNotReady = "the controller did not become ready";

    // Starts the suite's controller on a home named `homeName` (edited by
    // `prepare`, when given) and waits, at most `readyLimit`, until it is
    // ready.
    static void startRun(const char* homeName, ControllerRun::PrepareHome prepare,
                         std::chrono::milliseconds readyLimit) {
        run_ = std::make_unique<ControllerRun>(homeName, prepare);
        ready_ = run_->waitReady(readyLimit);
    }
    // From here to stopRun the controller runs at wall pace.
    static void atWallPace() { pace_ = std::make_unique<PeerPace>(); }
    // Ends the pace, stops the controller (which must end cleanly; one
    // already stopped by the suite reports the same exit code again) and
    // removes its home. Nothing when startRun was never called.
    static void stopRun() {
        pace_.reset();
        if (run_ != nullptr) EXPECT_EQ(run_->stop(), 0);
        run_.reset();
    }

    void SetUp() override { ASSERT_TRUE(ready_) << kNotReady; }

    static inline std::unique_ptr<ControllerRun> run_;
    static inline bool ready_ = false;

private:
    static inline std::unique_ptr<PeerPace> pace_;
};

}  // namespace rc::control::e2e
