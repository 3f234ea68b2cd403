#pragma once
// Whether accept failed for want of descriptors or memory (EMFILE, ENFILE,
// ENOBUFS, ENOMEM). That passes: the client waits in the backlog until some
// are free, so a listener retries after a pause instead of ending, which
// would leave its port closed for the life of the process, and instead of
// polling again at once, which would find the listening socket still
// readable and spin.
#include <cerrno>

namespace v::common {

inline bool acceptOutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace v::common
