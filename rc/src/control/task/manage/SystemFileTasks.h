#pragma once
// The user interface's file and safety-document tasks (main type 5, run one
// after another by the file handler).
//
// File tasks: the client sends absolute paths built from the root that
// "getFileRoot" reports (the home directory). Every path must lie inside
// the home: an empty or relative path, a ".." component or a symbolic link
// that leads outside is refused with the operation's own error record and
// end Error (6), and nothing outside the home is read, examined or removed.
//   "getFileRoot" 5/24, "deleteFile" 5/66, "loadFile" 5/70,
//   "isFileExist" 5/71, "getFileStat" 5/101.
//
// System: "getSystem" 5/9, "setLaunguage" 5/11, "changeWifi" 5/12, "changeIP" 5/13, "getNetByName" 5/14; clock: "setDateTime" 5/15; registers: "setRegister" 5/61 (below).
//
// Safety tasks: "getSafety" 5/53 and "getSafety5in1" 5/90 reply the live
// documents; "getDefaultSafety" 5/100 and "getDefaultSafety5in1" 5/99 read
// a robot type's default file into a scratch document and reply that: the
// live safety parameters never change through a read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"
#include "control/task/manage/TextRequestTask.h"

namespace rc::control {

class GetFileRootTask : public TaskCopy<GetFileRootTask, TaskHelp<wireOf(TaskFamily::kManagement), 24>> {
public:
    std::string getDescribe() override { return "GetFileRootTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::string root;
};

// The one "path" key of the single-path file tasks.
template <int Sub>
class FilePathTask : public TextRequestTask<wireOf(TaskFamily::kManagement), Sub> {
public:
    void fromString(const std::string& text) override { this->readTexts(text, {"path"}, {&path}); }
    std::string path;
};

// The most of a file or a folder listing a file task's reply carries: a
// browser connection is closed once 8 MiB of its replies wait unsent, so a
// larger reply could never arrive there, and the file or the listing is
// refused before it is read whole.
constexpr std::size_t kMaxFileReplyBytes = std::size_t{8} << 20;

class DeleteFileTask : public TaskCopy<DeleteFileTask, FilePathTask<66>> {
public:
    std::string getDescribe() override { return "DeleteFileTask"; }
    void run(void* context) override;
};

class LoadFileTask : public TaskCopy<LoadFileTask, FilePathTask<70>> {
public:
    std::string getDescribe() override { return "LoadFileTask:value{name:" + describetext::shown(path) + "}"; }
    void run(void* context) override;
    std::string toString() override;
    std::size_t replyBytesAtLeast() override;

    std::string data;  // every line followed by "\n"; empty on failure
};

class IsFileExistTask : public TaskCopy<IsFileExistTask, FilePathTask<71>> {
public:
    std::string getDescribe() override {
        return "IsFileExistTask:value{name:" + describetext::shown(path) + ",exit:" + (exist ? "1" : "0") + "}";
    }
    void run(void* context) override;
    std::string toString() override;

    bool exist = false;
};

// "size" in MiB (bytes / 1024 / 1024), "mtime" and "ctime" in whole seconds
// since the epoch. A path that cannot be examined ends Error (6) without a
// record, the three values zero.
class GetFileStatTask : public TaskCopy<GetFileStatTask, FilePathTask<101>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;
    std::string toString() override;

    double size = 0.0;
    long long mtime = 0;
    long long ctime = 0;
};

// "setDateTime" 5/15: the system clock, then the hardware clock, set through
// MachineOps (which checks the text and never passes it through a shell).
// A date that is not YYYY-MM-DD HH:MM:SS with fields in range, or a failing
// clock program, ends Error (6) with its reason; the hardware clock is
// written only after the system clock was set.
class SetDateTimeTask : public TaskCopy<SetDateTimeTask, TaskHelp<wireOf(TaskFamily::kManagement), 15>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // The local time as the clock programs take it.
    std::string dateTimeText() const;

    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
};

// "setRegister" 5/61: one general-purpose output register. type 0 bool
// (num 0..63, value non-zero is true), 1 word (num 0..31, the value's low
// 16 bits), 2 float (num 0..31, the value as float32). Any other type or
// num is refused before queueing (ParameterMismatch, 8): an unknown type
// would write nothing yet answer success.
enum class RegisterKind : std::int32_t { Bool = 0, Word = 1, Float = 2 };

class SetRegisterTask : public TaskCopy<SetRegisterTask, TaskHelp<wireOf(TaskFamily::kManagement), 61>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    std::int32_t type = 0;
    std::int32_t num = 0;
    double value = 0.0;
};

// "getSystem" 5/9: the system settings as JSON, the WiFi record reduced to
// its name and physical interface (the passphrase never leaves).
class GetSystemTask : public TaskCopy<GetSystemTask, TaskHelp<wireOf(TaskFamily::kManagement), 9>> {
public:
    std::string getDescribe() override { return "GetSystemTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::string system;
};

// "setLaunguage" 5/11 (the key is spelt "launguage"): a name that is no
// language code (Globalization::validLanguageCode: "/", "." or "..", empty,
// over 32 bytes) ends Error (6) with its reason and nothing changed; else the
// translations are switched ("en": none; an unreadable file keeps the
// table), the language is stored in the system settings and they are saved.
class SetLaunguageTask : public TaskCopy<SetLaunguageTask, TaskHelp<wireOf(TaskFamily::kManagement), 11>> {
public:
    std::string getDescribe() override {
        return "SetLaunguageTask:value{launguage:" + describetext::shown(language) + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string language;
};

// "changeIP" 5/13: the address settings of one network entry, stored and
// applied through the system settings (MachineOps, argument vectors only).
// Without DHCP, "ip", "mask" and "gateway" must be dotted IPv4 addresses,
// else Error (6) with nothing stored. With a hardware description the entry
// is the one named "name" (none: Error, nothing applied); without one it is
// the system settings' LAN record. A failed application ends Error.
class ChangeIPTask : public TaskCopy<ChangeIPTask, TaskHelp<wireOf(TaskFamily::kManagement), 13>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    bool dhcp = false;
    std::string ip;
    std::string mask;
    std::string gateway;
};

// "changeWifi" 5/12: the access point's name and passphrase into the
// hardware description's WiFi record (when it lists networks) or the
// system settings', and into wifi.config; nothing is saved or restarted.
// Both go into line-oriented text that is read back bounded: a byte below
// 0x20 or 0x7F, a name outside 1 to 32 bytes or a passphrase outside 8 to
// 63 (WifiConfig::validAccessPoint) is refused before queueing
// (ParameterMismatch, 8). The passphrase never appears in the description,
// the reply or a log line.
class ChangeWifiTask : public TaskCopy<ChangeWifiTask, TaskHelp<wireOf(TaskFamily::kManagement), 12>> {
public:
    std::string getDescribe() override { return "ChangeWifiTask:value{name:" + describetext::shown(name) + "}"; }
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    std::string name;
    std::string password;
};

// "getNetByName" 5/14: the network entries (hardware description first,
// else the system settings' "LAN1") and the WiFi name as "net_list"; a list
// that could not be collected ends Error (6) with what was collected.
class GetNetByNameTask : public TaskCopy<GetNetByNameTask, TaskHelp<wireOf(TaskFamily::kManagement), 14>> {
public:
    std::string getDescribe() override { return "GetNetByNameTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    struct Entry {
        std::string name;
        bool dhcp = false;
        std::string ip;
        std::string mask;
        std::string gateway;
    };
    std::string name;  // read, not used for the selection
    std::vector<Entry> netList;
    std::string wifiPhysical;
    std::string wifiName;
};

// Which safety document a safety task reads: the legacy board's
// (safety.json) or the five-in-one board's (safety_2.json).
enum class SafetyBoard { Legacy, FiveInOne };

template <int Sub, SafetyBoard Board>
class GetSafetyDocTask : public TaskCopy<GetSafetyDocTask<Sub, Board>, TaskHelp<wireOf(TaskFamily::kManagement), Sub>> {
public:
    std::string getDescribe() override {
        return Board == SafetyBoard::Legacy ? "GetSafetyTask" : "GetSafety5in1Task";
    }
    void run(void* context) override;
    std::string toString() override;

    std::string config;
};
using GetSafetyTask = GetSafetyDocTask<53, SafetyBoard::Legacy>;
using GetSafety5in1Task = GetSafetyDocTask<90, SafetyBoard::FiveInOne>;

// The default file: <settings>/<type>/config/<file>, else
// <home>/safety_template/<type>/<file>. The type is one folder name; any
// other text ends Error (6) and reads nothing.
template <int Sub, SafetyBoard Board>
class GetDefaultSafetyDocTask
    : public TaskCopy<GetDefaultSafetyDocTask<Sub, Board>, TaskHelp<wireOf(TaskFamily::kManagement), Sub>> {
public:
    std::string getDescribe() override {
        return Board == SafetyBoard::Legacy ? "GetDefaultSafetyTask" : "GetDefaultSafety5in1Task";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;
    std::string toString() override;

    std::string type;
    std::string config;
};
using GetDefaultSafetyTask = GetDefaultSafetyDocTask<100, SafetyBoard::Legacy>;
using GetDefaultSafety5in1Task = GetDefaultSafetyDocTask<99, SafetyBoard::FiveInOne>;


}  // namespace rc::control
