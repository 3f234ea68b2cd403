/*
 * A request path is checked as text first, then against the home, and for kArchive against each
 * media root until one admits it. The helper below compares the path with one root and leaves the
 * remainder to FileOperation::confinePath.
 */
#include "control/filesystem/RequestPaths.h"

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"

namespace rc::control {

namespace {

// "/a//" becomes "/a", while "/" stays as it is, so below can still recognise and refuse it as a
// root.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// `path` (absolute, trailing slashes dropped) taken below `root` as text,
// then confined there.
bool below(const std::string& rootGiven, const std::string& path, bool rootItself, std::string& out) {
    const std::string root = withoutTrailingSlashes(rootGiven);
    // "/" as a root would admit every path of the machine.
    if (root.size() < 2 || root[0] != '/') return false;
    if (path == root) {
        if (!rootItself || FileOperation::folerIsExist(root) != 0) return false;
        out = root;
        return true;
    }
    // The added slash makes the match end at a component: root "/a" admits "/a/b" but not "/ab".
    const std::string prefix = root + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = path.substr(prefix.size());
    // Extra slashes go, so "/a//b" under "/a" leaves the relative "b".
    rest.erase(0, rest.find_first_not_of('/'));
    return FileOperation::confinePath(root, rest, out);
}

}  // namespace

bool RequestPaths::confine(const std::string& given, Kind kind, std::string& out) {
    // C path functions stop at a NUL, so they would see a shorter path than the one compared here.
    if (given.empty() || given[0] != '/' || given.find('\0') != std::string::npos) return false;
    const std::string path = withoutTrailingSlashes(given);
    const std::string home = FileSystem::getInstance()->getParentPath();
    if (!home.empty() && below(home, path, kind == Kind::kHomeOrInside, out)) return true;
    if (kind != Kind::kArchive) return false;
    for (const std::string& root : mediaRoots()) {
        if (below(root, path, false, out)) return true;
    }
    return false;
}

const char* RequestPaths::refusal(Kind kind) {
    return kind == Kind::kArchive ? "path outside the home and the removable media" : "path outside the home";
}

std::string RequestPaths::printable(std::string path) {
    for (char& c : path) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be blanked without
        // this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return path;
}

std::vector<std::string> RequestPaths::mediaRoots() {
    if (auto system = FileSystem::getInstance()->getSystemSetting()) return system->getMediaRoots();
    return {SystemSetting::kDefaultMediaRoot};
}

}  // namespace rc::control
