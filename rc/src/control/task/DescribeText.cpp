/*
 * Builds describe text by appending to the caller's string, poses reusing the number list, and
 * bounds peer text before it is logged.
 */
#include "control/task/DescribeText.h"

#include <cstdio>

#include "common/StringUtil.h"

namespace rc::control::describetext {

void appendNumbers(std::string& out, const char* label, const double* values, std::size_t n) {
    char number[64];
    out += label;
    for (std::size_t i = 0; i < n; ++i) {
        // A huge double needs over 300 characters in "%f"; snprintf cuts it to 63.
        std::snprintf(number, sizeof number, "%f", values[i]);
        out += number;
        out += i + 1 < n ? "," : " ";
    }
}

void appendPoses(std::string& out, const char* label,
                 const std::vector<std::array<double, v::common::kCartesianAxes>>& poses) {
    out += label;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        // The number list closes with a blank, so a pose ending in 2 reads "2.000000 }".
        appendNumbers(out, "{", poses[k].data(), poses[k].size());
        out += k + 1 < poses.size() ? "}," : "} ";
    }
}

std::string shown(const std::string& text, std::size_t most) {
    if (text.size() <= most) return v::common::StringUtil::oneLine(text);
    // The size given is the uncut text's.
    return v::common::StringUtil::oneLine(text.substr(0, v::common::StringUtil::utf8Cut(text, most))) + "... (" +
           std::to_string(text.size()) + " bytes)";
}

}  // namespace rc::control::describetext
