/*
 * Keeps each server's latest holdings under one mutex and applies the PageBudget rules to all of
 * them joined in one list. weigh replaces the caller's record, returns the caller's own
 * connections to close and wakes the owners of the others; reserve chooses across all servers and
 * wakes each owner. A woken server learns what to close only from its next weigh, where the
 * evictions counted by reserve are settled as well. Reserved bytes shrink the budget of both paths
 * until giveBack.
 */
#include "control/channels/remote/web/PagePool.h"

#include <algorithm>
#include <utility>

namespace rc::control::web {

PagePool::PagePool(std::size_t budget) : budget_(budget) {}

PagePool& PagePool::process() {
    static PagePool pool;
    return pool;
}

std::uint64_t PagePool::join(Wake wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    Member member;
    member.id = next_++;
    member.wake = std::move(wake);
    members_.push_back(std::move(member));
    return members_.back().id;
}

void PagePool::leave(std::uint64_t member) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->id != member) continue;
        // Later members move down one index; that is harmless because owners_ and firsts_ are
        // rebuilt by gatherAll before each use.
        members_.erase(it);
        return;
    }
}

// Expects mutex_ held. Members with 2, 0 and 3 holdings give firsts_ 0, 2, 2 and owners_ 0, 0, 2,
// 2, 2, so index 3 of all_ is holding 3 - 2 = 1 of member 2.
void PagePool::gatherAll() {
    all_.clear();
    owners_.clear();
    firsts_.clear();
    for (std::size_t m = 0; m < members_.size(); ++m) {
        firsts_.push_back(all_.size());
        all_.insert(all_.end(), members_[m].holdings.begin(), members_[m].holdings.end());
        owners_.insert(owners_.end(), members_[m].holdings.size(), m);
    }
}

void PagePool::markChosen(std::size_t i) {
    Member& owner = members_[owners_[i]];
    // Closing from now on, as far as the next weighing is concerned: it
    // still holds what it holds until its own server has closed it.
    owner.holdings[i - firsts_[owners_[i]]].open = false;
    // One wake is enough for several choices: the flag is cleared only when the owner weighs
    // again, and that weighing covers them all.
    if (owner.woken) return;
    owner.woken = true;
    if (owner.wake) owner.wake();
}

std::vector<std::size_t> PagePool::weigh(std::uint64_t member, const std::vector<PageHolding>& holdings) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped so that the unsigned difference cannot wrap; at 0, every byte drawn is over the
    // budget.
    const std::size_t room = budget_ - std::min(reserved_, budget_);
    std::size_t self = members_.size();
    for (std::size_t m = 0; m < members_.size(); ++m) {
        if (members_[m].id == member) self = m;
    }
    if (self == members_.size()) return PageBudget::toClose(holdings, room);
    // Overwrites the closing marks set by markChosen with the caller's own view, so a connection
    // chosen earlier can be chosen again here and returned to the server that can close it.
    members_[self].holdings.assign(holdings.begin(), holdings.end());
    members_[self].woken = false;
    gatherAll();
    std::vector<std::size_t> own;
    for (const std::size_t i : PageBudget::toClose(all_, room)) {
        if (owners_[i] == self) {
            // As the rule took it: closing, its buffers being read and its
            // queued frames gone.
            PageHolding& closing = members_[self].holdings[i - firsts_[self]];
            closing = PageBudget::leftByClose(closing);
            own.push_back(i - firsts_[self]);
            continue;
        }
        markChosen(i);
    }
    // Those the rule chose again count among them.
    std::vector<PageHolding>& mine = members_[self].holdings;
    // With 2 evictions owed and 1 connection already chosen by the rule, one more is closed, the
    // largest still open.
    members_[self].evictions -= std::min(members_[self].evictions, own.size());
    for (; members_[self].evictions > 0; --members_[self].evictions) {
        const std::size_t largest = largestOpen(mine);
        if (largest == mine.size()) {
            // Nothing left to close: the rest of the debt is dropped, so it does not fall on
            // connections that grow later.
            members_[self].evictions = 0;
            break;
        }
        mine[largest] = PageBudget::leftByClose(mine[largest]);
        own.push_back(largest);
    }
    return own;
}

std::size_t PagePool::largestOpen(const std::vector<PageHolding>& holdings) {
    std::size_t largest = holdings.size();
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        if (!holdings[i].open || PageBudget::drawn(holdings[i]) == 0) continue;
        if (largest == holdings.size() ||
            holdings[i].reading + holdings[i].unsent > holdings[largest].reading + holdings[largest].unsent) {
            largest = i;
        }
    }
    return largest;
}

bool PagePool::reserve(std::size_t bytes, std::size_t held) {
    std::lock_guard<std::mutex> lock(mutex_);
    gatherAll();
    // Earlier reservations are taken off the budget first, so replies being made at the same time
    // cannot claim the same room.
    const PageBudget::ReplyRoom room = PageBudget::roomFor(all_, bytes, held, budget_ - std::min(reserved_, budget_));
    for (const std::size_t i : room.toClose) {
        // Counted beside the mark because the owner's next weigh replaces the mark; the count is
        // what still makes it close one.
        ++members_[owners_[i]].evictions;
        markChosen(i);
    }
    // The chosen connections stay marked and their servers woken even when the reply is refused.
    if (!room.fits) return false;
    reserved_ += bytes;
    return true;
}

void PagePool::giveBack(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Giving back more than is reserved stops at 0 instead of wrapping to a huge reservation.
    reserved_ -= std::min(bytes, reserved_);
}

std::size_t PagePool::reserved() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reserved_;
}

}  // namespace rc::control::web
