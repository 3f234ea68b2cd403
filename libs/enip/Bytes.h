#pragma once
// Bounded little-endian reading and writing of the encapsulation's fields.
// A reader never reads past its end: a field that does not fit marks it
// failed and reads as zero, so a decoder checks ok() once after its fields.
// A writer never writes past its room in the same way. Everything of the
// encapsulation is little endian except the socket address items, whose
// fields are in network order (be16, be32).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace v::enip {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return at_; }
    std::size_t remaining() const { return ok_ ? size_ - at_ : 0; }
    const std::uint8_t* here() const { return data_ + at_; }

    std::uint8_t u8() { return take(1) ? data_[at_ - 1] : 0; }
    std::uint16_t u16() {
        if (!take(2)) return 0;
        return static_cast<std::uint16_t>(data_[at_ - 2] | data_[at_ - 1] << 8);
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    std::uint16_t be16() {
        if (!take(2)) return 0;
        return static_cast<std::uint16_t>(data_[at_ - 2] << 8 | data_[at_ - 1]);
    }
    std::uint32_t be32() {
        const std::uint32_t high = be16();
        return high << 16 | be16();
    }
    void bytes(std::uint8_t* out, std::size_t n) {
        if (take(n)) std::memcpy(out, data_ + at_ - n, n);
        else std::memset(out, 0, n);
    }
    void skip(std::size_t n) { (void)take(n); }
    // A reader over the next n bytes, which this reader then skips.
    Reader sub(std::size_t n) {
        if (!take(n)) return Reader(data_, 0, false);
        return Reader(data_ + at_ - n, n);
    }

private:
    Reader(const std::uint8_t* data, std::size_t size, bool ok) : data_(data), size_(size), ok_(ok) {}
    bool take(std::size_t n) {
        if (!ok_ || n > size_ - at_) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    Writer(std::uint8_t* room, std::size_t size) : room_(room), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t size() const { return at_; }
    std::size_t room() const { return ok_ ? size_ - at_ : 0; }
    std::uint8_t* data() const { return room_; }
    std::uint8_t* here() const { return room_ + at_; }

    void u8(std::uint8_t v) {
        if (take(1)) room_[at_ - 1] = v;
    }
    // A field is written whole or not at all.
    void u16(std::uint16_t v) { put(v, 2, false); }
    void u32(std::uint32_t v) { put(v, 4, false); }
    void be16(std::uint16_t v) { put(v, 2, true); }
    void be32(std::uint32_t v) { put(v, 4, true); }
    void bytes(const void* data, std::size_t n) {
        if (n > 0 && take(n)) std::memcpy(room_ + at_ - n, data, n);
    }
    void zeros(std::size_t n) {
        if (take(n)) std::memset(room_ + at_ - n, 0, n);
    }
    // Marks n bytes written that the caller filled through here().
    void advance(std::size_t n) { (void)take(n); }
    // A 16-bit value at an earlier offset (a length known only once what
    // follows it is written).
    void patch16(std::size_t at, std::uint16_t v) {
        if (ok_ && at + 2 <= at_) {
            room_[at] = static_cast<std::uint8_t>(v);
            room_[at + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }

private:
    void put(std::uint32_t v, std::size_t n, bool bigEndian) {
        if (!take(n)) return;
        for (std::size_t k = 0; k < n; ++k)
            room_[at_ - n + (bigEndian ? n - 1 - k : k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    bool take(std::size_t n) {
        if (!ok_ || n > size_ - at_) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }

    std::uint8_t* room_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace v::enip
