#pragma once
// The recipe of the EtherNet/IP adapter's recipe mode: named values of the
// system register block mapped to byte offsets of the consumed assembly
// (input: head, entries in table order, tail) and of the produced one
// (output: head_out, entries, tail_out; head_out and tail_out default to
// head and tail).
//
// Byte order: with the byte-order setting non-zero, unsigned 16-bit entries
// (type 2) and floats (type 6) are byte-swapped; every other type travels
// least significant byte first whatever the setting. Scanner programs are
// written against exactly this layout.
//
// Acceptable (what the adapter and the recipe change require): a real-time
// recipe, input and output sizes of at most 1024 bytes and head and tail
// lists of at most 10 bytes each. A longer list is kept cut to 10 bytes so
// that the sizes read stay those of the file.
//
// Ownership and threading: the adapter owns its recipe and uses it from its
// own thread only (readRawData, writeRawData, takeOutputFrame, update);
// setEndian may come from any thread (atomic). The tables are fixed once
// the document is read. readRawData and writeRawData allocate nothing.
#include <atomic>
#include <cstdint>

#include "control/channels/remote/recipe/FlowRecipeBuffer.h"
#include "control/channels/remote/recipe/Recipe.h"

namespace rc::control {

class EIPRecipe : public Recipe {
public:
    static constexpr int kMarkerCapacity = 10;
    static constexpr int kMaxSize = 1024;

    explicit EIPRecipe(int frameLength);
    ~EIPRecipe() override;

    // Writes nothing: recipes only read documents.
    void toDom(rapidjson::Document& doc) override;
    // Reads the recipe form; a document of the wrong kinds (not an object,
    // arrays of non-numbers, entries without a text name or of 64 bytes or
    // more) raises RCRunException and leaves the recipe empty.
    void fromDom(rapidjson::Document& doc) override;
    bool checkValid() override { return true; }
    bool acceptable() const;

    int getInputSize() const { return m_input_size; }
    int getOutputSize() const { return m_output_size; }
    void setEndian(int code) { m_endian.store(code, std::memory_order_relaxed); }
    int endian() const { return m_endian.load(std::memory_order_relaxed); }
    void setFrameLen(const int& n) { m_buffer.setFrameLen(n); }
    ItemList getInTable() const { return m_in_table; }
    ItemList getOutTable() const { return m_out_table; }

    // Stores the input entries of a consumed frame in their named values and
    // marks them updated: 0, or -1 when data is null or length is below the
    // input size.
    int readRawData(const std::uint8_t* data, int length);
    // Builds the next output frame from the named values: 0, or -1 when
    // head_out and tail_out leave no room.
    int writeRawData();
    // The frame writeRawData built, once: true and `size` bytes copied, or
    // false when none is waiting (or size differs from the output size).
    bool takeOutputFrame(std::uint8_t* out, int size);

    void push(const OneBuffer& buf) override { m_buffer.push(buf); }
    bool get(OneBuffer* buf) override { return m_buffer.get(buf); }
    // cyclic true: hands the updated named values to the robot and
    // refreshes them from it; false: nothing.
    void update(bool cyclic) override;

private:
    struct Marker {
        std::uint8_t bytes[kMarkerCapacity] = {};
        int len = 0;
        bool fits = true;
    };

    Marker m_head, m_tail, m_head_out, m_tail_out;
    ItemList m_in_table, m_out_table;
    int m_input_size = 0;
    int m_output_size = 0;
    std::atomic<int> m_endian{0};
    FlowRecipeBuffer m_buffer;
    std::uint8_t m_out_frame[kMaxSize] = {};
    bool m_out_ready = false;
};

}  // namespace rc::control
