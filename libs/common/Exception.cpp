/*
 * Builds the text an exception shows when it is constructed, so what() only hands out a stored
 * string, and writes messages to streams.
 */
#include "common/Exception.h"

#include <sstream>

namespace v {
namespace common {

std::ostream& operator<<(std::ostream& stream, const Message& message) {
    return stream << message.getText() << std::endl;
}

Exception::Exception(const Message& message) : code(0), message(message), whatText(message.getText()) {}

Exception::Exception(std::int32_t code, const Message& message)
    : code(code), message(message), whatText("[0x" + errorCodeToString(code, 8) + "]" + message.getText()) {}

// The unsigned cast gives negative codes their two's complement digits: -2 at width 8 becomes
// fffffffe, and 26 becomes 0000001a.
std::string Exception::errorCodeToString(std::int32_t value, int width) {
    std::ostringstream out;
    out << std::hex << static_cast<std::uint32_t>(value);
    std::string digits = out.str();
    // Longer digits stay whole; the subtraction below would wrap for them.
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return digits;
}

std::ostream& operator<<(std::ostream& stream, const Exception& exception) {
    return stream << exception.getMessage();
}

}  // namespace common
}  // namespace v
