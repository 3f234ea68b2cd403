// The joint model records: reader defaults, servo list and key parameters,
// required keys, and the exact text the writer produces.
#include <gtest/gtest.h>

#include <string>

#include "RobotDocTestSupport.h"
#include "control/filesystem/WorkcellJoint.h"

using rc::control::RCRunException;
using rc::control::WorkcellJoint;

namespace {

// Feeds joint files to WorkcellJoint and checks the fields that come out, the key parameters
// derived from the servo list, and the text that toString() and saveToFile() give back. A test
// usually goes through read(), which hands the text to a file named J1.json and loads it into an
// object the test owns. That object matters: several tests load twice or set fields beforehand,
// because some values survive a read that does not mention them. saveToFile() without a path
// depends on an earlier read, which is where the path comes from.
class WorkcellJointTest : public fstest::RobotHomeTest {
protected:
    // Reads `json` from a joint file into `j`.
    void read(WorkcellJoint& j, const std::string& json) {
        readConfig(j, "J1.json", json);
    }
};

// The least a record may hold: MalformedRecordsFailTheRead shows that leaving out either of these
// two keys makes the read throw.
const char* const kMinimal = R"({"joint_model":"J","posrange":[-1,1]})";

TEST_F(WorkcellJointTest, MissingOptionalKeysTakeReaderDefaults) {
    WorkcellJoint j;
    read(j, kMinimal);
    EXPECT_EQ(j.joint_model, "J");
    EXPECT_EQ(j.brakequalifiedtorquefactor, 0.8);
    // Written as the division so that it is the same double as the default; the comparison is
    // exact, without tolerance.
    EXPECT_EQ(j.stop1speedtolerance, 3.141592653589793 / 18);
    EXPECT_EQ(j.max_pos_err, 0.1745);
    EXPECT_EQ(j.motor_pole_pair, 8);
    EXPECT_EQ(j.stator_slots, 18);
    EXPECT_EQ(j.abs_fluc_coe, 0.2);
    EXPECT_EQ(j.inc_fluc_coe, 10.0);
    EXPECT_EQ(j.ff_torque_scale, 1.0);
    EXPECT_EQ(j.ff_torque_delay, 0.0);
    EXPECT_EQ(j.ff_current_inertia_scale, 1.0);
    EXPECT_EQ(j.ff_current_fric_scale, 1.0);
    EXPECT_EQ(j.ff_current_scale, 1.0);
    EXPECT_EQ(j.ff_current_delay, 0.0);
    EXPECT_EQ(j.posrange[0], -1.0);
    EXPECT_EQ(j.posrange[1], 1.0);
    EXPECT_TRUE(j.servo_list.empty());
    // Index 10 is the one position that starts at 1.0 rather than 0.0. It belongs to servo
    // parameter 95, so a joint file that never mentions 95 leaves that switch on.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(j.servo_key_param.value[k], k == 10 ? 1.0 : 0.0) << "position " << k + 1;
    EXPECT_EQ(j.getPath(), config("J1.json"));
}

TEST_F(WorkcellJointTest, WritesEveryKeyInOrder) {
    WorkcellJoint j;
    read(j, kMinimal);
    // pi/18 is both 0.17453292519943295 and 0.17453292519943296 (one double,
    // 17 digits either way); the JSON writer's digit generation gives the latter.
    EXPECT_EQ(0.17453292519943295, 0.17453292519943296);
    // The whole text is one expectation, so a key that is added, moved or given another number
    // type breaks it. Integer fields print bare, such as 8, while a double prints as 0.0. The
    // derived servo_key_param is not part of the output.
    EXPECT_EQ(j.toString(),
              R"({"joint_model":"J","ABSencoderbits":0,"INCencoderlines":0,"frequencymulti":0.0,"ratio":0.0,)"
              R"("ratedtorque":0.0,"maxtorque":0.0,"ratedcurrent":0.0,"maxcurrent":0.0,"ratedspeed":0.0,"kt":0.0,)"
              R"("inertia":0.0,"brakemaxtorque":0.0,"brakequalifiedtorque":0.0,"posrange":[-1.0,1.0],)"
              R"("max_pos_err":0.1745,"stop1speedtolerance":0.17453292519943296,"motor_pole_pair":8,"stator_slots":18,)"
              R"("dynamic_calibration":{"fc":0.0,"fv":0.0,"fvv":0.0,"fvvv":0.0,"tfcp":0.0,"tfcn":0.0,"tfvp":0.0,)"
              R"("tfvn":0.0,"th":0.0},"stiff_param":{"kt1":0.0,"kt2":0.0,"kv":0.0},)"
              R"("temperature_model_parameters":{"a":0.0,"b":0.0,"c":0.0,"d":0.0},)"
              R"("reducer_stiffness_calibration":{"a1":0.0,"b1":0.0,"c1":0.0,"d1":0.0,"a2":0.0,"b2":0.0,"c2":0.0,)"
              R"("d2":0.0,"e":0.0},"servo_list":[],"check":0,"brakequalifiedtorquefactor":0.8,"abs_fluc_coe":0.2,)"
              R"("inc_fluc_coe":10.0,"ff_torque_scale":1.0,"ff_torque_delay":0.0,"ff_current_inertia_scale":1.0,)"
              R"("ff_current_fric_scale":1.0,"ff_current_scale":1.0,"ff_current_delay":0.0})");
}

TEST_F(WorkcellJointTest, ServoListFillsKeyParametersAndWritesBackNormalised) {
    WorkcellJoint j;
    // The first element claims index 7 and the second has no id. The text written later numbers
    // the elements 0 to 4 by position, so the index in the file is ignored, and the missing id
    // becomes 0.
    read(j, R"({"joint_model":"J","posrange":[0,1],"servo_list":[)"
            R"({"index":7,"id":95,"name":"comp","value":0.1,"qfmt":2.9},)"
            R"({"name":"no id"},)"
            R"({"id":23,"name":"first","value":5,"qfmt":-1.5},)"
            R"({"id":24,"name":"loop","value":3},)"
            R"({"id":23,"name":"second","value":6.5}]})");
    ASSERT_EQ(j.servo_list.size(), 5u);
    EXPECT_EQ(j.servo_list[1].id, 0);
    EXPECT_EQ(j.servo_list[1].qfmt, 0);
    EXPECT_EQ(j.servo_list[0].qfmt, 2);
    // Together with 2.9 giving 2, this pins truncation toward zero: rounding down would turn -1.5
    // into -2.
    EXPECT_EQ(j.servo_list[2].qfmt, -1);
    EXPECT_EQ(j.servo_key_param.value[10], 0.10000000149011612);  // id 95, the float nearest to 0.1
    EXPECT_EQ(j.servo_key_param.value[0], 6.5) << "the last element with id 23 wins";
    EXPECT_EQ(j.servo_key_param.value[11], 3.0);                  // id 24
    EXPECT_EQ(j.servo_key_param.value[1], 0.0);                   // id 18 absent

    const std::string text = j.toString();
    const auto at = text.find("\"servo_list\":");
    ASSERT_NE(at, std::string::npos);
    // The slice ends at the bracket closing the list; the added 1 includes that bracket. It is
    // located through the "check" key, which has to follow the list directly.
    EXPECT_EQ(text.substr(at, text.find("],\"check\"") - at + 1),
              R"("servo_list":[{"index":0,"id":95,"name":"comp","value":0.10000000149011612,"qfmt":2.0},)"
              R"({"index":1,"id":0,"name":"no id","value":0.0,"qfmt":0.0},)"
              R"({"index":2,"id":23,"name":"first","value":5.0,"qfmt":-1.0},)"
              R"({"index":3,"id":24,"name":"loop","value":3.0,"qfmt":0.0},)"
              R"({"index":4,"id":23,"name":"second","value":6.5,"qfmt":0.0}])");
}

TEST_F(WorkcellJointTest, CompensationSwitchFollowsServoParameter95) {
    WorkcellJoint j;
    // The value has to be an explicit 0: position 11 starts at 1.0, so only a change to 0.0 proves
    // that the element was applied.
    read(j, R"({"joint_model":"J","posrange":[0,1],"servo_list":[{"name":"comp","id":95,"value":0}]})");
    EXPECT_EQ(j.servo_key_param.value[10], 0.0);
    // A later file without id 95 leaves the switch as it was.
    read(j, R"({"joint_model":"J","posrange":[0,1],"servo_list":[{"name":"x","id":1,"value":1}]})");
    EXPECT_EQ(j.servo_key_param.value[10], 0.0);
    ASSERT_EQ(j.servo_list.size(), 1u) << "the list is replaced, not extended";
}

TEST_F(WorkcellJointTest, IntegerKindsAndByteFields) {
    WorkcellJoint j;
    read(j, R"({"joint_model":"J","posrange":[0,1],"motor_pole_pair":260,"stator_slots":-1,)"
            R"("ABSencoderbits":19.0,"INCencoderlines":"2500","frequencymulti":4,"ratio":101})");
    // The field holds one byte, so values wrap modulo 256 instead of being refused: 260 - 256 = 4,
    // and -1 becomes 255 below.
    EXPECT_EQ(j.motor_pole_pair, 4);
    EXPECT_EQ(j.stator_slots, 255);
    EXPECT_EQ(j.ABSencoderbits, 0) << "a non-integer counts as missing";
    EXPECT_EQ(j.INCencoderlines, 0);
    // The leniency goes one way: an integer such as 4 is accepted for a double field, but 19.0 is
    // not accepted for an integer field.
    EXPECT_EQ(j.frequencymulti, 4.0);
    EXPECT_EQ(j.ratio, 101.0);
}

TEST_F(WorkcellJointTest, TorquesKeepPreviousValueWhenMissing) {
    WorkcellJoint j;
    // Set before the read, so that a kept value can be told from a default. The file then names
    // maxtorque alone, and 7.0 gives way to 9 while 5.0 stays.
    j.ratedtorque = 5.0;
    j.maxtorque = 7.0;
    read(j, R"({"joint_model":"J","posrange":[0,1],"maxtorque":9})");
    EXPECT_EQ(j.ratedtorque, 5.0);
    EXPECT_EQ(j.maxtorque, 9.0);
    WorkcellJoint fresh;
    read(fresh, kMinimal);
    EXPECT_EQ(fresh.ratedtorque, 0.0);
}

TEST_F(WorkcellJointTest, OptionalGroupsKeepValuesWhenAbsent) {
    WorkcellJoint j;
    j.stiff_param.kt1 = 3.0;
    j.temperature_model_parameters.d = 4.0;
    j.reducer_stiffness_calibration.e = 5.0;
    j.dynamic_calibration.fc = 6.0;
    read(j, kMinimal);
    EXPECT_EQ(j.stiff_param.kt1, 3.0);
    EXPECT_EQ(j.temperature_model_parameters.d, 4.0);
    EXPECT_EQ(j.reducer_stiffness_calibration.e, 5.0);
    EXPECT_EQ(j.dynamic_calibration.fc, 0.0) << "the friction model is always read";
    // Once a group is present it is read as a whole: kt1 is not mentioned here and falls from 3.0
    // to 0.0 instead of being kept.
    read(j, R"({"joint_model":"J","posrange":[0,1],"stiff_param":{"kv":2},"dynamic_calibration":{"th":1}})");
    EXPECT_EQ(j.stiff_param.kt1, 0.0);
    EXPECT_EQ(j.stiff_param.kv, 2.0);
    EXPECT_EQ(j.dynamic_calibration.th, 1.0);
}

TEST_F(WorkcellJointTest, MalformedRecordsFailTheRead) {
    // A record fails for a missing or mistyped joint_model, a posrange that is short or holds a
    // string, a servo element without a name or that is no object, and a root that is an array. A
    // missing servo id, by contrast, is accepted elsewhere.
    const char* cases[] = {
        R"({"posrange":[0,1]})",
        R"({"joint_model":3,"posrange":[0,1]})",
        R"({"joint_model":"J"})",
        R"({"joint_model":"J","posrange":[0]})",
        R"({"joint_model":"J","posrange":[0,"1"]})",
        R"({"joint_model":"J","posrange":[0,1],"servo_list":[{"id":95,"value":0}]})",
        R"({"joint_model":"J","posrange":[0,1],"servo_list":[7]})",
        R"([1,2])",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        WorkcellJoint j;
        writeConfig("J1.json", json);
        EXPECT_THROW(j.readFromFile(config("J1.json").c_str()), RCRunException);
        // Exactly one code per failed read is expected, so errorCodes() must not still hold those
        // of the previous pass.
        EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kParseFileError});
    }
}

TEST_F(WorkcellJointTest, ReadWriteKeepsEveryValue) {
    // Apart from "check" and the list index, the values differ from what an absent key would give,
    // so a key lost on the way shows up. The servo value 0.5 is exact as a float; 0.1 would come
    // back as 0.10000000149011612.
    const std::string full =
        R"({"joint_model":"M7","ABSencoderbits":19,"INCencoderlines":2500,"frequencymulti":4.0,"ratio":101.0,)"
        R"("ratedtorque":0.95,"maxtorque":2.85,"ratedcurrent":4.5,"maxcurrent":13.5,"ratedspeed":3000.0,"kt":0.211,)"
        R"("inertia":0.000124,"brakemaxtorque":2.4,"brakequalifiedtorque":1.9,"posrange":[-6.2,6.2],)"
        R"("max_pos_err":0.2,"stop1speedtolerance":0.3,"motor_pole_pair":10,"stator_slots":24,)"
        R"("dynamic_calibration":{"fc":1.0,"fv":2.0,"fvv":3.0,"fvvv":4.0,"tfcp":5.0,"tfcn":6.0,"tfvp":7.0,"tfvn":8.0,"th":9.0},)"
        R"("stiff_param":{"kt1":1.5,"kt2":2.5,"kv":3.5},"temperature_model_parameters":{"a":0.1,"b":0.2,"c":0.3,"d":0.4},)"
        R"("reducer_stiffness_calibration":{"a1":1.0,"b1":2.0,"c1":3.0,"d1":4.0,"a2":5.0,"b2":6.0,"c2":7.0,"d2":8.0,"e":9.0},)"
        R"("servo_list":[{"index":0,"id":23,"name":"filter","value":0.5,"qfmt":2.0}],"check":0,)"
        R"("brakequalifiedtorquefactor":0.7,"abs_fluc_coe":0.3,"inc_fluc_coe":11.0,"ff_torque_scale":0.9,)"
        R"("ff_torque_delay":0.004,"ff_current_inertia_scale":0.8,"ff_current_fric_scale":0.7,"ff_current_scale":0.6,)"
        R"("ff_current_delay":0.008})";
    WorkcellJoint j;
    read(j, full);
    EXPECT_EQ(j.toString(), full);

    // The tasks save with saveToFile(): indented, to the file it came from.
    j.ratio = 81.0;
    ASSERT_EQ(j.saveToFile(), 0);
    const std::string saved = brix::test::readText(config("J1.json"));
    // rfind() with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(saved.rfind("{\n    \"joint_model\": \"M7\",\n    \"ABSencoderbits\": 19,\n", 0), 0u);
    EXPECT_NE(saved.find("    \"posrange\": [\n        -6.2,\n        6.2\n    ],\n"), std::string::npos);
    const std::string tail = "    \"ff_current_delay\": 0.008\n}\n";
    // Without this guard the subtraction below could wrap round for a file shorter than the tail.
    ASSERT_GE(saved.size(), tail.size());
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);
    WorkcellJoint back;
    back.readFromFile(config("J1.json").c_str());
    EXPECT_EQ(back.ratio, 81.0);
    // Undoing the one edit lets the comparison with the original text cover all the other keys
    // after the trip through the indented file.
    back.ratio = 101.0;
    EXPECT_EQ(back.toString(), full);
}

}  // namespace
