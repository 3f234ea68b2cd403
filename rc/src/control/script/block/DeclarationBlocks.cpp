/*
 * Reads a program's variables and plug-ins from JSON arrays and writes them as Lua assignments and
 * dofile calls. In both blocks jsonParse fills a list and toLua walks it in order, checking each
 * name before it is used as code. An entry that fails a check costs its own lines only, and the
 * walk goes on with the next.
 */
#include "control/script/block/DeclarationBlocks.h"

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/script/block/BlockJsonText.h"
#include "control/script/block/LuaText.h"

namespace rc::control {

namespace {

// Appends to `into` without clearing it, so parsing twice into one block would list the entries
// twice. The order of the array is kept.
template <class Record, class Read>
void readArray(const rapidjson::Value& value, std::vector<Record>& into, Read read) {
    if (!value.IsArray()) return;
    for (const auto& element : value.GetArray()) {
        if (element.IsObject()) into.push_back(read(element));
    }
}

}  // namespace

void ScriptVariableBlock::jsonParse(const rapidjson::Value& value) {
    readArray(value, variables, [](const rapidjson::Value& element) {
        ScriptVariable variable;
        variable.name = blockjson::member(element, "name");
        variable.valueInit = blockjson::member(element, "valueInit");
        const auto type = element.FindMember("type");
        // A type given as text, such as "2", is no integer and leaves -1, so the initial value is
        // then written as Lua text instead of a string literal.
        if (type != element.MemberEnd() && type->value.IsInt()) variable.type = type->value.GetInt();
        return variable;
    });
}

void ScriptVariableBlock::toLua(std::ostream& out) {
    for (const auto& variable : variables) {
        if (!luatext::isName(variable.name)) {
            out << "-- variable " << luatext::quote(variable.name) << " left out: not a Lua name\n";
            continue;
        }
        if (variable.type == kStringType) {
            out << variable.name << "=" << luatext::quote(variable.valueInit) << "\n";
        } else {
            out << variable.name << "=" << variable.valueInit << "\n";
        }
        // Reached only by variables that were written, so a refused name does not show up among
        // the program's names. Calling toLua again would add them a second time.
        proValues.push_back(variable.name);
    }
}

void PluginBlock::jsonParse(const rapidjson::Value& value) {
    readArray(value, plugins, [](const rapidjson::Value& element) {
        return ScriptPlugin{blockjson::member(element, "name"), blockjson::member(element, "path"), blockjson::member(element, "root_path"),
                            blockjson::member(element, "api_path")};
    });
}

void PluginBlock::toLua(std::ostream& out) {
    const std::string dist = FileSystem::getInstance()->getParentPath() + "/run/dist";
    for (const auto& plugin : plugins) {
        // Each plug-in can write two globals, its name and the name with "_path" added, so both
        // are checked before either line goes out.
        if (!luatext::isName(plugin.name) || !luatext::isName(plugin.name + "_path")) {
            out << "-- plugin " << luatext::quote(plugin.name) << " left out: not a Lua name\n";
            continue;
        }
        // Set ahead of the dofile, so the plug-in's script can already read its path variable
        // while it loads. The line also stays when the script is refused below.
        if (!plugin.root_path.empty()) {
            out << plugin.name << "_path=" << luatext::quote(dist + "/" + plugin.root_path) << "\n";
        }
        std::string script;
        if (!FileOperation::confineInterfacePath(dist, plugin.path, script)) {
            out << "-- plugin " << plugin.name << " not loaded: its path " << luatext::quote(plugin.path)
                << " is not inside run/dist\n";
            continue;
        }
        // The dofile takes the path that confineInterfacePath handed back, not the text from the
        // document, so the path that was checked is the one that is loaded.
        out << plugin.name << "=dofile(" << luatext::quote(script) << ")\n";
    }
}

}  // namespace rc::control
