#pragma once
// A call of a Thrift service as a client puts it on the wire, for the tests
// that speak to the RPC port with plain sockets (a peer's raw bytes, a call
// held back or cut short): the binary protocol's strict message header and an
// empty argument struct.
#include <cstdint>
#include <string>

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

}  // namespace brix::test
