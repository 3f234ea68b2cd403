// Hook scripts: the tags of adding and removing, the project document, the
// order and results of a type's hooks, hooks started when they are loaded,
// and the program run task refusing its start and running its end hooks.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "ScriptTestFunctions.h"
#include "TempDir.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/program/HookEventManagement.h"
#include "control/program/RunProgramTask.h"
#include "control/task/ProgramEventLinks.h"
#include "control/task/TaskControlTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace scripttest;
using namespace std::chrono_literals;
using Params = DaemonScriptTask::ParamsTable;

// Passed to each stop and idle wait in these tests; the result is checked, so a script still busy
// after 20 seconds is a failure.
constexpr auto kIdleLimit = 20000ms;
// What a manager without registered hooks writes: each of the five types is present with an empty
// list, in alphabetical order. Tests compare against it byte for byte.
constexpr const char* kEmptyDocument =
    R"({"after_paused":[],"after_project_load":[],"after_stopped":[],"before_resume":[],"before_run_prog":[]})";

// Builds a hook that runs the given Lua text instead of a file. The type stays empty, as
// addHookEvent fills it in. With sync true the script runs to its end inside the event that fires
// it, so marks can be checked right after the call; with sync false the test has to wait for the
// task first.
HookEvent textHook(const std::string& name, const std::string& text, bool sync = true) {
    Params p;
    p.text = text;
    p.sync = sync;
    p.use_file = false;
    HookEvent hook;
    hook.name = name;
    hook.task = std::make_shared<DaemonScriptTask>(name, p);
    return hook;
}

// Keeps the list's order, so comparisons with the result also check the order of the hooks.
std::vector<std::string> names(const std::vector<HookEvent>& hooks) {
    std::vector<std::string> out;
    for (const HookEvent& h : hooks) out.push_back(h.name);
    return out;
}

class HookScriptTest : public ::testing::Test {
protected:
    // The parent path, the marks and the collected errors belong to the process, not to the
    // fixture, so what an earlier test left is cleared here.
    void SetUp() override {
        FileSystem::getInstance()->setParentPath(home_.path());
        addFunctions();
        clearMarks();
        drainErrors();
    }
    // Covers only the fixture's own manager. A test that starts hooks beside the caller in a local
    // manager, or uses the process's one, has to stop those itself.
    void TearDown() override { EXPECT_TRUE(hooks_.stopAll(kIdleLimit)); }

    // Declared before hooks_, so it is destroyed after it: the folder outlasts the manager and its
    // tasks.
    brix::test::TempDir home_{"brix-hooks"};
    HookEventManagement hooks_;
};

// The tag decides three things separately: whether the new task takes the place in the list,
// whether the hook is registered, and whether the replaced task is asked to stop. The table tries
// each tag on a free name and on a taken one.
TEST_F(HookScriptTest, AddingWithATagReplacesRegistersOrKeeps) {
    struct Case {
        const char* name;
        bool existing;
        bool existingRegistered;
        int tag;
        bool newTaskListed;
        bool registered;
        bool oldAskedToStop;
    };
    // Take tag 1 on a registered hook: the first is added with tag 0, the second replaces its
    // task, the entry stays registered and the old task is told to stop. Tag 7 on the same start
    // also replaces the task, but drops the registration and sends no stop.
    const Case cases[] = {
        {"new name, tag 0", false, false, 0, true, true, false},
        {"new name, tag 1", false, false, 1, true, false, false},
        {"new name, tag 2", false, false, 2, true, true, false},
        {"new name, other tag", false, false, 7, true, false, false},
        {"tag 0 replaces", true, false, 0, true, true, true},
        {"tag 1 replaces, keeps the registration", true, true, 1, true, true, true},
        {"tag 1 replaces an unregistered one", true, false, 1, true, false, true},
        {"tag 2 only registers the existing one", true, false, 2, false, true, false},
        {"other tag replaces without a stop", true, true, 7, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookEventManagement hooks;
        std::shared_ptr<DaemonScriptTask> old;
        if (c.existing) {
            HookEvent first = textHook("h", "bg_mark(1)");
            old = first.task;
            // Tag 0 lists the first hook as registered, tag 1 lists it unregistered; that is how a
            // row gets its starting state.
            ASSERT_EQ(hooks.addHookEvent("before_resume", first, c.existingRegistered ? 0 : 1), 0);
        }
        HookEvent next = textHook("h", "bg_mark(2)");
        ASSERT_EQ(hooks.addHookEvent("before_resume", next, c.tag), 0);
        const std::vector<HookEvent> listed = hooks.findHookEvent("before_resume");
        ASSERT_EQ(listed.size(), 1u);
        // Tasks are compared by pointer, since both hooks share the name "h". With tag 2 on an
        // existing name the old task stays and the new one is not listed.
        EXPECT_EQ(listed[0].task == next.task, c.newTaskListed);
        EXPECT_EQ(listed[0].registered, c.registered);
        EXPECT_EQ(listed[0].type, "before_resume");
        if (old) { EXPECT_EQ(old->getCommand() == DaemonScriptTask::kCommandStop, c.oldAskedToStop); }
        EXPECT_EQ(next.task->getCommand(), DaemonScriptTask::kCommandNone);  // nothing started
    }

    // An unknown type is refused when adding, with -1 and no new list. Firing it still returns 0,
    // because there is no hook that could fail.
    HookEvent stray = textHook("x", "bg_mark(1)");
    EXPECT_EQ(hooks_.addHookEvent("on_magic", stray, 0), -1);
    EXPECT_TRUE(hooks_.findHookEvent("on_magic").empty());
    EXPECT_EQ(hooks_.popEvent("on_magic"), 0);
    EXPECT_EQ(hooks_.toString(), kEmptyDocument);
}

// Removal goes by name across the types: "h" sits in two lists and both are affected, while
// "other" beside it must stay untouched whatever the tag.
TEST_F(HookScriptTest, RemovingWithATagStopsRemovesOrUnregisters) {
    struct Case {
        const char* name;
        int tag;
        std::vector<std::string> left;  // in "before_run_prog"
        bool askedToStop;
        bool registered;
    };
    const Case cases[] = {
        {"tag 0 removes", 0, {"other"}, true, false},
        {"tag 1 stops", 1, {"h", "other"}, true, true},
        {"tag 2 unregisters", 2, {"h", "other"}, false, false},
        {"other tag: nothing", 4, {"h", "other"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookEventManagement hooks;
        HookEvent h1 = textHook("h", "bg_mark(1)");
        HookEvent h2 = textHook("h", "bg_mark(1)");
        HookEvent other = textHook("other", "bg_mark(1)");
        hooks.addHookEvent("before_run_prog", h1, 0);
        hooks.addHookEvent("before_run_prog", other, 0);
        hooks.addHookEvent("after_stopped", h2, 0);
        EXPECT_EQ(hooks.deleteHookEvent("h", c.tag), 0);
        EXPECT_EQ(names(hooks.findHookEvent("before_run_prog")), c.left);
        EXPECT_EQ(hooks.findHookEvent("after_stopped").size(), c.tag == 0 ? 0u : 1u);
        // Both hooks named "h" must agree: a removal or stop that ended at the first list with a
        // match would leave h2 without its command.
        for (const auto& task : {h1.task, h2.task})
            EXPECT_EQ(task->getCommand() == DaemonScriptTask::kCommandStop, c.askedToStop);
        EXPECT_EQ(other.task->getCommand(), DaemonScriptTask::kCommandNone);
        // After tag 0 the first entry is "other", so the registration of "h" can only be checked
        // for the other tags.
        if (c.tag != 0) { EXPECT_EQ(hooks.findHookEvent("before_run_prog")[0].registered, c.registered); }
    }

    HookEvent h = textHook("h", "bg_mark(1)");
    hooks_.addHookEvent("after_paused", h, 0);
    // Works like a removal with tag 1: the task is asked to stop, but the hook stays listed.
    EXPECT_EQ(hooks_.stopHookEvent("h"), 0);
    EXPECT_EQ(h.task->getCommand(), DaemonScriptTask::kCommandStop);
    EXPECT_EQ(names(hooks_.findHookEvent("after_paused")), std::vector<std::string>{"h"});
    EXPECT_EQ(hooks_.popEvent("after_paused"), 0);  // a stopped hook runs again
    EXPECT_EQ(marks(), std::vector<int>{1});
}

// A page that registers its hook again at every connection replaces it
// thousands of times over the months: the replaced tasks, idle and held by
// nothing but the manager, must go (each keeps its whole script text).
TEST_F(HookScriptTest, ReplacedAndRemovedHooksAreLetGoOnceNothingHoldsThem) {
    // Weak pointers watch the tasks without keeping them alive, and each local hook gives up its
    // share at the end of its round, so only the manager decides how long a task lives.
    constexpr int kReplacements = 60;
    std::vector<std::weak_ptr<DaemonScriptTask>> tasks;
    for (int i = 0; i < kReplacements; ++i) {
        HookEvent hook = textHook("h", "bg_mark(1)");
        tasks.push_back(hook.task);
        ASSERT_EQ(hooks_.addHookEvent("before_resume", hook, i % 2), 0);  // tags 0 and 1 both replace
    }
    // A removal retires the last one: kept until the next retirement.
    ASSERT_EQ(hooks_.deleteHookEvent("h", 0), 0);
    ASSERT_TRUE(hooks_.findHookEvent("before_resume").empty());
    int alive = 0;
    for (const auto& task : tasks) alive += task.expired() ? 0 : 1;
    // Of the 60 tasks, 59 are retired by a replacement and the last by the removal. Each
    // retirement lets go of idle tasks retired before it, so only the newest one is left.
    EXPECT_EQ(alive, 1) << "of " << kReplacements << " replaced or removed hook tasks";
    EXPECT_FALSE(tasks.back().expired()) << "the one retired last";

    // One an event still holds (its copy of the list) stays while it does.
    HookEvent held = textHook("k", "bg_mark(1)");
    ASSERT_EQ(hooks_.addHookEvent("after_paused", held, 0), 0);
    const std::weak_ptr<DaemonScriptTask> heldTask = held.task;
    // Gives up the test's own share. From here the task is held by the manager and, after the next
    // line, by the event's copy of the list.
    held.task.reset();
    std::vector<HookEvent> eventCopy = hooks_.findHookEvent("after_paused");
    // The first replacement retires the held task and the second would let it go, but eventCopy
    // still shares it, so it must survive both.
    for (int i = 0; i < 2; ++i) {
        HookEvent next = textHook("k", "bg_mark(1)");
        ASSERT_EQ(hooks_.addHookEvent("after_paused", next, 0), 0);
    }
    EXPECT_FALSE(heldTask.expired());
    // Dropping the copy frees nothing by itself, as the manager still keeps the retired task. The
    // replacement that follows is what sweeps it out.
    eventCopy.clear();
    HookEvent last = textHook("k", "bg_mark(1)");
    ASSERT_EQ(hooks_.addHookEvent("after_paused", last, 0), 0);
    EXPECT_TRUE(heldTask.expired()) << "let go at the first retirement after the event's copy went";
}

TEST_F(HookScriptTest, TheDocumentHoldsTheRegisteredHooksOfEveryType) {
    EXPECT_EQ(hooks_.toString(), kEmptyDocument);
    HookEvent unlisted = textHook("quiet", "bg_mark(1)");
    // Tag 1 under a new name lists the hook without registering it, so the document stays that of
    // an empty manager although the hook would run.
    hooks_.addHookEvent("before_resume", unlisted, 1);
    EXPECT_EQ(hooks_.toString(), kEmptyDocument);

    HookEvent text = textHook("t", "bg_mark(1)", false);
    hooks_.addHookEvent("before_resume", text, 0);
    Params file;
    file.path = home_.file("hooks/a.lua");
    file.rel_path = "hooks/a.lua";
    file.sync = true;
    file.use_file = true;
    // Built with registered false; adding it with tag 2 under a new name sets the registration,
    // which is why it appears in the document.
    HookEvent fileHook{"f", "", false, std::make_shared<DaemonScriptTask>("f", file)};
    hooks_.addHookEvent("after_paused", fileHook, 2);
    // The document is compared as one string, so the order counts: types and the keys of each hook
    // are both alphabetical, and an unregistered hook such as "quiet" does not appear.
    const std::string expected =
        R"({"after_paused":[{"name":"f","path":")" + home_.file("hooks/a.lua") +
        R"(","rel_path":"hooks/a.lua","sync":true,"text":"","use_file":true}],"after_project_load":[],)"
        R"("after_stopped":[],"before_resume":[{"name":"t","path":"","rel_path":"","sync":false,)"
        R"j("text":"bg_mark(1)","use_file":false}],"before_run_prog":[]})j";
    EXPECT_EQ(hooks_.toString(), expected);

    // Read back into a fresh manager: the same document.
    HookEventManagement read;
    rapidjson::Document doc;
    doc.Parse(expected.c_str());
    // Reading registers what it adds: without that, the second document would be empty, since only
    // registered hooks are written.
    read.fromDom(doc);
    EXPECT_EQ(read.toString(), expected);
    EXPECT_TRUE(read.findHookEvent("after_paused")[0].registered);
}

// One bad entry must not cost the rest. An unknown type, a missing text, a numeric name, an entry
// that is no object and a type that is no list are each passed over, while "loose" after them is
// still read.
TEST_F(HookScriptTest, ReadingSkipsWhatIsNoHookAndStartsTheLoadHooks) {
    const char* text = R"j({
        "on_magic": [{"name":"m","path":"","text":"bg_mark(9)","sync":true,"use_file":false}],
        "after_stopped": [
            {"name":"no text","path":""},
            {"name":3,"path":"","text":"bg_mark(9)"},
            "not an object",
            {"text":"bg_mark(2)","use_file":1,"sync":"yes","name":"loose","path":"/p"}
        ],
        "after_project_load": [{"name":"load","path":"","text":"bg_mark(5)","sync":true,"use_file":false}],
        "before_run_prog": "not a list"
    })j";
    rapidjson::Document doc;
    doc.Parse(text);
    ASSERT_FALSE(doc.HasParseError());
    hooks_.fromDom(doc);
    EXPECT_EQ(marks(), std::vector<int>{5});  // the load hook ran to its end while it was added
    const std::vector<HookEvent> stopped = hooks_.findHookEvent("after_stopped");
    ASSERT_EQ(names(stopped), std::vector<std::string>{"loose"});
    // The values come from a loosely typed entry: use_file is 1 and sync is "yes", and rel_path is
    // absent, so this shows the fallback for each.
    const Params p = stopped[0].task->getParams();
    EXPECT_FALSE(p.sync);      // only JSON true is true
    EXPECT_FALSE(p.use_file);  // likewise
    EXPECT_EQ(p.rel_path, "");
    EXPECT_EQ(p.path, "/p");
    EXPECT_TRUE(hooks_.findHookEvent("on_magic").empty());
    // The five known types are there whatever the document held: "on_magic" added none, and the
    // malformed "before_run_prog" took none away.
    EXPECT_EQ(hooks_.getHookEventList().size(), 5u);
}

// A page may add hooks under ever new names and with a message's worth of
// text each: the lists stop at their bounds and say why, before anything
// changes; a replacement never counts as one more hook.
TEST_F(HookScriptTest, TheListsStopAtTheirBoundsAndSayWhy) {
    constexpr std::size_t kMax = HookEventManagement::kMaxHooks;
    constexpr std::size_t kText = DaemonScriptTask::kMaxTextBytes;
    const char* types[] = {"before_run_prog", "before_resume", "after_paused", "after_stopped"};
    // A hook whose name and text come to `bytes` together (its paths are empty).
    const auto sized = [](const std::string& name, std::size_t bytes) {
        return textHook(name, std::string(bytes - name.size(), '-'));
    };
    struct Case {
        const char* name;
        std::size_t listed;      // small hooks "h0".. spread over the types first
        std::size_t bigListed;   // then hooks of kText bytes each, "b0"..
        std::string added;       // in "before_resume"
        std::size_t addedBytes;
        int tag;
        std::string refusal;     // a piece of the reason; empty: accepted
    };
    // Three bounds are tried at their edge and one step past it: the number of hooks, the size of
    // one hook, and the total size. The total cases fill up with hooks of kText bytes, so they
    // rely on kMaxTotalBytes being a whole multiple of kText; then one more byte gives exactly
    // kMaxTotalBytes + 1 in the reason. A replacement gives back the old hook's share first, so
    // "b1" fits again at a full total.
    const Case cases[] = {
        {"the last place", kMax - 1, 0, "new", 8, 0, ""},
        {"one past the count", kMax, 0, "new", 8, 0, std::to_string(kMax) + " hooks"},
        {"one past the count, not registered", kMax, 0, "new", 8, 7, std::to_string(kMax) + " hooks"},
        {"a replacement at the count", kMax, 0, "h1", 8, 0, ""},
        {"tag 2 on a listed name at the count", kMax, 0, "h1", 8, 2, ""},
        {"a text at its bound", 0, 0, "new", kText, 0, ""},
        {"a text one byte past", 0, 0, "new", kText + 1, 0, std::to_string(kText + 1) + " bytes"},
        {"a replacement one byte past", 4, 0, "h1", kText + 1, 0, std::to_string(kText + 1) + " bytes"},
        {"all texts at their total", 0, HookEventManagement::kMaxTotalBytes / kText - 1, "new", kText, 0, ""},
        {"one byte past the total", 0, HookEventManagement::kMaxTotalBytes / kText, "n", 1, 0,
         std::to_string(HookEventManagement::kMaxTotalBytes + 1) + " bytes"},
        {"a replacement of the same size at the total", 0, HookEventManagement::kMaxTotalBytes / kText, "b1",
         kText, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookEventManagement hooks;
        for (std::size_t i = 0; i < c.listed; ++i) {
            HookEvent h = textHook("h" + std::to_string(i), "bg_mark(1)");
            // h1 lands in "before_resume".
            ASSERT_EQ(hooks.addHookEvent(types[i % 4], h, 0), 0) << i;
        }
        for (std::size_t i = 0; i < c.bigListed; ++i) {
            HookEvent h = sized("b" + std::to_string(i), kText);
            ASSERT_EQ(hooks.addHookEvent("before_resume", h, 0), 0) << i;
        }
        // Both views are taken before the attempt, so a refused hook can be shown to have changed
        // nothing.
        const std::string before = hooks.toString();
        const std::vector<HookEvent> resumeBefore = hooks.findHookEvent("before_resume");
        HookEvent added = sized(c.added, c.addedBytes);
        std::string why;
        const int result = hooks.addHookEvent("before_resume", added, c.tag, &why);
        std::size_t count = 0;
        // Counts over all types, because the small hooks are spread over four of them and the
        // bound is for the manager as a whole.
        for (const auto& [type, list] : hooks.getHookEventList()) count += list.size();
        // Only these two names are not listed beforehand; "h1" and "b1" replace a hook, so the
        // count must stay as it was.
        const bool isNew = c.added == "new" || c.added == "n";
        if (c.refusal.empty()) {
            EXPECT_EQ(result, 0) << why;
            EXPECT_EQ(count, c.listed + c.bigListed + (isNew ? 1 : 0));
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        EXPECT_EQ(count, c.listed + c.bigListed);
        EXPECT_EQ(hooks.toString(), before);
        const std::vector<HookEvent> resumeAfter = hooks.findHookEvent("before_resume");
        ASSERT_EQ(resumeAfter.size(), resumeBefore.size());
        // The document alone would not show a task swapped for one with the same content, so the
        // tasks are compared by pointer too.
        for (std::size_t i = 0; i < resumeBefore.size(); ++i) EXPECT_EQ(resumeAfter[i].task, resumeBefore[i].task);
    }
}

// A document written before the bounds, or by hand, still loads what fits:
// in its order, every hook until the lists are full, none past its own bound.
TEST_F(HookScriptTest, AStoredDocumentPastTheBoundsLoadsWhatFits) {
    constexpr std::size_t kMax = HookEventManagement::kMaxHooks;
    rapidjson::Document doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    std::vector<std::string> expected;
    // Two more entries than the lists hold: one is used up by the oversized s1, and one is left
    // over at the end, which must be dropped because the lists are full.
    for (std::size_t i = 0; i < kMax + 2; ++i) {
        const std::string name = "s" + std::to_string(i);
        // s1 is too long on its own; then s0 and s2 to s128 fill the lists.
        const std::string text = i == 1 ? std::string(DaemonScriptTask::kMaxTextBytes, '-') : "bg_mark(1)";
        if (i != 1 && expected.size() < kMax) expected.push_back(name);
        rapidjson::Value o(rapidjson::kObjectType);
        o.AddMember("name", rapidjson::Value(name.c_str(), a), a);
        o.AddMember("path", "", a);
        // The allocator makes the value copy the text. Without it the document would point into a
        // local string that is gone after this round.
        o.AddMember("text", rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a), a);
        o.AddMember("use_file", false, a);
        list.PushBack(o, a);
    }
    doc.AddMember("after_stopped", list, a);
    hooks_.fromDom(doc);
    EXPECT_EQ(names(hooks_.findHookEvent("after_stopped")), expected);
}

// Only "after_project_load" hooks run while they are added, and only with the two tags that put in
// a new task and handle its registration: tag 2 and unknown tags list the hook without starting
// it. The hook is sync, so its mark is there when addHookEvent returns.
TEST_F(HookScriptTest, LoadHooksStartWhenAddedWithTagZeroOrOne) {
    struct Case {
        const char* name;
        int tag;
        bool starts;
    };
    const Case cases[] = {{"tag 0", 0, true}, {"tag 1", 1, true}, {"tag 2", 2, false}, {"other tag", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        HookEventManagement hooks;
        HookEvent h = textHook("load", "bg_mark(1)");
        hooks.addHookEvent("after_project_load", h, c.tag);
        EXPECT_EQ(marks().size(), c.starts ? 1u : 0u);
        // The web list reads the same list.
        EXPECT_EQ(names(hooks.getHookListByType("after_project_load")), std::vector<std::string>{"load"});
    }
}

// Hooks of a type run in list order, one after the other. A sync hook that fails makes popEvent
// return -1 and keeps those behind it from running.
TEST_F(HookScriptTest, HooksRunInTheirOrderAndAFailureStopsTheRest) {
    HookEvent a = textHook("a", "bg_mark(1)");
    HookEvent b = textHook("b", "bg_mark(2)");
    hooks_.addHookEvent("before_run_prog", a, 0);
    hooks_.addHookEvent("before_run_prog", b, 0);
    EXPECT_EQ(hooks_.popEvent("before_run_prog"), 0);
    EXPECT_EQ(marks(), (std::vector<int>{1, 2}));

    clearMarks();
    HookEvent failing = textHook("a", "error('no')");
    hooks_.addHookEvent("before_run_prog", failing, 0);  // replaces a, first in the list
    std::string why;
    // The replacement took the place of "a" rather than going to the end, so it runs before "b".
    // Had it moved behind "b", the mark 2 would be there.
    EXPECT_EQ(hooks_.popEvent("before_run_prog", &why), -1);
    // The hook's name stands where a script's file name would, followed by the line of its text,
    // so the reason tells which hook refused.
    EXPECT_EQ(why, "bgscript error: (a)line:1: no") << "the record's reason";
    EXPECT_TRUE(marks().empty());
    EXPECT_EQ(bgscriptErrors(), std::vector<std::string>{"(a)line:1: no"});

    // Beside the caller: its failure is its record only, never a later
    // event's refusal.
    HookEvent beside = textHook("beside", "error('no')", false);
    hooks_.addHookEvent("before_resume", beside, 0);
    // The second round is the point: the task already holds the result -1 from the first, and that
    // must not make the next event fail.
    for (int event = 1; event <= 2; ++event) {
        SCOPED_TRACE(event);
        EXPECT_EQ(hooks_.popEvent("before_resume"), 0);
        // The script runs beside this thread, so its result and its error record are settled only
        // once the task is idle.
        ASSERT_TRUE(beside.task->waitIdle(kIdleLimit));
        EXPECT_EQ(beside.task->getParams().result, -1);
        // Exactly one record in each round: reading the errors also takes them away, so the first
        // round's record is not seen again.
        EXPECT_EQ(bgscriptErrors(), std::vector<std::string>{"(beside)line:1: no"});
    }
}

// Saves and reads back through a real file. Of the three hooks, "quiet" was added with tag 1 and
// is therefore missing from the file, and "load" runs once when it is added and once more when it
// is read.
TEST_F(HookScriptTest, TheDocumentFileReadsBackIntoTheSameHooks) {
    HookEvent text = textHook("t", "bg_mark(1)", false);
    hooks_.addHookEvent("before_resume", text, 0);
    HookEvent quiet = textHook("quiet", "bg_mark(2)");
    hooks_.addHookEvent("after_stopped", quiet, 1);
    HookEvent load = textHook("load", "bg_mark(3)");
    hooks_.addHookEvent("after_project_load", load, 0);
    ASSERT_EQ(marks(), std::vector<int>{3});
    const std::string file = home_.file("hook_event.json");
    ASSERT_EQ(hooks_.saveToFile(file.c_str()), 0);

    // Drops the mark from adding the load hook, so the 3 found below can only come from reading
    // the file.
    clearMarks();
    HookEventManagement read;
    read.readFromFile(file.c_str());
    // Only the registered hooks came back, and the load hook started again.
    EXPECT_EQ(read.toString(), hooks_.toString());
    EXPECT_EQ(names(read.findHookEvent("before_resume")), std::vector<std::string>{"t"});
    EXPECT_TRUE(read.findHookEvent("after_stopped").empty());
    EXPECT_EQ(marks(), std::vector<int>{3});
    // This manager is local, so the fixture's TearDown does not stop its scripts.
    EXPECT_TRUE(read.stopAll(kIdleLimit));
}

// The pause and resume tasks fire the process' manager through their slot,
// as the start-up wires it.
int popProcessHooks(const char* type, std::string* why) {
    return HookEventManagement::getInstance()->popEvent(type, why);
}

TEST_F(HookScriptTest, AFailingResumeHookRefusesTheResume) {
    // Set before a ResumeTask runs and cleared at the end of the test, because the slot is static
    // and would keep firing hooks for later tests.
    ProgramEventLinks::s_pop_hook_event.store(&popProcessHooks);
    auto manager = HookEventManagement::getInstance();
    struct Case {
        const char* name;
        const char* text;
        Task::StateTask end;
        const char* reason;  // the reply's: the hook's record's
    };
    const Case cases[] = {
        {"hook runs through", "bg_mark(1)", Task::Finished, ""},
        {"hook fails", "bg_mark(1)\nerror('hold')", Task::Error, "bgscript error: (resume)line:2: hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        HookEvent hook = textHook("resume", c.text);
        // Tag 1 leaves the hook unregistered, and it fires all the same: registration decides what
        // is saved, not what runs. In the second round the same name replaces the first round's
        // hook, so just one hook is fired.
        manager->addHookEvent("before_resume", hook, 1);
        auto resume = std::make_shared<ResumeTask>();
        resume->run(nullptr);
        EXPECT_EQ(resume->getTaskState(), c.end);
        EXPECT_EQ(resume->getErrorCode(), c.reason);
        // The same mark in both cases: the failing hook ran its first line and stopped at the
        // error in its second, which matches "line:2" in the reason.
        EXPECT_EQ(marks(), std::vector<int>{1});
        drainErrors();
    }
    // The process's manager outlives this fixture, whose TearDown stops only hooks_, so the hook
    // is removed and the scripts are stopped here.
    manager->deleteHookEvent("resume", 0);
    ProgramEventLinks::s_pop_hook_event.store(nullptr);
    EXPECT_TRUE(manager->stopAll(kIdleLimit));
}

// The program run task fires the process' manager.
class ProgramHookTest : public HookScriptTest {
protected:
    void SetUp() override {
        // Comes first because it sets the parent path, under which the settings and the program
        // written below are then found.
        HookScriptTest::SetUp();
        FileSystem::getInstance()->getSystemSetting()->readFromFile(
            brix::test::copyInto(home_, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        EXPECT_TRUE(brix::test::writeText(home_.file("project/project_1/program/p.lua"), "bg_mark(1)\n"));
    }
    void TearDown() override {
        // RunProgramTask uses the process's manager, not hooks_. Hooks left in it would refuse or
        // follow the programs of later tests, so both names are removed before its scripts are
        // stopped.
        auto manager = HookEventManagement::getInstance();
        for (const char* name : {"refuse", "after"}) manager->deleteHookEvent(name, 0);
        EXPECT_TRUE(manager->stopAll(kIdleLimit));
        HookScriptTest::TearDown();
    }

    // Runs the program on a thread of its own and joins it before returning, so the state and the
    // marks the caller reads are final. The lambda holds its own share of the task.
    static std::shared_ptr<RunProgramTask> runProgram() {
        auto task = std::make_shared<RunProgramTask>();
        task->fromString(R"({"task":"runProg","id":1,"req":{"name":"program/p.lua"}})");
        std::thread thread([task] { task->run(nullptr); });
        thread.join();
        return task;
    }
};

// The program marks 1, the end hook 2 and the start hook 3, so the marks show which of them ran
// and in what order. The first run has no start hook and must give 1 and then 2; the second is
// refused before the program begins.
TEST_F(ProgramHookTest, AFailingStartHookRefusesTheProgramAndEndHooksFollowIt) {
    auto manager = HookEventManagement::getInstance();
    HookEvent after = textHook("after", "bg_mark(2)");
    manager->addHookEvent("after_stopped", after, 1);
    std::shared_ptr<RunProgramTask> task = runProgram();
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(marks(), (std::vector<int>{1, 2}));

    clearMarks();
    HookEvent refuse = textHook("refuse", "bg_mark(3)\nerror('not now')");
    // The mark comes before the error, which proves that the hook really ran and that its failure,
    // not its absence, kept the program from starting.
    manager->addHookEvent("before_run_prog", refuse, 1);
    task = runProgram();
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(marks(), std::vector<int>{3});  // neither the program nor its end hook
    EXPECT_EQ(bgscriptErrors(), std::vector<std::string>{"(refuse)line:2: not now"});
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
