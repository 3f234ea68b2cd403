#pragma once
// The name map of one EtherCAT topology (name_map.xml): which bus devices
// exist, which of them are bound to hardware, their device classes, and the
// process-data variable behind each "device.item" name.
//
// Ownership: the master wrapper creates one per topology load and keeps it for
// the life of the process; slaves and device classes hold non-owning pointers.
// Threading: filled by parseNameMap on the thread that loads the topology,
// before any reader exists; read-only afterwards, so the queries take no lock.
// Nothing on the cyclic path calls it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace v::busdevice {

class NameMapDriver {
public:
    // Device class codes of the "type" attribute. Unknown or missing text is
    // None, and no slave is created for such a device.
    enum DeviceType : std::int32_t {
        None = 0,
        SafetyBoardType = 1,
        IOBoardType = 2,
        AxisType = 3,
        TcpBoardType = 4,
        ATIForceSensorType = 5,
        NBITForceSensorType = 6,
        SafetyBoard5in1Type = 7,
        IOBoard5in1Type = 8,
        AxisSafeType = 9,
        ReduceBoardType = 10,
        EAxis402Type = 11,
        SensorBaseRealType = 12,
        CommonSlaveType = 13,
    };
    static constexpr std::int32_t kLastDeviceType = CommonSlaveType;

    struct DeviceInfo {
        std::string name;
        bool binding = false;
        DeviceType type = None;
    };

    using BindingTable = std::map<std::string, bool>;
    using NameTable = std::map<std::string, std::string>;
    using ParseCallback = std::function<void(BindingTable&, NameTable&)>;

    // Appended by findName to a key the map does not hold.
    static constexpr const char* kNoMapSuffix = "noMap";

    NameMapDriver(std::string path, ParseCallback callback);
    virtual ~NameMapDriver() = default;

    // Reads the file. Throws std::runtime_error at the first fault, with one
    // of these texts; what was read before the fault stays:
    //   "xml file parse error!"                          unreadable, no root
    //   "xml file parse error,root name error!"          root not DeviceDescription
    //   "xml file parse error,Device name error!"        first child not Device/DeviceSimulationMode
    //   "xml file parse error,Device has no name property!"
    //   "xml file parse error,item name error!"          device child not "item"
    //   "xml file parse error,item has no name property!"
    //   "xml file parse error,item has no map property!"
    //   "xml file parse error,DeviceSimulationMode has no mode property!"
    // A second parse adds to the tables; only the device list starts afresh.
    virtual void parseNameMap();

    // The mapped process-data name, or the key followed by kNoMapSuffix.
    std::string findName(const std::string& name) const;
    // Throws std::runtime_error "Device:<name> not found in name_map driver!"
    // for a device the file does not declare.
    bool getDeviceBinding(const std::string& name) const;
    BindingTable& getDeviceBinding() { return m_binding; }
    NameTable& getNameMap() { return m_names; }
    const std::map<std::string, std::int32_t>& getTypeTable() const { return m_types; }
    bool existDeviceBinding() const;

    void setGlobalSimMode(bool on) { m_globalSim = on; }
    bool getGlobalSimMode() const { return m_globalSim; }
    const std::string& path() const { return m_path; }

    // One record per device element, in file order; the master copies it.
    std::vector<DeviceInfo> deviceList;

    // "1" to "13" exactly give that code, any other text None.
    static DeviceType typeFromText(const std::string& text);

private:
    std::string m_path;
    ParseCallback m_callback;
    NameTable m_names;
    BindingTable m_binding;
    std::map<std::string, std::int32_t> m_types;
    bool m_globalSim = false;
};

}  // namespace v::busdevice
