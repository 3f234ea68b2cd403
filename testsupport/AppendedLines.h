#pragma once
// The lines a peer process appends to its log while a test polls it: each
// take() reads only what was appended since the last one and hands out the
// whole lines among it (a line the peer has not finished yet waits for the
// next take). A test that polls a peer's log every few milliseconds then
// pays for what the peer wrote since, not for the whole log again: read
// whole and parsed again on every poll, a log of some megabytes kept a core
// busy beside the peer and the controller the test watches.
//
// Threading: one thread at a time.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace brix::test {

class AppendedLines {
public:
    explicit AppendedLines(std::string path) : path_(std::move(path)) {}

    // The whole lines appended since the last call, without their newlines;
    // none while the file is not there.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        if (f == nullptr) return lines;
        if (std::fseek(f, offset_, SEEK_SET) == 0) {
            char chunk[1 << 16];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
                offset_ += static_cast<long>(n);
                partial_.append(chunk, n);
            }
        }
        std::fclose(f);
        std::size_t begin = 0;
        for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos; begin = end + 1)
            lines.emplace_back(partial_, begin, end - begin);
        partial_.erase(0, begin);
        return lines;
    }

private:
    std::string path_;
    long offset_ = 0;
    std::string partial_;
};

}  // namespace brix::test
