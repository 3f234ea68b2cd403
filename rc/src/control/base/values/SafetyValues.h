#pragma once
// Safety stops and their completion, collision detection and reaction.
// Part of GlobalValue: read and written by name from every thread; scalars
// are single-word atomics, records have one writer and readers take copies.
#include <atomic>

namespace rc::control {

struct SafetyValues {
    static std::atomic<int> s_state_safety;
    static std::atomic<int> s_collision_level;
    static std::atomic<int> s_collision_reaction;
    static std::atomic<bool> s_safety_stop0;
    static std::atomic<bool> s_safety_stop1;
    static std::atomic<bool> s_safety_stop2;
    static std::atomic<bool> s_safety_zfstop;
    static std::atomic<bool> s_safety_stop0_finish;
    static std::atomic<bool> s_safety_stop1_finish;
    static std::atomic<bool> s_safety_stop2_finish;
    static std::atomic<bool> s_safety_zfstop_finish;
    static std::atomic<bool> s_ss2_pause;
    static std::atomic<bool> s_collision_auto_reset;
    // Stop 0, stop 1 or the zero-force stop is in force: these end what
    // moves the arm (a move, a stream, a tracking), where stop 2 only
    // pauses it.
    static bool haltingStopInForce() { return s_safety_stop0 || s_safety_stop1 || s_safety_zfstop; }
    // collision detection: divisors of every collision threshold by operation
    // mode, [0] manual, [1] automatic and remote (project "collision_th_scale",
    // copied at load); a value at or below 0.0001 counts as 1.
    static std::atomic<double> s_collision_th_scale[2];
};

}  // namespace rc::control
