/*
 * Defines the shared document pointer, null until start-up code sets it.
 */
#include "control/filesystem/HookDocumentLinks.h"

namespace rc::control {

std::atomic<SerializeInterface*> HookDocumentLinks::s_document{nullptr};

}  // namespace rc::control
