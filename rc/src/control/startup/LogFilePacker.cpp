#include "control/startup/LogFilePacker.h"

#include <unistd.h>

#include <thread>

#include "control/base/StringShellHelpers.h"
#include "control/base/LogFileClaims.h"

namespace rc::control {
namespace {

// A packing (or pair check) as an archiver run: the process's end or the
// caller's stop ends it.
class Running {
public:
    explicit Running(const PackOptions& options) : options_(options) {}
    bool stopped() const { return run_.ended() || (options_.stop && options_.stop()); }

private:
    const PackOptions& options_;
    const ArchiverRun run_;
};

}  // namespace

bool packLogFile(const std::string& path, const PackOptions& options) {
    const Running running(options);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    if (::access(path.c_str(), F_OK) != 0) return false;
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    const std::string archive = path + ".tar.gz";
    // it may hold lines the file no longer does
    if (::access(archive.c_str(), F_OK) == 0) return false;
    // ended before its tar would start (the process's end came after the
    // packing was begun, before its thread got here)
    if (running.stopped()) return false;
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    // "--": a name that begins with '-' is still a file name
    const int status =
        runProgramWithin({options.program, "-zcf", archive, "-C", folder, "--", name}, options.timeLimit,
                         [&running] { return running.stopped(); });
    if (status != 0) {
        ::unlink(archive.c_str());
        return false;
    }
    if (options.archived) options.archived();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A reader copying the file (the cloud link's log upload) took it while
    // it was there: it goes once the copy is made, within the packing's time.
    while (LogFileClaims::beingRead(path) && std::chrono::steady_clock::now() < deadline && !running.stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (LogFileClaims::removeUnlessWritten(path)) return true;
    // Kept (a writer or a reader still holds it): one place for its lines.
    // Gone (pruned meanwhile): the archive is all that is left of it.
    if (::access(path.c_str(), F_OK) == 0) ::unlink(archive.c_str());
    return false;
}

ArchivePair settleArchivePair(const std::string& path, const PackOptions& options) {
    const std::string archive = path + ".tar.gz";
    if (::access(archive.c_str(), F_OK) != 0 || ::access(path.c_str(), F_OK) != 0) return ArchivePair::None;
    if (!LogFileClaims::claimForPacking(path)) return ArchivePair::None;
    // gzip's test reads the whole stream to its check sum and length; the
    // comparison then takes every member's bytes in order. The names go as
    // the script's arguments, never into its text.
    constexpr int kNotWhole = 3;
    const Running running(options);
    if (running.stopped()) {
        LogFileClaims::releasePacking(path);
        return ArchivePair::None;
    }
    const int status = runProgramWithin(
        {"/bin/sh", "-c", "gzip -t -- \"$1\" 2>/dev/null || exit 3; tar -xzOf \"$1\" 2>/dev/null | cmp -s - \"$2\"",
         "sh", archive, path},
        options.timeLimit, [&running] { return running.stopped(); });
    ArchivePair settled = ArchivePair::BothKept;
    if (exitCodeOf(status) == 0) {
        if (LogFileClaims::removeUnlessWritten(path)) settled = ArchivePair::FileRemoved;
    } else if (exitCodeOf(status) == kNotWhole) {
        // Under the packing claim no copy holds the archive.
        if (::unlink(archive.c_str()) == 0) settled = ArchivePair::ArchiveRemoved;
    }
    LogFileClaims::releasePacking(path);
    return settled;
}

}  // namespace rc::control
