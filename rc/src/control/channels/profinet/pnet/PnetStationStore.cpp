#include "control/channels/profinet/pnet/PnetStationStore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pnio/Ipv4Text.h"

namespace rc::control::pnet {

namespace dcp = v::pnio::dcp;

namespace {

// The store file is a few short lines; anything longer is not ours.
constexpr std::size_t kMaxStoreFile = 1024;

void copyStoredName(char* to, std::size_t& toLength, const char* from, std::size_t length) {
    toLength = std::min(length, dcp::kMaxNameLength);
    std::memcpy(to, from, toLength);
}


using StoreText = char[kMaxStoreFile + 1];

// Reads the file at `path` into `text`, one byte more than a file of ours
// holds at most; false when it cannot be opened.
bool readStore(const std::string& path, StoreText& text, std::size_t& size) {
    size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    for (;;) {
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == sizeof text) break;
    }
    ::close(fd);
    return true;
}

// Whether the file at `path` holds exactly `text`.
bool holds(const std::string& path, const std::string& text) {
    StoreText held;
    std::size_t size = 0;
    return readStore(path, held, size) && size == text.size() && std::memcmp(held, text.data(), size) == 0;
}

std::string addressText(std::uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24 & 0xFFu, ip >> 16 & 0xFFu, ip >> 8 & 0xFFu, ip & 0xFFu);
    return text;
}

}  // namespace

StationStore::~StationStore() { close(); }

bool StationStore::load(const std::string& path, Stored& out) {
    out = Stored{};
    StoreText text;
    std::size_t size = 0;
    if (!readStore(path, text, size)) return false;
    if (size > kMaxStoreFile) return false;
    bool hasIp = false, hasMask = false, hasGateway = false;
    std::uint32_t ip = 0, mask = 0, gateway = 0;
    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        const char* line = text + at;
        const std::size_t length = end - at;
        const char* eq = static_cast<const char*>(std::memchr(line, '=', length));
        if (eq != nullptr) {
            const std::size_t keyLength = static_cast<std::size_t>(eq - line);
            const char* value = eq + 1;
            const std::size_t valueLength = length - keyLength - 1;
            auto is = [&](const char* key) {
                return keyLength == std::strlen(key) && std::memcmp(line, key, keyLength) == 0;
            };
            if (is("name") && dcp::validName(value, valueLength)) {
                out.hasName = true;
                copyStoredName(out.name, out.nameLength, value, valueLength);
            } else if (is("ip")) {
                hasIp = v::pnio::parseIpv4(value, valueLength, ip);
            } else if (is("netmask")) {
                hasMask = v::pnio::parseIpv4(value, valueLength, mask);
            } else if (is("gateway")) {
                hasGateway = v::pnio::parseIpv4(value, valueLength, gateway);
            }
        }
        at = end + 1;
    }
    // An IP suite is kept whole or not at all.
    if (hasIp && hasMask && hasGateway && dcp::validIpSuite(ip, mask, gateway)) {
        out.hasIp = true;
        out.ip = ip;
        out.netmask = mask;
        out.gateway = gateway;
    }
    return true;
}

bool StationStore::save(const std::string& path, const Stored& stored) {
    if (!stored.hasName && !stored.hasIp) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string text;
    if (stored.hasName) text += "name=" + std::string(stored.name, stored.nameLength) + "\n";
    if (stored.hasIp) {
        text += "ip=" + addressText(stored.ip) + "\n";
        text += "netmask=" + addressText(stored.netmask) + "\n";
        text += "gateway=" + addressText(stored.gateway) + "\n";
    }
    // A set that changes nothing the file holds leaves it as it is: sets
    // of the name the device has kept are taken from anyone, also while a
    // controller is connected, and would otherwise spend the budget on
    // rewriting the same text.
    if (holds(path, text)) return true;
    // A new file that takes the old one's place whole: a power cut leaves
    // the old or the new name, never half of one.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void StationStore::open(const std::string& path, const Stored& held, std::uint64_t refillTicks) {
    close();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
        latest_ = held;
        version_ = 0;
        saved_ = 0;
        budget_ = kWriteBurst;
        refill_ticks_ = std::max<std::uint64_t>(refillTicks, 1);
        tick_ = 0;
        refill_at_ = refill_ticks_;
        due_ = false;
        writing_ = false;
        closing_ = false;
    }
    writer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pnet_store");
        writerLoop();
    });
}

StationStore::Outcome StationStore::keep(const Stored& stored) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (budget_ == 0) {
            latest_ = stored;
            ++version_;
            return Outcome::Deferred;
        }
        --budget_;
    }
    std::lock_guard<std::mutex> writing(write_mutex_);
    Stored before;
    std::uint64_t versionBefore = 0;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = latest_;
        versionBefore = version_;
        latest_ = stored;
        version = ++version_;
        writing_ = true;
    }
    const bool written = save(path_, stored);
    std::lock_guard<std::mutex> lock(mutex_);
    writing_ = false;
    if (written) {
        saved_ = version;
        return Outcome::Written;
    }
    // The caller takes the set back: what waited before it still waits.
    latest_ = before;
    version_ = versionBefore;
    return Outcome::Failed;
}

void StationStore::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++tick_;
    if (tick_ >= refill_at_) {
        refill_at_ = tick_ + refill_ticks_;
        if (budget_ < kWriteBurst) ++budget_;
    }
    if (!due_ && !writing_ && version_ != saved_ && budget_ > 0) {
        --budget_;
        due_ = true;
        wake_.notify_one();
    }
}

bool StationStore::flush() {
    std::lock_guard<std::mutex> writing(write_mutex_);
    Stored stored;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (version_ == saved_) return true;
        stored = latest_;
        version = version_;
    }
    if (!save(path_, stored)) {
        std::fprintf(stderr, "PROFINET: the name of station and IP suite could not be kept in %s\n", path_.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    saved_ = version;
    return true;
}

void StationStore::writerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || due_; });
        if (closing_) return;
        due_ = false;
        lock.unlock();
        // A failed write waits for the budget's next turn.
        (void)flush();
        lock.lock();
    }
}

void StationStore::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (!path_.empty()) (void)flush();
}

}  // namespace rc::control::pnet
