#pragma once
// "calKine" (11/4): forward and inverse kinematics of the arm without moving
// it. Joints to the tool centre point's pose in a work object (type 0), such
// a pose to joints (type 1), or an offset in the current tool frame to
// joints (type 2). The tool and the work object come from the workcell by
// name or from the request; a work object may ride on a positioner scheme
// ("Wobjbasedon" and the scheme's name) and the robot base on a track scheme,
// each at the listed target axis positions. With b_in_cart the inverse
// solution is first walked along the straight line from the reference
// posture, so that it stays on that posture's branch.
//
// Units: metres and radians, poses x, y, z, rx, ry, rz with R = Rz Ry Rx.
//
// Ownership: created by name or by its submitters, owned by the dispatcher
// and then by the slow cycle, which runs it once; it ends Finished (4) or,
// when the solver fails, Error (6) with the error record 0x000F000A
// "Kinematics calculation error" (pause reaction). The task keeps its own
// solver (built on the submitter's thread by checkValid when the arm chain
// exists, else on the first run), so the cycles' solvers are never touched.
// Threading: fields are written before submission; run reads the robot
// model, the live robot record, the schemes and its own fields without locks
// (the slow cycle's thread only).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/task/Task.h"

namespace v::kdl {
class Solver6;
}
namespace v::tpl {
class LineNew;
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class CalKineTask : public TaskCopy<CalKineTask, TaskHelp<wireOf(TaskFamily::kParam), 4>> {
public:
    // `type` values.
    static constexpr std::int32_t kForward = 0;
    static constexpr std::int32_t kInverse = 1;
    static constexpr std::int32_t kInverseOffset = 2;
    // Category and number of "Kinematics calculation error".
    static constexpr std::uint32_t kErrCategory = 15;
    static constexpr std::uint32_t kErrNumber = 10;
    // The solver's code when the arm has no chain to solve on yet.
    static constexpr int kNoChain = -1;
    // Cycle time the task's own solver is built with (s): the slow cycle's.
    static constexpr double kSolverCycle = v::common::kPlanningStep;
    // The branch walk solves the line at n / kWalkDivisions, n = 0 .. kWalkSteps - 1.
    static constexpr int kWalkDivisions = 10;
    static constexpr int kWalkSteps = 9;
    // A work object carried by scheme S is named this followed by S's name;
    // "base" names the robot's base frame.
    static constexpr const char* kSchemeWobjPrefix = "Wobjbasedon";
    static constexpr const char* kBaseWobj = "base";

    using Pose = std::array<double, v::common::kCartesianAxes>;
    using AxisTargets = std::array<double, 3>;

    CalKineTask();
    CalKineTask(const CalKineTask& other);
    ~CalKineTask() override;

    std::string getDescribe() override;
    // Missing keys read as 0, false or empty; the header as every task's.
    void fromString(const std::string& text) override;
    // The base reply with "joint" (7 numbers) and "cartesian" (6) added.
    std::string toString() override;
    void run(void* context) override;
    // False for a number that is not finite or a tool or work object outside
    // the model's frame bounds (model/PhysicalBounds.h); builds the solver
    // when the arm chain exists, so that the slow cycle does not allocate it.
    bool checkValid() override;
    // The value part of checkValid: every number finite, the tool and the
    // work object inside the model's frame bounds, each listed scheme's
    // targets finite.
    bool valuesUsable() const;

    std::array<double, v::common::kRecordJoints> joint{};  // rad; the seventh is always 0
    Pose cartesian{};
    std::int32_t type = kForward;
    double angle = 0.0;  // described, no effect
    std::string wobj_name;
    std::string tcp_name;
    Pose wobj{};  // work object in the world
    Pose tcp{};   // tool on the flange
    bool b_in_cart = false;
    bool b_with_eaxis = false;
    std::vector<std::string> eaxis_scheme_name;
    std::vector<AxisTargets> tar_eaxis_pos;  // per listed scheme, SI units of its chain

    std::shared_ptr<v::kdl::Solver6> solver;
    std::shared_ptr<v::tpl::LineNew> line;
    std::shared_ptr<v::tpl::PathInputParams> lineInput;  // the line's way points

private:
    // 0, or the solver's code of the solve that failed.
    int solve();
    void fail(int code);
    bool buildSolver();
};

}  // namespace rc::control
