#include "control/base/MachineOps.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "control/base/StringShellHelpers.h"

namespace rc::control {

namespace {

std::shared_ptr<spdlog::logger> opsLogger() {
    std::shared_ptr<spdlog::logger> logger = spdlog::get("global_logger");
    return logger ? logger : spdlog::default_logger();
}

std::string joinArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

bool allChars(const std::string& s, const char* extra) {
    for (unsigned char c : s)
        if (!std::isalnum(c) && std::strchr(extra, c) == nullptr) return false;
    return true;
}

// Field list of a hosts-file line (comments removed).
std::vector<std::string> hostsFields(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> fields;
    std::string f;
    while (in >> f) fields.push_back(f);
    return fields;
}

}  // namespace

MachineOps::MachineOps(std::string home, Runner runner)
    : home_(std::move(home)), runner_(std::move(runner)) {
    if (!runner_) runner_ = [](const std::vector<std::string>& args) { return runProgram(args); };
}

MachineOps& MachineOps::instance() {
    static MachineOps ops;
    return ops;
}

void MachineOps::configure(const std::string& home) { instance().home_ = home; }

bool MachineOps::isSimulationHome(const std::string& home) {
    const char* env = std::getenv("BRIX_SIMULATION");
    if (env != nullptr && std::strcmp(env, "1") == 0) return true;
    const std::string marker = (home.empty() ? std::string(".") : home) + "/.simulation";
    return ::access(marker.c_str(), F_OK) == 0;
}

bool MachineOps::onControlBox() const { return ::access(control_box_marker_.c_str(), F_OK) == 0; }

bool MachineOps::isSimulation() const { return !onControlBox() || isSimulationHome(home_); }

bool MachineOps::validInterfaceName(const std::string& name) {
    // Interface names of the kernel: at most 15 bytes; aliases use ':'.
    return !name.empty() && name.size() <= 15 && name[0] != '-' && allChars(name, ".-_:");
}

bool MachineOps::validIPv4(const std::string& text) {
    in_addr addr{};
    return text.size() <= 15 && ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool MachineOps::validModuleName(const std::string& name) {
    return !name.empty() && name.size() <= 64 && name[0] != '-' && allChars(name, "-_");
}

bool MachineOps::validHostName(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.' ||
        name.back() == '.')
        return false;
    return allChars(name, "-.");
}

bool MachineOps::validDateTime(const std::string& text) {
    // Exactly "YYYY-MM-DD HH:MM:SS" with numbers in range.
    if (text.size() != 19) return false;
    static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < 19; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (kPattern[i] == 'd' ? !std::isdigit(c) : c != static_cast<unsigned char>(kPattern[i]))
            return false;
    }
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int day = std::atoi(text.substr(8, 2).c_str());
    const int hour = std::atoi(text.substr(11, 2).c_str());
    const int minute = std::atoi(text.substr(14, 2).c_str());
    const int second = std::atoi(text.substr(17, 2).c_str());
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 60;
}

MachineOpResult MachineOps::simulated(const std::string& action) const {
    opsLogger()->info("simulation: not performing \"{}\"", action);
    return MachineOpResult{0, true, action};
}

MachineOpResult MachineOps::refused(const std::string& action, const std::string& why) const {
    opsLogger()->error("machine operation \"{}\" refused: {}", action, why);
    return MachineOpResult{-1, false, action};
}

MachineOpResult MachineOps::run(const std::vector<std::string>& args) {
    const std::string action = joinArgs(args);
    if (isSimulation()) return simulated(action);
    const int status = runner_(args);
    if (status != 0)
        opsLogger()->error("machine operation \"{}\" failed, status {}", action, status);
    else
        opsLogger()->info("machine operation \"{}\" done", action);
    return MachineOpResult{status, false, action};
}

MachineOpResult MachineOps::stopDhcpClient() {
    MachineOpResult r = run({"sudo", "pkill", "-9", "-x", "dhclient"});
    // pkill exits with 1 when no process matched: nothing to stop is success.
    if (!r.simulated && exitCodeOf(r.status) == 1) r.status = 0;
    return r;
}

std::string MachineOps::dhcpPidFile(const std::string& iface) { return "/run/dhclient-brixcore." + iface + ".pid"; }

MachineOpResult MachineOps::startDhcpClient(const std::string& iface) {
    if (!validInterfaceName(iface)) return refused("dhclient", "invalid interface name");
    return run({"sudo", "dhclient", "-nw", "-pf", dhcpPidFile(iface), iface});
}

MachineOpResult MachineOps::releaseDhcpClient(const std::string& iface) {
    if (!validInterfaceName(iface)) return refused("dhclient", "invalid interface name");
    return run({"sudo", "dhclient", "-x", "-pf", dhcpPidFile(iface), iface});
}

MachineOpResult MachineOps::setInterfaceAddress(const std::string& iface, const std::string& ip,
                                                const std::string& netmask) {
    if (!validInterfaceName(iface)) return refused("ifconfig", "invalid interface name");
    if (!validIPv4(ip) || !validIPv4(netmask))
        return refused("ifconfig", "address and netmask must be dotted IPv4 addresses");
    return run({"sudo", "ifconfig", iface, ip, "netmask", netmask});
}

MachineOpResult MachineOps::setPromiscuous(const std::string& iface, bool on) {
    if (!validInterfaceName(iface)) return refused("ifconfig", "invalid interface name");
    return run({"sudo", "ifconfig", iface, on ? "promisc" : "-promisc"});
}

MachineOpResult MachineOps::loadKernelModule(const std::string& module) {
    if (!validModuleName(module)) return refused("modprobe", "invalid module name");
    return run({"sudo", "modprobe", module});
}

MachineOpResult MachineOps::flushDnsCache() {
    return run({"sudo", "systemd-resolve", "--flush-caches"});
}

MachineOpResult MachineOps::setSystemTime(const std::string& dateTime) {
    if (!validDateTime(dateTime)) return refused("date", "time must read YYYY-MM-DD HH:MM:SS");
    MachineOpResult r = run({"sudo", "date", "-s", dateTime});
    if (!r.ok() || r.simulated) {
        if (r.simulated) {
            MachineOpResult hw = syncHardwareClock();
            r.action += "; " + hw.action;
        }
        return r;
    }
    MachineOpResult hw = syncHardwareClock();
    hw.action = r.action + "; " + hw.action;
    return hw;
}

MachineOpResult MachineOps::syncHardwareClock() { return run({"sudo", "hwclock", "-w"}); }

MachineOpResult MachineOps::shutdown() { return run({"shutdown", "-h", "now"}); }

MachineOpResult MachineOps::reboot() { return run({"shutdown", "-r", "now"}); }

MachineOpResult MachineOps::setHostsEntry(const std::string& ip, const std::string& host) {
    if (!validIPv4(ip) || !validHostName(host))
        return refused("hosts " + hosts_path_, "invalid address or host name");
    return editHosts(host, &ip);
}

MachineOpResult MachineOps::removeHostsEntry(const std::string& host) {
    if (!validHostName(host)) return refused("hosts " + hosts_path_, "invalid host name");
    return editHosts(host, nullptr);
}

MachineOpResult MachineOps::editHosts(const std::string& host, const std::string* ip) {
    const std::string action = ip ? "set " + *ip + " " + host + " in " + hosts_path_
                                  : "remove " + host + " from " + hosts_path_;
    if (isSimulation()) return simulated(action);

    std::ifstream in(hosts_path_);
    if (!in) return refused(action, "cannot read the hosts file");
    std::string kept;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = hostsFields(line);
        bool names = false;
        for (std::size_t i = 1; i < fields.size(); ++i) names = names || fields[i] == host;
        if (!names) kept += line + "\n";
    }
    in.close();
    if (ip) kept += *ip + "\t" + host + "\n";

    // Written beside the file, synced and renamed over it, so neither a
    // failure nor a power cut leaves a half-written or empty hosts file; the
    // file keeps its mode.
    struct stat st {};
    const mode_t mode = ::stat(hosts_path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const std::string tmp = hosts_path_ + ".brix-tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return refused(action, std::string("cannot write the hosts file: ") + std::strerror(errno));
    int err = 0;
    for (std::size_t at = 0; err == 0 && at < kept.size();) {
        const ssize_t n = ::write(fd, kept.data() + at, kept.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else at += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return refused(action, std::string("cannot write the hosts file: ") + std::strerror(err));
    }
    if (std::rename(tmp.c_str(), hosts_path_.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return refused(action, "cannot replace the hosts file");
    }
    opsLogger()->info("machine operation \"{}\" done", action);
    return MachineOpResult{0, false, action};
}

}  // namespace rc::control
