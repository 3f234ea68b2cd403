/*
 * Loads the name map and the bus description of the simulated arm from the source tree and binds
 * real board objects to them. Each test first checks that the device is listed with the right
 * type, then walks the board's bound variables and looks each one up in the parsed data map.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BoardLayout.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/TcpBoard.h"

using namespace v::busdevice;

namespace {

// The simulated arm's topology shipped in the home template must declare
// every variable its I/O and tool boards bind, at the width the board reads,
// in the right direction, without two variables sharing a bit.
class SimArmBoards : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string folder = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/";
        names = std::make_unique<NameMapDriver>(folder + "name_map.xml", nullptr);
        names->parseNameMap();
        EniXmlParseStrategy eni;
        // The image buffers are handed to the parser before it builds the map, and they belong to
        // the fixture, so they outlive the local parser.
        eni.setInStream(in);
        eni.setOutStream(out);
        map = eni.parseDataMapFromFile(folder + "eni.xml", nullptr);
        driver = std::make_unique<BusDataDriver<DataMapBase>>(map.get());
    }

    NameMapDriver::DeviceType typeOf(const std::string& device) const {
        for (const auto& d : names->deviceList)
            if (d.name == device) return d.type;
        // A device that is not listed yields None, so the type assertions fail for a missing entry
        // as well as a wrong type.
        return NameMapDriver::None;
    }

    template <class Board>
    void expectDeclared(Board& board) {
        board.setBusDriver(driver.get(), names.get());
        board.init();
        // One counter per bit, with index 0 for inputs and 1 for outputs, since the same offset in
        // both images is no overlap.
        std::vector<std::uint8_t> used[2] = {std::vector<std::uint8_t>(kBytes * 8),
                                             std::vector<std::uint8_t>(kBytes * 8)};
        std::size_t count = 0;
        for (const auto& v : boardtest::boundVariables(board)) {
            ++count;
            ASSERT_EQ(v.name.find(NameMapDriver::kNoMapSuffix), std::string::npos) << v.name;
            const DataMapBase::DataInfo* info = map->find(v.name);
            ASSERT_NE(info, nullptr) << v.name;
            EXPECT_EQ(info->bitSize, boardtest::bitsOf(v.kind)) << v.name;
            EXPECT_EQ(info->isOutput, v.output) << v.name;
            // If one variable covers bits 8 to 23 and another starts at 16, the second finds a
            // count of 1 at bit 16 and fails there.
            for (int b = info->bitOffset; b < info->bitOffset + info->bitSize; ++b)
                EXPECT_EQ(used[v.output][static_cast<std::size_t>(b)]++, 0) << v.name << " bit " << b;
        }
        // Guards against an empty variable list, which would pass the loop without checking
        // anything.
        EXPECT_GT(count, 0u);
    }

    static constexpr std::size_t kBytes = EniXmlParseStrategy::kDefaultImageBytes;
    char in[kBytes] = {};
    char out[kBytes] = {};
    std::unique_ptr<NameMapDriver> names;
    std::unique_ptr<DataMapBase> map;
    std::unique_ptr<BusDataDriver<DataMapBase>> driver;
};

TEST_F(SimArmBoards, FiveInOneIOBoardIsFullyDeclared) {
    ASSERT_EQ(typeOf(IOBoard5in1::kDeviceName), NameMapDriver::IOBoard5in1Type);
    IOBoard5in1 board(0, IOBoard5in1::kDeviceName);
    expectDeclared(board);
}

TEST_F(SimArmBoards, ToolBoardIsFullyDeclared) {
    ASSERT_EQ(typeOf(TcpBoard::kDeviceName), NameMapDriver::TcpBoardType);
    TcpBoard board(0, TcpBoard::kDeviceName);
    expectDeclared(board);
}

}  // namespace
