/*
 * Provides string.find, match, gmatch and gsub with a matcher that backtracks over fixed arrays,
 * without native recursion, and calls a stop check as work adds up. Each library function reads
 * its arguments, builds one Matcher and calls run at one start offset after another. run walks the
 * pattern, records a Choice wherever a quantifier leaves another way to go on, and asks backtrack
 * for the newest one when an item fails. After a successful run, pushCapture and pushCaptures read
 * the captures, which hold until the next run resets them. install puts the functions into the
 * string table, and they reach the check through their first upvalue.
 */
#include "control/compiler/LuaPattern.h"

#include <lua.hpp>

#include <cctype>
#include <cstring>

namespace rc {
namespace compiler {

namespace {

constexpr char kEscape = '%';
// The characters that make a pattern more than a plain text for find.
constexpr const char kSpecials[] = "^$*+?.([%-";

// A capture's length while it is open, and the length of a position capture.
constexpr std::ptrdiff_t kOpen = -1;
constexpr std::ptrdiff_t kPosition = -2;

// A length of zero or more means a closed capture; the two special lengths are negative so that
// they cannot be mistaken for one.
struct Capture {
    std::size_t start = 0;
    std::ptrdiff_t length = kOpen;
};

// An upper-case class letter inverts the result: 'D' against '5' finds a digit and returns false.
// The default case returns before that inversion, so an escaped sign matches just itself. Callers
// pass c as an unsigned char value, which the ctype functions require.
bool classMatches(int c, int cls) {
    bool in;
    switch (std::tolower(cls)) {
        case 'a': in = std::isalpha(c) != 0; break;
        case 'c': in = std::iscntrl(c) != 0; break;
        case 'd': in = std::isdigit(c) != 0; break;
        case 'g': in = std::isgraph(c) != 0; break;
        case 'l': in = std::islower(c) != 0; break;
        case 'p': in = std::ispunct(c) != 0; break;
        case 's': in = std::isspace(c) != 0; break;
        case 'u': in = std::isupper(c) != 0; break;
        case 'w': in = std::isalnum(c) != 0; break;
        case 'x': in = std::isxdigit(c) != 0; break;
        case 'z': in = c == 0; break;  // kept by Lua 5.3 for older scripts
        default: return cls == c;      // an escaped character stands for itself
    }
    return std::isupper(cls) ? !in : in;
}

// One call's match of one pattern against one subject. Offsets, not
// pointers, throughout: `send` and `pend` are the lengths.
class Matcher {
public:
    Matcher(lua_State* state, const char* subject, std::size_t subjectLength, const char* pattern,
            std::size_t patternLength, LuaPattern::StopCheck check)
        : L_(state), src_(subject), send_(subjectLength), pat_(pattern), pend_(patternLength), check_(check) {}

    // Matches the pattern from pattern offset `p` at subject offset `s`: the
    // end offset of the match (captures filled) or -1.
    std::ptrdiff_t run(std::size_t s, std::size_t p);

    // Pushes the captures of the last match (the whole match [s, e) when it
    // has none and `whole`); the number pushed.
    int pushCaptures(std::size_t s, std::size_t e, bool whole);
    // Pushes capture `index` (0-based), the whole match standing for
    // capture 0 when there are none.
    void pushCapture(int index, std::size_t s, std::size_t e);

    int level() const { return level_; }

    // Plain search of `needle` from offset `from`: its offset or -1.
    std::ptrdiff_t findPlain(std::size_t from, const char* needle, std::size_t length);

private:
    // Optional tries the item first and then goes without it. Greedy starts from the longest run
    // and gives back one repetition at a time; Lazy starts from none and takes one more each time.
    enum class Kind : unsigned char { Optional, Greedy, Lazy };
    // An open alternative: where to go on when what follows it fails.
    struct Choice {
        Kind kind;
        std::size_t s;      // Optional: the subject offset without the item; Greedy: the first repeated
                            // byte; Lazy: the offset after the repetitions so far
        std::size_t p;      // the item's start
        std::size_t ep;     // the item's end (its quantifier)
        std::size_t count;  // Greedy: repetitions of the attempt now running
        // backtrack undoes capture changes down to this height, which restores the captures as
        // they stood when the choice was made.
        int trail;          // the trail's height when it was made
    };
    // A capture change on the current path, undone when it is backtracked.
    struct Undo {
        bool opened;  // true: capture `index` was opened; false: it was closed
        int index;
    };

    void step(std::size_t amount = 1) {
        // The count carries on from one run to the next, so many short attempts over a long
        // subject still reach the check. Bulk work passes a larger amount.
        steps_ += amount;
        if (steps_ >= LuaPattern::kStopCheckSteps) {
            steps_ = 0;
            if (check_ != nullptr) check_(L_);
        }
    }
    // One more nested level (a choice or a capture change on the path).
    void deeper() {
        // One limit covers the sum of both stacks, so neither array can overflow whichever of them
        // grows. It has to be called before each push to choice_ or undo_.
        if (choices_ + trail_ + 1 >= LuaPattern::kMaxDepth) luaL_error(L_, "pattern too complex");
    }
    std::size_t itemEnd(std::size_t p) const;
    bool setMatches(int c, std::size_t p, std::size_t close) const;
    bool single(std::size_t s, std::size_t p, std::size_t ep) const;
    void openCapture(std::size_t s, std::ptrdiff_t length);
    void closeCapture(std::size_t s);
    int captureIndex(int digit) const;
    void undoTo(int height);
    // Backtracks to the newest open alternative: true with s and p set to
    // where it goes on, false when none is left.
    bool backtrack(std::size_t& s, std::size_t& p);

    lua_State* L_;
    const char* src_;
    std::size_t send_;
    const char* pat_;
    std::size_t pend_;
    LuaPattern::StopCheck check_;
    unsigned steps_ = 0;
    int level_ = 0;
    Capture captures_[LuaPattern::kMaxCaptures];
    int choices_ = 0;
    int trail_ = 0;
    // Both stacks lie inside the object, which the library functions keep as a local, so an error
    // raised in mid-match leaves no heap memory behind. Entries at or above choices_ and trail_
    // hold nothing valid.
    Choice choice_[LuaPattern::kMaxDepth];
    Undo undo_[LuaPattern::kMaxDepth];
};

// The offset after the single-character class starting at `p`.
std::size_t Matcher::itemEnd(std::size_t p) const {
    // Reads a character without a check, so p must be below pend_. For "[]a]+" from offset 0 the
    // first ']' is a member, the second closes the set, and the result is 4, the offset of '+'.
    const char first = pat_[p++];
    if (first == kEscape) {
        if (p >= pend_) luaL_error(L_, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (first != '[') return p;
    if (p < pend_ && pat_[p] == '^') ++p;
    // The first member is taken as it is, so a set may start with ']'.
    do {
        if (p >= pend_) luaL_error(L_, "malformed pattern (missing ']')");
        const char c = pat_[p++];
        // An escaped character is skipped whole, so "%]" does not close the set. When '%' is the
        // last byte, p reaches pend_ and the next round raises the missing ']' error.
        if (c == kEscape && p < pend_) ++p;
    } while (p >= pend_ || pat_[p] != ']');
    return p + 1;
}

// Whether c is in the set from '[' at `p` to its ']' at `close`.
bool Matcher::setMatches(int c, std::size_t p, std::size_t close) const {
    // Relies on itemEnd having found `close`, so the reads ahead stay within the pattern. `want`
    // is the answer for a member: true normally, false after '^'.
    bool want = true;
    if (pat_[p + 1] == '^') {
        want = false;
        ++p;
    }
    while (++p < close) {
        const auto here = static_cast<unsigned char>(pat_[p]);
        if (here == kEscape) {
            ++p;
            if (classMatches(c, static_cast<unsigned char>(pat_[p]))) return want;
        } else if (pat_[p + 1] == '-' && p + 2 < close) {
            // A range includes both ends and needs its upper end before `close`: in "[a-]" the '-'
            // stands last, so 'a' and '-' are two single members. A reversed range such as "z-a"
            // matches nothing.
            p += 2;
            if (here <= c && c <= static_cast<unsigned char>(pat_[p])) return want;
        } else if (here == c) {
            return want;
        }
    }
    return !want;
}

bool Matcher::single(std::size_t s, std::size_t p, std::size_t ep) const {
    // Failing at the subject's end is what stops the repetition loops in run and the Lazy case in
    // backtrack.
    if (s >= send_) return false;
    const int c = static_cast<unsigned char>(src_[s]);
    switch (pat_[p]) {
        case '.': return true;
        case kEscape: return classMatches(c, static_cast<unsigned char>(pat_[p + 1]));
        case '[': return setMatches(c, p, ep - 1);
        default: return static_cast<unsigned char>(pat_[p]) == c;
    }
}

void Matcher::openCapture(std::size_t s, std::ptrdiff_t length) {
    if (level_ >= LuaPattern::kMaxCaptures) luaL_error(L_, "too many captures");
    // The depth check comes before any change, so a capture is not opened without an undo record.
    deeper();
    captures_[level_].start = s;
    captures_[level_].length = length;
    undo_[trail_++] = Undo{true, level_};
    ++level_;
}

void Matcher::closeCapture(std::size_t s) {
    // The newest open capture is closed first: in "(a(b)c)" the first ')' closes capture 1, and
    // the second passes over it to capture 0. Position captures are passed over too, as they are
    // not open.
    int open = level_ - 1;
    while (open >= 0 && captures_[open].length != kOpen) --open;
    if (open < 0) luaL_error(L_, "invalid pattern capture");
    deeper();
    captures_[open].length = static_cast<std::ptrdiff_t>(s - captures_[open].start);
    undo_[trail_++] = Undo{false, open};
}

// The capture a back reference digit names (0-based), raising for one that
// is not there or still open.
int Matcher::captureIndex(int digit) const {
    // '1' gives index 0. '0' gives -1 and raises, since "%0" is no back reference in a pattern.
    const int index = digit - '1';
    if (index < 0 || index >= level_ || captures_[index].length == kOpen)
        luaL_error(L_, "invalid capture index %%%d", index + 1);
    return index;
}

void Matcher::undoTo(int height) {
    // Changes are undone newest first, so an opened capture is always the topmost one and lowering
    // level_ is enough to drop it. Undoing a close makes the capture open again, ready for a later
    // ')'.
    while (trail_ > height) {
        const Undo& u = undo_[--trail_];
        if (u.opened) {
            --level_;
        } else {
            captures_[u.index].length = kOpen;
        }
    }
}

bool Matcher::backtrack(std::size_t& s, std::size_t& p) {
    while (choices_ > 0) {
        step();
        Choice& c = choice_[choices_ - 1];
        undoTo(c.trail);
        switch (c.kind) {
            case Kind::Optional:
                s = c.s;
                p = c.ep + 1;
                // An optional item has one alternative, so its choice is used up. Greedy and Lazy
                // choices stay on the stack for further tries.
                --choices_;
                return true;
            case Kind::Greedy:
                if (c.count == 0) break;
                // With "a*ab" on "aab" the run first takes 2 and the second 'a' fails at offset 2.
                // Here count drops to 1, matching goes on at offset 1 and ends at 3. At count 0
                // nothing is left to give back and the choice is popped.
                --c.count;
                s = c.s + c.count;
                p = c.ep + 1;
                return true;
            case Kind::Lazy:
                // Tests one more repetition only when the rest has failed: "a-b" on "aab" tries
                // 'b' at offsets 0 and 1 before it matches at 2. An item that no longer matches
                // ends the choice.
                if (!single(c.s, c.p, c.ep)) break;
                ++c.s;
                s = c.s;
                p = c.ep + 1;
                return true;
        }
        --choices_;
    }
    return false;
}

std::ptrdiff_t Matcher::run(std::size_t s, std::size_t p) {
    // A start offset inherits no captures or choices from the one before it. steps_ is left alone
    // on purpose of the stop check's count.
    level_ = 0;
    choices_ = 0;
    trail_ = 0;
    for (;;) {
        step();
        // An open capture does not fail the match here; pushCapture raises "unfinished capture"
        // when it is read.
        if (p == pend_) return static_cast<std::ptrdiff_t>(s);
        bool failed = false;
        const char here = pat_[p];
        if (here == '(') {
            if (p + 1 < pend_ && pat_[p + 1] == ')') {
                openCapture(s, kPosition);
                p += 2;
            } else {
                openCapture(s, kOpen);
                p += 1;
            }
            continue;
        }
        if (here == ')') {
            closeCapture(s);
            p += 1;
            continue;
        }
        // '$' is an anchor only as the pattern's last character; elsewhere it goes to the last
        // branch and matches itself.
        if (here == '$' && p + 1 == pend_) {
            if (s == send_) {
                p += 1;
                continue;
            }
            failed = true;
        } else if (here == kEscape && p + 1 < pend_ && pat_[p + 1] == 'b') {
            // x and x + 1 are the two delimiters. "%b()" on "(a(b))c" from offset 0 counts the
            // depth 1, 2, 1, 0 and sets s to 6, just after the matching ')'.
            const std::size_t x = p + 2;
            if (x + 1 >= pend_) luaL_error(L_, "malformed pattern (missing arguments to '%%b')");
            if (s < send_ && src_[s] == pat_[x]) {
                const char open = pat_[x];
                const char close = pat_[x + 1];
                int depth = 1;
                std::size_t at = s;
                failed = true;
                while (++at < send_) {
                    step();
                    // The closing character is tested before the opening one, so with two equal
                    // delimiters the next occurrence ends the match.
                    if (src_[at] == close) {
                        if (--depth == 0) {
                            s = at + 1;
                            p += 4;
                            failed = false;
                            break;
                        }
                    } else if (src_[at] == open) {
                        ++depth;
                    }
                }
            } else {
                failed = true;
            }
        } else if (here == kEscape && p + 1 < pend_ && pat_[p + 1] == 'f') {
            const std::size_t set = p + 2;
            if (set >= pend_ || pat_[set] != '[') luaL_error(L_, "missing '[' after '%%f' in pattern");
            const std::size_t ep = itemEnd(set);
            // Outside the subject a zero byte is assumed on either side, so "%f[%w]" matches at
            // offset 0 before a letter. The frontier takes no characters: p moves on and s stays.
            const int before = s == 0 ? 0 : static_cast<unsigned char>(src_[s - 1]);
            const int after = s < send_ ? static_cast<unsigned char>(src_[s]) : 0;
            if (!setMatches(before, set, ep - 1) && setMatches(after, set, ep - 1)) {
                p = ep;
            } else {
                failed = true;
            }
        } else if (here == kEscape && p + 1 < pend_ && std::isdigit(static_cast<unsigned char>(pat_[p + 1]))) {
            const int index = captureIndex(static_cast<unsigned char>(pat_[p + 1]));
            const std::ptrdiff_t length = captures_[index].length;
            // A position capture holds no text: a reference to it never matches.
            if (length >= 0 && send_ - s >= static_cast<std::size_t>(length) &&
                std::memcmp(src_ + captures_[index].start, src_ + s, static_cast<std::size_t>(length)) == 0) {
                // A long comparison is charged one step per 64 bytes, so a 640-byte capture adds
                // 10. An empty capture matches without moving s.
                step(static_cast<std::size_t>(length) / 64);
                s += static_cast<std::size_t>(length);
                p += 2;
            } else {
                failed = true;
            }
        } else {
            const std::size_t ep = itemEnd(p);
            // The zero byte stands for no quantifier when the item ends the pattern; it equals
            // none of the characters tested below.
            const char quantifier = ep < pend_ ? pat_[ep] : '\0';
            if (!single(s, p, ep)) {
                if (quantifier == '*' || quantifier == '?' || quantifier == '-') {
                    // No choice is recorded, since zero repetitions are the only way past this
                    // item.
                    p = ep + 1;  // zero repetitions
                } else {
                    failed = true;
                }
            } else if (quantifier == '?') {
                deeper();
                choice_[choices_++] = Choice{Kind::Optional, s, p, ep, 0, trail_};
                s += 1;
                p = ep + 1;
            } else if (quantifier == '*' || quantifier == '+') {
                // For '+' the repetition at s has just matched and is left out of count, so it
                // cannot be given back. "a+" on "aa" starts with first = 1 and count = 1, and
                // backtracking stops at offset 1.
                const std::size_t first = quantifier == '+' ? s + 1 : s;
                std::size_t count = 0;
                while (single(first + count, p, ep)) {
                    step();
                    ++count;
                }
                deeper();
                choice_[choices_++] = Choice{Kind::Greedy, first, p, ep, count, trail_};
                s = first + count;
                p = ep + 1;
            } else if (quantifier == '-') {
                deeper();
                choice_[choices_++] = Choice{Kind::Lazy, s, p, ep, 0, trail_};
                // s stays where it is: the rest of the pattern is tried with no repetition first.
                p = ep + 1;
            } else {
                s += 1;
                p = ep;
            }
        }
        // After a successful backtrack s and p already point to the new path, so the loop simply
        // goes on.
        if (failed && !backtrack(s, p)) return -1;
    }
}

std::ptrdiff_t Matcher::findPlain(std::size_t from, const char* needle, std::size_t length) {
    // An empty needle is found at once; the code below reads needle[0] and computes length - 1.
    if (length == 0) return static_cast<std::ptrdiff_t>(from);
    // The first test keeps send_ - length from wrapping around in the second.
    if (length > send_ || from > send_ - length) return -1;
    const std::size_t last = send_ - length;  // the last offset it may start at
    std::size_t at = from;
    while (at <= last) {
        const void* hit = std::memchr(src_ + at, needle[0], last - at + 1);
        if (hit == nullptr) break;
        const auto found = static_cast<std::size_t>(static_cast<const char*>(hit) - src_);
        // Charges the bytes memchr passed over and those about to be compared, 64 to a step, plus
        // one for the hit, so frequent false hits also reach the stop check.
        step(1 + (found - at) / 64 + length / 64);
        // memchr has already matched the first byte, so the comparison starts at the second.
        if (std::memcmp(src_ + found + 1, needle + 1, length - 1) == 0) return static_cast<std::ptrdiff_t>(found);
        at = found + 1;
    }
    return -1;
}

void Matcher::pushCapture(int index, std::size_t s, std::size_t e) {
    if (index >= level_) {
        if (index != 0) luaL_error(L_, "invalid capture index %%%d", index + 1);
        lua_pushlstring(L_, src_ + s, e - s);
        return;
    }
    const Capture& c = captures_[index];
    if (c.length == kOpen) luaL_error(L_, "unfinished capture");
    if (c.length == kPosition) {
        // Offsets count from 0 and Lua positions from 1: "()" matched at offset 3 gives 4.
        lua_pushinteger(L_, static_cast<lua_Integer>(c.start) + 1);
    } else {
        lua_pushlstring(L_, src_ + c.start, static_cast<std::size_t>(c.length));
    }
}

int Matcher::pushCaptures(std::size_t s, std::size_t e, bool whole) {
    // find passes false for `whole`, as it returns the match's position itself; match, gmatch and
    // gsub's function call need a value even without captures.
    const int count = (level_ == 0 && whole) ? 1 : level_;
    luaL_checkstack(L_, count, "too many captures");
    for (int i = 0; i < count; ++i) pushCapture(i, s, e);
    return count;
}

// ---- the library functions ----

LuaPattern::StopCheck checkOf(lua_State* L) {
    // The upvalue index refers to the running C function, so this works only inside closures that
    // carry the check slot as their first upvalue.
    return *static_cast<LuaPattern::StopCheck*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// A start position as Lua reads one: negative counts from the end, and one
// before the start reads as 0.
lua_Integer relativePosition(lua_Integer position, std::size_t length) {
    if (position >= 0) return position;
    // Negating as unsigned is defined even for the smallest integer. With length 5, position -2
    // gives 4 and position -7 gives 0, which findOrMatch raises to 1.
    if (0u - static_cast<std::size_t>(position) > length) return 0;
    return static_cast<lua_Integer>(length) + position + 1;
}

bool hasSpecials(const char* pattern, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // strchr also finds the terminating zero of kSpecials, so a zero byte in the pattern has
        // to be ruled out first.
        if (pattern[i] != '\0' && std::strchr(kSpecials, pattern[i]) != nullptr) return true;
    }
    return false;
}

int findOrMatch(lua_State* L, bool find) {
    std::size_t sl = 0;
    std::size_t pl = 0;
    const char* s = luaL_checklstring(L, 1, &sl);
    const char* p = luaL_checklstring(L, 2, &pl);
    lua_Integer init = relativePosition(luaL_optinteger(L, 3, 1), sl);
    if (init < 1) init = 1;
    // A start one past the last character is still allowed, because an empty match can succeed
    // there.
    if (init > static_cast<lua_Integer>(sl) + 1) {
        lua_pushnil(L);
        return 1;
    }
    Matcher m(L, s, sl, p, pl, checkOf(L));
    const auto from = static_cast<std::size_t>(init - 1);
    if (find && (lua_toboolean(L, 4) || !hasSpecials(p, pl))) {
        const std::ptrdiff_t at = m.findPlain(from, p, pl);
        if (at < 0) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushinteger(L, static_cast<lua_Integer>(at) + 1);
        // The end is inclusive and counts from 1, which equals the exclusive offset from 0: "lo"
        // in "hello" is at offset 3, so the results are 4 and 5.
        lua_pushinteger(L, static_cast<lua_Integer>(at) + static_cast<lua_Integer>(pl));
        return 2;
    }
    const bool anchored = pl > 0 && p[0] == '^';
    // The '^' is stepped over here, because run would take it as an ordinary character. An
    // anchored pattern gets a single attempt, at `from`.
    const std::size_t p0 = anchored ? 1 : 0;
    for (std::size_t start = from;; ++start) {
        const std::ptrdiff_t e = m.run(start, p0);
        if (e >= 0) {
            const auto end = static_cast<std::size_t>(e);
            if (!find) return m.pushCaptures(start, end, true);
            lua_pushinteger(L, static_cast<lua_Integer>(start) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(end));
            return 2 + m.pushCaptures(start, end, false);
        }
        if (anchored || start >= sl) break;
    }
    lua_pushnil(L);
    return 1;
}

int patternFind(lua_State* L) { return findOrMatch(L, true); }
int patternMatch(lua_State* L) { return findOrMatch(L, false); }

// gmatch's iterator. Upvalues: the check, the subject, the pattern, the
// next start offset, the end of the last match (-1: none yet).
int gmatchNext(lua_State* L) {
    std::size_t sl = 0;
    std::size_t pl = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(2), &sl);
    const char* p = lua_tolstring(L, lua_upvalueindex(3), &pl);
    const lua_Integer next = lua_tointeger(L, lua_upvalueindex(4));
    const lua_Integer last = lua_tointeger(L, lua_upvalueindex(5));
    Matcher m(L, s, sl, p, pl, checkOf(L));
    for (auto start = static_cast<std::size_t>(next); start <= sl; ++start) {
        // The pattern runs from its first character, so a leading '^' is no anchor in gmatch and
        // matches itself.
        const std::ptrdiff_t e = m.run(start, 0);
        // A match that ends where the last one did is skipped. On "abc", "%a*" yields "abc" and
        // then finds only an empty match at offset 3, so the iteration ends.
        if (e >= 0 && e != last) {
            lua_pushinteger(L, e);
            lua_replace(L, lua_upvalueindex(4));
            lua_pushinteger(L, e);
            lua_replace(L, lua_upvalueindex(5));
            return m.pushCaptures(start, static_cast<std::size_t>(e), true);
        }
    }
    // One past the last valid start, so a further call returns nothing without searching again.
    lua_pushinteger(L, static_cast<lua_Integer>(sl) + 1);
    lua_replace(L, lua_upvalueindex(4));
    return 0;
}

int patternGmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Extra arguments are dropped so that the stack holds just the upvalues, in the order
    // gmatchNext reads them: check, subject, pattern, next start 0, last end -1.
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, -1);
    lua_pushcclosure(L, &gmatchNext, 5);
    return 1;
}

// Appends the replacement string (argument 3) for the match [s, e).
void addReplacementText(lua_State* L, Matcher& m, luaL_Buffer& b, const char* src, std::size_t s, std::size_t e) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != kEscape) {
            luaL_addchar(&b, text[i]);
            continue;
        }
        ++i;
        // A '%' at the end of the text yields a zero byte, which is no digit and so raises the
        // error below.
        const char c = i < length ? text[i] : '\0';
        if (c == kEscape) {
            luaL_addchar(&b, c);
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
        } else if (c == '0') {
            luaL_addlstring(&b, src + s, e - s);
        } else {
            m.pushCapture(c - '1', s, e);
            // A position capture is an integer and needs its text form. The original value is
            // removed from below it, because the buffer requires the stack to be balanced once
            // luaL_addvalue has popped the text.
            luaL_tolstring(L, -1, nullptr);
            lua_remove(L, -2);
            luaL_addvalue(&b);
        }
    }
}

void addReplacement(lua_State* L, Matcher& m, luaL_Buffer& b, const char* src, std::size_t s, std::size_t e,
                    int kind) {
    if (kind == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        const int n = m.pushCaptures(s, e, true);
        lua_call(L, n, 1);
    } else if (kind == LUA_TTABLE) {
        // The first capture, or the whole match when there are none, is the key; lua_gettable
        // honours an __index metamethod.
        m.pushCapture(0, s, e);
        lua_gettable(L, 3);
    } else {
        addReplacementText(L, m, b, src, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) {
        // nil or false keeps the matched text.
        lua_pop(L, 1);
        lua_pushlstring(L, src + s, e - s);
    } else if (!lua_isstring(L, -1)) {
        // Numbers pass lua_isstring and are added as text; other true values, such as a table, end
        // here.
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(&b);
}

int patternGsub(lua_State* L) {
    std::size_t sl = 0;
    std::size_t pl = 0;
    const char* src = luaL_checklstring(L, 1, &sl);
    const char* p = luaL_checklstring(L, 2, &pl);
    const int kind = lua_type(L, 3);
    // The default limit cannot cut anything off: there is at most one match ending at each of the
    // sl + 1 offsets. Zero or a negative limit returns the subject unchanged with count 0.
    const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(sl) + 1);
    luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                  "string/function/table expected");
    const bool anchored = pl > 0 && p[0] == '^';
    const std::size_t p0 = anchored ? 1 : 0;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    Matcher m(L, src, sl, p, pl, checkOf(L));
    std::size_t at = 0;
    std::ptrdiff_t last = -1;
    lua_Integer count = 0;
    while (count < most) {
        const std::ptrdiff_t e = m.run(at, p0);
        // Refusing a match that ends where the last one did keeps the loop moving. "b*" replaced
        // by "-" in "abc" gives "-a-c-" with count 3: after the empty match at offset 0 the same
        // result is refused, 'a' is copied, and the search goes on at offset 1.
        if (e >= 0 && e != last) {
            ++count;
            addReplacement(L, m, b, src, at, static_cast<std::size_t>(e), kind);
            at = static_cast<std::size_t>(e);
            last = e;
        } else if (at < sl) {
            luaL_addchar(&b, src[at++]);
        } else {
            break;
        }
        if (anchored) break;
    }
    // Adds what follows the last match when the limit or an anchor ended the loop early; otherwise
    // the rest is empty.
    luaL_addlstring(&b, src + at, sl - at);
    luaL_pushresult(&b);
    lua_pushinteger(L, count);
    return 2;
}

}  // namespace

void LuaPattern::install(lua_State* state, StopCheck check) {
    // The string library must be open already, as its table is changed in place. Method calls such
    // as s:find look in the same table and get the new functions too.
    lua_getglobal(state, "string");
    const int library = lua_gettop(state);
    const struct {
        const char* name;
        lua_CFunction fn;
    } functions[] = {{"find", &patternFind}, {"match", &patternMatch}, {"gmatch", &patternGmatch},
                     {"gsub", &patternGsub}};
    // One userdata holds the check for all four functions. Being an upvalue of each closure, it
    // stays alive as long as any of them does.
    auto* slot = static_cast<StopCheck*>(lua_newuserdata(state, sizeof(StopCheck)));
    *slot = check;
    const int checkSlot = lua_gettop(state);
    for (const auto& f : functions) {
        lua_pushvalue(state, checkSlot);
        lua_pushcclosure(state, f.fn, 1);
        lua_setfield(state, library, f.name);
    }
    lua_settop(state, library - 1);
}

}  // namespace compiler
}  // namespace rc
