#pragma once
// The library's exception: an optional numeric code and a message; what()
// shows the code as "[0x%08x]" in front of the message text.
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

namespace v {
namespace common {

class Message {
public:
    explicit Message(const std::string& text) : text(text) {}
    virtual ~Message() = default;

    const std::string& getText() const { return text; }

private:
    std::string text;
};

// Writes the text and a line end (newline and flush).
std::ostream& operator<<(std::ostream& stream, const Message& message);

class Exception : public std::exception {
public:
    explicit Exception(const Message& message);
    Exception(std::int32_t code, const Message& message);
    ~Exception() override = default;

    const char* what() const noexcept override { return whatText.c_str(); }
    std::int32_t getCode() const { return code; }
    const Message& getMessage() const { return message; }

    // value as an unsigned 32-bit number in lower-case hexadecimal, left-padded
    // with '0' to width characters.
    static std::string errorCodeToString(std::int32_t value, int width);

private:
    std::int32_t code;
    Message message;
    std::string whatText;
};

// Writes the message only, as the Message operator does; never the code.
std::ostream& operator<<(std::ostream& stream, const Exception& exception);

}  // namespace common
}  // namespace v
