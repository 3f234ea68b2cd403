#include "control/filesystem/VariableName.h"

#include <vector>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"

namespace rc::control {

namespace {

// Parts as a line reader splits lines at '.': every point ends a part, and
// the text after the last point is a part only when it is not empty.
std::vector<std::string> splitParts(const std::string& name) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        if (dot == std::string::npos) break;
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    if (start < name.size()) parts.push_back(name.substr(start));
    return parts;
}

std::shared_ptr<Variable> resolve(const std::string& name, std::string& innerName, bool create) {
    innerName.clear();
    const std::vector<std::string> parts = splitParts(name);
    if (parts.empty()) return nullptr;
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if (parts.size() == 1) {
        innerName = name;
        return fs->getVariable();
    }
    innerName = parts[1];
    if (create) return fs->getPluginVariable()->getVariable(parts[0]);
    if (parts[0].empty()) return nullptr;
    std::shared_ptr<Variable> store = fs->getPluginVariable()->findVariable(parts[0]);
    return store ? store : std::make_shared<Variable>();
}

}  // namespace

std::shared_ptr<Variable> getVariablePtr(const std::string& name, std::string& innerName) {
    return resolve(name, innerName, true);
}

std::shared_ptr<Variable> findVariablePtr(const std::string& name, std::string& innerName) {
    return resolve(name, innerName, false);
}

}  // namespace rc::control
