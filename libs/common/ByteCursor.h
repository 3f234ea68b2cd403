#pragma once
// Bounded reading and writing of the fields of a frame or a message taken
// from outside, in either byte order. A reader never reads past its end: a
// field that does not fit marks it failed and reads as zero, so a decoder
// checks ok() once after its fields instead of before each. A writer never
// writes past its room in the same way, and writes a field whole or not at
// all. Once failed, a cursor stays failed and moves no further.
//
// Value types over memory the caller owns; nothing is allocated, nothing
// is shared between threads.
//
// | call                   | bytes | order                                   |
// |------------------------|-------|-----------------------------------------|
// | u8                     | 1     | -                                       |
// | be16, be32             | 2, 4  | most significant first (network order)  |
// | le16, le32             | 2, 4  | least significant first                 |
// | u16(l), u32(l)         | 2, 4  | little endian when l, else big endian   |
// | bytes, skip, zeros     | n     | as they stand                           |
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace v::common {

namespace detail {

// What both cursors keep: how far they have come in how many bytes, and
// whether a field has failed to fit.
struct CursorBound {
    explicit CursorBound(std::size_t n, bool good = true) : size(n), ok(good) {}

    std::size_t size;
    std::size_t at = 0;
    bool ok;

    // Moves on by n bytes when they fit; else fails for good.
    bool take(std::size_t n) {
        if (!ok || n > size - at) {
            ok = false;
            return false;
        }
        at += n;
        return true;
    }
    std::size_t remaining() const { return ok ? size - at : 0; }
};

}  // namespace detail

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), bound_(size) {}

    bool ok() const { return bound_.ok; }
    std::size_t offset() const { return bound_.at; }
    std::size_t remaining() const { return bound_.remaining(); }
    const std::uint8_t* here() const { return data_ + bound_.at; }

    std::uint8_t u8() { return bound_.take(1) ? data_[bound_.at - 1] : 0; }
    std::uint16_t be16() { return static_cast<std::uint16_t>(get(2, true)); }
    std::uint32_t be32() { return get(4, true); }
    std::uint16_t le16() { return static_cast<std::uint16_t>(get(2, false)); }
    std::uint32_t le32() { return get(4, false); }
    std::uint16_t u16(bool littleEndian) { return littleEndian ? le16() : be16(); }
    std::uint32_t u32(bool littleEndian) { return littleEndian ? le32() : be32(); }
    // Copies n bytes out (zeros when they do not fit).
    void bytes(std::uint8_t* out, std::size_t n) {
        if (bound_.take(n)) {
            if (n > 0) std::memcpy(out, data_ + bound_.at - n, n);
        } else if (n > 0) {
            std::memset(out, 0, n);
        }
    }
    void skip(std::size_t n) { (void)bound_.take(n); }
    // A reader over the next n bytes, which this reader then skips; a failed
    // one when they do not fit.
    ByteReader sub(std::size_t n) {
        if (!bound_.take(n)) return ByteReader(data_, detail::CursorBound(0, false));
        return ByteReader(data_ + bound_.at - n, n);
    }

private:
    ByteReader(const std::uint8_t* data, detail::CursorBound bound) : data_(data), bound_(bound) {}
    std::uint32_t get(std::size_t n, bool bigEndian) {
        if (!bound_.take(n)) return 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t b = data_[bound_.at - n + k];
            v |= bigEndian ? b << (8 * (n - 1 - k)) : b << (8 * k);
        }
        return v;
    }

    const std::uint8_t* data_;
    detail::CursorBound bound_;
};

class ByteWriter {
public:
    ByteWriter(std::uint8_t* room, std::size_t size) : room_(room), bound_(size) {}

    bool ok() const { return bound_.ok; }
    std::size_t size() const { return bound_.at; }
    std::size_t room() const { return bound_.remaining(); }
    std::uint8_t* data() const { return room_; }
    std::uint8_t* here() const { return room_ + bound_.at; }

    void u8(std::uint8_t v) { put(v, 1, true); }
    void be16(std::uint16_t v) { put(v, 2, true); }
    void be32(std::uint32_t v) { put(v, 4, true); }
    void le16(std::uint16_t v) { put(v, 2, false); }
    void le32(std::uint32_t v) { put(v, 4, false); }
    void u16(std::uint16_t v, bool littleEndian) { put(v, 2, !littleEndian); }
    void u32(std::uint32_t v, bool littleEndian) { put(v, 4, !littleEndian); }
    void bytes(const void* data, std::size_t n) {
        if (bound_.take(n) && n > 0) std::memcpy(room_ + bound_.at - n, data, n);
    }
    void zeros(std::size_t n) {
        if (bound_.take(n) && n > 0) std::memset(room_ + bound_.at - n, 0, n);
    }
    // Marks n bytes written that the caller filled through here().
    void advance(std::size_t n) { (void)bound_.take(n); }
    // A 16-bit value at an earlier offset (a length field known only once
    // what follows it is written); nothing when that place is not written.
    void patchBe16(std::size_t at, std::uint16_t v) { patch16(at, v, false); }
    void patchLe16(std::size_t at, std::uint16_t v) { patch16(at, v, true); }
    void patch16(std::size_t at, std::uint16_t v, bool littleEndian) {
        if (!bound_.ok || at > bound_.at || bound_.at - at < 2) return;
        room_[at] = static_cast<std::uint8_t>(littleEndian ? v : v >> 8);
        room_[at + 1] = static_cast<std::uint8_t>(littleEndian ? v >> 8 : v);
    }

private:
    void put(std::uint32_t v, std::size_t n, bool bigEndian) {
        if (!bound_.take(n)) return;
        for (std::size_t k = 0; k < n; ++k)
            room_[bound_.at - n + (bigEndian ? n - 1 - k : k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }

    std::uint8_t* room_;
    detail::CursorBound bound_;
};

}  // namespace v::common
