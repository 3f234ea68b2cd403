#pragma once
// The files a host's states loaded, by which its error records name them
// whole. Lua names a file's chunk ("@" and the path) in its own messages by
// a short form: a path longer than its LUA_IDSIZE allows becomes "..." and
// the path's end, which may cut away the "/program" the program's file is
// found by, or part of a long file name, and a message that unwinds to the
// host has no stack left to tell the file by.
//
// A record names a file by its path whole up to kShownPath characters; a
// longer path is shortened in its middle (shown), so that the file's name
// and the line after it stay within the record's fixed text
// (ErrMsg::kTextCapacity), which cuts what passes it at the end.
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

    // Half the record's text: the other half is left to the line and the
    // message.
    static constexpr std::size_t kShownPath = 255;

    // The file at `path` was loaded (as the chunk "@" path).
    void note(const std::string& path);
    // `message` with every "<short name>:" of a noted file written as
    // "<shown path>:", the newest file first where two share a short name.
    std::string whole(std::string message) const;

    // How a record names the file at `path`: the path itself up to
    // kShownPath characters; a longer one keeps its start and its end
    // (the file's name whole, and as many folders before it as fit), each
    // cut at a '/', with "..." for the folders between:
    // "/home/robot/project/p/program/.../cell/pick.lua". The file's name
    // alone longer than fits is kept whole after ".../".
    static std::string shown(const std::string& path);

    // The name Lua's messages give the file chunk loaded from `path`.
    static std::string luaShortName(const std::string& path);

private:
    std::deque<std::string> paths_;  // newest first
};

}  // namespace compiler
}  // namespace rc
