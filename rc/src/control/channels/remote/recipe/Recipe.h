#pragma once
// Base of every recipe: the mapping from named values to the bytes of the
// frames a data transport exchanges with its peer.
//
// Besides its document state, the base holds what all recipes share: the
// process-wide system register block (301 typed registers through which a
// recipe in cyclic mode exchanges values with the robot), per recipe the two
// name indexes into that block (input names: what a received frame may
// write; output names: what a sent frame may read), the two process-wide
// hooks through which the 4 ms interface cycle applies received registers and
// refreshes the ones to be sent, and the "real" flag that selects cyclic mode.
//
// Ownership and threading: a recipe is owned by its transport. The register
// block and the hooks live for the whole process; the block is read and
// written without a lock, only from the 4 ms interface cycle thread. The
// name indexes are built in the constructor and not changed afterwards (the
// cyclic path reads them without a lock; register extra names only before a
// recipe runs cyclically). The hooks are installed once at start-up, before
// any transport runs its cyclic exchange; calling them allocates nothing.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Recipe : public SerializeInterface {
public:
    // Item type codes: the width and meaning of an item's bytes. Values travel
    // least significant byte first; floats as their IEEE bit patterns. Any
    // other code is accepted in a document: the item takes no bytes and is
    // never encoded or decoded.
    enum TypeCode : std::int32_t {
        kTypeUnset = -1,
        kTypeU8 = 0,
        kTypeI8 = 1,
        kTypeU16 = 2,
        kTypeI16 = 3,
        kTypeU32 = 4,
        kTypeI32 = 5,
        kTypeF32 = 6,
        kTypeF64 = 7,
    };
    // Width in bytes of a type code; 0 for codes outside 0 to 7.
    static int typeWidth(std::int32_t type);

    // A register or item name: at most 63 bytes and a terminating NUL.
    // Longer text is cut at 63 bytes (documents with longer names are refused
    // before they get here). Ordered byte-wise as NUL-terminated strings.
    struct Name {
        static constexpr int kCapacity = 64;
        char text[kCapacity];

        Name();
        Name(const char* s);  // NOLINT: names are written as text literals
        Name(const std::string& s);  // NOLINT

        const char* c_str() const { return text; }
        bool operator<(const Name& o) const;
        bool operator==(const Name& o) const;
        bool operator!=(const Name& o) const { return !(*this == o); }
    };

    // One typed value. `value` holds the value in the low-order bytes in the
    // width of its type, least significant byte first.
    struct OneData {
        std::int32_t type = kTypeUnset;
        std::int32_t pos = 0;         // byte position in the frame (items only)
        std::uint8_t updated = 0;     // 1 once a received frame wrote the value
        std::uint8_t value[8] = {};

        // Raw access to the value bytes as T (T of at most 8 bytes).
        template <class T>
        T load() const {
            static_assert(sizeof(T) <= sizeof(value), "value holds 8 bytes");
            T t;
            std::memcpy(&t, value, sizeof(T));
            return t;
        }
        template <class T>
        void store(T t) {
            static_assert(sizeof(T) <= sizeof(value), "value holds 8 bytes");
            std::memset(value, 0, sizeof(value));
            std::memcpy(value, &t, sizeof(T));
        }
        // The value read as a number of its type code; 0 for codes outside
        // 0 to 7.
        double number() const;
        // Stores x converted to the type code (integers truncated toward
        // zero and saturated to the type's range); nothing for other codes.
        void setNumber(double x);
    };

    // One frame as it passes between a transport's I/O thread and a recipe.
    struct OneBuffer {
        static constexpr int kCapacity = 512;
        std::int32_t id = -1;     // CAN identifier; -1 for byte-stream frames
        std::uint8_t data[kCapacity] = {};
        std::int32_t len = 0;     // valid bytes in data, 0 to 512
    };

    // A name with its value; recipe tables are ordered lists of items.
    using Item = std::pair<Name, OneData>;
    using ItemList = std::vector<Item>;

    // First entry of each register group of the system block, in block order.
    enum SystemSlot : int {
        kDigitalSignalStatus = 0,     // 10, u8, output
        kRobotState = 10,             // 32, f32, output
        kBitOutputReg = 42,           // 10, u8, output
        kWordOutputReg = 52,          // 32, u16, output
        kFloatOutputReg = 84,         // 32, f32, output
        kRobotInfoOut = 116,          // 16, f32, output
        kDigitalOutputCommand = 132,  // 3, u8, input
        kBitInputReg = 135,           // 10, u8, input
        kWordInputReg = 145,          // 32, u16, input
        kFloatInputReg = 177,         // 32, f32, input
        kRobotCommand = 209,          // 20, f32, input
        kForceEndIn = 229,            // 6, f32, input
        kForceBaseIn = 235,           // 6, f32, input
        kRobotInfoIn = 241,           // 16, f32, input
        kJointPosCmd = 257,           // 7, f32, input and output
        kJointVelCmd = 264,           // 7, f32, input and output
        kCartPosToolWobjCmd = 271,    // 6, f32, input and output
        kCartVelToolWobjCmd = 277,    // 6, f32, input and output
        kCartPosFlangeBaseCmd = 283,  // 6, f32, input and output
        kCartVelFlangeBaseCmd = 289,  // 6, f32, input and output
        kS2CSafetyState = 295,        // u32 (value range of 16 bits), in and out
        kS2CRobotState = 296,
        kS2CSyncMoveState = 297,
        kC2SSafetyState = 298,
        kC2SRobotState = 299,
        kC2SSyncMoveState = 300,
        kSystemDataCount = 301,
    };

    // The system register block: 301 registers in the fixed order above.
    // Construction sets every type to -1, every flag to 0 and values to zero;
    // every Recipe constructor then sets the types.
    struct SystemData {
        OneData data[kSystemDataCount];

        SystemData() = default;
        static constexpr int size() { return kSystemDataCount; }
        OneData& operator[](int i) { return data[i]; }
        const OneData& operator[](int i) const { return data[i]; }
        // The entry at i, or null when i is outside 0 to 300.
        OneData* entry(int i) { return (i >= 0 && i < kSystemDataCount) ? &data[i] : nullptr; }
    };

    using NameIndex = std::map<Name, OneData*>;
    using ReadCycleFun = std::function<void(SystemData&)>;
    using WriteCycleFun = std::function<void()>;

    static SystemData s_system_data;
    // Applies the input registers whose updated flag is set and clears the
    // flags; installed by the interface cycle. Empty until then.
    static ReadCycleFun s_system_read_cycle_fun;
    // Refreshes the output registers from the robot; empty until installed.
    static WriteCycleFun s_system_write_cycle_fun;

    Recipe();
    ~Recipe() override;

    bool isReal() const { return m_real.load(std::memory_order_acquire); }

    // index[name] := entry (a present name is re-pointed). False, changing
    // nothing, for a null or empty name, a name of 64 bytes or more, or a
    // null entry.
    bool registerSystemValIn(const char* name, OneData* entry);
    bool registerSystemValOut(const char* name, OneData* entry);

    // The register that a name reaches through this recipe's input / output
    // index, or null.
    OneData* findSystemValIn(const char* name) const;
    OneData* findSystemValOut(const char* name) const;
    const NameIndex& inputIndex() const { return m_input_index; }
    const NameIndex& outputIndex() const { return m_output_index; }

    // Compact JSON array of the register groups as shown to the user
    // interface: 13 objects with "name", "type", "len".
    static std::string getSystemRegisterTable();

    // Hook setters: an empty callable is ignored. Not synchronised with the
    // cycle: call once, before any transport runs cyclically.
    static void setRtSystemReadCycleFun(ReadCycleFun fun);
    static void setRtSystemWriteCycleFun(WriteCycleFun fun);
    // Run the hooks (the read hook on s_system_data); nothing when unset.
    static void rtSystemReadCycle();
    static void rtSystemWriteCycle();

    // Reads the recipe document and sets "real".
    void toDom(rapidjson::Document& doc) override = 0;
    void fromDom(rapidjson::Document& doc) override = 0;
    // Whether the loaded recipe may be used.
    virtual bool checkValid() = 0;
    // Accepts one received frame from the I/O side without blocking (a full
    // buffer drops it).
    virtual void push(const OneBuffer& buf) = 0;
    // The next frame to send: true and *buf filled, or false and *buf left
    // as it was.
    virtual bool get(OneBuffer* buf) = 0;
    // One exchange, called every 4 ms by the interface cycle; acts only when
    // cyclic equals the "real" flag.
    virtual void update(bool cyclic) = 0;

protected:
    void setReal(bool on) { m_real.store(on, std::memory_order_release); }
    // The lock derived recipes may use for their on-demand operations.
    std::mutex& recipeLock() { return m_recipe_mutex; }
    // Called after registerSystemValIn/Out changed an index, so that derived
    // recipes holding resolved register pointers can resolve them again.
    virtual void registersChanged() {}

private:
    std::mutex m_recipe_mutex;
    NameIndex m_input_index;
    NameIndex m_output_index;
    std::atomic<bool> m_real{false};
};

}  // namespace rc::control
