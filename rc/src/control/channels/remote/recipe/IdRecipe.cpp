#include "control/channels/remote/recipe/IdRecipe.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "rapidjson/document.h"

namespace rc::control {

namespace {

// The persistence layer's "File parse error": a recipe document that cannot
// be used is reported like a file that does not parse.
constexpr std::uint32_t kFileParseErrorNumber = 2823;
constexpr std::uint32_t kFileErrorCategory = 1;
constexpr int kNameMaxBytes = Recipe::Name::kCapacity - 1;

[[noreturn]] void refuse(const std::string& why) {
    const std::string title = Globalization::T("File parse error");
    const std::string detail = "CAN recipe: " + why;
    const RCError err(0, kFileErrorCategory, kFileParseErrorNumber, title.c_str(), detail.c_str(),
                      RCError::NONE, true, false, "", 0, false);
    err.runThrow();
}

// Valid bytes of a received frame.
int heldBytes(const Recipe::OneBuffer& frame) {
    return std::clamp(frame.len, 0, Recipe::OneBuffer::kCapacity);
}

// Whether an item of width w at pos lies within a frame of len bytes.
bool within(int pos, int w, int len) { return pos >= 0 && w <= len && pos <= len - w; }

}  // namespace

// ---- rings -----------------------------------------------------------------

IdRecipeBuffer::IdRecipeBuffer() : m_in(kRingCells), m_out(kRingCells) {}

void IdRecipeBuffer::push(const Recipe::OneBuffer& frame) {
    // A length no frame can have would make every later reading of it guess.
    if (frame.len < 0 || frame.len > Recipe::OneBuffer::kCapacity) return;
    (void)m_in.enqueue_with([&frame](Recipe::OneBuffer& cell) { cell = frame; });
}

bool IdRecipeBuffer::get_in(Recipe::OneBuffer* frame) {
    if (!frame) return false;
    return m_in.dequeue_with([frame](Recipe::OneBuffer& cell) { *frame = cell; });
}

RawCanFrame IdRecipeBuffer::toRaw(const Recipe::OneBuffer& frame) {
    RawCanFrame raw;
    raw.id = frame.id;
    raw.len = frame.len;
    const int n = std::min(heldBytes(frame), RawCanFrame::kPayload);
    std::memcpy(raw.data, frame.data, static_cast<std::size_t>(n));
    return raw;
}

std::optional<RawCanFrame> IdRecipeBuffer::readRawData() {
    std::optional<RawCanFrame> out;
    (void)m_in.dequeue_with([&out](Recipe::OneBuffer& cell) { out = toRaw(cell); });
    return out;
}

std::optional<RawCanFrame> IdRecipeBuffer::readRawDataById(const int& id) {
    std::optional<RawCanFrame> out;
    // At most one ring's worth: frames arriving meanwhile cannot keep the
    // caller here.
    for (int taken = 0; taken < kRingCells; ++taken) {
        const bool got = m_in.dequeue_with([&out, id](Recipe::OneBuffer& cell) {
            if (cell.id == id) out = toRaw(cell);
        });
        if (!got) break;
    }
    return out;
}

int IdRecipeBuffer::writeRawData(const Recipe::OneBuffer& frame) {
    return m_out.enqueue_with([&frame](Recipe::OneBuffer& cell) { cell = frame; }) ? 0 : -1;
}

bool IdRecipeBuffer::get(Recipe::OneBuffer* frame) {
    if (!frame) return false;
    return m_out.dequeue_with([frame](Recipe::OneBuffer& cell) { *frame = cell; });
}

// ---- document --------------------------------------------------------------

IdRecipe::IdRecipe() = default;
IdRecipe::~IdRecipe() = default;

void IdRecipe::toDom(rapidjson::Document& /*doc*/) {}

namespace {

// "id": absent = 0. An id written beyond the signed range keeps its 32 bits.
std::int32_t frameId(const rapidjson::Value& entry) {
    const auto m = entry.FindMember("id");
    if (m == entry.MemberEnd()) return 0;
    if (m->value.IsInt()) return m->value.GetInt();
    if (m->value.IsUint()) return static_cast<std::int32_t>(m->value.GetUint());
    refuse("a frame \"id\" is not a 32-bit integer");
}

Recipe::Item itemOf(const rapidjson::Value& entry, std::int32_t frame) {
    if (!entry.IsObject()) refuse("an item entry is not an object");
    const auto name = entry.FindMember("name");
    if (name == entry.MemberEnd() || !name->value.IsString()) refuse("an item has no \"name\" text");
    // The name itself stays out of the message: cut to the record's text it
    // would read as a name the document does not hold.
    if (name->value.GetStringLength() > static_cast<rapidjson::SizeType>(kNameMaxBytes))
        refuse("an item name of frame " + std::to_string(frame) + " is " +
               std::to_string(name->value.GetStringLength()) + " bytes long, over the " +
               std::to_string(kNameMaxBytes) + " allowed");
    std::int32_t type = Recipe::kTypeU8;
    const auto t = entry.FindMember("type");
    if (t != entry.MemberEnd()) {
        if (!t->value.IsInt()) refuse(std::string("the item \"") + name->value.GetString() + "\" has no integer \"type\"");
        type = t->value.GetInt();
    }
    Recipe::OneData data;
    data.type = type;
    return {Recipe::Name(name->value.GetString()), data};
}

}  // namespace

void IdRecipe::fromDom(rapidjson::Document& doc) {
    if (!doc.IsObject()) refuse("the document is not an object");

    // Built aside and installed only when the whole document was read.
    auto readFrames = [&doc](const char* key, FrameMap& frames) {
        const auto m = doc.FindMember(key);
        if (m == doc.MemberEnd()) return;
        if (!m->value.IsArray()) refuse(std::string("\"") + key + "\" is not an array");
        for (const rapidjson::Value& entry : m->value.GetArray()) {
            if (!entry.IsObject()) refuse(std::string("an entry of \"") + key + "\" is not an object");
            const std::int32_t id = frameId(entry);
            const auto values = entry.FindMember("value");
            if (values == entry.MemberEnd()) continue;
            if (!values->value.IsArray()) refuse("the \"value\" of frame " + std::to_string(id) + " is not an array");
            if (values->value.Empty()) continue;
            Frame& frame = frames[id];
            for (const rapidjson::Value& itemEntry : values->value.GetArray()) {
                Item item = itemOf(itemEntry, id);
                item.second.pos = frame.len;
                frame.len += typeWidth(item.second.type);
                // The port carries 8 payload bytes; a longer frame could
                // never be sent or received whole.
                if (frame.len > kMaxFrameBytes)
                    refuse("the items of frame " + std::to_string(id) + " need more than 8 bytes");
                frame.items.push_back(item);
            }
        }
    };

    FrameMap in;
    FrameMap out;
    readFrames("Input", in);
    readFrames("Output", out);
    const auto real = doc.FindMember("real");
    const bool cyclic = real != doc.MemberEnd() && real->value.IsBool() && real->value.GetBool();

    std::lock_guard<std::mutex> lock(recipeLock());
    m_in = std::move(in);
    m_out = std::move(out);
    resolveRegisters();
    setReal(cyclic);
}

void IdRecipe::resolveRegisters() {
    for (auto& entry : m_in) {
        Frame& frame = entry.second;
        frame.regs.clear();
        for (const Item& item : frame.items) frame.regs.push_back(findSystemValIn(item.first.c_str()));
    }
    for (auto& entry : m_out) {
        Frame& frame = entry.second;
        frame.regs.clear();
        for (const Item& item : frame.items) frame.regs.push_back(findSystemValOut(item.first.c_str()));
    }
}

void IdRecipe::registersChanged() { resolveRegisters(); }

// ---- bus side and cyclic exchange ------------------------------------------

void IdRecipe::push(const OneBuffer& buf) { m_buffer.push(buf); }

bool IdRecipe::get(OneBuffer* buf) { return m_buffer.get(buf); }

void IdRecipe::update(bool cyclic) {
    if (!cyclic || !isReal()) return;
    rtDataRead();
    rtSystemReadCycle();
    rtSystemWriteCycle();
    rtDataWrite();
}

int IdRecipe::rtDataRead() {
    (void)m_buffer.takeIn([this](const OneBuffer& frame) {
        const auto it = m_in.find(frame.id);
        if (it == m_in.end()) return;  // unknown id: the frame is dropped
        const Frame& f = it->second;
        const int len = heldBytes(frame);
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            OneData* reg = f.regs[i];
            const OneData& item = f.items[i].second;
            const int w = typeWidth(item.type);
            // A frame shorter than its layout carries no value for the items
            // past its end: those registers keep their values.
            if (!reg || w == 0 || !within(item.pos, w, len)) continue;
            reg->updated = 1;
            std::memcpy(reg->value, frame.data + item.pos, static_cast<std::size_t>(w));
        }
    });
    return 0;
}

int IdRecipe::rtDataWrite() {
    // A new batch only once the bus cycle has taken the whole previous one.
    if (!m_buffer.out_empty()) return -1;
    for (const auto& entry : m_out) {
        const std::int32_t id = entry.first;
        const Frame& f = entry.second;
        const bool queued = m_buffer.fillOut([id, &f](OneBuffer& cell) {
            cell.id = id;
            std::memset(cell.data, 0, sizeof(cell.data));
            cell.len = f.len;
            for (std::size_t i = 0; i < f.items.size(); ++i) {
                const OneData* reg = f.regs[i];
                const OneData& item = f.items[i].second;
                const int w = typeWidth(item.type);
                if (!reg || w == 0) continue;  // unknown register: its bytes stay zero
                std::memcpy(cell.data + item.pos, reg->value, static_cast<std::size_t>(w));
            }
        });
        if (!queued) return -1;
    }
    return 0;
}

// ---- on-demand operations --------------------------------------------------

Recipe::ItemList IdRecipe::nrtDataRead(int& id) {
    std::lock_guard<std::mutex> lock(recipeLock());
    OneBuffer frame;
    // At most one ring's worth of frames per call, so a stream of unknown
    // ids cannot keep the caller here.
    for (int taken = 0; taken < IdRecipeBuffer::kRingCells && m_buffer.get_in(&frame); ++taken) {
        const auto it = m_in.find(frame.id);
        if (it == m_in.end()) continue;
        ItemList items = it->second.items;
        const int len = heldBytes(frame);
        for (Item& item : items) {
            OneData& d = item.second;
            const int w = typeWidth(d.type);
            if (w == 0 || !within(d.pos, w, len)) continue;
            std::memcpy(d.value, frame.data + d.pos, static_cast<std::size_t>(w));
        }
        id = frame.id;
        return items;
    }
    id = -1;
    return {};
}

int IdRecipe::nrtDataWrite(const ItemList& items, const int& id) {
    std::lock_guard<std::mutex> lock(recipeLock());
    const auto it = m_out.find(id);
    if (it == m_out.end()) return -1;
    OneBuffer frame;
    frame.id = id;
    frame.len = it->second.len;
    for (const Item& item : items) {
        const OneData& d = item.second;
        const int w = typeWidth(d.type);
        if (w == 0) continue;
        // Items come from callers: one outside the frame would write past it.
        if (!within(d.pos, w, frame.len)) return -1;
        std::memcpy(frame.data + d.pos, d.value, static_cast<std::size_t>(w));
    }
    return m_buffer.writeRawData(frame);
}

std::optional<RawCanFrame> IdRecipe::readRawData() {
    std::lock_guard<std::mutex> lock(recipeLock());
    if (isReal()) return std::nullopt;
    return m_buffer.readRawData();
}

std::optional<RawCanFrame> IdRecipe::readRawDataById(const int& id) {
    std::lock_guard<std::mutex> lock(recipeLock());
    if (isReal()) return std::nullopt;
    return m_buffer.readRawDataById(id);
}

int IdRecipe::writeRawData(const OneBuffer& frame) {
    std::lock_guard<std::mutex> lock(recipeLock());
    if (isReal() || frame.len < 0 || frame.len > kMaxFrameBytes) return -1;
    return m_buffer.writeRawData(frame);
}

int IdRecipe::calculateLen(const ItemList& items) {
    int len = 0;
    for (const Item& item : items) len += typeWidth(item.second.type);
    return len;
}

IdRecipe::FrameTable IdRecipe::tableOf(const FrameMap& frames) {
    FrameTable table;
    for (const auto& entry : frames) table.emplace(entry.first, entry.second.items);
    return table;
}

IdRecipe::FrameTable IdRecipe::getInTable() {
    std::lock_guard<std::mutex> lock(recipeLock());
    return tableOf(m_in);
}

IdRecipe::FrameTable IdRecipe::getOutTable() {
    std::lock_guard<std::mutex> lock(recipeLock());
    return tableOf(m_out);
}

}  // namespace rc::control
