// The upload port (7020 on the box) of the whole controller on the
// simulated bus, against a hostile peer on loopback that sends raw
// multipart forms: destinations outside the folders the port serves are
// refused with the one word the page compares and their reason in the error
// list, the files there are as they were, and the port stores the next
// legitimate upload; a foreign page's body is not served as a request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "FileScope.h"
#include "LoopbackClient.h"
#include "PeerArguments.h"
#include "UploadPeer.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kUploadReadyLimit = std::chrono::seconds(60);

// The entries of a folder, sorted.
// The entries of `folder`, but for the hidden temporaries through which the
// controller replaces its own documents (".time.json.OBYB27" while the clock
// file is saved), which come and go on their own; an upload's hidden
// temporary (".<name>.upload-XXXXXX") is kept, as a store through the port
// would show.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' && name.find(".upload-") == std::string::npos) continue;
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A peer of the upload port names a destination outside the folders it
// serves: the home's settings (util/system.json) by a target and a name
// that meet without a slash, by a name holding a path, by a climb, by the
// absolute path, and the staging folder. Each is answered "fail" with its
// reason in the error list; util/system.json and the home's top are as they
// were; a legitimate upload into the project's program folder is stored
// after them. Once "util/sys" + "tem.json" wrote the settings.
TEST(HostileUploadEndToEndTest, UploadsReachOnlyTheServedFoldersAndSayWhyTheOthersAreRefused) {
    ControllerRun run("brix-hostile-upload-e2e");
    ASSERT_TRUE(run.waitReady(kUploadReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "upload_port");
    ASSERT_GT(port, 0);
    const std::string settings = brix::test::readText(home + "/util/system.json");
    ASSERT_FALSE(settings.empty());
    const std::vector<std::string> top = entriesOf(home);
    const std::vector<std::string> util = entriesOf(home + "/util");
    const std::string outside = "the destination lies outside the folders uploads are served to";
    struct Case {
        const char* label;
        std::string target;
        std::string fileName;
        std::string reason;
    } const cases[] = {
        {"target and name meet without a slash", "util/sys", "tem.json", outside},
        {"the settings' own folder", "util/", "system.json", outside},
        {"the settings' folder without a slash", "util", "system.json", outside},
        {"a name that holds a path", "project/project_1/", "../../util/system.json", "holds a '/'"},
        {"a climb out of a served folder", "run/dist/../../util/", "system.json", "not a folder inside the home"},
        {"the absolute path", home + "/util/", "system.json", outside},
        {"the home's top", home, "evil.json", outside},
        {"a served folder itself", "", "project", "not a folder inside the home"},
        {"the staging folder", "run/dist/.temp/", "evil.bin", "staging folder"},
        {"a name with a line end", "project/project_1/", "evil\n.json", "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = uploadRefusals(c.reason);
        EXPECT_EQ(peerUpload(port, c.target, c.fileName, "{\"forged\":true}"), "fail");
        EXPECT_TRUE(waitUntil([&] { return uploadRefusals(c.reason) > before; }, std::chrono::seconds(10)))
            << "no refusal saying: " << c.reason;
        EXPECT_EQ(brix::test::readText(home + "/util/system.json"), settings);
        EXPECT_EQ(entriesOf(home), top);
        EXPECT_EQ(entriesOf(home + "/util"), util);
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/run/dist/.temp/evil.bin"));
    // Still serving: a program uploaded into the project's program folder.
    EXPECT_EQ(peerUpload(port, "project/project_1/program/", "after.lua", "print(1)\n"), "done");
    EXPECT_EQ(brix::test::readText(home + "/project/project_1/program/after.lua"), "print(1)\n");
    EXPECT_EQ(run.stop(), 0);
}

// A foreign page's upload is refused unread, and so is what its body
// holds: a body that is itself a whole upload of no origin, which the port
// once read as the next request on the connection and stored. One 403, one
// record naming the origin, no file; the port serves on.
TEST(HostileUploadEndToEndTest, AForeignPagesBodyIsNotServedAsAnUploadOfItsOwn) {
    ControllerRun run("brix-hostile-upload-e2e");
    ASSERT_TRUE(run.waitReady(kUploadReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "upload_port");
    ASSERT_GT(port, 0);
    const std::string program = home + "/project/project_1/program/";
    const std::vector<std::string> programs = entriesOf(program);
    const std::string part = "--b\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n"
                             "project/project_1/program/\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\ncarried.lua\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"unpack\"\r\n\r\nfalse\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n"
                             "print('carried')\r\n--b--\r\n";
    const std::string carried = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                                std::to_string(part.size()) + "\r\n\r\n" + part;
    // What a page of another site can send: a text/plain form body.
    const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://attacker.example\r\n"
                                "Content-Type: text/plain\r\nContent-Length: " +
                                std::to_string(carried.size()) + "\r\n\r\n" + carried;
    const std::string reason = "origin is not one the controller accepts: http://attacker.example";
    const std::size_t before = uploadRefusals(reason);
    const int fd = brix::test::connectClient(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(brix::test::sendAll(fd, request));
    std::string seen;
    EXPECT_TRUE(brix::test::closedWithin(fd, std::chrono::seconds(60), &seen)) << seen;
    ::close(fd);
    EXPECT_EQ(seen.rfind("HTTP/1.1 403", 0), 0u) << seen;
    EXPECT_EQ(seen.find("HTTP/1.1", 1), std::string::npos) << "one answer: " << seen;
    EXPECT_TRUE(waitUntil([&] { return uploadRefusals(reason) > before; }, std::chrono::seconds(10)));
    EXPECT_EQ(entriesOf(program), programs);
    // Still serving a legitimate upload.
    EXPECT_EQ(peerUpload(port, "project/project_1/program/", "after.lua", "print(1)\n"), "done");
    EXPECT_EQ(brix::test::readText(program + "after.lua"), "print(1)\n");
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
