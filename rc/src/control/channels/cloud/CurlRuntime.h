#pragma once
// The transfer library's process-wide state and the settings every transfer
// of the cloud connector shares. Kept apart so that the library's headers
// stay inside the transfer sources.
//
// The library is initialised on first use and never shut down: two
// connectors transfer on threads of their own, and a shutdown between two of
// their transfers would cut off the other one.
#include <cstdint>
#include <functional>
#include <string>

namespace rc::control {

class CurlRuntime {
public:
    // Initialises the library once per process (thread-safe); false when the
    // library refused, and then on every later call too.
    static bool ready();

    // Percent-encodes everything but unreserved characters and '/'.
    static std::string escapePath(const std::string& path);

    // Ends the transfer of the handle `curl` (a CURL*) within about a
    // second once `stopped` says so (the connector stops): a server that
    // keeps a transfer alive at a trickle would otherwise hold the stop.
    // `stopped` must outlive the transfer; an empty one changes nothing.
    static void endWhen(void* curl, const std::function<bool()>& stopped);

    static constexpr long kConnectTimeoutSeconds = 10;
    // The most a download may bring: a server that sends without end must
    // not fill the home's file system. Uploads into the home are bounded
    // alike.
    static constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{1} << 30;
    // What a download leaves free on the file system it lands on: the
    // settings documents, the logs and the archives the connector packs are
    // written there too, and a full disk would fail them all until the
    // download's partial file is gone.
    static constexpr std::uint64_t kDiskReserveBytes = std::uint64_t{64} << 20;
    static constexpr long kLowSpeedBytesPerSecond = 1;
    static constexpr long kLowSpeedSeconds = 60;
    // A download must bring, and an upload send, on average since its
    // start at least this many bytes a second once the grace for connecting
    // and the server's first answer is over (RateWatch): at 1 byte/s above
    // the low-speed bound a server would hold a transfer of
    // kMaxDownloadBytes (and the connector's messages behind it) for
    // decades. Past the grace a transfer of n bytes so far may have run
    // kRateGraceSeconds + n / kMinAverageBytesPerSecond; the bound's whole
    // object then moves within about 18 hours.
    static constexpr std::uint64_t kMinAverageBytesPerSecond = 16 * 1024;
    static constexpr long kRateGraceSeconds = 60;
};

}  // namespace rc::control
