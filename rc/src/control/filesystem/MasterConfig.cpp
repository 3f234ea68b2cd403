/*
 * Copies start-up settings from a JSON object into one InitParams block owned by the document.
 * Keys are taken one by one and unusable ones are skipped, so a second read overlays the first
 * instead of resetting it.
 */
#include "control/filesystem/MasterConfig.h"

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

void readBool(const rapidjson::Value& doc, const char* key, bool& out) {
    const rapidjson::Value* v = jsonutil::member(doc, key);
    // Only JSON true or false is accepted: with "dcmLogEnabled": 1 the flag keeps its value.
    if (v != nullptr && v->IsBool()) out = v->IsTrue();
}

}  // namespace

// Allocated once and filled in place, so a pointer from getInitParams() stays valid across reads.
MasterConfig::MasterConfig() : m_params(std::make_unique<InitParams>()) {}
MasterConfig::~MasterConfig() = default;

void MasterConfig::toDom(rapidjson::Document&) {}

void MasterConfig::fromDom(rapidjson::Document& doc) {
    InitParams& p = *m_params;
    jsonutil::string(jsonutil::member(doc, "adapterName"), p.adapterName);
    jsonutil::string(jsonutil::member(doc, "eniFileName"), p.eniFileName);
    jsonutil::int32(jsonutil::member(doc, "busCycleTime"), p.busCycleTime);
    readBool(doc, "dcmLogEnabled", p.dcmLogEnabled);
    readBool(doc, "dcmCtrlLoopOff", p.dcmCtrlLoopOff);
    jsonutil::int32(jsonutil::member(doc, "adapterInstance"), p.adapterInstance);
    jsonutil::int32(jsonutil::member(doc, "remoteServerPort"), p.remoteServerPort);
    jsonutil::int32(jsonutil::member(doc, "logVerbosityLevel"), p.logVerbosityLevel);
    jsonutil::string(jsonutil::member(doc, "dcmModeName"), p.dcmModeName);
}

}  // namespace rc::control
