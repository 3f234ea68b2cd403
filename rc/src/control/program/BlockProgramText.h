#pragma once
// Turns a block program (".jspf", JSON) into the Lua text that runs it: the
// ".script" file beside it, written whole through a temporary and a rename,
// so that a reader never sees half a script.
//
// Any thread; two translations of one file at once each write a complete
// file and the last rename wins.
#include <string>
#include <vector>

namespace rc::control {

// The ".script" path of a block program: the path up to its last '.' plus
// ".script"; empty when the path has no '.'.
std::string blockScriptPath(const std::string& path);

// Translates the block program at `path` into its ".script" file and
// returns that file's path, or the empty string when nothing was written
// (no '.', input or output not openable, or no translator in this build).
// An empty or malformed JSON text still gives a script of comments only.
// `variableNames` receives the declared variable names; `debugMode`, when
// given, the program's debug flag.
std::string translateBlockProgram(const std::string& path, bool commentHelpers, std::vector<std::string>& variableNames,
                                  bool* debugMode);

}  // namespace rc::control
