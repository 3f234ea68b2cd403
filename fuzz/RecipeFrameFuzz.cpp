// libFuzzer harness of the data transports' recipes as their peers reach
// them: the frames a byte-stream peer (script TCP servers and sockets, RS485,
// UDP, the sync link) or a CAN peer sends, pushed as the I/O side pushes
// them, interleaved with the 4 ms interface cycle and the on-demand reads and
// writes scripts, tasks and RPC make.
//
// The first byte picks the recipe kind and document: bit 0 a CAN recipe;
// bit 3 cyclic mode; for a byte-stream recipe bit 2 two of them fed the same
// frames (one cyclic, one on-demand), bit 4 a shape the next bytes give
// (head and tail of 0 to 10 bytes, items of any type code, known or
// unknown), else bits 5 to 7 one of the fixed documents below; for a CAN
// recipe bits 4 to 7 the fixed document, the one with more output frames
// than the ring holds, or a shape from the next bytes. The rest is a run of
// at most 2000 operations, each a code byte and its arguments; inputs over
// 8 KiB are not run.
//
// Beside the recipe the harness keeps its own model: the frames each ring
// holds (256 cells) and the stream (4096 bytes, the oldest dropped on
// overflow), and decodes frames itself from the item table (least
// significant byte first, floats as IEEE bits). A finding: a sanitizer
// report; a stream or ring holding more than its capacity or anything but
// the pushed bytes in order; a cyclic decode writing a register the frame's
// items do not name as inputs, or a value other than the frame's bytes; an
// on-demand decode whose items differ from the frame's bytes; the cyclic and
// the on-demand recipe decoding different frames of the same stream; a raw
// read returning bytes other than the held ones; an on-demand operation that
// does something in cyclic mode; a sent frame other than the encoding. The
// two modes are compared for frames with room for items and only until a
// stream overflowed or a ring dropped a frame: from then on they rightly
// differ, the on-demand recipe having dropped the bytes that cannot begin a
// frame, which the cyclic one keeps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonParse.h"
#include "control/base/RCError.h"
#include "control/channels/remote/recipe/FlowRecipe.h"
#include "control/channels/remote/recipe/IdRecipe.h"
#include "rapidjson/document.h"

namespace {

using rc::control::FlowRecipe;
using rc::control::FlowRecipeBuffer;
using rc::control::IdRecipe;
using rc::control::IdRecipeBuffer;
using rc::control::RawCanFrame;
using rc::control::Recipe;
using Bytes = std::vector<std::uint8_t>;

void check(bool holds) {
    if (!holds) std::abort();
}

// memcmp and memcpy for n that may be 0 (with an empty vector's null data).
bool sameBytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }
void copyBytes(void* to, const void* from, std::size_t n) {
    if (n > 0) std::memcpy(to, from, n);
}

constexpr std::size_t kMaxInput = 8192;
constexpr int kStream = 4096;
constexpr int kRing = 256;
constexpr int kFrameCap = Recipe::OneBuffer::kCapacity;

// The input as a source of argument bytes: zeros once it runs out.
struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    bool done() const { return left == 0; }
    std::uint8_t u8() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    int u16() { return u8() | (u8() << 8); }
    Bytes bytes(int n) {
        Bytes b(static_cast<std::size_t>(n), 0);
        for (auto& c : b) c = u8();
        return b;
    }
};

// ---- names and registers, as the register table names them ---------------

// Item names a document may use, with the register of the system block a
// received frame may write through each (-1: none, the name is no input
// register) and the one a sent frame reads (-1: no output register).
struct NameReg {
    const char* name;
    int in;
    int out;
};
constexpr NameReg kNames[] = {
    {"__BitInputReg_1", 135, -1},      {"__BitInputReg_10", 144, -1},
    {"__WordInputReg_1", 145, -1},     {"__WordInputReg_32", 176, -1},
    {"__FloatInputReg_1", 177, -1},    {"__FloatInputReg_32", 208, -1},
    {"__DigitalOutputCommand_3", 134, -1}, {"__RobotInfo_16", 256, 131},
    {"__JointPosCmdIn_7", 263, -1},    {"__C2SSyncMoveStateIn__", 300, -1},
    {"__JointPosCmdOut_1", -1, 257},   {"__RobotState_1", -1, 10},
    {"__BitOutputReg_1", -1, 42},      {"__WordOutputReg_2", -1, 53},
    {"__BitInputReg_11", -1, -1},      {"x", -1, -1},
};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

int inRegOf(const char* name) {
    for (const NameReg& n : kNames)
        if (std::strcmp(n.name, name) == 0) return n.in;
    return -1;
}
int outRegOf(const char* name) {
    for (const NameReg& n : kNames)
        if (std::strcmp(n.name, name) == 0) return n.out;
    return -1;
}

int widthOf(std::int32_t type) {
    static constexpr int kWidths[] = {1, 1, 2, 2, 4, 4, 4, 8};
    return type >= 0 && type <= 7 ? kWidths[type] : 0;
}

// The value of `w` bytes read least significant byte first, as the number
// its type code means; 0 for codes that carry no bytes.
double decodeNumber(std::int32_t type, const std::uint8_t* b) {
    std::uint64_t v = 0;
    const int w = widthOf(type);
    for (int k = w - 1; k >= 0; --k) v = (v << 8) | b[k];
    switch (type) {
        case 0: return static_cast<double>(static_cast<std::uint8_t>(v));
        case 1: return static_cast<double>(static_cast<std::int8_t>(v));
        case 2: return static_cast<double>(static_cast<std::uint16_t>(v));
        case 3: return static_cast<double>(static_cast<std::int16_t>(v));
        case 4: return static_cast<double>(static_cast<std::uint32_t>(v));
        case 5: return static_cast<double>(static_cast<std::int32_t>(v));
        case 6: {
            const std::uint32_t bits = static_cast<std::uint32_t>(v);
            float f;
            copyBytes(&f, &bits, sizeof f);
            return f;
        }
        case 7: {
            double d;
            copyBytes(&d, &v, sizeof d);
            return d;
        }
        default: return 0.0;
    }
}

bool sameNumber(double a, double b) { return (a != a && b != b) || a == b; }

// Snapshot of the whole system register block.
using Block = std::vector<Recipe::OneData>;
Block snapshot() {
    return Block(Recipe::s_system_data.data, Recipe::s_system_data.data + Recipe::kSystemDataCount);
}
bool sameData(const Recipe::OneData& a, const Recipe::OneData& b) {
    return a.type == b.type && a.pos == b.pos && a.updated == b.updated &&
           sameBytes(a.value, b.value, sizeof a.value);
}
bool sameBlock(const Block& a, const Block& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameData(a[i], b[i])) return false;
    return true;
}

// ---- documents ----------------------------------------------------------

struct ItemSpec {
    int name;  // index into kNames
    std::int32_t type;
};

std::string marker(const Bytes& b) {
    std::string s = "[";
    for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
    return s + "]";
}
std::string items(const std::vector<ItemSpec>& list) {
    std::string s = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
        s += std::string(i ? "," : "") + "{\"name\":\"" + kNames[list[i].name].name + "\",\"type\":" +
             std::to_string(list[i].type) + "}";
    return s + "]";
}

struct FlowShape {
    Bytes head, tail, headOut, tailOut;
    bool outMarkers = false;
    std::vector<ItemSpec> in, out;
    bool real = false;
    int frameLength = 256;
};

std::string flowDocument(const FlowShape& s) {
    std::string d = "{\"head\":" + marker(s.head) + ",\"tail\":" + marker(s.tail);
    if (s.outMarkers) d += ",\"head_out\":" + marker(s.headOut) + ",\"tail_out\":" + marker(s.tailOut);
    d += ",\"Input\":" + items(s.in) + ",\"Output\":" + items(s.out);
    d += std::string(",\"real\":") + (s.real ? "true" : "false") + "}";
    return d;
}

int itemWidth(const std::vector<ItemSpec>& list) {
    int w = 0;
    for (const ItemSpec& i : list) w += widthOf(i.type);
    return w;
}

// The fixed shapes: every type code at its register, the bounds of the
// frame lengths, frames of only head and tail, items of no width.
FlowShape fixedFlow(int which) {
    FlowShape s;
    switch (which % 7) {
        case 0:  // every type code, registers of other widths too
            s.head = {0xFF, 0xFF};
            s.tail = {0xEE, 0xEE};
            s.in = {{0, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 5}, {9, 6}, {1, 7}, {15, 9}, {6, -1}, {11, 6}, {14, 2}};
            s.out = {{10, 6}, {11, 6}, {12, 0}, {13, 2}, {7, 7}, {0, 4}};
            break;
        case 1:  // one byte, no markers
            s.in = {{0, 0}};
            s.out = {{12, 0}};
            break;
        case 2: {  // the longest in frame: 10 + 4076 + 10 bytes
            s.head = Bytes(10, 0xA5);
            s.tail = Bytes(10, 0x5A);
            for (int k = 0; k < 509; ++k) s.in.push_back({k % 9 == 0 ? 5 : 15, 7});
            for (int k = 0; k < 4; ++k) s.in.push_back({0, 0});
            s.out = {{12, 0}};
            break;
        }
        case 3:  // head only, no items: no room for items
            s.head = {0x02};
            s.out = {};
            break;
        case 4:  // items of no width between head and tail
            s.head = {0xAA};
            s.tail = {0x55};
            s.in = {{0, 8}, {2, 100}, {4, -5}};
            break;
        case 5: {  // the longest out frame, output markers of their own
            s.head = {0x01};
            s.in = {{4, 6}, {1, 1}};
            s.outMarkers = true;
            s.headOut = Bytes(10, 0x11);
            s.tailOut = Bytes(10, 0x22);
            for (int k = 0; k < 29; ++k) s.out.push_back({k % 2 ? 11 : 7, 7});
            s.out.push_back({12, 0});
            s.out.push_back({13, 2});
            s.out.push_back({15, 0});
            break;
        }
        default: {  // one push is one frame: 512 bytes
            s.head = {0x10, 0x20, 0x30};
            s.tail = {0x40, 0x50, 0x60};
            for (int k = 0; k < 63; ++k) s.in.push_back({k % 3 ? 15 : 4, 7});
            s.in.push_back({2, 2});
            s.out = {{12, 0}};
            break;
        }
    }
    return s;
}

FlowShape shapedFlow(Reader& r) {
    FlowShape s;
    s.head = r.bytes(r.u8() % 11);
    s.tail = r.bytes(r.u8() % 11);
    const int flags = r.u8();
    s.outMarkers = flags & 1;
    if (s.outMarkers) {
        s.headOut = r.bytes(r.u8() % 11);
        s.tailOut = r.bytes(r.u8() % 11);
    }
    s.frameLength = r.u16() % 600;
    for (int n = r.u8(); n > 0; --n) {
        const int b = r.u8();
        s.in.push_back({(b >> 4) % kNameCount, (b & 15) - 3});
    }
    for (int n = r.u8() % 40; n > 0; --n) {
        const int b = r.u8();
        s.out.push_back({(b >> 4) % kNameCount, (b & 15) - 3});
    }
    return s;
}

// ---- byte-stream model -----------------------------------------------------

// What the harness knows of one byte-stream recipe: its layout as the
// document gives it, the frames its in-ring holds and its stream.
struct FlowModel {
    FlowShape shape;
    int n = 0;  // in frame length
    int nOut = 0;
    std::deque<Bytes> ring;
    Bytes stream;
    long total = 0;        // bytes ever appended
    bool overflowed = false;
    bool dropped = false;  // a frame found the ring full

    Bytes headOut() const { return shape.outMarkers ? shape.headOut : shape.head; }
    Bytes tailOut() const { return shape.outMarkers ? shape.tailOut : shape.tail; }

    void push(FlowRecipe& rc, const Recipe::OneBuffer& b) {
        rc.push(b);
        if (b.len < 0 || b.len > kFrameCap) return;
        if (ring.size() >= static_cast<std::size_t>(kRing)) {
            dropped = true;
            return;
        }
        ring.emplace_back(b.data, b.data + b.len);
    }
    void refill() {
        for (const Bytes& f : ring) {
            stream.insert(stream.end(), f.begin(), f.end());
            total += static_cast<long>(f.size());
            if (stream.size() > static_cast<std::size_t>(kStream)) {
                overflowed = true;
                stream.erase(stream.begin(), stream.end() - kStream);
            }
        }
        ring.clear();
    }
    // First complete frame by the frame rule: n bytes beginning with the head
    // and ending with the tail.
    int findFrame() const {
        const int count = static_cast<int>(stream.size());
        if (n <= 0) return -1;
        const int t = static_cast<int>(shape.tail.size());
        for (int i = 0; i + n <= count; ++i) {
            if (!std::equal(shape.head.begin(), shape.head.end(), stream.begin() + i)) continue;
            if (!std::equal(shape.tail.begin(), shape.tail.end(), stream.begin() + i + n - t)) continue;
            return i;
        }
        return -1;
    }
    void consume(int k) { stream.erase(stream.begin(), stream.begin() + k); }
    // The recipe's stream is exactly the model's.
    void matches(FlowRecipe& rc) const {
        FlowRecipeBuffer& b = rc.buffer();
        check(b.count() >= 0 && b.count() <= kStream);
        check(b.count() == static_cast<int>(stream.size()));
        check(sameBytes(b.getChar(), stream.data(), stream.size()));
        check(b.getChar()[b.count()] == 0);
        check(b.inQueued() == static_cast<int>(ring.size()));
    }
};

Recipe::OneBuffer frameOf(const Bytes& b, int len) {
    Recipe::OneBuffer f;
    f.len = len;
    copyBytes(f.data, b.data(), std::min<std::size_t>(b.size(), kFrameCap));
    return f;
}

// A frame of the recipe's layout with the given item bytes, cut into pushes.
void pushWellFormed(Reader& r, FlowRecipe& rc, FlowModel& m, FlowRecipe* twin, FlowModel* tm, Bytes* pending) {
    if (m.n <= 0) return;
    Bytes frame = m.shape.head;
    const int body = m.n - static_cast<int>(m.shape.head.size() + m.shape.tail.size());
    Bytes mid = r.bytes(std::min(body, static_cast<int>(r.left)));
    mid.resize(static_cast<std::size_t>(body), 0x33);
    frame.insert(frame.end(), mid.begin(), mid.end());
    frame.insert(frame.end(), m.shape.tail.begin(), m.shape.tail.end());
    const int chunk = 1 + r.u8() * 2;
    const int pieces = (m.n + chunk - 1) / chunk;
    // One frame, or a flood of copies (at most 600 pushes, past the ring),
    // or the frame's first half now and the rest with a later operation.
    const int flood = r.u8();
    const int copies = (flood & 3) == 3 ? std::max(1, 600 / pieces) : 1;
    if ((flood & 3) == 2 && frame.size() > 1) {
        const std::size_t half = frame.size() / 2;
        pending->assign(frame.begin() + static_cast<long>(half), frame.end());
        frame.resize(half);
    }
    for (int c = 0; c < copies; ++c)
        for (std::size_t at = 0; at < frame.size(); at += static_cast<std::size_t>(chunk)) {
            const std::size_t len = std::min(frame.size() - at, static_cast<std::size_t>(chunk));
            const Recipe::OneBuffer b = frameOf(Bytes(frame.begin() + at, frame.begin() + at + len), static_cast<int>(len));
            m.push(rc, b);
            if (twin) tm->push(*twin, b);
        }
}

// The rest of a frame whose first half went before, as one push.
void pushPending(FlowRecipe& rc, FlowModel& m, FlowRecipe* twin, FlowModel* tm, Bytes& pending) {
    if (pending.empty()) return;
    const Recipe::OneBuffer b = frameOf(pending, static_cast<int>(std::min<std::size_t>(pending.size(), kFrameCap)));
    m.push(rc, b);
    if (twin) tm->push(*twin, b);
    pending.clear();
}

void pushRaw(Reader& r, FlowRecipe& rc, FlowModel& m, FlowRecipe* twin, FlowModel* tm) {
    int len = r.u16() % 640;
    if (len == 639) len = -1;
    const Bytes data = r.bytes(std::clamp(len, 0, kFrameCap));
    const Recipe::OneBuffer b = frameOf(data, len);
    m.push(rc, b);
    if (twin) tm->push(*twin, b);
}

// The cyclic decode of one frame: the registers its items name as inputs
// take its bytes, nothing else in the block changes. Returns the frame's
// absolute offset in the appended bytes, or -1.
long cyclicPass(FlowRecipe& rc, FlowModel& m) {
    const Block before = snapshot();
    rc.update(true);
    m.refill();
    Block expect = before;
    long decoded = -1;
    const int h = static_cast<int>(m.shape.head.size()), t = static_cast<int>(m.shape.tail.size());
    const int at = m.n > h + t ? m.findFrame() : -1;
    if (at >= 0) {
        const std::uint8_t* frame = m.stream.data() + at;
        int pos = h;
        for (const ItemSpec& it : m.shape.in) {
            const int w = widthOf(it.type);
            const int reg = inRegOf(kNames[it.name].name);
            if (reg >= 0) {
                expect[static_cast<std::size_t>(reg)].updated = 1;
                copyBytes(expect[static_cast<std::size_t>(reg)].value, frame + pos, static_cast<std::size_t>(w));
            }
            pos += w;
        }
        decoded = m.total - static_cast<long>(m.stream.size()) + at;
        m.consume(at + m.n);
    }
    check(sameBlock(snapshot(), expect));
    m.matches(rc);
    // The frame sent: the output markers and the output registers' bytes.
    const Bytes ho = m.headOut(), to = m.tailOut();
    if (m.nOut > static_cast<int>(ho.size() + to.size())) {
        Bytes want(static_cast<std::size_t>(m.nOut), 0);
        std::copy(ho.begin(), ho.end(), want.begin());
        int pos = static_cast<int>(ho.size());
        for (const ItemSpec& it : m.shape.out) {
            const int w = widthOf(it.type);
            const int reg = outRegOf(kNames[it.name].name);
            if (reg >= 0) copyBytes(want.data() + pos, Recipe::s_system_data[reg].value, static_cast<std::size_t>(w));
            pos += w;
        }
        std::copy(to.begin(), to.end(), want.end() - static_cast<long>(to.size()));
        Recipe::OneBuffer got;
        Bytes sent;
        int frames = 0;
        while (rc.get(&got)) {
            check(++frames <= kRing && got.len >= 0 && got.len <= kFrameCap);
            sent.insert(sent.end(), got.data, got.data + got.len);
        }
        check(frames > 0 && sent == want);
    }
    return decoded;
}

// The items an on-demand decode returned against the frame's own bytes.
void checkItems(const Recipe::ItemList& items, const FlowModel& m, const std::uint8_t* frame) {
    check(items.size() == m.shape.in.size());
    int pos = static_cast<int>(m.shape.head.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const ItemSpec& it = m.shape.in[k];
        check(std::strcmp(items[k].first.c_str(), kNames[it.name].name) == 0);
        check(items[k].second.type == it.type && items[k].second.pos == pos);
        check(sameNumber(items[k].second.number(), decodeNumber(it.type, frame + pos)));
        pos += widthOf(it.type);
    }
}

// One on-demand decode; the frame's absolute offset, or -1.
long onDemandRead(FlowRecipe& rc, FlowModel& m) {
    const Block before = snapshot();
    const Recipe::ItemList items = rc.nrtDataRead();
    check(sameBlock(snapshot(), before));
    if (m.shape.real || m.n <= 0 || m.stream.empty()) {
        check(items.empty());
        m.matches(rc);
        return -1;
    }
    const int at = m.findFrame();
    if (at < 0) {
        check(items.empty());
        // Only bytes that can never begin a frame go: the stream is a
        // suffix of what it was, whose first byte could still start one.
        const int count = static_cast<int>(m.stream.size());
        const int keep = rc.buffer().count();
        check(keep >= 0 && keep <= count && keep < m.n);
        check(sameBytes(rc.buffer().getChar(), m.stream.data() + (count - keep), static_cast<std::size_t>(keep)));
        if (keep > 0) {
            const std::size_t k = std::min(m.shape.head.size(), static_cast<std::size_t>(keep));
            check(sameBytes(m.stream.data() + (count - keep), m.shape.head.data(), k));
        }
        m.consume(count - keep);
        m.matches(rc);
        return -1;
    }
    if (!m.shape.in.empty()) checkItems(items, m, m.stream.data() + at);
    const long abs = m.total - static_cast<long>(m.stream.size()) + at;
    m.consume(at + m.n);
    m.matches(rc);
    return abs;
}

// The three raw read forms against the model's stream.
void rawRead(Reader& r, FlowRecipe& rc, FlowModel& m) {
    const int form = r.u8() % 3;
    int got = 0x7EEE;
    const int count = static_cast<int>(m.stream.size());
    if (form == 0) {
        const int n = r.u16() % 5000 - 4;
        const bool partial = r.u8() & 1;
        const auto out = rc.readRawData(n, got, partial);
        if (m.shape.real) {
            check(!out && got == 0x7EEE);
        } else if (n <= 0 || count == 0 || (count < n && !partial)) {
            check(!out && got == 0);
        } else {
            const int take = std::min(n, count);
            check(out && got == take && *out == Bytes(m.stream.begin(), m.stream.begin() + take));
            m.consume(take);
        }
        m.matches(rc);
        return;
    }
    const bool own = r.u8() & 1;
    Bytes head = own ? m.shape.head : r.bytes(r.u8() % 12);
    const auto findFrom = [&m, count](const Bytes& pat, int from) {
        for (int i = from; i + static_cast<int>(pat.size()) <= count; ++i)
            if (std::equal(pat.begin(), pat.end(), m.stream.begin() + i)) return i;
        return -1;
    };
    if (form == 1) {
        const int n = r.u16() % 5000 - 4;
        const auto out = rc.readRawData(head.data(), static_cast<int>(head.size()), n, got);
        const int p = findFrom(head, 0);
        if (m.shape.real || n < 0 || count == 0 || p < 0) {
            check(!out && got == 0x7EEE);
        } else {
            const int body = p + static_cast<int>(head.size());
            const int take = std::min(n, count - body);
            check(out && got == take && *out == Bytes(m.stream.begin() + body, m.stream.begin() + body + take));
            m.consume(body + take);
        }
        m.matches(rc);
        return;
    }
    Bytes tail = own ? m.shape.tail : r.bytes(r.u8() % 12);
    const auto out = rc.readRawData(head.data(), static_cast<int>(head.size()), tail.data(),
                                    static_cast<int>(tail.size()), got);
    const int p = findFrom(head, 0);
    int j = -1;
    const int body = p + static_cast<int>(head.size());
    if (!m.shape.real && !tail.empty() && count > 0 && p >= 0) {
        j = findFrom(tail, body + 1);
        if (j < 0 && tail.size() == 1 && body == count - 1 && m.stream[static_cast<std::size_t>(body)] == tail[0]) j = body;
    }
    if (j < 0) {
        check(!out && got == 0x7EEE);
    } else {
        check(out && got == j - body && *out == Bytes(m.stream.begin() + body, m.stream.begin() + j));
        m.consume(j + static_cast<int>(tail.size()));
    }
    m.matches(rc);
}

// Raw and encoded writes: the frames queued are the bytes, cut at the
// frame length, or the encoding of the items.
void writes(Reader& r, FlowRecipe& rc, FlowModel& m) {
    Recipe::OneBuffer got;
    while (rc.get(&got)) {
    }
    const int L = std::clamp(m.shape.frameLength, 1, kFrameCap);
    if (r.u8() & 1) {
        const int n = r.u16() % 1200;
        const Bytes data = r.bytes(n);
        const int res = rc.writeRawData(data.data(), n);
        Bytes sent;
        int frames = 0;
        while (rc.get(&got)) {
            check(++frames <= kRing);
            check(got.len == (sent.size() + static_cast<std::size_t>(L) <= data.size() ? L : n % L));
            sent.insert(sent.end(), got.data, got.data + got.len);
        }
        if (m.shape.real) check(res == -1 && frames == 0);
        else check(res == (n / L + 1 <= kRing ? 0 : -1) && (res != 0 || sent == data));
        m.matches(rc);
        return;
    }
    Recipe::ItemList items = rc.getOutTable();
    check(items.size() == m.shape.out.size());
    for (auto& it : items) it.second.setNumber(static_cast<double>(static_cast<std::int16_t>(r.u16())) * 1.25);
    const int res = rc.nrtDataWrite(items);
    Bytes sent;
    while (rc.get(&got)) sent.insert(sent.end(), got.data, got.data + got.len);
    if (m.shape.real || m.nOut <= 0) {
        check(res == -1 && sent.empty());
        return;
    }
    check(res == 0 && static_cast<int>(sent.size()) == m.nOut);
    const Bytes ho = m.headOut(), to = m.tailOut();
    Bytes want(static_cast<std::size_t>(m.nOut), 0);
    std::copy(ho.begin(), ho.end(), want.begin());
    int pos = static_cast<int>(ho.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const int w = widthOf(m.shape.out[k].type);
        // The bytes of the value, least significant first, from the number.
        check(sameNumber(decodeNumber(m.shape.out[k].type, sent.data() + pos), items[k].second.number()));
        std::copy(sent.begin() + pos, sent.begin() + pos + w, want.begin() + pos);
        pos += w;
    }
    std::copy(to.begin(), to.end(), want.end() - static_cast<long>(to.size()));
    check(sent == want);
}

bool loadFlow(FlowRecipe& rc, const FlowShape& s) {
    rapidjson::Document doc;
    const std::string text = flowDocument(s);
    check(static_cast<bool>(v::common::parseJson(doc, text.data(), text.size())));
    try {
        rc.fromDom(doc);
    } catch (const rc::control::RCRunException&) {
        check(!rc.isReal() && rc.inFrameLen() == 0 && rc.getInTable().empty() && rc.getOutTable().empty());
        return false;
    }
    return true;
}

void runFlow(Reader& r, int mode) {
    FlowShape shape = (mode & 8) ? shapedFlow(r) : fixedFlow(mode >> 4);
    const bool twinned = mode & 2;
    shape.real = twinned || (mode & 4);
    FlowRecipe a(shape.frameLength);
    if (!loadFlow(a, shape)) {
        const int h = static_cast<int>(shape.head.size()), t = static_cast<int>(shape.tail.size());
        const int ho = static_cast<int>((shape.outMarkers ? shape.headOut : shape.head).size());
        const int to = static_cast<int>((shape.outMarkers ? shape.tailOut : shape.tail).size());
        // Refused only for a frame no buffer holds.
        check(h + itemWidth(shape.in) + t > kStream || ho + itemWidth(shape.out) + to > FlowRecipe::kOutFrameCapacity);
        return;
    }
    FlowModel m;
    m.shape = shape;
    m.n = static_cast<int>(shape.head.size() + shape.tail.size()) + itemWidth(shape.in);
    m.nOut = static_cast<int>(m.headOut().size() + m.tailOut().size()) + itemWidth(shape.out);
    check(a.inFrameLen() == m.n && a.outFrameLen() == m.nOut && a.isReal() == shape.real);

    // The twin: the same document on demand, fed the same frames.
    FlowShape twinShape = shape;
    twinShape.real = false;
    FlowRecipe b(shape.frameLength);
    FlowModel tm;
    if (twinned) {
        check(loadFlow(b, twinShape));
        tm = m;
        tm.shape = twinShape;
    }
    std::vector<long> framesA, framesB;
    Bytes pending;
    const int h = static_cast<int>(shape.head.size()), t = static_cast<int>(shape.tail.size());
    for (int ops = 0; !r.done() && ops < 2000; ++ops) {
        const int op = r.u8() % 9;
        if (twinned) {
            switch (op % 5) {
                case 0: pushRaw(r, a, m, &b, &tm); break;
                case 1: pushWellFormed(r, a, m, &b, &tm, &pending); break;
                case 4: pushPending(a, m, &b, &tm, pending); break;
                default: {
                    const long fa = cyclicPass(a, m);
                    b.update(false);
                    tm.refill();
                    tm.matches(b);
                    const long fb = onDemandRead(b, tm);
                    if (fa >= 0) framesA.push_back(fa);
                    if (fb >= 0) framesB.push_back(fb);
                    // Until a stream overflowed or a ring dropped a frame,
                    // both decode the same frames of the same bytes.
                    if (!m.overflowed && !tm.overflowed && !m.dropped && !tm.dropped && m.n > h + t)
                        check(framesA == framesB);
                    break;
                }
            }
            continue;
        }
        switch (op) {
            case 0: pushRaw(r, a, m, nullptr, nullptr); break;
            case 1: pushWellFormed(r, a, m, nullptr, nullptr, &pending); break;
            case 8: pushPending(a, m, nullptr, nullptr, pending); break;
            case 2:
                if (shape.real) {
                    cyclicPass(a, m);
                } else {
                    const Block before = snapshot();
                    a.update(true);  // not this recipe's mode: nothing
                    m.matches(a);
                    a.update(false);
                    m.refill();
                    m.matches(a);
                    check(sameBlock(snapshot(), before));
                }
                break;
            case 3: onDemandRead(a, m); break;
            case 4:
            case 5: rawRead(r, a, m); break;
            case 6: writes(r, a, m); break;
            default: {
                // The locators see what the reads would take, and take nothing.
                int got = -1, used = -1;
                const std::uint8_t* p = a.extractUsedData(got, used);
                const int at = m.findFrame();
                check((p == nullptr) == (at < 0));
                if (p) check(p == a.buffer().getChar() + at && got == m.n && used == at + m.n);
                m.matches(a);
                break;
            }
        }
    }
}

// ---- CAN -----------------------------------------------------------------

struct CanFrameSpec {
    std::int64_t id;  // written into the document as it is
    std::vector<ItemSpec> items;
};
struct CanShape {
    std::vector<CanFrameSpec> in, out;
    bool real = false;
};

std::string canDocument(const CanShape& s) {
    const auto frames = [](const std::vector<CanFrameSpec>& list) {
        std::string d = "[";
        for (std::size_t i = 0; i < list.size(); ++i)
            d += std::string(i ? "," : "") + "{\"id\":" + std::to_string(list[i].id) + ",\"value\":" + items(list[i].items) + "}";
        return d + "]";
    };
    return "{\"Input\":" + frames(s.in) + ",\"Output\":" + frames(s.out) + ",\"real\":" + (s.real ? "true" : "false") + "}";
}

CanShape fixedCan(int which, Reader& r) {
    CanShape s;
    switch (which % 3) {
        case 0:
            s.in = {{1, {{0, 0}, {2, 2}, {4, 6}, {15, 9}, {14, 0}}},
                    {2, {{5, 7}}},
                    {4294967295LL, {{1, 1}, {8, 5}, {3, 3}}},
                    {0, {{6, 0}, {9, -1}, {7, 4}}}};
            s.out = {{10, {{12, 0}, {11, 6}, {13, 2}}}, {11, {{10, 7}}}, {12, {{15, 4}, {7, 4}}}};
            break;
        case 1:  // more output frames than the ring holds
            s.in = {{7, {{0, 0}}}};
            for (int k = 0; k < 300; ++k) s.out.push_back({100 + k, {{12, 0}}});
            break;
        default:
            for (int f = r.u8() % 5; f > 0; --f) {
                CanFrameSpec fs{static_cast<std::int8_t>(r.u8()), {}};
                for (int n = r.u8() % 10; n > 0; --n) {
                    const int b = r.u8();
                    fs.items.push_back({(b >> 4) % kNameCount, (b & 15) - 3});
                }
                (r.u8() & 1 ? s.out : s.in).push_back(fs);
            }
            break;
    }
    return s;
}

struct CanLayout {
    std::vector<ItemSpec> items;
    int len = 0;
};

void runCan(Reader& r, int mode) {
    CanShape shape = fixedCan(mode >> 3, r);
    shape.real = mode & 4;
    IdRecipe rc;
    rapidjson::Document doc;
    const std::string text = canDocument(shape);
    check(static_cast<bool>(v::common::parseJson(doc, text.data(), text.size())));
    // The layout by frame id as the document gives it (a repeated id adds
    // its items to the frame).
    std::map<std::int32_t, CanLayout> in, out;
    bool tooLong = false;
    const auto layout = [&tooLong](const std::vector<CanFrameSpec>& list, std::map<std::int32_t, CanLayout>& into) {
        for (const CanFrameSpec& f : list) {
            if (f.items.empty()) continue;
            CanLayout& l = into[static_cast<std::int32_t>(f.id)];
            for (const ItemSpec& it : f.items) {
                l.items.push_back(it);
                l.len += widthOf(it.type);
                if (l.len > 8) tooLong = true;
            }
        }
    };
    layout(shape.in, in);
    layout(shape.out, out);
    try {
        rc.fromDom(doc);
    } catch (const rc::control::RCRunException&) {
        check(tooLong && !rc.isReal() && rc.getInTable().empty() && rc.getOutTable().empty());
        return;
    }
    check(!tooLong && rc.isReal() == shape.real);

    std::deque<Recipe::OneBuffer> ring;
    auto& buf = rc.buffer();
    const auto matches = [&]() { check(buf.is_empty() == ring.empty()); };
    const std::int32_t ids[] = {1, 2, -1, 0, 7, 10, 3, 0x7FFFFFFF};
    const auto decoded = [](const CanLayout& l, const Recipe::OneBuffer& f, std::size_t k, int pos) {
        const int w = widthOf(l.items[k].type);
        return w > 0 && pos + w <= std::clamp(f.len, 0, kFrameCap);
    };
    for (int ops = 0; !r.done() && ops < 2000; ++ops) {
        const int op = r.u8() % 6;
        switch (op) {
            case 0: {  // a received frame, or a flood of it
                Recipe::OneBuffer f;
                const int sel = r.u8();
                f.id = sel < 200 ? ids[sel % 8] : static_cast<std::int32_t>(sel * 0x01010101u);
                f.len = r.u16() % 530;
                if (f.len > 520) f.len = -f.len;
                const Bytes data = r.bytes(std::min(std::clamp(f.len, 0, kFrameCap), 16));
                copyBytes(f.data, data.data(), data.size());
                const int copies = (r.u8() & 3) == 3 ? 300 : 1;
                for (int c = 0; c < copies; ++c) {
                    rc.push(f);
                    if (f.len >= 0 && f.len <= kFrameCap && ring.size() < static_cast<std::size_t>(kRing)) ring.push_back(f);
                }
                matches();
                break;
            }
            case 1: {  // the cycle
                const Block before = snapshot();
                rc.update(true);
                Block expect = before;
                if (shape.real && !ring.empty()) {
                    const Recipe::OneBuffer f = ring.front();
                    ring.pop_front();
                    const auto it = in.find(f.id);
                    if (it != in.end()) {
                        int pos = 0;
                        for (std::size_t k = 0; k < it->second.items.size(); ++k) {
                            const int reg = inRegOf(kNames[it->second.items[k].name].name);
                            const int w = widthOf(it->second.items[k].type);
                            if (reg >= 0 && decoded(it->second, f, k, pos)) {
                                expect[static_cast<std::size_t>(reg)].updated = 1;
                                copyBytes(expect[static_cast<std::size_t>(reg)].value, f.data + pos, static_cast<std::size_t>(w));
                            }
                            pos += w;
                        }
                    }
                }
                check(sameBlock(snapshot(), expect));
                matches();
                // One frame per output id, of its layout, from the output registers.
                Recipe::OneBuffer got;
                std::size_t sent = 0;
                while (rc.get(&got)) {
                    check(++sent <= static_cast<std::size_t>(kRing));
                    const auto o = out.find(got.id);
                    check(shape.real && o != out.end() && got.len == o->second.len);
                    int pos = 0;
                    Bytes want(8, 0);
                    for (const ItemSpec& it : o->second.items) {
                        const int w = widthOf(it.type);
                        const int reg = outRegOf(kNames[it.name].name);
                        if (reg >= 0 && w > 0) copyBytes(want.data() + pos, Recipe::s_system_data[reg].value, static_cast<std::size_t>(w));
                        pos += w;
                    }
                    check(sameBytes(got.data, want.data(), 8));
                }
                if (shape.real) check(sent == std::min(out.size(), static_cast<std::size_t>(kRing)));
                break;
            }
            case 2: {  // on-demand decode
                int id = 0x5EED;
                const Block before = snapshot();
                const Recipe::ItemList items = rc.nrtDataRead(id);
                check(sameBlock(snapshot(), before));
                int taken = 0;
                while (!ring.empty() && taken < kRing) {
                    const Recipe::OneBuffer f = ring.front();
                    ring.pop_front();
                    ++taken;
                    const auto it = in.find(f.id);
                    if (it == in.end()) continue;
                    check(id == f.id && items.size() == it->second.items.size());
                    int pos = 0;
                    for (std::size_t k = 0; k < items.size(); ++k) {
                        const ItemSpec& spec = it->second.items[k];
                        check(std::strcmp(items[k].first.c_str(), kNames[spec.name].name) == 0 && items[k].second.pos == pos);
                        const double want = decoded(it->second, f, k, pos) ? decodeNumber(spec.type, f.data + pos) : 0.0;
                        check(sameNumber(items[k].second.number(), want));
                        pos += widthOf(spec.type);
                    }
                    taken = -1;
                    break;
                }
                if (taken >= 0) check(id == -1 && items.empty());
                matches();
                break;
            }
            case 3: {  // raw reads
                const bool byId = r.u8() & 1;
                const std::int32_t id = ids[r.u8() % 8];
                const auto got = byId ? rc.readRawDataById(id) : rc.readRawData();
                if (shape.real) {
                    check(!got);
                    matches();
                    break;
                }
                std::optional<Recipe::OneBuffer> want;
                if (byId) {
                    for (int k = 0; k < kRing && !ring.empty(); ++k) {
                        if (ring.front().id == id) want = ring.front();
                        ring.pop_front();
                    }
                } else if (!ring.empty()) {
                    want = ring.front();
                    ring.pop_front();
                }
                check(got.has_value() == want.has_value());
                if (got) {
                    const int n = std::min(std::clamp(want->len, 0, kFrameCap), RawCanFrame::kPayload);
                    Bytes payload(8, 0);
                    copyBytes(payload.data(), want->data, static_cast<std::size_t>(n));
                    check(got->id == want->id && got->len == want->len && sameBytes(got->data, payload.data(), 8));
                }
                matches();
                break;
            }
            default: {  // writes
                Recipe::OneBuffer drain;
                while (rc.get(&drain)) {
                }
                Recipe::OneBuffer f;
                f.id = ids[r.u8() % 8];
                f.len = r.u8() % 12;
                const Bytes data = r.bytes(8);
                copyBytes(f.data, data.data(), 8);
                int res = -1;
                const bool raw = r.u8() & 1;
                const auto o = out.find(f.id);
                Recipe::ItemList items;
                if (raw) {
                    res = rc.writeRawData(f);
                    check(res == ((shape.real || f.len > 8) ? -1 : 0));
                } else {
                    const auto table = rc.getOutTable();
                    const auto t = table.find(f.id);
                    if (t != table.end()) items = t->second;
                    for (auto& it : items) it.second.setNumber(static_cast<double>(static_cast<std::int8_t>(r.u8())));
                    res = rc.nrtDataWrite(items, f.id);
                    check(res == (o == out.end() ? -1 : 0));
                }
                Recipe::OneBuffer got;
                const bool sent = rc.get(&got);
                check(sent == (res == 0));
                if (sent && raw) check(got.id == f.id && got.len == f.len && sameBytes(got.data, f.data, 8));
                if (sent && !raw) {
                    check(got.id == f.id && got.len == o->second.len);
                    for (const auto& it : items)
                        check(sameNumber(decodeNumber(it.second.type, got.data + it.second.pos), it.second.number()));
                }
                check(!rc.get(&got));
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    Reader r{data + 1, size - 1};
    const int mode = data[0];
    if (mode & 1) runCan(r, mode >> 1);
    else runFlow(r, mode >> 1);
    return 0;
}
