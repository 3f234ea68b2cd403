#include "control/filesystem/FileSystem.h"

#include <vector>

#include "control/filesystem/PreInit.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/startup/GlobalValue.h"
#include "control/startup/Globalization.h"

namespace rc::control {

std::shared_ptr<FileSystem> FileSystem::s_file_system;
std::mutex FileSystem::s_mu;

namespace {
const char* const kFactoryHome = "/home/robot/robot_file";
}

FileSystem::FileSystem()
    : m_system_setting(std::make_shared<SystemSetting>()),
      m_sn_setting(std::make_shared<SNSetting>()),
      m_globalization(std::make_shared<Globalization>()),
      m_pre_init(std::make_shared<PreInit>()),
      m_system_hardware(std::make_shared<SystemHardware>()),
      m_pd_version(std::make_shared<PdVersion>()) {}

FileSystem::~FileSystem() {
    // Documents go in the reverse order of their creation.
    m_pd_version.reset();
    m_system_hardware.reset();
    m_pre_init.reset();
    m_globalization.reset();
    m_sn_setting.reset();
    m_system_setting.reset();
}

std::shared_ptr<FileSystem> FileSystem::getInstance() {
    // The pointer is written once and never reset; the atomic load keeps the
    // lock-free fast path free of a data race with that one write.
    if (auto fs = std::atomic_load(&s_file_system)) return fs;
    std::lock_guard<std::mutex> lock(s_mu);
    if (auto fs = std::atomic_load(&s_file_system)) return fs;
    std::shared_ptr<FileSystem> fs(new FileSystem());
    fs->m_home = kFactoryHome;
    std::atomic_store(&s_file_system, fs);
    return fs;
}

void FileSystem::setParentPath(std::string path) {
    std::lock_guard<std::mutex> lock(m_home_mu);
    m_home = std::move(path);
}

std::string FileSystem::getParentPath() {
    std::lock_guard<std::mutex> lock(m_home_mu);
    return m_home;
}

std::string FileSystem::getUtilPath() {
    return getInstance()->getParentPath() + "/" + GlobalValue::s_util_file;
}

std::shared_ptr<SystemSetting> FileSystem::getSystemSetting() { return m_system_setting; }
std::shared_ptr<SNSetting> FileSystem::getSNSetting() { return m_sn_setting; }
std::shared_ptr<Globalization> FileSystem::getGlobalization() { return m_globalization; }
std::shared_ptr<PreInit> FileSystem::getPreInit() { return m_pre_init; }
std::shared_ptr<SystemHardware> FileSystem::getSystemHardware() { return m_system_hardware; }
std::shared_ptr<PdVersion> FileSystem::getPdVersion() { return m_pd_version; }

void FileSystem::initNetwork() {
    if (GlobalValue::s_system_hardware.load()) {
        std::vector<NetIP> list;
        m_system_hardware->getNetworkList(list);
        for (NetIP& net : list) m_system_setting->enableNetConfig(net);
    } else {
        NetIP net = m_system_setting->getNetIP();
        m_system_setting->enableNetConfig(net);
    }
    m_system_setting->enableProfinetConfig();
}

}  // namespace rc::control
