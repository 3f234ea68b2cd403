/*
 * Drives EcSlave against a simulated EtherCAT bus: binding, state changes, object and file
 * transfers, EEPROM writes. The fixture brings two slaves to Pre-Op, registers the stack under the
 * master instance and gives the tested slave its driver and name map; an unbound slave would
 * report success without reaching the bus. Transfers are step machines: flag 0 resets, flag 1
 * makes one step, and the caller repeats until done is 1 or the result is nonzero. The helpers run
 * a master-timer job between steps, because the simulated bus needs those jobs to carry a transfer
 * on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/sim/SimEcStack.h"

using namespace v::busdevice;

namespace {

constexpr std::uint16_t kPos0 = 0;
constexpr std::uint16_t kPos1 = 0xFFFF;
// Counted down from 0x10000 this is the seventeenth place on the cable, and the largest bus here
// has three slaves.
constexpr std::uint16_t kNoSlaveThere = 0xFFF0;
// Subindex 1 of this object can be written, subindex 2 is read-only; SetUp creates both on the
// first slave.
constexpr std::uint16_t kObject = 0x2001;
constexpr std::uint32_t kMiB = 1024 * 1024;

// Repeatable content without a random source: bytes 0, 1 and 2 are 7 >> 3 = 0, 138 >> 3 = 17 and
// 269 >> 3 = 33. A shorter pattern is a prefix of a longer one, so a cut file differs from the
// whole one in length only.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131u + 7u) >> 3);
    return v;
}

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open stays failed through the write, so this also reports a path
    // that cannot be created.
    return static_cast<bool>(f);
}

// A file that cannot be opened reads as an empty vector, so comparing it with non-empty content
// fails instead of throwing.
std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The simulated bus, which can fail each mailbox request the way a stack may:
// a request error with no code of its own.
class CodelessFailureStack : public SimEcStack {
public:
    // Off by default, so the fixture's stack behaves as the plain simulator until a test sets it.
    bool failWithoutCode = false;

    std::uint32_t emCoeSdoDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                      std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override {
        // The simulator handles the request first and fail then changes the transfer record. The
        // other three overrides work the same way.
        return fail(tfer, SimEcStack::emCoeSdoDownloadReq(tfer, slaveId, index, subIndex, timeoutMs, flags));
    }
    std::uint32_t emCoeSdoUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                    std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override {
        return fail(tfer, SimEcStack::emCoeSdoUploadReq(tfer, slaveId, index, subIndex, timeoutMs, flags));
    }
    std::uint32_t emFoeDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                   std::uint32_t fileNameLen, std::uint32_t password,
                                   std::uint32_t timeoutMs) override {
        return fail(tfer, SimEcStack::emFoeDownloadReq(tfer, slaveId, fileName, fileNameLen, password, timeoutMs));
    }
    std::uint32_t emFoeUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                 std::uint32_t fileNameLen, std::uint32_t password, std::uint32_t timeoutMs) override {
        return fail(tfer, SimEcStack::emFoeUploadReq(tfer, slaveId, fileName, fileNameLen, password, timeoutMs));
    }

private:
    std::uint32_t fail(EC_T_MBXTFER* tfer, std::uint32_t rc) {
        // Only a request the simulator accepted is changed; a refused one keeps its own result.
        // The accepting result is still returned, so the slave moves on to polling and meets the
        // failure there.
        if (failWithoutCode && rc == ecresult::kOk) {
            // The code is cleared before the status is stored with release order, so a reader that
            // acquires ReqError also sees the 0.
            tfer->errorCode = 0;
            tfer->status.store(EcMbxTferStatus::ReqError, std::memory_order_release);
        }
        return rc;
    }
};

// A bus of two simulated slaves in Pre-Op behind instance 0, a name map that
// links "drive" and "second" and leaves "loose" unbound.
class SlaveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The names member was constructed with this path before the file existed, so the file has
        // to be written before parseNameMap reads it.
        ASSERT_TRUE(brix::test::writeText(
            dir.file("name_map.xml"),
            "<DeviceDescription><Device name=\"drive\" link=\"true\" type=\"3\"/>"
            "<Device name=\"second\" link=\"true\" type=\"13\"/>"
            "<Device name=\"loose\" type=\"3\"/><Device name=\"ghostless\" link=\"true\"/></DeviceDescription>"));
        names.parseNameMap();
        stack.addSlave({"Drive"});
        stack.addSlave({"Second"});
        stack.setObject(0, kObject, 1, 0xDEADBEEF);
        stack.setObject(0, kObject, 2, 5, false);
        ASSERT_EQ(stack.emInitMaster({}), 0u);
        ASSERT_EQ(stack.emConfigureMaster(EcConfigType::GenPreopEni, nullptr, 0), 0u);
        ASSERT_EQ(stack.emSetMasterState(5000, eEcatState_PREOP), 0u);
        // The slave finds its stack through this static registration and not through a pointer of
        // its own, which lets a test take the stack away by binding null.
        EcStack::bind(EcStack::kMasterInstance, &stack);
        drive.setBusDriver(&driver, &names);
        // An unbound slave answers 0 and done without touching the bus, so many tests would pass
        // emptily if this did not hold.
        ASSERT_TRUE(drive.getDeviceBinding());
    }
    // The registration is static while the stack is a member of the fixture, so it is cleared
    // before the stack is destroyed.
    void TearDown() override { EcStack::bind(EcStack::kMasterInstance, nullptr); }

    // Steps a transfer until done or a nonzero result, one master-timer job
    // between steps; returns the result.
    std::uint32_t run(const std::function<std::uint32_t(int&)>& step, int& done, int maxSteps = 200) {
        // The result is examined before the timer job runs, so no job follows the step that ended
        // the transfer. The limit turns a transfer that never ends into a failure instead of a
        // hang.
        for (int i = 0; i < maxSteps; ++i) {
            const std::uint32_t rc = step(done);
            if (rc != 0 || done == 1) return rc;
            stack.emExecJob(EcJob::MasterTimer, nullptr);
        }
        // FAIL and the ASSERT macros return without a value and do not compile in a function that
        // returns one; ADD_FAILURE records the failure and lets it go on.
        ADD_FAILURE() << "transfer did not end";
        return 0;
    }
    // A complete transfer: reset, steps to the end, reset. The result is kept before the second
    // reset, which releases the transfer and leaves the slave ready for the next one, after a
    // failure too.
    std::uint32_t download(EcSlave& s, std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
        int done = 0;
        s.coeSdoDownload(0, index, sub, &value, done);
        const std::uint32_t rc = run([&](int& d) { return s.coeSdoDownload(1, index, sub, &value, d); }, done);
        s.coeSdoDownload(0, index, sub, &value, done);
        return rc;
    }

    // The order of these members matters: names takes its path from dir, and driver takes the
    // address of map. drive comes last and is destroyed first, while the stack and the name map
    // still exist.
    brix::test::TempDir dir{"ecslave"};
    NameMapDriver names{dir.file("name_map.xml"), nullptr};
    ECDataMap map;
    BusDataDriver<DataMapBase> driver{&map};
    CodelessFailureStack stack;
    EcSlave drive{NameMapDriver::AxisType, "drive", kPos0};
};

TEST(EcSlaveBindingTest, BindingIsDecidedFromTheNameMap) {
    brix::test::TempDir dir("binding");
    ASSERT_TRUE(brix::test::writeText(dir.file("m.xml"),
                                      "<DeviceDescription><Device name=\"linked\" link=\"true\" type=\"3\"/>"
                                      "<Device name=\"free\" type=\"3\"/></DeviceDescription>"));
    ECDataMap map;
    BusDataDriver<DataMapBase> driver(&map);
    struct Case {
        const char* label;
        const char* device;
        bool globalSim;
        bool withDriver;
        bool withNameMap;
        bool bound;
        const char* error;
    };
    // A linked device without a bus driver throws but still reads as bound, so the binding is
    // settled before the driver is checked. Under global simulation a missing driver and an
    // undeclared name both pass without an error.
    const Case cases[] = {
        {"linked with driver", "linked", false, true, true, true, ""},
        {"linked without driver", "linked", false, false, true, true,
         "This Device need hardware in name map driver,but bus driver is NULL!"},
        {"unlinked without driver", "free", false, false, true, false, ""},
        {"global simulation unbinds", "linked", true, false, true, false, ""},
        {"undeclared device", "ghost", false, true, true, false, "Device:ghost not found in name_map driver!"},
        {"undeclared under global simulation", "ghost", true, true, true, false, ""},
        {"no name map", "linked", false, true, false, false, "Name map driver is NULL!"},
    };
    for (const auto& c : cases) {
        NameMapDriver names(dir.file("m.xml"), nullptr);
        // Set before the parse, so that the mode is already in place when the links are read.
        names.setGlobalSimMode(c.globalSim);
        names.parseNameMap();
        EcSlave s(NameMapDriver::AxisType, c.device, kPos0);
        std::string error;
        try {
            s.setBusDriver(c.withDriver ? &driver : nullptr, c.withNameMap ? &names : nullptr);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The text starts empty and is filled only by the catch, so a row with an empty text also
        // demands that nothing was thrown.
        EXPECT_EQ(error, c.error) << c.label;
        EXPECT_EQ(s.getDeviceBinding(), c.bound) << c.label;
        // Holds for the throwing rows as well: the driver is stored even when the call ends with
        // an exception.
        EXPECT_EQ(s.getBusDriver(), c.withDriver ? &driver : nullptr) << c.label;
    }
}

// A slave that was never given a name map starts unbound and with station address 0. Both
// addresses can be changed after construction.
TEST_F(SlaveFixture, IdentityAsConstructed) {
    EcSlave s(NameMapDriver::IOBoardType, "io", kPos1);
    EXPECT_EQ(s.getName(), "io");
    EXPECT_EQ(s.getEcSlaveType(), NameMapDriver::IOBoardType);
    EXPECT_EQ(s.getIncrementalAddr(), kPos1);
    EXPECT_EQ(s.getStationAddr(), 0);
    EXPECT_FALSE(s.getDeviceBinding());
    s.setStationAddr(1002);
    s.setIncrementalAddr(1);
    EXPECT_EQ(s.getStationAddr(), 1002);
    EXPECT_EQ(s.getIncrementalAddr(), 1);
}

TEST_F(SlaveFixture, UnboundSlaveNeverReachesTheBus) {
    EcSlave loose(NameMapDriver::AxisType, "loose", kPos0);
    loose.setBusDriver(nullptr, &names);
    ASSERT_FALSE(loose.getDeviceBinding());
    std::uint32_t value = 1;
    // The reset and three steps in a row must all answer the same way: an unbound slave reports
    // done at once, even for flag 0, and has no steps to go through.
    for (int flag : {0, 1, 1, 1}) {
        int done = 0;
        EXPECT_EQ(loose.coeSdoDownload(flag, kObject, 1, &value, done), 0u);
        EXPECT_EQ(done, 1);
        // An upload has nothing to deliver here, so the caller's variable must keep this value.
        value = 77;
        EXPECT_EQ(loose.coeSdoUpload(flag, kObject, 1, &value, done), 0u);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(value, 77u);
        std::uint32_t progress = 0;
        done = 0;
        // Neither local path can be used, so a result of 0 shows that the files are not needed.
        // Progress still ends at 100, as after a real transfer.
        EXPECT_EQ(loose.coeFoeDownload(flag, "/nonexistent", "fw.bin", done, progress), 0u);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(progress, 100u);
        done = 0;
        progress = 0;
        EXPECT_EQ(loose.coeFoeUpload(flag, "/nonexistent/out", "fw.bin", done, progress), 0u);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(progress, 100u);
    }
    const std::uint16_t words[] = {1, 2};
    EXPECT_EQ(loose.eEPRomWrite(words, 2), 0u);
    EXPECT_TRUE(stack.eeprom(0).empty());
    // Starts as OP so that the UNKNOWN written by the first query is visible. After that the
    // unbound slave reports the state last asked of it.
    EC_T_STATE st = eEcatState_OP;
    EXPECT_EQ(loose.getEcState(st), 0u);
    EXPECT_EQ(st, eEcatState_UNKNOWN);
    EXPECT_EQ(loose.setEcState(eEcatState_SAFEOP), 0u);
    EXPECT_EQ(loose.getEcState(st), 0u);
    EXPECT_EQ(st, eEcatState_SAFEOP);
    // The unbound slave has the same position as the first bus slave, so a request that slipped
    // through would have changed this object or added to the state history.
    std::uint32_t v = 0;
    ASSERT_TRUE(stack.object(0, kObject, 1, v));
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(stack.stateHistory(0).back(), eEcatState_PREOP);
}

TEST_F(SlaveFixture, StateStepsThroughEveryStateOnTheWay) {
    ASSERT_EQ(drive.setEcState(eEcatState_OP), 0u);
    EC_T_STATE st = eEcatState_UNKNOWN;
    EXPECT_EQ(drive.getEcState(st), 0u);
    EXPECT_EQ(st, eEcatState_OP);
    // The slave was in Pre-Op before the call, so the call added the last two entries: Safe-Op is
    // passed on the way up and not skipped.
    EXPECT_EQ(stack.stateHistory(0),
              (std::vector<EC_T_STATE>{eEcatState_INIT, eEcatState_PREOP, eEcatState_SAFEOP, eEcatState_OP}));
    ASSERT_EQ(drive.setEcState(eEcatState_INIT), 0u);
    EXPECT_EQ(stack.stateHistory(0).back(), eEcatState_INIT);
    EXPECT_EQ(stack.stateHistory(0).size(), 5u);  // straight down
}

TEST_F(SlaveFixture, StateOfAMissingSlaveIsAnError) {
    // It uses the linked name drive so that it counts as bound; only its position points to no
    // slave.
    EcSlave absent(NameMapDriver::AxisType, "drive", kNoSlaveThere);
    absent.setBusDriver(&driver, &names);
    EC_T_STATE st = eEcatState_OP;
    EXPECT_EQ(absent.getEcState(st), ecresult::kGenericError);
    // The failed query overwrites the OP left in the variable, so a caller that ignores the result
    // does not see a stale state.
    EXPECT_EQ(st, eEcatState_UNKNOWN);
    EXPECT_EQ(absent.setEcState(eEcatState_OP), ecresult::kGenericError);

    // Without a registered stack the result is the same code as for a missing slave.
    EcStack::bind(EcStack::kMasterInstance, nullptr);
    EXPECT_EQ(drive.getEcState(st), ecresult::kGenericError);
    EXPECT_EQ(drive.setEcState(eEcatState_OP), ecresult::kGenericError);
}

TEST_F(SlaveFixture, RefusedStateReturnsTheStacksResult) {
    SimEcStack::SlaveConfig stubborn{"Stubborn"};
    stubborn.refuseState = eEcatState_SAFEOP;
    stack.addSlave(stubborn);
    EcSlave s(NameMapDriver::AxisType, "drive", SimEcStack::autoIncOf(2));
    s.setBusDriver(&driver, &names);
    EXPECT_EQ(s.setEcState(eEcatState_OP), ecresult::kInvalidState);
    EC_T_STATE st = eEcatState_UNKNOWN;
    EXPECT_EQ(s.getEcState(st), 0u);
    // Pre-Op was reached before Safe-Op was refused, and the slave stays there: steps already
    // taken are not undone, and OP is not tried.
    EXPECT_EQ(st, eEcatState_PREOP);
}

// The first call with flag 1 copies the value, the second sends the request and later ones poll.
// The caller may therefore reuse its variable after the first step.
TEST_F(SlaveFixture, SdoDownloadLatchesFourBytesAtTheFirstStep) {
    std::uint32_t value = 0x11223344;
    int done = 0;
    drive.coeSdoDownload(0, kObject, 1, &value, done);
    EXPECT_EQ(drive.coeSdoDownload(1, kObject, 1, &value, done), 0u);  // step 0 latches
    EXPECT_EQ(drive.sdoStep(), EcSlave::kStepRequest);
    value = 0x55555555;  // too late to change what is sent
    EXPECT_EQ(run([&](int& d) { return drive.coeSdoDownload(1, kObject, 1, &value, d); }, done), 0u);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(drive.holdsTransfer());
    std::uint32_t v = 0;
    ASSERT_TRUE(stack.object(0, kObject, 1, v));
    EXPECT_EQ(v, 0x11223344u);

    // Done again without a reset: nothing new is started.
    stack.setObject(0, kObject, 1, 9);
    // The object was set to 9 behind the slave's back, so a second write would show. done is
    // cleared each round to prove that the call itself sets it to 1.
    for (int i = 0; i < 3; ++i) {
        done = 0;
        EXPECT_EQ(drive.coeSdoDownload(1, kObject, 1, &value, done), 0u);
        EXPECT_EQ(done, 1);
        stack.emExecJob(EcJob::MasterTimer, nullptr);
    }
    ASSERT_TRUE(stack.object(0, kObject, 1, v));
    EXPECT_EQ(v, 9u);
    // This reset clears done and returns to the first step, from which a new transfer can start.
    drive.coeSdoDownload(0, kObject, 1, &value, done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(drive.sdoStep(), EcSlave::kStepStart);
}

TEST_F(SlaveFixture, SdoUploadDeliversTheValueOnlyWhenDone) {
    std::uint32_t value = 0;
    int done = 0;
    drive.coeSdoUpload(0, kObject, 1, &value, done);
    EXPECT_EQ(run([&](int& d) {
                  const std::uint32_t rc = drive.coeSdoUpload(1, kObject, 1, &value, d);
                  // While the transfer runs the caller's variable must still hold its first value,
                  // so a partial or early result cannot be taken for the uploaded one.
                  if (d == 0) {
                      EXPECT_EQ(value, 0u);
                  }
                  return rc;
              },
                  done),
              0u);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(value, 0xDEADBEEFu);
    // The reset keeps the uploaded value; a done step hands it out again.
    drive.coeSdoUpload(0, kObject, 1, &value, done);
    // The first step after a reset only starts the machine. It delivers nothing, so this variable
    // stays 0.
    std::uint32_t again = 0;
    drive.coeSdoUpload(1, kObject, 1, &again, done);
    EXPECT_EQ(again, 0u);
}

TEST_F(SlaveFixture, SdoFailuresEndWithTheirResults) {
    struct Case {
        const char* label;
        bool upload;
        std::uint16_t index;
        std::uint8_t sub;
        std::uint32_t result;
    };
    // The two directions report the same fault differently: for a missing object a download
    // returns the code found in the transfer, an upload the generic one.
    const Case cases[] = {
        {"download of a missing object: the transfer's code", false, 0x3000, 0, ecresult::kNotFound},
        {"download to a read-only object", false, kObject, 2, ecresult::kSdoAbort},
        {"upload of a missing object: the generic code", true, 0x3000, 0, ecresult::kGenericError},
    };
    for (const auto& c : cases) {
        std::uint32_t value = 1;
        int done = 0;
        auto step = [&](int flag, int& d) {
            return c.upload ? drive.coeSdoUpload(flag, c.index, c.sub, &value, d)
                            : drive.coeSdoDownload(flag, c.index, c.sub, &value, d);
        };
        step(0, done);
        EXPECT_EQ(run([&](int& d) { return step(1, d); }, done), c.result) << c.label;
        EXPECT_EQ(done, 0) << c.label;
        // A failed transfer does not rewind by itself. It stays at the polling step until flag 0
        // is given, which also readies the shared slave for the next row.
        EXPECT_EQ(drive.sdoStep(), EcSlave::kStepPoll) << c.label;  // kept until the reset
        step(0, done);
        EXPECT_FALSE(drive.holdsTransfer()) << c.label;
    }
}

TEST_F(SlaveFixture, SdoToASlaveInInitFails) {
    ASSERT_EQ(drive.setEcState(eEcatState_INIT), 0u);
    EXPECT_EQ(download(drive, kObject, 1, 3), ecresult::kInvalidState);
}

// A missing slave and a missing stack both show at the request step, the second call with flag 1,
// since the first one only latches. The step does not advance, so the machine never gets to
// polling.
TEST_F(SlaveFixture, SdoWithoutSlaveOrStackFailsAtTheRequest) {
    EcSlave absent(NameMapDriver::AxisType, "drive", kNoSlaveThere);
    absent.setBusDriver(&driver, &names);
    std::uint32_t value = 1;
    int done = 0;
    absent.coeSdoDownload(0, kObject, 1, &value, done);
    absent.coeSdoDownload(1, kObject, 1, &value, done);
    EXPECT_EQ(absent.coeSdoDownload(1, kObject, 1, &value, done), ecresult::kGenericError);
    EXPECT_EQ(absent.sdoStep(), EcSlave::kStepRequest);
    absent.coeSdoDownload(0, kObject, 1, &value, done);
    EXPECT_FALSE(absent.holdsTransfer());

    EcStack::bind(EcStack::kMasterInstance, nullptr);
    drive.coeSdoUpload(0, kObject, 1, &value, done);
    drive.coeSdoUpload(1, kObject, 1, &value, done);
    EXPECT_EQ(drive.coeSdoUpload(1, kObject, 1, &value, done), ecresult::kGenericError);
    EXPECT_EQ(drive.sdoStep(), EcSlave::kStepRequest);
}

TEST_F(SlaveFixture, SilentSlaveTimesOutAfterTheRequestTimeout) {
    SimEcStack::SlaveConfig silent{"Silent"};
    silent.mailboxSilent = true;
    stack.addSlave(silent);
    EcSlave s(NameMapDriver::AxisType, "drive", SimEcStack::autoIncOf(2));
    s.setBusDriver(&driver, &names);
    // This slave joined the bus after SetUp had raised the others, so it is brought to Pre-Op
    // here; mailbox requests fail in Init.
    ASSERT_EQ(s.setEcState(eEcatState_PREOP), 0u);
    std::uint32_t value = 1;
    int done = 0;
    s.coeSdoDownload(0, kObject, 1, &value, done);
    s.coeSdoDownload(1, kObject, 1, &value, done);
    ASSERT_EQ(s.coeSdoDownload(1, kObject, 1, &value, done), 0u);  // requested
    // Milliseconds times 1000 give microseconds, divided by the period of one timer job: the
    // number of jobs that make up the timeout.
    const std::uint32_t ticksToTimeout = EcSlave::kSdoTimeoutMs * 1000 / SimEcStack::kTimerPeriodUs;
    // Runs one job fewer than that number, so the single job further down is the one that crosses
    // the limit.
    for (std::uint32_t i = 0; i + 1 < ticksToTimeout; ++i) stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(s.coeSdoDownload(1, kObject, 1, &value, done), 0u);  // one tick short: still running
    stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(s.coeSdoDownload(1, kObject, 1, &value, done), ecresult::kTimeout);
    EXPECT_EQ(done, 0);
    s.coeSdoDownload(0, kObject, 1, &value, done);
}

class FoeFixture : public SlaveFixture {
protected:
    // maxRunning and seen cover the steps before the end, last is the progress after the final
    // step. Keeping them apart lets a test see the jump to 100 on completion.
    struct Outcome {
        std::uint32_t rc = 0;
        int done = 0;
        std::uint32_t maxRunning = 0;
        std::uint32_t last = 0;
        int steps = 0;
        std::vector<std::uint32_t> seen;
    };
    Outcome foe(bool upload, const std::string& local, const std::string& remote) {
        Outcome o;
        std::uint32_t progress = 0;
        auto step = [&](int flag) {
            return upload ? drive.coeFoeUpload(flag, local, remote, o.done, progress)
                          : drive.coeFoeDownload(flag, local, remote, o.done, progress);
        };
        step(0);
        // Reaching the limit records no failure here, unlike in run; the test sees it as done
        // still being 0.
        for (o.steps = 0; o.steps < 1000; ++o.steps) {
            o.rc = step(1);
            // Leaves before progress is recorded, so the final value goes into last alone.
            if (o.rc != 0 || o.done == 1) break;
            o.maxRunning = std::max(o.maxRunning, progress);
            o.seen.push_back(progress);
            stack.emExecJob(EcJob::MasterTimer, nullptr);
        }
        o.last = progress;
        return o;
    }
};

// A download measures progress against the buffer and not against the file, so a file of a third
// of the buffer stands at 33 and then jumps to 100 when it is done.
TEST_F(FoeFixture, DownloadReportsProgressOfTheWholeBuffer) {
    const auto bytes = pattern(kMiB);
    ASSERT_TRUE(writeBytes(dir.file("fw.bin"), bytes));
    const Outcome o = foe(false, dir.file("fw.bin"), "firmware.efw");
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.done, 1);
    EXPECT_EQ(o.maxRunning, 33u);  // 1 MiB of a 3 MiB buffer, truncated
    EXPECT_EQ(o.last, 100u);
    std::vector<std::uint8_t> remote;
    ASSERT_TRUE(stack.file(0, "firmware.efw", remote));
    EXPECT_TRUE(remote == bytes);
    EXPECT_FALSE(drive.holdsTransfer());
}

// A file over the 3 MiB buffer is refused before anything is sent (cut to
// the buffer it would reach the slave without its tail and be reported
// done); a file of exactly the buffer's size goes whole.
TEST_F(FoeFixture, DownloadRefusesAFileOverThreeMebibytes) {
    const auto bytes = pattern(3 * kMiB + 100);
    ASSERT_TRUE(writeBytes(dir.file("big.bin"), bytes));
    const Outcome big = foe(false, dir.file("big.bin"), "big");
    EXPECT_EQ(big.rc, ecresult::kInvalidParameter);
    EXPECT_EQ(big.done, 0);
    std::vector<std::uint8_t> remote;
    EXPECT_FALSE(stack.file(0, "big", remote));
    EXPECT_FALSE(drive.holdsTransfer());

    // The exact buffer size is the largest file that passes; the 100 bytes more of the first part
    // are refused.
    const auto whole = pattern(3 * kMiB);
    ASSERT_TRUE(writeBytes(dir.file("whole.bin"), whole));
    const Outcome o = foe(false, dir.file("whole.bin"), "whole");
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.done, 1);
    ASSERT_TRUE(stack.file(0, "whole", remote));
    EXPECT_TRUE(remote == whole);
}

TEST_F(FoeFixture, UploadWritesTheRemoteFileLocally) {
    // Three timer jobs carry 196608 bytes and the fourth the remaining 3392. Unlike a download, an
    // upload measures progress against the size of the file.
    const auto bytes = pattern(200000);
    stack.putFile(0, "log.txt", bytes);
    const Outcome o = foe(true, dir.file("log.txt"), "log.txt");
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.done, 1);
    EXPECT_TRUE(std::is_sorted(o.seen.begin(), o.seen.end()));
    // 200000 bytes at 65536 per timer job: 32 %, 65 %, 98 % of the file.
    EXPECT_NE(std::find(o.seen.begin(), o.seen.end(), 32u), o.seen.end());
    EXPECT_NE(std::find(o.seen.begin(), o.seen.end(), 98u), o.seen.end());
    EXPECT_EQ(o.last, 100u);
    EXPECT_TRUE(readBytes(dir.file("log.txt")) == bytes);
}

// The disk takes only part of an uploaded file: the transfer fails, the
// file it was to replace stays as it was and no part of the new one is left
// beside it; with room again the same upload replaces it.
TEST_F(FoeFixture, UploadOnAFullDiskFailsAndKeepsTheFileItWouldReplace) {
    const auto bytes = pattern(200000);
    stack.putFile(0, "log.txt", bytes);
    const auto old = pattern(100);
    ASSERT_TRUE(writeBytes(dir.file("log.txt"), old));
    Outcome o;
    {
        // 65536 bytes is less than the 200000 to be written, so the write is cut short. The limit
        // lasts for this block only, and the second upload depends on it being gone.
        brix::test::FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.set());
        o = foe(true, dir.file("log.txt"), "log.txt");
    }
    EXPECT_EQ(o.rc, ecresult::kGenericError);
    EXPECT_EQ(o.done, 0);
    EXPECT_TRUE(readBytes(dir.file("log.txt")) == old);
    std::vector<std::string> names;
    // A leftover partial file would appear as a third name beside the map written by SetUp. The
    // sort is needed because directory iteration has no defined order.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"log.txt", "name_map.xml"}));

    o = foe(true, dir.file("log.txt"), "log.txt");
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.done, 1);
    EXPECT_TRUE(readBytes(dir.file("log.txt")) == bytes);
}

TEST_F(FoeFixture, FileTransferFailures) {
    stack.putFile(0, "present", pattern(10));
    struct Case {
        const char* label;
        bool upload;
        std::string local;
        std::string remote;
        std::uint32_t rc;
        int stepAfter;
    };
    // The step shows when each fault is found: a missing local file stops a download before the
    // request is sent, while the local file of an upload is created only when polling finds the
    // data there, so a bad path shows late.
    const Case cases[] = {
        {"missing local file", false, dir.file("nothing.bin"), "x", ecresult::kGenericError, EcSlave::kStepRequest},
        {"missing remote file", true, dir.file("out.bin"), "absent", ecresult::kNotFound, EcSlave::kStepPoll},
        {"local file cannot be created", true, dir.file("no/such/dir/out.bin"), "present", ecresult::kGenericError,
         EcSlave::kStepPoll},
    };
    for (const auto& c : cases) {
        const Outcome o = foe(c.upload, c.local, c.remote);
        EXPECT_EQ(o.rc, c.rc) << c.label;
        EXPECT_EQ(o.done, 0) << c.label;
        EXPECT_EQ(drive.foeStep(), c.stepAfter) << c.label;
        int done = 0;
        std::uint32_t progress = 7;
        // The download's reset is used for the upload row as well, since both directions share one
        // step counter and one transfer. Progress starts at 7 to show that the reset writes 0.
        drive.coeFoeDownload(0, c.local, c.remote, done, progress);
        EXPECT_EQ(progress, 0u);
        EXPECT_FALSE(drive.holdsTransfer()) << c.label;
    }
}

// A transfer the stack fails without a code of its own ends with the
// generic code: never with 0, which would poll a dead transfer for ever
// (a download's caller loops until done) or pass for a written object.
TEST_F(FoeFixture, TransfersFailedWithoutACodeEndWithTheGenericCode) {
    stack.failWithoutCode = true;
    stack.putFile(0, "present", pattern(10));
    ASSERT_TRUE(writeBytes(dir.file("fw.bin"), pattern(10)));
    std::uint32_t value = 0x11223344;
    std::uint32_t before = 0;
    ASSERT_TRUE(stack.object(0, kObject, 1, before));
    // The simulator accepts the request and the record then reads ReqError with code 0. Passing
    // that 0 on would make run repeat until its limit, so a nonzero result is what ends the loop.
    EXPECT_EQ(download(drive, kObject, 1, value), ecresult::kGenericError) << "SDO download";
    std::uint32_t after = 0;
    ASSERT_TRUE(stack.object(0, kObject, 1, after));
    EXPECT_EQ(after, before) << "nothing written";
    int done = 0;
    drive.coeSdoUpload(0, kObject, 1, &value, done);
    EXPECT_EQ(run([&](int& d) { return drive.coeSdoUpload(1, kObject, 1, &value, d); }, done), ecresult::kGenericError)
        << "SDO upload";
    drive.coeSdoUpload(0, kObject, 1, &value, done);
    struct Case {
        const char* label;
        bool upload;
        std::string local;
        std::string remote;
    };
    const Case cases[] = {
        {"file download", false, dir.file("fw.bin"), "firmware.efw"},
        {"file upload", true, dir.file("out.bin"), "present"},
    };
    for (const Case& c : cases) {
        const Outcome o = foe(c.upload, c.local, c.remote);
        EXPECT_EQ(o.rc, ecresult::kGenericError) << c.label;
        EXPECT_EQ(o.done, 0) << c.label;
    }
    std::vector<std::uint8_t> remote;
    // The failed download must leave no file on the slave, just as the failed object download left
    // the old value.
    EXPECT_FALSE(stack.file(0, "firmware.efw", remote));
}

TEST_F(SlaveFixture, EepromWriteGoesToTheSlaveAtTheIncrementalAddress) {
    EcSlave second(NameMapDriver::CommonSlaveType, "second", kPos1);
    second.setBusDriver(&driver, &names);
    const std::uint16_t words[] = {0x0102, 0xA0B0, 0xFFFF};
    EXPECT_EQ(second.eEPRomWrite(words, 3), 0u);
    // The words arrive whole and in order at the second slave and nowhere else, so the write goes
    // by the slave's position and not to the first device.
    EXPECT_EQ(stack.eeprom(1), (std::vector<std::uint16_t>{0x0102, 0xA0B0, 0xFFFF}));
    EXPECT_TRUE(stack.eeprom(0).empty());
    EcSlave absent(NameMapDriver::AxisType, "drive", kNoSlaveThere);
    absent.setBusDriver(&driver, &names);
    EXPECT_NE(absent.eEPRomWrite(words, 3), 0u);
}

TEST_F(SlaveFixture, DestroyingASlaveMidTransferReleasesIt) {
    {
        EcSlave s(NameMapDriver::AxisType, "drive", kPos0);
        s.setBusDriver(&driver, &names);
        std::uint32_t value = 1;
        int done = 0;
        s.coeSdoDownload(0, kObject, 1, &value, done);
        s.coeSdoDownload(1, kObject, 1, &value, done);
        // The third call places the request, so from here the stack works on a record that belongs
        // to this slave while the block is about to destroy it.
        s.coeSdoDownload(1, kObject, 1, &value, done);
        EXPECT_TRUE(s.holdsTransfer());
    }
    // The stack must not complete into the freed record.
    for (int i = 0; i < 3; ++i) stack.emExecJob(EcJob::MasterTimer, nullptr);
    // A new transfer to the same bus slave must run to its end, which shows that the abandoned one
    // does not keep its mailbox occupied.
    EXPECT_EQ(download(drive, kObject, 1, 42), 0u);
}

}  // namespace
