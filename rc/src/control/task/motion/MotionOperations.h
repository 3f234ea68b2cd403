#pragma once
// The moves as operations every channel calls: the joint moves to a joint
// target or a pose, the linear move, the arc and the full circle, the
// spline, the moves by an offset in the tool or a work object, the servo
// set-points, the speed moves, the jogs and the spiral. For each kind one function checks the
// values and writes them into the task's record; the operations make the
// task around it. The RPC service, the script functions, SRCI and the
// websocket's move requests (MoveRequest.h) decode their own wire form into
// these values, call the same operation and answer its refusal in their own
// form (RPC: 8 with the "Task refused" record naming the method; a script:
// its argument error, numbered by position; SRCI: the move's command state,
// an error in its turn; the websocket: its parse error).
//
// Where the channels are given different rules for the same move, the
// difference is a named member of the kind's rules (MoveRules, ServoRules,
// SpeedMoveRules; each member says which channel holds which rule);
// everything else is checked alike. The bounds are MoveLimits (MoveChecks.h).
//
// Threading: any thread; the functions hold no state and take no lock; the
// work-cell lookups are the caller's (CellNames).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/task/OperationResult.h"
#include "control/task/motion/MoveData.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/motion/ServoMoveTask.h"
#include "tpl/path/PathInputParams.h"

namespace rc::control {

struct WorkcellTcp;
struct WorkcellUser;

// The tools and work objects of the cell, by name (empty pointer: none).
struct CellNames {
    std::function<std::shared_ptr<WorkcellTcp>(const std::string&)> tool;
    std::function<std::shared_ptr<WorkcellUser>(const std::string&)> wobj;
};

// The current project's work cell (FileSystem::getWorkcell), looked up at
// each call.
CellNames currentCellNames();

// The kinds of planned move: the bounds and units of their speed fields.
enum class PlannedMoveKind {
    kPercentJoint,       // movej: joint target, v and a in percent of the joint limits
    kAbsoluteJoint,      // movej2: joint target, v rad/s, a rad/s^2
    kPercentJointPose,   // movej_pose: pose target reached by a joint move, percent
    kAbsoluteJointPose,  // movej_pose2: pose target reached by a joint move, rad/s
    kLinear,             // movel: pose target, v m/s, a m/s^2
    kArc,                // movec, move_circle: via and target pose, m/s
    kSpline,             // spline: the way points, m/s
};

// One planned move's values in the controller's units, as the channel
// decoded them. `argument` of a refusal names the field at fault by the
// number in the first column (MoveArgument).
//
// | # | field      | unit                                   | rule                                         |
// |---|------------|----------------------------------------|----------------------------------------------|
// | 1 | target     | rad (joints) / m, rad (pose)            | joint moves: MoveRules::targetJoints values  |
// |   |            |                                        | (see fewestTargetJoints, jointsWithinTurn,   |
// |   |            |                                        | jointTargetReach);                           |
// |   |            |                                        | poses: six finite                            |
// | 2 | v          | percent, rad/s or m/s (the kind's)     | inside the kind's speed interval             |
// | 3 | a          | percent, rad/s^2 or m/s^2              | inside the kind's acceleration interval      |
// | 4 | r          | the kind's blend unit                  | finite, at least 0                           |
// | 5 | qNear      | rad                                    | used only with MoveRules::jointCount values  |
// | 6 | tool       | work-cell tool name; empty: active     | must be in the cell, at most 31 characters   |
// | 7 | wobj       | work-cell user/frame name; empty: none | must be in the cell, at most 31 characters   |
// | 8 | op         | the move's triggers                    | see MoveRules::refuseKindTwoTriggers         |
// | 9 | definedAcc | the robot's configured acceleration    |                                              |
// |10 | via        | m, rad (arcs: the pose passed through) | six finite values                            |
// |   | mode       | arc mode; its low byte is kept         |                                              |
// |   | arcRad     | rad, the arc's angle (0: to the target)|                                              |
// |   | circle     | the full circle instead of the arc     |                                              |
// |11 | points     | m, rad: the spline's way points         | at most kMaxSplinePoints, each six finite    |
// |   | pointOps   | the way points' own triggers, one each  |                                              |
struct PlannedMoveArgs {
    std::vector<double> target;
    double v = 0.0;
    double a = 0.0;
    double r = 0.0;
    std::vector<double> qNear;
    std::string tool;
    std::string wobj;
    Op op;
    bool definedAcc = false;
    std::vector<double> via;
    std::int64_t mode = 0;
    double arcRad = 0.0;
    bool circle = false;
    std::vector<MovePose> points;
    std::vector<Op> pointOps;
};

// Way points a spline may hold: the planner's path table less its start
// column (a longer list would only fail later, in the motion controller).
inline constexpr std::size_t kMaxSplinePoints = static_cast<std::size_t>(v::tpl::kMaxPathPoints) - 1;

enum MoveArgument : int {
    kMoveTarget = 1,
    kMoveSpeed = 2,
    kMoveAcc = 3,
    kMoveRadius = 4,
    kMoveQNear = 5,
    kMoveTool = 6,
    kMoveWobj = 7,
    kMoveTriggers = 8,
    kMoveDefinedAcc = 9,
    kMoveVia = 10,
    kMovePoints = 11,
};

// The names a channel's peers know a planned move's values by. A channel
// that hands its table in the rules (MoveRules::names) is answered a reason
// naming the value at fault, the value and the rule it breaks ("v 120 is
// outside 0 (excluded) to 100 %", "p value 4 is not finite"); one that
// hands none (the script functions and SRCI, whose argument number or
// command state says which) the bare "Parameter mismatch". Each channel
// fills its table where it maps its arguments into PlannedMoveArgs.
struct PlannedMoveNames {
    const char* target = "target";
    const char* v = "v";
    const char* a = "a";
    const char* r = "r";
    const char* via = "via";
    const char* points = "points";
};

// The rules of the channel that calls. The defaults are the RPC service's;
// ForScript gives the script functions'.
struct MoveRules {
    // Joint values a joint target holds (the service: the robot's joint
    // count; a script and SRCI: six; the websocket: up to the record's seven).
    std::size_t targetJoints = 6;
    // The websocket: a joint target may hold fewer values than targetJoints,
    // down to the robot's joint count (a six-joint arm's seventh value is
    // none it moves: the record keeps its own); a target that leaves out a
    // joint the arm has names no place to move to. 0: exactly targetJoints.
    std::size_t fewestTargetJoints = 0;
    // Values a q_near must hold to be used; any other length leaves it unused
    // (the websocket: the record's seven, as the joint target).
    std::size_t jointCount = 6;
    // Scripts: the speed is checked as given, then multiplied by the script
    // speed ratio. The service: 1.
    double speedRatio = 1.0;
    // Scripts accept a percent speed from 0.01 to 100; the service any
    // speed above 0 up to 100.
    bool percentSpeedFromHundredth = false;
    // The service checks the acceleration even when the configured one is
    // used; a script only when it is not.
    bool accCheckedWhenDefined = true;
    // The service checks movej's percent acceleration; a script leaves it to
    // the task's own check at submission.
    bool percentJointAccChecked = true;
    // Scripts: a percent move to a pose with the configured acceleration
    // stores 100 as its acceleration; the service stores `a` as given.
    bool definedAccTakesFullPercent = false;
    // Each joint of a joint target within +-2 pi; the service's joint move
    // with external-axis schemes leaves the range to the planner, the
    // websocket to the task's own check (the arm's joint range).
    bool jointsWithinTurn = true;
    // Scripts: the rotations of a joint move to a pose lie within +-2 pi.
    bool rotationsWithinTurn = false;
    // Scripts: start and finish triggers of kind 2 are refused on the joint
    // moves (see jointSpeedCeiling's forms for the exception).
    bool refuseKindTwoTriggers = false;
    // The service: closed bounds given in degrees reach the client as
    // radians it computed in its own order of operations, so a closed bound
    // admits a relative slack of a few ulps (500 * (pi / 180) and
    // 500 * pi / 180 both pass). Scripts compare exactly.
    bool closedBoundSlack = true;
    // A lower ceiling of the absolute joint speed for a form of the move
    // (the script joint moves with external-axis schemes); 0 keeps 500 deg/s.
    double jointSpeedCeiling = 0.0;
    // Where tool and work-object names are looked up.
    CellNames cell;
    // SRCI: each joint of a joint target lies strictly inside this many rad
    // (the reach its robot side admits); 0 keeps jointsWithinTurn's rule.
    double jointTargetReach = 0.0;
    // SRCI and the websocket leave the speed, the acceleration and the blend
    // radius to the task's own check at submission: its raised record is
    // the error text the PLC reads for the move, and the page's "Task
    // Parameter mismatch". Here they are only copied.
    bool ratesAndRadiusChecked = true;
    // The websocket: a tool or work object the request gives under an empty
    // name is looked up too (the request's own values) and used when found;
    // elsewhere an empty name keeps the active one.
    bool emptyNamesLookedUp = false;
    // The channel's names of the values; none: the bare parameter error.
    std::optional<PlannedMoveNames> names;

    static MoveRules forService();
    static MoveRules forScript(double speedRatio, int jointCount, CellNames cell);
    // The websocket's move requests (MoveRequest.h): `cell` gives the tools
    // and work objects the request names.
    static MoveRules forWebsocket(CellNames cell);
};

// Checks `args` against the kind's bounds and the channel's rules, in the
// order target (or way points), speed, radius, tool, work object, acceleration, triggers
// (the via pose with the target), and writes the planned-move fields into
// `data` (target, via, vel, acc, rad, defined_acc, op, q_near, tool, work
// object, mode, arc_rad, circle, the way points and their triggers); the
// record's other fields stay as they
// are. A refusal names the field (MoveArgument) and the reason: for a value
// outside its rule "Parameter mismatch", or the value and its rule under
// the channel's names (PlannedMoveNames), "Can not find tcp(NAME)" /
// "Can not find wobj(NAME)" for a name the cell lacks. `data` is not to be
// used after a refusal.
OperationRefusal fillPlannedMove(PlannedMoveKind kind, const PlannedMoveArgs& args, const MoveRules& rules,
                                 MoveData& data);

// The cell's tool (work object) of that name into `out`; an empty name
// clears `used` and is no error. Refusals as fillPlannedMove's, `argument`
// as given; a name the task's field cannot hold is refused with its length
// and the field's bound ("tool name of 40 bytes is longer than the 31 the
// task holds").
OperationRefusal toolByName(const CellNames& cell, const std::string& name, int argument, Tool& out, bool& used);
OperationRefusal wobjByName(const CellNames& cell, const std::string& name, int argument, Wobj& out, bool& used);
// A cell entry's offsets (and the tool's load) into a move's record; the
// name is the caller's.
void toolValuesOf(const WorkcellTcp& tcp, Tool& out);
void wobjValuesOf(const WorkcellUser& user, Wobj& out);

// The operations: a new task of the move's class filled by fillPlannedMove.
Built<MovejTask> movej(const PlannedMoveArgs& args, const MoveRules& rules);
Built<Movej2Task> movej2(const PlannedMoveArgs& args, const MoveRules& rules);
Built<MovejPoseTask> movejPose(const PlannedMoveArgs& args, const MoveRules& rules);
Built<MovejPose2Task> movejPose2(const PlannedMoveArgs& args, const MoveRules& rules);
Built<MovelTask> movel(const PlannedMoveArgs& args, const MoveRules& rules);
// movec (args.circle false) and move_circle (true).
Built<MoveArcTask> moveArc(const PlannedMoveArgs& args, const MoveRules& rules);
// spline: `points` and one trigger record per point in `pointOps`.
Built<MoveSPLineTask> spline(const PlannedMoveArgs& args, const MoveRules& rules);

// The moves by an offset: tcp_move (in the tool frame, tool only) and
// wobj_move (in a work object, work object only) take the offset as
// `target`; their two-pose forms take p1 as `via` and p2 as `target` (both
// six finite values) and move by the offset that carries p1 to p2
// (RelativeMoveBias.h). Otherwise a linear move's rules, without q_near.
enum class RelativeFrame { kTool, kWorkObject };
OperationRefusal fillRelativeMove(RelativeFrame frame, bool twoPoses, const PlannedMoveArgs& args,
                                  const MoveRules& rules, MoveData& data);
Built<MoveTcpTask> tcpMove(const PlannedMoveArgs& args, const MoveRules& rules);
Built<MoveWobjTask> wobjMove(const PlannedMoveArgs& args, const MoveRules& rules);
Built<MoveTcpTask> tcpMove2p(const PlannedMoveArgs& args, const MoveRules& rules);
Built<MoveWobjTask> wobjMove2p(const PlannedMoveArgs& args, const MoveRules& rules);

// ---- External-axis schemes ----

// The schemes a move drives beside the arm (or alone), as three parallel
// lists: entry i of each belongs to the same scheme.
struct SchemeArgs {
    std::vector<std::string> names;
    std::vector<std::vector<double>> targets;  // the scheme's axes 1 to 3: m or rad by axis kind
    std::vector<double> speeds;                // m/s or rad/s
};

// The names a channel's peers know the scheme lists by; as
// PlannedMoveNames, a channel without a table is answered "Parameter
// mismatch". The defaults are the RPC interface's (move_eaxis calls the
// speeds v).
struct SchemeNames {
    const char* names = "scheme_name";
    const char* targets = "epose";
    const char* speeds = "eaxis_v";
};

// Where the service, the script functions and the websocket are given
// different rules for the same scheme lists; the defaults are the service's.
struct SchemeRules {
    // The service refuses a move that names no scheme; a script's list form
    // may name none.
    bool schemeRequired = true;
    // Scripts take a speed of 0 as the axis's own speed; the service's
    // slowest is kMinSchemeSpeed.
    bool zeroSpeedIsAxisOwn = false;
    // Whether the project's scheme document holds a scheme of that name (the
    // live schemes are not asked: the motion controller refuses a scheme
    // that is not live when it plans).
    std::function<bool(const std::string&)> configured;
    // The script's fixed move compares no name with the scheme document and
    // takes any name, the empty one too (the motion controller refuses a
    // scheme that is not live when it plans); every other form names
    // configured schemes.
    bool namesCompared = true;
    // The script's fixed move holds its speeds to no range (the motion
    // controller takes the axis's own speed for one below 0.0001); every
    // other form to the floor above. All forms refuse a speed or target
    // that is not finite.
    bool speedsBounded = true;
    // The websocket's rows hold up to six values each, first value first,
    // those it leaves out 0, and all six are carried (the planner reads the
    // first three); every other form gives exactly the three axes' values.
    bool rowsUpToSixValues = false;

    std::optional<SchemeNames> names;

    static constexpr double kMinSchemeSpeed = 0.00001;  // m/s or rad/s

    static SchemeRules forService();
    static SchemeRules forScript(std::function<bool(const std::string&)> configured);
    static SchemeRules forScriptFixedMove();
    // The websocket's move requests (MoveRequest.h): any list, the empty one
    // too, no name compared with the scheme document and no speed range, as
    // the script's fixed move (the motion controller refuses a scheme that
    // is not live when it plans, and takes the axis's own speed for one
    // below 0.0001); rows of up to six values.
    static SchemeRules forWebsocket();
};

// The current project's scheme document, looked up at each call.
std::function<bool(const std::string&)> configuredSchemes();

// Checks the lists (at most MoveData::kMaxSchemes schemes, as many targets
// and speeds as names, every name configured, every target exactly three
// finite values (see rowsUpToSixValues), every speed finite and inside the
// rules' range) and writes them into `data` (eaxis_scheme_name, eaxis_pos
// with the values a target leaves out at 0, eaxis_vel). A refusal's
// argument is 0 (the lists as a whole), its reason "Parameter mismatch" or
// under the channel's names the entry and its rule ("epose row 2 value 3 is
// not finite"); `data` is not to be used after it. The lists move into `data`: a
// caller that hands them over (std::move) has them copied nowhere.
OperationRefusal fillSchemes(SchemeArgs args, const SchemeRules& rules, MoveData& data);

// One external axis jogged by name (move_jog_eaxis): `direction` 1 moves it
// positive, any other value negative; `vel` finite and at least 0 (m/s or
// rad/s). Refusals name 1 the axis or 3 the speed ("Parameter mismatch",
// or under the channel's names the value and its rule: "vel -1 is below 0").
struct EAxisJogArgs {
    std::string name;
    std::int32_t direction = 1;
    double vel = 0.0;
};
enum EAxisJogArgument : int { kEAxisJogName = 1, kEAxisJogSpeed = 3 };

// The names a channel's peers know an external-axis jog's values by; as
// PlannedMoveNames, a channel without a table is answered "Parameter
// mismatch".
struct EAxisJogNames {
    const char* name = "name";
    const char* vel = "vel";
};

struct EAxisJogRules {
    // Scripts refuse an axis the external-axis configuration lacks; the
    // service refuses only an empty name and leaves the rest to the motion
    // controller (empty: not asked).
    std::function<bool(const std::string&)> axisConfigured;
    std::optional<EAxisJogNames> names;

    static EAxisJogRules forService();
    static EAxisJogRules forScript(std::function<bool(const std::string&)> axisConfigured);
};

// The jog task (not linked to a scheme); its block mode is the caller's.
Built<MoveJogEAxisTask> jogEAxis(const EAxisJogArgs& args, const EAxisJogRules& rules);

// ---- Servo set-points ----

// One servo set-point's values, as the channel decoded them; `argument` of
// a refusal names the field by the number in the first column.
//
// | # | field  | unit                                        | rule                                       |
// |---|--------|---------------------------------------------|--------------------------------------------|
// | 1 | target | rad (servoj) / m, rad (the pose kinds)       | six or seven finite values; see ServoRules |
// | 2 | v      | rad/s (servoj, servoj_pose) / m/s            | the kind's speed interval                  |
// | 3 | a      | rad/s^2 / m/s^2                              | see ServoRules::accChecked                 |
// | 4 | qNear  | rad                                          | used only with one finite value per joint  |
// | 5 | tool   | work-cell tool name; empty: the active tool  | as the planned moves' tool                 |
// | 6 | wobj   | work-cell user/frame name; empty: none       | as the planned moves' work object          |
// | 7 | kp     | the follower's gains, unconverted           | kp, kd above 0; see ServoRules::gainsFinite |
// | 8 | kd     |                                              |                                            |
// | 9 | kff    |                                              |                                            |
// |10 | smooth |                                              |                                            |
struct ServoArgs {
    std::vector<double> target;
    double v = 0.0;
    double a = 0.0;
    std::vector<double> qNear;
    std::string tool;
    std::string wobj;
    double kp = 200.0;
    double kd = 25.0;
    double kff = 1.0;
    double smooth = 100.0;
};

enum ServoArgument : int {
    kServoTarget = 1,
    kServoSpeed = 2,
    kServoAcc = 3,
    kServoQNear = 4,
    kServoTool = 5,
    kServoWobj = 6,
    // The gains in the order a channel gives them.
    kServoKp = 7,
    kServoKd = 8,
    kServoKff = 9,
    kServoSmooth = 10,
};

// The names a channel's peers know the servo values by, which a refusal's
// reason gives; the defaults are the task's own. Each channel fills its
// table where it maps its arguments into ServoArgs.
struct ServoNames {
    const char* target = "target";
    const char* kp = "kp";
    const char* kd = "kd";
    const char* kff = "kff";
    const char* smooth = "smooth";
};

// Where the service and the script functions are given different rules for
// the same servo set-point; the defaults are the service's.
struct ServoRules {
    // Values a q_near must hold to be used.
    std::size_t jointCount = 6;
    // Scripts: the speed is checked as given, then multiplied by the ratio.
    double speedRatio = 1.0;
    // The joint kinds' speed ceiling: the service's 225 deg/s, the script
    // functions' 500 deg/s.
    double jointSpeedCeiling = 3.9269908169872414;
    // The service checks the acceleration's floor; scripts leave it as given.
    bool accChecked = true;
    // The service's servoj_pose holds each of the first six values within
    // +-2 pi; the script functions' only the rotations.
    bool poseAllValuesInTurn = true;
    // The script functions' servoj holds each joint within +-2 pi; the
    // service leaves the joint target's range to the follower.
    bool jointTargetInTurn = false;
    // The service refuses gains that are not finite; scripts pass them on
    // (the follower clamps kff and smooth).
    bool gainsFinite = true;
    // The service: closed bounds admit a relative slack of a few ulps, as the
    // planned moves' (MoveRules::closedBoundSlack). Scripts compare exactly.
    bool closedBoundSlack = true;
    CellNames cell;
    ServoNames names;

    static ServoRules forService();
    static ServoRules forScript(double speedRatio, int jointCount, CellNames cell);
};

// A servo task of `type` (ServoMoveTask::kServoJ .. kServoTcp) from
// checked values: the target and its range, speed, acceleration in that
// order, then q_near (the pose kinds), tool (all but servoj), work
// object (servoj_pose, servol). A refusal's reason names the value at
// fault by `rules.names` and the rule it breaks ("v 4 is outside
// 0.000174533..3.92699 rad/s", "kff is not finite"), an unknown name as the planned moves'
// ("Can not find tcp(NAME)"); every channel passes it on as it is.
// fillServo writes them into `task` (type, pos, vel, acc, gains, q_near,
// tool, work object; its other fields stay); `task` is not to be used after
// a refusal.
OperationRefusal fillServo(std::int32_t type, const ServoArgs& args, const ServoRules& rules, ServoMoveTask& task);
Built<ServoMoveTask> servo(std::int32_t type, const ServoArgs& args, const ServoRules& rules);

// ---- Speed moves ----

// The rules of a speed move (speedj: joint speeds in rad/s, one per joint;
// speedl: x, y, z in m/s and rx, ry, rz in rad/s), the service's by default.
// The names a channel's peers know a speed move's values by; as
// PlannedMoveNames, a channel without a table is answered "Parameter
// mismatch".
struct SpeedMoveNames {
    const char* speeds = "speeds";
    const char* a = "a";
};

struct SpeedMoveRules {
    // Speeds a speedj holds: the robot's joint count (speedl: always six).
    std::size_t jointCount = 6;
    // Scripts: every speed multiplied by the script speed ratio.
    double speedRatio = 1.0;
    // The service holds the acceleration within 0.00001..50 (rad/s^2, or
    // m/s^2 and rad/s^2); scripts pass it and the duration on unchecked.
    bool accChecked = true;
    std::optional<SpeedMoveNames> names;

    static SpeedMoveRules forService();
    static SpeedMoveRules forScript(double speedRatio, int jointCount);
};

// Fields of a refusal: 1 the speeds (their count, a value not finite), 2
// the acceleration.
enum SpeedMoveArgument : int { kSpeedValues = 1, kSpeedAcc = 2 };

// A speed move of `type` (MoveSpeedTask::kJointSpeed or kCartesianSpeed):
// the speeds, the acceleration and the duration (ms) into `task`; `task` is
// not to be used after a refusal ("Parameter mismatch", or under the
// channel's names the value and its rule: "joints_list value 2 is not
// finite", "a 60 is outside 1e-05..50 rad/s^2").
OperationRefusal fillSpeedMove(std::int32_t type, const std::vector<double>& speeds, double acc, double timeMs,
                               const SpeedMoveRules& rules, MoveSpeedTask& task);
Built<MoveSpeedTask> speedMove(std::int32_t type, const std::vector<double>& speeds, double acc, double timeMs,
                               const SpeedMoveRules& rules);

// ---- Real-time stream ----

// Fields of a stream start's refusal.
enum RealtimeStreamArgument : int { kStreamMode = 1, kStreamBandwidth = 2 };

// A stream move (start_realtime_mode): a mode the streaming controller has a
// command for (RealtimeControlTask::StreamMode), the set-point filters'
// bandwidth in Hz within RealtimeControlParam's bounds, and the loss time in
// s as given (0 or less switches the check off). A mode without a command
// would start a move that follows nothing; a bandwidth outside the bounds
// would filter nothing or turn the set-points into NaN. Each is refused with
// its reason.
Built<RealtimeControlTask> realtimeStream(std::int32_t mode, double bandwidth, double lostTime);

// ---- Jogs ----

// One jog's values in the controller's form, as the channel decoded them.
struct JogArgs {
    std::int32_t type = MoveJogTask::kJointJog;  // 1 Cartesian, 2 joint (the motion controller refuses others)
    std::int32_t direction = 1;                  // 1 positive, any other value negative
    std::int32_t axis = 0;                       // joint index, or x, y, z, rx, ry, rz
    double speed = 0.0;                          // percent of the jog speed
    std::int32_t coordinate = 0;                 // 0 world, 1 base, 2 tool, 3 work object
    bool useStep = false;
    double stepJoint = 0.0;  // rad
    double stepCart = 0.0;   // m
};

// Fields of a jog's refusal.
enum JogArgument : int { kJogType = 1, kJogAxis = 2, kJogSpeed = 3, kJogCoordinate = 4, kJogSteps = 5 };

// The names a channel's peers know a jog's values by; as PlannedMoveNames,
// a channel without a table (the script functions, SRCI) is answered
// "Parameter mismatch". The defaults are the task's own.
struct JogNames {
    const char* type = "jog_type";
    const char* axis = "axis_num";
    const char* speed = "vel";
    const char* coordinate = "jog_coordinate";
    const char* stepJoint = "step_jointValue";
    const char* stepCart = "step_cartvalue";
};

// Where the service and the script functions are given different rules for
// the same jog; the defaults are the service's.
struct JogRules {
    // The service: a speed above 0 up to 100 %; scripts from 1 % to 100 %.
    bool speedFromOnePercent = false;
    // The service holds the type within 1..3 and the reference frame within
    // 0..3, and the steps finite; scripts pass them on.
    bool typeAndFrameChecked = true;
    bool stepsFinite = true;
    // Scripts: the axis lies below the jogged axes the arm has (its joint
    // count, at most six); the service passes it on.
    bool axisChecked = false;
    std::size_t axisCount = 0;
    // SRCI jogs at speed 0 (the jog speed override sets the pace); every
    // other channel holds the speed to its interval.
    bool speedChecked = true;
    std::optional<JogNames> names;

    static JogRules forService();
    static JogRules forScript(int jointCount);
};

// The jog's values into `task` in the order type, axis, speed, frame,
// steps; the refusal names the field at fault, its reason is "Parameter
// mismatch" or under the channel's names the value and its rule ("vel 120
// is outside 0 (excluded) to 100 %"). `task` is not to be used after a
// refusal.
OperationRefusal fillJog(const JogArgs& args, const JogRules& rules, MoveJogTask& task);
Built<MoveJogTask> jog(const JogArgs& args, const JogRules& rules);

// ---- Timed joint spline ----

// A timed joint spline (sjoint) from the points and triggers the channel
// decoded. The whole path takes its first point's speed and acceleration,
// so a spline without a point has neither and nothing to move to: refused
// on every channel ("Parameter mismatch", argument kSJointPoints). The
// longest list is the channel's own bound (a script's: the points the
// motion controller records); the numbers meet the task's own check at
// submission.
enum SJointArgument : int { kSJointPoints = 1 };
Built<MoveSJointTask> sjoint(const MoveSJointTask::DataType& data);

// ---- Spiral move ----

// One spiral move's values, as the channel decoded them; `argument` of a
// refusal names the field by the number in the first column (the call's
// argument position on both channels; a script answers some of them under
// its own numbers).
//
// | # | field      | unit                                  | rule                                          |
// |---|------------|---------------------------------------|-----------------------------------------------|
// | 1 | centre     | m, rad: the spiral's centre pose       | see SpiralRules::centreValues, posesFinite    |
// | 2 | target     | m, rad: the pose a target mode ends at | at most six values; see SpiralRules           |
// |   | rev        | revolutions                           | the task's own check                          |
// |   | length     | m, along the centre's z axis          | the task's own check                          |
// |   | radius     | m, the target radius                  | the task's own check                          |
// | 6 | mode       | 0: radius and rise; else a target mode | see SpiralRules::everyNonZeroModeTargets; a   |
// |   |            |                                       | mode that is not the target mode is kept as 0 |
// | 7 | v          | m/s                                   | 0.00001 to 5                                  |
// | 8 | a          | m/s^2                                 | from 0.00001; see accCheckedWhenDefined       |
// | 9 | qNear      | rad                                   | see SpiralRules::qNearWithTarget              |
// |10 | tool       | work-cell tool name; empty: active    | as the planned moves' tool                    |
// |11 | wobj       | work-cell user/frame name; empty: none | as the planned moves' work object             |
// |   | op         | the move's triggers (kind 2 accepted)  |                                               |
// |   | definedAcc | the robot's configured acceleration    |                                               |
struct SpiralArgs {
    std::vector<double> centre;
    std::vector<double> target;
    double rev = 0.0;
    double length = 0.0;
    double radius = 0.0;
    std::int32_t mode = 0;
    double v = 0.0;
    double a = 0.0;
    std::vector<double> qNear;
    std::string tool;
    std::string wobj;
    Op op;
    bool definedAcc = false;
};

enum SpiralArgument : int {
    kSpiralCentre = 1,
    kSpiralTarget = 2,
    kSpiralMode = 6,
    kSpiralSpeed = 7,
    kSpiralAcc = 8,
    kSpiralQNear = 9,
    kSpiralTool = 10,
    kSpiralWobj = 11,
};

// The names a channel's peers know a spiral's values by; as
// PlannedMoveNames, a channel without a table is answered "Parameter
// mismatch". The defaults are the task's own.
struct SpiralNames {
    const char* centre = "center_pose";
    const char* target = "target_pose";
    const char* mode = "mode";
    const char* v = "vel";
    const char* a = "acc";
    const char* qNear = "q_near";
};

// Where the service and the script functions are given different rules for
// the same spiral; the defaults are the service's.
struct SpiralRules {
    // Values the centre holds: the service's six; a script's the joint count.
    std::size_t centreValues = 6;
    // The service refuses a centre or target value that is not finite; a
    // script leaves them to the task's own check at submission.
    bool posesFinite = true;
    // The service's target mode is mode 1 alone (the target is read, and
    // needs six values, only then); scripts hold every mode but 0 to a
    // target of at least `jointCount` values.
    bool everyNonZeroModeTargets = false;
    // Scripts store the target (at most six values, else refused) whatever
    // the mode; the service only in its target mode.
    bool targetKeptInEveryMode = false;
    // The service uses q_near exactly in its target mode and copies up to six
    // values whatever the mode (more are refused); scripts use it, and copy
    // it, only when it holds `jointCount` values.
    bool qNearWithTarget = true;
    std::size_t jointCount = 6;
    // The service checks the acceleration even when the configured one is
    // used; a script only when it is not.
    bool accCheckedWhenDefined = true;
    // The service: closed bounds admit a relative slack of a few ulps, as the
    // planned moves' (MoveRules::closedBoundSlack). Scripts compare exactly.
    bool closedBoundSlack = true;
    CellNames cell;
    std::optional<SpiralNames> names;

    static SpiralRules forService();
    static SpiralRules forScript(int jointCount, CellNames cell);
};

// The spiral's values into `task` in the order centre, target and mode,
// speed, q_near, tool, work object, acceleration; refusals as the planned
// moves' ("Parameter mismatch" or under the channel's names the value and
// its rule, "Can not find tcp(NAME)", "Can not find wobj(NAME)"). The speed is stored as given (no script speed ratio).
// `task` is not to be used after a refusal.
OperationRefusal fillSpiral(const SpiralArgs& args, const SpiralRules& rules, MoveSpiralTask& task);
Built<MoveSpiralTask> spiral(const SpiralArgs& args, const SpiralRules& rules);

}  // namespace rc::control
