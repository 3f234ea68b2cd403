// The file, clock, register and safety-document tasks as a front end sends
// them, on a fresh temporary home: every path a client names is confined to
// the home, a default-safety read leaves the live safety parameters as they
// were, a register write of an unknown kind is refused, a mounting without a
// base frame fails, and the documents are loaded again only by start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/filesystem/WifiConfig.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/InitFileSystemTask.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/SystemFileTasks.h"
#include "control/task/manage/test/ManageTestSupport.h"

namespace rc::control {
namespace {

// Sits above the low 16 bits, so OR-ing in a record number below 65536 just adds the two: 65536 |
// 2822 is 68358. The drained codes are compared in this combined form.
constexpr std::uint32_t kDocTasksCategory1 = 1u << 16;

// gtest builds a new fixture object for each test, so each one gets its own two folders. The
// FileSystem singleton outlives them, which is why its parent path is saved and put back here, and
// why tests that change settings restore them themselves.
class SystemFileTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        TaskBeanFactory::init();
        // Has to be read before setParentPath below, or TearDown would restore the temporary
        // folder instead of the real home.
        savedHome = FileSystem::getInstance()->getParentPath();
        home = std::make_unique<brix::test::TempDir>("doctasks");
        // Holds a file that really exists, so a refused path into this folder is refused for where
        // it lies and not because nothing is there.
        outside = std::make_unique<brix::test::TempDir>("doctasks_out");
        // 1536 is a multiple of a power of two, so its size in MiB is an exact binary fraction and
        // prints as a short decimal that can be compared as text.
        brix::test::writeText(home->file("a.txt"), std::string(1536, 'x'));
        // Written without a final line feed on purpose: the load test expects the reply to end
        // with one all the same.
        brix::test::writeText(home->file("lines.txt"), "one\ntwo");
        brix::test::writeText(home->file("sub/b.txt"), "b");
        brix::test::writeText(outside->file("secret.txt"), "secret");
        ::symlink(outside->path().c_str(), home->file("out").c_str());
        // A sibling folder whose name starts with the home's name.
        brix::test::writeText(home->path() + "2/a.txt", "sibling");
        FileSystem::getInstance()->setParentPath(home->path());
        // Discards the codes that earlier work left behind. The tests compare the drained list
        // with an exact vector, so one stale code would fail them.
        manage_test::drainedCodes();
    }
    void TearDown() override {
        // Done in the body of TearDown because the TempDir members are destroyed only afterwards;
        // the singleton is thus off the folder before it goes.
        FileSystem::getInstance()->setParentPath(savedHome);
        // The sibling folder lies beside the home and not in it, so it is removed by hand. The
        // file goes first because rmdir takes only an empty directory.
        std::remove((home->path() + "2/a.txt").c_str());
        ::rmdir((home->path() + "2").c_str());
        manage_test::drainedCodes();
    }
    // Runs a request on the test's own thread and returns the finished task for inspection. A
    // missing name is reported with EXPECT, because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        // For getFileRoot with the request {} this gives {"task":"getFileRoot","id":7,"req":{}}.
        // The id 7 must match the one written in ok() and failed().
        task->fromString(R"({"task":")" + name + R"(","id":7,"req":)" + req + "}");
        // checkValid is not called first, so the outcomes seen through this helper are those of
        // run() alone. Tests that care about admission call checkValid themselves.
        task->run(nullptr);
        return task;
    }
    // The path is pasted in without JSON escaping, so it may not hold a quote, a backslash or a
    // control character.
    std::string pathReq(const std::string& path) const { return R"({"path":")" + path + R"("})"; }
    // Builds the whole expected reply, so the comparison also fixes the order of the fields. The
    // extra part must bring its own leading comma: ,"exist":true for isFileExist gives
    // {"id":7,"task":"isFileExist","res":{"success":true,"error":"","exist":true}}.
    std::string ok(const char* name, const std::string& extra) const {
        return std::string(R"({"id":7,"task":")") + name + R"(","res":{"success":true,"error":"")" + extra + "}}";
    }
    // Same layout as ok(), with the error text placed before the extra fields. A refused task
    // still sends its data fields, with empty or zero values, so callers pass those in extra.
    std::string failed(const char* name, const std::string& extra, const std::string& error = "") const {
        return std::string(R"({"id":7,"task":")") + name + R"(","res":{"success":false,"error":")" + error + "\"" +
               extra + "}}";
    }
    std::string savedHome;
    std::unique_ptr<brix::test::TempDir> home;
    std::unique_ptr<brix::test::TempDir> outside;
};

// Pins each request name to its type numbers: main type 5 for all of them, and a subtype of its
// own. A change to either number shows up here.
TEST_F(SystemFileTasksTest, NamesAndTypes) {
    struct DocTaskName {
        const char* name;
        int sub;
    };
    const DocTaskName cases[] = {
        {"getFileRoot", 24}, {"deleteFile", 66},   {"loadFile", 70},          {"isFileExist", 71},
        {"getFileStat", 101}, {"getSafety", 53},   {"getSafety5in1", 90},     {"getDefaultSafety", 100},
        {"getDefaultSafety5in1", 99}, {"setDateTime", 15}, {"setRegister", 61}, {"getSystem", 9},
        {"setLaunguage", 11}, {"changeIP", 13}, {"changeWifi", 12}, {"getNetByName", 14},
    };
    for (const DocTaskName& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        // ASSERT leaves the test at the first unknown name, since the lines below would
        // dereference a null task.
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), 5);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        // A copy must report the same subtype as the task it was made from.
        EXPECT_EQ(task->copy()->getSubtaskType(), c.sub);
    }
}

TEST_F(SystemFileTasksTest, FileRootIsTheHome) {
    const auto task = submit("getFileRoot", "{}");
    EXPECT_EQ(task->toString(), ok("getFileRoot", R"(,"root":")" + home->path() + "\""));
}

// Each path is tried with every single-path task: a path outside the home
// is never read, examined or removed, and each task refuses it.
TEST_F(SystemFileTasksTest, PathsAreConfinedToTheHome) {
    struct DocPathCase {
        const char* what;
        std::string path;
        bool inside;
    };
    const std::string h = home->path();
    // Most of the refused rows name a file that exists, so only the location can be the reason.
    // For the row with "..", an outside folder /tmp/o gives the home's path plus /../o/secret.txt,
    // which reaches the file when both folders share a parent. The sibling row starts with the
    // home's own text, so a plain prefix comparison without the separator would let it in.
    const DocPathCase cases[] = {
        {"a file of the home", h + "/a.txt", true},
        {"a file of a sub-folder", h + "/sub/b.txt", true},
        {"a redundant slash and dot", h + "//sub/./b.txt", true},
        {"a relative path", "a.txt", false},
        {"an empty path", "", false},
        {"a path out through ..", h + "/../" + outside->path().substr(outside->path().rfind('/') + 1) + "/secret.txt",
         false},
        {"a path through a link that leads out", h + "/out/secret.txt", false},
        {"an absolute path outside", outside->file("secret.txt"), false},
        {"a sibling folder sharing the prefix", h + "2/a.txt", false},
    };
    for (const DocPathCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with an empty list, so the exact comparisons below count only this row's
        // codes.
        manage_test::drainedCodes();
        const auto exist = submit("isFileExist", pathReq(c.path));
        EXPECT_EQ(exist->getTaskState(), c.inside ? Task::Finished : Task::Error);
        // Outside the home the answer is an error and not a plain "false", although some of these
        // files do exist; the reply gives nothing away about them.
        EXPECT_EQ(exist->toString(), c.inside ? ok("isFileExist", R"(,"exist":true)")
                                              : failed("isFileExist", R"(,"exist":false)", "path outside the home"));
        const auto load = submit("loadFile", pathReq(c.path));
        EXPECT_EQ(load->getTaskState(), c.inside ? Task::Finished : Task::Error);
        if (!c.inside) {
            EXPECT_EQ(load->toString(), failed("loadFile", R"(,"data":"")", "path outside the home"));
            // The isFileExist call above ran after the last drain, so this exact list also shows
            // that its refusal raises no code; only the load does.
            EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 2822});
        }
        const auto stat = submit("getFileStat", pathReq(c.path));
        EXPECT_EQ(stat->getTaskState(), c.inside ? Task::Finished : Task::Error);
        // Files of the home are not deleted here: sub/b.txt serves two rows, and a.txt is looked
        // for again after the loop.
        if (c.inside) continue;
        EXPECT_EQ(stat->toString(), failed("getFileStat", R"(,"size":0,"mtime":0,"ctime":0)", "path outside the home"));
        const auto del = submit("deleteFile", pathReq(c.path));
        EXPECT_EQ(del->getTaskState(), Task::Error);
        EXPECT_EQ(del->toString(), failed("deleteFile", "", "path outside the home"));
        // The getFileStat refusal falls between the two drains, so a list with only the delete
        // code shows that it too raises none.
        EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 2820});
    }
    // An error reply alone would not prove that nothing was removed, so the files themselves are
    // checked after all the refusals.
    EXPECT_TRUE(manage_test::pathExists(outside->file("secret.txt")));
    EXPECT_TRUE(manage_test::pathExists(h + "2/a.txt"));
    // The home itself is no file to delete.
    EXPECT_EQ(submit("deleteFile", pathReq(h))->getTaskState(), Task::Error);
    EXPECT_TRUE(manage_test::pathExists(h + "/a.txt"));
}

TEST_F(SystemFileTasksTest, FileTasksInsideTheHome) {
    const std::string h = home->path();
    ::utimbuf times{1600000000, 1700000000};
    // The access time is set to a different value from the modification time, so a reply that
    // mixed the two up would not match 1700000000.
    ASSERT_EQ(::utime((h + "/a.txt").c_str(), &times), 0);
    struct stat st {};
    // The change time cannot be set by a program; the kernel stamps it, and the utime call above
    // moves it. It is therefore read after that call and used as the expected value.
    ASSERT_EQ(::stat((h + "/a.txt").c_str(), &st), 0);

    // 1536 bytes are 1536 / 1024 / 1024 MiB.
    const auto stat = submit("getFileStat", pathReq(h + "/a.txt"));
    EXPECT_EQ(stat->toString(), ok("getFileStat", R"(,"size":0.00146484375,"mtime":1700000000,"ctime":)" +
                                                      std::to_string(static_cast<long long>(st.st_ctime))));
    // A missing file has no status: no success with zeros.
    const auto missing = submit("getFileStat", pathReq(h + "/none.txt"));
    EXPECT_EQ(missing->toString(), failed("getFileStat", R"(,"size":0,"mtime":0,"ctime":0)", "No such file or directory"));

    // Every line, the last one too, ends with a line feed.
    EXPECT_EQ(submit("loadFile", pathReq(h + "/lines.txt"))->toString(),
              ok("loadFile", R"(,"data":"one\ntwo\n")"));
    // Each failure says why: a missing file, and a folder, which opens as a
    // stream that reads nothing and so must not load as an empty file.
    const auto loadMissing = submit("loadFile", pathReq(h + "/none.txt"));
    // The reason is the system's own text for the failure, while the data field stays present and
    // empty.
    EXPECT_EQ(loadMissing->toString(), failed("loadFile", R"(,"data":"")", "No such file or directory"));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 2822});
    const auto loadFolder = submit("loadFile", pathReq(h + "/sub"));
    EXPECT_EQ(loadFolder->toString(), failed("loadFile", R"(,"data":"")", "Is a directory"));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 2822});
    // A FIFO is refused at once: waiting for its writer would hold every
    // later file task.
    ASSERT_EQ(::mkfifo((h + "/fifo").c_str(), 0600), 0);
    // The task runs on this thread, so a load that waited for a writer would hang the test here
    // instead of failing it.
    EXPECT_EQ(submit("loadFile", pathReq(h + "/fifo"))->toString(),
              failed("loadFile", R"(,"data":"")", "is not a regular file"));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 2822});
    // Zero bytes come back as JSON writes them, the text after them too.
    brix::test::writeText(h + "/zero.bin", std::string("a\0b\0", 4));
    // The file holds four bytes, and the load adds a line feed: a, zero, b, zero, line feed. Text
    // cut at the first zero byte would give only "a".
    EXPECT_EQ(submit("loadFile", pathReq(h + "/zero.bin"))->toString(),
              ok("loadFile", R"(,"data":"a\u0000b\u0000\n")"));

    // A folder counts as existing, although loadFile refuses to read the same path.
    EXPECT_EQ(submit("isFileExist", pathReq(h + "/sub"))->toString(), ok("isFileExist", R"(,"exist":true)"));
    // Absence inside the home is a successful answer of "false". Only a path outside the home
    // turns this request into an error.
    EXPECT_EQ(submit("isFileExist", pathReq(h + "/none"))->toString(), ok("isFileExist", R"(,"exist":false)"));

    EXPECT_EQ(submit("deleteFile", pathReq(h + "/sub/b.txt"))->getTaskState(), Task::Finished);
    EXPECT_FALSE(manage_test::pathExists(h + "/sub/b.txt"));
    EXPECT_EQ(submit("deleteFile", pathReq(h + "/sub/b.txt"))->toString(),
              failed("deleteFile", "", "No such file or directory"));
    // Covers everything since the FIFO was refused. One single code means that the good load, both
    // existence checks and the first delete raised nothing, and that only the repeated delete did.
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 2820});
}

// A server bounds what a page may leave unread and refuses a larger reply
// without building it when the task tells its length before: that length
// must be the reply's, whatever the file holds (every byte value, the ones
// JSON escapes in two or six characters), and a failed load's too.
TEST_F(SystemFileTasksTest, ALoadedFilesReplyLengthIsKnownBeforeItIsBuilt) {
    const std::string h = home->path();
    std::string everyByte;
    // The counter is an int because a char cannot hold 256, so the loop could not end on this
    // condition with one.
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    struct Case {
        const char* file;
        std::string content;  // nothing written when empty
    };
    // The rows aim at different escape lengths. In escapes.txt 1000 quotes and 1000 backslashes
    // take two characters each and 1000 bytes of value 1 take six, so 3000 bytes grow to 10000
    // characters before the added line feed. The missing file covers the reply of a failed load.
    const Case cases[] = {
        {"every.bin", everyByte + everyByte},
        {"escapes.txt", std::string(1000, '"') + std::string(1000, '\\') + std::string(1000, '\x01')},
        {"plain.txt", "one line"},
        {"missing.txt", ""},
    };
    for (const Case& c : cases) {
        // The missing row writes nothing, so its load really fails. The braces keep the ASSERT
        // macro's own if and else apart from this one.
        if (!c.content.empty()) { ASSERT_TRUE(brix::test::writeText(h + "/" + c.file, c.content)); }
        const auto load = submit("loadFile", pathReq(h + "/" + c.file));
        // Asked before toString() is called, so the figure cannot come from a reply that has
        // already been built.
        const std::size_t told = load->replyBytesAtLeast();
        // The method's name promises only a lower bound, but for a loaded file the test demands
        // the exact length.
        EXPECT_EQ(told, load->toString().size()) << c.file;
    }
    // Throws away the code that the missing file's load raised, which is not what this test
    // checks.
    manage_test::drainedCodes();
}

TEST_F(SystemFileTasksTest, SystemReplyCarriesNoPassphrase) {
    const std::shared_ptr<SystemSetting> settings = FileSystem::getInstance()->getSystemSetting();
    ASSERT_TRUE(settings);
    // A full copy, because the settings object is shared by the whole process and must get its old
    // record back.
    const ConfiWifi saved = settings->getWifiConfig();
    ConfiWifi wifi = saved;
    wifi.name = "cell-ap";
    wifi.password = "doctasks-pass-9";
    settings->setWifiConfig(wifi);
    const std::string reply = submit("getSystem", "{}")->toString();
    // Restored as soon as the reply is in hand; the checks below need only the text.
    settings->setWifiConfig(saved);
    EXPECT_EQ(reply.find("doctasks-pass-9"), std::string::npos);
    // The key is searched for as well as the value, so an empty or masked password field would
    // also fail.
    EXPECT_EQ(reply.find("\"password\""), std::string::npos);
    // Shows that the WiFi record is in the reply with the new name, so the passphrase is not
    // absent merely because the whole section is.
    EXPECT_NE(reply.find("\"wifi\":{\"name\":\"cell-ap\""), std::string::npos) << reply;
    // rfind with position 0 can match only at the start, so a result of 0 means the reply begins
    // with this text.
    EXPECT_EQ(reply.rfind(R"({"id":7,"task":"getSystem","res":{"success":true,"error":"","system":{)", 0), 0u);
}

TEST_F(SystemFileTasksTest, LanguageSwitch) {
    const std::shared_ptr<SystemSetting> settings = FileSystem::getInstance()->getSystemSetting();
    ASSERT_TRUE(settings);
    const std::string savedLanguage = settings->getLaunguage();
    // Lies under the temporary home, so the language is found only through the parent path that
    // SetUp has set. It translates a single text, which is the one looked up after every row.
    brix::test::writeText(home->file("run/dist/globalization/xx.launguage"), R"({"Load file error":"LFE-xx"})");
    struct LanguageCase {
        const char* what;
        const char* language;
        bool done;
        const char* stored;      // the settings' language afterwards
        const char* translated;  // what "Load file error" reads afterwards
    };
    // The rows depend on their order, as each starts from the language and table the previous one
    // left. The first loads "xx", and the refused rows must leave it in force. "zz" is then stored
    // although the table still holds the "xx" text, and "en" finally gives the untranslated text
    // back. The long name is 26 letters and 7 digits, 33 bytes.
    const LanguageCase cases[] = {
        {"a language with a file", "xx", true, "xx", "LFE-xx"},
        {"a path as language", "../xx", false, "xx", "LFE-xx"},
        {"the parent", "..", false, "xx", "LFE-xx"},
        {"the folder itself", ".", false, "xx", "LFE-xx"},
        {"an empty name", "", false, "xx", "LFE-xx"},
        {"a name of 33 bytes", "abcdefghijklmnopqrstuvwxyz0123456", false, "xx", "LFE-xx"},
        {"a language without a file keeps the table", "zz", true, "zz", "LFE-xx"},
        {"English empties the table", "en", true, "en", "Load file error"},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto task = submit("setLaunguage", std::string(R"({"launguage":")") + c.language + "\"}");
        EXPECT_EQ(task->getTaskState(), c.done ? Task::Finished : Task::Error);
        EXPECT_EQ(settings->getLaunguage(), c.stored);
        EXPECT_EQ(Globalization::T("Load file error"), c.translated);
    }
    // The translation table is global and would otherwise carry over into later tests, as would
    // the stored language.
    Globalization::clearLanguageMap();
    settings->setLaunguage(savedLanguage);
}

TEST_F(SystemFileTasksTest, WifiNameAndPassphrase) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting();
    const std::shared_ptr<WifiConfig> access = fs->getWifiConfig();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(access);
    const ConfiWifi saved = settings->getWifiConfig();
    struct WifiCase {
        const char* what;
        std::string name;
        std::string password;
        bool admitted;
    };
    // The rows mark both edges of each length: a name of 1 to 32 bytes and a passphrase of 8 to
    // 63. Just beyond them, 0 and 33 as well as 7 and 64 are refused, and control bytes are
    // refused at any length.
    const WifiCase cases[] = {
        {"a plain name and passphrase", "cell-7", "doctasks-wpa-41", true},
        {"a line feed in the name would add a setting", "cell\nchannel=13", "doctasks-wpa-42", false},
        {"a carriage return in the passphrase", "cell-8", "doctasks\rwpa", false},
        {"a DEL byte", "cell\x7f", "doctasks-wpa-43", false},
        {"the shortest name and passphrase", "c", "12345678", true},
        {"the longest name and passphrase", std::string(32, 'c'), std::string(63, 'p'), true},
        {"an empty name", "", "doctasks-wpa-44", false},
        {"a name one byte too long", std::string(33, 'c'), "doctasks-wpa-45", false},
        {"a passphrase one byte too short", "cell-9", "1234567", false},
        {"a passphrase one byte too long", "cell-10", std::string(64, 'p'), false},
        {"a passphrase past what wifi.config is read back to", "cell-11", std::string(70000, 'p'), false},
    };
    for (const WifiCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand and not through submit(), which would run the task before checkValid could
        // be asked.
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("changeWifi");
        ASSERT_TRUE(task);
        auto wifi = std::static_pointer_cast<ChangeWifiTask>(task);
        task->fromString(R"({"task":"changeWifi","id":7,"req":{"name":"n","password":"p"}})");
        // The fields are overwritten after parsing, so control bytes and very long values reach
        // checkValid without having to pass through JSON text first.
        wifi->name = c.name;
        wifi->password = c.password;
        EXPECT_EQ(task->checkValid(), c.admitted);
        if (!c.admitted) continue;
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(settings->getWifiConfig().name, c.name);
        EXPECT_EQ(settings->getWifiConfig().password, c.password);
        // The change must reach two places: the system settings above and the text of the access
        // point's configuration here.
        EXPECT_NE(access->text().find(c.name), std::string::npos);
        EXPECT_NE(access->text().find(c.password), std::string::npos);
        // The passphrase may be stored, but neither the task's description nor its reply may show
        // it.
        EXPECT_EQ(task->getDescribe().find(c.password), std::string::npos);
        EXPECT_EQ(task->toString().find(c.password), std::string::npos);
        // The network list ends with the new WiFi name, never its passphrase.
        const std::string list = submit("getNetByName", "{}")->toString();
        // The leading comma requires another entry before this one, and the closing brackets
        // require this one to be the last.
        EXPECT_NE(list.find(",{\"name\":\"" + c.name + "\"}]}}"), std::string::npos) << list;
        EXPECT_EQ(list.find(c.password), std::string::npos);
    }
    // An admitted row changes both the settings and the access point's configuration, so both are
    // put back.
    settings->setWifiConfig(saved);
    access->setWifiName(saved);
}

// On the system settings' LAN record (no hardware description here): a
// request with a malformed address stores nothing; a valid one is stored.
TEST_F(SystemFileTasksTest, AddressRequests) {
    const std::shared_ptr<SystemSetting> settings = FileSystem::getInstance()->getSystemSetting();
    ASSERT_TRUE(settings);
    const NetIP saved = settings->getNetIP();
    struct AddressCase {
        const char* what;
        const char* req;
        bool stored;
    };
    const AddressCase cases[] = {
        {"a static address", R"({"name":"LAN1","ip":"10.1.2.3","mask":"255.255.0.0","gateway":"10.1.0.1"})", true},
        {"an address with a shell word", R"({"name":"LAN1","ip":"10.1.2.3;reboot","mask":"255.0.0.0","gateway":"10.0.0.1"})",
         false},
        {"a mask out of range", R"({"name":"LAN1","ip":"10.1.2.3","mask":"255.256.0.0","gateway":"10.0.0.1"})", false},
        {"an empty gateway", R"({"name":"LAN1","ip":"10.1.2.3","mask":"255.0.0.0","gateway":""})", false},
        {"DHCP ignores the address fields", R"({"name":"LAN1","dhcp":true,"ip":"x","mask":"y","gateway":"z"})", true},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same known record, so "nothing stored" can be told from a value
        // left by the row before. Copying the saved record first keeps its remaining fields.
        NetIP before = saved;
        before.ip = "192.0.2.9";
        before.mask = "255.255.255.0";
        before.gateway = "192.0.2.1";
        before.dhcp = false;
        settings->setNetIPConfig(before);
        const auto task = submit("changeIP", c.req);
        const NetIP after = settings->getNetIP();
        if (!c.stored) {
            EXPECT_EQ(task->getTaskState(), Task::Error);
            EXPECT_EQ(after.ip, "192.0.2.9");
            EXPECT_EQ(after.mask, "255.255.255.0");
            EXPECT_EQ(after.gateway, "192.0.2.1");
            EXPECT_FALSE(after.dhcp);
            continue;
        }
        // Read from the request text itself, so the table needs no further column for it.
        const bool viaDhcp = std::string(c.req).find("\"dhcp\":true") != std::string::npos;
        EXPECT_EQ(after.dhcp, viaDhcp);
        // With DHCP the address fields are not checked, yet they are stored as sent: x, y and z.
        EXPECT_EQ(after.ip, viaDhcp ? "x" : "10.1.2.3");
        EXPECT_EQ(after.mask, viaDhcp ? "y" : "255.255.0.0");
        EXPECT_EQ(after.gateway, viaDhcp ? "z" : "10.1.0.1");
    }
    settings->setNetIPConfig(saved);
    manage_test::drainedCodes();
}

// Off the control box the clock programs are only logged, so a date that
// passes the checks ends Finished; the checks themselves are what is tested.
TEST_F(SystemFileTasksTest, ClockRequests) {
    struct ClockCase {
        const char* what;
        const char* req;
        const char* text;
        bool done;
    };
    // The text is formatted from the numbers as sent, before any range check, so refused rows have
    // one too. Day -1 is already two characters wide and gets no padding, which gives 2026-01--1.
    const ClockCase cases[] = {
        {"a plain date", R"({"year":2026,"mon":12,"day":20,"hour":9,"min":5,"sec":7})", "2026-12-20 09:05:07", true},
        {"the last second of a year", R"({"year":1999,"mon":12,"day":31,"hour":23,"min":59,"sec":59})",
         "1999-12-31 23:59:59", true},
        {"month 13", R"({"year":2026,"mon":13,"day":1,"hour":0,"min":0,"sec":0})", "2026-13-01 00:00:00", false},
        {"month 0", R"({"year":2026,"mon":0,"day":1,"hour":0,"min":0,"sec":0})", "2026-00-01 00:00:00", false},
        {"hour 24", R"({"year":2026,"mon":1,"day":1,"hour":24,"min":0,"sec":0})", "2026-01-01 24:00:00", false},
        {"a negative day", R"({"year":2026,"mon":1,"day":-1,"hour":0,"min":0,"sec":0})", "2026-01--1 00:00:00",
         false},
        {"a five-digit year", R"({"year":20260,"mon":1,"day":1,"hour":0,"min":0,"sec":0})", "20260-01-01 00:00:00",
         false},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto task = submit("setDateTime", c.req);
        EXPECT_EQ(std::static_pointer_cast<SetDateTimeTask>(task)->dateTimeText(), c.text);
        // submit() skips checkValid, so a refusal seen here comes from run() itself.
        EXPECT_EQ(task->getTaskState(), c.done ? Task::Finished : Task::Error);
        EXPECT_EQ(task->getErrorCode(), c.done ? "" : "date or time out of range");
    }
}

// The output areas are read straight from the status snapshot, where the
// field buses and Modbus read them.
TEST_F(SystemFileTasksTest, RegisterWrites) {
    // A reference to the live, process-wide block: what a task writes shows up here without
    // another read.
    DataBlock& block = StatusSnapshot::s_data_block;
    block.boolRegisterOutputs.fill(0);
    block.wordRegisterOutputs.fill(0);
    block.floatRegisterOutputs.fill(0.0f);
    // A copy by value, taken after the areas were zeroed, so it stays the picture of "nothing
    // written" while the live block changes.
    const DataBlock untouched = block;

    enum class RegArea { Bool, Word, Float, None };
    struct RegisterCase {
        const char* what;
        const char* req;
        bool admitted;
        RegArea area;
        int index;
        double expected;
    };
    // The index edges differ by type: 64 bool registers, but 32 words and 32 floats. Any nonzero
    // bool is stored as 1, so 5 reads back as 1. The float row expects 0.1 rounded to float32 and
    // widened again, because the double 0.1 would not compare equal.
    const RegisterCase cases[] = {
        {"bool 63, the last", R"({"type":0,"num":63,"value":5})", true, RegArea::Bool, 63, 1},
        {"bool 64 is past the end", R"({"type":0,"num":64,"value":1})", false, RegArea::None, 0, 0},
        {"word keeps the low 16 bits: 70000 - 65536", R"({"type":1,"num":31,"value":70000})", true, RegArea::Word, 31,
         4464},
        {"word -1 is 0xFFFF", R"({"type":1,"num":0,"value":-1})", true, RegArea::Word, 0, 65535},
        {"word 32 is past the end", R"({"type":1,"num":32,"value":1})", false, RegArea::None, 0, 0},
        {"float as float32", R"({"type":2,"num":5,"value":0.1})", true, RegArea::Float, 5,
         static_cast<double>(0.1f)},
        {"float 32 is past the end", R"({"type":2,"num":32,"value":1.0})", false, RegArea::None, 0, 0},
        {"a negative num", R"({"type":2,"num":-1,"value":1.0})", false, RegArea::None, 0, 0},
        {"an unknown type writes nothing and is refused", R"({"type":7,"num":3,"value":1})", false, RegArea::None,
         0, 0},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setRegister");
        ASSERT_TRUE(task);
        task->fromString(std::string(R"({"task":"setRegister","id":7,"req":)") + c.req + "}");
        EXPECT_EQ(task->checkValid(), c.admitted);
        if (!c.admitted) {
            // Even run regardless, a refused request writes nothing.
            task->run(nullptr);
            EXPECT_EQ(task->getTaskState(), Task::Error);
            EXPECT_EQ(block.boolRegisterOutputs, untouched.boolRegisterOutputs);
            EXPECT_EQ(block.wordRegisterOutputs, untouched.wordRegisterOutputs);
            EXPECT_EQ(block.floatRegisterOutputs, untouched.floatRegisterOutputs);
            continue;
        }
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        switch (c.area) {
            case RegArea::Bool: EXPECT_EQ(block.boolRegisterOutputs[c.index], c.expected); break;
            case RegArea::Word: EXPECT_EQ(block.wordRegisterOutputs[c.index], c.expected); break;
            case RegArea::Float: EXPECT_EQ(block.floatRegisterOutputs[c.index], c.expected); break;
            case RegArea::None: break;
        }
        // Cleared after every admitted row, because a refused row that follows is compared with
        // the zeroed copy.
        block.boolRegisterOutputs.fill(0);
        block.wordRegisterOutputs.fill(0);
        block.floatRegisterOutputs.fill(0.0f);
    }
    // A word value that is no integer does not parse: the request is refused whole.
    std::shared_ptr<Task> fraction = TaskBeanFactory::createTaskByName("setRegister");
    // The throw comes from fromString, so such a request never gets as far as checkValid or run.
    EXPECT_ANY_THROW(fraction->fromString(R"({"task":"setRegister","id":7,"req":{"type":1,"num":0,"value":1.5}})"));
}

TEST_F(SystemFileTasksTest, DefaultSafetyLeavesTheLiveDocument) {
    const std::shared_ptr<Safety> live = FileSystem::getInstance()->getSafety();
    ASSERT_TRUE(live);
    // The document as text is the baseline: it is compared after every row, and the default files
    // are made from it.
    const std::string before = live->toString();
    // The default file: the live document with one value changed.
    const std::regex power("\"max_power\":[-0-9.eE+]+");
    // Without a match the replacement below would change nothing, and the defaults could not be
    // told from the live document.
    ASSERT_TRUE(std::regex_search(before, power));
    const std::string defaults = std::regex_replace(before, power, "\"max_power\":123.5",
                                                    std::regex_constants::format_first_only);
    const std::string util = FileSystem::getInstance()->getUtilPath();
    brix::test::writeText(util + "/typeA/config/safety.json", defaults);
    // The typeA template holds the unchanged live text while the settings file holds 123.5, so the
    // value in the reply tells which of the two was read.
    brix::test::writeText(home->file("safety_template/typeA/safety.json"), before);
    brix::test::writeText(home->file("safety_template/typeB/safety.json"), defaults);
    // Files a name that is no plain folder name would reach: "." the
    // settings folder's own config folder, a name with a control byte its
    // folder of that name.
    brix::test::writeText(util + "/config/safety.json", defaults);
    // Here the folder name holds a real tab. The table writes it as a backslash and a t, which the
    // JSON parser turns into the same tab, so the refused name does match an existing file.
    brix::test::writeText(util + "/type\tD/config/safety.json", defaults);

    struct DefaultSafetyCase {
        const char* what;
        const char* type;  // as the request's JSON text gives it
        bool found;
        const char* reason;  // the refusal's, "" when found or not a name's
    };
    const DefaultSafetyCase cases[] = {
        {"the settings folder's file before the template", "typeA", true, ""},
        {"the template when the settings have none", "typeB", true, ""},
        {"a type without either file", "typeC", false, ""},
        {"a type that is a path", "../typeA", false, "a type is one folder name: The file name holds a '/'"},
        {"an empty type", "", false, "a type is one folder name: The file name is empty"},
        {"the folder itself", ".", false, "a type is one folder name: The file name names a folder, not a file"},
        {"a control byte", "type\\tD", false, "a type is one folder name: The file name holds a control character"},
    };
    for (const DefaultSafetyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto task = submit("getDefaultSafety", std::string(R"({"type":")") + c.type + "\"}");
        EXPECT_EQ(task->getTaskState(), c.found ? Task::Finished : Task::Error);
        // "typeC" has no reason in the table: it is a proper name without a file, so only its
        // error state is checked.
        if (*c.reason != '\0') { EXPECT_EQ(task->getErrorCode(), c.reason); }
        if (c.found) {
            const std::string reply = task->toString();
            EXPECT_NE(reply.find("\"max_power\":123.5"), std::string::npos);
        }
        // Checked after every row, found or refused, on the live object and then through
        // getSafety, so that a read that replaced the live document would show at once.
        EXPECT_EQ(live->toString(), before);
        EXPECT_EQ(submit("getSafety", "{}")->toString(), ok("getSafety", ",\"config\":" + before));
    }
    manage_test::drainedCodes();
}

// Without a "base" frame there is nowhere to keep the mounting: the task
// fails and the live model is not turned (no gravity task follows).
TEST_F(SystemFileTasksTest, InstallationWithoutABaseFrameFails) {
    const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_TRUE(cell);
    const std::shared_ptr<Frame> base = cell->findFrame("base");
    Frame saved;
    if (base) {
        // Copies the frame itself, not the pointer, so its values survive the deletion and can be
        // added back at the end.
        saved = *base;
        ASSERT_EQ(cell->deleteFrame("base"), 0);
    }
    manage_test::drainedCodes();
    const auto task = submit("setInstallation", R"({"ry":0.5,"rz":-0.25})");
    // The angles are in range, so the request is admitted; the failure below comes from running it
    // without the frame.
    EXPECT_TRUE(task->checkValid());
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kDocTasksCategory1 | 1292});
    // The failed task must not have created the frame on its own.
    EXPECT_EQ(cell->findFrame("base"), nullptr);
    // More than half a turn either way is refused before queueing.
    EXPECT_FALSE(submit("setInstallation", R"({"ry":3.2,"rz":0})")->checkValid());
    // Put back only if it was there at the start, so the shared workcell does not gain a frame it
    // never had.
    if (base) cell->addFrame(saved.name, saved.refframe, saved.rpy, saved.xyz);
}

// Only checkValid is called here and the task is never run, so no document is actually loaded
// again while the global flags are being changed.
TEST_F(SystemFileTasksTest, DocumentsAreLoadedAgainOnlyByStartUp) {
    const bool savedInit = GlobalValue::s_filesystem_init.load();
    const int savedState = GlobalValue::s_state_robot.load();
    struct ReloadCase {
        const char* what;
        bool loaded;
        Task::SourceFrom source;
        int robotState;
        bool admitted;
    };
    // Before the first load the source does not matter. After it only an internal request passes,
    // and only with the arm idle: state 1 is admitted, state 2 is not. The RPC row uses the idle
    // state, so it is refused for its source.
    const ReloadCase cases[] = {
        {"start-up's first load", false, Task::Internal, 0, true},
        {"the user interface before the load", false, Task::WebUI, 0, true},
        {"the user interface after the load", true, Task::WebUI, 0, false},
        {"an RPC client after the load", true, Task::Rpc, 1, false},
        {"internal while the arm is idle", true, Task::Internal, 1, true},
        {"internal while the arm runs", true, Task::Internal, 2, false},
    };
    for (const ReloadCase& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalValue::s_filesystem_init.store(c.loaded);
        GlobalValue::s_state_robot.store(c.robotState);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("initFileSystem");
        ASSERT_TRUE(task);
        // Set directly on the task, because the factory call takes only a name.
        task->source = c.source;
        EXPECT_EQ(task->checkValid(), c.admitted);
    }
    // Both flags are process-wide, so later tests would otherwise see the values of the last row.
    GlobalValue::s_filesystem_init.store(savedInit);
    GlobalValue::s_state_robot.store(savedState);
}

}  // namespace
}  // namespace rc::control
