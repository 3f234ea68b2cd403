/*
 * Carries out the management requests for files, system settings, network, clock, registers and
 * safety documents, and builds their replies. A task's fromString() fills its fields from the
 * request text, run() does the work through the FileSystem singleton's documents, FileOperation or
 * MachineOps and ends in Finished or Error, and toString() appends the results to the base reply.
 * Results travel from run() to toString() in the task's own fields, so the reply means something
 * only after the run. File paths from a client go through RequestPaths::confine first, and the
 * system calls see only the path it hands back.
 */
#include "control/task/manage/SystemFileTasks.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/JsonParse.h"
#include "control/base/MachineOps.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/PlainFileName.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/filesystem/WifiConfig.h"
#include "control/filesystem/Register.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/base/RCError.h"
#include "control/task/DescribeText.h"
#include "control/task/manage/ManageRequest.h"

namespace rc::control {

namespace {

// The largest file "loadFile" reads (its reply holds the file in memory
// several times over: read, quoted, sent).
constexpr off_t kMaxLoadBytes = static_cast<off_t>(kMaxFileReplyBytes);

// Raises the operation's own file record for a path that may not be used,
// and gives the reason to the task's reply.
void refusePath(Task& task, std::uint32_t number, const char* title, const std::string& path,
                RequestPaths::Kind kind) {
    // The reply text is looked up by the same `kind` the caller confined with, so the two
    // arguments must change together at every call.
    task.setErrorCode(RequestPaths::refusal(kind));
    fsdetail::raiseFileError(number, title, fsdetail::lastOf(path), true);
}

// Why an operation on `file`, a confined path, failed: what the system says
// of it now (a missing file, a folder where a file was asked for), else
// `otherwise`.
std::string problemWith(const std::string& file, const char* otherwise) {
    struct stat st {};
    // lstat() does not follow a link in the last component, so a link whose target is gone still
    // counts as present and gets `otherwise`. errno must be read at once, before another call can
    // replace it.
    if (::lstat(file.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    return otherwise;
}

// The loaded file's key in the reply.
constexpr char kDataKey[] = ",\"data\":";

}  // namespace

// An empty root is an error because the client builds its absolute paths from this answer.
void GetFileRootTask::run(void*) {
    root = FileSystem::getInstance()->getParentPath();
    if (root.empty()) {
        fsdetail::raiseFileError(771, "Get root file path error", "Root is empty", true);
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

// The key text starts with a comma because it continues the keys the base reply already holds; the
// other toString() methods here follow the same form.
std::string GetFileRootTask::toString() { return withReplyKeys(Task::toString(), ",\"root\":" + jsonQuote(root)); }

void DeleteFileTask::run(void*) {
    std::string file;
    // Deletion confines with kInHome, while the tasks that only look at a path use kHomeOrInside.
    // Passing the wider kind here would change what a client may remove.
    if (!RequestPaths::confine(path, RequestPaths::Kind::kInHome, file)) {
        refusePath(*this, 2820, "Delete file error", path, RequestPaths::Kind::kInHome);
        return setToEnd(Error);
    }
    if (FileOperation::deleteFile(file) != 0) {
        // The reason is worked out after the failed removal, so it describes the path as it is
        // now: a file that is already gone gives the system's text for a missing file.
        setErrorCode(problemWith(file, "the file could not be removed"));
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

void LoadFileTask::run(void*) {
    // Emptied before the first check, so a refused or failed load never replies with the text of
    // an earlier run.
    data.clear();
    std::string file;
    if (!RequestPaths::confine(path, RequestPaths::Kind::kHomeOrInside, file)) {
        refusePath(*this, 2822, "Load file error", path, RequestPaths::Kind::kHomeOrInside);
        return setToEnd(Error);
    }
    struct stat st {};
    // A failed stat() is not an end by itself: both checks below are skipped and loadFile()
    // reports why the file does not open.
    const bool found = ::stat(file.c_str(), &st) == 0;
    // A folder opens as a stream that reads nothing: it would load as an
    // empty file.
    if (found && S_ISDIR(st.st_mode)) {
        setErrorCode(std::strerror(EISDIR));
        fsdetail::raiseFileError(2822, "Load file error", fsdetail::lastOf(path), true);
        return setToEnd(Error);
    }
    // The limit itself is allowed: 8388608 bytes pass and 8388609 are refused. Checking the size
    // here spares reading a file that could not be sent.
    if (found && st.st_size > kMaxLoadBytes) {
        setErrorCode("file larger than 8 MiB");
        fsdetail::raiseFileError(2822, "Load file error", fsdetail::lastOf(path) + ": larger than 8 MiB", true);
        return setToEnd(Error);
    }
    // Loaded into a local and moved to `data` only on success, so a read that fails halfway leaves
    // the reply empty.
    std::string read;
    std::string why;
    // Read within the same bound: the file may have grown since.
    if (FileOperation::loadFile(file, read, &why, static_cast<std::size_t>(kMaxLoadBytes)) != 0) {
        setErrorCode(why);
        return setToEnd(Error);
    }
    data = std::move(read);
    setToEnd(Finished);
}

std::string LoadFileTask::toString() { return withReplyKeys(Task::toString(), kDataKey + jsonQuote(data)); }

// Adds the base reply, the key's 8 characters (sizeof gives 9 with the closing NUL) and the size
// of the quoted data. It mirrors toString(), so a key added there belongs in this sum too.
std::size_t LoadFileTask::replyBytesAtLeast() {
    return Task::toString().size() + (sizeof kDataKey - 1) + jsonQuotedSize(data);
}

void IsFileExistTask::run(void*) {
    std::string file;
    // Reset first, so a refused path replies false. A refusal ends Error with a reason but raises
    // no record, unlike deleteFile and loadFile.
    exist = false;
    if (!RequestPaths::confine(path, RequestPaths::Kind::kHomeOrInside, file)) {
        setErrorCode(RequestPaths::refusal(RequestPaths::Kind::kHomeOrInside));
        return setToEnd(Error);
    }
    // fileIsExist() answers 0 for a file that exists, hence the comparison. A missing file is a
    // valid answer and ends Finished with false.
    exist = FileOperation::fileIsExist(file) == 0;
    setToEnd(Finished);
}

std::string IsFileExistTask::toString() {
    return withReplyKeys(Task::toString(), std::string(",\"exist\":") + (exist ? "true" : "false"));
}

void GetFileStatTask::run(void*) {
    // The three results are zeroed before anything can fail, so an Error reply does not carry the
    // figures of an earlier run.
    size = 0.0;
    mtime = 0;
    ctime = 0;
    std::string file;
    struct stat st {};
    // A missing file has no status to report: answering zeros as success
    // would read as an empty file from 1970.
    if (!RequestPaths::confine(path, RequestPaths::Kind::kHomeOrInside, file)) {
        setErrorCode(RequestPaths::refusal(RequestPaths::Kind::kHomeOrInside));
        return setToEnd(Error);
    }
    if (::stat(file.c_str(), &st) != 0) {
        setErrorCode(std::strerror(errno));
        return setToEnd(Error);
    }
    // Converted to double before dividing, which keeps the fraction: 1572864 bytes give 1.5.
    size = static_cast<double>(st.st_size) / 1024.0 / 1024.0;
    mtime = static_cast<long long>(st.st_mtime);
    ctime = static_cast<long long>(st.st_ctime);
    setToEnd(Finished);
}

std::string GetFileStatTask::toString() {
    char number[64];
    // Seventeen significant digits let the reader recover the same double. Fixed six decimals
    // would blur small files: one byte is about 9.54e-07 MiB and would print as 0.000001.
    std::snprintf(number, sizeof number, "%.17g", size);
    return withReplyKeys(Task::toString(), std::string(",\"size\":") + number + ",\"mtime\":" + std::to_string(mtime) +
                                          ",\"ctime\":" + std::to_string(ctime));
}

// Parses the settings' own JSON, swaps the WiFi record for a reduced one and writes the document
// out again. Missing settings, or text that is not a JSON object, give an empty object and still
// end Finished.
void GetSystemTask::run(void*) {
    const std::shared_ptr<SystemSetting> settings = FileSystem::getInstance()->getSystemSetting();
    system.clear();
    rapidjson::Document doc;
    const std::string text = settings ? settings->toString() : std::string("{}");
    if (!v::common::parseJson(doc, text.data(), text.size()) || !doc.IsObject()) doc.SetObject();
    auto& alloc = doc.GetAllocator();
    if (auto wifi = doc.FindMember("wifi"); wifi != doc.MemberEnd() && wifi->value.IsObject()) {
        // Built up from the keys that may be sent instead of removing the secret one, so a field
        // added to the WiFi record later stays out of the reply until it is listed here.
        rapidjson::Value reduced(rapidjson::kObjectType);
        for (const char* key : {"name", "physical"}) {
            if (auto it = wifi->value.FindMember(key); it != wifi->value.MemberEnd())
                reduced.AddMember(rapidjson::StringRef(key), rapidjson::Value(it->value, alloc), alloc);
        }
        // RapidJSON assignment moves the value, so `reduced` is null afterwards. The old record
        // goes away here, which is why its two values were copied with the document's allocator
        // beforehand.
        wifi->value = reduced;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    system.assign(buffer.GetString(), buffer.GetSize());
    setToEnd(Finished);
}

std::string GetSystemTask::toString() {
    // `system` is already JSON text and goes in unquoted. Before a run it is empty, and "{}" keeps
    // the reply parseable.
    return withReplyKeys(Task::toString(), ",\"system\":" + (system.empty() ? std::string("{}") : system));
}

// Everything is read into locals before the header and the field are assigned, so a read that
// throws leaves the task as it was. The other fromString() methods in these tasks keep the same
// order.
void SetLaunguageTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string read = req.text("launguage");
    applyRequestHeader(header);
    language = std::move(read);
}

void SetLaunguageTask::run(void*) {
    // The name is checked before anything is switched or stored, because it is handed on together
    // with the home path to find the translations.
    if (!Globalization::validLanguageCode(language)) {
        setErrorCode("not a language name");
        return setToEnd(Error);
    }
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    // An unreadable translation file keeps the table: the language is still
    // stored, so the next start tries it again.
    Globalization::changeLanguage(fs->getParentPath(), language);
    if (const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting()) {
        // The setter has to come before saveToFile(), or the file would keep the previous language
        // for the next start.
        settings->setLaunguage(language);
        settings->saveToFile();
    }
    setToEnd(Finished);
}

void ChangeWifiTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // Both texts are read before either is assigned, so a request lacking one cannot pair a new
    // name with an old passphrase.
    std::string readName = req.text("name");
    std::string readPassword = req.text("password");
    applyRequestHeader(header);
    name = std::move(readName);
    password = std::move(readPassword);
}

bool ChangeWifiTask::checkValid() { return WifiConfig::validAccessPoint(name, password); }

void ChangeWifiTask::run(void*) {
    // The check is repeated here so that a task run without passing through the queue's check
    // still stores nothing invalid.
    if (!checkValid()) return setToEnd(Error);
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    ConfiWifi wifi;
    wifi.name = name;
    wifi.password = password;
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    // A hardware description counts only when it lists at least one network; otherwise the system
    // settings hold the record. GetNetByNameTask::run() chooses by the same test, so it reads from
    // where this task wrote, and the two conditions must stay alike.
    if (hardware && hardware->getNetworkSize() > 0) {
        hardware->setWifiConfig(wifi);
    } else if (const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting()) {
        settings->setWifiConfig(wifi);
    }
    // Done whichever document took the record above, so that the access point's own configuration
    // carries the same name and passphrase.
    if (const std::shared_ptr<WifiConfig> access = fs->getWifiConfig()) access->setWifiName(wifi);
    setToEnd(Finished);
}

void GetNetByNameTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // The key is optional here: has() is asked first, and a request without "name" is accepted
    // with an empty one.
    std::string read = req.has("name") ? req.text("name") : std::string();
    applyRequestHeader(header);
    name = std::move(read);
}

void GetNetByNameTask::run(void*) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    std::vector<NetIP> list;
    ConfiWifi wifi;
    // Stays -1 when neither a hardware description with networks nor system settings exist, which
    // makes the task end Error with an empty list.
    int status = -1;
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    if (hardware && hardware->getNetworkSize() > 0) {
        status = hardware->getNetworkConfigList(list);
        wifi = hardware->getWifiConfig();
    } else if (const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting()) {
        status = settings->getNetByName(list);
        wifi = settings->getWifiConfig();
    }
    netList.clear();
    // Entry is filled by position, so this order must match its declaration: name, dhcp, ip, mask,
    // gateway.
    for (const NetIP& net : list) netList.push_back({net.name, net.dhcp, net.ip, net.mask, net.gateway});
    wifiPhysical = wifi.physical;
    wifiName = wifi.name;
    // The list and WiFi name are already copied at this point, so a non-zero status changes only
    // the end state and the partial result still reaches the reply.
    setToEnd(status == 0 ? Finished : Error);
}

std::string GetNetByNameTask::toString() {
    std::string keys = ",\"net_list\":[";
    // Each entry ends with a comma, which is valid only because the WiFi element always follows.
    // With no entries the array is just that one element; a client tells it apart by its position
    // at the end and its single "name" key.
    for (const Entry& e : netList) {
        keys += "{\"name\":" + jsonQuote(e.name) + ",\"dhcp\":" + (e.dhcp ? "true" : "false") +
                ",\"ip\":" + jsonQuote(e.ip) + ",\"mask\":" + jsonQuote(e.mask) + ",\"gateway\":" +
                jsonQuote(e.gateway) + "},";
    }
    keys += "{\"name\":" + jsonQuote(wifiName) + "}]";
    return withReplyKeys(Task::toString(), keys);
}

std::string ChangeIPTask::getDescribe() {
    return "ChangeIPTask:value{ip:" + describetext::shown(ip) + ",mask:" + describetext::shown(mask) +
           ",gateway:" + describetext::shown(gateway) + "}";
}

void ChangeIPTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // A scratch task collects the five values, so a read that throws halfway cannot leave an
    // address from one request beside a mask from another.
    ChangeIPTask read;
    read.name = req.text("name");
    read.ip = req.text("ip");
    read.mask = req.text("mask");
    read.gateway = req.text("gateway");
    read.dhcp = req.flag("dhcp");
    applyRequestHeader(header);
    name = std::move(read.name);
    dhcp = read.dhcp;
    ip = std::move(read.ip);
    mask = std::move(read.mask);
    gateway = std::move(read.gateway);
}

void ChangeIPTask::run(void*) {
    // With DHCP the three texts are not looked at and may be empty; without it, one invalid
    // address refuses the whole request before anything is stored.
    if (!dhcp && (!MachineOps::validIPv4(ip) || !MachineOps::validIPv4(mask) || !MachineOps::validIPv4(gateway))) {
        setErrorCode("ip, mask and gateway are IPv4 addresses");
        return setToEnd(Error);
    }
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting();
    // The settings are needed even when the hardware description holds the entry, because
    // enableNetConfig() below is called on them.
    if (!settings) return setToEnd(Error);
    NetIP request;
    request.name = name;
    request.dhcp = dhcp;
    request.ip = ip;
    request.mask = mask;
    request.gateway = gateway;
    NetIP applied;
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    if (hardware && hardware->getNetworkSize() > 0) {
        // This first lookup only tests that the interface exists, so an unknown name ends the task
        // before anything is stored.
        if (hardware->getNetworkConfig(name, applied) != 0) {
            setErrorCode("no such interface");
            return setToEnd(Error);
        }
        hardware->setNetIPConfig(request);
        // Read back after storing, so what gets applied is the entry as the description now holds
        // it and not the raw request. The branch below does the same with the settings' record.
        hardware->getNetworkConfig(name, applied);
    } else {
        settings->setNetIPConfig(request);
        applied = settings->getNetIP();
    }
    std::string reason;
    // Storing comes before applying, and a failure here is answered with the reason that
    // enableNetConfig() left in `reason`.
    if (settings->enableNetConfig(applied, SystemSetting::NetApply::kRequest, &reason) != 0) {
        setErrorCode(reason);
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

std::string SetDateTimeTask::dateTimeText() const {
    char text[96];
    // Zero padding gives the fixed form the clock check expects: 2024, 3, 5, 7, 8, 9 becomes
    // "2024-03-05 07:08:09". Six 32-bit numbers take at most 66 characters and the separators 5,
    // so the buffer holds even absurd fields uncut.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

// The catalogue's own text: numbers without leading zeros, a full stop
// before "hour:".
std::string SetDateTimeTask::getDescribe() {
    return "SetDateTimeTask:value{year:" + std::to_string(year) + ",month:" + std::to_string(month) +
           ",day:" + std::to_string(day) + ".hour:" + std::to_string(hour) + ",min:" + std::to_string(minute) +
           ",sec:" + std::to_string(second) + "}";
}

void SetDateTimeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    SetDateTimeTask read;
    read.year = req.int32("year");
    // The request's keys are "mon", "min" and "sec", shorter than the field names; renaming a
    // field must not touch them.
    read.month = req.int32("mon");
    read.day = req.int32("day");
    read.hour = req.int32("hour");
    read.minute = req.int32("min");
    read.second = req.int32("sec");
    applyRequestHeader(header);
    year = read.year;
    month = read.month;
    day = read.day;
    hour = read.hour;
    minute = read.minute;
    second = read.second;
}

void SetDateTimeTask::run(void*) {
    const std::string text = dateTimeText();
    // The text is handed over unchecked because setSystemTime() does the checking. Only after a
    // failure is validDateTime() asked, to tell an impossible date from a clock that refused.
    if (!MachineOps::instance().setSystemTime(text).ok()) {
        setErrorCode(MachineOps::validDateTime(text) ? "the clock could not be set" : "date or time out of range");
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

std::string GetFileStatTask::getDescribe() {
    char text[128];
    std::snprintf(text, sizeof text, "GetFileStatTask{size:%f,ctime:%lld,mtime:%lld}", size, ctime, mtime);
    return text;
}

std::string SetRegisterTask::getDescribe() {
    char text[128];
    // The selected slot: the flag as 0 or 1, the word in decimal, any other
    // type's float by %f.
    if (type == 0) {
        std::snprintf(text, sizeof text, "SetRegisterTask:value{type:%d,name:%d,value:%d}", type, num,
                      value != 0.0 ? 1 : 0);
    } else if (type == 1) {
        // Shows the word as run() stores it, so -1 appears as 65535. The step through a signed
        // 64-bit integer matters, since converting a negative double straight to an unsigned type
        // is undefined in C++.
        std::snprintf(text, sizeof text, "SetRegisterTask:value{type:%d,name:%d,value:%u}", type, num,
                      static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int64_t>(value))));
    } else {
        // Narrowed to float and widened again, so the text shows the stored precision: 16777217
        // appears as 16777216.000000. Unknown types also land here, since a description may be
        // asked for before the check.
        std::snprintf(text, sizeof text, "SetRegisterTask:value{type:%d,name:%d,value:%f}", type, num,
                      static_cast<double>(static_cast<float>(value)));
    }
    return text;
}

void SetRegisterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // `type` must be read before `value`, because it decides whether the value is taken as any
    // number or only as an integer.
    SetRegisterTask read;
    read.type = req.int32("type");
    read.num = req.int32("num");
    // Bool and word values are integers as for every other management int.
    read.value = static_cast<RegisterKind>(read.type) == RegisterKind::Float ? req.number("value")
                                                                               : req.int32("value");
    applyRequestHeader(header);
    type = read.type;
    num = read.num;
    value = read.value;
}

bool SetRegisterTask::checkValid() {
    // The unsigned conversion lets one comparison cover both ends of the range: -1 becomes
    // 4294967295 and fails the upper bound.
    const auto index = static_cast<std::uint32_t>(num);
    switch (static_cast<RegisterKind>(type)) {
        case RegisterKind::Bool: return index < static_cast<std::uint32_t>(Register::kBoolRegisters);
        case RegisterKind::Word: return index < static_cast<std::uint32_t>(Register::kWordRegisters);
        // Floats alone need the finite test, as bool and word values were read as 32-bit integers.
        // NaN or infinity would otherwise reach a register.
        case RegisterKind::Float: return index < static_cast<std::uint32_t>(Register::kFloatRegisters) &&
                                         std::isfinite(value);
    }
    // Reached by a type outside the three enumerators. The cast from the request's integer is
    // defined for any value because the enum has a fixed underlying type.
    return false;
}

void SetRegisterTask::run(void*) {
    const std::shared_ptr<Register> registers = FileSystem::getInstance()->getRegister();
    // Checked again before writing, because `num` is used below as the register number without a
    // further range test.
    if (!registers || !checkValid()) return setToEnd(Error);
    switch (static_cast<RegisterKind>(type)) {
        case RegisterKind::Bool: registers->setBoolRegisters(num, value != 0.0); break;
        case RegisterKind::Word:
            // Keeps the low 16 bits: 70000 is stored as 4464.
            registers->setWordRegisters(num, static_cast<std::uint16_t>(static_cast<std::int64_t>(value) & 0xFFFF));
            break;
        case RegisterKind::Float: registers->setFloatRegisters(num, static_cast<float>(value)); break;
    }
    setToEnd(Finished);
}

namespace {

// The board is a template argument, so the choice between the two document types is made at
// compile time. A document that is not loaded gives "{}" and the task still ends Finished.
template <SafetyBoard Board>
std::string liveSafetyText() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if constexpr (Board == SafetyBoard::Legacy) {
        const std::shared_ptr<Safety> doc = fs->getSafety();
        return doc ? doc->toString() : std::string("{}");
    } else {
        const std::shared_ptr<Safety5in1> doc = fs->getSafety5in1();
        return doc ? doc->toString() : std::string("{}");
    }
}

// The defaults of `type` read into a scratch document: true and `config`
// its JSON text when the file could be read, else false and the reason in
// `why`.
template <SafetyBoard Board>
bool defaultSafetyText(const std::string& type, std::string& config, std::string& why) {
    const char* fileName = Board == SafetyBoard::Legacy ? "safety.json" : "safety_2.json";
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    // refusal() gives null for an acceptable name. The test comes before `type` is joined into
    // either path, so separators cannot shift the folder that is read.
    if (const char* refused = PlainFileName::refusal(type)) {
        why = std::string("a type is one folder name: ") + refused;
        return false;
    }
    std::string file;
    // Two places are tried in turn. The settings folder's path goes into `file`; if nothing exists
    // there, the template path replaces it. When neither file exists, `file` names the template,
    // and the read below reports the failure. A refused confinement stops at once.
    if (!FileOperation::confinePath(fs->getUtilPath(), type + "/config/" + fileName, file) ||
        (FileOperation::fileIsExist(file) != 0 &&
         !FileOperation::confinePath(fs->getParentPath(), "safety_template/" + type + "/" + fileName, file))) {
        why = "a type is one folder name";
        return false;
    }
    try {
        if constexpr (Board == SafetyBoard::Legacy) {
            // A local document takes the defaults, and `config` is assigned only after the read
            // has returned, so an exception leaves it unchanged.
            Safety scratch;
            scratch.readFromFile(file.c_str());
            config = scratch.toString();
        } else {
            Safety5in1 scratch;
            scratch.readFromFile(file.c_str());
            config = scratch.toString();
        }
    } catch (const RCRunException& e) {
        // The read has raised its file record; its reason is the task's.
        why = e.reason();
        return false;
    }
    return true;
}

}  // namespace

template <int Sub, SafetyBoard Board>
void GetSafetyDocTask<Sub, Board>::run(void*) {
    config = liveSafetyText<Board>();
    this->setToEnd(Task::Finished);
}

template <int Sub, SafetyBoard Board>
std::string GetSafetyDocTask<Sub, Board>::toString() {
    return withReplyKeys(Task::toString(), ",\"config\":" + (config.empty() ? std::string("{}") : config));
}

template <int Sub, SafetyBoard Board>
void GetDefaultSafetyDocTask<Sub, Board>::fromString(const std::string& text) {
    // Qualified with Task::, and `this->` used below, because the base class depends on the
    // template parameters and its members are not found by plain name.
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    const ManageRequest req(text);
    std::string read = req.text("type");
    this->applyRequestHeader(header);
    type = std::move(read);
}

template <int Sub, SafetyBoard Board>
void GetDefaultSafetyDocTask<Sub, Board>::run(void*) {
    // The text goes into a local first, so a failed read answers with its reason and does not
    // overwrite `config`.
    std::string read;
    std::string why;
    if (!defaultSafetyText<Board>(type, read, why)) {
        this->setErrorCode(why);
        return this->setToEnd(Task::Error);
    }
    config = std::move(read);
    this->setToEnd(Task::Finished);
}

template <int Sub, SafetyBoard Board>
std::string GetDefaultSafetyDocTask<Sub, Board>::toString() {
    return withReplyKeys(Task::toString(), ",\"config\":" + (config.empty() ? std::string("{}") : config));
}

// The template bodies live in this source file, so other sources can link only the combinations
// instantiated here. A new command number or board needs its own line, matching the alias in the
// header.
template class GetSafetyDocTask<53, SafetyBoard::Legacy>;
template class GetSafetyDocTask<90, SafetyBoard::FiveInOne>;
template class GetDefaultSafetyDocTask<100, SafetyBoard::Legacy>;
template class GetDefaultSafetyDocTask<99, SafetyBoard::FiveInOne>;

}  // namespace rc::control
