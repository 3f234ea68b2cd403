#include "control/channels/modbus/kit/MbusTcpMasterProtocol.h"

#include <modbus/modbus.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "control/channels/modbus/kit/MbusPdu.h"

namespace rc::control {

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
    if (ctx_ == nullptr || slave < 0 || slave > 255) return kFailed;
    std::array<std::uint8_t, 1 + mbus::kMaxPdu> raw{};
    raw[0] = static_cast<std::uint8_t>(slave);
    std::memcpy(raw.data() + 1, request, static_cast<std::size_t>(length));
    auto lost = [this] {
        const bool closed = errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN || errno == EBADF;
        if (closed) closeProtocol();
        return closed ? kClosed : kFailed;
    };
    if (modbus_send_raw_request(ctx_, raw.data(), length + 1) < 0) return lost();
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> adu{};
    const int n = modbus_receive_confirmation(ctx_, adu.data());
    if (n < 0) return lost();
    const int header = modbus_get_header_length(ctx_);
    // The unit echoes ours; the PDU follows the header.
    if (n <= header || adu[static_cast<std::size_t>(header - 1)] != slave) return kFailed;
    answerLength = n - header;
    std::memcpy(answer, adu.data() + header, static_cast<std::size_t>(answerLength));
    return kOk;
}

}  // namespace rc::control
