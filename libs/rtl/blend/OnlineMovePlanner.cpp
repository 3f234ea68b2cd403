#include "rtl/blend/OnlineMovePlanner.h"

#include <atomic>

#include "logrt/NotAvailableYet.h"
#include "mbl/Filter.h"

namespace v {
namespace rtl {

namespace {

std::atomic<OnlineMovePlanner::VibrationFinishedQuery>& vibrationFinishedQuery() {
    static std::atomic<OnlineMovePlanner::VibrationFinishedQuery> query{nullptr};
    return query;
}

// Reported from construction, never from the cycle: the report writes
// synchronously.
v::logrt::NotAvailableYet s_noVibrationQuery("online vibration control");

}  // namespace

OnlineMovePlanner::OnlineMovePlanner(v::kdl::RobotSolver* solver, const double& cycle) : MoveBaseNew(solver) {
    cycleTime = cycle;
    // Pairwise, in the order the derived planner expects them built.
    for (int i = 0; i < kJointFilters; ++i) {
        jointVelDiff[i] = std::make_unique<v::mbl::TransferFunction>(cycle);
        jointAccDiff[i] = std::make_unique<v::mbl::TransferFunction>(cycle);
    }
    for (int r = 0; r < kBankCDSize; ++r) {
        for (int c = 0; c < kBankCDSize; ++c) {
            filterBankC[r][c] = std::make_unique<v::mbl::TransferFunction>(cycle);
            filterBankD[r][c] = std::make_unique<v::mbl::TransferFunction>(cycle);
        }
    }
    for (int r = 0; r < kBankEFSize; ++r) {
        filterBankE[r] = std::make_unique<v::mbl::TransferFunction>(cycle);
        filterBankF[r] = std::make_unique<v::mbl::TransferFunction>(cycle);
    }
    plannerName = "OnlineMovePlanner";
    if (vibrationFinishedQuery().load(std::memory_order_acquire) == nullptr) s_noVibrationQuery.report();
}

OnlineMovePlanner::~OnlineMovePlanner() = default;

int OnlineMovePlanner::init() { return 0; }

int OnlineMovePlanner::excute() { return 0; }

void OnlineMovePlanner::setCurTrajStop() {
    moveActive = false;
    execState = EXEC_IDLE;
}

void OnlineMovePlanner::setMoveInTcp(const bool& inTcp) { moveInTcp = inTcp; }

bool OnlineMovePlanner::getVibrationStatus() {
    const VibrationFinishedQuery query = vibrationFinishedQuery().load(std::memory_order_acquire);
    if (query == nullptr) return false;
    for (rc::control::OnlineVibrationControl* control : vibrationControls) {
        // A control not built yet has not finished; asking it would crash.
        if (control == nullptr || !query(control)) return false;
    }
    return true;
}

void OnlineMovePlanner::setVibrationFinishedQuery(VibrationFinishedQuery query) {
    vibrationFinishedQuery().store(query, std::memory_order_release);
}

}  // namespace rtl
}  // namespace v
