#pragma once
// The optional hardware description <util>/system_hardware.json: a list of
// network interfaces, the WiFi record, the field-bus ports and the serial
// port names. When the file exists at start-up it answers for the network,
// WiFi and field-bus ports in place of the system settings.
#include <string>
#include <vector>

#include "control/filesystem/System.h"

namespace rc::control {

class SystemHardware : public SerializeInterface {
public:
    SystemHardware();

    void toDom(rapidjson::Document& doc) override;
    // All or nothing: a required member that is missing or of the wrong kind
    // fails the read as a parse error and the document keeps what it held.
    void fromDom(rapidjson::Document& doc) override;
    // Compact JSON with the WiFi passphrase masked (for clients).
    std::string toString() override;

    int getNetworkSize() const;
    void getNetworkList(std::vector<NetIP>& out) const;
    // As getNetworkList, each entry's ip, mask and gateway then replaced by
    // its interface's live values, in order. 0, or 0x00010106 (raised) at the
    // first interface that does not exist: entries before it are live, it
    // and the later ones as stored.
    int getNetworkConfigList(std::vector<NetIP>& out) const;
    // 0 and a copy of the first entry named `name`, or -1 (out untouched).
    int getNetworkConfig(std::string name, NetIP& out) const;
    // Every entry named like `in` takes its dhcp, ip, mask and gateway.
    void setNetIPConfig(const NetIP& in);

    void setWifiConfig(const ConfiWifi& wifi);  // SSID and passphrase only
    ConfiWifi getWifiConfig() const;

    std::string getBusPhysical(int bus) const;
    void setBusPhysical(int bus, std::string name);
    void enableIndustrialBus(int bus, bool enable);
    IndustrialBusConfig getIndustriaBusConfig(int bus) const;

    // The system settings document's interface queries.
    static int getIpAddress(const std::string& ifname, unsigned* out) { return SystemSetting::getIpAddress(ifname, out); }
    static int getNetmask(const std::string& ifname, unsigned* out) { return SystemSetting::getNetmask(ifname, out); }
    static int getGateway(const std::string& ifname, unsigned* out) { return SystemSetting::getGateway(ifname, out); }
    static int getMacAddress(const std::string& ifname, os_ethaddr* out) {
        return SystemSetting::getMacAddress(ifname, out);
    }
    static std::string ipToString(unsigned ip) { return SystemSetting::ipToString(ip); }

    std::string getPowerSerial() const;
    std::string getTeachSerial() const;

private:
    struct Content {
        std::string power_serial;
        std::string teach_pendant_serial;
        ConfiWifi wifi;
        std::vector<NetIP> net_list;
        IndustrialBusConfig profinet;
        IndustrialBusConfig ethernet;
    };
    Content c_;
};

}  // namespace rc::control
