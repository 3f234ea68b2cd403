#include "control/remote/web/HttpServerPlugin.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>
#include <mutex>
#include <thread>

#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/remote/web/ConnectionSlots.h"
#include "control/remote/web/WebServer.h"

namespace rc::control {

namespace {

constexpr const char* kUploadPath = "/upload";
constexpr const char* kDone = "done";
constexpr const char* kFail = "fail";
constexpr const char* kTextPlain = "text/plain";
constexpr const char* kStagingFolder = "run/dist/.temp";
// A destination must lie this many folders below the home: the home's own
// top folders (the project, run, util, ...) are never replaced whole.
constexpr std::size_t kMinDestinationDepth = 2;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// The form's text fields (target, fileName, unpack) are short names; a
// longer one is refused rather than held.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;
// Connections served at once. One that sends nothing holds its worker for
// the library's read time-out (5 s) and is then dropped; the others wait in
// arrival order. As many as the browser ports take connections, so that as
// many idle peers are needed to make a real client wait at all.
constexpr std::size_t kWorkers = 32;
// Written to the staged file in pieces of this size.
constexpr std::size_t kWriteChunkBytes = 256 * 1024;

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

// The destination of a form: `target` + `fileName` confined to the home and
// deep enough below it; false for anything else.
bool destinationOf(const std::string& home, const std::string& target, const std::string& fileName,
                   std::string& out) {
    const std::string joined = target + fileName;
    if (joined.empty() || joined.find('\0') != std::string::npos) return false;
    std::string confined;
    if (!FileOperation::confinePath(home, joined, confined)) return false;
    const std::string relative = confined.substr(home.size() + 1);
    std::size_t depth = 1;
    for (char c : relative)
        if (c == '/') ++depth;
    if (depth < kMinDestinationDepth) return false;
    out = confined;
    return true;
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

// An archive (the staged upload): unpacked into a fresh sibling of the
// destination, which takes its place only when the unpack is complete. The
// staged file is gone afterwards.
bool unpackArchive(const std::string& destination, const std::string& uploadName, const std::string& archive) {
    const std::string name = lastComponent(uploadName);
    if (name.empty() || name == "." || name == "..") {
        ::unlink(archive.c_str());
        return false;
    }
    std::string fresh = folderOf(destination) + "/." + lastComponent(destination) + ".unpack-XXXXXX";
    bool ok = ::mkdtemp(fresh.data()) != nullptr;
    if (ok) {
        ok = ::chmod(fresh.c_str(), kFolderMode) == 0 &&
             ArchiveImport::unpack(archive, fresh) == ArchiveImport::Result::Done && normaliseModes(fresh) &&
             replaceWith(fresh, destination);
        if (!ok) removeTree(fresh);
    }
    ::unlink(archive.c_str());
    if (ok) syncFolder(folderOf(destination));
    return ok;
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
        staged_ = staging + "/.upload-XXXXXX";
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
        if (current_ != "file") fields_[current_].clear();
        return true;
    }
    bool data(const char* bytes, std::size_t size) {
        if (current_ == "file") return fd_ >= 0 && writeAll(fd_, bytes, size);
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

private:
    std::map<std::string, std::string> fields_;
    std::string current_;
    std::string staged_;
    int fd_ = -1;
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
        }
        if (!allowOrigin.empty()) response.set_header("Access-Control-Allow-Origin", allowOrigin);
        response.set_content(served && ok ? kDone : kFail, kTextPlain);
    }

    bool upload(const httplib::Request& request, const httplib::ContentReader& reader) {
        if (!request.is_multipart_form_data()) return false;
        // One upload at a time, from the first byte of its body: the bodies
        // of the others wait unread, and the check and the write are under
        // the same lock, so no other upload can put a link on the way in
        // between.
        const std::lock_guard<std::mutex> one(uploadMutex);
        StreamedForm form;
        if (!form.begin(options.home)) return false;
        const bool read = reader([&form](const httplib::MultipartFormData& part) { return form.part(part); },
                                 [&form](const char* data, std::size_t size) { return form.data(data, size); });
        if (!read || !form.finish()) return false;
        std::string destination;
        if (!destinationOf(options.home, form.field("target"), form.field("fileName"), destination)) return false;
        if (form.field("unpack") == "false") return storeFile(destination, form.release());
        return unpackArchive(destination, form.fileName, form.release());
    }

    HttpUploadOptions options;
    httplib::Server server;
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
    core.server.set_payload_max_length(core.options.maxBodyBytes);
    core.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    core.server.Options(kUploadPath, [&core](const httplib::Request& request, httplib::Response& response) {
        core.answer(request, response, true, true);
    });
    core.server.Post(kUploadPath, [&core](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
        std::string allowOrigin;
        const bool served = core.originServed(request, allowOrigin);
        // A refused request's body is never read: its connection ends with
        // the answer.
        if (!served) response.set_header("Connection", "close");
        core.answer(request, response, served, served && core.upload(request, reader));
    });
    // Keep-alive on the listener: the accepted sockets inherit it. The
    // address may be bound again at once after a restart, but never shared
    // with a second server at the same time (no SO_REUSEPORT).
    core.server.set_socket_options([](int fd) {
        const int yes = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        web::enableKeepAlive(fd);
    });
    int port = core.options.port;
    if (port == 0) {
        port = core.server.bind_to_any_port(core.options.host);
    } else if (!core.server.bind_to_port(core.options.host, port)) {
        port = -1;
    }
    if (port > 0) {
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
