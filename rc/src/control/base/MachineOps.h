#pragma once
// The one door to operations that change the whole machine: DHCP client,
// interface addresses, promiscuous mode, clock, kernel modules, name
// resolution, /etc/hosts, shutdown and reboot. Each runs its program with an
// argument vector (never a shell line), and only when both hold:
//   - the machine is the robot's control box: the marker file
//     /etc/brixcore/control-box exists (installed with the controller on the
//     box; no home directory, script or test ever carries it);
//   - the home directory is not declared a simulation (<home>/.simulation
//     exists, or BRIX_SIMULATION=1 in the environment).
// Otherwise nothing is performed: the operation is logged and reported as
// simulated, so a development machine or CI never loses its network, clock
// or power, whatever home directory it is handed.
// The process-wide instance is configured once on the main thread at
// start-up; the checks read the file system and environment at every call.
#include <functional>
#include <string>
#include <vector>

namespace rc::control {

struct MachineOpResult {
    // 0 when the operation was performed (or simulated) successfully; the raw
    // wait status of the failing program otherwise; -1 for a refused argument
    // or a program that could not be started.
    int status = 0;
    bool simulated = false;
    // What was (or would have been) done, e.g. "sudo modprobe 8021q".
    std::string action;

    bool ok() const { return status == 0; }
};

class MachineOps {
public:
    // Runs one program and returns its raw wait status (see runProgram).
    using Runner = std::function<int(const std::vector<std::string>&)>;

    // home: the controller's home directory (may be empty). runner: how
    // programs are started; runProgram when empty.
    explicit MachineOps(std::string home = std::string(), Runner runner = Runner());

    // The process-wide instance; configure() sets its home directory once the
    // start-up knows it.
    static MachineOps& instance();
    static void configure(const std::string& home);

    // The marker file whose presence says this machine is the control box.
    static constexpr const char* kControlBoxMarker = "/etc/brixcore/control-box";

    // True when the operations are only logged: not on the control box, or
    // simulation declared. Checked at every call.
    bool isSimulation() const;
    // Simulation declared: <home>/.simulation exists or BRIX_SIMULATION=1.
    static bool isSimulationHome(const std::string& home);
    // The control-box marker file exists.
    bool onControlBox() const;

    // The marker file onControlBox looks for (kControlBoxMarker).
    void setControlBoxMarker(const std::string& path) { control_box_marker_ = path; }

    // Ends every running DHCP client (SIGKILL); no client running is success.
    // Only for the start-up, before the controller has started any.
    MachineOpResult stopDhcpClient();
    // Starts the DHCP client for an interface in the background, with its
    // own pid file (dhcpPidFile), so that it can be stopped alone.
    MachineOpResult startDhcpClient(const std::string& iface);
    // Stops the DHCP client of one interface through its pid file and
    // releases the lease; the other interfaces' clients keep theirs.
    MachineOpResult releaseDhcpClient(const std::string& iface);
    // The pid file of an interface's DHCP client.
    static std::string dhcpPidFile(const std::string& iface);
    // Static IPv4 address and netmask (dotted) on an interface.
    MachineOpResult setInterfaceAddress(const std::string& iface, const std::string& ip,
                                        const std::string& netmask);
    MachineOpResult setPromiscuous(const std::string& iface, bool on);
    MachineOpResult loadKernelModule(const std::string& module);
    MachineOpResult flushDnsCache();
    // dateTime: "YYYY-MM-DD HH:MM:SS" (local time); also writes the hardware
    // clock when the system clock was set.
    MachineOpResult setSystemTime(const std::string& dateTime);
    MachineOpResult syncHardwareClock();
    MachineOpResult shutdown();
    MachineOpResult reboot();
    // Replaces every line of the hosts file that names host by "ip host".
    MachineOpResult setHostsEntry(const std::string& ip, const std::string& host);
    // Removes every line of the hosts file that names host.
    MachineOpResult removeHostsEntry(const std::string& host);

    // The hosts file that setHostsEntry/removeHostsEntry edit (/etc/hosts).
    void setHostsPath(const std::string& path) { hosts_path_ = path; }
    const std::string& hostsPath() const { return hosts_path_; }

    // Argument checks used before any program is started.
    static bool validInterfaceName(const std::string& name);
    static bool validIPv4(const std::string& text);
    static bool validModuleName(const std::string& name);
    static bool validHostName(const std::string& name);
    static bool validDateTime(const std::string& text);

private:
    MachineOpResult run(const std::vector<std::string>& args);
    MachineOpResult simulated(const std::string& action) const;
    MachineOpResult refused(const std::string& action, const std::string& why) const;
    MachineOpResult editHosts(const std::string& host, const std::string* ip);

    std::string home_;
    Runner runner_;
    std::string hosts_path_ = "/etc/hosts";
    std::string control_box_marker_ = kControlBoxMarker;
};

}  // namespace rc::control
