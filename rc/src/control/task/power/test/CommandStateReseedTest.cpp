// The external-axis part of the command-state reseed at power-on and at
// enable: which rows take their measured position, which are cleared, and
// which are left alone, over real schemes handed to the arm cycle's view.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "control/task/power/CommandStateReseed.h"

namespace {

using rc::control::CommandStateReseed;
using rc::control::EAxisScheme;
using rc::control::GlobalValue;

constexpr double kStale = 7.5;  // what a row held before the reseed

// Builds real schemes over simulated axes and gives every command row a value that neither a seed
// nor a clear would produce, so each test can tell seeded, cleared and untouched rows apart.
class CommandStateReseedTest : public ::testing::Test {
protected:
    // Four linear axes: "rail" holds the first two (slot 2 free), "lift"
    // the third; the fourth stands alone in a virtual scheme.
    CommandStateReseedTest() {
        // The controls take raw pointers to the drives, and list holds raw pointers to the
        // controls. Owning both through unique_ptr keeps those addresses valid while the vectors
        // grow.
        for (int i = 0; i < 4; ++i) {
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        "eaxis" + std::to_string(i + 1),
                                                                        static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<v::busdevice::EAxisControl>(drives.back().get(), 0.004));
            controls.back()->setEAxisParam(v::busdevice::EAxisControl::EAxisParam{});
            list.push_back(controls.back().get());
        }
        // The slot values are indexes into list, with -1 for a free slot. A scheme covers three
        // command rows, so an axis lands in row 3 * scheme + slot: lift is scheme 1 and has its
        // axis in slot 0, which gives row 3, although that axis is number 2 in list.
        GlobalValue::s_eaxis_scheme_vec = {scheme("rail", {0, 1, -1}), scheme("lift", {2, -1, -1})};
        GlobalValue::s_virtual_eaxis_scheme = {scheme("virtual_eaxis4_scheme", {3, -1, -1})};
        handOver();
        // Each row gets its own measured value, and the virtual rows the opposite sign: row 3
        // reads 0.4 and virtual row 3 reads -0.4. A seed taken from the wrong row or the wrong set
        // therefore fails the comparison.
        for (std::size_t e = 0; e < state.eaxisPosition.size(); ++e) {
            state.eaxisPosition[e] = 0.1 * static_cast<double>(e + 1);
            state.virtualEaxisPosition[e] = -0.1 * static_cast<double>(e + 1);
        }
        for (auto* rows : {&state.eaxisCommandPosition, &state.eaxisCommandVelocity, &state.eaxisCommandAcceleration,
                           &state.virtualEaxisCommandPosition, &state.virtualEaxisCommandVelocity,
                           &state.virtualEaxisCommandAcceleration})
            rows->fill(kStale);
    }
    // The schemes were built on this fixture's controls, so the global lists are emptied and
    // handed over again before the members are destroyed; the next test then starts without
    // schemes.
    ~CommandStateReseedTest() override {
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        handOver();
    }

    // A change to the global lists reaches the reseed only after it is published and then taken,
    // in that order. The taken views themselves are of no interest here.
    static void handOver() {
        rc::control::publishEAxisSchemeLists();
        (void)rc::control::takeEAxisSchemeLists();
        (void)rc::control::takeSlowEAxisSchemeLists();
    }
    // Failure is checked with EXPECT because a fatal gtest assertion cannot be used in a function
    // that returns a value.
    std::shared_ptr<EAxisScheme> scheme(const char* name, std::vector<int> slots) {
        auto s = std::make_shared<EAxisScheme>(list, 0.004);
        s->setEAxisSchemeName(name);
        s->clearEAxisIndex();
        for (std::size_t k = 0; k < slots.size(); ++k) s->setEAxisIndex(static_cast<int>(k), slots[k]);
        EAxisScheme::EAxisSchemeParam p;
        p.type = EAxisScheme::kLinearScheme;
        EXPECT_EQ(0, s->setEAxisSchemeParam(p)) << name;
        return s;
    }

    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<v::busdevice::EAxisControl>> controls;
    std::vector<v::busdevice::EAxisControl*> list;
    rc::control::RobotState state;
};

// Rows 0, 1 (rail) and 3 (lift) have an axis; row 2 is rail's free slot,
// rows 4 and 5 lift's, rows 6 on belong to no scheme.
constexpr bool kRowHasAxis[9] = {true, true, false, true, false, false, false, false, false};

TEST_F(CommandStateReseedTest, PowerOnSeedsTheSchemesAxesPositionsOnly) {
    CommandStateReseed::externalAxesOnPowerOn(state);
    for (std::size_t e = 0; e < 9; ++e) {
        SCOPED_TRACE(e);
        // Row 1 must go from 7.5 to its measured 0.2, while row 2, rail's free slot, must keep 7.5
        // and not take 0.3.
        EXPECT_DOUBLE_EQ(kRowHasAxis[e] ? state.eaxisPosition[e] : kStale, state.eaxisCommandPosition[e]);
        EXPECT_DOUBLE_EQ(kStale, state.eaxisCommandVelocity[e]);
        EXPECT_DOUBLE_EQ(kStale, state.eaxisCommandAcceleration[e]);
        // The virtual schemes are the enable's.
        EXPECT_DOUBLE_EQ(kStale, state.virtualEaxisCommandPosition[e]);
    }
}

TEST_F(CommandStateReseedTest, EnableSeedsAndStopsEveryAxisTheVirtualOnesToo) {
    CommandStateReseed::externalAxesOnEnable(state);
    for (std::size_t e = 0; e < 9; ++e) {
        SCOPED_TRACE(e);
        const bool axis = kRowHasAxis[e];
        EXPECT_DOUBLE_EQ(axis ? state.eaxisPosition[e] : kStale, state.eaxisCommandPosition[e]);
        EXPECT_DOUBLE_EQ(axis ? 0.0 : kStale, state.eaxisCommandVelocity[e]);
        EXPECT_DOUBLE_EQ(axis ? 0.0 : kStale, state.eaxisCommandAcceleration[e]);
        // Virtual rows are counted by the scheme's place in the virtual list, not by the axis's
        // index: axis 3 sits in slot 0 of virtual scheme 0, so row 0 is seeded with -0.1 and
        // virtual row 3 stays stale.
        const bool virtualAxis = e == 0;
        EXPECT_DOUBLE_EQ(virtualAxis ? state.virtualEaxisPosition[e] : kStale, state.virtualEaxisCommandPosition[e]);
        EXPECT_DOUBLE_EQ(virtualAxis ? 0.0 : kStale, state.virtualEaxisCommandVelocity[e]);
        EXPECT_DOUBLE_EQ(virtualAxis ? 0.0 : kStale, state.virtualEaxisCommandAcceleration[e]);
    }
}

TEST_F(CommandStateReseedTest, ASchemeWithoutAxesAndNoSchemesLeaveEveryRow) {
    // Added but never given axes: listed, without an axis count.
    auto bare = std::make_shared<EAxisScheme>(list, 0.004);
    GlobalValue::s_eaxis_scheme_vec = {bare};
    GlobalValue::s_virtual_eaxis_scheme.clear();
    // Without this second hand-over the views would still hold the constructor's rail and lift,
    // and their rows would be seeded.
    handOver();
    // Both reseeds run on the same state before the check, so a write by either one shows up.
    CommandStateReseed::externalAxesOnPowerOn(state);
    CommandStateReseed::externalAxesOnEnable(state);
    for (std::size_t e = 0; e < 9; ++e) {
        EXPECT_DOUBLE_EQ(kStale, state.eaxisCommandPosition[e]) << e;
        EXPECT_DOUBLE_EQ(kStale, state.eaxisCommandVelocity[e]) << e;
        EXPECT_DOUBLE_EQ(kStale, state.virtualEaxisCommandPosition[e]) << e;
    }
}

}  // namespace
