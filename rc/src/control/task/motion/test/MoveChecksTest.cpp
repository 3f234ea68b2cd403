// Speed, acceleration and blend-radius bounds of the move kinds, applied by
// the task entry before a move reaches the dispatcher.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/task/RobotService.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// NaN compares false with any number, so a bound check of the form "below the minimum or above the
// maximum" would let it through. The NaN rows below hold each kind to refusing it explicitly.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// 0.01 and 500 degrees per second, worked out by hand: 0.01 * pi / 180 and 500 * pi / 180.
constexpr double kJointSpeedMin = 1.7453292519943296e-4;
// The movej2 rows sit around this value: 8.7 and the constant itself pass, 8.73 is refused, so the
// upper bound belongs to the permitted range.
constexpr double kJointSpeedMax = 8.726646259971648;

// One row of the table. The three numbers go into the task unchanged, and their meaning depends on
// the kind: movej takes a speed up to 100, while movej2 takes rad/s.
struct CheckCase {
    const char* name;
    // Creates the task and also hands back, through the reference parameter, a pointer to its move
    // data. That pointer is good only while the returned task is held.
    std::function<std::shared_ptr<Task>(MoveData*&)> make;
    double vel;
    double acc;
    double rad;
    bool refused;
};

// Captures the concrete type T. The data pointer is taken here, before the return converts the
// task to a plain Task, so the loop can fill in any kind without knowing which one it has.
template <class T>
std::function<std::shared_ptr<Task>(MoveData*&)> kind() {
    return [](MoveData*& d) {
        auto t = std::make_shared<T>();
        // This has to be the address of the task's own data and not of a copy, since the test
        // writes speed, acceleration and radius through it before the call.
        d = &t->getData();
        return t;
    };
}

using rc::control::test::drainErrors;

class MoveChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No dispatcher: an accepted move ends as 7 (no one to take it), a
        // refused one as 8 before the dispatcher would be asked.
        RobotService::registerTaskDispatcher(nullptr);
        // The tests count error records, so anything an earlier test left in the list must go
        // first.
        drainErrors();
    }
    void TearDown() override { drainErrors(); }
};

// Each row gets a new task, because a refused one has already ended. Bounds are probed from both
// sides: movel speed 5 passes and 5.0001 is refused, 1e-5 passes and 0.99e-5 is refused.
TEST_F(MoveChecksTest, BoundsOfEveryKind) {
    // After the name and the kind the columns are speed, acceleration, radius and whether the move
    // is refused. A new refused row should keep its other two values acceptable for that kind, or
    // it no longer shows which bound did the refusing.
    const std::vector<CheckCase> cases = {
        {"movej at its upper bounds", kind<MovejTask>(), 100, 100, 0, false},
        {"movej zero speed", kind<MovejTask>(), 0, 50, 0, true},
        {"movej zero acceleration", kind<MovejTask>(), 50, 0, 0, false},
        {"movej acceleration above 100", kind<MovejTask>(), 50, 100.0001, 0, true},
        {"movej radius 50", kind<MovejTask>(), 50, 50, 50, true},
        {"movej radius 49.999", kind<MovejTask>(), 50, 50, 49.999, false},
        {"movej negative radius", kind<MovejTask>(), 50, 50, -0.001, true},
        {"movej NaN speed", kind<MovejTask>(), kNaN, 50, 0, true},
        {"movej NaN radius", kind<MovejTask>(), 50, 50, kNaN, true},
        {"movej infinite speed", kind<MovejTask>(), kInf, 50, 0, true},
        {"movejPose acceleration 0 is not tested", kind<MovejPoseTask>(), 50, 0, 0, false},
        {"movejPose acceleration 500 is not tested", kind<MovejPoseTask>(), 50, 500, 0, false},
        {"movejPose radius 50", kind<MovejPoseTask>(), 50, 0, 50, true},
        {"movejPose speed above 100", kind<MovejPoseTask>(), 100.5, 0, 0, true},
        {"movejEAxis radius 1000 has no upper bound", kind<MovejEAxisTask>(), 100, 0, 1000, false},
        {"movejEAxis infinite radius", kind<MovejEAxisTask>(), 100, 0, kInf, true},
        {"movejPoseEAxis negative radius", kind<MovejPoseEAxisTask>(), 10, 0, -0.001, true},
        {"movejPoseEAxis NaN speed", kind<MovejPoseEAxisTask>(), kNaN, 0, 0, true},
        {"movel speed 5", kind<MovelTask>(), 5, 1, 0, false},
        {"movel speed 5.0001", kind<MovelTask>(), 5.0001, 1, 0, true},
        {"movel speed 1e-5", kind<MovelTask>(), 1e-5, 1, 0, false},
        {"movel speed below 1e-5", kind<MovelTask>(), 0.99e-5, 1, 0, true},
        {"movel acceleration 0", kind<MovelTask>(), 1, 0, 0, true},
        {"movel acceleration 1e-5", kind<MovelTask>(), 1, 1e-5, 0, false},
        {"movel infinite acceleration", kind<MovelTask>(), 1, kInf, 0, true},
        {"movel negative radius", kind<MovelTask>(), 1, 1, -0.001, true},
        {"moveTcp speed 6", kind<MoveTcpTask>(), 6, 1, 0, true},
        {"moveArc speed 6", kind<MoveArcTask>(), 6, 1, 0, true},
        {"moveWobj speed 6", kind<MoveWobjTask>(), 6, 1, 0, true},
        {"movelEAxis speed 6", kind<MovelEAxisTask>(), 6, 1, 0, true},
        {"moveTcpEAxis NaN acceleration", kind<MoveTcpEAxisTask>(), 1, kNaN, 0, true},
        {"moveArcEAxis negative radius", kind<MoveArcEAxisTask>(), 1, 1, -1, true},
        {"moveArcEAxis within bounds", kind<MoveArcEAxisTask>(), 1, 1, 0.01, false},
        {"moveSPLine negative radius is not tested", kind<MoveSPLineTask>(), 1, 1, -1, false},
        {"moveSPLine speed 5.1", kind<MoveSPLineTask>(), 5.1, 1, 0, true},
        {"moveSPLineEAxis radius 1000 is not tested", kind<MoveSPLineEAxisTask>(), 1, 1, 1000, false},
        {"moveSPLineEAxis NaN radius", kind<MoveSPLineEAxisTask>(), 1, 1, kNaN, true},
        {"moveSPLineEAxis zero acceleration", kind<MoveSPLineEAxisTask>(), 1, 0, 0, true},
        {"movej2 speed 0.0001 rad/s", kind<Movej2Task>(), 0.0001, 1, 0, true},
        {"movej2 speed 0.01 deg/s", kind<Movej2Task>(), kJointSpeedMin, 1, 0, false},
        {"movej2 speed 500 deg/s", kind<Movej2Task>(), kJointSpeedMax, 1, 0, false},
        {"movej2 speed 8.7", kind<Movej2Task>(), 8.7, 1, 0, false},
        {"movej2 speed 8.73", kind<Movej2Task>(), 8.73, 1, 0, true},
        {"movej2 acceleration 0.0001", kind<Movej2Task>(), 1, 0.0001, 0, true},
        {"movej2 acceleration 0.01 deg/s^2", kind<Movej2Task>(), 1, kJointSpeedMin, 0, false},
        {"movej2 negative radius", kind<Movej2Task>(), 1, 1, -1, true},
        {"movejPose2 speed 8.73", kind<MovejPose2Task>(), 8.73, 1, 0, true},
        {"movej2EAxis speed 8.73", kind<Movej2EAxisTask>(), 8.73, 1, 0, true},
        {"movejPose2EAxis zero acceleration", kind<MovejPose2EAxisTask>(), 1, 0, 0, true},
        // Kinds without bounds of their own still take numbers only.
        {"moveEAxis has no bounds", kind<MoveEAxisTask>(), -1, -1, 1000, false},
        {"moveEAxis NaN speed", kind<MoveEAxisTask>(), kNaN, -1, 0, true},
        {"moveEAxis infinite radius", kind<MoveEAxisTask>(), 1, 1, kInf, true},
        {"moveSingleEAxis has no bounds", kind<MoveSingleEAxisTask>(), -5, -5, -1, false},
        {"moveSingleEAxis NaN acceleration", kind<MoveSingleEAxisTask>(), -5, kNaN, -1, true},
        {"movefixed has no bounds", kind<MoveFixedTask>(), 0, 0, -1, false},
        {"movefixed NaN radius", kind<MoveFixedTask>(), 0, 0, kNaN, true},
        {"moveTeachReplay is not checked", kind<MoveTeachReplayTask>(), 0, -1, -1, false},
        {"moveTeachReplay NaN acceleration", kind<MoveTeachReplayTask>(), 0, kNaN, -1, true},
        {"moveSplineConst is not checked", kind<MoveSplineConstTask>(), 0, 0, -1, false},
        {"moveSplineConst speed 1e308", kind<MoveSplineConstTask>(), 1e308, 0, 0, true},
        {"moveTeachReplayCart is not checked", kind<MoveTeachReplayCartTask>(), -1, 0, 0, false},
        {"moveTeachReplayCart NaN speed", kind<MoveTeachReplayCartTask>(), kNaN, 0, 0, true},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in by make on the next line; it must not be used before that.
        MoveData* d = nullptr;
        std::shared_ptr<Task> t = c.make(d);
        d->vel = c.vel;
        d->acc = c.acc;
        d->rad = c.rad;
        const int result = RobotService::call(t, Task::WebUI, -1, -1);
        // Drained in each round, also after an accepted move, so that the count of one record
        // below concerns this row alone.
        const std::vector<RCError> errors = drainErrors();
        if (c.refused) {
            EXPECT_EQ(Task::ParameterMismatch, result);
            EXPECT_EQ(Task::ParameterMismatch, t->getTaskState());
            // Refusal must end the task as well as return the code, since it will not reach a
            // dispatcher that could end it later.
            EXPECT_TRUE(t->isEnded());
            // One record: a value outside its bound names itself in a move
            // error, which is then the task's error text too; a number that
            // cannot be used at all names itself in the mismatch: the first
            // of speed, acceleration and radius, in that order, that is not
            // finite or lies past 1e6 (the only such finite value here is
            // 1e308).
            ASSERT_EQ(errors.size(), 1u) << errors.back().message;
            // The size assertion above leaves the test when it fails, so index 0 exists here.
            const RCError& record = errors[0];
            // Two kinds of record are possible, and the code tells them apart: this one is the
            // mismatch for unusable numbers, any other must be a move error about a bound.
            if (record.code == 0x00C10001u) {
                // The finite test comes first and catches NaN, for which the comparison with 1e6
                // would be false. 1e308 is finite and is caught by the second half.
                auto unusable = [](double x) { return !std::isfinite(x) || std::fabs(x) > 1e6; };
                // The chain stops at the first unusable number: speed 1, acceleration NaN, radius
                // 0 gives "acc". "rad" needs no test of its own, because a mismatch means that one
                // of the three was unusable.
                const char* field = unusable(c.vel) ? "vel" : unusable(c.acc) ? "acc" : "rad";
                const double value = unusable(c.vel) ? c.vel : unusable(c.acc) ? c.acc : c.rad;
                // The last branch is a fixed text and fits 1e308 only. A new row with another
                // finite value past 1e6 needs its own text here.
                const std::string shown = std::isnan(value) ? "nan" : std::isinf(value) ? (value > 0 ? "inf" : "-inf")
                                                                                         : "1e+308";
                // A NaN speed gives "vel nan is not finite"; the 1e308 row gives "vel 1e+308 is
                // beyond the +-1e+06 no move comes near".
                const std::string detail = std::string(field) + " " + shown +
                                           (std::isfinite(value) ? " is beyond the +-1e+06 no move comes near"
                                                                 : " is not finite");
                EXPECT_EQ(std::string(record.detail), detail);
                EXPECT_EQ(t->getErrorCode(), "Task Parameter mismatch: " + detail);
            } else {
                // Bits 16 to 23 of a code hold its category. Move errors have 3 there, whereas the
                // mismatch code 0x00C10001 would give 0xC1.
                EXPECT_EQ(3u, (record.code >> 16) & 0xFFu) << record.detail;
                // Just the shared part of the wording is looked for, as the field's name, its
                // value and its bounds differ from row to row.
                EXPECT_NE(std::string(record.detail).find("setting parameter,"), std::string::npos) << record.detail;
                EXPECT_EQ(t->getErrorCode(), std::string(record.message) + ": " + record.detail);
            }
        } else {
            EXPECT_EQ(Task::Illegal, result) << "passed the check and met no dispatcher";
            // An accepted move may leave other records, as it found no dispatcher; what it must
            // not leave is the parameter mismatch.
            for (const RCError& e : errors) EXPECT_NE(0x00C10001u, e.code);
        }
    }
}

// A blocking call normally waits for its task to end. A refused task is not going to run, so if
// the refusal did not return by itself this test would hang.
TEST_F(MoveChecksTest, ARefusedBlockingMoveReturnsAtOnceAndRepliesOnce) {
    // No speed is set, and the default 0 lies below movel's minimum of 1e-5; that is what gets
    // this move refused.
    auto t = std::make_shared<MovelTask>();
    t->block = Task::Block;
    int replies = 0;
    // Counts instead of setting a flag, so that a second reply for the same refusal would show.
    t->callback = [&](std::shared_ptr<Task>) { ++replies; };
    EXPECT_EQ(Task::ParameterMismatch, RobotService::call(t, Task::Rpc, -1, -1));
    EXPECT_EQ(1, replies);
    // The speed 0 outside its bound, the refusal's one record.
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string(errors[0].detail).find("Invalid velocity setting parameter,0 not in [1e-05, 5]"),
              std::string::npos)
        << errors[0].detail;
    // The caller reads the reason from the task and the operator from the error list, so the same
    // text is required in both.
    EXPECT_NE(t->getErrorCode().find("Invalid velocity setting parameter,0 not in [1e-05, 5]"), std::string::npos)
        << t->getErrorCode();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
