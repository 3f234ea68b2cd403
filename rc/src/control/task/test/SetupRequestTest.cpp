// The setup, calibration and safety-configuration tasks' request reading as
// one table over all 58 registry names: each name makes its class of its
// (main, sub) type; a strict reader refuses a request that lacks any text,
// list or object it must hold (the creator then answers "Task parse error"
// and submits nothing), leaving the task as the prototype made it; the
// envelope readers take "task", "id" and "block" and ignore "req"; the three
// builder-only tasks read nothing at all; the queue-conveyor readers record
// a mismatch and keep the prototype's values, so their task still runs. The
// second table holds the named edge cases of single keys.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "TaskTestSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/task/TaskBeanFactory.h"

namespace rc::control {
namespace {

using test::drainErrors;

// The kind decides which requests the first test sends. A strict name gets one good request, one
// refusal per required key and four general refusals; a kReadsNothing name gets two requests in
// all. A new kind needs its own case in that test's switch, which has no default and would pass
// over it without running any request.
enum class SetupReader {
    kStrict,            // "req" read by the rules; what it must hold, refused when missing
    kEnvelope,          // the envelope only, "req" ignored
    kReadsNothing,      // nothing at all, not even the envelope
    kMismatchRecorded,  // an unreadable request recorded as a mismatch, the prototype kept
};

// One row drives the whole check of one name. With three pointers in `required`, as setCoordUser
// has, a strict row yields one accepted request and 3 + 4 = 7 refused ones; with an empty list the
// four general refusals remain.
struct SetupNameRow {
    const char* name;
    int main;
    int sub;
    SetupReader reader;
    // Spliced into the envelope unparsed, so it need not be an object: the envelope rows put the
    // bare number 7 here, which holds no keys and so shows that the reader does not look inside.
    std::string req;                    // a request "req" this name reads
    // Not each value a reader insists on is listed: setForceTeachParameter has no /load_mass here,
    // yet the second test expects a request without load_mass to be refused. Each pointer must
    // lead to something in `req`, as setupWithout fails the test otherwise.
    std::vector<std::string> required;  // JSON pointers into "req" of what it must hold
};

std::string setupJson(const rapidjson::Value& v) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    v.Accept(w);
    // Returned as a copy, since the buffer ends with this call.
    return out.GetString();
}

// A complete configuration in the layout of each board's safety document.
template <class Document, class Record>
std::string setupSafetyConfig(Document& document) {
    rapidjson::Document config;
    document.toDom(Record{}, config);
    // The configuration sits one level down under "config", so the pointers for both safety names
    // start with /config.
    return "{\"config\":" + setupJson(config) + "}";
}

// Plain concatenation, with no separator added: prefix "/" and key "ref/xyz" give "/ref/xyz". The
// prefix must end in the slash, and a key reaches deeper levels through slashes of its own.
std::vector<std::string> setupPaths(const std::string& prefix, std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* k : keys) out.push_back(prefix + k);
    return out;
}

std::vector<SetupNameRow> setupNameTable() {
    // Serves twice: as a list of six numbers where a reader wants one, and as the row from which
    // the lists of three, four and six rows are stacked.
    const std::string six = "[0.1,0.2,0.3,0.4,0.5,0.6]";
    const std::string rows3 = "[" + six + "," + six + "," + six + "]";
    const std::string rows4 = "[" + six + "," + six + "," + six + "," + six + "]";
    const std::string rows6 = "[" + six + "," + six + "," + six + "," + six + "," + six + "," + six + "]";
    // Every nested object is filled in, so each pointer in drawableKeys can take out one thing and
    // leave the rest of the request valid.
    const std::string drawable =
        "{\"name\":\"Box\",\"ref\":{\"name\":\"flange\",\"type\":\"tcp\",\"rpy\":[0,0,1],\"xyz\":[0.1,0,0]},"
        "\"rpy\":[1,2,3],\"xyz\":[0.5,0.25,0],\"mesh\":{\"type\":\"stl\",\"file\":\"box.stl\",\"location\":\"local\","
        "\"size\":[1,2,3]},\"material\":{\"type\":\"plain\",\"color\":\"red\"}}";
    // Lists a container and its members separately: without /ref the object is missing, without
    // /ref/rpy it is there but incomplete. The sixteen pointers give 16 + 4 = 20 refusals for each
    // of the two names that use them.
    const std::vector<std::string> drawableKeys = setupPaths(
        "/", {"name", "ref", "ref/name", "ref/type", "ref/rpy", "ref/xyz", "rpy", "xyz", "mesh", "mesh/type",
              "mesh/file", "mesh/location", "mesh/size", "material", "material/type", "material/color"});
    const std::string named = "{\"name\":\"s\"}";
    const std::vector<std::string> name = {"/name"};
    constexpr SetupReader S = SetupReader::kStrict;
    constexpr SetupReader E = SetupReader::kEnvelope;
    constexpr SetupReader N = SetupReader::kReadsNothing;
    constexpr SetupReader Q = SetupReader::kMismatchRecorded;

    auto fs = FileSystem::getInstance();
    const std::string oldConfig = setupSafetyConfig<Safety, Safety::Record>(*fs->getSafety());
    const std::string fiveConfig = setupSafetyConfig<Safety5in1, Safety5in1::SafetyConfigParam>(*fs->getSafety5in1());
    // A sample over the depth of the layout, not a full list. An index such as safetyplane/5 needs
    // at least six entries in the default record, and it shows that the reader checks entries
    // after the first as well.
    std::vector<std::string> oldKeys = setupPaths(
        "/config/", {"", "tcp_offset", "tcp_offset/2/name", "tcp_offset/0/xyz", "safetyplane", "safetyplane/5/name",
                     "safetyplane/3/param", "safetyplane/1/config/name", "safetyIO", "safety_hardware",
                     "normal_monitor", "normal_monitor/joint_pos_limit_min", "reduce_monitor",
                     "reduce_monitor/joint_force_limit"});
    // The empty key came out as "/config/", which in JSON Pointer means a member with an empty
    // name inside config, so Erase would find nothing. The first entry is overwritten with the
    // pointer to config itself; the empty key has to stay first for this.
    oldKeys.front() = "/config";
    // Some of these pointers pass through a list inside a list entry: tcp_offset/0/sphere/1/bias
    // takes one member from the second sphere of the first offset and leaves everything around it
    // in place.
    std::vector<std::string> fiveKeys = setupPaths(
        "/config/",
        {"", "tcp_offset", "tcp_offset/1/name", "tcp_offset/2/rpy", "tcp_offset/0/config/ref",
         "tcp_offset/0/sphere/1/bias", "safety_orientation_zone", "safety_orientation_zone/2/ijk",
         "safety_zone", "safety_zone/5/name", "safety_zone/0/param", "safety_zone/3/config/param",
         "safety_feature_config", "safety_feature_config/4/safety_zone", "safety_home_position",
         "safety_home_position/joint_position", "safetyIO", "safety_hardware", "normal_robot_monitor",
         "reduce_robot_monitor", "robot_monitor_tolerance", "robot_monitor_window", "safety_manual",
         "normal_joint_monitor", "reduce_joint_monitor/joint_torque_limit"});
    // The same replacement as for oldKeys, and tied in the same way to the empty key standing
    // first.
    fiveKeys.front() = "/config";

    // The columns are name, main type, sub type, reader, request and required pointers. The first
    // test asserts the number of rows, so adding a name means changing the 58 there too.
    return {
        // tool and user frames, offsets, payload, calibration, conveyor
        {"setCoordTcp", 6, 1, S,
         "{\"name\":\"t\",\"xyz\":[0,0,0.1],\"rpy\":[0,0,0],\"mass\":1,\"centroid\":[0,0,0.05]}",
         setupPaths("/", {"name", "xyz", "rpy", "centroid"})},
        {"setCoordUser", 6, 2, S, "{\"name\":\"u\",\"xyz\":[1,2,3],\"rpy\":[0,0,0]}",
         setupPaths("/", {"name", "xyz", "rpy"})},
        {"calibrateTcpCoord", 6, 3, S, "{\"type\":4,\"data\":" + rows6 + "}", {"/data"}},
        {"calibrateUserCoord", 6, 4, S, "{\"data\":" + rows3 + "}", {"/data"}},
        {"calcCentreOfCircle", 6, 5, S, "{\"points\":" + rows3 + "}", {"/points"}},
        {"setCoordinateTcpOffset", 6, 6, N, "{}", {}},
        {"setCoordinateUserOffset", 6, 7, N, "{}", {}},
        {"setLoadData", 6, 8, N, "{}", {}},
        {"conv", 6, 9, E, "7", {}},
        // safety board
        {"safetyEnterConfigMode", 10, 1, E, "7", {}},
        {"safetyExitConfigMode", 10, 2, E, "7", {}},
        {"safetyWriteRom", 10, 3, E, "7", {}},
        {"safetyWriteRomRt", 10, 4, E, "7", {}},
        {"setSafetyParameter", 10, 5, S, oldConfig, oldKeys},
        {"setSafetyParameterTag", 10, 6, E, "7", {}},
        {"cancelSafetySetParameter", 10, 7, E, "7", {}},
        {"safetyRestoreConfiguration", 10, 8, E, "7", {}},
        {"safetyWriteRom5in1", 10, 9, E, "7", {}},
        {"safetyWriteRomRt5in1", 10, 10, E, "7", {}},
        {"setSafetyParameter5in1", 10, 11, S, fiveConfig, fiveKeys},
        // force sensors and force control
        {"fcLoadCalib", 13, 1, S, "{\"calib_data\":" + rows4 + ",\"end_orient\":" + rows4 + "}",
         {"/calib_data", "/end_orient"}},
        {"setEndSensorCoordinate", 13, 2, S, "{\"sensor_coordinate\":" + six + "}", {"/sensor_coordinate"}},
        {"setBaseSensorCoordinate", 13, 3, S, "{\"sensor_coordinate\":" + six + "}", {"/sensor_coordinate"}},
        {"enableEndSensor", 13, 4, S, "{\"enable\":true,\"signal_source\":1}", {}},
        {"enableBaseSensor", 13, 5, S, "{\"enable\":true,\"signal_source\":1}", {}},
        {"sensorHandTeach", 13, 6, S, "{\"direction\":[true,true,true,false,false,false],\"level\":[1,2,3,4,5,6]}",
         {"/direction", "/level"}},
        {"enableForceControl", 13, 7, E, "7", {}},
        {"setForceControlParameters", 13, 9, E, "7", {}},
        {"enableFcGuard", 13, 10, E, "7", {}},
        {"diableFcGuard", 13, 11, E, "7", {}},
        {"fcSetForceValue", 13, 12, S, "{\"direction\":" + six + ",\"ref_ft\":" + six + "}",
         {"/direction", "/ref_ft"}},
        {"fcWaitCondition", 13, 13, E, "7", {}},
        {"fcWaitLogic", 13, 14, E, "7", {}},
        {"setForceTeachParameter", 13, 15, S,
         "{\"teach_point\":" + six + ",\"load_mass\":2,\"load_mass_center\":[0,0,0.1],\"load_inertia\":" + six + "}",
         setupPaths("/", {"teach_point", "load_mass_center", "load_inertia"})},
        {"setDefaultForceControlParameters", 13, 16, S, "{\"mass\":" + six + "}", {}},
        {"setSensorResetTime", 13, 17, S, "{\"time\":5}", {}},
        // work-cell drawables
        {"addDrawable", 19, 0, S, drawable, drawableKeys},
        {"editDrawable", 19, 1, S, drawable, drawableKeys},
        {"renameDrawable", 19, 2, S, "{\"name\":\"Box\",\"newname\":\"Crate\"}", {"/name", "/newname"}},
        {"deleteDrawable", 19, 3, S, "{\"name\":\"Box\",\"removemesh\":true}", name},
        // external axes and schemes
        {"setEAxisParam", 23, 0, S, "{\"name\":\"a\",\"position_limit\":[0,1]}", {"/name", "/position_limit"}},
        {"enableEAxis", 23, 1, S, named, name},
        {"disableEAxis", 23, 2, S, named, name},
        {"addEAxisScheme", 23, 3, S, named, name},
        {"deleteEAxisScheme", 23, 4, S, named, name},
        {"setEAxisSchemeParam", 23, 5, S,
         "{\"name\":\"s\",\"dof\":1,\"axis_link\":[\"a\"],\"dh\":[[0,0,0,0]],\"base\":[0,0,0,0,0,0]}",
         setupPaths("/", {"name", "axis_link", "dh", "base"})},
        {"enableEAxisScheme", 23, 6, S, named, name},
        {"disableEAxisScheme", 23, 7, S, named, name},
        {"getEAxisList", 23, 8, E, "7", {}},
        {"getEAxisParam", 23, 9, S, named, name},
        {"getEAxisSchemeList", 23, 10, E, "7", {}},
        {"getEAxisSchemeParam", 23, 11, S, named, name},
        {"eaxisCalib", 23, 12, S, named, name},
        {"calibEAxisPosBias", 23, 13, S, named, name},
        // queue conveyors
        {"qConvTask", 24, 9, E, "7", {}},
        {"qConvConfigTask", 24, 10, Q, "{\"conv_index\":2}", {}},
        {"qConvDropObjTask", 24, 11, E, "7", {}},
        {"qConvTeachTask", 24, 12, Q, "{\"conv_index\":2}", {}},
    };
}

// The id 3 and the block flag differ from the prototype's 0 and NonBlock, so a helper can tell an
// envelope that was taken from one that was passed over. The task name is not escaped; a name with
// a quote in it would break the JSON.
std::string setupEnvelope(const char* task, const std::string& req) {
    return std::string("{\"id\":3,\"block\":true,\"task\":\"") + task + "\",\"req\":" + req + "}";
}

// `req` with the value at `pointer` taken out.
std::string setupWithout(const std::string& req, const std::string& pointer) {
    // Each call parses the request afresh, so one removal never carries over into the next.
    rapidjson::Document doc;
    doc.Parse(req.c_str());
    // Erase returns false when nothing lies at the pointer. Without this expectation a misspelt
    // key would leave the request complete, and only the later refusal would fail, with no hint of
    // the cause.
    EXPECT_TRUE(rapidjson::Pointer(pointer.c_str()).Erase(doc)) << pointer;
    return setupJson(doc);
}

// Each helper makes its own task through fresh(), so no request sees fields that another one left
// behind. The error records are shared: a helper drains them after its request, and what it counts
// is therefore its own. The safety documents are shared too, and are saved and put back around
// each test.
class SetupRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        auto fs = FileSystem::getInstance();
        // Taken before any request runs and held in members of the fixture, so that replacing the
        // entries in the documents leaves the saved ones as they were.
        planes = fs->getSafety()->getSafetyPlaneConfig();
        zones = fs->getSafety5in1()->getZoneConfig();
        offsets = fs->getSafety5in1()->getTcpOffsetConfig();
        orientations = fs->getSafety5in1()->getOrientationConfig();
        // Records left by earlier tests would otherwise be counted against the first request.
        drainErrors();
    }
    void TearDown() override {
        // The set-parameter readers replace the documents' reference entries.
        auto fs = FileSystem::getInstance();
        // The setters get a bare pointer with no length, so the saved set must have the size its
        // document expects. The members below use the documents' own types for that reason.
        fs->getSafety()->setSafetyPlaneConfig(planes.data());
        fs->getSafety5in1()->setSafetyPlaneConfig(zones.data());
        fs->getSafety5in1()->setSafetyOffsetConfig(offsets.data());
        fs->getSafety5in1()->setSafetyOriConfig(orientations.data());
        drainErrors();
    }
    // A new task of the name, its description as the prototype made it.
    std::shared_ptr<Task> fresh(const char* name, std::string& describe) {
        // For a name the factory cannot make, the test is marked failed and null comes back with
        // `describe` untouched, so callers check the pointer before they use it.
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (task) describe = task->getDescribe();
        return task;
    }
    void expectRefused(const char* name, const std::string& text) {
        SCOPED_TRACE(text);
        std::string before;
        std::shared_ptr<Task> task = fresh(name, before);
        if (!task) return;
        // A refusal must leave no trace of a half-read request. The refused texts carry id 3, so a
        // reader that stored the id before it found a key missing would fail the comparison with 0
        // below.
        EXPECT_ANY_THROW(task->fromString(text));
        EXPECT_EQ(task->getTaskId(), 0);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        EXPECT_EQ(task->getDescribe(), before);
        const std::vector<RCError> raised = drainErrors();
        // The streamed message is evaluated only when the expectation fails, which means at least
        // one record is there, so raised[0] is not reached on an empty vector.
        EXPECT_TRUE(raised.empty()) << raised.size() << " records, the first: " << raised[0].message;
    }
    void expectRead(const char* name, const std::string& text) {
        SCOPED_TRACE(text);
        std::string before;
        std::shared_ptr<Task> task = fresh(name, before);
        if (!task) return;
        EXPECT_NO_THROW(task->fromString(text));
        // The expected id and block flag are fixed, so this helper fits only texts with "id" 3 and
        // "block" true. It does not look at whether the values of "req" reached the task; the
        // second test adds that for its kReadChanged rows.
        EXPECT_EQ(task->getTaskId(), 3);
        EXPECT_EQ(task->block.load(), Task::Block);
        EXPECT_EQ(task->getName(), name);
        const std::vector<RCError> raised = drainErrors();
        EXPECT_TRUE(raised.empty()) << raised.size() << " records, the first: " << raised[0].message;
    }
    // Read without a throw, every field as the prototype made it.
    void expectKept(const char* name, const std::string& text, bool mismatchRecorded) {
        SCOPED_TRACE(text);
        std::string before;
        std::shared_ptr<Task> task = fresh(name, before);
        if (!task) return;
        EXPECT_NO_THROW(task->fromString(text));
        EXPECT_EQ(task->getTaskId(), 0);
        EXPECT_EQ(task->block.load(), Task::NonBlock);
        EXPECT_EQ(task->getName(), name);
        EXPECT_EQ(task->getDescribe(), before);
        const std::vector<RCError> raised = drainErrors();
        // The two kinds of caller part here: a reader that takes nothing must stay silent even on
        // broken JSON, while a recording reader must leave exactly one record.
        if (!mismatchRecorded) {
            EXPECT_TRUE(raised.empty());
            return;
        }
        // ASSERT returns from this helper alone. That keeps raised[0] below from being read on an
        // empty vector, and the calling test still goes on to its next request.
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].code, 0x00C10001u);
        EXPECT_STREQ(raised[0].message, "Task Parameter mismatch");
        // The detail must be the complete request text as it was received, not only the part that
        // could not be read.
        EXPECT_EQ(std::string(raised[0].detail), text);
    }

    // Valid from SetUp to TearDown. A test whose requests change other parts of the safety
    // documents has to save those here as well, or the change lasts into later tests.
    Safety::PlaneConfigs planes{};
    Safety5in1::ZoneConfigs zones{};
    Safety5in1::OffsetConfigs offsets{};
    Safety5in1::OrientationConfigs orientations{};
};

TEST_F(SetupRequestTest, EveryNameOfTheFamilyReadsItsRequestByItsRule) {
    const std::vector<SetupNameRow> rows = setupNameTable();
    // The count catches a row lost or added, the set below a name entered twice; together they pin
    // 58 different names.
    ASSERT_EQ(rows.size(), 58u);
    std::set<std::string> names;
    for (const SetupNameRow& r : rows) EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";

    for (const SetupNameRow& r : rows) {
        SCOPED_TRACE(r.name);
        std::string before;
        std::shared_ptr<Task> task = fresh(r.name, before);
        // ASSERT ends the whole test at the first name that cannot be made, so the rows after it
        // stay unchecked in that run.
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), r.main);
        EXPECT_EQ(task->getSubtaskType(), r.sub);
        EXPECT_EQ(task->getName(), r.name);

        const std::string good = setupEnvelope(r.name, r.req);
        const std::string noTask = "{\"id\":3,\"block\":true,\"req\":" + r.req + "}";
        // Cuts off the envelope's closing brace: each key is still there, and only the JSON itself
        // is incomplete.
        const std::string notJson = good.substr(0, good.size() - 1);
        switch (r.reader) {
            case SetupReader::kStrict:
                expectRead(r.name, good);
                // One thing is missing at a time from an otherwise good request, so each refusal
                // rests on that key alone.
                for (const std::string& key : r.required)
                    expectRefused(r.name, setupEnvelope(r.name, setupWithout(r.req, key)));
                expectRefused(r.name, "{\"id\":3,\"block\":true,\"task\":\"" + std::string(r.name) + "\"}");
                // The content of "req" is right but its kind is wrong, a list around the object,
                // and that must be refused like a missing "req".
                expectRefused(r.name, setupEnvelope(r.name, "[" + r.req + "]"));
                expectRefused(r.name, noTask);
                expectRefused(r.name, notJson);
                break;
            case SetupReader::kEnvelope:
                expectRead(r.name, good);
                // Leaving "req" out must make no difference to these names, just as the number 7
                // in its place made none.
                expectRead(r.name, "{\"id\":3,\"block\":true,\"task\":\"" + std::string(r.name) + "\"}");
                expectRefused(r.name, noTask);
                expectRefused(r.name, notJson);
                break;
            case SetupReader::kReadsNothing:
                // Although the envelope is valid and carries id 3, the id must still be 0
                // afterwards.
                expectKept(r.name, good, false);
                expectKept(r.name, notJson, false);
                break;
            case SetupReader::kMismatchRecorded:
                expectRead(r.name, good);
                // The text still holds "id" 3 and "block" true, yet neither may be taken over when
                // "task" is missing.
                expectKept(r.name, noTask, true);
                expectKept(r.name, notJson, true);
                break;
        }
    }
}

// Single keys of the strict readers: kinds, lengths, the optional ones.
TEST_F(SetupRequestTest, KeysOfTheWrongKindOrLengthAreRefused) {
    // kRead asks only for an accepted envelope; kReadChanged asks in addition that the description
    // differ from the prototype's, so it suits only requests whose values show in getDescribe().
    enum class Outcome { kRead, kReadChanged, kRefused, kMismatchRecorded };
    struct EdgeCase {
        const char* task;
        std::string req;  // "req" of the request; empty: a whole request in `text`
        Outcome outcome;
        // The default lets a row end after its outcome. A row that fills this in must leave `req`
        // empty, or the text is not used.
        std::string text = std::string();
    };
    const std::string six = "[0.1,0.2,0.3,0.4,0.5,0.6]";
    const std::string rows3 = "[" + six + "," + six + "," + six + "]";
    const std::string rows6 = "[" + six + "," + six + "," + six + "," + six + "," + six + "," + six + "]";
    // Differs from the drawable of the first test by a fourth number in "rpy" and is still
    // expected to be read, so a list longer than needed is accepted there. The refused drawables
    // below are made from it.
    const std::string box =
        "{\"name\":\"Box\",\"ref\":{\"name\":\"flange\",\"type\":\"tcp\",\"rpy\":[0,0,1],\"xyz\":[0.1,0,0]},"
        "\"rpy\":[1,2,3,4],\"xyz\":[0.5,0.25,0],\"mesh\":{\"type\":\"stl\",\"file\":\"box.stl\",\"location\":\"local\","
        "\"size\":[1,2,3]},\"material\":{\"type\":\"plain\",\"color\":\"red\"}}";
    // Changes the first match in a copy, and fails the test if there is none. Putting
    // "ref":7,"x":{ for "ref":{ moves the old object under the key x, so the text stays valid JSON
    // and the refusal comes from the number in "ref".
    auto swap = [](std::string text, const std::string& bit, const std::string& by) {
        const std::size_t at = text.find(bit);
        EXPECT_NE(at, std::string::npos) << bit;
        return at == std::string::npos ? text : text.replace(at, bit.size(), by);
    };
    using O = Outcome;
    // Length rules differ by key: sensor_coordinate takes seven numbers and refuses five, points
    // takes six rows and refuses two, but eaxis_name refuses four names. In setEAxisSchemeParam
    // the lists go with dof: dof 2 with one axis_link is refused and dof 0 with empty lists is
    // read, while dof 4 is refused even with four of each, as is -1. For ref_ft the limit itself
    // belongs to the range: 1000 and -1000 are read, 1000.001 is refused.
    const EdgeCase cases[] = {
        // frames and calibration
        {"calibrateTcpCoord", "{\"type\":4,\"data\":" + rows6 + "}", O::kReadChanged},
        {"calibrateTcpCoord", "{\"type\":4,\"data\":" + rows3 + "}", O::kRefused},
        {"calibrateTcpCoord", "{\"data\":[[1,2,3,4,5],[],[],[],[],[]]}", O::kRefused},
        {"calibrateTcpCoord", "{\"data\":" + six + "}", O::kRefused},
        {"calibrateUserCoord", "{\"data\":" + rows3 + "}", O::kReadChanged},
        {"calibrateUserCoord", "{\"data\":" + rows3 + ",\"name\":5}", O::kRefused},
        {"calibrateUserCoord", "{\"data\":[" + six + "," + six + ",[1,2,\"3\",4,5,6]]}", O::kRefused},
        {"calcCentreOfCircle", "{\"points\":" + rows6 + "}", O::kReadChanged},
        {"calcCentreOfCircle", "{\"points\":[" + six + "," + six + "]}", O::kRefused},
        {"setCoordTcp", "{\"name\":\"t\",\"xyz\":[0,0,0.1],\"rpy\":[0,0,0],\"centroid\":[0,0],\"mass\":1}",
         O::kRefused},
        {"setCoordTcp",
         "{\"name\":\"t\",\"xyz\":[0,0,0.1],\"rpy\":[0,0,0],\"centroid\":[0,0,1],\"inertiatensor\":[1,2,3]}",
         O::kRefused},
        {"setCoordUser", "{\"name\":[\"u\"],\"xyz\":[1,2,3],\"rpy\":[0,0,0]}", O::kRefused},
        // force sensors and force control
        {"setEndSensorCoordinate", "{\"sensor_coordinate\":[1,2,3,4,5,6,7]}", O::kReadChanged},
        {"setBaseSensorCoordinate", "{\"sensor_coordinate\":[1,2,3,4,5]}", O::kRefused},
        {"fcSetForceValue", "{\"direction\":[true,1,false,true,0,0],\"ref_ft\":" + six + "}", O::kReadChanged},
        {"fcSetForceValue", "{\"direction\":[true],\"ref_ft\":" + six + "}", O::kRefused},
        {"fcSetForceValue", "{\"direction\":" + six + ",\"ref_ft\":[1,2,3,4,5,\"6\"]}", O::kRefused},
        // the re-based reading within the sensor's range (ForceLimits::kMaxForce), at and past it
        {"fcSetForceValue", "{\"direction\":" + six + ",\"ref_ft\":[1000,-1000,0,0,0,0]}", O::kReadChanged},
        {"fcSetForceValue", "{\"direction\":" + six + ",\"ref_ft\":[0,0,1000.001,0,0,0]}", O::kRefused},
        {"fcSetForceValue", "{\"direction\":" + six + ",\"ref_ft\":[0,0,0,0,0,-1e308]}", O::kRefused},
        {"setForceTeachParameter",
         "{\"teach_point\":" + six + ",\"load_mass_center\":[0,0,0.1],\"load_inertia\":" + six + "}", O::kRefused},
        {"sensorHandTeach", "{\"direction\":[true,true,true,false,false,false],\"level\":[1,2,3,4,5,6.5]}",
         O::kRefused},
        {"fcLoadCalib", "{\"calib_data\":" + rows3 + ",\"end_orient\":" + rows3 + "}", O::kRefused},
        // drawables
        {"addDrawable", box, O::kReadChanged},
        {"addDrawable", swap(box, "\"ref\":{", "\"ref\":7,\"x\":{"), O::kRefused},
        {"addDrawable", swap(box, "\"size\":[1,2,3]", "\"size\":[1,2]"), O::kRefused},
        {"addDrawable", swap(box, "\"file\":\"box.stl\"", "\"file\":3"), O::kRefused},
        {"renameDrawable", "{\"name\":\"Box\",\"newname\":\"Crate\"}", O::kReadChanged},
        {"deleteDrawable", "{\"name\":\"Box\",\"removemesh\":true}", O::kReadChanged},
        // external axes and schemes
        {"setEAxisParam", "{\"name\":\"a\",\"position_limit\":[0,1]}", O::kRead},
        {"enableEAxis", "{\"name\":7}", O::kRefused},
        {"addEAxisScheme", "{\"name\":[\"s\"]}", O::kRefused},
        {"addEAxisScheme", "{\"name\":\"\"}", O::kRead},
        {"setEAxisSchemeParam", "{\"name\":\"s\",\"dof\":0,\"axis_link\":[],\"dh\":[],\"base\":[0,0,0,0,0]}",
         O::kRefused},
        {"setEAxisSchemeParam",
         "{\"name\":\"s\",\"dof\":2,\"axis_link\":[\"a\"],\"dh\":[[0,0,0,0],[0,0,0,0]],\"base\":[0,0,0,0,0,0]}",
         O::kRefused},
        {"setEAxisSchemeParam",
         "{\"name\":\"s\",\"dof\":2,\"axis_link\":[\"a\",\"b\"],\"dh\":[[0,0,0,0],[0,0,0]],\"base\":[0,0,0,0,0,0]}",
         O::kRefused},
        {"setEAxisSchemeParam",
         "{\"name\":\"s\",\"dof\":4,\"axis_link\":[\"a\",\"b\",\"c\",\"d\"],\"dh\":[[0,0,0,0],[0,0,0,0],[0,0,0,0],"
         "[0,0,0,0]],\"base\":[0,0,0,0,0,0]}",
         O::kRefused},
        {"setEAxisSchemeParam", "{\"name\":\"s\",\"dof\":-1,\"axis_link\":[],\"dh\":[],\"base\":[0,0,0,0,0,0]}",
         O::kRefused},
        {"setEAxisSchemeParam",
         "{\"name\":\"s\",\"dof\":1,\"axis_link\":[3],\"dh\":[[0,0,0,0]],\"base\":[0,0,0,0,0,0]}",
         O::kRefused},
        {"setEAxisSchemeParam", "{\"name\":\"s\",\"dof\":0,\"axis_link\":[],\"dh\":[],\"base\":[0,0,0,0,0,0]}",
         O::kRead},
        {"getEAxisSchemeParam", "{\"name\":\"s\"}", O::kRead},
        {"eaxisCalib", "{\"dof\":1}", O::kRefused},
        {"eaxisCalib", "{\"name\":\"s\",\"eaxis_name\":[\"a\",\"b\",\"c\",\"d\"]}", O::kRefused},
        {"eaxisCalib", "{\"name\":\"s\",\"type\":0,\"calib_pos\":[[0,0,0,0,0]]}", O::kRefused},
        {"eaxisCalib", "{\"name\":\"s\",\"type\":1,\"dof\":1,\"install\":0,\"calib_pos\":[[0,0,0],[0,0,0]]}",
         O::kRefused},
        {"eaxisCalib", "{\"name\":\"s\",\"eaxis_pos\":[[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]}", O::kRefused},
        {"calibEAxisPosBias", "{\"name\":\"a\",\"calib_pos\":\"0.1\"}", O::kRefused},
        {"calibEAxisPosBias", "{\"name\":\"a\"}", O::kRead},
        // queue conveyors: a request cut short, a "task" that is no text
        {"qConvConfigTask", "", O::kMismatchRecorded,
         "{\"id\":3,\"task\":\"qConvConfigTask\",\"req\":{\"conv_index\":2}"},
        {"qConvConfigTask", "", O::kMismatchRecorded, "{\"id\":3,\"task\":5,\"req\":{\"conv_index\":2}}"},
        {"qConvTeachTask", "{\"conv_index\":2}", O::kRead},
    };
    for (const EdgeCase& c : cases) {
        // The row's own text is used where the envelope itself is what goes wrong, which
        // setupEnvelope could not produce.
        const std::string text = c.req.empty() ? c.text : setupEnvelope(c.task, c.req);
        SCOPED_TRACE(text);
        switch (c.outcome) {
            case O::kRead:
                expectRead(c.task, text);
                break;
            case O::kReadChanged: {
                expectRead(c.task, text);
                std::string before;
                // expectRead keeps its task to itself, so a second one reads the same text to have
                // its description compared.
                std::shared_ptr<Task> task = fresh(c.task, before);
                ASSERT_TRUE(task);
                task->fromString(text);
                EXPECT_NE(task->getDescribe(), before);
                // Clears what this second reading may have recorded, so that it is not counted in
                // the next case.
                drainErrors();
                break;
            }
            case O::kRefused:
                expectRefused(c.task, text);
                break;
            case O::kMismatchRecorded:
                expectKept(c.task, text, true);
                break;
        }
    }
}

}  // namespace
}  // namespace rc::control
