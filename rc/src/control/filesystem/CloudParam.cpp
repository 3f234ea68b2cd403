#include "control/filesystem/CloudParam.h"

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

struct Flag {
    const char* key;
    std::int32_t CloudPushValues::*field;
};

// The statistics object, in written order (after its "push").
constexpr Flag kStatistics[] = {
    {"robot_state", &CloudPushValues::robot_state},
    {"program_state", &CloudPushValues::program_state},
    {"robot_control_mode", &CloudPushValues::robot_control_mode},
    {"robot_safety_mode", &CloudPushValues::robot_safety_mode},
    {"tool_load", &CloudPushValues::tool_load},
    {"current_program", &CloudPushValues::current_program},
    {"current_project", &CloudPushValues::current_project},
    {"program_time", &CloudPushValues::program_time},
    {"power_peek", &CloudPushValues::power_peek},
    {"power_average", &CloudPushValues::power_average},
    {"power_standby", &CloudPushValues::power_standby},
    {"arm_run_time_all", &CloudPushValues::arm_run_time_all},
    {"controller_run_time_all", &CloudPushValues::controller_run_time_all},
    {"joint_run_time", &CloudPushValues::joint_run_time},
    {"joint_tem", &CloudPushValues::joint_tem},
    {"time_stamp", &CloudPushValues::time_stamp},
    {"arm_time", &CloudPushValues::arm_time},
    {"arm_rate", &CloudPushValues::arm_rate},
    {"joints_rate", &CloudPushValues::joints_rate},
    {"joints_time", &CloudPushValues::joints_time},
    {"fault_time", &CloudPushValues::fault_time},
};

// Every field reads 0 unless the file holds a 32-bit integer for it.
std::int32_t intOf(const rapidjson::Value* obj, const char* key) {
    return jsonutil::int32Or(jsonutil::member(obj, key), 0);
}

}  // namespace

void CloudParam::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    jsonutil::Allocator& a = doc.GetAllocator();
    jsonutil::add(doc, "freq", rapidjson::Value(freq), a);
    rapidjson::Value ri(rapidjson::kObjectType);
    jsonutil::add(ri, "push", rapidjson::Value(ri_push), a);
    jsonutil::add(doc, "ri", std::move(ri), a);
    rapidjson::Value si(rapidjson::kObjectType);
    jsonutil::add(si, "push", rapidjson::Value(si_push), a);
    for (const Flag& f : kStatistics) jsonutil::add(si, f.key, rapidjson::Value(this->*f.field), a);
    jsonutil::add(doc, "si", std::move(si), a);
    rapidjson::Value e(rapidjson::kObjectType);
    jsonutil::add(e, "push", rapidjson::Value(e_push), a);
    jsonutil::add(e, "error_log", rapidjson::Value(error_log), a);
    jsonutil::add(doc, "e", std::move(e), a);
    jsonutil::add(doc, "update", rapidjson::Value(update), a);
}

void CloudParam::fromDom(rapidjson::Document& doc) {
    freq = intOf(&doc, "freq");
    update = intOf(&doc, "update");
    ri_push = intOf(jsonutil::object(&doc, "ri"), "push");
    const rapidjson::Value* si = jsonutil::object(&doc, "si");
    si_push = intOf(si, "push");
    for (const Flag& f : kStatistics) this->*f.field = intOf(si, f.key);
    const rapidjson::Value* e = jsonutil::object(&doc, "e");
    e_push = intOf(e, "push");
    error_log = intOf(e, "error_log");
}

}  // namespace rc::control
