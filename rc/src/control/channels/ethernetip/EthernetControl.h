#pragma once
// The EtherNet/IP adapter of the controller: it brings up the CIP stack
// (ethernetip/cip/) on the field-bus interface, creates the assemblies and
// connection points and moves the cyclic data between them and the robot.
//
// Assemblies: 100 produced (robot to scanner), 150 consumed (scanner to
// robot), 151 configuration (10 B), 152 and 153 the heartbeats of input-only
// and listen-only connections (0 B), 154 explicit messages (128 B). Fixed
// mode: 100 and 150 carry the process image (EthernetImage, 412 and 276
// bytes, filled and applied by the status publisher), each copied whole
// under the image's mutex. Recipe mode: their layout is the project's
// EIPRecipe, sizes the recipe's.
//
// Thread (started by run(), ended by close() or the destructor): the
// adapter thread, default scheduling, serves the stack about every 5 ms;
// the stack's callbacks, the copies and the recipe's robot-side exchange
// all run on it. The data path allocates nothing in fixed mode (recipe
// mode: one stack copy of the consumed assembly).
//
// Flags read by other threads (atomic, written whole): connected (any I/O
// connection open), mode (0 fixed, 1 recipe), byte order, state (0 open,
// 1 timed out, 2 closed or not running).
//
// Failure: no interface configured or network settings the stack refuses:
// no adapter, silently. Assembly or network-handler set-up failing: one
// error "Ethernet start error" with its detail. A recipe that is not
// acceptable (EIPRecipe) leaves the adapter in fixed mode.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/base/values/InterfaceValues.h"
#include "control/channels/ethernetip/EIPRecipe.h"
#include "control/channels/ethernetip/cip/CipStack.h"

namespace rc::control {

// Where the adapter starts from (run() reads it from the settings).
struct EthernetStartSettings {
    std::string netif;        // empty: no adapter
    std::string recipePath;   // empty: fixed mode
    int endian = 0;
    std::string hostName;
};

class EthernetControl : public cip::CipApplication {
public:
    static constexpr unsigned kProducedAssembly = 100;
    static constexpr unsigned kConsumedAssembly = 150;
    static constexpr unsigned kConfigAssembly = 151;
    static constexpr unsigned kInputOnlyHeartbeat = 152;
    static constexpr unsigned kListenOnlyHeartbeat = 153;
    static constexpr unsigned kExplicitAssembly = 154;
    static constexpr int kIoCapacity = 1025;
    static constexpr int kConfigSize = 10;
    static constexpr int kExplicitSize = 128;
    static constexpr int kFixedInputSize = 276;
    static constexpr int kFixedOutputSize = 412;
    static constexpr int kRecipeFrameLen = 512;

    static constexpr std::uint16_t kVendorId = 2023;
    static constexpr std::uint16_t kDeviceType = 43;
    static constexpr std::uint16_t kProductCode = 200;
    static constexpr std::uint8_t kRevisionMajor = 1;
    static constexpr std::uint8_t kRevisionMinor = 4;
    static constexpr const char* kProductName = "BrixCore Adapter";

    enum State : int { kOpen = 0, kTimedOut = 1, kClosed = 2 };
    enum Mode : int { kFixedMode = 0, kRecipeMode = 1 };

    static inline std::atomic<bool>& s_is_connected = InterfaceValues::s_ethernet_connected;
    static inline std::atomic<int>& s_eip_mode = InterfaceValues::s_eip_mode;
    static inline std::atomic<int>& s_eip_endian = InterfaceValues::s_eip_endian;
    static inline std::atomic<int> s_eip_state{kClosed};
    static inline std::atomic<int> s_input_size{kFixedInputSize};
    static inline std::atomic<int> s_output_size{kFixedOutputSize};

    static std::shared_ptr<EthernetControl> getInstance();

    EthernetControl();
    ~EthernetControl() override;
    EthernetControl(const EthernetControl&) = delete;
    EthernetControl& operator=(const EthernetControl&) = delete;

    // Start-up from the hardware or system settings and the current project.
    void run();
    // Start-up from the given settings: true when the adapter thread runs.
    bool run(const EthernetStartSettings& settings);
    // Ends the adapter loop and waits for the thread.
    void close();
    void LeaveStack(int signal);
    bool running() const { return m_running.load(); }

    int ApplicationInitialization();
    void setEndian(int code);
    void setInputAndOutputSize(int in, int out);
    // Recipe mode with a connection: the consumed bytes to the recipe / the
    // recipe's frame into the produced assembly.
    void readData(const std::uint8_t* data, int length);
    void writeData();

    // "%x:%x:%x:%x:%x:%x" or "%x-%x-%x-%x-%x-%x": 1 and the six bytes, or 0.
    static int parse_mac(const std::string& text, std::uint8_t mac[6]);

    // Stack callbacks (adapter thread).
    void HandleApplication() override {}
    int AfterAssemblyDataReceived(unsigned assembly, int mode, std::size_t length) override;
    int BeforeAssemblyDataSend(unsigned assembly) override;
    // The flags follow the event while it concerns the only connection; a
    // scanner's listen-only connection beside the owner's may end on its
    // own, and the owner's data keep flowing, so the end of an input-only or
    // listen-only connection reads as disconnected (with that event's state)
    // only when it was the last one. The exclusive owner's end always does:
    // its data command the robot, and an input-only connection anyone on the
    // network may open beside it must not hide its loss from the project's
    // reaction to a lost connection.
    void NotifyIoConnectionEvent(cip::ConnectionKind kind, cip::IoConnectionEvent event) override;
    void RunIdleChanged(std::uint32_t header) override;
    int ResetDevice() override;
    int ResetDeviceToInitialConfiguration() override;

private:
    void threadFun();
    bool configureNetwork();
    void loadRecipe(const std::string& path);
    void serveLoop();

    static std::mutex s_mutex;
    static std::shared_ptr<EthernetControl> s_eip_control;

    EthernetStartSettings m_settings;
    std::uint16_t m_unique_id = 0;
    std::thread m_thread;
    std::atomic<bool> m_end_stack{false};
    std::atomic<bool> m_running{false};
    int m_open_connections = 0;  // adapter thread only (the stack's callbacks)
    std::shared_ptr<EIPRecipe> m_recipe;
};

}  // namespace rc::control
