/*
 * Learns per-joint friction correction factors during motion and keeps them in temperature bins.
 * Each cycle setAdaptiveInputs stores a sample; execute then fits a model shared by all joints,
 * fits two factors per joint on what remains, and writes them to the current bin once both fits
 * have settled. getFactor reads the live bins for the arm cycle, while getParams reads a published
 * copy that is refreshed after bin changes. A new init is only posted, and takes effect when a
 * later arm-cycle call applies it.
 */
#include "rtl/observer/AdaptiveFriction.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace v {
namespace rtl {

namespace {

// What the lookups need of one bin; read either from the arm cycle's own
// table or from the published copy.
struct BinView {
    double fc;
    double fv;
    double storedVelocity;
    bool identified;
};

bool jumps(const BinView& a, const BinView& b, double tolerance) {
    return std::fabs(a.fc - b.fc) > tolerance || std::fabs(a.fv - b.fv) > tolerance;
}

// Walks from start to the nearest identified bin and tells whether its factors jump against the
// bin passed just before it, not against start. From 4 with step +1 and bin 7 the first
// identified, it compares 7 with 6 and sets index to 7. With none found, index is count or -1 and
// the result is false.
template <class BinAt>
bool searchBins(const BinAt& at, int count, int start, int step, int& index) {
    index = start;
    if (step == 0) return false;
    // Wide enough that no start or step can overflow.
    long long k = static_cast<long long>(start) + step;
    while (k >= 0 && k < count && !at(static_cast<int>(k)).identified) k += step;
    const long long back = k - step;
    const bool inside = k >= 0 && k < count;
    index = inside ? static_cast<int>(k) : (k < 0 ? -1 : count);
    if (!inside || back < 0 || back >= count) return false;
    return jumps(at(static_cast<int>(k)), at(static_cast<int>(back)), AdaptiveFriction::kJumpTolerance);
}

// Factors and stored velocity of bin b: its own when identified or when no
// identified neighbour marks a jump; otherwise interpolated over the bin
// index between the nearest identified bins (nominal (1, 1) and 0 beyond
// the table).
template <class BinAt>
BinView lookupBins(const BinAt& at, int count, int b) {
    const BinView own = at(b);
    if (own.identified) return own;
    int hi = 0;
    int lo = 0;
    const bool jumpHi = searchBins(at, count, b, +1, hi);
    const bool jumpLo = searchBins(at, count, b, -1, lo);
    if (!jumpHi && !jumpLo) return own;
    const BinView beyond{1.0, 1.0, 0.0, false};
    const BinView high = hi < count ? at(hi) : beyond;
    const BinView low = lo >= 0 ? at(lo) : beyond;
    const int hiIndex = hi < count ? hi : count;
    const int loIndex = lo >= 0 ? lo : 0;
    // The high index is at least b + 1 and the low one at most b, so the divisor is positive. If
    // bin 8 alone is identified, its fc of 1.4 counts as a jump and b is 4, the low end is the
    // nominal 1.0 at index 0: t = 4 / 8 and fc = 1.2.
    const double t = static_cast<double>(b - loIndex) / static_cast<double>(hiIndex - loIndex);
    return {low.fc + t * (high.fc - low.fc), low.fv + t * (high.fv - low.fv),
            low.storedVelocity + t * (high.storedVelocity - low.storedVelocity), false};
}

// Gives a magnitude without direction; callers multiply by the velocity sign. Coefficients 2, 1
// and 0.5 at v = -2 give 4 + 4 + 4 = 12.
double viscousShape(double fv, double fvv, double fvvv, double v) {
    const double a = std::fabs(v);
    return fv * a + fvv * v * v + fvvv * a * a * a;
}

}  // namespace

// At least one bin is kept, so binIndex has a last bin to clamp to. Until an init has been
// applied, execute does nothing and getFactor answers 1.0.
AdaptiveFriction::AdaptiveFriction(unsigned count, double minTemp, double maxTemp, double threshold,
                                   const Vector6& speedLimit)
    : inputs(),
      binCount(count < 1 ? 1 : count),
      tempMax(maxTemp),
      tempMin(minTemp),
      velThreshold(threshold),
      maxSpeed(speedLimit),
      stableCount{},
      fcReference{},
      commonStableCount(0),
      initRequest(kInitValues),
      initScratch{},
      appliedInit(0),
      initialised(false),
      publishedInit(0),
      published(static_cast<std::size_t>(kJoints) * binCount * kPublishedPerBin) {
    for (auto& joint : bins) joint.assign(binCount, AdaptiveFrictionParam());
}

void AdaptiveFriction::init(const Vector6& Fc, const Vector6& Fv, const Vector6& Fvv, const Vector6& Fvvv,
                            const Vector6& fcLow, const Vector6& fcHigh, const Vector6& fvLow,
                            const Vector6& fvHigh, const Vector6& ratio) {
    // The values travel as one flat run, so this order must match the list in applyInit.
    const Vector6* vectors[] = {&Fc, &Fv, &Fvv, &Fvvv, &fcLow, &fcHigh, &fvLow, &fvHigh, &ratio};
    initRequest.beginWrite();
    int k = 0;
    for (const Vector6* vec : vectors)
        for (int i = 0; i < kJoints; ++i) initRequest.set(k++, (*vec)[i]);
    initRequest.endWrite();
}

// True means nothing is pending or the request was applied. False means no consistent copy could
// be read; the old state stays and the next call tries again.
bool AdaptiveFriction::applyPendingInit() {
    if (initRequest.version() == appliedInit) return true;
    std::uint64_t version = 0;
    if (!initRequest.tryRead(initScratch, &version)) return false;
    applyInit(initScratch);
    appliedInit = version;
    // The table goes out before its version. Reversed, getParams could see the new version and
    // still read bins from before the init.
    publishAll();
    publishedInit.store(version, std::memory_order_release);
    return true;
}

void AdaptiveFriction::applyInit(const double* request) {
    Vector6* vectors[] = {&nominalFc, &nominalFv, &nominalFvv, &nominalFvvv, &fcLimitLow,
                        &fcLimitHigh, &fvLimitLow, &fvLimitHigh, &velRatio};
    int k = 0;
    for (Vector6* vec : vectors)
        for (int i = 0; i < kJoints; ++i) (*vec)[i] = request[k++];

    RLSF::Covariance shared;
    for (int i = 0; i < kSharedParams; ++i) shared(i, i) = kInitialCovariance;
    commonRls.init(shared);
    commonTheta.setZero();
    commonThetaPrev.setZero();
    commonStableCount = 0;

    RLSF::Covariance joint;
    joint(0, 0) = kInitialCovariance;
    joint(1, 1) = kInitialCovariance;
    for (int i = 0; i < kJoints; ++i) {
        jointRls[i].init(joint);
        jointTheta[i].setZero();
        // Both factors start at the nominal 1.0, and fcReference matches, so the first small
        // change does not count as a jump.
        jointTheta[i][0] = 1.0;
        jointTheta[i][1] = 1.0;
        stableCount[i] = 0;
        fcReference[i] = 1.0;
        for (auto& b : bins[i]) {
            b.fcFactor = 1.0;
            b.fvFactor = 1.0;
            b.identified = false;
            b.storedVelocity = 0.0;
            b.maxVelocity = 0.0;
        }
        lookups[i].valid = false;
    }
    initialised = true;
}

// Slots run joint by joint, then bin by bin: with 10 bins of four values, joint 2 bin 3 starts at
// (2 * 10 + 3) * 4 = 92. publishAll and getParams depend on the same layout.
void AdaptiveFriction::publishBin(int joint, int index) {
    const AdaptiveFrictionParam& b = bins[joint][index];
    const std::size_t at = (static_cast<std::size_t>(joint) * binCount + index) * kPublishedPerBin;
    published.beginWrite();
    published.set(at, b.fcFactor);
    published.set(at + 1, b.fvFactor);
    published.set(at + 2, b.storedVelocity);
    published.set(at + 3, b.identified ? 1.0 : 0.0);
    published.endWrite();
}

void AdaptiveFriction::publishAll() {
    published.beginWrite();
    std::size_t at = 0;
    for (const auto& joint : bins)
        for (const AdaptiveFrictionParam& b : joint) {
            published.set(at++, b.fcFactor);
            published.set(at++, b.fvFactor);
            published.set(at++, b.storedVelocity);
            published.set(at++, b.identified ? 1.0 : 0.0);
        }
    published.endWrite();
}

void AdaptiveFriction::setAdaptiveInputs(const AdaptiveFrictionInputs& in) {
    applyPendingInit();
    inputs = in;
}

// With limits 0 and 50 and 10 bins, a temperature of 23 gives 4.6 and so bin 4.
int AdaptiveFriction::binIndex(double temperature) const {
    const int last = static_cast<int>(binCount) - 1;
    // Negated so that NaN also lands in bin 0. With equal limits this return and the next take
    // every temperature, so the division by their difference is not reached.
    if (!(temperature > tempMin)) return 0;
    if (temperature >= tempMax) return last;
    const int k = static_cast<int>((temperature - tempMin) / (tempMax - tempMin) * binCount);
    return std::min(std::max(k, 0), last);
}

// One non-finite value keeps the joint out of both fits for this cycle; a recursive estimate that
// has taken in NaN would carry it on.
bool AdaptiveFriction::sampleValid(int i) const {
    const AdaptiveFrictionInputs& in = inputs;
    const double values[] = {in.velocity[i],     in.commandAcceleration[i], in.velocitySign[i],
                             in.viscousScale[i], in.measuredTerm[i],        in.dynamicTerm[i],
                             in.temperature[i],  in.frictionTerm[i],        in.commonRegressor[0][i],
                             in.commonRegressor[1][i], in.commonRegressor[2][i], in.commonRegressor[3][i]};
    for (double x : values)
        if (!std::isfinite(x)) return false;
    return true;
}

// NaN fails these strict comparisons. The upper fv limit is not covered; execute tests it beside
// this call.
bool AdaptiveFriction::plausible(int joint, double fc, double fv) const {
    return fc > fcLimitLow[joint] && fc < fcLimitHigh[joint] && fv > fvLimitLow[joint];
}

// Forgetting below 1 lets the covariance grow while the motion carries little information. Past
// the ceiling, a factor of 1.0 stops that growth until updates bring it down.
double AdaptiveFriction::forgettingFor(const RLSF& rls) const {
    const RLSF::Covariance& P = rls.getCovariance();
    for (int i = 0; i < RLSF::kSize; ++i)
        if (P(i, i) > kCovarianceCeiling) return 1.0;
    return kForgetting;
}

double AdaptiveFriction::execute() {
    if (!applyPendingInit() || !initialised) return 0.0;
    if (tempMin > tempMax) return 0.0;
    // These values scale the joint regressor, where a factor on a coefficient near zero could not
    // be identified. The negated test also catches NaN.
    for (const Vector6* c : {&nominalFc, &nominalFv, &nominalFvv, &nominalFvvv})
        for (int i = 0; i < kJoints; ++i)
            if (!(std::fabs((*c)[i]) >= kMinCoefficient)) return 0.0;

    bool valid[kJoints];
    bool excited[kJoints];
    bool moving = false;
    for (int i = 0; i < kJoints; ++i) {
        valid[i] = sampleValid(i);
        const bool fast = std::fabs(inputs.velocity[i]) > velThreshold;
        const bool accelerating = std::fabs(inputs.commandAcceleration[i]) > kAccelThreshold;
        excited[i] = valid[i] && fast && accelerating;
        // Settling has to build up over unbroken excitation, so a pause restarts the count from
        // the present estimate.
        if (!excited[i]) {
            stableCount[i] = 0;
            fcReference[i] = jointTheta[i][0];
        }
        if (valid[i] && (fast || accelerating)) moving = true;
    }
    if (!moving) {
        commonStableCount = 0;
        return 0.0;
    }

    // Each valid joint adds one update to the same estimate, whatever its enable flag. The joint
    // fits subtract this shared part, so this loop has to finish first.
    for (int i = 0; i < kJoints; ++i) {
        if (!valid[i]) continue;
        RLSF::Vector phi;
        for (int k = 0; k < kSharedParams; ++k) phi[k] = inputs.commonRegressor[k][i];
        const double y = inputs.measuredTerm[i] - inputs.dynamicTerm[i] - inputs.frictionTerm[i];
        commonRls.setRecursiveValue(commonTheta, phi, y, forgettingFor(commonRls));
        commonRls.execute();
        commonTheta = commonRls.getCurTheta();
    }
    if (std::fabs(commonTheta[0] - commonThetaPrev[0]) < kSharedSettleTolerance)
        ++commonStableCount;
    else
        commonStableCount = 0;
    commonThetaPrev = commonTheta;

    for (int i = 0; i < kJoints; ++i) {
        if (!valid[i]) continue;
        const int b = binIndex(inputs.temperature[i]);
        const double v = inputs.velocity[i];
        const double speed = std::fabs(v);
        const double s = inputs.velocitySign[i];

        RLSF::Vector phi;
        // The regressor holds the nominal friction parts, so the parameters come out as factors:
        // with nominalFc 5 and sign +1, an estimate of 1.2 stands for 6.
        phi[0] = nominalFc[i] * s;
        phi[1] = s * viscousShape(nominalFv[i], nominalFvv[i], nominalFvvv[i], v) * inputs.viscousScale[i];
        double shared = 0.0;
        for (int k = 0; k < kSharedParams; ++k) shared += inputs.commonRegressor[k][i] * commonTheta[k];
        const double y = inputs.measuredTerm[i] - inputs.dynamicTerm[i] - shared;
        if (inputs.enable[i] && excited[i]) {
            jointRls[i].setRecursiveValue(jointTheta[i], phi, y, forgettingFor(jointRls[i]));
            jointRls[i].execute();
            jointTheta[i] = jointRls[i].getCurTheta();
        }
        const double fc = jointTheta[i][0];
        const double fv = jointTheta[i][1];

        AdaptiveFrictionParam& bin = bins[i][b];
        // Grows with every valid sample in the bin, fitted or not, and becomes storedVelocity when
        // the bin is written.
        bin.maxVelocity = std::max(bin.maxVelocity, speed);

        // Measured against a held reference, not the previous value, so slow drift also breaks the
        // count once it adds up to more than the tolerance.
        if (std::fabs(fc - fcReference[i]) <= kJumpTolerance) {
            ++stableCount[i];
        } else {
            fcReference[i] = fc;
            stableCount[i] = 0;
        }
        if (plausible(i, fc, fv) && fv < fvLimitHigh[i] && speed > velRatio[i] * maxSpeed[i] &&
            commonStableCount > kSharedStableSteps && stableCount[i] >= kJointStableSteps) {
            bin.fcFactor = fc;
            bin.fvFactor = fv;
            bin.identified = true;
            bin.storedVelocity = bin.maxVelocity;
            // The cached lookup may interpolate from this bin even when it was made for another,
            // so it is dropped.
            lookups[i].valid = false;
            publishBin(i, b);
        }
        // Held one short of the threshold, so the next steady sample qualifies again and refreshes
        // the bin while the counter stays bounded: with a threshold of 100 it goes 100, 99, 100.
        if (stableCount[i] > kJointStableSteps - 1) stableCount[i] = kJointStableSteps - 1;
    }
    if (commonStableCount > kSharedStableSteps) commonStableCount = kSharedStableSteps;
    return 0.0;
}

// Belongs to the arm cycle, as it may apply an init and uses the live bins and the cache. False
// means a joint out of range, with factors untouched.
bool AdaptiveFriction::getFactor(double temperature, double velocity, int joint, Vector2& factors) {
    if (joint < 0 || joint >= kJoints) return false;
    applyPendingInit();
    if (!initialised || !std::isfinite(temperature)) {
        factors[0] = 1.0;
        factors[1] = 1.0;
        return true;
    }
    const int b = binIndex(temperature);
    Lookup& last = lookups[joint];
    if (!last.valid || last.bin != b) {
        const auto& table = bins[joint];
        const auto at = [&table](int k) {
            const AdaptiveFrictionParam& p = table[k];
            return BinView{p.fcFactor, p.fvFactor, p.storedVelocity, p.identified};
        };
        const BinView f = lookupBins(at, static_cast<int>(binCount), b);
        last = Lookup{true, b, f.fc, f.fv, f.storedVelocity};
    }
    double fc = last.fc;
    double fv = last.fv;

    const double m = maxSpeed[joint];
    const double u = std::min(std::fabs(velocity), m);
    const double w = std::min(last.storedVelocity, m);
    // Factors hold in full up to the stored speed, then run straight to 1.0 at the joint's top
    // speed. With limit 2, stored speed 1, fc 1.4 and speed 1.5, fc becomes 1.4 - 0.5 * 0.4 / 1 =
    // 1.2. As u is at most m, m - w is positive here.
    if (u > w) {
        fc += (u - w) * (1.0 - fc) / (m - w);
        fv += (u - w) * (1.0 - fv) / (m - w);
    }
    // Written so that a non-finite factor also falls back to the nominal model.
    const bool inLimits = fc >= fcLimitLow[joint] && fc <= fcLimitHigh[joint] && fv >= fvLimitLow[joint] &&
                          fv <= fvLimitHigh[joint];
    factors[0] = inLimits ? fc : 1.0;
    factors[1] = inLimits ? fv : 1.0;
    return true;
}

bool AdaptiveFriction::setParams(double temperature, const Vector2& factors, double storedVelocity, int joint) {
    if (joint < 0 || joint >= kJoints) return false;
    // A pending init has to go first; applied later, it would wipe the values set here.
    applyPendingInit();
    if (!(temperature >= tempMin && temperature < tempMax)) return false;
    if (!std::isfinite(factors[0]) || !std::isfinite(factors[1]) || !std::isfinite(storedVelocity)) return false;
    const int b = binIndex(temperature);
    AdaptiveFrictionParam& bin = bins[joint][b];
    bin.fcFactor = factors[0];
    bin.fvFactor = factors[1];
    bin.storedVelocity = storedVelocity;
    // Restarts the speed record. The identified flag keeps its value, so lookupBins may still
    // interpolate over a bin that was not identified.
    bin.maxVelocity = 0.0;
    lookups[joint].valid = false;
    publishBin(joint, b);
    return true;
}

bool AdaptiveFriction::getParams(double temperature, int joint, Vector2& factors, double& storedVelocity) const {
    if (joint < 0 || joint >= kJoints) return false;
    if (publishedInit.load(std::memory_order_acquire) != initRequest.version()) {
        // A posted init resets every bin to the nominal factors.
        factors[0] = 1.0;
        factors[1] = 1.0;
        storedVelocity = 0.0;
        return true;
    }
    const int count = static_cast<int>(binCount);
    const std::size_t base = static_cast<std::size_t>(joint) * binCount * kPublishedPerBin;
    const SeqlockBlock& table = published;
    const auto at = [&table, base](int k) {
        const std::size_t p = base + static_cast<std::size_t>(k) * kPublishedPerBin;
        return BinView{table.get(p), table.get(p + 1), table.get(p + 2), table.get(p + 3) != 0.0};
    };
    const int b = binIndex(temperature);
    // Repeats the lookup until no write fell into it; an odd count marks a write in progress.
    // Half-written values cannot lead it outside the table, since bin indices are bounded by
    // count, and the outputs are set only after the check.
    for (;;) {
        const std::uint64_t begin = table.readBegin();
        if (begin & 1u) {
            std::this_thread::yield();
            continue;
        }
        const BinView f = lookupBins(at, count, b);
        if (table.readValid(begin)) {
            factors[0] = f.fc;
            factors[1] = f.fv;
            storedVelocity = f.storedVelocity;
            return true;
        }
    }
}

double AdaptiveFriction::getOffsetTorq(int joint) {
    if (joint < 0 || joint >= kJoints) return 0.0;
    Vector2 f{1.0, 1.0};
    const double v = inputs.velocity[joint];
    // Uses the temperature and velocity last stored by setAdaptiveInputs, which therefore has to
    // come first in a cycle.
    getFactor(inputs.temperature[joint], v, joint, f);
    const double s = inputs.velocitySign[joint];
    return f[0] * nominalFc[joint] * s +
           f[1] * s * viscousShape(nominalFv[joint], nominalFvv[joint], nominalFvvv[joint], v);
}

bool AdaptiveFriction::getTheta(int joint, RLSF::Vector& theta) {
    applyPendingInit();
    // Tested before the range check, so the shared model's number need not be a valid joint.
    if (joint == kSharedModel) {
        theta = commonTheta;
        return true;
    }
    if (joint < 0 || joint >= kJoints) return false;
    theta = jointTheta[joint];
    return true;
}

// Reads the live bins, not the published copy, so it belongs to the arm cycle like getFactor.
bool AdaptiveFriction::search(int start, int step, int joint, int& index) const {
    index = start;
    if (joint < 0 || joint >= kJoints) return false;
    const auto& table = bins[joint];
    const auto at = [&table](int k) {
        const AdaptiveFrictionParam& p = table[k];
        return BinView{p.fcFactor, p.fvFactor, p.storedVelocity, p.identified};
    };
    return searchBins(at, static_cast<int>(binCount), start, step, index);
}

}  // namespace rtl
}  // namespace v
