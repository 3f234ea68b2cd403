// What fork() leaves a replay to time. After it, the parent's and the
// copy's private pages are shared copy-on-write, and the copy's page tables
// map no page of a file until it is touched again. So the first write to
// each page faults (in either process, and in the copy it copies the page)
// and the first touch of each file page faults in the copy. The controller
// never forks (it starts its helpers with posix_spawn, which shares the
// address space), and its cycles run on pages that are their own and mapped
// since they first ran. The benchmark's replays would otherwise time the
// forks: the planning step writes its way round its set-point ring (about
// 128 pages) two pages a period, and in a copy the tick that follows each
// step that copied them takes 2 to 3 us more, through the first second of
// a run.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CycleBench.h"

namespace rc::control::bench {

namespace {

// Pages mincore() looks at in one call (16 MiB of 4 KiB pages).
constexpr std::size_t kChunkPages = 4096;

// Populates with `advice` every page of [begin, end) that is resident.
void populateResident(unsigned long begin, unsigned long end, int advice) {
    static unsigned char resident[kChunkPages];
    const auto page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    for (unsigned long at = begin; at < end;) {
        const unsigned long pages = std::min<unsigned long>((end - at) / page, kChunkPages);
        // Special mappings ([vvar], [vsyscall]) refuse: nothing of theirs is ours.
        if (pages == 0 || mincore(reinterpret_cast<void*>(at), pages * page, resident) != 0) return;
        for (unsigned long k = 0; k < pages;) {
            if ((resident[k] & 1) == 0) {
                ++k;
                continue;
            }
            unsigned long run = k;
            while (run < pages && (resident[run] & 1) != 0) ++run;
            // A kernel without the advice refuses it: the run then keeps the faults.
            madvise(reinterpret_cast<void*>(at + k * page), (run - k) * page, advice);
            k = run;
        }
        at += pages * page;
    }
}

}  // namespace

void ownResidentPages() {
    // A mapping larger than the machine's memory is a reservation, not data
    // (the address sanitizer's shadow: terabytes, whose walk takes seconds).
    const auto memory = static_cast<unsigned long>(sysconf(_SC_PHYS_PAGES)) *
                        static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[512];
    bool lineStart = true;
    while (std::fgets(line, sizeof line, maps)) {
        // The rest of a line longer than the buffer (a long file name) is
        // not the start of a mapping.
        const bool start = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        if (!start) continue;
        unsigned long begin = 0, end = 0;
        char mode[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, mode) != 3 || mode[3] != 'p' || mode[0] != 'r' ||
            end - begin > memory)
            continue;
        // A write that changes no byte makes a shared page the process's
        // own; a read maps a file page again.
        populateResident(begin, end, mode[1] == 'w' ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
    }
    std::fclose(maps);
}

}  // namespace rc::control::bench
