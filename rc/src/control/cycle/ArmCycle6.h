#pragma once
// The six-axis arm cycle: the one arm cycle the program creates. It adds the
// "Robot_Info" port to its cycle's interface, sets the model up (chains,
// solvers, drive parameters, default tool and user frame, the online
// identifiers' starting values) and completes
// each tick's set-point into the live state; the observers and monitors not
// built yet run empty. It also carries the safety-board monitors and the
// soft safety limits, which turn the board's state into the stop requests
// and refresh the model's safety limits every tick. Same threading as
// ArmCycle; initParam runs once on the start-up thread before the clock
// starts. The monitors' state lives in the one cycle object for the life of
// the process.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/cycle/ArmCycle.h"
#include "control/cycle/ArmMonitorState.h"
#include "control/model/InterferenceZone.h"
#include "mbl/Constants.h"
#include "mbl/SpaceShape.h"

namespace v::busdevice {
class EAxisControl;
class SafetyControl;
}

namespace rc::control {

// The soft safety limits' three tool points (m, base frame) kept with the
// board's tool offsets and the base and flange motion they came from,
// matched to the bit.
struct ArmCycle6SoftToolPoints {
    bool valid = false;
    std::array<std::array<double, 3>, 3> offsets{};
    std::array<double, v::common::kCartesianAxes> base{}, flangePose{}, flangeVelocity{};
    double position[3][3] = {};
    double velocity[3][3] = {};
    std::uint64_t runs = 0;  // computations since construction
};

class ArmCycle6 : public ArmCycle {
public:
    static constexpr double kJointBound = v::mbl::PIx2;  // rad, both directions

    explicit ArmCycle6(RtCycle* cycle);
    ~ArmCycle6() override;

    bool initParam() override;

    // Mass (kg) and centre of mass (m, flange frame) of the tool body and
    // the payload together, as the payload identifier starts from.
    struct ToolLoad {
        double mass = 0.0;
        v::mbl::Vector3 centre;
    };
    // Below this total mass (kg) there is no load to place: the centre is
    // zero.
    static constexpr double kMinToolMass = 1e-4;

    // Why the follower of a synchronised pair stopped following the
    // leader's frame (kinematicsCompletion): what the sync move ends with.
    static constexpr const char* kFollowerUnreachable = "Sync move leader frame not reachable";
    static constexpr const char* kFollowerBeyondRange = "Sync move leader frame beyond the joint range";
    static constexpr const char* kFollowerStepTooFar = "Sync move leader frame beyond the joint speed";
    // `tcp` is the tool pose on the flange (m, rad, fixed XYZ); the tool
    // body's centre is given in the flange frame, the payload's in the tool
    // frame.
    static ToolLoad combinedLoad(const v::kdl::Vector6& tcp, const v::kdl::RigidBodyDyParam& tool,
                                 const v::kdl::RigidBodyDyParam& payload);

protected:
    // The measured motion of a chain's end frame for the joints of a tick,
    // kept with what it was computed from: a tick whose joints and chain
    // are the last one's to the bit takes it as it is.
    struct ForwardMotion {
        bool valid = false;
        std::uint64_t chainRevision = 0;
        v::kdl::Vector6 q, qd, qdd;
        v::kdl::Vector6 pose, vel, acc;
        // The pose's pitchYaw (the flange's: its pass hands it out).
        v::kdl::SolverI::PitchYaw poseAt{};
        std::uint64_t runs = 0;  // computations since construction
    };
    ForwardMotion flangeMotion;
    ForwardMotion elbowMotion;
    // A conversion of motions into other frames kept with every value it
    // was computed from: a tick whose values are the last one's to the bit
    // takes the kept results, which a second conversion would give again to
    // the last bit. No tolerance.
    template <std::size_t Inputs, std::size_t Outputs>
    struct KeptConversion {
        bool valid = false;
        std::array<v::kdl::Vector6, Inputs> from{};
        std::array<v::kdl::Vector6, Outputs> to{};
        std::uint64_t runs = 0;  // computations since construction
    };
    // The measured flange motion (pose, velocity, acceleration) with the
    // tool, the work object, the carried work object and the base, to the
    // five measured families (pose, velocity, acceleration each).
    KeptConversion<7, 15> measuredViews;
    // The command and offset poses, the summed command rates, the tool, the
    // work object and the base, to the commanded flange pose and the
    // commanded TCP in world and work object.
    KeptConversion<7, 7> commandedViews;
    // The reference pose and the measured TCP in world, to the TCP seen
    // from the reference.
    KeptConversion<2, 1> referenceTcp;
    // The TCP wrench, the tool and the flange pose, to the wrench in the
    // tool frame and in base axes.
    KeptConversion<3, 2> toolWrench;
    // Its first part, which the flange pose does not enter: the TCP wrench
    // and the tool, to the wrench in the tool frame.
    KeptConversion<2, 1> wrenchAtTool;
    // A pose, its frame and, for the users that read it, the frame's
    // inverse, built again only for a pose that differs in a bit (the same
    // pose always gives the same frames).
    struct KeptFrame {
        bool valid = false;
        bool inverted = false;  // `inverse` is the frame's
        v::kdl::Vector6 pose;
        v::mbl::Frame frame;
        v::mbl::Frame inverse;
        std::uint64_t runs = 0;  // frames built since construction
        // Holds the frame of `p` (RPY type 0) from here on.
        const KeptFrame& of(const v::kdl::Vector6& p);
        // The same, and its inverse.
        const KeptFrame& withInverse(const v::kdl::Vector6& p);
    };
    // The flange sensor's mounting pose and its frame.
    KeptFrame sensorMount;
    // The measured flange pose and its frame as the measured views last
    // built it (the frame mbl::Frame::fromCartVector builds from the pose):
    // the TCP wrench's tool pose starts from the same pose in the same tick.
    struct FlangeFrame {
        bool valid = false;
        v::kdl::Vector6 pose;
        v::mbl::Frame frame;
        // The measured TCP pose (base frame) of the tool `tool`, whose
        // orientation is that of the frame's product with the tool's frame
        // to the bit where tcpTurnHeld (see cartStateObserver).
        bool tcpTurnHeld = false;
        v::kdl::Vector6 tool;
        v::kdl::Vector6 tcpPose;
    };
    FlangeFrame measuredFlange;
    // The tool's frame, which places the TCP on the flange, and its inverse,
    // which carries the TCP wrench into the tool frame: the wrench changes
    // every tick of force control, the tool hardly ever.
    KeptFrame wrenchTool;
    // The commanded offset's frame, which the commanded flange pose is
    // composed with every tick the command moves.
    KeptFrame commandOffset;
    // The reference pose's frame, whose inverse the measured TCP is seen
    // from every tick the arm moves.
    KeptFrame reference;
    // The measured TCP's frame in world axes (its pose as published), seen
    // from the reference: its rotation also turns the TCP wrench into base
    // axes wherever the two orientations agree to the bit.
    KeptFrame measuredTcpWorld;

    void cartStateObserver() override;
    void endForceObserver() override;
    void safeMonitor() override;
    void safeMonitor5in1() override;
    void safetySoftMonitor() override;
    void interferenceZoneMonitor() override;
    // observers and identifiers: friction, reference gravity torques,
    // stiffness and payload identification, each tick.
    void robotModelFunction() override { stepOnlineIdentifiers(); }
    // observers and identifiers: convergence monitors and kinematic-error
    // identifiers, each tick.
    void kinematicErrorModelFunction() override { stepKinematicErrorIdentifiers(); }
    // The software safety functions the safety control runs in place of an
    // absent board (result codes: 0 nothing, 6 reduced mode, 7 Stop2, 9
    // Stop0, 10 recovery not finished).
    unsigned char armMonitor(unsigned int& errorId, unsigned short& violation,
                             v::busdevice::NCAxis::NCAxisStatus* axisStatus, bool& atHome, bool& stop1Request,
                             bool& stop2Request) override;
    unsigned char armMonitor5in1(unsigned int& errorId, unsigned short& violation,
                                 v::busdevice::NCAxis::NCAxisStatus* axisStatus, bool& atHome, bool& stop1Request,
                                 bool& stop2Request) override;
    unsigned char armMonitor5in1Recovery(unsigned int& errorId, unsigned short& violation,
                                         v::busdevice::NCAxis::NCAxisStatus* axisStatus, bool& atHome,
                                         bool& stop1Request, bool& stop2Request) override;
    void kinematicsCompletion() override;

    // State of one safety-board monitor, kept for the life of the cycle.
    struct BoardMonitorState {
        bool started = false;
        std::uint32_t last_safety_err_id = 0;  // taken from the board at the first call
        double safety_home_timer = 0.0;        // s in the home band
    };
    BoardMonitorState legacyBoardMonitor;
    BoardMonitorState fiveInOneBoardMonitor;

    // State of the soft safety limits, kept for the life of the cycle.
    struct SoftMonitorState {
        static constexpr std::size_t kLimitSlots = v::common::kRecordJoints;
        bool started = false;
        std::array<double, kLimitSlots> active_joint_low_lim{};
        std::array<double, kLimitSlots> active_joint_high_lim{};
        std::array<double, kLimitSlots> active_joint_speed_lim{};
        double active_tool_vel_lim = 0.0;
        double active_elbow_vel_lim = 0.0;
        int last_safety_state = 0;
        double safety_state_trans_timer = 1.0;  // s since the board left Run, held at 1
        std::array<bool, 3> tcp_safety_plane_violate_index{};
        bool elbow_safety_plane_violate_index = false;
        ArmCycle6SoftToolPoints tool_points;
    };
    SoftMonitorState softMonitor;

    // Software safety functions: one memory per arm monitor, and the
    // triggers and volumes the three share.
    ArmMonitorMemory legacyArmMonitor;
    ArmMonitorMemory fiveInOneArmMonitor;
    ArmMonitorMemory recoveryArmMonitor;
    ArmMonitorShared armMonitorShared;

    // The project's initial point (rad), the legacy board's home position;
    // read by initParam on the start-up thread. homePointValid is false when
    // the project has no six-joint initial point.
    std::array<double, v::common::kArmJoints> homePoint{};
    bool homePointValid = false;

    // observers: the TCP force source chosen last (0 none, 1 flange sensor,
    // 2 base sensor, 3 virtual box).
    int tcpOutputForceIndex = 0;

    // interference zones: the tool centre point as a small sphere, one
    // shape and calculator per zone, and the names of the bus's external
    // axes, taken once so that a tick compares without copying them.
    v::mbl::Sphere zoneTcpSphere;
    std::array<v::mbl::SpaceShape, kInterferenceZones> zoneShapes{};
    std::array<v::mbl::SpaceShapeCalculator, kInterferenceZones> zoneCalculators{};
    struct NamedEAxis {
        v::busdevice::EAxisControl* axis = nullptr;
        std::string name;
    };
    std::vector<NamedEAxis> zoneEAxes;
    const void* zoneEAxesBus = nullptr;  // the bus zoneEAxes was taken from
    void takeZoneEAxes();
    bool zoneTcpPosition();
    void zoneCartesian(std::size_t i, const InterferenceZone& zone, bool& flag);
    void zoneSignals(std::size_t i, const InterferenceZone& zone);

private:
    enum class BoardGeneration { kLegacy, kFiveInOne };
    // The sequence both board monitors share; the generation picks the rows
    // where they differ.
    void boardMonitor(BoardGeneration generation, BoardMonitorState& monitor);
    void reportBoardError(BoardGeneration generation, v::busdevice::SafetyControl& safety, std::uint32_t id,
                          std::uint32_t raw, std::uint32_t stopCode);
    bool inHomeBand(BoardGeneration generation) const;
    void refreshLegacyLimits(int board);
    void refreshFiveInOneLimits(int board);
    void deriveDynamicLimits();
    void loadHomePoint();
    // The five-in-one monitors share one sequence; recovery changes the
    // zone, orientation and joint-position rules.
    unsigned char runFiveInOneArmMonitor(bool recovery, ArmMonitorMemory& memory, unsigned int& errorId,
                                         unsigned short& violation, v::busdevice::NCAxis::NCAxisStatus* axisStatus,
                                         bool& atHome, bool& stop1Request, bool& stop2Request);
    // The limits in force and the manual-mode switch of one arm monitor.
    void latchArmLimits(ArmMonitorMemory& memory, int safetyState, int operationMode) const;
    // The follower of a synchronised pair re-expresses the planned flange
    // motion in the leader's moving work object. A frame without a solution
    // (its position, velocity or acceleration), with joints beyond their
    // range (the joint-limit record) or farther from the commands than the
    // joint's speed limit (where none is configured, the planned moves'
    // outer bound MoveLimits::kMaxJointSpeed) goes in one tick holds the
    // commands as they are and posts its reason to the sync move
    // (task/sync/SyncTrackingFault),
    // which ends the sync; the commands stay held until it has.
    void followerCompletion();
    // followerCompletion's reason to hold for the solution q, qd, qdd (deg)
    // the solver gave with its code `solved`, or nullptr.
    const char* followerFault(const v::kdl::Vector6& q, const v::kdl::Vector6& qd, const v::kdl::Vector6& qdd,
                              int solved) const;
    // The follower holds its commands (arm cycle only).
    bool followerHeld = false;
    void applyDefaultTool();
    void applyDefaultUser();
};

}  // namespace rc::control
