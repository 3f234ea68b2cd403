/*
 * Answers a script's geometry questions in two ways. The calculation functions fill a task from
 * the Lua arguments, pass it to CallContract::callTask with Task::Block and push the task's result
 * fields once that call returns; the remaining ones compute in place from the status snapshot, the
 * workcell and the robot model. Scalars and names are read inside readOrRefuse, while lists of
 * poses are read straight from the Lua stack between those blocks. A task's results may be read
 * only after callTask. The in-place pose calculation shares one solver, whose frames change during
 * use, so its mutex covers the whole conversion.
 */
#include "control/channels/scriptlib/KinematicsScript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/Workcell.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/calc/ArcInfoCalTask.h"
#include "control/task/calc/CalKineTask.h"
#include "control/task/calc/KinematicsOperations.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/PathPoseCalTask.h"
#include "control/task/calc/PathWaypointCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"
#include "kdl/Solver6.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

namespace {

using compiler::CallContract;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using Pose = std::array<double, kCartesianAxes>;
namespace text = script_text;

// Scale factors between the SI units of scripts and the millimetres and degrees of the pose
// solver: multiply on the way in, divide on the way out.
constexpr double kMmPerM = v::mbl::m2mm;
constexpr double kDegPerRad = v::mbl::rad2deg;
constexpr const char* kBaseFrameName = "base";

// ---- what the functions read besides their arguments -----------------

// One refresh of the snapshot fields the functions take.
struct SnapshotValues {
    // Copied from StatusField::FlangePoseWorld; get_tcp_pose_coord passes it to poseInFrames,
    // which takes it as metres and radians.
    Pose flangeWorld{};
    // Copied from StatusField::TcpForce: the six values that get_tcp_force_tool multiplies by the
    // force Jacobian.
    Pose tcpForce{};
};

// Converts element by element because arrays of different element types do not convert into each
// other. Called with doubles it is a plain copy.
template <class Float>
Pose widened(const std::array<Float, kCartesianAxes>& v) {
    Pose p{};
    for (std::size_t i = 0; i < kCartesianAxes; ++i) p[i] = static_cast<double>(v[i]);
    return p;
}

// Both fields are copied under one hold of the data mutex, so a force is not paired with a pose
// from a later refresh. The reference into the shared block does not leave the function; callers
// get values and need no lock.
SnapshotValues snapshotValues() {
    SnapshotValues out;
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& b = StatusSnapshot::s_data_block;
    out.flangeWorld = widened(statusPose(b, StatusField::FlangePoseWorld));
    out.tcpForce = widened(statusPose(b, StatusField::TcpForce));
    return out;
}

// The clamp comes before the cast: a stored count of -1 gives 0 instead of a huge unsigned number,
// and 9 gives 7. homePosition uses the result as the upper limit of its list.
std::size_t jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    return static_cast<std::size_t>(std::clamp(n, 0, 7));
}


// Each pointer must lead to at least three doubles. The order x, y, z, rx, ry, rz is the one the
// rest of the code indexes, with rotations starting at kFirstRotationAxis.
Pose poseOf(const double* xyz, const double* rpy) { return {xyz[0], xyz[1], xyz[2], rpy[0], rpy[1], rpy[2]}; }

// The active tool or user frame of the robot model (zeros before the model
// is loaded).
enum class ActiveFrame { Tool, User };
// The model pointer is loaded once and tested, and then the record reader is tested too. An empty
// reader gives the same zeros as a missing model, so a caller cannot tell a frame that really is
// zero from one that is not available.
Pose activeFrame(ActiveFrame which) {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr) return Pose{};
    const RobotModel::CoordinateRecords::Reader record = model->coordinate.read();
    if (!record) return Pose{};
    return which == ActiveFrame::Tool ? record->tool.coordinate.getCombineBias()
                                      : record->userCoordinate().getCombineBias();
}

// Adds the closing parenthesis itself, so the prefix has to bring the opening one. Callers
// dereference the looked-up record right after their null test, which holds only because this
// function does not return.
[[noreturn]] void refuseName(int number, const char* prefix, const std::string& name) {
    refuseCall(number, prefix + name + ")", ScriptFault::Text::Untranslated);
}

// A tool by workcell name, the empty name the active tool.
Pose namedTool(const std::string& name, int number, const char* prefix) {
    // The empty name is settled before the workcell is touched, so it works with no workcell
    // loaded. For other names a missing workcell and an unknown name end in the same refusal.
    if (name.empty()) return activeFrame(ActiveFrame::Tool);
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(number, prefix, name);
    return poseOf(tcp->xyz, tcp->rpy);
}

// The tool record a path task carries by name: none for the empty name.
std::shared_ptr<WorkcellTcp> recordedTool(const std::string& name, int number) {
    // Unlike namedTool, the empty name does not fall back on the active tool. The null result
    // tells the path functions to leave use_tcp and the tool fields of their task as they were.
    if (name.empty()) return nullptr;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(number, text::kToolNotFound, name);
    return tcp;
}

// A work object (or frame) by name, the empty name the active user frame;
// "base" is where the robot's base stands now.
Pose namedWobj(const std::string& name, int number) {
    if (name.empty()) return activeFrame(ActiveFrame::User);
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(number, text::kWobjNotFound, name);
    // Tested after the lookup, so "base" must also exist as a user frame in the workcell or the
    // call is refused. Its stored values are then ignored in favour of the robot state's combined
    // base frame, or zeros while there is no robot state.
    if (name == kBaseFrameName) {
        const RobotState* state = GlobalValue::s_robot_state.load();
        return state != nullptr ? state->baseFrameCombined : Pose{};
    }
    return poseOf(user->xyz, user->rpy);
}

// ---- Lua side ----------------------------------------------------------

void pushNumbers(lua_State* state, const double* v, std::size_t n) {
    // Leaves exactly one new table on the stack, the function's result or the element pushPoseList
    // stores. With n of 0 the table is empty and v is not read.
    lua_createtable(state, static_cast<int>(n), 0);
    for (std::size_t i = 0; i < n; ++i) {
        lua_pushnumber(state, static_cast<lua_Number>(v[i]));
        // Lua counts from 1, so v[0] lands at index 1. The call pops the number, which brings the
        // table back to -2 for the next round.
        lua_rawseti(state, -2, static_cast<lua_Integer>(i) + 1);
    }
}

// ---- the kinematics task's arguments ----------------------------------

// Every refusal of cal_fkine and cal_ikine is number 1, as programs have
// always seen it, whichever argument holds the fault.
constexpr int kKineRefusal = 1;
// In these schemas the first value is the stack position that kinematicsList reads elements from,
// and the last is the number it reports in a refusal. A wrong length of wobj, at position 3, is
// thus reported under number 1.
constexpr ArgSchema kFkineJoints{1, "joints", ArgSchema::Kind::Table, "rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};
constexpr ArgSchema kFkineTool{2, "tool", ArgSchema::Kind::Table, "m, rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};
constexpr ArgSchema kFkineWobj{3, "wobj", ArgSchema::Kind::Table, "m, rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};
constexpr ArgSchema kIkinePose{1, "pose", ArgSchema::Kind::Table, "m, rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};
constexpr ArgSchema kIkineSeed{2, "q_near", ArgSchema::Kind::Table, "rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};
constexpr ArgSchema kIkineTool{3, "tool", ArgSchema::Kind::Table, "m, rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};
constexpr ArgSchema kIkineWobj{4, "wobj", ArgSchema::Kind::Table, "m, rad", ArgSchema::Range::kAny, 0, 0, kKineRefusal};

// The values of the table `arg` names for `field` of the request; a table
// whose length the request does not take is refused before its values are
// read (so at most one value per joint is ever read).
std::vector<double> kinematicsList(ScriptArgs& args, const ArgSchema& arg, KinematicsArgument field, bool inverse) {
    // The negative test has to stand first: cast to std::size_t, a length of -1 would become the
    // largest value there is. The same order keeps the reserve below within a length the request
    // accepts.
    const std::int64_t n = script_args::table(args, arg);
    if (n < 0 || !kinematicsListFits(field, inverse, static_cast<std::size_t>(n)))
        refuseCall(arg.number, text::kParameterMismatch);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(args.elementNumber(arg.position, i));
    return out;
}

// The operation's task, or its refusal as the call's.
std::shared_ptr<CalKineTask> builtOrRefused(Built<CalKineTask> built) {
    // Turns a refusal of the builder into the script call's refusal with the builder's own reason.
    // Past this line the task can be moved out, since refuseCall does not come back.
    if (!built.ok()) refuseCall(kKineRefusal, built.refusal.reason);
    return std::move(built.task);
}

// Hands the task over, waits for its end and refuses the call unless it
// finished: the result fields of a failed or refused task hold no answer.
void solve(lua_State* state, const std::shared_ptr<CalKineTask>& task) {
    // The result fields are read by the callers right after solve, so the wait must be over by
    // then. Both conditions below count: a task that has ended in a state other than
    // Task::Finished fails the call as well.
    CallContract::callTask(state, task, Task::Block);
    if (!task->isEnded() || task->getTaskState() != Task::Finished)
        failCall(state, CallFault::kKinematicsFailed);
}

// ---- lists of poses -------------------------------------------------------

// Element i of the table at pos, a table whose elements 1 to 6 are numbers;
// anything else raises the interpreter's argument error at pos.
Pose poseElement(lua_State* state, int pos, lua_Integer i) {
    // Raw access, so metamethods of the script's table do not run. The fetched element stays on
    // the stack and serves as the table for the inner reads at -1; it is popped before the return.
    if (lua_rawgeti(state, pos, i) != LUA_TTABLE)
        luaL_argerror(state, pos,
                      lua_pushfstring(state, "table expected at element %I, got %s", i, luaL_typename(state, -1)));
    Pose p{};
    for (lua_Integer k = 1; k <= kCartesianAxes; ++k) {
        // Tests the Lua type itself, so a numeric string such as "0.5" is refused although Lua
        // could convert it. Elements past the sixth are not looked at.
        if (lua_rawgeti(state, -1, k) != LUA_TNUMBER)
            luaL_argerror(state, pos,
                          lua_pushfstring(state, "number expected at element %I.%I, got %s", i, k,
                                          luaL_typename(state, -1)));
        p[static_cast<std::size_t>(k - 1)] = lua_tonumber(state, -1);
        // Needed in every round: without it the next lua_rawgeti at -1 would index the number just
        // read instead of the pose table.
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    return p;
}

// The most poses, path types or distances a path calculation takes: the
// largest path the planner takes.
constexpr lua_Integer kMostPathPoints = v::tpl::kMaxPathPoints;

// Every element of the table at pos, each a pose table, in order.
void readPoseList(lua_State* state, int pos, std::vector<Pose>& out) {
    // The length goes through checkListLength before anything is reserved or read, so a script
    // cannot ask for more memory than kMostPathPoints poses take. lua_rawlen ignores a __len
    // metamethod, in line with the raw reads of the elements.
    const lua_Integer n =
        checkListLength(state, pos, static_cast<lua_Integer>(lua_rawlen(state, pos)), kMostPathPoints);
    out.reserve(static_cast<std::size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) out.push_back(poseElement(state, pos, i));
}

// A table of 6-value tables.
void pushPoseList(lua_State* state, const std::vector<Pose>& poses) {
    // Each round pushes one inner table and lua_rawseti pops it again, so the outer table alone
    // remains. No poses give an empty table, not nil.
    lua_createtable(state, static_cast<int>(poses.size()), 0);
    for (std::size_t k = 0; k < poses.size(); ++k) {
        pushNumbers(state, poses[k].data(), poses[k].size());
        lua_rawseti(state, -2, static_cast<lua_Integer>(k) + 1);
    }
}

// A path type or mode: the number truncated toward zero; one that no int
// holds is passed on as -1, which every task refuses as a path type.
std::int32_t pathType(double v) {
    // 1.9 becomes 1, and -0.5 becomes 0, which is then a valid type. The bounds are checked on the
    // double because converting an out-of-range double to an integer is undefined.
    const double t = std::trunc(v);
    // Written as a negated "in range" so that NaN, for which both comparisons are false, also ends
    // as -1. Testing t < low || t > high instead would let NaN through to the cast.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return -1;
    return static_cast<std::int32_t>(t);
}

// ---- the shared pose solver -------------------------------------------

std::mutex g_poseSolverMutex;
// Guarded by g_poseSolverMutex. The solver refers to the chain it was built
// on, so it is built again should the model ever hand out another chain.
std::unique_ptr<v::kdl::Solver6> g_poseSolver;
// Address of the chain g_poseSolver was built on, compared to notice a change of chain. Null until
// the first build, and guarded by the same mutex as the solver.
const v::kdl::Chain* g_poseSolverChain = nullptr;

// Lengths and angles scale differently, hence two loops: x = 0.5 m becomes 500 mm, and rz = pi/2
// becomes 90 degrees. Forgetting this step would hand the solver lengths a thousand times too
// small.
v::mbl::Vector6 toMmDeg(const Pose& p) {
    v::mbl::Vector6 v;
    for (int i = 0; i < kTranslationAxes; ++i) v[i] = p[static_cast<std::size_t>(i)] * kMmPerM;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) v[i] = p[static_cast<std::size_t>(i)] * kDegPerRad;
    return v;
}

// Exact counterpart of toMmDeg, dividing by the same factors: 500 mm gives 0.5 m again and 90
// degrees gives pi/2.
Pose toSi(const v::mbl::Vector6& v) {
    Pose p{};
    for (int i = 0; i < kTranslationAxes; ++i) p[static_cast<std::size_t>(i)] = v[i] / kMmPerM;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) p[static_cast<std::size_t>(i)] = v[i] / kDegPerRad;
    return p;
}

// The flange world pose seen from `user` with `tool` on the flange; empty
// while the arm has no chain to build the solver on.
std::optional<Pose> poseInFrames(const Pose& tool, const Pose& user, const Pose& flangeWorld) {
    // Held until the return, not just for the build: the frames set below are state of the shared
    // solver, and a second caller in between would convert its pose with this call's tool and user
    // frame.
    std::lock_guard<std::mutex> lock(g_poseSolverMutex);
    const RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr || model->chain == nullptr) return std::nullopt;
    // Builds on the first call and again when the model shows another chain address. The address
    // is recorded after the construction, so if the constructor throws, the old solver and its
    // chain still belong together.
    if (!g_poseSolver || g_poseSolverChain != model->chain) {
        g_poseSolver = std::make_unique<v::kdl::Solver6>(*model->chain, v::common::kArmCycle);
        g_poseSolverChain = model->chain;
    }
    v::kdl::Solver6& s = *g_poseSolver;
    // The three frames are read before they are overwritten and put back after the conversion, so
    // the solver leaves this function with the frames it had on entry.
    const v::mbl::Vector6 savedTool = s.getToolCoordinate();
    const v::mbl::Vector6 savedUser = s.getUserCoordinate();
    const v::mbl::Vector6 savedBase = s.getBaseCoordinate();
    // Must come before the conversion, which takes no frames as arguments and works with those the
    // solver holds. A default-constructed vector stands in for the base while the conversion runs.
    s.setToolAndUserFrame(toMmDeg(tool), toMmDeg(user), v::mbl::Vector6());
    v::mbl::Vector6 pose = toMmDeg(flangeWorld);
    // Converts in place: pose goes in as the flange in the world and comes out as the tool seen
    // from the user frame, still in millimetres and degrees until toSi.
    s.flangeWorldToUserToolFrame_Euler(pose);
    s.setToolAndUserFrame(savedTool, savedUser, savedBase);
    return toSi(pose);
}

// ---- home positions -------------------------------------------------------

constexpr int kProjectHomeGeneration = 0;
// Controller types whose home position comes from the safety configuration. A type that is neither
// listed here nor kProjectHomeGeneration has no source, and homePosition returns an empty list for
// it.
constexpr int kSafetyHomeGenerations[] = {1, 2};

// Picks the source by controller type: 0 reads the project setting's initial point, 1 and 2 the
// safety configuration. A missing file system, setting or safety object does not raise an error
// but yields an empty list.
std::vector<double> homePosition() {
    const int generation = GlobalValue::s_controller_type.load();
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if (!fs) return {};
    std::vector<double> joints;
    if (generation == kProjectHomeGeneration) {
        const std::shared_ptr<ProjectSetting> setting = fs->getProjectSetting();
        if (setting) joints = setting->getInitPoint();
    } else if (std::find(std::begin(kSafetyHomeGenerations), std::end(kSafetyHomeGenerations), generation) !=
               std::end(kSafetyHomeGenerations)) {
        const std::shared_ptr<Safety5in1> safety = fs->getSafety5in1();
        if (safety) {
            const auto home = safety->getSafetyConfig().home_joint_position;
            joints.assign(home.begin(), home.end());
        }
    }
    // Only the values that exist, at most one per joint.
    if (joints.size() > jointCount()) joints.resize(jointCount());
    // The list is shortened but not padded. With six joints, seven stored values give six, while
    // four stored values stay four, so a script cannot rely on one value per joint.
    return joints;
}

}  // namespace

// The start-line test precedes all argument work, so a skipped call returns no values and cannot
// be refused for its arguments. Otherwise the lists become a request, the request a task, and the
// task's joints the answer.
int cal_ikine(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<CalKineTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        // A pass over all four arguments before any values are read: a fourth argument that is no
        // table is found before the length of the first is judged.
        for (const ArgSchema* arg : {&kIkinePose, &kIkineSeed, &kIkineTool, &kIkineWobj}) script_args::table(args, *arg);
        KinematicsArgs request;
        request.pose = kinematicsList(args, kIkinePose, kKinePose, true);
        request.joints = kinematicsList(args, kIkineSeed, kKineJoints, true);
        request.tool = kinematicsList(args, kIkineTool, kKineTool, true);
        request.wobj = kinematicsList(args, kIkineWobj, kKineWobj, true);
        return builtOrRefused(inverseKinematics(request, KinematicsRules::forScript()));
    });
    solve(state, task);
    // Pushes as many values as kinematicsJoints() says rather than the whole joint field. solve
    // has raised an error by now if the task did not finish.
    pushNumbers(state, task->joint.data(), kinematicsJoints());
    return 1;
}

// Mirrors cal_ikine with three tables and inverse given as false, which kinematicsListFits takes
// into account when it judges the lengths. The answer is the whole cartesian field.
int cal_fkine(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<CalKineTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        for (const ArgSchema* arg : {&kFkineJoints, &kFkineTool, &kFkineWobj}) script_args::table(args, *arg);
        KinematicsArgs request;
        request.joints = kinematicsList(args, kFkineJoints, kKineJoints, false);
        request.tool = kinematicsList(args, kFkineTool, kKineTool, false);
        request.wobj = kinematicsList(args, kFkineWobj, kKineWobj, false);
        return builtOrRefused(forwardKinematics(request, KinematicsRules::forScript()));
    });
    solve(state, task);
    pushNumbers(state, task->cartesian.data(), task->cartesian.size());
    return 1;
}

// Has no start-line test and creates no task. Both names are resolved first, the tool before the
// work object, and the snapshot is taken last, so the flange pose is as recent as possible when
// the solver gets it.
int get_tcp_pose_coord(lua_State* state) {
    std::optional<Pose> pose;
    readOrRefuse(state, [&](ScriptArgs& args) {
        script_args::require(args, 2, 1);
        const std::string toolName = args.checkString(1);
        const std::string wobjName = args.checkString(2);
        const Pose tool = namedTool(toolName, 1, text::kToolRecordNotFound);
        const Pose user = namedWobj(wobjName, 2);
        pose = poseInFrames(tool, user, snapshotValues().flangeWorld);
        return 0;
    });
    // Empty when the model or its chain is missing. The test must stay ahead of the dereference in
    // the next line.
    if (!pose) failCall(state, CallFault::kKinematicsFailed);
    pushNumbers(state, pose->data(), pose->size());
    return 1;
}

// Inverts the tool frame and builds the force Jacobian from the result. A tool at x = 0.1 m turned
// by rz = 90 degrees gives R^T p = (0, -0.1, 0), so the inverse is position (0, 0.1, 0) with rz =
// -90 degrees. The empty name takes the active tool.
int get_tcp_force_tool(lua_State* state) {
    Pose inverse{};
    readOrRefuse(state, [&](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        const Pose tool = namedTool(args.checkString(1), 1, text::kToolNotFound);
        // The flange as the tool sees it: rotation R^T, position -R^T p.
        const v::mbl::Matrix3 rt =
            v::mbl::Rotation::fromRPY(tool[3], tool[4], tool[5], v::mbl::XYZ_FIXED).matrix.transpose();
        // Uses the already transposed rotation. Negating p alone would be right only for a tool
        // without rotation; for z = 0.1 m and no rotation it does give (0, 0, -0.1).
        const v::mbl::Vector3 p = -(rt * v::mbl::Vector3{tool[0], tool[1], tool[2]});
        // Reads the angles back with the same XYZ_FIXED convention that fromRPY was given; another
        // convention would describe a different rotation with the same three numbers.
        v::mbl::Rotation(rt).toRPY(inverse[3], inverse[4], inverse[5], v::mbl::XYZ_FIXED);
        for (std::size_t i = 0; i < kTranslationAxes; ++i) inverse[i] = p[static_cast<int>(i)];
        return 0;
    });
    v::mbl::Vector6 pose;
    for (int i = 0; i < kCartesianAxes; ++i) pose[i] = inverse[static_cast<std::size_t>(i)];
    v::mbl::Matrix6 jacobian;
    ForceJacobian(pose, jacobian);
    // Read once the tool name has been accepted, so a refused call does not take the snapshot
    // lock.
    const Pose force = snapshotValues().tcpForce;
    v::mbl::Vector6 f;
    for (int i = 0; i < kCartesianAxes; ++i) f[i] = force[static_cast<std::size_t>(i)];
    const v::mbl::Vector6 atTool = jacobian * f;
    std::array<double, kCartesianAxes> out{};
    for (int i = 0; i < kCartesianAxes; ++i) out[static_cast<std::size_t>(i)] = atTool[i];
    pushNumbers(state, out.data(), out.size());
    return 1;
}

// The argument count decides what is read: above 8 the names, the weld rotations and the z offset,
// above 10 also the type list, the plane normals and the height flag. In the shortest form
// positions 3 and 4 are not read, so names given there have no effect.
int path_offset_cal(lua_State* state) {
    constexpr int kLeast = 8;        // up to path_rotation
    constexpr int kWithWeld = 10;    // and weld_rotation, tool_z_offset
    constexpr std::int64_t kWeldValues = 2;
    if (CallContract::skipForStartLine(state)) return 0;
    // Taken before the pose reads push and pop values, so that the later comparisons see the
    // number of arguments the script passed.
    const int count = lua_gettop(state);
    requireArgs(state, kLeast, 1);
    auto task = std::make_shared<PathOffsetCalTask>();
    readOrRefuse(state, [&](ScriptArgs& args) {
        task->path_type = pathType(args.checkNumber(1));
        args.checkTable(2);
        return 0;
    });
    readPoseList(state, 2, task->path_points);
    readOrRefuse(state, [&](ScriptArgs& args) {
        // The names are read only with the longer forms of the call.
        if (count > kLeast) {
            const std::string wobj = args.checkString(3);
            if (!wobj.empty()) {
                const std::shared_ptr<Workcell> cell = currentWorkcell();
                const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(wobj) : nullptr;
                if (!user) refuseName(3, text::kWobjNotFound, wobj);
                task->use_wobj = true;
                // The lookup used the full name; only the copy in the task is cut, to one byte
                // less than kNameSize. The frame values come from the record, so the cut does not
                // affect them.
                task->setWobjName(wobj.substr(0, PathOffsetCalTask::kNameSize - 1));
                task->wobj_bias = poseOf(user->xyz, user->rpy);
            }
            // A call with exactly nine arguments skips the tool name and leaves the tool fields
            // untouched.
            if (count != kLeast + 1) {
                const std::string tool = args.checkString(4);
                if (const std::shared_ptr<WorkcellTcp> tcp = recordedTool(tool, 4)) {
                    task->use_tcp = true;
                    task->setTcpName(tool.substr(0, PathOffsetCalTask::kNameSize - 1));
                    task->tcp_bias = poseOf(tcp->xyz, tcp->rpy);
                    // Mass first, then the three centroid coordinates.
                    task->tcp_load = {tcp->mass, tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
                }
            }
        }
        // Targets of positions 5, 6 and 7 in that order: pairs[pos - 5] sends position 6 to
        // path_retract. Two values are taken from each table and further ones are ignored.
        PathOffsetCalTask::Pair* const pairs[] = {&task->path_offset, &task->path_retract, &task->tool_rotation};
        for (int pos = 5; pos <= 7; ++pos) {
            args.checkTable(pos);
            for (std::size_t i = 0; i < 2; ++i)
                (*pairs[pos - 5])[i] = args.elementNumber(pos, static_cast<std::int64_t>(i) + 1);
        }
        task->path_rotation = args.checkNumber(8);
        if (count > kLeast) {
            // Fewer than two weld rotations leave the missing ones 0.
            const std::int64_t weld = args.checkTable(9);
            // Refusing a third value here is what bounds the index into weld_rotation in the loop
            // below.
            if (weld > kWeldValues) refuseCall(9, text::kParameterMismatch);
            for (std::int64_t i = 1; i <= weld; ++i)
                task->weld_rotation[static_cast<std::size_t>(i - 1)] = args.elementNumber(9, i);
            task->tool_z_offset = args.checkNumber(10);
        }
        if (count > kWithWeld) {
            const std::int64_t kinds = args.checkList(11, kMostPathPoints);
            // The lower limit of 0 matters because a negative count cast to std::size_t would ask
            // reserve for an enormous size. The loop below needs no such guard: it does not run
            // for a count under 1.
            task->path_type_list.reserve(static_cast<std::size_t>(std::max<std::int64_t>(kinds, 0)));
            for (std::int64_t i = 1; i <= kinds; ++i) task->path_type_list.push_back(pathType(args.elementNumber(11, i)));
            args.checkTable(12);
            for (std::size_t i = 0; i < 3; ++i)
                task->plane_normals[i] = args.elementNumber(12, static_cast<std::int64_t>(i) + 1);
            task->average_height = args.checkBoolean(13);
        }
        return 0;
    });
    CallContract::callTask(state, task, Task::Block);
    // Pushed without a look at the task's state, in contrast to cal_fkine, which raises an error
    // for an unfinished task.
    pushPoseList(state, task->path_result);
    return 1;
}

// Insists on exactly three poses for any path type; judging the type itself is left to the task.
// The length is checked before the first pose is read, so two or four poses are refused as
// argument 2.
int arc_info_cal(lua_State* state) {
    constexpr std::int64_t kArcPoints = 3;
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 2, 1);
    auto task = std::make_shared<ArcInfoCalTask>();
    readOrRefuse(state, [&](ScriptArgs& args) {
        task->path_type = pathType(args.checkNumber(1));
        if (args.checkTable(2) != kArcPoints) refuseCall(2, text::kParameterMismatch);
        return 0;
    });
    task->path_points.reserve(static_cast<std::size_t>(kArcPoints));
    for (lua_Integer i = 1; i <= kArcPoints; ++i) task->path_points.push_back(poseElement(state, 2, i));
    // The answer is the task's, computed or error-shaped; its error record
    // tells the user why.
    CallContract::callTask(state, task, Task::Block);
    pushNumbers(state, task->arc_info.data(), task->arc_info.size());
    return 1;
}

// Reads in three steps: type and number of points, then the poses, then mode and distances. A
// wrong number of points is therefore reported before a malformed pose or distance.
int path_waypoint_cal(lua_State* state) {
    constexpr int kArguments = 4;
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, kArguments, 1);
    auto task = std::make_shared<PathWaypointCalTask>();
    readOrRefuse(state, [&](ScriptArgs& args) {
        task->path_type = pathType(args.checkNumber(1));
        const std::int64_t points = args.checkTable(2);
        // Other path types pass here; the task refuses them.
        const bool line = task->path_type == PathWaypointCalTask::kLine;
        // An arc and a full circle both need three poses, a line two. An arc with two poses is
        // refused at argument 2, while an unknown type is held only to the list limit of
        // readPoseList.
        const bool arc = task->path_type == PathWaypointCalTask::kArc || task->path_type == PathWaypointCalTask::kFullCircle;
        if ((line && points != 2) || (arc && points != 3)) refuseCall(2, text::kParameterMismatch);
        return 0;
    });
    readPoseList(state, 2, task->path_points);
    readOrRefuse(state, [&](ScriptArgs& args) {
        // Shares pathType's truncation, so 1.7 becomes mode 1. The -1 for an unusable number turns
        // into 4294967295 in the unsigned field.
        task->posture_mode = static_cast<std::uint32_t>(pathType(args.checkNumber(3)));
        const std::int64_t n = args.checkList(4, kMostPathPoints);
        task->distances.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
        for (std::int64_t i = 1; i <= n; ++i) task->distances.push_back(args.elementNumber(4, i));
        return 0;
    });
    CallContract::callTask(state, task, Task::Block);
    pushPoseList(state, task->waypoints);
    return 1;
}

// The argument count is tested as "more than six", so the value of the seventh argument is not
// read; its presence makes the name at position 4 count. Without it, position 4 is neither read
// nor checked.
int path_pose_cal(lua_State* state) {
    constexpr int kArguments = 6;
    constexpr int kToolPos = 4;
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, kArguments, 1);
    auto task = std::make_shared<PathPoseCalTask>();
    readOrRefuse(state, [&](ScriptArgs& args) {
        task->path_type = pathType(args.checkNumber(1));
        args.checkTable(2);
        return 0;
    });
    readPoseList(state, 2, task->path_points);
    readOrRefuse(state, [&](ScriptArgs& args) {
        args.checkTable(3);
        // The size of the task's own array sets how many elements are read, so the two cannot
        // drift apart.
        for (std::size_t i = 0; i < task->plane_normals.size(); ++i)
            task->plane_normals[i] = args.elementNumber(3, static_cast<std::int64_t>(i) + 1);
        // The tool only describes the task; programs have always named it in
        // a seventh argument's presence only.
        if (args.count() > kArguments) {
            const std::string name = args.checkString(kToolPos);
            if (const std::shared_ptr<WorkcellTcp> tcp = recordedTool(name, kToolPos)) {
                task->use_tcp = true;
                // As in path_offset_cal, the stored name is cut to fit while the lookup above used
                // the whole name.
                task->setTcpName(name.substr(0, PathPoseCalTask::kNameSize - 1));
                task->tcp_bias = poseOf(tcp->xyz, tcp->rpy);
                task->tcp_mass = tcp->mass;
                for (std::size_t i = 0; i < 3; ++i) task->tcp_centroid[i] = tcp->centroid[i];
            }
        }
        task->work_angle = args.checkNumber(5);
        task->travel_angle = args.checkNumber(6);
        return 0;
    });
    CallContract::callTask(state, task, Task::Block);
    pushPoseList(state, task->result_poses);
    return 1;
}

// The main-state test follows the start-line test, so a skipped call does not raise the error from
// another state, and precedes the argument checks, so a call from a script thread gets that error
// whatever its arguments are.
int reach_check(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (!compiler::GlobalC::getHelp(state)->isMainState(state))
        failCall(state, CallFault::kMoveMustInMain);
    auto task = std::make_shared<ReachabilityCheckTask>();
    readOrRefuse(state, [&](ScriptArgs& args) {
        // Order of positions 1 to 4. The reference joints share the six-value type of the frames,
        // so a table with seven joint values is refused just like a frame of the wrong length.
        Pose* const frames[] = {&task->base, &task->tool, &task->wobj, &task->ref_joint_pos};
        for (int pos = 1; pos <= 4; ++pos) {
            if (args.checkTable(pos) != kCartesianAxes)
                refuseCall(pos, text::kParameterMismatch);
            Pose& out = *frames[pos - 1];
            for (std::size_t i = 0; i < kCartesianAxes; ++i)
                out[i] = args.elementNumber(pos, static_cast<std::int64_t>(i) + 1);
        }
        // Confirms that position 5 is a table before readPoseList takes its raw length and reads
        // it directly from the stack.
        args.checkTable(5);
        return 0;
    });
    readPoseList(state, 5, task->check_point);
    CallContract::callTask(state, task, Task::Block);
    // A plain list, so the script reads the answers by position. Index and kind are pushed as Lua
    // floats, not integers, while the first entry is a real boolean.
    lua_createtable(state, 3, 0);
    lua_pushboolean(state, task->reachability ? 1 : 0);
    lua_rawseti(state, -2, 1);
    lua_pushnumber(state, static_cast<lua_Number>(task->index));
    lua_rawseti(state, -2, 2);
    lua_pushnumber(state, static_cast<lua_Number>(task->singularity_type));
    lua_rawseti(state, -2, 3);
    return 1;
}

// Checks no arguments and has no start-line test. If no home position is available the script
// receives an empty table rather than nil or an error.
int get_home_position(lua_State* state) {
    const std::vector<double> joints = homePosition();
    pushNumbers(state, joints.data(), joints.size());
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerKinematicsScript() {
    // Kinematics and path calculation.
    SysFunRegistry::add({
        {"get_tcp_pose_coord", get_tcp_pose_coord},
        {"get_tcp_force_tool", get_tcp_force_tool},
        {"cal_ikine", cal_ikine},
        {"cal_fkine", cal_fkine},
        {"path_offset_cal", path_offset_cal},
        {"arc_info_cal", arc_info_cal},
        {"path_waypoint_cal", path_waypoint_cal},
        {"path_pose_cal", path_pose_cal},
        {"get_home_position", get_home_position},
        {"reach_check", reach_check},
    });
}

}  // namespace rc::control
