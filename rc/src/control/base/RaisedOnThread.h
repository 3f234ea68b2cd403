#pragma once
// What the calling thread itself raised (RCError.h): how many records so
// far, and the reason of the last of them. A caller that reads the count
// around a call made on its own thread knows whether that call raised a
// record and why, whatever other threads raise meanwhile.
//
// Each thread keeps one fixed, zero-initialised copy of its last record's
// texts, written by the raising constructor, so raising still neither
// allocates nor blocks. Defined beside the record, in RCError.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control::raised_on_thread {

std::uint64_t count();
// "<message>: <detail>" as RCError::reason() gives it; "" before the
// thread's first record.
std::string lastReason();
// The same text written into `out` (`size` bytes, cut to fit, always
// zero-terminated), for a cycle that may not allocate.
void lastReasonInto(char* out, std::size_t size);

}  // namespace rc::control::raised_on_thread
