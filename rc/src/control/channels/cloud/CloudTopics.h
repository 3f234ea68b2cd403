#pragma once
// The MQTT topics of a cloud connector and the pure rules around them. A
// topic is the robot serial number followed by "/client/..." (what the robot
// publishes) or "/server/..." (what it listens to), except the one broadcast
// "all/server/info/ossAddress". Every subscription and publication is QoS 0
// and not retained.
//
// No state, no locks: every function here may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rc::control::cloud {

// The handler a server message goes to.
enum class CloudRoute {
    VarUpdateList,          // replace the push settings
    OssServerAddress,       // store the object-storage parameters
    UploadLog,
    UploadProject,
    AvailableUpdate,
    ShowBackupProjectSuccess,
    ShowProjectList,
    RecoverProjectFile,
    ResponseProjectList,
    RequireBackupProject,
    ResponseDiagnosisLogList,
    RequireDiagnosisLog,
    SetSendInterval,
    Position,               // reply with the shared-memory position data
    GetVarListConfig,       // reply with the push settings
};

const char* routeName(CloudRoute route);

// The handler of `topic` for the robot `sn`: the first row of the routing
// table whose topic equals it exactly; none for a topic outside the table.
std::optional<CloudRoute> routeOf(const std::string& sn, const std::string& topic);

// Every topic a connection subscribes, in subscription order.
std::vector<std::string> subscriptionTopics(const std::string& sn);

// `sn` + suffix, e.g. snTopic(sn, kErrorTopic) is <sn>/client/info/error.
inline std::string snTopic(const std::string& sn, const char* suffix) { return sn + suffix; }

constexpr const char* kBroadcastOssTopic = "all/server/info/ossAddress";
constexpr const char* kErrorTopic = "/client/info/error";
constexpr const char* kDisconnectTopic = "/client/info/disconnect";  // the last will
constexpr const char* kVarListConfigTopic = "/client/response/getVarListConfig";
constexpr const char* kPositionTopic = "/client/response/position";
// Error id of a message on a topic outside the routing table.
constexpr std::int32_t kTopicNotSubscribed = 100;

// The host name of a broker address to pin in the hosts file: the address
// must be exactly "tcp://<host>:<decimal port>"; a numeric IPv4 host, any
// other form, or a port beyond 32 bits gives "" and port 1883.
std::string extractDomainIfExists(const std::string& address, std::int32_t& port);
// Dotted IPv4 (inet_pton with AF_INET).
bool isValidIPv4(const std::string& text);
// Splits as repeated line reading with `delimiter` as the line end: empty
// fields between delimiters stay, a trailing delimiter adds none, an empty
// text gives none.
std::vector<std::string> split(const std::string& text, char delimiter);
// `length` characters drawn uniformly from [a-zA-Z0-9] by a Mersenne
// Twister seeded once per call from the system random device.
std::string generateRandomClientId(std::uint64_t length);
constexpr std::uint64_t kClientIdLength = 25;

}  // namespace rc::control::cloud
