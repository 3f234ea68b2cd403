#pragma once
// The pure rules of the server's file requests and update answers: the
// names of logs, archives and downloads, the check of every name a message
// brings, and the reply topics. The connector's transfers (CloudTransfers)
// pack, move and answer; these only compute.
//
// No state, no locks: every function may be called from any thread.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace rc::control::cloud {

// A name taken from a server message (project, version, diagnosis file)
// that becomes part of a local path or an archive member: 1 to 64 of
// [A-Za-z0-9._#-], not "." or "..", not beginning with '-'. Anything else
// is refused before any file is touched or any request is made.
bool messageName(const std::string& name);
constexpr std::size_t kMessageNameMax = 64;

// The software package a version names: "v<version>.update".
constexpr const char* kPackagePrefix = "v";
constexpr const char* kPackageSuffix = ".update";
std::string packageName(const std::string& version);
// A name of that form that is a message name: a package the connector may
// have downloaded itself (and so may replace).
bool isPackageName(const std::string& name);

// The longest version an update message may announce: the longest whose
// package name is still a message name. A longer one names no package that
// could be downloaded, and the version is kept in the connection settings,
// which a text without bound would make too large to be read at the next
// start.
constexpr std::size_t kVersionMax = kMessageNameMax - std::char_traits<char>::length(kPackagePrefix) -
                                    std::char_traits<char>::length(kPackageSuffix);

// "<year>-<MM>-<DD>": the year in decimal, month and day with a leading "0"
// when at most 9 (so an absent month, 0, reads "00").
std::string logDateText(std::int64_t year, std::int64_t month, std::int64_t day);

// The project a recover key "projects_backup/<sn>/<project>#<time>.tar.gz"
// names: the part before the first '#', its third '/'-separated piece; none
// when that piece is missing or is no message name.
std::optional<std::string> projectOfObjectName(const std::string& projectObjectName);

// A diagnosis entry's time: `changed` (s since the epoch) shifted by a fixed
// 8 h from UTC, "%Y-%m-%d %H:%M:%S", whatever the machine's time zone.
std::string diagnosisTime(std::time_t changed);
constexpr std::time_t kDiagnosisTimeShift = 8 * 3600;

// Local names below the home directory and the archive names.
constexpr const char* kLogArchive = "logZip.tar.gz";
constexpr const char* kDiagnosisPrefix = "diagnosis_";
constexpr const char* kDiagnosisArchiveStem = "diagnosis_log";
constexpr const char* kExcludedProject = "template";
// "<stem>#<time>.tar.gz", time as "%Y-%m-%d-%H_%M_%S" local.
std::string archiveName(const std::string& stem, const std::string& timeText);
// A diagnosis archive of the connector's own making: archiveName of
// kDiagnosisArchiveStem with a time text of exactly that form.
bool isDiagnosisArchiveName(const std::string& name);
// How many of those the logs folder keeps, the newest by name (the time
// text sorts as the time): each request without a name makes one that
// stays, and any station of the broker may send such requests once a
// second for ever.
constexpr std::size_t kDiagnosisArchivesKept = 16;

// Reply topics (after the serial number).
constexpr const char* kLogReplyTopic = "/client/response/log";
constexpr const char* kProjectReplyTopic = "/client/response/project";
constexpr const char* kBackupReplyTopic = "/client/response/backupProject";
constexpr const char* kDiagnosisReplyTopic = "/client/response/log-diagnosis";
constexpr const char* kProjectListReplyTopic = "/client/response/projectList";
constexpr const char* kDiagnosisListReplyTopic = "/client/response/log-diagnosis-list";

// Error reports of refused requests (id and detail of the error message).
constexpr std::int32_t kLogMissing = 200;
constexpr const char* kLogMissingText = "log file not exist";
constexpr std::int32_t kProjectMissing = 300;
constexpr const char* kProjectMissingText = "Project doesn't exist";

}  // namespace rc::control::cloud
