#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/blend/TrajMotionVibrationControl.h"

namespace {

using PathVector = v::rtl::TrajMotionVibrationControl::PathVector;

// Names well beyond the small-string buffer, so copies must own storage.
const std::string kLongName = "positioner scheme with a name far longer than any inline buffer #";

// A record whose every field the tests look at is tagged with `tag`.
PathVector tagged(int tag) {
    PathVector r;
    r.pathInput.pathType = static_cast<v::tpl::PathType>(tag);
    r.pathInput.pointCount = 2;
    r.pathInput.points[0][1] = 10.0 * tag;
    r.segmentKind = tag;
    r.segmentTime = 0.5 * tag;
    r.leadAxis = tag;
    r.dof = tag;
    r.cmdPathLength = 100.0 * tag;
    for (int i = 0; i < v::rtl::TrajMotionVibrationControl::kSyncAxes; ++i) r.syncCoef[i] = tag + 0.01 * i;
    for (int c = 0; c < 6; ++c) {
        r.startPose[c] = tag * 1.0 + c;
        r.baseFrame[c] = tag * 2.0 + c;
    }
    r.pathNormal[2] = tag;
    for (int s = 0; s < v::rtl::TrajMotionVibrationControl::kSchemeRecords; ++s) {
        r.schemes[s].name = kLongName + std::to_string(tag * 10 + s);
        r.schemes[s].base[0] = tag + s;
        r.schemes[s].dh[1][2] = tag * 3.0;
        r.schemes[s].dof = tag;
    }
    return r;
}

void expectTagged(const PathVector& r, int tag) {
    EXPECT_EQ(r.pathInput.pathType, tag);
    EXPECT_EQ(r.pathInput.points[0][1], 10.0 * tag);
    EXPECT_EQ(r.segmentKind, tag);
    EXPECT_EQ(r.segmentTime, 0.5 * tag);
    EXPECT_EQ(r.leadAxis, tag);
    EXPECT_EQ(r.dof, tag);
    EXPECT_EQ(r.cmdPathLength, 100.0 * tag);
    EXPECT_EQ(r.syncCoef[19], tag + 0.19);
    EXPECT_EQ(r.startPose[5], tag * 1.0 + 5);
    EXPECT_EQ(r.baseFrame[0], tag * 2.0);
    EXPECT_EQ(r.pathNormal[2], tag);
    for (int s = 0; s < v::rtl::TrajMotionVibrationControl::kSchemeRecords; ++s) {
        EXPECT_EQ(r.schemes[s].name, kLongName + std::to_string(tag * 10 + s));
        EXPECT_EQ(r.schemes[s].base[0], tag + s);
        EXPECT_EQ(r.schemes[s].dh[1][2], tag * 3.0);
        EXPECT_EQ(r.schemes[s].dof, tag);
    }
}

TEST(ShaperPathRecord, DefaultsAreTheHandOverDefaults) {
    const PathVector r;
    EXPECT_EQ(r.path, nullptr);
    EXPECT_EQ(r.planner, nullptr);
    EXPECT_EQ(r.shapeClass, 4u);
    EXPECT_EQ(r.segmentKind, 0);
    EXPECT_EQ(r.segmentTime, 0.0);
    EXPECT_EQ(r.leadAxis, 0);
    EXPECT_FALSE(r.postureOpt);
    EXPECT_EQ(r.dof, 0);
    EXPECT_EQ(r.cmdTime, 0.0);
    EXPECT_TRUE(r.schemes[2].name.empty());
}

TEST(ShaperPathRecord, CopyOwnsItsNamesAndSharesThePoolObjects) {
    PathVector source = tagged(3);
    int pooled = 0;
    source.planner = &pooled;
    PathVector copy(source);
    expectTagged(copy, 3);
    EXPECT_EQ(copy.planner, &pooled);

    copy.schemes[0].name = "changed";
    copy.schemes[1].name.append(" and longer still");
    expectTagged(source, 3);
}

TEST(ShaperPathRecord, MoveTakesScalarsMovesNamesAndExchangesTheVectors) {
    PathVector dst = tagged(1);
    PathVector src = tagged(2);
    dst = std::move(src);
    expectTagged(dst, 2);
    // The source keeps a valid state: empty names, the destination's former
    // vectors, its own scalars.
    for (int s = 0; s < v::rtl::TrajMotionVibrationControl::kSchemeRecords; ++s) {
        EXPECT_TRUE(src.schemes[s].name.empty());
        EXPECT_EQ(src.schemes[s].base[0], 1 + s);
        EXPECT_EQ(src.schemes[s].dh[1][2], 3.0);
    }
    EXPECT_EQ(src.syncCoef[19], 1.19);
    EXPECT_EQ(src.startPose[5], 6.0);
    EXPECT_EQ(src.baseFrame[0], 2.0);
    EXPECT_EQ(src.pathNormal[2], 1.0);
    EXPECT_EQ(src.leadAxis, 2);
    EXPECT_EQ(src.pathInput.pathType, 2);
}

TEST(ShaperPathRecord, ErasingTheFirstOfThreeLeavesTheOtherTwo) {
    std::vector<PathVector> list;
    list.reserve(3);
    for (int tag = 1; tag <= 3; ++tag) list.push_back(tagged(tag));
    list.erase(list.begin());
    ASSERT_EQ(list.size(), 2u);
    expectTagged(list[0], 2);
    expectTagged(list[1], 3);
}

TEST(ShaperPathRecord, ShaperKeepsACopyPerSegmentAndClassifiesItsPath) {
    v::rtl::TrajMotionVibrationControl shaper(nullptr);
    struct Case {
        int pathType;
        uint32_t shapeClass;
    };
    const Case cases[] = {{1, 0}, {12, 0}, {7, 1}, {31, 1}, {3, 2}, {4, 2}, {30, 4}};
    for (const Case& c : cases) {
        PathVector r;
        r.pathInput.pathType = static_cast<v::tpl::PathType>(c.pathType);
        shaper.setPathParams(r, v::tpl::CmdInputParams());
        EXPECT_EQ(shaper.records().back().shapeClass, c.shapeClass) << c.pathType;
        // The handed record itself is left as it was.
        EXPECT_EQ(r.shapeClass, 4u);
    }
    // Only the newest records are kept.
    ASSERT_EQ(shaper.records().size(), static_cast<size_t>(v::rtl::TrajMotionVibrationControl::kPathRecords));
    EXPECT_EQ(shaper.records().front().pathInput.pathType, 31);
    shaper.setCurCmdPathParams(12.5, 0.75);
    EXPECT_EQ(shaper.records().back().cmdPathLength, 12.5);
    EXPECT_EQ(shaper.records().back().cmdTime, 0.75);
}

}  // namespace
