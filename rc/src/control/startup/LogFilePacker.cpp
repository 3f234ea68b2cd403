#include "control/startup/LogFilePacker.h"

#include <unistd.h>

#include <thread>

#include "control/base/StringShellHelpers.h"
#include "control/base/LogFileClaims.h"

namespace rc::control {

bool packLogFile(const std::string& path, const PackOptions& options) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    if (::access(path.c_str(), F_OK) != 0) return false;
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    const std::string archive = path + ".tar.gz";
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    // "--": a name that begins with '-' is still a file name
    const int status =
        runProgramWithin({options.program, "-zcf", archive, "-C", folder, "--", name}, options.timeLimit, options.stop);
    if (status != 0) {
        ::unlink(archive.c_str());
        return false;
    }
    if (options.archived) options.archived();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A reader copying the file (the cloud link's log upload) took it while
    // it was there: it goes once the copy is made, within the packing's time.
    while (LogFileClaims::beingRead(path) && std::chrono::steady_clock::now() < deadline &&
           !(options.stop && options.stop()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (LogFileClaims::removeUnlessWritten(path)) return true;
    // Kept (a writer or a reader still holds it): one place for its lines.
    // Gone (pruned meanwhile): the archive is all that is left of it.
    if (::access(path.c_str(), F_OK) == 0) ::unlink(archive.c_str());
    return false;
}

}  // namespace rc::control
