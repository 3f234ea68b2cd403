// A connector's message handling and task thread without a broker: what it
// publishes goes to a recording sink, its connected flag is the test's.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/channels/cloud/CloudHandler.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/UpdateParam.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/Task.h"

namespace rc::control {
namespace {

struct Published {
    std::string topic;
    std::string payload;
};

class CloudHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sn = FileSystem::getInstance()->getSNSetting()->sn();
        settings.updateParam = std::make_shared<UpdateParam>();
        settings.cloudParam = std::make_shared<CloudParam>();
        settings.connectedFlag = &flag;
        handler.configure(settings);
        handler.session().setPublishSink([this](const std::string& topic, const std::string& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({topic, payload});
        });
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        GlobalValue::oss_server_para = OSS_Server_Para{"id0", "secret0", "end0", "bucket0", ""};
    }
    void deliver(const std::string& topic, const std::string& payload) {
        handler.router().route(topic, payload.data(), payload.size());
    }
    static rapidjson::Document parsed(const std::string& text) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        return doc;
    }

    std::string sn;
    std::atomic<bool> flag{false};
    CloudHandler::Settings settings;
    CloudHandler handler{false};
    std::mutex mutex;
    std::vector<Published> sent;
};

TEST_F(CloudHandlerTest, TopicOutsideTheTableIsAnsweredWithErrorHundred) {
    deliver(sn + "/server/require/nothing", "{}");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, sn + "/client/info/error");
    const rapidjson::Document doc = parsed(sent[0].payload);
    ASSERT_TRUE(doc.IsObject()) << sent[0].payload;
    EXPECT_EQ(std::string(doc["arm_sn"].GetString()), sn);
    EXPECT_TRUE(doc["box_sn"].IsString());
    EXPECT_EQ(doc["error_id"].GetInt(), 100);
    EXPECT_EQ(std::string(doc["error_detail"].GetString()), "topic:" + sn + "/server/require/nothing not subscribed");
}

TEST_F(CloudHandlerTest, ObjectStoreParametersChangeOnlyWhatTheMessageHolds) {
    struct Case {
        const char* topic;  // after the serial number, or the broadcast
        const char* payload;
        OSS_Server_Para after;
    };
    const Case cases[] = {
        {"all/server/info/ossAddress", R"({"Endpoint":"e1"})", {"id0", "secret0", "e1", "bucket0", ""}},
        {"/server/info/ossAddress", R"({"AccessKeyId":"k","AccessKeySecret":"s","Endpoint":"e","BucketName":"b"})",
         {"k", "s", "e", "b", ""}},
        {"/server/info/ossAddress", R"({"BucketName":7})", {"id0", "secret0", "end0", "bucket0", ""}},
        {"/server/info/ossAddress", R"(not json)", {"id0", "secret0", "end0", "bucket0", ""}},
        // a payload that is longer than its stated length is read to that length
        {"all/server/info/ossAddress", R"({"Endpoint":"e2"}trailing)", {"id0", "secret0", "e2", "bucket0", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        {
            std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
            GlobalValue::oss_server_para = OSS_Server_Para{"id0", "secret0", "end0", "bucket0", ""};
        }
        const std::string topic = c.topic[0] == '/' ? sn + c.topic : std::string(c.topic);
        std::string payload = c.payload;
        const std::size_t cut = payload.find("trailing");
        handler.router().route(topic, payload.data(), cut == std::string::npos ? payload.size() : cut);
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        const OSS_Server_Para& p = GlobalValue::oss_server_para;
        EXPECT_EQ(p.accessKeyId, c.after.accessKeyId);
        EXPECT_EQ(p.accessKeySecret, c.after.accessKeySecret);
        EXPECT_EQ(p.endpoint, c.after.endpoint);
        EXPECT_EQ(p.bucketName, c.after.bucketName);
    }
    EXPECT_TRUE(sent.empty()) << "the object store's parameters are never published";
}

TEST_F(CloudHandlerTest, PushSettingsAreAnsweredIndentedByFourSpaces) {
    settings.cloudParam->freq = 7;
    settings.cloudParam->e_push = 1;
    deliver(sn + "/server/require/getVarListConfig", "ignored");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, sn + "/client/response/getVarListConfig");
    EXPECT_EQ(sent[0].payload.rfind("{\n    \"freq\": 7,\n    \"ri\": {\n        \"push\": 0", 0), 0u) << sent[0].payload;
    const rapidjson::Document doc = parsed(sent[0].payload);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc["e"]["push"].GetInt(), 1);
}

// Each run time, set alone in zeroed records and only in the published
// snapshot the statistics read, comes out under its own keys and nowhere
// else, whole beyond 32 bits; a reader on a neighbouring field, or on the
// arm cycle's live record, sends the zero records instead.
TEST_F(CloudHandlerTest, StatisticsSendEachRunTimeFromItsOwnField) {
    struct Case {
        const char* name;
        std::int64_t DataBlock::*member;
        std::int64_t value;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {"arm run time", &DataBlock::runTime, 4000000077, {"arm_run_time_all", "joint_run_time"}},
        {"controller run time", &DataBlock::totalRunTime, 5000000123, {"controller_run_time_all"}},
        {"program run time", &DataBlock::programRunTime, 6000000459, {"program_time"}},
    };
    const char* const timeKeys[] = {"arm_run_time_all", "joint_run_time", "controller_run_time_all", "program_time"};
    CloudParam& push = *settings.cloudParam;
    push.program_time = push.arm_run_time_all = push.controller_run_time_all = push.joint_run_time = 1;
    const auto sentTimes = [this, &timeKeys] {
        const std::string json = handler.publisher().statisticalInfo();
        rapidjson::Document doc;
        std::map<std::string, std::int64_t> times;
        if (!v::common::parseJson(doc, json.data(), json.size()) || !doc.IsObject()) {
            ADD_FAILURE() << json;
            return times;
        }
        for (const char* key : timeKeys) {
            const auto it = doc.FindMember(key);
            if (it != doc.MemberEnd() && it->value.IsInt64()) times[key] = it->value.GetInt64();
        }
        return times;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
        StatusSnapshot::s_data_block.*c.member = c.value;
        std::map<std::string, std::int64_t> times = sentTimes();
        ASSERT_EQ(times.size(), 4u);
        for (const char* key : timeKeys) {
            const bool own = std::find_if(c.keys.begin(), c.keys.end(), [key](const char* k) {
                                 return std::string(k) == key;
                             }) != c.keys.end();
            EXPECT_EQ(times[key], own ? c.value : 0) << key;
        }
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot.*c.member = c.value;
        times = sentTimes();
        for (const char* key : timeKeys) EXPECT_EQ(times[key], 0) << key << ", live record only";
    }
    GlobalValue::s_data_robot = DataBlock();
}

// The running program's name comes from the published snapshot, not from
// the arm cycle's live record.
TEST_F(CloudHandlerTest, StatisticsSendTheCurrentProgramTheSnapshotHolds) {
    settings.cloudParam->current_program = 1;
    auto sent = [this] {
        const std::string json = handler.publisher().statisticalInfo();
        rapidjson::Document doc;
        if (!v::common::parseJson(doc, json.data(), json.size()) || !doc.IsObject()) return std::string("(no JSON)");
        const auto it = doc.FindMember("current_program");
        return it != doc.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : "(none)";
    };
    StatusSnapshot::s_data_block = DataBlock();
    GlobalValue::s_data_robot = DataBlock();
    StatusSnapshot::s_data_block.currentProgram = "program/weld.lua";
    EXPECT_EQ(sent(), "program/weld.lua");
    StatusSnapshot::s_data_block = DataBlock();
    GlobalValue::s_data_robot.currentProgram = "program/live.lua";
    EXPECT_EQ(sent(), "") << "the live record only";
    GlobalValue::s_data_robot = DataBlock();
}

TEST_F(CloudHandlerTest, PositionRequestIsAnsweredWithItsIdOnlyWhenItParses) {
    ASSERT_EQ(CloudRouter::createSharedMemory(), 0);
    deliver(sn + "/server/require/position", R"({"id":"r-9"})");
    deliver(sn + "/server/require/position", R"({"id":)");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, sn + "/client/response/position");
    const rapidjson::Document doc = parsed(sent[0].payload);
    ASSERT_TRUE(doc.IsObject()) << sent[0].payload;
    EXPECT_EQ(std::string(doc["id"].GetString()), "r-9");
    ASSERT_TRUE(doc["position_info"].IsArray());
    EXPECT_EQ(doc["position_info"].Size(), 300u);
    for (const auto& v : doc["position_info"].GetArray()) {
        EXPECT_GE(v.GetInt(), -128);
        EXPECT_LE(v.GetInt(), 127);
    }
}

// Messages taken on the library's thread while the message thread is not
// running (as when it is inside a long transfer) wait up to the queue's
// count; the ones past it are dropped. Once it runs, the queued ones are
// routed in arrival order: one error report each, naming its topic.
TEST_F(CloudHandlerTest, ArrivalsPastTheQueueAreDroppedAndTheRestRoutedInOrder) {
    const std::size_t offered = CloudRouter::kQueuedMessages + 5;
    for (std::size_t i = 0; i < offered; ++i) {
        const std::string payload = "{}";
        handler.router().take(sn + "/server/nothing/" + std::to_string(i), payload.data(), payload.size());
    }
    handler.router().start(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto count = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    };
    while (count() < CloudRouter::kQueuedMessages && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for a dropped one to show, were it routed after all.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(sent.size(), CloudRouter::kQueuedMessages);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const rapidjson::Document doc = parsed(sent[i].payload);
        ASSERT_TRUE(doc.IsObject()) << sent[i].payload;
        EXPECT_EQ(std::string(doc["error_detail"].GetString()),
                  "topic:" + sn + "/server/nothing/" + std::to_string(i) + " not subscribed");
    }
}

// What the library hands over past the largest message, 16 MiB, is dropped
// on arrival, never queued nor routed; one at the bound and an empty one are
// routed, in arrival order.
TEST_F(CloudHandlerTest, MessagesPastTheLargestAreDroppedOnArrival) {
    constexpr std::size_t kLargest = std::size_t{16} << 20;
    struct Case {
        const char* topic;
        std::size_t bytes;
        bool routed;
    };
    const Case cases[] = {
        {"/server/nothing/past", kLargest + 1, false},
        {"/server/nothing/at", kLargest, true},
        {"/server/nothing/far-past", std::size_t{100} << 20, false},
        {"/server/nothing/empty", 0, true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const std::string payload(c.bytes, ' ');
        handler.router().take(sn + c.topic, payload.data(), payload.size());
        if (c.routed) expected.push_back("topic:" + sn + c.topic + " not subscribed");
    }
    handler.router().start(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto count = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    };
    while (count() < expected.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for a dropped one to show, were it routed after all.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> details;
    for (const Published& p : sent) details.push_back(parsed(p.payload)["error_detail"].GetString());
    EXPECT_EQ(details, expected);
}

// While the message thread is held (a long transfer), messages of the
// largest size wait only up to the queue's 64 MiB, four of them; the next
// one is dropped after its wait for room, and the ones that waited are
// routed.
TEST_F(CloudHandlerTest, LargestMessagesWaitOnlyUpToTheQueuedBytes) {
    constexpr std::size_t kLargest = std::size_t{16} << 20;
    constexpr std::size_t fit = (std::size_t{64} << 20) / kLargest;
    const std::string payload(kLargest - (sn.size() + 20), ' ');
    std::vector<std::string> topics;
    for (std::size_t i = 0; i <= fit; ++i) {
        // Topics of one length: each message's topic and payload make
        // kLargest bytes, `fit` of them fill the queue's bytes.
        char topic[32];
        std::snprintf(topic, sizeof topic, "/server/nothing/%04zu", i);
        topics.push_back(sn + topic);
        handler.router().take(topics.back(), payload.data(), payload.size());
    }
    handler.router().start(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto count = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    };
    while (count() < fit && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(sent.size(), fit);
    for (std::size_t i = 0; i < fit; ++i)
        EXPECT_EQ(std::string(parsed(sent[i].payload)["error_detail"].GetString()),
                  "topic:" + topics[i] + " not subscribed");
}

// A cloud task of its own kind that records the handle it was run with.
class ProbeCloudTask : public TaskHelp<wireOf(TaskFamily::kCloud), 1> {
public:
    ProbeCloudTask() = default;
    ProbeCloudTask(const ProbeCloudTask& other) : TaskHelp(other) {}
    std::string getDescribe() override { return "ProbeCloudTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeCloudTask>(*this); }
    void run(void* port) override {
        ++runs;
        sawPort = port != nullptr;
        if (failsItself) setToEnd(Error);
        if (throws) throw std::runtime_error("store unreachable");
    }
    std::atomic<int> runs{0};
    std::atomic<bool> sawPort{false};
    bool failsItself = false;
    bool throws = false;
};

TEST(CloudHandlerTasks, MainConnectorTakesCloudTasksAndEndsThemByTheLink) {
    std::atomic<bool> flag{true};  // outlives the connector's threads
    CloudHandler main(false);
    CloudHandler second(true);
    const std::vector<BaseHandler::TaskType> expected = {{15, 1}, {15, 2}, {15, 3}, {15, 4}, {15, 5}};
    EXPECT_EQ(main.getRegisterTaskList(), expected);
    EXPECT_TRUE(second.getRegisterTaskList().empty());

    CloudHandler::Settings s;
    s.updateParam = std::make_shared<UpdateParam>();
    // Connect wanted and the flag (the test's) set: the supervisor leaves the
    // link alone; once the flag is cleared it tries a port nobody serves.
    s.updateParam->setMqttConnect(true);
    s.updateParam->setMqttAddress("tcp://127.0.0.1:1");
    s.cloudParam = std::make_shared<CloudParam>();
    s.connectedFlag = &flag;
    main.configure(s);
    main.start();

    struct Case {
        bool connected;
        bool failsItself;
        bool throws;
        Task::StateTask end;
        int runs;
        const char* reason;
    };
    for (const Case& c : {Case{true, false, false, Task::Finished, 1, ""}, Case{true, true, false, Task::Error, 1, ""},
                          Case{true, false, true, Task::Error, 1, "store unreachable"},
                          Case{false, false, false, Task::Error, 0, "the cloud is not connected"}}) {
        flag = c.connected;
        auto task = std::make_shared<ProbeCloudTask>();
        task->failsItself = c.failsItself;
        task->throws = c.throws;
        ASSERT_TRUE(main.addTask(task));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!task->isEnded() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(task->runs.load(), c.runs);
        EXPECT_EQ(task->sawPort.load(), c.runs > 0) << "a task runs with the connector's port";
        EXPECT_EQ(task->getErrorCode(), c.reason);
    }
}

// The task thread sleeps for its work: a task queued while it sleeps runs at
// once and the stop ends the sleep. Its idle sleep is ten seconds long, so
// both bounds below fail when it only looks again when that sleep is over.
TEST(CloudHandlerTasks, AnIdleTaskThreadIsWokenByATaskAndByTheStop) {
    std::atomic<bool> flag{true};  // outlives the connector's threads
    auto main = std::make_unique<CloudHandler>(false);
    CloudHandler::Settings s;
    s.updateParam = std::make_shared<UpdateParam>();
    s.updateParam->setMqttConnect(true);
    s.updateParam->setMqttAddress("tcp://127.0.0.1:1");
    s.cloudParam = std::make_shared<CloudParam>();
    s.connectedFlag = &flag;
    main->configure(s);
    main->start();
    constexpr auto kPromptly = std::chrono::seconds(5);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // asleep for lack of work
        auto task = std::make_shared<ProbeCloudTask>();
        const auto queued = std::chrono::steady_clock::now();
        ASSERT_TRUE(main->addTask(task));
        while (!task->isEnded() && std::chrono::steady_clock::now() - queued < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_LT(std::chrono::steady_clock::now() - queued, kPromptly);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(task->runs.load(), 1);
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped = std::chrono::steady_clock::now();
    main.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPromptly);
}

}  // namespace
}  // namespace rc::control
