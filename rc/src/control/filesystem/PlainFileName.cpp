#include "control/filesystem/PlainFileName.h"

#include <climits>

namespace rc::control {

const char* PlainFileName::refusal(const std::string& name) {
    if (name.empty()) return "The file name is empty";
    if (name == "." || name == "..") return "The file name names a folder, not a file";
    if (name.size() > NAME_MAX) return "The file name is longer than a file name can be";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '/') return "The file name holds a '/'";
        if (b < 0x20 || b == 0x7F) return "The file name holds a control character";
    }
    return nullptr;
}

}  // namespace rc::control
