#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TempDir.h"
#include "busdevice/ethercat/CAtEmLogging.h"
#include "busdevice/ethercat/CEmNotification.h"
#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/sim/SimEcStack.h"

using namespace v::busdevice;

namespace {

TEST(CEmNotificationTest, CallbackRecordsCodesAndTheSubValuesOfSome) {
    struct Step {
        const char* label;
        std::uint32_t code;
        std::uint32_t sub;
        std::uint32_t result;
        std::uint32_t lastCode;
        std::uint32_t lastSub;
    };
    // One handler through a whole sequence: the sub value changes only with
    // the presence and topology notifications, the code is never reset.
    const Step steps[] = {
        {"slave disappeared", ecnotify::kSlavePresence, ecnotify::kDisappeared, 0, ecnotify::kSlavePresence, 2},
        {"wkc error keeps the sub value", ecnotify::kCycCmdWkcError, 77, 0, ecnotify::kCycCmdWkcError, 2},
        {"application code is not handled", ecnotify::kAppFirst + 5, 9, ecresult::kGenericError,
         ecnotify::kCycCmdWkcError, 2},
        {"last application code", ecnotify::kAppLast, 9, ecresult::kGenericError, ecnotify::kCycCmdWkcError, 2},
        {"cable pulled", ecnotify::kHcTopoChgDone, ecresult::kLinkDisconnected, 0, ecnotify::kHcTopoChgDone,
         ecresult::kLinkDisconnected},
        {"slaves appeared", ecnotify::kSlavesPresence, ecnotify::kAppeared, 0, ecnotify::kSlavesPresence, 1},
        {"state changed", ecnotify::kStateChanged, 5, 0, ecnotify::kStateChanged, 1},
    };
    CEmNotification handler(0);
    EXPECT_EQ(handler.lastCode(), 0u);
    for (const auto& s : steps) {
        EC_T_NOTIFYPARMS parms{&handler, s.code, s.sub};
        EXPECT_EQ(CEmNotification::notifyCallback(s.code, &parms), s.result) << s.label;
        EXPECT_EQ(handler.lastCode(), s.lastCode) << s.label;
        EXPECT_EQ(handler.lastSubValue(), s.lastSub) << s.label;
    }
}

TEST(CEmNotificationTest, MissingParametersAreRefused) {
    EXPECT_EQ(CEmNotification::notifyCallback(1, nullptr), ecresult::kInvalidParameter);
    EC_T_NOTIFYPARMS noCaller{nullptr, 1, 0};
    EXPECT_EQ(CEmNotification::notifyCallback(1, &noCaller), ecresult::kInvalidParameter);
}

TEST(CEmNotificationTest, SwitchedOffCodesAreNotRecorded) {
    CEmNotification handler(0);
    for (std::uint32_t code : {ecnotify::kSlaveStateChanged, ecnotify::kSlavesStateChanged, ecnotify::kSbMismatch})
        EXPECT_EQ(handler.SetNotificationEnabled(code, 0), 0u);
    EC_T_NOTIFYPARMS parms{&handler, 0, 0};
    CEmNotification::notifyCallback(ecnotify::kSlaveStateChanged, &parms);
    CEmNotification::notifyCallback(ecnotify::kSbMismatch, &parms);
    EXPECT_EQ(handler.lastCode(), 0u);
    handler.SetNotificationEnabled(ecnotify::kSbMismatch, 1);
    CEmNotification::notifyCallback(ecnotify::kSbMismatch, &parms);
    EXPECT_EQ(handler.lastCode(), ecnotify::kSbMismatch);
    EXPECT_EQ(handler.ProcessNotificationJobs(), 0u);
    // Room for a bounded number of switched-off codes only.
    std::uint32_t last = 0;
    for (std::uint32_t code = 1000; code < 1000 + CEmNotification::kMaxDisabled; ++code)
        last = handler.SetNotificationEnabled(code, 0);
    EXPECT_EQ(last, ecresult::kNoMemory);
}

TEST(CEmNotificationTest, SimulatedStackDeliversPresenceThroughTheTimerJob) {
    SimEcStack stack;
    stack.addSlave({"A"});
    stack.addSlave({"B"});
    ASSERT_EQ(stack.emInitMaster({}), 0u);
    CEmNotification handler(0);
    EC_T_REGISTERRESULTS reg;
    ASSERT_EQ(stack.emRegisterClient(&CEmNotification::notifyCallback, &handler, reg), 0u);
    EXPECT_NE(reg.clientId, 0u);
    handler.setClientId(reg.clientId);

    stack.setSlavePresent(1, false);
    EXPECT_EQ(handler.lastCode(), 0u);  // not before the timer job
    stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(handler.lastCode(), ecnotify::kSlavePresence);
    EXPECT_EQ(handler.lastSubValue(), ecnotify::kDisappeared);
    stack.setSlavePresent(1, true);
    stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(handler.lastSubValue(), ecnotify::kAppeared);

    EXPECT_TRUE(stack.raiseNotification(ecnotify::kHcTopoChgDone, ecresult::kLinkDisconnected));
    stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(handler.lastCode(), ecnotify::kHcTopoChgDone);
    EXPECT_EQ(handler.lastSubValue(), ecresult::kLinkDisconnected);

    EXPECT_EQ(stack.emUnregisterClient(reg.clientId), 0u);
    EXPECT_EQ(stack.emUnregisterClient(reg.clientId), ecresult::kInvalidParameter);
    stack.raiseNotification(ecnotify::kCycCmdWkcError, 0);
    stack.emExecJob(EcJob::MasterTimer, nullptr);
    EXPECT_EQ(handler.lastCode(), ecnotify::kHcTopoChgDone);

    for (std::size_t i = 0; i < SimEcStack::kMaxQueuedNotifications; ++i) stack.raiseNotification(1, 0);
    EXPECT_FALSE(stack.raiseNotification(1, 0));
}

TEST(CAtEmLoggingTest, LinesUpToTheLevelGoToTheFile) {
    brix::test::TempDir dir("emlog");
    CAtEmLogging log;
    EXPECT_FALSE(log.LogMsg(CAtEmLogging::kError, "before init"));
    ASSERT_TRUE(log.InitLogging(CAtEmLogging::kWarning, dir.path(), "ecmaster.log"));
    EXPECT_TRUE(log.LogMsg(CAtEmLogging::kError, "slave %d lost", 3));
    EXPECT_TRUE(log.LogMsg(CAtEmLogging::kWarning, "code 0x%x", 0x98110000u));
    EXPECT_FALSE(log.LogMsg(CAtEmLogging::kInfo, "too chatty"));
    EXPECT_FALSE(log.LogMsg(0, "no level"));
    const std::string longText(5000, 'x');
    EXPECT_TRUE(log.LogMsg(CAtEmLogging::kError, "%s", longText.c_str()));
    const std::string text = brix::test::readText(dir.file("ecmaster.log"));
    EXPECT_EQ(text, "slave 3 lost\ncode 0x98110000\n" + std::string(CAtEmLogging::kMaxLine - 1, 'x') + "\n");
    EXPECT_FALSE(log.InitLogging(CAtEmLogging::kWarning, dir.file("missing/dir"), "x.log"));
}

}  // namespace
