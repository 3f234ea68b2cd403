// Compute time of the two cycles that move the arm, with moves queued: the
// 16 ms planning step of the motion command controller and the 4 ms arm
// cycle tick that hands its set-points to the drives. Both run on this one
// thread in the order the unit clock triggers them (one planning step, then
// the four ticks it feeds), so each duration is the step's own compute time
// without scheduling noise from the other.
//
// The arm: the six-axis geometry the cycle tests use, its model set up by
// the arm cycle itself (chains, solvers, drive parameters), the controller
// built on that model, and six drives on the bus control that report
// "operation enabled" and follow their position command. Moves reach the
// controller the way a program's moves do: queued at the slow cycle, whose
// run steps the move tasks (each asks the controller to take it) before the
// planning step.
//
// A round is nine moves (joint and straight) that ends where it started.
// A first round without blends checks that every move reaches its target
// before anything is timed; the timed run then cycles through the round
// with blends and keeps nine moves queued, queuing the next one whenever
// one ends.
//
// Then the response times, counted in ticks of the cycles (simulated time,
// 4 ms each) for each phase of the request within the 16 ms period: a move
// queued at the slow cycle (where the dispatcher's hand-off leaves it)
// until the first set-point at the drives that differs from the resting
// one, and a stop command given to a move that speeds up (as the
// task-control tasks give it) until the set-point's acceleration first
// falls.
//
// Figures are fractions of the cycle period, next to the period's budget,
// as thread CPU time (the step's own compute) and as wall time (which also
// holds the waits while other threads had the core); the heap allocations
// inside the timed calls are counted. The run never fails on a time.
//
// A third timed run repeats the blended round with admittance force
// control on: the flange force/torque sensor on the bus reports a hand's
// slowly turning push on the tool, the sensor's processing (calibration,
// watch, filters) runs as the TCP force source, and the force controller
// corrects every tick of the moves (law, singularity watch, inverse
// kinematics), as it does while a force-controlled move runs.
//
// Each timed run also reports how its queued moves follow one another:
// how many were taken while the one before still ran (blended onto it),
// how long the arm rested where a move was taken once the one before had
// ended (a run breaks when one waited longer than the planning step that
// takes it needs, or started with a jump), and the joints' largest
// set-point speed and acceleration against the model's limits.
//
// A single run's tail on a shared machine is mostly the machine's: the
// slow ticks of two runs of the same steps are not the same ticks. So each
// timed run is also replayed from the same state in forked copies of the
// process, and the least thread CPU time of every tick over the replays is
// printed as well: the tick's own compute. Beside it, the same number of
// chunks of plain arithmetic of the mean tick's length shows the tail the
// machine alone gives samples of that length.
//
// The controller does not run the two cycles on one core: its start-up
// pins the planning thread and the tick's thread to CPUs of their own. A
// tick that follows a planning step on the same core finds its caches and
// branch predictors taken over by the step. So every timed run is also
// replayed as the start-up pins them: the planning step on a thread of its
// own on one CPU of the process's mask, the ticks on another, each tick
// period still waiting for its planning step to end (the same steps in the
// same order, so the same set-points).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AllocCounter.h"
#include "CycleBench.h"
#include "TickRecord.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/SensorBase.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/SlowCycle.h"
#include "control/model/DataBlock.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControlTaskLink.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/ChainFkSolver.h"
#include "mbl/Frame.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control::bench {
namespace {

using v::mbl::PI;
using v::mbl::deg2rad;
using v::common::kArmCycle;
using v::common::kArmCyclesPerPlanningStep;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using v::common::kPlanningStep;
constexpr double kNanosPerSecond = 1e9;
constexpr double kNanosPerMicro = 1e3;
constexpr double kPercent = 100.0;
constexpr double kPlanningBudget = 10.0;  // % of 16 ms
constexpr double kTickBudget = 2.0;       // % of 4 ms

constexpr int kJoints = v::common::kArmJoints;
constexpr double kCountsPerTurn = 524288.0;  // 19-bit absolute encoders
constexpr double kRadPerCount = 2.0 * PI / kCountsPerTurn;
constexpr std::uint16_t kOperationEnabled = 0x0237;
// CiA 402 status words of the start-up walk, one per tick.
constexpr std::uint16_t kEnableWalk[] = {0x0250, 0x0231, 0x0233, kOperationEnabled};
constexpr double kStandstillSpeed = 0.01;  // rad/s
// Safety limits of the model, as the documents of a plausible arm give them.
constexpr double kJointSpeedLimit = 3.0;    // rad/s
constexpr double kJointAccLimit = 20.0;     // rad/s^2
constexpr double kJointTorqueLimit = 150.0; // Nm
constexpr double kTcpSpeedLimit = 1.5;      // m/s
constexpr double kTcpAccLimit = 5.0;        // m/s^2
constexpr double kSpeedTolerance = 0.1;
constexpr double kFullSpeed = 100.0;        // % speed scale
constexpr int kAutomaticMode = 1;

// Limits on the number of steps a round or the wait for the arm to come to
// rest may take before the run is declared broken.
constexpr int kRoundStepLimit = 20000;
constexpr int kSettleSteps = 5;
// A move ends on its target within this (deg).
constexpr double kTargetTolerance = 1e-3;

// DH rows [a, alpha, d, theta] of joints 1 to 6 (m, rad).
void fillArmTables(RobotModel& model) {
    const double h = PI / 2;
    const double rows[kJoints][4] = {{0, 0, 0.1625, 0},  {0, -h, 0.1333, -h}, {0.425, 0, 0, 0},
                                     {0.3922, 0, 0, -h}, {0, h, 0.0997, 0},   {0, -h, 0.0996, 0}};
    for (std::size_t k = 0; k < kJoints; ++k)
        for (std::size_t j = 0; j < 4; ++j) model.dhNominal[k + 1][j] = rows[k][j];
}

// Prints and drops the error records raised so far.
void printErrors() {
    RCError e;
    while (RCError::s_error_list.dequeue(e)) std::printf("  error 0x%X: %s / %s\n", e.code, e.message, e.detail);
}

// A drive that reports "operation enabled" once its walk is done and whose
// joint is where it was last commanded (an ideal position loop). It reports
// the speed a drive following its set-points has, in counts/s as a real
// drive does: the image's commanded speed. The image is written more than
// once a tick, so the step between two writes is not the period's motion.
// The arm's cycle reads its joint speed and acceleration from this word:
// a drive reporting 0 would show the arm at rest while it moves.
class FollowingDrive : public v::busdevice::Axis {
public:
    FollowingDrive(std::string name, std::int32_t startCounts)
        : Axis(v::busdevice::NameMapDriver::AxisType, std::move(name), 0) {
        setDeviceBinding(true);
        in.actualPos = startCounts;
        in.auxiliaryPos = startCounts;
    }
    pdoInputs getPdoInputs() override { return in; }
    void setPdoOutputs(const pdoOutputs& o) override {
        out = o;
        in.actualPos = o.targetPos;
        in.auxiliaryPos = o.targetPos;
        in.actualVel = o.targetVel;
        in.auxiliaryVel = o.targetVel;
    }
    pdoInputs in{};
    pdoOutputs out{};  // the last image written
};

// The hand's push on the tool, as the flange sensor ("endsensor") reports
// it while `pushing`: kPushForce newtons turning in the flange's x-y plane
// once per kPushPeriod, with half of it along z at half that rate. One
// sample per tick, so every replay of a run reads the same samples; the
// signal changes every tick, so the sensor's watch keeps it live. Zeros
// while not pushing.
constexpr double kPushForce = 10.0;  // N
constexpr double kPushPeriod = 2.0;  // s
constexpr int kFlangeSensorSource = 1;

class PushingSensor final : public v::busdevice::SensorBase {
public:
    PushingSensor() : SensorBase(v::busdevice::NameMapDriver::ATIForceSensorType, 0, "endsensor") {}
    float* getSensorRawValue() override {
        if (!pushing) {
            std::fill(sensorValue, sensorValue + kAxes, 0.0f);
            return sensorValue;
        }
        const double w = 2.0 * PI * kArmCycle * static_cast<double>(samples++) / kPushPeriod;
        sensorValue[0] = static_cast<float>(kPushForce * std::cos(w));
        sensorValue[1] = static_cast<float>(kPushForce * std::sin(w));
        sensorValue[2] = static_cast<float>(0.5 * kPushForce * std::sin(0.5 * w));
        return sensorValue;
    }
    void setPdoOutputs() override {}

    bool pushing = false;

private:
    long samples = 0;
};

// Admittance in the tool's axes on the three forces: the tool yields to
// the push and springs back, a few millimetres from the planned path (the
// push over the stiffness: 5 mm for 10 N), within the speed limits.
constexpr double kAdmittanceMass = 20.0;         // kg
constexpr double kAdmittanceDamping = 600.0;     // N s/m
constexpr double kAdmittanceStiffness = 2000.0;  // N/m
constexpr double kAdmittanceSpeed = 0.05;        // m/s
constexpr double kSensorBandwidth = 30.0;        // Hz, the sensor's low-pass filters

ForceControl::ForceControlParams admittance() {
    ForceControl::ForceControlParams p;
    p.type = 0;  // the tool's axes
    for (std::size_t k = 0; k < kTranslationAxes; ++k) p.direction[k] = 1;
    p.mass.fill(kAdmittanceMass);
    p.damp.fill(kAdmittanceDamping);
    p.stiff.fill(kAdmittanceStiffness);
    p.velUpper.fill(kAdmittanceSpeed);
    p.velLower.fill(-kAdmittanceSpeed);
    return p;
}

// The planning step reached through the slow cycle's hook, timed.
class TimedPlanningStep final : public SlowMotionStep {
public:
    TimedPlanningStep(Samples& wall, Samples& cpu) : wall(wall), cpu(cpu) {}
    int executeSlow() override {
        const std::size_t a0 = brix::test::threadAllocations();
        const std::int64_t c0 = threadCpuNanos();
        const std::int64_t t0 = monotonicNanos();
        const int r = control->executeSlow();
        const std::int64_t t1 = monotonicNanos();
        const std::int64_t c1 = threadCpuNanos();
        if (timing) {
            wall.add(t1 - t0);
            cpu.add(c1 - c0);
            allocations += brix::test::threadAllocations() - a0;
        }
        if (r != 0) ++failures;
        return r;
    }
    int moveRecoveryExecute() override { return control->moveRecoveryExecute(); }
    // The controller keeps no diagnosis rings yet: nothing to hand over.
    void recordDiagnosis() override {}

    MoveControl6New* control = nullptr;  // set before the slow cycle runs
    bool timing = false;
    int failures = 0;
    std::size_t allocations = 0;  // heap allocations inside the timed steps

private:
    Samples& wall;
    Samples& cpu;
};

// The two CPUs of the form as the start-up pins the cycles: the planning
// step's and the tick's.
struct CpuPair {
    int planning = -1;
    int tick = -1;
    bool valid() const { return planning >= 0 && tick >= 0; }
};

// The first two CPUs of the calling thread's mask (the process's, while
// nothing is pinned): the lower one for the planning step, as the start-up
// gives the planning thread the lower CPU. Invalid when the mask has one.
CpuPair pickCpus() {
    CpuPair cpus;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &mask)) continue;
        if (cpus.planning < 0) {
            cpus.planning = c;
        } else {
            cpus.tick = c;
            break;
        }
    }
    if (!cpus.valid()) cpus = CpuPair{};
    return cpus;
}

bool pinThread(pthread_t thread, int cpu) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(cpu, &mask);
    return pthread_setaffinity_np(thread, sizeof mask, &mask) == 0;
}

// A counter one thread raises and another waits for: a short spin, then
// the futex. Neither side allocates or takes a lock.
class Handshake {
public:
    void raise(std::uint32_t v) {
        word.store(v, std::memory_order_release);
        futex(FUTEX_WAKE_PRIVATE, kWakeAll);
    }
    // Returns once the counter holds `v`; what the raising thread wrote
    // before it raised is then visible here.
    void waitFor(std::uint32_t v) {
        for (int spin = 0;; ++spin) {
            const std::uint32_t now = word.load(std::memory_order_acquire);
            if (now == v) return;
            if (spin < kSpins) {
                relax();
                continue;
            }
            futex(FUTEX_WAIT_PRIVATE, now);
        }
    }

private:
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free,
                  "the futex waits on the counter's own word");
    // About a planning step's length of spinning before the thread sleeps.
    static constexpr int kSpins = 1 << 14;
    static constexpr std::uint32_t kWakeAll = 0x7fffffff;

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    void futex(int op, std::uint32_t value) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr, 0);
    }

    std::atomic<std::uint32_t> word{0};
};

// The slow cycle's run on a thread of its own, pinned to `cpu`: step()
// hands it one run and returns when that run has ended, so the caller's
// ticks follow each planning step as they do on one thread.
class PlanningThread {
public:
    PlanningThread(SlowCycle& slow, int cpu) : slow(slow), thread([this] { run(); }) {
        pinnedToCpu = pinThread(thread.native_handle(), cpu);
    }
    ~PlanningThread() {
        stopping.store(true, std::memory_order_relaxed);
        go.raise(++requests);
        thread.join();
    }
    PlanningThread(const PlanningThread&) = delete;
    PlanningThread& operator=(const PlanningThread&) = delete;

    void step() {
        go.raise(++requests);
        done.waitFor(requests);
    }
    bool pinned() const { return pinnedToCpu; }

private:
    void run() {
        for (std::uint32_t seen = 1;; ++seen) {
            go.waitFor(seen);
            if (stopping.load(std::memory_order_relaxed)) return;
            slow.executeOneCycle();
            done.raise(seen);
        }
    }

    SlowCycle& slow;
    Handshake go;    // raised by the caller: one more run to do
    Handshake done;  // raised by the thread: the run asked for has ended
    std::uint32_t requests = 0;  // the caller's count of runs asked for
    std::atomic<bool> stopping{false};
    bool pinnedToCpu = false;
    std::thread thread;  // last: it starts once the rest is set up
};

// One move of a round: a joint move to `q` or a straight move to the
// flange pose at `q` (deg).
struct RoundMove {
    const char* name;
    bool linear;
    double q[kJoints];
    double radius;  // m for straight moves, as the joint move takes it otherwise
};

constexpr double kStart[kJoints] = {10, -80, 70, -60, -90, 20};
const RoundMove kRound[] = {
    {"joint 1", false, {40, -70, 60, -80, -90, 40}, 20.0},
    {"line 2", true, {50, -75, 75, -90, -90, 50}, 0.03},
    {"line 3", true, {30, -90, 90, -90, -90, 30}, 0.03},
    {"joint 4", false, {0, -60, 50, -70, -80, 0}, 20.0},
    {"line 5", true, {-15, -70, 65, -80, -90, -10}, 0.03},
    {"joint 6", false, {-30, -85, 80, -75, -95, -30}, 20.0},
    {"line 7", true, {-10, -95, 95, -90, -90, 0}, 0.03},
    {"line 8", true, {5, -80, 75, -75, -90, 10}, 0.03},
    {"joint 9", false, {10, -80, 70, -60, -90, 20}, 0.0},
};
constexpr int kRoundMoves = static_cast<int>(sizeof(kRound) / sizeof(kRound[0]));

constexpr double kJointSpeedPercent = 50.0;
constexpr double kJointAccPercent = 50.0;
constexpr double kLineSpeed = 0.25;  // m/s
constexpr double kLineAcc = 1.0;     // m/s^2

class Rig {
public:
    Rig(Samples& planningWall, Samples& planningCpu) : planningStep(planningWall, planningCpu) {}

    bool setUp() {
        model.coordinate.publish(RobotModel::CoordinateRecord{});
        fillArmTables(model);
        for (std::size_t i = 0; i < kJoints; ++i) {
            model.primaryEncoder[i].scale = kRadPerCount;
            model.auxiliaryEncoder[i].scale = kRadPerCount;
            model.jointStandstillSpeed[i] = kStandstillSpeed;
            state.commandPosition[i] = kStart[i] * deg2rad;
            model.jointSpeedLimit[i] = kJointSpeedLimit;
            model.jointSpeedTolerance[i] = kSpeedTolerance;
            model.jointAccLimit[i] = kJointAccLimit;
            model.jointTorqueLimit[i] = kJointTorqueLimit;
        }
        model.tcpSpeedLimit = kTcpSpeedLimit;
        model.tcpSpeedTolerance = kSpeedTolerance;
        model.tcpAccLimit = kTcpAccLimit;
        model.elbowSpeedLimit = kTcpSpeedLimit;
        model.elbowSpeedTolerance = kSpeedTolerance;
        model.globalSpeed = kFullSpeed;
        GlobalValue::s_data_robot.operationMode = kAutomaticMode;
        for (int i = 0; i < kJoints; ++i) {
            drives.push_back(std::make_unique<FollowingDrive>(
                "axis" + std::to_string(i + 1), static_cast<std::int32_t>(std::lround(kStart[i] * deg2rad / kRadPerCount))));
            slaves.push_back(drives.back().get());
        }
        slaves.push_back(&sensorSlave);
        bus = std::make_unique<v::busdevice::BusControl>(slaves, kArmCycle);
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_joint_count = kJoints;
        GlobalValue::s_state_robot = kRobotEnabled;
        GlobalValue::s_robot_control_mode = 0;
        GlobalValue::s_move_recovery_finish = true;
        GlobalValue::s_robot_model = &model;

        arm.setRobotModelAndRobotState(&model, &state);
        if (!arm.initParam() || model.chain == nullptr) {
            std::printf("arm cycle model set-up failed\n");
            return false;
        }
        controller = std::make_unique<MoveControl6New>(&model, &state, kArmCycle, kPlanningStep);
        if (controller->config() != 0) {
            std::printf("controller re-synchronisation failed\n");
            return false;
        }
        planningStep.control = controller.get();
        force = std::make_unique<ForceControl6>(&model, &state);
        ForceSensor::ForceSensorParam sensing;
        sensing.transform_matrix.setIdentity();
        for (int k = 0; k < kCartesianAxes; ++k) sensing.filter_bandwidth[k] = kSensorBandwidth;
        endSensor.setForceSensorParam(sensing);
        CycleLinks::s_move_control = &planningStep;
        MoveControlTaskLink::publish(controller.get());

        for (std::uint16_t word : kEnableWalk) {
            for (auto& d : drives) d->in.statusWord = word;
            arm.executeOneCycle();
        }
        return true;
    }

    ~Rig() {
        setForceControl(false);
        CycleLinks::s_move_control = nullptr;
        MoveControlTaskLink::publish(nullptr);
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_robot_model = nullptr;
    }

    // The check round, unblended, queued at the slow cycle.
    bool queueCheckRound() {
        round.clear();
        for (const RoundMove& m : kRound) {
            std::shared_ptr<Task> t = submit(m, false);
            if (!t) return false;
            round.push_back(std::move(t));
        }
        return true;
    }

    // Drops the queued moves that have ended (counting them, and in
    // `errors` those that did not finish) and queues the next moves of the
    // round until `kRoundMoves` wait again.
    bool topUp(int& ended, int& errors) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (!(*it)->isEnded()) {
                ++it;
                continue;
            }
            ++ended;
            if ((*it)->getTaskState() != Task::Finished) ++errors;
            it = queue.erase(it);
        }
        while (static_cast<int>(queue.size()) < kRoundMoves) {
            std::shared_ptr<Task> t = submit(kRound[nextMove % kRoundMoves], true);
            if (!t) return false;
            queue.push_back(std::move(t));
            ++nextMove;
        }
        return true;
    }

    bool roundEnded() const {
        for (const auto& t : round)
            if (!t->isEnded()) return false;
        return true;
    }

    // The move admitted while its predecessor still ran (blended onto it).
    // A move taken once the one before had ended waits for its first
    // changed set-point to be counted as a junction (the first move of a
    // run aside: the arm rested before it as long as the run before left it).
    void noteAdmissions() {
        const std::shared_ptr<Task>& now = controller->cur_task;
        if (now && now != lastAdmitted) {
            if (controller->prev_task) {
                ++blendedAdmissions;
                if (lastAdmittedOptimal) ++blendedOntoOptimal;
            } else {
                ++plainAdmissions;
            }
            if (!controller->prev_task && runHasMove) awaitingStart = true;
            runHasMove = true;
            lastAdmitted = now;
            // The controller hands the option to the planner with the move.
            lastAdmittedOptimal = GlobalValue::s_topp.load();
        }
    }

    // The timed run's record of the set-points starts afresh from here.
    void startSetPointRecord() {
        runHasMove = false;
        awaitingStart = false;
        stillTicks = 0;
        junctionStill.clear();
        largestStartStep = 0.0;
        largestSpeedShare = 0.0;
        largestAccShare = 0.0;
        largestMeasuredShare = 0.0;
        copySetPoint(lastSetPoint);
        speedKnown = false;
    }

    // After every tick of a timed run: where queued moves meet (the ticks
    // the set-point stood still between one move's last change and the
    // next move's first) and the joints' speed and acceleration by
    // differences of the set-points over the tick, against the model's
    // limits.
    void noteSetPoint() {
        double speed[kJoints];
        double step = 0.0;
        for (int j = 0; j < kJoints; ++j) {
            speed[j] = (state.commandPosition[j] - lastSetPoint[j]) / kArmCycle;
            step = std::max(step, std::fabs(state.commandPosition[j] - lastSetPoint[j]));
            largestSpeedShare = std::max(largestSpeedShare, std::fabs(speed[j]) / kJointSpeedLimit);
            largestMeasuredShare = std::max(
                largestMeasuredShare, std::fabs(state.jointVelocity[static_cast<std::size_t>(j)]) / kJointSpeedLimit);
            if (speedKnown)
                largestAccShare =
                    std::max(largestAccShare, std::fabs(speed[j] - lastSpeed[j]) / kArmCycle / kJointAccLimit);
            lastSpeed[j] = speed[j];
        }
        speedKnown = true;
        copySetPoint(lastSetPoint);
        if (step == 0.0) {
            ++stillTicks;
            return;
        }
        if (awaitingStart) {
            junctionStill.push_back(stillTicks);
            largestStartStep = std::max(largestStartStep, step);
            awaitingStart = false;
        }
        stillTicks = 0;
    }

    // Admittance force control on, as the force tasks switch it on for a
    // force-controlled move: the flange sensor published, enabled and the
    // TCP force source, the controller's parameters and its init taken at
    // the next tick, force-control mode and the move flagged. Off: all of
    // it withdrawn; the correction stays where it is, at rest.
    void setForceControl(bool on) {
        if (!on && GlobalValue::s_force_control.load() != nullptr) {
            state.offsetVelocity.fill(0.0);
            state.offsetAcceleration.fill(0.0);
            state.cartOffsetVelocity.fill(0.0);
            state.cartOffsetAcceleration.fill(0.0);
        }
        sensorSlave.pushing = on;
        model.tcpForceSource = {on ? kFlangeSensorSource : 0, 0, 0};
        if (on) {
            force->setForceControlParam(admittance());
            force->requestInit();
        }
        GlobalValue::s_end_force_sensor_ = on ? &endSensor : nullptr;
        GlobalValue::s_enable_end_sensor = on;
        GlobalValue::s_force_control = on ? force.get() : nullptr;
        GlobalValue::s_data_robot.forceControlActive = on;
        GlobalValue::s_moving_with_force_control = on;
        forceTicks = 0;
        sensorLiveTicks = 0;
        largestCorrection = 0.0;
    }

    // What force control did in the ticks since it was switched on.
    void noteForceControl() {
        if (!GlobalValue::s_data_robot.forceControlActive) return;
        ++forceTicks;
        if (GlobalValue::s_data_robot.endForceSensorConnected) ++sensorLiveTicks;
        const double d = std::sqrt(state.cartOffsetPose[0] * state.cartOffsetPose[0] +
                                   state.cartOffsetPose[1] * state.cartOffsetPose[1] +
                                   state.cartOffsetPose[2] * state.cartOffsetPose[2]);
        largestCorrection = std::max(largestCorrection, d);
    }

    // One 16 ms period: the slow cycle's run, then the four ticks it feeds.
    // The tick durations go to the samples given.
    void period(Samples* tickWall, Samples* tickCpu) {
        if (planner)
            planner->step();
        else
            slow.executeOneCycle();
        noteAdmissions();
        for (int i = 0; i < kArmCyclesPerPlanningStep; ++i) {
            const std::size_t a0 = brix::test::threadAllocations();
            const std::int64_t c0 = threadCpuNanos();
            const std::int64_t t0 = monotonicNanos();
            arm.executeOneCycle();
            const std::int64_t t1 = monotonicNanos();
            const std::int64_t c1 = threadCpuNanos();
            if (tickWall) tickWall->add(t1 - t0);
            if (tickCpu) {
                tickCpu->add(c1 - c0);
                tickAllocations += brix::test::threadAllocations() - a0;
            }
            noteForceControl();
            noteSetPoint();
            recordTick();
        }
    }

    // Largest |joint - target| (deg) over the moves of an unblended round,
    // taken when each move ends; -1 when the round broke.
    double checkRound() {
        if (!queueCheckRound()) return -1.0;
        double worst = 0.0;
        std::vector<bool> seen(round.size(), false);
        for (int step = 0; step < kRoundStepLimit; ++step) {
            period(nullptr, nullptr);
            for (std::size_t k = 0; k < round.size(); ++k) {
                // The state the planning step set, before the task's next
                // run ends it and the next move moves the plan on.
                const Task::StateTask s = round[k]->getTaskState();
                if (seen[k] || !(s == Task::Finished || s == Task::Error || s == Task::Aborted)) continue;
                seen[k] = true;
                if (s != Task::Finished) {
                    std::printf("check round: \"%s\" ended without finishing (state %d)\n", kRound[k].name,
                                static_cast<int>(s));
                    printErrors();
                    return -1.0;
                }
                for (int j = 0; j < kJoints; ++j) {
                    const double d = std::fabs(controller->out_point.motion.joint_pos[j] / deg2rad - kRound[k].q[j]);
                    worst = std::max(worst, d);
                }
            }
            if (roundEnded()) {
                for (int s = 0; s < kSettleSteps; ++s) period(nullptr, nullptr);
                return worst;
            }
        }
        std::printf("check round: not ended after %d steps\n", kRoundStepLimit);
        return -1.0;
    }

    // Joint with the largest |command - actual| (deg) now.
    double followingGap() const {
        double worst = 0.0;
        for (int j = 0; j < kJoints; ++j)
            worst = std::max(worst, std::fabs(state.commandPosition[j] - state.jointPosition[j]) / deg2rad);
        return worst;
    }

    // The singularity look-ahead (its switch task) and time-optimal planning
    // (the option the controller applies in automatic mode), both at once.
    void setOptions(bool on) {
        controller->switchSingularityControl(on);
        GlobalValue::s_topp.store(on);
    }

    // One 4 ms tick at position `tick` of the run: the slow cycle's run
    // first on every fourth.
    void tick(long& count) {
        if (count % kArmCyclesPerPlanningStep == 0) {
            slow.executeOneCycle();
            noteAdmissions();
        }
        arm.executeOneCycle();
        recordTick();
        ++count;
    }

    // Largest joint set-point change (rad) since `before`.
    double setPointChange(const double (&before)[kJoints]) const {
        double worst = 0.0;
        for (int j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(state.commandPosition[j] - before[j]));
        return worst;
    }

    void copySetPoint(double (&to)[kJoints]) const {
        for (int j = 0; j < kJoints; ++j) to[j] = state.commandPosition[j];
    }

    // Runs ticks until the move has ended and the set-point has rested for a
    // period; false when it does not within the round's limit.
    bool settle(const std::shared_ptr<Task>& t, long& count) {
        double last[kJoints];
        int still = 0;
        for (int i = 0; i < kRoundStepLimit * kArmCyclesPerPlanningStep; ++i) {
            copySetPoint(last);
            tick(count);
            still = setPointChange(last) == 0.0 ? still + 1 : 0;
            if (t->isEnded() && still > kArmCyclesPerPlanningStep * kSettleSteps) return true;
        }
        return false;
    }

    // Lets the moves the timed run left queued end, and the arm come to rest.
    bool finishQueued(long& count) {
        for (const std::shared_ptr<Task>& t : queue)
            if (!settle(t, count)) return false;
        queue.clear();
        return true;
    }

    // A joint move to q (deg), queued at the slow cycle now; null when refused.
    std::shared_ptr<Task> queueJointMove(const double (&q)[kJoints]) {
        RoundMove m{"response", false, {}, 0.0};
        for (int j = 0; j < kJoints; ++j) m.q[j] = q[j];
        return submit(m, false);
    }

    bool stopped() const {
        return GlobalValue::haltingStopInForce();
    }

    // Every tick's set-points and torques into `record`, when given.
    void recordTick() {
        if (!record) return;
        v::busdevice::Axis402::pdoOutputs outputs[TickRecord::kDrives];
        for (std::size_t k = 0; k < TickRecord::kDrives; ++k) outputs[k] = drives[k]->out;
        record->add(outputs, state, GlobalValue::s_data_robot, controller->out_point);
    }

    SlowCycle& slowCycle() { return slow; }

    TimedPlanningStep planningStep;
    TickRecord* record = nullptr;
    // Runs the planning steps of period() on its own thread, when set.
    PlanningThread* planner = nullptr;
    std::size_t tickAllocations = 0;  // heap allocations inside the timed ticks
    long forceTicks = 0;              // ticks with force control on
    long sensorLiveTicks = 0;         // of those, with the flange sensor connected
    double largestCorrection = 0.0;   // m, the force correction of the tool
    int blendedAdmissions = 0;
    int blendedOntoOptimal = 0;  // of those, onto a move planned time-optimal
    int plainAdmissions = 0;
    std::vector<int> junctionStill;  // ticks at rest where a move followed an ended one
    double largestStartStep = 0.0;   // rad, the first set-point change of such a move
    double largestSpeedShare = 0.0;  // of the joint speed limit
    // The joint speed the arm cycle read from the drives, of the limit.
    double largestMeasuredShare = 0.0;
    double largestAccShare = 0.0;    // of the joint acceleration limit

private:
    static constexpr int kRobotEnabled = 6;

    // A program's move queued at the slow cycle; null when refused.
    std::shared_ptr<Task> submit(const RoundMove& m, bool blend) {
        std::shared_ptr<Task> t = m.linear ? lineMove(m, blend) : jointMove(m, blend);
        t->source = Task::Program;
        if (slow.addTask(t)) return t;
        std::printf("the slow cycle refused \"%s\"\n", m.name);
        return nullptr;
    }

    std::shared_ptr<Task> jointMove(const RoundMove& m, bool blend) {
        auto t = std::make_shared<MovejTask>();
        MoveData& d = t->getData();
        for (int j = 0; j < kJoints; ++j) d.target_pos[static_cast<std::size_t>(j)] = m.q[j] * deg2rad;
        d.vel = kJointSpeedPercent;
        d.acc = kJointAccPercent;
        d.rad = blend ? m.radius : 0.0;
        d.defined_acc = false;
        return t;
    }

    std::shared_ptr<Task> lineMove(const RoundMove& m, bool blend) {
        auto t = std::make_shared<MovelTask>();
        MoveData& d = t->getData();
        v::mbl::Vector10 q;
        for (int j = 0; j < kJoints; ++j) q[j] = m.q[j] * deg2rad;
        v::kdl::ChainFKSolverPos fk(*model.chain, kArmCycle);
        v::mbl::Frame f;
        fk.JntToCart(q, f, -1);
        const v::mbl::Vector6 pose = f.toCartVector(v::mbl::XYZ_FIXED);
        for (int c = 0; c < kCartesianAxes; ++c) d.target_pose[static_cast<std::size_t>(c)] = pose[c];
        d.vel = kLineSpeed;
        d.acc = kLineAcc;
        d.rad = blend ? m.radius : 0.0;
        d.defined_acc = false;
        return t;
    }

    RobotModel model;
    RobotState state;
    std::vector<std::unique_ptr<FollowingDrive>> drives;
    PushingSensor sensorSlave;
    ForceSensor endSensor{kArmCycle};
    std::unique_ptr<ForceControl6> force;
    std::vector<v::busdevice::EcSlave*> slaves;
    std::unique_ptr<v::busdevice::BusControl> bus;
    ArmCycle6 arm{nullptr};
    SlowCycle slow{nullptr};
    std::unique_ptr<MoveControl6New> controller;
    std::vector<std::shared_ptr<Task>> round;
    std::vector<std::shared_ptr<Task>> queue;  // the timed run's moves not yet ended
    int nextMove = 0;
    std::shared_ptr<Task> lastAdmitted;  // held, so that no later move can reuse its address
    bool lastAdmittedOptimal = false;    // lastAdmitted was planned time-optimal
    bool runHasMove = false;             // a move was admitted in this timed run
    bool awaitingStart = false;          // a move taken after an ended one has not moved yet
    int stillTicks = 0;                  // ticks the set-point has not changed
    double lastSetPoint[kJoints] = {};
    double lastSpeed[kJoints] = {};      // rad/s, over the last tick
    bool speedKnown = false;             // lastSpeed holds a tick of this record
};

// Ticks from a request to its first effect at the drives, as milliseconds.
struct Responses {
    std::vector<int> ticks;
    void print(const char* what) const {
        if (ticks.empty()) return;
        std::vector<int> sorted = ticks;
        std::sort(sorted.begin(), sorted.end());
        const double ms = kArmCycle * 1e3;
        std::printf("%-44s %3zu requests  median %5.1f ms  min %5.1f ms  max %5.1f ms  (simulated time)\n", what,
                    sorted.size(), ms * sorted[sorted.size() / 2], ms * sorted.front(), ms * sorted.back());
    }
};

constexpr int kResponseRounds = 5;      // requests per phase of the 16 ms period
constexpr int kStopAfterTicks = 20;     // a stop comes while the move still speeds up
constexpr int kResponseTickLimit = 250; // a request without effect after 1 s breaks the run
constexpr double kResponseTargets[2][kJoints] = {{40, -70, 60, -80, -90, 40}, {10, -80, 70, -60, -90, 20}};

constexpr double kAccelTolerance = 1e-9;  // rad per tick squared

// The largest joint's set-point acceleration over three ticks (rad per
// tick squared, signed along the motion of that joint).
double secondDifference(const double (&a)[kJoints], const double (&b)[kJoints], const double (&c)[kJoints]) {
    int fastest = 0;
    for (int j = 1; j < kJoints; ++j)
        if (std::fabs(c[j] - b[j]) > std::fabs(c[fastest] - b[fastest])) fastest = j;
    const double direction = c[fastest] - b[fastest] >= 0.0 ? 1.0 : -1.0;
    return direction * ((c[fastest] - b[fastest]) - (b[fastest] - a[fastest]));
}

// Move request to first changed set-point and stop command to the first
// fall of the set-point's acceleration, for every phase; non-zero when the
// run broke.
int responseRun(Rig& rig) {
    long count = 0;
    Responses move, stop;
    if (!rig.finishQueued(count)) {
        std::printf("response: the queued moves did not end\n");
        return 1;
    }
    // The first move goes to the target the arm is farther from: the timed
    // runs may have left it resting on one of them, and a move onto the pose
    // it holds changes no set-point.
    double here[kJoints];
    rig.copySetPoint(here);
    double gap[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < kJoints; ++j)
            gap[k] = std::max(gap[k], std::fabs(kResponseTargets[k][j] * deg2rad - here[j]));
    int target = gap[0] >= gap[1] ? 0 : 1;
    for (int round = 0; round < kResponseRounds; ++round) {
        for (int phase = 0; phase < kArmCyclesPerPlanningStep; ++phase) {
            // Move: queued `phase` ticks into a period.
            while (count % kArmCyclesPerPlanningStep != phase) rig.tick(count);
            double rest[kJoints];
            rig.copySetPoint(rest);
            std::shared_ptr<Task> t = rig.queueJointMove(kResponseTargets[target]);
            target = 1 - target;
            if (!t) return 1;
            int n = 0;
            while (rig.setPointChange(rest) == 0.0) {
                if (++n > kResponseTickLimit) {
                    std::printf("response: the move never started\n");
                    return 1;
                }
                rig.tick(count);
            }
            move.ticks.push_back(n);
            if (!rig.settle(t, count)) return 1;

            // Stop: a move that speeds up is told to stop `phase` ticks
            // into a period.
            t = rig.queueJointMove(kResponseTargets[target]);
            target = 1 - target;
            if (!t) return 1;
            rig.copySetPoint(rest);
            while (rig.setPointChange(rest) == 0.0) rig.tick(count);
            for (int i = 0; i < kStopAfterTicks; ++i) rig.tick(count);
            while (count % kArmCyclesPerPlanningStep != phase) rig.tick(count);
            // The set-point's acceleration (second difference) of the
            // tick before; the stop shows as the first that falls.
            double a[kJoints], b[kJoints], c[kJoints];
            rig.copySetPoint(a);
            rig.tick(count);
            rig.copySetPoint(b);
            rig.tick(count);
            rig.copySetPoint(c);
            double accel = secondDifference(a, b, c);
            t->setTaskStateCommand(TSC_Stop);
            n = 0;
            for (;;) {
                std::copy(b, b + kJoints, a);
                std::copy(c, c + kJoints, b);
                rig.tick(count);
                rig.copySetPoint(c);
                ++n;
                const double next = secondDifference(a, b, c);
                if (next < accel - kAccelTolerance) break;
                accel = next;
                if (n > kResponseTickLimit) {
                    std::printf("response: the move never slowed down\n");
                    return 1;
                }
            }
            stop.ticks.push_back(n);
            if (!rig.settle(t, count)) return 1;
        }
    }
    std::printf("\nresponse times (the 16 ms slow cycle runs first in every fourth tick; a request comes 0 to 3 ticks "
                "after it):\n");
    move.print("move queued -> first changed set-point");
    stop.print("stop command -> set-point acceleration falls");
    return 0;
}

void printFigure(const char* what, const Samples& s, double period, double budget) {
    const Samples::Summary m = s.summary();
    const double periodNs = period * kNanosPerSecond;
    std::printf("%-36s %6zu samples  mean %7.1f us = %6.3f %%  99th %7.1f us = %6.3f %%  99.9th %7.1f us = %6.3f %%"
                "  max %7.1f us (sample %zu; after the first %7.1f us)"
                "  above goal %zu  (of %.0f ms; goal < %.0f %%)\n",
                what, s.size(), m.mean / kNanosPerMicro, kPercent * m.mean / periodNs, m.p99 / kNanosPerMicro,
                kPercent * m.p99 / periodNs, m.p999 / kNanosPerMicro, kPercent * m.p999 / periodNs,
                m.max / kNanosPerMicro, m.maxAt, m.maxAfterFirst / kNanosPerMicro,
                s.countAbove(periodNs * budget / kPercent), period * 1e3, budget);
}

// Mean time the stopwatch calls themselves add to one sample (ns): the
// same calls with nothing between them.
void timerOverhead(double& wall, double& cpu) {
    constexpr int kRuns = 10000;
    std::int64_t w = 0, c = 0;
    for (int i = 0; i < kRuns; ++i) {
        const std::int64_t c0 = threadCpuNanos();
        const std::int64_t t0 = monotonicNanos();
        const std::int64_t t1 = monotonicNanos();
        const std::int64_t c1 = threadCpuNanos();
        w += t1 - t0;
        c += c1 - c0;
    }
    wall = static_cast<double>(w) / kRuns;
    cpu = static_cast<double>(c) / kRuns;
}

// A move taken once the one before has ended is taken by the next planning
// step, so the arm rests between the two no longer than the points the
// ring held at the take (the planning step keeps at most two periods and
// one tick of them ahead) and the planner's own first sample, which may
// still be the start. Taken a step later, it would rest four ticks more.
constexpr int kJunctionTickLimit = 2 * kArmCyclesPerPlanningStep + 2;

// Prints where queued moves met; false when one waited longer than the
// limit or started with a jump.
bool followOneAnother(const Rig& rig) {
    if (rig.junctionStill.empty()) return true;
    std::vector<int> sorted = rig.junctionStill;
    std::sort(sorted.begin(), sorted.end());
    const double ms = kArmCycle * 1e3;
    const bool waited = sorted.back() > kJunctionTickLimit;
    // A start from rest: no joint takes more than a tick at full speed.
    const bool jumped = rig.largestStartStep > kJointSpeedLimit * kArmCycle;
    std::printf("queued moves follow one another: %zu moves taken once the one before had ended started after the "
                "set-point rested %.0f ms (median), %.0f ms at most; their largest first step %.3g deg%s%s\n",
                sorted.size(), ms * sorted[sorted.size() / 2], ms * sorted.back(), rig.largestStartStep / deg2rad,
                waited ? "  ** A QUEUED MOVE WAITED **" : "", jumped ? "  ** A MOVE STARTED WITH A JUMP **" : "");
    return !waited && !jumped;
}

// For the length of a timed run as the start-up pins the cycles: this
// thread (the ticks') pinned to its CPU, its mask given back after, and the
// planning steps on their own thread and CPU.
class SplitForm {
public:
    SplitForm(Rig& rig, const CpuPair& cpus) : rig(rig) {
        CPU_ZERO(&saved);
        restore = pthread_getaffinity_np(pthread_self(), sizeof saved, &saved) == 0;
        pinnedTick = pinThread(pthread_self(), cpus.tick);
        planner = std::make_unique<PlanningThread>(rig.slowCycle(), cpus.planning);
        rig.planner = planner.get();
    }
    ~SplitForm() {
        rig.planner = nullptr;
        planner.reset();
        if (restore) pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    }
    SplitForm(const SplitForm&) = delete;
    SplitForm& operator=(const SplitForm&) = delete;
    bool pinned() const { return pinnedTick && planner->pinned(); }

private:
    Rig& rig;
    cpu_set_t saved;
    bool restore = false;
    bool pinnedTick = false;
    std::unique_ptr<PlanningThread> planner;
};

// One timed run through the blended round, nine moves kept queued; prints
// its figures. With `split`, the planning steps run on a thread of their
// own on split->planning and the ticks on split->tick. Non-zero when the
// run broke.
int timedRun(Rig& rig, int planningSteps, Samples& planning, Samples& planningCpu, Samples& ticks,
             Samples& ticksCpu, const CpuPair* split = nullptr) {
    std::unique_ptr<SplitForm> form;
    if (split) {
        form = std::make_unique<SplitForm>(rig, *split);
        if (!form->pinned()) {
            std::printf("the planning step could not be pinned to CPU %d and the ticks to CPU %d\n", split->planning,
                        split->tick);
            return 1;
        }
    }
    rig.planningStep.allocations = 0;
    rig.planningStep.failures = 0;
    rig.tickAllocations = 0;
    rig.blendedAdmissions = 0;
    rig.blendedOntoOptimal = 0;
    rig.plainAdmissions = 0;
    rig.planningStep.timing = true;
    rig.startSetPointRecord();
    int ended = 0, errors = 0;
    bool queued = rig.topUp(ended, errors);
    double gap = 0.0;
    for (int step = 0; queued && static_cast<int>(planning.size()) < planningSteps; ++step) {
        rig.period(&ticks, &ticksCpu);
        gap = std::max(gap, rig.followingGap());
        queued = rig.topUp(ended, errors);
        if (rig.stopped()) {
            std::printf("a stop was requested after %d steps\n", step);
            break;
        }
    }
    rig.planningStep.timing = false;
    form.reset();

    std::printf("%d planning steps with %d moves queued: %d moves ended (%d not finished), %d planning failures\n",
                static_cast<int>(planning.size()), kRoundMoves, ended, errors, rig.planningStep.failures);
    if (errors > 0) printErrors();
    std::printf("moves taken while the previous one still ran (blended): %d; after it had ended: %d%s\n",
                rig.blendedAdmissions, rig.plainAdmissions,
                rig.blendedAdmissions == 0 && !GlobalValue::s_topp.load()
                    ? "  (queued moves do not follow one another yet: each is taken when the one before has ended)"
                    : "");
    // A time-optimal move runs without a blend: the planner drives it at
    // the fastest speed the joints allow and brings it to rest on its
    // target, where the next one starts. A move that ran when the option
    // came on was planned before it and may still blend.
    if (GlobalValue::s_topp.load())
        std::printf("of the blended, onto a time-optimal move: %d  (time-optimal moves are planned without blends: "
                    "each comes to rest on its target and the next is taken once it has ended)\n",
                    rig.blendedOntoOptimal);
    const double runSeconds = static_cast<double>(planning.size()) * kPlanningStep;
    std::printf("%d moves ended in %.1f s of motion (simulated): %.3f s per move\n", ended, runSeconds,
                ended > 0 ? runSeconds / ended : 0.0);
    const bool waited = !followOneAnother(rig);
    std::printf("largest joint set-point speed %.1f %% and acceleration %.1f %% of the joint limits (per tick)%s\n",
                kPercent * rig.largestSpeedShare, kPercent * rig.largestAccShare,
                rig.largestSpeedShare > 1.0 || rig.largestAccShare > 1.0 ? "  ** ABOVE A JOINT LIMIT **" : "");
    std::printf("largest command - actual gap at the drives: %.3g deg\n", gap);
    std::printf("largest joint speed the arm cycle read from the drives %.1f %% of the joint limit%s\n",
                kPercent * rig.largestMeasuredShare,
                rig.largestSpeedShare > 0.0 && rig.largestMeasuredShare == 0.0 ? "  ** THE ARM READS ITS JOINTS AT REST **"
                                                                                : "");
    std::printf("heap allocations inside the timed calls: planning steps %zu, arm cycle ticks %zu\n",
                rig.planningStep.allocations, rig.tickAllocations);
    if (rig.forceTicks > 0)
        std::printf("force control: %ld ticks, flange sensor connected in %ld; "
                    "largest correction of the tool %.2f mm\n",
                    rig.forceTicks, rig.sensorLiveTicks, rig.largestCorrection * 1e3);
    double wallOverhead = 0.0, cpuOverhead = 0.0;
    timerOverhead(wallOverhead, cpuOverhead);
    std::printf("thread CPU time (the step's own compute; each sample includes %.2f us of timer calls):\n",
                cpuOverhead / kNanosPerMicro);
    printFigure("planning step (executeSlow)", planningCpu, kPlanningStep, kPlanningBudget);
    printFigure("arm cycle tick (ArmCycle6)", ticksCpu, kArmCycle, kTickBudget);
    std::printf("wall time (includes waits while other threads held this core, and %.2f us of timer calls):\n",
                wallOverhead / kNanosPerMicro);
    printFigure("planning step (executeSlow)", planning, kPlanningStep, kPlanningBudget);
    printFigure("arm cycle tick (ArmCycle6)", ticks, kArmCycle, kTickBudget);
    return waited ? 1 : 0;
}

// What a forked copy of a timed run hands back: its four series of
// durations (ns), in step and tick order.
struct CopySamples {
    std::vector<std::int64_t> planningWall, planningCpu, tickWall, tickCpu;
    bool ok = false;
};

bool writeAll(int fd, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t w = write(fd, p, bytes);
        if (w <= 0) return false;
        p += w;
        bytes -= static_cast<std::size_t>(w);
    }
    return true;
}

// Each series as its length, then its values.
bool writeSeries(int fd, const std::vector<std::int64_t>& v) {
    const std::uint64_t n = v.size();
    return writeAll(fd, &n, sizeof n) && writeAll(fd, v.data(), v.size() * sizeof(std::int64_t));
}

// One series from `bytes` at `at`, no longer than `limit` values; false
// when the bytes end before it does.
bool readSeries(const std::vector<char>& bytes, std::size_t& at, std::size_t limit, std::vector<std::int64_t>& v) {
    std::uint64_t n = 0;
    if (bytes.size() - at < sizeof n) return false;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + sizeof n), reinterpret_cast<char*>(&n));
    at += sizeof n;
    if (n > limit || (bytes.size() - at) / sizeof(std::int64_t) < n) return false;
    v.resize(static_cast<std::size_t>(n));
    const std::size_t length = v.size() * sizeof(std::int64_t);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length),
              reinterpret_cast<char*>(v.data()));
    at += length;
    return true;
}

// Replays a timed run in a forked copy of the process, from the state it
// has now (as the start-up pins the cycles with `split`), and returns its
// durations; not ok when the copy could not run or broke.
CopySamples replayedCopy(Rig& rig, int planningSteps, Samples& planning, Samples& planningCpu, Samples& ticks,
                         Samples& ticksCpu, const CpuPair* split) {
    CopySamples out;
    int fd[2];
    if (pipe(fd) != 0) return out;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        return out;
    }
    if (pid == 0) {
        // The copy prints and records nothing; it hands its samples over
        // and ends.
        close(fd[0]);
        rig.record = nullptr;
        if (!std::freopen("/dev/null", "w", stdout)) _exit(1);
        ownResidentPages();
        if (timedRun(rig, planningSteps, planning, planningCpu, ticks, ticksCpu, split) != 0) _exit(1);
        const bool sent = writeSeries(fd[1], planning.all()) && writeSeries(fd[1], planningCpu.all()) &&
                          writeSeries(fd[1], ticks.all()) && writeSeries(fd[1], ticksCpu.all());
        _exit(sent ? 0 : 1);
    }
    close(fd[1]);
    std::vector<char> bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t r = read(fd[0], buffer, sizeof buffer);
        if (r <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + r);
    }
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
    const std::size_t steps = static_cast<std::size_t>(planningSteps);
    const std::size_t tickLimit = steps * kArmCyclesPerPlanningStep;
    std::size_t at = 0;
    out.ok = readSeries(bytes, at, steps, out.planningWall) && readSeries(bytes, at, steps, out.planningCpu) &&
             readSeries(bytes, at, tickLimit, out.tickWall) && readSeries(bytes, at, tickLimit, out.tickCpu);
    return out;
}

Samples samplesOf(const std::vector<std::int64_t>& values) {
    Samples s(values.size());
    for (std::int64_t v : values) s.add(v);
    return s;
}

// The figures of the copies run as the start-up pins the cycles, beside the
// one-core figures printed before them: the first copy's, then the least of
// each tick and planning step over all copies that took the same steps as
// the run in this process (`steps` planning steps, `ticks` ticks).
void printSplitForm(const CpuPair& cpus, const std::vector<CopySamples>& copies, std::size_t steps, std::size_t ticks) {
    std::vector<const CopySamples*> same;
    for (const CopySamples& c : copies)
        if (c.ok && c.planningCpu.size() == steps && c.tickCpu.size() == ticks) same.push_back(&c);
    std::printf("as the start-up pins them: planning step on a thread of its own on CPU %d, ticks on CPU %d "
                "(each period's ticks wait for its planning step to end):\n",
                cpus.planning, cpus.tick);
    if (same.empty()) {
        std::printf("  no replay in this form took the run's steps (%zu of %zu ended)\n", same.size(), copies.size());
        return;
    }
    const CopySamples& first = *same.front();
    std::printf("thread CPU time (each step on its own thread):\n");
    printFigure("planning step (own CPU)", samplesOf(first.planningCpu), kPlanningStep, kPlanningBudget);
    printFigure("arm cycle tick (own CPU)", samplesOf(first.tickCpu), kArmCycle, kTickBudget);
    std::printf("wall time:\n");
    printFigure("planning step (own CPU)", samplesOf(first.planningWall), kPlanningStep, kPlanningBudget);
    printFigure("arm cycle tick (own CPU)", samplesOf(first.tickWall), kArmCycle, kTickBudget);
    Samples leastPlanning = samplesOf(first.planningCpu);
    Samples leastTicks = samplesOf(first.tickCpu);
    for (std::size_t k = 1; k < same.size(); ++k) {
        leastPlanning.keepLeast(same[k]->planningCpu);
        leastTicks.keepLeast(same[k]->tickCpu);
    }
    std::printf("least thread CPU time of each step over %zu replays in this form:\n", same.size());
    printFigure("planning step (own CPU)", leastPlanning, kPlanningStep, kPlanningBudget);
    printFigure("arm cycle tick (own CPU)", leastTicks, kArmCycle, kTickBudget);
}

struct TimedRun {
    const char* name;
    bool options;       // singularity look-ahead and time-optimal planning on
    bool forceControl;  // admittance force control on
};

// How the timed runs place the two cycles.
struct Placement {
    CpuPair cpus;              // invalid when the process may use one CPU only
    bool splitCopies = false;  // replay each run as the start-up pins them too
    bool splitHere = false;    // the run in this process so (for its record)
};

// One timed run, replayed `replays` times in all; prints its figures and the
// least thread CPU time of each tick over the replays, then the same
// figures of `replays` copies run as the start-up pins the cycles.
// Non-zero when the run broke.
int replayedRun(Rig& rig, const TimedRun& run, int planningSteps, int replays, const Placement& placement,
                Samples& planning, Samples& planningCpu, Samples& ticks, Samples& ticksCpu) {
    std::printf("\ntimed run: %s\n", run.name);
    rig.setOptions(run.options);
    rig.setForceControl(run.forceControl);
    const auto clearAll = [&] {
        planning.clear();
        planningCpu.clear();
        ticks.clear();
        ticksCpu.clear();
    };
    std::vector<CopySamples> copies, splitCopies;
    for (int k = 1; k < replays; ++k) {
        clearAll();
        copies.push_back(replayedCopy(rig, planningSteps, planning, planningCpu, ticks, ticksCpu, nullptr));
    }
    if (placement.splitCopies) {
        for (int k = 0; k < replays; ++k) {
            clearAll();
            splitCopies.push_back(
                replayedCopy(rig, planningSteps, planning, planningCpu, ticks, ticksCpu, &placement.cpus));
        }
    }
    clearAll();
    if (!copies.empty() || !splitCopies.empty()) ownResidentPages();
    if (timedRun(rig, planningSteps, planning, planningCpu, ticks, ticksCpu,
                 placement.splitHere ? &placement.cpus : nullptr) != 0)
        return 1;
    if (replays > 1) {
        Samples least = ticksCpu;
        int used = 1;
        for (const CopySamples& c : copies) {
            if (!c.ok || c.tickCpu.size() != ticksCpu.size()) continue;  // a copy that broke or took other steps
            least.keepLeast(c.tickCpu);
            ++used;
        }
        std::printf("least thread CPU time of each tick over %d replays of the run (the tick's own compute):\n", used);
        printFigure("arm cycle tick (ArmCycle6)", least, kArmCycle, kTickBudget);
    }
    std::printf("the machine's own tail: as many chunks of plain arithmetic as ticks, each as long as the run's "
                "mean tick, on this thread (thread CPU time):\n");
    printFigure("plain arithmetic", machineTail(ticksCpu.summary().mean, ticksCpu.size()), kArmCycle,
                kTickBudget);
    if (placement.splitCopies) printSplitForm(placement.cpus, splitCopies, planningCpu.size(), ticksCpu.size());
    return 0;
}

}  // namespace

int runFirstMotionBench(int planningSteps, int replays, std::FILE* recordTo, bool recordPinned) {
    Placement placement;
    placement.cpus = pickCpus();
    if (!placement.cpus.valid())
        std::printf("the process may run on one CPU only: the planning step stays on the tick's core "
                    "(no figures as the start-up pins the cycles)\n");
    else if (recordTo)
        placement.splitHere = recordPinned;
    else
        placement.splitCopies = true;
    const auto steps = static_cast<std::size_t>(planningSteps);
    Samples planning(steps), planningCpu(steps);
    Samples ticks(steps * kArmCyclesPerPlanningStep), ticksCpu(steps * kArmCyclesPerPlanningStep);
    Rig rig(planning, planningCpu);
    if (!rig.setUp()) return 1;
    TickRecord record(recordTo);
    if (recordTo) rig.record = &record;

    const double worst = rig.checkRound();
    if (worst < 0.0) return 1;
    std::printf("check round (%d moves, unblended): every move ended on its target within %.2g deg%s\n",
                kRoundMoves, worst, worst <= kTargetTolerance ? "" : "  ** OFF TARGET **");
    if (rig.stopped()) {
        std::printf("a stop was requested during the check round\n");
        return 1;
    }

    const TimedRun runs[] = {
        {"blends", false, false},
        {"blends, singularity look-ahead, time-optimal planning", true, false},
        {"blends, admittance force control on (the flange sensor reports a hand's push)", false, true},
    };
    for (const TimedRun& run : runs)
        if (replayedRun(rig, run, planningSteps, replays, placement, planning, planningCpu, ticks, ticksCpu) != 0)
            return 1;
    // The queued moves of the timed runs end first.
    rig.setOptions(false);
    rig.setForceControl(false);
    const int r = responseRun(rig);
    if (!recordTo) return r;
    std::printf("\nrecorded %llu ticks of %zu bytes%s\n", static_cast<unsigned long long>(record.ticks()),
                TickRecord::kBytes, record.ok() ? "" : "  ** WRITE FAILED **");
    if (placement.splitHere)
        std::printf("the timed runs recorded as the start-up pins the cycles: planning step on CPU %d, ticks on "
                    "CPU %d\n",
                    placement.cpus.planning, placement.cpus.tick);
    return r != 0 ? r : (record.ok() ? 0 : 1);
}

}  // namespace rc::control::bench
