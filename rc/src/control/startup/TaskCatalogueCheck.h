#pragma once
// The start-up's check of the task catalogue (task/catalogue/CatalogueCheck.h)
// against the handlers it made and the names every folder registered.
#include <vector>

#include "control/task/catalogue/CatalogueCheck.h"

namespace rc::control {

// Checks the real catalogue; on a fault logs each line, raises one error
// record (1/771, the first fault as its detail) and throws
// std::runtime_error, which ends the start-up.
void requireTaskCatalogue(const std::vector<AttachedHandler>& attached);

}  // namespace rc::control
