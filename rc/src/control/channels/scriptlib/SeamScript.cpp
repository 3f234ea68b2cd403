/*
 * Checks the arguments of the seam-tracking script calls and turns them into tasks, shared
 * settings or ring records. Each call first asks skipForStartLine and returns at once if told to.
 * Settings calls then run a read function inside readOrRefuse, which turns a thrown refusal into a
 * script error, and only a complete result goes on: to leaveTask as a task, or under a mutex into
 * the global arc settings. Measurement calls push records into the one ring that laser and arc
 * tracking share, so emptying it for one empties it for the other. Enabling also raises a global
 * flag before its task is left.
 */
#include "control/channels/scriptlib/SeamScript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/cycle/InfoData.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/TaskRefusal.h"
#include "control/task/seam/SeamOperations.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {

namespace {

using compiler::CallContract;
namespace text = script_text;
using Kind = ArgSchema::Kind;
using Range = ArgSchema::Range;
using v::tpl::kTrackLateral;
using v::tpl::kTrackVertical;

// Argument counts and the numbers the refusals carry.
constexpr int kLaserParamsArgs = 9;
constexpr int kLaserListFirst = 4;
constexpr int kLaserListLast = 9;
constexpr int kLaserListMismatch = 4;
constexpr int kArcParamsArgs = 8;
constexpr int kArcListFirst = 2;
constexpr int kArcListLast = 6;
// One number for all five lists: a bad list at argument 5 is still refused with 2.
constexpr int kArcListMismatch = 2;
constexpr int kArcSystemArgs = 6;
constexpr int kArcSystemMismatch = 1;
constexpr int kSearchMismatch = 1;

constexpr double kArcCurrentScale = 0.001;  // A to the ring's unit
constexpr double kMsToS = 0.001;
constexpr double kMinQueueCoeff = 2.0;
// As the upper end of a closed range this admits the finite numbers and keeps infinity out.
constexpr double kLargest = std::numeric_limits<double>::max();
// The least number above 0: a closed range from it takes every positive one.
constexpr double kAboveZero = std::numeric_limits<double>::denorm_min();
constexpr std::int32_t kMaxConfirmCount = 6;

// ---- argument schemas ----

constexpr ArgSchema kPlaneArg{1, "motion_plane", Kind::Numeric, ""};
constexpr ArgSchema kLaserFreqArg{2, "data_freq", Kind::Numeric, "ms"};
constexpr ArgSchema kLeadArg{3, "laser_lead_length", Kind::Numeric, "m"};
constexpr ArgSchema kActiveArg{4, "active", Kind::Table, ""};
constexpr ArgSchema kLengthCorrectionArg{10, "path_length_correction", Kind::Boolean, ""};
constexpr ArgSchema kLaserNoTrackTypeArg{11, "no_track_type", Kind::Boolean, ""};

constexpr ArgSchema kArcFreqArg{1, "data_freq", Kind::Numeric, "ms"};
constexpr ArgSchema kArcCurrentArg{7, "ref_current", Kind::Numeric, "A"};
constexpr ArgSchema kArcNoTrackTypeArg{9, "no_track_type", Kind::Boolean, ""};

// set_arc_system_params: a value that is no number is refused like one out
// of its range (strictNumber), all with the one number.
constexpr ArgSchema kQueueCoeff{1, "queue_coeff_K", Kind::Number, "", Range::kClosed, kMinQueueCoeff, kLargest,
                                kArcSystemMismatch};
constexpr ArgSchema kLagTime{2, "lag_time", Kind::Number, "ms", Range::kClosed, 0.0, kLargest, kArcSystemMismatch};
constexpr ArgSchema kStartTime{3, "track_start_time", Kind::Number, "ms", Range::kClosed, 0.0, kLargest,
                               kArcSystemMismatch};
// The sensitivity is a list of two, so it has a position but no schema; readSetArcSystemParams
// checks its elements by hand.
constexpr int kSensitivityPosition = 4;
constexpr ArgSchema kDiffConstant{5, "current_diff_constant", Kind::Number, "", Range::kClosed, kAboveZero,
                                  kLargest, kArcSystemMismatch};
constexpr ArgSchema kDiffValue{6, "current_diff_value", Kind::Number, "", Range::kClosed, 0.0, kLargest,
                               kArcSystemMismatch};
constexpr ArgSchema kDirectionFlag{7, "flag1", Kind::Boolean, ""};
constexpr ArgSchema kLagMeasureFlag{8, "flag2", Kind::Boolean, ""};
constexpr ArgSchema kCircleFrameFlag{9, "flag3", Kind::Boolean, ""};
// NaN refused; any other number is truncated (below) and capped at 6.
constexpr ArgSchema kConfirmCount{10, "count", Kind::Numeric, "", Range::kAny, 0.0, 0.0, kArcSystemMismatch};

constexpr ArgSchema kSearchList{1, "pos", Kind::Table, ""};
constexpr ArgSchema kArcCurrentData{1, "current", Kind::Numeric, "A", Range::kFinite, 0.0, 0.0, 1};

// ---- reading arguments ----

std::int32_t truncToInt32(double x) {
    // NaN must go first: it fails both limit comparisons below and would reach the cast, where its
    // conversion is undefined.
    if (std::isnan(x)) return 0;
    const double t = std::trunc(x);
    // Values at or past a limit are pinned to it, as casting them out of range is undefined too:
    // 1e12 gives 2147483647, while 3.9 gives 3 and -2.9 gives -2.
    if (t <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (t >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

// The type is tested first, so that something other than a table yields false and the caller's own
// refusal rather than the interpreter's error from checkTable.
bool isPair(ScriptArgs& args, int pos) { return args.type(pos) == ScriptType::Table && args.checkTable(pos) == 2; }

// Checks the lists from first to last, both included, before the callers read a single element of
// them. The number passed in is reported whichever list fails.
void requirePairs(ScriptArgs& args, int first, int last, int number) {
    for (int pos = first; pos <= last; ++pos)
        if (!isPair(args, pos)) refuseCall(number, text::kParameterMismatch);
}

// Call it only after requirePairs has passed the position, since the two elements are read without
// a look at the length.
TrackPair numberPair(ScriptArgs& args, int pos) { return {args.elementNumber(pos, 1), args.elementNumber(pos, 2)}; }

std::array<bool, 2> booleanPair(ScriptArgs& args, int pos) {
    return {args.elementBoolean(pos, 1), args.elementBoolean(pos, 2)};
}

// The script lists come as lateral, then vertical; the named indices put each value into its place
// in the parameter record whatever that record's order is.
void copyPair(const TrackPair& from, double (&to)[2]) {
    to[kTrackLateral] = from[0];
    to[kTrackVertical] = from[1];
}

// A number only, inside the schema's range, else the schema's refusal.
double strictNumber(ScriptArgs& args, const ArgSchema& arg) {
    // Testing the type before the read gives a wrong type the schema's own number and text, the
    // same as a value out of range.
    if (args.type(arg.position) != ScriptType::Number) refuseCall(arg.number, text::kParameterMismatch);
    return script_args::number(args, arg);
}

// The refusal number of the laser settings' field at fault: each list
// (4 to 9) is refused with the first list's number.
int laserRefusalNumber(int argument) { return argument >= kLaserListFirst ? kLaserListMismatch : argument; }

// ---- the ring ----

void drainRing() { drainLaserSamples(); }

// ---- tasks ----

template <class T>
int leave(lua_State* state, Task::BlockType block) {
    // The block type has to be stored before leaveTask, because the pointer is moved away there.
    // The 0 returned is the count of Lua results.
    auto task = std::make_shared<T>();
    task->block.store(block);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

// Unlike disableTracking this does not go through leave, as the flag has to rise between building
// the task and handing it over.
template <class T>
int enableTracking(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    auto task = std::make_shared<T>();
    task->block.store(Task::NonBlock);
    // Raised before the task is submitted: the enable task keeps running
    // while the flag stays up.
    GlobalValue::s_path_track.store(true);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

template <class T>
int disableTracking(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leave<T>(state, Task::SelfFollowed);
}

int resetTracking(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // The ring is emptied here at once, while the tracker's own lists are only asked to clear;
    // without a tracker the ring is all there is to empty.
    drainRing();
    // The tracker's lists belong to its 4 ms step, which performs the clear.
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
        track->clearTrackPosList();
    return 0;
}

// Empties the ring but leaves the tracker's lists as they are, which is the difference from
// resetTracking.
int emptyRing(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    drainRing();
    return 0;
}

// Shared path of the two settings calls: the reader builds a finished task inside readOrRefuse,
// and only if it returns does leaveTask get that task. A refused call therefore hands over no
// task.
template <class T>
int leaveRead(lua_State* state, std::shared_ptr<T> (*read)(ScriptArgs&)) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::leaveTask(state, readOrRefuse(state, read));
    return 0;
}

}  // namespace

// ---- readers ----

std::shared_ptr<SetLaserTrackParametersTask> readSetLaserTrackParams(ScriptArgs& args) {
    script_args::require(args, kLaserParamsArgs, 1);
    LaserTrackValues v;
    v.plane = script_args::number(args, kPlaneArg);
    v.dataFreq = script_args::number(args, kLaserFreqArg);
    v.leadLength = script_args::number(args, kLeadArg);
    script_args::table(args, kActiveArg);
    // Argument 4 has already passed as a table at this point, so only its length can still fail
    // here; lists 5 to 9 are checked for both.
    requirePairs(args, kLaserListFirst, kLaserListLast, kLaserListMismatch);
    v.active = booleanPair(args, kLaserListFirst);
    v.kp = numberPair(args, kLaserListFirst + 1);
    v.kd = numberPair(args, kLaserListFirst + 2);
    v.offset = numberPair(args, kLaserListFirst + 3);
    v.offsetSpeed = numberPair(args, kLaserListFirst + 4);
    v.filter = numberPair(args, kLaserListLast);
    // The optional arguments are told apart by count: ten arguments bring the length correction,
    // eleven the replay switch as well. Left out, each keeps the default of LaserTrackValues.
    if (args.count() > kLaserParamsArgs) v.lengthCorrection = script_args::boolean(args, kLengthCorrectionArg);
    if (args.count() > kLaserParamsArgs + 1) v.replay = script_args::boolean(args, kLaserNoTrackTypeArg);
    // The value rules sit in setLaserTrackParams, which names the argument at fault.
    // laserRefusalNumber maps it to the script's number: a fault in argument 7 is reported as 4,
    // one in argument 2 as 2.
    Built<SetLaserTrackParametersTask> built = setLaserTrackParams(v, LaserTrackRules::forScript());
    if (!built.ok()) refuseCall(laserRefusalNumber(built.refusal.argument), text::kParameterMismatch);
    built.task->block.store(Task::SelfFollowed);
    return built.task;
}

std::shared_ptr<SetArcTrackParametersTask> readSetArcTrackParams(ScriptArgs& args) {
    script_args::require(args, kArcParamsArgs, 1);
    auto task = std::make_shared<SetArcTrackParametersTask>();
    v::tpl::PathTrackParam& p = task->track_param;
    p.sampleWindow = script_args::number(args, kArcFreqArg);
    requirePairs(args, kArcListFirst, kArcListLast, kArcListMismatch);
    const std::array<bool, 2> active = booleanPair(args, kArcListFirst);
    p.lateralOn = active[0];
    p.verticalOn = active[1];
    // The pairs are held in locals and copied into the task's record only once they have passed
    // the finite check below.
    const TrackPair kp = numberPair(args, kArcListFirst + 1);
    const TrackPair kd = numberPair(args, kArcListFirst + 2);
    const TrackPair offset = numberPair(args, kArcListFirst + 3);
    const TrackPair offsetSpeed = numberPair(args, kArcListLast);
    p.refCurrent = script_args::number(args, kArcCurrentArg);
    // As the laser settings: a value that is not finite would become the
    // 4 ms tracker's corrections.
    if (!std::isfinite(p.sampleWindow)) refuseCall(kArcFreqArg.position, text::kParameterMismatch);
    for (const TrackPair* pair : {&kp, &kd, &offset, &offsetSpeed})
        if (!std::isfinite((*pair)[0]) || !std::isfinite((*pair)[1]))
            refuseCall(kArcListMismatch, text::kParameterMismatch);
    if (!std::isfinite(p.refCurrent)) refuseCall(kArcCurrentArg.position, text::kParameterMismatch);
    copyPair(kp, p.compKp);
    copyPair(kd, p.compKd);
    copyPair(offset, p.offsetLimit);
    copyPair(offsetSpeed, p.compSpeedLimit);
    // Argument 8 is held for the sensor and not read.
    p.trackType = v::tpl::TRACK_ARC;
    // The count is tested first, as argument 9 may be missing. A true there replaces the arc type
    // just set; false or no argument leaves it.
    if (args.count() > kArcParamsArgs && script_args::boolean(args, kArcNoTrackTypeArg))
        p.trackType = v::tpl::TRACK_REPLAY;
    task->block.store(Task::SelfFollowed);
    return task;
}

ArcSystemParams readSetArcSystemParams(ScriptArgs& args) {
    script_args::require(args, kArcSystemArgs, 1);
    const double queueCoeff = strictNumber(args, kQueueCoeff);
    const double lagMs = strictNumber(args, kLagTime);
    const double startMs = strictNumber(args, kStartTime);
    if (!isPair(args, kSensitivityPosition)) refuseCall(kArcSystemMismatch, text::kParameterMismatch);
    double sensitivity[2];
    for (int k = 0; k < 2; ++k) {
        // A string such as "2" is refused here although it could be converted: the element's own
        // type must be number.
        const bool isNumber = args.elementType(kSensitivityPosition, k + 1) == ScriptType::Number;
        sensitivity[k] = isNumber ? args.elementNumber(kSensitivityPosition, k + 1) : 0.0;
        if (!isNumber || !std::isfinite(sensitivity[k])) refuseCall(kArcSystemMismatch, text::kParameterMismatch);
    }
    const double diffConstant = strictNumber(args, kDiffConstant);
    const double diffValue = strictNumber(args, kDiffValue);

    ArcSystemParams p;
    p.queue_coeff_K = queueCoeff;
    // Milliseconds become seconds: a lag of 250 is stored as 0.25.
    p.lag_time = lagMs * kMsToS;
    p.track_start_time = startMs * kMsToS;
    p.sensitivity_coeff[0] = sensitivity[0];
    p.sensitivity_coeff[1] = sensitivity[1];
    p.current_diff_constant = diffConstant;
    p.current_diff_value = diffValue;
    const int count = args.count();
    // The count goes before the read in each of these, so a missing flag gives false and is never
    // read.
    p.vertical_sign_inverted = count >= 7 && script_args::boolean(args, kDirectionFlag);
    p.measure_lag = count >= 8 && script_args::boolean(args, kLagMeasureFlag);
    p.arc_frame_rotated = count >= 9 && script_args::boolean(args, kCircleFrameFlag);
    p.confirm_count = 1;
    if (count >= 10) {
        const double c = script_args::number(args, kConfirmCount);
        if (std::isnan(c)) refuseCall(kArcSystemMismatch, text::kParameterMismatch);
        // The cap is compared before truncation, so a huge number never reaches the conversion: 40
        // and infinity give 6, 3.9 gives 3.
        p.confirm_count = c > kMaxConfirmCount ? kMaxConfirmCount : truncToInt32(c);
    }
    return p;
}

// The first six values of a list long enough (numbers, else the
// interpreter's argument error) go to the shared check; a shorter list, or
// anything but a list, is refused by its length before a value is read.
void writeLaserSearchPos(ScriptArgs& args, int jointCount) {
    script_args::require(args, 1, 1);
    LaserSample sample;
    if (args.type(kSearchList.position) == ScriptType::Table) {
        const std::int64_t length = script_args::table(args, kSearchList);
        // A length below zero counts as none, because converting it to an unsigned size would give
        // a huge list length.
        sample.given = length > 0 ? static_cast<std::size_t>(length) : 0;
    }
    if (sample.given >= laserSampleLength(jointCount)) {
        for (std::size_t i = 0; i < sample.values.size(); ++i)
            sample.values[i] = args.elementNumber(kSearchList.position, static_cast<std::int64_t>(i + 1));
    }
    // The shared check decides on the record; only its outcome is handled here. A refusal ends the
    // call with a script error, a dropped record does not.
    const LaserSampleWrite wrote = writeLaserSample(sample, jointCount);
    if (wrote.refused) refuseCall(kSearchMismatch, text::kParameterMismatch);
    // A full ring drops the record and the program goes on: the error list
    // says so.
    if (wrote.firstDrop) TaskRefusal::refuseCommand("write_laser_search_pos", laserRingFullReason());
}

void writeArcCurrentData(ScriptArgs& args) {
    script_args::require(args, 1, 1);
    const double current = script_args::number(args, kArcCurrentData);
    std::array<double, kLaserSampleValues> values{};
    // All six values carry the same scaled current: 150 A goes into the ring as 0.15 six times.
    values.fill(current * kArcCurrentScale);
    // The capture record's two arc-current fields; the arm cycle copies the
    // record, so each is written whole.
    InfoData& capture = DataCapture::s_datacapture;
    // The capture record gets the current in A, unscaled, narrowed to float; the ring gets the
    // scaled one.
    relaxedStore(capture.powerV1Voltage, static_cast<float>(current));
    relaxedStore(capture.powerV1Current, static_cast<float>(current));
    (void)pushLaserSample(values);
}

// ---- switches ----

int enable_laser_track(lua_State* state) { return enableTracking<EnableLaserTrackTask>(state); }
int disable_laser_track(lua_State* state) { return disableTracking<DisableLaserTrackTask>(state); }
int enable_arc_track(lua_State* state) { return enableTracking<EnableArcTrackTask>(state); }
int disable_arc_track(lua_State* state) { return disableTracking<DisableArcTrackTask>(state); }

// ---- settings ----

int set_laser_track_params(lua_State* state) { return leaveRead(state, readSetLaserTrackParams); }

int set_arc_track_params(lua_State* state) { return leaveRead(state, readSetArcTrackParams); }

int set_arc_system_params(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Reading comes before the lock, so a refused call ends without holding the mutex, and the
    // settings are replaced as a whole or not at all.
    const ArcSystemParams p = readOrRefuse(state, readSetArcSystemParams);
    std::lock_guard<std::mutex> lk(GlobalValue::s_arc_system_params_mutex);
    GlobalValue::s_arc_system_params = p;
    return 0;
}

// ---- measurements ----

int write_laser_search_pos(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    readOrRefuse(state, [](ScriptArgs& args) { writeLaserSearchPos(args, GlobalValue::s_joint_count.load()); });
    return 0;
}

int write_arc_current_data(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    readOrRefuse(state, writeArcCurrentData);
    return 0;
}

int clean_laser_pos_list(lua_State* state) { return emptyRing(state); }
int clear_arc_current_data(lua_State* state) { return emptyRing(state); }
int reset_laser_track(lua_State* state) { return resetTracking(state); }
int reset_arc_track(lua_State* state) { return resetTracking(state); }

int get_arc_track_lag_time(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Zeros are the answer while there is no tracker; the script still gets its table of two.
    double lag[2] = {0.0, 0.0};
    if (const PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
        track->getArcTrackLagTime(lag);
    lua_createtable(state, 2, 0);
    for (int k = 0; k < 2; ++k) {
        lua_pushnumber(state, lag[k]);
        lua_rawseti(state, -2, k + 1);
    }
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerSeamScript() {
    // Seam tracking.
    SysFunRegistry::add({
        {"enable_laser_track", enable_laser_track},
        {"disable_laser_track", disable_laser_track},
        {"reset_laser_track", reset_laser_track},
        {"set_laser_track_params", set_laser_track_params},
        {"write_laser_search_pos", write_laser_search_pos},
        {"clean_laser_pos_list", clean_laser_pos_list},
        {"enable_arc_track", enable_arc_track},
        {"disable_arc_track", disable_arc_track},
        {"set_arc_track_params", set_arc_track_params},
        {"write_arc_current_data", write_arc_current_data},
        {"clear_arc_current_data", clear_arc_current_data},
        {"reset_arc_track", reset_arc_track},
        {"set_arc_system_params", set_arc_system_params},
        {"get_arc_track_lag_time", get_arc_track_lag_time},
    });
}

}  // namespace rc::control
