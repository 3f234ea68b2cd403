#pragma once
// The front ends the start-up opens (the browser ports, the remote ports,
// Modbus TCP, RPC, the upload port) and which of them stayed closed. After
// each server's start the start-up asks here whether it listens: a server
// whose port could not be bound (taken by another program, a second
// controller) is reported at once, as
//   - one error record 1/kPortClosedError "Port cannot be opened" whose
//     detail names the front end and its port ("websocket 7000"),
//   - one line on standard error, "brixcore: <front end> <port> cannot be
//     opened (...)",
//   - one error line in the process log,
// and the ready line names every closed one (readyLine). A server that has
// not settled within kSettleLimit counts as closed: a start-up that goes on
// must not claim a port that does not answer; a stop ends the wait early.
//
// Main thread of the start-up only; the servers' own threads are only read
// through the probes given to check.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rc::control {

class FrontEnds {
public:
    static constexpr std::uint32_t kPortClosedError = 776;
    // Wall time a server has to listen or give up.
    static constexpr std::chrono::milliseconds kSettleLimit{5000};

    // What a probe reports of its server at the moment.
    enum class Probe { kPending, kOpen, kClosed };

    // Waits (wall time, at most kSettleLimit, polling `probe`) until the
    // server named `name` on `port` has settled and reports it when closed.
    // True when it listens.
    bool check(const std::string& name, int port, const std::function<Probe()>& probe);

    // The front ends found closed so far, "<name> <port>", in start order.
    const std::vector<std::string>& closed() const { return closed_; }

    // `ready` as it is when every front end listens, else followed by
    // "; front ends closed: " and the closed ones, comma-separated.
    std::string readyLine(const std::string& ready) const;

private:
    std::vector<std::string> closed_;
};

}  // namespace rc::control
