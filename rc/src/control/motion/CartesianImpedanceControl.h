#pragma once
// Main-axis selection of Cartesian impedance hand guiding: which joints carry
// the Cartesian directions the user leaves free. The inverse kinematics of
// that mode moves as many joints as there are free directions; every 4 ms the
// motion controller asks this class for the set to use.
//
// The measure of a joint set S for the free directions F (|F| = k) is the
// smallest real part among the eigenvalues of the |S|x|S| product
//   B * A,  B = J1+ restricted to rows S and columns F,
//           A = J2 restricted to rows F and columns S,
// J1+ the pseudo-inverse of the first Jacobian. Near 1 the chosen joints
// alone reproduce the free directions; near 0 the set is close to singular
// for them.
//
// Hysteresis: the set in force stays while its measure exceeds 0.5; below
// that a candidate must beat 1.5 times the current measure to replace it;
// failure is declared only when nothing exceeds 1.1 times the threshold
// (0.001). execute returning false is the only failure signal; the motion
// controller raises "Force control ik main axis error" on it.
//
// The class also keeps the impedance control and limit records that the
// motion controller hands it, and the singularity-avoidance torque law that
// the legacy impedance controller shares (singularityTorque).
//
// Units: m, m/s, rad, rad/s; torques in the units of the gains.
// Ownership and threading: one instance, built and owned by the motion
// controller with the 0.004 s cycle time. execute, get_MinSingual and
// singularityAvoid run on the arm cycle's thread, and so do the setters:
// the motion controller calls them when it takes a handed-over hand-guiding
// record at the start of its step. No
// lock; fixed sizes; nothing is allocated; nothing is raised.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "mbl/Matrix.h"

namespace rc::control {

class CartesianImpedanceControl {
public:
    // A direction flag of this value frees the direction (compliant).
    static constexpr std::int32_t kFreeDirection = 1;
    // The set in force is kept while its measure exceeds this.
    static constexpr double kKeepMeasure = 0.5;
    // A candidate must beat the current measure times this to replace it.
    static constexpr double kReplaceFactor = 1.5;
    // No set is usable while the best measure is at or below the threshold
    // times this.
    static constexpr double kFailureFactor = 1.1;
    static constexpr double kDefaultMinSingularThreshold = 0.001;
    // The measure of a set without joints (nothing is smaller).
    static constexpr double kEmptySetMeasure = 2147483647.0;
    // The joint-velocity damping of the elbow and wrist zones is the push
    // gain divided by this, applied to the velocity in degrees per second.
    static constexpr double kZoneDampingDivisor = 50.0;

    // From the motion parameters' group "impedance_control_para", one key
    // per field; the motion controller's impedance mode reads them, this
    // class only cartDd x and y (shoulder damping).
    struct ImpedanceControlParam {
        v::mbl::Vector6 cartDd;       // "cart_Dd"
        v::mbl::Vector6 jKd;          // "j_Kd"
        v::mbl::Vector6 maxCartVel;   // "max_cart_vel"
        v::mbl::Vector6 maxJointVel;  // "max_joint_vel"
        v::mbl::Vector6 perKd;        // "per_kd"
        v::mbl::Vector6 ffVelBand;    // "ff_vel_band"
        v::mbl::Vector6 indexCoe;     // "index_coe"
    };

    struct ImpedanceControlLimit {
        double shoulderRadius = 0.0;  // m, distance of the point from the base's vertical axis
        double elbowRange = 0.0;      // rad, half-width around joint 3 = 0
        double wristRange = 0.0;      // rad, half-width around joint 5 = 0 and = pi
        double shoulderGain = 0.0;    // push at the centre of the shoulder zone
        // Per direction x, y, z, rx, ry, rz: kFreeDirection frees it, any
        // other value holds it.
        std::array<std::int32_t, v::common::kCartesianAxes> freeDirection{};
        // Push gains of the elbow (index 2) and wrist (index 4) zones.
        std::array<double, v::common::kArmJoints> jointAvoidGain{};
    };

    // What the singularity-avoidance law needs, whichever controller keeps
    // it.
    struct SingularityZones {
        double shoulderRadius = 0.0;
        double elbowRange = 0.0;
        double wristRange = 0.0;
        double shoulderGain = 0.0;
        std::array<double, v::common::kArmJoints> jointAvoidGain{};
        double shoulderDampingX = 0.0;  // per m/s of the point's x velocity
        double shoulderDampingY = 0.0;
    };

    explicit CartesianImpedanceControl(double const& cycleTime);
    virtual ~CartesianImpedanceControl();

    void setControlParam(ImpedanceControlParam const& param) { controlParam = param; }
    ImpedanceControlParam getControlParam() const { return controlParam; }
    // The motion controller calls setLimitParam, then setControlParam,
    // whenever new impedance parameters arrive.
    void setLimitParam(ImpedanceControlLimit const& param) { limitParam = param; }

    // Chooses the main axes for freeCount free directions (it must equal the
    // number of freeDirection entries equal to kFreeDirection). J1 maps
    // joint motion to Cartesian motion and is pseudo-inverted; J2's rows are
    // the free directions. current is the set in force; reselect asks for a
    // fresh choice. On true, selected holds the usable set: the set in force
    // copied, or the joints of the best candidate set true with the other
    // entries left as they were (the caller clears it before). On false
    // (no usable set, or a Jacobian with a non-finite entry, whose measures
    // could not be trusted) selected is untouched.
    bool execute(v::mbl::Matrix6 const& J1, v::mbl::Matrix6 const& J2, int const& freeCount,
                 bool const (&current)[v::common::kArmJoints], bool reselect,
                 bool (&selected)[v::common::kArmJoints]) const;

    // minValue := the smallest real part among the first count eigenvalues
    // of B * A (kEmptySetMeasure for a count of 0). With A and B zero outside
    // a count x count block those are the block's eigenvalues.
    void get_MinSingual(v::mbl::Matrix6 A, v::mbl::Matrix6 B, double count, double& minValue) const;

    // Joint torques pushing away from the shoulder, elbow and wrist
    // singularities, with this controller's zones and cartDd x, y as the
    // shoulder damping. J maps joints to the point's Cartesian velocity;
    // position and velocity are the point's (m, m/s); q, qd the joints (rad,
    // rad/s).
    void singularityAvoid(v::mbl::Matrix6 const& J, v::mbl::Vector6 const& q, v::mbl::Vector6 const& qd,
                          v::mbl::Vector6 const& position, v::mbl::Vector6 const& velocity,
                          v::mbl::Vector6& torque) const;

    // The law itself, shared with the legacy impedance controller:
    //   shoulder: inside shoulderRadius of the base axis a radial push that
    //     grows linearly to shoulderGain at the axis, less the damping times
    //     the point's x and y velocity, mapped to the joints by J^T;
    //   elbow: inside elbowRange of q3 = 0 a push of up to jointAvoidGain[2]
    //     away from 0, less jointAvoidGain[2] / 50 times qd3 in deg/s;
    //   wrist: likewise for q5 near 0 or pi (modulo pi) with jointAvoidGain[4].
    static void singularityTorque(SingularityZones const& zones, v::mbl::Matrix6 const& J,
                                  v::mbl::Vector6 const& q, v::mbl::Vector6 const& qd,
                                  v::mbl::Vector6 const& position, v::mbl::Vector6 const& velocity,
                                  v::mbl::Vector6& torque);

private:
    // A joint set as ascending joint indices.
    struct JointSet {
        std::array<int, v::common::kArmJoints> joint{};
        int size = 0;
    };
    // The free directions' columns of J1+ (B) and rows of J2 (A).
    struct FreeBlocks {
        v::mbl::Matrix6 A;
        v::mbl::Matrix6 B;
    };

    // J1+ = V * inv(S) * U^T; false when J1 cannot be decomposed.
    static bool pseudoInverse(v::mbl::Matrix6 const& J1, v::mbl::Matrix6& J1pinv);
    FreeBlocks freeBlocks(v::mbl::Matrix6 const& J1pinv, v::mbl::Matrix6 const& J2) const;
    double measureOf(FreeBlocks const& blocks, JointSet const& set) const;
    // Steps through the sets of set.size joints out of six in lexicographic
    // order; false after the last one.
    static bool nextCombination(JointSet& set);
    static JointSet setOf(bool const (&mask)[v::common::kArmJoints]);

    static double shoulderComponent(double coordinate, double n, double radius, double gain, double damping,
                                    double velocity);
    static double elbowTerm(SingularityZones const& zones, double q3, double qd3);
    static double wristTerm(SingularityZones const& zones, double q5, double qd5);

    [[maybe_unused]] double cycleTime;  // s; the owner's period, read by nothing here
    ImpedanceControlParam controlParam;
    ImpedanceControlLimit limitParam;
    double minSingularThreshold = kDefaultMinSingularThreshold;
};

}  // namespace rc::control
