#pragma once
// The 4 ms heart of the controller: a task handler for the tasks that must
// act inside the real-time loop, and the first participant of "RtCycle".
// Every tick runs, in this order: the folds of ended or restarted
// corrections; bus input;
// the queued real-time tasks;
// observers, safety monitors and controllers; bus output with the
// publication of the cycle output record on "Robot_Info"; the diagnosis copy
// of the robot state.
//
// The frame fixes that order and runs the tasks; the steps themselves are
// virtual hooks that the arm's own cycle (ArmCycle6) and the controllers
// fill. Controllers registered in CycleLinks are initialised on the first
// tick of the process and executed on every later one; an empty hook skips
// its step.
//
// Threading: executeOneCycle and everything it calls run on the "RT_CYCLE"
// thread only. Tasks arrive through the lock-free queue of BaseHandler; the
// running list is private to the cycle. The robot model and live state are
// shared (not owned); the cycle writes the live state and
// GlobalValue::s_data_robot. Nothing in a tick allocates, except the running
// list growing past its reserve. The chains and solvers of the model set-up
// are created once by initParam on the start-up thread, before the clock
// starts, and owned by the cycle for the life of the process.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/NCAxis.h"
#include "busdevice/image/Axis402.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/EdgeTrigger.h"
#include "control/cycle/DualEncoderObserver.h"
#include "control/cycle/DynamicsInterface.h"
#include "control/cycle/CollisionInterface.h"
#include "control/cycle/RtExecuteInterface.h"
#include "control/model/DataBlock.h"
#include "control/task/BaseHandler.h"
#include "kdl/Chain.h"
#include "kdl/ChainDySolver.h"
#include "kdl/Solver6.h"
#include "rtl/observer/AdaptiveFriction.h"
#include "rtl/observer/AdaptiveKinematicError.h"
#include "rtl/observer/AdaptiveMass.h"
#include "rtl/observer/AdaptiveStiffness.h"
#include "rtl/observer/Convergence.h"
#include "rtl/planner/PlanResult.h"
#include "rtt/Port.h"

namespace v::busdevice {
class AxisControl;
class BusControl;
class SensorBase;
}  // namespace v::busdevice

namespace rc::control {

class RobotModel;
class RobotState;
class Stop1Interface;
class MoveControlNew;

class ArmCycle : public BaseHandler, public RtExecuteInterface {
public:
    static constexpr std::size_t kRunningReserve = 2 * kQueueCapacity;
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;
    static constexpr std::size_t kEAxisDriveSlots = 9;  // drives beyond are served, not imaged
    static constexpr double kCycleTime = v::common::kArmCycle;

    // Joints a tick serves: the configured joint count, bounded by the
    // joint slots and by `available` (axes on the bus, records of a table).
    static std::size_t servedJoints(std::size_t available);

    // Attaches to `cycle` and creates the "Robot_Info" port (keeping the
    // last written value); the port joins the cycle's interface in the
    // arm's own constructor.
    explicit ArmCycle(RtCycle* cycle);
    ~ArmCycle() override;

    bool executeconfigure() override;
    void executeOneCycle() override;
    // Builds the chains, solvers and drive parameters from the loaded model
    // (start-up thread, once, after setRobotModelAndRobotState); true.
    virtual bool initParam() = 0;

    // Stores the shared model and live state; called once by the start-up
    // before the clock starts.
    void setRobotModelAndRobotState(RobotModel* model, RobotState* state);

    RTT::OutputPort<DataBlock>& getRobotInfoPort() { return robotInfoPort; }
    std::size_t runningTaskCount() const { return runningTasks.size(); }

protected:
    // The per-tick steps, in the order executeOneCycle calls them.
    // A conveyor tracker whose task has ended, a force controller whose
    // mode restarts or a seam tracker switched off gets its offsets folded into the commands and into the
    // held set-point here, before anything of the tick reads them; the fold
    // is then acknowledged to the task side.
    void takeOffsetFolds();
    void busSignalInProcess();
    void slowCycle();
    void fastCycle();
    // A task the tick has finished with goes to a non-real-time thread for
    // release (EndedTaskRelease), so its destructor never runs here even
    // when every other owner let go first; `task` is left empty.
    void letGo(std::shared_ptr<Task>& task);
    // Those a full release ring sent back on an earlier tick.
    void handOverEndedTasks();
    void busSignalOutProcess();
    void debugLog();

    // Steps of the fast cycle.
    // Non-zero when a drive of the arm or an external axis is in fault.
    virtual int readBusError();
    // Requests a protective stop when an enabled external axis comes near a
    // position limit and a category-1 stop when it passes one.
    virtual void eaxisSafeMonitor();
    virtual void cartStateObserver() = 0;
    virtual void endForceObserver() = 0;
    virtual void safeMonitor() = 0;
    virtual void safeMonitor5in1() = 0;
    virtual void safetySoftMonitor() = 0;
    virtual void interferenceZoneMonitor() = 0;
    virtual void robotModelFunction() = 0;
    virtual void kinematicErrorModelFunction() = 0;
    // The arm monitors the safety control runs as its board's function
    // monitoring: error word, violation mask, the six axis statuses, at-home
    // flag, Stop1 and Stop2 requests; the result is the state demanded (0
    // nothing, 6 reduced limits, 7 Stop2, 9 Stop0, 10 recovery not finished).
    virtual unsigned char armMonitor(unsigned int& errorId, unsigned short& violation,
                                     v::busdevice::NCAxis::NCAxisStatus* axisStatus, bool& atHome,
                                     bool& stop1Request, bool& stop2Request) = 0;
    virtual unsigned char armMonitor5in1(unsigned int& errorId, unsigned short& violation,
                                         v::busdevice::NCAxis::NCAxisStatus* axisStatus, bool& atHome,
                                         bool& stop1Request, bool& stop2Request) = 0;
    virtual unsigned char armMonitor5in1Recovery(unsigned int& errorId, unsigned short& violation,
                                                 v::busdevice::NCAxis::NCAxisStatus* axisStatus, bool& atHome,
                                                 bool& stop1Request, bool& stop2Request) = 0;
    virtual void kinematicsCompletion() = 0;
    // observers and identifiers: the dynamics of the measured motion and
    // the dual-encoder torques of every served joint, each tick.
    virtual void dynamicStateObserver();

    void baseForceObserver() {}
    // robot functions: operation-mode mirror, enabling switch, power-off
    // position and power-on check, collision detection, joint range flags,
    // the suspended set-point and the waiting controllers, then the
    // interference zones and the online identifiers.
    void robotFunctionOperation();
    void safetyStop();
    void moveControlFastCycle();
    // True from a fold until the task side has rebuilt the set-point ring
    // from the folded commands: the ring's points still start where the
    // correction began, so the held set-point stays.
    bool setPointHeld() const;
    // Hands the seam tracker one sample of the shared sample ring.
    void seamSearchSample(const MoveControlNew& move);
    void coordinateControlFastCycle();
    void coordinateQControlFastCycle();
    void forceControlFastCycle();
    void motionControllerFastCycle();
    // The drive modes of position control, while no motion controller is
    // linked to choose them.
    void positionControlModes();
    void pathtrackControlFastCycle();

    // Pieces of the steps above.
    // Both force sensors' update; their values into the live state.
    void forceSensorValues(RobotState& state);
    // The next raw samples from the sensors' slaves, and the connection
    // flags of the cycle output record.
    void setSensorValue();
    static v::busdevice::SensorBase* sensorSlave(v::busdevice::BusControl* bus, const std::string& name);
    void fillJointCapture(std::size_t joint, const JointStatus& status);
    // Position corrections of the bus output. The inverse-dynamics torques of
    // the commanded motion, into stiffnessTorque, when some served joint's
    // drive compensates stiffness; false when none does (nothing computed).
    bool computeStiffnessTorques(std::size_t joints);
    // The joint's predicted transmission twist (rad) at its torque; 0 unless
    // its drive compensates stiffness.
    double stiffnessOffset(std::size_t joint, const v::busdevice::AxisControl& axis) const;
    // The joint's kinematic-error correction (rad) at its commanded position,
    // handed to its convergence monitor; 0 (monitor untouched) for a joint
    // whose correction is not enabled.
    double kinematicErrorCorrection(std::size_t joint);
    void completeCapture();
    void controllerReset();
    void recoveryCapture();
    void collisionAutoReset();
    void holdStop1Power();
    void requestStop1();

    RobotModel* robotModel = nullptr;
    RobotState* liveState = nullptr;
    RTT::OutputPort<DataBlock> robotInfoPort{"Robot_Info", true};
    std::vector<std::shared_ptr<Task>> runningTasks;
    std::vector<std::shared_ptr<Task>> awaitingRelease;  // reserved as runningTasks
    std::string endSensorName = "endsensor";
    std::string baseSensorName = "basesensor";
    // The sensors' slaves on the bus they were looked up on.
    v::busdevice::BusControl* sensorBus = nullptr;
    v::busdevice::SensorBase* endSensorSlave = nullptr;
    v::busdevice::SensorBase* baseSensorSlave = nullptr;

    // The drives' raw input images of this tick; zero for an axis without a
    // bound drive.
    std::array<v::busdevice::Axis402::pdoInputs, kJointSlots> driveInputs{};
    std::array<v::busdevice::Axis402::pdoInputs, kEAxisDriveSlots> eaxisDriveInputs{};

    // Safety-stop reaction: rising edges of the requests, and timers (s)
    // restarted at each edge.
    EdgeTrigger<bool> stop0RequestEdge;  // rising edges only, primed with false
    EdgeTrigger<bool> stop1RequestEdge;
    EdgeTrigger<bool> zfStopRequestEdge;
    double stop0_timer = 0.0;
    double stop1_timer = 0.0;
    double zf_stop_timer = 0.0;
    int motion_mode_tmp = 0;
    // The category-1 stop ramp, built with the model's chains at start-up.
    std::unique_ptr<Stop1Interface> stop1Interface;
    bool stop1RampActive = false;  // started with the arm enabled, and still so
    // The power the category-1 stop found requested at its edge, per joint
    // and for the tool board: its finish takes back only that power, never a
    // power-on made since.
    std::array<bool, kJointSlots> stop1PowerHeld{};
    bool stop1ToolPowerHeld = false;

    // Safety-board monitors: rising edges (primed with false) of the
    // board's stop states, of a drive bus error and of a new board error.
    EdgeTrigger<bool> stop0Edge;
    EdgeTrigger<bool> stop1Edge;
    EdgeTrigger<bool> busErrorEdge;
    EdgeTrigger<bool> stop2Edge;
    EdgeTrigger<bool> safetyErrorEdge;
    // Drive faults: one rising edge (primed with false) per arm joint slot
    // and per imaged external axis, fed with "the drive is in fault".
    std::array<EdgeTrigger<bool>, kJointSlots> driveFaultEdge;
    std::array<EdgeTrigger<bool>, kEAxisDriveSlots> eaxisFaultEdge;
    // External-axis limits, per axis: rising edges (primed with false) of
    // the near- and over-limit conditions, and whether each was reported and
    // the axis is not yet back inside its release band.
    std::array<EdgeTrigger<bool>, kEAxisDriveSlots> eaxisNearLimitEdge;
    std::array<EdgeTrigger<bool>, kEAxisDriveSlots> eaxisOverLimitEdge;
    std::array<bool, kEAxisDriveSlots> nearLimitFlag{};
    std::array<bool, kEAxisDriveSlots> overLimitFlag{};
    // Soft safety limits: 0 none, 2 a joint speed violation is latched, 6 a
    // tool point or elbow speed violation is latched.
    int softProtectionState = 0;

    // The tick's set-point: the controller fills it in place and the rest of
    // the tick reads it there (no copy of the whole record per tick).
    PlanResult planResult;
    double sensorZeroTimer = 0.0;  // s, flange-sensor re-zeroing

    // Built by initParam.
    std::unique_ptr<v::kdl::Chain> chain;
    std::unique_ptr<v::kdl::Chain> elbowChain;
    std::unique_ptr<v::kdl::Chain> referenceChain;
    std::unique_ptr<v::kdl::Solver6> flangeSolver;
    std::unique_ptr<v::kdl::Solver6> elbowSolver;
    std::unique_ptr<v::kdl::ChainDySolver> dySolver;
    std::unique_ptr<v::kdl::ChainDySolver> referenceDySolver;
    // This tick's torques for the stiffness offsets (N m), per joint.
    v::kdl::Vector10 stiffnessTorque;

    // observers and identifiers. The dual-encoder observers and the online
    // identifiers are created by setRobotModelAndRobotState (and published
    // in GlobalValue until this cycle is destroyed), the dynamics interface
    // by initParam once the chains exist. The robot-state edge is primed
    // with 0 (rising edges).
    static constexpr std::size_t kKinematicErrorSlots = 10;  // identifiers per joint
    std::array<std::unique_ptr<DualEncoderObserver>, kJointSlots> dualEncoderObservers;
    std::unique_ptr<v::rtl::AdaptiveFriction> adaptiveFriction;
    std::array<std::unique_ptr<v::rtl::AdaptiveStiffness>, kJointSlots> adaptiveStiffness;
    std::array<std::unique_ptr<v::rtl::Convergence>, kJointSlots> convergence;
    std::array<std::array<std::unique_ptr<v::rtl::AdaptiveKinematicError>, kKinematicErrorSlots>, kJointSlots>
        adaptiveKinematicError;
    std::unique_ptr<v::rtl::AdaptiveMass> adaptiveMass;
    std::unique_ptr<DynamicsInterface> dynamicsInterface;
    EdgeTrigger<int> robotStateEdge;
    void createObservers();
    void configureObservers();
    void releaseObservers();
    // Identification runs while the robot is enabled and no motion-controller
    // mode is active.
    static bool identificationEnabled();
    void stepKinematicErrorIdentifiers();
    // The joint's convergence monitor and kinematic-error identifiers back
    // to their start at `position`, with the model's settings.
    void restartKinematicErrorJoint(std::size_t j, double position);
    // Set by a restart, cleared when the joint's identifiers run or are
    // created: while set they are at their defaults, so a disabled robot's
    // ticks restart them without resetting their estimators again.
    std::array<bool, kJointSlots> kinematicErrorAtStart{};
    // What a restart of joint j at `position` applies: the position and
    // the model's monitor and identifier settings. Compared as bits, so
    // that a skipped restart is one that would change no bit.
    using KinematicErrorRestart = std::array<double, 8>;
    KinematicErrorRestart kinematicErrorRestart(std::size_t j, double position) const;
    std::array<KinematicErrorRestart, kJointSlots> lastKinematicErrorRestart{};
    // Restarts that re-initialised a monitor (those found alike are not).
    std::uint64_t kinematicErrorRestarts = 0;

    // robot functions. The power edge (rising, primed with 0) arms the
    // power-on check; the wait edge (both edges, primed with false) resets
    // the force and tracking controllers; waitDelay counts the ticks an
    // interrupted move has waited.
    EdgeTrigger<int> powerStateEdge{EdgeTrigger<int>::kRising, 0};
    EdgeTrigger<bool> waitConditionEdge{EdgeTrigger<bool>::kBoth, false};
    unsigned waitDelay = 0;
    // The enabling-switch error is raised every tick while the switch stays
    // released; its texts are translated once, at the start of each such
    // stretch, so that the later ticks allocate nothing.
    static constexpr std::size_t kErrorTextSize = 512;
    bool enablingSwitchReleased = false;
    std::array<char, kErrorTextSize> enablingSwitchTitle{};
    std::array<char, kErrorTextSize> enablingSwitchDetail{};
    void jointFilterSettings();
    void operationModeMirror();
    void enablingSwitchCheck();
    void powerOnPositionCheck();
    void recordPowerOffPosition();
    void jointRangeFlags();
    void suspendedSetPoint();

    // online identification: the adapted friction coefficients of the last
    // tick (taken from the model on the first call), the reference gravity
    // torques, the axis states of the last tick and one capture edge per
    // joint (rising, primed with false), the robot state of the last call.
    struct IdentificationState {
        bool started = false;
        std::array<double, kJointSlots> fc{}, fv{}, fvv{}, fvvv{};
        std::array<double, kJointSlots> gravTorInit{};
        std::array<int, kJointSlots> lastAxisStatus{};
        std::array<EdgeTrigger<bool>, kJointSlots> captureEdge{};
        int lastRobotState = 0;
        // Gravity terms of this tick, per-mille per joint.
        std::array<double, v::common::kArmJoints> G{}, Mx{}, My{}, Mz{};
    };
    IdentificationState ident;
    void stepOnlineIdentifiers();
    void identificationGravityTerms();
    // Everything the gravity terms depend on: the chain's revision, the
    // identified joints' positions, the base orientation and the per-mille
    // units (rated current, torque constant, ratio) of those joints.
    using GravityTermInputs = std::array<double, 28>;
    GravityTermInputs gravityTermInputs() const;
    GravityTermInputs lastGravityTermInputs{};
    bool gravityTermsValid = false;
    std::uint64_t gravityTermRuns = 0;  // ticks on which the terms were worked out
    // The flange chain's Jacobian (SI) and end pose (m, rad, fixed XYZ) at
    // joints q (rad), as the Cartesian observer's one pass over the links
    // gave them, with the chain revision they belong to. The gravity terms
    // take them for joints whose degrees turn back into exactly these
    // radians (the solver would give them again to the bit) instead of
    // another pass; any other joints or revision take the pass.
    struct FlangePosture {
        bool valid = false;
        std::uint64_t chainRevision = 0;
        v::kdl::Vector6 q, pose;
        v::mbl::Matrix6 J;
    };
    FlangePosture flangePosture;
    std::uint64_t gravityTermPasses = 0;  // terms worked out with a pass of their own
    // Gravity in robot base coordinates (m/s^2) for the base orientation
    // (rad, fixed XYZ) it was worked out from: a base that keeps its bits
    // keeps it.
    struct BaseGravity {
        bool valid = false;
        std::array<double, v::common::kRotationAxes> orientation{};
        std::array<double, 3> g{};
        std::uint64_t runs = 0;  // computations since construction
    };
    BaseGravity baseGravity;
    void identifyFriction(bool enabled);
    // exp(tfvp (T - reference)) + tfvn of identified joint i at temperature
    // T, the temperature factor of its viscous friction terms.
    double viscousScale(int i, const v::busdevice::NCAxis::JointParam& joint, double temperature);
    struct ViscousScale {
        bool valid = false;
        double inputs[3];  // tfvp, tfvn, temperature
        double scale;
    };
    std::array<ViscousScale, v::rtl::AdaptiveFriction::kJoints> viscousScales{};  // per identified joint
    void captureReferenceGravity();
    void identifyStiffness();
    void identifyPayload(bool enabled);
    // Torque (N m) of joint j in the drives' unit, per mille of rated current.
    double perMille(std::size_t j, double torque) const;
    // The same with joint j's unit (rated torque, 0 without motor data)
    // looked up once for several torques of the joint.
    double perMilleUnit(std::size_t j) const;
    static double perMilleOf(double unit, double torque);

    // collision detection. The front end is built by initParam once the
    // chains exist; collisionDetectInit is false until it has been
    // initialised since start-up or since the last detection; the edge
    // (rising, primed with false) starts the reaction once per detection.
    std::unique_ptr<CollisionInterface> collisionInterface;
    bool collisionDetectInit = false;
    EdgeTrigger<bool> collisionEdge;
    void collisionDetection();
    void collisionReaction(int axis);
};

}  // namespace rc::control
