/*
 * Runs a Modbus RTU slave: run() opens the server on the caller's thread and then hands the passes
 * to a thread of its own, which closes the port when it ends. The two sides meet in the protocol's
 * flags: running bars a second start, and stopRequested ends the loop.
 */
#include "control/channels/modbus/MbSlaveThreadRtu.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>

namespace rc::control {

namespace {
constexpr int kTimeoutMs = 1000;
}

MbSlaveThreadRtu::MbSlaveThreadRtu() : protocol(std::make_shared<MbusRtuSlaveProtocol>()) {}

MbSlaveThreadRtu::~MbSlaveThreadRtu() {
    shutdownServer();
    if (thread_.joinable()) thread_.join();
}

int MbSlaveThreadRtu::run() {
    if (protocol->running) return 0;
    // The thread before has ended (running is clear): its handle goes.
    if (thread_.joinable()) thread_.join();
    const int started = startupServer();
    if (started != 0) return started;
    // Both flags are set before the thread exists; set afterwards, they could overwrite what a
    // quickly ending thread has already cleared.
    protocol->running = true;
    protocol->stopRequested = false;
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "modbus_rtu");
            threadFun();
        });
    } catch (const std::system_error&) {
        protocol->shutdownServer();
        protocol->running = false;
        std::printf("Error starting server: no thread\n");
        std::fflush(stdout);
        return kNoThread;
    }
    return 0;
}

void MbSlaveThreadRtu::shutdownServer() {
    protocol->shutdownServer();
    protocol->stopRequested = true;
}

int MbSlaveThreadRtu::startupServer() {
    protocol->setTimeout(kTimeoutMs);
    int r = protocol->addDataTable(slaveId, &table_);
    // The port is opened only once the table is accepted, so one code reports either failure.
    if (r == 0) r = protocol->startupServer(portName, baudRate, dataBits, stopBits, parity);
    if (r != 0) {
        std::printf("Error starting server:%d\n", r);
        std::fflush(stdout);
    }
    return r;
}

void MbSlaveThreadRtu::threadFun() {
    for (;;) {
        const int r = protocol->serverLoop();
        // Tested before r, so a pass that fails because a stop closed the port ends without the
        // error message.
        if (protocol->stopRequested) break;
        if (r != 0) {
            std::printf("Error run server: \n");
            std::fflush(stdout);
            break;
        }
    }
    protocol->shutdownServer();
    protocol->running = false;
    protocol->stopRequested = false;
}

}  // namespace rc::control
