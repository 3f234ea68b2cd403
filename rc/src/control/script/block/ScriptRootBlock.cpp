/*
 * Builds the top level of a block program from its JSON document and writes it out as one Lua
 * text. Parsing keeps the variables and plug-ins both as children and in pointers of their own;
 * writing uses those pointers first and then passes over the children twice, choosing modules by
 * tag. Parsing has to come before writing.
 */
#include "control/script/block/ScriptRootBlock.h"

#include "control/script/block/BlockJsonText.h"
#include "control/script/block/ScriptTaskBlock.h"
#include "control/script/block/ScriptTaskBlockFactory.h"

namespace rc::control {

namespace {

// The loop runs to time/100, so sleep(250) calls sleep_100 twice, and any time below 100 is raised
// to one call.
constexpr char kPreamble[] =
    "function sleep(time) if time<100 then time=100 end  for i=1,time/100,1 do sleep_100() end end\n"
    "function DoNothing() end\n";
// The same two lines commented out rather than left out, so the text that follows starts at the
// same line in both modes.
constexpr char kIncludedPreamble[] =
    "--function sleep(time) if time<100 then time=100 end  for i=1,time/100,1 do sleep_100() end end\n"
    "--function DoNothing() end\n";

}  // namespace

void ScriptRootBlock::toLua(std::ostream& out, bool includeMode) {
    out << kGeneratedProgramHeader << (includeMode ? kIncludedPreamble : kPreamble);
    toLua(out);
}

void ScriptRootBlock::toLua(std::ostream& out) {
    if (variables) variables->toLua(out);
    if (plugins) plugins->toLua(out);
    writeModules(out, true);
    writeModules(out, false);
}

void ScriptRootBlock::writeModules(std::ostream& out, bool threads) {
    for (const auto& child : m_children) {
        BlockStop::check();
        // A child that is not a ScriptTaskBlock gives null here and is passed over.
        auto* block = dynamic_cast<ScriptTaskBlock*>(child.get());
        // The two calls split the modules between them: Main, Thread A, Thread B is written as A,
        // B, Main.
        if (block && (block->getTag() == "Thread") == threads) block->toLua(out);
    }
}

void ScriptRootBlock::jsonParse(const rapidjson::Value& root) {
    if (!root.IsObject()) return;
    const auto nameMember = root.FindMember("name");
    if (nameMember != root.MemberEnd() && nameMember->value.IsString()) name = blockjson::text(nameMember->value);

    const auto vars = root.FindMember("variables");
    if (vars != root.MemberEnd()) {
        variables = std::make_shared<ScriptVariableBlock>();
        variables->jsonParse(vars->value);
        m_children.push_back(variables);
    }
    const auto plugs = root.FindMember("plugins");
    if (plugs != root.MemberEnd()) {
        plugins = std::make_shared<PluginBlock>();
        plugins->jsonParse(plugs->value);
        m_children.push_back(plugins);
    }

    const auto modules = root.FindMember("modules");
    if (modules == root.MemberEnd() || !modules->value.IsArray()) return;
    std::shared_ptr<ScriptBlock> previous;
    for (const auto& element : modules->value.GetArray()) {
        BlockStop::check();
        if (!element.IsObject()) continue;
        const auto tag = element.FindMember("tag");
        if (tag == element.MemberEnd() || !tag->value.IsString()) continue;
        const std::string tagText = blockjson::text(tag->value);
        auto block = ScriptTaskBlockFactory::createTaskBlock(tagText);
        if (!block) continue;
        if (tagText == "Main") {
            const auto debugMember = element.FindMember("debug");
            if (debugMember != element.MemberEnd()) {
                // Without a "debug" member the flag keeps its value, true by default; any value
                // other than JSON true, such as 1, turns it off. If several Main modules carry the
                // member, the last one decides.
                debug = debugMember->value.IsBool() && debugMember->value.GetBool();
            }
        }
        // Parsed without a parent being set first, so a module's nesting depth stays 0 and it
        // takes no parameters from above.
        block->jsonParse(element);
        appendChild(block, previous);
        previous = block;
    }
}

std::vector<std::string> ScriptRootBlock::getProValue() const {
    return variables ? variables->getProValues() : std::vector<std::string>();
}

}  // namespace rc::control
