// A new task kind needs its class, one row and its tests, nothing else: the
// example kind below is made by the factory under its row's name and taken
// by the handler its row names, and the catalogue check holds with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/task/BaseHandler.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/catalogue/CatalogueCheck.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {
namespace {

// The class: a parameter-family task with its own sub kind, copied by its
// copy constructor.
class SetExampleGainTask : public TaskCopy<SetExampleGainTask, TaskHelp<wireOf(TaskFamily::kParam), 240>> {
public:
    std::string getDescribe() override { return "SetExampleGainTask:gain:" + std::to_string(gain); }
    void run(void*) override { setToEnd(Finished); }
    double gain = 0.5;
};

// The row.
constexpr TaskRow kExampleRows[] = {
    madeRow<SetExampleGainTask>("setExampleGain", "SetExampleGainTask", TaskHandler::kFile),
};

// A handler that reads its kinds from the rows, as every handler does.
class RowsHandler : public BaseHandler {
public:
    RowsHandler(TaskHandler which, TaskRows rows) {
        for (TaskKind kind : catalogueKindsOf(which, rows)) registerType(kind.main(), kind.sub);
    }
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
};

TEST(TaskCatalogueExample, TheFactoryMakesTheNewKindAndItsHandlerTakesIt) {
    TaskBeanFactory::registerRows(rowsOf(kExampleRows));
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setExampleGain");
    ASSERT_NE(task, nullptr);
    EXPECT_NE(dynamic_cast<SetExampleGainTask*>(task.get()), nullptr);
    EXPECT_EQ(task->getName(), "setExampleGain");
    EXPECT_EQ(task->getMainTaskType(), 11);
    EXPECT_EQ(task->getSubtaskType(), 240);
    EXPECT_EQ(task->getDescribe(), "SetExampleGainTask:gain:0.500000");

    // Its copy is the same class with the same fields and kind.
    static_cast<SetExampleGainTask&>(*task).gain = 2.0;
    const std::shared_ptr<Task> copied = task->copy();
    ASSERT_NE(dynamic_cast<SetExampleGainTask*>(copied.get()), nullptr);
    EXPECT_NE(copied, task);
    EXPECT_EQ(copied->getDescribe(), "SetExampleGainTask:gain:2.000000");
    EXPECT_EQ(copied->getMainTaskType(), 11);
    EXPECT_EQ(copied->getSubtaskType(), 240);
    static_cast<SetExampleGainTask&>(*task).gain = 0.5;

    RowsHandler file(TaskHandler::kFile, rowsOf(kExampleRows));
    RowsHandler slow(TaskHandler::kSlowCycle, rowsOf(kExampleRows));
    EXPECT_FALSE(slow.addTask(task));
    ASSERT_TRUE(file.addTask(task));
    std::shared_ptr<Task> taken;
    ASSERT_TRUE(file.take(taken));
    EXPECT_EQ(taken, task);

    const std::vector<std::string> faults =
        checkTaskCatalogue(rowsOf(kExampleRows), {{TaskHandler::kFile, file.getRegisterTaskList()}},
                           {{"setExampleGain", SetExampleGainTask::kKind}});
    EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
    TaskBeanFactory::s_task_map.erase("setExampleGain");
}

}  // namespace
}  // namespace rc::control
