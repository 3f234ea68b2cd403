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
//   each slot below the scheme's axis count (eaxisCommand*[3 s + a];
//   virtualEaxisCommand*[v + a]), then the scheme's outputSend.
// A nonzero code of either step raises "External axis input process error"
// (or output; "Virtual ..." for a virtual scheme) with the code as "0x%x",
// and requests a category-1 stop; the other schemes are still served, and a
// failing scheme's values are read all the same. Schemes beyond the robot
// state's room are not served.
//
// Threading: the arm cycle's thread only. Allocates nothing; the texts are
// translated without allocation.
namespace rc::control {

class RobotState;

void eaxisSchemesInput(RobotState* state);
void eaxisSchemesOutput(const RobotState& state);

}  // namespace rc::control
