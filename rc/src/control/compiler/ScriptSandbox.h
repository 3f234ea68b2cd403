#pragma once
// The sandbox of every host's Lua state, applied after the standard
// libraries are opened: a program (or a hook or background script, which a
// peer may upload) reaches no shell, no native code and no file outside the
// controller's home directory.
//   - os keeps clock, date, difftime, time, getenv; os.remove and os.rename
//     take only paths inside the home (see below); everything else of os goes.
//   - io.open, io.lines, io.input and io.output take only paths inside the
//     home; io.popen goes. The standard input (io.stdin, the default input
//     of io.read and io.lines) is an empty file, never the process's own:
//     a read finds the end at once. A state holds at most 64 files open at
//     once (io.open, io.lines and io.input or io.output with a name,
//     io.tmpfile): descriptors are the whole controller's, and a program
//     that took them all would leave no port able to accept. Past it an
//     open answers as the system's own does when it runs out: nil,
//     "<path>: Too many open files", EMFILE (the raising ones raise it).
//   - package.loadlib and the native searchers go (package.cpath ""); the
//     Lua searcher loads text only, from package.path: the program folder's
//     and <home>/run/dist/'s "?.lua". package.searchpath opens only
//     candidates inside the home; one outside is listed as not found.
//   - dofile and loadfile take only files inside the home; every chunk
//     (load, loadfile, dofile, require, the host's own run) loads as text.
//   - debug keeps traceback and getinfo.
//   - No program-made finalizer: Lua runs a __gc metamethod with the debug
//     hooks off, so a loop in one would escape the line hook and every
//     stop, in a collection during the run or in the state's close on the
//     owner's thread. setmetatable refuses a metatable holding __gc, and
//     the native types' metatables (file handles, and the libraries' own
//     through sealMetatable) are out of a program's reach.
// Of the home, the controller's own documents (control/filesystem/
// OwnDocuments.h) are out of a program's reach for writing, appending,
// updating, removing and renaming (either end), and the credentials among
// them for reading as well (io.open, io.lines, io.input, dofile, loadfile,
// package.searchpath, require): a program must not rewrite what the next
// start reads, such as the safety limits, past the checks of the tasks that
// save them, nor send stored passwords out.
// A relative path is taken relative to the home. A refused path answers as
// a failed open does: nil, "<path>: Permission denied" (outside the home) or
// "<path>: the controller's own document", EACCES (io.lines, io.input,
// io.output, dofile and require raise the message).
#include <string>

struct lua_State;

namespace rc {
namespace compiler {

class ScriptSandbox {
public:
    ScriptSandbox() = delete;

    // `home`: the folder file access is confined to (empty: no file at all).
    static void apply(lua_State* state, const std::string& home);
    // Puts the program's folder in front of package.path.
    static void setProgramFolder(lua_State* state, const std::string& folder);
    // Puts the metatable at `index` of a native type whose objects have a
    // finalizer out of a program's reach: its methods move to an __index
    // table of their own (where __index was the metatable itself) and
    // getmetatable answers false, so no program can swap the finalizer.
    static void sealMetatable(lua_State* state, int index);
    // The confined form of a script's path: true and the absolute path
    // inside the home, or false.
    static bool confine(const std::string& home, const std::string& path, std::string& out);
};

}  // namespace compiler
}  // namespace rc
