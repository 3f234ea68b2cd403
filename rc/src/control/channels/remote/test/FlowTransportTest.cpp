#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "RecipeTestSupport.h"
#include "TempDir.h"
#include "control/channels/remote/BusPortAccess.h"
#include "control/channels/remote/recipe/Transport.h"

namespace rc::control {
namespace {

using recipetest::Bytes;
using recipetest::frameOf;

constexpr const char* kCyclicDoc =
    R"({"head":[255,255],"tail":[238,238],"Input":[{"name":"__RobotCommand_1","type":6},)"
    R"({"name":"__RobotCommand_2","type":6}],"Output":[{"name":"__FloatOutputReg_2","type":6}],)"
    R"("real":true,"head_out":[],"tail_out":[]})";
constexpr const char* kOnDemandDoc =
    R"({"head":[36],"tail":[10],"Input":[{"name":"v","type":2}],"Output":[{"name":"w","type":0}]})";

class FlowTransportFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(brix::test::writeText(dir_.file("cyclic.json"), kCyclicDoc));
        ASSERT_TRUE(brix::test::writeText(dir_.file("ondemand.json"), kOnDemandDoc));
        ASSERT_TRUE(brix::test::writeText(dir_.file("bad.json"), R"({"head":"oops"})"));
    }
    std::string path(const char* name) const { return dir_.file(name); }

private:
    recipetest::HooksGuard hooks_;
    recipetest::SystemDataGuard block_;
    brix::test::TempDir dir_{"flowtransport"};
};

TEST(FlowTransportTest, WithoutRecipeEveryOperationRefusesOrIsEmpty) {
    FlowTransport t;
    Recipe::OneBuffer out;
    out.len = 33;
    t.push(frameOf({1, 2, 3}));
    EXPECT_FALSE(t.get(&out));
    EXPECT_EQ(out.len, 33);
    t.update(false);
    t.update(true);
    EXPECT_FALSE(t.isReal());
    EXPECT_EQ(t.getRecipeFile(), "");
    EXPECT_TRUE(t.read().empty());
    Recipe::ItemList items;
    EXPECT_EQ(t.write(items), -1);
    const std::uint8_t b = 1;
    EXPECT_EQ(t.writeRawData(&b, 1), -1);
    int got = -7;
    EXPECT_FALSE(t.readRawData(1, got, true).has_value());
    EXPECT_FALSE(t.readRawData(&b, 1, 1, got).has_value());
    EXPECT_FALSE(t.readRawData(&b, 1, &b, 1, got).has_value());
    EXPECT_EQ(got, -7);
    EXPECT_TRUE(t.getInTable().empty());
    EXPECT_TRUE(t.getOutTable().empty());
    t.setFrameLen(10);
    EXPECT_EQ(t.recipe(), nullptr);
}

TEST(FlowTransportTest, InitGivesAnEmptyRecipeWithItsFrameLength) {
    FlowTransport t;
    t.init(64);
    ASSERT_NE(t.recipe(), nullptr);
    EXPECT_FALSE(t.isReal());
    const Bytes data(130, 5);
    EXPECT_EQ(t.writeRawData(data.data(), 130), 0);
    std::vector<int> lens;
    Recipe::OneBuffer f;
    while (t.get(&f)) lens.push_back(f.len);
    EXPECT_EQ(lens, (std::vector<int>{64, 64, 2}));

    // Received bytes reach the stream through the on-demand refill.
    t.push(frameOf({1, 2, 3, 4}));
    t.update(false);
    int got = 0;
    const auto bytes = t.readRawData(3, got, false);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(got, 3);
}

TEST_F(FlowTransportFileTest, ChangeRecipeResults) {
    struct Step {
        const char* what;
        std::string path;
        int result;
        std::string fileAfter;
        bool realAfter;
        std::size_t inItemsAfter;
    };
    const std::string cyclic = path("cyclic.json"), onDemand = path("ondemand.json");
    const Step steps[] = {
        {"empty path", "", 0, "", false, 0},
        {"valid cyclic document", cyclic, 0, cyclic, true, 2},
        {"missing file keeps the old recipe and path", path("missing.json"), -1, cyclic, true, 2},
        {"malformed document keeps the old recipe and path", path("bad.json"), -1, cyclic, true, 2},
        {"valid on-demand document", onDemand, 0, onDemand, false, 1},
        {"empty path clears the file", "", 0, "", false, 0},
    };
    FlowTransport t;
    t.init(256);
    for (const Step& s : steps) {
        EXPECT_EQ(t.changeRecipe(s.path.c_str()), s.result) << s.what;
        EXPECT_EQ(t.getRecipeFile(), s.fileAfter) << s.what;
        EXPECT_EQ(t.isReal(), s.realAfter) << s.what;
        EXPECT_EQ(t.getInTable().size(), s.inItemsAfter) << s.what;
        ASSERT_NE(t.recipe(), nullptr) << s.what;
    }
    EXPECT_EQ(t.changeRecipe(nullptr), 0);
}

TEST_F(FlowTransportFileTest, CyclicRecipeExchangesFramesOnTheNextCycle) {
    FlowTransport t;
    t.init(256);
    ASSERT_EQ(t.changeRecipe(path("cyclic.json").c_str()), 0);
    ASSERT_TRUE(t.isReal());
    Recipe::s_system_data[Recipe::kFloatOutputReg + 1].store(0.25f);  // 0x3E800000
    // 3.0f = 0x40400000, -1.0f = 0xBF800000, least significant byte first.
    t.push(frameOf({0xFF, 0xFF, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0xBF, 0xEE, 0xEE}));
    t.update(true);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand].load<float>(), 3.0f);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand + 1].load<float>(), -1.0f);
    Recipe::OneBuffer f;
    ASSERT_TRUE(t.get(&f));
    EXPECT_EQ(Bytes(f.data, f.data + f.len), (Bytes{0x00, 0x00, 0x80, 0x3E}));
    EXPECT_FALSE(t.get(&f));
    // The on-demand side is refused while the recipe is cyclic.
    EXPECT_TRUE(t.read().empty());
    const std::uint8_t b = 0;
    EXPECT_EQ(t.writeRawData(&b, 1), -1);
}

TEST_F(FlowTransportFileTest, OnDemandItemsThroughTheTransport) {
    FlowTransport t;
    t.init(256);
    ASSERT_EQ(t.changeRecipe(path("ondemand.json").c_str()), 0);
    t.push(frameOf({0x24, 0x34, 0x12, 0x0A}));
    t.update(false);
    const auto in = t.read();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].second.number(), 0x1234);
    auto out = t.getOutTable();
    ASSERT_EQ(out.size(), 1u);
    out[0].second.setNumber(200);
    EXPECT_EQ(t.write(out), 0);
    Recipe::OneBuffer f;
    ASSERT_TRUE(t.get(&f));
    EXPECT_EQ(Bytes(f.data, f.data + f.len), (Bytes{0x24, 200, 0x0A}));
}

TEST_F(FlowTransportFileTest, CyclicPathThroughTheTransportAllocatesNothing) {
    FlowTransport t;
    t.init(256);
    ASSERT_EQ(t.changeRecipe(path("cyclic.json").c_str()), 0);
    int calls = 0;
    Recipe::setRtSystemReadCycleFun([&calls](Recipe::SystemData&) { ++calls; });
    Recipe::setRtSystemWriteCycleFun([&calls] { ++calls; });
    const Recipe::OneBuffer in = frameOf({0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE});
    Recipe::OneBuffer out;
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 100; ++k) {
        t.push(in);
        t.update(true);
        while (t.get(&out)) {
        }
        (void)t.isReal();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(calls, 200);
}

// A recipe that records which ones are alive, to follow their release.
std::set<int>& liveRecipes() {
    static std::set<int> live;
    return live;
}

// While the gate is closed, a traced recipe's update holds its caller inside
// the transport's operation.
std::atomic<bool> g_traced_gate_closed{false};
std::atomic<int> g_traced_held{0};

class TracedRecipe : public FlowRecipe {
public:
    TracedRecipe(int frameLen, int id) : FlowRecipe(frameLen), id_(id) { liveRecipes().insert(id_); }
    ~TracedRecipe() override { liveRecipes().erase(id_); }
    void update(bool cyclic) override {
        ++g_traced_held;
        while (g_traced_gate_closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FlowRecipe::update(cyclic);
        --g_traced_held;
    }

private:
    int id_;
};

// The same change rule as FlowTransport, with traced recipes.
class TracedTransport : public Transport {
public:
    void init(int frameLen) override { installRecipe(std::make_unique<TracedRecipe>(frameLen, next_++)); }
    int changeRecipe(const char* path) override {
        return changeRecipeWith(path, std::make_unique<TracedRecipe>(256, next_++));
    }
    Recipe* cur() const { return current(); }
    Recipe* prev() const { return previous(); }
    std::size_t deferred() const { return deferredCount(); }

private:
    int next_ = 0;
};

TEST_F(FlowTransportFileTest, ReplacedRecipeLivesUntilTheSecondChange) {
    liveRecipes().clear();
    const std::string doc = path("ondemand.json");
    struct Step {
        const char* what;
        const char* path;  // null: init
        std::set<int> live;
    };
    const Step steps[] = {
        {"init", nullptr, {0}},
        {"first change keeps init's recipe as previous", doc.c_str(), {0, 1}},
        {"second change releases init's recipe", doc.c_str(), {1, 2}},
        {"third change releases the first loaded", doc.c_str(), {2, 3}},
        {"a failed change releases and replaces nothing", "/nonexistent/recipe.json", {2, 3}},
    };
    {
        TracedTransport t;
        for (const Step& s : steps) {
            if (s.path) t.changeRecipe(s.path);
            else t.init(64);
            EXPECT_EQ(liveRecipes(), s.live) << s.what;
        }
        EXPECT_NE(t.cur(), nullptr);
        EXPECT_NE(t.prev(), nullptr);
    }
    EXPECT_TRUE(liveRecipes().empty()) << "the transport releases what it holds";
}

TEST_F(FlowTransportFileTest, ARecipeAnOperationIsInsideIsDeletedOnlyAfterItLeft) {
    liveRecipes().clear();
    const std::string doc = path("ondemand.json");
    {
        TracedTransport t;
        t.init(64);  // recipe 0
        g_traced_gate_closed = true;
        std::thread held([&t] { t.update(false); });
        while (g_traced_held.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(t.changeRecipe(doc.c_str()), 0);  // 0 goes to the previous place
        // Recipe 0 leaves the previous place while the update is still inside
        // it: the change gives up waiting and keeps it.
        ASSERT_EQ(t.changeRecipe(doc.c_str()), 0);
        EXPECT_EQ(liveRecipes(), (std::set<int>{0, 1, 2}));
        EXPECT_EQ(t.deferred(), 1u);
        g_traced_gate_closed = false;
        held.join();
        // With nothing inside, the next change deletes what was kept and
        // what it displaces.
        ASSERT_EQ(t.changeRecipe(doc.c_str()), 0);
        EXPECT_EQ(liveRecipes(), (std::set<int>{2, 3}));
        EXPECT_EQ(t.deferred(), 0u);
    }
    EXPECT_TRUE(liveRecipes().empty());
}

TEST_F(FlowTransportFileTest, FetchedRecipeStaysUsableAcrossOneChange) {
    FlowTransport t;
    t.init(64);
    ASSERT_EQ(t.changeRecipe(path("ondemand.json").c_str()), 0);
    FlowRecipe* fetched = t.recipe();
    ASSERT_EQ(t.changeRecipe(""), 0);
    EXPECT_NE(t.recipe(), fetched);
    // Still alive (sanitiser builds would catch a use after release).
    EXPECT_EQ(fetched->getInTable().size(), 1u);
    EXPECT_FALSE(t.get(nullptr));
}

// The RPC port access reads through the transport's own searches: what a
// read returns and what it leaves in the receive buffer.
TEST(FlowTransportTest, PortAccessReadsFramesOutOfTheReceiveBuffer) {
    using Taken = std::optional<std::vector<std::uint8_t>>;
    const Bytes aa55{0xAA, 0x55};
    const Bytes aa{0xAA};
    const Bytes t55{0x55};
    struct PortReadCase {
        const char* what;
        Bytes buffered;
        std::function<Taken(BusStreamPort&)> read;
        Bytes returned;
        Bytes left;
    } const cases[] = {
        {"fewer buffered than asked", {1, 2, 3, 4}, [](BusStreamPort& p) { return p.readRawData(10); },
         {1, 2, 3, 4}, {}},
        {"one byte after the head", {0x01, 0xAA, 0x55, 0x02, 0x03},
         [&](BusStreamPort& p) { return p.readRawData(aa55.data(), 2, 1); }, {0x02}, {0x03}},
        {"between head and tail", {0xAA, 0x01, 0x02, 0x55, 0x09},
         [&](BusStreamPort& p) { return p.readRawData(aa.data(), 1, t55.data(), 1); }, {0x01, 0x02}, {0x09}},
        {"a tail right after the head is passed over", {0xAA, 0x55, 0x01, 0x55},
         [&](BusStreamPort& p) { return p.readRawData(aa.data(), 1, t55.data(), 1); }, {0x55, 0x01}, {}},
        {"no tail yet", {0xAA, 0x01},
         [&](BusStreamPort& p) { return p.readRawData(aa.data(), 1, t55.data(), 1); }, {}, {0xAA, 0x01}},
    };
    for (const PortReadCase& c : cases) {
        auto transport = std::make_shared<FlowTransport>();
        transport->init(64);
        transport->push(frameOf(c.buffered));
        transport->update(false);
        FlowPortAccess port(transport);
        const Taken got = c.read(port);
        EXPECT_EQ(got.value_or(Bytes{}), c.returned) << c.what;
        int n = 0;
        EXPECT_EQ(transport->readRawData(4096, n, true).value_or(Bytes{}), c.left) << c.what;
    }
}

TEST_F(FlowTransportFileTest, PortAccessCarriesRecipeEntriesBothWays) {
    auto transport = std::make_shared<FlowTransport>();
    transport->init(256);
    ASSERT_EQ(transport->changeRecipe(path("ondemand.json").c_str()), 0);
    FlowPortAccess port(transport);
    EXPECT_FALSE(port.isReal());

    BusPortItems out = port.outTable();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "w");
    EXPECT_EQ(out[0].type, 0);
    out[0].value[0] = 200;
    EXPECT_EQ(port.write(out), 0);
    Recipe::OneBuffer f;
    ASSERT_TRUE(transport->get(&f));
    EXPECT_EQ(Bytes(f.data, f.data + f.len), (Bytes{0x24, 200, 0x0A}));
    out[0].name = "other";
    EXPECT_EQ(port.write(out), -1);  // the recipe checks the names

    ASSERT_EQ(port.inTable().size(), 1u);
    transport->push(frameOf({0x24, 0x34, 0x12, 0x0A}));
    transport->update(false);
    const BusPortItems in = port.read();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].name, "v");
    EXPECT_EQ(in[0].type, 2);
    EXPECT_EQ(in[0].value[0], 0x34);
    EXPECT_EQ(in[0].value[1], 0x12);
}

}  // namespace
}  // namespace rc::control
