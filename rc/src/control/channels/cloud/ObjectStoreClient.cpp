#include "control/channels/cloud/ObjectStoreClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "control/channels/cloud/CurlRuntime.h"
#include "control/channels/cloud/RateWatch.h"

namespace rc::control {

namespace {

// A refusal's text is read from its first bytes; the rest of an answer
// other than the object is not waited for: a store that sends one without
// end would hold the transfer's thread until the connector stops.
constexpr std::size_t kErrorBodyLimit = 4096;
// The library refuses response headers past 300 KiB but stores the trailers
// of a chunked body without end: a store that sends trailer lines for ever
// would fill the memory. Headers and trailers are counted together here
// under the library's own bound.
constexpr std::size_t kHeaderBytesLimit = 300 * 1024;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using HeaderPtr = std::unique_ptr<curl_slist, HeaderDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileDeleter>;

TransferOutcome failure(std::string code, std::string message) {
    return TransferOutcome{false, std::move(code), std::move(message), ""};
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

// host[:port] of letters, digits, '.', '-' and ':' only, so nothing the
// service sends can add a user, a path or a second host to the URL.
bool plainHostPort(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':';
        if (!ok) return false;
    }
    return text.front() != '.' && text.front() != ':';
}

bool bucketLabel(const std::string& bucket) {
    if (bucket.empty() || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
    for (const char c : bucket) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// The text between <tag> and </tag> of the store's XML error, or empty.
std::string xmlField(const std::string& body, const std::string& tag) {
    const std::string open = "<" + tag + ">";
    const std::size_t begin = body.find(open);
    if (begin == std::string::npos) return {};
    const std::size_t from = begin + open.size();
    const std::size_t end = body.find("</" + tag + ">", from);
    return end == std::string::npos ? std::string{} : body.substr(from, end - from);
}

TransferOutcome refused(long status, const std::string& body) {
    TransferOutcome outcome{false, xmlField(body, "Code"), xmlField(body, "Message"), xmlField(body, "RequestId")};
    if (outcome.code.empty()) outcome.code = "HTTP " + std::to_string(status);
    if (outcome.message.empty()) outcome.message = "the store answered status " + std::to_string(status);
    return outcome;
}

// What the file system of `file` (not yet there) can take while keeping
// CurlRuntime::kDiskReserveBytes free; empty when it cannot be asked.
std::optional<std::uint64_t> roomBeside(const std::string& file) {
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (folder.empty()) folder = ".";
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return available > CurlRuntime::kDiskReserveBytes ? available - CurlRuntime::kDiskReserveBytes : 0;
}

// Where a response body goes: the target file once the status is 200,
// otherwise a bounded buffer for the error text. The file is opened only on
// the first byte of a successful answer, so a refusal creates nothing.
struct ResponseSink {
    CURL* curl = nullptr;
    const std::string* path = nullptr;
    FilePtr file;
    bool openFailed = false;
    std::string errorBody;
    bool errorBodyCut = false;  // the answer went on past kErrorBodyLimit
    std::uint64_t written = 0;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
    std::size_t headerBytes = 0;
    bool headersTooLarge = false;

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    bool openTarget() {
        if (!file) file.reset(std::fopen(path->c_str(), "wb"));
        openFailed = !file;
        return !openFailed;
    }
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    const std::size_t bytes = size * count;
    if (sink->path != nullptr && sink->status() == 200) {
        if (bytes > sink->maxBytes - sink->written) {
            sink->tooLarge = true;
            return 0;
        }
        if (!sink->openTarget()) return 0;
        sink->written += bytes;
        return std::fwrite(data, 1, bytes, sink->file.get());
    }
    const std::size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, sink->errorBody.size());
    sink->errorBody.append(data, std::min(room, bytes));
    if (bytes <= room) return bytes;
    sink->errorBodyCut = true;
    return 0;
}

TransferOutcome answerTooLong() {
    return failure("TooLarge", "the answer passes " + std::to_string(kErrorBodyLimit) + " bytes");
}

std::size_t writeHeader(char*, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > kHeaderBytesLimit - sink->headerBytes) {
        sink->headersTooLarge = true;
        return 0;
    }
    sink->headerBytes += bytes;
    return bytes;
}

TransferOutcome headersTooLarge() {
    return failure("TooLarge", "the answer's header lines pass " + std::to_string(kHeaderBytesLimit) + " bytes");
}

// Every answer's body and header lines go to `sink`.
void answerInto(CURL* curl, ResponseSink& sink) {
    sink.curl = curl;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
}

std::size_t readUploadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* file = static_cast<std::FILE*>(user);
    const std::size_t got = std::fread(buffer, 1, size * count, file);
    if (got == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;
    return got;
}

}  // namespace

ObjectStoreClient::ObjectStoreClient(Account account, Options options)
    : account_(std::move(account)), options_(std::move(options)) {}

std::string ObjectStoreClient::url(const std::string& bucket, const std::string& key) const {
    std::string endpoint = account_.endpoint;
    std::string scheme = "https";
    if (endpoint.rfind("https://", 0) == 0) {
        endpoint.erase(0, 8);
    } else if (endpoint.rfind("http://", 0) == 0) {
        endpoint.erase(0, 7);
        scheme = "http";
    }
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    if (!plainHostPort(endpoint) || !bucketLabel(bucket) || key.empty()) return {};
    if (scheme == "http" && !isLoopbackHost(endpoint.substr(0, endpoint.rfind(':')))) return {};
    return scheme + "://" + bucket + "." + endpoint + "/" + CurlRuntime::escapePath(key);
}

std::string ObjectStoreClient::signature(const std::string& secret, const std::string& verb,
                                         const std::string& contentType, const std::string& date,
                                         const std::string& bucket, const std::string& key) {
    const std::string toSign = verb + "\n\n" + contentType + "\n" + date + "\n/" + bucket + "/" + key;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), digest, &length) == nullptr) {
        return {};
    }
    std::string encoded(4 * ((length + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                        static_cast<int>(length));
    encoded.resize(static_cast<std::size_t>(std::max(written, 0)));
    return encoded;
}

std::string ObjectStoreClient::httpDate(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&when, &utc);
    // Names written out: the process locale must not change the header.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

namespace {

struct Request {
    CurlPtr curl;
    HeaderPtr headers;
    char error[CURL_ERROR_SIZE] = {};
};

// A handle with the URL, the signed headers, the peer check and the
// time-outs; null when the library is unavailable.
// `rate` ends the transfer below its rate or at the stop; it must outlive
// the transfer.
std::unique_ptr<Request> prepare(const ObjectStoreClient::Account& account,
                                 const ObjectStoreClient::Options& options, const std::string& url,
                                 const std::string& verb, const std::string& contentType, const std::string& bucket,
                                 const std::string& key, RateWatch& rate) {
    if (!CurlRuntime::ready()) return nullptr;
    auto request = std::make_unique<Request>();
    request->curl.reset(curl_easy_init());
    if (!request->curl) return nullptr;
    CURL* curl = request->curl.get();
    const std::string date = ObjectStoreClient::httpDate(std::time(nullptr));
    const std::string sig =
        ObjectStoreClient::signature(account.accessKeySecret, verb, contentType, date, bucket, key);
    curl_slist* list = nullptr;
    for (const std::string& line : {"Date: " + date, "Content-Type: " + contentType,
                                    "Authorization: OSS " + account.accessKeyId + ":" + sig, std::string("Expect:")}) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    request->headers.reset(list);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, url.rfind("https:", 0) == 0 ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, request->error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CurlRuntime::kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, CurlRuntime::kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, CurlRuntime::kLowSpeedSeconds);
    rate.watch(curl);
    return request;
}

// Reported as the library's low-speed bound reports its time-out.
TransferOutcome slowFailure(const RateWatch& rate) {
    return TransferOutcome{false, "Transfer " + std::to_string(RateWatch::timedOutCode()), rate.failureText(), ""};
}

TransferOutcome curlFailure(CURLcode code, const char* detail) {
    if (code == CURLE_ABORTED_BY_CALLBACK) return failure("Stopped", "the transfer ended with the connector's stop");
    std::string message = curl_easy_strerror(code);
    if (detail != nullptr && detail[0] != '\0') message += std::string(": ") + detail;
    return failure("Transfer " + std::to_string(static_cast<int>(code)), message);
}

}  // namespace

// The body goes to "<path>.part", which takes the target's name only once
// the whole object arrived: a refused, broken or short download never
// replaces or truncates a file already at `path`.
TransferOutcome ObjectStoreClient::get(const std::string& bucket, const std::string& key,
                                       const std::string& path) const {
    const std::string target = url(bucket, key);
    if (target.empty()) return failure("InvalidArgument", "no valid endpoint, bucket and key");
    if (path.empty()) return failure("InvalidArgument", "no target file");
    RateWatch rate(RateWatch::Direction::Download, options_.minAverageBytesPerSecond, options_.rateGrace,
                   options_.stopped);
    auto request = prepare(account_, options_, target, "GET", "", bucket, key, rate);
    if (!request) return failure("NoTransfer", "the transfer library is unavailable");
    const std::string partial = path + kPartialSuffix;
    CURL* curl = request->curl.get();
    ResponseSink sink;
    sink.path = &partial;
    sink.maxBytes = options_.maxDownloadBytes;
    const std::optional<std::uint64_t> room = roomBeside(partial);
    const bool roomBound = room && *room < sink.maxBytes;
    if (roomBound) sink.maxBytes = *room;
    answerInto(curl, sink);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // 0 would mean no bound to the library; the sink still holds it then.
    if (sink.maxBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxBytes));
    const CURLcode code = curl_easy_perform(curl);
    const long status = sink.status();
    TransferOutcome outcome{true, "", "", ""};
    if (sink.openFailed) {
        outcome = failure("FileOpen", "cannot write " + partial);
    } else if (sink.headersTooLarge) {
        outcome = headersTooLarge();
    } else if ((sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) && roomBound) {
        outcome = failure("NoRoom", "the object passes the " + std::to_string(sink.maxBytes) +
                                        " bytes the disk has room for beside its reserve");
    } else if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        outcome = failure("TooLarge", "the object passes " + std::to_string(options_.maxDownloadBytes) + " bytes");
    } else if (sink.errorBodyCut) {  // never a 200: its body goes to the file
        outcome = refused(status, sink.errorBody);
    } else if (code == CURLE_ABORTED_BY_CALLBACK && rate.slow()) {
        outcome = slowFailure(rate);
    } else if (code != CURLE_OK) {
        outcome = curlFailure(code, request->error);
    } else if (status != 200) {
        outcome = refused(status, sink.errorBody);
    } else if (!sink.openTarget()) {  // an empty object still makes its file
        outcome = failure("FileOpen", "cannot write " + partial);
    }
    if (sink.file) {
        const bool closed = std::fclose(sink.file.release()) == 0;
        if (outcome.ok && !closed) outcome = failure("FileWrite", "cannot write " + partial);
    }
    if (outcome.ok) {
        std::error_code moved;
        std::filesystem::rename(partial, path, moved);
        if (moved) outcome = failure("Rename", "cannot move the download to " + path);
    }
    if (!outcome.ok) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    }
    return outcome;
}

TransferOutcome ObjectStoreClient::put(const std::string& bucket, const std::string& key,
                                       const std::string& path) const {
    const std::string target = url(bucket, key);
    if (target.empty()) return failure("InvalidArgument", "no valid endpoint, bucket and key");
    FilePtr file(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
    std::error_code sizeError;
    const auto size = file ? std::filesystem::file_size(path, sizeError) : 0;
    if (!file || sizeError) return failure("FileOpen", "cannot read " + path);
    RateWatch rate(RateWatch::Direction::Upload, options_.minAverageBytesPerSecond, options_.rateGrace,
                   options_.stopped);
    auto request = prepare(account_, options_, target, "PUT", kPutContentType, bucket, key, rate);
    if (!request) return failure("NoTransfer", "the transfer library is unavailable");
    CURL* curl = request->curl.get();
    ResponseSink sink;
    answerInto(curl, sink);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUploadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, file.get());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    const CURLcode code = curl_easy_perform(curl);
    if (sink.headersTooLarge) return headersTooLarge();
    const long status = sink.status();
    // A store's 200 whose answer goes on without end is no acceptance
    // either: the object's fate is unknown.
    if (sink.errorBodyCut) return status == 200 ? answerTooLong() : refused(status, sink.errorBody);
    if (code == CURLE_ABORTED_BY_CALLBACK && rate.slow()) return slowFailure(rate);
    if (code != CURLE_OK) return curlFailure(code, request->error);
    if (status != 200) return refused(status, sink.errorBody);
    return TransferOutcome{true, "", "", ""};
}

}  // namespace rc::control
