#pragma once
// The process frame: robot state, controller identity, start-up and update
// progress, heartbeats, clocks, versions and process-wide objects.
// Part of GlobalValue: read and written by name from every thread; scalars
// are single-word atomics, records have one writer and readers take copies.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "control/base/ObserverRing.h"
#include "control/base/mpmc_bounded_queue.h"

namespace v::logrt {
class Logrt;
}

namespace rc::control {

class DataBlock;
class PlannerDiagnosis;
class RobotState;

// Build stamp and source revision of this program.
extern const std::string build_time;
extern const std::string git_hash;

struct RuntimeValues {
    static std::atomic<int> s_state_robot;
    static std::atomic<int> s_controller_type;
    static std::atomic<int> s_joint_count;
    static std::atomic<int> s_progress_type;
    static std::atomic<bool> s_debug;
    static std::atomic<bool> s_use_management;
    static std::atomic<bool> s_filesystem_init;
    static std::atomic<bool> s_shutdown;
    // Percentage (0 to 100) of the long file or firmware operation shown to the user.
    static std::atomic<std::uint8_t> s_progress;
    static std::atomic<int> s_heartbeat_count;      // saturates, see saturatingIncrement
    static std::atomic<int> s_heartbeat_pad_count;  // saturates, see saturatingIncrement
    // The places the dispatcher has given out so far; each listed task keeps
    // its place (Task::listedAs), later ones higher. A hand-over that failed
    // leaves its place unused.
    static std::atomic<std::uint64_t> s_tasks_listed;
    // s_tasks_listed when the arm cycle last saw the operation mode change:
    // the pause that change asks for is for the tasks listed up to then, not
    // for a move listed after the change, however late the pause is taken.
    static std::atomic<std::uint64_t> s_mode_change_listed;
    static std::atomic<std::int64_t> s_brake_test_time;
    static std::atomic<double> s_max_run_time;
    static timespec s_start;
    static timespec s_next;
    static timespec s_time_rt;
    // Set once at start-up, never reset.
    static v::logrt::Logrt* s_global_log;
    static std::string s_softwareVersion;
    static std::string s_softwareBuildVersion;
    static std::string s_util_file;
    static std::string s_uuid;
    static std::string init_type;
    static std::string s_progress_string;
    static std::recursive_mutex s_project_mu;

    // Records of the real-time side. Their types live above this library,
    // so they are only declared here and defined with their types (model/):
    // include the record's header to use them.
    // The live robot data record: the arm cycle's working copy of what it
    // publishes every tick (one writer per field, no lock).
    static DataBlock s_data_robot;
    // A copy of the robot state per arm-cycle tick for observers of the
    // cycle (the end-to-end tests' recorders), made only while one is
    // attached; the cycle drops the copy when the ring is full.
    static constexpr std::uint64_t kDiagnosisRingSize = 256;
    static ObserverRing<RobotState> s_diagnosis_robot_state;
    // The diagnosis recorder's own rings: the same robot state per tick and
    // what its lines read of the trajectory and online planners' records per
    // slow cycle. Only the recorder pops them, so no other reader takes its
    // records or it theirs; a full ring drops the new copy.
    static mpmc_bounded_queue<RobotState> s_diagnosis_recorder_robot_state;
    static mpmc_bounded_queue<PlannerDiagnosis> s_diagnosis_traj_planner;
    static mpmc_bounded_queue<PlannerDiagnosis> s_diagnosis_online_planner;
};

}  // namespace rc::control
