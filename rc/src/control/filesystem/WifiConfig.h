#pragma once
// The WiFi access point's configuration file <util>/wifi.config, in the
// key=value form of the access-point daemon (hostapd). The controller only
// keeps this file; it never starts, stops or signals the daemon.
//
// The file is written as 18 lines in a fixed order (two comment lines and
// the 16 settings), owner-only, since it holds the passphrase in clear as
// the daemon needs it; nothing else carries the passphrase out of the
// controller.
// No lock of its own: read at start-up, changed by the management tasks,
// written by the project save.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/filesystem/SerializeInterface.h"
#include "control/filesystem/System.h"

namespace rc::control {

class WifiConfig : public SerializeInterface {
public:
    // Its file in the util folder.
    static constexpr const char* kFileName = "wifi.config";

    // The passphrase a new access point starts with; a setting (ten decimal
    // digits) the machine builder may replace before the document is made.
    static std::string s_factory_passphrase;

    WifiConfig();

    // The document has no JSON form.
    void toDom(rapidjson::Document&) override {}
    void fromDom(rapidjson::Document&) override {}
    // Writes the 18 lines to `path`, replacing its content. Throws
    // "Load file error" / "writer <file> file fail" (1, 2822) when the file
    // cannot be written, or when a text setting holds a control byte (a line
    // break would add settings of its own); nothing is written then.
    int saveToFile(const char* path) override;
    using SerializeInterface::saveToFile;
    // Reads key=value lines: the first '=' splits; exact, case-sensitive
    // keys; unknown keys and lines without '=' are ignored; a repeated key
    // takes its last value; integers read like strtol (no digits: 0).
    // Throws "Load file error" / "load <file> file fail" (1, 2822) when the
    // file cannot be opened; nothing changes then.
    void readFromFile(const char* path) override;
    // Compact text without the passphrase (for clients).
    std::string toString() override;

    // The SSID that follows the controller serial number: "BrixZuruv_" and
    // its last five characters (all of a shorter one).
    static std::string ssidForSerial(const std::string& serial);

    // SSID and passphrase from the record; every other setting stays.
    void setWifiName(const ConfiWifi& wifi);

    // The file's text for the given settings (the 18 lines).
    std::string text() const;
    // A value that may go into one line of the file: no byte below 0x20,
    // no 0x7F.
    static bool validText(const std::string& value);
    // An access point's name and passphrase the daemon takes: one line each,
    // the name 1 to 32 bytes, the passphrase 8 to 63. The file is read back
    // only up to 64 KiB, so a longer text would stop the next start at it.
    static constexpr std::size_t kNameBytesMin = 1;
    static constexpr std::size_t kNameBytesMax = 32;
    static constexpr std::size_t kPassphraseBytesMin = 8;
    static constexpr std::size_t kPassphraseBytesMax = 63;
    static bool validAccessPoint(const std::string& name, const std::string& passphrase);
    bool allTextsValid() const;

    // The 16 settings, by their hostapd keys.
    std::string interface = "wlp2s0";
    std::string ctrl_interface = "/var/run/hostapd";
    std::string ssid = "ValtorZuruv";
    std::int32_t channel = 157;
    std::int32_t wpa = 2;
    std::string wpa_passphrase;
    std::string driver = "nl80211";
    std::int32_t beacon_int = 100;
    std::string hw_mode = "a";
    std::int32_t ieee80211n = 1;
    std::int32_t wme_enabled = 1;
    std::string ht_capab = "[SHORT-GI-20][SHORT-GI-40][HT40+]";
    std::string wpa_key_mgmt = "WPA-PSK";
    std::string wpa_pairwise = "CCMP";
    std::int32_t max_num_sta = 8;
    std::int32_t wpa_group_rekey = 86400;
};

}  // namespace rc::control
