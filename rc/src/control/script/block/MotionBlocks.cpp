#include "control/script/block/MotionBlocks.h"

namespace rc::control {

void MotionCallBlock::writeCall(std::ostream& out, const char* head, std::initializer_list<Arg> args,
                                bool circleTail) const {
    out << head;
    bool first = true;
    for (const Arg& arg : args) {
        if (!first) out << ",";
        first = false;
        out << (arg.quoted ? quoted(arg.key) : plain(arg.key));
    }
    writeCallTail(out, circleTail);
}

void MotionCallBlock::writeCallTail(std::ostream& out, bool circleTail) const {
    if (plain("use_op") == "true") out << "," << plain("op");
    const auto acc = getValue("acc");
    const bool defaultAcc = acc->type == ScriptParam::ParamInt && acc->toString() == "9999";
    out << "," << (defaultAcc ? "true" : "false");
    if (circleTail && plain("circle") == "2") out << "," << plain("arc_angle");
    out << ")";
}

void MoveTaskBlock::toLuaContentHook(std::ostream& out) { out << "--In Move group"; }

// A type the block does not know writes no call: the frame's pieces only.
void MoveJTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "joint") {
        writeCall(out, "movej(", {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"block", false}},
                  false);
    } else if (type == "pose") {
        writeCall(out, "movej_pose(",
                  {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"q_near", false}, {"tcp", true},
                   {"user", true}, {"block", false}},
                  false);
    }
}

void MoveJ2TaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "joint") {
        writeCall(out, "movej2(", {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"block", false}},
                  false);
    } else if (type == "pose") {
        writeCall(out, "movej_pose2(",
                  {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"q_near", false}, {"tcp", true},
                   {"user", true}, {"block", false}},
                  false);
    }
}

void MoveLTaskBlock::toLuaContentHook(std::ostream& out) {
    writeCall(out, "movel(",
              {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"q_near", false}, {"tcp", true},
               {"user", true}, {"block", false}},
              false);
}

void MoveCTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string circle = plain("circle");
    const char* head = (circle == "true" || circle == "1") ? "move_circle(" : "movec(";
    writeCall(out, head,
              {{"pose1", false}, {"pose2", false}, {"v", false}, {"acc", false}, {"rad", false}, {"mode", false},
               {"q_near", false}, {"tcp", true}, {"user", true}, {"block", false}},
              true);
}

void MoveTCPTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "offset") {
        writeCall(out, "tcp_move(",
                  {{"offset", false}, {"v", false}, {"acc", false}, {"rad", false}, {"tcp", true}, {"block", false}},
                  false);
    } else if (type == "2p") {
        writeCall(out, "tcp_move_2p(",
                  {{"pose1", false}, {"pose2", false}, {"v", false}, {"acc", false}, {"rad", false}, {"tcp", true},
                   {"user", true}, {"block", false}},
                  false);
    }
}

void MoveWobjTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "offset") {
        writeCall(out, "wobj_move(",
                  {{"offset", false}, {"v", false}, {"acc", false}, {"rad", false}, {"user", true}, {"block", false}},
                  false);
    } else if (type == "2p") {
        writeCall(out, "wobj_move_2p(",
                  {{"pose1", false}, {"pose2", false}, {"v", false}, {"acc", false}, {"rad", false}, {"tcp", true},
                   {"user", true}, {"block", false}},
                  false);
    }
}

void SplineTaskBlock::toLuaContentHook(std::ostream& out) {
    // A spline always passes a blend radius.
    const std::string rad = plain("rad");
    out << "spline(" << plain("poses") << "," << plain("v") << "," << plain("acc") << ","
        << (rad == "nil" ? "0" : rad) << "," << quoted("tcp") << "," << quoted("user") << "," << plain("block");
    writeCallTail(out, false);
}

void MoveSpiralTaskBlock::toLuaContentHook(std::ostream& out) {
    writeCall(out, "move_spiral(",
              {{"pose1", false}, {"pose2", false}, {"rev", false}, {"len", false}, {"radius", false}, {"mode", false},
               {"v", false}, {"acc", false}, {"q_near", false}, {"tcp", true}, {"user", true}, {"block", false}},
              false);
}

void MoveFixedBlock::toLuaContentHook(std::ostream& out) {
    writeCall(out, "move_fixed(",
              {{"tcp", true}, {"user", true}, {"axis", false}, {"timer", false}, {"eaxis_scheme_name", true},
               {"eaxis_pose", false}, {"eaxis_v", false}, {"block", false}},
              false);
}

void SpeedJTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "speedj(" << plain("pose") << "," << plain("acc") << "," << plain("time") << ")";
}

void SpeedLTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "speedl(" << plain("pose") << "," << plain("acc") << "," << plain("time") << ")";
}

void SpeedStopTaskBlock::toLuaContentHook(std::ostream& out) { out << "speed_stop()"; }

}  // namespace rc::control

namespace rc::control {

void MoveJ2EAxisTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string type = plain("type");
    if (type == "joint") {
        writeCall(out, "movej2_eaxis(",
                  {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"eaxis_scheme_name", true},
                   {"eaxis_pose", false}, {"eaxis_v", false}, {"block", false}},
                  false);
    } else if (type == "pose") {
        writeCall(out, "movej_pose2_eaxis(",
                  {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"q_near", false}, {"tcp", true},
                   {"user", true}, {"eaxis_scheme_name", true}, {"eaxis_pose", false}, {"eaxis_v", false},
                   {"block", false}},
                  false);
    }
}

void MoveLEAxisTaskBlock::toLuaContentHook(std::ostream& out) {
    writeCall(out, "movel_eaxis(",
              {{"pose", false}, {"v", false}, {"acc", false}, {"rad", false}, {"q_near", false}, {"tcp", true},
               {"user", true}, {"eaxis_scheme_name", true}, {"eaxis_pose", false}, {"eaxis_v", false},
               {"block", false}},
              false);
}

void MoveCEAxisTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string circle = plain("circle");
    const char* head = (circle == "true" || circle == "1") ? "move_circle_eaxis(" : "movec_eaxis(";
    writeCall(out, head,
              {{"pose1", false}, {"pose2", false}, {"v", false}, {"acc", false}, {"rad", false}, {"mode", false},
               {"q_near", false}, {"tcp", true}, {"user", true}, {"eaxis_scheme_name", true}, {"eaxis_pose", false},
               {"eaxis_v", false}, {"block", false}},
              true);
}

void MoveEAxisTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "move_eaxis(" << quoted("eaxis_scheme_name") << "," << plain("eaxis_pose") << "," << plain("eaxis_v")
        << "," << plain("block");
    if (plain("use_op") == "true") out << "," << plain("op");
    out << ")";
}

}  // namespace rc::control
