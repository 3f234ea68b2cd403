#pragma once
// Data ports. A data connection from an output port to an input port holds
// only the newest sample: the writer never waits for the reader, the reader
// always gets the latest value, and neither side locks or allocates (a
// three-slot buffer per connection). One thread writes an output port and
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

template <class T>
struct DataConnection {
    LatestValue<T> buffer;
    std::atomic<bool> alive{true};
};

}  // namespace internal

template <class T>
class InputPort;

template <class T>
class OutputPort : public base::PortInterface {
public:
    static constexpr std::size_t kMaxConnections = 8;

    explicit OutputPort(const std::string& name = "unnamed", bool keep_last_written_value = true)
        : base::PortInterface(name), keep_last_(keep_last_written_value) {
        if (keep_last_) last_ = std::make_unique<internal::LatestValue<T>>();
    }

    // Never blocks, never allocates.
    void write(const T& sample) {
        const std::size_t n = count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i) {
            internal::DataConnection<T>* c = conns_[i];
            if (c->alive.load(std::memory_order_acquire)) c->buffer.write(sample);
        }
        if (last_) last_->write(sample);
    }

    // The last written sample (read by one thread at a time); false when
    // nothing was written or the port does not keep it.
    bool getLastWrittenValue(T& sample) {
        if (!last_ || !last_->everWritten()) return false;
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
    friend class InputPort<T>;
    std::shared_ptr<internal::DataConnection<T>> addConnection() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = count_.load();
        if (n >= kMaxConnections) return nullptr;
        auto c = std::make_shared<internal::DataConnection<T>>();
        owned_.push_back(c);
        conns_[n] = c.get();
        count_.store(n + 1, std::memory_order_release);
        return c;
    }

    bool keep_last_;
    std::unique_ptr<internal::LatestValue<T>> last_;
    std::mutex last_read_mutex_;
    std::mutex mutex_;
    // Connections are never removed from the array (a dropped reader marks
    // its connection dead), so write can walk it without a lock.
    internal::DataConnection<T>* conns_[kMaxConnections] = {};
    std::atomic<std::size_t> count_{0};
    std::vector<std::shared_ptr<internal::DataConnection<T>>> owned_;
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
        return c->buffer.read(sample, copy_old_data);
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
