/*
 * Sends one local file to an FTP server through libcurl and blocks until the session ends. The
 * target URL is built first, which checks the address and then the path segment by segment, so a
 * malformed target fails before the file is opened or a connection is made. A handle set up for
 * this one transfer then pulls the contents through a read callback. A RateWatch attached to that
 * handle can end the transfer early, and it is asked about slowness before the library's own error
 * text is used.
 */
#include "control/channels/cloud/FtpClient.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "control/channels/cloud/CurlRuntime.h"
#include "control/channels/cloud/RateWatch.h"

namespace rc::control {

namespace {

// host[:port]: letters, digits, '.', '-' and one optional port 1-65535.
bool splitAddress(const std::string& address, std::string& host, int& port) {
    // Without a colon, substr(0, npos) takes the whole address and the default port stays. A
    // second colon ends up among the digits and is refused there.
    const std::size_t colon = address.find(':');
    host = address.substr(0, colon);
    port = FtpClient::kDefaultPort;
    if (host.empty()) return false;
    for (const char c : host) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
            return false;
        }
    }
    if (colon == std::string::npos) return true;
    const std::string digits = address.substr(colon + 1);
    // At most five digits keep std::stoi within range; "65536" passes here and is refused by the
    // range check below.
    if (digits.empty() || digits.size() > 5) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    port = std::stoi(digits);
    return port >= 1 && port <= 65535;
}

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* file = static_cast<std::FILE*>(user);
    const std::size_t got = std::fread(buffer, 1, size * count, file);
    // Returning 0 alone would tell the library that the file ended, so a read error needs the
    // abort code. Bytes read before an error are handed over first.
    if (got == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;
    return got;
}

}  // namespace

FtpClient::FtpClient(Account account, std::string caFile, std::function<bool()> stopped,
                     std::uint64_t minAverageBytesPerSecond, std::chrono::milliseconds rateGrace)
    : account_(std::move(account)),
      ca_file_(std::move(caFile)),
      stopped_(std::move(stopped)),
      min_average_bytes_per_second_(minAverageBytesPerSecond),
      rate_grace_(rateGrace) {}

std::string FtpClient::url(const std::string& remotePath) const {
    std::string host;
    int port = 0;
    if (!splitAddress(account_.address, host, port)) return {};
    std::vector<std::string> segments;
    std::size_t from = 0;
    // With no further slash, `slash` becomes the size and `from` passes it, which ends the loop.
    // "/logs//a b.gz" gives the segments "logs" and "a b.gz", hence ".../logs/a%20b.gz": the
    // leading slash is dropped and the path stays relative to the login folder.
    while (from <= remotePath.size()) {
        const std::size_t slash = std::min(remotePath.find('/', from), remotePath.size());
        const std::string segment = remotePath.substr(from, slash - from);
        // "." and ".." would leave the folder the path names.
        if (segment == "." || segment == "..") return {};
        if (!segment.empty()) segments.push_back(segment);
        from = slash + 1;
    }
    // The last segment is the file: a path ending in '/' names none.
    if (segments.empty() || remotePath.back() == '/') return {};
    std::string url = "ftp://" + host + ":" + std::to_string(port);
    for (const std::string& segment : segments) {
        // '/' inside a segment cannot occur; escaping keeps every other byte
        // literal on the command line.
        url += "/" + CurlRuntime::escapePath(segment);
    }
    return url;
}

bool FtpClient::upload(const std::string& localPath, const std::string& remotePath, std::string* reason) const {
    // Lets each failing exit set the reason and return false in one statement; on success `reason`
    // is left untouched.
    const auto fail = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    if (localPath.empty() || remotePath.empty() || account_.address.empty()) return fail("no file, path or address");
    const std::string target = url(remotePath);
    if (target.empty()) return fail("no valid address and path");
    // Declared before the handle, so the file is closed only after the handle that reads from it
    // is cleaned up.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(localPath.c_str(), "rb"), &std::fclose);
    std::error_code sizeError;
    const auto size = file ? std::filesystem::file_size(localPath, sizeError) : 0;
    if (!file || sizeError) return fail("cannot read " + localPath);
    // Must come before curl_easy_init, which would otherwise run the global set-up itself, outside
    // the once-only guard.
    if (!CurlRuntime::ready()) return fail("the transfer library is unavailable");
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("the transfer library is unavailable");
    CURL* h = curl.get();
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_USERNAME, account_.username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, account_.password.c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    // RETRY enters the folder again even when creating it failed, which covers another session
    // having made it in between.
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // The data connection goes to the control connection's host whatever a
    // passive reply names: a server must not turn the controller's data
    // connection on another machine.
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    // Keeps the library from using signals for its time-outs, which would disturb the other
    // threads of the process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, CurlRuntime::kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, CurlRuntime::kLowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, CurlRuntime::kLowSpeedSeconds);
    RateWatch rate(RateWatch::Direction::Upload, min_average_bytes_per_second_, rate_grace_, stopped_);
    rate.watch(h);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) return true;
    // A stop and a rate that is too low both end in this code; slow() tells them apart, and a stop
    // falls through to the library's text.
    if (code == CURLE_ABORTED_BY_CALLBACK && rate.slow()) return fail(rate.failureText());
    std::string why = curl_easy_strerror(code);
    if (detail[0] != '\0') why += std::string(": ") + detail;
    return fail(why);
}

}  // namespace rc::control
