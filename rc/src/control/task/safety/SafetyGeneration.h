#pragma once
// The controller generations by their safety board
// (GlobalValue::s_controller_type, read from the start-up file): the older
// board (safety.json) or the 5-in-1 board (safety_2.json). A task that
// configures one generation's board checks that generation is fitted before
// it writes anything to the board, its parameter object or a document.
#include "control/base/GlobalValue.h"

namespace rc::control {

enum SafetyGeneration : int {
    kOlderBoard = 0,
    kFiveInOneBoard = 1,
    kFiveInOneEscBoard = 2,
};

inline bool olderSafetyBoardFitted() { return GlobalValue::s_controller_type.load() == kOlderBoard; }
inline bool fiveInOneSafetyBoardFitted() {
    const int generation = GlobalValue::s_controller_type.load();
    return generation == kFiveInOneBoard || generation == kFiveInOneEscBoard;
}

}  // namespace rc::control
