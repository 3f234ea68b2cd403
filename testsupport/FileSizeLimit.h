#pragma once
// A full file system for the calling process, root included and without a
// mount: while a FileSizeLimit lives, no file can grow past `bytes`, a write
// past it fails with EFBIG (SIGXFSZ is ignored meanwhile) and a program
// started meanwhile inherits both. The limit and the signal's disposition
// are put back when it goes away.
#include <csignal>
#include <sys/resource.h>

namespace brix::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set (the test then proves nothing).
    bool set() const { return set_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool set_ = false;
};

}  // namespace brix::test
