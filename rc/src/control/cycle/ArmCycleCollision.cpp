// The arm cycle's collision step: it keeps the detector initialised,
// steps it while a program moves the arm in position control, and turns
// the rising edge of the latched detection into the configured safety stop
// and one error report naming where the arm was hit.
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/cycle/ArmCycle.h"
#include "control/cycle/CycleLinks.h"
#include "control/model/RobotState.h"
#include "common/ArmJoints.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kCollisionCategory = 161;
constexpr std::uint32_t kCollisionNumber = 4;
constexpr int kNoErrorType = 0;
constexpr std::size_t kDetailSize = 256;  // 255 characters and the NUL

// Program states in which the detector runs.
constexpr int kProgramRunning = ::rc::control::ProgramValues::kProgramRunning;
constexpr int kProgramTaskRunning = ::rc::control::ProgramValues::kProgramTaskRunning;
constexpr int kPositionControlMode = 0;  // motion controller mode

// Reactions (GlobalValue::s_collision_reaction); any other value is a
// category-2 stop.
constexpr int kReactionStop1 = 1;
constexpr int kReactionZeroForce = 2;

// Collision axes of the live state.
constexpr int kFirstJointAxis = 1;
constexpr int kLastJointAxis = v::common::kArmJoints;
constexpr int kBaseAxis = v::rtl::CollisionResult::kBaseSource;
constexpr int kToolAxis = v::rtl::CollisionResult::kToolSource;

constexpr const char* kTitle = "Robot collision detected";
constexpr const char* kLead = "Safety collision reaction triggered -";
constexpr const char* kReason = "encountered a collision";

void request(std::atomic<bool>& stop, std::atomic<bool>& finish) {
    stop = true;
    finish = false;
}

}  // namespace

void ArmCycle::collisionDetection() {
    if (!liveState || !collisionInterface) return;
    RobotState& state = *liveState;

    if (state.collisionDetected && GlobalValue::s_collision_auto_reset.load(std::memory_order_relaxed)) {
        state.collisionDetected = false;
        state.collisionAxis = 0;
    }

    if (!collisionDetectInit) {
        collisionInterface->init();
        collisionDetectInit = true;
    } else if (!state.collisionDetected) {
        // While a collision stays latched the detector is left alone.
        const FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire);
        const int mode = motion ? motion->activeMode() : kPositionControlMode;
        const int program = GlobalValue::s_state_program.load(std::memory_order_relaxed);
        const bool running = program == kProgramRunning || program == kProgramTaskRunning;
        if (!GlobalValue::s_data_robot.simulation && mode == kPositionControlMode && running) {
            collisionInterface->execute();
        } else {
            collisionInterface->reset();
        }
    }

    if (collisionEdge(state.collisionDetected) == EdgeTrigger<bool>::kRise) {
        collisionDetectInit = false;
        collisionReaction(state.collisionAxis);
    }
}

void ArmCycle::collisionReaction(int axis) {
    const int reaction = GlobalValue::s_collision_reaction.load(std::memory_order_relaxed);
    if (reaction == kReactionZeroForce) {
        request(GlobalValue::s_safety_zfstop, GlobalValue::s_safety_zfstop_finish);
    } else if (reaction == kReactionStop1) {
        request(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
    } else {
        request(GlobalValue::s_safety_stop2, GlobalValue::s_safety_stop2_finish);
    }

    // Runs on the cycle thread: the texts are translated into fixed buffers,
    // without allocating or waiting for the language loader.
    char lead[LanguageTable::kTextBufferSize];
    char where[LanguageTable::kTextBufferSize];
    char reason[LanguageTable::kTextBufferSize];
    char title[LanguageTable::kTextBufferSize];
    char detail[kDetailSize] = "";
    if (axis >= kFirstJointAxis && axis <= kLastJointAxis) {
        std::snprintf(detail, sizeof detail, "%s %s %i %s", LanguageTable::translateInto(kLead, lead),
                      LanguageTable::translateInto("Joint", where), axis,
                      LanguageTable::translateInto(kReason, reason));
    } else if (axis == kBaseAxis || axis == kToolAxis) {
        std::snprintf(detail, sizeof detail, "%s %s %s", LanguageTable::translateInto(kLead, lead),
                      LanguageTable::translateInto(axis == kBaseAxis ? "Robot base" : "Robot tool", where),
                      LanguageTable::translateInto(kReason, reason));
    }
    RCError(0, kCollisionCategory, kCollisionNumber, LanguageTable::translateInto(kTitle, title), detail,
            RCError::PAUSE, true,
            true, "", kNoErrorType, reaction == kReactionStop1);
}

}  // namespace rc::control
