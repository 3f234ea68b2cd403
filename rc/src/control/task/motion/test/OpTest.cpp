// The trigger records: what each describes (a trigger of type 0 shows its
// type alone, a real one every field, an empty event text included) and that
// copies own their event texts.
#include <string>

#include <gtest/gtest.h>

#include "control/task/motion/Op.h"

namespace rc::control {
namespace {

// Assigns all six fields, so a case can also give a type 0 trigger values that its description
// must hide.
SingleOp trigger(std::int32_t type, std::uint32_t io, double value, double time, double dist, const char* event) {
    SingleOp op;
    op.type = type;
    op.io = io;
    op.value = value;
    op.time = time;
    op.dist = dist;
    op.event = event;
    return op;
}

TEST(SingleOp, Describe) {
    struct Case {
        const char* name;
        SingleOp op;
        const char* text;
    };
    // The largest 32-bit io value must print as 4294967295, which a signed conversion would turn
    // into -1; the reals print with six decimals, and 0.125 and -0.5 are exact in binary.
    const Case cases[] = {
        {"default", SingleOp{}, "type:0"},
        {"type 0 hides whatever its fields hold", trigger(0, 7, 2.0, 10.0, 0.5, "ev"), "type:0"},
        {"by time, no event", trigger(1, 3, 1.0, 500.0, 0.0, ""),
         "type:1,io:3,value:1.000000,time:500.000000,dist:0.000000,event:"},
        {"by distance with an event", trigger(2, 4294967295u, -0.5, 0.0, 0.125, "weld_on"),
         "type:2,io:4294967295,value:-0.500000,time:0.000000,dist:0.125000,event:weld_on"},
        {"an unknown type is still shown in full", trigger(-1, 0, 0.0, 0.0, 0.0, "x"),
         "type:-1,io:0,value:0.000000,time:0.000000,dist:0.000000,event:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.op.getDescribe());
    }
}

TEST(WeaveOp, DescribeFramesTheFourTriggers) {
    WeaveOp def;
    EXPECT_EQ("left_op:{type:0},right_op:{type:0},left_to_right_middle_op:{type:0},right_to_left_middle_op:{type:0}",
              def.getDescribe());
    WeaveOp op;
    // Sets only the last of the four, so a description that swapped the two middle triggers would
    // fail.
    op.right_to_left_middle_op = trigger(1, 2, 1.0, 20.0, 0.0, "mid");
    EXPECT_EQ("left_op:{type:0},right_op:{type:0},left_to_right_middle_op:{type:0},"
              "right_to_left_middle_op:{type:1,io:2,value:1.000000,time:20.000000,dist:0.000000,event:mid}",
              op.getDescribe());
}

TEST(Op, CopiesOwnTheirEventTexts) {
    Op first;
    first.start_op = trigger(1, 1, 1.0, 0.0, 0.0, "start");
    first.pause_op = trigger(2, 2, 0.0, 0.0, 0.1, "pause");
    Op copied(first);
    // One text is replaced and the other emptied, so a shared buffer would show up in either of
    // the originals.
    copied.start_op.event = "changed";
    copied.pause_op.event.clear();
    EXPECT_EQ("start", first.start_op.event);
    EXPECT_EQ("pause", first.pause_op.event);
    Op assigned;
    // Assignment to an object that already exists takes a different path from the copy constructor
    // above, so it is checked separately.
    assigned = first;
    assigned.pause_op.event += "d";
    EXPECT_EQ("pause", first.pause_op.event);
    // Compares whole descriptions, which also covers the triggers this test never sets.
    EXPECT_EQ(first.getDescribe(), Op(first).getDescribe());
}

}  // namespace
}  // namespace rc::control
