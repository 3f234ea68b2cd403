#include "control/filesystem/WorkcellJoint.h"

#include <cfloat>
#include <mutex>
#include <exception>

#include "control/base/RCError.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/WorkcellJointKeys.h"

namespace rc::control {

using namespace jsonutil;

namespace {

// Ten degrees in radians, the default for stop1speedtolerance.
constexpr double kPiOver18 = 0.17453292519943295;

std::mutex g_rewrite_mu;  // one rewriteFile at a time

// The drive keeps single-precision values; a number beyond that range takes
// the nearest finite float, so the file always reads back.
float toFloat(double d) {
    // Compared before the cast, because the language does not define the conversion of a double
    // outside float's range. FLT_MAX is about 3.4e38, so 1e39 becomes FLT_MAX and -1e39 becomes
    // -FLT_MAX.
    if (d > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (d < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(d);
}

// Low 8 bits of a JSON integer of any width.
bool lowByte(const Value* v, std::uint8_t& out) {
    if (v == nullptr) return false;
    // Takes in negative numbers too; the step through uint64_t makes their wrap well defined. 264
    // gives 8 and -1 gives 255.
    if (v->IsInt64()) {
        out = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v->GetInt64()) & 0xFFu);
        return true;
    }
    // Reached by integers above the int64 range.
    if (v->IsUint64()) {
        out = static_cast<std::uint8_t>(v->GetUint64() & 0xFFu);
        return true;
    }
    // rapidjson does not count a number written as 8.0 as an integer, so it ends here and the
    // caller's default applies.
    return false;
}

}  // namespace

void WorkcellJoint::toDom(rapidjson::Document& doc) {
    // Drops whatever the document held; the order of the calls below is the order of the keys in
    // the file.
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    addString(doc, "joint_model", joint_model, a);
    addInt(doc, "ABSencoderbits", ABSencoderbits, a);
    addInt(doc, "INCencoderlines", INCencoderlines, a);
    addDouble(doc, "frequencymulti", frequencymulti, a);
    addDouble(doc, "ratio", ratio, a);
    addDouble(doc, "ratedtorque", ratedtorque, a);
    addDouble(doc, "maxtorque", maxtorque, a);
    addDouble(doc, "ratedcurrent", ratedcurrent, a);
    addDouble(doc, "maxcurrent", maxcurrent, a);
    addDouble(doc, "ratedspeed", ratedspeed, a);
    addDouble(doc, "kt", kt, a);
    addDouble(doc, "inertia", inertia, a);
    addDouble(doc, "brakemaxtorque", brakemaxtorque, a);
    addDouble(doc, "brakequalifiedtorque", brakequalifiedtorque, a);
    doc.AddMember("posrange", doubles(posrange.data(), 2, a), a);
    addDouble(doc, "max_pos_err", max_pos_err, a);
    addDouble(doc, "stop1speedtolerance", stop1speedtolerance, a);
    addInt(doc, "motor_pole_pair", motor_pole_pair, a);
    addInt(doc, "stator_slots", stator_slots, a);

    // The key tables of WorkcellJointKeys.h drive this writer and the reader below, so a
    // coefficient added to a table is covered in both directions.
    add(doc, "dynamic_calibration", doublesObject(dynamic_calibration, jointkeys::kDynamicCalibration, a), a);
    add(doc, "stiff_param", doublesObject(stiff_param, jointkeys::kStiffParam, a), a);
    add(doc, "temperature_model_parameters",
        doublesObject(temperature_model_parameters, jointkeys::kTemperatureModel, a), a);
    add(doc, "reducer_stiffness_calibration",
        doublesObject(reducer_stiffness_calibration, jointkeys::kReducerStiffness, a), a);

    Value list(rapidjson::kArrayType);
    list.Reserve(static_cast<rapidjson::SizeType>(servo_list.size()), a);
    unsigned index = 0;
    for (const auto& p : servo_list) {
        Value e(rapidjson::kObjectType);
        // Numbered afresh from 0 on each write. fromDom does not read it back; the place in the
        // array decides the order.
        e.AddMember("index", Value().SetUint(index++), a);
        addInt(e, "id", p.id, a);
        addString(e, "name", p.name, a);
        addDouble(e, "value", static_cast<double>(p.value), a);
        addDouble(e, "qfmt", static_cast<double>(p.qfmt), a);
        // rapidjson moves the element into the array and leaves `e` null, which is why it is built
        // anew in each turn.
        list.PushBack(e, a);
    }
    doc.AddMember("servo_list", list, a);

    // A constant that no member holds and fromDom does not read.
    addInt(doc, "check", 0, a);
    addDouble(doc, "brakequalifiedtorquefactor", brakequalifiedtorquefactor, a);
    addDouble(doc, "abs_fluc_coe", abs_fluc_coe, a);
    addDouble(doc, "inc_fluc_coe", inc_fluc_coe, a);
    addDouble(doc, "ff_torque_scale", ff_torque_scale, a);
    addDouble(doc, "ff_torque_delay", ff_torque_delay, a);
    addDouble(doc, "ff_current_inertia_scale", ff_current_inertia_scale, a);
    addDouble(doc, "ff_current_fric_scale", ff_current_fric_scale, a);
    addDouble(doc, "ff_current_scale", ff_current_scale, a);
    addDouble(doc, "ff_current_delay", ff_current_delay, a);
}

void WorkcellJoint::fromDom(rapidjson::Document& doc) {
    rapidjson::Document& stored = storedDocument();
    stored.CopyFrom(doc, stored.GetAllocator());
    servo_list.clear();

    // Raises the record and throws, and the lines after each call rely on its not returning. The
    // failing key closes the message in brackets, as in "(posrange)".
    auto fail = [this](const char* what) {
        const std::string name = fsdetail::lastOf(getPath());
        fsdetail::throwFileError(2823, "File parse error",
                                 fsdetail::tr("parse ") + name + fsdetail::tr(" file fail") + " (" + what + ")");
    };

    const Value* root = &doc;
    if (!string(member(root, "joint_model"), joint_model)) fail("joint_model");

    // From here a missing key overwrites the member with the default given, even when the object
    // was read before.
    ABSencoderbits = int32Or(member(root, "ABSencoderbits"), 0);
    INCencoderlines = int32Or(member(root, "INCencoderlines"), 0);
    frequencymulti = numberOr(member(root, "frequencymulti"), 0.0);
    ratio = numberOr(member(root, "ratio"), 0.0);
    ratedcurrent = numberOr(member(root, "ratedcurrent"), 0.0);
    maxcurrent = numberOr(member(root, "maxcurrent"), 0.0);
    ratedspeed = numberOr(member(root, "ratedspeed"), 0.0);
    kt = numberOr(member(root, "kt"), 0.0);
    inertia = numberOr(member(root, "inertia"), 0.0);
    brakemaxtorque = numberOr(member(root, "brakemaxtorque"), 0.0);
    brakequalifiedtorque = numberOr(member(root, "brakequalifiedtorque"), 0.0);

    // Some of these defaults differ from the header's initial values: an object that has read no
    // file holds 0.0 here, one read from a file without the key holds 0.8.
    brakequalifiedtorquefactor = numberOr(member(root, "brakequalifiedtorquefactor"), 0.8);
    stop1speedtolerance = numberOr(member(root, "stop1speedtolerance"), kPiOver18);
    if (!lowByte(member(root, "motor_pole_pair"), motor_pole_pair)) motor_pole_pair = 8;
    if (!lowByte(member(root, "stator_slots"), stator_slots)) stator_slots = 18;

    // The limits have no default. When this fails, the members above already hold the new file's
    // values and those below still hold the old ones.
    if (!requiredNumbers(member(root, "posrange"), posrange.data(), 2)) fail("posrange");

    max_pos_err = numberOr(member(root, "max_pos_err"), 0.1745);
    abs_fluc_coe = numberOr(member(root, "abs_fluc_coe"), 0.2);
    inc_fluc_coe = numberOr(member(root, "inc_fluc_coe"), 10.0);
    ff_torque_scale = numberOr(member(root, "ff_torque_scale"), 1.0);
    ff_torque_delay = numberOr(member(root, "ff_torque_delay"), 0.0);
    ff_current_inertia_scale = numberOr(member(root, "ff_current_inertia_scale"), 1.0);
    ff_current_fric_scale = numberOr(member(root, "ff_current_fric_scale"), 1.0);
    ff_current_scale = numberOr(member(root, "ff_current_scale"), 1.0);
    ff_current_delay = numberOr(member(root, "ff_current_delay"), 0.0);

    if (const Value* list = array(root, "servo_list")) {
        servo_list.reserve(list->Size());
        for (const Value& e : list->GetArray()) {
            v::busdevice::AxisControl::ServoParam p;
            // One nameless element fails the whole read, while a missing id, value or qfmt reads
            // 0.
            if (!string(member(e, "name"), p.name)) fail("servo_list name");
            p.id = int32Or(member(e, "id"), 0);
            p.value = toFloat(numberOr(member(e, "value"), 0.0));
            p.qfmt = truncToInt32(numberOr(member(e, "qfmt"), 0.0));
            servo_list.push_back(p);
            // A negative index marks an id that is no key parameter; it stays in servo_list alone.
            // When an id occurs twice, the later entry sets the key value.
            const int k = v::busdevice::AxisControl::ServoKeyParam::indexOf(p.id);
            if (k >= 0) servo_key_param.value[static_cast<std::size_t>(k)] = static_cast<double>(p.value);
        }
    }

    // A missing friction record reads zeros; the other records keep what they held.
    readDoubles(member(root, "dynamic_calibration"), dynamic_calibration, jointkeys::kDynamicCalibration);
    if (const Value* s = object(root, "stiff_param")) readDoubles(s, stiff_param, jointkeys::kStiffParam);
    if (const Value* t = object(root, "temperature_model_parameters")) {
        readDoubles(t, temperature_model_parameters, jointkeys::kTemperatureModel);
    }
    if (const Value* r = object(root, "reducer_stiffness_calibration")) {
        readDoubles(r, reducer_stiffness_calibration, jointkeys::kReducerStiffness);
    }
    // Unlike the numbers above, these two keep what they held when the key is missing: 0 in a new
    // object, the earlier value in one that is read again.
    ratedtorque = numberOr(member(root, "ratedtorque"), ratedtorque);
    maxtorque = numberOr(member(root, "maxtorque"), maxtorque);
}

WorkcellJoint::Rewrite WorkcellJoint::rewriteFile(const std::string& path,
                                                  const std::function<bool(WorkcellJoint&)>& change,
                                                  std::string* readFailure) {
    // Held until the function returns, `change` included. The mutex is not recursive, so a
    // `change` that calls rewriteFile itself would block for good.
    std::lock_guard<std::mutex> lock(g_rewrite_mu);
    WorkcellJoint joint;
    try {
        joint.readFromFile(path.c_str());
    } catch (const std::exception& e) {
        // Writing the defaults of an unread document would wipe the file.
        if (readFailure != nullptr) *readFailure = reasonOf(e);
        return Rewrite::kUnreadable;
    }
    // Called after a complete read. An exception thrown by `change` passes to the caller, releases
    // the lock and leaves the file unwritten.
    if (!change(joint)) return Rewrite::kUnchanged;
    // The overload without a path writes back to the file just read.
    return joint.saveToFile() == 0 ? Rewrite::kSaved : Rewrite::kNotSaved;
}

}  // namespace rc::control
