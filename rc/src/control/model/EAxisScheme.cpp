#include "control/model/EAxisScheme.h"

#include <utility>

#include "busdevice/control/EAxisControl.h"
#include "common/CartesianAxes.h"
#include "control/base/RCError.h"
#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/RobotSolver.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "rtl/planner/EAxisSchemeChains.h"

namespace rc::control {

namespace {

using v::busdevice::EAxisControl;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::busdevice::NCAxis;

constexpr std::uint32_t kConfigCategory = 0;
constexpr std::uint32_t kConfigNumber = 0;
constexpr char kConfigError[] = "External axis config error";
constexpr char kOverServoLimit[] = "Target external axis over eaxis servo limit";
constexpr char kAxisMissing[] = "Target external axis not exist";
constexpr char kTypeMismatch[] = "Target external axis type not supports to scheme";
// Status of the refusal: anything but 0.
constexpr int kRefused = -1;

// The solvers' length and angle units against the scheme's m and rad.
using v::mbl::m2mm;
using v::mbl::mm2m;

// Pose-like 6-vector: x, y, z then three angles (or their rates).
v::kdl::Vector6 toMmDeg(const v::kdl::Vector6& si) {
    v::kdl::Vector6 out;
    for (int i = 0; i < kTranslationAxes; ++i) out[i] = si[i] * m2mm;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) out[i] = si[i] * v::mbl::rad2deg;
    return out;
}

std::array<double, kCartesianAxes> toSi(const v::kdl::Vector6& mmDeg) {
    std::array<double, kCartesianAxes> out{};
    for (int i = 0; i < kTranslationAxes; ++i) out[static_cast<std::size_t>(i)] = mmDeg[i] * mm2m;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i)
        out[static_cast<std::size_t>(i)] = mmDeg[i] * v::mbl::deg2rad;
    return out;
}

// Slots of the three-slot exchange, and the mark of a slot handed over but
// not yet taken.
constexpr int kExchangeSlots = 3;
constexpr int kSlotMask = 3;
constexpr int kFresh = 4;

// Joint of a slot: a chain segment's joint type, or none (no usable axis,
// or an axis of a kind no segment stands for).
constexpr int kNoJoint = -1;

int jointOf(const EAxisControl* axis) {
    if (axis == nullptr) return kNoJoint;
    switch (axis->getEAxisParam().type) {
        case EAxisControl::kLinear: return v::kdl::Joint::Prismatic;
        case EAxisControl::kRotary: return v::kdl::Joint::Revolute;
        default: return kNoJoint;
    }
}

// Numbers of the pose query's record: the base, then the DH rows.
constexpr std::size_t kBaseNumbers = v::common::kCartesianAxes;
constexpr std::size_t kRowNumbers = 4;
constexpr std::size_t kQueryNumbers = kBaseNumbers + kRowNumbers * EAxisScheme::kSlots;

}  // namespace

// One build of the chain: what the cycle side (and the pose query) needs of
// an accepted configuration, all of it sized at build time.
struct EAxisScheme::Chain {
    std::int32_t dof = 0;
    std::array<EAxisControl*, kSlots> axes{};  // per slot below dof; null: no usable axis
    v::kdl::Vector6 baseMmDeg;                  // the chain's base in the world
    std::shared_ptr<v::kdl::Chain> chain = std::make_shared<v::kdl::Chain>();
    std::shared_ptr<v::kdl::ChainFKSolverPos> pos;
    std::shared_ptr<v::kdl::ChainFKSolverVel> vel;
    std::shared_ptr<v::kdl::ChainFKSolverAcc> acc;
    std::shared_ptr<v::kdl::RobotSolver> robot;

    explicit Chain(double cycleTime) : robot(std::make_shared<v::kdl::RobotSolver>(cycleTime)) {
        rebuildSolvers(cycleTime);
    }
    void rebuildSolvers(double cycleTime) {
        pos = std::make_shared<v::kdl::ChainFKSolverPos>(*chain, cycleTime);
        vel = std::make_shared<v::kdl::ChainFKSolverVel>(*chain, cycleTime);
        acc = std::make_shared<v::kdl::ChainFKSolverAcc>(*chain, cycleTime);
    }
    // Carries chain-end values from the chain's base to the world, in the
    // robot solver's mm and degrees.
    void toWorld(v::kdl::Vector6& pose, v::kdl::Vector6& vel, v::kdl::Vector6& acc) const {
        const v::kdl::Vector6 zero;
        robot->setToolAndUserFrame(zero, zero, baseMmDeg);
        robot->flangeBaseToUserToolFrame_Euler(pose, vel, acc);
    }
};

// What the pose query reads of the accepted configuration, from any thread
// at once: plain numbers under a sequence count that is odd while the
// configuring side writes; a reader retries, the writer never waits.
struct QueryRecord {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<int> dof{0};
    std::array<std::atomic<int>, EAxisScheme::kSlots> joint{};
    std::array<std::atomic<double>, kQueryNumbers> numbers{};
};

// A consistent copy of a QueryRecord.
struct QuerySnapshot {
    int dof = 0;
    std::array<int, EAxisScheme::kSlots> joint{};
    std::array<double, kQueryNumbers> numbers{};
};

// The cycle side reads slots[front]; the configuring side fills
// slots[back]; the third slot waits in `middle`. Each side swaps its own
// slot with the middle one, so neither ever touches the other's.
struct EAxisScheme::Parts {
    explicit Parts(double cycleTime) : slots{Chain(cycleTime), Chain(cycleTime), Chain(cycleTime)} {}

    std::array<Chain, kExchangeSlots> slots;
    int front = 0;
    int back = 2;
    std::atomic<int> middle{1};
    QueryRecord query;

    void storeQuery(const QuerySnapshot& q) {
        const std::uint32_t seq = query.sequence.load(std::memory_order_relaxed);
        query.sequence.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        query.dof.store(q.dof, std::memory_order_relaxed);
        for (std::size_t k = 0; k < q.joint.size(); ++k) query.joint[k].store(q.joint[k], std::memory_order_relaxed);
        for (std::size_t i = 0; i < q.numbers.size(); ++i)
            query.numbers[i].store(q.numbers[i], std::memory_order_relaxed);
        query.sequence.store(seq + 2, std::memory_order_release);
    }
    QuerySnapshot loadQuery() const {
        QuerySnapshot q;
        for (;;) {
            const std::uint32_t before = query.sequence.load(std::memory_order_acquire);
            if (before & 1u) continue;
            q.dof = query.dof.load(std::memory_order_relaxed);
            for (std::size_t k = 0; k < q.joint.size(); ++k) q.joint[k] = query.joint[k].load(std::memory_order_relaxed);
            for (std::size_t i = 0; i < q.numbers.size(); ++i)
                q.numbers[i] = query.numbers[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (query.sequence.load(std::memory_order_relaxed) == before) return q;
        }
    }
};

// The planners' set: a chain built apart from the cycle side's, with solvers
// only the planners use; never changed once handed over.
struct EAxisScheme::PlannerSet {
    std::shared_ptr<v::kdl::Chain> chain;
    std::shared_ptr<v::kdl::ChainFKSolverPos> pos;
    std::shared_ptr<v::kdl::ChainFKSolverVel> vel;
    std::shared_ptr<v::kdl::ChainFKSolverAcc> acc;
};

EAxisScheme::EAxisScheme(std::vector<EAxisControl*> axes, const double& cycleTime)
    : m_axes(std::move(axes)), m_cycleTime(cycleTime), m_parts(std::make_unique<Parts>(cycleTime)) {
    // A scheme that has accepted nothing is mounted nowhere.
    m_param.install = 0;
}

EAxisScheme::~EAxisScheme() = default;

void EAxisScheme::clearEAxisIndex() { m_index.fill(kNoAxis); }

int EAxisScheme::setEAxisIndex(int slot, int index) {
    if (slot < 0 || slot >= kSlots) return -1;
    m_index[static_cast<std::size_t>(slot)] = index;
    return 0;
}

EAxisControl* EAxisScheme::axisAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_axes.size()) return nullptr;
    return m_axes[static_cast<std::size_t>(index)];
}

EAxisControl* EAxisScheme::getEAxis(const int& slot) const {
    if (slot < 0 || slot >= m_dof) return nullptr;
    return axisAt(m_index[static_cast<std::size_t>(slot)]);
}

int EAxisScheme::refuseConfig(const char* detail) const {
    const RCError error(0, kConfigCategory, kConfigNumber, kConfigError, detail, RCError::PAUSE, true, false, "", 0,
                        false);
    return kRefused;
}

// The slots are counted apart and taken over only with the record: a
// refusal keeps the axis count and the slot table of the record it keeps,
// so the scheme never drives a partly counted chain.
int EAxisScheme::setEAxisSchemeParam(const EAxisSchemeParam& param) {
    std::int32_t dof = 0;
    if (const char* refusal = countSlots(param.type, dof)) {
        m_index = m_acceptedIndex;
        return refuseConfig(refusal);
    }
    m_dof = dof;
    m_acceptedIndex = m_index;
    m_param = param;
    m_valid = true;
    rebuildEAxisChain();
    return 0;
}

const char* EAxisScheme::countSlots(std::int32_t type, std::int32_t& dof) const {
    const auto inList = [this](int index) { return index >= 0 && static_cast<std::size_t>(index) < m_axes.size(); };
    if (!inList(m_index[0])) return kOverServoLimit;
    for (int k = 0; k < kSlots; ++k) {
        const EAxisControl* axis = axisAt(m_index[static_cast<std::size_t>(k)]);
        if (axis == nullptr) return kAxisMissing;
        const bool kindKnown = type == kLinearScheme || type == kRotaryScheme;
        if (!kindKnown || axis->getEAxisParam().type != type) return kTypeMismatch;
        ++dof;
        if (k + 1 == kSlots) break;
        const int next = m_index[static_cast<std::size_t>(k + 1)];
        if (next == kNoAxis) break;
        if (!inList(next)) return kOverServoLimit;
    }
    return nullptr;
}

void EAxisScheme::buildChain(Chain& c) const {
    c.dof = m_dof;
    c.axes.fill(nullptr);
    c.chain->clearSegment();
    for (int k = 0; k < m_dof; ++k) {
        EAxisControl* axis = axisAt(m_acceptedIndex[static_cast<std::size_t>(k)]);
        if (axis == nullptr) continue;
        c.axes[static_cast<std::size_t>(k)] = axis;
        const int kind = jointOf(axis);
        if (kind == kNoJoint) continue;
        const auto joint = static_cast<v::kdl::Joint::JointType>(kind);
        const EAxisControl::EAxisParam& ap = axis->getEAxisParam();
        const std::array<double, 4>& row = m_param.dh[static_cast<std::size_t>(k)];
        v::kdl::Vector4 dh;
        for (int i = 0; i < 4; ++i) dh[i] = row[static_cast<std::size_t>(i)];
        c.chain->addSegment(v::kdl::Segment(
            dh, dh, v::kdl::Segment::DHModified,
            v::kdl::Joint(joint, ap.position_limit[1], ap.position_limit[0], v::kdl::JointDyParam::Zero()),
            v::kdl::LinkDyParam::Zero(), 0.0, 0.0));
    }
    v::kdl::Vector6 base;
    for (int i = 0; i < kCartesianAxes; ++i) base[i] = m_param.base[static_cast<std::size_t>(i)];
    c.baseMmDeg = toMmDeg(base);
    c.rebuildSolvers(m_cycleTime);
}

void EAxisScheme::rebuildEAxisChain() {
    Parts& p = *m_parts;
    buildChain(p.slots[static_cast<std::size_t>(p.back)]);
    p.back = p.middle.exchange(p.back | kFresh, std::memory_order_acq_rel) & kSlotMask;

    QuerySnapshot q;
    q.dof = m_dof;
    q.joint.fill(kNoJoint);
    for (int k = 0; k < m_dof && k < kSlots; ++k)
        q.joint[static_cast<std::size_t>(k)] = jointOf(axisAt(m_acceptedIndex[static_cast<std::size_t>(k)]));
    for (std::size_t i = 0; i < kBaseNumbers; ++i) q.numbers[i] = m_param.base[i];
    for (std::size_t k = 0; k < static_cast<std::size_t>(kSlots); ++k)
        for (std::size_t j = 0; j < kRowNumbers; ++j) q.numbers[kBaseNumbers + kRowNumbers * k + j] = m_param.dh[k][j];
    p.storeQuery(q);

    if (!m_valid) return;
    Chain built(m_cycleTime);
    buildChain(built);
    auto set = std::make_shared<PlannerSet>();
    set->chain = built.chain;
    set->pos = built.pos;
    set->vel = built.vel;
    set->acc = built.acc;
    std::atomic_store(&m_plannerSet, std::shared_ptr<const PlannerSet>(std::move(set)));
}

void EAxisScheme::plannerChains(v::rtl::EAxisSchemeChains& out) const {
    const std::shared_ptr<const PlannerSet> set = std::atomic_load(&m_plannerSet);
    out.valid = set != nullptr;
    if (!set) {
        out.chain.reset();
        out.fkPos.reset();
        out.fkVel.reset();
        out.fkAcc.reset();
        return;
    }
    out.chain = set->chain;
    out.fkPos = set->pos;
    out.fkVel = set->vel;
    out.fkAcc = set->acc;
}

const EAxisScheme::Chain& EAxisScheme::takeChain() {
    Parts& p = *m_parts;
    if (p.middle.load(std::memory_order_acquire) & kFresh)
        p.front = p.middle.exchange(p.front, std::memory_order_acq_rel) & kSlotMask;
    return p.slots[static_cast<std::size_t>(p.front)];
}

const EAxisScheme::Chain& EAxisScheme::cycleChain() const {
    return m_parts->slots[static_cast<std::size_t>(m_parts->front)];
}

// The chain's own segment frames (modified DH, as the chain solvers build
// them) from a consistent copy of the rows, then the base: nothing shared is
// written, so any thread may ask, the 4 ms one too, without a lock.
int EAxisScheme::getTargetEAxisEndPose(const std::array<double, 3>& q, std::array<double, kCartesianAxes>& pose) {
    const QuerySnapshot c = m_parts->loadQuery();
    v::mbl::Vector6 base;
    for (std::size_t i = 0; i < kBaseNumbers; ++i) base[static_cast<int>(i)] = c.numbers[i];
    v::mbl::Frame end = v::mbl::Frame::fromCartVector(base, v::mbl::XYZ_FIXED);
    for (std::size_t k = 0; k < static_cast<std::size_t>(c.dof) && k < static_cast<std::size_t>(kSlots); ++k) {
        // A slot without a segment: the chain is shorter than its axis count.
        if (c.joint[k] == kNoJoint) return v::kdl::SolverI::E_INPUT;
        const double* row = &c.numbers[kBaseNumbers + kRowNumbers * k];
        const bool prismatic = c.joint[k] == v::kdl::Joint::Prismatic;
        const v::mbl::Frame link = v::mbl::Frame::MDH(row[0], row[1], prismatic ? row[2] + q[k] : row[2], row[3],
                                                      prismatic ? 0.0 : q[k], 0.0);
        end = v::mbl::Frame(end.homogeneous * link.homogeneous);
    }
    const v::mbl::Vector6 out = end.toCartVector(v::mbl::XYZ_FIXED);
    for (std::size_t i = 0; i < kCartesianAxes; ++i) pose[i] = out[static_cast<int>(i)];
    return 0;
}

// ---- cycle side ----

int EAxisScheme::inputUpdate() {
    const Chain& c = takeChain();
    v::kdl::Vector10 q, qd, qdd;
    for (int k = 0; k < c.dof; ++k) {
        EAxisControl* axis = c.axes[static_cast<std::size_t>(k)];
        if (axis == nullptr) continue;
        q[k] = axis->getPosition();
        qd[k] = axis->getVelocity();
        qdd[k] = axis->getAcceleration();
    }
    // The chain taken above is used to the end: taking again here could
    // hand it back to the configuring side half-way.
    updateActiveState(c);

    v::kdl::Vector6 pose, vel, acc;
    if (const int result = c.pos->JntToCart(q, pose, c.dof)) return result;
    if (const int result = c.vel->JntToCart_Euler(q, qd, pose, vel)) return result;
    const int accResult = c.acc->JntToCart_Euler(q, qd, qdd, vel, acc);

    pose = toMmDeg(pose);
    vel = toMmDeg(vel);
    acc = toMmDeg(acc);
    c.toWorld(pose, vel, acc);
    publishEnd(toSi(pose), toSi(vel), toSi(acc));
    return accResult;
}

int EAxisScheme::outputSend() {
    const Chain& c = takeChain();
    for (int k = 0; k < c.dof; ++k) {
        EAxisControl* axis = c.axes[static_cast<std::size_t>(k)];
        if (axis == nullptr) continue;
        const auto s = static_cast<std::size_t>(k);
        axis->setPosition(m_commandPos[s]);
        axis->setVelocity(m_commandVel[s]);
        axis->setAcceleration(m_commandAcc[s]);
    }
    return 0;
}

double EAxisScheme::getEAxisPos(const unsigned char& slot) const {
    const Chain& c = cycleChain();
    if (slot >= c.dof) return 0.0;
    EAxisControl* axis = c.axes[slot];
    return axis == nullptr ? 0.0 : axis->getPosition();
}

double EAxisScheme::getEAxisVel(const unsigned char& slot) const {
    const Chain& c = cycleChain();
    if (slot >= c.dof) return 0.0;
    EAxisControl* axis = c.axes[slot];
    return axis == nullptr ? 0.0 : axis->getVelocity();
}

double EAxisScheme::getEAxisAcc(const unsigned char& slot) const {
    const Chain& c = cycleChain();
    if (slot >= c.dof) return 0.0;
    EAxisControl* axis = c.axes[slot];
    return axis == nullptr ? 0.0 : axis->getAcceleration();
}

void EAxisScheme::setEAxisPos(const unsigned char& slot, const double& value) {
    if (slot < kSlots) m_commandPos[slot] = value;
}

void EAxisScheme::setEAxisVel(const unsigned char& slot, const double& value) {
    if (slot < kSlots) m_commandVel[slot] = value;
}

void EAxisScheme::setEAxisAcc(const unsigned char& slot, const double& value) {
    if (slot < kSlots) m_commandAcc[slot] = value;
}

int EAxisScheme::enableScheme() {
    const Chain& c = takeChain();
    for (int k = 0; k < c.dof; ++k) {
        EAxisControl* axis = c.axes[static_cast<std::size_t>(k)];
        if (axis == nullptr) continue;
        if (axis->getAxisStatus() == NCAxis::Error) (void)axis->reset();
        axis->switchPower(true);
        (void)axis->enable();
        axis->setMotionMode(NCAxis::kCyclicPosition);
    }
    return 0;
}

int EAxisScheme::disableScheme() {
    const Chain& c = takeChain();
    for (int k = 0; k < c.dof; ++k) {
        EAxisControl* axis = c.axes[static_cast<std::size_t>(k)];
        if (axis == nullptr) continue;
        axis->switchPower(false);
        (void)axis->disable();
    }
    return 0;
}

// Slots without a usable axis do not count; an accepted configuration has
// none, since its axes list is fixed.
void EAxisScheme::updateActiveState() { updateActiveState(takeChain()); }

void EAxisScheme::updateActiveState(const Chain& c) {
    if (c.dof <= 0) return;
    bool active = true;
    for (int k = 0; k < c.dof; ++k) {
        const EAxisControl* axis = c.axes[static_cast<std::size_t>(k)];
        if (axis == nullptr) continue;
        active = active && axis->getAxisStatus() == NCAxis::Enabled &&
                 axis->getMotionMode() == NCAxis::kCyclicPosition;
    }
    m_active.store(active, std::memory_order_relaxed);
}

// ---- end record ----

void EAxisScheme::publishEnd(const std::array<double, kCartesianAxes>& pos,
                             const std::array<double, kCartesianAxes>& vel,
                             const std::array<double, kCartesianAxes>& acc) {
    const std::uint32_t seq = m_endSequence.load(std::memory_order_relaxed);
    m_endSequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const std::array<double, kCartesianAxes>* parts[3] = {&pos, &vel, &acc};
    for (std::size_t w = 0; w < 3; ++w)
        for (std::size_t i = 0; i < kCartesianAxes; ++i)
            m_end[kCartesianAxes * w + i].store((*parts[w])[i], std::memory_order_relaxed);
    m_endSequence.store(seq + 2, std::memory_order_release);
}

std::array<double, kCartesianAxes> EAxisScheme::readEnd(int which) const {
    std::array<double, kCartesianAxes> out{};
    const std::size_t first = kCartesianAxes * static_cast<std::size_t>(which);
    for (;;) {
        const std::uint32_t before = m_endSequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        for (std::size_t i = 0; i < kCartesianAxes; ++i) out[i] = m_end[first + i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_endSequence.load(std::memory_order_relaxed) == before) return out;
    }
}

}  // namespace rc::control
