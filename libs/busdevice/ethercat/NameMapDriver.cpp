#include "busdevice/ethercat/NameMapDriver.h"

#include <stdexcept>

#include "busdevice/ethercat/XmlDoc.h"

namespace v::busdevice {

namespace {
constexpr const char* kEncoding = "GB2312";
constexpr const char* kErrParse = "xml file parse error!";
constexpr const char* kErrRoot = "xml file parse error,root name error!";
constexpr const char* kErrDevice = "xml file parse error,Device name error!";
constexpr const char* kErrDeviceName = "xml file parse error,Device has no name property!";
constexpr const char* kErrItem = "xml file parse error,item name error!";
constexpr const char* kErrItemName = "xml file parse error,item has no name property!";
constexpr const char* kErrItemMap = "xml file parse error,item has no map property!";
constexpr const char* kErrMode = "xml file parse error,DeviceSimulationMode has no mode property!";
constexpr const char* kRoot = "DeviceDescription";
constexpr const char* kDevice = "Device";
constexpr const char* kSimMode = "DeviceSimulationMode";
constexpr const char* kItem = "item";
constexpr const char* kLinked = "true";
}  // namespace

NameMapDriver::NameMapDriver(std::string path, ParseCallback callback)
    : m_path(std::move(path)), m_callback(std::move(callback)) {}

NameMapDriver::DeviceType NameMapDriver::typeFromText(const std::string& text) {
    // Exact texts only: "01", " 3" and "3a" are no codes.
    for (std::int32_t code = 1; code <= kLastDeviceType; ++code)
        if (text == std::to_string(code)) return static_cast<DeviceType>(code);
    return None;
}

void NameMapDriver::parseNameMap() {
    xml::Doc doc = xml::readFile(m_path, kEncoding, XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    deviceList.clear();
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) throw std::runtime_error(kErrParse);
    if (!xml::named(root, kRoot)) throw std::runtime_error(kErrRoot);

    xmlNode* first = root->children;
    if (first && !xml::named(first, kDevice) && !xml::named(first, kSimMode)) throw std::runtime_error(kErrDevice);

    for (xmlNode* child = first; child; child = child->next) {
        std::string value;
        if (xml::named(child, kSimMode) && child->type == XML_ELEMENT_NODE) {
            // Only its presence counts; the mode itself is not used.
            if (!xml::attribute(child, "mode", value)) throw std::runtime_error(kErrMode);
            continue;
        }
        std::string name;
        if (!xml::attribute(child, "name", name)) throw std::runtime_error(kErrDeviceName);

        const bool linked = xml::attribute(child, "link", value) && value == kLinked;
        m_binding[name] = linked;
        const bool bindingAtRead = linked;

        std::string typeText;
        if (xml::attribute(child, "type", typeText)) {
            m_types[name] = typeFromText(typeText);
        } else {
            // A device without a class is never treated as hardware.
            m_binding[name] = false;
            m_types.emplace(name, None);
        }
        deviceList.push_back(DeviceInfo{name, bindingAtRead, static_cast<DeviceType>(m_types[name])});

        for (xmlNode* item = child->children; item; item = item->next) {
            if (!xml::named(item, kItem) || item->type != XML_ELEMENT_NODE) throw std::runtime_error(kErrItem);
            std::string itemName;
            std::string map;
            if (!xml::attribute(item, "name", itemName)) throw std::runtime_error(kErrItemName);
            if (!xml::attribute(item, "map", map)) throw std::runtime_error(kErrItemMap);
            m_names[name + "." + itemName] = map;
        }
    }

    if (m_callback) m_callback(m_binding, m_names);
}

std::string NameMapDriver::findName(const std::string& name) const {
    auto it = m_names.find(name);
    if (it != m_names.end()) return it->second;
    return name + kNoMapSuffix;
}

bool NameMapDriver::getDeviceBinding(const std::string& name) const {
    auto it = m_binding.find(name);
    if (it == m_binding.end()) throw std::runtime_error("Device:" + name + " not found in name_map driver!");
    return it->second;
}

bool NameMapDriver::existDeviceBinding() const {
    for (const auto& entry : m_binding)
        if (entry.second) return true;
    return false;
}

}  // namespace v::busdevice
