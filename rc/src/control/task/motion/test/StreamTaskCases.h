#pragma once
// What the streaming move tasks (servo set-points, real-time control) meet
// alike: a motion command controller that counts its resets, the safety
// stops that end a move, and the ends by command or protective stop with
// the check that follows each. Tests run on one thread.
#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveTaskController.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control::test {

// Counts what a streaming task asks of the motion command controller.
class CountingMoveControl : public MoveTaskController {
public:
    int init(const std::shared_ptr<Task>&) override { return 0; }
    void moveTaskStateListen(const std::shared_ptr<Task>&, bool&) override {}
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override { ++resets; }
    void switchProtectiveStop(const bool& on) override { protectiveOn = on; }

    int resets = 0;
    bool protectiveOn = false;
};

// A safety stop the run step reads.
struct SafetyStop {
    const char* name;
    std::atomic<bool>* flag;
    const char* reason;  // the task's reason for the end
};

inline const std::vector<SafetyStop> kSafetyStops = {
    {"stop 0", &GlobalValue::s_safety_stop0, "Safety stop 0 is active"},
    {"stop 1", &GlobalValue::s_safety_stop1, "Safety stop 1 is active"},
    {"zero-force stop", &GlobalValue::s_safety_zfstop, "The zero-force stop is active"},
};

// A command given to a running stream task, with or without a protective
// stop, and the command the task is left with; the reason a stop of the
// controller's own gives it first (null: an operator's command), the end
// it takes and the reason it ends with.
struct StreamEnd {
    const char* name;
    TaskStateCommand command;
    bool protectiveStop;
    TaskStateCommand commandAfter;
    const char* stopReason = nullptr;
    Task::StateTask end = Task::Finished;
    const char* endReason = stopReason;
};

// Both kinds turn a protective stop into a pause; what the pause ends in
// is each kind's own.
inline const StreamEnd kProtectiveStopPauses{"protective stop turns into a pause", TSC_None, true, TSC_Pause};

inline const std::vector<StreamEnd> kStreamEnds = {
    {"stop", TSC_Stop, false, TSC_Stop},
    {"abort", TSC_Abort, false, TSC_Abort},
    {"pause", TSC_Pause, false, TSC_Pause},
    {"protective stop keeps a stop", TSC_Stop, true, TSC_Stop},
    {"an error record's stop ends it stopped", TSC_Stop, false, TSC_Stop, MoveTaskRun::kStoppedByErrorRecord,
     Task::Stopped},
    {"a zone's stop ends it stopped", TSC_Stop, false, TSC_Stop, MoveTaskRun::kStoppedAtZoneEntry, Task::Stopped},
    {"an error record's stop during a protective stop", TSC_Stop, true, TSC_Stop,
     MoveTaskRun::kStoppedByErrorRecord, Task::Stopped},
    {"an abort after an error record's stop ends it stopped", TSC_Abort, false, TSC_Abort,
     MoveTaskRun::kStoppedByErrorRecord, Task::Stopped},
    {"an abort after a zone's stop ends it stopped", TSC_Abort, false, TSC_Abort, MoveTaskRun::kStoppedAtZoneEntry,
     Task::Stopped},
    {"a reason of the controller's own does not make a pause a stop", TSC_Pause, false, TSC_Pause,
     MoveTaskRun::kStoppedByErrorRecord, Task::Finished},
};

// `start` brings a fresh task to Running; the case's end must then end it
// in one tick as the case says (with the case's reason), hand the
// control mode back, leave the force-control flag clear and reset the
// controller once.
template <class StreamTask, class Start>
void expectEndedByCommand(const StreamEnd& c, CountingMoveControl& controller, Start&& start) {
    SCOPED_TRACE(c.name);
    controller.resets = 0;
    auto t = std::make_shared<StreamTask>();
    start(*t);
    ASSERT_EQ(Task::Running, t->getTaskState());
    if (c.stopReason != nullptr) t->setFixedErrorCode(c.stopReason);
    t->setTaskStateCommand(c.command);
    GlobalValue::s_safety_stop2 = c.protectiveStop;
    t->run(nullptr);
    EXPECT_EQ(c.commandAfter, t->getTaskStateCommand());
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(c.end, t->getTaskState());
    EXPECT_EQ(c.endReason, t->getFixedErrorCode());
    EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load());
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load());
    EXPECT_EQ(1, controller.resets);
    GlobalValue::s_safety_stop2 = false;
}

}  // namespace rc::control::test
