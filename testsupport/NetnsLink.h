#pragma once
// A private Ethernet link for tests of the raw-socket protocols: the
// calling thread (and every thread it starts from then on, the controller
// under test among them) moves into a network namespace of its own with
// loopback up, and a veth pair joins it to a peer namespace where the
// test's independent peer runs (`inPeer`). Nothing of the host's network
// is touched; the destructor deletes the peer namespace and moves the
// thread back, and the private namespace ends with the last thread in it.
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and iproute2: where either
// is missing, available() is false and reason() says why, so a test can
// fail with the reason (CI runs as root) instead of hanging.
#include <string>

namespace brix::test {

class NetnsLink {
public:
    // Addresses with their prefix, e.g. "10.77.0.1/24".
    explicit NetnsLink(const std::string& localAddress = "10.77.0.1/24",
                       const std::string& peerAddress = "10.77.0.2/24");
    ~NetnsLink();
    NetnsLink(const NetnsLink&) = delete;
    NetnsLink& operator=(const NetnsLink&) = delete;

    bool available() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

    // The link's end in this namespace, which the controller binds.
    const std::string& localInterface() const { return local_; }
    const std::string& peerNamespace() const { return peer_ns_; }
    const std::string& peerInterface() const { return peer_; }
    // The addresses without prefix.
    std::string localIp() const;
    std::string peerIp() const;
    // The local end's MAC address as "02:ab:..:ff" ("" where it cannot be
    // read), which a peer addresses the controller's frames to.
    std::string localMac() const;
    // A shell command line that runs `command` in the peer namespace.
    std::string inPeer(const std::string& command) const;

private:
    bool run(const std::string& command);

    std::string local_ = "brixl0";
    std::string peer_ = "brixp0";
    std::string peer_ns_;
    std::string local_address_;
    std::string peer_address_;
    int home_ns_ = -1;
    bool peer_made_ = false;
    std::string reason_;
};

}  // namespace brix::test
