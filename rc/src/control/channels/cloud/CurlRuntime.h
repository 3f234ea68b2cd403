#pragma once
// The transfer library's process-wide state and the settings every transfer
// of the cloud connector shares. Kept apart so that the library's headers
// stay inside the transfer sources.
//
// The library is initialised on first use and never shut down: two
// connectors transfer on threads of their own, and a shutdown between two of
// their transfers would cut off the other one.
#include <string>

namespace rc::control {

class CurlRuntime {
public:
    // Initialises the library once per process (thread-safe); false when the
    // library refused, and then on every later call too.
    static bool ready();

    // Percent-encodes everything but unreserved characters and '/'.
    static std::string escapePath(const std::string& path);

    static constexpr long kConnectTimeoutSeconds = 10;
    static constexpr long kLowSpeedBytesPerSecond = 1;
    static constexpr long kLowSpeedSeconds = 60;
};

}  // namespace rc::control
