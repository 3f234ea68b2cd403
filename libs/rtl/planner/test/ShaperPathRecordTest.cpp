/*
 * Checks the path record TrajMotionVibrationControl keeps for each segment: its defaults, its copy
 * and move assignment, its removal from a vector, and the list the shaper builds from records
 * handed to it. tagged() derives field values from one small integer and expectTagged() works out
 * the same values again, so a field that a copy drops or takes from another record shows up as a
 * mismatch. The last test feeds the shaper directly, with no planner or arm.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtl/blend/TrajMotionVibrationControl.h"
#include "tpl/path/LineNew.h"

namespace {

using PathVector = v::rtl::TrajMotionVibrationControl::PathVector;

// Names well beyond the small-string buffer, so copies must own storage.
const std::string kLongName = "positioner scheme with a name far longer than any inline buffer #";

// A record whose every field the tests look at is tagged with `tag`.
PathVector tagged(int tag) {
    PathVector r;
    // The cast only marks the field; no path is built from it here.
    r.pathInput.pathType = static_cast<v::tpl::PathType>(tag);
    r.pathInput.pointCount = 2;
    r.pathInput.points[0][1] = 10.0 * tag;
    r.blendKind = tag;
    r.totalTime = 0.5 * tag;
    r.leadAxis = static_cast<uint32_t>(tag);
    r.trajDof = static_cast<uint32_t>(tag);
    r.cmdPathLength = 100.0 * tag;
    r.cmdTimeOffset = 0.25 * tag;
    for (int i = 0; i < v::rtl::TrajMotionVibrationControl::kSyncAxes; ++i) r.axisSyncCoef[i] = tag + 0.01 * i;
    for (int c = 0; c < 6; ++c) {
        r.startPose[c] = tag * 1.0 + c;
        r.baseFrame[c] = tag * 2.0 + c;
    }
    r.refNormal[2] = tag;
    r.startOffset = 3.0 * tag;
    for (int s = 0; s < v::rtl::TrajMotionVibrationControl::kSchemeRecords; ++s) {
        // The number keeps names apart across both tags and schemes: tag 3, scheme 1 ends in 31,
        // tag 2, scheme 1 in 21.
        r.eAxisSchemes[s].name = kLongName + std::to_string(tag * 10 + s);
        r.eAxisSchemes[s].base[0] = tag + s;
        r.eAxisSchemes[s].dh[1][2] = tag * 3.0;
        r.eAxisSchemes[s].dof = tag;
    }
    return r;
}

// Doubles are compared exactly, since copying a record must not change a bit. One element is
// sampled from each pose and coefficient array: for tag 3, startPose[5] is 8 and baseFrame[0] is
// 6.
void expectTagged(const PathVector& r, int tag) {
    EXPECT_EQ(r.pathInput.pathType, tag);
    EXPECT_EQ(r.pathInput.points[0][1], 10.0 * tag);
    EXPECT_EQ(r.blendKind, tag);
    EXPECT_EQ(r.totalTime, 0.5 * tag);
    EXPECT_EQ(r.leadAxis, static_cast<uint32_t>(tag));
    EXPECT_EQ(r.trajDof, static_cast<uint32_t>(tag));
    EXPECT_EQ(r.cmdPathLength, 100.0 * tag);
    EXPECT_EQ(r.cmdTimeOffset, 0.25 * tag);
    EXPECT_EQ(r.axisSyncCoef[19], tag + 0.19);
    EXPECT_EQ(r.startPose[5], tag * 1.0 + 5);
    EXPECT_EQ(r.baseFrame[0], tag * 2.0);
    EXPECT_EQ(r.refNormal[2], tag);
    EXPECT_EQ(r.startOffset, 3.0 * tag);
    for (int s = 0; s < v::rtl::TrajMotionVibrationControl::kSchemeRecords; ++s) {
        EXPECT_EQ(r.eAxisSchemes[s].name, kLongName + std::to_string(tag * 10 + s));
        EXPECT_EQ(r.eAxisSchemes[s].base[0], tag + s);
        EXPECT_EQ(r.eAxisSchemes[s].dh[1][2], tag * 3.0);
        EXPECT_EQ(r.eAxisSchemes[s].dof, tag);
    }
}

TEST(ShaperPathRecord, DefaultsAreTheHandOverDefaults) {
    // Without braces nothing is zeroed for the record, so these values must come from its own
    // initialisation.
    const PathVector r;
    EXPECT_EQ(r.path, nullptr);
    EXPECT_EQ(r.orientation, nullptr);
    EXPECT_EQ(r.shapeMode, 4u);
    EXPECT_EQ(r.blendKind, 0);
    EXPECT_EQ(r.totalTime, 0.0);
    EXPECT_EQ(r.leadAxis, 0u);
    EXPECT_FALSE(r.postureOpt);
    EXPECT_EQ(r.trajDof, 0u);
    EXPECT_EQ(r.cmdPathTime, 0.0);
    EXPECT_EQ(r.jointStartOffset, 0.0);
    EXPECT_EQ(r.startOffset, 0.0);
    EXPECT_EQ(r.pathInput.pathType, v::tpl::PATH_NONE);
    EXPECT_TRUE(r.eAxisSchemes[2].name.empty());
}

TEST(ShaperPathRecord, CopyOwnsItsNamesAndSharesThePoolObjects) {
    PathVector source = tagged(3);
    // A local object, so neither record may delete it. It is also destroyed before source, which
    // then still holds its address.
    v::tpl::LineNew pooled;
    source.path = &pooled;
    PathVector copy(source);
    expectTagged(copy, 3);
    EXPECT_EQ(copy.path, &pooled);

    // One name is replaced and one grown in place; a buffer shared with source would show either
    // change there.
    copy.eAxisSchemes[0].name = "changed";
    copy.eAxisSchemes[1].name.append(" and longer still");
    expectTagged(source, 3);
}

TEST(ShaperPathRecord, MoveAssignmentCopiesEveryField) {
    // Starting from tag 1 exposes a skipped field, which would still hold its old value.
    PathVector dst = tagged(1);
    PathVector src = tagged(2);
    dst = std::move(src);
    expectTagged(dst, 2);
    // The source keeps its own values.
    expectTagged(src, 2);
}

TEST(ShaperPathRecord, ErasingTheFirstOfThreeLeavesTheOtherTwo) {
    std::vector<PathVector> list;
    // Room for all three up front, so only the erase shifts records.
    list.reserve(3);
    for (int tag = 1; tag <= 3; ++tag) list.push_back(tagged(tag));
    // Records 2 and 3 are each assigned one slot down, then the last slot is destroyed.
    list.erase(list.begin());
    ASSERT_EQ(list.size(), 2u);
    expectTagged(list[0], 2);
    expectTagged(list[1], 3);
}

TEST(ShaperPathRecord, ShaperKeepsACopyPerSegmentAndClassifiesItsPath) {
    auto shaper = std::make_unique<v::rtl::TrajMotionVibrationControl>(nullptr);
    // Types without a path object of their own; a type outside the
    // controller is not stored.
    struct Case {
        int pathType;
        bool stored;
        uint32_t shapeMode;
    };
    const Case cases[] = {{7, true, 1}, {6, true, 1}, {30, false, 4}, {20, true, 1}, {31, true, 1}};
    size_t count = 0;
    for (const Case& c : cases) {
        PathVector r;
        r.pathInput.pathType = static_cast<v::tpl::PathType>(c.pathType);
        const int32_t rc = shaper->setPathParams(r, v::tpl::CmdInputParams());
        EXPECT_EQ(rc, c.stored ? 0 : 1) << c.pathType;
        if (c.stored) ++count;
        // Stops the test on a wrong count, as back() below needs a non-empty list. The refused
        // type 30 leaves the count at 2.
        ASSERT_EQ(shaper->getSegments().size(), count);
        if (c.stored) {
            EXPECT_EQ(shaper->getSegments().back().shapeMode, c.shapeMode) << c.pathType;
        }
        // The handed record itself is left as it was.
        EXPECT_EQ(r.shapeMode, 4u);
    }
    // The list keeps every segment, oldest first.
    EXPECT_EQ(shaper->getSegments().front().pathInput.pathType, 7);
    // Both values land in the newest segment, here the one of type 31.
    shaper->setCurCmdPathParams(12.5, 0.75);
    EXPECT_EQ(shaper->getSegments().back().cmdPathLength, 12.5);
    EXPECT_EQ(shaper->getSegments().back().cmdPathTime, 0.75);
}

}  // namespace
