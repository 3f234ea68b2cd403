/*
 * Tests the account document: hashing and recognising passwords, editing and listing accounts,
 * logging in, reading malformed files, and replacing plain passwords on disk by hashes. The
 * fixture lowers the PBKDF2 work factor before each of its cases and resets it afterwards. Its
 * cases mostly work on an AccountManagement of their own, whereas the start-up case at the end
 * runs without the fixture on the process-wide FileSystem and restores settings it changed. Errors
 * gather in a shared queue, which fstest::drainErrors hands over and empties, so a check sees what
 * was raised since the last drain.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/SensorConfig.h"
#include "control/filesystem/System.h"
#include "control/filesystem/TimeRecord.h"
#include "control/model/RobotModel.h"

using rc::control::AccountManagement;
using brix::test::readText;
using brix::test::writeText;

namespace {

// The operations return these codes as plain ints: a refused add gives 65536 + 1 = 65537, success
// gives 0.
constexpr std::uint32_t kCategory = 1u << 16;
constexpr std::uint32_t kAddCode = kCategory | 1;
constexpr std::uint32_t kDeleteCode = kCategory | 2;
constexpr std::uint32_t kChangeCode = kCategory | 3;
constexpr std::uint32_t kLoginCode = kCategory | 4;
constexpr std::uint32_t kCheckCode = kCategory | 5;
constexpr const char* kWrong = "Wrong account number or password";
constexpr std::int32_t kUntouched = -77;  // a level no case produces

struct Layout {
    // Stays false until all the separators are found, so a case must check it before it uses the
    // other parts.
    bool ok = false;
    std::string iterations, saltHex, hashHex;
};

// The stored form taken apart by hand: "$pbkdf2-sha256$" N "$" salt "$" hash.
Layout splitStored(const std::string& s) {
    Layout l;
    const std::string prefix = "$pbkdf2-sha256$";
    if (s.compare(0, prefix.size(), prefix) != 0) return l;
    const std::size_t a = s.find('$', prefix.size());
    if (a == std::string::npos) return l;
    const std::size_t b = s.find('$', a + 1);
    if (b == std::string::npos) return l;
    // The parts are cut out as text and not judged; lengths and digits are left to the cases.
    l.iterations = s.substr(prefix.size(), a - prefix.size());
    l.saltHex = s.substr(a + 1, b - a - 1);
    l.hashHex = s.substr(b + 1);
    l.ok = true;
    return l;
}

std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> out;
    // Takes two digits at a time, so "3031" gives the bytes 0x30 and 0x31. A single digit left at
    // the end is dropped, and std::stoi throws on a pair that does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hex(const unsigned char* p, std::size_t n) {
    // Lower-case digits, because the result is compared as text with the stored hash, and the
    // stored form refuses upper case.
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

std::vector<std::pair<std::string, int>> namesAndLevels(AccountManagement& am) {
    std::vector<std::pair<std::string, int>> out;
    // Keeps the order of the list, so comparing the result with an expected vector checks the
    // order of the accounts as well.
    for (const auto& a : am.getAccountList()) out.emplace_back(a->name, a->level);
    return out;
}

// The work factor of the hashes the cases make that are not about the work
// factor: the production count costs seconds a case under the sanitizers.
constexpr std::uint32_t kTestIterations = 1000;

// A known vector: PBKDF2-HMAC-SHA256("admin123", "0123456789abcdef", 1000),
// computed apart from this code base.
const std::string kKnownStored =
    "$pbkdf2-sha256$1000$30313233343536373839616263646566$"
    "dc0e6f4a518f557a9d281854631567728056b1f9fe7dc0fbff903a2bb1dfea48";

}  // namespace

class AccountManagementTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        fstest::HomeTest::SetUp();
        // Comes after the base set-up and is undone before the base tear-down, so the low count
        // lasts no longer than the case.
        AccountManagement::setIterationsForTest(kTestIterations);
    }
    void TearDown() override {
        // Zero stands for the production count, which the first case below confirms against
        // kIterations.
        AccountManagement::setIterationsForTest(0);
        fstest::HomeTest::TearDown();
    }

    void load(AccountManagement& am, const char* json) { fstest::parseInto(am, json); }

    void expectError(std::uint32_t code, const char* title, const char* detail) {
        // Draining empties the queue, so the case must have raised exactly one error since the
        // last drain. The ASSERT leaves this helper before errs[0] is touched when there is none,
        // though the calling case goes on.
        const auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].code, code);
        EXPECT_STREQ(errs[0].message, title);
        EXPECT_STREQ(errs[0].detail, detail);
    }
};

// New hashes get the production count, and what is stored at it verifies.
TEST_F(AccountManagementTest, StoredFormIsASaltedPbkdf2OfThePassword) {
    // Undoes the fixture's low count, as this case is about the production one.
    AccountManagement::setIterationsForTest(0);
    const std::string a = AccountManagement::hashPassword("s3cret");
    const std::string b = AccountManagement::hashPassword("s3cret");
    // The same password twice must not give the same text, or equal passwords would show in the
    // file.
    EXPECT_NE(a, b) << "each password gets its own salt";
    for (const std::string& stored : {a, b}) {
        const Layout l = splitStored(stored);
        ASSERT_TRUE(l.ok) << stored;
        EXPECT_EQ(l.iterations, std::to_string(AccountManagement::kIterations));
        // Two hex digits a byte: 32 digits are a salt of 16 bytes, 64 digits a SHA-256 result of
        // 32 bytes.
        ASSERT_EQ(l.saltHex.size(), 32u);
        ASSERT_EQ(l.hashHex.size(), 64u);
        const std::vector<unsigned char> salt = unhex(l.saltHex);
        unsigned char expect[32];
        // The hash is worked out again with OpenSSL directly from the salt in the text, so
        // hashPassword is not measured against itself. The 6 is the length of "s3cret".
        ASSERT_EQ(PKCS5_PBKDF2_HMAC("s3cret", 6, salt.data(), static_cast<int>(salt.size()),
                                    static_cast<int>(AccountManagement::kIterations), EVP_sha256(), 32, expect),
                  1);
        EXPECT_EQ(l.hashHex, hex(expect, 32));
        EXPECT_EQ(stored.find("s3cret"), std::string::npos);
        EXPECT_TRUE(AccountManagement::verifyPassword("s3cret", stored));
        EXPECT_FALSE(AccountManagement::verifyPassword("s3cret ", stored));
        EXPECT_FALSE(AccountManagement::verifyPassword("", stored));
    }
    // The stored text carries a count of 1000 while new hashes use the production count, so this
    // passes only if verifyPassword takes the count from the text.
    EXPECT_TRUE(AccountManagement::verifyPassword("admin123", kKnownStored));
    EXPECT_FALSE(AccountManagement::verifyPassword("admin124", kKnownStored));
}

TEST_F(AccountManagementTest, OnlyTheExactLayoutCountsAsStored) {
    // The salt and hash of kKnownStored, taken apart so that most of the refused layouts below
    // differ from a good one in a single part.
    const std::string salt = "30313233343536373839616263646566";
    const std::string hash = "dc0e6f4a518f557a9d281854631567728056b1f9fe7dc0fbff903a2bb1dfea48";
    std::string upper = hash;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string text;
        bool stored;
    };
    // The work limit is tested on both sides: 10000000 iterations count as stored, 10000001 do
    // not.
    const Case cases[] = {
        {"well formed", kKnownStored, true},
        {"plain password", "hunter2", false},
        {"empty", "", false},
        {"upper-case hex", "$pbkdf2-sha256$1000$" + salt + "$" + upper, false},
        {"short salt", "$pbkdf2-sha256$1000$" + salt.substr(2) + "$" + hash, false},
        {"short hash", "$pbkdf2-sha256$1000$" + salt + "$" + hash.substr(1), false},
        {"trailing text", kKnownStored + "x", false},
        {"zero iterations", "$pbkdf2-sha256$0$" + salt + "$" + hash, false},
        {"leading zero", "$pbkdf2-sha256$01000$" + salt + "$" + hash, false},
        {"no iterations", "$pbkdf2-sha256$$" + salt + "$" + hash, false},
        {"beyond the work limit", "$pbkdf2-sha256$10000001$" + salt + "$" + hash, false},
        {"at the work limit", "$pbkdf2-sha256$10000000$" + salt + "$" + hash, true},
        {"other function", "$pbkdf2-sha512$1000$" + salt + "$" + hash, false},
        {"non-hex salt", "$pbkdf2-sha256$1000$" + std::string(32, 'g') + "$" + hash, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AccountManagement::isStoredForm(c.text), c.stored);
        // What is not a stored form never verifies, whatever is typed.
        if (!c.stored) {
            // The same text is given as the typed and the stored password, so a fallback to plain
            // comparison would succeed and show up here. Accepted forms are not verified in this
            // loop, which also spares a run at ten million iterations.
            EXPECT_FALSE(AccountManagement::verifyPassword(c.text, c.text));
        }
    }
}

TEST_F(AccountManagementTest, LoginAndCheckTakeTheFirstAccountOfANameOrTheFallback) {
    AccountManagement am;
    // Two accounts share the name alice with different passwords and levels, so the level that
    // comes back tells which entry was used.
    load(am, R"({"account":[{"name":"alice","password":"a1","level":2},
                            {"name":"bob","password":"b1","level":1},
                            {"name":"alice","password":"second","level":3},
                            {"name":"admin","password":"adminpw","level":1}]})");
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        bool fallback;
        std::int32_t level;  // kUntouched: the check fails
    };
    // The fallback grants level 4 and the admin account in the document has level 1. Both answer
    // to the name admin, and the level shows which of them let the user in.
    const Case cases[] = {
        {"first entry of a name", "alice", "a1", true, 2},
        {"later entry of the same name is never tried", "alice", "second", true, kUntouched},
        {"wrong password", "bob", "b2", true, kUntouched},
        {"unknown name", "carol", "b1", true, kUntouched},
        {"name compared whole", "alice ", "a1", true, kUntouched},
        {"fallback wins over an admin account", "admin", "fallback9", true, 4},
        {"admin account itself still passes", "admin", "adminpw", true, 1},
        {"fallback name is case-sensitive", "Admin", "fallback9", true, kUntouched},
        {"fallback disabled", "admin", "fallback9", false, kUntouched},
        {"admin account without fallback", "admin", "adminpw", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, because `am` is shared by the whole table and would carry the
        // fallback of the row before.
        am.setFallbackPassword(c.fallback ? "fallback9" : "");
        EXPECT_EQ(am.fallbackEnabled(), c.fallback);
        // A pointer to member lets both entry points run through the same rows; they differ in
        // code and title alone.
        struct Op {
            int (AccountManagement::*run)(const std::string&, const std::string&, std::int32_t&, std::string*);
            std::uint32_t code;
            const char* title;
        };
        for (const Op& op : {Op{&AccountManagement::loginAccount, kLoginCode, "Login error"},
                             Op{&AccountManagement::checkPassword, kCheckCode, "Check password error"}}) {
            // Preset to a value that no account has, so the comparison below also proves that a
            // refused call does not write the level.
            std::int32_t level = kUntouched;
            std::string reason;
            const int rc = (am.*op.run)(c.user, c.password, level, &reason);
            EXPECT_EQ(level, c.level);
            if (c.level == kUntouched) {
                EXPECT_EQ(rc, static_cast<int>(op.code));
                expectError(op.code, op.title, kWrong);
                // The reason given to the caller joins title and detail, as in "Login error: Wrong
                // account number or password".
                EXPECT_EQ(reason, std::string(op.title) + ": " + kWrong);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(fstest::drainErrors().empty());
            }
        }
    }
}

TEST_F(AccountManagementTest, NoAccountsListsEmptyAndRefusesEveryLogin) {
    AccountManagement am;
    // Filled beforehand to show that the list text is replaced and not appended to.
    std::string text = "stale";
    EXPECT_EQ(am.getAccountList(text), 0);
    EXPECT_EQ(text, "[]");
    std::int32_t level = kUntouched;
    EXPECT_EQ(am.loginAccount("admin", "", level), static_cast<int>(kLoginCode));
    EXPECT_EQ(am.loginAccount("", "", level), static_cast<int>(kLoginCode));
    EXPECT_EQ(level, kUntouched);
}

TEST_F(AccountManagementTest, EditsKeepOrderAndRefuseWhatTheyCannotFind) {
    AccountManagement am;
    ASSERT_EQ(am.addAccount("ann", "pa", 1), 0);
    ASSERT_EQ(am.addAccount("ben", "pb", 2), 0);
    ASSERT_EQ(am.addAccount("cid", "pc", 3), 0);
    // addAccount is given plain passwords, and the records must already hold hashes before
    // anything is saved.
    for (const auto& a : am.getAccountList()) EXPECT_TRUE(AccountManagement::isStoredForm(a->password)) << a->name;

    // The refused add carries another password and level 9. The comparison with `abc` below shows
    // that ben kept level 2.
    EXPECT_EQ(am.addAccount("ben", "other", 9), static_cast<int>(kAddCode));
    expectError(kAddCode, "Add account error", "Same account already exists");
    ASSERT_EQ(am.addAccount("Ben", "pB", 5), 0) << "names differ by letter case";
    // Takes the extra account away again so that the list can be compared with `abc`; it also
    // shows that deleting matches the letter case.
    ASSERT_EQ(am.deleteAccount("Ben"), 0);

    const std::vector<std::pair<std::string, int>> abc = {{"ann", 1}, {"ben", 2}, {"cid", 3}};
    EXPECT_EQ(namesAndLevels(am), abc);

    EXPECT_EQ(am.deleteAccount("dan"), static_cast<int>(kDeleteCode));
    expectError(kDeleteCode, "Account delete error", "Account does not exist");
    EXPECT_EQ(am.changePassword("dan", "x"), static_cast<int>(kChangeCode));
    // An unknown name gets the same text as a wrong password, unlike deleteAccount, which says
    // that the account does not exist.
    expectError(kChangeCode, "Change password error", kWrong);
    EXPECT_EQ(namesAndLevels(am), abc);

    // A holder of the record sees the change made through the document.
    const auto held = am.findAccount("ben");
    ASSERT_TRUE(held);
    ASSERT_EQ(am.changePassword("ben", "new"), 0);
    EXPECT_TRUE(AccountManagement::verifyPassword("new", held->password));
    std::int32_t level = kUntouched;
    EXPECT_EQ(am.loginAccount("ben", "new", level), 0);
    EXPECT_EQ(level, 2);
    // The old password must stop working as soon as the new one is set.
    EXPECT_EQ(am.loginAccount("ben", "pb", level), static_cast<int>(kLoginCode));
    // Removes the error that the refused login has just queued.
    fstest::drainErrors();

    ASSERT_EQ(am.deleteAccount("ben"), 0);
    std::string text;
    ASSERT_EQ(am.getAccountList(text), 0);
    EXPECT_EQ(text, R"([{"name":"ann","level":1},{"name":"cid","level":3}])");
    EXPECT_FALSE(am.findAccount("ben"));
}

// The list a peer may grow is bounded in name length and in count; a file
// that holds more is still read whole.
TEST_F(AccountManagementTest, AddingStopsAtTheNameLengthAndTheListSize) {
    AccountManagement::setIterationsForTest(1);  // a thousand hashes
    AccountManagement am;
    // The longest name allowed; one more byte is refused, and the empty list afterwards shows that
    // nothing was added.
    const std::string atBound(AccountManagement::kMaxNameBytes, 'n');
    EXPECT_EQ(am.addAccount(atBound + "n", "pw", 1), static_cast<int>(kAddCode));
    expectError(kAddCode, "Add account error", "Account name too long");
    EXPECT_TRUE(am.getAccountList().empty());
    ASSERT_EQ(am.addAccount(atBound, "pw", 1), 0);
    // Names follow the current size: the long name fills the first place, so the loop starts with
    // "u1" and no name repeats. The ASSERT ends the case when an add fails, since the size would
    // then stop growing and the loop would not end.
    while (am.getAccountList().size() < AccountManagement::kMaxAccounts)
        ASSERT_EQ(am.addAccount("u" + std::to_string(am.getAccountList().size()), "pw", 1), 0);
    EXPECT_EQ(am.addAccount("over", "pw", 1), static_cast<int>(kAddCode));
    expectError(kAddCode, "Add account error", "Too many accounts");
    EXPECT_FALSE(am.findAccount("over"));
    // Frees one place with a name the loop is known to have made.
    ASSERT_EQ(am.deleteAccount("u1"), 0);
    EXPECT_EQ(am.addAccount("over", "pw", 1), 0) << "a freed place is taken again";

    std::string file = "{\"account\":[";
    // Runs up to and including kMaxAccounts, which makes one entry more than addAccount allows.
    // The entries carry a stored form, so reading does not have to hash a password for each.
    for (std::size_t k = 0; k <= AccountManagement::kMaxAccounts; ++k)
        file += std::string(k == 0 ? "" : ",") + "{\"name\":\"f" + std::to_string(k) + "\",\"password\":\"" +
                kKnownStored + "\",\"level\":1}";
    file += "]}";
    AccountManagement more;
    load(more, file.c_str());
    EXPECT_EQ(more.getAccountList().size(), AccountManagement::kMaxAccounts + 1);
}

TEST_F(AccountManagementTest, DuplicateNamesFromAFileGoOneDeleteAtATime) {
    AccountManagement am;
    load(am, R"({"account":[{"name":"x","password":"p1","level":1},{"name":"x","password":"p2","level":2}]})");
    std::int32_t level = kUntouched;
    // Removes the first match alone. The entry with p2 and level 2 then becomes the first of its
    // name and can be checked; a second delete removes it and a third finds nothing.
    ASSERT_EQ(am.deleteAccount("x"), 0);
    EXPECT_EQ(am.checkPassword("x", "p2", level), 0) << "the second entry moved up";
    EXPECT_EQ(level, 2);
    ASSERT_EQ(am.deleteAccount("x"), 0);
    EXPECT_EQ(am.deleteAccount("x"), static_cast<int>(kDeleteCode));
}

TEST_F(AccountManagementTest, ListTextEscapesNamesAndNeverHoldsAPassword) {
    AccountManagement am;
    // The name holds a quote, a backslash and a control byte, each of which JSON requires to be
    // escaped. Level -3 shows that a negative level is taken as given.
    ASSERT_EQ(am.addAccount(std::string("q\"b\\s\x01"), "pw-in-list?", -3), 0);
    ASSERT_EQ(am.addAccount("plain", "p", 0), 0);
    std::string text;
    ASSERT_EQ(am.getAccountList(text), 0);
    EXPECT_EQ(text, R"([{"name":"q\"b\\s\u0001","level":-3},{"name":"plain","level":0}])");
    // Looks for the key as well as the hash prefix, so an entry with an empty or plain password
    // would be noticed too.
    EXPECT_EQ(text.find("password"), std::string::npos);
    EXPECT_EQ(text.find("pbkdf2"), std::string::npos);
}

TEST_F(AccountManagementTest, ReaderSurvivesMalformedEntries) {
    struct Case {
        const char* name;
        const char* json;
        std::vector<std::pair<std::string, int>> expect;
    };
    // The rows separate two outcomes: an unusable level costs the entry its level, an unusable
    // name or password costs it its place. 5000000000 is an integer but does not fit 32 bits,
    // whose limit is 2147483647, so it reads 0.
    const Case cases[] = {
        {"root is an array", R"([{"name":"a","password":"p","level":1}])", {}},
        {"no account member", R"({"accounts":[{"name":"a","password":"p","level":1}]})", {}},
        {"account is an object", R"({"account":{"name":"a","password":"p","level":1}})", {}},
        {"level missing reads 0", R"({"account":[{"name":"a","password":"p"}]})", {{"a", 0}}},
        {"level not an integer reads 0",
         R"({"account":[{"name":"a","password":"p","level":"3"},{"name":"b","password":"p","level":2.5},)"
         R"({"name":"c","password":"p","level":5000000000}]})",
         {{"a", 0}, {"b", 0}, {"c", 0}}},
        {"entries without text name or password are left out",
         R"({"account":[7,{"password":"p","level":1},{"name":5,"password":"p"},{"name":"n"},)"
         R"({"name":"m","password":null},{"name":"ok","password":"p","level":4}]})",
         {{"ok", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountManagement am;
        // Gives the document an account before the read, so the rows that expect an empty list
        // prove that even a malformed root replaces the old content.
        ASSERT_EQ(am.addAccount("before", "x", 1), 0);
        load(am, c.json);
        EXPECT_EQ(namesAndLevels(am), c.expect);
    }
}

TEST_F(AccountManagementTest, PlainPasswordsFromAnOldFileAreRewrittenHashedAsTheyAreRead) {
    const std::string path = file("util/account_management.json");
    // One plain and one stored password in the same file, to show that reading converts the first
    // and leaves the second alone.
    ASSERT_TRUE(writeText(path, R"({"account":[{"name":"op","password":"op-pass","level":1},)"
                                R"({"name":"eng","password":")" + kKnownStored + R"(","level":3}]})"));
    // Opened to group and others on purpose; the mode check after the read would prove nothing if
    // the file started out private.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    AccountManagement am;
    am.readFromFile(path.c_str());
    std::int32_t level = kUntouched;
    // The password typed before the conversion still logs in, so hashing on reading changes
    // nothing for the user.
    EXPECT_EQ(am.loginAccount("op", "op-pass", level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(am.loginAccount("eng", "admin123", level), 0);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(am.findAccount("eng")->password, kKnownStored) << "a stored form is kept as read";

    const std::string saved = readText(path);
    EXPECT_EQ(saved.find("op-pass"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    rapidjson::Document doc;
    doc.Parse(saved.c_str());
    ASSERT_TRUE(doc.IsObject());
    // The account list is the one member at the root of the rewritten file.
    ASSERT_EQ(doc.MemberCount(), 1u);
    ASSERT_TRUE(doc["account"].IsArray());
    ASSERT_EQ(doc["account"].Size(), 2u);
    for (const auto& item : doc["account"].GetArray()) {
        std::vector<std::string> keys;
        for (const auto& m : item.GetObject()) keys.emplace_back(m.name.GetString());
        // Compares names and order together, so an added, missing or moved key fails here.
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "password", "level"}));
        EXPECT_TRUE(splitStored(item["password"].GetString()).ok) << item["password"].GetString();
    }

    AccountManagement again;
    again.readFromFile(path.c_str());
    EXPECT_EQ(again.checkPassword("op", "op-pass", level), 0);
    // Equal text means that the hash came from the file: hashing again would have drawn a new salt
    // and given another result.
    EXPECT_EQ(again.findAccount("op")->password, am.findAccount("op")->password);
    EXPECT_EQ(again.checkPassword("eng", "admin123", level), 0);
    EXPECT_EQ(readText(path), saved) << "a file of stored forms is not rewritten on reading";
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST_F(AccountManagementTest, ReadingTakesOtherRightsFromAFileOfStoredForms) {
    const std::string path = file("util/account_management.json");
    const std::string text = R"({"account":[{"name":"eng","password":")" + kKnownStored + R"(","level":3}]})";
    ASSERT_TRUE(writeText(path, text));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    AccountManagement am;
    am.readFromFile(path.c_str());
    // The bytes stay the same while the mode below changes, so the rights are tightened even when
    // nothing has to be converted.
    EXPECT_EQ(readText(path), text);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountManagementTest, FallbackSettingIsHashedInItsFile) {
    const std::string path = file("util/admin_fallback");
    AccountManagement am;
    std::int32_t level = kUntouched;

    // A setting file that does not exist is no error: the call returns 0 and the fallback stays
    // off.
    EXPECT_EQ(am.readFallbackFile(path), 0);
    EXPECT_FALSE(am.fallbackEnabled()) << "missing setting";

    // The line end is not part of the password, as the login below without it shows.
    ASSERT_TRUE(writeText(path, "inst4ll9x\n"));
    EXPECT_EQ(am.readFallbackFile(path), 0);
    ASSERT_TRUE(am.fallbackEnabled());
    EXPECT_EQ(am.loginAccount("admin", "inst4ll9x", level), 0);
    EXPECT_EQ(level, 4);
    const std::string rewritten = readText(path);
    EXPECT_EQ(rewritten.find("inst4ll9x"), std::string::npos);
    // Takes the text up to the line end; without one, find returns npos and substr takes the whole
    // text.
    EXPECT_TRUE(splitStored(rewritten.substr(0, rewritten.find('\n'))).ok) << rewritten;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read again: the stored form is taken as it is and still matches.
    AccountManagement next;
    EXPECT_EQ(next.readFallbackFile(path), 0);
    // The second read leaves the file byte for byte as it was, so a stored setting is not hashed
    // once more.
    EXPECT_EQ(readText(path), rewritten);
    EXPECT_EQ(next.checkPassword("admin", "inst4ll9x", level), 0);

    ASSERT_TRUE(writeText(path, ""));
    // The same object had a working fallback a moment ago, so this also shows that reading an
    // emptied setting switches it off.
    EXPECT_EQ(next.readFallbackFile(path), 0);
    EXPECT_FALSE(next.fallbackEnabled()) << "empty setting";
    EXPECT_EQ(next.loginAccount("admin", "inst4ll9x", level), static_cast<int>(kLoginCode));
}

TEST_F(AccountManagementTest, RegistryHoldsOneDocumentSavedWithTheProject) {
    auto fs = rc::control::FileSystem::getInstance();
    ASSERT_TRUE(fs->getAccountManagement());
    // Two calls must return the same pointer, else an edit made through one holder would not reach
    // the others.
    EXPECT_EQ(fs->getAccountManagement(), fs->getAccountManagement());
    // Saving the document to a path writes the private file atomically.
    const std::string path = file("util/account_management.json");
    AccountManagement am;
    ASSERT_EQ(am.addAccount("u", "p", 1), 0);
    ASSERT_EQ(am.saveToFile(path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Searched with its quotes, as a JSON value, because the bare letter also occurs in the key
    // "password" and in the hash prefix.
    EXPECT_EQ(readText(path).find("\"p\""), std::string::npos);
    // Written aside and renamed into place: nothing else is left in the folder.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(file("util").c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"account_management.json", "system.json"}));
}

// The start-up load of a shipped home reads the accounts and the fallback
// setting, and leaves no typed password on disk.
TEST(AccountStartupLoad, LoadReadsAccountsAndFallbackAndHashesTheirFiles) {
    ::setenv("BRIX_SIMULATION", "1", 1);
    // No fixture here, so the work factor is the production one, which the checks at the end look
    // for.
    brix::test::TempDir tmp{"accountload"};
    const std::string home = tmp.path() + "/home";
    // Works on a copy, because the load rewrites files in the home and must not touch the template
    // in the source tree.
    std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home,
                          std::filesystem::copy_options::recursive);
    using rc::control::GlobalValue;
    // Read before it is overwritten below, so that Restore can put it back.
    const int type = GlobalValue::s_controller_type.load();
    GlobalValue::s_util_file = "util";
    GlobalValue::s_controller_type = 0;
    GlobalValue::s_filesystem_init = false;
    auto fs = rc::control::FileSystem::getInstance();
    // What the load changes in the process-wide registry is put back for the
    // tests that follow.
    struct Restore {
        std::shared_ptr<rc::control::FileSystem> fs;
        int type;
        // A destructor does this so that it also happens when an ASSERT leaves the case early.
        // `restore` is declared after `tmp` and is therefore destroyed first, which points the
        // record root away from the temporary folder before that goes.
        ~Restore() {
            fs->getAccountManagement()->setFallbackPassword("");
            fs->getTimeRecord()->setBackup(false);
            fs->getInfoRecord()->setBackup(false);
            fs->setSystemRecordRoot("/opt");
            GlobalValue::s_filesystem_init = false;
            GlobalValue::s_controller_type = type;
            // Errors raised during the load would otherwise be counted by the next case that
            // drains the queue.
            fstest::drainErrors();
        }
    } restore{fs, type};
    fs->setParentPath(home);
    // Keeps the load's system records inside the temporary folder; Restore sets the root to /opt
    // again.
    fs->setSystemRecordRoot(tmp.path() + "/opt");
    fs->getSystemSetting()->readFromFile((home + "/util/system.json").c_str());
    // Read ahead of the load because the SN setting holds the configuration name from which the
    // path of the configuration folder is built.
    fs->getSNSetting()->readFromFile((home + "/util/robot_sn.json").c_str());
    ASSERT_EQ(0, fs->getSensorConfig()->saveToFile((home + "/util/sensor_config.json").c_str()));
    ASSERT_TRUE(writeText(home + "/util/account_management.json",
                          R"({"account":[{"name":"op","password":"op-pass","level":2}]})"));
    ASSERT_TRUE(writeText(home + "/util/admin_fallback", "inst4ll9x\n"));

    rc::control::RobotModel model;
    // The case itself reads neither the account file nor the fallback file. That both logins below
    // succeed shows that the load did.
    EXPECT_EQ(fs->initFileSystem(&model, "SIM6"), 0);
    auto accounts = fs->getAccountManagement();
    std::int32_t level = kUntouched;
    EXPECT_EQ(accounts->loginAccount("op", "op-pass", level), 0);
    EXPECT_EQ(level, 2);
    // Level 4 tells that the fallback let the user in and not an account from the file, which
    // holds op alone.
    EXPECT_EQ(accounts->loginAccount("admin", "inst4ll9x", level), 0);
    EXPECT_EQ(level, 4);
    for (const char* rel : {"util/account_management.json", "util/admin_fallback"}) {
        SCOPED_TRACE(rel);
        const std::string text = readText(home + "/" + rel);
        // Both files are searched for both passwords, so one written to the wrong file would be
        // found too.
        EXPECT_EQ(text.find("op-pass"), std::string::npos);
        EXPECT_EQ(text.find("inst4ll9x"), std::string::npos);
        EXPECT_NE(text.find("$pbkdf2-sha256$"), std::string::npos);
        // The start-up hashes at the production work factor.
        EXPECT_NE(text.find("$pbkdf2-sha256$" + std::to_string(AccountManagement::kIterations) + "$"),
                  std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat((home + "/" + rel).c_str(), &st), 0);
        // writeText made these files without setting a mode, so the private rights must come from
        // the load.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

}
