#include "control/filesystem/Safety.h"

#include <mutex>
#include <new>
#include <utility>

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

using jsonutil::Allocator;
using jsonutil::Value;
using Record = Safety::Record;
using Monitor = Safety::Monitor;

// The seven single limits of a mode, in file and record order.
const jsonutil::DoubleField<Monitor> kMonitorLimits[] = {
    {"max_tcp_speed", &Monitor::max_tcp_speed},
    {"max_tcp_force", &Monitor::max_tcp_force},
    {"max_elbow_speed", &Monitor::max_elbow_speed},
    {"max_elbow_force", &Monitor::max_elbow_force},
    {"max_power", &Monitor::max_power},
    {"max_momentum", &Monitor::max_momentum},
    {"max_collision_force", &Monitor::max_collision_force},
};

using JointLimits = std::array<double, Safety::kJointCount>;
struct JointArray {
    const char* key;
    // The array length is part of this pointer type, so a row naming an array of another size than
    // kJointCount does not compile.
    JointLimits Monitor::*member;
};
// The per-joint limits in file order (the record holds the lower position
// limits before the upper ones; the file the other way round).
const JointArray kMonitorJoints[] = {
    {"joint_pos_limit_max", &Monitor::joint_pos_limit_max},
    {"joint_pos_limit_min", &Monitor::joint_pos_limit_min},
    {"joint_speed_limit", &Monitor::joint_speed_limit},
    {"joint_force_limit", &Monitor::joint_force_limit},
};

// The safety-board channels, in file and record order.
struct Channel {
    const char* key;
    std::uint32_t Record::*member;
};
// A row added here is both read and written. Row order decides only the order in the written file,
// since reading looks members up by key.
const Channel kSafetyIO[] = {
    {"protective_stop_reset_input", &Record::protective_stop_reset_input},
    {"automode_protective_stop_input", &Record::automode_protective_stop_input},
    {"automode_protective_stop_reset_input", &Record::automode_protective_stop_reset_input},
    {"reduce_mode_input", &Record::reduce_mode_input},
    {"protective_stop_output", &Record::protective_stop_output},
    {"automode_protective_stop_output", &Record::automode_protective_stop_output},
    {"reduce_mode_output", &Record::reduce_mode_output},
};

struct Flag {
    const char* key;
    bool Record::*member;
};
const Flag kHardware[] = {
    {"robot_operation_mode", &Record::robot_operation_mode},
    {"enable_device", &Record::enable_device},
};

// ---- reading. A missing value reads as zero; a present value of the wrong
// kind refuses the whole file.

using jsonutil::objectOrRefuse;
using jsonutil::Refused;
using jsonutil::strictInt32;
using jsonutil::strictNumber;

// The readers pass a null `obj` on purpose when the enclosing object is absent, so that its
// members count as missing too; jsonutil::member has to accept that.
const Value* optional(const Value* obj, const char* key) { return jsonutil::member(obj, key); }

// Keeps absent and wrong apart: without "xyz" the result is null and the numbers become 0.0, while
// "xyz": 5 refuses the file.
const Value* arrayOrNull(const Value* obj, const char* key) {
    const Value* v = optional(obj, key);
    if (v != nullptr && !v->IsArray()) throw Refused{};
    return v;
}

// Element k of an array, or null beyond its end (a short array reads as one
// whose missing entries are absent).
const Value* element(const Value* arr, rapidjson::SizeType k) {
    // The size test must come before the index, because rapidjson does not treat an index past the
    // end as a missing value. With [1, 2] and k = 2 the result is null.
    return (arr != nullptr && k < arr->Size()) ? &(*arr)[k] : nullptr;
}

// A missing name gives the empty string, a name of another kind, such as a number, refuses the
// file.
std::string readName(const Value* v) {
    if (v == nullptr) return std::string();
    if (!v->IsString()) throw Refused{};
    return jsonutil::uncheckedText(*v);
}

// A board channel number: a JSON integer of the unsigned 32-bit range.
std::uint32_t readChannel(const Value* v) {
    if (v == nullptr) return 0;
    // IsUint holds only for integers stored as such, so -1, 4294967296 and 3.0 are all refused.
    if (!v->IsUint()) throw Refused{};
    return v->GetUint();
}

// Writes all N entries and ignores extra ones in the file: [1.5] read into three numbers gives
// 1.5, 0.0, 0.0, and a null `arr` zeroes the whole array.
template <std::size_t N>
void readNumbers(const Value* arr, std::array<double, N>& out) {
    for (std::size_t k = 0; k < N; ++k) out[k] = strictNumber(element(arr, static_cast<rapidjson::SizeType>(k)));
}

// Null means the list is absent or shorter than k + 1; the caller then reads that entry as empty
// name and zeros. An entry that exists must be an object.
const Value* elementObject(const Value* arr, int k) {
    const Value* e = element(arr, static_cast<rapidjson::SizeType>(k));
    if (e != nullptr && !e->IsObject()) throw Refused{};
    return e;
}

// A null `obj` sets every limit of the mode to zero; the limits the record had before are not
// kept.
void readMonitor(const Value* obj, Monitor& m) {
    for (const auto& f : kMonitorLimits) m.*f.member = strictNumber(optional(obj, f.key));
    for (const auto& j : kMonitorJoints) readNumbers(arrayOrNull(obj, j.key), m.*j.member);
}

// Writes into `r` and `planes` as it goes and can throw half way, so the caller must pass copies
// and discard them on a throw.
void readRecord(const Value& root, Record& r, Safety::PlaneConfigs& planes) {
    if (!root.IsObject()) throw Refused{};
    const Value* tcps = arrayOrNull(&root, "tcp_offset");
    // Runs over the record's fixed count, not the list's length. A file with one tool point clears
    // the other two, and entries after the third are ignored.
    for (int t = 0; t < Safety::kTcpCount; ++t) {
        const Value* tcp = elementObject(tcps, t);
        r.tcp_name[t] = readName(optional(tcp, "name"));
        readNumbers(arrayOrNull(tcp, "xyz"), r.tcp_xyz[t]);
    }
    const Value* list = arrayOrNull(&root, "safetyplane");
    for (int p = 0; p < Safety::kPlaneCount; ++p) {
        const Value* plane = elementObject(list, p);
        r.plane_name[p] = readName(optional(plane, "name"));
        readNumbers(arrayOrNull(plane, "param"), r.plane_param[p]);
        // Without "config" the entry keeps what the caller's copy held. With it, all three fields
        // are replaced, so a "config" that lacks "axis" sets the axis to 0.
        if (const Value* config = objectOrRefuse(plane, "config")) {
            planes[p].name = readName(optional(config, "name"));
            planes[p].axis = strictInt32(optional(config, "axis"));
            planes[p].offset = strictNumber(optional(config, "offset"));
        }
    }
    const Value* io = objectOrRefuse(&root, "safetyIO");
    for (const auto& c : kSafetyIO) r.*c.member = readChannel(optional(io, c.key));
    const Value* hardware = objectOrRefuse(&root, "safety_hardware");
    for (const auto& f : kHardware) {
        const Value* v = optional(hardware, f.key);
        // Only JSON true sets the flag; a missing member, false or any other value clears it.
        r.*f.member = v != nullptr && v->IsTrue();
    }
    readMonitor(objectOrRefuse(&root, "normal_monitor"), r.normal_monitor);
    readMonitor(objectOrRefuse(&root, "reduce_monitor"), r.reduce_monitor);
    // Taken over as stored; it is not compared with the values read above.
    r.checksum = strictInt32(optional(&root, "checksum"));
}

// ---- writing

template <std::size_t N>
Value numbers(const std::array<double, N>& v, Allocator& a) {
    return jsonutil::doubles(v.data(), N, a);
}

Value monitorObject(const Monitor& m, Allocator& a) {
    Value obj = jsonutil::doublesObject(m, kMonitorLimits, a);
    for (const auto& j : kMonitorJoints) jsonutil::add(obj, j.key, numbers(m.*j.member, a), a);
    return obj;
}

// Being noreturn, it ends each catch block in fromDom, so control cannot run on from there to the
// assignments that follow.
[[noreturn]] void refuse() { fsdetail::throwFileError(Safety::kLoadError, "Load safety filed error", ""); }

}  // namespace

// The lock is taken before safetyConfig is passed by reference, so setSafetyConfig on another
// thread cannot replace the record while it is being written out.
void Safety::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    toDom(safetyConfig, doc);
}

void Safety::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    fromDom(safetyConfig, doc);
}

void Safety::toDom(const Record& record, rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    doc.SetObject();
    // The values built below take their memory from this allocator and are therefore tied to this
    // document.
    Allocator& a = doc.GetAllocator();

    Value tcps(rapidjson::kArrayType);
    for (int t = 0; t < kTcpCount; ++t) {
        Value tcp(rapidjson::kObjectType);
        jsonutil::addString(tcp, "name", record.tcp_name[t], a);
        jsonutil::add(tcp, "xyz", numbers(record.tcp_xyz[t], a), a);
        // PushBack moves its argument and leaves `tcp` a JSON null, which is why each round builds
        // a new object.
        tcps.PushBack(tcp, a);
    }
    jsonutil::add(doc, "tcp_offset", std::move(tcps), a);

    Value planes(rapidjson::kArrayType);
    for (int p = 0; p < kPlaneCount; ++p) {
        Value plane(rapidjson::kObjectType);
        jsonutil::addString(plane, "name", record.plane_name[p], a);
        jsonutil::add(plane, "param", numbers(record.plane_param[p], a), a);
        // Written for every plane, so reading such a file back replaces the construction data of
        // all six.
        Value config(rapidjson::kObjectType);
        jsonutil::addString(config, "name", planeConfigs[p].name, a);
        jsonutil::addInt(config, "axis", planeConfigs[p].axis, a);
        jsonutil::addDouble(config, "offset", planeConfigs[p].offset, a);
        jsonutil::add(plane, "config", std::move(config), a);
        planes.PushBack(plane, a);
    }
    jsonutil::add(doc, "safetyplane", std::move(planes), a);

    Value io(rapidjson::kObjectType);
    // The member is an unsigned 32-bit value, so a channel of 4294967295 is written as that number
    // and not as -1, and readChannel accepts it again.
    for (const auto& c : kSafetyIO) jsonutil::add(io, c.key, Value(record.*c.member), a);
    jsonutil::add(doc, "safetyIO", std::move(io), a);

    Value hardware(rapidjson::kObjectType);
    for (const auto& f : kHardware) jsonutil::add(hardware, f.key, Value(record.*f.member), a);
    jsonutil::add(doc, "safety_hardware", std::move(hardware), a);

    jsonutil::add(doc, "normal_monitor", monitorObject(record.normal_monitor, a), a);
    jsonutil::add(doc, "reduce_monitor", monitorObject(record.reduce_monitor, a), a);
    jsonutil::add(doc, "checksum", Value(record.checksum), a);
}

void Safety::fromDom(Record& record, const rapidjson::Value& root) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // Starts from the caller's record, not from an empty one, so fields that the file does not
    // carry survive the read.
    Record fresh = record;
    PlaneConfigs planes = planeConfigs;
    try {
        readRecord(root, fresh, planes);
    } catch (const Refused&) {
        refuse();
    } catch (const std::bad_alloc&) {
        refuse();
    }
    // Reached only when the whole file was accepted, so the record and the construction data
    // change together or not at all.
    record = std::move(fresh);
    planeConfigs = std::move(planes);
}

void Safety::setSafetyConfig(const Record& record) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    safetyConfig = record;
}

// `planes` must point to at least kPlaneCount entries, since the length cannot be checked here.
// Null changes nothing.
void Safety::setSafetyPlaneConfig(const SafetyPlaneConfig* planes) {
    if (planes == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    for (int p = 0; p < kPlaneCount; ++p) planeConfigs[p] = planes[p];
}

// The returned copy is made before the lock is released, so it never mixes two records stored by
// setSafetyConfig.
Safety::Record Safety::getSafetyConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return safetyConfig;
}

Safety::Record Safety::getDownloadedConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return downloadedConfig;
}

// Record and flag change under one lock: a caller that sees hasDownloadedConfig() return true
// finds a stored record in getDownloadedConfig(). Nothing here clears the flag again.
void Safety::setDownloadedConfig(const Record& record) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    downloadedConfig = record;
    downloadedSet = true;
}

bool Safety::hasDownloadedConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return downloadedSet;
}

Safety::PlaneConfigs Safety::getSafetyPlaneConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return planeConfigs;
}

}  // namespace rc::control
