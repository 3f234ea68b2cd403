/*
 * Provides stateless text helpers (Base64, splitting, time, quoting) and, below them, the
 * functions that start other programs and wait for them. The runProgram family starts its children
 * through spawn(), while system2 starts /bin/sh itself with the same closing of descriptors. Each
 * child is then reaped, by a blocking waitChild() or by polling, and the caller gets a raw wait
 * status or a negative code, which exitCodeOf() reduces to an exit code. The state these calls
 * share is the counter g_spawned.
 */
#include "control/base/StringShellHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

extern char** environ;

// A character's position is its six-bit value. base64Value() computes the same order by
// arithmetic, so the two must change together. The string is filled during static initialisation:
// an initialiser in another unit may run before it and must not encode.
const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

namespace {

// With length 5 and start 2, "ABCDE" becomes "CDE" and two zero bytes. A start at or past length
// copies nothing and zeroes the whole buffer; a start of 0 changes nothing.
template <typename Byte>
void clearBytesImpl(Byte* buffer, std::uint32_t start, std::int64_t length) {
    if (buffer == nullptr || length <= 0) return;
    std::int64_t out = 0;
    // The ranges overlap, so the copy has to run upwards: out never passes in, and no byte is
    // overwritten before it has been read.
    for (std::int64_t in = start; in < length; ++in, ++out) buffer[out] = buffer[in];
    for (; out < length; ++out) buffer[out] = 0;
}

// Six-bit value of a Base64 character, or -1 outside the alphabet.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void clearBytes(unsigned char* buffer, std::uint32_t start, std::int64_t length) {
    clearBytesImpl(buffer, start, length);
}

void clearBytes(char* buffer, std::uint32_t start, std::int64_t length) {
    clearBytesImpl(buffer, start, length);
}

std::string currentTime() {
    char buf[80];
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this thread's own struct; localtime would share one between threads.
    std::tm local{};
    localtime_r(&now, &local);
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S  ", &local);
    return std::string(buf, n);
}

int alphasort_(const struct dirent** a, const struct dirent** b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>((*a)->d_name);
    const unsigned char* y = reinterpret_cast<const unsigned char*>((*b)->d_name);
    const std::size_t lx = std::strlen((*a)->d_name);
    const std::size_t ly = std::strlen((*b)->d_name);
    const std::size_t n = lx < ly ? lx : ly;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? 1 : 0;
    return lx < ly ? 1 : 0;
}

void doubleQuotes(std::string& text) { text = "\"" + text + "\""; }

std::string base64_encode(const unsigned char* bytes, std::size_t length) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form one 24-bit number, read off six bits at a time from the top: "Man"
        // gives 19, 22, 5, 46, which is "TWFu".
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        out += base64_chars[(v >> 18) & 0x3F];
        out += base64_chars[(v >> 12) & 0x3F];
        out += base64_chars[(v >> 6) & 0x3F];
        out += base64_chars[v & 0x3F];
    }
    const std::size_t rest = length - i;
    if (rest == 1) {
        // The 8 bits are filled up with four zero bits to make two characters: "M" becomes "TQ==".
        const unsigned v = unsigned(bytes[i]) << 16;
        out += base64_chars[(v >> 18) & 0x3F];
        out += base64_chars[(v >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        // 16 bits and two zero bits make three characters: "Ma" becomes "TWE=".
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
        out += base64_chars[(v >> 18) & 0x3F];
        out += base64_chars[(v >> 12) & 0x3F];
        out += base64_chars[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string base64_encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    int group[4];
    int n = 0;
    for (unsigned char c : text) {
        const int v = base64Value(c);
        if (v < 0) break;  // '=', white space or any other character ends decoding
        group[n++] = v;
        if (n == 4) {
            // Four values of six bits are cut into three bytes, as 6 + 2, 4 + 4 and 2 + 6 bits;
            // the masks drop the bits the byte before has already taken.
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
            out += static_cast<char>(((group[2] & 0x03) << 6) | group[3]);
            n = 0;
        }
    }
    // A group cut short still yields its whole bytes: two characters carry one, three carry two,
    // so "TWE=" gives "Ma". A single character left over holds only six bits and is dropped.
    if (n >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (n == 3) out += static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
    return out;
}

std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == delimiter) {
            fields.emplace_back(text, begin, i - begin);
            begin = i + 1;
        }
    }
    // After a closing delimiter begin equals the size, so no empty last field is added: "a,,b,"
    // gives "a", "" and "b". An empty text gives no fields.
    if (begin < text.size()) fields.emplace_back(text, begin, std::string::npos);
    return fields;
}

std::string extractLastPath(const std::string& text, char delimiter) {
    std::vector<std::string> fields = split(text, delimiter);
    // A closing delimiter is passed over, as split() adds no field after it: "a/b/" gives "b".
    return fields.empty() ? std::string() : std::move(fields.back());
}

namespace rc::control {

namespace {

// Relaxed order is enough, since the number orders no other data. A start that fails is not
// counted.
std::atomic<std::uint64_t> g_spawned{0};

constexpr std::size_t kCommandBufferSize = 65535;

// Waits for exactly this child; EINTR does not end the wait.
int waitChild(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return status;
        // Any other error, such as ECHILD when the child has already been reaped elsewhere, gives
        // -1, as no status can be had any more.
        if (r < 0 && errno != EINTR) return -1;
    }
}

// A started program gets the standard streams and nothing else. The
// libraries behind the servers (Thrift, MQTT, curl) open sockets we cannot
// mark close-on-exec, and one a program inherited and outlived us with would
// hold its port against the controller's restart.
constexpr int kFirstNonStandardFd = STDERR_FILENO + 1;

// Spawns argv (PATH lookup when argv[0] has no '/'); stdoutFd >= 0 replaces the
// child's standard output; ownGroup makes the child lead a process group of
// its own, so that it can be ended together with what it starts. Returns the
// pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd, int closeFd, bool ownGroup = false) {
    // The pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned. The closing null ends the vector.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        // The actions run in the child in the order they are added. dup2 comes first, as the copy
        // it makes on standard output stays open across the exec although the pipe itself is
        // close-on-exec; the closing of the other descriptors must follow it.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
        posix_spawn_file_actions_addclose(&actions, stdoutFd);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstNonStandardFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child's pid, which is what lets
        // runProgramWithin() signal -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, and pid is not to be used after a failure.
    if (rc != 0) return -1;
    g_spawned.fetch_add(1, std::memory_order_relaxed);
    return pid;
}

}  // namespace

int system2(const char* command) {
    if (command == nullptr) return -1;
    const std::size_t len = ::strnlen(command, kCommandBufferSize);
    // strnlen looks at no more than the buffer size, so an overlong command is refused instead of
    // being run cut short.
    if (len >= kCommandBufferSize) return -1;
    std::vector<char> buffer(command, command + len);
    buffer.push_back('\0');

    char sh[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, buffer.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstNonStandardFd);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    g_spawned.fetch_add(1, std::memory_order_relaxed);
    return waitChild(pid);
}

// Despite the name, the result is the script's wait status and no pid. The second "sh" in the
// arguments fills $0, so that the name arrives as $1.
int getProcessPidByName(const char* name) {
    if (name == nullptr) return -1;
    // The name becomes a grep pattern: pass it as an argument of the script
    // ("$1"), never as part of the script text.
    return runProgram({"/bin/sh", "-c",
                       "count=$(ps -A | grep -e \"$1\" | grep -v grep | wc -l); "
                       "[ \"$count\" -eq 0 ] && exit 0; exit 1",
                       "sh", name});
}

int runProgram(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return -1;
    const pid_t pid = spawn(args, -1, -1);
    if (pid < 0) return -1;
    return waitChild(pid);
}

int runProgram(const std::vector<std::string>& args, std::string& output, std::size_t limit) {
    output.clear();
    if (args.empty() || args[0].empty()) return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // The child writes into fds[1] and has fds[0] closed. The parent must give up its own write
    // end straight after, or read() would never report the end of the output.
    const pid_t pid = spawn(args, fds[1], fds[0]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    char buf[4096];
    bool past = false;
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            // output never exceeds limit, so this cannot wrap. With limit 10 and 8 bytes held, a
            // read of 5 finds room for 2: these are kept and the program is ended. Output of
            // exactly limit bytes still counts as within it.
            const std::size_t room = limit - output.size();
            const auto got = static_cast<std::size_t>(n);
            output.append(buf, std::min(got, room));
            if (got > room) {
                past = true;
                ::kill(pid, SIGKILL);
                break;
            }
        } else if (n == 0 || errno != EINTR) {
            // End of file or a real read error ends the loop; an interrupted read is tried again.
            // End of file comes once every process holding the write end has closed it.
            break;
        }
    }
    ::close(fds[0]);
    // The child is reaped on both ways out of the loop, even when its status is then replaced by
    // kOutputPastLimit.
    const int status = waitChild(pid);
    if (!past) return status;
    std::fprintf(stderr, "%s wrote more than %zu bytes on its standard output: it was ended\n", args[0].c_str(),
                 limit);
    return kOutputPastLimit;
}

int runProgramWithin(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(10);
    constexpr auto kReapWait = std::chrono::seconds(1);
    if (args.empty() || args[0].empty()) return -1;
    const pid_t pid = spawn(args, -1, -1, true);
    if (pid < 0) return -1;
    // Exited: its status; still running: 0 and status untouched.
    const auto reaped = [pid](int& status) {
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return true;
            if (r == 0) return false;
            // No status will ever come after such an error; reporting the child as gone keeps the
            // loops below from polling without end.
            if (errno != EINTR) {
                status = -1;
                return true;
            }
        }
    };
    // The steady clock keeps a change of the system time from stretching or cutting the limit.
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (!reaped(status)) {
        // The program is looked at before the deadline, so one that has already exited keeps its
        // status even with a limit of 0. Here the child is still unreaped, so its pid cannot have
        // been reused and the signal reaches the right group.
        if (Clock::now() >= deadline || (stop && stop())) {
            ::kill(-pid, SIGKILL);
            const auto giveUp = Clock::now() + kReapWait;
            while (!reaped(status)) {
                if (Clock::now() >= giveUp) {
                    // a process stuck in the kernel ends when its I/O does
                    try {
                        // Starting a thread can throw; the caller then does the reaping itself and
                        // waits as long as it takes.
                        std::thread([pid] { waitChild(pid); }).detach();
                    } catch (...) {
                        waitChild(pid);
                    }
                    break;
                }
                std::this_thread::sleep_for(kPoll);
            }
            // This holds even if the program exited by itself just before the signal: its status
            // is dropped.
            return kProgramEnded;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return status;
}

int exitCodeOf(int status) {
    // Negative values are this unit's own codes (-1, kOutputPastLimit, kProgramEnded), not wait
    // statuses, so they must not reach the macros. A status of 512 gives exit code 2; 9, a kill by
    // SIGKILL, gives -1.
    if (status < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

std::uint64_t spawnedProgramCount() { return g_spawned.load(std::memory_order_relaxed); }

}  // namespace rc::control
