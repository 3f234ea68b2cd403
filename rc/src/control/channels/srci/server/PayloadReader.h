#pragma once
// Reads a command payload field by field in the SRCI wire format (see
// PayloadWriter): host byte order never matters, no padding. The payload
// is never changed. Nothing allocates; a read past the end of the payload
// is a programming error and throws std::out_of_range.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace srci {

class PayloadReader {
public:
    PayloadReader(const std::uint8_t* in, std::size_t size) : in_(in), size_(size) {
        if (in == nullptr) throw std::runtime_error("deserialze function parameter is nullptr\n");
    }

    std::uint8_t u8() { return at(1)[0]; }
    // A flag: bit 0 of its byte; the other bits mean nothing.
    bool flag() { return (u8() & 0x01) != 0; }
    std::uint16_t u16() {
        const std::uint8_t* p = at(2);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32() {
        const std::uint8_t* p = at(4);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    float f32() {
        const std::uint32_t bits = u32();
        float v = 0.0f;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // As many floats as the array holds, the first first.
    template <std::size_t N>
    void f32s(std::array<float, N>& out) {
        for (float& v : out) v = f32();
    }
    void bytes(std::uint8_t* out, std::size_t n) {
        if (n != 0) std::memcpy(out, at(n), n);
    }
    void skip(std::size_t n) { at(n); }
    void seek(std::size_t position) {
        if (position > size_) throw std::out_of_range("command payload overrun");
        pos_ = position;
    }
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* at(std::size_t n) {
        if (pos_ + n > size_) throw std::out_of_range("command payload overrun");
        const std::uint8_t* p = in_ + pos_;
        pos_ += n;
        return p;
    }

    const std::uint8_t* in_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace srci
