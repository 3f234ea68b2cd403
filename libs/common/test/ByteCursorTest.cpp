#include "common/ByteCursor.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

using v::common::ByteReader;
using v::common::ByteWriter;

const std::uint8_t kWire[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// Each field read from the start of kWire, in the order its call names.
TEST(ByteCursorTest, ReadsEachFieldInItsByteOrder) {
    struct Case {
        const char* name;
        std::uint32_t (*read)(ByteReader&);
        std::uint32_t expected;
        std::size_t size;
    };
    const Case cases[] = {
        {"u8", [](ByteReader& r) -> std::uint32_t { return r.u8(); }, 0x12, 1},
        {"be16", [](ByteReader& r) -> std::uint32_t { return r.be16(); }, 0x1234, 2},
        {"le16", [](ByteReader& r) -> std::uint32_t { return r.le16(); }, 0x3412, 2},
        {"be32", [](ByteReader& r) -> std::uint32_t { return r.be32(); }, 0x12345678, 4},
        {"le32", [](ByteReader& r) -> std::uint32_t { return r.le32(); }, 0x78563412, 4},
        {"u16 little", [](ByteReader& r) -> std::uint32_t { return r.u16(true); }, 0x3412, 2},
        {"u16 big", [](ByteReader& r) -> std::uint32_t { return r.u16(false); }, 0x1234, 2},
        {"u32 little", [](ByteReader& r) -> std::uint32_t { return r.u32(true); }, 0x78563412, 4},
        {"u32 big", [](ByteReader& r) -> std::uint32_t { return r.u32(false); }, 0x12345678, 4},
    };
    for (const Case& c : cases) {
        ByteReader r(kWire, sizeof kWire);
        EXPECT_EQ(c.read(r), c.expected) << c.name;
        EXPECT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r.offset(), c.size) << c.name;
        EXPECT_EQ(r.remaining(), sizeof kWire - c.size) << c.name;
        // The same field one byte short of the end fails, reads zero and
        // leaves the reader failed.
        ByteReader shortReader(kWire, c.size - 1);
        EXPECT_EQ(c.read(shortReader), 0u) << c.name;
        EXPECT_FALSE(shortReader.ok()) << c.name;
        EXPECT_EQ(shortReader.remaining(), 0u) << c.name;
    }
}

TEST(ByteCursorTest, AFailedReaderReadsNothingMore) {
    ByteReader r(kWire, 5);
    EXPECT_EQ(r.be16(), 0x1234);
    EXPECT_EQ(r.be32(), 0u) << "four bytes asked, three left";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0) << "the three bytes left stay unread";
    std::array<std::uint8_t, 2> out{0xFF, 0xFF};
    r.bytes(out.data(), out.size());
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(r.offset(), 2u);
}

TEST(ByteCursorTest, SubReadersAreBoundedByTheirLength) {
    ByteReader r(kWire, sizeof kWire);
    r.skip(1);
    ByteReader part = r.sub(3);
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(r.offset(), 4u);
    EXPECT_EQ(part.be16(), 0x3456);
    EXPECT_EQ(part.be16(), 0u) << "one byte left in the part, though the whole has three";
    EXPECT_FALSE(part.ok());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.be16(), 0x9ABC);
    ByteReader past = r.sub(1);
    EXPECT_FALSE(past.ok());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(past.u8(), 0);
}

TEST(ByteCursorTest, WritesEachFieldInItsByteOrder) {
    std::array<std::uint8_t, 24> room{};
    ByteWriter w(room.data(), room.size());
    w.u8(0x01);
    w.be16(0x0203);
    w.le16(0x0504);
    w.be32(0x06070809);
    w.le32(0x0D0C0B0A);
    w.u16(0x0F0E, true);
    w.u16(0x1011, false);
    w.zeros(2);
    const std::uint8_t tail[] = {0x21, 0x22};
    w.bytes(tail, sizeof tail);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.size(), 21u);
    EXPECT_EQ(w.room(), 3u);
    const std::array<std::uint8_t, 24> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                   0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                                                   0x11, 0x00, 0x00, 0x21, 0x22, 0x00, 0x00, 0x00};
    EXPECT_EQ(room, expected);
}

TEST(ByteCursorTest, AFieldThatDoesNotFitIsNotWrittenAtAll) {
    struct Case {
        const char* name;
        void (*write)(ByteWriter&);
    };
    const Case cases[] = {
        {"be16", [](ByteWriter& w) { w.be16(0x1111); }},
        {"le16", [](ByteWriter& w) { w.le16(0x1111); }},
        {"be32", [](ByteWriter& w) { w.be32(0x11111111); }},
        {"le32", [](ByteWriter& w) { w.le32(0x11111111); }},
        {"bytes", [](ByteWriter& w) { w.bytes(kWire, 3); }},
        {"zeros", [](ByteWriter& w) { w.zeros(3); }},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 4> room{0xEE, 0xEE, 0xEE, 0xEE};
        ByteWriter w(room.data(), 2);
        w.u8(0x42);  // one byte of room left
        c.write(w);
        EXPECT_FALSE(w.ok()) << c.name;
        EXPECT_EQ(w.size(), 1u) << c.name;
        EXPECT_EQ(w.room(), 0u) << c.name;
        w.u8(0x43);
        EXPECT_EQ(room, (std::array<std::uint8_t, 4>{0x42, 0xEE, 0xEE, 0xEE})) << c.name;
    }
}

TEST(ByteCursorTest, PatchesOnlyWhatWasWritten) {
    std::array<std::uint8_t, 6> room{};
    ByteWriter w(room.data(), room.size());
    w.zeros(4);
    w.patchBe16(0, 0x1234);
    w.patchLe16(2, 0x1234);
    w.patch16(3, 0xFFFF, true);  // would reach byte 4, not written yet
    w.patchBe16(5, 0xFFFF);
    EXPECT_EQ(room, (std::array<std::uint8_t, 6>{0x12, 0x34, 0x34, 0x12, 0, 0}));
}

}  // namespace
