// The pure rules of the server's file requests: which names a message may
// bring, which are the connector's own packages, the day's log names, the project a recover key names and the
// diagnosis list's fixed UTC+8 times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "control/channels/cloud/CloudRequests.h"

namespace rc::control {
namespace {

// Only the verdict of messageName is tested here, so a name that passes still has to be looked up
// by its caller.
TEST(CloudRequestRules, MessageNamesAreOnePlainComponent) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Letters, digits, dot, underscore, dash and '#' pass, but not in every place: "-rf" fails on
    // its leading dash, while "cell_2.v3-final#1" may carry one inside. A name made of dots alone
    // fails although "v4.3.2.update" shows that dots as such are allowed.
    const Case cases[] = {
        {"cell1", true},
        {"cell_2.v3-final#1", true},
        {"v4.3.2.update", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"-rf", false},
        {"with space", false},
        {"semi;colon", false},
        {"dollar$x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cloud::messageName(c.name), c.ok) << '"' << c.name << '"';
    // Both sides of the length limit: 64 characters pass, 65 do not.
    EXPECT_TRUE(cloud::messageName(std::string(64, 'a')));
    EXPECT_FALSE(cloud::messageName(std::string(65, 'a')));
    // The explicit length 3 keeps the NUL byte in the string; built from the literal alone it
    // would end at the NUL and test just "a".
    EXPECT_FALSE(cloud::messageName(std::string("a\0b", 3)));
}

// Only what packageName makes of a version that names a package: the names
// the connector may replace in its staging folder.
TEST(CloudRequestRules, PackageNamesAreTheConnectorsOwnDownloads) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The first rows feed packageName's result straight back, so the two functions must agree,
    // also for an empty version and at exactly kVersionMax characters. In the others one part of
    // the form is off: no leading "v", a capital "V", or text after ".update". "v/../x.update" has
    // the right start and end, which shows that the middle is checked too.
    const Case cases[] = {
        {cloud::packageName("4.3.2"), true},
        {cloud::packageName("v0.0.0"), true},
        {cloud::packageName(""), true},
        {cloud::packageName(std::string(cloud::kVersionMax, '7')), true},
        {cloud::packageName(std::string(cloud::kVersionMax + 1, '7')), false},
        {"4.3.2.update", false},
        {"v4.3.2.updatePro", false},
        {"v4.3.2.update.part", false},
        {"V4.3.2.update", false},
        {"update.tar.gz", false},
        {"v.updat", false},
        {"v/../x.update", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cloud::isPackageName(c.name), c.ok) << '"' << c.name << '"';
}

TEST(CloudRequestRules, LogDateTextPadsMonthAndDay) {
    EXPECT_EQ(cloud::logDateText(2024, 3, 7), "2024-03-07");
    EXPECT_EQ(cloud::logDateText(2024, 10, 31), "2024-10-31");
    EXPECT_EQ(cloud::logDateText(2024, 0, 7), "2024-00-07");  // a request without "month"
    // The year is not padded, and zeros are formatted rather than refused.
    EXPECT_EQ(cloud::logDateText(0, 0, 0), "0-00-00");
}

TEST(CloudRequestRules, RecoverKeyNamesTheProjectInItsThirdPiece) {
    struct Case {
        const char* key;
        const char* project;  // null: names none
    };
    // The key is split at '/', and the third piece is cut at its first '#':
    // "projects_backup/S1/cell#2024-01-02-10_00_00.tar.gz" gives "cell#2024-01-02-10_00_00.tar.gz"
    // and then "cell". With two pieces there is no third to read, and a third piece that leaves an
    // empty name or ".." names no project either.
    const Case cases[] = {
        {"projects_backup/S1/cell#2024-01-02-10_00_00.tar.gz", "cell"},
        {"projects_backup/S1/cell", "cell"},
        {"projects_backup/S1/cell/extra#x", "cell"},
        {"projects_backup/cell#2024-01-02-10_00_00.tar.gz", nullptr},
        {"projects_backup/S1/#x", nullptr},
        {"projects_backup/S1/..#x", nullptr},
        {"projects_backup/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = cloud::projectOfObjectName(c.key);
        if (c.project == nullptr) {
            EXPECT_FALSE(got) << c.key;
        } else {
            // value_or turns a missing project into a readable mismatch instead of reading an
            // empty result.
            EXPECT_EQ(got.value_or("<none>"), c.project) << c.key;
        }
    }
}

TEST(CloudRequestRules, DiagnosisArchivesOfTheConnectorsOwnNaming) {
    struct Case {
        const char* name;
        bool own;
    };
    // The whole name has to match, digit by digit: one digit short in the seconds, dashes between
    // the time parts or a tail such as ".keep" each make it foreign.
    const Case cases[] = {
        {"diagnosis_log#2024-01-02-10_00_00.tar.gz", true},
        {"diagnosis_log#1999-12-31-23_59_59.tar.gz", true},
        {"diagnosis_log#2024-01-02-10_00_00.tar", false},
        {"diagnosis_log#2024-01-02-10_00_0.tar.gz", false},
        {"diagnosis_log#2024-01-02-10-00-00.tar.gz", false},
        {"diagnosis_log#2024-01-02-10_00_0x.tar.gz", false},
        {"diagnosis_log#manual-copy.tar.gz", false},
        {"diagnosis_log#2024-01-02-10_00_00.tar.gz.keep", false},
        {"diagnosis_trace#2024-01-02-10_00_00.tar.gz", false},
        {"cell#2024-01-02-10_00_00.tar.gz", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cloud::isDiagnosisArchiveName(c.name), c.own) << c.name;
}

// The zone is set to New York because a conversion through local time would show there: 10:00 UTC
// would be 05:00, not 18:00. The checks are EXPECT, not ASSERT, so a failure still reaches the
// code that puts the zone back.
TEST(CloudRequestRules, DiagnosisTimesAreUtcPlusEightWhateverTheZone) {
    const char* saved = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer is only compared with null, to tell an unset TZ from an empty one.
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // 2024-01-02 10:00:00 UTC is 1704189600 s; plus 8 h.
    EXPECT_EQ(cloud::diagnosisTime(1704189600), "2024-01-02 18:00:00");
    EXPECT_EQ(cloud::diagnosisTime(0), "1970-01-01 08:00:00");
    EXPECT_EQ(cloud::diagnosisTime(1704214800), "2024-01-03 01:00:00");  // 17:00 UTC crosses midnight
    if (saved != nullptr) {
        ::setenv("TZ", restore.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    // The same form that projectOfObjectName and isDiagnosisArchiveName take apart.
    EXPECT_EQ(cloud::archiveName("cell", "2024-01-02-10_00_00"), "cell#2024-01-02-10_00_00.tar.gz");
}

}  // namespace
}  // namespace rc::control
