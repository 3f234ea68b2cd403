#include "control/channels/cloud/CloudTopics.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>

namespace rc::control::cloud {

namespace {

struct RouteRow {
    const char* suffix;  // after the serial number; null: the broadcast topic
    CloudRoute route;
};

// Compared top to bottom; the first equal row wins.
constexpr RouteRow kRoutes[] = {
    {"/server/response/varUpdateList", CloudRoute::VarUpdateList},
    {"/server/info/ossAddress", CloudRoute::OssServerAddress},
    {nullptr, CloudRoute::OssServerAddress},
    {"/server/require/log", CloudRoute::UploadLog},
    {"/server/require/project", CloudRoute::UploadProject},
    {"/server/response/checkUpdate", CloudRoute::AvailableUpdate},
    {"/server/info/softwareUpdate", CloudRoute::AvailableUpdate},
    {"/server/response/backupProject", CloudRoute::ShowBackupProjectSuccess},
    {"/server/response/getProjectList", CloudRoute::ShowProjectList},
    {"/server/response/recoverProjectFile", CloudRoute::RecoverProjectFile},
    {"/server/require/projectList", CloudRoute::ResponseProjectList},
    {"/server/require/backupProject", CloudRoute::RequireBackupProject},
    {"/server/info/recoverProjectFile", CloudRoute::RecoverProjectFile},
    {"/server/require/log-diagnosis-list", CloudRoute::ResponseDiagnosisLogList},
    {"/server/require/log-diagnosis", CloudRoute::RequireDiagnosisLog},
    {"/server/info/interval", CloudRoute::SetSendInterval},
    {"/server/require/position", CloudRoute::Position},
    {"/server/require/getVarListConfig", CloudRoute::GetVarListConfig},
};

constexpr const char* kSubscriptions[] = {
    "/server/response/varUpdateList",
    "/server/require/log",
    "/server/require/project",
    "/server/response/checkUpdate",
    "/server/info/softwareUpdate",
    "/server/response/getProjectList",
    "/server/response/recoverProjectFile",
    "/server/require/projectList",
    "/server/require/backupProject",
    "/server/info/recoverProjectFile",
    "/server/info/ossAddress",
    "/server/require/log-diagnosis-list",
    "/server/require/log-diagnosis",
    "/server/info/interval",
    nullptr,  // the broadcast
    "/server/response/backupProject",
    "/server/require/position",
    "/server/require/getVarListConfig",
};

std::string topicOf(const std::string& sn, const char* suffix) {
    return suffix == nullptr ? std::string(kBroadcastOssTopic) : sn + suffix;
}

}  // namespace

const char* routeName(CloudRoute route) {
    switch (route) {
        case CloudRoute::VarUpdateList: return "varUpdateList";
        case CloudRoute::OssServerAddress: return "ossServerAddress";
        case CloudRoute::UploadLog: return "uploadLog";
        case CloudRoute::UploadProject: return "uploadProject";
        case CloudRoute::AvailableUpdate: return "availableUpdate";
        case CloudRoute::ShowBackupProjectSuccess: return "showBackupProjectSuccess";
        case CloudRoute::ShowProjectList: return "showProjectList";
        case CloudRoute::RecoverProjectFile: return "recoverProjectFile";
        case CloudRoute::ResponseProjectList: return "responseProjectList";
        case CloudRoute::RequireBackupProject: return "requireBackupProject";
        case CloudRoute::ResponseDiagnosisLogList: return "responseDiagnosisLogList";
        case CloudRoute::RequireDiagnosisLog: return "requireDiagnosisLog";
        case CloudRoute::SetSendInterval: return "setSendInterval";
        case CloudRoute::Position: return "position";
        case CloudRoute::GetVarListConfig: return "getVarListConfig";
    }
    return "?";
}

std::optional<CloudRoute> routeOf(const std::string& sn, const std::string& topic) {
    for (const RouteRow& row : kRoutes) {
        if (topic == topicOf(sn, row.suffix)) return row.route;
    }
    return std::nullopt;
}

std::vector<std::string> subscriptionTopics(const std::string& sn) {
    std::vector<std::string> out;
    for (const char* suffix : kSubscriptions) out.push_back(topicOf(sn, suffix));
    return out;
}

bool isValidIPv4(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string extractDomainIfExists(const std::string& address, std::int32_t& port) {
    static const std::regex kPattern("tcp://([^:/]+):(\\d+)", std::regex::ECMAScript);
    std::smatch match;
    if (std::regex_match(address, match, kPattern)) {
        const std::string digits = match[2].str();
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        // A port that does not fit is treated as no match: nothing to pin.
        if (errno == 0 && value <= INT32_MAX) {
            const std::string host = match[1].str();
            if (!isValidIPv4(host)) {
                port = static_cast<std::int32_t>(value);
                return host;
            }
        }
    }
    port = 1883;
    return std::string();
}

std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, delimiter)) out.push_back(field);
    return out;
}

std::string generateRandomClientId(std::uint64_t length) {
    static constexpr char kCharset[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    out.reserve(length);
    for (std::uint64_t i = 0; i < length; ++i) out.push_back(kCharset[pick(generator)]);
    return out;
}

}  // namespace rc::control::cloud
