#pragma once
// Snapshots of folder trees for the project and program tests: every entry
// below a folder (links not followed) with what it holds, so that a test can
// show that a folder was copied whole or that nothing in it changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "TempDir.h"

namespace projecttest {

// relative path -> "dir", "link:" + target, or "file:" + content
using Tree = std::map<std::string, std::string>;

inline void walkInto(const std::string& dir, const std::string& rel, Tree& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string path = dir + "/" + n;
        const std::string key = rel.empty() ? n : rel + "/" + n;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[key] = "dir";
            walkInto(path, key, out);
        } else if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n2 = ::readlink(path.c_str(), buf, sizeof buf);
            out[key] = "link:" + std::string(buf, n2 > 0 ? static_cast<std::size_t>(n2) : 0);
        } else {
            out[key] = "file:" + brix::test::readText(path);
        }
    }
    ::closedir(d);
}

inline Tree tree(const std::string& dir) {
    Tree t;
    walkInto(dir, "", t);
    return t;
}

inline bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace projecttest
