#include "control/compiler/FileChunkNames.h"

#include <algorithm>

#include <lua.hpp>

namespace rc {
namespace compiler {

namespace {
constexpr const char kCut[] = "...";
constexpr std::size_t kCutLength = sizeof(kCut) - 1;
}  // namespace

void FileChunkNames::note(const std::string& path) {
    if (luaShortName(path) == path) return;
    const auto known = std::find(paths_.begin(), paths_.end(), path);
    if (known != paths_.end()) {
        if (known == paths_.begin()) return;
        paths_.erase(known);
    }
    paths_.push_front(path);
    if (paths_.size() > kMaxFiles) paths_.pop_back();
}

std::string FileChunkNames::whole(std::string message) const {
    for (const std::string& path : paths_) {
        const std::string from = luaShortName(path) + ":";
        const std::string to = path + ":";
        for (std::size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size()))
            message.replace(at, from.size(), to);
    }
    return message;
}

std::string FileChunkNames::luaShortName(const std::string& path) {
    // The name with its "@" and terminating zero fits LUA_IDSIZE bytes, or
    // "..." and as much of the end as fills them.
    if (path.size() + 1 <= LUA_IDSIZE) return path;
    const std::size_t kept = LUA_IDSIZE - kCutLength - 1;
    return kCut + path.substr(path.size() - kept);
}

}  // namespace compiler
}  // namespace rc
