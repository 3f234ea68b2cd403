// The cloud tasks as the user interface sends them: made by name, parsed, and
// run either the way the file handler runs them or the way the main cloud
// connector does, with a recording port in place of the connector (what it
// publishes, what it is asked to download or upload, and what it does with
// the file).
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/UpdateParam.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/cloud/CloudTaskLinks.h"
#include "control/task/cloud/CloudTasks.h"

namespace rc::control {
namespace {

// One publish call as the port received it.
struct Published {
    std::string topic;
    std::string payload;
};

// Stands in for the connector. It records each call, and hands a transfer to the hook a test has
// set, which plays the server's part and decides the outcome.
class RecordingPort : public CloudTaskLinks {
public:
    void publish(const std::string& topic, const std::string& payload) override { sent.push_back({topic, payload}); }
    TransferOutcome getObject(const OSS_Server_Para& para, const std::string& path) override {
        // Counted before the hook runs, so a failed transfer counts too.
        ++downloads;
        downloadedObject = para.objectName;
        return onGet ? onGet(path) : TransferOutcome{};
    }
    TransferOutcome putObject(const OSS_Server_Para&, const std::string& key, const std::string& path) override {
        // Recorded whether or not the hook accepts the upload.
        uploadKeys.push_back(key);
        return onPut ? onPut(path) : TransferOutcome{};
    }
    std::vector<Published> sent;
    int downloads = 0;
    std::string downloadedObject;
    std::vector<std::string> uploadKeys;
    // The tests' hooks capture locals of the current case by reference, so each case sets its own
    // before running a task.
    std::function<TransferOutcome(const std::string&)> onGet;
    std::function<TransferOutcome(const std::string&)> onPut;
};

// Points the process-wide FileSystem at a temporary home and a known serial number for the length
// of one test, and puts the old values back afterwards.
class CloudTasksTest : public ::testing::Test {
protected:
    // The old home and serial number must be read before they are replaced, or TearDown would
    // restore the test's own values.
    void SetUp() override {
        TaskBeanFactory::init();
        auto fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedSn = fs->getSNSetting()->sn();
        fs->getSNSetting()->setSn("SN1");
        home = std::make_unique<brix::test::TempDir>("cloudtasks");
        ::mkdir(home->file("util").c_str(), 0755);
        // The project cell1 is real, so that tar has something to archive in the backup test.
        brix::test::writeText(home->file("project/cell1/program/main.lua"), "print(1)");
        fs->setParentPath(home->path());
        // Starts each test with no update announced; the parameters are global and would otherwise
        // carry over.
        setObjectStore(OSS_Server_Para{});
    }
    // Runs before the fixture's members are destroyed, so the FileSystem has left the temporary
    // home by the time that object goes.
    void TearDown() override {
        auto fs = FileSystem::getInstance();
        fs->setParentPath(savedHome);
        fs->getSNSetting()->setSn(savedSn);
        setObjectStore(OSS_Server_Para{});
    }
    static void setObjectStore(const OSS_Server_Para& para) {
        // The same mutex the tasks take when they copy the parameters.
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        GlobalValue::oss_server_para = para;
    }
    // Creates the task by the name in the request and lets it parse the whole text. An exception
    // from fromString passes through to the test. An unknown name gives a null pointer, which
    // callers check before use.
    static std::shared_ptr<Task> make(const std::string& request) {
        // The 8 is the length of the searched text "task":" with its quotes, so at is the first
        // byte of the name. The request must be written without a blank after the colon.
        const auto at = request.find(R"("task":")") + 8;
        const std::string name = request.substr(at, request.find('"', at) - at);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(task) << name;
        if (task) task->fromString(request);
        return task;
    }
    // As the connector's task thread runs a task while the link is up.
    Task::StateTask runOnConnector(Task& task) {
        // Converted to the base pointer first, because run casts the void* straight back to
        // CloudTaskLinks*.
        task.run(static_cast<CloudTaskLinks*>(&port));
        // A task that ended itself with Error keeps that state; only one that simply returned
        // becomes Finished.
        if (!task.isEnded()) task.setToEnd(Task::Finished);
        return task.getTaskState();
    }
    // Does not check for parse errors; callers first assert that the result is an object.
    static rapidjson::Document parsed(const std::string& text) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        return doc;
    }
    std::unique_ptr<brix::test::TempDir> home;
    std::string savedHome;
    std::string savedSn;
    RecordingPort port;
};

// Checks that each name makes a task of main type 15 with its own subtype, and that parsed fields
// show up in the description.
TEST_F(CloudTasksTest, NamesTypesAndDescriptions) {
    struct Case {
        const char* request;
        int sub;
        const char* describe;
    };
    // The flag after "connected:" differs by task when the request says nothing: cloudSetIP reads
    // an absent "connect" as false and shows 0, while cloudGetInfo keeps the struct's default of
    // true and shows 1. In the address with a line end, the two bytes \r and \n become two blanks.
    const Case cases[] = {
        {R"({"task":"cloudCheckUpdate","id":1})", 1, "CloudCheckUpdateTask"},
        {R"({"task":"cloudSoftwareUpdate","id":1})", 2, "CloudSoftwareUpdateTask"},
        {R"({"task":"cloudBackupProject","id":1,"req":{"name":"weld"}})", 3, "CloudBackupProjectTask:value{name:weld}"},
        {R"({"task":"cloudRequireProjectList","id":1})", 4, "CloudRequireProjectListTask"},
        {R"({"task":"cloudRecoverProject","id":1,"req":{"name":"cell1"}})", 5,
         "CloudRecoverProjectTask:value{name:cell1}"},
        {R"({"task":"cloudSetIP","id":1,"req":{"ip":"tcp://h:1","connect":true}})", 6,
         "CloudSetIPTask:{ip:tcp://h:1,connected:1}"},
        {R"({"task":"cloudSetIP","id":1,"req":{"ip":"tcp://h:1"}})", 6, "CloudSetIPTask:{ip:tcp://h:1,connected:0}"},
        // A peer's address as the log shows it: line ends as blanks.
        {R"({"task":"cloudSetIP","id":1,"req":{"ip":"tcp://h:1\r\n[pop]x"}})", 6,
         "CloudSetIPTask:{ip:tcp://h:1  [pop]x,connected:0}"},
        {R"({"task":"cloudGetInfo","id":1})", 7, "CloudGetInfoTask:{ip:,connected:1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::shared_ptr<Task> task = make(c.request);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), 15);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->getDescribe(), c.describe);
        // copy() is called through the base pointer, so this fails if the copy were to lose the
        // derived class or its fields.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe) << "the copy keeps the request's fields";
    }
}

TEST_F(CloudTasksTest, RequestsOfTheWrongShapeAreRefused) {
    // The first three fail on a value that is no string, the fourth because "req" itself is no
    // object.
    const char* refused[] = {
        R"({"task":"cloudBackupProject","id":1,"req":{"name":7}})",
        R"({"task":"cloudRecoverProject","id":1,"req":{"name":["a"]}})",
        R"({"task":"cloudSetIP","id":1,"req":{"ip":1883}})",
        R"({"task":"cloudSetIP","id":1,"req":"tcp://h:1"})",
        R"({"task":"cloudGetInfo","id":1,"req":{}})",  // accepted: listed below as a control
    };
    // Stops one short of the end: i runs from 0 to 3, and the fifth entry is checked after the
    // loop.
    for (std::size_t i = 0; i + 1 < std::size(refused); ++i) {
        SCOPED_TRACE(refused[i]);
        EXPECT_THROW(make(refused[i]), std::logic_error);
    }
    EXPECT_NO_THROW(make(refused[std::size(refused) - 1]));
    // Absent keys read empty or false.
    auto backup = std::dynamic_pointer_cast<CloudBackupProjectTask>(make(R"({"task":"cloudBackupProject","id":2})"));
    // The cast gives null for another class as well as for a null task, so this guards the field
    // access below.
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->name, "");
}

// Each of these tasks must publish exactly one message, on a topic that starts with the serial
// number.
TEST_F(CloudTasksTest, RequestsReachTheServerOnTheirTopicsUnderTheSerialNumber) {
    struct Case {
        const char* request;
        const char* topic;
        const char* payload;
    };
    // Payloads are compared as text, so key spelling and compact output count. The last case has
    // quotes and a blank in the name: both are allowed in a project name, and the quotes must come
    // out escaped.
    const Case cases[] = {
        {R"({"task":"cloudCheckUpdate","id":1})", "SN1/client/require/checkUpdate", R"({"check_update":true})"},
        {R"({"task":"cloudRequireProjectList","id":1})", "SN1/client/require/getProjectList",
         R"({"recover_project":true})"},
        {R"({"task":"cloudRecoverProject","id":1,"req":{"name":"cell1"}})", "SN1/client/require/recoverProjectName",
         R"({"project_name":"SN1/cell1.tar.gz"})"},
        {R"({"task":"cloudRecoverProject","id":1,"req":{"name":"a \"b\""}})", "SN1/client/require/recoverProjectName",
         R"({"project_name":"SN1/a \"b\".tar.gz"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The port lives as long as the test, so messages of the case before must go first.
        port.sent.clear();
        std::shared_ptr<Task> task = make(c.request);
        ASSERT_TRUE(task);
        // These tasks do not wait for an answer; Finished means only that the request was handed
        // to the port.
        EXPECT_EQ(runOnConnector(*task), Task::Finished);
        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0].topic, c.topic);
        EXPECT_EQ(port.sent[0].payload, c.payload);
    }
}

TEST_F(CloudTasksTest, RecoveryOfANameThatIsNoPlainProjectNameAsksForNothing) {
    // The expected reason is made of two parts: the task's own prefix up to the colon, and the
    // start shared by the refusals of the name check.
    const std::string refused = "a project name is one folder name: The file name ";
    struct Case {
        const char* name;  // as the request's JSON text
        std::string reason;
    } const cases[] = {
        {"", refused + "is empty"},
        {".", refused + "names a folder, not a file"},
        {"..", refused + "names a folder, not a file"},
        {"../etc", refused + "holds a '/'"},
        {"a/b", refused + "holds a '/'"},
        {"-rf", refused + "starts with '-'"},
        {"cell\\u001b[2J", refused + "holds a control character"},
        {"cell\\n1", refused + "holds a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.sent.clear();
        auto task = make(std::string(R"({"task":"cloudRecoverProject","id":1,"req":{"name":")") + c.name + "\"}}");
        ASSERT_TRUE(task);
        EXPECT_EQ(runOnConnector(*task), Task::Error);
        EXPECT_EQ(task->getErrorCode(), c.reason);
        // The refusal must come before the publish; an Error state alone would not show that.
        EXPECT_TRUE(port.sent.empty());
    }
}

// Runs a download against each outcome of the transfer and then looks at what lies in the package
// folder.
TEST_F(CloudTasksTest, DownloadEndsErrorWithoutAPackageFileUnlessTheWholeObjectArrived) {
    const std::string target = home->file("update/version_update/update.tar.gz");
    struct Case {
        const char* what;
        OSS_Server_Para para;
        bool arrives;           // the transfer reports the whole object
        bool oldPackage;        // a package of an earlier download lies there
        // Calls of getObject expected, 0 when the task must give up before asking the store.
        int downloads;
        Task::StateTask end;
        const char* content;    // of the target afterwards; null: absent
        const char* reason;
    };
    // The last value is the object's name, which the port records and the loop compares.
    const OSS_Server_Para announced{"id", "secret", "oss.example", "pkgs", "v5.update.tar.gz"};
    // The first case would succeed if the store were asked, since arrives is true; the zero
    // downloads show that it is not. The old package must disappear all the same. A null content
    // means that the target must not exist afterwards.
    const Case cases[] = {
        {"no update announced yet", OSS_Server_Para{}, true, true, 0, Task::Error, nullptr,
         "no update package has been announced"},
        {"the transfer breaks off", announced, false, true, 1, Task::Error, nullptr, "NetworkError"},
        {"the transfer breaks off, nothing there before", announced, false, false, 1, Task::Error, nullptr,
         "NetworkError"},
        {"the whole object arrives", announced, true, true, 1, Task::Finished, "whole package", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, so the task has to cope with a missing folder when no
        // old package is written.
        std::filesystem::remove_all(home->file("update"));
        if (c.oldPackage) brix::test::writeText(target, "old package");
        setObjectStore(c.para);
        port.downloads = 0;
        // The hook writes a file even when it reports failure, as a transfer that breaks off
        // would, so there is a partial file to clean up. The message is left empty, which makes
        // the task fall back to the code "NetworkError" as its reason.
        port.onGet = [&](const std::string& path) {
            brix::test::writeText(path, c.arrives ? "whole package" : "part of");
            return TransferOutcome{c.arrives, c.arrives ? "" : "NetworkError", "", ""};
        };
        auto task = make(R"({"task":"cloudSoftwareUpdate","id":3})");
        ASSERT_TRUE(task);
        EXPECT_EQ(runOnConnector(*task), c.end);
        EXPECT_EQ(task->getErrorCode(), c.reason);
        EXPECT_EQ(port.downloads, c.downloads);
        if (c.downloads > 0) { EXPECT_EQ(port.downloadedObject, "v5.update.tar.gz"); }
        if (c.content == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_EQ(brix::test::readText(target), c.content);
        }
        // Nothing else is left in the package folder.
        if (std::filesystem::exists(home->file("update/version_update"))) {
            // Counting the entries catches a leftover ".part" file, which the check of the target
            // alone would miss.
            std::size_t entries = 0;
            for (const auto& e : std::filesystem::directory_iterator(home->file("update/version_update"))) {
                (void)e;
                ++entries;
            }
            EXPECT_EQ(entries, c.content == nullptr ? 0u : 1u);
        }
        EXPECT_TRUE(port.sent.empty()) << "a download publishes nothing";
    }
}

// Runs the real tar on real folders and inspects the archive at the moment of upload.
TEST_F(CloudTasksTest, BackupUploadsTheProjectArchiveAndReportsTheOutcome) {
    // The backup must not write into the working folder, so the test looks there at the end of
    // each case.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char* name;
        bool storeTakesIt;
        unsigned spawns;  // tar started (only for a plain name)
        bool archived;    // tar succeeded and the store is asked
        bool success;
        const char* refusal;  // the start of the task's reason; null: it ends Finished
    };
    // The archive is <name>#YYYY-MM-DD-HH_MM_SS.tar.gz, 1 + 19 + 7 bytes
    // beside the name: the longest name whose archive a file name holds, and
    // one byte more.
    const std::size_t longestName = NAME_MAX - (1 + 19 + 7);
    // The case table keeps pointers into this string and the next, so both must outlive it.
    const std::string longest(longestName, 'p');
    const std::string tooLong(longestName + 1, 'p');
    brix::test::writeText(home->file("project/" + longest + "/program/main.lua"), "print(1)");
    brix::test::writeText(home->file("project/" + tooLong + "/program/main.lua"), "print(1)");
    const char* kNotAName = "a project name is one folder name: ";
    // A failing tar or a store that refuses still ends Finished, with "success":false in the
    // report; only a refused name ends Error. The folder cell1/program does exist, so it is the
    // '/' that rules that name out.
    const Case cases[] = {
        {"cell1", true, 1, true, true, nullptr},
        {"cell1", false, 1, true, false, nullptr},
        {"missing", true, 1, false, false, nullptr},  // no such project: tar fails, nothing is uploaded
        {"x;touch pwned", true, 1, false, false, nullptr},  // one argument of tar, no such folder
        {"", true, 0, false, false, kNotAName},
        {"..", true, 0, false, false, kNotAName},
        {"../cell1", true, 0, false, false, kNotAName},
        {"cell1/program", true, 0, false, false, kNotAName},
        {"-C", true, 0, false, false, kNotAName},
        {longest.c_str(), true, 1, true, true, nullptr},
        {tooLong.c_str(), true, 0, false, false, "the project's backup archive would be named with 256 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.sent.clear();
        port.uploadKeys.clear();
        std::vector<std::string> members;
        std::uint64_t spawnedAtPut = 0;  // the listing below is the test's own
        // The archive has to be listed inside the hook, because the task deletes it once the
        // upload is over.
        port.onPut = [&](const std::string& path) {
            // Read before the hook starts its own tar, so that one is not charged to the task.
            spawnedAtPut = spawnedProgramCount();
            std::string listing;
            EXPECT_EQ(exitCodeOf(runProgram({"tar", "-tzf", path}, listing)), 0);
            members = split(listing, '\n');
            return TransferOutcome{c.storeTakesIt, "", "", ""};
        };
        const std::uint64_t spawnedBefore = spawnedProgramCount();
        auto task = make(std::string(R"({"task":"cloudBackupProject","id":4,"req":{"name":")") + c.name + "\"}}");
        ASSERT_TRUE(task);
        EXPECT_EQ(runOnConnector(*task), c.refusal ? Task::Error : Task::Finished);
        // Only the start is compared; the reason goes on with the name check's text or the byte
        // limit.
        if (c.refusal) { EXPECT_EQ(task->getErrorCode().rfind(c.refusal, 0), 0u) << task->getErrorCode(); }

        // One report is due in every case, also when the name was refused and nothing was
        // archived.
        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0].topic, "SN1/client/require/backupProject");
        const rapidjson::Document doc = parsed(port.sent[0].payload);
        ASSERT_TRUE(doc.IsObject()) << port.sent[0].payload;
        EXPECT_EQ(doc["success"].GetBool(), c.success);
        const std::string reported = doc["name"].GetString();
        // <sn>/<name>#YYYY-MM-DD-HH_MM_SS.tar.gz
        const std::string prefix = std::string("SN1/") + c.name + "#";
        ASSERT_EQ(reported.rfind(prefix, 0), 0u) << reported;
        const std::string stamp = reported.substr(prefix.size());
        // The time cannot be known beforehand, so only its shape is checked.
        EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{2}_\d{2}_\d{2}\.tar\.gz)"))) << stamp;

        // If the hook ran, the count it took is used; zero means it did not run, and the current
        // count is right.
        const std::uint64_t spawned = (spawnedAtPut != 0 ? spawnedAtPut : spawnedProgramCount()) - spawnedBefore;
        EXPECT_EQ(spawned, c.spawns) << "only a plain name is handed to tar";
        if (c.archived) {
            ASSERT_EQ(port.uploadKeys.size(), 1u);
            // The server can find the object by the reported name, since the key adds only a fixed
            // folder in front.
            EXPECT_EQ(port.uploadKeys[0], "projects_backup/" + reported);
            const std::string folder = std::string(c.name) + "/";
            EXPECT_NE(std::find(members.begin(), members.end(), folder + "program/main.lua"), members.end());
            // Each member must sit under the project's own folder, with no leading path of the
            // temporary home.
            for (const std::string& m : members) EXPECT_EQ(m.rfind(folder, 0), 0u) << m;
        } else {
            EXPECT_TRUE(port.uploadKeys.empty());
        }
        // The local archive is gone; nothing else appeared.
        // (an archive name longer than a file name is never there either)
        std::error_code tooLongForAName;
        // substr(4) drops "SN1/" and leaves the archive's file name. The error_code form is needed
        // because the overlong name makes the lookup fail, and the plain form would throw.
        EXPECT_FALSE(std::filesystem::exists(cwd + "/" + reported.substr(4), tooLongForAName));
        // This file would appear if the name "x;touch pwned" ever reached a shell.
        EXPECT_FALSE(std::filesystem::exists(cwd + "/pwned"));
        // Projects are folders, so any plain file here would be an archive left behind.
        for (const auto& entry : std::filesystem::directory_iterator(home->file("project")))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
}

// Sends addresses and switches through the task, then compares both the parameters in memory and
// the saved file.
TEST_F(CloudTasksTest, SetIPStoresTheAddressAndSwitchesOrRefusesThem) {
    auto param = FileSystem::getInstance()->getUpdatePara();
    ASSERT_TRUE(param);
    struct Case {
        const char* req;
        Task::StateTask end;
        const char* address;  // stored afterwards
        bool connect;
        bool updateCycle;
        bool cloudPrivate;
    };
    // The cases depend on their order, as they share one set of parameters. The first turns all
    // switches on, so that the second can show absent ones being cleared. Every refused case
    // expects the values of the last accepted one, the address with port 65535, which is also the
    // highest port allowed; 0 and 65536 lie just outside the range.
    const Case cases[] = {
        {R"({"ip":"tcp://broker.example:1883","connect":true,"update_cycle":true,"cloud_private":true})",
         Task::Finished, "tcp://broker.example:1883", true, true, true},
        // Flags absent: cleared; "connect" anything but true: off.
        {R"({"ip":"ssl://10.0.0.7:8883","connect":1})", Task::Finished, "ssl://10.0.0.7:8883", false, false, false},
        {R"({"ip":"","connect":true})", Task::Finished, cloudtask::kDefaultBrokerAddress, true, false, false},
        {R"({"connect":true})", Task::Finished, cloudtask::kDefaultBrokerAddress, true, false, false},
        {R"({"ip":"tcp://good.example:65535","connect":true})", Task::Finished, "tcp://good.example:65535", true,
         false, false},
        // Refused: nothing changes.
        {R"({"ip":"tcp://good.example:0","connect":false})", Task::Error, "tcp://good.example:65535", true, false,
         false},
        {R"({"ip":"tcp://good.example:65536"})", Task::Error, "tcp://good.example:65535", true, false, false},
        {R"({"ip":"http://good.example:80"})", Task::Error, "tcp://good.example:65535", true, false, false},
        {R"({"ip":"tcp://bad host:1883"})", Task::Error, "tcp://good.example:65535", true, false, false},
        {R"({"ip":"tcp://;rm -rf:1883"})", Task::Error, "tcp://good.example:65535", true, false, false},
        {R"({"ip":"tcp://good.example"})", Task::Error, "tcp://good.example:65535", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req);
        auto task = make(std::string(R"({"task":"cloudSetIP","id":5,"req":)") + c.req + "}");
        ASSERT_TRUE(task);
        // A null argument will do, because the settings tasks do not use it.
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(param->getMqttAddress(), c.address);
        EXPECT_EQ(param->getMqttConnect(), c.connect);
        EXPECT_EQ(param->update_cycle, c.updateCycle);
        EXPECT_EQ(param->cloud_private, c.cloudPrivate);
        // What was stored is in the file, which only the owner may read.
        const std::string file = home->file("util/cloudMqttV2.json");
        // Read again in each case, so a refused request must leave the file's address and connect
        // switch unchanged too.
        const rapidjson::Document saved = parsed(brix::test::readText(file));
        ASSERT_TRUE(saved.IsObject());
        EXPECT_EQ(std::string(saved["mqtt_address"].GetString()), c.address);
        EXPECT_EQ(saved["mqtt_connect"].GetBool(), c.connect);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and keeps the permissions: read and write
        // for the owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Sets the parameters directly, without cloudSetIP, so a failure here points to the reading side.
TEST_F(CloudTasksTest, GetInfoAnswersTheStoredSwitchesAndAddress) {
    auto param = FileSystem::getInstance()->getUpdatePara();
    struct Case {
        const char* address;
        bool connect;
        bool updateCycle;
        bool cloudPrivate;
        const char* reply;
    };
    // Each switch takes both values across the two cases, so an answer with a fixed value would
    // fail one of them. The reply is compared as text, which also fixes the order of the keys and
    // the closing braces that toString cuts off and adds again.
    const Case cases[] = {
        {"tcp://127.0.0.1:1", false, true, false,
         R"({"id":9,"task":"cloudGetInfo","res":{"success":true,"error":"","connect":false,"ip":"tcp://127.0.0.1:1","update_cycle":true,"cloud_private":false}})"},
        {"ssl://b.example:8883", true, false, true,
         R"({"id":9,"task":"cloudGetInfo","res":{"success":true,"error":"","connect":true,"ip":"ssl://b.example:8883","update_cycle":false,"cloud_private":true}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        param->setMqttAddress(c.address);
        param->setMqttConnect(c.connect);
        param->update_cycle = c.updateCycle;
        param->cloud_private = c.cloudPrivate;
        auto task = make(R"({"task":"cloudGetInfo","id":9})");
        ASSERT_TRUE(task);
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        // Must follow run, which copies the stored values into the task; before that the answer
        // would carry the defaults.
        EXPECT_EQ(task->toString(), c.reply);
    }
}

}  // namespace
}  // namespace rc::control
