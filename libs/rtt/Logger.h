#pragma once
// Diagnostics of the component layer. The layer sits below the process
// loggers, so it only hands its lines to a handler; the start-up routes that
// handler into the process log once the log exists (stderr until then).
#include <functional>
#include <string>

namespace RTT {

class Logger {
public:
    enum LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };
    using Handler = std::function<void(LogLevel, const std::string&)>;

    // Replaces the handler; an empty handler restores the stderr default.
    static void setHandler(Handler handler);
    static void log(LogLevel level, const std::string& text);

    // Names the code a thread is running, for the lines it logs
    // (the module prefix of every line while the scope lives).
    class In {
    public:
        explicit In(const std::string& module);
        ~In();
        In(const In&) = delete;
        In& operator=(const In&) = delete;
    private:
        std::string previous_;
    };
    static std::string module();
};

}  // namespace RTT
