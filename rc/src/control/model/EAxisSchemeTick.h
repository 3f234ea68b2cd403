#pragma once
// The arm cycle's two passes over the external-axis schemes, both lists
// (GlobalValue::s_eaxis_scheme_vec, then GlobalValue::s_virtual_eaxis_scheme),
// once per 4 ms tick:
// - eaxisSchemesInput, after the external-axis drives' own input: each
//   scheme's inputUpdate, then its slots' feedback into the robot state
//   (configured scheme s: eaxisPosition/Velocity/Acceleration[3 s + a] for
//   a = 0..2, whatever its axis count; virtual scheme v: slot 0 into
//   virtualEaxisPosition/Velocity/Acceleration[v]).
// - eaxisSchemesOutput, at the bus output: the robot state's commands of
//   each of a configured scheme's three slots (eaxisCommand*[3 s + a]) and
//   of a virtual scheme's axis (virtualEaxisCommand*[v]), then the
//   scheme's outputSend.
// A nonzero code of either step raises "External axis input process error"
// (or output; "Virtual ..." for a virtual scheme) with the code as "0x%x",
// and requests a category-1 stop; the other schemes are still served, and a
// failing scheme's values are read all the same. Schemes beyond the robot
// state's room are not served.
//
// Threading: the arm cycle's thread only. Allocates nothing; the texts are
// translated without allocation.
//
// The lists reach the cycle through a lock-free three-slot exchange, as a
// scheme's chain does: the configuring side (start-up, the scheme tasks on
// the files-and-settings thread; one at a time) changes the GlobalValue
// lists, then publishEAxisSchemeLists() copies both into its spare view,
// with a reference to every scheme, and hands it over. eaxisSchemesInput
// takes the newest view once per tick; every cycle-side reader of the tick
// (the output, the observers, the safety stop and its ramps, the enable
// tasks, the simulation switch, the user-frame task, the seam tracker and
// the servo follower) reads that view through cycleEAxisSchemeLists(), so
// the cycle sees each change whole (a scheme
// and its axes, or the virtual scheme of an axis, never both or neither)
// and never reads a list being changed. A view's references are dropped
// only on the configuring side, once the cycle has taken a newer view: the
// cycle never frees a scheme.
//
// The slow cycle has an exchange of its own, filled by the same publish:
// it takes the newest view once at the start of each 16 ms run
// (takeSlowEAxisSchemeLists), and the planner's parsers, the query and
// kinematics tasks it runs read that view (slowEAxisSchemeLists) for the
// whole run, so a scheme change on the files-and-settings thread never
// changes a list under them. Any other thread (the status pages) takes a
// copy of both lists (copyEAxisSchemeLists): it allocates and takes a short
// lock that only the publish shares, so it is never used on the 4 ms or
// 16 ms threads; the copy keeps its schemes alive while it is held.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/model/VirtualEAxisSchemes.h"

namespace v::busdevice {
class EAxisControl;
}

namespace rc::control {

class RobotState;
class EAxisScheme;

struct EAxisSchemeView {
    static constexpr std::size_t kConfigured = 3;  // the robot state's room
    // Counts the publishes; 0 before the first.
    std::uint32_t revision = 0;
    std::size_t configuredCount = 0;
    std::array<EAxisScheme*, kConfigured> configured{};
    // The axis of each slot below the scheme's axis count when handed over.
    std::array<int, kConfigured> configuredDof{};
    std::array<std::array<v::busdevice::EAxisControl*, 3>, kConfigured> configuredAxes{};
    std::size_t virtualCount = 0;
    std::array<EAxisScheme*, kMaxVirtualSchemes> virtuals{};
    std::array<v::busdevice::EAxisControl*, kMaxVirtualSchemes> virtualAxes{};
};

void eaxisSchemesInput(RobotState* state);
void eaxisSchemesOutput(const RobotState& state);

// Configuring side, after every change of either GlobalValue list. Schemes
// beyond the view's room are not handed over.
void publishEAxisSchemeLists();
// Cycle side: the newest view, once per tick (eaxisSchemesInput does it);
// a second take in one tick may release the view a caller still holds.
const EAxisSchemeView& takeEAxisSchemeLists();
// Cycle side: the view taken last.
const EAxisSchemeView& cycleEAxisSchemeLists();
// Slow-cycle side: the newest view, once per 16 ms run (the slow cycle does
// it first); then the view taken last, for the rest of the run.
const EAxisSchemeView& takeSlowEAxisSchemeLists();
const EAxisSchemeView& slowEAxisSchemeLists();

// ---- the layout of the commands across a change of the lists ----
//
// The command rows of the robot state are laid out by place: row 3 s + a
// for slot a of configured scheme s, row v for virtual scheme v. The
// set-points the motion controller planned before a change keep the old
// layout until it is re-seeded from the commands (its `config`), so for
// those ticks a row could carry another axis's command to the axis that
// now holds its place. The arm cycle therefore holds every place whose axis
// changed against the layout of the set-points it receives: when it takes a
// view, each such place's rows are set to the axis's own position
// (velocity and acceleration 0), taken when the place is first held and
// followed while the axis is not enabled; the rows are set so again after
// every set-point hand-over, until a set-point laid out for that view
// arrives. The configuring side waits until the cycle has taken its view
// (awaitEAxisSchemeTake) before it re-seeds the motion controller, whose
// seed takes each held place's position (heldEAxisCommand) and stamps the
// view's revision into its set-points (PlanResult::eaxis_layout). The first
// view the cycle takes is the layout it starts from.

// Any thread: the revision published last.
std::uint32_t publishedEAxisSchemeRevision();
// Configuring side: waits, in 1 ms sleeps, until the arm cycle has taken
// the view of `revision` or a newer one: true; false after 1 s, or at once
// when the cycle has not taken any view for 20 ms (not running); times on
// the process's clock (RTT::os::Clock), the cycle's own.
bool awaitEAxisSchemeTake(std::uint32_t revision);
// Cycle side, after the set-point hand-over wrote the command rows:
// `layout` is the set-point's PlanResult::eaxis_layout. A set-point laid
// out for the view taken last ends every hold; otherwise the held places'
// rows are set to their hold. Allocates nothing.
void holdChangedEAxisPlaces(std::uint32_t layout, RobotState& state);
// Any thread (the motion controller's seed): the held command of row `row`
// of the configured (virtual false) or virtual rows, when the cycle holds
// it under the view published last: true and `position` set.
bool heldEAxisCommand(bool virtualRow, std::size_t row, double& position);

// Any thread (the motion controller's seed): the type of the axis of row
// `row` of the configured (virtual false) or virtual rows as the lists were
// published last: true and `type` set when the row has an axis. Allocates
// nothing, takes no lock.
bool publishedEAxisType(bool virtualRow, std::size_t row, std::int32_t& type);

// Any thread but the two cycles': both lists as last published.
struct EAxisSchemeLists {
    std::vector<std::shared_ptr<EAxisScheme>> configured;
    std::vector<std::shared_ptr<EAxisScheme>> virtuals;
};
EAxisSchemeLists copyEAxisSchemeLists();

}  // namespace rc::control
