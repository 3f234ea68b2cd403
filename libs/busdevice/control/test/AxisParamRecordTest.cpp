// The control and filter records an axis works with: its own copy (set) or
// a record it reads in place (follow), whose every change the next step
// must see, and a set that gives it its copy back. The filter step passes
// the values unchanged while no channel filters and filters exactly the
// channels a record names. Expected currents are worked out from the
// drive's scalings; expected filter outputs from a filter of its own fed
// the same samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "AxisDoubles.h"
#include "busdevice/control/NCAxis.h"
#include "busdevice/image/Axis402.h"
#include "mbl/Filter.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::Axis402;
using v::busdevice::NCAxis;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;
constexpr double kScale = 1e-5;  // rad per count

// 10 N m at the joint through a 100:1 gear and 0.5 N m/A on a 2 A rated
// motor: 10 / 100 / 0.5 / 2 = 0.1 of the rated current, 100 per mille.
constexpr double kTorque = 10.0;
constexpr int kPerMilleAtScaleOne = 100;

void configure(NCAxis& axis) {
    axis.setMotorParam(brix::test::testMotor());
    NCAxis::JointParam j;
    j.ratio = 100.0;
    axis.setJointParam(j);
    NCAxis::EncoderParam enc;
    enc.scale = kScale;
    axis.setPrimaryEncoderParam(enc);
    axis.setAuxiliaryEncoderParam(enc);
}

NCAxis::CtrlParam scaled(double currentScale, double delay = 0.0) {
    NCAxis::CtrlParam c;
    c.ffCurrentScale = currentScale;
    c.ffCurrentDelay = delay;
    return c;
}

TEST(AxisParamRecordTest, FollowedControlRecordIsReadEveryStepUntilOneIsSet) {
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    configure(axis);
    NCAxis::CtrlParam shared = scaled(1.0);
    axis.followControlParam(shared);
    axis.setTorque(kTorque);

    struct Step {
        const char* what;
        double sharedScale;  // written into the followed record before the step
        bool setOwn;         // then set a copy of scale 3
        int sent;            // per mille
    };
    const Step steps[] = {
        {"followed", 1.0, false, kPerMilleAtScaleOne},
        {"followed record changed", 2.0, false, 2 * kPerMilleAtScaleOne},
        {"changed again", 0.5, false, kPerMilleAtScaleOne / 2},
        {"own copy set", 0.5, true, 3 * kPerMilleAtScaleOne},
        {"the old record no longer counts", 4.0, false, 3 * kPerMilleAtScaleOne},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        shared.ffCurrentScale = s.sharedScale;
        if (s.setOwn) axis.setControlParam(scaled(3.0));
        axis.outputSend();
        EXPECT_EQ(drive.out.targetTorq, s.sent);
        axis.inputUpdate();  // the hold step sends the same current with the same record
        EXPECT_EQ(drive.out.targetTorq, s.sent);
    }

    // The followed record's delay counts as well: two cycles of it hold the
    // current back by two steps.
    axis.followControlParam(shared);
    shared.ffCurrentScale = 1.0;
    shared.ffCurrentDelay = 2.5 * kCycle;
    axis.setControlParam(scaled(1.0));  // an own copy first: no delay
    axis.outputSend();
    EXPECT_EQ(drive.out.targetTorq, kPerMilleAtScaleOne);
    axis.followControlParam(shared);
    // The send line holds what the steps above sent, the newest last:
    // ..., 300, 300, 100; two steps back from the first delayed step is
    // the second 300, then the 100s follow.
    const int delayedSent[] = {3 * kPerMilleAtScaleOne, kPerMilleAtScaleOne, kPerMilleAtScaleOne};
    for (int k = 0; k < 3; ++k) {
        axis.outputSend();
        EXPECT_EQ(drive.out.targetTorq, delayedSent[k]) << "step " << k;
    }
    shared.ffCurrentDelay = 20 * kCycle;  // beyond the line: nothing is sent
    axis.outputSend();
    EXPECT_EQ(drive.out.targetTorq, 0);
}

// A delay changed from step to step takes the current that many steps back
// from the line, which keeps every step's current whatever the delay was:
// what an undelayed axis sent then, 0 before the first step, nothing at
// ten steps or more.
TEST(AxisParamRecordTest, DelayChangedEveryStepTakesTheCurrentThatManyStepsBack) {
    constexpr int kSteps = 40;
    const unsigned delays[] = {0, 3, 1, 10, 2, 9, 5, 0, 7, 8, 4, 6, 12, 1};
    ScriptedDrive<Axis402> plainDrive, delayedDrive;
    NCAxis plain(&plainDrive, kCycle), delayed(&delayedDrive, kCycle);
    configure(plain);
    configure(delayed);
    NCAxis::CtrlParam shared = scaled(1.0);
    delayed.followControlParam(shared);
    int sent[kSteps] = {};
    for (int k = 0; k < kSteps; ++k) {
        const unsigned n = delays[static_cast<std::size_t>(k) % std::size(delays)];
        shared.ffCurrentDelay = (n + 0.5) * kCycle;
        const double torque = 1.0 + 0.75 * k;
        plain.setTorque(torque);
        delayed.setTorque(torque);
        plain.outputSend();
        delayed.outputSend();
        sent[k] = plainDrive.out.targetTorq;
        const int back = k - static_cast<int>(n);
        const int expected = n >= 10 || back < 0 ? 0 : sent[back];
        EXPECT_EQ(delayedDrive.out.targetTorq, expected) << "step " << k << ", delay " << n;
    }
    EXPECT_NE(sent[kSteps - 1], sent[kSteps - 2]) << "every step a current of its own";
}

// Counts of the primary and the motor-side encoder over the steps: a ramp
// with a jump, so that a low pass lags visibly behind.
std::int32_t countsAt(int k) { return k < 5 ? 1000 * k : 100000 + 500 * k; }

TEST(AxisParamRecordTest, FilterStepFiltersExactlyTheNamedChannels) {
    struct Case {
        const char* name;
        int channel;  // low-passed channel, -1 for none
    };
    const Case cases[] = {
        {"NoFilter", -1},
        {"PositionOnly", NCAxis::kChPosition},
        {"AuxiliaryPositionOnly", NCAxis::kChAuxPosition},
    };
    constexpr double kCutoff = 15.0;  // Hz
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        configure(axis);
        NCAxis::AxisFilterParam shared;  // every channel kFilterNone
        axis.followFilterParam(shared);
        v::mbl::Filter reference(kCycle);
        for (int k = 0; k < 12; ++k) {
            // The record changes while the axis follows it: from step 3 on
            // the named channel is low-passed.
            if (k == 3 && c.channel >= 0) {
                shared.channel[static_cast<std::size_t>(c.channel)].type = NCAxis::kFilterLowPass;
                shared.channel[static_cast<std::size_t>(c.channel)].cutoff = kCutoff;
            }
            drive.in.actualPos = countsAt(k);
            drive.in.auxiliaryPos = countsAt(k);
            axis.inputUpdate();
            const double raw = countsAt(k) * kScale;
            double expected = raw;
            if (c.channel >= 0 && k >= 3) reference.lowPassFilter(kCutoff, raw, expected);
            const double position = c.channel == NCAxis::kChPosition ? expected : raw;
            const double auxiliary = c.channel == NCAxis::kChAuxPosition ? expected : raw;
            EXPECT_EQ(axis.getPosition(), position) << "step " << k;
            EXPECT_EQ(axis.getAuxiliaryPosition(), auxiliary) << "step " << k;
            if (c.channel >= 0 && k > 5) { EXPECT_NE(expected, raw) << "the filter lags the jump"; }
            axis.outputSend();
        }
        // Set back to no filter: the values pass unchanged again.
        shared.channel[0].type = NCAxis::kFilterNone;
        shared.channel[4].type = NCAxis::kFilterNone;
        drive.in.actualPos = 123456;
        drive.in.auxiliaryPos = -654321;
        axis.inputUpdate();
        EXPECT_EQ(axis.getPosition(), 123456 * kScale);
        EXPECT_EQ(axis.getAuxiliaryPosition(), -654321 * kScale);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
