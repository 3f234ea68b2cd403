#pragma once
// The file tree of a folder as the management tests compare it before and
// after a task: relative path -> "dir", "link:" + target or "file:" +
// content. Links are listed, never followed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "TempDir.h"

namespace rc::control::manage_test {

using Tree = std::map<std::string, std::string>;

inline void walk(const std::string& dir, const std::string& rel, Tree& out) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string key = rel.empty() ? n : rel + "/" + n;
        const std::string path = dir + "/" + n;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[key] = "dir";
            walk(path, key, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t len = ::readlink(path.c_str(), target, sizeof target);
            out[key] = "link:" + std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
        } else {
            out[key] = "file:" + brix::test::readText(path);
        }
    }
    ::closedir(d);
}

inline Tree tree(const std::string& dir) {
    Tree t;
    walk(dir, "", t);
    return t;
}

}  // namespace rc::control::manage_test
