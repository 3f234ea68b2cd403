#include "control/filesystem/ComponentsVersion.h"

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

void readText(const rapidjson::Value& obj, const char* key, std::string& out) {
    jsonutil::string(jsonutil::member(obj, key), out);
}

}  // namespace

ComponentsVersion::ComponentsVersion() : version("0.0.0") {}

void ComponentsVersion::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    jsonutil::Allocator& a = doc.GetAllocator();
    std::lock_guard<std::mutex> lock(mtx);
    jsonutil::addString(doc, "version", version, a);
    const std::pair<const char*, const CalibrationInfo*> kinds[] = {{"dynamic_calibration_info", &dynamicInfo},
                                                                    {"kinematic_calibration_info", &kinematicInfo},
                                                                    {"vibration_calibration_info", &vibrationInfo}};
    for (const auto& [key, info] : kinds) {
        rapidjson::Value o(rapidjson::kObjectType);
        jsonutil::addString(o, "controller_sn", info->controllerSn, a);
        jsonutil::addString(o, "time", info->time, a);
        jsonutil::addString(o, "version", info->version, a);
        jsonutil::add(doc, key, std::move(o), a);
    }
}

void ComponentsVersion::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(mtx);
    readText(doc, "version", version);
    const std::pair<const char*, CalibrationInfo*> kinds[] = {{"dynamic_calibration_info", &dynamicInfo},
                                                              {"kinematic_calibration_info", &kinematicInfo},
                                                              {"vibration_calibration_info", &vibrationInfo}};
    for (const auto& [key, info] : kinds) {
        const rapidjson::Value* o = jsonutil::object(&doc, key);
        if (o == nullptr) continue;
        readText(*o, "controller_sn", info->controllerSn);
        readText(*o, "time", info->time);
        readText(*o, "version", info->version);
    }
}

}  // namespace rc::control
