/*
 * Holds a kinematic chain's segments, tool, payload, base and compensation, plus a DynamicsRecord
 * derived from them. The mutators change the state and then call touch(), which takes a new
 * revision stamp and rebuilds the record; a mutator that left this out would keep an old stamp on
 * changed data. nrOfSegments and nrOfJoints move together with the segment vector. The limit
 * checks and getters leave the chain as it is.
 */
#include "kdl/Chain.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "kdl/LinkMath.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"

namespace v {
namespace kdl {

namespace {

// Rows of Matrix74 and Vector7; the table getters and setters pass over segments beyond the
// seventh.
constexpr unsigned int kTableRows = 7;

// Into [-pi, pi]; both ends stay as they are and +-2pi becomes 0.
void wrapToPi(double& x) {
    if (x > mbl::PIx2 || x < -mbl::PIx2) {
        const double turns = x / mbl::PIx2;
        if (std::fabs(turns) < 2147483647.0) {
            // The cast truncates towards zero, so what remains is within one turn and a single
            // correction below suffices: 10 gives n = 1 and 3.717, then -2.566.
            const std::int32_t n = static_cast<std::int32_t>(turns);
            x = x - n * (mbl::PI + mbl::PI);
        } else {
            // Beyond the turn count of a 32-bit integer: same result, no overflow.
            x = std::fmod(x, mbl::PIx2);
        }
    }
    if (x < -mbl::PI) {
        x = x + mbl::PIx2;
    } else if (x > mbl::PI) {
        x = x - mbl::PIx2;
    }
}

bool outside(const Joint& j, double value) {
    // Written as a negation so that NaN, for which both comparisons are false, counts as outside.
    // The limits themselves are inside.
    return !(value >= j.lowerLimit && value <= j.upperLimit);
}

// Process-wide, so that no two states of any chains share a stamp; 0 is
// never handed out and serves the solvers as "nothing built yet".
std::uint64_t nextRevision() {
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the old value, so the first stamp is 1. Relaxed order is enough, as only
    // uniqueness matters and no other data are published through the counter.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Chain::Chain()
    : nrOfJoints(0),
      nrOfSegments(0),
      toolParam(),
      payloadParam(),
      compensation(),
      base(LinkDyParam::Zero()),
      isCompensate(false),
      chainType(SixAxis),
      revisionStamp(0),
      dynamics() {
    touch();
}

// Delegates to the default constructor because copyFrom appends and needs a chain with no segments
// and zero counts.
Chain::Chain(const Chain& other) : Chain() { copyFrom(other); }

Chain& Chain::operator=(const Chain& other) {
    // Without this test, self-assignment would clear the segments before copying them.
    if (this == &other) return *this;
    clearSegment();
    copyFrom(other);
    return *this;
}

Chain::~Chain() = default;

void Chain::copyFrom(const Chain& other) {
    segments.reserve(other.nrOfSegments);
    for (unsigned int i = 0; i < other.nrOfSegments; ++i) addSegment(other.segments[i]);
    base = other.base;
    tcp = other.tcp;
    toolParam = other.toolParam;
    payloadParam = other.payloadParam;
    compensation = other.compensation;
    isCompensate = other.isCompensate;
    chainType = other.chainType;
    flangeToWrist = other.flangeToWrist;
    // The addSegment calls above rebuilt the record with the old tool and payload, so it is built
    // again here. The copy gets a stamp of its own, not other's.
    touch();
}

// Fills all kMaxJoints slots: those past the last segment, or whose linkParams call fails, become
// Identity with zero angles. Reads segments, counts, tool, payload and tcp, so these have to be
// set before the call.
void Chain::touch() {
    revisionStamp = nextRevision();
    DynamicsRecord& d = dynamics;
    for (unsigned int j = 0; j < kMaxJoints; ++j) {
        detail::LinkParams lp;
        if (j < nrOfSegments && detail::linkParams(segments[j], false, 0.0, lp)) {
            detail::twistRotation(lp.alpha, lp.beta, d.twist[j]);
            d.theta0[j] = lp.theta;
            d.kind[j] = segments[j].joint.type == Joint::Revolute ? DynamicsRecord::Revolute
                                                                  : DynamicsRecord::Prismatic;
        } else {
            detail::twistRotation(0.0, 0.0, d.twist[j]);
            d.theta0[j] = 0.0;
            d.kind[j] = DynamicsRecord::Identity;
        }
    }
    // The payload's centre of mass is given in the TCP frame.
    d.loadMass = toolParam.mass + payloadParam.mass;
    d.loadCog = Vector3();
    // Keeps the division below away from a zero mass; with a smaller load loadCog stays at its
    // default.
    if (d.loadMass > 1e-4) {
        const mbl::Rotation RT = mbl::Rotation::fromRPY(tcp[3], tcp[4], tcp[5], mbl::XYZ_FIXED);
        const Vector3 pP = RT.matrix * payloadParam.cog + Vector3{tcp[0], tcp[1], tcp[2]};
        // Mass-weighted mean in the tool's frame. With tool mass 2 at z 0.05, payload mass 3 at z
        // 0.02 and an unrotated tcp at z 0.1, the payload lies at 0.12 and the result is (0.1 +
        // 0.36) / 5 = 0.092.
        d.loadCog = (1.0 / d.loadMass) * (toolParam.mass * toolParam.cog + payloadParam.mass * pP);
    }
    const auto finite = [](const double* v, int count) {
        for (int k = 0; k < count; ++k)
            if (!std::isfinite(v[k])) return false;
        return true;
    };
    bool links = finite(d.loadCog.data(), 3);
    for (unsigned int j = 0; j < nrOfSegments && links; ++j) {
        const LinkDyParam& p = segments[j].linkParam;
        links = finite(p.length.data(), 3) && finite(p.cog.data(), 3) && finite(p.tensor.data(), 9);
    }
    // Only records the result: a chain with NaN or infinite values is still accepted.
    d.finiteLinks = links;
}

void Chain::addSegment(const Segment& s) {
    segments.push_back(s);
    ++nrOfSegments;
    ++nrOfJoints;
    touch();
}

void Chain::addChain(const Chain& other) {
    // Copy the count first: other may be this chain.
    const unsigned int n = other.nrOfSegments;
    segments.reserve(nrOfSegments + n);
    // The temporary copy keeps the argument independent of the vector it is appended to when other
    // is this chain.
    for (unsigned int i = 0; i < n; ++i) addSegment(Segment(other.segments[i]));
}

// Later segments move down by one, so indices held by callers shift. An index out of range removes
// nothing but still draws a new stamp, as in updateSegment and UpdateLimit.
void Chain::deleteSegment(unsigned int index) {
    if (index < nrOfSegments) {
        segments.erase(segments.begin() + index);
        --nrOfSegments;
        --nrOfJoints;
    }
    touch();
}

void Chain::clearSegment() {
    segments.clear();
    nrOfSegments = 0;
    nrOfJoints = 0;
    touch();
}

void Chain::updateSegment(const Segment& s, unsigned int index) {
    if (index < nrOfSegments) segments[index] = s;
    touch();
}

Matrix74 Chain::getDH() const {
    Matrix74 t;
    // Rows without a segment keep what Matrix74's default constructor gives.
    for (unsigned int k = 0; k < nrOfSegments && k < kTableRows; ++k)
        for (int c = 0; c < 4; ++c) t(k, c) = segments[k].DH[c];
    return t;
}

Matrix74 Chain::getDH_0() const {
    Matrix74 t;
    for (unsigned int k = 0; k < nrOfSegments && k < kTableRows; ++k)
        for (int c = 0; c < 4; ++c) t(k, c) = segments[k].DH_0[c];
    return t;
}

// Nominal values go to DH_0 and current ones to DH; both tables are replaced together.
void Chain::setDH(const Matrix74& nominal, const Matrix74& current) {
    for (unsigned int k = 0; k < nrOfSegments && k < kTableRows; ++k)
        for (int c = 0; c < 4; ++c) {
            segments[k].DH_0[c] = nominal(k, c);
            segments[k].DH[c] = current(k, c);
        }
    touch();
}

Vector7 Chain::getBeta() const {
    Vector7 b;
    for (unsigned int k = 0; k < nrOfSegments && k < kTableRows; ++k) b[k] = segments[k].beta;
    return b;
}

Vector7 Chain::getBeta0() const {
    Vector7 b;
    for (unsigned int k = 0; k < nrOfSegments && k < kTableRows; ++k) b[k] = segments[k].beta0;
    return b;
}

void Chain::setBeta(const Vector7& nominal, const Vector7& current) {
    for (unsigned int k = 0; k < nrOfSegments && k < kTableRows; ++k) {
        segments[k].beta0 = nominal[k];
        segments[k].beta = current[k];
    }
    touch();
}

// Tests q as given, whereas the overload for a non-const q wraps it first. With limits of -pi and
// pi, 4.0 is outside here but becomes -2.283 there and passes.
bool Chain::isExceedLimit(const Vector10& q) const {
    for (unsigned int k = 0; k < nrOfJoints && k < kMaxJoints; ++k)
        if (outside(segments[k].joint, q[k])) return true;
    return false;
}

bool Chain::isExceedLimit(Vector10& q) {
    for (unsigned int k = 0; k < nrOfJoints && k < kMaxJoints; ++k) {
        wrapToPi(q[k]);
        // Returns at the first joint outside, so the joints after it are left unwrapped.
        if (outside(segments[k].joint, q[k])) return true;
    }
    return false;
}

// Upper comes before lower. If they are swapped, no value lies within the limits.
void Chain::UpdateLimit(unsigned int index, double upper, double lower) {
    if (index < nrOfSegments) {
        segments[index].joint.upperLimit = upper;
        segments[index].joint.lowerLimit = lower;
    }
    touch();
}

void Chain::UpdateTcp(const Vector6& tcp_, const RigidBodyDyParam& tool,
                      const RigidBodyDyParam& payload) {
    tcp = tcp_;
    toolParam = tool;
    payloadParam = payload;
    // One call after all three are stored, since the combined centre of mass depends on each of
    // them.
    touch();
}

void Chain::GetTcp(Vector6& tcp_, RigidBodyDyParam& tool, RigidBodyDyParam& payload) const {
    tcp_ = tcp;
    tool = toolParam;
    payload = payloadParam;
}

void Chain::SetCompensationPara(const Compensation& c) {
    compensation = c;
    touch();
}
Chain::Compensation Chain::GetCompensationPara() const { return compensation; }
void Chain::SetIsCompensate(bool on) {
    isCompensate = on;
    // The record does not depend on this flag, but the new stamp still marks the chain as changed.
    touch();
}

void Chain::updateBase(const LinkDyParam& p) {
    base = p;
    touch();
}
const LinkDyParam& Chain::getBase() const { return base; }
void Chain::setFlangeToWristLength(Vector4 v) {
    flangeToWrist = v;
    touch();
}
Vector4 Chain::getFlangeToWristLength() const { return flangeToWrist; }
void Chain::setChainType(ChainType t) {
    chainType = t;
    touch();
}

}  // namespace kdl
}  // namespace v
