#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/TypeTemplate.h"

using namespace v::busdevice;

namespace {

using U128 = unsigned __int128;

// The image read as one little-endian number, built byte by byte.
U128 asNumber(const std::uint8_t* img) {
    U128 v = 0;
    for (int i = 15; i >= 0; --i) v = (v << 8) | img[i];
    return v;
}

U128 maskOf(int bits) { return bits >= 128 ? ~U128(0) : ((U128(1) << bits) - 1); }
// The image after writing the lowest `bits` bits of `value` at `offset`:
// those bits are the field's, every other bit stays.
U128 afterWrite(U128 before, U128 value, int offset, int bits) {
    return (before & ~(maskOf(bits) << offset)) | ((value & maskOf(bits)) << offset);
}

class DriverFixture : public ::testing::Test {
protected:
    DriverFixture() : driver(&map) {}
    void add(const std::string& name, int offset, int size, bool output = false) {
        map.insert(name, offset, size, reinterpret_cast<char*>(output ? out : in), output);
    }
    ECDataMap map;
    BusDataDriver<DataMapBase> driver;
    std::uint8_t in[16] = {0xA5, 0x3C, 0x5A, 0xC3, 0xF0, 0x0F, 0x81, 0x7E, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint8_t out[16] = {};
};

TEST_F(DriverFixture, ReadsTakeTheVariablesBitsOnly) {
    add("bool13", 13, 1);
    add("word16", 16, 16);
    add("nibble6", 6, 4);
    add("int32at32", 32, 32);
    bool b = false;
    driver.getRawDataByName("bool13", b);
    EXPECT_TRUE(b);  // byte 1 is 0x3C: bit 5 set
    std::uint16_t w = 0;
    driver.getRawDataByName("word16", w);
    EXPECT_EQ(w, 0xC35A);  // bytes 2 and 3 unchanged, lowest first
    std::uint8_t n = 0xF0;
    driver.getRawDataByName("nibble6", n);
    EXPECT_EQ(n, 0xF2);  // bits 6,7 of 0xA5 are 0,1; bits 0,1 of 0x3C are 0,0; the upper nibble stays
    std::int32_t i = 0;
    driver.getRawDataByName("int32at32", i);
    EXPECT_EQ(static_cast<std::uint32_t>(i), 0x7E810FF0u);
}

TEST_F(DriverFixture, WritesChangeOnlyTheVariablesBits) {
    add("bool13", 13, 1, true);
    add("twelve0", 0, 12, true);
    std::fill(std::begin(out), std::end(out), 0xFF);
    driver.setRawDataByName("bool13", false);
    EXPECT_EQ(out[1], 0xDF);
    for (int k = 0; k < 16; ++k)
        if (k != 1) {
            EXPECT_EQ(out[k], 0xFF) << k;
        }

    std::fill(std::begin(out), std::end(out), 0x00);
    driver.setRawDataByName("twelve0", std::uint16_t{0xFFFF});  // bit path: bits 0 to 11 only
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x0F);
    EXPECT_EQ(out[2], 0x00);
}

// Every offset and width up to 32 bits against the image taken as one
// number: reads are (image >> offset) & mask, writes replace exactly those bits.
TEST_F(DriverFixture, OddOffsetsAndWidthsMatchWholeNumberArithmetic) {
    std::mt19937 rng(20261217);
    for (int offset = 0; offset <= 96; ++offset) {
        for (int size = 1; size <= 32; ++size) {
            std::uint8_t img[16];
            for (auto& byte : img) byte = static_cast<std::uint8_t>(rng());
            ECDataMap m;
            m.insert("v", offset, size, reinterpret_cast<char*>(img), false);
            BusDataDriver<DataMapBase> d(&m);

            const U128 before = asNumber(img);
            std::uint32_t got = 0;
            d.getRawDataByName("v", got);
            ASSERT_EQ(got, static_cast<std::uint32_t>((before >> offset) & maskOf(size)))
                << "read offset " << offset << " size " << size;

            const std::uint32_t value = static_cast<std::uint32_t>(rng());
            d.setRawDataByName("v", value);
            ASSERT_TRUE(asNumber(img) == afterWrite(before, value, offset, size))
                << "write offset " << offset << " size " << size;
        }
    }
}

// Reads and writes through a resolved entry, for a value of type T, at
// every offset and at widths from one bit to a byte past the value: the
// value's lowest min(width, its bits) bits are the field's, its other bits
// stay; a flag is set when any bit of its first byte is.
template <class T>
void checkResolvedAccess(std::mt19937& rng, const char* type) {
    constexpr int kBits = static_cast<int>(sizeof(T) * 8);
    for (int offset = 0; offset <= 56; ++offset) {
        for (int size = 1; size <= kBits + 8; ++size) {
            std::uint8_t img[16];
            for (auto& byte : img) byte = static_cast<std::uint8_t>(rng());
            ECDataMap m;
            m.insert("v", offset, size, reinterpret_cast<char*>(img), false);
            const DataMapBase::DataInfo* info = m.resolve("v");
            ASSERT_NE(info, nullptr);
            BusDataDriver<DataMapBase> d(&m);
            const U128 before = asNumber(img);
            const int copied = std::min(size, std::is_same<T, bool>::value ? 8 : kBits);
            const U128 field = (before >> offset) & maskOf(copied);

            const std::uint64_t start = std::is_same<T, bool>::value ? 0 : rng();
            T got{};
            std::memcpy(&got, &start, sizeof(T));
            d.getRawData(*info, got);
            if constexpr (std::is_same<T, bool>::value) {
                ASSERT_EQ(got, field != 0) << type << " read offset " << offset << " size " << size;
            } else {
                const U128 keep = U128(start) & maskOf(kBits) & ~maskOf(copied);
                std::uint64_t bits = 0;
                std::memcpy(&bits, &got, sizeof(T));
                ASSERT_TRUE(U128(bits) == (keep | field)) << type << " read offset " << offset << " size " << size;
            }

            const std::uint64_t raw = std::is_same<T, bool>::value ? (rng() & 1u) : rng();
            T value{};
            std::memcpy(&value, &raw, sizeof(T));
            const int written = std::min(size, kBits);
            d.setRawData(*info, value);
            ASSERT_TRUE(asNumber(img) == afterWrite(before, raw, offset, written))
                << type << " write offset " << offset << " size " << size;
        }
    }
}

TEST(ResolvedEntry, MatchesWholeNumberArithmeticForEveryValueType) {
    std::mt19937 rng(20261220);
    checkResolvedAccess<bool>(rng, "bool");
    checkResolvedAccess<std::uint8_t>(rng, "uint8");
    checkResolvedAccess<std::int16_t>(rng, "int16");
    checkResolvedAccess<std::uint32_t>(rng, "uint32");
    checkResolvedAccess<std::int64_t>(rng, "int64");
}

// The same through bound handles of either direction: what a handle reads
// and writes is what the driver's copy through its entry gives, at every
// offset and width.
template <class T>
void checkHandleAccess(std::mt19937& rng, const char* type) {
    constexpr int kBits = static_cast<int>(sizeof(T) * 8);
    for (int offset = 0; offset <= 56; ++offset) {
        for (int size = 1; size <= kBits + 8; ++size) {
            std::uint8_t img[16];
            for (auto& byte : img) byte = static_cast<std::uint8_t>(rng());
            ECDataMap m;
            m.insert("v", offset, size, reinterpret_cast<char*>(img), true);
            BusDataDriver<DataMapBase> d(&m);
            TypeTemplate<T, T, false> in;
            TypeTemplate<T, T, true> out;
            in.bind("v", &d);
            out.bind("v", &d);
            const U128 before = asNumber(img);
            const int copied = std::min(size, std::is_same<T, bool>::value ? 8 : kBits);
            const U128 field = (before >> offset) & maskOf(copied);

            for (int direction = 0; direction < 2; ++direction) {
                const std::uint64_t start = std::is_same<T, bool>::value ? 0 : rng();
                T got{};
                std::memcpy(&got, &start, sizeof(T));
                if (direction == 0) in(got);
                else out(got);
                if constexpr (std::is_same<T, bool>::value) {
                    ASSERT_EQ(got, field != 0) << type << " read offset " << offset << " size " << size;
                } else {
                    // A handle reads into a zeroed value: the bits above the field are 0.
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &got, sizeof(T));
                    ASSERT_TRUE(U128(bits) == field) << type << " read offset " << offset << " size " << size;
                }
            }

            const std::uint64_t raw = std::is_same<T, bool>::value ? (rng() & 1u) : rng();
            T value{};
            std::memcpy(&value, &raw, sizeof(T));
            const int written = std::min(size, kBits);
            out = value;
            ASSERT_TRUE(asNumber(img) == afterWrite(before, raw, offset, written))
                << type << " write offset " << offset << " size " << size;
        }
    }
}

TEST(BoundHandle, MatchesWholeNumberArithmeticForEveryValueType) {
    std::mt19937 rng(20261231);
    checkHandleAccess<bool>(rng, "bool");
    checkHandleAccess<std::uint8_t>(rng, "uint8");
    checkHandleAccess<std::int16_t>(rng, "int16");
    checkHandleAccess<std::uint32_t>(rng, "uint32");
    checkHandleAccess<float>(rng, "float");
    checkHandleAccess<std::int64_t>(rng, "int64");
}

// What may change on a bound handle after its binding, a byte-wide field
// each: a conversion given later converts, an image the master unbinds
// fails with its text, a handle whose driver was taken away fails with its
// own.
TEST(BoundHandle, ConversionImageAndDriverAreTakenAsTheyAreNow) {
    std::uint8_t in[4] = {0x21, 0, 0, 0};
    std::uint8_t out[4] = {};
    ECDataMap map;
    map.insert("a.in", 0, 8, reinterpret_cast<char*>(in), false);
    map.insert("a.out", 8, 8, reinterpret_cast<char*>(out), true);
    BusDataDriver<DataMapBase> driver(&map);
    TypeTemplate<std::uint8_t, std::uint8_t, false> input;
    TypeTemplate<std::uint8_t, std::uint8_t, true> output;
    input.bind("a.in", &driver);
    output.bind("a.out", &driver);

    input.conversion = [](std::uint8_t raw) { return static_cast<std::uint8_t>(raw + 1); };
    output.conversion = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 2); };
    std::uint8_t r = 0;
    input(r);
    EXPECT_EQ(r, 0x22);
    output = 0x10;
    EXPECT_EQ(out[1], 0x20);
    output(r);  // an output reads back its raw bits
    EXPECT_EQ(r, 0x20);
    input.conversion = nullptr;
    output.conversion = nullptr;

    map.find("a.in")->buffer = nullptr;
    map.find("a.out")->buffer = nullptr;
    for (int k = 0; k < 2; ++k) {
        try {
            if (k == 0) input(r);
            else output = 1;
            ADD_FAILURE() << k;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), busdata::kNullImage) << k;
        }
    }
    map.find("a.in")->buffer = reinterpret_cast<char*>(in);
    map.find("a.out")->buffer = reinterpret_cast<char*>(out);

    input.driver = nullptr;
    output.driver = nullptr;
    for (int k = 0; k < 2; ++k) {
        try {
            if (k == 0) input(r);
            else output = 1;
            ADD_FAILURE() << k;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), k == 0 ? "BusDataDriver address is NULL:a.in" : "BusDataDriver address is NULL:a.out");
        }
    }
}

TEST_F(DriverFixture, FlagsStoredAsBytesReadAsZeroOrOne) {
    add("flagByte", 8, 8);  // 0x3C: several bits set
    add("flagClear", 64, 8);
    bool flag = false;
    driver.getRawDataByName("flagByte", flag);
    EXPECT_TRUE(flag);
    driver.getRawDataByName("flagClear", flag);
    EXPECT_FALSE(flag);
    TypeTemplate<bool, bool, false> handle;
    handle.driver = &driver;
    handle.name = "flagByte";
    bool read = false;
    handle(read);
    EXPECT_EQ(static_cast<int>(*reinterpret_cast<unsigned char*>(&read)), 1);
}

TEST_F(DriverFixture, NoSignExtensionAndNoByteSwap) {
    add("torq", 0, 16);
    add("mode", 16, 8);
    in[0] = 0x38;
    in[1] = 0xFF;
    in[2] = 0xF8;
    std::int16_t t = 0;
    driver.getRawDataByName("torq", t);
    EXPECT_EQ(t, -200);
    std::int8_t m = 0;
    driver.getRawDataByName("mode", m);
    EXPECT_EQ(m, -8);
    std::int32_t wide = 0;  // narrower field: the value's upper bytes stay as they were
    driver.getRawDataByName("mode", wide);
    EXPECT_EQ(wide, 0xF8);
}

// A variable wider than its value must not write past the value (the
// sanitizer build reports any overrun) nor past its bits in the image.
TEST_F(DriverFixture, WidthIsCutToTheValue) {
    add("wide", 0, 64);
    add("wideOut", 8, 64, true);
    std::uint8_t small = 0;
    driver.getRawDataByName("wide", small);
    EXPECT_EQ(small, 0xA5);
    driver.setRawDataByName("wideOut", std::uint8_t{0x77});
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x77);
    EXPECT_EQ(out[2], 0);
}

TEST_F(DriverFixture, NullImagesAndSourcesThrowTheirTexts) {
    map.insert("nobuffer", 0, 8, nullptr, true);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    std::uint8_t byte = 0;
    const Case cases[] = {
        {"write to a null image", [&] { driver.setRawDataByName("nobuffer", std::uint8_t{1}); },
         "Get raw data error! the address is NULL."},
        {"read from a null image", [&] { driver.getRawDataByName("nobuffer", byte); },
         "Get raw data error! the address is NULL."},
        {"getMemory without image", [&] { driver.getMemory(&byte, nullptr, 0, 8); },
         "Get raw data error! the address is NULL."},
        {"doMemoryCopy without source", [&] { driver.doMemoryCopy(out, nullptr, 0, 8); },
         "Memory copy error! the address is NULL."},
        {"doMemoryCopy without image", [&] { driver.doMemoryCopy(nullptr, &byte, 0, 8); },
         "Get raw data error! the address is NULL."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST_F(DriverFixture, ZeroCountCopiesNothing) {
    std::uint8_t value = 0x5A;
    driver.getMemory(&value, in, 3, 0);
    driver.getMemory(&value, in, 8, 0);
    EXPECT_EQ(value, 0x5A);
    driver.doMemoryCopy(out, &value, 5, 0);
    for (auto o : out) EXPECT_EQ(o, 0);
}

TEST(BusDataDriverNoMapTest, ReadsGiveZeroAndWritesAreDropped) {
    BusDataDriver<DataMapBase> d(nullptr);
    std::uint32_t v = 77;
    d.getRawDataByName("x", v);
    EXPECT_EQ(v, 0u);
    EXPECT_NO_THROW(d.setRawDataByName("x", std::uint32_t{5}));

    TypeTemplate<std::int16_t, std::int16_t, false> in;
    in.driver = &d;
    in.name = "x";
    std::int16_t r = 9;
    in(r);
    EXPECT_EQ(r, 0);
    in.conversion = [](std::int16_t raw) { return static_cast<std::int16_t>(raw + 3); };
    in(r);
    EXPECT_EQ(r, 3);  // the conversion of 0
    TypeTemplate<std::int16_t, std::int16_t, true> outVar;
    outVar.driver = &d;
    EXPECT_NO_THROW(outVar = 4);
}

TEST_F(DriverFixture, HandlesReadWriteConvertAndNeedADriver) {
    add("pos", 32, 32, true);
    TypeTemplate<std::int32_t, std::int32_t, true> target;
    target.name = "pos";
    try {
        target = 1;
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:pos");
    }
    target.driver = &driver;
    target = -2;
    EXPECT_EQ(out[4], 0xFE);
    EXPECT_EQ(out[7], 0xFF);
    target.conversion = [](std::int32_t v) { return v * 10; };
    target = 7;
    EXPECT_EQ(out[4], 70);

    TypeTemplate<bool, bool, false> flag;
    try {
        bool b;
        flag(b);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:");
    }
}

TEST_F(DriverFixture, UnmappedNamesHoldNoBits) {
    TypeTemplate<std::uint8_t, std::uint8_t, true> a;
    TypeTemplate<std::uint8_t, std::uint8_t, false> b;
    a.driver = b.driver = &driver;
    a.name = "ioboard.digital_outputs_1noMap";
    b.name = "something.elsenoMap";
    a = 0xFF;  // dropped: an unmapped output has nowhere to go
    std::uint8_t r = 0x5A;
    b(r);
    EXPECT_EQ(r, 0);  // an unmapped input reads zero, not another name's output
    std::uint8_t back = 0x5A;
    a(back);
    EXPECT_EQ(back, 0);
}

// Counts the lookups by name and passes them on.
class CountingMap : public ECDataMap {
public:
    void getDataInfobyName(const std::string& name, int& bitOffset, int& bitSize, char** buffer) const override {
        ++lookups;
        ECDataMap::getDataInfobyName(name, bitOffset, bitSize, buffer);
    }
    mutable int lookups = 0;
};

// A bound handle reads and writes through the entry resolved at binding:
// the cycles look no name up, the values are those the named accesses
// give, and the master's rebinding of the images reaches the handle.
TEST(BoundHandle, ReadsAndWritesWithoutLookingItsNameUp) {
    CountingMap map;
    BusDataDriver<DataMapBase> driver(&map);
    std::uint8_t in[8] = {0x34, 0x12, 0xF8, 0, 0, 0, 0, 0};
    std::uint8_t out[8] = {};
    std::uint8_t otherIn[8] = {0x78, 0x56, 0, 0, 0, 0, 0, 0};
    map.insert("E1.actualPos", 0, 16, reinterpret_cast<char*>(in), false);
    map.insert("E1.mode", 20, 4, reinterpret_cast<char*>(in), false);
    map.insert("E1.targetPos", 8, 16, reinterpret_cast<char*>(out), true);

    TypeTemplate<std::uint16_t, std::uint16_t, false> actual;
    TypeTemplate<std::uint8_t, std::uint8_t, false> mode;
    TypeTemplate<std::uint16_t, std::uint16_t, true> target;
    TypeTemplate<std::uint8_t, std::uint8_t, true> unmapped;
    actual.bind("E1.actualPos", &driver);
    mode.bind("E1.mode", &driver);
    target.bind("E1.targetPos", &driver);
    unmapped.bind("E1.digitalOutputsnoMap", &driver);
    map.lookups = 0;

    std::uint16_t a = 0;
    actual(a);
    EXPECT_EQ(a, 0x1234);
    std::uint8_t m = 0;
    mode(m);
    EXPECT_EQ(m, 0x0F);  // bits 20-23: the high nibble of 0xF8
    target = 0xBEEF;
    EXPECT_EQ(out[1], 0xEF);
    EXPECT_EQ(out[2], 0xBE);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(map.lookups, 0);

    // The input image moves (the master binds the stack's images).
    map.find("E1.actualPos")->buffer = reinterpret_cast<char*>(otherIn);
    actual(a);
    EXPECT_EQ(a, 0x5678);
    EXPECT_EQ(map.lookups, 0);

    // A name the map does not hold goes by name to the scratch field.
    unmapped = 0xFF;
    std::uint8_t back = 0x5A;
    unmapped(back);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(map.lookups, 2);
}

// A driver given another map since the binding is asked by name, in the
// map it has now.
TEST(BoundHandle, FollowsItsDriverToAnotherMap) {
    auto first = std::make_unique<ECDataMap>();
    ECDataMap second;
    std::uint8_t a[4] = {0x11, 0, 0, 0};
    std::uint8_t b[4] = {0x22, 0, 0, 0};
    first->insert("v", 0, 8, reinterpret_cast<char*>(a), false);
    second.insert("v", 0, 8, reinterpret_cast<char*>(b), false);
    BusDataDriver<DataMapBase> driver(first.get());
    TypeTemplate<std::uint8_t, std::uint8_t, false> handle;
    handle.bind("v", &driver);
    std::uint8_t r = 0;
    handle(r);
    EXPECT_EQ(r, 0x11);
    driver = BusDataDriver<DataMapBase>(&second);
    first.reset();
    handle(r);
    EXPECT_EQ(r, 0x22);
}

}  // namespace
