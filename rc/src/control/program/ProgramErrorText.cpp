#include "control/program/ProgramErrorText.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace rc::control {

namespace {

constexpr const char* kProgramFolder = "/program";
constexpr std::size_t kSourceTextLimit = 400;

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// A decimal integer at the start of the text, as the message gives it; -1
// when there is none.
int leadingInteger(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin) return -1;
    return static_cast<int>(v);
}

std::string filePartOf(const std::string& message) {
    std::size_t at = message.find(".lua");
    if (at != std::string::npos) return message.substr(0, at + 4);
    at = message.find(".script");
    if (at != std::string::npos) return message.substr(0, at + 7);
    return std::string();
}

// The path from its last "/program" on, or the whole path when it has none.
std::string shownPath(const std::string& programPath) {
    const std::size_t at = programPath.rfind(kProgramFolder);
    return at == std::string::npos ? programPath : programPath.substr(at);
}

}  // namespace

std::string missingProgramDetail(const std::string& programPath) {
    return shownPath(programPath) + " : No such file or directory | none | none";
}

std::string refusedProgramDetail(const std::string& programPath, const std::string& reason) {
    return shownPath(programPath) + " : " + reason + " | none | none";
}

namespace {

// Where Lua puts a message's location: "<chunk name>:<line>:" at its start,
// the chunk name of a program file its absolute path (Lua's short form of a
// long one begins with "...", the host's own keeps the chunk's "@"). The
// text after it is the error's own and may name other files.
struct ChunkLocation {
    std::size_t nameBegin = 0;
    std::size_t nameEnd = 0;  // the ':' after the name
    std::size_t lineEnd = std::string::npos;  // the ':' after the line; npos: no line
};

bool chunkLocation(const std::string& message, ChunkLocation& at) {
    at.nameBegin = !message.empty() && message[0] == '@' ? 1 : 0;
    if (message.compare(at.nameBegin, 1, "/") != 0 && message.compare(at.nameBegin, 3, "...") != 0) return false;
    std::size_t end = std::string::npos;
    for (const char* suffix : {".lua:", ".script:"}) {
        const std::size_t found = message.find(suffix, at.nameBegin);
        if (found != std::string::npos) end = std::min(end, found + std::char_traits<char>::length(suffix) - 1);
    }
    if (end == std::string::npos) return false;
    at.nameEnd = end;
    std::size_t k = end + 1;
    while (k < message.size() && message[k] >= '0' && message[k] <= '9') ++k;
    if (k > end + 1 && k < message.size() && message[k] == ':') at.lineEnd = k;
    return true;
}

// A message without a location ("cannot open <path>"): the file it names,
// from its last "/program" on.
ScriptErrorText readNamedFile(const std::string& hostMessage, int line) {
    ScriptErrorText out;
    out.message = hostMessage;
    out.line = line;
    const std::size_t at = hostMessage.rfind(kProgramFolder);
    if (at == std::string::npos) return out;
    out.inProgramFolder = true;
    out.message = hostMessage.substr(at);
    out.filePart = filePartOf(out.message);
    return out;
}

}  // namespace

ScriptErrorText readScriptError(const std::string& hostMessage, int line) {
    ChunkLocation where;
    if (!chunkLocation(hostMessage, where)) return readNamedFile(hostMessage, line);
    ScriptErrorText out;
    out.message = hostMessage;
    out.line = line;
    const std::string path = hostMessage.substr(where.nameBegin, where.nameEnd - where.nameBegin);
    const std::size_t folder = path.rfind(kProgramFolder);
    if (folder == std::string::npos) return out;
    out.inProgramFolder = true;
    out.filePart = path.substr(folder);
    if (where.lineEnd == std::string::npos) {
        out.message = out.filePart + hostMessage.substr(where.nameEnd);
        return out;
    }

    // The text runs to the end: a reason of its own holds colons
    // ("Parameter mismatch: The file name holds ..."). A text that was
    // recorded and raised again holds its whole location again: it is
    // read from its last copy.
    const std::string linePart = hostMessage.substr(where.nameEnd + 1, where.lineEnd - where.nameEnd - 1);
    std::string text = hostMessage.substr(where.lineEnd + 1);
    const std::string again = path + ":" + linePart + ":";
    if (const std::size_t copy = text.rfind(again); copy != std::string::npos) text = text.substr(copy + again.size());
    int gotoLine = -1;
    if (text.find("<goto>") != std::string::npos) {
        const std::size_t lastAt = text.rfind("at line");
        if (lastAt != std::string::npos) {
            const std::vector<std::string> tail = words(text.substr(lastAt));
            if (tail.size() >= 3) gotoLine = leadingInteger(tail[2]);
        }
        const std::size_t firstAt = text.find("at line");
        if (firstAt != std::string::npos) text = text.substr(0, firstAt);
    }
    out.message = out.filePart + ":" + linePart + ":" + text;
    out.line = gotoLine >= 0 ? gotoLine : leadingInteger(linePart);
    return out;
}

void getLuaText(const std::string& path, int line, std::string& blockId, std::string& sourceText) {
    std::ifstream in(path);
    if (!in.is_open()) return;
    sourceText.clear();
    std::string lineCodeText;
    bool remembered = false;
    std::string text;
    for (int k = 1; k <= line + 1 && std::getline(in, text); ++k) {
        const std::size_t at = text.find("set_line_code");
        if (at != std::string::npos && k <= line) {
            lineCodeText = text.substr(at);
            remembered = true;
        }
        if (k >= line - 1) sourceText += std::to_string(k) + ". " + text + "\n";
    }
    blockId.clear();
    if (!remembered) return;
    const std::vector<std::string> pieces = splitAt(lineCodeText, '"');
    if (pieces.size() >= 2) blockId = pieces[1];
}

std::string scriptErrorDetail(const std::string& message, const std::string& blockId, const std::string& sourceText) {
    return message + " | " + blockId + " | " + sourceText.substr(0, kSourceTextLimit);
}

}  // namespace rc::control
