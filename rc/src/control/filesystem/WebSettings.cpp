#include "control/filesystem/WebSettings.h"

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

bool readPort(const rapidjson::Value& obj, const char* key, std::uint16_t& field) {
    const rapidjson::Value* v = jsonutil::member(obj, key);
    if (v == nullptr) return true;
    if (!v->IsInt() || v->GetInt() < 1 || v->GetInt() > 65535) return false;
    field = static_cast<std::uint16_t>(v->GetInt());
    return true;
}

}  // namespace

bool WebSettings::read(const rapidjson::Value& doc) {
    const rapidjson::Value* web = jsonutil::member(doc, "web");
    if (web == nullptr) return true;
    if (!web->IsObject()) return false;
    present = true;
    if (!readPort(*web, "port", port) || !readPort(*web, "second_port", second_port) ||
        !readPort(*web, "app_port", app_port) || !readPort(*web, "upload_port", upload_port)) {
        return false;
    }
    if (const rapidjson::Value* list = jsonutil::member(*web, "allowed_origins")) {
        if (!list->IsArray()) return false;
        std::vector<std::string> origins;
        for (const rapidjson::Value& entry : list->GetArray()) {
            if (!entry.IsString()) return false;
            origins.push_back(jsonutil::uncheckedText(entry));
        }
        allowed_origins = std::move(origins);
    }
    return true;
}

void WebSettings::write(rapidjson::Document& doc) const {
    if (!present) return;
    auto& a = doc.GetAllocator();
    rapidjson::Value web(rapidjson::kObjectType);
    web.AddMember("port", port, a);
    web.AddMember("second_port", second_port, a);
    web.AddMember("app_port", app_port, a);
    if (upload_port != kDefaultUploadPort) web.AddMember("upload_port", upload_port, a);
    rapidjson::Value list(rapidjson::kArrayType);
    for (const std::string& origin : allowed_origins) list.PushBack(jsonutil::stringValue(origin, a), a);
    web.AddMember("allowed_origins", list, a);
    doc.AddMember("web", web, a);
}

}  // namespace rc::control
