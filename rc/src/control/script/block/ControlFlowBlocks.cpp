/*
 * Writes the Lua text of the blocks that shape a program's flow. Each block opens its construct in
 * the content hook and, where it has one, closes it in the tail hook, with the children's text in
 * between, so both hooks must decide alike which construct is open. If, Elsif and Else share a
 * single closing "end", which is written by the last enabled member of the chain. Parameters are
 * read as Lua text or as escaped literals, and names that become code are checked before they are
 * written.
 */
#include "control/script/block/ControlFlowBlocks.h"

#include <cstdio>

#include "common/UUID.h"
#include "control/script/block/LuaText.h"
#include "mbl/Constants.h"

namespace rc::control {

void MainTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "--In Module: Main\n";
    if (repeat) out << "while (1) do";
}

void MainTaskBlock::toLuaTailHook(std::ostream& out) {
    if (repeat) out << "sleep_ms(8)\n" << "end\n";
}

// Both hooks call this rather than keep the result, so the function's definition and the line that
// starts it agree on the name. The check covers the prefixed name, the one that is written: a
// thread called "7" can pass, since thread_fun_def_7 begins with a letter.
std::string ThreadTaskBlock::threadName(bool& refused) const {
    const std::string nameId = plain("nameId");
    const std::string thread = nameId != "nil" ? nameId : name;
    refused = !luatext::isName("thread_fun_def_" + thread);
    return refused ? std::string() : thread;
}

void ThreadTaskBlock::toLuaContentHook(std::ostream& out) {
    bool refused = false;
    const std::string thread = threadName(refused);
    out << "--In Thread " << luatext::comment(name) << "\n";
    if (refused) out << "-- thread name left out: it makes no Lua name\n";
    out << "function thread_fun_def_" << thread << "()";
    if (repeat) out << "\nwhile (1) do";
}

void ThreadTaskBlock::toLuaTailHook(std::ostream& out) {
    bool refused = false;
    const std::string thread = threadName(refused);
    if (repeat) out << "sleep_ms(8)\n" << "end\n";
    // This closes the function, after the loop's own "end" when there is one; the threadCreate
    // line has to follow it to stand outside the function body.
    out << "end\n";
    // Every thread is started. Only one that is not reentrant ("false", or
    // 0) is started under its tag, so that the host refuses a second one
    // while it runs.
    const std::string reentrant = plain("reentrant");
    if (reentrant == "false" || reentrant == "0") {
        out << "thread_id_" << thread << "=threadCreate(" << luatext::quote(thread + "_reentrant_tag")
            << ",thread_fun_def_" << thread << " )\n";
    } else {
        out << "thread_id_" << thread << "=threadCreate( thread_fun_def_" << thread << " )\n";
    }
}

}  // namespace rc::control

namespace rc::control {

namespace {

// The start move's speed: degrees per second as the block holds it, in
// radians per second as movej2 takes it.
using v::mbl::deg2rad;

// Six decimals and no exponent: 30 degrees per second becomes 0.523599.
std::string printFixed(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", value);
    return buf;
}

}  // namespace

std::string StartTaskBlock::speed() const {
    const auto v = getValue("v");
    if (v->type == ScriptParam::ParamInt) return printFixed(v->intValue * deg2rad);
    if (v->type == ScriptParam::ParamDouble) return printFixed(v->doubleValue * deg2rad);
    // A variable converts when the program runs; anything else is no speed,
    // and movej2 refuses the nil.
    if (v->type == ScriptParam::ParamLocalVar || v->type == ScriptParam::ParamGlobalVar) {
        // A variable whose name was refused prints as kRefusedName; wrapping that in math.rad
        // would turn the refusal into code, so it falls through to nil.
        const std::string printed = v->toString();
        if (printed != luatext::kRefusedName) return "math.rad(" + printed + ")";
    }
    return "nil";
}

void StartTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "movej2(" << plain("pose") << ", " << speed() << ", 5.2359875, 0, true";
    // The op argument is appended only on request, so without it the call ends after its fifth
    // argument.
    if (plain("use_op") == "true") out << "," << plain("op");
    out << ")";
}

// Looks ahead along the siblings to find out who closes the chain. For If, disabled Elsif, Else,
// the If passes over the Elsif, finds the Else and writes nothing, and the Else writes the "end".
// For If, Set, Else, the Set block breaks the search and the If closes itself.
void ConditionTaskBlock::toLuaTailHook(std::ostream& out) {
    auto following = next();
    while (following) {
        auto* block = dynamic_cast<ScriptTaskBlock*>(following.get());
        if (!block || (block->getTag() != "Elsif" && block->getTag() != "Else")) break;
        // The chain goes on in the next enabled Elsif or Else, which closes it.
        if (!block->getDisabled()) return;
        following = following->next();
    }
    out << "end\n";
}

void IfTaskBlock::toLuaContentHook(std::ostream& out) {
    setLine(out, false);
    const std::string type = plain("type");
    if (type == "expr") {
        out << "\nif (is_valid(" << plain("val") << " )) then";
    } else if (type == "di") {
        const IoAddress io = ioAddress("var");
        out << (io.tool ? "\nif (get_tool_digital_in(" : "\nif (get_standard_digital_in(") << io.number
            << ")==" << plain("val") << ") then";
    }
}

void ElsifTaskBlock::toLuaContentHook(std::ostream& out) {
    // Text written ahead of the elseif belongs, in Lua, to the branch above it, so the line marker
    // lands at the end of that branch.
    setLine(out, false);
    out << "\nelseif (is_valid(" << plain("val") << ")) then";
}

void ElseTaskBlock::toLuaContentHook(std::ostream& out) {
    setLine(out, false);
    out << "\nelse";
}

// Unconditional, because the If or Elsif before an enabled Else has left its "end" to it.
void ElseTaskBlock::toLuaTailHook(std::ostream& out) { out << "end\n"; }

void WhileTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "count") {
        const std::string loopVar = plain("loopVar");
        if (loopVar != "nil" && luatext::isTarget(loopVar)) {
            counterName = loopVar;
        } else {
            // Only a name that was given and refused is reported; a block without a loopVar gets a
            // generated counter silently.
            if (loopVar != "nil") out << "-- loop counter of block" << commentId() << " renamed: not a Lua name\n";
            // The random part gives nested loops counters of their own. The first eight characters
            // of a UUID are hexadecimal digits without a hyphen, so the whole stays one Lua name.
            counterName = "whileLoopTime_" + v::common::UUID::genUUID().substr(0, 8);
        }
        const std::string& c = counterName;
        // The counter is lowered before it is tested. With "val" 3 the children run while it holds
        // 2, 1 and 0, which makes three passes, and the fourth test sees -1 and breaks. With 0 the
        // first test already breaks, so the children never run.
        out << c << " = " << plain("val") << "\n"
            << "while ( 1 ) do\n"
            << c << " = " << c << "-1 if( " << c << "< 0 ) then break end";
    } else if (type == "inf") {
        out << "while ( 1 ) do";
    } else if (type == "expr") {
        out << "while ( is_valid(" << plain("val") << ")) do";
    }
}

void WhileTaskBlock::toLuaTailHook(std::ostream& out) {
    out << "sleep_ms(8)\n" << "end\n";
    // Clears the counter once the loop is left, so a loopVar chosen by the user reads nil
    // afterwards. This relies on the content hook having run first on the same object, as
    // counterName is set there.
    if (plain("type") == "count") out << counterName << " = nil ";
}

void GotoTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string label = plain("label");
    if (label == "nil" || luatext::isName(label)) {
        out << "goto " << label;
    } else {
        // A comment takes the place of the jump, as an invalid name after goto would keep the
        // whole script from loading. LabelTaskBlock applies the same name check, so the two sides
        // are left out together.
        out << "-- jump of block" << commentId() << " left out: its label is not a Lua name";
    }
}

void LabelTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string label = plain("name");
    if (luatext::isName(label)) {
        out << "::" << label << ":: ";
    } else {
        out << "-- label of block" << commentId() << " left out: not a Lua name\n";
    }
    setLine(out, false);
}

void GroupTaskBlock::toLuaContentHook(std::ostream& out) { out << "--In Group"; }

// Asked by both hooks, which keeps the start and end comments paired. Any type other than "file"
// is written as a call, whatever the inline flag says.
bool SubprogramTaskBlock::isInline() const { return plain("type") == "file" && flag("inline"); }

void SubprogramTaskBlock::toLuaContentHook(std::ostream& out) {
    if (isInline()) {
        out << "--Subprogram start";
    } else {
        out << "sub_program(" << quoted("name") << "," << luatext::quote(id) << ")";
    }
}

void SubprogramTaskBlock::toLuaTailHook(std::ostream& out) {
    if (isInline()) out << "--Subprogram end\n";
}

void TaskScriptBlock::toLuaContentHook(std::ostream& out) {
    if (plain("type") == "file") {
        out << "script(" << luatext::quote(plain("val")) << ")";
    } else {
        // The text goes out unescaped and may span several lines; it becomes part of the program
        // as it stands.
        out << plain("val");
    }
}

void StopTaskBlock::toLuaContentHook(std::ostream& out) { out << "stop()"; }

void AbortTaskBlock::toLuaContentHook(std::ostream& out) { out << "abort()"; }

void TimerStartTaskBlock::toLuaContentHook(std::ostream& out) { out << "timer_start()"; }

void TimerEndTaskBlock::toLuaContentHook(std::ostream& out) { out << "timer_end(" << quoted("val") << ")"; }

}  // namespace rc::control
