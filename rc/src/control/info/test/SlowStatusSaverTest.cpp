// The slow thread's decisions, pass by pass: which robot-state changes save
// the info record, and on which sleep the timed saves come.
#include "control/info/SlowStatusSaver.h"

#include <gtest/gtest.h>

#include <vector>

namespace rc::control {
namespace {

struct Recorder : SlowStatusSaver::Documents {
    bool is_loaded = true;
    int info = 0;
    int timed = 0;
    bool loaded() override { return is_loaded; }
    void saveInfoRecord() override { ++info; }
    void saveVariablesAndTime() override { ++timed; }
};

struct StateCase {
    const char* name;
    std::vector<int> states;  // robot state before each pass
    int infoSaves;
};

TEST(SlowStatusSaver, OnlyAFallOfTheRobotStateSavesTheInfoRecord) {
    const StateCase cases[] = {
        {"enable to disable saves at once", {6, 5}, 1},
        {"disable to enable saves nothing", {5, 6}, 0},
        {"login to logout still asks (the record decides)", {3, 2}, 1},
        {"enable to power off to disable: one fall, one rise", {6, 4, 5}, 1},
        {"a steady state saves nothing", {6, 6, 6}, 0},
        {"every fall saves", {6, 5, 6, 5, 4}, 3},
    };
    for (const StateCase& c : cases) {
        Recorder docs;
        SlowStatusSaver saver(docs);
        saver.configure();
        for (int s : c.states) saver.beforeSleep(s);
        EXPECT_EQ(docs.info, c.infoSaves) << c.name;
        EXPECT_EQ(docs.timed, 0) << c.name;
    }
}

TEST(SlowStatusSaver, BeforeConfigurationNoFallIsReported) {
    Recorder docs;
    SlowStatusSaver saver(docs);
    saver.beforeSleep(6);
    saver.beforeSleep(5);
    EXPECT_EQ(docs.info, 0);
    // Armed, primed with 0: the first state seen rises from it.
    saver.configure();
    saver.beforeSleep(5);
    saver.beforeSleep(4);
    EXPECT_EQ(docs.info, 1);
}

// The sleeps after which the timed saves ran, over `sleeps` passes, with the
// documents loaded from sleep `loadedFrom` on.
std::vector<int> timedSaves(int sleeps, int loadedFrom) {
    Recorder docs;
    SlowStatusSaver saver(docs);
    saver.configure();
    std::vector<int> at;
    for (int n = 1; n <= sleeps; ++n) {
        docs.is_loaded = n >= loadedFrom;
        const int before = docs.timed;
        const int infoBefore = docs.info;
        saver.afterSleep();
        if (docs.timed != before) {
            at.push_back(n);
            EXPECT_EQ(docs.info, infoBefore + 1) << "the info record goes with the timed saves";
        }
    }
    return at;
}

TEST(SlowStatusSaver, TimedSavesComeAfterAHundredSleepsAndThenEveryHundredAndOne) {
    EXPECT_EQ(timedSaves(400, 0), (std::vector<int>{100, 201, 302}));
}

TEST(SlowStatusSaver, BeforeTheDocumentsAreLoadedTheCounterStillRestarts) {
    // Loaded from sleep 150 on: nothing at 100, and the next period is
    // still counted from there.
    EXPECT_EQ(timedSaves(400, 150), (std::vector<int>{201, 302}));
}

}  // namespace
}  // namespace rc::control
