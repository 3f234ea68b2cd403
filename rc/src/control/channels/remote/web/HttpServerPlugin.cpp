#include "control/channels/remote/web/HttpServerPlugin.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>
#include <mutex>
#include <thread>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/OwnDocuments.h"
#include "control/filesystem/PlainFileName.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/System.h"
#include "control/channels/remote/web/BrowserSlots.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/task/TaskRefusal.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr const char* kUploadPath = "/upload";
constexpr const char* kDone = "done";
constexpr const char* kFail = "fail";
constexpr const char* kTextPlain = "text/plain";
constexpr const char* kStagingFolder = "run/dist/.temp";
// The names of what it holds: a prefix and six letters or digits (mkostemp).
// A staged body, and the note that names an unpack's fresh folder while the
// unpack runs.
constexpr char kStagedPrefix[] = ".upload-";
constexpr char kUnpackNotePrefix[] = ".unpack-";
constexpr std::size_t kStagedRandom = 6;
// An unpack's fresh folder, beside its destination: "." + the destination's
// name + this, mkdtemp replacing the X's.
constexpr char kUnpackTail[] = ".unpack-XXXXXX";
// The folders an upload may write into, relative to the home: the browser
// interface's content (with the folders the start-up links into it), the
// projects, and the update packages a page hands the firmware and software
// updates. Strictly inside them: none is replaced whole, and the home's
// other folders (the settings and accounts in util, the backups, the safety
// templates) are the controller's own.
constexpr const char* kInterfaceFolder = "run/dist";
constexpr const char* kProjectFolder = OwnDocuments::kProjectFolder;
constexpr const char* kUpdateFolder = OwnDocuments::kUpdateFolder;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// The form's text fields the upload reads (every other part is dropped as
// it comes); they are short names, a longer one is refused rather than held.
constexpr const char* kTargetField = "target";
constexpr const char* kFileNameField = "fileName";
constexpr const char* kUnpackField = "unpack";
constexpr std::size_t kMaxFieldBytes = 64 * 1024;
// A connection that is not admitted at once waits this long (wall time)
// for a place, in arrival order, at most this many at a time; then it is
// refused with 503.
constexpr std::int64_t kWaitLimitNs = std::int64_t{10} * 1000000000;
constexpr std::size_t kMaxWaiting = HttpServerPlugin::kMaxWaiting;
// A request's head (its line and headers) must have arrived this long
// (wall time) after its first byte; a peer that trickles it loses the
// connection. Between requests a connection may be quiet for the library's
// keep-alive time-out (5 s).
constexpr long kHeadLimitMs = 5000;
// A body must bring at least kBodyMinBytes for every kBodyWindowNs the
// server spends waiting for it (wall time; the time an upload waits for its
// turn unread is not counted): about 3 KiB/s, far below any real link, so
// that a peer that trickles a body cannot hold the upload's turn (and so
// every other upload) for as long as 1 GiB takes a byte at a time.
constexpr std::int64_t kBodyWindowNs = std::int64_t{5} * 1000000000;
constexpr std::size_t kBodyMinBytes = 16 * 1024;
// The waiting connections are looked at when a connection ends, else this
// often while any waits (a stalled head ages into giving way, a wait runs
// out).
constexpr std::chrono::milliseconds kWaitPoll{100};
// A request's head (its line and headers) may hold this many bytes; the
// library bounds each line but not their number, and keeps every header it
// reads. A browser's head is a few KiB.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Read from the socket in pieces of this size.
constexpr std::size_t kReadChunkBytes = 4096;
// What a refused connection reads of its request before it is closed, so
// that the close does not reset the refusal away.
constexpr std::size_t kRefusalDrainBytes = 64 * 1024;
// After the answer to a request over the size bound, what the peer still
// sends of it is read and dropped for at most this long and this much
// before the close (see lingerAfterRefusal).
constexpr long kRefusalLingerMs = 1000;
constexpr std::size_t kRefusalLingerBytes = 8 * 1024 * 1024;
// Written to the staged file in pieces of this size.
constexpr std::size_t kWriteChunkBytes = 256 * 1024;
// How often a staged upload asks the file system for its room.
constexpr std::uint64_t kRoomCheckBytes = 1 << 20;

// Every refusal of a peer's request leaves its reason in the error list
// and the log; the answer itself has room for "fail" only. A worker serves
// one request at a time: what its request's refusal recorded keeps the
// library's error answer from recording it a second time.
thread_local bool t_refusalRecorded = false;
// Why the worker's stream ended the request it was reading (null: it did
// not): its head or its body passed its bound, or came too slowly. A body
// announced longer than its bound is refused by the library unread.
thread_local const char* t_streamRefusal = nullptr;
constexpr const char* kHeadPastBound = "the request's head passes its bound of 64 KiB";
constexpr const char* kBodyPastBound = "the request's body passes its bound";
constexpr const char* kHeadLate = "the request's head did not arrive within 5 s of its first byte";
constexpr const char* kBodySlow = "the request's body came slower than 16 KiB in 5 s";
// The answer refused a request whose body stays unread: the connection
// ends with it, since the library would read that body as the requests
// that follow (a foreign page's body could carry a request of no origin).
thread_local bool t_endAfterAnswer = false;

void recordRefusal(const std::string& why) {
    t_refusalRecorded = true;
    TaskRefusal::refuseCommand("upload", "The upload failed: " + RequestPaths::printable(why));
}

// The reason of an error answer the library made itself (a request it
// could not read, or one no route serves).
std::string libraryRefusal(const httplib::Request& request, int status) {
    switch (status) {
        case 400:
            return t_streamRefusal != nullptr ? t_streamRefusal : "the request is malformed";
        case 404:
            return "the port serves OPTIONS and POST of " + std::string(kUploadPath) + " only, not " +
                   request.method + " " + request.path;
        case 413:
            return kBodyPastBound;
        case 414:
            return "the request's path passes its bound";
        default:
            return "the request was answered with status " + std::to_string(status);
    }
}

// Closes a descriptor when it goes out of scope.
class UploadFd {
public:
    explicit UploadFd(int fd) : fd_(fd) {}
    ~UploadFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UploadFd(const UploadFd&) = delete;
    UploadFd& operator=(const UploadFd&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reports a failed write.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void syncFolder(const std::string& folder) {
    UploadFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

// `relative` lies strictly inside `folder` (both relative to the home):
// `rest` is the part below it.
bool below(const std::string& relative, const std::string& folder, std::string& rest) {
    if (relative.compare(0, folder.size() + 1, folder + "/") != 0) return false;
    rest = relative.substr(folder.size() + 1);
    return !rest.empty();
}

// The destination of a form: the file `fileName` (one plain file name) in the
// folder `target` (relative to the home or absolute below it), confined to
// the served folders (no "..", no link leading out of them) and never the
// staging folder; false with `why` for anything else.
bool destinationOf(const std::string& home, const std::string& target, const std::string& fileName,
                   std::string& out, std::string& why) {
    if (const char* bad = PlainFileName::refusal(fileName)) {
        why = std::string("the form's fileName: ") + bad;
        return false;
    }
    std::string confined;
    if (target.empty() || !FileOperation::confineToHome(home, target + "/" + fileName, confined)) {
        why = "the target is not a folder inside the home (absolute elsewhere, \"..\", or a link leading out)";
        return false;
    }
    const std::string relative = confined.substr(home.size() + 1);
    std::string rest;
    if (below(relative, kInterfaceFolder, rest)) {
        const std::string staging = std::string(kStagingFolder).substr(std::strlen(kInterfaceFolder) + 1);
        if (rest == staging || rest.compare(0, staging.size() + 1, staging + "/") == 0) {
            why = "the destination is the upload's own staging folder";
            return false;
        }
        if (FileOperation::confineInterfacePath(home + "/" + kInterfaceFolder, rest, out)) return true;
    } else if (below(relative, kProjectFolder, rest)) {
        if (FileOperation::confinePath(home + "/" + kProjectFolder, rest, out)) return true;
    } else if (below(relative, kUpdateFolder, rest)) {
        if (FileOperation::confinePath(home + "/" + kUpdateFolder, rest, out)) return true;
    } else {
        why = std::string("the destination lies outside the folders uploads are served to (") + kInterfaceFolder +
              ", " + kProjectFolder + ", " + kUpdateFolder + ")";
        return false;
    }
    why = "the destination leads out of its folder through a link";
    return false;
}

// Copies the file at `from` into a new file of mode 0644 in `folder` (named
// from `stem`) and returns its path, or empty on failure (nothing left
// behind).
std::string copyToTemporary(const std::string& from, const std::string& folder, const std::string& stem) {
    UploadFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::string();
    std::string path = folder + "/." + stem + ".upload-XXXXXX";
    UploadFd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::string();
    bool written = ::fchmod(fd.get(), kFileMode) == 0;
    std::vector<char> buffer(kWriteChunkBytes);
    for (;;) {
        if (!written) break;
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) written = false;
        if (n <= 0) break;
        written = writeAll(fd.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    written = written && ::fsync(fd.get()) == 0;
    if (!fd.close() || !written) {
        ::unlink(path.c_str());
        return std::string();
    }
    return path;
}

// A plain file: the staged upload renamed over the destination (both lie
// under the home); where the destination is on another file system, a copy
// in a temporary beside it is renamed instead. Either way a reader sees the
// old file or the whole new one. The staged file is gone afterwards.
bool storeFile(const std::string& destination, const std::string& staged) {
    std::printf("file name:%s\n", destination.c_str());
    std::fflush(stdout);
    const std::string folder = folderOf(destination);
    if (::rename(staged.c_str(), destination.c_str()) == 0) {
        syncFolder(folder);
        return true;
    }
    const bool otherFileSystem = errno == EXDEV;
    std::string temp;
    if (otherFileSystem) temp = copyToTemporary(staged, folder, lastComponent(destination));
    ::unlink(staged.c_str());
    if (temp.empty()) return false;
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

int normaliseMode(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DP) return ::chmod(path, kFolderMode) == 0 ? 0 : 1;
    if (type == FTW_F && S_ISREG(st->st_mode)) return ::chmod(path, kFileMode) == 0 ? 0 : 1;
    return 0;  // links keep theirs (a link has no mode of its own)
}

// Folders 0755 and regular files 0644 throughout `folder`, whatever the
// archive asked for; links are not followed.
bool normaliseModes(const std::string& folder) {
    return ::nftw(folder.c_str(), normaliseMode, 16, FTW_PHYS) == 0;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Puts the complete folder `fresh` in the place of `destination`: swapped in
// one step when something is there (then removed), else renamed.
bool replaceWith(const std::string& fresh, const std::string& destination) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        removeTree(fresh);  // now the old destination
        return true;
    }
    if (errno != ENOENT) return false;
    return ::rename(fresh.c_str(), destination.c_str()) == 0;
}

// A note in the staging folder naming the fresh folder an unpack fills, so
// that a start after a kill during the unpack finds the folder (see
// removeStagedLeftovers); its path, or empty when none could be written (the
// unpack goes on without one).
std::string writeUnpackNote(const std::string& staging, const std::string& fresh) {
    // By its real path: the home may have been given relative to a working
    // folder that the next start does not share.
    char* real = ::realpath(fresh.c_str(), nullptr);
    if (real == nullptr) return {};
    const std::string named = real;
    std::free(real);
    std::string note = staging + "/" + kUnpackNotePrefix + std::string(kStagedRandom, 'X');
    UploadFd fd(::mkostemp(note.data(), O_CLOEXEC));
    if (fd.get() < 0) return {};
    if (!writeAll(fd.get(), named.data(), named.size()) || ::fsync(fd.get()) != 0 || !fd.close()) {
        ::unlink(note.c_str());
        return {};
    }
    return note;
}

// An archive (the staged upload): unpacked into a fresh sibling of the
// destination, which takes its place only when the unpack is complete. The
// staged file is gone afterwards. On failure `why` says why.
bool unpackArchive(const std::string& destination, const std::string& uploadName, const std::string& archive,
                   std::string& why) {
    const std::string name = lastComponent(uploadName);
    if (name.empty() || name == "." || name == "..") {
        ::unlink(archive.c_str());
        why = "the uploaded file has no name";
        return false;
    }
    std::string fresh = folderOf(destination) + "/." + lastComponent(destination) + kUnpackTail;
    const bool made = ::mkdtemp(fresh.data()) != nullptr;
    const std::string note = made ? writeUnpackNote(folderOf(archive), fresh) : std::string();
    bool ok = made && ::chmod(fresh.c_str(), kFolderMode) == 0;
    if (!ok) {
        why = "no folder could be made beside the destination";
    } else if (ArchiveImport::unpack(archive, fresh, &why) != ArchiveImport::Result::Done) {
        ok = false;
    } else if (!normaliseModes(fresh)) {
        why = "the unpacked folder could not take the destination's place";
        ok = false;
    } else {
        // The unpacked files reach the disk before the old folder goes: after
        // a power cut the destination holds one whole folder, never new
        // names over empty files with the old ones removed.
        syncFileSystems();
        if (!replaceWith(fresh, destination)) {
            why = "the unpacked folder could not take the destination's place";
            ok = false;
        }
    }
    if (!ok && made) removeTree(fresh);
    if (!note.empty()) ::unlink(note.c_str());
    ::unlink(archive.c_str());
    if (ok) syncFolder(folderOf(destination));
    return ok;
}

// True for `prefix` followed by six letters or digits.
bool hasRandomTail(const std::string& name, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (name.size() != n + kStagedRandom || name.compare(0, n, prefix) != 0) return false;
    for (std::size_t i = n; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// True for the name of an unpack's fresh folder (kUnpackTail).
bool isUnpackFolderName(const std::string& name) {
    const std::size_t tail = sizeof kUnpackTail - 1;
    return name.size() > tail + 1 && name[0] == '.' &&
           hasRandomTail(name.substr(name.size() - tail), kUnpackNotePrefix);
}

// The fresh folder a note names, read whole (a path, bounded); empty when
// it cannot be read.
std::string notedFolder(int dir, const char* note) {
    UploadFd fd(::openat(dir, note, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return {};
    char text[PATH_MAX];
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), text + size, sizeof text - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == sizeof text) return {};
    }
    return std::string(text, size);
}

// A staged body and an unpack's fresh folder outlive their upload only when
// the process was killed during it, and one process serves a home at a time:
// before this server runs, every staged body there, and every fresh folder a
// note there names, is such a leftover (up to a whole body, or all it
// unpacked, each: uploads cut off by crashes would fill the disk one by
// one). A noted folder is removed only when it lies inside the home and
// bears a fresh folder's name.
void removeStagedLeftovers(const std::string& home) {
    if (home.empty()) return;
    DIR* dir = ::opendir((home + "/" + kStagingFolder).c_str());
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (hasRandomTail(name, kUnpackNotePrefix)) {
            const std::string fresh = notedFolder(::dirfd(dir), e->d_name);
            std::string inside;
            if (isUnpackFolderName(lastComponent(fresh)) && FileOperation::confineToHome(home, fresh, inside))
                removeTree(inside);
        } else if (!hasRandomTail(name, kStagedPrefix)) {
            continue;
        }
        (void)::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// One upload's form as it streams in: the text fields kept (bounded), the
// file part written to a staged file under the home as it arrives, so that
// an upload holds a piece of itself in memory, never the whole.
class StreamedForm {
public:
    // False when the staged file cannot be made.
    bool begin(const std::string& home) {
        const std::string staging = home + "/" + kStagingFolder;
        std::error_code ignored;
        std::filesystem::create_directories(staging, ignored);
        staged_ = staging + "/" + kStagedPrefix + std::string(kStagedRandom, 'X');
        fd_ = ::mkostemp(staged_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            staged_.clear();
            return false;
        }
        return ::fchmod(fd_, kFileMode) == 0;
    }
    ~StreamedForm() {
        if (fd_ >= 0) ::close(fd_);
        if (!staged_.empty()) ::unlink(staged_.c_str());
    }
    StreamedForm() = default;
    StreamedForm(const StreamedForm&) = delete;
    StreamedForm& operator=(const StreamedForm&) = delete;

    bool part(const httplib::MultipartFormData& header) {
        current_ = header.name;
        if (current_ == "file") fileName = header.filename;
        if (kept(current_)) fields_[current_].clear();
        return true;
    }
    bool data(const char* bytes, std::size_t size) {
        if (current_ == "file") return fd_ >= 0 && roomFor(size) && writeAll(fd_, bytes, size);
        // Kept, the parts of a form of any number of them would hold its
        // whole body.
        if (!kept(current_)) return true;
        std::string& field = fields_[current_];
        if (field.size() + size > kMaxFieldBytes) return false;
        field.append(bytes, size);
        return true;
    }
    // The staged file complete on disk; false on a failed write.
    bool finish() {
        if (fd_ < 0) return false;
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return synced && closed;
    }
    std::string field(const char* name) const {
        const auto it = fields_.find(name);
        return it == fields_.end() ? std::string() : it->second;
    }
    // The staged file's path, handed over: the caller removes it.
    std::string release() {
        std::string path;
        path.swap(staged_);
        return path;
    }

    std::string fileName;
    // The staged file would have left the home's file system less than
    // OwnDocuments::kKeepFreeBytes free.
    bool full = false;

private:
    // Whether `size` more bytes leave the file system its floor. It is
    // asked once a kRoomCheckBytes have been written since it last was,
    // and each time keeps that much more than the floor: what is written in
    // between never takes the floor.
    bool roomFor(std::size_t size) {
        unchecked_ += size;
        if (checked_ && unchecked_ < kRoomCheckBytes) return true;
        struct statvfs fs {};
        if (::fstatvfs(fd_, &fs) != 0) return true;
        const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (free < OwnDocuments::kKeepFreeBytes + kRoomCheckBytes + size) {
            full = true;
            return false;
        }
        checked_ = true;
        unchecked_ = 0;
        return true;
    }

    static bool kept(const std::string& name) {
        return name == kTargetField || name == kFileNameField || name == kUnpackField;
    }

    std::map<std::string, std::string> fields_;
    std::string current_;
    std::string staged_;
    int fd_ = -1;
    bool checked_ = false;
    std::uint64_t unchecked_ = 0;
};


std::int64_t wallNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until `fd` is ready for `events` or `timeoutMs` has passed; false
// on time-out or error.
bool waitFor(int fd, short events, long timeoutMs) {
    if (timeoutMs < 0) timeoutMs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                              .count();
        const int n = ::poll(&p, 1, static_cast<int>(std::max(0L, left)));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// A request refused for its size, or for its origin with its body unread,
// is answered while its body still comes: closing with the peer's bytes
// unread would reset the connection, and the reset can overtake the
// answer. So the write side is shut (the answer then ends with the close's
// FIN) and what arrives is dropped until the peer closes, or for at most
// kRefusalLingerMs and kRefusalLingerBytes: a peer that keeps sending holds
// its worker no longer. A stop's shut-down of the socket ends the wait at
// once.
void lingerAfterRefusal(int fd) {
    ::shutdown(fd, SHUT_WR);
    const std::int64_t endNs = wallNowNs() + std::int64_t{kRefusalLingerMs} * 1000000;
    char sink[16 * 1024];
    for (std::size_t drained = 0; drained < kRefusalLingerBytes;) {
        const long leftMs = static_cast<long>((endNs - wallNowNs()) / 1000000);
        if (leftMs <= 0 || !waitFor(fd, POLLIN, leftMs)) return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        drained += static_cast<std::size_t>(n);
    }
}

// One accepted socket of the upload port. Its worker closes it; the
// listener's thread may shut it down first (its place was given to a
// newcomer, or the server stops), which ends whatever wait the worker is
// in. The mutex keeps the shut-down off a descriptor number already closed
// and reused.
class UploadConnection {
public:
    explicit UploadConnection(int fd) : fd_(fd) {}
    ~UploadConnection() { close(); }
    UploadConnection(const UploadConnection&) = delete;
    UploadConnection& operator=(const UploadConnection&) = delete;

    int fd() const { return fd_; }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    bool ended() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    void close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Gives the socket back unclosed.
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        fd_ = -1;
    }

private:
    std::mutex mutex_;
    int fd_;
    bool ended_ = false;
};

// The stream the HTTP library reads requests from and writes answers to:
// reads buffered, every wait bounded (the read and write time-outs, and
// while a request's head is read, what is left of its time), every byte
// that arrives counted as the peer's traffic in its connection place.
// Used by its connection's worker only.
class SlotStream : public httplib::Stream {
public:
    SlotStream(int fd, web::BrowserSlots& slots, web::BrowserSlots::Key key, long readTimeoutMs,
               long writeTimeoutMs, std::size_t maxBodyBytes)
        : fd_(fd),
          slots_(slots),
          key_(std::move(key)),
          readTimeoutMs_(readTimeoutMs),
          writeTimeoutMs_(writeTimeoutMs),
          maxBodyBytes_(maxBodyBytes) {}

    // Until a request begins (its first byte is here) or `limitMs` passes.
    bool waitForRequest(long limitMs) { return pos_ < end_ || waitFor(fd_, POLLIN, limitMs); }
    // The head of a request is read from now on, until headRead(); then
    // its body.
    void headBegins() {
        headEndsNs_ = wallNowNs() + std::int64_t{kHeadLimitMs} * 1000000;
        bodyWaitedNs_ = 0;
        bodyBytes_ = 0;
        taken_ = 0;
    }
    void headRead() {
        headEndsNs_ = 0;
        taken_ = 0;
    }
    // The head took longer than it may, or the body came too slowly: the
    // connection goes.
    bool late() const { return late_; }
    // The head or the body was longer than it may be: the connection goes.
    bool tooLong() const { return tooLong_; }
    // The head of the request is not all there (headRead has not come).
    bool headUnfinished() const { return headEndsNs_ != 0; }
    // The peer closed or reset the connection.
    bool peerEnded() const { return peerEnded_; }

    bool is_readable() const override { return pos_ < end_ || waitFor(fd_, POLLIN, readWaitMs()); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, writeTimeoutMs_); }

    // What the library takes is counted: a head past kMaxHeadBytes, or a
    // body past the body bound, ends the request. The library checks an
    // announced Content-Length itself but reads a chunked body (its framing
    // and trailers too) to its end, however long.
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t bound = headEndsNs_ != 0 ? kMaxHeadBytes : maxBodyBytes_;
        if (tooLong_ || taken_ >= bound) {
            tooLong_ = true;
            t_streamRefusal = headEndsNs_ != 0 ? kHeadPastBound : kBodyPastBound;
            return -1;
        }
        size = std::min(size, bound - taken_);
        if (pos_ == end_) {
            if (late_) return -1;
            const long waitMs = readWaitMs();
            const std::int64_t waitStart = wallNowNs();
            const bool ready = waitMs > 0 && waitFor(fd_, POLLIN, waitMs);
            if (headEndsNs_ == 0) bodyWaitedNs_ += wallNowNs() - waitStart;
            if (!ready) {
                if (headEndsNs_ != 0 && wallNowNs() >= headEndsNs_) {
                    late_ = true;
                    t_streamRefusal = kHeadLate;
                }
                return -1;
            }
            ssize_t n;
            do {
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                peerEnded_ = true;
                return n;
            }
            slots_.heard(key_, RTT::os::Clock::now());
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            if (headEndsNs_ == 0) {
                bodyBytes_ += end_;
                if (bodyWaitedNs_ >= kBodyWindowNs) {
                    if (bodyBytes_ < kBodyMinBytes) {
                        late_ = true;
                        t_streamRefusal = kBodySlow;
                        pos_ = end_ = 0;
                        return -1;
                    }
                    bodyWaitedNs_ = 0;
                    bodyBytes_ = 0;
                }
            }
        }
        const std::size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        taken_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    long readWaitMs() const {
        if (headEndsNs_ == 0) return readTimeoutMs_;
        return std::min(readTimeoutMs_, static_cast<long>((headEndsNs_ - wallNowNs()) / 1000000));
    }

    void addressOf(bool remote, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        auto* a = reinterpret_cast<sockaddr*>(&address);
        if ((remote ? ::getpeername(fd_, a, &length) : ::getsockname(fd_, a, &length)) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    const int fd_;
    web::BrowserSlots& slots_;
    const web::BrowserSlots::Key key_;
    const long readTimeoutMs_;
    const long writeTimeoutMs_;
    const std::size_t maxBodyBytes_;
    char buffer_[kReadChunkBytes];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::int64_t headEndsNs_ = 0;    // wall time; 0: no head being read
    std::int64_t bodyWaitedNs_ = 0;  // in the body's current window
    std::size_t bodyBytes_ = 0;      // in the body's current window
    std::size_t taken_ = 0;          // by the library, of the head or of the body
    bool late_ = false;
    bool tooLong_ = false;
    bool peerEnded_ = false;
};

// The HTTP server of the upload port with connection places: the library
// listens and parses; every accepted socket is admitted here, on the
// listener's thread, through the same place rule as the browser ports (the
// head of a connection's first request stands for the handshake), and is
// then served by a worker of its own with the library's request handling.
//
//   a newcomer, all places taken:
//   1  takes the place of a connection whose first request head has not
//      arrived within the handshake yield, or of one silent 30 s (never
//      one inside a request);
//   2  else waits, in arrival order, for a place (at most kMaxWaiting
//      connections, each kWaitLimitNs);
//   3  else is refused: 503 with "fail".
//
// Threads: the listener's thread admits newcomers, a thread of the waiting
// list admits those that wait (one mutex over both); one worker per place
// serves; stop() ends every connection and joins them.
class UploadHttpServer : public httplib::Server {
public:
    explicit UploadHttpServer(std::size_t places)
        : places_(places), slots_(web::SlotLimits{places, web::SlotLimits{}.silentAfterNs,
                                                   web::SlotLimits{}.handshakeYieldNs}) {
        // The listener hands each accepted socket to process_and_close_socket
        // at once, on its own thread.
        new_task_queue = [this] { return new Admissions(*this); };
    }

    // The library listens with a queue of 5 connects: the rest of a burst,
    // or of the connects that come while the listener thread waits for a
    // core, would have their handshakes dropped and retried a second or
    // more later. Listening again on the bound socket sets the queue to
    // what the server takes at once. False when the socket refused.
    bool queueEveryConnectItTakes() {
        return ::listen(svr_sock_, static_cast<int>(places_ + kMaxWaiting)) == 0;
    }

private:
    class Admissions : public httplib::TaskQueue {
    public:
        explicit Admissions(UploadHttpServer& server) : server_(server) {
            server_.workers_ = std::make_unique<httplib::ThreadPool>(server_.places_);
            server_.stopping_ = false;
            server_.waiter_ = std::thread([this] { server_.watchWaiting(); });
            pthread_setname_np(server_.waiter_.native_handle(), "http_upload_wait");
        }
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override { server_.endAll(); }

    private:
        UploadHttpServer& server_;
    };

    struct Waiting {
        int fd;
        std::int64_t sinceNs;  // wall time
    };

    bool process_and_close_socket(socket_t sock) override {
        // The library accepts without close-on-exec.
        set_close_on_exec(sock);
        set_tcp_keepalive_cfg(sock);
        const std::lock_guard<std::mutex> lock(waitMutex_);
        admitWaiting();
        if (waiting_.empty() && admit(sock)) return true;
        if (waiting_.size() >= kMaxWaiting) {
            refuse(sock, "every connection place is taken and the waiting list is full");
            return false;
        }
        waiting_.push_back({sock, wallNowNs()});
        waitChanged_.notify_one();
        return true;
    }

    // The waiting list's own thread: admits the waiting ones as places free
    // or their waits run out.
    void watchWaiting() {
        std::unique_lock<std::mutex> lock(waitMutex_);
        while (!stopping_) {
            admitWaiting();
            // With none waiting nothing ages: sleep until one waits or the stop.
            if (waiting_.empty())
                waitChanged_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            else
                waitChanged_.wait_for(lock, kWaitPoll);
        }
    }

    // With waitMutex_ held.
    void admitWaiting() {
        while (!waiting_.empty()) {
            const Waiting front = waiting_.front();
            if (!admit(front.fd)) {
                if (wallNowNs() - front.sinceNs < kWaitLimitNs) return;
                refuse(front.fd, "no connection place came free while the connection waited for one");
            }
            waiting_.pop_front();
        }
    }

    bool admit(int fd) {
        auto connection = std::make_shared<UploadConnection>(fd);
        const web::BrowserSlots::Admission admission =
            slots_.admit(connection, RTT::os::Clock::now(), wallNowNs());
        if (!admission.admitted) {
            connection->release();  // the socket stays the caller's
            return false;
        }
        if (std::shared_ptr<void> replaced = admission.replaced.lock())
            std::static_pointer_cast<UploadConnection>(replaced)->end();
        {
            const std::lock_guard<std::mutex> lock(liveMutex_);
            live_.erase(std::remove_if(live_.begin(), live_.end(),
                                       [](const std::weak_ptr<UploadConnection>& w) { return w.expired(); }),
                        live_.end());
            live_.push_back(connection);
        }
        workers_->enqueue([this, connection] {
            serve(connection);
            slots_.remove(connection);
            connection->close();
            waitChanged_.notify_one();
        });
        return true;
    }

    // A refusal that never waits: the answer goes out if the socket takes
    // it at once, its reason to the error list.
    static void refuse(int fd, const char* why) {
        recordRefusal(why);
        static const char kRefusal[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
            "Retry-After: 5\r\nConnection: close\r\n\r\nfail";
        (void)::send(fd, kRefusal, sizeof kRefusal - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        for (std::size_t drained = 0; drained < kRefusalDrainBytes;) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    void serve(const std::shared_ptr<UploadConnection>& connection) {
        const web::BrowserSlots::Key key = connection;
        const long readMs = static_cast<long>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
        const long writeMs = static_cast<long>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
        SlotStream stream(connection->fd(), slots_, key, readMs, writeMs, payload_max_length_);
        bool first = true;
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            if (svr_sock_ == INVALID_SOCKET || connection->ended()) return;
            if (!stream.waitForRequest(static_cast<long>(keep_alive_timeout_sec_) * 1000)) return;
            // Inside a request the connection is not silent, however long
            // its upload takes.
            slots_.taskStarted(key);
            stream.headBegins();
            t_refusalRecorded = false;
            t_streamRefusal = nullptr;
            t_endAfterAnswer = false;
            bool closed = false;
            const bool served = process_request(stream, left == 1, closed, [&](httplib::Request&) {
                stream.headRead();
                if (first) slots_.opened(key, RTT::os::Clock::now());
                first = false;
            });
            slots_.taskEnded(key);
            slots_.heard(key, RTT::os::Clock::now());
            // A request the stream ended before any answer said why. A head
            // that stopped short with the peer still there ran out of its
            // time (the library may stop at a readiness wait, which ends a
            // moment before the head's deadline, before any read saw it).
            if (t_streamRefusal == nullptr && stream.headUnfinished() && !stream.peerEnded())
                t_streamRefusal = kHeadLate;
            if (t_streamRefusal != nullptr && !t_refusalRecorded) recordRefusal(t_streamRefusal);
            if (t_endAfterAnswer) {
                lingerAfterRefusal(connection->fd());
                return;
            }
            if (stream.tooLong()) {
                std::string ip;
                int port = 0;
                stream.get_remote_ip_and_port(ip, port);
                if (auto log = spdlog::get("global_logger"))
                    log->warn("upload port: closed {}:{}, its request passed the size bound", ip, port);
                lingerAfterRefusal(connection->fd());
                return;
            }
            if (!served || closed || stream.late()) return;
        }
    }

    void endAll() {
        {
            const std::lock_guard<std::mutex> lock(waitMutex_);
            stopping_ = true;
            for (const Waiting& w : waiting_) ::close(w.fd);
            waiting_.clear();
        }
        waitChanged_.notify_one();
        if (waiter_.joinable()) waiter_.join();
        {
            const std::lock_guard<std::mutex> lock(liveMutex_);
            for (const std::weak_ptr<UploadConnection>& w : live_)
                if (std::shared_ptr<UploadConnection> c = w.lock()) c->end();
            live_.clear();
        }
        if (workers_) workers_->shutdown();
        workers_.reset();
    }

    const std::size_t places_;
    web::BrowserSlots slots_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::mutex waitMutex_;  // the waiting list and every admission
    std::condition_variable waitChanged_;
    std::deque<Waiting> waiting_;
    bool stopping_ = false;
    std::thread waiter_;
    std::mutex liveMutex_;
    std::vector<std::weak_ptr<UploadConnection>> live_;
};

}  // namespace

class HttpServerPlugin::Core {
public:
    explicit Core(HttpUploadOptions o) : options(std::move(o)) {}

    // The Origin rule: true when served; `allowOrigin` is what the reply
    // names in Access-Control-Allow-Origin (empty: no header).
    bool originServed(const httplib::Request& request, std::string& allowOrigin) const {
        allowOrigin.clear();
        if (!request.has_header("Origin")) return true;
        const std::string origin = request.get_header_value("Origin");
        if (!WebServer::originAccepted(origin, request.get_header_value("Host"), options.allowedOrigins)) return false;
        allowOrigin = origin;
        return true;
    }

    void answer(const httplib::Request& request, httplib::Response& response, bool served, bool ok) const {
        std::string allowOrigin;
        if (!originServed(request, allowOrigin)) {
            response.status = 403;
            served = false;
            recordRefusal("the page's origin is not one the controller accepts: " +
                          request.get_header_value("Origin"));
        }
        if (!allowOrigin.empty()) response.set_header("Access-Control-Allow-Origin", allowOrigin);
        response.set_content(served && ok ? kDone : kFail, kTextPlain);
    }

    // On failure `why` says why: the reply has room for "fail" only, so the
    // reason goes to the error list and the log (TaskRefusal).
    bool upload(const httplib::Request& request, const httplib::ContentReader& reader, std::string& why) {
        if (!request.is_multipart_form_data()) {
            why = "the request is not a multipart form";
            return false;
        }
        // One upload at a time, from the first byte of its body: the bodies
        // of the others wait unread, and the check and the write are under
        // the same lock, so no other upload can put a link on the way in
        // between.
        const std::lock_guard<std::mutex> one(uploadMutex);
        StreamedForm form;
        if (!form.begin(options.home)) {
            why = "the upload could not be staged in the home";
            return false;
        }
        const bool read = reader([&form](const httplib::MultipartFormData& part) { return form.part(part); },
                                 [&form](const char* data, std::size_t size) { return form.data(data, size); });
        if (!read || !form.finish()) {
            if (t_streamRefusal == kBodyPastBound ||
                request.get_header_value<std::uint64_t>("Content-Length") > options.maxBodyBytes)
                why = std::string(kBodyPastBound) + " of " + std::to_string(options.maxBodyBytes) + " bytes";
            else if (form.full) {
                why = "the upload would leave less than " + std::to_string(OwnDocuments::kKeepFreeBytes >> 20) +
                      " MiB free on the home's file system";
                // The rest of its body stays unread.
                t_endAfterAnswer = true;
            }
            else
                why = t_streamRefusal != nullptr ? t_streamRefusal : "the form could not be read or staged whole";
            return false;
        }
        std::string destination;
        if (!destinationOf(options.home, form.field(kTargetField), form.field(kFileNameField), destination, why))
            return false;
        if (form.field(kUnpackField) == "false") {
            if (storeFile(destination, form.release())) return true;
            why = "the file could not be stored at its destination";
            return false;
        }
        return unpackArchive(destination, form.fileName, form.release(), why);
    }

    HttpUploadOptions options;
    UploadHttpServer server{options.maxConnections};
    std::thread thread;
    std::mutex uploadMutex;  // one upload at a time
    std::atomic<std::uint16_t> boundPort{0};
    std::atomic<bool> ended{false};  // the thread has given up or stopped
};

HttpServerPlugin::HttpServerPlugin() : HttpServerPlugin([] {
    HttpUploadOptions options;
    const auto fs = FileSystem::getInstance();
    options.home = fs->getParentPath();
    if (auto settings = fs->getSystemSetting()) {
        options.allowedOrigins = settings->web.allowed_origins;
        options.port = settings->web.upload_port;
    }
    return options;
}()) {}

HttpServerPlugin::HttpServerPlugin(HttpUploadOptions options) : core_(std::make_unique<Core>(std::move(options))) {}

HttpServerPlugin::~HttpServerPlugin() { stop(); }

void HttpServerPlugin::run() {
    if (core_->thread.joinable()) return;
    core_->thread = std::thread([this] { runThread(); });
    pthread_setname_np(core_->thread.native_handle(), "http_upload");
}

void HttpServerPlugin::runThread() {
    std::signal(SIGPIPE, SIG_IGN);
    Core& core = *core_;
    removeStagedLeftovers(core.options.home);
    core.server.set_payload_max_length(core.options.maxBodyBytes);
    core.server.Options(kUploadPath, [&core](const httplib::Request& request, httplib::Response& response) {
        core.answer(request, response, true, true);
    });
    core.server.Post(kUploadPath, [&core](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
        std::string allowOrigin;
        const bool served = core.originServed(request, allowOrigin);
        // A refused request's body is never read: its connection ends with
        // the answer.
        if (!served) {
            response.set_header("Connection", "close");
            t_endAfterAnswer = true;
        }
        std::string why;
        const bool ok = served && core.upload(request, reader, why);
        if (served && !ok) recordRefusal(why);
        if (t_endAfterAnswer) response.set_header("Connection", "close");
        core.answer(request, response, served, ok);
    });
    // The library's own error answers (every status from 400) keep their
    // status and body; a refusal the handlers recorded is not recorded again.
    core.server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& request, httplib::Response& response) {
            if (!t_refusalRecorded) recordRefusal(libraryRefusal(request, response.status));
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    // Keep-alive on the listener: the accepted sockets inherit it. The
    // address may be bound again at once after a restart, but never shared
    // with a second server at the same time (no SO_REUSEPORT).
    core.server.set_socket_options([](int fd) {
        const int yes = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        set_tcp_keepalive_cfg(fd);
        set_close_on_exec(fd);
    });
    int port = core.options.port;
    if (port == 0) {
        port = core.server.bind_to_any_port(core.options.host);
    } else if (!core.server.bind_to_port(core.options.host, port)) {
        port = -1;
    }
    if (port > 0) {
        if (!core.server.queueEveryConnectItTakes()) {
            if (auto log = spdlog::get("global_logger"))
                log->warn("upload port: its listen queue stays short: {}", std::strerror(errno));
        }
        core.boundPort = static_cast<std::uint16_t>(port);
        core.server.listen_after_bind();
    }
    core.ended = true;
}

bool HttpServerPlugin::waitListening(long limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (core_->boundPort != 0 && core_->server.is_running()) return true;
        if (core_->ended) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void HttpServerPlugin::stop() {
    if (!core_->thread.joinable()) return;
    // A stop before the server has reached its loop would be lost: wait for
    // it to listen or give up first.
    while (!core_->ended && !core_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    core_->server.stop();
    core_->thread.join();
}

std::uint16_t HttpServerPlugin::port() const { return core_->boundPort; }

}  // namespace rc::control
