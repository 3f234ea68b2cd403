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
#include "control/channels/scriptlib/LuaArgs.h"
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

[[noreturn]] void refuse(lua_State* state, int number, const char* text) {
    raiseScriptFault(state, ScriptFault(number, text));
}

// ---- the common preamble --------------------------------------------------

std::shared_ptr<BusStreamPort> streamPortOrRefuse(lua_State* state, const StreamPortRef& ref) {
    std::shared_ptr<BusStreamPort> port = BusPortLinks::stream(ref.link);
    if (port && port->isReal()) refuse(state, kNoArgument, kRecipeInRealTime);
    const ModbusRtuInUse inUse = g_modbusRtuInUse.load(std::memory_order_acquire);
    if (inUse != nullptr && inUse(ref.modbus)) refuse(state, kNoArgument, kUsedForModbus);
    if (!port) refuse(state, kNoArgument, kChannelMismatch);
    return port;
}

std::shared_ptr<BusCanPort> canPortOrRefuse(lua_State* state) {
    std::shared_ptr<BusCanPort> port = BusPortLinks::can();
    if (!port) refuse(state, kNoArgument, kChannelMismatch);
    if (port->isReal()) refuse(state, kNoArgument, kRecipeInRealTime);
    return port;
}

void needArguments(lua_State* state, const LuaArgs& args, int count) {
    if (args.count() < count) refuse(state, kFirstArgument, script_text::kTooFewParameters);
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

std::int64_t tableLength(LuaArgs& args, int pos) { return std::max<std::int64_t>(args.checkTable(pos), 0); }

Bytes byteElements(LuaArgs& args, int pos) {
    const std::int64_t n = tableLength(args, pos);
    Bytes out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(lowByte(args.elementNumber(pos, i)));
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

bool isNumberArgument(const LuaArgs& args, int pos) {
    return args.type(pos) != ScriptType::Table && args.convertsToNumber(pos);
}

std::int64_t readLength(lua_State* state, const LuaArgs& args, int pos) {
    const double len = args.toNumber(pos);
    // A count of bytes: a fraction or a negative count is a mistake, not a
    // request for fewer bytes.
    if (!(len >= 0.0 && len <= static_cast<double>(kRawReadMax)) || std::trunc(len) != len)
        refuse(state, kFirstArgument, script_text::kParameterMismatch);
    return static_cast<std::int64_t>(len);
}

std::int64_t readPolls(lua_State* state, const LuaArgs& args, int pos) {
    if (!isNumberArgument(args, pos)) refuse(state, kFirstArgument, script_text::kParameterMismatch);
    const double timeout = args.toNumber(pos);
    // Without an end, a wait would hold the program for ever.
    if (!std::isfinite(timeout)) refuse(state, kFirstArgument, script_text::kParameterMismatch);
    return truncatedTo<std::int32_t>(timeout / kPollMillis);
}

// The form chosen by the arguments' kinds; the byte tables are read later,
// once the poll count says there is a read at all.
RawRead rawReadRequest(lua_State* state, LuaArgs& args) {
    RawRead read;
    int timeoutPos = 0;
    if (args.count() >= 1 && isNumberArgument(args, 1)) {
        read.form = RawReadForm::kLength;
        read.len = readLength(state, args, 1);
        timeoutPos = 2;
    } else if (args.count() >= 2 && args.type(1) == ScriptType::Table && args.type(2) == ScriptType::Table) {
        read.form = RawReadForm::kHeadTail;
        timeoutPos = 3;
    } else if (args.count() >= 2 && args.type(1) == ScriptType::Table && isNumberArgument(args, 2)) {
        read.form = RawReadForm::kHeadLength;
        read.len = readLength(state, args, 2);
        timeoutPos = 3;
    } else {
        refuse(state, kFirstArgument, script_text::kParameterMismatch);
    }
    if (args.count() > timeoutPos) refuse(state, kFirstArgument, script_text::kParameterMismatch);
    if (args.count() == timeoutPos) read.polls = readPolls(state, args, timeoutPos);
    return read;
}

void readMarkers(lua_State* state, LuaArgs& args, RawRead& read) {
    if (read.form == RawReadForm::kLength) return;
    read.head = byteElements(args, 1);
    if (read.form == RawReadForm::kHeadTail) read.tail = byteElements(args, 2);
    if (read.form == RawReadForm::kHeadLength && read.head.empty()) refuse(state, kNoArgument, kHeadEmpty);
    if (read.form == RawReadForm::kHeadTail && (read.head.empty() || read.tail.empty()))
        refuse(state, kNoArgument, kHeadOrTailEmpty);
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

int readRaw(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusStreamPort> port = streamPortOrRefuse(state, ref);
    LuaArgs args(state);
    RawRead read = rawReadRequest(state, args);
    if (read.polls < 0) return pushBytes(state, {});
    readMarkers(state, args, read);
    Bytes gathered;
    gathered.reserve(static_cast<std::size_t>(read.len));
    bool headSeen = false;
    for (std::int64_t waits = 0; !attemptRawRead(*port, read, gathered, headSeen) && waits < read.polls; ++waits)
        waitOnePoll(state);
    return pushBytes(state, gathered);
}

// ---- raw RS485 writes -----------------------------------------------------

int writeRaw(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusStreamPort> port = streamPortOrRefuse(state, ref);
    LuaArgs args(state);
    needArguments(state, args, 1);
    // Head, data and tail in the order they are sent; a part not given is
    // empty.
    constexpr std::array<int, 3> kParts{2, 1, 3};
    std::array<std::int64_t, 3> lengths{};
    std::int64_t total = 0;
    for (std::size_t k = 0; k < kParts.size(); ++k) {
        if (kParts[k] <= args.count()) lengths[k] = tableLength(args, kParts[k]);
        total += lengths[k];
    }
    if (total > kRawMessageMax) refuse(state, kNoArgument, kRawTooLong);
    std::array<std::uint8_t, kRawMessageBuffer> message{};
    std::size_t at = 0;
    for (std::size_t k = 0; k < kParts.size(); ++k)
        for (std::int64_t i = 1; i <= lengths[k]; ++i) message[at++] = lowByte(args.elementNumber(kParts[k], i));
    // One write: the port's transport cuts it into the frames its board
    // carries.
    return pushResult(state, port->writeRawData(message.data(), static_cast<int>(at)) == 0);
}

// ---- RS485 recipe values --------------------------------------------------

int readValues(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusStreamPort> port = streamPortOrRefuse(state, ref);
    if (port->inTable().empty()) refuse(state, kNoArgument, kNoRecipeInput);
    const BusPortItems items = port->read();
    std::vector<double> values;
    values.reserve(items.size());
    for (const BusPortItem& item : items) values.push_back(itemValue(item));
    pushNumbers(state, values);
    return 1;
}

// The elements of the table at pos into the items, in order; the counts are
// equal.
void fillItems(LuaArgs& args, int pos, BusPortItems& items) {
    for (std::size_t i = 0; i < items.size(); ++i)
        setItemValue(items[i], args.elementNumber(pos, static_cast<std::int64_t>(i) + 1));
}

int writeValues(lua_State* state, const StreamPortRef& ref) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusStreamPort> port = streamPortOrRefuse(state, ref);
    LuaArgs args(state);
    needArguments(state, args, 1);
    const std::int64_t n = tableLength(args, 1);
    BusPortItems items = port->outTable();
    if (items.empty()) refuse(state, kNoArgument, kNoRecipeOutput);
    if (n != static_cast<std::int64_t>(items.size())) refuse(state, kSecondArgument, kStreamValueCount);
    fillItems(args, 1, items);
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

std::int32_t readCanId(LuaArgs& args, int pos) { return truncatedTo<std::int32_t>(args.checkNumber(pos)); }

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
    const std::shared_ptr<BusCanPort> port = canPortOrRefuse(state);
    LuaArgs args(state);
    if (args.count() == 0) return pushCanFrame(state, port->readRawData());
    if (args.count() == 1 && args.type(1) == ScriptType::Number)
        return pushCanFrame(state, port->readRawDataById(readCanId(args, 1)));
    refuse(state, kFirstArgument, script_text::kParameterMismatch);
}

int write_raw_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusCanPort> port = canPortOrRefuse(state);
    LuaArgs args(state);
    needArguments(state, args, 2);
    BusCanFrame frame;
    frame.id = readCanId(args, 1);
    const std::int64_t n = tableLength(args, 2);
    if (n > kCanRecordMax) refuse(state, kSecondArgument, script_text::kParameterMismatch);
    // The record keeps the length: the transport refuses what no CAN frame
    // can carry by it, so the bytes past the record's data need no place.
    frame.len = static_cast<std::int32_t>(n);
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::uint8_t byte = lowByte(args.elementNumber(2, i));
        if (i <= BusCanFrame::kCapacity) frame.data[i - 1] = byte;
    }
    return pushResult(state, port->writeRawData(frame) == 0);
}

int read_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusCanPort> port = canPortOrRefuse(state);
    if (port->inTable().empty()) refuse(state, kNoArgument, kNoRecipeInput);
    std::int32_t id = -1;
    const BusPortItems items = port->read(id);
    if (id < 0) return pushBytes(state, {});
    std::vector<double> out{static_cast<double>(id)};
    for (const BusPortItem& item : items) out.push_back(itemValue(item));
    pushNumbers(state, out);
    return 1;
}

int write_data_can(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<BusCanPort> port = canPortOrRefuse(state);
    LuaArgs args(state);
    needArguments(state, args, 2);
    const std::int32_t id = readCanId(args, 1);
    const std::int64_t n = tableLength(args, 2);
    BusCanPort::Table table = port->outTable();
    if (table.empty()) refuse(state, kNoArgument, kNoRecipeOutput);
    const auto entry = table.find(id);
    if (entry == table.end()) return pushResult(state, false);
    BusPortItems& items = entry->second;
    if (n != static_cast<std::int64_t>(items.size())) refuse(state, kSecondArgument, kCanValueCount);
    fillItems(args, 2, items);
    return pushResult(state, port->write(items, id) == 0);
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
