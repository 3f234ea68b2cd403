#include "FileReplacements.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <utility>

namespace brix::test {

// The moves away are watched too: the kernel merges an event into the one
// queued before it when both are alike, so renames onto the file alone
// would count as one until read.
FileReplacements::FileReplacements(const std::string& folder, std::string name)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileReplacements::~FileReplacements() {
    if (fd_ >= 0) ::close(fd_);
}

int FileReplacements::take() {
    if (fd_ < 0) return 0;
    alignas(inotify_event) char buffer[16 * 1024];
    int count = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return count;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((e->mask & IN_Q_OVERFLOW) != 0) overflowed_ = true;
            if ((e->mask & IN_MOVED_TO) != 0 && e->len > 0 && name_ == e->name) ++count;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

}  // namespace brix::test
