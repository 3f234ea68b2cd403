#include "control/script/block/BlockProgram.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include <rapidjson/document.h>

#include "control/filesystem/FileOperation.h"
#include "control/script/block/ScriptRootBlock.h"
#include "control/script/block/ScriptTaskBlock.h"

namespace rc::control {

namespace {

// The path with its extension replaced, or "" when the last component has
// no '.' (a dot in a folder name is no extension: the file would land in
// another folder).
std::string scriptPathOf(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(0, dot) + ".script";
}

bool readJoinedLines(const std::string& path, std::string& text) {
    // A folder opens for reading too, and would read as an empty program.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) text += line;
    return true;
}

// The document's text after the header; false when only a comment line
// could be written.
bool translate(const std::string& text, bool includeMode, std::ostream& out, std::vector<std::string>& names,
               bool& debug) {
    if (text.empty()) {
        out << "--JSON file is empty\n";
        return false;
    }
    rapidjson::Document document;
    // Iterative: a deeply nested document cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        out << "--JSON file syntax error\n";
        return false;
    }
    std::ostringstream body;
    try {
        ScriptRootBlock root;
        root.jsonParse(document);
        root.toLua(body, includeMode);
        names = root.getProValue();
        debug = root.getDebugMode();
    } catch (const BlockNestingError&) {
        out << "--Block program nested too deep\n";
        return false;
    }
    out << body.str();
    return true;
}

}  // namespace

std::string json2Lua(const std::string& path, bool includeMode, std::vector<std::string>& proValues, bool* debug) {
    const std::string output = scriptPathOf(path);
    if (output.empty()) return {};
    std::string text;
    if (!readJoinedLines(path, text)) return {};

    std::ostringstream program;
    program << kGeneratedProgramHeader << "\n";
    std::vector<std::string> names;
    bool debugMode = true;
    const bool translated = translate(text, includeMode, program, names, debugMode);

    if (FileOperation::saveFile(output, program.str()) != 0) {
        std::cout << "--not open ****" << std::endl;
        return {};
    }
    if (translated) {
        proValues = std::move(names);
        if (debug) *debug = debugMode;
    }
    return output;
}

}  // namespace rc::control
