#pragma once
// What the status publisher calls in subsystems that live above it (the
// cloud connectors, the transport sockets): narrow interfaces that those
// owners implement, one registration point each. The start-up registers
// them before it starts "info_reader" and withdraws them after stopping it;
// the objects outlive the component's activity.
//
// A link left empty takes the nothing-configured branch: the cloud log gets
// nothing and a named socket counts as absent.
//
// Both are called on the status publisher's thread (10 ms, not real time);
// the cloud log is called with RCError::s_mutex held, so an implementation
// takes no lock that is ever held while RCError::s_mutex is taken.
#include <atomic>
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

struct InfoLinks {
    static std::atomic<CloudLogSink*> s_cloud_log;
    static std::atomic<TransportLookup*> s_transports;
};

}  // namespace rc::control
