// The five-in-one safety board's parameters document: the default document
// read into the board's record, its checksum by the board's packing rule,
// the complete written form and its byte-for-byte round trip, the reading
// rules of the optional members, and documents that do not read, which
// leave everything in force as it was.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/Safety5in1.h"

namespace {

using rc::control::Safety5in1;
using Param = Safety5in1::SafetyConfigParam;
using Board = v::busdevice::SafetyFunctionParams5in1;

// ABrokenDocumentChangesNothing expects this code among the drained errors after each refused
// read, in addition to the exception thrown to the caller.
constexpr std::uint32_t kLoadErrorCode = 0x00010701;
// The same number stands as a literal at the end of defaultDocument(), so the two must change
// together. It is the check value stored in the document; nothing here derives it from the other
// members.
constexpr int kDefaultChecksum = 51395;

// The default document as its tables give it, compact.
std::string defaultDocument() {
    // Each list is built as the inside of a JSON array, with a comma before every entry but the
    // first. Optional members such as "sphere", "ref_coord", "active_option" and
    // "robot_operation_mode_2" are left out on purpose, so reading this text also exercises their
    // defaults.
    std::string tcp, zone, orient, feature;
    for (int t = 1; t <= 3; ++t)
        tcp += std::string(t > 1 ? "," : "") + R"({"name":"tcp_)" + std::to_string(t) +
               R"(","xyz":[0.0,0.0,0.0],"rpy":[0.0,0.0,0.0],"radius":0.0,"config":{"ref":""}})";
    // Only the first two zones have parameters that are not all zero: zone_1 has 1.0 at indexes 0
    // and 4, zone_2 at index 4. defaultSetImage() repeats these positions, so a change here needs
    // the same change there.
    const char* params[] = {"1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0", "0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0"};
    for (int z = 1; z <= 6; ++z)
        zone += std::string(z > 1 ? "," : "") + R"({"name":"zone_)" + std::to_string(z) + R"(","param":[)" +
                (z <= 2 ? params[z - 1] : "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0") +
                R"(],"tolerance":0.05,"type":0,"action":0,"elbow_enable":false,"elbow_radius":0.0,)"
                R"("config":{"ref":"world","param":[0.0,0.0]}})";
    for (int o = 1; o <= 3; ++o)
        orient += std::string(o > 1 ? "," : "") + R"({"name":"orient_)" + std::to_string(o) +
                  R"(","ijk":[0.0,0.0,0.0],"range":0.0872,"tolerance":0.052,"action":0,"config":{"ref":""}})";
    for (int f = 1; f <= 5; ++f)
        feature += std::string(f > 1 ? "," : "") +
                   R"({"name":"","tcp":[false,false,false],"safety_orientation_zone":[false,false,false],)"
                   R"("safety_zone":[false,false,false,false,false,false]})";
    // Seven joints, of which the last is 0.0. The same two limit arrays serve the normal and the
    // reduced joint monitor.
    const std::string seven = R"([6.2831,6.2831,6.2831,6.2831,6.2831,6.2831,0.0])";
    const std::string minus = R"([-6.2831,-6.2831,-6.2831,-6.2831,-6.2831,-6.2831,0.0])";
    return R"({"tcp_offset":[)" + tcp + R"(],"safety_zone":[)" + zone + R"(],"safety_orientation_zone":[)" + orient +
           R"(],"safety_feature_config":[)" + feature +
           R"(],"safety_home_position":{"tolerance":0.0,"joint_position":[0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
           R"("safetyIO":{"protective_stop_reset_input":255,"automode_protective_stop_input":255,)"
           R"("automode_protective_stop_reset_input":255,"reduce_mode_input":255,"protective_stop_output":255,)"
           R"("automode_protective_stop_output":255,"reduce_mode_output":255,)"
           R"("safety_feature_config1_enable_input":0,"safety_feature_config2_enable_input":255,)"
           R"("safety_feature_config3_enable_input":255,"safety_home_position_output":255},)"
           R"("safety_hardware":{"robot_operation_mode":false,"enable_device":false},)"
           R"("normal_robot_monitor":{"max_tcp_speed":2.5,"max_tcp_force":300.0,"max_elbow_speed":2.5,)"
           R"("max_elbow_force":300.0,"max_power":2750.0,"max_momentum":50.0},)"
           R"("reduce_robot_monitor":{"max_tcp_speed":0.25,"max_tcp_force":150.0,"max_elbow_speed":0.25,)"
           R"("max_elbow_force":150.0,"max_power":1000.0,"max_momentum":50.0},)"
           R"("robot_monitor_tolerance":{"max_tcp_speed":0.05,"max_tcp_force":5.0,"max_elbow_speed":0.05,)"
           R"("max_elbow_force":5.0,"max_power":10.0,"max_momentum":10.0},)"
           R"("robot_monitor_window":{"max_tcp_speed":0.1,"max_tcp_force":0.1,"max_elbow_speed":0.1,)"
           R"("max_elbow_force":0.1,"max_power":0.1,"max_momentum":0.1},)"
           R"("safety_manual":{"max_tcp_speed":0.25,"max_tcp_speed_tolerance":0.02,"max_tcp_speed_window":0.01},)"
           R"("collision_level_normal":3.0,"collision_level_reduce":0.0,"collision_action":0,)"
           R"("normal_joint_monitor":{"joint_pos_limit_max":)" + seven + R"(,"joint_pos_limit_min":)" + minus +
           R"(,"joint_speed_limit":[3.1415,3.1415,3.9269,3.9269,3.9269,3.9269,0.0],)"
           R"("joint_torque_limit":[450.0,450.0,205.0,75.0,75.0,75.0,0.0]},)"
           R"("reduce_joint_monitor":{"joint_pos_limit_max":)" + seven + R"(,"joint_pos_limit_min":)" + minus +
           R"(,"joint_speed_limit":[0.7853,0.7853,0.8726,0.8726,0.8726,0.8726,0.0],)"
           R"("joint_torque_limit":[250.0,250.0,150.0,50.0,50.0,50.0,0.0]},)"
           R"("joint_pos_limit_tolerance":0.0869,"joint_speed_limit_tolerance":0.15,"joint_speed_limit_window":0.1,)"
           R"("joint_torque_limit_tolerance":5.0,"joint_torque_limit_window":10.0,"checksum":51395})";
}

// The expectation is non-fatal because gtest's ASSERT macros cannot be used in a function that
// returns a value. Text that does not parse is printed with the failure, and the caller then gets
// a null document.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// The writer keeps the type of each number: a double 3.0 comes out as 3.0 and an integer 3 as 3.
// The tests that search the text for a fraction depend on this. The result is copied into a string
// before the buffer goes away.
std::string compact(const rapidjson::Value& v) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    v.Accept(w);
    return buf.GetString();
}

// The default document with `edit` applied to its DOM.
std::string edited(const std::function<void(rapidjson::Document&)>& edit) {
    // The default text is parsed anew on every call, so the edit of one case cannot leak into the
    // next.
    rapidjson::Document doc = parse(defaultDocument());
    edit(doc);
    return compact(doc);
}

// The DOM dies when this function returns, so the checks that follow also show that the record
// owns its strings and arrays and does not point into the DOM.
void readInto(Safety5in1& doc, const std::string& text) {
    rapidjson::Document dom = parse(text);
    doc.fromDom(dom);
}

// The drained list is gone through to the end and other codes in it are ignored, so the answer is
// whether the code occurred at all, not whether it came alone.
bool raised(std::uint32_t code) {
    bool found = false;
    for (const auto& e : fstest::drainErrors()) found = found || e.code == code;
    return found;
}

// ---- the board's packing rule, written out for the default set: the word
// image of its values (x 10000 truncated, the collision levels unscaled),
// and the CRC-16 (polynomial 0xBAAD, MSB first, start 0) of words 0 to 325
// sent least significant byte first, bit by bit.
std::uint16_t boardCrc(const std::array<std::int32_t, 326>& words) {
    // With a start value of 0, leading zero words leave the register at 0. In the default image
    // words 0 to 6 are zero, and the lowest bit of word 7, which is 1, is the first to bring the
    // polynomial in: the register becomes 0xBAAD.
    std::uint16_t reg = 0;
    for (std::int32_t word : words)
        for (int b = 0; b < 4; ++b) {
            // The cast to unsigned comes before the shift so that negative words give their two's
            // complement bytes. For example -62831 is 0xFFFF0A91 and is fed as 91, 0A, FF, FF; 500
            // is 0x01F4 and is fed as F4, 01, 00, 00.
            const std::uint8_t byte = static_cast<std::uint8_t>(static_cast<std::uint32_t>(word) >> (8 * b));
            for (int bit = 7; bit >= 0; --bit) {
                const bool in = ((byte >> bit) & 1) != 0;
                // The top bit has to be taken before the shift pushes it out. The polynomial is
                // applied when that bit and the incoming bit differ, so no extra zero bits have to
                // be fed in after the last word.
                const bool out = (reg & 0x8000) != 0;
                reg = static_cast<std::uint16_t>(reg << 1);
                if (in != out) reg ^= 0xBAAD;
            }
        }
    return reg;
}

std::array<std::int32_t, 326> defaultSetImage() {
    // All words start at zero and only the others are set below. Blocks are laid end to end: 17
    // words for each of three TCP offsets from 0, 5 for each of three orientation zones from 51,
    // and 20 for each of six zones from 66. Words not named stay 0 and still count in the CRC.
    std::array<std::int32_t, 326> w{};
    for (int t = 0; t < 3; ++t) w[17 * t + 7] = w[17 * t + 8] = 1;  // both spheres active (no "sphere" member)
    // The orientation tolerance of 0.052 would scale to 520, and no word of this image holds that
    // value.
    for (int o = 0; o < 3; ++o) w[51 + 5 * o + 3] = 872;              // range 0.0872
    // The tolerance follows the nine plane parameters, which take words 1 to 9 of a zone's block.
    for (int z = 0; z < 6; ++z) w[66 + 20 * z + 10] = 500;            // tolerance 0.05
    // Word 66 + 1 + 0 = 67 and word 66 + 1 + 4 = 71, the parameters starting one word into the
    // block. For zone_2 the block starts at 86, so index 4 lands on 86 + 1 + 4 = 91.
    w[67] = w[71] = 10000;                                            // zone_1 param 1.0 at 0 and 4
    w[91] = 10000;                                                    // zone_2 param 1.0 at 4
    // Assignments are packed as plain integers, without the factor of 10000. The single 0 is
    // safety_feature_config1_enable_input and lands on word 197 + 4 = 201.
    const std::int32_t inputs[] = {255, 255, 255, 255, 0, 255, 255};  // reduce mode first
    for (int k = 0; k < 7; ++k) w[197 + k] = inputs[k];
    // Four of the five outputs come from the document; the remaining one has the 255 that reading
    // supplies for the absent member.
    for (int k = 0; k < 5; ++k) w[206 + k] = 255;  // the 3-position output absent: 255
    // Each quantity takes four words in the order normal, reduced, tolerance, window, but the
    // three values of safety_manual sit between the first group and the second. So 2.5, 0.25,
    // 0.05, 0.1 give 25000, 2500, 500, 1000, then 0.25, 0.02, 0.01 give 2500, 200, 100. The
    // largest entry, power 2750.0, becomes 27500000 and still fits in 32 bits.
    const std::int32_t monitors[27] = {25000,  2500,    500,     1000,     2500,    200,   100,   3000000, 1500000,
                                       50000,  1000,    25000,   2500,     500,     1000,  3000000, 1500000, 50000,
                                       1000,   27500000, 10000000, 100000, 1000,    500000, 500000, 100000, 1000};
    for (int k = 0; k < 27; ++k) w[217 + k] = monitors[k];
    w[244] = 3;  // collision level 3.0, unscaled
    // Four words per joint, the two lower limits before the two upper ones; joint 0 takes words
    // 247 to 250. The loop stops at six because the seventh joint's limits are 0.0, which leaves
    // words 271 to 274 at zero.
    for (int j = 0; j < 6; ++j) {
        w[247 + 4 * j + 0] = w[247 + 4 * j + 1] = -62831;
        w[247 + 4 * j + 2] = w[247 + 4 * j + 3] = 62831;
    }
    // The position tolerance 0.0869 follows the seven joint blocks: 247 + 4 * 7 = 275.
    w[275] = 869;
    const std::int32_t speedNormal[] = {31415, 31415, 39269, 39269, 39269, 39269};
    const std::int32_t speedReduce[] = {7853, 7853, 8726, 8726, 8726, 8726};
    const std::int32_t torqueNormal[] = {4500000, 4500000, 2050000, 750000, 750000, 750000};
    const std::int32_t torqueReduce[] = {2500000, 2500000, 1500000, 500000, 500000, 500000};
    // Normal and reduced limits alternate joint by joint. For joint 2 the speeds 3.9269 and 0.8726
    // go to words 280 and 281, and the torques 205.0 and 150.0 to words 296 and 297. The seventh
    // joint again leaves its pairs, 288 and 289, 304 and 305, at zero.
    for (int j = 0; j < 6; ++j) {
        w[276 + 2 * j] = speedNormal[j];
        w[277 + 2 * j] = speedReduce[j];
        w[292 + 2 * j] = torqueNormal[j];
        w[293 + 2 * j] = torqueReduce[j];
    }
    // Tolerance and window follow each run of seven pairs: 0.15 and 0.1 for speed at 290 and 291,
    // 5.0 and 10.0 for torque at 306 and 307.
    w[290] = 1500;
    w[291] = 1000;
    w[306] = 50000;
    w[307] = 100000;
    return w;
}

// Runs every test on platform version 1, where robot_operation_mode_2 is honoured;
// ModeTwoIsDroppedOnTheFirstPlatform switches to 0 itself.
class Safety5in1Test : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        rc::control::FileSystem::getInstance()->getPdVersion()->setVersion(1);
    }
    void TearDown() override {
        // The file system object is a singleton that outlives the test, so a version left at 1
        // would carry over into whatever test runs next in the process.
        rc::control::FileSystem::getInstance()->getPdVersion()->setVersion(0);
        HomeTest::TearDown();
    }
};

TEST_F(Safety5in1Test, DefaultDocumentReadsAsItsTablesSay) {
    Safety5in1 doc;
    readInto(doc, defaultDocument());
    // A reference into doc, not a copy, so it sees the record as the read left it.
    const Param& p = doc.saved_param;
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(p.tcp_offset[t].name, "tcp_" + std::to_string(t + 1));
        // The document has no "sphere" member here. Both spheres are then made active, with the
        // offset's own radius, 0.0 in this set, and no bias.
        for (const auto& s : p.tcp_offset[t].sphere) {
            EXPECT_TRUE(s.active) << "tcp " << t;
            EXPECT_EQ(s.radius, 0.0);
            // The extra parentheses are needed: the comma in the template arguments would
            // otherwise split the macro's argument in two.
            EXPECT_EQ(s.bias, (std::array<double, 3>{}));
        }
        EXPECT_EQ(doc.tcp_offset_config[t].ref, "");
    }
    for (int z = 0; z < 6; ++z) {
        // The next two checks cover members the document leaves out: a missing ref_coord reads as
        // six zeros and a missing active_option as 0.
        EXPECT_EQ(p.safety_zone[z].ref_coord, (std::array<double, 6>{})) << z;
        EXPECT_EQ(p.safety_zone[z].active_option, 0);
        EXPECT_EQ(p.safety_zone[z].tolerance, 0.05);
        EXPECT_EQ(doc.zone_config[z].ref, "world");
    }
    EXPECT_EQ(p.safety_zone[0].param[0], 1.0);
    EXPECT_EQ(p.safety_zone[1].param[4], 1.0);
    EXPECT_EQ(p.safety_orientation_zone[2].range, 0.0872);
    // The one assignment missing from safetyIO reads as 255, while a 0 that is written out, as in
    // the next check, is kept as 0.
    EXPECT_EQ(p.safety_3_position_enable_output, 255);
    EXPECT_EQ(p.safety_feature_config1_enable_input, 0);
    EXPECT_EQ(p.reduce_mode_input, 255);
    EXPECT_FALSE(p.robot_operation_mode);
    EXPECT_EQ(p.robot_operation_mode_2, 0);
    EXPECT_FALSE(p.enable_device);
    // The document groups limits by mode and the record groups them by quantity, so reading
    // transposes them: max_tcp_speed of normal_robot_monitor becomes tcp_speed.normal, and
    // max_power of reduce_robot_monitor becomes power.reduce.
    EXPECT_EQ(p.tcp_speed.normal, 2.5);
    EXPECT_EQ(p.power.reduce, 1000.0);
    EXPECT_EQ(p.momentum.window, 0.1);
    EXPECT_EQ(p.manual_max_tcp_speed_tolerance, 0.02);
    EXPECT_EQ(p.collision_level_normal, 3.0);
    // Joint limits are transposed in the same way, from one array per limit to one entry per
    // joint. Checking the first, sixth and seventh joints, minimum and maximum, normal and
    // reduced, catches a swapped member or a shifted index.
    EXPECT_EQ(p.joint_pos[0].min_normal, -6.2831);
    EXPECT_EQ(p.joint_pos[5].max_reduce, 6.2831);
    EXPECT_EQ(p.joint_pos[6].max_normal, 0.0);
    EXPECT_EQ(p.joint_speed[2].reduce, 0.8726);
    EXPECT_EQ(p.joint_torque[3].normal, 75.0);
    EXPECT_EQ(p.joint_torque_limit_window, 10.0);
    EXPECT_EQ(p.checksum, kDefaultChecksum);
}

// The default set packs, by the board's rule written out above, to the
// image whose CRC the library computes, from the record the document read.
TEST_F(Safety5in1Test, DefaultSetPacksByTheBoardsRule) {
    Safety5in1 doc;
    readInto(doc, defaultDocument());
    Board board;
    // The order matters: the board is given the record first, then configParamsTrans() packs it,
    // and only after that are the words and the checksum read back.
    board.setSafetyConfigParamsReady(doc.saved_param);
    board.configParamsTrans();
    const std::array<std::int32_t, 326> expected = defaultSetImage();
    // The expectation inside the loop does not stop it, so a shifted block shows up as a list of
    // all the words that differ.
    for (int i = 0; i < 326; ++i) EXPECT_EQ(board.getSafetyCrcParams()[i], expected[i]) << "word " << i;
    // The CRC is taken from the image written out by hand, not from the board's words, so an error
    // in the board's packing cannot confirm itself.
    const std::uint16_t crc = boardCrc(expected);
    EXPECT_EQ(board.getSafetyConfigParamsReady().checksum, crc);
    // The checksum is stored in the word just after the 326 it covers.
    EXPECT_EQ(board.getSafetyCrcParams()[326], crc);
    // The document carries its stored check value as it is; it is what
    // power-on compares with the board's.
    EXPECT_EQ(doc.getSafetyConfig().checksum, kDefaultChecksum);
    // Puts the computed value into the test report; it is not compared with the stored check value
    // here.
    RecordProperty("default_set_crc", static_cast<int>(crc));
}

TEST_F(Safety5in1Test, WritingGivesEveryMemberInOrder) {
    Safety5in1 doc;
    readInto(doc, defaultDocument());
    rapidjson::Document out;
    doc.toDom(out);
    const char* order[] = {"tcp_offset",
                           "safety_zone",
                           "safety_orientation_zone",
                           "safety_feature_config",
                           "safety_home_position",
                           "safetyIO",
                           "safety_hardware",
                           "normal_robot_monitor",
                           "reduce_robot_monitor",
                           "robot_monitor_tolerance",
                           "robot_monitor_window",
                           "safety_manual",
                           "collision_level_normal",
                           "collision_level_reduce",
                           "collision_action",
                           "normal_joint_monitor",
                           "reduce_joint_monitor",
                           "joint_pos_limit_tolerance",
                           "joint_speed_limit_tolerance",
                           "joint_speed_limit_window",
                           "joint_torque_limit_tolerance",
                           "joint_torque_limit_window",
                           "checksum",
                           "safety_hardware_version",
                           "safety_software_version"};
    // Fatal on purpose: the loop below indexes order[] by member, and a 26th member would run past
    // its end. The 25 are the 23 members of the default document plus the two version texts.
    ASSERT_EQ(out.MemberCount(), 25u);
    int k = 0;
    for (auto it = out.MemberBegin(); it != out.MemberEnd(); ++it, ++k) EXPECT_STREQ(it->name.GetString(), order[k]);
    auto at = [&](const char* pointer) { return rapidjson::Pointer(pointer).Get(out); };
    // Looks up the last element of the last sphere of the last offset, so one lookup shows that
    // the defaults are written out in full length for an entry that had no "sphere".
    ASSERT_NE(at("/tcp_offset/2/sphere/1/bias/2"), nullptr);
    EXPECT_TRUE(at("/tcp_offset/0/sphere/0/active")->IsTrue());
    ASSERT_NE(at("/safety_zone/5/ref_coord/5"), nullptr);
    EXPECT_EQ(at("/safety_zone/0/active_option")->GetInt(), 0);
    EXPECT_EQ(at("/safetyIO/safety_3_position_enable_output")->GetInt(), 255);
    EXPECT_EQ(at("/safety_hardware/robot_operation_mode_2")->GetInt(), 0);
    EXPECT_STREQ(at("/safety_hardware_version")->GetString(), "");
    EXPECT_TRUE(at("/collision_level_normal")->IsDouble());
    EXPECT_TRUE(at("/checksum")->IsInt());
    EXPECT_EQ(at("/checksum")->GetInt(), kDefaultChecksum);
    // Whole numbers of float fields keep their fraction.
    EXPECT_NE(compact(out).find(R"("collision_level_normal":3.0)"), std::string::npos);

    doc.setVersions("HW-2", "FW-1.4");
    // Written into the same document a second time. A lookup by name finds the first match, so if
    // the members were appended rather than replaced, the empty texts of the first pass would
    // still be found.
    doc.toDom(out);
    EXPECT_STREQ(at("/safety_hardware_version")->GetString(), "HW-2");
    EXPECT_STREQ(at("/safety_software_version")->GetString(), "FW-1.4");
}

// Written, read and written again, the document comes out byte for byte,
// compact and as the indented file of the save.
TEST_F(Safety5in1Test, RoundTripIsByteForByte) {
    Safety5in1 first;
    readInto(first, defaultDocument());
    first.setVersions("HW", "FW");
    const std::string once = first.toString();
    Safety5in1 second;
    // Reading does not take version texts from the document, so they must be set by hand for the
    // two outputs to be equal.
    second.setVersions("HW", "FW");  // never read from a file
    readInto(second, once);
    EXPECT_EQ(second.toString(), once);

    const std::string path = home + "/project/P/safety_2.json";
    ASSERT_EQ(first.saveToFile(path.c_str()), 0);
    // Has to be read before the third document saves to the same path, or the comparison would be
    // of a file with itself.
    const std::string file = brix::test::readText(path);
    Safety5in1 third;
    third.setVersions("HW", "FW");
    third.readFromFile(path.c_str());
    ASSERT_EQ(third.saveToFile(path.c_str()), 0);
    EXPECT_EQ(brix::test::readText(path), file);
    EXPECT_EQ(third.toString(), once);
    // The saved file holds the version texts the object held.
    EXPECT_NE(file.find("\"FW\""), std::string::npos);
}

// The reading rules of the members a file may leave out or write otherwise.
TEST_F(Safety5in1Test, OptionalMembersFollowTheirRules) {
    using rapidjson::Pointer;
    // Each case edits the default document and gives a predicate on the result, so everything the
    // edit leaves alone keeps its default value.
    struct Case {
        const char* name;
        std::function<void(rapidjson::Document&)> edit;
        std::function<bool(const Safety5in1&)> holds;
    };
    const Case cases[] = {
        {"operation mode true without mode 2",
         [](rapidjson::Document& d) { Pointer("/safety_hardware/robot_operation_mode").Set(d, true); },
         [](const Safety5in1& s) { return s.saved_param.robot_operation_mode && s.saved_param.robot_operation_mode_2 == 1; }},
        {"mode 2 = 1 with operation mode false",
         [](rapidjson::Document& d) { Pointer("/safety_hardware/robot_operation_mode_2").Set(d, 1); },
         [](const Safety5in1& s) { return s.saved_param.robot_operation_mode && s.saved_param.robot_operation_mode_2 == 1; }},
        {"mode 2 = 2 on a later platform",
         [](rapidjson::Document& d) { Pointer("/safety_hardware/robot_operation_mode_2").Set(d, 2); },
         [](const Safety5in1& s) { return !s.saved_param.robot_operation_mode && s.saved_param.robot_operation_mode_2 == 2; }},
        {"enable device 1 is not true",
         [](rapidjson::Document& d) { Pointer("/safety_hardware/enable_device").Set(d, 1); },
         [](const Safety5in1& s) { return !s.saved_param.enable_device; }},
        {"elbow enable 1 is not true",
         [](rapidjson::Document& d) { Pointer("/safety_zone/0/elbow_enable").Set(d, 1); },
         [](const Safety5in1& s) { return !s.saved_param.safety_zone[0].elbow_enable; }},
        {"radius written as the integer 1",
         [](rapidjson::Document& d) { Pointer("/tcp_offset/1/radius").Set(d, 1); },
         [](const Safety5in1& s) {
             // An integer is accepted where a fraction is expected, and the offset's radius passes
             // to both spheres because "sphere" is missing.
             const auto& t = s.saved_param.tcp_offset[1];
             return t.radius == 1.0 && t.sphere[0].radius == 1.0 && t.sphere[1].radius == 1.0;
         }},
        {"missing collision level reads 0.0",
         [](rapidjson::Document& d) { d.RemoveMember("collision_level_normal"); },
         [](const Safety5in1& s) { return s.saved_param.collision_level_normal == 0.0; }},
        {"missing safetyIO: 0, and 255 for the 3-position output",
         [](rapidjson::Document& d) { d.RemoveMember("safetyIO"); },
         [](const Safety5in1& s) {
             // With the whole group gone its members read as 0, not as the 255 most of them have
             // in the default text; only the 3-position output falls back to 255.
             const Param& p = s.saved_param;
             return p.reduce_mode_input == 0 && p.safety_home_position_output == 0 &&
                    p.safety_feature_config2_enable_input == 0 && p.safety_3_position_enable_output == 255;
         }},
        {"given 3-position output",
         [](rapidjson::Document& d) { Pointer("/safetyIO/safety_3_position_enable_output").Set(d, 4); },
         [](const Safety5in1& s) { return s.saved_param.safety_3_position_enable_output == 4; }},
        {"explicit spheres",
         [](rapidjson::Document& d) {
             // The third entry is surplus and does not make the document fail, whereas a list with
             // a single sphere is refused in ABrokenDocumentChangesNothing.
             rapidjson::Document s = parse(R"([{"active":false,"radius":0.5,"bias":[0.1,0.2,0.3]},)"
                                           R"({"active":true,"radius":0.25,"bias":[0.0,0.0,-0.1]},)"
                                           R"({"active":true,"radius":9.0,"bias":[9.0,9.0,9.0]}])");
             // The cast to const selects the overload that copies. The non-const one moves the
             // value, which would leave d pointing into memory of s that is freed when this lambda
             // returns.
             Pointer("/tcp_offset/0/sphere").Set(d, static_cast<const rapidjson::Value&>(s));
         },
         [](const Safety5in1& s) {
             const auto& sp = s.saved_param.tcp_offset[0].sphere;
             return !sp[0].active && sp[0].radius == 0.5 && sp[0].bias[2] == 0.3 && sp[1].active &&
                    sp[1].bias[2] == -0.1;
         }},
        {"a seventh zone is ignored",
         [](rapidjson::Document& d) {
             // A deep copy through d's allocator, since PushBack() takes its argument by move and
             // may also relocate the array that holds the original.
             rapidjson::Value extra(d["safety_zone"][0], d.GetAllocator());
             extra["name"].SetString("zone_7");
             d["safety_zone"].PushBack(extra, d.GetAllocator());
         },
         [](const Safety5in1& s) { return s.saved_param.safety_zone[5].name == "zone_6"; }},
        {"ref_coord and active_option given",
         [](rapidjson::Document& d) {
             rapidjson::Document r = parse("[1.0,2.0,3.0,4.0,5.0,6.0]");
             Pointer("/safety_zone/3/ref_coord").Set(d, static_cast<const rapidjson::Value&>(r));
             Pointer("/safety_zone/3/active_option").Set(d, 2);
         },
         [](const Safety5in1& s) {
             return s.saved_param.safety_zone[3].ref_coord[5] == 6.0 && s.saved_param.safety_zone[3].active_option == 2;
         }},
        {"version texts in the file are not read",
         [](rapidjson::Document& d) { Pointer("/safety_hardware_version").Set(d, "HW-9"); },
         [](const Safety5in1& s) { return s.safety_hardware_version.empty(); }},
        {"members are read by name, in any order",
         [](rapidjson::Document& d) {
             // Copied before the member is removed, as a reference to it would no longer be valid
             // afterwards.
             rapidjson::Value v(d["checksum"], d.GetAllocator());
             d.RemoveMember("checksum");
             rapidjson::Document moved;
             moved.SetObject();
             moved.AddMember("checksum", v, moved.GetAllocator());
             for (auto& m : d.GetObject()) {
                 // Names and values are deep-copied because AddMember() moves what it is given and
                 // would empty d while it is being walked. The copy back into d is deep for a
                 // similar reason: moved and its allocator end with this lambda.
                 rapidjson::Value key(m.name, moved.GetAllocator());
                 rapidjson::Value val(m.value, moved.GetAllocator());
                 moved.AddMember(key, val, moved.GetAllocator());
             }
             d.CopyFrom(moved, d.GetAllocator());
         },
         [](const Safety5in1& s) { return s.saved_param.checksum == kDefaultChecksum; }},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that a value left by an earlier read cannot satisfy a
        // later predicate.
        Safety5in1 doc;
        readInto(doc, edited(c.edit));
        EXPECT_TRUE(c.holds(doc)) << c.name;
    }
    // The written form of an integer radius keeps its fraction, a zone type
    // stays an integer.
    Safety5in1 doc;
    readInto(doc, edited([](rapidjson::Document& d) {
        Pointer("/tcp_offset/1/radius").Set(d, 1);
        Pointer("/safety_zone/2/type").Set(d, 3);
    }));
    const std::string text = doc.toString();
    EXPECT_NE(text.find(R"("name":"tcp_2","xyz":[0.0,0.0,0.0],"rpy":[0.0,0.0,0.0],"radius":1.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("type":3,)"), std::string::npos);
}

TEST_F(Safety5in1Test, ModeTwoIsDroppedOnTheFirstPlatform) {
    // Overrides the version 1 of the fixture and must come before the read, which is where the
    // mode is dropped.
    rc::control::FileSystem::getInstance()->getPdVersion()->setVersion(0);
    Safety5in1 doc;
    readInto(doc, edited([](rapidjson::Document& d) {
        rapidjson::Pointer("/safety_hardware/robot_operation_mode_2").Set(d, 2);
        rapidjson::Pointer("/safety_hardware/robot_operation_mode").Set(d, true);
    }));
    EXPECT_EQ(doc.saved_param.robot_operation_mode_2, 0);
    // The flag is false although the document says true: with mode 2 given and dropped, it does
    // not fall back to the written flag.
    EXPECT_FALSE(doc.saved_param.robot_operation_mode);
}

// A zone or TCP offset without "config" keeps its side entry; with it, the
// entry is replaced.
TEST_F(Safety5in1Test, SideEntriesKeepOrTakeTheirConfig) {
    Safety5in1 doc;
    Safety5in1::SafetyPlaneConfig zones[6];
    // Every zone gets its own values, so an entry kept under the wrong index would show. Zone 2,
    // the one checked below, holds "user_2" with 1.0 and -1.0.
    for (int z = 0; z < 6; ++z) zones[z] = {"user_" + std::to_string(z), {0.5 * z, -1.0}};
    doc.setSafetyPlaneConfig(zones);
    Safety5in1::SafetyPlaneConfig offsets[3] = {{"flange", {}}, {"tool", {}}, {"tcp", {}}};
    doc.setSafetyOffsetConfig(offsets);
    Safety5in1::SafetyPlaneConfig orientations[3] = {{"a", {}}, {"b", {}}, {"c", {}}};
    doc.setSafetyOriConfig(orientations);
    // One entry of each list loses its "config", at a different index each time, while its
    // neighbours keep theirs. The setters have to run before this read, or the kept entries would
    // be empty.
    readInto(doc, edited([](rapidjson::Document& d) {
        d["safety_zone"][2].RemoveMember("config");
        d["tcp_offset"][1].RemoveMember("config");
        d["safety_orientation_zone"][0].RemoveMember("config");
    }));
    EXPECT_EQ(doc.zone_config[2], zones[2]);
    EXPECT_EQ(doc.zone_config[0].ref, "world");
    EXPECT_EQ(doc.zone_config[0].param, (std::array<double, 2>{}));
    EXPECT_EQ(doc.tcp_offset_config[1].ref, "tool");
    EXPECT_EQ(doc.tcp_offset_config[0].ref, "");
    EXPECT_EQ(doc.orientation_config[0].ref, "a");
    EXPECT_EQ(doc.orientation_config[1].ref, "");
    // Still two default spheres for the TCP offset without "config".
    EXPECT_TRUE(doc.saved_param.tcp_offset[1].sphere[1].active);
    // setSafetyConfig copies every field, base pose and checksum too.
    Param p = doc.saved_param;
    p.base_pose[3] = 0.25;
    p.checksum = 7;
    doc.setSafetyConfig(p);
    EXPECT_EQ(doc.getSafetyConfig().base_pose[3], 0.25);
    EXPECT_EQ(doc.getSafetyConfig().checksum, 7);
}

// A document that does not read raises the load error and changes nothing
// in force: the record, the side entries and the file stay as they were.
TEST_F(Safety5in1Test, ABrokenDocumentChangesNothing) {
    using rapidjson::Pointer;
    // No predicate is needed here, since every case has the same expected outcome.
    struct Case {
        const char* name;
        std::function<void(rapidjson::Document&)> edit;
    };
    // Some cases mark the edge of a rule seen elsewhere: five zones fail where seven pass, and
    // 255.0 fails for an integer member where the integer 1 passes for a radius. The checksum 1 <<
    // 40 is 1099511627776, too large for a 32-bit integer.
    const Case cases[] = {
        {"zone without name", [](rapidjson::Document& d) { d["safety_zone"][3].RemoveMember("name"); }},
        {"tcp xyz of two", [](rapidjson::Document& d) { d["tcp_offset"][2]["xyz"].PopBack(); }},
        {"home without joint_position",
         [](rapidjson::Document& d) { d["safety_home_position"].RemoveMember("joint_position"); }},
        {"five zones", [](rapidjson::Document& d) { d["safety_zone"].PopBack(); }},
        {"feature flags short", [](rapidjson::Document& d) { d["safety_feature_config"][4]["safety_zone"].PopBack(); }},
        {"torque limits short", [](rapidjson::Document& d) { d["reduce_joint_monitor"]["joint_torque_limit"].PopBack(); }},
        {"joint monitor missing", [](rapidjson::Document& d) { d.RemoveMember("normal_joint_monitor"); }},
        {"entry not an object", [](rapidjson::Document& d) { d["safety_orientation_zone"][1].SetInt(4); }},
        {"tcp config without ref", [](rapidjson::Document& d) { d["tcp_offset"][0]["config"].RemoveMember("ref"); }},
        {"zone config without param",
         [](rapidjson::Document& d) { d["safety_zone"][5]["config"].RemoveMember("param"); }},
        {"sphere of one", [](rapidjson::Document& d) {
             rapidjson::Document s = parse(R"([{"active":true,"radius":0.5,"bias":[0.0,0.0,0.0]}])");
             Pointer("/tcp_offset/0/sphere").Set(d, static_cast<const rapidjson::Value&>(s));
         }},
        {"a text for a number", [](rapidjson::Document& d) { Pointer("/normal_robot_monitor/max_power").Set(d, "2750"); }},
        {"255.0 for an assignment", [](rapidjson::Document& d) { Pointer("/safetyIO/reduce_mode_input").Set(d, 255.0); }},
        // Late members: the reader has taken most of the file already.
        {"checksum beyond 32 bits", [](rapidjson::Document& d) { Pointer("/checksum").Set(d, int64_t{1} << 40); }},
        {"root not an object", [](rapidjson::Document& d) { d.SetArray(); }},
    };
    const std::string path = home + "/project/P/safety_2.json";
    for (const Case& c : cases) {
        Safety5in1 doc;
        // The record in force is made to differ from the default near both ends of the document.
        // The broken texts carry "tcp_1" and 10.0 in these places, so a partial take-over of
        // either would change the text compared below.
        readInto(doc, edited([](rapidjson::Document& d) {
            rapidjson::Pointer("/tcp_offset/0/name").Set(d, "kept");
            rapidjson::Pointer("/joint_torque_limit_window").Set(d, 0.5);
        }));
        Safety5in1::SafetyPlaneConfig zones[6];
        // The side entries differ from the default "world" as well, so that one replaced before
        // the failure is noticed too.
        for (int z = 0; z < 6; ++z) zones[z] = {"before", {1.0, 2.0}};
        doc.setSafetyPlaneConfig(zones);
        const std::string before = doc.toString();
        // The result is dropped: errors from the preparation must not be taken for the error of
        // the broken read.
        fstest::drainErrors();

        const std::string broken = edited(c.edit);
        brix::test::writeText(path, broken);
        EXPECT_THROW(doc.readFromFile(path.c_str()), std::runtime_error) << c.name;
        EXPECT_TRUE(raised(kLoadErrorCode)) << c.name;
        EXPECT_EQ(doc.toString(), before) << c.name << ": the document in force changed";
        // The refused file itself stays as it is, neither repaired nor overwritten with the set in
        // force.
        EXPECT_EQ(brix::test::readText(path), broken) << c.name;
    }
}

}  // namespace
