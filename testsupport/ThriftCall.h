#pragma once
// A call of a Thrift service as a client puts it on the wire, for the tests
// that speak to the RPC port with plain sockets (a peer's raw bytes, a call
// held back or cut short): the binary protocol's strict message header and an
// empty argument struct. And a peer that sends calls and never reads the
// replies.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "LoopbackClient.h"

namespace brix::test {

inline std::string thriftCallWithoutArguments(const std::string& method, std::uint32_t sequenceId = 1) {
    std::string m;
    auto i32 = [&m](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    i32(0x80010001u);  // version 1, message type call
    i32(static_cast<std::uint32_t>(method.size()));
    m += method;
    i32(sequenceId);
    m.push_back('\0');  // the arguments' field stop
    return m;
}

// A peer of the RPC port on `port` that sends `call` back to back and
// reads none of the replies, its receive window small and soon closed: once
// the server has taken none of its calls for a second, the server's
// replies fill both sides' buffers and its connection's thread hangs in a
// write. The socket then, -1 when the server still took calls after
// `limit` (or no connection was had).
inline int peerReadingNoReplies(int port, const std::string& call,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(120000)) {
    ClientOptions small;
    small.receiveBuffer = 4096;
    const int fd = connectClient(port, small);
    if (fd < 0) return -1;
    std::string calls;
    for (int i = 0; i < 1000; ++i) calls += call;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    auto taken = Clock::now();
    while (Clock::now() < end) {
        if (::send(fd, calls.data(), calls.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            taken = Clock::now();
        } else if (Clock::now() - taken > std::chrono::seconds(1)) {
            return fd;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::close(fd);
    return -1;
}

}  // namespace brix::test
