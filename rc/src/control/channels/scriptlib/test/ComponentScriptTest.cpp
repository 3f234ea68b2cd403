// The "component" script library in a real script host against the stand-in
// external task service (python3-thrift on loopback): opening, the request
// as it arrives on the wire, the reply's "ret" map, the service's and the
// transport's failures, the registry's sharing and replacing of links,
// closing and collection, and the call's wait with the interpreter mutex
// free. Each case uses link names of its own and removes them again: the
// registry lives for the process.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <rapidjson/document.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ScriptTestHost.h"
#include "TestPorts.h"
#include "common/Property.h"
#include "control/channels/component/KestrelComManagement.h"
#include "control/channels/component/test/ServicePeers.h"
#include "control/script/PropertyInit.h"
#include "control/channels/scriptlib/PropertyScript.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::common::Property;
using v::common::PropertyBase;

constexpr const char* kLoopback = "127.0.0.1";
// TearDown removes exactly these names. A case that opens a link under another name must add it
// here, or its entry stays for the tests that follow.
const char* const kNames[] = {"cs.a", "cs.b"};

// The functions below are plain C functions without captures, so what they collect goes into these
// globals. SetUp empties them.
std::vector<std::string> g_seen;
// Shared ownership: a link kept here can be examined after the script host is gone, and even after
// the registry has replaced it.
std::vector<std::shared_ptr<KestrelComponent>> g_links;
std::vector<std::shared_ptr<PropertyBase>> g_kept;

int seen(lua_State* L) {
    const int n = lua_gettop(L);
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += i > 1 ? " " : "";
        // luaL_tolstring leaves its string on the stack, and the characters are copied into `text`
        // before the next line pops it. Nil pushes nothing, so the pop must follow the same
        // condition.
        text += lua_isnil(L, i) ? "nil" : luaL_tolstring(L, i, nullptr);
        if (!lua_isnil(L, i)) lua_pop(L, 1);
    }
    g_seen.push_back(text);
    return 0;
}

// link(c): the test keeps the connection a component object holds (the
// object's payload is its one shared pointer).
int link(lua_State* L) {
    // luaL_checkudata raises an argument error for anything but a "component" object. The cast
    // holds only as long as the object's payload is exactly this shared pointer.
    g_links.push_back(*static_cast<std::shared_ptr<KestrelComponent>*>(luaL_checkudata(L, 1, "component")));
    return 0;
}

int keep(lua_State* L) {
    g_kept.push_back(checkPropertyObject(L, 1));
    return 0;
}

// The argument map of the cases: x = 2.5, s = "hi", named by the first line.
std::string argumentMap(const std::string& name) {
    return "local arg = property.new('PropertyMap', '" + name +
           "') keep(arg)\n"
           "local x = property.new('Double', 'x') x:setValue(2.5) arg:addProperty(x)\n"
           "local s = property.new('String', 's') s:setValue('hi') arg:addProperty(s)\n";
}

class ComponentScriptTest : public test::ScriptLibraryTest {
protected:
    static void SetUpTestSuite() {
        // This static method hides the base's, so the base version has to be called by hand. The
        // property types are registered before it.
        registerPropertyTypes();
        test::ScriptLibraryTest::SetUpTestSuite();
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without the generated
        // stubs each case stops here with its reason.
        ASSERT_FALSE(test::serviceStubs().empty()) << "thrift --gen py failed";
        g_seen.clear();
        g_links.clear();
        g_kept.clear();
    }
    void TearDown() override {
        // The test's own references go first, then the registry's entries.
        g_links.clear();
        g_kept.clear();
        for (const char* name : kNames) registry->deleteCom(name);
        // The registry outlives the test, so time-outs changed by a case must be put back to their
        // defaults.
        registry->setTimeouts(KestrelTimeouts{});
    }

    // Kept apart from run() so that a case can add to it, as the mutex test does with `alongside`.
    static test::ScriptRunSetup setup() {
        test::ScriptRunSetup s;
        s.preOpen = registerPropertyLib;
        s.functions = {{"seen", seen}, {"link", link}, {"keep", keep}};
        return s;
    }
    static test::ScriptOutcome run(const std::string& program) { return test::runScript(program, setup()); }
    static std::string open(const char* name, int port) {
        return std::string("component.new('") + name + "', '" + kLoopback + "', " + std::to_string(port) + ")";
    }

    std::shared_ptr<KestrelComManagement> registry = KestrelComManagement::getInstance();
};

TEST_F(ComponentScriptTest, ACallSendsTheMapAndReturnsTheRetMapOfTheReply) {
    const auto service = test::startService();
    ASSERT_GT(service->port(), 0);
    // The echo function answers with the request itself: an argument map
    // named "ret" comes back as the reply's "ret".
    const test::ScriptOutcome out = run("local c = " + open("cs.a", service->port()) + "\n" + argumentMap("ret") +
                                        "local r = c:call('echo', arg) keep(r)\n"
                                        "seen(r:getProperty('x'):getValue(), r:getProperty('s'):getValue())\n"
                                        "seen(rawequal(r, arg))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"2.5 hi", "false"}));
    // Entry 0 is the argument, kept by argumentMap, and entry 1 is the reply. The checks on name,
    // type and uuid below rely on that order.
    ASSERT_EQ(g_kept.size(), 2u);
    EXPECT_EQ(g_kept[1]->getName(), "ret");
    EXPECT_EQ(v::common::traitTypeName(g_kept[1]->getType()), "PropertyMap");
    EXPECT_EQ(g_kept[1]->getUUID(), g_kept[0]->getUUID()) << "read from the reply's uuid";
}

TEST_F(ComponentScriptTest, TheRequestIsTheMapKeyedByItsNameAndTheCallBlocks) {
    const auto raw = test::startRawService();
    ASSERT_GT(raw->port(), 0);
    // The raw service answers "ok", which is no reply map.
    const test::ScriptOutcome out = run("local c = " + open("cs.a", raw->port()) + "\n" + argumentMap("job") +
                                        "c:call('locate', arg)\n");
    EXPECT_NE(out.text.find(":5: component reply has no \"ret\" map"), std::string::npos) << out.text;
    ASSERT_EQ(g_kept.size(), 1u);

    rapidjson::Document wire;
    wire.Parse(raw->readLine().c_str());
    ASSERT_TRUE(wire.IsObject());
    EXPECT_STREQ(wire["method"].GetString(), "call_general_task");
    // Each field is an array with its value at index 2. The three fields are the function name,
    // the request as JSON text and the block flag, which arrives as the number 1.
    const auto& fields = wire["fields"];
    ASSERT_EQ(fields.Size(), 3u);
    EXPECT_STREQ(fields[0][2].GetString(), "locate");
    EXPECT_EQ(fields[2][2].GetInt(), 1) << "block is true";

    rapidjson::Document request;
    // The second field is JSON inside a JSON string, so it has to be parsed a second time.
    request.Parse(fields[1][2].GetString());
    ASSERT_TRUE(request.IsObject()) << fields[1][2].GetString();
    ASSERT_EQ(request.MemberCount(), 1u);
    ASSERT_TRUE(request.HasMember("job"));
    const auto& map = request["job"];
    EXPECT_FALSE(map.HasMember("name")) << "the name is the key";
    EXPECT_STREQ(map["type"].GetString(), "PropertyMap");
    EXPECT_EQ(map["uuid"].GetString(), g_kept[0]->getUUID());
    EXPECT_STREQ(map["description"].GetString(), "");
    const auto& members = map["value"];
    ASSERT_EQ(members.MemberCount(), 2u);
    EXPECT_STREQ(members["x"]["type"].GetString(), "Double");
    EXPECT_EQ(members["x"]["value"].GetDouble(), 2.5);
    EXPECT_STREQ(members["s"]["type"].GetString(), "String");
    EXPECT_STREQ(members["s"]["value"].GetString(), "hi");
}

TEST_F(ComponentScriptTest, FailuresAreScriptErrorsAndTheLinkServesOnAfterTheServicesOwn) {
    const auto service = test::startService();
    ASSERT_GT(service->port(), 0);
    // Test mode lets pcall catch the errors, so all four calls run on one link. As pcall is given
    // `c.call` and `c` separately, the object counts as argument 1 and the map as argument 3, the
    // number in the kind error.
    const test::ScriptOutcome out = run("enable_test_mode()\nlocal c = " + open("cs.a", service->port()) + "\n" +
                                        argumentMap("ret") +
                                        "seen(pcall(c.call, c, 'fail', arg))\n"
                                        "seen(pcall(c.call, c, 'wire', arg))\n"
                                        "seen(pcall(c.call, c, 'echo', property.new('Int', 'i')))\n"
                                        "seen(pcall(c.call, c, 'echo', arg))\n");
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_NE(g_seen[0].find("false"), std::string::npos);
    EXPECT_NE(g_seen[0].find("component call failed: service failed"), std::string::npos) << g_seen[0];
    // "wire" answers a JSON object without "ret".
    EXPECT_NE(g_seen[1].find("component reply has no \"ret\" map"), std::string::npos) << g_seen[1];
    EXPECT_NE(g_seen[2].find("bad argument #3 to "), std::string::npos) << g_seen[2];
    EXPECT_NE(g_seen[2].find("(PropertyMap expected, got Int)"), std::string::npos) << g_seen[2];
    // Only the beginning is compared, since the rest is the text form of the returned object.
    // Success here shows that the link survived the service's failure, the reply without "ret" and
    // the refused argument.
    EXPECT_EQ(g_seen[3].rfind("true ", 0), 0u) << g_seen[3];
}

TEST_F(ComponentScriptTest, AServiceThatCannotBeReachedFailsTheOpeningAndKeepsTheEntry) {
    const int closed = brix::test::unusedLoopbackPort();
    const test::ScriptOutcome out = run("\n" + open("cs.a", closed) + "\nseen('not reached')\n");
    EXPECT_NE(out.text.find(":2: component open failed"), std::string::npos) << out.text;
    EXPECT_TRUE(g_seen.empty());
    // The entry is made before the connection is tried and stays after the failure, not connected
    // but with its port recorded.
    const auto entry = registry->findKestrelCom("cs.a");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isConnected());
    EXPECT_EQ(entry->getPort(), static_cast<std::uint32_t>(closed));
}

TEST_F(ComponentScriptTest, ArgumentsAreCheckedByExactKindAndThePortByItsRange) {
    struct Case {
        const char* call;
        const char* message;
    };
    // The port cases sit around the range and the kind: the string '9' is not converted, 80.5 has
    // a fraction, 65536 is one past the largest port and 0/0 is NaN.
    const std::vector<Case> cases = {
        {"component.new(1, '127.0.0.1', 9)", "bad argument #1 to 'new' (string expected, got number)"},
        {"component.new('cs.a', '127.0.0.1', '9')", "bad argument #3 to 'new' (number expected, got string)"},
        {"component.new('cs.a', '127.0.0.1', 80.5)", "bad argument #3 to 'new' (port must be a whole number"},
        {"component.new('cs.a', '127.0.0.1', -1)", "bad argument #3 to 'new' (port must be a whole number"},
        {"component.new('cs.a', '127.0.0.1', 65536)", "bad argument #3 to 'new' (port must be a whole number"},
        {"component.new('cs.a', '127.0.0.1', 0/0)", "bad argument #3 to 'new' (port must be a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const test::ScriptOutcome out = run(c.call);
        EXPECT_NE(out.result, 0);
        EXPECT_NE(out.text.find(c.message), std::string::npos) << out.text;
    }
    // A failed connection does leave an entry, as the case above shows, so finding none here means
    // that the arguments were refused before the registry was asked.
    EXPECT_EQ(registry->findKestrelCom("cs.a"), nullptr) << "a refused call makes no entry";
}

TEST_F(ComponentScriptTest, SameNameHostAndPortShareTheLinkAndAnotherPortReplacesIt) {
    const auto service = test::startService();
    const auto second = test::startService();
    ASSERT_GT(service->port(), 0);
    ASSERT_GT(second->port(), 0);
    const test::ScriptOutcome out = run("local a = " + open("cs.a", service->port()) + " link(a)\n" +
                                        "local b = " + open("cs.a", service->port()) + " link(b)\n" +
                                        "seen(rawequal(a, b))\n"
                                        "local c = " + open("cs.a", second->port()) + " link(c)\n" +
                                        argumentMap("ret") + "seen(c:call('echo', arg):getProperty('s'):getValue())\n");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(g_seen, (std::vector<std::string>{"false", "hi"}));
    ASSERT_EQ(g_links.size(), 3u);
    // The two script objects differ, as rawequal says, yet the pointers they hold are equal.
    // Closing through one of them would therefore close the link for the other.
    EXPECT_EQ(g_links[0], g_links[1]) << "two objects, one connection";
    EXPECT_NE(g_links[2], g_links[0]);
    // The old link can still be asked only because g_links holds it; the registry now has the new
    // one under that name.
    EXPECT_FALSE(g_links[0]->isConnected()) << "the replaced link is closed";
    EXPECT_TRUE(g_links[2]->isConnected());
    EXPECT_EQ(registry->findKestrelCom("cs.a"), g_links[2]);
}

TEST_F(ComponentScriptTest, CloseAndCollectionKeepTheEntryAndANewOpeningReconnectsIt) {
    const auto service = test::startService();
    ASSERT_GT(service->port(), 0);
    // The second close must raise no error.
    const test::ScriptOutcome out = run("local a = " + open("cs.a", service->port()) + " link(a)\n" +
                                        "a:close() a:close()\n");
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(g_links.size(), 1u);
    EXPECT_FALSE(g_links[0]->isConnected());
    EXPECT_EQ(registry->findKestrelCom("cs.a"), g_links[0]) << "close leaves the entry";

    // Emptied so that the indexes below count the links of the second run only.
    g_links.clear();
    const test::ScriptOutcome again = run("local b = " + open("cs.a", service->port()) + " link(b)\n" +
                                          "local c = " + open("cs.b", service->port()) + " link(c)\n" +
                                          "b, c = nil, nil collectgarbage() collectgarbage()\n");
    ASSERT_EQ(again.result, 0) << again.text;
    ASSERT_EQ(g_links.size(), 2u);
    EXPECT_EQ(registry->findKestrelCom("cs.a"), g_links[0]) << "the same entry, reconnected";
    // g_links keeps the connection object itself alive, so what is tested is that collection does
    // not close the link the way close() does.
    EXPECT_TRUE(g_links[0]->isConnected());
    EXPECT_TRUE(g_links[1]->isConnected()) << "collecting the object does not close the link";
}

// While a call waits for the service, the interpreter mutex is free: the
// test takes it while the service sits on the request and, holding it, ends
// the service, so the call fails on the lost peer. A call that held the mutex
// would let the test have it only after the call's own time-out.
TEST_F(ComponentScriptTest, ACallWaitsWithTheInterpreterMutexFree) {
    // Longer limits leave time for the steps in `alongside`, so that the call ends through the
    // lost peer before its own time-out. TearDown restores the defaults.
    registry->setTimeouts(KestrelTimeouts{3000, 5000, 10000});
    auto service = test::startService();
    ASSERT_GT(service->port(), 0);
    test::ScriptRunSetup s = setup();
    std::atomic<bool> endedWhileHeld{false};
    s.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>&) {
        // Reading the request first makes sure that the script is already waiting in the call when
        // the mutex is taken; locking earlier would prove nothing.
        EXPECT_EQ(service->readLine(), "silent");
        host.lock();
        // Ending the service while the lock is held is what releases the waiting call. The script
        // needs the interpreter again to return, so the lock must be given back afterwards.
        service.reset();
        endedWhileHeld = true;
        host.unlock();
    };
    test::ScriptOutcome out;
    test::runScript("enable_test_mode()\nlocal c = " + open("cs.a", service->port()) + "\n" + argumentMap("ret") +
                        "seen(pcall(c.call, c, 'silent', arg))\n",
                    s, out);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_TRUE(endedWhileHeld);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_NE(g_seen[0].find("component call failed"), std::string::npos) << g_seen[0];
    // The time-out is ruled out by its text: a call that kept the mutex would hold up lock() until
    // it timed out, and would report that instead.
    EXPECT_EQ(g_seen[0].find("timed out"), std::string::npos) << "the call ended by the lost peer: " << g_seen[0];
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
