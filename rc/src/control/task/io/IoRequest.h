#pragma once
// Reading the "req" object of an I/O request: a key that is absent, or not a
// 32-bit integer (a JSON true or false among them), reads as 0, as does every
// key of a request without "req".
//
// Ownership and threading: free functions over a parsed document; no state.
#include <cstdint>
#include <string>

namespace rc::control::ioreq {

// The "req" fields an I/O task may read, parsed once from the request text.
struct Fields {
    std::int32_t type = 0;
    std::int32_t num = 0;
    std::int32_t intValue = 0;   // "value" read as an integer
    std::int32_t fun = 0;        // a channel mode
    double doubleValue = 0.0;    // "value" read as a number
};

// Never throws: unparsable text gives all zeros (the header parse that runs
// first is what rejects a bad request).
Fields readFields(const std::string& text);

}  // namespace rc::control::ioreq
