/*
 * Turns the name map's device list into models and passes the bus stack's calls on to them. The
 * constructor picks a model class by device type, and onCycle then steps every model on the same
 * pair of process images. Drive power comes from the safety board's model if one was made,
 * otherwise it is switched on once during construction. SDO transfers are routed by slave name,
 * and a false result tells the stack that no model took the object.
 */
#include "busdevice/sim/SimDeviceBus.h"

namespace v::busdevice {

// Drives and sensors get one model per list entry, while the safety, I/O and tool boards are
// single: the first suitable entry makes the model and later ones of that kind are passed over.
SimDeviceBus::SimDeviceBus(const NameMapDriver& nameMap, const DataMapBase& dataMap, double cycleTime) {
    for (const NameMapDriver::DeviceInfo& d : nameMap.deviceList) {
        switch (d.type) {
            case NameMapDriver::AxisType:
            case NameMapDriver::AxisSafeType:
            case NameMapDriver::EAxis402Type:
                m_drives.push_back(std::make_unique<SimCia402Drive>(nameMap, dataMap, d.name, cycleTime));
                break;
            case NameMapDriver::SafetyBoardType:
            case NameMapDriver::SafetyBoard5in1Type:
                // A board the topology does not link is off the bus: its
                // control emulates it, and no board on the wire switches the
                // arm power.
                if (!m_safety && d.binding)
                    m_safety = std::make_unique<SimSafetyBoard>(nameMap, dataMap, d.type == NameMapDriver::SafetyBoardType);
                break;
            case NameMapDriver::IOBoardType:
            case NameMapDriver::IOBoard5in1Type:
                if (!m_io) m_io = std::make_unique<SimIoBoard>(nameMap, dataMap, cycleTime);
                break;
            case NameMapDriver::TcpBoardType:
                if (!m_tool) m_tool = std::make_unique<SimToolBoard>(nameMap, dataMap);
                break;
            case NameMapDriver::SensorBaseRealType:
                m_sensors.push_back(std::make_unique<SimForceSensor>(nameMap, dataMap, d.name, true));
                break;
            case NameMapDriver::ATIForceSensorType:
            case NameMapDriver::NBITForceSensorType:
                m_sensors.push_back(std::make_unique<SimForceSensor>(nameMap, dataMap, d.name, false));
                break;
            default: break;  // generic slaves have no model
        }
    }
    // Without a safety board on the bus nothing switches the arm power: the
    // drives' power stages are fed from the start.
    if (!m_safety)
        for (auto& drive : m_drives) drive->setMainPower(true);
}

void SimDeviceBus::onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) {
    if (m_safety) {
        m_safety->onCycle(outImage, inImage, imageBytes);
        // The copy sits between the safety board's step and the drives' step, so a power loss
        // reaches the drives without a cycle of delay. It also overwrites, every cycle, a power
        // setting made on a drive from outside.
        for (auto& drive : m_drives) drive->setMainPower(m_safety->powerOn());
    }
    for (auto& drive : m_drives) drive->onCycle(outImage, inImage, imageBytes);
    if (m_io) m_io->onCycle(outImage, inImage, imageBytes);
    if (m_tool) m_tool->onCycle(outImage, inImage, imageBytes);
    for (auto& sensor : m_sensors) sensor->onCycle(outImage, inImage, imageBytes);
}

// The first match wins. The set still owns the returned model, so the pointer must not be deleted
// or used after the set is gone.
SimForceSensor* SimDeviceBus::forceSensor(const std::string& name) {
    for (auto& sensor : m_sensors)
        if (sensor->name() == name) return sensor.get();
    return nullptr;
}

// An empty slave name matches nothing, so models that have no slave name cannot pick up a stray
// transfer. The first drive with the name decides: if it refuses the object, neither a later drive
// nor the safety board is asked.
bool SimDeviceBus::onSdoDownload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                                 std::uint32_t value) {
    for (auto& drive : m_drives)
        if (!slaveName.empty() && drive->slaveName() == slaveName) return drive->sdoDownload(index, subIndex, value);
    if (m_safety && !slaveName.empty() && m_safety->slaveName() == slaveName)
        return m_safety->sdoDownload(index, subIndex, value);
    return false;
}

// Follows the same routing as the download. The result has to be checked before value is used,
// because with no matching slave value is left as the caller set it.
bool SimDeviceBus::onSdoUpload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                               std::uint32_t& value) {
    for (auto& drive : m_drives)
        if (!slaveName.empty() && drive->slaveName() == slaveName) return drive->sdoUpload(index, subIndex, value);
    if (m_safety && !slaveName.empty() && m_safety->slaveName() == slaveName)
        return m_safety->sdoUpload(index, subIndex, value);
    return false;
}

}  // namespace v::busdevice
