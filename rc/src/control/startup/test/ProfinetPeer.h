#pragma once
// The simulated IO controller's side that the end-to-end tests of the
// PROFINET device and of the SRCI server share: the slot plan of the
// device's description, the stand-in for the control box's field-bus
// interface alias, and the home set up with pnsim1 as the PROFINET
// interface: a name no machine's interface has, so that the stack serves the
// simulated IO controller and never takes the wire of the test machine.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/SimIoController.h"

namespace rc::control::e2e {

constexpr const char* kStackInterface = "pnsim1:p";

// DAP, then module 0x002F + n in slot n, the SRCI telegrams in 12 and 13.
inline std::vector<pnet::SimIoController::Plug> profinetSlotPlan() {
    std::vector<pnet::SimIoController::Plug> plan = {{0, 0x0001, 0x0001, 0x0001},
                                                     {0, 0x8000, 0x0001, 0x8000},
                                                     {0, 0x8001, 0x0001, 0x8001}};
    for (std::uint16_t slot = 1; slot <= 11; ++slot) plan.push_back({slot, 1, 0x002Fu + slot, 1});
    plan.push_back({12, 1, 0x0100, 1});
    plan.push_back({13, 1, 0x0101, 1});
    return plan;
}

// The IO controller attached, connected with the slot plan and exchanging,
// with the device taking it as its connection; attaches and connects first
// where needed, each wait bounded by `limit`.
inline bool plcExchanging(pnet::SimIoController& plc, std::chrono::milliseconds limit) {
    if (!plc.attached() && !waitUntil([&] { return plc.attach(); }, limit)) return false;
    if (!plc.exchanging() && !plc.connect(profinetSlotPlan())) return false;
    return waitUntil([&] { return plc.exchanging() && ProfinetSlave::is_connected.load(); }, limit);
}

// The alias's addresses: 192.168.0.50/24 behind the gateway 192.168.0.1.
class StandInBusInterface : public pnet::NetworkSource {
public:
    int macAddress(const std::string& netif, std::uint8_t mac[6]) override {
        if (netif != kStackInterface) return -1;
        const std::uint8_t m[6] = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x11};
        std::memcpy(mac, m, 6);
        return 0;
    }
    int ipAddress(const std::string& netif, std::uint32_t* v) override { return answer(netif, 0xC0A80032, v); }
    int netmask(const std::string& netif, std::uint32_t* v) override { return answer(netif, 0xFFFFFF00, v); }
    int gateway(const std::string& netif, std::uint32_t* v) override { return answer(netif, 0xC0A80001, v); }

private:
    static int answer(const std::string& netif, std::uint32_t value, std::uint32_t* v) {
        if (netif != kStackInterface) return -1;
        *v = value;
        return 0;
    }
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names pnsim1 as the PROFINET interface in the home's system settings; false
// when the settings have no PROFINET entry to change.
inline bool useProfinetInterface(const std::string& home) {
    const std::string system = home + "/util/system.json";
    std::string s = readWholeFile(system);
    const std::string from = "\"profinet\":{\"physical\":\"\"";
    const std::size_t at = s.find(from);
    if (at == std::string::npos) return false;
    s.replace(at, from.size(), "\"profinet\":{\"physical\":\"pnsim1\"");
    std::ofstream(system, std::ios::trunc) << s;
    return true;
}

// Sets the project's reaction to a lost PLC connection to a stop (2), so
// that a lost connection ends a move; false when the project has no
// settings of that bus ("profinet_setting", "ethernet_setting") to change.
inline bool stopOnLostConnection(const std::string& home, const std::string& busSettings = "profinet_setting") {
    const std::string project = home + "/project/project_1/project_setting.json";
    std::string p = readWholeFile(project);
    const std::size_t section = p.find("\"" + busSettings + "\"");
    if (section == std::string::npos) return false;
    const std::size_t key = p.find("\"program_reaction\"", section);
    if (key == std::string::npos) return false;
    const std::size_t digit = p.find_first_of("0123456789", key);
    if (digit == std::string::npos) return false;
    p[digit] = '2';
    std::ofstream(project, std::ios::trunc) << p;
    return true;
}

}  // namespace rc::control::e2e
