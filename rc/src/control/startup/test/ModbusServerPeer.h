#pragma once
// The Modbus TCP device of the end-to-end tests: peers/modbus_server.py run
// with /usr/bin/python3, a pymodbus server on 127.0.0.1:<port> (holding and
// input registers 0-19 hold 100 + address, coils and discrete inputs 0-19
// are on at odd addresses; written values are kept) and, on the same port
// of `silent`, a device that accepts connections and never answers, and on
// that of `slow` (when given) one whose first answer on a connection comes
// after the master's time-out, and on that of `unconfirming` (when given)
// one that answers every write with its function code alone. Started and
// terminated by its process id.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"

extern char** environ;

namespace rc::control::e2e {

class ModbusServerPeer {
public:
    ModbusServerPeer(int port, std::string silent, std::string slow = "", std::string unconfirming = "")
        : port_(port), silent_(std::move(silent)), slow_(std::move(slow)), unconfirming_(std::move(unconfirming)) {}
    ModbusServerPeer(const ModbusServerPeer&) = delete;
    ModbusServerPeer& operator=(const ModbusServerPeer&) = delete;
    ~ModbusServerPeer() { stop(); }

    // True once both listeners take connections (within 20 s).
    bool start() {
        const std::string script = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/startup/test/peers/modbus_server.py";
        char python[] = "/usr/bin/python3";
        std::string s = script, p = std::to_string(port_), silent = silent_, slow = slow_, unconfirming = unconfirming_;
        char* argv[] = {python, s.data(), p.data(), silent.data(), slow.empty() ? nullptr : slow.data(),
                        slow.empty() || unconfirming.empty() ? nullptr : unconfirming.data(), nullptr};
        if (posix_spawn(&pid_, python, nullptr, nullptr, argv, environ) != 0) return false;
        return waitUntilWall(
            [&] {
                return accepts("127.0.0.1") && accepts(silent_.c_str()) && (slow_.empty() || accepts(slow_.c_str())) &&
                       (slow_.empty() || unconfirming_.empty() || accepts(unconfirming_.c_str()));
            },
            std::chrono::seconds(20));
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    bool accepts(const char* address) const { return brix::test::accepts(port_, address); }

    int port_;
    std::string silent_;
    std::string slow_;
    std::string unconfirming_;
    pid_t pid_ = -1;
};

}  // namespace rc::control::e2e
