// The whole controller on the simulated bus under programs a peer saves and
// runs over the real websocket port (python3-websocket, on loopback), each
// trying what the log-file function must not do:
// - a log name with control bytes (an escape, line ends) ends the run with
//   the reason and makes no file: such a name broke every listing of the
//   logs folder and the terminal showing it;
// - the process log opened anew and the EtherCAT log appended to end the
//   run with the reason and leave both logs as the controller wrote them:
//   once a program could empty the record of what happened;
// - a track recorded and stopped from a program ends normally and records
//   no refusal of an unknown task or a full queue;
// then a plain log file is written and an ordinary request answered: the
// controller still serves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "WebReplies.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr const char* kUnhandled = "Unregistered task or queue is full";

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

bool recorded(const std::vector<RCError>& errors, const std::string& text) {
    for (const RCError& e : errors) {
        if (std::string(e.message).find(text) != std::string::npos ||
            std::string(e.detail).find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The names in `folder` that hold a control byte.
std::vector<std::string> controlNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            for (const char c : name) {
                const auto b = static_cast<unsigned char>(c);
                if (b < 0x20 || b == 0x7F) {
                    names.push_back(name);
                    break;
                }
            }
        }
        closedir(dir);
    }
    return names;
}

TEST(ProgramFilesEndToEndTest, ProgramsWriteNoBrokenNameNorTheControllersLogs) {
    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-program-files-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const UiHeartbeat heartbeat;
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());
    drainErrors();

    // The program aims at the process log's file the logger writes now.
    const std::vector<std::string> processFiles = ProcessLog::files(run.home().path());
    ASSERT_FALSE(processFiles.empty());
    const std::string processName = std::filesystem::path(processFiles.back()).filename().string();
    const std::vector<std::string> ecFiles = ProcessLog::files(run.home().path(), OwnDocuments::kEtherCatLog);
    ASSERT_FALSE(ecFiles.empty());
    const std::string ecLog = ecFiles.back();
    const std::string ecName = std::filesystem::path(ecLog).filename().string();
    // The EtherCAT log holds errors only: a file of its own makes the
    // append's target one the controller keeps.
    if (brix::test::readText(ecLog).empty()) {
        ASSERT_TRUE(brix::test::writeText(ecLog, "ec record\n"));
    }
    const std::string processBefore = ProcessLog::text(run.home().path());
    const std::string ecBefore = brix::test::readText(ecLog);
    ASSERT_FALSE(processBefore.empty());
    // The folder the editor saves the programs in.
    ASSERT_EQ(::mkdir(run.home().file("project/project_1/program/pf").c_str(), 0755), 0);

    const std::string out =
        runPeerAtWallPace("program_files_client.py", std::to_string(g_webPort) + " " + processName + " " + ecName);
    const rapidjson::Document report = peerReport(out);
    ASSERT_TRUE(report.IsObject() && report.HasMember("plain")) << out.substr(0, 2000);
    const std::vector<RCError> errors = drainErrors();
    for (const char* name : {"control_bytes", "process_log", "ec_log", "record", "plain"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(report.HasMember(name)) << out.substr(0, 2000);
        EXPECT_TRUE(succeeded(report[name]["save"]));
    }

    EXPECT_FALSE(succeeded(report["control_bytes"]["run"]));
    EXPECT_TRUE(recorded(errors, "The file name holds a control character")) << describe(errors);
    EXPECT_EQ(controlNames(run.home().file("logs")), std::vector<std::string>{});

    EXPECT_FALSE(succeeded(report["process_log"]["run"]));
    EXPECT_FALSE(succeeded(report["ec_log"]["run"]));
    EXPECT_TRUE(recorded(errors, "the controller's own document")) << describe(errors);
    const std::string processAfter = ProcessLog::text(run.home().path());
    EXPECT_EQ(processAfter.compare(0, processBefore.size(), processBefore), 0) << "the process log was rewritten";
    EXPECT_EQ(processAfter.find("forged"), std::string::npos);
    EXPECT_EQ(brix::test::readText(ecLog), ecBefore);

    EXPECT_TRUE(succeeded(report["record"]["run"])) << describe(errors);
    EXPECT_FALSE(recorded(errors, kUnhandled)) << describe(errors);
    EXPECT_EQ(occurrences(processAfter, kUnhandled), occurrences(processBefore, kUnhandled));
    EXPECT_FALSE(brix::test::readText(run.home().file("project/project_1/replay/pf_track")).empty());

    EXPECT_TRUE(succeeded(report["plain"]["run"])) << describe(errors);
    EXPECT_EQ(brix::test::readText(run.home().file("logs/pf_plain.txt")), "ok");
    EXPECT_TRUE(succeeded(report["ordinary"]));
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
