#include "control/channels/remote/InterfaceCycle.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TCPServerNode.h"
#include "control/channels/remote/socket/TransportManagement.h"

namespace rc::control {

mpmc_bounded_queue<RealtimeControlData>& InterfaceCycle::s_real_data = RealtimeControlStream::s_real_data;

namespace {

using Slot = Recipe::SystemSlot;

constexpr int kBitsPerSlot = 8;
// Register groups of the block, by their counts.
constexpr int kGeneralIoSlots = 2;       // digital inputs / outputs 0-15
constexpr int kFunctionBoolSlots = 2;    // function bool registers 0-15
constexpr int kBoolRegisterSlots = 8;    // bool registers 0-63
constexpr int kWordRegisters = 32;
constexpr int kFloatRegisters = 32;
constexpr int kJointStates = v::common::kRecordJoints;  // RobotState 1-7
constexpr int kPoseValues = v::common::kCartesianAxes;
constexpr int kObserverValues = 10;      // RobotState 20-29
constexpr int kRobotInfoInputs = 16;
constexpr int kSyncJointCommands = v::common::kRecordJoints;
constexpr int kSyncPoseCommands = v::common::kCartesianAxes;
constexpr int kSafetyInputs = 7;
constexpr int kSafetyOutputs = 2;
constexpr int kToolBits = 2;
// Offsets inside the groups.
constexpr int kToolInputStatus = 2;      // DigitalSignalStatus 3
constexpr int kGeneralOutputStatus = 3;  // DigitalSignalStatus 4
constexpr int kToolOutputStatus = 5;     // DigitalSignalStatus 6
constexpr int kFunctionInputStatus = 6;  // DigitalSignalStatus 7
constexpr int kFunctionOutputStatus = 7; // DigitalSignalStatus 8
constexpr int kSafetyInputStatus = 8;    // DigitalSignalStatus 9
constexpr int kSafetyOutputStatus = 9;   // DigitalSignalStatus 10
constexpr int kTcpPoseState = 7;         // RobotState 8
constexpr int kEndForceState = 13;       // RobotState 14
constexpr int kObserverState = 19;       // RobotState 20
constexpr int kSafetyChecksumState = 29; // RobotState 30
constexpr int kBoolRegisterOutputSlot = 2;  // BitOutputReg 3
constexpr int kInfoSpeed = 0;            // RobotInfo 1
constexpr int kInfoJogSpeed = 1;
constexpr int kInfoTcpSpeed = 2;
constexpr int kInfoSimulation = 3;
constexpr int kInfoLastError = 4;        // RobotInfo 5
constexpr int kToolOutputCommand = 2;    // DigitalOutputCommand 3
constexpr std::uint8_t kToolBitMask = 0x03;
// Controller generations whose safety board has the legacy configuration
// record, and those with the five-in-one record.
constexpr int kLegacyGeneration = 0;
constexpr int kFiveInOneFirst = 1;
constexpr int kFiveInOneLast = 2;
// Output tasks from recipe frames are submitted under the field-bus source.
constexpr Task::SourceFrom kRecipeTaskSource = Task::Profinet;

// The installed hooks reach the live component through this pointer, so a
// component that goes away takes its hooks with it.
std::atomic<InterfaceCycle*> g_active{nullptr};

void submitToService(std::shared_ptr<Task> task) {
    (void)RobotService::call(std::move(task), kRecipeTaskSource, -1, -1);
}

std::uint8_t byteOf(const Recipe::OneData& d) { return d.load<std::uint8_t>(); }

// Bits 0..count-1 from flags[first..first+count-1] (non-zero = set).
template <class Flags>
std::uint8_t packFlags(const Flags& flags, std::size_t first, int count) {
    std::uint8_t bits = 0;
    for (int i = 0; i < count; ++i)
        if (relaxedLoad(flags[first + static_cast<std::size_t>(i)]) != 0) bits = static_cast<std::uint8_t>(bits | (1u << i));
    return bits;
}

template <class Flags>
void unpackFlags(std::uint8_t bits, Flags& flags, std::size_t first) {
    using Flag = std::remove_reference_t<decltype(flags[0])>;
    for (int i = 0; i < kBitsPerSlot; ++i)
        relaxedStore(flags[first + static_cast<std::size_t>(i)], static_cast<Flag>((bits >> i) & 1u));
}

// The safety configuration's checksum of the controller generation; 0 when
// no configuration of that generation is loaded (no safety board) or for a
// generation without one.
float safetyChecksum(const RobotModel* model) {
    if (!model) return 0.0f;
    const v::busdevice::SafetyFunctionParams* params = model->safetyParams.get();
    if (!params) return 0.0f;
    const int generation = GlobalValue::s_controller_type.load(std::memory_order_relaxed);
    std::int32_t checksum = 0;
    if (generation == kLegacyGeneration) {
        const auto* legacy = dynamic_cast<const v::busdevice::SafetyFunctionParamsOld*>(params);
        if (!legacy) return 0.0f;
        checksum = legacy->getSafetyConfigParams().checksum;
    } else if (generation >= kFiveInOneFirst && generation <= kFiveInOneLast) {
        const auto* fiveInOne = dynamic_cast<const v::busdevice::SafetyFunctionParams5in1*>(params);
        if (!fiveInOne) return 0.0f;
        checksum = fiveInOne->getSafetyConfigParams().checksum;
    } else {
        return 0.0f;
    }
    return static_cast<float>(static_cast<std::uint32_t>(checksum));
}

// A state of synchronised motion: a 32-bit register whose values stay in
// 16 bits.
std::uint16_t syncState(const Recipe::OneData& d) { return static_cast<std::uint16_t>(d.load<std::uint32_t>()); }

// The sync slots of the system block are the SyncRegisters block's
// registers, in the same order.
static_assert(Slot::kS2CSafetyState - Slot::kJointPosCmd == SyncRegisters::kS2CSafetyState);
static_assert(Slot::kC2SSafetyState - Slot::kJointPosCmd == SyncRegisters::kC2SSafetyState);
static_assert(Slot::kSystemDataCount - Slot::kJointPosCmd == SyncRegisters::kCount);
constexpr int kSyncFirst = Slot::kJointPosCmd;
constexpr int kServerRole = InterfaceCycle::kRoleStateReceiver;

// The peer's sync slots [first, end) that a frame delivered since the last
// look go to the block; their flags are cleared. True when there was one.
bool takeSyncFrame(Recipe::SystemData& data, int first, int end, SyncRegisters& block) {
    bool delivered = false;
    for (int i = first; i < end; ++i) {
        Recipe::OneData& reg = data[i];
        if (!reg.updated) continue;
        block.deliver(i - kSyncFirst, reg.load<std::uint32_t>());
        reg.updated = 0;
        delivered = true;
    }
    if (delivered) block.countDeliveredFrame();
    return delivered;
}

bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Whether an on-demand recipe takes a datagram as stream bytes.
enum class OnDemand { Streamed, Refused };

// The n datagram bytes at `bytes` are one whole frame of the transport's
// recipe: its length, its head at the start and its tail at the end. Only a
// cyclic recipe cuts its frames from single datagrams; an on-demand recipe
// reads a byte stream and takes any size up to a frame buffer, unless the
// port refuses streams (9350: there a frame is one datagram or nothing). A
// datagram that is no frame never reaches the stream, so no frame can be cut
// out of the bytes of two datagrams that are neither.
bool wholeFrame(FlowTransport& transport, const std::uint8_t* bytes, ssize_t n,
                OnDemand onDemand = OnDemand::Streamed) {
    if (n <= 0 || n > InterfaceCycle::kMaxRead) return false;
    if (!transport.isReal()) return onDemand == OnDemand::Streamed;
    const Transport::Using inside(transport);
    const FlowRecipe* recipe = transport.recipe();
    if (recipe == nullptr || n != recipe->inFrameLen()) return false;
    const auto headLen = static_cast<std::size_t>(recipe->headLen());
    const auto tailLen = static_cast<std::size_t>(recipe->tailLen());
    const auto length = static_cast<std::size_t>(n);
    if (headLen + tailLen > length) return false;
    return std::memcmp(bytes, recipe->head(), headLen) == 0 &&
           std::memcmp(bytes + length - tailLen, recipe->tail(), tailLen) == 0;
}

}  // namespace

InterfaceCycle::InterfaceCycle(const std::string& name)
    : RTT::TaskContext(name, Stopped),
      task_submit_(&submitToService),
      transports_(TransportManagement::getInstance()),
      servers_(TCPServerManagement::getInstance()) {
    peer9350_.guarded = true;
    g_active.store(this, std::memory_order_release);
    // Capture-less callables: calling them allocates nothing.
    Recipe::setRtSystemWriteCycleFun([] {
        if (InterfaceCycle* cycle = g_active.load(std::memory_order_acquire)) cycle->systemWriteCycle();
    });
    Recipe::setRtSystemReadCycleFun([](Recipe::SystemData& data) {
        if (InterfaceCycle* cycle = g_active.load(std::memory_order_acquire)) cycle->systemReadCycle(data);
    });
}

InterfaceCycle::~InterfaceCycle() {
    stopActivity();
    InterfaceCycle* self = this;
    g_active.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void InterfaceCycle::setToolPort(Transport* transport, ToolRs485Selected selected) {
    tool_selected_.store(nullptr, std::memory_order_release);
    tool_transport_.store(transport, std::memory_order_release);
    tool_selected_.store(selected, std::memory_order_release);
}

void InterfaceCycle::setTaskSubmit(TaskSubmit submit) {
    task_submit_.store(submit ? submit : &submitToService, std::memory_order_release);
}

void InterfaceCycle::setManagement(TransportManagement* transports, TCPServerManagement* servers) {
    transports_.store(transports, std::memory_order_release);
    servers_.store(servers, std::memory_order_release);
}

void InterfaceCycle::submit(std::shared_ptr<Task> task) { task_submit_.load(std::memory_order_acquire)(std::move(task)); }

// ---------------------------------------------------------------------------
// Output registers

void InterfaceCycle::systemWriteCycle() {
    Recipe::SystemData& block = Recipe::s_system_data;
    const DataBlock& live = GlobalValue::s_data_robot;
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);

    // Digital signal status.
    Recipe::OneData* status = &block[Slot::kDigitalSignalStatus];
    for (int k = 0; k < kGeneralIoSlots; ++k) {
        const auto first = static_cast<std::size_t>(k * kBitsPerSlot);
        status[k].store(packFlags(statusFlags(live, StatusField::StandardDigitalIn), first, kBitsPerSlot));
        status[kGeneralOutputStatus + k].store(packFlags(statusFlags(live, StatusField::StandardDigitalOut), first, kBitsPerSlot));
    }
    const auto keepHigh = [](const Recipe::OneData& d) {
        return static_cast<std::uint8_t>(byteOf(d) & static_cast<std::uint8_t>(~kToolBitMask));
    };
    status[kToolInputStatus].store(
        static_cast<std::uint8_t>(keepHigh(status[kToolInputStatus]) | packFlags(statusFlags(live, StatusField::ToolDigitalIn), 0, kToolBits)));
    status[kToolOutputStatus].store(static_cast<std::uint8_t>(keepHigh(status[kToolOutputStatus]) |
                                                              packFlags(statusFlags(live, StatusField::ToolDigitalOut), 0, kToolBits)));
    status[kFunctionInputStatus].store(packFlags(statusFlags(live, StatusField::FunctionDigitalIn), 0, kBitsPerSlot));
    status[kFunctionOutputStatus].store(packFlags(statusFlags(live, StatusField::FunctionDigitalOut), 0, kBitsPerSlot));
    // Inputs, then the two outputs, in one array: packed from one place, the
    // compiler sees every read inside its bounds.
    const bool safety[kSafetyInputs + kSafetyOutputs] = {
        statusFlag(live, StatusField::SystemEmergencyStop), statusFlag(live, StatusField::ExternalEmergencyStop),
        statusFlag(live, StatusField::ProtectiveStopState), statusFlag(live, StatusField::SafetyModeInput),
        statusFlag(live, StatusField::EnablingSwitch),      statusFlag(live, StatusField::SafetyConfigIn1),
        statusFlag(live, StatusField::SafetyConfigIn2),     statusFlag(live, StatusField::SafetyConfigOut1),
        statusFlag(live, StatusField::SafetyConfigOut2)};
    status[kSafetyInputStatus].store(packFlags(safety, 0, kSafetyInputs));
    status[kSafetyOutputStatus].store(packFlags(safety, kSafetyInputs, kSafetyOutputs));

    // Robot state. The live record has no Cartesian observer block of its
    // own: RobotState 20-29 report 0.
    Recipe::OneData* state = &block[Slot::kRobotState];
    for (int j = 0; j < kJointStates; ++j)
        state[j].store(statusJoint(live, StatusField::ActualJointPosition, static_cast<std::size_t>(j)));
    const FloatPose& tcpPose = statusPose(live, StatusField::TcpPoseBase);
    const FloatPose& tcpForce = statusPose(live, StatusField::TcpForce);
    for (int i = 0; i < kPoseValues; ++i) {
        state[kTcpPoseState + i].store(tcpPose[static_cast<std::size_t>(i)]);
        state[kEndForceState + i].store(tcpForce[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < kObserverValues; ++i) state[kObserverState + i].store(0.0f);
    state[kSafetyChecksumState].store(safetyChecksum(model));

    // Output registers, from the status snapshot where they live (element
    // by element, never its mutex).
    const DataBlock& registers = StatusSnapshot::s_data_block;
    const StatusBank<std::uint8_t> functionBits = statusFlags(registers, StatusField::FunctionRegisterOut);
    const StatusBank<std::uint8_t> boolBits = statusFlags(registers, StatusField::BoolRegisterOut);
    const StatusBank<std::uint16_t> words = statusWords(registers, StatusField::WordRegisterOut);
    const StatusBank<float> floats = statusValues(registers, StatusField::FloatRegisterOut);
    Recipe::OneData* bits = &block[Slot::kBitOutputReg];
    for (int k = 0; k < kFunctionBoolSlots; ++k)
        bits[k].store(packFlags(functionBits, static_cast<std::size_t>(k * kBitsPerSlot), kBitsPerSlot));
    for (int k = 0; k < kBoolRegisterSlots; ++k)
        bits[kBoolRegisterOutputSlot + k].store(
            packFlags(boolBits, static_cast<std::size_t>(k * kBitsPerSlot), kBitsPerSlot));
    for (int i = 0; i < kWordRegisters; ++i)
        block[Slot::kWordOutputReg + i].store(relaxedLoad(words[static_cast<std::size_t>(i)]));
    for (int i = 0; i < kFloatRegisters; ++i)
        block[Slot::kFloatOutputReg + i].store(relaxedLoad(floats[static_cast<std::size_t>(i)]));

    // Robot information.
    Recipe::OneData* info = &block[Slot::kRobotInfoOut];
    if (model) {
        info[kInfoSpeed].store(static_cast<float>(statusSetting(*model, StatusField::GlobalSpeedSetting)));
        info[kInfoJogSpeed].store(static_cast<float>(statusSetting(*model, StatusField::JogSpeedSetting)));
    }
    const FloatPose& tcpSpeed = statusPose(live, StatusField::TcpSpeedBase);
    const float vx = relaxedLoad(tcpSpeed[0]);
    const float vy = relaxedLoad(tcpSpeed[1]);
    const float vz = relaxedLoad(tcpSpeed[2]);
    info[kInfoTcpSpeed].store(kMillimetresPerMetre * std::sqrt(vx * vx + vy * vy + vz * vz));
    info[kInfoSimulation].store(runsInSimulation(live) ? 1.0f : 0.0f);
    info[kInfoLastError].store(static_cast<float>(statusInteger(live, StatusField::LastErrorCode)));

    syncPublish(block);
}

void InterfaceCycle::syncPublish(Recipe::SystemData& data) {
    if (!GlobalValue::s_sync_move_active.load(std::memory_order_relaxed)) return;
    const int role = GlobalValue::s_sync_move_role.load(std::memory_order_relaxed);
    int first = 0;
    int end = 0;
    if (role == kServerRole) {
        first = 0;
        end = SyncRegisters::kC2SSafetyState;
    } else if (role == kRoleCommandReceiver) {
        first = SyncRegisters::kC2SSafetyState;
        end = SyncRegisters::kCount;
    }
    const SyncRegisters& block = SyncRegisters::process();
    for (int i = first; i < end; ++i) data[kSyncFirst + i].store(block.getWord(i));
}

// ---------------------------------------------------------------------------
// Input registers

void InterfaceCycle::generalOutputs(Recipe::OneData& command, int first) {
    if (!command.updated) return;
    const std::uint8_t bits = byteOf(command);
    const DataBlock& live = GlobalValue::s_data_robot;
    for (int i = 0; i < kBitsPerSlot; ++i) {
        const bool wanted = (bits >> i) & 1u;
        const bool current = live.digitalOutputs[static_cast<std::size_t>(first + i)] != 0;
        if (wanted == current) continue;
        Built<SetIOTask> built = setStandardDigitalOutput(first + i, wanted);
        if (built.ok()) submit(std::move(built.task));
    }
    command.updated = 0;
}

void InterfaceCycle::toolOutputs(Recipe::OneData& command) {
    if (!command.updated) return;
    const std::uint8_t bits = byteOf(command);
    const DataBlock& live = GlobalValue::s_data_robot;
    for (int i = 0; i < kToolBits; ++i) {
        const bool wanted = (bits >> i) & 1u;
        const bool current = live.toolDigitalOutputs[static_cast<std::size_t>(i)] != 0;
        if (wanted == current) continue;
        Built<SetToolDOTask> built = setToolDigitalOutput(i, wanted);
        if (built.ok()) submit(std::move(built.task));
    }
    command.updated = 0;
}

void InterfaceCycle::speed(Recipe::OneData& info) {
    if (!info.updated) return;
    info.updated = 0;
    const float v = info.load<float>();
    // NaN fails both bounds.
    if (!(v >= kMinSpeed && v <= kMaxSpeed)) return;
    if (!(std::fabs(static_cast<double>(eip_last_speed_) - static_cast<double>(v)) > kSpeedDeadband)) return;
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (!model) return;
    relaxedStore(model->globalSpeed, static_cast<double>(v));
    eip_last_speed_ = v;
}

void InterfaceCycle::syncMotion(Recipe::SystemData& data) {
    if (!GlobalValue::s_sync_move_active.load(std::memory_order_relaxed)) return;
    const int role = GlobalValue::s_sync_move_role.load(std::memory_order_relaxed);
    SyncRegisters& block = SyncRegisters::process();
    if (role == kRoleCommandReceiver) {
        const bool fresh = takeSyncFrame(data, Slot::kJointPosCmd, Slot::kC2SSafetyState, block);
        const bool streaming = GlobalValue::s_sync_move_state.load(std::memory_order_relaxed) == kSyncStreaming;
        // Only a server frame that came makes a record: repeating the last
        // one would hide a silent server from the stream's loss monitoring.
        if (fresh && streaming) {
            RealtimeControlData record;
            for (int i = 0; i < kSyncJointCommands; ++i) {
                const auto k = static_cast<std::size_t>(i);
                record.joint_pos_cmd[k] = static_cast<double>(data[Slot::kJointPosCmd + i].load<float>());
                record.joint_vel_cmd[k] = static_cast<double>(data[Slot::kJointVelCmd + i].load<float>());
            }
            for (int i = 0; i < kSyncPoseCommands; ++i) {
                const auto k = static_cast<std::size_t>(i);
                record.cart_pos_tool_wobj_cmd[k] =
                    static_cast<double>(data[Slot::kCartPosToolWobjCmd + i].load<float>());
                record.cart_vel_tool_wobj_cmd[k] =
                    static_cast<double>(data[Slot::kCartVelToolWobjCmd + i].load<float>());
            }
            record.status = true;
            // A full ring drops the record; the states below are copied anyway.
            (void)s_real_data.enqueue(std::move(record));
        }
        GlobalValue::s_server_state = {syncState(data[Slot::kS2CRobotState]), syncState(data[Slot::kS2CSafetyState]),
                                       syncState(data[Slot::kS2CSyncMoveState])};
    } else if (role == kRoleStateReceiver) {
        takeSyncFrame(data, Slot::kC2SSafetyState, Slot::kSystemDataCount, block);
        GlobalValue::s_client_state = {syncState(data[Slot::kC2SRobotState]), syncState(data[Slot::kC2SSafetyState]),
                                       syncState(data[Slot::kC2SSyncMoveState])};
    }
}

void InterfaceCycle::systemReadCycle(Recipe::SystemData& data) {
    // The input registers live in the status snapshot.
    DataBlock& registers = StatusSnapshot::s_data_block;

    // Digital output commands: one task per changed bit.
    for (int k = 0; k < kGeneralIoSlots; ++k) generalOutputs(data[Slot::kDigitalOutputCommand + k], k * kBitsPerSlot);
    toolOutputs(data[Slot::kDigitalOutputCommand + kToolOutputCommand]);

    // Bit input registers: function bool registers, then bool registers.
    for (int k = 0; k < kFunctionBoolSlots + kBoolRegisterSlots; ++k) {
        Recipe::OneData& reg = data[Slot::kBitInputReg + k];
        if (!reg.updated) continue;
        if (k < kFunctionBoolSlots)
            unpackFlags(byteOf(reg), registers.funBoolRegisterInputs, static_cast<std::size_t>(k * kBitsPerSlot));
        else
            unpackFlags(byteOf(reg), registers.boolRegisterInputs,
                        static_cast<std::size_t>((k - kFunctionBoolSlots) * kBitsPerSlot));
        reg.updated = 0;
    }

    // Word and float input registers.
    for (int i = 0; i < kWordRegisters; ++i) {
        Recipe::OneData& reg = data[Slot::kWordInputReg + i];
        if (!reg.updated) continue;
        relaxedStore(registers.wordRegisterInputs[static_cast<std::size_t>(i)], reg.load<std::uint16_t>());
        reg.updated = 0;
    }
    for (int i = 0; i < kFloatRegisters; ++i) {
        Recipe::OneData& reg = data[Slot::kFloatInputReg + i];
        if (!reg.updated) continue;
        relaxedStore(registers.floatRegisterInputs[static_cast<std::size_t>(i)], reg.load<float>());
        reg.updated = 0;
    }

    // Robot information: only the speed is used.
    speed(data[Slot::kRobotInfoIn]);
    for (int i = 1; i < kRobotInfoInputs; ++i) data[Slot::kRobotInfoIn + i].updated = 0;

    // Synchronised motion.
    syncMotion(data);
}

// ---------------------------------------------------------------------------
// The pass

namespace {
// Every socket call of a pass returns at once, and a write to a peer that
// has gone reports an error instead of raising SIGPIPE.
constexpr int kReadFlags = MSG_DONTWAIT;
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
// The read count of a socket that was not read this pass.
constexpr ssize_t kNothingRead = -1;

// Reads datagrams into `into` until `take(n, from, length)` takes one, the
// socket has none left or `reads` were read; the size of the one taken, or
// kNothingRead. The sync partner's sockets read on past what they drop: read
// one a pass, a sender of several datagrams a pass that the kernel lets in
// (anyone's before the partner is known, cut or junk datagrams from the
// partner's address) fills the socket's queue, and the partner's frames wait
// behind them or are dropped by the kernel, so its commands arrive late or
// not at all.
template <class Take>
ssize_t readUntilTaken(int fd, std::uint8_t* into, int reads, Take take) {
    for (int r = 0; r < reads; ++r) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // The read learns a longer datagram's real size, so that it is
        // dropped whole (sender included) rather than taken as its first
        // 512 bytes.
        const ssize_t n = ::recvfrom(fd, into, InterfaceCycle::kMaxRead, kReadFlags | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;
        if (take(n, from, length)) return n;
    }
    return kNothingRead;
}

static_assert(StreamRest::kCapacity == Recipe::OneBuffer::kCapacity, "a connection's rest holds one frame");

// Has the kernel drop every datagram the socket receives but those of
// `sender` (a socket filter on the source address and port), so that other
// senders' datagrams never fill its queue; true when it is in place. The
// filter sees a datagram from its UDP header on: the source port is its
// first half-word, the source address lies 12 bytes into the IP header.
bool keepToSender(int fd, const sockaddr_in& sender) {
    constexpr std::uint32_t kAccept = 0xFFFF;  // bytes of the datagram kept: all a UDP one has
    constexpr std::uint32_t kDrop = 0;
    constexpr std::int32_t kSourceAddress = SKF_NET_OFF + 12;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(kSourceAddress)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(sender.sin_addr.s_addr), 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(sender.sin_port), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kAccept),
        BPF_STMT(BPF_RET | BPF_K, kDrop),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

void admitEverySender(int fd) {
    int unused = 0;
    (void)::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
}

// Sends what `rest` still holds: true when nothing is owed any more. A
// socket that has failed (not merely filled) drops it: its peer has gone,
// and a later pass's read ends the connection.
bool sendRest(int fd, StreamRest& rest) {
    while (rest.held()) {
        const ssize_t n = ::send(fd, rest.bytes + rest.sent, static_cast<std::size_t>(rest.length - rest.sent),
                                 kSendFlags);
        if (n > 0) {
            rest.sent += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return false;
        } else {
            rest.clear();
        }
    }
    return true;
}
}  // namespace

void InterfaceCycle::updateHook() {
    TransportManagement* transports = transports_.load(std::memory_order_acquire);
    Transport* rs485 = transports ? transports->rs485().get() : nullptr;
    Transport* can = transports ? transports->can().get() : nullptr;

    // 1. to 3. The bus ports' frames travel with the bus cycle; only their
    // real-time recipes run here.
    if (rs485) rs485->update(true);
    if (can) can->update(true);
    toolUpdate(true);

    // 4. to 6.
    FlowTransport* udp2011 = transports ? transports->udp2011().get() : nullptr;
    FlowTransport* udp9350 = transports ? transports->udp9350().get() : nullptr;
    const int fd2011 = openUdpSocket(TCPServerState::port2011connected, TCPServerState::socket2011, udp2011);
    const int fd9350 = openUdpSocket(TCPServerState::port9350connected, TCPServerState::socket9350, udp9350);
    bool waiting2011 = true;
    bool waiting9350 = true;
    datagramsWaiting(fd2011, fd9350, waiting2011, waiting9350);
    udpPort(fd2011, waiting2011, udp2011, peer2011_);
    udpPort(fd9350, waiting9350, udp9350, peer9350_);

    // 7.
    if (transports) scriptClients(*transports);

    // 8. The bus ports' other recipes.
    if (rs485) rs485->update(false);
    if (can) can->update(false);
    toolUpdate(false);

    // 9.
    if (TCPServerManagement* servers = servers_.load(std::memory_order_acquire)) scriptServers(*servers);
}

void InterfaceCycle::toolUpdate(bool cyclic) {
    const ToolRs485Selected selected = tool_selected_.load(std::memory_order_acquire);
    Transport* tool = tool_transport_.load(std::memory_order_acquire);
    if (selected && tool && selected()) tool->update(cyclic);
}

void InterfaceCycle::sendFrame(int fd, const sockaddr_in* to, socklen_t toLength) {
    if (frame_.len <= 0 || frame_.len > Recipe::OneBuffer::kCapacity) return;
    const auto n = static_cast<std::size_t>(frame_.len);
    if (to)
        (void)::sendto(fd, frame_.data, n, kSendFlags, reinterpret_cast<const sockaddr*>(to), toLength);
    else
        (void)::send(fd, frame_.data, n, kSendFlags);
}

void InterfaceCycle::pushRead(Transport& transport, ssize_t n) {
    frame_.id = -1;
    frame_.len = static_cast<std::int32_t>(n);
    transport.push(frame_);
}

void InterfaceCycle::exchange(Transport& transport, bool cyclic) {
    transport.update(cyclic);
    frame_.id = -1;
    frame_.len = 0;
    (void)transport.get(&frame_);
}

int InterfaceCycle::openUdpSocket(const std::atomic<int>& open, const std::atomic<int>& socket,
                                  const FlowTransport* transport) {
    if (!transport || open.load(std::memory_order_acquire) == 0) return -1;
    return socket.load(std::memory_order_acquire);
}

void InterfaceCycle::datagramsWaiting(int fd2011, int fd9350, bool& waiting2011, bool& waiting9350) {
    pollfd look[2];
    nfds_t count = 0;
    if (fd2011 >= 0) look[count++] = {fd2011, POLLIN, 0};
    if (fd9350 >= 0) look[count++] = {fd9350, POLLIN, 0};
    // A look that fails tells nothing: both ports are read as if it had
    // found a datagram on each. An error or a hang-up the look reports is
    // the read's to take, as it would be without the look.
    if (count == 0 || ::poll(look, count, 0) < 0) return;
    nfds_t k = 0;
    if (fd2011 >= 0) waiting2011 = look[k++].revents != 0;
    if (fd9350 >= 0) waiting9350 = look[k].revents != 0;
}

void InterfaceCycle::udpPort(int fd, bool waiting, FlowTransport* transport, UdpPeer& peer) {
    if (!transport) return;
    const bool isOpen = fd >= 0;
    if (isOpen) {
        if (peer.guarded && peer.silentPasses < kPeerHoldPasses) ++peer.silentPasses;
        // A guarded port's peer was taken with a frame of the recipe loaded
        // then: a new recipe answers nobody until a sender's whole frame of
        // it has been taken.
        if (peer.guarded && peer.known && peer.recipe != transport->recipe()) peer.known = false;
        // While the peer is held, the kernel keeps other senders out; once
        // it may be replaced, everyone is let in again. A socket first seen
        // here may still carry the filter of a component before this one.
        if (peer.guarded && peer.seenFd != fd) {
            admitEverySender(fd);
            peer.seenFd = fd;
            peer.filteredFd = -1;
        }
        if (peer.filteredFd >= 0 && (!peer.known || peer.silentPasses >= kPeerHoldPasses)) {
            admitEverySender(fd);
            peer.filteredFd = -1;
        }
        const int reads = !waiting ? 0 : peer.guarded ? kGuardedReads : 1;
        const ssize_t n = readUntilTaken(fd, frame_.data, reads,
                                         [&](ssize_t got, const sockaddr_in& from, socklen_t length) {
            bool take = got > 0 && got <= kMaxRead;
            if (take && peer.guarded) {
                const bool otherSender = peer.known && !sameSender(from, peer.address);
                take = wholeFrame(*transport, frame_.data, got, OnDemand::Refused) &&
                       !(otherSender && peer.silentPasses < kPeerHoldPasses);
            }
            if (take) {
                peer.address = from;
                peer.length = length;
            }
            return take;
        });
        if (n > 0) {
            peer.known = true;
            peer.silentPasses = 0;
            if (peer.guarded && peer.filteredFd < 0 && keepToSender(fd, peer.address)) peer.filteredFd = fd;
            peer.recipe = transport->recipe();
            pushRead(*transport, n);
        }
    }
    if (isOpen && peer.known) {
        exchange(*transport, true);
        sendFrame(fd, &peer.address, peer.length);
        return;
    }
    // Nobody to answer: the frame a real-time recipe would build is thrown
    // away, so it is not built. Every other user of the system registers
    // runs their read and write cycles itself, and nothing reaches this
    // transport's input but this port's datagrams, so nothing else changes.
    // A frame a script queued is still taken, and dropped, as before.
    frame_.id = -1;
    frame_.len = 0;
    (void)transport->get(&frame_);
}

void InterfaceCycle::scriptAnswer(int fd, ssize_t n, Transport* transport, const sockaddr_in* to,
                                  socklen_t toLength, StreamRest* rest) {
    if (!transport) return;
    if (n > 0) pushRead(*transport, n);
    const bool cyclic = transport->isReal();
    if (rest == nullptr || fd < 0) {
        exchange(*transport, cyclic);
        if (fd >= 0) sendFrame(fd, to, toLength);
        return;
    }
    // A connection's frames go out whole and in order: a frame sent in part
    // would cut the peer's stream, and one dropped for a full socket would
    // lose a program's bytes while its write had reported success. So while
    // the socket still owes part of a frame, a program's frames wait in the
    // transport (its writes are refused once that queue is full) and a
    // cyclic recipe's frame of the pass is dropped whole (the next one
    // carries newer values).
    const bool owesNothing = sendRest(fd, *rest);
    if (!owesNothing && !cyclic) {
        transport->update(false);
        return;
    }
    exchange(*transport, cyclic);
    if (!owesNothing || frame_.len <= 0 || frame_.len > StreamRest::kCapacity) return;
    std::memcpy(rest->bytes, frame_.data, static_cast<std::size_t>(frame_.len));
    rest->length = frame_.len;
    rest->sent = 0;
    // A cyclic frame the socket took nothing of is not owed.
    if (!sendRest(fd, *rest) && cyclic && rest->sent == 0) rest->clear();
}

void InterfaceCycle::scriptClients(TransportManagement& transports) {
    for (std::atomic<TransportManagement::SocketNode*>& slot : transports.getSocketClientList()) {
        TransportManagement::SocketNode* node = slot.load(std::memory_order_acquire);
        if (!node || !node->useSocket()) continue;
        const int fd = node->getSocket();
        // A TCP client answers on its connection, a UDP one to its peer.
        const sockaddr_in* to = node->isTcp() ? nullptr : &node->peerAddress();
        const socklen_t toLength = to ? sizeof(sockaddr_in) : 0;
        ssize_t n = kNothingRead;
        if (fd >= 0) {
            if (to && node->onlyFromPeer()) {
                // Only the peer's own whole frames; anything else is dropped
                // as if nothing had come, and never ends the connection: an
                // empty datagram too, which would read as 0 bytes, the end,
                // and one with the peer's address is anyone's to send.
                FlowTransport* transport = node->getFlowTransport().get();
                n = readUntilTaken(fd, frame_.data, kGuardedReads,
                                   [&](ssize_t got, const sockaddr_in& from, socklen_t) {
                    return sameSender(from, node->peerAddress()) && transport != nullptr &&
                           wholeFrame(*transport, frame_.data, got);
                });
            } else if (to) {
                socklen_t length = sizeof(sockaddr_in);
                n = ::recvfrom(fd, frame_.data, kMaxRead, kReadFlags,
                               reinterpret_cast<sockaddr*>(&node->peerAddress()), &length);
            } else {
                n = ::recv(fd, frame_.data, kMaxRead, kReadFlags);
            }
        }
        scriptAnswer(fd, n, node->getFlowTransport().get(), to, toLength, to ? nullptr : &node->rest);
        // Marked last: from the mark on, the management thread owns the
        // descriptor and may close it.
        if (n == 0) node->setConnected(false);
        node->leaveSocket();
    }
}

void InterfaceCycle::scriptServers(TCPServerManagement& servers) {
    for (std::atomic<TCPServerNode*>& slot : servers.getServerSocketList()) {
        TCPServerNode* node = slot.load(std::memory_order_acquire);
        if (!node || !node->useClient()) continue;
        const int fd = node->getClientSocket();
        ssize_t n = kNothingRead;
        bool closed = false;
        if (fd >= 0) {
            n = ::recv(fd, frame_.data, kMaxRead, kReadFlags);
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            if (n > 0) node->heard();
        }
        scriptAnswer(fd, n, node->getFlowTransport().get(), nullptr, 0, &node->streamRest());
        // From the mark on, the node's thread drops the client; it closes
        // the descriptor once this use has ended.
        if (closed) node->setConnectedTag(false);
        node->leaveClient();
    }
}

}  // namespace rc::control
