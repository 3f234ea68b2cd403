// The cloud tasks that move files, run on a real connector as its task
// thread does, against the loopback object store (peers/object_store_peer.py)
// and FTP server (peers/ftp_peer.py): the software update lands whole under
// its name or not at all; the project backup arrives in the store, or on
// the FTP server when the connection settings say "proprietary", and the
// report published says whether it did.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/cloud/CloudHandler.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/UpdateParam.h"
#include "control/task/Task.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"

namespace rc::control {
namespace {

// Runs the cloud update and backup tasks, and the two upload calls, on a CloudHandler wired to two
// local server processes, then judges the outcome by the files those servers or the robot's home
// directory hold. The fixture points the process-wide file system root, serial number and store
// account at test values; TearDown restores the first two and clears the account. A test checks
// the peer ports before it announces an account, since the store route learns its server from that
// global. Published messages collect in sent, which must hold exactly one report when
// reportedBackup reads it.
constexpr const char* kBucket = "bkt";
constexpr const char* kId = "LTAI-task-id";
constexpr const char* kSecret = "task-secret-9911";
constexpr const char* kFtpUser = "robot";
constexpr const char* kFtpPassword = "ftp-task-pw-4417";

class CloudTransferTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerCloudTasks();
        auto fs = FileSystem::getInstance();
        // Both values belong to the shared FileSystem instance, so they are kept for TearDown;
        // left changed, they would hand this test's directory and serial number to later tests in
        // the same process.
        savedHome = fs->getParentPath();
        savedSn = fs->getSNSetting()->sn();
        fs->getSNSetting()->setSn("SN1");
        fs->setParentPath(home.path());
        // This one-file project is what a backup of cell1 packs, and expectAProjectArchive looks
        // for the same file in the listing. A failed write is fatal here: GoogleTest then skips
        // the test body but still runs TearDown.
        ASSERT_TRUE(brix::test::writeText(home.file("project/cell1/program/main.lua"), "print(1)"));
        std::filesystem::create_directories(ftpDir.file("home"));
        ::setenv(CloudHandler::kCaFileVariable, storeDir.file("ca.pem").c_str(), 1);
        settings.updateParam = std::make_shared<UpdateParam>();
        settings.cloudParam = std::make_shared<CloudParam>();
        settings.connectedFlag = &flag;
        rapidjson::Document doc;
        // The FTP port is known only once the peer has started, so the settings are assembled as
        // JSON at run time; port 2121 would give an ftp_address ending in ":2121".
        const std::string ftp = std::string(R"({"ftp_address":"127.0.0.1:)") + std::to_string(ftpPeer.port()) +
                                R"(","ftp_username":")" + kFtpUser + R"(","ftp_pwd":")" + kFtpPassword + "\"}";
        doc.Parse(ftp.c_str());
        settings.updateParam->fromDom(doc);
        handler.configure(settings);
        handler.setPublishSink([this](const std::string& topic, const std::string& payload) {
            sent.push_back({topic, payload});
        });
    }
    void TearDown() override {
        auto fs = FileSystem::getInstance();
        fs->setParentPath(savedHome);
        fs->getSNSetting()->setSn(savedSn);
        announce(OSS_Server_Para{});
        ::unsetenv(CloudHandler::kCaFileVariable);
    }
    void announce(const OSS_Server_Para& para) {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        GlobalValue::oss_server_para = para;
    }
    OSS_Server_Para account(const std::string& secret, const std::string& object) const {
        return OSS_Server_Para{kId, secret, "localhost:" + std::to_string(storePeer.port()), kBucket, object};
    }
    Task::StateTask runOnConnector(const std::string& request) {
        // Skips the 8 characters of "task":" to reach the name. In
        // {"task":"cloudSoftwareUpdate","id":1} the match is at 1, so the name starts at 9 and
        // runs to the next quote. Requests must therefore be written without a space after that
        // colon.
        const auto at = request.find(R"("task":")") + 8;
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(request.substr(at, request.find('"', at) - at));
        EXPECT_TRUE(task);
        if (!task) return Task::Error;
        task->fromString(request);
        task->run(static_cast<CloudTaskPort*>(&handler));
        // A task may return from run without having set an end state; that counts as Finished
        // here. One that ended itself, for instance with Error, keeps its own state.
        if (!task->isEnded()) task->setToEnd(Task::Finished);
        return task->getTaskState();
    }
    // The one backup report: its "name" when "success" is true, else empty.
    std::string reportedBackup() {
        EXPECT_EQ(sent.size(), 1u);
        // EXPECT_EQ records a failure but carries on, so this return keeps sent[0] from being read
        // when nothing was published.
        if (sent.size() != 1) return {};
        EXPECT_EQ(sent[0].first, "SN1/client/require/backupProject");
        rapidjson::Document doc;
        doc.Parse(sent[0].second.c_str());
        EXPECT_TRUE(doc.IsObject()) << sent[0].second;
        if (!doc.IsObject() || !doc["success"].GetBool()) return {};
        return doc["name"].GetString();
    }
    static void expectAProjectArchive(const std::string& path) {
        std::string listing;
        // The exit code matters as much as the listing: tar can print the names it has read and
        // still fail on an archive that breaks off later.
        EXPECT_EQ(exitCodeOf(runProgram({"tar", "-tzf", path}, listing)), 0) << path;
        EXPECT_NE(listing.find("cell1/program/main.lua"), std::string::npos) << listing;
    }

    brix::test::TempDir home{"transfer_home"};
    // Member order matters from here on: the directories are built before the peers that receive
    // their paths and destroyed after them, so each peer process has been stopped before its
    // directory object goes away.
    brix::test::TempDir storeDir{"transfer_store"};
    brix::test::TempDir ftpDir{"transfer_ftp"};
    test::LoopbackPeer storePeer{"rc/src/control/cloud/test/peers/object_store_peer.py", {storeDir.path(), kBucket, kId, kSecret}};
    // Being a member initialiser, this makes the FTP root before the next member starts the server
    // on it. create_directories returns true only when it made the directory, so the later call in
    // SetUp finds it present and changes nothing.
    const bool ftpHome = std::filesystem::create_directories(ftpDir.file("home"));
    test::LoopbackPeer ftpPeer{"rc/src/control/cloud/test/peers/ftp_peer.py", {ftpDir.file("home"), kFtpUser, kFtpPassword}};
    std::string savedHome, savedSn;
    // Declared ahead of settings and handler, so the flag outlives the pointer to it that SetUp
    // stores.
    std::atomic<bool> flag{true};
    CloudHandler::Settings settings;
    CloudHandler handler{false};
    std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(CloudTransferTasksTest, SoftwareUpdateLandsWholeOrNotAtAll) {
    ASSERT_GT(storePeer.port(), 0);
    std::string package(150 * 1024, '\0');
    // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is
    // (9472 + 1) & 0xFF = 1. A block that is lost, doubled or out of place therefore shows up in
    // the comparison.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 37 + i / 251) & 0xFF);
    ASSERT_TRUE(brix::test::writeText(storeDir.file("objects/packages/v4.3.2.update"), package));
    const std::string target = home.file("update/version_update/update.tar.gz");
    struct Case {
        const char* what;
        const char* secret;
        const char* object;
        Task::StateTask end;
        bool arrives;
    };
    // The successful case has to stay last. Nothing removes the target between cases, so a package
    // that had landed earlier would make the "does not exist" check of a following failure fail.
    const Case cases[] = {
        {"refused signature", "wrong-secret", "packages/v4.3.2.update", Task::Error, false},
        {"no such object", kSecret, "packages/missing.update", Task::Error, false},
        {"the body breaks off", kSecret, "cut/v4.3.2.update", Task::Error, false},
        {"the whole package", kSecret, "packages/v4.3.2.update", Task::Finished, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        announce(account(c.secret, c.object));
        EXPECT_EQ(runOnConnector(R"({"task":"cloudSoftwareUpdate","id":1})"), c.end);
        if (c.arrives) {
            EXPECT_EQ(brix::test::readText(target), package);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        // Checked for success as well as failure: no partial file may stay beside the target
        // either way.
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
}

TEST_F(CloudTransferTasksTest, BackupArrivesByTheRouteTheSettingsName) {
    ASSERT_TRUE(ftpHome);
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_GT(ftpPeer.port(), 0);
    announce(account(kSecret, ""));

    // The route is switched on the UpdateParam object that configure received, with no second
    // configure call, so the test also relies on the flag being read when the task runs.
    settings.updateParam->proprietary = false;
    EXPECT_EQ(runOnConnector(R"({"task":"cloudBackupProject","id":2,"req":{"name":"cell1"}})"), Task::Finished);
    const std::string stored = reportedBackup();
    ASSERT_FALSE(stored.empty());
    expectAProjectArchive(storeDir.file("objects/projects_backup/" + stored));

    // reportedBackup accepts exactly one message, so the first report has to go before the next
    // run.
    sent.clear();
    settings.updateParam->proprietary = true;
    EXPECT_EQ(runOnConnector(R"({"task":"cloudBackupProject","id":3,"req":{"name":"cell1"}})"), Task::Finished);
    const std::string uploaded = reportedBackup();
    ASSERT_FALSE(uploaded.empty());
    expectAProjectArchive(ftpDir.file("home/projects_backup/" + uploaded));

    // A refused upload is reported as such.
    sent.clear();
    settings.updateParam->proprietary = false;
    announce(account("wrong-secret", ""));
    // The task still ends as Finished when the store refuses the upload; only the published report
    // tells the failure, unlike the software update, which ends in Error.
    EXPECT_EQ(runOnConnector(R"({"task":"cloudBackupProject","id":4,"req":{"name":"cell1"}})"), Task::Finished);
    EXPECT_TRUE(reportedBackup().empty());
    ASSERT_EQ(sent.size(), 1u);
    for (const char* secret : {kSecret, kFtpPassword}) EXPECT_EQ(sent[0].second.find(secret), std::string::npos);
}

// The connector's two upload routes as the log and diagnosis uploads call
// them: the day's log archive reaches the store and the FTP server (its
// missing folder made there), a missing local file fails on both.
TEST_F(CloudTransferTasksTest, UploadRoutesTakeTheLogArchive) {
    ASSERT_TRUE(ftpHome);
    ASSERT_GT(storePeer.port(), 0);
    ASSERT_GT(ftpPeer.port(), 0);
    announce(account(kSecret, ""));
    // Only logs exists beforehand, so the FTP upload below has to create the SN1 level itself.
    std::filesystem::create_directories(ftpDir.file("home/logs"));
    std::string archive(40 * 1024 + 1, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 53) & 0xFF);
    const std::string local = home.file("logs/logZip.tar.gz");
    ASSERT_TRUE(brix::test::writeText(local, archive));

    EXPECT_TRUE(handler.ossUploadFile(local, "logs/SN1/logZip.tar.gz"));
    EXPECT_EQ(brix::test::readText(storeDir.file("objects/logs/SN1/logZip.tar.gz")), archive);
    EXPECT_TRUE(handler.ftpUploadFile(local, "logs/SN1/logZip.tar.gz"));
    EXPECT_EQ(brix::test::readText(ftpDir.file("home/logs/SN1/logZip.tar.gz")), archive);

    // Besides returning false, neither route may leave an empty or partial file under the remote
    // name.
    EXPECT_FALSE(handler.ossUploadFile(home.file("logs/missing.tar.gz"), "logs/SN1/missing.tar.gz"));
    EXPECT_FALSE(handler.ftpUploadFile(home.file("logs/missing.tar.gz"), "logs/SN1/missing.tar.gz"));
    EXPECT_FALSE(std::filesystem::exists(storeDir.file("objects/logs/SN1/missing.tar.gz")));
    EXPECT_FALSE(std::filesystem::exists(ftpDir.file("home/logs/SN1/missing.tar.gz")));
}

}  // namespace
}  // namespace rc::control
