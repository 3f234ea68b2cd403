#pragma once
// The text protocol of the command port (2000) for one connection: the
// received bytes are cut into commands by the connection's CommandSplitter
// (a line end ends a command, a whole command is taken at once, a partial
// one waits for the rest), each answered by one reply line; a script sent
// between "<start>" and "<end>" is saved as the project's remote-control
// program and run. A refused "<start>" is answered "run fail" once, and
// what follows it up to its "<end>" is dropped: the port takes commands
// again after that "<end>".
//
// Commands that act on the robot become tasks submitted through
// RobotService::call with source TcpPort, device -1, index -1; the blocking
// ones are waited for on the connection thread, which then reads nothing.
// Robot and program states are read from the status snapshot.
//
// Ownership and threading: the connection thread owns the session (held by
// a shared pointer) and calls commandTranslate for its chunks one after the
// other. The uploaded script's end callback runs on the dispatcher's
// callback thread and reaches the session through a weak pointer: once the
// connection has ended (detach), the callback writes nothing. Replies are
// serialised by the session's recursive write lock, held only for one
// non-blocking write; no other lock is held while a task or a peer is
// waited on, and none of the real-time threads' locks is taken here.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/channels/remote/port/CommandSplitter.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class Task;

class CommandSession : public std::enable_shared_from_this<CommandSession> {
public:
    // The project program the uploaded script is saved as and run.
    static constexpr const char* kScriptFolder = "program/script.folder";
    static constexpr const char* kScriptName = "Remote_Control_Mode.script";
    // An upload may collect at most this many bytes: a peer cannot make the
    // controller hold an unbounded script.
    static constexpr std::size_t kMaxScriptBytes = 4u << 20;
    // Replies of getlasterror: at most this many characters, line end included.
    static constexpr std::size_t kMaxErrorReply = 255;

    // `fd`: the connection's socket, owned by the connection (never closed
    // here).
    explicit CommandSession(int fd);
    CommandSession(const CommandSession&) = delete;
    CommandSession& operator=(const CommandSession&) = delete;

    // Takes one read of `length` bytes (nothing for 0 or less) and handles
    // every command it completes.
    void commandTranslate(const char* text, long length);
    // True when every ")" closes an earlier unmatched "(" and none stays open.
    static bool matchParentheses(const std::string& text);
    // Writes `text` (with "\n" appended when it holds none) in one
    // non-blocking call under the write lock and logs it (within the port's
    // budget of log lines, base/PeerLogBudget, as the received text); the
    // byte count written, or -1 (also after detach). A failed write is not
    // retried.
    long writeWithLog(const std::string& text);
    // The uploaded script's end: "script finish" for state 4, else
    // "script error"; leaves script mode.
    void scriptTaskCallback(const std::shared_ptr<Task>& task);
    // The connection has ended: later replies (the script callback's) go
    // nowhere.
    void detach();

    bool scriptMode() const;

private:
    struct States {
        int robot = 0;
        int program = 0;
        int safety = 0;
        int mode = 0;
    };
    static States states();

    void noteReceived(const std::string& text);
    // The upload steps. startScript: true when the upload may start (the
    // rest of the chunk is then script text).
    bool startScript();
    void handle(const CommandSplitter::Piece& piece);
    // Upload text; `endSeen`: "<end>" closed it.
    void collectScript(const std::string& text, bool endSeen);
    void submitScript();
    void dispatch(const std::string& text);
    void runCommand(const std::string& argument);
    void speedCommand(const std::string& argument);
    void powerCommand(const std::string& text, const States& s);
    bool programCommand(const std::string& text, const States& s);
    static const char* notReadyToRun(const States& s);
    // getlasterror: "0x<code>:<message>", then ":<detail>" when the record
    // has one, line breaks as blanks, at most kMaxErrorReply characters.
    void replyLastError();
    // A command refused before any task: its reason goes to the error list
    // (TaskRefusal) before the Part's reply word is written.
    void refuse(const char* reply, const char* command, const std::string& reason);
    void replySystemInfo();

    // Submits the task of `name` blocking; true when it ended in state 4.
    static bool submitBlocking(const char* name);
    // The global speed task built by the shared operation, submitted
    // blocking; true when it ended in state 4.
    static bool submitSpeed(const std::shared_ptr<rc::control::Task>& task);
    // The RunProgramTask of the project-relative `programPath`, submitted
    // without waiting; false when no run task exists or it was refused.
    bool submitProgram(const std::string& programPath, bool withCallback);

    int fd_;
    std::shared_ptr<spdlog::logger> logger_;
    CommandSplitter splitter_;  // the connection thread's
    // The connection thread's: an upload refused at its start or for its
    // length is still script text up to its "<end>" (or a new "<start>"),
    // and is dropped there, never read as commands.
    bool droppingScript_ = false;
    std::recursive_mutex write_mutex_;
    bool attached_ = true;  // guarded by write_mutex_
    // Written by the connection thread, cleared by the script callback.
    mutable std::mutex mode_mutex_;
    std::string script_;
    bool scriptMode_ = false;
    bool endSeen_ = false;
};

}  // namespace rc::control
