#pragma once
// Test base of the move tasks' run step against a motion command controller
// of the test's own (`controller`, linked in while a test runs). The
// task-step channel of the crash
// trace (channel 0) is a ring of the suites' own while a suite runs, without
// the fatal-signal handlers the process installs at start-up; whatever the
// channel held before is put back after the suite. Around every test the
// safety and tracking flags the step reads are cleared and the ring and the
// error list are drained, so that each test sees only its own checkpoints
// and errors.
//
// Ownership and threading: the ring lives for the whole process; tests run
// on one thread.
#include <vector>

#include <gtest/gtest.h>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/task/motion/MoveTaskLinks.h"

namespace rc::control::test {

// The flags the run step reads, at their idle values.
inline void clearMoveFlags() {
    GlobalValue::s_safety_stop0 = false;
    GlobalValue::s_safety_stop1 = false;
    GlobalValue::s_safety_stop2 = false;
    GlobalValue::s_safety_zfstop = false;
    GlobalValue::s_safety_stop1_finish = true;
    GlobalValue::s_move_recovery_finish = true;
    GlobalValue::s_moving_with_force_control = false;
    GlobalValue::s_data_robot.forceControlActive = false;
    GlobalValue::s_data_robot.conveyorTrackingActive = false;
    GlobalValue::s_data_robot.queueConveyorTrackingActive = false;
}

template <class Controller>
class MoveStepSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_saved = CrashSignal::replaceChannel(0, &ring()); }
    static void TearDownTestSuite() { CrashSignal::replaceChannel(0, s_saved); }

    // Derived fixtures call these after their own set-up and after their
    // own tear-down.
    void SetUp() override {
        MoveTaskLinks::setMoveControl(&controller);
        clearMoveFlags();
        checkpoints();
        drainErrors();
    }
    void TearDown() override {
        MoveTaskLinks::setMoveControl(nullptr);
        clearMoveFlags();
        drainErrors();
    }

    // The checkpoints pushed since the last call, oldest first.
    static std::vector<int> checkpoints() {
        std::vector<int> out;
        int v = 0;
        while (ring().dequeue(v)) out.push_back(v);
        return out;
    }

    Controller controller;

private:
    static mpmc_bounded_queue<int>& ring() {
        static mpmc_bounded_queue<int> r(CrashSignal::kChannelCapacity);
        return r;
    }
    static inline mpmc_bounded_queue<int>* s_saved = nullptr;
};

}  // namespace rc::control::test
