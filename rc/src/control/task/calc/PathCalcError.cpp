/*
 * Builds an error from a translated title and reason and returns its reason text; a numeric code
 * is first written as decimal digits.
 */
#include "control/task/calc/PathCalcError.h"

#include <cstdio>
#include <string>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"

namespace rc::control {

std::string PathCalcError::raise(const char* title, const char* reason) {
    const std::string message = Globalization::T(title);
    const std::string detail = Globalization::T(reason);
    return RCError(0, kCategory, kNumber, message.c_str(), detail.c_str(), RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

std::string PathCalcError::raise(const char* title, std::int32_t code) {
    char text[16];
    // The longest 32-bit value, -2147483648, needs 12 characters with its terminator, so 16
    // suffice.
    std::snprintf(text, sizeof text, "%d", code);
    return raise(title, text);
}

}  // namespace rc::control
