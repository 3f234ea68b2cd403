#pragma once
// The controller's end of the dual-robot sync link as the set-up task reaches
// it (SyncLinkControl). The link has no socket of its own: the client role
// talks through the named UDP script socket "syncmove_client" of the
// transport management, towards the server's port, with the client stream
// recipe; the server role loads the server stream recipe into the fixed UDP
// port 9350 transport. The 4 ms interface cycle carries the frames of both:
// it takes a datagram only from the expected sender and only when it is
// exactly one frame of the loaded recipe, and never waits on a socket; its
// register hooks hand the sync registers between the recipe system data and
// the cycles' SyncRegisters block.
//
// Ownership: made once by the start-up, registered with
// SyncMoveLinks::setLinkControl and kept for the whole process; the
// transports belong to the transport management it was given, which must
// outlive it.
// Threading: called from the file-handler thread, one call at a time; a call
// may wait for the transport management's lock and read a recipe file, so it
// never runs on a 4 ms path.
#include <cstdint>
#include <string>

#include "control/task/sync/SyncMoveLinks.h"

namespace rc::control {

class TransportManagement;

class SyncMoveTransport : public SyncLinkControl {
public:
    // The process-wide transport management unless a test gives its own.
    explicit SyncMoveTransport(TransportManagement* transports = nullptr);

    int openClient(const std::string& ip, std::uint16_t port, const std::string& recipePath) override;
    void closeClient() override;
    int openServer(const std::string& recipePath) override;

private:
    TransportManagement* transports_;
};

}  // namespace rc::control
