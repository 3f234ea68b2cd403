// The start-up side of the project's interface recipes and script sockets:
// the hand-offs reach the process' transport management and TCP server
// management once their init has run.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestPorts.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/startup/DeviceBringUp.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Both recipes carry "real": true, so the cases can read isReal() on a transport to see whether a
// recipe took effect.
constexpr const char* kFlowRecipe =
    R"({"head":[255,255],"tail":[238,238],"Input":[{"name":"__RobotCommand_1","type":6}],"Output":[],"real":true})";
constexpr const char* kCanRecipe = R"({"Input":[{"id":5,"value":[{"name":"__RobotCommand_1","type":0}]}],"real":true})";

using brix::test::unusedLoopbackPort;

// The two management singletons are shared by the whole process, so sockets opened in one case
// would still be listed in the next; that is why they are re-initialised on both sides of a case.
// The bring-up object needs no such step, as gtest builds a new fixture for each case.
class DeviceBringUpSockets : public ::testing::Test {
protected:
    void SetUp() override {
        // init empties both tables: each case starts without sockets.
        TransportManagement::getInstance()->init();
        TCPServerManagement::getInstance()->init();
        ASSERT_TRUE(brix::test::writeText(dir.file("recipe_flow.json"), kFlowRecipe));
        ASSERT_TRUE(brix::test::writeText(dir.file("recipe_can.json"), kCanRecipe));
        // This file exists but does not parse, which is a different failure from missing.json, a
        // name the cases use without ever writing it.
        ASSERT_TRUE(brix::test::writeText(dir.file("broken.json"), "{ not json"));
    }
    void TearDown() override {
        TransportManagement::getInstance()->init();
        TCPServerManagement::getInstance()->init();
        // Refused recipes and nodes may leave entries on the shared error list; draining it keeps
        // them out of later tests in the same process.
        test::drainErrors();
    }

    static ProjectSocketNode client(const std::string& name, std::uint16_t port) {
        ProjectSocketNode n;
        n.name = name;
        n.ip = "127.0.0.1";
        n.port = port;
        n.tcp = false;
        return n;
    }
    static ProjectSocketNode server(const std::string& name, std::uint16_t port) {
        ProjectSocketNode n;
        n.name = name;
        n.port = port;
        n.tcp = true;
        n.server = true;
        return n;
    }

    // Declared before bringUp, so it is destroyed after it and the recipe files outlast the object
    // that was given their paths.
    brix::test::TempDir dir{"bringup-sockets"};
    DeviceBringUp bringUp;
};

TEST_F(DeviceBringUpSockets, InterfaceRecipesGoToTheRs485AndCanTransports) {
    TransportManagement* m = TransportManagement::getInstance();
    struct Case {
        const char* name;
        int type;
        std::string path;
        int result;
        bool realAfter;
    };
    // The rows build on each other, because the transports keep their state between them. "CAN
    // missing file" expects true because the row before it loaded a good recipe and a refusal must
    // not undo that; the empty path in the next row is what switches it off. Reordering the rows
    // changes what realAfter has to be.
    const Case cases[] = {
        {"RS485 document", 1, dir.file("recipe_flow.json"), 0, true},
        {"RS485 without recipe", 1, "", 0, false},
        {"RS485 unreadable", 1, dir.file("broken.json"), DocumentLinks::kRecipeRefused, false},
        {"CAN document", 2, dir.file("recipe_can.json"), 0, true},
        {"CAN missing file", 2, dir.file("missing.json"), DocumentLinks::kRecipeRefused, true},
        {"CAN without recipe", 2, "", 0, false},
        {"no such interface", 3, dir.file("recipe_flow.json"), DocumentLinks::kNotAvailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bringUp.interfaceRecipe(c.type, c.path), c.result);
        // Type 3 has no transport to look at, so only its result code is checked.
        if (c.type == 1) {
            EXPECT_EQ(m->rs485()->isReal(), c.realAfter);
        } else if (c.type == 2) {
            EXPECT_EQ(m->can()->isReal(), c.realAfter);
        }
    }
    // The table left RS485 without a recipe, so one is loaded again before its path is read back.
    EXPECT_EQ(bringUp.interfaceRecipe(1, dir.file("recipe_flow.json")), 0);
    EXPECT_EQ(m->rs485()->getRecipeFile(), dir.file("recipe_flow.json"));
}

TEST_F(DeviceBringUpSockets, ProjectNodesOpenWithTheirRecipes) {
    // A port number free for UDP may be taken for TCP, so each protocol gets its own probe.
    const std::uint16_t udp = unusedLoopbackPort(SOCK_DGRAM);
    const std::uint16_t tcp = unusedLoopbackPort();
    struct Case {
        const char* name;
        ProjectSocketNode node;
        std::string recipe;
        int result;
    };
    // A refused recipe does not undo the node: "c3" returns kRecipeRefused, yet the loop still
    // expects to find it by name, connected and with a transport.
    const Case cases[] = {
        {"client with recipe", client("c1", udp), dir.file("recipe_flow.json"), 0},
        {"client without recipe", client("c2", udp), "", 0},
        {"client with refused recipe", client("c3", udp), dir.file("broken.json"), DocumentLinks::kRecipeRefused},
        {"server with recipe", server("s1", tcp), dir.file("recipe_flow.json"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bringUp.openSocketNode(c.node, c.recipe), c.result);
        int index = -1;
        std::shared_ptr<FlowTransport> transport;
        if (c.node.server) {
            const TCPServerNode* n = TCPServerManagement::getInstance()->findServerSocket(c.node.name, index);
            ASSERT_NE(n, nullptr);
            transport = n->getFlowTransport();
        } else {
            const TransportManagement::SocketNode* n =
                TransportManagement::getInstance()->findSocket(c.node.name, index);
            ASSERT_NE(n, nullptr);
            EXPECT_TRUE(n->isConnected());
            transport = n->getFlowTransport();
        }
        ASSERT_TRUE(transport);
        // Success alone is not enough: "c2" returns 0 but has no recipe, so its transport stays
        // not real, as does that of "c3", whose recipe was refused.
        EXPECT_EQ(transport->isReal(), c.result == 0 && !c.recipe.empty());
    }
}

TEST_F(DeviceBringUpSockets, ANodeThatCannotBeCreatedIsReportedNotOpened) {
    const std::uint16_t udp = unusedLoopbackPort(SOCK_DGRAM);
    // Fills the client table to its limit. The names differ, so the next node cannot be turned
    // away as a duplicate.
    for (int i = 0; i < TransportManagement::MAXCLIENTCOUNT; ++i) {
        ASSERT_EQ(bringUp.openSocketNode(client("c" + std::to_string(i), udp), ""), 0);
    }
    // The recipe here is a valid one, so the failure has to come from the node and not from its
    // document.
    EXPECT_EQ(bringUp.openSocketNode(client("one too many", udp), dir.file("recipe_flow.json")),
              DocumentLinks::kNodeNotOpened);
}

TEST_F(DeviceBringUpSockets, OpenSocketsListsClientsThenServersWithTheirRecipes) {
    const std::uint16_t udp = unusedLoopbackPort(SOCK_DGRAM);
    const std::uint16_t tcp = unusedLoopbackPort();
    // The server is opened first on purpose: it must still be listed last, while the clients keep
    // their opening order.
    ASSERT_EQ(bringUp.openSocketNode(server("srv", tcp), dir.file("recipe_flow.json")), 0);
    ASSERT_EQ(bringUp.openSocketNode(client("first", udp), ""), 0);
    ASSERT_EQ(bringUp.openSocketNode(client("second", udp), dir.file("recipe_flow.json")), 0);

    // The vector starts with an entry that was never opened, so the comparison fails if
    // openSockets appends instead of replacing.
    std::vector<ProjectSocketNode> open{server("stale entry", 1)};
    ASSERT_TRUE(bringUp.openSockets(open));
    ProjectSocketNode first = client("first", udp);
    ProjectSocketNode second = client("second", udp);
    // The listing is expected to fill in the recipe path given at opening; "first" was opened
    // without one and keeps its field empty.
    second.recipe = dir.file("recipe_flow.json");
    ProjectSocketNode srv = server("srv", tcp);
    srv.recipe = dir.file("recipe_flow.json");
    const std::vector<ProjectSocketNode> expected{first, second, srv};
    EXPECT_EQ(open, expected);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
