#pragma once
// The object-store client: one object up from a file or down into a file
// over https, signed with the account's access key.
//
// Request: PUT or GET https://<bucket>.<endpoint>/<key> with a "Date" header
// (RFC 1123, GMT) and "Authorization: OSS <id>:<signature>", the signature
// being base64(HMAC-SHA1(secret, verb "\n\n" content type "\n" date "\n/"
// bucket "/" key)). Status 200 is success; anything else, a network failure
// or an unreadable file is failure. The body streams between the file and
// the socket: no object is held in memory.
//
// Peer check: the server certificate and its host name are always verified
// (system trust store, or the CA file of the options). An endpoint without
// a scheme means https; "http://" is accepted only for a loopback host.
//
// Time-outs (CurlRuntime): connect 10 s; a transfer slower than 1 byte/s
// for 60 s ends, and so does one whose options say it is stopped. A
// download or upload whose average since its start falls below the
// options' rate once their grace is over ends too (RateWatch), with the
// failure of the low-speed bound (the library's "Transfer 28", a
// time-out). A
// download is bounded (CurlRuntime::kMaxDownloadBytes, announced or not),
// and so are an answer's header and trailer lines (300 KiB together): both
// fail with TooLarge. A download also leaves CurlRuntime::kDiskReserveBytes
// free on its target's file system as it was when the download began: one
// that would take more fails with NoRoom, announced or not. Of any other answer body (a refusal's text, an
// upload's answer) the first 4 KiB are read: a refusal that goes on ends the
// transfer at once with that refusal, an upload's 200 that goes on fails
// with TooLarge.
//
// Thread: any; each call blocks its caller until the transfer ends. Calls on
// different threads run side by side (the library is initialised once per
// process, never shut down). Never throws.
//
// Credentials: the secret signs and the id names the account; neither
// appears in any log line, outcome or file.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "control/channels/cloud/CurlRuntime.h"
#include "control/task/cloud/CloudTaskLinks.h"

namespace rc::control {

class ObjectStoreClient {
public:
    struct Account {
        std::string endpoint;  // host[:port], optionally with a scheme
        std::string accessKeyId;
        std::string accessKeySecret;
    };
    struct Options {
        std::string caFile;  // empty: the system trust store
        // True once the transfer must end (the connector stops); empty:
        // never. Asked about once a second during a transfer.
        std::function<bool()> stopped = {};
        // A download that would bring more fails (TooLarge).
        std::uint64_t maxDownloadBytes = CurlRuntime::kMaxDownloadBytes;
        // The least average rate of a download or an upload past the grace
        // (wall time, as the library's own time-outs).
        std::uint64_t minAverageBytesPerSecond = CurlRuntime::kMinAverageBytesPerSecond;
        std::chrono::milliseconds rateGrace = std::chrono::seconds(CurlRuntime::kRateGraceSeconds);
    };

    ObjectStoreClient(Account account, Options options);

    // The object `key` of `bucket` into `path`: written to `path` +
    // kPartialSuffix and renamed onto `path` once whole. On failure the
    // partial file is removed and whatever was at `path` stays untouched.
    TransferOutcome get(const std::string& bucket, const std::string& key, const std::string& path) const;
    // The file `path` as the object `key` of `bucket`.
    TransferOutcome put(const std::string& bucket, const std::string& key, const std::string& path) const;

    // The request URL, or empty when the endpoint, bucket or key cannot form
    // one (empty, a plain-http endpoint off loopback, or a bucket that is no
    // host name label).
    std::string url(const std::string& bucket, const std::string& key) const;

    // base64(HMAC-SHA1(secret, the string to sign)).
    static std::string signature(const std::string& secret, const std::string& verb, const std::string& contentType,
                                 const std::string& date, const std::string& bucket, const std::string& key);
    // "Sun, 06 Nov 1994 08:49:37 GMT".
    static std::string httpDate(std::time_t when);

    static constexpr const char* kPutContentType = "application/octet-stream";
    static constexpr const char* kPartialSuffix = ".part";

private:
    Account account_;
    Options options_;
};

}  // namespace rc::control
