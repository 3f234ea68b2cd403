#include "control/filesystem/UpdateParam.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/JsonUtil.h"
#include "logrt/Logrt.h"

namespace rc::control {

namespace {

// The member's text when it is one; otherwise `out` is left alone.
bool readText(const rapidjson::Document& doc, const char* key, std::string& out) {
    return jsonutil::string(jsonutil::member(&doc, key), out);
}

bool readLiteralTrue(const rapidjson::Document& doc, const char* key, bool& out) {
    const rapidjson::Value* v = jsonutil::member(&doc, key);
    if (v == nullptr) return false;
    out = v->IsTrue();
    return true;
}

}  // namespace

UpdateParam::UpdateParam() { setPrivateFile(true); }

void UpdateParam::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mutex);
    doc.SetObject();
    jsonutil::Allocator& a = doc.GetAllocator();
    jsonutil::add(doc, "update", rapidjson::Value(m_update), a);
    jsonutil::addString(doc, "version", m_version, a);
    jsonutil::addString(doc, "mqtt_address", m_mqtt_address, a);
    jsonutil::addString(doc, "mqtt_clientid", m_mqtt_clientid, a);
    jsonutil::addString(doc, "mqtt_username", m_mqtt_username, a);
    jsonutil::addString(doc, "mqtt_pwd", m_mqtt_pwd, a);
    jsonutil::add(doc, "mqtt_connect", rapidjson::Value(m_mqtt_connect), a);
    jsonutil::addString(doc, "ftp_address", m_ftp_address, a);
    jsonutil::addString(doc, "ftp_username", m_ftp_username, a);
    jsonutil::addString(doc, "ftp_pwd", m_ftp_pwd, a);
    jsonutil::add(doc, "proprietary", rapidjson::Value(proprietary), a);
    jsonutil::add(doc, "update_cycle", rapidjson::Value(update_cycle), a);
    jsonutil::add(doc, "cloud_private", rapidjson::Value(cloud_private), a);
}

void UpdateParam::fromDom(rapidjson::Document& doc) {
    bool announce = false;
    std::string announced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        readLiteralTrue(doc, "update", m_update);
        readText(doc, "version", m_version);
        announce = m_update;
        announced = m_version;
        readText(doc, "mqtt_address", m_mqtt_address);
        readText(doc, "mqtt_clientid", m_mqtt_clientid);
        readText(doc, "mqtt_username", m_mqtt_username);
        readText(doc, "mqtt_pwd", m_mqtt_pwd);
        readLiteralTrue(doc, "mqtt_connect", m_mqtt_connect);
        for (auto [key, field] : {std::pair{"ftp_address", &m_ftp_address}, std::pair{"ftp_username", &m_ftp_username},
                                  std::pair{"ftp_pwd", &m_ftp_pwd}}) {
            if (!readText(doc, key, *field)) field->clear();
        }
        for (auto [key, field] : {std::pair{"proprietary", &proprietary}, std::pair{"update_cycle", &update_cycle},
                                  std::pair{"cloud_private", &cloud_private}}) {
            if (!readLiteralTrue(doc, key, *field)) *field = false;
        }
    }
    if (announce) {
        if (v::logrt::Logrt* global = GlobalValue::s_global_log; global != nullptr && global->logger)
            global->logger->info("[cloud]{}", announced);
    }
}

void UpdateParam::readFromFile(const char* path) {
    SerializeInterface::readFromFile(path);
    struct stat st {};
    if (path != nullptr && ::stat(path, &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path, st.st_mode & 0700);
}

UpdateParam::Mqtt UpdateParam::mqtt() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Mqtt{m_mqtt_address, m_mqtt_username, m_mqtt_pwd, m_mqtt_connect};
}

UpdateParam::Ftp UpdateParam::ftp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Ftp{m_ftp_address, m_ftp_username, m_ftp_pwd};
}

void UpdateParam::setMqttAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mqtt_address = address;
}

std::string UpdateParam::getMqttAddress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mqtt_address;
}

bool UpdateParam::getMqttConnect() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mqtt_connect;
}

void UpdateParam::setMqttConnect(bool connect) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mqtt_connect = connect;
}

void UpdateParam::setMqttAccount(const std::string& username, const std::string& password) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mqtt_username = username;
    m_mqtt_pwd = password;
}

void UpdateParam::setUpdate(bool update, const std::string& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_update = update;
    m_version = version;
}

}  // namespace rc::control
