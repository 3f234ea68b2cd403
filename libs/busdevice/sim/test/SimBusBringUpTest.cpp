// A controller without EtherCAT hardware on a copy of the default home: the
// state manager brings the simulated wire up to Op on a virtual clock, and
// the device objects of the topology talk to the device models through the
// wrapper's own exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "TempDir.h"
#include "busdevice/control/SdoTransfer.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimEcStack.h"

using namespace v::busdevice;
using rc::control::EcManager;
namespace ec = rc::control;

namespace {

const std::string kTemplate = std::string(BRIX_SOURCE_DIR) + "/rc/home-template";
constexpr std::size_t kDevices = 9;  // safety board, six drives, I/O board, tool board
constexpr std::size_t kDrives = 6;
constexpr double kCycleS = 0.004;

// Control words and status bits of the CiA 402 profile.
constexpr std::uint16_t kCwShutdown = 0x0006;
constexpr std::uint16_t kCwSwitchOn = 0x0007;
constexpr std::uint16_t kCwEnableOperation = 0x000F;
constexpr std::uint16_t kSwStateMask = 0x006F;
constexpr std::uint16_t kSwOperationEnabled = 0x0027;
constexpr std::uint16_t kSwFollowsCommand = 0x1000;
constexpr std::int8_t kCyclicPosition = 8;

// Safety board commands: power on, with the dynamic monitor kept on.
constexpr std::uint8_t kPowerOn = 0x01;
constexpr std::uint8_t kDynamicMonitor = 0x80;
constexpr int kBoardStartCycles = 2;

// The joint's lag: damping 0.5 (a second-order step overshoots by
// exp(-pi z / sqrt(1 - z^2)), 16.3 %).
constexpr double kDamping = 0.5;

class SimBusBringUp : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::copy(kTemplate, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        ASSERT_TRUE(brix::test::writeText(
            dir.file("util/PropertyFile.cpf"),
            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<properties><simple name=\"BusCycleTime\" "
            "value=\"4000\"/></properties>\n"));
        EcManager::Environment env;
        env.sleep = [this](std::uint32_t ms) { nowMs += ms; };
        env.translate = [](const std::string& text) { return text; };
        manager = std::make_unique<EcManager>(env);
        manager->master().setLogRootPath(dir.path());
        manager->setNameMapEni(dir.file("util/SIM6/name_map.xml"), dir.file("util/SIM6/eni.xml"));
        ASSERT_EQ(manager->createEcTopologyFromNameMap(), 0);
        ASSERT_EQ(manager->setEcConfigParams(dir.file("util/PropertyFile.cpf")), 0);
        sim = manager->master().simulatedStack();
        ASSERT_NE(sim, nullptr);
        models = manager->master().simulatedDevices();
        ASSERT_NE(models, nullptr);
    }

    void toOp() {
        ASSERT_EQ(manager->ecStateMachine(), 0u);
        ASSERT_EQ(manager->getCurrentState(), ec::kEcStopped);
        ASSERT_EQ(manager->ecStateRequest(ec::kEcRunning), 0u);
        ASSERT_EQ(manager->getCurrentState(), ec::kEcRunning);
    }

    void cycle(int n = 1) {
        for (int i = 0; i < n; ++i) {
            manager->rt4msWrite();
            manager->rt4msRead();
        }
    }

    void powerArm() {
        auto* board = dynamic_cast<SafetyBoard*>(manager->master().FindSlave("safetyboard"));
        ASSERT_NE(board, nullptr);
        cycle(kBoardStartCycles);
        board->safetyControl = static_cast<std::uint8_t>(kPowerOn | kDynamicMonitor);
        cycle();
        board->safetyControl = kDynamicMonitor;
        cycle();
        ASSERT_TRUE(models->safetyBoard()->powerOn());
    }

    // One cycle with this output record; the drive's answer.
    Axis402::pdoInputs send(Axis& axis, const Axis402::pdoOutputs& out) {
        axis.setPdoOutputs(out);
        cycle();
        return axis.getPdoInputs();
    }

    brix::test::TempDir dir;
    std::unique_ptr<EcManager> manager;
    SimEcStack* sim = nullptr;
    SimDeviceBus* models = nullptr;
    std::uint32_t nowMs = 0;
};

TEST_F(SimBusBringUp, WireAndModelsFollowTheEni) {
    EXPECT_TRUE(manager->isHardware()) << "the wrapper runs the stack calls against the simulated wire";
    EXPECT_EQ(sim->slaveCount(), kDevices);
    EXPECT_EQ(models->driveCount(), kDrives);
    for (std::size_t i = 0; i < models->driveCount(); ++i) EXPECT_TRUE(models->drive(i).complete());
    ASSERT_NE(models->safetyBoard(), nullptr);
    EXPECT_TRUE(models->safetyBoard()->complete());
    ASSERT_NE(models->ioBoard(), nullptr);
    EXPECT_TRUE(models->ioBoard()->complete());
    ASSERT_NE(models->toolBoard(), nullptr);
    EXPECT_TRUE(models->toolBoard()->complete());
}

// Every slave steps Init, Pre-Op, Safe-Op, Op, one transition at a time.
TEST_F(SimBusBringUp, StateManagerTakesEverySlaveToOp) {
    toOp();
    EXPECT_GT(nowMs, 0u) << "the steps waited on the virtual clock";
    const std::vector<EC_T_STATE> up = {eEcatState_INIT, eEcatState_PREOP, eEcatState_SAFEOP, eEcatState_OP};
    for (std::size_t i = 0; i < sim->slaveCount(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<EC_T_STATE> seen = sim->stateHistory(i);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), eEcatState_OP);
        // The way up to Op is the last climb from Init.
        auto start = std::find(seen.rbegin(), seen.rend(), eEcatState_INIT);
        ASSERT_NE(start, seen.rend());
        EXPECT_EQ(std::vector<EC_T_STATE>(start.base() - 1, seen.end()), up);
    }
    for (EcSlave* slave : manager->slaveList()) {
        EC_T_STATE state = eEcatState_UNKNOWN;
        EXPECT_EQ(slave->getEcState(state), 0u);
        EXPECT_EQ(state, eEcatState_OP) << slave->getName();
    }
}

// A drive enabled through its control words follows a position step written
// through its image: no jump, the lag's overshoot, settled at the target.
TEST_F(SimBusBringUp, DriveFollowsASetPointThroughItsImage) {
    toOp();
    powerArm();
    auto* axis = dynamic_cast<Axis*>(manager->master().FindSlave("axis2"));
    ASSERT_NE(axis, nullptr);

    Axis402::pdoOutputs out{};
    out.targetMode = kCyclicPosition;
    out.targetPos = axis->getPdoInputs().actualPos;
    Axis402::pdoInputs in{};
    for (std::uint16_t cw : {kCwShutdown, kCwShutdown, kCwSwitchOn, kCwEnableOperation}) {
        out.controlWord = cw;
        in = send(*axis, out);
    }
    ASSERT_EQ(in.statusWord & kSwStateMask, kSwOperationEnabled) << std::hex << in.statusWord;
    EXPECT_NE(in.statusWord & kSwFollowsCommand, 0);
    EXPECT_EQ(in.actualMode, kCyclicPosition);
    EXPECT_EQ(models->drive(1).state(), SimCia402Drive::kOperationEnabled);
    EXPECT_NE(models->drive(0).state(), SimCia402Drive::kOperationEnabled) << "only the addressed drive";

    const std::int32_t start = in.actualPos;
    constexpr std::int32_t kStep = 100000;
    out.targetPos = start + kStep;
    const int settleCycles = static_cast<int>(std::lround(1.0 / kCycleS));
    double peak = 0.0;
    in = send(*axis, out);
    EXPECT_LT(in.actualPos - start, kStep / 2) << "a lag, not a jump";
    for (int i = 1; i < settleCycles; ++i) {
        in = send(*axis, out);
        peak = std::max(peak, static_cast<double>(in.actualPos - start));
    }
    const double overshoot = peak / kStep - 1.0;
    const double expected = std::exp(-M_PI * kDamping / std::sqrt(1.0 - kDamping * kDamping));
    // Sampling at 4 ms moves the peak by a few tenths of a percent.
    EXPECT_NEAR(overshoot, expected, 0.01);
    EXPECT_NEAR(in.actualPos, start + kStep, 2);
}

// The compensation table of a drive crosses the simulated wire's mailbox:
// values written to 0x7010 read back bit for bit, and the flash command
// stores them in the addressed drive only.
TEST_F(SimBusBringUp, CompensationValuesCrossTheMailboxAndReadBackEqual) {
    toOp();
    auto* axis = manager->master().FindSlave("axis2");
    ASSERT_NE(axis, nullptr);
    auto bits = [](float v) {
        std::uint32_t w = 0;
        std::memcpy(&w, &v, sizeof w);
        return w;
    };
    // One transfer, polled once per bus cycle as the drive services do.
    constexpr int kCycleLimit = 100;
    auto download = [&](std::uint8_t sub, std::uint32_t word) {
        bool finished = false;
        for (int i = 0; i < kCycleLimit && !finished; ++i) {
            const int rc = SdoTransfer::downloadStep(*axis, SimCia402Drive::kAbsCompIndex, sub, word, finished);
            if (rc != 0) return rc;
            if (!finished) cycle();
        }
        return finished ? 0 : -1;
    };
    auto upload = [&](std::uint8_t sub, std::uint32_t& word) {
        bool finished = false;
        for (int i = 0; i < kCycleLimit && !finished; ++i) {
            const int rc = SdoTransfer::uploadStep(*axis, SimCia402Drive::kAbsCompIndex, sub, word, finished);
            if (rc != 0) return rc;
            if (!finished) cycle();
        }
        return finished ? 0 : -1;
    };
    const float values[] = {0.5f, -1.25e-4f, 3.0f};
    for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_EQ(download(n, bits(values[n - 1])), 0);
    for (std::uint8_t n = 1; n <= 3; ++n) {
        std::uint32_t read = 0;
        ASSERT_EQ(upload(n, read), 0);
        EXPECT_EQ(read, bits(values[n - 1])) << "sub-index " << int(n);
    }
    ASSERT_EQ(download(SimCia402Drive::kAbsCompFlashSubIndex, SimCia402Drive::kAbsCompFlashCommand), 0);
    EXPECT_EQ(models->drive(1).absCompFlashWrites(), 1u);
    for (std::uint8_t n = 1; n <= 3; ++n) EXPECT_EQ(models->drive(1).absCompFlashWord(n), bits(values[n - 1]));
    EXPECT_EQ(models->drive(0).absCompFlashWrites(), 0u) << "only the addressed drive";
    EXPECT_EQ(models->drive(0).absCompFlashWord(1), 0u);
}

// The wrapper's exchange with the models attached stays allocation-free.
TEST_F(SimBusBringUp, ExchangeWithModelsAllocatesNothing) {
    toOp();
    powerArm();
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) cycle();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
