/*
 * Solves one forward or inverse kinematics request on a solver the task holds for itself. Either
 * fromString or the submitter fills the fields, checkValid screens the numbers and tries to build
 * the solver ahead of time, and run lets the code from solve decide between Finished and fail.
 * Inside solve the work object, base and tool are settled first, because the solver's frame
 * conversions depend on them; only then does it branch on the type. Answers overwrite the
 * request's own joint or cartesian, which toString writes back.
 */
#include "control/task/calc/CalKineTask.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/Workcell.h"
#include "control/model/DataBlock.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "tpl/path/LineNew.h"
#include "tpl/path/PathInputParams.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control {

using MFrame = v::mbl::Frame;

namespace {

using v::mbl::arrayOf;
using v::mbl::frameOf;
using v::mbl::poseOf;
using v::mbl::product;
using v::mbl::vectorOf;
using v::mbl::Vector6;
using Pose = CalKineTask::Pose;

using v::mbl::m2mm;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
// How close to +-90 degrees the middle angle may come before the first and
// last angles are no longer separable.
constexpr double kGimbalMargin = 1e-9;
constexpr std::size_t kDetailSize = 256;

// ---- poses and frames --------------------------------------------------

Vector6 armJoints(const std::array<double, v::common::kRecordJoints>& joint) {
    Vector6 q;
    // The record has one slot more than the arm has joints; that last value is left out here.
    for (int i = 0; i < kArmJoints; ++i) q[i] = joint[static_cast<std::size_t>(i)];
    return q;
}

// Fixed-axis angles (a about x, b about y, c about z) of m = Rz(c) Ry(b) Rx(a);
// at b = +-90 degrees c is taken as 0.
void anglesOf(const v::mbl::Matrix3& m, double& a, double& b, double& c) {
    // The square root is the size of cos b without its sign, so b comes out between -90 and +90
    // degrees.
    b = std::atan2(-m(2, 0), std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0)));
    if (std::fabs(b - M_PI / 2) >= kGimbalMargin && std::fabs(b + M_PI / 2) >= kGimbalMargin) {
        const double cb = std::cos(b);
        a = std::atan2(m(2, 1) / cb, m(2, 2) / cb);
        c = std::atan2(m(1, 0) / cb, m(0, 0) / cb);
        return;
    }
    // With c taken as 0 the middle row of m is (0, cos a, -sin a), so a can be read from it
    // without dividing by cos b, which is almost zero here.
    a = std::atan2(-m(1, 2), m(1, 1));
    b = b > 0 ? M_PI / 2 : -M_PI / 2;
    c = 0.0;
}

// Counterpart of anglesOf with the same fixed-axis order: angles split there and rebuilt here give
// the same rotation.
v::mbl::Matrix3 rotationOf(double a, double b, double c) {
    return v::mbl::Rotation::fromRPY(a, b, c, v::mbl::XYZ_FIXED).matrix;
}

// ---- request reading ---------------------------------------------------

double numberAt(const rapidjson::Value& v) { return v.IsNumber() ? v.GetDouble() : 0.0; }

// The array's values in order, at most out.size(); returns false (and
// leaves out alone) when the key holds no array.
template <std::size_t N>
bool readArray(const rapidjson::Value& req, const char* key, std::array<double, N>& out) {
    const auto it = req.FindMember(key);
    if (it == req.MemberEnd() || !it->value.IsArray()) return false;
    // Once the key holds an array the old values are dropped: [0.1, 0.2] read into a pose gives
    // (0.1, 0.2, 0, 0, 0, 0). An entry that is not a number also counts as 0 and keeps its place.
    out.fill(0.0);
    std::size_t i = 0;
    for (const rapidjson::Value& e : it->value.GetArray()) {
        if (i == N) break;
        out[i++] = numberAt(e);
    }
    return true;
}

// A missing key or a value of another type gives an empty text. The length is passed along, so a
// zero byte inside the text does not cut it short.
std::string readText(const rapidjson::Value& req, const char* key) {
    const auto it = req.FindMember(key);
    if (it == req.MemberEnd() || !it->value.IsString()) return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Only the JSON literal true counts; 1 or the text "true" reads as false.
bool readTrue(const rapidjson::Value& req, const char* key) {
    const auto it = req.FindMember(key);
    return it != req.MemberEnd() && it->value.IsTrue();
}

// Exactly six numbers, or nothing.
bool readSixJoints(const rapidjson::Value& req, std::array<double, v::common::kRecordJoints>& joint) {
    const auto it = req.FindMember("joint");
    if (it == req.MemberEnd() || !it->value.IsArray() || it->value.Size() != kArmJoints) return false;
    // All entries are checked before the first one is written, so a refused list leaves joint
    // untouched.
    for (const rapidjson::Value& e : it->value.GetArray()) {
        if (!e.IsNumber()) return false;
    }
    for (rapidjson::SizeType i = 0; i < kArmJoints; ++i) joint[i] = it->value[i].GetDouble();
    joint[kArmJoints] = 0.0;
    return true;
}

void liveJoints(std::array<double, v::common::kRecordJoints>& joint) {
    const DataBlock& live = GlobalValue::s_data_robot;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kArmJoints); ++i) {
        joint[i] = static_cast<double>(relaxedLoad(live.joints[i].position));
    }
    joint[kArmJoints] = 0.0;
}

Pose poseOf(const double* xyz, const double* rpy) { return {xyz[0], xyz[1], xyz[2], rpy[0], rpy[1], rpy[2]}; }

// Null when there is no file system object; fromString then takes the tool and the work object
// from the request.
std::shared_ptr<Workcell> workcell() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs != nullptr ? fs->getWorkcell() : nullptr;
}

// ---- external-axis schemes ---------------------------------------------

// Installations: the chain end carries work pieces, or the robot.
constexpr std::int32_t kCarriesWobj = 0;
constexpr std::int32_t kCarriesRobot = 1;

// The scheme's chain end relative to its base with its axes at `axes`
// (linear schemes move d, rotary schemes theta).
MFrame chainEnd(const EAxisScheme& scheme, const CalKineTask::AxisTargets& axes) {
    const EAxisScheme::EAxisSchemeParam& p = scheme.getEAxisSchemeParam();
    // The axis count is clamped, so a negative one gives no links and one above kSlots stops at
    // kSlots.
    const int n = std::max(0, std::min<int>(scheme.getEAxisSchemeDof(), EAxisScheme::kSlots));
    const bool linear = p.type == EAxisScheme::kLinearScheme;
    MFrame k;
    for (int j = 0; j < n; ++j) {
        const std::array<double, 4>& row = p.dh[static_cast<std::size_t>(j)];
        const double q = axes[static_cast<std::size_t>(j)];
        // Example: a row with d = 0.1 and a target of 0.5 gives d = 0.6 and theta = 0 on a linear
        // scheme, but d = 0.1 and theta = 0.5 on a rotary one.
        k = product(k, MFrame::MDH(row[0], row[1], linear ? row[2] + q : row[2], row[3], linear ? 0.0 : q, 0.0));
    }
    return k;
}

// The scheme's chain end in the world with its axes at `axes`.
MFrame targetEndPose(const EAxisScheme& scheme, const CalKineTask::AxisTargets& axes) {
    return product(frameOf(scheme.getEAxisSchemeParam().base), chainEnd(scheme, axes));
}

}  // namespace

// ---- task ------------------------------------------------------------------

CalKineTask::CalKineTask()
    : line(std::make_shared<v::tpl::LineNew>()), lineInput(std::make_shared<v::tpl::PathInputParams>()) {}

// The copy holds the same solver, line and line input objects as its source. Each solve sets the
// solver's frames anew, and each walk refills the line input, before using them.
CalKineTask::CalKineTask(const CalKineTask& other)
    : TaskCopy(other),
      joint(other.joint),
      cartesian(other.cartesian),
      type(other.type),
      angle(other.angle),
      wobj_name(other.wobj_name),
      tcp_name(other.tcp_name),
      wobj(other.wobj),
      tcp(other.tcp),
      b_in_cart(other.b_in_cart),
      b_with_eaxis(other.b_with_eaxis),
      eaxis_scheme_name(other.eaxis_scheme_name),
      tar_eaxis_pos(other.tar_eaxis_pos),
      solver(other.solver),
      line(other.line),
      lineInput(other.lineInput) {}

CalKineTask::~CalKineTask() = default;

std::string CalKineTask::getDescribe() {
    std::string out = "CalKineTask:";
    char number[64];
    describetext::appendNumbers(out, "joints_pos:", joint.data(), joint.size());
    describetext::appendNumbers(out, "cartesian pos:", cartesian.data(), cartesian.size());
    std::snprintf(number, sizeof number, "type:%d ", type);
    out += number;
    std::snprintf(number, sizeof number, "angle:%f ", angle);
    out += number;
    describetext::appendNumbers(out, "wobj bias:", wobj.data(), wobj.size());
    describetext::appendNumbers(out, "tcp bias:", tcp.data(), tcp.size());
    out += b_in_cart ? "b_in_cart:1 " : "b_in_cart:0 ";
    out += b_with_eaxis ? "b_with_eaxis:1 " : "b_with_eaxis:0 ";
    for (std::size_t k = 0; k < eaxis_scheme_name.size(); ++k) {
        out += "scheme_" + std::to_string(k + 1) + ":{name:" + eaxis_scheme_name[k] + " ";
        // The two lists may differ in length. A name without a target is described with zeros,
        // although the solve takes such a scheme where it stands.
        const AxisTargets target = k < tar_eaxis_pos.size() ? tar_eaxis_pos[k] : AxisTargets{};
        describetext::appendNumbers(out, "target_pos:", target.data(), target.size());
        out += "} ";
    }
    return out;
}

void CalKineTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    applyRequestHeader(header);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    // Stands in for a "req" that is missing or not an object, so that the reads below find no keys
    // and fall back to their defaults.
    static const rapidjson::Value kEmpty(rapidjson::kObjectType);
    const auto reqIt = doc.FindMember("req");
    const rapidjson::Value& req = reqIt != doc.MemberEnd() && reqIt->value.IsObject() ? reqIt->value : kEmpty;

    const auto angleIt = req.FindMember("angle");
    angle = angleIt != req.MemberEnd() ? numberAt(angleIt->value) : 0.0;
    const auto typeIt = req.FindMember("type");
    type = typeIt != req.MemberEnd() && typeIt->value.IsInt() ? typeIt->value.GetInt() : kForward;
    // A list of another length, or with one entry that is not a number, is dropped whole, and the
    // arm's present posture becomes the input or the reference.
    if (!readSixJoints(req, joint)) liveJoints(joint);
    // Without the key the field keeps what it held, which is zeros on a new task; the same goes
    // for wobj and tcp below.
    readArray(req, "cartesian", cartesian);
    wobj_name = readText(req, "wobj_name");
    tcp_name = readText(req, "tcp_name");

    const std::shared_ptr<Workcell> cell = workcell();
    // A name found in the workcell wins over numbers in the request. An empty or unknown name is
    // no error: wobj is then read from the request.
    const std::shared_ptr<WorkcellUser> user = cell && !wobj_name.empty() ? cell->findCoordUser(wobj_name) : nullptr;
    if (user) {
        wobj = poseOf(user->xyz, user->rpy);
    } else {
        readArray(req, "wobj", wobj);
    }
    const std::shared_ptr<WorkcellTcp> tool = cell && !tcp_name.empty() ? cell->findCoordTcp(tcp_name) : nullptr;
    if (tool) {
        tcp = poseOf(tool->xyz, tool->rpy);
    } else {
        readArray(req, "tcp", tcp);
    }
    b_in_cart = readTrue(req, "b_in_cart");
    b_with_eaxis = readTrue(req, "b_with_eaxis");

    eaxis_scheme_name.clear();
    const auto namesIt = req.FindMember("eaxis_scheme_name");
    if (namesIt != req.MemberEnd() && namesIt->value.IsArray()) {
        for (const rapidjson::Value& e : namesIt->value.GetArray()) {
            if (e.IsString()) eaxis_scheme_name.emplace_back(e.GetString(), e.GetStringLength());
        }
    }
    tar_eaxis_pos.clear();
    const auto targetsIt = req.FindMember("tar_eaxis_pos");
    if (targetsIt != req.MemberEnd() && targetsIt->value.IsArray()) {
        for (const rapidjson::Value& e : targetsIt->value.GetArray()) {
            // An entry that is not an array still adds a target of zeros, so the targets after it
            // keep their index.
            AxisTargets target{};
            std::size_t i = 0;
            if (e.IsArray()) {
                for (const rapidjson::Value& x : e.GetArray()) {
                    if (i == target.size()) break;
                    target[i++] = numberAt(x);
                }
            }
            tar_eaxis_pos.push_back(target);
        }
    }
}

std::string CalKineTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    // Both arrays are written after a failure too; joint then still holds the reference posture,
    // since solve overwrites it only on success.
    reply.w.Key("joint");
    reply.w.StartArray();
    for (double v : joint) reply.w.Double(v);
    reply.w.EndArray();
    reply.w.Key("cartesian");
    reply.w.StartArray();
    for (double v : cartesian) reply.w.Double(v);
    reply.w.EndArray();
    return reply.finish();
}

bool CalKineTask::valuesUsable() const {
    if (!bounds::allFinite(joint) || !bounds::allFinite(cartesian) || !bounds::framePose(wobj) ||
        !bounds::framePose(tcp)) {
        return false;
    }
    for (const AxisTargets& t : tar_eaxis_pos) {
        if (!bounds::allFinite(t)) return false;
    }
    return true;
}

bool CalKineTask::checkValid() {
    if (!valuesUsable()) return false;
    // A missing chain does not refuse the task at this point: solve tries again and returns
    // kNoChain if there is still none.
    buildSolver();
    return true;
}

bool CalKineTask::buildSolver() {
    // This early return lets checkValid and solve both call the method while only the first
    // success allocates.
    if (solver) return true;
    // Loaded once into a local, so that the null checks and the use below see the same model.
    const RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr || model->chain == nullptr) return false;
    solver = std::make_shared<v::kdl::Solver6>(*model->chain, kSolverCycle);
    return true;
}

void CalKineTask::run(void*) {
    // Any code other than 0 is an error, including the negative kNoChain.
    const int code = solve();
    if (code != 0) {
        fail(code);
        return;
    }
    setToEnd(Finished);
}

namespace {

// The work object W given relative to the end of the positioner scheme it
// names, as the world sees it: E W, E the scheme's end at its listed target
// or, unlisted, where it stands.
MFrame wobjOnPositioner(const CalKineTask& t, const MFrame& w) {
    // An empty scheme list ends the search even for a name with the prefix. With a list that is
    // not empty, the carrier itself need not be in it; it then counts where it stands.
    if (t.eaxis_scheme_name.empty()) return w;
    // Compared in place: the slow cycle takes nothing from the heap.
    const char* prefix = CalKineTask::kSchemeWobjPrefix;
    const std::size_t prefixLength = std::strlen(prefix);
    // A name shorter than the prefix compares unequal here. Past this test the name has at least
    // the prefix's eleven characters, so the later compare at that offset stays in range:
    // "WobjbasedonTable" leaves "Table" to be matched with the scheme names.
    if (t.wobj_name.compare(0, prefixLength, prefix) != 0) return w;
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        EAxisScheme* scheme = view.configured[s];
        if (!scheme || !scheme->getEAxisSchemeValidState()) continue;
        if (scheme->getEAxisSchemeParam().install != kCarriesWobj) continue;
        if (t.wobj_name.compare(prefixLength, std::string::npos, scheme->getEAxisSchemeName()) != 0) continue;
        MFrame end = frameOf(scheme->getEAxisSchemeEndPos());
        // Without b_with_eaxis the listed targets have no effect. With it, the first listing of
        // the scheme's name decides and later ones are not looked at.
        if (t.b_with_eaxis) {
            for (std::size_t k = 0; k < t.eaxis_scheme_name.size(); ++k) {
                if (t.eaxis_scheme_name[k] != scheme->getEAxisSchemeName()) continue;
                // A listed scheme without a target entry stays where it stands.
                if (k < t.tar_eaxis_pos.size()) end = targetEndPose(*scheme, t.tar_eaxis_pos[k]);
                break;
            }
        }
        return product(end, w);
    }
    // No valid work-piece carrier has that name, so w is taken as already given in the world.
    return w;
}

// The robot's base carried by the listed schemes it stands on, each at its
// target: P Z^-1 S^-1 B0 (B0 the base at axis zero, S the scheme's mounting,
// Z its chain end at zero, P its end at the target); the last one wins.
Pose carriedBase(const CalKineTask& t, const Pose& base) {
    if (!t.b_with_eaxis) return base;
    const RobotModel* model = GlobalValue::s_robot_model.load();
    // Stays at zeros, the identity frame, when there is no model or no record to read.
    Pose b0{};
    if (model != nullptr) {
        const RobotModel::CoordinateRecords::Reader record = model->coordinate.read();
        if (record) b0 = record->baseCoordinate().getCombineBias();
    }
    Pose out = base;
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    for (std::size_t k = 0; k < t.eaxis_scheme_name.size(); ++k) {
        for (std::size_t s = 0; s < view.configuredCount; ++s) {
            EAxisScheme* scheme = view.configured[s];
            if (!scheme || scheme->getEAxisSchemeName() != t.eaxis_scheme_name[k]) continue;
            if (!scheme->getEAxisSchemeValidState()) continue;
            const EAxisScheme::EAxisSchemeParam& p = scheme->getEAxisSchemeParam();
            if (p.install != kCarriesRobot) continue;
            const MFrame mount = frameOf(p.base);
            const MFrame zero = chainEnd(*scheme, CalKineTask::AxisTargets{});
            const MFrame target = k < t.tar_eaxis_pos.size() ? targetEndPose(*scheme, t.tar_eaxis_pos[k])
                                                            : frameOf(scheme->getEAxisSchemeEndPos());
            // A target pose already contains the mounting, so the first three factors are the
            // carrier's movement from axis zero as the world sees it, and at axis zero they cancel
            // out. Example with unturned frames: mounting and zero end at the origin, target end
            // at x = 0.5 and b0 at x = 0.2 put the base at x = 0.7. Each match starts from b0 and
            // not from out, so two carriers do not add up.
            out = poseOf(product(product(product(target, zero.Inverse()), mount.Inverse()), frameOf(b0)));
        }
    }
    return out;
}

// Walks q along the straight line from flange pose f0 to g (both in the
// base frame, m and rad), so that the final solve starts on the branch the
// reference posture is on. The walk's own failures are ignored.
void walkLine(v::kdl::Solver6& solver, v::tpl::LineNew& line, v::tpl::PathInputParams& input, const Vector6& f0,
              const Vector6& g, Vector6& q) {
    // The line primitive works in millimetres and degrees, whereas the solver calls in the loop
    // take metres and radians; the points are therefore divided by m2mm again below.
    const Vector6 from = v::mbl::toMmDeg(arrayOf(f0));
    const Vector6 to = v::mbl::toMmDeg(arrayOf(g));
    input.clear();
    for (int c = 0; c < kCartesianAxes; ++c) {
        input.points[c][0] = from[c];
        input.points[c][1] = to[c];
    }
    input.pathType = v::tpl::PATH_LINE;
    input.pointsType = 1;
    input.rpyType = 2;
    input.pointCount = 2;
    line.reset();
    line.setPathInputParams(input);
    line.calParams();
    // In millimetres, like the argument of pathPoint, so s times length is the share s of the
    // distance.
    const double length = line.m_result->length;

    const v::mbl::Matrix3 r0 = rotationOf(f0[3], f0[4], f0[5]);
    const v::mbl::Matrix3 r1 = rotationOf(g[3], g[4], g[5]);
    double a, b, c;
    // The turn is split in the start pose's own frame, as r0 transposed times r1. Each step scales
    // the three angles by s and applies them after r0: s = 0 gives r0 itself, and s = 1 would give
    // r1.
    anglesOf(r0.transpose() * r1, a, b, c);
    for (int n = 0; n < CalKineTask::kWalkSteps; ++n) {
        // With n from 0 to 8, s runs 0, 0.1 and so on up to 0.8. The rest of the way is left to
        // the final solve, which starts from the posture reached here.
        const double s = static_cast<double>(n) / CalKineTask::kWalkDivisions;
        const v::mbl::Vector3 at = line.pathPoint(s * length);
        Vector6 pose;
        for (int i = 0; i < kTranslationAxes; ++i) pose[i] = at[i] / m2mm;
        anglesOf(r0 * rotationOf(s * a, s * b, s * c), pose[3], pose[4], pose[5]);
        // Copied because q is also the output of the call. Each step thus starts from the posture
        // the one before left, which is what carries the branch along the line.
        const Vector6 reference = q;
        solver.ik_standard_unit(reference, pose, true, q, false);
    }
}

}  // namespace

int CalKineTask::solve() {
    if (!buildSolver()) return kNoChain;
    v::kdl::Solver6& s = *solver;

    MFrame w = frameOf(wobj);
    w = wobjOnPositioner(*this, w);
    const RobotState* live = GlobalValue::s_robot_state.load();
    // Without a live state record the base is taken at the world origin.
    Pose base = live != nullptr ? live->baseFrameCombined : Pose{};
    base = carriedBase(*this, base);
    // For the name "base" the user frame equals the base frame, so poses are relative to the robot
    // and the wobj field has no influence.
    const Pose user = wobj_name == kBaseWobj ? base : poseOf(w);
    // This must come before the conversions below: they are passed only a pose and rely on the
    // frames set here.
    s.setToolAndUserFrame_standard_unit(vectorOf(tcp), vectorOf(user), vectorOf(base));

    const Vector6 q0 = armJoints(joint);
    if (type == kForward) {
        Vector6 flange;
        const int code = s.fk_standard_unit(q0, flange);
        if (code != 0) return code;
        Vector6 pose = v::mbl::toMmDeg(arrayOf(flange));
        s.flangeBaseToUserToolFrame_Euler(pose);
        // Into mm and deg and back as every other pose of the controller
        // goes (v::mbl::toMmDeg, toMRad), so that a pose a cycle reports from
        // the same solver output and this answer agree to the bit.
        cartesian = v::mbl::toMRad(pose);
        return 0;
    }
    // An unknown type computes nothing: the task ends Finished, with joint and cartesian as they
    // were requested.
    if (type != kInverse && type != kInverseOffset) return 0;

    Vector6 q = q0;
    Vector6 f0;
    // The flange pose of the reference posture, used as the start of the walk and, for an offset,
    // as the pose the offset is added to.
    s.fk_standard_unit(q, f0);
    Vector6 g;
    if (type == kInverse) {
        g = vectorOf(cartesian);
    } else {
        Vector6 current = f0;
        s.flangeBaseToUserToolFrame_Euler_standard_unit(current);
        // The offset is multiplied on the right, so it acts along the tool's own axes: with the
        // tool turned 90 degrees about z, an offset of 0.1 along x moves the target 0.1 along y of
        // the work object.
        g = vectorOf(poseOf(product(frameOf(arrayOf(current)), frameOf(cartesian))));
        // The offset gives way to the absolute target, which is what the reply shows even if the
        // solve below fails.
        cartesian = arrayOf(g);
    }
    // From here on g is the flange in the base frame, the form that both walkLine and the final
    // solve take.
    s.userToolToFlangeBaseFrame_Euler_standard_unit(g);
    if (b_in_cart) walkLine(s, *line, *lineInput, f0, g, q);
    Vector6 out;
    const int code = s.ik_standard_unit(q, g, b_in_cart, out, true);
    // Returning before the copy keeps the reference posture in joint when no solution was found.
    if (code != 0) return code;
    for (int i = 0; i < kArmJoints; ++i) joint[static_cast<std::size_t>(i)] = out[i];
    return 0;
}

void CalKineTask::fail(int code) {
    char hex[32];
    // The code in hexadecimal is the key of its translated text; kNoChain, -1, becomes
    // "0xFFFFFFFF".
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
    const std::string text = Globalization::T(hex);
    char detail[kDetailSize];
    // Passing the text through "%s" keeps a percent sign in it from being read as a conversion;
    // beyond 255 bytes it is cut.
    std::snprintf(detail, sizeof detail, "%s", text.c_str());
    const std::string message = Globalization::T("Kinematics calculation error");
    const RCError error(0, kErrCategory, kErrNumber, message.c_str(), detail, RCError::PAUSE, true, false, "", 0,
                        false);
    // Stored before the state changes, because submitters read the task once it has ended.
    setErrorCode(error.reason());
    setToEnd(Error);
}

}  // namespace rc::control
