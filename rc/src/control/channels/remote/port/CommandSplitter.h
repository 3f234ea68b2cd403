#pragma once
// How the command port (2000) cuts what a client sends into commands. TCP
// delivers a byte stream, not the client's writes: one read may hold half a
// command or several, so the port never takes a read as a command.
//
// Command mode, in this order from the first byte not yet taken:
//   - a line feed, a carriage return or a NUL ends a command; empty
//     commands between them are skipped (so "state\r\n" is one command);
//   - "<start>" anywhere in a command begins an upload: what came before it
//     on that line is dropped;
//   - text without a line end is taken as soon as it is a whole command:
//     one of the words of kWords, or "run(" / "speed(" up to the ")" that
//     closes the first "(" (clients send a command alone, without a line
//     end, and are answered at once);
//   - text that may still grow into one (a beginning of a word, an open
//     argument, a beginning of "<start>") waits for more bytes;
//   - text that can become no command is taken as it is (the session
//     answers it "invalid command");
//   - a command longer than kMaxCommand bytes is taken as Overlong (the
//     session refuses it) and what follows of it is dropped up to the next
//     line end: the bytes held never exceed kMaxCommand plus one read.
// Script mode (an upload after "<start>"): every byte is script text up to
// "<end>" (a ScriptText piece with `end` set) or a new "<start>"; a tail
// that may be the beginning of either marker waits for the next bytes, so
// a marker cut across two reads is still found.
//
// A pure value: no I/O, no clock, no lock. One per connection, used by the
// connection thread only.
#include <cstddef>
#include <string>

namespace rc::control {

class CommandSplitter {
public:
    // The longest command taken: the longest read the port makes.
    static constexpr std::size_t kMaxCommand = 8192;
    // The commands that are one word, and the two that take an argument.
    static constexpr const char* kWords[] = {"poweron", "poweroff", "enable",       "disable",
                                             "shutdown", "stop",    "pause",        "resume",
                                             "state",   "isprogfinish", "getlasterror", "getsysteminfo"};
    static constexpr const char* kArgumentWords[] = {"run", "speed"};
    static constexpr const char* kStartMark = "<start>";
    static constexpr const char* kEndMark = "<end>";

    enum class Kind {
        Command,      // `text`: one command, without its line end
        Overlong,     // a command over kMaxCommand bytes (dropped)
        ScriptStart,  // "<start>"
        ScriptText,   // `text`: upload text; `end`: "<end>" closed it
    };
    struct Piece {
        Kind kind = Kind::Command;
        std::string text;
        bool end = false;
    };

    // Appends `n` received bytes. Take every piece (next() until false)
    // before feeding the next read.
    void feed(const char* bytes, std::size_t n);
    // The next piece, read as the session's mode says; false when what is
    // held must wait for more bytes (or nothing is held).
    bool next(bool scriptMode, Piece& out);
    // Drops everything held (the rest of an over-long command).
    void dropPending();
    // Bytes held, not yet taken.
    std::size_t held() const { return pending_.size() - at_; }

    // Whether `text` (no line end) is a whole command, and whether it may
    // still grow into one or into "<start>".
    static bool wholeCommand(const std::string& text);
    static bool mayGrow(const std::string& text);

private:
    bool nextCommand(Piece& out);
    bool nextScript(Piece& out);

    std::string pending_;
    std::size_t at_ = 0;      // bytes of pending_ already taken
    bool discarding_ = false;  // the rest of an over-long command
};

}  // namespace rc::control
