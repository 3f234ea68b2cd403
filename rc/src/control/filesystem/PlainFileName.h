#pragma once
// The controller's rule for a file name a peer gives (a recorded track's, an
// upload's): one plain entry of a folder, which a listing shows on one line
// and a terminal shows as it is. Refused: an empty name, "." and "..", a name
// longer than the file system takes (NAME_MAX bytes), a '/', and any control
// byte (below 0x20, NUL and the line ends among them, or 0x7F, as ESC
// starts a terminal's escape). Other bytes, blanks and UTF-8 included, are
// characters of the name.
//
// A name that reads a file (a replay file of a sub-folder) may hold '/',
// but a control byte makes it a name no file of the controller can have:
// controlRefusal refuses that with the same reason.
//
// Stateless and allocation-free; any thread.
#include <string>

namespace rc::control {

class PlainFileName {
public:
    PlainFileName() = delete;

    // Why `name` is refused (an English text, for a reply or a record), or
    // null when it is a plain file name.
    static const char* refusal(const std::string& name);
    // The reason `name` is refused when it holds a control byte, else null.
    static const char* controlRefusal(const std::string& name);
};

}  // namespace rc::control
