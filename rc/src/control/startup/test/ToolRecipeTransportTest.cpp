/*
 * Checks how ToolRecipeTransport loads recipes into a FlowTransport, how raw bytes are cut into
 * frames, and how ToolBoardTaskLinks moves a task's bytes through the same flow. The tests play
 * the bus cycle themselves: they take queued frames out with get, and hand arriving ones in with
 * push followed by update. Each test builds its own transport, and recipe files live in temporary
 * folders.
 */
#include "control/startup/ToolRecipeTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "control/startup/ToolBoardBus.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

TEST(ToolRecipeTransportTest, ChangesTheFlowTransportsRecipe) {
    brix::test::TempDir dir("toolrecipe");
    const std::string good = dir.file("tool.json");
    ASSERT_TRUE(brix::test::writeText(good, R"({"head":[90],"Input":[{"name":"a","type":2}],"real":true})"));
    struct Case {
        const char* name;
        std::string path;
        int result;
        bool real;
        std::string recipeFile;
    };
    // Each row starts with a new transport, so the missing file shows what a failed load leaves
    // behind: no recipe file name and isReal still false.
    const Case cases[] = {
        {"a document", good, 0, true, good},
        {"the empty path", "", 0, false, ""},
        {"a missing file", dir.file("missing.json"), -1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRecipeTransport transport;
        ASSERT_TRUE(transport.flow());
        // Called through the base class, the way ToolBoardOperation reaches it.
        ToolBoardOperation::Transport& asTool = transport;
        EXPECT_EQ(asTool.changeRecipe(c.path), c.result);
        EXPECT_EQ(transport.flow()->isReal(), c.real);
        EXPECT_EQ(transport.flow()->getRecipeFile(), c.recipeFile);
    }
}

TEST(ToolRecipeTransportTest, SharesAGivenTransport) {
    auto flow = std::make_shared<FlowTransport>();
    flow->init(ToolRecipeTransport::kFrameLength);
    ToolRecipeTransport transport(flow);
    EXPECT_EQ(transport.flow(), flow);
    EXPECT_EQ(transport.changeRecipe(""), 0);
    // The empty path leaves the flow with a recipe object rather than a null one.
    ASSERT_NE(flow->recipe(), nullptr);
}

TEST(ToolRecipeTransportTest, WithoutTransportEveryChangeFails) {
    ToolRecipeTransport transport(nullptr);
    EXPECT_EQ(transport.changeRecipe(""), -1);
    EXPECT_EQ(transport.changeRecipe("/no/such/file.json"), -1);
}


// The frames queued for the bus cycle, in order, by length.
std::vector<int> toolFrameLengths(FlowTransport& flow) {
    std::vector<int> lengths;
    // Reading takes the frames out, so the next call sees only what was queued since.
    Recipe::OneBuffer frame;
    while (flow.get(&frame)) lengths.push_back(frame.len);
    return lengths;
}

TEST(ToolRecipeTransportTest, RawWritesAreCutToTheBoardsSlotAlsoAfterARecipeChange) {
    brix::test::TempDir dir("toolrecipeframes");
    const std::string onDemand = dir.file("tool.json");
    ASSERT_TRUE(brix::test::writeText(onDemand, R"({"head":[90],"Input":[{"name":"a","type":2}]})"));
    std::vector<std::uint8_t> bytes(65);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k);
    ToolRecipeTransport transport;
    // "-" stands for no recipe change at all, so the first pass tests the transport as built. The
    // same transport then goes through the empty path and the file, and the cut stays at 32 bytes:
    // 33 gives 32 and 1, 65 gives 32, 32 and 1.
    for (const std::string& path : {std::string("-"), std::string(""), onDemand}) {
        SCOPED_TRACE(path);
        if (path != "-") { ASSERT_EQ(transport.changeRecipe(path), 0); }
        ASSERT_EQ(transport.flow()->writeRawData(bytes.data(), 33), 0);
        EXPECT_EQ(toolFrameLengths(*transport.flow()), (std::vector<int>{32, 1}));
        ASSERT_EQ(transport.flow()->writeRawData(bytes.data(), 65), 0);
        EXPECT_EQ(toolFrameLengths(*transport.flow()), (std::vector<int>{32, 32, 1}));
    }
}

// Bytes arriving from the board as the bus cycle hands them over.
void arrive(FlowTransport& flow, const std::vector<std::uint8_t>& bytes) {
    Recipe::OneBuffer frame;
    frame.len = static_cast<int>(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) frame.data[k] = bytes[k];
    flow.push(frame);
    flow.update(false);
}

TEST(ToolBoardTaskLinksTest, TheTasksBytesGoThroughTheToolTransport) {
    ToolRecipeTransport transport;
    FlowTransport& flow = *transport.flow();
    ToolBoardTaskLinks links(&flow);
    const std::uint8_t sent[] = {1, 2, 3};
    EXPECT_EQ(links.writeToolRs485(sent, 3), 0);
    EXPECT_EQ(toolFrameLengths(flow), (std::vector<int>{3}));

    // Exactly the count asked for, from the front; fewer leaves them.
    std::vector<std::uint8_t> got;
    arrive(flow, {10, 11, 12});
    EXPECT_FALSE(links.readToolRs485(5, got));
    EXPECT_TRUE(got.empty());
    // The 3 bytes kept from the refused read and these 4 make 7. Reading 5 returns 10 to 14 across
    // the two frames and leaves 15 and 16.
    arrive(flow, {13, 14, 15, 16});
    ASSERT_TRUE(links.readToolRs485(5, got));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{10, 11, 12, 13, 14}));
    // Asking for 0 bytes is refused and takes nothing, as the next read still finds both remaining
    // bytes.
    EXPECT_FALSE(links.readToolRs485(0, got));
    ASSERT_TRUE(links.readToolRs485(2, got));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{15, 16}));

    // A null flow is allowed: writes give a negative result and reads give false.
    ToolBoardTaskLinks none(nullptr);
    EXPECT_LT(none.writeToolRs485(sent, 3), 0);
    EXPECT_FALSE(none.readToolRs485(1, got));
}

TEST(ToolBoardTaskLinksTest, ACyclicRecipeRefusesTheTasksBytes) {
    brix::test::TempDir dir("toolrecipecyclic");
    const std::string cyclic = dir.file("tool.json");
    // The "real" flag makes this recipe cyclic. The same head and input without it accept raw
    // writes in the frame length test above.
    ASSERT_TRUE(brix::test::writeText(cyclic, R"({"head":[90],"Input":[{"name":"a","type":2}],"real":true})"));
    ToolRecipeTransport transport;
    ASSERT_EQ(transport.changeRecipe(cyclic), 0);
    ToolBoardTaskLinks links(transport.flow().get());
    const std::uint8_t sent[] = {1};
    EXPECT_LT(links.writeToolRs485(sent, 1), 0);
    std::vector<std::uint8_t> got;
    EXPECT_FALSE(links.readToolRs485(1, got));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
