#pragma once
// Bounded reading and writing of the frames' fields. A reader never reads
// past its end: a field that does not fit marks it failed and reads as
// zero, so a decoder checks ok() once after its fields instead of before
// each. A writer never writes past its room in the same way. PROFINET
// fields are big endian; the DCE/RPC header and the NDR header follow the
// request's data representation, so both orders are here.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace v::pnio {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return at_; }
    std::size_t remaining() const { return ok_ ? size_ - at_ : 0; }
    const std::uint8_t* here() const { return data_ + at_; }

    std::uint8_t u8() { return take(1) ? data_[at_ - 1] : 0; }
    std::uint16_t be16() {
        if (!take(2)) return 0;
        return static_cast<std::uint16_t>(data_[at_ - 2] << 8 | data_[at_ - 1]);
    }
    std::uint32_t be32() {
        const std::uint32_t high = be16();
        return high << 16 | be16();
    }
    std::uint16_t le16() {
        if (!take(2)) return 0;
        return static_cast<std::uint16_t>(data_[at_ - 1] << 8 | data_[at_ - 2]);
    }
    std::uint32_t le32() {
        const std::uint32_t low = le16();
        return static_cast<std::uint32_t>(le16()) << 16 | low;
    }
    std::uint16_t u16(bool littleEndian) { return littleEndian ? le16() : be16(); }
    std::uint32_t u32(bool littleEndian) { return littleEndian ? le32() : be32(); }
    // Copies n bytes out (zeros when they do not fit).
    void bytes(std::uint8_t* out, std::size_t n) {
        if (take(n)) {
            std::memcpy(out, data_ + at_ - n, n);
        } else {
            std::memset(out, 0, n);
        }
    }
    void skip(std::size_t n) { (void)take(n); }
    // A reader over the next n bytes, which this reader then skips.
    ByteReader sub(std::size_t n) {
        if (!take(n)) return ByteReader(data_, 0, false);
        return ByteReader(data_ + at_ - n, n);
    }

private:
    ByteReader(const std::uint8_t* data, std::size_t size, bool ok) : data_(data), size_(size), ok_(ok) {}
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

class ByteWriter {
public:
    ByteWriter(std::uint8_t* room, std::size_t size) : room_(room), size_(size) {}

    bool ok() const { return ok_; }
    std::size_t size() const { return at_; }
    std::uint8_t* data() const { return room_; }

    void u8(std::uint8_t v) {
        if (take(1)) room_[at_ - 1] = v;
    }
    void be16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void be32(std::uint32_t v) {
        be16(static_cast<std::uint16_t>(v >> 16));
        be16(static_cast<std::uint16_t>(v));
    }
    void le16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void le32(std::uint32_t v) {
        le16(static_cast<std::uint16_t>(v));
        le16(static_cast<std::uint16_t>(v >> 16));
    }
    void u16(std::uint16_t v, bool littleEndian) { littleEndian ? le16(v) : be16(v); }
    void u32(std::uint32_t v, bool littleEndian) { littleEndian ? le32(v) : be32(v); }
    void bytes(const void* data, std::size_t n) {
        if (take(n)) std::memcpy(room_ + at_ - n, data, n);
    }
    void zeros(std::size_t n) {
        if (take(n)) std::memset(room_ + at_ - n, 0, n);
    }
    // Writes a 16-bit big-endian value at an earlier offset (a length
    // field known only once what follows it is written).
    void patchBe16(std::size_t at, std::uint16_t v) {
        if (ok_ && at + 2 <= at_) {
            room_[at] = static_cast<std::uint8_t>(v >> 8);
            room_[at + 1] = static_cast<std::uint8_t>(v);
        }
    }
    void patch16(std::size_t at, std::uint16_t v, bool littleEndian) {
        if (!littleEndian) return patchBe16(at, v);
        if (ok_ && at + 2 <= at_) {
            room_[at] = static_cast<std::uint8_t>(v);
            room_[at + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }

private:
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

}  // namespace v::pnio
