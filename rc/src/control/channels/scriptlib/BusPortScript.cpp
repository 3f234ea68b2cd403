#include "control/channels/scriptlib/BusPortScript.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/channels/remote/recipe/FlowRecipeBuffer.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/task/io/BusPortLinks.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kChannelMismatch = "Channel mismatch";
constexpr const char* kRecipeInRealTime = "Recipe use in real-time cycle";
constexpr const char* kUsedForModbus = "The interface is used for Modbus.";
constexpr const char* kHeadEmpty = "Head length can not be 0";
constexpr const char* kHeadOrTailEmpty = "Head and tail length can not be 0";
constexpr const char* kRawTooLong = "Data length limit exceeded(255)";
constexpr const char* kNoRecipeInput = "Recipe config can not find input";
constexpr const char* kNoRecipeOutput = "Recipe config can not find output";
constexpr const char* kStreamValueCount = "table too few values";
constexpr const char* kCanValueCount = "Parameters length not match";

// Argument numbers the refusals carry.
constexpr int kNoArgument = 0;
constexpr int kFirstArgument = 1;
constexpr int kSecondArgument = 2;

// A raw message is built in a buffer of 256 bytes, which leaves 254 for it.
constexpr std::size_t kRawMessageBuffer = 256;
constexpr std::int64_t kRawMessageMax = 254;
// A raw read gathers at most what the port's stream holds.
constexpr std::int64_t kRawReadMax = FlowRecipeBuffer::kStreamCapacity;
// The CAN frame record's data capacity; the transport itself takes 8.
constexpr std::int64_t kCanRecordMax = Recipe::OneBuffer::kCapacity;

// Raw reads poll every 10 ms, 300 times without a time-out.
constexpr double kPollMillis = 10.0;
constexpr RTT::os::Nanos kPollPeriod = 10 * RTT::os::kNanosPerMilli;
constexpr std::int64_t kDefaultPolls = 300;

std::atomic<ModbusRtuInUse> g_modbusRtuInUse{nullptr};

// One RS485 port: its link and its name on the Modbus RTU side.
struct StreamPortRef {
    BusPortLinks::StreamPort link;
    Rs485Port modbus;
};
constexpr StreamPortRef kControllerPort{BusPortLinks::kControllerRs485, Rs485Port::kController};
constexpr StreamPortRef kToolPort{BusPortLinks::kToolRs485, Rs485Port::kTool};

// The arguments' schemas: byte and value tables by their place, the CAN id.
constexpr ArgSchema kReadHead{1, "head", ArgSchema::Kind::Table, ""};
constexpr ArgSchema kReadTail{2, "tail", ArgSchema::Kind::Table, ""};
constexpr ArgSchema kData{1, "data", ArgSchema::Kind::Table, ""};
constexpr ArgSchema kHead{2, "head", ArgSchema::Kind::Table, ""};
constexpr ArgSchema kTail{3, "tail", ArgSchema::Kind::Table, ""};
constexpr ArgSchema kValues{1, "values", ArgSchema::Kind::Table, ""};
constexpr ArgSchema kCanId{1, "id", ArgSchema::Kind::Number, ""};
constexpr ArgSchema kCanData{2, "data", ArgSchema::Kind::Table, ""};

// ---- the common preamble --------------------------------------------------

std::shared_ptr<BusStreamPort> streamPortOrRefuse(const StreamPortRef& ref) {
    std::shared_ptr<BusStreamPort> port = BusPortLinks::stream(ref.link);
    if (port && port->isReal()) refuseCall(kNoArgument, kRecipeInRealTime);
    const ModbusRtuInUse inUse = g_modbusRtuInUse.load(std::memory_order_acquire);
    if (inUse != nullptr && inUse(ref.modbus)) refuseCall(kNoArgument, kUsedForModbus);
    if (!port) refuseCall(kNoArgument, kChannelMismatch);
    return port;
}

std::shared_ptr<BusCanPort> canPortOrRefuse() {
    std::shared_ptr<BusCanPort> port = BusPortLinks::can();
    if (!port) refuseCall(kNoArgument, kChannelMismatch);
    if (port->isReal()) refuseCall(kNoArgument, kRecipeInRealTime);
    return port;
}

// ---- conversions ----------------------------------------------------------

// Truncated toward zero into the integer type; a NaN gives 0 and a value
// beyond the type's range its nearest bound, where a plain conversion would
// be undefined.
template <class Int>
Int truncatedTo(double x) {
    if (std::isnan(x)) return 0;
    const double t = std::trunc(x);
    if (t <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (t >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(t);
}

// A byte element: its integer part's low 8 bits (256 sends 0, -1 sends 255).
std::uint8_t lowByte(double x) {
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(truncatedTo<std::int64_t>(x)));
}

// The script number in the item's type: the narrow integers through 32 bits,
// the unsigned 32-bit one through 64 bits so that all of its range fits.
void setItemValue(BusPortItem& item, double x) {
    const auto store = [&item](auto v) {
        std::memset(item.value, 0, sizeof item.value);
        std::memcpy(item.value, &v, sizeof v);
    };
    switch (item.type) {
        case Recipe::kTypeU8:
        case Recipe::kTypeI8: store(static_cast<std::uint8_t>(truncatedTo<std::int32_t>(x))); break;
        case Recipe::kTypeU16:
        case Recipe::kTypeI16: store(static_cast<std::uint16_t>(truncatedTo<std::int32_t>(x))); break;
        case Recipe::kTypeU32: store(static_cast<std::uint32_t>(truncatedTo<std::int64_t>(x))); break;
        case Recipe::kTypeI32: store(truncatedTo<std::int32_t>(x)); break;
        case Recipe::kTypeF32: store(static_cast<float>(x)); break;
        case Recipe::kTypeF64: store(x); break;
        default: break;
    }
}

double itemValue(const BusPortItem& item) {
    Recipe::OneData data;
    data.type = item.type;
    std::memcpy(data.value, item.value, sizeof data.value);
    return data.number();
}

std::int64_t tableLength(ScriptArgs& args, const ArgSchema& arg) {
    return std::max<std::int64_t>(script_args::table(args, arg), 0);
}

// A marker of a raw read: no longer than what the port buffers, since a
// longer one could never be seen whole.
Bytes byteElements(ScriptArgs& args, const ArgSchema& arg) {
    const std::int64_t n = std::max<std::int64_t>(args.checkList(arg.position, kRawReadMax), 0);
    Bytes out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(lowByte(args.elementNumber(arg.position, i)));
    return out;
}

// ---- results --------------------------------------------------------------

void pushNumbers(lua_State* state, const std::vector<double>& values) {
    lua_createtable(state, static_cast<int>(values.size()), 0);
    lua_Integer key = 1;
    for (double v : values) {
        lua_pushnumber(state, static_cast<lua_Number>(v));
        lua_rawseti(state, -2, key++);
    }
}

int pushBytes(lua_State* state, const Bytes& bytes) {
    pushNumbers(state, std::vector<double>(bytes.begin(), bytes.end()));
    return 1;
}

int pushResult(lua_State* state, bool ok) {
    lua_pushboolean(state, ok ? 1 : 0);
    return 1;
}

// ---- raw RS485 reads ------------------------------------------------------

enum class RawReadForm { kLength, kHeadLength, kHeadTail };

struct RawRead {
    RawReadForm form = RawReadForm::kLength;
    Bytes head;
    Bytes tail;
    std::int64_t len = 0;
    std::int64_t polls = kDefaultPolls;  // waits after the first attempt; negative: no read
};

bool isNumberArgument(const ScriptArgs& args, int pos) {
    return args.type(pos) != ScriptType::Table && args.convertsToNumber(pos);
}

std::int64_t readLength(const ScriptArgs& args, int pos) {
    const double len = args.toNumber(pos);
    // A count of bytes: a fraction or a negative count is a mistake, not a
    // request for fewer bytes.
    if (!(len >= 0.0 && len <= static_cast<double>(kRawReadMax)) || std::trunc(len) != len)
        refuseCall(kFirstArgument, script_text::kParameterMismatch);
    return static_cast<std::int64_t>(len);
}

std::int64_t readPolls(const ScriptArgs& args, int pos) {
    if (!isNumberArgument(args, pos)) refuseCall(kFirstArgument, script_text::kParameterMismatch);
    const double timeout = args.toNumber(pos);
    // Without an end, a wait would hold the program for ever.
    if (!std::isfinite(timeout)) refuseCall(kFirstArgument, script_text::kParameterMismatch);
    return truncatedTo<std::int32_t>(timeout / kPollMillis);
}

// The form chosen by the arguments' kinds; the byte tables are read later,
// once the poll count says there is a read at all.
RawRead rawReadRequest(const ScriptArgs& args) {
    RawRead read;
    int timeoutPos = 0;
    if (args.count() >= 1 && isNumberArgument(args, 1)) {
        read.form = RawReadForm::kLength;
        read.len = readLength(args, 1);
        timeoutPos = 2;
    } else if (args.count() >= 2 && args.type(1) == ScriptType::Table && args.type(2) == ScriptType::Table) {
        read.form = RawReadForm::kHeadTail;
        timeoutPos = 3;
    } else if (args.count() >= 2 && args.type(1) == ScriptType::Table && isNumberArgument(args, 2)) {
        read.form = RawReadForm::kHeadLength;
        read.len = readLength(args, 2);
        timeoutPos = 3;
    } else {
        refuseCall(kFirstArgument, script_text::kParameterMismatch);
    }
    if (args.count() > timeoutPos) refuseCall(kFirstArgument, script_text::kParameterMismatch);
    if (args.count() == timeoutPos) read.polls = readPolls(args, timeoutPos);
    return read;
}

void readMarkers(ScriptArgs& args, RawRead& read) {
    if (read.form == RawReadForm::kLength) return;
    read.head = byteElements(args, kReadHead);
    if (read.form == RawReadForm::kHeadTail) read.tail = byteElements(args, kReadTail);
    if (read.form == RawReadForm::kHeadLength && read.head.empty()) refuseCall(kNoArgument, kHeadEmpty);
    if (read.form == RawReadForm::kHeadTail && (read.head.empty() || read.tail.empty()))
        refuseCall(kNoArgument, kHeadOrTailEmpty);
}

void append(Bytes& to, const std::optional<Bytes>& taken) {
    if (taken) to.insert(to.end(), taken->begin(), taken->end());
}

// One attempt on the port; true once the result is complete.
bool attemptRawRead(BusStreamPort& port, const RawRead& read, Bytes& gathered, bool& headSeen) {
    const int marker = static_cast<int>(read.head.size());
    switch (read.form) {
        case RawReadForm::kHeadTail: {
            const std::optional<Bytes> block =
                port.readRawData(read.head.data(), marker, read.tail.data(), static_cast<int>(read.tail.size()));
            if (!block) return false;
            gathered = *block;
            return true;
        }
        case RawReadForm::kHeadLength:
            if (!headSeen) {
                const int remaining = static_cast<int>(read.len) - static_cast<int>(gathered.size());
                const std::optional<Bytes> behind = port.readRawData(read.head.data(), marker, remaining);
                headSeen = behind.has_value();
                append(gathered, behind);
                return headSeen && static_cast<std::int64_t>(gathered.size()) >= read.len;
            }
            [[fallthrough]];
        case RawReadForm::kLength: {
            const std::int64_t remaining = read.len - static_cast<std::int64_t>(gathered.size());
            if (remaining > 0) append(gathered, port.readRawData(static_cast<int>(remaining)));
            return static_cast<std::int64_t>(gathered.size()) >= read.len;
        }
    }
    return true;
}

// One poll's wait: the other script threads run while this one sleeps, and
// the line hook may then pause or stop the program.
void waitOnePoll(lua_State* state) {
    {
        InterpreterRelease released(state);
        RTT::os::Clock::sleepFor(kPollPeriod);
    }
    transfer_ownership(state);
}

// A call's port and what it asks of it, read and checked before the port
// is used.
template <class Port, class Request>
struct PortCall {
    std::shared_ptr<Port> port;
    Request request;
};

int readRaw(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [port, read] = readOrRefuse(state, [&ref](ScriptArgs& args) {
        PortCall<BusStreamPort, RawRead> call{streamPortOrRefuse(ref), rawReadRequest(args)};
        if (call.request.polls >= 0) readMarkers(args, call.request);
        return call;
    });
    if (read.polls < 0) return pushBytes(state, {});
    Bytes gathered;
    gathered.reserve(static_cast<std::size_t>(read.len));
    bool headSeen = false;
    for (std::int64_t waits = 0; !attemptRawRead(*port, read, gathered, headSeen) && waits < read.polls; ++waits)
        waitOnePoll(state);
    return pushBytes(state, gathered);
}

// ---- raw RS485 writes -----------------------------------------------------

// A raw message as it is sent.
struct RawMessage {
    std::array<std::uint8_t, kRawMessageBuffer> bytes{};
    std::size_t length = 0;
};

int writeRaw(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [port, message] = readOrRefuse(state, [&ref](ScriptArgs& args) {
        PortCall<BusStreamPort, RawMessage> call{streamPortOrRefuse(ref), {}};
        script_args::require(args, 1, kFirstArgument);
        // Head, data and tail in the order they are sent; a part not given
        // is empty.
        const std::array<const ArgSchema*, 3> parts{&kHead, &kData, &kTail};
        std::array<std::int64_t, 3> lengths{};
        std::int64_t total = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (parts[k]->position <= args.count()) lengths[k] = tableLength(args, *parts[k]);
            // Each part on its own first: lengths a script states could
            // otherwise sum past what int64 holds and pass the check.
            if (lengths[k] > kRawMessageMax) refuseCall(kNoArgument, kRawTooLong);
            total += lengths[k];
        }
        if (total > kRawMessageMax) refuseCall(kNoArgument, kRawTooLong);
        RawMessage& m = call.request;
        for (std::size_t k = 0; k < parts.size(); ++k)
            for (std::int64_t i = 1; i <= lengths[k]; ++i)
                m.bytes[m.length++] = lowByte(args.elementNumber(parts[k]->position, i));
        return call;
    });
    // One write: the port's transport cuts it into the frames its board
    // carries.
    return pushResult(state, port->writeRawData(message.bytes.data(), static_cast<int>(message.length)) == 0);
}

// ---- RS485 recipe values --------------------------------------------------

int readValues(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusStreamPort> port = readOrRefuse(state, [&ref](ScriptArgs&) {
        std::shared_ptr<BusStreamPort> p = streamPortOrRefuse(ref);
        if (p->inTable().empty()) refuseCall(kNoArgument, kNoRecipeInput);
        return p;
    });
    const BusPortItems items = port->read();
    std::vector<double> values;
    values.reserve(items.size());
    for (const BusPortItem& item : items) values.push_back(itemValue(item));
    pushNumbers(state, values);
    return 1;
}

// The elements of the table at pos into the items, in order; the counts are
// equal.
void fillItems(ScriptArgs& args, int pos, BusPortItems& items) {
    for (std::size_t i = 0; i < items.size(); ++i)
        setItemValue(items[i], args.elementNumber(pos, static_cast<std::int64_t>(i) + 1));
}

int writeValues(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [port, items] = readOrRefuse(state, [&ref](ScriptArgs& args) {
        PortCall<BusStreamPort, BusPortItems> call{streamPortOrRefuse(ref), {}};
        script_args::require(args, 1, kFirstArgument);
        const std::int64_t n = tableLength(args, kValues);
        call.request = call.port->outTable();
        if (call.request.empty()) refuseCall(kNoArgument, kNoRecipeOutput);
        if (n != static_cast<std::int64_t>(call.request.size())) refuseCall(kSecondArgument, kStreamValueCount);
        fillItems(args, kValues.position, call.request);
        return call;
    });
    return pushResult(state, port->write(items) == 0);
}

// ---- CAN ------------------------------------------------------------------

int pushCanFrame(lua_State* state, const std::optional<BusCanFrame>& frame) {
    if (!frame) return pushBytes(state, {});
    std::vector<double> out{static_cast<double>(frame->id)};
    const int n = std::clamp<std::int32_t>(frame->len, 0, BusCanFrame::kCapacity);
    out.insert(out.end(), frame->data, frame->data + n);
    pushNumbers(state, out);
    return 1;
}

std::int32_t readCanId(ScriptArgs& args) { return truncatedTo<std::int32_t>(script_args::number(args, kCanId)); }

}  // namespace

void setModbusRtuInUse(ModbusRtuInUse query) { g_modbusRtuInUse.store(query, std::memory_order_release); }

int read_raw_data_485(lua_State* state) { return readRaw(state, kControllerPort); }
int tool_read_raw_data_485(lua_State* state) { return readRaw(state, kToolPort); }
int write_raw_data_485(lua_State* state) { return writeRaw(state, kControllerPort); }
int tool_write_raw_data_485(lua_State* state) { return writeRaw(state, kToolPort); }
int read_data_485(lua_State* state) { return readValues(state, kControllerPort); }
int tool_read_data_485(lua_State* state) { return readValues(state, kToolPort); }
int write_data_485(lua_State* state) { return writeValues(state, kControllerPort); }
int tool_write_data_485(lua_State* state) { return writeValues(state, kToolPort); }

int read_raw_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // The id to read; none for the next frame of any.
    const auto [port, id] = readOrRefuse(state, [](ScriptArgs& args) {
        PortCall<BusCanPort, std::optional<std::int32_t>> call{canPortOrRefuse(), {}};
        if (args.count() == 1 && args.type(1) == ScriptType::Number)
            call.request = readCanId(args);
        else if (args.count() != 0)
            refuseCall(kFirstArgument, script_text::kParameterMismatch);
        return call;
    });
    return pushCanFrame(state, id ? port->readRawDataById(*id) : port->readRawData());
}

int write_raw_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [port, frame] = readOrRefuse(state, [](ScriptArgs& args) {
        PortCall<BusCanPort, BusCanFrame> call{canPortOrRefuse(), {}};
        script_args::require(args, 2, kFirstArgument);
        BusCanFrame& f = call.request;
        f.id = readCanId(args);
        const std::int64_t n = tableLength(args, kCanData);
        if (n > kCanRecordMax) refuseCall(kSecondArgument, script_text::kParameterMismatch);
        // The record keeps the length: the transport refuses what no CAN
        // frame can carry by it, so the bytes past the record's data need no
        // place.
        f.len = static_cast<std::int32_t>(n);
        for (std::int64_t i = 1; i <= n; ++i) {
            const std::uint8_t byte = lowByte(args.elementNumber(kCanData.position, i));
            if (i <= BusCanFrame::kCapacity) f.data[i - 1] = byte;
        }
        return call;
    });
    return pushResult(state, port->writeRawData(frame) == 0);
}

int read_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusCanPort> port = readOrRefuse(state, [](ScriptArgs&) {
        std::shared_ptr<BusCanPort> p = canPortOrRefuse();
        if (p->inTable().empty()) refuseCall(kNoArgument, kNoRecipeInput);
        return p;
    });
    std::int32_t id = -1;
    const BusPortItems items = port->read(id);
    if (id < 0) return pushBytes(state, {});
    std::vector<double> out{static_cast<double>(id)};
    for (const BusPortItem& item : items) out.push_back(itemValue(item));
    pushNumbers(state, out);
    return 1;
}

// A CAN write of recipe values: the frame's id and its items; no items
// when the recipe has no frame of that id.
struct CanValues {
    std::int32_t id = 0;
    std::optional<BusPortItems> items;
};

int write_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [port, values] = readOrRefuse(state, [](ScriptArgs& args) {
        PortCall<BusCanPort, CanValues> call{canPortOrRefuse(), {}};
        script_args::require(args, 2, kFirstArgument);
        call.request.id = readCanId(args);
        const std::int64_t n = tableLength(args, kCanData);
        BusCanPort::Table table = call.port->outTable();
        if (table.empty()) refuseCall(kNoArgument, kNoRecipeOutput);
        const auto entry = table.find(call.request.id);
        if (entry == table.end()) return call;
        BusPortItems& items = entry->second;
        if (n != static_cast<std::int64_t>(items.size())) refuseCall(kSecondArgument, kCanValueCount);
        fillItems(args, kCanData.position, items);
        call.request.items = std::move(items);
        return call;
    });
    if (!values.items) return pushResult(state, false);
    return pushResult(state, port->write(*values.items, values.id) == 0);
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerBusPortScript() {
    // RS485 and CAN ports.
    SysFunRegistry::add({
        {"read_raw_data_485", read_raw_data_485},
        {"tool_read_raw_data_485", tool_read_raw_data_485},
        {"write_raw_data_485", write_raw_data_485},
        {"tool_write_raw_data_485", tool_write_raw_data_485},
        {"read_data_485", read_data_485},
        {"tool_read_data_485", tool_read_data_485},
        {"write_data_485", write_data_485},
        {"tool_write_data_485", tool_write_data_485},
        {"read_raw_data_can", read_raw_data_can},
        {"write_raw_data_can", write_raw_data_can},
        {"read_data_can", read_data_can},
        {"write_data_can", write_data_can},
    });
}

}  // namespace rc::control
