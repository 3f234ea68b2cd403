// The component-service tasks as the user interface sends them: made by
// name, parsed and run the way the file handler runs them, on the registry
// the start-up installs, against the stand-in service on loopback.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ServicePeers.h"
#include "TestPorts.h"
#include "control/channels/component/KestrelComManagement.h"
#include "control/channels/component/KestrelTaskLinks.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/component/ComponentLinks.h"

namespace rc::control::test {
namespace {

// Gives each test its own peer on a loopback port and installs the registry adapter the tasks go
// through. The registry outlives the fixture, so links, time-outs or an adapter left behind would
// change the outcome of a later test; TearDown puts all three back.
class ComponentTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body but still run TearDown, which
        // therefore must not rely on the peer having started.
        ASSERT_FALSE(serviceStubs().empty()) << "thrift --gen py failed";
        TaskBeanFactory::init();
        // The address of a fixture member is handed out, so it has to be withdrawn in TearDown
        // before the fixture is destroyed.
        ComponentLinks::setServices(&port);
        peer = startService();
        ASSERT_GT(peer->port(), 0);
        service = std::to_string(peer->port());
    }
    void TearDown() override {
        // Holds the fixed names the tests use; deleting one that was not registered does nothing,
        // so one list serves tests that use only some of them. The peer is still running at this
        // point, as it goes with the fixture's members.
        for (const char* name : {"cam", "cam2", "idle", "nobody"}) KestrelComManagement::getInstance()->deleteCom(name);
        KestrelComManagement::getInstance()->setTimeouts(KestrelTimeouts{});
        ComponentLinks::setServices(nullptr);
    }

    // The task made by name from the message, run; its reply.
    std::string run(const std::string& message, Task::StateTask want) {
        const std::string name = taskName(message);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        if (!task) {
            // A non-fatal failure, because gtest's ASSERT macros cannot return from a function
            // with a value; the early return avoids calling through the null task.
            ADD_FAILURE() << "no task " << name;
            return std::string();
        }
        // Parsing has to come first, since run works on the fields it fills. The state is then
        // checked with EXPECT rather than ASSERT, so the reply still reaches the caller and its
        // own checks report as well.
        task->fromString(message);
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), want) << message;
        return task->toString();
    }
    static std::string taskName(const std::string& message) {
        // The searched text is 8 characters long, so start lands on the first letter of the name:
        // {"task":"getKestrelCom","id":6} yields getKestrelCom. The message must have no space
        // after the colon.
        const auto start = message.find("\"task\":\"") + 8;
        return message.substr(start, message.find('"', start) - start);
    }
    std::string create(const std::string& name, const std::string& portText) {
        // The port text goes in without quotes and so becomes a JSON number. The ids are fixed per
        // helper (3 here, then 4, 5 and 6), which lets tests compare whole replies literally.
        return "{\"task\":\"createKestrelCom\",\"id\":3,\"req\":{\"name\":\"" + name +
               "\",\"ip\":\"127.0.0.1\",\"port\":" + portText + "}}";
    }
    static std::string named(const std::string& task, const std::string& name) {
        return "{\"task\":\"" + task + "\",\"id\":4,\"req\":{\"name\":\"" + name + "\"}}";
    }
    static std::string call(const std::string& name, const std::string& fun, const std::string& arg,
                            const std::string& block = "false") {
        // The argument is pasted in as it stands, so quotes inside it must already be escaped by
        // the test. The block flag sits beside the id, outside req.
        return "{\"task\":\"callKestrelTask\",\"id\":5,\"block\":" + block + ",\"req\":{\"com_name\":\"" + name +
               "\",\"task_name\":\"" + fun + "\",\"arg\":\"" + arg + "\"}}";
    }
    std::string list() { return run("{\"task\":\"getKestrelCom\",\"id\":6}", Task::Finished); }
    // The reply's res.error.
    static std::string errorOf(const std::string& reply) {
        rapidjson::Document d;
        d.Parse(reply.c_str());
        // A reply that does not parse leaves the document null, and indexing that would trip an
        // assertion inside rapidjson. Returning the raw reply makes the caller's comparison fail
        // with the text in view.
        if (!d.IsObject() || !d.HasMember("res") || !d["res"].HasMember("error")) return "unreadable: " + reply;
        return d["res"]["error"].GetString();
    }

    KestrelTaskLinks port;
    std::unique_ptr<LoopbackPeer> peer;
    std::string service;
};

// Takes one name through its whole life; the steps build on each other, as each list check depends
// on whether the link registered at that moment has been connected.
TEST_F(ComponentTasksTest, ALinkIsRegisteredConnectedCalledListedAndClosed) {
    EXPECT_EQ(run(create("cam", service), Task::Finished),
              "{\"id\":3,\"task\":\"createKestrelCom\",\"res\":{\"success\":true,\"error\":\"\"}}");
    // Registered alone is not enough to be listed: the name appears only after the connect below.
    EXPECT_EQ(list(), "{\"id\":6,\"task\":\"getKestrelCom\",\"res\":{\"success\":true,\"error\":\"\",\"list\":[]}}");
    run(named("connectKestrelCom", "cam"), Task::Finished);
    EXPECT_EQ(list(),
              "{\"id\":6,\"task\":\"getKestrelCom\",\"res\":{\"success\":true,\"error\":\"\",\"list\":[\"cam\"]}}");

    // Shows the escaping both ways: the message carries {\"x\":1}, the service receives and echoes
    // {"x":1}, and the reply escapes the quotes once more.
    EXPECT_EQ(run(call("cam", "echo", R"({\"x\":1})"), Task::Finished),
              R"({"id":5,"task":"callKestrelTask","res":{"success":true,"error":"","ret":"{\"x\":1}"}})");
    // The envelope's "block" is the submitter's; the service always gets true.
    EXPECT_NE(run(call("cam", "wire", "", "false"), Task::Finished).find("\\\"block\\\": true"), std::string::npos);

    // The same host and port again: the link stays as it was, connected.
    run(create("cam", service), Task::Finished);
    EXPECT_NE(list().find("[\"cam\"]"), std::string::npos);
    // Another port: a new, unconnected link in its place.
    run(create("cam", std::to_string(brix::test::unusedLoopbackPort())), Task::Finished);
    EXPECT_NE(list().find("\"list\":[]"), std::string::npos);
    // Going back to the first port is another replacement, not a return of the earlier link, so it
    // has to be connected again before the close is tried on an open connection.
    run(create("cam", service), Task::Finished);
    run(named("connectKestrelCom", "cam"), Task::Finished);

    run(named("closeKestrelCom", "cam"), Task::Finished);
    // The lookup is needed besides the list, since an unconnected link would be absent from the
    // list while still registered.
    EXPECT_EQ(KestrelComManagement::getInstance()->findKestrelCom("cam"), nullptr);
    EXPECT_NE(list().find("\"list\":[]"), std::string::npos);
}

// The cases share one registry and run in table order: cam2 has to be created before the row that
// connects it, or that row would fail with the missing-link reason instead.
TEST_F(ComponentTasksTest, FailuresEndErrorWithTheirReasonAndLeaveTheReplyEmpty) {
    struct Case {
        const char* name;
        std::string message;
        Task::StateTask end;
        const char* error;
    };
    // Its service is listening, yet it is never connected. The call on it therefore fails on the
    // closed socket, which shows that a call does not open the connection by itself.
    run(create("idle", service), Task::Finished);
    const Case cases[] = {
        {"connect to a name without a link", named("connectKestrelCom", "nobody"), Task::Error,
         "no component link named \"nobody\""},
        {"call through a name without a link", call("nobody", "echo", "x"), Task::Error,
         "no component link named \"nobody\""},
        {"call on a link never connected", call("idle", "echo", "x"), Task::Error,
         "the call failed: Called write on non-open socket"},
        {"close a name without a link", named("closeKestrelCom", "nobody"), Task::Finished, ""},
        {"create with nothing listening", create("cam2", std::to_string(brix::test::unusedLoopbackPort())),
         Task::Finished, ""},
        {"connect with nothing listening", named("connectKestrelCom", "cam2"), Task::Error,
         "the service cannot be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = run(c.message, c.end);
        EXPECT_EQ(errorOf(reply), c.error);
        // Only the call task's reply carries ret; on failure the key must still be present, with
        // an empty text.
        if (c.end == Task::Error && c.message.find("callKestrelTask") != std::string::npos) {
            EXPECT_NE(reply.find("\"success\":false,"), std::string::npos) << reply;
            EXPECT_NE(reply.find(",\"ret\":\"\""), std::string::npos) << reply;
        }
    }
    EXPECT_NE(list().find("\"list\":[]"), std::string::npos) << "neither link counts as connected";
}

TEST_F(ComponentTasksTest, AServiceExceptionOrASilentServiceEndsTheCallErrorWithRetUnchanged) {
    KestrelTimeouts quick;
    // Half a second in place of the default 30 keeps the silent call short. It has to be set
    // before the link is created, because a link is given its time-outs at construction.
    quick.receiveMs = 500;
    KestrelComManagement::getInstance()->setTimeouts(quick);
    run(create("cam", service), Task::Finished);
    run(named("connectKestrelCom", "cam"), Task::Finished);
    // An exception answered by the service leaves the connection open, so the next call goes out
    // on it without a connect in between.
    const std::string failed = run(call("cam", "fail", ""), Task::Error);
    EXPECT_NE(failed.find("\"ret\":\"\""), std::string::npos);
    EXPECT_EQ(errorOf(failed), "the call failed: service failed");
    const std::string silent = run(call("cam", "silent", ""), Task::Error);
    EXPECT_NE(silent.find("\"ret\":\"\""), std::string::npos);
    EXPECT_EQ(errorOf(silent), "the call failed: THRIFT_EAGAIN (timed out)");
    // The peer saw the request, so the time-out came from waiting for the answer and not from
    // sending.
    EXPECT_EQ(peer->readLine(), "silent");
    // The failed call leaves the link listed; the next connect opens a
    // fresh connection, so the late answer is never read as a new one.
    EXPECT_NE(list().find("[\"cam\"]"), std::string::npos);
    run(named("connectKestrelCom", "cam"), Task::Finished);
    EXPECT_NE(run(call("cam", "echo", "fresh"), Task::Finished).find("\"ret\":\"fresh\""), std::string::npos);
}

// A message whose keys are missing runs and ends with its error, touching
// no link; a key of another JSON type, or a text that is no request, is
// refused before anything is stored.
TEST_F(ComponentTasksTest, MissingKeysEndWithTheTasksErrorAndWrongTypesAreRefused) {
    struct Case {
        const char* name;
        const char* message;
        Task::StateTask end;
    };
    constexpr const char* kCreateNeeds = R"("name", "ip" (strings) and "port" (0 to 65535) are required)";
    constexpr const char* kNameNeeded = R"("name" (a string) is required)";
    constexpr const char* kCallNeeds = R"("com_name", "task_name" and "arg" (strings) are required)";
    // Finds the expected reason by searching the message for a task name. None of the five names
    // is contained in another, so exactly one row applies to each case.
    const std::pair<const char*, const char*> reasons[] = {
        {"createKestrelCom", kCreateNeeds}, {"connectKestrelCom", kNameNeeded},
        {"closeKestrelCom", kNameNeeded},   {"callKestrelTask", kCallNeeds},
        {"getKestrelCom", ""},
    };
    // The two bad ports, -1 and 65536, lie just outside either end of the accepted range 0 to
    // 65535.
    const Case cases[] = {
        {"create without req", R"({"task":"createKestrelCom"})", Task::Error},
        {"create without name", R"({"task":"createKestrelCom","req":{"ip":"127.0.0.1","port":1}})", Task::Error},
        {"create without ip", R"({"task":"createKestrelCom","req":{"name":"cam","port":1}})", Task::Error},
        {"create with a negative port", R"({"task":"createKestrelCom","req":{"name":"cam","ip":"h","port":-1}})",
         Task::Error},
        {"create with a port past 65535", R"({"task":"createKestrelCom","req":{"name":"cam","ip":"h","port":65536}})",
         Task::Error},
        {"connect without name", R"({"task":"connectKestrelCom","req":{}})", Task::Error},
        {"close without name", R"({"task":"closeKestrelCom"})", Task::Error},
        {"call without com_name", R"({"task":"callKestrelTask","req":{"task_name":"echo","arg":""}})", Task::Error},
        {"call without task_name", R"({"task":"callKestrelTask","req":{"com_name":"cam","arg":""}})", Task::Error},
        {"call without arg", R"({"task":"callKestrelTask","req":{"com_name":"cam","task_name":"echo"}})", Task::Error},
        {"list without req", R"({"task":"getKestrelCom"})", Task::Finished},
    };
    // A live link under the name the cases mention, so that a case acting on it by mistake would
    // show afterwards as a missing list entry or a changed port.
    run(create("cam", service), Task::Finished);
    run(named("connectKestrelCom", "cam"), Task::Finished);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = run(c.message, c.end);
        for (const auto& [task, reason] : reasons) {
            if (std::string(c.message).find(task) != std::string::npos) { EXPECT_EQ(errorOf(reply), reason); }
        }
    }
    EXPECT_NE(list().find("[\"cam\"]"), std::string::npos) << "no case touched the link";
    EXPECT_EQ(KestrelComManagement::getInstance()->findKestrelCom("cam")->getPort(),
              static_cast<std::uint32_t>(peer->port()));

    // These fail while being parsed and so never run, unlike the cases above, which parse and then
    // end in Error. The row without "task" shows that this key, unlike those inside req, may not
    // be left out.
    const char* refused[] = {
        R"({"task":"createKestrelCom","req":{"name":1,"ip":"h"}})",
        R"({"task":"createKestrelCom","req":{"name":"a","ip":"h","port":"80"}})",
        R"({"task":"callKestrelTask","req":{"com_name":"cam","task_name":"echo","arg":{}}})",
        R"({"task":"connectKestrelCom","req":[]})",
        R"({"req":{"name":"cam"}})",
        "not json",
    };
    for (const char* message : refused) {
        SCOPED_TRACE(message);
        // The type is chosen by searching the text and not with taskName, as two of the messages
        // hold no task key; those two use this default.
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("createKestrelCom");
        if (std::string(message).find("callKestrelTask") != std::string::npos)
            task = TaskBeanFactory::createTaskByName("callKestrelTask");
        if (std::string(message).find("connectKestrelCom") != std::string::npos)
            task = TaskBeanFactory::createTaskByName("connectKestrelCom");
        const std::string name = task->getName();
        EXPECT_THROW(task->fromString(message), std::logic_error);
        // The failed parse must not have overwritten the name the task was made with.
        EXPECT_EQ(task->getName(), name);
    }
}

TEST_F(ComponentTasksTest, AnAbsentPortRegistersPortZeroAndAnAbsentIdIsZero) {
    // Absent differs from out of range: a missing port is taken as 0 and the task finishes, while
    // -1 or 65536 ends in Error.
    EXPECT_EQ(run(R"({"task":"createKestrelCom","req":{"name":"idle","ip":"127.0.0.1"}})", Task::Finished),
              "{\"id\":0,\"task\":\"createKestrelCom\",\"res\":{\"success\":true,\"error\":\"\"}}");
    EXPECT_EQ(KestrelComManagement::getInstance()->findKestrelCom("idle")->getPort(), 0u);
}

TEST_F(ComponentTasksTest, EveryTaskDescribesItselfByItsClassAndCopiesItsFields) {
    const std::pair<const char*, const char*> names[] = {
        {"createKestrelCom", "CreateKestrelComTask"}, {"connectKestrelCom", "ConnectKestrelComTask"},
        {"closeKestrelCom", "CloseKestrelComTask"},   {"getKestrelCom", "GetKestrelComTask"},
        {"callKestrelTask", "CallKestrelTaskTask"},
    };
    // The subtype counts up with the rows, from 1 for createKestrelCom to 5 for callKestrelTask,
    // so the order of the table is part of the check.
    int sub = 1;
    for (const auto& [name, describe] : names) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        ASSERT_NE(task, nullptr) << name;
        EXPECT_EQ(task->getDescribe(), describe);
        EXPECT_EQ(task->getMainTaskType(), 20);
        EXPECT_EQ(task->getSubtaskType(), sub++);
    }
}

TEST_F(ComponentTasksTest, WithoutTheRegistryInstalledEveryTaskEndsError) {
    // Undoes what SetUp installed. No link named cam exists here either, so a connect that still
    // reached the registry would give the missing-link reason instead of the one expected below.
    ComponentLinks::setServices(nullptr);
    // The literal is wrapped in std::string because the braced list needs one element type for its
    // deduction.
    for (const std::string& message : {create("cam", service), named("connectKestrelCom", "cam"),
                                       named("closeKestrelCom", "cam"), std::string("{\"task\":\"getKestrelCom\"}"),
                                       call("cam", "echo", "x")}) {
        EXPECT_EQ(errorOf(run(message, Task::Error)), "no component registry");
    }
}

// Every link may hold a connection of the controller's: a peer that
// registers and connects name after name would take every descriptor of
// the process. Past the bound a new name is refused with its reason; a
// registered name is still taken again, a closed one frees its place, and
// the links already there keep working.
TEST_F(ComponentTasksTest, TheRegistryHoldsABoundedNumberOfLinks) {
    std::vector<std::string> names;
    // Fills the registry exactly to its bound, which works only if it starts empty: one link left
    // by an earlier test would make the last create here end in Error.
    for (std::size_t i = 0; i < KestrelComManagement::kMaxLinks; ++i) {
        names.push_back("link" + std::to_string(i));
        run(create(names.back(), service), Task::Finished);
    }
    // Only this link is opened, so one connection is enough to show that a refusal leaves existing
    // links working.
    run(named("connectKestrelCom", "link0"), Task::Finished);
    EXPECT_EQ(errorOf(run(create("cam", service), Task::Error)), "too many component links");
    // The refused name must not stay behind half registered.
    EXPECT_EQ(KestrelComManagement::getInstance()->findKestrelCom("cam"), nullptr);
    // Same name, host and port as before, so it needs no new place and passes although the
    // registry is full.
    run(create("link1", service), Task::Finished);
    EXPECT_NE(run(call("link0", "echo", "still"), Task::Finished).find("\"ret\":\"still\""), std::string::npos);

    run(named("closeKestrelCom", "link1"), Task::Finished);
    // The very request refused above now fits, in the place link1 gave up.
    run(create("cam", service), Task::Finished);
    // TearDown does not know these names; left in place they would use up the bound for later
    // tests. Deleting link1 a second time does nothing.
    for (const std::string& name : names) KestrelComManagement::getInstance()->deleteCom(name);
}

}  // namespace
}  // namespace rc::control::test
