#pragma once
// The built controller binary as a child process on a home, as an operator
// starts it: for what an in-process ControllerRun cannot show (the stop of
// each run is final for its process, so a restart on the same home needs a
// process of its own; the exit status and the time a stop signal takes).
// It runs with this process's environment (the simulation, its clock factor,
// the test's own ports) and writes its standard output and error into
// `output`. Killed if it is still there when the object goes.
//
// Every wait here is on wall time: the child keeps its own clock.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "CoreBinary.h"
#include "EndToEndSupport.h"
#include "TempDir.h"

extern char** environ;

namespace rc::control::e2e {

class ControllerProcess {
public:
    using Wall = std::chrono::steady_clock;

    ControllerProcess(const std::string& home, const std::string& output) : home_(home), output_(output) {
        readyBefore_ = readyLines();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string bin = BRIX_CORE_BINARY_PATH;
        std::string homeArg = home;
        char* argv[] = {bin.data(), homeArg.data(), nullptr};
        spawned_ = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ControllerProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    ControllerProcess(const ControllerProcess&) = delete;
    ControllerProcess& operator=(const ControllerProcess&) = delete;

    bool spawned() const { return spawned_; }
    bool running() {
        if (!spawned_ || ended_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    void signal(int sig) {
        if (running()) ::kill(pid_, sig);
    }
    // Until the process ended, at most `limit`; whether it did.
    bool waitEnd(Wall::duration limit) {
        const auto end = Wall::now() + limit;
        while (running() && Wall::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ended_;
    }
    // waitpid's status once ended.
    int status() const { return status_; }

    // Until the process log has a "ready" line more than at the spawn, or
    // the process ended; the start-up gets at least ControllerRun's floor.
    // The terminal's ready line is written just after the log's, so a
    // caller reading the output right away could miss it on a loaded
    // machine: once the log has it, the output gets a few seconds more.
    bool waitReady(Wall::duration limit) {
        const auto end = Wall::now() + std::max<Wall::duration>(limit, ControllerRun::kStartUpWallFloor);
        while (running() && Wall::now() < end) {
            if (readyLines() > readyBefore_) {
                const auto printedBy = Wall::now() + std::chrono::seconds(5);
                while (running() && Wall::now() < printedBy && !printedReady())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // SIGTERM, then the exit code: -1 when it did not end within 60 s or
    // ended by a signal.
    int stop() {
        signal(SIGTERM);
        if (!waitEnd(std::chrono::seconds(60))) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    std::string log() const { return ProcessLog::text(home_); }
    std::string output() const { return brix::test::readText(output_); }

private:
    // The terminal's ready line, whole.
    bool printedReady() const {
        const std::string text = output();
        const std::size_t at = text.find("brixcore: Robot System Ready");
        return at != std::string::npos && text.find('\n', at) != std::string::npos;
    }
    std::size_t readyLines() const {
        const std::string text = log();
        std::size_t count = 0;
        for (std::size_t at = text.find("Robot System Ready"); at != std::string::npos;
             at = text.find("Robot System Ready", at + 1))
            ++count;
        return count;
    }

    std::string home_;
    std::string output_;
    std::size_t readyBefore_ = 0;
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace rc::control::e2e
