// The virtual one-axis schemes built for the bus's external axes that no
// configured scheme holds: names, bindings, parameters, order, the commanded
// positions they start from, and what a configured scheme takes away.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/EAxisScheme.h"
#include "control/model/RobotState.h"
#include "control/model/VirtualEAxisSchemes.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using rc::control::EAxisScheme;
using rc::control::GlobalValue;
using rc::control::RCError;
using rc::control::RobotState;
using v::busdevice::BusControl;
using v::busdevice::EAxisControl;

using rc::control::test::drainErrors;

struct AxisSpec {
    const char* name;
    std::int32_t type;
    double position;  // rad (rotary) or motor rad (linear)
};

// Bus axes as given, installed with a robot state into GlobalValue for the
// fixture's life; the scheme lists start empty.
class SchemeBus {
public:
    explicit SchemeBus(const std::vector<AxisSpec>& specs) {
        bus = std::make_unique<BusControl>(std::vector<v::busdevice::EcSlave*>{}, BusControl::kArmCycleTime);
        for (std::size_t i = 0; i < specs.size(); ++i) {
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        specs[i].name, static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<EAxisControl>(drives.back().get(), 0.004));
            EAxisControl::EAxisParam p;
            p.type = specs[i].type;
            controls.back()->setEAxisParam(p);
            controls.back()->setPosition(specs[i].position);
            controls.back()->switchSimulation(simulated);
            controls.back()->inputUpdate();
            bus->eaxis_controls.push_back(controls.back().get());
        }
        savedBus = GlobalValue::s_buscontrol;
        savedState = GlobalValue::s_robot_state.load();
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_robot_state = &state;
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        drainErrors();
    }
    ~SchemeBus() {
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        GlobalValue::s_buscontrol = savedBus;
        GlobalValue::s_robot_state = savedState;
        drainErrors();
    }

    enum Given { kNotGiven, kAccepted, kRefused };
    // A configured scheme over `slots` (bus indices) of `type`, given its
    // parameters or not.
    void configure(const std::string& name, const std::vector<int>& slots, std::int32_t type, Given given = kAccepted) {
        auto scheme = std::make_shared<EAxisScheme>(bus->eaxis_controls, 0.004);
        scheme->setEAxisSchemeName(name);
        scheme->clearEAxisIndex();
        for (std::size_t k = 0; k < slots.size(); ++k) scheme->setEAxisIndex(static_cast<int>(k), slots[k]);
        EAxisScheme::EAxisSchemeParam p;
        p.type = type;
        p.dof = static_cast<std::int32_t>(slots.size());
        if (given == kAccepted) { EXPECT_EQ(scheme->setEAxisSchemeParam(p), 0); }
        if (given == kRefused) { EXPECT_NE(scheme->setEAxisSchemeParam(p), 0); }
        GlobalValue::s_eaxis_scheme_vec.push_back(scheme);
    }

    std::vector<std::string> virtualNames() const {
        std::vector<std::string> out;
        for (const auto& s : GlobalValue::s_virtual_eaxis_scheme) out.push_back(s->getEAxisSchemeName());
        return out;
    }

    bool simulated = true;  // the axes follow their commands
    std::unique_ptr<BusControl> bus;
    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<EAxisControl>> controls;
    RobotState state;

private:
    BusControl* savedBus = nullptr;
    RobotState* savedState = nullptr;
};

TEST(VirtualEAxisSchemesTest, EveryAxisOutsideTheConfiguredSchemesGetsItsOwn) {
    struct Case {
        const char* name;
        std::vector<AxisSpec> axes;
        // configured schemes: slots, type, parameters given
        std::vector<std::tuple<std::vector<int>, std::int32_t, SchemeBus::Given>> configured;
        std::vector<std::string> virtuals;
    };
    const std::vector<AxisSpec> two = {{"eaxis1", 0, 0.0}, {"eaxis2", 1, 0.0}};
    const std::vector<AxisSpec> four = {{"track", 0, 0.0}, {"lift", 0, 0.0}, {"turn", 1, 0.0}, {"slide", 0, 0.0}};
    const std::vector<Case> cases = {
        {"no configured scheme", two, {}, {"virtual_eaxis1_scheme", "virtual_eaxis2_scheme"}},
        {"no axis on the bus", {}, {}, {}},
        {"one axis taken by a scheme", four, {{{1}, 0, SchemeBus::kAccepted}},
         {"virtual_track_scheme", "virtual_turn_scheme", "virtual_slide_scheme"}},
        {"two schemes take three axes", four, {{{0, 1}, 0, SchemeBus::kAccepted}, {{2}, 1, SchemeBus::kAccepted}}, {"virtual_slide_scheme"}},
        {"a scheme never given parameters uses no axis", four, {{{0, 1}, 0, SchemeBus::kNotGiven}},
         {"virtual_track_scheme", "virtual_lift_scheme", "virtual_turn_scheme", "virtual_slide_scheme"}},
        // A scheme that refuses its record (the rotary axis in its second
        // slot) holds no axis at all, not the slots before the refusal.
        {"a refused scheme holds no axis", four, {{{0, 2, 3}, 0, SchemeBus::kRefused}},
         {"virtual_track_scheme", "virtual_lift_scheme", "virtual_turn_scheme", "virtual_slide_scheme"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchemeBus bus(c.axes);
        for (const auto& [slots, type, given] : c.configured) bus.configure("s", slots, type, given);
        drainErrors();
        rc::control::rebuildVirtualEAxisSchemeList();
        EXPECT_EQ(bus.virtualNames(), c.virtuals);
    }
}

TEST(VirtualEAxisSchemesTest, AVirtualSchemeHoldsItsOneAxisAndStartsWhereItStands) {
    SchemeBus bus({{"track", 0, 0.5}, {"turn", 1, -1.25}, {"odd", 2, 0.0}});
    rc::control::rebuildVirtualEAxisSchemeList();
    const auto& list = GlobalValue::s_virtual_eaxis_scheme;
    ASSERT_EQ(list.size(), 3u);
    struct Expect {
        std::int32_t type;
        int dof;
        bool valid;
    };
    // The third axis is of no kind a scheme takes: its scheme (type 0)
    // refuses it and stays without axes, but is listed.
    const Expect expect[] = {{0, 1, true}, {1, 1, true}, {0, 0, false}};
    for (std::size_t k = 0; k < list.size(); ++k) {
        SCOPED_TRACE(k);
        const EAxisScheme& s = *list[k];
        const EAxisScheme::EAxisSchemeParam& p = s.getEAxisSchemeParam();
        EXPECT_EQ(s.getEAxisSchemeDof(), expect[k].dof);
        EXPECT_EQ(s.getEAxisSchemeValidState(), expect[k].valid);
        EXPECT_EQ(s.getEAxis(0), expect[k].dof == 1 ? bus.controls[k].get() : nullptr);
        EXPECT_EQ(s.getEAxis(1), nullptr);
        if (expect[k].valid) {
            EXPECT_EQ(p.type, expect[k].type);
            EXPECT_EQ(p.axis_name[0], bus.controls[k]->getName());
            EXPECT_EQ(p.axis_name[1], "");
            EXPECT_EQ(p.dof, 1);
            EXPECT_EQ(p.install, 0);
            EXPECT_FALSE(p.auto_enable);
            for (double b : p.base) EXPECT_EQ(b, 0.0);
        }
        EXPECT_DOUBLE_EQ(bus.state.virtualEaxisCommandPosition[k], bus.controls[k]->getPosition());
    }
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Target external axis type not supports to scheme");

    // Rebuilt: the same list; an axis taken by a scheme moves the rest up and
    // rewrites their commanded positions.
    rc::control::rebuildVirtualEAxisSchemeList();
    drainErrors();
    EXPECT_EQ(bus.virtualNames(), (std::vector<std::string>{"virtual_track_scheme", "virtual_turn_scheme",
                                                            "virtual_odd_scheme"}));
    bus.configure("carrier", {0}, 0);
    bus.state.virtualEaxisCommandPosition[0] = 99.0;
    rc::control::rebuildVirtualEAxisSchemeList();
    drainErrors();
    EXPECT_EQ(bus.virtualNames(), (std::vector<std::string>{"virtual_turn_scheme", "virtual_odd_scheme"}));
    EXPECT_DOUBLE_EQ(bus.state.virtualEaxisCommandPosition[0], bus.controls[1]->getPosition());
    EXPECT_EQ(GlobalValue::s_virtual_eaxis_scheme[0]->getEAxis(0), bus.controls[1].get());
}

// The robot state holds nine virtual schemes: a tenth axis outside the
// configured schemes gets none.
TEST(VirtualEAxisSchemesTest, AtMostNineVirtualSchemes) {
    std::vector<std::string> names;
    std::vector<AxisSpec> axes;
    for (int i = 0; i < 11; ++i) names.push_back("e" + std::to_string(i));
    for (const std::string& n : names) axes.push_back({n.c_str(), 0, 0.0});
    SchemeBus bus(axes);
    rc::control::rebuildVirtualEAxisSchemeList();
    ASSERT_EQ(GlobalValue::s_virtual_eaxis_scheme.size(), rc::control::kMaxVirtualSchemes);
    EXPECT_EQ(bus.virtualNames().back(), "virtual_e8_scheme");
}

// The document's records become the configured schemes in name order, each
// slot bound to the bus axis of its name; the virtual list then takes the
// axes left over.
TEST(VirtualEAxisSchemesTest, ConfiguredSchemesComeFromTheRecordsByAxisName) {
    SchemeBus bus({{"track", 0, 0.0}, {"turn", 1, 0.0}, {"lift", 0, 0.0}, {"spare", 0, 0.0}});
    std::map<std::string, EAxisScheme::EAxisSchemeParam> records;
    EAxisScheme::EAxisSchemeParam rail;
    rail.axis_name = {"track", "lift", ""};
    rail.base = {0.5, 0.0, 0.0, 0.0, 0.0, 0.0};
    rail.install = 1;
    EAxisScheme::EAxisSchemeParam table;
    table.type = 1;
    table.axis_name = {"turn", "", ""};
    table.install = 0;
    EAxisScheme::EAxisSchemeParam lost;
    lost.axis_name = {"not_on_the_bus", "", ""};
    records["b_table"] = table;
    records["a_rail"] = rail;
    records["c_lost"] = lost;
    GlobalValue::s_eaxis_scheme_vec.push_back(nullptr);  // replaced, not added to

    rc::control::rebuildEAxisSchemeList(records);
    const auto& list = GlobalValue::s_eaxis_scheme_vec;
    ASSERT_EQ(list.size(), 3u);
    struct SchemeFromRecord {
        const char* name;
        int dof;
        bool valid;
        std::vector<int> axes;  // bus indices of the slots
    };
    const SchemeFromRecord expect[] = {
        {"a_rail", 2, true, {0, 2}},
        {"b_table", 1, true, {1}},
        {"c_lost", 0, false, {}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i].name);
        const EAxisScheme& s = *list[i];
        EXPECT_EQ(s.getEAxisSchemeName(), expect[i].name);
        EXPECT_EQ(s.getEAxisSchemeDof(), expect[i].dof);
        EXPECT_EQ(s.getEAxisSchemeValidState(), expect[i].valid);
        for (std::size_t k = 0; k < expect[i].axes.size(); ++k)
            EXPECT_EQ(s.getEAxis(static_cast<int>(k)),
                      bus.controls[static_cast<std::size_t>(expect[i].axes[k])].get());
    }
    EXPECT_EQ(list[0]->getEAxisSchemeParam().base[0], 0.5);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Target external axis over eaxis servo limit");

    rc::control::rebuildVirtualEAxisSchemeList();
    EXPECT_EQ(bus.virtualNames(), (std::vector<std::string>{"virtual_spare_scheme"}));

    // Without a bus there is nothing to bind: the list is emptied.
    GlobalValue::s_buscontrol = nullptr;
    rc::control::rebuildEAxisSchemeList(records);
    EXPECT_TRUE(GlobalValue::s_eaxis_scheme_vec.empty());
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
