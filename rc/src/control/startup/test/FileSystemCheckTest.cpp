/*
 * Runs the start-up file checks against a temporary home folder and compares the files they leave,
 * and the two process-wide settings they derive, with fixed expectations. The fixture points the
 * FileSystem singleton at that folder and resets the globals before each test. Some tests go
 * through the checks as a start does: the controller type first, because it selects the util
 * folder that check() then fills, and the per-project and per-model checks last. Others parse the
 * default texts and compare key order, number form and values. The rest plant or produce leftovers
 * of interrupted saves and expect check() to clear them while keeping the real documents.
 */
#include "control/startup/FileSystemCheck.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <rapidjson/document.h>

#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/base/GlobalValue.h"

namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using rc::control::FileSystemCheck;
using rc::control::GlobalValue;

// True for an entry of either kind, so a folder passes as well as a file; tests that care about
// the kind use isDir.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// A failed stat, such as for a missing path, gives false before st is looked at.
bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The globals and the FileSystem singleton outlive a test because they belong to the process,
// while home and fsc are new for each test. That is why the state is set again in SetUp and the
// globals are put back in TearDown.
class FileSystemCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Members are constructed before SetUp runs, so fsc already exists when the parent path
        // changes. This must come before any check, or the singleton would still point at the
        // folder of the previous test.
        rc::control::FileSystem::getInstance()->setParentPath(home.path());
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_util_file = "util";
    }
    void TearDown() override {
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_util_file = "util";
    }
    // Expects a path relative to home without a leading slash, as in "util/system.json".
    std::string at(const std::string& rel) const { return home.path() + "/" + rel; }
    // mkdir makes one level only, so list a parent before its children, as in "project",
    // "project/p1". A folder that already exists also fails. The ASSERT leaves just this helper;
    // the calling test carries on with the failure recorded.
    void mkdirs(std::initializer_list<const char*> rels) {
        for (const char* rel : rels) ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel;
    }

    TempDir home{"fscheck"};
    FileSystemCheck fsc;
};

// Runs two complete starts on the same tree. The first has the parent folders but neither a
// project template nor a model folder; the second has both, plus two damaged files that must
// survive.
TEST_F(FileSystemCheckTest, OneStartCreatesEveryMissingEntryAndASecondChangesNothing) {
    mkdirs({"util", "logs", "project", "project/p1"});
    ASSERT_TRUE(writeText(at("util/system.json"), "{}"));

    // Has to precede check(), which builds its util paths from the folder chosen here.
    fsc.checkControllerType();
    EXPECT_EQ(fsc.check(), 0);
    fsc.checkSafety2File("p1");
    fsc.checkAdaptiveFrictionParamFile("T-S");

    // The file was missing, so checkControllerType wrote the default text itself.
    EXPECT_EQ(readText(at("pre_init.json")), "{\"controller_type\":1}");
    for (const char* file : {"util/cloudMqtt.json", "util/cloudVarList.json", "util/sensor_config.json"})
        EXPECT_FALSE(readText(at(file)).empty()) << file;
    // Both templates are expected for each model, so a new model needs its name here as well as a
    // pair of files from the checker.
    for (const char* model : {"tnv3", "tnv5", "tnv10", "tnv14", "tnv20"}) {
        const std::string folder = std::string("safety_template/") + model;
        EXPECT_TRUE(isDir(at(folder)));
        EXPECT_FALSE(readText(at(folder + "/safety.json")).empty()) << model;
        EXPECT_FALSE(readText(at(folder + "/safety_2.json")).empty()) << model;
    }
    // The two folders under logs can be made because logs was created at the top of the test;
    // check() does not make logs itself.
    for (const char* folder : {"plugins_custom", ".temp", "topology", "logs/diagnosis", "logs/ecmaster"})
        EXPECT_TRUE(isDir(at(folder))) << folder;
    EXPECT_TRUE(exists(at("logs/brake_test.log")));
    // The log starts with no content, so its existence is checked separately above.
    EXPECT_EQ(readText(at("logs/brake_test.log")), "");
    EXPECT_EQ(readText(at("project/p1/event_action.json")), "{\"events\":[]}");
    EXPECT_FALSE(exists(at("project/p1/safety_2.json")));  // no template to copy
    EXPECT_FALSE(exists(at("util/T-S")));                   // no config folder for the model

    // the broker account holds a password: owner only
    struct stat st {};
    ASSERT_EQ(::stat(at("util/cloudMqtt.json").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // a second start: whatever exists stays as it is, even when broken
    ASSERT_TRUE(writeText(at("util/sensor_config.json"), "{trunc"));
    // An empty file counts as present too: neither size nor content is looked at before deciding
    // to leave it.
    ASSERT_TRUE(writeText(at("safety_template/tnv5/safety.json"), ""));
    // With a template in place, the second checkSafety2File has something to copy, and the
    // project's file must get the same text.
    ASSERT_TRUE(writeText(at("project/template/safety_2.json"), "{\"checksum\":1}"));
    // The friction file is written only into an existing config folder, which is why the first
    // start left util/T-S absent and this one yields "{}".
    mkdirs({"util/T-S", "util/T-S/config"});
    fsc.checkControllerType();
    fsc.check();
    fsc.checkSafety2File("p1");
    fsc.checkAdaptiveFrictionParamFile("T-S");
    EXPECT_EQ(readText(at("util/sensor_config.json")), "{trunc");
    EXPECT_EQ(readText(at("safety_template/tnv5/safety.json")), "");
    EXPECT_EQ(readText(at("project/p1/safety_2.json")), "{\"checksum\":1}");
    EXPECT_EQ(readText(at("util/T-S/config/AdaptiveFrictionParam.json")), "{}");
    // The stored type 1 maps to generation 0, the same value that the first start set when the
    // file was missing.
    EXPECT_EQ(GlobalValue::s_controller_type.load(), 0);
}

// A failed entry neither stops check() nor shows in its result: it returns 0 although nothing
// under util or logs could be made. The failure is visible only when checkAndCreate is called for
// a single entry.
TEST_F(FileSystemCheckTest, MissingParentsFailOneByOneAndTheRestGoesOn) {
    // no util/ and no logs/: their entries fail, the others are made
    EXPECT_EQ(fsc.check(), 0);
    EXPECT_FALSE(exists(at("util")));
    EXPECT_FALSE(exists(at("logs")));
    EXPECT_TRUE(exists(at("safety_template/tnv20/safety_2.json")));
    EXPECT_TRUE(isDir(at("topology")));
    // The second argument selects a file (true) or a folder (false). Both calls fail because the
    // parent is missing, as checkAndCreate does not create parents.
    EXPECT_NE(fsc.checkAndCreate(at("util/cloudVarList.json"), true, {}), 0);
    EXPECT_NE(fsc.checkAndCreate(at("logs/ecmaster"), false, {}), 0);
}

// Only existence is tested, so a result of 0 does not promise that the path is of the requested
// kind. A caller that needs a file may still find a folder there, and the other way round.
TEST_F(FileSystemCheckTest, AnEntryOfTheOtherKindCountsAsPresent) {
    mkdirs({"afolder"});
    ASSERT_TRUE(writeText(at("afile"), "x"));
    EXPECT_EQ(fsc.checkAndCreate(at("afolder"), true, [] { return std::string("new"); }), 0);
    EXPECT_EQ(fsc.checkAndCreate(at("afile"), false, {}), 0);
    EXPECT_TRUE(isDir(at("afolder")));
    EXPECT_EQ(readText(at("afile")), "x");
    // For a missing path the callback supplies the text of the new file; above, with the path
    // taken, its text "new" was not written.
    EXPECT_EQ(fsc.checkAndCreate(at("made"), true, [] { return std::string("new"); }), 0);
    EXPECT_EQ(readText(at("made")), "new");
}

// Types 1 to 3 map to generation type minus one, and the folder suffix is the type, not the
// generation: 3 gives generation 2 and "util_3", while 1 gives plain "util". Values outside that
// range are not clamped, so 4 gives 0 rather than 2. A missing member and unparsable text also end
// at generation 0.
TEST_F(FileSystemCheckTest, ControllerTypeSelectsTheGenerationAndUtilFolder) {
    struct Row {
        const char* file;
        int generation;
        const char* util;
    };
    const Row rows[] = {
        {"{\"controller_type\":1}", 0, "util"},   {"{\"controller_type\":2}", 1, "util_2"},
        {"{\"controller_type\":3}", 2, "util_3"}, {"{\"controller_type\":0}", 0, "util"},
        {"{\"controller_type\":4}", 0, "util"},   {"{}", 0, "util"},
        {"not json", 0, "util"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // The globals would otherwise carry over from the row before, for instance 2 and "util_3"
        // into the row with type 0.
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_util_file = "util";
        ASSERT_TRUE(writeText(at("pre_init.json"), row.file));
        fsc.checkControllerType();
        EXPECT_EQ(GlobalValue::s_controller_type.load(), row.generation);
        EXPECT_EQ(GlobalValue::s_util_file, row.util);
        EXPECT_EQ(readText(at("pre_init.json")), row.file);  // never rewritten
    }
    // util paths of the later checks follow the generation
    mkdirs({"util_3"});
    // Only util_3 exists at this point, so the list can be created only if check() uses the folder
    // that checkControllerType has just selected.
    ASSERT_TRUE(writeText(at("pre_init.json"), "{\"controller_type\":3}"));
    fsc.checkControllerType();
    fsc.check();
    EXPECT_TRUE(exists(at("util_3/cloudVarList.json")));
}

TEST_F(FileSystemCheckTest, MissingPreInitIsCreatedAndMeansGenerationZero) {
    mkdirs({"util_2"});
    // Starting from the values of another generation shows that a missing file sets both globals
    // back, instead of leaving whatever was there.
    GlobalValue::s_controller_type = 1;
    GlobalValue::s_util_file = "util_2";
    fsc.checkControllerType();
    EXPECT_EQ(GlobalValue::s_controller_type.load(), 0);
    EXPECT_EQ(GlobalValue::s_util_file, "util");
    EXPECT_EQ(readText(at("pre_init.json")), "{\"controller_type\":1}");
    fsc.checkControllerType();  // next start reads the new file
    EXPECT_EQ(GlobalValue::s_controller_type.load(), 0);
}

// ---- default texts ----

rapidjson::Document parse(const std::string& text) {
    // A RapidJSON document can be moved but not copied, so it is handed to the caller by move or
    // built in place.
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    // ASSERT cannot be used in a function that returns a value. After a parse error the caller
    // therefore goes on with a null document. The message is cut to 200 characters because the
    // templates are long.
    EXPECT_FALSE(doc.HasParseError()) << text.substr(0, 200);
    return doc;
}

// RapidJSON keeps members in the order of the text, so comparing this list checks the order of the
// keys as well as their names, and a duplicate key would appear twice.
std::vector<std::string> keysOf(const rapidjson::Value& object) {
    std::vector<std::string> keys;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) keys.emplace_back(it->name.GetString());
    return keys;
}

// A list of reals written with a decimal point.
std::vector<double> reals(const rapidjson::Value& array) {
    std::vector<double> out;
    for (const auto& v : array.GetArray()) {
        // RapidJSON stores a bare 0 as an integer and 0.0 as a double. GetDouble would accept
        // both, so the written form has to be checked separately.
        EXPECT_TRUE(v.IsDouble()) << "written without decimal point";
        out.push_back(v.GetDouble());
    }
    return out;
}

TEST_F(FileSystemCheckTest, FixedTextsAreExact) {
    EXPECT_EQ(fsc.preInit(), "{\"controller_type\":1}");
    // The count is 1 for the brace, 17 for the quoted key, then colon, digit and brace: 21 bytes,
    // which leaves no room for a trailing newline.
    EXPECT_EQ(fsc.preInit().size(), 21u);
    EXPECT_EQ(fsc.eventsActions(), "{\"events\":[]}");
    EXPECT_EQ(fsc.adaptiveFrictionParamContent(), "{}");
}

TEST_F(FileSystemCheckTest, CloudDefaults) {
    auto mqtt = parse(fsc.cloudMqttContent());
    EXPECT_EQ(keysOf(mqtt), (std::vector<std::string>{"update", "available", "version", "mqtt_address",
                                                       "mqtt_clientid", "mqtt_username", "mqtt_pwd"}));
    EXPECT_FALSE(mqtt["update"].GetBool());
    EXPECT_TRUE(mqtt["available"].GetBool());
    EXPECT_STREQ(mqtt["version"].GetString(), "1.1.0");
    const std::string address = mqtt["mqtt_address"].GetString();
    // A search from the back limited to position 0 can match only at the very start, so this is a
    // prefix test.
    EXPECT_EQ(address.rfind("tcp://", 0), 0u);
    EXPECT_EQ(address.substr(address.size() - 5), ":1883");
    EXPECT_STREQ(mqtt["mqtt_clientid"].GetString(), "sn");
    EXPECT_STREQ(mqtt["mqtt_username"].GetString(), "valtor");
    EXPECT_EQ(std::string(mqtt["mqtt_pwd"].GetString()).size(), 7u);

    // The setter is static and its values stay in force for the process. The text is built when
    // cloudMqttContent is called, so the next call already shows them.
    FileSystemCheck::setCloudBrokerDefaults("tcp://broker.example:1883", "abcdefg");
    auto custom = parse(fsc.cloudMqttContent());
    EXPECT_STREQ(custom["mqtt_address"].GetString(), "tcp://broker.example:1883");
    EXPECT_STREQ(custom["mqtt_pwd"].GetString(), "abcdefg");
    // Puts back the defaults read from the first text, so that later tests see them again. The
    // checks in between are EXPECTs, which do not return early, so this line is reached even when
    // they fail.
    FileSystemCheck::setCloudBrokerDefaults(address, mqtt["mqtt_pwd"].GetString());

    auto vars = parse(fsc.cloudVarListContent());
    const std::vector<std::string> expected{
        "freq",        "joint",       "joint_tem",          "joint_current", "joint_voltage",     "cartesian",
        "cartesian_base", "cartesian_world", "tool_offset", "tool_load",     "servo_ready",       "robot_state",
        "robot_control_mode", "simulation", "robot_safety_mode", "program_state", "run_time",      "total_run_time"};
    EXPECT_EQ(keysOf(vars), expected);
    EXPECT_EQ(vars["freq"].GetInt(), 10);
    // Starts at 1 to skip "freq", the one entry whose value is 10 instead of 1.
    for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(vars[expected[i].c_str()].GetInt(), 1);
}

// The end sensor gets a full 6x6 identity, while the matrix of the base sensor has a single 1.0 in
// its first cell and zeros elsewhere. The remaining members are alike for both.
TEST_F(FileSystemCheckTest, SensorConfigHasAnIdentityOnlyAtTheEnd) {
    auto doc = parse(fsc.sensorConfigContent());
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"base_sensor_parameters", "end_sensor_parameters"}));
    for (const char* which : {"base_sensor_parameters", "end_sensor_parameters"}) {
        const auto& s = doc[which];
        EXPECT_EQ(keysOf(s), (std::vector<std::string>{"mass", "transform_matrix", "zero_bias",
                                                        "protection_force_torque"}));
        // The mass is written as an integer, unlike the lists below, where reals() insists on a
        // decimal point.
        EXPECT_TRUE(s["mass"].IsInt());
        EXPECT_EQ(reals(s["zero_bias"]), std::vector<double>(6, 0.0));
        EXPECT_EQ(reals(s["protection_force_torque"]), std::vector<double>(6, 0.0));
        const auto m = reals(s["transform_matrix"]);
        // Stops the test before the cell loop could index past the end of a shorter list.
        ASSERT_EQ(m.size(), 36u);
        const bool end = std::string(which) == "end_sensor_parameters";
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
                // The matrix is stored row by row. Cell r=1, c=1 is element 7: 1.0 for the end
                // sensor, 0.0 for the base sensor.
                const double want = end ? (r == c ? 1.0 : 0.0) : (r == 0 && c == 0 ? 1.0 : 0.0);
                EXPECT_EQ(m[r * 6 + c], want) << which << " " << r << "," << c;
            }
    }
}

// The limit lists in the templates have seven entries, the last one zero. For example {75, 75, 40,
// 12, 12, 12} becomes 75, 75, 40, 12, 12, 12, 0. The length of the input is not checked, so pass
// exactly six.
std::vector<double> seven(std::initializer_list<double> six) {
    std::vector<double> v(six);
    v.push_back(0.0);
    return v;
}

// The four texts share one structure and differ only in the normal power, the joint speed and
// force limits and the checksum. Those are the columns of the table; what is common is checked
// with constants in the loop.
TEST_F(FileSystemCheckTest, LegacySafetyTemplatesFollowTheModelTable) {
    struct Row {
        const char* model;
        std::string text;
        double power;
        std::vector<double> speed, force, reduceSpeed, reduceForce;
        int checksum;
    };
    // The checksums are literals that the test does not compute, so a template whose checksum
    // changes needs its row changed too.
    const std::vector<Row> rows = {
        {"tnv3", fsc.tnv3SafetyContent(), 1250.0, seven({3.9269, 3.9269, 3.9269, 6.2831, 6.2831, 6.2831}),
         seven({75, 75, 40, 12, 12, 12}), seven({0.8726, 0.8726, 0.8726, 1.5707, 1.5707, 1.5707}),
         seven({50, 50, 20, 9, 9, 9}), 47626},
        {"tnv5", fsc.tnv5SafetyContent(), 1800.0, seven({3.9269, 3.9269, 3.9269, 3.9269, 3.9269, 3.9269}),
         seven({205, 205, 205, 40, 40, 40}), seven({0.8726, 0.8726, 0.8726, 0.8726, 0.8726, 0.8726}),
         seven({150, 150, 150, 20, 20, 20}), 58522},
        {"tnv10", fsc.tnv10SafetyContent(), 2750.0, seven({3.1415, 3.1415, 3.9269, 3.9269, 3.9269, 3.9269}),
         seven({450, 450, 205, 75, 75, 75}), seven({0.7853, 0.7853, 0.8726, 0.8726, 0.8726, 0.8726}),
         seven({250, 250, 150, 50, 50, 50}), 32024},
        {"tnv14", fsc.tnv14SafetyContent(), 2750.0, seven({2.0943, 2.0943, 3.1415, 3.9269, 3.9269, 3.9269}),
         seven({840, 840, 430, 205, 205, 205}), seven({0.5235, 0.5235, 0.7853, 0.8726, 0.8726, 0.8726}),
         seven({400, 400, 200, 100, 100, 100}), 49686},
    };
    // This equality stands in for a tnv20 row: whatever the loop proves for tnv14 holds for tnv20
    // as well.
    EXPECT_EQ(fsc.tnv14SafetyContent(), fsc.tnv20SafetyContent());
    // The order matters twice: it is the expected key order, and the loop below pairs the first
    // seven names with the scalar lists by index. The last four names are lists, checked one by
    // one.
    const std::vector<std::string> monitorKeys{
        "max_tcp_speed",       "max_tcp_force",       "max_elbow_speed",     "max_elbow_force",
        "max_power",           "max_momentum",        "max_collision_force", "joint_pos_limit_max",
        "joint_pos_limit_min", "joint_speed_limit",   "joint_force_limit"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        auto doc = parse(row.text);
        EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"tcp_offset", "safetyplane", "safetyIO", "safety_hardware",
                                                          "normal_monitor", "reduce_monitor", "checksum"}));
        ASSERT_TRUE(doc["checksum"].IsInt());
        EXPECT_EQ(doc["checksum"].GetInt(), row.checksum);
        // The sizes are asserted before elements are indexed, because RapidJSON treats an index
        // out of range as a programming error and does not return a value to compare.
        ASSERT_EQ(doc["tcp_offset"].Size(), 3u);
        EXPECT_STREQ(doc["tcp_offset"][2]["name"].GetString(), "tcp_3");
        EXPECT_EQ(reals(doc["tcp_offset"][0]["xyz"]), std::vector<double>(3, 0.0));
        ASSERT_EQ(doc["safetyplane"].Size(), 6u);
        const auto& plane = doc["safetyplane"][5];
        EXPECT_STREQ(plane["name"].GetString(), "plane_6");
        EXPECT_EQ(reals(plane["param"]), (std::vector<double>{0, 0, 0, 0, 1.0}));
        EXPECT_STREQ(plane["config"]["name"].GetString(), "");
        EXPECT_TRUE(plane["config"]["axis"].IsInt());
        EXPECT_TRUE(plane["config"]["offset"].IsDouble());
        EXPECT_EQ(doc["safetyIO"].MemberCount(), 7u);
        for (auto it = doc["safetyIO"].MemberBegin(); it != doc["safetyIO"].MemberEnd(); ++it)
            EXPECT_EQ(it->value.GetInt(), 255);
        EXPECT_FALSE(doc["safety_hardware"]["robot_operation_mode"].GetBool());
        EXPECT_FALSE(doc["safety_hardware"]["enable_device"].GetBool());

        const auto& n = doc["normal_monitor"];
        const auto& r = doc["reduce_monitor"];
        EXPECT_EQ(keysOf(n), monitorKeys);
        EXPECT_EQ(keysOf(r), monitorKeys);
        const std::vector<double> normalScalars{2.5, 300.0, 2.5, 300.0, row.power, 50.0, 150.0};
        // Unlike the normal power, which runs from 1250 to 2750 by model, the reduced power is
        // 1000 throughout.
        const std::vector<double> reduceScalars{0.25, 150.0, 0.25, 150.0, 1000.0, 50.0, 150.0};
        for (std::size_t i = 0; i < 7; ++i) {
            ASSERT_TRUE(n[monitorKeys[i].c_str()].IsDouble()) << monitorKeys[i];
            EXPECT_EQ(n[monitorKeys[i].c_str()].GetDouble(), normalScalars[i]) << monitorKeys[i];
            EXPECT_EQ(r[monitorKeys[i].c_str()].GetDouble(), reduceScalars[i]) << monitorKeys[i];
        }
        // Both monitors use the same position limits, whichever the model. The loop goes over
        // pointers because RapidJSON values cannot be copied into a list.
        for (const auto* m : {&n, &r}) {
            EXPECT_EQ(reals((*m)["joint_pos_limit_max"]), seven({6.2831, 6.2831, 6.2831, 6.2831, 6.2831, 6.2831}));
            EXPECT_EQ(reals((*m)["joint_pos_limit_min"]),
                      seven({-6.2831, -6.2831, -6.2831, -6.2831, -6.2831, -6.2831}));
        }
        EXPECT_EQ(reals(n["joint_speed_limit"]), row.speed);
        EXPECT_EQ(reals(n["joint_force_limit"]), row.force);
        EXPECT_EQ(reals(r["joint_speed_limit"]), row.reduceSpeed);
        EXPECT_EQ(reals(r["joint_force_limit"]), row.reduceForce);
    }
}

// The five models share one text, so it is parsed and examined once. Its joint limits are compared
// with the tnv10 legacy template instead of being listed again, which means that changing one of
// the two texts means changing the other.
TEST_F(FileSystemCheckTest, FiveInOneTemplateIsOneTextWithTheTnv10JointLimits) {
    const std::string text = fsc.tnv3Safety2Content();
    for (const auto& other : {fsc.tnv5Safety2Content(), fsc.tnv10Safety2Content(), fsc.tnv14Safety2Content(),
                              fsc.tnv20Safety2Content()})
        EXPECT_EQ(other, text);
    auto doc = parse(text);
    EXPECT_EQ(keysOf(doc),
              (std::vector<std::string>{"tcp_offset", "safety_zone", "safety_orientation_zone",
                                        "safety_feature_config", "safety_home_position", "safetyIO",
                                        "safety_hardware", "normal_robot_monitor", "reduce_robot_monitor",
                                        "robot_monitor_tolerance", "robot_monitor_window", "safety_manual",
                                        "collision_level_normal", "collision_level_reduce", "collision_action",
                                        "normal_joint_monitor", "reduce_joint_monitor", "joint_pos_limit_tolerance",
                                        "joint_speed_limit_tolerance", "joint_speed_limit_window",
                                        "joint_torque_limit_tolerance", "joint_torque_limit_window", "checksum"}));
    EXPECT_EQ(doc["checksum"].GetInt(), 51395);
    const auto& tcp = doc["tcp_offset"][1];
    EXPECT_EQ(keysOf(tcp), (std::vector<std::string>{"name", "xyz", "rpy", "radius", "config"}));
    EXPECT_STREQ(tcp["name"].GetString(), "tcp_2");
    EXPECT_STREQ(tcp["config"]["ref"].GetString(), "");

    ASSERT_EQ(doc["safety_zone"].Size(), 6u);
    // The first two zones are not all zero: zone 1 has a 1 at elements 0 and 4, zone 2 at element
    // 4 only.
    EXPECT_EQ(reals(doc["safety_zone"][0]["param"]), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(reals(doc["safety_zone"][1]["param"]), (std::vector<double>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
    for (int z = 2; z < 6; ++z) EXPECT_EQ(reals(doc["safety_zone"][z]["param"]), std::vector<double>(9, 0.0));
    const auto& zone = doc["safety_zone"][5];
    EXPECT_STREQ(zone["name"].GetString(), "zone_6");
    EXPECT_EQ(zone["tolerance"].GetDouble(), 0.05);
    EXPECT_STREQ(zone["config"]["ref"].GetString(), "world");
    EXPECT_EQ(reals(zone["config"]["param"]), (std::vector<double>{0.0, 0.0}));

    const auto& orient = doc["safety_orientation_zone"][2];
    EXPECT_STREQ(orient["name"].GetString(), "orient_3");
    EXPECT_EQ(orient["range"].GetDouble(), 0.0872);
    EXPECT_EQ(orient["tolerance"].GetDouble(), 0.052);

    ASSERT_EQ(doc["safety_feature_config"].Size(), 5u);
    EXPECT_EQ(doc["safety_feature_config"][4]["safety_zone"].Size(), 6u);
    EXPECT_EQ(reals(doc["safety_home_position"]["joint_position"]), std::vector<double>(7, 0.0));

    const auto& io = doc["safetyIO"];
    EXPECT_EQ(io.MemberCount(), 11u);
    // The first enable input is 0, whereas the second one and the two outputs checked here hold
    // 255.
    EXPECT_EQ(io["safety_feature_config1_enable_input"].GetInt(), 0);
    EXPECT_EQ(io["safety_feature_config2_enable_input"].GetInt(), 255);
    EXPECT_EQ(io["safety_home_position_output"].GetInt(), 255);
    EXPECT_EQ(io["reduce_mode_output"].GetInt(), 255);

    // These names give the key order for all four monitor objects, and the value lists below are
    // matched to them by position.
    const std::vector<std::string> six{"max_tcp_speed",   "max_tcp_force", "max_elbow_speed",
                                       "max_elbow_force", "max_power",     "max_momentum"};
    struct Monitor {
        const char* name;
        std::vector<double> values;
    };
    // The lists follow the order of six, so in the normal monitor the fifth value, 2750, is
    // max_power.
    for (const auto& m : {Monitor{"normal_robot_monitor", {2.5, 300, 2.5, 300, 2750, 50}},
                          Monitor{"reduce_robot_monitor", {0.25, 150, 0.25, 150, 1000, 50}},
                          Monitor{"robot_monitor_tolerance", {0.05, 5, 0.05, 5, 10, 10}},
                          Monitor{"robot_monitor_window", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}}}) {
        EXPECT_EQ(keysOf(doc[m.name]), six) << m.name;
        for (std::size_t i = 0; i < 6; ++i) {
            // The whole values count as well: 300 must be written as 300.0 in the text to pass.
            ASSERT_TRUE(doc[m.name][six[i].c_str()].IsDouble()) << m.name << six[i];
            EXPECT_EQ(doc[m.name][six[i].c_str()].GetDouble(), m.values[i]) << m.name << six[i];
        }
    }
    EXPECT_TRUE(doc["collision_level_normal"].IsDouble());
    EXPECT_EQ(doc["collision_level_normal"].GetDouble(), 3.0);
    EXPECT_TRUE(doc["collision_action"].IsInt());

    // the joint limits equal those of the tnv10 legacy template
    auto tnv10 = parse(fsc.tnv10SafetyContent());
    EXPECT_EQ(reals(doc["normal_joint_monitor"]["joint_speed_limit"]),
              reals(tnv10["normal_monitor"]["joint_speed_limit"]));
    // The same limit has two names: joint_torque_limit in this template, joint_force_limit in the
    // legacy one.
    EXPECT_EQ(reals(doc["normal_joint_monitor"]["joint_torque_limit"]),
              reals(tnv10["normal_monitor"]["joint_force_limit"]));
    EXPECT_EQ(reals(doc["reduce_joint_monitor"]["joint_speed_limit"]),
              reals(tnv10["reduce_monitor"]["joint_speed_limit"]));
    EXPECT_EQ(reals(doc["reduce_joint_monitor"]["joint_torque_limit"]),
              reals(tnv10["reduce_monitor"]["joint_force_limit"]));
    EXPECT_EQ(doc["joint_pos_limit_tolerance"].GetDouble(), 0.0869);
    EXPECT_EQ(doc["joint_torque_limit_window"].GetDouble(), 10.0);
}

// checkEventPop writes into a project folder that already exists, so the folder is made first and
// the text is read back from disk.
TEST_F(FileSystemCheckTest, EventPopIsABlockProgramWithOneWait) {
    mkdirs({"project", "project/p1"});
    fsc.checkEventPop("p1");
    auto doc = parse(readText(at("project/p1/pop_event.jspf")));
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"name", "modules", "variables", "plugins"}));
    // The name stored inside the program differs from the name of the file it was read from,
    // pop_event.jspf.
    EXPECT_STREQ(doc["name"].GetString(), "oth.jspf");
    ASSERT_EQ(doc["modules"].Size(), 1u);
    const auto& main = doc["modules"][0];
    EXPECT_EQ(keysOf(main), (std::vector<std::string>{"tag", "name", "repeat", "tasks", "expanded"}));
    EXPECT_TRUE(main["repeat"].GetBool());
    ASSERT_EQ(main["tasks"].Size(), 1u);
    const auto& wait = main["tasks"][0];
    EXPECT_STREQ(wait["id"].GetString(), "bJvg9gHdi");
    EXPECT_STREQ(wait["tag"].GetString(), "Wait");
    EXPECT_FALSE(wait["expanded"].GetBool());
    EXPECT_STREQ(wait["params"]["type"].GetString(), "delay");
    EXPECT_EQ(wait["params"]["val"].GetInt(), 100);
    EXPECT_TRUE(doc["variables"].GetArray().Empty());
    EXPECT_TRUE(doc["plugins"].GetArray().Empty());
}

// Two things decide about removal. The name must be a dot, the document's name, another dot and
// six letters or digits; and the file must lie in a folder that documents are saved to. So
// ".system.json.a1B2c" stays because its suffix has five characters, and "logs/.x.json.a1B2c3"
// stays because of its folder. In the program folder the search goes down into subfolders and is
// not limited to .json names.
TEST_F(FileSystemCheckTest, StartRemovesWhatKilledSavesLeftAndNothingElse) {
    struct Row {
        const char* file;
        bool removed;
    };
    const Row rows[] = {
        {".pre_init.json.a1B2c3", true},
        {"util/.system.json.Q9w8E7", true},
        {"util/T-S/config/.KinematicCalibration.json.zzzzzz", true},
        {"util_2/.robot_sn.json.000000", true},
        {"project/p1/workcell/.workcell.json.AbCdEf", true},
        {"project/p1/..time.json.XyZ123", true},  // the backup copy's own save
        {"backup/.info.json.Mm55Nn", true},
        {"topology/topo/.eaxis_config.json.k2k2k2", true},
        {"safety_template/tnv5/.safety.json.P0o9I8", true},
        {"project/p1/.time.json", false},  // the backup copy itself
        {"util/system.json", false},
        {"util/.system.json.tmp", false},
        {"util/.system.json.a1B2c", false},
        {"project/p1/program/.main.lua.a1B2c3", true},  // a program save's
        {"project/p1/program/sub/deeper/.x.jspf.Zz9Yy8", true},
        {"project/p2/replay/.track.a1B2c3", true},  // a recording's
        {"project/p2/plugins/.p.lua.k2k2k2", true},  // a plug-in program's
        {"project/p1/program/main.lua", false},
        {"project/p1/program/.main.lua.a1B2c", false},
        {"project/p1/scripts/.x.lua.a1B2c3", false},  // no program folder
        {"logs/.x.json.a1B2c3", false},                 // not a document folder
        {"update/.y.json.a1B2c3", false},
    };
    // All files are written before the single check(), so each decision is made with the others
    // present. No mkdirs is needed because writeText makes the missing parent folders.
    for (const auto& row : rows) ASSERT_TRUE(writeText(at(row.file), "x")) << row.file;
    EXPECT_EQ(fsc.check(), 0);
    for (const auto& row : rows) EXPECT_EQ(exists(at(row.file)), !row.removed) << row.file;
}

// Program saves killed with SIGKILL wherever they are: after the start-up's
// check the program folder holds the program, whole (the old or a new
// text), and nothing else.
TEST_F(FileSystemCheckTest, ProgramSavesKilledAnywhereLeaveOnlyWholePrograms) {
    const std::string folder = at("project/p1/program");
    const std::string program = folder + "/main.lua";
    // The two texts differ in both letter and length, 1 MiB of 'o' against 4 MiB of 'n', so a
    // truncated or mixed result equals neither of them.
    const std::string oldText(1 << 20, 'o');
    const std::string newText(4 << 20, 'n');
    ASSERT_TRUE(writeText(program, oldText));
    // Counts whatever lies directly in the folder apart from the program, without assuming how
    // temporary files are named.
    auto temporaries = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename() != "main.lua") ++n;
        return n;
    };
    constexpr int kKills = 10;
    // Each round waits at most about two seconds, 2000 polls of one millisecond, for a new
    // temporary file to show up before it kills the child.
    for (int i = 0; i < kKills; ++i) {
        // Leftovers pile up from round to round, since nothing clears them before check(). The
        // poll therefore compares with the count at the start of the round, not with zero.
        const int before = temporaries();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must never leave this loop: returning would run the rest of the test, and
            // the removal of the shared folder, a second time. The kill is its only way out.
            for (;;) rc::control::fsdetail::writeFileAtomic(program, newText, 0644, false);
        }
        // Killed as soon as a save is under way, or after a while in any case.
        for (int wait = 0; wait < 2000 && temporaries() == before; ++wait) ::usleep(1000);
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping the child also makes sure that it has stopped writing before the next round
        // counts files or check() runs.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    // A save is under way whenever a kill lands, so the kills leave some.
    EXPECT_GT(temporaries(), 0);
    EXPECT_EQ(fsc.check(), 0);
    EXPECT_EQ(temporaries(), 0);
    const std::string text = readText(program);
    // Only the size is printed on failure, as the text can be megabytes long.
    EXPECT_TRUE(text == oldText || text == newText) << text.size();
}

// Settings are free text, so they must be escaped when the file is built: a bare quote would end
// the JSON string early, and a raw line break is not allowed inside one. Parsing the file must
// give back exactly the strings that were set.
TEST_F(FileSystemCheckTest, QuotesAndBackslashesInSettingsKeepTheFileValid) {
    auto defaults = parse(fsc.cloudMqttContent());
    const std::string address = defaults["mqtt_address"].GetString();
    const std::string password = defaults["mqtt_pwd"].GetString();
    // In memory this holds one quote and one backslash; the other backslashes belong to the C++
    // literal.
    const std::string oddAddress = "tcp://br\"oker\\:1883";
    const std::string oddPassword = "p\"w\\d\n\u00e9}";
    FileSystemCheck::setCloudBrokerDefaults(oddAddress, oddPassword);
    mkdirs({"util"});
    // The file is created here, while the odd settings are in force, because util exists but
    // cloudMqtt.json does not.
    fsc.check();
    // The defaults go back before the first ASSERT of this test, which could return early and
    // leave the odd values to later tests.
    FileSystemCheck::setCloudBrokerDefaults(address, password);

    auto doc = parse(readText(at("util/cloudMqtt.json")));
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"update", "available", "version", "mqtt_address",
                                                      "mqtt_clientid", "mqtt_username", "mqtt_pwd"}));
    // One side is a std::string, so the contents are compared and not the pointers.
    EXPECT_EQ(doc["mqtt_address"].GetString(), oddAddress);
    EXPECT_EQ(doc["mqtt_pwd"].GetString(), oddPassword);
    EXPECT_STREQ(doc["mqtt_username"].GetString(), "valtor");
}

}  // namespace
