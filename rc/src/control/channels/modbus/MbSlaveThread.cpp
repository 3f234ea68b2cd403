/*
 * Runs a Modbus TCP slave on a thread of its own. run starts the thread, which registers the
 * register table, starts the server and serves passes until one fails or a stop is requested. A
 * failed pass shuts the server down and starts it again after a pause, whereas a failed start ends
 * the thread.
 */
#include "control/channels/modbus/MbSlaveThread.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <thread>

namespace rc::control {

// Shared by all instances: the last one to write it decides the value.
std::atomic<bool> MbSlaveThread::s_is_connected{false};

namespace {
constexpr int kTimeoutMs = 3000;
// Between two starts of a server whose pass failed: no busy loop when the
// failure persists.
constexpr auto kRestartPause = std::chrono::milliseconds(100);
}  // namespace

int MbSlaveThread::configuredPort() {
    const char* text = std::getenv(kPortEnv);
    if (text == nullptr || *text == '\0') return MbusTcpSlaveProtocol::kDefaultPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // The whole text must be a number in range: "1502" is taken, "1502x" and "70000" give the
    // default port.
    if (*end != '\0' || port < 1 || port > 65535) return MbusTcpSlaveProtocol::kDefaultPort;
    return static_cast<int>(port);
}

MbSlaveThread::MbSlaveThread(int port) : port_(port) { protocol_.setPort(port); }

MbSlaveThread::~MbSlaveThread() { stop(); }

void MbSlaveThread::run() {
    // A thread that ended after a failed start is still joinable, so stop must come before another
    // run has an effect.
    if (thread_.joinable()) return;
    stop_ = false;
    // The stop wakes the server, so that an idle one sleeps until a master comes.
    (void)protocol_.useWake();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "modbus_tcp");
        threadFun();
    });
}

void MbSlaveThread::stop() {
    // Set before the wake, so that the woken loop finds the request.
    stop_ = true;
    protocol_.wake();
    // Joined before the flag is cleared, since the serving loop could otherwise set it again.
    if (thread_.joinable()) thread_.join();
    s_is_connected = false;
}

void MbSlaveThread::shutdownServer() { protocol_.shutdownServer(); }

void MbSlaveThread::threadFun() {
    while (!stop_) {
        protocol_.setTimeout(kTimeoutMs);
        if (protocol_.addDataTable(MbusSlaveServer::kAnyUnit, &table_) != 0 || protocol_.startupServer() != 0) {
            std::printf("Error starting server");
            std::fflush(stdout);
            start_.store(Start::kFailed);
            return;
        }
        start_.store(Start::kServing);
        int r = 0;
        while (!stop_ && r == 0) {
            r = protocol_.serverLoop();
            s_is_connected = protocol_.getConnectionStatus() != 0;
        }
        protocol_.shutdownServer();
        if (stop_) break;
        std::printf("Error run server: \n");
        std::fflush(stdout);
        std::this_thread::sleep_for(kRestartPause);
    }
    s_is_connected = false;
}

}  // namespace rc::control
