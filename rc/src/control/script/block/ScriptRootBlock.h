#pragma once
// The root of one block program: reads the document's "name", "variables",
// "plugins" and "modules", builds one block per top-level module through
// the tag table, and writes the program:
//   root header, preamble (sleep and DoNothing; commented out when the
//   program is included into a state that has them), variables, plug-ins,
//   every "Thread" module, then every other module, in document order.
//
// One root per translation, a local object of the driver (no shared handle,
// no parent, no siblings); destroying it releases the whole tree. Use:
// jsonParse, toLua(out, includeMode), then getProValue and getDebugMode.
#include <memory>
#include <string>
#include <vector>

#include "control/script/block/DeclarationBlocks.h"

namespace rc::control {

// The two lines that mark a program as generated: the driver's file header
// (with an empty line after it) and the root's own header.
constexpr char kGeneratedProgramHeader[] =
    "--This program was automatically created by robot-control\n"
    "--Do not modify it\n";

class ScriptRootBlock : public ScriptBlock {
public:
    // The body: variables, plug-ins, Thread modules, the other modules.
    void toLua(std::ostream& out) override;
    // Non-object documents and non-object modules are the driver's and this
    // reader's to skip; a module without a known string "tag" is skipped.
    // Throws BlockNestingError for nesting beyond kMaxBlockDepth.
    void jsonParse(const rapidjson::Value& root) override;
    // Root header and preamble, then the body.
    virtual void toLua(std::ostream& out, bool includeMode);
    virtual void jsonParseHook(const rapidjson::Value&) {}

    // The variable names in the order their lines were written (empty
    // before toLua and without variables).
    std::vector<std::string> getProValue() const;
    bool getDebugMode() const { return debug; }
    void setDebugMode(bool mode) { debug = mode; }

private:
    void writeModules(std::ostream& out, bool threads);

    std::string name;
    std::shared_ptr<ScriptVariableBlock> variables;
    std::shared_ptr<PluginBlock> plugins;
    bool debug = true;
};

}  // namespace rc::control
