#pragma once
// The recipe of every transport whose peer speaks a plain byte stream: the
// script TCP servers and client sockets, the RS485 port and the UDP ports.
//
// A frame is: head bytes, the items packed in document order, tail bytes.
// Cyclic mode ("real" true): every 4 ms the interface cycle cuts one complete
// frame out of the received stream into the input registers, runs the
// register hooks and sends one frame built from the output registers.
// On-demand mode: scripts, tasks and RPC methods read items or raw bytes from
// the stream and write items or raw bytes when they are called.
//
// Ownership and threading: owned by its FlowTransport. push/get are
// lock-free (I/O threads). The cyclic exchange runs on the interface cycle
// without a lock and allocates nothing: every on-demand operation refuses in
// cyclic mode, so nobody else touches the stream then, and the tables are
// fixed once the document is read. In on-demand mode all readers and writers
// take the stream lock; the cycle's refill only tries it and, when a reader
// holds it, leaves the frames queued for the next cycle. Register pointers of the items
// are resolved when the document is read, not looked up every cycle.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "control/channels/remote/recipe/FlowRecipeBuffer.h"
#include "control/channels/remote/recipe/Recipe.h"

namespace rc::control {

class FlowRecipe : public Recipe {
public:
    static constexpr int kMarkerCapacity = 10;   // head / tail bytes
    static constexpr int kOutFrameCapacity = 256;

    explicit FlowRecipe(int frameLength);
    ~FlowRecipe() override;

    // Writes nothing: recipes only read documents.
    void toDom(rapidjson::Document& doc) override;
    // Reads a byte-stream recipe document into this freshly constructed
    // recipe. A document that breaks the form (wrong kinds, more than 10
    // marker bytes, names of 64 bytes or more, an in frame over 4096 bytes,
    // an out frame over 256 bytes) is refused whole: RCRunException, and the
    // recipe stays empty and on-demand.
    void fromDom(rapidjson::Document& doc) override;
    bool checkValid() override { return true; }

    void push(const OneBuffer& buf) override;
    bool get(OneBuffer* buf) override;
    void update(bool cyclic) override;

    // Cyclic decoding of one frame into the input registers: 0, or -1 when
    // no complete frame was found or the in frame has no room for items.
    int rtDataRead();
    // Cyclic encoding of the output registers into one queued frame: 0, or
    // -1 when the out frame has no room for items.
    int rtDataWrite();

    // Locked. The next complete frame decoded into a copy of the input
    // table; empty in cyclic mode, with no in frame or no complete frame
    // (then the bytes that cannot begin a frame are discarded, and the start
    // of a frame still arriving is kept).
    ItemList nrtDataRead();
    // Locked. Encodes the given items (same count and names as the output
    // table) as one out frame and queues it: 0, or -1.
    int nrtDataWrite(ItemList& items);

    // Locked; nothing in cyclic mode. The three raw read forms: n bytes from
    // the front; at most n bytes after the first head; the bytes between the
    // first head and the next tail. Nothing leaves the stream and got as
    // they were, except where the n-byte form sets got = 0.
    std::optional<std::vector<std::uint8_t>> readRawData(const int& n, int& got,
                                                         const bool& partial);
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head,
                                                         const int& headLen, const int& n,
                                                         int& got);
    std::optional<std::vector<std::uint8_t>> readRawData(const std::uint8_t* head,
                                                         const int& headLen,
                                                         const std::uint8_t* tail,
                                                         const int& tailLen, int& got);
    // Locked. The buffer's writeRawData; -1 in cyclic mode.
    int writeRawData(const std::uint8_t* bytes, int n);

    // Locked copies of the tables.
    ItemList getInTable();
    ItemList getOutTable();

    // No lock. The buffer's setFrameLen.
    int setFrameLen(const int& n);

    // No lock, nothing copied or removed. Where the next recipe frame,
    // head-and-length block or head-and-tail block lies: a pointer to the
    // bytes a read would return (the frame itself for the first form), with
    // got = their number and used = the bytes reading them would remove; or
    // null, got and used unchanged.
    const std::uint8_t* extractUsedData(int& got, int& used);
    const std::uint8_t* extractUsedData(const std::uint8_t* head, const int& headLen,
                                        const int& n, int& got, int& used);
    const std::uint8_t* extractUsedData(const std::uint8_t* head, const int& headLen,
                                        const std::uint8_t* tail, const int& tailLen,
                                        int& got, int& used);

    int inFrameLen() const { return m_in_frame_len; }
    int outFrameLen() const { return m_out_frame_len; }
    int headLen() const { return m_head_len; }
    int tailLen() const { return m_tail_len; }
    int headOutLen() const { return m_head_out_len; }
    int tailOutLen() const { return m_tail_out_len; }
    const std::uint8_t* head() const { return m_head; }
    const std::uint8_t* tail() const { return m_tail; }
    const std::uint8_t* headOut() const { return m_head_out; }
    const std::uint8_t* tailOut() const { return m_tail_out; }
    FlowRecipeBuffer& buffer() { return m_buffer; }

protected:
    void registersChanged() override;

private:
    // Position of the first complete recipe frame in the stream, or -1.
    int findFrame() const;
    // First position >= from where pat matches within the held bytes; -1
    // when it is not found or would run past them. An empty pattern matches
    // at from.
    int findPattern(const std::uint8_t* pat, int len, int from) const;
    struct HeadTail {
        int body;  // first byte after the head
        int got;   // body bytes
        int used;  // bytes a read removes
    };
    bool locateHeadLen(const std::uint8_t* head, int headLen, int n, HeadTail& out) const;
    bool locateHeadTail(const std::uint8_t* head, int headLen, const std::uint8_t* tail,
                        int tailLen, HeadTail& out) const;
    void resolveRegisters();
    void decodeInto(const std::uint8_t* frame, ItemList& table);

    std::mutex m_stream_mutex;
    FlowRecipeBuffer m_buffer;
    ItemList m_in_table;
    ItemList m_out_table;
    // Register of each item through the input / output index, or null.
    std::vector<OneData*> m_in_regs;
    std::vector<OneData*> m_out_regs;
    std::uint8_t m_head[kMarkerCapacity] = {};
    std::uint8_t m_tail[kMarkerCapacity] = {};
    std::uint8_t m_head_out[kMarkerCapacity] = {};
    std::uint8_t m_tail_out[kMarkerCapacity] = {};
    int m_head_len = 0;
    int m_tail_len = 0;
    int m_head_out_len = 0;
    int m_tail_out_len = 0;
    int m_in_frame_len = 0;
    int m_out_frame_len = 0;
    std::uint8_t m_out_area[kOutFrameCapacity] = {};  // cyclic encoding only
};

// Diagnostic: each of the n bytes as a blank and its decimal value, then
// " end" and a line break, on standard output; nothing for n <= 0.
void printChar(const std::uint8_t* bytes, int n);

}  // namespace rc::control
