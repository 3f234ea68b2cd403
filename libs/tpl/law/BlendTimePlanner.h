#pragma once
// Law 10: a one-axis profile that leaves a start state and reaches an end
// state in exactly the requested duration (corner blends).
#include <cstdint>

#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

// Entries of the law-10 parameter block.
enum BlendTimeEntry : int {
    BT_TS = 0,
    BT_T1 = 1,
    BT_T4 = 4,
    BT_T7 = 7,
    BT_TE = 8,
    BT_TALL = 9,
    BT_JS = 10,
    BT_JE = 11,
    BT_J1 = 12,
    BT_A2 = 13,
    BT_J3 = 14,
    BT_VC = 15,
    BT_J5 = 16,
    BT_A6 = 17,
    BT_J7 = 18,
};

class BlendTimePlanner : public AbstractPlanner {
public:
    enum SpeedType : int32_t {
        SPEED_NONE = 0,
        SPEED_THROUGH_STANDSTILL = 1,
        SPEED_BELOW_BOTH = 2,
        SPEED_BETWEEN = 3,
        SPEED_ABOVE_BOTH = 4,
        SPEED_AT_VMAX = 5,
        SPEED_OPPOSITE_FALLBACK = 6,
    };
    enum Shape : int { TRAP_TRAP = 0, TRI_TRAP = 1, TRAP_TRI = 2, TRI_TRI = 3 };

    BlendTimePlanner();
    ~BlendTimePlanner() override = default;

    void reset() override;
    int execute() override;

    int executeBlendTimePlanner(double v0, double v1, double vmax, double amax, double jmax, double T, double D);
    void speedTypeDecisionTree(double v0, double v1, double vmax, double amax, double T, double D, double& J,
                               SpeedType& type);
    int accTypeDecisionTree(double v0, double v1, double vc, double vmax, double amax, double J);

    int speedType1TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType1TriTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType1TrapTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType1TriTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType2TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType2TriTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType2TrapTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType2TriTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType3TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType3TriTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType3TrapTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType3TriTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType4TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType4TriTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType4TrapTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType4TriTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType5TrapTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType5TriTrap(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType5TrapTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);
    int speedType5TriTri(double v0, double v1, double vmax, double amax, double& J, double T, double D);

    int calcJmBasedOnTime(double v0, double v1, double vc, double T, double tau1, double tau2, double& J1,
                          double& J2, double& T1, double& T2, double& T3, double& T4, double& T5, double& T6,
                          double& T7);

    SpeedType getSpeedType() const { return speed_type_; }
    void getCandidate(int shape, SingleMotionOutput* out, bool* valid) const;

private:
    enum Relaxed { NO_RELAX, RELAX_T4_NONNEG, RELAX_T4_POS };
    // How a root of a shape solver becomes a candidate cruise speed vc and
    // jerk, and which candidates the solver keeps.
    enum Cruise { CRUISE_ROOT, CRUISE_ZERO, CRUISE_VMAX, CRUISE_FROM_START, CRUISE_FROM_END };
    enum JerkFrom { JERK_GIVEN, JERK_ROOT, JERK_START_GAP, JERK_END_GAP, JERK_START_GAP_SIGNED, JERK_END_GAP_SIGNED };
    enum RootCheck { ROOT_ANY, ROOT_POSITIVE, ROOT_NON_NEGATIVE };
    enum Region { REGION_ANY, REGION_BELOW_BOTH, REGION_BETWEEN, REGION_ABOVE_BOTH, REGION_ABOVE_BOTH_BELOW_VMAX };
    struct Candidate {
        Cruise cruise;
        // Ramps: vc = end speed +- J*root^2; +1 rising, -1 falling, 0 towards
        // the other end speed.
        double rampSign;
        JerkFrom jerk;
        RootCheck root;
        bool positiveJerk;
        Region region;
    };
    struct SolverRule {
        int speedType;
        int shape;
        Relaxed relaxed;
        double distTol;
        int32_t code;
        Candidate candidate;
    };
    static const SolverRule kShapeRules[5][4];

    // Maps a root to (vc, jerk); false when the rule does not keep it.
    static bool candidateOf(const Candidate& c, double root, double v0, double v1, double vmax, double J,
                            double& vc, double& jerk);
    int runShapeSolver(int speedType, int shape, double v0, double v1, double vmax, double amax, double& J,
                       double T, double D);
    int runSolver(const SolverRule& rule, const double* roots, int n, double v0, double v1, double vmax,
                  double amax, double& J, double T, double D);
    void profileFor(int shape, double v0, double v1, double vc, double a, double J, double T, double d[8]) const;
    void writeExact(const SolverRule& rule, double v0, double v1, double vc, double a, double J, const double d[8]);
    void writeRelaxed(const SolverRule& rule, double v0, double v1, double vc, double T, const double d[8]);
    void cubicFallback(double v0, double v1, double T, double D);
    static int quadraticRoots(double a, double b, double c, double r[5]);
    static int quarticRoots(double a, double b, double c, double d, double e, double r[5]);
    static int quinticRoots(const double c[6], double r[5]);
    // The candidate roots of the triangular-then-trapezoidal shape of speed
    // type 1, 2, 4 or 5 (none for another type). The
    // trapezoidal-then-triangular shape is its mirror in time: the same
    // roots with the start and end speeds exchanged.
    static int triTrapRoots(int speedType, double v0, double v1, double vmax, double a, double J, double T, double D,
                            double r[5]);
    // Solves the triangular-then-trapezoidal shape (TRI_TRAP) or its mirror
    // (TRAP_TRI) of one of those speed types.
    int solveTriTrapShape(int speedType, int shape, double v0, double v1, double vmax, double amax, double& J,
                          double T, double D);

    SpeedType speed_type_ = SPEED_NONE;
    SingleMotionOutput candidates_[4];
    bool candidate_valid_[4] = {};
};

}  // namespace tpl
}  // namespace v
