// The legacy safety board's parameters document: safety.json to the board's
// record field by field and back, missing and refused values, and the
// built-in model templates with their checksums.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/RCError.h"
#include "control/filesystem/Safety.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using rc::control::Safety;
using Record = Safety::Record;
using Monitor = Safety::Monitor;
using Planes = Safety::PlaneConfigs;

// The upper 16 bits hold 1 and the lower 16 bits hold 0x0701, which is 1793, matching the pair in
// the trailing remark.
constexpr std::uint32_t kLoadErrorCode = 0x00010701;  // 1/1793

// Looks at the numeric code alone, so other errors in the same batch neither fail the check nor
// show up in its output.
bool raised(std::uint32_t code) {
    for (const auto& e : fstest::drainErrors())
        if (e.code == code) return true;
    return false;
}

// Uses EXPECT because the ASSERT macros need a function returning void. After a syntax error the
// test therefore goes on with a null document, and the text printed here tells which input was at
// fault.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// ---- the key list: where each value of the file lands in the record.

// A number of the file (JSON number or integer) and the record field it fills.
struct NumberField {
    // Serves twice: fullFile() writes through this pointer, and the tests print it when the field
    // does not match.
    std::string name;     // JSON pointer of the value
    // Takes the planes as well as the record because each plane's "config" object is stored in
    // planeConfigs, outside Record. Returning double loses nothing for 32-bit integers, so one
    // type covers channels, axes and reals.
    std::function<double(const Record&, const Planes&)> field;
};

// Returns a reference into r, so the record has to outlive the result; the accessors below read a
// number from it at once.
const Monitor& monitorOf(const Record& r, bool normal) { return normal ? r.normal_monitor : r.reduce_monitor; }

// The position in this list decides the value a field gets from valueOf(), and fullFile() and the
// tests each build the list anew, so the order must not depend on anything that varies. It has 129
// entries: 9 for the tool offsets, 42 for the planes, 7 channels, 35 for each of the two monitors
// and the checksum.
std::vector<NumberField> numberFields() {
    std::vector<NumberField> f;
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k)
            f.push_back({"/tcp_offset/" + std::to_string(t) + "/xyz/" + std::to_string(k),
                         [t, k](const Record& r, const Planes&) { return r.tcp_xyz[t][k]; }});
    for (int p = 0; p < 6; ++p) {
        for (int k = 0; k < 5; ++k)
            f.push_back({"/safetyplane/" + std::to_string(p) + "/param/" + std::to_string(k),
                         [p, k](const Record& r, const Planes&) { return r.plane_param[p][k]; }});
        // The two config accessors read from the planes and ignore the record, unlike the param
        // accessor above them. For plane 0 they sit at indexes 14 and 15.
        f.push_back({"/safetyplane/" + std::to_string(p) + "/config/axis",
                     [p](const Record&, const Planes& c) { return c[p].axis; }});
        f.push_back({"/safetyplane/" + std::to_string(p) + "/config/offset",
                     [p](const Record&, const Planes& c) { return c[p].offset; }});
    }
    // Pointers to members let the table name fields without having a record yet. The element type
    // also pins each of these fields to std::uint32_t, since a field of another type would not
    // compile here.
    const std::vector<std::pair<const char*, std::uint32_t Record::*>> io = {
        {"protective_stop_reset_input", &Record::protective_stop_reset_input},
        {"automode_protective_stop_input", &Record::automode_protective_stop_input},
        {"automode_protective_stop_reset_input", &Record::automode_protective_stop_reset_input},
        {"reduce_mode_input", &Record::reduce_mode_input},
        {"protective_stop_output", &Record::protective_stop_output},
        {"automode_protective_stop_output", &Record::automode_protective_stop_output},
        {"reduce_mode_output", &Record::reduce_mode_output},
    };
    // The init capture m = m copies the member pointer, because a structured binding cannot be
    // captured by name before C++20. The copy also keeps the accessor valid after the local table
    // is gone.
    for (const auto& [key, m] : io)
        f.push_back({std::string("/safetyIO/") + key, [m = m](const Record& r, const Planes&) { return r.*m; }});
    // Both monitors get the same keys but different indexes, so mixing them up shows. For example,
    // max_tcp_speed is entry 58 with value 87.25 in the normal monitor and entry 93 with value
    // 139.75 in the reduced one.
    for (bool normal : {true, false}) {
        const std::string mon = normal ? "/normal_monitor/" : "/reduce_monitor/";
        const std::vector<std::pair<const char*, double Monitor::*>> singles = {
            {"max_tcp_speed", &Monitor::max_tcp_speed},     {"max_tcp_force", &Monitor::max_tcp_force},
            {"max_elbow_speed", &Monitor::max_elbow_speed}, {"max_elbow_force", &Monitor::max_elbow_force},
            {"max_power", &Monitor::max_power},             {"max_momentum", &Monitor::max_momentum},
            {"max_collision_force", &Monitor::max_collision_force},
        };
        for (const auto& [key, m] : singles)
            f.push_back({mon + key, [normal, m = m](const Record& r, const Planes&) { return monitorOf(r, normal).*m; }});
        using Joints = std::array<double, 7>;
        // Each array contributes one entry per joint, so a shifted or reversed joint order fails
        // on the exact element, for example "/normal_monitor/joint_speed_limit/3".
        const std::vector<std::pair<const char*, Joints Monitor::*>> joints = {
            {"joint_pos_limit_max", &Monitor::joint_pos_limit_max},
            {"joint_pos_limit_min", &Monitor::joint_pos_limit_min},
            {"joint_speed_limit", &Monitor::joint_speed_limit},
            {"joint_force_limit", &Monitor::joint_force_limit},
        };
        for (const auto& [key, m] : joints)
            for (int j = 0; j < 7; ++j)
                f.push_back({mon + key + "/" + std::to_string(j),
                             [normal, m = m, j](const Record& r, const Planes&) { return (monitorOf(r, normal).*m)[j]; }});
    }
    // Last of the list at index 128, which makes its value in the full file 131.
    f.push_back({"/checksum", [](const Record& r, const Planes&) { return r.checksum; }});
    return f;
}

// The text counterpart of NumberField. The accessor returns a copy of the string, so the result
// does not depend on the record's lifetime.
struct TextField {
    std::string name;
    std::function<std::string(const Record&, const Planes&)> field;
};

// Gives 15 entries, filled with "text 0" to "text 14" by position. A plane has two names with
// different homes: for plane 0, "text 3" goes to the record's plane_name and "text 4" to the name
// in planeConfigs.
std::vector<TextField> textFields() {
    std::vector<TextField> f;
    for (int t = 0; t < 3; ++t)
        f.push_back({"/tcp_offset/" + std::to_string(t) + "/name",
                     [t](const Record& r, const Planes&) { return r.tcp_name[t]; }});
    for (int p = 0; p < 6; ++p) {
        f.push_back({"/safetyplane/" + std::to_string(p) + "/name",
                     [p](const Record& r, const Planes&) { return r.plane_name[p]; }});
        f.push_back({"/safetyplane/" + std::to_string(p) + "/config/name",
                     [p](const Record&, const Planes& c) { return c[p].name; }});
    }
    return f;
}

// Flags need no accessor function, since both live directly in the record and a member pointer
// reaches them.
struct FlagField {
    std::string name;
    bool Record::*field;
};
const std::vector<FlagField> kFlags = {
    {"/safety_hardware/robot_operation_mode", &Record::robot_operation_mode},
    {"/safety_hardware/enable_device", &Record::enable_device},
};

// Every value of the key list distinct: integers where the file has integers
// (the channels, "axis", "checksum"), fractions elsewhere.
bool integral(const std::string& pointer) {
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    // The axis key has the plane's index in front of it, so it is searched for anywhere in the
    // pointer.
    return pointer.rfind("/safetyIO/", 0) == 0 || pointer == "/checksum" ||
           pointer.find("/config/axis") != std::string::npos;
}
// Entry 0 gives 0.25 and entry 1 gives 1.75, while the axis of plane 0 at index 14 gives 17. The
// fractional values end in .25 or .75, so they never equal an integer one, and being multiples of
// 0.25 they are exact in binary and can be compared with EXPECT_EQ.
double valueOf(std::size_t index, const std::string& pointer) {
    return integral(pointer) ? static_cast<double>(index + 3) : 0.25 + static_cast<double>(index) * 1.5;
}

// Builds the document from the key lists alone. Setting through a JSON pointer creates the missing
// parents, and a numeric token such as the 0 in "/tcp_offset/0/xyz/0" creates an array, so no
// skeleton is needed first.
rapidjson::Document fullFile() {
    rapidjson::Document doc;
    doc.SetObject();
    const auto numbers = numberFields();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const double v = valueOf(i, numbers[i].name);
        if (integral(numbers[i].name)) {
            // The cast makes rapidjson store an integer. Passing the double would store 17.0 as a
            // real, which is another kind of JSON number than the file uses for this key.
            rapidjson::Pointer(numbers[i].name.c_str()).Set(doc, static_cast<int>(v));
        } else {
            rapidjson::Pointer(numbers[i].name.c_str()).Set(doc, v);
        }
    }
    // Passing the allocator makes the document copy the characters. That is needed because the
    // temporary string ends with the statement.
    const auto texts = textFields();
    for (std::size_t i = 0; i < texts.size(); ++i)
        rapidjson::Pointer(texts[i].name.c_str()).Set(doc, ("text " + std::to_string(i)).c_str(), doc.GetAllocator());
    // Both flags are set to true because a missing flag reads as false, so false would not prove
    // that the key was read.
    for (const auto& f : kFlags) rapidjson::Pointer(f.name.c_str()).Set(doc, true);
    return doc;
}

class SafetyTest : public fstest::HomeTest {};

// Checks reading on its own: the expected value is recomputed from the index and not taken from
// the document, so a key read into the wrong field cannot cancel itself out.
TEST_F(SafetyTest, EveryKeyOfTheFileLandsInItsField) {
    rapidjson::Document file = fullFile();
    Safety doc;
    doc.fromDom(file);
    const auto numbers = numberFields();
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i].field(doc.safetyConfig, doc.planeConfigs), valueOf(i, numbers[i].name)) << numbers[i].name;
    const auto texts = textFields();
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].field(doc.safetyConfig, doc.planeConfigs), "text " + std::to_string(i)) << texts[i].name;
    for (const auto& f : kFlags) EXPECT_TRUE(doc.safetyConfig.*f.field) << f.name;
    // A complete file must load without reporting any error, not merely without throwing.
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// Checks writing against reading. The test before ties the fields to the file, so here it is
// enough that the second document agrees with the first.
TEST_F(SafetyTest, WrittenFileReadsBackToTheSameFieldsAndText) {
    rapidjson::Document file = fullFile();
    Safety first;
    first.fromDom(file);
    // A non-default mark: if the writer did carry this field, the second document would show 9
    // instead of the default of a fresh record.
    first.safetyConfig.reserved.fill(9);  // not carried by the file

    const std::string written = first.toString();
    Safety second;
    rapidjson::Document again = parse(written);
    second.fromDom(again);
    const auto numbers = numberFields();
    for (const auto& f : numbers)
        EXPECT_EQ(f.field(second.safetyConfig, second.planeConfigs), f.field(first.safetyConfig, first.planeConfigs))
            << f.name;
    for (const auto& f : textFields())
        EXPECT_EQ(f.field(second.safetyConfig, second.planeConfigs), f.field(first.safetyConfig, first.planeConfigs))
            << f.name;
    EXPECT_EQ(second.safetyConfig.reserved, Record{}.reserved);
    // Writing what was just read must give the identical text, so repeated load and save cycles do
    // not drift in digits or member order.
    EXPECT_EQ(second.toString(), written);

    // The writer's member order, at the root and inside a monitor.
    const rapidjson::Document out = parse(written);
    // rapidjson keeps object members in the order of the text, so walking the parsed output gives
    // the order in which they were written.
    std::vector<std::string> root;
    for (const auto& m : out.GetObject()) root.emplace_back(m.name.GetString());
    EXPECT_EQ(root, (std::vector<std::string>{"tcp_offset", "safetyplane", "safetyIO", "safety_hardware",
                                              "normal_monitor", "reduce_monitor", "checksum"}));
    std::vector<std::string> monitor;
    for (const auto& m : out["reduce_monitor"].GetObject()) monitor.emplace_back(m.name.GetString());
    EXPECT_EQ(monitor, (std::vector<std::string>{"max_tcp_speed", "max_tcp_force", "max_elbow_speed",
                                                 "max_elbow_force", "max_power", "max_momentum",
                                                 "max_collision_force", "joint_pos_limit_max", "joint_pos_limit_min",
                                                 "joint_speed_limit", "joint_force_limit"}));
    std::vector<std::string> io;
    for (const auto& m : out["safetyIO"].GetObject()) io.emplace_back(m.name.GetString());
    EXPECT_EQ(io, (std::vector<std::string>{"protective_stop_reset_input", "automode_protective_stop_input",
                                            "automode_protective_stop_reset_input", "reduce_mode_input",
                                            "protective_stop_output", "automode_protective_stop_output",
                                            "reduce_mode_output"}));
}

TEST_F(SafetyTest, NumbersAreWrittenAsRealsAndChannelsAsIntegers) {
    Safety doc;
    // max_power comes as the integer 1250 on purpose: a real field has to accept an integer and is
    // still written with a fraction.
    rapidjson::Document in = parse(R"({"normal_monitor":{"max_power":1250},"safetyIO":{"reduce_mode_input":255},)"
                                   R"("checksum":-7})");
    doc.fromDom(in);
    EXPECT_EQ(doc.safetyConfig.normal_monitor.max_power, 1250.0);
    const std::string out = doc.toString();
    EXPECT_NE(out.find(R"("max_power":1250.0)"), std::string::npos) << out;
    // The character after the number is part of the search text. The comma rules out 255.0 here,
    // and the closing brace in the next check shows that -7 has no fraction and that the checksum
    // ends the root object.
    EXPECT_NE(out.find(R"("reduce_mode_input":255,)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("checksum":-7})"), std::string::npos) << out;
    // The input has no planes, so this is the untouched default of planeConfigs as the writer
    // renders it.
    EXPECT_NE(out.find(R"("config":{"name":"","axis":0,"offset":0.0})"), std::string::npos) << out;
}

// Separates two kinds of absence. A value missing from the file overwrites the field with zero or
// empty text, while reserved and the config of a plane without a "config" object keep what the
// document held before.
TEST_F(SafetyTest, MissingMembersReadAsZeroAndUncarriedFieldsStay) {
    Safety doc;
    doc.safetyConfig.reserved.fill(4);
    // Arrays count from 0, so this is plane 3 of the remark below, and the next line prepares
    // plane 5.
    doc.planeConfigs[2] = {"kept", 3, 0.5};
    doc.planeConfigs[4] = {"kept too", 5, 1.5};
    // Plane 3 has no "config"; plane 5's "config" lacks "axis" and "offset".
    rapidjson::Document in = parse(R"({"safetyplane":[{},{},{"name":"p3"},{},{"config":{"name":"c5"}},{}],)"
                                   R"("safety_hardware":{"robot_operation_mode":1,"enable_device":"true"}})");
    doc.fromDom(in);
    const Record& r = doc.safetyConfig;
    // An untouched record for comparison. It proves that the default of reduce_mode_input is not
    // 0, so the 0 read above must come from loading and not from a field left alone.
    const Record defaults;
    EXPECT_EQ(r.reserved, (std::array<std::int32_t, 9>{4, 4, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(r.checksum, 0);
    EXPECT_EQ(r.tcp_name[0], "");
    EXPECT_EQ(r.plane_name[2], "p3");
    EXPECT_EQ(r.plane_param[2], (std::array<double, 5>{}));
    EXPECT_EQ(r.reduce_mode_input, 0u);  // the record's default is 1: missing reads 0
    EXPECT_NE(defaults.reduce_mode_input, 0u);
    EXPECT_EQ(r.normal_monitor.max_tcp_speed, 0.0);
    EXPECT_EQ(r.reduce_monitor.joint_force_limit, (std::array<double, 7>{}));
    // The file gives 1 and the text "true". Flags are the lenient case: a value of the wrong kind
    // reads as false without an error, whereas a number or name of the wrong kind refuses the
    // file.
    EXPECT_FALSE(r.robot_operation_mode);  // anything but true reads false
    EXPECT_FALSE(r.enable_device);
    EXPECT_EQ(doc.planeConfigs[2], (Safety::SafetyPlaneConfig{"kept", 3, 0.5}));
    // A "config" object that is present replaces the whole entry. Its name is taken and the
    // missing axis and offset become 0, so nothing of {"kept too", 5, 1.5} survives.
    EXPECT_EQ(doc.planeConfigs[4], (Safety::SafetyPlaneConfig{"c5", 0, 0.0}));
    EXPECT_TRUE(fstest::drainErrors().empty());
    // The kept construction data are written back.
    EXPECT_NE(doc.toString().find(R"("config":{"name":"kept","axis":3,"offset":0.5})"), std::string::npos);
}

// Fixed sizes cut the input: three tools, three coordinates and seven joints are read, and a
// longer array is no error. The surplus is not remembered, so loading and saving such a file drops
// it.
TEST_F(SafetyTest, ExtraEntriesAreIgnoredAndGoneAfterTheNextWrite) {
    Safety doc;
    rapidjson::Document in = parse(R"({"tcp_offset":[{"xyz":[1,2,3,4]},{},{},{"name":"fourth"}],"extra":1,)"
                                   R"("normal_monitor":{"joint_speed_limit":[1,2,3,4,5,6,7,8]}})");
    doc.fromDom(in);
    EXPECT_EQ(doc.safetyConfig.tcp_xyz[0], (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(doc.safetyConfig.normal_monitor.joint_speed_limit, (std::array<double, 7>{1, 2, 3, 4, 5, 6, 7}));
    // Goes through the written text instead of the fields, because only the output can show that
    // the surplus entries and the unknown member are gone.
    const rapidjson::Document out = parse(doc.toString());
    EXPECT_FALSE(out.HasMember("extra"));
    EXPECT_EQ(out["tcp_offset"].Size(), 3u);
    EXPECT_EQ(out["tcp_offset"][0]["xyz"].Size(), 3u);
    EXPECT_EQ(out["normal_monitor"]["joint_speed_limit"].Size(), 7u);
}

// Channels are unsigned 32-bit board numbers read from JSON integers; values
// of the wrong kind anywhere refuse the whole file and change nothing.
TEST_F(SafetyTest, RefusedValuesLeaveTheDocumentUnchanged) {
    // The refused flag picks the branch below; channel is compared only for accepted cases and is
    // a filler 0 in the others.
    struct Case {
        const char* name;
        const char* json;
        bool refused;
        std::uint32_t channel;  // reduce_mode_output when accepted
    };
    // The limits are tested on both sides: 4294967295 is 2^32 - 1 and fits a channel, 4294967296
    // does not. The checksum is signed, so 2147483648, one above its largest value, is refused.
    // The later cases put a wrong kind at each level, from a single value up to the root.
    const std::vector<Case> cases = {
        {"largest channel", R"({"safetyIO":{"reduce_mode_output":4294967295}})", false, 4294967295u},
        {"channel zero", R"({"safetyIO":{"reduce_mode_output":0}})", false, 0u},
        {"negative channel", R"({"safetyIO":{"reduce_mode_output":-1}})", true, 0},
        {"channel beyond 32 bits", R"({"safetyIO":{"reduce_mode_output":4294967296}})", true, 0},
        {"fractional channel", R"({"safetyIO":{"reduce_mode_output":3.5}})", true, 0},
        {"channel as text", R"({"safetyIO":{"reduce_mode_output":"3"}})", true, 0},
        {"checksum beyond 32 bits", R"({"checksum":2147483648})", true, 0},
        {"fractional axis", R"({"safetyplane":[{"config":{"axis":1.5}}]})", true, 0},
        {"limit as text", R"({"normal_monitor":{"max_power":"500"}})", true, 0},
        {"name as number", R"({"tcp_offset":[{"name":1}]})", true, 0},
        {"monitor as array", R"({"reduce_monitor":[]})", true, 0},
        {"planes as object", R"({"safetyplane":{}})", true, 0},
        {"plane as number", R"({"safetyplane":[1]})", true, 0},
        {"config as text", R"({"safetyplane":[{"config":"x"}]})", true, 0},
        {"root as array", R"([])", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document per case, so that an accepted value cannot leak into the next one.
        Safety doc;
        // These marks reveal a partial load. Most of the files have no checksum, and reading such
        // a file sets it to 0, so finding 1234 afterwards shows that nothing was applied before
        // the refusal.
        doc.safetyConfig.reduce_mode_output = 77;
        doc.safetyConfig.checksum = 1234;
        doc.planeConfigs[0] = {"before", 2, 0.5};
        rapidjson::Document in = parse(c.json);
        if (c.refused) {
            // A refusal is visible in two ways, the exception and the reported error code, and
            // callers may rely on either.
            EXPECT_THROW(doc.fromDom(in), rc::control::RCRunException);
            EXPECT_TRUE(raised(kLoadErrorCode));
            EXPECT_EQ(doc.safetyConfig.reduce_mode_output, 77u);
            EXPECT_EQ(doc.safetyConfig.checksum, 1234);
            EXPECT_EQ(doc.planeConfigs[0], (Safety::SafetyPlaneConfig{"before", 2, 0.5}));
        } else {
            EXPECT_NO_THROW(doc.fromDom(in));
            EXPECT_EQ(doc.safetyConfig.reduce_mode_output, c.channel);
            EXPECT_TRUE(fstest::drainErrors().empty());
        }
    }
}

// Covers the ways around the file: replacing the record or the planes in memory, and writing a
// record that the document does not hold.
TEST_F(SafetyTest, SettersCopyWholeRecordsAndOtherRecordsUseTheOwnPlanes) {
    Safety doc;
    Record other;
    other.reserved.fill(6);
    other.checksum = 99;
    other.plane_name[1] = "other";
    // Copies the whole record including reserved, which a trip through the file would lose.
    doc.setSafetyConfig(other);
    EXPECT_EQ(doc.safetyConfig.reserved, other.reserved);
    EXPECT_EQ(doc.safetyConfig.checksum, 99);

    std::array<Safety::SafetyPlaneConfig, 6> planes;
    for (int p = 0; p < 6; ++p) planes[p] = {"n" + std::to_string(p), p, p * 0.25};
    // Only a pointer is passed, without a length, so the caller must supply six entries. The
    // comparison of the full array shows that all six are taken, up to {"n5", 5, 1.25}.
    doc.setSafetyPlaneConfig(planes.data());
    EXPECT_EQ(doc.planeConfigs, planes);

    // A record other than the saved one still carries the document's planes.
    Record readBack;
    readBack.plane_name[5] = "read back";
    rapidjson::Document out;
    doc.toDom(readBack, out);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(out["safetyplane"][5]["name"].GetString(), "read back");
    EXPECT_STREQ(out["safetyplane"][5]["config"]["name"].GetString(), "n5");
    EXPECT_EQ(out["safetyplane"][3]["config"]["axis"].GetInt(), 3);
}

// ---- the built-in model templates

struct ModelTemplate {
    const char* model;
    // Only the normal power differs between models. The reduced power is 1000.0 for all of them
    // and is set in templateText().
    double normalPower;
    // Six values per array, one per joint of these arms. The record holds seven, and joints() adds
    // the last as 0.0.
    std::array<double, 6> normalSpeed, normalForce, reduceSpeed, reduceForce;
    // The CRC-16 (polynomial 0xAC9A) of the packed parameters, computed
    // outside this code base from the packing table of the legacy board.
    std::int32_t crc;
};

// The order matters: the last test of this file picks the "tnv10" row by index 2. Changing any
// value of a row changes its packed parameters, so the checksum in that row has to be computed
// anew.
const std::vector<ModelTemplate> kTemplates = {
    {"tnv3", 1250.0, {3.9269, 3.9269, 3.9269, 6.2831, 6.2831, 6.2831}, {75.0, 75.0, 40.0, 12.0, 12.0, 12.0},
     {0.8726, 0.8726, 0.8726, 1.5707, 1.5707, 1.5707}, {50.0, 50.0, 20.0, 9.0, 9.0, 9.0}, 47626},
    {"tnv5", 1800.0, {3.9269, 3.9269, 3.9269, 3.9269, 3.9269, 3.9269}, {205.0, 205.0, 205.0, 40.0, 40.0, 40.0},
     {0.8726, 0.8726, 0.8726, 0.8726, 0.8726, 0.8726}, {150.0, 150.0, 150.0, 20.0, 20.0, 20.0}, 58522},
    {"tnv10", 2750.0, {3.1415, 3.1415, 3.9269, 3.9269, 3.9269, 3.9269}, {450.0, 450.0, 205.0, 75.0, 75.0, 75.0},
     {0.7853, 0.7853, 0.8726, 0.8726, 0.8726, 0.8726}, {250.0, 250.0, 150.0, 50.0, 50.0, 50.0}, 32024},
    {"tnv14/tnv20", 2750.0, {2.0943, 2.0943, 3.1415, 3.9269, 3.9269, 3.9269}, {840.0, 840.0, 430.0, 205.0, 205.0, 205.0},
     {0.5235, 0.5235, 0.7853, 0.8726, 0.8726, 0.8726}, {400.0, 400.0, 200.0, 100.0, 100.0, 100.0}, 49686},
};

// std::to_string prints six decimals, so 3.9269 becomes 3.926900, which is the same number. A
// table value with more than six decimals would be rounded here and no longer equal its source.
// The closing 0.0 is the seventh joint.
std::string joints(const std::array<double, 6>& v) {
    std::string s = "[";
    for (double x : v) s += std::to_string(x) + ",";
    return s + "0.0]";
}

// The template text as the model table describes it.
std::string templateText(const ModelTemplate& m) {
    // Speed and force are each used for both the tool and the elbow, because the templates do not
    // tell them apart. Momentum, collision force and the position limits of +-6.2831 are the same
    // for every model and both monitors.
    auto monitor = [](double speed, double force, double power, const std::array<double, 6>& js,
                      const std::array<double, 6>& jf) {
        const std::string s = std::to_string(speed), f = std::to_string(force);
        return R"({"max_tcp_speed":)" + s + R"(,"max_tcp_force":)" + f + R"(,"max_elbow_speed":)" + s +
               R"(,"max_elbow_force":)" + f + R"(,"max_power":)" + std::to_string(power) +
               R"(,"max_momentum":50.0,"max_collision_force":150.0,"joint_pos_limit_max":)" +
               joints({6.2831, 6.2831, 6.2831, 6.2831, 6.2831, 6.2831}) + R"(,"joint_pos_limit_min":)" +
               joints({-6.2831, -6.2831, -6.2831, -6.2831, -6.2831, -6.2831}) + R"(,"joint_speed_limit":)" +
               joints(js) + R"(,"joint_force_limit":)" + joints(jf) + "}";
    };
    std::string t = R"({"tcp_offset":[)";
    for (int n = 1; n <= 3; ++n) t += std::string(n > 1 ? "," : "") + R"({"name":"tcp_)" + std::to_string(n) + R"(","xyz":[0.0,0.0,0.0]})";
    t += R"(],"safetyplane":[)";
    // The comma goes before each entry except the first, which keeps the array valid JSON.
    for (int n = 1; n <= 6; ++n)
        t += std::string(n > 1 ? "," : "") + R"({"name":"plane_)" + std::to_string(n) +
             R"(","param":[0.0,0.0,0.0,0.0,1.0],"config":{"name":"","axis":0,"offset":0.0}})";
    t += R"(],"safetyIO":{"protective_stop_reset_input":255,"automode_protective_stop_input":255,)"
         R"("automode_protective_stop_reset_input":255,"reduce_mode_input":255,"protective_stop_output":255,)"
         R"("automode_protective_stop_output":255,"reduce_mode_output":255},)"
         R"("safety_hardware":{"robot_operation_mode":false,"enable_device":false},"normal_monitor":)";
    // The fixed limits of the two monitors: 2.5 and 300 for normal operation, 0.25 and 150 for the
    // reduced one. The checksum is copied from the table, not calculated, so the text can disagree
    // with its own parameters and the test can notice it.
    t += monitor(2.5, 300.0, m.normalPower, m.normalSpeed, m.normalForce) + R"(,"reduce_monitor":)" +
         monitor(0.25, 150.0, 1000.0, m.reduceSpeed, m.reduceForce) + R"(,"checksum":)" + std::to_string(m.crc) + "}";
    return t;
}

// Ties three things together for each model: the text loads into the right fields, the checksum
// survives loading, and the board's packing code arrives at the same number.
TEST_F(SafetyTest, ModelTemplatesCarryTheCrcOfTheirOwnParameters) {
    for (const auto& m : kTemplates) {
        SCOPED_TRACE(m.model);
        Safety doc;
        rapidjson::Document in = parse(templateText(m));
        doc.fromDom(in);
        const Record& r = doc.safetyConfig;
        EXPECT_EQ(r.tcp_name[2], "tcp_3");
        EXPECT_EQ(r.plane_param[5], (std::array<double, 5>{0.0, 0.0, 0.0, 0.0, 1.0}));
        EXPECT_EQ(r.automode_protective_stop_output, 255u);
        EXPECT_FALSE(r.enable_device);
        EXPECT_EQ(r.normal_monitor.max_power, m.normalPower);
        EXPECT_EQ(r.reduce_monitor.joint_force_limit[2], m.reduceForce[2]);
        EXPECT_EQ(r.normal_monitor.joint_pos_limit_min[0], -6.2831);
        // The seventh joint is the padding, so its limit is 0.0 and not 6.2831.
        EXPECT_EQ(r.normal_monitor.joint_pos_limit_max[6], 0.0);

        // Packing the loaded record for the board reproduces the stored checksum.
        v::busdevice::SafetyFunctionParamsOld params;
        // The record has to be handed over before configParamsTrans() runs, and the checksum is
        // read back from the packed parameters after it.
        params.setSafetyConfigParams(r);
        params.configParamsTrans();
        EXPECT_EQ(params.getSafetyConfigParams().checksum, m.crc);
        EXPECT_EQ(r.checksum, m.crc);
    }
}

// The project of the template home starts from the "tnv10" template, with
// the soft position limits of joint 3 narrowed to its joint file's range
// (+-170 deg, posrange +-2.96706 rad, to the document's four decimals just
// outside it, so the soft safety monitor never trips inside the range that
// the moves are admitted to). The checksum is the CRC-16 (polynomial 0xAC9A) of the packed record,
// computed outside this code base from the legacy board's packing table.
TEST_F(SafetyTest, TemplateHomeProjectHoldsTheTnv10TemplateWithTheJointRanges) {
    constexpr double kJoint3Range = 2.9671;  // rad
    // Differs from the 32024 of the "tnv10" row because the narrowed limits are part of the packed
    // record. Any further change to the template's safety parameters needs a new number here and
    // in the file.
    constexpr std::int32_t kTemplateCrc = 37528;
    Safety fromHome;
    // Reads the file from the source tree, so editing the project template directly affects this
    // test.
    fromHome.readFromFile((std::string(BRIX_SOURCE_DIR) + "/rc/home-template/project/project_1/safety.json").c_str());
    Safety fromTable;
    rapidjson::Document in = parse(templateText(kTemplates[2]));
    fromTable.fromDom(in);
    // Index 2 is joint 3. Both monitors are narrowed, since either one may be in force while the
    // joint moves.
    for (auto* monitor : {&fromTable.safetyConfig.normal_monitor, &fromTable.safetyConfig.reduce_monitor}) {
        monitor->joint_pos_limit_max[2] = kJoint3Range;
        monitor->joint_pos_limit_min[2] = -kJoint3Range;
    }
    // Loading and writing carry the checksum along without recalculating it, so the 32024 taken
    // from the table text has to be replaced by hand before the comparison.
    fromTable.safetyConfig.checksum = kTemplateCrc;
    // Comparing the written texts covers every value of the file at once, including names and
    // plane configs.
    EXPECT_EQ(fromHome.toString(), fromTable.toString());
    EXPECT_EQ(fromHome.safetyConfig.checksum, kTemplateCrc);

    v::busdevice::SafetyFunctionParamsOld params;
    params.setSafetyConfigParams(fromHome.safetyConfig);
    params.configParamsTrans();
    EXPECT_EQ(params.getSafetyConfigParams().checksum, kTemplateCrc);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
