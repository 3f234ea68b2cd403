#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "AllocCounter.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "tpl/segment/DefaultJointMotion.h"
#include "tpl/segment/LookAheadResults.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxEAxisMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/ProtectedStopInputParams.h"
#include "tpl/segment/optMotionConstraints.h"

namespace {

using namespace v::tpl;

using PathPtr = std::unique_ptr<PathInputParams>;

// A distinct non-zero value per (table, row, entry), so a value copied to the
// wrong place is caught.
double mark(int table, int row, int entry, double seed) {
    return seed + table * 100000.0 + row * 1000.0 + entry + 0.5;
}

void fillWeld(WeldInputParams& w, double seed, int32_t weaveType) {
    w.weaveType = weaveType;
    w.frequency = seed + 1;
    w.amplitude = seed + 2;
    w.elevation = seed + 3;
    w.azimuth = seed + 4;
    w.upliftHeight = seed + 5;
    w.motionPlane = 6;
    w.dwell[0] = seed + 7;
    w.dwell[1] = seed + 8;
    w.stopType = 9;
    for (int i = 0; i < kMaxTrackPoints; ++i)
        for (int j = 0; j < 3; ++j) w.trackPoints[i][j] = seed + 10 + i * 3 + j;
    w.trackPointCount = 10;
    w.leftDwellIndex = 2;
    w.rightDwellIndex = 7;
    w.pathDwell = true;
    w.travelAxisSelect = 1;
    w.weaveDuration = seed + 50;
    w.customVector[0] = seed + 51;
    w.customVector[1] = seed + 52;
    w.customVector[2] = seed + 53;
}

// Every member set, every table filled in full (500 points).
PathPtr filledPath(double seed, PathType type, int32_t count, int32_t weaveType) {
    PathPtr p = std::make_unique<PathInputParams>();
    for (int c = 0; c < kPointValues; ++c)
        for (int k = 0; k < kMaxPathPoints; ++k) {
            p->points[c][k] = mark(0, c, k, seed);
            p->eaxisPoints[c][k] = mark(1, c, k, seed);
        }
    for (int k = 0; k < kMaxPathPoints; ++k) {
        p->armAngles[k] = mark(2, 0, k, seed);
        p->pointDwellTime[k] = mark(3, 0, k, seed);
    }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 2; ++j) {
            p->endTangents[i][j] = mark(4, i, j, seed);
            p->endNormals[i][j] = mark(5, i, j, seed);
        }
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 2; ++j) p->extraPairs[i][j] = mark(6, i, j, seed);
    p->pathType = type;
    p->pointsType = 1;
    p->rpyType = 2;
    p->pointCount = count;
    p->spiralRev = seed + 0.1;
    p->spiralAxisLength = seed + 0.2;
    p->spiralTargetRadius = seed + 0.3;
    p->spiralMode = true;
    fillWeld(p->weld, seed, weaveType);
    p->positionerScheme = 3;
    p->eaxisOnly = true;
    p->eaxisMove = true;
    p->arcOriMode = 4;
    p->weaveUseLeadTime = true;
    p->arcAngle = seed + 0.4;
    return p;
}

void expectSameWeld(const WeldInputParams& a, const WeldInputParams& b) {
    EXPECT_EQ(a.weaveType, b.weaveType);
    EXPECT_EQ(a.frequency, b.frequency);
    EXPECT_EQ(a.amplitude, b.amplitude);
    EXPECT_EQ(a.elevation, b.elevation);
    EXPECT_EQ(a.azimuth, b.azimuth);
    EXPECT_EQ(a.upliftHeight, b.upliftHeight);
    EXPECT_EQ(a.motionPlane, b.motionPlane);
    EXPECT_EQ(a.dwell[0], b.dwell[0]);
    EXPECT_EQ(a.dwell[1], b.dwell[1]);
    EXPECT_EQ(a.stopType, b.stopType);
    for (int i = 0; i < kMaxTrackPoints; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(a.trackPoints[i][j], b.trackPoints[i][j]);
    EXPECT_EQ(a.trackPointCount, b.trackPointCount);
    EXPECT_EQ(a.leftDwellIndex, b.leftDwellIndex);
    EXPECT_EQ(a.rightDwellIndex, b.rightDwellIndex);
    EXPECT_EQ(a.pathDwell, b.pathDwell);
    EXPECT_EQ(a.travelAxisSelect, b.travelAxisSelect);
    EXPECT_EQ(a.weaveDuration, b.weaveDuration);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a.customVector[j], b.customVector[j]);
}

// Counts mismatches instead of failing per entry, so a broken table reports
// one line, not thousands.
int tableMismatches(const PathInputParams& a, const PathInputParams& b, int from, int to) {
    int bad = 0;
    for (int k = from; k < to; ++k) {
        for (int c = 0; c < kPointValues; ++c) {
            bad += a.points[c][k] != b.points[c][k];
            bad += a.eaxisPoints[c][k] != b.eaxisPoints[c][k];
        }
        bad += a.armAngles[k] != b.armAngles[k];
    }
    return bad;
}

int dwellMismatches(const PathInputParams& a, const PathInputParams& b) {
    int bad = 0;
    for (int k = 0; k < kMaxPathPoints; ++k) bad += a.pointDwellTime[k] != b.pointDwellTime[k];
    return bad;
}

void expectSpiralEqual(const PathInputParams& a, const PathInputParams& b) {
    EXPECT_EQ(a.spiralRev, b.spiralRev);
    EXPECT_EQ(a.spiralAxisLength, b.spiralAxisLength);
    EXPECT_EQ(a.spiralTargetRadius, b.spiralTargetRadius);
    EXPECT_EQ(a.spiralMode, b.spiralMode);
}

// The members every assignment copies.
void expectHeaderEqual(const PathInputParams& a, const PathInputParams& b) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(a.endTangents[i][j], b.endTangents[i][j]);
            EXPECT_EQ(a.endNormals[i][j], b.endNormals[i][j]);
        }
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(a.extraPairs[i][j], b.extraPairs[i][j]);
    EXPECT_EQ(a.pathType, b.pathType);
    EXPECT_EQ(a.pointsType, b.pointsType);
    EXPECT_EQ(a.rpyType, b.rpyType);
    EXPECT_EQ(a.pointCount, b.pointCount);
    EXPECT_EQ(a.positionerScheme, b.positionerScheme);
    EXPECT_EQ(a.eaxisOnly, b.eaxisOnly);
    EXPECT_EQ(a.eaxisMove, b.eaxisMove);
    EXPECT_EQ(a.arcOriMode, b.arcOriMode);
    EXPECT_EQ(a.weaveUseLeadTime, b.weaveUseLeadTime);
    EXPECT_EQ(a.arcAngle, b.arcAngle);
}

void expectSameRecord(const PathInputParams& a, const PathInputParams& b) {
    EXPECT_EQ(tableMismatches(a, b, 0, kMaxPathPoints), 0);
    EXPECT_EQ(dwellMismatches(a, b), 0);
    expectHeaderEqual(a, b);
    expectSpiralEqual(a, b);
    expectSameWeld(a.weld, b.weld);
}

// Number of members (table entries included) that are not zero.
int nonZeroMembers(const PathInputParams& p) {
    int n = 0;
    for (int k = 0; k < kMaxPathPoints; ++k) {
        for (int c = 0; c < kPointValues; ++c) n += (p.points[c][k] != 0) + (p.eaxisPoints[c][k] != 0);
        n += (p.armAngles[k] != 0) + (p.pointDwellTime[k] != 0);
    }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 2; ++j) n += (p.endTangents[i][j] != 0) + (p.endNormals[i][j] != 0);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 2; ++j) n += p.extraPairs[i][j] != 0;
    n += (p.pathType != 0) + (p.pointsType != 0) + (p.rpyType != 0) + (p.pointCount != 0);
    n += (p.spiralRev != 0) + (p.spiralAxisLength != 0) + (p.spiralTargetRadius != 0) + p.spiralMode;
    const WeldInputParams& w = p.weld;
    n += (w.weaveType != 0) + (w.frequency != 0) + (w.amplitude != 0) + (w.elevation != 0) +
         (w.azimuth != 0) + (w.upliftHeight != 0) + (w.motionPlane != 0) + (w.dwell[0] != 0) +
         (w.dwell[1] != 0) + (w.stopType != 0) + (w.trackPointCount != 0) + (w.leftDwellIndex != 0) +
         (w.rightDwellIndex != 0) + w.pathDwell + (w.travelAxisSelect != 0) + (w.weaveDuration != 0);
    for (int i = 0; i < kMaxTrackPoints; ++i)
        for (int j = 0; j < 3; ++j) n += w.trackPoints[i][j] != 0;
    for (int j = 0; j < 3; ++j) n += w.customVector[j] != 0;
    n += (p.positionerScheme != 0) + p.eaxisOnly + p.eaxisMove + (p.arcOriMode != 0) +
         p.weaveUseLeadTime + (p.arcAngle != 0);
    return n;
}

TEST(PathInputParamsTest, ClearAndConstructionZeroEveryMember) {
    PathPtr fresh = std::make_unique<PathInputParams>();
    EXPECT_EQ(nonZeroMembers(*fresh), 0);

    PathPtr full = filledPath(1.0, PATH_BSPLINE, kMaxPathPoints, 4);
    ASSERT_GT(nonZeroMembers(*full), 2 * kPointValues * kMaxPathPoints);
    full->clear();
    EXPECT_EQ(nonZeroMembers(*full), 0);
}

TEST(PathInputParamsTest, CopyConstructorCopiesBeyondThePointCount) {
    PathPtr src = filledPath(2.0, PATH_ARC, 3, 0);
    PathPtr copy = std::make_unique<PathInputParams>(*src);
    expectSameRecord(*copy, *src);
    EXPECT_EQ(copy->points[9][499], src->points[9][499]);
    EXPECT_EQ(copy->pointDwellTime[499], src->pointDwellTime[499]);
}

TEST(PathInputParamsTest, AssignmentZeroesThePointsTheDestinationUsedBefore) {
    PathPtr dst = filledPath(10.0, PATH_LINE, 100, 0);
    PathPtr before = std::make_unique<PathInputParams>(*dst);
    PathPtr src = filledPath(20.0, PATH_ARC, 3, 0);

    *dst = *src;

    EXPECT_EQ(dst->pointCount, 3);
    EXPECT_EQ(tableMismatches(*dst, *src, 0, 3), 0);
    PathPtr zeros = std::make_unique<PathInputParams>();
    EXPECT_EQ(tableMismatches(*dst, *zeros, 3, 100), 0);
    // Entries beyond both counts are left alone.
    EXPECT_EQ(tableMismatches(*dst, *before, 100, kMaxPathPoints), 0);
    expectHeaderEqual(*dst, *src);
}

TEST(PathInputParamsTest, AssignmentCopiesTypeSpecificSettingsOnlyForTheirTypes) {
    struct Case {
        PathType type;
        bool dwellCopied;
        bool spiralCopied;
    };
    const Case cases[] = {
        {PATH_LINE, false, false},          {PATH_ARC, false, false},
        {PATH_BSPLINE, true, false},        {PATH_SPIRAL, false, true},
        {PATH_JOINT_TIMED_REPLAY, true, false}, {PATH_CART_TIMED_REPLAY, true, false},
        {PATH_BSPLINE_APPROX, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        PathPtr dst = filledPath(10.0, PATH_LINE, 2, 0);
        PathPtr before = std::make_unique<PathInputParams>(*dst);
        PathPtr src = filledPath(20.0, c.type, 5, 0);
        *dst = *src;
        EXPECT_EQ(dwellMismatches(*dst, c.dwellCopied ? *src : *before), 0);
        expectSpiralEqual(*dst, c.spiralCopied ? *src : *before);
    }
}

TEST(PathInputParamsTest, AssignmentOfTheWeaveBlock) {
    struct Case {
        const char* name;
        PathType srcType;
        int32_t srcWeave;
        int32_t dstWeave;
        enum { kSource, kZero, kKept } expect;
    };
    const Case cases[] = {
        {"source block in use", PATH_LINE, 3, 5, Case::kSource},
        {"spiral source with block", PATH_SPIRAL, 2, 0, Case::kSource},
        {"empty source empties a used destination", PATH_LINE, 0, 5, Case::kZero},
        {"weave in place copies an empty block", PATH_WEAVE_IN_PLACE, 0, 5, Case::kSource},
        {"empty source, empty destination", PATH_ARC, 0, 0, Case::kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathPtr dst = filledPath(10.0, PATH_LINE, 2, c.dstWeave);
        const WeldInputParams before = dst->weld;
        PathPtr src = filledPath(20.0, c.srcType, 2, c.srcWeave);
        *dst = *src;
        switch (c.expect) {
            case Case::kSource: expectSameWeld(dst->weld, src->weld); break;
            case Case::kZero: expectSameWeld(dst->weld, WeldInputParams()); break;
            case Case::kKept: expectSameWeld(dst->weld, before); break;
        }
    }
}

TEST(PathInputParamsTest, SelfAssignmentKeepsTheRecord) {
    PathPtr p = filledPath(3.0, PATH_BSPLINE, 50, 2);
    PathPtr before = std::make_unique<PathInputParams>(*p);
    PathInputParams& alias = *p;
    *p = alias;
    expectSameRecord(*p, *before);
}

TEST(PathInputParamsTest, PointCountsOutsideTheTablesStayInsideThem) {
    PathPtr zeros = std::make_unique<PathInputParams>();
    PathPtr dst = filledPath(10.0, PATH_LINE, -4, 0);
    PathPtr before = std::make_unique<PathInputParams>(*dst);
    PathPtr src = filledPath(20.0, PATH_LINE, 600, 0);

    *dst = *src;  // a negative old count zeroes nothing
    EXPECT_EQ(dst->pointCount, 600);
    EXPECT_EQ(tableMismatches(*dst, *src, 0, kMaxPathPoints), 0);

    *dst = *before;  // an oversized old count zeroes the whole table, no more
    EXPECT_EQ(dst->pointCount, -4);
    EXPECT_EQ(tableMismatches(*dst, *zeros, 0, kMaxPathPoints), 0);
}

// Producers fill the tables as 22 rows; each row must be the table its
// readers take the values from.
TEST(PathInputParamsTest, RowsAreTheTablesInMemoryOrder) {
    PathPtr p = filledPath(7.0, PATH_BSPLINE, 5, 0);
    struct Case {
        const char* name;
        int row;
        const double* table;
    };
    const Case cases[] = {
        {"first point value", 0, p->points[0]},
        {"rz", 5, p->points[5]},
        {"last point value", 9, p->points[9]},
        {"arm angles", 10, p->armAngles},
        {"scheme 0 axis 0", 11, p->eaxisPoints[0]},
        {"scheme 1 axis 2", 16, p->eaxisPoints[5]},
        {"last joint beside the arm", 20, p->eaxisPoints[9]},
        {"point times", 21, p->pointDwellTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p->row(c.row), c.table);
        const PathInputParams& constView = *p;
        EXPECT_EQ(constView.row(c.row), c.table);
    }
    // Rows follow each other without gaps: row r + 1 starts where row r ends.
    for (int r = 0; r + 1 < kPathRows; ++r)
        EXPECT_EQ(p->row(r) + kMaxPathPoints, p->row(r + 1)) << "row " << r;
    EXPECT_EQ(p->row(-1), nullptr);
    EXPECT_EQ(p->row(kPathRows), nullptr);
    p->row(16)[499] = -3.25;
    EXPECT_EQ(p->eaxisPoints[5][499], -3.25);
}

TEST(PathInputParamsTest, AssignmentAndClearAllocateNothing) {
    PathPtr dst = filledPath(10.0, PATH_BSPLINE, 100, 2);
    PathPtr src = filledPath(20.0, PATH_WEAVE_IN_PLACE, 400, 0);
    brix::test::ThreadAllocScope scope;
    *dst = *src;
    dst->clear();
    EXPECT_EQ(scope.count(), 0u);
}

TEST(EAxisSchemeParamsTest, CopyOwnsItsNameAndClearRestoresDefaults) {
    EAxisSchemeParams src;
    src.name = "positioner scheme with a name longer than any small-string buffer";
    src.dof = 2;
    src.active = 1;
    src.type = EAXIS_SCHEME_POSITIONER;
    src.install = EAXIS_INSTALL_SERIAL;
    src.axes[1].motion.p0 = 12.5;
    src.axes[1].motion.cycle = 0.008;
    src.axes[2].positionLimit[1] = -90;
    src.axes[2].axisType = 1;
    src.dh[2][3] = 0.25;
    src.base[5] = 45;

    EAxisSchemeParams copy;
    copy = src;
    copy.name[0] = 'X';
    copy.name += " changed";
    EXPECT_EQ(src.name, "positioner scheme with a name longer than any small-string buffer");
    EXPECT_EQ(copy.axes[1].motion.p0, 12.5);
    EXPECT_EQ(copy.axes[2].positionLimit[1], -90.0);
    EXPECT_EQ(copy.dh[2][3], 0.25);
    EXPECT_EQ(copy.install, EAXIS_INSTALL_SERIAL);

    const std::size_t capacity = src.name.capacity();
    brix::test::ThreadAllocScope scope;
    src.clear();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(src.name.empty());
    EXPECT_EQ(src.name.capacity(), capacity);
    EXPECT_EQ(src.dof, 0);
    EXPECT_EQ(src.active, 0);
    EXPECT_EQ(src.type, EAXIS_SCHEME_LINEAR);
    EXPECT_EQ(src.install, EAXIS_INSTALL_INDEPENDENT);
    for (const EAxisSchemeAxis& axis : src.axes) {
        EXPECT_DOUBLE_EQ(axis.motion.cycle, 0.004);
        EXPECT_EQ(axis.motion.p0, 0.0);
        EXPECT_EQ(axis.positionLimit[1], 0.0);
        EXPECT_EQ(axis.axisType, 0);
    }
    EXPECT_EQ(src.dh[2][3], 0.0);
    EXPECT_EQ(src.base[5], 0.0);
}

TEST(LookAheadResultsTest, ClearZeroesValuesAndClearsReferencedStates) {
    LookAheadResults empty;
    empty.count = 7;
    empty.valid[29] = 1;
    empty.segmentStartMarks[3] = 1;
    empty.nextSegmentReached = true;
    empty.nextSegmentStart = 12;
    empty.clear();
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.valid[29], 0);
    EXPECT_EQ(empty.segmentStartMarks[3], 0);
    EXPECT_FALSE(empty.nextSegmentReached);
    EXPECT_EQ(empty.nextSegmentStart, 0);

    auto pool = std::make_unique<StateNew[]>(kLookAheadSlots);
    LookAheadResults window;
    for (int i = 0; i < kLookAheadSlots; ++i) {
        window.states[i] = &pool[i];
        pool[i].q[0] = i + 1.0;
        pool[i].q_eaxis[9] = 2.0;
        pool[i].cycle = 0.008;
    }
    window.count = 30;
    LookAheadResults copy = window;  // a segment hands out its references
    EXPECT_EQ(copy.states[17], &pool[17]);
    window.clear();
    for (int i = 0; i < kLookAheadSlots; ++i) {
        EXPECT_EQ(window.states[i], &pool[i]);
        EXPECT_EQ(pool[i].q[0], 0.0);
        EXPECT_EQ(pool[i].q_eaxis[9], 0.0);
        EXPECT_DOUBLE_EQ(pool[i].cycle, 0.008);
    }
}

TEST(LimitRecordsTest, AreFlatValuesOfTheirCapacity) {
    EXPECT_EQ(sizeof(MaxJointMotion), 40 * sizeof(double));
    EXPECT_EQ(sizeof(MaxCartMotion), 4 * sizeof(double));
    EXPECT_EQ(sizeof(MaxEAxisMotion), 30 * sizeof(double));
    EXPECT_EQ(sizeof(DefaultJointMotion), 30 * sizeof(double));
    EXPECT_EQ(sizeof(ProtectedStopInputParams), 44 * sizeof(double));
    EXPECT_TRUE(std::is_trivially_copyable<MaxJointMotion>::value);
    EXPECT_TRUE(std::is_trivially_copyable<MaxEAxisMotion>::value);
    EXPECT_TRUE(std::is_trivially_copyable<DefaultJointMotion>::value);
    EXPECT_TRUE(std::is_trivially_copyable<ProtectedStopInputParams>::value);
    EXPECT_TRUE(std::is_trivially_copyable<WeldInputParams>::value);
    EXPECT_TRUE(std::is_trivially_copyable<LookAheadResults>::value);
}

TEST(LimitRecordsTest, ConstructedValues) {
    optMotionConstraints opt;
    EXPECT_DOUBLE_EQ(opt.veloScale, 1.0);
    EXPECT_EQ(opt.jointVel[0], 0.0);
    EXPECT_EQ(opt.cartAccB[5], 0.0);
    ProtectedStopInputParams stop;
    EXPECT_EQ(stop.stopDecel, 0.0);
    EXPECT_EQ(stop.jointStopDecel[19], 0.0);
    MaxJointMotion joint;
    EXPECT_EQ(joint.maxDec[9], 0.0);
}

TEST(PathBaseTest, ResetClearsTheRecordAndTheError) {
    // The base keeps the record and the code for every path kind.
    std::unique_ptr<PathBaseNew> path = std::make_unique<LineNew>();
    PathPtr src = filledPath(5.0, PATH_ARC, 3, 0);
    path->setPathInputParams(*src);
    EXPECT_EQ(path->m_pathInput.pointCount, 3);
    EXPECT_EQ(path->m_pathInput.points[2][2], src->points[2][2]);
    path->m_error = 0x10202210;
    EXPECT_EQ(path->getError(), 0x10202210);
    EXPECT_EQ(path->reset(), 0);
    EXPECT_EQ(path->getError(), 0);
    EXPECT_EQ(nonZeroMembers(path->m_pathInput), 0);

    auto ori = std::make_unique<OrientationBaseNew>();
    ori->m_pathInput = *src;
    ori->m_error = 0x10202e10;
    ori->reset();
    EXPECT_EQ(ori->m_error, 0);
    EXPECT_EQ(nonZeroMembers(ori->m_pathInput), 0);
}

int g_splinesDestroyed = 0;

class ProbeSpline : public BSplineNew {
public:
    ~ProbeSpline() override { ++g_splinesDestroyed; }
    int calParams() override { return 0; }
    PathOutputParams* getResult() override { return nullptr; }
};

TEST(PathBaseTest, BSplineEndsThroughEitherBase) {
    g_splinesDestroyed = 0;
    PathBaseNew* asPath = new ProbeSpline;
    delete asPath;
    ProbeSpline* spline = new ProbeSpline;
    v::mbl::ASI* asIntegrator = spline;
    // The integrator is the second base: its address is not the object's.
    EXPECT_NE(static_cast<void*>(asIntegrator), static_cast<void*>(static_cast<PathBaseNew*>(spline)));
    delete asIntegrator;
    EXPECT_EQ(g_splinesDestroyed, 2);
}

TEST(ArcOutputParamsTest, ClearKeepsTheFramesAndCopiesCopyEverything) {
    ArcOutputParams arc;
    arc.frame(0, 3) = 10;
    arc.invFrame(3, 3) = 1;
    arc.startPoint[0] = 1;
    arc.center[2] = 2;
    arc.radius = 50;
    arc.viaLength = 20;
    ArcOutputParams copy(arc);
    EXPECT_EQ(copy.frame(0, 3), 10.0);
    EXPECT_EQ(copy.viaLength, 20.0);
    PathOutputParams& asBase = arc;
    asBase.clear();
    EXPECT_EQ(arc.frame(0, 3), 10.0);
    EXPECT_EQ(arc.invFrame(3, 3), 1.0);
    EXPECT_EQ(arc.startPoint[0], 0.0);
    EXPECT_EQ(arc.center[2], 0.0);
    EXPECT_EQ(arc.radius, 0.0);
    EXPECT_EQ(arc.viaLength, 0.0);
    copy = arc;
    EXPECT_EQ(copy.radius, 0.0);
}

}  // namespace
