/*
 * Raises file error records, writes to the process log, and reads and replaces files for the rest
 * of this folder. A save runs from writeFileAtomic through writeFileAtomicWith, which owns the
 * temporary file and its clean-up, to a body that only fills the open descriptor. The write
 * helpers report an errno value instead of throwing, and writeFailure turns that value into text.
 * Raised records leave their code and reason in a per-thread slot, which raisedReason reads back
 * on the same thread.
 */
#include "control/filesystem/FsDetail.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "logrt/Logrt.h"

namespace rc::control::fsdetail {

namespace {

// umask() both reads and writes the mask; doing it once while the program is
// loaded (single-threaded) avoids racing with threads that create files.
const mode_t g_umask = [] {
    // The 022 is in force only until the next line puts the found mask back.
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}();

// The temporary file of an atomic write is "." + name + kTempTail, mkostemp
// replacing the X's.
constexpr char kTempTail[] = ".XXXXXX";
// Must equal the number of X's in kTempTail, since isAtomicTempName counts back from the end of a
// name with it.
constexpr std::size_t kTempRandom = 6;

bool isTempLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

mode_t processUmask() { return g_umask; }

int writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // write() may take fewer bytes than asked, so data and n advance by what was accepted and
        // the loop offers the rest.
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

std::string tr(const char* text) { return Globalization::T(text); }

std::uint32_t raiseFileError(std::uint32_t number, const char* title, const std::string& detail, bool record) {
    return raiseFileRecord(number, title, detail, record).code;
}

namespace {

// The last record raised through raiseFileRecord on this thread, for a
// caller handed only its code (FileOperation::failureReason).
struct LastRaised {
    std::uint32_t code = 0;
    std::string reason;
};
// One slot per thread: no lock is needed, and an error raised on another thread cannot replace the
// reason a caller is about to fetch.
thread_local LastRaised t_lastRaised;

}  // namespace

RCError raiseFileRecord(std::uint32_t number, const char* title, const std::string& detail, bool record) {
    const std::string t = tr(title);
    RCError raised(0, 1, number, t.c_str(), detail.c_str(), RCError::NONE, record, false, "", 0, false);
    // Each raise overwrites the slot, so a reason must be fetched before the same thread raises
    // another record.
    t_lastRaised.code = raised.code;
    t_lastRaised.reason = raised.reason();
    return raised;
}

std::string raisedReason(std::uint32_t code) {
    // Code 0 is what an unused slot holds, so it never counts as a match.
    return code != 0 && t_lastRaised.code == code ? t_lastRaised.reason : std::string();
}

// Builds its record directly, not through raiseFileRecord, so the slot read by raisedReason keeps
// the earlier record.
void throwFileError(std::uint32_t number, const char* title, const std::string& detail) {
    const std::string t = tr(title);
    const RCError err(0, 1, number, t.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false);
    err.runThrow();
}

std::string lastOf(const std::string& path) { return extractLastPath(path, '/'); }

void logWarning(const std::string& text) {
    v::logrt::Logrt* log = GlobalValue::s_global_log;
    // The text goes in as an argument, not as the format, so braces in a file name are printed as
    // they are.
    if (log != nullptr && log->logger) log->logger->warn("{}", text);
}

void logInfo(const std::string& text) {
    v::logrt::Logrt* log = GlobalValue::s_global_log;
    if (log != nullptr && log->logger) log->logger->info("{}", text);
}

int writeFileAtomic(const std::string& path, const std::string& data, mode_t mode, bool forceMode) {
    // Capturing data by reference is enough because the body runs before this call returns.
    return writeFileAtomicWith(path, mode, forceMode, [&data](int fd) { return writeAll(fd, data.data(), data.size()); });
}

int writeFileAtomicWith(const std::string& path, mode_t mode, bool forceMode, const std::function<int(int fd)>& body) {
    if (path.empty()) return ENOENT;

    // Replace what a link points to, not the link itself: project and plugin
    // folders are reached through links that must survive a save.
    std::string target = path;
    // lstat looks at the link itself; stat would follow it and never report S_ISLNK.
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Refused here, before a temporary file has been created that would need removing.
    if (exists && S_ISDIR(old.st_mode)) return EISDIR;

    const std::size_t slash = target.rfind('/');
    // The temporary file must share the target's folder, because rename cannot cross file systems.
    // "/a/b.json" gives "/a" and "/a/.b.json.XXXXXX"; a bare "b.json" gives ".", and "/b.json"
    // gives "/".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmp = dir + "/." + base + kTempTail;

    // mkostemp creates the file and writes the chosen letters into tmp, so the later rename and
    // unlink use the real name.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int err = 0;
    // An existing 0640 file saved with mode 0644 stays 0640 unless forceMode is set. fchmod does
    // not apply the umask, so mode takes effect exactly as passed.
    const mode_t want = (exists && !forceMode) ? (old.st_mode & 07777) : mode;
    if (::fchmod(fd, want) != 0) err = errno;
    if (err == 0 && exists && ::geteuid() == 0) {
        // Keep the owner of a file that belongs to someone else; best effort.
        (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    // From here the first error is kept and later steps are skipped, except close, which must run
    // in either case.
    if (err == 0) err = body(fd);
    // The data has to reach the disk before the rename; otherwise a power cut could leave the new
    // name on an incomplete file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here is not reported.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

bool readRegularFile(const std::string& path, std::size_t limit, std::string& out, std::string& why) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checking the open descriptor rather than the path ensures that the file examined is the file
    // read.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "is a folder";
        ok = false;
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        ok = false;
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        why = "is larger than " + std::to_string(limit) + " bytes";
        ok = false;
    }
    std::string text;
    if (ok) {
        // The size is only a hint (the file may grow while it is read); the
        // bound holds for what is read.
        text.reserve(static_cast<std::size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            // Checked before appending: with limit 10, 8 bytes held and 4 more read make 12 and
            // are refused, while exactly 10 pass.
            if (text.size() + static_cast<std::size_t>(n) > limit) {
                why = "is larger than " + std::to_string(limit) + " bytes";
                ok = false;
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (ok) out = std::move(text);
    return ok;
}

// Takes the saved err rather than errno, which later calls may have changed.
std::string writeFailure(const std::string& path, int err) {
    return "could not write " + lastOf(path) + ": " + std::strerror(err);
}

bool isAtomicTempName(const std::string& name, const std::string& suffix) {
    const std::size_t tail = kTempRandom + 1;  // "." and the random letters
    // This length check also keeps the subtractions below from wrapping around. For
    // ".a.json.AbC123" and suffix ".json", tail is 7, the name has 14 characters and base becomes
    // "a.json".
    if (name.size() < 1 + suffix.size() + tail || name[0] != '.') return false;
    const std::string base = name.substr(1, name.size() - 1 - tail);
    // The empty test matters for an empty suffix, where "..AbC123" passes the length check but
    // leaves no base.
    if (base.empty() || base.size() < suffix.size() ||
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    if (name[name.size() - tail] != '.') return false;
    for (std::size_t i = name.size() - kTempRandom; i < name.size(); ++i) {
        if (!isTempLetter(name[i])) return false;
    }
    return true;
}

}  // namespace rc::control::fsdetail
