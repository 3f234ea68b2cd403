/*
 * Turns a block program stored as JSON into a script file next to it and returns that file's path,
 * or an empty string on failure. The text is read, checked for syntax and handed to a translator
 * installed as a hook; the result goes through a temporary file to its final name. An empty or
 * malformed JSON file is not a failure: it yields a script holding only comments.
 */
#include "control/program/BlockProgramText.h"

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include <rapidjson/document.h>

#include "control/program/ProgramHostHooks.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

constexpr const char* kHeader = "--This program was automatically created by robot-control\n--Do not modify it\n\n";

// Line breaks are dropped, so a file of blank lines counts as empty. False means the file did not
// open.
bool readJoined(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line)) text += line;
    return true;
}

// Writes the whole script beside its final place, then moves it there.
bool writeScript(const std::string& target, const std::string& body) {
    // Same directory as the target, so the rename stays within one file system; the process id
    // keeps two processes from sharing a temporary file.
    const std::string temp = target + ".tmp" + std::to_string(::getpid());
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        std::printf("--not open ****\n");
        return false;
    }
    const bool written = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // Buffered data may only reach the disk here, so a failed close counts as a failed write.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Replaces the last extension: jobs/a.json gives jobs/a.script. A path without a dot gives an
// empty string.
std::string blockScriptPath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    return path.substr(0, dot) + ".script";
}

std::string translateBlockProgram(const std::string& path, bool commentHelpers, std::vector<std::string>& variableNames,
                                  bool* debugMode) {
    const std::string target = blockScriptPath(path);
    if (target.empty()) return std::string();
    std::string json;
    if (!readJoined(path, json)) return std::string();

    std::string body = kHeader;
    if (json.empty()) {
        body += "--JSON file is empty\n";
    } else {
        // Parsed only to check the syntax; the translator receives the raw text.
        rapidjson::Document doc;
        doc.Parse(json.c_str(), json.size());
        if (doc.HasParseError()) {
            body += "--JSON file syntax error\n";
        } else {
            const ProgramHostHooks::BlockTranslateFun translate = ProgramHostHooks::s_translate_blocks.load();
            if (translate == nullptr) {
                static std::atomic<bool> said{false};
                tasklog::notAvailableOnce(said, "block-program translation");
                return std::string();
            }
            std::string lua;
            // Locals keep the caller's outputs untouched when the translation fails.
            std::vector<std::string> names;
            bool debug = false;
            if (!translate(json, commentHelpers, lua, names, debug)) return std::string();
            body += lua;
            variableNames = std::move(names);
            if (debugMode != nullptr) *debugMode = debug;
        }
    }
    return writeScript(target, body) ? target : std::string();
}

}  // namespace rc::control
