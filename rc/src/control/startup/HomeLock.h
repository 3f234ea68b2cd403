#pragma once
// One controller per home directory: an exclusive lock (flock) on
// <home>/.brixcore.lock, taken before the start-up touches the home and held
// by the open descriptor for as long as the object lives (the process entry
// keeps it for the life of the process; the kernel lifts it however the
// process ends). The file holds the holder's process id, for the message of
// a second start and for `kill`. A clean end (release, or the object going)
// removes the file while still holding the lock; a killed process leaves it,
// unlocked, and the next start takes it over. A start that locked a file
// another holder removed meanwhile tries again on the new one, so two starts
// never hold two different files. One object per thread; not shared.
#include <sys/types.h>

#include <string>

#include "control/filesystem/OwnDocuments.h"

namespace rc::control {

class HomeLock {
public:
    static constexpr const char* kFileName = OwnDocuments::kLockFile;

    enum class Status {
        kLocked,       // this object holds the lock; the file names this process
        kHeldByOther,  // another open of the file holds it; holder() names it
        kError,        // the file could not be opened or locked; error() says why
    };

    HomeLock() = default;
    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

    // Takes the lock without waiting and writes this process's id into the
    // file. Call once.
    Status acquire(const std::string& home);
    // Removes the file and lifts the lock; nothing when not held. The
    // destructor does it too; the process entry calls it before an end that
    // skips destructors.
    void release();

    // After kHeldByOther: the process id the holder wrote (0 when unreadable).
    pid_t holder() const { return holder_; }
    // After kError: the failing call and its reason.
    const std::string& error() const { return error_; }

    static std::string path(const std::string& home);

private:
    std::string file_;
    int fd_ = -1;
    pid_t holder_ = 0;
    std::string error_;
};

}  // namespace rc::control
