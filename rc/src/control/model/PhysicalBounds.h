#pragma once
// The one check of the numbers a client may hand the robot model: tool and
// work-object frames and their offsets, payloads, the arguments of the
// kinematics calculations, the kinematic calibration's corrections, the
// joints' friction models and the remote command port's speed percentage.
// Every channel (tasks by name from the websocket, the RPC service, the
// script functions, the TCP command port) refuses a value outside these
// bounds with its parameter error before anything changes: a NaN or an
// infinity that reached the tool or the payload would poison the dynamics,
// the observers and the drives' feed-forward torques.
//
//   value                                     bound
//   frame or offset x, y, z (m)               finite, |v| <= kFrameLengthMax
//   frame or offset rx, ry, rz (rad)          finite
//   payload mass (kg)                         0 <= m <= kPayloadFactor x the
//                                             arm's rated payload
//   centre of mass x, y, z (m)                finite, |v| <= kCentreOfMassMax
//   inertia Ixx, Ixy, Ixz, Iyy, Iyz, Izz      finite; Ixx, Iyy, Izz >= 0
//     (kg m2)
//   kinematics joints and poses               finite (the tool and work
//                                             object there are frames, above)
//   set_load_data's mass (kg)                 0 .. kLoadDataMassMax as well,
//                                             the interface's own rule (RPC
//                                             and script alike)
//   command port speed(n) (%)                 a whole number 1 .. 100, written
//                                             in decimal digits
//   kinematic calibration corrections         lengths a, d (m): |v| <=
//                                             kFrameLengthMax; angles alpha,
//                                             zero offset, twist (rad):
//                                             |v| <= kCorrectionAngleMax
//   joint friction fc, fv, fvv, fvvv          the friction they make, and the
//     (per mille of the rated current; the    joint torque that friction is,
//     terms in |w|, w^2 and w^2 |w| of the    finite at every joint speed up
//     joint speed w in deg/s)                 to kJointSpeedMax
//   joint compliance k1, k3, kv (the twist    the twist they predict, at the
//     k1 (t - t0) + k3 (t^3 - t0^3) in rad    largest scale the joint's
//     of the joint torque t in N m; kv in     identifier may apply, finite
//     s)                                      for every t and t0 within
//                                             +-kJointTorqueMax; kv finite
//
// The arm's rated payload is the model's device document's "rated_payload"
// (kg), set by the document load; kDefaultRatedPayload until then or when
// the document has none.
//
// Threading: the checks are pure and run on any thread; the rated payload is
// one atomic value.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace rc::control::bounds {

inline constexpr double kFrameLengthMax = 10.0;   // m
inline constexpr double kCentreOfMassMax = 10.0;  // m
inline constexpr double kPayloadFactor = 10.0;
inline constexpr double kDefaultRatedPayload = 35.0;  // kg
inline constexpr double kLoadDataMassMax = 35.0;      // kg
inline constexpr double kCorrectionAngleMax = v::mbl::PIx2;  // rad, a whole turn
inline constexpr double kJointSpeedMax = 360.0;  // deg/s, a whole turn a second: past any arm joint
inline constexpr double kJointTorqueMax = 1e4;   // N m: past any arm joint
inline constexpr int kSpeedPercentMin = 1;
inline constexpr int kSpeedPercentMax = 100;

// The arm's rated payload (kg). A value that is not a positive finite
// number is ignored (the previous one stays).
double ratedPayload();
void setRatedPayload(double kg);
// The heaviest payload any channel accepts: kPayloadFactor x ratedPayload().
double payloadMassMax();

bool allFinite(const double* values, std::size_t count);
template <std::size_t N>
bool allFinite(const std::array<double, N>& values) {
    return allFinite(values.data(), N);
}

// A frame or offset given as position and rotation.
bool framePose(const double* xyz, const double* rpy);
// The same as one list x, y, z, rx, ry, rz.
bool framePose(const double* pose6);
inline bool framePose(const std::array<double, v::common::kCartesianAxes>& pose) { return framePose(pose.data()); }
inline bool framePose(const std::array<double, v::common::kTranslationAxes>& xyz,
                      const std::array<double, v::common::kRotationAxes>& rpy) {
    return framePose(xyz.data(), rpy.data());
}

// Payload mass and centre of mass, against payloadMassMax().
bool payload(double mass, const double* centre3);
inline bool payload(double mass, const std::array<double, 3>& centre) { return payload(mass, centre.data()); }
// Ixx, Ixy, Ixz, Iyy, Iyz, Izz.
bool inertia(const double* six);
inline bool inertia(const std::array<double, 6>& six) { return inertia(six.data()); }

// One link's kinematic calibration correction: a finite 1e300 m would still
// turn every pose of the chain endless, and the saved calibration carries
// it into every start.
bool kinematicCorrection(double a, double alpha, double d, double zeroOffset, double twist);

// One joint's friction model fc, fv, fvv, fvvv, with the joint torque (N m)
// of one per mille of the rated current: a finite 1e308 still makes the
// friction at speed infinite, and so the torque the drive's current is read
// as net of it.
bool friction(const double* four, double torquePerMille);

// One joint's compliance curve k1, k3, kv, with the largest scale (by its
// size) the joint's stiffness identifier may apply to it: a finite 1e308
// still makes the twist at load infinite, and so the position the drive is
// sent with the twist taken off.
bool stiffness(const double* three, double scaleMax);

// The speed(n) argument of the command port as its text: the percentage, or
// nothing for anything but 1 to 3 decimal digits (blanks around them
// allowed) worth 1 .. 100.
std::optional<int> speedPercent(std::string_view text);

}  // namespace rc::control::bounds
