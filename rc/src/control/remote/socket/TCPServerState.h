#pragma once
// The fixed remote ports' shared state (counters, the UDP recipe sockets, the
// user interface's disconnect requests) is one of the process-wide value
// groups of GlobalValue; the remote side includes it from here.
#include "control/base/values/InterfaceValues.h"
