#pragma once
// Turns a value sampled once per cycle into confirmed edge reports, so that a
// cyclic owner acts once on a change instead of on every cycle.
//
// Ownership and threading: a detector is a plain value owned by the one
// thread that samples it (usually a real-time cycle); it takes no lock and
// never allocates, except that a std::string sample is copied into `last`.
#include <string>

namespace rc::control {

// Strict less-than; text counts by length only, so a longer text is a rise
// and two texts of equal length are equal whatever their characters.
template <class T>
struct defaultCmpFun {
    bool operator()(const T& a, const T& b) const { return a < b; }
};

template <>
struct defaultCmpFun<std::string> {
    bool operator()(const std::string& a, const std::string& b) const { return a.size() < b.size(); }
};

template <class T, class Cmp = defaultCmpFun<T>>
class EdgeTrigger {
public:
    enum Mode : int {
        kNone = 0,
        kRising = 1,
        kFalling = 2,
        kBoth = 3,
    };
    enum Edge : int {
        kNoEdge = 0,
        kRise = 1,
        kFall = 2,
    };

    // A new detector reports nothing until its owner sets the mode; the owner
    // primes it with one sample whose result it ignores, so that `last` holds
    // a real value before the first report matters.
    int mode = kNone;
    T last{};
    unsigned int rise_count = 0;
    unsigned int fall_count = 0;
    unsigned int rise_confirmations = 1;
    unsigned int fall_confirmations = 1;

    // 0 no edge, 1 confirmed rise, 2 confirmed fall. A rise is confirmed once
    // the samples stayed above `last` that many times in a row (they need not
    // equal each other); a sample equal to `last`, or a move in a direction
    // whose bit is clear, is absorbed: `last` follows it and both counts
    // restart.
    int operator()(const T& v) {
        Cmp less;
        if ((mode & kRising) != 0 && less(last, v)) {
            ++rise_count;
            fall_count = 0;
            if (rise_count < rise_confirmations) return kNoEdge;
            last = v;
            rise_count = 0;
            return kRise;
        }
        if ((mode & kFalling) != 0 && less(v, last)) {
            ++fall_count;
            rise_count = 0;
            if (fall_count < fall_confirmations) return kNoEdge;
            last = v;
            fall_count = 0;
            return kFall;
        }
        last = v;
        rise_count = 0;
        fall_count = 0;
        return kNoEdge;
    }
};

}  // namespace rc::control
