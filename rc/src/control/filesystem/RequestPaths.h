#pragma once
// Where a path that a task takes from a request may lead: the one check of
// every task that is given a file, folder, source, target or archive path
// (the file manager's, project, program-folder, log, topology, plug-in,
// identity and calibration-file tasks). Nothing is read, written, packed or
// unpacked before the path has passed it.
//
// | kind          | may name                                                     |
// |---------------|--------------------------------------------------------------|
// | kInHome       | an entry strictly inside the home                            |
// | kHomeOrInside | the home itself, or an entry inside it                       |
// | kArchive      | an entry strictly inside the home, or strictly below one of |
// |               | the removable-media roots (system setting "media_roots")     |
//
// A path must be absolute and free of NUL bytes; it is taken below a root
// only as text (root + "/" + rest), then the rest is confined there by
// FileOperation::confinePath: no ".." component, and every part of it that
// exists, resolved with realpath, stays inside the root (a link that leads
// out, or a dangling one, refuses the path). A root that does not exist
// admits nothing. On success `out` is the normalised path.
//
// Stateless; the home and the media roots are read from FileSystem on every
// call, from any thread. Not for real-time paths.
#include <string>
#include <vector>

namespace rc::control {

class RequestPaths {
public:
    RequestPaths() = delete;

    enum class Kind { kInHome, kHomeOrInside, kArchive };

    static bool confine(const std::string& path, Kind kind, std::string& out);
    // The reason a refused path of `kind` gives in a task's reply.
    static const char* refusal(Kind kind);
    // A request's path as one line of a record or a log: control bytes
    // become blanks.
    static std::string printable(std::string path);

    // The media roots in force: the system settings' list, or the default
    // when no settings are loaded.
    static std::vector<std::string> mediaRoots();
};

}  // namespace rc::control
