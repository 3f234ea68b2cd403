#pragma once
// The operating-system layer the device application uses beside the stack:
// event sets, stack timers, threads and the network interface's addresses.
//
// Event sets: a mutex and a condition variable around a 32-bit set of
// flags; os_event_set never blocks for long and allocates nothing, so the
// timer thread may post every tick. Threads ask for SCHED_FIFO and their CPU
// only where the process's policy allows it (RTT::Activity's switches: the
// control box), else they run at normal priority; each gets the requested
// stack size plus 16 KiB. Addresses are read from the interface with ioctl
// (the gateway from the kernel's routing table); a NetworkSource replaces
// that for tests, which have no field-bus interface.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

namespace rc::control::pnet {

constexpr std::uint32_t OS_WAIT_FOREVER = 0xFFFFFFFFu;

struct os_event_t {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t flags = 0;
};

os_event_t* os_event_create();
void os_event_destroy(os_event_t* event);
void os_event_set(os_event_t* event, std::uint32_t bits);
void os_event_clr(os_event_t* event, std::uint32_t bits);
// Waits until any bit of mask is set or timeoutMs (wall time) passed;
// *value gets the set bits of mask. True on time-out (p-net's convention).
bool os_event_wait(os_event_t* event, std::uint32_t mask, std::uint32_t* value, std::uint32_t timeoutMs);

struct os_timer_t {
    void (*callback)(os_timer_t*, void*) = nullptr;
    void* arg = nullptr;
    std::uint32_t micros = 0;
    bool oneshot = false;
    bool running = false;
};

// A timer that calls callback every `micros` once started; the device
// creates one and never starts it (its tick comes from its own thread).
os_timer_t* os_timer_create(std::uint32_t micros, void (*callback)(os_timer_t*, void*), void* arg, bool oneshot);
void os_timer_destroy(os_timer_t* timer);

struct os_thread_t {
    pthread_t thread{};
    bool realtime = false;  // got SCHED_FIFO at its priority
    bool pinned = false;    // runs on its CPU only
};

// Starts entry(arg) on a thread named `name`; null when no thread could be
// made. cpu < 0: no pinning.
os_thread_t* os_thread_create(const char* name, int priority, std::size_t stackSize, void (*entry)(void*), void* arg,
                              int cpu);
// Waits for the thread to end and frees the record.
void os_thread_join(os_thread_t* thread);

// Where the interface's addresses come from.
class NetworkSource {
public:
    virtual ~NetworkSource() = default;
    // Each returns 0 and fills its result, or -1 (no such interface or
    // address). Addresses in host order.
    virtual int macAddress(const std::string& netif, std::uint8_t mac[6]) = 0;
    virtual int ipAddress(const std::string& netif, std::uint32_t* ip) = 0;
    virtual int netmask(const std::string& netif, std::uint32_t* mask) = 0;
    virtual int gateway(const std::string& netif, std::uint32_t* gateway) = 0;
};

// Replaces the interface queries (null: back to ioctl). For tests; set
// before the device starts.
void os_use_network(NetworkSource* source);

int os_get_macaddress(const char* netif, std::uint8_t mac[6]);
int os_get_ip_address(const char* netif, std::uint32_t* ip);
int os_get_netmask(const char* netif, std::uint32_t* mask);
// The default route's gateway through the interface (an alias "eth1:p"
// routes through eth1); 0 when it has none.
int os_get_gateway(const char* netif, std::uint32_t* gateway);

// The gateway of the default route through `device` in the text of the
// kernel's routing table (/proc/net/route), host order; 0 when none.
std::uint32_t routeGateway(const std::string& routeTable, const std::string& device);

}  // namespace rc::control::pnet
