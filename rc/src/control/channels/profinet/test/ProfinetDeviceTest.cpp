// The PROFINET device against the simulated IO controller, without its
// threads: the test posts the timer ticks and runs the data thread's
// wake-ups itself, so every exchange happens at a known tick. The expected
// module table, slot plan, image offsets and texts are written out here
// from the device's published tables, independently of its own.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/info/ProfinetImage.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/SimIoController.h"
#include "rtt/test/LockStepClock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using pnet::Direction;
using pnet::SimIoController;
using Plug = SimIoController::Plug;

// Slot plan as the device's description publishes it: slot, module, the
// data submodule's direction and sizes (input device to controller), and
// the place of the slot's bytes in the 680-byte image (-1: SRCI buffers).
struct PlanRow {
    std::uint16_t slot;
    std::uint32_t module;
    Direction direction;
    std::uint16_t input;
    std::uint16_t output;
    int imageOffset;
};
const std::vector<PlanRow> kPlan = {
    {1, 0x0030, Direction::Input, 10, 0, 0},      {2, 0x0031, Direction::Input, 128, 0, 12},
    {3, 0x0032, Direction::Input, 10, 0, 140},    {4, 0x0033, Direction::Input, 64, 0, 150},
    {5, 0x0034, Direction::Input, 128, 0, 216},   {6, 0x0035, Direction::Output, 0, 3, 408},
    {7, 0x0036, Direction::Output, 0, 10, 411},   {8, 0x0037, Direction::Output, 0, 64, 422},
    {9, 0x0038, Direction::Output, 0, 128, 488},  {10, 0x0039, Direction::Input, 64, 0, 344},
    {11, 0x003A, Direction::Output, 0, 64, 616},  {12, 0x0100, Direction::Input, 256, 0, -1},
    {13, 0x0101, Direction::Output, 0, 256, -1},
};
const std::vector<std::uint16_t> kDapSubslots = {0x0001, 0x8000, 0x8001};

std::vector<Plug> dapPlugs() {
    std::vector<Plug> plan;
    for (std::uint16_t sub : kDapSubslots) plan.push_back({0, sub, 0x0001, sub});
    return plan;
}

std::vector<Plug> fullPlan() {
    std::vector<Plug> plan = dapPlugs();
    for (const PlanRow& r : kPlan) plan.push_back({r.slot, 1, r.module, 1});
    return plan;
}

// The interface as a test machine would have it.
class FakeNetwork : public pnet::NetworkSource {
public:
    std::string name = "pn0:p";
    std::uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    std::uint32_t ip = 0xC0A80032;       // 192.168.0.50
    std::uint32_t mask = 0xFFFFFF00;     // 255.255.255.0
    std::uint32_t gw = 0xC0A80001;       // 192.168.0.1

    int macAddress(const std::string& netif, std::uint8_t out[6]) override {
        if (netif != name) return -1;
        std::memcpy(out, mac, 6);
        return 0;
    }
    int ipAddress(const std::string& netif, std::uint32_t* out) override { return answer(netif, ip, out); }
    int netmask(const std::string& netif, std::uint32_t* out) override { return answer(netif, mask, out); }
    int gateway(const std::string& netif, std::uint32_t* out) override { return answer(netif, gw, out); }

private:
    int answer(const std::string& netif, std::uint32_t v, std::uint32_t* out) const {
        if (netif != name) return -1;
        *out = v;
        return 0;
    }
};

using rc::control::test::drainErrors;

class ProfinetDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        pnet::os_use_network(&network_);
        drainErrors();
        ProfinetSlave::is_connected = false;
    }
    void TearDown() override {
        device_.stop();
        pnet::os_use_network(nullptr);
        ProfinetSlave::is_connected = false;
    }

    void start() {
        ASSERT_TRUE(device_.startDevice("pn0"));
        ASSERT_TRUE(sim_.attach());
    }
    // n timer ticks, each followed by every wake-up it causes.
    void pump(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            device_.timerTick();
            while (device_.serveOnce(0)) {
            }
        }
    }
    void connect(const std::vector<Plug>& plan = fullPlan()) {
        ASSERT_TRUE(sim_.connect(plan));
        for (int i = 0; i < 5 && !sim_.exchanging(); ++i) pump(1);
        ASSERT_TRUE(sim_.exchanging());
    }
    // Ticks until the controller sees `expect` in the slot's input (at most
    // `limit`), -1 when it never does.
    int ticksUntilInput(std::uint16_t slot, const std::vector<std::uint8_t>& expect, int limit = 40) {
        std::vector<std::uint8_t> seen;
        for (int t = 1; t <= limit; ++t) {
            pump(1);
            if (sim_.input(slot, 1, seen) && seen == expect) return t;
        }
        return -1;
    }

    FakeNetwork network_;
    ProfinetImage image_;
    SrciTelegramBuffers srci_;
    ProfinetSlave device_{image_, srci_};
    SimIoController sim_{"pn0:p"};
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return v;
}

// ---- start-up ------------------------------------------------------------------

TEST_F(ProfinetDeviceTest, StartsTheStackOnTheAliasWithTheDeviceIdentity) {
    start();
    const pnet::Config c = device_.stack()->config();
    EXPECT_EQ(device_.stack()->interfaceName(), "pn0:p");
    EXPECT_STREQ(device_.appData().ethernet_interface_name, "pn0:p");
    EXPECT_EQ(c.im0.vendorId, 0xFEED);
    EXPECT_STREQ(c.im0.orderId, "12345");
    EXPECT_STREQ(c.im0.serialNumber, "00001");
    EXPECT_EQ(c.im0.hardwareRevision, 1);
    EXPECT_EQ(c.im0.softwareRevision.prefix, 'V');
    EXPECT_EQ(c.im0.profileId, 0x1234);
    EXPECT_EQ(c.im0.profileSpecificType, 0x5678);
    EXPECT_EQ(c.im0.versionMajor, 1);
    EXPECT_EQ(c.im0.versionMinor, 1);
    EXPECT_EQ(c.im0.supported, 0x001E);
    EXPECT_EQ(c.deviceId.vendor, 0xFEED);
    EXPECT_EQ(c.deviceId.device, 0xBEEF);
    EXPECT_EQ(c.oemDeviceId.vendor, 0xC0FF);
    EXPECT_EQ(c.oemDeviceId.device, 0xEE01);
    EXPECT_STREQ(c.stationName, ProfinetSlave::APP_DEFAULT_STATION_NAME.c_str());
    EXPECT_STREQ(c.manufacturerSpecificString, "PNET demo");
    EXPECT_EQ(c.minDeviceInterval, 32);
    EXPECT_STREQ(c.lldp.portId, "port-001");
    EXPECT_EQ(c.lldp.ttl, 20);
    EXPECT_EQ(c.lldp.autonegCapability, 3);
    EXPECT_EQ(c.lldp.phyCapability, 0x0C00);
    EXPECT_EQ(c.lldp.mauType, 0x0010);
    EXPECT_TRUE(c.sendHello);
    EXPECT_FALSE(c.dhcpEnable);
    EXPECT_EQ(c.ipAddress, 0xC0A80032u);
    EXPECT_EQ(c.netmask, 0xFFFFFF00u);
    EXPECT_EQ(c.gateway, 0xC0A80001u);
    EXPECT_EQ(std::memcmp(c.macAddress, network_.mac, 6), 0);
    // The DAP is plugged before any controller comes.
    for (std::uint16_t sub : kDapSubslots) {
        const SimIoController::Plugged p = sim_.plugged(0, sub);
        EXPECT_EQ(p.module, 0x0001u) << sub;
        EXPECT_EQ(p.submodule, sub);
        EXPECT_EQ(p.direction, Direction::NoIo);
    }
    EXPECT_EQ(device_.appData().main_arep.load(), pnet::kNoAr);
    EXPECT_TRUE(device_.appData().alarm_allowed.load());
    EXPECT_TRUE(drainErrors().empty());
}

TEST(ProfinetConfiguration, VendorNameFollowsTheVendorFile) {
    pnet::Config c;
    ProfinetSlave::app_adjust_stack_configuration(c, false);
    EXPECT_STREQ(c.deviceVendor, "valtor-zuruv");
    ProfinetSlave::app_adjust_stack_configuration(c, true);
    EXPECT_STREQ(c.deviceVendor, "zuruv");
    std::uint8_t b[4];
    ProfinetSlave::copy_ip_to_struct(b, 0xC0A80132);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{192, 168, 1, 50}));
}

TEST(ProfinetConfiguration, DiagnosticTexts) {
    EXPECT_EQ(ProfinetSlave::ip_to_string(0xC0A80132), "192.168.1.50");
    EXPECT_EQ(ProfinetSlave::ip_to_string(0xFFFFFF00), "255.255.255.0");
    const std::uint8_t mac[6] = {0x02, 0x00, 0x5E, 0xAB, 0x0C, 0xFF};
    EXPECT_EQ(ProfinetSlave::mac_to_string(mac), "02:00:5E:AB:0C:FF");
    struct Case {
        Direction direction;
        const char* text;
    };
    for (const Case& c : {Case{Direction::NoIo, "NO_IO"}, Case{Direction::Input, "INPUT"},
                          Case{Direction::Output, "OUTPUT"}, Case{Direction::InputOutput, "INPUT_OUTPUT"},
                          Case{static_cast<Direction>(9), "<error>"}})
        EXPECT_STREQ(ProfinetSlave::submodule_direction_to_string(c.direction), c.text);
    EXPECT_STREQ(ProfinetSlave::event_value_to_string(pnet::Event::Prmend), "PNET_EVENT_PRMEND");
}

TEST_F(ProfinetDeviceTest, StartErrorsLeaveTheDeviceDown) {
    struct Case {
        const char* name;
        std::string iface;
        std::uint32_t gateway;
        bool stackTaken;
        const char* detail;
    };
    const Case cases[] = {
        {"missing interface", "eth9", 0xC0A80001, false, "The given Ethernet interface does not exist"},
        {"gateway 0", "pn0", 0, false, "Invalid gateway IP address for Ethernet interface"},
        {"stack cannot start", "pn0", 0xC0A80001, true, "Initialize fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        network_.gw = c.gateway;
        ProfinetSlave first(image_, srci_);
        if (c.stackTaken) { ASSERT_TRUE(first.startDevice("pn0")); }
        drainErrors();
        ProfinetSlave device(image_, srci_);
        EXPECT_FALSE(device.startDevice(c.iface));
        EXPECT_EQ(device.stack(), nullptr);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, "Profinet start error");
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(errors[0].code, 0u);
        EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
        EXPECT_FALSE(errors[0].getWindow());
    }
}

TEST_F(ProfinetDeviceTest, NoInterfaceConfiguredStartsNothing) {
    // No settings are loaded in this process: the interface name is empty.
    // The start's settle after the VLAN module passes on the simulated
    // clock.
    {
        RTT::os::test::LockStepClock clock{[] {}, RTT::os::kNanosPerMilli};
        clock.start();
        device_.run();
    }
    EXPECT_EQ(device_.stack(), nullptr);
    EXPECT_EQ(pnet::pnet_find("pn0:p"), nullptr);
    EXPECT_TRUE(drainErrors().empty());
}

// ---- plugging ------------------------------------------------------------------

TEST_F(ProfinetDeviceTest, ControllerPlugsTheSlotPlan) {
    start();
    connect();
    const std::vector<int> results = sim_.plugResults();
    ASSERT_EQ(results.size(), fullPlan().size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 0) << "plug " << i;
    for (const PlanRow& r : kPlan) {
        SCOPED_TRACE(r.slot);
        const SimIoController::Plugged p = sim_.plugged(r.slot, 1);
        EXPECT_EQ(p.module, r.module);
        EXPECT_EQ(p.submodule, 1u);
        EXPECT_EQ(p.direction, r.direction);
        EXPECT_EQ(p.inputSize, r.input);
        EXPECT_EQ(p.outputSize, r.output);
        EXPECT_TRUE(device_.appData().custom_input_slots[r.slot]);
        EXPECT_TRUE(device_.appData().custom_output_slots[r.slot]);
        // The parameterisation end gave every slot its status.
        if (r.input != 0) { EXPECT_EQ(sim_.iops(r.slot, 1), pnet::kIoxsGood); }
        if (r.output != 0) { EXPECT_EQ(sim_.iocs(r.slot, 1), pnet::kIoxsGood); }
    }
    EXPECT_FALSE(device_.appData().custom_input_slots[0]);
    for (std::uint16_t sub : kDapSubslots) EXPECT_EQ(sim_.iops(0, sub), pnet::kIoxsGood);
    EXPECT_TRUE(sim_.providerRunning());
    EXPECT_EQ(device_.appData().main_arep.load(), sim_.arep());
}

TEST_F(ProfinetDeviceTest, PlugRefusalsAnswerMinusOneAndPrintTheirReason) {
    struct Case {
        const char* name;
        Plug plug;
        int result;
        const char* printed;
        // A slot the device does not serve gets no status, so the
        // connection never reaches the data exchange.
        bool exchanges;
    };
    const Case cases[] = {
        {"unknown module", {1, 1, 0x0040, 1}, -1, "  Module ID 00000040 not found. API: 0 Slot:  1\n", true},
        {"unknown submodule", {1, 1, 0x0030, 0x0002}, -1,
         "  Submodule ID 0x2 in module ID 0x30 not found. API: 0 Slot:  1 Subslot 1 \n", true},
        {"DAP submodule on a data module", {3, 1, 0x0032, 0x8000}, -1,
         "  Submodule ID 0x8000 in module ID 0x32 not found. API: 0 Slot:  3 Subslot 1 \n", true},
        {"slot beyond the device", {20, 1, 0x0030, 1}, 0,
         "Wrong slot number recieved: 20  It should be less than 14\n", false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Plug> plan = dapPlugs();
        plan.push_back(c.plug);
        plan.push_back({2, 1, 0x0031, 1});
        testing::internal::CaptureStdout();
        ASSERT_TRUE(sim_.connect(plan));
        pump(5);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sim_.exchanging(), c.exchanges);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        const std::vector<int> results = sim_.plugResults();
        ASSERT_EQ(results.size(), 5u);
        EXPECT_EQ(results[3], c.result);
        // The refusal does not stop the rest of the plan.
        EXPECT_EQ(results[4], 0);
        EXPECT_EQ(sim_.plugged(2, 1).module, 0x0031u);
        ASSERT_TRUE(sim_.abort(0, 0));
        pump(2);
        ASSERT_FALSE(sim_.exchanging());
    }
}

// Every plug pulls the slot's old module or submodule first: the stack
// refuses a plug into an occupied slot, so a second connection with the
// same plan would otherwise fail on every slot (the DAP, plugged at start,
// included).
TEST_F(ProfinetDeviceTest, AReconnectionPullsWhatWasPluggedBefore) {
    start();
    EXPECT_NE(pnet::pnet_plug_module(device_.stack(), 0, 0, 0x0001), 0) << "slot 0 is taken by the DAP";
    connect();
    ASSERT_TRUE(sim_.abort(0, 0));
    pump(2);
    connect();
    const std::vector<int> results = sim_.plugResults();
    ASSERT_EQ(results.size(), fullPlan().size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 0) << "plug " << i;
    EXPECT_EQ(sim_.plugged(2, 1).inputSize, 128);
    EXPECT_EQ(sim_.plugged(13, 1).outputSize, 256);
}

// A module outside its planned slot carries nothing there, so the slot has
// no status and the stack refuses the application's readiness.
TEST_F(ProfinetDeviceTest, AModuleInAnotherSlotKeepsTheConnectionFromExchanging) {
    start();
    std::vector<Plug> plan = dapPlugs();
    plan.push_back({6, 1, 0x0031, 1});
    ASSERT_TRUE(sim_.connect(plan));
    testing::internal::CaptureStdout();
    pump(15);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error returned when application telling that it is ready for data. Have you set IOCS or "
                       "IOPS for all subslots?\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(sim_.exchanging());
}

// ---- cyclic data ----------------------------------------------------------------

TEST_F(ProfinetDeviceTest, InputSlotsCarryTheirImageBytesEveryElevenTicks) {
    start();
    for (const PlanRow& r : kPlan)
        if (r.input != 0 && r.imageOffset >= 0) {
            const std::vector<std::uint8_t> bytes = pattern(r.input, static_cast<std::uint8_t>(r.slot));
            image_.writeSlot(r.slot, bytes.data(), bytes.size());
        }
    SrciTelegramBuffers::Telegram send;
    for (std::size_t i = 0; i < send.size(); ++i) send[i] = static_cast<std::uint8_t>(i < 256 ? i : 0xEE);
    srci_.putSend(send);
    connect();

    // The parameterisation end already handed every input slot its bytes.
    std::vector<std::uint8_t> seen;
    for (const PlanRow& r : kPlan) {
        if (r.input == 0) continue;
        SCOPED_TRACE(r.slot);
        ASSERT_TRUE(sim_.input(r.slot, 1, seen));
        if (r.imageOffset >= 0)
            EXPECT_EQ(seen, pattern(r.input, static_cast<std::uint8_t>(r.slot)));
        else
            EXPECT_EQ(seen, std::vector<std::uint8_t>(send.begin(), send.begin() + 256));
    }

    // A change reaches the controller at the next exchange, and from then on
    // exchanges come exactly eleven ticks apart.
    std::vector<std::uint8_t> one = pattern(10, 100);
    image_.writeSlot(1, one.data(), one.size());
    const int first = ticksUntilInput(1, one);
    ASSERT_GE(first, 1);
    EXPECT_LE(first, 11);
    EXPECT_TRUE(ProfinetSlave::is_connected.load());
    one = pattern(10, 200);
    image_.writeSlot(1, one.data(), one.size());
    EXPECT_EQ(ticksUntilInput(1, one), 11);
    one = pattern(10, 50);
    image_.writeSlot(1, one.data(), one.size());
    EXPECT_EQ(ticksUntilInput(1, one), 11);
}

// On the simulated clock the timer's ticks often land before the data thread
// runs and merge into one event: the exchange still follows the clock's
// 11 ms, not the number of wake-ups.
TEST_F(ProfinetDeviceTest, MergedTicksStillExchangeEveryElevenTicksOfTheClock) {
    start();
    connect();
    std::vector<std::uint8_t> one = pattern(10, 100);
    image_.writeSlot(1, one.data(), one.size());
    ASSERT_GE(ticksUntilInput(1, one), 1);  // in step with the exchanges

    struct Case {
        int ticksPerWake;
        int wakesToSee;  // ceil(11 / ticksPerWake): the wake-up that holds the 11th tick
    };
    const Case cases[] = {{4, 3}, {11, 1}, {2, 6}, {1, 11}};
    std::vector<std::uint8_t> seen;
    std::uint8_t fill = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticksPerWake);
        // Realign: one exchange seen tick by tick, so the next is 11 ticks away.
        one = pattern(10, fill++);
        image_.writeSlot(1, one.data(), one.size());
        ASSERT_GE(ticksUntilInput(1, one), 1);
        one = pattern(10, fill++);
        image_.writeSlot(1, one.data(), one.size());
        int wakes = 0;
        for (; wakes < 40; ) {
            for (int t = 0; t < c.ticksPerWake; ++t) device_.timerTick();
            while (device_.serveOnce(0)) {
            }
            ++wakes;
            if (sim_.input(1, 1, seen) && seen == one) break;
        }
        EXPECT_EQ(wakes, c.wakesToSee);
    }
}

TEST_F(ProfinetDeviceTest, OutputSlotsReachTheImageAndTheSrciReceiveBuffer) {
    start();
    // What the image held before the controller sent anything stays.
    const std::vector<std::uint8_t> before(3, 0xAA);
    image_.writeSlot(6, before.data(), before.size());
    connect();
    pump(12);
    std::uint8_t six[3] = {};
    image_.readSlot(6, six, sizeof six);
    EXPECT_EQ(std::vector<std::uint8_t>(six, six + 3), before) << "no output delivered yet";

    for (const PlanRow& r : kPlan)
        if (r.output != 0) {
            ASSERT_TRUE(sim_.setOutput(r.slot, 1, pattern(r.output, static_cast<std::uint8_t>(r.slot))));
        }
    // Wrong sizes are the controller's error, refused by the stack.
    EXPECT_FALSE(sim_.setOutput(6, 1, pattern(4, 0)));
    pump(11);
    const std::array<std::uint8_t, ProfinetImage::kSize> bytes = image_.bytes();
    for (const PlanRow& r : kPlan) {
        if (r.output == 0 || r.imageOffset < 0) continue;
        SCOPED_TRACE(r.slot);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + r.imageOffset, bytes.begin() + r.imageOffset + r.output),
                  pattern(r.output, static_cast<std::uint8_t>(r.slot)));
    }
    // The gaps carry nothing.
    for (int gap : {10, 11, 214, 215, 421, 486, 487}) EXPECT_EQ(bytes[static_cast<std::size_t>(gap)], 0) << gap;
    const SrciTelegramBuffers::Telegram received = srci_.received();
    EXPECT_EQ(std::vector<std::uint8_t>(received.begin(), received.begin() + 256), pattern(256, 13));
    for (std::size_t i = 256; i < received.size(); ++i) ASSERT_EQ(received[i], 0) << i;
}

TEST_F(ProfinetDeviceTest, AConnectedTickAllocatesNothing) {
    start();
    connect();
    pump(30);  // the first exchanges set the statistics' references
    brix::test::ThreadAllocScope scope;
    pump(50);
    EXPECT_EQ(scope.count(), 0u);
}

// Each statistics line reports a new maximum; the data thread's maxima
// start again after a lost connection, the history maximum never does.
TEST_F(ProfinetDeviceTest, TimingLinesReportOnlyNewMaxima) {
    std::ostringstream text;
    auto logger = std::make_shared<spdlog::logger>("ec_logger", std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
    logger->set_pattern("%v");
    spdlog::register_logger(logger);
    start();
    // Ticks a millisecond apart at least, so every exchange period is
    // longer than the tick.
    auto slowPump = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pump(1);
        }
    };
    connect();
    slowPump(40);
    ASSERT_TRUE(sim_.abort(0, 0));
    slowPump(3);
    const std::string first = text.str();
    connect();
    slowPump(40);
    spdlog::drop("ec_logger");
    const std::string second = text.str().substr(first.size());

    // The values of each message, in order.
    using Values = std::map<std::string, std::vector<long>>;
    auto parse = [](const std::string& log) {
        Values v;
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t colon = line.rfind(':');
            if (colon == std::string::npos) continue;
            v[line.substr(0, colon + 1)].push_back(std::stol(line.substr(colon + 1)));
        }
        return v;
    };
    auto rising = [](const std::vector<long>& v) {
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] <= v[i - 1]) return false;
        return true;
    };
    Values one = parse(first), two = parse(second);
    for (Values* v : {&one, &two}) {
        for (const char* name : {"tick_ctr_update_data :", "profinet max period:", "pnet_handle_periodic :",
                                 "profinet 1ms:"})
            EXPECT_TRUE(rising((*v)[name])) << name;
        EXPECT_FALSE((*v)["tick_ctr_update_data :"].empty());
        // Exchanges eleven ticks of at least 1 ms apart, less the tick.
        ASSERT_FALSE((*v)["profinet max period:"].empty());
        for (long p : (*v)["profinet max period:"]) EXPECT_GE(p, 10000);
    }
    // Each connection starts its maxima again, so the second one reports
    // its first period however long the first connection's were; the
    // history goes on rising through both.
    std::vector<long> history = one["history profinet max period:"];
    const std::vector<long>& later = two["history profinet max period:"];
    history.insert(history.end(), later.begin(), later.end());
    EXPECT_TRUE(rising(history));
    EXPECT_FALSE(history.empty());
}

// ---- records, alarms, abort ------------------------------------------------------

TEST_F(ProfinetDeviceTest, RecordsOneTwoThreeAndOneTwoFourKeepFourBytes) {
    start();
    connect();
    auto write = [&](std::uint16_t index, std::vector<std::uint8_t> data) {
        const unsigned before = sim_.handled();
        ASSERT_TRUE(sim_.writeRecord(1, 1, index, data));
        pump(1);
        ASSERT_GT(sim_.handled(), before);
        EXPECT_EQ(sim_.writeResult(), 0);
    };
    auto read = [&](std::uint16_t index, std::uint16_t maxLength) {
        EXPECT_TRUE(sim_.readRecord(1, 1, index, maxLength));
        pump(1);
        EXPECT_EQ(sim_.readResult(), 0);
        return sim_.readData();
    };
    write(123, {1, 2, 3, 4});
    write(124, {9, 8, 7, 6});
    EXPECT_EQ(read(123, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(read(124, 64), (std::vector<std::uint8_t>{9, 8, 7, 6}));

    struct Case {
        std::uint16_t index;
        std::vector<std::uint8_t> data;
        const char* printed;
    };
    const Case refused[] = {
        {123, {5, 5, 5}, "Wrong length in write call-back. Index: 123 Length: 3 Expected length: 4\n"},
        {124, {5, 5, 5, 5, 5}, "Wrong length in write call-back. Index: 124 Length: 5 Expected length: 4\n"},
        {125, {5, 5, 5, 5}, "Wrong index in write call-back: 125\n"},
    };
    for (const Case& c : refused) {
        testing::internal::CaptureStdout();
        write(c.index, c.data);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    // The old values stay; short reads and other indexes answer nothing.
    EXPECT_EQ(read(123, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(read(124, 4), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_TRUE(read(123, 3).empty());
    EXPECT_TRUE(read(125, 64).empty());
}

TEST_F(ProfinetDeviceTest, AlarmsAreAcknowledgedByTheDataThread) {
    start();
    connect();
    // One alarm outstanding at a time, as a controller sends them.
    ASSERT_TRUE(sim_.sendAlarm(5, 1, 1));
    pump(1);
    EXPECT_EQ(sim_.alarmAcks(), 1u);
    ASSERT_TRUE(sim_.sendAlarm(10, 1, 1));
    pump(1);
    EXPECT_EQ(sim_.alarmAcks(), 2u);
    ASSERT_TRUE(sim_.confirmAlarm());
    ASSERT_TRUE(sim_.resetRequest(1));
    ASSERT_TRUE(sim_.signalLed(true));
    pump(2);
    // Accepted and ignored: the exchange goes on.
    EXPECT_TRUE(device_.appData().alarm_allowed.load());
    EXPECT_TRUE(sim_.exchanging());
}

TEST_F(ProfinetDeviceTest, AbortDropsTheConnectionAtTheNextTickAndAllowsANewOne) {
    start();
    connect();
    pump(12);
    ASSERT_TRUE(ProfinetSlave::is_connected.load());
    ASSERT_TRUE(sim_.abort(0xCF, 0x05));
    // The tick serves the stack, which reports the abort; the wake-up after
    // it clears the connection.
    device_.timerTick();
    ASSERT_TRUE(device_.serveOnce(0));  // the tick
    ASSERT_TRUE(device_.serveOnce(0));  // the abort
    EXPECT_EQ(device_.appData().main_arep.load(), pnet::kNoAr);
    EXPECT_TRUE(ProfinetSlave::is_connected.load()) << "reported by the next tick";
    pump(1);
    EXPECT_FALSE(ProfinetSlave::is_connected.load());
    std::uint16_t cls = 0, code = 0;
    EXPECT_EQ(pnet::pnet_get_ar_error_codes(device_.stack(), 1, &cls, &code), 0);
    EXPECT_EQ(cls, 0xCF);
    EXPECT_EQ(code, 0x05);
    pump(30);
    EXPECT_FALSE(ProfinetSlave::is_connected.load());

    // The controller comes back.
    connect();
    pump(11);
    EXPECT_TRUE(ProfinetSlave::is_connected.load());
    ASSERT_TRUE(sim_.release());
    pump(2);
    EXPECT_FALSE(ProfinetSlave::is_connected.load());
}

TEST_F(ProfinetDeviceTest, ItsThreadsConnectAndStop) {
    start();
    device_.startThreads();
    ASSERT_TRUE(sim_.connect(fullPlan()));
    const std::vector<std::uint8_t> one = pattern(10, 33);
    image_.writeSlot(1, one.data(), one.size());
    std::vector<std::uint8_t> seen;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ProfinetSlave::is_connected.load() && sim_.input(1, 1, seen) && seen == one) &&
           std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(seen, one);
    EXPECT_TRUE(ProfinetSlave::is_connected.load());
    device_.stop();
    EXPECT_EQ(pnet::pnet_find("pn0:p"), nullptr);
}

// ---- the SRCI hand-over and the interface queries ---------------------------------

TEST(SrciTelegramBuffers, SlotsCarryTheFirstHalfOfEachTelegram) {
    SrciTelegramBuffers b;
    std::vector<std::uint8_t> in = pattern(300, 1);
    EXPECT_EQ(b.writeReceived(in.data(), in.size()), 256u);
    const SrciTelegramBuffers::Telegram r = b.received();
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 256), pattern(256, 1));
    for (std::size_t i = 256; i < r.size(); ++i) ASSERT_EQ(r[i], 0);
    SrciTelegramBuffers::Telegram send;
    send.fill(0x5A);
    b.putSend(send);
    std::uint8_t out[300] = {};
    EXPECT_EQ(b.readSend(out, sizeof out), 256u);
    EXPECT_EQ(out[255], 0x5A);
    EXPECT_EQ(out[256], 0);
}

TEST(ProfinetNetwork, GatewayOfTheDefaultRouteThroughTheDevice) {
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth2\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    struct Case {
        const char* device;
        std::uint32_t gateway;
    };
    const Case cases[] = {{"eth0", 0xC0000201}, {"eth1", 0}, {"eth2", 0xC0A80101}, {"eth3", 0}};
    for (const Case& c : cases) EXPECT_EQ(pnet::routeGateway(table, c.device), c.gateway) << c.device;
}

TEST(ProfinetNetwork, LoopbackAddressesReadByIoctl) {
    std::uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    std::uint32_t ip = 0, mask = 0;
    ASSERT_EQ(pnet::os_get_macaddress("lo", mac), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), std::vector<std::uint8_t>(6, 0));
    ASSERT_EQ(pnet::os_get_ip_address("lo", &ip), 0);
    EXPECT_EQ(ip, 0x7F000001u);
    ASSERT_EQ(pnet::os_get_netmask("lo", &mask), 0);
    EXPECT_EQ(mask, 0xFF000000u);
    EXPECT_EQ(pnet::os_get_macaddress("nosuchif0", mac), -1);
    EXPECT_EQ(pnet::os_get_ip_address("nosuchif0", &ip), -1);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
