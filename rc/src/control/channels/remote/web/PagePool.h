#pragma once
// What the page connections of every browser server of the process hold
// together (the two browser ports and the app's), weighed against one
// web::PageBudget: peers that never read, spread over the three ports,
// would otherwise hold a budget on each, three times what the controller
// sets aside for pages.
//
// Each server's thread hands in the holdings of its connections after
// every event it handles and gets back those of its own to close; the rule
// is PageBudget::toClose over the connections of all servers, the latest
// holdings each server handed in. A connection chosen on another server is
// closed by that server's own thread (a connection is touched only there):
// its wake asks it to hand in its holdings again, which chooses the same
// connection while nothing has changed. Until then the chosen connection
// counts as closing: it is not chosen again and still holds what it holds,
// so what the process holds passes the budget by no more than what the
// connections chosen for other servers hold until those have run.
//
// A large reply is given room before it is made (reserve): it is built
// whole, copied into its frame and then held until its socket takes it,
// outside every connection's record until it has been handed to one. What
// is reserved counts in every weighing until it is given back (the reply
// then counts as its connection's); connections holding as much as the
// reply would or more are chosen to close for it, those of any server,
// woken as above.
//
// Threads: every member may be called from any thread (one mutex); a wake
// is called with that mutex held and must only post to its server's loop.
// Allocation: the members' records and the list of all holdings grow to
// their largest and keep their room; nothing else unless something is to
// be closed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "control/channels/remote/web/PageBudget.h"

namespace rc::control::web {

class PagePool {
public:
    using Wake = std::function<void()>;

    explicit PagePool(std::size_t budget = PageBudget::kBudgetBytes);

    // The pool all page servers of the process share.
    static PagePool& process();

    // A server joins with the wake that makes its thread weigh its
    // connections again; the member's number, never 0.
    std::uint64_t join(Wake wake);
    // Its holdings no longer count and it is woken no more (once this
    // returns); a number not joined is ignored.
    void leave(std::uint64_t member);

    // The member's connections as they are now; the indices into `holdings`
    // of those it is to close. A member not joined weighs its own alone.
    std::vector<std::size_t> weigh(std::uint64_t member, const std::vector<PageHolding>& holdings);

    // Room for a reply of `bytes` while it is made, of which its connection
    // then holds `held` (PageBudget::roomFor over the connections of all
    // servers; those it chooses are closed by their servers), kept until it
    // is given back; false, and nothing reserved, when it does not fit now.
    bool reserve(std::size_t bytes, std::size_t held);
    void giveBack(std::size_t bytes);
    std::size_t reserved();

    // Room reserved and given back when it ends.
    class Room {
    public:
        Room(PagePool& pool, std::size_t bytes, std::size_t held)
            : pool_(pool), bytes_(pool.reserve(bytes, held) ? bytes : 0) {}
        ~Room() {
            if (bytes_ > 0) pool_.giveBack(bytes_);
        }
        Room(const Room&) = delete;
        Room& operator=(const Room&) = delete;
        explicit operator bool() const { return bytes_ > 0; }

    private:
        PagePool& pool_;
        const std::size_t bytes_;
    };

private:
    struct Member {
        std::uint64_t id = 0;
        Wake wake;
        std::vector<PageHolding> holdings;
        // Woken to close one of its own and not heard from since.
        bool woken = false;
        // Connections chosen for a reply's room since it last weighed: it
        // closes as many of its largest then (the room is not asked for
        // again, so the rule alone would not choose them once more).
        std::size_t evictions = 0;
    };

    const std::size_t budget_;
    std::mutex mutex_;
    std::vector<Member> members_;
    std::uint64_t next_ = 1;
    // All holdings, the member (its index) each is of, and where each
    // member's begin among them.
    std::vector<PageHolding> all_;
    std::vector<std::size_t> owners_;
    std::vector<std::size_t> firsts_;
    std::size_t reserved_ = 0;

    // all_, owners_ and firsts_ of the members' latest holdings.
    void gatherAll();
    // Marks the connection all_[i] closing and wakes its server (that of
    // another member than the weighing one, or any for a reply's room).
    void markChosen(std::size_t i);
    // The largest open connection of `holdings` that draws something and is
    // not closing, or holdings.size().
    static std::size_t largestOpen(const std::vector<PageHolding>& holdings);
};

}  // namespace rc::control::web
