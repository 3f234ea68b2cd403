#include "control/compiler/ScriptSandbox.h"

#include <lua.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/compiler/RobotCompilerHelp.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/OwnDocuments.h"

namespace rc {
namespace compiler {

namespace {
constexpr const char* kHomeKey = "brix.sandbox.home";
// The file handles the state's io functions opened, as weak keys: the ones
// still open count against kOpenFiles.
constexpr const char* kFilesKey = "brix.sandbox.files";
// The most files a state holds open at once. Descriptors are the process's,
// shared with every listener and client of the controller: a program that
// took them all would leave no port able to accept a connection.
constexpr int kOpenFiles = 64;

std::string homeOf(lua_State* state) {
    lua_getfield(state, LUA_REGISTRYINDEX, kHomeKey);
    std::string home = lua_isstring(state, -1) ? lua_tostring(state, -1) : "";
    lua_pop(state, 1);
    return home;
}

// What a file is taken for: reading, or writing, appending, updating,
// removing or renaming.
enum class Use { kRead, kChange };

// Why a path is refused to a program, or nullptr when it is not.
constexpr const char* kOutside = "Permission denied";
constexpr const char* kOwnDocument = rc::control::OwnDocuments::kRefusal;

// The confined form of `path` for `use`, or the reason of the refusal.
const char* admit(lua_State* state, const char* path, Use use, std::string& confined) {
    const std::string home = homeOf(state);
    if (!ScriptSandbox::confine(home, path, confined)) return kOutside;
    using Kind = rc::control::OwnDocuments::Kind;
    const Kind kind = rc::control::OwnDocuments::of(home, confined);
    if (kind == Kind::kCredential || (kind == Kind::kDocument && use == Use::kChange)) return kOwnDocument;
    return nullptr;
}

int refuse(lua_State* state, const char* path, const char* reason) {
    lua_pushnil(state);
    lua_pushfstring(state, "%s: %s", path, reason);
    lua_pushinteger(state, EACCES);
    return 3;
}

// Replaces the path argument at `index` with its confined form; false (the
// refusal pushed, 3 results) when it is refused for `use`.
bool confineArgument(lua_State* state, int index, Use use, int& results) {
    const char* path = luaL_checkstring(state, index);
    std::string confined;
    if (const char* reason = admit(state, path, use, confined)) {
        results = refuse(state, path, reason);
        return false;
    }
    lua_pushlstring(state, confined.data(), confined.size());
    lua_replace(state, index);
    return true;
}

// The handles of the state's files still open; closed ones are dropped on
// the way, so the set holds little more than what is open.
int countOpenFiles(lua_State* state) {
    lua_getfield(state, LUA_REGISTRYINDEX, kFilesKey);
    const int files = lua_gettop(state);
    int open = 0;
    lua_pushnil(state);
    while (lua_next(state, files) != 0) {
        lua_pop(state, 1);
        const auto* stream = static_cast<const luaL_Stream*>(luaL_testudata(state, -1, LUA_FILEHANDLE));
        if (stream != nullptr && stream->closef != nullptr) {
            ++open;
        } else {
            lua_pushvalue(state, -1);
            lua_pushnil(state);
            lua_rawset(state, files);
        }
    }
    lua_pop(state, 1);
    return open;
}

// Whether the state may open one more file. Handles the program dropped
// without closing them are closed by a collection before the answer is no.
bool roomForAFile(lua_State* state) {
    if (countOpenFiles(state) < kOpenFiles) return true;
    lua_gc(state, LUA_GCCOLLECT, 0);
    return countOpenFiles(state) < kOpenFiles;
}

// Counts the value at `index` when it is a file handle.
void rememberFile(lua_State* state, int index) {
    index = lua_absindex(state, index);
    if (luaL_testudata(state, index, LUA_FILEHANDLE) == nullptr) return;
    lua_getfield(state, LUA_REGISTRYINDEX, kFilesKey);
    lua_pushvalue(state, index);
    lua_pushboolean(state, 1);
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

// The refusal of an open past kOpenFiles, as the system's own.
int refuseTooMany(lua_State* state, const char* path) {
    lua_pushnil(state);
    lua_pushfstring(state, "%s: %s", path, std::strerror(EMFILE));
    lua_pushinteger(state, EMFILE);
    return 3;
}

// Calls the original library function (upvalue 1) with every argument.
int callOriginal(lua_State* state) {
    const int n = lua_gettop(state);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, n, LUA_MULTRET);
    return lua_gettop(state);
}

// io.open(name [, mode]): any mode but reading changes the file.
int confinedOpen(lua_State* state) {
    const char* mode = luaL_optstring(state, 2, "r");
    const Use use = std::strpbrk(mode, "wa+") != nullptr ? Use::kChange : Use::kRead;
    const std::string given = luaL_checkstring(state, 1);
    int results = 0;
    if (!confineArgument(state, 1, use, results)) return results;
    if (!roomForAFile(state)) return refuseTooMany(state, given.c_str());
    results = callOriginal(state);
    rememberFile(state, 1);
    return results;
}
// io.tmpfile(): counted as any other open file.
int countedTmpfile(lua_State* state) {
    if (!roomForAFile(state)) return refuseTooMany(state, "tmpfile");
    const int results = callOriginal(state);
    rememberFile(state, 1);
    return results;
}
// os.remove, os.rename (both ends).
int confinedRemove(lua_State* state) {
    int results = 0;
    if (!confineArgument(state, 1, Use::kChange, results)) return results;
    return callOriginal(state);
}
int confinedRename(lua_State* state) {
    int results = 0;
    if (!confineArgument(state, 1, Use::kChange, results)) return results;
    if (!confineArgument(state, 2, Use::kChange, results)) return results;
    return callOriginal(state);
}
// io.lines, io.input (read) and io.output (write): a file name is confined
// and counted (a refusal raises, as these raise when a file cannot be
// opened); a handle or nothing passes. The file io.lines opens is its
// iterator's first upvalue; io.input and io.output return theirs.
int confinedFileName(lua_State* state, Use use, bool lines) {
    const bool named = lua_type(state, 1) == LUA_TSTRING;
    if (named) {
        const char* path = lua_tostring(state, 1);
        std::string confined;
        if (const char* reason = admit(state, path, use, confined)) {
            return luaL_error(state, "%s: %s", path, reason);
        }
        if (!roomForAFile(state)) return luaL_error(state, "%s: %s", path, std::strerror(EMFILE));
        lua_pushlstring(state, confined.data(), confined.size());
        lua_replace(state, 1);
    }
    const int results = callOriginal(state);
    if (named && results > 0) {
        if (!lines) {
            rememberFile(state, 1);
        } else if (lua_getupvalue(state, 1, 1) != nullptr) {
            rememberFile(state, -1);
            lua_pop(state, 1);
        }
    }
    return results;
}
int confinedLines(lua_State* state) { return confinedFileName(state, Use::kRead, true); }
int confinedInput(lua_State* state) { return confinedFileName(state, Use::kRead, false); }
int confinedOutput(lua_State* state) { return confinedFileName(state, Use::kChange, false); }

// The program's standard input: an empty file in place of the process's
// own, which is the controller's terminal (or whatever started it), so
// io.read, io.lines and io.stdin find the end at once and never block the
// host on a console nobody watches, nor read what was meant for the process.
void emptyStandardInput(lua_State* state) {
    lua_getglobal(state, "io");
    const int io = lua_gettop(state);
    lua_getfield(state, io, "open");
    lua_pushliteral(state, "/dev/null");
    lua_pushliteral(state, "r");
    lua_call(state, 2, 1);
    auto* stream = static_cast<luaL_Stream*>(luaL_testudata(state, -1, LUA_FILEHANDLE));
    if (stream != nullptr) {
        // A shell helper the controller starts inherits nothing of a program.
        ::fcntl(::fileno(stream->f), F_SETFD, FD_CLOEXEC);
        lua_pushvalue(state, -1);
        lua_setfield(state, io, "stdin");
        lua_getfield(state, io, "input");
        lua_insert(state, -2);
        lua_call(state, 1, 0);
    } else {
        // No descriptor to spare: a closed file, on which a read raises
        // rather than waiting for the terminal. io.input takes no closed
        // file, so it goes where Lua 5.3's io library keeps its default.
        lua_pop(state, 1);
        stream = static_cast<luaL_Stream*>(lua_newuserdata(state, sizeof(luaL_Stream)));
        stream->f = nullptr;
        stream->closef = nullptr;
        luaL_setmetatable(state, LUA_FILEHANDLE);
        lua_pushvalue(state, -1);
        lua_setfield(state, io, "stdin");
        lua_setfield(state, LUA_REGISTRYINDEX, "_IO_input");
    }
    lua_settop(state, io - 1);
}

// loadfile(name [, mode [, env]]): text only, inside the home.
int sandboxLoadfile(lua_State* state) {
    const char* path = luaL_checkstring(state, 1);
    const bool hasEnv = !lua_isnone(state, 3);
    std::string confined;
    if (const char* reason = admit(state, path, Use::kRead, confined)) {
        lua_pushnil(state);
        lua_pushfstring(state, "cannot open %s: %s", path, reason);
        return 2;
    }
    if (RobotCompilerHelp::loadFile(state, confined.c_str()) != LUA_OK) {
        lua_pushnil(state);
        lua_insert(state, -2);
        return 2;
    }
    if (hasEnv) {
        lua_pushvalue(state, 3);
        if (!lua_setupvalue(state, -2, 1)) lua_pop(state, 1);
    }
    return 1;
}

// dofile(name): text only, inside the home; raises as dofile does.
int sandboxDofile(lua_State* state) {
    const char* path = luaL_checkstring(state, 1);
    std::string confined;
    if (const char* reason = admit(state, path, Use::kRead, confined)) {
        return luaL_error(state, "cannot open %s: %s", path, reason);
    }
    lua_settop(state, 1);
    if (RobotCompilerHelp::loadFile(state, confined.c_str()) != LUA_OK) return lua_error(state);
    lua_call(state, 0, LUA_MULTRET);
    return lua_gettop(state) - 1;
}

// load(chunk [, chunkname [, mode [, env]]]) with the mode forced to text.
int sandboxLoad(lua_State* state) {
    const int n = lua_gettop(state);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_pushvalue(state, 1);
    if (n >= 2) lua_pushvalue(state, 2); else lua_pushnil(state);
    lua_pushliteral(state, "t");
    int args = 3;
    if (n >= 4) {
        lua_pushvalue(state, 4);
        args = 4;
    }
    lua_call(state, args, LUA_MULTRET);
    return lua_gettop(state) - n;
}

// Why a module file is listed as not found.
const char* notFound(const char* reason) { return reason == kOutside ? "outside the home" : reason; }

// package.searchpath(name, path [, sep [, rep]]) as Lua's, except that a
// candidate outside the home is never opened (Lua's own opens each one to
// see whether it is readable: any file of the machine, and an open of a
// FIFO or a device can block for good); it is listed as not found.
int sandboxSearchpath(lua_State* state) {
    const char* name = luaL_checkstring(state, 1);
    const char* path = luaL_checkstring(state, 2);
    const char* sep = luaL_optstring(state, 3, ".");
    const char* rep = luaL_optstring(state, 4, LUA_DIRSEP);
    if (*sep != '\0' && std::strchr(name, *sep) != nullptr) name = luaL_gsub(state, name, sep, rep);
    luaL_Buffer missing;
    luaL_buffinit(state, &missing);
    const std::string templates = path;
    std::size_t start = 0;
    while (start < templates.size()) {
        std::size_t end = templates.find(*LUA_PATH_SEP, start);
        if (end == std::string::npos) end = templates.size();
        if (end > start) {
            const std::string candidate = templates.substr(start, end - start);
            const char* file = luaL_gsub(state, candidate.c_str(), LUA_PATH_MARK, name);
            std::string confined;
            const char* reason = admit(state, file, Use::kRead, confined);
            if (reason == nullptr) {
                if (FILE* f = std::fopen(confined.c_str(), "r")) {
                    std::fclose(f);
                    return 1;  // the file name, on top
                }
                lua_pushfstring(state, "\n\tno file '%s'", file);
            } else {
                lua_pushfstring(state, "\n\tno file '%s' (%s)", file, notFound(reason));
            }
            lua_remove(state, -2);  // the file name
            luaL_addvalue(&missing);
        }
        start = end + 1;
    }
    luaL_pushresult(&missing);
    lua_pushnil(state);
    lua_insert(state, -2);
    return 2;
}

// The module searcher of Lua files: package.searchpath over package.path,
// confined to the home, text only. Upvalue 1: the package table.
int searcherLua(lua_State* state) {
    const char* name = luaL_checkstring(state, 1);
    lua_getfield(state, lua_upvalueindex(1), "searchpath");
    lua_pushstring(state, name);
    lua_getfield(state, lua_upvalueindex(1), "path");
    lua_call(state, 2, 2);
    if (lua_isnil(state, -2)) return 1;  // the "no file" list
    const std::string file = lua_tostring(state, -2);
    std::string confined;
    if (const char* reason = admit(state, file.c_str(), Use::kRead, confined)) {
        lua_pushfstring(state, "\n\tno file '%s' (%s)", file.c_str(), notFound(reason));
        return 1;
    }
    if (RobotCompilerHelp::loadFile(state, confined.c_str()) != LUA_OK) {
        return luaL_error(state, "error loading module '%s' from file '%s':\n\t%s", name, file.c_str(),
                          lua_tostring(state, -1));
    }
    lua_pushlstring(state, file.data(), file.size());
    return 2;
}

// setmetatable(t, mt) as Lua's, except that a metatable holding __gc is
// refused (see the header): Lua marks a table for finalization only when its
// metatable holds __gc as it is set, so a later __gc is never run.
int sandboxSetmetatable(lua_State* state) {
    if (lua_type(state, 2) == LUA_TTABLE) {
        lua_pushliteral(state, "__gc");
        const bool finalizer = lua_rawget(state, 2) != LUA_TNIL;
        lua_pop(state, 1);
        if (finalizer) {
            return luaL_argerror(state, 2, "a metatable with __gc is not allowed: a finalizer runs where no stop "
                                           "reaches it");
        }
    }
    return callOriginal(state);
}

// Copies the named fields of the library table on top into a new table,
// which replaces the global and package.loaded entry of that library.
void keepOnly(lua_State* state, const char* library, std::initializer_list<const char*> kept) {
    lua_getglobal(state, library);
    const int old = lua_gettop(state);
    lua_newtable(state);
    for (const char* field : kept) {
        lua_getfield(state, old, field);
        lua_setfield(state, -2, field);
    }
    lua_pushvalue(state, -1);
    lua_setglobal(state, library);
    luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(state, -2);
    lua_setfield(state, -2, library);
    lua_pop(state, 3);
}

// Replaces field `name` of the global table `library` by `fn` with the
// original function as its upvalue.
void wrapField(lua_State* state, const char* library, const char* name, lua_CFunction fn) {
    lua_getglobal(state, library);
    lua_getfield(state, -1, name);
    lua_pushcclosure(state, fn, 1);
    lua_setfield(state, -2, name);
    lua_pop(state, 1);
}
}  // namespace

void ScriptSandbox::sealMetatable(lua_State* state, int index) {
    const int meta = lua_absindex(state, index);
    lua_getfield(state, meta, "__index");
    const bool selfIndex = lua_rawequal(state, -1, meta) != 0;
    lua_pop(state, 1);
    if (selfIndex) {
        lua_newtable(state);
        lua_pushnil(state);
        while (lua_next(state, meta) != 0) {
            std::size_t length = 0;
            const char* key = lua_type(state, -2) == LUA_TSTRING ? lua_tolstring(state, -2, &length) : nullptr;
            if (key != nullptr && !(length >= 2 && key[0] == '_' && key[1] == '_')) {
                lua_pushvalue(state, -2);
                lua_insert(state, -2);
                lua_rawset(state, -4);
            } else {
                lua_pop(state, 1);
            }
        }
        lua_setfield(state, meta, "__index");
    }
    lua_pushboolean(state, 0);
    lua_setfield(state, meta, "__metatable");
}

bool ScriptSandbox::confine(const std::string& home, const std::string& path, std::string& out) {
    std::string root = home;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || path.empty()) return false;
    std::string rel = path;
    if (path.front() == '/') {
        if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() + 1 || path[root.size()] != '/') {
            return false;
        }
        rel = path.substr(root.size() + 1);
    }
    return rc::control::FileOperation::confinePath(root, rel, out);
}

void ScriptSandbox::apply(lua_State* state, const std::string& home) {
    lua_pushlstring(state, home.data(), home.size());
    lua_setfield(state, LUA_REGISTRYINDEX, kHomeKey);

    wrapField(state, "os", "remove", &confinedRemove);
    wrapField(state, "os", "rename", &confinedRename);
    keepOnly(state, "os", {"clock", "date", "difftime", "time", "getenv", "remove", "rename"});

    emptyStandardInput(state);
    lua_newtable(state);
    lua_createtable(state, 0, 1);
    lua_pushliteral(state, "k");
    lua_setfield(state, -2, "__mode");
    lua_setmetatable(state, -2);
    lua_setfield(state, LUA_REGISTRYINDEX, kFilesKey);
    wrapField(state, "io", "open", &confinedOpen);
    wrapField(state, "io", "tmpfile", &countedTmpfile);
    wrapField(state, "io", "lines", &confinedLines);
    wrapField(state, "io", "input", &confinedInput);
    wrapField(state, "io", "output", &confinedOutput);
    lua_getglobal(state, "io");
    lua_pushnil(state);
    lua_setfield(state, -2, "popen");
    lua_pop(state, 1);

    keepOnly(state, "debug", {"traceback", "getinfo"});

    lua_getglobal(state, "setmetatable");
    lua_pushcclosure(state, &sandboxSetmetatable, 1);
    lua_setglobal(state, "setmetatable");
    luaL_getmetatable(state, LUA_FILEHANDLE);
    if (lua_istable(state, -1)) sealMetatable(state, -1);
    lua_pop(state, 1);

    lua_pushcfunction(state, &sandboxLoadfile);
    lua_setglobal(state, "loadfile");
    lua_pushcfunction(state, &sandboxDofile);
    lua_setglobal(state, "dofile");
    lua_getglobal(state, "load");
    lua_pushcclosure(state, &sandboxLoad, 1);
    lua_setglobal(state, "load");

    lua_getglobal(state, "package");
    const int package = lua_gettop(state);
    lua_pushnil(state);
    lua_setfield(state, package, "loadlib");
    lua_pushcfunction(state, &sandboxSearchpath);
    lua_setfield(state, package, "searchpath");
    lua_pushliteral(state, "");
    lua_setfield(state, package, "cpath");
    const std::string path = home + "/run/dist/?.lua";
    lua_pushlstring(state, path.data(), path.size());
    lua_setfield(state, package, "path");
    lua_getfield(state, package, "searchers");
    const int searchers = lua_gettop(state);
    lua_newtable(state);
    lua_rawgeti(state, searchers, 1);  // package.preload
    lua_rawseti(state, -2, 1);
    lua_pushvalue(state, package);
    lua_pushcclosure(state, &searcherLua, 1);
    lua_rawseti(state, -2, 2);
    lua_setfield(state, package, "searchers");
    lua_settop(state, package - 1);
}

void ScriptSandbox::setProgramFolder(lua_State* state, const std::string& folder) {
    const std::string path = folder + "/?.lua;" + homeOf(state) + "/run/dist/?.lua";
    lua_getglobal(state, "package");
    lua_pushlstring(state, path.data(), path.size());
    lua_setfield(state, -2, "path");
    lua_pop(state, 1);
}

}  // namespace compiler
}  // namespace rc
