// A joint spline joined onto a running one and refused, end to end: the
// controller runs in this process as the executable runs it, and the moves
// reach it only through RobotService, as the RPC handler submits a joint
// tracking move (whose stream the controller cuts into splines, each joined
// onto the one before in its blend window) and as a program sends its
// splines (each once the one before has entered its blend window).
//
// The running spline ends with the refusal as its reason, in the words of
// the refusal's one record: the reason its caller is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "MotionSuite.h"
#include "control/model/JointRange.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "control/task/param/TrackQueueTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr const char* kJoinRefused = "The spline joined onto it was refused: ";
// Past the first joint's range by this much (rad).
constexpr double kPast = 0.2;

class SplineJoinMotionTest : public MotionSuite<SplineJoinMotionTest> {
public:
    static constexpr const char* kHome = "brix-spline-join-motion";

protected:
    static double pastTheRange() { return JointRange::of(model()).high[0] + kPast; }

    // The one record of the refused join, whose reason the running spline
    // must give; empty when there is not exactly one.
    static std::string refusalReason(const std::vector<RCError>& records) {
        std::string reason;
        int n = 0;
        for (const RCError& e : records) {
            if (std::string(e.detail).find("exceeds joint limit") == std::string::npos) continue;
            reason = e.reason();
            ++n;
        }
        EXPECT_EQ(n, 1) << describe(records);
        return n == 1 ? reason : std::string();
    }
};

std::shared_ptr<MoveSJointTask> spline(const std::vector<Joints>& points) {
    auto t = std::make_shared<MoveSJointTask>();
    for (const Joints& q : points) {
        MoveSJointTask::JointData p;
        for (std::size_t j = 0; j < kJoints; ++j) p.pos[j] = q[j];
        p.vel = 0.5;
        p.acc = 1.0;
        t->getData().points.push_back(p);
    }
    return t;
}

// A stream one point longer than a segment and 50 more: the second segment,
// joined onto the first, holds a point past the first joint's range.
TEST_F(SplineJoinMotionTest, ATrackingMoveWhoseNextSplineIsRefusedEndsWithTheRefusal) {
    const Joints q0 = commandAtRest();
    auto enqueue = std::make_shared<TrackEnqueueTask>();
    const int n = static_cast<int>(MoveTrackJointTask::kSegmentPoints) + 50;
    for (int k = 1; k <= n; ++k) {
        Joints p = q0;
        p[0] += 0.0006 * k;
        if (k == n - 10) p[0] = pastTheRange();
        enqueue->points.emplace_back(p.begin(), p.end());
    }
    ASSERT_EQ(submitAndWait(enqueue, Task::Rpc), Task::Finished);
    auto track = std::make_shared<MoveTrackJointTask>();
    track->getData().vel = 0.5;
    track->getData().acc = 1.0;
    ASSERT_EQ(RobotService::call(track, Task::Rpc, -1, -1), 0);
    EXPECT_EQ(e2e::waitEnd(track, kTaskLimit), Task::Error);
    const std::string reason = refusalReason(drainErrors());
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(track->getErrorCode(), kJoinRefused + reason);
    // The arm stopped short of the refused point, within its range.
    EXPECT_LT(commandAtRest()[0], JointRange::of(model()).high[0]);
}

TEST_F(SplineJoinMotionTest, ASplineTheProgramJoinsOntoARunningOneRefusedEndsBoth) {
    const Joints q0 = commandAtRest();
    const Joints q1 = plusDeg(q0, {10, 5, -5, 5, 0, 5});
    const Joints q2 = plusDeg(q1, {10, 5, -5, 5, 0, 5});
    Joints past = q2;
    past[0] = pastTheRange();
    auto running = spline({q1, q2});
    auto joined = spline({past});
    const std::vector<TaskPtr> moves{running, joined};
    const std::vector<int> ends = sendAsProgram(moves);
    EXPECT_EQ(ends[1], Task::Error);
    const std::string reason = refusalReason(drainErrors());
    ASSERT_FALSE(reason.empty());
    // A program's move waits at the stop the refusal asks for, until its
    // program's end stops it.
    running->setTaskStateCommand(TSC_Stop);
    ASSERT_TRUE(waitUntil([&] { return running->isEnded(); }, kTaskLimit));
    EXPECT_EQ(running->getErrorCode(), kJoinRefused + reason);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
