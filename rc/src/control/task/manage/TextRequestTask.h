#pragma once
// A task whose request is a few texts of "req" (names, paths): readTexts
// reads the header and every text before it changes anything, so that a
// refused request (a text that is no string: std::logic_error, as
// ManageRequest reads it) leaves the task as it was.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "control/task/Task.h"

namespace rc::control {

// The texts of keys[0..n) in the request's "req", in their order
// (ManageRequest's rules: absent reads empty, a value that is no string
// throws).
std::vector<std::string> requestTexts(const std::string& text, const char* const* keys, std::size_t n);

template <int Main, int Sub>
class TextRequestTask : public TaskHelp<Main, Sub> {
protected:
    // Fills *fields[k] with the text of keys[k].
    template <std::size_t N>
    void readTexts(const std::string& text, const char* const (&keys)[N], std::string* const (&fields)[N]) {
        const typename Task::RequestHeader header = Task::parseRequestHeader(text);
        std::vector<std::string> read = requestTexts(text, keys, N);
        this->applyRequestHeader(header);
        for (std::size_t k = 0; k < N; ++k) *fields[k] = std::move(read[k]);
    }
};

}  // namespace rc::control
