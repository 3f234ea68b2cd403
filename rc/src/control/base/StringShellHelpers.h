#pragma once
// Small text helpers shared by many parts of the controller, and the two ways
// of running another program: system2 for fixed shell command lines, and
// runProgram for anything that carries outside text (file names, addresses,
// values from requests), which never passes through a shell.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct dirent;

// The Base64 alphabet of RFC 4648.
extern const std::string base64_chars;

// Drops the first start bytes of a buffer of length bytes, moving the rest to
// the front and zeroing what is left behind.
void clearBytes(unsigned char* buffer, std::uint32_t start, std::int64_t length);
void clearBytes(char* buffer, std::uint32_t start, std::int64_t length);

// Local time as "%Y-%m-%d %H:%M:%S  " (21 characters, two trailing blanks).
std::string currentTime();

// Less-than test on directory entry names, for scandir.
int alphasort_(const struct dirent** a, const struct dirent** b);

// Wraps text in double quotes (no escaping).
void doubleQuotes(std::string& text);

std::string base64_encode(const std::string& bytes);
std::string base64_encode(const unsigned char* bytes, std::size_t length);
// Stops at the end, at the first '=' or at the first character outside the
// alphabet; never reports an error.
std::string base64_decode(const std::string& text);

// Fields between delimiters, empty ones included; a non-empty rest after the
// last delimiter is the last field.
std::vector<std::string> split(const std::string& text, char delimiter);
// Last field of split(text, delimiter), or the empty text.
std::string extractLastPath(const std::string& text, char delimiter);

namespace rc::control {

// Runs a FIXED command line through /bin/sh -c and returns the raw wait
// status (0 ok, exit code * 256, or the signal number). Never pass text that
// comes from a request, a document, a file name, a peer or a setting: use
// runProgram for that. Returns -1 when the shell cannot be started or the
// command line is longer than 65,534 characters.
int system2(const char* command);

// 0 when no process whose "ps -A" line matches name runs, 256 when one does.
int getProcessPidByName(const char* name);

// Runs a program with an argument vector (args[0] is the program, looked up
// in PATH when it has no '/'), without any shell, inherits the environment and
// waits for it. Returns the raw wait status like system2: 0 for exit code 0,
// exit code * 256 for another exit, the signal number when killed; -1 when
// args is empty or the program cannot be started.
int runProgram(const std::vector<std::string>& args);

// The most the collecting runProgram keeps of a program's standard output.
constexpr std::size_t kProgramOutputLimit = std::size_t{64} << 20;
// Its status for a program that wrote more: a runaway program must not take
// the memory of the process that collects its output.
constexpr int kOutputPastLimit = -2;

// The same, collecting what the program writes on its standard output, at
// most `limit` bytes. A program that writes more is killed and reaped, its
// first `limit` bytes are kept, a line on standard error names it, and the
// status is kOutputPastLimit.
int runProgram(const std::vector<std::string>& args, std::string& output,
               std::size_t limit = kProgramOutputLimit);

// Its status for a program that runProgramWithin ended.
constexpr int kProgramEnded = -3;

// The same without output, for a program that may never end (an archiver on
// a hung disk, a stopped process): when it has not exited within `limit`, or
// as soon as `stop` (asked every 10 ms; may be empty) says so, the program
// and every process it started (it runs in a process group of its own) get
// SIGKILL, and the status is kProgramEnded. The caller waits at most a
// second past that for the reaping; a process the kernel cannot end at once
// is then reaped by a detached thread, so none is ever left a zombie.
int runProgramWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     const std::function<bool()>& stop = {});

// Exit code of a status returned by system2/runProgram, or -1 when the
// program did not exit normally (killed, not started).
int exitCodeOf(int status);

// Whether a GNU tar run (its runProgram status) wrote its archive whole: 0,
// or 1, tar's code for a file that changed or vanished while it was read
// (the controller writes its documents through temporaries while an archive
// of the home is made; the archive then holds what was read).
inline bool tarArchived(int status) {
    const int code = exitCodeOf(status);
    return code == 0 || code == 1;
}

// Programs started by runProgram and system2 since the process started (tests
// use it to prove that nothing was spawned).
std::uint64_t spawnedProgramCount();

}  // namespace rc::control
