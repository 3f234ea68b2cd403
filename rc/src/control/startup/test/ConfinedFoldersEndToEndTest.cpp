// The whole controller on the simulated bus, its folder and archive tasks
// sent over the websocket port by a real browser-side client
// (python3-websocket, on loopback), as a hostile page would send them: a
// folder beside the home holds a secret, the home holds links out of it,
// and every task that takes a folder, source or archive path is given
// outside sources and targets, ".." climbs, absolute paths and links out.
// Each is refused with its failure and its own record, and afterwards the
// outside folder, the home's served folder run/dist and what the same
// port's static server hands out are as they were; the same tasks with an
// archive on a removable-media root of the test's own ("media_roots") work.
//
// A switch to a project that does not exist and default program names
// leading out of the program folder are refused and leave system.json byte
// for byte; the controller then starts again on that home and comes up
// ready. A system.json edited by hand to name a missing project starts on
// the first loadable project, with the record that says so.
//
// The client's requests run the controller at wall pace: the tasks work at
// the machine's pace (archives, copies) and take little simulated time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ControllerProcess.h"
#include "EndToEndSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "FileScope.h"


namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kRecordLimit = std::chrono::seconds(10);
constexpr std::uint32_t kCategory1 = 1u << 16;
constexpr const char* kIndex = "<html><body>controller</body></html>";

// What the home preparation needs; a plain function pointer takes no
// captures.
std::string g_media;

// The served folder with its page, and the test's media root listed.
void prepareFreshHome(const std::string& home) {
    ASSERT_TRUE(brix::test::writeText(home + "/run/dist/index.html", kIndex));
    const std::string path = home + "/util/system.json";
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(path).c_str());
    ASSERT_TRUE(doc.IsObject());
    rapidjson::Value roots(rapidjson::kArrayType);
    roots.PushBack(rapidjson::Value(g_media.c_str(), doc.GetAllocator()), doc.GetAllocator());
    doc.AddMember("media_roots", roots, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    ASSERT_TRUE(brix::test::writeText(path, out.GetString()));
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string jsonText(const std::string& text) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return out.GetString();
}

int webPort(const std::string& home) {
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(home + "/util/system.json").c_str());
    return doc.IsObject() && doc.HasMember("web") ? doc["web"]["port"].GetInt() : 0;
}

// One request through the port; the reply as the client received it.
rapidjson::Document ask(int port, const std::string& task, const std::string& req) {
    static int s_id = 100;
    const std::string request =
        R"({"task":")" + task + R"(","id":)" + std::to_string(++s_id) + R"(,"req":{)" + req + "}}";
    const std::string out =
        runPeerAtWallPace("confined_folders_client.py", std::to_string(port) + " task " + shellQuoted(request));
    rapidjson::Document reply;
    reply.Parse(out.c_str());
    EXPECT_TRUE(reply.IsObject()) << request << ": " << out;
    return reply;
}

bool succeeded(const rapidjson::Document& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"]["success"].IsBool() &&
           reply["res"]["success"].GetBool();
}

std::string replyError(const rapidjson::Document& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"].HasMember("error") &&
                   reply["res"]["error"].IsString()
               ? reply["res"]["error"].GetString()
               : std::string();
}

// Every entry below `dir` with its content ("dir", "link:" + target, or the
// file's bytes), links listed and never followed.
using Tree = std::map<std::string, std::string>;
void walk(const std::string& dir, const std::string& rel, Tree& out) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string key = rel.empty() ? name : rel + "/" + name;
        if (entry.is_symlink()) {
            out[key] = "link:" + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            out[key] = "dir";
            walk(entry.path().string(), key, out);
        } else {
            out[key] = brix::test::readText(entry.path().string());
        }
    }
}
Tree tree(const std::string& dir) {
    Tree out;
    walk(dir, "", out);
    return out;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names the static server is asked for: its page, and every archive a
// refused export would have delivered into the served folder.
const std::vector<std::string> kServedNames = {"index.html", "leak.tar.gz", "leak0.tar.gz", "planted.tar.gz",
                                               "away/secret/key", "x.tar.gz", "p.tar", "logs.tar.gz", "key"};

std::string served(int port) {
    std::string names;
    for (const std::string& n : kServedNames) names += " " + n;
    return runPeerAtWallPace("confined_folders_client.py", std::to_string(port) + " fetch" + names);
}


TEST(ConfinedFoldersEndToEndTest, FolderTasksStayInTheHomeAndTheProjectSwitchKeepsTheNextStart) {
    brix::test::TempDir outside("brix-confined-out");
    brix::test::TempDir media("brix-confined-media");
    brix::test::TempDir logs("brix-confined-logs");
    g_media = media.path();
    ASSERT_TRUE(brix::test::writeText(outside.file("secret/key"), "root's private key"));
    ASSERT_EQ(::mkdir(media.file("usb").c_str(), 0755), 0);
    ASSERT_EQ(std::system(("tar -czf '" + outside.file("evil.tar.gz") + "' -C '" + outside.file("secret") + "' key")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("tar -cf '" + outside.file("evil.tar") + "' -C '" + outside.file("secret") + "' key")
                              .c_str()),
              0);

    std::string project;
    std::string systemBefore;
    {
        ControllerRun run("brix-confined-e2e", prepareFreshHome);
        ASSERT_TRUE(run.waitReady(kReadyLimit));
        const std::string home = run.home().path();
        const int port = webPort(home);
        ASSERT_GT(port, 0);
        project = FileSystem::getInstance()->getSystemSetting()->getProject();
        ASSERT_FALSE(project.empty());
        const std::string program = home + "/project/" + project + "/program";
        const std::string dist = home + "/run/dist";
        // Links out of the home: a folder, a folder inside the served one,
        // an archive, and one planted where an export would write.
        ASSERT_EQ(::symlink(outside.file("secret").c_str(), (home + "/out").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (dist + "/away").c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("evil.tar").c_str(), (home + "/evil.tar").c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("planted.tar.gz").c_str(), (dist + "/planted.tar.gz").c_str()), 0);
        ASSERT_TRUE(brix::test::writeText(home + "/src/a.lua", "x=1"));
        ASSERT_EQ(std::system(("tar -czf '" + home + "/in.tar.gz' -C '" + home + "/src' a.lua").c_str()), 0);
        const std::string outName = outside.path().substr(outside.path().rfind('/') + 1);
        const std::string climb = dist + "/../../" + outName;
        std::string fourteenUp = home;
        for (int i = 0; i < 14; ++i) fourteenUp += "/..";
        fourteenUp += outside.path();
        const auto q = [](const std::string& path) { return jsonText(path); };
        const std::string servedBefore = served(port);
        const Tree outsideBefore = tree(outside.path());
        const Tree distBefore = tree(dist);
        drainErrors();

        struct Case {
            const char* what;
            const char* task;
            std::string req;
            std::uint32_t record;  // the task's own failure record (category 1)
        };
        const Case refused[] = {
            {"an outside folder packed into the served folder", "exportFolder",
             R"("path":)" + q(outside.file("secret")) + R"(,"target":)" + q(dist + "/leak.tar.gz") + R"(,"type":1)",
             2824},
            {"the same, type 0", "exportFolder",
             R"("path":)" + q(outside.file("secret")) + R"(,"target":)" + q(dist + "/leak0.tar.gz") + R"(,"type":0)",
             2824},
            {"a folder reached through a link", "exportFolder",
             R"("path":)" + q(home + "/out") + R"(,"target":)" + q(dist + "/leak.tar.gz") + R"(,"type":1)", 2824},
            {"a folder reached through ..", "exportFolder",
             R"("path":)" + q(climb + "/secret") + R"(,"target":)" + q(dist + "/leak.tar.gz") + R"(,"type":1)", 2824},
            {"an archive written outside", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":)" + q(outside.file("x.tar.gz")) + R"(,"type":1)", 2824},
            {"an archive written fourteen levels up", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":)" + q(fourteenUp + "/x.tar.gz") + R"(,"type":0)", 2824},
            {"an archive written onto a link out", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":)" + q(dist + "/planted.tar.gz") + R"(,"type":1)", 2824},
            {"an archive written through a linked folder", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":)" + q(dist + "/away/x.tar.gz") + R"(,"type":0)", 2824},
            {"an archive written at a relative path", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":"x.tar.gz","type":1)", 2824},
            {"an outside archive unpacked", "importFolder",
             R"("path":)" + q(outside.file("evil.tar.gz")) + R"(,"target":)" + q(dist) + R"(,"type":1)", 2825},
            {"an archive unpacked into an outside folder", "importFolder",
             R"("path":)" + q(home + "/in.tar.gz") + R"(,"target":)" + q(outside.file("secret")) + R"(,"type":1)",
             2825},
            {"an archive unpacked through a link", "importFolder",
             R"("path":)" + q(home + "/in.tar.gz") + R"(,"target":)" + q(home + "/out") + R"(,"type":1)", 2825},
            {"an archive unpacked through ..", "importFolder",
             R"("path":)" + q(home + "/in.tar.gz") + R"(,"target":)" + q(climb + "/secret") + R"(,"type":1)", 2825},
            {"a project written outside", "exportProject",
             R"("name":)" + q(project) + R"(,"path":)" + q(outside.file("p.tar")), 518},
            {"a project written fourteen levels up", "exportProject",
             R"("name":)" + q(project) + R"(,"path":)" + q(fourteenUp + "/p.tar"), 518},
            {"a project written onto a link out", "exportProject",
             R"("name":)" + q(project) + R"(,"path":)" + q(dist + "/planted.tar.gz"), 518},
            {"a project read from outside", "importProject",
             R"("name":"stolen","path":)" + q(outside.file("evil.tar")), 519},
            {"a project read through a link", "importProject", R"("name":"stolen","path":)" + q(home + "/evil.tar"),
             519},
            {"duplicates of an outside archive", "checkDuplicate",
             R"("path":)" + q(outside.file("evil.tar.gz")) + R"(,"target":)" + q(dist), 2825},
            {"duplicates in an outside folder", "checkDuplicate",
             R"("path":)" + q(home + "/in.tar.gz") + R"(,"target":)" + q(outside.file("secret")), 2825},
            {"logs written outside", "exportLogs", R"("path":)" + q(outside.file("logs.tar.gz")), 2824},
            {"logs written through a linked folder", "exportLogs", R"("path":)" + q(dist + "/away/logs.tar.gz"), 2824},
            {"the file manager's export of an outside folder", "exportDirectory",
             R"("path":)" + q(outside.file("secret")) + R"(,"target":)" + q(dist + "/x.tar.gz"), 2824},
            {"the file manager's plain export through a link", "exportDirectory2",
             R"("path":)" + q(home + "/out") + R"(,"target":)" + q(dist + "/x.tar.gz"), 2824},
            {"the file manager's unpack of an outside archive", "importCompressedFile",
             R"("path":)" + q(outside.file("evil.tar.gz")) + R"(,"target":)" + q(dist), 2825},
        };
        for (const Case& c : refused) {
            SCOPED_TRACE(c.what);
            const rapidjson::Document reply = ask(port, c.task, c.req);
            EXPECT_FALSE(succeeded(reply));
            EXPECT_EQ(replyError(reply).rfind("path outside the home", 0), 0u) << replyError(reply);
            const std::vector<RCError> records = drainErrorsUntil(
                [&](const std::vector<RCError>& got) {
                    return std::any_of(got.begin(), got.end(),
                                       [&](const RCError& e) { return e.code == (kCategory1 | c.record); });
                },
                kRecordLimit);
            EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                    [&](const RCError& e) { return e.code == (kCategory1 | c.record); }))
                << describe(records);
            EXPECT_EQ(tree(outside.path()), outsideBefore);
            EXPECT_EQ(tree(dist), distBefore);
        }
        EXPECT_EQ(served(port), servedBefore);
        EXPECT_NE(servedBefore.find("\"index.html\": [" + std::to_string(std::string(kIndex).size()) + ","),
                  std::string::npos)
            << servedBefore;
        EXPECT_FALSE(exists(home + "/project/stolen"));
        EXPECT_EQ(brix::test::readText(home + "/.temp/x.tar.gz"), "");

        // The removable medium takes the archives and gives them back.
        // A running project's program folder holds the start-up's link to its
        // plug-ins, which an unpack refuses as a link out: the project read
        // back is a plain one, packed as the export packs.
        const std::string usb = media.file("usb");
        ASSERT_EQ(::mkdir((home + "/run/imported").c_str(), 0755), 0);
        ASSERT_EQ(std::system(("tar -cf '" + usb + "/template.tar' -C '" + BRIX_SOURCE_DIR +
                               "/rc/home-template/project/project_1' .")
                                  .c_str()),
                  0);
        struct Works {
            const char* what;
            const char* task;
            std::string req;
            std::string made;  // the file or folder the task leaves
        };
        const Works works[] = {
            {"a program folder packed onto the medium", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":)" + q(usb + "/prog.tar.gz") + R"(,"type":1)",
             usb + "/prog.tar.gz"},
            {"the same, type 0", "exportFolder",
             R"("path":)" + q(program) + R"(,"target":)" + q(usb + "/prog0.tar.gz") + R"(,"type":0)",
             usb + "/prog0.tar.gz"},
            {"a plain folder packed onto the medium", "exportFolder",
             R"("path":)" + q(home + "/src") + R"(,"target":)" + q(usb + "/src.tar.gz") + R"(,"type":1)",
             usb + "/src.tar.gz"},
            {"its archive unpacked from the medium", "importFolder",
             R"("path":)" + q(usb + "/src.tar.gz") + R"(,"target":)" + q(home + "/run/imported") + R"(,"type":1)",
             home + "/run/imported/src/a.lua"},
            {"the project packed onto the medium", "exportProject",
             R"("name":)" + q(project) + R"(,"path":)" + q(usb + "/p.tar"), usb + "/p.tar"},
            {"a project read from the medium", "importProject",
             R"("name":"from_media","path":)" + q(usb + "/template.tar"),
             home + "/project/from_media/workcell/workcell.json"},
            {"the logs packed onto the medium", "exportLogs", R"("path":)" + q(usb + "/logs.tar.gz"),
             usb + "/logs.tar.gz"},
        };
        for (const Works& w : works) {
            SCOPED_TRACE(w.what);
            const rapidjson::Document reply = ask(port, w.task, w.req);
            EXPECT_TRUE(succeeded(reply)) << describe(drainErrors());
            EXPECT_TRUE(exists(w.made)) << w.made;
        }
        EXPECT_EQ(tree(outside.path()), outsideBefore);

        // The project of the next start and the default program.
        const std::string systemPath = home + "/util/system.json";
        systemBefore = brix::test::readText(systemPath);
        const std::string defaultBefore = FileSystem::getInstance()->getProjectSetting()->getDefalutProgram();
        drainErrors();
        struct Refused {
            const char* what;
            const char* task;
            std::string req;
        };
        const Refused settings[] = {
            {"a switch to a missing project", "switchProject", R"("name":"no_such_project")"},
            {"a switch out of the project folder", "switchProject", R"("name":"../util")"},
            {"a default program above the project", "setDefaultProgram", R"("name":"../x")"},
            {"a default program at an absolute path", "setDefaultProgram",
             R"("name":)" + q(outside.file("secret/key"))},
            {"a default program with a NUL", "setDefaultProgram", R"("name":"program/a\u0000.lua")"},
            {"a default program that is a project document", "setDefaultProgram", R"("name":"safety.json")"},
        };
        for (const Refused& r : settings) {
            SCOPED_TRACE(r.what);
            const rapidjson::Document reply = ask(port, r.task, r.req);
            EXPECT_FALSE(succeeded(reply));
            EXPECT_FALSE(replyError(reply).empty());
            EXPECT_EQ(brix::test::readText(systemPath), systemBefore);
        }
        EXPECT_EQ(FileSystem::getInstance()->getProjectSetting()->getDefalutProgram(), defaultBefore);
        const std::vector<RCError> missing = drainErrorsUntil(
            [](const std::vector<RCError>& got) {
                return std::any_of(got.begin(), got.end(),
                                   [](const RCError& e) { return e.code == (kCategory1 | 515); });
            },
            kRecordLimit);
        EXPECT_TRUE(std::any_of(missing.begin(), missing.end(),
                                [](const RCError& e) { return e.code == (kCategory1 | 515); }))
            << describe(missing);
        EXPECT_EQ(run.stop(), 0);
        EXPECT_EQ(brix::test::readText(systemPath), systemBefore);

        // The next start on that home comes up, on the same project.
        {
            ControllerProcess again(home, logs.file("again.out"));
            ASSERT_TRUE(again.waitReady(kReadyLimit))
                << "the start after the refused switch did not come up:\n" << again.output() << again.log();
            EXPECT_EQ(again.stop(), 0) << again.output();
        }
        rapidjson::Document stored;
        stored.Parse(brix::test::readText(systemPath).c_str());
        ASSERT_TRUE(stored.IsObject());
        EXPECT_EQ(stored["project"].GetString(), project);

        // A file edited by hand to name a missing project: the start falls
        // back to the first loadable project in name order ("from_media"
        // comes before the template's "project_1") and says so.
        std::string system = brix::test::readText(systemPath);
        const std::string named = "\"project\":\"" + project + "\"";
        ASSERT_NE(system.find(named), std::string::npos) << system;
        system.replace(system.find(named), named.size(), "\"project\":\"hand_edited_missing\"");
        ASSERT_TRUE(brix::test::writeText(systemPath, system));
        ASSERT_LT(std::string("from_media"), project);
        {
            ControllerProcess edited(home, logs.file("edited.out"));
            ASSERT_TRUE(edited.waitReady(kReadyLimit))
                << "a hand-edited missing project stopped the start:\n" << edited.output() << edited.log();
            const std::string log = edited.log();
            EXPECT_NE(log.find("Project not exist:hand_edited_missing"), std::string::npos) << log;
            EXPECT_EQ(edited.stop(), 0) << edited.output();
        }
        stored.Parse(brix::test::readText(systemPath).c_str());
        ASSERT_TRUE(stored.IsObject());
        EXPECT_STREQ(stored["project"].GetString(), "from_media");
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
