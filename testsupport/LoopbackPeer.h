#pragma once
// A python3 peer process for the tests of a channel: started with its
// script (a path below the source tree) and arguments, its first line of
// output is the loopback port it serves; later lines are whatever it reports
// (readLine). Stopped (SIGTERM, then reaped) by the destructor. port() is 0
// when it did not start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace rc::control::test {

class LoopbackPeer {
public:
    LoopbackPeer(const std::string& script, const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe(out) != 0) return;
#ifdef BRIX_PYTHON3
        const std::string interpreter = BRIX_PYTHON3;
#else
        const std::string interpreter = "/usr/bin/python3";  // the end-to-end tests' interpreter
#endif
        const std::string path = std::string(BRIX_SOURCE_DIR) + "/" + script;
        std::vector<std::string> words{interpreter, path};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            return;
        }
        stream_ = fdopen(out[0], "r");
        if (stream_ == nullptr) {
            close(out[0]);
            return;
        }
        port_ = std::atoi(readLine().c_str());
    }
    ~LoopbackPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (stream_ != nullptr) std::fclose(stream_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }

    // The peer's next line of output without its newline; waits for it.
    // Empty when the peer ended.
    std::string readLine() {
        std::string line;
        if (stream_ == nullptr) return line;
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, stream_) != nullptr) {
            line += chunk;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                break;
            }
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* stream_ = nullptr;
};

}  // namespace rc::control::test
