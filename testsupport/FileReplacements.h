#pragma once
// Counts how often a file in a folder is replaced by a rename onto it (as a
// file written whole through a temporary is), by the folder's inotify
// events: exact where polling its inode would miss replacements that come
// quicker than the polls. Threading: one thread.
#include <string>

namespace brix::test {

class FileReplacements {
public:
    FileReplacements(const std::string& folder, std::string name);
    ~FileReplacements();
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    bool watching() const { return fd_ >= 0; }
    // Whether the kernel's queue overflowed: the counts are then too low.
    bool overflowed() const { return overflowed_; }
    // The replacements since the last call.
    int take();

private:
    int fd_;
    std::string name_;
    bool overflowed_ = false;
};

}  // namespace brix::test
