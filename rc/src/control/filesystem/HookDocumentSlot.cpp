/*
 * Defines the process-wide atomic document pointer, which starts out null.
 */
#include "control/filesystem/HookDocumentSlot.h"

namespace rc::control {

std::atomic<SerializeInterface*> HookDocumentSlot::s_document{nullptr};

}  // namespace rc::control
