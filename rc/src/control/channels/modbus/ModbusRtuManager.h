#pragma once
// Modbus RTU on the two RS485 ports, "controller" (the control box's line)
// and "tool" (the tool flange's): each port runs either as RTU master (one
// device of its own MbMasterNodesManageRTU, keyed by the port's name) or as
// RTU slave serving the register map (MbSlaveThreadRtu), both over one
// serial adapter on the port's transport. Made once by the start-up when the
// transports exist (install); lives for the process.
//
// Document "modbus_rtu.json":
//   {"modbus": [{"type", "slave_id", "s_or_m", "enable", "signal": [{"name",
//                "addr", "slave", "type", "frequence", "value"}]}]}
// written "controller" first, then "tool". A load takes the elements in
// file order; an unknown or missing "type" is skipped; "s_or_m" other than
// "master" selects slave; signals go through modbus_add_signal (a known
// name is skipped), "frequence" and "value" are not read; "enable" true
// enables the port after its mode is set, false changes nothing. Numbers
// absent read 0, lists absent empty, flags absent false; a value of the
// wrong JSON type counts as absent (a signal without a text name is
// skipped).
//
// Results: 0 success; -1 for an unknown port name, and for a mode or slave
// id change while the port is enabled; enable answers the code of the raised
// "Recipe use in real-time cycle" record (category 4, number 7) when the
// port's transport is in cyclic use, and the start's failure (the slave's
// code, or kThreadNotStarted) when the port's thread cannot be started: the
// port stays disabled then.
//
// Threading: one recursive mutex over both ports, held by every operation;
// the master's and the slave's threads run outside it and see only their
// flags. inUse() reads an atomic and never blocks (script threads call it).
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "control/filesystem/SerializeInterface.h"
#include "control/task/modbus/ModbusMasterLinks.h"

namespace rc::control {

class FlowTransport;
class HmserioRtu;
class MbMasterNodesManageRTU;
class MbSlaveThreadRtu;

class ModbusRtuManager : public SerializeInterface, public ModbusRtuPortAccess {
public:
    static constexpr const char* kFileName = "modbus_rtu.json";
    static constexpr const char* kController = "controller";
    static constexpr const char* kTool = "tool";
    static constexpr int kUnknownPort = -1;
    static constexpr int kPortEnabled = -1;
    static constexpr std::uint32_t kErrCategory = 4;
    static constexpr std::uint32_t kErrRealTimeUse = 7;
    enum PortIndex : unsigned { kControllerIndex = 0, kToolIndex = 1, kPorts = 2 };

    // The process's manager over the two transports, made on the first call
    // (later calls return it unchanged); instance() is null before.
    static std::shared_ptr<ModbusRtuManager> install(std::shared_ptr<FlowTransport> controller,
                                                     std::shared_ptr<FlowTransport> tool);
    static std::shared_ptr<ModbusRtuManager> instance();

    ModbusRtuManager(std::shared_ptr<FlowTransport> controller, std::shared_ptr<FlowTransport> tool);
    // Stops both ports and waits for their threads.
    ~ModbusRtuManager() override;
    ModbusRtuManager(const ModbusRtuManager&) = delete;
    ModbusRtuManager& operator=(const ModbusRtuManager&) = delete;

    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;

    int setRtuSM(const std::string& port, const std::string& mode) override;
    int setRtuSlaveId(const std::string& port, int id) override;
    int setEnable(const std::string& port, bool on) override;
    int enable(const std::string& port);
    int disable(const std::string& port);

    // Whether Modbus RTU holds the port (it is enabled).
    bool inUse(PortIndex port) const { return ports_[port].portEnabled.load(); }
    // The port's master manager and slave; null for an unknown name.
    std::shared_ptr<MbMasterNodesManageRTU> master(const std::string& port) const;
    std::shared_ptr<MbSlaveThreadRtu> slave(const std::string& port) const;

private:
    struct RtuPort {
        const char* name = "";
        std::shared_ptr<FlowTransport> transport;
        std::unique_ptr<HmserioRtu> adapter;
        std::shared_ptr<MbSlaveThreadRtu> slave;
        std::shared_ptr<MbMasterNodesManageRTU> master;
        bool isMaster = true;
        std::atomic<bool> portEnabled{false};
    };

    RtuPort* find(const std::string& port);
    const RtuPort* find(const std::string& port) const;
    static int start(RtuPort& port);

    mutable std::recursive_mutex mutex_;
    std::array<RtuPort, kPorts> ports_;

    static std::shared_ptr<ModbusRtuManager> mbRtuMSharedPtr_;
};

}  // namespace rc::control
