#include "control/filesystem/DocumentFolders.h"

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"

namespace rc::control {

bool DocumentFolders::confinedName(const std::string& folder, const std::string& name, std::string& out) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    // One component: the joined path is folder/name, or refused when a link
    // there leads outside.
    std::string joined;
    if (!FileOperation::confinePath(folder, name, joined)) return false;
    out = std::move(joined);
    return true;
}

bool DocumentFolders::projectFolder(const std::string& project, std::string& out) {
    return confinedName(FileSystem::getInstance()->getParentPath() + "/project", project, out);
}

bool DocumentFolders::configFolder(const std::string& configName, std::string& out) {
    return confinedName(FileSystem::getInstance()->getUtilPath(), configName, out);
}

bool DocumentFolders::topologyFolder(const std::string& topology, std::string& out) {
    return confinedName(FileSystem::getInstance()->getParentPath() + "/topology", topology, out);
}

bool DocumentFolders::safetyTemplateFolder(const std::string& model, std::string& out) {
    return confinedName(FileSystem::getInstance()->getParentPath() + "/safety_template", model, out);
}

}  // namespace rc::control
