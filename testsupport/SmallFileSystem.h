#pragma once
// A small file system of the test's own: the calling thread (and whatever it
// starts afterwards) moves into a mount namespace of its own with a tmpfs of
// the given size, made the temporary folder of what the test creates next,
// so the machine's own mounts and disk are never touched. Unmounted, and
// TMPDIR restored, when it goes away. Needs root; made() tells.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brix::test {

class SmallFileSystem {
public:
    // `inodes`: how many entries the file system holds (0: tmpfs's default).
    explicit SmallFileSystem(const char* size, int inodes = 0) {
        if (::geteuid() != 0) return;
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        char folder[] = "/tmp/brix-small-fs-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        path_ = folder;
        std::string options = std::string("size=") + size + ",mode=0755";
        if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            ::rmdir(path_.c_str());
            path_.clear();
            return;
        }
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~SmallFileSystem() {
        if (path_.empty()) return;
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool made() const { return !path_.empty(); }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

}  // namespace brix::test
