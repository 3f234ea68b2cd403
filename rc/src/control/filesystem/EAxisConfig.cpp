#include "control/filesystem/EAxisConfig.h"


#include "control/filesystem/DocJson.h"
#include "control/startup/Globalization.h"
#include "control/startup/RCError.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kEAxisError = 0x601;

std::uint32_t raiseError(const char* title) {
    const std::string t = Globalization::T(title);
    const RCError err(0, 1, kEAxisError, t.c_str(), "", RCError::NONE, true, false, "", 0, false);
    return err.code;
}

void readInt(const rapidjson::Value& e, const char* key, std::int32_t& out) {
    const rapidjson::Value* v = docjson::find(e, key);
    if (v != nullptr && v->IsInt()) out = v->GetInt();
}

void readDouble(const rapidjson::Value& e, const char* key, double& out) {
    const rapidjson::Value* v = docjson::find(e, key);
    if (v != nullptr && v->IsNumber()) out = v->GetDouble();
}

}  // namespace

void EAxisConfig::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    docjson::Allocator& a = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    std::lock_guard<std::mutex> lock(m_mu);
    for (const auto& [name, p] : m_params) {
        rapidjson::Value o(rapidjson::kObjectType);
        docjson::addString(o, "name", name, a);
        docjson::add(o, "type", rapidjson::Value(p.type), a);
        docjson::add(o, "mode", rapidjson::Value(p.mode), a);
        docjson::add(o, "ref_velo", rapidjson::Value(p.ref_velo), a);
        docjson::add(o, "ref_acc", rapidjson::Value(p.ref_acc), a);
        docjson::add(o, "ref_jerk", rapidjson::Value(p.ref_jerk), a);
        docjson::add(o, "max_velo", rapidjson::Value(p.max_velo), a);
        docjson::add(o, "max_acc", rapidjson::Value(p.max_acc), a);
        docjson::add(o, "encoder_type", rapidjson::Value(p.encoder_type), a);
        docjson::add(o, "encoder_resolution", rapidjson::Value(p.encoder_resolution), a);
        docjson::add(o, "position_bias", rapidjson::Value(p.position_bias), a);
        docjson::add(o, "screw_lead", rapidjson::Value(p.screw_lead), a);
        docjson::add(o, "invert", rapidjson::Value(p.invert), a);
        docjson::addArray(o, "position_limit", p.position_limit.data(), 2, a);
        list.PushBack(o, a);
    }
    docjson::add(doc, "eaxis_params", std::move(list), a);
}

void EAxisConfig::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mu);
    try {
        const rapidjson::Value* list = docjson::find(doc, "eaxis_params");
        if (list == nullptr || !list->IsArray()) return;
        for (const rapidjson::Value& e : list->GetArray()) {
            if (!e.IsObject()) continue;
            std::string name;
            EAxisParam p;
            if (const rapidjson::Value* v = docjson::find(e, "name"); v != nullptr && v->IsString()) {
                name = docjson::text(*v);
            }
            readInt(e, "type", p.type);
            readInt(e, "mode", p.mode);
            readDouble(e, "ref_velo", p.ref_velo);
            readDouble(e, "ref_acc", p.ref_acc);
            readDouble(e, "ref_jerk", p.ref_jerk);
            readDouble(e, "max_velo", p.max_velo);
            readDouble(e, "max_acc", p.max_acc);
            readInt(e, "encoder_type", p.encoder_type);
            if (const rapidjson::Value* v = docjson::find(e, "encoder_resolution"); v != nullptr && v->IsUint()) {
                p.encoder_resolution = v->GetUint();
            }
            readDouble(e, "position_bias", p.position_bias);
            readDouble(e, "screw_lead", p.screw_lead);
            if (const rapidjson::Value* v = docjson::find(e, "invert")) p.invert = v->IsTrue();
            docjson::numbersAsFar(docjson::find(e, "position_limit"), p.position_limit.data(), 2);
            m_params.emplace(std::move(name), p);
        }
    } catch (...) {
        const std::string t = Globalization::T("Load sensor file error");
        const RCError err(0, 1, kEAxisError, t.c_str(), "", RCError::NONE, true, false, "", 0, false);
        err.runThrow();
    }
}

bool EAxisConfig::findEAxis(std::string name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_params.count(name) != 0;
}

EAxisConfig::EAxisParam EAxisConfig::getEAxisParam(std::string name) {
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_params.find(name);
    return it == m_params.end() ? EAxisParam{} : it->second;
}

int EAxisConfig::modifyEAxisParam(std::string name, EAxisParam param) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_params[std::move(name)] = param;
    return 0;
}

std::uint32_t EAxisConfig::addEAxisParam(std::string name, EAxisParam param) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_params.emplace(std::move(name), param).second) return 0;
    }
    return raiseError("Eaxis with same name exists");
}

void EAxisConfig::clearEAxisParam() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_params.clear();
}

}  // namespace rc::control
