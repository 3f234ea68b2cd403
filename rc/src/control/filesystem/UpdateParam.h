#pragma once
// The settings of one cloud link (<util>/cloudMqttV2.json for the first,
// <util>/cloudMqttV2_m.json for the second): the MQTT broker and its
// account, the FTP server and its account, the update state the service
// announces, and two switches the cloud-settings task keeps.
//
// The passwords ("mqtt_pwd", "ftp_pwd") are stored in the clear because the
// broker and the FTP server need them as typed; the file is private (owner
// read and write only, set here), and no log line or reply carries them.
//
// Threading: the connector's threads read the link's settings while its
// start-up reload, the version check and the settings task write them; every
// text goes through the document's mutex, so a reader gets whole copies
// (`mqtt()`), never a torn string. None of the operations saves the file.
#include <mutex>
#include <string>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class UpdateParam : public SerializeInterface {
public:
    // The first link's and the second link's files in the util folder.
    static constexpr const char* kFileName = "cloudMqttV2.json";
    static constexpr const char* kSecondFileName = "cloudMqttV2_m.json";
    // The older single link's file, which the start-up makes when missing
    // (private, as it holds the broker's password too).
    static constexpr const char* kFirstVersionFileName = "cloudMqtt.json";

    // What the connector needs for one connection attempt, copied at once.
    struct Mqtt {
        std::string address;   // "mqtt_address", tcp://host:port
        std::string username;  // "mqtt_username"
        std::string password;  // "mqtt_pwd": for the broker only
        bool connect = true;   // "mqtt_connect"
    };
    // What one FTP upload needs, copied at once.
    struct Ftp {
        std::string address;   // "ftp_address", host[:port]
        std::string username;  // "ftp_username"
        std::string password;  // "ftp_pwd": for the FTP server only
    };

    UpdateParam();

    // Writes the 13 members in their fixed order.
    void toDom(rapidjson::Document& doc) override;
    // Absent "update", "version", MQTT members and "mqtt_connect" stay as
    // they were; absent FTP members become empty and absent switches false.
    // A text member of another JSON type counts as absent; a bool is true
    // only for the literal true. With "update" true the version is logged
    // ("[cloud]" and the version) at info level.
    void fromDom(rapidjson::Document& doc) override;
    // Reads as every document does, then takes group and other rights away
    // from a file that had them (it holds the passwords).
    void readFromFile(const char* path) override;

    Mqtt mqtt() const;
    Ftp ftp() const;
    void setMqttAddress(const std::string& address);
    std::string getMqttAddress() const;
    bool getMqttConnect() const;
    void setMqttConnect(bool connect);
    void setMqttAccount(const std::string& username, const std::string& password);
    void setUpdate(bool update, const std::string& version);

    bool update_cycle = false;
    bool cloud_private = false;
    bool proprietary = false;

private:
    mutable std::mutex m_mutex;
    bool m_update = false;
    std::string m_version;
    std::string m_mqtt_address;
    std::string m_mqtt_clientid;
    std::string m_mqtt_username;
    std::string m_mqtt_pwd;
    bool m_mqtt_connect = true;
    std::string m_ftp_address;
    std::string m_ftp_username;
    std::string m_ftp_pwd;
};

}  // namespace rc::control
