// The browser interface's status messages built from a filled snapshot and
// live record: which field each member carries (unconverted metres and
// radians), the packed safety words, the number forms of each message, the
// register and I/O kinds, the error and log lists. Expected values are the
// fields' own values or sums worked out by hand, never the builder's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "TempDir.h"

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/info/DiagnosisLog.h"
#include "control/info/InfoReader.h"
#include "control/compiler/RobotCompiler.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/RunProgramTask.h"
#include "control/channels/remote/web/WebServer.h"

namespace rc::control {
namespace {

// The EXPECT checks record a failure with the offending text but do not stop the test, so a caller
// still gets a document back. The document owns every value inside it: callers that keep
// references from at() must keep the document in a local for as long as they use them.
rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    EXPECT_FALSE(doc.HasParseError()) << text;
    EXPECT_TRUE(doc.IsObject()) << text;
    return doc;
}

// Lookup that can be chained. A missing member records one failure and gives a null value; a
// further at() on that null returns null again without another failure, so at(at(doc, "Program"),
// "time") reports only the first gap. A typed getter such as GetString() on the null still trips
// RapidJSON's own assertion.
const rapidjson::Value& at(const rapidjson::Value& obj, const char* key) {
    // Static because the function returns a reference: the null value has to outlive the call.
    static const rapidjson::Value kNull;
    if (!obj.IsObject()) return kNull;
    const auto it = obj.FindMember(key);
    EXPECT_NE(it, obj.MemberEnd()) << "member " << key;
    return it == obj.MemberEnd() ? kNull : it->value;
}

// Something that is not an array gives an empty list, so the callers' size or value comparison
// fails rather than the read.
std::vector<double> numbers(const rapidjson::Value& array) {
    std::vector<double> out;
    if (!array.IsArray()) return out;
    // An element that is not a number becomes NaN, which compares unequal to everything, itself
    // included. A null or a string in the array therefore fails the caller's EXPECT_EQ and keeps
    // the other elements at their indexes.
    for (const rapidjson::Value& v : array.GetArray()) out.push_back(v.IsNumber() ? v.GetDouble() : std::nan(""));
    return out;
}

// RapidJSON keeps members in the order they were parsed and keeps duplicates, so comparing this
// list checks order, omissions, additions and repeats at once. The value must be an object, as
// GetObject() asserts it.
std::vector<std::string> keys(const rapidjson::Value& obj) {
    std::vector<std::string> out;
    for (const auto& m : obj.GetObject()) out.emplace_back(m.name.GetString());
    return out;
}

// Every test starts from zeroed records and process values.
class WebStatusMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // The records are statics that outlive the fixture, so they are cleared afterwards too;
    // otherwise the last values would leak into whatever runs next in the same process.
    void TearDown() override { reset(); }
    static void reset() {
        {
            // The inner block releases the snapshot's mutex before the error queue's mutex is
            // taken below, so the two are not held together and no lock order arises between them.
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            StatusSnapshot::s_data_block = DataBlock();
        }
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_control_mode = 0;
        // Six is the one value here that is not zero or false: the length of "brake_state" follows
        // the joint count, and 0 would give an empty list.
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_state_robot = 0;
        GlobalValue::s_record_pos = false;
        GlobalValue::s_heartbeat_count = 0;
        TCPServerState::print_index = 0;
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue.clear();
    }
    template <class Fill>
    static void fillSnapshot(Fill fill) {
        // The fill runs under the snapshot's mutex, which is free again when this returns and
        // before a test builds a message. Fields that the fill does not assign keep their earlier
        // values, so a loop must either assign each field it depends on or call reset() first.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        fill(StatusSnapshot::s_data_block);
    }
};

// Binary fractions: exact in single precision and within 6 decimals, so the
// message must carry them unchanged.
constexpr float kJoint[6] = {0.5f, -1.25f, 2.75f, -0.0625f, 1.5f, -3.125f};

// Six different components in steps of 0.25: pose(0.5f) is 0.5, 0.75, 1.0, 1.25, 1.5, 1.75.
// Swapped or repeated components show up, and so do swapped poses when their bases lie more than
// 1.25 apart.
FloatPose pose(float base) { return {base, base + 0.25f, base + 0.5f, base + 0.75f, base + 1.0f, base + 1.25f}; }

void expectPose(const rapidjson::Value& array, const FloatPose& want, const char* what) {
    const std::vector<double> got = numbers(array);
    // ASSERT leaves this helper only, not the test that called it. It guards the index below
    // against a shorter array.
    ASSERT_EQ(got.size(), want.size()) << what;
    // Exact comparison is sound because the values are binary fractions: float to double loses
    // nothing, and the decimals in the message are enough to write them in full.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], static_cast<double>(want[i])) << what << "[" << i << "]";
}

TEST_F(WebStatusMessagesTest, UpdateCarriesJointsAndEachFrameUnconverted) {
    fillSnapshot([](DataBlock& s) {
        for (std::size_t j = 0; j < 6; ++j) s.joints[j].position = kJoint[j];
        s.joints[6].position = 9.0f;  // the seventh record is not an arm joint
        // The five bases give value ranges that do not overlap (0.5 to 1.75, -2 to -0.75, 4 to
        // 5.25, -8 to -6.75, 16 to 17.25), so a member filled from the wrong frame cannot pass by
        // chance.
        s.tcpPoseUser = pose(0.5f);
        s.tcpPose = pose(-2.0f);
        s.tcpPoseWorld = pose(4.0f);
        s.tcpPoseTool = pose(-8.0f);
        s.flangePose = pose(16.0f);  // not in the message
    });
    const rapidjson::Document doc = parsed(WebServer::taskUpdate());
    const rapidjson::Value& position = at(doc, "Position");
    const std::vector<double> joints = numbers(at(position, "joint"));
    ASSERT_EQ(joints.size(), 6u);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(joints[j], static_cast<double>(kJoint[j])) << "joint " << j;
    struct Frame {
        const char* member;
        FloatPose want;
    };
    // The plain "cartesian" member is the pose in the user frame; the base frame's pose has its
    // own member, "cartesian_base".
    for (const Frame& f : {Frame{"cartesian", pose(0.5f)}, Frame{"cartesian_base", pose(-2.0f)},
                           Frame{"cartesian_world", pose(4.0f)}, Frame{"cartesian_tcp", pose(-8.0f)}}) {
        expectPose(at(position, f.member), f.want, f.member);
    }
}

TEST_F(WebStatusMessagesTest, UpdateMembersComeInTheirFixedOrder) {
    const rapidjson::Document doc = parsed(WebServer::taskUpdate());
    const std::vector<std::string> want = {
        "task",     "SyncInfo",      "Position",   "Coordinate",  "Program",     "System",
        "StateMachine", "run_time",  "total_run_time", "current_run_prog", "speed", "jog_speed",
        "progress", "jogParam",      "inc",        "record",      "handling",    "is_power_on",
        "collision", "brake_state",  "Force",      "port2001freq", "eaxis_info", "eaxis_scheme_info",
        "shutdown"};
    // Compares the whole list, so adding, removing or moving a member of the message needs the
    // same change in the list above.
    EXPECT_EQ(keys(doc), want);
    EXPECT_STREQ(at(doc, "task").GetString(), "update");
    const std::vector<std::string> program = {"line",          "line_js",        "move_line_code", "line_js_thread",
                                              "subp_code",     "subp_name",      "subp_index",     "print_index",
                                              "print_msg",     "stepRunMode",    "stepRunBlocked", "time",
                                              "lua_file",      "lua_relative_line"};
    EXPECT_EQ(keys(at(doc, "Program")), program);
}

TEST_F(WebStatusMessagesTest, IoInfoMembersComeInTheirFixedOrder) {
    const rapidjson::Document doc = parsed(WebServer::IOUpdate(true));
    const std::vector<std::string> want = {
        "task",          "Temperature",       "PowerSupply",   "Io",
        "Register",      "powerInfo",         "Interface",     "DateTime",
        "ForceSensor",   "socket_con",        "cloud_connected", "cloud_connected_m",
        "port9350",      "syncmove_client_connected", "safety_io", "has_control",
        "brake_test_time", "joint_teach_level", "realtime_control_active", "power_on_joint_pos_fault",
        "home",          "tool_button_S",     "hook",          "running_task_list",
        "pendant_calib", "file_code",         "DiagnosisLogStatus", "workcell_tag"};
    EXPECT_EQ(keys(doc), want);
    const std::vector<std::string> power = {
        "temperatureValue", "temperatureState", "voltageValue48V", "voltageState48V", "currentValue48V",
        "currentState48V",  "voltageValueV1",   "voltageStateV1",  "currentValueV1",  "currentStateV1",
        "voltageValueV2",   "voltageStateV2",   "currentValue2A",  "currentState2A",  "currentValue2B",
        "currentState2B",   "feedbackState",    "fanState",        "powerState"};
    EXPECT_EQ(keys(at(doc, "powerInfo")), power);
    EXPECT_TRUE(at(doc, "has_control").IsTrue());
    // The argument of IOUpdate is what "has_control" shows, hence one call with each value. The
    // temporary document lives until the end of the full expression, which is long enough for
    // IsFalse().
    EXPECT_TRUE(parsed(WebServer::IOUpdate(false))["has_control"].IsFalse());
}

// The diagnosis recorder's last archive and hold-off, as the recorder has
// them; without a recorder no archive and no hold-off.
TEST_F(WebStatusMessagesTest, DiagnosisStatusShowsTheRecordersLastArchiveAndHoldOff) {
    // Builds a fresh message at each call and returns copies, since the document and its strings
    // are gone when the lambda returns.
    auto status = [] {
        const rapidjson::Document doc = parsed(WebServer::IOUpdate(true));
        const rapidjson::Value& d = at(doc, "DiagnosisLogStatus");
        return std::make_pair(std::string(at(d, "last_log").GetString()), at(d, "can_log").GetBool());
    };
    // Starts without a recorder, whatever ran earlier in the process; reset() does not touch this
    // one.
    InfoReader::releaseDiagnosisLog();
    EXPECT_EQ(status(), std::make_pair(std::string(), true));

    brix::test::TempDir home("brix_web_diagnosis");
    // The environment replaces what the recorder would take from the machine: home directory,
    // clock, archiver and waiting. That makes the archive's name predictable and the test quick.
    DiagnosisLog::Environment e;
    e.home = [&home] { return home.path(); };
    e.localTime = [](std::tm& t) {
        t = std::tm{};
        // tm counts years from 1900 and months from 0, so 124, 2, 7 with 9, 5, 1 is the
        // "2024-03-07-09-05-01" expected in the archive name below.
        t.tm_year = 2024 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 7;
        t.tm_hour = 9;
        t.tm_min = 5;
        t.tm_sec = 1;
        return true;
    };
    // An archiver that writes its file and succeeds.
    e.run = [](const std::vector<std::string>& args, const std::function<bool()>&) {
        // args[2] is the path the archiver is to write. The failure value has the form of a wait
        // status on Linux, where exit code 1 is 1 << 8, or 256; success is plain 0.
        return brix::test::writeText(args[2], "") ? 0 : 1 << 8;
    };
    e.pause = [](std::chrono::microseconds) {};
    // With no thread of its own the recorder does its work when the test calls pass(), so the
    // status cannot change between two checks.
    e.startThread = false;
    auto recorder = std::make_shared<DiagnosisLog>(std::move(e));
    InfoReader::setDiagnosisLog(recorder);
    // A recorder that has archived nothing reads the same as no recorder: empty name, and a new
    // log allowed.
    EXPECT_EQ(status(), std::make_pair(std::string(), true));
    recorder->writeDiagnosisLog();
    recorder->pass();
    // The expected name starts with a slash, leaves out the home directory and ends with a space;
    // the comparison is exact, so all three are part of what the page gets. The flag turns false
    // because the hold-off has begun.
    EXPECT_EQ(status(), std::make_pair(std::string("/diagnosis_2024-03-07-09-05-01.tar.gz "), false));
    // The recorder's home callback refers to the local TempDir, so InfoReader must not be left
    // holding the recorder once this test ends.
    InfoReader::releaseDiagnosisLog();
}

// The seven safety inputs weigh 1, 2, 4, ..., 64 in their order; the two
// outputs 1 and 2.
TEST_F(WebStatusMessagesTest, SafetyWordsPackTheFlagsByTheirNumbers) {
    // One row gives the inputs in the order of their weights, the outputs, and the two words. Row
    // four sets inputs 0, 2, 5 and 6, so safety_in is 1 + 4 + 32 + 64 = 101, and both outputs make
    // safety_out 1 + 2 = 3.
    struct Case {
        bool in[7];
        bool out[2];
        int safetyIn;
        int safetyOut;
    };
    const Case cases[] = {
        {{false, false, false, false, false, false, false}, {false, false}, 0, 0},
        {{true, false, false, false, false, false, false}, {true, false}, 1, 1},
        {{false, false, true, false, false, false, false}, {false, true}, 4, 2},  // protective stop
        {{true, false, true, false, false, true, true}, {true, true}, 1 + 4 + 32 + 64, 3},
        {{true, true, true, true, true, true, true}, {true, true}, 127, 3},
        {{false, true, false, true, true, false, false}, {false, false}, 2 + 8 + 16, 0},
    };
    for (const Case& c : cases) {
        // All nine counted flags are assigned for each row, so nothing is left over from the row
        // before and no reset is needed. The spare flag is set even in the all-false row, where
        // counting it would turn the expected 0 into something else.
        fillSnapshot([&](DataBlock& s) {
            s.systemEmergencyStop = c.in[0];
            s.externalEmergencyStop = c.in[1];
            s.protectiveStopInput = c.in[2];
            s.safetyModeInput = c.in[3];
            s.enablingSwitch = c.in[4];
            s.safetyConfigInput0 = c.in[5];
            s.safetyConfigInput1 = c.in[6];
            s.safetyIoSpare = true;  // never counted
            s.safetyConfigOutput0 = c.out[0];
            s.safetyConfigOutput1 = c.out[1];
        });
        const rapidjson::Document doc = parsed(WebServer::IOUpdate(false));
        const rapidjson::Value& io = at(doc, "safety_io");
        EXPECT_EQ(at(io, "safety_in").GetInt(), c.safetyIn);
        EXPECT_EQ(at(io, "safety_out").GetInt(), c.safetyOut);
    }
}

// The text a member is written as, cut from the message.
std::string memberText(const std::string& json, const std::string& member) {
    // The opening quote is part of the key, so "speed" does not match inside "jog_speed", nor
    // "bool_registers_input" inside "fun_bool_registers_input".
    const std::string key = "\"" + member + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return "<missing>";
    const std::size_t from = at + key.size();
    const std::size_t to = json.find_first_of(",}]", from);
    return json.substr(from, to - from);
}

// "update" keeps 8 digits after the point, "ioInfo" 6 (cut, not rounded);
// below 10^-(m+1) a value reads 0.0; what is not finite reads null.
TEST_F(WebStatusMessagesTest, NumbersKeepTheDigitsOfTheirMessage) {
    struct Case {
        double value;
        const char* update;
        const char* ioInfo;
    };
    // Rounding would end the first row in 79 and 57 instead of 78 and 56. 4e-9 lies above the
    // limit of "update", 10^-9, and stays, but below that of "ioInfo", 10^-7, and reads 0.0. 1e-10
    // is below both.
    const Case cases[] = {
        {0.123456789, "0.12345678", "0.123456"},
        {4e-9, "4e-9", "0.0"},
        {1e-10, "0.0", "0.0"},
        {1.5, "1.5", "1.5"},
        {-2.0, "-2.0", "-2.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
        {std::numeric_limits<double>::infinity(), "null", "null"},
        {-std::numeric_limits<double>::infinity(), "null", "null"},
    };
    for (const Case& c : cases) {
        fillSnapshot([&](DataBlock& s) {
            s.globalSpeed = c.value;
            // The value goes first in the array because memberText() cuts at the first comma and
            // so sees the first element alone.
            s.toolAnalogInputs = {c.value, 0.0};
        });
        EXPECT_EQ(memberText(WebServer::taskUpdate(), "speed"), c.update) << c.value;
        const std::string io = WebServer::IOUpdate(false);
        EXPECT_EQ(memberText(io, "tool_analog_voltage_in"), std::string("[") + c.ioInfo) << c.value;
        // JSON has no spelling for NaN or infinity; written as such they would make the whole
        // message unreadable for the page, not just this member.
        EXPECT_FALSE(parsed(io).HasParseError());
    }
}

TEST_F(WebStatusMessagesTest, RegistersAreNumbersAndDigitalIoIntegers) {
    fillSnapshot([](DataBlock& s) {
        // The fields set here sit mostly at the first or last index of their array (0, 15, 31),
        // where an offset or a short copy would show.
        s.boolRegisterInputs[0] = 1;
        s.funBoolRegisterOutputs[15] = 1;
        s.wordRegisterInputs[0] = -1;  // all 16 bits set
        s.wordRegisterOutputs[31] = 12345;
        s.floatRegisterInputs[2] = 0.25f;
        s.digitalInputs[3] = 1;
        s.toolDigitalOutputs = {1, 0};
    });
    const std::string text = WebServer::IOUpdate(false);
    const rapidjson::Document doc = parsed(text);
    const rapidjson::Value& reg = at(doc, "Register");
    EXPECT_EQ(at(reg, "bool_registers_input").Size(), 64u);
    EXPECT_EQ(at(reg, "fun_bool_registers_input").Size(), 16u);
    EXPECT_EQ(at(reg, "word_registers_input").Size(), 32u);
    // Checked as text: registers are written with a decimal point, even the boolean ones, and 1.0
    // and 1 would compare equal once read as doubles.
    EXPECT_EQ(memberText(text, "bool_registers_input"), "[1.0");
    EXPECT_EQ(numbers(at(reg, "fun_bool_registers_output"))[15], 1.0);
    // The register holds -1 but is shown as an unsigned 16-bit word: 65536 - 1 = 65535.
    EXPECT_EQ(memberText(text, "word_registers_input"), "[65535.0");
    EXPECT_EQ(numbers(at(reg, "word_registers_output"))[31], 12345.0);
    EXPECT_EQ(numbers(at(reg, "float_registers_input"))[2], 0.25);
    const rapidjson::Value& io = at(doc, "Io");
    // The counterpart of the registers: a digital input is written as 0, without a point, and so
    // parses as an integer.
    EXPECT_EQ(memberText(text, "gen_digital_input"), "[0");
    EXPECT_TRUE(at(io, "gen_digital_input")[3].IsInt());
    EXPECT_EQ(at(io, "gen_digital_input")[3].GetInt(), 1);
    EXPECT_EQ(at(io, "tool_io_out").Size(), 2u);
    EXPECT_EQ(at(io, "tool_io_out")[0].GetInt(), 1);
}

// Fields only the page reports, each set alone from zeroed records: the
// joints' supply voltages (the arm's six joints), the dual-robot partner,
// the general outputs' modes and the hand-guiding flag, as the snapshot
// holds them. Binary fractions, exact within the messages' decimals.
TEST_F(WebStatusMessagesTest, PageOnlyFieldsCarryTheSnapshotsValues) {
    struct Case {
        const char* name;
        bool update;  // "update", else "ioInfo"
        // Member names to follow from the top of the message down to the value.
        std::vector<const char*> path;
        // A plain function pointer is enough because the setters capture nothing; fillSnapshot()
        // takes it like any other callable.
        void (*set)(DataBlock&);
        // A single value is held as a list of one, and a flag as 1 or 0, so that one comparison
        // serves every row.
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"joint voltage", false, {"PowerSupply", "joint_voltage"},
         [](DataBlock& s) {
             // Fills seven joints though the message shows six: the seventh would read 48 + 6 *
             // 0.25 = 49.5 and must not appear. The peak and valley rows do the same, and the
             // three ranges do not overlap, so voltages taken from the wrong field fail.
             for (std::size_t j = 0; j < 7; ++j) s.joints[j].voltage = 48.0f + 0.25f * static_cast<float>(j);
         },
         {48.0, 48.25, 48.5, 48.75, 49.0, 49.25}},
        {"joint peak voltage", false, {"PowerSupply", "joint_peak_voltage"},
         [](DataBlock& s) {
             for (std::size_t j = 0; j < 7; ++j) s.joints[j].peakVoltage = 50.0f + 0.5f * static_cast<float>(j);
         },
         {50.0, 50.5, 51.0, 51.5, 52.0, 52.5}},
        {"joint valley voltage", false, {"PowerSupply", "joint_valley_voltage"},
         [](DataBlock& s) {
             for (std::size_t j = 0; j < 7; ++j) s.joints[j].valleyVoltage = 46.0f - 0.125f * static_cast<float>(j);
         },
         {46.0, 45.875, 45.75, 45.625, 45.5, 45.375}},
        {"partner's TCP pose", true, {"SyncInfo", "tcp_pos_base"},
         [](DataBlock& s) { s.syncTcpPoseBase = {0.5, -0.25, 0.125, 1.5, -1.5, 3.0}; },
         {0.5, -0.25, 0.125, 1.5, -1.5, 3.0}},
        {"partner's joints", true, {"SyncInfo", "joints_pos"},
         [](DataBlock& s) { s.syncJointPosition = {-0.5, 0.75, 1.25, -2.5, 0.0625, 2.0}; },
         {-0.5, 0.75, 1.25, -2.5, 0.0625, 2.0}},
        {"partner's base", true, {"SyncInfo", "base"},
         [](DataBlock& s) { s.syncBase = {1.0, 2.0, -0.5, 0.0, 0.25, -0.125}; }, {1.0, 2.0, -0.5, 0.0, 0.25, -0.125}},
        {"partner's model", true, {"SyncInfo", "model"}, [](DataBlock& s) { s.syncModel = -2; }, {-2}},
        {"general output modes", false, {"Io", "gen_digital_output_mode"},
         [](DataBlock& s) {
             // Cycles through 0, 1, 2, so the sixteen outputs end on 15 % 3 = 0; modes reduced to
             // a flag would lose the 2.
             for (std::size_t i = 0; i < 16; ++i) s.digitalOutputModes[i] = static_cast<std::int32_t>(i % 3);
         },
         {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
        {"hand guiding", true, {"handling"}, [](DataBlock& s) { s.handGuiding = true; }, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's field, so each value is seen against zeros everywhere else.
        reset();
        fillSnapshot(c.set);
        const rapidjson::Document doc = parsed(c.update ? WebServer::taskUpdate() : WebServer::IOUpdate(true));
        const rapidjson::Value* v = &doc;
        // v points into doc, which stays in scope until the comparison is done. A wrong name makes
        // at() report it and hand on the null value.
        for (const char* key : c.path) v = &at(*v, key);
        const std::vector<double> got =
            v->IsArray() ? numbers(*v) : std::vector<double>{v->IsBool() ? (v->GetBool() ? 1.0 : 0.0) : v->GetDouble()};
        EXPECT_EQ(got, c.expected);
    }
}

// The three running times, each set alone in zeroed records and only in the
// record the page reads (the published snapshot): its member must carry it
// and the others stay 0, and the same value in the live record alone must
// not show, so a member read from a neighbouring field or from the live
// record fails here. The program's time is in ms: 40 days of it do not fit
// in 32 bits and must arrive whole.
TEST_F(WebStatusMessagesTest, EachRunningTimeComesFromItsOwnFieldOfTheSnapshot) {
    // 40 * 86,400,000 = 3,456,000,000, above the signed 32-bit maximum of 2,147,483,647. The LL
    // suffix makes the product itself 64-bit; in plain int it would overflow before being stored.
    constexpr std::int64_t kFortyDaysMs = 40LL * 24 * 3600 * 1000;
    struct Case {
        const char* name;
        void (*set)(DataBlock&);
        std::int64_t runTime, totalRunTime, programTime;  // as the page shows them
    };
    const Case cases[] = {
        {"process running time", [](DataBlock& b) { b.runTime = 3 * 3600 + 25 * 60 + 7; }, 3 * 3600 + 25 * 60 + 7, 0, 0},
        {"accumulated running time", [](DataBlock& b) { b.totalRunTime = 900LL * 24 * 3600; }, 0, 900LL * 24 * 3600, 0},
        {"program running time", [](DataBlock& b) { b.programRunTime = 40LL * 24 * 3600 * 1000; }, 0, 0, kFortyDaysMs},
    };
    // Gives the three times in the order of the Case fields. GetInt64() also requires the members
    // to be written as integers, without a decimal point.
    auto shown = [] {
        const rapidjson::Document doc = parsed(WebServer::taskUpdate());
        return std::vector<std::int64_t>{at(doc, "run_time").GetInt64(), at(doc, "total_run_time").GetInt64(),
                                         at(at(doc, "Program"), "time").GetInt64()};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fillSnapshot(c.set);
        EXPECT_EQ(shown(), (std::vector<std::int64_t>{c.runTime, c.totalRunTime, c.programTime}));
        // The snapshot must be zeroed again before the live record is filled, or the value from
        // the first half would still be shown.
        reset();
        c.set(GlobalValue::s_data_robot);
        EXPECT_EQ(shown(), (std::vector<std::int64_t>{0, 0, 0})) << "live record only";
    }
}

TEST_F(WebStatusMessagesTest, SystemModesAndBrakesFollowTheirRules) {
    struct Case {
        int operationMode;
        int controlMode;
        int jointCount;
        int robotControlMode;
        std::size_t brakes;
    };
    // In these rows control mode 1 adds 10 to the operation mode: 2 becomes 12 and 1 becomes 11.
    // Control modes 0 and 2 leave it as it is. The last column is the joint count again:
    // "brake_state" has one entry per joint, down to none and up to seven.
    const Case cases[] = {{0, 0, 6, 0, 6}, {2, 0, 6, 2, 6}, {2, 1, 6, 12, 6}, {1, 1, 0, 11, 0}, {0, 2, 7, 0, 7}};
    for (const Case& c : cases) {
        fillSnapshot([&](DataBlock& s) {
            s.operationMode = c.operationMode;
            // All seven entries are filled and alternate from 1, so the length of the list comes
            // from the joint count, not from the data, and a shifted list fails at its first
            // entry.
            s.brakeState = {1, 0, 1, 0, 1, 0, 1};
        });
        GlobalValue::s_control_mode = c.controlMode;
        GlobalValue::s_joint_count = c.jointCount;
        const rapidjson::Document doc = parsed(WebServer::taskUpdate());
        EXPECT_EQ(at(at(doc, "System"), "robot_control_mode").GetInt(), c.robotControlMode);
        EXPECT_EQ(at(at(doc, "System"), "control_mode").GetInt(), c.controlMode);
        const std::vector<double> brakes = numbers(at(doc, "brake_state"));
        // Stops the test on a wrong length, which the loop below, bounded by the list itself,
        // would not notice.
        ASSERT_EQ(brakes.size(), c.brakes);
        for (std::size_t j = 0; j < brakes.size(); ++j) EXPECT_EQ(brakes[j], j % 2 == 0 ? 1.0 : 0.0);
    }
}

TEST_F(WebStatusMessagesTest, LiveRecordFieldsComeFromTheLiveRecord) {
    DataBlock& live = GlobalValue::s_data_robot;
    // Servo states are numbers rather than flags: 0, 1, 2, 0, 1, 2 must arrive with the 2 intact.
    for (std::size_t j = 0; j < 6; ++j) live.joints[j].servoStatus = static_cast<std::int32_t>(j % 3);
    live.encoderCount = -4711;
    live.powerOn = true;
    live.endForceRaw = pose(1.0f);
    live.endForceTool = pose(2.0f);
    live.endForceBase = pose(3.0f);
    // The snapshot holds other values: they must not show.
    fillSnapshot([](DataBlock& s) {
        s.encoderCount = 99;
        s.powerOn = false;
        s.endForceRaw = pose(-1.0f);
    });
    const rapidjson::Document doc = parsed(WebServer::taskUpdate());
    const rapidjson::Value& servo = at(at(doc, "System"), "servo_ready");
    // RapidJSON asserts on an index past the end, so the size has to hold before the loop reads
    // six entries.
    ASSERT_EQ(servo.Size(), 6u);
    for (rapidjson::SizeType j = 0; j < 6; ++j) EXPECT_EQ(servo[j].GetInt(), static_cast<int>(j % 3));
    EXPECT_EQ(at(doc, "inc").GetInt(), -4711);
    EXPECT_TRUE(at(doc, "is_power_on").IsTrue());
    const rapidjson::Value& force = at(doc, "Force");
    expectPose(at(force, "raw"), pose(1.0f), "raw");
    expectPose(at(force, "tool"), pose(2.0f), "tool");
    expectPose(at(force, "base"), pose(3.0f), "base");
}

TEST_F(WebStatusMessagesTest, ToolButtonShowsTheButtonElseTheRecordingFlag) {
    struct Case {
        std::uint8_t button;
        bool recordPos;
        bool want;
    };
    // The four rows cover neither source set, the button alone, the recording flag alone, and a
    // button value of 2: anything other than zero counts as pressed.
    for (const Case& c : {Case{0, false, false}, Case{1, false, true}, Case{0, true, true}, Case{2, false, true}}) {
        // The S button is the second entry of the pair.
        GlobalValue::s_data_robot.toolButtons = {0, c.button};
        GlobalValue::s_record_pos = c.recordPos;
        EXPECT_EQ(parsed(WebServer::IOUpdate(false))["tool_button_S"].GetBool(), c.want);
    }
    // The other button is not the S button.
    GlobalValue::s_data_robot.toolButtons = {1, 0};
    GlobalValue::s_record_pos = false;
    EXPECT_FALSE(parsed(WebServer::IOUpdate(false))["tool_button_S"].GetBool());
}

TEST_F(WebStatusMessagesTest, UpdateResetsTheHeartbeatAndKeepsExternalAxesOutBeforeStart) {
    // A value other than 0, so that the check below can tell a reset from a counter nobody
    // touched.
    GlobalValue::s_heartbeat_count = 1400;
    GlobalValue::s_state_robot = 1;
    const rapidjson::Document doc = parsed(WebServer::taskUpdate());
    EXPECT_EQ(GlobalValue::s_heartbeat_count.load(), 0);
    // Before the start the member is still there as an empty list, so a reader can go through it
    // without first testing whether it exists.
    EXPECT_TRUE(at(doc, "eaxis_info").IsArray());
    EXPECT_EQ(at(doc, "eaxis_info").Size(), 0u);
}

TEST_F(WebStatusMessagesTest, DateTimeIsTheSnapshotsLocalTime) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    // Zeroed records hold no time, and the message then carries an empty string in place of a
    // date.
    EXPECT_STREQ(parsed(WebServer::IOUpdate(false))["DateTime"].GetString(), "");
    fillSnapshot([&](DataBlock& s) { s.localTime = &t; });
    // The text adds back the 1900 years and the one month that tm leaves out, and pads to two
    // digits. The six parts all differ, so a swapped pair would show.
    EXPECT_STREQ(parsed(WebServer::IOUpdate(false))["DateTime"].GetString(), "2026:03:04:05:06:07");
    // The snapshot stores the address of the local t, so it is taken out before t goes out of
    // scope.
    fillSnapshot([](DataBlock& s) { s.localTime = nullptr; });
}

TEST_F(WebStatusMessagesTest, TcpInfoShowsThePrintIndexSigned) {
    // The counter is an unsigned byte but is shown as a signed one: from 128 on, 256 is
    // subtracted, so 200 reads 200 - 256 = -56. 127 and 128 are the two sides of that step.
    for (const auto& c : {std::pair<int, int>{5, 5}, {127, 127}, {128, -128}, {200, -56}, {255, -1}}) {
        TCPServerState::print_index = static_cast<std::uint8_t>(c.first);
        EXPECT_EQ(parsed(WebServer::taskTcpInfo())["print_index"].GetInt(), c.second) << c.first;
    }
}

// Builds a queue entry. snprintf cuts each text to its field and ends it with a zero byte, so the
// 511-character texts used below need fields of at least 512 bytes to come out whole.
RCError record(std::uint32_t code, const std::string& message, const std::string& detail,
               const std::string& suggestion) {
    RCError e;
    e.code = code;
    std::snprintf(e.message, sizeof e.message, "%s", message.c_str());
    std::snprintf(e.detail, sizeof e.detail, "%s", detail.c_str());
    std::snprintf(e.suggestion, sizeof e.suggestion, "%s", suggestion.c_str());
    return e;
}

TEST_F(WebStatusMessagesTest, ErrorListFormsOneLinePerRecordAndKeepsLongOnesWhole) {
    // Starts as true, so the false expected after the first call must have been written by
    // errorUpdate(). An empty queue gives an empty string, not a message with an empty list.
    bool notEmpty = true;
    EXPECT_EQ(WebServer::errorUpdate(notEmpty), "");
    EXPECT_FALSE(notEmpty);

    const std::string long511(511, 'x');
    // Two-byte characters (U+00E9); the detail starts one byte off, so a cut
    // of the line after byte 999 would split one of its characters.
    std::string accents;
    for (int i = 0; i < 255; ++i) accents += "\xC3\xA9";
    // Drops one whole two-byte character and puts a single byte in front: 509 bytes. The detail
    // starts at offset 12 + 510 + 1 = 523, so after the x its characters begin at even offsets,
    // one of them covering bytes 998 and 999. Keeping only the first 999 bytes would halve it.
    const std::string oddAccents = "x" + accents.substr(2);
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue.push_back(record(0x00010203u, "Move failed", "joint 2", "check limits"));
        RCError::s_error_queue.push_back(record(0xABu, "Task undefined", "", "web"));
        RCError::s_error_queue.push_back(record(0x1u, "Stop", "detail", ""));
        RCError::s_error_queue.push_back(record(0x2u, long511, long511, long511));
        RCError::s_error_queue.push_back(record(0x3u, accents, oddAccents, accents));
    }
    const std::string text = WebServer::errorUpdate(notEmpty);
    const rapidjson::Document doc = parsed(text);
    rapidjson::Document strict;
    // RapidJSON does not check the encoding unless asked, so the parse in parsed() would accept a
    // broken character; this second parse is what detects one.
    strict.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
    EXPECT_FALSE(strict.HasParseError()) << "not valid UTF-8";
    EXPECT_TRUE(notEmpty);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"task", "list"}));
    const rapidjson::Value& list = at(doc, "list");
    ASSERT_EQ(list.Size(), 5u);
    // The code is padded to eight upper-case hex digits. The next two lines show the separators:
    // without a detail the suggestion follows the colon directly, while without a suggestion the
    // ". " after the detail stays.
    EXPECT_STREQ(list[0].GetString(), "[0x00010203]Move failed:joint 2. check limits");
    EXPECT_STREQ(list[1].GetString(), "[0x000000AB]Task undefined:web");
    EXPECT_STREQ(list[2].GetString(), "[0x00000001]Stop:detail. ");
    // 12 + 511 + 1 + 511 + 2 + 511 = 1548 characters, none lost.
    const std::string full = "[0x00000002]" + long511 + ":" + long511 + ". " + long511;
    EXPECT_EQ(std::string(list[3].GetString(), list[3].GetStringLength()), full);
    EXPECT_EQ(list[3].GetStringLength(), 1548u);
    EXPECT_EQ(std::string(list[4].GetString(), list[4].GetStringLength()),
              "[0x00000003]" + accents + ":" + oddAccents + ". " + accents);
}

TEST_F(WebStatusMessagesTest, LogListIsDrainedFrontFirst) {
    std::mutex mu;
    // The quotes in the first line check that log text is escaped when it is put into the message.
    std::list<std::string> lines = {"first \"quoted\"", "second"};
    WebLogSource::s_mutex = &mu;
    WebLogSource::s_list = &lines;
    {
        // log2UIUpdate() is called with the log's mutex already held by the caller. std::mutex is
        // not recursive, so the function must not lock it again.
        std::lock_guard<std::mutex> lock(mu);
        const rapidjson::Document doc = parsed(WebServer::log2UIUpdate());
        EXPECT_STREQ(doc["task"].GetString(), "Log2UI");
        ASSERT_EQ(doc["logs"].Size(), 2u);
        EXPECT_STREQ(doc["logs"][0].GetString(), "first \"quoted\"");
        EXPECT_STREQ(doc["logs"][1].GetString(), "second");
    }
    // Reported lines are removed from the source list, so a second call would not send them again.
    EXPECT_TRUE(lines.empty());
    // The source holds plain pointers to this test's local mutex and list; they must be gone
    // before the locals are.
    WebLogSource::s_mutex = nullptr;
    WebLogSource::s_list = nullptr;
}

TEST_F(WebStatusMessagesTest, ListsOfPartsNotRunningAreEmpty) {
    const rapidjson::Document values = parsed(WebServer::valueUpdate());
    // The members stay in place when there is nothing to list: no running program gives an empty
    // "Global", not a missing one.
    EXPECT_EQ(keys(values), (std::vector<std::string>{"task", "values", "Global"}));
    EXPECT_EQ(values["Global"].Size(), 0u);
    const rapidjson::Document modbus = parsed(WebServer::taskModbusInfo());
    EXPECT_EQ(keys(modbus), (std::vector<std::string>{"task", "enabled", "connected", "master", "modbus_rtu"}));
    const rapidjson::Document io = parsed(WebServer::IOUpdate(false));
    EXPECT_EQ(io["hook"].Size(), 0u);
    EXPECT_EQ(io["running_task_list"].Size(), 0u);  // no dispatcher
    EXPECT_STREQ(parsed(WebServer::pluginValueUpdate())["task"].GetString(), "getPluginValueList");
}

TEST_F(WebStatusMessagesTest, VariableListsCarryTheDocumentsAndTheRunningProgramsGlobals) {
    // The file system is one shared instance that reset() does not clear, so the two entries added
    // here are deleted at the end of the test.
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    auto count = std::make_shared<Variable::Data>();
    count->type = 1;
    count->doubleValueInit = 4.0;
    ASSERT_EQ(fs->getVariable()->addValue("count", count), 0);
    auto speed = std::make_shared<Variable::Data>();
    speed->type = 2;
    speed->strValueInit = "fast";
    ASSERT_EQ(fs->getPluginVariable()->getVariable("weld")->addValue("mode", speed), 0);

    compiler::RobotCompiler host([](lua_State*, lua_Debug*, compiler::rsi_media*) {}, {});
    // Globals of four kinds: a number, a boolean, a nested table and a function. The function gets
    // no node, which is why three nodes are expected further down.
    ASSERT_EQ(host.runString("n = 1.5 on = false t = {'a', {x = 2}} f = print"), 0);
    {
        std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
        // valueUpdate() finds the running program through this shared pointer to the local host.
        // It is set under its mutex for the one call and cleared again before host is closed, so
        // no reader can reach a closed interpreter.
        RunProgramTask::compiler = &host;
    }
    const rapidjson::Document values = parsed(WebServer::valueUpdate());
    {
        std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
        RunProgramTask::compiler = nullptr;
    }
    host.close(3);
    EXPECT_EQ(keys(values), (std::vector<std::string>{"task", "values", "Global"}));
    ASSERT_EQ(values["values"]["values"].Size(), 1u);
    EXPECT_STREQ(values["values"]["values"][0]["name"].GetString(), "count");
    EXPECT_EQ(values["values"]["values"][0]["value"].GetDouble(), 4.0);
    ASSERT_EQ(values["Global"].Size(), 1u);
    const rapidjson::Value& root = values["Global"][0];
    EXPECT_STREQ(root["name"].GetString(), "_global");
    EXPECT_EQ(root["type"].GetInt(), 3);
    // Each node {"name", "type", "value"}; a table's value is its children.
    std::map<std::string, const rapidjson::Value*> nodes;
    for (const rapidjson::Value& node : root["value"].GetArray()) {
        EXPECT_EQ(keys(node), (std::vector<std::string>{"name", "type", "value"}));
        nodes[node["name"].GetString()] = &node;
    }
    // Looking up an absent name in the map would insert a null pointer, and the lines below would
    // dereference it; a short list therefore ends the test here.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ((*nodes["n"])["type"].GetInt(), 1);
    EXPECT_EQ((*nodes["n"])["value"].GetDouble(), 1.5);
    EXPECT_EQ((*nodes["on"])["type"].GetInt(), 0);
    EXPECT_FALSE((*nodes["on"])["value"].GetBool());
    const rapidjson::Value& t = (*nodes["t"])["value"];
    ASSERT_EQ(t.Size(), 2u);
    // Keys of a table are given as text. The array part of t has the numeric keys 1 and 2, and 1
    // is written with six decimals.
    EXPECT_STREQ(t[0]["name"].GetString(), "1.000000");
    EXPECT_STREQ(t[0]["value"].GetString(), "a");
    EXPECT_EQ(t[1]["type"].GetInt(), 3);
    // The second entry of t is itself a table, so its value is again a list of nodes, here the
    // single x = 2.
    EXPECT_STREQ(t[1]["value"][0]["name"].GetString(), "x");
    EXPECT_EQ(t[1]["value"][0]["value"].GetDouble(), 2.0);

    const rapidjson::Document plugins = parsed(WebServer::pluginValueUpdate());
    // Plugin variables are grouped one level deeper than the document's: first the domain, then
    // its own list of values.
    EXPECT_STREQ(plugins["values"]["variable_domain"][0]["domain"].GetString(), "weld");
    EXPECT_STREQ(plugins["values"]["variable_domain"][0]["values"]["values"][0]["value"].GetString(), "fast");

    fs->getVariable()->deleteValue("count");
    fs->getPluginVariable()->deleteDomain("weld");
}

}  // namespace
}  // namespace rc::control
