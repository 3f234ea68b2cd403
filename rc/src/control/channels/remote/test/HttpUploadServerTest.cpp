// The upload server against curl on loopback: files and archives land where
// the form says, confined to the home; a file replaces the old one whole; an
// archive replaces the old folder only when it unpacked completely, with
// folder mode 0755 and file mode 0644; a broken or hostile archive leaves
// the destination as it was; a foreign browser origin is refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "TempDir.h"
#include "control/base/FileSystemSync.h"
#include "control/base/StringShellHelpers.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/remote/web/HttpServerPlugin.h"
#include "control/task/TaskRefusal.h"

namespace rc::control {
namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;

// What curl saw: the status code, the body and the headers as sent.
struct UploadReply {
    int status = 0;
    std::string body;
    std::string headers;
};

std::string uploadQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

std::string uploadRunCommand(const std::string& command) {
    std::string out;
    EXPECT_EQ(rc::control::runProgram({"/bin/sh", "-c", command}, out), 0) << command << "\n" << out;
    return out;
}

mode_t uploadModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool uploadExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder other than "." and "..", sorted.
std::vector<std::string> uploadEntries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Writes `archive` with python3's tarfile: `script` reads the archive's
// path as sys.argv[1] and `arguments` after it.
void uploadTarByScript(const std::string& archive, const std::string& script,
                       const std::vector<std::string>& arguments) {
    std::string command = std::string(BRIX_PYTHON3) + " -c " + uploadQuoted(script) + " " + uploadQuoted(archive);
    for (const std::string& a : arguments) command += " " + uploadQuoted(a);
    uploadRunCommand(command + " 2>&1");
}

// A tar archive with one member of that name (names a tar program would
// rewrite, like "../x", are written as they are).
void uploadTarWithMember(const std::string& archive, const std::string& member) {
    uploadTarByScript(archive,
                      "import io,sys,tarfile\n"
                      "t=tarfile.open(sys.argv[1],'w')\n"
                      "i=tarfile.TarInfo(sys.argv[2]); i.size=4\n"
                      "t.addfile(i, io.BytesIO(b'evil')); t.close()\n",
                      {member});
}

// A gzip tar of `count` empty files, each below `depth` one-letter folders of
// its own: a few kilobytes, though the paths of the folders on the way to
// each name add up to about the square of its depth.
void uploadTarOfDeepNames(const std::string& archive, std::size_t count, std::size_t depth) {
    uploadTarByScript(archive,
                      "import sys,tarfile\n"
                      "t=tarfile.open(sys.argv[1],'w:gz')\n"
                      "for i in range(int(sys.argv[2])): t.addfile(tarfile.TarInfo(str(i)+'/d'*int(sys.argv[3])))\n"
                      "t.close()\n",
                      {std::to_string(count), std::to_string(depth)});
}

class HttpUploadServerTest : public ::testing::Test {
protected:
    static constexpr std::size_t kBodyBound = 1 << 20;

    void SetUp() override {
        // The system-wide flush stands still while other processes write;
        // each test sees when it would have come instead.
        s_flushHome = home_.path();
        s_flushes.clear();
        setFileSystemSyncForTest(&recordFlush);
        ASSERT_TRUE(writeText(home_.file("run/dist/index.html"), "ui"));
        ASSERT_TRUE(writeText(outside_.file("keep.txt"), "outside"));
        HttpUploadOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.home = home_.path();
        options.allowedOrigins = {"http://panel.example:8080"};
        // Small, so that a test can pass the body bound in a moment.
        options.maxBodyBytes = kBodyBound;
        server_ = std::make_unique<HttpServerPlugin>(options);
        server_->run();
        ASSERT_TRUE(server_->waitListening(10000));
        ASSERT_NE(server_->port(), 0);
    }

    std::string url(const std::string& path = "/upload") const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }

    // One curl request; `arguments` are curl's own (form fields, headers).
    UploadReply curl(const std::string& arguments, const std::string& path = "/upload") const {
        const std::string headers = scratch_.file("headers.txt");
        const std::string out =
            uploadRunCommand("curl -s -S --max-time 30 -D " + uploadQuoted(headers) + " -o - -w '\\n%{http_code}' " +
                             arguments + " " + uploadQuoted(url(path)) + " 2>&1");
        UploadReply reply;
        const std::size_t cut = out.rfind('\n');
        if (cut == std::string::npos) return reply;
        reply.body = out.substr(0, cut);
        reply.status = std::atoi(out.c_str() + cut + 1);
        reply.headers = readText(headers);
        return reply;
    }

    // A POST of the form; `content` is the uploaded file (its own name
    // `uploadName`), written to the scratch folder first.
    UploadReply post(const std::string& target, const std::string& fileName, const std::string& unpack,
                     const std::string& contentFile, const std::string& extra = "") const {
        std::string form = "-F " + uploadQuoted("file=@" + contentFile) + " --form-string " +
                           uploadQuoted("fileName=" + fileName) + " --form-string " + uploadQuoted("target=" + target);
        if (!unpack.empty()) form += " --form-string " + uploadQuoted("unpack=" + unpack);
        return curl(form + " " + extra);
    }

    std::string scratchFile(const std::string& name, const std::string& text) const {
        EXPECT_TRUE(writeText(scratch_.file(name), text));
        return scratch_.file(name);
    }

    // A gzip tar of folder `tree` below the scratch folder, made by tar.
    std::string tarOf(const std::string& tree, const std::string& name) const {
        const std::string archive = scratch_.file(name);
        uploadRunCommand("tar -czf " + uploadQuoted(archive) + " -C " + uploadQuoted(scratch_.file(tree)) + " . 2>&1");
        return archive;
    }

    void TearDown() override { setFileSystemSyncForTest(nullptr); }

    // The records raised since the last look: none when `why` is null,
    // else one refusal of the upload command that gives `why`.
    static void expectRefusalRecord(const char* why) {
        const std::vector<RCError> raised = test::drainErrors();
        if (why == nullptr) {
            EXPECT_TRUE(raised.empty()) << raised.front().detail;
            return;
        }
        ASSERT_EQ(raised.size(), 1u) << [&] {
            std::string all;
            for (const RCError& e : raised) all += std::string(e.detail) + "\n";
            return all;
        }();
        EXPECT_EQ(raised[0].code, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
        const std::string detail = raised[0].detail;
        EXPECT_EQ(detail.rfind("The upload failed: ", 0), 0u) << detail;
        EXPECT_NE(detail.find(why), std::string::npos) << detail;
        EXPECT_NE(detail.find("(upload)"), std::string::npos) << detail;
    }

    // At each flush, what run/dist/app holds then: its entries.
    static void recordFlush() { s_flushes.push_back(uploadEntries(s_flushHome + "/run/dist/app")); }
    static std::string s_flushHome;
    static std::vector<std::vector<std::string>> s_flushes;

    TempDir home_{"upload_home"};
    TempDir outside_{"upload_outside"};
    TempDir scratch_{"upload_scratch"};
    std::unique_ptr<HttpServerPlugin> server_;
};

TEST_F(HttpUploadServerTest, OptionsAnswersDoneAndEchoesOnlyAnAcceptedOrigin) {
    UploadReply plain = curl("-X OPTIONS");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "done");
    EXPECT_EQ(plain.headers.find("Access-Control-Allow-Origin: *"), std::string::npos) << plain.headers;

    UploadReply listed = curl("-X OPTIONS -H 'Origin: http://panel.example:8080'");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "done");
    EXPECT_NE(listed.headers.find("Access-Control-Allow-Origin: http://panel.example:8080"), std::string::npos)
        << listed.headers;
}

TEST_F(HttpUploadServerTest, AFileIsStoredWholeAtTargetPlusFileName) {
    ASSERT_TRUE(writeText(home_.file("run/dist/config.txt"), "old content"));
    const std::string content = scratchFile("config.txt", std::string(100000, 'n') + "end");
    UploadReply reply = post("run/dist/", "config.txt", "false", content);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/config.txt")), std::string(100000, 'n') + "end");
    EXPECT_EQ(uploadModeOf(home_.file("run/dist/config.txt")), 0644u);
    // The file it was staged in is gone (the staging folder stays, empty).
    EXPECT_EQ(uploadEntries(home_.file("run/dist")),
              (std::vector<std::string>{".temp", "config.txt", "index.html"}));
    EXPECT_EQ(uploadEntries(home_.file("run/dist/.temp")), std::vector<std::string>{});
}

// A target may also name the destination's folder by its absolute path,
// when that lies inside the home: the same file as the relative target.
TEST_F(HttpUploadServerTest, AnAbsoluteTargetInsideTheHomeIsStoredAsTheRelativeOne) {
    const std::string content = scratchFile("abs.txt", "absolute");
    for (const std::string& target : {home_.file("run/dist/"), home_.path() + "/./run/dist/", home_.file("run/dist")}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(::unlink(home_.file("run/dist/abs.txt").c_str()) == 0 || errno == ENOENT, true);
        UploadReply reply = post(target, "abs.txt", "false", content);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "done");
        EXPECT_EQ(readText(home_.file("run/dist/abs.txt")), "absolute");
    }
}

// The target names a folder and the file name a file in it, with or without
// the target's closing slash, in every served folder: the interface's
// content, the projects and the update packages.
TEST_F(HttpUploadServerTest, ATargetNamesTheFolderTheFileNameLandsIn) {
    ASSERT_EQ(::mkdir(home_.file("project").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home_.file("project/p1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home_.file("update").c_str(), 0755), 0);
    const std::string content = scratchFile("in.txt", "in");
    struct Case {
        std::string target;
        std::string written;  // relative to the home
    } const cases[] = {
        {"run/dist", "run/dist/in.txt"},           {"run/dist/", "run/dist/in.txt"},
        {"run/dist//", "run/dist/in.txt"},         {"project/p1", "project/p1/in.txt"},
        {"./project/p1/", "project/p1/in.txt"},    {"project", "project/in.txt"},
        {"update/", "update/in.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        UploadReply reply = post(c.target, "in.txt", "false", content);
        EXPECT_EQ(reply.body, "done");
        EXPECT_EQ(readText(home_.file(c.written)), "in");
        ASSERT_EQ(::unlink(home_.file(c.written).c_str()), 0);
    }
    EXPECT_EQ(uploadEntries(home_.path()), (std::vector<std::string>{"project", "run", "update"}));
}

// Destinations that must be refused, each with the file the upload would
// have written: nothing is created, nothing outside the home changes.
struct UploadTargetCase {
    const char* label;
    std::string target;
    std::string fileName;
};

TEST_F(HttpUploadServerTest, DestinationsOutsideOrTooHighInTheHomeAreRefusedAndTouchNothing) {
    ASSERT_EQ(::symlink(outside_.path().c_str(), home_.file("run/out").c_str()), 0);
    const std::vector<UploadTargetCase> cases = {
        {"parent of the home", "../", "evil.txt"},
        {"dot-dot inside the path", "run/dist/../../", "evil.txt"},
        {"dot-dot as the file name", "run/dist/", ".."},
        {"absolute inside the home, too high", home_.path() + "/", "evil.txt"},
        {"absolute inside the home through a link that leads out", home_.file("run/out/"), "evil.txt"},
        {"absolute inside the home with dot-dot", home_.file("run/dist/../../"), "evil.txt"},
        {"absolute elsewhere", outside_.path() + "/", "evil.txt"},
        {"empty", "", ""},
        {"the home itself", ".", ""},
        {"the home itself with a slash", "./", ""},
        {"a top folder of the home", "", "run"},
        {"a top file of the home", "", "evil.txt"},
        {"through a link that leads out", "run/out/", "evil.txt"},
        {"into a missing folder", "run/missing/", "evil.txt"},
        // Once written: the target and the name were joined without a
        // slash, and a file in a top folder was deep enough.
        {"a file of a top folder, the name finishing the target", "ru", "n/evil.txt"},
        {"a file of a top folder", "run/", "evil.txt"},
        {"a file of a top folder by its absolute path", home_.file("run"), "evil.txt"},
        {"the upload's own staging folder", "run/dist/.temp/", "evil.txt"},
        {"a name holding a path", "run/dist/", "../evil.txt"},
        {"a name holding a line end", "run/dist/", "evil\n.txt"},
        {"a name holding an escape", "run/dist/", "evil\x1b[2J.txt"},
    };
    const std::string content = scratchFile("evil.txt", "evil");
    (void)test::drainErrors();
    for (const UploadTargetCase& c : cases) {
        for (const char* unpack : {"false", "true"}) {
            SCOPED_TRACE(std::string(c.label) + ", unpack " + unpack);
            UploadReply reply = post(c.target, c.fileName, unpack, content);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "fail");
            EXPECT_EQ(uploadEntries(outside_.path()), std::vector<std::string>{"keep.txt"});
            EXPECT_EQ(readText(outside_.file("keep.txt")), "outside");
            EXPECT_EQ(uploadEntries(home_.path()), std::vector<std::string>{"run"});
            EXPECT_EQ(uploadEntries(home_.file("run")), (std::vector<std::string>{"dist", "out"}));
            EXPECT_EQ(readText(home_.file("run/dist/index.html")), "ui");
            EXPECT_EQ(uploadEntries(home_.file("run/dist/.temp")), std::vector<std::string>{});
            EXPECT_LE(uploadEntries(home_.file("run/dist")).size(), 2u) << "index.html and the staging folder";
            // The reply is one word; its reason is the error list's.
            const std::vector<RCError> raised = test::drainErrors();
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_NE(std::string(raised[0].detail).find("The upload failed: "), std::string::npos);
        }
    }
}

std::string HttpUploadServerTest::s_flushHome;
std::vector<std::vector<std::string>> HttpUploadServerTest::s_flushes;

// The unpacked files are flushed to the disk while the old folder still
// stands: a power cut then leaves the old folder or the new one whole.
TEST_F(HttpUploadServerTest, AnArchiveReachesTheDiskBeforeItTakesTheFoldersPlace) {
    ASSERT_TRUE(writeText(home_.file("run/dist/app/stale.txt"), "stale"));
    ASSERT_TRUE(writeText(scratch_.file("tree/index.js"), "js"));
    const UploadReply reply = post("run/dist/", "app", "true", tarOf("tree", "app.tar.gz"));
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/app/index.js")), "js");
    ASSERT_FALSE(s_flushes.empty()) << "no flush before the unpacked folder took its place";
    EXPECT_EQ(s_flushes.front(), (std::vector<std::string>{"stale.txt"})) << "the flush came after the swap";
}

TEST_F(HttpUploadServerTest, AnArchiveReplacesTheFolderWithFixedModes) {
    ASSERT_TRUE(writeText(home_.file("run/dist/app/stale.txt"), "stale"));
    ASSERT_TRUE(writeText(scratch_.file("tree/index.js"), "js"));
    ASSERT_TRUE(writeText(scratch_.file("tree/assets/logo.svg"), "svg"));
    ASSERT_EQ(::chmod(scratch_.file("tree/assets").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(scratch_.file("tree/index.js").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(scratch_.file("tree/assets/logo.svg").c_str(), 0600), 0);
    const std::string archive = tarOf("tree", "app.tar.gz");

    // A missing "unpack" field unpacks, as "true" does.
    UploadReply reply = post("run/dist/", "app", "", archive);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
    EXPECT_FALSE(uploadExists(home_.file("run/dist/app/stale.txt")));
    EXPECT_EQ(readText(home_.file("run/dist/app/index.js")), "js");
    EXPECT_EQ(readText(home_.file("run/dist/app/assets/logo.svg")), "svg");
    EXPECT_EQ(uploadModeOf(home_.file("run/dist/app")), 0755u);
    EXPECT_EQ(uploadModeOf(home_.file("run/dist/app/assets")), 0755u);
    EXPECT_EQ(uploadModeOf(home_.file("run/dist/app/index.js")), 0644u);
    EXPECT_EQ(uploadModeOf(home_.file("run/dist/app/assets/logo.svg")), 0644u);
    // No fresh or old folder is left beside it, and the staged archive is gone.
    EXPECT_EQ(uploadEntries(home_.file("run/dist")), (std::vector<std::string>{".temp", "app", "index.html"}));
    EXPECT_TRUE(uploadEntries(home_.file("run/dist/.temp")).empty());

    // A destination that did not exist yet is created.
    reply = post("run/dist/", "fresh", "true", archive);
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/fresh/index.js")), "js");
}

// Archives that must not change the destination; the reply has room for
// "fail" only, so the reason goes to the log.
struct UploadBrokenArchiveCase {
    const char* label;
    std::string archive;
    std::string reason;
};

TEST_F(HttpUploadServerTest, ABrokenOrHostileArchiveLeavesTheFolderUnchanged) {
    ASSERT_TRUE(writeText(home_.file("run/dist/app/keep.txt"), "kept"));
    // Bytes that do not compress, so that a cut archive ends inside them.
    std::string noise(20000, '\0');
    std::uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    ASSERT_TRUE(writeText(scratch_.file("tree/a.bin"), noise));
    const std::string whole = readText(tarOf("tree", "whole.tar.gz"));
    ASSERT_GT(whole.size(), 15000u);
    const std::string cut = scratchFile("cut.tar.gz", whole.substr(0, whole.size() / 2));
    const std::string parent = scratch_.file("parent.tar");
    uploadTarWithMember(parent, "../escaped.txt");
    const std::string absolute = scratch_.file("absolute.tar");
    uploadTarWithMember(absolute, outside_.file("absolute.txt"));
    // A few bytes whose one (sparse) file is larger than the whole file
    // system: it could only fill it.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(home_.path().c_str(), &fs), 0);
    const std::string bomb = scratchFile("bomb/huge", "");
    ASSERT_EQ(::truncate(bomb.c_str(), static_cast<off_t>(fs.f_blocks * fs.f_frsize)), 0);
    const std::string bombArchive = scratch_.file("bomb.tar.gz");
    uploadRunCommand("tar --sparse -czf " + uploadQuoted(bombArchive) + " -C " + uploadQuoted(scratch_.file("bomb")) +
                     " huge 2>&1");
    // Names of n parts, the folders on the way to each taking paths of at
    // least 2, 4, ... 2n bytes: past 64 MiB in all, far below the body bound.
    // Each whole path stays within what the system takes (a longer one is
    // refused for that before the names add up): the home, the unpack
    // folder beside the target (less than 80 bytes) and the name.
    const std::size_t kDepth = (PATH_MAX - 1 - home_.path().size() - 80) / 2;
    const std::string deepNames = scratch_.file("deep.tar.gz");
    uploadTarOfDeepNames(deepNames, (std::size_t{64} << 20) / (kDepth * (kDepth + 1)) + 1, kDepth - 1);
    ASSERT_LT(readText(deepNames).size(), kBodyBound);
    const std::vector<UploadBrokenArchiveCase> cases = {
        {"not an archive", scratchFile("text.tar", "this is not a tar archive at all"), "not a readable archive"},
        {"a file larger than the file system", bombArchive,
         "the archive's files are larger than the room on the file system"},
        {"names that take more to check than the unpacker may hold", deepNames,
         "the archive's names and link targets take more than 64 MiB to check"},
        {"cut short", cut, "not a readable archive"},
        {"a member above the folder", parent, "the archive's member \"../escaped.txt\" has \"..\" in its name"},
        {"an absolute member", absolute,
         "the archive's member \"" + outside_.file("absolute.txt") + "\" has an absolute name"},
    };
    (void)test::drainErrors();
    for (const UploadBrokenArchiveCase& c : cases) {
        SCOPED_TRACE(c.label);
        UploadReply reply = post("run/dist/", "app", "true", c.archive);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "fail");
        // The reply has room for "fail" only: the reason is the error list's.
        const std::vector<RCError> raised = test::drainErrors();
        ASSERT_EQ(raised.size(), 1u) << [&] {
            std::string all;
            for (const RCError& e : raised) all += std::string(e.detail) + "\n";
            return all;
        }();
        EXPECT_EQ(raised[0].code, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
        EXPECT_EQ(std::string(raised[0].detail), "The upload failed: " + c.reason + " (upload)");
        EXPECT_EQ(uploadEntries(home_.file("run/dist/app")), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(readText(home_.file("run/dist/app/keep.txt")), "kept");
        EXPECT_EQ(uploadEntries(home_.file("run/dist")), (std::vector<std::string>{".temp", "app", "index.html"}));
        EXPECT_TRUE(uploadEntries(home_.file("run/dist/.temp")).empty());
        EXPECT_FALSE(uploadExists(home_.file("run/escaped.txt")));
        EXPECT_EQ(uploadEntries(outside_.path()), std::vector<std::string>{"keep.txt"});
    }
}

// Browser origins: the page's own host and the listed origin are served, any
// other is refused before anything is written.
struct UploadOriginCase {
    const char* label;
    std::string origin;
    bool served;
};

TEST_F(HttpUploadServerTest, AForeignOriginIsRefused) {
    const std::vector<UploadOriginCase> cases = {
        {"the page's own host", "http://127.0.0.1:7000", true},
        {"a listed origin", "http://panel.example:8080", true},
        {"a foreign site", "http://attacker.example", false},
        {"a foreign site naming the host as a sub-domain", "http://127.0.0.1.attacker.example", false},
        {"an opaque origin", "null", false},
    };
    const std::string content = scratchFile("o.txt", "from a page");
    (void)test::drainErrors();
    for (const UploadOriginCase& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(home_.file("run/dist/o.txt").c_str());
        const std::string originHeader = "-H " + uploadQuoted("Origin: " + c.origin);
        // The refusal's reason names the origin, for the user to see whose
        // page it was.
        const std::string why = "the page's origin is not one the controller accepts: " + c.origin;
        UploadReply reply = post("run/dist/", "o.txt", "false", content, originHeader);
        EXPECT_EQ(reply.status, c.served ? 200 : 403);
        EXPECT_EQ(reply.body, c.served ? "done" : "fail");
        EXPECT_EQ(uploadExists(home_.file("run/dist/o.txt")), c.served);
        EXPECT_EQ(reply.headers.find("Access-Control-Allow-Origin: " + c.origin) != std::string::npos, c.served)
            << reply.headers;
        EXPECT_EQ(reply.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
        expectRefusalRecord(c.served ? nullptr : why.c_str());
        // The page's preflight is refused alike.
        UploadReply preflight = curl("-X OPTIONS " + originHeader);
        EXPECT_EQ(preflight.status, c.served ? 200 : 403);
        EXPECT_EQ(preflight.body, c.served ? "done" : "fail");
        expectRefusalRecord(c.served ? nullptr : why.c_str());
    }
}

// A foreign origin's body is never read, not even as the requests that
// follow on its connection: one whose body is a whole upload of no origin
// gets its one refusal, and the upload inside is not served.
TEST_F(HttpUploadServerTest, AForeignOriginsBodyIsNotServedAsARequestOfItsOwn) {
    const std::string part = "--xyz\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\nrun/dist/\r\n"
                             "--xyz\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\ninner.txt\r\n"
                             "--xyz\r\nContent-Disposition: form-data; name=\"unpack\"\r\n\r\nfalse\r\n"
                             "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n"
                             "inner\r\n--xyz--\r\n";
    const std::string inner = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: " +
                              std::to_string(part.size()) + "\r\n\r\n" + part;
    const std::string outer = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://attacker.example\r\n"
                              "Content-Type: text/plain\r\nContent-Length: " +
                              std::to_string(inner.size()) + "\r\n\r\n" + inner;
    (void)test::drainErrors();
    const int fd = brix::test::connectClient(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(brix::test::sendAll(fd, outer));
    std::string seen;
    EXPECT_TRUE(brix::test::closedWithin(fd, std::chrono::milliseconds(10000), &seen)) << seen;
    ::close(fd);
    EXPECT_EQ(seen.rfind("HTTP/1.1 403", 0), 0u) << seen;
    EXPECT_EQ(seen.find("HTTP/1.1", 1), std::string::npos) << "one answer: " << seen;
    EXPECT_FALSE(uploadExists(home_.file("run/dist/inner.txt")));
    expectRefusalRecord("the page's origin is not one the controller accepts: http://attacker.example");
    // The port still serves.
    EXPECT_EQ(post("run/dist/", "after.txt", "false", scratchFile("after.txt", "after")).body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/after.txt")), "after");
}

// A body over the bound is refused however it is framed: announced by its
// length (the library answers 413 unread) or sent in chunks, which the
// library would read to any length. Nothing is stored, no staged file
// stays, and the next upload is served.
TEST_F(HttpUploadServerTest, ABodyOverTheBoundIsRefusedAlsoInChunks) {
    const std::string big = scratchFile("big.bin", std::string(3 * kBodyBound, 'b'));
    const struct {
        const char* label;
        const char* framing;
        int status;
        const char* why;  // in the refusal's record
    } cases[] = {
        {"announced length", "", 413, "the request's body passes its bound of 1048576 bytes"},
        {"chunked", "-H 'Transfer-Encoding: chunked'", 400, "the request's body passes its bound of 1048576 bytes"},
    };
    (void)test::drainErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The answer comes before the rest of the body is read, and the
        // close then resets the connection: curl reports the status and
        // fails on the reset.
        std::string out;
        rc::control::runProgram({"/bin/sh", "-c",
                                 "curl -s -o /dev/null -w '%{http_code}' -F " + uploadQuoted("file=@" + big) +
                                     " --form-string fileName=big.bin --form-string target=run/dist/"
                                     " --form-string unpack=false " +
                                     c.framing + " " + uploadQuoted(url())},
                                out);
        EXPECT_EQ(std::atoi(out.c_str()), c.status) << out;
        EXPECT_FALSE(uploadExists(home_.file("run/dist/big.bin")));
        EXPECT_EQ(uploadEntries(home_.file("run/dist/.temp")), std::vector<std::string>{});
        expectRefusalRecord(c.why);
    }
    const std::string small = scratchFile("small.txt", "small");
    UploadReply next = post("run/dist/", "small.txt", "false", small, "-H 'Transfer-Encoding: chunked'");
    EXPECT_EQ(next.body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/small.txt")), "small");
}

// The library bounds each header line but not their number: a head of many
// lines is refused once it passes 64 KiB, before it is all held; a head of
// an ordinary browser's size is served.
TEST_F(HttpUploadServerTest, AHeadOfManyHeadersIsRefused) {
    const struct {
        int lines;
        int status;
    } cases[] = {{20, 200}, {200, 400}};
    (void)test::drainErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string headers;
        for (int i = 0; i < c.lines; ++i) headers += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\n";
        const std::string file = scratchFile("headers.in", headers);
        const UploadReply reply = curl("-X OPTIONS -H @" + uploadQuoted(file));
        EXPECT_EQ(reply.status, c.status);
        expectRefusalRecord(c.status == 200 ? nullptr : "the request's head passes its bound of 64 KiB");
    }
    EXPECT_EQ(curl("-X OPTIONS").body, "done");
}

TEST_F(HttpUploadServerTest, OtherPathsAreNotServed) {
    (void)test::drainErrors();
    const int other = curl("-d x", "/other").status;
    EXPECT_TRUE(other == 404 || other == 400) << other;
    expectRefusalRecord(other == 404 ? "not POST /other" : "the request is malformed");
    EXPECT_EQ(curl("", "/upload").status, 404);  // GET
    expectRefusalRecord("not GET /upload");
}

}  // namespace
}  // namespace rc::control
