#pragma once
// The model of one serial arm that every chain solver reads: its segments
// from the base to the flange, plus the data that belong to the arm as a
// whole (TCP, tool and payload, elastic-compensation record and switch, base
// link, flange-to-wrist link, chain type).
//
// Solvers keep a reference to the chain and read it afresh on every call, so
// the chain must outlive them. The chain takes no lock: its owner keeps the
// real-time readers from seeing it half-way through an update.
#include <cstdint>
#include <vector>

#include "kdl/KdlTypes.h"
#include "kdl/Segment.h"

namespace v {
namespace kdl {

// Tool or payload as a rigid body; the default is all zero.
struct RigidBodyDyParam {
    double mass = 0.0;  // kg
    Vector3 cog;        // centre of mass (m)
    Matrix3 inertia;    // symmetric (kg m^2)
};

class Chain {
public:
    enum ChainType : int {
        SixAxis = 0,        // six-axis arm, also its three-joint elbow chain
        SevenAxis = 1,      // seven-axis arm, read like SixAxis
        SevenAxisBias = 2,  // seven-axis arm ending in the fixed flange-to-wrist link
    };

    // Parameters of the elastic-compensation position model: the 8 x 12
    // load-and-compliance table followed by the 7 x 8 beam-geometry table,
    // 152 values in all. The chain stores and returns them whole.
    struct Compensation {
        mbl::Matrix<8, 12> NF;
        mbl::Matrix<7, 8> FL;
    };

    Chain();
    Chain(const Chain& other);
    Chain& operator=(const Chain& other);
    virtual ~Chain();

    void addSegment(const Segment& s);
    // Appends copies of other's segments; nothing else of other is taken.
    void addChain(const Chain& other);
    // An index at or beyond the segment count changes nothing.
    void deleteSegment(unsigned int index);
    // Removes all segments; every other member stays.
    void clearSegment();
    void updateSegment(const Segment& s, unsigned int index);
    // The index must be below the segment count.
    const Segment& getSegment(unsigned int index) const { return segments[index]; }

    unsigned int getNrOfSegments() const { return nrOfSegments; }
    unsigned int getNrOfJoints() const { return nrOfJoints; }

    // DH and beta tables; row or entry k belongs to segment k, only the
    // first seven segments are covered, rows without a segment are zero.
    Matrix74 getDH() const;
    Matrix74 getDH_0() const;
    void setDH(const Matrix74& nominal, const Matrix74& current);
    Vector7 getBeta() const;
    Vector7 getBeta0() const;
    void setBeta(const Vector7& nominal, const Vector7& current);

    // True when a joint value lies outside its inclusive limits (a value
    // that is not a number counts as outside); q is not changed.
    bool isExceedLimit(const Vector10& q) const;
    // Brings each joint value into [-pi, pi] in place before the same test;
    // stops at the first joint out of its limits.
    bool isExceedLimit(Vector10& q);
    // Stores upper and lower as given, without reordering.
    void UpdateLimit(unsigned int index, double upper, double lower);

    void UpdateTcp(const Vector6& tcp, const RigidBodyDyParam& tool,
                   const RigidBodyDyParam& payload);
    void GetTcp(Vector6& tcp, RigidBodyDyParam& tool, RigidBodyDyParam& payload) const;

    void SetCompensationPara(const Compensation& c);
    Compensation GetCompensationPara() const;
    // Cheap access for the position solver on the real-time path.
    const Compensation& compensationPara() const { return compensation; }
    void SetIsCompensate(bool on);
    // Inline, as the chain type below: every forward pass asks.
    bool GetIsCompensate() const { return isCompensate; }

    void updateBase(const LinkDyParam& p);
    const LinkDyParam& getBase() const;
    void setFlangeToWristLength(Vector4 v);
    Vector4 getFlangeToWristLength() const;
    void setChainType(ChainType t);
    ChainType getChainType() const { return chainType; }

    // A stamp that every change of the chain (any setter, segment change or
    // assignment) replaces by one never handed out before, in this or any
    // other chain: solvers rebuild what they derive from the chain only when
    // the stamp they built it from is no longer the chain's.
    std::uint64_t revision() const { return revisionStamp; }

    // What the dynamics pass takes of the rows and the load, made again on
    // every change of the chain (not on a call), so that the solvers that
    // share a chain read it without a cache or a lock of their own. Link j
    // turns about its z axis by twist[j] RotZ(theta0[j] + q) (revolute),
    // by twist[j] RotZ(theta0[j]) (prismatic) or not at all (a DH or joint
    // type the frame builders do not know); links from the tenth on are not
    // covered.
    struct DynamicsRecord {
        enum Kind : unsigned char {
            Identity = 0,
            Revolute = 1,
            Prismatic = 2,
        };
        double twist[kMaxJoints][9];  // Ry(beta) Rx(alpha), column-major
        double theta0[kMaxJoints];    // rad
        Kind kind[kMaxJoints];
        // Tool and payload as one point mass in the last segment's frame:
        // their summed mass (kg) and centre of mass (m; zero when the mass
        // is 1e-4 kg or less).
        double loadMass;
        Vector3 loadCog;
        // Every link's origin, centre of mass and inertia, and the load's
        // centre of mass, are finite: a pass may leave out their products
        // with a zero motion (which are then zeros).
        bool finiteLinks;
    };
    const DynamicsRecord& dynamicsRecord() const { return dynamics; }

private:
    void copyFrom(const Chain& other);
    // A new revision stamp and the derived records, after a change.
    void touch();

    std::vector<Segment> segments;
    unsigned int nrOfJoints;
    unsigned int nrOfSegments;
    Vector6 tcp;
    RigidBodyDyParam toolParam;
    RigidBodyDyParam payloadParam;
    Compensation compensation;
    LinkDyParam base;
    bool isCompensate;
    Vector4 flangeToWrist;  // [a, alpha, d, theta]
    ChainType chainType;
    std::uint64_t revisionStamp;
    DynamicsRecord dynamics;
};

static_assert(sizeof(Chain::Compensation) == 152 * sizeof(double),
              "the compensation record holds 152 doubles");

}  // namespace kdl
}  // namespace v
