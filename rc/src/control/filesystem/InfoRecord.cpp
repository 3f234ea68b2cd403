#include "control/filesystem/InfoRecord.h"

#include <algorithm>

#include "control/filesystem/JsonUtil.h"
#include "control/base/GlobalValue.h"

namespace rc::control {

InfoRecord::InfoRecord() = default;

void InfoRecord::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    jsonutil::Allocator& a = doc.GetAllocator();
    // The count comes from outside this class, so it is bounded by the array: 6 writes six joints,
    // a negative count writes none, and one above the slot count writes every slot.
    const int joints = std::clamp(GlobalValue::s_joint_count.load(), 0, static_cast<int>(m_power_off_joint_pos.size()));
    std::lock_guard<std::mutex> lock(m_mu);
    jsonutil::addArray(doc, "power_off_joint_pos", m_power_off_joint_pos.data(), static_cast<std::size_t>(joints), a);
    jsonutil::add(doc, "control_mode", rapidjson::Value(m_control_mode), a);
    rapidjson::Value srci(rapidjson::kObjectType);
    jsonutil::add(srci, "def_vel", rapidjson::Value(m_def_vel), a);
    jsonutil::add(srci, "def_acc", rapidjson::Value(m_def_acc), a);
    jsonutil::add(srci, "ref_vel", rapidjson::Value(m_ref_vel), a);
    jsonutil::add(srci, "ref_acc", rapidjson::Value(m_ref_acc), a);
    jsonutil::add(doc, "srci", std::move(srci), a);
}

void InfoRecord::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mu);
    // Slots the file's array does not reach, or fills with something other than a number, keep
    // their present value.
    jsonutil::numbersAsFar(jsonutil::member(doc, "power_off_joint_pos"), m_power_off_joint_pos.data(),
                           m_power_off_joint_pos.size());
    jsonutil::int32(jsonutil::member(doc, "control_mode"), m_control_mode);
    // Without "srci" all four values stay as they are. With {"def_vel": 50} only, def_vel becomes
    // 50 and the other three become 0, not their initial defaults.
    if (const rapidjson::Value* srci = jsonutil::object(&doc, "srci")) {
        m_def_vel = jsonutil::numberOr(jsonutil::member(srci, "def_vel"), 0.0);
        m_def_acc = jsonutil::numberOr(jsonutil::member(srci, "def_acc"), 0.0);
        m_ref_vel = jsonutil::numberOr(jsonutil::member(srci, "ref_vel"), 0.0);
        m_ref_acc = jsonutil::numberOr(jsonutil::member(srci, "ref_acc"), 0.0);
    }
}

InfoRecord::JointPositions InfoRecord::getPowerOffJointPos() {
    std::lock_guard<std::mutex> lock(m_mu);
    // The copy is made while the lock is held, so the caller gets one consistent set of joints.
    return m_power_off_joint_pos;
}

void InfoRecord::recordPowerOffJointPos(const JointPositions& pos) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_power_off_joint_pos = pos;
}

void InfoRecord::setRobotControlMode(int mode) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_control_mode = mode;
}

int InfoRecord::getRobotControlMode() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_control_mode;
}

void InfoRecord::writeSRCIDefDynamicsParams(double velocity, double acceleration) {
    // One lock spans both stores, so a reader cannot pair the new velocity with the old
    // acceleration.
    std::lock_guard<std::mutex> lock(m_mu);
    m_def_vel = velocity;
    m_def_acc = acceleration;
}

void InfoRecord::getSRCIDefDynamicsParams(double& velocity, double& acceleration) {
    std::lock_guard<std::mutex> lock(m_mu);
    velocity = m_def_vel;
    acceleration = m_def_acc;
}

void InfoRecord::writeSRCIRefDynamicsParams(double& velocity, double& acceleration) {
    std::lock_guard<std::mutex> lock(m_mu);
    // The reference parameters are only read here; the caller's variables stay unchanged.
    m_ref_vel = velocity;
    m_ref_acc = acceleration;
}

void InfoRecord::getSRCIRefDynamicsParams(double& velocity, double& acceleration) {
    std::lock_guard<std::mutex> lock(m_mu);
    velocity = m_ref_vel;
    acceleration = m_ref_acc;
}

}  // namespace rc::control
