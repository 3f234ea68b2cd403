#include "control/channels/remote/SyncMoveTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TransportManagement.h"

namespace rc::control {

namespace {
constexpr bool kUdp = false;
// The client's socket takes frames only from the server it was opened towards.
constexpr bool kOnlyFromPeer = true;

// A server address a client can send to: dotted IPv4, not the wildcard, and
// a port other than 0.
bool peerAddress(const std::string& ip, std::uint16_t port) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, ip.c_str(), &parsed) == 1 && parsed.s_addr != htonl(INADDR_ANY) && port != 0;
}
}  // namespace

SyncMoveTransport::SyncMoveTransport(TransportManagement* transports)
    : transports_(transports != nullptr ? transports : TransportManagement::getInstance()) {}

int SyncMoveTransport::openClient(const std::string& ip, std::uint16_t port, const std::string& recipePath) {
    if (!peerAddress(ip, port)) return -1;
    int index = -1;
    const TransportManagement::SocketNode* existing = transports_->findSocket(kClientSocket, index);
    // A new server address replaces the socket: the name would otherwise
    // keep the client on the old server.
    if (existing != nullptr && (existing->ip != ip || existing->port != port || existing->isTcp()))
        transports_->closeSocket(kClientSocket);
    if (!transports_->createSocket(kClientSocket, ip, port, kUdp, kOnlyFromPeer)) return -1;
    TransportManagement::SocketNode* node = transports_->findSocket(kClientSocket, index);
    if (node == nullptr || !node->getFlowTransport()) return -1;
    return node->getFlowTransport()->changeRecipe(recipePath.c_str()) == 0 ? 0 : -1;
}

void SyncMoveTransport::closeClient() { transports_->closeSocket(kClientSocket); }

int SyncMoveTransport::openServer(const std::string& recipePath) {
    const std::shared_ptr<FlowTransport>& port = transports_->udp9350();
    if (!port) return -1;
    return port->changeRecipe(recipePath.c_str()) == 0 ? 0 : -1;
}

}  // namespace rc::control
