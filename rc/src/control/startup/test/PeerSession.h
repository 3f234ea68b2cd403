#pragma once
// One test peer process (test/peers/<script> serve, run with
// /usr/bin/python3) that answers a whole group's requests, one line each
// way (peers/serve.py): a peer started once per request paid its
// interpreter's start and its client libraries' imports (the RPC stubs
// alone take half a second of CPU) for every request. A request is the
// argument list the peer's command line would have had; its answer is the
// report the peer would have printed. Test code only; one request at a time,
// from the test's thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "common/JsonParse.h"

extern char** environ;

namespace rc::control::e2e {

class PeerSession {
public:
    // Wall time a request may take: the peers' own sockets give up after
    // 120 s, a program run after 60 s more.
    static constexpr std::chrono::seconds kRequestLimit{300};
    // An answer is one line of JSON; far longer is a broken peer.
    static constexpr std::size_t kAnswerLimit = std::size_t{16} << 20;

    explicit PeerSession(const std::string& script) {
        // A write to a peer that has died must fail, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string python = "/usr/bin/python3";
        std::string path = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/startup/test/peers/" + script;
        std::string mode = "serve";
        char* argv[] = {python.data(), path.data(), mode.data(), nullptr};
        const bool spawned = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (!spawned) {
            pid_ = -1;
            ::close(in[1]);
            ::close(out[0]);
            return;
        }
        toPeer_ = in[1];
        fromPeer_ = out[0];
    }
    ~PeerSession() {
        // The end of its input ends the peer; one that hangs is killed.
        if (toPeer_ >= 0) ::close(toPeer_);
        if (pid_ > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (fromPeer_ >= 0) ::close(fromPeer_);
    }
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    bool running() const { return toPeer_ >= 0; }

    // The peer's report to one request; a failure, and a document that is
    // not an object, when the peer raised, died or took too long.
    rapidjson::Document ask(const std::vector<std::string>& args) {
        rapidjson::Document doc;
        const std::string answer = exchange(args);
        if (!v::common::parseJson(doc, answer.data(), answer.size()) || !doc.IsObject()) {
            ADD_FAILURE() << "the peer answered:\n" << answer;
            doc.SetNull();
        } else if (doc.HasMember("peer_error")) {
            ADD_FAILURE() << "the peer raised:\n"
                          << (doc["peer_error"].IsString() ? doc["peer_error"].GetString() : answer.c_str());
            doc.SetNull();
        }
        return doc;
    }

private:
    std::string exchange(const std::vector<std::string>& args) {
        if (!running()) return "(the peer did not start)";
        rapidjson::StringBuffer line;
        rapidjson::Writer<rapidjson::StringBuffer> writer(line);
        writer.StartArray();
        for (const std::string& a : args) writer.String(a.data(), static_cast<rapidjson::SizeType>(a.size()));
        writer.EndArray();
        std::string request(line.GetString(), line.GetSize());
        request += '\n';
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::write(toPeer_, request.data() + sent, request.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "(the peer took no request: it has ended)";
            sent += static_cast<std::size_t>(n);
        }
        const auto end = std::chrono::steady_clock::now() + kRequestLimit;
        std::string answer;
        for (;;) {
            const std::size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                answer = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return answer;
            }
            if (pending_.size() > kAnswerLimit) return "(an answer longer than the bound)";
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "(no answer in time)\n" + pending_;
            pollfd p{fromPeer_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fromPeer_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "(the peer ended before it answered)\n" + pending_;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string pending_;
};

}  // namespace rc::control::e2e
