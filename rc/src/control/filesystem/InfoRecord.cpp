#include "control/filesystem/InfoRecord.h"

#include <algorithm>

#include "control/filesystem/DocJson.h"
#include "control/startup/GlobalValue.h"

namespace rc::control {

InfoRecord::InfoRecord() = default;

void InfoRecord::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    docjson::Allocator& a = doc.GetAllocator();
    const int joints = std::clamp(GlobalValue::s_joint_count.load(), 0, static_cast<int>(m_power_off_joint_pos.size()));
    std::lock_guard<std::mutex> lock(m_mu);
    docjson::addArray(doc, "power_off_joint_pos", m_power_off_joint_pos.data(), static_cast<std::size_t>(joints), a);
    docjson::add(doc, "control_mode", rapidjson::Value(m_control_mode), a);
    rapidjson::Value srci(rapidjson::kObjectType);
    docjson::add(srci, "def_vel", rapidjson::Value(m_def_vel), a);
    docjson::add(srci, "def_acc", rapidjson::Value(m_def_acc), a);
    docjson::add(srci, "ref_vel", rapidjson::Value(m_ref_vel), a);
    docjson::add(srci, "ref_acc", rapidjson::Value(m_ref_acc), a);
    docjson::add(doc, "srci", std::move(srci), a);
}

void InfoRecord::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mu);
    docjson::numbersAsFar(docjson::find(doc, "power_off_joint_pos"), m_power_off_joint_pos.data(),
                          m_power_off_joint_pos.size());
    const rapidjson::Value* mode = docjson::find(doc, "control_mode");
    if (mode != nullptr && mode->IsInt()) m_control_mode = mode->GetInt();
    const rapidjson::Value* srci = docjson::find(doc, "srci");
    if (srci != nullptr && srci->IsObject()) {
        auto number = [srci](const char* key) {
            const rapidjson::Value* v = docjson::find(*srci, key);
            return (v != nullptr && v->IsNumber()) ? v->GetDouble() : 0.0;
        };
        m_def_vel = number("def_vel");
        m_def_acc = number("def_acc");
        m_ref_vel = number("ref_vel");
        m_ref_acc = number("ref_acc");
    }
}

InfoRecord::JointPositions InfoRecord::getPowerOffJointPos() {
    std::lock_guard<std::mutex> lock(m_mu);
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
    m_ref_vel = velocity;
    m_ref_acc = acceleration;
}

void InfoRecord::getSRCIRefDynamicsParams(double& velocity, double& acceleration) {
    std::lock_guard<std::mutex> lock(m_mu);
    velocity = m_ref_vel;
    acceleration = m_ref_acc;
}

}  // namespace rc::control
