#include "control/filesystem/PluginVariable.h"

#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

std::shared_ptr<Variable> FileSystem::newVariable() { return std::make_shared<Variable>(); }

std::shared_ptr<PluginVariable> FileSystem::newPluginVariable() { return std::make_shared<PluginVariable>(); }

std::shared_ptr<Variable> PluginVariable::getVariable(const std::string& domain) {
    if (domain.empty()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // The result is ignored on purpose: 0 means the store was just made and -1 that it was there
    // before, and either way the lookup below finds one.
    createVariableDomain(domain);
    return domains_[domain];
}

std::shared_ptr<Variable> PluginVariable::findVariable(const std::string& domain) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const auto it = domains_.find(domain);
    return it == domains_.end() ? nullptr : it->second;
}

int PluginVariable::createVariableDomain(const std::string& domain) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (domains_.count(domain) != 0) return -1;
    domains_.emplace(domain, std::make_shared<Variable>());
    return 0;
}

int PluginVariable::deleteDomain(const std::string& domain) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return domains_.erase(domain) == 0 ? -1 : 0;
}

int PluginVariable::getValueList(std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    text = toString();
    return 0;
}

void PluginVariable::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto& a = doc.GetAllocator();
    doc.SetObject();
    rapidjson::Value list(rapidjson::kArrayType);
    for (auto& [name, store] : domains_) {
        rapidjson::Value element(rapidjson::kObjectType);
        element.AddMember("domain", jsonutil::stringValue(name, a), a);
        rapidjson::Value values(rapidjson::kObjectType);
        store->writeValues(values, a);
        element.AddMember("values", values, a);
        list.PushBack(element, a);
    }
    doc.AddMember("variable_domain", list, a);
}

void PluginVariable::fromDom(rapidjson::Document& doc) {
    // Only a flag is set under the lock; the exception is raised after the inner block ends, so
    // the mutex is already free when the error is reported.
    bool failed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        domains_.clear();
        // A document that is no object, or has no such array, is not an error: the load ends with
        // an empty map.
        const rapidjson::Value* list = doc.IsObject() ? jsonutil::member(doc, "variable_domain") : nullptr;
        if (list != nullptr && list->IsArray()) {
            for (const rapidjson::Value& element : list->GetArray()) {
                const rapidjson::Value* domain = element.IsObject() ? jsonutil::member(element, "domain") : nullptr;
                if (domain == nullptr || !domain->IsString() || domain->GetStringLength() == 0) {
                    failed = true;
                    break;
                }
                // The domain enters the map before its values are read, so it stays there even
                // when reading them fails. A repeated name gets the same store again.
                const std::shared_ptr<Variable> store = getVariable(jsonutil::uncheckedText(*domain));
                // An element without "values" is read as an empty object, so the store still goes
                // through its normal load.
                static const rapidjson::Value kNoValues(rapidjson::kObjectType);
                const rapidjson::Value* values = jsonutil::member(element, "values");
                try {
                    store->fromGenericValue(values != nullptr ? *values : kNoValues);
                } catch (const RCRunException&) {
                    failed = true;
                    break;
                }
            }
        }
    }
    if (failed) {
        fsdetail::throwFileError(kLoadError, "Get global(plugin) variable list error",
                                 fsdetail::tr("File serialization fail"));
    }
}

}  // namespace rc::control
