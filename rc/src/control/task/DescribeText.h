#pragma once
// The lists in the tasks' describe texts (the task log's line): each number
// as "%f", a list of numbers joined by "," and closed by " ", a list of
// poses as "{...}" joined by "," and closed by " ".
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace rc::control::describetext {

// `label`, then the n values.
void appendNumbers(std::string& out, const char* label, const double* values, std::size_t n);
// `label`, then the poses; an empty list adds the label alone.
void appendPoses(std::string& out, const char* label, const std::vector<std::array<double, 6>>& poses);

}  // namespace rc::control::describetext
