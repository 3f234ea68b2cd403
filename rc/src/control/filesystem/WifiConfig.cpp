#include "control/filesystem/WifiConfig.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "control/filesystem/FsDetail.h"

namespace rc::control {

std::string WifiConfig::s_factory_passphrase = "4719305826";

namespace {

constexpr const char* kHeader = "##### hostapd configuration file ##############################################";
constexpr const char* kDefaults = "##### default configuration #######################################";
// A hostapd file of the keys this class knows is a few hundred bytes.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::int32_t decimal(const std::string& value) {
    return static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

}  // namespace

WifiConfig::WifiConfig() : wpa_passphrase(s_factory_passphrase) { setPrivateFile(true); }

std::string WifiConfig::text() const {
    std::ostringstream out;
    out << kHeader << '\n'
        << "interface=" << interface << '\n'
        << "ctrl_interface=" << ctrl_interface << '\n'
        << "ssid=" << ssid << '\n'
        << "channel=" << channel << '\n'
        << "wpa=" << wpa << '\n'
        << "wpa_passphrase=" << wpa_passphrase << '\n'
        << kDefaults << '\n'
        << "driver=" << driver << '\n'
        << "beacon_int=" << beacon_int << '\n'
        << "hw_mode=" << hw_mode << '\n'
        << "ieee80211n=" << ieee80211n << '\n'
        << "wme_enabled=" << wme_enabled << '\n'
        << "ht_capab=" << ht_capab << '\n'
        << "wpa_key_mgmt=" << wpa_key_mgmt << '\n'
        << "wpa_pairwise=" << wpa_pairwise << '\n'
        << "max_num_sta=" << max_num_sta << '\n'
        << "wpa_group_rekey=" << wpa_group_rekey << '\n';
    return out.str();
}

bool WifiConfig::validText(const std::string& value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

bool WifiConfig::validAccessPoint(const std::string& name, const std::string& passphrase) {
    return validText(name) && validText(passphrase) && name.size() >= kNameBytesMin && name.size() <= kNameBytesMax &&
           passphrase.size() >= kPassphraseBytesMin && passphrase.size() <= kPassphraseBytesMax;
}

bool WifiConfig::allTextsValid() const {
    for (const std::string* t : {&interface, &ctrl_interface, &ssid, &wpa_passphrase, &driver, &hw_mode, &ht_capab,
                                 &wpa_key_mgmt, &wpa_pairwise})
        if (!validText(*t)) return false;
    return true;
}

int WifiConfig::saveToFile(const char* path) {
    const std::string file = path ? path : "";
    std::string why;
    if (file.empty()) {
        why = "no path given";
    } else if (!allTextsValid()) {
        why = "a value holds a line break or control character";
    } else if (const int err = fsdetail::writeFileAtomic(file, text(), 0600, true)) {
        why = std::strerror(err);
    }
    if (why.empty()) {
        setSaveFailure({});
        return 0;
    }
    // The record keeps the text operators know; the reason goes to whoever
    // asked for the save, and with the whole path to the process log.
    setSaveFailure("could not write " + (file.empty() ? std::string(kFileName) : fsdetail::lastOf(file)) + ": " + why);
    fsdetail::logWarning("Not saved: " + file + ": " + why);
    fsdetail::throwFileError(2822, "Load file error",
                             fsdetail::tr("writer ") + fsdetail::lastOf(file) + fsdetail::tr(" file fail"));
}

void WifiConfig::readFromFile(const char* path) {
    const std::string file = path ? path : "";
    // Read without waiting: a FIFO or device in the file's place would hold
    // the start-up or the file task that reads it forever.
    std::string content;
    std::string why;
    if (!fsdetail::readRegularFile(file, kMaxFileBytes, content, why)) {
        if (::access(file.c_str(), F_OK) == 0) fsdetail::logWarning("Cannot read " + file + ": " + why);
        fsdetail::throwFileError(2822, "Load file error",
                                 fsdetail::tr("load ") + fsdetail::lastOf(file) + fsdetail::tr(" file fail"));
    }
    std::vector<std::string> lines;
    {
        std::istringstream in(content);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }

    struct TextKey {
        const char* key;
        std::string* field;
    };
    struct IntKey {
        const char* key;
        std::int32_t* field;
    };
    const TextKey texts[] = {{"interface", &interface},   {"ctrl_interface", &ctrl_interface},
                             {"ssid", &ssid},             {"wpa_passphrase", &wpa_passphrase},
                             {"driver", &driver},         {"hw_mode", &hw_mode},
                             {"ht_capab", &ht_capab},     {"wpa_key_mgmt", &wpa_key_mgmt},
                             {"wpa_pairwise", &wpa_pairwise}};
    const IntKey ints[] = {{"channel", &channel},         {"wpa", &wpa},
                           {"beacon_int", &beacon_int},   {"ieee80211n", &ieee80211n},
                           {"wme_enabled", &wme_enabled}, {"max_num_sta", &max_num_sta},
                           {"wpa_group_rekey", &wpa_group_rekey}};
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        for (const TextKey& t : texts)
            if (key == t.key) *t.field = value;
        for (const IntKey& i : ints)
            if (key == i.key) *i.field = decimal(value);
    }
}

std::string WifiConfig::toString() {
    std::string t = text();
    const std::string key = "wpa_passphrase=";
    const std::size_t at = t.find(key);
    if (at != std::string::npos) {
        const std::size_t end = t.find('\n', at);
        t.replace(at + key.size(), end - at - key.size(), "********");
    }
    return t;
}

std::string WifiConfig::ssidForSerial(const std::string& serial) {
    constexpr std::size_t kTail = 5;
    return "BrixZuruv_" + (serial.size() <= kTail ? serial : serial.substr(serial.size() - kTail));
}

void WifiConfig::setWifiName(const ConfiWifi& wifi) {
    ssid = wifi.name;
    wpa_passphrase = wifi.password;
}

}  // namespace rc::control
