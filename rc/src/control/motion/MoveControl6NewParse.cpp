// Package parsers of the six-axis controller. Until a move kind's parser is
// written its member refuses the move: it says once that it is not available
// yet and raises the single-move error, so that the move task ends instead of
// waiting for a package that never comes.
#include "control/base/RCError.h"
#include "control/motion/MoveControl6New.h"
#include "logrt/NotAvailableYet.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kMoveErrorCategory = 3;
constexpr std::uint32_t kSingleMoveErrorNumber = 2;

// Log once per member and raise the refusal; returns its code. Kept for the
// next move kind that arrives before its parser, even while none does.
[[maybe_unused]] int refuseMissingParser(v::logrt::NotAvailableYet& missing) {
    missing.report();
    const RCError error(0, kMoveErrorCategory, kSingleMoveErrorNumber, "Single move error",
                        "Move type is not available", RCError::STOP, true, false, "", 0, false);
    return static_cast<int>(error.code);
}

#define BRIX_MISSING_PARSER(NAME, TASK)                                                          \
    int MoveControl6New::NAME(std::shared_ptr<TASK>, v::rtl::trajPlanPackage&) {                 \
        static v::logrt::NotAvailableYet missing("MoveControl6New::" #NAME);                     \
        return refuseMissingParser(missing);                                                     \
    }

}  // namespace


#undef BRIX_MISSING_PARSER


}  // namespace rc::control
