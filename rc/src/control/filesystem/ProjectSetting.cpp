// The project settings document: construction, load and write.
#include "control/filesystem/ProjectSetting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"
#include "control/model/RobotModel.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using V = rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;
using jsonutil::add;
using jsonutil::addDouble;
using jsonutil::addString;
using jsonutil::array;
using jsonutil::member;
using jsonutil::object;

using v::mbl::deg2rad;
// Taken when the file's "speed" is present but is no number or lies outside the accepted range, so
// 0, -5 or 120 all become 70.
constexpr double kDefaultSpeed = 70.0;
// Inclusive upper bound for both "speed" and "jog_speed": 100 is accepted, 100.5 is not. The lower
// bound is exclusive, so 0 is rejected.
constexpr double kMaxSpeed = 100.0;
// Program paths of the function input registers when the file has none.
constexpr std::size_t kRegisterPaths = 16;
// Parameters an interface gets when its entry has none.
constexpr std::size_t kDefaultInterfaceParams = 5;
// Put in force again at each load before the key is read, so a file without "led_brightness" does
// not inherit the value of the project loaded before it.
constexpr std::uint32_t kDefaultLedBrightness = 100;
constexpr char kDefaultVariablePrefix[] = "mydata";
// Cuts the 32-bit encoder parameter down to the 16-bit field of the I/O board settings.
constexpr std::uint32_t kLowSixteenBits = 0xFFFF;
// Brake test of a new document: every joint, monthly, within these angles.
constexpr std::int32_t kBrakeTestCycleDays = 30;
// Given in degrees here; the constructor converts both brake angles to radians, and the document
// holds them in the same unit as the fields, without conversion on load or save.
constexpr double kBrakePosLimitDeg = 0.1;
constexpr double kBrakePosRangeDeg = 5.0;
// Singularity thresholds when the file does not give them.
constexpr RobotMotionPara::Pair kShoulderAbsent{0.005, 0.05};
// In radians, unlike the shoulder pair, which is used as it stands. The values come to about
// 0.0175 and 0.0873.
constexpr RobotMotionPara::Pair kJointAbsent{1.0 * deg2rad, 5.0 * deg2rad};

// ---- reading. A value of the wrong JSON kind counts as missing.

// A 32-bit integer; the unsigned form a negative value is written in reads
// back as that value.
bool int32Of(const V* v, std::int32_t& out) {
    // On false `out` is untouched. reqInt relies on this to keep its preset 0, and optInt and
    // someInts rely on it to keep the existing field.
    if (v == nullptr) return false;
    if (v->IsInt()) {
        out = v->GetInt();
        return true;
    }
    // Reached only by values above the signed range, since smaller ones already pass IsInt.
    // 4294967295 comes back as -1, which is how uints() and addUint() write -1. A number such as
    // 5.0 is neither kind and is refused.
    if (v->IsUint()) {
        out = static_cast<std::int32_t>(v->GetUint());
        return true;
    }
    return false;
}

// The mirror of int32Of for unsigned fields: a negative number keeps its 32 bits, so -1 becomes
// 4294967295. `out` is left alone when the value is no 32-bit integer.
bool uint32Of(const V* v, std::uint32_t& out) {
    if (v == nullptr) return false;
    if (v->IsUint()) {
        out = v->GetUint();
        return true;
    }
    if (v->IsInt()) {
        out = static_cast<std::uint32_t>(v->GetInt());
        return true;
    }
    return false;
}

// A required key reads 0, false or "" when it is missing.
std::int32_t reqInt(const V* obj, const char* key) {
    std::int32_t x = 0;
    int32Of(member(obj, key), x);
    return x;
}
// Only a JSON true counts; the number 1 or the text "true" reads as false.
bool reqBool(const V* obj, const char* key) {
    const V* v = member(obj, key);
    return v != nullptr && v->IsTrue();
}
std::string reqString(const V* obj, const char* key) {
    std::string s;
    jsonutil::string(member(obj, key), s);
    return s;
}
double reqNumber(const V* obj, const char* key) { return jsonutil::numberOr(member(obj, key), 0.0); }

// An optional key keeps the field when it is missing.
void optInt(const V* obj, const char* key, std::int32_t& field) { int32Of(member(obj, key), field); }
// Once the key is found it decides the field: true sets it and any other value clears it. Only a
// key that is not found leaves the field as it was.
void optBool(const V* obj, const char* key, bool& field) {
    if (const V* v = member(obj, key)) field = v->IsTrue();
}
void optString(const V* obj, const char* key, std::string& field) { jsonutil::string(member(obj, key), field); }

// Gives null for a missing array, a value that is no array and an index past the end, so the
// fixed-table readers can ask for all N entries without checking the length first.
const V* element(const V* arr, std::size_t k) {
    if (arr == nullptr || !arr->IsArray() || k >= arr->Size()) return nullptr;
    return &(*arr)[static_cast<rapidjson::SizeType>(k)];
}

// Fixed tables from a required array: entries the array lacks read 0 or false.
template <std::size_t N>
void reqNumbers(const V* arr, std::array<double, N>& out) {
    // Every slot is written, also when `arr` is null, so no earlier value survives: [1, 2] read
    // into three slots gives 1, 2, 0.
    for (std::size_t k = 0; k < N; ++k) out[k] = jsonutil::numberOr(element(arr, k), 0.0);
}
template <std::size_t N>
void reqInts(const V* arr, std::array<std::int32_t, N>& out) {
    for (std::size_t k = 0; k < N; ++k) {
        // int32Of does not write on failure, so the slot must be cleared first or it would keep
        // its earlier value.
        out[k] = 0;
        int32Of(element(arr, k), out[k]);
    }
}
template <std::size_t N>
void reqBools(const V* arr, std::array<bool, N>& out) {
    for (std::size_t k = 0; k < N; ++k) {
        const V* v = element(arr, k);
        out[k] = v != nullptr && v->IsTrue();
    }
}
// Optional fixed tables: entries up to the array's length, the rest unchanged.
template <std::size_t N>
void someInts(const V* arr, std::array<std::int32_t, N>& out) {
    // A slot keeps its value both when the array is too short and when its entry is no integer:
    // [7, "x"] read into {1, 2, 3} gives {7, 2, 3}.
    for (std::size_t k = 0; k < N; ++k) int32Of(element(arr, k), out[k]);
}

// Lists keep the file's length; entries of the wrong kind read 0 or "".
std::vector<std::int32_t> intList(const V* arr) {
    std::vector<std::int32_t> out;
    if (arr == nullptr || !arr->IsArray()) return out;
    out.reserve(arr->Size());
    for (const V& e : arr->GetArray()) {
        // Declared inside the loop so that a bad entry reads 0 and not its predecessor's value.
        // The entry is kept, not skipped, so later entries hold their index: [4, "x", 6] gives {4,
        // 0, 6}.
        std::int32_t x = 0;
        int32Of(&e, x);
        out.push_back(x);
    }
    return out;
}
std::vector<std::string> stringList(const V* arr) {
    std::vector<std::string> out;
    if (arr == nullptr || !arr->IsArray()) return out;
    out.reserve(arr->Size());
    for (const V& e : arr->GetArray()) {
        // The empty string is added before the read, so an entry that is no string still takes up
        // its position in the list.
        out.emplace_back();
        jsonutil::string(&e, out.back());
    }
    return out;
}

// `arr` must be null or a real array, because GetArray is called without a kind check. Null leaves
// the list empty. Entries that are no objects are dropped, so a position in `names` need not match
// the position in the file; each entry carries its own type and number.
void readNames(const V* arr, std::vector<IOConfigName>& names) {
    names.clear();
    if (arr == nullptr) return;
    for (const V& e : arr->GetArray()) {
        if (!e.IsObject()) continue;
        names.push_back(IOConfigName{reqInt(&e, "type"), reqInt(&e, "num"), reqString(&e, "name"),
                                     reqString(&e, "description")});
    }
}

// A table the device works with in single precision: each value becomes
// what the device will see. A value beyond single range would become
// infinite, which no later save can write: the load is refused, as that of
// a bad document is, before anything of it is in force.
template <std::size_t N>
void toSinglePrecision(std::array<double, N>& values) {
    for (double& d : values) {
        // The comparison is written negated so that a NaN, for which every comparison is false, is
        // refused together with values that are too large.
        if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
            fsdetail::throwFileError(ProjectSetting::kLoadError, "Load project setting error", "");
        // The trip through float changes the stored number: 0.1 becomes about 0.1000000015. Later
        // saves write that rounded value, and loading it again changes nothing more.
        d = static_cast<double>(static_cast<float>(d));
    }
}

void readSensor(const V* obj, ForceSensorSetting& sensor) {
    sensor.active = reqBool(obj, "active");
    sensor.signal_source = reqInt(obj, "signal_source");
    reqNumbers(array(obj, "install_coord"), sensor.install_coord);
    // May throw after the sensor has been partly filled, which is one reason why fromDom lets
    // readSettings work on a copy.
    toSinglePrecision(sensor.install_coord);
}

// Per-axis scales: an array sets its entries, one integer sets the first
// `count` entries, anything else gives the first `count` entries `scale`.
template <std::size_t N>
void readScales(const V* v, std::int32_t scale, std::size_t count, std::array<std::int32_t, N>& out) {
    // fill_n below does no bounds check, so the count must not exceed the table.
    count = std::min(count, N);
    std::int32_t one = 0;
    if (v != nullptr && v->IsArray()) {
        // `count` plays no part here: an array may set entries beyond it, and slots the array does
        // not reach keep their values.
        someInts(v, out);
    } else if (int32Of(v, one)) {
        std::fill_n(out.begin(), count, one);
    } else {
        // With joint_teach_scale 30, six joints and no advanced key, the first six slots become 30
        // and the others stay as they were.
        std::fill_n(out.begin(), count, scale);
    }
}

// Bounds the per-joint scale table on load and save. With a joint count of zero or less it returns
// 0: readScales then fills nothing from a single scale, and handTeach writes an empty array.
std::size_t jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    return n <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), HandTeachParam::kJoints);
}

void readHandTeach(const V* h, HandTeachParam& p) {
    p.active_space = reqInt(h, "active_space");
    // The plain scale must be read before the per-axis scales, because readScales takes it as
    // their fallback. The same holds for the Cartesian pair below.
    p.joint_teach_scale = reqInt(h, "joint_teach_scale");
    readScales(member(h, "joint_teach_scale_advanced"), p.joint_teach_scale, jointCount(),
               p.joint_teach_scale_advanced);
    reqBools(array(h, "cartesian_teach_direction"), p.cartesian_teach_direction);
    p.cartesian_teach_scale = reqInt(h, "cartesian_teach_scale");
    readScales(member(h, "cartesian_teach_scale_advanced"), p.cartesian_teach_scale, HandTeachParam::kDirections,
               p.cartesian_teach_scale_advanced);
    p.cartesian_teach_coord_type = reqInt(h, "cartesian_teach_coord_type");
    p.check_gravity = reqBool(h, "check_gravity");
}

// The inertia travels as Ixx, Ixy, Ixz, Iyy, Iyz, Izz.
constexpr int kInertiaRow[6] = {0, 1, 2, 1, 2, 2};
// Read together with kInertiaRow: index 4 gives row 1, column 2, the Iyz term. readForceTeach and
// forceTeach both use the two tables, so a change of order alters the file format in both
// directions.
constexpr int kInertiaCol[6] = {0, 0, 0, 1, 1, 2};

void readForceTeach(const V* f, ForceTeachParam& p) {
    reqNumbers(array(f, "teach_point"), p.teach_point);
    p.load_mass = reqNumber(f, "load_mass");
    reqNumbers(array(f, "load_mass_center"), p.load_mass_center);
    // Starts at zero and is filled by reqNumbers, so a missing or short "load_inertia" array gives
    // zeros for the terms it lacks.
    std::array<double, 6> inertia{};
    reqNumbers(array(f, "load_inertia"), inertia);
    for (std::size_t k = 0; k < inertia.size(); ++k) {
        // The file holds only the upper triangle. Each term is stored at its place and at the
        // mirrored one, which keeps the matrix symmetric; for diagonal terms both writes hit the
        // same cell.
        p.load_inertia[kInertiaRow[k]][kInertiaCol[k]] = inertia[k];
        p.load_inertia[kInertiaCol[k]][kInertiaRow[k]] = inertia[k];
    }
}

// Overwrites the whole zone except `active_option`, which keeps its value when its key is missing.
// The nested objects may be null, in which case the fields read from them become 0, false or
// empty.
void readZone(const V* z, InterferenceZone& zone) {
    // An entry that is no object is treated as an empty one: the zone is reset instead of skipped,
    // so the entries after it still land on their own zones.
    if (z != nullptr && !z->IsObject()) z = nullptr;
    zone.name = reqString(z, "name");
    zone.active = reqBool(z, "active");
    zone.type = reqInt(z, "type");
    const V* zp = object(z, "zone_para");
    reqNumbers(array(zp, "zone_coe"), zone.zone_coe);
    zone.zone_type = reqInt(zp, "type");
    const V* cfg = object(zp, "config");
    zone.ref_frame = reqString(cfg, "ref");
    reqNumbers(array(cfg, "param"), zone.ref_param);
    zone.zone_tolerance = reqNumber(zp, "tolerance");
    const V* ap = object(z, "axis_para");
    zone.axis_num = reqInt(ap, "num");
    reqNumbers(array(ap, "pos_limit"), zone.axis_range);
    zone.axis_tolerance = reqNumber(ap, "tolerance");
    const V* ep = object(z, "eaxis_para");
    zone.eaxis_name = reqString(ep, "name");
    zone.eaxis_type = reqInt(ep, "type");
    reqNumbers(array(ep, "pos_limit"), zone.eaxis_range);
    zone.eaxis_tolerance = reqNumber(ep, "tolerance");
    const V* act = object(z, "action");
    std::array<std::int32_t, 2> hook{};
    std::array<std::int32_t, 2> trig{};
    reqInts(array(act, "hook_io_reg"), hook);
    reqInts(array(act, "trig_io_reg"), trig);
    // The file keeps two parallel arrays, the zone keeps pairs: hook [3, 4] and trigger [7, 8]
    // become {3, 7} and {4, 8}. zone() takes them apart again. The zone must not hold more signals
    // than the two slots of these arrays.
    for (std::size_t k = 0; k < zone.signals.size(); ++k) zone.signals[k] = {hook[k], trig[k]};
    optInt(z, "active_option", zone.active_option);
}

// The fallback pair applies only when the key is missing. A key that is there but holds no array,
// or too few numbers, gives zeros for the missing entries.
void readSingularPair(const V* obj, const char* key, const RobotMotionPara::Pair& absent,
                      RobotMotionPara::Pair& pair) {
    const V* v = member(obj, key);
    if (v == nullptr) {
        pair = absent;
        return;
    }
    reqNumbers(v, pair);
}

// Number of entries that exist in the array and also fit a table of n, so loops bounded by it may
// index both. `arr` must be null or an array, since Size is called without a check.
std::size_t firstN(const V* arr, std::size_t n) { return arr == nullptr ? 0 : std::min<std::size_t>(arr->Size(), n); }

// ---- writing

V ints(const std::int32_t* v, std::size_t n, Allocator& a) {
    // Takes a pointer and a count instead of a whole array, so that handTeach can write only the
    // joints in use and vectors can share the function.
    V arr(rapidjson::kArrayType);
    for (std::size_t k = 0; k < n; ++k) arr.PushBack(V(v[k]), a);
    return arr;
}
// Written in the unsigned form, negatives as their 32-bit two's complement.
V uints(const std::int32_t* v, std::size_t n, Allocator& a) {
    // -1 is written as 4294967295, and int32Of turns it back into -1 on the next load.
    V arr(rapidjson::kArrayType);
    for (std::size_t k = 0; k < n; ++k) arr.PushBack(V(static_cast<unsigned>(v[k])), a);
    return arr;
}
// Reads exactly n flags from `v`, so the caller must pass a count that fits its table.
V bools(const bool* v, std::size_t n, Allocator& a) {
    V arr(rapidjson::kArrayType);
    for (std::size_t k = 0; k < n; ++k) arr.PushBack(V(v[k]), a);
    return arr;
}
V strings(const std::vector<std::string>& v, Allocator& a) {
    V arr(rapidjson::kArrayType);
    for (const std::string& s : v) arr.PushBack(jsonutil::stringValue(s, a), a);
    return arr;
}
template <std::size_t N>
V numbers(const std::array<double, N>& v, Allocator& a) {
    return jsonutil::doubles(v.data(), N, a);
}
void addInt(V& obj, const char* key, std::int32_t v, Allocator& a) { add(obj, key, V(v), a); }
void addUint(V& obj, const char* key, std::uint32_t v, Allocator& a) { add(obj, key, V(v), a); }
void addBool(V& obj, const char* key, bool v, Allocator& a) { add(obj, key, V(v), a); }

V names(const std::vector<IOConfigName>& list, Allocator& a) {
    V arr(rapidjson::kArrayType);
    for (const IOConfigName& n : list) {
        V o(rapidjson::kObjectType);
        addInt(o, "type", n.type, a);
        addInt(o, "num", n.num, a);
        addString(o, "name", n.name, a);
        addString(o, "description", n.description, a);
        // PushBack moves the value, as rapidjson does, and leaves `o` null; the object must be
        // complete by then.
        arr.PushBack(o, a);
    }
    return arr;
}

V sensor(const ForceSensorSetting& s, Allocator& a) {
    V o(rapidjson::kObjectType);
    addBool(o, "active", s.active, a);
    addInt(o, "signal_source", s.signal_source, a);
    add(o, "install_coord", numbers(s.install_coord, a), a);
    return o;
}

// Writes the layout that readZone expects, so a key changed here must be changed there too. "type"
// occurs on three levels with different meanings: the zone, its "zone_para" and its "eaxis_para".
// Each nested object is finished before it is moved into its parent.
V zone(const InterferenceZone& z, Allocator& a) {
    V o(rapidjson::kObjectType);
    addString(o, "name", z.name, a);
    addBool(o, "active", z.active, a);
    addUint(o, "type", static_cast<std::uint32_t>(z.type), a);
    V zp(rapidjson::kObjectType);
    add(zp, "zone_coe", numbers(z.zone_coe, a), a);
    addUint(zp, "type", static_cast<std::uint32_t>(z.zone_type), a);
    V cfg(rapidjson::kObjectType);
    addString(cfg, "ref", z.ref_frame, a);
    add(cfg, "param", numbers(z.ref_param, a), a);
    add(zp, "config", std::move(cfg), a);
    addDouble(zp, "tolerance", z.zone_tolerance, a);
    add(o, "zone_para", std::move(zp), a);
    V ap(rapidjson::kObjectType);
    addUint(ap, "num", static_cast<std::uint32_t>(z.axis_num), a);
    add(ap, "pos_limit", numbers(z.axis_range, a), a);
    addDouble(ap, "tolerance", z.axis_tolerance, a);
    add(o, "axis_para", std::move(ap), a);
    V ep(rapidjson::kObjectType);
    addString(ep, "name", z.eaxis_name, a);
    addUint(ep, "type", static_cast<std::uint32_t>(z.eaxis_type), a);
    add(ep, "pos_limit", numbers(z.eaxis_range, a), a);
    addDouble(ep, "tolerance", z.eaxis_tolerance, a);
    add(o, "eaxis_para", std::move(ep), a);
    // Splits the pairs back into the two parallel arrays of the file; both keep the order of the
    // signals, as readZone matches them by index.
    const std::int32_t hook[2] = {z.signals[0].hook, z.signals[1].hook};
    const std::int32_t trig[2] = {z.signals[0].trigger, z.signals[1].trigger};
    V act(rapidjson::kObjectType);
    add(act, "hook_io_reg", uints(hook, 2, a), a);
    add(act, "trig_io_reg", uints(trig, 2, a), a);
    add(o, "action", std::move(act), a);
    addUint(o, "active_option", static_cast<std::uint32_t>(z.active_option), a);
    return o;
}

V handTeach(const HandTeachParam& p, Allocator& a) {
    V o(rapidjson::kObjectType);
    addInt(o, "active_space", p.active_space, a);
    addInt(o, "joint_teach_scale", p.joint_teach_scale, a);
    // Writes only the joints in use. On the next load the array sets just those slots and leaves
    // the rest of the table alone.
    add(o, "joint_teach_scale_advanced", ints(p.joint_teach_scale_advanced.data(), jointCount(), a), a);
    add(o, "cartesian_teach_direction",
        bools(p.cartesian_teach_direction.data(), p.cartesian_teach_direction.size(), a), a);
    addInt(o, "cartesian_teach_scale", p.cartesian_teach_scale, a);
    add(o, "cartesian_teach_scale_advanced",
        ints(p.cartesian_teach_scale_advanced.data(), p.cartesian_teach_scale_advanced.size(), a), a);
    addInt(o, "cartesian_teach_coord_type", p.cartesian_teach_coord_type, a);
    addBool(o, "check_gravity", p.check_gravity, a);
    return o;
}

V forceTeach(const ForceTeachParam& p, Allocator& a) {
    V o(rapidjson::kObjectType);
    add(o, "teach_point", numbers(p.teach_point, a), a);
    addDouble(o, "load_mass", p.load_mass, a);
    add(o, "load_mass_center", numbers(p.load_mass_center, a), a);
    std::array<double, 6> inertia{};
    // Only the upper triangle is read, so a change made to the lower half alone would be lost on
    // saving.
    for (std::size_t k = 0; k < inertia.size(); ++k) inertia[k] = p.load_inertia[kInertiaRow[k]][kInertiaCol[k]];
    add(o, "load_inertia", numbers(inertia, a), a);
    return o;
}

}  // namespace

// Sets the starting values that remain when a document lacks the matching keys, since fromDom
// reads over a copy of the current settings.
ProjectSetting::ProjectSetting() {
    m_s.init_point.assign(v::common::kRecordJoints, 0.0);
    m_s.brake_test.active.fill(true);
    // 0.1 degree is stored as about 0.00175 rad; the range of 5 degrees below becomes about 0.0873
    // rad.
    m_s.brake_test.pos_limit.fill(kBrakePosLimitDeg * deg2rad);
    m_s.brake_test.pos_range.fill(kBrakePosRangeDeg * deg2rad);
    m_s.brake_test.test_cycle = kBrakeTestCycleDays;
    // Names count from 1, so zone 0 is "zone_1". A zone keeps this name until a loaded zone array
    // reaches its index.
    for (std::size_t k = 0; k < kInterferenceZones; ++k) m_s.zones[k].name = "zone_" + std::to_string(k + 1);
}

void ProjectSetting::setDocumentLinks(std::shared_ptr<DocumentLinks> handoffs) {
    // Stored atomically because handoffs() may load the pointer at the same moment on another
    // thread without taking m_setting_mu. Passing null is allowed and brings back the default
    // hand-offs.
    std::atomic_store(&m_handoffs, std::move(handoffs));
}

std::shared_ptr<DocumentLinks> ProjectSetting::handoffs() const {
    // Stands in when nothing is registered, so callers can use the result without a null check.
    // The returned pointer shares ownership, so the object outlives a call even if
    // setDocumentLinks replaces it meanwhile.
    static const auto unregistered = std::make_shared<DocumentLinks>();
    auto registered = std::atomic_load(&m_handoffs);
    return registered ? registered : unregistered;
}

// Reads the document over `s`, which the caller has filled with the current settings, so that
// optional keys that are missing keep their values. `io` is built from scratch. It can throw
// halfway, therefore both must be private to the caller until it returns.
void ProjectSetting::readSettings(const V& root, Settings& s, IOBoardSettings& io) {
    const V* r = &root;

    // 1. What every load starts afresh.
    s.init_point.clear();
    s.config_name.clear();
    s.baudrate.clear();
    s.recipe.clear();
    // The interface loop appends to these lists, so without this clear each reload would add the
    // parameters once more behind the old ones.
    s.config_param.clear();
    // "sync_move" is optional as a whole; without this reset a document that lacks it would keep
    // the earlier calibration.
    s.sync_move.calib.fill(0.0);

    // 2. Programs, function tables, I/O names, interfaces.
    s.default_program = reqString(r, "default_program");
    // Each load puts the current program back to the default one, whatever was current before.
    s.current_program = s.default_program;
    s.autologin = reqBool(r, "autologin");
    if (const V* ip = array(r, "init_point")) {
        for (const V& e : ip->GetArray()) {
            // Values beyond the limit are ignored without an error.
            if (s.init_point.size() == kMaxInitPointValues) break;
            s.init_point.push_back(jsonutil::numberOr(&e, 0.0));
        }
    }
    s.io_config_input = intList(array(r, "io_config_input"));
    if (const V* p = array(r, "io_fun_input_path")) {
        s.io_fun_input_path = stringList(p);
    } else {
        // Needs io_config_input from the lines above: the list gets one empty path for each
        // configured input, so five inputs give five empty paths.
        s.io_fun_input_path.assign(s.io_config_input.size(), std::string());
    }
    s.io_config_output = intList(array(r, "io_config_output"));
    s.register_input = intList(array(r, "register_input"));
    if (const V* p = array(r, "register_fun_input_path")) {
        s.register_fun_input_path = stringList(p);
    } else {
        s.register_fun_input_path.assign(kRegisterPaths, std::string());
    }
    s.register_output = intList(array(r, "register_output"));
    readNames(array(r, "config_name"), s.config_name);
    if (const V* list = array(r, "interface")) {
        for (const V& e : list->GetArray()) {
            if (!e.IsObject()) continue;
            const std::int32_t type = reqInt(&e, "type");
            // When a type occurs twice, the later baud rate and name replace the earlier ones,
            // while the parameters below are appended.
            s.baudrate[type] = reqInt(&e, "baudrate");
            s.recipe[type] = reqString(&e, "name");
            std::vector<std::int32_t>& params = s.config_param[type];
            if (const V* cp = array(&e, "config_param")) {
                const std::vector<std::int32_t> more = intList(cp);
                params.insert(params.end(), more.begin(), more.end());
            } else {
                // Two entries of one type, both without parameters, therefore leave ten zeros. An
                // array that is present but empty adds nothing.
                params.insert(params.end(), kDefaultInterfaceParams, 0);
            }
        }
    }

    // 3. Encoder, and the I/O board's configuration from this file.
    const V* enc = object(r, "encoder_interface");
    // Read through a 32-bit temporary because the field has only 8 bits; the field is written only
    // when the key holds an integer.
    std::uint32_t encoderType = s.encoder_type;
    if (uint32Of(member(enc, "encoder_type"), encoderType)) s.encoder_type = static_cast<std::uint8_t>(encoderType);
    optInt(enc, "encoder_para", s.encoder_para);
    // Everything the document does not set falls back to the structure's own initial values, not
    // to those of the previous load.
    io = IOBoardSettings{};
    if (auto it = s.baudrate.find(kRS485); it != s.baudrate.end()) io.rs485_baud_rate = it->second;
    if (auto it = s.baudrate.find(kCAN); it != s.baudrate.end()) io.can_baud_rate = it->second;
    std::int32_t encoder = 0;
    // Looks at the file and not at s.encoder_para, which may still hold the value of an earlier
    // load. Only the low 16 bits go to the board: 70000 becomes 4464.
    if (int32Of(member(enc, "encoder_para"), encoder)) {
        io.mot_enc_per_rotata = static_cast<std::uint16_t>(static_cast<std::uint32_t>(encoder) & kLowSixteenBits);
    }
    std::array<std::int32_t, 2> analog{};
    // For the board a missing mode reads 0, whereas the table in `s`, filled further down from the
    // same key, keeps its earlier entry.
    reqInts(array(r, "analog_input_mode"), analog);
    io.analog_input_channel1_mode = analog[0];
    io.analog_input_channel2_mode = analog[1];
    reqInts(array(r, "analog_output_mode"), analog);
    io.analog_output_channel1_mode = analog[0];
    io.analog_output_channel2_mode = analog[1];
    // front() needs a non-empty list. For a CAN entry without "config_param" the mode is 0, the
    // first of the default zeros.
    if (auto it = s.config_param.find(kCAN); it != s.config_param.end() && !it->second.empty()) {
        io.can_data_mode = it->second.front();
    }

    // 4. Tool board.
    const V* tb = object(r, "tool_board");
    ToolBoardSetting& t = s.tool_board;
    t.io_mode_in = reqInt(tb, "io_mode_in");
    t.io_mode_out = reqInt(tb, "io_mode_out");
    // The second output mode follows the first unless the file gives its own, so this copy must
    // stand between the two reads.
    t.io_mode_out2 = t.io_mode_out;
    optInt(tb, "io_mode_out2", t.io_mode_out2);
    t.interface_mode = reqInt(tb, "interface_mode");
    t.setting_para = reqInt(tb, "setting_para");
    t.recipe = reqString(tb, "recipe");
    t.tool_button_s = reqInt(tb, "tool_button_s");
    // Set before the optional read so that a file without the key gets this prefix and not that of
    // the project loaded before.
    t.variable_prefix = kDefaultVariablePrefix;
    optString(tb, "variable_prefix", t.variable_prefix);
    t.led_brightness = kDefaultLedBrightness;
    uint32Of(member(tb, "led_brightness"), t.led_brightness);
    readNames(array(tb, "config_name"), t.config_name);

    // 5. Field buses, collision, sensors, speeds, sockets, brake test,
    // switches, analog modes, plugins, synchronised moves, teaching, zones.
    s.profinet_reaction = reqInt(object(r, "profinet_setting"), "program_reaction");
    const V* eth = object(r, "ethernet_setting");
    s.ethernet_reaction = reqInt(eth, "program_reaction");
    s.eip_recipe = reqString(eth, "recipe");
    s.eip_endian = reqInt(eth, "endian");
    // Without this object all collision settings stay. With it, level and reset mode are
    // overwritten even when their keys are missing, and only the response may keep its value.
    if (const V* c = object(r, "collision")) {
        s.collision_level = reqInt(c, "level");
        s.collision_reset_mode = reqBool(c, "reset_mode");
        optInt(c, "collision_response", s.collision_response);
    }
    someInts(array(r, "tcp_output_force"), s.tcp_output_force);
    if (const V* es = object(r, "end_sensor")) readSensor(es, s.end_sensor);
    if (const V* bs = object(r, "base_sensor")) readSensor(bs, s.base_sensor);
    double speed = 0.0;
    // A missing key keeps the speed in force; a key with an unusable value sets the default
    // instead.
    if (const V* v = member(r, "speed")) {
        s.speed = (jsonutil::number(v, speed) && speed > 0.0 && speed <= kMaxSpeed) ? speed : kDefaultSpeed;
    }
    double jog = 0.0;
    // Falls back on the speed just settled above, so the order matters: "speed" 50 without a
    // usable "jog_speed" gives a jog speed of 50.
    s.jog_speed = (jsonutil::number(member(r, "jog_speed"), jog) && jog > 0.0 && jog <= kMaxSpeed) ? jog : s.speed;
    if (const V* list = array(r, "socket")) {
        // Cleared only when the document brings a list of its own; otherwise the earlier sockets
        // stay, as they also do in `s`.
        s.socket.clear();
        for (const V& e : list->GetArray()) {
            if (!e.IsObject()) continue;
            s.socket.push_back(SocketNode{reqString(&e, "name"), reqString(&e, "ip"), reqInt(&e, "port"),
                                          reqBool(&e, "tcp"), reqBool(&e, "server"), reqString(&e, "recipe")});
        }
    }
    optString(r, "socket_server_recipe", s.socket_server_recipe);
    if (const V* b = object(r, "brake_test")) {
        s.brake_test.test_cycle = reqInt(b, "test_cycle");
        const V* active = array(b, "active");
        const V* limit = array(b, "pos_limit");
        const V* range = array(b, "pos_range");
        // The length of "active" governs all three tables. With four flags and six limits only
        // four joints are updated, and without "active" none is. A joint that has a flag but no
        // limit or range gets 0 for it.
        for (std::size_t j = 0; j < firstN(active, BrakeTestConfigParam::kJoints); ++j) {
            s.brake_test.active[j] = (*active)[static_cast<rapidjson::SizeType>(j)].IsTrue();
            s.brake_test.pos_limit[j] = jsonutil::numberOr(element(limit, j), 0.0);
            s.brake_test.pos_range[j] = jsonutil::numberOr(element(range, j), 0.0);
        }
    }
    optBool(r, "T_button", s.t_button);
    optBool(r, "S_button", s.s_button);
    optBool(r, "elastic_comp_active", s.elastic_comp_active);
    optBool(r, "power_on_pos_verification_active", s.power_on_pos_verification_active);
    someInts(array(r, "analog_input_mode"), s.analog_input_mode);
    someInts(array(r, "analog_output_mode"), s.analog_output_mode);
    if (const V* list = array(r, "enable_plugin_list")) {
        s.enable_plugin_list.clear();
        for (const V& e : list->GetArray()) {
            // Entries that are no strings are dropped and leave no empty name behind.
            if (e.IsString()) s.enable_plugin_list.push_back(jsonutil::uncheckedText(e));
        }
    }
    if (const V* sm = object(r, "sync_move")) {
        s.sync_move.active = reqBool(sm, "active");
        s.sync_move.mode = reqInt(sm, "mode");
        s.sync_move.ip = reqString(sm, "ip");
        reqNumbers(array(sm, "calib"), s.sync_move.calib);
    }
    if (const V* h = object(r, "hand_teach_param")) readHandTeach(h, s.hand_teach);
    if (const V* f = object(r, "force_teach_param")) readForceTeach(f, s.force_teach);
    if (const V* zones = array(r, "interference_zone_param")) {
        // Zones beyond the end of the array keep their content, and entries beyond
        // kInterferenceZones are ignored.
        for (std::size_t k = 0; k < firstN(zones, kInterferenceZones); ++k) readZone(element(zones, k), s.zones[k]);
    }

    // 6. Operation-mode scales, singularity, sensor reset.
    if (const V* m = object(r, "manual_auto_mode_config")) {
        reqNumbers(array(m, "jog_speed_scale"), s.manual_auto.jog_speed_scale);
        reqNumbers(array(m, "global_speed_scale"), s.manual_auto.global_speed_scale);
        reqNumbers(array(m, "collision_th_scale"), s.manual_auto.collision_th_scale);
        reqBools(array(m, "program_pause_stop_protect"), s.manual_auto.program_pause_stop_protect);
        reqBools(array(m, "fun_io_run_resume_program_active"), s.manual_auto.fun_io_run_resume_program_active);
        reqBools(array(m, "fun_reg_run_resume_program_active"), s.manual_auto.fun_reg_run_resume_program_active);
    } else {
        // Unlike most optional objects, a missing one puts these scales and flags back to the
        // structure's initial values.
        s.manual_auto = ManualAutoModeConfig{};
    }
    const V* sp = object(r, "robot6_singular_para");
    // `sp` may be null here; each of the three pairs then takes its fallback.
    readSingularPair(sp, "shoulder_singular_para", kShoulderAbsent, s.singular.shoulder_singular_para);
    readSingularPair(sp, "elbow_singular_para", kJointAbsent, s.singular.elbow_singular_para);
    readSingularPair(sp, "wrist_singular_para", kJointAbsent, s.singular.wrist_singular_para);
    s.sensor_reset_time = reqInt(r, "sensor_reset_time");
}

// Copies into the process-wide values those settings that are used outside this class. fromDom
// calls it with m_setting_mu held, right after the swap, so these values and m_s come from the
// same document.
void ProjectSetting::applyProcessWide(const V& root, const Settings& s) {
    // Bounded by both sides, as the file's list may be longer or shorter than the global table;
    // table entries past the end of the list stay unchanged.
    const std::size_t outputs = std::min(s.io_config_output.size(), GlobalValue::s_io_out_config.size());
    for (std::size_t i = 0; i < outputs; ++i) GlobalValue::s_io_out_config[i] = s.io_config_output[i];
    std::uint32_t frame = 0;
    // The jog frame is not kept in `s`, so it is taken from the document itself. A missing key
    // leaves both the jog frame and the hand-teaching frame as they are.
    if (uint32Of(member(&root, "jog_ref_coord"), frame)) {
        const auto code = static_cast<std::uint8_t>(frame);
        GlobalValue::s_jog_coordinate = code;
        GlobalValue::s_handteach_param.cartesian_teach_coord_type = code;
    }
    if (RobotModel* model = GlobalValue::s_robot_model.load()) model->sensor_reset_time = s.sensor_reset_time;
}

// Loads in three stages: read the document into a copy, swap the copy in under the lock, and hand
// the results on after the lock is released. An error in the first stage leaves the settings in
// force untouched.
void ProjectSetting::fromDom(rapidjson::Document& doc) {
    IOBoardSettings io;
    ToolBoardSetting tool;
    std::uint64_t generation = 0;
    try {
        if (!doc.IsObject()) fsdetail::throwFileError(kLoadError, "Load project setting error", "");
        Settings fresh;
        {
            std::lock_guard<std::recursive_mutex> lock(m_setting_mu);
            // The copy starts from the current settings because readSettings leaves the fields of
            // missing optional keys alone. The lock is held for the copy only, so other threads
            // are not held up while the document is read.
            fresh = m_s;
        }
        readSettings(doc, fresh, io);
        std::lock_guard<std::recursive_mutex> lock(m_setting_mu);
        // The old settings move into `fresh`, which was declared before the lock and is thus
        // destroyed after it is released.
        std::swap(m_s, fresh);
        m_unopened_sockets.clear();
        applyProcessWide(doc, m_s);
        // Taken under the same lock as the swap, so that the generation belongs to the settings
        // just put in force.
        generation = nextMirror(tool);
    } catch (const std::bad_alloc&) {
        fsdetail::throwFileError(kLoadError, "Load project setting error", "");
    }
    // Runs without m_setting_mu, so the receiver's code never executes inside this lock from here.
    // A failed load does not get this far, so the board is not given settings that were refused.
    handoffs()->ioBoardConfig(io);
    mirror(tool, generation);
}

// Collects the open sockets and the process-wide values first, then builds the whole document
// under the lock. It is not a pure read: it also updates the stored socket list and may add map
// entries.
void ProjectSetting::toDom(rapidjson::Document& doc) {
    std::vector<SocketNode> open;
    // Asked before the lock is taken. The result tells "no sockets are open" apart from "nobody
    // can say"; only in the first case may an empty list replace the stored one.
    const bool socketsKnown = handoffs()->openSockets(open);
    for (SocketNode& n : open) {
        n.recipe = FileSystem::socketRecipeName(n.recipe);
        // A server is saved in one fixed form, without an address and as TCP, whatever was
        // reported for it.
        if (n.server) {
            n.ip.clear();
            n.tcp = true;
        }
    }
    // The teaching sections are written from the process-wide values, not from m_s, so a change
    // made only to m_s.hand_teach or m_s.force_teach does not reach the file.
    const HandTeachParam hand = GlobalValue::s_handteach_param;
    const ForceTeachParam force = GlobalValue::s_forceteach_param;
    const RobotModel* model = GlobalValue::s_robot_model.load();

    std::lock_guard<std::recursive_mutex> lock(m_setting_mu);
    // Without socket managements the list loaded last stands.
    if (socketsKnown) {
        // Sockets that could not be opened are still part of the project and must survive a save.
        // Names decide: with A and B open and B and C kept, the result is A, B, C, and B is the
        // open one.
        for (const SocketNode& kept : m_unopened_sockets) {
            const bool reopened = std::any_of(open.begin(), open.end(),
                                              [&](const SocketNode& n) { return n.name == kept.name; });
            if (!reopened) open.push_back(kept);
        }
        m_s.socket = std::move(open);
    }
    const Settings& s = m_s;

    // Drops whatever the document held before. All values below must use this document's
    // allocator, since they are moved into it.
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    addBool(doc, "autologin", s.autologin, a);
    addString(doc, "default_program", s.default_program, a);
    add(doc, "init_point", jsonutil::doubles(s.init_point.data(), s.init_point.size(), a), a);
    add(doc, "io_config_input", ints(s.io_config_input.data(), s.io_config_input.size(), a), a);
    add(doc, "io_fun_input_path", strings(s.io_fun_input_path, a), a);
    add(doc, "io_config_output", ints(s.io_config_output.data(), s.io_config_output.size(), a), a);
    add(doc, "register_input", ints(s.register_input.data(), s.register_input.size(), a), a);
    add(doc, "register_fun_input_path", strings(s.register_fun_input_path, a), a);
    add(doc, "register_output", ints(s.register_output.data(), s.register_output.size(), a), a);
    add(doc, "config_name", names(s.config_name, a), a);

    V interfaces(rapidjson::kArrayType);
    // Goes through m_s instead of the constant `s` because operator[] below may insert. The
    // inserts go into the other two maps, so the iteration over baudrate is not disturbed.
    for (const auto& [type, baud] : m_s.baudrate) {
        // Writing gives a type missing from the other maps its empty entry.
        const std::string& recipe = m_s.recipe[type];
        const std::vector<std::int32_t>& params = m_s.config_param[type];
        V e(rapidjson::kObjectType);
        addInt(e, "type", type, a);
        addInt(e, "baudrate", baud, a);
        addString(e, "name", recipe, a);
        // An empty list is left out altogether; on the next load such an interface gets the
        // default zeros.
        if (!params.empty()) add(e, "config_param", ints(params.data(), params.size(), a), a);
        interfaces.PushBack(e, a);
    }
    add(doc, "interface", std::move(interfaces), a);

    V tb(rapidjson::kObjectType);
    addInt(tb, "io_mode_in", s.tool_board.io_mode_in, a);
    addInt(tb, "io_mode_out", s.tool_board.io_mode_out, a);
    addInt(tb, "io_mode_out2", s.tool_board.io_mode_out2, a);
    addInt(tb, "interface_mode", s.tool_board.interface_mode, a);
    addInt(tb, "setting_para", s.tool_board.setting_para, a);
    addString(tb, "recipe", s.tool_board.recipe, a);
    addInt(tb, "tool_button_s", s.tool_board.tool_button_s, a);
    addString(tb, "variable_prefix", s.tool_board.variable_prefix, a);
    add(tb, "config_name", names(s.tool_board.config_name, a), a);
    addUint(tb, "led_brightness", s.tool_board.led_brightness, a);
    add(doc, "tool_board", std::move(tb), a);

    V enc(rapidjson::kObjectType);
    addUint(enc, "encoder_type", s.encoder_type, a);
    addInt(enc, "encoder_para", s.encoder_para, a);
    add(doc, "encoder_interface", std::move(enc), a);
    V pn(rapidjson::kObjectType);
    addInt(pn, "program_reaction", s.profinet_reaction, a);
    add(doc, "profinet_setting", std::move(pn), a);
    V en(rapidjson::kObjectType);
    addInt(en, "program_reaction", s.ethernet_reaction, a);
    addString(en, "recipe", s.eip_recipe, a);
    addInt(en, "endian", s.eip_endian, a);
    add(doc, "ethernet_setting", std::move(en), a);
    V col(rapidjson::kObjectType);
    addInt(col, "level", s.collision_level, a);
    addBool(col, "reset_mode", s.collision_reset_mode, a);
    addInt(col, "collision_response", s.collision_response, a);
    add(doc, "collision", std::move(col), a);
    add(doc, "tcp_output_force", ints(s.tcp_output_force.data(), s.tcp_output_force.size(), a), a);
    add(doc, "end_sensor", sensor(s.end_sensor, a), a);
    add(doc, "base_sensor", sensor(s.base_sensor, a), a);
    addDouble(doc, "speed", s.speed, a);
    addDouble(doc, "jog_speed", s.jog_speed, a);

    V sockets(rapidjson::kArrayType);
    for (const SocketNode& n : s.socket) {
        V e(rapidjson::kObjectType);
        addString(e, "name", n.name, a);
        addString(e, "ip", n.ip, a);
        addInt(e, "port", n.port, a);
        addBool(e, "tcp", n.tcp, a);
        addString(e, "recipe", n.recipe, a);
        addBool(e, "server", n.server, a);
        sockets.PushBack(e, a);
    }
    add(doc, "socket", std::move(sockets), a);
    addString(doc, "socket_server_recipe", s.socket_server_recipe, a);

    V bt(rapidjson::kObjectType);
    addInt(bt, "test_cycle", s.brake_test.test_cycle, a);
    // All joints are written in each of the three tables, so on reload the length of "active"
    // covers the whole table.
    add(bt, "active", bools(s.brake_test.active.data(), s.brake_test.active.size(), a), a);
    add(bt, "pos_range", numbers(s.brake_test.pos_range, a), a);
    add(bt, "pos_limit", numbers(s.brake_test.pos_limit, a), a);
    add(doc, "brake_test", std::move(bt), a);
    addBool(doc, "T_button", s.t_button, a);
    addBool(doc, "S_button", s.s_button, a);
    addBool(doc, "elastic_comp_active", s.elastic_comp_active, a);
    addBool(doc, "power_on_pos_verification_active", s.power_on_pos_verification_active, a);
    add(doc, "analog_input_mode", ints(s.analog_input_mode.data(), s.analog_input_mode.size(), a), a);
    add(doc, "analog_output_mode", ints(s.analog_output_mode.data(), s.analog_output_mode.size(), a), a);
    add(doc, "enable_plugin_list", strings(s.enable_plugin_list, a), a);
    V sm(rapidjson::kObjectType);
    addBool(sm, "active", s.sync_move.active, a);
    addInt(sm, "mode", s.sync_move.mode, a);
    addString(sm, "ip", s.sync_move.ip, a);
    add(sm, "calib", numbers(s.sync_move.calib, a), a);
    add(doc, "sync_move", std::move(sm), a);
    // The version of the running software, not one taken from a loaded file; readSettings does not
    // look at this key.
    addString(doc, "version", GlobalValue::s_softwareVersion, a);
    add(doc, "hand_teach_param", handTeach(hand, a), a);
    add(doc, "force_teach_param", forceTeach(force, a), a);
    V zones(rapidjson::kArrayType);
    for (const InterferenceZone& z : s.zones) zones.PushBack(zone(z, a), a);
    add(doc, "interference_zone_param", std::move(zones), a);
    // Comes from the process-wide value that applyProcessWide sets on load, as the settings hold
    // no copy of it.
    addUint(doc, "jog_ref_coord", GlobalValue::s_jog_coordinate.load(), a);

    V ma(rapidjson::kObjectType);
    add(ma, "jog_speed_scale", numbers(s.manual_auto.jog_speed_scale, a), a);
    add(ma, "global_speed_scale", numbers(s.manual_auto.global_speed_scale, a), a);
    add(ma, "collision_th_scale", numbers(s.manual_auto.collision_th_scale, a), a);
    // The count is given by hand here, so it must stay equal to the length of these tables and of
    // the scale tables above.
    add(ma, "program_pause_stop_protect", bools(s.manual_auto.program_pause_stop_protect.data(), 2, a), a);
    add(ma, "fun_io_run_resume_program_active", bools(s.manual_auto.fun_io_run_resume_program_active.data(), 2, a),
        a);
    add(ma, "fun_reg_run_resume_program_active",
        bools(s.manual_auto.fun_reg_run_resume_program_active.data(), 2, a), a);
    add(doc, "manual_auto_mode_config", std::move(ma), a);
    V sg(rapidjson::kObjectType);
    add(sg, "shoulder_singular_para", numbers(s.singular.shoulder_singular_para, a), a);
    add(sg, "elbow_singular_para", numbers(s.singular.elbow_singular_para, a), a);
    add(sg, "wrist_singular_para", numbers(s.singular.wrist_singular_para, a), a);
    add(doc, "robot6_singular_para", std::move(sg), a);
    // A loaded model has the last word, since its reset time may have changed since the load;
    // without one the value read last is written back.
    addInt(doc, "sensor_reset_time", model != nullptr ? model->sensor_reset_time : s.sensor_reset_time, a);
}

}  // namespace rc::control
