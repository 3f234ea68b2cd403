/*
 * Checks the lookup of translated texts in a process-wide table, above all the form that writes
 * into the caller's buffer without allocating or waiting. The fixture refills the static table
 * before each test and empties it afterwards, so no entry passes from one test to the next. When a
 * writer holds the table's mutex, the lookup falls back to the key, which the last test provokes
 * by locking that mutex from a second thread.
 */
#include "control/base/LanguageTable.h"

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AllocCounter.h"

namespace rc::control {

class LanguageTableTestAccess {
public:
    static std::shared_mutex& mutex() { return LanguageTable::mutex(); }
};

namespace {

class LanguageTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageTable::clear();
        LanguageTable::set("Joint", "Gelenk");
        LanguageTable::set("Axis", "Achse");
    }
    void TearDown() override { LanguageTable::clear(); }
};

TEST_F(LanguageTableTest, RealTimeLookupCopiesTheTranslationOrTheKeyCutToTheBuffer) {
    // Longer than the 511 bytes a text may take, so the 1024-byte case is cut by that limit and
    // not by the buffer.
    const std::string longText(700, 'x');
    LanguageTable::set("long", longText);
    struct Case {
        const char* name;
        std::string key;
        std::size_t size;
        std::string expected;
    } const cases[] = {
        {"translated", "Joint", 64, "Gelenk"},
        {"missing key", "Robot base", 64, "Robot base"},
        {"translation cut to the buffer", "Joint", 4, "Gel"},
        {"key cut to the buffer", "Robot base", 6, "Robot"},
        {"exactly fits", "Axis", 6, "Achse"},
        {"one byte holds only the zero", "Axis", 1, ""},
        {"translation cut to 511 bytes", "long", 1024, longText.substr(0, 511)},
        {"key cut to 511 bytes", std::string(600, 'k'), 1024, std::string(511, 'k')},
        {"empty key", "", 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[1024];
        // The filler makes a stray write visible: "Joint" cut to size 4 puts its zero at index 3,
        // so index 4 must still be '#'.
        std::memset(buffer, '#', sizeof buffer);
        const char* text = LanguageTable::translateInto(c.key, buffer, c.size);
        EXPECT_EQ(text, buffer);
        EXPECT_EQ(std::string(text), c.expected);
        EXPECT_EQ(buffer[c.expected.size() + 1], '#');  // nothing written past the zero
        // The allocating form agrees wherever the buffer is large enough.
        if (c.size > LanguageTable::kMaxTextLength) {
            EXPECT_EQ(LanguageTable::translate(c.key), c.expected);
        }
    }
}

TEST_F(LanguageTableTest, RealTimeLookupLeavesAZeroSizedBufferAndTakesAKeyInsideItsBuffer) {
    char untouched = '#';
    // Size 0 leaves no room even for the closing zero, so nothing may be written.
    LanguageTable::translateInto("Joint", &untouched, 0);
    EXPECT_EQ(untouched, '#');

    char buffer[16] = "Axis";
    // Key and target are the same memory, so the lookup must be finished with the key before it
    // writes. The missing key below is the harder case, as the text is then copied onto itself.
    LanguageTable::translateInto(buffer, buffer);
    EXPECT_STREQ(buffer, "Achse");
    std::strcpy(buffer, "Robot tool");
    LanguageTable::translateInto(buffer, buffer);
    EXPECT_STREQ(buffer, "Robot tool");
}

TEST_F(LanguageTableTest, RealTimeLookupAllocatesNothing) {
    char buffer[LanguageTable::kTextBufferSize];
    // One call before counting starts, so that anything set up on first use is not charged to the
    // loop.
    LanguageTable::translateInto("Joint", buffer);
    brix::test::ThreadAllocScope scope;
    // The last key does not fit a std::string's in-place storage, so building one from it would
    // show up in the count.
    for (const char* key : {"Joint", "Axis", "a key without a translation that is long enough for the heap"}) {
        LanguageTable::translateInto(key, buffer);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(LanguageTableTest, RealTimeLookupReturnsTheKeyAtOnceWhileAWriterHoldsTheTable) {
    std::promise<void> held;
    std::promise<void> done;
    std::thread writer([&] {
        std::unique_lock<std::shared_mutex> lock(LanguageTableTestAccess::mutex());
        // Signalled with the lock already held, so the lookup below is certain to meet a locked
        // table.
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();

    char buffer[LanguageTable::kTextBufferSize];
    const auto start = std::chrono::steady_clock::now();
    LanguageTable::translateInto("Joint", buffer);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The writer is released and joined before the checks, since destroying a joinable std::thread
    // ends the process.
    done.set_value();
    writer.join();

    EXPECT_STREQ(buffer, "Joint");
    // A lookup that waited would wait for ever: the writer lets go only
    // after it. The bound only keeps a slow machine from failing the test.
    EXPECT_LT(elapsed, std::chrono::milliseconds(100));

    // The fallback is not remembered: the same key is translated again once the lock is free.
    LanguageTable::translateInto("Joint", buffer);
    EXPECT_STREQ(buffer, "Gelenk");
}

}  // namespace
}  // namespace rc::control
