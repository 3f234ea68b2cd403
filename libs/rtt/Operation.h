#pragma once
// Operations: functions a component offers by name in its services, and
// callers that other components bind to them. A ClientThread operation runs
// on the caller's thread; an OwnThread operation runs on the thread of the
// component that offers it. Sending an OwnThread operation queues it and
// returns at once with a handle for polling its completion; neither the send
// nor the poll blocks or allocates (each operation has a fixed pool of call
// records).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtt/ExecutionEngine.h"

namespace RTT {

enum ExecutionThread { OwnThread, ClientThread };
enum SendStatus { SendFailure = -1, SendNotReady = 0, SendSuccess = 1 };

class Service;

namespace base {

class OperationBase {
public:
    OperationBase(std::string name, ExecutionThread et, ExecutionEngine* owner)
        : name_(std::move(name)), et_(et), owner_(owner) {}
    virtual ~OperationBase() = default;
    const std::string& getName() const { return name_; }
    const std::string& getDescription() const { return doc_; }
    ExecutionThread getExecutionThread() const { return et_; }
    ExecutionEngine* getOwner() const { return owner_; }
    OperationBase& doc(const std::string& text) {
        doc_ = text;
        return *this;
    }

private:
    std::string name_;
    std::string doc_;
    ExecutionThread et_;
    ExecutionEngine* owner_;
};

// Type-independent side of a caller, so that a service requester can bind
// callers of any signature by name.
class OperationCallerBaseInvoker {
public:
    virtual ~OperationCallerBaseInvoker() = default;
    virtual const std::string& getName() const = 0;
    virtual bool setImplementation(OperationBase* op) = 0;
    virtual bool ready() const = 0;
    virtual void disconnect() = 0;
};

}  // namespace base

namespace internal {

enum SlotState : int { SlotFree = 0, SlotQueued, SlotDone, SlotFailed };

template <class R>
struct ResultHolder {
    std::optional<R> value;
    template <class F>
    void invoke(F&& f) { value.emplace(f()); }
    void reset() { value.reset(); }
};
template <>
struct ResultHolder<void> {
    template <class F>
    void invoke(F&& f) { f(); }
    void reset() {}
};

// One pending call of an OwnThread operation. References: one for the
// queue while the call is pending, one per handle; the record returns to
// the pool when the last reference goes.
template <class R, class... Args>
struct CallRecord final : base::DisposableInterface {
    std::function<R(Args...)>* fn = nullptr;
    std::atomic<int> state{SlotFree};
    std::atomic<int> refs{0};
    std::atomic<bool> waiter{false};
    std::optional<std::tuple<std::decay_t<Args>...>> args;
    ResultHolder<R> result;
    std::mutex m;
    std::condition_variable cv;

    void release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            args.reset();
            result.reset();
            state.store(SlotFree, std::memory_order_release);
        }
    }
    void finish(int end) {
        // Sequentially consistent with the waiter flag, so that a waiting
        // collect either sees the end or is notified.
        state.store(end);
        if (waiter.load()) {
            std::lock_guard<std::mutex> lock(m);
            cv.notify_all();
        }
    }
    void executeAndDispose() override {
        int end = SlotDone;
        try {
            result.invoke([this] { return std::apply(*fn, *args); });
        } catch (...) {
            end = SlotFailed;
        }
        finish(end);
        release();
    }
    void dispose() override {
        finish(SlotFailed);
        release();
    }
};

}  // namespace internal

template <class Signature>
class SendHandle;

template <class R, class... Args>
class SendHandle<R(Args...)> {
    using Record = internal::CallRecord<R, Args...>;

public:
    SendHandle() = default;
    explicit SendHandle(Record* r) : rec_(r) {}  // takes one reference
    SendHandle(const SendHandle& o) : rec_(o.rec_) {
        if (rec_) rec_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SendHandle(SendHandle&& o) noexcept : rec_(o.rec_) { o.rec_ = nullptr; }
    SendHandle& operator=(SendHandle o) noexcept {
        std::swap(rec_, o.rec_);
        return *this;
    }
    ~SendHandle() {
        if (rec_) rec_->release();
    }

    // Empty handle: the send failed or nothing was sent.
    explicit operator bool() const { return rec_ != nullptr; }

    SendStatus collectIfDone() const {
        if (!rec_) return SendFailure;
        const int s = rec_->state.load(std::memory_order_acquire);
        if (s == internal::SlotDone) return SendSuccess;
        if (s == internal::SlotFailed) return SendFailure;
        return SendNotReady;
    }
    // Waits until the call has run.
    SendStatus collect() const {
        if (!rec_) return SendFailure;
        rec_->waiter.store(true);
        std::unique_lock<std::mutex> lock(rec_->m);
        rec_->cv.wait(lock, [this] { return rec_->state.load() != internal::SlotQueued; });
        return collectIfDone();
    }
    // The result of a finished non-void call.
    template <class T = R>
    std::enable_if_t<!std::is_void<T>::value, T> ret() const {
        return (rec_ && rec_->result.value) ? *rec_->result.value : T{};
    }

private:
    Record* rec_ = nullptr;
};

template <class Signature>
class Operation;

template <class R, class... Args>
class Operation<R(Args...)> : public base::OperationBase {
    using Record = internal::CallRecord<R, Args...>;

public:
    static constexpr std::size_t kPoolSize = 8;

    Operation(const std::string& name, std::function<R(Args...)> fn, ExecutionThread et,
              ExecutionEngine* owner)
        : base::OperationBase(name, et, owner), fn_(std::move(fn)) {
        for (auto& r : pool_) r.fn = &fn_;
    }

    R call(Args... args) {
        if (getExecutionThread() == ClientThread || !getOwner() || getOwner()->isSelf()) {
            return fn_(std::forward<Args>(args)...);
        }
        SendHandle<R(Args...)> h = send(std::forward<Args>(args)...);
        h.collect();
        if constexpr (!std::is_void<R>::value) return h.ret();
    }

    SendHandle<R(Args...)> send(Args... args) {
        if (getExecutionThread() == ClientThread || !getOwner()) {
            Record* r = claim();
            if (!r) return {};
            r->args.emplace(std::forward<Args>(args)...);
            r->refs.store(2, std::memory_order_relaxed);
            r->executeAndDispose();
            return SendHandle<R(Args...)>(r);
        }
        Record* r = claim();
        if (!r) return {};
        r->args.emplace(std::forward<Args>(args)...);
        r->refs.store(2, std::memory_order_release);  // queue + handle
        if (!getOwner()->process(r)) {
            r->dispose();  // drops the queue's reference, marks failed
        }
        return SendHandle<R(Args...)>(r);
    }

private:
    Record* claim() {
        for (auto& r : pool_) {
            int expected = internal::SlotFree;
            if (r.state.compare_exchange_strong(expected, internal::SlotQueued,
                                                std::memory_order_acq_rel)) {
                r.waiter.store(false, std::memory_order_relaxed);
                return &r;
            }
        }
        return nullptr;
    }

    std::function<R(Args...)> fn_;
    Record pool_[kPoolSize];
};

// A caller of an operation of some peer; empty until bound.
template <class Signature>
class OperationCaller;

template <class R, class... Args>
class OperationCaller<R(Args...)> : public base::OperationCallerBaseInvoker {
public:
    explicit OperationCaller(const std::string& name = "") : name_(name) {}
    // Binds to an operation (of the same signature); an operation of
    // another signature leaves the caller unbound.
    OperationCaller& operator=(base::OperationBase* op) {
        setImplementation(op);
        return *this;
    }

    const std::string& getName() const override { return name_; }
    bool setImplementation(base::OperationBase* op) override {
        op_ = dynamic_cast<Operation<R(Args...)>*>(op);
        return op_ != nullptr;
    }
    bool ready() const override { return op_ != nullptr; }
    void disconnect() override { op_ = nullptr; }

    // An unbound caller does nothing and returns a default value.
    R call(Args... args) {
        if (!op_) {
            if constexpr (std::is_void<R>::value) return;
            else return R{};
        }
        return op_->call(std::forward<Args>(args)...);
    }
    R operator()(Args... args) { return call(std::forward<Args>(args)...); }
    // An unbound caller gives an empty handle (SendFailure).
    SendHandle<R(Args...)> send(Args... args) {
        if (!op_) return {};
        return op_->send(std::forward<Args>(args)...);
    }

private:
    std::string name_;
    Operation<R(Args...)>* op_ = nullptr;
};

namespace internal {
template <class F>
struct MemberSignature;
template <class R, class C, class... A>
struct MemberSignature<R (C::*)(A...)> {
    using type = R(A...);
};
template <class R, class C, class... A>
struct MemberSignature<R (C::*)(A...) const> {
    using type = R(A...);
};
}  // namespace internal

// A named set of operations a component provides; services nest.
class Service {
public:
    Service(const std::string& name, ExecutionEngine* owner) : name_(name), owner_(owner) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& getName() const { return name_; }

    // Adds a member function of obj as an operation. A name already used
    // is replaced.
    template <class Func, class Obj>
    base::OperationBase& addOperation(const std::string& name, Func func, Obj* obj,
                                      ExecutionThread et = ClientThread) {
        using Sig = typename internal::MemberSignature<Func>::type;
        return addOperationImpl<Sig>(name, bindMember<Sig>(func, obj), et);
    }
    // Adds a free callable with an explicit signature.
    template <class Sig>
    base::OperationBase& addOperation(const std::string& name, std::function<Sig> fn,
                                      ExecutionThread et = ClientThread) {
        return addOperationImpl<Sig>(name, std::move(fn), et);
    }

    base::OperationBase* getOperation(const std::string& name) const;
    bool hasOperation(const std::string& name) const { return getOperation(name) != nullptr; }
    std::vector<std::string> getOperationNames() const;

    // The sub-service of that name, created on first use.
    Service* provides(const std::string& name);
    Service* getService(const std::string& name) const;
    bool hasService(const std::string& name) const { return getService(name) != nullptr; }

private:
    template <class Sig, class Func, class Obj>
    static std::function<Sig> bindMember(Func func, Obj* obj) {
        return bindMemberImpl(func, obj, static_cast<Sig*>(nullptr));
    }
    template <class Func, class Obj, class R, class... A>
    static std::function<R(A...)> bindMemberImpl(Func func, Obj* obj, R (*)(A...)) {
        return [func, obj](A... a) -> R { return (obj->*func)(std::forward<A>(a)...); };
    }
    template <class Sig>
    base::OperationBase& addOperationImpl(const std::string& name, std::function<Sig> fn,
                                          ExecutionThread et) {
        auto op = std::make_unique<Operation<Sig>>(name, std::move(fn), et, owner_);
        base::OperationBase& ref = *op;
        std::lock_guard<std::mutex> lock(mutex_);
        operations_[name] = std::move(op);
        return ref;
    }

    std::string name_;
    ExecutionEngine* owner_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<base::OperationBase>> operations_;
    std::map<std::string, std::unique_ptr<Service>> services_;
};

// The callers a component needs from one service of a peer.
class ServiceRequester {
public:
    explicit ServiceRequester(const std::string& name) : name_(name) {}
    const std::string& getRequestName() const { return name_; }

    // The caller must outlive the requester (it is normally a member of
    // the same component).
    bool addOperationCaller(base::OperationCallerBaseInvoker& caller);
    // Binds every caller to the operation of its name in the service;
    // true only when all of them were found (and then all are bound;
    // otherwise none is).
    bool connectTo(Service* service);
    bool ready() const;
    void disconnect();

private:
    std::string name_;
    std::vector<base::OperationCallerBaseInvoker*> callers_;
};

}  // namespace RTT
