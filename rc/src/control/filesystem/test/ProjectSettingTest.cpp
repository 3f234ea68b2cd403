// The project settings document: defaults, loading rules, the process-wide
// values and hand-offs it feeds, and the file it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "ProjectSettingTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using brix::test::readText;
using brix::test::writeText;
using rc::control::GlobalValue;
using rc::control::ProjectSetting;
using rc::control::RCRunException;

namespace {

using v::mbl::PI;
// Takes degrees and returns radians: deg(180) is PI and deg(5) about 0.0873.
double deg(double d) { return d * PI / 180.0; }

// Same layout as in the operations' tests, a 1 above the low 16 bits: 65536 + 1025 = 66561. This
// one marks content that was parsed but cannot be taken as settings; the next marks text that does
// not parse.
constexpr std::uint32_t kLoadSettingCode = (1u << 16) | 1025u;
constexpr std::uint32_t kParseFileCode = (1u << 16) | 2823u;

// Loading and writing also go through static members of GlobalValue, so a new document per test is
// not enough: the fixture puts those members into a known state before a test and clears them
// after it.
class ProjectSettingTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The joint count is the one value put back to what it was; the others go back to fixed
        // start values. load() reads the atomic into a plain int.
        savedJoints = GlobalValue::s_joint_count.load();
        // Six joints decide the length of joint_teach_scale_advanced when it is written, and how
        // many slots a single number fills on load. The expectations of 6 below depend on this
        // line.
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_io_out_config.fill(0);
        GlobalValue::s_jog_coordinate = 0;
        GlobalValue::s_handteach_param = rc::control::HandTeachParam{};
        GlobalValue::s_forceteach_param = rc::control::ForceTeachParam{};
        // Without a model the sensor reset time is held by the document alone. A test that needs
        // the model sets the pointer itself.
        GlobalValue::s_robot_model = nullptr;
        // A write takes its socket list from this recorder and not from the loaded file, so the
        // sockets set next have to match those of fullFile() for the round trip to hold.
        ps.setDocumentLinks(handoffs);
        // The socket of the full file below is open.
        handoffs->sockets = {{"cam", "127.0.0.1", 5000, true, false, "recipe/cam.json"}};
    }
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_io_out_config.fill(0);
        GlobalValue::s_jog_coordinate = 0;
        GlobalValue::s_handteach_param = rc::control::HandTeachParam{};
        GlobalValue::s_forceteach_param = rc::control::ForceTeachParam{};
        // Repeated here because a failed assertion can leave a test before its own reset, and the
        // pointer would then refer to a model that no longer exists.
        GlobalValue::s_robot_model = nullptr;
        HomeTest::TearDown();
    }
    // Loads into the same document every time, so a second call shows what a load keeps from the
    // first.
    void load(const std::string& json) { fstest::parseInto(ps, json.c_str()); }

    int savedJoints = 0;
    std::shared_ptr<pstest::RecordingDocumentLinks> handoffs = std::make_shared<pstest::RecordingDocumentLinks>();
    ProjectSetting ps;
};

// The file's members in the order the writer adds them.
const std::vector<std::string> kFileOrder = {
    "autologin", "default_program", "init_point", "io_config_input", "io_fun_input_path", "io_config_output",
    "register_input", "register_fun_input_path", "register_output", "config_name", "interface", "tool_board",
    "encoder_interface", "profinet_setting", "ethernet_setting", "collision", "tcp_output_force", "end_sensor",
    "base_sensor", "speed", "jog_speed", "socket", "socket_server_recipe", "brake_test", "T_button", "S_button",
    "elastic_comp_active", "power_on_pos_verification_active", "analog_input_mode", "analog_output_mode",
    "enable_plugin_list", "sync_move", "version", "hand_teach_param", "force_teach_param",
    "interference_zone_param", "jog_ref_coord", "manual_auto_mode_config", "robot6_singular_para",
    "sensor_reset_time"};

// A file with a value other than the new document's for every setting, in
// the writer's forms (numbers as floating point, the unsigned members as
// unsigned) so that a write gives it back member for member.
std::string zoneJson(int k) {
    // Only the name depends on k. The rest is what a new document has in its zones, such as the
    // frame "world" and the tolerance 0.05.
    return R"({"name":"zone_)" + std::to_string(k) +
           R"(","active":false,"type":0,"zone_para":{"zone_coe":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"type":0,)"
           R"("config":{"ref":"world","param":[0.0,0.0]},"tolerance":0.05},"axis_para":{"num":0,"pos_limit":[0.0,0.0],)"
           R"("tolerance":0.0},"eaxis_para":{"name":"","type":0,"pos_limit":[0.0,0.0],"tolerance":0.0},)"
           R"("action":{"hook_io_reg":[0,0],"trig_io_reg":[0,0]},"active_option":0})";
}

std::string fullFile() {
    // 4294967295 is how the writer puts -1 into an unsigned member. Here it appears in the type of
    // the zone and in its second trigger.
    std::string zones = R"({"name":"cell","active":true,"type":4294967295,"zone_para":{"zone_coe":[1.0,2.0,3.0,4.0,)"
                        R"(5.0,6.0,7.0,8.0,9.0],"type":2,"config":{"ref":"table","param":[0.5,1.5]},"tolerance":0.01},)"
                        R"("axis_para":{"num":3,"pos_limit":[-1.0,1.0],"tolerance":0.02},"eaxis_para":{"name":"rail",)"
                        R"("type":1,"pos_limit":[0.0,2.0],"tolerance":0.03},"action":{"hook_io_reg":[1,2],)"
                        R"("trig_io_reg":[3,4294967295]},"active_option":2})";
    // Zones 2 to 6 complete the six that a document writes. With fewer here, the round trip would
    // compare arrays of different length.
    for (int k = 2; k <= 6; ++k) zones += "," + zoneJson(k);
    // Some entries are there for a rule of their own: config_name has type 1, number 2 twice,
    // because duplicates have to survive; the brake test lists have ten places although the arm
    // has six joints; the inertia has six numbers for a 3 by 3 matrix; and the version "old" is
    // not taken over.
    return R"({"autologin":true,"default_program":"main.lua","init_point":[0.1,-0.2,0.3,-0.4,0.5,-0.6,0.0],)"
           R"("io_config_input":[1,2,3],"io_fun_input_path":["a.lua","","c.lua"],"io_config_output":[4,5],)"
           R"("register_input":[6],"register_fun_input_path":["r.lua"],"register_output":[7,8],)"
           R"("config_name":[{"type":1,"num":2,"name":"door","description":"front"},)"
           R"({"type":1,"num":2,"name":"dup","description":""}],)"
           R"("interface":[{"type":1,"baudrate":115200,"name":"rs.json","config_param":[3,4]},)"
           R"({"type":2,"baudrate":500000,"name":"can.json","config_param":[1]}],)"
           R"("tool_board":{"io_mode_in":1,"io_mode_out":2,"io_mode_out2":3,"interface_mode":1,"setting_para":4,)"
           R"("recipe":"tool.json","tool_button_s":5,"variable_prefix":"pre",)"
           R"("config_name":[{"type":9,"num":1,"name":"grip","description":"g"}],"led_brightness":80},)"
           R"("encoder_interface":{"encoder_type":2,"encoder_para":4096},"profinet_setting":{"program_reaction":1},)"
           R"("ethernet_setting":{"program_reaction":2,"recipe":"eip.json","endian":1},)"
           R"("collision":{"level":3,"reset_mode":true,"collision_response":2},"tcp_output_force":[2,1,1],)"
           R"("end_sensor":{"active":true,"signal_source":0,"install_coord":[0.5,0.25,-1.0,0.0,0.0,1.5]},)"
           R"("base_sensor":{"active":false,"signal_source":2,"install_coord":[0.0,0.0,0.125,0.0,0.0,0.0]},)"
           R"("speed":55.5,"jog_speed":20.0,)"
           R"("socket":[{"name":"cam","ip":"127.0.0.1","port":5000,"tcp":true,"recipe":"recipe/cam.json","server":false}],)"
           R"("socket_server_recipe":"srv.json",)"
           R"("brake_test":{"test_cycle":7,"active":[true,false,true,false,true,false,true,false,true,false],)"
           R"("pos_range":[0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5],)"
           R"("pos_limit":[0.25,0.25,0.25,0.25,0.25,0.25,0.25,0.25,0.25,0.25]},)"
           R"("T_button":false,"S_button":false,"elastic_comp_active":true,"power_on_pos_verification_active":false,)"
           R"("analog_input_mode":[1,2,3,4],"analog_output_mode":[4,3,2,1],"enable_plugin_list":["p1","p2"],)"
           R"("sync_move":{"active":true,"mode":2,"ip":"127.0.0.2","calib":[1.0,2.0,3.0,0.1,0.2,0.3]},)"
           R"("version":"old",)"
           R"("hand_teach_param":{"active_space":1,"joint_teach_scale":40,"joint_teach_scale_advanced":[41,42,43,44,45,46],)"
           R"("cartesian_teach_direction":[true,false,true,false,true,false],"cartesian_teach_scale":30,)"
           R"("cartesian_teach_scale_advanced":[31,32,33,34,35,36],"cartesian_teach_coord_type":2,"check_gravity":true},)"
           R"("force_teach_param":{"teach_point":[1.0,2.0,3.0,4.0,5.0,6.0],"load_mass":2.5,)"
           R"("load_mass_center":[0.01,0.02,0.03],"load_inertia":[1.0,0.1,0.2,2.0,0.3,3.0]},)"
           R"("interference_zone_param":[)" +
           zones +
           R"(],"jog_ref_coord":2,)"
           R"("manual_auto_mode_config":{"jog_speed_scale":[0.5,0.75],"global_speed_scale":[0.3,0.9],)"
           R"("collision_th_scale":[0.8,0.7],"program_pause_stop_protect":[true,false],)"
           R"("fun_io_run_resume_program_active":[false,true],"fun_reg_run_resume_program_active":[true,false]},)"
           R"("robot6_singular_para":{"shoulder_singular_para":[0.01,0.1],"elbow_singular_para":[0.2,0.3],)"
           R"("wrist_singular_para":[0.4,0.5]},"sensor_reset_time":15})";
}

}  // namespace

// Pins what a document holds before any load. Some of these values differ from those a load gives
// to missing keys, so the two sets of defaults have to be kept apart when one is changed.
TEST_F(ProjectSettingTest, NewDocumentWritesThePartsDefaultsInFileOrder) {
    const rapidjson::Document d = pstest::written(ps);
    // Compares names and order as one list, so a missing, additional or moved member fails here. A
    // new setting needs its place in kFileOrder.
    EXPECT_EQ(pstest::memberNames(d), kFileOrder);

    EXPECT_EQ(d["speed"].GetDouble(), 70.0);
    EXPECT_EQ(d["jog_speed"].GetDouble(), 70.0);
    // Seven values, although the joint count is 6: the length of the new initial point does not
    // follow the arm.
    ASSERT_EQ(d["init_point"].Size(), 7u);
    for (const auto& v : d["init_point"].GetArray()) EXPECT_EQ(v.GetDouble(), 0.0);
    ASSERT_EQ(d["interference_zone_param"].Size(), 6u);
    for (rapidjson::SizeType k = 0; k < 6; ++k) {
        const auto& z = d["interference_zone_param"][k];
        // The names count from 1 while the array counts from 0, so index 0 is "zone_1" and index 5
        // is "zone_6".
        EXPECT_EQ(std::string(z["name"].GetString()), "zone_" + std::to_string(k + 1));
        EXPECT_STREQ(z["zone_para"]["config"]["ref"].GetString(), "world");
        EXPECT_DOUBLE_EQ(z["zone_para"]["tolerance"].GetDouble(), 0.05);
    }
    const std::vector<int> force = {1, 2, 0};
    for (rapidjson::SizeType k = 0; k < 3; ++k) EXPECT_EQ(d["tcp_output_force"][k].GetInt(), force[k]);
    EXPECT_EQ(d["end_sensor"]["signal_source"].GetInt(), -1);
    EXPECT_EQ(d["base_sensor"]["signal_source"].GetInt(), -1);
    EXPECT_EQ(d["brake_test"]["test_cycle"].GetInt(), 30);
    // All ten places are written, whatever the joint count. The limits are kept in radians: 0.1
    // degrees is about 0.00175 and 5 degrees about 0.0873.
    for (rapidjson::SizeType j = 0; j < 10; ++j) {
        EXPECT_TRUE(d["brake_test"]["active"][j].GetBool());
        EXPECT_DOUBLE_EQ(d["brake_test"]["pos_limit"][j].GetDouble(), deg(0.1));
        EXPECT_DOUBLE_EQ(d["brake_test"]["pos_range"][j].GetDouble(), deg(5.0));
    }
    const auto& sg = d["robot6_singular_para"];
    EXPECT_DOUBLE_EQ(sg["shoulder_singular_para"][0].GetDouble(), 0.005);
    EXPECT_DOUBLE_EQ(sg["shoulder_singular_para"][1].GetDouble(), 0.05);
    // A new document starts with 10 and 15 degrees for elbow and wrist. A load without these keys
    // sets 1 and 5 degrees instead.
    for (const char* key : {"elbow_singular_para", "wrist_singular_para"}) {
        EXPECT_DOUBLE_EQ(sg[key][0].GetDouble(), deg(10.0)) << key;
        EXPECT_DOUBLE_EQ(sg[key][1].GetDouble(), deg(15.0)) << key;
    }
    const auto& ma = d["manual_auto_mode_config"];
    EXPECT_DOUBLE_EQ(ma["jog_speed_scale"][0].GetDouble(), 0.25);
    EXPECT_DOUBLE_EQ(ma["collision_th_scale"][1].GetDouble(), 0.6);
    EXPECT_TRUE(ma["fun_reg_run_resume_program_active"][1].GetBool());
    EXPECT_TRUE(d["T_button"].GetBool());
    EXPECT_TRUE(d["power_on_pos_verification_active"].GetBool());
    // The version comes from the running software, through GlobalValue, and not from a stored
    // setting.
    EXPECT_STREQ(d["version"].GetString(), GlobalValue::s_softwareVersion.c_str());
    // One per-joint teach scale per joint of the arm.
    EXPECT_EQ(d["hand_teach_param"]["joint_teach_scale_advanced"].Size(), 6u);
}

// Uses the full file because a new document cannot show the order inside lists that hold no
// elements yet.
TEST_F(ProjectSettingTest, NestedMembersAreWrittenInTheirOrder) {
    load(fullFile());
    const rapidjson::Document d = pstest::written(ps);
    const auto& zone = d["interference_zone_param"][0];
    struct Case {
        const char* what;
        // Refers into the document d, so d has to stay alive and unchanged while the table is in
        // use.
        const rapidjson::Value& obj;
        std::vector<std::string> order;
    };
    // For a list of objects, the first element is looked at. Each expected list is complete, so a
    // new nested member has to be entered here at its place.
    const Case cases[] = {
        {"config_name element", d["config_name"][0], {"type", "num", "name", "description"}},
        {"interface element", d["interface"][0], {"type", "baudrate", "name", "config_param"}},
        {"tool_board",
         d["tool_board"],
         {"io_mode_in", "io_mode_out", "io_mode_out2", "interface_mode", "setting_para", "recipe", "tool_button_s",
          "variable_prefix", "config_name", "led_brightness"}},
        {"tool config_name element", d["tool_board"]["config_name"][0], {"type", "num", "name", "description"}},
        {"encoder_interface", d["encoder_interface"], {"encoder_type", "encoder_para"}},
        {"profinet_setting", d["profinet_setting"], {"program_reaction"}},
        {"ethernet_setting", d["ethernet_setting"], {"program_reaction", "recipe", "endian"}},
        {"collision", d["collision"], {"level", "reset_mode", "collision_response"}},
        {"end_sensor", d["end_sensor"], {"active", "signal_source", "install_coord"}},
        {"base_sensor", d["base_sensor"], {"active", "signal_source", "install_coord"}},
        {"socket element", d["socket"][0], {"name", "ip", "port", "tcp", "recipe", "server"}},
        {"brake_test", d["brake_test"], {"test_cycle", "active", "pos_range", "pos_limit"}},
        {"sync_move", d["sync_move"], {"active", "mode", "ip", "calib"}},
        {"hand_teach_param",
         d["hand_teach_param"],
         {"active_space", "joint_teach_scale", "joint_teach_scale_advanced", "cartesian_teach_direction",
          "cartesian_teach_scale", "cartesian_teach_scale_advanced", "cartesian_teach_coord_type", "check_gravity"}},
        {"force_teach_param", d["force_teach_param"], {"teach_point", "load_mass", "load_mass_center", "load_inertia"}},
        {"zone",
         zone,
         {"name", "active", "type", "zone_para", "axis_para", "eaxis_para", "action", "active_option"}},
        {"zone_para", zone["zone_para"], {"zone_coe", "type", "config", "tolerance"}},
        {"zone config", zone["zone_para"]["config"], {"ref", "param"}},
        {"axis_para", zone["axis_para"], {"num", "pos_limit", "tolerance"}},
        {"eaxis_para", zone["eaxis_para"], {"name", "type", "pos_limit", "tolerance"}},
        {"action", zone["action"], {"hook_io_reg", "trig_io_reg"}},
        {"manual_auto_mode_config",
         d["manual_auto_mode_config"],
         {"jog_speed_scale", "global_speed_scale", "collision_th_scale", "program_pause_stop_protect",
          "fun_io_run_resume_program_active", "fun_reg_run_resume_program_active"}},
        {"robot6_singular_para",
         d["robot6_singular_para"],
         {"shoulder_singular_para", "elbow_singular_para", "wrist_singular_para"}},
    };
    for (const Case& c : cases) EXPECT_EQ(pstest::memberNames(c.obj), c.order) << c.what;
}

// Loads the full file, writes it and compares the result with the input as parsed JSON, then
// repeats the trip through a file on disk and compares the text.
TEST_F(ProjectSettingTest, FullFileRoundTripsMemberForMember) {
    load(fullFile());
    // What start-up does with the loaded teach records; the writer takes them
    // from their process-wide homes.
    GlobalValue::s_handteach_param = ps.getHandteachParam();
    // Without these two copies the write would put out the start values from SetUp, and the teach
    // members would differ from the file.
    GlobalValue::s_forceteach_param = ps.getForceteachParam();

    rapidjson::Document expected;
    expected.Parse(fullFile().c_str());
    ASSERT_FALSE(expected.HasParseError());
    // The version is ignored on load and replaced on write.
    expected["version"].SetString(GlobalValue::s_softwareVersion.c_str(), expected.GetAllocator());

    const std::string text = ps.toString();
    rapidjson::Document got;
    got.Parse(text.c_str());
    // RapidJSON compares objects without regard to member order, and a floating-point number
    // equals an integer of the same value. Order and number form therefore have tests of their
    // own; the text is printed to show the difference on failure.
    EXPECT_TRUE(got == expected) << text;

    // Through the file and into a second document: the same text again.
    ASSERT_EQ(ps.saveToFile(file("project/P/project_setting.json").c_str()), 0);
    // This document has no links, so it writes the sockets it has loaded. The teach records still
    // come from GlobalValue, where they were put above, so both texts can be equal.
    ProjectSetting again;
    again.readFromFile(file("project/P/project_setting.json").c_str());
    EXPECT_EQ(again.toString(), text);
}

TEST_F(ProjectSettingTest, ValuesAreWrittenInTheirJsonForms) {
    load(fullFile());
    rc::control::ProjectSetting::Zones zones;
    // Zones are read and set as one complete array: take all, change single members, hand all
    // back.
    ps.getInterferenceZoneParam(zones);
    zones[1].type = -1;
    zones[1].active_option = -2;
    ps.setInterferenceZoneParam(zones);
    const rapidjson::Document d = pstest::written(ps);
    EXPECT_TRUE(d["speed"].IsDouble());
    // The last value of the initial point is zero, yet it has to appear as 0.0. Written as 0 it
    // would be parsed as an integer and IsDouble() would be false.
    EXPECT_TRUE(d["init_point"][6].IsDouble());
    EXPECT_TRUE(d["brake_test"]["pos_range"][0].IsDouble());
    EXPECT_TRUE(d["end_sensor"]["signal_source"].IsInt());
    EXPECT_TRUE(d["tool_board"]["led_brightness"].IsUint());
    EXPECT_TRUE(d["jog_ref_coord"].IsUint());
    // -1 as its 32-bit two's-complement unsigned form.
    const auto& z = d["interference_zone_param"][1];
    // -1 becomes 2^32 - 1 = 4294967295 and -2 becomes 4294967294. GetUint64 keeps the comparison
    // free of any sign conversion.
    EXPECT_TRUE(z["type"].IsUint());
    EXPECT_EQ(z["type"].GetUint64(), 4294967295u);
    EXPECT_EQ(z["active_option"].GetUint64(), 4294967294u);
    EXPECT_EQ(d["interference_zone_param"][0]["action"]["trig_io_reg"][1].GetUint64(), 4294967295u);

    // And read back as the negative value.
    ProjectSetting back;
    fstest::parseInto(back, ps.toString().c_str());
    // Fills the same array again, so the checks below see what the second document has read and
    // not what was set above.
    back.getInterferenceZoneParam(zones);
    EXPECT_EQ(zones[1].type, -1);
    EXPECT_EQ(zones[1].active_option, -2);
    EXPECT_EQ(zones[0].type, -1);
    EXPECT_EQ(zones[0].signals[1].trigger, -1);
    // The two register arrays of the file are joined by index: hooks [1,2] and triggers
    // [3,4294967295] give the second signal hook 2 and trigger -1.
    EXPECT_EQ(zones[0].signals[1].hook, 2);
}

// Every setting a file without keys sets, in a document that held the full file.
TEST_F(ProjectSettingTest, MissingKeysTakeTheirDefaultsOrKeepTheirValues) {
    // The full file first, then an empty object: whatever differs from the full file afterwards
    // was set by the absence of its key, and whatever is equal was left alone.
    load(fullFile());
    load("{}");
    struct Case {
        const char* what;
        std::function<bool()> holds;
    };
    // The rows fall into two groups. Required settings are set back to a fixed value when their
    // key is missing; optional ones keep what the document held. A new setting belongs in one
    // group or the other. The jog speed stands between them: it drops its loaded 20 and takes the
    // kept speed of 55.5.
    const Case cases[] = {
        // Required: 0, false, empty.
        {"autologin false", [&] { return !ps.getAutologin(); }},
        {"default program empty", [&] { return ps.getDefalutProgram().empty() && ps.getCurrentProgram().empty(); }},
        {"init point cleared", [&] { return ps.getInitPoint().empty(); }},
        {"function tables cleared",
         [&] {
             // The lists become empty and do not keep their length with zeros. The register paths
             // are the exception and go back to 16 empty entries.
             return ps.getFunDigitalIOInput().empty() && ps.getFunIOInputProgram().empty() &&
                    ps.getFunDigitalIOOutput().empty() && ps.getFunRegisterInput().empty() &&
                    ps.getFunRegisterOutput().empty();
         }},
        {"16 register paths whatever the registers",
         [&] { return ps.getFunRegisterInputProgram() == std::vector<std::string>(16); }},
        {"I/O names cleared", [&] { return ps.getConfigNames().empty(); }},
        {"interfaces gone", [&] { return ps.getBaudrate(1) == -1 && ps.getBaudrate(2) == -1 && ps.getRecipe(1).empty(); }},
        {"tool modes 0", [&] { return ps.getToolDigitalOutputMode(0) == 0 && ps.getToolDigitalOutputMode(1) == 0; }},
        {"tool prefix mydata", [&] { return ps.getToolBoard().variable_prefix == "mydata"; }},
        {"tool LED 100", [&] { return ps.getToolBoard().led_brightness == 100u; }},
        {"tool S button 0", [&] { return ps.getToolBoard().tool_button_s == 0; }},
        {"tool names cleared", [&] { return ps.getToolBoard().config_name.empty(); }},
        {"tool recipe empty", [&] { return ps.getToolBoard().recipe.empty(); }},
        {"PROFINET reaction 0", [&] { return ps.getDisconnectedTrigger(0) == 0; }},
        {"EtherNet/IP defaults",
         [&] { return ps.getDisconnectedTrigger(1) == 0 && ps.getEIPRecipe().empty() && ps.getEIPEndian() == 0; }},
        {"manual/auto back to new",
         [&] {
             // The full file had other values in all of these, such as 0.5 for the first jog
             // scale, so 0.25 can only come from the defaults.
             const auto m = ps.getManualAutoModeConfig();
             return m.jog_speed_scale[0] == 0.25 && m.global_speed_scale[1] == 1.0 && m.collision_th_scale[1] == 0.6 &&
                    !m.program_pause_stop_protect[0] && m.fun_io_run_resume_program_active[0];
         }},
        {"singularity 1 and 5 degrees",
         [&] {
             // The elbow and wrist angles go to 1 and 5 degrees, not to the 10 and 15 of a new
             // document. The small tolerance allows for rounding in the conversion to radians; the
             // shoulder values are not converted and are compared exactly.
             const auto s = ps.getRobot6SingularParam();
             return s.shoulder_singular_para[0] == 0.005 && s.shoulder_singular_para[1] == 0.05 &&
                    std::fabs(s.elbow_singular_para[0] - deg(1)) < 1e-15 &&
                    std::fabs(s.elbow_singular_para[1] - deg(5)) < 1e-15 &&
                    std::fabs(s.wrist_singular_para[0] - deg(1)) < 1e-15 &&
                    std::fabs(s.wrist_singular_para[1] - deg(5)) < 1e-15;
         }},
        {"sync calibration zeroed", [&] { return ps.getSyncMoveCalib() == rc::control::PoseVector{}; }},
        // Optional: the loaded values stay.
        {"encoder kept", [&] { return ps.getEncoderPara() == 4096 && ps.getEncoderType() == 2; }},
        {"collision kept",
         [&] { return ps.getCollisionLevel() == 3 && ps.getCollisionResetMode() == 1 && ps.getCollisionResponse() == 2; }},
        {"sensors kept", [&] { return ps.getEndSensor().active && ps.getBaseSensor().signal_source == 2; }},
        {"speed kept, jog speed follows it", [&] { return ps.getSpeed() == 55.5 && ps.getJogSpeed() == 55.5; }},
        {"sockets kept", [&] { return ps.getSocketNodes().size() == 1; }},
        {"switches kept",
         [&] {
             // Both buttons and the position check are on in a new document, so reading them as
             // off shows the loaded values and not defaults.
             return !ps.getTButton() && !ps.getSButton() && ps.getElasticCompActive() &&
                    !ps.getPowerOnPosVerificationActive();
         }},
        {"brake test kept", [&] { return ps.getBrakeTestConfigParam().test_cycle == 7; }},
        {"analog modes kept", [&] { return ps.getAnalogInputMode(3) == 4 && ps.getAnalogOutputMode(0) == 4; }},
        {"plugins kept",
         [&] {
             std::vector<std::string> p;
             ps.getEnablePluginList(p);
             return p == std::vector<std::string>{"p1", "p2"};
         }},
        {"sync move kept",
         [&] {
             // Starts with values that differ from the expected ones, so a getter that wrote
             // nothing would fail the row.
             bool active = false;
             std::int32_t mode = 0;
             std::string ip;
             ps.getSyncMoveParams(active, mode, ip);
             return active && mode == 2 && ip == "127.0.0.2";
         }},
        {"hand teach kept", [&] { return ps.getHandteachParam().joint_teach_scale == 40; }},
        {"zones kept",
         [&] {
             ProjectSetting::Zones z;
             ps.getInterferenceZoneParam(z);
             return z[0].name == "cell";
         }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.holds()) << c.what;
}

// A speed is taken when it is above 0 and at most 100. A jog speed that is missing, negative or
// above 100 is replaced by the speed the load ends up with: speed 40 with jog speed 100.5 gives 40
// for both.
TEST_F(ProjectSettingTest, SpeedAndJogSpeedRules) {
    struct Case {
        const char* what;
        const char* json;
        double speed;
        double jog;
    };
    const Case cases[] = {
        {"zero speed", R"({"speed":0})", 70, 70},
        {"101 percent", R"({"speed":101})", 70, 70},
        {"100 percent taken", R"({"speed":100})", 100, 100},
        {"speed not a number", R"({"speed":"fast"})", 70, 70},
        {"small speed taken", R"({"speed":0.5,"jog_speed":100})", 0.5, 100},
        {"negative jog speed", R"({"speed":40,"jog_speed":-5})", 40, 40},
        {"jog speed above 100", R"({"speed":40,"jog_speed":100.5})", 40, 40},
        {"jog speed taken", R"({"speed":40,"jog_speed":12.5})", 40, 12.5},
    };
    for (const Case& c : cases) {
        // A new document per row, so that 70 is the start value and not something an earlier row
        // left behind.
        ProjectSetting fresh;
        fstest::parseInto(fresh, c.json);
        EXPECT_EQ(fresh.getSpeed(), c.speed) << c.what;
        EXPECT_EQ(fresh.getJogSpeed(), c.jog) << c.what;
    }
    // Absent speed keeps the speed loaded before.
    load(R"({"speed":30})");
    load(R"({})");
    // The empty second load keeps 30 and does not fall back to 70; the jog speed follows the kept
    // speed.
    EXPECT_EQ(ps.getSpeed(), 30);
    EXPECT_EQ(ps.getJogSpeed(), 30);
}

TEST_F(ProjectSettingTest, InterfacesAccumulateParametersAndFeedTheIOBoard) {
    load(R"({"interface":[{"type":2,"baudrate":250000,"name":"a.json","config_param":[1]},)"
         R"({"type":2,"baudrate":500000,"name":"b.json","config_param":[3]},)"
         R"({"type":5,"baudrate":19200,"name":"c.json"}],)"
         R"("encoder_interface":{"encoder_para":74565},"analog_input_mode":[2,3,4,5],"analog_output_mode":[6]})");
    // Two entries of type 2 become one interface. The later one replaces the rate and the name,
    // while its parameters are appended: [1] and [3] give [1,3]. The data mode is the first
    // parameter and so still comes from the first entry.
    EXPECT_EQ(ps.getBaudrate(2), 500000);
    EXPECT_EQ(ps.getRecipe(2), "b.json");
    EXPECT_EQ(ps.getInterfaceDataMode(2), 1);
    // This type had no config_param key. It is filled with zeros, so its mode is 0 and not the -1
    // of an empty list.
    EXPECT_EQ(ps.getInterfaceDataMode(5), 0);

    const rapidjson::Document d = pstest::written(ps);
    // Three entries went in and two come out, the merged type 2 first and type 5 after it, as they
    // first appeared in the file.
    ASSERT_EQ(d["interface"].Size(), 2u);
    EXPECT_EQ(d["interface"][0]["type"].GetInt(), 2);
    const auto& p2 = d["interface"][0]["config_param"];
    ASSERT_EQ(p2.Size(), 2u);
    EXPECT_EQ(p2[0].GetInt(), 1);
    EXPECT_EQ(p2[1].GetInt(), 3);
    // An entry without parameters gets five zeros, and keeps them on write.
    const auto& p5 = d["interface"][1]["config_param"];
    ASSERT_EQ(p5.Size(), 5u);
    for (const auto& v : p5.GetArray()) EXPECT_EQ(v.GetInt(), 0);

    // One load hands over one record. The second load below adds another, which is why the count
    // there is 2.
    ASSERT_EQ(handoffs->ioBoards.size(), 1u);
    // A reference into the recorder's list. The second load appends to that list and may move its
    // elements, so io must not be used after that load.
    const rc::control::IOBoardSettings& io = handoffs->ioBoards[0];
    EXPECT_EQ(io.rs485_baud_rate, 9600);  // no interface of type 1
    EXPECT_EQ(io.can_baud_rate, 500000);
    EXPECT_EQ(io.mot_enc_per_rotata, 0x2345);  // 74565 = 0x12345, its low 16 bits
    EXPECT_EQ(io.analog_input_channel1_mode, 2);
    EXPECT_EQ(io.analog_input_channel2_mode, 3);
    EXPECT_EQ(io.analog_output_channel1_mode, 6);
    EXPECT_EQ(io.analog_output_channel2_mode, 0);  // the array has no second entry
    // Taken from the first parameter of the merged type 2, the same value getInterfaceDataMode(2)
    // gives.
    EXPECT_EQ(io.can_data_mode, 1);

    // Without interfaces, encoder and analog keys: the board's defaults.
    load("{}");
    ASSERT_EQ(handoffs->ioBoards.size(), 2u);
    const rc::control::IOBoardSettings& none = handoffs->ioBoards[1];
    // Both rates fall back to 9600 when no interface of their type is in the file, although the
    // first load had set the second one to 500000.
    EXPECT_EQ(none.rs485_baud_rate, 9600);
    EXPECT_EQ(none.can_baud_rate, 9600);
    // The board's record is built from the keys of the file. The document itself keeps its encoder
    // and analog values when the keys are missing, but the record gets zeros.
    EXPECT_EQ(none.mot_enc_per_rotata, 0);
    EXPECT_EQ(none.analog_input_channel1_mode, 0);
    EXPECT_EQ(none.can_data_mode, 0);
}

TEST_F(ProjectSettingTest, ToolBoardDefaultsAndMirrorOnLoad) {
    load(R"({"tool_board":{"io_mode_in":1,"io_mode_out":4,"interface_mode":1,"setting_para":3,"recipe":"t.json",)"
         R"("config_name":[{"type":1,"num":0,"name":"in"}]}})");
    // The load hands over the tool board once, complete with the defaults, so a receiver does not
    // have to fill in missing members.
    ASSERT_EQ(handoffs->toolBoards.size(), 1u);
    const rc::control::ToolBoardSetting& t = handoffs->toolBoards[0];
    EXPECT_EQ(t.io_mode_in, 1);
    EXPECT_EQ(t.io_mode_out, 4);
    EXPECT_EQ(t.io_mode_out2, 4);  // output 2 takes the mode of output 1
    EXPECT_EQ(t.interface_mode, 1);
    EXPECT_EQ(t.setting_para, 3);
    EXPECT_EQ(t.recipe, "t.json");
    EXPECT_EQ(t.tool_button_s, 0);
    EXPECT_EQ(t.led_brightness, 100u);
    EXPECT_EQ(t.variable_prefix, "mydata");
    ASSERT_EQ(t.config_name.size(), 1u);
    EXPECT_EQ(t.config_name[0].description, "");  // a missing description reads empty
    // Asks the document too, so that the default taken from output 1 is known to be stored and not
    // just mirrored.
    EXPECT_EQ(ps.getToolDigitalOutputMode(1), 4);
}

TEST_F(ProjectSettingTest, FunctionPathsAndIONames) {
    load(R"({"io_config_input":[1,2,3,4,5,6,7,8],"register_input":[1],)"
         R"("config_name":[{"type":0,"num":1,"name":"a","description":"x"},{"type":0,"num":1,"name":"b"}]})");
    // With no path key in the file, the input paths get one empty entry for each of the eight
    // codes. The register paths have 16 entries even though one register is listed.
    EXPECT_EQ(ps.getFunIOInputProgram(), std::vector<std::string>(8));
    EXPECT_EQ(ps.getFunRegisterInputProgram(), std::vector<std::string>(16));
    const auto names = ps.getConfigNames();
    // The size is asserted before the entries are indexed. Loading does not merge entries with
    // equal type and number, unlike the interfaces, which are merged by type.
    ASSERT_EQ(names.size(), 2u);  // duplicates stay, in file order
    EXPECT_EQ(names[0].name, "a");
    EXPECT_EQ(names[1].name, "b");
    EXPECT_EQ(names[1].description, "");
}

TEST_F(ProjectSettingTest, LoadFeedsTheProcessWideValues) {
    rc::control::RobotModel model;
    // A value different from the 45 in the text, so the check below can tell a load that reached
    // the model from one that did not.
    model.sensor_reset_time = 99;
    GlobalValue::s_robot_model = &model;
    load(R"({"io_config_output":[11,12,13,14,15,16,17,18,19,20],"jog_ref_coord":3,"sensor_reset_time":45})");
    // The document takes all ten codes, but the process-wide mirror has eight places, so 19 and 20
    // do not appear here.
    const std::array<int, 8> mirror = {11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(GlobalValue::s_io_out_config, mirror);
    EXPECT_EQ(GlobalValue::s_jog_coordinate.load(), 3);
    // The jog frame reaches two places: the jog coordinate itself and the frame of the hand
    // teaching record.
    EXPECT_EQ(GlobalValue::s_handteach_param.cartesian_teach_coord_type, 3);
    EXPECT_EQ(model.sensor_reset_time, 45);
    // Writing takes them from there.
    GlobalValue::s_jog_coordinate = 1;
    // The loaded text said 45 and 3. Finding 5 and 1 in the written document shows that the writer
    // asks the model and GlobalValue, so a change made there needs no call to the document.
    model.sensor_reset_time = 5;
    rapidjson::Document d = pstest::written(ps);
    EXPECT_EQ(d["jog_ref_coord"].GetUint(), 1u);
    EXPECT_EQ(d["sensor_reset_time"].GetInt(), 5);

    // Absent: the reset time becomes 0, the jog frame stays.
    load("{}");
    // The two keys are treated differently when missing: the reset time is overwritten with 0 in
    // the model, while the frame keeps the 1 set above.
    EXPECT_EQ(model.sensor_reset_time, 0);
    EXPECT_EQ(GlobalValue::s_jog_coordinate.load(), 1);
    // The model is a local variable. The pointer has to be cleared before it goes out of scope,
    // and TearDown runs after that.
    GlobalValue::s_robot_model = nullptr;
}

TEST_F(ProjectSettingTest, TeachRecordsSensorsAndSingularity) {
    load(R"({"hand_teach_param":{"active_space":1,"joint_teach_scale":20,"joint_teach_scale_advanced":30,)"
         R"("cartesian_teach_direction":[true],"cartesian_teach_scale":60,"cartesian_teach_coord_type":1,)"
         R"("check_gravity":true},)"
         R"("force_teach_param":{"teach_point":[1,2,3,4,5,6],"load_mass":1.5,"load_mass_center":[0.1,0.2,0.3],)"
         R"("load_inertia":[11,12,13,22,23,33]},)"
         R"("end_sensor":{"active":true,"signal_source":1,"install_coord":[0.1,0,0,0,0,0]},)"
         R"("robot6_singular_para":{"shoulder_singular_para":[0.02,0.2]}})");
    const rc::control::HandTeachParam h = ps.getHandteachParam();
    // One number sets the joints of the arm; the slots beyond keep theirs.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(h.joint_teach_scale_advanced[static_cast<std::size_t>(j)], 30) << j;
    for (int j = 6; j < 10; ++j) EXPECT_EQ(h.joint_teach_scale_advanced[static_cast<std::size_t>(j)], 50) << j;
    // Absent per-direction scales take the Cartesian scale.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(h.cartesian_teach_scale_advanced[static_cast<std::size_t>(k)], 60) << k;
    // The file gives a single direction. It sets the first slot; the next one reads false.
    EXPECT_TRUE(h.cartesian_teach_direction[0]);
    EXPECT_FALSE(h.cartesian_teach_direction[1]);
    EXPECT_TRUE(h.check_gravity);

    const rc::control::ForceTeachParam f = ps.getForceteachParam();
    // The six stored numbers are the upper triangle, row by row: 11, 12, 13, then 22, 23, then 33.
    // The load mirrors them below the diagonal, so the element in row 2, column 0 is 13 again.
    const double rows[3][3] = {{11, 12, 13}, {12, 22, 23}, {13, 23, 33}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f.load_inertia[r][c], rows[r][c]) << r << "," << c;
    EXPECT_EQ(f.teach_point[5], 6.0);
    EXPECT_EQ(f.load_mass_center[2], 0.3);

    // Single precision: 0.1 becomes 0.100000001490116...
    const double single = ps.getEndSensor().install_coord[0];
    // The value passes through a float and is widened again, so it equals 0.1f exactly and is no
    // longer the double 0.1. Code that compares a pose with what it had stored has to expect this.
    EXPECT_EQ(single, static_cast<double>(0.1f));
    EXPECT_NEAR(single, 0.100000001490116, 1e-15);
    EXPECT_NE(single, 0.1);

    // A member absent inside the object takes 1 and 5 degrees.
    const auto s = ps.getRobot6SingularParam();
    // The shoulder pair is in the file and is taken as given. The other two are missing inside an
    // object that is present, and get the same values as when the whole object is missing.
    EXPECT_EQ(s.shoulder_singular_para[0], 0.02);
    EXPECT_DOUBLE_EQ(s.elbow_singular_para[0], deg(1));
    EXPECT_DOUBLE_EQ(s.wrist_singular_para[1], deg(5));
}

// Each load names one button, so the first one can only be off afterwards because the second load
// left it alone. The version in the first text has no effect on the one written.
TEST_F(ProjectSettingTest, SecondLoadKeepsOptionalValuesOfTheFirst) {
    load(R"({"T_button":false,"version":"V0.0"})");
    load(R"({"S_button":false})");
    EXPECT_FALSE(ps.getTButton());
    EXPECT_FALSE(ps.getSButton());
    const rapidjson::Document d = pstest::written(ps);
    EXPECT_STREQ(d["version"].GetString(), GlobalValue::s_softwareVersion.c_str());
}

TEST_F(ProjectSettingTest, WrittenSocketsAreTheOpenOnes) {
    load(R"({"socket":[{"name":"old","ip":"127.0.0.1","port":1,"tcp":true,"recipe":"r"}]})");
    EXPECT_FALSE(ps.getSocketNodes()[0].server);  // "server" absent reads false

    // Without socket managements the loaded list is written as it is.
    ProjectSetting alone;
    // With no links there is nobody to ask for open sockets, and the loaded entry goes out
    // unchanged.
    fstest::parseInto(alone, R"({"socket":[{"name":"old","ip":"127.0.0.1","port":1,"tcp":true,"recipe":"r"}]})");
    EXPECT_EQ(pstest::written(alone)["socket"].Size(), 1u);

    handoffs->sockets = {{"cli", "127.0.0.5", 7000, false, false, "/home/x/project/P/recipe/udp.json"},
                         {"srv", "0.0.0.0", 7001, false, true, "plain.json"}};
    // This write has effects beyond its text: it replaces the document's socket list with the open
    // sockets, as the last checks show.
    const rapidjson::Document d = pstest::written(ps);
    ASSERT_EQ(d["socket"].Size(), 2u);
    const auto& c = d["socket"][0];
    EXPECT_STREQ(c["name"].GetString(), "cli");
    EXPECT_STREQ(c["ip"].GetString(), "127.0.0.5");
    EXPECT_FALSE(c["tcp"].GetBool());
    EXPECT_FALSE(c["server"].GetBool());
    // The folders in front of recipe/ are cut off, which leaves a name relative to the project. A
    // bare name such as "plain.json" has nothing to cut and stays.
    EXPECT_STREQ(c["recipe"].GetString(), "recipe/udp.json");
    const auto& s = d["socket"][1];
    // A server is written without an address, though the open socket reports 0.0.0.0. It is also
    // written with tcp true, although the recorder's entry has false in that place.
    EXPECT_STREQ(s["ip"].GetString(), "");
    EXPECT_TRUE(s["tcp"].GetBool());
    EXPECT_TRUE(s["server"].GetBool());
    EXPECT_EQ(s["port"].GetInt(), 7001);
    EXPECT_STREQ(s["recipe"].GetString(), "plain.json");
    // The old socket is gone from the document too.
    ASSERT_EQ(ps.getSocketNodes().size(), 2u);
    // "old" was loaded at the start of the test and was never among the open sockets, so the write
    // has dropped it.
    EXPECT_EQ(ps.getSocketNodes()[0].name, "cli");
}

// Values of the wrong JSON kind read as missing: no crash, nothing outside
// the settings written, the documented default or the value held before.
TEST_F(ProjectSettingTest, WrongKindsReadAsMissing) {
    struct Case {
        const char* what;
        const char* json;
        // Gets the document as const, so a check can read it but not change it.
        std::function<bool(const ProjectSetting&)> holds;
    };
    // What happens to a wrong entry inside a list depends on the list. Numbers keep their place
    // and become 0: [1,"x",null] gives 1, 0, 0, and a code of 2.5 also reads as 0. Elements of the
    // plugin and socket lists are left out: ["a",1,"b"] gives two names.
    const Case cases[] = {
        {"autologin as string", R"({"autologin":"true"})", [](const ProjectSetting& p) { return !p.getAutologin(); }},
        {"autologin as 1", R"({"autologin":1})", [](const ProjectSetting& p) { return !p.getAutologin(); }},
        {"program as number", R"({"default_program":5})",
         [](const ProjectSetting& p) { return p.getDefalutProgram().empty(); }},
        {"init point as object", R"({"init_point":{"a":1}})", [](const ProjectSetting& p) { return p.getInitPoint().empty(); }},
        {"init point entries of other kinds", R"({"init_point":[1,"x",null]})",
         [](const ProjectSetting& p) { return p.getInitPoint() == std::vector<double>{1.0, 0.0, 0.0}; }},
        {"function codes as strings", R"({"io_config_input":["1",2.5,3]})",
         [](const ProjectSetting& p) { return p.getFunDigitalIOInput() == std::vector<std::int32_t>{0, 0, 3}; }},
        {"interface as object", R"({"interface":{"type":1}})", [](const ProjectSetting& p) { return p.getBaudrate(1) == -1; }},
        {"interface element not an object", R"({"interface":[5,{"type":1,"baudrate":"fast","name":3}]})",
         [](const ProjectSetting& p) { return p.getBaudrate(1) == 0 && p.getRecipe(1).empty() && p.getBaudrate(0) == -1; }},
        {"config_param as number", R"({"interface":[{"type":2,"baudrate":1,"name":"n","config_param":7}]})",
         [](const ProjectSetting& p) { return p.getInterfaceDataMode(2) == 0; }},
        {"tool board as array", R"({"tool_board":[1,2]})",
         [](const ProjectSetting& p) { return p.getToolBoard().led_brightness == 100u && p.getToolBoard().io_mode_out == 0; }},
        {"LED brightness as string", R"({"tool_board":{"led_brightness":"max"}})",
         [](const ProjectSetting& p) { return p.getToolBoard().led_brightness == 100u; }},
        {"speed as bool", R"({"speed":true})", [](const ProjectSetting& p) { return p.getSpeed() == 70.0; }},
        {"socket element of another kind", R"({"socket":["x",{"name":"s","port":"80"}]})",
         [](const ProjectSetting& p) { return p.getSocketNodes().size() == 1 && p.getSocketNodes()[0].port == 0; }},
        {"brake test lists short", R"({"brake_test":{"test_cycle":3,"active":[false,false],"pos_limit":[0.5]}})",
         [](const ProjectSetting& p) {
             // A list that is too short is filled up differently by kind: active stays true from
             // the third joint on, while pos_limit becomes 0 after its single value. pos_range is
             // missing altogether and becomes 0, not the 5 degrees of a new document.
             const auto b = p.getBrakeTestConfigParam();
             return !b.active[0] && !b.active[1] && b.active[2] && b.pos_limit[0] == 0.5 && b.pos_limit[1] == 0.0 &&
                    b.pos_range[0] == 0.0;
         }},
        {"brake test with 12 joints", R"({"brake_test":{"test_cycle":3,"active":[false,false,false,false,false,false,false,false,false,false,false,false]}})",
         [](const ProjectSetting& p) { return !p.getBrakeTestConfigParam().active[9]; }},
        {"analog modes longer than the table", R"({"analog_input_mode":[1,2,3,4,5,6]})",
         [](const ProjectSetting& p) { return p.getAnalogInputMode(3) == 4 && p.getAnalogInputMode(4) == -1; }},
        {"plugin names of other kinds", R"({"enable_plugin_list":["a",1,"b"]})",
         [](const ProjectSetting& p) {
             // The number between the two names leaves no empty entry behind.
             std::vector<std::string> l;
             p.getEnablePluginList(l);
             return l == std::vector<std::string>{"a", "b"};
         }},
        {"more than six zones", R"({"interference_zone_param":[{},{},{},{},{},{},{"name":"seventh"}]})",
         [](const ProjectSetting& p) {
             // The six empty objects overwrite zones 1 to 6 with empty values, so even the frame
             // "world" is gone. The seventh element has no place and its name turns up nowhere.
             ProjectSetting::Zones z;
             p.getInterferenceZoneParam(z);
             return z[0].name.empty() && z[5].name.empty() && z[0].ref_frame.empty();
         }},
        {"zone of another kind", R"({"interference_zone_param":[3]})",
         [](const ProjectSetting& p) {
             // The element 3 is no object, but it still counts for its position and clears the
             // first zone. The second has no element in the file and keeps its name from the new
             // document.
             ProjectSetting::Zones z;
             p.getInterferenceZoneParam(z);
             return z[0].name.empty() && z[1].name == "zone_2";
         }},
        {"teach scales as strings", R"({"hand_teach_param":{"joint_teach_scale":10,"joint_teach_scale_advanced":"x"}})",
         [](const ProjectSetting& p) { return p.getHandteachParam().joint_teach_scale_advanced[0] == 10; }},
        {"hand teach as array", R"({"hand_teach_param":[1]})",
         [](const ProjectSetting& p) { return p.getHandteachParam().joint_teach_scale == 50; }},
        {"jog frame as string", R"({"jog_ref_coord":"base"})",
         [](const ProjectSetting&) { return GlobalValue::s_jog_coordinate.load() == 0; }},
        {"encoder parameter beyond 32 bits", R"({"encoder_interface":{"encoder_para":1e300}})",
         [](const ProjectSetting& p) { return p.getEncoderPara() == 0; }},
    };
    for (const Case& c : cases) {
        // The documents are new for every row, but the jog coordinate is shared by the process. No
        // row has a valid frame, so the 0 from SetUp has to last through all of them.
        ProjectSetting fresh;
        fstest::parseInto(fresh, c.json);
        EXPECT_TRUE(c.holds(fresh)) << c.what;
    }
}

// A file that does not parse, or whose root is not an object, fails the
// load with its error and leaves the document and the file as they were.
TEST_F(ProjectSettingTest, BrokenFilesFailTheLoadAndLoseNothing) {
    // Starts from a document in which every setting is filled, so a load that fails halfway would
    // show up in the text compared below.
    load(fullFile());
    const std::string before = ps.toString();
    const std::string path = file("project/P/project_setting.json");
    struct Case {
        const char* what;
        const char* text;
        std::uint32_t code;
    };
    // Two stages with different codes: text that is not valid JSON fails in the parser, whereas
    // valid JSON with an array, a string or a number as root is refused afterwards by the
    // settings.
    const Case cases[] = {
        {"cut text", R"({"autologin":false,"speed":)", kParseFileCode},
        {"trailing garbage", R"({"autologin":false} x)", kParseFileCode},
        {"not JSON", "speed = 10", kParseFileCode},
        {"root array", R"([{"autologin":false}])", kLoadSettingCode},
        {"root string", R"("autologin")", kLoadSettingCode},
        {"root number", "70", kLoadSettingCode},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeText(path, c.text));
        EXPECT_THROW(ps.readFromFile(path.c_str()), RCRunException) << c.what;
        const auto errors = fstest::drainErrors();
        ASSERT_FALSE(errors.empty()) << c.what;
        // The load's own error is the last one recorded; the check leaves open whether others came
        // before it.
        EXPECT_EQ(errors.back().code, c.code) << c.what;
        // Several of the texts turn autologin off, while the full file has it on. An unchanged
        // text shows that nothing of the broken file was applied.
        EXPECT_EQ(ps.toString(), before) << c.what;
        // A failed load does not repair, replace or empty the file, so its content is still there
        // for the user.
        EXPECT_EQ(readText(path), c.text) << c.what;
    }
    // The load error carries its title and an empty detail.
    ASSERT_TRUE(writeText(path, "[]"));
    EXPECT_THROW(ps.readFromFile(path.c_str()), RCRunException);
    const auto errors = fstest::drainErrors();
    // For a wrong root there is exactly one record, with no second one from the parser.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].message, "Load project setting error");
    EXPECT_STREQ(errors[0].detail, "");
}

// The sensors' installation poses are kept in single precision. A value
// beyond its range would read as infinity, which no later save could write:
// such a file fails the load like a broken one and loses nothing, and the
// document still saves. The largest single value itself loads.
TEST_F(ProjectSettingTest, SensorPosesBeyondSinglePrecisionFailTheLoad) {
    load(fullFile());
    const std::string before = ps.toString();
    const std::string path = file("project/P/project_setting.json");
    // About 3.4028e38, widened to double without loss because every float is also a double.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    struct Case {
        const char* what;
        std::string text;
    };
    // In the first row the end sensor's 1e38 still fits and the base sensor's 1e39 does not.
    // Nothing may change, so both sensors have to be examined before either is stored. The second
    // row tests the negative side just past the limit.
    const Case cases[] = {
        {"end sensor x", R"({"end_sensor":{"active":true,"signal_source":1,"install_coord":[1e38,0,0,0,0,0]},)"
                         R"("base_sensor":{"active":true,"signal_source":1,"install_coord":[1e39,0,0,0,0,0]}})"},
        {"end sensor rz negative", R"({"end_sensor":{"install_coord":[0,0,0,0,0,-3.5e38]}})"},
        {"base sensor z", R"({"base_sensor":{"install_coord":[0,0,1e300,0,0,0]}})"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeText(path, c.text));
        EXPECT_THROW(ps.readFromFile(path.c_str()), RCRunException) << c.what;
        const auto errors = fstest::drainErrors();
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0].code, kLoadSettingCode) << c.what;
        EXPECT_STREQ(errors[0].message, "Load project setting error") << c.what;
        // Also covers the members that were acceptable, such as the active flags of the first row:
        // they are not applied either.
        EXPECT_EQ(ps.toString(), before) << c.what;
        EXPECT_EQ(readText(path), c.text) << c.what;
    }
    // Saves over the last refused file. A value stored as infinity would make this fail, since
    // JSON has no form for it.
    ASSERT_EQ(ps.saveToFile(path.c_str()), 0);
    ProjectSetting saved;
    saved.readFromFile(path.c_str());
    EXPECT_EQ(saved.toString(), before);

    ProjectSetting edge;
    // std::to_string prints a double in fixed notation with all its integer digits, so the number
    // reads back exactly. The temporary string behind c_str() lives until the call has returned.
    fstest::parseInto(edge, (R"({"end_sensor":{"install_coord":[)" + std::to_string(largest) + ",0,0,0,0," +
                             std::to_string(-largest) + "]}}").c_str());
    // Compared exactly and with both signs: the limit itself belongs to the accepted range.
    EXPECT_EQ(edge.getEndSensor().install_coord[0], largest);
    EXPECT_EQ(edge.getEndSensor().install_coord[5], -largest);
    const std::string edgePath = file("project/P/edge.json");
    // Writes the extreme value and reads it into another document, since a rounding upwards in the
    // text would push it past the range on the next load.
    ASSERT_EQ(edge.saveToFile(edgePath.c_str()), 0);
    ProjectSetting reread;
    reread.readFromFile(edgePath.c_str());
    EXPECT_EQ(reread.getEndSensor().install_coord[0], largest);
    // None of the accepted loads and saves above has left an error record.
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// Ties the template file to the defaults in the code: when a default of a new document changes,
// the template has to change with it, and the other way round. Comparing the texts covers the
// order and the number forms as well as the values.
TEST_F(ProjectSettingTest, DefaultHomeTemplateLoadsAsANewDocument) {
    ProjectSetting tpl;
    // The path is joined by the compiler from two neighbouring literals, so BRIX_SOURCE_DIR has to
    // be defined as a quoted string.
    tpl.readFromFile(BRIX_SOURCE_DIR "/rc/home-template/project/project_1/project_setting.json");
    ProjectSetting fresh;
    EXPECT_EQ(tpl.toString(), fresh.toString());
}

}}  // namespace BRIX_UNITY_ID, namespace
