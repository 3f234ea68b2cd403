/*
 * Runs libcurl's global set-up once for the whole process, hooks a stop check into a transfer
 * handle and percent-encodes paths for use in URLs.
 */
#include "control/channels/cloud/CurlRuntime.h"

#include <curl/curl.h>

#include <mutex>

namespace rc::control {

bool CurlRuntime::ready() {
    static std::once_flag once;
    static bool initialised = false;
    // call_once holds back other callers until the flag is written, so the plain bool needs no
    // lock.
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

namespace {

int endIfStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

}  // namespace

void CurlRuntime::endWhen(void* curl, const std::function<bool()>& stopped) {
    if (!stopped) return;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, endIfStopped);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopped);
    // The library calls no progress callback while this option keeps its default of 1.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

std::string CurlRuntime::escapePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // With a signed char, bytes above 0x7F would give a negative index into kHex; 0xC3 must
        // become "%C3".
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '.' || u == '_' || u == '~' || u == '/';
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        }
    }
    return out;
}

}  // namespace rc::control
