// The force-control set-up every channel builds through one operation: the
// values each task receives, the field each refusal names (the service by
// the argument, its value and the rule; a script by its plain "Parameter
// mismatch"), and the rules the service and the script functions are given
// differently (the type as a flag, the guard's force property, the
// velocity wait's angular ceiling).
// Values without a bound must still be finite on both channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control/filesystem/Workcell.h"
#include "control/task/force/ForceOperations.h"

namespace rc::control {
namespace {

using Six = std::vector<double>;
const std::vector<bool> kFlags{true, false, true, false, false, true};
const Six kZeros(6, 0.0);
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Six with(Six v, std::size_t i, double x) {
    v[i] = x;
    return v;
}

CellNames cell() {
    CellNames c;
    c.tool = [](const std::string& name) -> std::shared_ptr<WorkcellTcp> {
        if (name != "gun" && name != std::string(31, 'g') && name != std::string(32, 'g')) return nullptr;
        auto t = std::make_shared<WorkcellTcp>();
        t->xyz[2] = 0.2;
        t->rpy[0] = 0.5;
        return t;
    };
    c.wobj = [](const std::string& name) -> std::shared_ptr<WorkcellUser> {
        if (name != "table") return nullptr;
        auto u = std::make_shared<WorkcellUser>();
        u->xyz[0] = 0.75;
        u->rpy[2] = -1.0;
        return u;
    };
    return c;
}

// The law's mass fc_config's damping runs with: 40 lets every damping the
// bound takes settle (2 x 10000 x 0.004 < 4 x 40).
constexpr std::array<double, 6> kRoomyMass{40, 40, 40, 40, 40, 40};

ForceRules service() {
    ForceRules r = ForceRules::forService();
    r.cell = cell();
    r.lawMass = kRoomyMass;
    return r;
}
ForceRules script() {
    ForceRules r = ForceRules::forScript(cell());
    r.lawMass = kRoomyMass;
    return r;
}

ForceConfigArgs config() { return ForceConfigArgs{kFlags, kZeros, kZeros, kZeros, "", "", 0, kZeros}; }

TEST(ForceOperationsTest, TheConfigurationHoldsTheCheckedValuesAndItsFrames) {
    ForceConfigArgs a = config();
    a.refFt = {1000, -1000, 10, 0, 0, 2};
    a.damp = {10000, -10000, 1, 2, 3, 4};
    a.maxVel = {5, -5, 0.1, 0.2, 0.3, 0.4};
    a.deadzone = Six{1000, 0, 0, 0, 0, -1000};
    a.tool = "gun";
    a.wobj = "table";
    const Built<SetForceControlParametersTask> b = forceConfig(a, service());
    ASSERT_TRUE(b.ok()) << b.refusal.reason;
    const SetForceControlParametersTask& t = *b.task;
    EXPECT_EQ(t.direction, (std::array<bool, 6>{true, false, true, false, false, true}));
    EXPECT_EQ(t.ref_ft, (SetForceControlParametersTask::Six{1000, -1000, 10, 0, 0, 2}));
    EXPECT_EQ(t.damp, (SetForceControlParametersTask::Six{10000, -10000, 1, 2, 3, 4}));
    EXPECT_EQ(t.max_vel, (SetForceControlParametersTask::Six{5, -5, 0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(t.ft_deadzone, (SetForceControlParametersTask::Six{1000, 0, 0, 0, 0, -1000}));
    EXPECT_TRUE(t.use_tcp);
    EXPECT_STREQ(t.tcp_name.data(), "gun");
    EXPECT_EQ(t.tcp_bias, (SetForceControlParametersTask::Six{0, 0, 0.2, 0.5, 0, 0}));
    EXPECT_TRUE(t.use_wobj);
    EXPECT_STREQ(t.wobj_name.data(), "table");
    EXPECT_EQ(t.wobj_bias, (SetForceControlParametersTask::Six{0.75, 0, 0, 0, 0, -1.0}));

    // A script may leave the dead zone out: the record's zeros.
    a.deadzone.reset();
    const Built<SetForceControlParametersTask> none = forceConfig(a, script());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.task->ft_deadzone, (SetForceControlParametersTask::Six{}));
    // No names: no frames.
    const Built<SetForceControlParametersTask> bare = forceConfig(config(), script());
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare.task->use_tcp);
    EXPECT_FALSE(bare.task->use_wobj);
}

TEST(ForceOperationsTest, EachRefusalNamesItsFieldOnBothChannels) {
    struct Case {
        const char* name;
        std::function<OperationRefusal(const ForceRules&)> build;
        int argument;
        std::string service;  // the service's reason
        std::string script;   // a script's
    };
    auto cfg = [](std::function<void(ForceConfigArgs&)> edit) {
        return [edit](const ForceRules& r) {
            ForceConfigArgs a = config();
            edit(a);
            return forceConfig(a, r).refusal;
        };
    };
    auto guard = [](std::vector<bool> dir, Six ft, std::string tool, std::string wobj) {
        return [=](const ForceRules& r) { return forceGuard(ForceGuardArgs{dir, ft, tool, wobj, 1, 0}, r).refusal; };
    };
    auto wait = [](ForceWaitKind kind, Six middle, Six range) {
        return [=](const ForceRules& r) { return forceWait(kind, ForceWaitArgs{middle, range, false, 10, 100}, r).refusal; };
    };
    const std::string mismatch = "Parameter mismatch";
    const Case cases[] = {
        {"config: five selections", cfg([](ForceConfigArgs& a) { a.direction.pop_back(); }),
         1, "direction has 5 values, not 6", mismatch},
        {"config: reference 1000.01", cfg([](ForceConfigArgs& a) { a.refFt = with(kZeros, 2, 1000.01); }),
         2, "ref_ft[3] 1000.01 is outside -1000 to 1000", mismatch},
        {"config: reference NaN", cfg([](ForceConfigArgs& a) { a.refFt = with(kZeros, 0, kNaN); }),
         2, "ref_ft[1] nan is not finite", mismatch},
        {"config: damping -10000.5", cfg([](ForceConfigArgs& a) { a.damp = with(kZeros, 5, -10000.5); }),
         3, "damp[6] -10000.5 is outside -10000 to 10000", mismatch},
        {"config: seven speeds", cfg([](ForceConfigArgs& a) { a.maxVel.push_back(0); }),
         4, "max_vel has 7 values, not 6", mismatch},
        {"config: speed 5.01", cfg([](ForceConfigArgs& a) { a.maxVel = with(kZeros, 1, 5.01); }),
         4, "max_vel[2] 5.01 is outside -5 to 5", mismatch},
        {"config: unknown tool", cfg([](ForceConfigArgs& a) { a.tool = "nosuch"; }),
         5, "Can not find tcp(nosuch)", "Can not find tcp(nosuch)"},
        {"config: tool name of 32", cfg([](ForceConfigArgs& a) { a.tool = std::string(32, 'g'); }),
         5, "tool of 32 bytes is longer than the 31 a force task holds", mismatch},
        {"config: unknown wobj", cfg([](ForceConfigArgs& a) { a.wobj = "w2"; }),
         6, "Can not find wobj(w2)", "Can not find wobj(w2)"},
        {"config: dead zone 1001", cfg([](ForceConfigArgs& a) { a.deadzone = with(kZeros, 3, 1001); }),
         8, "number_list[4] 1001 is outside -1000 to 1000", mismatch},
        {"config: dead zone of five", cfg([](ForceConfigArgs& a) { a.deadzone = Six(5, 0.0); }),
         8, "number_list has 5 values, not 6", mismatch},
        {"guard: seven selections", guard({true, true, true, true, true, true, true}, kZeros, "", ""),
         1, "direction has 7 values, not 6", mismatch},
        {"guard: infinite limit", guard(kFlags, with(kZeros, 3, kInf), "", ""),
         2, "ref_ft[4] inf is not finite", mismatch},
        {"guard: unknown tool", guard(kFlags, kZeros, "nosuch", ""),
         3, "Can not find tcp(nosuch)", "Can not find tcp(nosuch)"},
        {"guard: unknown wobj", guard(kFlags, kZeros, "gun", "w2"),
         4, "Can not find wobj(w2)", "Can not find wobj(w2)"},
        {"set value: infinite value",
         [](const ForceRules& r) { return forceSetValue(kFlags, with(kZeros, 0, -kInf), r).refusal; },
         2, "ref_ft[1] -inf is not finite", mismatch},
        {"set value: past the sensor's range",
         [](const ForceRules& r) {
             return forceSetValue(kFlags, with(kZeros, 2, ForceLimits::kMaxForce + 0.001), r).refusal;
         },
         2, "ref_ft[3] 1000.001 is outside -1000 to 1000", mismatch},
        {"set value: 1e308 torque",
         [](const ForceRules& r) { return forceSetValue(kFlags, with(kZeros, 5, -1e308), r).refusal; },
         2, "ref_ft[6] -1e+308 is outside -1000 to 1000", mismatch},
        {"set value: no selections", [](const ForceRules& r) { return forceSetValue({}, kZeros, r).refusal; }, 1,
         "direction has 0 values, not 6", mismatch},
        {"wait pos: NaN middle", wait(ForceWaitKind::kPosition, with(kZeros, 1, kNaN), kZeros),
         1, "middle[2] nan is not finite", mismatch},
        {"wait pos: infinite range", wait(ForceWaitKind::kPosition, kZeros, with(kZeros, 4, kInf)),
         2, "range[5] inf is not finite", mismatch},
        {"wait vel: 5.01 m/s", wait(ForceWaitKind::kVelocity, with(kZeros, 2, -5.01), kZeros),
         1, "middle[3] -5.01 is outside -5 to 5", mismatch},
        {"wait ft: 1000.5", wait(ForceWaitKind::kForce, with(kZeros, 0, 1000.5), kZeros),
         1, "middle[1] 1000.5 is outside -1000 to 1000", mismatch},
        {"wait ft: five range values", wait(ForceWaitKind::kForce, kZeros, Six(5, 0.0)),
         2, "range has 5 values, not 6", mismatch},
    };
    for (const bool isScript : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isScript ? " (script)" : " (service)"));
            const OperationRefusal r = c.build(isScript ? script() : service());
            EXPECT_EQ(r.argument, c.argument);
            EXPECT_EQ(r.reason, isScript ? c.script : c.service);
        }
    }
}

TEST(ForceOperationsTest, TheChannelsDifferOnlyWhereTheirRulesSay) {
    // The type: the service's flag, a script's number.
    ForceConfigArgs a = config();
    a.type = 5;
    EXPECT_EQ(forceConfig(a, service()).task->type, 1);
    EXPECT_EQ(forceConfig(a, script()).task->type, 5);
    const ForceGuardArgs g{kFlags, kZeros, "", "", -3, 2};
    // The force property: the service holds it to 0 or 1.
    const Built<EnableFcGuardTask> byService = forceGuard(g, service());
    EXPECT_FALSE(byService.ok());
    EXPECT_EQ(byService.refusal.argument, 6);
    const Built<EnableFcGuardTask> byScript = forceGuard(g, script());
    ASSERT_TRUE(byScript.ok());
    EXPECT_EQ(byScript.task->type, -3);
    EXPECT_EQ(byScript.task->force_property, 2);
    EXPECT_EQ(forceGuard(ForceGuardArgs{kFlags, kZeros, "", "", -3, 1}, service()).task->type, 1);

    // The velocity wait's angular ceiling: 2 pi and 6.28.
    struct Angular {
        double value;
        bool service;
        bool script;
    } const angular[] = {
        {6.28, true, true}, {-6.28, true, true}, {6.283185307179586, true, false}, {6.2832, false, false},
    };
    for (const Angular& c : angular) {
        const ForceWaitArgs w{with(kZeros, 4, c.value), kZeros, true, 10, 100};
        EXPECT_EQ(forceWait(ForceWaitKind::kVelocity, w, service()).ok(), c.service) << c.value;
        EXPECT_EQ(forceWait(ForceWaitKind::kVelocity, w, script()).ok(), c.script) << c.value;
    }
    const Built<FcWaitConditionTask> w =
        forceWait(ForceWaitKind::kForce, ForceWaitArgs{with(kZeros, 5, -1000), with(kZeros, 0, 1e6), true, 10, 250},
                  script());
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.task->type, static_cast<std::uint32_t>(ForceWaitKind::kForce));
    EXPECT_EQ(w.task->middle[5], -1000.0);
    EXPECT_EQ(w.task->range[0], 1e6);
    EXPECT_TRUE(w.task->absolute);
    EXPECT_EQ(w.task->duration, 10.0);
    EXPECT_EQ(w.task->timeout, 250.0);
}

// The defaults a page sets and the parameters a script's fc_config sets
// share damping, speed and dead zone: a value is refused on the page where
// the script refuses it (at most 10000, 5 m/s or rad/s, 1000 N or N m
// either way), and the page's refusal names the field with its bounds. A
// page once set speeds of 1e6, with which hand teaching drove a joint past
// its speed limit.
TEST(ForceOperationsTest, TheDefaultsAreRefusedWhereTheScriptRefusesTheSameValue) {
    struct Row {
        const char* key;  // the page's list
        double value;
        bool refused;
    };
    const Row rows[] = {
        {"damp", 10000, false},
        {"damp", -10000, false},
        {"damp", std::nextafter(10000.0, kInf), true},
        {"max_vel", 5, false},
        {"max_vel", -5, false},
        {"max_vel", std::nextafter(5.0, kInf), true},
        {"max_vel", std::nextafter(-5.0, -kInf), true},
        {"max_vel", 1e6, true},
        {"ft_deadzone", 1000, false},
        {"ft_deadzone", std::nextafter(-1000.0, -kInf), true},
        {"ft_deadzone", 1e300, true},
    };
    const std::string bound[] = {"10000", "5", "1000"};
    for (const Row& r : rows) {
        char value[32];
        std::snprintf(value, sizeof value, "%.17g", r.value);
        SCOPED_TRACE(std::string(r.key) + " " + value);
        const std::string key(r.key);
        const Six six = with(kZeros, 4, r.value);

        ForceConfigArgs a = config();
        if (key == "damp") a.damp = six;
        if (key == "max_vel") a.maxVel = six;
        if (key == "ft_deadzone") a.deadzone = six;
        EXPECT_EQ(!forceConfig(a, script()).ok(), r.refused) << "the script";

        SetDefaultForceControlParametersTask page;
        page.mass.fill(8.0);
        const std::string request = std::string(R"({"task":"setDefaultForceControlParameters","req":{)") +
                                    R"("mass":[40,40,40,40,40,40],")" + r.key + R"(":[0,0,0,0,)" + value + ",0]}}";
        if (!r.refused) {
            EXPECT_NO_THROW(page.fromString(request));
            const SetDefaultForceControlParametersTask::Six& held =
                key == "damp" ? page.damp : key == "max_vel" ? page.max_vel : page.ft_deadzone;
            EXPECT_EQ(held[4], r.value);
            continue;
        }
        const std::string& b = bound[key == "damp" ? 0 : key == "max_vel" ? 1 : 2];
        try {
            page.fromString(request);
            ADD_FAILURE() << "the page's request was taken";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "\"" + key + "\" is not six numbers from -" + b + " to " + b);
        }
        EXPECT_EQ(page.mass[0], 8.0) << "nothing stored";
    }
}

// Mass, damping and stiffness the admittance law would run away with are
// refused on the page and in fc_config, whose damping runs with the model's
// mass and stiffness; the edge is 2 x damping x 0.004 + stiffness x 0.004^2
// = 4 x mass, mass and damping at or below 0.001 counting as 1 (the page's
// absent mass is zeros). A damping of 1250 with the shipped rotational mass
// of 2.5 (the edge) once went into the law, whose moment then flipped between its
// speed bounds every cycle.
TEST(ForceOperationsTest, GainsTheAdmittanceLawRunsAwayWithAreRefusedOnEveryReader) {
    const std::string rotational =
        "ry: mass 2.5, damping 1250.01 and stiffness 0 make the admittance law run away at the 4 ms cycle: 2 x "
        "damping x 0.004 + stiffness x 0.004^2 must stay below 4 x mass (mass and damping at or below 0.001 "
        "count as 1)";
    struct Row {
        const char* name;
        Six mass, damp, stiff;
        const char* page;    // the axis the page refuses; null: taken
        const char* config;  // the axis fc_config refuses with the row's mass and stiffness; null: taken
    };
    const Six shippedMass{40, 40, 40, 2.5, 2.5, 2.5};
    const Row rows[] = {
        {"just past the edge on a moment", shippedMass, with(kZeros, 4, 1250.01), kZeros, "ry", "ry"},
        {"just inside it", shippedMass, with(kZeros, 4, 1249.99), kZeros, nullptr, nullptr},
        // fc_config's sign of a moment's damping is its direction and the law
        // runs its size; the law takes a negative default as its 1.
        {"a negative damping", shippedMass, with(kZeros, 4, -1250.01), kZeros, nullptr, "ry"},
        {"mass 0 is the law's 1", kZeros, with(kZeros, 0, 500.01), kZeros, "x", "x"},
        {"mass 0, inside", kZeros, with(kZeros, 0, 499.99), kZeros, nullptr, nullptr},
        // the edge: 0.004 x (2 x 50 + 0.004 x 9975000) = 4 x 40
        {"a spring past the edge", shippedMass, Six(6, 50), with(kZeros, 2, 9976000), "z", "z"},
        {"a spring inside", shippedMass, Six(6, 50), with(kZeros, 2, 9974000), nullptr, nullptr},
        {"a tiny mass under the shipped damping", with(shippedMass, 1, 0.0999), Six(6, 50), kZeros, "y", "y"},
    };
    auto list = [](const Six& v) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            char n[32];
            std::snprintf(n, sizeof n, "%s%.17g", i ? "," : "", v[i]);
            s += n;
        }
        return s + "]";
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetDefaultForceControlParametersTask page;
        page.mass.fill(8.0);
        const std::string request = R"({"task":"setDefaultForceControlParameters","req":{"mass":)" + list(r.mass) +
                                    R"(,"damp":)" + list(r.damp) + R"(,"stiff":)" + list(r.stiff) + "}}";
        if (r.page == nullptr) {
            EXPECT_NO_THROW(page.fromString(request));
            EXPECT_EQ(page.damp, (SetDefaultForceControlParametersTask::Six{r.damp[0], r.damp[1], r.damp[2],
                                                                            r.damp[3], r.damp[4], r.damp[5]}));
        } else {
            try {
                page.fromString(request);
                ADD_FAILURE() << "the page's request was taken";
            } catch (const std::logic_error& e) {
                const std::string why = e.what();
                EXPECT_EQ(why.rfind(std::string(r.page) + ": mass ", 0), 0u) << why;
                if (std::string(r.page) == "ry") { EXPECT_EQ(why, rotational); }
            }
            EXPECT_EQ(page.mass[0], 8.0) << "nothing stored";
        }

        ForceRules rules = script();
        std::copy(r.mass.begin(), r.mass.end(), rules.lawMass.begin());
        std::copy(r.stiff.begin(), r.stiff.end(), rules.lawStiffness.begin());
        ForceConfigArgs a = config();
        a.damp = r.damp;
        const Built<SetForceControlParametersTask> configured = forceConfig(a, rules);
        if (r.config == nullptr) {
            EXPECT_TRUE(configured.ok()) << configured.refusal.reason;
            continue;
        }
        ASSERT_FALSE(configured.ok());
        EXPECT_EQ(configured.refusal.argument, 3) << "fc_config's damping";
        EXPECT_EQ(configured.refusal.reason.rfind(std::string(r.config) + ": mass ", 0), 0u)
            << configured.refusal.reason;
    }
}

}  // namespace
}  // namespace rc::control
