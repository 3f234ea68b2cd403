#include "control/filesystem/EAxisConfig.h"

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kEAxisError = 0x601;

}  // namespace

void EAxisConfig::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    std::lock_guard<std::mutex> lock(m_mu);
    // The axis name is not among the fields written here: it is the map key, which the helper gets
    // with the map.
    jsonutil::addNamedRecords(doc, "eaxis_params", m_params, doc.GetAllocator(),
                              [&a = doc.GetAllocator()](rapidjson::Value& o, const EAxisParam& p) {
        jsonutil::add(o, "type", rapidjson::Value(p.type), a);
        jsonutil::add(o, "mode", rapidjson::Value(p.mode), a);
        jsonutil::add(o, "ref_velo", rapidjson::Value(p.ref_velo), a);
        jsonutil::add(o, "ref_acc", rapidjson::Value(p.ref_acc), a);
        jsonutil::add(o, "ref_jerk", rapidjson::Value(p.ref_jerk), a);
        jsonutil::add(o, "max_velo", rapidjson::Value(p.max_velo), a);
        jsonutil::add(o, "max_acc", rapidjson::Value(p.max_acc), a);
        jsonutil::add(o, "encoder_type", rapidjson::Value(p.encoder_type), a);
        jsonutil::add(o, "encoder_resolution", rapidjson::Value(p.encoder_resolution), a);
        jsonutil::add(o, "position_bias", rapidjson::Value(p.position_bias), a);
        jsonutil::add(o, "screw_lead", rapidjson::Value(p.screw_lead), a);
        jsonutil::add(o, "invert", rapidjson::Value(p.invert), a);
        jsonutil::addArray(o, "position_limit", p.position_limit.data(), 2, a);
    });
}

void EAxisConfig::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mu);
    try {
        jsonutil::readNamedRecords(doc, "eaxis_params", m_params, [](const rapidjson::Value& e, EAxisParam& p) {
            jsonutil::int32(jsonutil::member(e, "type"), p.type);
            jsonutil::int32(jsonutil::member(e, "mode"), p.mode);
            jsonutil::number(jsonutil::member(e, "ref_velo"), p.ref_velo);
            jsonutil::number(jsonutil::member(e, "ref_acc"), p.ref_acc);
            jsonutil::number(jsonutil::member(e, "ref_jerk"), p.ref_jerk);
            jsonutil::number(jsonutil::member(e, "max_velo"), p.max_velo);
            jsonutil::number(jsonutil::member(e, "max_acc"), p.max_acc);
            jsonutil::int32(jsonutil::member(e, "encoder_type"), p.encoder_type);
            // IsUint holds only for whole numbers from 0 to 4294967295, so -1 or 2.5 leaves the
            // default.
            if (const rapidjson::Value* v = jsonutil::member(e, "encoder_resolution"); v != nullptr && v->IsUint()) {
                p.encoder_resolution = v->GetUint();
            }
            jsonutil::number(jsonutil::member(e, "position_bias"), p.position_bias);
            jsonutil::number(jsonutil::member(e, "screw_lead"), p.screw_lead);
            // Once the key is there, only a literal true sets the flag: 1 or "true" reads as
            // false, while a missing key keeps the default.
            if (const rapidjson::Value* v = jsonutil::member(e, "invert")) p.invert = v->IsTrue();
            jsonutil::numbersAsFar(jsonutil::member(e, "position_limit"), p.position_limit.data(), 2);
        });
    } catch (...) {
        fsdetail::throwFileError(kEAxisError, "Load sensor file error", "");
    }
}

bool EAxisConfig::findEAxis(std::string name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_params.count(name) != 0;
}

// A default record does not tell that the name is unknown. findEAxis does, but the lock is
// released between the two calls, so a clearEAxisParam can still come in between.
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
        // emplace leaves an existing record alone and reports false: adding one name twice gives
        // 0, then the raised error. The block ends the lock before the error is raised.
        if (m_params.emplace(std::move(name), param).second) return 0;
    }
    return fsdetail::raiseFileError(kEAxisError, "Eaxis with same name exists", "");
}

// fromDom only adds, so records held before a read survive it unless they are cleared first.
void EAxisConfig::clearEAxisParam() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_params.clear();
}

}  // namespace rc::control
