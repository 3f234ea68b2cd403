#include "control/channels/scriptlib/EAxisMoveArgs.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MotionOperations.h"

namespace rc::control {

namespace text = script_text;

namespace {

void needArguments(const ScriptArgs& args, int least) { script_args::require(args, least, 1); }

// Values of a scheme target the scheme's axes do not use.
constexpr double kUnusedTargetValue = 0.0;
constexpr std::int64_t kTargetAxes = 3;

// Truncated toward zero into a 32-bit field; a value that has no such
// integer is refused rather than wrapped into another one.
std::int32_t integerField(double v, int number) {
    const double t = std::trunc(v);
    if (!(t >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
          t <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        refuseCall(number, text::kParameterMismatch);
    return static_cast<std::int32_t>(t);
}

// A jog direction only tells 1 from every other value: out of range it
// keeps its sign's meaning (not 1, so negative) instead of being refused.
std::int32_t jogDirection(double v) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (!(v > static_cast<double>(Limits::min()))) return Limits::min();
    if (!(v < static_cast<double>(Limits::max()))) return Limits::max();
    return static_cast<std::int32_t>(std::trunc(v));
}

// The arm move with the three external-axis arguments before its block flag.
MoveCall readCombined(TableArgs& args, const EAxisScriptEnv& env, int least, ArmMoveForm form,
                      MoveCall (*read)(ScriptArgs&, const MoveScriptEnv&, const ArmMoveForm&)) {
    needArguments(args, least);
    form.inserted.count = 3;
    form.inserted.read = [&args, &env](ScriptArgs&, int first, int block, MoveData& data) {
        readSchemeArgs(args, first, data);
        checkSchemes(data, block, env);
    };
    return read(args, env.move, form);
}

ArmMoveForm jointForm() {
    ArmMoveForm form;
    form.maxSpeed = EAxisArgBounds::kMaxJointSpeed;
    form.refuseKindTwo = false;
    return form;
}

}  // namespace

void readSingleScheme(TableArgs& args, int first, MoveData& data) {
    data.eaxis_scheme_name.push_back(args.checkString(first));
    if (args.checkTable(first + 1) != kTargetAxes) refuseCall(first + 1, text::kTooFewParameters);
    MovePose target{};
    target.fill(kUnusedTargetValue);
    for (std::int64_t k = 0; k < kTargetAxes; ++k)
        target[static_cast<std::size_t>(k)] = args.elementNumber(first + 1, k + 1);
    // One target per name, whether or not a live scheme answers to it now:
    // the controller pairs names, targets and speeds by their place.
    data.eaxis_pos.push_back(target);
    data.eaxis_vel.push_back(args.checkNumber(first + 2));
}

void readSchemeList(TableArgs& args, int first, MoveData& data) {
    const std::int64_t n = args.checkTable(first);
    if (n > static_cast<std::int64_t>(MoveData::kMaxSchemes)) refuseCall(first, text::kParameterMismatch);
    // The names may all be one text, a reference each to the script.
    CopyBudget budget(args, first);
    for (std::int64_t i = 1; i <= n; ++i) {
        data.eaxis_scheme_name.push_back(args.elementString(first, i));
        budget.take(data.eaxis_scheme_name.back().size());
    }
    if (args.checkTable(first + 1) != n) refuseCall(first + 1, text::kParameterMismatch);
    {
        const std::unique_ptr<TableArgs> targets = args.open(first + 1);
        for (int i = 1; i <= static_cast<int>(n); ++i) {
            const std::unique_ptr<TableArgs> values = targets->open(i);
            MovePose target{};
            target.fill(kUnusedTargetValue);
            for (int k = 0; k < static_cast<int>(kTargetAxes); ++k)
                target[static_cast<std::size_t>(k)] = values->checkNumber(k + 1);
            data.eaxis_pos.push_back(target);
        }
    }
    if (args.checkTable(first + 2) != n) refuseCall(first + 2, text::kParameterMismatch);
    for (std::int64_t i = 1; i <= n; ++i) data.eaxis_vel.push_back(args.elementNumber(first + 2, i));
}

void readSchemeArgs(TableArgs& args, int first, MoveData& data) {
    data.eaxis_scheme_name.clear();
    data.eaxis_pos.clear();
    data.eaxis_vel.clear();
    switch (args.type(first)) {
        case ScriptType::String: readSingleScheme(args, first, data); return;
        case ScriptType::Table: readSchemeList(args, first, data); return;
        // A move of external axes that names none would quietly move the arm alone.
        default: refuseCall(first, text::kParameterMismatch);
    }
}

// The lists read into `data` through the shared check under `rules`; its
// refusal carries `number`. The names pass through the check and back into
// `data` without a copy: they were counted once, against the script's
// budget, as they were read.
void checkSchemeLists(MoveData& data, int number, const SchemeRules& rules) {
    SchemeArgs lists;
    lists.names = std::move(data.eaxis_scheme_name);
    for (const MovePose& t : data.eaxis_pos)
        lists.targets.emplace_back(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(kTargetAxes));
    lists.speeds = data.eaxis_vel;
    if (!fillSchemes(std::move(lists), rules, data).reason.empty()) refuseCall(number, text::kParameterMismatch);
}

void checkSchemes(MoveData& data, int number, const EAxisScriptEnv& env) {
    checkSchemeLists(data, number, SchemeRules::forScript(env.schemeConfigured));
}

MoveCall readMoveEAxis(TableArgs& args, const EAxisScriptEnv& env) {
    constexpr int kBlock = 4;
    needArguments(args, 3);
    MoveCall call;
    MoveData& d = call.data;
    readSchemeArgs(args, 1, d);
    checkSchemes(d, kBlock, env);
    call.block = move_step::readBlock(args, kBlock, kBlock, env.move);
    const bool op = move_step::readOptionalTriggers(args, kBlock + 1, kBlock + 1, d);
    move_step::readDefinedAcc(args, op ? kBlock + 2 : kBlock + 1, d);
    return call;
}

MoveCall readMovej2EAxis(TableArgs& args, const EAxisScriptEnv& env) {
    return readCombined(args, env, 6, jointForm(), readMovej2Form);
}

MoveCall readMovejPose2EAxis(TableArgs& args, const EAxisScriptEnv& env) {
    return readCombined(args, env, 6, jointForm(), readMovejPose2Form);
}

MoveCall readMovelEAxis(TableArgs& args, const EAxisScriptEnv& env) {
    return readCombined(args, env, 6, ArmMoveForm{}, readMovelForm);
}

MoveCall readMovecEAxis(TableArgs& args, const EAxisScriptEnv& env) {
    ArmMoveForm form;
    form.optionalArcMode = true;
    return readCombined(args, env, 7, form, readMovecForm);
}

MoveCall readMoveCircleEAxis(TableArgs& args, const EAxisScriptEnv& env) {
    return readCombined(args, env, 7, ArmMoveForm{}, readMoveCircleForm);
}

JogEAxisCall readMoveJogEAxis(ScriptArgs& args, const EAxisScriptEnv& env) {
    // Programs have always seen an unknown axis as number 2 and a speed out
    // of range as number 4.
    constexpr int kNameRefusal = 2;
    constexpr int kSpeedRefusal = 4;
    needArguments(args, 3);
    EAxisJogArgs jog;
    jog.name = args.checkString(1);
    jog.direction = jogDirection(args.checkNumber(2));
    jog.vel = args.checkNumber(3);
    // No configuration to ask refuses every axis.
    std::function<bool(const std::string&)> configured = env.axisConfigured;
    if (!configured) configured = [](const std::string&) { return false; };
    const Built<MoveJogEAxisTask> built = jogEAxis(jog, EAxisJogRules::forScript(configured));
    if (!built.ok())
        refuseCall(built.refusal.argument == kEAxisJogName ? kNameRefusal : kSpeedRefusal, built.refusal.reason);
    return JogEAxisCall{built.task->name, built.task->jog_direction, built.task->vel};
}

MoveCall readMoveFixed(TableArgs& args, const MoveScriptEnv& env) {
    constexpr int kSchemes = 5;
    constexpr int kBlock = 8;
    needArguments(args, 4);
    MoveCall call;
    MoveData& d = call.data;
    call.block = Task::NonBlock;
    // Both names answer for the first argument, as programs know it.
    move_step::readTool(args, 1, 1, env, d);
    move_step::readWobj(args, 2, 1, env, d);
    d.axis = integerField(args.checkNumber(3), 3);
    d.timer = integerField(args.checkNumber(4), 4);
    if (args.count() == 4) return call;

    switch (args.type(kSchemes)) {
        case ScriptType::String: readSingleScheme(args, kSchemes, d); break;
        case ScriptType::Number: args.checkString(kSchemes); break;  // the argument error
        case ScriptType::Table:
            if (args.checkTable(kSchemes) == 0) break;
            if (args.elementType(kSchemes, 1) == ScriptType::String) {
                readSchemeList(args, kSchemes, d);
                break;
            }
            // The short form: the fifth argument is the trigger table.
            d.op = readTriggerTable(args, kSchemes, kSchemes);
            return call;
        default: refuseCall(kSchemes, text::kParameterMismatch);
    }
    // The fixed move's own rules: no name compared, no speed range; a value
    // that is not finite is refused as for every scheme move.
    checkSchemeLists(d, kSchemes, SchemeRules::forScriptFixedMove());
    args.checkBoolean(kBlock);  // required in these forms
    call.block = move_step::readBlock(args, kBlock, kBlock, env);
    const bool op = move_step::readOptionalTriggers(args, kBlock + 1, kBlock + 1, d);
    move_step::readDefinedAcc(args, op ? kBlock + 2 : kBlock + 1, d);
    return call;
}

}  // namespace rc::control
