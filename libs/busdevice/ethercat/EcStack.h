#pragma once
// The EtherCAT master stack as the controller sees it: the calls it makes,
// nothing more. A hardware stack or our simulated one (sim/SimEcStack) sits
// behind it. Every caller uses master instance 0; the instance is bound once
// at start-up (bind) before any device or cycle uses it, and the bound object
// must outlive them. The binding itself is an atomic pointer, so the cycle
// threads read it without a lock. Thread-safety of the calls is the
// implementation's: the cyclic jobs come from the 1 ms clock thread, state and
// mailbox calls from the bus controller's and task threads.
#include <atomic>
#include <cstdint>

#include "busdevice/ethercat/EcStackTypes.h"

namespace v::busdevice {

class EcStack {
public:
    static constexpr std::uint32_t kMasterInstance = 0;
    static constexpr std::uint32_t kInstanceCount = 1;

    virtual ~EcStack() = default;

    // The stack of an instance, or null when none is bound (the instance's
    // callers then report the generic error code).
    static EcStack* get(std::uint32_t instance = kMasterInstance);
    // Binds (or with null unbinds) the stack of an instance; false for an
    // instance out of range.
    static bool bind(std::uint32_t instance, EcStack* stack);

    // Bring-up, in this order.
    virtual std::uint32_t emInitMaster(const EC_T_INIT_MASTER_PARMS& parms) = 0;
    // type GenPreopEni: data null, length 0; type Filename: data is the ENI path.
    virtual std::uint32_t emConfigureMaster(EcConfigType type, const char* data, std::uint32_t length) = 0;
    // Image bases, valid until emDeinitMaster.
    virtual std::uint8_t* emGetProcessImageInputPtr() = 0;
    virtual std::uint8_t* emGetProcessImageOutputPtr() = 0;
    virtual std::uint32_t emDcConfigure(const EC_T_DC_CONFIGURE& parms) = 0;
    virtual std::uint32_t emDcmConfigure(const EC_T_DCM_CONFIG& parms, std::uint32_t inSyncTimeoutMs) = 0;
    virtual std::uint32_t emRegisterClient(EcNotifyCallback callback, void* callerData,
                                           EC_T_REGISTERRESULTS& results) = 0;
    virtual std::uint32_t emGetNumConfiguredSlaves() = 0;
    virtual std::uint32_t emGetCfgSlaveInfo(bool stationAddressing, std::uint16_t address,
                                            EC_T_CFG_SLAVE_INFO& info) = 0;
    virtual std::uint32_t emUnregisterClient(std::uint32_t clientId) = 0;
    virtual std::uint32_t emDeinitMaster() = 0;
    virtual std::uint32_t emRasSrvStart(const ATEMRAS_T_SRVPARMS& parms, void*& handle) = 0;
    virtual std::uint32_t emRasSrvStop(void* handle, std::uint32_t timeoutMs) = 0;
    // Text of a result code; never null.
    virtual const char* ecatGetText(std::uint32_t code) = 0;

    // States.
    virtual std::uint32_t emSetMasterState(std::uint32_t timeoutMs, EC_T_STATE state) = 0;
    virtual EC_T_STATE emGetMasterState() = 0;
    virtual std::uint32_t emScanBus(std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t emGetNumConnectedSlaves() = 0;
    // kEcInvalidSlaveId when no slave is at the auto-increment position.
    virtual std::uint32_t emGetSlaveIdAtPosition(std::uint16_t autoIncAddr) = 0;
    virtual std::uint32_t emGetSlaveState(std::uint32_t slaveId, std::uint16_t& current,
                                          std::uint16_t& requested) = 0;
    virtual std::uint32_t emSetSlaveState(std::uint32_t slaveId, EC_T_STATE state, std::uint32_t timeoutMs) = 0;

    // Cyclic exchange.
    virtual std::uint32_t emExecJob(EcJob job, EC_T_USER_JOB_PARMS* parms) = 0;

    // Mailbox transfers: the transfer completes asynchronously (status in the
    // transfer record); the request call itself only queues it.
    virtual EC_T_MBXTFER* emMbxTferCreate(EC_T_MBXTFER_DESC* desc) = 0;
    virtual std::uint32_t emCoeSdoDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                              std::uint8_t subIndex, std::uint32_t timeoutMs,
                                              std::uint32_t flags) = 0;
    virtual std::uint32_t emCoeSdoUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                            std::uint8_t subIndex, std::uint32_t timeoutMs,
                                            std::uint32_t flags) = 0;
    virtual std::uint32_t emFoeDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                           std::uint32_t fileNameLen, std::uint32_t password,
                                           std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t emFoeUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                         std::uint32_t fileNameLen, std::uint32_t password,
                                         std::uint32_t timeoutMs) = 0;
    // A transfer the stack is still working on is cancelled first.
    virtual std::uint32_t emMbxTferDelete(EC_T_MBXTFER* tfer) = 0;
    // Blocking.
    virtual std::uint32_t emWriteSlaveEEPRom(bool stationAddressing, std::uint16_t address,
                                             std::uint16_t wordOffset, const std::uint16_t* words,
                                             std::uint32_t wordCount, std::uint32_t timeoutMs) = 0;

    // Diagnosis.
    virtual std::uint8_t* emGetDiagnosisImagePtr() = 0;
    virtual std::uint32_t emGetBusSlaveInfo(bool stationAddressing, std::uint16_t address,
                                            EC_T_BUS_SLAVE_INFO& info) = 0;
    virtual std::uint32_t emGetMasterInfo(EC_T_MASTER_INFO& info) = 0;
    virtual std::uint32_t emReadSlaveRegister(bool stationAddressing, std::uint16_t address,
                                              std::uint16_t regOffset, std::uint8_t* data, std::uint32_t length,
                                              std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t emGetSrcMacAddress(std::uint8_t (&mac)[6]) = 0;

private:
    static std::atomic<EcStack*> s_instances[kInstanceCount];
};

}  // namespace v::busdevice
