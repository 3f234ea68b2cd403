#pragma once
// External-axis configuration (<home>/topology/<topology>/eaxis_config.json):
// the parameter record of each external axis on the bus, by axis name.
// Callers build the path; the document keeps none of its own.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "busdevice/control/EAxisControl.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class EAxisConfig : public SerializeInterface {
public:
    using EAxisParam = v::busdevice::EAxisControl::EAxisParam;

    // "eaxis_params": one object per axis in name order (the derived
    // velocity is not stored).
    void toDom(rapidjson::Document& doc) override;
    // Adds the file's axes to those held: a name already held, or met
    // earlier in the file, keeps its record. Missing keys and values of the
    // wrong kind take the default record's value.
    void fromDom(rapidjson::Document& doc) override;

    bool findEAxis(std::string name);
    // A copy of the stored record, or the default record.
    EAxisParam getEAxisParam(std::string name);
    // Replaces or inserts; always 0.
    int modifyEAxisParam(std::string name, EAxisParam param);
    // 0, or the code of the raised "Eaxis with same name exists" (nothing changed).
    std::uint32_t addEAxisParam(std::string name, EAxisParam param);
    void clearEAxisParam();

private:
    std::mutex m_mu;  // script threads look up while tasks modify
    std::map<std::string, EAxisParam> m_params;
};

}  // namespace rc::control
