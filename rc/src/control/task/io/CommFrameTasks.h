#pragma once
// The named-socket tasks and the RS485 and CAN frame tasks of main type 14,
// run one at a time by the data-communication handler. They reach the
// sockets and transports through CommFrameLinks.
//
// Requests: "req" keys that are absent read as 0, false or empty (an
// absent "req" as one without keys), so such a task runs and ends with its
// own error; a key of the wrong JSON type, or a "data" list holding
// anything but integers, makes fromString throw std::logic_error and the
// request is refused unqueued. "data" elements count with their low eight
// bits.
//
// Records (category 10, reaction pause, recorded, no pop-up):
//   1 "Tcp socket open fail"  refused by the table, or a client not connected within 10 checks
//   2 "Tcp socket open fail"  empty name, empty client address, port outside 0..65535
//   3 "Tcp socket write fail" no client of that name
//   4 "Tcp socket read fail"  no client of that name
//   5 "485 write fail", 6 "485 read fail", 7 "CAN write fail", 8 "CAN read fail"
// Bounds that end a task 6 without a record: a socket write of more than
// kMaxSocketBytes bytes; a socket read whose len is outside 1..kMaxSocketBytes
// or timeout outside 0..kMaxReadTimeoutMs.
//
// Blocking: a client "socketOpen" holds the handler up to about 1 s, a
// "socketRead" up to timeout / 100 waits of 100 ms (at least one); the
// others return at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"
#include "control/task/io/CommFrameLinks.h"

namespace rc::control {

constexpr std::int32_t kMaxSocketBytes = 65536;
constexpr std::int32_t kMaxReadTimeoutMs = 60000;

// "socketOpen" (14/1): a named TCP or UDP client, or a named TCP server.
class SocketOpenTask : public TaskCopy<SocketOpenTask, TaskHelp<wireOf(TaskFamily::kDataComm), 1>> {
public:
    static constexpr int kConnectChecks = 10;
    static constexpr int kCheckWaitMs = 100;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string ip;
    std::int32_t port = 0;
    bool tcp = true;
    bool server = false;

private:
    Task::StateTask openServer(NamedSocketTargets& sockets);
    Task::StateTask openClient(NamedSocketTargets& sockets);
};

// "socketClose" (14/2): the client and the server of the name; never fails.
class SocketCloseTask : public TaskCopy<SocketCloseTask, TaskHelp<wireOf(TaskFamily::kDataComm), 2>> {
public:
    std::string getDescribe() override { return "SocketCloseTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

// "socketWrite" (14/3): bytes queued on a named client; does not wait for
// them to leave.
class SocketWriteTask : public TaskCopy<SocketWriteTask, TaskHelp<wireOf(TaskFamily::kDataComm), 3>> {
public:
    std::string getDescribe() override { return "SocketWriteTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::vector<std::uint8_t> data;
    std::int32_t len = 0;
};

// "socketRead" (14/4): up to len received bytes of a named client, collected
// over timeout / 100 attempts (at least one), each followed by a 100 ms
// wait. Fewer or none in time still ends 4. Reply adds
// "data": {"data": [bytes], "len": received_len}.
class SocketReadTask : public TaskCopy<SocketReadTask, TaskHelp<wireOf(TaskFamily::kDataComm), 4>> {
public:
    static constexpr int kAttemptWaitMs = 100;

    std::string getDescribe() override { return "SocketReadTask"; }
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::string name;
    std::int32_t len = 0;
    std::int32_t timeout = 0;
    std::vector<std::uint8_t> data;
    std::int32_t received_len = 0;
};

// "disconnectClient" (14/9): a named server drops its current client and
// goes on listening; never fails.
class DisconnectClientTask : public TaskCopy<DisconnectClientTask, TaskHelp<wireOf(TaskFamily::kDataComm), 9>> {
public:
    std::string getDescribe() override { return "DisconnectClientTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

// "writeComm485" (14/5): bytes queued on the control box's RS485 port.
class write485Task : public TaskCopy<write485Task, TaskHelp<wireOf(TaskFamily::kDataComm), 5>> {
public:
    std::string getDescribe() override { return "write485Task"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::vector<std::uint8_t> data;
    std::int32_t len = 0;
};

// "readComm485" (14/6): exactly len of the oldest received RS485 bytes, in
// one attempt. "time" (3000 when absent) is only echoed. Reply adds
// "data": {"data": [bytes], "time": time}.
class read485Task : public TaskCopy<read485Task, TaskHelp<wireOf(TaskFamily::kDataComm), 6>> {
public:
    static constexpr std::int32_t kDefaultTime = 3000;

    std::string getDescribe() override { return "read485Task"; }
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::int32_t len = 0;
    std::int32_t time = kDefaultTime;
    std::vector<std::uint8_t> data;  // empty until a read succeeds
};

// "writeCommCan" (14/7): one frame of "req"."id" and the first 8 "data"
// elements at most.
class CanWriteTask : public TaskCopy<CanWriteTask, TaskHelp<wireOf(TaskFamily::kDataComm), 7>> {
public:
    std::string getDescribe() override { return "CanWriteTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    CommCanFrame frame;
};

// "readCommCan" (14/8): the oldest received frame. Reply adds
// "data": {"id": id, "data": [bytes]}, or "data": {} when none was taken.
class CanReadTask : public TaskCopy<CanReadTask, TaskHelp<wireOf(TaskFamily::kDataComm), 8>> {
public:
    std::string getDescribe() override { return "CanReadTask"; }
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    bool taken = false;  // frame holds a received frame
    CommCanFrame frame;
};

}  // namespace rc::control
