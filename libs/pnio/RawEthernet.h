#pragma once
// A raw Ethernet socket bound to one interface and one EtherType: the only
// way PROFINET frames reach and leave the device. Opened on the interface
// named and never on another; it needs CAP_NET_RAW (the controller runs as
// root on its box, the tests in network namespaces of their own).
//
// A filter given to open() is in place before the socket is bound, so no
// frame it refuses is ever queued; setFilter() replaces it at once (frames
// queued before stay queued).
//
// Threading: send() may be called from any thread (the kernel serialises
// frames); receive() from one thread at a time, setFilter() from any.
// Neither blocks: receive() answers 0 when nothing waits, and the owner
// polls fd() for readability.
#include <string>

#include "pnio/Ethernet.h"
#include "pnio/FrameFilter.h"

namespace v::pnio {

class RawEthernet final : public EthernetPort {
public:
    RawEthernet() = default;
    ~RawEthernet() override;
    RawEthernet(const RawEthernet&) = delete;
    RawEthernet& operator=(const RawEthernet&) = delete;

    // False (and errno's text in error()) when the interface does not exist,
    // is not Ethernet or the process may not open raw sockets.
    bool open(const std::string& interfaceName, std::uint16_t etherType, const FrameFilter* filter = nullptr);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int interfaceIndex() const { return ifindex_; }
    const std::string& error() const { return error_; }
    // False when the socket is closed or the kernel refuses the program.
    bool setFilter(const FrameFilter& filter);

    // Pads frames shorter than the Ethernet minimum; false for a frame
    // longer than kMaxFrame or one the kernel would not take.
    bool send(const std::uint8_t* frame, std::size_t length) override;
    MacAddress address() const override { return mac_; }
    // One frame into buffer (cut to room); its length, 0 when none waits,
    // -1 on a socket error. Frames this socket sent itself are skipped.
    long receive(std::uint8_t* buffer, std::size_t room);

private:
    int fd_ = -1;
    int ifindex_ = 0;
    MacAddress mac_{};
    std::string error_;
};

}  // namespace v::pnio
