#pragma once
// Turns a response record of a command handler into its SRCI wire form
// and answers the number of bytes written (the response's length). One
// specialisation per record, beside the record; a null output throws
// std::runtime_error ("serialze function parameter is nullptr\n").
#include <cstdint>

namespace srci {

template <typename T>
std::uint16_t serializeResponse(const T& response, std::uint8_t* out);

}  // namespace srci
