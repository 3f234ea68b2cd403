/*
 * Drives the translation table of Globalization: a JSON file per language is loaded into the
 * static s_language_map, and T and the call operator look texts up in it. A case writes language
 * files into its own temporary home, loads them with loadAtStartup or changeLanguage and then
 * checks lookups or the table itself. The two loaders differ on failure: loadAtStartup leaves the
 * table empty, changeLanguage returns false and keeps what was there. Because the table is static,
 * the fixture clears it before and after each case.
 */
#include "control/filesystem/Globalization.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"

using rc::control::Globalization;
using rc::control::RCError;

namespace {

class GlobalizationTest : public ::testing::Test {
protected:
    void SetUp() override { Globalization::clearLanguageMap(); }
    void TearDown() override {
        Globalization::clearLanguageMap();
        // drainErrors runs with this mutex held, so it must not lock it itself: a std::mutex is
        // not recursive.
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        rc::control::test::drainErrors();
    }

    void writeLanguage(const std::string& language, const std::string& json) {
        // The path comes from the code under test, so writer and loader agree;
        // LanguageFileLivesUnderRunDist pins its literal form.
        ASSERT_TRUE(brix::test::writeText(Globalization::languageFilePath(home.path(), language), json));
    }

    brix::test::TempDir home{"globalization"};
};

TEST_F(GlobalizationTest, LanguageFileLivesUnderRunDist) {
    EXPECT_EQ(Globalization::languageFilePath("/h", "zh"), "/h/run/dist/globalization/zh.launguage");
}

TEST_F(GlobalizationTest, EnglishOpensNoFileAndReturnsKeys) {
    // Even a file named en.launguage is not read: English is the language of the keys.
    writeLanguage("en", R"({"Load file error": "TRANSLATED"})");
    Globalization::loadAtStartup(home.path(), "en");
    EXPECT_TRUE(Globalization::s_language_map.empty());
    EXPECT_EQ(Globalization::T("Load file error"), "Load file error");
}

TEST_F(GlobalizationTest, TranslatesExactKeysOnly) {
    writeLanguage("zh", R"({"Load file error": "加载文件错误", "Empty": ""})");
    Globalization::loadAtStartup(home.path(), "zh");
    EXPECT_EQ(Globalization::T("Load file error"), "加载文件错误");
    // Case and a trailing blank both count, so these two miss and come back as they were passed
    // in.
    EXPECT_EQ(Globalization::T("load file error"), "load file error");
    EXPECT_EQ(Globalization::T("Load file error "), "Load file error ");
    EXPECT_EQ(Globalization::T("Empty"), "") << "an empty translation is a translation";
    EXPECT_EQ(Globalization::T(std::string("Load file error")), "加载文件错误");
}

TEST_F(GlobalizationTest, SkipsMembersThatAreNotStrings) {
    writeLanguage("de", R"({"a": 1, "b": "B", "c": {"x": "y"}, "d": ["e"], "f": null, "g": true})");
    Globalization::loadAtStartup(home.path(), "de");
    // Of the six members only "b" holds a string; "a" then behaves like an unknown text and
    // returns its key.
    ASSERT_EQ(Globalization::s_language_map.size(), 1u);
    EXPECT_EQ(Globalization::T("b"), "B");
    EXPECT_EQ(Globalization::T("a"), "a");
}

TEST_F(GlobalizationTest, TopLevelThatIsNotAnObjectYieldsNoEntries) {
    writeLanguage("de", R"(["Load file error", "Ladefehler"])");
    Globalization::loadAtStartup(home.path(), "de");
    EXPECT_TRUE(Globalization::s_language_map.empty());
}

TEST_F(GlobalizationTest, TextsEndAtTheirFirstZeroByte) {
    writeLanguage("de", R"({"key\u0000tail": "val\u0000ue"})");
    Globalization::loadAtStartup(home.path(), "de");
    EXPECT_EQ(Globalization::T("key"), "val");
}

TEST_F(GlobalizationTest, SecondLoadMergesOverTheFirst) {
    writeLanguage("de", R"({"one": "eins", "two": "zwei"})");
    writeLanguage("fr", R"({"two": "deux", "three": "trois"})");
    ASSERT_TRUE(Globalization::changeLanguage(home.path(), "de"));
    ASSERT_TRUE(Globalization::changeLanguage(home.path(), "fr"));
    // "one" exists only in the first file and survives the second load, while "two" is in both and
    // takes the later text.
    EXPECT_EQ(Globalization::T("one"), "eins");
    EXPECT_EQ(Globalization::T("two"), "deux");
    EXPECT_EQ(Globalization::T("three"), "trois");
    ASSERT_TRUE(Globalization::changeLanguage(home.path(), "en"));
    EXPECT_TRUE(Globalization::s_language_map.empty());
}

TEST_F(GlobalizationTest, TextsAreCutTo511Bytes) {
    const std::string long_key(600, 'k');
    // The cut applies to a missing key too: 600 bytes go in and the first 511 come back.
    EXPECT_EQ(Globalization::T(long_key), long_key.substr(0, 511));
    const std::string long_value(700, 'v');
    writeLanguage("de", "{\"short\": \"" + long_value + "\"}");
    Globalization::loadAtStartup(home.path(), "de");
    EXPECT_EQ(Globalization::T("short"), long_value.substr(0, 511));
}

TEST_F(GlobalizationTest, CallOperatorGivesEmptyForMissingKeyAndAddsNothing) {
    writeLanguage("de", R"({"one": "eins"})");
    Globalization::loadAtStartup(home.path(), "de");
    Globalization g;
    EXPECT_EQ(g("one"), "eins");
    // Comparing addresses shows that a miss returns the shared default string and not a new entry
    // in the table.
    EXPECT_EQ(&g("missing"), &Globalization::default_string);
    EXPECT_EQ(g("missing"), "");
    EXPECT_EQ(Globalization::s_language_map.size(), 1u);
}

TEST_F(GlobalizationTest, MissingOrBrokenFileAtStartUpLeavesAnEmptyTable) {
    // The null entry stands for no file at all, the other for a file that does not parse.
    for (const char* content : {static_cast<const char*>(nullptr), "{not json"}) {
        Globalization::clearLanguageMap();
        writeLanguage("de", R"({"stale": "alt"})");
        // A table filled beforehand shows that the failed start-up load empties it and does not
        // just leave an empty one alone.
        ASSERT_TRUE(Globalization::changeLanguage(home.path(), "de"));
        if (content) writeLanguage("it", content);
        Globalization::loadAtStartup(home.path(), "it");
        EXPECT_TRUE(Globalization::s_language_map.empty());
        EXPECT_EQ(Globalization::T("stale"), "stale");
    }
    // The failed read reported itself to the user.
    EXPECT_FALSE(RCError::s_error_list.is_empty());
}

TEST_F(GlobalizationTest, FailedChangeKeepsTheCurrentTable) {
    writeLanguage("de", R"({"one": "eins"})");
    ASSERT_TRUE(Globalization::changeLanguage(home.path(), "de"));
    EXPECT_FALSE(Globalization::changeLanguage(home.path(), "xx"));
    EXPECT_EQ(Globalization::T("one"), "eins");
}

TEST_F(GlobalizationTest, LanguageCodeCannotLeaveTheGlobalizationFolder) {
    // A file outside the folder that a crafted code would reach.
    ASSERT_TRUE(brix::test::writeText(home.file("run/dist/evil.launguage"), R"({"one": "pwned"})"));
    for (const char* code : {"../evil", "/tmp/x", "..", ".hidden", ""}) {
        EXPECT_FALSE(Globalization::changeLanguage(home.path(), code)) << code;
    }
    // None of the refused codes may have put an entry into the table.
    EXPECT_EQ(Globalization::T("one"), "one");
}

TEST_F(GlobalizationTest, LookupsRunBesideLoads) {
    writeLanguage("de", R"({"one": "eins", "two": "zwei"})");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string t = Globalization::T("one");
                // A reader sees either the loaded text or, before a load and after a clear, the
                // key; any other string would be a half-updated table.
                ASSERT_TRUE(t == "one" || t == "eins") << t;
            }
        });
    for (int i = 0; i < 50; ++i) {
        Globalization::changeLanguage(home.path(), "de");
        Globalization::clearLanguageMap();
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& r : readers) r.join();
}

}  // namespace
