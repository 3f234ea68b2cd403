// Force-sensor configuration document.
#include <gtest/gtest.h>

#include <string>

#include "FsTestSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SensorConfig.h"
#include "rapidjson/document.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::SensorConfig;
using Param = rc::control::ForceSensor::ForceSensorParam;

namespace {

// Returns void because ASSERT needs it. A syntax error leaves only this helper, so the calling
// test continues with c unchanged.
void parseInto(SensorConfig& c, const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << json;
    c.fromDom(doc);
}

// Joins n copies with commas and none at the ends: "0.0" and 3 give "0.0,0.0,0.0".
std::string repeat(const char* item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(item);
    return s;
}

// One set as written, every value 0.0 but the mass.
std::string zeroSet(const char* mass) {
    return std::string(R"({"mass":)") + mass + R"(,"transform_matrix":[)" + repeat("0.0", 36) +
           R"(],"zero_bias":[)" + repeat("0.0", 6) + R"(],"protection_force_torque":[)" + repeat("0.0", 6) +
           R"(],"filter_bandwidth":[)" + repeat("0.0", 6) + "]}";
}

// Every element differs from its neighbours and from the default 0, so an overwritten or misplaced
// one is recognised. The matrix counts row by row: (0,1) is 101, (1,0) is 106 and (5,5) is 135.
Param marked() {
    Param p;
    p.mass = 3;
    for (int k = 0; k < 36; ++k) p.transform_matrix(k / 6, k % 6) = 100 + k;
    for (int k = 0; k < 6; ++k) {
        p.zero_bias(k) = 10 + k;
        p.protection_force_torque(k) = 20 + k;
        p.filter_bandwidth(k) = 30 + k;
    }
    return p;
}

}  // namespace

// Compares the complete text, which fixes the member order, the array lengths and the 0.0 notation
// together.
TEST(SensorConfigTest, FreshDocumentWritesTwoZeroSets) {
    SensorConfig c;
    EXPECT_EQ(c.toString(),
              R"({"base_sensor_parameters":)" + zeroSet("0.0") + R"(,"end_sensor_parameters":)" + zeroSet("0.0") + "}");
}

TEST(SensorConfigTest, OnlyThePresentSetChanges) {
    SensorConfig c;
    c.baseSensorParam = marked();
    parseInto(c, R"({"end_sensor_parameters":{"mass":0.5}})");
    EXPECT_EQ(c.endSensorParam.mass, 0.5);
    EXPECT_EQ(c.baseSensorParam.mass, 3.0);
    EXPECT_EQ(c.baseSensorParam.transform_matrix(5, 5), 135.0);
    // The half written back keeps its fraction.
    EXPECT_NE(c.toString().find(R"("end_sensor_parameters":{"mass":0.5,)"), std::string::npos);

    // An empty object is valid input and changes neither set.
    SensorConfig same;
    same.baseSensorParam = marked();
    const std::string before = same.toString();
    parseInto(same, "{}");
    EXPECT_EQ(same.toString(), before);
}

// The mass is the exception: in a set that is present, a missing mass becomes 0, while missing
// arrays keep their old values.
TEST(SensorConfigTest, ASetWithoutMassZeroesTheMassOnly) {
    SensorConfig c;
    c.endSensorParam = marked();
    parseInto(c, R"({"end_sensor_parameters":{}})");
    EXPECT_EQ(c.endSensorParam.mass, 0.0);
    EXPECT_EQ(c.endSensorParam.zero_bias(5), 15.0);
    EXPECT_EQ(c.endSensorParam.filter_bandwidth(0), 30.0);
    EXPECT_EQ(c.endSensorParam.transform_matrix(0, 1), 101.0);
}

TEST(SensorConfigTest, MatrixIsReadRowByRowAsFarAsTheArrayGoes) {
    SensorConfig c;
    c.baseSensorParam = marked();
    // Six numbers fill exactly the first row. Reading by columns would put 2 into (1,0), which
    // must still hold 106.
    parseInto(c, R"({"base_sensor_parameters":{"transform_matrix":[1,2,3,4,5,6]}})");
    for (int j = 0; j < 6; ++j) EXPECT_EQ(c.baseSensorParam.transform_matrix(0, j), j + 1.0);
    EXPECT_EQ(c.baseSensorParam.transform_matrix(1, 0), 106.0);
    EXPECT_EQ(c.baseSensorParam.transform_matrix(5, 5), 135.0);

    std::string identity;
    // k / 6 is the row and k % 6 the column, so the ones fall on k = 0, 7, 14, 21, 28 and 35.
    for (int k = 0; k < 36; ++k) identity += std::string(k ? "," : "") + (k / 6 == k % 6 ? "1" : "0");
    parseInto(c, R"({"base_sensor_parameters":{"transform_matrix":[)" + identity + "]}}");
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) EXPECT_EQ(c.baseSensorParam.transform_matrix(i, j), i == j ? 1.0 : 0.0);
    }
}

// Rounding 0.1 to single precision and widening it again gives 0.10000000149011612. The bandwidth
// skips that step and stays 0.1, and the written text shows the same difference.
TEST(SensorConfigTest, SinglePrecisionExceptForTheBandwidth) {
    SensorConfig c;
    parseInto(c, R"({"base_sensor_parameters":{"mass":2},)"
                 R"("end_sensor_parameters":{"mass":0.1,"transform_matrix":[0.1],"zero_bias":[0.1],)"
                 R"("protection_force_torque":[0.1],"filter_bandwidth":[0.1]}})");
    EXPECT_EQ(c.baseSensorParam.mass, 2.0);
    EXPECT_EQ(c.endSensorParam.mass, 0.10000000149011612);
    EXPECT_EQ(c.endSensorParam.transform_matrix(0, 0), 0.10000000149011612);
    EXPECT_EQ(c.endSensorParam.zero_bias(0), 0.10000000149011612);
    EXPECT_EQ(c.endSensorParam.protection_force_torque(0), 0.10000000149011612);
    EXPECT_EQ(c.endSensorParam.filter_bandwidth(0), 0.1);
    const std::string text = c.toString();
    EXPECT_NE(text.find(R"("mass":0.10000000149011612,"transform_matrix":[0.10000000149011612,)"), std::string::npos);
    EXPECT_NE(text.find(R"("filter_bandwidth":[0.1,0.0,)"), std::string::npos);
}

// Nothing here throws, unlike in the safety document. Array elements are judged one by one: text,
// null and numbers beyond the single precision range of about 3.4e38 leave their element alone,
// and the 5 after them still lands at index 4.
TEST(SensorConfigTest, ExtraElementsAndValuesOfOtherKindsAreIgnored) {
    SensorConfig c;
    c.endSensorParam = marked();
    parseInto(c, R"({"base_sensor_parameters":[1],"end_sensor_parameters":{"mass":"1",)"
                 R"("zero_bias":[1,2,3,4,5,6,7,8],"protection_force_torque":["a",null,1e39,-1e39,5],)"
                 R"("filter_bandwidth":{"0":1},"transform_matrix":[)" +
                     repeat("2", 40) + "]}}");
    EXPECT_EQ(c.baseSensorParam.mass, 0.0);
    // A mass given as text counts like a missing one and reads 0, not the earlier 3.
    EXPECT_EQ(c.endSensorParam.mass, 0.0);
    EXPECT_EQ(c.endSensorParam.zero_bias(5), 6.0);
    EXPECT_EQ(c.endSensorParam.protection_force_torque(0), 20.0);
    EXPECT_EQ(c.endSensorParam.protection_force_torque(2), 22.0);  // beyond single precision
    EXPECT_EQ(c.endSensorParam.protection_force_torque(3), 23.0);
    EXPECT_EQ(c.endSensorParam.protection_force_torque(4), 5.0);
    EXPECT_EQ(c.endSensorParam.filter_bandwidth(0), 30.0);
    EXPECT_EQ(c.endSensorParam.transform_matrix(5, 5), 2.0);
    // Whatever came in, the document still writes valid JSON.
    rapidjson::Document doc;
    doc.Parse(c.toString().c_str());
    EXPECT_FALSE(doc.HasParseError());
}

class SensorConfigFileTest : public fstest::HomeTest {};

TEST_F(SensorConfigFileTest, BrokenFileLeavesTheSets) {
    const std::string path = file("util/sensor_config.json");
    // The closing braces are missing, so parsing fails after a mass of 1 has already appeared in
    // the text. The base mass must still be 0 afterwards.
    brix::test::writeText(path, R"({"base_sensor_parameters":{"mass":1)");
    SensorConfig c;
    c.endSensorParam = marked();
    EXPECT_THROW(c.readFromFile(path.c_str()), rc::control::RCRunException);
    EXPECT_EQ(c.endSensorParam.mass, 3.0);
    EXPECT_EQ(c.baseSensorParam.mass, 0.0);
    fstest::drainErrors();
    // Saved and read back, the values stay what they were.
    ASSERT_EQ(c.saveToFile(path.c_str()), 0);
    SensorConfig back;
    back.readFromFile(path.c_str());
    // The marks are whole numbers that single precision holds exactly, so the text can match after
    // the round trip.
    EXPECT_EQ(back.toString(), c.toString());
    EXPECT_NE(rc::control::FileSystem::getInstance()->getSensorConfig(), nullptr);
}

}}  // namespace BRIX_UNITY_ID, namespace
