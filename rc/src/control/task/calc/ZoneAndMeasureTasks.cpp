/*
 * Replaces and reads back interference zones, sets singularity thresholds, and answers distance,
 * angle and packing position requests. Where a request carries data, fromString turns its JSON
 * into fields, run does the work and sets the end state, and toString, called after run, writes
 * the answer fields into the reply. The two setters parse strictly and throw before they touch a
 * field; the two measuring tasks take zeros instead. Both setters merge their change with stored
 * values: the zone setter into the project settings table and then the monitor's slot, the
 * singularity setter into the model, the document and the solver.
 */
#include "control/task/calc/ZoneAndMeasureTasks.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include <rapidjson/document.h>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/InterferenceZoneSlot.h"
#include "control/model/RobotModel.h"
#include "kdl/Solver6.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskReplyWriter.h"
#include "mbl/Rotation.h"

namespace rc::control {

namespace {

using Triple = std::array<double, 3>;

// The lenient reader, used only by the measuring tasks: it never throws. An element that is not a
// number still takes its place, so [1, "a", 3, 4] gives {1, 0, 3}: the text becomes 0 and the
// fourth value is dropped.
Triple readTriple(const rapidjson::Value& array) {
    Triple t{};
    if (!array.IsArray()) return t;
    std::size_t i = 0;
    for (const rapidjson::Value& e : array.GetArray()) {
        if (i == t.size()) break;
        t[i++] = e.IsNumber() ? e.GetDouble() : 0.0;
    }
    return t;
}

// "req" -> "data": the first two elements; a request without them leaves zeros.
MeasurePair readMeasurePair(const std::string& text) {
    MeasurePair pair;
    // The parsed values stay inside json, so it has to live until both triples are copied out.
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!doc.IsObject()) return pair;
    const auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) return pair;
    const auto data = req->value.FindMember("data");
    if (data == req->value.MemberEnd() || !data->value.IsArray()) return pair;
    const auto& list = data->value.GetArray();
    // One array alone is accepted: the second triple then stays at the origin, or at the zero
    // orientation for the angle task.
    if (list.Size() > 0) pair.first = readTriple(list[0]);
    if (list.Size() > 1) pair.second = readTriple(list[1]);
    return pair;
}

void appendTriple(std::string& out, const Triple& t) {
    char number[64];
    out += "{";
    for (std::size_t i = 0; i < t.size(); ++i) {
        // "%f" writes a huge double with all its digits, over 300 near the top of the range; the
        // size argument cuts the text at 63 characters instead of running past the buffer.
        std::snprintf(number, sizeof number, "%f", t[i]);
        out += number;
        if (i + 1 < t.size()) out += ",";
    }
    out += "}";
}

// The points (1, 2, 3) and (4, 6, 3) of the distance task give
// "CalPosDistTask:data:{1.000000,2.000000,3.000000},{4.000000,6.000000,3.000000}".
std::string describePair(const char* title, const MeasurePair& pair) {
    std::string out = title;
    out += "data:";
    appendTriple(out, pair.first);
    out += ",";
    appendTriple(out, pair.second);
    return out;
}

// Angles turn about the fixed axes x, then y, then z, which is the product Rz*Ry*Rx; another order
// would give a different orientation whenever more than one angle is non-zero.
v::mbl::Rotation rotationOf(const Triple& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0], rpy[1], rpy[2], v::mbl::XYZ_FIXED);
}

// The angle of a rotation from its quaternion, 2 atan2(|v|, |w|): q and -q
// are one rotation, and taking |w| keeps the angle within [0, pi] instead of
// answering 2 pi - a for a rotation by a.
double rotationAngle(const v::mbl::Rotation& r) {
    // The vector part sits in q[0] to q[2] and the scalar part in q[3]. A turn of 4 rad about z
    // has a vector part of length 0.909 and a scalar of -0.416; with the sign dropped, 2
    // atan2(0.909, 0.416) gives 2.283, which is 2 pi - 4, the shorter way round.
    const v::mbl::Vector4 q = r.toQuaternion();
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // atan2 needs no unit quaternion, since a common scale cancels, and unlike acos it cannot
    // leave its domain when rounding lifts the scalar slightly above 1.
    return 2.0 * std::atan2(n, std::fabs(q[3]));
}

// Request readers of the zone setters: what is missing reads as 0, false or
// empty; a key given with another kind of value (null among them) throws
// std::logic_error naming it, so nothing is set: read as 0 it would stand
// for zone 1, a space zone or a coordinate the page never sent. Arrays give
// at most as many values as the field holds.
[[noreturn]] void refuseKey(const char* key, const char* why) {
    throw std::logic_error(std::string("\"") + key + "\" " + why);
}

// The member, or null when the object lacks it.
const rapidjson::Value* given(const rapidjson::Value& object, const char* key) {
    // FindMember may only be called on an object, so callers pass either the document after an
    // IsObject test or a value that came from member. A key holding null is found and returned,
    // which is how the readers tell null from a missing key.
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() ? &it->value : nullptr;
}

// A nested object; an empty one when it is missing.
const rapidjson::Value& member(const rapidjson::Value& object, const char* key) {
    // Static because it is returned by reference: a local one would be gone before the caller read
    // it. Being an empty object, it lets the readers run on a missing block and yield their
    // defaults.
    static const rapidjson::Value kEmpty(rapidjson::kObjectType);
    const rapidjson::Value* v = given(object, key);
    if (v == nullptr) return kEmpty;
    if (!v->IsObject()) refuseKey(key, "is not an object");
    return *v;
}

std::string readText(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = given(object, key);
    if (v == nullptr) return std::string();
    if (!v->IsString()) refuseKey(key, "is not a text");
    // The explicit length keeps a zero byte inside the text; built from the pointer alone, the
    // string would end there and the zero byte test in the zone setter's run could never see it.
    return std::string(v->GetString(), v->GetStringLength());
}

std::int32_t readInt(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = given(object, key);
    if (v == nullptr) return 0;
    // IsInt looks at how the number was written as well as its size: 2 passes, while 2.0 and
    // 3000000000 are refused.
    if (!v->IsInt()) refuseKey(key, "is not a 32-bit integer");
    return v->GetInt();
}

double readNumber(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = given(object, key);
    if (v == nullptr) return 0.0;
    // Whole numbers pass here too: 5 is read as 5.0.
    if (!v->IsNumber()) refuseKey(key, "is not a number");
    return v->GetDouble();
}

// Reads a list into a fixed array. With N = 2, [0.5] gives {0.5, 0} and [1, 2, 3] gives {1, 2}.
// Values past N are not looked at, so a text in third place is not refused.
template <std::size_t N>
std::array<double, N> readNumbers(const rapidjson::Value& object, const char* key) {
    std::array<double, N> out{};
    const rapidjson::Value* v = given(object, key);
    if (v == nullptr) return out;
    if (!v->IsArray()) refuseKey(key, "is not a list");
    const rapidjson::SizeType n = std::min<rapidjson::SizeType>(v->Size(), N);
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        if (!(*v)[i].IsNumber()) refuseKey(key, "holds a value that is not a number");
        out[i] = (*v)[i].GetDouble();
    }
    return out;
}

// The integer counterpart of readNumbers, fixed at two values, with the same rules for short and
// long lists.
std::array<std::int32_t, 2> readInts(const rapidjson::Value& object, const char* key) {
    std::array<std::int32_t, 2> out{};
    const rapidjson::Value* v = given(object, key);
    if (v == nullptr) return out;
    if (!v->IsArray()) refuseKey(key, "is not a list");
    const rapidjson::SizeType n = std::min<rapidjson::SizeType>(v->Size(), 2);
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        if (!(*v)[i].IsInt()) refuseKey(key, "holds a value that is not a 32-bit integer");
        out[i] = (*v)[i].GetInt();
    }
    return out;
}

// The request's "req" object; an empty one when the text or "req" is missing.
const rapidjson::Value& requestObject(const rapidjson::Document& doc) {
    static const rapidjson::Value kEmpty(rapidjson::kObjectType);
    // The IsObject test comes first because a text that did not parse to an object has no members
    // to search. A "req" that is present but not an object still throws, through member.
    return doc.IsObject() ? member(doc, "req") : kEmpty;
}

void appendNumber(std::string& out, const char* format, double value) {
    char number[64];
    std::snprintf(number, sizeof number, format, value);
    out += number;
}

void appendLimits(std::string& out, const std::array<double, 2>& limits) {
    out += "pos_limit:";
    appendNumber(out, "%f", limits[0]);
    out += ",";
    appendNumber(out, "%f", limits[1]);
    out += " ";
}

// The values of the zone's "type". They pick the block getDescribe prints and decide whether run
// looks up a bus axis type; fromString accepts other values as well.
constexpr std::int32_t kSpaceZone = 0;
constexpr std::int32_t kJointZone = 1;
constexpr std::int32_t kEAxisZone = 2;

// The bus axis type of the external axis the zone names; the last axis of
// that name wins, none leaves 0.
std::int32_t eaxisTypeOf(const std::string& name) {
    std::int32_t type = 0;
    if (const v::busdevice::BusControl* bus = GlobalValue::s_buscontrol) {
        for (const v::busdevice::EAxisControl* axis : bus->eaxis_controls) {
            // List entries can be null, so each is tested before its name is asked for.
            if (axis != nullptr && axis->getName() == name) type = static_cast<std::int32_t>(axis->getEAxisParam().type);
        }
    }
    return type;
}

}  // namespace

// Prints the index, name and type, then only the block belonging to that type, then the active
// option. A zone of another type gets no block. A joint zone's block reads like "axis_zone:{num:3
// pos_limit:-1.000000,1.000000 tolerance:0.100000}".
std::string SetInterferenceZoneParamTask::getDescribe() {
    std::string out = "SetInterferenceZoneParametersTask:";
    char number[64];
    std::snprintf(number, sizeof number, "num:%u ", index);
    out += number;
    out += "name:" + describetext::shown(zone.name) + " ";
    std::snprintf(number, sizeof number, "type:%d ", zone.type);
    out += number;
    if (zone.type == kSpaceZone) {
        std::snprintf(number, sizeof number, "space_shape:{type:%d ", zone.zone_type);
        out += number;
        out += "coe:";
        for (std::size_t i = 0; i < zone.zone_coe.size(); ++i) {
            appendNumber(out, "%f", zone.zone_coe[i]);
            out += i + 1 < zone.zone_coe.size() ? "," : " ";
        }
        out += "tolerance:";
        appendNumber(out, "%f", zone.zone_tolerance);
        out += " ref:" + describetext::shown(zone.ref_frame) + " param:";
        appendNumber(out, "%f", zone.ref_param[0]);
        out += ",";
        appendNumber(out, "%f", zone.ref_param[1]);
        out += "}";
    } else if (zone.type == kJointZone) {
        std::snprintf(number, sizeof number, "axis_zone:{num:%u ", static_cast<unsigned>(zone.axis_num));
        out += number;
        appendLimits(out, zone.axis_range);
        out += "tolerance:";
        appendNumber(out, "%f", zone.axis_tolerance);
        out += "}";
    } else if (zone.type == kEAxisZone) {
        out += "eaxis_zone:{name:" + describetext::shown(zone.eaxis_name) + " ";
        appendLimits(out, zone.eaxis_range);
        out += "tolerance:";
        appendNumber(out, "%f", zone.eaxis_tolerance);
        out += "}";
    }
    std::snprintf(number, sizeof number, "active_option:%d ", zone.active_option);
    out += number;
    return out;
}

// Everything is read into locals and moved into the task at the end, so a reader that throws
// halfway leaves the header, index and zone as they were. All three parameter blocks are read
// whatever the type, so a wrong kind of value in a block the type does not use also refuses the
// request.
void SetInterferenceZoneParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const rapidjson::Value& req = requestObject(doc);
    unsigned readIndex = 0;
    if (const rapidjson::Value* v = given(req, "index")) {
        // IsUint refuses -1 and 1.0, but not an index beyond the table: 6 passes here and is
        // turned down by run, which ends the task in Error.
        if (!v->IsUint()) refuseKey("index", "is not a zone's index");
        readIndex = v->GetUint();
    }
    InterferenceZone read{};
    read.name = readText(req, "name");
    if (const rapidjson::Value* active = given(req, "active")) {
        if (!active->IsBool()) refuseKey("active", "is not true or false");
        read.active = active->GetBool();
    }
    read.type = readInt(req, "type");

    const rapidjson::Value& space = member(req, "zone_para");
    read.zone_type = readInt(space, "type");
    read.zone_coe = readNumbers<9>(space, "zone_coe");
    read.zone_tolerance = readNumber(space, "tolerance");
    const rapidjson::Value& config = member(space, "config");
    read.ref_frame = readText(config, "ref");
    read.ref_param = readNumbers<2>(config, "param");

    const rapidjson::Value& axis = member(req, "axis_para");
    read.axis_num = readInt(axis, "num");
    read.axis_range = readNumbers<2>(axis, "pos_limit");
    read.axis_tolerance = readNumber(axis, "tolerance");

    const rapidjson::Value& eaxis = member(req, "eaxis_para");
    // The axis type is not taken from the request; run looks it up on the bus by this name.
    read.eaxis_name = readText(eaxis, "name");
    read.eaxis_range = readNumbers<2>(eaxis, "pos_limit");
    read.eaxis_tolerance = readNumber(eaxis, "tolerance");

    const rapidjson::Value& action = member(req, "action");
    const std::array<std::int32_t, 2> hooks = readInts(action, "hook_io_reg");
    const std::array<std::int32_t, 2> triggers = readInts(action, "trig_io_reg");
    // The request holds two parallel lists, the zone one pair per signal: hooks [3, 4] and
    // triggers [7, 8] become {3, 7} and {4, 8}. signals can have no more entries than the two
    // values each list holds.
    for (std::size_t i = 0; i < read.signals.size(); ++i) read.signals[i] = {hooks[i], triggers[i]};
    read.active_option = readInt(req, "active_option");
    // From here on nothing reads the request any more, so the fields change together.
    applyRequestHeader(header);
    index = readIndex;
    zone = std::move(read);
}

// Both checks come before the table is fetched, so a refused request leaves the document and the
// monitor's slot untouched.
void SetInterferenceZoneParamTask::run(void*) {
    // The index is unsigned, so this one comparison covers the whole range; it must stay ahead of
    // table[index].
    if (index >= kInterferenceZones) {
        setErrorCode("index outside 0 to " + std::to_string(kInterferenceZones - 1));
        setToEnd(Error);
        return;
    }
    // Each text is paired with its path in the request, so the error names the key the sender has
    // to correct.
    const std::pair<const char*, const std::string*> texts[] = {
        {"name", &zone.name}, {"zone_para.config.ref", &zone.ref_frame}, {"eaxis_para.name", &zone.eaxis_name}};
    for (const auto& [key, text] : texts) {
        if (text->find('\0') == std::string::npos) continue;
        setErrorCode(std::string("\"") + key + "\" holds a zero byte");
        setToEnd(Error);
        return;
    }
    InterferenceZone entry = zone;
    // Works on a copy, so zone keeps what the request sent. The type is set on every run: a zone
    // that is not an external-axis zone gets 0.
    entry.eaxis_type = entry.type == kEAxisZone ? eaxisTypeOf(entry.eaxis_name) : 0;

    // The document holds the table the model was loaded with and every
    // change since: it is the writers' copy, the model's the monitor's.
    InterferenceZoneSlot::Table table{};
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    // The table is fetched, changed in one entry and stored whole, so two setters must not
    // interleave here: the later store would bring back the entry the other had replaced. Without
    // a project settings document the other zones go to the monitor empty.
    if (setting) setting->getInterferenceZoneParam(table);
    table[index] = entry;
    if (setting) setting->setInterferenceZoneParam(table);
    // Posts the same table the document received, so that a later read-back from the document
    // matches what the monitor was sent.
    InterferenceZoneSlot::s_zones.post(table);
    setToEnd(Finished);
}

// Writes one object per table entry, in table order, so a zone's place in the array is its index.
// Each StartObject and StartArray needs its matching end before reply.finish, or the JSON would be
// malformed.
std::string GetInterferenceZoneParamTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    auto& w = reply.w;
    auto pair = [&w](const char* key, const std::array<double, 2>& v) {
        w.Key(key);
        w.StartArray();
        for (const double x : v) w.Double(x);
        w.EndArray();
    };
    w.Key("param");
    w.StartArray();
    for (const InterferenceZone& z : param) {
        w.StartObject();
        w.Key("name");
        // The length is passed along, so the writer does not have to search for a terminator.
        w.String(z.name.data(), static_cast<rapidjson::SizeType>(z.name.size()));
        w.Key("active");
        w.Bool(z.active);
        w.Key("type");
        w.Int(z.type);
        w.Key("zone_para");
        w.StartObject();
        w.Key("zone_coe");
        w.StartArray();
        for (const double c : z.zone_coe) w.Double(c);
        w.EndArray();
        w.Key("type");
        w.Int(z.zone_type);
        w.Key("tolerance");
        w.Double(z.zone_tolerance);
        w.Key("config");
        w.StartObject();
        w.Key("ref");
        w.String(z.ref_frame.data(), static_cast<rapidjson::SizeType>(z.ref_frame.size()));
        // The reference's two values go out under "pos_limit", while the setter reads them from
        // "param".
        pair("pos_limit", z.ref_param);
        w.EndObject();
        w.EndObject();
        w.Key("axis_para");
        w.StartObject();
        w.Key("num");
        w.Int(z.axis_num);
        pair("pos_limit", z.axis_range);
        w.Key("tolerance");
        w.Double(z.axis_tolerance);
        w.EndObject();
        w.Key("eaxis_para");
        w.StartObject();
        w.Key("name");
        w.String(z.eaxis_name.data(), static_cast<rapidjson::SizeType>(z.eaxis_name.size()));
        w.Key("type");
        w.Int(z.eaxis_type);
        pair("pos_limit", z.eaxis_range);
        w.Key("tolerance");
        w.Double(z.eaxis_tolerance);
        w.EndObject();
        w.Key("action");
        w.StartObject();
        // Turns the signal pairs back into two lists, one pass per key: {3, 7} and {4, 8} give
        // "hook_io_reg" [3, 4] and then "trig_io_reg" [7, 8].
        for (const auto& [key, hook] : {std::pair<const char*, bool>{"hook_io_reg", true}, {"trig_io_reg", false}}) {
            w.Key(key);
            w.StartArray();
            for (const InterferenceZone::SignalPair& s : z.signals) w.Int(hook ? s.hook : s.trigger);
            w.EndArray();
        }
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    return reply.finish();
}

void GetInterferenceZoneParamTask::run(void*) {
    // The document is the writers' copy of the table the monitor runs on;
    // the model's own table belongs to the 4 ms thread.
    param = {};
    if (const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting())
        setting->getInterferenceZoneParam(param);
    setToEnd(Finished);
}

// Prints what param holds at the time: before run, a pair the request left out shows its default;
// after run, the value in force.
std::string SetSingularityZoneParamTask::getDescribe() {
    std::string out = "setSingularityZoneParam:";
    const std::pair<const char*, const Pair*> groups[] = {{"shoulder_singular_para:", &param.shoulder_singular_para},
                                                          {"elbow_singular_para:", &param.elbow_singular_para},
                                                          {"wrist_singular_para:", &param.wrist_singular_para}};
    for (const auto& g : groups) {
        out += g.first;
        appendNumber(out, "%f", (*g.second)[0]);
        out += ",";
        appendNumber(out, "%f", (*g.second)[1]);
    }
    return out;
}

// Records which pairs were sent as well as their values, because a default in param cannot be told
// from a value the request named. As in the zone setter, the fields change only after every reader
// has succeeded.
void SetSingularityZoneParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const rapidjson::Value& record = member(requestObject(doc), "robot6_singular_para");
    RobotMotionPara::Robot6Singular_para read{};
    const auto readPair = [&record](const char* key, Pair& into) {
        // Only a missing key counts as not sent. A short list counts as sent and replaces both
        // values: [0.05] sets the pair to {0.05, 0}.
        if (given(record, key) == nullptr) return false;
        into = readNumbers<2>(record, key);
        return true;
    };
    const bool shoulder = readPair("shoulder_singular_para", read.shoulder_singular_para);
    const bool elbow = readPair("elbow_singular_para", read.elbow_singular_para);
    const bool wrist = readPair("wrist_singular_para", read.wrist_singular_para);
    applyRequestHeader(header);
    param = read;
    has_shoulder = shoulder;
    has_elbow = elbow;
    has_wrist = wrist;
}

void SetSingularityZoneParamTask::run(void*) {
    // The pointer is loaded once, so the null tests and the uses below all concern the same model.
    RobotModel* model = GlobalValue::s_robot_model.load();
    // The starting point for the pairs not sent: the model's present values, or the record's
    // defaults while there is no model.
    RobotMotionPara::Robot6Singular_para merged =
        model != nullptr ? model->motionPara.robot6_singular_para : RobotMotionPara::Robot6Singular_para{};
    if (has_shoulder) merged.shoulder_singular_para = param.shoulder_singular_para;
    if (has_elbow) merged.elbow_singular_para = param.elbow_singular_para;
    if (has_wrist) merged.wrist_singular_para = param.wrist_singular_para;
    // Stored back so that the task shows the complete set it applied, not just the pairs that were
    // sent.
    param = merged;
    if (model != nullptr) model->motionPara.robot6_singular_para = merged;
    if (const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting())
        setting->setRobot6SingularParam(merged);
    // This call is static and runs even without a model or a document, so the thresholds belong to
    // the solver class and not to this task's robot alone.
    v::kdl::Solver6::setSingularParameter(
        v::mbl::Vector2{merged.shoulder_singular_para[0], merged.shoulder_singular_para[1]},
        v::mbl::Vector2{merged.elbow_singular_para[0], merged.elbow_singular_para[1]},
        v::mbl::Vector2{merged.wrist_singular_para[0], merged.wrist_singular_para[1]});
    setToEnd(Finished);
}

std::string CalPosDistTask::getDescribe() { return describePair("CalPosDistTask:", data); }

// Reads the text twice, once for the header and once for the data; the data reader gives zeros
// instead of throwing.
void CalPosDistTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    data = readMeasurePair(text);
}

std::string CalPosDistTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("dist");
    reply.w.Double(dist);
    return reply.finish();
}

// For (1, 2, 3) and (4, 6, 3) the differences are -3, -4 and 0, which gives 5. Equal points, or a
// request without data, give 0.
void CalPosDistTask::run(void*) {
    const double dx = data.first[0] - data.second[0];
    const double dy = data.first[1] - data.second[1];
    const double dz = data.first[2] - data.second[2];
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    setToEnd(Finished);
}

std::string CalVectorAngleTask::getDescribe() { return describePair("CalVectorAngleTask:", data); }

void CalVectorAngleTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    data = readMeasurePair(text);
}

std::string CalVectorAngleTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("angle");
    reply.w.Double(angle);
    return reply.finish();
}

// The transpose of a rotation matrix is its inverse, so the product is what remains to turn from
// the first orientation to the second. With rz = 0.5 and rz = 2.0 and the other angles 0, it is a
// turn of 1.5 rad about z. Swapping the two orientations inverts the product but leaves the angle
// the same.
void CalVectorAngleTask::run(void*) {
    const v::mbl::Matrix3 relative = rotationOf(data.first).matrix.transpose() * rotationOf(data.second).matrix;
    angle = rotationAngle(v::mbl::Rotation(relative));
    setToEnd(Finished);
}

std::string GetPackingPos::getDescribe() {
    std::string out = "GetPackingPos:joints:";
    char number[64];
    for (std::size_t i = 0; i < joint.size(); ++i) {
        std::snprintf(number, sizeof number, "%f", joint[i]);
        out += number;
        if (i + 1 < joint.size()) out += ",";
    }
    return out;
}

std::string GetPackingPos::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("joint");
    reply.w.StartArray();
    for (const double j : joint) reply.w.Double(j);
    reply.w.EndArray();
    return reply.finish();
}

// Clears the answer first, so a run without a model gives zeros and not the result of an earlier
// run.
void GetPackingPos::run(void*) {
    joint = {};
    if (const RobotModel* model = GlobalValue::s_robot_model.load()) {
        // The loop is bounded by joint, so packingPosition must hold at least as many values.
        for (std::size_t i = 0; i < joint.size(); ++i) joint[i] = model->packingPosition[i];
    }
    setToEnd(Finished);
}

}  // namespace rc::control
