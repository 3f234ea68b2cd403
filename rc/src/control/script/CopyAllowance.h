#pragma once
// The bytes that copies of a script's values may take outside the script's
// memory, counted before each copy is made. A value small in the script's
// budget may stand for a far larger copy (a list whose elements are all one
// string, a reference of 16 bytes each), so whoever copies one out counts
// what it is about to build here and refuses once the allowance is spent,
// in the words of kCopyRefusal.
//
// Threading: an instance belongs to the one read that counts against it.
#include <cstddef>

namespace rc::control {

// The refusal's text, in lua_pushfstring's form with the limit as %I.
constexpr const char* kCopyRefusal = "at most %I bytes of values expected";

class CopyAllowance {
public:
    explicit CopyAllowance(std::size_t limit) : limit_(limit), left_(limit) {}

    std::size_t limit() const { return limit_; }
    // Counts `bytes` more and returns true, or returns false, counting
    // nothing, when they would pass the allowance.
    [[nodiscard]] bool take(std::size_t bytes);
    // `count` items of `each` bytes, however large their product.
    [[nodiscard]] bool take(std::size_t count, std::size_t each);

private:
    std::size_t limit_;
    std::size_t left_;
};

}  // namespace rc::control
