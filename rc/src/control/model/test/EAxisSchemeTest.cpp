#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/RCError.h"
#include "control/model/EAxisScheme.h"

namespace {

using rc::control::EAxisScheme;
using rc::control::RCError;
using v::busdevice::EAxisControl;

std::vector<RCError> drain() {
    std::vector<RCError> out;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) out.push_back(e);
    return out;
}

// Bus axes 0 and 1 linear, 2 rotary, 3 linear; entry 4 is an empty place.
class EAxisSchemeTest : public ::testing::Test {
protected:
    EAxisSchemeTest() {
        const char* names[] = {"track", "lift", "turn", "slide"};
        const std::int32_t types[] = {0, 0, 1, 0};
        for (int i = 0; i < 4; ++i) {
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        names[i], static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<EAxisControl>(drives.back().get(), 0.004));
            EAxisControl::EAxisParam p;
            p.type = types[i];
            controls.back()->setEAxisParam(p);
            list.push_back(controls.back().get());
        }
        list.push_back(nullptr);
        drain();
    }
    ~EAxisSchemeTest() override { drain(); }

    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<EAxisControl>> controls;
    std::vector<EAxisControl*> list;
};

TEST_F(EAxisSchemeTest, SlotTablesAcceptedOrRefused) {
    struct Case {
        const char* name;
        std::vector<int> slots;  // indices of slots 0 up; the rest stay free
        std::int32_t type;
        int dof;                 // after the call; a refusal counts no slot
        const char* refusal;     // null: accepted
    };
    const std::vector<Case> cases = {
        {"no slot bound", {-1, -1, -1}, 0, 0, "Target external axis over eaxis servo limit"},
        {"one linear axis", {1, -1}, 0, 1, nullptr},
        {"linear axis in a rotary scheme", {1, -1}, 1, 0, "Target external axis type not supports to scheme"},
        {"three linear axes", {0, 1, 3}, 0, 3, nullptr},
        {"second slot below -1", {0, -2}, 0, 0, "Target external axis over eaxis servo limit"},
        {"second slot beyond the list", {0, 9}, 0, 0, "Target external axis over eaxis servo limit"},
        {"an empty place of the list", {0, 4}, 0, 0, "Target external axis not exist"},
        {"a scheme kind that does not exist", {2}, 2, 0, "Target external axis type not supports to scheme"},
        {"one rotary axis", {2}, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisScheme scheme(list, 0.004);
        scheme.setEAxisSchemeName("s");
        for (std::size_t k = 0; k < c.slots.size(); ++k) EXPECT_EQ(0, scheme.setEAxisIndex(static_cast<int>(k), c.slots[k]));
        EAxisScheme::EAxisSchemeParam p;
        p.type = c.type;
        p.install = 0;
        const int result = scheme.setEAxisSchemeParam(p);
        EXPECT_EQ(c.dof, scheme.getEAxisSchemeDof());
        const auto errors = drain();
        if (c.refusal == nullptr) {
            EXPECT_EQ(0, result);
            EXPECT_TRUE(scheme.getEAxisSchemeValidState());
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(list[static_cast<std::size_t>(c.slots[0])], scheme.getEAxis(0));
        } else {
            EXPECT_NE(0, result);
            EXPECT_FALSE(scheme.getEAxisSchemeValidState());
            ASSERT_EQ(1u, errors.size());
            EXPECT_STREQ("External axis config error", errors[0].message);
            EXPECT_STREQ(c.refusal, errors[0].detail);
            EXPECT_EQ(0u, errors[0].code);
        }
        // Slots at or beyond the axis count name no axis.
        EXPECT_EQ(nullptr, scheme.getEAxis(c.dof));
        EXPECT_EQ(nullptr, scheme.getEAxis(-1));
    }
}

TEST_F(EAxisSchemeTest, RefusedReconfigurationKeepsTheAcceptedRecord) {
    EAxisScheme scheme(list, 0.004);
    EXPECT_EQ(0, scheme.getEAxisSchemeParam().install);  // a fresh scheme is mounted nowhere
    EXPECT_EQ(-1, scheme.setEAxisIndex(3, 0));
    scheme.setEAxisIndex(0, 0);
    EAxisScheme::EAxisSchemeParam p;
    p.base = {1, 2, 3, 0, 0, 0};
    p.install = 1;
    ASSERT_EQ(0, scheme.setEAxisSchemeParam(p));
    scheme.setEAxisIndex(0, 2);  // rotary axis under a linear record
    p.base = {9, 9, 9, 0, 0, 0};
    EXPECT_NE(0, scheme.setEAxisSchemeParam(p));
    drain();
    EXPECT_TRUE(scheme.getEAxisSchemeValidState());
    EXPECT_EQ(1.0, scheme.getEAxisSchemeParam().base[0]);
    // The axis count and the slot table stay those of the accepted record:
    // a refusal leaves no partly counted chain behind.
    EXPECT_EQ(1, scheme.getEAxisSchemeDof());
    EXPECT_EQ(list[0], scheme.getEAxis(0));
    // Refused after slot 0 had passed: still the accepted record's one axis.
    scheme.setEAxisIndex(0, 1);
    scheme.setEAxisIndex(1, -2);
    EXPECT_NE(0, scheme.setEAxisSchemeParam(p));
    drain();
    EXPECT_EQ(1, scheme.getEAxisSchemeDof());
    EXPECT_EQ(list[0], scheme.getEAxis(0));
    EXPECT_EQ(nullptr, scheme.getEAxis(1));
    for (double v : scheme.getEAxisSchemeEndPos()) EXPECT_EQ(0.0, v);
}

}  // namespace
