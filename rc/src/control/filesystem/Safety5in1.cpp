#include "control/filesystem/Safety5in1.h"

#include <mutex>
#include <new>
#include <utility>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/PreInit.h"

namespace rc::control {

namespace {

using jsonutil::Allocator;
using jsonutil::Value;
using Param = Safety5in1::SafetyConfigParam;
using Board = Safety5in1::Board;
using Limit = Board::SafetyMonitorLimit;
using PlaneConfig = Safety5in1::SafetyPlaneConfig;

// ---- the tables every member is written and read by, in file order

struct IntField {
    const char* key;
    std::int32_t Param::*member;
};
// "safetyIO": the I/O assignments. The last one is optional: a file without
// it reads the board's "unused" channel.
constexpr std::int32_t kUnusedChannel = 255;
// A channel of this table that is missing from the file reads 0, not kUnusedChannel. Each row is
// both read and written.
const IntField kSafetyIO[] = {
    {"protective_stop_reset_input", &Param::protective_stop_reset_input},
    {"automode_protective_stop_input", &Param::automode_protective_stop_input},
    {"automode_protective_stop_reset_input", &Param::automode_protective_stop_reset_input},
    {"reduce_mode_input", &Param::reduce_mode_input},
    {"protective_stop_output", &Param::protective_stop_output},
    {"automode_protective_stop_output", &Param::automode_protective_stop_output},
    {"reduce_mode_output", &Param::reduce_mode_output},
    {"safety_feature_config1_enable_input", &Param::safety_feature_config1_enable_input},
    {"safety_feature_config2_enable_input", &Param::safety_feature_config2_enable_input},
    {"safety_feature_config3_enable_input", &Param::safety_feature_config3_enable_input},
    {"safety_home_position_output", &Param::safety_home_position_output},
};
// Kept out of kSafetyIO because its default differs: the table loop would turn a missing value
// into 0 where 255 is wanted.
constexpr const char* kThreePositionOutput = "safety_3_position_enable_output";

// The robot-level monitors: the member selects the monitor, the object its
// sub-field.
struct MonitorField {
    const char* key;
    Limit Param::*member;
};
// Combined with kMonitorObjects below, these six keys address 24 numbers: "max_power" inside
// "reduce_robot_monitor" is p.power.reduce, and inside "robot_monitor_window" it is
// p.power.window.
const MonitorField kMonitors[] = {
    {"max_tcp_speed", &Param::tcp_speed},     {"max_tcp_force", &Param::tcp_force},
    {"max_elbow_speed", &Param::elbow_speed}, {"max_elbow_force", &Param::elbow_force},
    {"max_power", &Param::power},             {"max_momentum", &Param::momentum},
};
struct MonitorObject {
    const char* key;
    double Limit::*member;
};
const MonitorObject kMonitorObjects[] = {
    {"normal_robot_monitor", &Limit::normal},
    {"reduce_robot_monitor", &Limit::reduce},
    {"robot_monitor_tolerance", &Limit::tolerance},
    {"robot_monitor_window", &Limit::window},
};

struct DoubleField {
    const char* key;
    double Param::*member;
};
// "max_tcp_speed" is also a key of kMonitors. The two do not collide because these rows live in
// the "safety_manual" object.
const DoubleField kManual[] = {
    {"max_tcp_speed", &Param::manual_max_tcp_speed},
    {"max_tcp_speed_tolerance", &Param::manual_max_tcp_speed_tolerance},
    {"max_tcp_speed_window", &Param::manual_max_tcp_speed_window},
};
// These two are members of the document's root, not of an object of their own.
const DoubleField kCollisionLevels[] = {
    {"collision_level_normal", &Param::collision_level_normal},
    {"collision_level_reduce", &Param::collision_level_reduce},
};
// Root members as well, one value each for all joints and for both modes.
const DoubleField kJointTolerances[] = {
    {"joint_pos_limit_tolerance", &Param::joint_pos_limit_tolerance},
    {"joint_speed_limit_tolerance", &Param::joint_speed_limit_tolerance},
    {"joint_speed_limit_window", &Param::joint_speed_limit_window},
    {"joint_torque_limit_tolerance", &Param::joint_torque_limit_tolerance},
    {"joint_torque_limit_window", &Param::joint_torque_limit_window},
};

// The joint monitors: element j of each array is joint j + 1's field.
constexpr int kJoints = Board::kJointCount;
// Functions stand here in place of a pointer to member because the value sits inside a per-joint
// element, and position, speed and torque name their fields differently. `get` and `set` of one
// row must address the same field, or a saved file would not read back as it was.
struct JointField {
    const char* key;
    double (*get)(const Param&, int j, bool reduced);
    void (*set)(Param&, int j, bool reduced, double v);
};
// Example: "joint_pos_limit_max" with j = 2 and the reduced flag set is p.joint_pos[2].max_reduce.
// In the setters the parenthesised conditional is itself the chosen field, since both branches are
// doubles in the record, so the assignment stores into it.
const JointField kJointArrays[] = {
    {"joint_pos_limit_max",
     [](const Param& p, int j, bool r) { return r ? p.joint_pos[j].max_reduce : p.joint_pos[j].max_normal; },
     [](Param& p, int j, bool r, double v) { (r ? p.joint_pos[j].max_reduce : p.joint_pos[j].max_normal) = v; }},
    {"joint_pos_limit_min",
     [](const Param& p, int j, bool r) { return r ? p.joint_pos[j].min_reduce : p.joint_pos[j].min_normal; },
     [](Param& p, int j, bool r, double v) { (r ? p.joint_pos[j].min_reduce : p.joint_pos[j].min_normal) = v; }},
    {"joint_speed_limit",
     [](const Param& p, int j, bool r) { return r ? p.joint_speed[j].reduce : p.joint_speed[j].normal; },
     [](Param& p, int j, bool r, double v) { (r ? p.joint_speed[j].reduce : p.joint_speed[j].normal) = v; }},
    {"joint_torque_limit",
     [](const Param& p, int j, bool r) { return r ? p.joint_torque[j].reduce : p.joint_torque[j].normal; },
     [](Param& p, int j, bool r, double v) { (r ? p.joint_torque[j].reduce : p.joint_torque[j].normal) = v; }},
};
struct JointObject {
    const char* key;
    bool reduced;
};
// The flag is handed to `get` and `set` of kJointArrays, so one table serves both modes.
const JointObject kJointObjects[] = {{"normal_joint_monitor", false}, {"reduce_joint_monitor", true}};

// ---- reading

using jsonutil::objectOrRefuse;
using jsonutil::Refused;
using jsonutil::strictInt32;
using jsonutil::strictNumber;

// Null stands for a missing member. `obj` may be null as well when the enclosing object is absent,
// which jsonutil::member has to accept.
const Value* optional(const Value* obj, const char* key) { return jsonutil::member(obj, key); }

// A required array of at least `length` elements.
const Value& requiredArray(const Value* obj, const char* key, rapidjson::SizeType length) {
    const Value* v = optional(obj, key);
    // The length test lets callers index up to `length` - 1 without further checks. A longer array
    // passes and its surplus entries are ignored; a shorter one refuses the file instead of being
    // filled with zeros.
    if (v == nullptr || !v->IsArray() || v->Size() < length) throw Refused{};
    return *v;
}

// `k` must lie below the array's size; the callers stay within the length they have just had
// checked or tested themselves.
const Value& requiredObject(const Value& arr, rapidjson::SizeType k) {
    if (!arr[k].IsObject()) throw Refused{};
    return arr[k];
}

// Never refuses: a missing member, false, 1 and "true" all give false.
bool trueOnly(const Value* v) { return v != nullptr && v->IsTrue(); }

// The member must exist and be a string, but an empty string is accepted.
std::string requiredString(const Value* obj, const char* key) {
    const Value* v = optional(obj, key);
    if (v == nullptr || !v->IsString()) throw Refused{};
    return jsonutil::uncheckedText(*v);
}

// The needed length comes from the record's own array type, so a change of that size changes what
// the file must hold.
template <std::size_t N>
void requiredNumbers(const Value* obj, const char* key, std::array<double, N>& out) {
    const Value& arr = requiredArray(obj, key, N);
    for (rapidjson::SizeType k = 0; k < N; ++k) {
        // Integers count as numbers, so 5 reads as 5.0. A refusal here leaves the earlier elements
        // of `out` already overwritten, which is acceptable because the target is a copy.
        if (!arr[k].IsNumber()) throw Refused{};
        out[k] = arr[k].GetDouble();
    }
}

// The array must be long enough, yet its elements are read leniently: an entry other than JSON
// true becomes false.
template <std::size_t N>
void requiredFlags(const Value* obj, const char* key, std::array<bool, N>& out) {
    const Value& arr = requiredArray(obj, key, N);
    for (rapidjson::SizeType k = 0; k < N; ++k) out[k] = arr[k].IsTrue();
}

// The list must hold an object for every tool offset of the record. Name, "xyz" and "rpy" are
// required in each; "radius", "config" and "sphere" may be missing.
void readTcpOffsets(const Value& root, Param& p, Safety5in1::OffsetConfigs& configs) {
    const Value& list = requiredArray(&root, "tcp_offset", Board::kTcpCount);
    for (rapidjson::SizeType t = 0; t < Board::kTcpCount; ++t) {
        const Value& e = requiredObject(list, t);
        Board::SafetyTcpOffset& tcp = p.tcp_offset[t];
        tcp.name = requiredString(&e, "name");
        requiredNumbers(&e, "xyz", tcp.xyz);
        requiredNumbers(&e, "rpy", tcp.rpy);
        // Must be read before the spheres, because the branch for files without "sphere" copies
        // this radius into both of them.
        tcp.radius = strictNumber(optional(&e, "radius"));
        // Without "config" the reference already in `configs` stays. Only `ref` is replaced; the
        // entry's `param` is not part of the file for tool offsets.
        if (const Value* config = objectOrRefuse(&e, "config")) configs[t].ref = requiredString(config, "ref");
        if (const Value* spheres = optional(&e, "sphere")) {
            // Once "sphere" is present it must be complete. One sphere alone refuses the file; the
            // default is not applied to the other.
            if (!spheres->IsArray() || spheres->Size() < 2) throw Refused{};
            for (rapidjson::SizeType s = 0; s < 2; ++s) {
                const Value& sphere = requiredObject(*spheres, s);
                tcp.sphere[s].active = trueOnly(optional(&sphere, "active"));
                tcp.sphere[s].radius = strictNumber(optional(&sphere, "radius"));
                requiredNumbers(&sphere, "bias", tcp.sphere[s].bias);
            }
        } else {
            // A file from before the tool spheres: both spheres active, each
            // as large as the offset's own radius.
            for (Board::SafetyToolSphere& sphere : tcp.sphere) sphere = {true, tcp.radius, {}};
        }
    }
}

// Besides the zone itself this fills the matching entry of `configs`, so index z must mean the
// same zone in both arrays.
void readZones(const Value& root, Param& p, Safety5in1::ZoneConfigs& configs) {
    const Value& list = requiredArray(&root, "safety_zone", Board::kZoneCount);
    for (rapidjson::SizeType z = 0; z < Board::kZoneCount; ++z) {
        const Value& e = requiredObject(list, z);
        Board::SafetyZone& zone = p.safety_zone[z];
        zone.name = requiredString(&e, "name");
        requiredNumbers(&e, "param", zone.param);
        zone.tolerance = strictNumber(optional(&e, "tolerance"));
        zone.type = strictInt32(optional(&e, "type"));
        zone.action = strictInt32(optional(&e, "action"));
        zone.elbow_enable = trueOnly(optional(&e, "elbow_enable"));
        zone.elbow_radius = strictNumber(optional(&e, "elbow_radius"));
        if (const Value* config = objectOrRefuse(&e, "config")) {
            configs[z].ref = requiredString(config, "ref");
            // Zones are the one kind whose "config" carries numbers too, so a "config" with "ref"
            // but no "param" refuses the file.
            requiredNumbers(config, "param", configs[z].param);
        }
        // Absent and wrong are told apart here: a file without "ref_coord" is accepted, one where
        // it is too short is refused.
        if (optional(&e, "ref_coord") != nullptr) {
            requiredNumbers(&e, "ref_coord", zone.ref_coord);
        } else {
            // The zeros have to be written out. The record being filled began as a copy of the
            // current one, so skipping this would leave the previous file's values in the zone.
            zone.ref_coord.fill(0.0);
        }
        zone.active_option = strictInt32(optional(&e, "active_option"));
    }
}

// Follows the same pattern as the zones, but "config" has only a reference, and "range",
// "tolerance" and "action" read zero when missing.
void readOrientationZones(const Value& root, Param& p, Safety5in1::OrientationConfigs& configs) {
    const Value& list = requiredArray(&root, "safety_orientation_zone", Board::kOrientationZoneCount);
    for (rapidjson::SizeType o = 0; o < Board::kOrientationZoneCount; ++o) {
        const Value& e = requiredObject(list, o);
        Board::SafetyOrientationZone& zone = p.safety_orientation_zone[o];
        zone.name = requiredString(&e, "name");
        requiredNumbers(&e, "ijk", zone.ijk);
        zone.range = strictNumber(optional(&e, "range"));
        zone.tolerance = strictNumber(optional(&e, "tolerance"));
        zone.action = strictInt32(optional(&e, "action"));
        if (const Value* config = objectOrRefuse(&e, "config")) configs[o].ref = requiredString(config, "ref");
    }
}

// Every feature entry needs its name and all three flag arrays at full length. There is no
// "config" here, hence no second array to fill.
void readFeatures(const Value& root, Param& p) {
    const Value& list = requiredArray(&root, "safety_feature_config", Board::kFeatureConfigCount);
    for (rapidjson::SizeType f = 0; f < Board::kFeatureConfigCount; ++f) {
        const Value& e = requiredObject(list, f);
        Board::SafetyFeatureConfig& feature = p.safety_feature_config[f];
        feature.name = requiredString(&e, "name");
        requiredFlags(&e, "tcp", feature.tcp);
        requiredFlags(&e, "safety_orientation_zone", feature.safety_orientation_zone);
        requiredFlags(&e, "safety_zone", feature.safety_zone);
    }
}

// Keeps two forms of the operation mode in step: the number robot_operation_mode_2 and the older
// boolean, which is true exactly when the number ends up as 1. A null `hardware` gives no enabling
// device, mode 0 and false.
void readHardware(const Value* hardware, Param& p, bool platformVersionZero) {
    p.enable_device = trueOnly(optional(hardware, "enable_device"));
    // When the file has the number, the boolean in the same object is not looked at, even if the
    // two disagree.
    if (const Value* mode2 = optional(hardware, "robot_operation_mode_2")) {
        p.robot_operation_mode_2 = strictInt32(mode2);
        // A stored 2 becomes 0 on platform version 0 and stays 2 on any other. In both cases the
        // boolean is false, as it can express only 0 and 1.
        if (p.robot_operation_mode_2 == 2 && platformVersionZero) {
            // A power board of the first generation has no third mode.
            p.robot_operation_mode_2 = 0;
            p.robot_operation_mode = false;
        } else {
            // Example: 1 gives true; 0, or a 2 that was kept, gives false.
            p.robot_operation_mode = p.robot_operation_mode_2 == 1;
        }
    } else {
        // Files with only the boolean can yield just the modes 0 and 1.
        p.robot_operation_mode = trueOnly(optional(hardware, "robot_operation_mode"));
        p.robot_operation_mode_2 = p.robot_operation_mode ? 1 : 0;
    }
}

// In the order of the file's root members.
void readDocument(const Value& root, Param& p, Safety5in1::ZoneConfigs& zones, Safety5in1::OffsetConfigs& offsets,
                  Safety5in1::OrientationConfigs& orientations, bool platformVersionZero) {
    // Comes first because the member lookups below need an object.
    if (!root.IsObject()) throw Refused{};
    readTcpOffsets(root, p, offsets);
    readZones(root, p, zones);
    readOrientationZones(root, p, orientations);
    readFeatures(root, p);

    // An absent object is not refused at this line, but "joint_position" is required, so the read
    // still fails two lines further on.
    const Value* home = objectOrRefuse(&root, "safety_home_position");
    p.home_tolerance = strictNumber(optional(home, "tolerance"));
    requiredNumbers(home, "joint_position", p.home_joint_position);

    const Value* io = objectOrRefuse(&root, "safetyIO");
    // If the whole "safetyIO" object is missing, these eleven channels read 0 and the
    // three-position output below reads 255.
    for (const IntField& f : kSafetyIO) p.*f.member = strictInt32(optional(io, f.key));
    const Value* threePosition = optional(io, kThreePositionOutput);
    p.safety_3_position_enable_output = threePosition != nullptr ? strictInt32(threePosition) : kUnusedChannel;

    readHardware(objectOrRefuse(&root, "safety_hardware"), p, platformVersionZero);

    // A missing monitor object sets that column to zero for all six monitors; for instance without
    // "robot_monitor_window" each of them gets window 0.0.
    for (const MonitorObject& o : kMonitorObjects) {
        const Value* obj = objectOrRefuse(&root, o.key);
        for (const MonitorField& m : kMonitors) (p.*m.member).*o.member = strictNumber(optional(obj, m.key));
    }
    const Value* manual = objectOrRefuse(&root, "safety_manual");
    for (const DoubleField& f : kManual) p.*f.member = strictNumber(optional(manual, f.key));
    for (const DoubleField& f : kCollisionLevels) p.*f.member = strictNumber(optional(&root, f.key));
    p.collision_action = strictInt32(optional(&root, "collision_action"));

    for (const JointObject& o : kJointObjects) {
        const Value* obj = objectOrRefuse(&root, o.key);
        for (const JointField& f : kJointArrays) {
            // The file has one array per quantity, the record one element per joint, so the
            // numbers pass through this buffer. It also means that an array refused part way has
            // set no joint.
            std::array<double, kJoints> values{};
            requiredNumbers(obj, f.key, values);
            for (int j = 0; j < kJoints; ++j) f.set(p, j, o.reduced, values[static_cast<std::size_t>(j)]);
        }
    }
    for (const DoubleField& f : kJointTolerances) p.*f.member = strictNumber(optional(&root, f.key));
    // Stored as read and not recomputed from the values above.
    p.checksum = strictInt32(optional(&root, "checksum"));
    // The version texts are the board's, set at power-on: never read.
}

// ---- writing

template <std::size_t N>
Value numbers(const std::array<double, N>& v, Allocator& a) {
    return jsonutil::doubles(v.data(), N, a);
}

// Writes real JSON booleans, which requiredFlags needs: it would read a 1 as false.
template <std::size_t N>
Value flags(const std::array<bool, N>& v, Allocator& a) {
    Value arr(rapidjson::kArrayType);
    for (bool b : v) arr.PushBack(Value(b), a);
    return arr;
}

// `withParam` is true for zones only, matching the readers: readZones demands "param" inside
// "config", while the other two look at "ref" alone.
Value refObject(const PlaneConfig& config, bool withParam, Allocator& a) {
    Value obj(rapidjson::kObjectType);
    jsonutil::addString(obj, "ref", config.ref, a);
    if (withParam) jsonutil::add(obj, "param", numbers(config.param, a), a);
    return obj;
}

// Counterpart of readTcpOffsets. Each member that function requires must be written here, or the
// program would refuse its own file.
Value tcpOffsets(const Param& p, const Safety5in1::OffsetConfigs& configs, Allocator& a) {
    Value list(rapidjson::kArrayType);
    for (int t = 0; t < Board::kTcpCount; ++t) {
        const Board::SafetyTcpOffset& tcp = p.tcp_offset[static_cast<std::size_t>(t)];
        Value e(rapidjson::kObjectType);
        jsonutil::addString(e, "name", tcp.name, a);
        jsonutil::add(e, "xyz", numbers(tcp.xyz, a), a);
        jsonutil::add(e, "rpy", numbers(tcp.rpy, a), a);
        jsonutil::addDouble(e, "radius", tcp.radius, a);
        jsonutil::add(e, "config", refObject(configs[static_cast<std::size_t>(t)], false, a), a);
        // Always written, even for two inactive spheres. Left out, the next read would take the
        // file for an older one and make both active with the offset's radius.
        Value spheres(rapidjson::kArrayType);
        for (const Board::SafetyToolSphere& s : tcp.sphere) {
            Value sphere(rapidjson::kObjectType);
            jsonutil::add(sphere, "active", Value(s.active), a);
            jsonutil::addDouble(sphere, "radius", s.radius, a);
            jsonutil::add(sphere, "bias", numbers(s.bias, a), a);
            // PushBack moves `sphere` into the array and leaves a JSON null behind, so the object
            // is built anew in each round.
            spheres.PushBack(sphere, a);
        }
        jsonutil::add(e, "sphere", std::move(spheres), a);
        list.PushBack(e, a);
    }
    return list;
}

// Counterpart of readZones. "config" comes from `configs`, not from the zone, and is paired with
// it by index alone.
Value zones(const Param& p, const Safety5in1::ZoneConfigs& configs, Allocator& a) {
    Value list(rapidjson::kArrayType);
    for (int z = 0; z < Board::kZoneCount; ++z) {
        const Board::SafetyZone& zone = p.safety_zone[static_cast<std::size_t>(z)];
        Value e(rapidjson::kObjectType);
        jsonutil::addString(e, "name", zone.name, a);
        jsonutil::add(e, "param", numbers(zone.param, a), a);
        jsonutil::addDouble(e, "tolerance", zone.tolerance, a);
        jsonutil::add(e, "type", Value(zone.type), a);
        jsonutil::add(e, "action", Value(zone.action), a);
        jsonutil::add(e, "elbow_enable", Value(zone.elbow_enable), a);
        jsonutil::addDouble(e, "elbow_radius", zone.elbow_radius, a);
        jsonutil::add(e, "config", refObject(configs[static_cast<std::size_t>(z)], true, a), a);
        // Written even when it is all zeros, so reading back never depends on the default for a
        // missing "ref_coord".
        jsonutil::add(e, "ref_coord", numbers(zone.ref_coord, a), a);
        jsonutil::add(e, "active_option", Value(zone.active_option), a);
        list.PushBack(e, a);
    }
    return list;
}

// Counterpart of readOrientationZones; the vector, range, tolerance and action come from the
// parameter set, the reference from `configs`.
Value orientationZones(const Param& p, const Safety5in1::OrientationConfigs& configs, Allocator& a) {
    Value list(rapidjson::kArrayType);
    for (int o = 0; o < Board::kOrientationZoneCount; ++o) {
        const Board::SafetyOrientationZone& zone = p.safety_orientation_zone[static_cast<std::size_t>(o)];
        Value e(rapidjson::kObjectType);
        jsonutil::addString(e, "name", zone.name, a);
        jsonutil::add(e, "ijk", numbers(zone.ijk, a), a);
        jsonutil::addDouble(e, "range", zone.range, a);
        jsonutil::addDouble(e, "tolerance", zone.tolerance, a);
        jsonutil::add(e, "action", Value(zone.action), a);
        jsonutil::add(e, "config", refObject(configs[static_cast<std::size_t>(o)], false, a), a);
        list.PushBack(e, a);
    }
    return list;
}

// Counterpart of readFeatures. The array lengths follow the record's types, so they match what the
// reader demands.
Value features(const Param& p, Allocator& a) {
    Value list(rapidjson::kArrayType);
    for (const Board::SafetyFeatureConfig& f : p.safety_feature_config) {
        Value e(rapidjson::kObjectType);
        jsonutil::addString(e, "name", f.name, a);
        jsonutil::add(e, "tcp", flags(f.tcp, a), a);
        jsonutil::add(e, "safety_orientation_zone", flags(f.safety_orientation_zone, a), a);
        jsonutil::add(e, "safety_zone", flags(f.safety_zone, a), a);
        list.PushBack(e, a);
    }
    return list;
}

// Never returns, so a catch block in fromDom that calls it cannot fall through to the assignments
// after the try statement.
[[noreturn]] void refuse() { fsdetail::throwFileError(Safety5in1::kLoadError, "Load safety filed error", ""); }

bool platformVersionZero() {
    const std::shared_ptr<PdVersion> pd = FileSystem::getInstance()->getPdVersion();
    // With no version object the platform counts as version 0, so a file asking for mode 2 is then
    // read as mode 0.
    return !pd || pd->getVersion() == 0;
}

}  // namespace

// Holds the lock across the inner call, because saved_param is passed by reference and must not be
// replaced while it is being written.
void Safety5in1::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    toDom(saved_param, doc);
}

// Here the target is saved_param itself. The inner overload still reads into a copy, so a refused
// file leaves it as it was.
void Safety5in1::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    fromDom(saved_param, doc);
}

// Only the parameters come from `p`. The reference data and the version texts are the document's
// own, whichever set is being written.
void Safety5in1::toDom(const SafetyConfigParam& p, rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // Drops whatever the document held before, so members of an earlier content cannot remain
    // beside the new ones.
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    jsonutil::add(doc, "tcp_offset", tcpOffsets(p, tcp_offset_config, a), a);
    jsonutil::add(doc, "safety_zone", zones(p, zone_config, a), a);
    jsonutil::add(doc, "safety_orientation_zone", orientationZones(p, orientation_config, a), a);
    jsonutil::add(doc, "safety_feature_config", features(p, a), a);

    Value home(rapidjson::kObjectType);
    jsonutil::addDouble(home, "tolerance", p.home_tolerance, a);
    jsonutil::add(home, "joint_position", numbers(p.home_joint_position, a), a);
    jsonutil::add(doc, "safety_home_position", std::move(home), a);

    Value io(rapidjson::kObjectType);
    for (const IntField& f : kSafetyIO) jsonutil::add(io, f.key, Value(p.*f.member), a);
    jsonutil::add(io, kThreePositionOutput, Value(p.safety_3_position_enable_output), a);
    jsonutil::add(doc, "safetyIO", std::move(io), a);

    Value hardware(rapidjson::kObjectType);
    // Both forms of the mode are written as they stand in `p`. If they disagree, the number wins
    // on the next read: true with a 0 comes back as false and 0.
    jsonutil::add(hardware, "robot_operation_mode", Value(p.robot_operation_mode), a);
    jsonutil::add(hardware, "enable_device", Value(p.enable_device), a);
    jsonutil::add(hardware, "robot_operation_mode_2", Value(p.robot_operation_mode_2), a);
    jsonutil::add(doc, "safety_hardware", std::move(hardware), a);

    // One object per row of kMonitorObjects with all six monitors inside, in the nesting
    // readDocument expects.
    for (const MonitorObject& o : kMonitorObjects) {
        Value obj(rapidjson::kObjectType);
        for (const MonitorField& m : kMonitors) jsonutil::addDouble(obj, m.key, (p.*m.member).*o.member, a);
        jsonutil::add(doc, o.key, std::move(obj), a);
    }
    Value manual(rapidjson::kObjectType);
    for (const DoubleField& f : kManual) jsonutil::addDouble(manual, f.key, p.*f.member, a);
    jsonutil::add(doc, "safety_manual", std::move(manual), a);
    for (const DoubleField& f : kCollisionLevels) jsonutil::addDouble(doc, f.key, p.*f.member, a);
    jsonutil::add(doc, "collision_action", Value(p.collision_action), a);

    for (const JointObject& o : kJointObjects) {
        Value obj(rapidjson::kObjectType);
        for (const JointField& f : kJointArrays) {
            std::array<double, kJoints> values{};
            // Collects one quantity over all joints, the reverse of the `set` loop in
            // readDocument. For "joint_speed_limit" in the reduced object, values[0] is
            // p.joint_speed[0].reduce.
            for (int j = 0; j < kJoints; ++j) values[static_cast<std::size_t>(j)] = f.get(p, j, o.reduced);
            jsonutil::add(obj, f.key, numbers(values, a), a);
        }
        jsonutil::add(doc, o.key, std::move(obj), a);
    }
    for (const DoubleField& f : kJointTolerances) jsonutil::addDouble(doc, f.key, p.*f.member, a);
    jsonutil::add(doc, "checksum", Value(p.checksum), a);
    // Written for whoever opens the file; readDocument skips both, so editing them there has no
    // effect on the document.
    jsonutil::addString(doc, "safety_hardware_version", safety_hardware_version, a);
    jsonutil::addString(doc, "safety_software_version", safety_software_version, a);
}

void Safety5in1::fromDom(SafetyConfigParam& p, const rapidjson::Value& root) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // Read into copies and swapped in whole: a file that stops half way
    // leaves the set in force as it was, never half old and half new.
    SafetyConfigParam fresh = p;
    // The construction data need copies of the current values too, because an entry without
    // "config" keeps what it had.
    ZoneConfigs zones = zone_config;
    OffsetConfigs offsets = tcp_offset_config;
    OrientationConfigs orientations = orientation_config;
    try {
        // The platform version is fetched for every read, whether or not the file names a mode,
        // and while the document's lock is held. Code behind getPdVersion must therefore not wait
        // for a thread that needs this document.
        readDocument(root, fresh, zones, offsets, orientations, platformVersionZero());
    } catch (const Refused&) {
        refuse();
    } catch (const std::bad_alloc&) {
        // Running out of memory during the read is reported with the same error number and text as
        // a file of the wrong form.
        refuse();
    }
    // Nothing was assigned before this point, so the parameters and their three sets of reference
    // data always come from the same file.
    p = std::move(fresh);
    zone_config = std::move(zones);
    tcp_offset_config = std::move(offsets);
    orientation_config = std::move(orientations);
}

// Replaces the saved parameters only. Reference data have their own setters, so a caller changing
// both makes separate calls, and another thread may see the state in between.
void Safety5in1::setSafetyConfig(const SafetyConfigParam& p) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    saved_param = p;
}

// `entries` must point to as many elements as zone_config has; the count is not passed and cannot
// be checked. Null leaves the data unchanged.
void Safety5in1::setSafetyPlaneConfig(const SafetyPlaneConfig* entries) {
    if (entries == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    for (std::size_t k = 0; k < zone_config.size(); ++k) zone_config[k] = entries[k];
}

// Same contract as above, with the length of tcp_offset_config. Only `ref` of each entry reaches
// the file; `param` lives in memory.
void Safety5in1::setSafetyOffsetConfig(const SafetyPlaneConfig* entries) {
    if (entries == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    for (std::size_t k = 0; k < tcp_offset_config.size(); ++k) tcp_offset_config[k] = entries[k];
}

// The length needed here is that of orientation_config, which need not equal the other two, so the
// arrays are not interchangeable.
void Safety5in1::setSafetyOriConfig(const SafetyPlaneConfig* entries) {
    if (entries == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    for (std::size_t k = 0; k < orientation_config.size(); ++k) orientation_config[k] = entries[k];
}

// The copy is complete before the lock is released, so later changes to the document do not reach
// the caller.
Safety5in1::SafetyConfigParam Safety5in1::getSafetyConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return saved_param;
}

// Before the first setDownloadedConfig this returns the parameter set's initial state;
// hasDownloadedConfig tells the two cases apart.
Safety5in1::SafetyConfigParam Safety5in1::getDownloadedConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return downloaded_param;
}

// The flag is set under the same lock as the copy, so it never announces a set that has not been
// stored yet. Neither reading nor writing the file touches the two.
void Safety5in1::setDownloadedConfig(const SafetyConfigParam& p) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    downloaded_param = p;
    downloaded_set = true;
}

bool Safety5in1::hasDownloadedConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return downloaded_set;
}

void Safety5in1::setVersions(const std::string& hardware, const std::string& software) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    safety_hardware_version = hardware;
    safety_software_version = software;
}

// Returned by value, like the two getters below: changing the result does not change the document,
// which takes new entries through setSafetyPlaneConfig.
Safety5in1::ZoneConfigs Safety5in1::getZoneConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return zone_config;
}

Safety5in1::OffsetConfigs Safety5in1::getTcpOffsetConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return tcp_offset_config;
}

Safety5in1::OrientationConfigs Safety5in1::getOrientationConfig() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return orientation_config;
}

}  // namespace rc::control
