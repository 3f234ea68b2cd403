#pragma once
// Input shaper of one scalar channel as the vibration controllers use it:
// keeps the shaping parameters and dispatches to the shaper form they name.
//
// Ownership: owns its TrajMotionShaper (created by every constructor,
// released by the destructor). A copy takes the parameters and the last
// output and builds its own shaper from those parameters; the source's
// history is not copied, so the copy restarts from its next start value.
// Threading: one thread at a time. setShaperParam and copying allocate and
// belong to the configuring side; reset and shaping allocate nothing and
// run every interpolation cycle.
#include <cstdint>
#include <memory>

#include "rtl/blend/TrajMotionShaper.h"

namespace v {
namespace rtl {

class TrajMotionInputShaper {
public:
    struct MotionShaperParam {
        enum ShaperType : int32_t {
            // The output equals the input.
            kNone = 0,
            // ZVD of mode 1.
            kZvd = 1,
            // ZVD of mode 1 convolved with ZVD of mode 2.
            kZvdDouble = 2,
            // ZV of mode 1 convolved with ZV of mode 2.
            kZvDouble = 3,
            // One three-impulse shaper tuned to both modes.
            kSimulZvDouble = 4,
        };
        static constexpr int kModes = 3;

        ShaperType type = kNone;
        // Natural angular frequencies (rad/s) and damping ratios of the
        // modes; modes 1 and 2 are used, the third is carried along.
        double frequency[kModes] = {};
        double damping[kModes] = {};
        // Shaping step (s).
        double sampleTime = 0.0;
    };

    TrajMotionInputShaper();
    TrajMotionInputShaper(const TrajMotionInputShaper& other);
    TrajMotionInputShaper& operator=(const TrajMotionInputShaper& other);
    ~TrajMotionInputShaper();

    // Empties the shaper's history; the next step restarts from u0.
    void reset();
    // Stores the record and builds the tables of its type; delay gets the
    // time of the last impulse (s). A type outside 1..4 builds nothing and
    // leaves delay as it was. Returns false when the type's parameters
    // admit no shaper (see TrajMotionShaper): the channel then passes its
    // input through undelayed and delay is 0.
    bool setShaperParam(const MotionShaperParam& param, double& delay);
    // One shaping step: returns the shaped value and keeps it as the
    // output. Types outside 1..4 return u and touch nothing.
    double shaping(double u, double u0);
    // Forwards to the shaper's condition.
    void conditon(bool& first, bool& zero) const;

    const MotionShaperParam& getParam() const { return param; }
    double getOutput() const { return output; }
    const TrajMotionShaper& getShaper() const { return *shaper; }

private:
    // Builds the tables of param's type; false when it admits no shaper.
    bool applyParam(double& delay);

    std::unique_ptr<TrajMotionShaper> shaper;
    MotionShaperParam param;
    double output = 0.0;
};

}  // namespace rtl
}  // namespace v
