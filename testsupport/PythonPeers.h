#pragma once
// Python peers that start in a few hundredths of a second: one server
// process (peers/fork_server.py) imports the peers' heavy modules (scapy's
// layers, say) once, and each peer a test runs is a fork of it. A test that
// starts a scapy peer for each of its steps paid most of a second of CPU and
// two of wall time per step for the import alone on a loaded machine.
//
// command() gives the command line that runs a script as if
// "/usr/bin/python3 <script>" had been run there: the same standard
// streams, working folder, environment, arguments and exit status, so a
// test runs it through popen or system as before. The scripts run in the
// namespace the server was started in. Where the server did not come up,
// command() is the plain python command line there: slower, never
// different.
//
// The constructor starts the server and returns; the first command() waits
// for its imports (a minute at most). The server ends with this object (its
// standard input closes). Threading: command() from any thread.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace brix::test {

class PythonPeers {
public:
    // `wrapPrefix` goes before a command line to run it where the peers must
    // run ("" here, a NetnsLink's "ip netns exec <peer> " there); `modules`
    // are imported once.
    PythonPeers(const std::string& wrapPrefix, const std::vector<std::string>& modules);
    ~PythonPeers();
    PythonPeers(const PythonPeers&) = delete;
    PythonPeers& operator=(const PythonPeers&) = delete;

    // Whether the server listens (waiting for its imports the first time).
    bool serving() const { return listening(); }
    // The command line that runs `script` with `args` (a shell fragment)
    // where the peers run.
    std::string command(const std::string& script, const std::string& args = "") const;

private:
    bool listening() const;

    std::string wrap_;
    std::string dir_;
    std::string socket_;
    std::FILE* server_ = nullptr;
    mutable std::mutex mutex_;
    mutable bool waited_ = false;
    mutable bool up_ = false;
};

}  // namespace brix::test
