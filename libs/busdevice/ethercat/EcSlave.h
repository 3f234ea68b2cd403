#pragma once
// Base of every EtherCAT device object (drives, boards, sensors): identity,
// the hardware-or-simulated binding, the links to the process-data driver and
// the name map, the slave's EtherCAT state and its mailbox transfers.
//
// Ownership: the master's slave list owns the slave; the driver and the name
// map are non-owning. A slave owns at most one mailbox transfer at a time
// (shared by the SDO and FoE step operations), created and released with the
// stack.
// Threading: no locks. One caller at a time drives a slave's transfers, and
// SDO and FoE transfers on one slave never overlap. The SDO steps sleep
// 500 us each so a polling loop does not spin; the FoE steps do not sleep.
// None of the state or mailbox calls belong on a cyclic path.
//
// Results are the stack's 32-bit codes (0 success). The slave's own failures
// use ecresult::kGenericError: no slave at the position, no transfer, no
// file, no memory, no stack bound.
#include <atomic>
#include <cstdint>
#include <string>

#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "busdevice/ethercat/NameMapDriver.h"

namespace v::busdevice {

class EcStack;

class EcSlave {
public:
    // One RS485 or RS232 frame.
    struct SerialData {
        std::uint16_t count = 0;
        std::uint16_t length = 0;
        std::uint8_t data[32] = {};
    };
    // One CAN frame; the id sits on a 4-byte boundary.
    struct CanData {
        std::uint16_t changeCount = 0;
        alignas(4) std::uint32_t id = 0;
        std::uint16_t length = 0;
        std::uint8_t data[8] = {};
    };
    // Transferred whole as the 4 bytes of an SDO.
    struct BaudRate {
        std::uint32_t value = 0;
    };
    static_assert(sizeof(BaudRate) == 4, "a baud rate is one SDO value");

    // Steps of the SDO and FoE step machines.
    enum Step : int { kStepStart = 0, kStepRequest = 10, kStepPoll = 20, kStepDone = 99 };

    static constexpr std::uint32_t kSdoBytes = 4;
    static constexpr std::uint32_t kFoeBufferBytes = 3u * 1024u * 1024u;
    static constexpr std::uint32_t kSdoTimeoutMs = 10000;
    static constexpr std::uint32_t kFoeTimeoutMs = 600000;
    static constexpr std::uint32_t kStateTimeoutMs = 5000;
    static constexpr std::uint32_t kEepromTimeoutMs = 60000;
    static constexpr unsigned kSdoStepSleepUs = 500;
    // Given by the master to unbound slaves.
    static constexpr std::uint16_t kUnboundStationAddr = 255;
    static constexpr std::uint32_t kUnboundClientId = 0xFFFF;

    EcSlave(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr);
    EcSlave(const EcSlave&) = delete;
    EcSlave& operator=(const EcSlave&) = delete;

    // Calls pdoConfig through the virtual table.
    virtual void init();
    // Releases a transfer still held, so that the stack never completes into
    // freed memory.
    virtual ~EcSlave();
    // Binds the device class's process-data variables; nothing in the base.
    virtual void pdoConfig();

    const std::string& getName() const { return m_name; }
    NameMapDriver::DeviceType getEcSlaveType() const { return m_type; }
    std::uint16_t getStationAddr() const { return m_stationAddr; }
    void setStationAddr(std::uint16_t addr) { m_stationAddr = addr; }
    std::uint16_t getIncrementalAddr() const { return m_incrementalAddr; }
    void setIncrementalAddr(std::uint16_t addr) { m_incrementalAddr = addr; }
    std::uint32_t getMbxClientId() const { return m_clientId; }
    void setMbxClientId(std::uint32_t id) { m_clientId = id; }

    bool getDeviceBinding() const { return m_bound; }
    void setDeviceBinding(bool const& bound) { m_bound = bound; }
    // Stores both, then decides the binding (false under the name map's global
    // simulation flag, else the name map's binding of this device). Throws
    // std::runtime_error:
    //   "Name map driver is NULL!"
    //   "This Device need hardware in name map driver,but bus driver is NULL!"
    //   the name map's "Device:..." text for an undeclared device.
    void setBusDriver(BusDataDriver<DataMapBase>* driver, NameMapDriver* nameMap);
    BusDataDriver<DataMapBase>* getBusDriver() const { return m_driver; }
    NameMapDriver* getNameMapDriver() const { return m_nameMap; }

    // Unbound: the simulated state. Bound: the slave's current state on the
    // bus (state 0 and the generic error when it cannot be read).
    std::uint32_t getEcState(EC_T_STATE& state);
    std::uint32_t setEcState(EC_T_STATE state);
    // What the last getEcState read (UNKNOWN before the first read and after
    // a failed one). The bus controller reads every slave on each of its
    // passes, so this trails the bus by at most one pass; the real-time
    // threads read it instead of asking the stack, whose state requests take
    // the stack's mutex. Any thread; never blocks.
    EC_T_STATE lastReadState() const { return static_cast<EC_T_STATE>(m_lastReadState.load(std::memory_order_relaxed)); }

    // Step-wise transfers. flag != 0 starts or continues, 0 resets. done
    // becomes 1 when finished; a nonzero result ends the transfer for the
    // caller, who resets before the next one. A failed download or file
    // transfer ends with the stack's code, the generic code where the stack
    // gave none; a failed upload with the generic code.
    std::uint32_t coeSdoDownload(int flag, std::uint32_t index, std::uint8_t subIndex, const void* data, int& done);
    std::uint32_t coeSdoUpload(int flag, std::uint32_t index, std::uint8_t subIndex, void* data, int& done);
    std::uint32_t coeFoeDownload(int flag, const std::string& localPath, const std::string& fileName, int& done,
                                 std::uint32_t& progress);
    std::uint32_t coeFoeUpload(int flag, const std::string& localPath, const std::string& fileName, int& done,
                               std::uint32_t& progress);
    // Blocking.
    std::uint32_t eEPRomWrite(const std::uint16_t* words, std::uint32_t count);

    // For tests and diagnosis.
    int sdoStep() const { return m_sdoStep; }
    int foeStep() const { return m_foeStep; }
    bool holdsTransfer() const { return m_tfer != nullptr || m_tferDesc != nullptr; }

protected:
    std::string m_name;
    bool m_bound = false;
    BusDataDriver<DataMapBase>* m_driver = nullptr;
    NameMapDriver* m_nameMap = nullptr;
    NameMapDriver::DeviceType m_type = NameMapDriver::None;
    std::uint16_t m_stationAddr = 0;
    std::uint16_t m_incrementalAddr = 0;
    EC_T_STATE m_simState = eEcatState_UNKNOWN;
    std::atomic<int> m_lastReadState{eEcatState_UNKNOWN};
    std::uint32_t m_clientId = 0;
    int m_sdoStep = kStepStart;
    int m_foeStep = kStepStart;
    std::uint32_t m_sdoDownloadValue = 0;
    std::uint32_t m_sdoUploadValue = 0;
    EC_T_MBXTFER_DESC* m_tferDesc = nullptr;
    EC_T_MBXTFER* m_tfer = nullptr;

private:
    void releaseTransfer();
    // Creates the descriptor with a buffer of bytes and the transfer; false
    // (nothing held) when memory or the stack is missing.
    bool createTransfer(std::uint32_t bytes);
    // createTransfer, then addresses the transfer to this slave for a request
    // of type; the stack to send it on and the slave's id, or false when the
    // slave cannot be reached (the transfer stays held until the next reset).
    bool openTransfer(std::uint32_t bytes, EcMbxTferType type, EcStack*& stack, std::uint32_t& id);
    // The SDO step machine both directions share; type is CoeSdoDownload
    // (the value from out) or CoeSdoUpload (the value into in).
    std::uint32_t sdoTransferStep(EcMbxTferType type, int flag, std::uint32_t index, std::uint8_t subIndex,
                                  const void* out, void* in, int& done);
    // The FoE step machine both directions share; type is FoeDownload or
    // FoeUpload.
    std::uint32_t foeTransferStep(EcMbxTferType type, int flag, const std::string& localPath,
                                  const std::string& fileName, int& done, std::uint32_t& progress);
};

}  // namespace v::busdevice
