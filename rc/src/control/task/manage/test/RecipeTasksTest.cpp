// The recipe-file and plugin-list tasks as a front end sends them, on a
// fresh home whose current project is "p1": recipe files are read, replaced
// and deleted only inside the project folder, an empty or unread file reads
// as {}, the system register table comes from the recipes' wiring, and the
// plugin list is replaced in the given order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "TempDir.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/RecipeChangeLinks.h"
#include "control/task/manage/test/ManageTestSupport.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using manage_test::Tree;
using manage_test::tree;

constexpr std::uint32_t kRtCategory1 = 1u << 16;

class RtTableTargets : public RecipeChangeTargets {
public:
    int socketServerRecipe(int, const std::string&) override { return -1; }
    std::optional<int> namedSocketRecipe(const std::string&, const std::string&) override { return std::nullopt; }
    bool eipRecipeAcceptable(const std::string&) override { return false; }
    std::string systemRegisterTable() override { return R"([{"name":"__RobotState_","type":1,"len":4}])"; }
};

class RecipeTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedProject = fs->getSystemSetting()->getProject();
        brix::test::writeText(home.file("project/p1/r1.json"), R"({"in":[1,2]})");
        brix::test::writeText(home.file("project/p1/empty.json"), "");
        brix::test::writeText(home.file("project/p1/sub/r2.json"), "[3]");
        brix::test::writeText(home.file("project/p2/other.json"), R"({"other":true})");
        brix::test::writeText(outside.file("secret.json"), R"({"secret":1})");
        ASSERT_EQ(::symlink(outside.path().c_str(), home.file("project/p1/out").c_str()), 0);
        fs->setParentPath(home.path());
        fs->getSystemSetting()->startWithProject("p1");
        doc = fs->getProjectSetting();
        doc->getEnablePluginList(savedPlugins);
        manage_test::drainedCodes();
    }
    void TearDown() override {
        RecipeChangeLinks::setTargets(nullptr);
        doc->syncEnablePluginList(savedPlugins);
        fs->getSystemSetting()->startWithProject(savedProject);
        fs->setParentPath(savedHome);
        manage_test::drainedCodes();
    }
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        task->fromString(R"({"task":")" + name + R"(","id":4,"req":)" + req + "}");
        task->run(nullptr);
        return task;
    }
    static std::string reply(const char* name, bool success, const std::string& extra = "",
                             const std::string& reason = "") {
        return std::string(R"({"id":4,"task":")") + name + R"(","res":{"success":)" + (success ? "true" : "false") +
               R"(,"error":")" + reason + "\"" + extra + "}}";
    }

    brix::test::TempDir home{"recipetasks"};
    brix::test::TempDir outside{"recipetasks_out"};
    std::shared_ptr<FileSystem> fs;
    std::shared_ptr<ProjectSetting> doc;
    std::string savedHome;
    std::string savedProject;
    std::vector<std::string> savedPlugins;
};

TEST_F(RecipeTasksTest, ReadWriteAndDeleteInsideTheProject) {
    EXPECT_EQ(submit("requestRecipe", R"({"name":"r1.json"})")->toString(),
              reply("requestRecipe", true, R"(,"data":{"in":[1,2]})"));
    EXPECT_EQ(submit("requestRecipe", R"({"name":"sub/r2.json"})")->toString(),
              reply("requestRecipe", true, R"(,"data":[3])"));
    EXPECT_EQ(submit("requestRecipe", R"({"name":"empty.json"})")->toString(),
              reply("requestRecipe", true, R"(,"data":{})"));
    EXPECT_EQ(submit("requestRecipe", R"({"name":"none.json"})")->toString(),
              reply("requestRecipe", false, R"(,"data":{})", std::strerror(ENOENT)));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kRtCategory1 | 2822});

    // A create replaces the whole file.
    EXPECT_EQ(submit("createRecipe", R"({"name":"r1.json","data":"[9]"})")->getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home.file("project/p1/r1.json")), "[9]");
    EXPECT_EQ(submit("createRecipe", R"({"name":"none/r.json","data":"[9]"})")->getTaskState(), Task::Error);
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kRtCategory1 | 2821});

    EXPECT_EQ(submit("deleteRecipe", R"({"name":"sub/r2.json"})")->getTaskState(), Task::Finished);
    EXPECT_EQ(tree(home.file("project/p1/sub")), Tree{});
    const auto again = submit("deleteRecipe", R"({"name":"sub/r2.json"})");
    EXPECT_EQ(again->getTaskState(), Task::Error);
    EXPECT_EQ(again->getErrorCode(), std::strerror(ENOENT));
    EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kRtCategory1 | 2820});
}

// Every recipe task with every name that leaves the project folder.
TEST_F(RecipeTasksTest, NamesStayInTheProjectFolder) {
    const std::string outsideName = outside.path().substr(outside.path().rfind('/') + 1);
    const std::string names[] = {
        "../p2/other.json",
        "sub/../../p2/other.json",
        "out/secret.json",
        outside.file("secret.json"),
        home.file("project/p2/other.json"),
        "../../../" + outsideName + "/secret.json",
        "",
    };
    struct RecipeTaskRow {
        const char* name;
        const char* req;  // printf-like: the name goes where %s is
        std::uint32_t code;
    };
    const RecipeTaskRow rows[] = {
        {"requestRecipe", R"({"name":"%s"})", 2822},
        {"createRecipe", R"({"name":"%s","data":"{\"owned\":1}"})", 2821},
        {"deleteRecipe", R"({"name":"%s"})", 2820},
    };
    const Tree homeBefore = tree(home.path());
    const Tree outsideBefore = tree(outside.path());
    for (const RecipeTaskRow& row : rows) {
        for (const std::string& n : names) {
            SCOPED_TRACE(std::string(row.name) + " " + n);
            std::string req = row.req;
            req.replace(req.find("%s"), 2, n);
            const auto task = submit(row.name, req);
            EXPECT_EQ(task->getTaskState(), Task::Error);
            EXPECT_EQ(task->getErrorCode(), "path outside the project folder");
            EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kRtCategory1 | row.code});
            if (std::string(row.name) == "requestRecipe") {
                EXPECT_EQ(task->toString(), reply(row.name, false, R"(,"data":{})", "path outside the project folder"));
            }
            EXPECT_EQ(tree(home.path()), homeBefore);
            EXPECT_EQ(tree(outside.path()), outsideBefore);
        }
    }
}

TEST_F(RecipeTasksTest, SystemTableFromTheRecipes) {
    // Without the recipes' wiring the table is unknown.
    EXPECT_EQ(submit("getRecipeSystemTable", "{}")->toString(),
              reply("getRecipeSystemTable", false, R"(,"recipeSystemTable":"[]")"));
    RtTableTargets targets;
    RecipeChangeLinks::setTargets(&targets);
    // The table's JSON text as a string value.
    EXPECT_EQ(submit("getRecipeSystemTable", "{}")->toString(),
              reply("getRecipeSystemTable", true,
                    R"(,"recipeSystemTable":"[{\"name\":\"__RobotState_\",\"type\":1,\"len\":4}]")"));
}

TEST_F(RecipeTasksTest, PluginListReplacedInOrder) {
    struct PluginCase {
        const char* what;
        const char* req;
        std::vector<std::string> after;
    };
    const PluginCase cases[] = {
        {"two names in their order", R"({"plugin_list":["zeta","alpha"]})", {"zeta", "alpha"}},
        {"an empty list empties", R"({"plugin_list":[]})", {}},
        {"three again", R"({"plugin_list":["a","b","c"]})", {"a", "b", "c"}},
        {"no list empties", "{}", {}},
    };
    for (const PluginCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(submit("syncEnablePluginList", c.req)->getTaskState(), Task::Finished);
        std::vector<std::string> list;
        doc->getEnablePluginList(list);
        EXPECT_EQ(list, c.after);
    }
    // A list holding a non-string, or no list at all, is no request.
    doc->syncEnablePluginList({"kept"});
    for (const char* bad : {R"({"plugin_list":["a",3]})", R"({"plugin_list":"a"})"}) {
        SCOPED_TRACE(bad);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("syncEnablePluginList");
        EXPECT_ANY_THROW(task->fromString(std::string(R"({"task":"syncEnablePluginList","id":4,"req":)") + bad + "}"));
    }
    std::vector<std::string> list;
    doc->getEnablePluginList(list);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
