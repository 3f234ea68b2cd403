#include "busdevice/sim/SimForceSensor.h"

#include <cmath>
#include <cstring>

namespace v::busdevice {

namespace {
constexpr const char* kSuffixes[6] = {".Fx", ".Fy", ".Fz", ".Tx", ".Ty", ".Tz"};
}  // namespace

SimForceSensor::SimForceSensor(const NameMapDriver& nameMap, const DataMapBase& dataMap, const std::string& name,
                               bool floats)
    : m_name(name), m_floats(floats) {
    for (std::size_t k = 0; k < 6; ++k) {
        m_values[k] = SimPdoVariable::resolve(nameMap, dataMap, name, kSuffixes[k],
                                              SimPdoVariable::Direction::kToController);
        m_wrench[k].store(0.0, std::memory_order_relaxed);
    }
    setContact(Contact{});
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
    m_stiffness.store(contact.stiffness, std::memory_order_release);
}

SimForceSensor::Wrench SimForceSensor::wrench() const {
    Wrench w{};
    for (std::size_t k = 0; k < 6; ++k) w[k] = m_wrench[k].load(std::memory_order_relaxed);
    return w;
}

SimForceSensor::Wrench SimForceSensor::contactWrench(const Contact& contact, const Pose& pose) {
    Wrench w{};
    if (contact.stiffness <= 0.0) return w;
    double depth = 0.0;
    for (std::size_t k = 0; k < 3; ++k) depth += (contact.point[k] - pose[k]) * contact.normal[k];
    if (depth <= 0.0) return w;
    double F[3];
    for (std::size_t k = 0; k < 3; ++k) F[k] = contact.stiffness * depth * contact.normal[k];
    // R = Rz(c) Ry(b) Rx(a); the flange's axes see R^T F.
    const double ca = std::cos(pose[3]), sa = std::sin(pose[3]);
    const double cb = std::cos(pose[4]), sb = std::sin(pose[4]);
    const double cc = std::cos(pose[5]), sc = std::sin(pose[5]);
    const double R[3][3] = {{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
                            {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
                            {-sb, cb * sa, cb * ca}};
    for (std::size_t c = 0; c < 3; ++c) w[c] = R[0][c] * F[0] + R[1][c] * F[1] + R[2][c] * F[2];
    return w;
}

void SimForceSensor::onCycle(const std::uint8_t*, std::uint8_t* inImage, std::size_t imageBytes) {
    Wrench w{};
    Pose pose{};
    PoseSource* source = m_source.load(std::memory_order_acquire);
    if (source != nullptr && source->flangePose(pose)) {
        Contact c;
        c.stiffness = m_stiffness.load(std::memory_order_acquire);
        for (std::size_t k = 0; k < 3; ++k) {
            c.point[k] = m_point[k].load(std::memory_order_relaxed);
            c.normal[k] = m_normal[k].load(std::memory_order_relaxed);
        }
        w = contactWrench(c, pose);
    }
    for (std::size_t k = 0; k < 6; ++k) {
        m_wrench[k].store(w[k], std::memory_order_relaxed);
        if (m_floats) {
            m_values[k].set(inImage, imageBytes, static_cast<float>(w[k]));
        } else {
            m_values[k].set(inImage, imageBytes, static_cast<std::int32_t>(std::lround(w[k])));
        }
    }
}

}  // namespace v::busdevice
