/*
 * Moves an EtherCAT network between operating states and keeps an error record that tells why a
 * move failed. ecStateMachine runs one pass: it initialises the master, brings the network up
 * once, then checks the slaves and turns the last notification into the record. ecStateRequest
 * serves explicit requests through the switch functions, which choose their steps by m_current,
 * the state reached. The topology must be created before either is used, because the slave list
 * and the hardware flag that all moves depend on are taken from it.
 */
#include "busdevice/ethercat/EcManager.h"

#include <cstdio>

#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/ethercat/EcStack.h"

namespace rc::control {

using v::busdevice::EC_T_STATE;
using v::busdevice::EcErrorDesp;
using v::busdevice::EcMaster;
using v::busdevice::EcSlave;
using v::busdevice::NameMapDriver;
namespace ecnotify = v::busdevice::ecnotify;
namespace ecresult = v::busdevice::ecresult;

EcMaster* EcManager::s_ecmaster = nullptr;

namespace {
constexpr EC_T_STATE kPreop = v::busdevice::eEcatState_PREOP;
constexpr EC_T_STATE kOp = v::busdevice::eEcatState_OP;
constexpr std::uint32_t kNoCondition = 0;

// How the last notification becomes the manager's record, in table order.
// A rule with a condition applies only when the sub value matches it.
struct NotificationRule {
    std::uint32_t notification;
    // 0 means no condition, so a rule cannot be tied to a sub value of 0.
    std::uint32_t subCondition;
    std::uint32_t code;
    const char* title;
    const char* description;
};
// The first rule with a matching notification decides, even when its condition fails, so a second
// rule for the same notification would not be reached.
constexpr NotificationRule kNotificationRules[] = {
    {ecnotify::kStateChanged, kNoCondition, 0x13000001, "state changed", "Master state changed"},
    {ecnotify::kSlavePresence, ecnotify::kDisappeared, 0x1300200B, "slave disappear", "slave disappear"},
    {ecnotify::kSlavesPresence, ecnotify::kDisappeared, 0x1300200C, "slaves disappear", "slaves disappear"},
    {ecnotify::kCycCmdWkcError, kNoCondition, 0x1300200F, "wkc error", "cyclic command wkc error"},
    {ecnotify::kMasterInitCmdWkcError, kNoCondition, 0x13003010, "wkc error", "master init command wkc error"},
    {ecnotify::kEoeMbxSndWkcError, kNoCondition, 0x13002012, "wkc error", "EoE mailbox send wkc error"},
    {ecnotify::kCoeMbxSndWkcError, kNoCondition, 0x13002013, "wkc error", "CoE mailbox wkc error"},
    {ecnotify::kFoeMbxSndWkcError, kNoCondition, 0x13002014, "wkc error", "FoE mailbox send wkc error"},
    {ecnotify::kFrameResponseError, kNoCondition, 0x13002015, "response error", "frame response error"},
    {ecnotify::kSlaveInitCmdResponseError, kNoCondition, 0x13003016, "response error",
     "slave init command response error"},
    {ecnotify::kMasterInitCmdResponseError, kNoCondition, 0x13003017, "response error",
     "master init command response error"},
    {ecnotify::kMbSlaveInitCmdTimeout, kNoCondition, 0x13002018, "time out", "slave mailbox init command timeout"},
    {ecnotify::kEthLinkNotConnected, kNoCondition, 0x1300301A, "ethercat link error", "ethercat link not connected"},
    {ecnotify::kRedLineBreak, kNoCondition, 0x1300201B, "ethercat link error", "ethercat redundency link break"},
    {ecnotify::kStatusSlaveError, kNoCondition, 0x1300201C, "slave error", "slave status error"},
    {ecnotify::kSlaveNotAddressable, kNoCondition, 0x1300201E, "slave error", "slave not addressable"},
    {ecnotify::kSoeMbxSndWkcError, kNoCondition, 0x1300201F, "wkc error", "SoE mailbox send wkc error"},
    {ecnotify::kSoeWriteError, kNoCondition, 0x13002020, "SoE error", "SoE write error"},
    {ecnotify::kMbSlaveCoeSdoAbort, kNoCondition, 0x13002021, "SDO error", "slave mailbox CoE Sdo abort"},
    {ecnotify::kLineCrossed, kNoCondition, 0x1300302C, "link error", "line crossed"},
    {ecnotify::kSlavesUnexpectedState, kNoCondition, 0x1300202E, "slave error", "slaves unexpected state"},
    {ecnotify::kSlavesErrorStatus, kNoCondition, 0x1300202F, "slave error", "slave status error"},
    {ecnotify::kFrameLossAfterSlave, kNoCondition, 0x13002030, "frame error", "frame loss after slave"},
    {ecnotify::kHcTopoChgDone, ecresult::kLinkDisconnected, EcManager::kLinkDisconnected, "link error",
     "Ethernet link cable disconnected"},
    {ecnotify::kRasMarshalError, kNoCondition, 0x13002035, "atemras error", "marshal error"},
    {ecnotify::kRasAckError, kNoCondition, 0x13002036, "atemras error", "ack error"},
    {ecnotify::kRasNoNotifyMemory, kNoCondition, 0x13002037, "atemras error", "no notify memory"},
    {ecnotify::kRasStdNotifyMemorySmall, kNoCondition, 0x13002038, "atemras error", "standard notify memory small"},
    {ecnotify::kRasMbxNotifyMemorySmall, kNoCondition, 0x13002039, "atemras error", "mailbox notify memory small"},
};

// Notifications that leave the record as it is (as do the conditional ones
// above when their condition does not hold); every other code clears it.
constexpr std::uint32_t kKeepRecord[] = {ecnotify::kSbStatus, ecnotify::kSlaveInitCmdWkcError,
                                         ecnotify::kSlaveErrorStatusInfo, ecnotify::kClientRegistrationDropped,
                                         ecnotify::kSlaveUnexpectedState};

// snprintf cuts text that is too long and still terminates it; a null text becomes an empty
// string.
void setText(char* dst, std::size_t bytes, const char* text) { std::snprintf(dst, bytes, "%s", text ? text : ""); }
}  // namespace

// The hooks are read from m_env because env has been moved from by the time the body runs. A
// missing rasStart hook counts as false, and without a sleep hook the master keeps the sleeper it
// has.
EcManager::EcManager(Environment env) : m_env(std::move(env)), m_master(std::make_unique<EcMaster>()) {
    s_ecmaster = m_master.get();
    m_master->setRasStart(m_env.rasStart && m_env.rasStart());
    if (m_env.sleep) m_master->setSleeper(m_env.sleep);
}

EcManager::~EcManager() {
    // A manager built later has already put its own master here, and that pointer must survive
    // this destructor.
    if (s_ecmaster == m_master.get()) s_ecmaster = nullptr;
}

// Returns one group bit, or 0 for a slave type that belongs to no group. Callers test the result
// against a mask of groups, so a slave with 0 is passed over by setSlaves and countBound whatever
// mask they get.
unsigned EcManager::groupOf(const EcSlave& slave) {
    switch (slave.getEcSlaveType()) {
        case NameMapDriver::SafetyBoardType:
        case NameMapDriver::SafetyBoard5in1Type:
            return kSafety;
        case NameMapDriver::IOBoardType:
        case NameMapDriver::IOBoard5in1Type:
            return kIo;
        case NameMapDriver::ReduceBoardType:
            return kReduce;
        case NameMapDriver::AxisType:
        case NameMapDriver::AxisSafeType:
            return kAxis;
        case NameMapDriver::TcpBoardType:
            return kTool;
        default:
            return 0;
    }
}

std::string EcManager::tr(const std::string& text) const { return m_env.translate ? m_env.translate(text) : text; }

void EcManager::setNameMapEni(const std::string& nameMapPath, const std::string& eniPath) {
    m_master->setNameMapEni(nameMapPath, eniPath, m_env.globalSim && m_env.globalSim());
}

int EcManager::createEcTopologyFromNameMap() {
    const int rc = m_master->createEcTopologyFromNameMap();
    // The list and the hardware flag are copied even when the creation reports an error. The state
    // moves work on these copies, so they see a changed topology only after this method has run
    // again.
    m_slaves = m_master->getSlaveList();
    m_hardware = m_master->isHardware();
    return rc;
}

int EcManager::setEcConfigParams(const std::string& path) { return m_master->setEcConfigParams(path); }

void EcManager::getEcErrorDesp(EcErrorDesp& record) const {
    EcErrorDesp own;
    m_master->getEcErrorDesp(own);
    // The master's own record goes first and is handed out once: it is reset here, so the next
    // call falls back to the manager's record. That one stays in place after a read, until
    // resetError or a later step changes it.
    if (own.code != 0) {
        record = own;
        m_master->resetError();
        return;
    }
    record = m_error;
}

void EcManager::resetError() {
    m_error.code = 0;
    m_error.subCode = 0;
    m_error.title[0] = '\0';
    m_error.description[0] = '\0';
}

// Fills the whole record and returns the code, so a caller can leave with it in one statement. The
// state reached is not touched, so a failed move leaves m_current where it was. A code of
// 0x1300301A with sub code 2 gives the description "code:0x1300301a-0x2".
std::uint32_t EcManager::fail(std::uint32_t code, std::uint32_t sub, const char* title) {
    m_error.code = code;
    m_error.subCode = sub;
    setText(m_error.title, sizeof(m_error.title), title);
    std::snprintf(m_error.description, sizeof(m_error.description), "code:0x%x-0x%x", code, sub);
    return code;
}

std::uint32_t EcManager::slaveCountMismatch(const char* expectation, std::uint32_t expected,
                                            std::uint32_t detected) {
    // The sub code stays whatever the record held.
    m_error.code = kSlaveCountMismatch;
    // With no translation, "expected >=", 5 and 4 give "Slaves number mismatch,expected
    // >=:5,detected :4". The strings returned by tr live until the end of this statement, which is
    // why their c_str() may be passed directly. A long translation is cut to the title's size.
    std::snprintf(m_error.title, sizeof(m_error.title), "%s,%s:%d,%s:%d", tr("Slaves number mismatch").c_str(),
                  tr(expectation).c_str(), static_cast<int>(expected), "detected ", static_cast<int>(detected));
    std::snprintf(m_error.description, sizeof(m_error.description), "code:0x%x-0x%x", m_error.code,
                  m_error.subCode);
    return kSlaveCountMismatch;
}

// Works in list order and stops at the first failure; slaves already switched are not put back.
// failedGroup is optional and is written only on failure.
std::uint32_t EcManager::setSlaves(unsigned groups, EC_T_STATE state, unsigned* failedGroup) {
    for (EcSlave* slave : m_slaves) {
        const unsigned g = groupOf(*slave);
        if ((g & groups) == 0) continue;
        const std::uint32_t rc = slave->setEcState(state);
        if (rc != ecresult::kOk) {
            if (failedGroup) *failedGroup = g;
            return rc;
        }
    }
    return ecresult::kOk;
}

// Counts the slaves that the stopped moves wait for. One without a device binding is left out, so
// its absence from the bus does not hold up the move.
std::uint32_t EcManager::countBound(unsigned groups) const {
    std::uint32_t n = 0;
    for (const EcSlave* slave : m_slaves)
        if ((groupOf(*slave) & groups) != 0 && slave->getDeviceBinding()) ++n;
    return n;
}

// Initialises without bringing the network up. If the automatic bring-up has not run yet, the next
// ecStateMachine pass finds kEcInit and does it then.
std::uint32_t EcManager::ecStateInit() {
    m_expected = kEcInit;
    const std::uint32_t rc = m_hardware ? m_master->initMaster() : ecresult::kOk;
    if (rc == ecresult::kOk) m_current = kEcInit;
    return rc;
}

// A result of 0 does not prove that the state was reached: an unknown state, a boot request on
// hardware and a move that is not possible from the current state all return 0 and change nothing.
std::uint32_t EcManager::ecStateRequest(std::uint32_t state) {
    switch (state) {
        case kEcInit: return switchInit();
        case kEcPreop: return switchPreop();
        case kEcBoot: return (m_hardware || m_current == kEcBoot) ? 0 : switchBoot();
        case kEcStopped: return switchStopped();
        case kEcStopped2: return switchStopped2();
        case kEcMaintenance: return switchMaintenance();
        case kEcRunning: return switchRunning();
        case kEcRunTimeError: return switchRunTimeError();
        default: return 0;
    }
}

std::uint32_t EcManager::switchInit() {
    if (!m_hardware) {
        m_expected = m_current = kEcInit;
        return 0;
    }
    if (m_current == kEcInit) return 0;
    // m_expected is set before the attempt and m_current only after success. If deconfigMaster
    // fails, the two differ, and a repeated request tries again.
    m_expected = kEcInit;
    const std::uint32_t rc = m_master->deconfigMaster();
    if (rc == ecresult::kOk) m_current = kEcInit;
    return rc;
}

std::uint32_t EcManager::switchPreop() {
    if (!m_hardware) {
        m_expected = m_current = kEcPreop;
        return 0;
    }
    // In kEcNone the master has not been initialised, so there is nothing to configure yet.
    if (m_current == kEcPreop || m_current == kEcNone) return 0;
    if (m_current != kEcInit) {
        // Going down from above leaves the bus as it is.
        m_current = kEcPreop;
        return 0;
    }
    m_expected = kEcPreop;
    const std::uint32_t rc = m_master->configMaster();
    if (rc == ecresult::kOk) {
        m_current = kEcPreop;
        return 0;
    }
    // With no slave on the line, the failure is reported as a count mismatch with "expected >" 0,
    // and the result of configMaster does not reach the record.
    if (m_master->getConnectedSlaveCount() == 0) return slaveCountMismatch("expected >", 0, 0);
    return fail(kStoppedFailed, rc, "Set EcState to preop fail");
}

// Reached only without hardware, as ecStateRequest filters the other case. Unlike the moves that
// end in fail(), this one returns the raw result code and takes the description from the master's
// error text.
std::uint32_t EcManager::switchBoot() {
    m_expected = kEcBoot;
    const std::uint32_t rc = setSlaves(kSafety | kIo | kReduce, kPreop);
    if (rc != ecresult::kOk) {
        m_error.code = kBootFailed;
        m_error.subCode = rc;
        setText(m_error.title, sizeof(m_error.title), "Set EcState to stopped fail");
        setText(m_error.description, sizeof(m_error.description), m_master->getErrorText(rc).c_str());
        return rc;
    }
    m_current = kEcBoot;
    return 0;
}

// Waits until at least n slaves answer, then asks the master for Pre-Op. More slaves than n are
// accepted, and with n = 0 the first attempt already passes. The Pre-Op request is made once: if
// it fails the move ends, since only a low count is worth another attempt. The caller's thread is
// held for the settle time and up to kStoppedAttempts scan pauses, plus the scans.
std::uint32_t EcManager::waitAndPreop(std::uint32_t n, EcState target, std::uint32_t failCode,
                                      const char* failTitle) {
    wait(kSettleMs);
    for (int attempt = 0; attempt < kStoppedAttempts; ++attempt) {
        wait(kScanPauseMs);
        m_master->scanBus();
        if (m_master->getConnectedSlaveCount() < n) continue;
        const std::uint32_t rc = m_master->setMasterState(kPreop);
        if (rc != ecresult::kOk) return fail(failCode, rc, failTitle);
        m_current = target;
        return 0;
    }
    return slaveCountMismatch("expected >=", n, m_master->getConnectedSlaveCount());
}

std::uint32_t EcManager::switchStopped() {
    constexpr const char* kTitle = "Set EcState to stopped fail";
    if (m_current == kEcStopped) return 0;
    if (!m_hardware) {
        m_expected = kEcStopped;
        const std::uint32_t rc = setSlaves(kSafety | kIo | kReduce, kPreop);
        if (rc != ecresult::kOk) return fail(kStoppedFailed, rc, kTitle);
        m_current = kEcStopped;
        return 0;
    }
    // From kEcPreop the whole network is awaited and the master itself is set to Pre-Op. From the
    // higher states only the safety, reduce and I/O boards are stepped down, one by one, while
    // drives and the tool board keep their state. Other states, such as kEcInit, return 0 without
    // a move.
    switch (m_current) {
        case kEcPreop:
            m_expected = kEcStopped;
            return waitAndPreop(countBound(kSafety | kIo | kReduce), kEcStopped, kStoppedFailed, kTitle);
        case kEcBoot:
        case kEcStopped2:
        case kEcMaintenance:
        case kEcRunning:
        case kEcRunTimeError: {
            m_expected = kEcStopped;
            for (EcSlave* slave : m_slaves) {
                const unsigned g = groupOf(*slave);
                if (g != kSafety && g != kReduce && g != kIo) continue;
                const std::uint32_t rc = slave->setEcState(kPreop);
                if (rc != ecresult::kOk)
                    return fail(kBoardStateFailed, rc,
                                g == kIo ? "Set io-board to pre-op fail" : "Set safety-board to pre-op fail");
            }
            m_current = kEcStopped;
            return 0;
        }
        default:
            return 0;
    }
}

std::uint32_t EcManager::switchStopped2() {
    constexpr const char* kTitle = "Set EcState to stopped2 fail";
    constexpr unsigned kGroups = kSafety | kIo | kReduce | kAxis | kTool;
    if (m_current == kEcStopped2) return 0;
    if (!m_hardware) {
        m_expected = kEcStopped2;
        const std::uint32_t rc = setSlaves(kGroups, kPreop);
        if (rc != ecresult::kOk) return fail(kStopped2Failed, rc, kTitle);
        m_current = kEcStopped2;
        return 0;
    }
    // Drives and the tool board count here as well, so this number can be higher than the one
    // switchStopped waits for.
    const std::uint32_t n = countBound(kGroups);
    if (m_current == kEcPreop) {
        m_expected = kEcStopped2;
        return waitAndPreop(n, kEcStopped2, kStopped2Failed, kTitle);
    }
    if (m_current != kEcStopped) return 0;

    m_expected = kEcStopped2;
    constexpr const char* kReconfigTitle = "Set ec EcState to stopped2 fail: re-configure master fail";
    // Each step runs only if the one before it succeeded, so rc holds the first failure and one
    // check after the chain covers all of them.
    std::uint32_t rc = m_master->deconfigMaster();
    if (rc == ecresult::kOk) rc = m_master->configMaster();
    if (rc == ecresult::kOk) {
        wait(kRescanPauseMs);
        rc = m_master->scanBus();
    }
    if (rc == ecresult::kOk) {
        wait(kRescanPauseMs);
        rc = m_master->setMasterState(kPreop);
    }
    if (rc != ecresult::kOk) return fail(kReconfigFailed, rc, kReconfigTitle);
    // The master was already set to Pre-Op above, so this loop only confirms that enough slaves
    // have come back. If they have not, m_current stays kEcStopped and a repeated request starts
    // again with deconfigMaster.
    wait(kSettleMs);
    std::uint32_t connected = 0;
    for (int attempt = 0; attempt < kStoppedAttempts; ++attempt) {
        wait(kScanPauseMs);
        m_master->scanBus();
        connected = m_master->getConnectedSlaveCount();
        if (connected >= n) {
            m_current = kEcStopped2;
            return 0;
        }
    }
    return slaveCountMismatch("expected >=", n, connected);
}

std::uint32_t EcManager::switchMaintenance() {
    constexpr const char* kAxisTitle = "Set EcState to maintaince fail: set axis to preop fail";
    constexpr const char* kToolTitle = "Set EcState to maintaince fail: set tcp board to preop fail";
    if (!m_hardware) {
        // Without hardware the state is taken as reached at once, and the results of the slave
        // calls are ignored.
        m_expected = m_current = kEcMaintenance;
        setSlaves(kSafety | kIo | kReduce, kOp);
        setSlaves(kAxis | kTool, kPreop);
        return 0;
    }
    if (m_current == kEcStopped) {
        m_expected = kEcMaintenance;
        const std::uint32_t rc = m_master->reconfigMaster();
        if (rc != ecresult::kOk)
            return fail(kReconfigFailed, rc, "Set ec EcState to maintenance fail: re-configure master fail");
        bool equal = false;
        for (int attempt = 0; attempt < kMaintenanceAttempts && !equal; ++attempt) {
            // The counts must be equal here, not just high enough: with 8 slaves configured, both
            // 7 and 9 connected keep the loop waiting and end in a mismatch.
            equal = m_master->getConnectedSlaveCount() == m_master->getConfiguredSlaveCount();
            if (!equal) wait(kMaintenancePauseMs);
        }
        if (!equal)
            return slaveCountMismatch("expected ", m_master->getConfiguredSlaveCount(),
                                      m_master->getConnectedSlaveCount());
        // Boards to Op, drives and the tool board to Pre-Op, in list order.
        for (EcSlave* slave : m_slaves) {
            const char* title = nullptr;
            EC_T_STATE target = kOp;
            // The continue in the default case belongs to the for loop, so a slave of no group is
            // skipped before setEcState. The other cases choose the title that is reported if the
            // call below fails.
            switch (groupOf(*slave)) {
                case kSafety: title = "Set EcState to maintaince fail: set safety-board to op fail"; break;
                case kReduce: title = "Set EcState to maintaince fail: set reduce-board to op fail"; break;
                case kIo: title = "Set EcState to maintaince fail: set io-board to op fail"; break;
                case kAxis: title = kAxisTitle, target = kPreop; break;
                case kTool: title = kToolTitle, target = kPreop; break;
                default: continue;
            }
            const std::uint32_t src = slave->setEcState(target);
            if (src != ecresult::kOk) return fail(kBoardStateFailed, src, title);
        }
        m_current = kEcMaintenance;
        return 0;
    }
    // Coming from running, only drives and the tool board go down to Pre-Op. The boards are not
    // touched, and the master is not configured again.
    if (m_current == kEcRunning) {
        for (EcSlave* slave : m_slaves) {
            const unsigned g = groupOf(*slave);
            if (g != kAxis && g != kTool) continue;
            const std::uint32_t rc = slave->setEcState(kPreop);
            if (rc != ecresult::kOk) return fail(kBoardStateFailed, rc, g == kAxis ? kAxisTitle : kToolTitle);
        }
        m_current = kEcMaintenance;
        return 0;
    }
    return 0;
}

std::uint32_t EcManager::continueRunning() {
    wait(kSettleMs);
    std::uint32_t connected = 0;
    std::uint32_t configured = 0;
    for (int attempt = 0; attempt < kRunningAttempts; ++attempt) {
        wait(kScanPauseMs);
        m_master->scanBus();
        connected = m_master->getConnectedSlaveCount();
        configured = m_master->getConfiguredSlaveCount();
        // An exact match is needed before Op is requested. The last pair of counts is kept outside
        // the loop for the mismatch report.
        if (connected != configured) continue;
        v::busdevice::EcStack* stack = v::busdevice::EcStack::get();
        // The request goes straight to the bound stack with its own timeout. Having no stack bound
        // is treated as kNotConfigured and ends in the same failure record.
        const std::uint32_t rc = stack ? stack->emSetMasterState(kOpTimeoutMs, kOp) : ecresult::kNotConfigured;
        if (rc != ecresult::kOk) return fail(kOpFailed, rc, "Set ec EcState to running fail: set master state to OP fail");
        m_current = kEcRunning;
        return 0;
    }
    return slaveCountMismatch("expected ", configured, connected);
}

std::uint32_t EcManager::switchRunning() {
    if (!m_hardware) {
        m_expected = m_current = kEcRunning;
        setSlaves(kSafety | kIo | kReduce | kAxis | kTool, kOp);
        // Slaves of no group (sensors, generic slaves) follow as well.
        for (EcSlave* slave : m_slaves)
            if (groupOf(*slave) == 0) slave->setEcState(kOp);
        return 0;
    }
    // The stopped states rebuild the master's configuration before going on, while maintenance and
    // run-time error continue with the one in place. From any other state the request returns 0
    // and does nothing.
    switch (m_current) {
        case kEcStopped:
        case kEcStopped2: {
            const std::uint32_t rc = m_master->reconfigMaster();
            if (rc != ecresult::kOk)
                return fail(kReconfigFailed, rc, "Set ec EcState to running fail: re-configure master fail");
            return continueRunning();
        }
        case kEcMaintenance:
        case kEcRunTimeError:
            m_expected = kEcRunning;
            return continueRunning();
        default:
            return 0;
    }
}

std::uint32_t EcManager::switchRunTimeError() {
    // Only the manager's own state changes; no bus call is made. On hardware a later running
    // request leaves this state through continueRunning.
    m_current = kEcRunTimeError;
    return 0;
}

void EcManager::runtimeCheck() {
    // The slaves the table took this pass are read once: their verdict
    // below is the state the table shows (a failed read is Unknown in both).
    std::size_t tabled = 0;
    // While the master's state is unknown the table is not refreshed and tabled stays 0, so the
    // loop below reads the slaves directly.
    if (m_master->getMasterState() != v::busdevice::eEcatState_UNKNOWN) {
        auto& table = m_master->slaveStates();
        // Entry i of the table belongs to slave i of the list, and the shorter of the two sets the
        // limit. With 8 slaves and 6 entries, slaves 6 and 7 are left for the loop below to read.
        for (; tabled < m_slaves.size() && tabled < table.size(); ++tabled) {
            EC_T_STATE state = v::busdevice::eEcatState_UNKNOWN;
            m_slaves[tabled]->getEcState(state);
            table[tabled] = static_cast<std::uint16_t>(state);
        }
    }
    // The last board of each kind counts, and the first drive. Boards behind
    // the drives are read too: the I/O board usually sits after the arm's
    // drives on the cable, and left unread it would count as lost.
    EC_T_STATE safety = v::busdevice::eEcatState_UNKNOWN;
    EC_T_STATE io = v::busdevice::eEcatState_UNKNOWN;
    EC_T_STATE reduce = v::busdevice::eEcatState_UNKNOWN;
    EC_T_STATE axis = v::busdevice::eEcatState_UNKNOWN;
    bool axisRead = false;
    for (std::size_t i = 0; i < m_slaves.size(); ++i) {
        EcSlave* slave = m_slaves[i];
        const unsigned g = groupOf(*slave);
        // Once one drive has been read the others are skipped, so its state stands for the whole
        // arm.
        if (g == 0 || g == kTool || (g == kAxis && axisRead)) continue;
        EC_T_STATE state = v::busdevice::eEcatState_UNKNOWN;
        if (i < tabled) {
            state = static_cast<EC_T_STATE>(m_master->slaveStates()[i]);
        } else if (slave->getEcState(state) != ecresult::kOk) {
            state = v::busdevice::eEcatState_UNKNOWN;
        }
        if (g == kSafety) safety = state;
        if (g == kIo) io = state;
        if (g == kReduce) reduce = state;
        if (g == kAxis) {
            axis = state;
            axisRead = true;
        }
    }
    // A readable safety board with an unknown I/O state is enough for a run-time error. Unknown is
    // also the starting value, so it covers a kind of board that is not in the list.
    if (safety != v::busdevice::eEcatState_UNKNOWN && io == v::busdevice::eEcatState_UNKNOWN) {
        m_current = kEcRunTimeError;
        return;
    }
    // A lost drive counts only while the boards are in Op. Safety and I/O in Op with the drive
    // unknown gives a run-time error; with safety in Pre-Op and no reduce board in Op, m_current
    // stays. This check does not lift the error again: that takes a request.
    if (((safety == kOp && io == kOp) || reduce == kOp) && axis == v::busdevice::eEcatState_UNKNOWN)
        m_current = kEcRunTimeError;
}

void EcManager::applyNotification() {
    std::uint32_t code = 0;
    std::uint32_t sub = 0;
    m_master->processNoticification(code, sub);
    for (const NotificationRule& rule : kNotificationRules) {
        if (rule.notification != code) continue;
        // For example, kSlavePresence with a sub value other than kDisappeared ends here, and an
        // earlier error stays readable.
        if (rule.subCondition != kNoCondition && rule.subCondition != sub) return;  // record kept
        m_error.code = rule.code;
        setText(m_error.title, sizeof(m_error.title), rule.title);
        setText(m_error.description, sizeof(m_error.description), rule.description);
        // A pulled cable takes the stack down; a later request brings it up.
        if (rule.code == kLinkDisconnected) ecStateRequest(kEcInit);
        return;
    }
    for (std::uint32_t keep : kKeepRecord)
        if (keep == code) return;
    m_error.code = 0;
    m_error.title[0] = '\0';
    m_error.description[0] = '\0';
}

// One pass of the manager. On hardware the first successful pass can go from kEcNone through
// kEcInit and kEcPreop to kEcStopped, and it blocks during the waits on that way. Only a failed
// master initialisation gives kInitFailed as the result; other failures return 0 and are found in
// the error record.
std::uint32_t EcManager::ecStateMachine() {
    bool bringUp = false;
    if (m_current == kEcNone) {
        m_expected = kEcInit;
        if (m_hardware) {
            const std::uint32_t rc = m_master->initMaster();
            // m_current is still kEcNone here, so the next pass tries the initialisation again.
            if (rc != ecresult::kOk) {
                fail(kInitFailed, rc, "Initialize communication frame fail");
                return kInitFailed;
            }
        }
        m_current = kEcInit;
        if (m_autoBringUpDone) return 0;
        bringUp = true;
    } else {
        // The comparison relies on the numeric order of the states: the slaves are checked from
        // kEcBoot upwards only. The check may set kEcRunTimeError, which the tests below then see.
        if (m_current >= kEcBoot) runtimeCheck();
        // Once the automatic bring-up has been used, kEcInit is a resting state: the pass ends
        // without reading notifications until a request moves the network on. This is also where a
        // pulled cable leaves the manager.
        if (!m_autoBringUpDone && m_current == kEcInit) {
            bringUp = true;
        } else if (m_current == kEcInit || m_current == kEcNone) {
            return 0;
        }
    }
    if (bringUp) {
        // Set before the attempt, so a bring-up that fails is not repeated by later passes.
        m_autoBringUpDone = true;
        std::uint32_t rc = switchPreop();
        // switchStopped does nothing useful from kEcInit, so it is called only when Pre-Op was
        // really reached; otherwise rc keeps the failure of switchPreop.
        if (m_current == kEcPreop) rc = switchStopped();
        if (m_current == kEcInit) return 0;
        // The notification step would overwrite or clear the record a failed
        // bring-up step just left, before anyone has read it; it runs in the
        // next pass.
        if (rc != ecresult::kOk) return 0;
    }
    applyNotification();
    return 0;
}

}  // namespace rc::control
