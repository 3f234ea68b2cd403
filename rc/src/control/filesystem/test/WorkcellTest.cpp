// The workcell document: frames, tools, user frames, drawables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "FsTestSupport.h"
#include "control/filesystem/Workcell.h"
#include "control/base/RCError.h"
#include "rapidjson/document.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::Drawable;
using rc::control::RCError;
using rc::control::RCRunException;
using rc::control::Workcell;
using brix::test::readText;
using brix::test::writeText;

namespace {

// Loads workcell documents from JSON text, edits them through Workcell's add, modify, delete and
// select calls, and compares the outcome mainly through toString(). Most tests start by giving
// kFull to parseInto(), so an unchanged document is simply one that still prints as kFull, and an
// untouched object prints as kEmpty. Failed operations also raise error records in a shared queue;
// fstest::drainErrors() empties it, and tests that count records depend on it being empty
// beforehand. The pointer tests fix the ownership rules: lookups hand out shared records, and
// edits replace a record instead of writing into it.
constexpr const char* kEmpty =
    R"({"frame_list":[],"device_config":{"tcp":"","user":""},"tcp_list":[],"user_list":[],"drawable_list":[]})";

// Every member of every entry kind, in written order, with number forms the
// writer must reproduce (integers gain ".0", fractions keep their shortest
// form, negatives and exponents).
constexpr const char* kFull =
    R"({"frame_list":[{"name":"world","refframe":"","rpy":[0.0,0.0,0.0],"xyz":[0.0,0.0,0.0]},)"
    R"({"name":"base","refframe":"world","rpy":[0.3,-0.1,3.141592653589793],"xyz":[1.0,2.5,-0.001]}],)"
    R"("device_config":{"tcp":"gripper","user":"table"},)"
    R"("tcp_list":[{"name":"gripper","rpy":[0.0,1.5707963267948966,0.0],"xyz":[0.0,0.0,0.125],)"
    R"("centroid":[0.0,0.01,0.06],"mass":1.75,"inertiatensor":[0.001,0.0,0.0,0.002,0.0,1e-7]}],)"
    R"("user_list":[{"name":"table","rpy":[0.0,0.0,-1.0],"xyz":[0.4,-0.2,0.05]}],)"
    R"("drawable_list":[{"name":"fence","ref":{"name":"world","type":"frame","rpy":[0.0,0.0,0.0],"xyz":[0.5,0.0,0.0]},)"
    R"("rpy":[0.0,0.0,0.7],"xyz":[1.0,1.0,0.0],"mesh":{"type":"box","file":"fence.stl","location":"external",)"
    R"("size":[2.0,0.05,1.2]},"material":{"type":"basic","color":"#ff8800"}}]})";

// ASSERT_FALSE leaves only this helper when the text does not parse: fromDom() is then skipped,
// the failure is recorded, and the calling test carries on with `w` as it was.
void parseInto(Workcell& w, const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << json;
    w.fromDom(doc);
}

// The components within kRpy and within kXyz all differ, so a swapped axis or swapped arguments
// would show, for instance in the written entry with rpy [0.1,0.2,0.3] and xyz [1.0,2.0,3.0].
double kRpy[3] = {0.1, 0.2, 0.3};
double kXyz[3] = {1.0, 2.0, 3.0};
double kCentroid[3] = {0.0, 0.0, 0.05};

}  // namespace

class WorkcellTest : public fstest::HomeTest {};

TEST_F(WorkcellTest, EmptyDocumentWritesAllFiveMembersInOrder) {
    Workcell w;
    // A list without entries is still written as [], and the selection is written with two empty
    // names, so a reader of the file finds the same five members whatever the content.
    EXPECT_EQ(w.toString(), kEmpty);
}

TEST_F(WorkcellTest, ReadThenWriteGivesTheSameTextWithoutUnknownMembers) {
    std::string withExtras = kFull;
    // Members the document does not know are dropped on the way.
    withExtras.insert(1, R"("comment":"x",)");
    // The first insertion lands just after the opening brace, this one inside the tool entry, so
    // unknown members are tried at the top level and in a nested record.
    withExtras.insert(withExtras.find(R"("mass")"), R"("colour":"red",)");
    Workcell w;
    parseInto(w, withExtras);
    EXPECT_EQ(w.toString(), kFull);

    // And through the file: compact text plus a line feed.
    const std::string path = file("project/P/workcell/workcell.json");
    // The save has to replace a file that already exists with other content; the exact comparison
    // afterwards would show any remains of it.
    writeText(path, "{}");
    ASSERT_EQ(w.saveToFile(path.c_str()), 0);
    EXPECT_EQ(readText(path), std::string(kFull) + "\n");
    Workcell back;
    back.readFromFile(path.c_str());
    EXPECT_EQ(back.toString(), kFull);
    EXPECT_EQ(back.getDeviceConfig(), std::make_pair(std::string("gripper"), std::string("table")));
}

TEST_F(WorkcellTest, OptionalMembersTakeTheirDefaults) {
    Workcell w;
    // The frame gives rpy [1,2,3] but no xyz. Reading the two members independently would print
    // 1.0, 2.0, 3.0, whereas the expected text has zeros for both.
    parseInto(w, R"({"frame_list":[{"name":"f","refframe":"world","rpy":[1,2,3]}],)"
                 R"("device_config":{"tcp":"t","user":""},)"
                 R"("tcp_list":[{"name":"t","rpy":[0,0,0],"xyz":[0,0,1],"centroid":[0,0,0]}]})");
    // A frame pose counts only as a pair; the tool's payload defaults to zero;
    // missing lists are empty and written as such.
    EXPECT_EQ(w.toString(),
              R"({"frame_list":[{"name":"f","refframe":"world","rpy":[0.0,0.0,0.0],"xyz":[0.0,0.0,0.0]}],)"
              R"("device_config":{"tcp":"t","user":""},)"
              R"("tcp_list":[{"name":"t","rpy":[0.0,0.0,0.0],"xyz":[0.0,0.0,1.0],"centroid":[0.0,0.0,0.0],)"
              R"("mass":0.0,"inertiatensor":[0.0,0.0,0.0,0.0,0.0,0.0]}],"user_list":[],"drawable_list":[]})");
}

TEST_F(WorkcellTest, MalformedDocumentsAreRefusedWholeAndChangeNothing) {
    // Optional does not mean unchecked: a frame may lack its pose, and a tool its mass or inertia
    // tensor, but a present member of the wrong length or type still refuses the document. For a
    // tool the name, pose and centroid are required.
    const char* cases[] = {
        "[]",
        R"({"frame_list":[]})",                                              // no device_config
        R"({"device_config":{"tcp":"a"}})",                                  // no user
        R"({"device_config":{"tcp":1,"user":""}})",                          // name of the wrong kind
        R"({"device_config":{"tcp":"","user":""},"frame_list":{}})",        // list not an array
        R"({"device_config":{"tcp":"","user":""},"frame_list":[3]})",       // entry not an object
        R"({"device_config":{"tcp":"","user":""},"frame_list":[{"name":"a"}]})",  // no refframe
        R"({"device_config":{"tcp":"","user":""},"frame_list":[{"name":"a","refframe":"","rpy":[1,2],"xyz":[1,2,3]}]})",
        R"({"device_config":{"tcp":"","user":""},"tcp_list":[{"rpy":[0,0,0],"xyz":[0,0,0],"centroid":[0,0,0]}]})",
        R"({"device_config":{"tcp":"","user":""},"tcp_list":[{"name":"t","rpy":[0,0,0],"xyz":[0,0,0]}]})",
        R"({"device_config":{"tcp":"","user":""},"tcp_list":[{"name":"t","rpy":[0,0,0],"xyz":[0,0,0],"centroid":[0,0,0],"mass":"1"}]})",
        R"({"device_config":{"tcp":"","user":""},"tcp_list":[{"name":"t","rpy":[0,0,0],"xyz":[0,0,0],"centroid":[0,0,0],"inertiatensor":[1,2,3,4,5]}]})",
        R"({"device_config":{"tcp":"","user":""},"user_list":[{"name":"u","rpy":[0,0,0],"xyz":[0,"0",0]}]})",
        R"({"device_config":{"tcp":"","user":""},"drawable_list":[{"name":"d"}]})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        Workcell w;
        // Starting from a filled object makes both kinds of damage visible: a list cleared before
        // the failure was noticed, and new entries stored ahead of the bad one.
        parseInto(w, kFull);
        rapidjson::Document doc;
        doc.Parse(json);
        EXPECT_THROW(w.fromDom(doc), RCRunException);
        EXPECT_EQ(w.toString(), kFull);
        // Emptied on each pass, so that the count of one below belongs to this document alone.
        auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].code, 0x00010B07u);  // 2823 "File parse error"
    }
}

TEST_F(WorkcellTest, DrawableWithAShortOrMistypedMemberIsRefused) {
    // Start from the valid drawable and spoil one member at a time.
    const std::string good = kFull;
    // Each pair holds a piece of kFull and its replacement. The search takes the first match, so a
    // pattern has to be text that occurs in the drawable and nowhere earlier, as the rpy ending in
    // 0.7 does.
    const std::pair<const char*, const char*> spoils[] = {
        {R"("size":[2.0,0.05,1.2])", R"("size":[2.0,0.05])"},
        {R"("color":"#ff8800")", R"("color":16746496)"},
        {R"("ref":{"name":"world","type":"frame",)", R"("ref":{"name":"world",)"},
        {R"("file":"fence.stl",)", ""},
        {R"("rpy":[0.0,0.0,0.7],)", R"("rpy":"0",)"},
    };
    for (const auto& [from, to] : spoils) {
        std::string json = good;
        const auto at = json.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at, std::strlen(from), to);
        SCOPED_TRACE(json);
        Workcell w;
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        EXPECT_THROW(w.fromDom(doc), RCRunException);
        // The frames, tool and user frame standing before the drawable are valid, yet none of them
        // is stored. The reader must have checked the drawables before it changed the object.
        EXPECT_EQ(w.toString(), kEmpty);
        fstest::drainErrors();
    }
}

TEST_F(WorkcellTest, NamesCompareAsExactBytes) {
    Workcell w;
    parseInto(w, kFull);
    EXPECT_TRUE(w.findCoordTcp("gripper"));
    EXPECT_FALSE(w.findCoordTcp("Gripper"));
    EXPECT_FALSE(w.findCoordTcp("gripper "));
    EXPECT_FALSE(w.findFrame("World"));
    EXPECT_FALSE(w.findCoordUser("table "));
    EXPECT_FALSE(w.findDrawable("FENCE"));
    // The empty name is a name like any other.
    EXPECT_FALSE(w.findCoordTcp(""));
    // The lookup before this line misses and the one after it hits, so an empty string is not
    // treated as "no name" by either the add or the search.
    EXPECT_EQ(w.addTcp("", kRpy, kXyz, 0, kCentroid, nullptr), 0);
    EXPECT_TRUE(w.findCoordTcp(""));
}

TEST_F(WorkcellTest, UserLookupFallsBackToAFrameWithoutStoringIt) {
    Workcell w;
    parseInto(w, kFull);
    // In kFull "base" exists only as a frame. The result is therefore a user frame made up for
    // this call, carrying the frame's name and pose.
    auto u = w.findCoordUser("base");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, "base");
    // The frame's own pose, its reference frame not applied.
    EXPECT_EQ(u->rpy[0], 0.3);
    EXPECT_EQ(u->rpy[1], -0.1);
    EXPECT_EQ(u->xyz[1], 2.5);
    EXPECT_EQ(u->xyz[2], -0.001);
    // Detached: changing it changes nothing stored.
    u->xyz[0] = 99;
    EXPECT_EQ(w.findFrame("base")->xyz[0], 1.0);
    EXPECT_EQ(w.toString(), kFull);

    // The duplicate check counts frame names too: "base" is refused although user_list has no such
    // entry. modifyCoordUser() is the call that does store a user frame under a frame's name.
    EXPECT_EQ(w.addCoordUser("base", kRpy, kXyz), 66821);
    EXPECT_EQ(w.toString(), kFull);

    // A selected frame name serves as the default user frame.
    w.setCoordUser("world");
    auto d = w.findDefaultUser();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "world");
    // Selecting an unknown name goes through without a check here; the miss only appears when the
    // default is looked up, after neither the user frames nor the frames match.
    w.setCoordUser("nowhere");
    EXPECT_FALSE(w.findDefaultUser());
    fstest::drainErrors();
}

TEST_F(WorkcellTest, LookupsShareTheStoredRecords) {
    Workcell w;
    parseInto(w, kFull);
    auto t = w.findCoordTcp("gripper");
    // This writes into the record the document itself holds, so the default lookup and the written
    // text both see 2.5. It works only on a record that is still current: after modifyTcp() an
    // earlier pointer refers to the old one.
    t->mass = 2.5;
    EXPECT_EQ(w.findDefaultTcp()->mass, 2.5);
    EXPECT_NE(w.toString().find(R"("mass":2.5)"), std::string::npos);
    // A removed entry stays valid for whoever holds it.
    ASSERT_EQ(w.deleteCoordTcp("gripper"), 0);
    EXPECT_EQ(t->name, "gripper");
    EXPECT_EQ(t->mass, 2.5);
}

TEST_F(WorkcellTest, DeletingTheSelectedToolKeepsItsName) {
    Workcell w;
    parseInto(w, kFull);
    ASSERT_EQ(w.deleteCoordTcp("gripper"), 0);
    EXPECT_EQ(w.getDeviceConfig().first, "gripper");
    // The selection is a plain name, resolved at each lookup. After the delete it points to
    // nothing, so callers must expect null from findDefaultTcp() even when a name is selected.
    EXPECT_FALSE(w.findDefaultTcp());
    // Selections are not checked either.
    EXPECT_EQ(w.setCoordTcp("no such tool"), 0);
    EXPECT_EQ(w.getDeviceConfig().first, "no such tool");
}

TEST_F(WorkcellTest, ToolEditsAndTheNullInertia) {
    Workcell w;
    double inertia[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(w.addTcp("t", kRpy, kXyz, 1.5, kCentroid, inertia), 0);
    ASSERT_EQ(w.addTcp("u", kRpy, kXyz, 1.5, kCentroid, nullptr), 0);
    // For a new tool a null inertia means zeros, as there is nothing earlier to keep.
    EXPECT_EQ(w.findCoordTcp("u")->inertiatensor[5], 0.0);

    double rpy[3] = {0.5, 0.6, 0.7};
    double xyz[3] = {-1, -2, -3};
    double centroid[3] = {0.1, 0.2, 0.3};
    // For an existing tool a null inertia means "leave it": the other fields take the new values
    // while the tensor keeps 1 to 6 from the add.
    ASSERT_EQ(w.modifyTcp("t", rpy, xyz, 4.0, centroid, nullptr), 0);
    auto t = w.findCoordTcp("t");
    EXPECT_EQ(t->rpy[2], 0.7);
    EXPECT_EQ(t->xyz[0], -1.0);
    EXPECT_EQ(t->mass, 4.0);
    EXPECT_EQ(t->centroid[1], 0.2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t->inertiatensor[i], i + 1.0);

    double other[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(w.modifyTcp("t", rpy, xyz, 4.0, centroid, other), 0);
    auto changed = w.findCoordTcp("t");
    EXPECT_EQ(changed->inertiatensor[3], 9.0);
    // The caller's arrays are read, not kept.
    other[3] = -1;
    EXPECT_EQ(changed->inertiatensor[3], 9.0);
}

// A move request copies a tool or user frame while the front end may be
// editing it: an edit must never write into a record someone already holds,
// or the reader could see half of the old values and half of the new.
TEST_F(WorkcellTest, EditsReplaceRecordsInsteadOfWritingIntoHeldOnes) {
    Workcell w;
    parseInto(w, kFull);
    auto heldTool = w.findCoordTcp("gripper");
    const double massBefore = heldTool->mass;
    double rpy[3] = {0.5, 0.6, 0.7};
    double xyz[3] = {-1, -2, -3};
    double centroid[3] = {0.1, 0.2, 0.3};
    // The mass goes from 1.75 to 2.75 in a new record. The held one must still say 1.75, and only
    // a fresh lookup gives the new value.
    ASSERT_EQ(w.modifyTcp("gripper", rpy, xyz, massBefore + 1.0, centroid, nullptr), 0);
    EXPECT_EQ(heldTool->mass, massBefore);
    EXPECT_EQ(w.findCoordTcp("gripper")->mass, massBefore + 1.0);

    auto heldUser = w.findCoordUser("table");
    ASSERT_TRUE(heldUser);
    const double xBefore = heldUser->xyz[0];
    double userXyz[3] = {xBefore + 5.0, 0, 0};
    // User frames follow the same rule: x goes from 0.4 to 5.4 for later lookups, while heldUser
    // keeps 0.4.
    ASSERT_EQ(w.modifyCoordUser("table", rpy, userXyz), 0);
    EXPECT_EQ(heldUser->xyz[0], xBefore);
    EXPECT_EQ(w.findCoordUser("table")->xyz[0], xBefore + 5.0);

    auto heldBase = w.findFrame("base");
    ASSERT_TRUE(heldBase);
    const double ryBefore = heldBase->rpy[1];
    // setInstallation() is an edit of the "base" frame and must replace its record as well: the
    // pitch becomes -0.1 + 0.25 for new lookups, and heldBase keeps -0.1.
    ASSERT_EQ(w.setInstallation(ryBefore + 0.25, 0.0), 0);
    EXPECT_EQ(heldBase->rpy[1], ryBefore);
    EXPECT_EQ(w.findFrame("base")->rpy[1], ryBefore + 0.25);
}

TEST_F(WorkcellTest, DuplicateNamesFromAFileActOnTheFirstEntry) {
    Workcell w;
    // Reading accepts two tools named "t", although addTcp() would refuse the second. The masses
    // 1, 2 and 3 identify which entry an operation touched.
    parseInto(w, R"({"device_config":{"tcp":"t","user":""},"tcp_list":[)"
                 R"({"name":"t","rpy":[0,0,0],"xyz":[0,0,0],"centroid":[0,0,0],"mass":1},)"
                 R"({"name":"x","rpy":[0,0,0],"xyz":[0,0,0],"centroid":[0,0,0],"mass":2},)"
                 R"({"name":"t","rpy":[0,0,0],"xyz":[0,0,0],"centroid":[0,0,0],"mass":3}]})");
    EXPECT_EQ(w.findDefaultTcp()->mass, 1.0);
    ASSERT_EQ(w.modifyTcp("t", kRpy, kXyz, 5, kCentroid, nullptr), 0);
    EXPECT_EQ(w.findCoordTcp("t")->mass, 5.0);
    // Removes one entry per call. The first "t", now with mass 5, goes; the later one with mass 3
    // becomes the match, and a second delete is needed to clear the name.
    ASSERT_EQ(w.deleteCoordTcp("t"), 0);
    EXPECT_EQ(w.findCoordTcp("t")->mass, 3.0);
    ASSERT_EQ(w.deleteCoordTcp("t"), 0);
    EXPECT_FALSE(w.findCoordTcp("t"));
    // The remaining entry kept its place and values.
    EXPECT_EQ(w.findCoordTcp("x")->mass, 2.0);
    EXPECT_EQ(w.deleteCoordTcp("t"), 66820);
    fstest::drainErrors();
}

TEST_F(WorkcellTest, RemovalKeepsTheOrderOfTheOthers) {
    Workcell w;
    // Frames and user frames get different names, "a" and "ua", so that the searches in the
    // written text below cannot hit an entry of the other kind.
    for (const char* n : {"a", "b", "c"}) {
        ASSERT_EQ(w.addFrame(n, "world", kRpy, kXyz), 0);
        ASSERT_EQ(w.addCoordUser(std::string("u") + n, kRpy, kXyz), 0);
    }
    ASSERT_EQ(w.deleteFrame("b"), 0);
    ASSERT_EQ(w.deleteCoordUser("ua"), 0);
    const std::string s = w.toString();
    // Positions in the text stand for positions in the list: "a" must still be written ahead of
    // "c" once the frame between them is gone.
    EXPECT_LT(s.find(R"("name":"a")"), s.find(R"("name":"c")"));
    EXPECT_EQ(s.find(R"("name":"b")"), std::string::npos);
    EXPECT_LT(s.find(R"("name":"ub")"), s.find(R"("name":"uc")"));
    EXPECT_EQ(s.find(R"("name":"ua")"), std::string::npos);
}

TEST_F(WorkcellTest, ModifyingAUserFrameThatOnlyAFrameNamesAddsAUserFrame) {
    Workcell w;
    parseInto(w, kFull);
    double rpy[3] = {0, 0, 1};
    double xyz[3] = {5, 6, 7};
    // No user frame is called "base", but a frame is, so the call stores a new user frame instead
    // of failing. A name known to neither list is refused with 66822, as the refusal table shows.
    ASSERT_EQ(w.modifyCoordUser("base", rpy, xyz), 0);
    // The mounting frame is untouched ...
    EXPECT_EQ(w.findFrame("base")->xyz[0], 1.0);
    EXPECT_EQ(w.findFrame("base")->rpy[0], 0.3);
    // ... and the user frame of that name now carries the new pose.
    auto u = w.findCoordUser("base");
    // A stored user frame comes before the frame of the same name: x is 5.0 here, where the
    // fallback would give the frame's 1.0.
    EXPECT_EQ(u->xyz[0], 5.0);
    EXPECT_EQ(u->rpy[2], 1.0);
    // The second call finds the user frame stored by the first and edits that one.
    ASSERT_EQ(w.modifyCoordUser("base", kRpy, kXyz), 0);
    EXPECT_EQ(w.findCoordUser("base")->xyz[0], 1.0);
    EXPECT_NE(w.toString().find(R"({"name":"base","rpy":[0.1,0.2,0.3],"xyz":[1.0,2.0,3.0]})"), std::string::npos);
}

TEST_F(WorkcellTest, InstallationSetsPitchAndYawOfBaseOnly) {
    Workcell w;
    double rpy[3] = {0.3, 0, 0};
    double xyz[3] = {1, 2, 3};
    ASSERT_EQ(w.addFrame("base", "world", rpy, xyz), 0);
    // The arguments go to rpy[1] and rpy[2]. The roll of 0.3 and the position were given non-zero
    // values so that resetting them would be noticed.
    ASSERT_EQ(w.setInstallation(0.1, 0.2), 0);
    auto b = w.findFrame("base");
    EXPECT_EQ(b->rpy[0], 0.3);
    EXPECT_EQ(b->rpy[1], 0.1);
    EXPECT_EQ(b->rpy[2], 0.2);
    EXPECT_EQ(b->xyz[0], 1.0);
    EXPECT_EQ(b->xyz[1], 2.0);
    EXPECT_EQ(b->xyz[2], 3.0);
    EXPECT_TRUE(fstest::drainErrors().empty());
}

// Every refusal and miss: the returned code, the record raised, and no change.
TEST_F(WorkcellTest, RefusalsRaiseTheirRecordsAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<int(Workcell&)> op;
        int code;
        const char* title;
        const char* detail;
        RCError::RcEvent event;
    };
    // The lambdas in the table capture ghost and fence by reference, so both must be declared
    // before it and outlive the loop. Only "fence" names a model in kFull.
    Drawable ghost;
    ghost.name = "ghost";
    Drawable fence;
    fence.name = "fence";
    // Codes are not unique to one operation: 65634 serves addFrame, modifyDrawable and
    // renameDrawable, and 66823 serves two deletes. Title and detail are therefore checked along
    // with the code.
    const Case cases[] = {
        {"addTcp", [](Workcell& w) { return w.addTcp("gripper", kRpy, kXyz, 1, kCentroid, nullptr); }, 66818,
         "Add TCP coordinate error", "The same TCP coordinate exists", RCError::NONE},
        {"modifyTcp", [](Workcell& w) { return w.modifyTcp("nope", kRpy, kXyz, 1, kCentroid, nullptr); }, 66819,
         "Modify TCP coordinate error", "TCP does not exist", RCError::NONE},
        {"deleteCoordTcp", [](Workcell& w) { return w.deleteCoordTcp("nope"); }, 66820, "Delete TCP coordinate error",
         "TCP does not exist", RCError::NONE},
        {"addCoordUser", [](Workcell& w) { return w.addCoordUser("table", kRpy, kXyz); }, 66821,
         "Add user coordinate error", "Same user coordinate exists", RCError::NONE},
        {"modifyCoordUser", [](Workcell& w) { return w.modifyCoordUser("nope", kRpy, kXyz); }, 66822,
         "Modify user coodinate error", "User coodinate does not exist", RCError::NONE},
        // Frames do not count for the delete.
        {"deleteCoordUser", [](Workcell& w) { return w.deleteCoordUser("base"); }, 66823,
         "Delete user coodinate error", "User coodinate does not exist", RCError::NONE},
        {"addFrame", [](Workcell& w) { return w.addFrame("world", "", kRpy, kXyz); }, 65634, "Add frame error",
         "Frames with the same name already exists", RCError::NONE},
        {"deleteFrame", [](Workcell& w) { return w.deleteFrame("table"); }, 65635, "Delete frame error",
         "Frame does not exist", RCError::NONE},
        {"addDrawable", [&fence](Workcell& w) { return w.addDrawable(fence); }, 66829, "Add model error",
         "Model with the same name already exists", RCError::NONE},
        {"modifyDrawable", [&ghost](Workcell& w) { return w.modifyDrawable(ghost); }, 65634, "Modify model error",
         "Model does not exist", RCError::NONE},
        {"renameDrawable", [](Workcell& w) { return w.renameDrawable("ghost", "fence"); }, 65634,
         "Modify model error", "Model does not exist", RCError::NONE},
        {"deleteDrawable", [](Workcell& w) { return w.deleteDrawable("ghost"); }, 66823, "Delete model error",
         "Model does not exist", RCError::NONE},
        {"setInstallation", [](Workcell& w) { return w.setInstallation(0.1, 0.2); }, 66828, "Can not find base", "",
         RCError::PAUSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workcell w;
        parseInto(w, kFull);
        // kFull contains "base", so this operation would succeed; the frame has to go first to
        // provoke the miss.
        if (std::string(c.what) == "setInstallation") {
            ASSERT_EQ(w.deleteFrame("base"), 0);
        }
        const std::string before = w.toString();
        // Comes after the preparation, so that the single record counted below is the one raised
        // by the operation under test. `before` is likewise taken after the frame was deleted.
        fstest::drainErrors();
        EXPECT_EQ(c.op(w), c.code);
        EXPECT_EQ(w.toString(), before);
        auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].code, static_cast<std::uint32_t>(c.code));
        EXPECT_STREQ(errs[0].message, c.title);
        EXPECT_STREQ(errs[0].detail, c.detail);
        EXPECT_EQ(errs[0].event, c.event);
        EXPECT_TRUE(errs[0].record);
        EXPECT_FALSE(errs[0].tarFolder);
        EXPECT_FALSE(errs[0].window);
    }
}

TEST_F(WorkcellTest, DrawableEdits) {
    Workcell w;
    parseInto(w, kFull);
    Drawable d;
    // "table" is already a user frame in kFull, and the add still succeeds: a model's name need
    // only differ from those of other models.
    d.name = "table";
    d.mesh.file = "table.stl";
    d.xyz[2] = 0.75;
    ASSERT_EQ(w.addDrawable(d), 0);

    // Renaming onto another model's name is allowed; lookups find the first.
    ASSERT_EQ(w.renameDrawable("table", "fence"), 0);
    // Two models are now called "fence", the original with fence.stl and the renamed one with
    // table.stl. The original stands earlier in the list and is the one found.
    EXPECT_EQ(w.findDrawable("fence")->mesh.file, "fence.stl");
    EXPECT_FALSE(w.findDrawable("table"));

    // Modify copies every field into the first of that name, in place.
    Drawable m;
    m.name = "fence";
    m.ref.type = "tcp";
    m.mesh.size[0] = 3;
    m.material.color = "blue";
    ASSERT_EQ(w.modifyDrawable(m), 0);
    auto first = w.findDrawable("fence");
    EXPECT_EQ(first->ref.type, "tcp");
    EXPECT_EQ(first->ref.name, "");
    // Fields that `m` left unset overwrite as well: fence.stl is gone because m.mesh.file was
    // empty. A caller who wants to change one field has to start from a copy of the current model.
    EXPECT_EQ(first->mesh.file, "");
    EXPECT_EQ(first->material.color, "blue");

    // Delete removes the first; the second remains and is found.
    ASSERT_EQ(w.deleteDrawable("fence"), 0);
    auto second = w.findDrawable("fence");
    ASSERT_TRUE(second);
    // The table.stl file and z of 0.75 prove that the renamed model survived, untouched by the
    // modify and the delete aimed at the first "fence".
    EXPECT_EQ(second->mesh.file, "table.stl");
    EXPECT_EQ(second->xyz[2], 0.75);
    ASSERT_EQ(w.deleteDrawable("fence"), 0);
    EXPECT_FALSE(w.findDrawable("fence"));
}

TEST_F(WorkcellTest, SavesRunningBesideEditsAlwaysWriteAWholeDocument) {
    Workcell w;
    parseInto(w, kFull);
    std::atomic<bool> stop{false};
    // Each round removes what it added, so the document is back to kFull whenever a round ends,
    // while a save may catch it at any step in between.
    std::thread editor([&] {
        for (int i = 0; i < 300; ++i) {
            w.addTcp("t", kRpy, kXyz, i, kCentroid, nullptr);
            w.addCoordUser("u", kRpy, kXyz);
            Drawable d;
            d.name = "d";
            w.addDrawable(d);
            w.deleteCoordTcp("t");
            w.deleteCoordUser("u");
            w.deleteDrawable("d");
        }
        stop = true;
    });
    int checked = 0;
    // The second condition guarantees at least one check, even if the editor finishes its 300
    // rounds before this thread gets here.
    while (!stop || checked == 0) {
        rapidjson::Document doc;
        // The text is a temporary that ends with this statement. Parse() copies the strings into
        // `doc`, so the document can be examined afterwards.
        doc.Parse(w.toString().c_str());
        ASSERT_FALSE(doc.HasParseError());
        ASSERT_TRUE(doc["tcp_list"].IsArray());
        // "gripper" is never deleted, so there is at least one tool at any moment; the editor's
        // "t" may or may not be the second.
        EXPECT_GE(doc["tcp_list"].Size(), 1u);
        ++checked;
    }
    // The final comparison needs the editor finished: before the join a round could still be
    // halfway through.
    editor.join();
    EXPECT_EQ(w.toString(), kFull);
    fstest::drainErrors();
}

TEST_F(WorkcellTest, HomeTemplateHoldsAStartableWorkcell) {
    Workcell w;
    // Reads the template straight from the source tree, so an edit to that file that removes a
    // frame or leaves a selection unresolved fails here.
    w.readFromFile(BRIX_SOURCE_DIR "/rc/home-template/project/project_1/workcell/workcell.json");
    // The start-up load needs both frames; the selections resolve.
    EXPECT_TRUE(w.findFrame("world"));
    EXPECT_TRUE(w.findFrame("base"));
    EXPECT_TRUE(w.findDefaultTcp());
    EXPECT_TRUE(w.findDefaultUser());
    EXPECT_TRUE(fstest::drainErrors().empty());
}

}}  // namespace BRIX_UNITY_ID, namespace
