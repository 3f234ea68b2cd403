/*
 * Checks the planner's blend record through one table that names each field, reads it as a list of
 * doubles and says whether reset keeps it. The tests walk that table, so construction, reset and
 * copying are judged field by field, with the field's name in the trace on a mismatch. A filled
 * record serves as the known starting state for the reset, copy and allocation tests. Those checks
 * are only as complete as the table and the fill function, which have to be extended together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "rtl/blend/BlendOutputNew.h"

namespace {

using v::tpl::BlendOutputNew;

// Copies the N elements out, so the result stays as it was when the record is changed or reset
// later.
template <int N>
std::vector<double> values(const v::mbl::Vector<N>& v) {
    return std::vector<double>(v.data(), v.data() + N);
}

// Every field of the record, read out as numbers, and whether reset keeps it.
struct Field {
    std::string name;
    // Integers and the bool are turned into doubles too, so one exact vector comparison serves
    // every kind of field.
    std::function<std::vector<double>(const BlendOutputNew&)> read;
    bool keptByReset;
};

// A field without a row here is not covered by the table loops. A new row also needs a non-zero
// value in filledRecord, or the reset test could not tell a cleared field from one that was never
// set.
const std::vector<Field>& fields() {
    // Built once, on the first call, and shared by all tests. The flags are not symmetric:
    // axisRatioLow is cleared by reset while axisRatioHigh survives it.
    static const std::vector<Field> table = {
        {"axisRatioLow", [](const BlendOutputNew& r) { return values(r.axisRatioLow); }, false},
        {"axisRatioHigh", [](const BlendOutputNew& r) { return values(r.axisRatioHigh); }, true},
        {"blendVelLow", [](const BlendOutputNew& r) { return values(r.blendVelLow); }, false},
        {"blendVelHigh", [](const BlendOutputNew& r) { return values(r.blendVelHigh); }, false},
        {"blendAccLow", [](const BlendOutputNew& r) { return values(r.blendAccLow); }, false},
        {"blendAccHigh", [](const BlendOutputNew& r) { return values(r.blendAccHigh); }, false},
        {"tailJoint", [](const BlendOutputNew& r) { return values(r.tailJoint); }, false},
        {"headJoint", [](const BlendOutputNew& r) { return values(r.headJoint); }, false},
        {"tailPose", [](const BlendOutputNew& r) { return values(r.tailPose); }, false},
        {"tailTangent", [](const BlendOutputNew& r) { return values(r.tailTangent); }, false},
        {"tailNormal", [](const BlendOutputNew& r) { return values(r.tailNormal); }, false},
        {"headPose", [](const BlendOutputNew& r) { return values(r.headPose); }, false},
        {"headTangent", [](const BlendOutputNew& r) { return values(r.headTangent); }, false},
        {"headNormal", [](const BlendOutputNew& r) { return values(r.headNormal); }, false},
        {"pathRadius", [](const BlendOutputNew& r) { return std::vector<double>{r.pathRadius}; }, false},
        {"blendPointDistance",
         [](const BlendOutputNew& r) { return std::vector<double>{r.blendPointDistance}; }, false},
        {"remainLeadLength", [](const BlendOutputNew& r) { return std::vector<double>{r.remainLeadLength}; },
         false},
        {"timeScale", [](const BlendOutputNew& r) { return std::vector<double>{r.timeScale}; }, true},
        {"timeScale2", [](const BlendOutputNew& r) { return std::vector<double>{r.timeScale2}; }, true},
        {"leadAxis", [](const BlendOutputNew& r) { return std::vector<double>{double(r.leadAxis)}; }, false},
        {"headPointIndex", [](const BlendOutputNew& r) { return std::vector<double>{double(r.headPointIndex)}; },
         true},
        {"tailPointIndex", [](const BlendOutputNew& r) { return std::vector<double>{double(r.tailPointIndex)}; },
         true},
        {"failed", [](const BlendOutputNew& r) { return std::vector<double>{r.failed ? 1.0 : 0.0}; }, false},
        {"remainLeadTime", [](const BlendOutputNew& r) { return std::vector<double>{r.remainLeadTime}; }, true},
    };
    return table;
}

template <int N>
void fill(v::mbl::Vector<N>& v, double base) {
    // Neighbouring elements differ, so a shifted or partial copy shows up: base 111 gives 111,
    // 112, 113 and so on.
    for (int i = 0; i < N; ++i) v[i] = base + i;
}

// A record holding a result: every field non-zero and different from the
// constructor's value.
BlendOutputNew filledRecord() {
    // Each vector starts from its own base, so two vectors swapped in a copy differ at their first
    // element.
    BlendOutputNew r;
    fill(r.axisRatioLow, 1.0);
    fill(r.axisRatioHigh, 11.0);
    fill(r.blendVelLow, 21.0);
    fill(r.blendVelHigh, 31.0);
    fill(r.blendAccLow, 41.0);
    fill(r.blendAccHigh, 51.0);
    fill(r.tailJoint, 61.0);
    fill(r.headJoint, 71.0);
    fill(r.tailPose, 81.0);
    fill(r.tailTangent, 91.0);
    fill(r.tailNormal, 101.0);
    fill(r.headPose, 111.0);
    fill(r.headTangent, 121.0);
    fill(r.headNormal, 131.0);
    r.pathRadius = 141.5;
    r.blendPointDistance = 142.5;
    r.remainLeadLength = 143.5;
    // Neither scale may be 1 here, because that is the constructed value and a reset that restored
    // it would go unnoticed.
    r.timeScale = 0.75;
    r.timeScale2 = 0.5;
    r.leadAxis = 13;
    r.headPointIndex = 7;
    r.tailPointIndex = 9;
    r.failed = true;
    r.remainLeadTime = 1.25;
    return r;
}

bool allZero(const std::vector<double>& v) {
    // The comparison is exact, without tolerance: a NaN counts as non-zero, and an empty list
    // passes.
    for (double d : v)
        if (d != 0.0) return false;
    return true;
}

TEST(BlendOutputNew, ConstructedRecordIsZeroWithUnitTimeScales) {
    const BlendOutputNew r;
    for (const Field& f : fields()) {
        SCOPED_TRACE(f.name);
        if (f.name == "timeScale" || f.name == "timeScale2") {
            EXPECT_EQ(f.read(r), std::vector<double>{1.0});
        } else {
            EXPECT_TRUE(allZero(f.read(r)));
        }
    }
}

TEST(BlendOutputNew, ResetClearsThePointDataAndKeepsWhatThePlannerCarriesOver) {
    const BlendOutputNew before = filledRecord();
    BlendOutputNew r = before;
    r.reset();
    for (const Field& f : fields()) {
        SCOPED_TRACE(f.name);
        if (f.keptByReset) {
            EXPECT_EQ(f.read(r), f.read(before));
        } else {
            EXPECT_TRUE(allZero(f.read(r)));
        }
    }
    // In particular the time scale is not brought back to 1.
    EXPECT_EQ(r.timeScale, 0.75);
}

// The three ways the planner takes a record over; each must give a full,
// independent copy and leave the source as it was.
struct CopyCase {
    const char* name;
    // The source is passed as a non-const reference so that the move case can apply std::move to
    // it. All three ways then share one signature.
    std::function<BlendOutputNew(BlendOutputNew&)> copy;
};

class BlendOutputNewCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BlendOutputNewCopy, CopiesEveryFieldAndStaysIndependent) {
    BlendOutputNew source = filledRecord();
    BlendOutputNew copy = GetParam().copy(source);
    // Filled afresh instead of copied from source, so a faulty copy cannot spoil the reference
    // values.
    const BlendOutputNew original = filledRecord();
    for (const Field& f : fields()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.read(copy), f.read(original));
        // This holds for the move case as well: the source must still have its values after being
        // moved from, which is more than a move promises in general.
        EXPECT_EQ(f.read(source), f.read(original));
    }
    EXPECT_TRUE(copy.failed);

    // Changes the copy in three ways and then looks at the source. Storage shared between the two
    // would show: headPose[2] must still be 113 (111 + 2), and blendVelLow[0] must still be 21
    // after the copy's reset.
    copy.headPose[2] = -1.0;
    copy.failed = false;
    copy.reset();
    EXPECT_EQ(source.headPose[2], original.headPose[2]);
    EXPECT_TRUE(source.failed);
    EXPECT_EQ(source.blendVelLow[0], original.blendVelLow[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BlendOutputNewCopy,
    ::testing::Values(CopyCase{"CopyConstruction", [](BlendOutputNew& s) { return BlendOutputNew(s); }},
                      CopyCase{"CopyAssignment",
                               [](BlendOutputNew& s) {
                                   // Starts from constructed values, so a field the assignment
                                   // skips stays at 0, or at 1 for the time scales, and fails the
                                   // comparison.
                                   BlendOutputNew d;
                                   d = s;
                                   return d;
                               }},
                      CopyCase{"MoveAssignment",
                               [](BlendOutputNew& s) {
                                   BlendOutputNew d;
                                   d = std::move(s);
                                   return d;
                               }}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(BlendOutputNew, TakingOverARecordThroughATemporaryAllocatesNothing) {
    const BlendOutputNew source = filledRecord();
    BlendOutputNew target;
    // Opened after both records exist, so that only the take-over and the reset lie between this
    // point and the count.
    brix::test::ThreadAllocScope scope;
    target = BlendOutputNew(source);
    target.reset();
    EXPECT_EQ(scope.count(), 0u);
    // Reset keeps this field, so 1.25 here instead of the constructed 0 proves that the assignment
    // really took place.
    EXPECT_EQ(target.remainLeadTime, source.remainLeadTime);
}

}  // namespace
