#pragma once
// External-axis schemes of the current project
// (<home>/project/<project>/eaxis_scheme_config.json): the parameter record of
// each scheme, by scheme name. Callers build the path.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "control/filesystem/SerializeInterface.h"
#include "control/model/EAxisScheme.h"

namespace rc::control {

class EAxisSchemeConfig : public SerializeInterface {
public:
    using EAxisSchemeParam = EAxisScheme::EAxisSchemeParam;

    // "eaxis_scheme_params": one object per scheme in name order.
    void toDom(rapidjson::Document& doc) override;
    // Adds the file's schemes to those held: a name already held, or met
    // earlier in the file, keeps its record. A missing key, a value of the
    // wrong kind, or an element a short array lacks keeps the default
    // record's value; elements beyond the record's size are ignored.
    void fromDom(rapidjson::Document& doc) override;

    bool findEAxisScheme(std::string name);
    EAxisSchemeParam getEAxisSchemeParam(std::string name);
    std::map<std::string, EAxisSchemeParam> getEAxisSchemeParamList();
    int modifyEAxisSchemeParam(std::string name, EAxisSchemeParam param);
    // Removing a name that is not stored is no error; always 0.
    int deleteEAxisSchemeParam(std::string name);
    std::uint32_t addEAxisSchemeParam(std::string name, EAxisSchemeParam param);
    void clearEAxisSchemeParam();

private:
    std::mutex m_mu;
    std::map<std::string, EAxisSchemeParam> m_params;
};

}  // namespace rc::control
