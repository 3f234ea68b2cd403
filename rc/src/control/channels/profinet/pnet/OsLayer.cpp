/*
 * Wraps POSIX threads, condition variables and interface ioctls in the small C-style calls the
 * device uses. One thread posts bits into an event set; another waits for them and has to clear
 * them itself. Thread creation tries real-time scheduling first and falls back to default
 * attributes. The address queries go to the installed NetworkSource if there is one, otherwise to
 * the kernel. What the create functions return belongs to the caller, who hands it back to the
 * matching destroy function or, for a thread, to the join.
 */
#include "control/channels/profinet/pnet/OsLayer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rtt/Activity.h"

namespace rc::control::pnet {

namespace {

// What the thread-creation operation adds to every requested stack.
constexpr std::size_t kStackExtra = 16 * 1024;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// AddressSanitizer's red zones make every frame several times larger.
constexpr std::size_t kStackScale = 8;
#else
constexpr std::size_t kStackScale = 1;
#endif
#else
constexpr std::size_t kStackScale = 1;
#endif

std::atomic<NetworkSource*> g_network{nullptr};

// One ioctl on a datagram socket for the interface; false when it fails.
bool interfaceRequest(const char* netif, unsigned long request, ifreq& ifr) {
    // IFNAMSIZ is 16 on Linux and counts the terminating zero, so names of up to 15 characters
    // pass. A longer one is refused here instead of being cut by strncpy, which could make it name
    // a different interface.
    if (netif == nullptr || std::strlen(netif) >= IFNAMSIZ) return false;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, netif, IFNAMSIZ - 1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::ioctl(fd, request, &ifr) == 0;
    ::close(fd);
    return ok;
}

int ipv4Of(const char* netif, unsigned long request, std::uint32_t* out) {
    ifreq ifr;
    if (out == nullptr || !interfaceRequest(netif, request, ifr)) return -1;
    sockaddr_in addr;
    std::memcpy(&addr, &ifr.ifr_addr, sizeof addr);
    if (addr.sin_family != AF_INET) return -1;
    *out = ntohl(addr.sin_addr.s_addr);
    return 0;
}

// Carries the entry and its argument to the new thread on the heap, because os_thread_create may
// return before that thread has read them.
struct ThreadStart {
    void (*entry)(void*);
    void* arg;
};

void* threadEntry(void* p) {
    const ThreadStart start = *static_cast<ThreadStart*>(p);
    // Freed before the entry runs, as the entry may last as long as the process. Once
    // pthread_create has succeeded, the new thread owns this record.
    delete static_cast<ThreadStart*>(p);
    start.entry(start.arg);
    return nullptr;
}

}  // namespace

// ---- event sets --------------------------------------------------------------

os_event_t* os_event_create() { return new os_event_t; }
void os_event_destroy(os_event_t* event) { delete event; }

void os_event_set(os_event_t* event, std::uint32_t bits) {
    {
        // The flags change under the mutex, so no waiter can test them and then fall asleep past
        // the wake-up. Bits already set merge: two posts of one bit before a wait are seen as one.
        std::lock_guard<std::mutex> lock(event->mutex);
        event->flags |= bits;
    }
    event->changed.notify_all();
}

void os_event_clr(os_event_t* event, std::uint32_t bits) {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->flags &= ~bits;
}

bool os_event_wait(os_event_t* event, std::uint32_t mask, std::uint32_t* value, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(event->mutex);
    const auto any = [&] { return (event->flags & mask) != 0; };
    bool got;
    if (timeoutMs == OS_WAIT_FOREVER) {
        event->changed.wait(lock, any);
        got = true;
    } else {
        // With a predicate, wait_for returns the predicate's last value, so a bit that arrives
        // right at the deadline still counts as received.
        got = event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), any);
    }
    // Read under the same lock as the test. The bits stay set, so a caller that does not clear
    // them with os_event_clr gets them again at once on its next wait.
    if (value != nullptr) *value = event->flags & mask;
    return !got;
}

// ---- timers ------------------------------------------------------------------

os_timer_t* os_timer_create(std::uint32_t micros, void (*callback)(os_timer_t*, void*), void* arg, bool oneshot) {
    auto* t = new os_timer_t;
    t->callback = callback;
    t->arg = arg;
    t->micros = micros;
    t->oneshot = oneshot;
    return t;
}

void os_timer_destroy(os_timer_t* timer) { delete timer; }

// ---- threads -----------------------------------------------------------------

os_thread_t* os_thread_create(const char* name, int priority, std::size_t stackSize, void (*entry)(void*), void* arg,
                              int cpu) {
    auto* t = new os_thread_t;
    auto* start = new ThreadStart{entry, arg};
    // A request of 4096 bytes at scale 1 gives 4096 + 16384 = 20480 bytes. The maximum keeps the
    // size from falling below PTHREAD_STACK_MIN, which pthread_attr_setstacksize would refuse.
    const std::size_t stack = std::max<std::size_t>((stackSize + kStackExtra) * kStackScale, PTHREAD_STACK_MIN);
    int rc = -1;
    if (RTT::Activity::realtimeAllowed()) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack);
        sched_param sp{};
        sp.sched_priority = priority;
        // Without explicit scheduling the new thread would inherit its creator's policy and ignore
        // the two settings below.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &sp);
        rc = pthread_create(&t->thread, &attr, &threadEntry, start);
        pthread_attr_destroy(&attr);
        t->realtime = rc == 0;
    }
    // Reached when real-time is not allowed or its creation failed, for example for lack of
    // privilege. No thread has taken start by then, so it serves the second attempt.
    if (rc != 0) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack);
        rc = pthread_create(&t->thread, &attr, &threadEntry, start);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        delete start;
        delete t;
        return nullptr;
    }
    if (name != nullptr) {
        char shortName[16] = {};
        std::strncpy(shortName, name, sizeof shortName - 1);
        pthread_setname_np(t->thread, shortName);
    }
    if (cpu >= 0 && cpu < 32 && RTT::Activity::pinningAllowed() &&
        RTT::Activity::usableCpuMask(1u << cpu, RTT::Activity::processCpuMask()) != 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        t->pinned = pthread_setaffinity_np(t->thread, sizeof set, &set) == 0;
    }
    return t;
}

void os_thread_join(os_thread_t* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->thread, nullptr);
    delete thread;
}

// ---- network interface -------------------------------------------------------

void os_use_network(NetworkSource* source) { g_network.store(source); }

int os_get_macaddress(const char* netif, std::uint8_t mac[6]) {
    if (NetworkSource* n = g_network.load()) return n->macAddress(netif ? netif : "", mac);
    ifreq ifr;
    if (mac == nullptr || !interfaceRequest(netif, SIOCGIFHWADDR, ifr)) return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int os_get_ip_address(const char* netif, std::uint32_t* ip) {
    if (NetworkSource* n = g_network.load()) return n->ipAddress(netif ? netif : "", ip);
    return ipv4Of(netif, SIOCGIFADDR, ip);
}

int os_get_netmask(const char* netif, std::uint32_t* mask) {
    if (NetworkSource* n = g_network.load()) return n->netmask(netif ? netif : "", mask);
    return ipv4Of(netif, SIOCGIFNETMASK, mask);
}

int os_get_gateway(const char* netif, std::uint32_t* gateway) {
    if (NetworkSource* n = g_network.load()) return n->gateway(netif ? netif : "", gateway);
    if (netif == nullptr || gateway == nullptr) return -1;
    std::string device(netif);
    const std::size_t colon = device.find(':');
    if (colon != std::string::npos) device.resize(colon);
    std::ifstream in("/proc/net/route");
    if (!in) return -1;
    std::stringstream text;
    text << in.rdbuf();
    *gateway = routeGateway(text.str(), device);
    return 0;
}

std::uint32_t routeGateway(const std::string& routeTable, const std::string& device) {
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string iface, destination, gateway, flags;
        if (!(f >> iface >> destination >> gateway >> flags)) continue;
        if (iface != device || destination != "00000000") continue;
        unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
        if ((fl & RTF_GATEWAY) == 0) continue;
        // The table prints the address as the word it is stored in:
        // network order bytes read in host order.
        const auto raw = static_cast<std::uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        return ntohl(raw);
    }
    return 0;
}

}  // namespace rc::control::pnet
