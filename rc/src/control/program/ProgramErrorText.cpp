#include "control/program/ProgramErrorText.h"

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

ScriptErrorText readScriptError(const std::string& hostMessage, int line) {
    ScriptErrorText out;
    out.message = hostMessage;
    out.line = line;
    const std::size_t at = hostMessage.rfind(kProgramFolder);
    if (at == std::string::npos) return out;
    out.inProgramFolder = true;
    out.message = hostMessage.substr(at);
    out.filePart = filePartOf(out.message);

    // file ":" line ":" text, where the text runs to the end: a reason of
    // its own holds colons ("Parameter mismatch: The file name holds ...").
    const std::size_t fileEnd = out.message.find(':');
    const std::size_t lineEnd = fileEnd == std::string::npos ? fileEnd : out.message.find(':', fileEnd + 1);
    if (lineEnd == std::string::npos) return out;
    const std::string linePart = out.message.substr(fileEnd + 1, lineEnd - fileEnd - 1);
    std::string text = out.message.substr(lineEnd + 1);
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
