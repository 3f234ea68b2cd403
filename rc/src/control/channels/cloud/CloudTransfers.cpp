#include "control/channels/cloud/CloudTransfers.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/base/LoadTimeTables.h"
#include "control/base/LogFileClaims.h"
#include "control/base/StringShellHelpers.h"
#include "control/channels/cloud/CloudPublisher.h"
#include "control/channels/cloud/CloudRequests.h"
#include "control/channels/cloud/CloudSession.h"
#include "control/channels/cloud/CloudTopics.h"
#include "control/channels/cloud/FtpClient.h"
#include "control/channels/cloud/ObjectStoreClient.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Project.h"
#include "control/filesystem/System.h"
#include "control/filesystem/UpdateParam.h"
#include "control/task/cloud/CloudTasks.h"

namespace rc::control {

namespace {


// The recover request's store: its own bucket and key, beside the record the
// other messages fill; under GlobalValue::oss_server_para_mutex like it.
struct ProjectStore {
    std::string bucketName;
    std::string objectName;  // "projects_backup/" + the message's "ObjectName"
};
ProjectStore g_project_store;

constexpr const char* kProjectBackupPrefix = "projects_backup/";

// The process log's finished files of one day in folder, by name in byte order:
// "<day>.tar.gz", and "<day>_<n>" and "<day>_<n>.tar.gz" for the size rolls'
// numbered files, where day is "process_logger_<date>".
std::vector<std::string> finishedFilesOfDay(const std::string& folder, const std::string& day) {
    static const std::string kArchive = ".tar.gz";
    const auto numbered = [](const std::string& rest) {
        return !rest.empty() && rest.size() <= 4 &&
               std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<std::string> names;
    std::error_code failed;
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        if (it->symlink_status(failed).type() != std::filesystem::file_type::regular) continue;
        const std::string name = it->path().filename().string();
        if (name.compare(0, day.size(), day) != 0) continue;
        std::string rest = name.substr(day.size());
        if (rest == kArchive) {
            names.push_back(name);
            continue;
        }
        if (rest.empty() || rest[0] != '_') continue;
        rest.erase(0, 1);
        const std::size_t stem = rest.size() - std::min(rest.size(), kArchive.size());
        if (stem > 0 && rest.compare(stem, std::string::npos, kArchive) == 0) rest.resize(stem);
        if (numbered(rest)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reading holds on the process log's files an upload copies (LogFileClaims),
// given back when the copy is made.
class ReadHolds {
public:
    ReadHolds() = default;
    ReadHolds(const ReadHolds&) = delete;
    ReadHolds& operator=(const ReadHolds&) = delete;
    ~ReadHolds() { release(); }
    void add(std::string path) { held_.push_back(std::move(path)); }
    void release() {
        for (const std::string& path : held_) LogFileClaims::releaseReading(path);
        held_.clear();
    }

private:
    std::vector<std::string> held_;
};

// The process log's files of one day in folder that a copy may take whole,
// each held in `holds`: the day's own file when it is there, then its
// finished files as finishedFilesOfDay lists them. The day's own file is
// held first: no size roll starts under that hold, so the names listed after
// it stay. A roll under way is waited out (it renames a few dozen names);
// an archive a packing is still writing is left out for its file, which holds
// all of it and stays while it is held. Empty when the day's names kept
// changing for the whole wait.
std::optional<std::vector<std::string>> holdProcessLogOfDay(const std::string& folder, const std::string& day,
                                                            ReadHolds& holds) {
    using Reading = LogFileClaims::Reading;
    constexpr int kTries = 100;
    constexpr auto kPause = std::chrono::milliseconds(20);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        holds.release();
        if (attempt > 0) std::this_thread::sleep_for(kPause);
        std::vector<std::string> names;
        const std::string own = folder + "/" + day;
        const Reading first = LogFileClaims::holdForReading(own);
        if (first == Reading::Moving) continue;
        if (first == Reading::Held) {
            holds.add(own);
            names.push_back(day);
        }
        bool settled = true;
        for (const std::string& name : finishedFilesOfDay(folder, day)) {
            const std::string path = folder + "/" + name;
            const Reading reading = LogFileClaims::holdForReading(path);
            if (reading == Reading::Held) {
                holds.add(path);
                names.push_back(name);
                continue;
            }
            // An unfinished archive's file sorts just before it.
            static const std::string kArchive = ".tar.gz";
            const std::string file = name.substr(0, name.size() - std::min(name.size(), kArchive.size()));
            settled = reading == Reading::Unfinished && !names.empty() && names.back() == file;
            if (!settled) break;
        }
        if (settled) return names;
    }
    holds.release();
    return std::nullopt;
}

// The log archive has one fixed name for both connectors, and project
// archives are named by the second: packing, upload and removal of an
// archive are done under this lock so that one connector never overwrites
// or deletes the archive of the other.
std::mutex g_archive_mutex;

// A JSON object parsed from a message; a payload that is no object reads
// as one without keys, a key of another type as absent.
class Message {
public:
    explicit Message(const std::string& payload) {
        if (!v::common::parseJson(doc_, payload.data(), payload.size()) || !doc_.IsObject()) doc_.SetObject();
    }
    std::optional<std::string> text(const char* key) const {
        auto it = doc_.FindMember(key);
        if (it == doc_.MemberEnd() || !it->value.IsString()) return std::nullopt;
        return std::string(it->value.GetString(), it->value.GetStringLength());
    }
    std::string textOr(const char* key) const { return text(key).value_or(std::string()); }
    // Only the literal true.
    bool isTrue(const char* key) const {
        auto it = doc_.FindMember(key);
        return it != doc_.MemberEnd() && it->value.IsTrue();
    }
    std::int64_t integer(const char* key) const {
        auto it = doc_.FindMember(key);
        return it != doc_.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : 0;
    }
    const rapidjson::Value* member(const char* key) const {
        auto it = doc_.FindMember(key);
        return it == doc_.MemberEnd() ? nullptr : &it->value;
    }

private:
    rapidjson::Document doc_;
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeText(JsonWriter& w, const std::string& text) {
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

template <typename Fill>
std::string jsonObject(Fill fill) {
    rapidjson::StringBuffer out;
    JsonWriter w(out);
    w.StartObject();
    fill(w);
    w.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

std::string homePath() {
    auto fs = FileSystem::getInstance();
    return fs ? fs->getParentPath() : std::string();
}

// `text` is the controller's own (some hold a line end of their own); the
// callers bound and blank what a server put in it with cloudtask::logText.
void userMessage(const std::string& text) {
    if (auto log = cloud::processLog()) log->info("[message]{}", text);
}

void uiRecord(const std::string& json) {
    if (auto log = cloud::processLog()) log->info("[cloud]{}", cloudtask::logText(json));
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool isFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// Each forced update would otherwise leave its package beside the earlier
// ones (up to the download bound each) until the disk is full; only the
// newest is installed anyway. Files of the connector's own naming go, and
// only once the new package is whole, so a failed download keeps the last
// good one; anything else staged there stays.
void replaceEarlierPackages(const std::string& downloaded) {
    const std::filesystem::path kept(downloaded);
    std::error_code listError;
    for (std::filesystem::directory_iterator it(kept.parent_path(), listError), end; !listError && it != end;
         it.increment(listError)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name == kept.filename().string() || !cloud::isPackageName(name) ||
            !std::filesystem::is_regular_file(it->symlink_status(typeError)))
            continue;
        std::error_code removeError;
        const bool removed = std::filesystem::remove(it->path(), removeError);
        if (auto log = cloud::processLog()) {
            if (removed)
                log->info("Update package {} removed: replaced by the downloaded {}", name, kept.filename().string());
            else
                log->warn("Update package {} not removed ({}): the downloaded {} stays beside it", name,
                          removeError.message(), kept.filename().string());
        }
    }
}

// The connector's own diagnosis archives in `logs` past the newest
// cloud::kDiagnosisArchivesKept go, `made` (just packed) always stays:
// a clock set back would otherwise make it the oldest.
void keepNewestDiagnosisArchives(const std::string& logs, const std::string& made) {
    std::vector<std::string> others;
    std::error_code listError;
    for (std::filesystem::directory_iterator it(logs, listError), end; !listError && it != end;
         it.increment(listError)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name != made && cloud::isDiagnosisArchiveName(name) &&
            std::filesystem::is_regular_file(it->symlink_status(typeError)))
            others.push_back(name);
    }
    if (others.size() < cloud::kDiagnosisArchivesKept) return;
    std::sort(others.begin(), others.end(), std::greater<>());
    std::size_t removed = 0;
    for (std::size_t i = cloud::kDiagnosisArchivesKept - 1; i < others.size(); ++i) {
        std::error_code removeError;
        if (std::filesystem::remove(logs + "/" + others[i], removeError)) ++removed;
    }
    if (auto log = cloud::processLog())
        log->info("Diagnosis archives removed: {} of the oldest, the {} newest stay with {}", removed,
                  cloud::kDiagnosisArchivesKept, made);
}

bool isFolder(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored) && !std::filesystem::is_symlink(path, ignored);
}

// The account keys of a message into the record, and with
// `withBucketAndObject` also the software package's bucket and key (the
// recover message keeps its bucket and key apart, in g_project_store).
void takeStoreKeys(const Message& m, OSS_Server_Para& para, bool withBucketAndObject) {
    const std::pair<const char*, std::string*> common[] = {
        {"AccessKeyId", &para.accessKeyId}, {"AccessKeySecret", &para.accessKeySecret}, {"Endpoint", &para.endpoint}};
    for (const auto& [key, field] : common) {
        if (auto value = m.text(key)) *field = *value;
    }
    if (!withBucketAndObject) return;
    if (auto value = m.text("BucketName")) para.bucketName = *value;
    if (auto value = m.text("ObjectName")) para.objectName = *value;
}

}  // namespace

CloudTransfers::CloudTransfers(const CloudSettings& settings, CloudSession& session, CloudPublisher& publisher)
    : settings_(settings), session_(session), publisher_(publisher) {}

// ---- the cloud tasks' transfers ----

std::string CloudTransfers::transferCaFile() {
    const char* path = std::getenv(kCaFileVariable);
    return path != nullptr ? std::string(path) : std::string();
}

namespace {

// The object store with the account of `para`, verified by the CA file;
// its transfers end with the connector's stop.
ObjectStoreClient storeClient(const OSS_Server_Para& para, const CloudSession& session) {
    return ObjectStoreClient({para.endpoint, para.accessKeyId, para.accessKeySecret},
                             {CloudTransfers::transferCaFile(), [&session] { return session.stopping(); }});
}

}  // namespace

TransferOutcome CloudTransfers::getObject(const OSS_Server_Para& para, const std::string& path) {
    const ObjectStoreClient client = storeClient(para, session_);
    return client.get(para.bucketName, para.objectName, path);
}

TransferOutcome CloudTransfers::putObject(const OSS_Server_Para& para, const std::string& key,
                                          const std::string& path) {
    if (settings_.updateParam && settings_.updateParam->proprietary) {
        if (ftpUploadFile(path, key)) return TransferOutcome{true, "", "", ""};
        return TransferOutcome{false, "FtpUpload", "the FTP server did not store the file", ""};
    }
    const ObjectStoreClient client = storeClient(para, session_);
    return client.put(para.bucketName, key, path);
}

bool CloudTransfers::ossUploadFile(const std::string& localPath, const std::string& objectKey) {
    OSS_Server_Para para;
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        para = GlobalValue::oss_server_para;
    }
    const ObjectStoreClient client = storeClient(para, session_);
    const TransferOutcome outcome = client.put(para.bucketName, objectKey, localPath);
    std::cout << outcome.message << std::endl;
    return outcome.ok;
}

bool CloudTransfers::ftpUploadFile(const std::string& localPath, const std::string& remotePath) {
    if (!settings_.updateParam) return false;
    const UpdateParam::Ftp ftp = settings_.updateParam->ftp();
    const FtpClient client({ftp.address, ftp.username, ftp.password}, transferCaFile(),
                           [this] { return session_.stopping(); });
    std::string reason;
    if (client.upload(localPath, remotePath, &reason)) return true;
    // Neither the server's reply nor the task's result has room for why.
    if (auto log = cloud::processLog()) log->warn("FTP upload to {} failed: {}", remotePath, reason);
    return false;
}

bool CloudTransfers::ossServerDownload(const std::string& kind) {
    OSS_Server_Para para;
    ProjectStore project;
    std::string version;
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        para = GlobalValue::oss_server_para;
        project = g_project_store;
        version = softwareVersion;
    }
    std::string target, bucket, key;
    if (kind == "software") {
        const std::string file = cloud::packageName(version);
        if (!cloud::messageName(file)) return false;
        target = homePath() + "/update/version_update/" + file;
        bucket = para.bucketName;
        key = para.objectName;
    } else if (kind == "project") {
        const std::optional<std::string> name = cloud::projectOfObjectName(project.objectName);
        if (!name) return false;
        target = homePath() + "/update/project_update/" + *name + ".tar.gz";
        bucket = project.bucketName;
        key = project.objectName;
    } else {
        return false;
    }
    const ObjectStoreClient client = storeClient(para, session_);
    if (!client.get(bucket, key, target).ok) return false;
    if (kind == "software") replaceEarlierPackages(target);
    return true;
}

bool CloudTransfers::uploadFile(const std::string& localPath, const std::string& remotePath) {
    // Nothing to send is a failure without a request.
    if (!isFile(localPath)) return false;
    if (settings_.updateParam && settings_.updateParam->proprietary) return ftpUploadFile(localPath, remotePath);
    return ossUploadFile(localPath, remotePath);
}

void CloudTransfers::availableUpdate(const std::string& payload) {
    const Message m(payload);
    // Refused whole: a forced download would otherwise fetch the announced
    // package under the old version's name.
    if (const std::optional<std::string> announced = m.text("version");
        announced && announced->size() > cloud::kVersionMax) {
        if (auto log = cloud::processLog())
            log->warn("Update message refused: its version has {} bytes, a package name holds at most {}",
                      announced->size(), cloud::kVersionMax);
        return;
    }
    std::string version;
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        takeStoreKeys(m, GlobalValue::oss_server_para, true);
        if (auto announced = m.text("version")) softwareVersion = *announced;
        version = softwareVersion;
    }
    if (m.isTrue("force")) {
        userMessage("Software new version:" + cloudtask::logText(version) + "available\nAuto downloading");
        ossServerDownload("software");
        return;
    }
    const bool update = m.isTrue("update");
    if (update) userMessage("Software new version:" + cloudtask::logText(version) + "available");
    std::string record;
    {
        std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
        record = jsonObject([&](JsonWriter& w) {
            w.Key("type");
            w.String("cloudCheckUpdate");
            w.Key("data");
            w.StartObject();
            w.Key("version");
            writeText(w, version);
            w.Key("hasUpdate");
            w.Bool(update);
            w.EndObject();
        });
    }
    if (!update) userMessage("Current software is the latest version");
    if (settings_.updateParam) {
        settings_.updateParam->setUpdate(update, version);
        if (!settings_.mqttFilePath.empty()) settings_.updateParam->saveToFile(settings_.mqttFilePath.c_str());
    }
    uiRecord(record);
}

void CloudTransfers::recoverProjectFile(const std::string& payload) {
    const Message m(payload);
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        takeStoreKeys(m, GlobalValue::oss_server_para, false);
        if (auto bucket = m.text("BucketName")) g_project_store.bucketName = *bucket;
        if (auto object = m.text("ObjectName")) g_project_store.objectName = kProjectBackupPrefix + *object;
    }
    userMessage(ossServerDownload("project") ? "Project download success, restart to recover project"
                                             : "Project download fail");
}

// Elements without a string "name" and "version" are skipped, so names and
// versions stay paired. The record is one log line: a list that would make
// it longer than a log line holds is cut after its last whole element that
// fits, so the user interface still reads a record, and the cut is logged.
void CloudTransfers::showProjectList(const std::string& payload) {
    const Message m(payload);
    const std::string id = m.textOr("id");
    std::string record;
    std::size_t listed = 0, taken = 0, offered = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
        // What the record holds besides its elements, with room for the
        // commas between them.
        const std::size_t frame = 96 + id.size();
        std::string elements = "[";
        const rapidjson::Value* list = m.member("project_list");
        if (list != nullptr && list->IsArray()) {
            for (const rapidjson::Value& item : list->GetArray()) {
                if (!item.IsObject()) continue;
                auto name = item.FindMember("name");
                auto version = item.FindMember("version");
                if (name == item.MemberEnd() || !name->value.IsString() || version == item.MemberEnd() ||
                    !version->value.IsString())
                    continue;
                ++offered;
                if (taken < offered - 1) continue;
                const std::string element = jsonObject([&](JsonWriter& w) {
                    w.Key("name");
                    w.String(name->value.GetString(), name->value.GetStringLength());
                    w.Key("version");
                    w.String(version->value.GetString(), version->value.GetStringLength());
                });
                if (frame + elements.size() + element.size() > cloudtask::kLogTextMax) continue;
                if (taken > 0) elements += ',';
                elements += element;
                ++taken;
            }
        }
        elements += ']';
        listed = taken;
        record = jsonObject([&](JsonWriter& w) {
            w.Key("type");
            w.String("cloudRequireProjectList");
            w.Key("data");
            w.StartObject();
            w.Key("project_list");
            w.RawValue(elements.c_str(), elements.size(), rapidjson::kArrayType);
            w.EndObject();
            w.Key("id");
            writeText(w, id);
        });
    }
    if (listed < offered) {
        if (auto log = cloud::processLog())
            log->warn("Project list cut to its first {} of {} projects: the message has {} bytes, a log line "
                      "holds {}",
                      listed, offered, payload.size(), cloudtask::kLogTextMax);
    }
    uiRecord(record);
}

void CloudTransfers::showBackupProjectSuccess(const std::string& payload) {
    userMessage(Message(payload).isTrue("backup_project") ? "Backup project success" : "Backup project failed");
}

void CloudTransfers::publishReply(const char* suffix, const std::string& payload) {
    session_.publish(cloud::snTopic(cloud::armSerialNumber(), suffix), payload);
}

bool CloudTransfers::packArchive(const std::string& archive, const std::string& folder,
                               const std::vector<std::string>& members, bool compress) {
    std::vector<std::string> args{"tar", compress ? "-czf" : "-cf", archive, "-C", folder, "--"};
    args.insert(args.end(), members.begin(), members.end());
    if (tarArchived(runProgram(args)) && isFile(archive)) return true;
    removeQuietly(archive);
    return false;
}

void CloudTransfers::uploadLog(const std::string& payload) {
    const Message m(payload);
    const std::string date = cloud::logDateText(m.integer("year"), m.integer("month"), m.integer("day"));
    const std::string logs = homePath() + "/logs";
    const std::string ec = "ec_logger_" + date;
    const std::string process = "process_logger_" + date;
    const std::string ui = "ui_logger_" + date;
    // The process log packs every finished file of a day (each size roll's,
    // and the whole day at its end), so a past day is there only as its
    // archives: they go after the day's own files, as they lie, held against
    // the process log's rolls and packings while they are copied.
    if (!isFile(logs + "/" + ec)) {
        publisher_.publishError(cloud::kLogMissing, cloud::kLogMissingText);
        return;
    }
    ReadHolds holds;
    const std::optional<std::vector<std::string>> held = holdProcessLogOfDay(logs, process, holds);
    if (held && held->empty()) {
        publisher_.publishError(cloud::kLogMissing, cloud::kLogMissingText);
        return;
    }
    if (!held) {
        if (auto log = cloud::processLog())
            log->warn("Log upload of {}: its files kept being renamed by the process log's size rolls; nothing sent",
                      process);
    }
    std::vector<std::string> members{ec};
    const std::vector<std::string> processFiles = held.value_or(std::vector<std::string>());
    if (!processFiles.empty() && processFiles.front() == process) members.push_back(process);
    if (isFile(logs + "/" + ui)) members.push_back(ui);
    for (const std::string& name : processFiles)
        if (name != process) members.push_back(name);
    const std::string sn = cloud::armSerialNumber();
    const std::string archive = logs + "/" + cloud::kLogArchive;
    std::lock_guard<std::mutex> lock(g_archive_mutex);
    // A plain tar despite the name: what the service unpacks.
    bool sent = false;
    if (held) {
        const bool packed = packArchive(archive, logs, members, false);
        holds.release();
        sent = packed && uploadFile(archive, "logs/" + sn + "/" + cloud::kLogArchive);
    }
    publishReply(cloud::kLogReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, sn + "/" + cloud::kLogArchive);
                     w.Key("id");
                     writeText(w, m.textOr("id"));
                 }));
    removeQuietly(archive);
}

bool CloudTransfers::packAndUploadProject(const std::string& name, const std::string& archive,
                                        const std::string& remoteDir) {
    const std::string projects = homePath() + "/project";
    // A project that is not there is a failure, never an empty archive.
    if (!isFolder(projects + "/" + name)) return false;
    const std::string local = projects + "/" + archive;
    std::lock_guard<std::mutex> lock(g_archive_mutex);
    const bool sent = packArchive(local, projects + "/" + name, {"."}, true) &&
                      uploadFile(local, remoteDir + cloud::armSerialNumber() + "/" + archive);
    removeQuietly(local);
    return sent;
}

void CloudTransfers::uploadProject(const std::string& payload) {
    std::string name = Message(payload).textOr("name");
    if (name.empty()) {
        auto fs = FileSystem::getInstance();
        auto system = fs ? fs->getSystemSetting() : nullptr;
        if (system) name = system->getProject();
    }
    const std::string archive = cloud::archiveName(name, cloudtask::getTime());
    const bool sent = cloud::messageName(name) && packAndUploadProject(name, archive, "projects/");
    publishReply(cloud::kProjectReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, cloud::armSerialNumber() + "/" + archive);
                 }));
}

void CloudTransfers::requireBackupProject(const std::string& payload) {
    const std::string name = Message(payload).textOr("project_name");
    if (!cloud::messageName(name) || !isFolder(homePath() + "/project/" + name)) {
        publisher_.publishError(cloud::kProjectMissing, cloud::kProjectMissingText);
        return;
    }
    const std::string archive = cloud::archiveName(name, cloudtask::getTime());
    const bool sent = packAndUploadProject(name, archive, kProjectBackupPrefix);
    publishReply(cloud::kBackupReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, cloud::armSerialNumber() + "/" + archive);
                 }));
}

// A new diagnosis archive keeps its members' absolute paths, as the service
// reads them, and stays in the logs folder (the list shows it from then on).
void CloudTransfers::requireDiagnosisLog(const std::string& payload) {
    const Message m(payload);
    std::string name = m.textOr("name");
    const std::string logs = homePath() + "/logs";
    bool ready = false;
    if (name.empty()) {
        name = cloud::archiveName(cloud::kDiagnosisArchiveStem, cloudtask::getTime());
        const std::string archive = logs + "/" + name;
        ready = isFolder(logs + "/diagnosis") &&
                tarArchived(runProgram({"tar", "-czPf", archive, "--", logs + "/diagnosis"}));
        if (!ready) removeQuietly(archive);
        if (ready) keepNewestDiagnosisArchives(logs, name);
    } else {
        ready = cloud::messageName(name);
    }
    const bool sent = ready && uploadFile(logs + "/" + name, "diagnosis-logs/" + cloud::armSerialNumber() + "/" + name);
    publishReply(cloud::kDiagnosisReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, cloud::armSerialNumber() + "/" + name);
                     w.Key("id");
                     writeText(w, m.textOr("id"));
                 }));
}

void CloudTransfers::responseProjectList(const std::string& payload) {
    const std::string id = Message(payload).textOr("id");
    std::set<std::string> names;
    auto fs = FileSystem::getInstance();
    if (auto projects = fs ? fs->getProject() : nullptr) {
        std::string rescanned;
        projects->getProjectList(rescanned);  // brings the cache to the folders on disk
        names = projects->getProjectList();
    }
    publishReply(cloud::kProjectListReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("project_list");
                     w.StartArray();
                     for (const std::string& name : names) {
                         if (name != cloud::kExcludedProject) writeText(w, name);
                     }
                     w.EndArray();
                     w.Key("id");
                     writeText(w, id);
                 }));
}

void CloudTransfers::responseDiagnosisLogList(const std::string& payload) {
    const std::string id = Message(payload).textOr("id");
    const std::string logs = homePath() + "/logs";
    std::vector<std::string> names;
    std::error_code listError;
    for (std::filesystem::directory_iterator it(logs, listError), end; !listError && it != end;
         it.increment(listError)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(cloud::kDiagnosisPrefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    publishReply(cloud::kDiagnosisListReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("diagnosis_list");
                     w.StartArray();
                     for (const std::string& name : names) {
                         struct stat info{};
                         const bool known = ::lstat((logs + "/" + name).c_str(), &info) == 0;
                         w.StartObject();
                         w.Key("name");
                         writeText(w, name);
                         w.Key("time");
                         writeText(w, known ? cloud::diagnosisTime(info.st_ctime) : std::string());
                         w.EndObject();
                     }
                     w.EndArray();
                     w.Key("id");
                     writeText(w, id);
                 }));
}

}  // namespace rc::control
