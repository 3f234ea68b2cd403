#pragma once
// The texts of the "Compiler error" record a program run raises: the detail
// of a missing program, the reading of a script error message (file part,
// line, message) and the numbered source lines around the failing line.
//
// Pure functions of their inputs (getLuaText reads one file); any thread.
#include <string>

namespace rc::control {

// What a script error message says once cut to the program folder.
struct ScriptErrorText {
    std::string message;   // the message as reported ("file:line:text" when read)
    std::string filePart;  // "/program/...lua" or "...script"; empty when none
    int line = -1;         // the failing line; -1 when the message gives none
    bool inProgramFolder = false;  // the message named a file below "/program"
};

// The record's detail for a program file that cannot be run: the path from
// its last "/program" on (the whole path when it has none) followed by
// " : No such file or directory | none | none".
std::string missingProgramDetail(const std::string& programPath);

// The same for a block program the translator refuses: the path as shown
// there, then " : ", the reason (refusalOf, "block program nested too
// deep" say) and " | none | none".
std::string refusedProgramDetail(const std::string& programPath, const std::string& reason);

// Reads a host's error message: its location is where Lua puts it, the
// chunk name (a file path, "@" before it when the host wrote it) and the
// line before the text; the file part is that path from its last
// "/program" on, and the message is rebuilt as file:line:text, the text
// whole to its end (colons and file names of a reason included; a text
// that holds the whole location again is read from its last copy). A goto
// without a visible label ("<goto>" in the text) is reported at the line
// after the text's last "at line", with that tail cut from the text. A
// message without a location ("cannot open <path>") is cut to the last
// "/program" of the path it names. `line` is the host's line; it stays
// when the message gives none.
ScriptErrorText readScriptError(const std::string& hostMessage, int line);

// The block id of the last set_line_code call at or before `line` and the
// lines line - 1 .. line + 1 of the text file at `path`, each as
// "<k>. <text>\n". When the file cannot be opened both outputs keep their
// values; otherwise sourceText is replaced and blockId becomes empty when
// no set_line_code call precedes the line.
void getLuaText(const std::string& path, int line, std::string& blockId, std::string& sourceText);

// The record's detail for a script error: message | block id | the first
// 400 characters of the source text.
std::string scriptErrorDetail(const std::string& message, const std::string& blockId, const std::string& sourceText);

}  // namespace rc::control
