#pragma once
// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes away. Tests never use the user's home.
#include <string>

namespace brix::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "brix");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Writes text to a file, creating parent folders. Returns false on failure.
bool writeText(const std::string& path, const std::string& text);
// Whole content of a file; empty when it cannot be read.
std::string readText(const std::string& path);
// A copy of `source` at dir/rel (parent folders made), its path returned:
// for documents that remember the file they were read from and save back
// to it, which must never be a file of the source tree.
std::string copyInto(const TempDir& dir, const std::string& source, const std::string& rel);

}  // namespace brix::test
