/*
 * Start-up and exit helpers for a program's main, which print uncaught exceptions to stderr and
 * flush it at once.
 */
#include "rtt/OsMain.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace RTT {
namespace os {

int __os_init(int, char**) {
    // Names the calling thread, so this must run on the main thread.
    pthread_setname_np(pthread_self(), "main");
    return 0;
}

int __os_checkException(int argc, char** argv) {
    // Starts after the program name; only an exact match counts.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--nocatch") == 0) return 0;
    }
    return 1;
}

void __os_printException(const char* prog, const std::exception& e) {
    std::fprintf(stderr, "%s: uncaught exception: %s\n", prog ? prog : "", e.what());
    std::fflush(stderr);
}

void __os_printFailure(const char* prog) {
    std::fprintf(stderr, "%s: uncaught exception of unknown type\n", prog ? prog : "");
    std::fflush(stderr);
}

void __os_exit() { std::fflush(nullptr); }

}  // namespace os
}  // namespace RTT
