#pragma once
// Value types of the EtherCAT master stack interface (EcStack): slave states,
// result codes, mailbox transfer records and the parameter blocks handed to
// the stack at bring-up. Plain records; whoever creates one owns it. A
// transfer record is shared between the caller that created it and the stack
// that completes it, so the stack publishes its status last.
#include <atomic>
#include <cstdint>

namespace v::busdevice {

// Slave and master states as the bus reports them; 0 stands for no state.
enum EC_T_STATE : std::uint32_t {
    eEcatState_UNKNOWN = 0,
    eEcatState_INIT = 1,
    eEcatState_PREOP = 2,
    eEcatState_BOOTSTRAP = 3,
    eEcatState_SAFEOP = 4,
    eEcatState_OP = 8,
};

// Results of the stack's calls. 0 is success; every failure the device layer
// reports itself uses the generic code.
namespace ecresult {
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kGenericError = 0x98110000;     // no slave, no transfer, no file, no memory
constexpr std::uint32_t kInvalidParameter = 0x9811000B; // argument out of range or null
constexpr std::uint32_t kNotSupported = 0x98110001;     // call not supported in this state
constexpr std::uint32_t kTimeout = 0x98110010;          // request or state change not finished in time
constexpr std::uint32_t kInvalidState = 0x98110008;     // state change the slave refuses
constexpr std::uint32_t kSdoAbort = 0x98110030;         // the slave aborted an SDO transfer
constexpr std::uint32_t kFoeError = 0x98110040;         // the slave refused a file transfer
constexpr std::uint32_t kNotFound = 0x98110044;         // the slave holds no such object or file
constexpr std::uint32_t kBusy = 0x98110016;             // a transfer with this record is still running
constexpr std::uint32_t kSlaveNotPresent = 0x9811000C;  // no slave with this id or address
constexpr std::uint32_t kNoMemory = 0x98110003;         // no room for one more transfer
constexpr std::uint32_t kNotConfigured = 0x98110009;    // the master is not initialised or configured
constexpr std::uint32_t kLinkDisconnected = 0x9811002D; // the network adapter lost its link
}  // namespace ecresult

// Returned by emGetSlaveIdAtPosition for an empty position.
constexpr std::uint32_t kEcInvalidSlaveId = 0xFFFFFFFF;

// Buffer of a mailbox transfer, created by the caller before emMbxTferCreate.
struct EC_T_MBXTFER_DESC {
    std::uint32_t maxDataLen = 0;
    std::uint8_t* data = nullptr;
};

enum class EcMbxTferType : std::uint32_t {
    None = 0,
    CoeSdoDownload = 1,
    CoeSdoUpload = 2,
    FoeDownload = 3,
    FoeUpload = 4,
};

enum class EcMbxTferStatus : std::uint32_t {
    Idle = 0,     // created, not requested
    Pending = 1,  // requested, the stack is working on it
    Done = 2,     // finished; for an upload the data is in the buffer
    ReqError = 3, // failed; errorCode tells why
};

// One mailbox transfer. The caller fills the request fields before the
// request; the stack sets the data length of an upload when it accepts the
// request, then writes progress and status while it works. status is written
// last, with release order, so a caller that sees Done or
// ReqError (acquire) also sees the data and the error code.
struct EC_T_MBXTFER {
    std::uint32_t tferId = 0;    // caller's id of the transfer (the slave id)
    std::uint32_t clientId = 0;  // mailbox client the notifications go to
    EcMbxTferType type = EcMbxTferType::None;
    std::uint32_t maxDataLen = 0;    // capacity of data, from the descriptor
    std::uint8_t* data = nullptr;    // the descriptor's buffer
    std::uint32_t dataLen = 0;       // bytes to send, or bytes to receive once known
    std::atomic<std::uint32_t> transferredBytes{0};  // progress, written while the transfer runs
    std::uint32_t errorCode = 0;     // reason of a ReqError
    std::atomic<EcMbxTferStatus> status{EcMbxTferStatus::Idle};
};

// Jobs of emExecJob.
enum class EcJob : std::uint32_t {
    ProcessAllRxFrames = 1,  // receive all frames, input image current
    SendAllCycFrames = 2,    // send the cyclic frames with the output image
    MasterTimer = 4,         // state changes, mailboxes, notifications
    SendAcycFrames = 6,      // queued acyclic frames
};

struct EC_T_USER_JOB_PARMS {
    std::uint32_t reserved = 0;
};

// emConfigureMaster configuration types.
enum class EcConfigType : std::uint32_t {
    Filename = 1,  // data is the ENI path
    GenPreopEni = 4,  // configuration from a bus scan, for PREOP
};

// Bring-up blocks. Only the fields the controller fills are modelled.
struct EC_T_OS_PARMS {
    std::uint32_t signature = 0;
    std::uint32_t size = 0;
    std::uint32_t logLevel = 0;
    std::uint32_t supportedFeatures = 0;
};

struct EC_T_LINK_PARMS {
    std::uint32_t signature = 0;
    std::uint32_t size = 0;
    char driverIdent[16] = {};  // link-layer plug-in "libemll" + ident
    std::uint32_t instance = 0;
    std::uint32_t linkMode = 0;  // 2: polling
};

struct EC_T_INIT_MASTER_PARMS {
    std::uint32_t signature = 0;
    std::uint32_t size = 0;
    EC_T_OS_PARMS* pOsParms = nullptr;
    EC_T_LINK_PARMS* pLinkParms = nullptr;
    EC_T_LINK_PARMS* pLinkParmsRed = nullptr;
    std::uint32_t dwBusCycleTimeUsec = 0;
    std::uint32_t dwMaxBusSlaves = 0;
    std::uint32_t dwMaxAcycFramesQueued = 0;
    std::uint32_t dwMaxAcycBytesPerCycle = 0;
    std::uint32_t dwMaxAcycFramesPerCycle = 0;
    std::uint32_t dwMaxAcycCmdsPerCycle = 0;
    std::uint32_t dwEcatCmdMaxRetries = 0;
    std::uint32_t dwLogLevel = 0;
};

struct EC_T_DC_CONFIGURE {
    std::uint32_t clientId = 0;
    std::uint32_t timeoutMs = 0;
    std::uint32_t devLimit = 0;
    std::uint32_t settleTimeMs = 0;
    std::uint32_t totalBurstLength = 0;
    std::uint32_t burstBulk = 0;
    bool acycDistribution = false;
};

struct EC_T_DCM_CONFIG {
    std::uint32_t mode = 0;
    std::int32_t setValNanosec = 0;
    std::uint32_t ctlGain = 0;
    std::uint32_t driftErrorGain = 0;
    std::uint32_t inSyncLimitNanosec = 0;
    bool logEnabled = false;
    bool ctlOff = false;
    std::uint16_t extClockFixedAddr = 0;
    std::uint32_t extClockTimeoutMs = 0;
};

struct ATEMRAS_T_SRVPARMS {
    std::uint32_t signature = 0;
    std::uint32_t size = 0;
    std::uint16_t port = 0;
    std::uint32_t cycleTimeMs = 0;
    std::uint32_t commTimeoutMs = 0;
    std::uint32_t maxQueuedNotifications = 0;
    std::uint32_t maxParallelMbxTferCount = 0;
    std::uint32_t cycErrInterval = 0;
};

// Result of emRegisterClient.
struct EC_T_REGISTERRESULTS {
    std::uint32_t clientId = 0;
};

// A notification as the stack passes it to a registered client.
struct EC_T_NOTIFYPARMS {
    void* callerData = nullptr;
    std::uint32_t code = 0;
    std::uint32_t subValue = 0;
};
using EcNotifyCallback = std::uint32_t (*)(std::uint32_t code, EC_T_NOTIFYPARMS* parms);

// Configured slave as the ENI or the scan gives it.
struct EC_T_CFG_SLAVE_INFO {
    std::uint32_t slaveId = 0;
    std::uint16_t autoIncAddr = 0;
    std::uint16_t stationAddress = 0;
    std::uint32_t wkcStateDiagOffs = 0;  // bit of the diagnosis image
    std::uint32_t vendorId = 0;
    std::uint32_t productCode = 0;
};

// Slave found on the bus.
struct EC_T_BUS_SLAVE_INFO {
    std::uint32_t slaveId = 0;
    std::uint16_t autoIncAddr = 0;
    std::uint16_t stationAddress = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t productCode = 0;
    std::uint32_t revisionNumber = 0;
    std::uint32_t serialNumber = 0;
    std::uint16_t alStatus = 0;
    std::uint16_t alStatusCode = 0;
};

struct EC_T_MASTER_INFO {
    std::uint32_t rxFrames = 0;
    std::uint32_t txFrames = 0;
    std::uint32_t lostFrames = 0;
};

}  // namespace v::busdevice
