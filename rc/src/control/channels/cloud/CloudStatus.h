#pragma once
// The status messages a cloud connector publishes, as pure builders over
// value records, and the publisher's pass rule. The connector gathers the
// values (status snapshot, documents, clock) and sends what these return.
//
// No state, no locks: every function may be called from any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/ArmJoints.h"
#include "control/filesystem/CloudParam.h"

namespace rc::control::cloud {

// What the statistics message reports, copied from the status snapshot, the
// system settings and the clock.
struct StatusFigures {
    std::int32_t robotState = 0;
    std::int32_t programState = 0;
    std::int32_t operationMode = 0;
    std::int32_t safetyState = 0;
    std::array<float, 4> toolLoad{};  // kg, centre of mass x, y, z (m)
    std::string currentProgram;
    std::string currentProject;
    std::int64_t programTime = 0;        // ms of program running
    std::int64_t armRunTime = 0;         // s
    std::int64_t controllerRunTime = 0;  // s, accumulated
    // deg C, one per arm joint
    std::array<float, v::common::kArmJoints> jointTemperature{};
    std::int64_t timeStamp = 0;          // s since the epoch
};

// The statistics object: the keys whose "si" flag is on, in the document's
// order; compact JSON. The float arrays are written with a fraction part, run
// times and the time stamp as integers. Keys of figures the controller does
// not measure (power, rates, joint hours, fault count) are never written.
std::string statisticsJson(const CloudPushValues& push, const StatusFigures& figures);
// {"arm_sn", "box_sn", "type", "version"}, compact.
std::string deviceInfoJson(const std::string& armSn, const std::string& boxSn, const std::string& type,
                           const std::string& version);
// {"arm_sn", "box_sn", "error_id", "error_detail"}, compact.
std::string errorJson(const std::string& armSn, const std::string& boxSn, std::int32_t id, const std::string& detail);
// The keep-alive payload "{}".
std::string keepAliveJson();
// {"breakdown_time": [], "breakdown_num": []}.
std::string failureNumberJson();

// The topic suffix of a log line of `level` (0 error, 1 error code, 2 info);
// null for a level that is not published.
const char* logLevelTopic(std::int32_t level);

// One publisher pass's statistics step: with the pass counter `counter` and
// the send interval `interval` (s), whether the statistics go out on this
// pass and the counter of the next. They go out when counter x interval
// exceeds 10 s, so every k-th connected pass with (k - 1) x interval > 10;
// never with an interval of 0 or below.
struct StatisticsStep {
    std::int64_t nextCounter;
    bool publish;
};
StatisticsStep statisticsStep(std::int64_t counter, std::int32_t interval);
// The pause after a pass: the interval, or 1 s when it is below 1.
std::chrono::seconds passPause(std::int32_t interval);
// The longest send interval a connector takes (s), whatever the server or
// the push settings say: the log lines of a whole pause wait in memory for
// its end, so an interval of years would keep every distinct line for
// years. An hour already spaces the keep-alive further than a service that
// watches it waits.
constexpr std::int32_t kSendIntervalMax = 3600;

// Topics of the status messages (after the serial number).
constexpr const char* kKeepAliveTopic = "/client/info/dataUp";
constexpr const char* kStatisticsTopic = "/client/info/statisticalInfo";
constexpr const char* kDeviceInfoTopic = "/client/info/deviceInfo";
constexpr const char* kVarListTopic = "/client/require/varList";
// Statistics go out once counter x interval passes this many seconds.
constexpr std::int64_t kStatisticsSpan = 10;

}  // namespace rc::control::cloud
