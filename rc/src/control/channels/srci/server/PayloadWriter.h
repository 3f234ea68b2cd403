#pragma once
// Writes a response payload field by field in the SRCI wire format:
// multi-byte integers and IEEE-754 single floats big-endian, single bytes
// and byte arrays as they stand, no padding, text fields zero-filled and
// without a terminating zero when the text fills them. Host byte order
// never matters. Nothing allocates; a write past the end of the buffer is
// a programming error and throws std::out_of_range.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace srci {

class PayloadWriter {
public:
    PayloadWriter(std::uint8_t* out, std::size_t capacity) : out_(out), capacity_(capacity) {
        if (out == nullptr) throw std::runtime_error("serialze function parameter is nullptr\n");
    }

    PayloadWriter& u8(std::uint8_t v) {
        at(1)[0] = v;
        return advance(1);
    }
    PayloadWriter& u16(std::uint16_t v) {
        std::uint8_t* p = at(2);
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
        return advance(2);
    }
    PayloadWriter& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
    PayloadWriter& u32(std::uint32_t v) {
        std::uint8_t* p = at(4);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        return advance(4);
    }
    PayloadWriter& f32(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    // Every float of the array, the first first.
    template <std::size_t N>
    PayloadWriter& f32s(const std::array<float, N>& values) {
        for (float v : values) f32(v);
        return *this;
    }
    PayloadWriter& bytes(const std::uint8_t* data, std::size_t n) {
        if (n != 0) std::memcpy(at(n), data, n);
        return advance(n);
    }
    PayloadWriter& zeros(std::size_t n) {
        std::memset(at(n), 0, n);
        return advance(n);
    }
    // The first size characters of text, the rest of the field zero.
    PayloadWriter& text(std::string_view text, std::size_t size) {
        const std::size_t n = text.size() < size ? text.size() : size;
        std::uint8_t* p = at(size);
        std::memcpy(p, text.data(), n);
        std::memset(p + n, 0, size - n);
        return advance(size);
    }

    std::size_t position() const { return pos_; }

private:
    std::uint8_t* at(std::size_t n) {
        if (pos_ + n > capacity_) throw std::out_of_range("response payload overflow");
        return out_ + pos_;
    }
    PayloadWriter& advance(std::size_t n) {
        pos_ += n;
        return *this;
    }

    std::uint8_t* out_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
};

}  // namespace srci
