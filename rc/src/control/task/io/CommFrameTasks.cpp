#include "control/task/io/CommFrameTasks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <rapidjson/document.h>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/RequestJson.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/io/SerialReadReply.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kCommCategory = 10;
constexpr std::int32_t kMaxPort = 65535;

// One error record of these tasks: its number, message and detail.
struct CommFault {
    std::uint32_t number;
    const char* message;
    const char* detail;
};
constexpr CommFault kOpenRefused{1, "Tcp socket open fail", "socket name already exist or socket num limit exceeded"};
constexpr CommFault kOpenTimeout{1, "Tcp socket open fail", "socket open timeout"};
constexpr CommFault kOpenBadInput{2, "Tcp socket open fail", "The entered name, IP or port number is incorrect"};
constexpr CommFault kWriteNoSocket{3, "Tcp socket write fail", "socket name doesn't exist"};
constexpr CommFault kReadNoSocket{4, "Tcp socket read fail", "socket name doesn't exist"};
constexpr CommFault kRs485Write{5, "485 write fail", "in real cycle or insert the queue fail"};
constexpr CommFault kRs485Read{6, "485 read fail", "in real cycle or already in use"};
constexpr CommFault kCanWrite{7, "CAN write fail", "in real cycle or data length incorrect"};
constexpr CommFault kCanRead{8, "CAN read fail", "in real cycle"};

// Raises the record, puts its reason in the task's reply, and gives the end
// state that follows it.
Task::StateTask fail(Task& task, const CommFault& f) {
    const std::string message = Globalization::T(f.message);
    const std::string detail = Globalization::T(f.detail);
    task.setErrorCode(
        RCError(0, kCommCategory, f.number, message.c_str(), detail.c_str(), RCError::PAUSE, true, false, "", 0, false)
            .reason());
    return Task::Error;
}

void sleepMs(int ms) { RTT::os::Clock::sleepFor(std::chrono::milliseconds(ms)); }

// The request's header is checked first (an unparsable text or one without
// "task" throws with nothing read); then `read` gets "req", an empty object
// when the request has none.
template <class Header, class Read>
Header readCommRequest(const std::string& text, Read&& read, Header (*parseHeader)(const std::string&)) {
    Header header = parseHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const auto req = doc.FindMember("req");
    if (req == doc.MemberEnd()) {
        const rapidjson::Value empty(rapidjson::kObjectType);
        read(SetupRequest(empty));
    } else {
        if (!req->value.IsObject()) SetupRequest::refuse("req", "is not an object");
        read(SetupRequest(req->value));
    }
    return header;
}

// A text key: absent reads as empty.
std::string optionalText(const SetupRequest& r, const char* key) {
    const rapidjson::Value* v = r.find(key);
    if (v == nullptr) return std::string();
    if (!v->IsString()) SetupRequest::refuse(key, "is not a text");
    return std::string(v->GetString(), v->GetStringLength());
}

// "data": one byte per integer element, its low eight bits; absent reads as
// no bytes. At most `limit` elements are taken.
std::vector<std::uint8_t> dataBytes(const SetupRequest& r, std::size_t limit = SIZE_MAX) {
    std::vector<std::uint8_t> bytes;
    const rapidjson::Value* list = r.find("data");
    if (list == nullptr) return bytes;
    if (!list->IsArray()) SetupRequest::refuse("data", "is not a list");
    for (const rapidjson::Value& e : list->GetArray())
        if (!e.IsInt64()) SetupRequest::refuse("data", "holds a value that is not an integer");
    const std::size_t n = std::min<std::size_t>(list->Size(), limit);
    bytes.reserve(n);
    for (rapidjson::SizeType i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>((*list)[i].GetInt64() & 0xFF));
    return bytes;
}

bool portUsable(std::int32_t port) { return port >= 0 && port <= kMaxPort; }

}  // namespace

// ---- named sockets ------------------------------------------------------------

std::string SocketOpenTask::getDescribe() {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, ",port:%d,tcp:%d,server:%d}", port, tcp ? 1 : 0, server ? 1 : 0);
    return "SocketOpenTask:value{name:" + name + ",ip:" + ip + numbers;
}

void SocketOpenTask::fromString(const std::string& text) {
    std::string n, address;
    std::int32_t p = 0;
    bool t = tcp, s = server;
    const RequestHeader header = readCommRequest(
        text,
        [&](const SetupRequest& r) {
            n = optionalText(r, "name");
            address = optionalText(r, "ip");
            p = r.int32("port");
            if (r.find("use_udp") != nullptr) t = !r.flag("use_udp");
            if (r.find("server") != nullptr) s = r.flag("server");
        },
        &Task::parseRequestHeader);
    applyRequestHeader(header);
    name = std::move(n);
    ip = std::move(address);
    port = p;
    tcp = t;
    server = s;
}

Task::StateTask SocketOpenTask::openServer(NamedSocketTargets& sockets) {
    if (!portUsable(port)) return fail(*this, kOpenBadInput);
    if (!sockets.openServer(name, static_cast<unsigned>(port))) return fail(*this, kOpenRefused);
    return Task::Finished;
}

Task::StateTask SocketOpenTask::openClient(NamedSocketTargets& sockets) {
    if (ip.empty() || !portUsable(port)) return fail(*this, kOpenBadInput);
    if (!sockets.openClient(name, ip, static_cast<unsigned>(port), tcp)) return fail(*this, kOpenRefused);
    for (int check = 0; check < kConnectChecks; ++check) {
        sleepMs(kCheckWaitMs);
        if (sockets.clientConnected(name)) return Task::Finished;
    }
    // The client stays registered and the transport keeps trying.
    return fail(*this, kOpenTimeout);
}

void SocketOpenTask::run(void*) {
    NamedSocketTargets* sockets = CommFrameLinks::sockets();
    if (name.empty()) {
        setToEnd(fail(*this, kOpenBadInput));
        return;
    }
    if (sockets == nullptr) {
        setToEnd(fail(*this, kOpenRefused));
        return;
    }
    setToEnd(server ? openServer(*sockets) : openClient(*sockets));
}

void SocketCloseTask::fromString(const std::string& text) {
    std::string n;
    const RequestHeader header =
        readCommRequest(text, [&](const SetupRequest& r) { n = optionalText(r, "name"); }, &Task::parseRequestHeader);
    applyRequestHeader(header);
    name = std::move(n);
}

void SocketCloseTask::run(void*) {
    if (NamedSocketTargets* sockets = CommFrameLinks::sockets()) sockets->close(name);
    setToEnd(Task::Finished);
}

void DisconnectClientTask::fromString(const std::string& text) {
    std::string n;
    const RequestHeader header =
        readCommRequest(text, [&](const SetupRequest& r) { n = optionalText(r, "name"); }, &Task::parseRequestHeader);
    applyRequestHeader(header);
    name = std::move(n);
}

void DisconnectClientTask::run(void*) {
    if (NamedSocketTargets* sockets = CommFrameLinks::sockets()) sockets->dropServerClient(name);
    setToEnd(Task::Finished);
}

void SocketWriteTask::fromString(const std::string& text) {
    std::string n;
    std::vector<std::uint8_t> bytes;
    const RequestHeader header = readCommRequest(
        text,
        [&](const SetupRequest& r) {
            n = optionalText(r, "name");
            bytes = dataBytes(r);
        },
        &Task::parseRequestHeader);
    applyRequestHeader(header);
    name = std::move(n);
    data = std::move(bytes);
    len = static_cast<std::int32_t>(std::min<std::size_t>(data.size(), INT32_MAX));
}

void SocketWriteTask::run(void*) {
    NamedSocketTargets* sockets = CommFrameLinks::sockets();
    const std::shared_ptr<CommSocketChannel> channel = sockets ? sockets->client(name) : nullptr;
    if (!channel) {
        setToEnd(fail(*this, kWriteNoSocket));
        return;
    }
    if (len > kMaxSocketBytes || static_cast<std::size_t>(len) != data.size()) {
        setErrorCode("data holds more than " + std::to_string(kMaxSocketBytes) + " bytes");
        setToEnd(Task::Error);
        return;
    }
    if (channel->write(data.data(), len) < 0) {
        setErrorCode("the socket's transport refused the bytes");
        setToEnd(Task::Error);
        return;
    }
    setToEnd(Task::Finished);
}

void SocketReadTask::fromString(const std::string& text) {
    std::string n;
    std::int32_t count = 0, limit = 0;
    const RequestHeader header = readCommRequest(
        text,
        [&](const SetupRequest& r) {
            n = optionalText(r, "name");
            count = r.int32("len");
            limit = r.int32("timeout");
        },
        &Task::parseRequestHeader);
    applyRequestHeader(header);
    name = std::move(n);
    len = count;
    timeout = limit;
    data.clear();
    received_len = 0;
}

std::string SocketReadTask::toString() {
    const bool finished = getTaskState() == Finished;
    const std::int32_t shown = finished ? std::clamp<std::int32_t>(received_len, 0, static_cast<std::int32_t>(data.size())) : 0;
    TaskReplyWriter reply(*this, finished);
    reply.w.Key("data");
    reply.w.StartObject();
    reply.w.Key("data");
    reply.w.StartArray();
    for (std::int32_t i = 0; i < shown; ++i) reply.w.Uint(data[static_cast<std::size_t>(i)]);
    reply.w.EndArray();
    reply.w.Key("len");
    reply.w.Int(shown);
    reply.w.EndObject();
    return reply.finish();
}

void SocketReadTask::run(void*) {
    NamedSocketTargets* sockets = CommFrameLinks::sockets();
    const std::shared_ptr<CommSocketChannel> channel = sockets ? sockets->client(name) : nullptr;
    if (!channel) {
        setToEnd(fail(*this, kReadNoSocket));
        return;
    }
    if (len < 1 || len > kMaxSocketBytes || timeout < 0 || timeout > kMaxReadTimeoutMs) {
        setErrorCode("len outside 1 to " + std::to_string(kMaxSocketBytes) + " or timeout outside 0 to " +
                     std::to_string(kMaxReadTimeoutMs));
        setToEnd(Task::Error);
        return;
    }
    data.clear();
    data.reserve(static_cast<std::size_t>(len));
    const int attempts = std::max(1, timeout / kAttemptWaitMs);
    for (int attempt = 0; attempt < attempts && static_cast<std::int32_t>(data.size()) < len; ++attempt) {
        const std::vector<std::uint8_t> taken = channel->takeUpTo(len - static_cast<std::int32_t>(data.size()));
        sleepMs(kAttemptWaitMs);
        const std::size_t room = static_cast<std::size_t>(len) - data.size();
        data.insert(data.end(), taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(std::min(room, taken.size())));
    }
    received_len = static_cast<std::int32_t>(data.size());
    setToEnd(Task::Finished);
}

// ---- RS485 and CAN frames -------------------------------------------------------

void write485Task::fromString(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    const RequestHeader header =
        readCommRequest(text, [&](const SetupRequest& r) { bytes = dataBytes(r); }, &Task::parseRequestHeader);
    applyRequestHeader(header);
    data = std::move(bytes);
    len = static_cast<std::int32_t>(std::min<std::size_t>(data.size(), INT32_MAX));
}

void write485Task::run(void*) {
    CommFramePorts* ports = CommFrameLinks::ports();
    const bool whole = static_cast<std::size_t>(len) == data.size();
    if (ports == nullptr || !whole || ports->writeRs485(data.data(), len) < 0) {
        setToEnd(fail(*this, kRs485Write));
        return;
    }
    setToEnd(Task::Finished);
}

void read485Task::fromString(const std::string& text) {
    std::int32_t n = 0, t = kDefaultTime;
    const RequestHeader header = readCommRequest(
        text,
        [&](const SetupRequest& r) {
            n = r.int32("len");
            if (r.find("time") != nullptr) t = r.int32("time");
        },
        &Task::parseRequestHeader);
    applyRequestHeader(header);
    len = n;
    time = t;
    data.clear();
}

std::string read485Task::toString() { return serialReadReply(*this, data, time); }

void read485Task::run(void*) {
    CommFramePorts* ports = CommFrameLinks::ports();
    std::vector<std::uint8_t> bytes;
    // a count below 1 is nothing a read can return
    if (len < 1 || ports == nullptr || !ports->readRs485(len, bytes) || bytes.size() != static_cast<std::size_t>(len)) {
        setToEnd(fail(*this, kRs485Read));
        return;
    }
    data = std::move(bytes);
    setToEnd(Task::Finished);
}

void CanWriteTask::fromString(const std::string& text) {
    CommCanFrame f;
    const RequestHeader header = readCommRequest(
        text,
        [&](const SetupRequest& r) {
            f.id = r.int32("id");
            const std::vector<std::uint8_t> bytes = dataBytes(r, CommCanFrame::kMaxData);
            std::copy(bytes.begin(), bytes.end(), f.data);
            f.len = static_cast<std::int32_t>(bytes.size());
        },
        &Task::parseRequestHeader);
    applyRequestHeader(header);
    frame = f;
}

void CanWriteTask::run(void*) {
    CommFramePorts* ports = CommFrameLinks::ports();
    const bool fits = frame.len >= 0 && frame.len <= CommCanFrame::kMaxData;
    if (ports == nullptr || !fits || ports->writeCan(frame) < 0) {
        setToEnd(fail(*this, kCanWrite));
        return;
    }
    setToEnd(Task::Finished);
}

void CanReadTask::fromString(const std::string& text) {
    const RequestHeader header = readCommRequest(text, [](const SetupRequest&) {}, &Task::parseRequestHeader);
    applyRequestHeader(header);
    taken = false;
    frame = CommCanFrame();
}

std::string CanReadTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("data");
    reply.w.StartObject();
    if (taken) {
        reply.w.Key("id");
        reply.w.Int(frame.id);
        reply.w.Key("data");
        reply.w.StartArray();
        const int n = std::clamp(frame.len, 0, CommCanFrame::kMaxData);
        for (int i = 0; i < n; ++i) reply.w.Uint(frame.data[i]);
        reply.w.EndArray();
    }
    reply.w.EndObject();
    return reply.finish();
}

void CanReadTask::run(void*) {
    CommFramePorts* ports = CommFrameLinks::ports();
    const std::optional<CommCanFrame> got = ports ? ports->readCan() : std::nullopt;
    if (!got) {
        setToEnd(fail(*this, kCanRead));
        return;
    }
    frame = *got;
    taken = true;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
