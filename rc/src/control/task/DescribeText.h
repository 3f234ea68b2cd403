#pragma once
// The lists in the tasks' describe texts (the task log's line): each number
// as "%f", a list of numbers joined by "," and closed by " ", a list of
// poses as "{...}" joined by "," and closed by " "; a text field a request
// gave, bounded: a peer's field may be as long as its channel lets a message
// be (16 MiB on the websocket), and the describe text goes into log lines and
// error records, also for a task that is then refused.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"

namespace rc::control::describetext {

// `label`, then the n values.
void appendNumbers(std::string& out, const char* label, const double* values, std::size_t n);
// `label`, then the poses; an empty list adds the label alone.
void appendPoses(std::string& out, const char* label,
                 const std::vector<std::array<double, v::common::kCartesianAxes>>& poses);

// Longest text field a describe text shows whole.
constexpr std::size_t kFieldBytes = 1024;
// `text` whole up to `most` bytes, else its first `most` bytes at most (cut
// between two UTF-8 characters) followed by "... (<size> bytes)"; each CR
// and LF shown as a blank, so that a peer's field cannot start a log line of
// its own (a forged "[pop]" message for the user, say).
std::string shown(const std::string& text, std::size_t most = kFieldBytes);

}  // namespace rc::control::describetext
