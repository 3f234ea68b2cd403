/*
 * Checks a name byte by byte and returns a fixed text for the first rule it breaks, which callers
 * must not free.
 */
#include "control/filesystem/PlainFileName.h"

#include <climits>

namespace rc::control {

namespace {

constexpr const char* kControlByte = "The file name holds a control character";

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

const char* PlainFileName::refusal(const std::string& name) {
    if (name.empty()) return "The file name is empty";
    if (name == "." || name == "..") return "The file name names a folder, not a file";
    if (name.size() > NAME_MAX) return "The file name is longer than a file name can be";
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // byte if compared with 0x20 unconverted.
        const auto b = static_cast<unsigned char>(c);
        if (b == '/') return "The file name holds a '/'";
        if (isControl(b)) return kControlByte;
    }
    return nullptr;
}

const char* PlainFileName::controlRefusal(const std::string& name) {
    for (const char c : name)
        if (isControl(static_cast<unsigned char>(c))) return kControlByte;
    return nullptr;
}

}  // namespace rc::control
