#pragma once
// What the status publisher calls in subsystems that live above it (the
// cloud connectors, the transport sockets): narrow interfaces that those
// owners implement, one registration point each. The start-up registers
// them before it starts "info_reader" and withdraws them after stopping it;
// the objects outlive the component's activity.
//
// A link left empty takes the nothing-configured branch: the cloud log gets
// nothing, a named socket counts as absent and no SRCI server runs.
//
// All are called on the status publisher's thread (10 ms, not real time);
// the cloud log is called with RCError::s_mutex held, so an implementation
// takes no lock that is ever held while RCError::s_mutex is taken.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control {

// The cloud connectors' pending log messages.
class CloudLogSink {
public:
    // Queues (message, type) in every connector; a text already queued keeps
    // one entry with the type given last; an empty message is ignored. Never
    // waits on a peer.
    virtual void addLogMsg(const std::string& message, int type) = 0;

protected:
    ~CloudLogSink() = default;
};

// The transport sockets by name.
class TransportLookup {
public:
    // True when a socket of that name exists and its connection is up.
    virtual bool socketConnected(const std::string& name) = 0;

protected:
    ~TransportLookup() = default;
};

// The SRCI server and the PROFINET slots that carry its telegrams. The
// status cycle copies the PLC's telegram in, runs one server step on its own
// copies and hands the answer out; none of the three allocates, and each
// copy takes the telegram buffers' short lock only for the copy itself.
class SrciServerLink {
public:
    static constexpr std::size_t kTelegramBytes = 512;
    using Telegram = std::array<std::uint8_t, kTelegramBytes>;

    // The PLC's latest telegram.
    virtual void received(Telegram& in) = 0;
    // One server step: reads in, rewrites out in place (what the step does
    // not write keeps its content from the last step).
    virtual void step(const Telegram& in, Telegram& out) = 0;
    // The telegram the device sends next.
    virtual void send(const Telegram& out) = 0;

protected:
    ~SrciServerLink() = default;
};

struct InfoLinks {
    static std::atomic<CloudLogSink*> s_cloud_log;
    static std::atomic<TransportLookup*> s_transports;
    // Empty: SRCI is off (not built, or its configuration refused).
    static std::atomic<SrciServerLink*> s_srci;
};

}  // namespace rc::control
