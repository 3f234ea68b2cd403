#pragma once
// The two blocks whose text comes before a block program's statements: its
// variables (one assignment each) and its plug-ins (a path variable and a
// dofile of the plug-in's script under <home>/run/dist/, the folder the
// user-interface server serves). Neither has an id, parameters or children.
//
// A variable or plug-in name must be a Lua name, else a comment line takes
// the place of its lines. A string initial value is written as an escaped
// literal; other initial values are Lua text by design. A plug-in path that
// leads outside run/dist (absolute, "..", a link out other than the
// start-up's links into it) is refused with a comment line instead of the
// dofile.
//
// Filled and written by the one thread that runs the translation.
#include <string>
#include <vector>

#include "control/script/block/ScriptBlock.h"

namespace rc::control {

class ScriptVariableBlock : public ScriptBlock {
public:
    struct ScriptVariable {
        std::string name;
        std::string valueInit;
        std::int32_t type = -1;  // 2: a string variable; -1 when not given
    };
    static constexpr std::int32_t kStringType = 2;

    void toLua(std::ostream& out) override;
    // Reads a non-empty array of objects ("name", "valueInit", "type");
    // anything else leaves the list empty, non-object elements are skipped.
    void jsonParse(const rapidjson::Value& value) override;
    // The names in the order toLua wrote them; empty before toLua.
    std::vector<std::string> getProValues() const { return proValues; }

private:
    std::vector<ScriptVariable> variables;
    std::vector<std::string> proValues;
};

class PluginBlock : public ScriptBlock {
public:
    struct ScriptPlugin {
        std::string name;
        std::string path;
        std::string root_path;
        std::string api_path;  // kept, never written
    };

    // The home directory comes from FileSystem::getParentPath().
    void toLua(std::ostream& out) override;
    void jsonParse(const rapidjson::Value& value) override;

private:
    std::vector<ScriptPlugin> plugins;
};

}  // namespace rc::control
