/*
 * Checks the path from an EtherCAT ENI file to named bits in the process images. XML text goes
 * through an EniXmlParseStrategy into a map whose entries pair a variable name with an image
 * buffer, a bit offset, a bit size and a direction. The fixture tests write small hand-built
 * documents to a temporary directory and check error texts, entry contents, log lines and lookups
 * of unknown names. The last test loads the default home's ENI and name map together and checks
 * them against a table of expected widths and directions. In all of them both image buffers must
 * be handed to the strategy before parsing, and they must outlive the map, which points into them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
#include "busdevice/ethercat/NameMapDriver.h"

using namespace v::busdevice;

namespace {

const std::string kHome = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6";

// Size and offset are passed as text so that a test can supply values no integer type could hold,
// such as a 20-digit offset.
std::string var(const std::string& name, const std::string& bits, const std::string& offs) {
    return "<Variable><Name>" + name + "</Name><DataType>UINT</DataType><BitSize>" + bits + "</BitSize><BitOffs>" +
           offs + "</BitOffs></Variable>";
}

std::string eni(const std::string& processImage) {
    return "<?xml version=\"1.0\"?><EtherCATConfig><Config><ProcessImage>" + processImage +
           "</ProcessImage></Config></EtherCATConfig>";
}

class EniFixture : public ::testing::Test {
protected:
    // The body runs after the members below are built, so both vectors already have their final
    // storage. Resizing either one later would leave the strategy with a stale pointer.
    EniFixture() {
        strategy.setInStream(in.data());
        strategy.setOutStream(out.data());
    }
    // Each call overwrites the same eni.xml, while the log lines pile up in lines. A test that
    // compares the log should therefore parse once.
    std::unique_ptr<DataMapBase> parse(const std::string& text) {
        const std::string path = dir.file("eni.xml");
        EXPECT_TRUE(brix::test::writeText(path, text));
        return ECDataMap::creatECDataMap(&strategy, path, [this](const std::string& l) { lines.push_back(l); });
    }
    // An empty result means the parse succeeded. Only std::runtime_error is turned into text;
    // another exception type escapes and fails the test.
    std::string parseError(const std::string& text) {
        try {
            parse(text);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    brix::test::TempDir dir{"eni"};
    // The parentheses select the size constructor, giving a zero-filled image; braces would ask
    // for a one-element list instead.
    std::vector<char> in = std::vector<char>(EniXmlParseStrategy::kDefaultImageBytes);
    std::vector<char> out = std::vector<char>(EniXmlParseStrategy::kDefaultImageBytes);
    EniXmlParseStrategy strategy;
    std::vector<std::string> lines;
};

TEST_F(EniFixture, MalformedFilesFailWithTheirText) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // An empty section is an error even when its sibling is valid, as the empty Outputs case
    // shows. The limit applies to the end of a variable: 16 bits at 15992 end at 16008, past the
    // 16000 bits of the image, while 8 bits there end exactly at 16000. The huge offset must give
    // the same range error and not wrap round to a small, valid one.
    const Case cases[] = {
        {"not xml", "<EtherCATConfig><Config>", "xml file parse error!"},
        {"no Config", "<EtherCATConfig><Other/></EtherCATConfig>", "xml file parse error(Config)!"},
        {"no ProcessImage", "<EtherCATConfig><Config><Slave/></Config></EtherCATConfig>", "xml file parse error!"},
        {"empty ProcessImage", eni(""), "xml file parse error!"},
        {"empty Inputs", eni("<Inputs/>"), "xml file parse error!"},
        {"empty Outputs", eni("<Inputs>" + var("a", "8", "0") + "</Inputs><Outputs></Outputs>"),
         "xml file parse error!"},
        {"variable past the image", eni("<Inputs>" + var("a", "16", "15992") + "</Inputs>"),
         "xml file parse error,variable outside the process image!"},
        {"huge offset", eni("<Inputs>" + var("a", "8", "99999999999999999999") + "</Inputs>"),
         "xml file parse error,variable outside the process image!"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.name;
    // The last byte of the image is still inside.
    EXPECT_EQ(parseError(eni("<Inputs>" + var("a", "8", "15992") + "</Inputs>")), "");
}

TEST_F(EniFixture, ImagesMustBeSetBeforeParsing) {
    EniXmlParseStrategy bare;
    EXPECT_THROW(bare.setInStream(nullptr), std::runtime_error);
    EXPECT_THROW(bare.setOutStream(nullptr), std::runtime_error);
    // Only the input image is set here, so the error below is owed to the output image alone. The
    // file missing.xml is never written, which also shows that the images are checked before a
    // missing file is reported.
    bare.setInStream(in.data());
    try {
        ECDataMap::creatECDataMap(&bare, dir.file("missing.xml"), nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "In(out) stream address is NULL! Please set in(out)!");
    }
    try {
        ECDataMap::creatECDataMap(nullptr, dir.file("missing.xml"), nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ParseStrategy is empty,you should call setParseStrategy first!");
    }
}

// The document lists b.in before a.in, yet the log starts with a.in, so its order comes from the
// sorted names and not from the file.
TEST_F(EniFixture, EntriesPointIntoTheirImageAndLogInKeyOrder) {
    auto map = parse(eni("<Inputs>" + var("b.in", "16", "0") + var("a.in", "1", "21") + "</Inputs>" +
                         "<Outputs>" + var("c.out", "32", "64") + "</Outputs>"));
    const DataMapBase::DataInfo* b = map->find("b.in");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->buffer, in.data());
    EXPECT_EQ(b->bitOffset, 0);
    EXPECT_EQ(b->bitSize, 16);
    EXPECT_FALSE(b->isOutput);
    const DataMapBase::DataInfo* c = map->find("c.out");
    ASSERT_NE(c, nullptr);
    // The buffer is the start of the image, not the variable's own byte: c.out begins at bit 64,
    // but the pointer is not moved on by 8 bytes.
    EXPECT_EQ(c->buffer, out.data());
    EXPECT_EQ(c->bitOffset, 64);
    EXPECT_TRUE(c->isOutput);
    EXPECT_EQ(lines, (std::vector<std::string>{"a.in  21   1", "b.in  0   16", "c.out  64   32"}));
}

TEST_F(EniFixture, FirstOccurrenceOfANameWinsAndOnlyTheFirstConfigCounts) {
    // The name x appears first as an output at bit 8 and again as an input at bit 32; the first
    // stays. y sits in a second ProcessImage and z in a second Config, and both are ignored. The
    // root named R shows that the root element's name is not checked.
    auto map = parse("<R><Config><ProcessImage><Outputs>" + var("x", "8", "8") + "</Outputs><Inputs>" +
                     var("x", "16", "32") + "</Inputs></ProcessImage><ProcessImage><Inputs>" + var("y", "8", "0") +
                     "</Inputs></ProcessImage></Config><Config><ProcessImage><Inputs>" + var("z", "8", "0") +
                     "</Inputs></ProcessImage></Config></R>");
    ASSERT_NE(map->find("x"), nullptr);
    EXPECT_TRUE(map->find("x")->isOutput);
    EXPECT_EQ(map->find("x")->bitOffset, 8);
    EXPECT_EQ(map->find("y"), nullptr);
    EXPECT_EQ(map->find("z"), nullptr);
}

TEST_F(EniFixture, OtherChildrenGiveAnEmptyMapWithoutLogLines) {
    // Unlike an empty ProcessImage, which is an error, one holding only unrecognised children
    // parses to an empty map.
    auto map = parse(eni("<Something><Variable/></Something>"));
    EXPECT_TRUE(map->entries().empty());
    EXPECT_TRUE(lines.empty());
}

TEST(EniNumberTest, DecimalTextWithLeadingBlanks) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Reading stops at the first non-digit, so 0x18 yields 0 and 24abc yields 24. A minus sign is
    // no digit, so -5 yields 0, and values too large are held at 2147483647.
    const Case cases[] = {{"24", 24}, {"   24", 24}, {"\n\t24", 24}, {"0x18", 0}, {"24abc", 24},
                          {"", 0},    {"abc", 0},   {"-5", 0},     {"2147483647", 2147483647},
                          {"99999999999", 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(EniXmlParseStrategy::readNumber(c.text), c.value) << c.text;
}

TEST_F(EniFixture, UnknownNamesResolveToAnEmptyFieldOfTheirOwn) {
    auto map = parse(eni("<Inputs>" + var("a", "8", "0") + "</Inputs>"));
    // Starting at -1 proves that the lookup itself stores the zeros expected below.
    int off1 = -1, size1 = -1, off2 = -1, size2 = -1;
    char* b1 = nullptr;
    char* b2 = nullptr;
    map->getDataInfobyName("nothing", off1, size1, &b1);
    map->getDataInfobyName("axis1.targetPosnoMap", off2, size2, &b2);
    EXPECT_EQ(off1, 0);
    EXPECT_EQ(size1, 0);
    EXPECT_EQ(size2, 0);
    EXPECT_NE(b1, nullptr);
    EXPECT_NE(b1, in.data());
    // Nothing written under one unknown name comes back under another, and
    // an unknown name reads as zero.
    BusDataDriver<DataMapBase> driver(map.get());
    driver.setRawDataByName<std::uint16_t>("ioboard.analog_voltage_outputs_3", 0xBEEF);
    driver.setRawDataByName<bool>("ioboard.digital_outputs_17", true);
    std::uint16_t word = 0;
    bool flag = false;
    driver.getRawDataByName("ioboard.analog_voltage_inputs_3", word);
    driver.getRawDataByName("ioboard.digital_inputs_17", flag);
    EXPECT_EQ(word, 0);
    EXPECT_FALSE(flag);
    // Inserting a name already present returns -1 and leaves the old entry alone, so a stays at
    // bit 0.
    EXPECT_EQ(map->insert("a", 99, 99, out.data(), true), -1);
    EXPECT_EQ(map->find("a")->bitOffset, 0);
    EXPECT_EQ(map->insert("b", 8, 8, out.data(), true), 0);
    // An alias is not an entry, so find does not see it.
    map->addAlias("alias", "a");
    EXPECT_EQ(map->find("alias"), nullptr);
}

// The default home's two files agree: every name the name map gives a
// variable is an ENI variable of the width and direction its device class
// uses, and no two variables of one image overlap.
TEST(EniHomeTest, DefaultHomeFilesAgree) {
    std::vector<char> in(EniXmlParseStrategy::kDefaultImageBytes), out(EniXmlParseStrategy::kDefaultImageBytes);
    EniXmlParseStrategy strategy;
    strategy.setInStream(in.data());
    strategy.setOutStream(out.data());
    auto map = ECDataMap::creatECDataMap(&strategy, kHome + "/eni.xml", nullptr);
    NameMapDriver names(kHome + "/name_map.xml", nullptr);
    names.parseNameMap();

    struct Width {
        const char* item;
        int bits;
        bool output;
    };
    const Width drive[] = {{"targetPos", 32, true},       {"actualPos", 32, false},     {"targetVel", 32, true},
                           {"actualVel", 32, false},      {"targetTorq", 16, true},     {"actualTorq", 16, false},
                           {"targetMode", 8, true},       {"actualMode", 8, false},     {"controlWord", 16, true},
                           {"statusWord", 16, false},     {"digitalInputs", 32, false}, {"digitalOutputs", 16, true},
                           {"errorcode", 32, false},      {"auxiliaryPos", 32, false},  {"auxiliaryVel", 32, false},
                           {"auxiliaryTorq", 16, false},  {"safetyBoardState", 8, true}, {"torqueBand", 32, true}};
    for (int axis = 1; axis <= 6; ++axis)
        for (const auto& w : drive) {
            const std::string key = "axis" + std::to_string(axis) + "." + w.item;
            // The lookup has two steps: the name map turns a device key such as axis1.targetPos
            // into an ENI variable name, which then finds the entry.
            const DataMapBase::DataInfo* info = map->find(names.findName(key));
            ASSERT_NE(info, nullptr) << key;
            EXPECT_EQ(info->bitSize, w.bits) << key;
            EXPECT_EQ(info->isOutput, w.output) << key;
        }
    const Width safety[] = {{"safetyState", 8, false}, {"safetyTemperature", 32, false},
                            {"safetyGlobalErrorCode", 32, false}, {"safetyHomePositionSignal", 8, false},
                            {"safetyControl", 8, true}, {"robotOpModeUi", 8, true}};
    for (const auto& w : safety) {
        const DataMapBase::DataInfo* info = map->find(names.findName(std::string("safetyboard.") + w.item));
        ASSERT_NE(info, nullptr) << w.item;
        EXPECT_EQ(info->bitSize, w.bits) << w.item;
        EXPECT_EQ(info->isOutput, w.output) << w.item;
    }
    // The tables above cover chosen items; this pass checks that every name map entry leads to an
    // existing variable.
    for (const auto& entry : names.getNameMap()) EXPECT_NE(map->find(entry.second), nullptr) << entry.first;

    // One counter per bit, with the input image in the first half and the output image in the
    // second. With 16000 bits per image, output bit 64 is counted at index 16064, so equal offsets
    // in different images do not clash.
    std::vector<int> inUse(EniXmlParseStrategy::kDefaultImageBytes * 8 * 2, 0);
    for (const auto& entry : map->entries()) {
        const int base = entry.second->isOutput ? static_cast<int>(EniXmlParseStrategy::kDefaultImageBytes * 8) : 0;
        // The index stays in range because the parser rejects variables that reach past their
        // image.
        for (int b = 0; b < entry.second->bitSize; ++b) ++inUse[base + entry.second->bitOffset + b];
        // Whole-byte values sit on byte boundaries, so they take the byte path.
        if (entry.second->bitSize % 8 == 0) {
            EXPECT_EQ(entry.second->bitOffset % 8, 0) << entry.first;
        }
    }
    // ASSERT stops at the first shared bit, so one overlap does not print a failure for each of
    // its bits.
    for (std::size_t b = 0; b < inUse.size(); ++b) ASSERT_LE(inUse[b], 1) << "bit " << b << " used twice";
}

}  // namespace
