#include "control/channels/profinet/ProfinetSlave.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/base/MachineOps.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/info/ProfinetUpdate.h"

namespace rc::control {

std::string ProfinetSlave::APP_DEFAULT_STATION_NAME = "valtor-zuruv-dev";

namespace {

using namespace pnet;
using Module = ProfinetModules;

constexpr std::uint32_t kDataEvents = ProfinetSlave::kEventReadyForData | ProfinetSlave::kEventTimerTick |
                                      ProfinetSlave::kEventAlarm | ProfinetSlave::kEventAbort |
                                      ProfinetSlave::kEventStop;
constexpr const char* kStartError = "Profinet start error";

ProfinetSlave::AppData* appOf(void* arg) { return static_cast<ProfinetSlave::AppData*>(arg); }

// The slots whose bytes the exchange carries, by direction.
bool carriesInput(int slot) {
    const ProfinetSubmoduleType* t = Module::ofSlot(slot);
    return t != nullptr && t->inputSize != 0;
}
bool carriesOutput(int slot) {
    const ProfinetSubmoduleType* t = Module::ofSlot(slot);
    return t != nullptr && t->outputSize != 0;
}

// Hands a slot's input bytes to the stack with IOPS good.
void handInput(ProfinetSlave::AppData& app, pnet_t* net, int slot) {
    const ProfinetSubmoduleType* t = Module::ofSlot(slot);
    std::uint8_t bytes[kMaxSubslotData] = {};
    if (slot == Module::kSrciResponseSlot)
        app.srci->readSend(bytes, t->inputSize);
    else
        app.image->readSlot(slot, bytes, t->inputSize);
    (void)pnet_input_set_data_and_iops(net, kApi, static_cast<std::uint16_t>(slot), Module::kDataSubslot, bytes,
                                       t->inputSize, kIoxsGood);
}

// Takes a slot's output bytes from the stack into their place; a failed
// fetch leaves the place as it was.
void fetchOutput(ProfinetSlave::AppData& app, pnet_t* net, int slot) {
    const ProfinetSubmoduleType* t = Module::ofSlot(slot);
    std::uint8_t bytes[kMaxSubslotData] = {};
    std::uint16_t length = t->outputSize;
    bool newData = false;
    std::uint8_t iops = 0;
    if (pnet_output_get_data_and_iops(net, kApi, static_cast<std::uint16_t>(slot), Module::kDataSubslot, &newData,
                                      bytes, &length, &iops) != 0)
        return;
    const std::size_t n = std::min<std::size_t>(length, t->outputSize);
    if (slot == Module::kSrciCommandSlot)
        app.srci->writeReceived(bytes, n);
    else
        app.image->writeSlot(slot, bytes, n);
}

// ---- the stack's callbacks ---------------------------------------------------

int app_exp_module_ind(pnet_t* net, void* arg, std::uint32_t api, std::uint16_t slot, std::uint32_t module) {
    ProfinetSlave::AppData* app = appOf(arg);
    const int row = Module::moduleRow(module);
    if (row < 0) {
        std::printf("  Module ID %08x not found. API: %u Slot: %2u\n", module, api, slot);
        return -1;
    }
    (void)pnet_pull_module(net, api, slot);
    const int ret = pnet_plug_module(net, api, slot, module);
    if (ret != 0) {
        std::printf("Plug module failed. Ret: %u API: %u Slot: %2u Module ID: 0x%x Index in list of supported "
                    "modules: %u\n",
                    static_cast<unsigned>(ret), api, slot, module, static_cast<unsigned>(row));
        return ret;
    }
    if (slot >= ProfinetSlave::kSlots) {
        std::printf("Wrong slot number recieved: %u  It should be less than %u\n", slot,
                    static_cast<unsigned>(ProfinetSlave::kSlots));
    } else if (module != Module::kDapModule) {
        app->custom_input_slots[slot] = true;
        app->custom_output_slots[slot] = true;
    }
    return 0;
}

int app_exp_submodule_ind(pnet_t* net, void* arg, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                          std::uint32_t module, std::uint32_t submodule) {
    (void)arg;
    const int row = Module::submoduleRow(module, submodule);
    if (row < 0) {
        std::printf("  Submodule ID 0x%x in module ID 0x%x not found. API: %u Slot: %2u Subslot %u \n", submodule,
                    module, api, slot, subslot);
        return -1;
    }
    const ProfinetSubmoduleType& t = Module::kTypes[static_cast<std::size_t>(row)];
    (void)pnet_pull_submodule(net, api, slot, subslot);
    const int ret =
        pnet_plug_submodule(net, api, slot, subslot, module, submodule, t.direction, t.inputSize, t.outputSize);
    if (ret != 0) {
        std::printf("  Plug submodule failed. Ret: %u API: %u Slot: %2u Subslot %u Module ID: 0x%x Submodule ID: "
                    "0x%x Index in list of supported modules: %u\n",
                    static_cast<unsigned>(ret), api, slot, subslot, module, submodule, static_cast<unsigned>(row));
    }
    return ret;
}

// Parameterisation end: the initial data and status of every plugged slot,
// then the provider runs; the data thread tells the stack the application
// is ready.
void app_prmend(pnet_t* net, ProfinetSlave::AppData& app, std::uint32_t arep) {
    app.main_arep.store(arep);
    os_event_set(app.main_events, ProfinetSlave::kEventReadyForData);
    for (std::uint16_t sub : {Module::kDapIdentitySubslot, Module::kDapInterfaceSubslot, Module::kDapPortSubslot})
        (void)pnet_input_set_data_and_iops(net, kApi, 0, sub, nullptr, 0, kIoxsGood);
    for (int slot = 0; slot < ProfinetSlave::kSlots; ++slot) {
        if (app.custom_input_slots[slot] && carriesInput(slot)) handInput(app, net, slot);
        if (app.custom_output_slots[slot])
            (void)pnet_output_set_iocs(net, kApi, static_cast<std::uint16_t>(slot), Module::kDataSubslot, kIoxsGood);
    }
    (void)pnet_set_provider_state(net, true);
}

int app_state_ind(pnet_t* net, void* arg, std::uint32_t arep, Event event) {
    ProfinetSlave::AppData* app = appOf(arg);
    if (event == Event::Abort) {
        std::uint16_t errorClass = 0;
        std::uint16_t errorCode = 0;
        if (pnet_get_ar_error_codes(net, arep, &errorClass, &errorCode) == 0 && app->verbosity > 0)
            std::printf("    Error class: %u Error code: %u  %s\n", errorClass, errorCode,
                        ProfinetSlave::event_value_to_string(event));
        os_event_set(app->main_events, ProfinetSlave::kEventAbort);
    } else if (event == Event::Prmend) {
        app_prmend(net, *app, arep);
    }
    return 0;
}

int app_connect_ind(pnet_t*, void* arg, std::uint32_t arep, Result* result) {
    if (appOf(arg)->verbosity > 0)
        std::printf("Connect call-back. AREP: %u  Status codes: %d %d %d %d\n", arep, result->pnioStatus.errorCode,
                    result->pnioStatus.errorDecode, result->pnioStatus.errorCode1, result->pnioStatus.errorCode2);
    return 0;
}

int app_release_ind(pnet_t*, void* arg, std::uint32_t arep, Result*) {
    if (appOf(arg)->verbosity > 0) std::printf("Release (disconnect) call-back. AREP: %u\n", arep);
    return 0;
}

int app_dcontrol_ind(pnet_t*, void* arg, std::uint32_t arep, ControlCommand command, Result*) {
    if (appOf(arg)->verbosity > 0)
        std::printf("Dcontrol call-back. AREP: %u  Command: %d\n", arep, static_cast<int>(command));
    return 0;
}

int app_ccontrol_cnf(pnet_t*, void* arg, std::uint32_t arep, Result*) {
    if (appOf(arg)->verbosity > 0) std::printf("Ccontrol confirmation call-back. AREP: %u\n", arep);
    return 0;
}

std::uint8_t* recordParam(ProfinetSlave::AppData& app, std::uint16_t index) {
    if (index == ProfinetSlave::kRecordParam1) return app.app_param_1;
    if (index == ProfinetSlave::kRecordParam2) return app.app_param_2;
    return nullptr;
}

int app_write_ind(pnet_t*, void* arg, std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t,
                  std::uint16_t index, std::uint16_t, std::uint16_t length, const std::uint8_t* data, Result*) {
    std::uint8_t* param = recordParam(*appOf(arg), index);
    if (param == nullptr) {
        std::printf("Wrong index in write call-back: %u\n", index);
    } else if (length != ProfinetSlave::kRecordParamSize) {
        std::printf("Wrong length in write call-back. Index: %u Length: %u Expected length: %u\n", index, length,
                    static_cast<unsigned>(ProfinetSlave::kRecordParamSize));
    } else {
        std::memcpy(param, data, ProfinetSlave::kRecordParamSize);
    }
    return 0;
}

int app_read_ind(pnet_t*, void* arg, std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t index,
                 std::uint16_t, std::uint8_t* buffer, std::uint16_t* length, Result*) {
    const std::uint8_t* param = recordParam(*appOf(arg), index);
    if (param == nullptr || *length < ProfinetSlave::kRecordParamSize) {
        *length = 0;
        return 0;
    }
    std::memcpy(buffer, param, ProfinetSlave::kRecordParamSize);
    *length = ProfinetSlave::kRecordParamSize;
    return 0;
}

int app_new_data_status_ind(pnet_t*, void* arg, std::uint32_t arep, std::uint32_t crep, std::uint8_t changes,
                            std::uint8_t status) {
    if (appOf(arg)->verbosity > 0)
        std::printf("New data status. AREP: %u CREP: %u Changes: 0x%02x Status: 0x%02x\n", arep, crep, changes,
                    status);
    return 0;
}

int app_alarm_ind(pnet_t*, void* arg, std::uint32_t, const AlarmArgument* alarm, std::uint16_t, std::uint16_t,
                  const std::uint8_t*) {
    ProfinetSlave::AppData* app = appOf(arg);
    app->alarm_arg = *alarm;
    os_event_set(app->main_events, ProfinetSlave::kEventAlarm);
    return 0;
}

int app_alarm_cnf(pnet_t*, void* arg, std::uint32_t, const PnioStatus*) {
    appOf(arg)->alarm_allowed.store(true);
    return 0;
}

int app_alarm_ack_cnf(pnet_t*, void* arg, std::uint32_t arep, int result) {
    if (appOf(arg)->verbosity > 0) std::printf("Alarm ACK confirmation. AREP: %u Result: %d\n", arep, result);
    return 0;
}

int app_reset_ind(pnet_t*, void*, bool, std::uint16_t) { return 0; }
int app_signal_led_ind(pnet_t*, void*, bool) { return 0; }

// The DAP in slot 0 with its identity, interface and port submodules.
void app_plug_dap(pnet_t* net, ProfinetSlave::AppData& app) {
    (void)app_exp_module_ind(net, &app, kApi, 0, Module::kDapModule);
    for (std::uint16_t sub : {Module::kDapIdentitySubslot, Module::kDapInterfaceSubslot, Module::kDapPortSubslot})
        (void)app_exp_submodule_ind(net, &app, kApi, 0, sub, Module::kDapModule, sub);
}

void copyText(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

std::int64_t micros(RTT::os::Nanos ns) { return ns / 1000; }

}  // namespace

// ---- configuration -----------------------------------------------------------

void ProfinetSlave::app_adjust_stack_configuration(Config& c, bool vendorFilePresent) {
    c = Config{};
    Callbacks& cb = c.callbacks;
    cb.state_ind = app_state_ind;
    cb.connect_ind = app_connect_ind;
    cb.release_ind = app_release_ind;
    cb.dcontrol_ind = app_dcontrol_ind;
    cb.ccontrol_cnf = app_ccontrol_cnf;
    cb.write_ind = app_write_ind;
    cb.read_ind = app_read_ind;
    cb.exp_module_ind = app_exp_module_ind;
    cb.exp_submodule_ind = app_exp_submodule_ind;
    cb.new_data_status_ind = app_new_data_status_ind;
    cb.alarm_ind = app_alarm_ind;
    cb.alarm_cnf = app_alarm_cnf;
    cb.alarm_ack_cnf = app_alarm_ack_cnf;
    cb.reset_ind = app_reset_ind;
    cb.signal_led_ind = app_signal_led_ind;

    c.im0.vendorId = 0xFEED;
    copyText(c.im0.orderId, sizeof c.im0.orderId, "12345");
    copyText(c.im0.serialNumber, sizeof c.im0.serialNumber, "00001");
    c.im0.hardwareRevision = 1;
    c.im0.softwareRevision = SoftwareRevision{'V', 0, 0, 0};
    c.im0.revisionCounter = 0;
    c.im0.profileId = 0x1234;
    c.im0.profileSpecificType = 0x5678;
    c.im0.versionMajor = 1;
    c.im0.versionMinor = 1;
    c.im0.supported = 0x001E;
    c.deviceId = DeviceId{0xFEED, 0xBEEF};
    c.oemDeviceId = DeviceId{0xC0FF, 0xEE01};
    copyText(c.stationName, sizeof c.stationName, APP_DEFAULT_STATION_NAME.c_str());
    copyText(c.deviceVendor, sizeof c.deviceVendor, vendorFilePresent ? "zuruv" : "valtor-zuruv");
    copyText(c.manufacturerSpecificString, sizeof c.manufacturerSpecificString, "PNET demo");
    c.minDeviceInterval = 32;  // x 31.25 us = 1 ms
    copyText(c.lldp.portId, sizeof c.lldp.portId, "port-001");
    c.lldp.ttl = 20;
    c.lldp.rtClass2Status = 0;
    c.lldp.rtClass3Status = 0;
    c.lldp.autonegCapability = 3;
    c.lldp.phyCapability = 0x0C00;
    c.lldp.mauType = 0x0010;
    c.sendHello = true;
    c.dhcpEnable = false;
}

void ProfinetSlave::copy_ip_to_struct(std::uint8_t out[4], std::uint32_t ip) {
    out[0] = static_cast<std::uint8_t>(ip >> 24);
    out[1] = static_cast<std::uint8_t>(ip >> 16);
    out[2] = static_cast<std::uint8_t>(ip >> 8);
    out[3] = static_cast<std::uint8_t>(ip);
}

// ---- diagnostic texts ------------------------------------------------------------

std::string ProfinetSlave::ip_to_string(std::uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
                  ip & 0xFFu);
    return text;
}

std::string ProfinetSlave::mac_to_string(const std::uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

const char* ProfinetSlave::event_value_to_string(Event event) {
    switch (event) {
        case Event::Abort: return "PNET_EVENT_ABORT";
        case Event::Startup: return "PNET_EVENT_STARTUP";
        case Event::Prmend: return "PNET_EVENT_PRMEND";
        case Event::Applrdy: return "PNET_EVENT_APPLRDY";
        case Event::Data: return "PNET_EVENT_DATA";
    }
    return "<error>";
}

const char* ProfinetSlave::submodule_direction_to_string(Direction direction) {
    switch (direction) {
        case Direction::NoIo: return "NO_IO";
        case Direction::Input: return "INPUT";
        case Direction::Output: return "OUTPUT";
        case Direction::InputOutput: return "INPUT_OUTPUT";
    }
    return "<error>";
}

void ProfinetSlave::print_bytes(const char* title, const std::uint8_t* bytes, std::size_t n) {
    std::printf("%s", title);
    for (std::size_t i = 0; i < n; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
}

void ProfinetSlave::print_network_details(const char* netif, const std::uint8_t mac[6], std::uint32_t ip,
                                          std::uint32_t netmask, std::uint32_t gateway) {
    char host[64] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::printf("Interface:          %s\n", netif);
    std::printf("MAC address:        %s\n", mac_to_string(mac).c_str());
    std::printf("Current hostname:   %s\n", host);
    std::printf("Current IP address: %s\n", ip_to_string(ip).c_str());
    std::printf("Current Netmask:    %s\n", ip_to_string(netmask).c_str());
    std::printf("Current Gateway:    %s\n", ip_to_string(gateway).c_str());
}

// ---- start-up ----------------------------------------------------------------

ProfinetSlave::ProfinetSlave(ProfinetImage& image, SrciTelegramBuffers& srci) : image_(image), srci_(srci) {}

ProfinetSlave::~ProfinetSlave() { stop(); }

void ProfinetSlave::clearAppData() {
    app_.main_timer = nullptr;
    app_.main_events = nullptr;
    app_.main_arep.store(kNoAr);
    app_.alarm_allowed.store(true);
    copyText(app_.station_name, sizeof app_.station_name, APP_DEFAULT_STATION_NAME.c_str());
    app_.ethernet_interface_name[0] = '\0';
    app_.verbosity = 0;
    std::memset(app_.app_param_1, 0, sizeof app_.app_param_1);
    std::memset(app_.app_param_2, 0, sizeof app_.app_param_2);
    std::fill(std::begin(app_.custom_input_slots), std::end(app_.custom_input_slots), false);
    std::fill(std::begin(app_.custom_output_slots), std::end(app_.custom_output_slots), false);
    app_.alarm_arg = AlarmArgument{};
    app_.image = &image_;
    app_.srci = &srci_;
    app_.net = nullptr;
    app_.timer_stop = &timer_stop_;
    app_.ticks_due.store(0);
}

void ProfinetSlave::raiseStartError(const char* detail) {
    RCError(0, 0, 0, Globalization::T(kStartError).c_str(), Globalization::T(detail).c_str(), RCError::PAUSE, true,
            false, "", 0, false);
}

void ProfinetSlave::run() {
    clearAppData();
    // The VLAN module the device's interface alias needs; a failure shows
    // later, when the interface cannot be read.
    (void)MachineOps::instance().loadKernelModule("8021q");
    (void)RTT::os::Clock::sleepFor(std::chrono::seconds(1));
    const std::string iface = ProfinetUpdate::busInterface();
    if (iface.empty()) return;
    (void)MachineOps::instance().setPromiscuous(iface, true);
    if (!startDevice(iface)) return;
    startThreads();
}

bool ProfinetSlave::startDevice(const std::string& busInterface) {
    if (app_.image == nullptr) clearAppData();
    std::snprintf(app_.ethernet_interface_name, sizeof app_.ethernet_interface_name, "%s:p", busInterface.c_str());
    std::printf("\n** Starting Profinet demo application **\n");
    if (app_.verbosity > 0)
        std::printf("Number of slots:      %u\nP-net log level:      0\nApp verbosity level:  %u\n"
                    "Ethernet interface:   %s\nStation name:         %s\n",
                    static_cast<unsigned>(kSlots), static_cast<unsigned>(app_.verbosity),
                    app_.ethernet_interface_name, app_.station_name);

    std::uint8_t mac[6] = {};
    if (os_get_macaddress(app_.ethernet_interface_name, mac) != 0) {
        raiseStartError("The given Ethernet interface does not exist");
        return false;
    }
    std::uint32_t ip = 0, netmask = 0, gateway = 0;
    (void)os_get_ip_address(app_.ethernet_interface_name, &ip);
    (void)os_get_netmask(app_.ethernet_interface_name, &netmask);
    (void)os_get_gateway(app_.ethernet_interface_name, &gateway);
    if (app_.verbosity > 0) print_network_details(app_.ethernet_interface_name, mac, ip, netmask, gateway);
    if (gateway == 0) {
        raiseStartError("Invalid gateway IP address for Ethernet interface");
        return false;
    }

    Config config;
    app_adjust_stack_configuration(config, ::access(kVendorFile, F_OK) == 0);
    config.cb_arg = &app_;
    copyText(config.im0.orderId, sizeof config.im0.orderId, "12345");
    copyText(config.im0.serialNumber, sizeof config.im0.serialNumber, "00001");
    config.ipAddress = ip;
    config.gateway = gateway;
    config.netmask = netmask;
    copyText(config.stationName, sizeof config.stationName, app_.station_name);
    std::memcpy(config.macAddress, mac, sizeof mac);

    net_ = pnet_init(app_.ethernet_interface_name, kTickMicros, &config);
    if (net_ == nullptr) {
        raiseStartError("Initialize fail");
        return false;
    }
    app_.net = net_;
    pair_ = AppDataAndStack{&app_, net_, this};
    // Looked up once: the data thread's statistics never search the
    // registry.
    ec_log_ = spdlog::get("ec_logger");
    app_plug_dap(net_, app_);

    app_.main_events = os_event_create();
    app_.main_timer = os_timer_create(kTickMicros, &ProfinetSlave::main_timer_tick, &app_, false);
    return true;
}

void ProfinetSlave::startThreads() {
    if (net_ == nullptr || data_thread_ != nullptr) return;
    timer_stop_.reset();
    data_thread_ = os_thread_create("threadFun", kThreadPriority, kThreadStack, &ProfinetSlave::threadFun, &pair_,
                                    kDataThreadCpu);
    timer_thread_ = os_thread_create("timerFun", kThreadPriority, kThreadStack, &ProfinetSlave::main_timer_tick_rt,
                                     &app_, kTimerThreadCpu);
}

void ProfinetSlave::stop() {
    if (timer_thread_ != nullptr) {
        timer_stop_.request();
        os_thread_join(timer_thread_);
        timer_thread_ = nullptr;
    }
    if (data_thread_ != nullptr) {
        os_event_set(app_.main_events, kEventStop);
        os_thread_join(data_thread_);
        data_thread_ = nullptr;
    }
    if (net_ != nullptr) {
        pnet_exit(net_);
        net_ = nullptr;
        app_.net = nullptr;
    }
    if (app_.main_timer != nullptr) {
        os_timer_destroy(app_.main_timer);
        app_.main_timer = nullptr;
    }
    if (app_.main_events != nullptr) {
        os_event_destroy(app_.main_events);
        app_.main_events = nullptr;
    }
}

// ---- threads -----------------------------------------------------------------

void ProfinetSlave::threadFun(void* arg) {
    ProfinetSlave* device = static_cast<AppDataAndStack*>(arg)->device;
    while (device->serveOnce(OS_WAIT_FOREVER)) {
    }
}

void ProfinetSlave::main_timer_tick_rt(void* arg) {
    AppData* app = appOf(arg);
    using RTT::os::Clock;
    constexpr RTT::os::Nanos kTick = kTickMicros * 1000;
    RTT::os::Nanos wake = Clock::now();
    RTT::os::Nanos last = wake;
    std::int64_t maxLate = 0;
    const std::shared_ptr<spdlog::logger> log = spdlog::get("ec_logger");
    for (;;) {
        // Absolute wake-up times: a late tick does not shift the later ones.
        wake += kTick;
        if (!Clock::sleepUntil(wake, app->timer_stop)) return;
        app->ticks_due.fetch_add(1, std::memory_order_relaxed);
        os_event_set(app->main_events, kEventTimerTick);
        const RTT::os::Nanos now = Clock::now();
        const std::int64_t late = micros(now - last) - static_cast<std::int64_t>(kTickMicros);
        last = now;
        if (late > maxLate) {
            maxLate = late;
            if (log) log->info("profinet timer 1ms:{}", maxLate);
        }
    }
}

void ProfinetSlave::main_timer_tick(os_timer_t*, void* arg) {
    AppData* app = appOf(arg);
    app->ticks_due.fetch_add(1, std::memory_order_relaxed);
    os_event_set(app->main_events, kEventTimerTick);
}

void ProfinetSlave::timerTick() {
    if (app_.main_events == nullptr) return;
    app_.ticks_due.fetch_add(1, std::memory_order_relaxed);
    os_event_set(app_.main_events, kEventTimerTick);
}

bool ProfinetSlave::serveOnce(std::uint32_t timeoutMs) {
    if (app_.main_events == nullptr) return false;
    std::uint32_t flags = 0;
    if (os_event_wait(app_.main_events, kDataEvents, &flags, timeoutMs)) return false;
    if ((flags & kEventStop) != 0) return false;
    if ((flags & kEventReadyForData) != 0) {
        os_event_clr(app_.main_events, kEventReadyForData);
        if (pnet_application_ready(net_, app_.main_arep.load()) != 0)
            std::printf("Error returned when application telling that it is ready for data. Have you set IOCS or "
                        "IOPS for all subslots?\n");
    } else if ((flags & kEventAlarm) != 0) {
        os_event_clr(app_.main_events, kEventAlarm);
        const PnioStatus allZero;
        const int ret = pnet_alarm_send_ack(net_, app_.main_arep.load(), &app_.alarm_arg, &allZero);
        if (ret != 0)
            std::printf("Error when sending alarm ACK. Error: %d\n", ret);
        else if (app_.verbosity > 0)
            std::printf("Alarm ACK sent\n");
    } else if ((flags & kEventTimerTick) != 0) {
        os_event_clr(app_.main_events, kEventTimerTick);
        onTick();
    } else if ((flags & kEventAbort) != 0) {
        os_event_clr(app_.main_events, kEventAbort);
        app_.main_arep.store(kNoAr);
        app_.alarm_allowed.store(true);
        if (app_.verbosity > 0) std::printf("Aborting the application\n");
    }
    return true;
}

void ProfinetSlave::Timing::reset() {
    lastTick = 0;
    lastExchange = 0;
    maxTickInterval = 0;
    maxPeriodic = 0;
    maxPeriod = 0;
    maxExchange = 0;
}

void ProfinetSlave::noteMax(std::int64_t value, std::int64_t& max, const char* text) {
    if (value <= max) return;
    max = value;
    if (ec_log_) ec_log_->info("{}{}", text, max);
}

void ProfinetSlave::onTick() {
    // Every tick since the last event counts, so that the exchange keeps
    // its 11 ms of the clock however the ticks were merged; at most one
    // exchange per event, since a second one would copy the same bytes.
    const std::uint32_t due = app_.ticks_due.exchange(0, std::memory_order_relaxed);
    const unsigned took = due == 0 ? 1u : due;
    tick_ctr_ += took;
    const RTT::os::Nanos now = RTT::os::Clock::now();
    if (app_.main_arep.load() == kNoAr) {
        is_connected.store(false);
        timing_.reset();
        periodic();
        return;
    }
    if (timing_.lastTick != 0) noteMax(micros(now - timing_.lastTick), timing_.maxTickInterval, "tick_ctr_update_data :");
    timing_.lastTick = now;
    if (tick_ctr_ > kExchangeAfterTicks) {
        // This event's ticks after the due one carry into the next period;
        // ticks counted before it (the time before a connection) and a stall
        // of a whole period or more do not: the next exchange is then a full
        // period away, never sooner.
        const unsigned carried = std::min(tick_ctr_ - kExchangePeriodTicks, took - 1);
        tick_ctr_ = carried < kExchangePeriodTicks ? carried : 0;
        if (timing_.lastExchange != 0) {
            const std::int64_t period = micros(now - timing_.lastExchange) - static_cast<std::int64_t>(kTickMicros);
            noteMax(period, timing_.maxPeriod, "profinet max period:");
            noteMax(period, timing_.historyMaxPeriod, "history profinet max period:");
        }
        timing_.lastExchange = now;
        is_connected.store(true);
        const RTT::os::Nanos begin = RTT::os::Clock::wallNow();
        exchange();
        noteMax(micros(RTT::os::Clock::wallNow() - begin), timing_.maxExchange, "profinet 1ms:");
    }
    periodic();
}

void ProfinetSlave::periodic() {
    const RTT::os::Nanos begin = RTT::os::Clock::wallNow();
    pnet_handle_periodic(net_);
    // Outside a connection the maxima start again from zero.
    if (app_.main_arep.load() != kNoAr)
        noteMax(micros(RTT::os::Clock::wallNow() - begin), timing_.maxPeriodic, "pnet_handle_periodic :");
}

void ProfinetSlave::exchange() {
    for (int slot = 0; slot < kSlots; ++slot)
        if (app_.custom_input_slots[slot] && carriesInput(slot)) handInput(app_, net_, slot);
    for (int slot = 0; slot < kSlots; ++slot)
        if (app_.custom_output_slots[slot] && carriesOutput(slot)) fetchOutput(app_, net_, slot);
}

}  // namespace rc::control
