#include "control/script/block/IoBlocks.h"

#include "control/script/block/LuaText.h"

namespace rc::control {

void SetTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    const std::int32_t n = integer("var");
    if (type == "do") {
        if (n <= kToolIoBase) {
            out << "set_digital_output_mode(" << n << "," << integer("mode") << "," << integer("freq") << ","
                << integer("duty_cycle") << ")\n";
            out << "set_standard_digital_out(" << n << "," << plain("val") << ")";
        } else {
            out << "set_tool_digital_out(" << n - kToolIoBase << "," << plain("val") << ")";
        }
    } else if (type == "ao") {
        if (n <= kToolIoBase) {
            out << "set_standard_analog_current_out(" << n << "," << plain("val") << ")";
        } else {
            out << "set_standard_analog_voltage_out(" << n - kToolIoBase << "," << plain("val") << ")";
        }
    } else if (type == "expr") {
        const auto var = getValue("var");
        const std::string target = var->toString();
        if (!isSafeTarget(*var, target)) {
            out << "-- variable of block" << commentId() << " not set: its name is not a Lua name";
        } else if (isGlobalVariableName(target)) {
            out << "set_value(" << quoted("var") << "," << plain("val") << ")";
        } else {
            out << target << "=" << plain("val");
        }
    }
}

std::string WaitTaskBlock::threadVariable() const {
    const std::string variable = "thread_id_" + plain("val");
    return luatext::isName(variable) ? variable : std::string();
}

void WaitTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "delay") out << "sleep(" << plain("val") << ")";
    if (plain("check_timeout") == "true") {
        writeTimeoutWait(out);
        return;
    }
    if (type == "di") {
        const std::int32_t n = integer("var");
        if (n > kToolIoBase) {
            out << "while (not(get_tool_digital_in(" << n - kToolIoBase << ")==" << plain("val")
                << ")) do sleep(1) end";
        } else {
            out << "while ( not(get_standard_digital_in(" << n << ")==" << plain("val") << ")) do sleep(1) end";
        }
    } else if (type == "expr") {
        out << "while ( not(" << plain("val") << ") ) do sleep(1) end";
    } else if (type == "thread") {
        const std::string variable = threadVariable();
        if (variable.empty()) {
            out << "-- block" << commentId() << " waits on no thread: its name is not a Lua name";
        } else {
            out << "threadWait(" << variable << ")";
        }
    }
}

void WaitTaskBlock::writeResult(std::ostream& out, bool value) const {
    const auto ret = getValue("timeout_ret");
    const std::string target = ret->toString();
    // Without a usable result variable the wait sets nothing.
    if (target.empty() || target == "nil" || !isSafeTarget(*ret, target)) return;
    const char* text = value ? "true" : "false";
    if (isGlobalVariableName(target)) {
        out << "set_value(" << quoted("timeout_ret") << "," << text << ")\n";
    } else {
        out << target << "=" << text << " \n";
    }
}

void WaitTaskBlock::writeTimeoutWait(std::ostream& out) const {
    const std::string type = plain("type");
    out << "do \n"
        << "local wait_count = " << plain("timeout") << "/100 \n"
        << "local once=false \n";
    writeResult(out, false);
    if (type == "di") {
        const std::int32_t n = integer("var");
        if (n > kToolIoBase) {
            out << "while (not(get_tool_digital_in(" << n - kToolIoBase << ")==" << plain("val")
                << ")) do sleep(1) \n";
        } else {
            out << "while ( not(get_standard_digital_in(" << n << ")==" << plain("val") << ")) do sleep(1) \n";
        }
    } else if (type == "expr") {
        out << "while ( not(" << plain("val") << ") ) do sleep(1) \n";
    } else if (type == "thread") {
        const std::string variable = threadVariable();
        out << "while (threadIsExist(" << (variable.empty() ? std::string("nil") : variable) << ")) do sleep(1) \n";
    }
    out << "if(wait_count>0) then wait_count = wait_count-1 end  if(wait_count<=0 and not once) then  \n"
        << "if(get_robot_state()[4]==1) then\n";
    writeResult(out, true);
    out << "elseif (get_robot_state()[4]==0) then \n";
    writeResult(out, true);
    out << "once=true wait_message() \n"
        << "break end \n"
        << "end \n"
        << "end \n"
        << "end";
}

void SocketOpenTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "socket_open(" << quoted("ip") << "," << plain("port") << "," << quoted("name") << ",3000)";
}

void SocketSendTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "socket_write(" << quoted("val") << "," << quoted("name") << ",3000)";
}

void SocketRecvTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "str") {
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
    if (!var.empty()) out << "," << var;
    out << ")";
}

void MessageTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    out << "message(" << quoted("msg") << "," << (type == "nil" ? std::string("0") : quoted("type")) << ")";
}

void PluginTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string enter = plain("enter");
    if (enter != "nil") out << enter;
}

void PluginTaskBlock::toLuaTailHook(std::ostream& out) {
    const std::string exit = plain("exit");
    if (exit != "nil") out << exit << "\n";
}

}  // namespace rc::control
