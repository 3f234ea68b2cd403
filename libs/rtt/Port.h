#pragma once
// Data ports. A data connection from an output port to an input port holds
// only the newest sample: the writer never waits for the reader, the reader
// always gets the latest value, and neither side locks or allocates (the
// port's slots, shared by its readers). One thread writes an output port and
// one thread reads an input port; connections are made outside the cycles.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTT {

enum FlowStatus { NoData = 0, OldData = 1, NewData = 2 };

struct ConnPolicy {
    static constexpr int DATA = 0;
    static constexpr int BUFFER = 1;
    int type = DATA;  // only DATA is supported: the newest sample wins
    int size = 0;
    static ConnPolicy data() { return ConnPolicy{}; }
};

namespace base {

class PortInterface {
public:
    explicit PortInterface(const std::string& name) : name_(name) {}
    virtual ~PortInterface() = default;
    PortInterface(const PortInterface&) = delete;
    PortInterface& operator=(const PortInterface&) = delete;

    const std::string& getName() const { return name_; }
    const std::string& getDescription() const { return doc_; }
    PortInterface& doc(const std::string& text) {
        doc_ = text;
        return *this;
    }
    // Connects this port with a port of the opposite direction and the same
    // sample type; false otherwise.
    virtual bool connectTo(PortInterface* other, ConnPolicy policy) = 0;
    bool connectTo(PortInterface* other) { return connectTo(other, ConnPolicy()); }
    virtual bool connected() const = 0;

private:
    std::string name_;
    std::string doc_;
};

}  // namespace base

namespace internal {

// Newest-value buffer for one writer thread and one reader thread.
template <class T>
class LatestValue {
    static constexpr unsigned kFresh = 4;

public:
    void write(const T& sample) {
        slots_[back_] = sample;
        const unsigned prev = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
        back_ = prev & 3u;
        written_.store(true, std::memory_order_release);
    }
    FlowStatus read(T& sample, bool copy_old) {
        if (middle_.load(std::memory_order_acquire) & kFresh) {
            const unsigned prev = middle_.exchange(front_, std::memory_order_acq_rel);
            front_ = prev & 3u;
            sample = slots_[front_];
            has_read_ = true;
            return NewData;
        }
        if (!has_read_) return NoData;
        if (copy_old) sample = slots_[front_];
        return OldData;
    }
    bool everWritten() const { return written_.load(std::memory_order_acquire); }

private:
    T slots_[3]{};
    std::atomic<unsigned> middle_{0};
    unsigned back_ = 1;   // writer's slot
    unsigned front_ = 2;  // reader's slot
    bool has_read_ = false;
    std::atomic<bool> written_{false};
};

// The samples of one output port, written once and shared by all its
// readers: the writer copies a sample into a free slot and hands each
// reader the slot's index, so a record is copied once per write however
// many readers (and the kept last value) the port has. Each reader holds
// at most two slots (its newest unread and the one it reads), so two slots
// per reader and one for the writer always leave the writer a free slot.
// The slots are added when a reader is added and live as long as the port
// or any of its connections.
template <class T>
struct SampleSlots {
    static constexpr unsigned kMax = 32;
    std::unique_ptr<T> slot[kMax];
    std::atomic<unsigned> count{0};
};

// One reader's view of a port's slots. `middle` is the index the writer
// last handed over (with kFresh until the reader takes it); `front` the
// slot the reader copies from, owned by the reader.
template <class T>
struct DataConnection {
    static constexpr unsigned kFresh = 0x100;
    static constexpr unsigned kIndex = 0xff;
    static constexpr unsigned kNone = kIndex;

    explicit DataConnection(std::shared_ptr<SampleSlots<T>> s) : slots(std::move(s)) {}

    FlowStatus read(T& sample, bool copy_old) {
        if (middle.load(std::memory_order_acquire) & kFresh) {
            front = middle.exchange(front, std::memory_order_acq_rel) & kIndex;
            sample = *slots->slot[front];
            has_read = true;
            return NewData;
        }
        if (!has_read) return NoData;
        if (copy_old) sample = *slots->slot[front];
        return OldData;
    }

    std::shared_ptr<SampleSlots<T>> slots;
    std::atomic<unsigned> middle{kNone};
    std::atomic<bool> alive{true};
    unsigned front = kNone;  // reader's slot
    bool has_read = false;
};

}  // namespace internal

template <class T>
class InputPort;

template <class T>
class OutputPort : public base::PortInterface {
public:
    static constexpr std::size_t kMaxConnections = 8;

    explicit OutputPort(const std::string& name = "unnamed", bool keep_last_written_value = true)
        : base::PortInterface(name), slots_(std::make_shared<internal::SampleSlots<T>>()) {
        addSlots(1);
        if (keep_last_written_value) {
            addSlots(2);
            last_ = std::make_unique<internal::DataConnection<T>>(slots_);
        }
    }

    // Never blocks, never allocates; the sample is copied once.
    void write(const T& sample) {
        const std::size_t n = count_.load(std::memory_order_acquire);
        if (n == 0 && !last_) return;
        const unsigned s = freeSlot();
        *slots_->slot[s] = sample;
        for (std::size_t i = 0; i < n; ++i) {
            internal::DataConnection<T>* c = conns_[i];
            if (c->alive.load(std::memory_order_acquire)) handOver(*c, s);
        }
        if (last_) handOver(*last_, s);
    }

    // The last written sample (read by one thread at a time); false when
    // nothing was written or the port does not keep it.
    bool getLastWrittenValue(T& sample) {
        if (!last_) return false;
        std::lock_guard<std::mutex> lock(last_read_mutex_);
        return last_->read(sample, true) != NoData;
    }

    using base::PortInterface::connectTo;
    bool connectTo(base::PortInterface* other, ConnPolicy policy) override {
        auto* in = dynamic_cast<InputPort<T>*>(other);
        return in && in->connectFrom(this, policy);
    }
    bool connected() const override { return count_.load() > 0; }

private:
    using Conn = internal::DataConnection<T>;
    friend class InputPort<T>;
    std::shared_ptr<Conn> addConnection() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = count_.load();
        if (n >= kMaxConnections) return nullptr;
        addSlots(2);
        auto c = std::make_shared<Conn>(slots_);
        owned_.push_back(c);
        conns_[n] = c.get();
        count_.store(n + 1, std::memory_order_release);
        return c;
    }

    // Before the reader that needs them is published, so the writer sees
    // them first.
    void addSlots(unsigned k) {
        const unsigned have = slots_->count.load(std::memory_order_relaxed);
        for (unsigned i = have; i < have + k; ++i) slots_->slot[i] = std::make_unique<T>();
        slots_->count.store(have + k, std::memory_order_release);
    }

    // The lowest slot no reader holds: the writer keeps reusing the same
    // few slots, which stay in its caches.
    unsigned freeSlot() const {
        const unsigned n = slots_->count.load(std::memory_order_acquire);
        unsigned s = 0;
        while (s + 1 < n && held_[s] != 0) ++s;
        return s;
    }

    // The writer alone counts how many reader places (newest unread, being
    // read) hold each slot: a reader's take only swaps its places.
    void handOver(Conn& c, unsigned s) {
        ++held_[s];
        const unsigned prev = c.middle.exchange(s | Conn::kFresh, std::memory_order_acq_rel) & Conn::kIndex;
        if (prev != Conn::kNone) --held_[prev];
    }

    static_assert(1 + 2 * (kMaxConnections + 1) <= internal::SampleSlots<T>::kMax, "slots for every reader");
    std::shared_ptr<internal::SampleSlots<T>> slots_;
    unsigned held_[internal::SampleSlots<T>::kMax] = {};
    std::unique_ptr<Conn> last_;
    std::mutex last_read_mutex_;
    std::mutex mutex_;
    // Connections are never removed from the array (a dropped reader marks
    // its connection dead and keeps its slots), so write can walk it
    // without a lock.
    Conn* conns_[kMaxConnections] = {};
    std::atomic<std::size_t> count_{0};
    std::vector<std::shared_ptr<Conn>> owned_;
};

template <class T>
class InputPort : public base::PortInterface {
public:
    explicit InputPort(const std::string& name = "unnamed") : base::PortInterface(name) {}
    ~InputPort() override { disconnect(); }

    // NewData: a sample written since the last read; OldData: no new
    // sample, the previous one is copied again (when copy_old_data);
    // NoData: never connected or nothing written yet.
    FlowStatus read(T& sample, bool copy_old_data = true) {
        internal::DataConnection<T>* c = conn_raw_.load(std::memory_order_acquire);
        if (!c) return NoData;
        return c->read(sample, copy_old_data);
    }

    using base::PortInterface::connectTo;
    bool connectTo(base::PortInterface* other, ConnPolicy policy) override {
        auto* out = dynamic_cast<OutputPort<T>*>(other);
        return out && connectFrom(out, policy);
    }
    bool connected() const override { return conn_raw_.load() != nullptr; }

    void disconnect() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (conn_) conn_->alive.store(false, std::memory_order_release);
        conn_raw_.store(nullptr, std::memory_order_release);
        conn_.reset();
    }

private:
    friend class OutputPort<T>;
    bool connectFrom(OutputPort<T>* out, ConnPolicy policy) {
        if (policy.type != ConnPolicy::DATA) return false;
        auto c = out->addConnection();
        if (!c) return false;
        disconnect();  // an input port listens to one output at a time
        std::lock_guard<std::mutex> lock(mutex_);
        conn_ = std::move(c);
        conn_raw_.store(conn_.get(), std::memory_order_release);
        return true;
    }

    std::mutex mutex_;
    std::shared_ptr<internal::DataConnection<T>> conn_;
    std::atomic<internal::DataConnection<T>*> conn_raw_{nullptr};
};

// The ports a component offers by name.
class DataFlowInterface {
public:
    base::PortInterface& addPort(base::PortInterface& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        ports_[port.getName()] = &port;
        return port;
    }
    base::PortInterface& addPort(const std::string& name, base::PortInterface& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        ports_[name] = &port;
        return port;
    }
    base::PortInterface* getPort(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = ports_.find(name);
        return it == ports_.end() ? nullptr : it->second;
    }
    std::vector<std::string> getPortNames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> names;
        for (const auto& kv : ports_) names.push_back(kv.first);
        return names;
    }
    void removePort(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        ports_.erase(name);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, base::PortInterface*> ports_;
};

}  // namespace RTT
