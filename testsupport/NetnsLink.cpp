/*
 * Moves the calling thread into a fresh network namespace and joins it by a veth pair to a second,
 * named one that plays the remote machine. The constructor does all the set-up through the ip
 * command and stops at the first step that fails, leaving the cause in reason_. The namespace
 * belongs to the thread, so construction, use and destruction have to happen on the same thread,
 * or on threads it starts meanwhile.
 */
#include "NetnsLink.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brix::test {

namespace {
// Keeps names apart within one process: pid 4321 makes brix-peer-4321-0, then brix-peer-4321-1.
std::atomic<int> g_links{0};

std::string withoutPrefix(const std::string& address) { return address.substr(0, address.find('/')); }

// Peer namespaces of test processes that ended without their destructor (a
// crash, a time-out's kill): named after a pid that no longer runs. Left,
// they would pile up on a machine that runs the tests often.
void removeOrphanedPeers() {
    DIR* dir = ::opendir("/run/netns");
    if (dir == nullptr) return;
    const std::string prefix = "brix-peer-";
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol stops at the second dash, so "brix-peer-4321-0" gives 4321.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM,
        // leaves the namespace alone, as its owner may still run.
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        (void)std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
    }
    ::closedir(dir);
}
}  // namespace

NetnsLink::NetnsLink(const std::string& localAddress, const std::string& peerAddress)
    : local_address_(localAddress), peer_address_(peerAddress) {
    peer_ns_ = "brix-peer-" + std::to_string(::getpid()) + "-" + std::to_string(g_links.fetch_add(1));
    if (::geteuid() != 0) {
        reason_ = "raw-socket tests need root";
        return;
    }
    if (std::system("command -v ip >/dev/null 2>&1") != 0) {
        reason_ = "iproute2's ip is not installed";
        return;
    }
    removeOrphanedPeers();
    // Opened before unshare, since afterwards the same path names the new namespace and the way
    // back would be lost.
    home_ns_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ns_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
        reason_ = std::string("no network namespace of our own: ") + std::strerror(errno);
        return;
    }
    if (!run("ip link set lo up") || !run("ip netns add " + peer_ns_)) return;
    // Set as soon as the namespace exists, so that the destructor deletes it even when a later
    // step fails.
    peer_made_ = true;
    if (!run("ip link add " + local_ + " type veth peer name " + peer_ + " netns " + peer_ns_) ||
        !run("ip addr add " + local_address_ + " dev " + local_) || !run("ip link set " + local_ + " up") ||
        !run(inPeer("ip link set lo up")) || !run(inPeer("ip addr add " + peer_address_ + " dev " + peer_)) ||
        !run(inPeer("ip link set " + peer_ + " up")))
        return;
}

NetnsLink::~NetnsLink() {
    if (peer_made_) (void)std::system(("ip netns del " + peer_ns_ + " >/dev/null 2>&1").c_str());
    if (home_ns_ >= 0) {
        (void)::setns(home_ns_, CLONE_NEWNET);
        ::close(home_ns_);
    }
}

std::string NetnsLink::localIp() const { return withoutPrefix(local_address_); }
std::string NetnsLink::peerIp() const { return withoutPrefix(peer_address_); }

// Asks in the calling thread's namespace, where the local end lives; empty when the interface
// cannot be queried.
std::string NetnsLink::localMac() const {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return "";
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", local_.c_str());
    std::string out;
    if (::ioctl(fd, SIOCGIFHWADDR, &r) == 0) {
        const auto* m = reinterpret_cast<const unsigned char*>(r.ifr_hwaddr.sa_data);
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        out = text;
    }
    ::close(fd);
    return out;
}

std::string NetnsLink::inPeer(const std::string& command) const {
    return "ip netns exec " + peer_ns_ + " " + command;
}

// The shell inherits the calling thread's namespace, so commands act on the new one unless wrapped
// by inPeer.
bool NetnsLink::run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    reason_ = "failed: " + command;
    return false;
}

}  // namespace brix::test
