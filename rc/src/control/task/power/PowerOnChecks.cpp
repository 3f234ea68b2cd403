#include "control/task/power/PowerOnChecks.h"

#include <cstdio>

namespace rc::control {

namespace {

constexpr int kAnyType = -1;
constexpr int kAny = -1;

// One row of a firmware rule table: the first row whose controller type and
// version match gives the verdict. kAny matches every value.
struct VersionRule {
    int controllerType;
    int major;
    int minorAtLeast;  // kAny: every minor
    int minorAtMost;   // kAny: every minor
    PowerOnChecks::Verdict verdict;
};

using V = PowerOnChecks::Verdict;

// The legacy generation runs safety firmware 2 from 2.1 on (2.0 works but is
// out of date); the first 5-in-1 generation runs 2 and 1 from 1.2 on; the
// later ones run whatever their board brings.
constexpr VersionRule kSafetyRules[] = {
    {0, 2, 1, kAny, V::kAccepted},
    {0, 2, 0, 0, V::kUpdateNeeded},
    {0, kAny, kAny, kAny, V::kIncompatible},
    {1, 2, kAny, kAny, V::kAccepted},
    {1, 1, 2, kAny, V::kAccepted},
    {1, kAny, kAny, kAny, V::kIncompatible},
    {kAnyType, kAny, kAny, kAny, V::kAccepted},
};

// The legacy generation expects communication board firmware 2 (others work
// and want an update); the second 5-in-1 generation needs 3.
constexpr VersionRule kIoRules[] = {
    {0, 2, kAny, kAny, V::kAccepted},
    {0, kAny, kAny, kAny, V::kUpdateNeeded},
    {2, 3, kAny, kAny, V::kAccepted},
    {2, kAny, kAny, kAny, V::kIncompatible},
    {kAnyType, kAny, kAny, kAny, V::kAccepted},
};

bool matches(int rule, int value) { return rule == kAny || rule == value; }

template <std::size_t N>
V judge(const VersionRule (&rules)[N], int controllerType, const PowerOnChecks::Version& v) {
    for (const VersionRule& r : rules) {
        if (r.controllerType != kAnyType && r.controllerType != controllerType) continue;
        if (!matches(r.major, v[0])) continue;
        if (r.minorAtLeast != kAny && v[1] < r.minorAtLeast) continue;
        if (r.minorAtMost != kAny && v[1] > r.minorAtMost) continue;
        return r.verdict;
    }
    return V::kAccepted;
}

}  // namespace

std::string PowerOnChecks::text(const Version& version) {
    char out[16];
    std::snprintf(out, sizeof out, "V%u.%u.%u", version[0], version[1], version[2]);
    return out;
}

PowerOnChecks::Version PowerOnChecks::fromBytes(const unsigned char* bytes) {
    return {bytes[0], bytes[1], bytes[2]};
}

PowerOnChecks::Verdict PowerOnChecks::safetyBoard(int controllerType, const Version& software) {
    return judge(kSafetyRules, controllerType, software);
}

PowerOnChecks::Verdict PowerOnChecks::ioBoard(int controllerType, const Version& software) {
    return judge(kIoRules, controllerType, software);
}

int PowerOnChecks::driveMajor(int controllerType) { return controllerType == 1 || controllerType == 2 ? 2 : 1; }

PowerOnChecks::IdentityMatch PowerOnChecks::identity(const RobotIdentity& controller, const RobotIdentity& board) {
    if (board.type != controller.type || board.series != controller.series) return IdentityMatch::kModelDiffers;
    if (board.sn != controller.sn || board.fileCode != controller.fileCode) return IdentityMatch::kSerialDiffers;
    return IdentityMatch::kMatch;
}

}  // namespace rc::control
