#pragma once
// Our simulated EtherCAT master stack, used whenever no hardware stack is
// bound: a bus of simulated slaves with the EtherCAT state machine (Init,
// Pre-Op, Safe-Op, Op, Bootstrap, stepped one transition at a time as on
// hardware), an object dictionary of 32-bit values per slave for SDO
// transfers, a file store per slave for FoE, and an EEPROM per slave.
//
// The bus is either given slave by slave (addSlave) or, when empty, taken
// from the configured slaves of the ENI file the master is configured with.
// Process images are at least EniXmlParseStrategy::kDefaultImageBytes long
// and stay allocated for the life of the object, so image pointers handed
// out never dangle. A ProcessHook (the device models) is called on every
// receive job with the output image and the input image.
//
// Ownership: the stack owns its slaves, images and every transfer record it
// creates (emMbxTferCreate / emMbxTferDelete). Threading: configuration,
// state and mailbox requests take one mutex (task and bus-controller
// threads). The cyclic jobs (1 ms clock thread) never block and never
// allocate: the receive and send jobs touch only the images and counters,
// and the master-timer job advances transfers and the simulated clock only
// when it gets the mutex at once (try_lock), otherwise next time.
// The stack's clock (nowUs: transfer delays and time-outs) moves by the
// timer period per master-timer job; while the process runs on simulated
// time (RTT::os::Clock) it follows that time instead, so mailbox time-outs
// mean the same simulated milliseconds as everything else. It also
// delivers queued notifications to the registered clients, whose callbacks
// run on the clock thread and must not block.
#include <array>
#include <atomic>
#include <deque>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "busdevice/ethercat/EcStack.h"

namespace v::busdevice {

class SimEcStack : public EcStack {
public:
    // Called on every receive job; must itself be real-time safe.
    class ProcessHook {
    public:
        virtual ~ProcessHook() = default;
        virtual void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) = 0;
        // An SDO download to the slave named `slaveName` reached the slave's
        // mailbox: true when a device model takes the write (then an object
        // the dictionary does not hold is no error). Called on the clock
        // thread with the stack's lock held: must not block or allocate.
        virtual bool onSdoDownload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                                   std::uint32_t value) {
            (void)slaveName;
            (void)index;
            (void)subIndex;
            (void)value;
            return false;
        }
        // An SDO upload of an object the slave's dictionary does not hold:
        // true, with the value, when a device model answers it. Same thread
        // and lock as onSdoDownload: must not block or allocate.
        virtual bool onSdoUpload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                                 std::uint32_t& value) {
            (void)slaveName;
            (void)index;
            (void)subIndex;
            (void)value;
            return false;
        }
    };

    // One slave of the simulated bus.
    struct SlaveConfig {
        std::string name;
        std::uint32_t vendorId = 0;
        std::uint32_t productCode = 0;
        std::uint16_t stationAddress = 0;  // 0: assigned at configuration
        // Faults to simulate:
        EC_T_STATE refuseState = eEcatState_UNKNOWN;  // never enters this state (AL error)
        bool mailboxSilent = false;                   // never answers a mailbox request
    };

    static constexpr std::uint32_t kTimerPeriodUs = 1000;       // one master-timer job, default
    static constexpr std::uint32_t kFoeBytesPerTick = 65536;    // file transfer speed per timer job
    static constexpr std::size_t kMaxPendingTransfers = 16;
    static constexpr std::uint16_t kFirstStationAddress = 1001;
    static constexpr std::size_t kDiagnosisImageBytes = 256;
    static constexpr std::uint16_t kAlStatusInvalidRequest = 0x0011;  // AL status code of a refused state
    static constexpr std::size_t kMaxClients = 4;
    static constexpr std::size_t kMaxQueuedNotifications = 32;

    SimEcStack();
    ~SimEcStack() override;

    // Simulation set-up (not part of the stack interface).
    // Appends a slave at the next auto-increment position; returns its index.
    std::size_t addSlave(const SlaveConfig& config);
    // Appends one slave per slave the ENI file configures, in file order, so
    // that a bus scan finds what the file describes. Returns 0 or the parse
    // error (ecresult::kInvalidParameter); nothing is added on error.
    std::uint32_t addSlavesFromEni(const std::string& path);
    // Removes or restores a slave on the wire (a cable pulled out).
    void setSlavePresent(std::size_t index, bool present);
    // Fault injection on a slave already on the wire: it refuses to enter
    // state from now on (eEcatState_UNKNOWN: refuses nothing).
    void setRefuseState(std::size_t index, EC_T_STATE state);
    // Fault injection: the slave's mailbox stops (or starts again) answering;
    // requests in flight then end only by their time-out.
    void setMailboxSilent(std::size_t index, bool silent);
    void setProcessHook(ProcessHook* hook) { m_hook.store(hook, std::memory_order_release); }
    void setTimerPeriodUs(std::uint32_t us);
    void setFoeBytesPerTick(std::uint32_t bytes);
    // Queues a notification for the registered clients; it is delivered by
    // the next master-timer job. A slave pulled out or put back queues its
    // presence notification by itself. False when the queue is full.
    bool raiseNotification(std::uint32_t code, std::uint32_t subValue);

    // Object dictionary: one 32-bit value per (index, subIndex).
    void setObject(std::size_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value,
                   bool writable = true);
    bool object(std::size_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) const;
    // File store.
    void putFile(std::size_t slave, const std::string& name, const std::vector<std::uint8_t>& bytes);
    bool file(std::size_t slave, const std::string& name, std::vector<std::uint8_t>& bytes) const;
    std::vector<std::uint16_t> eeprom(std::size_t slave) const;
    // States the slave passed through since it was added, in order.
    std::vector<EC_T_STATE> stateHistory(std::size_t slave) const;
    std::size_t slaveCount() const;
    // The configured name of a slave; empty for an index past the bus.
    std::string slaveName(std::size_t slave) const;
    std::uint64_t nowUs() const;
    std::size_t imageBytes() const { return m_imageBytes; }

    // EcStack.
    std::uint32_t emInitMaster(const EC_T_INIT_MASTER_PARMS& parms) override;
    std::uint32_t emConfigureMaster(EcConfigType type, const char* data, std::uint32_t length) override;
    std::uint8_t* emGetProcessImageInputPtr() override;
    std::uint8_t* emGetProcessImageOutputPtr() override;
    std::uint32_t emDcConfigure(const EC_T_DC_CONFIGURE& parms) override;
    std::uint32_t emDcmConfigure(const EC_T_DCM_CONFIG& parms, std::uint32_t inSyncTimeoutMs) override;
    std::uint32_t emRegisterClient(EcNotifyCallback callback, void* callerData,
                                   EC_T_REGISTERRESULTS& results) override;
    std::uint32_t emGetNumConfiguredSlaves() override;
    std::uint32_t emGetCfgSlaveInfo(bool stationAddressing, std::uint16_t address,
                                    EC_T_CFG_SLAVE_INFO& info) override;
    std::uint32_t emUnregisterClient(std::uint32_t clientId) override;
    std::uint32_t emDeinitMaster() override;
    std::uint32_t emRasSrvStart(const ATEMRAS_T_SRVPARMS& parms, void*& handle) override;
    std::uint32_t emRasSrvStop(void* handle, std::uint32_t timeoutMs) override;
    const char* ecatGetText(std::uint32_t code) override;
    std::uint32_t emSetMasterState(std::uint32_t timeoutMs, EC_T_STATE state) override;
    EC_T_STATE emGetMasterState() override;
    std::uint32_t emScanBus(std::uint32_t timeoutMs) override;
    std::uint32_t emGetNumConnectedSlaves() override;
    std::uint32_t emGetSlaveIdAtPosition(std::uint16_t autoIncAddr) override;
    std::uint32_t emGetSlaveState(std::uint32_t slaveId, std::uint16_t& current, std::uint16_t& requested) override;
    std::uint32_t emSetSlaveState(std::uint32_t slaveId, EC_T_STATE state, std::uint32_t timeoutMs) override;
    std::uint32_t emExecJob(EcJob job, EC_T_USER_JOB_PARMS* parms) override;
    EC_T_MBXTFER* emMbxTferCreate(EC_T_MBXTFER_DESC* desc) override;
    std::uint32_t emCoeSdoDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                      std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override;
    std::uint32_t emCoeSdoUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                    std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override;
    std::uint32_t emFoeDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                   std::uint32_t fileNameLen, std::uint32_t password,
                                   std::uint32_t timeoutMs) override;
    std::uint32_t emFoeUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                 std::uint32_t fileNameLen, std::uint32_t password, std::uint32_t timeoutMs) override;
    std::uint32_t emMbxTferDelete(EC_T_MBXTFER* tfer) override;
    std::uint32_t emWriteSlaveEEPRom(bool stationAddressing, std::uint16_t address, std::uint16_t wordOffset,
                                     const std::uint16_t* words, std::uint32_t wordCount,
                                     std::uint32_t timeoutMs) override;
    std::uint8_t* emGetDiagnosisImagePtr() override;
    std::uint32_t emGetBusSlaveInfo(bool stationAddressing, std::uint16_t address,
                                    EC_T_BUS_SLAVE_INFO& info) override;
    std::uint32_t emGetMasterInfo(EC_T_MASTER_INFO& info) override;
    std::uint32_t emReadSlaveRegister(bool stationAddressing, std::uint16_t address, std::uint16_t regOffset,
                                      std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs) override;
    std::uint32_t emGetSrcMacAddress(std::uint8_t (&mac)[6]) override;

    // Auto-increment address of bus position p: 0, 0xFFFF, 0xFFFE, ...
    static std::uint16_t autoIncOf(std::size_t position) {
        return static_cast<std::uint16_t>(0x10000u - static_cast<std::uint32_t>(position));
    }
    // The states an EtherCAT slave passes from one state to another, one
    // allowed transition at a time (up one step; down directly; Bootstrap
    // only through Init). Returns the number written to out (target last).
    static std::size_t statePath(EC_T_STATE from, EC_T_STATE to, std::array<EC_T_STATE, 6>& out);

private:
    struct File {
        std::vector<std::uint8_t> bytes;
        bool present = false;
    };
    struct Object {
        std::uint32_t value = 0;
        bool writable = true;
    };
    struct Slave {
        SlaveConfig config;
        bool present = true;
        EC_T_STATE state = eEcatState_INIT;
        EC_T_STATE requested = eEcatState_INIT;
        std::uint16_t alStatusCode = 0;
        std::map<std::uint32_t, Object> objects;  // key index << 8 | subIndex
        std::map<std::string, File> files;
        std::vector<std::uint16_t> eeprom;
        std::vector<EC_T_STATE> history;
    };
    struct Client {
        EcNotifyCallback callback = nullptr;
        void* callerData = nullptr;
        std::uint32_t id = 0;  // 0: free
    };
    struct Notification {
        std::uint32_t code = 0;
        std::uint32_t subValue = 0;
    };
    struct Pending {
        bool active = false;
        EC_T_MBXTFER* tfer = nullptr;
        std::size_t slave = 0;
        std::uint32_t key = 0;
        File* file = nullptr;               // store entry of the file (created at request)
        std::vector<std::uint8_t> staging;  // received bytes; swapped into the store at the end
        std::uint64_t readyUs = 0;
        std::uint64_t deadlineUs = 0;
    };

    Slave* slaveById(std::uint32_t id);
    std::uint32_t setStateLocked(Slave& s, EC_T_STATE target);
    std::uint32_t queue(EC_T_MBXTFER* tfer, std::uint32_t slaveId, EcMbxTferType type, std::uint32_t key,
                        const std::string& fileName, std::uint32_t timeoutMs);
    void advanceTransfers();
    void deliverNotifications();
    void advanceTime();
    bool queueNotificationLocked(std::uint32_t code, std::uint32_t subValue);
    static void finish(Pending& p, EcMbxTferStatus status, std::uint32_t error);
    std::uint32_t readEniSlaves(const std::string& path);
    static std::uint32_t parseEniSlaves(const std::string& path, std::vector<SlaveConfig>& out);
    void assignStationAddresses();

    mutable std::mutex m_mutex;
    std::deque<Slave> m_slaves;  // bus order; a deque keeps file entries in place while slaves are added
    std::vector<SlaveConfig> m_cfg;  // configured slaves, by bus position
    std::vector<std::uint8_t> m_in;
    std::vector<std::uint8_t> m_out;
    std::size_t m_imageBytes = 0;
    std::array<std::uint8_t, kDiagnosisImageBytes> m_diag{};
    std::array<Pending, kMaxPendingTransfers> m_pending;
    std::vector<EC_T_MBXTFER*> m_transfers;  // created and not deleted
    std::array<Client, kMaxClients> m_clients{};
    std::array<Notification, kMaxQueuedNotifications> m_notes{};
    std::size_t m_noteHead = 0;
    std::size_t m_noteCount = 0;
    std::atomic<ProcessHook*> m_hook{nullptr};
    bool m_initialised = false;
    bool m_configuredFlag = false;
    EC_T_STATE m_masterState = eEcatState_UNKNOWN;
    std::uint32_t m_connected = 0;
    std::uint32_t m_nextClientId = 1;
    std::uint32_t m_timerPeriodUs = kTimerPeriodUs;
    std::uint32_t m_foeBytesPerTick = kFoeBytesPerTick;
    std::uint64_t m_nowUs = 0;
    std::int64_t m_clockNs = -1;  // process time of m_nowUs (simulated time), -1: not yet taken
    std::atomic<std::uint32_t> m_rxFrames{0};
    std::atomic<std::uint32_t> m_txFrames{0};
    int m_rasHandle = 0;
};

}  // namespace v::busdevice
