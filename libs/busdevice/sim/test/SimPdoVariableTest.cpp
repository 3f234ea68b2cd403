#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/sim/SimPdoVariable.h"

using namespace v::busdevice;

// Named: a unity batch may put this file beside another test's helpers.
namespace sim_pdo_variable_test {

using U128 = unsigned __int128;

constexpr std::size_t kImageBytes = 16;

// The image read as one little-endian number, built byte by byte.
U128 asNumber(const std::uint8_t* img) {
    U128 v = 0;
    for (int i = static_cast<int>(kImageBytes) - 1; i >= 0; --i) v = (v << 8) | img[i];
    return v;
}

U128 maskOf(int bits) { return bits >= 128 ? ~U128(0) : ((U128(1) << bits) - 1); }

// One field of each direction at (offset, size), as a device model resolves
// it. An unread name map gives every key its "noMap" form, under which the
// data map holds the fields.
struct Field {
    Field(int offset, int size) {
        map.insert(std::string("dev.out") + NameMapDriver::kNoMapSuffix, offset, size, reinterpret_cast<char*>(out), true);
        map.insert(std::string("dev.in") + NameMapDriver::kNoMapSuffix, offset, size, reinterpret_cast<char*>(in), false);
        fromController = SimPdoVariable::resolve(names, map, "dev", ".out", SimPdoVariable::Direction::kFromController);
        toController = SimPdoVariable::resolve(names, map, "dev", ".in", SimPdoVariable::Direction::kToController);
    }
    NameMapDriver names{"", nullptr};
    ECDataMap map;
    std::uint8_t out[kImageBytes] = {};
    std::uint8_t in[kImageBytes] = {};
    SimPdoVariable fromController;
    SimPdoVariable toController;
};

// Reads and writes of a value of type T at every offset and at widths from
// one bit to a byte past the value: a read is the value's lowest
// min(width, its bits) bits of the image and zeros above them; a write
// replaces exactly those bits of the image. A field reaching past the image
// length given reads 0 and writes nothing.
template <class T>
void checkAccess(std::mt19937& rng, const char* type) {
    constexpr int kBits = static_cast<int>(sizeof(T) * 8);
    for (int offset = 0; offset <= 64; ++offset) {
        for (int size = 1; size <= kBits + 8; ++size) {
            Field f(offset, size);
            ASSERT_TRUE(f.fromController.resolved() && f.toController.resolved());
            for (auto& byte : f.out) byte = static_cast<std::uint8_t>(rng());
            for (auto& byte : f.in) byte = static_cast<std::uint8_t>(rng());
            const int copied = std::min(size, kBits);

            const U128 image = asNumber(f.out);
            const T got = f.fromController.get<T>(f.out, kImageBytes);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &got, sizeof(T));
            ASSERT_TRUE(U128(bits) == ((image >> offset) & maskOf(copied)))
                << type << " read offset " << offset << " size " << size;

            const U128 before = asNumber(f.in);
            const std::uint64_t raw = rng();
            T value{};
            std::memcpy(&value, &raw, sizeof(T));
            f.toController.set(f.in, kImageBytes, value);
            const U128 expected = (before & ~(maskOf(copied) << offset)) | ((U128(raw) & maskOf(copied)) << offset);
            ASSERT_TRUE(asNumber(f.in) == expected) << type << " write offset " << offset << " size " << size;

            // An image one byte short of the field's end.
            const std::size_t shortImage = static_cast<std::size_t>(offset + size + 7) / 8 - 1;
            const U128 untouched = asNumber(f.in);
            EXPECT_EQ(f.fromController.get<T>(f.out, shortImage), T{}) << type << " offset " << offset << " size " << size;
            f.toController.set(f.in, shortImage, value);
            ASSERT_TRUE(asNumber(f.in) == untouched) << type << " short write offset " << offset << " size " << size;
        }
    }
}

TEST(SimPdoVariable, ReadsAndWritesExactlyTheFieldsBitsForEveryValueType) {
    std::mt19937 rng(20261231);
    checkAccess<std::uint8_t>(rng, "uint8");
    checkAccess<std::int8_t>(rng, "int8");
    checkAccess<std::uint16_t>(rng, "uint16");
    checkAccess<std::int16_t>(rng, "int16");
    checkAccess<std::uint32_t>(rng, "uint32");
    checkAccess<std::int32_t>(rng, "int32");
    checkAccess<float>(rng, "float");
}

TEST(SimPdoVariable, UnresolvedAndWrongDirectionFieldsReadZeroAndDropWrites) {
    Field f(8, 16);
    const SimPdoVariable missing =
        SimPdoVariable::resolve(f.names, f.map, "dev", ".absent", SimPdoVariable::Direction::kFromController);
    // The device's own answer is no command it may read as one, and the
    // reverse.
    const SimPdoVariable crossed =
        SimPdoVariable::resolve(f.names, f.map, "dev", ".in", SimPdoVariable::Direction::kFromController);
    for (const SimPdoVariable& v : {missing, crossed}) {
        EXPECT_FALSE(v.resolved());
        std::fill(std::begin(f.in), std::end(f.in), 0xA5);
        EXPECT_EQ(v.get<std::uint16_t>(f.in, kImageBytes), 0u);
        v.set(f.in, kImageBytes, std::uint16_t{0x1234});
        for (std::uint8_t byte : f.in) EXPECT_EQ(byte, 0xA5);
    }
}

}  // namespace sim_pdo_variable_test
