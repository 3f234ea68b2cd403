#include "control/script/block/ControlFlowBlocks.h"

#include "control/script/block/LuaText.h"

namespace rc::control {

void MainTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "--In Module: Main\n";
    if (repeat) out << "while (1) do";
}

void MainTaskBlock::toLuaTailHook(std::ostream& out) {
    if (repeat) out << "sleep_ms(8)\n" << "end\n";
}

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
    out << "end\n";
    const std::string reentrant = plain("reentrant");
    if (reentrant == "nil" || reentrant == "true") {
        out << "thread_id_" << thread << "=threadCreate( thread_fun_def_" << thread << " )\n";
    } else if (reentrant == "false") {
        out << "thread_id_" << thread << "=threadCreate(" << luatext::quote(thread + "_reentrant_tag")
            << ",thread_fun_def_" << thread << " )\n";
    }
}

}  // namespace rc::control
