// One connection to an external task service, against the stand-in service
// (python3-thrift, stubs from our interface definition) and against the raw
// peer that sends what a correct service never would.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "APIVision_types.h"
#include "ServicePeers.h"
#include "TestPorts.h"
#include "control/base/GlobalValue.h"
#include "control/channels/component/KestrelComponent.h"
#include "FileScope.h"

namespace rc::control::test {
namespace { namespace BRIX_UNITY_ID {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

constexpr const char* kLoopback = "127.0.0.1";

// The fields the raw peer read from one request: [[id, type, value], ...].
std::string fieldsOf(const std::string& line) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject() || !d.HasMember("fields")) return "unreadable: " + line;
    std::ostringstream out;
    out << d["method"].GetString() << ":";
    for (const auto& f : d["fields"].GetArray()) {
        out << " " << f[0].GetInt() << "/" << f[1].GetInt() << "=";
        if (f[2].IsString()) {
            out << '"' << f[2].GetString() << '"';
        } else {
            out << f[2].GetInt();
        }
    }
    return out.str();
}

class KestrelComponentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(serviceStubs().empty()) << "thrift --gen py failed"; }
};

TEST_F(KestrelComponentTest, CallsAndTaskStatesReachTheServiceAndTheirAnswersComeBack) {
    auto peer = startService();
    ASSERT_GT(peer->port(), 0);
    KestrelComponent com(kLoopback, peer->port());
    EXPECT_FALSE(com.isConnected());
    ASSERT_TRUE(com.connect());
    EXPECT_TRUE(com.isConnected());

    Result r;
    com.call_general_task(r, "echo", "{\"a\":[1,2]}", true);
    EXPECT_EQ(r.result, "{\"a\":[1,2]}");
    EXPECT_EQ(r.task_id, 1);
    com.call_general_task(r, "echo", "", true);
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(r.task_id, 2);

    // What arrived, as the service's own stubs decoded it.
    com.call_general_task(r, "wire", "", false);
    EXPECT_EQ(r.result, "{\"fun_name\": \"wire\", \"input\": \"\", \"block\": false}");
    com.call_general_task(r, "wire", "x y", true);
    EXPECT_EQ(r.result, "{\"fun_name\": \"wire\", \"input\": \"x y\", \"block\": true}");

    com.get_general_task_state(r, 7);
    EXPECT_EQ(r.result, "state 7");
    EXPECT_EQ(r.task_id, 7);

    // A connected link whose service answers the probe stays as it is.
    EXPECT_TRUE(com.connect());
    com.call_general_task(r, "echo", "again", true);
    EXPECT_EQ(r.task_id, 3);

    EXPECT_TRUE(com.close());
    EXPECT_FALSE(com.isConnected());
    EXPECT_THROW(com.call_general_task(r, "echo", "x", true), TTransportException);
}

TEST_F(KestrelComponentTest, TheServicesOwnExceptionReachesTheCallerAndTheConnectionStaysUsable) {
    auto peer = startService();
    KestrelComponent com(kLoopback, peer->port());
    ASSERT_TRUE(com.connect());
    Result r;
    try {
        com.call_general_task(r, "fail", "", true);
        ADD_FAILURE() << "no exception";
    } catch (const TApplicationException& e) {
        EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
        EXPECT_STREQ(e.what(), "service failed");
    }
    com.call_general_task(r, "echo", "after", true);
    EXPECT_EQ(r.result, "after");
}

TEST_F(KestrelComponentTest, RepliesThatBreakTheInterfaceFailTheCall) {
    struct Case {
        const char* name;
        const char* fun;
        int error;  // 0: the call returns
        const char* what;
    };
    constexpr int kApplication = 1;
    constexpr int kInvalidData = 2;
    constexpr int kSizeLimit = 3;
    constexpr int kDepthLimit = 4;
    const Case cases[] = {
        {"reply without a result", "no_result", kApplication, "call_general_task failed: unknown result"},
        {"result text alone", "only_text", kInvalidData, nullptr},
        {"task id sent as text counts as missing", "id_text", kInvalidData, nullptr},
        {"an unknown field is skipped", "extra", 0, nullptr},
        // A reply that answers no call of this link: refused at its header,
        // instead of reading on into the stream (or waiting for bytes that
        // never come) or taking it for this call's answer.
        {"the reply of another method", "other_name", kInvalidData, nullptr},
        {"another call's sequence id", "other_seq", kInvalidData, nullptr},
        {"a call instead of a reply", "as_call", kInvalidData, nullptr},
        // A claimed length past the bound fails at the length, before a
        // buffer of that size is taken or its bytes are waited for.
        {"a result text longer than the bound", "long_text", kSizeLimit, nullptr},
        {"a method name longer than the bound", "long_name", kSizeLimit, nullptr},
        {"an unknown list longer than the bound", "long_list", kSizeLimit, nullptr},
        // Skipped structures are read to a bounded depth, not for as deep
        // as a service nests them.
        {"an unknown structure nested past the depth bound", "deep", kDepthLimit, nullptr},
    };
    auto peer = startRawService();
    ASSERT_GT(peer->port(), 0);
    // Quick enough that a reader waiting on the stream fails the case at once.
    KestrelTimeouts quick;
    quick.receiveMs = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KestrelComponent com(kLoopback, peer->port(), quick);
        ASSERT_TRUE(com.connect());
        Result r;
        try {
            com.call_general_task(r, c.fun, "in", true);
            EXPECT_EQ(c.error, 0);
            EXPECT_EQ(r.result, "x");
            EXPECT_EQ(r.task_id, 5);
        } catch (const TApplicationException& e) {
            EXPECT_EQ(c.error, kApplication);
            EXPECT_EQ(e.getType(), TApplicationException::MISSING_RESULT);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const TProtocolException& e) {
            const TProtocolException::TProtocolExceptionType expected =
                c.error == kSizeLimit    ? TProtocolException::SIZE_LIMIT
                : c.error == kDepthLimit ? TProtocolException::DEPTH_LIMIT
                                         : TProtocolException::INVALID_DATA;
            EXPECT_EQ(e.getType(), expected) << e.what();
            EXPECT_TRUE(c.error == kInvalidData || c.error == kSizeLimit || c.error == kDepthLimit);
        }
        EXPECT_EQ(fieldsOf(peer->readLine()),
                  std::string("call_general_task: 1/11=\"") + c.fun + "\" 2/11=\"in\" 3/2=1");
    }
}

// A service that answers one call twice: the second answer waits in the
// stream and is not the answer to the next call, which fails; the link then
// opens a fresh connection, and another link to the service is served all
// along.
TEST_F(KestrelComponentTest, AnAnswerLeftInTheStreamIsNotTheNextCallsAnswer) {
    auto peer = startRawService();
    KestrelComponent twice(kLoopback, peer->port());
    KestrelComponent other(kLoopback, peer->port());
    ASSERT_TRUE(twice.connect());
    ASSERT_TRUE(other.connect());
    Result r;
    twice.call_general_task(r, "twice", "", true);
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(fieldsOf(peer->readLine()), "call_general_task: 1/11=\"twice\" 2/11=\"\" 3/2=1");
    r = Result();
    try {
        twice.call_general_task(r, "next", "", true);
        ADD_FAILURE() << "took " << r;
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA);
        EXPECT_STREQ(e.what(), "the reply answers another call (sequence id 1, the call's 2)");
    }
    EXPECT_EQ(fieldsOf(peer->readLine()), "call_general_task: 1/11=\"next\" 2/11=\"\" 3/2=1");
    other.call_general_task(r, "other", "", true);
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(fieldsOf(peer->readLine()), "call_general_task: 1/11=\"other\" 2/11=\"\" 3/2=1");

    ASSERT_TRUE(twice.connect());
    twice.call_general_task(r, "after", "", true);
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(fieldsOf(peer->readLine()), "call_general_task: 1/11=\"after\" 2/11=\"\" 3/2=1");
}

// A caller that is to stop ends its wait for the answer, where the receive
// time-out (a minute here) would have held it until the silent service's
// late answer, or for good where the service stops halfway through its
// answer; so does the process's shutdown, for a caller without a stop of
// its own (a task); one that is not to stop gets its answer as ever. After
// a stopped call the link opens afresh and the late answer is no later
// call's.
TEST_F(KestrelComponentTest, AStopEndsTheWaitForAnAnswerAndACallerNotStoppedGetsIt) {
    struct Case {
        const char* name;
        bool raw;  // the hand-made service
        const char* function;
        int stopAfterMs;  // -1: never
        bool shutdown;    // the stop is the process's shutdown, not the caller's
        const char* expected;
    } const cases[] = {
        {"stopped while the service is silent", false, "silent", 200, false, "stopped"},
        {"stopped halfway through the answer", true, "half", 200, false, "stopped"},
        {"the process shuts down while the service is silent", false, "silent", 200, true, "stopped"},
        {"not stopped", false, "echo", -1, false, "answered echo"},
    };
    auto peer = startService();
    auto raw = startRawService();
    KestrelTimeouts patient;
    patient.receiveMs = 60000;
    KestrelComponent service(kLoopback, peer->port(), patient);
    KestrelComponent handMade(kLoopback, raw->port(), patient);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KestrelComponent& com = c.raw ? handMade : service;
        ASSERT_TRUE(com.connect());
        const auto start = std::chrono::steady_clock::now();
        const auto due = [&] {
            return c.stopAfterMs >= 0 &&
                   std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(c.stopAfterMs);
        };
        const KestrelComponent::StopAsked stopAsked = [&] { return !c.shutdown && due(); };
        std::atomic<bool> answered{false};
        std::thread shutdown([&] {
            if (!c.shutdown) return;
            while (!answered.load() && !due()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            GlobalValue::s_shutdown.store(true);
        });
        std::string outcome;
        Result r;
        try {
            com.call_general_task(r, c.function, c.function, true, stopAsked);
            outcome = "answered " + r.result;
        } catch (const TTransportException& e) {
            outcome = e.getType() == TTransportException::INTERRUPTED ? "stopped" : e.what();
        }
        answered.store(true);
        shutdown.join();
        GlobalValue::s_shutdown.store(false);
        EXPECT_EQ(outcome, c.expected);
    }
    Result r;
    ASSERT_TRUE(service.connect());
    service.call_general_task(r, "echo", "fresh", true);
    EXPECT_EQ(r.result, "fresh");
}

// A caller given a stop, waiting for the link while another caller's call
// holds it, gives up at its stop: the call as stopped, connect with false,
// close with true; the other call is served as before, and the link then
// serves the next caller.
TEST_F(KestrelComponentTest, AStopEndsTheWaitForALinkAnotherCallHolds) {
    auto peer = startService();
    KestrelComponent com(kLoopback, peer->port());
    ASSERT_TRUE(com.connect());
    std::atomic<bool> release{false};
    auto holder = std::async(std::launch::async, [&] {
        Result r;
        try {
            com.call_general_task(r, "silent", "", true, [&] { return release.load(); });
        } catch (const TTransportException& e) {
            return e.getType() == TTransportException::INTERRUPTED ? std::string("stopped") : std::string(e.what());
        }
        return "answered " + r.result;
    });
    ASSERT_EQ(peer->readLine(), "silent");
    const auto stopSoon = [] {
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        return KestrelComponent::StopAsked([due] { return std::chrono::steady_clock::now() >= due; });
    };
    Result r;
    std::string call;
    try {
        com.call_general_task(r, "echo", "x", true, stopSoon());
        call = "answered " + r.result;
    } catch (const TTransportException& e) {
        call = e.getType() == TTransportException::INTERRUPTED ? "stopped" : e.what();
    }
    EXPECT_EQ(call, "stopped");
    EXPECT_FALSE(com.connect(stopSoon()));
    EXPECT_TRUE(com.close(stopSoon()));
    EXPECT_TRUE(com.isConnected()) << "the waiting close closed the link";
    release.store(true);
    EXPECT_EQ(holder.get(), "stopped");
    ASSERT_TRUE(com.connect());
    com.call_general_task(r, "echo", "next", true);
    EXPECT_EQ(r.result, "next");
}

// A service that trickles its answer a byte at a time, each byte well inside
// the receive time-out: the answer as a whole must come within it, so the
// call fails there instead of holding its caller for as long as the service
// goes on; the link then opens afresh and serves the next call.
TEST_F(KestrelComponentTest, AnAnswerTrickledPastTheReceiveTimeOutFailsTheCall) {
    auto raw = startRawService();
    KestrelTimeouts quick;
    quick.receiveMs = 3000;
    KestrelComponent com(kLoopback, raw->port(), quick);
    ASSERT_TRUE(com.connect());
    Result r;
    std::string outcome;
    try {
        com.call_general_task(r, "trickle", "", true);
        outcome = "answered " + r.result;
    } catch (const TTransportException& e) {
        outcome = e.getType() == TTransportException::TIMED_OUT ? "timed out" : e.what();
    }
    EXPECT_EQ(outcome, "timed out");
    EXPECT_EQ(fieldsOf(raw->readLine()), "call_general_task: 1/11=\"trickle\" 2/11=\"\" 3/2=1");
    ASSERT_TRUE(com.connect());
    com.call_general_task(r, "after", "", true);
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(fieldsOf(raw->readLine()), "call_general_task: 1/11=\"after\" 2/11=\"\" 3/2=1");
}

TEST_F(KestrelComponentTest, RequestsCarryTheInterfacesFieldIdsAndTypes) {
    auto peer = startRawService();
    KestrelComponent com(kLoopback, peer->port());
    ASSERT_TRUE(com.connect());
    Result r;
    com.call_general_task(r, "", "", false);
    EXPECT_EQ(fieldsOf(peer->readLine()), "call_general_task: 1/11=\"\" 2/11=\"\" 3/2=0");
    com.get_general_task_state(r, 7);
    EXPECT_EQ(fieldsOf(peer->readLine()), "get_general_task_state: -1/8=7");
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(r.task_id, 1);

    // The probe of a connected link: the peer answers it with an exception,
    // so the link closes and opens a fresh connection.
    EXPECT_TRUE(com.connect());
    EXPECT_EQ(fieldsOf(peer->readLine()), "testConnect:");
    EXPECT_TRUE(com.isConnected());
    com.call_general_task(r, "after", "", true);
    EXPECT_EQ(r.result, "ok");
}

TEST_F(KestrelComponentTest, ResultPrintsInItsTextForm) {
    std::ostringstream out;
    out << Result();
    EXPECT_EQ(out.str(), "Result(result=, task_id=0)");
    Result r;
    r.__set_result("ok");
    r.__set_task_id(12);
    std::ostringstream second;
    second << r;
    EXPECT_EQ(second.str(), "Result(result=ok, task_id=12)");
}

TEST_F(KestrelComponentTest, AServiceThatCannotBeReachedLeavesTheLinkUnconnected) {
    KestrelComponent com(kLoopback, brix::test::unusedLoopbackPort());
    EXPECT_FALSE(com.connect());
    EXPECT_FALSE(com.isConnected());
    EXPECT_TRUE(com.close());
    Result r;
    EXPECT_THROW(com.call_general_task(r, "echo", "x", true), TTransportException);
}

// A service that accepts the call and never answers: the call fails at the
// receive time-out; meanwhile another link to the same service works, and
// afterwards the late answer is never taken for the answer to a later call.
TEST_F(KestrelComponentTest, ASilentServiceFailsTheCallAtTheTimeOutAndBlocksNoOtherLink) {
    auto peer = startService();
    KestrelTimeouts quick;
    quick.receiveMs = 500;
    KestrelComponent silent(kLoopback, peer->port(), quick);
    KestrelComponent other(kLoopback, peer->port(), quick);
    ASSERT_TRUE(silent.connect());
    ASSERT_TRUE(other.connect());

    auto call = std::async(std::launch::async, [&] {
        Result r;
        try {
            silent.call_general_task(r, "silent", "", true);
        } catch (const TTransportException& e) {
            return e.getType() == TTransportException::TIMED_OUT ? std::string("timed out") : std::string(e.what());
        }
        return "answered " + r.result;
    });
    ASSERT_EQ(peer->readLine(), "silent");
    Result r;
    other.call_general_task(r, "echo", "meanwhile", true);
    EXPECT_EQ(r.result, "meanwhile");

    EXPECT_EQ(call.get(), "timed out");
    // A failed call does not change whether the link counts as connected;
    // the next connect finds the dropped stream and opens a fresh one.
    EXPECT_TRUE(silent.isConnected());
    EXPECT_THROW(silent.call_general_task(r, "echo", "x", true), TTransportException);
    ASSERT_TRUE(silent.connect());
    silent.call_general_task(r, "echo", "fresh", true);
    EXPECT_EQ(r.result, "fresh");
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::test
