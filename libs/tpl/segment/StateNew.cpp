/*
 * Derives velocity and acceleration of the joints, external axes and arm angle from two
 * consecutive samples, and prints them to standard output. Nothing here moves current values into
 * the pre_ fields, so the caller must do that between cycles, or the next difference spans more
 * than one step.
 */
#include "tpl/segment/StateNew.h"

#include <iostream>

namespace v {
namespace tpl {

namespace {

void printLine(const char* label, const v::mbl::Vector10& vec) {
    std::cout << "[Debug] StateNew " << label << ' ';
    for (int i = 0; i < 10; ++i) {
        if (i) std::cout << ' ';
        std::cout << vec[i];
    }
    std::cout << '\n';
}

}  // namespace

void StateNew::clear() {
    q = v::mbl::Vector10();
    // The freshly reset q serves as the zero source for the vectors below.
    v = q;
    a = q;
    pre_q = q;
    pre_v = q;
    q_eaxis = q;
    v_eaxis = q;
    a_eaxis = q;
    pre_q_eaxis = q;
    pre_v_eaxis = q;
}

void StateNew::calValue() {
    const double f = frequency;
    for (int i = 0; i < 10; ++i) {
        // The velocity has to come first because the acceleration is built from it. At frequency
        // 250, q going from 1.00 to 1.02 gives v = 5, and with pre_v = 4 that gives a = 250.
        v[i] = (q[i] - pre_q[i]) * f;
        a[i] = (v[i] - pre_v[i]) * f;
        v_eaxis[i] = (q_eaxis[i] - pre_q_eaxis[i]) * f;
        a_eaxis[i] = (v_eaxis[i] - pre_v_eaxis[i]) * f;
    }
    calArmAngleValue();
}

void StateNew::calArmAngleValue() {
    arm_angle_v = (arm_angle - pre_arm_angle) * frequency;
    arm_angle_a = (arm_angle_v - pre_arm_angle_v) * frequency;
}

void StateNew::printf(std::string name, bool eaxis, bool pre) {
    std::cout << "[Debug] StateNew name " << name << '\n';
    std::cout << "[Debug] StateNew interp type " << interp_type << '\n';
    printLine("q", q);
    printLine("v", v);
    printLine("a", a);
    if (pre) {
        printLine("pre_q", pre_q);
        printLine("pre_v", pre_v);
    }
    if (!eaxis) return;
    printLine("q_eaxis", q_eaxis);
    printLine("v_eaxis", v_eaxis);
    printLine("a_eaxis", a_eaxis);
    if (pre) {
        printLine("pre_q_eaxis", pre_q_eaxis);
        printLine("pre_v_eaxis", pre_v_eaxis);
    }
}

}  // namespace tpl
}  // namespace v
