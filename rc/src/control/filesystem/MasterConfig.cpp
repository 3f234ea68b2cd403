#include "control/filesystem/MasterConfig.h"

#include "control/filesystem/DocJson.h"

namespace rc::control {

namespace {

void readText(const rapidjson::Value& doc, const char* key, std::string& out) {
    const rapidjson::Value* v = docjson::find(doc, key);
    if (v != nullptr && v->IsString()) out = docjson::text(*v);
}

void readInt(const rapidjson::Value& doc, const char* key, std::int32_t& out) {
    const rapidjson::Value* v = docjson::find(doc, key);
    if (v != nullptr && v->IsInt()) out = v->GetInt();
}

void readBool(const rapidjson::Value& doc, const char* key, bool& out) {
    const rapidjson::Value* v = docjson::find(doc, key);
    if (v != nullptr && v->IsBool()) out = v->IsTrue();
}

}  // namespace

MasterConfig::MasterConfig() : m_params(std::make_unique<InitParams>()) {}
MasterConfig::~MasterConfig() = default;

void MasterConfig::toDom(rapidjson::Document&) {}

void MasterConfig::fromDom(rapidjson::Document& doc) {
    InitParams& p = *m_params;
    readText(doc, "adapterName", p.adapterName);
    readText(doc, "eniFileName", p.eniFileName);
    readInt(doc, "busCycleTime", p.busCycleTime);
    readBool(doc, "dcmLogEnabled", p.dcmLogEnabled);
    readBool(doc, "dcmCtrlLoopOff", p.dcmCtrlLoopOff);
    readInt(doc, "adapterInstance", p.adapterInstance);
    readInt(doc, "remoteServerPort", p.remoteServerPort);
    readInt(doc, "logVerbosityLevel", p.logVerbosityLevel);
    readText(doc, "dcmModeName", p.dcmModeName);
}

}  // namespace rc::control
