#pragma once
// The controller-wide settings document <util>/system.json and the network
// records it shares with the hardware settings document.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "control/filesystem/RealtimeSettings.h"
#include "control/filesystem/SerializeInterface.h"
#include "control/filesystem/WebSettings.h"

namespace rc::control {

// One network interface.
struct NetIP {
    std::string physical;  // Linux interface name
    bool dhcp = false;
    std::string ip;        // dotted IPv4
    std::string mask;
    std::string gateway;
    std::string name;      // display name and lookup key ("LAN1" for system.json)
};

// The WiFi access-point record. The passphrase never leaves the controller
// in the clear (logs, replies, status records).
struct ConfiWifi {
    std::string physical;
    std::string name;      // SSID
    std::string password;  // WPA passphrase
    int channel = 157;
};

// One field-bus adapter port: bus 0 PROFINET, bus 1 EtherNet/IP.
struct IndustrialBusConfig {
    std::string physical;
    bool enable = false;
};

// An Ethernet hardware address, bytes in wire order.
struct os_ethaddr {
    std::array<std::uint8_t, 6> addr{};
};

class SystemSetting : public SerializeInterface {
public:
    SystemSetting();

    void toDom(rapidjson::Document& doc) override;
    // Fails with 0x00010101 "Load system file error" (raised and thrown) on a
    // missing required key or a value of the wrong kind; fields read before
    // the failing key keep their new values.
    void fromDom(rapidjson::Document& doc) override;
    // Compact JSON with the WiFi passphrase masked: this text is what goes
    // to user interfaces and remote clients.
    std::string toString() override;

    void setLaunguage(const std::string& v);
    std::string getLaunguage() const;
    // Records the project for the next start; the running one stays.
    void setProject(const std::string& v);
    // The start-up's own choice, before anything is loaded: the running
    // project and the one recorded for the next start at once.
    void startWithProject(const std::string& v);
    std::string getProject() const;
    void setTopology(const std::string& v);
    std::string getTopology() const;
    void setStiffnessCompensate(const bool& v);
    bool getStiffnessCompensate() const;
    void setDeviceType(const std::string& v);
    std::string getDeviceType() const;

    std::string getBusPhysical(int bus) const;
    void setBusPhysical(int bus, std::string physical);
    void enableIndustrialBus(int bus, bool enable);
    IndustrialBusConfig getIndustriaBusConfig(int bus) const;

    void setWifiConfig(const ConfiWifi& wifi);  // name and password only
    ConfiWifi getWifiConfig() const;
    // Writes <util>/wifi.config for `wifi` (interface, SSID, passphrase)
    // with the access point's fixed settings (channel 157 whatever the
    // record says). 0; 0 without writing under management; 0x00010104
    // "Change wlan error" (raised) when the file cannot be written or a text
    // holds a control byte.
    int enableWifiConfig(const ConfiWifi& wifi);

    // Copies dhcp, ip, mask and gateway into the LAN record; nothing is
    // validated, saved or applied.
    void setNetIPConfig(NetIP net);
    NetIP getNetIP() const;
    // Who applies a record: a request (the change-address command), or the
    // start-up applying the stored settings. In simulation the start-up
    // meets an interface this machine lacks (the template's "eth0" on a
    // development machine) with a log line instead of the error record: the
    // machine is left alone anyway, and a start must not report an error no
    // user caused.
    enum class NetApply { kRequest, kStartUp };
    // Applies the record to its interface through the machine operations
    // (logged only in simulation). 0, or 0x00010105 "Change ip error" when
    // the record is invalid or setting the static address failed; `reason`
    // then gets the record's reason.
    int enableNetConfig(NetIP& net, NetApply by = NetApply::kRequest, std::string* reason = nullptr);
    int enableProfinetConfig();
    // The live configuration of the LAN interface: the list becomes one
    // record "LAN1" with local_net's interface and dhcp flag and the
    // interface's own address, netmask and a.b.c.1 gateway. 0, or 0x00010106
    // "Get network infomation error" (raised) when the interface does not
    // exist; the record then keeps empty address fields.
    int getNetByName(std::vector<NetIP>& list);

    // Interface queries by name (cut to 15 characters), one datagram socket
    // each. Addresses are host-order numbers, the first dotted number most
    // significant. The three address queries always return 0 and write 0
    // when the interface has no IPv4 address; the gateway is the address
    // with its last byte set to 1.
    static int getIpAddress(const std::string& ifname, unsigned* out);
    static int getNetmask(const std::string& ifname, unsigned* out);
    static int getGateway(const std::string& ifname, unsigned* out);
    // 0 and the hardware address, or -1 with `out` untouched.
    static int getMacAddress(const std::string& ifname, os_ethaddr* out);
    // "%u.%u.%u.%u", most significant byte first.
    static std::string ipToString(unsigned ip);
    // Replaces the record's ip, mask and gateway by its interface's live
    // values; 0, or 0x00010106 raised as getNetByName does (record as it was).
    static int readLiveAddress(NetIP& net);

    // The factory access code that the calibration savers and record
    // writers ask for ("factory_access_code"): the built-in default until the
    // file names another. Written to the file only when it differs from the
    // default, masked in toString, never logged; the file is owner-only. An
    // empty code in the file reads as the default.
    static constexpr const char* kDefaultFactoryAccessCode = "Plank_QTZ";
    // Exactly equal, character for character and of the same length; the
    // time taken does not depend on where the texts differ.
    bool factoryAccessCodeMatches(const std::string& given) const;
    void setFactoryAccessCode(const std::string& code);

    // "media_roots": the folders under which removable media are mounted;
    // an archive that a task writes or reads may lie below one of them
    // (RequestPaths). A missing key, or one that is no list, keeps the
    // default; entries that are not absolute folder paths (empty, relative,
    // "/" itself, a ".." component) are left out. Written back only when the
    // file had the key.
    static constexpr const char* kDefaultMediaRoot = "/media";
    std::vector<std::string> getMediaRoots() const;

    // Read and written as plain members by the start-up and the settings
    // commands.
    bool debug = false;
    std::string controller_sn;
    std::string power_serial = "/dev/ttyS0";
    std::string teach_pendant_serial = "/dev/ttyS6";
    // "realtime": priorities, CPU masks and the simulation's real-time
    // factor; a bad kind or a priority outside 1 to 99 fails the load.
    RealtimeSettings realtime;
    // "remote_ports": the ports the fixed remote TCP servers bind (command,
    // feedback, capture, capture_dev); the defaults are the ports clients
    // know. A value outside 1 to 65535 keeps the default.
    struct RemotePorts {
        int command = 2000;
        int feedback = 2001;
        int capture = 2010;
        int capture_dev = 2020;
    };
    RemotePorts remote_ports;
    // "script_memory_mib": the memory budget of each script host's Lua
    // state (programs, background and hook scripts), in MiB; a value that is
    // not an integer from 16 to 65536 keeps the default. Read by a host
    // when it is made.
    static constexpr int kDefaultScriptMemoryMib = 256;
    static constexpr int kMinScriptMemoryMib = 16;
    static constexpr int kMaxScriptMemoryMib = 65536;
    int script_memory_mib = kDefaultScriptMemoryMib;
    // "web": the browser servers' ports and accepted origins; a bad kind or
    // a port outside 1 to 65535 fails the load.
    WebSettings web;

private:
    std::string launguage;
    std::string project;
    std::string device_type;
    ConfiWifi wifi;
    NetIP local_net;
    std::string topology;
    std::string pending_project;
    bool stiffness_compensate = false;
    std::string profinet_physical;
    bool profinet_enable = false;
    std::string ethernet_physical;
    bool ethernet_enable = false;
    // Rate of the TCP 2001 status stream in Hz as read; a read copies it
    // into the live robot record, whose value (changed by the rate task or
    // bound by the stream) a save writes back.
    int port_2001_freq = 10;
    std::string factory_access_code = kDefaultFactoryAccessCode;
    std::vector<std::string> media_roots{kDefaultMediaRoot};
    bool media_roots_present = false;
};

}  // namespace rc::control
