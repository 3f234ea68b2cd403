#include "control/filesystem/CloudParam.h"

#include "control/filesystem/DocJson.h"

namespace rc::control {

namespace {

struct Flag {
    const char* key;
    std::int32_t CloudParam::*field;
};

// The statistics object, in written order (after its "push").
constexpr Flag kStatistics[] = {
    {"robot_state", &CloudParam::robot_state},
    {"program_state", &CloudParam::program_state},
    {"robot_control_mode", &CloudParam::robot_control_mode},
    {"robot_safety_mode", &CloudParam::robot_safety_mode},
    {"tool_load", &CloudParam::tool_load},
    {"current_program", &CloudParam::current_program},
    {"current_project", &CloudParam::current_project},
    {"program_time", &CloudParam::program_time},
    {"power_peek", &CloudParam::power_peek},
    {"power_average", &CloudParam::power_average},
    {"power_standby", &CloudParam::power_standby},
    {"arm_run_time_all", &CloudParam::arm_run_time_all},
    {"controller_run_time_all", &CloudParam::controller_run_time_all},
    {"joint_run_time", &CloudParam::joint_run_time},
    {"joint_tem", &CloudParam::joint_tem},
    {"time_stamp", &CloudParam::time_stamp},
    {"arm_time", &CloudParam::arm_time},
    {"arm_rate", &CloudParam::arm_rate},
    {"joints_rate", &CloudParam::joints_rate},
    {"joints_time", &CloudParam::joints_time},
    {"fault_time", &CloudParam::fault_time},
};

std::int32_t intOf(const rapidjson::Value* obj, const char* key) {
    if (obj == nullptr) return 0;
    const rapidjson::Value* v = docjson::find(*obj, key);
    return (v != nullptr && v->IsInt()) ? v->GetInt() : 0;
}

// A nested object, or null when absent or of another kind.
const rapidjson::Value* objectOf(const rapidjson::Value& doc, const char* key) {
    const rapidjson::Value* v = docjson::find(doc, key);
    return (v != nullptr && v->IsObject()) ? v : nullptr;
}

}  // namespace

void CloudParam::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    docjson::Allocator& a = doc.GetAllocator();
    docjson::add(doc, "freq", rapidjson::Value(freq), a);
    rapidjson::Value ri(rapidjson::kObjectType);
    docjson::add(ri, "push", rapidjson::Value(ri_push), a);
    docjson::add(doc, "ri", std::move(ri), a);
    rapidjson::Value si(rapidjson::kObjectType);
    docjson::add(si, "push", rapidjson::Value(si_push), a);
    for (const Flag& f : kStatistics) docjson::add(si, f.key, rapidjson::Value(this->*f.field), a);
    docjson::add(doc, "si", std::move(si), a);
    rapidjson::Value e(rapidjson::kObjectType);
    docjson::add(e, "push", rapidjson::Value(e_push), a);
    docjson::add(e, "error_log", rapidjson::Value(error_log), a);
    docjson::add(doc, "e", std::move(e), a);
    docjson::add(doc, "update", rapidjson::Value(update), a);
}

void CloudParam::fromDom(rapidjson::Document& doc) {
    freq = intOf(&doc, "freq");
    update = intOf(&doc, "update");
    ri_push = intOf(objectOf(doc, "ri"), "push");
    const rapidjson::Value* si = objectOf(doc, "si");
    si_push = intOf(si, "push");
    for (const Flag& f : kStatistics) this->*f.field = intOf(si, f.key);
    const rapidjson::Value* e = objectOf(doc, "e");
    e_push = intOf(e, "push");
    error_log = intOf(e, "error_log");
}

}  // namespace rc::control
