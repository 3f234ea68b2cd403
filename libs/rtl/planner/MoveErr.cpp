/*
 * Hands out a planner's error code and copies of its two texts, and resets all three together.
 */
#include "rtl/planner/MoveErr.h"

namespace v {
namespace rtl {

int MoveErr::getErrorID() { return errorId; }

std::string MoveErr::getErrorMessage() { return errorMessage; }

std::string MoveErr::getErrorDetail() { return errorDetail; }

void MoveErr::clearError() {
    errorId = 0;
    errorMessage = kNoErrorText;
    errorDetail = kNoErrorText;
}

}  // namespace rtl
}  // namespace v
