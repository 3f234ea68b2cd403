/*
 * Runs sync(2), or the hook held in g_flush; one load serves both the null check and the call.
 */
#include "control/base/FileSystemSync.h"

#include <unistd.h>

#include <atomic>

namespace rc::control {

namespace {

std::atomic<void (*)()> g_flush{nullptr};

}  // namespace

void syncFileSystems() {
    if (void (*flush)() = g_flush.load(std::memory_order_acquire)) {
        flush();
        return;
    }
    ::sync();
}

void setFileSystemSyncForTest(void (*flush)()) { g_flush.store(flush, std::memory_order_release); }

}  // namespace rc::control
