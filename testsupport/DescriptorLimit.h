#pragma once
// A process out of descriptors, as a peer that opens connections until none
// is left makes it: while a DescriptorsRunOut lives, the soft limit on open
// files is the lowest free descriptor, so no new one can be had (an accept,
// a socket or an open fails with EMFILE), while those open before stay in
// use. The limit is put back when it goes away.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace brix::test {

class DescriptorsRunOut {
public:
    DescriptorsRunOut() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        ::close(lowest);
        rlimit none = saved_;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        set_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~DescriptorsRunOut() {
        if (set_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsRunOut(const DescriptorsRunOut&) = delete;
    DescriptorsRunOut& operator=(const DescriptorsRunOut&) = delete;

    // False when the limit could not be set (the test then proves nothing).
    bool set() const { return set_; }

private:
    rlimit saved_{};
    bool set_ = false;
};

}  // namespace brix::test
