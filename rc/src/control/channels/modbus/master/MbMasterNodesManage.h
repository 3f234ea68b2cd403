#pragma once
// The manager of the Modbus TCP master devices, one per process, and the
// project's document "modbus.json":
//   {"device": [{"ip", "name", "signal": [{"name", "addr", "slave", "type",
//                                          "frequence", "value"}]}]}
// written in that member order, devices and signals in list order, each
// value as it stands (65536 when unknown). A load replaces every device
// (the old ones end as deleted devices do) and adds each entry enabled, so
// its polling starts at once; it reads "ip", "name" and per signal "name",
// "type", "addr" and "slave" (absent numbers 0, absent lists empty), never
// "frequence" or "value": every loaded signal polls at 10 per second and is
// unknown until read. A second entry of the same "ip" adds its signals to
// the first and renames it; a signal name already loaded is skipped. An
// entry whose "ip" or "name" (or a signal's "name") is no string ends the
// load there: the entries before it stay, the rest is logged as not loaded.
//
// Threading: as its base. The instance is created on first use (thread
// safe) and lives for the process; stopAll() is for the controller's stop.
#include <chrono>
#include <memory>
#include <string>

#include "control/channels/modbus/master/MbMasterNodesManageFun.h"

namespace rc::control {

class MbMasterNodesManage : public MbMasterNodesManageFun {
public:
    static constexpr const char* kFileName = "modbus.json";

    static std::shared_ptr<MbMasterNodesManage> instance();

    MbMasterNodesManage() = default;
    ~MbMasterNodesManage() override;

    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;

    // A new TCP device for the address `key`.
    NodePtr createNode(const std::string& key) override;
    // Enables the device and starts its polling thread unless one runs.
    int modbus_enable_node(const std::string& key) override;
    // Its thread ends at the start of its next pass; the values stay.
    int modbus_disable_node(const std::string& key) override;

    // Deletes every device and waits, at most `limit` of wall time, until
    // their threads have ended: false when one still runs.
    bool stopAll(std::chrono::milliseconds limit);

private:
    static std::shared_ptr<MbMasterNodesManage> mbMasterSharedPtr_;
};

}  // namespace rc::control
