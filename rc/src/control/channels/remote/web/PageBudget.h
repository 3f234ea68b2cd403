#pragma once
// What page connections may hold together (those of every browser server
// of the process: web::PagePool): the buffers of the messages they are
// reading and the replies waiting unsent for them. Beyond its first
// kFreeBytes, every byte a connection holds is drawn from one budget of
// kBudgetBytes; when the connections together pass it, the one holding the
// most is closed (its buffers being read are dropped at once, and so are
// its unsent replies but those its socket is writing, which go when its
// socket does), then the next, until the rest fit. An ordinary page holds
// a few KiB at a time and never meets the budget; 31 peers on one port
// each stopped inside a message of the largest size (16 MiB) would
// otherwise hold about 496 MiB, and 32 peers that never read their replies
// about 256 MiB.
//
// A pure rule over value records: web::PagePool weighs the records each
// server's thread gathers of its connections after every event it handles.
// No allocation unless something is to be closed.
#include <cstddef>
#include <vector>

namespace rc::control::web {

// One connection as the budget sees it.
struct PageHolding {
    // The room of the buffers of messages being read (what their headers
    // reserved and what their bytes grew them to).
    std::size_t reading = 0;
    // The bytes of frames going out (replies above all), queued or being
    // written and not yet taken by the socket.
    std::size_t unsent = 0;
    // Closing already: it still holds what it holds until it ends, and is
    // never chosen again.
    bool open = true;
    // Of `unsent`, the bytes of frames still queued, not yet handed to the
    // socket: a close drops them at once, while those its socket is writing
    // stay until it goes.
    std::size_t queued = 0;
};

class PageBudget {
public:
    // Each connection's own share, never drawn from the budget: every
    // ordinary request and reply fits in it.
    static constexpr std::size_t kFreeBytes = std::size_t{64} << 10;
    static constexpr std::size_t kBudgetBytes = std::size_t{64} << 20;

    // What `holding` draws from the budget.
    static std::size_t drawn(const PageHolding& holding);

    // The connections to close, largest first, until what the rest draw
    // (those closed counting with what their close leaves: the unsent bytes
    // their sockets are writing, as if they stayed until the socket goes) is
    // within `budget`; only open connections that draw something are
    // chosen, the earliest of equals first. Indices into `holdings`.
    static std::vector<std::size_t> toClose(const std::vector<PageHolding>& holdings,
                                            std::size_t budget = kBudgetBytes);

    // What `holding` still holds once it is closed.
    static PageHolding leftByClose(const PageHolding& holding);

    // Room for a reply about to be made: `bytes` while it is made and
    // handed over, of which a connection then holds `held`.
    struct ReplyRoom {
        // Those to close for it: the open connections that draw something
        // and hold at least `held`, largest first, until once they have
        // gone (what their sockets are writing too) the rest and `bytes`
        // would fit.
        std::vector<std::size_t> toClose;
        // Whether `bytes` fit now beside what the rest and what those
        // closed leave hold.
        bool fits = false;
    };
    static ReplyRoom roomFor(const std::vector<PageHolding>& holdings, std::size_t bytes, std::size_t held,
                             std::size_t budget = kBudgetBytes);
};

}  // namespace rc::control::web
