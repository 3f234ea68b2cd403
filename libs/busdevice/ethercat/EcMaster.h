#pragma once
// The program's single wrapper over the EtherCAT master stack (instance 0):
// the master settings of PropertyFile.cpf and the parameter blocks built from
// them, the bring-up steps (initialise, configure from a bus scan, reconfigure
// from the ENI file, de-initialise), the notification client, the cyclic jobs
// of the 4 ms exchange, and the device model of the name map: the name-map
// driver, the ENI data map with its process-data driver and the slave list.
//
// Two modes, fixed by the hardware flag: clear (global simulation, or a name
// map that binds no device), every operation that would call the stack
// succeeds without calling it and the process data stays in two internal
// images; set, every operation calls the stack bound to instance 0. When no
// hardware stack is bound, or the machine is declared a simulation
// (BRIX_SIMULATION=1 or <log root>/.simulation), the wrapper binds its own
// simulated stack, so that a controller without EtherCAT hardware still runs
// the whole bring-up against a bus: the slaves the ENI configures sit on its
// wire, and the device models of the name map (drives, safety, I/O and tool
// boards) answer in its process images on every receive job.
//
// Ownership: the state manager owns the one instance. The wrapper owns the
// name-map driver, the data map, the process-data driver, the notification
// handler, its simulated stack with the device models attached to it, and
// every slave it created or was handed (appendSlave); the slave list holds
// non-owning pointers, in name-map order.
// Threading: no locks. rt4msRead and rt4msWrite run on the 1 ms clock thread
// and allocate nothing; bring-up, state changes and notification processing
// run on the bus controller's state-machine thread and on task threads, which
// the caller serialises. The stack calls the notification callback from its
// job calls; the callback only stores the handler's last code and sub value.
//
// Results are the stack's 32-bit codes (0 success) unless said otherwise.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/CAtEmLogging.h"
#include "busdevice/ethercat/CEmNotification.h"
#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/EcErrorDesp.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "busdevice/ethercat/NameMapDriver.h"

namespace v::busdevice {

class EcStack;
class SimDeviceBus;
class SimEcStack;

// The master settings read from PropertyFile.cpf.
struct _initParams {
    std::string adapterName;
    std::uint32_t adapterInstance = 0;
    std::string dcmModeName;
    std::int32_t dcmLogEnabled = 0;
    std::int32_t dcmCtlOff = 0;
    std::string eniFile;  // set from the name map's ENI, not from the file
    std::uint32_t busCycleTimeUs = 0;
    std::int32_t logLevel = 0;
    std::int32_t serverPort = 0;  // kNoServer: no remote-access server block
};

class EcMaster {
public:
    // Waits of the bring-up, in milliseconds; replaceable so that tests drive
    // them as ticks.
    using Sleeper = std::function<void(std::uint32_t ms)>;

    static constexpr std::size_t kImageBytes = 2000;
    static constexpr std::size_t kSlaveStateEntries = 12;
    static constexpr std::size_t kHistoryRows = 9;
    static constexpr std::size_t kHistoryDepth = 10;
    static constexpr std::size_t kEniPathBytes = 256;
    static constexpr std::int32_t kNoServer = -1;
    static constexpr std::uint32_t kMasterStateTimeoutMs = 15000;
    static constexpr std::uint32_t kScanTimeoutMs = 1500;
    static constexpr std::uint32_t kRasStopTimeoutMs = 2000;
    static constexpr std::uint32_t kDeconfigSleepMs = 10;
    // Returned by the block builders: an unsupported DCM mode.
    static constexpr std::uint32_t kDcmModeNotSupported = 0x40;
    // The master's own record for a remote-access server that does not start.
    static constexpr std::uint32_t kRasStartFailed = 0x13003050;

    // DCM modes of the DC step's table.
    enum DcmMode : std::uint32_t {
        eDcmMode_Off = 0,
        eDcmMode_BusShift = 1,
        eDcmMode_MasterShift = 2,
        eDcmMode_LinkLayerRefClock = 3,
        eDcmMode_MasterRefClock = 4,
        eDcmMode_Dcx = 5,
        eDcmMode_MasterShiftByApp = 6,
    };

    EcMaster();
    ~EcMaster();
    EcMaster(const EcMaster&) = delete;
    EcMaster& operator=(const EcMaster&) = delete;

    // Device model. Parses the name map (std::runtime_error as the name map
    // and the ENI reader raise them); the ENI file is read only when the name
    // map binds a device to hardware. On the simulated stack it also puts the
    // ENI's slaves on the wire (when the wire is still empty) and attaches
    // the device models; call it before the clock thread runs the exchange.
    void setNameMapEni(const std::string& nameMapPath, const std::string& eniPath, bool globalSim);
    // Builds the slave list from the device list: one object per device, of
    // the class its type code names (no object for code 0 or an unknown
    // code), with its object name (safetyboard, ioboard, tcpboard, axis1..
    // for the joint drives, else the device's name), its auto-increment
    // position (0, 0xFFFF, ... over the bound devices; 1 when unbound), its
    // binding and its variables bound. Earlier slaves leave the list but stay
    // alive. Then the hardware flag: cleared under global simulation, set when
    // the name map binds a device, else unchanged.
    // Returns 1 for an empty device list (nothing changed but the list
    // emptied), else 0. A slave's binding exceptions propagate
    // (EcSlave::setBusDriver); the slaves built before stay in the list and
    // the hardware flag is unchanged.
    int createEcTopologyFromNameMap();
    // Takes ownership and appends to the slave list.
    EcSlave* appendSlave(std::unique_ptr<EcSlave> slave);
    // Empties the slave list; the slaves stay alive.
    void clearSlaveList() { m_slaves.clear(); }
    const std::vector<EcSlave*>& getSlaveList() const { return m_slaves; }
    const std::vector<NameMapDriver::DeviceInfo>& getDeviceList() const { return m_deviceList; }
    NameMapDriver* getNameMapDriver() const { return m_nameMap.get(); }
    BusDataDriver<DataMapBase>* getBusDataDriver() const { return m_busDriver.get(); }
    DataMapBase* getDataMap() const { return m_dataMap.get(); }
    bool isHardware() const { return m_hardware; }
    void setHardware(bool on) { m_hardware = on; }

    // Master settings. Throws std::runtime_error:
    //   "xml file parse error!"                               unreadable, no root
    //   "xml file parse error,root name error!"               root not "properties"
    //   "xml file parse error, simple name error!"            a child not "simple"
    //   "xml file parse error, Device has no name property!"  "simple" without "name"
    // The key table keeps what was read before the fault. Returns 0.
    int setEcConfigParams(const std::string& path);
    const _initParams& initParams() const { return m_params; }
    const std::map<std::string, std::string>& configTable() const { return m_config; }

    // Parameter blocks, rebuilt by every initMaster (0 success).
    std::uint32_t setRemoteServerParams();
    std::uint32_t setDcParams();
    std::uint32_t setDcmParams();
    std::uint32_t setLinklayerParams();
    std::uint32_t setOsParams();
    std::uint32_t setEniParams();  // 1: ENI path of kEniPathBytes or more
    std::uint32_t setInitParams();
    const EC_T_INIT_MASTER_PARMS& initMasterParams() const { return m_initParms; }
    const EC_T_OS_PARMS& osParams() const { return m_osParms; }
    const EC_T_LINK_PARMS& linkParams() const { return m_linkParms; }
    const EC_T_DC_CONFIGURE& dcParams() const { return m_dcConfig; }
    const EC_T_DCM_CONFIG& dcmParams() const { return m_dcmConfig; }
    const ATEMRAS_T_SRVPARMS& rasParams() const { return m_rasParms; }
    std::uint32_t dcmMode() const { return m_dcmMode; }
    EcConfigType eniType() const { return m_eniType; }
    const char* eniData() const { return m_eniData.data(); }
    std::uint32_t eniLength() const { return m_eniLength; }

    // Bring-up and teardown.
    std::uint32_t initMaster();  // 0 or 1
    std::uint32_t configMaster();
    std::uint32_t reconfigMaster();
    std::uint32_t deconfigMaster();
    std::uint32_t ecStateInit();
    std::uint32_t getCurrentState() const { return m_currentState; }
    std::uint32_t getExpectedState() const { return m_expectedState; }
    bool stackInitialised() const { return m_stackInit; }

    // States and bus.
    std::uint32_t setMasterState(EC_T_STATE state);
    EC_T_STATE getMasterState();
    std::uint32_t scanBus();
    // Connected and configured slave counts of the stack; 0 in simulation.
    std::uint32_t getConnectedSlaveCount();
    std::uint32_t getConfiguredSlaveCount();
    // The stack's text of a result code; empty in simulation.
    std::string getErrorText(std::uint32_t code);

    // Cyclic exchange.
    void rt4msRead();
    void rt4msWrite();

    // Notifications and the master's own error record.
    std::uint32_t processNoticification(std::uint32_t& code, std::uint32_t& subCode);
    void getEcErrorDesp(EcErrorDesp& record) const { record = m_error; }
    void resetError();

    // Slave-list queries.
    EcSlave* FindSlave(const std::string& name) const;
    std::uint32_t getBusSlaveInfo(std::vector<EC_T_BUS_SLAVE_INFO>& out);
    void getSlavesMsg(int (&history)[kHistoryRows][kHistoryDepth]) const;
    std::uint32_t getWkcState(std::vector<std::uint8_t>& out);
    // The state manager's runtime check fills it; entries past the last stay.
    std::array<std::uint16_t, kSlaveStateEntries>& slaveStates() { return m_slaveStates; }
    const std::vector<EC_T_CFG_SLAVE_INFO>& configuredSlaves() const { return m_cfgSlaves; }

    // Settings.
    void setRasStart(bool on) { m_rasStart = on; }
    void setLogRootPath(const std::string& path);
    void setLogDateTime(const std::string& text) { m_logDate = text; }
    void setSleeper(Sleeper sleeper);
    void sleepMs(std::uint32_t ms) const { m_sleep(ms); }

    // Whether a wrapper made now for the home directory `home` would run on
    // a hardware stack: one is bound to instance 0 and neither the home
    // (<home>/.simulation) nor BRIX_SIMULATION=1 declares a simulation.
    // Otherwise it binds its own simulated stack.
    static bool hardwareStackFor(const std::string& home);

    // The simulated stack the wrapper bound, or null when a hardware stack
    // serves instance 0. Device models attach to it as its process hook.
    SimEcStack* simulatedStack() const { return m_simStack.get(); }
    // The device models answering on the simulated stack; null on hardware or
    // before setNameMapEni found a bound device.
    SimDeviceBus* simulatedDevices() const { return m_simDevices.get(); }
    // The internal images the process data lives in while no stack image is
    // bound.
    char* internalInputImage() { return m_inImage.data(); }
    char* internalOutputImage() { return m_outImage.data(); }

private:
    EcStack* stack() const;
    void bindStack();
    void attachSimulatedDevices(const std::string& eniPath);
    void seedSimulatedIoBoard();
    bool simulationDeclared() const;
    std::uint32_t startRemoteServer();
    std::uint32_t registerClient();
    std::uint32_t disableNotifications();
    void bindImages(char* in, char* out);

    bool m_hardware = false;
    bool m_stackInit = false;
    std::uint8_t* m_piIn = nullptr;
    std::uint8_t* m_piOut = nullptr;
    std::uint32_t m_currentState = 0;
    std::uint32_t m_expectedState = 0;
    EcErrorDesp m_error{};

    _initParams m_params;
    EC_T_OS_PARMS m_osParms{};
    EC_T_LINK_PARMS m_linkParms{};
    EC_T_INIT_MASTER_PARMS m_initParms{};
    std::map<std::string, std::uint32_t> m_adapters;
    std::map<std::string, std::string> m_config;
    EcConfigType m_eniType = EcConfigType::GenPreopEni;
    std::array<char, kEniPathBytes> m_eniData{};
    std::uint32_t m_eniLength = 0;

    std::unique_ptr<CEmNotification> m_notification;
    void* m_rasHandle = nullptr;
    bool m_rasRunning = false;
    ATEMRAS_T_SRVPARMS m_rasParms{};
    EC_T_REGISTERRESULTS m_registration{};
    bool m_clientHeld = false;
    EC_T_DC_CONFIGURE m_dcConfig{};
    std::map<std::string, std::uint32_t> m_dcmModes;
    std::uint32_t m_dcmMode = eDcmMode_Off;
    EC_T_DCM_CONFIG m_dcmConfig{};

    std::vector<EC_T_CFG_SLAVE_INFO> m_cfgSlaves;
    CAtEmLogging m_logger;
    std::string m_logRoot;
    std::string m_logDate;
    EC_T_STATE m_simMasterState = eEcatState_UNKNOWN;
    std::array<char, kImageBytes> m_inImage{};
    std::array<char, kImageBytes> m_outImage{};
    EC_T_USER_JOB_PARMS m_jobParms{};

    std::unique_ptr<DataMapBase> m_dataMap;
    std::unique_ptr<BusDataDriver<DataMapBase>> m_busDriver;
    std::unique_ptr<NameMapDriver> m_nameMap;
    std::vector<NameMapDriver::DeviceInfo> m_deviceList;
    std::vector<std::unique_ptr<EcSlave>> m_ownedSlaves;
    std::vector<EcSlave*> m_slaves;
    std::array<std::uint16_t, kSlaveStateEntries> m_slaveStates{};
    bool m_rasStart = false;

    Sleeper m_sleep;
    std::unique_ptr<SimEcStack> m_simStack;
    std::unique_ptr<SimDeviceBus> m_simDevices;
    EcStack* m_previousStack = nullptr;
};

}  // namespace v::busdevice
