#pragma once
// The Modbus RTU master device of one RS485 port and the manager that holds
// it. The device is a master device like a TCP one (signals, write requests,
// the same polling loop) whose protocol frames each request as unit, PDU and
// CRC-16/MODBUS over the port's serial adapter; the port manager plugs the
// adapter in right after the device is made. The serial settings go to the
// adapter's open, which ignores them: the line belongs to the board behind
// the transport.
//
// The thread ("mb_rtu_master", normal priority, one per enabled port in
// master mode): the loop of MbMasterNode; when it ends (device disabled or
// deleted) it closes the port and marks every value unknown, as nothing
// polls the line any more. The adapter never reports a closed connection.
//
// The manager is not a process-wide one: the port manager owns one per
// port, each with exactly one device under the port's name. Its toDom and
// fromDom only take its mutex; the port manager's document keeps the
// signals.
#include <memory>
#include <string>

#include "control/channels/modbus/master/MbMasterNodesManageFun.h"

namespace rc::control {

class MbusRtuMasterProtocol;

class MbMasterNodeRtu : public MbMasterNodeFun {
public:
    static constexpr const char* kThreadName = "mb_rtu_master";

    MbMasterNodeRtu();

    static void mb_loop(std::shared_ptr<MbMasterNodeFun> device);

    std::string portName = "rtu_port";
    long baudRate = 115200;
    int dataBits = 8;
    int stopBits = 1;
    int parity = 0;  // none
};

class MbMasterNodesManageRTU : public MbMasterNodesManageFun {
public:
    MbMasterNodesManageRTU() = default;
    ~MbMasterNodesManageRTU() override;

    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;

    NodePtr createNode(const std::string& key) override;
    // Starts the polling thread unless one runs: 0, kThreadNotStarted when
    // the thread could not be created; an unknown key does nothing (0).
    int modbus_enable_node(const std::string& key) override;
    int modbus_disable_node(const std::string& key) override;

    // The protocol of the device under `key`, null when there is none.
    std::shared_ptr<MbusRtuMasterProtocol> getProtocol(const std::string& key) const;
};

}  // namespace rc::control
