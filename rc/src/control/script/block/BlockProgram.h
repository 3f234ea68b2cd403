#pragma once
// Translation of a block program (".jspf" JSON) into the Lua program that
// the script host runs, written beside it as "<name>.script".
//
// The callers: the program run task (includeMode false, with names and the
// debug flag), the script function sub_program (includeMode true: the text
// is loaded into a state that already has the preamble's functions) and
// background scripts (false).
//
// Runs on the caller's thread, takes no locks. The file is written to a
// temporary beside it and renamed into place, so a reader never sees half
// a program, also when two translations of one file overlap.
#include <cstddef>
#include <string>
#include <vector>

namespace rc::control {

// How deep the JSON of a block program may nest: two levels (a block's
// object and its "tasks" array) for each of the 200 block levels the
// translator takes, and the bound of any other outside text for the rest
// (the root, the module list, parameters). Deeper text is refused by the
// parser, before a tree is built.
constexpr unsigned kBlockProgramJsonDepth = 2 * 200 + 64;

// How large a block program's document may be: the largest message the
// user interface's port takes (16 MiB), so every program its editor saves.
// The tree the translator builds takes many times the document's size, so a
// larger file (one uploaded, say) is refused before it is read.
constexpr std::size_t kBlockProgramMaxBytes = std::size_t{16} << 20;

// What became of a block program's document.
enum class BlockTranslation {
    Translated,
    Empty,          // "--JSON file is empty"
    SyntaxError,    // "--JSON file syntax error": no JSON, or its root no object
    NestedTooDeep,  // "--Block program nested too deep": blocks, or the JSON itself
    TooLarge,       // "--Block program too large": more than kBlockProgramMaxBytes
    Stopped,        // "--Block program translation stopped": the thread's BlockStop probe asked
};

// Why a program translated to `outcome` must not run (its script does
// nothing, so running it would report a program that never ran as
// finished), or nullptr when it runs: "block program nested too deep",
// "block program too large".
const char* refusalOf(BlockTranslation outcome);

// Translates the block program at `path` and returns the path of the Lua
// file written (the path with its extension replaced by "script"), or ""
// when none was written: `path` does not end in ".jspf", is no readable
// regular file, or the output cannot be written ("--not open ****" on
// standard output, and the save's file error record).
//
// An empty file, JSON that does not parse (or whose root is no object),
// blocks nested deeper than the translator walks (or JSON deeper than
// kBlockProgramJsonDepth), a document larger than kBlockProgramMaxBytes and
// a translation stopped by the thread's BlockStop probe (checked before
// every block) still give a file: the header and one comment line ("--JSON
// file is empty", "--JSON file syntax error", "--Block program nested too
// deep", "--Block program too large", "--Block program translation
// stopped"), a program that does nothing.
//
// `proValues` is replaced by the program's variable names and `*debug` (when
// given) set to its debug mode, only when the document was translated.
// `*outcome` (when given) says which of these it was whenever a file was
// written.
std::string json2Lua(const std::string& path, bool includeMode, std::vector<std::string>& proValues, bool* debug,
                     BlockTranslation* outcome = nullptr);

}  // namespace rc::control
