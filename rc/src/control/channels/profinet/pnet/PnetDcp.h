#pragma once
// DCP on the device's port: identify, get, set, hello, signal and factory
// reset, and the LLDP frames the port sends.
//
// | What                 | How                                                            |
// |----------------------|----------------------------------------------------------------|
// | identify (all, or by | answered when the filter matches, after the request's spread   |
// | a filter)            | (the MAC's share of its delay factor x 10 ms), from periodic(); |
// |                      | up to kIdentifyWaiting answers wait, each for its requester;   |
// |                      | with all places taken, one due sooner than the last-due answer |
// |                      | takes its place, so a stranger's long delay holds back no one  |
// | get                  | answered at once: MAC, IP suite, the device properties, the     |
// |                      | device initiative; others with their block error               |
// | set name, IP suite   | checked, taken at once; with the permanent qualifier also kept |
// |                      | in the store file (StationStore), which the next stack starts  |
// |                      | from. A store file that cannot be written fails the whole set  |
// |                      | (resource error), which changes nothing; a permanent set       |
// |                      | beyond the store's write budget is taken and answered at once, |
// |                      | and written with the latest values when the budget allows or   |
// |                      | the stack ends. A temporary value lasts until the stack ends.  |
// |                      | While a controller is connected a change is refused            |
// |                      | ("in operation"). The IP suite is                              |
// |                      | what the device reports: the interface's address stays as the  |
// |                      | machine has it                                                  |
// | set signal           | signal_led_ind on and off every 500 ms, three flashes           |
// | factory reset, reset | the stored name and IP suite are forgotten and the             |
// | to factory           | configuration's come back, and reset_ind tells the application |
// |                      | (mode 1, application data, only tells it); refused while a      |
// |                      | controller is connected                                         |
// | hello                | at start, when the configuration asks for it and the device    |
// |                      | has a name                                                      |
// | LLDP                 | at start and every 5 s                                          |
//
// Answers are counted against three budgets, each kAnswerBurst at once,
// then one per kAnswerRefillMs unless said: identifies that pick this
// station by its name, alias or IP address (kNamedBurst at once, then one
// per kNamedRefillMs), other identifies (all, or by a kind of device), and
// gets and sets; a request beyond its budget gets no answer. Source
// addresses are free to forge, so a flood of one of them cannot be told from
// a controller's request of the same and takes its budget, but it leaves
// the others theirs. An identify whose filter does not match is no answer
// and spends nothing. Malformed frames, frames
// for another device, requests from a group address or none (whose answer
// would reach every station) and requests of other services are dropped
// silently.
//
// Threads: onFrame on the wire's receive thread, periodic on the thread of
// pnet_handle_periodic, started on the thread that starts the wire. One
// mutex guards the identity and what is pending; callbacks run only from
// the stack's requests (Stack::queue), never from here. periodic() and the
// answers allocate nothing; a permanent set within the store's budget
// writes the file on the receive thread, the rest on the store's own
// thread.
//
// The store file: kStoreFile in the configuration's file directory, or in
// the controller's home when that is empty.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "control/channels/profinet/pnet/PnetStationStore.h"
#include "pnio/Dcp.h"

namespace rc::control::pnet {

class PnetWire;
struct Config;

class DcpResponder {
public:
    static constexpr const char* kStoreFile = "pnet_dcp_station";
    static constexpr std::uint32_t kLldpIntervalMs = 5000;
    static constexpr std::uint32_t kSignalToggleMs = 500;
    static constexpr int kSignalToggles = 6;
    static constexpr int kAnswerBurst = 20;
    static constexpr std::uint32_t kAnswerRefillMs = 10;
    static constexpr int kNamedBurst = 5;
    static constexpr std::uint32_t kNamedRefillMs = 50;
    static constexpr int kIdentifyWaiting = 8;

    explicit DcpResponder(PnetWire& wire);
    // The ports are open: takes the identity from the configuration and the
    // store, sends the hello and the first LLDP frame.
    void started();
    void onFrame(const std::uint8_t* frame, std::size_t length);
    void periodic();
    // The ports are closed: writes what the store's budget held back.
    void stopped();
    PnetWire& wire() { return wire_; }

    // The name of station now (for the stack's other parts and tests).
    std::string stationName() const;
    v::pnio::dcp::Identity identity() const;
    // Where the set name and IP suite are kept for this configuration.
    static std::string storePath(const Config& config);

private:
    using Stored = StationStore::Stored;

    void identify(const v::pnio::dcp::Frame& request);
    void get(const v::pnio::dcp::Frame& request);
    void set(const v::pnio::dcp::Frame& request);
    v::pnio::dcp::BlockError setBlock(const v::pnio::dcp::Block& block, bool& keep);
    void restoreFactory();
    bool connected() const;
    struct Budget;
    static bool takeAnswer(Budget& budget);
    void refill(Budget& budget);
    void signalLed(bool on);
    void sendLldp();
    std::uint64_t ticksOf(std::uint32_t ms) const;

    PnetWire& wire_;
    std::string store_path_;
    StationStore store_;

    mutable std::mutex mutex_;
    bool started_ = false;
    v::pnio::dcp::Identity identity_;
    v::pnio::dcp::Identity factory_;  // the configuration's, for a reset
    Stored stored_;
    std::uint64_t tick_ = 0;
    // The identify answers that wait for their time.
    struct Waiting {
        bool due = false;
        std::uint64_t at = 0;
        std::uint32_t xid = 0;
        v::pnio::MacAddress to{};
    };
    Waiting waiting_[kIdentifyWaiting];
    int signal_left_ = 0;
    std::uint64_t signal_at_ = 0;
    std::uint64_t lldp_at_ = 0;
    // The answers a budget has left, taken on the receive thread; refilled
    // from periodic(), under mutex_.
    struct Budget {
        const int burst;
        const std::uint32_t refillMs;
        std::atomic<int> left{burst};
        std::uint64_t refillAt = 0;
    };
    Budget named_{kNamedBurst, kNamedRefillMs};
    Budget identifies_{kAnswerBurst, kAnswerRefillMs};
    Budget get_set_{kAnswerBurst, kAnswerRefillMs};
};

}  // namespace rc::control::pnet
