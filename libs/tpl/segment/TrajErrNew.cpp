/*
 * Packs severity, module, sub-module, reason and site index into one integer and turns such an
 * integer back into text. setErrorId builds the stored code, the detect functions test bits or cut
 * out nibbles, and the text functions use those nibbles as table indices. The overloads without an
 * argument apply the same decoding to the stored errorCode, so foreign codes and the own one read
 * alike.
 */
#include "tpl/segment/TrajErrNew.h"

namespace v {
namespace tpl {

namespace {

constexpr int kSeverityShift = 20;
constexpr int kSpareShift = 16;
constexpr int kModuleShift = 12;
constexpr int kSubModuleShift = 8;
constexpr int kReasonShift = 4;
constexpr int kNibble = 0xF;
// The bit masks must agree with the shifts above: severity 2 shifted by 20 is bit 21, and module
// value 2 shifted by 12 is bit 13. Changing a shift means changing its masks as well.
constexpr int kErrorBit = 1 << 21;
constexpr int kNoticeBit = 1 << 20;
constexpr int kPathBit = 1 << 13;
constexpr int kMotionLawBit = 1 << 14;
constexpr int kTrajectoryBit = 1 << 15;

const char* const kModuleNames[] = {"unknow module", "path module", "motion law module", "trajectory module"};

const char* const kPathNames[] = {"unkown path", "Line",         "Arc",          "Bezier",
                                  "BSpline",     "Joint",        "DragTeach",    "SJointModule",
                                  "JointFitting", "LineTcp",     "JointPos",     "FullCircle",
                                  "Joint2",      "JointPos2",    "SimpleSpline", "Orientation"};

const char* const kMotionLawNames[] = {"OTGStop", "DoubleS", "OTGB", "OTGA", "OTGAStop", "Poly", "Cubic",
                                       "DecelerateSingle", "PID", "ConstVelo", "", "", "", "", "", ""};

const char* const kTrajectoryNames[] = {"trajectory base", "line to",  "arc to",   "bezier to",
                                        "bspline to",      "joint to", "sjoint to", "pid to",
                                        "lint const velo to", "arc const velo to"};

const char* const kReasonNames[] = {"unknow error reson", "input parameter error", "calculate failed",
                                    "no need planning", "unknow error type"};

// Reasons and trajectory sub-modules beyond their tables (the motion laws
// raise such codes) read as the table's catch-all entry.
constexpr int kUnknownReason = 4;

// The table size is deduced from the array, so the bounds check follows when entries are added. A
// nibble can reach 15, which is beyond the shorter tables.
template <int N>
const char* entry(const char* const (&table)[N], int index, const char* fallback) {
    return index >= 0 && index < N ? table[index] : fallback;
}

const char* reasonName(int code) {
    return entry(kReasonNames, TrajErrNew::detectErrorReason(code), kReasonNames[kUnknownReason]);
}

}  // namespace

int TrajErrNew::getError() { return errorCode; }

void TrajErrNew::clearError() { errorCode = 0; }

bool TrajErrNew::detectError() { return detectError(errorCode); }

bool TrajErrNew::detectError(int code) { return (code & kErrorBit) != 0; }

bool TrajErrNew::detectNoNeedPlanning() { return detectNoNeedPlanning(errorCode); }

bool TrajErrNew::detectNoNeedPlanning(int code) {
    // Both conditions are needed, since the same reason may be raised with error severity. In
    // 0x10108030 bit 20 is set and the reason nibble is 3, so it passes.
    return (code & kNoticeBit) != 0 && detectErrorReason(code) == traj_error::kReasonNoNeedPlanning;
}

std::string TrajErrNew::strError() { return strError(errorCode); }

std::string TrajErrNew::strError(int code) {
    std::string text = "TPL ";
    // Indexed without a bounds check, because detectErrorModule returns 0 to 3 and the table has
    // four entries.
    text += kModuleNames[detectErrorModule(code)];
    text += ' ';
    text += reasonName(code);
    return text;
}

std::string TrajErrNew::strDetailError() { return strDetailError(errorCode); }

std::string TrajErrNew::strDetailError(int code) {
    const int module = detectErrorModule(code);
    std::string text = "TPL ";
    text += kModuleNames[module];
    // The sub-module nibble has a meaning only within a module, so without one the text ends here,
    // and the reason is left out too.
    if (module == 0) return text + " error";
    const int sub = (code >> kSubModuleShift) & kNibble;
    // Stays empty where the sub-module has no name, for instance trajectory codes 10 to 15, and
    // the text then shows two spaces in a row.
    const char* subName = "";
    if (module == 1) subName = entry(kPathNames, sub, "");
    if (module == 2) subName = entry(kMotionLawNames, sub, "");
    if (module == 3) subName = entry(kTrajectoryNames, sub, "");
    text += ' ';
    text += subName;
    text += ' ';
    text += reasonName(code);
    return text;
}

void TrajErrNew::setErrorId(int severity, int spare, int moduleBits, int subModule, int reason, int index) {
    // Severity 2, spare 0, module 2, sub-module 1, reason 1 and index 3 give 0x10202113, which
    // strDetailError reads as "TPL path module Line input parameter error". A reason of 16 would
    // carry into the sub-module nibble.
    errorCode = traj_error::kMarker + (severity << kSeverityShift) + (spare << kSpareShift) +
                (moduleBits << kModuleShift) + (subModule << kSubModuleShift) + (reason << kReasonShift) + index;
}

int TrajErrNew::detectErrorModule(int code) {
    if (code & kPathBit) return 1;
    if (code & kMotionLawBit) return 2;
    if (code & kTrajectoryBit) return 3;
    return 0;
}

int TrajErrNew::detectErrorPathSubModule(int code) { return (code >> kSubModuleShift) & kNibble; }

int TrajErrNew::detectErrorMotionSubModule(int code) { return (code >> kSubModuleShift) & kNibble; }

int TrajErrNew::detectErrorTrajectorySubModule(int code) { return (code >> kSubModuleShift) & kNibble; }

int TrajErrNew::detectErrorReason(int code) { return (code >> kReasonShift) & kNibble; }

}  // namespace tpl
}  // namespace v
