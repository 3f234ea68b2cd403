#include "control/task/param/ManualAutoModeConfigTask.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/ModeSpeedFactors.h"
#include "control/task/RequestJson.h"

namespace rc::control {

namespace {

constexpr std::size_t kModeClasses = 2;  // Manual, Auto/Remote
constexpr std::size_t kDescribeSize = 512;

using Factors = std::array<double, kModeClasses>;
using Switches = std::array<bool, kModeClasses>;

struct FactorMember {
    const char* key;
    Factors ManualAutoModeConfig::*member;
};
struct SwitchMember {
    const char* key;
    Switches ManualAutoModeConfig::*member;
};

// The members in the record's (and the describe text's) order.
constexpr FactorMember kFactors[] = {
    {"jog_speed_scale", &ManualAutoModeConfig::jog_speed_scale},
    {"global_speed_scale", &ManualAutoModeConfig::global_speed_scale},
    {"collision_th_scale", &ManualAutoModeConfig::collision_th_scale},
};
constexpr SwitchMember kSwitches[] = {
    {"program_pause_stop_protect", &ManualAutoModeConfig::program_pause_stop_protect},
    {"fun_io_run_resume_program_active", &ManualAutoModeConfig::fun_io_run_resume_program_active},
    {"fun_reg_run_resume_program_active", &ManualAutoModeConfig::fun_reg_run_resume_program_active},
};

// The key's [manual, auto] array, or null when it is missing, not an array
// or shorter than two.
const rapidjson::Value* pair(const rapidjson::Value& req, const char* key) {
    const auto m = req.FindMember(key);
    if (m == req.MemberEnd() || !m->value.IsArray() || m->value.Size() < kModeClasses) return nullptr;
    return &m->value;
}

// Reads every member into `out`; false when one is unusable.
bool readConfig(const rapidjson::Value& req, ManualAutoModeConfig& out) {
    for (const FactorMember& f : kFactors) {
        const rapidjson::Value* a = pair(req, f.key);
        if (a == nullptr) return false;
        for (rapidjson::SizeType i = 0; i < kModeClasses; ++i) {
            if (!(*a)[i].IsNumber()) return false;
            (out.*f.member)[i] = (*a)[i].GetDouble();
        }
    }
    for (const SwitchMember& s : kSwitches) {
        const rapidjson::Value* a = pair(req, s.key);
        if (a == nullptr) return false;
        for (rapidjson::SizeType i = 0; i < kModeClasses; ++i) (out.*s.member)[i] = (*a)[i].IsTrue();
    }
    return true;
}

}  // namespace

std::string SetManualAutoModeConfigTask::getDescribe() {
    char text[kDescribeSize];
    int used = std::snprintf(text, sizeof text, "SetManualAutoModeConfigTask:");
    for (const FactorMember& f : kFactors) {
        const Factors& v = config.*f.member;
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%s:[%f,%f],", f.key, v[0],
                              v[1]);
    }
    const char* separator = ",";
    for (const SwitchMember& s : kSwitches) {
        const Switches& v = config.*s.member;
        if (&s == &kSwitches[std::size(kSwitches) - 1]) separator = "";
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%s:[%d,%d]%s", s.key,
                              v[0] ? 1 : 0, v[1] ? 1 : 0, separator);
    }
    return text;
}

void SetManualAutoModeConfigTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error("setManualAutoModeConfig: request is not a JSON object");
    ManualAutoModeConfig read = config;
    const auto req = doc.FindMember("req");
    const bool usable = req != doc.MemberEnd() && req->value.IsObject() && readConfig(req->value, read);
    applyRequestHeader(header);
    complete = usable;
    if (usable) config = read;
}

void SetManualAutoModeConfigTask::run(void*) {
    if (!complete) {  // only reached when a caller skipped the dispatcher's check
        setToEnd(Task::ParameterMismatch);
        return;
    }
    for (std::size_t m = 0; m < kModeClasses; ++m) {
        GlobalValue::s_collision_th_scale[m].store(config.collision_th_scale[m], std::memory_order_relaxed);
        ModeSpeedFactors::s_jog[m].store(config.jog_speed_scale[m], std::memory_order_relaxed);
        ModeSpeedFactors::s_global[m].store(config.global_speed_scale[m], std::memory_order_relaxed);
    }
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) setting->setManualAutoModeConfig(config);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
