#pragma once
// The device models behind the simulated bus: one model per device of the
// name map (CiA 402 drives for the axis types, the safety board, the I/O
// board, the tool board), resolved against the ENI data map, stepped in one
// process hook. Each cycle the safety board runs first and its arm power
// feeds the drives' power stages in the same cycle. A safety board the name
// map does not link is off the bus (its control emulates it): it gets no
// model, and the drives are powered from the start. Force/torque sensors
// report the spring contact of their simulation settings.
//
// Ownership: the set owns its models; it keeps no pointer to the maps. The
// stack holds a non-owning pointer to the set as its hook, so the set must
// outlive its registration (SimEcStack::setProcessHook(nullptr) first).
// Threading: built on the set-up thread; onCycle runs on the bus clock
// thread, allocates nothing and takes no lock. The models' setters may be
// called from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/sim/SimCia402Drive.h"
#include "busdevice/sim/SimEcStack.h"
#include "busdevice/sim/SimForceSensor.h"
#include "busdevice/sim/SimIoBoard.h"
#include "busdevice/sim/SimSafetyBoard.h"
#include "busdevice/sim/SimToolBoard.h"
#include "common/CyclePeriods.h"

namespace v::busdevice {

class SimDeviceBus : public SimEcStack::ProcessHook {
public:
    // Models for nameMap.deviceList, in its order. cycleTime: seconds
    // between two receive jobs.
    SimDeviceBus(const NameMapDriver& nameMap, const DataMapBase& dataMap,
                 double cycleTime = v::common::kArmCycle);

    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) override;
    // A parameter write to a drive (its holding brake) reaches the drive
    // model of that slave; a safety-function-parameter write reaches the
    // safety board, which keeps it.
    bool onSdoDownload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                       std::uint32_t value) override;
    // The safety board's function-parameter objects are read back from what
    // its last download gave it.
    bool onSdoUpload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                     std::uint32_t& value) override;

    std::size_t driveCount() const { return m_drives.size(); }
    // Drives in name-map order; index < driveCount().
    SimCia402Drive& drive(std::size_t index) { return *m_drives[index]; }
    // Null when the name map has no such board (or, for the safety board,
    // does not link it).
    SimSafetyBoard* safetyBoard() { return m_safety.get(); }
    SimIoBoard* ioBoard() { return m_io.get(); }
    SimToolBoard* toolBoard() { return m_tool.get(); }
    // The force/torque sensor of that name ("endsensor", "basesensor"), or
    // null when the name map has none.
    SimForceSensor* forceSensor(const std::string& name);

private:
    std::vector<std::unique_ptr<SimCia402Drive>> m_drives;
    std::unique_ptr<SimSafetyBoard> m_safety;
    std::unique_ptr<SimIoBoard> m_io;
    std::unique_ptr<SimToolBoard> m_tool;
    std::vector<std::unique_ptr<SimForceSensor>> m_sensors;
};

}  // namespace v::busdevice
