/*
 * Reads a board's stored error words one at a time through the caller's upload and collects them
 * in a local map, so `list` keeps its old contents until one final swap.
 */
#include "busdevice/control/safety/SafetyErrorHistory.h"

namespace v::busdevice {

int SafetyErrorHistory::read(const Upload& upload, std::map<int, unsigned int>& list) {
    std::map<int, unsigned int> gathered;
    for (int sub = 1; sub <= kEntries; ++sub) {
        std::uint32_t value = 0;
        const int rc = upload(kObjectIndex, static_cast<std::uint8_t>(sub), value);
        if (rc != 0) {
            list.swap(gathered);
            return rc;
        }
        if (value != 0) gathered[sub - 1] = value;
    }
    list.swap(gathered);
    return 0;
}

}  // namespace v::busdevice
