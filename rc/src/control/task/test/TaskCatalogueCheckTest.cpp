// The catalogue check: a table of broken catalogues, each refused with a line
// that names the kind (or the name), and the real catalogue passing against
// the handlers of this folder and the kinds the cycles and the bus take.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/task/CompilerHandler.h"
#include "control/task/DataCommHandler.h"
#include "control/task/FileHandler.h"
#include "control/task/RCHandler.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/catalogue/CatalogueCheck.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {
namespace {

using H = TaskHandler;
using Types = std::vector<BaseHandler::TaskType>;

// The expected lines below show this kind as 11/200 and the next as 11/201: the main type of
// kParam is 11, and the handlers' lists name the same kinds as {11, 200} and {11, 201}. Neither
// number occurs in the real kind tables further down.
constexpr TaskKind kA{TaskFamily::kParam, 200};
constexpr TaskKind kB{TaskFamily::kParam, 201};

// One small made-up catalogue together with the handlers and names it is checked against. The
// three lists are independent, so a case is broken by leaving out or altering one entry while the
// rest stays consistent.
struct BrokenCase {
    const char* what;
    std::vector<TaskRow> rows;
    std::vector<AttachedHandler> attached;
    // May stay empty for rows made by reservedRow, whose missing names bring no line; for a row
    // made by aboveRow the missing name is a fault, as the case of "up" shows.
    std::vector<RegisteredName> registered;
    const char* fault;  // a part of the one expected line; nullptr: no fault
};

std::vector<BrokenCase> brokenCases() {
    // Three of the twelve cases expect no fault, and two of them mark where a rule ends: a cloud
    // row is no fault while no cloud handler is attached, and a kNone row is none while no handler
    // takes its kind. The consistent catalogue also holds a row without a name, which must be
    // accepted.
    return {
        {"a consistent catalogue",
         {reservedRow("a", "ATask", kA, H::kFile), reservedRow(nullptr, "BTask", kB, H::kSlowCycle)},
         {{H::kFile, Types{{11, 200}}}, {H::kSlowCycle, Types{{11, 201}}}},
         {{"a", kA}},
         nullptr},
        {"the row's handler does not take its kind",
         {reservedRow("a", "ATask", kA, H::kFile)},
         {{H::kFile, Types{}}},
         {},
         "task kind 11/200 (ATask, \"a\"): no handler takes it (its row names the file handler)"},
        {"two handlers take one kind",
         {reservedRow("a", "ATask", kA, H::kFile)},
         {{H::kFile, Types{{11, 200}}}, {H::kSlowCycle, Types{{11, 200}}}},
         {},
         "task kind 11/200 (ATask, \"a\"): taken by two handlers, file handler and slow cycle"},
        {"another handler than the row's takes the kind",
         {reservedRow("a", "ATask", kA, H::kFile)},
         {{H::kFile, Types{}}, {H::kArmCycle, Types{{11, 200}}}},
         {},
         "task kind 11/200 (ATask, \"a\"): taken by the arm cycle, its row names the file handler"},
        {"two rows of one kind name two handlers",
         {reservedRow("a", "ATask", kA, H::kFile), reservedRow("a2", "A2Task", kA, H::kBusCycle)},
         {{H::kFile, Types{{11, 200}}}},
         {},
         "task kind 11/200 (A2Task, \"a2\"): rows name two handlers, file handler and bus cycle"},
        {"a handler takes a kind without a row",
         {},
         {{H::kDataComm, Types{{14, 99}}}},
         {},
         "task kind 14/99: taken by the data-comm handler but has no row"},
        {"a registered name has no row",
         {},
         {},
         {{"ghost", kB}},
         "task name \"ghost\" (11/201): registered but has no row"},
        {"a registered name makes another kind than its row",
         {reservedRow("a", "ATask", kA, H::kNone)},
         {},
         {{"a", kB}},
         "task name \"a\": makes 11/201, its row says 11/200"},
        {"a class of a folder above is not registered",
         {aboveRow("up", "UpTask", kA, H::kCompiler)},
         {{H::kCompiler, Types{{11, 200}}}},
         {},
         "task kind 11/200 (UpTask, \"up\"): its name is not registered"},
        {"a handler not attached (the cloud link unconfigured) is not looked for",
         {reservedRow("c", "CTask", {TaskFamily::kCloud, 1}, H::kCloud)},
         {{H::kFile, Types{}}},
         {},
         nullptr},
        {"a kind no handler runs, taken by none",
         {reservedRow("n", "NTask", kA, H::kNone)},
         {{H::kFile, Types{}}},
         {},
         nullptr},
        {"a kind no handler runs, taken by one",
         {reservedRow("n", "NTask", kA, H::kNone)},
         {{H::kFile, Types{{11, 200}}}},
         {},
         "task kind 11/200 (NTask, \"n\"): taken by the file handler, its row names no handler"},
    };
}

TEST(TaskCatalogueCheck, EachBrokenCatalogueIsRefusedWithTheLineNamingItsKind) {
    for (const BrokenCase& c : brokenCases()) {
        SCOPED_TRACE(c.what);
        // The rows are passed as a pointer and a length into the case's own vector, which lives
        // until the loop ends.
        const std::vector<std::string> faults =
            checkTaskCatalogue(TaskRows{c.rows.data(), c.rows.size()}, c.attached, c.registered);
        if (!c.fault) {
            EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
            continue;
        }
        // One mistake must give one line. When the arm cycle takes a kind whose row names the file
        // handler, the check may not add a second line saying that the file handler lacks it.
        // ASSERT also keeps front() below from being called on an empty vector.
        ASSERT_EQ(faults.size(), 1u) << (faults.empty() ? "none" : faults.back());
        // The entire line is compared, so a change of wording in checkTaskCatalogue needs the same
        // change in the cases above.
        EXPECT_EQ(faults.front(), c.fault);
    }
}

// The kinds the handlers above this folder took before the catalogue (each
// once), as their tables listed them: the real catalogue must give them the
// same sets, and the check must pass with this folder's real handlers.
const Types kSlowCycleKinds = {
    {1, 5},   {2, 1},   {2, 2},   {2, 3},   {2, 4},   {2, 5},   {2, 6},   {2, 7},   {2, 9},   {2, 10},  {2, 13},
    {2, 14},  {2, 15},  {2, 17},  {2, 18},  {2, 20},  {2, 21},  {2, 22},  {2, 23},  {2, 24},  {2, 25},  {2, 26},
    {2, 27},  {2, 28},  {2, 29},  {2, 30},  {2, 31},  {2, 32},  {2, 33},  {2, 34},  {2, 35},  {2, 38},  {2, 39},
    {2, 40},  {2, 41},  {6, 3},   {6, 4},   {6, 5},   {6, 7},   {6, 8},   {6, 9},   {10, 1},  {10, 2},  {10, 4},
    {10, 6},  {10, 7},  {10, 10}, {11, 4},  {11, 12}, {11, 15}, {11, 16}, {11, 17}, {11, 18}, {11, 20}, {11, 21},
    {11, 22}, {11, 23}, {11, 31}, {11, 32}, {11, 33}, {11, 34}, {11, 35}, {11, 36}, {11, 37}, {11, 38}, {11, 39},
    {11, 40}, {11, 41}, {11, 44}, {11, 45}, {11, 51}, {11, 52}, {11, 53}, {11, 57}, {11, 60}, {11, 61}, {11, 62},
    {11, 69}, {11, 70}, {11, 71}, {11, 72}, {11, 73}, {11, 77}, {11, 80}, {11, 81}, {11, 82}, {11, 83}, {11, 87},
    {11, 88}, {11, 89}, {11, 90}, {11, 91}, {13, 1},  {13, 4},  {13, 5},  {13, 6},  {13, 7},  {13, 9},  {13, 10},
    {13, 11}, {13, 12}, {13, 13}, {13, 14}, {13, 15}, {13, 16}, {16, 1},  {18, 4},  {24, 9},  {24, 10}, {24, 12},
};
// Twenty-two kinds, in an order that does not matter because they are compared as sets. (7, 1)
// stands here once although the catalogue gives it twice; the size comparison below adds 1 for it.
const Types kArmCycleKinds = {{2, 19},  {11, 64}, {11, 65}, {2, 16},  {11, 43}, {7, 3},   {1, 3},  {1, 4},
                              {1, 2},   {6, 1},   {6, 2},   {1, 6},   {7, 1},   {7, 4},   {11, 2}, {11, 3},
                              {11, 47}, {23, 6},  {23, 7},  {23, 1},  {23, 2},  {24, 11}};
// Used twice, as the expectation for the catalogue and as this handler's list in the last test. A
// kind that moves to another handler in the catalogue has to move between these tables too, or
// both tests report it.
const Types kBusControllerKinds = {{1, 1},  {10, 5},  {10, 11}, {11, 11}, {11, 10}, {12, 6},  {11, 6},
                                   {11, 5}, {12, 3},  {12, 2},  {11, 13}, {11, 66}, {11, 67}, {11, 68},
                                   {8, 5},  {8, 6},   {12, 9},  {1, 8},   {11, 49}, {11, 50}, {8, 7},
                                   {11, 78}, {11, 86}, {11, 74}, {11, 75}};
const Types kBusCycleKinds = {{8, 1}, {8, 2}, {12, 1}, {8, 4}};
const Types kSerialControlKinds = {{22, 0}, {22, 1}};
// Main type 15 is split between two handlers: (15, 6) and (15, 7) are in the file handler's table,
// not here.
const Types kCloudKinds = {{15, 1}, {15, 2}, {15, 3}, {15, 4}, {15, 5}};

// Compared by length as well as by set, so a kind that FileHandler lists twice shows up even
// though the sets agree. The numbers have gaps, (5, 8), (5, 78) and (5, 119) among them; if
// FileHandler takes a kind that fills one, it needs an entry here.
const Types kFileHandlerKinds = {
    {1, 7}, {1, 9}, {1, 10}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}, {4, 10}, {4, 11},
    {4, 12}, {4, 13}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 9}, {5, 10}, {5, 11}, {5, 12},
    {5, 13}, {5, 14}, {5, 15}, {5, 16}, {5, 17}, {5, 18}, {5, 19}, {5, 20}, {5, 21}, {5, 22}, {5, 23}, {5, 24},
    {5, 25}, {5, 26}, {5, 27}, {5, 28}, {5, 29}, {5, 30}, {5, 31}, {5, 32}, {5, 33}, {5, 34}, {5, 35}, {5, 36},
    {5, 37}, {5, 38}, {5, 39}, {5, 40}, {5, 41}, {5, 42}, {5, 43}, {5, 44}, {5, 45}, {5, 46}, {5, 47}, {5, 48},
    {5, 49}, {5, 50}, {5, 51}, {5, 52}, {5, 53}, {5, 54}, {5, 55}, {5, 56}, {5, 57}, {5, 58}, {5, 59}, {5, 60},
    {5, 61}, {5, 62}, {5, 63}, {5, 64}, {5, 65}, {5, 66}, {5, 67}, {5, 68}, {5, 69}, {5, 70}, {5, 71}, {5, 72},
    {5, 73}, {5, 74}, {5, 75}, {5, 76}, {5, 77}, {5, 79}, {5, 80}, {5, 81}, {5, 82}, {5, 83}, {5, 84}, {5, 85},
    {5, 86}, {5, 87}, {5, 88}, {5, 89}, {5, 90}, {5, 91}, {5, 92}, {5, 93}, {5, 94}, {5, 95}, {5, 96}, {5, 97},
    {5, 98}, {5, 99}, {5, 100}, {5, 101}, {5, 102}, {5, 105}, {5, 106}, {5, 107}, {5, 108}, {5, 109}, {5, 110},
    {5, 111}, {5, 112}, {5, 113}, {5, 114}, {5, 115}, {5, 116}, {5, 117}, {5, 118}, {5, 120}, {5, 121}, {5, 122},
    {9, 1}, {9, 2}, {9, 3}, {9, 4}, {9, 5}, {9, 6}, {9, 7}, {9, 8}, {9, 9}, {9, 10}, {10, 3}, {10, 8}, {10, 9},
    {11, 1}, {11, 7}, {11, 8}, {11, 9}, {11, 14}, {11, 19}, {11, 24}, {11, 25}, {11, 26}, {11, 27}, {11, 28},
    {11, 29}, {11, 30}, {11, 42}, {11, 46}, {11, 48}, {11, 54}, {11, 59}, {11, 63}, {11, 76}, {11, 79}, {11, 84},
    {11, 85}, {11, 104}, {12, 5}, {12, 10}, {13, 2}, {13, 3}, {13, 17}, {15, 6}, {15, 7}, {17, 1}, {17, 2},
    {17, 3}, {17, 4}, {18, 0}, {18, 1}, {18, 2}, {19, 0}, {19, 1}, {19, 2}, {19, 3}, {20, 1}, {20, 2}, {20, 3},
    {20, 4}, {20, 5}, {23, 0}, {23, 3}, {23, 4}, {23, 5}, {23, 8}, {23, 9}, {23, 10}, {23, 11}, {23, 12}, {23, 13}
};
// The expectation for RCHandler, which the last test attaches under H::kTaskControl.
const Types kTaskControlKinds = {
    {3, 2}, {3, 1}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}
};
// Not bound to one main type: (12, 7) and (12, 8) belong to this handler along with the kinds of
// main type 14.
const Types kDataCommKinds = {
    {14, 1}, {14, 2}, {14, 3}, {14, 4}, {14, 5}, {14, 6}, {12, 7}, {12, 8}, {14, 7}, {14, 8}, {14, 9}
};
const Types kCompilerKinds = {
    {4, 1}
};

// Order and repeats are lost in the set, so a test that cares about repeats has to compare sizes
// separately.
std::set<BaseHandler::TaskType> setOf(const Types& types) { return {types.begin(), types.end()}; }
// Brings the catalogue's kinds into the number form the handlers use: {kParam, 200} becomes {11,
// 200} through main(), and the two sides can then be compared.
std::set<BaseHandler::TaskType> setOf(const std::vector<TaskKind>& kinds) {
    std::set<BaseHandler::TaskType> s;
    for (TaskKind k : kinds) s.emplace(k.main(), k.sub);
    return s;
}

TEST(TaskCatalogueCheck, TheCatalogueGivesTheHandlersAboveTheKindsTheirTablesHeld) {
    // Equality of the sets works both ways: a kind the catalogue lacks fails here, and so does one
    // it has in excess.
    EXPECT_EQ(setOf(catalogueKindsOf(H::kSlowCycle)), setOf(kSlowCycleKinds));
    EXPECT_EQ(setOf(catalogueKindsOf(H::kArmCycle)), setOf(kArmCycleKinds));
    EXPECT_EQ(setOf(catalogueKindsOf(H::kBusController)), setOf(kBusControllerKinds));
    EXPECT_EQ(setOf(catalogueKindsOf(H::kBusCycle)), setOf(kBusCycleKinds));
    EXPECT_EQ(setOf(catalogueKindsOf(H::kSerialControl)), setOf(kSerialControlKinds));
    EXPECT_EQ(setOf(catalogueKindsOf(H::kCloud)), setOf(kCloudKinds));
    // The second tries on a full queue: (11, 22), (11, 23), (11, 91) at the
    // slow cycle, (7, 1) at the arm cycle.
    EXPECT_EQ(catalogueKindsOf(H::kSlowCycle).size(), kSlowCycleKinds.size() + 3);
    // The result of catalogueKindsOf keeps repeats: 22 kinds and the second (7, 1) make 23. If
    // that second row were lost the sets would still be equal, and only the size would show it.
    EXPECT_EQ(catalogueKindsOf(H::kArmCycle).size(), kArmCycleKinds.size() + 1);
}

TEST(TaskCatalogueCheck, TheHandlersOfThisFolderTakeTheKindsTheirListsHeld) {
    EXPECT_EQ(FileHandler().getRegisterTaskList().size(), kFileHandlerKinds.size());
    EXPECT_EQ(setOf(FileHandler().getRegisterTaskList()), setOf(kFileHandlerKinds));
    // For this handler and the two after it the sets alone are compared, so a repeat in their
    // lists makes no difference here.
    EXPECT_EQ(setOf(RCHandler().getRegisterTaskList()), setOf(kTaskControlKinds));
    EXPECT_EQ(setOf(DataCommHandler().getRegisterTaskList()), setOf(kDataCommKinds));
    EXPECT_EQ(setOf(RobotCompilerHandler().getRegisterTaskList()), setOf(kCompilerKinds));
}

TEST(TaskCatalogueCheck, TheRealCatalogueHoldsWithTheRealHandlersAndNames) {
    // Comes before the names are collected, so that the factory's registrations are in place when
    // they are read.
    TaskBeanFactory::init();
    std::vector<RegisteredName> names = registeredTaskNames();
    // The folders above register their rows' names at start-up; here they
    // stand in with the rows' own kinds.
    for (const TaskRow& row : taskCatalogue())
        if (row.origin == TaskOrigin::kRegisteredAbove && row.name) names.push_back({row.name, row.kind});
    // Four lists come from the real handlers and six from the tables above. Each handler has to be
    // present: rows of a handler that is not attached are not looked for, so leaving one out would
    // drop its kinds from the check without any failure.
    const std::vector<AttachedHandler> attached = {
        {H::kTaskControl, RCHandler().getRegisterTaskList()},
        {H::kFile, FileHandler().getRegisterTaskList()},
        {H::kCompiler, RobotCompilerHandler().getRegisterTaskList()},
        {H::kDataComm, DataCommHandler().getRegisterTaskList()},
        {H::kSlowCycle, kSlowCycleKinds},
        {H::kArmCycle, kArmCycleKinds},
        {H::kBusController, kBusControllerKinds},
        {H::kBusCycle, kBusCycleKinds},
        {H::kSerialControl, kSerialControlKinds},
        {H::kCloud, kCloudKinds},
    };
    // The real catalogue goes through the same function as the broken ones, so each rule proved
    // there on a small case is applied here to all rows at once.
    const std::vector<std::string> faults = checkTaskCatalogue(taskCatalogue(), attached, names);
    // Each line becomes a failure of its own, so one run names every disagreement instead of
    // stopping at the first.
    for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace rc::control
