#pragma once
// The FTP client of the cloud connector: one file up to a path relative to
// the directory the login places the session in, folders on the way created
// when missing. Binary (image) mode; TLS is used when the server offers it
// (and then its certificate is verified), plain FTP otherwise, as the
// servers in the field speak.
//
// The data connection goes only to the control connection's host, whatever
// a passive reply names. The session ends (QUIT) on every outcome.
// Time-outs as CurlRuntime says; an upload that falls below the least
// average rate (RateWatch) fails as a time-out, in the transfer library's
// words for one.
//
// Thread: any; blocks its caller until the transfer ends. Never throws.
// Credentials: the password goes to the server only: never logged, never
// part of a result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "control/channels/cloud/CurlRuntime.h"

namespace rc::control {

class FtpClient {
public:
    struct Account {
        std::string address;  // host or address, optionally ":port" (21 when none)
        std::string username;
        std::string password;
    };

    // `stopped` (empty: never) ends a transfer under way once it says so;
    // an upload past `rateGrace` must average `minAverageBytesPerSecond`.
    FtpClient(Account account, std::string caFile, std::function<bool()> stopped = {},
              std::uint64_t minAverageBytesPerSecond = CurlRuntime::kMinAverageBytesPerSecond,
              std::chrono::milliseconds rateGrace = std::chrono::seconds(CurlRuntime::kRateGraceSeconds));

    // true when the server stored `localPath` under `remotePath`. Empty
    // paths, an empty or malformed address, a missing local file, a refused
    // login, a folder that cannot be made or a refused store: false, and
    // `reason` (when given) says which, as the transfer library words it
    // for a failed session.
    bool upload(const std::string& localPath, const std::string& remotePath, std::string* reason = nullptr) const;

    // ftp://host:port/<segments> with empty segments of `remotePath` skipped,
    // or empty when the address or the path can form no URL.
    std::string url(const std::string& remotePath) const;

    static constexpr int kDefaultPort = 21;

private:
    Account account_;
    std::string ca_file_;
    std::function<bool()> stopped_;
    std::uint64_t min_average_bytes_per_second_;
    std::chrono::milliseconds rate_grace_;
};

}  // namespace rc::control
