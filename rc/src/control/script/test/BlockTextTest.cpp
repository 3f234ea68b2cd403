// The Lua text of each block class, from a table of block objects. The
// expected texts are those the block language defines for each class.
#include <regex>

#include <gtest/gtest.h>

#include "BlockJson.h"

namespace {

using brix::test::blockText;

// One row of a table: a block as JSON and the whole Lua text it must give. The members are plain
// pointers to string literals, which live as long as the program, so rows own nothing and the
// tables can be local to each test. A text put together at run time does not fit here, because the
// pointer would outlive the temporary string. The tests that build their texts declare a case type
// holding a std::string instead.
struct TextCase {
    // Printed only when the row fails. It has no part in the comparison, but it is what tells the
    // rows of a table apart in the output, so keep it unique within its table.
    const char* label;
    // The literals use the delimiter J because the JSON itself can hold a closing parenthesis
    // followed by a quote, as in "restore()", which would end a raw string without a delimiter.
    // Backslashes in these literals are JSON escapes: \n reaches the parser as two characters and
    // becomes a line break there.
    const char* json;
    // Compared in full, so spaces and the final line break count. These are ordinary literals,
    // where each backslash of the Lua text has to be doubled: \\n here is the two-character escape
    // inside a Lua string, while \n is a real line end.
    const char* text;
};

// Takes a half-open range, as std::begin and std::end give for an array, so a table can grow
// without a count to keep in step. An empty range passes without checking anything.
void expectTexts(const TextCase* begin, const TextCase* end) {
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch. A failure in
    // any table is reported at this one line, which is why the label is streamed into the message.
    for (const TextCase* c = begin; c != end; ++c) EXPECT_EQ(blockText(c->json), c->text) << c->label;
}

// A macro rather than a constant, since only adjacent literals are joined by the compiler. Macros
// are not expanded inside a literal, so each row closes its raw string before P6 and opens a new
// one after it.
#define P6 "[0, 0, 1.57, 0, 1.57, 0]"
// The Lua form of P6, to be changed together with it. Numbers inside an array come out with six
// decimals even when the JSON has an integer, so 0 becomes 0.000000, whereas a single integer
// parameter such as "v": 50 stays 50.
#define P6_TEXT "{0.000000,0.000000,1.570000,0.000000,1.570000,0.000000}"

// Most calls here end in the block flag, then the operations if use_op is on, then a boolean that
// is true only when acc is the integer 9999. With acc 9999 and operations the tail reads
// true,ops,true. 9999.0, a variable or no acc at all gives false. Asked for but absent operations
// hold their place as nil, while operations not asked for add no argument. The speed calls carry
// no such tail.
TEST(MotionBlockText, WritesEachMoveAsOneCallWithItsTail) {
    // Arguments are positional, so an absent value is written as nil instead of being dropped; the
    // spline radius is the exception and becomes 0. For MoveC, circle "1" or true selects
    // move_circle and drops the angle. "2" selects movec with the angle last, after the 9999 flag,
    // and false gives movec without it even though arc_angle is 90. The offset moves keep one
    // frame name each: tcp_move writes the tool, wobj_move the user frame. Rows without an id get
    // no set_line_code line, which leaves the call alone to compare.
    const TextCase cases[] = {
        {"joint move", R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": )J" P6
                       R"J(, "v": 50, "acc": 9999, "rad": 0, "block": true}})J",
         "movej(" P6_TEXT ",50,9999,0,true,true)\n"},
        {"joint move to a pose, no q_near",
         R"J({"tag": "MoveJ", "params": {"type": "pose", "pose": )J" P6
         R"J(, "v": 50, "acc": 9999, "rad": 0, "tcp": "T1", "user": "U1", "block": true}})J",
         "movej_pose(" P6_TEXT ",50,9999,0,nil,\"T1\",\"U1\",true,true)\n"},
        {"9999 as a real is no default", R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": [1], "v": 50,
                                          "acc": 9999.0, "rad": 0, "block": true}})J",
         "movej({1.000000},50,9999.000000,0,true,false)\n"},
        {"missing acceleration", R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": [1], "v": 50, "rad": 0,
                                  "block": false}})J",
         "movej({1.000000},50,nil,0,false,false)\n"},
        {"9999 from a variable is no default",
         R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": [1], "acc": {"val": "a"}, "block": true}})J",
         "movej({1.000000},nil,a,nil,true,false)\n"},
        {"operations follow the block flag",
         R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": [1], "v": 5, "acc": 9999, "rad": 0,
            "block": true, "use_op": true, "op": {"val": "ops"}}})J",
         "movej({1.000000},5,9999,0,true,ops,true)\n"},
        {"operations asked but missing", R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": [1], "v": 5,
                                          "acc": 1, "rad": 0, "block": true, "use_op": "true"}})J",
         "movej({1.000000},5,1,0,true,nil,false)\n"},
        {"operations not asked", R"J({"tag": "MoveJ", "params": {"type": "joint", "pose": [1], "v": 5, "acc": 1,
                                  "rad": 0, "block": true, "use_op": false, "op": [1]}})J",
         "movej({1.000000},5,1,0,true,false)\n"},
        {"unknown joint move type", R"J({"tag": "MoveJ", "params": {"type": "spline", "pose": [1]}})J", "\n"},
        {"second joint move", R"J({"tag": "MoveJ2", "params": {"type": "joint", "pose": [1], "v": 5, "acc": 1,
                               "rad": 0, "block": true}})J",
         "movej2({1.000000},5,1,0,true,false)\n"},
        {"second joint move to a pose", R"J({"tag": "DispMoveJ", "params": {"type": "pose", "pose": [1],
            "v": 5, "acc": 1, "rad": 0, "q_near": [2], "tcp": "T", "user": "U", "block": true}})J",
         "movej_pose2({1.000000},5,1,0,{2.000000},\"T\",\"U\",true,false)\n"},
        {"linear move", R"J({"tag": "MoveL", "params": {"pose": [0.3, 0, 0.4, 3.14, 0, 0], "v": 0.1,
            "acc": 9999, "rad": 0.01, "q_near": [0, 1], "tcp": "tool1", "user": "base", "block": true}})J",
         "movel({0.300000,0.000000,0.400000,3.140000,0.000000,0.000000},0.100000,9999,0.010000,"
         "{0.000000,1.000000},\"tool1\",\"base\",true,true)\n"},
        {"linear move without tool", R"J({"tag": "DispMoveL", "params": {"pose": [1], "block": true}})J",
         "movel({1.000000},nil,nil,nil,nil,nil,nil,true,false)\n"},
        {"tool name escaped", R"J({"tag": "MoveL", "params": {"pose": [1], "tcp": "a\"b\n", "block": true}})J",
         "movel({1.000000},nil,nil,nil,nil,\"a\\\"b\\n\",nil,true,false)\n"},
        {"full circle", R"J({"tag": "MoveC", "params": {"circle": "1", "pose1": [1], "pose2": [2], "v": 1,
            "acc": 2, "rad": 3, "mode": 0, "q_near": [4], "tcp": "T", "user": "U", "block": true,
            "arc_angle": 90}})J",
         "move_circle({1.000000},{2.000000},1,2,3,0,{4.000000},\"T\",\"U\",true,false)\n"},
        {"full circle by true", R"J({"tag": "DispMoveC", "params": {"circle": true, "block": true}})J",
         "move_circle(nil,nil,nil,nil,nil,nil,nil,nil,nil,true,false)\n"},
        {"arc with angle", R"J({"tag": "MoveC", "params": {"circle": "2", "pose1": [1], "pose2": [2], "v": 1,
            "acc": 9999, "rad": 3, "mode": 1, "tcp": "T", "user": "U", "block": true, "arc_angle": 90}})J",
         "movec({1.000000},{2.000000},1,9999,3,1,nil,\"T\",\"U\",true,true,90)\n"},
        {"plain arc", R"J({"tag": "MoveC", "params": {"circle": false, "pose1": [1], "pose2": [2], "block": true,
            "arc_angle": 90}})J",
         "movec({1.000000},{2.000000},nil,nil,nil,nil,nil,nil,nil,true,false)\n"},
        {"tool offset move", R"J({"tag": "MoveTCP", "params": {"type": "offset", "offset": [1], "v": 1, "acc": 2,
            "rad": 3, "tcp": "T", "user": "U", "block": true}})J",
         "tcp_move({1.000000},1,2,3,\"T\",true,false)\n"},
        {"tool two-point move", R"J({"tag": "DispMoveTCP", "params": {"type": "2p", "pose1": [1], "pose2": [2],
            "v": 1, "acc": 2, "rad": 3, "tcp": "T", "user": "U", "block": true}})J",
         "tcp_move_2p({1.000000},{2.000000},1,2,3,\"T\",\"U\",true,false)\n"},
        {"work-object offset move", R"J({"tag": "MoveWobj", "params": {"type": "offset", "offset": [1], "v": 1,
            "acc": 2, "rad": 3, "tcp": "T", "user": "U", "block": true}})J",
         "wobj_move({1.000000},1,2,3,\"U\",true,false)\n"},
        {"work-object two-point move", R"J({"tag": "DispMoveWobj", "params": {"type": "2p", "pose1": [1],
            "pose2": [2], "v": 1, "acc": 2, "rad": 3, "tcp": "T", "user": "U", "block": true}})J",
         "wobj_move_2p({1.000000},{2.000000},1,2,3,\"T\",\"U\",true,false)\n"},
        {"spline without radius", R"J({"tag": "Spline", "params": {"poses": [[1], [2]], "v": 1, "acc": 2,
            "tcp": "T", "user": "U", "block": true}})J",
         "spline({{1.000000},{2.000000}},1,2,0,\"T\",\"U\",true,false)\n"},
        {"spline with radius and operations", R"J({"tag": "DispSpline", "params": {"poses": [[1]], "v": 1,
            "acc": 9999, "rad": 4, "tcp": "T", "user": "U", "block": true, "use_op": true, "op": [5]}})J",
         "spline({{1.000000}},1,9999,4,\"T\",\"U\",true,{5.000000},true)\n"},
        {"spiral", R"J({"tag": "MoveSpiral", "params": {"pose1": [1], "pose2": [2], "rev": 3, "len": 4,
            "radius": 5, "mode": 0, "v": 6, "acc": 7, "rad": 8, "q_near": [9], "tcp": "T", "user": "U",
            "block": true}})J",
         "move_spiral({1.000000},{2.000000},3,4,5,0,6,7,{9.000000},\"T\",\"U\",true,false)\n"},
        {"fixed move", R"J({"tag": "MoveFixed", "params": {"tcp": "T", "user": "U", "axis": 2, "timer": 100,
            "eaxis_scheme_name": "S", "eaxis_pose": [1], "eaxis_v": 3, "v": 9, "acc": 9999, "block": true}})J",
         "move_fixed(\"T\",\"U\",2,100,\"S\",{1.000000},3,true,true)\n"},
        {"joint speed", R"J({"tag": "SpeedJ", "params": {"pose": [1, 2], "acc": 3, "time": 4, "block": true}})J",
         "speedj({1.000000,2.000000},3,4)\n"},
        {"linear speed", R"J({"tag": "SpeedL", "params": {"pose": [1], "acc": 3.5}})J", "speedl({1.000000},3.500000,nil)\n"},
        {"speed stop", R"J({"tag": "SpeedStop", "params": {"acc": 9999}})J", "speed_stop()\n"},
        {"move group with its moves", R"J({"tag": "Move", "id": "g", "params": {"v": 1}, "tasks": [
            {"tag": "SpeedStop", "id": "1"}, {"tag": "SpeedStop", "id": "2"}, {"tag": "SpeedStop", "id": "3"}]})J",
         "set_line_code(\"g\")\n--In Move group\n"
         "set_line_code(\"1\")\nspeed_stop()\nset_line_code(\"2\")\nspeed_stop()\nset_line_code(\"3\")\nspeed_stop()\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

// The scheme name, axis pose and axis speed go in as three arguments just before the block flag,
// and the rest of the tail stays as for the plain moves. The joint form leaves out q_near, tool
// and user frame even when the block has them, while the pose form writes all three. A missing
// scheme name becomes nil, so the axis pose and speed keep their positions.
TEST(MotionBlockText, WritesExternalAxisMoves) {
    // The circle given as the text "true" counts as a full circle, and its angle 9 is dropped.
    // With "2" the angle closes the call: 5,true,true,9 is the axis speed, the block flag, the
    // 9999 flag and the angle. Move_EAxis on its own has no 9999 flag, so acc 9999 leaves no trace
    // and the call ends with the block flag, or with the operations when they are asked for.
    const TextCase cases[] = {
        {"joint move with external axis", R"J({"tag": "MoveJ_EAxis", "params": {"type": "joint", "pose": [1],
            "v": 1, "acc": 9999, "rad": 0, "q_near": [9], "tcp": "T", "user": "U", "eaxis_scheme_name": "S",
            "eaxis_pose": [0.5], "eaxis_v": 20, "block": true}})J",
         "movej2_eaxis({1.000000},1,9999,0,\"S\",{0.500000},20,true,true)\n"},
        {"joint move to a pose with external axis", R"J({"tag": "MoveJ_EAxis", "params": {"type": "pose",
            "pose": [1], "v": 1, "acc": 2, "rad": 0, "q_near": [9], "tcp": "T", "user": "U",
            "eaxis_scheme_name": "S", "eaxis_pose": [0.5], "eaxis_v": 20, "block": true}})J",
         "movej_pose2_eaxis({1.000000},1,2,0,{9.000000},\"T\",\"U\",\"S\",{0.500000},20,true,false)\n"},
        {"linear move with external axis, no scheme", R"J({"tag": "MoveL_EAxis", "params": {"pose": [1],
            "v": 1, "acc": 2, "rad": 0, "tcp": "T", "user": "U", "eaxis_pose": [0.5], "eaxis_v": 20,
            "block": true, "use_op": true, "op": {"val": "ops"}}})J",
         "movel_eaxis({1.000000},1,2,0,nil,\"T\",\"U\",nil,{0.500000},20,true,ops,false)\n"},
        {"full circle with external axis", R"J({"tag": "MoveC_EAxis", "params": {"circle": "true", "pose1": [1],
            "pose2": [2], "v": 1, "acc": 2, "rad": 3, "mode": 0, "tcp": "T", "user": "U",
            "eaxis_scheme_name": "S", "eaxis_pose": [4], "eaxis_v": 5, "block": true, "arc_angle": 9}})J",
         "move_circle_eaxis({1.000000},{2.000000},1,2,3,0,nil,\"T\",\"U\",\"S\",{4.000000},5,true,false)\n"},
        {"arc with angle and external axis", R"J({"tag": "MoveC_EAxis", "params": {"circle": "2", "pose1": [1],
            "pose2": [2], "v": 1, "acc": 9999, "rad": 3, "mode": 0, "tcp": "T", "user": "U",
            "eaxis_scheme_name": "S", "eaxis_pose": [4], "eaxis_v": 5, "block": true, "arc_angle": 9}})J",
         "movec_eaxis({1.000000},{2.000000},1,9999,3,0,nil,\"T\",\"U\",\"S\",{4.000000},5,true,true,9)\n"},
        {"external axis alone", R"J({"tag": "Move_EAxis", "params": {"eaxis_scheme_name": "S",
            "eaxis_pose": [0.5], "eaxis_v": 20, "acc": 9999, "block": true}})J",
         "move_eaxis(\"S\",{0.500000},20,true)\n"},
        {"external axis alone with operations", R"J({"tag": "Move_EAxis", "params": {"eaxis_scheme_name": "S",
            "eaxis_pose": [0.5], "eaxis_v": 20, "block": false, "use_op": true, "op": [1]}})J",
         "move_eaxis(\"S\",{0.500000},20,false,{1.000000})\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

// MotionConfig writes a line for each of its five switches, on or off, so no setting is left as an
// earlier block had it. A switch is on for true or the text "true"; the number 1 leaves it off, as
// the row with "vibration_optimization": 1 shows. The look-ahead line follows the switches and
// falls back to 50, in which case a second value given alone is ignored.
TEST(MotionBlockText, WritesMotionSettingsAndReplays) {
    // The five lines for all switches off, in the order the block writes them. It is a std::string
    // so that the rows can append to it with +, which does not work between two literals.
    const std::string disabled =
        "disable_speed_optimization()\ndisable_acc_optimization()\ndisable_vibration_control()\n"
        "disable_singularity_control()\ndisable_posture_control()\n";
    // TextCase does not fit because the expected texts are sums of strings. A const char* to such
    // a sum would dangle once the array was initialized, so this type owns its text.
    struct Case {
        const char* label;
        const char* json;
        std::string text;
    };
    // The block's own lines come first, then its children, then the exit text, so restore() runs
    // after speed_stop(). CoordOffset passes a pose only when its flag is true, with nil if there
    // is none. With the flag false the given pose is left out, and a missing flag is written as
    // nil. Replay puts a space after its commas, unlike the move calls, and adds the mode only
    // when the block has one.
    const Case cases[] = {
        {"configuration without parameters", R"J({"tag": "MotionConfig"})J", disabled + "set_blend_ahead(50)\n"},
        {"every switch on, two look-ahead values", R"J({"tag": "MotionConfig", "params": {
            "speed_optimization": true, "acceleration_optimization": "true", "vibration_optimization": true,
            "singularity_optimization": true, "posture_optimization": true, "blend_ahead": 30,
            "blend_ahead_num": 2}})J",
         "enable_speed_optimization()\nenable_acc_optimization()\nenable_vibration_control()\n"
         "enable_singularity_control()\nenable_posture_control()\nset_blend_ahead(30,2)\n"},
        {"one look-ahead value", R"J({"tag": "MotionConfig", "params": {"vibration_optimization": 1,
            "blend_ahead": 30}})J",
         disabled + "set_blend_ahead(30)\n"},
        {"second value without the first", R"J({"tag": "MotionConfig", "params": {"blend_ahead_num": 2}})J",
         disabled + "set_blend_ahead(50)\n"},
        {"exit text after the children", R"J({"tag": "MotionConfig", "params": {"exit": "restore()"},
            "tasks": [{"tag": "SpeedStop"}]})J",
         disabled + "set_blend_ahead(50)\nspeed_stop()\nrestore()\n"},
        {"offset on", R"J({"tag": "CoordOffset", "params": {"en": true, "pose": [1, 2]}})J",
         "set_wobj_offset(true,{1.000000,2.000000})\n"},
        {"offset on, no pose", R"J({"tag": "CoordOffset", "params": {"en": true}})J", "set_wobj_offset(true,nil)\n"},
        {"offset off", R"J({"tag": "CoordOffset", "params": {"en": false, "pose": [1]}})J",
         "set_wobj_offset(false)\n"},
        {"offset flag missing", R"J({"tag": "CoordOffset"})J", "set_wobj_offset(nil)\n"},
        {"payload", R"J({"tag": "SetLoad", "params": {"load": {"val": "load1"}}})J", "set_load_data(load1)\n"},
        {"replay", R"J({"tag": "Replay", "params": {"name": "track1", "v": 50}})J", "replay(\"track1\", 50)\n"},
        {"replay with mode", R"J({"tag": "Replay", "params": {"name": "t\"1", "v": 50, "mode": 1}})J",
         "replay(\"t\\\"1\", 50, 1)\n"},
    };
    // A loop of its own, since expectTexts takes only TextCase rows. The label again names the
    // failing row.
    for (const auto& c : cases) EXPECT_EQ(blockText(c.json), c.text) << c.label;
}

// One number range covers two sets of channels. Up to 100 the number goes to the standard function
// unchanged; above 100 it goes to the other function less 100, so 101 becomes tool output 1 and
// analog 102 becomes voltage output 2. Whole reals count as integers, so 102.0 gives 2. A
// fraction, a variable, a text or a missing number cannot be split this way and goes to the
// standard function, or for analog outputs to the current one.
TEST(IoBlockText, WritesOutputsVariablesAndWaits) {
    // A standard output takes two calls, the mode first and then the value, with absent mode,
    // frequency and duty cycle written as 0. Tool outputs get no mode call even when a mode is
    // given. A text in "val" of an expression is Lua code and stays unquoted, as in x[1]=y+1,
    // while a text in a number's place is quoted. Names beginning with g_ go through set_value as
    // an escaped string; other names become the target of an assignment, so one that is no Lua
    // name is replaced by a comment line.
    const TextCase cases[] = {
        {"standard output with its mode", R"J({"tag": "Set", "params": {"type": "do", "var": 3, "val": true,
            "mode": 1, "freq": 10, "duty_cycle": 50}})J",
         "set_digital_output_mode(3,1,10,50)\nset_standard_digital_out(3,true)\n"},
        {"standard output, default mode", R"J({"tag": "Set", "params": {"type": "do", "var": 3, "val": true}})J",
         "set_digital_output_mode(3,0,0,0)\nset_standard_digital_out(3,true)\n"},
        {"output 100 is standard", R"J({"tag": "Set", "params": {"type": "do", "var": 100, "val": false}})J",
         "set_digital_output_mode(100,0,0,0)\nset_standard_digital_out(100,false)\n"},
        {"tool output", R"J({"tag": "Set", "params": {"type": "do", "var": 101, "val": true, "mode": 1}})J",
         "set_tool_digital_out(1,true)\n"},
        {"whole real output number", R"J({"tag": "Set", "params": {"type": "do", "var": 2.0, "val": true}})J",
         "set_digital_output_mode(2,0,0,0)\nset_standard_digital_out(2,true)\n"},
        {"whole real mode, frequency and duty cycle", R"J({"tag": "Set", "params": {"type": "do", "var": 3.0,
            "val": true, "mode": 1.0, "freq": 10.0, "duty_cycle": 50}})J",
         "set_digital_output_mode(3,1,10,50)\nset_standard_digital_out(3,true)\n"},
        {"whole real tool output number", R"J({"tag": "Set", "params": {"type": "do", "var": 102.0, "val": 1}})J",
         "set_tool_digital_out(2,1)\n"},
        // A number that names no output reaches the function as written, for
        // it to refuse, instead of addressing output 0.
        {"fractional output number", R"J({"tag": "Set", "params": {"type": "do", "var": 2.5, "val": true,
            "mode": 0.5}})J",
         "set_digital_output_mode(2.500000,0.500000,0,0)\nset_standard_digital_out(2.500000,true)\n"},
        {"output number from a variable", R"J({"tag": "Set", "params": {"type": "do", "var": {"val": "k"},
            "val": true}})J",
         "set_digital_output_mode(k,0,0,0)\nset_standard_digital_out(k,true)\n"},
        {"output number missing", R"J({"tag": "Set", "params": {"type": "do", "val": true}})J",
         "set_digital_output_mode(nil,0,0,0)\nset_standard_digital_out(nil,true)\n"},
        // A text where a number belongs stays a string: a text that closes
        // the call would otherwise run as code of its own.
        {"output number given as text", R"J({"tag": "Set", "params": {"type": "do",
            "var": "1,true) injected() f(\"", "val": true, "mode": "0) injected() (", "freq": "2"}})J",
         "set_digital_output_mode(\"1,true) injected() f(\\\"\",\"0) injected() (\",\"2\",0)\n"
         "set_standard_digital_out(\"1,true) injected() f(\\\"\",true)\n"},
        {"analog output number given as text", R"J({"tag": "Set", "params": {"type": "ao", "var": "4\n",
            "val": 2}})J",
         "set_standard_analog_current_out(\"4\\n\",2)\n"},
        {"input number given as text", R"J({"tag": "Wait", "params": {"type": "di", "var": "1)==x or injected() or (1",
            "val": true}})J",
         "while ( not(get_standard_digital_in(\"1)==x or injected() or (1\")==true)) do sleep(1) end\n"},
        {"whole real voltage output", R"J({"tag": "Set", "params": {"type": "ao", "var": 101.0, "val": 2}})J",
         "set_standard_analog_voltage_out(1,2)\n"},
        {"fractional analog output number", R"J({"tag": "Set", "params": {"type": "ao", "var": 101.5, "val": 2}})J",
         "set_standard_analog_current_out(101.500000,2)\n"},
        {"project variable by reference", R"J({"tag": "Set", "params": {"type": "expr", "var": {"val": "g_x"},
            "val": 5}})J",
         "set_value(\"g_x\",5)\n"},
        {"whole real input number", R"J({"tag": "Wait", "params": {"type": "di", "var": 101.0, "val": true}})J",
         "while (not(get_tool_digital_in(1)==true)) do sleep(1) end\n"},
        {"fractional input number", R"J({"tag": "Wait", "params": {"type": "di", "var": 1.5, "val": true}})J",
         "while ( not(get_standard_digital_in(1.500000)==true)) do sleep(1) end\n"},
        {"current output", R"J({"tag": "Set", "params": {"type": "ao", "var": 4, "val": 12}})J",
         "set_standard_analog_current_out(4,12)\n"},
        {"voltage output", R"J({"tag": "Set", "params": {"type": "ao", "var": 102, "val": 5.5}})J",
         "set_standard_analog_voltage_out(2,5.500000)\n"},
        {"local variable", R"J({"tag": "Set", "params": {"type": "expr", "var": "x", "val": 5}})J", "x=5\n"},
        {"indexed variable", R"J({"tag": "Set", "params": {"type": "expr", "var": {"val": "x", "index": 1},
            "val": "y+1"}})J", "x[1]=y+1\n"},
        {"project variable", R"J({"tag": "Set", "params": {"type": "expr", "var": "g_x", "val": 5}})J",
         "set_value(\"g_x\",5)\n"},
        {"project variable name escaped", R"J({"tag": "Set", "params": {"type": "expr", "var": "g_\")x(\"",
            "val": 5}})J", "set_value(\"g_\\\")x(\\\"\",5)\n"},
        {"variable name not a Lua name", R"J({"tag": "Set", "id": "s", "params": {"type": "expr",
            "var": "x=1 injected() y", "val": 5}})J",
         "set_line_code(\"s\")\n-- variable of block s not set: its name is not a Lua name\n"},
        {"unknown set type", R"J({"tag": "Set", "params": {"type": "foo", "var": 1}})J", "\n"},
        {"delay", R"J({"tag": "Wait", "params": {"type": "delay", "val": 500}})J", "sleep(500)\n"},
        {"standard input", R"J({"tag": "Wait", "params": {"type": "di", "var": 2, "val": true}})J",
         "while ( not(get_standard_digital_in(2)==true)) do sleep(1) end\n"},
        {"tool input", R"J({"tag": "Wait", "params": {"type": "di", "var": 102, "val": false}})J",
         "while (not(get_tool_digital_in(2)==false)) do sleep(1) end\n"},
        {"expression", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x>1"}})J",
         "while ( not(x>1) ) do sleep(1) end\n"},
        {"thread", R"J({"tag": "Wait", "params": {"type": "thread", "val": "worker"}})J",
         "threadWait(thread_id_worker)\n"},
        {"thread name not a Lua name", R"J({"tag": "Wait", "params": {"type": "thread", "val": "w)injected("}})J",
         "-- block waits on no thread: its name is not a Lua name\n"},
        {"check_timeout false waits without time-out", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x",
            "check_timeout": false, "timeout": 100}})J",
         "while ( not(x) ) do sleep(1) end\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

// The time-out frame around a loop head, with `set(v)` the lines that set
// the result to v. Once run out, the wait sets the result and ends in every
// operation mode; in manual mode (0) after the wait message.
std::string timeoutFrame(const std::string& loopHead, const std::string& timeout, const std::string& setFalse,
                         const std::string& setTrue) {
    // The loop head must leave its while open: the last three ends close the inner if, the while
    // and the do, in that order. The result is set to false before the loop and to true only when
    // the count runs out, so true means the wait timed out. The count drops once per pass and is
    // tested in the same pass: 3000 gives 30, and the 30th pass ends the loop. 250 gives 2.5,
    // which falls below zero on the third pass.
    return "do \nlocal wait_count = " + timeout + "/100 \nlocal once=false \n" + setFalse + loopHead +
           "if(wait_count>0) then wait_count = wait_count-1 end  if(wait_count<=0 and not once) then  \n" +
           setTrue + "if (get_robot_state()[4]==0) then \nonce=true wait_message() \nend \n" +
           "break end \nend \nend\n";
}

// The time-out wraps the same conditions as the plain waits but needs a loop it can count in. The
// result variable follows the naming rule of the Set block: a plain name is assigned and a g_ name
// goes through set_value, whether given as text or by reference. An empty or absent result keeps
// the frame and only drops the two lines that set it. check_timeout also counts as on when it is
// the text "true".
TEST(IoBlockText, WritesWaitsWithTimeOut) {
    // The loop head of the plain expression wait without its closing end, because timeoutFrame
    // adds its own lines to the body and then closes the loop.
    const std::string expr = "while ( not(x>1) ) do sleep(1) \n";
    // Owns its text for the reason given at the motion settings: timeoutFrame returns a temporary
    // string.
    struct Case {
        const char* label;
        const char* json;
        std::string text;
    };
    // The setter strings differ in their ends: an assignment has a space before the line break and
    // a set_value call has none, and the exact comparison sees it. Waiting for a thread changes
    // form here. Without a time-out it is the single call threadWait, which has no passes to
    // count, so with one it becomes a loop on threadIsExist. Channel numbers are split as before,
    // tool input 101 being read as 1.
    const Case cases[] = {
        {"local result", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x>1", "check_timeout": true,
            "timeout": 3000, "timeout_ret": "flag"}})J",
         timeoutFrame(expr, "3000", "flag=false \n", "flag=true \n")},
        {"project result", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x>1", "check_timeout": "true",
            "timeout": 3000, "timeout_ret": "g_flag"}})J",
         timeoutFrame(expr, "3000", "set_value(\"g_flag\",false)\n", "set_value(\"g_flag\",true)\n")},
        {"project result by reference", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x>1",
            "check_timeout": true, "timeout": 3000, "timeout_ret": {"val": "g_flag"}}})J",
         timeoutFrame(expr, "3000", "set_value(\"g_flag\",false)\n", "set_value(\"g_flag\",true)\n")},
        {"no result", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x>1", "check_timeout": true,
            "timeout": 3000, "timeout_ret": ""}})J",
         timeoutFrame(expr, "3000", "", "")},
        {"missing result sets nothing", R"J({"tag": "Wait", "params": {"type": "expr", "val": "x>1",
            "check_timeout": true, "timeout": 3000}})J",
         timeoutFrame(expr, "3000", "", "")},
        {"standard input", R"J({"tag": "Wait", "params": {"type": "di", "var": 2, "val": true,
            "check_timeout": true, "timeout": 500, "timeout_ret": "f"}})J",
         timeoutFrame("while ( not(get_standard_digital_in(2)==true)) do sleep(1) \n", "500", "f=false \n",
                      "f=true \n")},
        {"tool input", R"J({"tag": "Wait", "params": {"type": "di", "var": 101, "val": true,
            "check_timeout": true, "timeout": 500, "timeout_ret": "f"}})J",
         timeoutFrame("while (not(get_tool_digital_in(1)==true)) do sleep(1) \n", "500", "f=false \n",
                      "f=true \n")},
        {"thread", R"J({"tag": "Wait", "params": {"type": "thread", "val": "worker", "check_timeout": true,
            "timeout": 500, "timeout_ret": "f"}})J",
         timeoutFrame("while (threadIsExist(thread_id_worker)) do sleep(1) \n", "500", "f=false \n",
                      "f=true \n")},
        {"a delay has no condition for a time-out to end", R"J({"tag": "Wait", "params": {"type": "delay",
            "val": 100, "check_timeout": true, "timeout": 500, "timeout_ret": "f"}})J",
         "sleep(100)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(blockText(c.json), c.text) << c.label;
}

// Texts are quoted and escaped while numbers are written bare, whatever the parameter: an address
// given as 5 stays 5, and a message type is 2 or "warn". Reads put the result name and = in front
// only when "res" is given; otherwise the call stands alone. A type the block does not know gives
// an empty line instead of a call. The open and send rows name no time-out, and their calls end in
// 3000.
TEST(IoBlockText, WritesSocketSerialLogMessageAndPluginCalls) {
    // Log treats an absent variable and an empty one differently: absent gives nil as the second
    // argument, empty gives no second argument at all. A message without a type gets 0. For a CAN
    // send the identifier comes before the data, and the data bytes are written as reals like any
    // other array. A plugin without an enter text still writes that text's line, so its children
    // follow an empty line, whereas an absent exit text adds nothing.
    const TextCase cases[] = {
        {"socket open", R"J({"tag": "SocketOpen", "params": {"ip": "192.168.1.2", "port": 6000, "name": "s1"}})J",
         "socket_open(\"192.168.1.2\",6000,\"s1\",3000)\n"},
        {"socket open, address as a number", R"J({"tag": "SocketOpen", "params": {"ip": 5, "port": 6000,
            "name": "s1"}})J",
         "socket_open(5,6000,\"s1\",3000)\n"},
        {"socket send", R"J({"tag": "SocketSend", "params": {"val": "hi\"", "name": "s1"}})J",
         "socket_write(\"hi\\\"\",\"s1\",3000)\n"},
        {"socket read string", R"J({"tag": "SocketRecv", "params": {"type": "str", "length": 4, "prefix": "<",
            "suffix": ">", "name": "s1", "timeout": 100, "res": "t"}})J",
         "t=socket_read_string(4,\"<\",\">\",\"s1\",100)\n"},
        {"socket read string number", R"J({"tag": "SocketRecv", "params": {"type": "str_num", "name": "s1",
            "timeout": 100}})J",
         "socket_read_str_num(\"s1\",100)\n"},
        {"socket read numbers", R"J({"tag": "SocketRecv", "params": {"type": "num", "length": 4, "name": "s1",
            "timeout": 100}})J",
         "socket_read_num(4,\"s1\",100)\n"},
        {"socket read, unknown type", R"J({"tag": "SocketRecv", "params": {"type": "byte", "name": "s1"}})J", "\n"},
        {"socket close", R"J({"tag": "SocketClose", "params": {"name": "s1"}})J", "socket_close(\"s1\")\n"},
        {"RS485 send", R"J({"tag": "CommSend", "params": {"type": "485", "data": [1, 2]}})J",
         "write_data_485({1.000000,2.000000})\n"},
        {"CAN send", R"J({"tag": "CommSend", "params": {"type": "can", "canid": 16, "data": [1, 2]}})J",
         "write_data_can(16,{1.000000,2.000000})\n"},
        {"tool RS485 send", R"J({"tag": "CommSend", "params": {"type": "tool", "data": {"val": "d"}}})J",
         "tool_write_data_485(d)\n"},
        {"unknown send", R"J({"tag": "CommSend", "params": {"type": "modbus", "data": [1]}})J", "\n"},
        {"RS485 receive", R"J({"tag": "CommRecv", "params": {"type": "485", "res": "r"}})J", "r=read_data_485()\n"},
        {"tool RS485 receive", R"J({"tag": "CommRecv", "params": {"type": "tool"}})J", "tool_read_data_485()\n"},
        {"unknown receive", R"J({"tag": "CommRecv", "params": {"type": "modbus"}})J", "\n"},
        {"log without variable", R"J({"tag": "Log", "params": {"desc": "hello"}})J", "log(\"hello\",nil)\n"},
        {"log, empty variable", R"J({"tag": "Log", "params": {"desc": "hello", "var": ""}})J", "log(\"hello\")\n"},
        {"log with variable", R"J({"tag": "Log", "params": {"desc": "x is", "var": {"val": "x"}}})J",
         "log(\"x is\",x)\n"},
        {"log text escaped", R"J({"tag": "Log", "params": {"desc": "a\")\ninjected()--", "var": ""}})J",
         "log(\"a\\\")\\ninjected()--\")\n"},
        {"message without type", R"J({"tag": "Message", "params": {"msg": "hi"}})J", "message(\"hi\",0)\n"},
        {"message, integer type", R"J({"tag": "Message", "params": {"msg": "hi", "type": 2}})J",
         "message(\"hi\",2)\n"},
        {"message, text type", R"J({"tag": "Message", "params": {"msg": "hi", "type": "warn"}})J",
         "message(\"hi\",\"warn\")\n"},
        {"plugin without texts", R"J({"tag": "Plugin", "tasks": [{"tag": "SpeedStop"}]})J", "\nspeed_stop()\n"},
        {"plugin with texts", R"J({"tag": "Plugin", "params": {"enter": "f()", "exit": "g()"},
            "tasks": [{"tag": "SpeedStop"}]})J",
         "f()\nspeed_stop()\ng()\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
    // The blocks sharing the plugin's texts differ only in their tags.
    for (const char* tag : {"Pallet", "Force", "ForceGuard", "ForceSetZero", "ForceWait", "ForceMove",
                            "CollisionDetect", "GetListElement", "RemoveListElement", "RecordPoseTrans",
                            "CombineMotion"}) {
        // The first piece is made a std::string because two character pointers cannot be added.
        // The tag goes into the JSON unescaped, so the names in the list must need no escaping.
        const std::string json = std::string(R"J({"tag": ")J") + tag +
                                 R"J(", "id": "p", "params": {"enter": "f()", "exit": "g()"}, "tasks": [{"tag": "SpeedStop"}]})J";
        // With an id the marker line comes before the enter text, then the children, then the exit
        // text. This fixes the order for each tag, not just that the parts are there.
        EXPECT_EQ(blockText(json), "set_line_code(\"p\")\nf()\nspeed_stop()\ng()\n") << tag;
        // The same tag with no id, parameters or children leaves only the line break of the absent
        // enter text.
        EXPECT_EQ(blockText(std::string(R"J({"tag": ")J") + tag + R"J("})J"), "\n") << tag;
    }
}

// A thread becomes a function definition followed by the call that starts it. The order matters,
// since Lua assigns the function name only when the definition runs, and threadCreate before it
// would be passed nil. The handle thread_id_ plus name is the one a thread Wait block refers to,
// so both must build it the same way. A repeated body adds its own while with a sleep_ms(8) in
// each pass, which is why a repeated thread closes with two ends.
TEST(ModuleBlockText, WritesMainAndThreadModules) {
    // Reentrant is off only for false and 0 here; absent, true, 1 and the text "yes" all start the
    // thread without a tag. This is looser than the MotionConfig switches, where 1 is not on.
    // nameId replaces the name in the function and the handle, but the heading comment keeps the
    // name. A line break in the name becomes a space in that heading, because the rest of the name
    // would otherwise leave the comment and run as code.
    const TextCase cases[] = {
        {"main once", R"J({"tag": "Main", "tasks": [{"tag": "SpeedStop"}]})J",
         "--In Module: Main\n\nspeed_stop()\n"},
        {"main repeated", R"J({"tag": "Main", "repeat": true, "tasks": [{"tag": "SpeedStop"}]})J",
         "--In Module: Main\nwhile (1) do\nspeed_stop()\nsleep_ms(8)\nend\n"},
        {"thread repeated, started", R"J({"tag": "Thread", "name": "worker", "repeat": true,
            "tasks": [{"tag": "SpeedStop"}]})J",
         "--In Thread worker\nfunction thread_fun_def_worker()\nwhile (1) do\nspeed_stop()\nsleep_ms(8)\nend\n"
         "end\nthread_id_worker=threadCreate( thread_fun_def_worker )\n"},
        {"thread not reentrant", R"J({"tag": "Thread", "name": "worker", "params": {"reentrant": false}})J",
         "--In Thread worker\nfunction thread_fun_def_worker()\nend\n"
         "thread_id_worker=threadCreate(\"worker_reentrant_tag\",thread_fun_def_worker )\n"},
        {"thread reentrant true", R"J({"tag": "Thread", "name": "w", "params": {"reentrant": true}})J",
         "--In Thread w\nfunction thread_fun_def_w()\nend\nthread_id_w=threadCreate( thread_fun_def_w )\n"},
        {"thread reentrant as 1, started", R"J({"tag": "Thread", "name": "worker", "params": {"reentrant": 1}})J",
         "--In Thread worker\nfunction thread_fun_def_worker()\nend\n"
         "thread_id_worker=threadCreate( thread_fun_def_worker )\n"},
        {"thread not reentrant as 0", R"J({"tag": "Thread", "name": "w", "params": {"reentrant": 0}})J",
         "--In Thread w\nfunction thread_fun_def_w()\nend\n"
         "thread_id_w=threadCreate(\"w_reentrant_tag\",thread_fun_def_w )\n"},
        {"thread reentrant as a text, started", R"J({"tag": "Thread", "name": "w", "params": {"reentrant": "yes"}})J",
         "--In Thread w\nfunction thread_fun_def_w()\nend\nthread_id_w=threadCreate( thread_fun_def_w )\n"},
        {"thread named by nameId", R"J({"tag": "Thread", "name": "Worker one", "params": {"nameId": "t1"}})J",
         "--In Thread Worker one\nfunction thread_fun_def_t1()\nend\nthread_id_t1=threadCreate( thread_fun_def_t1 )\n"},
        {"thread name that makes no Lua name", R"J({"tag": "Thread", "name": "a()\ninjected()--"})J",
         "--In Thread a() injected()--\n-- thread name left out: it makes no Lua name\nfunction thread_fun_def_()\n"
         "end\nthread_id_=threadCreate( thread_fun_def_ )\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

// The marker line normally comes before the block's own text. A label is the other way round,
// ::loop:: first and the marker after it on the same line, so that a jump to the label also runs
// the marker. Goto and Label write their names as bare Lua, and a jump whose label is no Lua name
// turns into a comment. Names passed as arguments, such as those of a timer, a script file or a
// sub-program, are quoted and escaped.
TEST(ControlFlowBlockText, WritesStartJumpsGroupsScriptsAndStops) {
    // Start converts a literal speed from degrees to radians while the text is written, but a
    // variable is known only when the program runs, so it is wrapped in math.rad, with get_value
    // inside for a g_ name. A sub-program is written in place only when inline is true; the number
    // 1 still gives a call, which passes the file name and the block's id. Script text is copied
    // as it stands, with a line break added.
    const TextCase cases[] = {
        {"stop", R"J({"tag": "Stop", "id": "s"})J", "set_line_code(\"s\")\nstop()\n"},
        {"abort", R"J({"tag": "Abort"})J", "abort()\n"},
        {"timer start with its exit text", R"J({"tag": "TimerStart", "params": {"exit": "t()"}})J",
         "timer_start()\nt()\n"},
        {"timer end, named", R"J({"tag": "TimerEnd", "params": {"val": "lap"}})J", "timer_end(\"lap\")\n"},
        {"timer end, numbered", R"J({"tag": "TimerEnd", "params": {"val": 3}})J", "timer_end(3)\n"},
        {"group", R"J({"tag": "Group", "tasks": [{"tag": "SpeedStop"}]})J", "--In Group\nspeed_stop()\n"},
        {"jump", R"J({"tag": "Goto", "params": {"label": "loop"}})J", "goto loop\n"},
        {"jump without label", R"J({"tag": "Goto"})J", "goto nil\n"},
        {"jump to no Lua name", R"J({"tag": "Goto", "params": {"label": "a\nb"}})J",
         "-- jump of block left out: its label is not a Lua name\n"},
        {"label, then its marker", R"J({"tag": "Label", "id": "7", "params": {"name": "loop"}})J",
         "::loop:: set_line_code(\"7\")\n"},
        // 30 deg/s = 30 * pi / 180 = 0.5235988 rad/s.
        {"start move", R"J({"tag": "Start", "params": {"pose": [1], "v": 30}})J",
         "movej2({1.000000}, 0.523599, 5.2359875, 0, true)\n"},
        {"start move, real speed", R"J({"tag": "Start", "params": {"pose": [1], "v": 30.0}})J",
         "movej2({1.000000}, 0.523599, 5.2359875, 0, true)\n"},
        // 10 deg/s = 0.1745329 rad/s.
        {"start move with operations", R"J({"tag": "Start", "params": {"pose": [1], "v": 10, "use_op": true,
            "op": [2]}})J",
         "movej2({1.000000}, 0.174533, 5.2359875, 0, true,{2.000000})\n"},
        {"start move, speed from a variable", R"J({"tag": "Start", "params": {"pose": [1], "v": {"val": "sp"}}})J",
         "movej2({1.000000}, math.rad(sp), 5.2359875, 0, true)\n"},
        {"start move, project speed", R"J({"tag": "Start", "params": {"pose": [1], "v": {"val": "g_sp"}}})J",
         "movej2({1.000000}, math.rad(get_value(\"g_sp\")), 5.2359875, 0, true)\n"},
        // No speed is no speed: movej2 refuses it rather than moving at 0.
        {"start move without speed", R"J({"tag": "Start", "params": {"pose": [1]}})J",
         "movej2({1.000000}, nil, 5.2359875, 0, true)\n"},
        {"inline sub-program", R"J({"tag": "Subprogram", "params": {"type": "file", "inline": true},
            "tasks": [{"tag": "SpeedStop"}]})J",
         "--Subprogram start\nspeed_stop()\n--Subprogram end\n"},
        {"sub-program call", R"J({"tag": "Subprogram", "id": "s9", "params": {"type": "file", "inline": 1,
            "name": "sp.jspf"}})J",
         "set_line_code(\"s9\")\nsub_program(\"sp.jspf\",\"s9\")\n"},
        {"sub-program names escaped", R"J({"tag": "Subprogram", "id": "a\"", "params": {"name": "b\")c"}})J",
         "set_line_code(\"a\\\"\")\nsub_program(\"b\\\")c\",\"a\\\"\")\n"},
        {"script file", R"J({"tag": "Script", "params": {"type": "file", "val": "a.lua"}})J",
         "script(\"a.lua\")\n"},
        {"script file name escaped", R"J({"tag": "Script", "params": {"type": "file", "val": "a\").lua"}})J",
         "script(\"a\\\").lua\")\n"},
        {"script text", R"J({"tag": "Script", "params": {"type": "text", "val": "x = 1"}})J", "x = 1\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

// If, Elsif and Else share a single end, and the last enabled member of the chain writes it. Each
// block therefore has to look at the next enabled sibling, not simply the next one. With a
// disabled Elsif between If and Else, the If must leave the chain open for the Else. With a
// disabled Elsif before a SpeedStop, the If must close itself, or the stop would land inside its
// branch.
TEST(ControlFlowBlockText, ClosesConditionalChains) {
    // A block without an id has an empty line where the marker would be, and Main without repeat
    // adds one of its own, hence the runs of line breaks after the heading. The marker of an Elsif
    // or Else is written before its keyword, so in Lua it is the last statement of the preceding
    // branch. Input numbers follow the rule of the Wait block: 103 and 103.0 read tool input 3,
    // while 100, a variable or a text goes to the standard function.
    const TextCase cases[] = {
        {"input test", R"J({"tag": "If", "params": {"type": "di", "var": 3, "val": true}})J",
         "\nif (get_standard_digital_in(3)==true) then\nend\n"},
        {"tool input test", R"J({"tag": "If", "id": "i", "params": {"type": "di", "var": 103, "val": true}})J",
         "set_line_code(\"i\")\nif (get_tool_digital_in(3)==true) then\nend\n"},
        {"whole real tool input", R"J({"tag": "If", "params": {"type": "di", "var": 103.0, "val": true}})J",
         "\nif (get_tool_digital_in(3)==true) then\nend\n"},
        {"input number from a variable", R"J({"tag": "If", "params": {"type": "di", "var": {"val": "k"},
            "val": true}})J",
         "\nif (get_standard_digital_in(k)==true) then\nend\n"},
        {"input number given as text", R"J({"tag": "If", "params": {"type": "di", "var": "1)) then injected() end if ((1",
            "val": true}})J",
         "\nif (get_standard_digital_in(\"1)) then injected() end if ((1\")==true) then\nend\n"},
        {"input 100 is standard", R"J({"tag": "If", "params": {"type": "di", "var": 100, "val": false}})J",
         "\nif (get_standard_digital_in(100)==false) then\nend\n"},
        {"expression", R"J({"tag": "If", "params": {"type": "expr", "val": "x>1"}})J",
         "\nif (is_valid(x>1 )) then\nend\n"},
        {"unknown type: marker and end only", R"J({"tag": "If", "id": "i", "params": {"type": "none"}})J",
         "set_line_code(\"i\")\nend\n"},
        {"disabled elsif passed over, else closes", R"J({"tag": "Main", "tasks": [
            {"tag": "If", "id": "a", "params": {"type": "expr", "val": "x"}, "tasks": [{"tag": "SpeedStop"}]},
            {"tag": "Elsif", "id": "b", "disabled": true, "params": {"val": "y"}},
            {"tag": "Else", "id": "c", "tasks": [{"tag": "Stop"}]}]})J",
         "--In Module: Main\n\nset_line_code(\"a\")\nif (is_valid(x )) then\nspeed_stop()\n"
         "set_line_code(\"c\")\nelse\nstop()\nend\n"},
        {"disabled elsif then another block: the if closes", R"J({"tag": "Main", "tasks": [
            {"tag": "If", "params": {"type": "expr", "val": "x"}},
            {"tag": "Elsif", "disabled": true, "params": {"val": "y"}},
            {"tag": "SpeedStop"}]})J",
         "--In Module: Main\n\n\nif (is_valid(x )) then\nend\nspeed_stop()\n"},
        {"elsif continues the chain", R"J({"tag": "Main", "tasks": [
            {"tag": "If", "params": {"type": "expr", "val": "x"}},
            {"tag": "Elsif", "id": "b", "params": {"val": "y"}},
            {"tag": "Else"}]})J",
         "--In Module: Main\n\n\nif (is_valid(x )) then\nset_line_code(\"b\")\nelseif (is_valid(y)) then\n"
         "\nelse\nend\n"},
        {"last elsif closes", R"J({"tag": "Main", "tasks": [
            {"tag": "If", "params": {"type": "expr", "val": "x"}},
            {"tag": "Elsif", "params": {"val": "y"}},
            {"tag": "Else", "disabled": true}]})J",
         "--In Module: Main\n\n\nif (is_valid(x )) then\n\nelseif (is_valid(y)) then\nend\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
}

// The counting loop lowers its counter first and leaves when it falls below zero. Starting from 3
// the body runs at 2, 1 and 0, and the pass that reaches -1 breaks, so it runs three times. Every
// loop pauses with sleep_ms(8) at the end of a pass, after the children.
TEST(ControlFlowBlockText, WritesLoops) {
    // Only the counting loop has text after its end: the counter is set to nil, and that line
    // finishes with a space and no line break. The expected text has to stop there too. The
    // expression is wrapped in is_valid, as in the If block.
    const TextCase cases[] = {
        {"counting loop", R"J({"tag": "While", "params": {"type": "count", "loopVar": "i", "val": 3},
            "tasks": [{"tag": "SpeedStop"}]})J",
         "i = 3\nwhile ( 1 ) do\ni = i-1 if( i< 0 ) then break end\nspeed_stop()\nsleep_ms(8)\nend\ni = nil "},
        {"endless loop", R"J({"tag": "While", "params": {"type": "inf"}})J", "while ( 1 ) do\nsleep_ms(8)\nend\n"},
        {"expression loop", R"J({"tag": "While", "params": {"type": "expr", "val": "x<3"}})J",
         "while ( is_valid(x<3)) do\nsleep_ms(8)\nend\n"},
    };
    expectTexts(std::begin(cases), std::end(cases));
    // Without a counter name the loop makes one, the same in head and tail.
    const std::string text = blockText(R"J({"tag": "While", "params": {"type": "count", "val": 2}})J");
    // The match keeps iterators into the searched string, so the text is held in a named variable
    // that outlives it; regex_match does not accept a temporary string together with a match
    // object.
    std::smatch match;
    // The made name ends in eight hexadecimal digits that the test does not know beforehand, so a
    // pattern takes the place of a fixed text. regex_match must cover the whole text, including
    // the final space. ASSERT is needed here: after a failed match the groups are all empty and
    // would compare equal below.
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex("(whileLoopTime_[0-9a-f]{8}) = 2\nwhile \\( 1 \\) do\n"
                                            "(whileLoopTime_[0-9a-f]{8}) = (whileLoopTime_[0-9a-f]{8})-1 if\\( "
                                            "(whileLoopTime_[0-9a-f]{8})< 0 \\) then break end\n"
                                            "sleep_ms\\(8\\)\nend\n(whileLoopTime_[0-9a-f]{8}) = nil ")))
        << text;
    // Each group accepts any made name, so the pattern alone would let the head, the countdown,
    // the test and the tail use different counters. Group 0 is the whole match and group 1 the
    // name in the head, so the comparison starts at 2.
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(match[k], match[1]) << text;
    // A counter that is no Lua name is replaced by a made one.
    const std::string renamed =
        blockText(R"J({"tag": "While", "params": {"type": "count", "loopVar": "i)x(", "val": 2}})J");
    // Searching backwards from position 0 can find the text only at the very start, so this is a
    // prefix check: 0 if the text begins that way, npos if not. The comparison stops before the
    // digits because they are not known beforehand. The rejected name i)x( must not turn up in the
    // countdown, where it would close the parenthesis of the if.
    EXPECT_EQ(renamed.rfind("-- loop counter of block renamed: not a Lua name\nwhileLoopTime_", 0), 0u) << renamed;
}

}  // namespace
