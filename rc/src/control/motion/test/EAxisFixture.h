#pragma once
// Package-parser fixture with four external axes on the bus and schemes over
// them: "rail" (linear: track, lift; slot 2 free) and "table" (rotary: turn,
// tilt). Axis positions of the last planned point are set per test; the
// expected package numbers are the test's own unit conversions.
#include <memory>
#include <string>
#include <vector>

#include "ParseFixture.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"

namespace parsetest {

constexpr int kEAxisCode = 0x0003000D;
constexpr int kFirstEAxisTable = 11;

// A scheme whose chain end the test places (the per-cycle update that
// computes it is not part of these tests).
class PlacedScheme : public rc::control::EAxisScheme {
public:
    using EAxisScheme::EAxisScheme;
    void placeEnd(const std::array<double, 6>& pose) { publishEnd(pose, {}, {}); }
};

struct AxisSpec {
    const char* name;
    std::int32_t type;
    double refVelo, refAcc, refJerk;
    double lower, upper;
};

// track and lift are linear (m), turn and tilt rotary (rad).
inline const AxisSpec kAxisSpecs[] = {
    {"track", 0, 0.3, 1.2, 6.0, -2.0, 3.0},
    {"lift", 0, 0.2, 0.8, 4.0, -0.5, 0.5},
    {"turn", 1, 1.0, 2.5, 12.0, -3.1, 3.1},
    {"tilt", 1, 0.6, 1.5, 9.0, -1.5, 1.5},
};
constexpr int kAxes = 4;

class EAxisFixture : public ParseFixture {
protected:
    EAxisFixture() {
        for (int i = 0; i < kAxes; ++i) {
            const AxisSpec& a = kAxisSpecs[i];
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        a.name, static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<v::busdevice::EAxisControl>(drives.back().get(), 0.004));
            v::busdevice::EAxisControl::EAxisParam p;
            p.type = a.type;
            p.ref_velo = a.refVelo;
            p.ref_acc = a.refAcc;
            p.ref_jerk = a.refJerk;
            p.position_limit = {a.lower, a.upper};
            controls.back()->setEAxisParam(p);
            controls.back()->enable();
            list.push_back(controls.back().get());
        }
        rc::control::GlobalValue::s_eaxis_scheme_vec.clear();
        rc::control::GlobalValue::s_virtual_eaxis_scheme.clear();
        handOverSchemes();
    }
    ~EAxisFixture() override {
        rc::control::GlobalValue::s_eaxis_scheme_vec.clear();
        rc::control::GlobalValue::s_virtual_eaxis_scheme.clear();
        handOverSchemes();
    }

    // Both lists to the cycles' views, as a scheme task and the cycles'
    // next ticks do.
    static void handOverSchemes() {
        rc::control::publishEAxisSchemeLists();
        (void)rc::control::takeEAxisSchemeLists();
        (void)rc::control::takeSlowEAxisSchemeLists();
    }

    // A configured scheme over the bus axes at `slots` (-1 free).
    std::shared_ptr<PlacedScheme> scheme(const std::string& name, std::int32_t type, std::vector<int> slots,
                                         std::int32_t install = 1) {
        auto s = std::make_shared<PlacedScheme>(list, 0.004);
        s->setEAxisSchemeName(name);
        s->clearEAxisIndex();
        for (std::size_t k = 0; k < slots.size(); ++k) s->setEAxisIndex(static_cast<int>(k), slots[k]);
        rc::control::EAxisScheme::EAxisSchemeParam p;
        p.type = type;
        p.base = {0.1, -0.2, 0.3, 0.05, -0.1, 0.2};
        for (int k = 0; k < 3; ++k) p.dh[static_cast<std::size_t>(k)] = {0.01 * (k + 1), 0.1 * k, 0.2, -0.3 * k};
        p.install = install;
        EXPECT_EQ(0, s->setEAxisSchemeParam(p)) << name;
        return s;
    }
    void configure(std::vector<std::shared_ptr<rc::control::EAxisScheme>> schemes) {
        rc::control::GlobalValue::s_eaxis_scheme_vec = std::move(schemes);
        handOverSchemes();
    }
    // The usual pair: rail at position 0, table at position 1.
    void railAndTable() { configure({scheme("rail", 0, {0, 1, -1}), scheme("table", 1, {2, 3, -1})}); }

    // Last planned state of axis k of scheme s (m or rad).
    void lastAxis(int s, int k, double pos, double vel = 0.0, double acc = 0.0) {
        auto& st = control->out_point.motion.eaxis_states[s];
        st.pos(k) = pos;
        st.vel(k) = vel;
        st.acc(k) = acc;
    }
    // Unit factor the package uses for an axis of this kind.
    static double unit(std::int32_t type) { return type == 0 ? 1000.0 : v::mbl::rad2deg; }
    const double* table(int s, int k) const { return package.path_params.row(kFirstEAxisTable + 3 * s + k); }
    void poweredOnly(int axis) {
        controls[static_cast<std::size_t>(axis)]->disable();  // back to powered
    }

    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<v::busdevice::EAxisControl>> controls;
    std::vector<v::busdevice::EAxisControl*> list;
};

}  // namespace parsetest
