#pragma once
// Closed-form position inverse kinematics of the six-axis arm (shoulder
// offset, three parallel axes, offset wrist) and its singularity and
// configuration classification. Interface in metres and radians.
#include <atomic>
#include <cstdint>
#include <limits>

#include "kdl/ChainFkSolver.h"
#include "kdl/ChainIkSolverVel.h"
#include "mbl/Frame.h"
#include "common/ArmJoints.h"

namespace v {
namespace kdl {

namespace detail {
// Nominal lengths (mm) and the target, as the closed form reads them: the
// lengths are kept with the arm, the target is written on every call.
struct ClosedFormGeometry {
    double d1, d2, a3, a4, d5, d6;
    // Of the elbow's law of cosines: a3^2, a4^2 and 2 a3 a4, each rounded
    // as it would be in place.
    double a3Squared, a4Squared, twiceA3A4;
    // Upper and fore arm differ in length by more than 1 um.
    bool distinctArms;
    // Of the position check from the ratios the angles came from: the
    // factor on their departure from unit norm, and the margin for rounding.
    double ratioLengths, ratioSlack;
    double nx, ny, ox, oy, ax, ay, az;  // rotation columns n, o, a
    double wx, wy, wz;                  // wrist centre
};

// Model angle -> joint value of the main form: joint 1 as it is, the others
// wrapped and, on joints beyond one turn, the turn nearest the reference
// (DealJointExceedLimit, whose choice is never farther than the wrapped
// value). The offsets and turns are kept with the arm, the reference is
// written on every call.
struct ClosedFormJoints {
    double theta0[common::kArmJoints];  // nominal theta offsets
    bool turns[common::kArmJoints];     // the joint's range reaches beyond one turn
    const Vector10* ref = nullptr;
    // Defined with the closed form, its only user.
    double operator()(int i, double theta) const;
};
}  // namespace detail

// Ranking record of one closed-form candidate.
struct IkCandidate {
    Vector10 joints;
    double positionError = 0.0;  // mm, nominal forward kinematics
    double cost = 0.0;
    std::int32_t index = 0;
    std::int32_t valid = 0;
    std::int32_t singular = 0;  // 0 none, 1 wrist, 2 elbow
    std::int32_t otherConfiguration = 0;
};

class ChainIKSolverPos_UR final : public ChainIKSolverPos {
public:
    enum SingularityType : int {
        kNoSingularity = 0,
        kShoulder = 1,
        kElbow = 2,
        kWrist = 3,
        kOutOfWorkspace = 4,
    };
    // Solution only in another configuration index; has no text of its own.
    static constexpr int E_OTHER_CONFIGURATION = 7;

    ChainIKSolverPos_UR(const Chain& chain, const double& dt);
    ~ChainIKSolverPos_UR() override = default;
    void updateInternalDataStructures() override {}

    int getSingularityType() const { return singularityType; }

    // 3 beyond the joint limits, 4 singular, 6 near-singular, 0 regular.
    int isSingularity(const Vector10& q) override;
    int CalJointSpace(const Vector10& q) override;
    int CalJointSpace(const Vector10& q, bool& shoulder, bool& elbow, bool& wrist);

    // Nearest solution to q_near. Inline: the call of every path step goes
    // straight to the solver.
    int CartToJnt(const Vector10& q_near, const mbl::Frame& target, bool continuous,
                  Vector10& q_out, bool allowFlip = false, const bool& keepConfiguration = false) {
        return solve(q_near, target.rotation.matrix.data(), target.position.data(), continuous,
                     allowFlip, keepConfiguration, 0, false, q_out);
    }
    // The same for a target given as its rotation (column-major) and
    // position alone, without a frame to build.
    int CartToJnt(const Vector10& q_near, const double (&rotation)[9], const double (&position)[3],
                  bool continuous, Vector10& q_out) {
        return solveNearest(q_near, rotation, position, continuous, q_out);
    }
    // target = [x, y, z, rx, ry, rz] with R = Rz(rz) Ry(ry) Rx(rx).
    int CartToJnt(const Vector10& q_near, const Vector6& target, bool continuous,
                  Vector10& q_out, bool allowFlip = false, const bool& keepConfiguration = false);
    // Solution of the given configuration index 0..7; the last flag is ignored.
    int CartToJnt(const int& configuration, const Vector10& q_near, const mbl::Frame& target,
                  Vector10& q_out, bool flag = false);
    int CartToJnt(const int& configuration, const Vector10& q_near, const Vector6& target,
                  Vector10& q_out, bool flag = false);

    // 0 reachable and regular, 1 reachable near a singularity, 2 unreachable or singular.
    int checkTargetType(const Vector10& q_near, const Vector6& target, bool continuous,
                        Vector10& q_out, bool allowFlip = false);

    static double DealJoint(const double& ref, const double& value);
    static double DealJointExceedLimit(const double& ref, const double& upper,
                                       const double& lower, const double& value);

    // Shared by all instances: [stop, warning]; mm, deg, deg.
    static std::atomic<double> shoulder_singular_lim[2];
    static std::atomic<double> elbow_singular_lim[2];
    static std::atomic<double> wrist_singular_lim[2];

private:
    struct Candidate {
        double theta[common::kArmJoints];
        bool valid;
        int singular;
    };
    int solve(const Vector10& q_near, const double* rotation, const double* position,
              bool continuous, bool allowFlip, bool keepConfiguration, int configuration,
              bool configurationForm, Vector10& q_out);
    // solve of the main form without flips allowed or the configuration
    // kept, its flags fixed in its own copy.
    int solveNearest(const Vector10& q_near, const double* rotation, const double* position,
                     bool continuous, Vector10& q_out);
    // The body of both.
    int solveWith(const Vector10& q_near, const double* rotation, const double* position,
                  bool continuous, bool allowFlip, bool keepConfiguration, int configuration,
                  bool configurationForm, Vector10& q_out);

    // What the closed form reads of the chain (joint limits, nominal theta
    // offsets, nominal lengths in mm), taken again only after the chain has
    // changed. Needs six segments.
    struct NominalArm {
        std::uint64_t revision = 0;
        // Limits of every joint the chain's own limit check reads.
        unsigned int limitedJoints;
        double upper[kMaxJoints], lower[kMaxJoints];
        detail::ClosedFormJoints joints;
        // Its lengths; the target's part is the last call's.
        detail::ClosedFormGeometry geometry;
        // The nominal rows have exactly the shape the closed form assumes
        // (six revolute joints, twists 0, -pi/2, 0, 0, pi/2, -pi/2, no
        // other lengths): the flange position of a candidate then follows
        // from its angles without the forward kinematics.
        bool exactShape;
    };
    // Inline: mostly the chain is unchanged, which one comparison tells.
    NominalArm& nominalArm() { return arm.revision == chain.revision() ? arm : rereadArm(); }
    NominalArm& rereadArm();

    // Kept between calls for its link-twist caches only; it reads the chain
    // afresh on every call.
    ChainFKSolverPos fk;
    NominalArm arm;
    // 1 - |cos| of the elbow stop limit, and the limit (deg) it belongs to:
    // the process-wide limit rarely changes between calls.
    double elbowBand = 0.0;
    double elbowBandOf = std::numeric_limits<double>::quiet_NaN();
    std::int32_t singularityType;
};

}  // namespace kdl
}  // namespace v
