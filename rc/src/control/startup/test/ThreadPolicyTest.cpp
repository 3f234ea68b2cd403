/*
 * Runs a table of cases through ThreadPolicy::resolve, which turns a settings object, a flag for
 * the control box and two environment variables into the realtime and pinning flags. The
 * environment belongs to the whole process, so a guard for each variable saves it before the loop
 * and puts it back when the test ends. Each row sets or clears both variables before it resolves,
 * so nothing carries over from the row before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "control/startup/ThreadPolicy.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Restores an environment variable as it was.
class EnvGuard {
public:
    // The value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. had_ keeps an unset variable apart from one set to an empty text, which the
    // destructor has to restore differently.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_) value_ = v;
    }
    ~EnvGuard() {
        if (had_) setenv(name_, value_.c_str(), 1);
        else unsetenv(name_);
    }
    void set(const char* v) {
        if (v) setenv(name_, v, 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard.
    const char* name_;
    bool had_ = false;
    std::string value_;
};

// The machine gives the default (on the box: both on; elsewhere: both off),
// the setting overrides the machine, the environment overrides both.
TEST(ThreadPolicyTest, MachineThenSettingThenEnvironmentDecide) {
    using S = RealtimeSettings;
    struct Case {
        const char* name;
        bool onBox;
        S::Switch scheduling, pinning;
        const char* envScheduling;  // null: unset
        const char* envPinning;
        bool realtime, pinned;
    };
    // The two switches are decided separately. In the last row "yes" is ignored and the unset
    // setting falls back to the machine's false, while "maybe" is ignored and kOn gives true.
    const Case cases[] = {
        {"control box", true, S::kUnset, S::kUnset, nullptr, nullptr, true, true},
        {"development machine", false, S::kUnset, S::kUnset, nullptr, nullptr, false, false},
        {"setting asks off the box", false, S::kOn, S::kOn, nullptr, nullptr, true, true},
        {"setting turns pinning off on the box", true, S::kUnset, S::kOff, nullptr, nullptr, true, false},
        {"environment asks off the box", false, S::kUnset, S::kUnset, "1", "1", true, true},
        {"environment over the setting", false, S::kOn, S::kOn, "0", "0", false, false},
        {"environment off on the box", true, S::kUnset, S::kUnset, "0", nullptr, false, true},
        {"environment neither 0 nor 1 is ignored", false, S::kUnset, S::kOn, "yes", "maybe", false, true},
    };
    EnvGuard scheduling(ThreadPolicy::kSchedulingEnv);
    EnvGuard pinning(ThreadPolicy::kPinningEnv);
    for (const Case& c : cases) {
        scheduling.set(c.envScheduling);
        pinning.set(c.envPinning);
        RealtimeSettings settings;
        settings.scheduling = c.scheduling;
        settings.pinning = c.pinning;
        const ThreadPolicy p = ThreadPolicy::resolve(settings, c.onBox);
        EXPECT_EQ(p.realtime, c.realtime) << c.name;
        EXPECT_EQ(p.pinning, c.pinned) << c.name;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
