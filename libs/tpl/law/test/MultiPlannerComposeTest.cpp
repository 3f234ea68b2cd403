#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "AllocCounter.h"
#include "tpl/law/CubicPlanner.h"
#include "tpl/law/MultiPlannerCompose.h"
#include "tpl/law/PlannerCompose.h"

namespace {

using namespace v::tpl;

// Rest-to-rest double-S move with vmax 10, amax 100, jmax 1000: amax is just
// reached (vmax * jmax = amax^2), so Ta = Td = 0.2 and T = h / 10 + 0.2;
// h = 8 lasts 1.0 s, h = 23 lasts 2.5 s, h = 3 lasts 0.5 s.
SingleMotionInput restToRest(double p0, double h) {
    SingleMotionInput in;
    in.p0 = p0;
    in.p1 = p0 + h;
    in.vmax = 10;
    in.amax = 100;
    in.jmax = 1000;
    return in;
}

MotionInputParams piece(std::initializer_list<SingleMotionInput> axes) {
    MotionInputParams m;
    m.axis_count = static_cast<int32_t>(axes.size());
    int i = 0;
    for (const auto& a : axes) m.input[i++] = a;
    return m;
}

// A start speed with a short given duration leaves the law choice open:
// the axis is not planned and carries the composition's error.
SingleMotionInput unplannable() {
    SingleMotionInput in = restToRest(0, 10);
    in.v0 = 5;
    in.T = 0.05;
    return in;
}

// One object per suite: 500 compositions take a while to build and several
// megabytes of heap.
class MultiPlannerComposeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chain = new MultiPlannerCompose(MultiPlannerCompose::kMaxPieces); }
    static void TearDownTestSuite() {
        delete chain;
        chain = nullptr;
    }
    void SetUp() override { chain->clear(); }

    static MultiPlannerCompose* chain;
};

MultiPlannerCompose* MultiPlannerComposeTest::chain = nullptr;

TEST_F(MultiPlannerComposeTest, EveryPieceIsPlannedAsADirectCompositionWould) {
    struct Case {
        const char* name;
        MotionInputParams request;
        // Expected duration of each axis (0: not planned).
        double duration[3];
    };
    const Case cases[] = {
        {"one axis", piece({restToRest(0, 8)}), {1.0, 0, 0}},
        {"three axes, each its own duration", piece({restToRest(1, 23), restToRest(-4, 8), restToRest(2, 3)}),
         {2.5, 1.0, 0.5}},
        {"an axis without a law", piece({restToRest(0, 3), unplannable()}), {0.5, 0, 0}},
        {"moving backwards is mirrored by the caller", piece({restToRest(10, 23)}), {2.5, 0, 0}},
    };
    for (const Case& c : cases) chain->addMoitonParams(c.request);
    chain->execute();
    ASSERT_EQ(chain->requestCount(), std::size(cases));
    ASSERT_EQ(chain->plannedCount(), std::size(cases));

    auto direct = std::make_unique<PlannerCompose>(kMaxAxes);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const PlannerCompose* pc = chain->planned(i);
        ASSERT_NE(pc, nullptr);

        direct->reset();
        direct->setMotionParams(c.request, kMaxAxes, SYN_INDEPENDENT);
        direct->execute();
        MotionOutputParams got, want;
        pc->getMotionPlannerMotionOutput(&got);
        direct->getMotionPlannerMotionOutput(&want);
        InterpInputParams gotInterp, wantInterp;
        pc->getMotionPlannerInterpOutput(&gotInterp);
        direct->getMotionPlannerInterpOutput(&wantInterp);
        const auto gotErr = pc->getMotionPlannerError();
        const auto wantErr = direct->getMotionPlannerError();
        for (int a = 0; a < kMaxAxes; ++a) {
            SCOPED_TRACE(a);
            EXPECT_EQ(got.output[a].type, want.output[a].type);
            EXPECT_EQ(got.output[a].remain_time, want.output[a].remain_time);
            EXPECT_EQ(std::memcmp(got.output[a].params, want.output[a].params, sizeof(got.output[a].params)), 0);
            EXPECT_EQ(std::memcmp(&gotInterp.input[a], &wantInterp.input[a], sizeof(SingleInterpInput)), 0);
            EXPECT_EQ(gotErr.code[a], wantErr.code[a]);
        }
        // Each axis by its own law and duration, none waits for a lead.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(got.output[a].remain_time, c.duration[a], 1e-9) << "axis " << a;
        EXPECT_FALSE(pc->isLeadAxisKnown());
        EXPECT_EQ(pc->getMotionPlannerTime(), 0.0);
    }
    EXPECT_EQ(chain->planned(0)->getMotionPlannerError().code[0], 0);
    EXPECT_EQ(chain->planned(2)->getMotionPlannerError().code[1], compose_error::kNoAutoLaw);
    // Pieces are planned with their own compositions, in queue order.
    EXPECT_NE(chain->planned(0), chain->planned(1));
    EXPECT_EQ(chain->planned(std::size(cases)), nullptr);
}

TEST_F(MultiPlannerComposeTest, PlannedTimeSumsOnlyLeadAxisPlans) {
    EXPECT_EQ(chain->getMotionPlannerTime(), 0.0);
    chain->addMoitonParams(piece({restToRest(0, 23)}));
    chain->addMoitonParams(piece({restToRest(0, 8)}));
    EXPECT_EQ(chain->getMotionPlannerTime(), 0.0) << "queued but not planned";
    chain->execute();
    // Both pieces are planned (2.5 s and 1.0 s), but without a lead axis no
    // composition records a time.
    EXPECT_EQ(chain->getMotionPlannerTime(), 0.0);
    SingleMotionOutput out;
    chain->planned(0)->getMotionPlannerMotionOutput(0, &out);
    EXPECT_NEAR(out.remain_time, 2.5, 1e-9);
}

TEST_F(MultiPlannerComposeTest, QueueStopsAtItsCapacity) {
    struct Case {
        const char* name;
        unsigned built;
        unsigned capacity;
    };
    const Case cases[] = {
        {"full size", 500, 500},
        {"above the limit is held to it", 501, 500},
        {"a smaller pool is full at its own size", 3, 3},
        {"an empty pool takes nothing", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MultiPlannerCompose> owned;
        MultiPlannerCompose* m = chain;
        if (c.built != MultiPlannerCompose::kMaxPieces) {
            owned = std::make_unique<MultiPlannerCompose>(c.built);
            m = owned.get();
        }
        ASSERT_EQ(m->capacity(), c.capacity);
        for (unsigned k = 0; k <= c.capacity; ++k) m->addMoitonParams(piece({restToRest(k, 8)}));
        EXPECT_EQ(m->requestCount(), c.capacity);
        EXPECT_EQ(m->request(c.capacity), nullptr);
        if (c.capacity > 0) {
            // The last accepted is the last that fitted; the one after it left
            // no trace.
            EXPECT_EQ(m->request(c.capacity - 1)->input[0].p0, c.capacity - 1.0);
        }
        m->execute();
        EXPECT_EQ(m->plannedCount(), c.capacity);
        if (c.capacity > 0) {
            SingleMotionOutput out;
            m->planned(c.capacity - 1)->getMotionPlannerMotionOutput(0, &out);
            EXPECT_NEAR(out.remain_time, 1.0, 1e-9);
        }
        m->clear();
    }
}

TEST(MultiPlannerComposeBuild, CompositionsPlanOnlyTheLawsAndAxesTheyAreBuiltFor) {
    // Each case: a pool of two pieces built for `axes` axes with `laws`; a
    // piece of four 1.0 s double-S axes (one of them given the cubic law
    // when `cubicAxis` < 4). An axis the compositions hold no planner for
    // carries kNoPlanner, exactly as an exhausted pool does.
    struct Case {
        const char* name;
        PlannerCompose::LawSet laws;
        unsigned axes;
        unsigned cubicAxis;
        int32_t expected[4];
    };
    const PlannerCompose::LawSet doubleS = PlannerCompose::lawBit(DOUBLE_S);
    const PlannerCompose::LawSet cubic = PlannerCompose::lawBit(CUBIC);
    constexpr int32_t kNone = compose_error::kNoPlanner;
    const Case cases[] = {
        {"every axis has its planner", doubleS, 4, 4, {0, 0, 0, 0}},
        {"built for three: the fourth axis is refused", doubleS, 3, 4, {0, 0, 0, kNone}},
        {"built for one", doubleS, 1, 4, {0, kNone, kNone, kNone}},
        {"a law left out is refused on its axis only", doubleS, 4, 1, {0, kNone, 0, 0}},
        {"the cubic pool alone refuses the double-S axes", cubic, 4, 2, {kNone, kNone, 0, kNone}},
        {"more than the axis limit is held to it", doubleS, kMaxAxes + 5, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiPlannerCompose m(2, c.laws, c.axes);
        MotionInputParams request = piece({restToRest(0, 8), restToRest(1, 8), restToRest(2, 8), restToRest(3, 8)});
        if (c.cubicAxis < 4) {
            // Quarter of a second from rest to rest over 1 by the cubic law.
            SingleMotionInput& in = request.input[c.cubicAxis];
            in = SingleMotionInput();
            in.p0 = 0;
            in.p1 = 1;
            in.T = 0.25;
            in.cycle = 0.004;
            request.planner_type[c.cubicAxis] = CUBIC;
        }
        m.addMoitonParams(request);
        m.addMoitonParams(request);
        m.execute();
        ASSERT_EQ(m.plannedCount(), 2u);
        for (unsigned piece = 0; piece < 2; ++piece) {
            const auto errors = m.planned(piece)->getMotionPlannerError();
            for (int a = 0; a < 4; ++a) {
                EXPECT_EQ(errors.code[a], c.expected[a]) << "piece " << piece << " axis " << a;
                EXPECT_EQ(m.planned(piece)->axisPlanner(a) != nullptr, c.expected[a] == 0) << "axis " << a;
                if (c.expected[a] != 0) continue;
                SingleMotionOutput out;
                m.planned(piece)->getMotionPlannerMotionOutput(a, &out);
                if (static_cast<unsigned>(a) == c.cubicAxis) {
                    // Rest to rest over h in T: 3h / T^2 and -2h / T^3.
                    EXPECT_EQ(out.type, CUBIC);
                    EXPECT_NEAR(out.params[CUBIC_DURATION], 0.25, 1e-12);
                    EXPECT_NEAR(out.params[CUBIC_C2], 48.0, 1e-9);
                    EXPECT_NEAR(out.params[CUBIC_C3], -128.0, 1e-9);
                } else {
                    EXPECT_NEAR(out.remain_time, 1.0, 1e-9) << "axis " << a;
                }
            }
        }
    }
}

TEST_F(MultiPlannerComposeTest, ClearLeavesNothingOfTheLastChain) {
    chain->addMoitonParams(piece({restToRest(0, 23), unplannable(), restToRest(0, 8)}));
    chain->addMoitonParams(piece({restToRest(0, 8)}));
    chain->execute();
    const PlannerCompose* first = chain->planned(0);
    ASSERT_EQ(first->getMotionPlannerError().code[1], compose_error::kNoAutoLaw);

    chain->clear();
    EXPECT_EQ(chain->requestCount(), 0u);
    EXPECT_EQ(chain->plannedCount(), 0u);
    EXPECT_EQ(chain->planned(0), nullptr);
    EXPECT_EQ(chain->request(0), nullptr);
    EXPECT_EQ(chain->getMotionPlannerTime(), 0.0);
    // The reset composition holds no profile, error or planner of the last
    // chain.
    MotionOutputParams out;
    first->getMotionPlannerMotionOutput(&out);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(out.output[a].remain_time, 0.0) << a;
        EXPECT_EQ(first->getMotionPlannerError().code[a], 0) << a;
        EXPECT_EQ(first->axisPlanner(a), nullptr) << a;
    }

    // A shorter chain in the same pool: piece 0 now has one axis.
    chain->addMoitonParams(piece({restToRest(0, 3)}));
    chain->execute();
    ASSERT_EQ(chain->planned(0), first);
    first->getMotionPlannerMotionOutput(&out);
    EXPECT_NEAR(out.output[0].remain_time, 0.5, 1e-9);
    EXPECT_EQ(out.output[2].remain_time, 0.0);
    EXPECT_EQ(first->getMotionPlannerError().code[1], 0);
    MotionInputParams in;
    first->getMotionPlannerInputParams(&in);
    EXPECT_EQ(in.axis_count, 1);
    EXPECT_EQ(in.input[2].p1, 0.0) << "request record cleared";
}

TEST_F(MultiPlannerComposeTest, ExecutingAgainListsThePiecesOnceMore) {
    chain->addMoitonParams(piece({restToRest(0, 8)}));
    chain->addMoitonParams(piece({restToRest(0, 23)}));
    chain->execute();
    chain->execute();
    ASSERT_EQ(chain->plannedCount(), 4u);
    EXPECT_EQ(chain->planned(2), chain->planned(0));
    EXPECT_EQ(chain->planned(3), chain->planned(1));
    SingleMotionOutput out;
    chain->planned(3)->getMotionPlannerMotionOutput(0, &out);
    EXPECT_NEAR(out.remain_time, 2.5, 1e-9) << "planned again, same result";
    EXPECT_EQ(chain->getMotionPlannerTime(), 0.0);
}

TEST_F(MultiPlannerComposeTest, PlanningAChainAllocatesNothing) {
    const MotionInputParams a = piece({restToRest(0, 8), restToRest(1, 23), unplannable()});
    const MotionInputParams b = piece({restToRest(2, 3)});
    brix::test::ThreadAllocScope scope;
    for (int round = 0; round < 3; ++round) {
        chain->clear();
        for (unsigned k = 0; k < MultiPlannerCompose::kMaxPieces + 1; ++k) chain->addMoitonParams(k % 2 ? a : b);
        chain->execute();
        chain->execute();
        (void)chain->getMotionPlannerTime();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(chain->plannedCount(), MultiPlannerCompose::kMaxPieces);
}

}  // namespace
