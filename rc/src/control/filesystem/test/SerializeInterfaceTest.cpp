#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <vector>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "FsTestSupport.h"
#include "control/base/GlobalValue.h"
#include "logrt/Logrt.h"
#include "control/filesystem/SerializeInterface.h"
#include "control/base/RCError.h"
#include "rapidjson/document.h"

using rc::control::RCRunException;
using rc::control::SerializeInterface;

namespace {

// A document with two numbers that are always saved equal, so that a torn
// read or write shows up as a mismatch.
class PairDoc : public SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override {
        doc.SetObject();
        doc.AddMember("a", a, doc.GetAllocator());
        doc.AddMember("text", rapidjson::StringRef(text.c_str()), doc.GetAllocator());
        doc.AddMember("b", b, doc.GetAllocator());
    }
    void fromDom(rapidjson::Document& doc) override {
        ++fromDomCalls;
        a = doc["a"].GetInt();
        b = doc["b"].GetInt();
        text = doc["text"].GetString();
    }
    void set(int v) {
        std::lock_guard<std::recursive_mutex> lock(domMutex());
        a = v;
        b = v;
    }
    std::recursive_mutex& mutex() const { return domMutex(); }
    int a = 0;
    int b = 0;
    std::string text = "x";
    int fromDomCalls = 0;
};

class EmptyDoc : public SerializeInterface {
public:
    void toDom(rapidjson::Document&) override {}
    void fromDom(rapidjson::Document&) override {}
};

bool hasError(const std::vector<rc::control::RCError>& errs, unsigned code, const std::string& detail) {
    for (const auto& e : errs)
        if (e.code == code && detail == e.detail) return true;
    return false;
}

// Names in a folder that look like leftovers of an interrupted save.
int strayTemporaries(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 7 && name[0] == '.' && name.find(".json.") != std::string::npos) ++n;
    }
    closedir(d);
    return n;
}

}  // namespace

class SerializeTest : public fstest::HomeTest {};

TEST_F(SerializeTest, CompactSaveIsOneLineAndReadsBack) {
    PairDoc doc;
    doc.set(7);
    doc.text = "h\"i";
    const std::string path = file("util/doc.json");
    ASSERT_EQ(doc.saveToFile(path.c_str()), 0);
    EXPECT_EQ(brix::test::readText(path), "{\"a\":7,\"text\":\"h\\\"i\",\"b\":7}\n");
    EXPECT_EQ(doc.getPath(), "") << "a compact save does not change the remembered path";
    EXPECT_EQ(doc.toString(), "{\"a\":7,\"text\":\"h\\\"i\",\"b\":7}");

    PairDoc back;
    back.readFromFile(path.c_str());
    EXPECT_EQ(back.a, 7);
    EXPECT_EQ(back.text, "h\"i");
    EXPECT_EQ(back.getPath(), path);
}

TEST_F(SerializeTest, IndentedSaveGoesToTheRememberedPath) {
    PairDoc doc;
    ASSERT_EQ(doc.saveToFile(), 0);  // never read: nothing written
    const std::string path = file("util/doc.json");
    brix::test::writeText(path, R"({"a":1,"text":"t","b":1})");
    doc.readFromFile(path.c_str());
    doc.set(2);
    ASSERT_EQ(doc.saveToFile(), 0);
    EXPECT_EQ(brix::test::readText(path), "{\n    \"a\": 2,\n    \"text\": \"t\",\n    \"b\": 2\n}\n");
}

TEST_F(SerializeTest, EmptyDocumentIsNull) {
    EmptyDoc doc;
    EXPECT_EQ(doc.toString(), "null");
    ASSERT_EQ(doc.saveToFile(file("util/e.json").c_str()), 0);
    EXPECT_EQ(brix::test::readText(file("util/e.json")), "null\n");
}

TEST_F(SerializeTest, MissingFileRaisesLoadErrorEvenWithABackup) {
    brix::test::writeText(file("project/P/.gone.json"), R"({"a":1,"text":"t","b":1})");
    PairDoc doc;
    EXPECT_THROW(doc.readFromFile(file("util/gone.json").c_str()), RCRunException);
    EXPECT_EQ(doc.fromDomCalls, 0);
    EXPECT_EQ(doc.getPath(), "");
    EXPECT_TRUE(hasError(fstest::drainErrors(), 0x00010B06, "load gone.json file fail"));
}

TEST_F(SerializeTest, UnparsableFileFallsBackToTheProjectBackup) {
    const std::string backup = R"({"a":5,"text":"from backup","b":5})";
    brix::test::writeText(file("project/P/.doc.json"), backup);
    for (const char* broken : {"   \n", "{\"a\":1,\"te", "{\"a\":1,} ", "{\"a\":NaN}", "{} {}", "// c\n{}"}) {
        SCOPED_TRACE(broken);
        brix::test::writeText(file("util/doc.json"), broken);
        PairDoc doc;
        doc.readFromFile(file("util/doc.json").c_str());
        EXPECT_EQ(doc.text, "from backup");
        EXPECT_EQ(doc.getPath(), file("util/doc.json"));
    }
    // A document kept in a sub-folder has its backup beside the project's other ones.
    brix::test::writeText(file("project/P/workcell/doc.json"), "{");
    PairDoc doc;
    doc.readFromFile(file("project/P/workcell/doc.json").c_str());
    EXPECT_EQ(doc.a, 5);
}

TEST_F(SerializeTest, UnparsableFileWithoutUsableBackupRaisesParseError) {
    brix::test::writeText(file("util/doc.json"), "{\"a\":");
    PairDoc doc;
    doc.set(3);
    EXPECT_THROW(doc.readFromFile(file("util/doc.json").c_str()), RCRunException);
    brix::test::writeText(file("project/P/.doc.json"), "also broken");
    EXPECT_THROW(doc.readFromFile(file("util/doc.json").c_str()), RCRunException);
    EXPECT_EQ(doc.a, 3);
    EXPECT_EQ(doc.fromDomCalls, 0);
    EXPECT_TRUE(hasError(fstest::drainErrors(), 0x00010B07, "parse doc.json file fail"));
}

// The process log names the broken file and where the parse stopped, so that
// whoever mends it by hand finds the spot.
TEST_F(SerializeTest, ParseErrorIsLoggedWithFileAndPosition) {
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    v::logrt::Logrt log(1, "parse_log", std::vector<v::logrt::Logrt::SinkPtr>{sink}, 0,
                        v::logrt::Logrt::kDiscardNew, nullptr, std::chrono::milliseconds(0), nullptr);
    v::logrt::Logrt* before = rc::control::GlobalValue::s_global_log;
    rc::control::GlobalValue::s_global_log = &log;
    brix::test::writeText(file("util/doc.json"), "{\"a\": 1,\n \"b\": }");
    PairDoc doc;
    EXPECT_THROW(doc.readFromFile(file("util/doc.json").c_str()), RCRunException);
    rc::control::GlobalValue::s_global_log = before;
    fstest::drainErrors();
    // The value of "b" is missing where the closing brace stands, byte 15.
    EXPECT_NE(lines.str().find("Parse error in " + file("util/doc.json") + " at byte 15: Invalid value."),
              std::string::npos)
        << lines.str();
}

TEST_F(SerializeTest, BackupCopiesKeepThePreviousVersion) {
    PairDoc doc;
    doc.setBackup(true);
    const std::string path = file("util/system_like.json");

    // First backed-up save: nothing to copy yet (reported, unrecorded), then written.
    doc.set(1);
    ASSERT_EQ(doc.saveToFile(path.c_str()), 0);
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].code, 0x00010B03u);
    EXPECT_FALSE(errs[0].record);
    EXPECT_NE(brix::test::readText(path).find("\"a\":1"), std::string::npos);

    doc.set(2);
    ASSERT_EQ(doc.saveToFile(path.c_str()), 0);
    EXPECT_EQ(brix::test::readText(file("project/P/.system_like.json")), "{\"a\":1,\"text\":\"x\",\"b\":1}\n");

    // The indented form keeps its copy in <home>/backup.
    doc.readFromFile(path.c_str());
    doc.set(3);
    ASSERT_EQ(doc.saveToFile(), 0);
    EXPECT_EQ(brix::test::readText(file("backup/.system_like.json")), "{\"a\":2,\"text\":\"x\",\"b\":2}\n");
    EXPECT_NE(brix::test::readText(path).find("\"a\": 3"), std::string::npos);
}

namespace {

// A file's inode and last change: what a save through a temporary renews.
struct FileIdentity {
    ino_t inode = 0;
    std::int64_t changed_ns = -1;
    bool operator==(const FileIdentity& o) const { return inode == o.inode && changed_ns == o.changed_ns; }
};

FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

// The periodic saves of an idle controller: once the file and its backup
// copy both hold the text as the document's own saves left them, a save of
// the same fields rewrites neither (no temporary, no rename, no copy); a
// save asked for outright still writes both.
TEST_F(SerializeTest, APeriodicSaveOfUnchangedFieldsLeavesTheirFilesAsTheyAre) {
    const std::string text = "{\"a\":5,\"text\":\"x\",\"b\":5}\n";
    const std::string path = file("util/timed.json");
    const std::string backup = file("project/P/.timed.json");
    PairDoc doc;
    doc.setBackup(true);
    doc.set(5);
    // The first save has nothing to copy, the second copies the text.
    ASSERT_EQ(doc.saveChangesToFile(path.c_str()), 0);
    ASSERT_EQ(doc.saveChangesToFile(path.c_str()), 0);
    fstest::drainErrors();
    const FileIdentity mainBefore = identityOf(path);
    const FileIdentity backupBefore = identityOf(backup);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(doc.saveChangesToFile(path.c_str()), 0);
    EXPECT_EQ(identityOf(path), mainBefore) << "the file was written again";
    EXPECT_EQ(identityOf(backup), backupBefore) << "the backup copy was made again";
    EXPECT_EQ(brix::test::readText(path), text);
    EXPECT_EQ(brix::test::readText(backup), text);
    EXPECT_EQ(doc.saveFailure(), "");
    EXPECT_TRUE(fstest::drainErrors().empty());

    ASSERT_EQ(doc.saveToFile(path.c_str()), 0);
    EXPECT_FALSE(identityOf(path) == mainBefore) << "a save asked for outright wrote nothing";
    EXPECT_FALSE(identityOf(backup) == backupBefore) << "a save asked for outright made no backup copy";
    EXPECT_EQ(brix::test::readText(path), text);
}

// Whatever changed the file or its backup copy since the document's last
// save, or the fields, the next periodic save writes both anew as before.
TEST_F(SerializeTest, ASaveWritesAgainWhatAnyoneChangedSinceTheLastOne) {
    const std::string five = "{\"a\":5,\"text\":\"x\",\"b\":5}\n";
    const std::string six = "{\"a\":6,\"text\":\"x\",\"b\":6}\n";
    enum class Target { File, Backup, Fields };
    struct Change {
        const char* name;
        Target target;
        const char* replacement;  // nullptr: removed
        const char* mainAfter;
        const char* backupAfter;
    };
    // The same bytes written by someone else are written and flushed again
    // too: only the document's own flushed saves are taken as done.
    const Change changes[] = {
        {"file removed", Target::File, nullptr, five.c_str(), five.c_str()},
        {"file replaced, same size", Target::File, six.c_str(), five.c_str(), six.c_str()},
        {"file rewritten with its own text", Target::File, five.c_str(), five.c_str(), five.c_str()},
        {"backup removed", Target::Backup, nullptr, five.c_str(), five.c_str()},
        {"backup replaced", Target::Backup, "{}\n", five.c_str(), five.c_str()},
        {"fields changed", Target::Fields, nullptr, six.c_str(), five.c_str()},
    };
    int n = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const std::string name = "case" + std::to_string(++n) + ".json";
        const std::string path = file("util/" + name);
        const std::string backup = file("project/P/." + name);
        PairDoc doc;
        doc.setBackup(true);
        doc.set(5);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(doc.saveChangesToFile(path.c_str()), 0);
        fstest::drainErrors();
        const std::string& touched = change.target == Target::File ? path : backup;
        if (change.target == Target::Fields) {
            doc.set(6);
        } else if (change.replacement == nullptr) {
            ASSERT_EQ(unlink(touched.c_str()), 0);
        } else {
            ASSERT_TRUE(brix::test::writeText(touched, change.replacement));
        }
        const FileIdentity changed = identityOf(path);
        ASSERT_EQ(doc.saveChangesToFile(path.c_str()), 0);
        EXPECT_FALSE(identityOf(path) == changed) << "the file was not written";
        EXPECT_EQ(brix::test::readText(path), change.mainAfter);
        EXPECT_EQ(brix::test::readText(backup), change.backupAfter);
        EXPECT_EQ(strayTemporaries(file("util")), 0);
    }
}

TEST_F(SerializeTest, FailedSaveReportsAndKeepsTheOldFile) {
    const std::string path = file("util/doc.json");
    const std::string old = "{\"a\":1,\"text\":\"old\",\"b\":1}\n";
    brix::test::writeText(path, old);
    PairDoc doc;
    doc.text.assign(4096, 'z');

    // A file-size limit makes every write fail, also for root.
    auto prev = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const int compact = doc.saveToFile(path.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, prev);

    EXPECT_EQ(compact, 0x00010B05);
    EXPECT_EQ(brix::test::readText(path), old);
    EXPECT_EQ(strayTemporaries(file("util")), 0);
    EXPECT_TRUE(hasError(fstest::drainErrors(), 0x00010B05, "doc.json"));

    // A missing folder: failure, nothing created.
    EXPECT_EQ(doc.saveToFile(file("nowhere/doc.json").c_str()), 0x00010B05);
    EXPECT_NE(access(file("nowhere").c_str(), F_OK), 0);
}

TEST_F(SerializeTest, UnwritableFolderReportsAndKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "folder rights do not bind root; the size-limit case covers it";
    const std::string dir = file("locked");
    brix::test::writeText(dir + "/doc.json", "old\n");
    chmod(dir.c_str(), 0555);
    PairDoc doc;
    EXPECT_EQ(doc.saveToFile((dir + "/doc.json").c_str()), 0x00010B05);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(brix::test::readText(dir + "/doc.json"), "old\n");
}

TEST_F(SerializeTest, SaveThroughALinkKeepsTheLink) {
    brix::test::writeText(file("real/doc.json"), "{}");
    ASSERT_EQ(symlink(file("real").c_str(), file("project/P/linked").c_str()), 0);
    PairDoc doc;
    doc.set(4);
    ASSERT_EQ(doc.saveToFile(file("project/P/linked/doc.json").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(lstat(file("project/P/linked").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(brix::test::readText(file("real/doc.json")).find("\"a\":4"), std::string::npos);
}

// The periodic saves meet such a link every few seconds; each save still
// fails with its reason, the log and the error list hear of it once per
// episode.
TEST_F(SerializeTest, ALinkOutOfTheHomeIsReportedOncePerEpisode) {
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    v::logrt::Logrt log(1, "link_log", std::vector<v::logrt::Logrt::SinkPtr>{sink}, 0, v::logrt::Logrt::kDiscardNew,
                        nullptr, std::chrono::milliseconds(0), nullptr);
    v::logrt::Logrt* before = rc::control::GlobalValue::s_global_log;
    rc::control::GlobalValue::s_global_log = &log;
    brix::test::TempDir outside("serialize-outside");
    const std::string foreign = outside.file("doc.json");
    brix::test::writeText(foreign, "foreign\n");
    const std::string path = file("util/doc.json");
    const std::string reason = "could not write doc.json: it is a link that leads out of the home";
    PairDoc doc;
    const auto linked = [&] {
        ::unlink(path.c_str());
        ASSERT_EQ(symlink(foreign.c_str(), path.c_str()), 0);
    };
    // The number of "Not saved" lines and save records after `saves` saves.
    const auto saveTimes = [&](int saves, std::size_t& notices, std::size_t& records) {
        for (int k = 0; k < saves; ++k) {
            EXPECT_EQ(doc.saveToFile(path.c_str()), 0x00010B05);
            EXPECT_EQ(doc.saveFailure(), reason);
        }
        log.logger->flush();
        const std::string text = lines.str();
        notices = 0;
        for (std::size_t at = text.find("Not saved: "); at != std::string::npos; at = text.find("Not saved: ", at + 1))
            ++notices;
        records = 0;
        for (const auto& e : fstest::drainErrors()) records += e.code == 0x00010B05 ? 1 : 0;
    };
    linked();
    std::size_t notices = 0;
    std::size_t records = 0;
    saveTimes(3, notices, records);
    EXPECT_EQ(notices, 1u);
    EXPECT_EQ(records, 1u);
    // The link replaced by a file: saved; the link back is a new episode.
    ::unlink(path.c_str());
    EXPECT_EQ(doc.saveToFile(path.c_str()), 0);
    EXPECT_EQ(doc.saveFailure(), "");
    linked();
    saveTimes(2, notices, records);
    EXPECT_EQ(notices, 2u);
    EXPECT_EQ(records, 1u);
    rc::control::GlobalValue::s_global_log = before;
    EXPECT_EQ(brix::test::readText(foreign), "foreign\n");
}

TEST_F(SerializeTest, ReadersNeverSeeAHalfWrittenDocument) {
    const std::string path = file("util/pair.json");
    PairDoc writer;
    writer.set(0);
    ASSERT_EQ(writer.saveToFile(path.c_str()), 0);
    writer.readFromFile(path.c_str());

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> failures{0};
    // The saves start once this thread reads: on a loaded machine they could
    // otherwise all end before it is scheduled, and no read would overlap one.
    std::promise<void> firstRead;
    std::future<void> reading = firstRead.get_future();
    std::thread saver([&] {
        reading.wait();
        for (int i = 1; i <= 60; ++i) {
            writer.set(i);
            if (writer.saveToFile() != 0) ++failures;
        }
        done = true;
    });
    // One reader uses its own document, another reads into the saving one.
    std::thread reader([&] {
        PairDoc doc;
        while (!done) {
            try {
                doc.readFromFile(path.c_str());
                if (doc.a != doc.b) ++torn;
            } catch (const RCRunException&) {
                ++failures;
            }
        }
    });
    int sameObjectReads = 0;
    while (!done) {
        writer.readFromFile(path.c_str());
        rapidjson::Document d;
        d.Parse(writer.toString().c_str());
        if (d["a"].GetInt() != d["b"].GetInt()) ++torn;
        if (++sameObjectReads == 1) firstRead.set_value();
    }
    saver.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(sameObjectReads, 0);
}

// Two threads change and save one document at the same time, as the
// periodic save and a task saving what it changed do: whatever order their
// saves end in, the file then holds the document as it is in memory, not
// the state the slower save took first.
TEST_F(SerializeTest, SavesFromTwoThreadsLeaveTheFileAsNewAsMemory) {
    const std::string path = file("util/pair.json");
    PairDoc doc;
    std::atomic<int> failures{0};
    int stale = 0;
    int next = 0;
    for (int round = 0; round < 100; ++round) {
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        const auto changeAndSave = [&] {
            start.wait();
            {
                std::lock_guard<std::recursive_mutex> lock(doc.mutex());
                ++next;
                doc.a = doc.b = next;
            }
            if (doc.saveToFile(path.c_str()) != 0) ++failures;
        };
        std::thread first(changeAndSave);
        std::thread second(changeAndSave);
        go.set_value();
        first.join();
        second.join();
        PairDoc onDisk;
        onDisk.readFromFile(path.c_str());
        if (onDisk.a != next) ++stale;
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(failures.load(), 0);
}

namespace {
// Holds doubles as calibration and workcell documents do.
class NumberDoc : public SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override {
        doc.SetArray();
        for (double v : values) doc.PushBack(v, doc.GetAllocator());
    }
    void fromDom(rapidjson::Document& doc) override {
        values.clear();
        for (const auto& v : doc.GetArray()) values.push_back(v.GetDouble());
    }
    std::vector<double> values;
};
}  // namespace

// Every save and load of a calibration must give back the very same numbers:
// a value one unit in the last place off drifts further at every restart.
TEST_F(SerializeTest, DoublesSurviveSaveAndReadBitForBit) {
    NumberDoc doc;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        doc.values.push_back((unit - 0.5) * std::pow(10.0, (i % 13) - 6));
    }
    doc.values.push_back(0.1 + 0.2);
    doc.values.push_back(-1.2345678901234567e-300);
    const std::string path = file("util/numbers.json");
    ASSERT_EQ(doc.saveToFile(path.c_str()), 0);

    NumberDoc back;
    back.readFromFile(path.c_str());
    ASSERT_EQ(back.values.size(), doc.values.size());
    for (std::size_t i = 0; i < doc.values.size(); ++i)
        ASSERT_EQ(back.values[i], doc.values[i]) << "value " << i;
}

// A value JSON cannot hold makes the save fail and leaves the previous file
// whole, rather than writing the text up to that value.
TEST_F(SerializeTest, NonFiniteValueRefusesTheSaveAndKeepsTheOldFile) {
    const std::string path = file("util/numbers.json");
    NumberDoc good;
    good.values = {1.5, 2.5};
    ASSERT_EQ(good.saveToFile(path.c_str()), 0);
    const std::string before = brix::test::readText(path);

    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        NumberDoc doc;
        doc.values = {3.0, bad, 4.0};
        EXPECT_NE(doc.saveToFile(path.c_str()), 0);
        EXPECT_EQ(brix::test::readText(path), before);
    }
}
