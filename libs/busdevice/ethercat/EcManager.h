#pragma once
// The state of the EtherCAT bus as the rest of the controller sees it. The
// manager brings the bus up through the master wrapper one named state at a
// time (Init, Preop, Stopped or Stopped2, Maintenance, Running), each step
// with its own checks, waits and error record; one pass of its state machine
// performs the first bring-up, watches the boards and the first servo axis
// for lost slaves and turns the stack's last notification into the record;
// and it forwards the 4 ms exchange to the wrapper.
//
// Ownership: one instance for the process, held by the start-up. The manager
// creates and owns the master wrapper and publishes it as s_ecmaster; its
// destructor deletes the wrapper without de-initialising the stack. The
// copied slave list holds the wrapper's slaves, non-owning.
// Threading: no locks. The state-machine pass runs on the bus controller's
// thread, state requests on task threads; the caller serialises the two.
// The steps block their caller (seconds, through the environment's sleep).
// rt4msRead and rt4msWrite run on the clock thread and allocate nothing.
//
// What the manager needs of the controller (the global simulation and
// remote-access flags, the translation of its texts, how to wait) comes
// through Environment, so that this layer includes nothing above it. Empty
// members take the "nothing configured" branch: flags false, texts
// untranslated, real sleeps.
//
// Error codes (record code; the sub code carries the stack's result):
//   0x13000001 master state changed (notification)
//   0x1300xxxx notification records of the table in EcManager.cpp
//   0x13000042 Boot: a board refused Pre-Op
//   0x13003043 a board or drive refused Pre-Op or Op on the way down or to maintenance
//   0x13003045 the first initialisation failed (retried every pass)
//   0x13003051 slave-count mismatch (title carries expected and detected)
//   0x13003053 Preop or Stopped failed
//   0x13003054 Stopped2 failed
//   0x13003055 reconfiguration for Stopped2, Maintenance or Running failed
//   0x13003056 the master refused Op
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/ethercat/EcErrorDesp.h"
#include "busdevice/ethercat/EcMaster.h"

namespace rc::control {

enum EcState : std::uint32_t {
    kEcNone = 0,  // before the first state-machine pass
    kEcInit = 1,
    kEcPreop = 2,
    kEcBoot = 3,
    kEcStopped = 4,
    kEcStopped2 = 5,
    kEcMaintenance = 6,
    kEcRunning = 7,
    kEcRunTimeError = 8,
};

class EcManager {
public:
    struct Environment {
        std::function<bool()> globalSim;                                  // GlobalValue's global simulation
        std::function<bool()> rasStart;                                   // remote-access flag
        std::function<std::string(const std::string&)> translate;        // user-visible texts
        v::busdevice::EcMaster::Sleeper sleep;                            // waits of the steps, ms
    };

    static constexpr std::uint32_t kStateChanged = 0x13000001;
    static constexpr std::uint32_t kBootFailed = 0x13000042;
    static constexpr std::uint32_t kBoardStateFailed = 0x13003043;
    static constexpr std::uint32_t kInitFailed = 0x13003045;
    static constexpr std::uint32_t kSlaveCountMismatch = 0x13003051;
    static constexpr std::uint32_t kStoppedFailed = 0x13003053;
    static constexpr std::uint32_t kStopped2Failed = 0x13003054;
    static constexpr std::uint32_t kReconfigFailed = 0x13003055;
    static constexpr std::uint32_t kOpFailed = 0x13003056;
    static constexpr std::uint32_t kLinkDisconnected = 0x1300200A;

    // Waits of the steps.
    static constexpr std::uint32_t kSettleMs = 3000;
    static constexpr std::uint32_t kScanPauseMs = 1000;
    static constexpr int kStoppedAttempts = 6;
    static constexpr int kRunningAttempts = 10;
    static constexpr int kMaintenanceAttempts = 11;
    static constexpr std::uint32_t kMaintenancePauseMs = 50;
    static constexpr std::uint32_t kRescanPauseMs = 200;
    static constexpr std::uint32_t kOpTimeoutMs = 50000;

    // The wrapper the manager created (the last one, if tests make several).
    static v::busdevice::EcMaster* s_ecmaster;

    explicit EcManager(Environment env = Environment{});
    ~EcManager();
    EcManager(const EcManager&) = delete;
    EcManager& operator=(const EcManager&) = delete;

    void setNameMapEni(const std::string& nameMapPath, const std::string& eniPath);
    // Forwards to the wrapper, then copies its slave list and hardware flag.
    int createEcTopologyFromNameMap();
    int setEcConfigParams(const std::string& path);

    std::uint32_t getCurrentState() const { return m_current; }
    std::uint32_t getExpectedState() const { return m_expected; }
    bool isHardware() const { return m_hardware; }

    std::uint32_t ecStateRequest(std::uint32_t state);
    std::uint32_t ecStateMachine();
    void getEcErrorDesp(v::busdevice::EcErrorDesp& record) const;
    void resetError();
    void rt4msRead() { m_master->rt4msRead(); }
    void rt4msWrite() { m_master->rt4msWrite(); }
    std::uint32_t ecStateInit();

    std::uint32_t switchInit();
    std::uint32_t switchPreop();
    std::uint32_t switchBoot();
    std::uint32_t switchStopped();
    std::uint32_t switchStopped2();
    std::uint32_t switchMaintenance();
    std::uint32_t switchRunning();
    std::uint32_t switchRunTimeError();

    v::busdevice::EcMaster& master() { return *m_master; }
    const std::vector<v::busdevice::EcSlave*>& slaveList() const { return m_slaves; }

private:
    enum Group : unsigned { kSafety = 1u, kIo = 2u, kReduce = 4u, kAxis = 8u, kTool = 16u };
    static unsigned groupOf(const v::busdevice::EcSlave& slave);

    void wait(std::uint32_t ms) { m_master->sleepMs(ms); }
    std::string tr(const std::string& text) const;
    std::uint32_t fail(std::uint32_t code, std::uint32_t sub, const char* title);
    std::uint32_t slaveCountMismatch(const char* expectation, std::uint32_t expected, std::uint32_t detected);
    // Requests state of every slave in the groups, in list order; the first
    // failure (0 when none). The failing slave's group goes to failedGroup.
    std::uint32_t setSlaves(unsigned groups, v::busdevice::EC_T_STATE state, unsigned* failedGroup = nullptr);
    std::uint32_t countBound(unsigned groups) const;
    // Waits for at least n connected slaves, then sets the master to Pre-Op.
    std::uint32_t waitAndPreop(std::uint32_t n, EcState target, std::uint32_t failCode, const char* failTitle);
    std::uint32_t continueRunning();
    void runtimeCheck();
    void applyNotification();

    Environment m_env;
    std::unique_ptr<v::busdevice::EcMaster> m_master;
    bool m_hardware = false;
    std::uint32_t m_current = kEcNone;
    std::uint32_t m_expected = kEcNone;
    v::busdevice::EcErrorDesp m_error{};
    std::vector<v::busdevice::EcSlave*> m_slaves;
    bool m_autoBringUpDone = false;
};

}  // namespace rc::control
