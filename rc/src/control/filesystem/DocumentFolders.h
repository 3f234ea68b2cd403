#pragma once
// The folders that a value read from a document names: the current project
// (system.json), the robot's configuration (robot_sn.json), the topology
// (system.json), a safety template. Every path built from such a value is
// built from what these return, so a name like "../../x" or a link placed
// under the name can never lead a read or a write out of its folder.
//
// Stateless; the home and util folders are read from FileSystem on every
// call, from any thread.
#include <string>

namespace rc::control {

class DocumentFolders {
public:
    DocumentFolders() = delete;

    // The one rule: `name` must be one plain component (not empty, not "."
    // or "..", no '/', no NUL), and when folder/name exists, following its
    // links must not lead outside `folder`. True and `out` = folder + "/" +
    // name, or false with `out` untouched.
    static bool confinedName(const std::string& folder, const std::string& name, std::string& out);

    // <home>/project/<project>
    static bool projectFolder(const std::string& project, std::string& out);
    // <util>/<configuration name> (model folder; its documents are in config/)
    static bool configFolder(const std::string& configName, std::string& out);
    // <home>/topology/<topology>
    static bool topologyFolder(const std::string& topology, std::string& out);
    // <home>/safety_template/<model>
    static bool safetyTemplateFolder(const std::string& model, std::string& out);
};

}  // namespace rc::control
