/*
 * Writes the Lua calls for outputs, waits, sockets, serial and CAN traffic, logs, messages and
 * plug-ins. Each content hook picks a call from the block's "type" where it has one, then fills in
 * parameters as Lua text or as quoted literals. Assignments to variables share one pattern: check
 * the target, then use set_value for a global and a plain assignment for the rest. The wait block
 * is the exception to one call per block, as it builds a polling loop from pieces that its methods
 * share.
 */
#include "control/script/block/IoBlocks.h"

#include "control/script/block/LuaText.h"

namespace rc::control {

void SetTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "do") {
        const IoAddress io = ioAddress("var");
        if (io.tool) {
            out << "set_tool_digital_out(" << io.number << "," << plain("val") << ")";
        } else {
            // Written for standard outputs only, and ahead of the value, so the output already has
            // its mode when the value is set.
            out << "set_digital_output_mode(" << io.number << "," << wholeArgument("mode", "0") << ","
                << wholeArgument("freq", "0") << "," << wholeArgument("duty_cycle", "0") << ")\n";
            out << "set_standard_digital_out(" << io.number << "," << plain("val") << ")";
        }
    } else if (type == "ao") {
        // The number also selects the drive: current up to 100, voltage above.
        const IoAddress io = ioAddress("var");
        // The tool flag of the address is reused here to mean voltage; in the digital case above
        // it picks the tool's own functions.
        out << (io.tool ? "set_standard_analog_voltage_out(" : "set_standard_analog_current_out(") << io.number
            << "," << plain("val") << ")";
    } else if (type == "expr") {
        const auto var = getValue("var");
        const std::string target = var->toString();
        const std::string global = globalTargetName(*var, target);
        // Checked before either form of assignment, because the target would otherwise go into the
        // script as code. The refused case leaves a comment, so the block has no effect but the
        // program still loads.
        if (!isSafeTarget(*var, target)) {
            out << "-- variable of block" << commentId() << " not set: its name is not a Lua name";
        } else if (!global.empty()) {
            out << "set_value(" << luatext::quote(global) << "," << plain("val") << ")";
        } else {
            out << target << "=" << plain("val");
        }
    }
}

// Builds the same variable that ThreadTaskBlock assigns when it starts a thread: with "val" of "a"
// both use thread_id_a.
std::string WaitTaskBlock::threadVariable() const {
    const std::string variable = "thread_id_" + plain("val");
    return luatext::isName(variable) ? variable : std::string();
}

// The closed form is a complete statement. The open form stops after the sleep and leaves the
// loop's body and "end" to writeTimeoutWait. A type without a condition, such as "delay", gives an
// empty string, which the content hook takes as nothing to write.
std::string WaitTaskBlock::conditionLoop(bool closed) const {
    const std::string type = plain("type");
    const char* body = closed ? ") do sleep(1) end" : ") do sleep(1) \n";
    if (type == "di") {
        const IoAddress io = ioAddress("var");
        if (io.tool) return "while (not(get_tool_digital_in(" + io.number + ")==" + plain("val") + ")" + body;
        return "while ( not(get_standard_digital_in(" + io.number + ")==" + plain("val") + ")" + body;
    }
    if (type == "expr") return "while ( not(" + plain("val") + ") " + body;
    if (type == "thread") {
        const std::string variable = threadVariable();
        // threadWait is a single call with no loop to break out of, so the form with a time-out
        // polls threadIsExist instead.
        if (closed) return variable.empty() ? std::string() : "threadWait(" + variable + ")";
        return "while (threadIsExist(" + (variable.empty() ? std::string("nil") : variable) + ")" + body;
    }
    return {};
}

void WaitTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    // A delay does not return here: it runs on through the code below, where its empty loop text
    // adds nothing, with or without a time-out.
    if (type == "delay") out << "sleep(" << plain("val") << ")";
    if (plain("check_timeout") == "true") {
        // Without a condition there is no loop for the time-out to end.
        const std::string head = conditionLoop(false);
        if (!head.empty()) writeTimeoutWait(out, head);
        return;
    }
    const std::string loop = conditionLoop(true);
    if (type == "thread" && loop.empty()) {
        out << "-- block" << commentId() << " waits on no thread: its name is not a Lua name";
    } else {
        out << loop;
    }
}

// Called twice for one wait: false goes in before the loop and true when the time runs out. After
// the wait the variable therefore tells whether it timed out, and a condition that is met in time
// leaves it false.
void WaitTaskBlock::writeResult(std::ostream& out, bool value) const {
    const auto ret = getValue("timeout_ret");
    const std::string target = ret->toString();
    // Without a usable result variable the wait sets nothing.
    if (target.empty() || target == "nil" || !isSafeTarget(*ret, target)) return;
    const char* text = value ? "true" : "false";
    const std::string global = globalTargetName(*ret, target);
    if (!global.empty()) {
        out << "set_value(" << luatext::quote(global) << "," << text << ")\n";
    } else {
        out << target << "=" << text << " \n";
    }
}

void WaitTaskBlock::writeTimeoutWait(std::ostream& out, const std::string& loopHead) const {
    // The outer do block keeps wait_count and once local, so several waits in one program do not
    // disturb each other. The count is in passes: a timeout of 500 gives 5, each pass sleeps first
    // and then takes one off, and the fifth reaches 0 and ends the wait. With a timeout of 0 the
    // wait ends after the first sleep.
    out << "do \n"
        << "local wait_count = " << plain("timeout") << "/100 \n"
        << "local once=false \n";
    writeResult(out, false);
    out << loopHead
        << "if(wait_count>0) then wait_count = wait_count-1 end  if(wait_count<=0 and not once) then  \n";
    // Run out: the result is set and the wait ends in every operation mode;
    // in manual mode (0) the program pauses on the wait message first.
    writeResult(out, true);
    // The ends close, in this order, the mode test, the time-out test right after its break, the
    // while loop opened by loopHead and the outer do block. A change to the open loop text must
    // keep this count.
    out << "if (get_robot_state()[4]==0) then \n"
        << "once=true wait_message() \n"
        << "end \n"
        << "break end \n"
        << "end \n"
        << "end";
}

void SocketOpenTaskBlock::toLuaContentHook(std::ostream& out) {
    // The address and the name are quoted literals, while the port is written as Lua text, so it
    // can be a variable or an expression.
    out << "socket_open(" << quoted("ip") << "," << plain("port") << "," << quoted("name") << ",3000)";
}

void SocketSendTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "socket_write(" << quoted("val") << "," << quoted("name") << ",3000)";
}

void SocketRecvTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "str") {
        // The socket's name has a different place in each of the three calls: fourth here, first
        // in socket_read_str_num and second in socket_read_num.
        out << "socket_read_string(" << plain("length") << "," << quoted("prefix") << "," << quoted("suffix") << ","
            << quoted("name") << "," << plain("timeout") << ")";
    } else if (type == "str_num") {
        out << "socket_read_str_num(" << quoted("name") << "," << plain("timeout") << ")";
    } else if (type == "num") {
        out << "socket_read_num(" << plain("length") << "," << quoted("name") << "," << plain("timeout") << ")";
    }
}

void SocketCloseTaskBlock::toLuaContentHook(std::ostream& out) { out << "socket_close(" << quoted("name") << ")"; }

void CommSendTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "485") {
        // The data is Lua text in all three forms, not a quoted string, so it can name a variable
        // or build a table.
        out << "write_data_485(" << plain("data") << ")";
    } else if (type == "can") {
        out << "write_data_can(" << plain("canid") << "," << plain("data") << ")";
    } else if (type == "tool") {
        out << "tool_write_data_485(" << plain("data") << ")";
    }
}

void CommRecvTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "485") {
        out << "read_data_485()";
    } else if (type == "can") {
        out << "read_data_can()";
    } else if (type == "tool") {
        out << "tool_read_data_485()";
    }
}

void LogTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string var = plain("var");
    out << "log(" << quoted("desc");
    // Only an empty text drops the second argument; a variable that prints nil is still passed.
    if (!var.empty()) out << "," << var;
    out << ")";
}

void MessageTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    // Without a type the call gets the bare number 0; a given type is passed as a quoted literal.
    out << "message(" << quoted("msg") << "," << (type == "nil" ? std::string("0") : quoted("type")) << ")";
}

void PluginTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string enter = plain("enter");
    if (enter != "nil") out << enter;
}

void PluginTaskBlock::toLuaTailHook(std::ostream& out) {
    // Written after the children and on a line of its own. The timer blocks replace only the
    // content hook, so their "exit" text still comes out here.
    const std::string exit = plain("exit");
    if (exit != "nil") out << exit << "\n";
}

}  // namespace rc::control
