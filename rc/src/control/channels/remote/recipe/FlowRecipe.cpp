/*
 * Turns a JSON recipe into fixed in and out frame layouts (head marker, packed items, tail marker)
 * and exchanges such frames with a byte stream. Received buffers enter through push, update moves
 * them into the held stream that the searches scan, and written frames wait in the out-queue for
 * get. The "real" flag picks one of two users of that stream. In cyclic mode update copies frames
 * to and from cached system registers without the stream mutex; otherwise callers read and write
 * on demand under it. The on-demand reads and writes therefore refuse to work while the recipe is
 * cyclic.
 */
#include "control/channels/remote/recipe/FlowRecipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/base/RCError.h"
#include "rapidjson/document.h"

namespace rc::control {

namespace {

using Value = rapidjson::Value;

// Does not return, so the code after a failed check may rely on the checked condition.
[[noreturn]] void refuse(const std::string& where) {
    throw RCRunException("recipe document: bad " + where);
}

// A marker array ("head", "tail", ...): at most 10 integers, each stored as
// its low 8 bits. False when the member is absent.
bool readMarker(const Value& doc, const char* key, std::uint8_t* out, int& len) {
    const auto it = doc.FindMember(key);
    // An absent member leaves out and len untouched, which fromDom uses to keep its defaults. An
    // empty array counts as present and gives length 0.
    if (it == doc.MemberEnd()) return false;
    const Value& a = it->value;
    if (!a.IsArray() || a.Size() > static_cast<rapidjson::SizeType>(FlowRecipe::kMarkerCapacity))
        refuse(key);
    // Clears what the caller put there first: for "head_out" and "tail_out" that is a copy of the
    // in marker.
    std::memset(out, 0, FlowRecipe::kMarkerCapacity);
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        const Value& e = a[i];
        // Values outside a byte wrap instead of being refused: 300 is stored as 44 and -1 as 255.
        // The unsigned branch takes numbers too large for a signed 64-bit integer.
        if (e.IsInt64()) out[i] = static_cast<std::uint8_t>(e.GetInt64() & 0xFF);
        else if (e.IsUint64()) out[i] = static_cast<std::uint8_t>(e.GetUint64() & 0xFF);
        else refuse(key);
    }
    len = static_cast<int>(a.Size());
    return true;
}

// The items of "Input" or "Output", packed from `start`; returns the packed
// width.
int readItems(const Value& doc, const char* key, int start, Recipe::ItemList& table) {
    // The old entries go first, so a document without the member gives an empty table and width 0.
    table.clear();
    const auto it = doc.FindMember(key);
    if (it == doc.MemberEnd()) return 0;
    const Value& a = it->value;
    if (!a.IsArray()) refuse(key);
    long width = 0;
    table.reserve(a.Size());
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        const Value& e = a[i];
        const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
        if (!e.IsObject()) refuse(where);
        const auto name = e.FindMember("name");
        if (name == e.MemberEnd() || !name->value.IsString()) refuse(where + ".name");
        const std::size_t nameLen = name->value.GetStringLength();
        // A JSON string may contain a zero character. The name is built from a C string below and
        // would be cut there, so a length that differs from strlen is refused.
        if (nameLen >= static_cast<std::size_t>(Recipe::Name::kCapacity) ||
            std::strlen(name->value.GetString()) != nameLen)
            refuse(where + ".name");
        // An item without "type" is one of kTypeU8; a type that is present must be an integer.
        std::int32_t type = Recipe::kTypeU8;
        const auto t = e.FindMember("type");
        if (t != e.MemberEnd()) {
            if (!t->value.IsInt()) refuse(where + ".type");
            type = t->value.GetInt();
        }
        Recipe::OneData data;
        data.type = type;
        // Positions count from the start of the frame, head included, so the readers and writers
        // add them to the frame pointer directly. With a 2-byte head and items 4 and 2 bytes wide,
        // the positions are 2 and 6 and the returned width is 6.
        data.pos = static_cast<std::int32_t>(start + width);
        table.emplace_back(Recipe::Name(name->value.GetString()), data);
        width += Recipe::typeWidth(type);
        // Beyond this the frame could not be held anywhere; stop before the
        // positions could overflow.
        if (start + width > FlowRecipeBuffer::kStreamCapacity) refuse(std::string(key) + " length");
    }
    return static_cast<int>(width);
}

// The length check lets an empty marker or an item without width pass as a copy of nothing.
void putBytes(std::uint8_t* area, int pos, const std::uint8_t* bytes, int len) {
    if (len > 0) std::memcpy(area + pos, bytes, static_cast<std::size_t>(len));
}

// Where a frame that has not fully arrived may begin among the `count` held
// bytes: the first position too near the end for a whole frame of `n` bytes
// whose bytes so far match the head; `count` when there is none. What lies
// before it can never become part of a frame.
int incompleteFrameStart(const std::uint8_t* s, int count, int n, const std::uint8_t* head, int headLen) {
    // With 10 bytes held and n = 8, a frame at 2 would still fit, so the search begins at 3. At 8
    // a 2-byte head is compared whole, at 9 only its first byte, because the rest may yet arrive.
    // Without a head the first candidate is taken, since no byte can rule it out.
    for (int i = std::max(0, count - n + 1); i < count; ++i) {
        const int k = std::min(headLen, count - i);
        if (k <= 0 || std::memcmp(s + i, head, static_cast<std::size_t>(k)) == 0) return i;
    }
    return count;
}

}  // namespace

FlowRecipe::FlowRecipe(int frameLength) : m_buffer(frameLength) {}

FlowRecipe::~FlowRecipe() = default;

void FlowRecipe::toDom(rapidjson::Document&) {}

void FlowRecipe::fromDom(rapidjson::Document& doc) {
    if (!doc.IsObject()) refuse("document");

    // Read everything into locals first: a refused document leaves the
    // recipe as it was (empty, on-demand).
    std::uint8_t head[kMarkerCapacity] = {}, tail[kMarkerCapacity] = {};
    std::uint8_t headOut[kMarkerCapacity] = {}, tailOut[kMarkerCapacity] = {};
    int headLen = 0, tailLen = 0, headOutLen = 0, tailOutLen = 0;

    readMarker(doc, "head", head, headLen);
    // Copied before "head_out" is read, so the out frame takes over the in marker when the
    // document names none. The lengths follow the same rule below: an explicit empty "head_out"
    // gives an out frame without a head.
    std::memcpy(headOut, head, kMarkerCapacity);
    readMarker(doc, "tail", tail, tailLen);
    std::memcpy(tailOut, tail, kMarkerCapacity);
    if (!readMarker(doc, "head_out", headOut, headOutLen)) headOutLen = headLen;
    if (!readMarker(doc, "tail_out", tailOut, tailOutLen)) tailOutLen = tailLen;

    ItemList in, out;
    const int inWidth = readItems(doc, "Input", headLen, in);
    const int outWidth = readItems(doc, "Output", headOutLen, out);
    // A 2-byte head, 6 bytes of items and a 1-byte tail make a 9-byte frame. The limits differ
    // because in frames are searched in the held stream, while out frames are built in areas of
    // kOutFrameCapacity bytes.
    const int inLen = headLen + inWidth + tailLen;
    const int outLen = headOutLen + outWidth + tailOutLen;
    if (inLen > FlowRecipeBuffer::kStreamCapacity) refuse("in frame length");
    if (outLen > kOutFrameCapacity) refuse("out frame length");

    // Only a literal true selects the cyclic exchange; a missing member or any other value leaves
    // the recipe on demand.
    const auto real = doc.FindMember("real");
    const bool isRealDoc = real != doc.MemberEnd() && real->value.IsTrue();

    // Taken only after the last check that can refuse the document, so on-demand callers see
    // either the old layout or the complete new one.
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    std::memcpy(m_head, head, kMarkerCapacity);
    std::memcpy(m_tail, tail, kMarkerCapacity);
    std::memcpy(m_head_out, headOut, kMarkerCapacity);
    std::memcpy(m_tail_out, tailOut, kMarkerCapacity);
    m_head_len = headLen;
    m_tail_len = tailLen;
    m_head_out_len = headOutLen;
    m_tail_out_len = tailOutLen;
    m_in_table = std::move(in);
    m_out_table = std::move(out);
    m_in_frame_len = inLen;
    m_out_frame_len = outLen;
    resolveRegisters();
    // Last: the interface cycle starts the lock-free exchange as soon as it
    // sees the flag, so everything above must be in place.
    setReal(isRealDoc);
}

// Keeps one register pointer per table entry, at the same index, so that the cycle does not search
// by name. A name without a register stays null and the cyclic copies skip it. Callers already
// hold m_stream_mutex, so it must not be locked again here.
void FlowRecipe::resolveRegisters() {
    m_in_regs.assign(m_in_table.size(), nullptr);
    m_out_regs.assign(m_out_table.size(), nullptr);
    for (std::size_t k = 0; k < m_in_table.size(); ++k)
        m_in_regs[k] = findSystemValIn(m_in_table[k].first.c_str());
    for (std::size_t k = 0; k < m_out_table.size(); ++k)
        m_out_regs[k] = findSystemValOut(m_out_table[k].first.c_str());
}

// The cyclic copies use the cached pointers, so a changed set of registers has to be looked up
// again by name.
void FlowRecipe::registersChanged() {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    resolveRegisters();
}

// Goes to the buffer without m_stream_mutex, as get does; the bytes become searchable only when
// update refills the stream.
void FlowRecipe::push(const OneBuffer& buf) { m_buffer.push(buf); }

bool FlowRecipe::get(OneBuffer* buf) { return m_buffer.get(buf); }

void FlowRecipe::update(bool cyclic) {
    // Only the call whose kind matches the recipe's mode does any work, so a recipe is never
    // driven by both cycles in the same mode.
    if (cyclic != isReal()) return;
    if (cyclic) {
        // The order matters: new bytes are taken in before the frame search, the registers are
        // filled before the system steps run, and the out frame is packed last so that it carries
        // the values those steps leave.
        m_buffer.update();
        rtDataRead();
        rtSystemReadCycle();
        rtSystemWriteCycle();
        rtDataWrite();
        return;
    }
    // The refill runs on the 4 ms cycle, which must not wait for a reader:
    // while one holds the stream, the frames stay queued until the next cycle.
    std::unique_lock<std::mutex> lock(m_stream_mutex, std::try_to_lock);
    if (lock.owns_lock()) m_buffer.update();
}

// Finds the first position where a whole frame is held and both markers match, or -1. It moves on
// one byte at a time, so it finds its way back after junk. Without markers any n bytes form a
// frame. It takes no lock: on-demand callers hold m_stream_mutex.
int FlowRecipe::findFrame() const {
    const int n = m_in_frame_len;
    const int count = m_buffer.count();
    if (n <= 0) return -1;
    const std::uint8_t* s = m_buffer.getChar();
    // With n = 4, head 170 and tail 85, the bytes 7 170 1 2 85 fail at 0 on the head and match at
    // 1, where the tail is expected at index 1 + 4 - 1 = 4.
    for (int i = 0; i + n <= count; ++i) {
        if (m_head_len > 0 && std::memcmp(s + i, m_head, static_cast<std::size_t>(m_head_len)) != 0)
            continue;
        if (m_tail_len > 0 &&
            std::memcmp(s + i + n - m_tail_len, m_tail, static_cast<std::size_t>(m_tail_len)) != 0)
            continue;
        return i;
    }
    return -1;
}

int FlowRecipe::rtDataRead() {
    const int n = m_in_frame_len;
    // A frame of markers alone has no item bytes to deliver, so the stream is left untouched.
    // Otherwise at most one frame is taken per cycle.
    if (n <= m_head_len + m_tail_len) return -1;
    const int at = findFrame();
    if (at < 0) return -1;
    const std::uint8_t* frame = m_buffer.getChar() + at;
    for (std::size_t k = 0; k < m_in_table.size(); ++k) {
        OneData* reg = m_in_regs[k];
        if (!reg) continue;
        const OneData& item = m_in_table[k].second;
        // Marks the register as refreshed by this frame, even when the item's type has no width
        // and no value is copied.
        reg->updated = 1;
        const int w = typeWidth(item.type);
        if (w > 0) std::memcpy(reg->value, frame + item.pos, static_cast<std::size_t>(w));
    }
    // Drops the junk before the frame along with the frame itself; whatever follows it waits for
    // the next cycle.
    m_buffer.removeChar(at + n);
    return 0;
}

int FlowRecipe::rtDataWrite() {
    const int n = m_out_frame_len;
    if (n <= m_head_out_len + m_tail_out_len) return -1;
    // An item without a register is skipped below, so its bytes go out as 0 rather than as
    // left-overs of the previous frame.
    std::memset(m_out_area, 0, sizeof(m_out_area));
    putBytes(m_out_area, 0, m_head_out, m_head_out_len);
    for (std::size_t k = 0; k < m_out_table.size(); ++k) {
        const OneData* reg = m_out_regs[k];
        if (!reg) continue;
        const OneData& item = m_out_table[k].second;
        putBytes(m_out_area, item.pos, reg->value, typeWidth(item.type));
    }
    putBytes(m_out_area, n - m_tail_out_len, m_tail_out, m_tail_out_len);
    // A full out-queue is retried with fresh values next cycle.
    m_buffer.writeRawData(m_out_area, n);
    return 0;
}

// The positions come from readItems and the caller passes a whole frame, so each copy stays inside
// it. An item without width keeps its earlier value.
void FlowRecipe::decodeInto(const std::uint8_t* frame, ItemList& table) {
    for (Item& item : table) {
        const int w = typeWidth(item.second.type);
        if (w > 0) std::memcpy(item.second.value, frame + item.second.pos, static_cast<std::size_t>(w));
    }
}

// Takes the oldest whole frame and returns a copy of the table with its values. An empty list
// means cyclic mode, no layout or no whole frame, but also a frame of markers alone, which is
// still consumed.
Recipe::ItemList FlowRecipe::nrtDataRead() {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    if (m_in_frame_len <= 0 || isReal()) return {};
    if (m_buffer.count() == 0) return {};
    const int at = findFrame();
    if (at < 0) {
        // No whole frame yet: the junk goes, but a frame whose first bytes
        // have arrived stays to be completed by the next ones.
        m_buffer.removeChar(incompleteFrameStart(m_buffer.getChar(), m_buffer.count(), m_in_frame_len, m_head,
                                                 m_head_len));
        return {};
    }
    decodeInto(m_buffer.getChar() + at, m_in_table);
    m_buffer.removeChar(at + m_in_frame_len);
    return m_in_table;
}

int FlowRecipe::nrtDataWrite(ItemList& items) {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    const int n = m_out_frame_len;
    // The caller's list must match the out table in number, order and names. Only its values are
    // used: types and positions stay those of the recipe.
    if (n <= 0 || isReal() || items.size() != m_out_table.size()) return -1;
    // A local area, because m_out_area belongs to the cyclic write.
    std::uint8_t area[kOutFrameCapacity] = {};
    if (m_out_table.empty()) {
        putBytes(area, 0, m_head_out, m_head_out_len);
    } else {
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].first != m_out_table[k].first) return -1;
            // The values are kept in the table as well, so getOutTable returns what was last
            // written.
            std::memcpy(m_out_table[k].second.value, items[k].second.value,
                        sizeof(m_out_table[k].second.value));
        }
        putBytes(area, 0, m_head_out, m_head_out_len);
        for (const Item& item : m_out_table)
            putBytes(area, item.second.pos, item.second.value, typeWidth(item.second.type));
    }
    putBytes(area, n - m_tail_out_len, m_tail_out, m_tail_out_len);
    return m_buffer.writeRawData(area, n);
}

std::optional<std::vector<std::uint8_t>> FlowRecipe::readRawData(const int& n, int& got,
                                                                 const bool& partial) {
    // The lock alone does not keep the cyclic exchange out, since that runs without it; hence the
    // mode check here and in the other on-demand calls.
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    if (isReal()) return std::nullopt;
    return m_buffer.readRawData(n, got, partial);
}

// Returns the first match at or after `from`, or -1. An empty pattern matches at `from` itself as
// long as that is not past the held bytes, so a block may be read without a head.
int FlowRecipe::findPattern(const std::uint8_t* pat, int len, int from) const {
    const int count = m_buffer.count();
    if (len < 0 || from < 0 || (len > 0 && !pat)) return -1;
    const std::uint8_t* s = m_buffer.getChar();
    for (int i = from; i + len <= count; ++i) {
        if (len == 0 || std::memcmp(s + i, pat, static_cast<std::size_t>(len)) == 0) return i;
    }
    return -1;
}

bool FlowRecipe::locateHeadLen(const std::uint8_t* head, int headLen, int n, HeadTail& out) const {
    if (n < 0 || m_buffer.count() == 0) return false;
    const int p = findPattern(head, headLen, 0);
    if (p < 0) return false;
    out.body = p + headLen;
    // Takes fewer than n bytes when fewer are held. With 12 bytes held, a 2-byte head at 3 and n =
    // 10, the body starts at 5, got is 7 and used is 12.
    out.got = std::min(n, m_buffer.count() - out.body);
    out.used = out.body + out.got;
    return true;
}

bool FlowRecipe::locateHeadTail(const std::uint8_t* head, int headLen, const std::uint8_t* tail,
                                int tailLen, HeadTail& out) const {
    // Without a tail there is nothing to end the block.
    if (tailLen <= 0 || !tail || m_buffer.count() == 0) return false;
    const int p = findPattern(head, headLen, 0);
    if (p < 0) return false;
    const int body = p + headLen;
    // The search starts one byte into the body, so the first body byte is never taken for the tail
    // while a later match exists. After head 170 with tail 85, the bytes 170 85 1 85 give the body
    // 85 1, with got 2 and used 4.
    int j = findPattern(tail, tailLen, body + 1);
    if (j < 0) {
        // The held bytes end with the head and a one-byte tail: empty body.
        const int count = m_buffer.count();
        if (tailLen == 1 && body == count - 1 && m_buffer.getChar()[body] == tail[0]) j = body;
        else return false;
    }
    out.body = body;
    out.got = j - body;
    // Counted from the start of the held bytes, so removing this many also drops what came before
    // the head.
    out.used = j + tailLen;
    return true;
}

std::optional<std::vector<std::uint8_t>> FlowRecipe::readRawData(const std::uint8_t* head,
                                                                 const int& headLen, const int& n,
                                                                 int& got) {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    if (isReal()) return std::nullopt;
    HeadTail at{};
    if (!locateHeadLen(head, headLen, n, at)) return std::nullopt;
    const std::uint8_t* s = m_buffer.getChar();
    // Copied out before removeChar, because s points into the buffer. `got` is set only on
    // success.
    std::vector<std::uint8_t> out(s + at.body, s + at.body + at.got);
    m_buffer.removeChar(at.used);
    got = at.got;
    return out;
}

std::optional<std::vector<std::uint8_t>> FlowRecipe::readRawData(const std::uint8_t* head,
                                                                 const int& headLen,
                                                                 const std::uint8_t* tail,
                                                                 const int& tailLen, int& got) {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    if (isReal()) return std::nullopt;
    HeadTail at{};
    if (!locateHeadTail(head, headLen, tail, tailLen, at)) return std::nullopt;
    const std::uint8_t* s = m_buffer.getChar();
    std::vector<std::uint8_t> out(s + at.body, s + at.body + at.got);
    m_buffer.removeChar(at.used);
    got = at.got;
    return out;
}

// The bytes are queued as given, with no markers added; the result is the buffer's own, or -1 in
// cyclic mode.
int FlowRecipe::writeRawData(const std::uint8_t* bytes, int n) {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    if (isReal()) return -1;
    return m_buffer.writeRawData(bytes, n);
}

// Returns a copy made under the lock, so the caller can go through it while later reads change the
// table.
Recipe::ItemList FlowRecipe::getInTable() {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    return m_in_table;
}

Recipe::ItemList FlowRecipe::getOutTable() {
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    return m_out_table;
}

// Reaches the buffer only; findFrame goes on using the frame length that fromDom computed.
int FlowRecipe::setFrameLen(const int& n) { return m_buffer.setFrameLen(n); }

// Only looks, unlike the reads above: nothing is removed and no lock is taken. The result points
// into the held stream at the frame's head, and `used` says how many bytes to drop once it has
// been dealt with. On null both outputs stay unset.
const std::uint8_t* FlowRecipe::extractUsedData(int& got, int& used) {
    const int at = findFrame();
    if (at < 0) return nullptr;
    got = m_in_frame_len;
    used = at + m_in_frame_len;
    return m_buffer.getChar() + at;
}

const std::uint8_t* FlowRecipe::extractUsedData(const std::uint8_t* head, const int& headLen,
                                                const int& n, int& got, int& used) {
    HeadTail at{};
    if (!locateHeadLen(head, headLen, n, at)) return nullptr;
    got = at.got;
    used = at.used;
    // Points at the body behind the head, whereas the frame form above points at the head itself.
    return m_buffer.getChar() + at.body;
}

const std::uint8_t* FlowRecipe::extractUsedData(const std::uint8_t* head, const int& headLen,
                                                const std::uint8_t* tail, const int& tailLen,
                                                int& got, int& used) {
    HeadTail at{};
    if (!locateHeadTail(head, headLen, tail, tailLen, at)) return nullptr;
    got = at.got;
    used = at.used;
    return m_buffer.getChar() + at.body;
}

// Prints decimal values on one line: the bytes 1 and 255 give " 1 255 end". Null or empty input
// prints nothing, not even the end mark.
void printChar(const std::uint8_t* bytes, int n) {
    if (!bytes || n <= 0) return;
    for (int i = 0; i < n; ++i) std::printf(" %d", static_cast<int>(bytes[i]));
    std::printf(" end\n");
}

}  // namespace rc::control
