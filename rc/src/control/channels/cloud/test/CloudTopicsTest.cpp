// The topic rules of a cloud connector, against the routing and
// subscription tables of the protocol written out literally.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/channels/cloud/CloudTopics.h"

namespace rc::control::cloud {
namespace {

// The literal tables below spell this serial number out, so changing it here means changing them
// too.
constexpr const char* kSn = "SN42";

// The handler name is the checked value, not a unique key: `ossServerAddress`, `availableUpdate`
// and `recoverProjectFile` are each reached by two topics. The object store's address, for
// instance, comes under the robot's own serial number and under `all`.
TEST(CloudTopicsTest, EveryServerTopicRoutesToItsHandler) {
    struct Case {
        const char* topic;
        const char* handler;
    };
    const Case cases[] = {
        {"SN42/server/response/varUpdateList", "varUpdateList"},
        {"SN42/server/info/ossAddress", "ossServerAddress"},
        {"all/server/info/ossAddress", "ossServerAddress"},
        {"SN42/server/require/log", "uploadLog"},
        {"SN42/server/require/project", "uploadProject"},
        {"SN42/server/response/checkUpdate", "availableUpdate"},
        {"SN42/server/info/softwareUpdate", "availableUpdate"},
        {"SN42/server/response/backupProject", "showBackupProjectSuccess"},
        {"SN42/server/response/getProjectList", "showProjectList"},
        {"SN42/server/response/recoverProjectFile", "recoverProjectFile"},
        {"SN42/server/require/projectList", "responseProjectList"},
        {"SN42/server/require/backupProject", "requireBackupProject"},
        {"SN42/server/info/recoverProjectFile", "recoverProjectFile"},
        {"SN42/server/require/log-diagnosis-list", "responseDiagnosisLogList"},
        {"SN42/server/require/log-diagnosis", "requireDiagnosisLog"},
        {"SN42/server/info/interval", "setSendInterval"},
        {"SN42/server/require/position", "position"},
        {"SN42/server/require/getVarListConfig", "getVarListConfig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const auto route = routeOf(kSn, c.topic);
        // Must be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(route.has_value());
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(routeName(*route), c.handler);
    }
}

TEST(CloudTopicsTest, TopicsOutsideTheTableHaveNoRoute) {
    const char* outside[] = {
        "SN42/server/require/log/",           // exact equality, no prefix match
        "SN42/server/require/lo",
        "sn42/server/require/log",            // the serial number is case-sensitive
        "SN43/server/require/log",            // another robot's
        "SN42/client/info/error",             // the robot's own side
        "SN42/server/info/ossaddress",
        "all/server/info/interval",           // the broadcast is only the object store's
        "SN42server/require/log",
        "",
    };
    for (const char* topic : outside) EXPECT_FALSE(routeOf(kSn, topic).has_value()) << topic;
}

TEST(CloudTopicsTest, SubscriptionsInTheirOrderCoverTheRoutingTable) {
    // The order is part of the expectation, because the vectors are compared element by element.
    // These are the same 18 topics as in the routing test, so a new route needs an entry in both
    // tables.
    const std::vector<std::string> expected = {
        "SN42/server/response/varUpdateList",
        "SN42/server/require/log",
        "SN42/server/require/project",
        "SN42/server/response/checkUpdate",
        "SN42/server/info/softwareUpdate",
        "SN42/server/response/getProjectList",
        "SN42/server/response/recoverProjectFile",
        "SN42/server/require/projectList",
        "SN42/server/require/backupProject",
        "SN42/server/info/recoverProjectFile",
        "SN42/server/info/ossAddress",
        "SN42/server/require/log-diagnosis-list",
        "SN42/server/require/log-diagnosis",
        "SN42/server/info/interval",
        "all/server/info/ossAddress",
        "SN42/server/response/backupProject",
        "SN42/server/require/position",
        "SN42/server/require/getVarListConfig",
    };
    const std::vector<std::string> topics = subscriptionTopics(kSn);
    EXPECT_EQ(topics, expected);
    // Nothing routed is left unsubscribed, nothing subscribed is unrouted.
    for (const std::string& t : topics) EXPECT_TRUE(routeOf(kSn, t).has_value()) << t;
    // A set drops duplicates, so equal sizes mean that no topic is subscribed twice.
    EXPECT_EQ(std::set<std::string>(topics.begin(), topics.end()).size(), topics.size());
}

TEST(CloudTopicsTest, BrokerHostToPin) {
    struct Case {
        const char* address;
        const char* host;
        int port;
    };
    // An address that does not match as a whole gives an empty host together with port 1883. A
    // port that was parsed is handed on as it is, even 0, and is not replaced by that default.
    const Case cases[] = {
        {"tcp://mqtt.example.com:1883", "mqtt.example.com", 1883},
        {"tcp://broker:8883", "broker", 8883},
        {"tcp://broker:0", "broker", 0},
        {"tcp://127.0.0.1:1884", "", 1883},          // numeric: nothing to pin
        {"ssl://broker:8883", "", 1883},             // another scheme
        {"tcp://broker:1883/", "", 1883},            // something after the port
        {"tcp://broker", "", 1883},                  // no port
        {"tcp://broker:18x3", "", 1883},
        {" tcp://broker:1883", "", 1883},            // a full match, not a search
        {"tcp://broker:99999999999", "", 1883},      // port beyond 32 bits
        {"tcp://:1883", "", 1883},
        {"", "", 1883},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Neither a default nor an expected port, so a call that left the argument untouched on a
        // mismatch would fail the check for 1883.
        std::int32_t port = -5;
        EXPECT_EQ(extractDomainIfExists(c.address, port), c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(CloudTopicsTest, SplitKeepsInnerEmptyFieldsOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> fields;
    };
    // A separator closes the field before it, and text after the last separator counts only if
    // there is some. So "a//b/" gives "a", "" and "b" with nothing after the final slash, "//"
    // gives two empty fields, and the empty text gives none.
    const Case cases[] = {
        {"a//b/", {"a", "", "b"}},
        {"", {}},
        {"/", {""}},
        {"//", {"", ""}},
        {"abc", {"abc"}},
        {"/a", {"", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text, '/'), c.fields) << c.text;
}

TEST(CloudTopicsTest, ClientIdentifiersAreFreshAndFromTheAlphabet) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string id = generateRandomClientId(kClientIdLength);
        // The length is written out as a number, so a change of `kClientIdLength` shows up here.
        ASSERT_EQ(id.size(), 25u);
        EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
        seen.insert(id);
    }
    // With 62 characters in 25 places a chance repeat among 20 identifiers is practically
    // impossible. A smaller set means the generator repeats itself, as one seeded alike on each
    // call would.
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace rc::control::cloud
