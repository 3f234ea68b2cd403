#pragma once
// An IPv4 address in its dotted text form ("192.168.0.10"), as the
// machine's neighbour table and the device's station store write it.
//
// Any thread; no allocation.
#include <cstddef>
#include <cstdint>

namespace v::pnio {

// The whole of text[0, length) as four decimal parts of one to three digits,
// each at most 255, joined by single dots; nothing before or after. The
// address in host order into hostOrder (untouched on false).
bool parseIpv4(const char* text, std::size_t length, std::uint32_t& hostOrder);

}  // namespace v::pnio
