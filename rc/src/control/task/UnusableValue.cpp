/*
 * Turns a refused value into one line of text, shared by the error record and the direct answer so
 * that both word it alike.
 */
#include "control/task/UnusableValue.h"

#include <cstdint>
#include <cstdio>

#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kParameterCategory = 193;
constexpr std::uint32_t kParameterNumber = 1;
constexpr std::size_t kDetailSize = 160;

// Callers test found() first, since a null field must not reach %s; text past 159 characters is
// cut.
void detailInto(const UnusableValue& found, char (&detail)[kDetailSize]) {
    char place[48] = "";
    // Row 2 with element 3 gives "[2][3]", a lone 3 in either gives "[3]", and two zeros leave the
    // place empty.
    if (found.row > 0 && found.element > 0)
        std::snprintf(place, sizeof place, "[%zu][%zu]", found.row, found.element);
    else if (found.row > 0 || found.element > 0)
        std::snprintf(place, sizeof place, "[%zu]", found.row > 0 ? found.row : found.element);
    std::snprintf(detail, sizeof detail, "%s%s %g %s", found.field, place, found.value, found.rule);
}

}  // namespace

std::string describe(const UnusableValue& found) {
    if (!found.found()) return {};
    char detail[kDetailSize];
    detailInto(found, detail);
    return detail;
}

bool usableOrRaised(const UnusableValue& found) {
    if (!found.found()) return true;
    char detail[kDetailSize];
    detailInto(found, detail);
    char title[LanguageTable::kTextBufferSize];
    // Constructing this temporary is what raises the record; no object is kept.
    RCError(0, kParameterCategory, kParameterNumber, LanguageTable::translateInto("Task Parameter mismatch", title),
            detail, RCError::NONE, true, false, "", 0, false);
    return false;
}

}  // namespace rc::control
