/*
 * Runs the drive classes against a hand-made process image and checks the exact bytes, names and
 * errors that result. The fixture writes a name map, lays the variables out in two byte arrays and
 * gives each drive a driver over them; tests put bytes into the input array, call getPdoInputs or
 * setPdoOutputs, and look at the record or the output array. Access is tried both by name and
 * through entries resolved at binding. The map's resolving flag selects between them, so it has to
 * be set before a drive is made.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "TempDir.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/Axis402.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/EAxis_402.h"

using namespace v::busdevice;

namespace {

// Records the order of the named accesses.
class RecordingMap : public ECDataMap {
public:
    void getDataInfobyName(const std::string& name, int& bitOffset, int& bitSize, char** buffer) const override {
        // Recording is off by default, because the push_back allocates and would disturb the
        // allocation test.
        if (recording) accessed.push_back(name);
        ECDataMap::getDataInfobyName(name, bitOffset, bitSize, buffer);
    }
    // Every access is to be seen by name: the handles resolve nothing,
    // unless the test asks for resolved entries.
    const DataInfo* resolve(const std::string& name) const override { return resolving ? find(name) : nullptr; }
    bool recording = false;
    bool resolving = false;
    mutable std::vector<std::string> accessed;
};

// One drive variable in the test image. The byte offset counts within the input or the output
// array, so an input and an output may have the same offset without overlapping.
struct Slot {
    const char* item;
    int byte;
    int bits;
    bool output;
};

// A hand-made layout: every drive variable at a byte offset of its own, some
// of them odd.
const Slot kLayout[] = {
    {"actualPos", 0, 32, false},      {"actualVel", 4, 32, false},      {"actualTorq", 8, 16, false},
    {"auxiliaryPos", 10, 32, false},  {"auxiliaryVel", 14, 32, false},  {"auxiliaryTorq", 18, 16, false},
    {"actualMode", 20, 8, false},     {"statusWord", 21, 16, false},    {"digitalInputs", 23, 32, false},
    {"errorcode", 27, 32, false},     {"targetPos", 0, 32, true},       {"targetVel", 4, 32, true},
    {"targetTorq", 8, 16, true},      {"targetMode", 10, 8, true},      {"controlWord", 11, 16, true},
    {"digitalOutputs", 13, 16, true}, {"safetyBoardState", 15, 8, true}, {"torqueBand", 16, 32, true},
};

class DriveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xml = "<DeviceDescription>";
        // Both devices map to the same E1 names and therefore share the same image bytes; a test
        // may use either one.
        for (const char* dev : {"axis1", "axis2"}) {
            xml += std::string("<Device name=\"") + dev + "\" link=\"true\" type=\"3\">";
            for (const Slot& s : kLayout)
                xml += std::string("<item name=\"") + s.item + "\" map=\"E1." + s.item + "\"/>";
            xml += "</Device>";
        }
        // This device has no link and no items, so its variables have no translation in the name
        // map.
        xml += "<Device name=\"free\" type=\"3\"/></DeviceDescription>";
        ASSERT_TRUE(brix::test::writeText(dir.file("name_map.xml"), xml));
        names.parseNameMap();
        // The map takes bit offsets: statusWord at byte 21 is entered at bit 168.
        for (const Slot& s : kLayout)
            map.insert(std::string("E1.") + s.item, s.byte * 8, s.bits, reinterpret_cast<char*>(s.output ? out : in),
                       s.output);
    }
    // Makes a drive attached to the fixture's driver and name map. The driver is set before init,
    // since init binds the handles to it. Passing init as false gives a drive whose handles are
    // still unbound.
    template <class D>
    std::unique_ptr<D> make(const std::string& name, bool init = true) {
        auto d = std::make_unique<D>(NameMapDriver::AxisType, name, 0);
        d->setBusDriver(&driver, &names);
        if (init) d->init();
        return d;
    }
    // Copies bytes into the input image as they lie on the bus, lowest byte first. The caller
    // keeps byte plus the list length within the 64 bytes.
    void put(int byte, std::initializer_list<std::uint8_t> bytes) { std::memcpy(in + byte, bytes.begin(), bytes.size()); }

    // Declaration order matters: names takes its path from dir, and driver takes the address of
    // map. The XML file does not exist yet when names is constructed; SetUp writes it before
    // parsing.
    brix::test::TempDir dir{"drive"};
    NameMapDriver names{dir.file("name_map.xml"), nullptr};
    RecordingMap map;
    BusDataDriver<DataMapBase> driver{&map};
    std::uint8_t in[64] = {};
    std::uint8_t out[64] = {};
};

// By name and through resolved entries alike.
TEST_F(DriveFixture, InputsReadRawFromTheImage) {
    for (bool resolving : {false, true}) {
        SCOPED_TRACE(resolving ? "resolved" : "by name");
        map.resolving = resolving;
        auto d = make<Axis>("axis1");
        put(0, {0x78, 0x56, 0x34, 0x12});
        put(4, {0xFE, 0xFF, 0xFF, 0xFF});
        put(8, {0x38, 0xFF});  // -200
        // Only the top and bottom bits are set, which would show swapped bytes or a lost sign bit.
        put(10, {0x01, 0x00, 0x00, 0x80});
        put(14, {0x10, 0x27, 0x00, 0x00});
        put(18, {0x00, 0x80});
        put(20, {0xF8});        // -8
        // 0x8237 has its top bit set and must stay positive, as the status word is unsigned.
        put(21, {0x37, 0x82});  // 33335
        put(23, {0x01, 0x00, 0x01, 0x00});
        put(27, {0x00, 0x00, 0x00, 0x40});
        const Axis402::pdoInputs r = d->getPdoInputs();
        EXPECT_EQ(r.actualPos, 0x12345678);
        EXPECT_EQ(r.actualVel, -2);
        EXPECT_EQ(r.actualTorq, -200);
        EXPECT_EQ(r.auxiliaryPos, static_cast<std::int32_t>(0x80000001u));
        EXPECT_EQ(r.auxiliaryVel, 10000);
        EXPECT_EQ(r.auxiliaryTorq, -32768);
        EXPECT_EQ(r.actualMode, -8);
        EXPECT_EQ(r.statusWord, 33335);
        EXPECT_EQ(r.digitalInputs, 0x00010001u);
        EXPECT_EQ(r.errorcode, 0x40000000u);
    }
}

// Negative and many-byte values show both sign and byte order: -1000 is 0xFFFFFC18 and lands as 18
// FC FF FF.
TEST_F(DriveFixture, OutputsWriteRawToTheImage) {
    for (bool resolving : {false, true}) {
        SCOPED_TRACE(resolving ? "resolved" : "by name");
        map.resolving = resolving;
        // Cleared for each pass, so the second cannot succeed on bytes the first one left.
        std::memset(out, 0, sizeof(out));
        auto d = make<EAxis_402>("axis2");
        Axis402::pdoOutputs o;
        o.targetPos = -1000;
        o.targetVel = 0x01020304;
        o.targetTorq = -200;
        o.targetMode = 8;
        o.controlWord = 0x000F;
        o.digitalOutputs = 0x8001;
        d->setPdoOutputs(o);
        // The last two zeros are the state byte and the first byte of the torque band, which
        // EAxis_402 does not write.
        const std::uint8_t expected[] = {0x18, 0xFC, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x38,
                                         0xFF, 0x08, 0x0F, 0x00, 0x01, 0x80, 0x00, 0x00};
        for (std::size_t i = 0; i < sizeof(expected); ++i) EXPECT_EQ(out[i], expected[i]) << "byte " << i;
    }
}

// The drive copies the bytes of its resolved variables itself, through the
// entries its binding found: the master's rebinding of the image buffers
// reaches it, an unbound buffer is reported as the handles report it, and
// once its driver has another map it goes by name in that map.
TEST_F(DriveFixture, ResolvedEntriesFollowTheBuffersAndGiveWayToAnotherMap) {
    map.resolving = true;
    auto d = make<Axis>("axis1");
    put(0, {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(d->getPdoInputs().actualPos, 0x04030201);

    std::uint8_t in2[64] = {};
    std::uint8_t out2[64] = {};
    // Changes the buffer pointer inside the existing entries, so a drive that holds on to an entry
    // sees the new image without being bound again.
    for (auto& entry : map.entries()) entry.second->buffer = reinterpret_cast<char*>(entry.second->isOutput ? out2 : in2);
    const std::uint8_t pos2[] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(in2, pos2, sizeof pos2);
    in2[21] = 0x37;  // status word, low byte
    const Axis402::pdoInputs r = d->getPdoInputs();
    EXPECT_EQ(r.actualPos, 0x44332211);
    EXPECT_EQ(r.statusWord, 0x0037);
    Axis402::pdoOutputs o;
    o.targetPos = 0x0A0B0C0D;
    o.controlWord = 0x000F;
    d->setPdoOutputs(o);
    EXPECT_EQ(out2[0], 0x0D);
    EXPECT_EQ(out2[3], 0x0A);
    EXPECT_EQ(out2[11], 0x0F);
    for (auto b : out) EXPECT_EQ(b, 0) << "the old output image is left alone";

    for (auto& entry : map.entries()) entry.second->buffer = nullptr;
    // Step 0 tries the read and step 1 the write; both have to report the missing buffer with the
    // same text.
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0) d->getPdoInputs();
            else d->setPdoOutputs(o);
            FAIL() << "step " << step;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Get raw data error! the address is NULL.") << "step " << step;
        }
    }

    // Another map, the same names, other places; the first map's buffers
    // bound again, so that its entries would still give values.
    for (auto& entry : map.entries()) entry.second->buffer = reinterpret_cast<char*>(entry.second->isOutput ? out : in);
    ASSERT_EQ(d->getPdoInputs().actualPos, 0x04030201);
    ECDataMap other;
    std::uint8_t in3[64] = {};
    std::uint8_t out3[64] = {};
    // Every variable moves up by one byte, so an access at an old offset would give a different
    // value.
    for (const Slot& s : kLayout)
        other.insert(std::string("E1.") + s.item, (s.byte + 1) * 8, s.bits, reinterpret_cast<char*>(s.output ? out3 : in3),
                     s.output);
    // Assigned in place: the drive holds the address of this driver object, so it meets the new
    // map without another setBusDriver call.
    driver = BusDataDriver<DataMapBase>(&other);
    const std::uint8_t pos3[] = {0x55, 0x66, 0x77, 0x08};
    std::memcpy(in3 + 1, pos3, sizeof pos3);
    EXPECT_EQ(d->getPdoInputs().actualPos, 0x08776655);
    d->setPdoOutputs(o);
    EXPECT_EQ(out3[1], 0x0D);
    EXPECT_EQ(out3[4], 0x0A);
    EXPECT_EQ(out3[12], 0x0F);
    EXPECT_EQ(out[0], 0) << "nothing written through the first map";
}

// One named access per variable, in the order of the record, with the
// device name and the suffix composed and translated by the name map.
TEST_F(DriveFixture, AccessOrderAndComposedNamesPerClass) {
    // The drives are called through Axis402 pointers, so the two further writes of Axis and
    // AxisSafe also show that the derived behaviour is reached from the base.
    struct Case {
        const char* label;
        std::function<std::unique_ptr<Axis402>()> make;
        std::vector<std::string> writes;
    };
    const std::vector<std::string> six = {"E1.targetPos",  "E1.targetVel",   "E1.targetTorq",
                                          "E1.targetMode", "E1.controlWord", "E1.digitalOutputs"};
    std::vector<std::string> eight = six;
    eight.push_back("E1.safetyBoardState");
    eight.push_back("E1.torqueBand");
    const Case cases[] = {
        {"Axis402", [&] { return make<Axis402>("axis1"); }, six},
        {"EAxis_402", [&] { return make<EAxis_402>("axis1"); }, six},
        {"Axis", [&] { return make<Axis>("axis1"); }, eight},
        {"AxisSafe", [&] { return make<AxisSafe>("axis1"); }, eight},
    };
    const std::vector<std::string> reads = {"E1.actualPos",     "E1.actualVel",    "E1.actualTorq", "E1.auxiliaryPos",
                                            "E1.auxiliaryVel",  "E1.auxiliaryTorq", "E1.actualMode", "E1.statusWord",
                                            "E1.digitalInputs", "E1.errorcode"};
    for (const auto& c : cases) {
        auto d = c.make();
        map.accessed.clear();
        // Switched on after the drive is made, so only the cyclic accesses are listed and nothing
        // from construction or binding.
        map.recording = true;
        d->getPdoInputs();
        EXPECT_EQ(map.accessed, reads) << c.label;
        map.accessed.clear();
        d->setPdoOutputs({});
        EXPECT_EQ(map.accessed, c.writes) << c.label;
        map.recording = false;
    }
}

// Binding alternates between targets and actual values, unlike the cyclic access order. A name the
// map does not know keeps its composed form with "noMap" added, as in "free.targetPosnoMap".
TEST_F(DriveFixture, BindingOrderAndUnmappedNames) {
    auto d = make<Axis402>("free");
    const char* expected[] = {"targetPos",     "actualPos",      "targetVel",  "actualVel",    "targetTorq",
                              "actualTorq",    "targetMode",     "actualMode", "controlWord",  "statusWord",
                              "digitalInputs", "digitalOutputs", "errorcode",  "auxiliaryPos", "auxiliaryVel",
                              "auxiliaryTorq"};
    // An assertion rather than an expectation, because the loop below uses the index for both the
    // table and the drive.
    ASSERT_EQ(Axis402::kVariableCount, std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(d->variableName(i), std::string("free.") + expected[i] + "noMap");
}

// The setters only store their value; the next setPdoOutputs carries it to the image together with
// the set-points. The band packs two signed 16-bit limits, upper in the high half: 1000 and -1000
// give 0x03E8FC18, stored as 18 FC E8 03.
TEST_F(DriveFixture, TorqueBandAndStateByteFollowTheSetPoints) {
    auto axis = make<Axis>("axis1");
    const std::uint32_t band = (1000u << 16) | 0xFC18u;  // upper 1000, lower -1000
    axis->setTorqueBandPdo(band);
    axis->setSafetyBoardStatePdo(0x5A);
    EXPECT_EQ(axis->getTorqueBandPdo(), band);
    EXPECT_EQ(axis->getSafetyBoardStatePdo(), 0x5A);
    EXPECT_EQ(out[16], 0);  // nothing reaches the image before the next set-points
    axis->setPdoOutputs({});
    EXPECT_EQ(out[15], 0x5A);
    const std::uint8_t bandBytes[] = {0x18, 0xFC, 0xE8, 0x03};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[16 + i], bandBytes[i]);

    // Filled with ones so that the zero expected in byte 15 proves a write and not an untouched
    // byte.
    std::memset(out, 0xFF, sizeof(out));
    auto safe = make<AxisSafe>("axis2");
    safe->torqueBand = 0x00C8FF38u;  // upper 200, lower -200
    safe->setPdoOutputs({});
    EXPECT_EQ(out[15], 0);  // nothing assigns the state byte of a safe axis
    const std::uint8_t safeBytes[] = {0x38, 0xFF, 0xC8, 0x00};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[16 + i], safeBytes[i]);
}

// An unbound drive must work without a driver: reads return the zero record and writes stop short
// of the image.
TEST_F(DriveFixture, UnboundDriveKeepsZeroInputsAndOnlyRemembersOutputs) {
    auto d = std::make_unique<Axis>(NameMapDriver::AxisType, "free", 1);
    d->setBusDriver(nullptr, &names);
    d->init();
    ASSERT_FALSE(d->getDeviceBinding());
    // Non-zero everywhere, so a read that did reach the image would show up in the record.
    std::memset(in, 0x77, sizeof(in));
    for (int i = 0; i < 3; ++i) {
        const Axis402::pdoInputs r = d->getPdoInputs();
        EXPECT_EQ(r.actualPos, 0);
        EXPECT_EQ(r.statusWord, 0);
        EXPECT_EQ(r.errorcode, 0u);
    }
    Axis402::pdoOutputs o;
    o.targetPos = 5;
    d->setTorqueBandPdo(9);
    d->setPdoOutputs(o);
    for (auto b : out) EXPECT_EQ(b, 0);
}

// The drive counts as bound but its handles have neither driver nor name, so the message ends
// right after the colon.
TEST_F(DriveFixture, BoundDriveBeforeInitThrowsWithAnEmptyName) {
    auto d = make<Axis>("axis1", false);
    std::memset(in, 0x11, sizeof(in));
    try {
        d->getPdoInputs();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:");
    }
    try {
        d->setPdoOutputs({});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:");
    }
    // Once unbound, getPdoInputs returns the stored record without a bus access; its zeros show
    // that the failed read stored nothing from the 0x11 bytes.
    d->setDeviceBinding(false);  // shows the stored record
    const Axis402::pdoInputs r = d->getPdoInputs();
    EXPECT_EQ(r.actualPos, 0);
    EXPECT_EQ(r.errorcode, 0u);
}

// Covers both access paths, since either one may run in the real-time cycle.
TEST_F(DriveFixture, CyclicOperationsAllocateNothing) {
    map.resolving = true;  // the resolved drive; the safe one goes by name
    auto axis = make<Axis>("axis1");
    map.resolving = false;
    auto safe = make<AxisSafe>("axis2");
    Axis402::pdoOutputs o;
    // Opened after both drives exist, because making and binding them allocates.
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 100; ++cycle) {
        // The input image is zero, so the target grows by one per cycle and reaches 100; each
        // cycle thus writes a new value.
        o.targetPos += axis->getPdoInputs().actualPos + 1;
        axis->setPdoOutputs(o);
        safe->getPdoInputs();
        safe->setPdoOutputs(o);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
