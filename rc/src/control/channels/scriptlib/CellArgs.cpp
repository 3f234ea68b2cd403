#include "control/channels/scriptlib/CellArgs.h"

#include "control/model/PhysicalBounds.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

namespace {

constexpr std::int64_t kPoseLength = 6;
constexpr std::int64_t kPayloadLength = 4;
constexpr std::int64_t kInertiaLength = 6;

[[noreturn]] void mismatch(int number) { throw ScriptFault(number, script_text::kParameterMismatch); }

void needArgs(const ScriptArgs& args, int needed) {
    if (args.count() < needed) throw ScriptFault(1, script_text::kTooFewParameters);
}

// The table at pos must hold exactly `length` elements (else the mismatch
// `number`), each a number.
template <std::size_t N>
std::array<double, N> numbersOf(ScriptArgs& args, int pos, int number) {
    if (args.checkTable(pos) != static_cast<std::int64_t>(N)) mismatch(number);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = args.elementNumber(pos, static_cast<std::int64_t>(i + 1));
    return out;
}

// x, y, z, rx, ry, rz split into the records' "xyz" and "rpy"; a frame
// outside the model's bounds is the mismatch `number`.
void splitPose(const std::array<double, kPoseLength>& pose, std::array<double, 3>& xyz, std::array<double, 3>& rpy,
               int number) {
    if (!bounds::framePose(pose)) mismatch(number);
    for (std::size_t i = 0; i < 3; ++i) {
        xyz[i] = pose[i];
        rpy[i] = pose[i + 3];
    }
}

// The tool setters' payload: empty (nothing carried) or mass and centre of
// mass within the model's bounds.
void readToolPayload(ScriptArgs& args, ToolDataCall& call) {
    constexpr int kPos = 3;
    const std::int64_t length = args.checkTable(kPos);
    if (length == 0) return;
    if (length != kPayloadLength) mismatch(kPos);
    call.mass = args.elementNumber(kPos, 1);
    for (std::size_t i = 0; i < 3; ++i) call.centroid[i] = args.elementNumber(kPos, static_cast<std::int64_t>(i + 2));
    if (!bounds::payload(call.mass, call.centroid)) mismatch(kPos);
}

[[noreturn]] void notFound(const char* prefix, const std::string& name, int number) {
    throw ScriptFault(number, prefix + name + ")", ScriptFault::Text::Untranslated);
}

void setName(FrameName& field, const std::string& name) {
    field.set(name.substr(0, FrameName::kCapacity - 1));
}

}  // namespace

ToolDataCall readSetToolData(ScriptArgs& args, const CellToolCheck* cell) {
    needArgs(args, 3);
    ToolDataCall call;
    call.name = args.checkString(1);
    if (cell && !cell->known(call.name)) notFound(script_text::kCellToolNotFound, call.name, 1);
    splitPose(numbersOf<kPoseLength>(args, 2, 2), call.xyz, call.rpy, 2);
    readToolPayload(args, call);
    if (args.count() > 3) call.inertia = numbersOf<kInertiaLength>(args, 4, 4);
    if (!bounds::inertia(call.inertia)) mismatch(4);
    return call;
}

WobjCall readSetWobj(ScriptArgs& args, bool realtimeThread, const CellWobjEdit* cell) {
    needArgs(args, 2);
    WobjCall call;
    call.name = args.checkString(1);
    if (cell && !cell->known(call.name)) notFound(script_text::kCellWobjNotFound, call.name, 2);
    splitPose(numbersOf<kPoseLength>(args, 2, 2), call.xyz, call.rpy, 2);
    if (cell) cell->write(call);
    if (args.count() > 2) call.block = args.checkBoolean(3) ? Task::SelfFollowed : Task::NonBlock;
    if (call.block != Task::NonBlock && realtimeThread) throw ScriptFault(3, script_text::kBlockingInRealtime);
    return call;
}

WobjOffsetCall readSetWobjOffset(ScriptArgs& args) {
    needArgs(args, 1);
    WobjOffsetCall call;
    call.active = args.checkBoolean(1);
    if (call.active) call.offset = numbersOf<kPoseLength>(args, 2, 2);
    if (!bounds::framePose(call.offset)) mismatch(2);
    return call;
}

LoadDataCall readSetLoadData(ScriptArgs& args) {
    constexpr int kPos = 1;
    needArgs(args, 1);
    const std::array<double, kPayloadLength> payload = numbersOf<kPayloadLength>(args, kPos, kPos);
    LoadDataCall call;
    call.mass = payload[0];
    for (std::size_t i = 0; i < 3; ++i) call.centre[i] = payload[i + 1];
    Built<SetLoadDataTask> built = setLoadData(call.mass, call.centre);
    if (!built.ok()) mismatch(kPos);
    call.task = std::move(built.task);
    return call;
}

std::shared_ptr<SetCoordTcpTask> toolDataTask(const ToolDataCall& call) {
    auto task = std::make_shared<SetCoordTcpTask>();
    setName(task->name, call.name);
    task->xyz = call.xyz;
    task->rpy = call.rpy;
    task->mass = call.mass;
    task->centroid = call.centroid;
    task->inertiatensor = call.inertia;
    task->block = Task::SelfFollowed;
    return task;
}

std::shared_ptr<SetCoordUserTask> wobjTask(const WobjCall& call) {
    auto task = std::make_shared<SetCoordUserTask>();
    setName(task->name, call.name);
    task->xyz = call.xyz;
    task->rpy = call.rpy;
    task->block = call.block;
    return task;
}

std::shared_ptr<SetCoordinateUserOffsetTask> wobjOffsetTask(const WobjOffsetCall& call) {
    auto task = std::make_shared<SetCoordinateUserOffsetTask>();
    task->active = call.active;
    task->coord_offset = call.offset;
    task->block = Task::SelfFollowed;
    return task;
}

std::shared_ptr<SetLoadDataTask> loadDataTask(const LoadDataCall& call) {
    call.task->block = Task::SelfFollowed;
    return call.task;
}

}  // namespace rc::control
