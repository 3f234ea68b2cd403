#include "control/startup/InterfaceWiring.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/cycle/BusCycle.h"
#include "control/channels/ethernetip/EIPRecipe.h"
#include "control/channels/ethernetip/EthernetControl.h"
#include "control/channels/remote/BusFrameLinks.h"
#include "control/channels/remote/BusPortAccess.h"
#include "control/channels/remote/CommFrameAccess.h"
#include "control/channels/remote/InterfaceCycle.h"
#include "control/channels/remote/SyncMoveTransport.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/task/io/BusPortLinks.h"
#include "control/startup/ModbusMasterWiring.h"
#include "control/startup/ToolBoardBus.h"
#include "control/startup/ToolRecipeTransport.h"
#include "control/task/io/CommFrameLinks.h"
#include "control/task/manage/RecipeChangeLinks.h"
#include "control/task/power/PowerTaskLinks.h"
#include "control/task/sync/SyncMoveLinks.h"

namespace rc::control {

namespace {

// Reuse-interface selection that makes the tool connector an RS485 port.
constexpr int kToolInterfaceRs485 = 1;

std::shared_ptr<ToolRecipeTransport> g_tool_transport;
std::unique_ptr<ToolBoardTaskLinks> g_tool_task_links;
std::unique_ptr<BusFrameLinks> g_links;
// The dual-robot sync link's set-up over the managed transports; lives for
// the process, like the managements.
SyncMoveTransport* g_sync_link = nullptr;

// The interface recipe switch's reach to the socket transports and the
// EtherNet/IP recipe check.
class InterfaceRecipeTargets : public RecipeChangeTargets {
public:
    int socketServerRecipe(int type, const std::string& path) override {
        TransportManagement* transports = TransportManagement::getInstance();
        const std::shared_ptr<FlowTransport> t = type == 3 ? transports->udp2011() : transports->udp9350();
        if (!t) return -1;
        const int result = t->changeRecipe(path.c_str());
        return result == FlowTransport::kNotCyclic ? RecipeChangeTargets::kNotCyclic : result;
    }
    std::optional<int> namedSocketRecipe(const std::string& socket, const std::string& path) override {
        int index = -1;
        std::shared_ptr<FlowTransport> t;
        if (TransportManagement::SocketNode* node = TransportManagement::getInstance()->findSocket(socket, index)) {
            t = node->getFlowTransport();
        } else if (TCPServerNode* server = TCPServerManagement::getInstance()->findServerSocket(socket, index)) {
            t = server->getFlowTransport();
        } else {
            return std::nullopt;
        }
        return t ? t->changeRecipe(path.c_str()) : -1;
    }
    bool eipRecipeAcceptable(const std::string& path) override {
        EIPRecipe scratch(512);
        try {
            scratch.readFromFile(path.c_str());
        } catch (const std::exception&) {
            return false;
        }
        return scratch.acceptable();
    }
    void ethernetEndian(int code) override {
        if (const std::shared_ptr<EthernetControl> adapter = EthernetControl::getInstance()) adapter->setEndian(code);
    }
    std::string systemRegisterTable() override { return Recipe::getSystemRegisterTable(); }
};

InterfaceRecipeTargets g_recipe_targets;

// The socket and frame tasks' reach to the process-wide tables and the
// control box's RS485 and CAN transports; made with the transports and kept
// for the process.
std::unique_ptr<NamedSocketAccess> g_comm_sockets;
std::unique_ptr<CommFramePortAccess> g_comm_ports;

// The RPC port operations' access to the three field ports; a port without
// a transport stays unlinked.
void linkRpcPorts(TransportManagement& transports, const std::shared_ptr<FlowTransport>& tool) {
    const auto stream = [](const std::shared_ptr<FlowTransport>& t) -> std::shared_ptr<BusStreamPort> {
        return t ? std::make_shared<FlowPortAccess>(t) : nullptr;
    };
    BusPortLinks::setStream(BusPortLinks::kControllerRs485, stream(transports.rs485()));
    BusPortLinks::setStream(BusPortLinks::kToolRs485, stream(tool));
    BusPortLinks::setCan(transports.can() ? std::make_shared<CanPortAccess>(transports.can()) : nullptr);
    RecipeChangeLinks::setTargets(&g_recipe_targets);
    if (!g_comm_sockets)
        g_comm_sockets = std::make_unique<NamedSocketAccess>(transports, *TCPServerManagement::getInstance());
    if (!g_comm_ports) g_comm_ports = std::make_unique<CommFramePortAccess>(transports.rs485(), transports.can());
    CommFrameLinks::setSockets(g_comm_sockets.get());
    CommFrameLinks::setPorts(g_comm_ports.get());
}

void unlinkRpcPorts() {
    BusPortLinks::setStream(BusPortLinks::kControllerRs485, nullptr);
    BusPortLinks::setStream(BusPortLinks::kToolRs485, nullptr);
    BusPortLinks::setCan(nullptr);
    RecipeChangeLinks::setTargets(nullptr);
    CommFrameLinks::setSockets(nullptr);
    CommFrameLinks::setPorts(nullptr);
}

// The power-on's reach to the tool board's identity and settings, through
// the operations object the document load makes (none yet: nothing is read).
class PowerOnToolBoard : public PowerToolBoard {
public:
    static constexpr int kUnreadableIdentity = -1;

    int uploadRobotIdentity(RobotIdentity& id) override {
        const std::shared_ptr<ToolBoardOperation> operation = std::atomic_load(&GlobalValue::s_toolboard_operation);
        if (!operation) return kUnreadableIdentity;
        try {
            return operation->uploadRobotTypeSN(id.series, id.type, id.sn, id.fileCode);
        } catch (const std::exception&) {
            // The board's identity file did not parse: no identity was read.
            return kUnreadableIdentity;
        }
    }
    int downloadConfig() override {
        const std::shared_ptr<ToolBoardOperation> operation = std::atomic_load(&GlobalValue::s_toolboard_operation);
        return operation ? operation->downloadConfigParam() : 0;
    }
};

PowerOnToolBoard g_power_tool_board;

}  // namespace

void InterfaceWiring::initManagements() {
    if (g_tool_transport) return;
    TCPServerManagement::getInstance()->init();
    TransportManagement::getInstance()->init();
    g_tool_transport = std::make_shared<ToolRecipeTransport>();
    linkRpcPorts(*TransportManagement::getInstance(), g_tool_transport->flow());
    ModbusMasterWiring::wireRtu(TransportManagement::getInstance()->rs485(), g_tool_transport->flow());
    // Made once with the tool transport and kept with it for the process.
    g_tool_task_links = std::make_unique<ToolBoardTaskLinks>(g_tool_transport->flow().get());
    ToolBoardLinks::install(g_tool_task_links.get());
    PowerTaskLinks::setToolBoard(&g_power_tool_board);
    if (g_sync_link == nullptr) g_sync_link = new SyncMoveTransport(TransportManagement::getInstance());
    SyncMoveLinks::setLinkControl(g_sync_link);
}

void InterfaceWiring::wireCycles(BusCycle& busCycle, InterfaceCycle& interfaceCycle) {
    TransportManagement* transports = TransportManagement::getInstance();
    g_links = std::make_unique<BusFrameLinks>(transports->rs485().get(), transports->can().get(),
                                              toolTransport(), &InterfaceWiring::toolRs485Selected);
    busCycle.setLinks(g_links.get());
    interfaceCycle.setToolPort(toolTransport(), &InterfaceWiring::toolRs485Selected);
}

void InterfaceWiring::unwireCycles(BusCycle* busCycle, InterfaceCycle* interfaceCycle) {
    if (busCycle) busCycle->setLinks(nullptr);
    if (interfaceCycle) interfaceCycle->setToolPort(nullptr, nullptr);
    g_links.reset();
}

void InterfaceWiring::stopManagements() {
    unlinkRpcPorts();
    PowerTaskLinks::setToolBoard(nullptr);
    SyncMoveLinks::setLinkControl(nullptr);
    TransportManagement::getInstance()->stop();
    TCPServerManagement::getInstance()->stop();
}

std::shared_ptr<ToolBoardOperation::Transport> InterfaceWiring::toolRecipeTransport() { return g_tool_transport; }

FlowTransport* InterfaceWiring::toolTransport() { return g_tool_transport ? g_tool_transport->flow().get() : nullptr; }

bool InterfaceWiring::toolRs485Selected() {
    // The operations object is made once by the document load and never
    // replaced while the cycles run; its selection is one int that the
    // settings load replaces under the object's lock, read here without it.
    const std::shared_ptr<ToolBoardOperation>& operation = GlobalValue::s_toolboard_operation;
    return operation && operation->config.interface_mode == kToolInterfaceRs485;
}

}  // namespace rc::control
