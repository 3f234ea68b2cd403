#pragma once
// A peer of the upload port that sends raw multipart forms, and the
// refusal records its uploads leave (drained to the test by the status
// publisher). Test code only; the calling test's thread.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"

namespace rc::control::e2e {

// The upload port's answer (the reply's body) to a peer's form, as a peer
// sends it: the text fields, then the file part holding `content`. The
// request asks for the connection's close, so the answer ends with it.
inline std::string peerUpload(int port, const std::string& target, const std::string& fileName, const std::string& content) {
    const std::string boundary = "hostileboundary";
    auto field = [&](const char* name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
               "\r\n";
    };
    const std::string body = field("target", target) + field("fileName", fileName) + field("unpack", "false") +
                             "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"part.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n";
    const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: multipart/form-data; boundary=" +
                                boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = brix::test::connectClient(port);
    if (fd < 0) return "<no connection>";
    std::string seen;
    const bool sent = brix::test::sendAll(fd, request);
    const bool closed = brix::test::closedWithin(fd, std::chrono::seconds(60), &seen);
    ::close(fd);
    const std::size_t head = seen.find("\r\n\r\n");
    if (!sent || !closed || head == std::string::npos) return "<no answer>";
    return seen.substr(head + 4);
}

// The refusal records of the upload that name `reason` so far (the status
// publisher drains the records to the test).
inline std::size_t uploadRefusals(const std::string& reason) {
    std::size_t n = 0;
    std::lock_guard<std::mutex> lock(DrainedErrors::mutex());
    for (const RCError& e : DrainedErrors::list())
        if (std::strstr(e.detail, reason.c_str()) != nullptr && std::strstr(e.detail, "(upload)") != nullptr) ++n;
    return n;
}

}  // namespace rc::control::e2e
