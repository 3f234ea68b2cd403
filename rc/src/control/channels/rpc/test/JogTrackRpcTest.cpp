// The jog, speed, servo, tracking-queue and streaming operations against a
// real dispatcher whose handler the test drains: a failed check answers 8
// and submits nothing, an accepted call submits one task of the operation's
// class with the fields the interface gives it. The queue tasks are run by
// the drain itself, as their own handler would, so the queues fill as they
// do in the controller. Expected values are the inputs placed where the
// interface says, the bounds of the interface in degrees turned into
// radians, and the queues' own rules (1000 of 1024 cells, 1e-5 apart).
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RealtimeControlData.h"
#include "control/model/RobotModel.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/motion/ServoMoveTask.h"
#include "control/task/param/RealtimeDataQueueTasks.h"
#include "control/task/param/TrackPathPoint.h"
#include "control/task/param/TrackQueueTasks.h"
#include "mbl/Constants.h"

namespace rc::rpc {
namespace {

using namespace rc::control;

constexpr double kJogTrackPi = v::mbl::PI;
// NaN compares false with every number, so a range check written as "below the minimum or above
// the maximum" would let it pass. The cases feed it to speeds, accelerations, targets and gains to
// hold the checks to rejecting it.
constexpr double kJogTrackNaN = std::numeric_limits<double>::quiet_NaN();
// 0.01 deg and 225 deg in radians.
constexpr double kJogTrackDeg001 = 0.01 * kJogTrackPi / 180.0;
// 225 x pi / 180 = 1.25 pi. The cases send this exact value as one that is still accepted, so a
// literal rounded up in its last digits could land beyond the bound and turn them into refusals.
constexpr double kJogTrack225Deg = 3.9269908169872414;
// What the stream ring reports once a batch has overfilled it. It lies above the limit of 1000 at
// which the handler starts to refuse, so between the two a batch is still accepted and can still
// run out of room.
constexpr int kJogTrackRingCells = 1024;

const char* const kJogTrackTool = "jogtrack_tool";
const char* const kJogTrackUser = "jogtrack_user";
// The offsets and angles differ from each other and from those of the work object below, so a swap
// of position with rotation, or of tool with work object, fails the comparisons of the frames.
const std::vector<double> kJogTrackToolXyz{0.01, -0.02, 0.15};
const std::vector<double> kJogTrackToolRpy{0.1, 0.0, 0.5};
constexpr double kJogTrackToolMass = 1.25;
const std::vector<double> kJogTrackToolCentroid{0.0, 0.01, 0.05};
const std::vector<double> kJogTrackUserXyz{0.4, 0.2, -0.1};
const std::vector<double> kJogTrackUserRpy{0.0, 0.2, 1.0};

// Six values that pass the joint-space pose check, whose bound the cases place at 2 pi for the
// first and the last value. Cases that need a bad pose replace one value of a copy through
// withValue.
const std::vector<double> kJogTrackPose{0.4, 0.1, 0.3, kJogTrackPi, 0.0, 0.0};
const std::vector<double> kJogTrackJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};

// The ring is a global that outlives each test, so points left in it would change the queue sizes
// and the empty-queue refusals of the next one. The loop ends when dequeue reports that nothing is
// left.
void drainTrackRing() {
    TrackPathPoint p;
    while (GlobalValue::s_move_track_path_points.dequeue(p)) {
    }
}

void drainStreamRing() {
    // This is the controller's record. The RPC's RealTimeControlData, with a capital T, is another
    // type, which the handler turns into this one.
    RealtimeControlData d;
    while (RealtimeControlStream::s_real_data.dequeue(d)) {
    }
}

// A point of the tracking ring with the given first value.
void queueTrackPoints(int count) {
    // The points go straight into the ring, past the handler and the enqueue task, so neither the
    // 1000-point refusal nor the spacing rule applies to them. The first values run 0.001, 0.002
    // and so on, which keeps the entries distinct and off the origin.
    for (int i = 0; i < count; ++i) {
        TrackPathPoint p;
        p.point[0] = 0.001 * (i + 1);
        // A failed ASSERT leaves only this helper; the calling test goes on with a shorter queue
        // than it asked for.
        ASSERT_TRUE(GlobalValue::s_move_track_path_points.enqueue(std::move(p)));
    }
}

// Picks out the tasks the hook must run: main type 11 with subtype 24 to 27, 64 or 65. So 11/26 is
// a queue task and 2/22, a tracking move, is not. The same pairs stand in the list given to
// drained_, and a new queue operation needs its pair in both places.
bool isQueueTask(Task& t) {
    const int sub = t.getSubtaskType();
    return t.getMainTaskType() == 11 && ((sub >= 24 && sub <= 27) || sub == 64 || sub == 65);
}

// Copies the first n cells of a fixed array into a vector, so it can be compared with an expected
// list in one check that prints both sides. Nothing checks n, which must not exceed N.
template <std::size_t N>
std::vector<double> jogTrackValues(const std::array<double, N>& a, std::size_t n = N) {
    return std::vector<double>(a.begin(), a.begin() + n);
}

// Each test gets its own dispatcher, handler and model, but the joint count, the robot model
// pointer, both rings and the work cell are process-wide. SetUp and TearDown therefore bring the
// globals into a known state and back, while the two stored frames are put in once for the whole
// suite and stay there.
class JogTrackRpcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_NE(cell, nullptr);
        // The work cell is called with raw arrays and takes the rotation before the position. The
        // frames a task carries are laid out the other way round, position first, as the bias
        // comparisons further down expect.
        double rpy[3] = {kJogTrackToolRpy[0], kJogTrackToolRpy[1], kJogTrackToolRpy[2]};
        double xyz[3] = {kJogTrackToolXyz[0], kJogTrackToolXyz[1], kJogTrackToolXyz[2]};
        double centroid[3] = {kJogTrackToolCentroid[0], kJogTrackToolCentroid[1], kJogTrackToolCentroid[2]};
        double inertia[6] = {};
        // The frames are not removed after the suite, so a repeated run in the same process finds
        // them already stored and must not add them again.
        if (!cell->findCoordTcp(kJogTrackTool)) {
            ASSERT_EQ(0, cell->addTcp(kJogTrackTool, rpy, xyz, kJogTrackToolMass, centroid, inertia));
        }
        double userRpy[3] = {kJogTrackUserRpy[0], kJogTrackUserRpy[1], kJogTrackUserRpy[2]};
        double userXyz[3] = {kJogTrackUserXyz[0], kJogTrackUserXyz[1], kJogTrackUserXyz[2]};
        if (!cell->findCoordUser(kJogTrackUser)) { ASSERT_EQ(0, cell->addCoordUser(kJogTrackUser, userRpy, userXyz)); }
    }
    void SetUp() override {
        // Saved before anything in here can fail: GoogleTest still calls TearDown after a failed
        // ASSERT in SetUp, and TearDown writes this value back.
        savedJoints_ = GlobalValue::s_joint_count.load();
        // Six joints match the six-value vectors of the cases and the "(6)" in the expected
        // refusal text. Another count would change which list lengths pass.
        GlobalValue::s_joint_count = 6;
        // Only the address is published and the fixture keeps ownership. The jog test reads the
        // speed the handler sets through this very object.
        GlobalValue::s_robot_model.store(&model_);
        drainTrackRing();
        drainStreamRing();
        ASSERT_TRUE(drained_.activated());
        // The queue tasks run as their own handler would run them.
        drained_.setHook([](Task& t) {
            // Only queue tasks are run, which is why a test can read the queue size as soon as a
            // blocking enqueue or clear returns. Motion tasks are left unrun, so a queued tracking
            // point stays in the ring however many tracking moves are accepted.
            if (isQueueTask(t)) t.run(nullptr);
        });
    }
    void TearDown() override {
        // Waiting comes first, so that no listed motion of this test is still open when the rings
        // are emptied and the model is withdrawn.
        waitNoMotionListed();
        drainTrackRing();
        drainStreamRing();
        // Members are destroyed in reverse order, so model_ goes before drained_. Without this
        // line the global would point at a dead model while the dispatcher still exists.
        GlobalValue::s_robot_model.store(nullptr);
        GlobalValue::s_joint_count = savedJoints_;
    }

    // The next `n` tasks the handler took, waiting for non-blocking ones,
    // and then for the dispatcher to have seen them end: until it has, the
    // motion it listed keeps the next one out.
    std::vector<std::shared_ptr<Task>> takeTasks(std::size_t n) {
        // Collects in the order the tasks were taken, which the callers rely on when they index
        // the result. A timeout returns what has arrived so far and more than n tasks are returned
        // as they are, so the callers check the size before they index.
        std::vector<std::shared_ptr<Task>> all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (all.size() < n && std::chrono::steady_clock::now() < deadline) {
            for (auto& t : drained_.takeAll()) all.push_back(t);
            // The pause applies only while tasks are missing; for blocking calls the first pass
            // already finds them and the helper returns without a delay.
            if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        waitNoMotionListed();
        return all;
    }
    // Polls until the program state reads 0. It gives up without a failure after ten seconds, so a
    // motion that stays listed shows up in whatever the test checks next.
    static void waitNoMotionListed() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GlobalValue::s_state_program.load() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Takes the single task of the last call and checks its class. A null result means either that
    // no task came or that it has another class; the size check tells the two apart, and it also
    // reports a surplus task.
    template <class T>
    std::shared_ptr<T> takeOne() {
        auto tasks = takeTasks(1);
        EXPECT_EQ(tasks.size(), 1u);
        return tasks.empty() ? nullptr : std::dynamic_pointer_cast<T>(tasks.front());
    }

    // The pairs of main type and subtype that the drained handler takes. A test of a further
    // operation needs its pair added here, and a queue operation also in isQueueTask. Declared
    // first, the dispatcher is built before the handler and destroyed after it.
    test::DrainedDispatcher drained_{{{2, 1},
                                      {3, 6},
                                      {2, 10},
                                      {3, 4},
                                      {2, 19},
                                      {2, 22},
                                      {2, 23},
                                      {2, 40},
                                      {2, 16},
                                      {11, 24},
                                      {11, 25},
                                      {11, 26},
                                      {11, 27},
                                      {11, 64},
                                      {11, 65}}};
    PRCRobotHandler handler_;
    RobotModel model_;
    int savedJoints_ = 0;
};

using JogTrackCall = std::function<int32_t(PRCRobotHandler&)>;

// Sets every field with stepping switched off, so a case differs from its neighbours only in the
// argument it names. The direction is in the RPC's form, 0 or 1, not the +1 or -1 the task ends up
// with.
MoveJogTaskParam jogParam(int32_t dir, int32_t type, int32_t axis, double vel, int32_t coord) {
    MoveJogTaskParam p;
    p.jog_direction = dir;
    p.jog_type = type;
    p.axis_num = axis;
    p.vel = vel;
    p.jog_coordinate = coord;
    p.use_step = false;
    p.step_jointValue = 0.0;
    p.step_cartvalue = 0.0;
    return p;
}

// This and the wrappers below bind the arguments by copy, so a table can keep the call after its
// temporaries are gone. They ask for a blocking call: the task has been taken and ended by the
// time the answer is back, and a count made right after it is complete.
JogTrackCall jog(MoveJogTaskParam p) {
    return [=](PRCRobotHandler& h) { return h.move_jog(p, true); };
}
JogTrackCall speedj(std::vector<double> q, double a) {
    return [=](PRCRobotHandler& h) { return h.speedj(q, a, 0, true); };
}
JogTrackCall speedl(std::vector<double> p, double a) {
    return [=](PRCRobotHandler& h) { return h.speedl(p, a, 0, true); };
}
// The flag for blocking sits between the acceleration and the gains. Only kp can be varied, for
// the case of a NaN gain; the other gains stay at values the checks accept.
JogTrackCall servoj(std::vector<double> q, double v, double a, double kp = 200.0) {
    return [=](PRCRobotHandler& h) { return h.servoj(q, v, a, true, kp, 25.0, 1.0, 1.0); };
}
// The empty list is q_near, left out here because the checks of the target, the limits and the
// frames are what the table is after. The test of the servo fields covers it.
JogTrackCall servojPose(std::vector<double> p, double v, double a, std::string tool = "", std::string wobj = "") {
    return [=](PRCRobotHandler& h) { return h.servoj_pose(p, v, a, {}, tool, wobj, true, 200.0, 25.0, 1.0, 1.0); };
}
JogTrackCall servol(std::vector<double> p, double v, double a, std::string tool = "", std::string wobj = "") {
    return [=](PRCRobotHandler& h) { return h.servol(p, v, a, {}, tool, wobj, true, 200.0, 25.0, 1.0, 1.0); };
}
// The operation takes a tool but neither q_near nor a work object, so its argument list is shorter
// than that of the other pose moves.
JogTrackCall servoTcp(std::vector<double> p, double v, double a, std::string tool = "") {
    return [=](PRCRobotHandler& h) { return h.servo_tcp(p, v, a, tool, true, 200.0, 25.0, 1.0, 1.0); };
}
JogTrackCall trackJoint(double v, double a) {
    return [=](PRCRobotHandler& h) { return h.trackJointMotion(v, a, true); };
}
// The radius comes last, behind the frames, while the blocking flag stands third. The default of 0
// is accepted; the cases use -0.001 for the refused side.
JogTrackCall trackCart(double v, double a, std::string tool = "", std::string wobj = "", double r = 0.0) {
    return [=](PRCRobotHandler& h) { return h.trackCartMotion(v, a, true, tool, wobj, r); };
}
JogTrackCall trackCartVel(double a, std::string tool = "", std::string wobj = "") {
    return [=](PRCRobotHandler& h) { return h.track_cart_vel_motion(a, tool, wobj, true); };
}

// Works on its own copy, so the shared constants stay as they are. The index must lie inside the
// list.
std::vector<double> withValue(std::vector<double> v, std::size_t i, double x) {
    v[i] = x;
    return v;
}

// Every check of the moves on both sides of its bound; the tracking moves
// with a point queued, so only their own arguments decide.
TEST_F(JogTrackRpcTest, MoveChecksRefuseWithEightAndAcceptTheirBounds) {
    // One point lasts for the whole table, since no accepted tracking move is run and the handler
    // does not dequeue.
    queueTrackPoints(1);
    // The lengths around six, because the operations differ: servoj accepts six or seven values
    // and refuses five and eight, while speedj and speedl accept six only.
    const std::vector<double> seven{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
    const std::vector<double> eight{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, 0.8};
    const std::vector<double> five{0.1, -0.2, 0.3, -0.4, 0.5};
    // The refused values sit close to their bounds: 0.01 deg is 0.000174533 rad, so 0.00017 is
    // just too small; 225 deg is 3.92699 rad, so 3.93 is just too large; 2 pi is 6.28319, so 6.3
    // is too far for a joint-space pose, while servol accepts the same x. For the Cartesian limits
    // 0.000009 falls below the minimum of 0.00001.
    struct JogTrackCheckCase {
        const char* name;
        JogTrackCall call;
        // Decides both expectations of a case, the answer and the number of submitted tasks. The
        // case with an unknown tool and a stored work object makes sure that a second frame that
        // is found does not cover up the failed first one.
        bool refused;
    } const cases[] = {
        {"jog: speed 100", jog(jogParam(0, 2, 0, 100.0, 0)), false},
        {"jog: speed 0", jog(jogParam(0, 2, 0, 0.0, 0)), true},
        {"jog: speed 100.5", jog(jogParam(0, 2, 0, 100.5, 0)), true},
        {"jog: speed NaN", jog(jogParam(0, 2, 0, kJogTrackNaN, 0)), true},
        {"jog: direction 1", jog(jogParam(1, 2, 0, 10.0, 0)), false},
        {"jog: direction 2", jog(jogParam(2, 2, 0, 10.0, 0)), true},
        {"jog: direction -1", jog(jogParam(-1, 2, 0, 10.0, 0)), true},
        {"jog: type 0", jog(jogParam(0, 0, 0, 10.0, 0)), true},
        {"jog: type 1", jog(jogParam(0, 1, 0, 10.0, 0)), false},
        {"jog: type 3 is passed on", jog(jogParam(0, 3, 0, 10.0, 0)), false},
        {"jog: type 4", jog(jogParam(0, 4, 0, 10.0, 0)), true},
        {"jog: frame 3", jog(jogParam(0, 1, 0, 10.0, 3)), false},
        {"jog: frame 4", jog(jogParam(0, 1, 0, 10.0, 4)), true},
        {"jog: frame -1", jog(jogParam(0, 1, 0, 10.0, -1)), true},
        {"jog: axis 9 is the controller's to judge", jog(jogParam(0, 2, 9, 10.0, 0)), false},
        {"speedj: a 50", speedj(kJogTrackJoints, 50.0), false},
        {"speedj: a 0.00001", speedj(kJogTrackJoints, 0.00001), false},
        {"speedj: a 50.1", speedj(kJogTrackJoints, 50.1), true},
        {"speedj: a 0.000005", speedj(kJogTrackJoints, 0.000005), true},
        {"speedj: a NaN", speedj(kJogTrackJoints, kJogTrackNaN), true},
        {"speedj: five speeds", speedj(five, 1.0), true},
        {"speedj: seven speeds", speedj(seven, 1.0), true},
        {"speedj: a NaN speed", speedj(withValue(kJogTrackJoints, 2, kJogTrackNaN), 1.0), true},
        {"speedl: six speeds", speedl(kJogTrackJoints, 1.0), false},
        {"speedl: seven speeds", speedl(seven, 1.0), true},
        {"speedl: five speeds", speedl(five, 1.0), true},
        {"servoj: v 225 deg/s", servoj(kJogTrackJoints, kJogTrack225Deg, 1.0), false},
        {"servoj: v 3.93", servoj(kJogTrackJoints, 3.93, 1.0), true},
        {"servoj: v 0.01 deg/s", servoj(kJogTrackJoints, kJogTrackDeg001, 1.0), false},
        {"servoj: v below 0.01 deg/s", servoj(kJogTrackJoints, 0.00017, 1.0), true},
        {"servoj: a below 0.01 deg/s^2", servoj(kJogTrackJoints, 1.0, 0.00017), true},
        {"servoj: a 1000", servoj(kJogTrackJoints, 1.0, 1000.0), false},
        {"servoj: seven values", servoj(seven, 1.0, 1.0), false},
        {"servoj: eight values", servoj(eight, 1.0, 1.0), true},
        {"servoj: five values", servoj(five, 1.0, 1.0), true},
        {"servoj: a NaN target", servoj(withValue(kJogTrackJoints, 0, kJogTrackNaN), 1.0, 1.0), true},
        {"servoj: a NaN gain", servoj(kJogTrackJoints, 1.0, 1.0, kJogTrackNaN), true},
        {"servoj_pose: x 6.3", servojPose(withValue(kJogTrackPose, 0, 6.3), 1.0, 1.0), true},
        {"servoj_pose: rz -6.3", servojPose(withValue(kJogTrackPose, 5, -6.3), 1.0, 1.0), true},
        {"servoj_pose: x 2 pi", servojPose(withValue(kJogTrackPose, 0, 2.0 * kJogTrackPi), 1.0, 1.0), false},
        {"servoj_pose: v 3.93", servojPose(kJogTrackPose, 3.93, 1.0), true},
        {"servoj_pose: unknown work object", servojPose(kJogTrackPose, 1.0, 1.0, "", "no_user"), true},
        {"servoj_pose: stored frames", servojPose(kJogTrackPose, 1.0, 1.0, kJogTrackTool, kJogTrackUser), false},
        {"servol: v 5", servol(kJogTrackPose, 5.0, 1.0), false},
        {"servol: v 5.01", servol(kJogTrackPose, 5.01, 1.0), true},
        {"servol: v 0.000009", servol(kJogTrackPose, 0.000009, 1.0), true},
        {"servol: a 0.000009", servol(kJogTrackPose, 0.1, 0.000009), true},
        {"servol: unknown tool", servol(kJogTrackPose, 0.1, 1.0, "no_tool"), true},
        {"servol: unknown tool before a stored work object", servol(kJogTrackPose, 0.1, 1.0, "no_tool", kJogTrackUser),
         true},
        {"servol: x 6.3 is no joint-space target", servol(withValue(kJogTrackPose, 0, 6.3), 0.1, 1.0), false},
        {"servo_tcp: v 5", servoTcp(kJogTrackPose, 5.0, 1.0), false},
        {"servo_tcp: v 5.01", servoTcp(kJogTrackPose, 5.01, 1.0), true},
        {"servo_tcp: unknown tool", servoTcp(kJogTrackPose, 0.1, 1.0, "no_tool"), true},
        {"servo_tcp: five values", servoTcp(five, 0.1, 1.0), true},
        {"track joint: speed 225 deg/s", trackJoint(kJogTrack225Deg, 1.0), false},
        {"track joint: speed 4.0", trackJoint(4.0, 1.0), true},
        {"track joint: speed below 0.01 deg/s", trackJoint(0.00017, 1.0), true},
        {"track joint: acc below 0.01 deg/s^2", trackJoint(1.0, 0.00017), true},
        {"track cart: speed 5.0", trackCart(5.0, 1.0), false},
        {"track cart: speed 5.000001", trackCart(5.000001, 1.0), true},
        {"track cart: speed 0.000009", trackCart(0.000009, 1.0), true},
        {"track cart: acc 0.000009", trackCart(0.1, 0.000009), true},
        {"track cart: unknown tool", trackCart(0.1, 1.0, "no_tool"), true},
        {"track cart: unknown work object", trackCart(0.1, 1.0, "", "no_user"), true},
        {"track cart: stored frames", trackCart(0.1, 1.0, kJogTrackTool, kJogTrackUser), false},
        {"track cart: negative radius", trackCart(0.1, 1.0, "", "", -0.001), true},
        {"track cart vel: acc 0.00001", trackCartVel(0.00001), false},
        {"track cart vel: acc 0.000009", trackCartVel(0.000009), true},
        {"track cart vel: unknown work object", trackCartVel(1.0, "", "no_user"), true},
    };
    for (const JogTrackCheckCase& c : cases) {
        const int32_t answer = c.call(handler_);
        // Taking the tasks empties the record, so the count belongs to this case alone. It has to
        // happen for refused cases too, or a task submitted by mistake would be charged to the
        // next case.
        const std::size_t submitted = drained_.takeAll().size();
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_EQ(submitted, 0u) << c.name << ": a refusal submits nothing";
        } else {
            // A blocking call answers with the result its task ended with, not with an id.
            EXPECT_EQ(answer, Task::Finished) << c.name;
            EXPECT_EQ(submitted, 1u) << c.name;
        }
    }
}

// The direction 0 and 1 become +1 and -1; the other fields are the
// record's. A passed check sets the jog speed even when the task then
// fails; a refused one leaves it.
TEST_F(JogTrackRpcTest, JogSubmitsTheRecordAndSetsTheJogSpeed) {
    // The blocking flag is an argument of its own and not part of the record. The direction is the
    // converted value expected in the task.
    struct JogFieldCase {
        MoveJogTaskParam param;
        bool block;
        int32_t direction;
    };
    // Together with the first case this covers both directions, blocking and not blocking, and
    // stepping on and off. The two step sizes differ, so an exchange of the joint and the
    // Cartesian step would be noticed.
    MoveJogTaskParam stepped = jogParam(1, 1, 4, 35.5, 2);
    stepped.use_step = true;
    stepped.step_jointValue = 0.0175;
    stepped.step_cartvalue = 0.002;
    const JogFieldCase cases[] = {
        {jogParam(0, 2, 3, 12.5, 0), true, 1},
        {stepped, false, -1},
    };
    for (const JogFieldCase& c : cases) {
        const int32_t answer = handler_.move_jog(c.param, c.block);
        auto t = takeOne<MoveJogTask>();
        ASSERT_NE(t, nullptr);
        // The answer has two meanings: the end result for a blocking call, the id of the submitted
        // task for one that does not wait. The id is unsigned in the task, hence the cast.
        if (c.block)
            EXPECT_EQ(answer, Task::Finished);
        else
            EXPECT_EQ(static_cast<unsigned>(answer), t->getId());
        EXPECT_EQ(t->block.load(), c.block ? Task::Block : Task::NonBlock);
        EXPECT_EQ(t->jog_direction, c.direction);
        EXPECT_EQ(t->jog_type, c.param.jog_type);
        EXPECT_EQ(t->axis_num, c.param.axis_num);
        // Exact comparison is right for the doubles here, since the fields are handed on without
        // conversion.
        EXPECT_EQ(t->vel, c.param.vel);
        EXPECT_EQ(t->jog_coordinate, c.param.jog_coordinate);
        EXPECT_EQ(t->use_step, c.param.use_step);
        EXPECT_EQ(t->step_jointValue, c.param.step_jointValue);
        EXPECT_EQ(t->step_cartvalue, c.param.step_cartvalue);
        EXPECT_EQ(model_.jogSpeed, c.param.vel);
    }

    // A value none of the refused records carries. Each of them breaks one check, three with a
    // valid speed of 80, so a handler that stored the speed before it had checked the direction,
    // type and frame would leave 80 here instead of 40.
    model_.jogSpeed = 40.0;
    for (const MoveJogTaskParam& bad : {jogParam(2, 2, 0, 80.0, 0), jogParam(0, 0, 0, 80.0, 0),
                                        jogParam(0, 2, 0, 80.0, 4), jogParam(0, 2, 0, 100.5, 0)}) {
        EXPECT_EQ(handler_.move_jog(bad, true), Task::ParameterMismatch);
        EXPECT_EQ(model_.jogSpeed, 40.0) << "a refused jog leaves the jog speed";
    }
    // From here on tasks end with an error, which the blocking call passes on as its answer. The
    // setting goes with this test's own dispatcher.
    drained_.endWith(Task::Error);
    EXPECT_EQ(handler_.move_jog(jogParam(0, 2, 0, 80.0, 0), true), Task::Error);
    EXPECT_EQ(model_.jogSpeed, 80.0) << "set before the task, whatever becomes of it";
    // Also covers the loop above: nothing has been taken since the last field case, so a task from
    // one of the four refused records would raise the count.
    EXPECT_EQ(drained_.takeAll().size(), 1u);
}

// Speed moves carry their kind, speeds, acceleration and time in ms; the
// two stops name what they stop.
TEST_F(JogTrackRpcTest, SpeedMovesAndTheStopsSubmitTheirTasks) {
    ASSERT_EQ(handler_.speedj(kJogTrackJoints, 2.5, 2000, true), Task::Finished);
    ASSERT_EQ(handler_.speedl({0.05, -0.02, 0.01, 0.1, 0.0, -0.2}, 0.75, 0, true), Task::Finished);
    ASSERT_EQ(handler_.speed_stop(true), Task::Finished);
    ASSERT_EQ(handler_.stop_manual_move(true), Task::Finished);
    // All four calls block, so the tasks lie in the order of the calls and the indices below can
    // name them.
    const auto tasks = takeTasks(4);
    ASSERT_EQ(tasks.size(), 4u);

    // Both kinds of speed move share one task class and the type pair 2/10; only the type field
    // tells joint speeds from Cartesian ones.
    struct SpeedFieldCase {
        std::size_t index;
        int32_t type;
        std::vector<double> speeds;
        double acc;
        double time;
    } const speedCases[] = {
        {0, MoveSpeedTask::kJointSpeed, kJogTrackJoints, 2.5, 2000.0},
        {1, MoveSpeedTask::kCartesianSpeed, {0.05, -0.02, 0.01, 0.1, 0.0, -0.2}, 0.75, 0.0},
    };
    for (const SpeedFieldCase& c : speedCases) {
        auto t = std::dynamic_pointer_cast<MoveSpeedTask>(tasks[c.index]);
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t->getMainTaskType(), 2);
        EXPECT_EQ(t->getSubtaskType(), 10);
        EXPECT_EQ(t->type, c.type) << c.index;
        EXPECT_EQ(jogTrackValues(t->target_vel, 6), c.speeds) << c.index;
        // The task's array is longer than six cells, and what the call did not send must be zero,
        // not a leftover.
        EXPECT_EQ(t->target_vel[6], 0.0) << c.index;
        EXPECT_EQ(t->acc, c.acc) << c.index;
        EXPECT_EQ(t->time, c.time) << c.index;
    }

    auto speedStop = std::dynamic_pointer_cast<SomeOneStopTask>(tasks[2]);
    ASSERT_NE(speedStop, nullptr);
    // The filter is checked for existence before it is indexed. As it names only the pair 2/10, it
    // covers joint and Cartesian speed moves alike.
    ASSERT_EQ(speedStop->filters.size(), 1u);
    EXPECT_EQ(speedStop->filters[0].subType, 10);
    EXPECT_EQ(speedStop->filters[0].mainType, 2);
    EXPECT_LT(speedStop->filters[0].source, 0) << "speed moves of every source";
    EXPECT_NE(std::dynamic_pointer_cast<StopManualMoveTask>(tasks[3]), nullptr);
    EXPECT_EQ(tasks[3]->getMainTaskType(), 3);
    EXPECT_EQ(tasks[3]->getSubtaskType(), 6);

    const int32_t id = handler_.stop_manual_move(false);
    auto stop = takeOne<StopManualMoveTask>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(static_cast<unsigned>(id), stop->getId());
    EXPECT_EQ(stop->block.load(), Task::NonBlock);
}

// Each servo operation: its type, the whole target list, the limits and
// gains unconverted (smooth_vel into smooth, smooth_acc into kff), q_near
// only with one value per joint, and the work cell's frames.
TEST_F(JogTrackRpcTest, ServoMovesSubmitTypeTargetGainsAndFrames) {
    const std::vector<double> seven{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
    // Six values, one per joint, which is the only length the task takes over. The servol case
    // sends two values instead: the call is not refused, the list is dropped and use_q_near stays
    // off.
    const std::vector<double> qNear{0.0, -1.0, 1.5, 0.0, 0.5, 0.25};
    // The call is written out in full, beside the fields expected in the task. The gains and
    // smoothing values differ from case to case and within most cases, so two exchanged arguments
    // do not go unnoticed. Lambdas that capture by reference are fine here, since the table and
    // the lists they use live in the same scope.
    struct ServoFieldCase {
        const char* name;
        JogTrackCall call;
        int32_t type;
        std::vector<double> pos;
        double v, a, kp, kd, smoothVel, smoothAcc;
        bool usesQNear;
        bool usesTool;
        bool usesWobj;
    } const cases[] = {
        {"servoj", [&](PRCRobotHandler& h) { return h.servoj(seven, 1.5, 3.0, true, 300.0, 30.0, 0.0, 2.0); },
         ServoMoveTask::kServoJ, seven, 1.5, 3.0, 300.0, 30.0, 0.0, 2.0, false, false, false},
        {"servoj_pose",
         [&](PRCRobotHandler& h) {
             return h.servoj_pose(kJogTrackPose, 0.5, 1.0, qNear, kJogTrackTool, kJogTrackUser, true, 150.0, 20.0, 10.0,
                                  0.5);
         },
         ServoMoveTask::kServoJPos, kJogTrackPose, 0.5, 1.0, 150.0, 20.0, 10.0, 0.5, true, true, true},
        {"servol, short q_near",
         [&](PRCRobotHandler& h) {
             return h.servol(kJogTrackPose, 0.25, 2.0, {0.0, 1.0}, "", kJogTrackUser, true, 200.0, 25.0, 50.0, 1.0);
         },
         ServoMoveTask::kServoL, kJogTrackPose, 0.25, 2.0, 200.0, 25.0, 50.0, 1.0, false, false, true},
        {"servo_tcp",
         [&](PRCRobotHandler& h) {
             return h.servo_tcp({0.0, 0.0, 0.01, 0.0, 0.0, 0.05}, 0.1, 0.5, kJogTrackTool, true, 100.0, 10.0, 1.0, 0.0);
         },
         ServoMoveTask::kServoTcp, {0.0, 0.0, 0.01, 0.0, 0.0, 0.05}, 0.1, 0.5, 100.0, 10.0, 1.0, 0.0, false, true,
         false},
    };
    for (const ServoFieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(handler_), Task::Finished);
        auto t = takeOne<ServoMoveTask>();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getMainTaskType(), 2);
        EXPECT_EQ(t->getSubtaskType(), 19);
        EXPECT_EQ(t->type, c.type);
        EXPECT_EQ(jogTrackValues(t->pos, c.pos.size()), c.pos);
        // Only a target shorter than the task's array leaves a cell that must be zero. The
        // seven-value servoj target uses cell 6 for its last value, 0.7, so it has to be kept out
        // of this check.
        if (c.pos.size() < t->pos.size()) { EXPECT_EQ(t->pos[6], 0.0); }
        EXPECT_EQ(t->vel, c.v);
        EXPECT_EQ(t->acc, c.a);
        EXPECT_EQ(t->kp, c.kp);
        EXPECT_EQ(t->kd, c.kd);
        EXPECT_EQ(t->smooth, c.smoothVel);
        EXPECT_EQ(t->kff, c.smoothAcc);
        EXPECT_EQ(t->use_q_near, c.usesQNear);
        if (c.usesQNear) { EXPECT_EQ(jogTrackValues(t->q_near, 6), qNear); }
        EXPECT_EQ(t->use_tcp, c.usesTool);
        if (c.usesTool) {
            // The name is a character array in the task, so the text is compared, not the address.
            EXPECT_STREQ(t->tool.name, kJogTrackTool);
            // The expected bias is position first, then rotation: 0.01, -0.02, 0.15, 0.1, 0.0,
            // 0.5. Exact equality shows that the stored values reach the task without a detour
            // that would round them.
            std::vector<double> bias = kJogTrackToolXyz;
            bias.insert(bias.end(), kJogTrackToolRpy.begin(), kJogTrackToolRpy.end());
            EXPECT_EQ(jogTrackValues(t->tool.bias), bias);
            EXPECT_EQ(t->tool.mass, kJogTrackToolMass);
            EXPECT_EQ(jogTrackValues(t->tool.centroid), kJogTrackToolCentroid);
        }
        EXPECT_EQ(t->use_wobj, c.usesWobj);
        if (c.usesWobj) {
            EXPECT_STREQ(t->wobj.name, kJogTrackUser);
            std::vector<double> bias = kJogTrackUserXyz;
            bias.insert(bias.end(), kJogTrackUserRpy.begin(), kJogTrackUserRpy.end());
            EXPECT_EQ(jogTrackValues(t->wobj.bias), bias);
        }
    }

    // Streaming: one new task per call, its id answered at once.
    std::vector<int32_t> ids;
    // The calls do not wait, so the three ids are in hand before the tasks are collected. The
    // first joint moves by 0.01 from call to call, as in a stream of set-points.
    for (int i = 0; i < 3; ++i)
        ids.push_back(handler_.servoj(withValue(kJogTrackJoints, 0, 0.01 * i), 1.0, 1.0, false, 200, 25, 1, 1));
    const auto streamed = takeTasks(3);
    ASSERT_EQ(streamed.size(), 3u);
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned>(ids[i]), streamed[i]->getId()) << i;
        EXPECT_EQ(streamed[i]->block.load(), Task::NonBlock) << i;
        // Ids grow with the order of the calls, which lets a client tell a later set-point from an
        // earlier one.
        if (i > 0) { EXPECT_GT(ids[i], ids[i - 1]) << i; }
    }
}

// The tracking moves need a queued point; they carry the speeds, radius
// and frames as sent.
TEST_F(JogTrackRpcTest, TrackingMovesNeedAQueuedPointAndCarryTheirFields) {
    // The arguments are valid ones from the bounds test, so the empty ring is the only reason left
    // for a refusal.
    for (const JogTrackCall& call : {trackJoint(1.0, 1.0), trackCart(0.1, 1.0), trackCartVel(1.0)})
        EXPECT_EQ(call(handler_), Task::ParameterMismatch) << "an empty queue";
    EXPECT_TRUE(drained_.takeAll().empty());

    // A single point serves all three moves, because the condition is that one is queued and
    // accepting a move does not use it up.
    queueTrackPoints(1);
    ASSERT_EQ(handler_.trackJointMotion(0.5, 2.0, true), Task::Finished);
    ASSERT_EQ(handler_.trackCartMotion(0.2, 1.5, true, kJogTrackTool, kJogTrackUser, 0.005), Task::Finished);
    // The only one of the three that does not wait; its answer is therefore compared with the
    // task's id further down.
    const int32_t id = handler_.track_cart_vel_motion(0.8, "", kJogTrackUser, false);
    const auto tasks = takeTasks(3);
    ASSERT_EQ(tasks.size(), 3u);

    auto joint = std::dynamic_pointer_cast<MoveTrackJointTask>(tasks[0]);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->getSubtaskType(), 23);
    EXPECT_EQ(joint->getData().vel, 0.5);
    EXPECT_EQ(joint->getData().acc, 2.0);
    // The joint move has no frame arguments, so the data it shares with the Cartesian moves must
    // leave both frames switched off.
    EXPECT_FALSE(joint->getData().use_tcp);
    EXPECT_FALSE(joint->getData().use_wobj);

    auto cart = std::dynamic_pointer_cast<MoveTrackCartTask>(tasks[1]);
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(cart->getSubtaskType(), 22);
    // A reference into the task, valid as long as cart holds it.
    const MoveData& d = cart->getData();
    EXPECT_EQ(d.vel, 0.2);
    EXPECT_EQ(d.acc, 1.5);
    EXPECT_EQ(d.rad, 0.005);
    EXPECT_TRUE(d.use_tcp);
    EXPECT_STREQ(d.tcp.name, kJogTrackTool);
    EXPECT_EQ(d.tcp.mass, kJogTrackToolMass);
    EXPECT_TRUE(d.use_wobj);
    EXPECT_STREQ(d.wobj.name, kJogTrackUser);

    auto vel = std::dynamic_pointer_cast<MoveTrackCartVelTask>(tasks[2]);
    ASSERT_NE(vel, nullptr);
    EXPECT_EQ(vel->getSubtaskType(), 40);
    EXPECT_EQ(static_cast<unsigned>(id), vel->getId());
    EXPECT_EQ(vel->getData().acc, 0.8);
    EXPECT_FALSE(vel->getData().use_tcp);
    EXPECT_TRUE(vel->getData().use_wobj);
    EXPECT_EQ(GlobalValue::s_move_track_path_points.size(), 1) << "the handler takes no point itself";
}

// Builds a point with a fixed trigger whose values differ from the defaults, so a lost field
// shows. The dwell argument has an effect only on timed points; switched off, it gives a point
// with speed and blend time but no dwell time, which track_enqueue_op_vel accepts and does not
// queue.
PointOp pointOp(std::vector<double> pos, bool timed, bool withDwell = true) {
    PointOp p;
    p.pos = std::move(pos);
    p.op.time_or_dist_1 = 1;
    p.op.trig_io_1 = 3;
    p.op.trig_value_1 = true;
    p.op.trig_time_1 = 0.25;
    if (timed) {
        // The Thrift setters also mark an optional field as present. A plain assignment would
        // store the value and leave the field looking unset.
        p.__set_vel(0.1);
        p.__set_blend_time(20.0);
        if (withDwell) p.__set_dwell_time(5.0);
    }
    return p;
}

// What the enqueue operations leave in the ring: points of six values
// only, none within 1e-5 of the one queued before (the first compared with
// the origin), triggers and timing with their point; a pos that is not one
// value per joint refuses the whole call.
TEST_F(JogTrackRpcTest, EnqueueOperationsQueueTheirPointsByTheQueueRules) {
    auto& ring = GlobalValue::s_move_track_path_points;
    // The answer and the queue size are separate expectations, because a point can be dropped
    // without failing the call. Seven-value points through trackEnqueue finish with nothing
    // queued, whereas a seven-value pos in a point with operations refuses the call.
    struct JogTrackEnqueueCase {
        const char* name;
        JogTrackCall call;
        int32_t answer;
        // In the origin case the first point lies 0 from the origin and is dropped, the second is
        // queued, and the third differs from it by 0.000001, less than 1e-5, and is dropped: one
        // remains. With track_enqueue_op_vel only x, y and z count, so a point that changes
        // nothing but its rotation is a repeat.
        int queued;
    } const cases[] = {
        {"seven-value points",
         [](PRCRobotHandler& h) { return h.trackEnqueue({{1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7, 8}}, true); },
         Task::Finished, 0},
        {"origin, a point, its near repeat",
         [](PRCRobotHandler& h) {
             return h.trackEnqueue({{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0.000001}}, true);
         },
         Task::Finished, 1},
        {"an empty list", [](PRCRobotHandler& h) { return h.trackEnqueue({}, true); }, Task::Finished, 0},
        {"a NaN value", [](PRCRobotHandler& h) { return h.trackEnqueue({{1, 0, 0, 0, kJogTrackNaN, 0}}, true); },
         Task::ParameterMismatch, 0},
        {"op: one pos of five values",
         [](PRCRobotHandler& h) {
             return h.trackEnqueueOp({pointOp({1, 0, 0, 0, 0, 0}, false), pointOp({1, 2, 3, 4, 5}, false)}, true);
         },
         Task::ParameterMismatch, 0},
        {"op: two points",
         [](PRCRobotHandler& h) {
             return h.trackEnqueueOp({pointOp({1, 0, 0, 0, 0, 0}, false), pointOp({2, 0, 0, 0, 0, 0}, false)}, true);
         },
         Task::Finished, 2},
        {"op vel: no dwell time",
         [](PRCRobotHandler& h) { return h.track_enqueue_op_vel({pointOp({1, 0, 0, 0, 0, 0}, true, false)}, true); },
         Task::Finished, 0},
        {"op vel: same x, y, z is a repeat",
         [](PRCRobotHandler& h) {
             return h.track_enqueue_op_vel(
                 {pointOp({0.5, 0.1, 0.2, 0, 0, 0}, true), pointOp({0.5, 0.1, 0.2, 1, 1, 1}, true)}, true);
         },
         Task::Finished, 1},
        {"op vel: a seven-value pos",
         [](PRCRobotHandler& h) { return h.track_enqueue_op_vel({pointOp({1, 0, 0, 0, 0, 0, 0}, true)}, true); },
         Task::ParameterMismatch, 0},
    };
    for (const JogTrackEnqueueCase& c : cases) {
        // Each case starts from an empty ring, so the size afterwards is the number of points that
        // this call queued.
        drainTrackRing();
        EXPECT_EQ(c.call(handler_), c.answer) << c.name;
        EXPECT_EQ(handler_.getQueueSize(), c.queued) << c.name;
        // A call that queues nothing still submits its task when its arguments pass, since the
        // dropping happens in the task. Only a refusal in the handler leaves the count at zero.
        EXPECT_EQ(drained_.takeAll().size(), c.answer == Task::ParameterMismatch ? 0u : 1u) << c.name;
    }

    // The entries themselves: the six values and four zeros, the converted
    // trigger, the timing of values 7 to 9.
    drainTrackRing();
    ASSERT_EQ(handler_.track_enqueue_op_vel({pointOp({0.5, 0.1, 0.2, 0.0, 0.1, 0.2}, true)}, true), Task::Finished);
    ASSERT_EQ(handler_.trackEnqueue({{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}}, true), Task::Finished);
    // The ring is first in, first out, so the timed point comes out before the plain one.
    TrackPathPoint timed, plain;
    ASSERT_TRUE(ring.dequeue(timed));
    ASSERT_TRUE(ring.dequeue(plain));
    EXPECT_EQ(jogTrackValues(timed.point), (std::vector<double>{0.5, 0.1, 0.2, 0.0, 0.1, 0.2, 0, 0, 0, 0}));
    // The trigger fields arrive under other names: time_or_dist_1 as type, trig_io_1 as io,
    // trig_value_1 as a number with true becoming 1.0, and trig_time_1 as time.
    EXPECT_EQ(timed.op.start_op.type, 1);
    EXPECT_EQ(timed.op.start_op.io, 3u);
    EXPECT_EQ(timed.op.start_op.value, 1.0);
    EXPECT_EQ(timed.op.start_op.time, 0.25);
    EXPECT_EQ(timed.vel, 0.1);
    EXPECT_EQ(timed.blend_time, 20.0);
    EXPECT_EQ(timed.dwell_time, 5.0);
    EXPECT_EQ(jogTrackValues(plain.point), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0, 0, 0, 0}));
    // A point sent without operations carries type 0 and no timing, even though a timed point with
    // a trigger went through the same ring just before it.
    EXPECT_EQ(plain.op.start_op.type, 0);
    EXPECT_EQ(plain.vel, 0.0);
    EXPECT_EQ(plain.dwell_time, 0.0);
}

// A refused tracking move or enqueue is answered 8 with one "Task refused"
// record naming its method and, in the interface's words, the argument,
// its value and the bound it breaks (the joint follower's 0.01 to 225 deg/s
// from 0.01 deg/s^2, the shared tool speed and acceleration bounds); it
// submits nothing.
TEST_F(JogTrackRpcTest, TrackingRefusalsNameTheMethodTheArgumentAndTheBound) {
    // Formats the bounds with %g, as the refusal text shows them: six significant digits, so 0.01
    // deg reads 0.000174533. A format with one conversion leaves y unused, which C allows for
    // surplus arguments.
    auto printed = [](const char* format, double x, double y = 0.0) {
        char out[128];
        std::snprintf(out, sizeof out, format, x, y);
        return std::string(out);
    };
    const auto enqueue = [](std::vector<std::vector<double>> track) {
        return [=](PRCRobotHandler& h) { return h.trackEnqueue(track, true); };
    };
    const auto enqueueOp = [](std::vector<PointOp> track) {
        return [=](PRCRobotHandler& h) { return h.trackEnqueueOp(track, true); };
    };
    // The reason needs to be only a part of the composed record. Points and values are counted
    // from 1 in the text, so a NaN at index 2 of the second point is "track point 2 value 3"; and
    // %g turns 0.000009 into 9e-06.
    const struct {
        const char* method;
        JogTrackCall call;
        std::string reason;
    } withPoint[] = {
        {"trackJointMotion", trackJoint(4.0, 1.0),
         printed("speed 4 is outside %g..%g rad/s", kJogTrackDeg001, 225.0 * kJogTrackPi / 180.0)},
        {"trackJointMotion", trackJoint(1.0, 0.00017), printed("acc 0.00017 is below %g rad/s^2", kJogTrackDeg001)},
        {"trackCartMotion", trackCart(kJogTrackNaN, 1.0), "speed is not finite"},
        {"trackCartMotion", trackCart(5.5, 1.0),
         printed("speed 5.5 is outside %g..%g m/s", MoveLimits::kMinCartesian, MoveLimits::kMaxCartSpeed)},
        {"trackCartMotion", trackCart(0.1, 1.0, "", "", -0.001), "radius -0.001 is below 0 m"},
        {"trackCartMotion", trackCart(0.1, 1.0, "no_tool"), "Can not find tcp(no_tool)"},
        {"track_cart_vel_motion", trackCartVel(0.000009),
         printed("acc 9e-06 is below %g m/s^2", MoveLimits::kMinCartesian)},
        {"track_cart_vel_motion", trackCartVel(1.0, "", "no_user"), "Can not find wobj(no_user)"},
        {"trackEnqueue", enqueue({{1, 0, 0, 0, 0, 0}, {0, 0, kJogTrackNaN, 0, 0, 0}}),
         "track point 2 value 3 is not finite"},
        {"trackEnqueueOp", enqueueOp({pointOp({1, 0, 0, 0, 0, 0}, false), pointOp({1, 2, 3, 4, 5}, false)}),
         "track point 2 pos has 5 values, not one per joint (6)"},
    };
    // With a point queued, the tracking moves get past the queue check and are refused for the
    // argument under test.
    queueTrackPoints(1);
    // The error list is shared, so records left by earlier tests are thrown away before the first
    // refusal is counted.
    rc::control::test::drainErrors();
    // A failed ASSERT in here leaves only the lambda, so the remaining refusals are still checked;
    // the trace names the one that failed.
    auto expectRefused = [&](const char* method, const JogTrackCall& call, const std::string& reason) {
        SCOPED_TRACE(std::string(method) + ": " + reason);
        EXPECT_EQ(call(handler_), Task::ParameterMismatch);
        EXPECT_TRUE(drained_.takeAll().empty()) << "a refusal submits nothing";
        const std::vector<RCError> records = rc::control::test::drainErrors();
        ASSERT_EQ(records.size(), 1u);
        // Compares the low 24 bits, the category above the 16-bit number: category 2 with number 5
        // would read 0x020005. The byte above them is masked out and not tested.
        EXPECT_EQ(records[0].code & 0xFFFFFFu, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
        EXPECT_NE(records[0].compose().find(method), std::string::npos) << records[0].compose();
        EXPECT_NE(records[0].compose().find(reason), std::string::npos) << records[0].compose();
    };
    for (const auto& c : withPoint) expectRefused(c.method, c.call, c.reason);
    TrackPathPoint p;
    // Takes out the one point, so that the same moves with valid arguments are now refused for the
    // empty queue alone.
    ASSERT_TRUE(GlobalValue::s_move_track_path_points.dequeue(p));
    ASSERT_TRUE(GlobalValue::s_move_track_path_points.is_empty());
    expectRefused("trackJointMotion", trackJoint(1.0, 1.0), "the tracking queue holds no point");
    expectRefused("track_cart_vel_motion", trackCartVel(1.0), "the tracking queue holds no point");
}

// 1000 queued refuse every enqueue in the handler; at 999 the call passes
// and its task queues one point before it finds the limit. The clear task
// reports an empty queue with 6.
TEST_F(JogTrackRpcTest, TheQueueLimitRefusesAndTheClearEmptiesTheQueue) {
    EXPECT_EQ(handler_.trackClearQueue(), Task::Error) << "an empty queue";
    // The clear is submitted even when there is nothing to clear; it is the task that finds the
    // ring empty, not the handler.
    const auto clears = drained_.takeAll();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<TrackClearQueueTask>(clears[0]), nullptr);
    EXPECT_EQ(clears[0]->block.load(), Task::Block) << "the clear always waits";

    // Filled directly, since the enqueue operations stop at this same limit.
    queueTrackPoints(kTrackQueueProducerLimit);
    EXPECT_EQ(handler_.getQueueSize(), 1000);
    EXPECT_EQ(handler_.trackEnqueue({{1, 0, 0, 0, 0, 0}}, true), Task::ParameterMismatch);
    EXPECT_EQ(handler_.trackEnqueueOp({pointOp({1, 0, 0, 0, 0, 0}, false)}, true), Task::ParameterMismatch);
    EXPECT_EQ(handler_.track_enqueue_op_vel({pointOp({1, 0, 0, 0, 0, 0}, true)}, true), Task::ParameterMismatch);
    EXPECT_TRUE(drained_.takeAll().empty());

    // Brings the ring from 1000 to 999, one below the refusal.
    TrackPathPoint p;
    ASSERT_TRUE(GlobalValue::s_move_track_path_points.dequeue(p));
    std::vector<std::vector<double>> thirty;
    // Neighbours are 0.01 apart and the first is far from the origin, so the spacing rule drops
    // none of them. Any point that does not arrive was kept out by the limit.
    for (int i = 1; i <= 30; ++i) thirty.push_back({0.01 * i, 0.5, 0.0, 0.0, 0.0, 0.0});
    // The call still answers as finished although 29 of the 30 points were not queued: a caller
    // learns of it only from the queue size.
    EXPECT_EQ(handler_.trackEnqueue(thirty, true), Task::Finished);
    EXPECT_EQ(handler_.getQueueSize(), 1000);

    EXPECT_EQ(handler_.trackClearQueue(), Task::Finished);
    EXPECT_EQ(handler_.getQueueSize(), 0);
    EXPECT_EQ(drained_.takeAll().size(), 2u) << "the enqueue and the clear";
}

// The enqueue's debug line names the first point or its absence.
TEST_F(JogTrackRpcTest, EnqueueLogsTheFirstPoint) {
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    // Kept so that it can be put back; it may be null if no logger of that name was registered.
    auto previous = spdlog::get("global_logger");
    // spdlog refuses to register a second logger under a name in use, so the old one has to leave
    // the registry first.
    spdlog::drop("global_logger");
    auto logger = std::make_shared<spdlog::logger>("global_logger", sink);
    // The lines are written at debug level and would be filtered out under the default level.
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
    {
        // A handler of its own, built while the capturing logger is registered and destroyed
        // before that logger is dropped. The fixture's handler_ was built before the swap and is
        // not used here.
        PRCRobotHandler handler;
        handler.trackEnqueue({{1, 2, 3, 4, 5, 6, 7}}, true);
        handler.trackEnqueue({{0.5, -1, 0, 0.125, 2, 3}}, true);
        handler.trackEnqueueOp({}, true);
    }
    spdlog::drop("global_logger");
    if (previous) spdlog::register_logger(previous);
    std::istringstream all(lines.str());
    std::vector<std::string> ours;
    // Other messages may reach the same logger, so only the two forms under test are picked out.
    for (std::string line; std::getline(all, line);)
        if (line.find("track points") != std::string::npos || line.find("enter queue") != std::string::npos)
            ours.push_back(line);
    // One line per call, in order. The list of seven-value points counts as empty, like the empty
    // list of points with operations. The blank at the end of the middle line belongs to the
    // message.
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "track points is empty",
                        "the first point enter queue: 0.500000 -1.000000 0.000000 0.125000 2.000000 3.000000 ",
                        "track points is empty",
                    }));
}

// Every value follows from the base, so two records can be told apart: 0.1 gives joint positions
// 0.1 to 5.1, a first joint velocity of 0.2 and a last pose value of 0.1. The velocity list is
// shorter than the joint count on purpose of showing that its one value lands in the first cell.
RealTimeControlData jogTrackStreamRecord(double base, bool status) {
    RealTimeControlData r;
    r.joint_pos_cmd = {base, base + 1, base + 2, base + 3, base + 4, base + 5};
    r.joint_vel_cmd = {base * 2};
    r.cart_pos_tool_wobj_cmd = {0.4, 0.1, 0.3, 0.0, 0.0, base};
    r.status = status;
    return r;
}

// The streaming operations: the move with its mode, bandwidth and loss
// time, never waited for; the stop of the RPC's stream moves only; the
// records in call order; the clear, always waited for. The enqueue and
// clear tasks run as the arm cycle would run them.
TEST_F(JogTrackRpcTest, StreamingOperationsSubmitTheirTasks) {
    // The operation has no blocking flag and answers with the id of the move it started.
    const int32_t startId = handler_.start_realtime_mode(RealtimeControlTask::kJointPosition, 50.0, 0.0);
    auto start = takeOne<RealtimeControlTask>();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(static_cast<unsigned>(startId), start->getId());
    EXPECT_EQ(start->getMainTaskType(), 2);
    EXPECT_EQ(start->getSubtaskType(), 16);
    EXPECT_EQ(start->block.load(), Task::NonBlock);
    EXPECT_EQ(start->mode, 0);
    EXPECT_EQ(start->filter_bandwidth, 50.0);
    EXPECT_EQ(start->com_lost_time, 0.0);

    const int32_t endId = handler_.end_realtime_mode();
    auto end = takeOne<SomeOneStopTask>();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(static_cast<unsigned>(endId), end->getId());
    EXPECT_EQ(end->block.load(), Task::NonBlock);
    ASSERT_EQ(end->filters.size(), 1u);
    EXPECT_EQ(end->filters[0].subType, 16);
    EXPECT_EQ(end->filters[0].mainType, 2);
    // Narrower than the filter of speed_stop, whose negative source matches all: stream moves
    // started from elsewhere are left running.
    EXPECT_EQ(end->filters[0].source, Task::Rpc);

    ASSERT_EQ(handler_.realtime_data_enqueue({jogTrackStreamRecord(0.1, true), jogTrackStreamRecord(0.2, false)}, true),
              Task::Finished);
    auto enqueue = takeOne<RealtimeDataEnqueueTask>();
    ASSERT_NE(enqueue, nullptr);
    EXPECT_EQ(enqueue->getSubtaskType(), 64);
    ASSERT_EQ(enqueue->realtime_data.size(), 2u);
    const double bases[] = {0.1, 0.2};
    for (std::size_t i = 0; i < 2; ++i) {
        const RealtimeControlData& r = enqueue->realtime_data[i];
        const double b = bases[i];
        // Ten cells, the last four zero. The expected values repeat the helper's sums on the same
        // doubles, so exact equality holds even though 0.1 has no exact binary form.
        EXPECT_EQ(jogTrackValues(r.joint_pos_cmd),
                  (std::vector<double>{b, b + 1, b + 2, b + 3, b + 4, b + 5, 0, 0, 0, 0}));
        EXPECT_EQ(r.joint_vel_cmd[0], 2 * b);
        EXPECT_EQ(r.cart_pos_tool_wobj_cmd[5], b);
        EXPECT_EQ(r.status, i == 0);
    }
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 2);

    // The first clear removes the two records, the second finds nothing and reports it. Both
    // submit a task, which is why two are collected below.
    EXPECT_EQ(handler_.clear_realtime_data_queue(), Task::Finished);
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 0);
    EXPECT_EQ(handler_.clear_realtime_data_queue(), Task::Error) << "an empty queue";
    const auto clears = takeTasks(2);
    ASSERT_EQ(clears.size(), 2u);
    for (const auto& t : clears) {
        EXPECT_NE(std::dynamic_pointer_cast<ClearRealtimeDataQueueTask>(t), nullptr);
        EXPECT_EQ(t->block.load(), Task::Block);
    }
}

// A stream move needs a mode with a command and a cut-off its 4 ms filter
// can follow: a negative one makes the command filter diverge, zero freezes
// it; above the cycle's Nyquist frequency 1 / (2 x 4 ms) = 125 Hz it names a
// frequency the set-points cannot carry (1e308 turned them into NaN), and
// below 1 / (2 pi x 60 s) its time constant outlasts a minute (1e-300 never
// moved). The loss time is taken as sent (0 or less turns the check off).
TEST_F(JogTrackRpcTest, StreamStartRefusesAModeWithoutCommandOrAFilterThatCannotFollow) {
    // Works out to 125 Hz. The table accepts exactly this double and refuses the next one above
    // it, so the bound itself belongs to the allowed range.
    const double nyquist = 1.0 / (2.0 * 0.004);
    // About 0.00265 Hz. It is accepted as it stands and refused one representable step lower.
    const double slowest = 1.0 / (2.0 * v::mbl::PI * 60.0);
    struct JogTrackStreamStartCase {
        const char* name;
        int32_t mode;
        double bandwidth;
        // Varied only among the accepted cases, with -1 as the switched-off check; the refused
        // ones keep 0.02, so the mode or the bandwidth is what decides there.
        double lostTime;
        bool refused;
    } const cases[] = {
        {"Cartesian force, 0.5 Hz", RealtimeControlTask::kCartesianForce, 0.5, 0.02, false},
        {"joint velocity, loss check off", RealtimeControlTask::kJointVelocity, 100.0, -1.0, false},
        {"joint position at 125 Hz", RealtimeControlTask::kJointPosition, nyquist, 0.02, false},
        {"joint position at a time constant of 60 s", RealtimeControlTask::kJointPosition, slowest, 0.02, false},
        {"mode 6", 6, 100.0, 0.02, true},
        {"bandwidth 0", RealtimeControlTask::kCartesianPose, 0.0, 0.02, true},
        {"bandwidth -10", RealtimeControlTask::kCartesianPose, -10.0, 0.02, true},
        {"bandwidth NaN", RealtimeControlTask::kCartesianPose, kJogTrackNaN, 0.02, true},
        {"bandwidth infinite", RealtimeControlTask::kCartesianPose, std::numeric_limits<double>::infinity(), 0.02,
         true},
        {"bandwidth just above 125 Hz", RealtimeControlTask::kJointPosition, std::nextafter(nyquist, 1e9), 0.02, true},
        {"bandwidth 1e308", RealtimeControlTask::kJointPosition, 1e308, 0.02, true},
        {"bandwidth just below 1 / (2 pi 60 s)", RealtimeControlTask::kJointPosition, std::nextafter(slowest, 0.0),
         0.02, true},
        {"bandwidth 1e-300", RealtimeControlTask::kJointPosition, 1e-300, 0.02, true},
    };
    for (const JogTrackStreamStartCase& c : cases) {
        const int32_t answer = handler_.start_realtime_mode(c.mode, c.bandwidth, c.lostTime);
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            // The operation does not wait, so a task submitted by mistake could still be on its
            // way when the refusal is returned. Looking at once might miss it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(drained_.takeAll().empty()) << c.name;
            continue;
        }
        // Waits for the task and then for its motion to be unlisted, so the next start in the
        // table is not kept out by this one.
        auto t = takeOne<RealtimeControlTask>();
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(static_cast<unsigned>(answer), t->getId()) << c.name;
        EXPECT_EQ(t->mode, c.mode) << c.name;
        EXPECT_EQ(t->filter_bandwidth, c.bandwidth) << c.name;
        EXPECT_EQ(t->com_lost_time, c.lostTime) << c.name;
    }
}

// At 999 queued a batch of 30 passes the handler; its task fills the ring
// to its 1024 cells and ends with 6, which the blocking call answers.
TEST_F(JogTrackRpcTest, AStreamBatchThatMeetsAFullRingEndsWithSix) {
    auto& ring = RealtimeControlStream::s_real_data;
    // Default records, 999 of them, put in directly: one more and the handler would refuse the
    // batch before its task could meet the full ring.
    for (int i = 0; i < kRealtimeQueueProducerLimit - 1; ++i) ASSERT_TRUE(ring.enqueue(RealtimeControlData{}));
    // The records are all alike and still fill the ring, so the spacing rule of the tracking queue
    // does not apply to the stream.
    std::vector<RealTimeControlData> batch(30, jogTrackStreamRecord(0.0, true));
    EXPECT_EQ(handler_.realtime_data_enqueue(batch, true), Task::Error);
    // 999 + 25 = 1024: the first 25 records of the batch went in and stay there although the call
    // reports an error; the last five did not fit.
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), kJogTrackRingCells);
    EXPECT_EQ(handler_.realtime_data_enqueue(batch, true), Task::ParameterMismatch) << "at the limit";
    // Only the first batch reached the handler of the tasks; the second was refused before
    // submission.
    EXPECT_EQ(drained_.takeAll().size(), 1u);
}

}  // namespace
}  // namespace rc::rpc
