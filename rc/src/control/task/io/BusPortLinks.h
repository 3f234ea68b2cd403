#pragma once
// What the RPC port operations and the port script functions reach of the
// data transports of the field ports: the control box's RS485 port, the tool
// flange's RS485 port and the control box's CAN port. The transports sit
// above both; the start-up registers one access object per port that
// forwards to the port's transport and clears them at the stop.
//
// Ownership: the links hold shared references to the access objects; an
// operation takes its own reference for the whole call, so a port
// unregistered meanwhile stays alive until the call ends.
// Threading: the access objects are called from the RPC worker threads, any
// number at once; each forwards to its transport, which serialises its own
// operations. set*/get* are atomic on the shared references.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rc::control {

// One recipe entry: its name, type code (0 u8, 1 i8, 2 u16, 3 i16, 4 u32,
// 5 i32, 6 f32, 7 f64; other codes take no bytes), byte offset in the frame
// and value (in the low bytes in the width of its type, least significant
// byte first).
struct BusPortItem {
    std::string name;
    std::int32_t type = -1;
    std::int32_t pos = 0;
    std::uint8_t value[8] = {};
};
using BusPortItems = std::vector<BusPortItem>;

// A byte-stream port's transport. Results as the transport gives them:
// writes 0, or -1 when refused (real-time recipe, full send queue, a recipe
// write whose entries do not match the recipe's); reads the bytes taken
// from the receive buffer, nothing when there are none.
class BusStreamPort {
public:
    virtual ~BusStreamPort() = default;
    // True while the port's recipe exchanges its frames with the system
    // registers every cycle.
    virtual bool isReal() = 0;
    // Queues n bytes (0 to 4096) in chunks of the port's chunk length.
    virtual int writeRawData(const std::uint8_t* bytes, int n) = 0;
    // The first min(n, buffered) bytes.
    virtual std::optional<std::vector<std::uint8_t>> readRawData(int n) = 0;
    // Up to n bytes after the first complete occurrence of the head.
    virtual std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head, int headLen, int n) = 0;
    // The bytes between the first head and the tail that ends its frame.
    virtual std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head, int headLen,
                                                                 const std::uint8_t* tail, int tailLen) = 0;
    // The recipe's input and output entries; empty without a recipe.
    virtual BusPortItems inTable() = 0;
    virtual BusPortItems outTable() = 0;
    // Builds one output frame of the entries and queues it.
    virtual int write(const BusPortItems& items) = 0;
    // The input entries decoded from the first complete frame; empty when
    // there is none (the receive buffer is then emptied).
    virtual BusPortItems read() = 0;
};

// A CAN frame: identifier and up to 8 data bytes (a longer frame is refused
// by the transport).
struct BusCanFrame {
    static constexpr int kCapacity = 32;
    std::int32_t id = 0;
    std::uint8_t data[kCapacity] = {};
    std::int32_t len = 0;
};

// The CAN port's transport; results as for BusStreamPort.
class BusCanPort {
public:
    using Table = std::map<std::int32_t, BusPortItems>;  // identifier to entries

    virtual ~BusCanPort() = default;
    virtual bool isReal() = 0;
    virtual int writeRawData(const BusCanFrame& frame) = 0;
    // The oldest received frame.
    virtual std::optional<BusCanFrame> readRawData() = 0;
    // The newest received frame of that identifier; every frame waiting
    // before the call is dropped.
    virtual std::optional<BusCanFrame> readRawDataById(std::int32_t id) = 0;
    virtual Table inTable() = 0;
    virtual Table outTable() = 0;
    // One frame of the identifier's entries, queued.
    virtual int write(const BusPortItems& items, std::int32_t id) = 0;
    // The entries of the first received frame whose identifier the input
    // table knows (frames before it are dropped); id is set to its
    // identifier, -1 when none.
    virtual BusPortItems read(std::int32_t& id) = 0;
};

class BusPortLinks {
public:
    enum StreamPort : unsigned { kControllerRs485 = 0, kToolRs485 = 1, kStreamPorts = 2 };

    BusPortLinks() = delete;

    static void setStream(StreamPort which, std::shared_ptr<BusStreamPort> port) {
        std::atomic_store(&s_stream[which], std::move(port));
    }
    static std::shared_ptr<BusStreamPort> stream(StreamPort which) { return std::atomic_load(&s_stream[which]); }
    static void setCan(std::shared_ptr<BusCanPort> port) { std::atomic_store(&s_can, std::move(port)); }
    static std::shared_ptr<BusCanPort> can() { return std::atomic_load(&s_can); }

private:
    static inline std::shared_ptr<BusStreamPort> s_stream[kStreamPorts]{};
    static inline std::shared_ptr<BusCanPort> s_can{};
};

}  // namespace rc::control
