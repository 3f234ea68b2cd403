/*
 * Turns the script arguments of the tool, work object, offset and load setters into call records
 * that each carry a ready task. A reader checks the argument count, copies the tables out as
 * numbers and lets the shared operation build the task or name the argument it refuses. The task
 * functions then only set the block field on that same shared task, so they come after a
 * successful read.
 */
#include "control/channels/scriptlib/CellArgs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
constexpr std::int64_t kPayloadLength = 4;
constexpr std::int64_t kInertiaLength = 6;

[[noreturn]] void mismatch(int number) { throw ScriptFault(number, script_text::kParameterMismatch); }

// The fault number is 1 whichever argument is missing: a tool call with two arguments fails under
// 1, not 3.
void needArgs(const ScriptArgs& args, int needed) {
    if (args.count() < needed) throw ScriptFault(1, script_text::kTooFewParameters);
}

// The table at pos must hold exactly `length` elements (else the mismatch
// `number`), each a number.
template <std::size_t N>
std::array<double, N> numbersOf(ScriptArgs& args, int pos, int number) {
    // The length is compared before any element is read, so a table wrong in both length and
    // element type reports the mismatch.
    if (args.checkTable(pos) != static_cast<std::int64_t>(N)) mismatch(number);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = args.elementNumber(pos, static_cast<std::int64_t>(i + 1));
    return out;
}

// The numbers of the table at pos when it holds `length` elements, each a
// number. A table of another length gives as many zeros (at most one more
// than `length`), its elements unread: the shared operation refuses it by
// its length alone.
std::vector<double> cellTableNumbers(ScriptArgs& args, int pos, std::int64_t length) {
    // The clamp also bounds the allocation. For a pose (length 6), 4 elements give 4 zeros, a
    // million give 7 and a stated length of -2 gives none.
    const std::int64_t n = args.checkTable(pos);
    // A length a metatable states may be negative: no elements, which the
    // operation refuses as any wrong length.
    if (n != length)
        return std::vector<double>(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, length + 1)), 0.0);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(args.elementNumber(pos, i));
    return out;
}

template <class T>
std::shared_ptr<T> frameTaskOrRefused(Built<T> built) {
    // The operation's argument number becomes the script's error number unchanged, so both must
    // count arguments alike.
    if (!built.ok()) mismatch(built.refusal.argument);
    return std::move(built.task);
}

[[noreturn]] void notFound(const char* prefix, const std::string& name, int number) {
    throw ScriptFault(number, prefix + name + ")", ScriptFault::Text::Untranslated);
}

}  // namespace

ToolDataCall readSetToolData(ScriptArgs& args, const CellToolCheck* cell) {
    needArgs(args, 3);
    ToolDataArgs values;
    values.name = args.checkString(1);
    // An unknown name is refused before the tables are read, so it wins over a malformed pose.
    if (cell && !cell->known(values.name)) notFound(script_text::kCellToolNotFound, values.name, 1);
    values.pose = cellTableNumbers(args, 2, kCartesianAxes);
    values.payload = cellTableNumbers(args, 3, kPayloadLength);
    // Kept as a flag because an empty inertia table and an absent one both leave an empty vector.
    values.inertiaGiven = args.count() > 3;
    if (values.inertiaGiven) values.inertia = cellTableNumbers(args, 4, kInertiaLength);
    ToolDataCall call;
    call.name = values.name;
    call.task = frameTaskOrRefused(setToolData(values, FrameSetRules::forScript()));
    call.xyz = call.task->xyz;
    call.rpy = call.task->rpy;
    call.mass = call.task->mass;
    call.centroid = call.task->centroid;
    call.inertia = call.task->inertiatensor;
    return call;
}

WobjCall readSetWobj(ScriptArgs& args, bool realtimeThread, const CellWobjEdit* cell) {
    needArgs(args, 2);
    WobjCall call;
    call.name = args.checkString(1);
    if (cell && !cell->known(call.name)) notFound(script_text::kCellWobjNotFound, call.name, 2);
    call.task =
        frameTaskOrRefused(setWobj(call.name, cellTableNumbers(args, 2, kCartesianAxes), FrameSetRules::forScript()));
    call.xyz = call.task->xyz;
    call.rpy = call.task->rpy;
    // The callback sees the pose filled in above, but block still at its default.
    if (cell) cell->write(call);
    if (args.count() > 2) call.block = args.checkBoolean(3) ? Task::SelfFollowed : Task::NonBlock;
    // With no third argument block stays SelfFollowed, so a two-argument call on a real-time
    // thread is refused too; only an explicit false passes there.
    if (call.block != Task::NonBlock && realtimeThread) throw ScriptFault(3, script_text::kBlockingInRealtime);
    return call;
}

WobjOffsetCall readSetWobjOffset(ScriptArgs& args) {
    needArgs(args, 1);
    WobjOffsetCall call;
    call.active = args.checkBoolean(1);
    std::vector<double> offset;
    // When inactive, argument 2 is never looked at and the operation receives an empty vector.
    if (call.active) offset = cellTableNumbers(args, 2, kCartesianAxes);
    call.task = frameTaskOrRefused(setWobjOffset(call.active, offset, FrameSetRules::forScript()));
    call.offset = call.task->coord_offset;
    return call;
}

LoadDataCall readSetLoadData(ScriptArgs& args) {
    constexpr int kPos = 1;
    needArgs(args, 1);
    // Mass comes first, then the centre: {2.5, 0, 0, 0.1} gives mass 2.5 and centre {0, 0, 0.1}.
    const std::array<double, kPayloadLength> payload = numbersOf<kPayloadLength>(args, kPos, kPos);
    LoadDataCall call;
    call.mass = payload[0];
    for (std::size_t i = 0; i < 3; ++i) call.centre[i] = payload[i + 1];
    Built<SetLoadDataTask> built = setLoadData(call.mass, call.centre);
    // Mass and centre share one table, so whichever the operation refuses is reported under
    // argument 1.
    if (!built.ok()) mismatch(kPos);
    call.task = std::move(built.task);
    return call;
}

// The const record still lets its task be changed, and repeated calls return the same task, not a
// copy.
std::shared_ptr<SetCoordTcpTask> toolDataTask(const ToolDataCall& call) {
    call.task->block = Task::SelfFollowed;
    return call.task;
}

std::shared_ptr<SetCoordUserTask> wobjTask(const WobjCall& call) {
    call.task->block = call.block;
    return call.task;
}

std::shared_ptr<SetCoordinateUserOffsetTask> wobjOffsetTask(const WobjOffsetCall& call) {
    call.task->block = Task::SelfFollowed;
    return call.task;
}

// The task pointer is null in a default-made record, so pass only one that the reader returned.
std::shared_ptr<SetLoadDataTask> loadDataTask(const LoadDataCall& call) {
    call.task->block = Task::SelfFollowed;
    return call.task;
}

}  // namespace rc::control
