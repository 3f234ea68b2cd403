// The RS485 and CAN ports over RPC (class BusPortRpc, BusPortRpc.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "control/task/io/BusPortLinks.h"
#include "control/channels/rpc/BusPortRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/param/ChangeBaudrateTask.h"

namespace rc::rpc {

using rc::control::BusCanFrame;
using rc::control::BusCanPort;
using rc::control::BusPortItem;
using rc::control::BusPortItems;
using rc::control::BusPortLinks;
using rc::control::BusStreamPort;
using rc::control::ChangeBaudrateTask;
using rc::control::Task;

namespace {

using Bytes = std::vector<int8_t>;

// Longest raw message and longest raw read of a stream port.
constexpr std::size_t kRawMessageMax = 4096;
// Longest head or tail a raw read searches for.
constexpr std::size_t kMarkerMax = 256;
// Most data bytes a CAN write takes before the transport's own frame check.
constexpr std::size_t kCanWriteMax = 32;

// The numbers are compared with the type field of a table entry, so they must stay as they are.
// Each code fixes how many bytes of the entry's value count and how they are read: 1, 2 or 4 for
// the integers, 4 for kF32 and 8 for kF64. The signed and unsigned code of one width share a case
// both in setFromByte and in toValueBytes.
enum TypeCode : int32_t {
    kU8 = 0,
    kI8 = 1,
    kU16 = 2,
    kI16 = 3,
    kU32 = 4,
    kI32 = 5,
    kF32 = 6,
    kF64 = 7,
};

// The link is looked up anew on each call and can be null, so every caller tests it before use.
// The returned shared_ptr keeps the port alive for the length of the call.
std::shared_ptr<BusStreamPort> streamPort(BusPortLinks::StreamPort which) { return BusPortLinks::stream(which); }

// The port as a refusal's reason names it.
const char* portName(BusPortLinks::StreamPort which) {
    // Any port other than kToolRs485 gets the plain name, so a further stream port would need its
    // own case here.
    return which == BusPortLinks::kToolRs485 ? "tool rs485" : "rs485";
}

// ---- raw writes -----------------------------------------------------------

// How a write's parts are checked against the longest message.
enum class RawLimit {
    // With 5000 bytes the first 4096 are sent and the other 904 are dropped, and the caller still
    // gets true when the port accepts the rest.
    kCut,     // a longer message is cut to its first kRawMessageMax bytes
    kRefuse,  // a longer message is refused
};

// head, data, tail in this order, as one message on the stack.
bool writeRaw(const char* operation, BusPortLinks::StreamPort which, const Bytes& head, const Bytes& data,
              const Bytes& tail, RawLimit limit) {
    // The limit holds for the sum of the three parts, not for each: a head of 100, data of 4000
    // and a tail of 10 make 4110 and are over it. An empty message passes and reaches the port
    // with length 0.
    std::size_t total = head.size() + data.size() + tail.size();
    if (total > kRawMessageMax) {
        if (limit == RawLimit::kRefuse) {
            (void)refusedBecause(operation, "%s write length %zu is more than %zu", portName(which), total,
                                 kRawMessageMax);
            return false;
        }
        total = kRawMessageMax;
    }
    // The port is fetched after the length check, so a message that is too long leaves its record
    // even when there is no port. A missing port gives a plain false without a record.
    const std::shared_ptr<BusStreamPort> port = streamPort(which);
    if (!port) return false;
    // Zero-filled and one byte longer than the longest message, so a zero byte follows the message
    // even at 4096 bytes.
    std::array<std::uint8_t, kRawMessageMax + 1> message{};
    std::size_t at = 0;
    for (const Bytes* part : {&head, &data, &tail}) {
        // total - at is the room left, which is what does the cutting. Parts of 2, 5 and 1 bytes
        // land at offsets 0, 2 and 7; after a cut, a part that finds no room copies 0 bytes.
        const std::size_t n = std::min(part->size(), total - at);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // 0 bytes.
        if (n > 0) std::memcpy(message.data() + at, part->data(), n);
        at += n;
    }
    // The cast to int loses nothing, as total is at most 4096 here. The port reports success as 0,
    // which becomes true for the client.
    return port->writeRawData(message.data(), static_cast<int>(total)) == 0;
}

// ---- raw reads ------------------------------------------------------------

// A length or a marker out of its bounds leaves its refusal record.
bool readLengthValid(const char* operation, BusPortLinks::StreamPort which, int32_t len) {
    // The lower bound is tested first, so the conversion to the unsigned type sees positive values
    // only. Both 1 and 4096 are accepted.
    if (len >= 1 && static_cast<std::size_t>(len) <= kRawMessageMax) return true;
    (void)refusedBecause(operation, "%s read length %d is not from 1 to %zu", portName(which), len, kRawMessageMax);
    return false;
}
// Has to pass before a Marker is built from the same bytes, since Marker copies them without a
// bound of its own. The marker argument is only the word, head or tail, that the refusal text
// uses.
bool markerValid(const char* operation, BusPortLinks::StreamPort which, const char* marker, const Bytes& bytes) {
    if (!bytes.empty() && bytes.size() <= kMarkerMax) return true;
    (void)refusedBecause(operation, "%s read %s length %zu is not from 1 to %zu", portName(which), marker,
                         bytes.size(), kMarkerMax);
    return false;
}

// A read that took nothing and a read that took zero bytes both end as an empty out. The bytes
// keep their bit patterns in the signed type: 0xFF arrives at the client as -1.
void toBytes(const std::optional<std::vector<std::uint8_t>>& taken, Bytes& out) {
    out.clear();
    if (!taken) return;
    out.reserve(taken->size());
    for (std::uint8_t b : *taken) out.push_back(static_cast<int8_t>(b));
}

// A marker in a buffer of its own, as the transport searches it.
struct Marker {
    // Requires 1 to kMarkerMax bytes, as markerValid ensures; a longer marker would be copied past
    // the end of data.
    explicit Marker(const Bytes& bytes) : len(static_cast<int>(bytes.size())) {
        std::memcpy(data.data(), bytes.data(), bytes.size());
    }
    // The bytes after len stay zero, so len, not a terminator, tells where the marker ends: a
    // marker may itself contain zero bytes.
    std::array<std::uint8_t, kMarkerMax> data{};
    int len;
};

// out is emptied before the first check, so a refused length, a missing port and a failed read all
// show as an empty answer and never as old content. Only the refused length leaves a record.
void readRaw(const char* operation, BusPortLinks::StreamPort which, int32_t len, Bytes& out) {
    out.clear();
    if (!readLengthValid(operation, which, len)) return;
    if (const auto port = streamPort(which)) toBytes(port->readRawData(len), out);
}

void readRawAfterHead(const char* operation, BusPortLinks::StreamPort which, const Bytes& head, int32_t len,
                      Bytes& out) {
    out.clear();
    // The head is checked before the length and the test stops at the first failure, so a call
    // with both wrong leaves one record, the head's.
    if (!markerValid(operation, which, "head", head) || !readLengthValid(operation, which, len)) return;
    const auto port = streamPort(which);
    if (!port) return;
    const Marker h(head);
    toBytes(port->readRawData(h.data.data(), h.len, len), out);
}

// There is no length from the client here: the two markers alone are passed on, and the port
// decides how much it returns.
void readRawFramed(const char* operation, BusPortLinks::StreamPort which, const Bytes& head, const Bytes& tail,
                   Bytes& out) {
    out.clear();
    if (!markerValid(operation, which, "head", head) || !markerValid(operation, which, "tail", tail)) return;
    const auto port = streamPort(which);
    if (!port) return;
    // The markers are locals of this function, so their buffers outlast the read that is given
    // pointers into them.
    const Marker h(head);
    const Marker t(tail);
    toBytes(port->readRawData(h.data.data(), h.len, t.data.data(), t.len), out);
}

// ---- recipe values --------------------------------------------------------

// The entry's value set from one signed byte: the one-byte codes take the
// byte as it is, the wider integers its sign extension, the floating codes
// its number. Other codes keep their value.
void setFromByte(BusPortItem& item, int8_t byte) {
    // The type of the argument decides how many bytes are written, so the casts in the cases below
    // are what select the width. The value array has to hold at least the 8 bytes of a double.
    const auto store = [&item](auto v) {
        // Clears the whole value first, so a narrow type leaves no bytes of the earlier value
        // behind it.
        std::memset(item.value, 0, sizeof item.value);
        std::memcpy(item.value, &v, sizeof v);
    };
    switch (item.type) {
        case kU8:
        case kI8: store(static_cast<std::uint8_t>(byte)); break;
        case kU16:
        // Byte -2 (0xFE) becomes 0xFFFE, so a kU16 entry then reads as 65534 and a kI16 entry as
        // -2. Byte 5 becomes 5 in both.
        case kI16: store(static_cast<int16_t>(byte)); break;
        case kU32:
        case kI32: store(static_cast<int32_t>(byte)); break;
        // Here the number is converted, not the bits: byte -2 is stored as -2.0f.
        case kF32: store(static_cast<float>(byte)); break;
        case kF64: store(static_cast<double>(byte)); break;
        default: break;
    }
}

// A floating value truncated toward zero to an integer, its lowest 8 bits.
// Values beyond the 64-bit range saturate and NaN gives 0, where a plain
// conversion would be undefined.
int8_t lowByteOf(double x) {
    // Has to come first: both comparisons below are false for NaN, which would then reach the
    // plain conversion.
    if (std::isnan(x)) return 0;
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    std::int64_t whole = 0;
    // The bounds include 2^63 itself, which is one above the largest 64-bit integer. Infinities
    // end here too: the upper limit has the low byte 0xFF and gives -1, the lower limit has 0x00
    // and gives 0.
    if (x >= kLimit)
        whole = std::numeric_limits<std::int64_t>::max();
    else if (x <= -kLimit)
        whole = std::numeric_limits<std::int64_t>::min();
    else
        whole = static_cast<std::int64_t>(x);
    // Going through the unsigned type takes the two's complement bits: 300.7 becomes 300 (0x12C),
    // low byte 0x2C, so 44; -1.5 becomes -1 and stays -1; 200.0 becomes 0xC8, so -56.
    return static_cast<int8_t>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(whole) & 0xFFu));
}

// One signed byte per entry of a known code, in table order.
void toValueBytes(const BusPortItems& items, Bytes& out) {
    // The answer carries one byte per value whatever its width, so a 16-bit 300 arrives as 44.
    // Bytes that setFromByte stored come back unchanged for every known code.
    out.clear();
    for (const BusPortItem& item : items) {
        switch (item.type) {
            case kU8:
            case kI8:
            case kU16:
            case kI16:
            case kU32:
            case kI32: out.push_back(static_cast<int8_t>(item.value[0])); break;  // least significant first
            case kF32: {
                float f = 0;
                // The value is a byte array, so the float is copied out of it; reading through a
                // cast pointer could break alignment and aliasing rules.
                std::memcpy(&f, item.value, sizeof f);
                out.push_back(lowByteOf(f));
                break;
            }
            case kF64: {
                double d = 0;
                std::memcpy(&d, item.value, sizeof d);
                out.push_back(lowByteOf(d));
                break;
            }
            // An entry with an unknown code adds nothing, so the answer can be shorter than the
            // table and the bytes after it move up by one place.
            default: break;
        }
    }
}

// The table's entries with the client's bytes, or false when the counts
// differ or there is nothing to write.
bool fillTable(BusPortItems& table, const Bytes& data) {
    // The counts are compared before any entry is changed, so a refused call leaves the table as
    // it was. Entries with an unknown code count as well: their byte is needed but has no effect.
    if (data.empty() || table.empty() || table.size() != data.size()) return false;
    for (std::size_t i = 0; i < table.size(); ++i) setFromByte(table[i], data[i]);
    return true;
}

bool writeValues(BusPortLinks::StreamPort which, const Bytes& data) {
    if (data.empty()) return false;
    const auto port = streamPort(which);
    // Values go only to a port whose isReal() is false; the raw writes make no such test.
    if (!port || port->isReal()) return false;
    // The entries are filled in this local table, and the port gets them in one write after all
    // are set.
    BusPortItems table = port->outTable();
    if (!fillTable(table, data)) return false;
    return port->write(table) == 0;
}

void readValues(BusPortLinks::StreamPort which, Bytes& out) {
    out.clear();
    const auto port = streamPort(which);
    // With an empty receive table there is nothing to decode, so the port is not read at all.
    if (!port || port->isReal() || port->inTable().empty()) return;
    toValueBytes(port->read(), out);
}

// The method name serves only the refusal text. A value of 0 or less is refused before a task
// exists; any positive value goes on to the task, and the result is then the one
// callAndExtractTaskRet gives for it.
int32_t changeBaudrate(const char* method, int32_t type, int32_t value, bool block) {
    if (value <= 0) return refusedBecause(method, "value %d is not above 0", value);
    auto task = std::make_shared<ChangeBaudrateTask>();
    task->type = type;
    task->value = value;
    return callAndExtractTaskRet(task, block);
}

}  // namespace

// ---- controller RS485 -----------------------------------------------------

bool BusPortRpc::writeRawData485(const std::vector<int8_t>& data) const {
    // The only raw write that cuts: the other five, the tool port's plain one among them, refuse a
    // message over the limit.
    return writeRaw("write_raw_data_485", BusPortLinks::kControllerRs485, {}, data, {}, RawLimit::kCut);
}

bool BusPortRpc::writeRawData485H(const std::vector<int8_t>& data, const std::vector<int8_t>& head) const {
    // The signature has data before head, but the head goes first on the line.
    return writeRaw("write_raw_data_485_h", BusPortLinks::kControllerRs485, head, data, {}, RawLimit::kRefuse);
}

bool BusPortRpc::writeRawData485Ht(const std::vector<int8_t>& data, const std::vector<int8_t>& head,
                                            const std::vector<int8_t>& tail) const {
    return writeRaw("write_raw_data_485_ht", BusPortLinks::kControllerRs485, head, data, tail, RawLimit::kRefuse);
}

void BusPortRpc::readRawData485(std::vector<int8_t>& _return, const int32_t len) const {
    readRaw("read_raw_data_485", BusPortLinks::kControllerRs485, len, _return);
}

void BusPortRpc::readRawData485H(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                          const int32_t len) const {
    readRawAfterHead("read_raw_data_485_h", BusPortLinks::kControllerRs485, head, len, _return);
}

void BusPortRpc::readRawData485Ht(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                           const std::vector<int8_t>& tail) const {
    readRawFramed("read_raw_data_485_ht", BusPortLinks::kControllerRs485, head, tail, _return);
}

bool BusPortRpc::writeData485(const std::vector<int8_t>& data) const {
    return writeValues(BusPortLinks::kControllerRs485, data);
}

void BusPortRpc::readData485(std::vector<int8_t>& _return) const {
    readValues(BusPortLinks::kControllerRs485, _return);
}

// ---- tool RS485 -----------------------------------------------------------

bool BusPortRpc::toolWriteRawData485(const std::vector<int8_t>& data) const {
    // Differs from the controller's plain write in the limit: 5000 bytes are refused here and
    // nothing is sent.
    return writeRaw("tool_write_raw_data_485", BusPortLinks::kToolRs485, {}, data, {}, RawLimit::kRefuse);
}

bool BusPortRpc::toolWriteRawData485H(const std::vector<int8_t>& data, const std::vector<int8_t>& head) const {
    return writeRaw("tool_write_raw_data_485_h", BusPortLinks::kToolRs485, head, data, {}, RawLimit::kRefuse);
}

bool BusPortRpc::toolWriteRawData485Ht(const std::vector<int8_t>& data, const std::vector<int8_t>& head,
                                                 const std::vector<int8_t>& tail) const {
    return writeRaw("tool_write_raw_data_485_ht", BusPortLinks::kToolRs485, head, data, tail, RawLimit::kRefuse);
}

void BusPortRpc::toolReadRawData485(std::vector<int8_t>& _return, const int32_t len) const {
    readRaw("tool_read_raw_data_485", BusPortLinks::kToolRs485, len, _return);
}

void BusPortRpc::toolReadRawData485H(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                               const int32_t len) const {
    readRawAfterHead("tool_read_raw_data_485_h", BusPortLinks::kToolRs485, head, len, _return);
}

void BusPortRpc::toolReadRawData485Ht(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                                const std::vector<int8_t>& tail) const {
    readRawFramed("tool_read_raw_data_485_ht", BusPortLinks::kToolRs485, head, tail, _return);
}

bool BusPortRpc::toolWriteData485(const std::vector<int8_t>& data) const {
    return writeValues(BusPortLinks::kToolRs485, data);
}

void BusPortRpc::toolReadData485(std::vector<int8_t>& _return) const {
    readValues(BusPortLinks::kToolRs485, _return);
}

// ---- CAN ------------------------------------------------------------------

bool BusPortRpc::writeRawDataCan(const int32_t id, const std::vector<int8_t>& data) const {
    if (id < 0) {
        (void)refusedBecause("write_raw_data_can", "can write id %d is below 0", id);
        return false;
    }
    // Exactly 32 bytes pass. The count is limited before the copy into the frame below, which has
    // no check of its own.
    if (data.size() > kCanWriteMax) {
        (void)refusedBecause("write_raw_data_can", "can write length %zu is more than %zu", data.size(), kCanWriteMax);
        return false;
    }
    const auto port = BusPortLinks::can();
    if (!port) return false;
    BusCanFrame frame;
    frame.id = id;
    frame.len = static_cast<int32_t>(data.size());
    // A frame without data is allowed and goes out with len 0; the test only keeps memcpy from a
    // null pointer.
    if (!data.empty()) std::memcpy(frame.data, data.data(), data.size());
    return port->writeRawData(frame) == 0;
}

void BusPortRpc::readRawDataCan(std::vector<int8_t>& _return) const {
    _return.clear();
    const auto port = BusPortLinks::can();
    if (!port) return;
    // No frame gives an empty answer, while a frame without data gives one byte, its identifier,
    // so the client can tell the two apart.
    const std::optional<BusCanFrame> frame = port->readRawData();
    if (!frame) return;
    // The identifier's lowest 8 bits, then the data.
    _return.push_back(static_cast<int8_t>(static_cast<std::uint32_t>(frame->id) & 0xFFu));
    // The frame's own length is held to 0 up to the capacity, so a negative or too large len
    // cannot take the loop outside frame->data. An identifier 0x181 with 8 data bytes gives 9
    // values, the first 0x81, or -127.
    const int32_t len = std::min<int32_t>(std::max<int32_t>(frame->len, 0), BusCanFrame::kCapacity);
    for (int32_t i = 0; i < len; ++i) _return.push_back(static_cast<int8_t>(frame->data[i]));
}

bool BusPortRpc::writeDataCan(const int32_t id, const std::vector<int8_t>& data) const {
    if (data.empty()) return false;
    const auto port = BusPortLinks::can();
    if (!port || port->isReal()) return false;
    // A local table from which only the entries of the one id are filled and sent.
    BusCanPort::Table table = port->outTable();
    const auto entries = table.find(id);
    if (entries == table.end()) {
        (void)refusedBecause("write_data_can", "can value write id %d is not in the send table", id);
        return false;
    }
    // A byte count that differs from the entries of this id ends in false without a record, unlike
    // an unknown id.
    if (!fillTable(entries->second, data)) return false;
    return port->write(entries->second, id) == 0;
}

void BusPortRpc::readDataCan(std::vector<int8_t>& _return) const {
    _return.clear();
    const auto port = BusPortLinks::can();
    if (!port || port->isReal() || port->inTable().empty()) return;
    // Needed for the call only: the id does not appear in the answer, where readRawDataCan puts
    // its low byte first.
    int32_t id = -1;
    toValueBytes(port->read(id), _return);
}

// ---- baud rates -----------------------------------------------------------

int32_t BusPortRpc::setBaudrate485(const int32_t value, const bool block) const {
    return changeBaudrate("set_baudrate_485", ChangeBaudrateTask::kInterfaceRs485, value, block);
}

int32_t BusPortRpc::setBaudrateCan(const int32_t value, const bool block) const {
    return changeBaudrate("set_baudrate_can", ChangeBaudrateTask::kInterfaceCan, value, block);
}

// ---- the handler's calls ----

bool PRCRobotHandler::write_raw_data_485(const std::vector<int8_t>& data) { return busPorts_.writeRawData485(data); }

// The handler's calls pass their arguments on in the same order and check nothing themselves;
// limits and refusals are applied in BusPortRpc and its helpers.
bool PRCRobotHandler::write_raw_data_485_h(const std::vector<int8_t>& data, const std::vector<int8_t>& head) {
    return busPorts_.writeRawData485H(data, head);
}

bool PRCRobotHandler::write_raw_data_485_ht(const std::vector<int8_t>& data, const std::vector<int8_t>& head,
                                            const std::vector<int8_t>& tail) {
    return busPorts_.writeRawData485Ht(data, head, tail);
}

void PRCRobotHandler::read_raw_data_485(std::vector<int8_t>& _return, const int32_t len) {
    busPorts_.readRawData485(_return, len);
}

void PRCRobotHandler::read_raw_data_485_h(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                          const int32_t len) {
    busPorts_.readRawData485H(_return, head, len);
}

void PRCRobotHandler::read_raw_data_485_ht(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                           const std::vector<int8_t>& tail) {
    busPorts_.readRawData485Ht(_return, head, tail);
}

bool PRCRobotHandler::write_data_485(const std::vector<int8_t>& data) { return busPorts_.writeData485(data); }

// The read calls answer through _return, which is cleared on every path, so an empty list is the
// only sign of a failure.
void PRCRobotHandler::read_data_485(std::vector<int8_t>& _return) { busPorts_.readData485(_return); }

bool PRCRobotHandler::tool_write_raw_data_485(const std::vector<int8_t>& data) {
    return busPorts_.toolWriteRawData485(data);
}

bool PRCRobotHandler::tool_write_raw_data_485_h(const std::vector<int8_t>& data, const std::vector<int8_t>& head) {
    return busPorts_.toolWriteRawData485H(data, head);
}

bool PRCRobotHandler::tool_write_raw_data_485_ht(const std::vector<int8_t>& data, const std::vector<int8_t>& head,
                                                 const std::vector<int8_t>& tail) {
    return busPorts_.toolWriteRawData485Ht(data, head, tail);
}

void PRCRobotHandler::tool_read_raw_data_485(std::vector<int8_t>& _return, const int32_t len) {
    busPorts_.toolReadRawData485(_return, len);
}

void PRCRobotHandler::tool_read_raw_data_485_h(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                               const int32_t len) {
    busPorts_.toolReadRawData485H(_return, head, len);
}

void PRCRobotHandler::tool_read_raw_data_485_ht(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                                                const std::vector<int8_t>& tail) {
    busPorts_.toolReadRawData485Ht(_return, head, tail);
}

bool PRCRobotHandler::tool_write_data_485(const std::vector<int8_t>& data) {
    return busPorts_.toolWriteData485(data);
}

void PRCRobotHandler::tool_read_data_485(std::vector<int8_t>& _return) { busPorts_.toolReadData485(_return); }

bool PRCRobotHandler::write_raw_data_can(const int32_t id, const std::vector<int8_t>& data) {
    return busPorts_.writeRawDataCan(id, data);
}

void PRCRobotHandler::read_raw_data_can(std::vector<int8_t>& _return) { busPorts_.readRawDataCan(_return); }

bool PRCRobotHandler::write_data_can(const int32_t id, const std::vector<int8_t>& data) {
    return busPorts_.writeDataCan(id, data);
}

void PRCRobotHandler::read_data_can(std::vector<int8_t>& _return) { busPorts_.readDataCan(_return); }

// The answer is a result code, not the bool of the writes, because the change runs as a task;
// block is handed through to the call that submits it.
int32_t PRCRobotHandler::set_baudrate_485(const int32_t value, const bool block) {
    return busPorts_.setBaudrate485(value, block);
}

int32_t PRCRobotHandler::set_baudrate_can(const int32_t value, const bool block) {
    return busPorts_.setBaudrateCan(value, block);
}

}  // namespace rc::rpc
