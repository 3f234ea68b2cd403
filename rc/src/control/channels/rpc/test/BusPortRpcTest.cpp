// The RS485 and CAN operations against recording ports in place of the
// transports: what each operation checks before it reaches a port (lengths,
// empty lists, real-time recipes, absent ports), the exact bytes and
// arguments it hands over (message order, markers, 0-based entry values in
// their types) and how it turns what a port answers into signed bytes. The
// baud-rate setters against a drained dispatcher (the task and its fields)
// and their task against a recording I/O board. The two work-cell setters
// (store a tool or work object, activate it when it existed) against the
// process's work cell, their tasks run by the drained handler.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "RPCRobot.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Workcell.h"
#include "control/task/io/BusPortLinks.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/manage/CoordFrameTasks.h"
#include "control/task/param/ChangeBaudrateTask.h"

namespace rc::rpc {
namespace {

using rc::control::BusCanFrame;
using rc::control::BusCanPort;
using rc::control::BusPortItem;
using rc::control::BusPortItems;
using rc::control::BusPortLinks;
using rc::control::BusStreamPort;
using rc::control::ChangeBaudrateTask;
using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::Task;
using Bytes = std::vector<int8_t>;
using Raw = std::vector<std::uint8_t>;

Bytes busBytes(std::size_t n, int8_t first = 0) {
    Bytes b(n);
    // The values count up from `first` and wrap within a signed byte, so long messages repeat
    // after 256 bytes. busBytes(3, -2) gives -2, -1, 0, and a value after 127 is -128.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<int8_t>(first + static_cast<int8_t>(i));
    return b;
}

// The conversion keeps the bit pattern, so -86 becomes 0xAA; this is how the signed bytes of the
// interface are compared with the unsigned ones a port receives.
Raw rawOf(const Bytes& b) { return Raw(b.begin(), b.end()); }

Raw concat(std::initializer_list<Bytes> parts) {
    // Appends the parts in the order given, with the same signed to unsigned conversion as rawOf,
    // which makes the expected message of head, data and tail readable in the case tables.
    Raw out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

BusPortItem busItem(const char* name, int32_t type, int32_t pos) {
    // The value bytes stay as the type's default construction leaves them. The recipe write test
    // reads them back as zero for an entry whose type code is unknown.
    BusPortItem item;
    item.name = name;
    item.type = type;
    item.pos = pos;
    return item;
}

template <typename T>
BusPortItem busItemWith(const char* name, int32_t type, T v) {
    BusPortItem item = busItem(name, type, 0);
    // The number's own bytes are copied to the start of the value field in the host's byte order.
    // The caller has to choose a C++ type that fits the type code, as nothing here compares the
    // two.
    std::memcpy(item.value, &v, sizeof v);
    return item;
}

template <typename T>
T busValue(const BusPortItem& item) {
    T v;
    // The bytes are copied out and not read through a cast pointer, which keeps alignment and
    // aliasing rules out of the question. Reading a wider type than was written also shows the
    // neighbouring bytes, which the recipe write test uses.
    std::memcpy(&v, item.value, sizeof v);
    return v;
}

// A stream port that records what reaches it and answers what the test set.
class RecordingStreamPort : public BusStreamPort {
public:
    bool isReal() override { return real; }
    int writeRawData(const std::uint8_t* bytes, int n) override {
        // The message is recorded before the answer is given, even when writeResult makes it a
        // refusal. A test can so tell a write refused by the port, with one record, from one
        // refused before it, with none.
        rawWrites.emplace_back(bytes, bytes + n);
        return writeResult;
    }
    std::optional<std::vector<std::uint8_t>> readRawData(int n) override {
        // The three read overloads note which of them was called in `form`, since their arguments
        // alone would not always show it. Values a form does not have are left empty or 0.
        reads.push_back({"len", {}, {}, n});
        return answer;
    }
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head, int headLen, int n) override {
        reads.push_back({"head", Raw(head, head + headLen), {}, n});
        return answer;
    }
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head, int headLen,
                                                         const std::uint8_t* tail, int tailLen) override {
        // This form has no length argument, so 0 is recorded in its place, and the cases for head
        // and tail expect that 0.
        reads.push_back({"head-tail", Raw(head, head + headLen), Raw(tail, tail + tailLen), 0});
        return answer;
    }
    BusPortItems inTable() override { return in; }
    BusPortItems outTable() override { return out; }
    int write(const BusPortItems& items) override {
        valueWrites.push_back(items);
        return writeResult;
    }
    BusPortItems read() override {
        // Calls are counted because an empty answer alone does not show whether the port was
        // asked.
        ++valueReads;
        return received;
    }

    struct Read {
        std::string form;
        Raw head, tail;
        int len;
    };
    bool real = false;
    int writeResult = 0;
    // No value stands for a port that took nothing, which is also the state a new port starts in.
    // That differs from a value holding an empty list.
    std::optional<Raw> answer;
    BusPortItems in, out, received;
    std::vector<Raw> rawWrites;
    std::vector<Read> reads;
    std::vector<BusPortItems> valueWrites;
    int valueReads = 0;
};

class RecordingCanPort : public BusCanPort {
public:
    bool isReal() override { return real; }
    int writeRawData(const BusCanFrame& frame) override {
        rawWrites.push_back(frame);
        return writeResult;
    }
    std::optional<BusCanFrame> readRawData() override { return answer; }
    // The identifier asked for is ignored: both raw reads answer the same frame the test has set.
    std::optional<BusCanFrame> readRawDataById(std::int32_t) override { return answer; }
    Table inTable() override { return in; }
    Table outTable() override { return out; }
    int write(const BusPortItems& items, std::int32_t id) override {
        // The identifier is stored next to the entries, so a test can check that both belong to
        // the same recipe row.
        valueWrites.push_back({id, items});
        return writeResult;
    }
    BusPortItems read(std::int32_t& id) override {
        ++valueReads;
        // The port hands the identifier back through the reference and the entries as the result,
        // so a test sets receivedId and received together.
        id = receivedId;
        return received;
    }

    bool real = false;
    int writeResult = 0;
    std::optional<BusCanFrame> answer;
    Table in, out;
    std::int32_t receivedId = -1;
    BusPortItems received;
    std::vector<BusCanFrame> rawWrites;
    std::vector<std::pair<std::int32_t, BusPortItems>> valueWrites;
    int valueReads = 0;
};

class BusPortRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The links are static and shared by the process, so the recording ports take effect for
        // the handler without being passed to it.
        BusPortLinks::setStream(BusPortLinks::kControllerRs485, controller_);
        BusPortLinks::setStream(BusPortLinks::kToolRs485, tool_);
        BusPortLinks::setCan(can_);
    }
    void TearDown() override {
        // The links are emptied again, otherwise the ports of this test would stay reachable from
        // the next one in the process.
        BusPortLinks::setStream(BusPortLinks::kControllerRs485, nullptr);
        BusPortLinks::setStream(BusPortLinks::kToolRs485, nullptr);
        BusPortLinks::setCan(nullptr);
    }

    // The fixture shares ownership with the links. A test may therefore take a port out of the
    // links and still look at what was recorded on it.
    std::shared_ptr<RecordingStreamPort> controller_ = std::make_shared<RecordingStreamPort>();
    std::shared_ptr<RecordingStreamPort> tool_ = std::make_shared<RecordingStreamPort>();
    std::shared_ptr<RecordingCanPort> can_ = std::make_shared<RecordingCanPort>();
    PRCRobotHandler handler_;
};

// Raw writes: the message as head, data, tail; the controller port cuts a
// long message, the tool port and the framed forms refuse it.
TEST_F(BusPortRpcTest, RawWritesHandOverOneMessageWithinItsLimit) {
    const Bytes big = busBytes(5000, 1);
    // The two heads are chosen around the limit of 4096 bytes: 100 + 4000 = 4100 is too long by
    // four, while 96 + 4000 = 4096 just fits. The limit thus applies to the joined message and not
    // to its parts.
    const Bytes d4000 = busBytes(4000, 3);
    const Bytes h100 = busBytes(100, -50);
    const Bytes h96 = busBytes(96, -50);
    const Bytes data{1, -1, 0x7F};
    const Bytes head{-86, 0x55};  // AA 55
    const Bytes tail{0x0D, 0x0A};
    struct RawWriteCase {
        const char* what;
        std::function<bool()> op;
        bool tool;  // the port that must receive it
        bool result;
        // An empty Raw is a different expectation from none: the last case wants one write of zero
        // bytes to arrive.
        std::optional<Raw> message;  // none: nothing reached the port
    } const cases[] = {
        {"controller cuts 5000 bytes to 4096", [&] { return handler_.write_raw_data_485(big); }, false, true,
         Raw(big.begin(), big.begin() + 4096)},
        {"tool refuses 5000 bytes", [&] { return handler_.tool_write_raw_data_485(big); }, true, false, std::nullopt},
        {"tool takes 4096 bytes", [&] { return handler_.tool_write_raw_data_485(busBytes(4096)); }, true, true,
         rawOf(busBytes(4096))},
        {"head 100 + data 4000 is too long", [&] { return handler_.write_raw_data_485_ht(d4000, h100, {}); }, false,
         false, std::nullopt},
        {"head 96 + data 4000 fits", [&] { return handler_.write_raw_data_485_ht(d4000, h96, {}); }, false, true,
         concat({h96, d4000})},
        {"head then data", [&] { return handler_.write_raw_data_485_h(data, head); }, false, true,
         concat({head, data})},
        {"head, data, tail", [&] { return handler_.write_raw_data_485_ht(data, head, tail); }, false, true,
         concat({head, data, tail})},
        {"tool head then data", [&] { return handler_.tool_write_raw_data_485_h(data, head); }, true, true,
         concat({head, data})},
        {"tool head, data, tail", [&] { return handler_.tool_write_raw_data_485_ht(data, head, tail); }, true, true,
         concat({head, data, tail})},
        {"tool head + data of 4097", [&] { return handler_.tool_write_raw_data_485_h(busBytes(4095), head); }, true,
         false, std::nullopt},
        {"an empty message is queued", [&] { return handler_.write_raw_data_485({}); }, false, true, Raw{}},
    };
    for (const RawWriteCase& c : cases) {
        // Both ports are cleared for each case, as the checks below want at most one write on the
        // addressed port and none on the other.
        controller_->rawWrites.clear();
        tool_->rawWrites.clear();
        EXPECT_EQ(c.op(), c.result) << c.what;
        const auto& hit = c.tool ? tool_->rawWrites : controller_->rawWrites;
        const auto& other = c.tool ? controller_->rawWrites : tool_->rawWrites;
        EXPECT_TRUE(other.empty()) << c.what;
        if (c.message) {
            // ASSERT and not EXPECT, because hit[0] on the next line must not be read from an
            // empty list.
            ASSERT_EQ(hit.size(), 1u) << c.what;
            EXPECT_EQ(hit[0], *c.message) << c.what;
        } else {
            EXPECT_TRUE(hit.empty()) << c.what;
        }
    }
}

// A port that refuses (real-time recipe, full send queue) or is absent
// answers false.
TEST_F(BusPortRpcTest, RawWritesFailWithoutAnAcceptingPort) {
    controller_->writeResult = -1;
    EXPECT_FALSE(handler_.write_raw_data_485({1, 2}));
    // The single record shows that the message reached the port and that the false came from the
    // port's own answer.
    EXPECT_EQ(controller_->rawWrites.size(), 1u);
    BusPortLinks::setStream(BusPortLinks::kToolRs485, nullptr);
    EXPECT_FALSE(handler_.tool_write_raw_data_485({1, 2}));
    EXPECT_FALSE(handler_.tool_write_raw_data_485_ht({1}, {2}, {3}));
    // The link was removed but the fixture still holds the port, so this proves that neither call
    // got through to it.
    EXPECT_TRUE(tool_->rawWrites.empty());
}

// Raw reads: bad arguments answer an empty list before the port is asked;
// valid ones pass their length and markers unchanged and answer the bytes
// taken as signed bytes.
TEST_F(BusPortRpcTest, RawReadsCheckArgumentsThenAskThePort) {
    const Bytes head{-86, 0x55};
    const Bytes tail{0x55};
    // One byte more than 256, repeated as head and as tail, so that both markers are tried at a
    // length the operation refuses.
    const Bytes longMarker(257, 1);
    using Read = RecordingStreamPort::Read;
    struct RawReadCase {
        const char* what;
        std::function<void(Bytes&)> op;
        bool tool;
        // An expected request doubles as the expectation for the answer: with one the bytes taken
        // must come back, without one the list must be empty.
        std::optional<Read> request;  // none: the port must not be asked
    } const cases[] = {
        {"length 0", [&](Bytes& o) { handler_.read_raw_data_485(o, 0); }, false, std::nullopt},
        {"length 4097", [&](Bytes& o) { handler_.read_raw_data_485(o, 4097); }, false, std::nullopt},
        {"negative length", [&](Bytes& o) { handler_.tool_read_raw_data_485(o, -1); }, true, std::nullopt},
        {"length 10", [&](Bytes& o) { handler_.read_raw_data_485(o, 10); }, false, Read{"len", {}, {}, 10}},
        {"tool length 4096", [&](Bytes& o) { handler_.tool_read_raw_data_485(o, 4096); }, true,
         Read{"len", {}, {}, 4096}},
        {"empty head", [&](Bytes& o) { handler_.read_raw_data_485_h(o, {}, 1); }, false, std::nullopt},
        {"head beyond its buffer", [&](Bytes& o) { handler_.read_raw_data_485_h(o, longMarker, 1); }, false,
         std::nullopt},
        {"head with length 0", [&](Bytes& o) { handler_.read_raw_data_485_h(o, head, 0); }, false, std::nullopt},
        {"head with length 1", [&](Bytes& o) { handler_.read_raw_data_485_h(o, head, 1); }, false,
         Read{"head", rawOf(head), {}, 1}},
        {"tool head with length 4097", [&](Bytes& o) { handler_.tool_read_raw_data_485_h(o, head, 4097); }, true,
         std::nullopt},
        {"tool head with length 3", [&](Bytes& o) { handler_.tool_read_raw_data_485_h(o, head, 3); }, true,
         Read{"head", rawOf(head), {}, 3}},
        {"empty tail", [&](Bytes& o) { handler_.read_raw_data_485_ht(o, head, {}); }, false, std::nullopt},
        {"empty head before a tail", [&](Bytes& o) { handler_.read_raw_data_485_ht(o, {}, tail); }, false,
         std::nullopt},
        {"tail beyond its buffer", [&](Bytes& o) { handler_.tool_read_raw_data_485_ht(o, head, longMarker); }, true,
         std::nullopt},
        {"head and tail", [&](Bytes& o) { handler_.read_raw_data_485_ht(o, head, tail); }, false,
         Read{"head-tail", rawOf(head), rawOf(tail), 0}},
        {"tool head and tail", [&](Bytes& o) { handler_.tool_read_raw_data_485_ht(o, head, tail); }, true,
         Read{"head-tail", rawOf(head), rawOf(tail), 0}},
    };
    // The bytes are chosen around the sign change: 0x01 stays 1, 0xFF becomes -1 and 0x80 becomes
    // -128.
    const Raw taken{0x01, 0xFF, 0x80};
    for (const RawReadCase& c : cases) {
        for (auto* p : {controller_.get(), tool_.get()}) {
            p->reads.clear();
            // Both ports are given data to answer, including in the refused cases. An empty result
            // there must come from the argument check and cannot come from a port without data.
            p->answer = taken;
        }
        // The list starts with a value in it, so an operation that returned early without clearing
        // it would fail the check for an empty answer.
        Bytes out{9};
        c.op(out);
        const auto& hit = c.tool ? tool_->reads : controller_->reads;
        const auto& other = c.tool ? controller_->reads : tool_->reads;
        EXPECT_TRUE(other.empty()) << c.what;
        if (c.request) {
            ASSERT_EQ(hit.size(), 1u) << c.what;
            EXPECT_EQ(hit[0].form, c.request->form) << c.what;
            EXPECT_EQ(hit[0].head, c.request->head) << c.what;
            EXPECT_EQ(hit[0].tail, c.request->tail) << c.what;
            EXPECT_EQ(hit[0].len, c.request->len) << c.what;
            EXPECT_EQ(out, (Bytes{1, -1, -128})) << c.what;
        } else {
            EXPECT_TRUE(hit.empty()) << c.what;
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
}

TEST_F(BusPortRpcTest, RawReadsAnswerEmptyWithoutDataOrPort) {
    Bytes out{9};
    // A length of 4 is valid, so the request passes the argument checks; the empty answer comes
    // from a port whose answer has not been set.
    handler_.read_raw_data_485(out, 4);  // the port took nothing
    EXPECT_TRUE(out.empty());
    BusPortLinks::setStream(BusPortLinks::kControllerRs485, nullptr);
    out = {9};
    handler_.read_raw_data_485_ht(out, {1}, {2});
    EXPECT_TRUE(out.empty());
}

// Recipe writes: the i-th byte goes into the i-th output entry in the
// entry's type (one-byte codes as the byte, wider integers sign-extended,
// floating codes as the number); names, offsets and unknown codes stay.
TEST_F(BusPortRpcTest, RecipeWriteFillsTheOutputEntriesInTheirTypes) {
    // The offsets follow the widths of the types: 1, 1, 2, 2, 4, 4, 4 and 8 bytes give the
    // positions 0, 1, 2, 4, 6, 10, 14, 18 and 26. The last entry carries a type code the operation
    // does not know.
    controller_->out = {busItem("a", 0, 0), busItem("b", 1, 1), busItem("c", 2, 2), busItem("d", 3, 4),
                        busItem("e", 4, 6), busItem("f", 5, 10), busItem("g", 6, 14), busItem("h", 7, 18),
                        busItem("odd", 9, 26)};
    // Nine bytes for nine entries: the entry of unknown type counts for the length check and uses
    // up the 7, although its value is not written.
    ASSERT_TRUE(handler_.write_data_485({-1, -2, -1, 100, -3, -128, -1, 5, 7}));
    ASSERT_EQ(controller_->valueWrites.size(), 1u);
    const BusPortItems& w = controller_->valueWrites[0];
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(busValue<std::uint8_t>(w[0]), 0xFFu);
    EXPECT_EQ(busValue<std::uint8_t>(w[1]), 0xFEu);
    // The byte is widened with its sign before it is stored as unsigned, so -1 fills both bytes
    // with FF. Widening it as an unsigned byte would give 0x00FF.
    EXPECT_EQ(busValue<std::uint16_t>(w[2]), 0xFFFFu);
    EXPECT_EQ(busValue<std::int16_t>(w[3]), 100);
    // The same rule in 32 bits: -3 is stored as FFFFFFFD.
    EXPECT_EQ(busValue<std::uint32_t>(w[4]), 0xFFFFFFFDu);
    EXPECT_EQ(busValue<std::int32_t>(w[5]), -128);
    EXPECT_EQ(busValue<float>(w[6]), -1.0f);
    EXPECT_EQ(busValue<double>(w[7]), 5.0);
    EXPECT_EQ(busValue<std::uint64_t>(w[8]), 0u);  // unknown code: untouched
    // The operation works on the port's table as a template, so everything but the value must come
    // back as the table had it.
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].name, controller_->out[i].name);
        EXPECT_EQ(w[i].pos, controller_->out[i].pos);
        EXPECT_EQ(w[i].type, controller_->out[i].type);
    }
    // The one-byte code leaves the upper value bytes zero.
    EXPECT_EQ(busValue<std::uint64_t>(w[0]), 0xFFu);
}

TEST_F(BusPortRpcTest, RecipeWritesRefuseBeforeThePort) {
    const BusPortItems four{busItem("a", 0, 0), busItem("b", 0, 1), busItem("c", 0, 2), busItem("d", 0, 3)};
    struct RecipeWriteCase {
        const char* what;
        BusPortItems table;
        bool real;
        int portResult;
        Bytes data;
        bool result;
        // Kept apart from the result because a false can arise in two places: the operation's own
        // checks stop before the port, while a refusing recipe has received the values.
        bool reachesPort;
    } const cases[] = {
        {"3 bytes for 4 entries", four, false, 0, {1, 2, 3}, false, false},
        {"5 bytes for 4 entries", four, false, 0, {1, 2, 3, 4, 5}, false, false},
        {"empty data", four, false, 0, {}, false, false},
        {"no output entries", {}, false, 0, {1}, false, false},
        {"real-time recipe", four, true, 0, {1, 2, 3, 4}, false, false},
        {"recipe refuses", four, false, -1, {1, 2, 3, 4}, false, true},
        {"4 bytes for 4 entries", four, false, 0, {1, 2, 3, 4}, true, true},
    };
    for (const RecipeWriteCase& c : cases) {
        tool_->out = c.table;
        tool_->real = c.real;
        tool_->writeResult = c.portResult;
        // The record is emptied for each case, so the count below is 0 or 1 for this call alone
        // and not a running total.
        tool_->valueWrites.clear();
        EXPECT_EQ(handler_.tool_write_data_485(c.data), c.result) << c.what;
        EXPECT_EQ(tool_->valueWrites.size(), c.reachesPort ? 1u : 0u) << c.what;
    }
    // The controller port is taken away here, while the cases above went through the tool port;
    // this adds the answer for an absent port.
    BusPortLinks::setStream(BusPortLinks::kControllerRs485, nullptr);
    EXPECT_FALSE(handler_.write_data_485({1}));
}

// Recipe reads: one byte per decoded entry: integers their lowest 8 bits,
// floating values truncated toward zero first; unknown codes give no byte.
TEST_F(BusPortRpcTest, RecipeReadAnswersOneBytePerEntry) {
    // One entry is enough for the operation to go on to the port. The length of the answer follows
    // the received entries and not this table: one table entry here, eleven bytes below.
    controller_->in = {busItem("x", 0, 0)};
    controller_->received = {
        busItemWith("u8", 0, std::uint8_t{0xAB}),          // -85
        busItemWith("i8", 1, std::int8_t{-3}),             // -3
        busItemWith("u16", 2, std::uint16_t{0x01FF}),      // FF: -1
        busItemWith("i16", 3, std::int16_t{-300}),         // -300 = 0xFED4: D4 = -44
        busItemWith("u32", 4, std::uint32_t{0x12345678}),  // 78 = 120
        busItemWith("i32", 5, std::int32_t{0x180}),        // 80 = -128
        busItemWith("f32", 6, -2.7f),                      // -2
        busItemWith("f64", 7, 300.9),                      // 300 = 0x12C: 2C = 44
        busItemWith("f64neg", 7, -129.5),                  // -129 = ...7F: 127
        busItemWith("nan", 7, std::numeric_limits<double>::quiet_NaN()),  // 0
        busItemWith("huge", 7, 1e30),                      // saturates at 2^63 - 1: FF = -1
        busItemWith("odd", 12, std::int32_t{5}),           // no byte
    };
    Bytes out;
    handler_.read_data_485(out);
    // Twelve entries give eleven bytes, as the one with the unknown code is passed over without a
    // placeholder. From there on a position in the answer no longer equals the position of the
    // entry.
    EXPECT_EQ(out, (Bytes{-85, -3, -1, -44, 120, -128, -2, 44, 127, 0, -1}));
    EXPECT_EQ(controller_->valueReads, 1);
}

TEST_F(BusPortRpcTest, RecipeReadsAnswerEmptyWithoutAnInputTable) {
    struct RecipeReadCase {
        const char* what;
        BusPortItems table;
        bool real;
        // How often the port may be asked: an empty table or a real-time recipe ends the call
        // before it, whereas a missing frame is known only after asking once.
        int reads;
    } const cases[] = {
        {"no input entries", {}, false, 0},
        {"real-time recipe", {busItem("x", 0, 0)}, true, 0},
        {"no complete frame", {busItem("x", 0, 0)}, false, 1},
    };
    for (const RecipeReadCase& c : cases) {
        tool_->in = c.table;
        tool_->real = c.real;
        tool_->received.clear();
        tool_->valueReads = 0;
        // Filled beforehand so that an answer left untouched is not mistaken for an empty one.
        Bytes out{9};
        handler_.tool_read_data_485(out);
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_EQ(tool_->valueReads, c.reads) << c.what;
    }
}

TEST_F(BusPortRpcTest, CanRawWriteChecksIdentifierAndLength) {
    struct CanWriteCase {
        const char* what;
        int32_t id;
        // The operation itself stops 33 bytes, but nine get through it and are refused by the
        // port, so the operation's limit is wider than what this port accepts.
        std::size_t len;
        int portResult;
        bool result;
        bool reachesPort;
    } const cases[] = {
        {"negative identifier", -1, 1, 0, false, false},
        {"33 bytes", 1, 33, 0, false, false},
        {"nine bytes refused by the port", 1, 9, -1, false, true},
        {"two bytes", 0x181, 2, 0, true, true},
        {"no data", 0, 0, 0, true, true},
    };
    for (const CanWriteCase& c : cases) {
        can_->rawWrites.clear();
        can_->writeResult = c.portResult;
        // Starting at -2, two bytes are -2 and -1, which become FE and FF in the frame, so the
        // comparison also covers the sign.
        const Bytes data = busBytes(c.len, -2);
        EXPECT_EQ(handler_.write_raw_data_can(c.id, data), c.result) << c.what;
        ASSERT_EQ(can_->rawWrites.size(), c.reachesPort ? 1u : 0u) << c.what;
        // A refused write has left no frame, so the checks of rawWrites[0] below are left out for
        // it.
        if (!c.reachesPort) continue;
        const BusCanFrame& f = can_->rawWrites[0];
        EXPECT_EQ(f.id, c.id) << c.what;
        EXPECT_EQ(f.len, static_cast<int32_t>(c.len)) << c.what;
        // The comparison takes f.len bytes from the frame's data. With a length of zero both sides
        // are empty, which is the expected form of a frame without data.
        EXPECT_EQ(Raw(f.data, f.data + f.len), rawOf(data)) << c.what;
    }
    BusPortLinks::setCan(nullptr);
    EXPECT_FALSE(handler_.write_raw_data_can(1, {1}));
}

TEST_F(BusPortRpcTest, CanRawReadAnswersIdentifierLowByteThenData) {
    BusCanFrame frame;
    // The identifier is wider than a byte on purpose: of 0x181 just 0x81 goes into the answer, and
    // as a signed byte that is -127. A client cannot get the upper bits back from this answer.
    frame.id = 0x181;
    frame.data[0] = 0x01;
    frame.data[1] = 0x02;
    frame.len = 2;
    can_->answer = frame;
    Bytes out;
    handler_.read_raw_data_can(out);
    EXPECT_EQ(out, (Bytes{-127, 1, 2}));
    // Resetting the answer makes the port report no frame; the operation then has to clear the
    // list and not send an identifier without data.
    can_->answer.reset();
    out = {9};
    handler_.read_raw_data_can(out);
    EXPECT_TRUE(out.empty());
}

TEST_F(BusPortRpcTest, CanRecipeWriteFillsTheIdentifiersEntries) {
    // The table holds a row for each identifier, and a write has to match the length of its own
    // row: 0x200 takes two bytes and 0x300 takes one.
    can_->out = {{0x200, {busItem("a", 0, 0), busItem("b", 3, 1)}}, {0x300, {busItem("c", 6, 0)}}};
    struct CanValueCase {
        const char* what;
        int32_t id;
        Bytes data;
        bool real;
        bool result;
    } const cases[] = {
        {"unknown identifier", 0x201, {1, 2}, false, false},
        {"one byte for two entries", 0x200, {1}, false, false},
        {"empty data", 0x300, {}, false, false},
        {"real-time recipe", 0x200, {1, 2}, true, false},
        {"two bytes for two entries", 0x200, {5, -1}, false, true},
    };
    for (const CanValueCase& c : cases) {
        can_->real = c.real;
        can_->valueWrites.clear();
        EXPECT_EQ(handler_.write_data_can(c.id, c.data), c.result) << c.what;
        // The expected count follows from the result, since the port's own answer is left at
        // success for all of these cases: every refusal here happens before the port.
        ASSERT_EQ(can_->valueWrites.size(), c.result ? 1u : 0u) << c.what;
    }
    // This looks at what the last case left behind, because the record is cleared at the start of
    // each case. The accepted write must therefore stay last in the table.
    const auto& [id, items] = can_->valueWrites[0];
    EXPECT_EQ(id, 0x200);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(busValue<std::uint8_t>(items[0]), 5u);
    // The second entry has type code 3, so the byte -1 is widened to a 16-bit -1.
    EXPECT_EQ(busValue<std::int16_t>(items[1]), -1);
    EXPECT_EQ(items[1].pos, 1);
}

TEST_F(BusPortRpcTest, CanRecipeReadAnswersTheFramesEntriesWithoutIdentifier) {
    can_->in = {{0x181, {busItem("a", 0, 0)}}};
    can_->receivedId = 0x181;
    // The received entries need not match the table: two come back where the table lists one, and
    // both are answered.
    can_->received = {busItemWith("a", 0, std::uint8_t{7}), busItemWith("b", 5, std::int32_t{-2})};
    Bytes out;
    handler_.read_data_can(out);
    // Two entries give two bytes. Unlike the raw read, no identifier byte stands in front, so the
    // first value is already data.
    EXPECT_EQ(out, (Bytes{7, -2}));
    can_->real = true;
    out = {9};
    handler_.read_data_can(out);
    EXPECT_TRUE(out.empty());
    // Still 1 after the second call: a real-time recipe is refused without asking the port,
    // although the port has values ready.
    EXPECT_EQ(can_->valueReads, 1);
}

// The baud-rate setters: a non-positive rate answers 8 with no task; a
// rate builds one bus task of the port's interface type.
TEST(BusPortBaudRateRpcTest, SettersSubmitTheBaudRateTaskOfTheirPort) {
    // The pair is the main type and subtype that the baud-rate task reports about itself, so tasks
    // of this kind are the ones taken from the dispatcher here.
    test::DrainedDispatcher drained{{{11, 10}}};
    ASSERT_TRUE(drained.activated());
    PRCRobotHandler handler;
    struct BaudCase {
        const char* what;
        std::function<int32_t()> op;
        bool block;
        // The interface type is 1 for RS485 and 2 for CAN. 0 is no type of the task but marks the
        // cases in which none may be submitted.
        int32_t type;   // 0: no task
        int32_t value;
    } const cases[] = {
        {"RS485 rate 0", [&] { return handler.set_baudrate_485(0, true); }, true, 0, 0},
        {"CAN rate 0", [&] { return handler.set_baudrate_can(0, true); }, true, 0, 0},
        {"CAN negative rate", [&] { return handler.set_baudrate_can(-9600, false); }, false, 0, 0},
        {"RS485 115200 blocking", [&] { return handler.set_baudrate_485(115200, true); }, true, 1, 115200},
        {"CAN 500000 blocking", [&] { return handler.set_baudrate_can(500000, true); }, true, 2, 500000},
        {"RS485 1 not blocking", [&] { return handler.set_baudrate_485(1, false); }, false, 1, 1},
    };
    for (const BaudCase& c : cases) {
        const int32_t result = c.op();
        if (c.type == 0) {
            EXPECT_EQ(result, Task::ParameterMismatch) << c.what;
            // The refusal has to come before the submission, so there is nothing to wait for and
            // the drain is looked at once.
            EXPECT_TRUE(drained.takeAll().empty()) << c.what;
            continue;
        }
        std::vector<std::shared_ptr<Task>> taken;
        // A call that does not block can return before its task has reached the drain, so the test
        // looks again after a millisecond, up to 2000 times. The wait ends at about two seconds,
        // and the size check below then reports the missing task.
        for (int i = 0; i < 2000 && taken.empty(); ++i) {
            taken = drained.takeAll();
            if (taken.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(taken.size(), 1u) << c.what;
        auto* task = dynamic_cast<ChangeBaudrateTask*>(taken[0].get());
        ASSERT_NE(task, nullptr) << c.what;
        EXPECT_EQ(task->type, c.type) << c.what;
        EXPECT_EQ(task->value, c.value) << c.what;
        // A blocking call answers the task's end state. One that does not block cannot know it yet
        // and answers the task's id, which the client can use to follow it.
        if (c.block)
            EXPECT_EQ(result, Task::Finished) << c.what;
        else
            EXPECT_EQ(result, task->getId()) << c.what;
    }
}

// A board whose two rate writes are recorded and answer what the test set.
class BaudRecordingBoard : public v::busdevice::IOControl5in1 {
public:
    // The base class is built without a device, which serves here because the two rate writes are
    // overridden and do not reach for one.
    BaudRecordingBoard() : IOControl5in1(nullptr) {}
    int setRS485BaudRate(v::busdevice::EcSlave::BaudRate& rate) override {
        // The number in front tells the two writes apart and is the same code the task uses for
        // its port, 1 for RS485 and 2 for CAN.
        writes.push_back({1, rate.value});
        return answer;
    }
    int setCANBaudRate(v::busdevice::EcSlave::BaudRate& rate) override {
        writes.push_back({2, rate.value});
        return answer;
    }
    int answer = 0;
    std::vector<std::pair<int, std::uint32_t>> writes;
};

void parseSetting(rc::control::ProjectSetting& setting, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    // A failed ASSERT returns from this helper and not from the calling test, so after a parse
    // error the test goes on with the settings it had, already marked as failed.
    ASSERT_FALSE(doc.HasParseError());
    setting.fromDom(doc);
}

using rc::control::test::drainErrors;

// The task writes its port's rate to the first I/O board and keeps an
// accepted rate in the project settings; a refused one raises 15/3 and
// ends 6 with the settings unchanged.
TEST(BusPortBaudRateTaskTest, RunWritesTheBoardThenTheSettings) {
    auto setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    // The settings belong to the whole process and every case overwrites them, so their state is
    // kept as a document and read back at the end.
    rapidjson::Document saved;
    setting->toDom(saved);
    BaudRecordingBoard board;
    v::busdevice::BusControl bus({}, 0.004);
    // Board and bus live on the stack of this test while a global pointer refers to them. The
    // previous pointer has to be put back before they go out of scope.
    bus.io_controls.push_back(&board);
    v::busdevice::BusControl* const previousBus = GlobalValue::s_buscontrol;
    GlobalValue::s_buscontrol = &bus;
    struct BaudTaskCase {
        const char* what;
        int32_t type, value;
        int boardAnswer;
        std::vector<std::pair<int, std::uint32_t>> writes;
        Task::StateTask end;
        // Both rates are checked in every case, because a task must change the one of its port and
        // leave the other at the loaded 9600 or 500000.
        int32_t rs485After, canAfter;
        bool error;
    } const cases[] = {
        {"RS485 accepted", 1, 115200, 0, {{1, 115200u}}, Task::Finished, 115200, 500000, false},
        {"CAN accepted", 2, 250000, 0, {{2, 250000u}}, Task::Finished, 9600, 250000, false},
        {"CAN refused", 2, 250000, 0x1234, {{2, 250000u}}, Task::Error, 9600, 500000, true},
        {"another type writes no board", 3, 4800, 0x1234, {}, Task::Finished, 9600, 500000, false},
    };
    for (const BaudTaskCase& c : cases) {
        // Loaded anew for each case, so a rate accepted by one case is not the starting value of
        // the next.
        parseSetting(*setting, R"({"interface":[{"type":1,"baudrate":9600,"name":"rs.json","config_param":[0]},)"
                               R"({"type":2,"baudrate":500000,"name":"can.json","config_param":[1]}]})");
        // Errors left by earlier work are removed first; otherwise the dequeue below could return
        // one that this task did not raise.
        drainErrors();
        board.answer = c.boardAnswer;
        board.writes.clear();
        ChangeBaudrateTask task;
        task.type = c.type;
        task.value = c.value;
        // The task is run directly on this thread, without a dispatcher, so its state and its
        // writes can be read as soon as the call returns.
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.end) << c.what;
        EXPECT_EQ(board.writes, c.writes) << c.what;
        EXPECT_EQ(setting->getBaudrate(1), c.rs485After) << c.what;
        EXPECT_EQ(setting->getBaudrate(2), c.canAfter) << c.what;
        // The board's answer is part of the error text in hexadecimal. The last case has the same
        // failing answer set but does not ask the board, and so must end without an error.
        EXPECT_EQ(task.getErrorCode(), c.error ? "Change baud rate error: Baud rate config fail, 0x1234" : "") << c.what;
        rc::control::RCError e;
        const bool raised = rc::control::RCError::s_error_list.dequeue(e);
        EXPECT_EQ(raised, c.error) << c.what;
        // The module number is in the upper 16 bits and the error number in the lower: 15 * 65536
        // + 3 = 983043.
        if (raised && c.error) { EXPECT_EQ(e.code, (15u << 16) | 3u) << c.what; }
    }
    GlobalValue::s_buscontrol = previousBus;
    setting->fromDom(saved);
}

TEST(BusPortBaudRateTaskTest, RequestKeysFillTheFieldsAndMissingOnesReadZero) {
    // The factory is filled with its task types before one is asked for by name.
    rc::control::TaskBeanFactory::init();
    auto made = rc::control::TaskBeanFactory::createTaskByName("changeBaudrate");
    auto* task = dynamic_cast<ChangeBaudrateTask*>(made.get());
    ASSERT_NE(task, nullptr);
    task->fromString(R"({"task":"changeBaudrate","id":3,"req":{"type":2,"value":19200}})");
    EXPECT_EQ(task->type, 2);
    EXPECT_EQ(task->value, 19200);
    EXPECT_EQ(task->getMainTaskType(), 11);
    EXPECT_EQ(task->getSubtaskType(), 10);
    ChangeBaudrateTask empty;
    // Set to something other than zero first, so the check shows that reading an empty request
    // resets the fields and does not just leave them alone.
    empty.type = 5;
    empty.value = 5;
    empty.fromString(R"({"task":"changeBaudrate","id":4,"req":{}})");
    EXPECT_EQ(empty.type, 0);
    EXPECT_EQ(empty.value, 0);
}

// The work-cell setters: the tasks run by the drained handler against the
// process's work cell, the activating ones only recorded.
class BusPortWorkcellRpcTest : public ::testing::Test {
protected:
    // The work cell is the one of the process and not a copy. The tests therefore use names of
    // their own and remove them before and after.
    void SetUp() override {
        cell_ = FileSystem::getInstance()->getWorkcell();
        ASSERT_NE(cell_, nullptr);
        ASSERT_TRUE(drained_.activated());
        // The hook runs the tasks of main type 5, which write the work cell, so their results can
        // be read back through the getters. The activating tasks have main type 6 and are left
        // unrun, so the tests check their fields alone.
        drained_.setHook([](Task& t) {
            if (t.getMainTaskType() == 5) t.run(nullptr);
        });
        // Both names are removed as tool and as work object, since a record left from an earlier
        // run would turn the first setter call from an add into an overwrite.
        for (const char* n : {kCellTool, kCellUser}) {
            (void)cell_->deleteCoordTcp(n);
            (void)cell_->deleteCoordUser(n);
        }
        drainErrors();
    }
    void TearDown() override {
        (void)cell_->deleteCoordTcp(kCellTool);
        (void)cell_->deleteCoordUser(kCellUser);
        drainErrors();
    }
    std::vector<std::shared_ptr<Task>> takeCellTasks(std::size_t expected) {
        std::vector<std::shared_ptr<Task>> all;
        // Collects over several looks, as two tasks of one call may not be there together. After
        // about two seconds it returns what has come, which can be fewer than expected, so the
        // caller has to check the size before indexing.
        for (int i = 0; i < 2000 && all.size() < expected; ++i) {
            auto more = drained_.takeAll();
            all.insert(all.end(), more.begin(), more.end());
            if (all.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return all;
    }

    static constexpr const char* kCellTool = "busport_cell_tool";
    static constexpr const char* kCellUser = "busport_cell_user";
    std::shared_ptr<rc::control::Workcell> cell_;
    // The first three pairs are the tasks that write the work cell, and the last two are those
    // that activate a tool or a work object.
    test::DrainedDispatcher drained_{{{5, 43}, {5, 46}, {5, 47}, {6, 1}, {6, 2}}};
    PRCRobotHandler handler_;
};

TEST_F(BusPortWorkcellRpcTest, BadArgumentsAnswer8WithoutATask) {
    const std::vector<double> pose{0.1, 0.2, 0.3, 0.0, 0.0, 1.5708};
    const std::vector<double> load{1.0, 0.0, 0.0, 0.05};
    // One character over the 30 that a name may have.
    const std::string name31(31, 'n');
    struct CellCheckCase {
        const char* what;
        std::function<int32_t()> op;
    } const cases[] = {
        {"tool: empty name", [&] { return handler_.set_tool_data_workcell("", pose, load, {}); }},
        {"tool: 31 characters", [&] { return handler_.set_tool_data_workcell(name31, pose, load, {}); }},
        {"tool: five pose values",
         [&] { return handler_.set_tool_data_workcell(kCellTool, {1, 2, 3, 4, 5}, load, {}); }},
        {"tool: three payload values", [&] { return handler_.set_tool_data_workcell(kCellTool, pose, {1, 0, 0}, {}); }},
        {"tool: negative mass", [&] { return handler_.set_tool_data_workcell(kCellTool, pose, {-0.1, 0, 0, 0}, {}); }},
        {"tool: NaN mass",
         [&] {
             return handler_.set_tool_data_workcell(kCellTool, pose,
                                                    {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}, {});
         }},
        {"wobj: empty name", [&] { return handler_.set_wobj_workcell("", pose); }},
        {"wobj: 31 characters", [&] { return handler_.set_wobj_workcell(name31, pose); }},
        {"wobj: seven values", [&] { return handler_.set_wobj_workcell(kCellUser, {1, 2, 3, 4, 5, 6, 7}); }},
    };
    for (const CellCheckCase& c : cases) EXPECT_EQ(c.op(), Task::ParameterMismatch) << c.what;
    // A task submitted by mistake might arrive late, so the drain is given 20 ms before it is
    // declared empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(drained_.takeAll().empty());
    // The refusal must also come before the direct write to the work cell, which does not show up
    // as a task.
    EXPECT_EQ(cell_->findCoordTcp(kCellTool), nullptr);
}

// A new tool is added (rotation the last three values, position the first
// three) and not activated; an existing one is overwritten and activated.
TEST_F(BusPortWorkcellRpcTest, ToolIsAddedThenOverwrittenAndActivated) {
    // The six values all differ, so a swap of position and rotation or of two axes would show when
    // the tool is read back.
    const std::vector<double> pose{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    const std::vector<double> load{1.5, 0.01, 0.02, 0.03};
    const std::vector<double> inertia{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(handler_.set_tool_data_workcell(kCellTool, pose, load, inertia), Task::Finished);
    auto tasks = takeCellTasks(1);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_NE(dynamic_cast<rc::control::AddCoordTcpTask*>(tasks[0].get()), nullptr);
    std::vector<double> stored;
    handler_.get_tool_data(stored, kCellTool);
    // The name selects the stored record, and its 16 values are the three arguments joined
    // together: pose 6, payload 4 and inertia 6.
    EXPECT_EQ(stored, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.5, 0.01, 0.02, 0.03, 1, 2, 3, 4, 5, 6}));

    // Noted before the overwrite, since the test can only compare: the counter is shared by the
    // process and its value at this point is not known.
    const std::uint32_t changes = rc::control::Workcell::s_id_change.load();
    const std::vector<double> pose2{-0.1, -0.2, -0.3, 0.0, 0.1, 0.2};
    EXPECT_EQ(handler_.set_tool_data_workcell(kCellTool, pose2, {2.0, 0, 0, 0.1}, {1, 2}), Task::Finished);
    EXPECT_GT(rc::control::Workcell::s_id_change.load(), changes);
    // One task is expected: the overwrite is done inside the call itself, so just the activation
    // passes through the dispatcher.
    tasks = takeCellTasks(1);
    ASSERT_EQ(tasks.size(), 1u);
    // The activation is not run here, but its fields must already equal the new record, which is
    // what brings the same tool into force and into the work cell.
    auto* activate = dynamic_cast<rc::control::SetCoordTcpTask*>(tasks[0].get());
    ASSERT_NE(activate, nullptr);
    EXPECT_STREQ(activate->name.c_str(), kCellTool);
    EXPECT_EQ(activate->xyz, (std::array<double, 3>{-0.1, -0.2, -0.3}));
    EXPECT_EQ(activate->rpy, (std::array<double, 3>{0.0, 0.1, 0.2}));
    EXPECT_EQ(activate->mass, 2.0);
    EXPECT_EQ(activate->inertiatensor, (std::array<double, 6>{}));  // two values stand for none
    handler_.get_tool_data(stored, kCellTool);
    // The stored inertia is now zero and not the earlier 1 to 6: an overwrite replaces the whole
    // record and keeps nothing of the old one for a list it could not use.
    EXPECT_EQ(stored, (std::vector<double>{-0.1, -0.2, -0.3, 0.0, 0.1, 0.2, 2.0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0}));
}

// A new work object reads back in the same order; an existing one is
// overwritten, then activated; a failed overwrite answers its state.
TEST_F(BusPortWorkcellRpcTest, WorkObjectIsAddedThenOverwrittenAndActivated) {
    const std::vector<double> pose{0.1, 0.2, 0.3, 0.0, 0.0, 1.5708};
    EXPECT_EQ(handler_.set_wobj_workcell(kCellUser, pose), Task::Finished);
    auto tasks = takeCellTasks(1);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_NE(dynamic_cast<rc::control::AddCoordUserTask*>(tasks[0].get()), nullptr);
    std::vector<double> stored;
    handler_.get_wobj(stored, kCellUser);
    EXPECT_EQ(stored, pose);

    const std::vector<double> pose2{1.0, 2.0, 3.0, 0.1, 0.2, 0.3};
    EXPECT_EQ(handler_.set_wobj_workcell(kCellUser, pose2), Task::Finished);
    // An existing work object takes two tasks, and the order in the list matters: the overwrite
    // has to come before the activation.
    tasks = takeCellTasks(2);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_NE(dynamic_cast<rc::control::ModifyCoordUserTask*>(tasks[0].get()), nullptr);
    auto* activate = dynamic_cast<rc::control::SetCoordUserTask*>(tasks[1].get());
    ASSERT_NE(activate, nullptr);
    // The activating task carries the pose itself and not just the name, so it can be checked
    // without being run.
    EXPECT_EQ(activate->xyz, (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_EQ(activate->rpy, (std::array<double, 3>{0.1, 0.2, 0.3}));
    handler_.get_wobj(stored, kCellUser);
    EXPECT_EQ(stored, pose2);

    // The overwrite is not run, so it ends with the state the drain gives.
    drained_.setHook({});
    // From here on tasks end in Error, so the call has to stop after the first one and hand that
    // state to the client.
    drained_.endWith(Task::Error);
    EXPECT_EQ(handler_.set_wobj_workcell(kCellUser, pose), Task::Error);
    tasks = takeCellTasks(1);
    // The first task has been collected; the pause gives a second one time to appear, so that its
    // absence counts for something.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto more = drained_.takeAll();
    ASSERT_EQ(tasks.size() + more.size(), 1u);  // no activation after the failed overwrite
    drained_.endWith(Task::Finished);
}

TEST(BusPortCoordFrameTaskTest, TasksWriteTheWorkCellAndDescribeThemselves) {
    auto cell = FileSystem::getInstance()->getWorkcell();
    ASSERT_NE(cell, nullptr);
    const std::string name = "busport_frame_task";
    (void)cell->deleteCoordTcp(name);
    (void)cell->deleteCoordUser(name);

    rc::control::AddCoordUserTask add;
    add.name = name;
    add.rpy = {0, 0, 1.5708};
    add.xyz = {0.1, 0.2, 0.3};
    // The text shows rotation before position and six decimals for each number, so 1.5708 appears
    // as 1.570800.
    EXPECT_EQ(add.getDescribe(),
              "AddCoordUserTask:value{name:busport_frame_task,rpy:0.000000 0.000000 1.570800,xyz:0.100000 0.200000 "
              "0.300000}");
    add.run(nullptr);
    EXPECT_EQ(add.getTaskState(), Task::Finished);
    // A second task with the same name and pose: adding does not overwrite, which is why the
    // work-cell setter looks the name up first and chooses the modify task when it finds it.
    rc::control::AddCoordUserTask again(add);
    again.run(nullptr);
    EXPECT_EQ(again.getTaskState(), Task::Error);  // the name is in use

    rc::control::ModifyCoordUserTask modify;
    modify.fromString(R"({"task":"modifyCoordUser","id":1,"req":{"name":"busport_frame_task",)"
                      R"("rpy":[0.1,0.2,0.3],"xyz":[1,2,3]}})");
    modify.run(nullptr);
    EXPECT_EQ(modify.getTaskState(), Task::Finished);
    const auto user = cell->findCoordUser(name);
    ASSERT_NE(user, nullptr);
    // The request gives rpy before xyz, so one value of each is checked to show that the fields
    // are taken by key and not by position.
    EXPECT_EQ(user->xyz[2], 3.0);
    EXPECT_EQ(user->rpy[0], 0.1);
    rc::control::ModifyCoordUserTask missing;
    // Modifying does not create a record: a name that is not in the work cell ends in Error.
    missing.name = "busport_frame_task_absent";
    missing.run(nullptr);
    EXPECT_EQ(missing.getTaskState(), Task::Error);

    rc::control::AddCoordTcpTask tcp;
    tcp.fromString(R"({"task":"addCoordTcp","id":2,"req":{"name":"busport_frame_task","rpy":[0,0,0],)"
                   R"("xyz":[0,0,0.1],"mass":1.5,"centroid":[0,0,0.05]}})");
    // The request has no inertia key, and the field then reads as six zeros, the same as the
    // setter uses for a list of another length.
    EXPECT_EQ(tcp.inertiatensor, (std::array<double, 6>{}));
    EXPECT_EQ(tcp.getDescribe(),
              "AddCoordTcpTask:value{name:busport_frame_task,rpy:0.000000 0.000000 0.000000,xyz:0.000000 0.000000 "
              "0.100000,mass:1.500000,centroid:0.000000 0.000000 0.050000,inertiatensor:0.000000 0.000000 0.000000 "
              "0.000000 0.000000 0.000000 }");
    // The valid task is checked before it is run and again below with a negative mass, so that the
    // mass alone makes the difference.
    EXPECT_TRUE(tcp.checkValid());
    tcp.run(nullptr);
    EXPECT_EQ(tcp.getTaskState(), Task::Finished);
    ASSERT_NE(cell->findCoordTcp(name), nullptr);
    EXPECT_EQ(cell->findCoordTcp(name)->mass, 1.5);
    tcp.mass = -0.5;
    EXPECT_FALSE(tcp.checkValid());

    (void)cell->deleteCoordTcp(name);
    (void)cell->deleteCoordUser(name);
    drainErrors();
}

}  // namespace
}  // namespace rc::rpc
