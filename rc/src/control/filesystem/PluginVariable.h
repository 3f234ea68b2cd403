#pragma once
// The plug-in variables of the current project
// (<home>/project/<project>/plugin_variable.json): one variable store
// (Variable) per plug-in name, the domain, created on demand.
//
// {"variable_domain": [{"domain": "weld", "values": {"values": [...]}}, ...]}
// Domains are written in ascending byte order of their names; "values" is
// the domain store's own document.
//
// A load replaces every domain; a load that fails at an element keeps the
// domains read before it and throws RCRunException after raising 2308
// ("Get global(plugin) variable list error", "File serialization fail").
// Nothing here saves: the project save writes the document.
//
// Threading: any thread. One recursive mutex guards the domain map; lock
// order is this document's mutex, then a store's. A store handed out stays
// usable after its domain is deleted (it is then detached).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/filesystem/SerializeInterface.h"
#include "control/filesystem/Variable.h"

namespace rc::control {

class PluginVariable : public SerializeInterface {
public:
    static constexpr std::uint32_t kLoadError = 2308;

    // The domain's store, created empty when missing; null for an empty name.
    std::shared_ptr<Variable> getVariable(const std::string& domain);
    // The domain's document when it exists, else null; creates nothing.
    std::shared_ptr<Variable> findVariable(const std::string& domain);
    // 0, or -1 when the domain exists already (it stays as it is).
    int createVariableDomain(const std::string& domain);
    // 0, or -1 when there is no such domain.
    int deleteDomain(const std::string& domain);
    // The whole document's compact JSON text; always 0.
    int getValueList(std::string& text);

    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;

private:
    std::recursive_mutex mu_;
    std::map<std::string, std::shared_ptr<Variable>> domains_;
};

}  // namespace rc::control
