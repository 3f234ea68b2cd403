#pragma once
// The named-socket and frame tasks' access to the socket tables and the
// control box's RS485 and CAN transports: forwarding objects that the
// start-up installs in CommFrameLinks. Every check and result is the
// table's or the transport's; they only convert between the tasks' records
// and the transports'.
//
// Ownership: they borrow the tables and hold shared references to the
// fixed transports; a client's transport is handed out as a shared
// reference, so a client closed meanwhile is not freed under a task.
// Threading: called from the data-communication handler's thread; the
// tables and transports serialise their own operations.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/task/io/CommFrameLinks.h"

namespace rc::control {

class FlowSocketChannel : public CommSocketChannel {
public:
    explicit FlowSocketChannel(std::shared_ptr<FlowTransport> transport) : transport_(std::move(transport)) {}
    int write(const std::uint8_t* bytes, int n) override { return transport_->writeRawData(bytes, n); }
    std::vector<std::uint8_t> takeUpTo(int n) override {
        int got = 0;
        std::optional<std::vector<std::uint8_t>> bytes = transport_->readRawData(n, got, true);
        return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
    }

private:
    std::shared_ptr<FlowTransport> transport_;
};

class NamedSocketAccess : public NamedSocketTargets {
public:
    NamedSocketAccess(TransportManagement& clients, TCPServerManagement& servers)
        : clients_(clients), servers_(servers) {}

    bool openClient(const std::string& name, const std::string& ip, unsigned port, bool tcp) override {
        return clients_.createSocket(name, ip, port, tcp);
    }
    bool clientConnected(const std::string& name) override { return clients_.socketIsConnected(name); }
    bool openServer(const std::string& name, unsigned port) override {
        return servers_.createServerSocket(name, port);
    }
    void close(const std::string& name) override {
        int index = -1;
        if (clients_.findSocket(name, index) != nullptr) clients_.closeSocket(name);
        if (servers_.findServerSocket(name, index) != nullptr) servers_.closeServerSocket(name);
    }
    void dropServerClient(const std::string& name) override {
        int index = -1;
        if (TCPServerNode* server = servers_.findServerSocket(name, index)) server->closeClientConnection();
    }
    std::shared_ptr<CommSocketChannel> client(const std::string& name) override {
        int index = -1;
        // a node that left the table lives on for a while, so the
        // reference is taken from a node that is still whole
        TransportManagement::SocketNode* node = clients_.findSocket(name, index);
        if (node == nullptr) return nullptr;
        std::shared_ptr<FlowTransport> transport = node->getFlowTransport();
        return transport ? std::make_shared<FlowSocketChannel>(std::move(transport)) : nullptr;
    }

private:
    TransportManagement& clients_;
    TCPServerManagement& servers_;
};

class CommFramePortAccess : public CommFramePorts {
public:
    CommFramePortAccess(std::shared_ptr<FlowTransport> rs485, std::shared_ptr<IdTransport> can)
        : rs485_(std::move(rs485)), can_(std::move(can)) {}

    int writeRs485(const std::uint8_t* bytes, int n) override { return rs485_ ? rs485_->writeRawData(bytes, n) : -1; }
    bool readRs485(int n, std::vector<std::uint8_t>& out) override {
        if (!rs485_) return false;
        int got = 0;
        std::optional<std::vector<std::uint8_t>> bytes = rs485_->readRawData(n, got, false);
        if (!bytes) return false;
        out = std::move(*bytes);
        return true;
    }
    int writeCan(const CommCanFrame& frame) override {
        if (!can_) return -1;
        Recipe::OneBuffer buffer;
        buffer.id = frame.id;
        buffer.len = std::clamp(frame.len, 0, CommCanFrame::kMaxData);
        std::memcpy(buffer.data, frame.data, static_cast<std::size_t>(buffer.len));
        return can_->writeRawData(buffer);
    }
    std::optional<CommCanFrame> readCan() override {
        if (!can_) return std::nullopt;
        const std::optional<RawCanFrame> raw = can_->readRawData();
        if (!raw) return std::nullopt;
        CommCanFrame frame;
        frame.id = raw->id;
        frame.len = std::clamp(raw->len, 0, std::min(CommCanFrame::kMaxData, RawCanFrame::kPayload));
        std::memcpy(frame.data, raw->data, static_cast<std::size_t>(frame.len));
        return frame;
    }

private:
    std::shared_ptr<FlowTransport> rs485_;
    std::shared_ptr<IdTransport> can_;
};

}  // namespace rc::control
