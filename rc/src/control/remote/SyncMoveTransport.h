#pragma once
// The controller's end of the dual-robot sync link: one SyncMoveLink on the
// process's sync register block, opened and closed by the set-up task
// through SyncLinkControl, and the sync part of the 4 ms interface pass:
// exchange the frames, then, while the sync is active, hand the server's
// values to the client's real-time stream (only while the client's step is
// 3) and copy the peer's three states into the interface values.
//
// Ownership and threading: made once by the start-up, registered with
// SyncMoveLinks::setLinkControl and kept for the whole process. The set-up
// task's calls only post requests; exchange() runs on the interface pass's
// real-time thread, never waits on the socket and allocates nothing.
#include <atomic>
#include <cstdint>
#include <string>

#include "control/base/SyncRegisters.h"
#include "control/remote/SyncMoveLink.h"
#include "control/task/sync/SyncMoveLinks.h"

namespace rc::control {

class SyncMoveTransport : public SyncLinkControl {
public:
    explicit SyncMoveTransport(SyncRegisters& block = SyncRegisters::process());

    int openClient(const std::string& ip, std::uint16_t port) override;
    void closeClient() override;
    int openServer(std::uint16_t port) override;

    // One 4 ms pass.
    void exchange();

    SyncMoveLink& link() { return link_; }

private:
    // Feeds the client's stream and copies the peer's states.
    void applyReceived();

    SyncRegisters& block_;
    SyncMoveLink link_;
    std::atomic<SyncMoveLink::Mode> wanted_{SyncMoveLink::Mode::Closed};
};

}  // namespace rc::control
