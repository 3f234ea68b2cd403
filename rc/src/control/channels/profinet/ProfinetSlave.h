#pragma once
// The PROFINET IO device of the controller: it brings up the device stack
// (profinet/pnet/) on the field-bus interface, answers the stack's
// callbacks (the controller's plugs, parameterisation end, records 123 and
// 124, alarms, abort) and exchanges the cyclic data of the 13 I/O slots
// with a PROFINET IO controller every 11 ms.
//
// Where the bytes live: slots 1 to 11 in the process image
// (ProfinetImage::s_profinet_data, filled and applied by the status
// publisher), slot 12 from the first 256 bytes of the SRCI send telegram and
// slot 13 into the SRCI receive telegram (SrciTelegramBuffers). Each slot is
// copied whole under its buffer's lock, one slot at a time, so the
// publisher and the SRCI server never see a slot half written; no stack
// call is made while a buffer's lock is held.
//
// Threads (started by run(), ended by stop() or the destructor):
//   "timerFun"  SCHED_FIFO 80, CPU 0: every 1 ms on an absolute clock it
//               counts a tick and sets the tick event;
//   "threadFun" SCHED_FIFO 80, CPU 1: handles one event per wake-up (ready
//               for data, alarm, tick, abort); every tick event it serves the
//               stack, and while connected it exchanges the slots once the
//               ticks counted since the last exchange reach eleven (ticks
//               that land before the thread runs merge into one event, as
//               they do on the simulated clock, but each still counts). Allocates nothing per tick; only a new maximum of the
//               timing statistics writes a log line.
// The callbacks run on the data thread (inside pnet_handle_periodic) and
// only set event bits and small fields of the application record, except
// the parameterisation end, which hands the initial data to the stack.
//
// Failure: a missing interface, a gateway of 0 or a stack that cannot
// start raise one error "Profinet start error" and leave the device down;
// the rest of the controller runs on. Plug refusals and stack errors are
// printed on standard output and otherwise ignored.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/base/values/InterfaceValues.h"
#include "control/info/ProfinetImage.h"
#include "control/channels/profinet/ProfinetModules.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/Pnet.h"
#include "rtt/Clock.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class ProfinetSlave {
public:
    // Station name the device announces until a PLC assigns another one.
    static std::string APP_DEFAULT_STATION_NAME;
    // True while cyclic data are exchanged with a PLC. The storage sits in
    // the base values so that the status publisher, below this folder,
    // reads it.
    static inline std::atomic<bool>& is_connected = InterfaceValues::s_profinet_connected;

    static constexpr int kSlots = ProfinetModules::kSlots;
    // Event bits of the application's event set.
    static constexpr std::uint32_t kEventReadyForData = 0x0001;
    static constexpr std::uint32_t kEventTimerTick = 0x0002;
    static constexpr std::uint32_t kEventAlarm = 0x0004;
    static constexpr std::uint32_t kEventAbort = 0x8000;
    // Ends the data thread (process end).
    static constexpr std::uint32_t kEventStop = 0x4000;

    static constexpr std::uint32_t kTickMicros = 1000;
    // The exchange runs when the tick counter exceeds this (every 11 ticks).
    static constexpr unsigned kExchangeAfterTicks = 10;
    static constexpr unsigned kExchangePeriodTicks = kExchangeAfterTicks + 1;
    static constexpr int kThreadPriority = 80;
    static constexpr std::size_t kThreadStack = 4096;
    static constexpr int kDataThreadCpu = 1;
    static constexpr int kTimerThreadCpu = 0;
    static constexpr std::uint16_t kRecordParam1 = 123;
    static constexpr std::uint16_t kRecordParam2 = 124;
    static constexpr std::uint16_t kRecordParamSize = 4;
    static constexpr const char* kVendorFile = "/opt/vendor.json";

    // The application record (one per device).
    struct AppData {
        pnet::os_timer_t* main_timer = nullptr;
        pnet::os_event_t* main_events = nullptr;
        // Written by the parameterisation end and the abort, read by the
        // data thread.
        std::atomic<std::uint32_t> main_arep{pnet::kNoAr};
        std::atomic<bool> alarm_allowed{true};
        char station_name[64] = {};
        char ethernet_interface_name[64] = {};
        int verbosity = 0;
        std::uint8_t app_param_1[kRecordParamSize] = {};
        std::uint8_t app_param_2[kRecordParamSize] = {};
        bool custom_input_slots[kSlots] = {};
        bool custom_output_slots[kSlots] = {};
        // The alarm the data thread acknowledges next.
        pnet::AlarmArgument alarm_arg;
        // Where the slots' bytes live, and the stack (set by pnet_init).
        ProfinetImage* image = nullptr;
        SrciTelegramBuffers* srci = nullptr;
        pnet::pnet_t* net = nullptr;
        // Ends the timer thread's sleeps.
        RTT::os::StopFlag* timer_stop = nullptr;
        // Ticks of the timer not yet taken by the data thread.
        std::atomic<std::uint32_t> ticks_due{0};
    };
    struct AppDataAndStack {
        AppData* appdata = nullptr;
        pnet::pnet_t* net = nullptr;
        ProfinetSlave* device = nullptr;
    };

    // No effect on the device.
    explicit ProfinetSlave(ProfinetImage& image = ProfinetImage::s_profinet_data,
                           SrciTelegramBuffers& srci = SrciTelegramBuffers::s_srci_buffers);
    ~ProfinetSlave();
    ProfinetSlave(const ProfinetSlave&) = delete;
    ProfinetSlave& operator=(const ProfinetSlave&) = delete;

    // The start-up; returns once the threads run, or after a start-up
    // error, or at once (after loading the VLAN module) when no PROFINET
    // interface is configured.
    void run();
    // Ends the threads and the stack; safe to call more than once.
    void stop();

    // The steps of run() after the interface name is known, without the
    // threads: the stack on "<busInterface>:p", the DAP, the event set and
    // the timer. False after a start-up error (raised).
    bool startDevice(const std::string& busInterface);
    void startThreads();
    // One wake-up of the data thread: waits up to timeoutMs (wall time) for
    // an event and handles one. False on time-out or stop.
    bool serveOnce(std::uint32_t timeoutMs);
    // What the timer thread does every millisecond: counts the tick and sets
    // the tick event.
    void timerTick();

    const AppData& appData() const { return app_; }
    pnet::pnet_t* stack() const { return net_; }

    // The stack configuration's fixed fields (device identity, vendor,
    // LLDP, hello, DHCP).
    static void app_adjust_stack_configuration(pnet::Config& config, bool vendorFilePresent);
    // Host-order IPv4 to four bytes, most significant first.
    static void copy_ip_to_struct(std::uint8_t out[4], std::uint32_t ip);

    // Texts of the diagnostic prints.
    static std::string ip_to_string(std::uint32_t ip);
    static std::string mac_to_string(const std::uint8_t mac[6]);
    static const char* event_value_to_string(pnet::Event event);
    static const char* submodule_direction_to_string(pnet::Direction direction);
    // Prints bytes as hexadecimal pairs after a title (verbose use).
    static void print_bytes(const char* title, const std::uint8_t* bytes, std::size_t n);
    // The interface's addresses and the host name (verbose).
    static void print_network_details(const char* netif, const std::uint8_t mac[6], std::uint32_t ip,
                                      std::uint32_t netmask, std::uint32_t gateway);

    static void threadFun(void* arg);
    static void main_timer_tick_rt(void* arg);
    static void main_timer_tick(pnet::os_timer_t* timer, void* arg);

private:
    // The data thread's timing statistics (microseconds).
    struct Timing {
        RTT::os::Nanos lastTick = 0;
        RTT::os::Nanos lastExchange = 0;
        std::int64_t maxTickInterval = 0;
        std::int64_t maxPeriodic = 0;
        std::int64_t maxPeriod = 0;
        std::int64_t historyMaxPeriod = 0;
        std::int64_t maxExchange = 0;
        void reset();
    };

    void clearAppData();
    void onTick();
    void exchange();
    void periodic();
    void noteMax(std::int64_t value, std::int64_t& max, const char* text);
    static void raiseStartError(const char* detail);

    ProfinetImage& image_;
    SrciTelegramBuffers& srci_;
    AppData app_;
    AppDataAndStack pair_;
    pnet::pnet_t* net_ = nullptr;
    pnet::os_thread_t* data_thread_ = nullptr;
    pnet::os_thread_t* timer_thread_ = nullptr;
    RTT::os::StopFlag timer_stop_;
    unsigned tick_ctr_ = 0;
    Timing timing_;
    std::shared_ptr<spdlog::logger> ec_log_;
};

}  // namespace rc::control
