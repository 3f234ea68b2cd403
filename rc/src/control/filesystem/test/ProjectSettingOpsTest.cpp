// The project settings' operations: interfaces and their recipes, recipe
// files in the project folder, I/O names, the tool board and its mirror,
// function tables, and readers beside a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FsTestSupport.h"
#include "common/JsonParse.h"
#include "ProjectSettingTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/ProjectSetting.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using brix::test::readText;
using brix::test::writeText;
using rc::control::DocumentLinks;
using rc::control::GlobalValue;
using rc::control::ProjectSetting;

namespace {

// Sets bit 16 and puts the number in the low half: code(1035) is 65536 + 1035 = 66571. The number
// has to stay below 65536, or its own high bits would mix with the 1.
constexpr std::uint32_t code(std::uint32_t number) { return (1u << 16) | number; }
// The operations hand their codes back as signed results, so the tests cast them to std::uint32_t
// before comparing with these constants.
constexpr std::uint32_t kRecipeCode = code(1035);
constexpr std::uint32_t kDeleteCode = code(2820);
constexpr std::uint32_t kSaveCode = code(2821);
constexpr std::uint32_t kLoadCode = code(2822);

// Types 1, 2 and 4 have one, two and no parameters. The tests use types 3 and 7 as unlisted ones,
// so adding either here would change what those rows check.
const char* const kInterfaces =
    R"({"interface":[{"type":1,"baudrate":9600,"name":"rs.json","config_param":[0]},)"
    R"({"type":2,"baudrate":500000,"name":"can.json","config_param":[1,2]},)"
    R"({"type":4,"baudrate":1200,"name":"four.json","config_param":[]}]})";

// lstat looks at the name itself and does not follow a symbolic link, so a link counts as existing
// even when its target is gone. A missing parent folder reads as false, like a missing file.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// GoogleTest builds a new fixture object for each test, so the document and the recorder start
// fresh every time. The output mirror in GlobalValue is static and outlives the fixture, which is
// why it is cleared on both sides of a test.
class ProjectSettingOpsTest : public fstest::HomeTest {
protected:
    // The base set-up runs first and the base tear-down last, so everything done here happens
    // while the home of HomeTest is in place.
    void SetUp() override {
        HomeTest::SetUp();
        GlobalValue::s_io_out_config.fill(0);
        // The document and the fixture share one recorder: what the document hands out during a
        // test is read back through handoffs.
        ps.setDocumentLinks(handoffs);
    }
    void TearDown() override {
        GlobalValue::s_io_out_config.fill(0);
        HomeTest::TearDown();
    }
    // The relative part is appended as it is, so "recipe/stream/sync" reaches a subfolder and
    // "link" names an entry directly in the project folder.
    std::string project(const std::string& rel) const { return file("project/P/" + rel); }
    // A saved document as the next start reads it: through the bounded reader.
    static rapidjson::Document savedDocument(const std::string& path) {
        rapidjson::Document d;
        const std::string text = readText(path);
        // The outcome of the parse is not examined here. Callers assert that HasParseError() is
        // false before they look up a member.
        v::common::parseJson(d, text.data(), text.size());
        return d;
    }

    // Declared ahead of the document, so it is destroyed after it: the document never outlives the
    // fixture's hold on the recorder.
    std::shared_ptr<pstest::RecordingDocumentLinks> handoffs = std::make_shared<pstest::RecordingDocumentLinks>();
    ProjectSetting ps;
};

}  // namespace

// One document serves all rows, and they run in order: the rate of type 1 is set in one row and
// read in the next. A getter answers -1 where it has no value; a setter answers 1 when it refuses
// and 0 when it has stored the value.
TEST_F(ProjectSettingOpsTest, InterfaceOperationsOnListedAndUnlistedTypes) {
    fstest::parseInto(ps, kInterfaces);
    struct Case {
        const char* what;
        // Returning int lets getters, setters and the length of a recipe name share one table. The
        // operations run in the loop below, not where they are listed.
        std::function<int()> op;
        int result;
    };
    // For the data mode, type 4 behaves like a type that is not listed: its parameter list is
    // empty, so there is no first entry to read (-1) or to replace (1). Type 2 starts with [1,2],
    // reads 1, and reads 7 after the set.
    const Case cases[] = {
        {"baud rate of unlisted type", [&] { return ps.getBaudrate(3); }, -1},
        {"change baud rate of unlisted type", [&] { return ps.changeBaudrate(3, 115200); }, 1},
        {"baud rate unchanged", [&] { return ps.getBaudrate(3); }, -1},
        {"change baud rate of RS485", [&] { return ps.changeBaudrate(1, 115200); }, 0},
        {"new RS485 baud rate", [&] { return ps.getBaudrate(1); }, 115200},
        {"data mode of CAN", [&] { return ps.getInterfaceDataMode(2); }, 1},
        {"set data mode of CAN", [&] { return ps.setInterfaceDataMode(2, 7); }, 0},
        {"new data mode of CAN", [&] { return ps.getInterfaceDataMode(2); }, 7},
        {"data mode of unlisted type", [&] { return ps.getInterfaceDataMode(3); }, -1},
        {"set data mode of unlisted type", [&] { return ps.setInterfaceDataMode(3, 1); }, 1},
        {"data mode without parameters", [&] { return ps.getInterfaceDataMode(4); }, -1},
        {"set data mode without parameters", [&] { return ps.setInterfaceDataMode(4, 1); }, 1},
        {"recipe of unlisted type is empty", [&] { return static_cast<int>(ps.getRecipe(3).size()); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(), c.result) << c.what;

    // No type was added; the data mode is the first parameter written.
    const rapidjson::Document d = pstest::written(ps);
    // Three entries show that the refused calls for type 3 added none. The assertion also guards
    // the indexing below, since RapidJSON does not allow an index past the end.
    ASSERT_EQ(d["interface"].Size(), 3u);
    EXPECT_EQ(d["interface"][0]["baudrate"].GetInt(), 115200);
    EXPECT_EQ(d["interface"][1]["config_param"][0].GetInt(), 7);
    EXPECT_EQ(d["interface"][1]["config_param"][1].GetInt(), 2);
    // An empty list is written as no key at all. The two differ on load: an entry with [] has no
    // data mode, while an entry without the key is given five zeros and so has mode 0.
    EXPECT_FALSE(d["interface"][2].HasMember("config_param"));
}

// Each row gives the type and name to change, the answer the recorder gives, and what must be left
// afterwards in the result, the error record, the document and the recorder.
TEST_F(ProjectSettingOpsTest, ChangeRecipe) {
    const std::string folder = file("project/P");
    struct Case {
        const char* what;
        std::int32_t type;
        std::string name;
        // Matters only where the transport is asked. The type 4 row sets -1 here and still
        // succeeds, because no transport is called for that type.
        int transport;            // what the transport answers
        std::uint32_t result;     // 0 or the error code
        const char* detail;       // of the error record
        // A refusal for a listed type leaves an empty name, not the earlier "rs.json" or
        // "can.json".
        std::string recipe;       // recorded afterwards
        bool called;
        // The project folder joined with the name, so "recipe/can2.json" arrives as
        // project/P/recipe/can2.json under the home. An empty name arrives as an empty path, not
        // as the folder.
        std::string path;         // handed to the transport
    };
    // The place a name leads to is judged before any transport is asked. "a/../../x.json" goes one
    // folder down and two up, ending above project/P, and is refused just like "../x.json". Type
    // 4, which has no transport, gets the same refusal.
    const Case cases[] = {
        {"unlisted type", 7, "x.json", 0, kRecipeCode, "Recipe type not match", "", false, ""},
        {"RS485 without recipe", 1, "", 0, 0, "", "", true, ""},
        {"CAN file refused", 2, "bad.json", -1, kRecipeCode, "File parse fail", "", true, folder + "/bad.json"},
        {"CAN file loaded", 2, "recipe/can2.json", 0, 0, "", "recipe/can2.json", true, folder + "/recipe/can2.json"},
        {"listed type without transport", 4, "any.json", -1, 0, "", "any.json", false, ""},
        {"parent folder", 1, "../x.json", 0, kRecipeCode, "File parse fail", "", false, ""},
        {"absolute path", 2, "/etc/passwd", 0, kRecipeCode, "File parse fail", "", false, ""},
        {"climbing out through a folder", 1, "a/../../x.json", 0, kRecipeCode, "File parse fail", "", false, ""},
        {"climbing out, no transport", 4, "../../x.json", 0, kRecipeCode, "File parse fail", "", false, ""},
    };
    for (const Case& c : cases) {
        // A refusal clears the recorded name, so every row loads its own document; a shared one
        // would pass that empty name on to the next row.
        ProjectSetting doc;
        auto h = std::make_shared<pstest::RecordingDocumentLinks>();
        h->recipeResult = c.transport;
        doc.setDocumentLinks(h);
        fstest::parseInto(doc, kInterfaces);
        // Drops whatever was recorded up to here, so that the single error expected below can come
        // from changeRecipe alone.
        fstest::drainErrors();

        EXPECT_EQ(static_cast<std::uint32_t>(doc.changeRecipe(c.type, c.name)), c.result) << c.what;
        EXPECT_EQ(doc.getRecipe(c.type), c.recipe) << c.what;
        const auto errors = fstest::drainErrors();
        if (c.result == 0) {
            EXPECT_TRUE(errors.empty()) << c.what;
        } else {
            // The size is asserted before errors[0] is read. A failed assertion leaves the whole
            // test, so the rows after it do not run.
            ASSERT_EQ(errors.size(), 1u) << c.what;
            EXPECT_STREQ(errors[0].message, "Change interface recipe error") << c.what;
            EXPECT_STREQ(errors[0].detail, c.detail) << c.what;
        }
        // The recorder was attached before the load, so a count of 0 or 1 also shows that loading
        // the interfaces makes no recipe call of its own.
        ASSERT_EQ(h->recipeCalls.size(), c.called ? 1u : 0u) << c.what;
        if (c.called) {
            EXPECT_EQ(h->recipeCalls[0].first, c.type) << c.what;
            EXPECT_EQ(h->recipeCalls[0].second, c.path) << c.what;
        }
        // The other interfaces keep their recipes; no type was added.
        if (c.type != 1) {
            EXPECT_EQ(doc.getRecipe(1), "rs.json") << c.what;
        }
        EXPECT_EQ(pstest::written(doc)["interface"].Size(), 3u) << c.what;
    }
}

// With no links set, the answer is kNotAvailable, the old name stays and no error is recorded.
// That differs from a transport that refuses, which clears the name and leaves an error.
TEST_F(ProjectSettingOpsTest, ChangeRecipeWithoutTransportsKeepsTheName) {
    ProjectSetting doc;  // nothing registered
    fstest::parseInto(doc, kInterfaces);
    fstest::drainErrors();
    EXPECT_EQ(doc.changeRecipe(1, "other.json"), DocumentLinks::kNotAvailable);
    EXPECT_EQ(doc.getRecipe(1), "rs.json");
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// Follows a recipe through create, read and delete, checking the disk directly beside the answers
// of the operations.
TEST_F(ProjectSettingOpsTest, RecipeFilesLiveInTheProjectFolder) {
    ASSERT_EQ(ps.createRecipe("r1.json", "{\"head\":[1]}"), 0);
    EXPECT_EQ(readText(project("r1.json")), "{\"head\":[1]}");
    std::string content;
    ASSERT_EQ(ps.requestRecipe("r1.json", content), 0);
    // The file holds no line end, as the check above shows; requestRecipe adds one after the last
    // line. A caller that compares the content with what it stored has to allow for it.
    EXPECT_EQ(content, "{\"head\":[1]}\n");
    // The name is used as given, folders and all, no extension added.
    ASSERT_TRUE(writeText(project("recipe/stream/.keep"), ""));
    // The folder recipe/stream is already there through the .keep file. createRecipe makes no
    // folders itself, as the failing "missing/folder.json" below shows.
    ASSERT_EQ(ps.createRecipe("recipe/stream/sync", "x"), 0);
    EXPECT_TRUE(exists(project("recipe/stream/sync")));
    EXPECT_FALSE(exists(project("recipe/stream/sync.json")));

    ASSERT_EQ(ps.deleteRecipe("r1.json"), 0);
    EXPECT_FALSE(exists(project("r1.json")));
    fstest::drainErrors();
    // Each operation fails with its own code: loading a file that is gone, deleting it again, and
    // creating one in a folder that does not exist.
    EXPECT_EQ(static_cast<std::uint32_t>(ps.requestRecipe("r1.json", content)), kLoadCode);
    EXPECT_EQ(static_cast<std::uint32_t>(ps.deleteRecipe("r1.json")), kDeleteCode);
    EXPECT_EQ(static_cast<std::uint32_t>(ps.createRecipe("missing/folder.json", "x")), kSaveCode);
}

TEST_F(ProjectSettingOpsTest, HostileRecipeNamesAreRefusedAndTouchNothing) {
    // A link inside the project folder that leads out of it.
    ASSERT_TRUE(writeText(file("outside/victim.json"), "victim"));
    // From here on "link/victim.json" contains no ".." and still leads to outside/victim.json, so
    // a check of the name's text alone would let it pass.
    ASSERT_EQ(::symlink(file("outside").c_str(), project("link").c_str()), 0);
    // Lies two levels above project/P, which is where "../../victim.json" ends.
    // "a/../../../victim.json" goes one down and three up to the same file; no folder "a" exists.
    ASSERT_TRUE(writeText(file("victim.json"), "victim"));
    const std::string absolute = file("outside/victim.json");
    // The array keeps a pointer into the string absolute, which therefore has to live as long as
    // the loop. The empty name stands for no file at all and is refused like the others.
    const char* names[] = {"../../victim.json", "../../outside/victim.json", "a/../../../victim.json",
                           "link/victim.json", "link/new.json", absolute.c_str(), ""};
    for (const char* name : names) {
        fstest::drainErrors();
        // A new string for every name, so its emptiness shows that the refused request wrote
        // nothing into it.
        std::string content;
        EXPECT_EQ(static_cast<std::uint32_t>(ps.requestRecipe(name, content)), kLoadCode) << name;
        EXPECT_TRUE(content.empty()) << name;
        EXPECT_EQ(static_cast<std::uint32_t>(ps.createRecipe(name, "pwned")), kSaveCode) << name;
        EXPECT_EQ(static_cast<std::uint32_t>(ps.deleteRecipe(name)), kDeleteCode) << name;
        // Three refused operations, one error record each.
        EXPECT_EQ(fstest::drainErrors().size(), 3u) << name;
    }
    // The codes alone would not reveal an operation that acted first and refused afterwards, so
    // the files themselves are compared. "link/new.json" would have appeared as outside/new.json.
    EXPECT_EQ(readText(file("victim.json")), "victim");
    EXPECT_EQ(readText(file("outside/victim.json")), "victim");
    EXPECT_FALSE(exists(file("outside/new.json")));
}

// An entry is found by type and number together. The rows build on each other, and each compares
// the whole list, so positions count as well: a change stays in place and a new entry goes to the
// end.
TEST_F(ProjectSettingOpsTest, IONameEdits) {
    fstest::parseInto(ps, R"({"config_name":[{"type":1,"num":1,"name":"a","description":"x"},)"
                          R"({"type":1,"num":2,"name":"b","description":"y"},{"type":2,"num":1,"name":"c"}]})");
    using N = ProjectSetting::ConfigName;
    struct Case {
        const char* what;
        std::function<void()> op;
        std::vector<N> after;
    };
    // Type -1 empties the list whatever the other arguments are; the "z" texts are not stored.
    // Among the tool names, -1 is a type like any other.
    const Case cases[] = {
        {"both texts empty removes", [&] { ps.setConfigName(1, 1, "", ""); },
         {{1, 2, "b", "y"}, {2, 1, "c", ""}}},
        {"unknown with empty texts appends", [&] { ps.setConfigName(3, 3, "", ""); },
         {{1, 2, "b", "y"}, {2, 1, "c", ""}, {3, 3, "", ""}}},
        {"known changes in place", [&] { ps.setConfigName(1, 2, "B", ""); },
         {{1, 2, "B", ""}, {2, 1, "c", ""}, {3, 3, "", ""}}},
        {"new appends", [&] { ps.setConfigName(2, 2, "d", "e"); },
         {{1, 2, "B", ""}, {2, 1, "c", ""}, {3, 3, "", ""}, {2, 2, "d", "e"}}},
        {"type -1 empties", [&] { ps.setConfigName(-1, 0, "z", "z"); }, {}},
    };
    for (const Case& c : cases) {
        c.op();
        EXPECT_EQ(ps.getConfigNames(), c.after) << c.what;
    }
}

// Both name lists take texts up to their bound and entries up to their
// count; past either the setter refuses and the list stays, while an entry
// already there is still renamed and removed.
TEST_F(ProjectSettingOpsTest, IONamesAreBoundedInLengthAndCount) {
    using P = ProjectSetting;
    const std::string longest(P::kMaxConfigTextBytes, 'n');
    const std::string over(P::kMaxConfigTextBytes + 1, 'n');
    // setters and sizes run in parallel: index 0 is the I/O list and index 1 the tool list. An
    // entry added to one needs its partner at the same index in the other.
    const std::function<int(std::int32_t, std::int32_t, const std::string&, const std::string&)> setters[] = {
        [&](std::int32_t t, std::int32_t n, const std::string& a, const std::string& b) {
            return ps.setConfigName(t, n, a, b);
        },
        [&](std::int32_t t, std::int32_t n, const std::string& a, const std::string& b) {
            return ps.setToolConfigName(t, n, a, b);
        },
    };
    const std::function<std::size_t()> sizes[] = {[&] { return ps.getConfigNames().size(); },
                                                  [&] { return ps.getToolBoard().config_name.size(); }};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "I/O names" : "tool names");
        const auto set = setters[k];
        EXPECT_EQ(set(0, 0, longest, longest), 0);
        // One byte over the bound is refused for the name, and the next line does the same for the
        // description. Neither leaves an entry behind, which the exact count further down relies
        // on.
        EXPECT_EQ(set(0, 1, over, ""), P::kConfigTextTooLong);
        EXPECT_EQ(set(0, 0, "", over), P::kConfigTextTooLong) << "a known entry is bounded too";
        // Adds numbers 1 to kMaxConfigNames - 1 of type 1; with entry (0, 0) from above that fills
        // the list exactly. ASSERT stops at the first failure instead of reporting hundreds.
        for (std::int32_t n = 1; n < static_cast<std::int32_t>(P::kMaxConfigNames); ++n) ASSERT_EQ(set(1, n, "x", ""), 0);
        EXPECT_EQ(sizes[k](), P::kMaxConfigNames);
        EXPECT_EQ(set(2, 0, "x", ""), P::kConfigNamesFull);
        EXPECT_EQ(set(2, 0, "", ""), P::kConfigNamesFull) << "an empty new entry is an entry";
        EXPECT_EQ(sizes[k](), P::kMaxConfigNames);
        EXPECT_EQ(set(1, 1, "renamed", ""), 0) << "a full list still renames";
        EXPECT_EQ(set(1, 1, "", ""), 0) << "and removes";
        // The rename kept the count and the removal of (1, 1) took one away, so there is room for
        // one entry again.
        EXPECT_EQ(sizes[k](), P::kMaxConfigNames - 1);
    }
    EXPECT_EQ(P::configNameRefusal(P::kConfigTextTooLong), "a name or description is longer than 256 bytes");
    EXPECT_EQ(P::configNameRefusal(P::kConfigNamesFull), "the list holds 512 names, its most");
}

// A setter that changes the tool board also hands the complete record to the links, where the
// recorder appends it. The rows build on each other.
TEST_F(ProjectSettingOpsTest, ToolBoardChangesAreMirrored) {
    fstest::parseInto(ps, R"({"tool_board":{"io_mode_out":1,"config_name":[{"type":1,"num":1,"name":"x"}]}})");
    struct Case {
        const char* what;
        std::function<int()> op;
        // Applied twice per row: to the document's own record and to the last one mirrored.
        std::function<bool(const rc::control::ToolBoardSetting&)> holds;
        bool mirrored;
    };
    // Before the first row both outputs have mode 1, since the loaded text gives a mode for output
    // 1 and output 2 takes it over. Index 2 names no output: the call still answers 0, but changes
    // and mirrors nothing.
    const Case cases[] = {
        {"output 1 mode", [&] { return ps.setToolDigitalOutputMode(0, 3); },
         [](const auto& t) { return t.io_mode_out == 3 && t.io_mode_out2 == 1; }, true},
        {"output 2 mode", [&] { return ps.setToolDigitalOutputMode(1, 4); },
         [](const auto& t) { return t.io_mode_out == 3 && t.io_mode_out2 == 4; }, true},
        {"no output 3", [&] { return ps.setToolDigitalOutputMode(2, 9); },
         [](const auto& t) { return t.io_mode_out == 3 && t.io_mode_out2 == 4; }, false},
        {"LED brightness", [&] { return ps.setLEDBrightness(55); },
         [](const auto& t) { return t.led_brightness == 55u; }, true},
        {"reuse interface", [&] { return ps.setToolReuseInterface(1, 7); },
         [](const auto& t) { return t.interface_mode == 1 && t.setting_para == 7; }, true},
        {"variable prefix", [&] { return ps.setVariablePrefix("v1"); },
         [](const auto& t) { return t.variable_prefix == "v1"; }, true},
        {"S button sets the same prefix", [&] { return ps.setSButtonFunction(3, "pt"); },
         [](const auto& t) { return t.tool_button_s == 3 && t.variable_prefix == "pt"; }, true},
        {"tool name of type -1 appends", [&] { return ps.setToolConfigName(-1, 0, "a", ""); },
         [](const auto& t) { return t.config_name.size() == 2 && t.config_name[1].type == -1; }, true},
        {"tool name removed", [&] { return ps.setToolConfigName(1, 1, "", ""); },
         [](const auto& t) { return t.config_name.size() == 1 && t.config_name[0].name == "a"; }, true},
    };
    for (const Case& c : cases) {
        const std::size_t before = handoffs->toolBoards.size();
        EXPECT_EQ(c.op(), 0) << c.what;
        const rc::control::ToolBoardSetting now = ps.getToolBoard();
        EXPECT_TRUE(c.holds(now)) << c.what;
        // Exactly one new record for a change and none for the ignored call. back() is valid even
        // then, because the earlier rows have already left records.
        ASSERT_EQ(handoffs->toolBoards.size(), before + (c.mirrored ? 1 : 0)) << c.what;
        const auto& m = handoffs->toolBoards.back();
        EXPECT_TRUE(c.holds(m)) << c.what;
        EXPECT_EQ(m.variable_prefix, now.variable_prefix) << c.what;
        EXPECT_EQ(m.config_name, now.config_name) << c.what;
    }

    // An unknown entry also answers 0 and leaves the string alone, so a caller cannot tell from
    // the result; it has to preset the string, as "keep" does here.
    std::string name = "keep";
    EXPECT_EQ(ps.getToolConfigName(5, 5, name), 0);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(ps.getToolConfigName(-1, 0, name), 0);
    EXPECT_EQ(name, "a");
    std::int32_t mode = 0, parameter = 0, function = 0;
    std::uint32_t brightness = 0;
    EXPECT_EQ(ps.getToolReuseInterface(mode, parameter), 0);
    EXPECT_EQ(ps.getSButtonFunction(function), 0);
    EXPECT_EQ(ps.getLEDBrightness(brightness), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(parameter, 7);
    EXPECT_EQ(function, 3);
    EXPECT_EQ(brightness, 55u);
    // The getter reports an output that does not exist with -1, whereas the setter above ignored
    // it and answered 0.
    EXPECT_EQ(ps.getToolDigitalOutputMode(2), -1);
}

// The loaded arrays fix the length of the lists: the setters replace entries and never lengthen a
// list.
TEST_F(ProjectSettingOpsTest, FunctionTablesAndTheirMirror) {
    fstest::parseInto(ps, R"({"io_config_input":[0,0,0],"io_fun_input_path":["p0"],)"
                          R"("io_config_output":[0,0,0,0,0,0,0,0,0,0],"register_input":[0],"register_output":[0,0]})");
    ps.setFunDigitalIOOutput(3, 5);
    EXPECT_EQ(ps.getFunDigitalIOOutput()[3], 5);
    EXPECT_EQ(GlobalValue::s_io_out_config[3], 5);
    // Beyond the mirror's 8 entries only the list changes; beyond the list nothing.
    ps.setFunDigitalIOOutput(9, 6);
    EXPECT_EQ(ps.getFunDigitalIOOutput()[9], 6);
    ps.setFunDigitalIOOutput(10, 7);
    ps.setFunDigitalIOOutput(-1, 7);
    EXPECT_EQ(ps.getFunDigitalIOOutput().size(), 10u);

    // The path list may be shorter than the code list.
    ps.setFunDigitalIOInput(2, 9, "p2");
    // Index 2 is inside the three codes but past the single path, so 9 is stored and "p2" is
    // dropped.
    EXPECT_EQ(ps.getFunDigitalIOInput(), (std::vector<std::int32_t>{0, 0, 9}));
    EXPECT_EQ(ps.getFunIOInputProgram(), std::vector<std::string>{"p0"});
    ps.setFunDigitalIOInput(0, 1, "q0");
    EXPECT_EQ(ps.getFunIOInputProgram(), std::vector<std::string>{"q0"});

    ps.setFunRegisterInput(0, 4, "r0");
    EXPECT_EQ(ps.getFunRegisterInput(), std::vector<std::int32_t>{4});
    EXPECT_EQ(ps.getFunRegisterInputProgram()[0], "r0");
    // The register paths have 16 places although the loaded text lists a single register.
    EXPECT_EQ(ps.getFunRegisterInputProgram().size(), 16u);
    ps.setFunRegisterOutput(1, 8);
    ps.setFunRegisterOutput(2, 8);
    EXPECT_EQ(ps.getFunRegisterOutput(), (std::vector<std::int32_t>{0, 8}));

    ps.setInitPoint({1.0, 2.0});
    EXPECT_EQ(ps.getInitPoint(), (std::vector<double>{1.0, 2.0}));
}

// Out-of-range indexes are ignored by the setters, but the getters differ: the disconnect trigger
// answers 0, the analog modes answer -1.
TEST_F(ProjectSettingOpsTest, PlainSettingsAndTheirLimits) {
    ps.setDisconnectedTrigger(2, 1);
    EXPECT_EQ(ps.getDisconnectedTrigger(2), 0);
    EXPECT_EQ(ps.getDisconnectedTrigger(0), 0);
    EXPECT_EQ(ps.getDisconnectedTrigger(1), 0);
    ps.setDisconnectedTrigger(0, 2);
    ps.setDisconnectedTrigger(1, 1);
    EXPECT_EQ(ps.getDisconnectedTrigger(0), 2);
    EXPECT_EQ(ps.getDisconnectedTrigger(1), 1);

    ps.setAnalogOutputMode(3, 2);
    // The analog tables have the indexes 0 to 3, so 4 and -1 lie just outside either end.
    ps.setAnalogOutputMode(4, 9);
    ps.setAnalogInputMode(-1, 9);
    EXPECT_EQ(ps.getAnalogOutputMode(3), 2);
    EXPECT_EQ(ps.getAnalogOutputMode(4), -1);
    EXPECT_EQ(ps.getAnalogInputMode(-1), -1);

    // 4294967295 is 2^32 - 1, which reads as -1 in a signed 32-bit integer. The reset flag true
    // reads back as 1.
    ps.setCollisionParam(4294967295u, true, 2);
    EXPECT_EQ(ps.getCollisionLevel(), -1);
    EXPECT_EQ(ps.getCollisionResetMode(), 1);
    EXPECT_EQ(ps.getCollisionResponse(), 2);
}

TEST_F(ProjectSettingOpsTest, ChangesReachTheFileOnlyWhenSaved) {
    const std::string path = project("project_setting.json");
    ASSERT_TRUE(writeText(path, R"({"autologin":false})"));
    ps.readFromFile(path.c_str());
    ps.setAutologin(true);
    // The setter changed the document in memory; the file still has its old bytes until saveToFile
    // runs.
    EXPECT_EQ(readText(path), R"({"autologin":false})");
    ASSERT_EQ(ps.saveToFile(path.c_str()), 0);
    const rapidjson::Document d = savedDocument(path);
    ASSERT_FALSE(d.HasParseError());
    EXPECT_TRUE(d["autologin"].GetBool());
}

// A file written before the initial point was bounded keeps the point's
// first ten values (a joint vector's slots, more than any reader takes);
// the next save writes those alone.
TEST_F(ProjectSettingOpsTest, AStoredInitialPointPastTheJointSlotsKeepsItsFirstValues) {
    const std::string path = project("project_setting.json");
    std::string list = "0";
    // Entry k is k % 7, so the list runs 0 to 6 and starts over: entries 7, 8 and 9 are 0, 1, 2,
    // which gives the ten values expected below.
    for (int k = 1; k < 100000; ++k) list += "," + std::to_string(k % 7);
    ASSERT_TRUE(writeText(path, R"({"init_point":[)" + list + "]}"));
    ps.readFromFile(path.c_str());
    EXPECT_EQ(ps.getInitPoint(), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2}));
    ASSERT_EQ(ps.saveToFile(path.c_str()), 0);
    const rapidjson::Document d = savedDocument(path);
    ASSERT_FALSE(d.HasParseError());
    EXPECT_EQ(d["init_point"].Size(), ProjectSetting::kMaxInitPointValues);
}

// Readers on several threads see each list whole, as one load or one
// setter left it, while a writer loads and changes the document.
TEST_F(ProjectSettingOpsTest, ReadersBesideAWriterSeeWholeValues) {
    // The two documents differ in length as well as in content, so a list put together from both
    // is recognised by its size or by a stray value.
    rapidjson::Document a;
    rapidjson::Document b;
    a.Parse(R"({"init_point":[1,1,1,1,1,1,1],"io_config_input":[1,1,1,1,1,1,1,1],"default_program":"aaaaaaaaaaaa"})");
    b.Parse(R"({"init_point":[2,2,2],"io_config_input":[2,2],"default_program":"bb"})");
    ASSERT_FALSE(a.HasParseError());
    ASSERT_FALSE(b.HasParseError());
    // Loaded before any reader starts. A new document's initial point is seven zeros, which the
    // readers would count as torn.
    ps.fromDom(a);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    // The size is compared first, so a list with the right values but cut short is also rejected.
    auto uniform = [](const auto& list, std::size_t size, double value) {
        if (list.size() != size) return false;
        for (const auto& v : list)
            if (v != value) return false;
        return true;
    };
    auto reader = [&] {
        while (!done.load()) {
            const std::vector<double> p = ps.getInitPoint();
            // The three whole states: seven ones from a, three twos from b, five threes from
            // setInitPoint. The input codes have two, since only a load changes them here.
            if (!uniform(p, 7, 1.0) && !uniform(p, 3, 2.0) && !uniform(p, 5, 3.0)) ++torn;
            const std::vector<std::int32_t> io = ps.getFunDigitalIOInput();
            if (!uniform(io, 8, 1) && !uniform(io, 2, 2)) ++torn;
            const std::string prog = ps.getDefalutProgram();
            if (prog != "aaaaaaaaaaaa" && prog != "bb" && prog != "cccccccc") ++torn;
            rapidjson::Document d;
            // The text is produced while the writers run; it has to parse as one complete object
            // every time.
            d.Parse(ps.toString().c_str());
            if (d.HasParseError() || !d.IsObject()) ++torn;
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    // Each thread gets its own copy of the lambda, but the captures refer to locals of this test,
    // so all threads must be joined before it returns.
    for (int k = 0; k < 3; ++k) readers.emplace_back(reader);
    // Two writers of one tool setting: the last mirrored value is the document's.
    auto brightness = [&](std::uint32_t base) {
        // The two threads write 1000 to 1299 and 2000 to 2299. The ranges do not overlap, so a
        // value tells which thread wrote it.
        for (std::uint32_t k = 0; k < 300; ++k) ps.setLEDBrightness(base + k);
    };
    std::thread lamp1(brightness, 1000u);
    std::thread lamp2(brightness, 2000u);
    for (int k = 0; k < 300; ++k) {
        ps.fromDom((k % 2) != 0 ? a : b);
        ps.setInitPoint({3.0, 3.0, 3.0, 3.0, 3.0});
        ps.setDefaultProgram("cccccccc");
    }
    lamp1.join();
    lamp2.join();
    // Set after both brightness threads have ended, so the readers keep reading until the last
    // change is made.
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    std::lock_guard<std::mutex> lock(handoffs->mu);
    ASSERT_FALSE(handoffs->toolBoards.empty());
    // Change and hand-off have to keep the same order. If 1299 and then 2299 were stored but
    // mirrored the other way round, the document would hold 2299 and the last record 1299.
    EXPECT_EQ(handoffs->toolBoards.back().led_brightness, ps.getToolBoard().led_brightness);
}

}}  // namespace BRIX_UNITY_ID, namespace
