/*
 * Carries a task's state from creation to its end and converts between the object and its JSON
 * request and reply. A request is parsed into a separate header and only then applied; a reply is
 * built from the current id, name, state and error. Ending takes two steps: setToEnd records the
 * final state, and notifyTaskEnd opens the latch that waitForEnd blocks on. The state fields are
 * atomics, whereas name_ and errorCode_ are plain strings with no lock of their own.
 */
#include "control/task/Task.h"

#include <cstring>
#include <stdexcept>

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/task/RequestJson.h"

namespace rc {
namespace control {

// Shared by construction, copying and reopen(), so each draws a fresh number: the first gets 16,
// the next 17.
std::atomic<uint32_t> Task::_task_self_increase_id{16};

void Task::Wait::wait() {
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate lets a late waiter return at once when the latch is already open, and sends a
    // spurious wakeup back to sleep.
    cv_.wait(lk, [this] { return !closed_; });
}

void Task::Wait::notify() {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) {
        closed_ = false;
        cv_.notify_all();
    }
}

bool Task::Wait::isOpen() const {
    std::lock_guard<std::mutex> lk(mu_);
    return !closed_;
}

Task::Task()
    : id_(_task_self_increase_id.fetch_add(1)), waiter_(new Wait) {}

// A copy gets its own id and a closed latch, and drops the reply handle, callback, line code and
// both error texts. ended_ and state_ are carried over, so a copy taken from an ended task reports
// isEnded() although its latch is still closed.
Task::Task(const Task& other)
    : log(true),
      hdl(),
      block(other.block.load()),
      source(other.source.load()),
      device(other.device.load()),
      callback(),
      lineCode(),
      mainType_(other.mainType_),
      subType_(other.subType_),
      ended_(other.ended_.load()),
      id_(_task_self_increase_id.fetch_add(1)),
      waiter_(new Wait),
      stateCommand_(other.stateCommand_.load()),
      state_(other.state_.load()),
      errorCode_(),
      errorId_(other.errorId_.load()),
      taskId_(other.taskId_.load()),
      name_(other.name_),
      sync_(false),
      indexId_(-1),
      requestBytes_(other.requestBytes_) {}

Task::~Task() = default;

std::string Task::getInterruptDescribe() { return std::string(); }

void Task::run(void*) {}

bool Task::checkValid() { return true; }

bool Task::getBlendPermission() { return false; }

void Task::setToEnd(StateTask state) {
    state_.store(state, std::memory_order_relaxed);
    // Stored last with release: a thread that sees isEnded() true through its acquire load also
    // sees the state written above.
    ended_.store(true, std::memory_order_release);
}

void Task::reopen() {
    id_.store(_task_self_increase_id.fetch_add(1), std::memory_order_relaxed);
    stateCommand_.store(TSC_None, std::memory_order_relaxed);
    state_.store(Idle, std::memory_order_relaxed);
    errorId_.store(0, std::memory_order_relaxed);
    errorCode_.clear();
    fixedErrorCode_.store(nullptr, std::memory_order_relaxed);
    ended_.store(false, std::memory_order_release);
}

std::string Task::getErrorCode() const {
    if (!errorCode_.empty()) return errorCode_;
    const char* fixed = fixedErrorCode_.load(std::memory_order_acquire);
    return fixed != nullptr ? std::string(fixed) : std::string();
}

void Task::notifyTaskEnd() { waiter_->notify(); }

int Task::waitForEnd() {
    waiter_->wait();
    return getTaskState();
}

Task::RequestHeader Task::parseRequestHeader(const std::string& text) {
    // A deeply nested request cannot exhaust the stack; anything but white
    // space after the value is a parse error as well.
    const RequestJson json(text);
    if (!json.parsed()) {
        throw std::logic_error(std::string("task request is not valid JSON: ") + v::common::jsonErrorText(json.error()));
    }
    const rapidjson::Document& doc = json.doc();
    if (!doc.IsObject()) {
        throw std::logic_error("task request is not a JSON object");
    }
    // FindMember returns the first occurrence of a name given twice.
    auto taskIt = doc.FindMember("task");
    if (taskIt == doc.MemberEnd() || !taskIt->value.IsString()) {
        throw std::logic_error("task request has no string member \"task\"");
    }
    RequestHeader header;
    header.textBytes = text.size();
    const char* nameChars = taskIt->value.GetString();
    const std::size_t nameLen = strnlen(nameChars, taskIt->value.GetStringLength());
    if (nameLen > kMaxNameLength) {
        throw std::logic_error("task request name is too long");
    }
    header.name.assign(nameChars, nameLen);

    auto idIt = doc.FindMember("id");
    if (idIt != doc.MemberEnd()) {
        const auto& v = idIt->value;
        if (v.IsInt64()) {
            // Keeps the low 32 bits: 4294967297 becomes 1, and -1 stays -1. The unsigned branch
            // below is reached only by values above the signed 64-bit range.
            header.id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.GetInt64())));
        } else if (v.IsUint64()) {
            header.id = static_cast<int32_t>(static_cast<uint32_t>(v.GetUint64()));
        } else {
            // A fraction, a number beyond 64 bits, a string or a container:
            // there is no integer to echo back, so the request is refused.
            throw std::logic_error("task request member \"id\" is not an integer");
        }
    }
    auto blockIt = doc.FindMember("block");
    // Only the JSON literal true counts; 1 or "true" reads as false.
    header.blockTrue = blockIt != doc.MemberEnd() && blockIt->value.IsTrue();
    return header;
}

void Task::applyRequestHeader(const RequestHeader& header) {
    name_ = header.name;
    requestBytes_ = header.textBytes;
    setTaskId(header.id);
    // False leaves block as it was, so a blocking default copied from a prototype survives the
    // request.
    if (header.blockTrue) {
        block.store(Block);
    }
}

void Task::fromString(const std::string& text) { applyRequestHeader(parseRequestHeader(text)); }

std::string Task::jsonQuote(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the 0x20 test below;
        // unsigned keeps UTF-8 bytes unescaped.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Must follow the same cases as jsonQuote: a letter, a newline and a 0x01 byte give 2 + 1 + 2 + 6
// = 11.
std::size_t Task::jsonQuotedSize(const std::string& text) {
    std::size_t size = 2;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            size += 2;
        } else {
            size += c < 0x20 ? 6 : 1;
        }
    }
    return size;
}

std::string Task::toString() {
    const std::string error = getErrorCode();
    std::string out;
    out.reserve(64 + name_.size() + error.size());
    out += "{\"id\":";
    out += std::to_string(getTaskId());
    out += ",\"task\":";
    // The name and the error of the common reply end at their first zero
    // character, as the clients have always read them; the results a task
    // adds carry every byte.
    out += jsonQuote(name_.c_str());
    out += ",\"res\":{\"success\":";
    // Any state but Finished, Idle and Running included, replies false.
    out += getTaskState() == Finished ? "true" : "false";
    out += ",\"error\":";
    out += jsonQuote(error.c_str());
    out += "}}";
    return out;
}

}  // namespace control
}  // namespace rc
