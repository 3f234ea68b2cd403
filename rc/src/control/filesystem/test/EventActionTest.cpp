// The event rules file: what is read is what the registry holds, what is
// written is the registry's rules in the file's own order and form; a
// malformed file is refused whole and the rules stay; a reader of the
// registry never sees a half-loaded file.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FsTestSupport.h"
#include "control/base/RCError.h"
#include "control/filesystem/EventAction.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/RobotEvent.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/filesystem/RobotEventManagement.h"

namespace rc::control {
namespace {

// Fixture for the event rules tests. The registry is one instance shared by the whole process, so
// it is cleared before and after every test; otherwise rules from one test would appear in the
// next.
class EventActionTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        registry()->clear();
    }
    void TearDown() override {
        // The registry is emptied before the base fixture is torn down, the reverse of the order
        // in SetUp.
        registry()->clear();
        HomeTest::TearDown();
    }
    static std::shared_ptr<RobotEventManagement> registry() { return RobotEventManagement::getInstance(); }
    static std::shared_ptr<EventAction> doc() { return FileSystem::getInstance()->getEventAction(); }
    static std::string rel() { return "project/P/event_action.json"; }

    void load(const std::string& text) {
        // A failed ASSERT here leaves load() only; the calling test carries on.
        ASSERT_TRUE(brix::test::writeText(file(rel()), text));
        doc()->readFromFile(file(rel()).c_str());
    }
    // Saves to the project file and returns what was written, without the
    // line feed that ends every saved document.
    std::string save() {
        // EXPECT is used because an ASSERT cannot return from a function that has a result.
        EXPECT_EQ(doc()->saveToFile(file(rel()).c_str()), 0);
        std::string text = brix::test::readText(file(rel()));
        EXPECT_FALSE(text.empty());
        // back() and pop_back() are undefined on an empty string, so a failed save must not reach
        // them.
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n');
            text.pop_back();
        }
        return text;
    }
    // Indexes in the order the registry's map yields them, which the tests expect to be ascending.
    std::vector<int> indices() {
        std::vector<int> out;
        for (const auto& [index, event] : registry()->getEvents()) {
            (void)event;
            out.push_back(index);
        }
        return out;
    }
};

TEST_F(EventActionTest, RoundTripSortsKeepsLastOfAnIndexAndWritesDoubles) {
    // The file lists indexes 5, 1, 3, 3, 7. The second rule 3 replaces the first entirely: value
    // 10.5 and the text "first" vanish, and its missing custom and msg read as empty.
    load(R"({"events":[
        {"index":5,"type":5,"num":2,"op":2,"value":5,"custom":"","action":{"type":6,"num":3,"value":2,"msg":""}},
        {"index":1,"type":8,"num":0,"op":0,"value":0,"custom":"weld_start",
         "action":{"type":4,"num":0,"value":0,"msg":"Welding started"}},
        {"index":3,"type":0,"num":1,"op":1,"value":10.5,"custom":"first","action":{"type":0,"num":2,"value":12,"msg":""}},
        {"index":3,"type":1,"num":0,"op":2,"value":5,"action":{"type":2,"num":4,"value":1}},
        {"index":7,"type":3,"num":63,"op":0,"value":2.0,"custom":"kept","action":{"type":8,"num":31,"value":-0.25,"msg":"note"}}
    ]})");
    EXPECT_EQ(indices(), (std::vector<int>{1, 3, 5, 7}));
    // Whole numbers given for value come out as doubles, so 5 is written as 5.0, while index,
    // type, num and op stay integers.
    EXPECT_EQ(save(),
              R"({"events":[)"
              R"({"index":1,"type":8,"num":0,"op":0,"value":0.0,"custom":"weld_start",)"
              R"("action":{"type":4,"num":0,"value":0.0,"msg":"Welding started"}},)"
              R"({"index":3,"type":1,"num":0,"op":2,"value":5.0,"custom":"",)"
              R"("action":{"type":2,"num":4,"value":1.0,"msg":""}},)"
              R"({"index":5,"type":5,"num":2,"op":2,"value":5.0,"custom":"",)"
              R"("action":{"type":6,"num":3,"value":2.0,"msg":""}},)"
              R"({"index":7,"type":3,"num":63,"op":0,"value":2.0,"custom":"kept",)"
              R"("action":{"type":8,"num":31,"value":-0.25,"msg":"note"}}]})");
}

TEST_F(EventActionTest, EmptyOrMissingListLoadsNoRulesAndSavesAnEmptyList) {
    for (const char* text : {R"({"events":[]})", R"({})", R"({"other":1})"}) {
        // A rule is loaded first in each round, so an empty result proves that the second load
        // replaced the registry's content.
        load(R"({"events":[{"index":2,"type":8,"custom":"x","action":{"type":4,"msg":"m"}}]})");
        ASSERT_EQ(indices().size(), 1u);
        load(text);
        EXPECT_TRUE(indices().empty()) << text;
        EXPECT_EQ(save(), R"({"events":[]})") << text;
    }
}

// The rule tasks' edits since the load are what the next save writes.
TEST_F(EventActionTest, SaveWritesTheRegistryAsItStands) {
    load(R"({"events":[{"index":2,"type":8,"custom":"x","action":{"type":4,"msg":"m"}}]})");
    EventData e;
    e.index = 9;
    e.type = kJointTorqueEvent;
    e.num = 6;
    e.op = kOpRisesAbove;
    e.value = 12.5;
    ActionData a;
    a.type = kWordRegisterOutputAction;
    a.num = 1;
    a.value = 7;
    // These edits go straight to the registry, past the document object. The save must still
    // contain rule 9 and no longer rule 2, which shows that the document keeps no copy of its own.
    registry()->putRule(e, a);
    registry()->removeEvent(2);
    EXPECT_EQ(save(), R"({"events":[{"index":9,"type":7,"num":6,"op":2,"value":12.5,"custom":"",)"
                      R"("action":{"type":7,"num":1,"value":7.0,"msg":""}}]})");
}

// The file is replaced by a rename: no temporary file stays beside it, and
// the text is whole.
TEST_F(EventActionTest, SaveLeavesOnlyTheWholeFile) {
    load(R"({"events":[{"index":2,"type":8,"custom":"x","action":{"type":4,"msg":"m"}}]})");
    const std::string text = save();
    // save() has already removed the final line feed, so the closing brace is the last character
    // of a complete text.
    EXPECT_EQ(text.back(), '}');
    std::vector<std::string> names;
    DIR* d = ::opendir(file("project/P").c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // A .keep entry is ignored, so it does not count as a leftover.
        if (n != "." && n != ".." && n != ".keep") names.push_back(n);
    }
    ::closedir(d);
    EXPECT_EQ(names, (std::vector<std::string>{"event_action.json"}));
}

// Holds plain pointers only, so whatever text they point to must outlive the test run.
struct MalformedCase {
    const char* name;
    const char* text;
};

class EventActionMalformedTest : public EventActionTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(EventActionMalformedTest, RefusedWholeAndRulesKept) {
    // One good rule is held beforehand, so a refusal that cleared or partly replaced the registry
    // would be noticed.
    load(R"({"events":[{"index":4,"type":8,"custom":"old","action":{"type":4,"msg":"m"}}]})");
    fstest::drainErrors();
    // The file is written directly and read below, where the exception is expected, instead of
    // going through load().
    ASSERT_TRUE(brix::test::writeText(file(rel()), GetParam().text));
    EXPECT_THROW(doc()->readFromFile(file(rel()).c_str()), RCRunException);
    const auto errors = fstest::drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x00010B07u);  // category 1, number 2823
    EXPECT_STREQ(errors[0].message, "File parse error");
    EXPECT_EQ(indices(), (std::vector<int>{4}));
    EXPECT_STREQ(registry()->getEvents().at(4)->getCustomText(), "old");
}

// `count` rules at indexes 0 .. count - 1, and `repeats` more at index 0.
std::string rules(std::size_t count, std::size_t repeats = 0) {
    // For example, rules(2, 1) gives the indexes 0, 1, 0: once i reaches count, index 0 is used
    // again.
    std::string text = R"({"events":[)";
    for (std::size_t i = 0; i < count + repeats; ++i) {
        const std::size_t index = i < count ? i : 0;
        text += (i ? "," : "") + std::string(R"({"index":)") + std::to_string(index) + R"(,"type":8,"action":{"type":4}})";
    }
    return text + "]}";
}
// Every index here is different, so the number of distinct rules is one above the limit. The
// string lives at namespace scope because the test case keeps only its c_str() pointer.
const std::string kOneRuleTooMany = rules(RobotEventManagement::kMaxRules + 1);

// One byte more than the 127 that fit.
const std::string kLongText(128, 'x');
const std::string kLongCustom = R"({"events":[{"index":1,"type":8,"custom":")" + kLongText + R"(","action":{"type":4}}]})";
const std::string kLongMsg = R"({"events":[{"index":1,"type":8,"action":{"type":4,"msg":")" + kLongText + R"("}}]})";

// For an action of type 5, msg must be a relative path that does not climb out and is not empty,
// while type 4 may omit it. The final case puts a good rule before the bad one: if rules were
// stored as they were read, index 1 would turn up beside the held 4. The lambda's names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, EventActionMalformedTest,
    ::testing::Values(
        MalformedCase{"NotJson", R"({"events":[)"},
        MalformedCase{"RootArray", R"([])"},
        MalformedCase{"EventsNotArray", R"({"events":{}})"},
        MalformedCase{"RuleNotObject", R"({"events":[1]})"},
        MalformedCase{"NoAction", R"({"events":[{"index":1,"type":8}]})"},
        MalformedCase{"ActionNotObject", R"({"events":[{"index":1,"type":8,"action":[]}]})"},
        MalformedCase{"EventType9", R"({"events":[{"index":1,"type":9,"action":{"type":4}}]})"},
        MalformedCase{"EventTypeNegative", R"({"events":[{"index":1,"type":-1,"action":{"type":4}}]})"},
        MalformedCase{"ActionType9", R"({"events":[{"index":1,"type":8,"action":{"type":9}}]})"},
        MalformedCase{"IndexText", R"({"events":[{"index":"1","type":8,"action":{"type":4}}]})"},
        MalformedCase{"IndexFraction", R"({"events":[{"index":1.5,"type":8,"action":{"type":4}}]})"},
        MalformedCase{"ValueText", R"({"events":[{"index":1,"type":5,"value":"5","action":{"type":4}}]})"},
        MalformedCase{"ActionValueBool", R"({"events":[{"index":1,"type":5,"action":{"type":8,"value":true}}]})"},
        MalformedCase{"CustomNumber", R"({"events":[{"index":1,"type":8,"custom":3,"action":{"type":4}}]})"},
        MalformedCase{"CustomOver127Bytes", kLongCustom.c_str()},
        MalformedCase{"MsgOver127Bytes", kLongMsg.c_str()},
        MalformedCase{"ProgramTraversal",
                      R"({"events":[{"index":1,"type":8,"action":{"type":5,"msg":"../project_setting.json"}}]})"},
        MalformedCase{"ProgramAbsolute", R"({"events":[{"index":1,"type":8,"action":{"type":5,"msg":"/etc/passwd"}}]})"},
        MalformedCase{"ProgramEmpty", R"({"events":[{"index":1,"type":8,"action":{"type":5}}]})"},
        MalformedCase{"OneRuleMoreThanTheRegistryHolds", kOneRuleTooMany.c_str()},
        MalformedCase{"BadRuleAfterGoodOnes",
                      R"({"events":[{"index":1,"type":8,"action":{"type":4}},{"index":2,"type":8,"action":{"type":10}}]})"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// A 127-byte text is the longest that fits; it comes back unchanged.
TEST_F(EventActionTest, LongestTextsFit) {
    const std::string text(127, 'y');
    load(R"({"events":[{"index":1,"type":8,"custom":")" + text + R"(","action":{"type":4,"msg":")" + text +
         R"("}}]})");
    const auto events = registry()->getEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::string(events.at(1)->getCustomText()), text);
    EXPECT_EQ(std::string(events.at(1)->getRobotAction()->getMsgText()), text);
}

// As many rules as the registry holds load, however often an index repeats.
TEST_F(EventActionTest, AsManyRulesAsTheRegistryHoldsLoad) {
    // The file has kMaxRules + 5 entries, but five of them repeat index 0. The limit therefore
    // applies to distinct indexes, not to the entries in the file.
    load(rules(RobotEventManagement::kMaxRules, 5));
    EXPECT_EQ(registry()->getEvents().size(), RobotEventManagement::kMaxRules);
}

// While files are read again and again, a reader of the registry sees one
// file's rules or the other's, each rule with its action, never a mixture.
TEST_F(EventActionTest, ReadersNeverSeeAHalfLoadedFile) {
    std::string fileA = R"({"events":[)";
    // File A has the twelve indexes 0 to 11 and file B only index 500, so any mixture differs from
    // both in size or in its first index.
    for (int i = 0; i < 12; ++i) {
        fileA += (i ? "," : "") + std::string(R"({"index":)") + std::to_string(i) +
                 R"(,"type":5,"op":2,"value":5,"action":{"type":8,"num":30,"value":1}})";
    }
    fileA += "]}";
    const std::string fileB =
        R"({"events":[{"index":500,"type":8,"custom":"b","action":{"type":6,"num":1,"value":2}}]})";
    // Both texts are parsed once in advance, so the loop below spends its time replacing rules and
    // not on file access.
    rapidjson::Document parsedA;
    parsedA.Parse(fileA.c_str());
    rapidjson::Document parsedB;
    parsedB.Parse(fileB.c_str());
    ASSERT_FALSE(parsedA.HasParseError());
    ASSERT_FALSE(parsedB.HasParseError());
    // Loaded before the reader starts; the registry is empty after SetUp, and a first pass over it
    // would count as bad.
    doc()->fromDom(parsedA);
    std::atomic<bool> stop{false};
    // The reader only counts failures, and the main thread checks the sum after the join.
    std::atomic<int> bad{0};
    std::atomic<int> passes{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Evaluating the rules while they are being replaced is part of the test.
            registry()->doRobotEvents();
            // Both checks use this one result; asking the registry twice could straddle a load and
            // report a mixture that was not there.
            const auto set = registry()->getEvents();
            const bool a = set.size() == 12 && set.begin()->first == 0 && set.rbegin()->first == 11;
            const bool b = set.size() == 1 && set.begin()->first == 500;
            if (!a && !b) ++bad;
            for (const auto& [index, event] : set) {
                (void)index;
                // A rule must not become visible before its action is attached.
                if (!event->getRobotAction()) ++bad;
            }
            ++passes;
        }
    });
    // Even rounds load A and odd rounds load B, so the content changes with every round after the
    // first.
    for (int round = 0; round < 300; ++round) doc()->fromDom(round % 2 == 0 ? parsedA : parsedB);
    while (passes.load() < 50) std::this_thread::yield();
    // Set only after the reader has finished at least 50 passes, so the test cannot succeed
    // because the thread hardly ran.
    stop = true;
    // The join must come before the counters leave scope, because the thread uses them by
    // reference.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace rc::control
