/*
 * Builds one-line texts of a move's triggers: each composite record wraps the text of its single
 * triggers in labelled braces, and nothing here changes a trigger.
 */
#include "control/task/motion/Op.h"

#include <cstdio>

namespace rc::control {

namespace {
void appendReal(std::string& out, const char* label, double v) {
    char buf[64];
    // Six decimals, so 0.5 gives "0.500000"; snprintf cuts a longer number to 63 characters and
    // still terminates it.
    std::snprintf(buf, sizeof buf, "%f", v);
    out += label;
    out += buf;
}
}  // namespace

std::string SingleOp::getDescribe() const {
    std::string out = "type:" + std::to_string(type);
    // An unset trigger stops at "type:0", whatever its other fields hold.
    if (type != 0) {
        out += ",io:" + std::to_string(io);
        appendReal(out, ",value:", value);
        appendReal(out, ",time:", time);
        appendReal(out, ",dist:", dist);
        out += ",event:";
        out += event;
    }
    return out;
}

std::string Op::getDescribe() const {
    return "start_op:{" + start_op.getDescribe() + "},finish_op:{" + finish_op.getDescribe() + "},pause_op:{" +
           pause_op.getDescribe() + "}";
}

std::string WeaveOp::getDescribe() const {
    return "left_op:{" + left_op.getDescribe() + "},right_op:{" + right_op.getDescribe() +
           "},left_to_right_middle_op:{" + left_to_right_middle_op.getDescribe() + "},right_to_left_middle_op:{" +
           right_to_left_middle_op.getDescribe() + "}";
}

}  // namespace rc::control
