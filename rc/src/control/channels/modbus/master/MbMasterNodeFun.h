#pragma once
// One Modbus master device: a display name, the kit's master that talks to
// the device, and the device's named signals, each one data item (discrete
// input, coil, input register or holding register) at a unit and a
// zero-based data address. The device's polling thread reads every signal at
// its own frequency and sends the writes that callers leave in it; callers
// never talk to the device, they read the last value polled and store write
// requests. The TCP device (MbMasterNode) derives from this class and adds
// the loop; the RS485 device (MbMasterNodeRtu) reuses it and the reading
// and writing here.
//
// Ownership: held through shared pointers by its manager's list and by its
// polling thread, so a deleted device lives until its thread has ended; the
// protocol object goes with it (destroying it closes the connection). A
// signal is held through shared pointers by the list, the thread's copy and
// whoever looked it up.
//
// Threading: every operation holds the device's recursive mutex, except the
// network exchanges: a read or a write copies what it needs under the
// mutex, talks to the device without it and stores the result under it
// again, so a device that does not answer holds up nobody but its own
// thread (up to the kit's 1 s reply time-out per exchange). The flags and
// the signals' countdown, frequency and value are atomics: the polling
// thread reads them without the mutex.
//
// Values: a signal's value is 0 or 1 for a bit, -32768 to 32767 for a
// register, kNoValue (65536) while no valid value is known.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rc::control {

class MbusMasterFunctions;

class MbMasterNodeFun {
public:
    static constexpr std::int32_t kNoValue = 65536;
    static constexpr std::uint32_t kMaxWriteItems = 256;
    static constexpr std::int32_t kDefaultFrequence = 10;
    static constexpr std::int32_t kMinFrequence = 1;
    static constexpr std::int32_t kMaxFrequence = 100;
    // Polling passes before the first read of a new signal.
    static constexpr std::int32_t kInitialCountdown = 100;
    // A pending write goes to the signal's own unit address.
    static constexpr std::int32_t kOwnUnit = -1;
    // write(): nothing could be sent.
    static constexpr int kNothingSent = -1;

    enum SignalType : std::int32_t {
        kDiscreteInput = 0,  // read with function 2, never written
        kCoil = 1,           // read 1, written 5 (one) or 15 (several)
        kInputRegister = 2,  // read 4, never written
        kHoldingRegister = 3,  // read 3, written 6 (one) or 16 (several)
    };

    // One signal. Another type number is kept and stored, but never read or
    // written successfully.
    struct MasterSignal {
        std::int32_t operation = 0;  // 1 while a write request is pending
        std::int32_t slave = 0;      // unit address, as the kit takes it
        std::int32_t addr = 0;       // zero-based data address
        std::int32_t type = 0;       // SignalType
        std::atomic<std::int32_t> countdown{kInitialCountdown};  // passes left until the next read
        std::atomic<std::int32_t> value{kNoValue};
        std::int16_t write_value = 0;  // a single write
        std::atomic<std::int32_t> frequence{kDefaultFrequence};  // 1 to 100
        std::array<std::int32_t, kMaxWriteItems> coils{};       // a multiple-coil write
        std::array<std::int16_t, kMaxWriteItems> registers{};   // a multiple-register write
        std::int32_t count = 1;  // items of the pending write; 1 or less: write_value alone
        std::int32_t write_unit = kOwnUnit;  // the unit the pending write goes to
        // Counts the requests stored, so that one stored while the previous
        // one is being sent is not cleared with it.
        std::uint32_t request = 0;
    };
    using SignalPtr = std::shared_ptr<MasterSignal>;
    using SignalList = std::vector<std::pair<std::string, SignalPtr>>;

    // What a document or a status message shows of one signal.
    struct SignalView {
        std::string name;
        std::int32_t addr = 0;
        std::int32_t slave = 0;
        std::int32_t type = 0;
        std::int32_t frequence = kDefaultFrequence;
        std::int32_t value = kNoValue;
    };

    // Passes between two reads at `frequence` (1 to 100): 1000 / (10 x f).
    static std::int32_t reloadCount(std::int32_t frequence) { return 1000 / (10 * frequence); }

    MbMasterNodeFun() = default;
    virtual ~MbMasterNodeFun();
    MbMasterNodeFun(const MbMasterNodeFun&) = delete;
    MbMasterNodeFun& operator=(const MbMasterNodeFun&) = delete;

    std::string getName() const;
    void setName(const std::string& name);
    std::string getip() const;

    // A name already in this device: nothing.
    void add_signal(std::int32_t slave, std::int32_t addr, std::int32_t type, const std::string& name);
    void update_signal(std::int32_t slave, std::int32_t addr, std::int32_t type, const std::string& name);
    void delete_signal(const std::string& name);
    void delete_all();
    bool is_empty() const;
    SignalPtr find_signal_name(const std::string& name) const;
    SignalPtr find_signal_name_copy(const std::string& name) const;
    std::int32_t get_signal_status(const std::string& name) const;
    std::int32_t get_signal_type(const std::string& name) const;

    // Write requests; the last one wins. Several values: at most 256 kept;
    // one value is stored as a single write of it. `unit` 0 to 255 sends
    // the values to that unit instead of the signal's own.
    void set_write_flag(const std::string& name, std::int16_t value);
    void set_write_flag(const std::string& name, std::uint32_t n, const std::int16_t* states,
                        std::int32_t unit = kOwnUnit);
    void set_write_flag(const std::string& name, std::uint32_t n, const std::int32_t* values,
                        std::int32_t unit = kOwnUnit);
    void clear_operation_flag(const std::string& name);
    // A frequency outside 1 to 100 is ignored; else the countdown restarts
    // at the frequency's reload count.
    void set_signal_update_freqency(const std::string& name, std::int32_t frequence);

    SignalList getMasterSignal() const;
    // Every signal's name, place, frequency and value, taken under the mutex.
    std::vector<SignalView> signalViews() const;
    std::size_t signalCount() const;

    // The polling thread's reading and writing. update_signal_status reads
    // the named signal of the thread's copy once: the kit's result, or
    // kNoValue for a type that cannot be read. write sends the pending write
    // of the named signal of the live list: the kit's result, or
    // kNothingSent (deleted signal, no pending request, unwritable type);
    // `sent` gets the request number it sent. do_handle carries out the
    // pending operation: write.
    int update_signal_status(const std::string& name);
    int write(const std::string& name, std::uint32_t* sent = nullptr);
    int do_handle(const std::string& name, std::uint32_t* sent = nullptr);
    // Clears the request numbered `sent` unless a newer one was stored since.
    void clear_sent_request(const std::string& name, std::uint32_t sent);

    std::atomic<bool> quit{false};     // deleted: the thread ends at its next pass
    std::atomic<bool> enabled{true};   // polling wanted
    std::atomic<bool> polling{false};  // a polling thread runs (claimed by whoever starts it)
    // Writes the device refused or never answered since it was created.
    std::atomic<std::uint32_t> failedWrites{0};

    std::shared_ptr<MbusMasterFunctions> protocol;

    // The polling thread's own steps: the copy of the list refreshed at the
    // start of a pass and read during it, the names of its signals with a
    // pending write (list order), and every live signal marked unknown.
    void refreshCopy();
    SignalList copyList() const;
    std::vector<std::string> pendingWrites() const;
    void forgetValues();

protected:
    void setIp(const std::string& ip);

private:
    static SignalPtr findIn(const SignalList& list, const std::string& name);
    static void clearRequest(MasterSignal& s);

    mutable std::recursive_mutex mutex_;
    std::string name_;
    std::string ip_;
    SignalList signals_;
    SignalList signals_copy_;
};

}  // namespace rc::control
