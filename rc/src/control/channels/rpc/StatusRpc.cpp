/*
 * Answers the RPC status getters from two sources: the published status block, read under one
 * mutex, and the robot's live state, read element by element without a lock. The plain getters
 * pass a status field to one reader that picks the reply's form from the field's shape, while the
 * two record getters fill whole Thrift structures. The coordinate getters first resolve the tool
 * and work-object names to six-value poses, then copy the flange values out of the block, and only
 * then take the mutex of a cached solver to convert them. An unknown name ends such a call with an
 * empty list. The handler methods at the end hold no logic beyond choosing the field, quantity or
 * method name.
 */
#include "control/channels/rpc/StatusRpc.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/RpcCoordSolvers.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"

namespace rc::rpc {

using rc::control::DataBlock;
using rc::control::FloatPose;
using rc::control::GlobalValue;
using rc::control::StatusField;
using rc::control::StatusShape;
using rc::control::StatusSnapshot;
using rc::control::statusFlags;
using rc::control::statusPose;
using rc::control::statusValues;
using rc::control::statusRow;
using rc::control::relaxedLoad;
using rc::control::Task;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

namespace {

using v::mbl::PI;

// Adds to the list without clearing it, unlike the helpers below, so the caller must empty a
// reused reply first. Widening float to double keeps the float's rounding: 0.1f goes out as about
// 0.10000000149.
void appendPose(std::vector<double>& out, const FloatPose& p) {
    for (float v : p) out.push_back(static_cast<double>(v));
}

// Replaces the list with the first `count` live values, bounded by the array as well: count 6 over
// eight places gives six values, count 9 gives eight, and zero or less gives none. Each element is
// loaded on its own, so neighbouring joints may come from different cycles.
template <std::size_t N>
void appendLive(std::vector<double>& out, const std::array<double, N>& v, int count) {
    out.clear();
    for (int j = 0; j < count && j < static_cast<int>(N); ++j) out.push_back(relaxedLoad(v[static_cast<std::size_t>(j)]));
}

// `count` flags from a byte array (non-zero = true); places the record does
// not have read false.
template <class Array>
void appendFlags(std::vector<bool>& out, const Array& bytes, std::size_t count) {
    out.clear();
    for (std::size_t i = 0; i < count; ++i) out.push_back(i < bytes.size() && relaxedLoad(bytes[i]) != 0);
}

// The length follows the bank itself, so a reply list has as many entries as the record holds,
// with no padding.
template <class Array>
void appendValues(std::vector<double>& out, const Array& values) {
    out.clear();
    for (const auto& v : values) out.push_back(static_cast<double>(relaxedLoad(v)));
}

// Only the low 16 bits are kept, and patterns from 0x8000 up come out negative: 40000 is sent as
// 40000 - 65536 = -25536. A client that wants the unsigned word has to mask it back.
template <class Array>
void appendWords(std::vector<int16_t>& out, const Array& words) {
    out.clear();
    // The 16-bit pattern travels as i16: 0xFFFF reads -1.
    for (const auto& w : words) out.push_back(static_cast<int16_t>(static_cast<uint16_t>(relaxedLoad(w))));
}

// Indexes six places without a check, so the list must hold at least six. The tool and work-object
// lookups ensure this by filling the pose with six zeros before anything else.
v::mbl::Vector6 toVector(const std::vector<double>& v) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = v[static_cast<std::size_t>(i)];
    return out;
}

// Same for a published pose, widened from float because the solver works in double.
v::mbl::Vector6 toVector(const FloatPose& v) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = static_cast<double>(v[static_cast<std::size_t>(i)]);
    return out;
}

// For the base frames of the live state, which the cycle may rewrite during the loop; each element
// is whole, but the six are not read as one unit.
v::mbl::Vector6 liveVector(const std::array<double, kCartesianAxes>& v) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = relaxedLoad(v[static_cast<std::size_t>(i)]);
    return out;
}

// m, rad -> mm, deg and back, the solver's plain forms.
v::mbl::Vector6 toMmDeg(v::mbl::Vector6 v) {
    // The scale applies to speeds and accelerations as well, since it is linear: 0.5 m/s becomes
    // 500 mm/s and PI/2 rad/s becomes 90 deg/s.
    for (int i = 0; i < kTranslationAxes; ++i) v[i] *= 1000.0;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) v[i] *= 180.0 / PI;
    return v;
}

// Undoes the scaling of toMmDeg while appending: 500 gives 0.5 and 90 gives PI/2. It does not
// clear the list, so the caller has to.
void appendSi(std::vector<double>& out, const v::mbl::Vector6& mmDeg) {
    for (int i = 0; i < kTranslationAxes; ++i) out.push_back(mmDeg[i] * 0.001);
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) out.push_back(mmDeg[i] * PI / 180.0);
}

}  // namespace

// Creates only the holder of the slots; the solvers need the robot's kinematic chain, which may
// not be there yet, and so are built in tcpInFrames.
StatusRpc::StatusRpc() : solvers_(std::make_unique<CoordSolvers>()) {}
// Defined here and not in the header because unique_ptr needs the complete CoordSolvers type to
// delete it, and the header only declares that class.
StatusRpc::~StatusRpc() = default;

// The shape in the field's table row decides which reader is used. Pose and Scalar are handled
// first and return, so a field of another shape is read as one value per joint. No lock is taken
// here; the record getters below lock once themselves because they combine many fields.
void StatusRpc::field(std::vector<double>& out, StatusField f) const {
    out.clear();
    if (statusRow(f).shape == StatusShape::Pose) {
        appendPose(out, rc::control::publishedPose(f));
        return;
    }
    // A scalar still travels as a list, of length one, because the getters share one reply type.
    if (statusRow(f).shape == StatusShape::Scalar) {
        out.push_back(static_cast<double>(rc::control::publishedValue(f)));
        return;
    }
    // Works on a local copy, and `count` rather than the size of the value array sets the length
    // of the reply.
    const rc::control::JointValues joints = rc::control::publishedJoints(f);
    for (std::size_t j = 0; j < joints.count; ++j) out.push_back(static_cast<double>(joints.values[j]));
}

// Cleared first because appendPose only adds.
void StatusRpc::rawWrench(std::vector<double>& out) const {
    out.clear();
    appendPose(out, rc::control::publishedPose(StatusField::RawWrench));
}

// Fills the record in two stages: joint lists from the live state without a lock, then Cartesian
// values, servo states and alarms from the status block under its mutex. The two halves may
// therefore belong to different cycles, while the second half is consistent in itself.
void StatusRpc::robotStatus(RobotStatus& _return) const {
    // One joint count serves both the live lists and slaveReady, so that index j means the same
    // joint in each of them.
    const int n = static_cast<int>(rc::control::statusJointCount());
    const rc::control::RobotState* live = GlobalValue::s_robot_state.load();
    // The pointer is loaded once and tested once; loading it again for each list could give a
    // different answer halfway through the record.
    if (live != nullptr) {
        appendLive(_return.jointExpectPosition, live->commandPosition, n);
        appendLive(_return.jointExpectVelocity, live->commandVelocity, n);
        appendLive(_return.jointExpectAccelera, live->commandAcceleration, n);
        appendLive(_return.jointActualPosition, live->jointPosition, n);
        appendLive(_return.jointActualVelocity, live->jointVelocity, n);
        appendLive(_return.jointActualAccelera, live->jointAcceleration, n);
        appendLive(_return.jointActualCurrent, live->jointCurrent, n);
        appendLive(_return.jointTemperature, live->jointTemperature, n);
        appendLive(_return.driverTemperature, live->jointTemperature, n);
        appendLive(_return.jointAuxiliaryPosition, live->auxPosition, n);
        appendLive(_return.jointDynamicTorque, live->dynamicTorque, n);
        appendLive(_return.jointGravityTorque, live->gravityTorque, n);
        appendLive(_return.jointActualTorque, live->jointTorque, n);
        appendLive(_return.jointExtraTorque, live->extraTorque, n);
    } else {
        // With no live state the lists are emptied rather than left alone, as the reply object may
        // carry earlier contents. slaveReady is still filled below with n entries, so a client
        // must not assume that its length equals that of the joint lists.
        for (auto* list : {&_return.jointExpectPosition, &_return.jointExpectVelocity, &_return.jointExpectAccelera,
                           &_return.jointActualPosition, &_return.jointActualVelocity, &_return.jointActualAccelera,
                           &_return.jointActualCurrent, &_return.jointTemperature, &_return.driverTemperature,
                           &_return.jointAuxiliaryPosition, &_return.jointDynamicTorque, &_return.jointGravityTorque,
                           &_return.jointActualTorque, &_return.jointExtraTorque})
            list->clear();
    }
    // Thrift writes an optional field only when its __isset flag is set, and filling the member
    // directly does not set it. The flags are set in both branches, so without a live state these
    // lists arrive empty and not absent.
    _return.__isset.jointAuxiliaryPosition = true;
    _return.__isset.jointDynamicTorque = true;
    _return.__isset.jointGravityTorque = true;
    _return.__isset.jointActualTorque = true;
    _return.__isset.jointExtraTorque = true;

    // These lists are filled by appendPose and push_back, which add to what is there; without the
    // clearing a reused record would grow by six values per call.
    for (auto* list : {&_return.cartExpectPosition, &_return.cartExpectVelocity, &_return.cartExpectAccelera,
                       &_return.cartActualPosition, &_return.cartActualVelocity, &_return.cartActualAccelera})
        list->clear();
    _return.slaveReady.clear();
    // Held to the end of the method, so the servo states, poses, collision and stop values come
    // from one publication. The live lists were filled before it to keep the lock short.
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& d = StatusSnapshot::s_data_block;
    // Only servo status 2 counts as ready: states 2, 2, 1 give true, true, false.
    for (int j = 0; j < n; ++j)
        _return.slaveReady.push_back(rc::control::statusJointNumber(d, StatusField::ServoStatus,
                                                                    static_cast<std::size_t>(j)) == 2);
    appendPose(_return.cartExpectPosition, statusPose(d, StatusField::TcpPoseCommand));
    appendPose(_return.cartExpectVelocity, statusPose(d, StatusField::TcpSpeedCommand));
    appendPose(_return.cartExpectAccelera, statusPose(d, StatusField::TcpAccelerationCommand));
    appendPose(_return.cartActualPosition, statusPose(d, StatusField::TcpPose));
    appendPose(_return.cartActualVelocity, statusPose(d, StatusField::TcpSpeed));
    appendPose(_return.cartActualAccelera, statusPose(d, StatusField::TcpAcceleration));
    // The collision flag and its axis are read under the same lock, so the axis belongs to the
    // collision reported with it.
    _return.collision = relaxedLoad(rc::control::statusFlag(d, StatusField::CollisionState));
    _return.collisionAxis = static_cast<int8_t>(rc::control::statusInteger(d, StatusField::CollisionAxis));
    // Either source is enough: external stop off and system stop on gives true. The client cannot
    // tell from this field which of the two it was.
    _return.emcStopSignal = rc::control::statusFlag(d, StatusField::ExternalEmergencyStop) ||
                            rc::control::statusFlag(d, StatusField::SystemEmergencyStop);
    // The state is read as a number and cut to a whole one for the record's 8-bit field, so 5.0 is
    // sent as 5.
    _return.robotState = static_cast<int8_t>(rc::control::statusValue(d, StatusField::RobotState));
    _return.robotError = static_cast<int32_t>(rc::control::statusInteger(d, StatusField::LastErrorCode));
}

// One lock covers the whole record, so inputs, outputs and registers show the same publication.
// The helpers replace their lists, which is why nothing is cleared here.
void StatusRpc::ioStatus(IOStatus& _return) const {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& d = StatusSnapshot::s_data_block;
    // The four analog lists take their length from their banks, unlike the digital ones below,
    // whose length is fixed.
    appendValues(_return.analogCurrentOutputs, statusValues(d, StatusField::AnalogCurrentOut));
    appendValues(_return.analogVoltageOutputs, statusValues(d, StatusField::AnalogVoltageOut));
    appendValues(_return.analogCurrentInputs, statusValues(d, StatusField::AnalogCurrentIn));
    appendValues(_return.analogVoltageInputs, statusValues(d, StatusField::AnalogVoltageIn));
    // The reply has 16 standard places whatever the size of the bank; a bank of 8 would give eight
    // real flags followed by eight false. The tool's lists have 8 places under the same rule.
    appendFlags(_return.digitalInputs, statusFlags(d, StatusField::StandardDigitalIn), 16);
    appendFlags(_return.digitalOutputs, statusFlags(d, StatusField::StandardDigitalOut), 16);
    appendFlags(_return.toolIOIn, statusFlags(d, StatusField::ToolDigitalIn), 8);
    appendFlags(_return.toolIOOut, statusFlags(d, StatusField::ToolDigitalOut), 8);
    // The S button first, then T.
    const rc::control::StatusBank<std::uint8_t> buttons = statusFlags(d, StatusField::ToolButtons);
    // The block keeps the two buttons in the opposite order to the reply, hence the swapped
    // indexes: stored 1, 0 is sent as false, true. Putting them in storage order would exchange
    // the buttons for the client.
    _return.toolButton = {buttons[1] != 0, buttons[0] != 0};
    // The register lists use the block's own constants as lengths, so they follow a change of the
    // record's layout.
    appendFlags(_return.funRegisterInputs, statusFlags(d, StatusField::FunctionRegisterIn),
                DataBlock::kFunBoolRegisters);
    appendFlags(_return.funRegisterOutputs, statusFlags(d, StatusField::FunctionRegisterOut),
                DataBlock::kFunBoolRegisters);
    appendFlags(_return.boolRegisterInputs, statusFlags(d, StatusField::BoolRegisterIn), DataBlock::kBoolRegisters);
    appendFlags(_return.boolRegisterOutputs, statusFlags(d, StatusField::BoolRegisterOut), DataBlock::kBoolRegisters);
    // Words go through appendWords because Thrift has no unsigned 16-bit type.
    appendWords(_return.wordRegisterInputs, rc::control::statusWords(d, StatusField::WordRegisterIn));
    appendWords(_return.wordRegisterOutputs, rc::control::statusWords(d, StatusField::WordRegisterOut));
    appendValues(_return.floatRegisterInputs, statusValues(d, StatusField::FloatRegisterIn));
    appendValues(_return.floatRegisterOutputs, statusValues(d, StatusField::FloatRegisterOut));
}

// ---- Tool and work-object lookups ----

int StatusRpc::getToolData(const char* method, const std::string& name, std::vector<double>& pose) const {
    // Set before any exit, so `pose` has six values even after a refusal or without a model, and
    // callers can index it freely.
    pose.assign(kCartesianAxes, 0.0);
    // An empty name never consults the work cell. Before the model exists it still counts as
    // found, with the zero pose, so a caller that needs the model must check for it itself, as
    // tcpInFrames does.
    if (name.empty()) {
        const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
        if (model == nullptr || !model->coordinate) return Task::Finished;
        // Taken as a copy, so the values returned do not change if another tool is activated
        // later.
        const std::array<double, kCartesianAxes> active = model->coordinate->tool.coordinate.getCombineBias();
        pose.assign(active.begin(), active.end());
        return Task::Finished;
    }
    // A missing work cell and an unknown name both end in a null record and give the same refusal.
    // The shared pointer keeps the record alive while its values are read.
    auto workcell = rc::control::FileSystem::getInstance()->getWorkcell();
    const std::shared_ptr<rc::control::WorkcellTcp> tcp = workcell ? workcell->findCoordTcp(name) : nullptr;
    if (!tcp) return refusedParameters(method, "tool " + name + " is no tool of the work cell");
    // Order x, y, z, then roll, pitch, yaw: tcpForceInTool relies on it when it takes places 0 to
    // 2 as position and 3 to 5 as angles.
    pose = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    return Task::Finished;
}

// Follows getToolData step by step, with one special name, "base", whose values come from the live
// state instead of the work cell.
int StatusRpc::getWobjData(const char* method, const std::string& name, std::vector<double>& pose) const {
    pose.assign(kCartesianAxes, 0.0);
    if (name.empty()) {
        const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
        if (model == nullptr || !model->coordinate) return Task::Finished;
        const std::array<double, kCartesianAxes> active = model->coordinate->userCoordinate().getCombineBias();
        pose.assign(active.begin(), active.end());
        return Task::Finished;
    }
    auto workcell = rc::control::FileSystem::getInstance()->getWorkcell();
    const std::shared_ptr<rc::control::WorkcellUser> user = workcell ? workcell->findCoordUser(name) : nullptr;
    if (!user) return refusedParameters(method, "wobj " + name + " is no work object of the work cell");
    // Tested after the lookup, so "base" is refused like other names when the work cell has no
    // such entry. When it has one, the entry's stored values are passed over for the robot's
    // current base frame, and without a live state the pose stays zero.
    if (name == "base") {
        const rc::control::RobotState* live = GlobalValue::s_robot_state.load();
        if (live != nullptr) {
            for (std::size_t i = 0; i < kCartesianAxes; ++i) pose[i] = relaxedLoad(live->baseFrame[i]);
        }
        return Task::Finished;
    }
    pose = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    return Task::Finished;
}

// ---- Coordinate getters ----

void StatusRpc::tcpInFrames(const char* method, std::vector<double>& out, const std::string& tool,
                            const std::string& wobj, Quantity quantity, bool commanded) {
    // Cleared ahead of the checks, so each early return leaves the client an empty list and never
    // old values.
    out.clear();
    std::vector<double> t, w;
    // The tool is resolved first: if both names are unknown, only the tool is refused and named.
    // The lookups come before the snapshot lock, so that lock is not held during a work cell
    // search.
    if (getToolData(method, tool, t) != Task::Finished) return;
    if (getWobjData(method, wobj, w) != Task::Finished) return;
    const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
    const rc::control::RobotState* live = GlobalValue::s_robot_state.load();
    // Unlike the unknown names this exit records no refusal. It is also where a call with two
    // empty names ends before the model is there, since the lookups let it through.
    if (model == nullptr || model->chain == nullptr || live == nullptr) return;

    // The flange values and the base frame that go with the conversion.
    FloatPose pose{}, vel{}, acc{};
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& d = StatusSnapshot::s_data_block;
        // All three quantities are copied, whichever is asked for, as a speed needs the pose and
        // an acceleration needs both. One lock keeps them from the same publication, and its scope
        // ends before the solver's mutex is taken, so a conversion does not hold up the status
        // block.
        pose = statusPose(d, commanded ? StatusField::FlangePoseCommand : StatusField::FlangePoseWorld);
        vel = statusPose(d, commanded ? StatusField::FlangeSpeedCommand : StatusField::FlangeSpeedWorld);
        acc = statusPose(d, commanded ? StatusField::FlangeAccelerationCommand : StatusField::FlangeAccelerationWorld);
    }
    // The base must match the flange values chosen above: the commanded set goes with baseFrame,
    // the world set with baseFrameCombined. Crossing them would shift the result by the difference
    // between the two frames.
    const v::mbl::Vector6 base = liveVector(commanded ? live->baseFrame : live->baseFrameCombined);

    // The slot depends on quantity and direction, so a pose request does not wait for a speed
    // request, while two requests for the same getter take turns.
    CoordSolvers::Slot& slot = solvers_->slot(quantity, commanded);
    // Covers the creation, the setting of the frames and the conversion together. If it were
    // released in between, another connection could set its own tool and work object before this
    // call converts.
    std::lock_guard<std::mutex> lock(slot.mu);
    // Built on the first call that gets this far and kept for later ones; the test is under the
    // slot's mutex, so two first calls cannot both build it.
    if (!slot.solver) slot.solver = std::make_unique<v::kdl::Solver6>(*model->chain, v::common::kArmCycle);
    v::kdl::Solver6& solver = *slot.solver;
    // The local `v` does not disturb the `v::` names below: a name before `::` is looked up among
    // namespaces and types only, so the variable is passed over there.
    v::mbl::Vector6 p = toVector(pose), v = toVector(vel), a = toVector(acc);
    // The commanded branch stays in metres and radians throughout, so it needs no scaling on
    // either side.
    if (commanded) {
        solver.setToolAndUserFrame_standard_unit(toVector(t), toVector(w), base);
        // The conversion works in place on its arguments, and the overload with one, two or three
        // of them decides how far it goes. The pose is passed even when only the speed is wanted.
        if (quantity == Quantity::Pose) solver.flangeBaseToUserToolFrame_Euler_standard_unit(p);
        else if (quantity == Quantity::Speed) solver.flangeBaseToUserToolFrame_Euler_standard_unit(p, v);
        else solver.flangeBaseToUserToolFrame_Euler_standard_unit(p, v, a);
        // Picks the converted vector that was asked for. All three have the same type, so this
        // refers to the local itself without a copy.
        const v::mbl::Vector6& r = quantity == Quantity::Pose ? p : quantity == Quantity::Speed ? v : a;
        for (int i = 0; i < kCartesianAxes; ++i) out.push_back(r[i]);
        return;
    }
    // The actual branch uses the solver's calls in millimetres and degrees. Tool, work object,
    // base and the flange values must all be scaled; one left in metres would be off by a factor
    // of 1000.
    solver.setToolAndUserFrame(toMmDeg(toVector(t)), toMmDeg(toVector(w)), toMmDeg(base));
    p = toMmDeg(p);
    v = toMmDeg(v);
    a = toMmDeg(a);
    if (quantity == Quantity::Pose) solver.flangeWorldToUserToolFrame_Euler(p);
    else if (quantity == Quantity::Speed) solver.flangeWorldToUserToolFrame_Euler(p, v);
    else solver.flangeWorldToUserToolFrame_Euler(p, v, a);
    // Back to metres and radians, so both branches answer in the same units: a tool offset of 0.1
    // m went in as 100 and comes out as 0.1.
    appendSi(out, quantity == Quantity::Pose ? p : quantity == Quantity::Speed ? v : a);
}

// The flange wrench carried to the TCP and expressed in the tool frame:
// f_t = R^T f, m_t = R^T (m - p x f), with the tool's rotation R and
// position p in the flange frame (the wrench transformation of the inverse
// tool frame).
void StatusRpc::tcpForceInTool(std::vector<double>& _return, const std::string& tool) const {
    // Emptied first, so that an unknown tool gives an empty list. An empty tool name without a
    // model gives the zero pose, hence no rotation and no offset, and the wrench passes through
    // unchanged.
    _return.clear();
    std::vector<double> t;
    if (getToolData("get_tcp_force_tool", tool, t) != Task::Finished) return;
    FloatPose wrench{};
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        // Only the copy is made under the lock; the arithmetic below works on locals.
        wrench = statusPose(StatusSnapshot::s_data_block, StatusField::TcpForce);
    }
    // Roll, pitch and yaw are taken about the fixed axes; another convention would give another
    // rotation from the same three angles.
    const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(t[3], t[4], t[5], v::mbl::XYZ_FIXED);
    const double f[3] = {wrench[0], wrench[1], wrench[2]};
    const double m[3] = {wrench[3], wrench[4], wrench[5]};
    const double p[3] = {t[0], t[1], t[2]};
    // The moment that the force makes about the flange because it acts at the tool's position.
    // With p = (0, 0, 0.1) m and f = (10, 0, 0) N it is (0, 1, 0) Nm, so a zero flange moment
    // becomes (0, -1, 0) Nm at an unrotated tool.
    const double pxf[3] = {p[1] * f[2] - p[2] * f[1], p[2] * f[0] - p[0] * f[2], p[0] * f[1] - p[1] * f[0]};
    // The indexes (k, row) are swapped on purpose: this multiplies by the transpose, which is the
    // inverse of a rotation. For a tool turned 90 degrees about z, f = (10, 0, 0) becomes (0, -10,
    // 0).
    for (int row = 0; row < 3; ++row) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += r.matrix(k, row) * f[k];
        _return.push_back(s);
    }
    // Runs after the force loop because the reply's order is three forces, then three moments. The
    // offset's moment is subtracted before the rotation, while both are still in flange axes.
    for (int row = 0; row < 3; ++row) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += r.matrix(k, row) * (m[k] - pxf[k]);
        _return.push_back(s);
    }
}

// ---- PRCRobotHandler's status methods: one call each ----

void PRCRobotHandler::get_tcp_offset(std::vector<double>& _return) { status_.field(_return, StatusField::TcpOffset); }
// The command getters read the Command fields; those without the suffix read the measured ones.
// Thrift returns a list through `_return`, which the reader replaces.
void PRCRobotHandler::get_flange_pose_cmd(std::vector<double>& _return) {
    status_.field(_return, StatusField::FlangePoseCommand);
}
void PRCRobotHandler::get_flange_speed_cmd(std::vector<double>& _return) {
    status_.field(_return, StatusField::FlangeSpeedCommand);
}
void PRCRobotHandler::get_flange_acceleration_cmd(std::vector<double>& _return) {
    status_.field(_return, StatusField::FlangeAccelerationCommand);
}
void PRCRobotHandler::get_flange_pose(std::vector<double>& _return) { status_.field(_return, StatusField::FlangePose); }
void PRCRobotHandler::get_flange_speed(std::vector<double>& _return) { status_.field(_return, StatusField::FlangeSpeed); }
void PRCRobotHandler::get_flange_acceleration(std::vector<double>& _return) {
    status_.field(_return, StatusField::FlangeAcceleration);
}
void PRCRobotHandler::get_tcp_pose_command(std::vector<double>& _return) {
    status_.field(_return, StatusField::TcpPoseCommand);
}
void PRCRobotHandler::get_tcp_speed_command(std::vector<double>& _return) {
    status_.field(_return, StatusField::TcpSpeedCommand);
}
void PRCRobotHandler::get_tcp_acceleration_command(std::vector<double>& _return) {
    status_.field(_return, StatusField::TcpAccelerationCommand);
}
void PRCRobotHandler::get_tcp_pose(std::vector<double>& _return) { status_.field(_return, StatusField::TcpPose); }
void PRCRobotHandler::get_tcp_speed(std::vector<double>& _return) { status_.field(_return, StatusField::TcpSpeed); }
void PRCRobotHandler::get_tcp_acceleration(std::vector<double>& _return) {
    status_.field(_return, StatusField::TcpAcceleration);
}
void PRCRobotHandler::get_tcp_force(std::vector<double>& _return) { status_.field(_return, StatusField::TcpForce); }
// Reads the RawWrench field, not the TcpForce field that get_tcp_force reads, so the two calls may
// differ at the same moment.
void PRCRobotHandler::fc_get_ft(std::vector<double>& _return) { status_.rawWrench(_return); }

// The joint getters answer one value per joint of the robot, so the length of the list depends on
// the model and not on the call.
void PRCRobotHandler::get_actual_joints_position(std::vector<double>& _return) {
    status_.field(_return, StatusField::ActualJointPosition);
}
void PRCRobotHandler::get_target_joints_position(std::vector<double>& _return) {
    status_.field(_return, StatusField::TargetJointPosition);
}
void PRCRobotHandler::get_actual_joints_speed(std::vector<double>& _return) {
    status_.field(_return, StatusField::ActualJointSpeed);
}
void PRCRobotHandler::get_target_joints_speed(std::vector<double>& _return) {
    status_.field(_return, StatusField::TargetJointSpeed);
}
void PRCRobotHandler::get_actual_joints_acceleration(std::vector<double>& _return) {
    status_.field(_return, StatusField::ActualJointAcceleration);
}
void PRCRobotHandler::get_target_joints_acceleration(std::vector<double>& _return) {
    status_.field(_return, StatusField::TargetJointAcceleration);
}
void PRCRobotHandler::get_actual_joints_torque(std::vector<double>& _return) {
    status_.field(_return, StatusField::ActualJointTorque);
}
void PRCRobotHandler::get_target_joints_torque(std::vector<double>& _return) {
    status_.field(_return, StatusField::TargetJointTorque);
}

void PRCRobotHandler::getRobotStatus(RobotStatus& _return) { status_.robotStatus(_return); }
void PRCRobotHandler::getRobotIOStatus(IOStatus& _return) { status_.ioStatus(_return); }

void PRCRobotHandler::get_tcp_pose_coord(std::vector<double>& _return, const std::string& tool,
                                         const std::string& wobj) {
    // The text must stay equal to the RPC call's name, since it is what a refusal shows the
    // client. The final false selects the actual values; the command versions below pass true.
    status_.tcpInFrames("get_tcp_pose_coord", _return, tool, wobj, StatusRpc::Quantity::Pose, false);
}
void PRCRobotHandler::get_tcp_speed_coord(std::vector<double>& _return, const std::string& tool,
                                          const std::string& wobj) {
    status_.tcpInFrames("get_tcp_speed_coord", _return, tool, wobj, StatusRpc::Quantity::Speed, false);
}
void PRCRobotHandler::get_tcp_acceleration_coord(std::vector<double>& _return, const std::string& tool,
                                                 const std::string& wobj) {
    status_.tcpInFrames("get_tcp_acceleration_coord", _return, tool, wobj, StatusRpc::Quantity::Acceleration,
                        false);
}
void PRCRobotHandler::get_tcp_pose_command_coord(std::vector<double>& _return, const std::string& tool,
                                                 const std::string& wobj) {
    status_.tcpInFrames("get_tcp_pose_command_coord", _return, tool, wobj, StatusRpc::Quantity::Pose, true);
}
void PRCRobotHandler::get_tcp_speed_command_coord(std::vector<double>& _return, const std::string& tool,
                                                  const std::string& wobj) {
    status_.tcpInFrames("get_tcp_speed_command_coord", _return, tool, wobj, StatusRpc::Quantity::Speed, true);
}
void PRCRobotHandler::get_tcp_acceleration_command_coord(std::vector<double>& _return, const std::string& tool,
                                                         const std::string& wobj) {
    status_.tcpInFrames("get_tcp_acceleration_command_coord", _return, tool, wobj, StatusRpc::Quantity::Acceleration,
                        true);
}
void PRCRobotHandler::get_tcp_force_tool(std::vector<double>& _return, const std::string& tool) {
    status_.tcpForceInTool(_return, tool);
}

}  // namespace rc::rpc
