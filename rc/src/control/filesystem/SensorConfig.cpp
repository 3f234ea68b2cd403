/*
 * Maps the base and end force-sensor parameter sets to and from two JSON objects of the same
 * layout. Array reading goes through one bounded loop that stores accepted elements by index
 * straight into the live sets, so a short array changes only the slots it covers. Nothing locks
 * here; the base class calls both conversions under its document lock.
 */
#include "control/filesystem/SensorConfig.h"

#include <cfloat>
#include <cmath>

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

using Param = ForceSensor::ForceSensorParam;

// The value rounded to the nearest float, or false when it is no number or
// lies beyond the float range (it would turn into an infinity that JSON
// cannot hold).
bool single(const rapidjson::Value& v, double& out) {
    if (!v.IsNumber()) return false;
    const double d = v.GetDouble();
    // Written as a negated <= so that NaN, for which the comparison is false, is rejected too.
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return false;
    // For example, 0.1 becomes 0.10000000149011612.
    out = static_cast<double>(static_cast<float>(d));
    return true;
}

// Element k of the array into slot k, for k below n and the array's size.
template <typename Store>
void elements(const rapidjson::Value* arr, std::size_t n, bool round, Store store) {
    if (arr == nullptr || !arr->IsArray()) return;
    for (rapidjson::SizeType k = 0; k < arr->Size() && k < n; ++k) {
        const rapidjson::Value& e = (*arr)[k];
        double d = 0;
        // A rejected element is skipped without shifting the rest: for [1, "x", 3], slots 0 and 2
        // are set and slot 1 stays as it was.
        if (round ? single(e, d) : e.IsNumber()) store(k, round ? d : e.GetDouble());
    }
}

void readSet(const rapidjson::Value& set, Param& p) {
    const rapidjson::Value* mass = jsonutil::member(set, "mass");
    double m = 0;
    p.mass = (mass != nullptr && single(*mass, m)) ? m : 0.0;
    // The 36 numbers run row by row: element 8 goes to row 8 / 6 = 1, column 8 % 6 = 2.
    elements(jsonutil::member(set, "transform_matrix"), 36, true,
             [&p](int k, double d) { p.transform_matrix(k / 6, k % 6) = d; });
    elements(jsonutil::member(set, "zero_bias"), 6, true, [&p](int k, double d) { p.zero_bias(k) = d; });
    elements(jsonutil::member(set, "protection_force_torque"), 6, true,
             [&p](int k, double d) { p.protection_force_torque(k) = d; });
    elements(jsonutil::member(set, "filter_bandwidth"), 6, false, [&p](int k, double d) { p.filter_bandwidth(k) = d; });
}

// The arrays are built with a, so it has to be the allocator of the document that receives the
// object.
rapidjson::Value writeSet(const Param& p, jsonutil::Allocator& a) {
    rapidjson::Value o(rapidjson::kObjectType);
    jsonutil::add(o, "mass", rapidjson::Value(p.mass), a);
    double m[36];
    for (int k = 0; k < 36; ++k) m[k] = p.transform_matrix(k / 6, k % 6);
    jsonutil::addArray(o, "transform_matrix", m, 36, a);
    double v[6];
    for (int k = 0; k < 6; ++k) v[k] = p.zero_bias(k);
    jsonutil::addArray(o, "zero_bias", v, 6, a);
    for (int k = 0; k < 6; ++k) v[k] = p.protection_force_torque(k);
    jsonutil::addArray(o, "protection_force_torque", v, 6, a);
    for (int k = 0; k < 6; ++k) v[k] = p.filter_bandwidth(k);
    jsonutil::addArray(o, "filter_bandwidth", v, 6, a);
    return o;
}

}  // namespace

void SensorConfig::toDom(rapidjson::Document& doc) {
    // Drops whatever the document held, and makes it the object that the two members are added to.
    doc.SetObject();
    jsonutil::Allocator& a = doc.GetAllocator();
    jsonutil::add(doc, "base_sensor_parameters", writeSet(baseSensorParam, a), a);
    jsonutil::add(doc, "end_sensor_parameters", writeSet(endSensorParam, a), a);
}

void SensorConfig::fromDom(rapidjson::Document& doc) {
    if (const rapidjson::Value* base = jsonutil::object(&doc, "base_sensor_parameters")) {
        readSet(*base, baseSensorParam);
    }
    if (const rapidjson::Value* end = jsonutil::object(&doc, "end_sensor_parameters")) readSet(*end, endSensorParam);
}

}  // namespace rc::control
