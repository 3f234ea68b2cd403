#pragma once
// The fixed-point words of the safety boards' parameter images, and the two
// visitors that move a record's fields into an image and back. Each image
// generation lists its fields once, with their word positions, as a walk over
// the record that calls one of these visitors; packing and unpacking are the
// same walk, so the two can never disagree on a position.
//
// Ownership and threading: stateless helpers; a visitor only points at the
// caller's image for the duration of one walk. No allocation.
#include <cstddef>
#include <cstdint>

namespace v::busdevice {

class SafetyParamWords {
public:
    // A length, angle, speed or limit travels as the value times this scale,
    // truncated toward zero.
    static constexpr double kScale = 10000.0;

    // Signed field: value x 10000 truncated toward zero. Values beyond the
    // word's range are not part of a valid configuration (the board judges
    // them); they saturate at the word's limits instead of wrapping, and NaN
    // packs as 0.
    static std::int32_t scaled(double value);
    // Field the board reads as unsigned: as scaled(), except that the upper
    // limit is the unsigned word's. A negative value keeps its signed word
    // (and comes back as a large positive value).
    static std::int32_t scaledUnsigned(double value);
    // Unsigned field without scaling, truncated toward zero.
    static std::int32_t truncatedUnsigned(double value);
    // Unsigned integer times 10000, saturating at the unsigned word's limit.
    static std::int32_t scaledCount(std::uint32_t value);

    static double unscaled(std::int32_t word) { return word / kScale; }
    static double unscaledUnsigned(std::int32_t word) { return static_cast<std::uint32_t>(word) / kScale; }
    static std::uint32_t asUnsigned(std::int32_t word) { return static_cast<std::uint32_t>(word); }

    static constexpr std::uint32_t kLow16Bits = 0xFFFFu;
    static constexpr std::uint32_t kFlagAbove16Bits = 0x10000u;

    using Crc16 = std::uint16_t (*)(std::uint32_t, const std::uint8_t*, std::uint16_t);
    // CRC over `count` words, each taken as four bytes, least significant
    // first, with start value 0.
    static std::uint16_t crc(const std::int32_t* words, std::size_t count, Crc16 routine);

    // Writes fields into an image. Words the walk does not visit keep what
    // the caller left there.
    class Pack {
    public:
        explicit Pack(std::int32_t* image) : w_(image) {}
        void real(int word, const double& v) const { w_[word] = scaled(v); }
        void realUnsigned(int word, const double& v) const { w_[word] = scaledUnsigned(v); }
        void level(int word, const double& v) const { w_[word] = truncatedUnsigned(v); }
        void integer(int word, const std::int32_t& v) const { w_[word] = v; }
        void count(int word, const std::uint32_t& v) const { w_[word] = scaledCount(v); }
        void flag(int word, const bool& v, std::int32_t onValue) const { w_[word] = v ? onValue : 0; }
        // A field the image carries as 0 but whose word is read back.
        void zero(int word, const double&) const { w_[word] = 0; }
        // One flag of a word of single bits; the walk clears the word first.
        void bit(int word, const bool& v, int bitNo) const {
            if (v) w_[word] = static_cast<std::int32_t>(asUnsigned(w_[word]) | (1u << bitNo));
        }
        void clear(int word) const { w_[word] = 0; }
        // A code in the low 16 bits and a flag as 65536 added to it.
        void codeWithFlag(int word, const std::int32_t& code, const bool& flag) const {
            w_[word] = static_cast<std::int32_t>(asUnsigned(code) + (flag ? kFlagAbove16Bits : 0u));
        }

    private:
        std::int32_t* w_;
    };

    // Reads fields back from an image.
    class Unpack {
    public:
        explicit Unpack(const std::int32_t* image) : w_(image) {}
        void real(int word, double& v) const { v = unscaled(w_[word]); }
        void realUnsigned(int word, double& v) const { v = unscaledUnsigned(w_[word]); }
        void level(int word, double& v) const { v = static_cast<double>(asUnsigned(w_[word])); }
        void integer(int word, std::int32_t& v) const { v = w_[word]; }
        void count(int word, std::uint32_t& v) const { v = asUnsigned(w_[word]) / static_cast<std::uint32_t>(kScale); }
        void flag(int word, bool& v, std::int32_t) const { v = w_[word] != 0; }
        void zero(int word, double& v) const { v = unscaled(w_[word]); }
        void bit(int word, bool& v, int bitNo) const { v = ((asUnsigned(w_[word]) >> bitNo) & 1u) != 0; }
        void clear(int) const {}
        void codeWithFlag(int word, std::int32_t& code, bool& flag) const {
            code = static_cast<std::int32_t>(asUnsigned(w_[word]) & kLow16Bits);
            flag = w_[word] > static_cast<std::int32_t>(kLow16Bits);
        }

    private:
        const std::int32_t* w_;
    };
};

}  // namespace v::busdevice
