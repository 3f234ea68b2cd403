#pragma once
// A name in a fixed, zero-filled field of a task record (the planner package
// and the wire records carry tool, work object, frame and force names this
// way: the characters and a terminating zero). A name that does not fit with
// its zero, or that holds a zero byte itself (the field would read back as a
// shorter, other name), is refused: false, and the field unchanged.
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

namespace rc::control {

template <std::size_t N>
bool fitName(char (&field)[N], const std::string& name) {
    if (name.size() >= N || name.find('\0') != std::string::npos) return false;
    std::memset(field, 0, N);
    std::memcpy(field, name.data(), name.size());
    return true;
}

template <std::size_t N>
bool fitName(std::array<char, N>& field, const std::string& name) {
    if (name.size() >= N || name.find('\0') != std::string::npos) return false;
    field.fill('\0');
    std::memcpy(field.data(), name.data(), name.size());
    return true;
}

}  // namespace rc::control
