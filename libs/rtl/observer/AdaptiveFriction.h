#pragma once
// Online identification of two correction factors per arm joint for the
// nominal joint friction model: one for the Coulomb term, one for the
// viscous terms. The factors depend on joint temperature, so each joint has
// a table of temperature bins. A shared four-parameter model of the torque
// residual common to all joints is fitted first; each joint's two factors
// are fitted to what it leaves over. Nominal model per joint, with v in
// deg/s, s a smoothed sign of v and k the viscous temperature factor:
//   Fc s  +  s (Fv |v| + Fvv v^2 + Fvvv |v^3|) k
// and the corrected torque is fc x Coulomb part + fv x viscous part.
//
// Threads: the arm cycle owns the identifier and makes every call except
// init and getParams (setAdaptiveInputs, execute, getFactor, setParams,
// getOffsetTorq, getTheta, search and the other getters), one thread at a
// time. init may come from any thread (model build, dynamic-calibration
// RPC): it posts the new coefficients and limits, and the arm cycle takes
// them over at its next call, so it never waits for the poster. getParams
// may come from any thread (the info-record writer): it reads the bins that
// the arm cycle publishes after every change, and sees a posted init as
// already applied.
//
// Ownership: bins, estimators and hand-over blocks are allocated at
// construction; no later call allocates, locks or throws.
#include <atomic>
#include <cstdint>
#include <vector>

#include "mbl/Matrix.h"
#include "rtl/observer/RLSF.h"
#include "rtl/observer/SeqlockBlock.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

// One temperature bin of one joint.
struct AdaptiveFrictionParam {
    double fcFactor = 0.0;
    double fvFactor = 0.0;
    bool identified = false;     // identified in this run of the process
    double storedVelocity = 0.0; // highest speed (deg/s) covered when stored or loaded
    double maxVelocity = 0.0;    // highest speed (deg/s) seen in the bin while identifying
};

// One sample of the six joints.
struct AdaptiveFrictionInputs {
    bool enable[common::kArmJoints] = {};
    double velocity[common::kArmJoints] = {};            // deg/s
    double commandAcceleration[common::kArmJoints] = {}; // deg/s2
    double velocitySign[common::kArmJoints] = {};        // smoothed sign of velocity, -1 .. 1
    double viscousScale[common::kArmJoints] = {};        // temperature factor of the viscous part
    double measuredTerm[common::kArmJoints] = {};        // measured torque side (includes nominal friction)
    double dynamicTerm[common::kArmJoints] = {};         // model torque side
    double temperature[common::kArmJoints] = {};         // as the drive reports it
    double frictionTerm[common::kArmJoints] = {};        // nominal friction torque
    double commonRegressor[4][common::kArmJoints] = {};  // [k][joint]: the shared model's regressor
};

class AdaptiveFriction {
public:
    using Vector6 = v::mbl::Vector6;
    using Vector2 = v::mbl::Vector2;

    static constexpr int kJoints = v::common::kArmJoints;
    // getTheta index of the shared estimate.
    static constexpr int kSharedModel = 7;
    static constexpr int kSharedParams = 4;
    static constexpr double kForgetting = 0.9999;
    // Minimum commanded acceleration (deg/s2) of an exciting sample.
    static constexpr double kAccelThreshold = 1.0;
    // A factor change above this counts as a jump.
    static constexpr double kJumpTolerance = 0.2;
    // Shared estimate: change of its first value that still counts as stable.
    static constexpr double kSharedSettleTolerance = 0.01;
    // Stable shared steps needed before any bin is stored (and its cap).
    static constexpr int kSharedStableSteps = 100;
    // Stable joint steps needed before a bin is stored; the count is held
    // one below, so that every further stable step stores again.
    static constexpr int kJointStableSteps = 16;
    // Nominal coefficients closer to 0 count as missing.
    static constexpr double kMinCoefficient = 1e-20;
    // Initial covariance of the estimated entries.
    static constexpr double kInitialCovariance = 10.0;
    // Under forgetting an unexcited direction grows its covariance without
    // bound; above this diagonal value a step is taken without forgetting.
    static constexpr double kCovarianceCeiling = 1e4;

    // binCount below 1 is taken as 1.
    AdaptiveFriction(unsigned binCount, double tempMin, double tempMax, double velThreshold,
                     const Vector6& maxSpeed);

    // Nominal coefficients, acceptance limits of fc and fv, and the share of
    // maxSpeed above which a bin may be stored. Resets estimators and bins.
    void init(const Vector6& Fc, const Vector6& Fv, const Vector6& Fvv, const Vector6& Fvvv,
              const Vector6& fcLow, const Vector6& fcHigh, const Vector6& fvLow, const Vector6& fvHigh,
              const Vector6& velRatio);

    void setAdaptiveInputs(const AdaptiveFrictionInputs& in);
    // One identification step on the last inputs; the value returned has
    // no meaning.
    double execute();

    // Factors (fc, fv) to apply now for a joint at this temperature and
    // velocity (deg/s). A joint outside 0..5 returns false and leaves
    // factors alone; a non-finite temperature gives (1, 1).
    bool getFactor(double temperature, double velocity, int joint, Vector2& factors);
    // Writes the bin of the temperature from persisted data (tempMin <= T <
    // tempMax); false when nothing was written (out of range, bad joint,
    // non-finite values).
    bool setParams(double temperature, const Vector2& factors, double storedVelocity, int joint);
    // Any thread. Factors and stored velocity of the temperature's bin with
    // the neighbour interpolation of getFactor, without speed blend and
    // limit check. False for a joint outside 0..5.
    bool getParams(double temperature, int joint, Vector2& factors, double& storedVelocity) const;
    // Corrected friction torque for the last inputs, without the viscous
    // temperature factor; 0 for a joint outside 0..5.
    double getOffsetTorq(int joint);

    void getsum(unsigned& count) const { count = binCount; }
    const Vector6& getFc() const { return nominalFc; }
    const Vector6& getFv() const { return nominalFv; }
    const Vector6& getFvv() const { return nominalFvv; }
    const Vector6& getFvvv() const { return nominalFvvv; }
    // Acceptance limits and storing speed share of the last applied init.
    const Vector6& getFcLimitLow() const { return fcLimitLow; }
    const Vector6& getFcLimitHigh() const { return fcLimitHigh; }
    const Vector6& getFvLimitLow() const { return fvLimitLow; }
    const Vector6& getFvLimitHigh() const { return fvLimitHigh; }
    const Vector6& getVelRatio() const { return velRatio; }
    // Joint estimate for 0..5, the shared estimate for kSharedModel; false
    // otherwise.
    bool getTheta(int joint, RLSF::Vector& theta);
    // Walks from bin start + step by step to the first identified bin in
    // the table; true when its factors differ by more than kJumpTolerance
    // from the bin one step back. index gets the bin reached, or -1 /
    // binCount when the walk left the table below / above. A step of 0 or a
    // bad joint returns false with index = start.
    bool search(int start, int step, int joint, int& index) const;

    // Bin of a temperature (0 also for a non-finite one).
    int binIndex(double temperature) const;
    // The arm cycle's view of a bin, for tests and diagnosis.
    const AdaptiveFrictionParam& bin(int joint, int index) const { return bins[joint][index]; }
    int getStableCount(int joint) const { return stableCount[joint]; }
    int getCommonStableCount() const { return commonStableCount; }
    const RLSF::Covariance& getCovariance(int joint) const {
        return joint == kSharedModel ? commonRls.getCovariance() : jointRls[joint].getCovariance();
    }

private:
    // Init request layout: nine 6-vectors.
    static constexpr int kInitValues = 9 * kJoints;
    // Published bin layout: fc, fv, storedVelocity, identified.
    static constexpr int kPublishedPerBin = 4;

    // False while a posted init could not be taken over yet.
    bool applyPendingInit();
    bool sampleValid(int joint) const;
    void applyInit(const double* request);
    void publishBin(int joint, int index);
    void publishAll();
    bool plausible(int joint, double fc, double fv) const;
    double forgettingFor(const RLSF& rls) const;

    AdaptiveFrictionInputs inputs;
    std::vector<AdaptiveFrictionParam> bins[kJoints];
    unsigned binCount;
    double tempMax;
    double tempMin;
    double velThreshold;

    Vector6 maxSpeed;
    Vector6 nominalFc;
    Vector6 nominalFv;
    Vector6 nominalFvv;
    Vector6 nominalFvvv;
    Vector6 fcLimitLow;
    Vector6 fcLimitHigh;
    Vector6 fvLimitLow;
    Vector6 fvLimitHigh;
    Vector6 velRatio;

    RLSF jointRls[kJoints];
    RLSF::Vector jointTheta[kJoints];
    int stableCount[kJoints];
    double fcReference[kJoints];

    RLSF commonRls;
    RLSF::Vector commonTheta;
    RLSF::Vector commonThetaPrev;
    int commonStableCount;

    // The last lookup of each joint's table for getFactor: the bin it was
    // for and what it gave. A lookup depends only on the table and the bin,
    // so it holds until a bin of the table is written (store, setParams,
    // init); the arm cycle asks for the same bin tick after tick.
    struct Lookup {
        bool valid = false;
        int bin = 0;
        double fc = 1.0;
        double fv = 1.0;
        double storedVelocity = 0.0;
    };
    Lookup lookups[kJoints];

    // Hand-over: init requests in, bins out.
    SeqlockBlock initRequest;
    double initScratch[kInitValues];
    std::uint64_t appliedInit;
    bool initialised;
    std::atomic<std::uint64_t> publishedInit;
    SeqlockBlock published;
};

}  // namespace rtl
}  // namespace v
