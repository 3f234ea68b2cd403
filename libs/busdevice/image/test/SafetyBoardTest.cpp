/*
 * Checks that two safety-board classes bind their process variables under one fixed device name
 * and move values between those variables and a byte image. The fixture writes a small name map to
 * disk and registers the mapped names at bit positions in two local arrays. The tests parse that
 * map, hand it to a board with setBusDriver and then call init, which is when the variables get
 * their resolved names. With the fixture's driver attached, reads and writes land in the arrays,
 * so a test can set and inspect raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"

using namespace v::busdevice;

namespace {

// Keep the order identical to boundNames: the naming test pairs the two lists by index and also
// checks entries 0 and 1 by position.
const std::vector<std::string> kShared = {
    "safetyState",        "safetyEStopIO",        "safetySourceInIO",  "safetyVoltageIO",
    "safetyOutputFeedback", "safetyModeIO",       "safetyStopCommand", "safetyEnableIO",
    "safetyConfigStatus", "safetyBootStatus",     "safetyPowerFeedback", "safetyTemperature",
    "safetyGlobalErrorCode", "safetyControl",     "safetyConfigCmd",   "safetyBootCmd",
    "robotOpModeUi"};

template <class Board>
std::vector<std::string> boundNames(const Board& b) {
    return {b.safetyState.name,        b.safetyEStopIO.name,       b.safetySourceInIO.name,  b.safetyVoltageIO.name,
            b.safetyOutputFeedback.name, b.safetyModeIO.name,      b.safetyStopCommand.name, b.safetyEnableIO.name,
            b.safetyConfigStatus.name, b.safetyBootStatus.name,    b.safetyPowerFeedback.name,
            b.safetyTemperature.name,  b.safetyGlobalErrorCode.name, b.safetyControl.name,   b.safetyConfigCmd.name,
            b.safetyBootCmd.name,      b.robotOpModeUi.name};
}

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(brix::test::writeText(
            dir.file("name_map.xml"),
            "<DeviceDescription><Device name=\"safetyboard\" link=\"true\" type=\"7\">"
            "<item name=\"safetyEStopIO\" map=\"S.estop\"/><item name=\"safetyTemperature\" map=\"S.temp\"/>"
            "<item name=\"safetyControl\" map=\"S.ctl\"/><item name=\"safetyHomePositionSignal\" map=\"S.home\"/>"
            "</Device></DeviceDescription>"));
        // Offsets and sizes are in bits. S.temp at 16 with 32 bits covers in[2] to in[5], and
        // S.home at 51 is bit 3 of in[6], since 51 = 6 * 8 + 3.
        map.insert("S.estop", 8, 8, reinterpret_cast<char*>(in), false);
        map.insert("S.temp", 16, 32, reinterpret_cast<char*>(in), false);
        map.insert("S.home", 51, 1, reinterpret_cast<char*>(in), false);
        map.insert("S.ctl", 0, 8, reinterpret_cast<char*>(out), true);
    }
    brix::test::TempDir dir{"board"};
    // The driver is built from this map's address, so the map has to be declared before it and
    // destroyed after it.
    ECDataMap map;
    BusDataDriver<DataMapBase> driver{&map};
    std::uint8_t in[16] = {};
    std::uint8_t out[16] = {};
};

TEST_F(BoardFixture, NamesStartWithTheFixedDeviceNameWhateverTheObjectIsCalled) {
    NameMapDriver names(dir.file("name_map.xml"), nullptr);
    names.setGlobalSimMode(true);  // lets an object of another name bind
    names.parseNameMap();
    SafetyBoard old(0, "SafetyBoard");
    old.setBusDriver(nullptr, &names);
    old.init();
    SafetyBoard5in1 fiveInOne(0, "board7");
    fiveInOne.setBusDriver(nullptr, &names);
    fiveInOne.init();
    EXPECT_EQ(old.getEcSlaveType(), NameMapDriver::SafetyBoardType);
    EXPECT_EQ(fiveInOne.getEcSlaveType(), NameMapDriver::SafetyBoard5in1Type);
    const auto oldNames = boundNames(old);
    const auto newNames = boundNames(fiveInOne);
    for (std::size_t i = 0; i < kShared.size(); ++i) {
        const std::string key = "safetyboard." + kShared[i];
        // findName gives the expected name for mapped and unmapped items alike: safetyEStopIO
        // yields S.estop, while safetyState, absent from the map, yields its key with noMap
        // appended. The literal checks after the loop pin both forms independently of findName.
        const std::string expected = names.findName(key);
        EXPECT_EQ(oldNames[i], expected) << key;
        EXPECT_EQ(newNames[i], expected) << key;
    }
    EXPECT_EQ(oldNames[1], "S.estop");
    EXPECT_EQ(oldNames[0], "safetyboard.safetyStatenoMap");
    EXPECT_EQ(fiveInOne.safetyHomePositionSignal.name, "S.home");
}

TEST_F(BoardFixture, VariablesReadAndWriteTheImage) {
    NameMapDriver names(dir.file("name_map.xml"), nullptr);
    names.parseNameMap();
    SafetyBoard5in1 board(0, "safetyboard");
    board.setBusDriver(&driver, &names);
    board.init();
    ASSERT_TRUE(board.getDeviceBinding());
    in[1] = 0x04;  // system emergency stop only
    in[2] = 0x9C;  // temperature bytes, copied as they are
    in[3] = 0xFF;
    in[4] = 0xFF;
    in[5] = 0xFF;
    in[6] = 0x08;  // bit 51: the home-position signal
    // Calling a variable with a field reads the image into that field; assigning to the variable,
    // as done with safetyControl below, writes to the image.
    board.safetyEStopIO(board.inputs.safetyEStopIO);
    board.safetyTemperature(board.inputs.safetyTemperature);
    board.safetyHomePositionSignal(board.inputs.safetyHomePositionSignal);
    EXPECT_EQ(board.inputs.safetyEStopIO, 0x04);
    // The bytes 9C FF FF FF are little-endian, so they form 0xFFFFFF9C, which is -100 as a signed
    // 32-bit value.
    EXPECT_EQ(board.inputs.safetyTemperature, -100);
    EXPECT_EQ(board.inputs.safetyHomePositionSignal, 1);
    board.outputs.safetyControl = 3;
    board.safetyControl = board.outputs.safetyControl;
    EXPECT_EQ(out[0], 3);
}

TEST_F(BoardFixture, UnboundBoardStaysZero) {
    NameMapDriver names(dir.file("name_map.xml"), nullptr);
    names.setGlobalSimMode(true);
    names.parseNameMap();
    SafetyBoard board(0, "safetyboard");
    board.setBusDriver(nullptr, &names);
    board.init();
    EXPECT_FALSE(board.getDeviceBinding());
    EXPECT_EQ(board.inputs.safetyState, 0);
    EXPECT_EQ(board.inputs.safetyGlobalErrorCode, 0u);
    EXPECT_EQ(board.outputs.robotOpModeUi, 0);
    std::uint8_t v = 0;
    try {
        // This board gets neither a driver nor init, so its first read has to throw; FAIL catches
        // a read that returns normally.
        SafetyBoard fresh(0, "safetyboard");
        fresh.safetyState(v);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:");
    }
}

}  // namespace
