#pragma once
// How many large folder listings the process builds at once. Any station may
// ask for a listing (the RPC service, the page, the script library; none
// needs a login), and a listing of a folder of 100 000 files takes some
// 27 MiB of heap between its entries, its JSON and what a caller makes of
// it: 56 peers asking at once would hold 1.5 GiB. A listing builds its
// first kSmallEntries entries freely; to read on it takes one of
// kLargeAtOnce turns, waiting at most kWait for one to come free, and
// keeps it until the calling thread's outermost Scope ends, so that what
// the caller builds from the listing (a parsed document, a result map) is
// inside the turn too.
//
// Sizes: sound clients list program folders and the log folder, of tens
// to hundreds of files, so their listings never wait. Four large listings at once are some
// 110 MiB; a connection waiting for a turn holds at most kSmallEntries
// entries (some 1 MiB at most).
//
// Threads: any; a Scope belongs to the thread that opened it (scopes nest,
// the outermost holds the turn). No allocation.
#include <chrono>

namespace rc::control {

class ListingGate {
public:
    static constexpr int kSmallEntries = 4096;
    static constexpr int kLargeAtOnce = 4;
    static constexpr std::chrono::seconds kWait{30};
    // Said by a listing refused because no turn came free in time.
    static constexpr const char* kBusy = "too many large folder listings at once, try again later";

    ListingGate() = delete;

    // The span of one listing and what its caller builds from it.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Called by a listing that is about to pass kSmallEntries entries,
    // inside a Scope: true once the thread holds a turn (at once when it
    // holds one already), false when none came free within kWait.
    static bool enterLarge();

    // Turns held now, for tests.
    static int heldTurns();
};

}  // namespace rc::control
