#pragma once
// The process-wide registry of persisted documents. It is created on first
// use with one instance of every document at its defaults, never replaces
// them, and knows the home directory and the util folder of the controller
// generation. Everybody reaches a document through its getter.
#include <memory>
#include <mutex>
#include <string>

namespace rc::control {

class SystemSetting;
class SystemHardware;
class SNSetting;
class PreInit;
class PdVersion;
class Globalization;

class FileSystem {
public:
    static std::shared_ptr<FileSystem> getInstance();

    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    ~FileSystem();

    void setParentPath(std::string path);
    std::string getParentPath();
    // Home directory + "/" + the util folder name of GlobalValue::s_util_file,
    // computed afresh on every call.
    std::string getUtilPath();

    std::shared_ptr<SystemSetting> getSystemSetting();
    std::shared_ptr<SNSetting> getSNSetting();
    std::shared_ptr<Globalization> getGlobalization();
    std::shared_ptr<PreInit> getPreInit();
    std::shared_ptr<SystemHardware> getSystemHardware();
    std::shared_ptr<PdVersion> getPdVersion();

    // Applies the stored network settings: every entry of the hardware
    // settings' network list when system_hardware.json is in use, else the
    // LAN record of the system settings; then the PROFINET port.
    void initNetwork();

    static std::shared_ptr<FileSystem> s_file_system;
    static std::mutex s_mu;

private:
    FileSystem();

    std::mutex m_home_mu;  // the home path is read from every thread
    std::string m_home;

    // In the order of creation; released in reverse order.
    std::shared_ptr<SystemSetting> m_system_setting;
    std::shared_ptr<SNSetting> m_sn_setting;
    std::shared_ptr<Globalization> m_globalization;
    std::shared_ptr<PreInit> m_pre_init;
    std::shared_ptr<SystemHardware> m_system_hardware;
    std::shared_ptr<PdVersion> m_pd_version;
};

}  // namespace rc::control
