// The external-axis parameter tasks: requests read into records (and the
// malformed ones refused), the record applied to the live axis control and
// to the configuration document and saved to the topology's file, read back
// from the live control, and the bus's axis list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "EAxisBusFixture.h"
#include "TempDir.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/eaxis/EAxisParamTasks.h"
#include "mbl/Constants.h"

namespace rc::control::eaxistest {
namespace {

using v::mbl::PI;
// Serves both as the selected topology and as the folder under home/topology where the saved file
// is expected, so the two must stay the same string.
constexpr char kTopology[] = "cell_a";

// The ref_jerk of 12 and the encoder_resolution of 131072 differ from the defaults of 10 and
// 524288, so a field that was not read shows up. The position_limit array carries a third value,
// 9, which the reader must accept and ignore.
const char kFullRequest[] = R"({"task":"setEAxisParam","id":7,"req":{"name":"eaxis1","type":1,"mode":2,)"
                            R"("ref_velo":0.5,"ref_acc":1.5,"ref_jerk":12,"max_velo":0.8,"max_acc":3,)"
                            R"("encoder_type":1,"encoder_resolution":131072,"position_bias":0.5,)"
                            R"("screw_lead":0.02,"invert":true,"position_limit":[-1.5,2.5,9]}})";

// Takes the members of "req" without their braces, which are added here: "name":"a" becomes
// {"task":"setEAxisParam","id":3,"req":{"name":"a"}}.
std::string request(const std::string& req) {
    return R"({"task":"setEAxisParam","id":3,"req":{)" + req + "}}";
}

// A syntax error does not throw: RapidJSON leaves the document null. Callers that index into the
// result therefore check IsObject() first where the text might be bad, since operator[] on a
// non-object trips RapidJSON's own assertion.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    // The non-insitu Parse copies the strings into the document, so the result stays valid after
    // the text it came from is gone.
    d.Parse(text.c_str());
    return d;
}

// The FileSystem is one shared instance, so whatever a test changes in it would leak into the next
// one. SetUp points it at a temporary home and empties the axis document; TearDown puts the paths
// and the topology back.
class EAxisParamTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        fs->setParentPath(home.path());
        // A copy: the settings save back to the file they were read from.
        fs->getSystemSetting()->readFromFile(
            brix::test::copyInto(home, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        // Read after the settings file was loaded, so this is the topology named in the template
        // copy, not the one in force before the test.
        savedTopology = fs->getSystemSetting()->getTopology();
        fs->getSystemSetting()->setTopology(kTopology);
        // The save needs this folder to be there; a refusal case below selects a topology without
        // one to make the write fail.
        std::filesystem::create_directories(home.path() + "/topology/" + kTopology);
        fs->getEAxisConfig()->clearEAxisParam();
        // Discards records left from earlier work, because the tests assert on the exact outcome
        // of the next drain.
        drainErrors();
    }
    // Runs before the fixture's members are destroyed, so the temporary home still exists while
    // the settings are put back.
    void TearDown() override {
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getSystemSetting()->setTopology(savedTopology);
        fs->setParentPath(savedHome);
        drainErrors();
    }

    // Built from kTopology, not from the current setting, so it keeps naming the same file when a
    // test selects another topology.
    std::string filePath() const { return home.path() + "/topology/" + kTopology + "/eaxis_config.json"; }

    // GoogleTest builds a new fixture object for each test, so no test sees a file saved by
    // another.
    brix::test::TempDir home{"eaxisparam"};
    std::shared_ptr<FileSystem> fs;
    std::string savedHome;
    std::string savedTopology;
};

TEST_F(EAxisParamTasksTest, RequestsAreReadIntoTheRecord) {
    setEAxisParamTask full;
    full.fromString(kFullRequest);
    EXPECT_EQ(full.getTaskId(), 7);
    EXPECT_EQ(full.name, "eaxis1");
    const EAxisControl::EAxisParam& p = full.param;
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.ref_velo, 0.5);
    EXPECT_EQ(p.ref_acc, 1.5);
    EXPECT_EQ(p.ref_jerk, 12.0);
    EXPECT_EQ(p.max_velo, 0.8);
    EXPECT_EQ(p.max_acc, 3.0);
    EXPECT_EQ(p.encoder_type, 1);
    EXPECT_EQ(p.encoder_resolution, 131072u);
    EXPECT_EQ(p.position_bias, 0.5);
    EXPECT_EQ(p.screw_lead, 0.02);
    EXPECT_TRUE(p.invert);
    EXPECT_EQ(p.position_limit[0], -1.5);
    EXPECT_EQ(p.position_limit[1], 2.5);

    struct Case {
        const char* name;
        std::string text;
        double refJerk;
        bool invert;
        double refVelo;
    };
    // Absent numbers read 0 except ref_jerk, which keeps its default of 10. Only a JSON true sets
    // invert: "true" and 1 are not refused but read as false. An integer is accepted where a
    // floating-point value is expected; the reverse is refused, as the next test shows.
    const Case cases[] = {
        {"no ref_jerk keeps 10", request(R"("name":"a","position_limit":[0,1])"), 10.0, false, 0.0},
        {"invert given as a text", request(R"("name":"a","invert":"true","position_limit":[0,1])"), 10.0, false,
         0.0},
        {"invert given as a number", request(R"("name":"a","invert":1,"position_limit":[0,1])"), 10.0, false, 0.0},
        {"integers for numbers", request(R"("name":"a","ref_velo":2,"ref_jerk":3,"position_limit":[0,1])"), 3.0,
         false, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task for each case, so a value from the previous request cannot pass for a
        // default.
        setEAxisParamTask t;
        t.fromString(c.text);
        EXPECT_EQ(t.param.ref_jerk, c.refJerk);
        EXPECT_EQ(t.param.invert, c.invert);
        EXPECT_EQ(t.param.ref_velo, c.refVelo);
        EXPECT_EQ(t.param.mode, 0);  // absent integers read 0
        EXPECT_EQ(t.param.max_velo, 0.0);
    }
}

TEST_F(EAxisParamTasksTest, MalformedRequestsAreRefusedAndChangeNothing) {
    // A text in a numeric field such as ref_velo is an error, unlike a text in invert, which
    // quietly reads as false.
    const char* cases[] = {
        R"({"task":"setEAxisParam","req":{"position_limit":[0,1]}})",              // no name
        R"({"task":"setEAxisParam","req":{"name":5,"position_limit":[0,1]}})",     // name not a text
        R"({"task":"setEAxisParam","req":{"name":"a"}})",                          // no limits
        R"({"task":"setEAxisParam","req":{"name":"a","position_limit":[0]}})",     // one limit
        R"({"task":"setEAxisParam","req":{"name":"a","position_limit":[0,"1"]}})",  // a limit not a number
        R"({"task":"setEAxisParam","req":{"name":"a","type":1.5,"position_limit":[0,1]}})",  // integer as float
        R"({"task":"setEAxisParam","req":{"name":"a","ref_velo":"1","position_limit":[0,1]}})",
        R"({"task":"setEAxisParam"})",  // no req
        R"(not json)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        setEAxisParamTask t;
        // Several of the requests hold a good name and fail on a later member. The name set here
        // survives them only if fromString checks the whole request before it stores anything.
        t.name = "kept";
        // Exceptions derived from std::logic_error match as well, so the exact type is left open.
        EXPECT_THROW(t.fromString(text), std::logic_error);
        EXPECT_EQ(t.name, "kept");
        EXPECT_EQ(t.param.ref_jerk, 10.0);
    }
    getEAxisParamTask g;
    EXPECT_THROW(g.fromString(R"({"task":"getEAxisParam","req":{}})"), std::logic_error);
}

// The record reaches the live control and the document, with the axis's own
// position bias, and the topology's file; the description still shows the
// bias the request carried.
TEST_F(EAxisParamTasksTest, SetAppliesTheRecordKeepsTheBiasAndSavesTheFile) {
    // The target is the second axis, so a task that ignored the name and wrote to the first one
    // would be caught by the check on axis 0.
    EAxisBus bus({{"eaxis0", 0}, {"eaxis1", 0}});
    EAxisControl::EAxisParam before = bus.axis(1).getEAxisParam();
    // Differs from the 0.5 in the request, which makes it visible whose bias ends up in the live
    // record, the document and the file.
    before.position_bias = 0.2;
    bus.axis(1).setEAxisParam(before);

    setEAxisParamTask t;
    t.fromString(kFullRequest);
    // The description joins most names directly to their values, and floating-point values are
    // printed with six decimals, hence type1 and ref_velo0.500000.
    EXPECT_NE(t.getDescribe().find("setEAxisParamTask:value:name:eaxis1,type1,mode2,ref_velo0.500000,"),
              std::string::npos)
        << t.getDescribe();
    EXPECT_NE(t.getDescribe().find(",position_bias0.500000,"), std::string::npos) << t.getDescribe();
    EXPECT_NE(t.getDescribe().find(",invert" "true,position_limit[0]-1.500000,position_limit[1]2.500000"),
              std::string::npos)
        << t.getDescribe();
    t.run(nullptr);
    EXPECT_EQ(t.getTaskState(), Task::Finished);
    EXPECT_TRUE(drainErrors().empty());

    const EAxisControl::EAxisParam& live = bus.axis(1).getEAxisParam();
    EXPECT_EQ(live.type, 1);
    EXPECT_EQ(live.ref_jerk, 12.0);
    EXPECT_EQ(live.encoder_resolution, 131072u);
    EXPECT_EQ(live.position_bias, 0.2);
    EXPECT_EQ(live.position_limit[1], 2.5);
    // A rotary axis derives its velocity: max(0.8 / 10, 5°/s).
    EXPECT_DOUBLE_EQ(live.derivedVelo, 0.08726646259971647);
    EXPECT_EQ(bus.axis(0).getEAxisParam().type, 0);  // the other axis is untouched

    EAxisConfig& doc = *fs->getEAxisConfig();
    EXPECT_TRUE(doc.findEAxis("eaxis1"));
    EXPECT_EQ(doc.getEAxisParam("eaxis1").position_bias, 0.2);
    EXPECT_EQ(doc.getEAxisParam("eaxis1").max_acc, 3.0);

    std::ifstream in(filePath());
    ASSERT_TRUE(in) << filePath();
    std::stringstream text;
    text << in.rdbuf();
    const rapidjson::Document file = parse(text.str());
    // Must stop the test here, because indexing a missing member below would trip RapidJSON's
    // assertion instead of reporting the text.
    ASSERT_TRUE(file.IsObject() && file.HasMember("eaxis_params")) << text.str();
    // Without this flag an empty list, or one lacking the axis, would pass with no check made.
    bool found = false;
    for (const auto& e : file["eaxis_params"].GetArray()) {
        if (std::string(e["name"].GetString()) != "eaxis1") continue;
        found = true;
        EXPECT_EQ(e["type"].GetInt(), 1);
        EXPECT_EQ(e["position_bias"].GetDouble(), 0.2);
        EXPECT_EQ(e["ref_jerk"].GetDouble(), 12.0);
        EXPECT_TRUE(e["invert"].GetBool());
    }
    EXPECT_TRUE(found) << text.str();

    // And it reads back from the live control.
    getEAxisParamTask g;
    g.fromString(R"({"task":"getEAxisParam","id":9,"req":{"name":"eaxis1"}})");
    g.run(nullptr);
    EXPECT_EQ(g.getTaskState(), Task::Finished);
    const rapidjson::Document reply = parse(g.toString());
    ASSERT_TRUE(reply.IsObject());
    EXPECT_EQ(reply["id"].GetInt(), 9);
    const auto& res = reply["res"];
    EXPECT_TRUE(res["success"].GetBool());
    EXPECT_EQ(res["position_bias"].GetDouble(), 0.2);  // rotary: as stored
    EXPECT_EQ(res["max_velo"].GetDouble(), 0.8);
    EXPECT_EQ(res["encoder_resolution"].GetUint(), 131072u);
    EXPECT_FALSE(res.HasMember("name"));
}

// The order inside the task shows in the outcome: an unknown name fails before anything changes,
// while a failed save comes after the live control and the document took the record, and neither
// is rolled back.
TEST_F(EAxisParamTasksTest, SetRefusesWhatItCannotApplyOrSave) {
    struct Case {
        const char* name;
        const char* axis;      // the request's axis name
        const char* topology;  // the selected one
        bool folder;           // the topology's folder exists
        Task::StateTask end;
        bool applied;          // the live control took the record
        const char* detail;    // null: no record
    };
    const Case cases[] = {
        {"names are compared case-sensitively", "EAXIS1", kTopology, true, Task::Error, false,
         "Eaxis index over limit"},
        {"no such axis", "eaxis9", kTopology, true, Task::Error, false, "Eaxis index over limit"},
        {"no topology selected", "eaxis1", "", true, Task::Error, true, "Eaxis config file not exists"},
        {"the file cannot be written", "eaxis1", "gone", false, Task::Error, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisBus bus({{"eaxis1", 0}});
        // Drops the record an earlier case may have entered, so findEAxis below speaks for this
        // case alone.
        fs->getEAxisConfig()->clearEAxisParam();
        fs->getSystemSetting()->setTopology(c.topology);
        setEAxisParamTask t;
        t.fromString(request(std::string(R"("name":")") + c.axis + R"(","max_acc":4,"position_limit":[0,1])"));
        t.run(nullptr);
        EXPECT_EQ(t.getTaskState(), c.end);
        // The request asks for 4 and the bus starts its axes at 1, so the value tells whether the
        // record arrived.
        EXPECT_EQ(bus.axis(0).getEAxisParam().max_acc, c.applied ? 4.0 : 1.0);
        // The document goes with the live control: with no topology selected the task ends in
        // error, yet the entry is there.
        EXPECT_EQ(fs->getEAxisConfig()->findEAxis("eaxis1"), c.applied);
        const std::vector<RCError> errors = drainErrors();
        if (c.detail != nullptr) {
            expectRecord(errors, "Set eaxis parameters error", c.detail);
        } else {
            EXPECT_FALSE(errors.empty());  // the save's own record
        }
        fs->getSystemSetting()->setTopology(kTopology);
    }
}

TEST_F(EAxisParamTasksTest, GetReturnsTheLiveRecordWithALinearBiasInMetres) {
    struct Case {
        const char* name;
        std::int32_t type;
        double bias;   // rad
        double lead;   // m per revolution
        double reply;  // "position_bias"
    };
    // For a linear axis the reply is bias / 2π × lead: a bias of π on a lead of 0.004 m gives 0.5
    // × 0.004 = 0.002 m. A rotary axis ignores the lead.
    const Case cases[] = {
        {"linear: one revolution of a 10 mm lead", 0, 2.0 * PI, 0.01, 0.01},
        {"linear: half a revolution of a 4 mm lead", 0, PI, 0.004, 0.002},
        {"rotary: as stored", 1, 2.0 * PI, 0.01, 2.0 * PI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisBus bus({{"eaxis1", c.type}});
        // Starting from the live record keeps the type the bus was built with; only the bias and
        // the lead are replaced.
        EAxisControl::EAxisParam p = bus.axis(0).getEAxisParam();
        p.position_bias = c.bias;
        p.screw_lead = c.lead;
        bus.axis(0).setEAxisParam(p);
        getEAxisParamTask g;
        g.fromString(R"({"task":"getEAxisParam","req":{"name":"eaxis1"}})");
        EXPECT_EQ(g.getDescribe(), "getEAxisParamTask:value:,name:eaxis1");
        g.run(nullptr);
        // A failed get still writes a full reply with default values, so the checks below would be
        // misleading without this stop.
        ASSERT_EQ(g.getTaskState(), Task::Finished);
        const std::string text = g.toString();
        const rapidjson::Document reply = parse(text);
        const auto& res = reply["res"];
        // Leaves room for rounding in the conversion; near 2π one step between doubles is about
        // 8.9e-16, so the tolerance admits a single step there.
        EXPECT_NEAR(res["position_bias"].GetDouble(), c.reply, 1e-15);
        EXPECT_TRUE(res["encoder_type"].IsDouble()) << text;  // written 0.0, not 0
        EXPECT_NE(text.find(R"("encoder_type":0.0)"), std::string::npos) << text;
        EXPECT_EQ(res["type"].GetInt(), c.type);
        EXPECT_EQ(res["position_limit"].Size(), 2u);
    }
    // An unknown axis: the prototype's record in the reply.
    EAxisBus bus({{"eaxis1", 1}});
    getEAxisParamTask g;
    g.fromString(R"({"task":"getEAxisParam","req":{"name":"eaxis2"}})");
    g.run(nullptr);
    EXPECT_EQ(g.getTaskState(), Task::Error);
    expectRecord(drainErrors(), "Get eaxis param error", "Target eaxis name not found");
    const rapidjson::Document reply = parse(g.toString());
    // The reply carries a complete record even on failure, so a client has to look at "success"
    // before using the numbers.
    EXPECT_FALSE(reply["res"]["success"].GetBool());
    EXPECT_EQ(reply["res"]["ref_jerk"].GetDouble(), 10.0);
    EXPECT_EQ(reply["res"]["encoder_resolution"].GetUint(), 524288u);
}

TEST_F(EAxisParamTasksTest, ListNamesEveryAxisInBusOrder) {
    struct Case {
        const char* name;
        std::vector<AxisSpec> axes;
        const char* list;
    };
    const Case cases[] = {
        {"no external axis", {}, R"([])"},
        {"two axes", {{"eaxis1", 0}, {"eaxis2", 1}}, R"(["eaxis1","eaxis2"])"},
        {"bus order, not name order", {{"zeta", 0}, {"alpha", 0}, {"mid", 1}}, R"(["zeta","alpha","mid"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisBus bus(c.axes);
        getEAxisListTask t;
        t.fromString(R"({"task":"getEAxisList","id":4})");
        t.run(nullptr);
        EXPECT_EQ(t.getTaskState(), Task::Finished);
        // Compares the whole text, so the order of the members and the absence of spaces are fixed
        // too, and an empty bus must give [] and not a missing member.
        EXPECT_EQ(t.toString(),
                  std::string(R"({"id":4,"task":"getEAxisList","res":{"success":true,"error":"","eaxis_list":)") +
                      c.list + "}}");
    }
}

TEST_F(EAxisParamTasksTest, RegisteredUnderTheirNamesAndTypes) {
    // Fills the registry that createTaskByName looks in, so it has to come first.
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        int sub;
    };
    // Subtypes 3 to 5 are not covered here, so the gap in the numbers is no sign that they are
    // free to reuse.
    const Case cases[] = {
        {"setEAxisParam", 0}, {"enableEAxis", 1},        {"disableEAxis", 2}, {"enableEAxisScheme", 6},
        {"disableEAxisScheme", 7}, {"getEAxisList", 8}, {"getEAxisParam", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        // Stops the test on an unregistered name, as the lines below dereference the pointer.
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), 23);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        // Holds for a task that has not read a request yet, so validity here does not depend on a
        // name or parameters being set.
        EXPECT_TRUE(task->checkValid());
    }
}

}  // namespace
}  // namespace rc::control::eaxistest
