/*
 * Drives the simulated EtherCAT stack through its master calls and checks the result codes, slave
 * states and data that come back. The usual order is to put slaves on the bus, initialise the
 * master, configure it and then raise the state; several tests break that order on purpose to pin
 * the refusal code. Mailbox requests are queued first and completed by later emExecJob calls, so
 * tests run jobs before they read a transfer's final status. Each test has its own stack, while
 * the clock test also switches the process-wide clock and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "busdevice/ethercat/CEmNotification.h"
#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/sim/SimEcStack.h"
#include "rtt/Clock.h"

using namespace v::busdevice;

namespace {

// Built from the source directory given at compile time, so the tests don't depend on the working
// directory. They do depend on the file's content: nine slaves with station addresses from 1001
// upwards.
const std::string kHomeEni = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/eni.xml";

constexpr EC_T_STATE I = eEcatState_INIT;
constexpr EC_T_STATE P = eEcatState_PREOP;
constexpr EC_T_STATE B = eEcatState_BOOTSTRAP;
constexpr EC_T_STATE S = eEcatState_SAFEOP;
constexpr EC_T_STATE O = eEcatState_OP;

// The EtherCAT state machine: one step up at a time, straight down, and
// Bootstrap only through Init.
TEST(SimEcStackStateTest, PathsFollowTheStateMachine) {
    // The expected path leaves out the starting state and ends with the target. Bootstrap to Op is
    // therefore four entries (I, P, S, O), and a request for the current state is an empty path.
    struct Case {
        const char* label;
        EC_T_STATE from;
        EC_T_STATE to;
        std::vector<EC_T_STATE> path;
    };
    const Case cases[] = {
        {"init to op", I, O, {P, S, O}},
        {"preop to safeop", P, S, {S}},
        {"op to init", O, I, {I}},
        {"op to preop", O, P, {P}},
        {"safeop to preop", S, P, {P}},
        {"same state", S, S, {}},
        {"init to boot", I, B, {B}},
        {"op to boot", O, B, {I, B}},
        {"boot to op", B, O, {I, P, S, O}},
        {"boot to init", B, I, {I}},
        {"no state to preop", eEcatState_UNKNOWN, P, {P}},
    };
    for (const auto& c : cases) {
        std::array<EC_T_STATE, 6> out{};
        const std::size_t n = SimEcStack::statePath(c.from, c.to, out);
        // Compares just the n entries that statePath reports; the rest of the fixed array is
        // filler and says nothing about the path.
        EXPECT_EQ(std::vector<EC_T_STATE>(out.begin(), out.begin() + n), c.path) << c.label;
    }
}

// Two slaves at positions 0 and 1, with the master initialised but not configured. Tests that go
// beyond Preop must configure it themselves. The third value given to addSlave comes back later as
// the product code.
class BusFixture : public ::testing::Test {
protected:
    void SetUp() override {
        stack.addSlave({"A", 0, 1});
        stack.addSlave({"B", 0, 2});
        // A fatal failure here makes gtest skip the test body, so no test runs on a master that
        // failed to initialise.
        ASSERT_EQ(stack.emInitMaster({}), 0u);
    }
    SimEcStack stack;
};

TEST_F(BusFixture, ProcessDataStatesNeedAConfiguredMaster) {
    EXPECT_EQ(stack.emSetSlaveState(0, P, 5000), 0u);
    // The refused request still leaves a trace: the slave stays in Preop while its requested state
    // becomes Op, which the next checks read back.
    EXPECT_EQ(stack.emSetSlaveState(0, O, 5000), ecresult::kInvalidState);
    std::uint16_t cur = 0, req = 0;
    ASSERT_EQ(stack.emGetSlaveState(0, cur, req), 0u);
    EXPECT_EQ(cur, P);
    EXPECT_EQ(req, O);
    ASSERT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), 0u);
    EXPECT_EQ(stack.emSetMasterState(5000, O), 0u);
    EXPECT_EQ(stack.emGetMasterState(), O);
    ASSERT_EQ(stack.emGetSlaveState(1, cur, req), 0u);
    EXPECT_EQ(cur, O);
    // Slave 1 was never moved on its own, so its history starts at Init and shows that the
    // master's change went through every state in between rather than jumping to Op.
    EXPECT_EQ(stack.stateHistory(1), (std::vector<EC_T_STATE>{I, P, S, O}));
}

TEST_F(BusFixture, AddressesIdsAndCounts) {
    EXPECT_EQ(stack.emGetSlaveIdAtPosition(0), 0u);
    // Auto-increment addresses count down from zero in 16 bits: position 0 is 0, position 1 is
    // 0xFFFF, position 2 is 0xFFFE. With two slaves the last one finds nobody.
    EXPECT_EQ(stack.emGetSlaveIdAtPosition(0xFFFF), 1u);
    EXPECT_EQ(stack.emGetSlaveIdAtPosition(0xFFFE), kEcInvalidSlaveId);
    ASSERT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), 0u);
    EXPECT_EQ(stack.emGetNumConfiguredSlaves(), 2u);
    EXPECT_EQ(stack.emGetNumConnectedSlaves(), 2u);
    EC_T_CFG_SLAVE_INFO cfg;
    // The first argument chooses the kind of address: false takes an auto-increment address, as
    // here, and true takes a station address, as in the bus query below.
    ASSERT_EQ(stack.emGetCfgSlaveInfo(false, 0xFFFF, cfg), 0u);
    EXPECT_EQ(cfg.stationAddress, SimEcStack::kFirstStationAddress + 1);
    EXPECT_EQ(cfg.productCode, 2u);
    EXPECT_EQ(cfg.wkcStateDiagOffs, 1u);
    EC_T_BUS_SLAVE_INFO bus;
    ASSERT_EQ(stack.emGetBusSlaveInfo(true, SimEcStack::kFirstStationAddress, bus), 0u);
    EXPECT_EQ(bus.autoIncAddr, 0);
    EXPECT_EQ(bus.productCode, 1u);

    // A pulled cable: the slave is gone and comes back in Init.
    ASSERT_EQ(stack.emSetMasterState(5000, P), 0u);
    // Address lookup notices the missing slave at once, whereas the connected count is a result of
    // the last scan and stays at 2 until emScanBus runs.
    stack.setSlavePresent(1, false);
    EXPECT_EQ(stack.emGetSlaveIdAtPosition(0xFFFF), kEcInvalidSlaveId);
    EXPECT_EQ(stack.emGetNumConnectedSlaves(), 2u);  // until the next scan
    ASSERT_EQ(stack.emScanBus(1500), 0u);
    EXPECT_EQ(stack.emGetNumConnectedSlaves(), 1u);
    EXPECT_EQ(stack.emSetMasterState(5000, O), ecresult::kSlaveNotPresent);
    stack.setSlavePresent(1, true);
    std::uint16_t cur = 0, req = 0;
    ASSERT_EQ(stack.emGetSlaveState(1, cur, req), 0u);
    // The slave was in Preop before it was pulled, so reading Init shows that its return resets
    // the state instead of resuming the old one.
    EXPECT_EQ(cur, I);
}

TEST_F(BusFixture, NothingWorksBeforeInitialisation) {
    // The fixture's stack is already initialised, so a separate one is needed to see the refusals.
    SimEcStack fresh;
    fresh.addSlave({"A"});
    EXPECT_EQ(fresh.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), ecresult::kNotConfigured);
    EXPECT_EQ(fresh.emSetMasterState(1000, P), ecresult::kNotConfigured);
    EXPECT_EQ(fresh.emScanBus(1500), ecresult::kNotConfigured);
    ASSERT_EQ(fresh.emInitMaster({}), 0u);
    // The length counts the terminating zero: 16 characters plus one is 17. A file that can't be
    // opened and a null name give the same result code.
    EXPECT_EQ(fresh.emConfigureMaster(EcConfigType::Filename, "/no/such/eni.xml", 17), ecresult::kInvalidParameter);
    EXPECT_EQ(fresh.emConfigureMaster(EcConfigType::Filename, nullptr, 0), ecresult::kInvalidParameter);
}

TEST(SimEcStackEniTest, BusComesFromTheDefaultHomesEni) {
    // No slave is added by hand; configuring from the file is what populates the bus.
    SimEcStack stack;
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    ASSERT_EQ(stack.emConfigureMaster(EcConfigType::Filename, kHomeEni.c_str(),
                                      static_cast<std::uint32_t>(kHomeEni.size() + 1)),
              0u);
    ASSERT_EQ(stack.slaveCount(), 9u);
    EXPECT_EQ(stack.emGetNumConfiguredSlaves(), 9u);
    // These names label failures and are not compared with anything in the stack. The positions
    // sample both ends of the bus and some between; position 8, for example, must have station
    // address 1009.
    const char* names[] = {"Safety board", "Joint 1 drive", "Joint 6 drive", "IO board", "Tool board"};
    const std::size_t positions[] = {0, 1, 6, 7, 8};
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        EC_T_CFG_SLAVE_INFO cfg;
        ASSERT_EQ(stack.emGetCfgSlaveInfo(false, SimEcStack::autoIncOf(positions[i]), cfg), 0u) << names[i];
        EXPECT_EQ(cfg.stationAddress, 1001 + positions[i]) << names[i];
    }
    EXPECT_EQ(stack.emSetMasterState(5000, O), 0u);
}

// The device models see the output image and fill the input image on every
// receive job.
TEST(SimEcStackCycleTest, HookExchangesTheImages) {
    // Returns the first output byte plus one, so a correct input value can't come from a plain
    // copy or from an untouched image.
    struct Loopback : SimEcStack::ProcessHook {
        void onCycle(const std::uint8_t* out, std::uint8_t* in, std::size_t bytes) override {
            ++calls;
            size = bytes;
            in[0] = static_cast<std::uint8_t>(out[0] + 1);
        }
        int calls = 0;
        std::size_t size = 0;
    } hook;
    // Declared after the hook, so it is destroyed first and never outlives the object whose
    // pointer it was given.
    SimEcStack stack;
    stack.setProcessHook(&hook);
    stack.emGetProcessImageOutputPtr()[0] = 41;
    EXPECT_EQ(stack.emExecJob(EcJob::ProcessAllRxFrames, nullptr), 0u);
    EXPECT_EQ(stack.emExecJob(EcJob::SendAllCycFrames, nullptr), 0u);
    // Two jobs have run but the hook was called once: receiving triggers the exchange, sending
    // does not. The 41 written above comes back as 42, and each job raises its own frame counter
    // by one.
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.size, stack.imageBytes());
    EXPECT_EQ(stack.emGetProcessImageInputPtr()[0], 42);
    EC_T_MASTER_INFO info;
    stack.emGetMasterInfo(info);
    EXPECT_EQ(info.rxFrames, 1u);
    EXPECT_EQ(info.txFrames, 1u);
}

TEST(SimEcStackCycleTest, CyclicJobsAllocateNothingWhileTransfersRun) {
    SimEcStack stack;
    stack.addSlave({"A"});
    stack.setObject(0, 0x2000, 0, 1);
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    ASSERT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), 0u);
    ASSERT_EQ(stack.emSetMasterState(5000, P), 0u);

    // The new file (300000 bytes) is larger than the 250000 bytes it replaces, so the download
    // can't simply reuse the old size. Any memory it needs has to be obtained before the jobs
    // start. The upload buffer is big enough for either version.
    std::vector<std::uint8_t> sdoBuf(4, 7), foeBuf(300000, 3), upBuf(300000);
    EC_T_MBXTFER_DESC sdoDesc{4, sdoBuf.data()}, foeDesc{300000, foeBuf.data()}, upDesc{300000, upBuf.data()};
    stack.putFile(0, "old", std::vector<std::uint8_t>(250000, 9));
    EC_T_MBXTFER* sdo = stack.emMbxTferCreate(&sdoDesc);
    EC_T_MBXTFER* foe = stack.emMbxTferCreate(&foeDesc);
    EC_T_MBXTFER* up = stack.emMbxTferCreate(&upDesc);
    foe->dataLen = 300000;
    ASSERT_EQ(stack.emCoeSdoDownloadReq(sdo, 0, 0x2000, 0, 10000, 0), 0u);
    ASSERT_EQ(stack.emFoeDownloadReq(foe, 0, "old", 3, 0, 600000), 0u);  // replaces an existing file
    ASSERT_EQ(stack.emFoeUploadReq(up, 0, "old", 3, 0, 600000), 0u);
    CEmNotification handler(0);
    EC_T_REGISTERRESULTS reg;
    ASSERT_EQ(stack.emRegisterClient(&CEmNotification::notifyCallback, &handler, reg), 0u);
    stack.raiseNotification(ecnotify::kCycCmdWkcError, 0);
    {
        // Requests, registration and the notification are all issued before this scope opens, so
        // their allocations are not counted. The block closes before the checks below, which
        // allocate themselves.
        brix::test::ThreadAllocScope scope;
        // Ten rounds of four jobs give 40 calls, enough for all three transfers to finish inside
        // the measured block.
        for (int i = 0; i < 10; ++i)
            for (EcJob job : {EcJob::ProcessAllRxFrames, EcJob::SendAllCycFrames, EcJob::MasterTimer,
                              EcJob::SendAcycFrames})
                stack.emExecJob(job, nullptr);
        EXPECT_EQ(scope.count(), 0u);
    }
    // The zero count above means something only if the transfers really ran, so completion is
    // checked as well.
    EXPECT_EQ(sdo->status.load(), EcMbxTferStatus::Done);
    EXPECT_EQ(foe->status.load(), EcMbxTferStatus::Done);
    EXPECT_EQ(up->status.load(), EcMbxTferStatus::Done);
    EXPECT_EQ(handler.lastCode(), ecnotify::kCycCmdWkcError);
    std::uint32_t v = 0;
    ASSERT_TRUE(stack.object(0, 0x2000, 0, v));
    // Four bytes of 7 make this value in either byte order.
    EXPECT_EQ(v, 0x07070707u);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(stack.file(0, "old", file));
    EXPECT_EQ(file.size(), 300000u);
    for (EC_T_MBXTFER* t : {sdo, foe, up}) EXPECT_EQ(stack.emMbxTferDelete(t), 0u);
    // The pointer is stale by now; the stack must recognise that it no longer owns such a transfer
    // and refuse it.
    EXPECT_EQ(stack.emMbxTferDelete(sdo), ecresult::kInvalidParameter);
}

TEST(SimEcStackMailboxTest, DeviceModelsSeeSdoDownloadsAndMayTakeThem) {
    // Takes writes to 0x2020 on slave "B" only.
    struct Model : SimEcStack::ProcessHook {
        void onCycle(const std::uint8_t*, std::uint8_t*, std::size_t) override {}
        // Records every write it is shown before deciding, so writes it declines are seen too.
        // Returning true means the model has taken the write, and the dictionary no longer decides
        // the outcome.
        bool onSdoDownload(const std::string& slave, std::uint16_t index, std::uint8_t, std::uint32_t value) override {
            // The index is printed in decimal, which is why the table expects 8224 for 0x2020 and
            // 8192 for 0x2000.
            seen.push_back(slave + ":" + std::to_string(index) + "=" + std::to_string(value));
            return slave == "B" && index == 0x2020;
        }
        std::vector<std::string> seen;
    } model;
    SimEcStack stack;
    stack.addSlave({"A"});
    stack.addSlave({"B"});
    stack.setObject(0, 0x2000, 0, 1);
    // The last argument makes this object read-only, as the fourth case needs.
    stack.setObject(1, 0x2001, 0, 1, false);
    stack.setProcessHook(&model);
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    ASSERT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), 0u);
    ASSERT_EQ(stack.emSetMasterState(5000, P), 0u);
    struct Case {
        std::uint32_t slave;
        std::uint16_t index;
        EcMbxTferStatus status;
        const char* seen;  // what the model was shown, "" for nothing
    } const cases[] = {
        {1, 0x2020, EcMbxTferStatus::Done, "B:8224=5"},      // taken without a dictionary entry
        {0, 0x2020, EcMbxTferStatus::ReqError, "A:8224=5"},  // not taken: no such object
        {0, 0x2000, EcMbxTferStatus::Done, "A:8192=5"},      // stored and shown
        {1, 0x2001, EcMbxTferStatus::ReqError, ""},          // read-only: refused before any model sees it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        model.seen.clear();
        // The value 5 as four bytes, lowest first, which the model sees as the number 5.
        std::vector<std::uint8_t> buf{5, 0, 0, 0};
        EC_T_MBXTFER_DESC desc{4, buf.data()};
        EC_T_MBXTFER* t = stack.emMbxTferCreate(&desc);
        // The request is accepted in all four cases, even those that end in ReqError; a refusal by
        // the slave shows up in the transfer's status after the jobs have run.
        ASSERT_EQ(stack.emCoeSdoDownloadReq(t, c.slave, c.index, 0, 10000, 0), 0u);
        for (int i = 0; i < 5; ++i) stack.emExecJob(EcJob::MasterTimer, nullptr);
        EXPECT_EQ(t->status.load(), c.status);
        // An empty string in the table must become an empty list, not a list holding one empty
        // string.
        EXPECT_EQ(model.seen, c.seen[0] ? std::vector<std::string>{c.seen} : std::vector<std::string>{});
        EXPECT_EQ(stack.emMbxTferDelete(t), 0u);
    }
    stack.setProcessHook(nullptr);
}

TEST(SimEcStackMailboxTest, RequestsAreCheckedBeforeTheyAreQueued) {
    SimEcStack stack;
    stack.addSlave({"A"});
    stack.setObject(0, 0x2000, 0, 1);
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    // Preop is enough for mailbox traffic and can be reached without configuring the master.
    ASSERT_EQ(stack.emSetSlaveState(0, P, 5000), 0u);
    std::vector<std::uint8_t> buf(4);
    EC_T_MBXTFER_DESC desc{4, buf.data()};
    EXPECT_EQ(stack.emMbxTferCreate(nullptr), nullptr);
    // Not made by emMbxTferCreate, so the stack doesn't know it and must refuse it.
    EC_T_MBXTFER stranger;
    EXPECT_EQ(stack.emCoeSdoUploadReq(&stranger, 0, 0x2000, 0, 10000, 0), ecresult::kInvalidParameter);
    EC_T_MBXTFER* t = stack.emMbxTferCreate(&desc);
    EXPECT_EQ(stack.emCoeSdoUploadReq(t, 5, 0x2000, 0, 10000, 0), ecresult::kSlaveNotPresent);
    // Succeeds although the same transfer was just refused for slave 5, so a refused request does
    // not leave it busy. No job runs afterwards, which keeps it pending for the next check.
    ASSERT_EQ(stack.emCoeSdoUploadReq(t, 0, 0x2000, 0, 10000, 0), 0u);
    EXPECT_EQ(stack.emCoeSdoUploadReq(t, 0, 0x2000, 0, 10000, 0), ecresult::kBusy);
    // The transfer is still busy here, yet the answer is kInvalidParameter: the missing file name
    // is checked first.
    EXPECT_EQ(stack.emFoeUploadReq(t, 0, nullptr, 0, 0, 1000), ecresult::kInvalidParameter);

    // More transfers than the stack keeps at once.
    std::vector<EC_T_MBXTFER*> many;
    // Both vectors get their full size up front because descriptors and transfers hold pointers
    // into them; growing them in the loop could move the elements.
    std::vector<std::vector<std::uint8_t>> bufs(SimEcStack::kMaxPendingTransfers, std::vector<std::uint8_t>(4));
    std::vector<EC_T_MBXTFER_DESC> descs(SimEcStack::kMaxPendingTransfers);
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < SimEcStack::kMaxPendingTransfers; ++i) {
        descs[i] = EC_T_MBXTFER_DESC{4, bufs[i].data()};
        many.push_back(stack.emMbxTferCreate(&descs[i]));
        // Transfer t still occupies one pending place, so with a limit of N the loop's last
        // request would be number N + 1 and must be refused.
        last = stack.emCoeSdoUploadReq(many.back(), 0, 0x2000, 0, 10000, 0);
    }
    EXPECT_EQ(last, ecresult::kNoMemory);
    for (EC_T_MBXTFER* m : many) stack.emMbxTferDelete(m);
    stack.emMbxTferDelete(t);
}

TEST(SimEcStackMailboxTest, EepromAndDiagnosis) {
    SimEcStack stack;
    stack.addSlave({"A"});
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    const std::uint16_t words[] = {1, 2, 3};
    EXPECT_EQ(stack.emWriteSlaveEEPRom(false, 0, 2, words, 3, 60000), 0u);
    // Writing three words at word offset 2 extends the memory to five words and fills the gap
    // before them with zeros.
    EXPECT_EQ(stack.eeprom(0), (std::vector<std::uint16_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(stack.emWriteSlaveEEPRom(false, 0xFFFF, 0, words, 3, 60000), ecresult::kSlaveNotPresent);
    EXPECT_EQ(stack.emWriteSlaveEEPRom(false, 0, 0, nullptr, 3, 60000), ecresult::kInvalidParameter);
    // Starts with a nonzero pattern so that the zero read below proves the call wrote to the
    // buffer.
    std::uint8_t reg = 0xAA;
    EXPECT_EQ(stack.emReadSlaveRegister(false, 0, 0x300, &reg, 1, 1000), 0u);
    EXPECT_EQ(reg, 0);
    std::uint8_t mac[6] = {};
    EXPECT_EQ(stack.emGetSrcMacAddress(mac), 0u);
    EXPECT_EQ(mac[0] & 0x02, 0x02);  // locally administered
    EXPECT_NE(stack.emGetDiagnosisImagePtr(), nullptr);
    EXPECT_STRNE(stack.ecatGetText(ecresult::kTimeout), stack.ecatGetText(0x12345678));
}

}  // namespace

namespace {

// Does nothing with its arguments; the registration test needs a valid callback whose identity it
// can reuse.
std::uint32_t ignoreNotification(std::uint32_t, EC_T_NOTIFYPARMS*) { return 0; }

// What the master wrapper relies on when it runs on the simulated bus alone.
TEST(SimEcStackWireTest, WireFromTheEniAndItsFaults) {
    SimEcStack stack;
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    // GenPreopEni derives the configuration from the slaves on the bus. The same call succeeds
    // further down, once the nine slaves are there.
    EXPECT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), ecresult::kSlaveNotPresent)
        << "an empty bus gives no configuration";
    EXPECT_EQ(stack.addSlavesFromEni(kHomeEni + ".missing"), ecresult::kInvalidParameter);
    // A file that fails to load must leave the bus as it was, without a partial set of slaves.
    EXPECT_EQ(stack.slaveCount(), 0u);
    ASSERT_EQ(stack.addSlavesFromEni(kHomeEni), 0u);
    ASSERT_EQ(stack.slaveCount(), 9u);  // the home ENI configures nine slaves
    ASSERT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), 0u);
    EXPECT_EQ(stack.emGetNumConnectedSlaves(), 9u);
    EC_T_CFG_SLAVE_INFO info{};
    ASSERT_EQ(stack.emGetCfgSlaveInfo(false, SimEcStack::autoIncOf(8), info), 0u);
    EXPECT_EQ(info.stationAddress, 1009);  // the file's PhysAddr

    int data = 0;
    EC_T_REGISTERRESULTS first{}, again{}, other{};
    ASSERT_EQ(stack.emRegisterClient(&ignoreNotification, &data, first), 0u);
    ASSERT_EQ(stack.emRegisterClient(&ignoreNotification, &data, again), 0u);
    EXPECT_EQ(again.clientId, first.clientId) << "registering again keeps the registration";
    // A registration is identified by callback and context pointer together. The callback is the
    // same as before, so the different context address alone must produce a new client id.
    ASSERT_EQ(stack.emRegisterClient(&ignoreNotification, &other, other), 0u);
    EXPECT_NE(other.clientId, first.clientId);

    // Makes one slave refuse Op. The master call then fails, and that slave stays in Safeop, the
    // last state it reached.
    stack.setRefuseState(2, O);
    EXPECT_EQ(stack.emSetMasterState(5000, O), ecresult::kInvalidState);
    std::uint16_t cur = 0, req = 0;
    ASSERT_EQ(stack.emGetSlaveState(2, cur, req), 0u);
    EXPECT_EQ(cur, S);
    // The unknown state removes the refusal, and the same request then goes through without a new
    // configuration.
    stack.setRefuseState(2, eEcatState_UNKNOWN);
    EXPECT_EQ(stack.emSetMasterState(5000, O), 0u);
}

}  // namespace

namespace {

// On simulated time the stack's clock is the process's: one master-timer
// job per 4 ms exchange moves it by the 4 ms the clock advanced (not by one
// timer period), a job skipped for the lock is made up by the next, and a
// mailbox time-out falls due after its simulated milliseconds.
TEST(SimEcStackClockTest, FollowsTheSimulatedClock) {
    using RTT::os::Clock;
    constexpr RTT::os::Nanos kMs = RTT::os::kNanosPerMilli;
    // The clock is shared by the whole process, which is why the test ends by detaching and
    // returning to real time.
    Clock::useSimulated(0.0);
    Clock::attach();
    SimEcStack stack;
    SimEcStack::SlaveConfig silent;
    silent.name = "silent";
    // A slave that never answers leaves the time-out as the one way for the transfer to end.
    silent.mailboxSilent = true;
    stack.addSlave(silent);
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    ASSERT_EQ(stack.emSetSlaveState(0, eEcatState_PREOP, 5000), 0u);
    stack.emExecJob(EcJob::MasterTimer, nullptr);  // takes the clock
    const std::uint64_t start = stack.nowUs();

    std::vector<std::uint8_t> buf(4);
    EC_T_MBXTFER_DESC desc{4, buf.data()};
    EC_T_MBXTFER* t = stack.emMbxTferCreate(&desc);
    ASSERT_EQ(stack.emCoeSdoUploadReq(t, 0, 0x2000, 0, 20, 0), 0u);  // 20 ms time-out
    // Four exchanges of 4 ms reach 4000, 8000, 12000 and 16000 µs. All are short of the 20 ms
    // limit, so the transfer must still be pending after each.
    for (int exchange = 1; exchange <= 4; ++exchange) {
        for (int tick = 0; tick < 4; ++tick) Clock::advance(kMs);
        stack.emExecJob(EcJob::MasterTimer, nullptr);
        EXPECT_EQ(stack.nowUs() - start, static_cast<std::uint64_t>(4000 * exchange));
        EXPECT_EQ(t->status.load(), EcMbxTferStatus::Pending) << exchange * 4 << " ms";
    }
    for (int tick = 0; tick < 8; ++tick) Clock::advance(kMs);  // one exchange's job missed
    // One job now covers 8 ms, taking the total from 16 to 24 ms. That passes the 20 ms limit, so
    // the same job must also end the transfer.
    stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(stack.nowUs() - start, 24000u);
    EXPECT_EQ(t->status.load(), EcMbxTferStatus::ReqError) << "timed out after 20 simulated ms";
    EXPECT_EQ(stack.emMbxTferDelete(t), 0u);
    Clock::detach();
    Clock::useReal();
}

}  // namespace
