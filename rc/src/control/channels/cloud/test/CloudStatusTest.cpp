// What a connector publishes about the robot: the message forms (field
// lists, order, number forms), the pass rule of the publisher and its
// switches, the log queue, and the server's changes of the push settings
// and of the send interval. Publishing goes to a recording sink; passes are
// driven one at a time.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "common/JsonParse.h"
#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/channels/cloud/CloudHandler.h"
#include "control/channels/cloud/CloudStatus.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/UpdateParam.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using cloud::StatusFigures;

CloudPushValues allStatistics() {
    CloudPushValues p;
    // The loop runs over pointers to members, so a new switch is covered only once it is added to
    // this list, and to the expected text if it is sent. Of the 21 switches here, 13 lead to a key
    // in the JSON; the other eight are those of unmeasured().
    for (std::int32_t CloudPushValues::*f :
         {&CloudPushValues::robot_state, &CloudPushValues::program_state, &CloudPushValues::robot_control_mode,
          &CloudPushValues::robot_safety_mode, &CloudPushValues::tool_load, &CloudPushValues::current_program,
          &CloudPushValues::current_project, &CloudPushValues::program_time, &CloudPushValues::power_peek,
          &CloudPushValues::power_average, &CloudPushValues::power_standby, &CloudPushValues::arm_run_time_all,
          &CloudPushValues::controller_run_time_all, &CloudPushValues::joint_run_time, &CloudPushValues::joint_tem,
          &CloudPushValues::time_stamp, &CloudPushValues::arm_time, &CloudPushValues::arm_rate,
          &CloudPushValues::joints_rate, &CloudPushValues::joints_time, &CloudPushValues::fault_time})
        p.*f = 1;
    return p;
}

// Only the switches of figures the controller has no measurement of.
CloudPushValues unmeasured() {
    // A separate set, so that the test can show these switches yield an empty object by
    // themselves, not just that their keys are missing among others.
    CloudPushValues p;
    for (std::int32_t CloudPushValues::*f :
         {&CloudPushValues::power_peek, &CloudPushValues::power_average, &CloudPushValues::power_standby,
          &CloudPushValues::arm_time, &CloudPushValues::arm_rate, &CloudPushValues::joints_rate,
          &CloudPushValues::joints_time, &CloudPushValues::fault_time})
        p.*f = 1;
    return p;
}

// The fractions are exact in binary (1.5, -0.25, 0.125), so the expected JSON can be compared as
// text without rounding digits. The four states have different values, so two swapped keys would
// be noticed.
StatusFigures sampleFigures() {
    StatusFigures f;
    f.robotState = 6;
    f.programState = 2;
    f.operationMode = 1;
    f.safetyState = 3;
    f.toolLoad = {1.5f, 0.0f, -0.25f, 0.125f};
    f.currentProgram = "main.lua";
    f.currentProject = "weld";
    // Larger than 32 bits can hold, so a narrowing on the way to the JSON would change the number.
    f.programTime = 123456789012;
    // One figure feeds two keys: both "arm_run_time_all" and "joint_run_time" are expected as
    // 3600.
    f.armRunTime = 3600;
    f.controllerRunTime = 86400;
    // The fourth joint is zero on purpose: it has to appear as 0.0, not as 0, and must not be left
    // out of the array.
    f.jointTemperature = {30.5f, 31.0f, 32.25f, 0.0f, 40.0f, 41.75f};
    f.timeStamp = 1700000000;
    return f;
}

TEST(CloudStatusMessages, StatisticsCarryTheSwitchedKeysInOrderWithTheirNumberForms) {
    struct Case {
        const char* what;
        CloudPushValues push;
        const char* json;
    };
    CloudPushValues none;
    CloudPushValues some;
    // The switches are set in another order than the keys appear in, which shows that the
    // document's order is fixed. Two of the five, power_standby and joints_time, have no
    // measurement behind them, so three keys remain.
    some.joint_tem = 1;
    some.robot_state = 1;
    some.power_standby = 1;
    some.current_project = 1;
    some.joints_time = 1;
    const Case cases[] = {
        {"every key", allStatistics(),
         R"({"robot_state":6,"program_state":2,"robot_control_mode":1,"robot_safety_mode":3,)"
         R"("tool_load":[1.5,0.0,-0.25,0.125],"current_program":"main.lua","current_project":"weld",)"
         R"("program_time":123456789012,)"
         R"("arm_run_time_all":3600,"controller_run_time_all":86400,"joint_run_time":3600,)"
         R"("joint_tem":[30.5,31.0,32.25,0.0,40.0,41.75],"time_stamp":1700000000})"},
        {"no key", none, "{}"},
        {"some keys keep the document order", some,
         R"({"robot_state":6,"current_project":"weld","joint_tem":[30.5,31.0,32.25,0.0,40.0,41.75]})"},
        {"figures the box does not measure are never sent", unmeasured(), "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as text, not as parsed JSON, because key order and number forms are part of
        // what is checked.
        EXPECT_EQ(cloud::statisticsJson(c.push, sampleFigures()), c.json);
    }
}

TEST(CloudStatusMessages, DeviceErrorKeepAliveAndFailureForms) {
    // The quote inside the box number must come out escaped, or the payload would no longer be
    // valid JSON.
    EXPECT_EQ(cloud::deviceInfoJson("SN7", "BOX\"1", "R6", "V1.0"),
              R"({"arm_sn":"SN7","box_sn":"BOX\"1","type":"R6","version":"V1.0"})");
    EXPECT_EQ(cloud::errorJson("SN7", "B2", 300, "Project doesn't exist"),
              R"({"arm_sn":"SN7","box_sn":"B2","error_id":300,"error_detail":"Project doesn't exist"})");
    EXPECT_EQ(cloud::keepAliveJson(), "{}");
    // Both arrays are present but empty, so a reader finds the keys even though there is nothing
    // to report.
    EXPECT_EQ(cloud::failureNumberJson(), R"({"breakdown_time":[],"breakdown_num":[]})");
}

TEST(CloudStatusMessages, LogLevelsAndTheirTopics) {
    struct Case {
        std::int32_t level;
        const char* topic;
    };
    // Levels 0 to 2 have a topic; any other level, negative ones included, gives null. A queued
    // line of such a level is not published, as the log queue test below shows with level 3.
    const Case cases[] = {{0, "/client/info/error-log"}, {1, "/client/info/error-eclog"}, {2, "/client/info/info-log"},
                          {3, nullptr},                  {-1, nullptr},                   {100, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const char* topic = cloud::logLevelTopic(c.level);
        if (c.topic == nullptr) {
            EXPECT_EQ(topic, nullptr);
        } else {
            ASSERT_NE(topic, nullptr);
            EXPECT_STREQ(topic, c.topic);
        }
    }
}

// The statistics go out on every k-th connected pass, k the smallest count
// with (k - 1) x interval above 10 s; the pause is the interval, at least 1 s.
TEST(CloudStatusMessages, StatisticsPassesAndPausesFollowTheInterval) {
    struct Case {
        std::int32_t interval;
        int every;  // 0: never
        int pause;  // s
    };
    // Interval 3: 4 x 3 = 12 is above 10, so every 5th pass. Interval 10: 1 x 10 is not above 10
    // but 2 x 10 is, so every 3rd, while 11 already manages with every 2nd. Zero and negative
    // intervals never send statistics, yet still pause for 1 s, so that a loop using this pause
    // does not spin.
    const Case cases[] = {{3, 5, 3},  {1, 12, 1}, {10, 3, 10}, {11, 2, 11}, {2, 7, 2},
                          {60, 2, 60}, {0, 0, 1},  {-4, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        std::vector<int> sentOn;
        // The step function is handed its count and returns the next one; the caller must carry it
        // from pass to pass, as this loop does.
        std::int64_t counter = 0;
        for (int pass = 1; pass <= 40; ++pass) {
            const cloud::StatisticsStep step = cloud::statisticsStep(counter, c.interval);
            counter = step.nextCounter;
            if (step.publish) sentOn.push_back(pass);
        }
        if (c.every == 0) {
            EXPECT_TRUE(sentOn.empty());
        } else {
            // Integer division gives the number of full rounds in 40 passes: for interval 1 that
            // is 40 / 12 = 3, on passes 12, 24 and 36. The even spacing also shows that the count
            // starts afresh after each publication.
            ASSERT_EQ(sentOn.size(), static_cast<std::size_t>(40 / c.every));
            for (std::size_t i = 0; i < sentOn.size(); ++i) EXPECT_EQ(sentOn[i], static_cast<int>(i + 1) * c.every);
        }
        EXPECT_EQ(cloud::passPause(c.interval), std::chrono::seconds(c.pause));
    }
}

// The topic is kept whole, with the serial number in front.
struct Published {
    std::string topic;
    std::string payload;
};

// One registered connector whose link the test switches.
class CloudPublishTest : public ::testing::Test {
protected:
    // The settings are filled in before configure, and the recording sink is in place before the
    // handler is registered, so nothing can be published past the recorder. Registration is what
    // lets the static CloudHandler::addLogMsg reach this handler.
    void SetUp() override {
        sn = FileSystem::getInstance()->getSNSetting()->sn();
        settings.updateParam = std::make_shared<UpdateParam>();
        settings.cloudParam = std::make_shared<CloudParam>();
        // The handler gets the address of the flag, so a test switches the link simply by
        // assigning to it.
        settings.connectedFlag = &flag;
        // Push settings are saved in the test's own temporary folder, so each test begins without
        // a settings file.
        settings.varListFilePath = dir.file("cloudVarListV2.json");
        handler = std::make_shared<CloudHandler>(false);
        handler->configure(settings);
        handler->session().setPublishSink([this](const std::string& topic, const std::string& payload) {
            // Sends may come from a thread other than the test's, as in the stalled-send test, so
            // the recorder takes a lock.
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({topic, payload});
        });
        CloudHandler::registerCloudHandler(handler);
    }
    // The sink captures this fixture and the settings point at its flag, so the handler must not
    // stay registered once the fixture is gone.
    void TearDown() override { CloudHandler::unregisterCloudHandler(handler); }
    std::vector<std::string> topics() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        // Cuts off as many characters as the serial number has, without checking that the topic
        // really starts with it. Tests that need that check compare the full topic.
        for (const Published& p : sent) out.push_back(p.topic.substr(sn.size()));
        return out;
    }
    // Takes the place of a message arriving from the broker. The tests look at the results right
    // after the call, so they rely on the message being handled before route returns.
    void deliver(const std::string& suffix, const std::string& payload) {
        handler->router().route(sn + suffix, payload.data(), payload.size());
    }

    brix::test::TempDir dir{"cloudstatus"};
    std::string sn;
    // Declared before the handler and therefore destroyed after it, so the address given to the
    // handler stays valid while the fixture still holds it.
    std::atomic<bool> flag{true};
    CloudHandler::Settings settings;
    std::shared_ptr<CloudHandler> handler;
    std::mutex mutex;
    std::vector<Published> sent;
};

TEST_F(CloudPublishTest, OnePassPublishesWhatTheSwitchesAndTheLinkAllow) {
    struct Case {
        const char* what;
        bool connected;
        std::int32_t update, ri, e, errorLog;
        std::vector<std::string> topics;
    };
    // The order matters: the keep-alive comes first, then the log lines sorted by text.
    // "[0x0001..." sorts before "program started", so the error line precedes the information
    // line.
    const std::vector<std::string> all = {"/client/info/dataUp", "/client/info/error-log", "/client/info/info-log"};
    // "update" gates everything, ri_push gates the keep-alive, and log lines need both e_push and
    // error_log. With error_log off even the information line stays back, although its topic is a
    // different one.
    const Case cases[] = {
        {"everything on", true, 1, 1, 1, 1, all},
        {"master switch off", true, 0, 1, 1, 1, {}},
        {"link down", false, 1, 1, 1, 1, {}},
        {"keep-alive only", true, 1, 1, 0, 1, {"/client/info/dataUp"}},
        {"log push on, error log off", true, 1, 0, 1, 0, {}},
        {"log lines only", true, 1, 0, 1, 1, {"/client/info/error-log", "/client/info/info-log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The publisher shares this object through a shared_ptr, so the new switches apply to the
        // very next pass without another configure.
        settings.cloudParam->update = c.update;
        settings.cloudParam->ri_push = c.ri;
        settings.cloudParam->e_push = c.e;
        settings.cloudParam->error_log = c.errorLog;
        flag = c.connected;
        sent.clear();
        CloudHandler::addLogMsg("[0x00010002]joint:overheat", 0);
        CloudHandler::addLogMsg("program started", 2);
        // An empty text leads to no message: three lines are added here, but two at most are
        // expected.
        CloudHandler::addLogMsg("", 0);
        handler->publisher().publishPass();
        EXPECT_EQ(topics(), c.topics);
        if (!c.topics.empty() && c.topics[0] == "/client/info/dataUp") { EXPECT_EQ(sent[0].payload, "{}"); }
        // The queue is emptied by every pass, published or not.
        settings.cloudParam->update = 1;
        settings.cloudParam->e_push = 1;
        settings.cloudParam->error_log = 1;
        // The log switches and the link are turned on so that any leftover line would show up,
        // while the keep-alive is turned off so that an empty result can be expected.
        settings.cloudParam->ri_push = 0;
        flag = true;
        sent.clear();
        handler->publisher().publishPass();
        EXPECT_TRUE(topics().empty());
    }
}

TEST_F(CloudPublishTest, LogQueueKeepsOneEntryPerTextWithTheLastLevelInByteOrder) {
    settings.cloudParam->update = 1;
    settings.cloudParam->e_push = 1;
    settings.cloudParam->error_log = 1;
    // The same text comes with levels 0, 0 and 1. One entry must remain, with the last level, so
    // it goes to the topic of level 1.
    for (int i = 0; i < 3; ++i) CloudHandler::addLogMsg("same error", i == 2 ? 1 : 0);
    CloudHandler::addLogMsg("b-line", 2);
    // Capital letters sort before small ones in byte order, so "B-line" comes ahead of "a-line",
    // whatever the order of adding or the level.
    CloudHandler::addLogMsg("B-line", 0);
    CloudHandler::addLogMsg("a-line", 2);
    // Level 3 has no topic, so this line must not appear among the expected messages.
    CloudHandler::addLogMsg("level three", 3);
    handler->publisher().publishPass();
    std::vector<std::pair<std::string, std::string>> got;
    for (const Published& p : sent) got.emplace_back(p.topic.substr(sn.size()), p.payload);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/client/info/error-log", "B-line"},
        {"/client/info/info-log", "a-line"},
        {"/client/info/info-log", "b-line"},
        {"/client/info/error-eclog", "same error"},
    };
    EXPECT_EQ(got, expected);
}

// The status publisher may report many distinct lines in a long pause: one
// pass takes at most its bound of them, a line already queued still takes
// its new level, and the next pass has room again.
TEST_F(CloudPublishTest, LogQueueHoldsAtMostItsBoundOfDistinctLinesPerPass) {
    settings.cloudParam->update = 1;
    settings.cloudParam->e_push = 1;
    settings.cloudParam->error_log = 1;
    constexpr std::size_t kBound = 1024;
    // The limit is pinned as a number: changing the constant fails here first, before the counts
    // below become hard to read.
    ASSERT_EQ(CloudPublisher::kLogQueueMax, kBound);
    const auto line = [](std::size_t i) {
        char text[16];
        std::snprintf(text, sizeof text, "line %05zu", i);
        return std::string(text);
    };
    for (std::size_t i = 0; i < kBound + 50; ++i) CloudHandler::addLogMsg(line(i), 2);
    CloudHandler::addLogMsg(line(7), 0);
    handler->publisher().publishPass();
    // An ASSERT, because the loop below indexes up to the bound.
    ASSERT_EQ(sent.size(), kBound);
    for (std::size_t i = 0; i < kBound; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].payload, line(i));
        EXPECT_EQ(sent[i].topic, sn + (i == 7 ? "/client/info/error-log" : "/client/info/info-log"));
    }
    sent.clear();
    // This line was refused while the queue was full. It is accepted now because the pass emptied
    // the queue.
    CloudHandler::addLogMsg(line(kBound + 1), 2);
    handler->publisher().publishPass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, line(kBound + 1));
}

TEST_F(CloudPublishTest, StatisticsGoOutOnTheFifthConnectedPassAtThreeSecondsAndNeverAtZero) {
    settings.cloudParam->update = 1;
    settings.cloudParam->si_push = 1;
    settings.cloudParam->robot_state = 1;
    // A switch without a measurement, so that the payload check below can show its key is left out
    // even in a real pass.
    settings.cloudParam->fault_time = 1;
    // The interval before any server message. The expected pass number below depends on it.
    ASSERT_EQ(handler->publisher().sendInterval(), 3);
    std::vector<int> statisticsOn;
    for (int pass = 1; pass <= 10; ++pass) {
        // Connected passes are 1, 2, 4, 5 and 6, so the fifth is pass 6. Pass 3 neither counts nor
        // resets the count, and the next publication would fall on pass 11, after the loop has
        // ended.
        flag = pass != 3;  // a pass while the link is down does not count
        sent.clear();
        handler->publisher().publishPass();
        for (const Published& p : sent) {
            if (p.topic == sn + cloud::kStatisticsTopic) {
                statisticsOn.push_back(pass);
                const rapidjson::Document doc = [&] {
                    rapidjson::Document d;
                    d.Parse(p.payload.c_str());
                    return d;
                }();
                ASSERT_TRUE(doc.IsObject()) << p.payload;
                EXPECT_EQ(doc.MemberCount(), 1u);
                EXPECT_TRUE(doc["robot_state"].IsInt());
                EXPECT_FALSE(doc.HasMember("fault_time"));
            }
        }
    }
    EXPECT_EQ(statisticsOn, (std::vector<int>{6}));

    // The server's settings with "freq" 0: no statistics at all.
    deliver("/server/response/varUpdateList",
            R"({"freq":0,"ri":{"push":0},"si":{"push":1,"robot_state":1},"e":{"push":0,"error_log":0},"update":1})");
    // The "freq" of the settings message takes effect as the send interval at once, zero included.
    EXPECT_EQ(handler->publisher().sendInterval(), 0);
    sent.clear();
    // Thirty passes would be enough even for interval 1, which sends on every 12th. Keep-alive and
    // log push are switched off in the message, so nothing at all may be recorded.
    for (int pass = 0; pass < 30; ++pass) handler->publisher().publishPass();
    EXPECT_TRUE(sent.empty());
}

TEST_F(CloudPublishTest, ServerMessagesChangeTheIntervalAndThePushSettings) {
    struct Case {
        const char* suffix;
        const char* payload;
        std::int32_t interval;  // afterwards
        std::int32_t fileFreq;  // "freq" in the file afterwards; -1: no file
    };
    // The rows build on each other and must stay in this order. After {"time":1} the interval
    // stays 1 through the string "5", the missing "time" and the text that is not JSON, since a
    // message that cannot be used leaves the last good value. An interval message never writes the
    // file. The cap works only upwards: 3601 becomes 3600, but -7 is taken as it is, which by the
    // interval rule means no statistics.
    const Case cases[] = {
        {"/server/info/interval", R"({"time":1})", 1, -1},
        {"/server/info/interval", R"({"time":"5"})", 1, -1},
        {"/server/info/interval", R"({"period":5})", 1, -1},
        {"/server/info/interval", "not json", 1, -1},
        {"/server/response/varUpdateList", R"({"freq":9,"update":1,"ri":{"push":1}})", 9, 9},
        {"/server/info/interval", R"({"time":20})", 20, 9},  // the file keeps its "freq"
        {"/server/response/varUpdateList", "[1,2]", 20, 9},
        {"/server/response/varUpdateList", "{broken", 20, 9},
        // Past an hour the interval is that hour; the file keeps what the
        // server sent.
        {"/server/info/interval", R"({"time":3600})", 3600, 9},
        {"/server/info/interval", R"({"time":3601})", 3600, 9},
        {"/server/info/interval", R"({"time":2147483647})", 3600, 9},
        {"/server/info/interval", R"({"time":-7})", -7, 9},
        {"/server/response/varUpdateList", R"({"freq":86400,"update":1,"ri":{"push":1}})", 3600, 86400},
        {"/server/response/varUpdateList", R"({"freq":59,"update":1,"ri":{"push":1}})", 59, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " " + c.payload);
        deliver(c.suffix, c.payload);
        EXPECT_EQ(handler->publisher().sendInterval(), c.interval);
        const std::string text = brix::test::readText(settings.varListFilePath);
        if (c.fileFreq < 0) {
            // Nothing has been saved yet, so reading the file gives no text.
            EXPECT_TRUE(text.empty());
        } else {
            rapidjson::Document doc;
            doc.Parse(text.c_str());
            ASSERT_TRUE(doc.IsObject()) << text;
            EXPECT_EQ(doc["freq"].GetInt(), c.fileFreq);
            // Every settings message accepted so far had "ri" push 1, so this holds after the
            // refused ones as well.
            EXPECT_EQ(doc["ri"]["push"].GetInt(), 1);
            EXPECT_EQ(doc["si"]["push"].GetInt(), 0) << "a key the server left out reads 0";
        }
    }
    // The message has to reach the settings in memory too, not just the file.
    EXPECT_EQ(settings.cloudParam->ri_push, 1);
    EXPECT_EQ(settings.cloudParam->update, 1);
    // None of these is answered.
    EXPECT_TRUE(sent.empty());
}

// The hook is a plain function pointer and cannot capture anything, so the count has to be global.
// The test sets it to zero itself.
std::atomic<int> g_syncs{0};
void countSync() { ++g_syncs; }

// Every save of the push settings syncs the file systems: the settings in
// force sent again write nothing, a change is saved at once, and a missing
// file is written even for the values in force.
TEST_F(CloudPublishTest, PushSettingsAreSavedOnlyWhenTheyChange) {
    // Counting syncs makes a save visible even when it would write the same content again.
    setFileSystemSyncForTest(&countSync);
    g_syncs = 0;
    // The two payloads differ only in the "ri" push, so a single changed switch must be enough to
    // cause a save.
    const char* a = R"({"freq":9,"ri":{"push":1},"si":{"push":0},"e":{"push":1,"error_log":1},"update":1})";
    const char* b = R"({"freq":9,"ri":{"push":0},"si":{"push":0},"e":{"push":1,"error_log":1},"update":1})";
    struct Case {
        const char* payload;
        bool removeFileFirst;
        int syncs;  // so far
        std::int32_t riPush;  // in the file afterwards
    };
    // The sync count runs on over all rows: the first message saves (1), two repeats do not, b
    // saves (2), going back to a saves (3). With the file removed the same a saves again (4), and
    // the last repeat leaves it at 4.
    const Case cases[] = {
        {a, false, 1, 1}, {a, false, 1, 1}, {a, false, 1, 1}, {b, false, 2, 0},
        {a, false, 3, 1}, {a, true, 4, 1},  {a, false, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Removed before the message arrives, so the handler finds its file missing while its
        // values in memory are still current.
        if (c.removeFileFirst) std::filesystem::remove(settings.varListFilePath);
        deliver("/server/response/varUpdateList", c.payload);
        EXPECT_EQ(g_syncs.load(), c.syncs);
        rapidjson::Document doc;
        const std::string saved = brix::test::readText(settings.varListFilePath);
        ASSERT_TRUE(v::common::parseJson(doc, saved.data(), saved.size()));
        ASSERT_TRUE(doc.IsObject());
        EXPECT_EQ(doc["ri"]["push"].GetInt(), c.riPush);
        // File and memory must agree after every row, whether or not that row wrote anything.
        EXPECT_EQ(settings.cloudParam->ri_push, c.riPush);
    }
    // Puts the hook back so that later tests do not run with the counter in place.
    setFileSystemSyncForTest(nullptr);
}

TEST_F(CloudPublishTest, DeviceInformationAndPushSettingsMessages) {
    auto fs = FileSystem::getInstance();
    handler->publisher().mqttPublishDeviceInfo();
    // Changed directly in the shared settings, so the message below has to be built from the
    // present values.
    settings.cloudParam->freq = 4;
    handler->publisher().mqttPublishVarList();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].topic, sn + "/client/info/deviceInfo");
    // The expected text is built with the same function, whose form is tested further up. What
    // counts here is which four values are passed and in which order.
    EXPECT_EQ(sent[0].payload, cloud::deviceInfoJson(sn, fs->getSystemSetting()->controller_sn,
                                                     fs->getSNSetting()->type(), GlobalValue::s_softwareVersion));
    EXPECT_EQ(sent[1].topic, sn + "/client/require/varList");
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    // The rest of the long list is left open.
    EXPECT_EQ(sent[1].payload.rfind(R"({"freq":4,"ri":{"push":0},"si":{"push":0,"robot_state":0,)", 0), 0u)
        << sent[1].payload;
    EXPECT_EQ(handler->publisher().failureNumber(), R"({"breakdown_time":[],"breakdown_num":[]})");
}

// A send that does not return (a broker that stopped reading; the sink stands
// in for the library's call and holds the MQTT mutex as it would) must leave
// the status publisher free to queue log lines, and a line queued meanwhile
// goes out with the next pass.
TEST_F(CloudPublishTest, ASendThatDoesNotReturnNeverHoldsUpTheLogQueue) {
    using namespace std::chrono_literals;
    settings.cloudParam->update = 1;
    settings.cloudParam->e_push = 1;
    settings.cloudParam->error_log = 1;
    CloudPublisher& publisher = handler->publisher();
    struct Case {
        const char* what;
        const char* stalledTopic;  // after the serial number
        std::function<void()> send;
    };
    // Each row takes another way into a send, because one path that kept the queue's lock while
    // sending would be enough to block the status publisher.
    const Case cases[] = {
        {"log lines", "/client/info/info-log",
         [&] {
             // Without a queued line the pass would have nothing to send and would never reach the
             // stalled topic.
             CloudHandler::addLogMsg("queued before the send", 2);
             publisher.publishPass();
         }},
        {"device information", "/client/info/deviceInfo", [&] { publisher.mqttPublishDeviceInfo(); }},
        {"push settings", "/client/require/varList", [&] { publisher.mqttPublishVarList(); }},
        {"error report", "/client/info/error", [&] { publisher.publishError(100, "refused"); }},
        {"file request reply", "/client/response/log-diagnosis-list",
         [&] { deliver("/server/require/log-diagnosis-list", R"({"id":"r1"})"); }},
    };
    // The gate and its flags are made anew for each row, and the sink refers to them, so it has to
    // be replaced before the row ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex gate;
        std::condition_variable changed;
        bool inside = false;
        bool release = false;
        handler->session().setPublishSink([&](const std::string& topic, const std::string&) {
            // Only the topic under test is held; other messages return at once.
            if (topic != sn + c.stalledTopic) return;
            std::unique_lock<std::mutex> lock(gate);
            inside = true;
            changed.notify_all();
            // The wait is bounded so that a broken test ends by itself. Its 120 s are longer than
            // the 60 s and 10 s waited below, so the send is still stuck when the result is taken.
            changed.wait_for(lock, 120s, [&] { return release; });
        });
        std::thread sender(c.send);
        {
            std::unique_lock<std::mutex> lock(gate);
            // Waits until the send is really inside the sink. Queuing a line before that would
            // prove nothing.
            changed.wait_for(lock, 60s, [&] { return inside; });
        }
        // The status publisher's call while the send is stuck.
        std::atomic<bool> queued{false};
        // Runs on its own thread because a blocked call would otherwise hang the test itself; the
        // loop below gives it 10 s.
        std::thread statusPublisher([&] {
            CloudHandler::addLogMsg("queued during the send", 2);
            queued.store(true);
        });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!queued.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        // Read before the send is released: afterwards even a call that had been blocked would
        // finish and set the flag.
        const bool queuedWhileStuck = queued.load();
        {
            std::lock_guard<std::mutex> lock(gate);
            // Set under the gate's lock, so the waiting send cannot miss the change between
            // checking its condition and going to sleep.
            release = true;
        }
        changed.notify_all();
        // Both threads are joined before "inside" is read without a lock and before the sink is
        // changed.
        sender.join();
        statusPublisher.join();
        EXPECT_TRUE(inside);
        EXPECT_TRUE(queuedWhileStuck);

        // The recording sink returns, since the stalling one refers to locals of this row and
        // keeps no messages.
        handler->session().setPublishSink([this](const std::string& topic, const std::string& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({topic, payload});
        });
        sent.clear();
        publisher.publishPass();
        // Exactly one message: the line queued during the stall was not lost, and in the first row
        // the line already being sent is not sent a second time.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].topic, sn + "/client/info/info-log");
        EXPECT_EQ(sent[0].payload, "queued during the send");
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
