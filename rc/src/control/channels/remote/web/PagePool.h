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

private:
    struct Member {
        std::uint64_t id = 0;
        Wake wake;
        std::vector<PageHolding> holdings;
        // Woken to close one of its own and not heard from since.
        bool woken = false;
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
};

}  // namespace rc::control::web
