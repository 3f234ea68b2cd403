// The EtherNet/IP adapter against the simulated scanner: the assemblies'
// byte layouts in the fixed and the recipe mode, the connection states
// (open, run/idle, time-out in simulated time, close) and the start-up
// limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/channels/ethernetip/EIPRecipe.h"
#include "control/channels/ethernetip/EthernetControl.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/channels/ethernetip/cip/SimScanner.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/info/EthernetImage.h"
#include "rapidjson/document.h"

namespace rc::control {
namespace {

using cip::ConnectionKind;
using Bytes = std::vector<std::uint8_t>;

// Polls in real time until the predicate holds, for up to 20 seconds. The adapter works on its own
// thread, so its effects have to be waited for before they can be asserted. The predicate runs
// once more after the deadline, so a test thread that was held up past it does not fail on a
// condition that has come true meanwhile.
bool eipWaitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the path goes to the adapter. A second call with the same name overwrites the first file.
std::string eipWriteRecipe(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "/eip_" + name + ".json";
    std::ofstream(path) << text;
    return path;
}

// Returns void because the fatal assertions need it. A failed assertion leaves this helper but not
// the calling test, and then the recipe has not been given the document.
void eipParse(EIPRecipe& recipe, const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError()) << text;
    recipe.fromDom(doc);
}

// Hands out a reference into the table that the recipes read and write too. The table is static,
// so what one test stores is still there for the next unless it is cleared.
Recipe::OneData& eipRegister(int slot) { return Recipe::s_system_data[slot]; }

// Clears the value bytes and the updated mark. The input cases compare all eight bytes of a
// register, so a leftover upper byte from a wider value would fail a case that writes two bytes.
void eipClearRegisters() {
    for (int i = 0; i < Recipe::kSystemDataCount; ++i) {
        std::memset(eipRegister(i).value, 0, sizeof(eipRegister(i).value));
        eipRegister(i).updated = 0;
    }
}

// ---- recipe layouts ----

struct EipOutputCase {
    const char* what;
    const char* recipe;
    // With 1, words and floats go out most significant byte first; with 0 they keep the host's
    // order, which the expected frames take to be least significant byte first.
    int endian;
    // Runs after the registers are cleared and before the frame is built, so the frame shows these
    // values and zeros elsewhere.
    std::function<void()> setRegisters;
    Bytes frame;  // the produced assembly, byte by byte
};

// The parameter type decides how many bytes the store writes. Going through these helpers keeps a
// plain literal from being stored with the wrong width.
void eipSetF32(int slot, float v) { eipRegister(slot).store(v); }
void eipSetU16(int slot, std::uint16_t v) { eipRegister(slot).store(v); }
void eipSetI32(int slot, std::int32_t v) { eipRegister(slot).store(v); }

// Builds a frame from known registers and compares it byte by byte. The size is asserted before
// the frame is taken because the buffer is sized from the expected bytes.
TEST(EthernetRecipeLayout, OutputFrames) {
    // 1.5f is 0x3FC00000; -2.0f is 0xC0000000.
    const EipOutputCase cases[] = {
        {"float most significant byte first when ordered",
         R"({"head":[170,85],"tail":[13],"Output":[{"name":"__FloatOutputReg_1","type":6}],"real":true})", 1,
         [] { eipSetF32(Recipe::kFloatOutputReg, 1.5f); }, {0xAA, 0x55, 0x3F, 0xC0, 0x00, 0x00, 0x0D}},
        {"float in host order otherwise",
         R"({"head":[170,85],"tail":[13],"Output":[{"name":"__FloatOutputReg_1","type":6}],"real":true})", 0,
         [] { eipSetF32(Recipe::kFloatOutputReg, 1.5f); }, {0xAA, 0x55, 0x00, 0x00, 0xC0, 0x3F, 0x0D}},
        {"head_out and tail_out replace head and tail; word swapped",
         R"({"head":[1],"tail":[2],"head_out":[9,8,7],"tail_out":[],
             "Output":[{"name":"__WordOutputReg_2","type":2},{"name":"__FloatOutputReg_3","type":6}],"real":true})",
         1,
         [] {
             // Register names count from 1 and slots from 0, so __WordOutputReg_2 is the base slot
             // plus 1 and __FloatOutputReg_3 below is the base plus 2.
             eipSetU16(Recipe::kWordOutputReg + 1, 0x1234);
             eipSetF32(Recipe::kFloatOutputReg + 2, -2.0f);
         },
         {9, 8, 7, 0x12, 0x34, 0xC0, 0x00, 0x00, 0x00}},
        {"a 32-bit integer stays least significant first under the ordering",
         R"({"Output":[{"name":"__RobotState_1","type":5}],"head":[0],"real":true})", 1,
         [] { eipSetI32(Recipe::kRobotState, 0x01020304); }, {0x00, 0x04, 0x03, 0x02, 0x01}},
        {"an unknown name keeps its zeroed bytes; an unknown type takes none",
         R"({"head":[255],"tail":[238],"Output":[{"name":"nothing","type":3},{"name":"__BitOutputReg_1","type":9},
             {"name":"__BitOutputReg_2","type":0}],"real":true})",
         0, [] { eipRegister(Recipe::kBitOutputReg + 1).store<std::uint8_t>(0x5A); }, {0xFF, 0x00, 0x00, 0x5A, 0xEE}},
    };
    for (const EipOutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        eipClearRegisters();
        EIPRecipe recipe(512);
        eipParse(recipe, c.recipe);
        recipe.setEndian(c.endian);
        c.setRegisters();
        ASSERT_EQ(recipe.getOutputSize(), static_cast<int>(c.frame.size()));
        // Composes the frame from the registers as they are at this moment; a register set later
        // would not be in it.
        ASSERT_EQ(recipe.writeRawData(), 0);
        Bytes out(c.frame.size());
        ASSERT_TRUE(recipe.takeOutputFrame(out.data(), static_cast<int>(out.size())));
        EXPECT_EQ(out, c.frame);
        EXPECT_FALSE(recipe.takeOutputFrame(out.data(), static_cast<int>(out.size()))) << "a frame is taken once";
    }
}

struct EipInputCase {
    const char* what;
    const char* recipe;
    int endian;
    // The whole assembly, head and tail included, since the size asserted below counts them.
    Bytes consumed;
    int slot;
    std::uint64_t value;  // the register's eight value bytes, least significant first
};

// The opposite direction: bytes go in and a register comes out. In the float case the byte entry
// takes offset 0, so the float starts at offset 1, and 3F C0 00 00 is turned round into
// 0x3FC00000, which is 1.5f.
TEST(EthernetRecipeLayout, InputEntries) {
    const EipInputCase cases[] = {
        {"word after a two-byte head, host order",
         R"({"head":[1,2],"Input":[{"name":"__WordInputReg_1","type":2}],"real":true})", 0, {1, 2, 0x34, 0x12},
         Recipe::kWordInputReg, 0x1234},
        {"word swapped when ordered", R"({"head":[1,2],"Input":[{"name":"__WordInputReg_1","type":2}],"real":true})",
         1, {1, 2, 0x12, 0x34}, Recipe::kWordInputReg, 0x1234},
        {"signed word is never swapped", R"({"Input":[{"name":"__WordInputReg_4","type":3}],"real":true})", 1,
         {0x34, 0x12}, Recipe::kWordInputReg + 3, 0x1234},
        {"float swapped when ordered, after a byte entry",
         R"({"Input":[{"name":"__BitInputReg_1","type":0},{"name":"__FloatInputReg_2","type":6}],"real":true})", 1,
         {7, 0x3F, 0xC0, 0x00, 0x00}, Recipe::kFloatInputReg + 1, 0x3FC00000},
        {"double as is", R"({"Input":[{"name":"__RobotCommand_1","type":7}],"tail":[9],"real":true})", 1,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}, Recipe::kRobotCommand, 0x0807060504030201ull},
    };
    for (const EipInputCase& c : cases) {
        SCOPED_TRACE(c.what);
        eipClearRegisters();
        EIPRecipe recipe(512);
        eipParse(recipe, c.recipe);
        recipe.setEndian(c.endian);
        ASSERT_EQ(recipe.getInputSize(), static_cast<int>(c.consumed.size()));
        ASSERT_EQ(recipe.readRawData(c.consumed.data(), static_cast<int>(c.consumed.size())), 0);
        // Reading eight bytes whatever the entry's width also proves that a two-byte or four-byte
        // entry left the bytes above it at zero.
        EXPECT_EQ(eipRegister(c.slot).load<std::uint64_t>(), c.value);
        EXPECT_EQ(eipRegister(c.slot).updated, 1);
        // One byte less than the assembly is refused, and so is a null pointer, even with a length
        // that would be enough.
        EXPECT_EQ(recipe.readRawData(c.consumed.data(), static_cast<int>(c.consumed.size()) - 1), -1);
        EXPECT_EQ(recipe.readRawData(nullptr, 100), -1);
    }
}

struct EipLimitCase {
    const char* what;
    // An owning string, unlike the literals of the other case types, because these recipes are put
    // together at run time.
    std::string recipe;
    // The sizes are reported for a refused recipe too, so the case of 1025 bytes expects 1025 and
    // not 0.
    int inSize, outSize;
    bool acceptable;
};

// Gives one JSON member without the enclosing braces, so a case can add further members around it.
// Type 6 takes four bytes, so 256 entries make 1024. The name x matches no register, but the entry
// still counts towards the size.
std::string eipFloats(const char* key, int n) {
    std::string s = std::string("\"") + key + "\":[";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"name":"x","type":6})";
    return s + "]";
}

// Probes both sides of the 1024-byte limit and the other grounds for refusal. A head counts in
// both directions when no head_out is given, which is why the second case also has an output of 1
// byte, while tail_out adds to the output alone. Of eleven head bytes ten are counted and the
// recipe is refused. In the last case the entries take 1, 2, 4, 8 and 0 bytes: type 8 adds
// nothing.
TEST(EthernetRecipeLayout, SizesAndLimits) {
    const EipLimitCase cases[] = {
        {"input of exactly 1024 bytes", "{" + eipFloats("Input", 256) + R"(,"real":true})", 1024, 0, true},
        {"input of 1025 bytes", "{" + eipFloats("Input", 256) + R"(,"head":[1],"real":true})", 1025, 1, false},
        {"output of 1025 bytes", "{" + eipFloats("Output", 256) + R"(,"tail_out":[1],"real":true})", 0, 1025, false},
        {"not real-time", "{" + eipFloats("Input", 1) + "}", 4, 0, false},
        {"eleven head bytes", R"({"head":[1,2,3,4,5,6,7,8,9,10,11],"real":true})", 10, 10, false},
        {"sizes with head, entries of every width, tail",
         R"({"head":[1],"tail":[2,3],"Input":[{"name":"a","type":1},{"name":"b","type":3},{"name":"c","type":4},
             {"name":"d","type":7},{"name":"e","type":8}],"real":true})",
         1 + 1 + 2 + 4 + 8 + 2, 3, true},
    };
    for (const EipLimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        EIPRecipe recipe(512);
        eipParse(recipe, c.recipe);
        EXPECT_EQ(recipe.getInputSize(), c.inSize);
        EXPECT_EQ(recipe.getOutputSize(), c.outSize);
        EXPECT_EQ(recipe.acceptable(), c.acceptable);
    }
    // With no Output entries the two bytes of the frame are head and tail, leaving nothing for a
    // register to fill.
    EIPRecipe noRoom(512);
    eipParse(noRoom, R"({"head":[1],"tail":[2],"real":true})");
    EXPECT_EQ(noRoom.writeRawData(), -1) << "head and tail fill the whole frame";
}

// Both separators and both letter cases parse to 1. Too few groups, a group above FF such as 100,
// and an empty text give 0.
TEST(EthernetRecipeLayout, ParseMac) {
    struct MacCase {
        const char* text;
        int result;
        std::uint8_t mac[6];
    } cases[] = {
        {"00-1a-2b-3c-4d-5e", 1, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"00:1A:2b:3c:4d:ff", 1, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFF}},
        {"00:1a:2b", 0, {}},
        {"00:1a:2b:3c:4d:100", 0, {}},
        {"", 0, {}},
    };
    for (const MacCase& c : cases) {
        std::uint8_t mac[6] = {};
        EXPECT_EQ(EthernetControl::parse_mac(c.text, mac), c.result) << c.text;
        // The bytes are compared after a success alone; after a failure the test makes no demand
        // on what the array holds.
        if (c.result == 1) { EXPECT_EQ(0, std::memcmp(mac, c.mac, 6)) << c.text; }
    }
}

// ---- the adapter against the scanner ----

class EthernetAdapterTest : public ::testing::Test {
protected:
    // The image and the registers are static and outlive a fixture, so they are emptied before an
    // adapter starts that would send or fill them.
    void SetUp() override {
        EthernetImage::s_ethernet_data.clear();
        eipClearRegisters();
    }
    // Stops the adapter while the fixture is still whole, also when a test ended early on a fatal
    // assertion. Tests that never called start have no adapter here, and a test that closed it
    // itself leads to a second close, which has to be harmless.
    void TearDown() override {
        if (adapter_) adapter_->close();
    }
    // Starts the adapter on the loopback interface, so no network hardware is needed. The
    // assemblies may not exist yet when run returns, so it waits until the explicit assembly has
    // its 128 bytes; without that, a test could read sizes or open a connection too early.
    void start(const std::string& recipePath = "", int endian = 0) {
        adapter_ = std::make_unique<EthernetControl>();
        EthernetStartSettings s;
        s.netif = "lo";
        s.recipePath = recipePath;
        s.endian = endian;
        s.hostName = "robot-1";
        ASSERT_TRUE(adapter_->run(s));
        ASSERT_TRUE(eipWaitFor([] { return cip::AssemblySize(EthernetControl::kExplicitAssembly) == 128; }));
    }
    // Opens with an RPI of 10 ms and a multiplier of 4, which gives a time-out of 40 ms of
    // simulated time. The check is a non-fatal one because fatal assertions cannot be used in a
    // function that returns a value.
    int openOn(ConnectionKind kind, bool config = true) {
        const int h = scanner_.open(kind, config, 10, 4);
        // The scanner sees the connection open before the adapter's thread
        // has had the stack's open event that raises the flags.
        EXPECT_TRUE(eipWaitFor([&] { return scanner_.isOpen(h) && EthernetControl::s_is_connected.load(); }));
        return h;
    }

    // Declared before the adapter, so it is destroyed after it.
    cip::SimScanner scanner_;
    std::unique_ptr<EthernetControl> adapter_;
};

// Uses an adapter of its own and default settings, which name no interface. The connection flag is
// static, so it is checked as well.
TEST_F(EthernetAdapterTest, NoInterfaceNoAdapter) {
    EthernetControl adapter;
    EXPECT_FALSE(adapter.run(EthernetStartSettings{}));
    EXPECT_FALSE(adapter.running());
    EXPECT_FALSE(EthernetControl::s_is_connected.load());
}

// The hardware document object exists also where the start-up read no
// file; only a document that was read names the interface.
TEST_F(EthernetAdapterTest, TheInterfaceComesFromTheDocumentTheStartUpRead) {
    // The file system object is shared with other tests, so its names and the flag are saved as
    // copies here and put back at the end. The loop keeps to non-fatal checks, since a fatal one
    // would leave before the values are restored.
    const auto fs = FileSystem::getInstance();
    const bool hardwareRead = GlobalValue::s_system_hardware.load();
    const std::string systemName = fs->getSystemSetting()->getBusPhysical(1);
    const std::string hardwareName = fs->getSystemHardware()->getBusPhysical(1);
    struct Case {
        const char* what;
        bool hardwareRead;
        const char* system;
        const char* hardware;
        bool runs;
    };
    // In both cases that must not run, the document that does not count holds a usable name. An
    // adapter that fell back to it would start and fail the case.
    const Case cases[] = {
        {"no hardware file: the system settings' interface", false, "lo", "", true},
        {"no hardware file and no interface", false, "", "lo", false},
        {"a hardware file: its interface", true, "", "lo", true},
        {"a hardware file without the bus", true, "lo", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalValue::s_system_hardware = c.hardwareRead;
        fs->getSystemSetting()->setBusPhysical(1, c.system);
        fs->getSystemHardware()->setBusPhysical(1, c.hardware);
        EthernetControl adapter;
        // Without settings, run finds the interface itself from the documents prepared above.
        adapter.run();
        EXPECT_EQ(adapter.running(), c.runs);
        // Ends this adapter before the next case makes another, as the stack and the state flags
        // are shared between them.
        adapter.close();
    }
    GlobalValue::s_system_hardware = hardwareRead;
    fs->getSystemSetting()->setBusPhysical(1, systemName);
    fs->getSystemHardware()->setBusPhysical(1, hardwareName);
}

TEST_F(EthernetAdapterTest, FixedModeCarriesTheImage) {
    start();
    EXPECT_EQ(EthernetControl::s_eip_mode.load(), EthernetControl::kFixedMode);
    // A size of 0 does not tell an empty assembly from an absent one: assembly 100 also reads 0
    // once the stack is shut down.
    const struct {
        unsigned assembly;
        std::size_t size;
    } sizes[] = {{100, 412}, {150, 276}, {151, 10}, {152, 0}, {153, 0}, {154, 128}};
    for (const auto& s : sizes) EXPECT_EQ(cip::AssemblySize(s.assembly), s.size) << s.assembly;
    // A scanner can be set up to compare these numbers before it connects, so changing one can
    // make it refuse the device.
    const cip::Identity id = cip::GetIdentity();
    EXPECT_EQ(id.vendorId, 2023);
    EXPECT_EQ(id.deviceType, 43);
    EXPECT_EQ(id.productCode, 200);
    EXPECT_EQ(id.revisionMajor, 1);
    EXPECT_EQ(id.revisionMinor, 4);

    EthernetImage::Produced image{};
    // The step of 7 shares no factor with 256, so the values repeat only after 256 bytes (1, 8, 15
    // and so on) and a frame shifted by a few bytes would not compare equal.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Written before the connection opens, so that the very first frame already carries it.
    EthernetImage::s_ethernet_data.writeProduced(image);

    const int h = openOn(ConnectionKind::kExclusiveOwner);
    EXPECT_TRUE(EthernetControl::s_is_connected.load());
    EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kOpen);
    ASSERT_TRUE(eipWaitFor([&] { return scanner_.producedCount(h) >= 1; }));
    EXPECT_EQ(scanner_.produced(h), Bytes(image.begin(), image.end()));

    Bytes command(276);
    // Starts at 255, which differs from the cleared image, so byte 0 can serve as the sign that
    // the data arrived. The count wraps: index 255 gives 0 and index 256 gives 255 again.
    for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<std::uint8_t>(255 - i);
    // Idle data change nothing; run data land in the image's consumed part.
    scanner_.send(h, command, false);
    // Waiting for the served count proves that the idle packet has been handled. Without it the
    // next check could pass merely because the packet had not been looked at yet.
    ASSERT_TRUE(eipWaitFor([&] { return scanner_.servedCount() >= 1; }));
    EXPECT_EQ(EthernetImage::s_ethernet_data.consumed(), EthernetImage::Consumed{});
    scanner_.send(h, command, true);
    ASSERT_TRUE(eipWaitFor([] { return EthernetImage::s_ethernet_data.consumed()[0] == 255; }));
    const EthernetImage::Consumed got = EthernetImage::s_ethernet_data.consumed();
    EXPECT_EQ(Bytes(got.begin(), got.end()), command);

    // A short packet is not a consumed assembly.
    scanner_.send(h, Bytes(10, 0), true);
    scanner_.send(h, Bytes(276, 1), false);
    // Four packets have been sent by now: idle, run, short and idle. Had the short one been taken,
    // byte 0 would be 0, and had the last one been taken it would be 1.
    ASSERT_TRUE(eipWaitFor([&] { return scanner_.servedCount() >= 4; }));
    EXPECT_EQ(EthernetImage::s_ethernet_data.consumed()[0], 255);
}

TEST_F(EthernetAdapterTest, RecipeModeLayout) {
    const std::string path = eipWriteRecipe("mode", R"({"head":[170,85],"tail":[13],
        "Input":[{"name":"__WordInputReg_1","type":2}],"Output":[{"name":"__FloatOutputReg_1","type":6}],"real":true})");
    // Set before the start so that the first produced frame can be compared without waiting for a
    // later one.
    eipSetF32(Recipe::kFloatOutputReg, 1.5f);
    start(path, 1);
    EXPECT_EQ(EthernetControl::s_eip_mode.load(), EthernetControl::kRecipeMode);
    // The head of 2, a float of 4 and the tail of 1 make 7 bytes out; the same head and tail
    // around a word make 5 bytes in.
    EXPECT_EQ(cip::AssemblySize(100), 7u);
    EXPECT_EQ(cip::AssemblySize(150), 5u);
    const int h = openOn(ConnectionKind::kExclusiveOwner, false);
    ASSERT_TRUE(eipWaitFor([&] { return scanner_.producedCount(h) >= 1; }));
    EXPECT_EQ(scanner_.produced(h), (Bytes{0xAA, 0x55, 0x3F, 0xC0, 0x00, 0x00, 0x0D}));
    scanner_.send(h, {0xAA, 0x55, 0x12, 0x34, 0x0D}, true);
    // The updated mark shows that the packet has reached the register, so the value is read after
    // it and not before.
    ASSERT_TRUE(eipWaitFor([] { return eipRegister(Recipe::kWordInputReg).updated == 1; }));
    EXPECT_EQ(eipRegister(Recipe::kWordInputReg).load<std::uint16_t>(), 0x1234);
}

// The 256 floats take 1024 bytes and the head one more, which is over the limit. The start itself
// must still succeed, and the sizes must be those of the fixed layout, not a mixture.
TEST_F(EthernetAdapterTest, RefusedRecipeKeepsTheFixedLayout) {
    const std::string path = eipWriteRecipe("big", "{" + eipFloats("Input", 256) + R"(,"head":[1],"real":true})");
    start(path);
    EXPECT_EQ(EthernetControl::s_eip_mode.load(), EthernetControl::kFixedMode);
    EXPECT_EQ(cip::AssemblySize(100), 412u);
    EXPECT_EQ(cip::AssemblySize(150), 276u);
}

TEST_F(EthernetAdapterTest, ConnectionStates) {
    start();
    struct {
        ConnectionKind kind;
        bool config;
    } points[] = {{ConnectionKind::kExclusiveOwner, true}, {ConnectionKind::kExclusiveOwner, false},
                  {ConnectionKind::kInputOnly, true},      {ConnectionKind::kInputOnly, false},
                  {ConnectionKind::kListenOnly, true},     {ConnectionKind::kListenOnly, false}};
    for (const auto& p : points) {
        // Gives each combination its own number in a failure message: twice the kind, plus 1 when
        // a configuration is sent.
        SCOPED_TRACE(static_cast<int>(p.kind) * 2 + (p.config ? 1 : 0));
        const int h = openOn(p.kind, p.config);
        EXPECT_TRUE(EthernetControl::s_is_connected.load());
        EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kOpen);
        // Closing before the next round matters: with a connection left open, the flag would
        // already be up and the next wait would prove less.
        scanner_.close(h);
        ASSERT_TRUE(eipWaitFor([] { return !EthernetControl::s_is_connected.load(); }));
        EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kClosed);
    }
    // An RPI of 0 is refused. The refusal is waited for first, so the flag is checked after the
    // stack has dealt with the request.
    const int refused = scanner_.open(ConnectionKind::kExclusiveOwner, true, 0, 4);
    ASSERT_TRUE(eipWaitFor([&] { return scanner_.wasRefused(refused); }));
    EXPECT_FALSE(EthernetControl::s_is_connected.load());
}

TEST_F(EthernetAdapterTest, TimeOutInSimulatedTime) {
    start();
    // RPI 10 ms, multiplier 4: silent for 40 ms of simulated time times out.
    const int h = openOn(ConnectionKind::kInputOnly);
    // Five rounds of 30 ms add up to 150 ms, far beyond the limit, but each stays under 40 ms
    // since the last heartbeat. The opening produced one frame and each round adds at least one,
    // hence i + 2. Waiting for it makes sure the adapter has run a pass before the clock moves
    // again.
    for (int i = 0; i < 5; ++i) {
        scanner_.advance(30);
        scanner_.heartbeat(h);
        ASSERT_TRUE(eipWaitFor([&] { return scanner_.producedCount(h) >= i + 2; }));
        EXPECT_TRUE(scanner_.isOpen(h)) << "heartbeats keep it";
    }
    // Exactly 40 ms without a heartbeat is enough: reaching the limit counts as a time-out.
    scanner_.advance(40);
    ASSERT_TRUE(eipWaitFor([] { return !EthernetControl::s_is_connected.load(); }));
    EXPECT_FALSE(scanner_.isOpen(h));
    // The loop runs the connection manager, which has nothing left to clear.
    ASSERT_TRUE(eipWaitFor([] { return EthernetControl::s_eip_state.load() == EthernetControl::kOpen; }));
    EXPECT_FALSE(EthernetControl::s_is_connected.load());
    // A time-out must leave the adapter able to accept a new connection, here one of another kind.
    openOn(ConnectionKind::kExclusiveOwner);
    EXPECT_TRUE(EthernetControl::s_is_connected.load());
}

// The scanner's clock may move while a pass runs the application's
// callbacks (the scanner lives on another thread). A connection is due its
// first production when it opens, so the pass that opens it produces it at
// that time, wherever the clock is by then; the schedule counts whole RPIs
// from there. The stack is driven here pass by pass from the test thread,
// with the clock moved inside the open event's callback.
class ClockMovingApplication : public cip::CipApplication {
public:
    // Keeps a reference to the scanner, which therefore has to outlive this object; the test
    // declares it first. The other callbacks give fixed answers, so the open event is the one that
    // acts.
    explicit ClockMovingApplication(cip::SimScanner& scanner) : scanner_(scanner) {}
    void HandleApplication() override {}
    int AfterAssemblyDataReceived(unsigned, int, std::size_t) override { return 0; }
    int BeforeAssemblyDataSend(unsigned) override { return 1; }
    // Runs in the middle of a stack pass. Moving the clock here reproduces, at the same point on
    // every run, what another thread could do at any moment.
    void NotifyIoConnectionEvent(ConnectionKind, cip::IoConnectionEvent event) override {
        if (event == cip::IoConnectionEvent::kOpened) scanner_.advance(moveOnOpenMs);
    }
    void RunIdleChanged(std::uint32_t) override {}
    int ResetDevice() override { return 0; }
    int ResetDeviceToInitialConfiguration() override { return 0; }

    // Has to be set before the connection is opened; 0 leaves the clock where it is.
    int moveOnOpenMs = 0;

private:
    cip::SimScanner& scanner_;
};

// Uses the stack without the adapter or its thread, so it is known exactly how many passes have
// run. The set-up goes from the application to the stack, then the assemblies, then the connection
// point that refers to them by number, and the network handler last.
TEST(SimulatedScannerClock, TheOpeningPassProducesAtTheTimeItOpened) {
    cip::SimScanner scanner;
    ClockMovingApplication app(scanner);
    std::uint8_t produced[4] = {1, 2, 3, 4};
    cip::SetApplication(&app);
    ASSERT_EQ(cip::CipStackInit(1), 0);
    ASSERT_EQ(cip::CreateAssemblyInstance(100, produced, sizeof(produced)), 0);
    ASSERT_EQ(cip::CreateAssemblyInstance(152, nullptr, 0), 0);
    // Ties heartbeats on assembly 152 to production from assembly 100 without a configuration
    // assembly, which is why the connection below is opened with its configuration argument false.
    ASSERT_EQ(cip::ConfigureInputOnlyConnectionPoint(0, 152, 100, cip::kNoConfiguration), 0);
    ASSERT_EQ(cip::NetworkHandlerInitialize(), 0);

    // RPI 10 ms: opened at 0, productions are due at 0, 10, 20, ... and a
    // pass later than a whole RPI restarts the count from its own time.
    constexpr int kRpi = 10;
    app.moveOnOpenMs = 3 * kRpi;
    const int h = scanner.open(ConnectionKind::kInputOnly, false, kRpi, 4);
    // The counts are totals, not frames per pass. The second pass, at 30, is 20 ms late for the
    // frame due at 10, so the next one is due at 40. If the schedule had merely stepped on to 20,
    // the third pass, still at 30, would produce again.
    const struct {
        const char* what;
        int advanceMs;
        int count;
    } passes[] = {
        {"the opening pass produces the frame due at 0 (clock at 30 by its end)", 0, 1},
        {"the next pass, at 30, is late for the one due at 10: one more", 0, 2},
        {"at 30 again: the next is due at 40", 0, 2},
        {"at 40", kRpi, 3},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.what);
        scanner.advance(p.advanceMs);
        // Skipped in the first pass, which is the one that opens the connection. Later the
        // heartbeats are needed: the clock reaches 40, which is the time-out of a connection
        // silent since 0.
        if (p.count > 1) scanner.heartbeat(h);
        ASSERT_EQ(cip::NetworkHandlerProcessOnce(), 0);
        EXPECT_TRUE(scanner.isOpen(h));
        EXPECT_EQ(scanner.producedCount(h), p.count);
    }
    EXPECT_EQ(scanner.produced(h), Bytes(produced, produced + sizeof(produced)));
    // Taken down in the reverse order of the set-up. The application pointer is cleared because
    // the object is a local that ends with this test.
    cip::NetworkHandlerFinish();
    cip::ShutdownCipStack();
    cip::SetApplication(nullptr);
}

// Calls the event handler directly on an adapter that was never run, so no waiting is needed. The
// states are written as numbers, so renumbering them fails the test: 0 for open, 1 for timed out,
// 2 for closed.
TEST_F(EthernetAdapterTest, EventsSetTheFlags) {
    EthernetControl adapter;
    const struct {
        cip::IoConnectionEvent event;
        bool connected;
        int state;
    } events[] = {{cip::IoConnectionEvent::kOpened, true, 0},
                  {cip::IoConnectionEvent::kTimedOut, false, 1},
                  {cip::IoConnectionEvent::kOpened, true, 0},
                  {cip::IoConnectionEvent::kClosed, false, 2}};
    for (const auto& e : events) {
        adapter.NotifyIoConnectionEvent(ConnectionKind::kExclusiveOwner, e.event);
        EXPECT_EQ(EthernetControl::s_is_connected.load(), e.connected);
        EXPECT_EQ(EthernetControl::s_eip_state.load(), e.state);
    }
    // The table ended with the flag down, so it is raised again; otherwise the reset would have
    // nothing to clear and the check would prove nothing.
    adapter.NotifyIoConnectionEvent(ConnectionKind::kExclusiveOwner, cip::IoConnectionEvent::kOpened);
    EXPECT_EQ(adapter.ResetDevice(), 0);
    EXPECT_FALSE(EthernetControl::s_is_connected.load());
}

// A scanner's listen-only connection ends beside the owner's: the owner's
// data keep the adapter connected (in recipe mode they are copied only while
// it is); only the end of the last connection reads as the end, or the end
// of the owner's, whose data command the robot.
TEST_F(EthernetAdapterTest, OnlyTheLastConnectionsEndDisconnects) {
    using E = cip::IoConnectionEvent;
    EthernetControl adapter;
    // One continuous history on a single adapter: what a row expects depends on the connections
    // the earlier rows left open, so rows cannot be moved or dropped singly. After the owner's
    // time-out, the later close of the input-only connection still changes the state from 1 to 2,
    // so the state tells of the latest end.
    const struct {
        ConnectionKind kind;
        E event;
        bool connected;
        int state;
    } steps[] = {{ConnectionKind::kExclusiveOwner, E::kOpened, true, 0},
                 {ConnectionKind::kListenOnly, E::kOpened, true, 0},
                 {ConnectionKind::kListenOnly, E::kClosed, true, 0},
                 {ConnectionKind::kListenOnly, E::kOpened, true, 0},
                 {ConnectionKind::kListenOnly, E::kTimedOut, true, 0},
                 {ConnectionKind::kExclusiveOwner, E::kTimedOut, false, 1},
                 // An end with none open still reads as that end.
                 {ConnectionKind::kListenOnly, E::kClosed, false, 2},
                 {ConnectionKind::kInputOnly, E::kOpened, true, 0},
                 {ConnectionKind::kInputOnly, E::kClosed, false, 2},
                 // The owner's end is the end whatever stays open beside it.
                 {ConnectionKind::kExclusiveOwner, E::kOpened, true, 0},
                 {ConnectionKind::kInputOnly, E::kOpened, true, 0},
                 {ConnectionKind::kExclusiveOwner, E::kTimedOut, false, 1},
                 {ConnectionKind::kInputOnly, E::kClosed, false, 2},
                 {ConnectionKind::kExclusiveOwner, E::kOpened, true, 0},
                 {ConnectionKind::kInputOnly, E::kOpened, true, 0},
                 {ConnectionKind::kExclusiveOwner, E::kClosed, false, 2},
                 {ConnectionKind::kInputOnly, E::kTimedOut, false, 1}};
    for (const auto& s : steps) {
        adapter.NotifyIoConnectionEvent(s.kind, s.event);
        EXPECT_EQ(EthernetControl::s_is_connected.load(), s.connected) << static_cast<int>(s.event);
        EXPECT_EQ(EthernetControl::s_eip_state.load(), s.state) << static_cast<int>(s.event);
    }
}

// Closes with a connection still open. The scanner never closes it, so the lowered flag and the
// closed state have to come from the adapter's own shut-down.
TEST_F(EthernetAdapterTest, CloseEndsTheLoop) {
    start();
    openOn(ConnectionKind::kExclusiveOwner);
    adapter_->close();
    EXPECT_FALSE(adapter_->running());
    EXPECT_FALSE(EthernetControl::s_is_connected.load());
    EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kClosed);
    EXPECT_EQ(cip::AssemblySize(100), 0u) << "the stack is shut down";
}

}  // namespace
}  // namespace rc::control
