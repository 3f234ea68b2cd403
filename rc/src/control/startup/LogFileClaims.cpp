#include "control/startup/LogFileClaims.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

namespace rc::control {
namespace {

struct ClaimTable {
    std::mutex mutex;
    std::set<std::string> packing;
    std::map<std::string, int> writing;
};

ClaimTable& claimTable() {
    // never destroyed: detached packing threads may outlive static destruction
    static ClaimTable* const all = new ClaimTable;
    return *all;
}

}  // namespace

bool LogFileClaims::claimForPacking(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0) return false;
    return c.packing.insert(path).second;
}

void LogFileClaims::releasePacking(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.packing.erase(path);
}

bool LogFileClaims::beingPacked(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.packing.count(path) != 0;
}

void LogFileClaims::holdForWriting(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.writing[path];
}

void LogFileClaims::releaseWriting(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto it = c.writing.find(path);
    if (it != c.writing.end() && --it->second <= 0) c.writing.erase(it);
}

bool LogFileClaims::removeUnlessWritten(const std::string& path) {
    ClaimTable& c = claimTable();
    // The removal under the lock: a writer's hold comes either before it
    // (the file stays) or after it (the writer opens a new file).
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace rc::control
