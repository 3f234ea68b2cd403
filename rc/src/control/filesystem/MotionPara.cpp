#include "control/filesystem/MotionPara.h"

#include <array>
#include <initializer_list>

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

using namespace jsonutil;

namespace {

// The fallback serves only a missing key. A present value that is not JSON true reads as false, so
// "spline_const": 1 gives false although its fallback is true.
bool boolOr(const Value* v, bool fallback) { return v == nullptr ? fallback : v->IsTrue(); }

// Element k into slot k for every k below the array's length (and the
// vector's capacity); slots beyond keep their value.
template <std::size_t N>
bool copyNumbers(const Value* section, const char* key, std::array<double, N>& out) {
    // The result tells whether the array was found, not whether it filled `out`. Three elements
    // for six slots still return true, so the callers below apply no default and slots 3 to 5 keep
    // their old values.
    const Value* arr = array(section, key);
    if (arr == nullptr) return false;
    numbersAsFar(arr, out.data(), N);
    return true;
}

// The same for integer vectors: each element as a number truncated toward zero.
template <std::size_t N>
bool copyInts(const Value* section, const char* key, std::array<std::int32_t, N>& out) {
    const Value* arr = array(section, key);
    if (arr == nullptr) return false;
    const std::size_t n = arr->Size() < N ? arr->Size() : N;
    for (std::size_t k = 0; k < n; ++k) {
        double d;
        // `d` is used only when number() succeeds; otherwise the slot keeps its value. An element
        // of 2.9 is stored as 2, and -2.9 as -2.
        if (number(&(*arr)[static_cast<rapidjson::SizeType>(k)], d)) out[k] = truncToInt32(d);
    }
    return true;
}

// A pair from elements 0 and 1; an element that is not there keeps its value.
bool copyPair(const Value* section, const char* key, std::array<double, 2>& out) {
    return copyNumbers(section, key, out);
}

template <std::size_t N, typename T>
void fill(std::array<T, N>& out, T v) {
    out.fill(v);
}

// The first values.size() slots take the listed values; the rest keep theirs.
template <std::size_t N>
void setFirst(std::array<double, N>& out, std::initializer_list<double> values) {
    std::size_t k = 0;
    for (double v : values) {
        // Stops a list longer than the array from writing past its end. With N = 10 and six
        // values, slots 0 to 5 are set and 6 to 9 stay as they were.
        if (k >= N) break;
        out[k++] = v;
    }
}

template <std::size_t N>
void numbersOrFill(const Value* section, const char* key, std::array<double, N>& out, double v) {
    // The default replaces the whole array or nothing: it is used only when no array was found,
    // never to complete a short one.
    if (!copyNumbers(section, key, out)) out.fill(v);
}

template <std::size_t N>
void numbersOrList(const Value* section, const char* key, std::array<double, N>& out,
                   std::initializer_list<double> values) {
    // Here the default reaches only as many slots as it lists, whereas numbersOrFill covers the
    // full array.
    if (!copyNumbers(section, key, out)) setFirst(out, values);
}

// `c` comes straight from the section lookup and may be null, since the caller does not test it.
void readCartesian(const Value* c, RobotMotionPara& p) {
    p.position_default_velo = numberOr(member(c, "position_default_velo"), 0.0);
    p.position_default_acc = numberOr(member(c, "position_default_acc"), 0.0);
    p.position_default_jerk = numberOr(member(c, "position_default_jerk"), 0.0);
    p.posture_velo_factor = numberOr(member(c, "posture_velo_factor"), 0.0);
    p.posture_acc_factor = numberOr(member(c, "posture_acc_factor"), 0.0);
    p.posture_jerk_factor = numberOr(member(c, "posture_jerk_factor"), 0.0);
    // The second factors fall back on the first ones, so those must be read before them. With
    // "posture_velo_factor": 0.8 and no "posture_velo_factor2", both become 0.8.
    p.posture_velo_factor2 = numberOr(member(c, "posture_velo_factor2"), p.posture_velo_factor);
    p.posture_acc_factor2 = numberOr(member(c, "posture_acc_factor2"), p.posture_acc_factor);
    p.posture_jerk_factor2 = numberOr(member(c, "posture_jerk_factor2"), p.posture_jerk_factor);
    p.blend_ahead = numberOr(member(c, "blend_ahead"), 0.5);
    p.spline_const = boolOr(member(c, "spline_const"), true);
    p.look_ahead_sample = int32Or(member(c, "look_ahead_sample"), 5);
    p.joint_torque_lookahead = boolOr(member(c, "joint_torque_lookahead"), false);
    p.robot_power_lookahead = boolOr(member(c, "robot_power_lookahead"), true);
    p.optimum_track = boolOr(member(c, "optimum_track"), false);
    p.blendtime_lookahead = boolOr(member(c, "blendtime_lookahead"), true);
    p.qnear_conf = boolOr(member(c, "qnear_conf"), true);
    // Without this section the three pairs keep their values; within it, a missing pair gets its
    // default. A one-element array counts as found and changes only the first number.
    if (const Value* s = object(c, "robot6_singular_para")) {
        auto& sp = p.robot6_singular_para;
        if (!copyPair(s, "shoulder_singular_para", sp.shoulder_singular_para)) sp.shoulder_singular_para = {0.005, 0.05};
        if (!copyPair(s, "elbow_singular_para", sp.elbow_singular_para))
            sp.elbow_singular_para = {0.17453292519943295, 0.2617993877991494};
        if (!copyPair(s, "wrist_singular_para", sp.wrist_singular_para))
            sp.wrist_singular_para = {0.17453292519943295, 0.2617993877991494};
    }
    p.blend_ahead_mode = int32Or(member(c, "blend_ahead_mode"), 0);
    p.blend_ahead_move_task_num = int32Or(member(c, "blend_ahead_move_task_num"), 2);
    p.max_cart_track_num = int32Or(member(c, "max_cart_track_num"), 50);
}

void readJoints(const Value* arr, RobotMotionPara::Joint_para& jp) {
    // Entries past the tenth are ignored, and joints without an entry keep their values: an array
    // of six leaves joints 6 to 9 untouched.
    const std::size_t n = arr->Size() < 10 ? arr->Size() : 10;
    for (std::size_t j = 0; j < n; ++j) {
        const Value* e = &(*arr)[static_cast<rapidjson::SizeType>(j)];
        // These three return to 0 when an entry lacks them. The pairs further down have no
        // default, so a missing one keeps what an earlier load set.
        jp.joint_default_velo[j] = numberOr(member(e, "joint_default_velo"), 0.0);
        jp.joint_default_acc[j] = numberOr(member(e, "joint_default_acc"), 0.0);
        jp.joint_default_jerk[j] = numberOr(member(e, "joint_default_jerk"), 0.0);
        number(member(e, "joint_torque_limit_scale"), jp.joint_torque_limit_scale[j]);
        copyPair(e, "adaptive_fric_fc_limit", jp.adaptive_fric_fc_limit[j]);
        copyPair(e, "adaptive_fric_fv_limit", jp.adaptive_fric_fv_limit[j]);
        number(member(e, "adaptive_fric_vel_iteration"), jp.adaptive_fric_vel_iteration[j]);
        copyPair(e, "adaptive_stiff_scale_limit", jp.adaptive_stiff_scale_limit[j]);
        number(member(e, "adaptive_stiff_scale_vel_limit"), jp.adaptive_stiff_scale_vel_limit[j]);
        number(member(e, "joint_adaptive_stiff_vel_limit"), jp.joint_adaptive_stiff_vel_limit[j]);
        number(member(e, "joint_adaptive_stiff_grav_tor_limit"), jp.joint_adaptive_stiff_grav_tor_limit[j]);
    }
}

// Called even when the section is missing, so a reload without it puts the defaults back over
// earlier values. A present but short array blocks its default: "j_Kd": [30] sets slot 0 to 30 and
// leaves the others as they were, not at 20 or 10.
void readImpedance(const Value* s, RobotMotionPara::ImpedanceControlPara& ip) {
    numbersOrList(s, "cart_Dd", ip.cart_Dd, {10, 10, 10, 0.5, 0.5, 0.5});
    numbersOrList(s, "j_Kd", ip.j_Kd, {20, 20, 20, 10, 10, 10});
    numbersOrFill(s, "max_cart_vel", ip.max_cart_vel, 1.0);
    numbersOrFill(s, "per_kd", ip.per_kd, 1.0);
    numbersOrFill(s, "ff_vel_band", ip.ff_vel_band, 0.5);
    numbersOrList(s, "index_coe", ip.index_coe, {4, 4, 4, 1, 1, 1});
    numbersOrFill(s, "max_joint_vel", ip.max_joint_vel, 1.5);
}

// Follows the same rules as readImpedance, with its own keys and defaults.
void readImpedanceOld(const Value* s, RobotMotionPara::ImpedanceControlParaOld& ip) {
    numbersOrFill(s, "margin", ip.margin, 0.7);
    numbersOrList(s, "la", ip.la, {0.7, 0.7, 0.7, 2, 2, 2});
    numbersOrFill(s, "frequency_margin", ip.frequency_margin, 0.2);
    numbersOrList(s, "stability_lim", ip.stability_lim, {0.002, 0.002, 0.002, 0.02, 0.02, 0.02});
    numbersOrFill(s, "free_damp", ip.free_damp, 1.0);
    numbersOrFill(s, "stiff_ki", ip.stiff_ki, 10.0);
}

// `s` is null when the section is missing; two keys then take other defaults.
void readHandteach(const Value* s, HandteachControlParam& h) {
    const bool section = s != nullptr;
    numbersOrList(s, "cart_damp", h.cart_damp, {10, 10, 10, 1, 1, 1});
    numbersOrList(s, "joint_damp", h.joint_damp, {1, 1, 1, 1, 1, 1});
    numbersOrList(s, "joint_vel_filt_band", h.joint_vel_filt_band, {10, 10, 10, 10, 10, 10});
    numbersOrList(s, "joint_vel_filt_damp", h.joint_vel_filt_damp, {0.707, 0.707, 0.707, 0.707, 0.707, 0.707});
    numbersOrList(s, "joint_torq_filt_band", h.joint_torq_filt_band, {10, 10, 10, 10, 10, 10});
    numbersOrList(s, "joint_torq_filt_damp", h.joint_torq_filt_damp, {0.707, 0.707, 0.707, 0.707, 0.707, 0.707});
    numbersOrList(s, "anti_ext_coe", h.anti_ext_coe, {1, 1, 1, 1, 1, 1});
    // A missing section and a missing key differ here. Without the section, joint_fluc_coe starts
    // with 2, 2, 2 and ff_vel_band takes 0.5; with the section but without these keys, both start
    // with 1, 1, 1.
    if (section) {
        numbersOrList(s, "ff_vel_band", h.ff_vel_band, {1, 1, 1, 1, 1, 1});
        numbersOrList(s, "joint_fluc_coe", h.joint_fluc_coe, {1, 1, 1, 0.2, 0.2, 0.2});
    } else {
        setFirst(h.ff_vel_band, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
        setFirst(h.joint_fluc_coe, {2, 2, 2, 0.2, 0.2, 0.2});
    }
}

}  // namespace

void MotionPara::toDom(rapidjson::Document& doc) {
    rapidjson::Document& stored = storedDocument();
    // Copied with the target's own allocator, because rapidjson values must live in memory of the
    // document that holds them.
    doc.CopyFrom(stored, doc.GetAllocator());
}

// Reports success without writing, so a 0 from here does not mean that a file exists.
int MotionPara::saveToFile(const char*) { return 0; }

RobotMotionPara MotionPara::getMotionPara() {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // Returns a copy made under the lock, so the caller can use it while another thread loads a
    // new file.
    return m_para;
}

void MotionPara::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // Whatever is thrown inside is reported as the one error 3073. Nothing is rolled back: the
    // stored document and the values assigned before the failure stay.
    try {
        rapidjson::Document& stored = storedDocument();
        stored.CopyFrom(doc, stored.GetAllocator());
        readContent(doc);
    } catch (...) {
        fsdetail::throwFileError(3073, "Load motion para file error", "");
    }
}

// Sections follow two policies. Those tested with `if` keep their current values when absent; the
// cartesian, both impedance and the handteach sections are read regardless, so their defaults
// apply even then.
void MotionPara::readContent(const rapidjson::Value& root) {
    RobotMotionPara& p = m_para;
    readCartesian(object(&root, "cartesian_motion_para"), p);

    if (const Value* joints = array(&root, "joint_para")) readJoints(joints, p.joint_para);

    // The results of copyNumbers are dropped here and in the force control section: a missing key
    // keeps its value and no default exists.
    if (const Value* s = object(&root, "collision_para")) {
        auto& c = p.collision_para;
        copyNumbers(s, "joint_collision_th", c.joint_collision_th);
        copyNumbers(s, "base_collision_th", c.base_collision_th);
        copyNumbers(s, "end_collision_th", c.end_collision_th);
    }
    if (const Value* s = object(&root, "force_control_para")) {
        auto& f = p.force_control_para;
        copyNumbers(s, "mass", f.mass);
        copyNumbers(s, "damp", f.damp);
        copyNumbers(s, "stiff", f.stiff);
        copyNumbers(s, "max_velo", f.max_velo);
        copyNumbers(s, "ft_deadzone", f.ft_deadzone);
    }
    // Once this section is present, each missing key is reset. A section holding only "delay": 3
    // also sets every vel_lim_up slot to 20, while no section at all changes nothing.
    if (const Value* s = object(&root, "convergence_para")) {
        auto& c = p.convergence_para;
        c.delay = int32Or(member(s, "delay"), 7);
        numbersOrFill(s, "vel_lim_down", c.vel_lim_down, 0.5);
        numbersOrFill(s, "vel_lim_up", c.vel_lim_up, 20.0);
        numbersOrFill(s, "dscale", c.dscale, 0.01);
        numbersOrFill(s, "scale_limit", c.scale_limit, 1.05);
        if (!copyInts(s, "scale_mode", c.scale_mode)) fill(c.scale_mode, 0);
    }
    if (const Value* s = object(&root, "adaptive_kinematic_error_para")) {
        auto& k = p.adaptive_kinematic_error_para;
        numbersOrFill(s, "db", k.db, -10.0);
        numbersOrFill(s, "Q", k.Q, 20.0);
        numbersOrFill(s, "compensate_limit", k.compensate_limit, 0.002);
        numbersOrFill(s, "mul", k.mul, 2.0);
        if (!copyInts(s, "mode", k.mode)) fill(k.mode, 0);
        numbersOrFill(s, "scale", k.scale, 0.2);
    }
    // Mixed rules: slope and mode return to 0 when their keys are missing, but wn and damp keep
    // their values. This mode is a single integer, unlike the array of the same name in the
    // section above.
    if (const Value* s = object(&root, "vibration_control_para")) {
        auto& v = p.vibration_control_para;
        numbersOrFill(s, "slope", v.slope, 0.0);
        copyNumbers(s, "wn", v.wn);
        copyNumbers(s, "damp", v.damp);
        v.mode = int32Or(member(s, "mode"), 0);
    }
    // These three calls must stay outside an `if`, or a file without the sections would leave old
    // values in place of the defaults.
    readImpedance(object(&root, "impedance_control_para"), p.impedance_control_para);
    readImpedanceOld(object(&root, "impedance_control_para_old"), p.impedance_control_para_old);
    readHandteach(object(&root, "handteach_control_param"), p.handteach_control_param);
}

}  // namespace rc::control
