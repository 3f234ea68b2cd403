#include "control/startup/ToolRecipeTransport.h"

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"

namespace rc::control {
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
    const Case cases[] = {
        {"a document", good, 0, true, good},
        {"the empty path", "", 0, false, ""},
        {"a missing file", dir.file("missing.json"), -1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRecipeTransport transport;
        ASSERT_TRUE(transport.flow());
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
    ASSERT_NE(flow->recipe(), nullptr);
}

TEST(ToolRecipeTransportTest, WithoutTransportEveryChangeFails) {
    ToolRecipeTransport transport(nullptr);
    EXPECT_EQ(transport.changeRecipe(""), -1);
    EXPECT_EQ(transport.changeRecipe("/no/such/file.json"), -1);
}

}  // namespace
}  // namespace rc::control
