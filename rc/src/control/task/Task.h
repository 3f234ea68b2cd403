#pragma once
// Base of every command of the controller. Included by every task class, so it
// stays light: no JSON library, no logger.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "control/task/TaskKind.h"

namespace rc {
namespace control {

class BaseHandler;
class HdlWrap;  // the web server's answer address; tasks only hold it

// Request to a task that is running or queued. The base only stores it; the
// task's own code and the motion side act on it.
enum TaskStateCommand : int32_t {
    TSC_None = 0,
    TSC_Run = 1,
    TSC_Pause = 2,
    TSC_Resume = 3,
    TSC_Stop = 4,
    TSC_Abort = 5,
};

class Task {
public:
    enum StateTask : int32_t {
        Idle = 0,
        Running = 1,
        Paused = 2,
        Stopped = 3,
        Finished = 4,
        Interrupt = 5,
        Error = 6,
        Illegal = 7,
        ParameterMismatch = 8,
        Aborted = 9,
    };

    enum SourceFrom : int32_t {
        NoSource = -1,
        WebUI = 0,
        Program = 1,
        TcpPort = 2,
        ModbusSlave = 3,
        Profinet = 4,
        Internal = 5,
        Rpc = 6,
        TeachPendant = 7,
        SerialThread = 8,
        EtherNetIP = 9,
        FunctionInput = 10,
        FunctionRegister = 11,
        BackgroundScript = 12,
        AppWebsocket = 13,
        Srci = 14,
    };

    enum BlockType : int32_t {
        NonBlock = 0,
        Block = 1,
        SelfFollowed = 2,  // neither waited for by the submitter nor kept in the history
    };

    // The end latch: closed at construction, opens once and stays open.
    class Wait {
    public:
        Wait() = default;
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        void wait();
        void notify();
        bool isOpen() const;

    private:
        mutable std::mutex mu_;
        std::condition_variable cv_;
        bool closed_ = true;
    };

    using EndCallback = std::function<void(std::shared_ptr<Task>)>;

    Task();
    Task(const Task& other);
    Task& operator=(const Task&) = delete;
    virtual ~Task();

    virtual std::string getDescribe() = 0;
    virtual std::string getInterruptDescribe();
    virtual int getMainTaskType() = 0;
    virtual int getSubtaskType() = 0;
    virtual std::shared_ptr<Task> copy() = 0;
    // Reads the request header {"task", "id", "block"}; throws std::logic_error
    // and changes nothing when the text is not an acceptable request.
    virtual void fromString(const std::string& text);
    // {"id":..,"task":..,"res":{"success":..,"error":..}}
    virtual std::string toString();
    // At most the length of what toString() would give, found without
    // building it, so that a caller with a bound on replies skips one known
    // to be past it. 0 unless the task's reply can be large.
    virtual std::size_t replyBytesAtLeast() { return 0; }
    virtual void run(void* context);
    virtual bool checkValid();
    virtual bool getBlendPermission();
    // Called by an error record's stop reaction right before it stops this
    // task, with the record's reason: for a task that reports why it did not
    // run to its end (a program). Called on the task-control handler's
    // thread, possibly more than once for one record.
    virtual void stoppedByRecord(const std::string& /*reason*/) {}

    // Records the end; wakes nobody (the dispatcher does, see notifyTaskEnd).
    void setToEnd(StateTask state);
    // Makes an ended task new again for the owner that keeps it for another
    // use (a tracking move's pooled segments): a fresh id, state Idle, no
    // state command, no error, not ended. Allocates nothing. Only for tasks
    // the dispatcher never sees: the end latch, the callback and the reply
    // handle are left as they are.
    void reopen();
    bool isEnded() const { return ended_.load(std::memory_order_acquire); }
    void notifyTaskEnd();
    // Until the dispatcher reports the end (or, stopping, gives up on the
    // task: then isEnded() is false); the state then.
    int waitForEnd();

    StateTask getTaskState() const { return state_.load(std::memory_order_relaxed); }
    void setTaskState(StateTask state) { state_.store(state, std::memory_order_relaxed); }
    TaskStateCommand getTaskStateCommand() const { return stateCommand_.load(std::memory_order_relaxed); }
    void setTaskStateCommand(TaskStateCommand cmd) {
        stateCommand_.store(cmd, std::memory_order_relaxed);
        stateCommandSet();
    }
    unsigned getId() const { return id_.load(std::memory_order_relaxed); }
    void setId(const unsigned& id) { id_.store(id, std::memory_order_relaxed); }
    int getTaskId() const { return taskId_.load(std::memory_order_relaxed); }
    void setTaskId(int id) { taskId_.store(id, std::memory_order_relaxed); }
    std::string getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    // The reason the user reads: the text set, else the fixed reason, else
    // empty.
    std::string getErrorCode() const;
    void setErrorCode(const std::string& code) { errorCode_ = code; }
    // A reason the cycles give, which may not allocate: a text of static
    // storage, or one the task (or what it owns) keeps for its whole life,
    // that stands for the error text while none is set. The first one given
    // is kept: it names the cause, later ones its consequences.
    void setFixedErrorCode(const char* reason) {
        const char* none = nullptr;
        fixedErrorCode_.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
    }
    // The fixed reason, or null: what an owner in a cycle passes on of its
    // subtask's failure.
    const char* getFixedErrorCode() const { return fixedErrorCode_.load(std::memory_order_acquire); }
    int getErrorId() const { return errorId_.load(std::memory_order_relaxed); }
    void setErrorId(int id) { errorId_.store(id, std::memory_order_relaxed); }
    int getIndexId() const { return indexId_.load(std::memory_order_relaxed); }
    void setIndexId(int index) { indexId_.store(index, std::memory_order_relaxed); }
    bool needSync() const { return sync_.load(std::memory_order_relaxed); }
    void setSync(bool sync) { sync_.store(sync, std::memory_order_relaxed); }
    // What the task keeps of a peer's data: the bytes of the request text it
    // was read from (its fields hold at most about as much: a file's
    // content, a path), 0 for a task made without one. Counted against its
    // handler's byte bound (BaseHandler::kQueueByteCapacity).
    std::size_t heldBytes() const { return requestBytes_; }

    // Longest task name a request may carry.
    static constexpr std::size_t kMaxNameLength = 255;

    static std::atomic<uint32_t> _task_self_increase_id;

    // Members without accessors: the code that creates or submits a task and
    // the dispatcher use them directly. The word-sized ones are atomics
    // because the dispatcher's manager reads them while other threads write.
    std::atomic<bool> log{true};          // log the take and the end of the task
    std::shared_ptr<HdlWrap> hdl;         // reply handle of the web server
    std::atomic<BlockType> block{NonBlock};
    std::atomic<int32_t> source{NoSource};
    std::atomic<int32_t> device{-1};
    EndCallback callback;                 // run once after the end, off the dispatcher lock
    std::string lineCode;                 // line code of the program line that made a move
    // Its place in GlobalValue::s_tasks_listed once the dispatcher has listed
    // it (1 for the first); 0 for a task never listed, a copy included.
    std::atomic<std::uint64_t> listedAs{0};

protected:
    // Header fields of a request, parsed and checked before anything is stored.
    struct RequestHeader {
        std::string name;
        int32_t id = 0;
        bool blockTrue = false;
        std::size_t textBytes = 0;  // of the whole request text
    };
    // Parses the text and checks the header; throws std::logic_error.
    static RequestHeader parseRequestHeader(const std::string& text);
    void applyRequestHeader(const RequestHeader& header);
    // JSON string form (quotes included) with the escaping of the reply;
    // every byte is carried, a zero byte as \u0000.
    static std::string jsonQuote(const std::string& text);
    // The length of jsonQuote(text), counted without building it.
    static std::size_t jsonQuotedSize(const std::string& text);

    // Called on the setter's thread right after every setTaskStateCommand:
    // for a task whose own thread follows the command where polling it
    // would cost too much.
    virtual void stateCommandSet() {}

    int mainType_ = 0;
    int subType_ = 0;

private:
    friend class TaskDispatcher;  // reads the name without a copy on every manager pass

    std::atomic<bool> ended_{false};
    std::atomic<unsigned> id_;
    std::unique_ptr<Wait> waiter_;
    std::atomic<TaskStateCommand> stateCommand_{TSC_None};
    std::atomic<StateTask> state_{Idle};
    std::string errorCode_;
    std::atomic<const char*> fixedErrorCode_{nullptr};
    std::atomic<int> errorId_{0};
    std::atomic<int> taskId_{0};
    std::string name_;
    std::atomic<bool> sync_{false};
    std::atomic<int> indexId_{-1};
    std::size_t requestBytes_ = 0;
    // The handler whose byte bound counts heldBytes() from its taking of the
    // task until the dispatcher finds it ended. Guarded by the dispatcher's
    // lock; never copied.
    BaseHandler* heldBy_ = nullptr;
    // The task holds a place in the dispatcher's callback backlog, taken at
    // admission, so that its callback is queued whatever the backlog does
    // meanwhile. Guarded by the dispatcher's callback lock; never copied.
    bool callbackClaimed_ = false;
};

// Gives a task class its kind: family M (a TaskFamily's wire number), sub S.
template <int M, int S>
class TaskHelp : public Task {
public:
    static constexpr TaskKind kKind{static_cast<TaskFamily>(M), S};
    static int32_t s_main_type;
    static int32_t s_sub_type;

    TaskHelp() : Task() {
        mainType_ = M;
        subType_ = S;
    }
    TaskHelp(const TaskHelp& other) : Task(other) {
        mainType_ = M;
        subType_ = S;
    }
    int getMainTaskType() override { return s_main_type; }
    int getSubtaskType() override { return s_sub_type; }
};

template <int M, int S>
int32_t TaskHelp<M, S>::s_main_type = M;
template <int M, int S>
int32_t TaskHelp<M, S>::s_sub_type = S;

// Gives a task class copy() from its copy constructor: the class derives
// from TaskCopy<Self, Base> where it would derive from Base (its TaskHelp,
// or a base its family shares), and a copy constructor of its own starts
// with TaskCopy(other). Classes whose copy does more than copy-construct
// write copy() themselves.
template <class Self, class Base>
class TaskCopy : public Base {
public:
    using Base::Base;
    TaskCopy() = default;
    TaskCopy(const TaskCopy&) = default;
    std::shared_ptr<Task> copy() override { return std::make_shared<Self>(static_cast<const Self&>(*this)); }
};

}  // namespace control
}  // namespace rc
