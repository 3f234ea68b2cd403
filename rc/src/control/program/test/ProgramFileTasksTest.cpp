// The program editor's file tasks on a real project folder: the requests
// they read, what each does to the files, their replies, and the names they
// refuse without touching anything. Expected modification times are read
// from the file system with stat(); expected texts are written out by hand.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "TempDir.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/program/ProgramFileTasks.h"
#include "control/task/TaskBeanFactory.h"

namespace rc::control {
namespace {

using brix::test::readText;
using brix::test::writeText;

using rc::control::test::drainErrors;

// Every entry below `root` (links as links) with its content or link target.
std::map<std::string, std::string> progFileTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    // The iterator does not follow links to folders by default. Otherwise the link from the
    // program folder back to its project, made in the refusal test, would lead the walk round in a
    // circle.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // This has to be asked before is_directory(), which looks through a link at its target and
        // would record a link to a folder as a plain folder.
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            // Folders get a mark of their own, so an empty folder that appears or vanishes also
            // changes the result.
            out[rel] = "/";
        } else {
            out[rel] = readText(it->path().string());
        }
    }
    return out;
}

// Parses the task's own text as a client would receive it. Parse() copies the strings into the
// document, so the result stays valid after the local text is gone. A parse failure is reported
// along with the text but does not stop the caller.
rapidjson::Document progFileReply(Task& task) {
    rapidjson::Document doc;
    const std::string text = task.toString();
    doc.Parse(text.c_str(), text.size());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// Each test runs in a home folder of its own, but the FileSystem instance, the task factory and
// the error list are shared by the whole process. SetUp therefore points them at the new home
// before a task is made.
class ProgramFileTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tasks are given no folder of their own in a request, so the home has to be set here
        // first, and the settings read next then supply the project's name.
        FileSystem::getInstance()->setParentPath(home_.path());
        // The template's settings name the project "project_1".
        FileSystem::getInstance()->getSystemSetting()->readFromFile(
            brix::test::copyInto(home_, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on a
        // half-made project.
        ASSERT_TRUE(writeText(inProject("program/keep.lua"), "keep"));
        // runRequest and the first test look their tasks up by name, which needs this registration
        // first.
        registerProgramFileTasks();
        // Empties the shared list, so that what a test drains later was raised by that test and
        // not by the setup or an earlier test.
        drainErrors();
    }

    // The folder name here must match the project name in the settings. An empty argument gives
    // the project folder itself, with a slash at its end.
    std::string inProject(const std::string& rel) const { return home_.file("project/project_1/" + rel); }

    // The task made by name from the request, run as the file handler runs it.
    static std::shared_ptr<Task> runRequest(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        // The function returns a value, so a fatal ASSERT cannot be used; the failure is noted and
        // the null pointer handed back for the caller to check.
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        // The req text goes in as it is and must already be valid JSON, with its quotes and
        // escapes in place.
        task->fromString(R"({"task":")" + name + R"(","id":7,"req":)" + req + "}");
        task->run(nullptr);
        // The task has to be over when run() returns, which is why callers may read its state,
        // reply and error code straight away without waiting.
        EXPECT_TRUE(task->isEnded());
        return task;
    }

    brix::test::TempDir home_{"brix-progfile"};
};

// Reads requests without running them, so the named files need not exist.
TEST_F(ProgramFileTasksTest, RequestsAreReadIntoTheirTasks) {
    struct ProgFileRequestCase {
        const char* task;
        const char* req;
        int subType;
        // The expected description names the paths but not the program text: the saveProg row
        // sends "prog":"x" and expects the name alone.
        const char* describe;
    };
    const ProgFileRequestCase cases[] = {
        {"deleteFolder", R"({"name":"program/a"})", 2, "DeleteFolderTask:value{name:program/a}"},
        {"renameFolder", R"({"name":"program/a","newName":"program/b"})", 3,
         "RenameFolderTask:value{name:program/a,newName:program/b}"},
        {"loadProgList", R"({"path":"program"})", 6, "LoadProgListTask:value{path:program}"},
        {"loadProg", R"({"name":"program/m.lua"})", 7, "LoadProgTask:value{name:program/m.lua}"},
        {"saveProg", R"({"name":"program/m.lua","prog":"x"})", 8, "SaveProgTask:value{name:program/m.lua}"},
        {"deleteProg", R"({"name":"program/m.lua"})", 9, "DeleteProgTask:value{name:program/m.lua}"},
        {"renameProg", R"({"name":"program/m.lua","newName":"program/n.lua"})", 10,
         "RenameProgTask:value{name:program/m.lua,newName:program/n.lua}"},
    };
    for (const ProgFileRequestCase& c : cases) {
        SCOPED_TRACE(c.task);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.task);
        ASSERT_TRUE(task);
        task->fromString(std::string(R"({"task":")") + c.task + R"(","id":12,"block":true,"req":)" + c.req + "}");
        // Main type 4 is common to all these tasks; the subtype is what tells them apart.
        EXPECT_EQ(task->getMainTaskType(), 4);
        EXPECT_EQ(task->getSubtaskType(), c.subType);
        EXPECT_EQ(task->getName(), c.task);
        EXPECT_EQ(task->getTaskId(), 12);
        EXPECT_EQ(task->getDescribe(), c.describe);
        // A copy carries every member.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe);
    }
    // The description leaves the program text out, so comparing descriptions cannot show whether
    // copy() carries it. It is read from the copied task directly. In the raw literal \n is a JSON
    // escape, which parsing turns into the real line break expected below.
    auto save = std::make_shared<SaveProgTask>();
    save->fromString(R"({"task":"saveProg","id":1,"req":{"name":"program/m.lua","prog":"a\nb"}})");
    EXPECT_EQ(std::dynamic_pointer_cast<SaveProgTask>(save->copy())->prog, "a\nb");

    // Every key is required and a string; a refused request changes nothing.
    const char* const refused[] = {
        R"({"task":"renameProg","id":3,"req":{"name":"program/m.lua"}})",
        R"({"task":"renameProg","id":3,"req":{"name":"program/m.lua","newName":5}})",
        R"({"task":"renameProg","id":3,"req":{"newName":"program/n.lua"}})",
        R"({"task":"renameProg","id":3})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        auto task = std::make_shared<RenameProgTask>();
        // The first request has a good name and lacks only newName, yet name must still be empty
        // and the id 0 instead of 3 afterwards. Assigning members while the request is still being
        // checked would break this.
        EXPECT_THROW(task->fromString(text), std::logic_error);
        EXPECT_EQ(task->getTaskId(), 0);
        EXPECT_TRUE(task->name.empty());
    }
}

TEST_F(ProgramFileTasksTest, SavedProgramsLoadAndListAsWritten) {
    // A Lua program is text, not JSON: it comes back as a string.
    const std::string lua = "movej({1,2}, 10)\nprint(\"a\\tb\")\n";
    rapidjson::Document req;
    req.SetObject();
    req.AddMember("name", "program/m.lua", req.GetAllocator());
    // The text is copied into the document's allocator because it is a runtime string; the
    // literals beside it can be held by reference.
    req.AddMember("prog", rapidjson::Value(lua.c_str(), req.GetAllocator()), req.GetAllocator());
    std::string reqText;
    {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        // The writer does the escaping, which pasting the Lua text between quotes by hand would
        // miss.
        req.Accept(w);
        reqText = b.GetString();
    }
    std::shared_ptr<Task> save = runRequest("saveProg", reqText);
    ASSERT_EQ(save->getTaskState(), Task::Finished);
    EXPECT_EQ(readText(inProject("program/m.lua")), lua);
    struct stat st {};
    // Taken after the save and kept for the listing further down, which must show the same time
    // for m.lua.
    ASSERT_EQ(::stat(inProject("program/m.lua").c_str(), &st), 0);
    rapidjson::Document saved = progFileReply(*save);
    EXPECT_TRUE(saved["res"]["success"].GetBool());
    ASSERT_TRUE(saved["res"]["mtime"].IsInt64());
    EXPECT_EQ(saved["res"]["mtime"].GetInt64(), static_cast<std::int64_t>(st.st_mtime));
    // A failed save replies with time 0, so a successful one must be told apart by a greater
    // value.
    EXPECT_GT(saved["res"]["mtime"].GetInt64(), 0);

    std::shared_ptr<Task> load = runRequest("loadProg", R"({"name":"program/m.lua"})");
    EXPECT_EQ(load->getTaskState(), Task::Finished);
    rapidjson::Document loaded = progFileReply(*load);
    ASSERT_TRUE(loaded["res"]["prog"].IsString());
    EXPECT_EQ(loaded["res"]["prog"].GetString(), lua);

    // A block program is one JSON object: inserted as it is.
    std::shared_ptr<Task> block =
        runRequest("saveProg", R"({"name":"program/b.jspf","prog":"{\"blocks\":[1,2],\"name\":\"b\"}"})");
    ASSERT_EQ(block->getTaskState(), Task::Finished);
    rapidjson::Document blockLoaded = progFileReply(*runRequest("loadProg", R"({"name":"program/b.jspf"})"));
    // The program was sent as a JSON string but comes back as an object, so its members can be
    // read without parsing a second time. The Lua text above comes back as a string instead.
    ASSERT_TRUE(blockLoaded["res"]["prog"].IsObject());
    EXPECT_EQ(blockLoaded["res"]["prog"]["blocks"][1].GetInt(), 2);
    EXPECT_STREQ(blockLoaded["res"]["prog"]["name"].GetString(), "b");

    // An empty file reads as the empty object.
    ASSERT_TRUE(writeText(inProject("program/empty.lua"), ""));
    std::shared_ptr<Task> empty = runRequest("loadProg", R"({"name":"program/empty.lua"})");
    // A missing program also loads as {}, so the state is what separates an empty file, Finished,
    // from one that is not there, Error.
    EXPECT_EQ(empty->getTaskState(), Task::Finished);
    EXPECT_TRUE(progFileReply(*empty)["res"]["prog"].IsObject());
    EXPECT_EQ(progFileReply(*empty)["res"]["prog"].MemberCount(), 0u);

    // The listing names each entry with its kind and its time.
    ASSERT_EQ(::mkdir(inProject("program/sub").c_str(), 0755), 0);
    std::shared_ptr<Task> list = runRequest("loadProgList", R"({"path":"program"})");
    EXPECT_EQ(list->getTaskState(), Task::Finished);
    rapidjson::Document listed = progFileReply(*list);
    ASSERT_TRUE(listed["res"]["list"].IsArray());
    // Keyed by name, so the comparison does not depend on the order in which the folder's entries
    // are listed.
    std::map<std::string, std::string> kinds;
    for (const rapidjson::Value& e : listed["res"]["list"].GetArray()) {
        kinds[e["name"].GetString()] = e["type"].GetString();
        if (std::string(e["name"].GetString()) == "m.lua") {
            EXPECT_EQ(e["mtime"].GetInt64(), static_cast<std::int64_t>(st.st_mtime));
        }
    }
    const std::map<std::string, std::string> expectedKinds = {
        {"b.jspf", "file"}, {"empty.lua", "file"}, {"keep.lua", "file"}, {"m.lua", "file"}, {"sub", "folder"}};
    EXPECT_EQ(kinds, expectedKinds);

    // Failures: the list of a missing folder is empty; a save into one ends
    // in error with its time 0; a missing program loads as {}.
    std::shared_ptr<Task> missing = runRequest("loadProgList", R"({"path":"program/none"})");
    EXPECT_EQ(missing->getTaskState(), Task::Error);
    rapidjson::Document missingReply = progFileReply(*missing);
    EXPECT_FALSE(missingReply["res"]["success"].GetBool());
    // The list is present even after a failure, as an empty array, so a reader of the reply need
    // not check for it first.
    EXPECT_EQ(missingReply["res"]["list"].Size(), 0u);
    // The folder program/none does not exist, and saving does not create it: the task ends in
    // error.
    std::shared_ptr<Task> lost = runRequest("saveProg", R"({"name":"program/none/x.lua","prog":"x"})");
    EXPECT_EQ(lost->getTaskState(), Task::Error);
    EXPECT_EQ(progFileReply(*lost)["res"]["mtime"].GetInt64(), 0);
    std::shared_ptr<Task> gone = runRequest("loadProg", R"({"name":"program/gone.lua"})");
    EXPECT_EQ(gone->getTaskState(), Task::Error);
    EXPECT_EQ(progFileReply(*gone)["res"]["prog"].MemberCount(), 0u);
    // The save says why it could not write; the list's and the load's reason
    // is the record their file operation raised.
    EXPECT_EQ(lost->getErrorCode(), "could not write x.lua: No such file or directory");
    // Draining hands over what the steps above have raised, so it has to come after all of them
    // and before the comparison with the tasks' reasons.
    const std::vector<RCError> raised = drainErrors();
    EXPECT_FALSE(raised.empty()) << "the file operations raise their own errors";
    for (const std::shared_ptr<Task>& failed : {missing, gone}) {
        const std::string reason = failed->getErrorCode();
        EXPECT_FALSE(reason.empty()) << failed->getName();
        // The task's reason must equal that of some raised record. Neither the number of records
        // nor their order is fixed by this test.
        EXPECT_TRUE(std::any_of(raised.begin(), raised.end(), [&](const RCError& e) { return e.reason() == reason; }))
            << failed->getName() << ": " << reason;
    }
}

TEST_F(ProgramFileTasksTest, DeleteAndRenameWorkOnProgramsAndFolders) {
    // Three files share the stem b and one does not. Deleting b.jspf has to take b.script and
    // b.lua with it and leave other.script alone.
    ASSERT_TRUE(writeText(inProject("program/b.jspf"), "{}"));
    ASSERT_TRUE(writeText(inProject("program/b.script"), "-- generated"));
    ASSERT_TRUE(writeText(inProject("program/b.lua"), "-- generated"));
    ASSERT_TRUE(writeText(inProject("program/other.script"), "-- other"));
    EXPECT_EQ(runRequest("deleteProg", R"({"name":"program/b.jspf"})")->getTaskState(), Task::Finished);
    for (const char* gone : {"program/b.jspf", "program/b.script", "program/b.lua"}) {
        EXPECT_FALSE(std::filesystem::exists(inProject(gone))) << gone;
    }
    EXPECT_EQ(readText(inProject("program/other.script")), "-- other");
    // The same request again finds nothing to delete and ends in error, so a repeated delete is
    // not counted as a success.
    EXPECT_EQ(runRequest("deleteProg", R"({"name":"program/b.jspf"})")->getTaskState(), Task::Error);

    // The target's folder does not exist. The rename must fail without creating it, and the source
    // must keep its place and content, as the next check shows.
    EXPECT_EQ(runRequest("renameProg", R"({"name":"program/keep.lua","newName":"program/none/keep.lua"})")
                  ->getTaskState(),
              Task::Error);
    EXPECT_EQ(readText(inProject("program/keep.lua")), "keep");
    EXPECT_EQ(runRequest("renameProg", R"({"name":"program/keep.lua","newName":"program/kept.lua"})")->getTaskState(),
              Task::Finished);
    EXPECT_EQ(readText(inProject("program/kept.lua")), "keep");

    // The file lies two levels down, so the rename has to carry the whole tree along and the
    // delete has to remove a folder that is not empty.
    ASSERT_TRUE(writeText(inProject("program/dir/inner/x.lua"), "x"));
    EXPECT_EQ(runRequest("renameFolder", R"({"name":"program/dir","newName":"program/moved"})")->getTaskState(),
              Task::Finished);
    EXPECT_EQ(readText(inProject("program/moved/inner/x.lua")), "x");
    EXPECT_EQ(runRequest("deleteFolder", R"({"name":"program/moved"})")->getTaskState(), Task::Finished);
    EXPECT_FALSE(std::filesystem::exists(inProject("program/moved")));
    // A file beside the deleted folder must survive the recursive delete.
    EXPECT_EQ(readText(inProject("program/kept.lua")), "keep");
    drainErrors();
}

// No name leads out of the program folder or onto the folder itself: each
// task ends in error, raises nothing, and no file of the home changes.
TEST_F(ProgramFileTasksTest, NamesOutsideTheProgramFolderAreRefused) {
    // This file lies in the project but next to the program folder, so "safety.json" and
    // "program/../safety.json" both name something that really exists and must still be refused.
    ASSERT_TRUE(writeText(inProject("safety.json"), "{\"safety\":1}"));
    ASSERT_TRUE(writeText(home_.file("outside/secret.lua"), "secret"));
    // Two links inside the program folder: out leads to a folder elsewhere in the home, and up
    // leads back to the project folder. Names through them look harmless as text, so a check has
    // to follow links to refuse them.
    ASSERT_EQ(::symlink(home_.file("outside").c_str(), inProject("program/out").c_str()), 0);
    ASSERT_EQ(::symlink(inProject("").c_str(), inProject("program/up").c_str()), 0);
    // Supplies a real sub-folder, both as the valid side of the renameFolder requests and for the
    // name "program/sub/..".
    ASSERT_TRUE(writeText(inProject("program/sub/x.lua"), "x"));
    // Taken once the files and links are all in place; anything written after this point would
    // look like a change made by a task.
    const auto before = progFileTree(home_.path());

    struct ProgFileNameCase {
        const char* what;
        std::string name;
        // True for the three plain spellings of the program folder, which may be listed but not
        // deleted, renamed, loaded or saved. "program/sub/.." stays false although it leads to the
        // same folder.
        bool listable;  // the listing may name the folder itself
    };
    // Names are relative to the project folder, hence the leading "program/". An absolute path is
    // refused even when it points at a file inside the program folder, as with keep.lua.
    const ProgFileNameCase cases[] = {
        {"empty", "", false},
        {"dot", ".", false},
        {"parent", "..", false},
        {"up and out", "program/../safety.json", false},
        {"up to another project", "program/../../other/program/x.lua", false},
        {"absolute inside the folder", inProject("program/keep.lua"), false},
        {"absolute elsewhere", home_.file("outside/secret.lua"), false},
        {"root", "/", false},
        {"a link out of the home's projects", "program/out/secret.lua", false},
        {"a link out, itself", "program/out", false},
        {"a link back to the project", "program/up/safety.json", false},
        {"the project's document", "safety.json", false},
        {"the program folder", "program", true},
        {"the program folder with a slash", "program/", true},
        {"the program folder through dot", "program/.", true},
        {"the program folder through a sub-folder and parent", "program/sub/..", false},
    };
    for (const ProgFileNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is quoted without escaping, so a new case must not hold a quote or a backslash.
        const std::string n = "\"" + c.name + "\"";
        // In the rename requests the bad name stands once as the source and once as the target,
        // with a good name on the other side. The good sources, program/sub and program/keep.lua,
        // exist, so the refusal can be put down to the bad name.
        const std::vector<std::pair<const char*, std::string>> requests = {
            {"deleteFolder", "{\"name\":" + n + "}"},
            {"renameFolder", "{\"name\":" + n + ",\"newName\":\"program/n\"}"},
            {"renameFolder", "{\"name\":\"program/sub\",\"newName\":" + n + "}"},
            {"loadProg", "{\"name\":" + n + "}"},
            {"saveProg", "{\"name\":" + n + ",\"prog\":\"overwritten\"}"},
            {"deleteProg", "{\"name\":" + n + "}"},
            {"renameProg", "{\"name\":" + n + ",\"newName\":\"program/n.lua\"}"},
            {"renameProg", "{\"name\":\"program/keep.lua\",\"newName\":" + n + "}"},
        };
        for (const auto& [task, req] : requests) {
            SCOPED_TRACE(req);
            std::shared_ptr<Task> t = runRequest(task, req);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->getTaskState(), Task::Error);
            // The state alone would not do: a name such as "program/../../other/program/x.lua"
            // points at no file, and a missing file ends in error too. The code shows that the
            // name itself was refused.
            EXPECT_EQ(t->getErrorCode(), kProgramNameRefused);
        }
        // Listing is kept out of the table because its outcome differs: with "program/" the task
        // finishes, while the tasks above refuse that same name.
        std::shared_ptr<Task> list = runRequest("loadProgList", "{\"path\":" + n + "}");
        EXPECT_EQ(list->getTaskState(), c.listable ? Task::Finished : Task::Error);
        if (!c.listable) { EXPECT_EQ(progFileReply(*list)["res"]["list"].Size(), 0u); }
        std::shared_ptr<Task> load = runRequest("loadProg", "{\"name\":" + n + "}");
        EXPECT_EQ(progFileReply(*load)["res"]["prog"].MemberCount(), 0u) << "nothing read";
        // Compares the whole home, not just the program folder, after all tasks have tried this
        // name. A match also means that the next name starts from the same files.
        EXPECT_EQ(progFileTree(home_.path()), before);
        // A refused name is reported through the task alone, unlike the failed list and load in
        // the earlier test, which put records in the shared list. Draining here also ties a stray
        // record to the name that caused it.
        EXPECT_TRUE(drainErrors().empty());
    }
}

}  // namespace
}  // namespace rc::control
