/*
 * Greedy selection over value records, with no state kept between calls. Both selections add up
 * what the connections draw, then rescan the list for the largest open one until the sum fits, so
 * the cost grows with connections times closures. They differ in the credit given for a close:
 * toClose counts only what goes at once, while roomFor picks as if the whole draw went and then
 * judges the fit by what goes at once.
 */
#include "control/channels/remote/web/PageBudget.h"

#include <algorithm>

namespace rc::control::web {

std::size_t PageBudget::drawn(const PageHolding& holding) {
    const std::size_t held = holding.reading + holding.unsent;
    // Compared before subtracting, since the sizes are unsigned: 100 KiB held draws 36 KiB, 64 KiB
    // or less draws 0.
    return held > kFreeBytes ? held - kFreeBytes : 0;
}

PageHolding PageBudget::leftByClose(const PageHolding& holding) {
    PageHolding left = holding;
    left.open = false;
    left.reading = 0;
    // Must run before queued is cleared; the min keeps a queued count above unsent from wrapping.
    // With 300 KiB unsent, 200 of them queued, 100 KiB stay.
    left.unsent -= std::min(holding.queued, holding.unsent);
    left.queued = 0;
    return left;
}

std::vector<std::size_t> PageBudget::toClose(const std::vector<PageHolding>& holdings, std::size_t budget) {
    std::size_t total = 0;
    for (const PageHolding& holding : holdings) total += drawn(holding);
    std::vector<std::size_t> chosen;
    if (total <= budget) return chosen;
    std::vector<bool> closing(holdings.size(), false);
    while (total > budget) {
        std::size_t largest = holdings.size();
        for (std::size_t i = 0; i < holdings.size(); ++i) {
            if (!holdings[i].open || closing[i] || drawn(holdings[i]) == 0) continue;
            if (largest == holdings.size() ||
                holdings[i].reading + holdings[i].unsent > holdings[largest].reading + holdings[largest].unsent) {
                largest = i;
            }
        }
        // Nothing eligible is left, so the result may still leave the total above the budget.
        if (largest == holdings.size()) break;
        closing[largest] = true;
        chosen.push_back(largest);
        // A connection whose bytes are all being written may lower the total by 0; it is marked
        // closing all the same, so the loop moves on and ends.
        total -= drawn(holdings[largest]) - drawn(leftByClose(holdings[largest]));
    }
    return chosen;
}

PageBudget::ReplyRoom PageBudget::roomFor(const std::vector<PageHolding>& holdings, std::size_t bytes, std::size_t held,
                                          std::size_t budget) {
    ReplyRoom room;
    // Refused before anything is chosen: no close could make such a reply fit.
    if (bytes > budget) return room;
    std::size_t total = 0;
    for (const PageHolding& holding : holdings) total += drawn(holding);
    // What the chosen draw, and what their close gives back at once.
    std::size_t freed = 0;
    std::size_t freedNow = 0;
    std::vector<bool> closing(holdings.size(), false);
    while (total - freed + bytes > budget) {
        std::size_t largest = holdings.size();
        for (std::size_t i = 0; i < holdings.size(); ++i) {
            if (!holdings[i].open || closing[i] || drawn(holdings[i]) == 0 ||
                holdings[i].reading + holdings[i].unsent < held) {
                continue;
            }
            if (largest == holdings.size() ||
                holdings[i].reading + holdings[i].unsent > holdings[largest].reading + holdings[largest].unsent) {
                largest = i;
            }
        }
        // fits stays false here, yet toClose keeps those chosen so far.
        if (largest == holdings.size()) return room;
        closing[largest] = true;
        room.toClose.push_back(largest);
        freed += drawn(holdings[largest]);
        freedNow += drawn(holdings[largest]) - drawn(leftByClose(holdings[largest]));
    }
    // With a budget of 64 MiB, 60 drawn and a reply of 10, closing one that draws 20, all being
    // written, ends the loop (60 - 20 + 10), but 70 are still held now, so fits is false.
    room.fits = total - freedNow + bytes <= budget;
    return room;
}

}  // namespace rc::control::web
