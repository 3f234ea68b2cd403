#include "control/script/block/DeclarationBlocks.h"

#include <rapidjson/document.h>

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/script/block/LuaText.h"

namespace rc::control {

namespace {

std::string stringOf(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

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
        variable.name = stringOf(element, "name");
        variable.valueInit = stringOf(element, "valueInit");
        const auto type = element.FindMember("type");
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
        proValues.push_back(variable.name);
    }
}

void PluginBlock::jsonParse(const rapidjson::Value& value) {
    readArray(value, plugins, [](const rapidjson::Value& element) {
        return ScriptPlugin{stringOf(element, "name"), stringOf(element, "path"), stringOf(element, "root_path"),
                            stringOf(element, "api_path")};
    });
}

void PluginBlock::toLua(std::ostream& out) {
    const std::string dist = FileSystem::getInstance()->getParentPath() + "/run/dist";
    for (const auto& plugin : plugins) {
        if (!luatext::isName(plugin.name) || !luatext::isName(plugin.name + "_path")) {
            out << "-- plugin " << luatext::quote(plugin.name) << " left out: not a Lua name\n";
            continue;
        }
        if (!plugin.root_path.empty()) {
            out << plugin.name << "_path=" << luatext::quote(dist + "/" + plugin.root_path) << "\n";
        }
        std::string script;
        if (!FileOperation::confinePath(dist, plugin.path, script)) {
            out << "-- plugin " << plugin.name << " not loaded: its path " << luatext::quote(plugin.path)
                << " is not inside run/dist\n";
            continue;
        }
        out << plugin.name << "=dofile(" << luatext::quote(script) << ")\n";
    }
}

}  // namespace rc::control
