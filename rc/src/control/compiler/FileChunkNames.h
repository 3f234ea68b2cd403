#pragma once
// The files a host's states loaded, by which its error records name them
// whole. Lua names a file's chunk ("@" and the path) in its own messages by
// a short form: a path longer than its LUA_IDSIZE allows becomes "..." and
// the path's end, which may cut away the "/program" the program's file is
// found by, or part of a long file name, and a message that unwinds to the
// host has no stack left to tell the file by.
//
// Owned by its host; noted and read under the host's interpreter mutex.
#include <cstddef>
#include <deque>
#include <string>

namespace rc {
namespace compiler {

class FileChunkNames {
public:
    // A program loads its own files again and again, few of them: the
    // newest this many distinct ones are kept.
    static constexpr std::size_t kMaxFiles = 64;

    // The file at `path` was loaded (as the chunk "@" path).
    void note(const std::string& path);
    // `message` with every "<short name>:" of a noted file written as
    // "<path>:", the newest file first where two share a short name.
    std::string whole(std::string message) const;

    // The name Lua's messages give the file chunk loaded from `path`.
    static std::string luaShortName(const std::string& path);

private:
    std::deque<std::string> paths_;  // newest first
};

}  // namespace compiler
}  // namespace rc
