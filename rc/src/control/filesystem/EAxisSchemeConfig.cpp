#include "control/filesystem/EAxisSchemeConfig.h"

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kEAxisError = 0x601;

}  // namespace

void EAxisSchemeConfig::toDom(rapidjson::Document& doc) {
    // Members can be added only to an object, and a fresh document is null, so the root is set
    // first.
    doc.SetObject();
    std::lock_guard<std::mutex> lock(m_mu);
    jsonutil::addNamedRecords(doc, "eaxis_scheme_params", m_params, doc.GetAllocator(),
                              [&a = doc.GetAllocator()](rapidjson::Value& o, const EAxisSchemeParam& p) {
        jsonutil::add(o, "type", rapidjson::Value(p.type), a);
        rapidjson::Value names(rapidjson::kArrayType);
        // Every slot of axis_name is written, empty ones too, so each name keeps its position when
        // it is read back.
        for (const std::string& n : p.axis_name) names.PushBack(jsonutil::stringValue(n, a), a);
        jsonutil::add(o, "axis_name", std::move(names), a);
        jsonutil::addArray(o, "base", p.base.data(), p.base.size(), a);
        rapidjson::Value dh(rapidjson::kArrayType);
        for (const auto& row : p.dh) dh.PushBack(jsonutil::doubles(row.data(), row.size(), a), a);
        jsonutil::add(o, "dh", std::move(dh), a);
        jsonutil::add(o, "dof", rapidjson::Value(p.dof), a);
        jsonutil::add(o, "install", rapidjson::Value(p.install), a);
        jsonutil::add(o, "auto_enable", rapidjson::Value(p.auto_enable), a);
    });
}

void EAxisSchemeConfig::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mu);
    try {
        jsonutil::readNamedRecords(doc, "eaxis_scheme_params", m_params,
                                   [](const rapidjson::Value& e, EAxisSchemeParam& p) {
            jsonutil::int32(jsonutil::member(e, "type"), p.type);
            if (const rapidjson::Value* v = jsonutil::member(e, "axis_name"); v != nullptr && v->IsArray()) {
                // Bounded by both sizes: with 3 slots in the record, a file with 5 names would
                // fill 3, and one with 2 would leave the last at its default.
                for (rapidjson::SizeType i = 0; i < v->Size() && i < p.axis_name.size(); ++i) {
                    jsonutil::string(&(*v)[i], p.axis_name[i]);
                }
            }
            jsonutil::numbersAsFar(jsonutil::member(e, "base"), p.base.data(), p.base.size());
            if (const rapidjson::Value* v = jsonutil::member(e, "dh"); v != nullptr && v->IsArray()) {
                for (rapidjson::SizeType i = 0; i < v->Size() && i < p.dh.size(); ++i) {
                    jsonutil::numbersAsFar(&(*v)[i], p.dh[i].data(), p.dh[i].size());
                }
            }
            jsonutil::int32(jsonutil::member(e, "dof"), p.dof);
            jsonutil::int32(jsonutil::member(e, "install"), p.install);
            if (const rapidjson::Value* v = jsonutil::member(e, "auto_enable")) p.auto_enable = v->IsTrue();
        });
    } catch (...) {
        fsdetail::throwFileError(kEAxisError, "Load sensor file error", "");
    }
}

bool EAxisSchemeConfig::findEAxisScheme(std::string name) {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_params.count(name) != 0;
}

EAxisSchemeConfig::EAxisSchemeParam EAxisSchemeConfig::getEAxisSchemeParam(std::string name) {
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_params.find(name);
    return it == m_params.end() ? EAxisSchemeParam{} : it->second;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// stored schemes; later changes do not show in it.
std::map<std::string, EAxisSchemeConfig::EAxisSchemeParam> EAxisSchemeConfig::getEAxisSchemeParamList() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_params;
}

// Inserts the scheme when the name is new, so a mistyped name creates another record instead of
// failing.
int EAxisSchemeConfig::modifyEAxisSchemeParam(std::string name, EAxisSchemeParam param) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_params[std::move(name)] = std::move(param);
    return 0;
}

int EAxisSchemeConfig::deleteEAxisSchemeParam(std::string name) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_params.erase(name);
    return 0;
}

std::uint32_t EAxisSchemeConfig::addEAxisSchemeParam(std::string name, EAxisSchemeParam param) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // An existing scheme stays as it is, and the call goes on to raise the error after the
        // block has released the lock.
        if (m_params.emplace(std::move(name), std::move(param)).second) return 0;
    }
    return fsdetail::raiseFileError(kEAxisError, "Eaxis with same name exists", "");
}

// Without this before a read, held schemes win over those of the same name in the file.
void EAxisSchemeConfig::clearEAxisSchemeParam() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_params.clear();
}

}  // namespace rc::control
