// The process-wide registry of external task service links. Each case uses
// names of its own and removes them again: the registry lives for the
// process.
#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "APIVision_types.h"
#include "ServicePeers.h"
#include "TestPorts.h"
#include "control/channels/component/KestrelComManagement.h"

namespace rc::control::test {
namespace {

using apache::thrift::transport::TTransportException;

constexpr const char* kLoopback = "127.0.0.1";

// False means either unconnected or not registered at all, since the list holds connected links
// only; findKestrelCom tells the two apart.
bool listed(const std::string& name) {
    const std::vector<std::string> names = KestrelComManagement::getInstance()->getComList();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Starts a new peer for each test while the registry stays the same object throughout, hence the
// removal of the names by TearDown; those a test did not use are ignored.
class KestrelComManagementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(serviceStubs().empty()) << "thrift --gen py failed";
        peer = startService();
        ASSERT_GT(peer->port(), 0);
    }
    void TearDown() override {
        for (const char* name : {"reg.a", "reg.b", "reg.c"}) registry->deleteCom(name);
    }
    std::shared_ptr<KestrelComManagement> registry = KestrelComManagement::getInstance();
    std::unique_ptr<LoopbackPeer> peer;
};

TEST_F(KestrelComManagementTest, TheSameNameHostAndPortKeepTheLinkAndAnotherPortReplacesItAtTheEnd) {
    const auto a = registry->addCom("reg.a", kLoopback, peer->port());
    ASSERT_TRUE(a->connect());
    // Compares the pointers: the same object must come back, with its open connection untouched.
    EXPECT_EQ(registry->addCom("reg.a", kLoopback, peer->port()), a);
    EXPECT_TRUE(a->isConnected());

    const auto b = registry->addCom("reg.b", kLoopback, peer->port());
    ASSERT_TRUE(b->connect());
    const std::vector<std::string> before = registry->getComList();
    // Iterators into one vector compare by position: reg.a then reg.b gives 0 < 1 here, and after
    // the replacement the order turns round and the check below is 1 > 0.
    EXPECT_LT(std::find(before.begin(), before.end(), "reg.a"), std::find(before.begin(), before.end(), "reg.b"));

    const int otherPort = brix::test::unusedLoopbackPort();
    const auto replaced = registry->addCom("reg.a", kLoopback, otherPort);
    EXPECT_NE(replaced, a);
    // The test's own pointer keeps the replaced link alive, so its state can still be asked after
    // the registry dropped it.
    EXPECT_FALSE(a->isConnected()) << "the replaced link is closed";
    EXPECT_FALSE(replaced->isConnected());
    EXPECT_EQ(replaced->getPort(), static_cast<std::uint32_t>(otherPort));
    EXPECT_FALSE(listed("reg.a"));
    EXPECT_EQ(registry->findKestrelCom("reg.a"), replaced);

    // The new entry sits at the end of the registry.
    ASSERT_TRUE(registry->addCom("reg.a", kLoopback, peer->port())->connect());
    // The link has to be connected first, as its place can be seen only through the list of
    // connected ones.
    const std::vector<std::string> after = registry->getComList();
    EXPECT_GT(std::find(after.begin(), after.end(), "reg.a"), std::find(after.begin(), after.end(), "reg.b"));
}

TEST_F(KestrelComManagementTest, TheListHoldsOnlyConnectedLinksAndDeletingAnUnknownNameChangesNothing) {
    registry->addCom("reg.a", kLoopback, peer->port());
    ASSERT_TRUE(registry->addCom("reg.b", kLoopback, peer->port())->connect());
    EXPECT_FALSE(listed("reg.a"));
    EXPECT_TRUE(listed("reg.b"));
    EXPECT_EQ(registry->findKestrelCom("REG.B"), nullptr) << "names are case-sensitive";

    const std::vector<std::string> before = registry->getComList();
    EXPECT_EQ(registry->deleteCom("reg.unknown"), 0);
    EXPECT_EQ(registry->getComList(), before);
    // The unconnected reg.a is not in the list, so comparing lists would not reveal its loss; this
    // lookup does.
    EXPECT_NE(registry->findKestrelCom("reg.a"), nullptr);
}

TEST_F(KestrelComManagementTest, ALinkDeletedWhileHeldStaysAliveClosedUntilConnectedAgain) {
    ASSERT_TRUE(registry->addCom("reg.c", kLoopback, peer->port())->connect());
    // This second owner keeps the object alive past the deletion, which closes the connection but
    // cannot destroy the link.
    const auto held = registry->findKestrelCom("reg.c");
    EXPECT_EQ(registry->deleteCom("reg.c"), 0);
    EXPECT_EQ(registry->findKestrelCom("reg.c"), nullptr);
    EXPECT_FALSE(held->isConnected());
    Result r;
    EXPECT_THROW(held->call_general_task(r, "echo", "x", true), TTransportException);
    // Connecting needs only the link itself, not its registration, so the held one works again
    // while the registry still does not know it.
    ASSERT_TRUE(held->connect());
    held->call_general_task(r, "echo", "back", true);
    EXPECT_EQ(r.result, "back");
}

// While one link waits for a silent service (with the full receive
// time-out), the registry serves everyone else: listing, adding, replacing
// and deleting other links all end while that call is still waiting.
TEST_F(KestrelComManagementTest, ALinkBusyWithASilentServiceHoldsUpNoRegistryOperation) {
    const auto busy = registry->addCom("reg.a", kLoopback, peer->port());
    ASSERT_TRUE(busy->connect());
    // The explicit policy puts the call on its own thread; a deferred one would not start before
    // get(), and the peer would never see the request awaited below.
    auto call = std::async(std::launch::async, [&] {
        Result r;
        try {
            busy->call_general_task(r, "silent", "", true);
        } catch (const TTransportException&) {
            return false;
        }
        return true;
    });
    // Once the peer reports the request, the call is known to be waiting for its answer, so what
    // follows really runs beside a busy link.
    ASSERT_EQ(peer->readLine(), "silent");
    // Listing the busy link works because isConnected reads an atomic and does not take the mutex
    // held by the call.
    EXPECT_TRUE(listed("reg.a"));
    const auto b = registry->addCom("reg.b", kLoopback, peer->port());
    ASSERT_TRUE(b->connect());
    EXPECT_NE(registry->addCom("reg.b", kLoopback, brix::test::unusedLoopbackPort()), b);
    EXPECT_EQ(registry->deleteCom("reg.b"), 0);
    // A zero wait only polls: timeout means the call is still running after all the registry
    // operations above.
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The service goes away: the waiting call fails instead of answering.
    peer.reset();
    // Collecting the result also ends the call before TearDown deletes reg.a, so that close finds
    // the link's mutex free.
    EXPECT_FALSE(call.get());
}

}  // namespace
}  // namespace rc::control::test
