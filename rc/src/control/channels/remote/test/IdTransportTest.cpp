/*
 * Exercises a transport whose recipe maps frame ids to typed items, first directly and then
 * through the RPC port access. The test plays the bus: push() hands in a received frame that
 * read() or readRawData() takes, and get() fetches what write() or writeRawData() queued. Recipes
 * come from JSON documents written to a temporary directory, and init() comes before the first
 * changeRecipe(). A successful change moves the current recipe to the previous place, while a
 * failed one leaves both places as they were.
 */
#include "control/channels/remote/recipe/IdTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "TempDir.h"
#include "control/channels/remote/BusPortAccess.h"

namespace rc::control {
namespace {

// Shows which recipe sits in the previous place.
class ProbeTransport : public IdTransport {
public:
    using Transport::previous;
};

// One input entry with id 1 and no output, so looking up id 1 in the input table tells whether
// this document is the current recipe.
const char* const kDocA = R"({"Input":[{"id":1,"value":[{"name":"a","type":2}]}]})";
const char* const kDocB = R"({"Output":[{"id":2,"value":[{"name":"b","type":6}]}]})";
const char* const kDocReal =
    R"({"Input":[{"id":3,"value":[{"name":"__BitInputReg_1"}]}],"Output":[{"id":4,"value":[{"name":"__BitOutputReg_1"}]}],"real":true})";
// Well-formed JSON, so changeRecipe() must refuse it for its content, unlike garbage.json below,
// which already fails to parse.
const char* const kDocBroken = R"({"Input":[{"id":1,"value":[{"name":"a","type":7},{"name":"b"}]}]})";

class IdTransportTest : public ::testing::Test {
protected:
    // A failed write is recorded as a test failure but does not stop the test; the path is
    // returned either way.
    std::string file(const char* name, const char* json) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(brix::test::writeText(path, json));
        return path;
    }
    // GoogleTest builds a new fixture for each test, so files written by one test are not seen
    // through another test's directory object.
    brix::test::TempDir dir_{"idtransport"};
};

TEST_F(IdTransportTest, WithoutRecipeEveryOperationRefuses) {
    IdTransport t;
    // An arbitrary marker: without a recipe, read() must leave the caller's id as it was, not
    // merely return an empty list.
    int id = 77;
    EXPECT_TRUE(t.read(id).empty());
    EXPECT_EQ(id, 77);
    Recipe::ItemList items;
    EXPECT_EQ(t.write(items, 1), -1);
    EXPECT_FALSE(t.readRawData().has_value());
    EXPECT_FALSE(t.readRawDataById(1).has_value());
    Recipe::OneBuffer f;
    f.len = 1;
    EXPECT_EQ(t.writeRawData(f), -1);
    EXPECT_TRUE(t.getInTable().empty());
    EXPECT_TRUE(t.getOutTable().empty());
    t.push(f);
    EXPECT_FALSE(t.get(&f));
    t.update(true);
    EXPECT_FALSE(t.isReal());
    EXPECT_EQ(t.getRecipeFile(), "");
}

TEST_F(IdTransportTest, InitInstallsAnEmptyOnDemandRecipe) {
    IdTransport t;
    t.init(64);
    ASSERT_NE(t.recipe(), nullptr);
    EXPECT_FALSE(t.isReal());
    EXPECT_TRUE(t.getInTable().empty());
    EXPECT_TRUE(t.getOutTable().empty());
    // Raw frames pass in both directions.
    Recipe::OneBuffer f;
    // The recipe has no entries at this point, so id 0x20 passing shows that raw frames are not
    // checked against the input or output tables.
    f.id = 0x20;
    f.len = 2;
    f.data[0] = 0xAB;
    f.data[1] = 0xCD;
    t.push(f);
    const auto raw = t.readRawData();
    // ASSERT rather than EXPECT, because dereferencing an empty optional in the next lines would
    // be undefined behaviour.
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->id, 0x20);
    EXPECT_EQ(raw->data[1], 0xCD);
    EXPECT_EQ(t.writeRawData(f), 0);
    Recipe::OneBuffer out;
    ASSERT_TRUE(t.get(&out));
    EXPECT_EQ(out.id, 0x20);
    EXPECT_EQ(out.len, 2);
}

TEST_F(IdTransportTest, ChangeRecipeOutcomes) {
    const std::string a = file("a.json", kDocA);
    const std::string broken = file("broken.json", kDocBroken);
    const std::string garbage = file("garbage.json", "{\"Input\":[");
    struct Case {
        const char* name;
        std::string path;
        int result;
        bool replaced;           // a new recipe became current
        const char* recipeFile;  // afterwards; the first load set "a"
        bool hasInputFrame1;
    };
    const Case cases[] = {
        {"the same document again", a, 0, true, "a", true},
        {"empty path: empty recipe, the file name stays", "", 0, true, "a", false},
        {"missing file: nothing changes", dir_.file("missing.json"), -1, false, "a", true},
        {"unparsable file: nothing changes", garbage, -1, false, "a", true},
        {"refused document: nothing changes", broken, -1, false, "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh transport for each row, so an earlier outcome cannot affect the current and
        // previous recipes compared below.
        ProbeTransport t;
        t.init(64);
        ASSERT_EQ(t.changeRecipe(a.c_str()), 0);
        IdRecipe* before = t.recipe();
        // After the one load of a.json this is the recipe that init() installed.
        Recipe* previousBefore = t.previous();
        EXPECT_EQ(t.changeRecipe(c.path.c_str()), c.result);
        if (c.replaced) {
            // Reloading the same document still has to build a new object. Comparing addresses is
            // reliable here because the old recipe is still alive in the previous place, so its
            // address cannot have been reused.
            EXPECT_NE(t.recipe(), before);
            EXPECT_EQ(t.previous(), before);
        } else {
            EXPECT_EQ(t.recipe(), before);
            EXPECT_EQ(t.previous(), previousBefore);
        }
        // The "a" in the table stands for the full path of a.json, which is only known at run
        // time. The empty-path row expects it too, since that change replaces the recipe but not
        // the name.
        EXPECT_EQ(t.getRecipeFile(), c.recipeFile == std::string("a") ? a : std::string(c.recipeFile));
        EXPECT_EQ(t.getInTable().count(1), c.hasInputFrame1 ? 1u : 0u);
    }
}

TEST_F(IdTransportTest, NullPathIsTheEmptyRecipe) {
    IdTransport t;
    t.init(64);
    EXPECT_EQ(t.changeRecipe(nullptr), 0);
    EXPECT_TRUE(t.getInTable().empty());
    // Nothing was loaded before, so the name that stays is the empty one.
    EXPECT_EQ(t.getRecipeFile(), "");
}

TEST_F(IdTransportTest, ReplacedRecipesMoveToThePreviousPlace) {
    const std::string a = file("a.json", kDocA);
    const std::string b = file("b.json", kDocB);
    ProbeTransport t;
    t.init(64);
    IdRecipe* initial = t.recipe();
    EXPECT_EQ(t.previous(), nullptr);
    ASSERT_EQ(t.changeRecipe(a.c_str()), 0);
    IdRecipe* first = t.recipe();
    EXPECT_EQ(t.previous(), initial);
    ASSERT_EQ(t.changeRecipe(b.c_str()), 0);
    IdRecipe* second = t.recipe();
    EXPECT_EQ(t.previous(), first);  // the initial recipe is gone now
    ASSERT_EQ(t.changeRecipe(a.c_str()), 0);
    EXPECT_EQ(t.previous(), second);
    EXPECT_EQ(t.getInTable().count(1), 1u);
    // b.json had an output entry with id 2; an empty table shows that a change replaces the
    // entries instead of merging them.
    EXPECT_TRUE(t.getOutTable().empty());
    // A refused change keeps both places.
    IdRecipe* third = t.recipe();
    EXPECT_EQ(t.changeRecipe(dir_.file("none.json").c_str()), -1);
    EXPECT_EQ(t.recipe(), third);
    EXPECT_EQ(t.previous(), second);
    // The recipe that was current before a change stays usable until the
    // following change.
    EXPECT_EQ(t.changeRecipe(b.c_str()), 0);
    // third now sits in the previous place, so this pointer may be used here, but one more
    // successful change would leave it dangling.
    EXPECT_EQ(third->getInTable().count(1), 1u);
}

TEST_F(IdTransportTest, CyclicDocumentTakesEffectAtOnce) {
    const std::string real = file("real.json", kDocReal);
    IdTransport t;
    t.init(64);
    ASSERT_EQ(t.changeRecipe(real.c_str()), 0);
    EXPECT_TRUE(t.isReal());
    // The raw operations and the on-demand reads refuse or find nothing.
    Recipe::OneBuffer f;
    f.id = 3;
    f.len = 1;
    EXPECT_EQ(t.writeRawData(f), -1);
    t.push(f);
    // push() returns nothing, so its refusal shows only here: no raw frame can be read back.
    EXPECT_FALSE(t.readRawData().has_value());
    ASSERT_EQ(t.changeRecipe(""), 0);
    EXPECT_FALSE(t.isReal());
}

TEST_F(IdTransportTest, ItemsTravelThroughTheTransport) {
    const std::string doc = file("io.json", R"({"Input":[{"id":10,"value":[{"name":"v","type":5}]}],
                                               "Output":[{"id":11,"value":[{"name":"w","type":3},{"name":"x"}]}]})");
    IdTransport t;
    t.init(64);
    ASSERT_EQ(t.changeRecipe(doc.c_str()), 0);

    Recipe::OneBuffer in;
    in.id = 10;
    in.len = 4;
    // Negative and too large for 16 bits, so a wrong width or a lost sign would change the value
    // read back.
    const std::int32_t v = -100000;
    std::memcpy(in.data, &v, 4);
    t.push(in);
    int id = 0;
    const Recipe::ItemList got = t.read(id);
    EXPECT_EQ(id, 10);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.load<std::int32_t>(), v);

    // Works on a copy of the table's list, which supplies items of the right types in the right
    // order; only the values are filled in.
    Recipe::ItemList items = t.getOutTable().at(11);
    items[0].second.store<std::int16_t>(-2);
    items[1].second.store<std::uint8_t>(0x7F);
    EXPECT_EQ(t.write(items, 11), 0);
    Recipe::OneBuffer out;
    ASSERT_TRUE(t.get(&out));
    EXPECT_EQ(out.id, 11);
    // Two bytes for the int16 plus one for the item without a type. -2 is 0xFFFE, sent low byte
    // first as FE FF, and 7F follows directly without padding.
    ASSERT_EQ(out.len, 3);
    EXPECT_EQ(out.data[0], 0xFE);
    EXPECT_EQ(out.data[1], 0xFF);
    EXPECT_EQ(out.data[2], 0x7F);
}

// The RPC port access: raw frames and recipe entries through the transport.
TEST_F(IdTransportTest, PortAccessCarriesFramesAndEntries) {
    const std::string doc = file("port.json", R"({"Input":[{"id":10,"value":[{"name":"v","type":5}]}],
                                                 "Output":[{"id":11,"value":[{"name":"w","type":3}]}]})");
    auto transport = std::make_shared<IdTransport>();
    transport->init(64);
    ASSERT_EQ(transport->changeRecipe(doc.c_str()), 0);
    // The port shares this transport, so frames written through the port come out of
    // transport->get(), and frames pushed into the transport are read through the port.
    CanPortAccess port(transport);

    BusCanFrame frame;
    frame.id = 0x181;
    frame.len = 2;
    frame.data[0] = 0x01;
    frame.data[1] = 0x02;
    EXPECT_EQ(port.writeRawData(frame), 0);
    Recipe::OneBuffer sent;
    ASSERT_TRUE(transport->get(&sent));
    EXPECT_EQ(sent.id, 0x181);
    ASSERT_EQ(sent.len, 2);
    EXPECT_EQ(sent.data[1], 0x02);
    frame.len = 9;
    EXPECT_EQ(port.writeRawData(frame), -1);  // longer than a CAN frame

    Recipe::OneBuffer in;
    in.id = 0x181;
    in.len = 2;
    in.data[0] = 0x01;
    in.data[1] = 0x02;
    transport->push(in);
    const std::optional<BusCanFrame> got = port.readRawData();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, 0x181);
    ASSERT_EQ(got->len, 2);
    EXPECT_EQ(got->data[0], 0x01);
    EXPECT_FALSE(port.readRawData().has_value());

    BusCanPort::Table out = port.outTable();
    ASSERT_EQ(out.count(11), 1u);
    const std::int16_t w = -2;
    // Port items carry their value as raw bytes, so it is copied in and out with memcpy instead of
    // the typed store and load.
    std::memcpy(out[11][0].value, &w, sizeof w);
    EXPECT_EQ(port.write(out[11], 11), 0);
    ASSERT_TRUE(transport->get(&sent));
    EXPECT_EQ(sent.id, 11);
    ASSERT_EQ(sent.len, 2);
    EXPECT_EQ(sent.data[0], 0xFE);
    EXPECT_EQ(port.write(out[11], 12), -1);  // not in the output map

    // Pushed ahead of the valid frame, so the read below also shows that an unknown id does not
    // block the frames behind it.
    in.id = 99;  // unknown: dropped
    transport->push(in);
    in.id = 10;
    in.len = 4;
    const std::int32_t v = -100000;
    std::memcpy(in.data, &v, 4);
    transport->push(in);
    ASSERT_EQ(port.inTable().count(10), 1u);
    std::int32_t id = 0;
    const BusPortItems items = port.read(id);
    EXPECT_EQ(id, 10);
    ASSERT_EQ(items.size(), 1u);
    std::int32_t value = 0;
    std::memcpy(&value, items[0].value, 4);
    EXPECT_EQ(value, v);
    EXPECT_TRUE(port.read(id).empty());
    // With a recipe but no frame waiting, the port sets the id to -1, overwriting the 10 from the
    // read before.
    EXPECT_EQ(id, -1);
}

}  // namespace
}  // namespace rc::control
