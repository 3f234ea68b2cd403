// The tool- and user-frame, default-frame, initial-point, document and
// servo-parameter tasks
// as a front end sends them, against the process's work cell and project
// settings: what a request may hold, what each edit leaves in the cell, the
// error record of a refused edit, and the replies of the two document reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/CoordFrameTasks.h"
#include "control/task/manage/ServoParameterTasks.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/task/manage/test/ManageTestSupport.h"
#include "TempDir.h"

namespace rc::control {
namespace {

// Category 1 in bits 16 and up, so OR-ing in a record number below 65536 gives the whole code:
// with 1282 it is 65536 + 1282 = 66818.
constexpr std::uint32_t kFrameTasksCategory1 = 1u << 16;

// The request text is pasted in as it stands, so it must already be a complete JSON value. "{}"
// for getWorkcell gives {"task":"getWorkcell","id":3,"req":{}}.
std::string frameTasksRequest(const std::string& name, const std::string& req) {
    return R"({"task":")" + name + R"(","id":3,"req":)" + req + "}";
}

// The tests edit the one work cell the whole process shares, so a frame or default name left
// behind would reach later tests. A test that adds a frame under a new name must add that name to
// TearDown too.
class CoordFrameTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory has to be set up before createTaskByName is asked for a task.
        TaskBeanFactory::init();
        cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_TRUE(cell);
        // A pair of names: first is the default tool frame, second the default user frame.
        // TearDown puts them back in that order.
        savedDefaults = cell->getDeviceConfig();
        // Discards records queued before the test, so that a later exact comparison of codes sees
        // just what the test itself raised.
        manage_test::drainedCodes();
    }
    void TearDown() override {
        // Loops until the lookup finds nothing, so a second frame under the same name goes as
        // well.
        for (const char* n : {"ftTool", "ftTool2"})
            while (cell->findCoordTcp(n)) cell->deleteCoordTcp(n);
        cell->deleteCoordUser("ftUser");
        cell->setCoordTcp(savedDefaults.first);
        cell->setCoordUser(savedDefaults.second);
        // The user frame is deleted above whether or not the test added it; this drain drops
        // whatever the clean-up raised.
        manage_test::drainedCodes();
    }
    // Creates and parses, but neither checks nor runs. Parse exceptions pass through to the
    // caller, which the EXPECT_THROW lines rely on, and the limit tests call checkValid on the
    // result themselves.
    static std::shared_ptr<Task> make(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (task) task->fromString(frameTasksRequest(name, req));
        return task;
    }
    // Runs a task that passed its check, as the file handler would.
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = make(name, req);
        if (!task) return task;
        // An expectation, not a guard: if the check fails the test is marked failed but the task
        // still runs. Requests meant to be refused by the check therefore go through make instead.
        EXPECT_TRUE(task->checkValid()) << name << " " << req;
        // The end state, error text and reply are read from the task as soon as run returns, with
        // no waiting.
        task->run(nullptr);
        return task;
    }

    std::shared_ptr<Workcell> cell;
    std::pair<std::string, std::string> savedDefaults;
};

// What a tool-frame request may hold: lists are cut to their first values,
// too short a list or a non-number refuses the request, a negative mass is
// refused before queueing, an absent inertia tensor is six zeros.
TEST_F(CoordFrameTasksTest, ToolFrameRequestsAreReadOrRefused) {
    struct TcpRequestCase {
        const char* what;
        const char* req;
        bool parses;
        bool valid;
        // Samples of the parsed fields: the first and last angle, the mass, and the first and last
        // inertia value. They are compared for rows that parse, even those the check refuses; rows
        // with parses false carry zeros that nothing reads.
        double rpy0, rpy2, mass, inertia0, inertia5;
    };
    const TcpRequestCase cases[] = {
        {"all lists", R"({"name":"a","rpy":[1,2,3],"xyz":[4,5,6],"mass":1.5,"centroid":[7,8,9],)"
                      R"("inertiatensor":[0.1,0,0,0.2,0,0.3]})",
         true, true, 1, 3, 1.5, 0.1, 0.3},
        {"four angles use three", R"({"name":"a","rpy":[1,2,3,4],"xyz":[4,5,6],"mass":1,"centroid":[0,0,0]})", true,
         true, 1, 3, 1, 0, 0},
        {"no inertia is zeros", R"({"name":"a","rpy":[0.5,0,-0.5],"xyz":[0,0,0],"mass":0,"centroid":[0,0,0]})", true,
         true, 0.5, -0.5, 0, 0, 0},
        {"negative mass", R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":-0.1,"centroid":[0,0,0]})", true, false,
         0, 0, -0.1, 0, 0},
        {"two angles", R"({"name":"a","rpy":[1,2],"xyz":[0,0,0],"mass":1,"centroid":[0,0,0]})", false, false, 0, 0, 0,
         0, 0},
        {"short centroid", R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0]})", false, false, 0, 0,
         0, 0, 0},
        {"five inertia values",
         R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,0],"inertiatensor":[1,1,1,1,1]})", false,
         false, 0, 0, 0, 0, 0},
        {"angle not a number", R"({"name":"a","rpy":[0,"x",0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,0]})", false,
         false, 0, 0, 0, 0, 0},
        {"no name", R"({"rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,0]})", false, false, 0, 0, 0, 0, 0},
        // Past the model's bounds (model/PhysicalBounds.h): read, then refused.
        {"mass 1e308", R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1e308,"centroid":[0,0,0]})", true, false, 0,
         0, 1e308, 0, 0},
        {"x past 10 m", R"({"name":"a","rpy":[0,0,0],"xyz":[10.5,0,0],"mass":1,"centroid":[0,0,0]})", true, false, 0,
         0, 1, 0, 0},
        {"centre past 10 m", R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,-12]})", true, false,
         0, 0, 1, 0, 0},
        {"negative Iyy",
         R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,0],"inertiatensor":[1,0,0,-1,0,1]})",
         true, false, 0, 0, 1, 1, 1},
    };
    for (const char* taskName : {"addCoordTcp", "modifyCoordTcp"}) {
        // Adding and modifying share the CoordTcpFields base, so one table has to hold for both
        // tasks.
        for (const TcpRequestCase& c : cases) {
            SCOPED_TRACE(std::string(taskName) + ": " + c.what);
            std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(taskName);
            ASSERT_TRUE(task);
            if (!c.parses) {
                // A malformed request fails while being read, before there is anything to check.
                // std::logic_error is the base the refusal must derive from.
                EXPECT_THROW(task->fromString(frameTasksRequest(taskName, c.req)), std::logic_error);
                continue;
            }
            task->fromString(frameTasksRequest(taskName, c.req));
            EXPECT_EQ(task->checkValid(), c.valid);
            // The reference cast throws if a task stops deriving from CoordTcpFields. The fields
            // are read after checkValid, which shows that a refusal leaves the parsed values in
            // place: the negative-mass row still holds -0.1.
            const auto& fields = dynamic_cast<const CoordTcpFields&>(*task);
            EXPECT_EQ(fields.rpy[0], c.rpy0);
            EXPECT_EQ(fields.rpy[2], c.rpy2);
            EXPECT_EQ(fields.mass, c.mass);
            EXPECT_EQ(fields.inertiatensor[0], c.inertia0);
            EXPECT_EQ(fields.inertiatensor[5], c.inertia5);
        }
    }
}

// A work-cell frame past the model's bounds is refused with one record
// naming the first value the bounds refuse and the value itself.
TEST_F(CoordFrameTasksTest, AFramePastTheBoundsNamesTheFieldAndTheValue) {
    struct Case {
        const char* task;
        const char* req;
        // Indices in the text count from 1, so 10.5 in the middle of "xyz" is reported as xyz[2],
        // and the fourth inertia value as inertiatensor[4]. Numbers appear in short form: 1e308
        // reads 1e+308.
        const char* detail;
    } const cases[] = {
        {"addCoordTcp", R"({"name":"a","rpy":[0,0,0],"xyz":[0,10.5,0],"mass":1,"centroid":[0,0,0]})",
         "xyz[2] 10.5 is beyond +-10 m"},
        {"modifyCoordTcp", R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1e308,"centroid":[0,0,0]})",
         "mass 1e+308 is outside 0 to ten times the arm's rated payload (kg)"},
        {"addCoordTcp", R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,-12]})",
         "centroid[3] -12 is beyond +-10 m"},
        {"modifyCoordTcp",
         R"({"name":"a","rpy":[0,0,0],"xyz":[0,0,0],"mass":1,"centroid":[0,0,0],"inertiatensor":[1,0,0,-1,0,1]})",
         "inertiatensor[4] -1 is below 0"},
        {"addCoordUser", R"({"name":"u","rpy":[0,0,0],"xyz":[-20,0,0]})", "xyz[1] -20 is beyond +-10 m"},
        {"modifyCoordUser", R"({"name":"u","rpy":[0,0,0],"xyz":[0,0,1e300]})", "xyz[3] 1e+300 is beyond +-10 m"},
    };
    RCError e;
    // Empties the queue by hand, because this test needs the records' detail text and not just
    // their codes.
    while (RCError::s_error_list.dequeue(e)) {
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.task) + ": " + c.detail);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.task);
        ASSERT_TRUE(task);
        task->fromString(frameTasksRequest(c.task, c.req));
        // The check itself raises the record; the task is not run here, so the cell is not
        // touched.
        EXPECT_FALSE(task->checkValid());
        ASSERT_TRUE(RCError::s_error_list.dequeue(e));
        // The mask keeps the low 24 bits and leaves the top byte out of the comparison. What
        // remains is category 193 from bit 16 up and number 1 below it: 193 * 65536 + 1 =
        // 12648449.
        EXPECT_EQ(e.code & 0xFFFFFFu, (193u << 16) + 1u);
        EXPECT_STREQ(e.detail, c.detail);
        EXPECT_FALSE(RCError::s_error_list.dequeue(e)) << "one record";
    }
}

// Each edit in turn on the cell, with the record a refused edit raises.
TEST_F(CoordFrameTasksTest, FrameEditsChangeTheCellOrRaiseTheirRecord) {
    const std::string tcp = R"("rpy":[0.1,0.2,0.3],"xyz":[0.01,0.02,0.03],"mass":2,"centroid":[0,0,0.05])";
    const std::string tcp2 =
        R"("rpy":[0,0,1],"xyz":[0,0,0.2],"mass":3,"centroid":[0,0,0.1],"inertiatensor":[1,2,3,4,5,6])";
    const std::string user = R"("rpy":[0,0,0.5],"xyz":[1,2,3])";
    struct FrameEditCase {
        const char* task;
        std::string req;
        Task::StateTask end;
        std::uint32_t record;  // 0: none
    };
    // The rows build on each other and must stay in this order. The second add fails because the
    // first one stored "ftTool"; "ftTool2" is not in the cell yet, so its modify and delete fail;
    // the last delete fails because the row before it removed "ftUser".
    const FrameEditCase steps[] = {
        {"addCoordTcp", R"({"name":"ftTool",)" + tcp + "}", Task::Finished, 0},
        {"addCoordTcp", R"({"name":"ftTool",)" + tcp + "}", Task::Error, kFrameTasksCategory1 | 1282},
        {"modifyCoordTcp", R"({"name":"ftTool",)" + tcp2 + "}", Task::Finished, 0},
        {"modifyCoordTcp", R"({"name":"ftTool2",)" + tcp2 + "}", Task::Error, kFrameTasksCategory1 | 1283},
        {"deleteCoordTcp", R"({"name":"ftTool2"})", Task::Error, kFrameTasksCategory1 | 1284},
        {"addCoordUser", R"({"name":"ftUser",)" + user + "}", Task::Finished, 0},
        {"addCoordUser", R"({"name":"ftUser",)" + user + "}", Task::Error, kFrameTasksCategory1 | 1285},
        {"modifyCoordUser", R"({"name":"ftUser","rpy":[0,0,-0.5],"xyz":[3,2,1]})", Task::Finished, 0},
        {"deleteCoordUser", R"({"name":"ftUser"})", Task::Finished, 0},
        {"deleteCoordUser", R"({"name":"ftUser"})", Task::Error, kFrameTasksCategory1 | 1287},
    };
    for (const FrameEditCase& s : steps) {
        SCOPED_TRACE(std::string(s.task) + " " + s.req);
        // submit also expects checkValid to pass, so a duplicate or missing name has to be found
        // in run, against the cell as it is at that moment.
        EXPECT_EQ(submit(s.task, s.req)->getTaskState(), s.end);
        const std::vector<std::uint32_t> codes = manage_test::drainedCodes();
        // Comparing whole lists catches an extra record as well as a missing or wrong one. A step
        // that finishes must leave the list empty.
        EXPECT_EQ(codes, s.record ? std::vector<std::uint32_t>{s.record} : std::vector<std::uint32_t>{});
        // Limited to the step that finishes: it must have replaced the values of "ftTool" given by
        // the add, such as mass 2 becoming 3.
        if (std::string(s.task) == "modifyCoordTcp" && s.end == Task::Finished) {
            const std::shared_ptr<WorkcellTcp> t = cell->findCoordTcp("ftTool");
            ASSERT_TRUE(t);
            EXPECT_EQ(t->rpy[2], 1.0);
            EXPECT_EQ(t->xyz[2], 0.2);
            EXPECT_EQ(t->mass, 3.0);
            EXPECT_EQ(t->centroid[2], 0.1);
            // Six different values, 1 to 6, so two swapped tensor slots would show.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(t->inertiatensor[i], i + 1.0);
        }
        if (std::string(s.task) == "modifyCoordUser") {
            const std::shared_ptr<WorkcellUser> u = cell->findCoordUser("ftUser");
            ASSERT_TRUE(u);
            EXPECT_EQ(u->rpy[2], -0.5);
            EXPECT_EQ(u->xyz[0], 3.0);
        }
    }
    EXPECT_EQ(cell->findCoordUser("ftUser"), nullptr);
    // The tool frame added without an inertia tensor had six zeros until the
    // modify above; a fresh add shows it directly.
    ASSERT_EQ(submit("addCoordTcp", R"({"name":"ftTool2",)" + tcp + "}")->getTaskState(), Task::Finished);
    const std::shared_ptr<WorkcellTcp> fresh = cell->findCoordTcp("ftTool2");
    ASSERT_TRUE(fresh);
    // Exact comparison is meant: the number goes from the JSON text into a double and must come
    // out unchanged, without unit conversion or rounding on the way.
    EXPECT_EQ(fresh->rpy[1], 0.2);
    EXPECT_EQ(fresh->mass, 2.0);
    for (double v : fresh->inertiatensor) EXPECT_EQ(v, 0.0);
}

// The default frames are names stored as they come; deleting the default
// tool frame leaves its name as the default.
TEST_F(CoordFrameTasksTest, DefaultFramesAreStoredAsNamed) {
    const std::string tcp = R"("rpy":[0,0,0],"xyz":[0,0,0.1],"mass":1,"centroid":[0,0,0])";
    ASSERT_EQ(submit("addCoordTcp", R"({"name":"ftTool",)" + tcp + "}")->getTaskState(), Task::Finished);
    EXPECT_EQ(submit("setDefaultCoordTcp", R"({"name":"ftTool"})")->getTaskState(), Task::Finished);
    // No user frame of this name has been added, yet the task finishes: the name is not looked up
    // when it is set. Code that uses a default frame must be ready for one that does not exist.
    EXPECT_EQ(submit("setDefaultCoordUser", R"({"name":"noSuchUser"})")->getTaskState(), Task::Finished);
    EXPECT_EQ(cell->getDeviceConfig(), std::make_pair(std::string("ftTool"), std::string("noSuchUser")));
    // Here the stored name is resolved to a frame. The z of 0.1 given in the add above shows it is
    // the right one.
    ASSERT_TRUE(cell->findDefaultTcp());
    EXPECT_EQ(cell->findDefaultTcp()->xyz[2], 0.1);
    EXPECT_EQ(submit("deleteCoordTcp", R"({"name":"ftTool"})")->getTaskState(), Task::Finished);
    EXPECT_EQ(cell->findCoordTcp("ftTool"), nullptr);
    EXPECT_EQ(cell->getDeviceConfig().first, "ftTool");
    // Neither the unknown user name nor deleting the frame in use as default counts as an error,
    // so no record may have been raised.
    EXPECT_TRUE(manage_test::drainedCodes().empty());
    EXPECT_THROW(make("setDefaultCoordTcp", R"({"name":5})"), std::logic_error);
}

// The mounting goes into the "base" frame's pitch and yaw; roll and position
// stay. Half a turn is the limit either way.
TEST_F(CoordFrameTasksTest, InstallationTurnsTheBaseFrame) {
    std::shared_ptr<Frame> base = cell->findFrame("base");
    const double none[3] = {0, 0, 0};
    // The cell may come without a "base" frame, so one is added with all zeros. addFrame takes
    // non-const arrays, angles before position, and returns 0 on success.
    if (!base) { ASSERT_EQ(cell->addFrame("base", "", const_cast<double*>(none), const_cast<double*>(none)), 0); }
    base = cell->findFrame("base");
    ASSERT_TRUE(base);
    // A copy of the frame, not another pointer to it, because the comparisons and the restore
    // below need the values from before the turn.
    const Frame saved = *base;
    // The limit is pi, about 3.14159265: 3.2 and -3.2 lie outside it, while the -3.14159 used
    // below is just inside. Both angles are tested, one on each side.
    EXPECT_FALSE(make("setInstallation", R"({"ry":3.2,"rz":0})")->checkValid());
    EXPECT_FALSE(make("setInstallation", R"({"ry":0,"rz":-3.2})")->checkValid());
    EXPECT_EQ(submit("setInstallation", R"({"ry":-3.14159,"rz":0})")->getTaskState(), Task::Finished);
    const std::shared_ptr<Frame> turned = cell->findFrame("base");
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->rpy[0], saved.rpy[0]);
    // "ry" lands in rpy[1] and "rz" in rpy[2], unscaled. rpy[0] has no counterpart in the request
    // and must keep its old value.
    EXPECT_EQ(turned->rpy[1], -3.14159);
    EXPECT_EQ(turned->rpy[2], 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(turned->xyz[i], saved.xyz[i]);
    cell->setInstallation(saved.rpy[1], saved.rpy[2]);
    // Without a "base" frame the reply names the record raised.
    ASSERT_EQ(cell->deleteFrame("base"), 0);
    const std::shared_ptr<Task> unmounted = submit("setInstallation", R"({"ry":0.5,"rz":0})");
    EXPECT_EQ(unmounted->getTaskState(), Task::Error);
    EXPECT_EQ(unmounted->getErrorCode(), "Can not find base");
    EXPECT_EQ(manage_test::drainedCodes().size(), 1u);
    // Puts the frame back for later tests. It goes through a second copy because saved is const
    // and addFrame wants arrays it could write to.
    if (!saved.name.empty()) {
        Frame again = saved;
        ASSERT_EQ(cell->addFrame(again.name, again.refframe, again.rpy, again.xyz), 0);
    }
}

TEST_F(CoordFrameTasksTest, InitialPointIsStoredWithEveryValueUpToTheJointSlots) {
    const std::shared_ptr<ProjectSetting> settings = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(settings);
    // The settings are shared by the process as well and TearDown does not cover them, so the test
    // keeps its own copy and writes it back on its last line.
    const std::vector<double> saved = settings->getInitPoint();
    struct InitPointCase {
        const char* req;
        std::vector<double> stored;
        const char* describe;
    };
    // An empty list is a valid request: it clears the point and is not an error. The describe text
    // prints six decimals whatever the request wrote, so 0.5 becomes 0.500000.
    const InitPointCase cases[] = {
        {R"({"initPoint":[]})", {}, "SetInitPointTask:init point:{}"},
        {R"({"initPoint":[0.5,-1.25,2,0,0,0,0.125]})", {0.5, -1.25, 2, 0, 0, 0, 0.125},
         "SetInitPointTask:init point:{0.500000,-1.250000,2.000000,0.000000,0.000000,0.000000,0.125000}"},
    };
    for (const InitPointCase& c : cases) {
        SCOPED_TRACE(c.req);
        const std::shared_ptr<Task> task = submit("setInitPoint", c.req);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(task->getDescribe(), c.describe);
        EXPECT_EQ(settings->getInitPoint(), c.stored);
    }
    EXPECT_THROW(make("setInitPoint", R"({"initPoint":[1,"a"]})"), std::logic_error);
    EXPECT_THROW(make("setInitPoint", R"({})"), std::logic_error);
    // Both failed reads threw before anything ran, so the point from the second case must still be
    // stored.
    EXPECT_EQ(settings->getInitPoint(), cases[1].stored);

    // Ten values, a joint vector's slots, are the most a point holds; one
    // more is refused with the count, and the task keeps (and describes)
    // none of them.
    const std::vector<double> ten(ProjectSetting::kMaxInitPointValues, 0.25);
    std::string list = "0.25";
    // Starts at 1 because the list already holds one value: nine more make ten.
    for (std::size_t k = 1; k < ten.size(); ++k) list += ",0.25";
    EXPECT_EQ(submit("setInitPoint", R"({"initPoint":[)" + list + "]}")->getTaskState(), Task::Finished);
    EXPECT_EQ(settings->getInitPoint(), ten);
    const std::shared_ptr<Task> eleven = make("setInitPoint", R"({"initPoint":[)" + list + ",1]}");
    EXPECT_FALSE(eleven->checkValid());
    EXPECT_EQ(eleven->getErrorCode(), "\"initPoint\" holds 11 values, more than the 10 joint slots of a point");
    EXPECT_EQ(eleven->getDescribe(), "SetInitPointTask:init point:{}");
    EXPECT_EQ(settings->getInitPoint(), ten);
    // The setter enforces the limit too and returns false without changing the point, so a caller
    // that bypasses the task's check cannot store eleven values either.
    EXPECT_FALSE(settings->setInitPoint(std::vector<double>(11, 1.0)));
    EXPECT_EQ(settings->getInitPoint(), ten);
    settings->setInitPoint(saved);
}

// The document reads reply the documents themselves, a new frame before any
// save; the describe texts stay short.
TEST_F(CoordFrameTasksTest, DocumentReadsReplyTheLiveDocuments) {
    ASSERT_EQ(submit("addCoordUser", R"({"name":"ftUser","rpy":[0,0,0],"xyz":[0,0,0]})")->getTaskState(),
              Task::Finished);
    const std::shared_ptr<Task> work = submit("getWorkcell", "{}");
    EXPECT_EQ(work->getTaskState(), Task::Finished);
    const std::string reply = work->toString();
    // The reply must contain the cell's own text character for character, so nothing may edit the
    // cell between the task's run and this line.
    EXPECT_NE(reply.find("\"workcell\":" + cell->toString()), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"ftUser\""), std::string::npos);
    EXPECT_EQ(work->getDescribe(), "GetWorkcellTask");

    const std::shared_ptr<Task> device = submit("getDevice", "{}");
    EXPECT_EQ(device->getTaskState(), Task::Finished);
    const std::string deviceJson = FileSystem::getInstance()->getWorkcellDevice()->toString();
    // The two braces after the document tie it to the end of the reply: "device" is the last
    // member of the object holding it, and that object is the last thing in the reply.
    EXPECT_NE(device->toString().find("\"device\":" + deviceJson + "}}"), std::string::npos) << device->toString();
    EXPECT_EQ(device->getDescribe(), "GetDeviceTask:value{name:}");
}

// ---- servo parameters ----

// Two joint files on a temporary home, reached through the device
// document's joint list as at start-up: joint 0 holds a parameter twice and
// two free entries, joint 1 has no free entry.
class ServoParameterTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        savedHome = FileSystem::getInstance()->getParentPath();
        home = std::make_unique<brix::test::TempDir>("servotasks");
        // The home is redirected before any joint file is written or read, so the tasks work on
        // the temporary files and not on the real ones.
        FileSystem::getInstance()->setParentPath(home->path());
        device = FileSystem::getInstance()->getWorkcellDevice();
        ASSERT_TRUE(device);
        // Copies the list of pointers; the joints themselves are not copied. The tests replace the
        // list and do not edit the old joints, so putting the pointers back is enough.
        savedJoints = device->joint_list;
        device->joint_list.clear();
        // An id of -1 marks a free entry. In joint 0, id 12 sits at indices 1 and 2 and the free
        // entries at 3 and 4; the write test counts on these positions.
        const char* files[] = {
            R"({"joint_model":"j","posrange":[-3,3],"servo_list":[)"
            R"({"name":"kp","id":10,"qfmt":8,"value":1.5},{"name":"a","id":12,"qfmt":0,"value":2},)"
            R"({"name":"b","id":12,"qfmt":0,"value":3},{"name":"f1","id":-1,"qfmt":0,"value":0},)"
            R"({"name":"f2","id":-1,"qfmt":0,"value":0}]})",
            R"({"joint_model":"j","posrange":[-3,3],"servo_list":[{"name":"x","id":5,"qfmt":1,"value":7}]})",
        };
        for (std::size_t i = 0; i < std::size(files); ++i) {
            const std::string path = jointPath(i);
            ASSERT_TRUE(brix::test::writeText(path, files[i]));
            auto joint = std::make_shared<WorkcellJoint>();
            joint->readFromFile(path.c_str());
            // The position in this list is the "axis_num" of a request, so joints must be appended
            // in file order.
            device->joint_list.push_back(joint);
        }
        manage_test::drainedCodes();
    }
    void TearDown() override {
        device->joint_list = savedJoints;
        FileSystem::getInstance()->setParentPath(savedHome);
        manage_test::drainedCodes();
    }
    std::string jointPath(std::size_t i) const { return home->file("joint" + std::to_string(i) + ".json"); }
    // The servo list as the file now holds it.
    std::vector<v::busdevice::AxisControl::ServoParam> onDisk(std::size_t i) const {
        WorkcellJoint joint;
        joint.readFromFile(jointPath(i).c_str());
        return joint.servo_list;
    }
    // Unlike the frame fixture's helper, this one skips checkValid. Requests with a bad axis thus
    // reach run, and the test sees the state it ends in.
    static std::shared_ptr<Task> submit(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (!task) return task;
        task->fromString(frameTasksRequest(name, req));
        task->run(nullptr);
        return task;
    }

    std::string savedHome;
    std::unique_ptr<brix::test::TempDir> home;
    std::shared_ptr<WorkcellDevice> device;
    std::vector<std::shared_ptr<WorkcellJoint>> savedJoints;
};

TEST_F(ServoParameterTasksTest, QueriesAnswerTheFirstEntryOfTheId) {
    struct ServoQueryCase {
        const char* task;
        const char* req;
        Task::StateTask end;
        const char* replyKeys;  // nullptr: not checked
    };
    // An unknown id is not an error: the task finishes and answers -1 for the format or -999 for
    // the value. An axis outside the two joints, here 2 or -1, ends in Error. For the doubled id
    // 12 the first entry's value 2 is the answer, not 3.
    const ServoQueryCase cases[] = {
        {"getServoConfigQfmt", R"({"axis_num":0,"id":10})", Task::Finished, R"("qFmt":8})"},
        {"getServoConfigQfmt", R"({"axis_num":0,"id":12})", Task::Finished, R"("qFmt":0})"},
        {"getServoConfigQfmt", R"({"axis_num":1,"id":10})", Task::Finished, R"("qFmt":-1})"},
        {"readServoParameter", R"({"axis_num":0,"id":10})", Task::Finished, R"("value":1.5})"},
        {"readServoParameter", R"({"axis_num":0,"id":12})", Task::Finished, R"("value":2})"},
        {"readServoParameter", R"({"axis_num":0,"id":99})", Task::Finished, R"("value":-999})"},
        {"readServoParameter", R"({"axis_num":1,"id":5})", Task::Finished, R"("value":7})"},
        {"readServoParameter", R"({"axis_num":2,"id":5})", Task::Error, nullptr},
        {"getServoConfigQfmt", R"({"axis_num":-1,"id":5})", Task::Error, nullptr},
    };
    for (const ServoQueryCase& c : cases) {
        SCOPED_TRACE(std::string(c.task) + " " + c.req);
        const std::shared_ptr<Task> task = submit(c.task, c.req);
        EXPECT_EQ(task->getTaskState(), c.end);
        if (c.replyKeys) {
            const std::string reply = task->toString();
            // Compares the tail of the reply: the expected text plus the brace that closes the
            // whole message. For "qFmt":8} that is 9 characters plus 1, so the last 10 are cut
            // out.
            EXPECT_EQ(reply.substr(reply.size() - std::string(c.replyKeys).size() - 1),
                      std::string(c.replyKeys) + "}")
                << reply;
        }
    }
    // An axis must be a whole number; 0.5 is refused while the request is read and is not rounded
    // to joint 0.
    EXPECT_THROW(submit("readServoParameter", R"({"axis_num":0.5,"id":5})"), std::logic_error);
}

// A write changes every entry of the id, else the first free one, else
// nothing; the file holds single-precision values.
TEST_F(ServoParameterTasksTest, WritesGoToTheJointFile) {
    EXPECT_EQ(submit("writeServoParameter", R"({"axis_num":0,"id":12,"qFmt":3,"value":4.25})")->getTaskState(),
              Task::Finished);
    auto list = onDisk(0);
    // Still five entries: a write changes entries in place and does not lengthen the list.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[1].value, 4.25f);
    EXPECT_EQ(list[1].qfmt, 3);
    EXPECT_EQ(list[2].value, 4.25f);
    EXPECT_EQ(list[2].qfmt, 3);
    EXPECT_EQ(list[0].value, 1.5f);
    // The id was found, so the free entry must not have been used up.
    EXPECT_EQ(list[3].id, -1);

    EXPECT_EQ(submit("writeServoParameter", R"({"axis_num":0,"id":77,"qFmt":15,"value":0.1})")->getTaskState(),
              Task::Finished);
    list = onDisk(0);
    EXPECT_EQ(list[3].id, 77);
    // A claimed entry takes the id, format and value of the request but keeps the name it had in
    // the file.
    EXPECT_EQ(list[3].name, "f1");
    EXPECT_EQ(list[3].qfmt, 15);
    EXPECT_EQ(list[4].id, -1);
    // 0.1 as a float is 0.100000001490116119384765625.
    const std::shared_ptr<Task> read = submit("readServoParameter", R"({"axis_num":0,"id":77})");
    // The write went through single precision, so the read returns the widened float and not 0.1.
    // A caller that compares a value with what it wrote has to allow for this.
    EXPECT_EQ(dynamic_cast<ReadServoParameterTask&>(*read).value, 0.100000001490116119384765625);
    EXPECT_NE(read->toString().find(R"("value":0.10000000149011612})"), std::string::npos) << read->toString();
    EXPECT_NE(submit("getServoConfigQfmt", R"({"axis_num":0,"id":77})")->toString().find(R"("qFmt":15})"),
              std::string::npos);

    // No entry of the id and no free entry: the file stays as it was.
    const std::string before = brix::test::readText(jointPath(1));
    // The task finishes although nothing was stored, so the end state alone does not tell a caller
    // that the value was written. Reading the parameter back does.
    EXPECT_EQ(submit("writeServoParameter", R"({"axis_num":1,"id":66,"qFmt":1,"value":2})")->getTaskState(),
              Task::Finished);
    EXPECT_EQ(brix::test::readText(jointPath(1)), before);
    // The shared device document keeps its start-up copy.
    EXPECT_EQ(device->joint_list[0]->servo_list[1].value, 2.0f);
    EXPECT_TRUE(manage_test::drainedCodes().empty());
}

// The reply says why: the file record's own text.
TEST_F(ServoParameterTasksTest, AnUnreadableJointFileEndsInErrorAndWritesNothing) {
    // Spoiled after SetUp has loaded the joint, so axis 1 is still in the device's list and the
    // failure comes from the task reading the file again.
    ASSERT_TRUE(brix::test::writeText(jointPath(1), "{not json"));
    for (const char* name : {"readServoParameter", "writeServoParameter", "getServoConfigQfmt"}) {
        SCOPED_TRACE(name);
        // One request serves all three tasks: the read and the format query accept the extra
        // "qFmt" and "value" keys without throwing.
        const std::shared_ptr<Task> task = submit(name, R"({"axis_num":1,"id":5,"qFmt":1,"value":9})");
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_NE(task->getErrorCode().find("File parse error"), std::string::npos) << task->getErrorCode();
        // Exactly one record per task, 65536 + 2823 = 68359. Draining it inside the loop keeps it
        // out of the next task's comparison.
        EXPECT_EQ(manage_test::drainedCodes(), std::vector<std::uint32_t>{kFrameTasksCategory1 | 2823});
        // Matters most for the write: a file it cannot parse must be left as it is, not replaced
        // by a fresh or partial one.
        EXPECT_EQ(brix::test::readText(jointPath(1)), "{not json");
    }
}

}  // namespace
}  // namespace rc::control
