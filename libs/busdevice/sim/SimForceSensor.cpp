/*
 * Turns a flange pose into six force and torque readings once per bus cycle. onCycle fetches the
 * pose, rebuilds the contact and load settings from atomics, adds the results of the two static
 * wrench functions, and writes the sum both to the input image and to the atomics that wrench()
 * reads. The static functions touch no object state, so they depend on their arguments alone.
 */
#include "busdevice/sim/SimForceSensor.h"
#include "common/CartesianAxes.h"

#include <cmath>
#include <cstring>

namespace v::busdevice {

namespace {
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

// The order is the Wrench index order: m_values[k] carries w[k], so forces must stay at 0 to 2 and
// torques at 3 to 5.
constexpr const char* kSuffixes[kCartesianAxes] = {".Fx", ".Fy", ".Fz", ".Tx", ".Ty", ".Tz"};

using Rows = std::array<std::array<double, 3>, 3>;

// R = Rz(c) Ry(b) Rx(a) of a pose's angles.
Rows rotationOf(const SimForceSensor::Pose& pose) {
    const double ca = std::cos(pose[3]), sa = std::sin(pose[3]);
    const double cb = std::cos(pose[4]), sb = std::sin(pose[4]);
    const double cc = std::cos(pose[5]), sc = std::sin(pose[5]);
    return {{{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
             {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
             {-sb, cb * sa, cb * ca}}};
}

// R^T v: a base-frame vector in the flange's axes.
std::array<double, 3> inFlangeAxes(const Rows& R, const double v[3]) {
    std::array<double, 3> out{};
    // Summing down column c applies the transpose, which for a rotation is the inverse. With
    // pose[5] at 90 degrees and the other angles zero, v = (0, 10, 0) becomes (10, 0, 0).
    for (std::size_t c = 0; c < 3; ++c) out[c] = R[0][c] * v[0] + R[1][c] * v[1] + R[2][c] * v[2];
    return out;
}
}  // namespace

SimForceSensor::SimForceSensor(const NameMapDriver& nameMap, const DataMapBase& dataMap, const std::string& name,
                               bool floats)
    : m_name(name), m_floats(floats) {
    for (std::size_t k = 0; k < kCartesianAxes; ++k) {
        m_values[k] = SimPdoVariable::resolve(nameMap, dataMap, name, kSuffixes[k],
                                              SimPdoVariable::Direction::kToController);
        m_wrench[k].store(0.0, std::memory_order_relaxed);
    }
    // Puts the struct defaults into the atomics, including a normal and a gravity that are not
    // zero; with zero stiffness and mass they add no force.
    setContact(Contact{});
    setLoad(Load{});
}

bool SimForceSensor::complete() const {
    for (const SimPdoVariable& v : m_values) {
        if (!v.resolved()) return false;
    }
    return true;
}

void SimForceSensor::setContact(const Contact& contact) {
    for (std::size_t k = 0; k < 3; ++k) {
        m_point[k].store(contact.point[k], std::memory_order_relaxed);
        m_normal[k].store(contact.normal[k], std::memory_order_relaxed);
    }
    // Stored last with release: a cycle whose acquire load reads this stiffness also sees this
    // point and normal, or newer ones.
    m_stiffness.store(contact.stiffness, std::memory_order_release);
}

SimForceSensor::Wrench SimForceSensor::wrench() const {
    Wrench w{};
    for (std::size_t k = 0; k < kCartesianAxes; ++k) w[k] = m_wrench[k].load(std::memory_order_relaxed);
    return w;
}

SimForceSensor::Wrench SimForceSensor::contactWrench(const Contact& contact, const Pose& pose) {
    Wrench w{};
    if (contact.stiffness <= 0.0) return w;
    double depth = 0.0;
    // A flange at z = 0.498 behind a plane at z = 0.5 with normal (0, 0, 1) is 0.002 deep;
    // stiffness 10000 then gives 20 N along base +z. The normal enters both depth and force, so
    // one of length 2 would quadruple the force.
    for (std::size_t k = 0; k < 3; ++k) depth += (contact.point[k] - pose[k]) * contact.normal[k];
    if (depth <= 0.0) return w;
    double F[3];
    for (std::size_t k = 0; k < 3; ++k) F[k] = contact.stiffness * depth * contact.normal[k];
    const std::array<double, 3> f = inFlangeAxes(rotationOf(pose), F);
    for (std::size_t c = 0; c < kTranslationAxes; ++c) w[c] = f[c];
    return w;
}

SimForceSensor::Wrench SimForceSensor::loadWrench(const Load& load, const Pose& pose) {
    Wrench w = load.offset;
    double weight[3];
    for (std::size_t k = 0; k < 3; ++k) weight[k] = load.mass * load.gravity[k];
    const std::array<double, 3> f = inFlangeAxes(rotationOf(pose), weight);
    const std::array<double, 3>& c = load.centroid;
    // Both factors are in flange axes. A 2 kg load at centroid (0.1, 0, 0) under default gravity
    // on an unrotated flange gives f = (0, 0, -19.6133) and a moment of +1.96133 about y.
    const double m[3] = {c[1] * f[2] - c[2] * f[1], c[2] * f[0] - c[0] * f[2], c[0] * f[1] - c[1] * f[0]};
    for (std::size_t k = 0; k < kTranslationAxes; ++k) {
        w[k] += f[k];
        w[kFirstRotationAxis + k] += m[k];
    }
    return w;
}

void SimForceSensor::setLoad(const Load& load) {
    for (std::size_t k = 0; k < 3; ++k) {
        m_centroid[k].store(load.centroid[k], std::memory_order_relaxed);
        m_gravity[k].store(load.gravity[k], std::memory_order_relaxed);
    }
    for (std::size_t k = 0; k < kCartesianAxes; ++k) m_offset[k].store(load.offset[k], std::memory_order_relaxed);
    m_mass.store(load.mass, std::memory_order_release);
}

void SimForceSensor::onCycle(const std::uint8_t*, std::uint8_t* inImage, std::size_t imageBytes) {
    Wrench w{};
    Pose pose{};
    PoseSource* source = m_source.load(std::memory_order_acquire);
    // Without a pose the whole wrench is zero, even the load's offset, which is added only inside
    // this branch.
    if (source != nullptr && source->flangePose(pose)) {
        Contact c;
        c.stiffness = m_stiffness.load(std::memory_order_acquire);
        for (std::size_t k = 0; k < 3; ++k) {
            c.point[k] = m_point[k].load(std::memory_order_relaxed);
            c.normal[k] = m_normal[k].load(std::memory_order_relaxed);
        }
        w = contactWrench(c, pose);
        Load l;
        l.mass = m_mass.load(std::memory_order_acquire);
        for (std::size_t k = 0; k < 3; ++k) {
            l.centroid[k] = m_centroid[k].load(std::memory_order_relaxed);
            l.gravity[k] = m_gravity[k].load(std::memory_order_relaxed);
        }
        for (std::size_t k = 0; k < kCartesianAxes; ++k) l.offset[k] = m_offset[k].load(std::memory_order_relaxed);
        const Wrench carried = loadWrench(l, pose);
        for (std::size_t k = 0; k < kCartesianAxes; ++k) w[k] += carried[k];
    }
    for (std::size_t k = 0; k < kCartesianAxes; ++k) {
        m_wrench[k].store(w[k], std::memory_order_relaxed);
        if (m_floats) {
            m_values[k].set(inImage, imageBytes, static_cast<float>(w[k]));
        } else {
            // Integer signals carry whole units, halves rounded away from zero: 2.5 becomes 3 and
            // 0.4 becomes 0. wrench() still returns the unrounded value.
            m_values[k].set(inImage, imageBytes, static_cast<std::int32_t>(std::lround(w[k])));
        }
    }
}

}  // namespace v::busdevice
