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

// Log once per member and raise the refusal; returns its code.
int refuseMissingParser(v::logrt::NotAvailableYet& missing) {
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

BRIX_MISSING_PARSER(parseMoveSjoint, MoveSJointTask)
BRIX_MISSING_PARSER(parseMoveWobj, MoveWobjTask)
BRIX_MISSING_PARSER(parseMoveJog, MoveJogTask)
BRIX_MISSING_PARSER(parseMoveTeachReplay, MoveTeachReplayTask)
BRIX_MISSING_PARSER(parseMoveTeachReplayCart, MoveTeachReplayCartTask)
BRIX_MISSING_PARSER(parseMoveSpiral, MoveSpiralTask)
BRIX_MISSING_PARSER(parseMoveSpeed, MoveSpeedTask)
BRIX_MISSING_PARSER(parseMoveJEAxis, MovejEAxisTask)
BRIX_MISSING_PARSER(parseMoveJ2EAxis, Movej2EAxisTask)
BRIX_MISSING_PARSER(parseMovelEAxis, MovelEAxisTask)
BRIX_MISSING_PARSER(parseMoveTcpEAxis, MoveTcpEAxisTask)
BRIX_MISSING_PARSER(parseMoveArcEAxis, MoveArcEAxisTask)
BRIX_MISSING_PARSER(parseMoveSPLineEAxis, MoveSPLineEAxisTask)
BRIX_MISSING_PARSER(parseMoveJogEAxis, MoveJogEAxisTask)
BRIX_MISSING_PARSER(parseMoveEAxis, MoveEAxisTask)
BRIX_MISSING_PARSER(parseMoveSingleEAxis, MoveSingleEAxisTask)
BRIX_MISSING_PARSER(parseMoveFixed, MoveFixedTask)

#undef BRIX_MISSING_PARSER


}  // namespace rc::control
