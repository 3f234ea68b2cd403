#include "control/channels/cloud/CloudStatus.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace rc::control::cloud {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void text(Writer& w, const std::string& value) {
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

template <std::size_t N>
void floats(Writer& w, const std::array<float, N>& values) {
    w.StartArray();
    for (float v : values) w.Double(static_cast<double>(v));
    w.EndArray();
}

std::string done(const rapidjson::StringBuffer& out) { return std::string(out.GetString(), out.GetSize()); }

// One row per key of the statistics object, in written order. Only figures
// the controller measures are written: the box measures no power draw, run
// rates, joint hours or fault counts, so "power_peek", "power_average",
// "power_standby", "arm_time", "arm_rate", "joints_rate", "joints_time" and
// "fault_time" are never sent, whatever their switches say (a made-up
// figure would be taken by the service for a measurement).
struct StatisticsRow {
    const char* key;
    std::int32_t CloudPushValues::*flag;
    void (*write)(Writer&, const StatusFigures&);
};

const StatisticsRow kStatistics[] = {
    {"robot_state", &CloudPushValues::robot_state, [](Writer& w, const StatusFigures& f) { w.Int(f.robotState); }},
    {"program_state", &CloudPushValues::program_state,
     [](Writer& w, const StatusFigures& f) { w.Int(f.programState); }},
    {"robot_control_mode", &CloudPushValues::robot_control_mode,
     [](Writer& w, const StatusFigures& f) { w.Int(f.operationMode); }},
    {"robot_safety_mode", &CloudPushValues::robot_safety_mode,
     [](Writer& w, const StatusFigures& f) { w.Int(f.safetyState); }},
    {"tool_load", &CloudPushValues::tool_load, [](Writer& w, const StatusFigures& f) { floats(w, f.toolLoad); }},
    {"current_program", &CloudPushValues::current_program,
     [](Writer& w, const StatusFigures& f) { text(w, f.currentProgram); }},
    {"current_project", &CloudPushValues::current_project,
     [](Writer& w, const StatusFigures& f) { text(w, f.currentProject); }},
    {"program_time", &CloudPushValues::program_time,
     [](Writer& w, const StatusFigures& f) { w.Int64(f.programTime); }},
    {"arm_run_time_all", &CloudPushValues::arm_run_time_all,
     [](Writer& w, const StatusFigures& f) { w.Int64(f.armRunTime); }},
    {"controller_run_time_all", &CloudPushValues::controller_run_time_all,
     [](Writer& w, const StatusFigures& f) { w.Int64(f.controllerRunTime); }},
    {"joint_run_time", &CloudPushValues::joint_run_time,
     [](Writer& w, const StatusFigures& f) { w.Int64(f.armRunTime); }},
    {"joint_tem", &CloudPushValues::joint_tem, [](Writer& w, const StatusFigures& f) { floats(w, f.jointTemperature); }},
    {"time_stamp", &CloudPushValues::time_stamp, [](Writer& w, const StatusFigures& f) { w.Int64(f.timeStamp); }},
};

}  // namespace

std::string statisticsJson(const CloudPushValues& push, const StatusFigures& figures) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    for (const StatisticsRow& row : kStatistics) {
        if (push.*row.flag == 0) continue;
        w.Key(row.key);
        row.write(w, figures);
    }
    w.EndObject();
    return done(out);
}

std::string deviceInfoJson(const std::string& armSn, const std::string& boxSn, const std::string& type,
                           const std::string& version) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    w.Key("arm_sn");
    text(w, armSn);
    w.Key("box_sn");
    text(w, boxSn);
    w.Key("type");
    text(w, type);
    w.Key("version");
    text(w, version);
    w.EndObject();
    return done(out);
}

std::string errorJson(const std::string& armSn, const std::string& boxSn, std::int32_t id, const std::string& detail) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    w.Key("arm_sn");
    text(w, armSn);
    w.Key("box_sn");
    text(w, boxSn);
    w.Key("error_id");
    w.Int(id);
    w.Key("error_detail");
    text(w, detail);
    w.EndObject();
    return done(out);
}

std::string keepAliveJson() { return "{}"; }

std::string failureNumberJson() { return R"({"breakdown_time":[],"breakdown_num":[]})"; }

const char* logLevelTopic(std::int32_t level) {
    switch (level) {
        case 0: return "/client/info/error-log";
        case 1: return "/client/info/error-eclog";
        case 2: return "/client/info/info-log";
        default: return nullptr;
    }
}

StatisticsStep statisticsStep(std::int64_t counter, std::int32_t interval) {
    if (counter * static_cast<std::int64_t>(interval) <= kStatisticsSpan) return {counter + 1, false};
    return {0, true};
}

std::chrono::seconds passPause(std::int32_t interval) { return std::chrono::seconds(interval < 1 ? 1 : interval); }

}  // namespace rc::control::cloud
