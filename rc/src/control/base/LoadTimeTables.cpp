#include "control/base/LoadTimeTables.h"

namespace rc::control {

std::string softwareVersion = "v0.0.0";
std::string targetRecoverProjectName;
std::atomic<int> deliveredtoken{0};

}  // namespace rc::control
