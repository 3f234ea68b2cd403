/*
 * Exercises free helpers that shift bytes, format and split text, code Base64 and start child
 * programs. The text helpers are mostly run over tables of inputs and results; the rest start real
 * processes, system2 through a shell and runProgram or runProgramWithin straight from an argument
 * list. These share one form of result: the raw wait status, in which exit code n reads n x 256,
 * with -1 for a program that did not start and constants of their own for one that was ended
 * early. exitCodeOf turns that into the plain exit code, or -1 where there is none. The cases rely
 * on /proc and the usual command-line tools.
 */
#include "control/base/StringShellHelpers.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"

using rc::control::exitCodeOf;
using rc::control::getProcessPidByName;
using rc::control::kOutputPastLimit;
using rc::control::kProgramOutputLimit;
using rc::control::kProgramEnded;
using rc::control::runProgram;
using rc::control::runProgramWithin;
using rc::control::system2;

namespace {

// The third argument is the whole length, not the count to keep: a start of 3 in 5 bytes moves the
// last two to the front and zeroes three. A start at or past the end leaves nothing to move, so
// the whole buffer is zeroed.
TEST(ClearBytes, DropsTheFrontAndZeroesTheRest) {
    struct Case {
        std::uint32_t start;
        std::vector<unsigned char> expected;
    } cases[] = {
        {0, {1, 2, 3, 4, 5}},
        {3, {4, 5, 0, 0, 0}},
        {4, {5, 0, 0, 0, 0}},
        {5, {0, 0, 0, 0, 0}},
        {9, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> buf = {1, 2, 3, 4, 5};
        clearBytes(buf.data(), c.start, static_cast<std::int64_t>(buf.size()));
        EXPECT_EQ(buf, c.expected) << "start " << c.start;
    }
    char text[4] = {'a', 'b', 'c', 'd'};
    clearBytes(text, 1, 4);
    // The length is given because the expected text ends in a zero byte, which a plain C string
    // would lose.
    EXPECT_EQ(std::string(text, 4), std::string("bcd\0", 4));
}

TEST(CurrentTime, Is21CharactersEndingInTwoBlanks) {
    const std::string t = currentTime();
    // The size is asserted first: substr(19) throws on a shorter string, and the indexes below
    // would run past its end.
    ASSERT_EQ(t.size(), 21u);
    EXPECT_EQ(t.substr(19), "  ");
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(t[i], '-');
    EXPECT_EQ(t[10], ' ');
    for (std::size_t i : {13u, 16u}) EXPECT_EQ(t[i], ':');
}

// The result is 1 when the first name sorts strictly before the second and 0 otherwise, so equal
// and greater names look alike. Bytes compare as unsigned: 0xff comes after "a", and "B" before
// it.
TEST(Alphasort, IsALessThanTestOnNames) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "abd", 1}, {"abd", "abc", 0}, {"ab", "abc", 1},   {"abc", "ab", 0},
        {"abc", "abc", 0}, {"", "a", 1},      {"B", "a", 1},      {"\xff", "a", 0},
    };
    for (const auto& c : cases) {
        dirent da{}, db{};
        std::strcpy(da.d_name, c.a);
        std::strcpy(db.d_name, c.b);
        const dirent* pa = &da;
        const dirent* pb = &db;
        EXPECT_EQ(alphasort_(&pa, &pb), c.expected) << c.a << " < " << c.b;
    }
}

// The string is changed in place and always grows by two characters, since quotes and backslashes
// inside it stay as they are.
TEST(DoubleQuotes, WrapsWithoutEscaping) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", "\"\""}, {"abc", "\"abc\""}, {"a\"b\\c", "\"a\"b\\c\""}};
    for (const auto& c : cases) {
        std::string s = c.in;
        doubleQuotes(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(Base64, AlphabetIsRfc4648) {
    EXPECT_EQ(base64_chars, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64, EncodesTheRfc4648TestVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(base64_encode(plain), coded);
        EXPECT_EQ(base64_decode(coded), plain);
    }
    // Three bytes make four groups of six bits, here 63, 63, 56 and 0, which are '/', '/', '4' and
    // 'A'. The explicit length keeps the zero byte in the input.
    EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    for (int len = 0; len < 300; ++len) {
        const std::string coded = base64_encode(bytes);
        EXPECT_EQ(coded.size() % 4, 0u);
        // Asserted, not just expected: the next length extends the same bytes, so one mismatch
        // would repeat in every later round.
        ASSERT_EQ(base64_decode(coded), bytes) << "length " << len;
        // As 37 is odd, the sum runs through all 256 byte values in 256 steps, and the 300 rounds
        // cover each remainder of the length by three many times.
        bytes += static_cast<char>((len * 37 + 11) & 0xFF);
    }
}

// Nothing reports the stop; the caller gets the bytes complete so far. "Zm" carries 12 bits, one
// byte and four bits that are dropped, while a single leftover character has six bits and yields
// no byte.
TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\nYmFy", "foo"},  // a line break ends decoding
        {"Zm9vYmFy Zm9v", "foobar"},
        {"Zm=9v", "f"},
        {"Zm9", "fo"},          // trailing group of three characters
        {"Zm", "f"},            // trailing group of two
        {"Zm9vY", "foo"},       // a single leftover character gives nothing
        {"*Zm9v", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_decode(in), out) << in;
}

// A separator closes a field and does not open another one, so "a,b," gives two fields and "," a
// single empty one. Empty text has no field at all.
TEST(Split, KeepsEmptyFieldsButNotAnEmptyRest) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"", V{}},          {"a", V{"a"}},           {"a,,b", V{"a", "", "b"}},
        {",a", V{"", "a"}}, {"a,b,", V{"a", "b"}},   {",", V{""}},
        {",,", V{"", ""}},  {"abc", V{"abc"}},
    };
    for (const auto& [text, fields] : cases) EXPECT_EQ(split(text, ','), fields) << text;
}

// A closing separator is not followed by an empty last field: "a/b/" gives "b". Text without any
// field gives an empty string.
TEST(ExtractLastPath, GivesTheLastField) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/x/y.txt", "y.txt"}, {"a/b/", "b"}, {"/", ""}, {"", ""}, {"name", "name"},
    };
    for (const auto& [text, last] : cases) EXPECT_EQ(extractLastPath(text, '/'), last) << text;
}

TEST(System2, ReturnsTheRawWaitStatus) {
    const std::pair<const char*, int> cases[] = {
        {"true", 0}, {"exit 1", 256}, {"exit 2", 512}, {"exit 255", 255 * 256},
    };
    for (const auto& [cmd, status] : cases) EXPECT_EQ(system2(cmd), status) << cmd;
    // The shell expands $$ to its own process number and so kills itself. The status then holds a
    // signal in its low bits and no exit code, which exitCodeOf reports as -1.
    const int killed = system2("kill -9 $$");
    EXPECT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), 9);
    EXPECT_EQ(exitCodeOf(killed), -1);
}

TEST(System2, RefusesNullAndOverlongCommandLines) {
    EXPECT_EQ(system2(nullptr), -1);
    // The limit sits between the two lengths tried: 5 + 65530 = 65535 characters are refused, 4 +
    // 65530 = 65534 are run.
    const std::string too_long = "true " + std::string(65530, ' ');
    ASSERT_GE(too_long.size(), 65535u);
    EXPECT_EQ(system2(too_long.c_str()), -1);
    const std::string longest = "true" + std::string(65534 - 4, ' ');
    EXPECT_EQ(system2(longest.c_str()), 0);
}

TEST(RunProgram, PassesEveryArgumentLiterallyWithoutAShell) {
    brix::test::TempDir dir("runprogram");
    const std::string marker = dir.file("injected");
    // The text holds a separator, two kinds of command substitution, a pipe, quotes and a
    // wildcard. Equal output shows that it arrived unchanged, and the absent marker that no part
    // of it ran.
    const std::string hostile = "a; touch " + marker + " $(touch " + marker + ") `x` | \"q\" 'r' *";
    std::string out;
    ASSERT_EQ(runProgram({"printf", "%s", hostile}, out), 0);
    EXPECT_EQ(out, hostile);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "an argument was interpreted by a shell";
}

TEST(RunProgram, ReportsExitStatusAndFailuresToStart) {
    EXPECT_EQ(runProgram({"true"}), 0);
    EXPECT_EQ(runProgram({"false"}), 256);
    EXPECT_EQ(exitCodeOf(runProgram({"/bin/sh", "-c", "exit 7"})), 7);
    EXPECT_EQ(runProgram({}), -1);
    EXPECT_EQ(runProgram({""}), -1);
    EXPECT_EQ(runProgram({"/nonexistent/brix-no-such-program"}), -1);
    // A failed start must still empty the output, or the caller would read the text of an earlier
    // run.
    std::string out = "stale";
    EXPECT_EQ(runProgram({"brix-no-such-program-anywhere"}, out), -1);
    EXPECT_EQ(out, "");
}

// Within its time a program's status is the one runProgram gives; past it,
// or at a stop, the program is ended.
TEST(RunProgram, WithinATimeKeepsTheStatusAndEndsWhatRunsLonger) {
    using namespace std::chrono_literals;
    // A normal exit sits in the high byte, 7 << 8, while death by a signal is the bare signal
    // number. The two sleep rows separate the causes of ending: the first runs out of its 50 ms,
    // the second has an hour left but is told to stop. If neither worked, the case would wait ten
    // minutes.
    const struct {
        std::vector<std::string> args;
        std::chrono::milliseconds limit;
        bool stopped;
        int expected;
    } rows[] = {
        {{"true"}, 60s, false, 0},
        {{"/bin/sh", "-c", "exit 7"}, 60s, false, 7 << 8},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 60s, false, SIGTERM},
        {{"sleep", "600"}, 50ms, false, kProgramEnded},
        {{"sleep", "600"}, 1h, true, kProgramEnded},
        {{}, 60s, false, -1},
        {{"brix-no-such-program-anywhere"}, 60s, false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.empty() ? std::string("no program") : row.args.back());
        const bool stopped = row.stopped;
        EXPECT_EQ(runProgramWithin(row.args, row.limit, [stopped] { return stopped; }), row.expected);
    }
}

// A program whose output has no end is killed at the collector's limit, the
// limit's worth kept; one that writes exactly the limit is read whole.
TEST(RunProgram, EndsAProgramWhoseOutputPassesTheLimit) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    std::string out;
    EXPECT_EQ(runProgram({"yes"}, out, kLimit), kOutputPastLimit);
    ASSERT_EQ(out.size(), kLimit);
    EXPECT_EQ(out.find_first_not_of("y\n"), std::string::npos);
    EXPECT_EQ(exitCodeOf(kOutputPastLimit), -1);
    // The edge is exact: a program that writes the limit ends with status 0, one byte more counts
    // as past it. The size stays at the limit in each run, so output replaces what the string
    // held.
    EXPECT_EQ(runProgram({"head", "-c", std::to_string(kLimit), "/dev/zero"}, out, kLimit), 0);
    EXPECT_EQ(out.size(), kLimit);
    EXPECT_EQ(runProgram({"head", "-c", std::to_string(kLimit + 1), "/dev/zero"}, out, kLimit), kOutputPastLimit);
    EXPECT_EQ(out.size(), kLimit);
    // Without a limit of the caller's, the default one holds.
    EXPECT_EQ(runProgram({"yes"}, out), kOutputPastLimit);
    EXPECT_EQ(out.size(), kProgramOutputLimit);
}

// A descriptor opened without close-on-exec (as the libraries behind the
// servers open theirs) never reaches a started program, whichever way it is
// started; the standard streams and a captured output still do.
TEST(RunProgram, AStartedProgramGetsOnlyTheStandardStreams) {
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // no O_CLOEXEC on purpose
    // An inherited descriptor keeps its number in the child, so the probe looks for both pipe ends
    // by number under the started shell's own /proc entry. It exits with 1 when neither is there.
    const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(leaked[0]) + " ] || [ -e /proc/$$/fd/" +
                              std::to_string(leaked[1]) + " ]";
    // The probe itself works: the shell sees a descriptor it opened.
    EXPECT_EQ(runProgram({"/bin/sh", "-c", "exec 9</dev/null; [ -e /proc/$$/fd/9 ]"}), 0);
    EXPECT_EQ(exitCodeOf(runProgram({"/bin/sh", "-c", probe})), 1);
    EXPECT_EQ(exitCodeOf(system2(probe.c_str())), 1);
    std::string out;
    // Capturing output needs a pipe of its own, so this way of starting is probed separately. With
    // the probe false the shell falls through to "echo clean", which also makes the exit code 0.
    EXPECT_EQ(exitCodeOf(runProgram({"/bin/sh", "-c", probe + " && echo leaked || echo clean"}, out)), 0);
    EXPECT_EQ(out, "clean\n");
    EXPECT_EQ(exitCodeOf(runProgram({"/bin/sh", "-c", "[ -e /proc/$$/fd/0 ] && [ -e /proc/$$/fd/2 ]"})), 0);
    ::close(leaked[0]);
    ::close(leaked[1]);
}

TEST(RunProgram, CountsSpawnedPrograms) {
    // The counter covers the whole process and earlier cases have moved it, so the difference is
    // compared. A system2 call counts once, for its shell.
    const std::uint64_t before = rc::control::spawnedProgramCount();
    runProgram({"true"});
    system2("true");
    EXPECT_EQ(rc::control::spawnedProgramCount(), before + 2);
}

// The result is not a process number: 0 means that no such process runs, and 256, the raw status
// of exit code 1, that one does.
TEST(GetProcessPidByName, TellsWhetherSuchAProcessRuns) {
    EXPECT_EQ(getProcessPidByName("brix-no-such-process-xq"), 0);
    // ps -A shows this test's own process by its first 15 name characters.
    char self[64] = {};
    FILE* f = std::fopen("/proc/self/comm", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(std::fgets(self, sizeof self, f), nullptr);
    std::fclose(f);
    // The kernel ends the name with a line feed, which has to go before the name can match.
    self[std::strcspn(self, "\n")] = '\0';
    EXPECT_EQ(getProcessPidByName(self), 256);
}

TEST(GetProcessPidByName, NameNeverBecomesShellText) {
    brix::test::TempDir dir("pidbyname");
    const std::string marker = dir.file("injected");
    // The name closes a double quote, adds a command and opens a quote again. A result of 0 shows
    // that it was searched for as a name, and the absent marker that the command never ran.
    const std::string name = "x\"; touch " + marker + "; echo \"";
    EXPECT_EQ(getProcessPidByName(name.c_str()), 0);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

}  // namespace
