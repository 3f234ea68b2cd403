/*
 * Tests the force-sensor classes and the generic I/O slave against a bus image built by Layout. A
 * layout describes the variables as rows, attach connects a slave to it, and init binds the
 * slave's variables by name; after that the tests pack raw bits into the input image and compare
 * what the slave reports. Integer sensors must convert to float, and the float sensor must pass
 * its bits through unchanged. The layout's recorder logs which variables are accessed, which lets
 * a test prove that the bus was not touched.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BoardLayout.h"
#include "busdevice/image/ATIForceSensor.h"
#include "busdevice/image/CommonSlave.h"
#include "busdevice/image/NBITForceSensor.h"
#include "busdevice/image/SensorBaseReal.h"

using namespace v::busdevice;
using boardtest::Kind;
using boardtest::Layout;
using boardtest::Row;

namespace {

// This order is the contract: index k here matches forceTorque[k], pdoValue[k] and sensorValue[k]
// in the tests below.
const char* const kAxes[] = {"Fx", "Fy", "Fz", "Tx", "Ty", "Tz"};

std::vector<Row> sensorRows(Kind kind) {
    std::vector<Row> rows;
    // A count of 0 gives one variable with the bare item name, such as B.Fx; a positive count, as
    // in the CommonSlave test, gives numbered names.
    for (const char* a : kAxes) rows.push_back({a, 0, kind, false});
    return rows;
}

template <class Sensor>
std::vector<std::string> sensorNames(const Sensor& s) {
    std::vector<std::string> names;
    for (const auto& h : s.forceTorque) names.push_back(h.name);
    return names;
}

// Comparing bits is stricter than comparing floats: -0 equals +0 as a value, and a NaN does not
// even equal itself. Copying with memcpy avoids the undefined behaviour of reading a float through
// an integer pointer.
std::uint32_t bitsOfFloat(float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

TEST(SensorBinding, SixAxesInOrderUnderTheDeviceName) {
    struct Case {
        const char* label;
        NameMapDriver::DeviceType type;
        std::function<std::unique_ptr<SensorBase>(const std::string&)> make;
        Kind kind;
    };
    const Case cases[] = {
        {"ATI", NameMapDriver::ATIForceSensorType,
         [](const std::string& n) { return std::make_unique<ATIForceSensor>(0, n); }, Kind::I32},
        {"NBIT", NameMapDriver::NBITForceSensorType,
         [](const std::string& n) { return std::make_unique<NBITForceSensor>(0, n); }, Kind::I32},
        {"float", NameMapDriver::SensorBaseRealType,
         [](const std::string& n) { return std::make_unique<SensorBaseReal>(0, n); }, Kind::F32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Layout l("endsensor", c.type, sensorRows(c.kind), 0, 0, {"Tz"});
        auto s = c.make("endsensor");
        EXPECT_EQ(s->getEcSlaveType(), c.type);
        l.attach(*s);
        s->init();
        std::vector<std::string> names;
        // The integer and real sensors keep their variables in different classes, so the names are
        // collected through whichever cast succeeds. If neither did, the list would stay empty and
        // the comparison below would fail.
        if (auto* i = dynamic_cast<SensorBaseInt*>(s.get())) names = sensorNames(*i);
        if (auto* r = dynamic_cast<SensorBaseReal*>(s.get())) names = sensorNames(*r);
        const std::vector<std::string> expected = {"B.Fx", "B.Fy", "B.Fz", "B.Tx", "B.Ty", "endsensor.TznoMap"};
        EXPECT_EQ(names, expected);
    }
}

// The six axes each carry one case, so a mixed-up order shows as well.
TEST(SensorValues, IntegersBecomeTheNearestFloat) {
    struct Case {
        const char* label;
        std::int32_t raw;
        float expected;
    };
    // Between 2^24 and 2^25 adjacent floats are 2 apart, so odd integers lie exactly halfway and
    // go to the neighbour with the even significand: 16777217 to 16777216, 16777219 to 16777220.
    // Just below 2^31 the spacing is 128, so INT32_MAX rounds up.
    const Case cases[] = {
        {"negative force", -1500, -1500.0f},
        {"2^24 + 1 rounds down to 2^24", 16777217, 16777216.0f},
        {"2^24 + 3 rounds to the even neighbour above", 16777219, 16777220.0f},
        {"most negative", INT32_MIN, -2147483648.0f},
        {"most positive rounds up to 2^31", INT32_MAX, 2147483648.0f},
        {"small torque", 7, 7.0f},
    };
    // The inputs start at bit 3, so no axis is byte-aligned: Fx covers bits 3 to 34 and Fy starts
    // at 35. The packing loop has to use the same offset.
    Layout l("endsensor", NameMapDriver::ATIForceSensorType, sensorRows(Kind::I32), 3, 0);
    ATIForceSensor s(0, "endsensor");
    l.attach(s);
    s.init();
    for (int k = 0; k < 6; ++k)
        boardtest::pack(l.in, 3 + 32 * k, 32, static_cast<std::uint32_t>(cases[k].raw));
    const float* v = s.getSensorRawValue();
    // The returned pointer is the sensor's own array, so a later read changes the values an
    // earlier caller still points at.
    EXPECT_EQ(v, s.sensorValue);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(s.pdoValue[k], cases[k].raw) << cases[k].label;
        EXPECT_EQ(bitsOfFloat(v[k]), bitsOfFloat(cases[k].expected)) << cases[k].label;
    }
}

TEST(SensorValues, FloatsPassBitForBit) {
    const std::uint32_t raw[] = {0x80000000u,   // -0
                                 0x00000001u,   // smallest subnormal
                                 0x7F7FFFFFu,   // largest finite
                                 0x3FC00000u,   // 1.5
                                 0xC2F68000u,   // -123.25
                                 0x7FC00123u};  // quiet NaN with a payload
    Layout l("basesensor", NameMapDriver::SensorBaseRealType, sensorRows(Kind::F32), 0, 0);
    SensorBaseReal s(0, "basesensor");
    l.attach(s);
    s.init();
    for (int k = 0; k < 6; ++k) boardtest::pack(l.in, 32 * k, 32, raw[k]);
    const float* v = s.getSensorRawValue();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(bitsOfFloat(v[k]), raw[k]) << kAxes[k];
    EXPECT_EQ(v[3], 1.5f);
    EXPECT_EQ(v[4], -123.25f);
}

TEST(SensorValues, UnboundSensorReturnsZerosAndNeverReadsTheBus) {
    Layout l("endsensor", NameMapDriver::NBITForceSensorType, sensorRows(Kind::I32), 0, 0);
    l.nameMap->setGlobalSimMode(true);
    NBITForceSensor s(0, "endsensor");
    l.attach(s);
    s.init();
    // A non-zero fill makes a stray read visible, because the expected result is all zeros. The
    // access log is cleared next so that it covers only the calls below.
    std::memset(l.in, 0x5A, sizeof(l.in));
    l.recorder->accessed.clear();
    for (int i = 0; i < 3; ++i) {
        const float* v = s.getSensorRawValue();
        for (int k = 0; k < 6; ++k) EXPECT_EQ(v[k], 0.0f);
    }
    s.setPdoOutputs();
    EXPECT_TRUE(l.recorder->accessed.empty());
}

TEST(SensorValues, ReadBeforeBindingThrowsAndKeepsTheLastValues) {
    Layout l("endsensor", NameMapDriver::ATIForceSensorType, sensorRows(Kind::I32), 0, 0);
    ATIForceSensor s(0, "endsensor");
    l.attach(s);
    // Only attach has run, not init. The marker value shows that the throwing read leaves the
    // previous result in place.
    s.sensorValue[2] = 42.0f;
    try {
        s.getSensorRawValue();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:");
    }
    EXPECT_EQ(s.sensorValue[2], 42.0f);
}

TEST(SensorValues, ReadingAllocatesNothing) {
    Layout li("endsensor", NameMapDriver::ATIForceSensorType, sensorRows(Kind::I32), 0, 0);
    Layout lr("basesensor", NameMapDriver::SensorBaseRealType, sensorRows(Kind::F32), 0, 0);
    ATIForceSensor end(0, "endsensor");
    SensorBaseReal base(0, "basesensor");
    li.attach(end);
    lr.attach(base);
    end.init();
    base.init();
    // Logging accessed names can allocate, so it is switched off before the counting scope opens;
    // setup and binding are also finished by then.
    li.recorder->recording = false;
    lr.recorder->recording = false;
    brix::test::ThreadAllocScope scope;
    float sum = 0.0f;
    for (int cycle = 0; cycle < 10; ++cycle) sum += end.getSensorRawValue()[2] + base.getSensorRawValue()[5];
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(sum, 0.0f);
}

TEST(CommonSlaveBinding, SixtyFourInputsThenSixtyFourOutputsNumberedFromOne) {
    // The gaps sit inside the inputs, at their end and at the start of the outputs, so an
    // off-by-one in numbering shows up. Array index i carries number i + 1: input_data[4] is
    // input_data_5.
    const std::vector<std::string> unmapped = {"input_data_5", "input_data_64", "output_data_1"};
    Layout l("io7", NameMapDriver::CommonSlaveType,
             {{"input_data_", 64, Kind::U32, false}, {"output_data_", 64, Kind::U32, true}}, 0, 0, unmapped);
    CommonSlave s(0, "io7");
    EXPECT_EQ(s.getEcSlaveType(), NameMapDriver::CommonSlaveType);
    l.attach(s);
    s.init();
    boardtest::expectBindings(s, l, unmapped);
    EXPECT_EQ(s.input_data[4].name, "io7.input_data_5noMap");
    EXPECT_EQ(s.input_data[63].name, "io7.input_data_64noMap");
    EXPECT_EQ(s.output_data[0].name, "io7.output_data_1noMap");
    EXPECT_EQ(s.output_data[63].name, "B.output_data_64");
}

}  // namespace
