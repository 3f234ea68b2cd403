#include "control/channels/remote/web/PagePool.h"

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
        members_.erase(it);
        return;
    }
}

std::vector<std::size_t> PagePool::weigh(std::uint64_t member, const std::vector<PageHolding>& holdings) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t self = members_.size();
    for (std::size_t m = 0; m < members_.size(); ++m) {
        if (members_[m].id == member) self = m;
    }
    if (self == members_.size()) return PageBudget::toClose(holdings, budget_);
    members_[self].holdings.assign(holdings.begin(), holdings.end());
    members_[self].woken = false;
    all_.clear();
    owners_.clear();
    firsts_.clear();
    for (std::size_t m = 0; m < members_.size(); ++m) {
        firsts_.push_back(all_.size());
        all_.insert(all_.end(), members_[m].holdings.begin(), members_[m].holdings.end());
        owners_.insert(owners_.end(), members_[m].holdings.size(), m);
    }
    std::vector<std::size_t> own;
    for (const std::size_t i : PageBudget::toClose(all_, budget_)) {
        Member& owner = members_[owners_[i]];
        if (owners_[i] == self) {
            // As the rule took it: closing, its buffers being read and its
            // queued frames gone.
            PageHolding& closing = owner.holdings[i - firsts_[self]];
            closing = PageBudget::leftByClose(closing);
            own.push_back(i - firsts_[self]);
            continue;
        }
        // Closing from now on, as far as the next weighing is concerned: it
        // still holds what it holds until its own server has closed it.
        owner.holdings[i - firsts_[owners_[i]]].open = false;
        if (!owner.woken) {
            owner.woken = true;
            if (owner.wake) owner.wake();
        }
    }
    return own;
}

}  // namespace rc::control::web
