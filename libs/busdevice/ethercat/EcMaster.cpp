#include "busdevice/ethercat/EcMaster.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/control/io/IOControl.h"
#include "busdevice/control/io/IOControl5in1Base.h"
#include "busdevice/control/io/IOControlOld.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
// The wrapper is the one place that falls back on the simulated bus.
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimEcStack.h"
#include "rtt/Clock.h"

namespace v::busdevice {

namespace {
constexpr std::uint32_t kNotificationInstance = 0;
constexpr const char* kLogFolder = "/logs/ecmaster";
constexpr const char* kSimulationEnv = "BRIX_SIMULATION";
constexpr const char* kSimulationMarker = "/.simulation";

// Notifications the controller does not want: state changes come through its
// own polling, and a bus mismatch shows as a slave-count check.
constexpr std::uint32_t kSilenced[] = {ecnotify::kSlaveStateChanged, ecnotify::kSlavesStateChanged,
                                       ecnotify::kSbMismatch};

void realSleep(std::uint32_t ms) { RTT::os::Clock::sleepFor(std::chrono::milliseconds(ms)); }
}  // namespace

EcMaster::EcMaster() : m_sleep(realSleep) { bindStack(); }

EcMaster::~EcMaster() {
    // Slaves may still hold transfers of the simulated stack: they go first.
    m_slaves.clear();
    m_ownedSlaves.clear();
    if (m_simStack) m_simStack->setProcessHook(nullptr);
    m_simDevices.reset();
    if (m_simStack && EcStack::get() == m_simStack.get()) EcStack::bind(EcStack::kMasterInstance, m_previousStack);
}

namespace {
bool simulationDeclaredFor(const std::string& home) {
    const char* env = std::getenv(kSimulationEnv);
    if (env && std::strcmp(env, "1") == 0) return true;
    if (home.empty()) return false;
    return ::access((home + kSimulationMarker).c_str(), F_OK) == 0;
}
}  // namespace

bool EcMaster::simulationDeclared() const { return simulationDeclaredFor(m_logRoot); }

bool EcMaster::hardwareStackFor(const std::string& home) {
    return EcStack::get() != nullptr && !simulationDeclaredFor(home);
}

void EcMaster::bindStack() {
    EcStack* bound = EcStack::get();
    if (m_simStack && bound == m_simStack.get()) return;
    if (bound && !simulationDeclared()) return;  // a hardware stack serves instance 0
    if (!m_simStack) m_simStack = std::make_unique<SimEcStack>();
    m_previousStack = bound;
    EcStack::bind(EcStack::kMasterInstance, m_simStack.get());
}

EcStack* EcMaster::stack() const { return EcStack::get(); }

void EcMaster::setSleeper(Sleeper sleeper) { m_sleep = sleeper ? std::move(sleeper) : Sleeper(realSleep); }

void EcMaster::setLogRootPath(const std::string& path) {
    m_logRoot = path;
    // The home directory may declare the machine a simulation.
    bindStack();
}

void EcMaster::setNameMapEni(const std::string& nameMapPath, const std::string& eniPath, bool globalSim) {
    m_nameMap = std::make_unique<NameMapDriver>(nameMapPath, nullptr);
    m_nameMap->setGlobalSimMode(globalSim);
    m_nameMap->parseNameMap();
    if (m_nameMap->existDeviceBinding()) {
        EniXmlParseStrategy strategy;
        strategy.setInStream(m_inImage.data());
        strategy.setOutStream(m_outImage.data());
        strategy.setImageBytes(kImageBytes);
        m_busDriver.reset();
        m_dataMap = ECDataMap::creatECDataMap(&strategy, eniPath, nullptr);
        m_busDriver = std::make_unique<BusDataDriver<DataMapBase>>(m_dataMap.get());
        m_params.eniFile = eniPath;
        if (m_simStack && EcStack::get() == m_simStack.get()) attachSimulatedDevices(eniPath);
    }
    m_deviceList = m_nameMap->deviceList;
}

void EcMaster::attachSimulatedDevices(const std::string& eniPath) {
    // The simulated wire carries what the ENI configures, so that the first
    // bus scan finds it; a wire a test laid out slave by slave stays.
    if (m_simStack->slaveCount() == 0) m_simStack->addSlavesFromEni(eniPath);
    seedSimulatedIoBoard();
    // The models resolve their variables at the offsets the ENI gives, which
    // hold whichever images are bound. Reloading the topology replaces them;
    // that happens on the start-up thread, before the exchange runs.
    m_simStack->setProcessHook(nullptr);
    m_simDevices = std::make_unique<SimDeviceBus>(*m_nameMap, *m_dataMap);
    m_simStack->setProcessHook(m_simDevices.get());
    // The models answer in the stack's images from the first exchange on:
    // the controls read and write the same ones, before the bus is configured
    // from the ENI as after.
    bindImages(reinterpret_cast<char*>(m_simStack->emGetProcessImageInputPtr()),
               reinterpret_cast<char*>(m_simStack->emGetProcessImageOutputPtr()));
}

// The I/O board's channel, pulse, serial-port and encoder settings live in
// its CoE dictionary, as on the hardware, so that mailbox reads and writes of
// them succeed; values the board starts with (modes 0, the pulse pair's
// defaults; the baud rates and the encoder count 0 until a task sets them).
// A value a test set before stays.
void EcMaster::seedSimulatedIoBoard() {
    for (const NameMapDriver::DeviceInfo& d : m_nameMap->deviceList) {
        if (d.type != NameMapDriver::IOBoard5in1Type && d.type != NameMapDriver::IOBoardType) continue;
        // The bus names the slave as the name map's variables do, before
        // ".Inputs." ("IO board.Inputs.digital_inputs_1").
        const std::string mapped = m_nameMap->findName(d.name + ".digital_inputs_1");
        const std::size_t cut = mapped.rfind(".Inputs.");
        const std::string slaveName = cut == std::string::npos ? d.name : mapped.substr(0, cut);
        for (std::size_t slave = 0; slave < m_simStack->slaveCount(); ++slave) {
            if (m_simStack->slaveName(slave) != slaveName) continue;
            auto seed = [&](std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
                std::uint32_t existing = 0;
                if (!m_simStack->object(slave, index, sub, existing)) m_simStack->setObject(slave, index, sub, value);
            };
            if (d.type == NameMapDriver::IOBoard5in1Type) {
                using B = IOControl5in1Base;
                for (std::uint8_t sub : {B::kSubAnalogInput1Mode, B::kSubAnalogInput2Mode, B::kSubAnalogOutput1Mode,
                                         B::kSubAnalogOutput2Mode, B::kSubPulseMode, B::kSubRs485BaudRate,
                                         B::kSubCanBaudRate, B::kSubMotEncPerRotata})
                    seed(B::kConfigIndex, sub, 0);
                seed(B::kConfigIndex, B::kSubPulseFreq, IOControl::kDefaultPulseFreq);
                seed(B::kConfigIndex, B::kSubDutyCycle, IOControl::kDefaultDutyCycle);
            } else {
                for (std::uint16_t object : {IOControlOld::kObjPulseMode, IOControlOld::kObjRs485BaudRate,
                                             IOControlOld::kObjCanBaudRate, IOControlOld::kObjMotEncPerRotata})
                    seed(object, IOControlOld::kSubIndex, 0);
                seed(IOControlOld::kObjPulseFreq, IOControlOld::kSubIndex, IOControl::kDefaultPulseFreq);
                seed(IOControlOld::kObjDutyCycle, IOControlOld::kSubIndex, IOControl::kDefaultDutyCycle);
            }
        }
    }
}

EcSlave* EcMaster::appendSlave(std::unique_ptr<EcSlave> slave) {
    if (!slave) return nullptr;
    m_ownedSlaves.push_back(std::move(slave));
    m_slaves.push_back(m_ownedSlaves.back().get());
    return m_slaves.back();
}

void EcMaster::bindImages(char* in, char* out) {
    if (!m_dataMap) return;
    for (auto& entry : m_dataMap->entries()) {
        DataMapBase::DataInfo& info = *entry.second;
        info.buffer = info.isOutput ? out : in;
    }
}

std::uint32_t EcMaster::initMaster() {
    if (!m_hardware) return ecresult::kOk;
    if (!m_logRoot.empty()) {
        const std::string folder = m_logRoot + kLogFolder;
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        m_logger.InitLogging(CAtEmLogging::kWarning, folder, "ecmaster_" + m_logDate + ".log");
    }
    if (setRemoteServerParams() != 0 || setDcParams() != 0 || setDcmParams() != 0 || setLinklayerParams() != 0)
        return 1;
    setOsParams();
    if (setEniParams() != 0) return 1;
    if (setInitParams() != 0) {
        std::printf("setInitParams failed \n");
        return 1;
    }
    if (!m_notification) m_notification.reset(new (std::nothrow) CEmNotification(kNotificationInstance));
    if (!m_notification) return 1;
    return ecresult::kOk;
}

std::uint32_t EcMaster::startRemoteServer() {
    if (!m_rasStart || m_rasRunning) return ecresult::kOk;
    EcStack* s = stack();
    if (!s) return ecresult::kNotConfigured;
    const std::uint32_t rc = s->emRasSrvStart(m_rasParms, m_rasHandle);
    if (rc != ecresult::kOk) {
        m_error.code = kRasStartFailed;
        m_error.subCode = rc;
        std::snprintf(m_error.title, sizeof(m_error.title), "%s", "Fail to reset remote service server");
        std::snprintf(m_error.description, sizeof(m_error.description), "%s", s->ecatGetText(rc));
        return rc;
    }
    m_rasRunning = true;
    return ecresult::kOk;
}

std::uint32_t EcMaster::registerClient() {
    EcStack* s = stack();
    if (!s || !m_notification) return ecresult::kNotConfigured;
    m_registration = EC_T_REGISTERRESULTS{};
    const std::uint32_t rc = s->emRegisterClient(&CEmNotification::notifyCallback, m_notification.get(), m_registration);
    if (rc != ecresult::kOk) return rc;
    m_notification->setClientId(m_registration.clientId);
    m_clientHeld = true;
    return ecresult::kOk;
}

std::uint32_t EcMaster::disableNotifications() {
    std::uint32_t rc = ecresult::kOk;
    for (std::uint32_t code : kSilenced) rc = m_notification->SetNotificationEnabled(code, 0);
    return rc;
}

std::uint32_t EcMaster::configMaster() {
    if (!m_hardware) return ecresult::kOk;
    EcStack* s = stack();
    if (!s || !m_notification) return ecresult::kNotConfigured;
    std::uint32_t rc = startRemoteServer();
    if (rc != ecresult::kOk) return rc;
    if (!m_stackInit) {
        // A failed initialisation shows as the error of the next call.
        s->emInitMaster(m_initParms);
        m_stackInit = true;
    }
    rc = s->emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0);
    if (rc != ecresult::kOk) return rc;
    rc = registerClient();
    if (rc != ecresult::kOk) return rc;
    return disableNotifications();
}

std::uint32_t EcMaster::reconfigMaster() {
    if (!m_hardware) return ecresult::kOk;
    EcStack* s = stack();
    if (!s || !m_notification) return ecresult::kNotConfigured;
    std::uint32_t rc = startRemoteServer();
    if (rc != ecresult::kOk) return rc;
    rc = s->emConfigureMaster(m_eniType, m_eniType == EcConfigType::Filename ? m_eniData.data() : nullptr,
                              m_eniLength);
    if (rc != ecresult::kOk) return rc;
    m_piIn = s->emGetProcessImageInputPtr();
    m_piOut = s->emGetProcessImageOutputPtr();
    bindImages(reinterpret_cast<char*>(m_piIn), reinterpret_cast<char*>(m_piOut));
    rc = s->emDcConfigure(m_dcConfig);
    if (rc != ecresult::kOk) return rc;
    rc = s->emDcmConfigure(m_dcmConfig, 0);
    if (rc != ecresult::kOk) return rc;
    rc = registerClient();
    if (rc != ecresult::kOk) return rc;

    m_cfgSlaves.clear();
    const std::uint32_t configured = s->emGetNumConfiguredSlaves();
    for (std::uint32_t i = 0; i < configured; ++i) {
        EC_T_CFG_SLAVE_INFO info{};
        // Auto-increment addresses count down from 0: 0, 0xFFFF, 0xFFFE, ...
        const auto autoInc = static_cast<std::uint16_t>(0u - i);
        if (s->emGetCfgSlaveInfo(false, autoInc, info) == ecresult::kOk) m_cfgSlaves.push_back(info);
    }
    std::size_t k = 0;
    for (EcSlave* slave : m_slaves) {
        if (!slave->getDeviceBinding()) {
            slave->setStationAddr(EcSlave::kUnboundStationAddr);
            slave->setMbxClientId(EcSlave::kUnboundClientId);
            continue;
        }
        if (k < m_cfgSlaves.size()) slave->setStationAddr(m_cfgSlaves[k].stationAddress);
        ++k;
    }
    return disableNotifications();
}

std::uint32_t EcMaster::deconfigMaster() {
    if (!m_hardware) return ecresult::kOk;
    EcStack* s = stack();
    if (!s) return ecresult::kNotConfigured;
    m_sleep(kDeconfigSleepMs);
    std::uint32_t rc = ecresult::kOk;
    if (m_clientHeld) {
        rc = s->emUnregisterClient(m_registration.clientId);
        m_clientHeld = false;
    }
    if (m_stackInit) {
        // Reads between here and the next reconfiguration see the last values
        // written, not the memory of a stack that is gone.
        bindImages(m_inImage.data(), m_outImage.data());
        m_piIn = nullptr;
        m_piOut = nullptr;
        rc = s->emDeinitMaster();
        if (rc != ecresult::kOk) return rc;
        m_stackInit = false;
    }
    if (m_rasStart && m_rasRunning) {
        rc = s->emRasSrvStop(m_rasHandle, kRasStopTimeoutMs);
        if (rc != ecresult::kOk) return rc;
        m_rasRunning = false;
    }
    return rc;
}

std::uint32_t EcMaster::ecStateInit() {
    constexpr std::uint32_t kInit = 1;
    m_expectedState = kInit;
    const std::uint32_t rc = m_hardware ? initMaster() : ecresult::kOk;
    if (rc == ecresult::kOk) m_currentState = kInit;
    return rc;
}

std::uint32_t EcMaster::setMasterState(EC_T_STATE state) {
    std::uint32_t rc = ecresult::kOk;
    if (m_hardware) {
        EcStack* s = stack();
        rc = s ? s->emSetMasterState(kMasterStateTimeoutMs, state) : ecresult::kNotConfigured;
    } else {
        m_simMasterState = state;
    }
    for (EcSlave* slave : m_slaves) slave->setEcState(state);
    return rc;
}

EC_T_STATE EcMaster::getMasterState() {
    if (!m_hardware) return m_simMasterState;
    EcStack* s = stack();
    return s ? s->emGetMasterState() : eEcatState_UNKNOWN;
}

std::uint32_t EcMaster::scanBus() {
    if (!m_hardware) return ecresult::kOk;
    EcStack* s = stack();
    return s ? s->emScanBus(kScanTimeoutMs) : ecresult::kNotConfigured;
}

std::uint32_t EcMaster::getConnectedSlaveCount() {
    EcStack* s = m_hardware ? stack() : nullptr;
    return s ? s->emGetNumConnectedSlaves() : 0;
}

std::uint32_t EcMaster::getConfiguredSlaveCount() {
    EcStack* s = m_hardware ? stack() : nullptr;
    return s ? s->emGetNumConfiguredSlaves() : 0;
}

std::string EcMaster::getErrorText(std::uint32_t code) {
    EcStack* s = m_hardware ? stack() : nullptr;
    return s ? std::string(s->ecatGetText(code)) : std::string();
}

void EcMaster::rt4msRead() {
    if (!m_hardware) return;
    if (EcStack* s = stack()) {
        m_jobParms = EC_T_USER_JOB_PARMS{};
        s->emExecJob(EcJob::ProcessAllRxFrames, &m_jobParms);
    }
}

void EcMaster::rt4msWrite() {
    if (!m_hardware) return;
    if (EcStack* s = stack()) {
        m_jobParms = EC_T_USER_JOB_PARMS{};
        s->emExecJob(EcJob::SendAllCycFrames, &m_jobParms);
        s->emExecJob(EcJob::MasterTimer, nullptr);
        s->emExecJob(EcJob::SendAcycFrames, &m_jobParms);
    }
}

std::uint32_t EcMaster::processNoticification(std::uint32_t& code, std::uint32_t& subCode) {
    constexpr std::uint32_t kNothingProcessed = 1;
    if (!m_hardware || !m_notification) {
        code = 0;
        subCode = 0;
        return kNothingProcessed;
    }
    const std::uint32_t rc = m_notification->ProcessNotificationJobs();
    code = m_notification->lastCode();
    subCode = m_notification->lastSubValue();
    return rc;
}

void EcMaster::resetError() {
    m_error.code = 0;
    m_error.subCode = 0;
    m_error.title[0] = '\0';
    m_error.description[0] = '\0';
}

EcSlave* EcMaster::FindSlave(const std::string& name) const {
    for (EcSlave* slave : m_slaves)
        if (slave->getName() == name) return slave;
    return nullptr;
}

std::uint32_t EcMaster::getBusSlaveInfo(std::vector<EC_T_BUS_SLAVE_INFO>& out) {
    out.clear();
    EcStack* s = m_hardware ? stack() : nullptr;
    if (!s) return ecresult::kOk;
    for (EcSlave* slave : m_slaves) {
        EC_T_BUS_SLAVE_INFO info{};
        if (s->emGetBusSlaveInfo(true, slave->getStationAddr(), info) == ecresult::kOk) out.push_back(info);
    }
    return ecresult::kOk;
}

void EcMaster::getSlavesMsg(int (&history)[kHistoryRows][kHistoryDepth]) const {
    for (std::size_t k = 0; k < kHistoryRows; ++k) {
        for (std::size_t i = 0; i + 1 < kHistoryDepth; ++i) history[k][i] = history[k][i + 1];
        history[k][kHistoryDepth - 1] = m_slaveStates[k];
    }
}

std::uint32_t EcMaster::getWkcState(std::vector<std::uint8_t>& out) {
    EcStack* s = m_hardware ? stack() : nullptr;
    const std::uint8_t* diag = s ? s->emGetDiagnosisImagePtr() : nullptr;
    if (!diag || m_slaves.empty()) return ecresult::kOk;
    std::size_t k = 0;
    for (EcSlave* slave : m_slaves) {
        if (!slave->getDeviceBinding()) {
            out.push_back(0);
            continue;
        }
        std::uint8_t bit = 0;
        if (k < m_cfgSlaves.size()) {
            const std::uint32_t offset = m_cfgSlaves[k].wkcStateDiagOffs;
            bit = static_cast<std::uint8_t>((diag[offset / 8] >> (offset % 8)) & 1u);
        }
        out.push_back(bit);
        ++k;
    }
    return ecresult::kOk;
}

}  // namespace v::busdevice
