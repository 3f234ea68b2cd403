#pragma once
// The recipe of the CAN port. A CAN frame is identified by its CAN id and
// carries at most 8 payload bytes; the recipe says, for every frame id, which
// named registers are packed into the frame and with which type. The items of
// one id are packed in document order from byte 0 without gaps, and the
// frame's length (its DLC) is the sum of their widths.
//
// Frames travel through two lock-free rings of 256 frames each: the bus cycle
// pushes every received frame into the input ring and takes at most one frame
// per cycle from the output ring. Cyclic mode ("real" true): every 4 ms the
// interface cycle decodes one received frame into the input registers, runs
// the register hooks and, once the bus cycle has taken the previous batch,
// encodes one frame per output id from the output registers. On-demand mode:
// scripts, RPC methods and tasks read and write frames when they are called.
//
// Documents that break the form (wrong kinds, names of 64 bytes or more, a
// frame id whose items need more than 8 bytes) are refused whole when read,
// so a loaded recipe never holds a damaged table or a frame the port cannot
// carry.
//
// Ownership and threading: owned by its IdTransport. push/get are lock-free
// (bus cycle thread). The cyclic exchange runs on the interface cycle without
// a lock and allocates nothing: the frame tables are fixed once the document
// is read and every item's register is resolved then. The on-demand
// operations and the table copies serialise on the recipe lock; the input
// ring is shared, so a frame goes to whichever reader takes it first.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "control/base/mpmc_bounded_queue.h"
#include "control/channels/remote/recipe/Recipe.h"

namespace rc::control {

// A received CAN frame as the raw reads hand it out: the first 8 payload
// bytes (zero past the frame's length) and the frame's length.
struct RawCanFrame {
    static constexpr int kPayload = 8;
    std::int32_t id = 0;
    std::uint8_t data[kPayload] = {};
    std::int32_t len = 0;
};

// The two frame rings of a CAN recipe. Every operation is lock-free and
// allocates nothing; a full ring refuses a new frame, an empty one yields
// nothing.
class IdRecipeBuffer {
public:
    static constexpr int kRingCells = 256;

    IdRecipeBuffer();
    IdRecipeBuffer(const IdRecipeBuffer&) = delete;
    IdRecipeBuffer& operator=(const IdRecipeBuffer&) = delete;

    // Into the input ring; dropped when the ring is full.
    void push(const Recipe::OneBuffer& frame);
    // Out of the input ring: true and *frame filled, or false.
    bool get_in(Recipe::OneBuffer* frame);
    bool is_empty() const { return m_in.is_empty(); }
    // The next received frame, or nothing.
    std::optional<RawCanFrame> readRawData();
    // Empties the input ring (at most the frames one ring holds, so a call
    // always ends); the last frame taken with that id, or nothing.
    std::optional<RawCanFrame> readRawDataById(const int& id);
    // Into the output ring: 0, or -1 when the ring is full.
    int writeRawData(const Recipe::OneBuffer& frame);
    // Out of the output ring: true and *frame filled, or false.
    bool get(Recipe::OneBuffer* frame);
    bool out_empty() const { return m_out.is_empty(); }
    // Nothing to do: frames are whole when they arrive.
    void update() {}

    // In-place access for the cyclic exchange (no frame copied through the
    // stack): take(const OneBuffer&) reads the oldest received frame;
    // fill(OneBuffer&) writes the next frame to send.
    template <class Take>
    bool takeIn(Take&& take) {
        return m_in.dequeue_with([&take](Recipe::OneBuffer& cell) { take(static_cast<const Recipe::OneBuffer&>(cell)); });
    }
    template <class Fill>
    bool fillOut(Fill&& fill) {
        return m_out.enqueue_with(fill);
    }

    static RawCanFrame toRaw(const Recipe::OneBuffer& frame);

private:
    mpmc_bounded_queue<Recipe::OneBuffer> m_in;
    mpmc_bounded_queue<Recipe::OneBuffer> m_out;
};

class IdRecipe : public Recipe {
public:
    // Payload capacity of one CAN frame.
    static constexpr int kMaxFrameBytes = RawCanFrame::kPayload;

    // Frame id -> the frame's items in byte order.
    using FrameTable = std::map<std::int32_t, ItemList>;

    IdRecipe();
    ~IdRecipe() override;

    // Writes nothing: a CAN recipe is never written back.
    void toDom(rapidjson::Document& doc) override;
    // Reads a CAN recipe document into this freshly constructed recipe. A
    // document that breaks the form is refused whole: RCRunException after
    // raising the file parse error, and the recipe stays empty.
    void fromDom(rapidjson::Document& doc) override;
    bool checkValid() override { return true; }

    // Bus cycle side, lock-free.
    void push(const OneBuffer& buf) override;
    bool get(OneBuffer* buf) override;
    // The cyclic exchange when cyclic is true and "real" is set; else nothing.
    void update(bool cyclic) override;

    // Cyclic decoding of one received frame into the input registers: 0.
    int rtDataRead();
    // Cyclic encoding of one frame per output id: 0, or -1 when the output
    // ring still held frames (nothing made) or ran full on the way.
    int rtDataWrite();

    // Locked. The next received frame of a known id decoded into a copy of
    // its items, id set to the frame's id; frames of unknown ids are dropped
    // on the way. An empty list and id = -1 when the ring runs empty (or
    // after a ring's worth of unknown frames, so a call always ends).
    ItemList nrtDataRead(int& id);
    // Locked. Sends the given items (normally from getOutTable) as frame id:
    // 0; -1 when id is not an output frame, an item does not lie within the
    // frame, or the output ring is full.
    int nrtDataWrite(const ItemList& items, const int& id);
    // Locked; nothing in cyclic mode or when no frame is waiting.
    std::optional<RawCanFrame> readRawData();
    // Locked; empties the input ring and returns the last frame with that
    // id; nothing in cyclic mode or when none had it.
    std::optional<RawCanFrame> readRawDataById(const int& id);
    // Locked. Queues the frame: 0; -1 in cyclic mode, for a length outside
    // 0 to 8, or when the output ring is full.
    int writeRawData(const OneBuffer& frame);

    // Sum of the widths of the items.
    static int calculateLen(const ItemList& items);

    // Locked copies of the frame tables.
    FrameTable getInTable();
    FrameTable getOutTable();

    IdRecipeBuffer& buffer() { return m_buffer; }

protected:
    void registersChanged() override;

private:
    // One frame id's items, their registers (null where the index has no
    // such name) and the frame length.
    struct Frame {
        ItemList items;
        std::vector<OneData*> regs;
        int len = 0;
    };
    using FrameMap = std::map<std::int32_t, Frame>;

    void resolveRegisters();
    static FrameTable tableOf(const FrameMap& frames);

    IdRecipeBuffer m_buffer;
    FrameMap m_in;
    FrameMap m_out;
};

}  // namespace rc::control
