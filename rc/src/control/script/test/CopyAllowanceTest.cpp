// The count of the bytes a script's values may take when copied out of its
// memory: what passes, what is refused, and that a refusal spends nothing.
#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "control/script/CopyAllowance.h"

namespace {

using rc::control::CopyAllowance;

constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();

TEST(CopyAllowance, CountsUpToItsLimitAndARefusalSpendsNothing) {
    CopyAllowance allowance(100);
    EXPECT_EQ(allowance.limit(), 100u);
    EXPECT_TRUE(allowance.take(60));
    EXPECT_FALSE(allowance.take(41));  // 101 in all
    EXPECT_TRUE(allowance.take(4, 10));  // exactly the 40 left
    EXPECT_FALSE(allowance.take(1));
    EXPECT_TRUE(allowance.take(0));
    EXPECT_TRUE(allowance.take(kMost, 0));
}

// A product of count and size beyond the size type is refused rather than
// wrapped into a small number.
TEST(CopyAllowance, AProductBeyondTheSizeTypeIsRefused) {
    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t count;
        std::size_t each;
        bool taken;
    } const cases[] = {
        {"wraps to 0", 1000, std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1), 2, false},
        {"wraps to 16", 1000, kMost / 16 + 2, 16, false},
        {"one past an unbounded allowance", kMost, kMost / 2 + 1, 2, false},
        {"all of an unbounded allowance", kMost, kMost / 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyAllowance allowance(c.limit);
        EXPECT_EQ(allowance.take(c.count, c.each), c.taken);
        // After a refusal the whole allowance is left.
        if (!c.taken) { EXPECT_TRUE(allowance.take(c.limit)); }
    }
}

}  // namespace
