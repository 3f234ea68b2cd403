// The SRCI server end to end: the controller runs with eth1 as its PROFINET
// interface, a simulated IO controller connects as a PLC does and speaks
// SRCI through the telegram slots (it writes slot 13, reads slot 12). The
// server steps on the status publisher's cycle: the handshake initialises
// the interface with the telegram layout the PLC asks for, a malformed
// initialisation is refused with its telegram state and leaves the server
// ready for the next one, and a lifesign that stops changing ends in the
// lifesign time-out.
//
// The controller runs at wall pace here (real-time factor 1): the PLC's
// lifesign, like a real PLC's, follows the server's answers from another
// thread, and at full speed the simulated time between two of its writes
// would have no bound. Expected values come from the telegram definitions
// (states, echo bytes, the lifesign time-out before any configuration
// exchange), never from the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "ProfinetPeer.h"
#include "control/base/GlobalValue.h"
#include "control/profinet/ProfinetSlave.h"
#include "control/profinet/pnet/OsLayer.h"
#include "control/profinet/pnet/SimIoController.h"

namespace rc::control {
namespace {

using namespace e2e;
using pnet::SimIoController;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kSlotLimit = std::chrono::milliseconds(3000);
constexpr std::size_t kSlotBytes = 256;

// Telegram states the server reports in byte 3 of its answer.
constexpr std::uint8_t kNotInitialized = 0;
constexpr std::uint8_t kInvalidTelegramLength = 163;
constexpr std::uint8_t kLifesignTimeout = 165;
constexpr std::uint8_t kReadyForResume = 253;
constexpr std::uint8_t kReadyForInit = 254;
constexpr std::uint8_t kInitialized = 255;
// Telegram control commands of the PLC.
constexpr std::uint8_t kControlNone = 0;
constexpr std::uint8_t kControlInitialize = 1;
constexpr std::uint8_t kControlAckError = 4;

constexpr std::uint8_t kVersion = 0x20;  // SRCI 2.0
constexpr std::int64_t kLifesignTimeoutMs = 500;  // before any configuration exchange

void prepareHome(const std::string& home) { ASSERT_TRUE(useProfinetInterface(home)); }

// The PLC's side of the telegram: the 18-byte client header (big-endian
// fields), a consistency byte equal to the lifesign at index length - 1.
struct PlcTelegram {
    std::uint8_t lifesign = 0;
    std::uint16_t lengthCS = kSlotBytes;
    std::uint16_t lengthSC = kSlotBytes;
    std::uint8_t control = kControlNone;

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> t(kSlotBytes, 0);
        t[0] = kVersion;
        t[1] = lifesign & 0x0F;
        t[2] = static_cast<std::uint8_t>(lengthCS >> 8);
        t[3] = static_cast<std::uint8_t>(lengthCS);
        t[4] = static_cast<std::uint8_t>(lengthSC >> 8);
        t[5] = static_cast<std::uint8_t>(lengthSC);
        t[6] = control;
        t[12] = 0x32;  // PLC date: day 0x32C8
        t[13] = 0xC8;
        if (lengthCS >= 1 && lengthCS <= kSlotBytes) t[lengthCS - 1u] = lifesign & 0x0F;
        return t;
    }
};

class SrciEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv(RTT::os::Clock::kFactorEnv, "1", 1);
        pnet::os_use_network(&interface_);
        run_ = new ControllerRun("brix-srci", prepareHome);
        ready_ = run_->waitReady(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit));
        plc_ = new SimIoController(kStackInterface);
    }
    static void TearDownTestSuite() {
        delete plc_;
        plc_ = nullptr;
        EXPECT_EQ(run_->stop(), 0);
        delete run_;
        run_ = nullptr;
        pnet::os_use_network(nullptr);
        ProfinetSlave::is_connected = false;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << "the controller did not become ready"; }

    static bool plcConnected() {
        if (!plc_->attached() && !waitUntil([] { return plc_->attach(); }, kSlotLimit)) return false;
        if (!plc_->exchanging() && !plc_->connect(profinetSlotPlan())) return false;
        return waitUntil([] { return plc_->exchanging() && ProfinetSlave::is_connected.load(); }, kSlotLimit);
    }
    bool write() { return plc_->setOutput(13, 1, plc.bytes()); }
    std::vector<std::uint8_t> answer() const {
        std::vector<std::uint8_t> a;
        if (!plc_->input(12, 1, a) || a.size() != kSlotBytes) a.assign(kSlotBytes, 0);
        return a;
    }
    std::uint8_t telState() const { return answer()[3]; }
    bool waitTelState(std::uint8_t state) {
        return waitUntil([&] { return telState() == state; }, kSlotLimit);
    }
    // The server echoes the lifesign in the high nibble of byte 1 once it
    // has stepped on the telegram.
    bool waitEcho() {
        return waitUntil([&] { return (answer()[1] >> 4) == (plc.lifesign & 0x0F); }, kSlotLimit);
    }
    // The next lifesign, written once the server has answered the last.
    bool advanceLifesign() {
        if (!waitEcho()) return false;
        plc.lifesign = static_cast<std::uint8_t>((plc.lifesign + 1) & 0x0F);
        return write();
    }

    static StandInBusInterface interface_;
    static ControllerRun* run_;
    static bool ready_;
    static SimIoController* plc_;
    PlcTelegram plc;
};

StandInBusInterface SrciEndToEndTest::interface_;
ControllerRun* SrciEndToEndTest::run_ = nullptr;
bool SrciEndToEndTest::ready_ = false;
SimIoController* SrciEndToEndTest::plc_ = nullptr;

TEST_F(SrciEndToEndTest, HandshakeRefusalAndLifesignSupervisionOverTheTelegramSlots) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() > 3; }, kSlotLimit))
        << "robot state " << GlobalValue::s_state_robot.load();

    // Not initialised, the server offers initialisation.
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitUntil([&] { return answer()[0] == kVersion && telState() == kReadyForInit; }, kSlotLimit))
        << "byte 0 " << int(answer()[0]) << ", telegram state " << int(telState());

    // A client telegram shorter than 31 bytes is refused with its state;
    // the interface stays uninitialised and, the error acknowledged, ready
    // for the next initialisation.
    plc.lengthCS = 20;
    plc.control = kControlInitialize;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitTelState(kInvalidTelegramLength)) << "telegram state " << int(telState());
    plc.lengthCS = kSlotBytes;
    plc.control = kControlAckError;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitUntil([&] { return telState() == kNotInitialized || telState() == kReadyForInit; }, kSlotLimit));
    plc.control = kControlNone;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitTelState(kReadyForInit)) << "telegram state " << int(telState());

    // The initialisation: the server takes the PLC's layout (256 bytes each
    // way), reports INITIALIZED, echoes the version and the lifesign, sends
    // closes its telegram with the consistency byte at index 255. (The
    // status and override bytes are the command side's.)
    plc.control = kControlInitialize;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitTelState(kInitialized)) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());
    plc.control = kControlNone;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitEcho());
    std::vector<std::uint8_t> a = answer();
    EXPECT_EQ(a[0], kVersion);
    EXPECT_EQ(a[3], kInitialized);
    EXPECT_EQ(a[kSlotBytes - 1], a[1]) << "consistency byte";

    // A changing lifesign keeps the interface initialised. The time before
    // the last change is written is no later than the server's sight of it.
    auto frozen = Clock::now();
    for (int k = 0; k < 40; ++k) {
        frozen = Clock::now();
        ASSERT_TRUE(advanceLifesign()) << "step " << k << ", telegram state " << int(telState());
        ASSERT_EQ(telState(), kInitialized) << "step " << k;
    }

    // Frozen, it times out after more than 500 ms of the controller's time
    // since its last change and the interface falls back to uninitialised.
    ASSERT_TRUE(waitEcho());
    ASSERT_TRUE(waitTelState(kLifesignTimeout)) << "telegram state " << int(telState());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - frozen).count(),
              kLifesignTimeoutMs);
    // The error stays until the PLC acknowledges it; then the server, once
    // initialised before, offers to resume.
    ASSERT_TRUE(advanceLifesign());
    EXPECT_EQ(telState(), kLifesignTimeout);
    plc.control = kControlAckError;
    ASSERT_TRUE(advanceLifesign());
    EXPECT_TRUE(waitTelState(kReadyForResume)) << "telegram state " << int(telState());
}

}  // namespace
}  // namespace rc::control
