#include "kdl/ChainFkSolver.h"

#include <cmath>
#include <cstring>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

namespace {

using v::common::kCartesianAxes;

bool isRigidMatrix(const Matrix4& H) {
    return H(3, 0) == 0.0 && H(3, 1) == 0.0 && H(3, 2) == 0.0 && H(3, 3) == 1.0;
}

// The start callers mostly pass: the product onto it is the chain's own.
bool isIdentity(const Matrix4& H) {
    const double* m = H.data();
    return m[0] == 1.0 && m[5] == 1.0 && m[10] == 1.0 && m[15] == 1.0 && m[1] == 0.0 &&
           m[2] == 0.0 && m[3] == 0.0 && m[4] == 0.0 && m[6] == 0.0 && m[7] == 0.0 &&
           m[8] == 0.0 && m[9] == 0.0 && m[11] == 0.0 && m[12] == 0.0 && m[13] == 0.0 &&
           m[14] == 0.0;
}

Matrix4 toMatrix(const detail::Rigid& T) {
    Matrix4 M;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) M(i, j) = T.R[3 * j + i];
    for (int i = 0; i < 3; ++i) M(i, 3) = T.p[i];
    M(3, 3) = 1.0;
    return M;
}

// out = rows 0-5 of J v.
void firstSixRows(const Matrix10& J, const Vector10& v, Vector6& out) {
    double acc[kCartesianAxes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 10; ++j) {
        const double vj = v[j];
        const double* col = J.data() + 10 * j;
        for (int i = 0; i < kCartesianAxes; ++i) acc[i] += col[i] * vj;
    }
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = acc[i];
}

// The same for a Jacobian whose columns from `columns` on hold +0 only (as
// the chain Jacobian leaves the columns past the chain's joints). Each such
// column adds 0 * v[j] to every row: a signed zero while v[j] is finite.
// A run of signed-zero additions leaves every sum as it is except a zero
// one, which ends -0 only when the sum and every addend were -0; so the
// zeros are summed once, apart, and added to each row, which gives every
// row's bits as the full product does. A v[j] that is not finite there
// takes the full product.
void firstSixRows(const Matrix10& J, const Vector10& v, unsigned int columns, Vector6& out) {
    if (columns > 10) columns = 10;
    double tail = -0.0;
    for (unsigned int j = columns; j < 10; ++j) tail += 0.0 * v[static_cast<int>(j)];
    if (std::isnan(tail)) {
        firstSixRows(J, v, out);
        return;
    }
    double acc[kCartesianAxes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (unsigned int j = 0; j < columns; ++j) {
        const double vj = v[static_cast<int>(j)];
        const double* col = J.data() + 10 * j;
        for (int i = 0; i < kCartesianAxes; ++i) acc[i] += col[i] * vj;
    }
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = acc[i] + tail;
}

// The pitch and yaw of RPY type 0 of the rotation of T, as
// mbl::Frame::toCartVector works them out to the bit (the roll left out),
// and their sines and cosines as SolverI::pitchYaw takes them: the cosine
// of the pitch that divides the yaw's arguments is the one SinCos gives,
// std::cos's to the bit.
SolverI::PitchYaw pitchYawOf(const detail::Rigid& T) {
    constexpr double kGimbalTolerance = 1e-9;
    const double r00 = T.R[0], r10 = T.R[1], r20 = T.R[2];  // column-major
    double pitch = std::atan2(-r20, std::sqrt(r00 * r00 + r10 * r10));
    bool gimbal = true;
    if (pitch > mbl::PI_2 - kGimbalTolerance && pitch < mbl::PI_2 + kGimbalTolerance)
        pitch = mbl::PI_2;
    else if (pitch > -mbl::PI_2 - kGimbalTolerance && pitch < -mbl::PI_2 + kGimbalTolerance)
        pitch = -mbl::PI_2;
    else
        gimbal = false;
    SolverI::PitchYaw at;
    SinCos(pitch, at.sinPitch, at.cosPitch);
    // At the gimbal point the yaw is taken as 0.
    const double k = at.cosPitch;
    const double yaw = gimbal ? 0.0 : std::atan2(r10 / k, r00 / k);
    SinCos(yaw, at.sinYaw, at.cosYaw);
    return at;
}

}  // namespace

// ---------------------------------------------------------------- position

ChainFKSolverPos::ChainFKSolverPos(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain) {}

int ChainFKSolverPos::JntToCart(const Vector10& q, mbl::Frame& out, int segmentNr) {
    return compose(q, out, segmentNr, false);
}

int ChainFKSolverPos::JntToCart(const Vector10& q, Vector6& out, int segmentNr) {
    mbl::Frame f;
    const int result = compose(q, f, segmentNr, false);
    out = f.toCartVector(mbl::XYZ_FIXED);
    return result;
}

bool ChainFKSolverPos::composesLinksOnly() const {
    const unsigned int n = chain.getNrOfSegments();
    return chain.getChainType() != Chain::SevenAxisBias && !chain.GetIsCompensate() && n > 0 &&
           n <= kMaxJoints;
}

int ChainFKSolverPos::JntToCartZero(const Vector10& q, mbl::Frame& out, int segmentNr) {
    return compose(q, out, segmentNr, true);
}

int ChainFKSolverPos::JntToPositionZero(const Vector10& q, Vector3& position) {
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints) return setError(E_INPUT);
    detail::Rigid T;
    if (chain.getChainType() == Chain::SevenAxisBias) {
        detail::chainFrame(chain, n, q, true, links, T);
        appendWrist(T);
    } else if (n > 0) {
        // The last link's turn about its own z leaves its origin in place.
        detail::chainFrame(chain, n - 1, q, true, links, T);
        detail::moveByLink(T, links.links(chain, true)[n - 1], q[n - 1]);
    } else {
        T.setIdentity();
    }
    for (int i = 0; i < 3; ++i) position[i] = T.p[i];
    return setError(E_NOERROR);
}

void ChainFKSolverPos::appendWrist(detail::Rigid& T) {
    detail::composeLink(T, links.wrist(chain), 0.0);
}

int ChainFKSolverPos::compose(const Vector10& q, mbl::Frame& out, int segmentNr, bool nominal) {
    const unsigned int count = chain.getNrOfSegments();
    unsigned int n = count;
    if (segmentNr >= 0) {
        if (static_cast<unsigned int>(segmentNr) > count) return setError(E_INPUT);
        n = static_cast<unsigned int>(segmentNr);
    }
    if (n > kMaxJoints) return setError(E_INPUT);
    const bool wrist = chain.getChainType() == Chain::SevenAxisBias;

    detail::Rigid T;
    if (!nominal && chain.GetIsCompensate()) {
        if (n > 6) return setError(E_INPUT);
        const Matrix4 M = compensated(q, n);
        if (wrist) {
            detail::fromMatrix(M, T);
            appendWrist(T);
            detail::toFrame(T, out);
        } else {
            out = mbl::Frame(M);
        }
        return setError(E_NOERROR);
    }

    const Matrix4& start = out.homogeneous;
    const bool rigidStart = isRigidMatrix(start);
    if (rigidStart && isIdentity(start)) {
        detail::chainFrame(chain, n, q, nominal, links, T);
    } else {
        if (rigidStart)
            detail::fromMatrix(start, T);
        else
            T.setIdentity();
        detail::composeChain(chain, n, q, nominal, links, T);
    }
    if (wrist) appendWrist(T);
    if (rigidStart)
        detail::toFrame(T, out);
    else
        out = mbl::Frame(start * toMatrix(T));
    return setError(E_NOERROR);
}

Matrix4 ChainFKSolverPos::compensated(const Vector10& q, unsigned int n) const {
    mbl::Matrix<8, 4> dh;
    for (unsigned int k = 0; k < n; ++k) {
        const Vector4& row = chain.getSegment(k).DH;
        dh(k + 1, 0) = row[1];
        dh(k + 1, 1) = row[0];
        dh(k + 1, 2) = row[3] + q[k];
        dh(k + 1, 3) = row[2];
    }
    const Chain::Compensation& c = chain.compensationPara();

    // Tool and payload as one point mass; the payload's centre of mass is
    // given in the TCP frame, the tool's in the flange frame.
    Vector6 tcp;
    RigidBodyDyParam tool, payload;
    chain.GetTcp(tcp, tool, payload);
    const double mass = tool.mass + payload.mass;
    Vector3 cog;
    if (mass > 1e-4) {
        const mbl::Rotation Rt = mbl::Rotation::fromRPY(tcp[3], tcp[4], tcp[5], mbl::XYZ_FIXED);
        const Vector3 payloadCog = Vector3{tcp[0], tcp[1], tcp[2]} + Rt.matrix * payload.cog;
        cog = (tool.mass * tool.cog + payload.mass * payloadCog) / mass;
    }
    // The model wants the first moments in the payload frame, which sits at
    // the end of link 6's beam: flange * B_6 * Tx(L_6).
    mbl::Matrix<1, 8> beam;
    for (int k = 0; k < 8; ++k) beam(0, k) = c.FL(6, k);
    const Matrix4 B6 = FunctionMatrix_iTai(beam);
    Vector3 rel;
    for (int i = 0; i < 3; ++i) rel[i] = cog[i] - (B6(i, 3) + B6(i, 0) * c.FL(6, 6));
    Vector3 h;
    for (int i = 0; i < 3; ++i)
        h[i] = mass * (B6(0, i) * rel[0] + B6(1, i) * rel[1] + B6(2, i) * rel[2]);
    return Function_position(dh, c.NF, mass, h[0], h[1], h[2], c.FL, static_cast<int>(n));
}

// ---------------------------------------------------------------- velocity

ChainFKSolverVel::ChainFKSolverVel(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain), jac(chain, dt), jac7(chain, dt), pos(chain, dt) {}

int ChainFKSolverVel::JntToCart(const Vector10& q, const Vector10& qdot, Vector6& out) {
    Matrix10 J;
    if (chain.getChainType() == Chain::SevenAxisBias) {
        const int result = jac7.JntToJac_init(q, J, true);
        firstSixRows(J, qdot, out);
        return setError(result);
    }
    const int result = jac.JntToJac(q, J, true);
    firstSixRows(J, qdot, chain.getNrOfSegments(), out);
    return setError(result);
}

int ChainFKSolverVel::JntToCart(const Vector10& qdot, const Matrix10& J, Vector6& out) {
    firstSixRows(J, qdot, out);
    return setError(E_NOERROR);
}

int ChainFKSolverVel::JntToCart_Euler(const Vector10& q, const Vector10& qdot, Vector6& out) {
    if (pos.composesLinksOnly()) return onePassRates(q, qdot, out);
    Vector6 pose;
    return JntToCartAndPose_Euler(q, qdot, pose, out);
}

int ChainFKSolverVel::onePassRates(const Vector10& q, const Vector10& qdot, Vector6& out) {
    Matrix10 J;
    detail::Rigid end;
    const int velResult = jac.JntToJac(q, J, true, end);
    Vector6 v;
    firstSixRows(J, qdot, chain.getNrOfSegments(), v);
    GlobalToEuler(v, pitchYawOf(end), out);
    return setError(velResult);
}

int ChainFKSolverVel::onePass(const Vector10& q, const Vector10& qdot, Matrix10& J, Vector6& pose,
                              PitchYaw& at, Vector6& out) {
    mbl::Frame end;
    const int velResult = jac.JntToJac(q, J, true, end);
    Vector6 v;
    firstSixRows(J, qdot, chain.getNrOfSegments(), v);
    pose = end.toCartVector(mbl::XYZ_FIXED);
    at = pitchYaw(pose);
    GlobalToEuler(v, at, out);
    return setError(velResult);
}

int ChainFKSolverVel::JntToCartAndPose_Euler(const Vector10& q, const Vector10& qdot, Vector6& pose,
                                             Vector6& out, Matrix10* jacobian, bool* fromOnePass,
                                             PitchYaw* poseAt) {
    const bool links = pos.composesLinksOnly();
    if (fromOnePass) *fromOnePass = links;
    PitchYaw local;
    PitchYaw& at = poseAt ? *poseAt : local;
    if (links) {
        Matrix10 localJ;
        return onePass(q, qdot, jacobian ? *jacobian : localJ, pose, at, out);
    }
    Vector6 v;
    const int velResult = JntToCart(q, qdot, v);
    const int result = pos.JntToCart(q, pose, -1);
    at = pitchYaw(pose);
    GlobalToEuler(v, at, out);
    return setError(result != E_NOERROR ? result : velResult);
}

int ChainFKSolverVel::JntToCart_Euler(const Vector10& q, const Vector10& qdot, const Vector6& pose,
                                      Vector6& out) {
    Vector6 v;
    const int velResult = JntToCart(q, qdot, v);
    GlobalToEuler(v, pose, out);
    return setError(velResult);
}

// ------------------------------------------------------------ acceleration

ChainFKSolverAcc::ChainFKSolverAcc(const Chain& chain, const double& dt)
    : SolverI(dt), chain(chain), jac(chain, dt), jacDot(chain, dt), vel(chain, dt) {}

bool ChainFKSolverAcc::leadsWith(const ChainFKSolverAcc& lead) {
    const Chain& other = lead.chain;
    if (leadChecked == &other && leadRevisions[0] == chain.revision() && leadRevisions[1] == other.revision())
        return leadAlike;
    leadChecked = &other;
    leadRevisions[0] = chain.revision();
    leadRevisions[1] = other.revision();
    const unsigned int k = other.getNrOfSegments();
    bool alike = &other != &chain && vel.composesLinksOnly() && lead.vel.composesLinksOnly() &&
                 k <= chain.getNrOfSegments() && std::memcmp(&dt, &lead.dt, sizeof dt) == 0;
    // The pass composes the current rows and twists.
    for (unsigned int j = 0; alike && j < k; ++j) {
        const Segment& a = chain.getSegment(j);
        const Segment& b = other.getSegment(j);
        alike = a.dhType == b.dhType && a.joint.type == b.joint.type &&
                std::memcmp(a.DH.data(), b.DH.data(), sizeof(double) * 4) == 0 &&
                std::memcmp(&a.beta, &b.beta, sizeof a.beta) == 0;
    }
    leadAlike = alike;
    return alike;
}

void ChainFKSolverAcc::leadRates(const Chain& leadChain, const Vector10& qdot, Matrix10& J, Vector6* pose,
                                 PitchYaw& at, Vector6& out) {
    const unsigned int k = leadChain.getNrOfSegments();
    // The lead's own pass composes exactly these frames; its end is the last.
    const detail::Rigid* frames = &vel.jac.frameAfter(0);
    const detail::Rigid& end = frames[k - 1];
    detail::fillJacobian(leadChain, k, frames, end.p, end.R, true, J);
    Vector6 v;
    firstSixRows(J, qdot, k, v);
    if (pose) {
        mbl::Frame f;
        detail::toFrame(end, f);
        *pose = f.toCartVector(mbl::XYZ_FIXED);
        at = pitchYaw(*pose);
    } else {
        at = pitchYawOf(end);
    }
    GlobalToEuler(v, at, out);
}

int ChainFKSolverAcc::JntToCart(const Vector10& q, const Vector10& qdot, const Vector10& qddot,
                                Vector6& out) {
    Matrix10 J, Jdot;
    int result = jac.JntToJac(q, J, true);
    const int dotResult = jacDot.JntToJac(q, qdot, Jdot);
    if (result == E_NOERROR) result = dotResult;
    JntToCart(qdot, qddot, J, Jdot, out);
    return setError(result);
}

int ChainFKSolverAcc::JntToCart(const Vector10& qdot, const Vector10& qddot, const Matrix10& J,
                                const Matrix10& Jdot, Vector6& out) {
    Vector6 a, b;
    firstSixRows(J, qddot, a);
    firstSixRows(Jdot, qdot, b);
    out = b + a;
    return setError(E_NOERROR);
}

int ChainFKSolverAcc::JntToCart_Euler(const Vector10& q, const Vector10& qdot,
                                      const Vector10& qddot, Vector6& out) {
    if (!(dt > 0.0)) {
        out.setZero();
        return setError(E_INPUT);
    }
    Vector6 now;
    const int result = vel.JntToCart_Euler(q, qdot, now);
    if (result > 0) return setError(result);
    return JntToCart_Euler(q, qdot, qddot, now, out);
}

int ChainFKSolverAcc::JntToCartAndPose_Euler(const Vector10& q, const Vector10& qdot, const Vector10& qddot,
                                             Vector6& pose, Vector6& eulerVel, Vector6& out, Matrix10* jacobian,
                                             bool* fromOnePass, PitchYaw* poseAt, Lead* lead) {
    if (lead) lead->taken = false;
    if (!vel.composesLinksOnly()) {
        if (fromOnePass) *fromOnePass = false;
        vel.JntToCartAndPose_Euler(q, qdot, pose, eulerVel, nullptr, nullptr, poseAt);
        return JntToCart_Euler(q, qdot, qddot, eulerVel, out);
    }
    if (fromOnePass) *fromOnePass = true;
    Matrix10 local;
    Matrix10& J = jacobian ? *jacobian : local;
    PitchYaw localAt;
    PitchYaw& at = poseAt ? *poseAt : localAt;
    const int velResult = vel.onePass(q, qdot, J, pose, at, eulerVel);
    if (!(dt > 0.0)) {
        out.setZero();
        return setError(E_INPUT);
    }
    // The lead's pass at q, from this one's frames (it takes the same
    // course below: its joints, time step and so its step back are these).
    const bool withLead = lead && lead->solver && leadsWith(*lead->solver);
    const Chain* leadChain = withLead ? &lead->solver->chain : nullptr;
    Matrix10 leadJ;
    PitchYaw leadAt;
    if (withLead) leadRates(*leadChain, qdot, leadJ, &lead->pose, leadAt, lead->vel);
    const Vector10 qPrev = q - qdot * dt;
    if (std::memcmp(qPrev.data(), q.data(), sizeof(double) * 10) != 0) {
        const int result = JntToCart_Euler(q, qdot, qddot, eulerVel, out);
        if (withLead) {
            // The pass a step back has just composed the frames there.
            Vector6 prev;
            PitchYaw prevAt;
            leadRates(*leadChain, qdot - qddot * dt, leadJ, nullptr, prevAt, prev);
            lead->acc = (lead->vel - prev) / dt;
            lead->taken = true;
        }
        return result;
    }
    // The joints a step back stand where they stand now (qdot dt rounds away
    // in every joint): the pass at q has the Jacobian, the pose and its
    // pitch and yaw that a pass there would work out again, to the bit.
    const Vector10 qdotPrev = qdot - qddot * dt;
    Vector6 v, prev;
    firstSixRows(J, qdotPrev, chain.getNrOfSegments(), v);
    GlobalToEuler(v, at, prev);
    if (withLead) {
        Vector6 leadV, leadPrev;
        firstSixRows(leadJ, qdotPrev, leadChain->getNrOfSegments(), leadV);
        GlobalToEuler(leadV, leadAt, leadPrev);
        lead->acc = (lead->vel - leadPrev) / dt;
        lead->taken = true;
    }
    if (velResult > 0) return setError(velResult);
    out = (eulerVel - prev) / dt;
    return setError(E_NOERROR);
}

int ChainFKSolverAcc::JntToCart_Euler(const Vector10& q, const Vector10& qdot,
                                      const Vector10& qddot, const Vector6& eulerVel,
                                      Vector6& out) {
    if (!(dt > 0.0)) {
        out.setZero();
        return setError(E_INPUT);
    }
    const Vector10 qPrev = q - qdot * dt;
    const Vector10 qdotPrev = qdot - qddot * dt;
    Vector6 prev;
    const int result = vel.JntToCart_Euler(qPrev, qdotPrev, prev);
    if (result > 0) return setError(result);
    out = (eulerVel - prev) / dt;
    return setError(E_NOERROR);
}

}  // namespace kdl
}  // namespace v
