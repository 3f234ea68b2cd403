#pragma once
// Test helpers of the external-axis tasks: bus axes behind their real
// controls (drives not bound to hardware, so each axis answers as the
// simulated axis does), installed with a robot state into GlobalValue for
// the object's life; configured schemes over them; the error records.
// Test thread only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"

namespace rc::control::eaxistest {

using v::busdevice::BusControl;
using v::busdevice::EAxisControl;

using rc::control::test::drainErrors;

// One record of the external-axis family (code 0, pause, recorded, not
// archived, no pop-up), and nothing else.
inline void expectRecord(const std::vector<RCError>& errors, const char* message, const char* detail) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0u);
    EXPECT_STREQ(errors[0].message, message);
    EXPECT_STREQ(errors[0].detail, detail);
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);
    EXPECT_FALSE(errors[0].getTarFolder());
    EXPECT_FALSE(errors[0].getWindow());
}

struct AxisSpec {
    const char* name;
    std::int32_t type;
};

class EAxisBus {
public:
    explicit EAxisBus(const std::vector<AxisSpec>& specs) {
        bus = std::make_unique<BusControl>(std::vector<v::busdevice::EcSlave*>{}, BusControl::kArmCycleTime);
        for (std::size_t i = 0; i < specs.size(); ++i) {
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        specs[i].name, static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<EAxisControl>(drives.back().get(), 0.004));
            EAxisControl::EAxisParam p;
            p.type = specs[i].type;
            controls.back()->setEAxisParam(p);
            bus->eaxis_controls.push_back(controls.back().get());
        }
        savedBus = GlobalValue::s_buscontrol;
        savedState = GlobalValue::s_robot_state.load();
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_robot_state = &state;
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        handOver();
        drainErrors();
    }
    ~EAxisBus() {
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        handOver();
        GlobalValue::s_buscontrol = savedBus;
        GlobalValue::s_robot_state = savedState;
        drainErrors();
    }
    EAxisBus(const EAxisBus&) = delete;
    EAxisBus& operator=(const EAxisBus&) = delete;

    EAxisControl& axis(std::size_t i) { return *controls[i]; }

    // A configured scheme of `type` over the bus axes `slots`, accepted.
    EAxisScheme& configure(const std::string& name, const std::vector<int>& slots, std::int32_t type = 0) {
        auto scheme = std::make_shared<EAxisScheme>(bus->eaxis_controls, 0.004);
        scheme->setEAxisSchemeName(name);
        scheme->clearEAxisIndex();
        for (std::size_t k = 0; k < slots.size(); ++k) scheme->setEAxisIndex(static_cast<int>(k), slots[k]);
        EAxisScheme::EAxisSchemeParam p;
        p.type = type;
        p.dof = static_cast<std::int32_t>(slots.size());
        EXPECT_EQ(scheme->setEAxisSchemeParam(p), 0);
        GlobalValue::s_eaxis_scheme_vec.push_back(scheme);
        handOver();
        return *scheme;
    }

    // Both lists to the cycle's view, as the configuring side does after a
    // change, and taken, as the cycle does at its next tick.
    static void handOver() {
        publishEAxisSchemeLists();
        (void)takeEAxisSchemeLists();
    }

    std::unique_ptr<BusControl> bus;
    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<EAxisControl>> controls;
    RobotState state;

private:
    BusControl* savedBus = nullptr;
    RobotState* savedState = nullptr;
};

}  // namespace rc::control::eaxistest
