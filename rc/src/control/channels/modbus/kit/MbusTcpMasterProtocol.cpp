#include "control/channels/modbus/kit/MbusTcpMasterProtocol.h"

#include <modbus/modbus.h>

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "control/channels/modbus/kit/MbusPdu.h"

namespace rc::control {

namespace {

constexpr std::size_t kHeader = 7;  // transaction, protocol, length, unit

int word(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

void putWord(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

MbusTcpMasterProtocol::~MbusTcpMasterProtocol() { closeProtocol(); }

int MbusTcpMasterProtocol::openProtocol(const char* ipAddress) {
    closeProtocol();
    ctx_ = modbus_new_tcp(ipAddress, port_);
    if (ctx_ == nullptr) return kFailed;
    modbus_set_response_timeout(ctx_, kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000);
    if (modbus_connect(ctx_) != 0) {
        modbus_free(ctx_);
        ctx_ = nullptr;
        return kFailed;
    }
    return kOk;
}

void MbusTcpMasterProtocol::closeProtocol() {
    if (ctx_ == nullptr) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
}

int MbusTcpMasterProtocol::transact(int slave, const std::uint8_t* request, int length, std::uint8_t* answer,
                                    int& answerLength) {
    answerLength = 0;
    if (ctx_ == nullptr || slave < 0 || slave > 255 || length < 1 || length > static_cast<int>(mbus::kMaxPdu))
        return kFailed;
    const int fd = modbus_get_socket(ctx_);
    // The whole exchange, answer included, has the reply time-out: a slave
    // that feeds its answer a byte at a time cannot hold the poll longer.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    // Each request has its own transaction id, so that an answer that came
    // after its request timed out is told from the answer to this one.
    tid_ = static_cast<std::uint16_t>(tid_ + 1);
    std::array<std::uint8_t, kHeader + mbus::kMaxPdu> adu{};
    putWord(adu.data(), tid_);
    putWord(adu.data() + 4, length + 1);
    adu[6] = static_cast<std::uint8_t>(slave);
    std::memcpy(adu.data() + kHeader, request, static_cast<std::size_t>(length));
    const int sent = transfer(fd, adu.data(), kHeader + static_cast<std::size_t>(length), due, true);
    if (sent != kOk) return ended(sent);
    for (;;) {
        const int got = transfer(fd, adu.data(), kHeader, due, false);
        if (got != kOk) return ended(got);
        const int frameLength = word(adu.data() + 4);
        // A header that is no Modbus header leaves no frame boundary to
        // find again in the stream: the connection is dropped.
        if (word(adu.data() + 2) != 0 || frameLength < 2 || frameLength > 1 + static_cast<int>(mbus::kMaxPdu)) {
            closeProtocol();
            return kFailed;
        }
        const std::size_t pdu = static_cast<std::size_t>(frameLength - 1);
        const int body = transfer(fd, adu.data() + kHeader, pdu, due, false);
        if (body != kOk) return ended(body == kTimedOut ? kCut : body);
        // A late answer to an earlier request is passed over.
        if (word(adu.data()) != tid_) continue;
        if (adu[6] != slave) return kFailed;
        answerLength = static_cast<int>(pdu);
        std::memcpy(answer, adu.data() + kHeader, pdu);
        return kOk;
    }
}

int MbusTcpMasterProtocol::transfer(int fd, std::uint8_t* bytes, std::size_t size, Deadline due, bool out) {
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done == 0 ? kTimedOut : kCut;
        pollfd p{fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return kClosed;
        if (ready == 0) continue;
        const ssize_t n = out ? ::send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::recv(fd, bytes + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        return kClosed;
    }
    return kOk;
}

int MbusTcpMasterProtocol::ended(int result) {
    if (result == kClosed) {
        closeProtocol();
        return kClosed;
    }
    // A request cut off in the middle, or an answer begun and not finished,
    // leaves the stream out of step: the next exchange starts on a new
    // connection. A time-out before anything of the answer came keeps it,
    // as the late answer is passed over by its transaction id.
    if (result == kCut) closeProtocol();
    return kFailed;
}

}  // namespace rc::control
