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
        const std::string to = shown(path) + ":";
        for (std::size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size()))
            message.replace(at, from.size(), to);
    }
    return message;
}

std::string FileChunkNames::shown(const std::string& path) {
    if (path.size() <= kShownPath) return path;
    const std::size_t nameAt = path.rfind('/');
    if (nameAt == std::string::npos) return path;
    const std::size_t nameLength = path.size() - nameAt;  // with its '/'
    if (kCutLength + nameLength >= kShownPath) return kCut + path.substr(nameAt);
    // The start (to a '/', which it keeps) takes up to half of what the
    // name leaves, the folders before the name the rest.
    const std::size_t room = kShownPath - kCutLength - nameLength;
    const std::size_t headMax = room / 2;
    const std::size_t headSlash = headMax == 0 ? std::string::npos : path.rfind('/', headMax - 1);
    const std::size_t head = headSlash == std::string::npos ? 0 : headSlash + 1;
    std::size_t tailAt = nameAt;
    while (tailAt > head) {
        const std::size_t before = path.rfind('/', tailAt - 1);
        if (before == std::string::npos || before < head) break;
        if (head + kCutLength + (path.size() - before) > kShownPath) break;
        tailAt = before;
    }
    return path.substr(0, head) + kCut + path.substr(tailAt);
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
