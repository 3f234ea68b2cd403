/*
 * Runs the cloud tasks, which fall into two groups. The tasks that talk to the server take the
 * connector as the untyped argument of run, and either publish a small JSON payload under the
 * serial number or move a file through the object store. The two settings tasks ignore that
 * argument and read or write the stored update parameters. A failing task sets its reason, if it
 * has one, and then ends itself with Error; a server task that succeeds returns without ending,
 * and leaves Finished to its caller. The object store parameters are global and are copied out
 * under their mutex before use.
 */
#include "control/task/cloud/CloudTasks.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "control/base/GlobalValue.h"
#include "control/base/MachineOps.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PlainFileName.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/UpdateParam.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "control/task/cloud/CloudTaskLinks.h"

namespace rc::control {

namespace {

// The "req" object of a cloud task's request: an absent key reads empty or
// false, a key of the wrong JSON type refuses the request.
class CloudRequest {
public:
    explicit CloudRequest(const std::string& text) : json_(text) {
        const rapidjson::Document& doc = json_.doc();
        if (!doc.IsObject()) throw std::logic_error("task request is not a JSON object");
        auto it = doc.FindMember("req");
        // req_ stays null here, so find answers null for each key: text then reads empty and flag
        // reads false.
        if (it == doc.MemberEnd()) return;
        if (!it->value.IsObject()) throw std::logic_error("task request's \"req\" is not an object");
        req_ = &it->value;
    }
    std::string text(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr) return std::string();
        if (!v->IsString()) throw std::logic_error(std::string("\"") + key + "\" is not a string");
        // The length is passed along because a JSON string may hold a zero byte, at which the
        // plain pointer form would cut the text.
        return std::string(v->GetString(), v->GetStringLength());
    }
    // Only the literal true is true.
    bool flag(const char* key) const {
        const rapidjson::Value* v = find(key);
        // Another type does not throw here, as it does in text: "connect":1 simply reads false.
        return v != nullptr && v->IsTrue();
    }

private:
    const rapidjson::Value* find(const char* key) const {
        if (req_ == nullptr) return nullptr;
        auto it = req_->FindMember(key);
        return it == req_->MemberEnd() ? nullptr : &it->value;
    }
    // Owns the parsed tree that req_ points into, so the pointer is good only as long as this
    // member lives.
    RequestJson json_;
    const rapidjson::Value* req_ = nullptr;
};

// Empty when the file system or its serial number setting is missing; a topic then begins with the
// '/' of its suffix.
std::string serialNumber() {
    auto fs = FileSystem::getInstance();
    auto sn = fs ? fs->getSNSetting() : nullptr;
    return sn ? sn->sn() : std::string();
}

std::string homePath() {
    auto fs = FileSystem::getInstance();
    return fs ? fs->getParentPath() : std::string();
}

// Returns a copy, so the mutex is not held during a transfer and the caller works with one
// consistent set of values even if the global changes meanwhile.
OSS_Server_Para objectStore() {
    std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
    return GlobalValue::oss_server_para;
}

// A one-key request object {key: value}, composed under the status snapshot's
// lock (the order every cloud request keeps: snapshot, then the publish).
template <typename Fill>
std::string requestPayload(Fill fill) {
    // Held while fill runs, so a fill must not take this mutex again: std::mutex is not recursive.
    // It is released on return, and since the payload is an argument of publishRequest, that is
    // before anything is published.
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    fill(w);
    w.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

// The writer adds the quotes and escapes, so a name such as a "b" cannot break the payload's JSON.
void writeText(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::string& text) {
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void publishRequest(void* context, const char* suffix, const std::string& payload) {
    // The cast is valid only if the caller converted a CloudTaskLinks pointer to void*, not a
    // pointer to a derived class. With a null context nothing is published.
    if (auto* port = static_cast<CloudTaskLinks*>(context)) port->publish(serialNumber() + suffix, payload);
}

// The error_code form does not throw, and a file that is not there counts as no error, so callers
// may remove a path that was never created.
void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string describeLink(const char* kind, const CloudLinkFields& f) {
    return std::string(kind) + ":{ip:" + describetext::shown(f.ip) + ",connected:" + (f.connect ? "1" : "0") + "}";
}

}  // namespace

namespace cloudtask {

// The result is 19 bytes long, 10 for the date, 1 dash and 8 for the time, and it becomes part of
// the backup archive's name. localtime_r fills the caller's own struct instead of the buffer
// localtime shares between threads.
std::string getTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d-%H_%M_%S", &local);
    return text;
}

std::string logText(const std::string& text) { return describetext::shown(text, kLogTextMax); }

const char* nameRefusal(const std::string& name) {
    if (const char* why = PlainFileName::refusal(name)) return why;
    // front() needs a name that is not empty; the check above has already refused the empty one.
    if (name.front() == '-') return "The file name starts with '-'";
    return nullptr;
}

bool validBrokerAddress(const std::string& address) {
    std::string rest;
    for (const char* scheme : {"tcp://", "ssl://"}) {
        // Matches only at the start of the address. If neither scheme fits, rest stays empty, no
        // colon is found below and the address is refused.
        if (address.rfind(scheme, 0) == 0) rest = address.substr(std::char_traits<char>::length(scheme));
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    // Only one to five digits get through, at most 99999, so stol below can neither throw nor
    // overflow.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::stol(port);
    if (value < 1 || value > 65535) return false;
    return MachineOps::validIPv4(host) || MachineOps::validHostName(host);
}

}  // namespace cloudtask

void CloudCheckUpdateTask::run(void* port) {
    publishRequest(port, "/client/require/checkUpdate", requestPayload([](auto& w) {
                       w.Key("check_update");
                       w.Bool(true);
                   }));
}

void CloudRequireProjectListTask::run(void* port) {
    publishRequest(port, "/client/require/getProjectList", requestPayload([](auto& w) {
                       w.Key("recover_project");
                       w.Bool(true);
                   }));
}

// Everything that can refuse the request is read before the first assignment, so a throw leaves
// the header and the name as they were.
void CloudRecoverProjectTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::string value = CloudRequest(text).text("name");
    applyRequestHeader(header);
    name = value;
}

void CloudRecoverProjectTask::run(void* port) {
    // The answer names an archive that is downloaded and unpacked into the
    // projects: only a plain project name is asked for.
    if (const char* why = cloudtask::nameRefusal(name)) {
        setErrorCode(std::string("a project name is one folder name: ") + why);
        setToEnd(Error);
        return;
    }
    // With serial number SN1, the name cell1 asks for "SN1/cell1.tar.gz".
    const std::string projectName = serialNumber() + "/" + name + ".tar.gz";
    publishRequest(port, "/client/require/recoverProjectName", requestPayload([&](auto& w) {
                       w.Key("project_name");
                       writeText(w, projectName);
                   }));
}

// The package goes to a file of its own beside the target and takes the
// target's name only once it is whole, so a failed download leaves neither a
// partial package nor the old one to be taken for the new.
void CloudSoftwareUpdateTask::run(void* context) {
    const std::string path = homePath() + cloudtask::kPackagePath;
    const std::string partial = path + ".part";
    const OSS_Server_Para para = objectStore();
    std::cout << "**FileNametoSave:" << path << "\n"
              << "**softwareBucketName:" << cloudtask::logText(para.bucketName) << "\n"
              << "**Endpoint:" << cloudtask::logText(para.endpoint) << "\n"
              << "**ObjectName:" << cloudtask::logText(para.objectName) << std::endl;
    // Comes before any check, so the older package is gone even when no update has been announced.
    removeQuietly(path);
    // This outcome stands if there is no port or no bucket or object name, and is then reported
    // like a failed transfer.
    TransferOutcome outcome{false, "NoObject", "no update package has been announced", ""};
    auto* port = static_cast<CloudTaskLinks*>(context);
    if (port != nullptr && !para.bucketName.empty() && !para.objectName.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        outcome = port->getObject(para, partial);
    }
    if (outcome.ok) {
        std::error_code moved;
        // Both paths lie in one folder, so the rename puts the whole file in place in one step.
        std::filesystem::rename(partial, path, moved);
        if (!moved) return;
        // A failed rename becomes a failed outcome and shares the cleanup and the report below.
        outcome = TransferOutcome{false, "Rename", moved.message(), ""};
    }
    removeQuietly(partial);
    std::cout << " fail,code:" << outcome.code << ",message:" << outcome.message
              << ",requestId:" << outcome.requestId << std::endl;
    // The code serves as the reason when the message is empty.
    setErrorCode(outcome.message.empty() ? outcome.code : outcome.message);
    setToEnd(Error);
}

void CloudBackupProjectTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::string value = CloudRequest(text).text("name");
    applyRequestHeader(header);
    name = value;
}

void CloudBackupProjectTask::run(void* context) {
    const std::string sn = serialNumber();
    // Built before the name is checked, because the report to the server carries it even for a
    // refused name.
    const std::string archive = name + "#" + cloudtask::getTime() + ".tar.gz";
    // Made beside the projects, never in the process's working folder,
    // which need not be writable or even exist.
    const std::string projects = homePath() + "/project";
    const std::string local = projects + "/" + archive;
    bool uploaded = false;
    std::string refusal;
    if (const char* why = cloudtask::nameRefusal(name)) {
        refusal = std::string("a project name is one folder name: ") + why;
    } else if (archive.size() > NAME_MAX) {
        // tar could not make the file, and the store would be sent a key
        // no file of a project's recovery could take.
        refusal = "the project's backup archive would be named with " + std::to_string(archive.size()) +
                  " bytes, more than a file name's " + std::to_string(NAME_MAX);
    }
    const bool plain = refusal.empty();
    if (plain) {
        // Members relative to the project folder; the name is one argument
        // of tar, never a shell word.
        const bool archived = tarArchived(runProgram({"tar", "-czf", local, "-C", projects, "--", name}));
        auto* port = static_cast<CloudTaskLinks*>(context);
        if (archived && port != nullptr) {
            // The key is "projects_backup/" followed by the very name the report gives.
            uploaded = port->putObject(objectStore(), "projects_backup/" + sn + "/" + archive, local).ok;
        }
    }
    const std::string report = requestPayload([&](auto& w) {
        w.Key("success");
        w.Bool(uploaded);
        w.Key("name");
        writeText(w, sn + "/" + archive);
    });
    publishRequest(context, "/client/require/backupProject", report);
    // A failed tar or upload shows only as "success":false in the report and does not end the task
    // with Error. The local file is removed even then, as tar may have left a part of it. For a
    // refused name nothing is removed, since a name with ".." would lead the path out of the
    // projects folder.
    if (plain) {
        removeQuietly(local);
    } else {
        setErrorCode(refusal);
        setToEnd(Error);
    }
}

std::string CloudSetIPTask::getDescribe() { return describeLink("CloudSetIPTask", *this); }

void CloudSetIPTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const CloudRequest req(text);
    // An absent "connect" overwrites the struct's default of true with false.
    CloudLinkFields fields;
    fields.ip = req.text("ip");
    fields.connect = req.flag("connect");
    fields.update_cycle = req.flag("update_cycle");
    fields.cloud_private = req.flag("cloud_private");
    applyRequestHeader(header);
    // Assigns only the settings base, so the rest of the task keeps its state.
    static_cast<CloudLinkFields&>(*this) = fields;
}

void CloudSetIPTask::run(void*) {
    if (ip.empty()) ip = cloudtask::kDefaultBrokerAddress;
    auto fs = FileSystem::getInstance();
    auto param = fs ? fs->getUpdatePara() : nullptr;
    if (!param) return setToEnd(Error);
    // Checked before the first setter, so a refused address leaves all four stored settings alone.
    if (!cloudtask::validBrokerAddress(ip)) {
        setErrorCode("not a broker address tcp://host:port or ssl://host:port");
        setToEnd(Error);
        return;
    }
    param->setMqttAddress(ip);
    param->setMqttConnect(connect);
    param->update_cycle = update_cycle;
    param->cloud_private = cloud_private;
    // A failed save is reported by the document; the connector acts on the
    // new settings all the same.
    param->saveToFile((fs->getUtilPath() + "/" + UpdateParam::kFileName).c_str());
    setToEnd(Finished);
}

std::string CloudGetInfoTask::getDescribe() { return describeLink("CloudGetInfoTask", *this); }

void CloudGetInfoTask::fromString(const std::string& text) { applyRequestHeader(parseRequestHeader(text)); }

void CloudGetInfoTask::run(void*) {
    auto fs = FileSystem::getInstance();
    // Without stored parameters the task still ends Finished and answers the struct's defaults: an
    // empty address and connect true.
    if (auto param = fs ? fs->getUpdatePara() : nullptr) {
        ip = param->getMqttAddress();
        connect = param->getMqttConnect();
        update_cycle = param->update_cycle;
        cloud_private = param->cloud_private;
    }
    setToEnd(Finished);
}

std::string CloudGetInfoTask::toString() {
    std::string out = Task::toString();
    // Inside "res", after "error": the base answer ends with "}}".
    out.resize(out.size() - 2);
    out += ",\"connect\":";
    out += connect ? "true" : "false";
    out += ",\"ip\":";
    // jsonQuote supplies the surrounding quotes as well as the escapes.
    out += jsonQuote(ip);
    out += ",\"update_cycle\":";
    out += update_cycle ? "true" : "false";
    out += ",\"cloud_private\":";
    out += cloud_private ? "true" : "false";
    out += "}}";
    return out;
}

}  // namespace rc::control
