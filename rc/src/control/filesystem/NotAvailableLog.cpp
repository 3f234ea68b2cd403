/*
 * Appends a fixed ending to the step's name and logs it at info level.
 */
#include "control/filesystem/NotAvailableLog.h"

#include "control/filesystem/FsDetail.h"

namespace rc::control {

void logNotAvailable(const std::string& step) { fsdetail::logInfo(step + ": not available yet"); }

}  // namespace rc::control
