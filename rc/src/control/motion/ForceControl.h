#pragma once
// The force controller's base: every record that configures force control
// (control parameters in two stages, tool setting, force guard, the three
// wait conditions and their logic), the admittance controllers, filters and
// stop ramps the arm's own controller uses, the force guard and the 4 ms
// sequence execute = guard, control law, singularity watch. The arm's
// controller (ForceControl6) implements the law, the stop ramp, the
// singularity watch and the manipulability.
//
// Units: m, rad, N, N m, s. Poses are x, y, z, rx, ry, rz with RPY of type
// 0 (R = Rz Ry Rx); wrenches are Fx, Fy, Fz, Tx, Ty, Tz.
//
// Errors: every failing 4 ms operation raises an error record and returns
// its code (category << 16 | number); execute then resets the controller
// with init, and the arm cycle answers with a category-1 stop.
//   16, 5 "Force guard alerts": a watched component passed its limit.
//
// Ownership: start-up builds one controller with the robot model and live
// state (neither owned) and publishes it as GlobalValue::s_force_control;
// it owns its admittance controller, twelve filters and six stop ramps
// from construction to the end of the process.
// Threading: the arm cycle's thread (4 ms) owns the working state and runs
// takeRequests, init, execute, pauseForceControl and the guard. Task
// threads never write that state in place: each setter copies its whole
// record into a hand-over slot (writers serialised by a mutex of their own,
// the cycle never takes it) and the cycle takes the newest record of every
// slot at the start of its next step; updateForceControlParam and
// requestInit post a request the same way. The guard switch and stopFinished
// are atomics. Nothing on the cycle's side allocates or blocks outside the
// error path (building the record and its texts).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/EdgeTrigger.h"
#include "control/base/values/Vectors.h"
#include "control/motion/AdaptiveAdmittanceControl.h"
#include "control/motion/CommandFold.h"
#include "control/motion/AdmittanceControl.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "tpl/law/StopCat1.h"

namespace rc::control {

class RobotModel;
class RobotState;

// A record handed from any number of writer threads to one reader thread:
// the reader always gets the newest whole record and never waits (three
// slots; the writers take a mutex among themselves only).
template <class T>
class ForceRecordSlot {
public:
    void write(const T& record) {
        std::lock_guard<std::mutex> lock(writers_);
        shadow_ = record;
        slots_[back_] = record;
        back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3u;
    }
    // The newest record written; the writer side's copy.
    T written() const {
        std::lock_guard<std::mutex> lock(writers_);
        return shadow_;
    }
    // Reader: true and the newest record when one arrived since the last take.
    bool take(T& record) {
        if (!fresh()) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3u;
        record = slots_[front_];
        return true;
    }
    // Reader: true when a record arrived since the last take.
    bool fresh() const { return (middle_.load(std::memory_order_acquire) & kFresh) != 0; }

private:
    static constexpr unsigned kFresh = 4;
    mutable std::mutex writers_;
    T shadow_{};
    T slots_[3]{};
    std::atomic<unsigned> middle_{0};
    unsigned back_ = 1;
    unsigned front_ = 2;
};

// The newest record from exactly one writer thread to one reader thread,
// lock-free on both sides (three slots); the reader never sees a record
// half written.
template <class T>
class LatestRecord {
public:
    void write(const T& record) {
        slots_[back_] = record;
        publish();
    }
    // Writing in place: the writer fills every field of the slot that
    // `next` gives (it holds an older record), then publishes it.
    T& next() { return slots_[back_]; }
    void publish() { back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3u; }
    bool take(T& record) {
        if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3u;
        record = slots_[front_];
        return true;
    }

private:
    static constexpr unsigned kFresh = 4;
    T slots_[3]{};
    std::atomic<unsigned> middle_{0};
    unsigned back_ = 1;
    unsigned front_ = 2;
};

class ForceControl {
public:
    static constexpr int kAxes = v::common::kCartesianAxes;  // of a wrench and of a pose
    static constexpr std::size_t kJoints = v::common::kJointSlots;
    static constexpr std::size_t kLoadValues = 26;
    static constexpr std::size_t kVariableNameSize = 128;
    static constexpr std::uint32_t kErrorCategory = 16;
    static constexpr std::uint32_t kGuardErrorNumber = 5;
    static constexpr int kGuardErrorCode = (16 << 16) | 5;
    // The frame selector of the records: work-object axes; any other value
    // means tool axes.
    static constexpr std::int32_t kWobjAxes = 1;
    // filterEnable value that switches the two moving averages on.
    static constexpr std::int32_t kFilterOn = 1;

    using Axes = std::array<double, kAxes>;
    using AxisFlags = std::array<std::int32_t, kAxes>;

    struct ForceControlParams {
        Axes tcpBias{};   // tool frame relative to the flange
        Axes wobjBias{};  // work-object frame
        std::int32_t type = 0;
        AxisFlags direction{};  // 0 off, -1 target - measured, else measured - target
        Axes refFt{};
        Axes mass{};
        Axes damp{};
        Axes stiff{};
        Axes velUpper{};  // m/s, rad/s
        Axes velLower{};
        Axes ftDeadzone{};  // half-width of the smooth dead band
        AxisFlags filterEnable{};
        bool moveCorrection = false;  // follow the move-correction command instead
    };

    struct ForceControlSetting {
        std::array<double, kLoadValues> loadValues{};  // stored, not read here
        Axes toolOffset{};  // tool frame relative to the flange
    };

    struct ForceGuardParams {
        std::array<bool, kAxes> direction{};  // components watched
        Axes limit{};                          // sign ignored
        Axes tcpBias{};
        Axes wobjBias{};
        std::int32_t type = 0;
        std::int32_t forceProperty = 0;  // 0 measured; else measured - reference
    };

    struct ForceWaitParams {
        Axes middle{};
        Axes range{};  // 1e-6 or less leaves the component out
        bool absolute = false;
        double duration = 0.0;  // s
        double timeout = 0.0;   // s
        // Optional boolean program variable set on timeout; cut to fit.
        std::array<char, kVariableNameSize> variableName{};
    };

    enum WaitKind : std::uint32_t { kPositionWait = 0, kVelocityWait = 1, kForceWait = 2, kWaitKinds = 3 };

    // What the 16 ms wait evaluation reads, published whole by the arm cycle
    // every tick: the wait records and logic the cycle took, serials that
    // count its inits and its new logics, the active frames, and that
    // tick's measured flange pose, velocity (linear, then angular, base
    // frame), flange force, reference flange force and base frame.
    struct WaitInputs {
        std::array<ForceWaitParams, kWaitKinds> params{};
        std::array<std::uint32_t, kWaitKinds> logic{};
        std::uint32_t initSerial = 0;
        std::uint32_t logicSerial = 0;
        Axes tcpBias{};
        Axes wobjBias{};
        std::int32_t type = 0;
        Axes flangePose{};
        Axes flangeVelocity{};
        Axes flangeForce{};
        Axes refFlangeForce{};
        Axes baseFrame{};
    };

    ForceControl(RobotModel* model, RobotState* state);
    virtual ~ForceControl();
    ForceControl(const ForceControl&) = delete;
    ForceControl& operator=(const ForceControl&) = delete;

    // Cycle: resets force control (fold the correction into the commands,
    // activate the pending parameters and, while the status record's
    // force-control flag is clear, clear the wait state). 0.
    virtual int init() = 0;
    // Cycle: the control law; 0 or the error's code.
    virtual int resolveForceControl() = 0;
    // Cycle: the singularity watch; 0 or the error's code.
    virtual int checkSingularity() = 0;
    // Slow cycle: true once the wait conditions are met.
    virtual bool checkWaitCondition() = 0;
    // The manipulability sqrt(det(J J^T)) at the joint positions (rad).
    virtual double getRobotOperability(const JointVector& q) = 0;
    // Cycle, right after takeRequests as executeAfterTake: brings the
    // correction to rest, with what the task threads posted in between
    // taken first; 0 or the error's code.
    virtual int pauseForceControl() = 0;

    // ---- any thread ----
    void setForceControlParam(const ForceControlParams& params);
    ForceControlParams getForceControlParam() const { return pendingSlot.written(); }
    // Activates the pending parameters and restarts the target ramp at the
    // cycle's next step.
    void updateForceControlParam();
    void setForceControlSetting(const ForceControlSetting& setting);
    void setForceGuardParam(const ForceGuardParams& params);
    void activateForceGuard() { guardActive.store(true, std::memory_order_release); }
    void deactivateForceGuard() { guardActive.store(false, std::memory_order_release); }
    bool isForceGuardActive() const { return guardActive.load(std::memory_order_acquire); }
    // Kinds other than 0, 1 and 2 change nothing (false).
    bool setForceWaitParam(std::uint32_t kind, const ForceWaitParams& params);
    // A new wait: the logic with a serial number of its own. The wait
    // evaluation counts its clock and timers from this wait's own start.
    void setForceWaitLogic(const std::uint32_t* logic);
    // The serial number of the newest wait logic posted; the cycle's
    // published record carries the serial of the one it took, and until the
    // two agree the new wait has not begun.
    std::uint32_t postedWaitLogicSerial() const { return postedWaitLogic.load(std::memory_order_acquire); }
    // The move-correction command, which the law follows in place of the
    // measured wrench while move-correction mode is set: it reaches the
    // robot state at the cycle's next step, whole.
    void setMoveCorrectionCommand(const Axes& command) { correctionSlot.write(command); }
    // init at the cycle's next step.
    void requestInit();
    // True while a requested init has not yet been taken by the cycle.
    bool initPending() const { return initRequested.load(std::memory_order_acquire); }
    // The restart of a force-control mode: the arm cycle takes the posted
    // records, folds the correction into the commands and its held
    // set-point and runs init at the start of a tick, then holds its
    // set-point until the task side has rebuilt the set-point ring (see
    // CommandFold).
    CommandFold& restartFold() { return restart; }
    const CommandFold& restartFold() const { return restart; }
    // Asks for the restart of a mode (the fold's request); a wait posted
    // from here on belongs to the mode that starts and outlives its restart.
    void requestRestart();
    // True once a pause has brought the correction to rest.
    bool isStopFinished() const { return stopFinished.load(std::memory_order_acquire); }

    // ---- the cycle's thread ----
    // Takes the newest records and the requests the other threads posted;
    // called at the start of every force-control step.
    void takeRequests();
    // 0, or the guard error's code.
    int forceGuard();
    // Guard, law, singularity watch; after an error init and its code.
    int execute();
    // execute right after takeRequests, with nothing of the controller or
    // its live state changed since: only what the task threads posted in
    // between is taken (as execute takes it); with nothing posted, the wait
    // inputs that takeRequests published are this step's.
    int executeAfterTake();
    // A force-control mode switched on or off (the restart fold's step):
    // init, and each wait record (a kind's condition, the logic) posted
    // before the restart was asked for cleared, whatever the force-control
    // flag says: no wait of the mode before outlives it, and one posted
    // since stays. 0.
    int restartMode();

    // What the law and the tests read (cycle's thread).
    const ForceControlParams& activeParameters() const { return activeParams; }
    const ForceControlParams& pendingParameters() const { return pendingParams; }
    const ForceControlSetting& controlSetting() const { return setting; }
    const ForceGuardParams& guardParameters() const { return guardParams; }
    const ForceWaitParams& waitParameters(WaitKind kind) const { return waitParams[kind]; }
    const std::array<std::uint32_t, kWaitKinds>& waitLogicValues() const { return waitLogic; }

protected:
    // Raises the guard error for component i; its code.
    int raiseGuard(int axis);
    // Clears the wait records and tells the wait evaluation (part of init).
    void resetWaitState();
    // The take of a step that follows takeRequests with nothing changed in
    // between: only what the task threads posted since is taken.
    void takeLateRequests();
    // True while restartMode runs init: the restart decides about the waits.
    bool restarting = false;
    // Cycle: hands this tick's wait inputs to the wait evaluation.
    void publishWaitInputs();
    // Slow cycle: the newest wait inputs (kept when none arrived).
    const WaitInputs& latestWaitInputs();

    RobotModel* robotModel;
    RobotState* robotState;
    std::unique_ptr<AdaptiveAdmittanceControl> adaptiveAdmittance;
    ForceControlParams pendingParams;
    ForceControlParams activeParams;
    ForceControlSetting setting;
    ForceGuardParams guardParams;
    std::array<ForceWaitParams, kWaitKinds> waitParams{};
    std::array<std::uint32_t, kWaitKinds> waitLogic{};
    std::atomic<bool> guardActive{false};
    std::uint32_t waitInitSerial = 0;
    std::uint32_t waitLogicSerial = 0;
    JointVector prevJointBias{};
    JointVector prevJointVelBias{};
    Axes prevCartBias{};
    Axes prevCartVelBias{};
    double rampTime = 0.0;
    std::array<v::mbl::Filter, kAxes> avgFilterA;
    std::array<v::mbl::Filter, kAxes> avgFilterB;
    std::atomic<bool> stopFinished{true};
    bool stopRampStarted = false;
    std::array<v::tpl::StopCat1, kAxes> stopRamps{};

private:
    // True when a task thread posted a record or request that takeRequests
    // has not taken yet.
    bool requestsPosted() const;
    // execute after its takeRequests.
    int executeTaken();

    // Every wait record posted carries its place among all posted (`post`,
    // from 1): a mode's restart keeps the records posted after it was asked
    // for, each kind and the logic on its own, since a client sets them by
    // separate calls.
    struct WaitLogicRecord {
        std::array<std::uint32_t, kWaitKinds> logic{};
        std::uint32_t serial = 0;
        std::uint32_t post = 0;
    };
    struct WaitParamsRecord {
        ForceWaitParams params;
        std::uint32_t post = 0;
    };

    ForceRecordSlot<ForceControlParams> pendingSlot;
    ForceRecordSlot<ForceControlSetting> settingSlot;
    ForceRecordSlot<ForceGuardParams> guardSlot;
    std::array<ForceRecordSlot<WaitParamsRecord>, kWaitKinds> waitSlots;
    ForceRecordSlot<WaitLogicRecord> waitLogicSlot;
    // Numbers the posted logics and all posted wait records; writers take
    // the mutex so that numbers and records stay in one order.
    std::mutex waitLogicWriters;
    std::atomic<std::uint32_t> postedWaitLogic{0};
    std::uint32_t postedWaits = 0;  // under waitLogicWriters
    // The number of wait records posted when the last restart was asked for.
    std::atomic<std::uint32_t> restartWaitPost{0};
    // The cycle's: the post numbers of the records it holds.
    std::array<std::uint32_t, kWaitKinds> waitParamsPost{};
    std::uint32_t waitLogicPost = 0;
    ForceRecordSlot<Axes> correctionSlot;
    LatestRecord<WaitInputs> waitInputs;
    WaitInputs waitSnapshot;  // the slow cycle's copy
    std::atomic<bool> updateRequested{false};
    std::atomic<bool> initRequested{false};
    CommandFold restart;
};

}  // namespace rc::control
