/*
 * Runs EcManager's state steps over a simulated EtherCAT stack and compares the state reached, the
 * time waited and the error record left behind. The fixture builds a manager from a name map, an
 * ENI and a settings file and hands it a sleep function that moves a counter instead of blocking.
 * Tests then drive it by ecStateMachine, which makes one pass, or by ecStateRequest, which asks
 * for a given state. A notification raised in the stack has to go through rt4msWrite and then
 * through a pass before it shows in the record. The stack pointer belongs to the current manager
 * and changes with a rebuild.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "HomeBus.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/sim/SimEcStack.h"

using namespace v::busdevice;
using rc::control::EcManager;
namespace ec = rc::control;

namespace {

// Expected waits of a step that counts slaves: kSettle once, then kScan per scan. Success on the
// first scan takes 3000 + 1000 = 4000 ms, on the third 6000 ms.
constexpr std::uint32_t kSettle = 3000;
constexpr std::uint32_t kScan = 1000;

// The state starts as UNKNOWN, so a call that leaves its argument alone shows up as UNKNOWN in the
// comparison. The call's own result is dropped here.
EC_T_STATE stateOf(EcSlave* slave) {
    EC_T_STATE state = eEcatState_UNKNOWN;
    slave->getEcState(state);
    return state;
}

// The home bus behind a state manager on the simulated stack. Every wait of
// the steps is a tick of a virtual clock: the test sees how long a step
// would have waited and can act at a given time (a slave coming back).
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override { build(true, homebus::simple("BusCycleTime", "4000")); }

    // Replaces manager and stack as a whole, so a test can call it again for other settings. It
    // returns void because the ASSERT_ macros need that. The virtual clock, the wait count and the
    // planned actions are not reset.
    void build(bool hardware, const std::string& settings) {
        EcManager::Environment env;
        // Captures the fixture, whose counters the manager thereby moves; nothing blocks in real
        // time.
        env.sleep = [this](std::uint32_t ms) {
            nowMs += ms;
            ++waits;
            // Keys are absolute virtual times. An action runs in the first wait that reaches or
            // passes its time, so one planned for 5001 runs when the clock steps from 5000 to
            // 6000. The exchange empties the entry before the call, which keeps later waits from
            // running it again.
            for (auto& [at, action] : atMs)
                if (action && nowMs >= at) std::exchange(action, nullptr)();
        };
        // Texts pass through untranslated, so tests can compare record titles with the literal
        // English wording.
        env.translate = [](const std::string& text) { return text; };
        // Without hardware: the name map under global simulation.
        env.globalSim = [hardware] { return !hardware; };
        manager.reset();  // its stack leaves instance 0 before the next one binds
        manager = std::make_unique<EcManager>(env);
        ASSERT_TRUE(brix::test::writeText(dir.file("util/PropertyFile.cpf"), homebus::propertyFile(settings)));
        manager->master().setLogRootPath(dir.path());
        manager->setNameMapEni(homebus::kNameMap, homebus::kEni);
        ASSERT_EQ(manager->createEcTopologyFromNameMap(), 0);
        ASSERT_EQ(manager->isHardware(), hardware);
        ASSERT_EQ(manager->setEcConfigParams(dir.file("util/PropertyFile.cpf")), 0);
        // Fetched last and anew for each build, since the pointer from the manager before dies
        // with that manager.
        sim = manager->master().simulatedStack();
        ASSERT_NE(sim, nullptr);
    }

    // Takes a fresh copy of the manager's current record. Reading does not clear a record the
    // manager holds; resetError does that.
    EcErrorDesp record() {
        EcErrorDesp r;
        manager->getEcErrorDesp(r);
        return r;
    }

    // Gives the virtual time that one step waited, as a difference, so waits of earlier steps do
    // not count. The step's own return code goes to lastResult, where the test can check it next
    // to the time.
    std::uint32_t elapsed(const std::function<std::uint32_t()>& step) {
        const std::uint32_t start = nowMs;
        lastResult = step();
        return nowMs - start;
    }

    // One pass ends in Stopped, then Running is requested. With nothing missing on the bus this
    // moves the clock by 2 * 4000 = 8000 ms, which matters for actions planned in absolute time.
    void toRunning() {
        ASSERT_EQ(manager->ecStateMachine(), 0u);
        ASSERT_EQ(manager->getCurrentState(), ec::kEcStopped);
        ASSERT_EQ(manager->ecStateRequest(ec::kEcRunning), 0u);
        ASSERT_EQ(manager->getCurrentState(), ec::kEcRunning);
    }

    // Declared before the manager, so the folder with settings and logs is still there while the
    // manager is destroyed.
    brix::test::TempDir dir;
    std::unique_ptr<EcManager> manager;
    SimEcStack* sim = nullptr;
    // Runs on across rebuilds; compare differences, not totals, after a second build.
    std::uint32_t nowMs = 0;
    int waits = 0;
    // Written by elapsed alone; a step called directly leaves the old value standing.
    std::uint32_t lastResult = 0;
    std::map<std::uint32_t, std::function<void()>> atMs;
};

// Init, Preop and Stopped in the first pass, Running on request, then down
// and back up: every step with the waits it is specified with.
TEST_F(ManagerFixture, BringsTheBusUpStepByStep) {
    // The rows run in order on one manager, and each starts from the state the row above left.
    // Moving or inserting a row changes the waits and slave states expected below it.
    struct Step {
        const char* label;
        std::uint32_t request;  // 0: one state-machine pass
        std::uint32_t state;
        std::uint32_t waitedMs;
        // Boards and drives are held apart because the steps down treat them differently: from
        // Running, Maintenance takes the drives to PREOP and leaves the boards at OP, while
        // Stopped does the reverse.
        EC_T_STATE boards;  // safety and I/O board
        EC_T_STATE drives;  // drives and tool board
    };
    // After the Init row the slaves still report OP; they read INIT only after the Preop step that
    // follows. Stopped2 has the longest wait, as it adds the deconfiguration sleep and two rescan
    // pauses to the usual 4000 ms. Asking for a state already reached waits 0 ms.
    const Step steps[] = {
        {"first pass: Init, Preop, Stopped", 0, ec::kEcStopped, kSettle + kScan, eEcatState_PREOP,
         eEcatState_PREOP},
        {"second pass: nothing to do", 0, ec::kEcStopped, 0, eEcatState_PREOP, eEcatState_PREOP},
        {"Running", ec::kEcRunning, ec::kEcRunning, kSettle + kScan, eEcatState_OP, eEcatState_OP},
        {"Running again: nothing", ec::kEcRunning, ec::kEcRunning, 0, eEcatState_OP, eEcatState_OP},
        {"Maintenance from Running", ec::kEcMaintenance, ec::kEcMaintenance, 0, eEcatState_OP, eEcatState_PREOP},
        {"Running from Maintenance", ec::kEcRunning, ec::kEcRunning, kSettle + kScan, eEcatState_OP,
         eEcatState_OP},
        {"Stopped from Running", ec::kEcStopped, ec::kEcStopped, 0, eEcatState_PREOP, eEcatState_OP},
        {"Stopped2 from Stopped", ec::kEcStopped2, ec::kEcStopped2,
         EcMaster::kDeconfigSleepMs + 2 * EcManager::kRescanPauseMs + kSettle + kScan, eEcatState_PREOP,
         eEcatState_PREOP},
        {"Running from Stopped2", ec::kEcRunning, ec::kEcRunning, kSettle + kScan, eEcatState_OP, eEcatState_OP},
        {"Init", ec::kEcInit, ec::kEcInit, EcMaster::kDeconfigSleepMs, eEcatState_OP, eEcatState_OP},
        {"Preop from Init", ec::kEcPreop, ec::kEcPreop, 0, eEcatState_INIT, eEcatState_INIT},
        {"Stopped from Preop", ec::kEcStopped, ec::kEcStopped, kSettle + kScan, eEcatState_PREOP,
         eEcatState_PREOP},
    };
    const auto& slaves = manager->slaveList();
    // Guards the index constants used below: with fewer slaves they would reach past the end of
    // the list.
    ASSERT_EQ(slaves.size(), homebus::kDevices);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        const std::uint32_t waited = elapsed([&] {
            return s.request ? manager->ecStateRequest(s.request) : manager->ecStateMachine();
        });
        EXPECT_EQ(lastResult, 0u);
        EXPECT_EQ(manager->getCurrentState(), s.state);
        EXPECT_EQ(waited, s.waitedMs);
        EXPECT_EQ(record().code, 0u) << record().title;
        EXPECT_EQ(stateOf(slaves[homebus::kSafety]), s.boards);
        EXPECT_EQ(stateOf(slaves[homebus::kIo]), s.boards);
        EXPECT_EQ(stateOf(slaves[homebus::kAxis1]), s.drives);
        EXPECT_EQ(stateOf(slaves[homebus::kTool]), s.drives);
    }
}

TEST_F(ManagerFixture, SimulationReachesEveryStateAtOnce) {
    // Drops the manager that SetUp built for hardware and goes on with one under global
    // simulation, with no settings elements in its file.
    build(false, "");
    EXPECT_EQ(manager->ecStateMachine(), 0u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcStopped);
    EXPECT_EQ(record().code, 0u);
    // Boot is part of this list because it is reached under simulation; with hardware the same
    // request leaves the state as it was.
    for (std::uint32_t state : {ec::kEcRunning, ec::kEcMaintenance, ec::kEcRunning, ec::kEcStopped2, ec::kEcBoot,
                                ec::kEcInit}) {
        EXPECT_EQ(manager->ecStateRequest(state), 0u) << state;
        EXPECT_EQ(manager->getCurrentState(), state);
    }
    // Counts since the fixture was created, so this covers the first pass and the requests
    // together.
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(sim->emGetMasterState(), eEcatState_UNKNOWN) << "the stack is never called";
}

TEST_F(ManagerFixture, ExchangeForwardsAndAllocatesNothing) {
    toRunning();
    // Bring-up may already have moved frames, so the counters are compared as differences.
    EC_T_MASTER_INFO before{};
    sim->emGetMasterInfo(before);
    {
        brix::test::ThreadAllocScope scope;
        // 250 pairs of read and write stand for one second of a 4 ms cycle.
        for (int i = 0; i < 250; ++i) {
            manager->rt4msRead();
            manager->rt4msWrite();
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EC_T_MASTER_INFO after{};
    sim->emGetMasterInfo(after);
    EXPECT_EQ(after.rxFrames - before.rxFrames, 250u);
    EXPECT_EQ(after.txFrames - before.txFrames, 250u);
}

// A board lost in operation: the runtime check of the next pass sets
// RunTimeError, and the presence notification becomes the record.
TEST_F(ManagerFixture, LostIoBoardGivesRunTimeErrorAndItsRecord) {
    toRunning();
    sim->setSlavePresent(homebus::kIo, false);
    manager->rt4msWrite();  // the master timer delivers the notification
    // The pass itself returns 0 although a slave is lost. The loss is told by the state and the
    // record, not by the return code.
    EXPECT_EQ(manager->ecStateMachine(), 0u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcRunTimeError);
    const EcErrorDesp r = record();
    EXPECT_EQ(r.code, 0x1300200Bu);
    EXPECT_STREQ(r.title, "slave disappear");
    EXPECT_STREQ(r.description, "slave disappear");
    // The slave-state table holds the states the pass read.
    EXPECT_EQ(manager->master().slaveStates()[homebus::kSafety], eEcatState_OP);
    // A slave that is off the bus is stored as 0, while its neighbours keep the state that was
    // read.
    EXPECT_EQ(manager->master().slaveStates()[homebus::kIo], 0);
}

TEST_F(ManagerFixture, LostFirstDriveGivesRunTimeError) {
    toRunning();
    sim->setSlavePresent(homebus::kAxis1, false);
    // No rt4msWrite comes before this pass, so the loss is found by the pass's own check of the
    // bus and not through a delivered notification.
    manager->ecStateMachine();
    EXPECT_EQ(manager->getCurrentState(), ec::kEcRunTimeError);
    // Back on the wire, Running is requested again from RunTimeError.
    sim->setSlavePresent(homebus::kAxis1, true);
    // Recovery costs the same 4000 ms as going to Running from Stopped.
    EXPECT_EQ(elapsed([&] { return manager->ecStateRequest(ec::kEcRunning); }), kSettle + kScan);
    EXPECT_EQ(lastResult, 0u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcRunning);
}

TEST_F(ManagerFixture, RefusedOpLeavesStoppedWithItsRecord) {
    ASSERT_EQ(manager->ecStateMachine(), 0u);
    // A single drive in the middle of the bus is enough to fail the request for the whole bus.
    sim->setRefuseState(homebus::kAxis1 + 2, eEcatState_OP);
    // The request returns the same code that the record holds; the result from the stack goes into
    // subCode. The state changes only on success, so it stays Stopped.
    EXPECT_EQ(manager->ecStateRequest(ec::kEcRunning), 0x13003056u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcStopped);
    const EcErrorDesp r = record();
    EXPECT_EQ(r.code, 0x13003056u);
    EXPECT_EQ(r.subCode, ecresult::kInvalidState);
    EXPECT_STREQ(r.title, "Set ec EcState to running fail: set master state to OP fail");
    char description[64];
    // The description joins both codes in hex without padding, so a sub code of 1 reads "0x1". The
    // longest text is 26 characters, well within the buffer.
    std::snprintf(description, sizeof description, "code:0x%x-0x%x", 0x13003056u, ecresult::kInvalidState);
    EXPECT_STREQ(r.description, description);
}

TEST_F(ManagerFixture, RefusedPreopOfABoardOnTheWayDown) {
    toRunning();
    // Going from Running to Stopped takes the boards to PREOP, so a board that refuses this stops
    // the step, and the state stays Running. The title names the board that failed.
    sim->setRefuseState(homebus::kIo, eEcatState_PREOP);
    EXPECT_EQ(manager->ecStateRequest(ec::kEcStopped), 0x13003043u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcRunning);
    EXPECT_STREQ(record().title, "Set io-board to pre-op fail");
    EXPECT_EQ(record().subCode, ecresult::kInvalidState);
}

// Slave-count checks: too few boards for Stopped, one slave missing for
// Running, an empty bus for Preop; each after the waits of its step.
TEST_F(ManagerFixture, SlaveCountMismatchesAfterTheirWaits) {
    struct Case {
        const char* label;
        // Slave indices in bus order, taken off the bus before the step under test.
        std::vector<std::size_t> absent;
        bool fromMaintenance;
        std::uint32_t request;  // 0: the first state-machine pass
        std::uint32_t waitedMs;
        // The last state that was reached before the failing step, which a failed retry must not
        // change either.
        std::uint32_t stateAfter;
        std::uint32_t retry;  // the step that fails again, on request
        const char* title;
    };
    // In the first row index 0 alone stays, so Preop passes with one slave and Stopped, which
    // needs two, gives up after six scans at 3000 + 6000 = 9000 ms. An empty bus fails at once.
    // Running wants the exact count of nine and gives up after ten scans, at 13000 ms.
    const Case cases[] = {
        {"Stopped with one board on the wire", {1, 2, 3, 4, 5, 6, 7, 8}, false, 0, kSettle + 6 * kScan,
         ec::kEcPreop, ec::kEcStopped, "Slaves number mismatch,expected >=:2,detected :1"},
        {"Preop on an empty bus", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0, 0, ec::kEcInit, ec::kEcPreop,
         "Slaves number mismatch,expected >:0,detected :0"},
        {"Running from Maintenance without the tool board", {homebus::kTool}, true, ec::kEcRunning,
         kSettle + 10 * kScan, ec::kEcMaintenance, ec::kEcRunning,
         "Slaves number mismatch,expected :9,detected :8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new stack has its slaves present again, so rows do not affect each other.
        build(true, homebus::simple("BusCycleTime", "4000"));
        if (c.fromMaintenance) {
            ASSERT_EQ(manager->ecStateMachine(), 0u);
            ASSERT_EQ(manager->ecStateRequest(ec::kEcMaintenance), 0u);
            ASSERT_EQ(manager->getCurrentState(), ec::kEcMaintenance);
        }
        // Comes after Maintenance is reached; with a slave missing earlier, the way there could
        // fail before the step under test.
        for (std::size_t i : c.absent) sim->setSlavePresent(i, false);
        const std::uint32_t waited = elapsed([&] {
            return c.request ? manager->ecStateRequest(c.request) : manager->ecStateMachine();
        });
        EXPECT_EQ(waited, c.waitedMs);
        EXPECT_EQ(manager->getCurrentState(), c.stateAfter);
        // The failed step's record is there after the step, also after a
        // first pass, whose notification step used to clear it unread.
        EXPECT_EQ(record().code, EcManager::kSlaveCountMismatch);
        EXPECT_STREQ(record().title, c.title);
        // Clears the record, so the one found after the retry must come from the retry.
        manager->resetError();
        // For the first pass the return code is left unchecked; there the state and the record
        // tell of the failure.
        if (c.request) {
            EXPECT_EQ(lastResult, EcManager::kSlaveCountMismatch);
        }
        EXPECT_EQ(manager->ecStateRequest(c.retry), EcManager::kSlaveCountMismatch);
        EXPECT_EQ(manager->getCurrentState(), c.stateAfter);
        EXPECT_EQ(record().code, EcManager::kSlaveCountMismatch);
        EXPECT_STREQ(record().title, c.title);
    }
}

// Boards that come back while the Stopped step scans are waited for: the
// step succeeds on the first scan that finds them.
TEST_F(ManagerFixture, BoardsComingBackDuringTheScansAreTakenIn) {
    // One drive stays on the wire: Preop needs more than zero slaves and passes, then the Stopped
    // step finds one where it needs two and keeps scanning.
    for (std::size_t i = 0; i < homebus::kDevices; ++i)
        if (i != homebus::kAxis1) sim->setSlavePresent(i, false);
    // 3000 + 2 * 1000 + 1 = 5001, just after the second scan. The third scan's wait ends at 6000
    // and brings the boards back.
    atMs[kSettle + 2 * kScan + 1] = [this] {
        for (std::size_t i = 0; i < homebus::kDevices; ++i) sim->setSlavePresent(i, true);
    };
    EXPECT_EQ(elapsed([&] { return manager->ecStateMachine(); }), kSettle + 3 * kScan);
    EXPECT_EQ(lastResult, 0u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcStopped);
    // One settling wait and three scans.
    EXPECT_EQ(waits, 4);
}

TEST_F(ManagerFixture, FailedFirstInitialisationIsRetried) {
    // setDcmParams refuses this mode, which makes the initialisation fail while the bus itself is
    // in order.
    build(true, homebus::simple("DCMMode", "eDcmMode_LinkLayerRefClock"));
    // The state stays at None after the failure, so the second pass tries the initialisation again
    // and must give the same record.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(manager->ecStateMachine(), EcManager::kInitFailed);
        EXPECT_EQ(manager->getCurrentState(), ec::kEcNone);
        const EcErrorDesp r = record();
        EXPECT_EQ(r.code, EcManager::kInitFailed);
        EXPECT_EQ(r.subCode, 1u);
        EXPECT_STREQ(r.title, "Initialize communication frame fail");
        EXPECT_STREQ(r.description, "code:0x13003045-0x1");
    }
}

TEST_F(ManagerFixture, PreopFromRunningTouchesNothing) {
    toRunning();
    EXPECT_EQ(manager->ecStateRequest(ec::kEcPreop), 0u);
    EXPECT_EQ(manager->getCurrentState(), ec::kEcPreop);
    // Only the manager's state moves to Preop; the master stays in OP.
    EXPECT_EQ(sim->emGetMasterState(), eEcatState_OP);
    EXPECT_EQ(manager->ecStateRequest(ec::kEcBoot), 0u) << "Boot is for the simulation only";
    EXPECT_EQ(manager->getCurrentState(), ec::kEcPreop);
}

// The last notification of the stack becomes the record at the end of a pass.
TEST_F(ManagerFixture, NotificationsBecomeRecords) {
    struct Case {
        const char* label;
        std::uint32_t code;
        std::uint32_t sub;
        std::uint32_t record;  // kKept: the record before stays
        const char* title;
        const char* description;
    };
    // Zero cannot mark a kept record, because a row uses 0 for a record that was cleared.
    constexpr std::uint32_t kKept = 0xFFFFFFFF;
    // The sub code can decide the outcome: a presence notification becomes a record for
    // kDisappeared and is passed over for kAppeared.
    const Case cases[] = {
        {"master state changed", ecnotify::kStateChanged, 0, 0x13000001, "state changed", "Master state changed"},
        {"cyclic wkc", ecnotify::kCycCmdWkcError, 0, 0x1300200F, "wkc error", "cyclic command wkc error"},
        {"link not connected", ecnotify::kEthLinkNotConnected, 0, 0x1300301A, "ethercat link error",
         "ethercat link not connected"},
        {"sdo abort", ecnotify::kMbSlaveCoeSdoAbort, 0, 0x13002021, "SDO error", "slave mailbox CoE Sdo abort"},
        {"frame loss", ecnotify::kFrameLossAfterSlave, 0, 0x13002030, "frame error", "frame loss after slave"},
        {"remote access ack", ecnotify::kRasAckError, 0, 0x13002036, "atemras error", "ack error"},
        {"slaves disappear", ecnotify::kSlavesPresence, ecnotify::kDisappeared, 0x1300200C, "slaves disappear",
         "slaves disappear"},
        {"slave appears: kept", ecnotify::kSlavePresence, ecnotify::kAppeared, kKept, "", ""},
        {"sb status: kept", ecnotify::kSbStatus, 0, kKept, "", ""},
        {"unexpected state of one slave: kept", ecnotify::kSlaveUnexpectedState, 0, kKept, "", ""},
        {"topology change without cable fault: kept", ecnotify::kHcTopoChgDone, 0, kKept, "", ""},
        {"any other code clears", 0x10099, 0, 0, "", ""},
    };
    toRunning();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A known record first, then the notification under test.
        sim->raiseNotification(ecnotify::kFrameResponseError, 0);
        manager->rt4msWrite();
        manager->ecStateMachine();
        ASSERT_EQ(record().code, 0x13002015u);
        sim->raiseNotification(c.code, c.sub);
        // Delivers the notification; the pass in the next line turns it into a record.
        manager->rt4msWrite();
        EXPECT_EQ(manager->ecStateMachine(), 0u);
        const EcErrorDesp r = record();
        if (c.record == kKept) {
            EXPECT_EQ(r.code, 0x13002015u);
            EXPECT_STREQ(r.title, "response error");
        } else {
            EXPECT_EQ(r.code, c.record);
            EXPECT_STREQ(r.title, c.title);
            EXPECT_STREQ(r.description, c.description);
        }
        // None of these notifications may move the state, whatever it does to the record.
        EXPECT_EQ(manager->getCurrentState(), ec::kEcRunning);
    }
}

TEST_F(ManagerFixture, CableDisconnectedTakesTheBusToInit) {
    toRunning();
    // The same code without this sub code leaves record and state alone; kLinkDisconnected turns
    // it into a cable fault.
    sim->raiseNotification(ecnotify::kHcTopoChgDone, ecresult::kLinkDisconnected);
    manager->rt4msWrite();
    EXPECT_EQ(manager->ecStateMachine(), 0u);
    EXPECT_EQ(record().code, EcManager::kLinkDisconnected);
    EXPECT_STREQ(record().description, "Ethernet link cable disconnected");
    EXPECT_EQ(manager->getCurrentState(), ec::kEcInit);
    // Going to Init has also taken the stack down, so the next way up must configure it again.
    EXPECT_FALSE(manager->master().stackInitialised());
}

TEST_F(ManagerFixture, WrapperRecordIsReadFirstAndOnce) {
    // Only the remote-access server start fills the wrapper's own record; a
    // record the manager holds comes out when the wrapper has none.
    manager->ecStateMachine();
    // Makes the request for Running fail, which leaves a record held by the manager.
    sim->setRefuseState(homebus::kSafety, eEcatState_OP);
    manager->ecStateRequest(ec::kEcRunning);
    EXPECT_EQ(record().code, 0x13003056u);
    EXPECT_EQ(record().code, 0x13003056u) << "the manager's record is not consumed";
    manager->resetError();
    EXPECT_EQ(record().code, 0u);
    EXPECT_STREQ(record().title, "");
}

}  // namespace
