#pragma once
// A python3 peer process for the transfer tests: started with its arguments,
// its first line of output is the loopback port it serves; stopped (SIGTERM,
// then reaped) by the destructor. port() is 0 when it did not start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rc::control::test {

class LoopbackPeer {
public:
    LoopbackPeer(const std::string& script, const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe(out) != 0) return;
        const std::string interpreter = BRIX_PYTHON3;
        const std::string path = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/cloud/test/peers/" + script;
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
        if (FILE* stream = fdopen(out[0], "r")) {
            char line[32] = {};
            if (std::fgets(line, sizeof line, stream) != nullptr) port_ = std::atoi(line);
            std::fclose(stream);
        } else {
            close(out[0]);
        }
    }
    ~LoopbackPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace rc::control::test
