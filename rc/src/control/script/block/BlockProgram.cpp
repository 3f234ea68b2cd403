/*
 * Turns a block program's JSON document into a Lua script stored beside it. json2Lua derives the
 * output path, reads the document into one string, has translate build and print the block tree,
 * and saves the collected text in one call. A document that is empty, faulty, too deep, too large
 * or stopped midway still gives a script, holding the header and one comment line. The caller's
 * variables are touched only after the save has succeeded, so a failed call leaves them as they
 * were.
 */
#include "control/script/block/BlockProgram.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/filesystem/FileOperation.h"
#include "control/script/block/ScriptRootBlock.h"
#include "control/script/block/ScriptTaskBlock.h"

namespace rc::control {

// The header writes the 200 block levels as a plain number, so this check ties it to
// kMaxBlockDepth: changing either one alone stops the build.
static_assert(kBlockProgramJsonDepth == 2 * kMaxBlockDepth + v::common::kJsonMaxDepth,
              "two JSON levels per block level, and the common bound for the rest");

namespace {

constexpr char kBlockProgramExtension[] = ".jspf";

// The path with its extension replaced, or "" when it is no block program's:
// the script of any other file would replace a program beside it (the
// ".script" of a ".lua"), or the file itself (a ".script").
std::string scriptPathOf(const std::string& path) {
    const std::size_t extension = sizeof kBlockProgramExtension - 1;
    const auto slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The length test comes first, because the subtraction in the comparison would wrap around for
    // a path shorter than the extension. The comparison is case-sensitive: "/p/a.jspf" gives
    // "/p/a.script", while "/p/a.JSPF" gives "".
    if (path.size() < name + extension || path.compare(path.size() - extension, extension, kBlockProgramExtension) != 0)
        return {};
    return path.substr(0, path.size() - extension) + ".script";
}

// False when the file cannot be read; `tooLarge` when it holds more than
// kBlockProgramMaxBytes (also when it grew past them while it was read).
bool readJoinedLines(const std::string& path, std::string& text, bool& tooLarge) {
    // A folder opens for reading too, and would read as an empty program.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    tooLarge = static_cast<std::uintmax_t>(st.st_size) > kBlockProgramMaxBytes;
    if (tooLarge) return true;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    // getline drops the line ends and the lines are joined with nothing between them. JSON allows
    // no raw line break inside a string, so in a valid document only white space between tokens is
    // lost.
    while (std::getline(in, line)) {
        text += line;
        if (text.size() > kBlockProgramMaxBytes) {
            tooLarge = true;
            text.clear();
            return true;
        }
    }
    return true;
}

constexpr const char* kNestedTooDeep = "--Block program nested too deep\n";
constexpr const char* kStopped = "--Block program translation stopped\n";
constexpr const char* kTooLarge = "--Block program too large\n";

// The document's text after the header, or only a comment line.
BlockTranslation translate(const std::string& text, bool includeMode, std::ostream& out,
                           std::vector<std::string>& names, bool& debug) {
    if (text.empty()) {
        out << "--JSON file is empty\n";
        return BlockTranslation::Empty;
    }
    rapidjson::Document document;
    const rapidjson::ParseResult parsed =
        v::common::parseJson(document, text.data(), text.size(), kBlockProgramJsonDepth);
    // Termination also makes `parsed` an error, so it has to be tested before the general failure;
    // in the other order a document nested too deep would be reported as a syntax error.
    if (parsed.Code() == rapidjson::kParseErrorTermination) {
        out << kNestedTooDeep;
        return BlockTranslation::NestedTooDeep;
    }
    if (!parsed || !document.IsObject()) {
        out << "--JSON file syntax error\n";
        return BlockTranslation::SyntaxError;
    }
    // The Lua text is gathered apart from `out`, because the tree can throw after part of it is
    // written. The handlers then add their comment line to the bare header and the partial text is
    // dropped.
    std::ostringstream body;
    try {
        ScriptRootBlock root;
        root.jsonParse(document);
        root.toLua(body, includeMode);
        // The names are asked for after toLua, since the variable block collects them while it
        // writes its assignments.
        names = root.getProValue();
        debug = root.getDebugMode();
    } catch (const BlockNestingError&) {
        out << kNestedTooDeep;
        return BlockTranslation::NestedTooDeep;
    } catch (const BlockTranslationStopped&) {
        out << kStopped;
        return BlockTranslation::Stopped;
    }
    out << body.str();
    return BlockTranslation::Translated;
}

}  // namespace

const char* refusalOf(BlockTranslation outcome) {
    switch (outcome) {
        case BlockTranslation::NestedTooDeep: return "block program nested too deep";
        case BlockTranslation::TooLarge: return "block program too large";
        // Empty, SyntaxError and Stopped also end here, so a caller that must tell them from a
        // translated program has to look at the outcome itself.
        default: return nullptr;
    }
}

std::string json2Lua(const std::string& path, bool includeMode, std::vector<std::string>& proValues, bool* debug,
                     BlockTranslation* outcome) {
    const std::string output = scriptPathOf(path);
    if (output.empty()) return {};
    std::string text;
    bool tooLarge = false;
    if (!readJoinedLines(path, text, tooLarge)) return {};

    std::ostringstream program;
    program << kGeneratedProgramHeader << "\n";
    std::vector<std::string> names;
    bool debugMode = true;
    // Starting from TooLarge covers the branch that never calls translate; the other branch
    // overwrites it.
    BlockTranslation translated = BlockTranslation::TooLarge;
    if (tooLarge) {
        program << kTooLarge;
    } else {
        translated = translate(text, includeMode, program, names, debugMode);
    }

    if (FileOperation::saveFile(output, program.str()) != 0) {
        std::cout << "--not open ****" << std::endl;
        return {};
    }
    if (translated == BlockTranslation::Translated) {
        proValues = std::move(names);
        if (debug) *debug = debugMode;
    }
    if (outcome) *outcome = translated;
    return output;
}

}  // namespace rc::control
